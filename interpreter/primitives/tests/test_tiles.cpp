// Tile arrays on a copy of the recording device whose fill_area and
// cell_array slots keep what they got: placement on the grid, the null,
// uncompressed, run-length, fax, JPEG and PNG tiles, and damaged input.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interpreter/primitives/dara_cell.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/primitives/dara_tile.h"
#include "interpreter/testing/manager_fixture.h"
#include "interpreter/testing/tile_codecs.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_tiles {

namespace {

// A fill as the device got it, with the points copied so that a test can look at them after the
// slot has returned. The colour is the resolved word, comparable with idx() and rgb().
struct Fill {
    std::vector<dara_point> points;
    std::uint32_t colour;
};
// A cell array as the device got it. Depending on attr.bitonal either bits or colours is filled
// and the other stays empty. Read the cells from these copies: rec.values still holds the caller's
// pointer, which need not be valid once the slot has returned.
struct Cells {
    dara_prim_cell rec;
    dara_cell_attr attr;
    std::vector<std::uint32_t> colours;
    std::vector<std::uint8_t> bits;
};
// Global because device slots are plain functions that receive nothing of the test. SetUp empties
// both lists, and a test that loops over cases has to clear them itself before it counts.
std::vector<Fill> g_fills;
std::vector<Cells> g_cells;

// Keeps a copy, then passes the call on to the recording device, so the trace and any status set
// for the slot work as they do without the capture.
int capture_fill(void* h, void* arg, void* record) {
    auto* p = static_cast<dara_primitive*>(record);
    g_fills.push_back({std::vector<dara_point>(p->points, p->points + p->count),
                       static_cast<dara_fill_attr*>(arg)->fill_colour});
    return rec_device()->slots[DARA_SLOT_FILL_AREA](h, arg, record);
}
int capture_cells(void* h, void* arg, void* record) {
    Cells c;
    c.rec = *static_cast<dara_prim_cell*>(record);
    c.attr = *static_cast<dara_cell_attr*>(arg);
    // The two raster forms differ in size: bits are counted in padded row bytes, colours in 32-bit
    // words, one for each cell. Reading one as the other would run past the end of the raster.
    if (c.attr.bitonal) {
        const auto* b = static_cast<const std::uint8_t*>(c.rec.values);
        c.bits.assign(b, b + dara_cell_bit_row_bytes(c.rec.columns) * c.rec.rows);
    } else {
        const auto* v = static_cast<const std::uint32_t*>(c.rec.values);
        // Widened before the multiplication, so that the product of columns and rows is not
        // computed in int.
        c.colours.assign(v, v + std::int64_t(c.rec.columns) * c.rec.rows);
    }
    g_cells.push_back(std::move(c));
    return rec_device()->slots[DARA_SLOT_CELL_ARRAY](h, arg, record);
}

// The descriptor is static, so each call returns the same address and TearDown removes the very
// entry that SetUp added. It is copied afresh from the recording device each time, and two of its
// slots are then replaced.
dara_device_desc* tile_device() {
    static dara_device_desc d;
    d = *rec_device();
    d.name = "TIL";
    d.slots[DARA_SLOT_FILL_AREA] = capture_fill;
    d.slots[DARA_SLOT_CELL_ARRAY] = capture_cells;
    return &d;
}

// The word expected for a colour given by index, made by the same function the library offers for
// it, so the tests need not know how it is laid out.
std::uint32_t idx(int i) {
    return dara_attr_color(i, 0, 0, DARA_COLOUR_FOREGROUND);
}
// Red goes into the top byte, then green, then blue, with the lowest byte zero: (255, 0, 0) is
// 0xFF000000. The casts come before the shifts because 255 << 24 does not fit an int.
std::uint32_t rgb(int r, int g, int b) {
    return dara_attr_color(0, std::uint32_t(r) << 24 | std::uint32_t(g) << 16 | std::uint32_t(b) << 8, 1,
                           DARA_COLOUR_FOREGROUND);
}
// The leftmost cell is the highest bit of its byte. With rows of four bytes, column 10 of row 1 is
// in byte 1 * 4 + 10 / 8 = 5, shifted right by 7 - 2 = 5.
bool bit(const Cells& c, int col, int row) {
    return (c.bits[row * dara_cell_bit_row_bytes(c.rec.columns) + col / 8] >> (7 - col % 8)) & 1;
}

class TileTest : public ManagerTest {
protected:
    // The device has to be in the table before the Instance opens it by the name "TIL". The lists
    // are emptied first, and the trace last, so that a test starts with nothing left over from the
    // set-up.
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ(dara_device_table_add(tile_device()), 0);
        g_fills.clear();
        g_cells.clear();
        inst_ = std::make_unique<Instance>("TIL");
        ASSERT_EQ(inst_->begin_metafile(), 0);
        ASSERT_EQ(inst_->begin_body(), 0);
        // With the identity written straight into the state, one unit of the metafile is one
        // device unit, and the corners in the tests can be worked out by hand.
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(inst_->global.state->transform, identity, sizeof identity);
        rec_reset();
    }
    // Reverse order of SetUp: the instance goes while its device is still in the table, then the
    // device, then the base fixture.
    void TearDown() override {
        inst_.reset();
        dara_device_table_remove(tile_device());
        ManagerTest::TearDown();
    }
    int begin(const CgmParams& p) { return inst_->send(0, 19, p); }
    int end() { return inst_->send(0, 20); }
    int tile(int id, const CgmParams& p) { return inst_->send(4, id, p); }
    // One null tile (foreground), whose fill shows where the tile lies.
    int null_tile() { return tile(28, bitonal_tile(1, 0, 0, 1, {}, {})); }
    // Searches all messages collected so far. A test that loops over cases has to clear messages()
    // for each one, or an earlier case's message would satisfy a later check.
    bool logged(const std::string& part) const {
        for (const std::string& m : messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    // Held by pointer so that TearDown can destroy it before the device is removed. As a plain
    // member it would live on until after TearDown.
    std::unique_ptr<Instance> inst_;
};

using Corners = std::vector<dara_point>;  // A, C, B of each tile
// The size is asserted first, so the index into g_fills stays valid. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expect_corners(const std::vector<Corners>& want) {
    ASSERT_EQ(g_fills.size(), want.size());
    for (std::size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        // Five points make a closed rectangle: the first corner, the end of the first row, the far
        // corner, the fourth corner and the first one again. The fourth is not compared.
        ASSERT_EQ(g_fills[i].points.size(), 5u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(g_fills[i].points[k].x, want[i][k].x);
            EXPECT_EQ(g_fills[i].points[k].y, want[i][k].y);
        }
        EXPECT_EQ(g_fills[i].points[4].x, g_fills[i].points[0].x);
        EXPECT_EQ(g_fills[i].points[4].y, g_fills[i].points[0].y);
    }
}

TEST_F(TileTest, TilesLieOnTheGrid) {
    // How the numbers come about: with offset 10 the first tile shows 90 of its 100 cells and the
    // second the remaining 60, up to 150. At 2 cells a unit across and 4 down, 100 x 100 cells
    // cover 50 x 25 units. With offset 12 and tiles of 10 cells, the first tile is skipped whole,
    // the second shows cells 12 to 19, and the third has nothing left of the 8-cell image.
    struct Case {
        const char* name;
        CgmParams array;
        int tiles;
        std::vector<Corners> corners;
    } cases[] = {
        {"2 x 2 tiles side by side, then the next line",
         tile_array(0, 0, 0, 0, 2, 2, 100, 100, 1, 1, 0, 0, 200, 200),
         4,
         {{{0, 0}, {100, 0}, {100, 100}},
          {{100, 0}, {200, 0}, {200, 100}},
          {{0, 100}, {100, 100}, {100, 200}},
          {{100, 100}, {200, 100}, {200, 200}}}},
        {"offset 10: the first tile draws its cells 10 to 99 from the position",
         tile_array(0, 0, 0, 0, 2, 1, 100, 100, 1, 1, 10, 0, 150, 100),
         2,
         {{{0, 0}, {90, 0}, {90, 100}}, {{90, 0}, {150, 0}, {150, 100}}}},
        {"150 cells in 100-cell tiles: the second tile 50 cells over 50 units",
         tile_array(0, 0, 0, 0, 2, 1, 100, 100, 1, 1, 0, 0, 150, 100),
         2,
         {{{0, 0}, {100, 0}, {100, 100}}, {{100, 0}, {150, 0}, {150, 100}}}},
        {"two cells a unit",
         tile_array(0, 0, 0, 0, 2, 1, 100, 100, 2, 4, 0, 0, 200, 100),
         2,
         {{{0, 0}, {50, 0}, {50, 25}}, {{50, 0}, {100, 0}, {100, 25}}}},
        {"a tile wholly inside the offset draws nothing",
         tile_array(0, 0, 0, 0, 3, 1, 10, 10, 1, 1, 12, 0, 8, 10),
         3,
         {{{0, 0}, {8, 0}, {8, 10}}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fills.clear();
        ASSERT_EQ(begin(c.array), 0);
        // Tiles carry no position of their own: each takes the next place in the grid. One that
        // draws nothing still answers 0 and uses up its place.
        for (int i = 0; i < c.tiles; i++) ASSERT_EQ(null_tile(), 0);
        EXPECT_EQ(end(), 0);
        expect_corners(c.corners);
    }
}

TEST_F(TileTest, FourDirectionsByTwoProgressions) {
    // One tile of 10 x 20 cells at (500, 500): A, C (end of the first row) and B (far corner).
    struct Case {
        int path, line;
        dara_point c, b;
    } cases[] = {
        {0, 0, {510, 500}, {510, 520}}, {0, 1, {510, 500}, {510, 480}}, {1, 0, {500, 510}, {480, 510}},
        {1, 1, {500, 510}, {520, 510}}, {2, 0, {490, 500}, {490, 480}}, {2, 1, {490, 500}, {490, 520}},
        {3, 0, {500, 490}, {520, 490}}, {3, 1, {500, 490}, {480, 490}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.line);
        g_fills.clear();
        // 10 cells along the row and 20 across it, so that exchanging the two directions would
        // give different corners.
        ASSERT_EQ(begin(tile_array(500, 500, c.path, c.line, 1, 1, 10, 20, 1, 1, 0, 0, 10, 20)), 0);
        ASSERT_EQ(null_tile(), 0);
        end();
        expect_corners({{{500, 500}, c.c, c.b}});
    }
}

TEST_F(TileTest, TilesOutsideAnArrayOrTheClipBox) {
    // Without an open array a tile is accepted and draws nothing. The same holds below for a tile
    // beyond the grid and for one after the end.
    EXPECT_EQ(null_tile(), 0);  // no array yet
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 2, 1, 100, 100, 1, 1, 0, 0, 200, 100)), 0);
    // Points into the live state, so the old box is saved and put back within the test. The order
    // is lowest x, lowest y, highest x, highest y.
    int* clip = inst_->global.state->clip_box;
    const int saved[4] = {clip[0], clip[1], clip[2], clip[3]};
    clip[0] = 150, clip[1] = 0, clip[2] = 400, clip[3] = 400;
    EXPECT_EQ(null_tile(), 0);  // outside the clip box: skipped, the index advances
    EXPECT_EQ(null_tile(), 0);
    std::memcpy(clip, saved, sizeof saved);
    EXPECT_EQ(null_tile(), 0);  // beyond the grid
    EXPECT_EQ(end(), 0);
    EXPECT_EQ(null_tile(), 0);  // after the end
    // Of the five tiles only the second of the array is drawn. It reaches from x = 100 to 200
    // while the box starts at 150, and it is sent whole, not cut at the box.
    expect_corners({{{100, 0}, {200, 0}, {200, 100}}});
    EXPECT_TRUE(logged("beyond the array"));
}

TEST_F(TileTest, ArraysThatCannotBeDrawnAreRefused) {
    struct Case {
        const char* name;
        CgmParams array;
    } cases[] = {
        {"cell size 0", tile_array(0, 0, 0, 0, 1, 1, 10, 10, 0, 1, 0, 0, 10, 10)},
        {"negative tile count", tile_array(0, 0, 0, 0, -1, 1, 10, 10, 1, 1, 0, 0, 10, 10)},
        {"negative cell count", tile_array(0, 0, 0, 0, 1, 1, 10, -10, 1, 1, 0, 0, 10, 10)},
        {"negative offset", tile_array(0, 0, 0, 0, 1, 1, 10, 10, 1, 1, -5, 0, 10, 10)},
        {"image beyond its tiles", tile_array(0, 0, 0, 0, 1, 1, 10, 10, 1, 1, 5, 0, 10, 10)},
        {"negative image", tile_array(0, 0, 0, 0, 1, 1, 10, 10, 1, 1, 0, 0, -10, 10)},
        {"tiles too large", tile_array(0, 0, 0, 0, 1, 1, 32767, 32767, 1, 1, 0, 0, 10, 10)},
        {"a direction out of range", tile_array(0, 0, 7, 0, 1, 1, 10, 10, 1, 1, 0, 0, 10, 10)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages().clear();
        g_fills.clear();
        // Beginning a refused array still returns 0, and so do its tiles and its end. The refusal
        // shows only in the message and in the absence of fills, so a bad array does not stop the
        // picture. For "image beyond its tiles" the sum decides: offset 5 plus 10 cells is more
        // than the 10 that the tile has.
        EXPECT_EQ(begin(c.array), 0);
        EXPECT_EQ(null_tile(), 0);
        EXPECT_TRUE(g_fills.empty());
        EXPECT_TRUE(logged("tile array refused"));
        EXPECT_EQ(end(), 0);
    }
}

// Starts each decoder test with an open array of two tiles, the second of them cut by the image's
// edge. A test that needs another grid just begins a new array, which takes the place of the open
// one.
class TileDecodeTest : public TileTest {
protected:
    void SetUp() override {
        TileTest::SetUp();
        // 2 x 1 tiles of 16 x 4 cells; the image is the first tile and 8 cells of the second.
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 2, 1, 16, 4, 1, 1, 0, 0, 24, 4)), 0);
    }
};

TEST_F(TileDecodeTest, NullTilesAreOneFill) {
    struct Case {
        // Types 0 and 1 carry no cells and stand for a whole tile of one colour. A bitonal tile
        // (28) names its two colours itself, here 3 and 5, while a colour tile (29) takes indices
        // 0 and 1.
        int id, type;
        std::uint32_t colour;
    } cases[] = {{28, 0, idx(3)}, {28, 1, idx(5)}, {29, 0, idx(0)}, {29, 1, idx(1)}};
    for (const Case& c : cases) {
        g_fills.clear();
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 16, 4, 1, 1, 0, 0, 16, 4)), 0);
        const CgmParams p =
            c.id == 28 ? bitonal_tile(c.type, 0, 3, 5, {}, {}) : colour_tile(c.type, 0, 8, {}, {});
        EXPECT_EQ(tile(c.id, p), 0);
        ASSERT_EQ(g_fills.size(), 1u);
        EXPECT_EQ(g_fills[0].colour, c.colour);
        EXPECT_TRUE(g_cells.empty());
    }
}

TEST_F(TileDecodeTest, TypesWithoutADecoderAnswer312) {
    for (int type : {8, 10, 200}) {
        // A new array for each type, since the two tiles sent below fill its two places.
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 2, 1, 16, 4, 1, 1, 0, 0, 24, 4)), 0);
        EXPECT_EQ(tile(29, colour_tile(type, 0, 8, {}, {1, 2, 3})), DARA_ST_TILE_COMPRESSION);
        EXPECT_EQ(tile(28, bitonal_tile(type, 0, 0, 1, {}, {1, 2, 3})), DARA_ST_TILE_COMPRESSION);
    }
    EXPECT_TRUE(g_fills.empty());
    EXPECT_TRUE(g_cells.empty());
}

TEST_F(TileDecodeTest, UncompressedCellsAndOneColourTiles) {
    // Indexed 8-bit cells: a uniform tile is one fill; the second tile keeps its first 8 columns.
    ASSERT_EQ(tile(29, colour_tile(5, 0, 8, {}, Bytes(64, 7))), 0);
    Bytes cells(64);
    // Every row of 16 cells counts from 0 to 15, so after the cut to 8 columns the expected colour
    // is simply the column number.
    for (int i = 0; i < 64; i++) cells[i] = static_cast<std::uint8_t>(i % 16);
    ASSERT_EQ(tile(29, colour_tile(5, 0, 8, {}, cells)), 0);
    ASSERT_EQ(g_fills.size(), 1u);
    EXPECT_EQ(g_fills[0].colour, idx(7));
    ASSERT_EQ(g_cells.size(), 1u);
    const Cells& c = g_cells[0];
    // The image is 24 cells wide and the first tile took 16, so 8 columns remain of this one. It
    // starts at x = 16, its rows run 8 units along x and its columns 4 units along y.
    EXPECT_EQ(c.rec.columns, 8);
    EXPECT_EQ(c.rec.rows, 4);
    EXPECT_EQ(c.rec.px, 16);
    EXPECT_EQ(c.rec.row_x, 8);
    EXPECT_EQ(c.rec.col_y, 4);
    for (int r = 0; r < 4; r++)
        for (int col = 0; col < 8; col++) EXPECT_EQ(c.colours[r * 8 + col], idx(col));
}

TEST_F(TileDecodeTest, ShortUncompressedDataLeaveTheMissingCellsZero) {
    // 20 bytes fill 20 of the 64 cells, that is one row and four cells of the next. The tile
    // succeeds and is sent as a raster, because the zero cells make it a tile of two colours.
    ASSERT_EQ(tile(29, colour_tile(5, 0, 8, {}, Bytes(20, 9))), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(g_cells[0].colours[i], i < 20 ? idx(9) : idx(0)) << i;
}

TEST_F(TileDecodeTest, RunLengthCells) {
    // 8-bit cells, 16-bit run counts: runs of 5, 11 and 48 cells.
    CgmParams record;
    record.i16(6).i16(1).i16(16);  // one integer member: the run count precision
    // Each run is a 16-bit count, high byte first, and an 8-bit cell. The counts 5, 11 and 48 add
    // up to the tile's 64 cells, and the last run goes on across row ends.
    const Bytes runs = {0, 5, 2, 0, 11, 3, 0, 48, 4};
    ASSERT_EQ(tile(29, colour_tile(6, 0, 8, record.data(), runs)), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(g_cells[0].colours[i], idx(i < 5 ? 2 : i < 16 ? 3 : 4)) << i;
    // The same record in two segments of the long form.
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 16, 4, 1, 1, 0, 0, 16, 4)), 0);
    CgmParams segmented;
    // 255 announces the long form. The top bit of 0x8002 says that another segment follows, and
    // the rest is the length 2. The next word, 4, is the last segment. Together they hold the same
    // six bytes as the record above, cut after its first member.
    segmented.i16(6).i16(0).i16(8).u8(255).u16(0x8002).bytes({0, 6}).u16(4).bytes({0, 1, 0, 16}).bytes(runs);
    ASSERT_EQ(tile(29, segmented), 0);
    ASSERT_EQ(g_cells.size(), 2u);
    EXPECT_EQ(g_cells[1].colours, g_cells[0].colours);
    // A run count below 1, a cell precision of 0 and a count precision that is no multiple of it: 161.
    struct Case {
        // The last row gives a count without a cell behind it. It gets the same status as the
        // other three: here data that end inside a run are an error, unlike uncompressed cells
        // that run out.
        int precision, count_bits;
        Bytes cells;
    } bad[] = {{8, 16, {0, 0, 2}}, {8, 12, {0, 5, 2}}, {0, 16, {0, 5, 2}}, {8, 16, {0, 5}}};
    for (const Case& b : bad) {
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 16, 4, 1, 1, 0, 0, 16, 4)), 0);
        CgmParams r;
        r.i16(6).i16(1).i16(b.count_bits);
        EXPECT_EQ(tile(29, colour_tile(6, 0, b.precision, r.data(), b.cells)), DARA_ST_CELL_RUN);
    }
}

// Blocks of three by two cells, packed with the leftmost cell in the highest bit and rows filled
// up to whole bytes. In a 16-cell row 0, cells 3 to 5, 9 to 11 and 15 are set, which gives 0x1C
// 0x71. Rows 2 and 3 are the inverse.
Bytes checker(int w, int h) {
    Bytes bits((w + 7) / 8 * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if ((x / 3 + y / 2) % 2) bits[y * ((w + 7) / 8) + x / 8] |= 0x80 >> (x % 8);
    return bits;
}

TEST_F(TileDecodeTest, FaxTilesBecomeBitRastersInTheTwoColours) {
    TestDir dir;
    const Bytes bits = checker(16, 4);
    struct Case {
        // Type 2 is T.6, type 3 is T.4 coded row by row, and type 4 is T.4 with two-dimensional
        // coding. libtiff writes the data for each with the matching compression and options.
        int type, compression;
        std::uint32_t options;
    } cases[] = {{2, COMPRESSION_CCITTFAX4, 0},
                 {3, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
                 {4, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_cells.clear();
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 16, 4, 1, 1, 0, 0, 16, 4)), 0);
        const Bytes fax = tile_fax(16, 4, bits, c.compression, c.options, dir.file("f.tif"));
        // Checked apart from the decoding, so that an encoder that produced nothing is not taken
        // for a fault of the tile code.
        ASSERT_FALSE(fax.empty());
        ASSERT_EQ(tile(28, bitonal_tile(c.type, 0, 2, 6, {}, fax)), 0);
        ASSERT_EQ(g_cells.size(), 1u);
        const Cells& got = g_cells[0];
        EXPECT_EQ(got.attr.bitonal, 1);
        EXPECT_EQ(got.attr.colour0, idx(2));
        EXPECT_EQ(got.attr.colour1, idx(6));
        ASSERT_EQ(got.bits.size(), 16u);  // rows padded to four bytes
        for (int r = 0; r < 4; r++) {
            // The source has two bytes a row and the raster four, so the row index is multiplied
            // by 2 on one side and by 4 on the other, and the padding has to be zero.
            EXPECT_EQ(got.bits[r * 4], bits[r * 2]);
            EXPECT_EQ(got.bits[r * 4 + 1], bits[r * 2 + 1]);
            EXPECT_EQ(got.bits[r * 4 + 2], 0);
        }
    }
}

TEST_F(TileDecodeTest, TruncatedFaxDataRepeatTheLastGoodRow) {
    TestDir dir;
    // A width of 64 is exactly 8 bytes, which needs no padding, so source and raster have the same
    // row length.
    const int w = 64, h = 40;
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, w, h, 1, 1, 0, 0, w, h)), 0);
    Bytes bits = checker(w, h);
    const Bytes fax = tile_fax(w, h, bits, COMPRESSION_CCITTFAX4, 0, dir.file("f.tif"));
    ASSERT_GT(fax.size(), 8u);
    const Bytes cut(fax.begin(), fax.begin() + fax.size() / 2);
    ASSERT_EQ(tile(28, bitonal_tile(2, 0, 0, 1, {}, cut)), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    const Cells& got = g_cells[0];
    // The first rows are the image's; from the first row that failed, every row repeats the one before it.
    int first_bad = -1;
    // Finds the first row that differs from the source. The break leaves only the inner loop, and
    // the condition on first_bad ends the outer one.
    for (int y = 0; y < h && first_bad < 0; y++)
        for (int x = 0; x < w; x++)
            if (bit(got, x, y) != bool(bits[y * 8 + x / 8] & (0x80 >> (x % 8)))) {
                first_bad = y;
                break;
            }
    // Fails when every row matched (-1) as well as when the first was already wrong (0), and keeps
    // first_bad - 1 a valid row below.
    ASSERT_GT(first_bad, 0);
    for (int y = first_bad; y < h; y++)
        for (int x = 0; x < w; x++) EXPECT_EQ(bit(got, x, y), bit(got, x, first_bad - 1)) << x << "," << y;
}

TEST_F(TileDecodeTest, JpegTilesAreDirectColourAndLeaveTheModeIndexed) {
    Bytes rgbs(16 * 4 * 3);
    // The upper two rows are red and the lower two blue, so the first and last cells tell whether
    // rows or colour channels were exchanged.
    for (int i = 0; i < 64; i++) {
        rgbs[i * 3] = static_cast<std::uint8_t>(i < 32 ? 250 : 10);
        rgbs[i * 3 + 1] = 20;
        rgbs[i * 3 + 2] = static_cast<std::uint8_t>(i < 32 ? 10 : 240);
    }
    ASSERT_EQ(dara_ds.color_mode, 0);
    ASSERT_EQ(tile(29, colour_tile(7, 0, 8, {}, tile_jpeg(16, 4, rgbs))), 0);
    // The tile's cells are direct colours although the picture is in indexed mode. The mode must
    // be the same afterwards, or the elements that follow would have their colours read wrongly.
    EXPECT_EQ(dara_ds.color_mode, 0);
    ASSERT_EQ(g_cells.size(), 1u);
    const std::uint32_t top = g_cells[0].colours[0], bottom = g_cells[0].colours[63];
    // JPEG loses detail, so the channels are compared within 12 steps. Red is the top byte of the
    // word and blue the one above the lowest.
    EXPECT_NEAR(int(top >> 24), 250, 12);
    EXPECT_NEAR(int(top >> 8 & 0xFF), 10, 12);
    EXPECT_NEAR(int(bottom >> 24), 10, 12);
    EXPECT_NEAR(int(bottom >> 8 & 0xFF), 240, 12);
}

// RGB rows with a gradient, so that every row filter has work.
Bytes gradient(int w, int h) {
    Bytes px(std::size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 13 + y), p[1] = static_cast<std::uint8_t>(y * 29),
            p[2] = static_cast<std::uint8_t>(x * y);
        }
    return px;
}

// Sets the global colour mode to direct colour, which the PNG tests need because they compare the
// cells with rgb() words.
void direct_colour() {
    dara_ds.color_mode = 1;
}

TEST_F(TileDecodeTest, PngTilesInEveryFilterAndInterlaced) {
    direct_colour();
    const Bytes px = gradient(16, 4);
    struct Case {
        int filters;
        bool interlaced;
    } cases[] = {{PNG_FILTER_NONE, false}, {PNG_FILTER_SUB, false},   {PNG_FILTER_UP, false},
                 {PNG_FILTER_AVG, false},  {PNG_FILTER_PAETH, false}, {PNG_ALL_FILTERS, true}};
    // Each single row filter is tried alone, then all of them together with interlacing. PNG loses
    // nothing, so the cells have to match exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters);
        g_cells.clear();
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 16, 4, 1, 1, 0, 0, 16, 4)), 0);
        // A PNG tile carries its stream in two parts, the opening chunks in the record and the
        // image data in the cells. The split makes these parts from an ordinary PNG file.
        const PngTile t = tile_png_split(tile_png(16, 4, PNG_COLOR_TYPE_RGB, 8, px, c.filters, c.interlaced));
        ASSERT_EQ(tile(29, colour_tile(9, 0, 0, t.record, t.cells)), 0);
        ASSERT_EQ(g_cells.size(), 1u);
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(g_cells[0].colours[i], rgb(px[i * 3], px[i * 3 + 1], px[i * 3 + 2])) << i;
    }
    // No message from the decoder means that none of the six images needed the fallback which the
    // next test provokes.
    EXPECT_FALSE(logged("dara_png"));
}

TEST_F(TileDecodeTest, DamagedPngDataAreInflatedDirectly) {
    direct_colour();
    const Bytes px = gradient(16, 4);
    PngTile t = tile_png_split(tile_png(16, 4, PNG_COLOR_TYPE_RGB, 8, px, PNG_FILTER_PAETH | PNG_FILTER_SUB));
    // The stream ends with the IEND chunk of 12 bytes: length, type and CRC of four bytes each.
    // The byte before it is therefore 13 from the end. The compressed data themselves stay intact.
    t.cells[t.cells.size() - 13] ^= 0xFF;  // the last byte of the IDAT chunk's CRC
    ASSERT_EQ(tile(29, colour_tile(9, 0, 0, t.record, t.cells)), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(g_cells[0].colours[i], rgb(px[i * 3], px[i * 3 + 1], px[i * 3 + 2])) << i;
    // The cells alone would also match if the wrong CRC had been overlooked. The message proves
    // that the second way of reading the data was taken.
    EXPECT_TRUE(logged("inflating"));
}

TEST_F(TileDecodeTest, PngOfAnotherLayoutIsBroughtToTheTiles) {
    // A palette image for a direct-colour tile, and a grey one with alpha.
    direct_colour();
    Bytes indices(64);
    // One index byte for each pixel, cycling through the palette's red, green and blue, so each
    // cell's expected colour follows from i % 3.
    for (int i = 0; i < 64; i++) indices[i] = static_cast<std::uint8_t>(i % 3);
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    PngTile t = tile_png_split(tile_png(16, 4, PNG_COLOR_TYPE_PALETTE, 8, indices, 0, false, palette));
    ASSERT_EQ(tile(29, colour_tile(9, 0, 0, t.record, t.cells)), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    for (int i = 0; i < 64; i++) {
        const int k = i % 3;
        EXPECT_EQ(g_cells[0].colours[i], rgb(k == 0 ? 255 : 0, k == 1 ? 255 : 0, k == 2 ? 255 : 0)) << i;
    }
}

TEST_F(TileDecodeTest, FailedDecodesAreOneBlackRectangleAndLogged) {
    direct_colour();
    // The first 20 bytes of a real JPEG: it is recognised as one but holds no image data to
    // decode.
    const Bytes header_only = [] {
        Bytes j = tile_jpeg(16, 4, Bytes(16 * 4 * 3, 128));
        return Bytes(j.begin(), j.begin() + 20);
    }();
    // A tile that fails to decode still answers 0, so the picture goes on. The failure shows as
    // one fill of colour 0 and as a message with the tile's index.
    ASSERT_EQ(tile(29, colour_tile(7, 0, 0, {}, header_only)), 0);
    ASSERT_EQ(g_fills.size(), 1u);
    EXPECT_EQ(g_fills[0].colour, 0u);
    EXPECT_TRUE(logged("tile 0 (baseline JPEG) does not decode"));
}

// Damaged and unusual tiles: none may crash, hang or read out of bounds
// (the sanitizer build runs this table).
TEST_F(TileTest, HostileTiles) {
    direct_colour();
    const Bytes px = gradient(40, 40);
    const Bytes big_jpeg = tile_jpeg(40, 40, px);
    const PngTile wide = tile_png_split(tile_png(40, 40, PNG_COLOR_TYPE_RGB, 8, px));
    PngTile long_chunk = wide;
    // Changes the lowest byte of the length, which is 13 for an IHDR chunk, to 127. A reader that
    // trusted it would run beyond the record.
    long_chunk.record[4 + 3] = 0x7F;  // IHDR's length beyond its member
    struct Case {
        const char* name;
        int id;
        CgmParams tile;
    } cases[] = {
        {"padding 30,000", 28, bitonal_tile(5, 30000, 0, 1, {}, Bytes(100, 0x55))},
        {"padding 30,000 on a fax tile", 28, bitonal_tile(2, 30000, 0, 1, {}, Bytes(100, 0x55))},
        {"a JPEG larger than its tile", 29, colour_tile(7, 0, 0, {}, big_jpeg)},
        {"a PNG wider than its tile", 29, colour_tile(9, 0, 0, wide.record, wide.cells)},
        {"a chunk length beyond its member", 29, colour_tile(9, 0, 0, long_chunk.record, long_chunk.cells)},
        {"a JPEG of a header only", 29,
         colour_tile(7, 0, 0, {}, Bytes(big_jpeg.begin(), big_jpeg.begin() + 200))},
        {"garbage as PNG", 29, colour_tile(9, 0, 0, {}, Bytes(300, 0xAB))},
        {"garbage as fax", 28, bitonal_tile(3, 0, 0, 1, {}, Bytes(300, 0xFF))},
        {"a record longer than the element", 29, colour_tile(5, 0, 0, Bytes(5, 1), {}).u8(0)},
        {"32-bit cells, few of them", 29, colour_tile(5, 0, 32, {}, Bytes(7, 1))},
        {"an odd cell precision", 29, colour_tile(5, 0, 3, {}, Bytes(70, 1))},
        {"run-length of 32-bit counts and cells", 29,
         colour_tile(6, 0, 32, {0, 6, 0, 1, 0, 32}, Bytes(13, 0xFF))},
        {"run-length of 24-bit counts, cut inside a cell", 29,
         colour_tile(6, 0, 16, {0, 6, 0, 1, 0, 24}, Bytes{0, 0, 200, 1, 2, 0, 1})},
        {"run-length 1-bit cells of a count precision of 12", 28,
         bitonal_tile(6, 0, 0, 1, {0, 6, 0, 1, 0, 12}, Bytes(9, 0x80))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fills.clear();
        g_cells.clear();
        // The tile is 30 x 20 cells and the sample images are 40 x 40, so both larger images stick
        // out of it on two sides.
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 30, 20, 1, 1, 0, 0, 30, 20)), 0);
        const int status = tile(c.id, c.tile);
        // Which of the three statuses comes back depends on the damage, and each is acceptable.
        // What counts is that nothing else is returned and that no raster exceeds the tile.
        EXPECT_TRUE(status == 0 || status == DARA_ST_REFUSED || status == DARA_ST_CELL_RUN) << status;
        // Whatever was drawn fits the tile.
        for (const Cells& k : g_cells) {
            EXPECT_LE(k.rec.columns, 30);
            EXPECT_LE(k.rec.rows, 20);
        }
        end();
    }
}

TEST_F(TileTest, ClearTextTilesWithAnOddNumberOfHexDigits) {
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 8, 2, 1, 1, 0, 0, 8, 2)), 0);
    // In clear text the cells are hex digits, two to a cell. The first group gives cells 1 to 8,
    // the second 9 to 15 and a single digit 1.
    std::string text = "5 0 8 \"\" 0102030405060708 090A0B0C0D0E0F1";
    dara_item it;
    // The item is built over the text by hand and given to dara_tile directly, without the
    // manager. The array begun above is still needed, since it holds the tile's place and size.
    dara_item_init(&it, reinterpret_cast<unsigned char*>(text.data()), static_cast<long>(text.size()),
                   DARA_CLEAR_TEXT);
    it.count = 4;
    dara_primitive rec = {};
    ASSERT_EQ(dara_tile(&it, 29, static_cast<int>(text.size()), &rec), 0);
    ASSERT_EQ(g_cells.size(), 1u);
    EXPECT_EQ(g_cells[0].colours[0], idx(1));
    EXPECT_EQ(g_cells[0].colours[14], idx(15));
    // The lone last digit counts as the high half of its cell, with 0 for the missing one, so 1
    // becomes 0x10 and not 0x01.
    EXPECT_EQ(g_cells[0].colours[15], idx(0x10));
}

}  // namespace

namespace {

// Tiles of every decoder with bytes flipped, cut short or lengthened: each
// costs at most its own tile (run under the sanitizers).
TEST_F(TileTest, RandomlyDamagedTilesCostOneTile) {
    TestDir dir;
    const Bytes px = gradient(24, 16);
    Bytes bits(3 * 16);
    for (std::size_t i = 0; i < bits.size(); i++) bits[i] = static_cast<std::uint8_t>(i * 37);
    const PngTile png = tile_png_split(tile_png(24, 16, PNG_COLOR_TYPE_RGB, 8, px, PNG_ALL_FILTERS));
    const PngTile interlaced = tile_png_split(tile_png(24, 16, PNG_COLOR_TYPE_RGB, 8, px, 0, true));
    struct Source {
        // mode is the colour mode the source needs, 1 only for the PNG tiles. In the last source
        // the runs of 100, 200 and 84 cells add up to the tile's 24 x 16 = 384.
        int id, type, mode;
        Bytes record, cells;
    } sources[] = {
        {29, 9, 1, png.record, png.cells},
        {29, 9, 1, interlaced.record, interlaced.cells},
        {29, 7, 0, {}, tile_jpeg(24, 16, px)},
        {28, 2, 0, {}, tile_fax(24, 16, bits, COMPRESSION_CCITTFAX4, 0, dir.file("f.tif"))},
        {28,
         4,
         0,
         {},
         tile_fax(24, 16, bits, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING,
                  dir.file("f.tif"))},
        {29, 6, 0, {0, 6, 0, 1, 0, 16}, {0, 100, 3, 0, 200, 4, 0, 84, 5}},
    };
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated from the
    // type and round in its message.
    std::uint32_t seed = 12345;
    // Steps the generator, then returns it without its lowest eight bits, which repeat after short
    // periods in a generator of this kind.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const Source& s : sources) {
        for (int round = 0; round < 60; round++) {
            dara_ds.color_mode = s.mode;
            // Fresh copies for each round, so that damage does not add up and every round starts
            // from a good tile.
            Bytes record = s.record, cells = s.cells;
            // Every third round damages the record if the source has one, otherwise the cells. The
            // kind of damage repeats every four rounds, so the 60 rounds meet each pairing of the
            // two five times.
            Bytes& target = (round % 3 == 2 && !record.empty()) ? record : cells;
            switch (round % 4) {
                case 0:
                    // The value for the XOR is 1 to 255 and never 0, so each flip really changes
                    // its byte.
                    for (int k = 0; k < 3; k++)
                        target[next() % target.size()] ^= static_cast<std::uint8_t>(1 + next() % 255);
                    break;
                case 1:
                    // The new length is below the old one and may be 0, which also covers a tile
                    // without any data.
                    target.resize(next() % target.size());
                    break;
                case 2:
                    target[next() % target.size()] = 0xFF;
                    target.insert(target.end(), next() % 40, static_cast<std::uint8_t>(next()));
                    break;
                default:
                    for (std::size_t k = next() % target.size(); k < target.size(); k += 7) target[k] = 0;
                    break;
            }
            g_cells.clear();
            ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 24, 16, 1, 1, 0, 0, 24, 16)), 0);
            const CgmParams p = s.id == 28 ? bitonal_tile(s.type, 0, 0, 1, record, cells)
                                           : colour_tile(s.type, 0, 8, record, cells);
            const int status = tile(s.id, p);
            EXPECT_TRUE(status == 0 || status == DARA_ST_REFUSED || status == DARA_ST_CELL_RUN)
                << s.type << " round " << round << ": " << status;
            // Damage may change the colours or leave no raster at all, but a raster that is sent
            // has to have the full size of the tile.
            for (const Cells& c : g_cells) EXPECT_TRUE(c.rec.columns == 24 && c.rec.rows == 16);
            end();
        }
    }
}

}  // namespace

namespace {

// Uncompressed one-bit cells: rows of the padded row length, drawn as bit
// rasters in the tile's two colours (a TILE of indexed 1-bit cells takes
// the colours of indices 0 and 1).
TEST_F(TileTest, UncompressedBitRows) {
    struct Case {
        // padding is the row length in bits, and 0 means that rows follow each other directly.
        // With 12 cells a row the second row of the first case begins in the middle of 0xCC: its
        // bits are C, 3, 0, the same as 0xC3 0x00 in the second case.
        int id, padding;
        Bytes cells;  // two rows of 12 cells
        std::uint32_t colour0, colour1;
    } cases[] = {
        {28, 0, {0xA5, 0xCC, 0x30}, idx(4), idx(6)},                     // rows packed bit after bit
        {28, 16, {0xA5, 0xC0, 0xC3, 0x00}, idx(4), idx(6)},              // rows of 16 cells
        {29, 32, {0xA5, 0xC0, 0, 0, 0xC3, 0x00, 0, 0}, idx(0), idx(1)},  // rows of 32 cells
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.padding);
        g_cells.clear();
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 12, 2, 1, 1, 0, 0, 12, 2)), 0);
        const CgmParams p = c.id == 28 ? bitonal_tile(5, c.padding, 4, 6, {}, c.cells)
                                       : colour_tile(5, c.padding, 1, {}, c.cells);
        ASSERT_EQ(tile(c.id, p), 0);
        ASSERT_EQ(g_cells.size(), 1u);
        const Cells& got = g_cells[0];
        EXPECT_EQ(got.attr.bitonal, 1);
        EXPECT_EQ(got.attr.colour0, c.colour0);
        EXPECT_EQ(got.attr.colour1, c.colour1);
        // All three inputs must end in this one raster, with each row moved to a four-byte
        // boundary and the bits beyond column 12 zero.
        EXPECT_EQ(got.bits, (Bytes{0xA5, 0xC0, 0, 0, 0xC3, 0x00, 0, 0}));
    }
}

}  // namespace

namespace {

// A tile declared far larger than its data can fill costs what the data hold:
// an array beyond any real tile is refused at its beginning, and a tile that
// its few bytes cannot fill is one black rectangle, never a raster.
TEST_F(TileTest, DeclaredHugeTilesCostWhatTheirDataHold) {
    const Bytes few(64, 0x5A);
    // Refused for its size, yet the call returns 0. The tile that follows is then dropped without
    // a fill, unlike the 4096 x 4096 tiles below, whose array is accepted and which each leave a
    // black rectangle.
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 11585, 11585, 1, 1, 0, 0, 11585, 11585)), 0);
    EXPECT_TRUE(logged("tile array refused"));
    EXPECT_EQ(tile(29, colour_tile(5, 0, 8, {}, few)), 0);
    EXPECT_TRUE(g_fills.empty());
    EXPECT_TRUE(g_cells.empty());
    EXPECT_EQ(end(), 0);

    struct Case {
        const char* name;
        int id;
        CgmParams tile;
    } cases[] = {
        {"uncompressed colour", 29, colour_tile(5, 0, 8, {}, few)},
        {"uncompressed bits", 28, bitonal_tile(5, 0, 0, 1, {}, few)},
        {"run-length, 8-bit counts", 29, colour_tile(6, 0, 8, {0, 6, 0, 1, 0, 8}, few)},
        {"T.6 fax", 28, bitonal_tile(2, 0, 0, 1, {}, few)},
        {"T.4 fax", 28, bitonal_tile(3, 0, 0, 1, {}, few)},
        {"JPEG", 29, colour_tile(7, 0, 0, {}, few)},
        {"PNG", 29, colour_tile(9, 0, 0, {}, few)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fills.clear();
        g_cells.clear();
        messages().clear();
        // Taken before the array begins. The peak belongs to the whole program and may already be
        // high from earlier tests, so only its growth says something about this tile.
        const std::size_t peak = Dara_mem_stats().peak_words;
        const std::size_t in_use = Dara_mem_stats().words_in_use;
        // 4096 x 4096 is 16,777,216 cells, at four bytes each the 64 MB named below, against 64
        // bytes of data.
        ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 1, 1, 4096, 4096, 1, 1, 0, 0, 4096, 4096)), 0);
        EXPECT_EQ(tile(c.id, c.tile), 0);
        ASSERT_EQ(g_fills.size(), 1u);
        EXPECT_EQ(g_fills[0].colour, 0u);
        EXPECT_TRUE(g_cells.empty());
        EXPECT_TRUE(logged("cannot fill"));
        // Nothing near the 64 MB of a raster of the tile was allocated: the peak stays where an
        // earlier test of the program left it, or within a megaword of what is in use.
        EXPECT_LE(Dara_mem_stats().peak_words, std::max(peak, in_use + (std::size_t(1) << 20)));
        EXPECT_EQ(end(), 0);
    }
}

// Many tiles each within the floor but short of their data cost no more than
// one: once the array's tiles have left the floor's worth of cells unfilled,
// each further tile short of its data is one black rectangle (a 32 KB file of
// 2,025 such tiles took 17 to 21 s to draw). A tile that its data fill is
// still decoded.
TEST_F(TileTest, ManyTilesShortOfTheirDataCostNoMoreThanOne) {
    // 100 tiles of a million cells each. With 1000 cells to the unit a tile covers just one unit,
    // so it is the cell count and not the drawn area that makes it costly.
    ASSERT_EQ(begin(tile_array(0, 0, 0, 0, 10, 10, 1000, 1000, 1000, 1000, 0, 0, 10000, 10000)), 0);
    // Four bytes fill four of a tile's 1,000,000 cells. One place of the 100 is left free for the
    // complete tile at the end.
    for (int i = 0; i < 99; i++) ASSERT_EQ(tile(29, colour_tile(5, 0, 8, {}, Bytes(4, 7))), 0);
    // The first tile is decoded, in blocks; the other 98 are one black fill each.
    EXPECT_FALSE(g_cells.empty());
    ASSERT_EQ(g_fills.size(), 98u);
    for (const Fill& f : g_fills) EXPECT_EQ(f.colour, 0u);
    EXPECT_TRUE(logged("cannot fill"));
    g_fills.clear();
    g_cells.clear();
    // The last place gets all of its 1,000,000 bytes. It is drawn in its own colour, which shows
    // that the limit reached before applies only to tiles short of data.
    ASSERT_EQ(tile(29, colour_tile(5, 0, 8, {}, Bytes(1000 * 1000, 3))), 0);
    ASSERT_EQ(g_fills.size(), 1u);  // a tile of one colour is one rectangle
    EXPECT_EQ(g_fills[0].colour, idx(3));
    EXPECT_EQ(end(), 0);
}

}  // namespace

}  // namespace test_tiles
