// cgmprint as a user runs it: PostScript pages drawn by Ghostscript with the
// pixels of the PNM band, and TIFF files printed at their true size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "printing/rdo/tests/outside_readers.h"
#include "printing/tiffprint/tests/tiff_fixtures.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_cgmprint_ps_tiff {

using printtest::have;
using printtest::Rgb;

namespace {

// The corpus's drawing where the corpus is, else a bundled sample.
const std::string kTechdraw =
    std::filesystem::exists(std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm")
        ? std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm"
        : std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm";

int cgmprint(const std::string& args) {
    bool ok = false;
    printtest::run(std::string("'") + LUMBREL_CGMPRINT + "' " + args, &ok);
    return ok ? 0 : 1;
}

long differing(const Rgb& a, const Rgb& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return -1;
    long n = 0;
    for (std::size_t i = 0; i < a.px.size(); ++i) n += std::abs(a.px[i] - b.px[i]) > tolerance;
    return n;
}

}  // namespace

// Every compression in colour (format 3) and monochrome (format 19): Ghostscript
// draws the band's pixels (exactly for one bit, within one level for eight).
TEST(CgmPrintPs, GhostscriptDrawsTheBand) {
    if (!std::filesystem::exists(kTechdraw)) GTEST_SKIP() << "missing " << kTechdraw;
    if (!have("gs")) GTEST_SKIP() << "Ghostscript not installed";
    TestDir dir;
    const std::string in = "'" + kTechdraw + "' --dpi 30 ";
    ASSERT_EQ(cgmprint(in + "--driver pnm -o '" + dir.file("c.ppm") + "'"), 0);
    ASSERT_EQ(cgmprint(in + "--driver pnm --colour bilevel -o '" + dir.file("m.pbm") + "'"), 0);
    const Rgb colour = printtest::magick_read(dir.file("c.ppm"));
    const Rgb mono = printtest::parse_pnm(printtest::read_file(dir.file("m.pbm")));
    ASSERT_GT(colour.width, 0);
    ASSERT_GT(mono.width, 0);
    for (const char* driver : {"ps", "19"})
        for (int compression : {0, 1, 3}) {
            SCOPED_TRACE(std::string(driver) + " compression " + std::to_string(compression));
            const std::string ps = dir.file("p.ps");
            ASSERT_EQ(cgmprint(in + "--driver " + driver + " --compression " + std::to_string(compression) +
                               " -o '" + ps + "'"),
                      0);
            const Rgb& band = std::string(driver) == "ps" ? colour : mono;
            bool ok = false;
            const Rgb got = printtest::parse_pnm(printtest::run(
                "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r30 -g" + std::to_string(band.width) + "x" +
                    std::to_string(band.height) + " -dFIXEDMEDIA -sOutputFile=- '" + ps + "'",
                &ok));
            ASSERT_TRUE(ok);
            EXPECT_EQ(differing(got, band, std::string(driver) == "ps" ? 1 : 0), 0);
        }
}

// A TIFF prints at its true size with its pixels; --pages picks panels.
TEST(CgmPrintTiff, TrueSizeAndPages) {
    TestDir dir;
    tiffprinttest::Layout l;
    l.width = 121;
    l.length = 60;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.resolution = 100;
    auto value = [](int x, int y, int k) { return static_cast<unsigned>((x * 2 + y * 3 + k * 60) & 255); };
    const std::string tif = dir.file("scan.tif");
    tiffprinttest::write_tiff(tif, l, value);
    const std::string out = dir.file("scan.ppm");
    ASSERT_EQ(cgmprint("'" + tif + "' --driver pnm --dpi 100 -o '" + out + "'"), 0);
    const Rgb got = printtest::parse_pnm(printtest::read_file(out));
    ASSERT_EQ(got.width, 121);
    ASSERT_EQ(got.height, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 121; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(got.at(x, y)[k], value(x, y, k)) << x << "," << y;
    // On a page 0.6 inch wide the image takes two panels; the first alone is a whole file.
    const std::string first = dir.file("first.ppm");
    ASSERT_EQ(cgmprint("'" + tif + "' --driver pnm --dpi 100 --page 0.6x0 --pages 1-1 -o '" + first + "'"),
              0);
    const Rgb one = printtest::parse_pnm(printtest::read_file(first));
    EXPECT_EQ(one.width, 60);
    EXPECT_EQ(printtest::read_file(first).size(), 3u * 60 * 60 + std::string("P6\n60 60\n255\n").size());
    // A file that is no image at all is told with exit 1.
    std::FILE* f = std::fopen(dir.file("bad.tif").c_str(), "wb");
    std::fwrite("II*\0garbage", 1, 11, f);
    std::fclose(f);
    EXPECT_EQ(cgmprint("'" + dir.file("bad.tif") + "' --driver pnm -o '" + dir.file("bad.ppm") + "'"), 1);
}

}  // namespace test_cgmprint_ps_tiff
