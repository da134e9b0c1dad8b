// cgmprint with every printer and plotter driver: each stream, rebuilt by the
// drivers' test decoder, holds the same pixels as the PNM output of the same
// run (one page of a corpus metafile, and a gnuplot plot cut into three panels).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "printing/rdo/tests/rdo_driver_harness.h"
#include "tests/support/tmpdir.h"

using namespace rdo_test;

namespace {

const std::string kCorpus =
    std::getenv("LUMBREL_CORPUS_DIR") ? std::getenv("LUMBREL_CORPUS_DIR") : LUMBREL_CORPUS_DIR;

int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNM page (P4 or P6) as a page of the harness: plane 0 rows or 32-bit pixels.
bool read_pnm(const std::string& path, Page& page) {
    const Bytes b = slurp(path);
    std::size_t at = 0;
    auto token = [&]() {
        std::string t;
        while (at < b.size() && std::isspace(b[at])) ++at;
        while (at < b.size() && !std::isspace(b[at])) t.push_back(static_cast<char>(b[at++]));
        return t;
    };
    const std::string kind = token();
    page.width = std::atoi(token().c_str());
    page.length = std::atoi(token().c_str());
    if (kind == "P6") token();
    ++at;
    const std::size_t w = static_cast<std::size_t>(page.width), l = static_cast<std::size_t>(page.length);
    if (kind == "P4") {
        const std::size_t n = (w + 7) / 8;
        if (b.size() < at + n * l) return false;
        for (std::size_t y = 0; y < l; ++y)
            page.planes[0].emplace_back(b.begin() + at + y * n, b.begin() + at + (y + 1) * n);
        return true;
    }
    if (kind != "P6" || b.size() < at + 3 * w * l) return false;
    for (std::size_t i = 0; i < w * l; ++i)
        page.pixels.push_back(std::uint32_t{b[at + 3 * i]} << 24 | std::uint32_t{b[at + 3 * i + 1]} << 16 |
                              std::uint32_t{b[at + 3 * i + 2]} << 8);
    return true;
}

struct Driver {
    const char* name;
    long format, ct, rm, comp, quality, dpi;
};

// Each driver as cgmprint sets it up: grey (one plane) for the plane drivers,
// 24-bit colour for those that take nothing else.
constexpr Driver kDrivers[] = {
    {"rtl", 0, 0, 1, 2, 0, 100},       {"rtl650", 0, 0, 1, 2, 650, 100}, {"pcl", 1, 0, 1, 2, 0, 100},
    {"rtlx00", 13, 4, 0, 1, 0, 100},   {"ij1800", 24, 4, 0, 1, 0, 300},  {"lite", 21, 4, 0, 1, 0, 300},
    {"thermal", 10, 0, 1, 0, 0, 203},  {"tl1290", 26, 0, 1, 1, 0, 100},  {"colorled", 11, 0, 1, 1, 0, 100},
    {"neuralog", 25, 0, 1, 1, 0, 100}, {"escp2", 9, 0, 1, 1, 0, 180},    {"stylus", 12, 0, 1, 1, 0, 180},
    {"oyo", 7, 0, 1, 0, 600, 200},     {"calcomp", 6, 0, 1, 0, 0, 100},  {"printrex", 4, 0, 1, 0, 0, 100},
    {"versatec", 2, 0, 1, 1, 0, 100},  {"22", 22, 4, 0, 3, 0, 100},      {"printrex", 4, 4, 0, 0, 0, 50},
};

class CgmPrintDrivers : public ::testing::Test {
protected:
    // Prints `input` with the driver and with PNM, and compares; `pages` is the
    // number of PNM pages the plot takes.
    void compare(const Driver& d, const std::string& input, const std::string& page_option, int pages) {
        SCOPED_TRACE(testing::Message()
                     << d.name << " (format " << d.format << ", colour type " << d.ct << ")");
        const std::string colour = d.ct == 0 ? " --colour bilevel" : " --colour rgb";
        const std::string common = input + " --dpi " + std::to_string(d.dpi) + " " + page_option + colour;
        const std::string stream = dir.file(std::string("out.") + d.name);
        // The HP DesignJet 650 of format 0 by its model number (format 14 prints three planes).
        const std::string driver = d.quality == 650 ? "0 --model 650" : std::to_string(d.format);
        std::string out;
        ASSERT_EQ(
            run(std::string(LUMBREL_CGMPRINT) + " " + common + " --driver " + driver + " -o " + stream, &out),
            0)
            << out;
        ASSERT_EQ(
            run(std::string(LUMBREL_CGMPRINT) + " " + common + " --driver pnm -o " + dir.file("ref.pnm"),
                &out),
            0)
            << out;
        // One page keeps its name; more are numbered.
        std::vector<Page> list;
        const bool single = std::filesystem::exists(dir.file("ref.pnm"));
        for (int k = 1;
             single ? k == 1 : std::filesystem::exists(dir.file("ref_" + std::to_string(k) + ".pnm")); ++k) {
            Page p;
            const std::string path =
                single ? dir.file("ref.pnm") : dir.file("ref_" + std::to_string(k) + ".pnm");
            ASSERT_TRUE(read_pnm(path, p)) << path;
            list.push_back(std::move(p));
            std::filesystem::remove(path);
        }
        if (pages == 1) {
            EXPECT_EQ(list.size(), 1u);
        } else {
            EXPECT_GE(static_cast<int>(list.size()), pages);
        }
        DriverRun r;
        r.model = make_model(d.format, d.ct, d.rm, d.comp, d.dpi, d.dpi);
        r.model.quality = d.quality;
        r.bytes = slurp(stream);
        ASSERT_FALSE(r.bytes.empty());
        EXPECT_EQ(round_trip_error(r, list), "");
    }
    TestDir dir;
};

TEST_F(CgmPrintDrivers, CorpusPageDecodesToThePnmPixels) {
    const std::string techdraw = kCorpus + "/grexchange/techdraw.cgm";
    if (!std::filesystem::exists(techdraw)) GTEST_SKIP() << "missing the corpus file " << techdraw;
    for (const Driver& d : kDrivers) compare(d, techdraw, "--page 8x0", 1);
}

TEST_F(CgmPrintDrivers, GnuplotPlotInThreePanels) {
    if (run("command -v gnuplot") != 0) GTEST_SKIP() << "gnuplot is not installed";
    const std::string plot = dir.file("plot.cgm");
    ASSERT_EQ(run("gnuplot -e \"set terminal cgm; set output '" + plot + "'; plot sin(x) lw 3\""), 0);
    // gnuplot writes abstract scaling over 32767 x 23660 VDC: made metric with
    // 254 / 32767 mm a VDC unit, the plot is 10 inches wide and 7.2 long.
    const Bytes original = slurp(plot);
    std::string bytes(original.begin(), original.end());
    const std::string scaling("\x20\x26\x00\x00\x00\x00\x00\x00", 8);
    const std::size_t at = bytes.find(scaling);
    ASSERT_NE(at, std::string::npos);
    const float factor = 254.0f / 32767.0f;
    std::uint32_t word;
    std::memcpy(&word, &factor, 4);
    const std::string metric = {'\x00',
                                '\x01',
                                static_cast<char>(word >> 24),
                                static_cast<char>(word >> 16),
                                static_cast<char>(word >> 8),
                                static_cast<char>(word)};
    bytes.replace(at + 2, 6, metric);
    std::ofstream(plot, std::ios::binary | std::ios::trunc) << bytes;
    // On 11 x 3-inch pages the plot is cut along its length into panels (four
    // at 100 dpi) of its full width.
    for (const Driver& d : kDrivers) compare(d, plot, "--page 11x3", 3);
}

}  // namespace
