// Metafiles our writer makes, opened by another CGM reader: LibreOffice's
// binary CGM import (soffice --convert-to png). Each must show ink where our
// own rendering of it has ink, on a coarse grid. Skips without soffice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cgmwriter/cgmlib.h"
#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"

namespace {

constexpr int kGrid = 6;

std::string find_soffice() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    std::size_t start = 0;
    while (start <= p.size()) {
        const std::size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / "soffice";
        if (std::filesystem::exists(candidate)) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// Runs a program with its arguments (no shell), its output discarded; its exit status.
int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Which cells of a kGrid x kGrid grid have at least `fraction` of their
// pixels not near white.
std::vector<bool> ink(const std::string& png, double fraction) {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    std::vector<bool> cells(kGrid * kGrid, false);
    if (!gdi_read_png(png.c_str(), &px, &w, &h) || w <= 0 || h <= 0) return cells;
    std::vector<long> dark(kGrid * kGrid, 0), all(kGrid * kGrid, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = px[static_cast<std::size_t>(y) * w + x];
            const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            const int cell = (y * kGrid / h) * kGrid + x * kGrid / w;
            ++all[cell];
            if (r + g + b < 600) ++dark[cell];
        }
    for (int i = 0; i < kGrid * kGrid; ++i) cells[i] = dark[i] > fraction * all[i];
    return cells;
}

// A 16:9 picture (LibreOffice puts it on a page of that shape): a filled
// square in the lower left, a filled circle in the upper left, a thick
// diagonal in the upper right.
void sample(cgmlib_context* c) {
    ASSERT_EQ(begin_picture(c, "sample"), 0);
    EXPECT_EQ(vdc_extent(c, 0, 0, 10666, 6000), 0);
    EXPECT_EQ(background_color(c, 255, 255, 255, 255), 0);
    ASSERT_EQ(begin_picture_body(c), 0);
    EXPECT_EQ(color_table(c, 1, 0, 0, 0, 255), 0);
    EXPECT_EQ(interior_style(c, 1), 0);
    EXPECT_EQ(fill_color(c, 1, 0, 0, 0, 255), 0);
    EXPECT_EQ(rectangle(c, 200, 200, 2800, 2800), 0);
    EXPECT_EQ(circle(c, 1500, 4500, 1200), 0);
    EXPECT_EQ(line_width(c, 20), 0);
    EXPECT_EQ(line_color(c, 1, 0, 0, 0, 255), 0);
    const double pts[4] = {6000, 3500, 10000, 5700};
    EXPECT_EQ(polyline(c, 2, pts), 0);
    EXPECT_EQ(end_picture(c), 0);
}

TEST(Outside, LibreOfficeShowsInkWhereWeDo) {
    const std::string soffice = find_soffice();
    if (soffice.empty()) GTEST_SKIP() << "soffice is not installed (scripts/outside-check.sh installs it)";
    struct Set {
        const char* name;
        int number_type;
        std::function<void(cgmlib_context*)> descriptor;
    };
    const Set sets[] = {
        {"int16", CGMLIB_FLOAT64, [](cgmlib_context*) {}},
        {"int32", CGMLIB_FLOAT64,
         [](cgmlib_context* c) {
             EXPECT_EQ(integer_precision(c, 32), 0);
             EXPECT_EQ(mdr_vdc_integer_precision(c, 32), 0);
         }},
        {"real32", CGMLIB_FLOAT64,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 9, 23), 0);
         }},
        {"real64", CGMLIB_FLOAT64,
         [](cgmlib_context* c) {
             EXPECT_EQ(vdc_type(c, 1), 0);
             EXPECT_EQ(real_precision(c, 0, 12, 52), 0);
         }},
    };
    TestDir dir;
    const char* keep = std::getenv("LUMBREL_OUTSIDE_KEEP");  // a folder to keep the pictures in
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        const std::string file = dir.file(std::string(set.name) + ".cgm");
        cgmlib_context* c = gen_lib_init(3, "None", 0);
        ASSERT_EQ(begin_metafile_ex(c, file.c_str(), set.name, set.number_type), 0);
        EXPECT_EQ(metafile_version(c, 3), 0);
        set.descriptor(c);
        sample(c);
        EXPECT_EQ(end_metafile(c), 0);
        gen_lib_free(c);
        render_options options;
        options.pattern = dir.file(std::string(set.name) + "-ours.png");
        options.width = 320;
        options.height = 180;
        options.quiet = true;
        std::vector<render_page> pages;
        std::string error;
        ASSERT_EQ(render_metafile(file.c_str(), options, &pages, &error), 0) << error;
        ASSERT_EQ(run({soffice, "-env:UserInstallation=file://" + dir.path().string() + "/lo", "--headless",
                       "--convert-to", "png", file, "--outdir", dir.path().string()}),
                  0);
        // A cell where ours is well inked must show some ink in theirs.
        const std::vector<bool> ours = ink(pages.at(0).file, 0.1),
                                theirs = ink(dir.file(std::string(set.name) + ".png"), 0.0);
        int ours_cells = 0, missing = 0;
        for (int i = 0; i < kGrid * kGrid; ++i) {
            ours_cells += ours[i];
            missing += ours[i] && !theirs[i];
        }
        if (keep) {
            std::filesystem::copy_file(pages.at(0).file, std::string(keep) + "/" + set.name + "-ours.png",
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(dir.file(std::string(set.name) + ".png"),
                                       std::string(keep) + "/" + set.name + "-lo.png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        EXPECT_GT(ours_cells, 5);
        EXPECT_EQ(missing, 0);
    }
}

}  // namespace
