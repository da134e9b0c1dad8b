// Cell arrays on the screen device: pixel probes on the raster backend (plain,
// skewed, turned, bit rasters, transparent and blended cells), the failing blit,
// and the comment records read back from a metafile target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <vector>

#include "base/dara_log.h"
#include "devices/screen/tests/win_fixture.h"
#include "devices/screen/win_cell.h"
#include "interpreter/manager/dara_state.h"
#include "platform/emf/emf_comment.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi_emf.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_win_cell {

namespace {

using namespace wintest;

constexpr std::uint32_t kRedP = 0xFF000000u, kGreenP = 0x00FF0000u, kBlueP = 0x0000FF00u, kBlackP = 0;
const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kRed = gdi_rgb(255, 0, 0), kGreen = gdi_rgb(0, 255, 0), kBlue = gdi_rgb(0, 0, 255);
const gdi_color kBlack = gdi_rgb(0, 0, 0);

dara_cell_attr cell_attr(int mode = 3) {
    dara_cell_attr a;
    std::memset(&a, 0, sizeof a);
    a.h.drawing_mode = mode;
    return a;
}

struct Cells {
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> bits;
    dara_prim_cell rec{};
    Cells(int px, int py, int ux, int uy, int vx, int vy, int nx, int ny) {
        rec.px = px, rec.py = py, rec.row_x = ux, rec.row_y = uy, rec.col_x = vx, rec.col_y = vy;
        rec.columns = nx, rec.rows = ny;
    }
    dara_prim_cell* with(std::vector<std::uint32_t> c) {
        colours = std::move(c);
        rec.values = colours.data();
        return &rec;
    }
    dara_prim_cell* with_bits(std::vector<std::uint8_t> b) {
        bits = std::move(b);
        rec.values = bits.data();
        return &rec;
    }
};

std::vector<std::string>& logged() {
    static std::vector<std::string> m;
    return m;
}
int capture(int, const char* text) {
    logged().push_back(text);
    return 0;
}

class WinCellTest : public ::testing::Test {
protected:
    static constexpr int W = 100, H = 80;
    void SetUp() override {
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        base = gdi_live_objects();
        ASSERT_EQ(dev.open(dc, W, H), 0);
        ASSERT_EQ(dev.s->flip, 1);
        hook_calls().clear();
        logged().clear();
        log_set_hook(&capture);
    }
    void TearDown() override {
        log_set_hook(nullptr);
        dara_cur_state = nullptr;
        gdi_script_clear();
        gdi_trace_enable(false);
        dev.close();
        EXPECT_EQ(gdi_live_objects(), base);
        gdi_delete_dc(dc);
    }
    // A device point of the interpreter (y up) as a pixel of the target.
    gdi_color at(int x, int y) { return gdi_get_pixel(dc, x, H - 1 - y); }
    int draw(dara_cell_attr a, dara_prim_cell* rec) { return win_cell_array(dev.s, &a, rec); }
    gdi_dc* dc = nullptr;
    int base = 0;
    Device dev;
};

TEST_F(WinCellTest, TwoByTwoColourArrayFillsItsFourQuarters) {
    Cells c(10, 10, 40, 0, 0, 40, 2, 2);
    ASSERT_EQ(draw(cell_attr(), c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    // Row 0 is at P (the bottom on the device, y up), column 0 at P's side.
    EXPECT_EQ(at(20, 20), kRed);
    EXPECT_EQ(at(40, 20), kGreen);
    EXPECT_EQ(at(20, 40), kBlue);
    EXPECT_EQ(at(40, 40), kBlack);
    EXPECT_EQ(at(5, 20), kWhite);
    EXPECT_EQ(at(55, 40), kWhite);
    // The host hears of the box: P and the far corner.
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 1);
    EXPECT_EQ(hook_calls()[0].points, (std::vector<int>{10, 10, 50, 50}));
}

TEST_F(WinCellTest, SkewedArrayIsMappedOntoItsParallelogram) {
    Cells c(10, 10, 30, 10, -10, 30, 2, 2);
    ASSERT_EQ(draw(cell_attr(), c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    EXPECT_EQ(at(15, 20), kRed);    // P + u / 4 + v / 4
    EXPECT_EQ(at(30, 25), kGreen);  // P + 3u / 4 + v / 4
    EXPECT_EQ(at(10, 35), kBlue);   // P + u / 4 + 3v / 4
    EXPECT_EQ(at(25, 40), kBlack);  // P + 3u / 4 + 3v / 4
    EXPECT_EQ(at(45, 15), kWhite);  // beside the parallelogram, inside its bounding box
    EXPECT_EQ(at(3, 45), kWhite);
}

TEST_F(WinCellTest, SkewedTransparentArrayIsDrawnAsRunsOfCells) {
    Cells c(10, 10, 30, 10, -10, 30, 2, 2);
    dara_cell_attr a = cell_attr();
    a.h.transparency = 1;
    a.transparent_colour = kGreenP;
    gdi_trace_clear();
    gdi_trace_enable(true);
    ASSERT_EQ(draw(a, c.with({kRedP, kGreenP, kBlueP, kBlueP})), 0);
    gdi_trace_enable(false);
    EXPECT_EQ(at(15, 20), kRed);
    EXPECT_EQ(at(30, 25), kWhite);  // the transparent cell
    EXPECT_EQ(at(10, 35), kBlue);   // one run of two cells
    EXPECT_EQ(at(25, 40), kBlue);
    EXPECT_EQ(calls_named("polygon").size(), 2u);
    EXPECT_TRUE(calls_named("plg_blt").empty());
    EXPECT_TRUE(hook_calls().empty());
}

TEST_F(WinCellTest, RowsAlongTheYAxisAreTurned) {
    // The rows run up the device: the first row is the left column of the picture.
    Cells c(10, 10, 0, 40, 40, 0, 2, 2);
    ASSERT_EQ(draw(cell_attr(), c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    EXPECT_EQ(at(20, 20), kRed);
    EXPECT_EQ(at(20, 40), kGreen);
    EXPECT_EQ(at(40, 20), kBlue);
    EXPECT_EQ(at(40, 40), kBlack);
}

TEST_F(WinCellTest, BitRasterPicksItsTwoColours) {
    // Ten columns, two rows of four bytes: row 0 alternates from 1, row 1 is all 1 but the last.
    Cells c(0, 0, 50, 0, 0, 20, 10, 2);
    dara_cell_attr a = cell_attr();
    a.bitonal = 1;
    a.colour0 = kRedP;
    a.colour1 = kBlueP;
    ASSERT_EQ(draw(a, c.with_bits({0xAA, 0x80, 0, 0, 0xFF, 0x80, 0, 0})), 0);
    EXPECT_EQ(at(2, 5), kBlue);
    EXPECT_EQ(at(7, 5), kRed);
    EXPECT_EQ(at(42, 5), kBlue);
    EXPECT_EQ(at(47, 5), kRed);
    EXPECT_EQ(at(42, 15), kBlue);
    EXPECT_EQ(at(47, 15), kRed);
}

TEST_F(WinCellTest, TransparentCellsLeaveTheTargetAlone) {
    Cells c(10, 10, 40, 0, 0, 40, 2, 2);
    dara_cell_attr a = cell_attr();
    a.h.transparency = 1;
    a.transparent_colour = kGreenP;
    gdi_trace_clear();
    gdi_trace_enable(true);
    ASSERT_EQ(draw(a, c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    gdi_trace_enable(false);
    EXPECT_EQ(at(20, 20), kRed);
    EXPECT_EQ(at(40, 20), kWhite);
    EXPECT_EQ(at(20, 40), kBlue);
    EXPECT_EQ(at(40, 40), kBlack);
    // The flipped destination is mirrored into a positive blit.
    const auto blits = calls_named("transparent_blt");
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_NE(blits[0].find(" 10 30 40 40 "), std::string::npos) << blits[0];
}

TEST_F(WinCellTest, NegativeWidthIsMirroredIntoAPositiveBlit) {
    // The row vector points left: P is the right edge.
    Cells c(50, 10, -40, 0, 0, 40, 2, 2);
    dara_cell_attr a = cell_attr();
    a.h.transparency = 1;
    a.transparent_colour = kGreenP;
    ASSERT_EQ(draw(a, c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    EXPECT_EQ(at(40, 20), kRed);
    EXPECT_EQ(at(20, 20), kWhite);
    EXPECT_EQ(at(40, 40), kBlue);
    EXPECT_EQ(at(20, 40), kBlack);
}

TEST_F(WinCellTest, GlobalAlphaBlendsTheCells) {
    cgmState st{};
    st.alpha = 0.5f;
    dara_cur_state = &st;
    Cells c(10, 10, 40, 0, 0, 40, 1, 1);
    ASSERT_EQ(draw(cell_attr(), c.with({kRedP})), 0);
    const gdi_color p = at(30, 30);
    EXPECT_EQ(gdi_red(p), 255u);
    EXPECT_NEAR(gdi_green(p), 128, 1);
    EXPECT_NEAR(gdi_blue(p), 128, 1);
}

TEST_F(WinCellTest, MixModesPickTheirRasterOperation) {
    struct Case {
        int mode;
        const char* rop;
    };
    for (const Case& k :
         {Case{3, "rop=cc0020"}, Case{1, "rop=8800c6"}, Case{6, "rop=660046"}, Case{4, "rop=ee0086"}}) {
        SCOPED_TRACE(k.mode);
        Cells c(10, 10, 40, 0, 0, 40, 1, 1);
        gdi_trace_clear();
        gdi_trace_enable(true);
        ASSERT_EQ(draw(cell_attr(k.mode), c.with({kRedP})), 0);
        gdi_trace_enable(false);
        const auto blits = calls_named("stretch_blt");
        ASSERT_EQ(blits.size(), 1u);
        EXPECT_NE(blits[0].find(k.rop), std::string::npos) << blits[0];
    }
    // XOR of red onto red gives black, onto white cyan.
    EXPECT_EQ(at(30, 30), kRed);
    Cells c(10, 10, 70, 0, 0, 40, 1, 1);
    ASSERT_EQ(draw(cell_attr(6), c.with({kRedP})), 0);
    EXPECT_EQ(at(30, 30), kBlack);
    EXPECT_EQ(at(70, 30), gdi_rgb(0, 255, 255));
}

TEST_F(WinCellTest, StretchModeFollowsTheScale) {
    Cells big(0, 0, 10, 0, 0, 10, 40, 40);  // more cells than pixels
    gdi_trace_clear();
    gdi_trace_enable(true);
    ASSERT_EQ(draw(cell_attr(), big.with(std::vector<std::uint32_t>(1600, kRedP))), 0);
    Cells small(0, 0, 40, 0, 0, 40, 2, 2);
    ASSERT_EQ(draw(cell_attr(), small.with({kRedP, kRedP, kRedP, kRedP})), 0);
    gdi_trace_enable(false);
    const auto modes = calls_named("set_stretch_blt_mode");
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_NE(modes[0].find(" 4"), std::string::npos) << modes[0];  // HALFTONE
    EXPECT_NE(modes[1].find(" 3"), std::string::npos) << modes[1];  // COLORONCOLOR
}

TEST_F(WinCellTest, FailedFinalBlitIsAnInputOutputError) {
    Cells c(10, 10, 40, 0, 0, 40, 1, 1);
    gdi_script_answer("stretch_blt", 1, 0);
    EXPECT_EQ(draw(cell_attr(), c.with({kRedP})), DARA_ST_DEVICE_IO);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("win_cell_array: StretchBlt failed"), std::string::npos);
    gdi_script_answer("transparent_blt", 1, 0);
    dara_cell_attr a = cell_attr();
    a.h.transparency = 1;
    EXPECT_EQ(draw(a, c.with({kRedP})), DARA_ST_DEVICE_IO);
    // Degenerate and empty records draw nothing.
    Cells flat(10, 10, 0, 0, 0, 40, 1, 1);
    EXPECT_EQ(draw(cell_attr(), flat.with({kRedP})), 0);
    Cells none(10, 10, 40, 0, 0, 40, 0, 1);
    EXPECT_EQ(draw(cell_attr(), none.with({kRedP})), DARA_ST_CELL_DIMENSION);
}

TEST_F(WinCellTest, PixelBuffersBeyondTheLimitAreRefusedBeforeAnyCellIsRead) {
    // 40,000 x 40,000 cells make 4.8 GB of 24-bit rows: refused with 301, and
    // the one-cell buffer behind the record is never read past.
    for (const int option : {0, 1}) {
        dev.s->cell_array_option = option;
        Cells c(10, 10, 40, 0, 0, 40, 40000, 40000);
        EXPECT_EQ(draw(cell_attr(), c.with({kRedP})), DARA_ST_NO_MEMORY) << option;
        Cells turned(10, 10, 0, 40, 40, 0, 40000, 40000);
        EXPECT_EQ(draw(cell_attr(), turned.with({kRedP})), DARA_ST_NO_MEMORY) << option;
    }
    dev.s->cell_array_option = 0;
    EXPECT_EQ(at(20, 20), kWhite);
}

TEST(WinCellsToRgb, RowsArePaddedAndMirrored) {
    std::vector<std::uint32_t> cells = {0x01020300u, 0x04050600u, 0x07080900u, 0x0A0B0C00u};
    dara_prim_cell rec{};
    rec.row_x = 2, rec.col_y = 2, rec.columns = 2, rec.rows = 2, rec.values = cells.data();
    dara_cell_attr a;
    std::memset(&a, 0, sizeof a);
    std::vector<unsigned char> out(16, 0xEE);
    win_cells_to_rgb(&rec, &a, 2, 2, 2, out.data(), 2, 1, 1);
    // Bottom row first, right cell first, blue green red, two zero bytes.
    EXPECT_EQ(out, (std::vector<unsigned char>{12, 11, 10, 9, 8, 7, 0, 0, 6, 5, 4, 3, 2, 1, 0, 0}));
}

// ---- metafile targets ----

struct Comment {
    std::int32_t code;
    std::vector<std::uint8_t> bytes;
    std::int32_t word(int i) const {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; b--) v = v << 8 | bytes[static_cast<std::size_t>(i) * 4 + b];
        return static_cast<std::int32_t>(v);
    }
};

class WinCellEmfTest : public ::testing::Test {
protected:
    void SetUp() override {
        emf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(emf, nullptr);
    }
    void TearDown() override {
        if (emf) gdi_delete_dc(emf);
    }
    // Closes the device and the metafile and walks the file with our reader.
    void finish() {
        dev.close();
        std::vector<std::uint8_t> bytes;
        ASSERT_NE(gdi_close_enh_metafile(emf, &bytes), 0);
        emf = nullptr;
        EmfReader r;
        ASSERT_EQ(emf_reader_open_memory(&r, bytes.data(), bytes.size()), EMF_OK);
        EmfRecord rec;
        int st;
        while ((st = emf_reader_next(&r, &rec)) == 1) {
            types[rec.type]++;
            EmfCommentRecord c;
            if (rec.type == EMF_GDICOMMENT && emf_get_comment(rec, &c) == EMF_OK && c.size >= 4) {
                Comment k;
                k.bytes.assign(c.data, c.data + c.size);
                k.code = k.word(0);
                comments.push_back(k);
            }
        }
        EXPECT_EQ(st, 0) << r.message;
        emf_reader_close(&r);
    }
    gdi_dc* emf = nullptr;
    Device dev;
    std::map<std::uint32_t, int> types;
    std::vector<Comment> comments;
};

TEST_F(WinCellEmfTest, CellArrayOptionLeavesOnlyTheCommentRecord) {
    dev.host.cell_array_option = 1;
    ASSERT_EQ(dev.open(emf, 200, 100), 0);
    Cells c(10, 10, 40, 0, 0, 40, 2, 2);
    dara_cell_attr a = cell_attr();
    ASSERT_EQ(win_cell_array(dev.s, &a, c.with({kRedP, kGreenP, kBlueP, kBlackP})), 0);
    finish();
    EXPECT_EQ(types[EMF_STRETCHBLT], 0);
    const Comment* cell = nullptr;
    for (const Comment& k : comments)
        if (k.code == EMF_COMMENT_CELL_ARRAY) cell = &k;
    ASSERT_NE(cell, nullptr);
    const std::int32_t n = cell->word(10);
    ASSERT_EQ(cell->bytes.size(), 48u + static_cast<std::size_t>(n));
    EXPECT_EQ(cell->word(1), 10);
    EXPECT_EQ(cell->word(2), 89);  // flipped: 99 - 10
    EXPECT_EQ(cell->word(3), 40);
    EXPECT_EQ(cell->word(4), -40);
    EXPECT_EQ(cell->word(5), 0);
    EXPECT_EQ(cell->word(6), 8);  // bytes per row
    EXPECT_EQ(cell->word(7), 2);
    EXPECT_EQ(cell->word(8), 2);
    EXPECT_EQ(static_cast<std::uint32_t>(cell->word(9)), GDI_SRCCOPY);
    EXPECT_EQ(std::vector<std::uint8_t>(cell->bytes.end() - 4, cell->bytes.end()),
              std::vector<std::uint8_t>(4, 0));
    std::vector<std::uint8_t> pixels(16);
    uLongf size = 16;
    ASSERT_EQ(uncompress(pixels.data(), &size, cell->bytes.data() + 44, static_cast<uLong>(n)), Z_OK);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WinCellEmfTest, BitRastersAreDrawnEvenWithTheOption) {
    dev.host.cell_array_option = 1;
    ASSERT_EQ(dev.open(emf, 200, 100), 0);
    // Rows that run down from P: the bit rows go to the bitmap as they are.
    Cells c(10, 50, 40, 0, 0, -40, 8, 1);
    dara_cell_attr a = cell_attr();
    a.bitonal = 1;
    a.colour1 = kBlueP;
    ASSERT_EQ(win_cell_array(dev.s, &a, c.with_bits({0xF0, 0, 0, 0})), 0);
    finish();
    EXPECT_EQ(types[EMF_STRETCHBLT], 1);
    for (const Comment& k : comments) EXPECT_NE(k.code, EMF_COMMENT_CELL_ARRAY);
}

TEST_F(WinCellEmfTest, TransparentArrayIsAKeyedBlitAndRecordsKeepTheirLayouts) {
    ASSERT_EQ(dev.open(emf, 200, 100), 0);
    Cells c(10, 10, 40, 0, 0, 40, 2, 1);
    dara_cell_attr a = cell_attr();
    a.h.transparency = 1;
    a.transparent_colour = kGreenP;
    ASSERT_EQ(win_cell_array(dev.s, &a, c.with({kRedP, kGreenP})), 0);
    // A skewed transparent array goes as runs of cells through the fill attributes.
    Cells s(10, 10, 30, 10, -10, 30, 2, 1);
    ASSERT_EQ(win_cell_array(dev.s, &a, s.with({kRedP, kGreenP})), 0);
    // A skewed array in copy mode is one parallelogram blit.
    Cells k(10, 10, 30, 10, -10, 30, 2, 1);
    dara_cell_attr copy = cell_attr();
    ASSERT_EQ(win_cell_array(dev.s, &copy, k.with({kRedP, kBlueP})), 0);
    finish();
    EXPECT_EQ(types[EMF_TRANSPARENTBLT], 1);
    EXPECT_EQ(types[EMF_PLGBLT], 1);
    EXPECT_EQ(types[EMF_POLYGON] + types[EMF_POLYGON16], 1);  // the skewed keyed array's red run
    const std::map<std::int32_t, std::size_t> sizes = {{-2993, 8}, {-2994, 16}, {-2995, 8},
                                                       {-2996, 8}, {-2997, 12}, {-2998, 12}};
    bool closing = false;
    for (const Comment& k : comments) {
        const auto it = sizes.find(k.code);
        if (it == sizes.end()) continue;
        EXPECT_EQ(k.bytes.size(), it->second) << k.code;
        if (k.code == EMF_COMMENT_RESTRICTED_TEXT)
            closing = k.word(1) == 0 && k.word(2) == 0 && k.word(3) == 0;
    }
    EXPECT_TRUE(closing);  // the close slot's record
}

}  // namespace

}  // namespace test_win_cell
