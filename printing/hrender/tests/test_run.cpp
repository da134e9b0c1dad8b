// The print run end to end at 20 dpi on small clear-text metafiles made in
// the test, through "RAS" into PNM files or a recording driver row.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

namespace {

// A picture 4 inches along x and 1 inch across y, metric; its first half black.
const char* const kHalfBlack =
    "BEGMF 'r'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; VDCEXT (0,0) (1016,254); "
    "BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; RECT (0,0) (508,254); ENDPIC; ENDMF;\n";

std::vector<std::string> g_said;
int capture(int, const char* t) {
    g_said.emplace_back(t);
    return 0;
}
bool said(const std::string& text) {
    for (const auto& m : g_said)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A P4 file: its size and rows.
struct Pbm {
    int width = 0, rows = 0;
    std::vector<std::string> row;
    bool black(int r, int c) const { return (static_cast<unsigned char>(row[r][c / 8]) >> (7 - c % 8)) & 1; }
};
bool read_pbm(const std::string& path, Pbm* p) {
    std::string s = slurp(path);
    std::istringstream in(s);
    std::string magic;
    in >> magic >> p->width >> p->rows;
    if (magic != "P4" || p->width <= 0 || p->rows <= 0) return false;
    in.get();
    std::size_t at = static_cast<std::size_t>(in.tellg());
    std::size_t n = static_cast<std::size_t>((p->width + 7) / 8);
    if (s.size() < at + n * p->rows) return false;
    for (int r = 0; r < p->rows; r++) p->row.push_back(s.substr(at + r * n, n));
    return true;
}

class PrintRun : public ::testing::Test {
protected:
    void SetUp() override {
        g_said.clear();
        q.format = 8;
        q.colour_type = 0;
        q.res_across = q.res_along = 20;
        q.max_width = 36 * 20;
        q.max_length = 0;
        write_text(dir.file("half.cgm"), kHalfBlack);
        options.separate_pages = 1;
    }
    void TearDown() override {
        for (long f = 0; f < kRdoFormatCount; f++) rdo_set_driver_override(f, nullptr);
    }
    int print(const std::string& in, const std::string& out, const std::vector<hrender_area>& areas = {}) {
        return hrender_print_files(dir.file(in).c_str(), dir.file(out).c_str(), dir.path().c_str(), "", 0.1,
                                   &q, 1, 1, 1, areas.empty() ? nullptr : areas.data(),
                                   static_cast<int>(areas.size()), nullptr, nullptr, capture, &options);
    }
    hrender_request q;
    hrender_options options;
    TestDir dir;
};

TEST_F(PrintRun, OneAreaOnePage) {
    DaraMemStats before = Dara_mem_stats();
    ASSERT_EQ(print("half.cgm", "half.pbm"), 0);
    Pbm p;
    ASSERT_TRUE(read_pbm(dir.file("half.pbm"), &p));
    // x runs along the feed: 80 rows of 20 pixels.
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.rows, 80);
    EXPECT_TRUE(p.black(5, 10));
    EXPECT_TRUE(p.black(35, 2));
    EXPECT_FALSE(p.black(45, 10));
    EXPECT_FALSE(p.black(75, 18));
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks);
}

TEST_F(PrintRun, LongPictureInOverlappingPanels) {
    q.max_length = 30;  // 1.5 inches along the feed: panels of 30 rows, 25 apart
    ASSERT_EQ(print("half.cgm", "pan.pbm"), 0);
    std::vector<Pbm> pages(3);
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(read_pbm(dir.file("pan_" + std::to_string(k + 1) + ".pbm"), &pages[k])) << k;
    EXPECT_FALSE(std::filesystem::exists(dir.file("pan_4.pbm")));
    EXPECT_EQ(pages[0].rows, 30);
    EXPECT_EQ(pages[2].rows, 80 - 2 * 25);
    // Neighbours share five rows (0.25 inch).
    for (int k = 0; k + 1 < 3; k++)
        for (int r = 0; r < 5; r++) EXPECT_EQ(pages[k].row[25 + r], pages[k + 1].row[r]) << k << " " << r;
    EXPECT_TRUE(pages[0].black(29, 0));
    EXPECT_TRUE(pages[1].black(0, 0));
    EXPECT_TRUE(said("Number of Panels along X-direction 3\n"));
}

TEST_F(PrintRun, PanelingOffGivesOnePage) {
    q.max_length = 30;
    options.paneling = 0;
    ASSERT_EQ(print("half.cgm", "one.pbm"), 0);
    Pbm p;
    ASSERT_TRUE(read_pbm(dir.file("one.pbm"), &p));
    EXPECT_EQ(p.rows, 30);
    EXPECT_FALSE(std::filesystem::exists(dir.file("one_2.pbm")));
}

TEST_F(PrintRun, WriteFailureOnPageTwoEndsTheRun) {
    q.max_length = 30;
    options.fail_write_page = 2;
    DaraMemStats before = Dara_mem_stats();
    EXPECT_EQ(print("half.cgm", "fail.pbm"), RDO_WRITE_FAILED);
    EXPECT_TRUE(said("rdo_write() failed (-7)"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fail_3.pbm")));
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks);
}

TEST_F(PrintRun, FewerPicturesEndWithAnError) {
    q.picture = 3;
    EXPECT_NE(print("half.cgm", "none.pbm"), 0);
    EXPECT_TRUE(said("Picture 3 was not found"));
}

TEST_F(PrintRun, MissingInputAndRefusedOutput) {
    EXPECT_NE(print("missing.cgm", "x.pbm"), 0);
    EXPECT_TRUE(said("Can not open"));
    q.format = 5;
    EXPECT_EQ(print("half.cgm", "x.pbm"), RDO_NO_DRIVER);
    EXPECT_TRUE(said("Image output formats are not supported!\n"));
    q.format = 8;
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(hrender_print_files(dir.file("half.cgm").c_str(), "/dev/full", dir.path().c_str(), "", 0.1,
                                      &q, 1, 1, 1, nullptr, 0, nullptr, nullptr, capture, &options),
                  RDO_END_FAILED);
    }
}

// Counts the recording driver's calls.
int g_begin_raster, g_end_raster, g_pages;
int count_begin_raster(swr_output_ctx*, rdo_data*) {
    return ++g_begin_raster, 0;
}
int count_end_raster(swr_output_ctx*, rdo_data*) {
    return ++g_end_raster, 0;
}
int count_page(swr_output_ctx*, rdo_data*) {
    return ++g_pages, 0;
}
void counter_fill(rdo_jumptable* t) {
    *t = {count_begin_raster, count_page, rdo_noop, rdo_noop, count_end_raster, rdo_noop, rdo_noop};
}
const rdo_driver kCounter = {"counter", counter_fill};

TEST_F(PrintRun, TwoStackedAreasShareOnePage) {
    rdo_set_driver_override(8, &kCounter);
    g_begin_raster = g_end_raster = g_pages = 0;
    std::vector<hrender_area> areas = {{508, 254, 0, 0}, {1016, 254, 508, 0}};
    ASSERT_EQ(print("half.cgm", "two.bin"), 0);
    EXPECT_EQ(g_begin_raster, 1);
    EXPECT_EQ(g_pages, 1);
    EXPECT_EQ(g_end_raster, 1);
}

// The stamp band beside the picture holds every line of the stamp, however
// many: the three header lines and two or six of the user's each on their
// own line, whole, and the picture after the band.
TEST_F(PrintRun, StampBandGrowsWithItsLines) {
    q.res_across = q.res_along = 200;
    q.max_width = 36 * 200;
    q.stamp = 1;
    for (int user_lines : {2, 6}) {
        SCOPED_TRACE(std::to_string(user_lines) + " lines of the user's");
        q.stamp_text.clear();
        for (int i = 1; i <= user_lines; ++i) {
            if (i > 1) q.stamp_text += u'\n';
            q.stamp_text += u"USER LINE " + std::u16string(1, static_cast<char16_t>(u'0' + i));
        }
        const std::string out = "stamp" + std::to_string(user_lines) + ".pbm";
        ASSERT_EQ(print("half.cgm", out), 0);
        Pbm p;
        ASSERT_TRUE(read_pbm(dir.file(out), &p));
        const int lines = 3 + user_lines;
        // The band: 0.6 inch for four lines, 0.1 inch more for each further one.
        const int band = static_cast<int>(std::max(0.6, 0.2 + 0.1 * lines) * 200);
        // The picture (its black half, across its inch) starts after the band.
        int first_black = -1;
        for (int r = 0; r < p.rows && first_black < 0; ++r) {
            bool all = true;
            for (int c = 0; c < p.width && all; ++c) all = p.black(r, c);
            if (all) first_black = r;
        }
        EXPECT_NEAR(first_black, band, 2);
        // The stamp's lines: runs of rows with ink before the picture, one a
        // line, each as high as a letter (0.08 inch, 16 rows; with a
        // descender 21), 0.1 inch apart.
        std::vector<std::pair<int, int>> runs;
        for (int r = 0; r < std::min(band, p.rows); ++r) {
            bool ink = false;
            for (int c = 0; c < p.width && !ink; ++c) ink = p.black(r, c);
            if (!ink) continue;
            if (!runs.empty() && runs.back().second == r - 1)
                runs.back().second = r;
            else
                runs.push_back({r, r});
        }
        ASSERT_EQ(static_cast<int>(runs.size()), lines);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_GE(runs[i].second - runs[i].first + 1, 14) << i;
            EXPECT_LE(runs[i].second - runs[i].first + 1, 22) << i;
            if (i > 0) {
                EXPECT_NEAR(runs[i].first - runs[i - 1].first, 20, 2) << i;
            }
        }
    }
}

}  // namespace
