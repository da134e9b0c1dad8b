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
#include "raster/swr_bands.h"
#include "raster/swr_state.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_run {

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
    // Column 0 is the picture's bottom edge, whose pixel centres an area
    // leaves out, as the screen leaves its bottom row.
    EXPECT_TRUE(pages[0].black(29, 1));
    EXPECT_TRUE(pages[1].black(0, 1));
    EXPECT_FALSE(pages[0].black(29, 0));
    EXPECT_TRUE(said("Number of Panels along X-direction 3\n"));
}

// A picture wider than the roll is cut across into panels; the last one is
// as wide as the roll, white beside the picture's last part.
TEST_F(PrintRun, LastPanelAcrossKeepsTheRollsWidthWhiteBesideThePicture) {
    q.max_width = 15;  // 0.75 inch across: panels of 15 columns, 10 apart
    ASSERT_EQ(print("half.cgm", "across.pbm"), 0);
    Pbm first, last;
    ASSERT_TRUE(read_pbm(dir.file("across_1.pbm"), &first));
    ASSERT_TRUE(read_pbm(dir.file("across_2.pbm"), &last));
    EXPECT_FALSE(std::filesystem::exists(dir.file("across_3.pbm")));
    EXPECT_TRUE(said("Number of Panels along Y-direction 2\n"));
    EXPECT_EQ(first.width, 15);
    ASSERT_EQ(last.width, 15);
    ASSERT_EQ(last.rows, 80);
    // The picture's last 10 columns, black along its first half, then white.
    for (int c = 0; c < 15; c++) {
        EXPECT_EQ(last.black(20, c), c < 10) << c;
        EXPECT_FALSE(last.black(60, c)) << c;
    }
}

// A PIP "begin group" escape outside any picture keeps a copy of the colour
// table until its group ends: the end of the metafile ends it, though no
// picture opened the device.
TEST_F(PrintRun, GroupBegunOutsideAPictureEndsWithTheMetafile) {
    // BEGIN METAFILE "", ESCAPE -3040 with an empty data record, END METAFILE.
    const unsigned char bytes[] = {0x00, 0x21, 0x00, 0x00, 0x60, 0x23, 0xF4, 0x20, 0x00, 0x00, 0x00, 0x40};
    std::ofstream(dir.file("group.cgm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    EXPECT_NE(print("group.cgm", "group.pbm"), 0);  // no picture
    // No block of the PIP state is left: the group's colour table went with the metafile.
    std::size_t kept = 0;
    Dara_mem_each_live(
        [](const char* file, int, std::size_t size, void* context) {
            if (file && std::strstr(file, "em_pip_state")) *static_cast<std::size_t*>(context) += size;
        },
        &kept);
    EXPECT_EQ(kept, 0u);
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

// An abstract picture (no metric size) is fitted into the page as it lies
// for the print: a 2:1 picture on a page 8 inches across and 11 along fills
// the 11 inches along upright, and turned a quarter lies 8 inches across and
// 4 along on one page, not fitted into the unturned page and cut in panels.
TEST_F(PrintRun, AbstractPictureTurnedAQuarterFitsThePageTurned) {
    write_text(dir.file("abstract.cgm"),
               "BEGMF 'a'; MFVERSION 1; BEGPIC 'p'; VDCEXT (0,0) (2000,1000); "
               "BEGPICBODY; RECT (0,0) (2000,1000); ENDPIC; ENDMF;\n");
    q.max_width = 8 * 20;
    q.max_length = 11 * 20;
    struct Case {
        int rotation;
        int across, along;  // the picture's pixels on the page
    };
    for (const Case& c : {Case{0, 110, 220}, Case{90, 160, 80}, Case{270, 160, 80}}) {
        SCOPED_TRACE("rotation " + std::to_string(c.rotation));
        q.rotation = static_cast<float>(c.rotation);
        const std::string out = "abstract" + std::to_string(c.rotation) + ".pbm";
        ASSERT_EQ(print("abstract.cgm", out), 0);
        EXPECT_FALSE(std::filesystem::exists(dir.file("abstract" + std::to_string(c.rotation) + "_2.pbm")));
        Pbm p;
        ASSERT_TRUE(read_pbm(dir.file(out), &p));
        EXPECT_NEAR(p.width, c.across, 2);
        EXPECT_NEAR(p.rows, c.along, 2);
        // The rectangle's edges are on the page: ink in the first and last row and column.
        const int last_row = p.rows - 1, last_col = p.width - 1;
        int first = 0, last = 0, left = 0, right = 0;
        for (int col = 0; col < p.width; ++col) first += p.black(0, col), last += p.black(last_row, col);
        for (int row = 0; row < p.rows; ++row) left += p.black(row, 0), right += p.black(row, last_col);
        EXPECT_GT(first, p.width / 2);
        EXPECT_GT(last, p.width / 2);
        EXPECT_GT(left, p.rows / 2);
        EXPECT_GT(right, p.rows / 2);
    }
}

TEST_F(PrintRun, WriteFailureOnPageTwoEndsTheRun) {
    q.max_length = 30;
    options.fail_write_page = 2;
    DaraMemStats before = Dara_mem_stats();
    EXPECT_EQ(print("half.cgm", "fail.pbm"), RDO_WRITE_FAILED);
    EXPECT_TRUE(said("rdo_write() failed (-7)"));
    // The failed page's file is removed; the page before it stays.
    EXPECT_TRUE(std::filesystem::exists(dir.file("fail_1.pbm")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fail_2.pbm")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("fail_3.pbm")));
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks);
}

// A primitive too large for a band record: the page fails with the
// renderer's status (not "out of memory"), the message names the primitive,
// and the page's file is removed. The limit is lowered for the test (a
// polyline of 200 points takes 1,608 bytes) and the page is cut into bands.
TEST_F(PrintRun, APrimitiveTooLargeForABandRecordFailsThePageAndLeavesNothing) {
    std::string cgm =
        "BEGMF 'r'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; VDCEXT (0,0) "
        "(1016,254); "
        "BEGPICBODY; LINECOLR 0 0 0; LINE";
    for (int i = 0; i < 200; i++)
        cgm += " (" + std::to_string(i * 5) + "," + std::to_string(i % 2 ? 200 : 50) + ")";
    cgm += "; ENDPIC; ENDMF;\n";
    write_text(dir.file("big.cgm"), cgm);
    struct Limits {
        Limits() {
            swr_set_band_budget(800, 16);
            swr_set_record_limit(1024);
        }
        ~Limits() {
            swr_set_record_limit(0);
            swr_set_band_budget(0, 0);
        }
    } limits;
    DaraMemStats before = Dara_mem_stats();
    EXPECT_EQ(print("big.cgm", "big.pbm"), RDO_PAGE_NOT_DRAWN);
    EXPECT_TRUE(said("a polyline of 402 x 4 bytes is larger than a band record may be")) << g_said.size();
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.pbm")));
    EXPECT_STREQ(hrender_status_text(RDO_PAGE_NOT_DRAWN),
                 "the page could not be drawn whole (see the message above)");
    EXPECT_EQ(Dara_mem_stats().live_blocks, before.live_blocks);
    // Within the limit the same page prints.
    swr_set_record_limit(0);
    EXPECT_EQ(print("big.cgm", "big.pbm"), 0);
    Pbm p;
    EXPECT_TRUE(read_pbm(dir.file("big.pbm"), &p));
}

TEST_F(PrintRun, FewerPicturesEndWithAnError) {
    q.picture = 3;
    EXPECT_EQ(print("half.cgm", "none.pbm"), HRENDER_NO_PICTURE);
    EXPECT_TRUE(said("Picture 3 was not found"));
    EXPECT_STREQ(hrender_status_text(HRENDER_NO_PICTURE), "the requested picture is not in the file");
}

TEST_F(PrintRun, MissingInputAndRefusedOutput) {
    EXPECT_EQ(print("missing.cgm", "x.pbm"), HRENDER_NO_INPUT);
    EXPECT_TRUE(said("Can not open"));
    EXPECT_STREQ(hrender_status_text(HRENDER_NO_INPUT), "the input file cannot be opened for reading");
    // The output layer's statuses keep their texts.
    EXPECT_STREQ(hrender_status_text(RDO_NO_DRIVER), rdo_status_text(RDO_NO_DRIVER));
    q.format = 5;
    EXPECT_EQ(print("half.cgm", "x.pbm"), RDO_NO_DRIVER);
    EXPECT_TRUE(said("Image output formats are not supported!\n"));
    q.format = 8;
    if (std::filesystem::exists("/dev/full")) {
        g_said.clear();
        EXPECT_EQ(hrender_print_files(dir.file("half.cgm").c_str(), "/dev/full", dir.path().c_str(), "", 0.1,
                                      &q, 1, 1, 1, nullptr, 0, nullptr, nullptr, capture, &options),
                  RDO_END_FAILED);
        // The system's reason is the status's text, and the run tells no failure of its own.
        EXPECT_STREQ(hrender_status_text(RDO_END_FAILED), "no space left on device");
        for (const std::string& m : g_said) {
            EXPECT_EQ(m.find("failed"), std::string::npos) << m;
            EXPECT_EQ(m.find("DARa"), std::string::npos) << m;
        }
        // The failed output is not a regular file: it is left where it is.
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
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
const rdo_driver kCounter = {"counter", counter_fill, kRdoBothResolutions};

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
        // (Column 0 is the picture's bottom edge, whose pixel centres an area
        // leaves out as the screen does.)
        int first_black = -1;
        for (int r = 0; r < p.rows && first_black < 0; ++r) {
            bool all = true;
            for (int c = 1; c < p.width && all; ++c) all = p.black(r, c);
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

namespace {

// A picture 8 inches along x and 4 across y, metric, that looks different
// under every turn and mirror: a bar 2 inches wide at the left, a block
// 2 x 1 inches at the top right and a square inch at the bottom middle.
const char* const kEightByFour =
    "BEGMF 'r'; MFVERSION 1; BEGPIC 'p1'; SCALEMODE METRIC 0.1; COLRMODE DIRECT; VDCEXT (0,0) (2032,1016); "
    "BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 0 0; RECT (0,0) (508,1016); RECT (1524,762) (2032,1016); "
    "RECT (1016,0) (1270,254); ENDPIC; ENDMF;\n";

// A page as black and white pixels: rows along the feed, columns across.
struct Grid {
    int rows = 0, cols = 0;
    std::vector<char> px;
    bool at(int r, int c) const { return px[static_cast<std::size_t>(r) * cols + c] != 0; }
};
Grid grid_of(const Pbm& p) {
    Grid g{p.rows, p.width, {}};
    for (int r = 0; r < p.rows; r++)
        for (int c = 0; c < p.width; c++) g.px.push_back(p.black(r, c) ? 1 : 0);
    return g;
}
// One of the eight turns and mirrors of a grid: transpose first, then flip
// the rows, then the columns.
Grid transformed(const Grid& g, int t) {
    const bool transpose = t & 4, flip_rows = t & 1, flip_cols = t & 2;
    Grid o{transpose ? g.cols : g.rows, transpose ? g.rows : g.cols, {}};
    o.px.assign(g.px.size(), 0);
    for (int r = 0; r < o.rows; r++)
        for (int c = 0; c < o.cols; c++) {
            int sr = flip_rows ? o.rows - 1 - r : r, sc = flip_cols ? o.cols - 1 - c : c;
            if (transpose) std::swap(sr, sc);
            o.px[static_cast<std::size_t>(r) * o.cols + c] = g.px[static_cast<std::size_t>(sr) * g.cols + sc];
        }
    return o;
}
// The share of pixels of either grid that have no pixel of the same value in
// the other within one pixel (edges may fall a pixel apart); 1 when the sizes
// differ.
double difference(const Grid& a, const Grid& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.px.empty()) return 1;
    auto unmatched = [](const Grid& x, const Grid& y) {
        std::size_t n = 0;
        for (int r = 0; r < x.rows; r++)
            for (int c = 0; c < x.cols; c++) {
                bool found = false;
                for (int dr = -1; dr <= 1 && !found; dr++)
                    for (int dc = -1; dc <= 1 && !found; dc++) {
                        const int rr = r + dr, cc = c + dc;
                        found =
                            rr >= 0 && cc >= 0 && rr < y.rows && cc < y.cols && y.at(rr, cc) == x.at(r, c);
                    }
                n += !found;
            }
        return n;
    };
    return static_cast<double>(unmatched(a, b) + unmatched(b, a)) / static_cast<double>(2 * a.px.size());
}
int black_count(const Grid& g) {
    int n = 0;
    for (char v : g.px) n += v;
    return n;
}

class AreaPrint : public PrintRun {
protected:
    void SetUp() override {
        PrintRun::SetUp();
        write_text(dir.file("eight.cgm"), kEightByFour);
    }
    // One page, at a rotation, with or without the quarter-turn flag.
    Grid page(const std::vector<hrender_area>& areas, int rotation, int quarter_turn) {
        q.rotation = static_cast<float>(rotation);
        q.quarter_turn = quarter_turn;
        const std::string out = dir.file("page.pbm");
        std::filesystem::remove(out);
        const int rc =
            hrender_print_files(dir.file("eight.cgm").c_str(), out.c_str(), dir.path().c_str(), "", 0.1, &q,
                                quarter_turn ? 0 : 1, 1, 1, areas.empty() ? nullptr : areas.data(),
                                static_cast<int>(areas.size()), nullptr, nullptr, capture, &options);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(std::filesystem::exists(dir.file("page_2.pbm")));
        Pbm p;
        if (!read_pbm(out, &p)) return {};
        return grid_of(p);
    }
};

}  // namespace

// A print area of the whole picture prints what the print without areas
// prints, at every rotation and with the quarter turn.
TEST_F(AreaPrint, WholePictureAreaAtEveryRotation) {
    const std::vector<hrender_area> whole_area = {{2032, 1016, 0, 0}};
    for (int quarter_turn : {0, 1})
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE("rotation " + std::to_string(rotation) + " quarter turn " +
                         std::to_string(quarter_turn));
            const Grid whole = page({}, rotation, quarter_turn);
            const Grid area = page(whole_area, rotation, quarter_turn);
            const bool turned = ((rotation / 90) + quarter_turn) % 2 == 1;
            EXPECT_EQ(whole.rows, turned ? 80 : 160);
            EXPECT_EQ(whole.cols, turned ? 160 : 80);
            EXPECT_EQ(area.rows, whole.rows);
            EXPECT_EQ(area.cols, whole.cols);
            EXPECT_LT(difference(area, whole), 0.01);
        }
}

// Two areas, the left and the right half, are stacked on one page, the first
// above the second, and the stack turns as the whole picture turns.
TEST_F(AreaPrint, TwoStackedAreasAtEveryRotation) {
    const std::vector<hrender_area> halves = {{1016, 1016, 0, 0}, {2032, 1016, 1016, 0}};
    const Grid whole = page({}, 0, 0);
    ASSERT_EQ(whole.rows, 160);
    ASSERT_EQ(whole.cols, 80);
    // Upright, the page is 4 inches along and 8 across: the two halves of the
    // whole print side by side across the feed, the first where the
    // picture's top (the top right block) lies.
    const Grid stack = page(halves, 0, 0);
    ASSERT_EQ(stack.rows, 80);
    ASSERT_EQ(stack.cols, 160);
    // The top right block: rows 120-160 of the whole print, on the side of
    // the columns where the picture's top lies.
    int low = 0, high = 0;
    for (int r = 125; r < 155; r++) low += whole.at(r, 5), high += whole.at(r, 74);
    ASSERT_NE(low > 0, high > 0);
    const bool top_at_low_columns = low > 0;
    Grid want{80, 160, std::vector<char>(80 * 160, 0)};
    for (int r = 0; r < 80; r++)
        for (int c = 0; c < 80; c++) {
            // The first area (rows 0-80 of the whole) on the top side, the second beside it.
            const int first_col = top_at_low_columns ? c : 80 + c;
            const int second_col = top_at_low_columns ? 80 + c : c;
            want.px[static_cast<std::size_t>(r) * 160 + first_col] = whole.at(r, c);
            want.px[static_cast<std::size_t>(r) * 160 + second_col] = whole.at(80 + r, c);
        }
    EXPECT_LT(difference(stack, want), 0.01);
    EXPECT_GT(black_count(stack), 80 * 160 / 5);
    for (int quarter_turn : {0, 1})
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE("rotation " + std::to_string(rotation) + " quarter turn " +
                         std::to_string(quarter_turn));
            // The turn that the whole picture makes at this rotation.
            const Grid turned_whole = page({}, rotation, quarter_turn);
            int turn = -1;
            for (int t = 0; t < 8 && turn < 0; t++)
                if (difference(transformed(whole, t), turned_whole) < 0.01) turn = t;
            ASSERT_GE(turn, 0);
            EXPECT_LT(difference(page(halves, rotation, quarter_turn), transformed(stack, turn)), 0.01);
        }
}

// A metafile without scaling on a roll 36 inches wide and unlimited in length
// is fitted to the roll's width: its window, twice as wide as high, becomes
// 72 x 36 inches (1440 x 720 pixels at 20 dpi), and the log says so.
TEST_F(PrintRun, AbstractPictureIsFittedToTheRoll) {
    write_text(dir.file("abstract.cgm"),
               "BEGMF 'a'; MFVERSION 1; BEGPIC 'p1'; COLRMODE DIRECT; VDCEXT (0,0) (2000,1000); BEGPICBODY; "
               "INTSTYLE SOLID; FILLCOLR 0 0 0; RECT (0,0) (1000,1000); ENDPIC; ENDMF;\n");
    ASSERT_EQ(print("abstract.cgm", "abstract.pbm"), 0);
    Pbm p;
    ASSERT_TRUE(read_pbm(dir.file("abstract.pbm"), &p));
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.rows, 1440);
    // The left half of the picture (x below 1000) is black, the right half white.
    for (int r : {10, 700}) EXPECT_TRUE(p.black(r, 10) && p.black(r, 710)) << r;
    for (int r : {740, 1430}) EXPECT_FALSE(p.black(r, 10) || p.black(r, 710)) << r;
    EXPECT_TRUE(said("Abstract CGM's size being forced to 1440 x 720\n"));
}

// The stamp's lines read from the top: the header's file name first, the
// caller's text last, in the band beside the picture.
TEST_F(PrintRun, StampLinesReadFromTheTop) {
    q.res_across = q.res_along = 100;
    q.max_width = 400;
    q.stamp = 1;
    q.stamp_text = u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    write_text(dir.file("eight.cgm"), kEightByFour);
    ASSERT_EQ(print("eight.cgm", "stamp.pbm"), 0);
    Pbm p;
    ASSERT_TRUE(read_pbm(dir.file("stamp.pbm"), &p));
    ASSERT_EQ(p.width, 400);
    // The band: the first 0.6 inch along the feed. The caller's line is the
    // only one that reaches past 2.5 inches across.
    int first_text = -1, last_text = -1;
    bool first_is_long = false, last_is_long = false;
    for (int r = 0; r < 60; r++) {
        bool ink = false, long_line = false;
        for (int c = 0; c < p.width; c++)
            if (p.black(r, c)) {
                ink = true;
                long_line = long_line || c > 250;
            }
        if (!ink) continue;
        if (first_text < 0) first_text = r, first_is_long = long_line;
        last_text = r, last_is_long = long_line;
    }
    ASSERT_GE(first_text, 0);
    EXPECT_FALSE(first_is_long) << "the top line is the caller's";
    EXPECT_TRUE(last_is_long) << "the bottom line is not the caller's";
    EXPECT_GT(last_text - first_text, 30);  // four lines 0.1 inch apart
}

}  // namespace test_run
