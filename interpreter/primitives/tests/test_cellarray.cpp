// CELL ARRAY: every precision and representation in both encodings, the
// reduction to the device's resolution, blocks, the limits and damaged data,
// on a copy of the recording device whose cell_array slot keeps what it got.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "interpreter/primitives/dara_cell.h"
#include "interpreter/reader/dara_reader.h"
#include "interpreter/testing/manager_fixture.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_cellarray {

namespace {

struct CellCall {
    dara_prim_cell rec;
    dara_cell_attr attr;
    std::vector<std::uint32_t> cells;  // packed colours
    std::vector<std::uint8_t> bits;    // bit raster rows
};
std::vector<CellCall> g_calls;
int g_status = 0;

int capture_cell(void*, void* argument, void* record) {
    CellCall c;
    c.rec = *static_cast<dara_prim_cell*>(record);
    c.attr = *static_cast<dara_cell_attr*>(argument);
    const std::int64_t n = std::int64_t(c.rec.columns) * c.rec.rows;
    if (c.attr.bitonal) {
        const auto* b = static_cast<const std::uint8_t*>(c.rec.values);
        c.bits.assign(b, b + dara_cell_bit_row_bytes(c.rec.columns) * c.rec.rows);
    } else {
        const auto* v = static_cast<const std::uint32_t*>(c.rec.values);
        c.cells.assign(v, v + n);
    }
    g_calls.push_back(std::move(c));
    return g_status;
}

dara_device_desc* cell_device() {
    static dara_device_desc d;
    d = *rec_device();
    d.name = "CEL";
    d.slots[DARA_SLOT_CELL_ARRAY] = capture_cell;
    return &d;
}

std::uint32_t idx(int i) {
    return dara_attr_color(i, 0, 0, DARA_COLOUR_FOREGROUND);
}
std::uint32_t rgb(int r, int g, int b) {
    return dara_attr_color(0, (std::uint32_t(r) << 24) | (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8),
                           1, DARA_COLOUR_FOREGROUND);
}

// Rows of values at `bits` bits, most significant bit first, each row padded to 16 bits.
std::vector<std::uint8_t> pack(const std::vector<std::vector<std::uint32_t>>& rows, int bits) {
    std::vector<std::uint8_t> out;
    for (const auto& row : rows) {
        std::vector<bool> stream;
        for (std::uint32_t v : row)
            for (int b = bits - 1; b >= 0; b--) stream.push_back((v >> b) & 1u);
        while (stream.size() % 16) stream.push_back(false);
        for (std::size_t i = 0; i < stream.size(); i += 8) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; k++) byte = static_cast<std::uint8_t>(byte << 1 | stream[i + k]);
            out.push_back(byte);
        }
    }
    return out;
}

// P, Q, R, nx, ny, precision and (binary) the representation mode.
CgmParams head(int px, int py, int qx, int qy, int rx, int ry, int nx, int ny, int prec, int mode = 1) {
    CgmParams p;
    p.i16(px).i16(py).i16(qx).i16(qy).i16(rx).i16(ry).i16(nx).i16(ny).i16(prec).i16(mode);
    return p;
}

// The same with 32-bit integers (nx, ny and the precision).
CgmParams head32(int px, int py, int qx, int qy, int rx, int ry, int nx, int ny, int prec, int mode = 1) {
    CgmParams p;
    p.i16(px).i16(py).i16(qx).i16(qy).i16(rx).i16(ry).i32(nx).i32(ny).i32(prec).i16(mode);
    return p;
}

class CellArrayTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_EQ(dara_device_table_add(cell_device()), 0);
        g_calls.clear();
        g_status = 0;
        inst_ = std::make_unique<Instance>("CEL");
        ASSERT_EQ(inst_->begin_metafile(), 0);
        ASSERT_EQ(inst_->begin_body(), 0);
        // One VDC unit is one device unit.
        const double identity[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(inst_->global.state->transform, identity, sizeof identity);
    }
    void TearDown() override {
        inst_.reset();
        dara_device_table_remove(cell_device());
        ManagerTest::TearDown();
    }
    int run(const CgmParams& p) {
        data_ = p.data();
        dara_item it;
        dara_item_init(&it, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
        rec_ = {};
        return dara_cell_array_element(&it, &rec_);
    }
    int run_text(const std::string& text) {
        text_ = text;
        dara_item it;
        dara_item_init(&it, reinterpret_cast<unsigned char*>(text_.data()), static_cast<long>(text_.size()),
                       DARA_CLEAR_TEXT);
        rec_ = {};
        return dara_cell_array_element(&it, &rec_);
    }
    std::unique_ptr<Instance> inst_;
    std::vector<std::uint8_t> data_;
    std::string text_;
    dara_primitive rec_ = {};
};

TEST_F(CellArrayTest, TwoByTwoIndexedArrayReachesTheSlotWithResolvedColours) {
    ASSERT_EQ(run(head(0, 0, 100, 100, 100, 0, 2, 2, 8).bytes({1, 2, 3, 4})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    const CellCall& c = g_calls[0];
    EXPECT_EQ(c.rec.px, 0);
    EXPECT_EQ(c.rec.py, 0);
    EXPECT_EQ(c.rec.row_x, 100);
    EXPECT_EQ(c.rec.row_y, 0);
    EXPECT_EQ(c.rec.col_x, 0);
    EXPECT_EQ(c.rec.col_y, 100);
    EXPECT_EQ(c.rec.columns, 2);
    EXPECT_EQ(c.rec.rows, 2);
    EXPECT_EQ(c.attr.bitonal, 0);
    EXPECT_EQ(c.cells, (std::vector<std::uint32_t>{idx(1), idx(2), idx(3), idx(4)}));
}

TEST_F(CellArrayTest, EveryIndexedPrecisionReadsTheSameCells) {
    const std::vector<std::vector<std::uint32_t>> rows = {{1, 0, 1}, {0, 1, 1}};
    for (int prec : {2, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(prec);
        g_calls.clear();
        // Three cells over 300 units: the 32-bit precision keeps its own path, so its cells are
        // packed colours given outright (bytes R, G, B, unused: the values go into the blue byte).
        const std::uint32_t scale = prec == 32 ? 256 : 1;
        std::vector<std::vector<std::uint32_t>> values = rows;
        for (auto& r : values)
            for (std::uint32_t& v : r) v *= scale;
        ASSERT_EQ(run(head(0, 0, 300, 200, 300, 0, 3, 2, prec).bytes(pack(values, prec))), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        std::vector<std::uint32_t> want;
        for (const auto& r : values)
            for (std::uint32_t v : r) want.push_back(prec == 32 ? v : idx(static_cast<int>(v)));
        EXPECT_EQ(g_calls[0].cells, want);
    }
}

TEST_F(CellArrayTest, OddRowsOfEightBitCellsSkipAPadByte) {
    // Three cells a row: each row is followed by one pad byte (0xEE here).
    ASSERT_EQ(run(head(0, 0, 30, 20, 30, 0, 3, 2, 8).bytes({1, 2, 3, 0xEE, 4, 5, 6, 0xEE})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{idx(1), idx(2), idx(3), idx(4), idx(5), idx(6)}));
}

TEST_F(CellArrayTest, DirectColourCellsAreScaledAndPacked) {
    dara_ds.color_mode = 1;
    ASSERT_EQ(run(head(0, 0, 20, 10, 20, 0, 2, 1, 8).bytes({255, 0, 0, 10, 20, 30})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{rgb(255, 0, 0), rgb(10, 20, 30)}));
    // Precision 0 means the metafile's colour precision; 16-bit components scale by the extent.
    g_calls.clear();
    dara_ds.col_prec = 16;
    dara_ds.cve_white[0] = dara_ds.cve_white[1] = dara_ds.cve_white[2] = 65535;
    ASSERT_EQ(run(head(0, 0, 10, 10, 10, 0, 1, 1, 0).u16(65535).u16(0).u16(65535)), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{rgb(255, 0, 255)}));
}

TEST_F(CellArrayTest, OneBitIndexedArrayIsABitRasterWithTwoColours) {
    std::vector<std::uint32_t> row0(10), row1(10);
    for (int c = 0; c < 10; c++) row0[c] = c % 2, row1[c] = c < 9;
    ASSERT_EQ(run(head(0, 0, 100, 20, 100, 0, 10, 2, 1).bytes(pack({row0, row1}, 1))), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    const CellCall& c = g_calls[0];
    EXPECT_EQ(c.attr.bitonal, 1);
    EXPECT_EQ(c.attr.colour0, idx(0));
    EXPECT_EQ(c.attr.colour1, idx(1));
    // Rows of four bytes; the unused bits and the pad are zero.
    EXPECT_EQ(c.bits, (std::vector<std::uint8_t>{0x55, 0x40, 0, 0, 0xFF, 0x80, 0, 0}));
}

TEST_F(CellArrayTest, RunLengthListsReadTheirCountsAtTheIntegerPrecision) {
    // 8-bit cells, 16-bit integers: each count is two 8-bit pieces.
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 8, 0)
                      .bytes({0, 3, 2, 0, 1, 5,  // row 0: 2 2 2 5
                              0, 4, 7})),        // row 1: 7 7 7 7, pad
              0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells,
              (std::vector<std::uint32_t>{idx(2), idx(2), idx(2), idx(5), idx(7), idx(7), idx(7), idx(7)}));

    // A count of 0 and a count with its sign bit set end the element with 161; nothing is drawn.
    g_calls.clear();
    EXPECT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 8, 0).bytes({0, 0, 2, 0})), DARA_ST_CELL_RUN);
    EXPECT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 8, 0).bytes({0xFF, 0xFF, 2, 0})), DARA_ST_CELL_RUN);
    // A precision wider than the integer precision gives no count at all.
    EXPECT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 24, 0).bytes({0, 0, 4, 0, 0, 2})), DARA_ST_CELL_RUN);
    // Runs that use up the data.
    EXPECT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 8, 0).bytes({0, 4, 2, 0})), DARA_ST_CELL_RUN);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CellArrayTest, RunLengthDirectColourAndOneBitRuns) {
    dara_ds.color_mode = 1;
    ASSERT_EQ(run(head(0, 0, 30, 10, 30, 0, 3, 1, 8, 0).bytes({0, 3, 1, 2, 3, 0})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, std::vector<std::uint32_t>(3, rgb(1, 2, 3)));
    // 1-bit runs: sixteen 1-bit pieces make a count, then one bit of value.
    dara_ds.color_mode = 0;
    g_calls.clear();
    // Count 2 (sixteen bits), value 1, count 3, value 0, padding to 48 bits.
    ASSERT_EQ(run(head(0, 0, 50, 10, 50, 0, 5, 1, 1, 0).bytes({0x00, 0x02, 0x80, 0x01, 0x80, 0x00})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    // Count 2 of value 1, then count 3 of value 0: bits 11000.
    EXPECT_EQ(g_calls[0].bits, (std::vector<std::uint8_t>{0xC0, 0, 0, 0}));
}

TEST_F(CellArrayTest, ThirtyTwoBitCellsAreCopiedAndTheElementDataStayAsTheyWere) {
    // The unused fourth byte of each cell is dropped: a cell compares equal to its packed colour.
    const std::vector<std::uint8_t> cells = {0x11, 0x22, 0x33, 0x7F, 0xAA, 0xBB, 0xCC, 0xFF};
    ASSERT_EQ(run(head(0, 0, 20, 10, 20, 0, 2, 1, 32).bytes(cells)), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{0x11223300u, 0xAABBCC00u}));
    // The element's own bytes are untouched: a segment replaying them sees the same cells.
    EXPECT_TRUE(std::equal(cells.begin(), cells.end(), data_.end() - 8));
    g_calls.clear();
    ASSERT_EQ(run(head(0, 0, 20, 10, 20, 0, 2, 1, 32).bytes(cells)), 0);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{0x11223300u, 0xAABBCC00u}));
    // Short data: the missing cells are 0 and the loss is reported once.
    g_calls.clear();
    messages().clear();
    ASSERT_EQ(run(head(0, 0, 20, 10, 20, 0, 2, 1, 32).bytes({0x11, 0x22, 0x33, 0x01, 0xAA, 0xBB})), 0);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{0x11223300u, 0}));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("dara_cell_array: insufficient/invalid data"), std::string::npos);
}

TEST_F(CellArrayTest, ManyCellsPerDeviceUnitAreReducedToTheDeviceResolution) {
    // 10,000 direct colour cells in one row over 100 units; cell c is (c % 256, c / 256, 0).
    dara_ds.color_mode = 1;
    auto row = [](int n) {
        std::vector<std::uint8_t> b;
        for (int c = 0; c < n; c++) b.insert(b.end(), {std::uint8_t(c % 256), std::uint8_t(c / 256), 0});
        if (b.size() % 2) b.push_back(0);
        return b;
    };
    struct Case {
        int threshold, cells, want;
    };
    for (const Case& k : {Case{8, 10000, 100}, Case{0, 10000, 100}, Case{8, 500, 500}, Case{0, 500, 100}}) {
        SCOPED_TRACE(testing::Message() << "threshold " << k.threshold << " cells " << k.cells);
        inst_->ctrl.cell_reduction_threshold = k.threshold;
        g_calls.clear();
        ASSERT_EQ(run(head(0, 0, 100, 10, 100, 0, k.cells, 1, 8).bytes(row(k.cells))), 0);
        ASSERT_EQ(g_calls.size(), 1u);
        ASSERT_EQ(g_calls[0].rec.columns, k.want);
        ASSERT_EQ(g_calls[0].rec.rows, 1);
        const int step = k.cells / k.want;
        for (int i = 0; i < k.want; i += 7) {
            const int c = i * step;
            EXPECT_EQ(g_calls[0].cells[i], rgb(c % 256, c / 256, 0)) << i;
        }
    }
}

TEST_F(CellArrayTest, RowsAreReducedAndSampledRowsKeptInStep) {
    // 40 rows of 3 cells over 4 device units down: rows 0, 10, 20 and 30 are kept; every row is
    // still read (pad byte after each odd row).
    std::vector<std::uint8_t> cells;
    for (int r = 0; r < 40; r++)
        cells.insert(cells.end(), {std::uint8_t(r), std::uint8_t(r), std::uint8_t(r), 0});
    ASSERT_EQ(run(head(0, 0, 300, 4, 300, 0, 3, 40, 8).bytes(cells)), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    ASSERT_EQ(g_calls[0].rec.rows, 4);
    ASSERT_EQ(g_calls[0].rec.columns, 3);
    for (int r = 0; r < 4; r++) EXPECT_EQ(g_calls[0].cells[r * 3 + 1], idx(r * 10)) << r;
}

TEST_F(CellArrayTest, AZeroDeviceSpanMeansOneColumn) {
    // P and R coincide: the row spans no device unit; one column is drawn.
    ASSERT_EQ(run(head(5, 5, 5, 25, 5, 5, 4, 2, 8).bytes({1, 2, 3, 4, 5, 6, 7, 8})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].rec.columns, 1);
    EXPECT_EQ(g_calls[0].rec.rows, 2);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{idx(1), idx(5)}));
}

TEST_F(CellArrayTest, LargeRastersGoInBlocksOfWholeRows) {
    // 300 x 300 cells over 300 x 300 units: blocks of 218 rows (65,535 / 300), then 82.
    std::vector<std::uint8_t> cells(300 * 300);
    for (int r = 0; r < 300; r++)
        for (int c = 0; c < 300; c++) cells[r * 300 + c] = std::uint8_t(r % 2 ? c % 7 : 3);
    g_status = 7;  // a failing block does not stop the others; the last status is kept
    ASSERT_EQ(run(head(0, 0, 300, 300, 300, 0, 300, 300, 8).bytes(cells)), 7);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].rec.rows, 218);
    EXPECT_EQ(g_calls[1].rec.rows, 82);
    EXPECT_EQ(g_calls[1].rec.columns, 300);
    EXPECT_EQ(g_calls[1].rec.px, 0);
    EXPECT_EQ(g_calls[1].rec.py, 218);
    EXPECT_EQ(g_calls[1].rec.row_x, 300);
    EXPECT_EQ(g_calls[1].rec.col_y, 82);
    EXPECT_EQ(g_calls[1].cells[1 * 300 + 4], idx(4));  // row 219, column 4
    EXPECT_EQ(g_calls[1].cells[0], idx(3));            // row 218
}

TEST_F(CellArrayTest, RowsWiderThanABlockAreCutIntoBuffersOfTheirOwn) {
    // Ten device units per VDC unit: 70,000 cells over 70,000 device units need no reduction
    // (on a device that wide: only the blocks that reach the device are handed on).
    inst_->global.state->clip_limits[2] = 80000;
    inst_->global.state->transform[0] = 10;
    inst_->global.state->transform[4] = 10;
    dara_ds.int_prec = 32;
    dara_ds.int_bytes = 4;
    const int n = 70000;
    std::vector<std::uint32_t> row(n);
    for (int c = 0; c < n; c++) row[c] = c % 3 == 0;
    ASSERT_EQ(run(head32(0, 0, 7000, 1, 7000, 0, n, 1, 1).bytes(pack({row}, 1))), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    // Bit rasters: whole bytes, 65,528 columns and the rest.
    EXPECT_EQ(g_calls[0].rec.columns, 65528);
    EXPECT_EQ(g_calls[1].rec.columns, n - 65528);
    EXPECT_EQ(g_calls[1].rec.px, 65528);
    EXPECT_EQ(g_calls[1].rec.row_x, n - 65528);
    EXPECT_EQ(g_calls[1].rec.col_y, 10);
    for (int c = 0; c < n - 65528; c += 997) {
        const bool set = (g_calls[1].bits[c / 8] >> (7 - c % 8)) & 1;
        EXPECT_EQ(set, (c + 65528) % 3 == 0) << c;
    }
    // Packed colours: 65,535 columns and the rest.
    g_calls.clear();
    std::vector<std::uint8_t> cells(n);
    for (int c = 0; c < n; c++) cells[c] = std::uint8_t(c % 5);
    ASSERT_EQ(run(head32(0, 0, 7000, 1, 7000, 0, n, 1, 8).bytes(cells)), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].rec.columns, 65535);
    ASSERT_EQ(g_calls[1].rec.columns, n - 65535);
    EXPECT_EQ(g_calls[1].cells[0], idx(65535 % 5));
    EXPECT_EQ(g_calls[1].cells.back(), idx((n - 1) % 5));
}

TEST_F(CellArrayTest, DimensionsAndSizesAreChecked) {
    struct Case {
        int nx, ny, prec, status;
    };
    for (const Case& k : {Case{0, 2, 8, DARA_ST_CELL_DIMENSION}, Case{2, 0, 8, DARA_ST_CELL_DIMENSION},
                          Case{-3, 2, 8, DARA_ST_CELL_DIMENSION}, Case{2, -1, 8, DARA_ST_CELL_DIMENSION},
                          Case{32767, 32767, 8, DARA_ST_NO_MEMORY},     // above 134,217,727 cells
                          Case{16384, 4096, 32, DARA_ST_NO_MEMORY}}) {  // 15 + 13 + 6 significant bits
        SCOPED_TRACE(testing::Message() << k.nx << " x " << k.ny << " at " << k.prec);
        EXPECT_EQ(run(head(0, 0, 10, 10, 10, 0, k.nx, k.ny, k.prec).bytes({1, 2})), k.status);
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CellArrayTest, CellsOfAPrecisionThatIsNotReadAreZero) {
    // Binary precisions other than 1, 2, 4, 8, 16, 24 and 32 bits: a packed list draws every cell
    // as value 0, quietly; a run-length list finds no count and ends with 161.
    struct Case {
        int prec, mode;
        bool direct;
    };
    for (const Case& k : {Case{3, 1, false}, Case{12, 1, false}, Case{33, 1, false}, Case{40, 1, false},
                          Case{5, 1, true}, Case{3, 0, false}, Case{12, 0, false}, Case{33, 0, true}}) {
        SCOPED_TRACE(testing::Message()
                     << k.prec << " bits, mode " << k.mode << (k.direct ? ", direct" : ""));
        dara_ds.color_mode = k.direct ? 1 : 0;
        g_calls.clear();
        messages().clear();
        const int status =
            run(head(0, 0, 20, 20, 20, 0, 2, 2, k.prec, k.mode).bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
        EXPECT_TRUE(messages().empty());
        if (k.mode == 0) {
            EXPECT_EQ(status, DARA_ST_CELL_RUN);
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].cells, std::vector<std::uint32_t>(4, k.direct ? rgb(0, 0, 0) : idx(0)));
    }
}

TEST_F(CellArrayTest, MissingCellsAreZeroAndReportedOnce) {
    messages().clear();
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 4, 2, 8).bytes({1, 2, 3})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells,
              (std::vector<std::uint32_t>{idx(1), idx(2), idx(3), idx(0), idx(0), idx(0), idx(0), idx(0)}));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("dara_cell_array: insufficient/invalid data"), std::string::npos);
    // Cut inside the corner points: refused without drawing.
    g_calls.clear();
    EXPECT_EQ(run(CgmParams().i16(0).i16(0).i16(10)), DARA_ST_REFUSED);
    EXPECT_TRUE(g_calls.empty());
}

// An array declaring as many cells as may be (11,585 x 11,585) with a few values, or at a
// precision that is not read, ends at once: the cells past its data take value 0's colour
// without a pass over each of them (a 1 KB file of 20 such arrays took half a minute).
TEST_F(CellArrayTest, ArraysDeclaringMillionsOfCellsWithoutTheirDataEndAtOnce) {
    const std::clock_t start = std::clock();
    std::vector<std::uint32_t> want(40 * 20, idx(0));
    want[0] = idx(1);
    messages().clear();
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 11585, 11585, 8).bytes({1, 2, 3})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, want);
    EXPECT_EQ(messages().size(), 1u);
    g_calls.clear();
    ASSERT_EQ(run_text("0,0 40,20 40,0 11585 11585 255 1 2 3"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, want);
    g_calls.clear();
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 11585, 11585, 3).bytes({1, 2, 3})), 0);  // not read: all 0
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, std::vector<std::uint32_t>(40 * 20, idx(0)));
    // Direct colour, and a bit raster.
    dara_ds.color_mode = 1;
    g_calls.clear();
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 11585, 11585, 8).bytes({255, 0, 0})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    std::vector<std::uint32_t> direct(40 * 20, rgb(0, 0, 0));
    direct[0] = rgb(255, 0, 0);
    EXPECT_EQ(g_calls[0].cells, direct);
    dara_ds.color_mode = 0;
    g_calls.clear();
    ASSERT_EQ(run(head(0, 0, 40, 20, 40, 0, 11585, 11585, 1).bytes({0x80})), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].attr.bitonal, 1);
    std::vector<std::uint8_t> bits(g_calls[0].bits.size(), 0);
    bits[0] = 0x80;
    EXPECT_EQ(g_calls[0].bits, bits);
    // Each of these took over a second of CPU when every declared cell was passed over.
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
}

// An array reaching far past the device keeps and hands on only the blocks
// that reach it, each as the whole array would have it: a metafile of 150
// bytes declaring 11,585 x 11,585 cells over a thousand times the page took
// 536 MB and 4 to 8 s to draw.
TEST_F(CellArrayTest, ArraysReachingFarPastTheDeviceHandOnOnlyTheBlocksOnIt) {
    // A device of 400 x 300 units.
    int* lim = inst_->global.state->clip_limits;
    lim[0] = lim[1] = 0;
    lim[2] = 399;
    lim[3] = 299;
    // 600 x 600 cells over 30,000 x 30,000 units from (-100, -200): 109 rows a block
    // (5,450 units), each cell 50 x 50 units, so the device meets the first block alone.
    const int n = 600;
    std::vector<std::uint8_t> cells(n * n);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++) cells[r * n + c] = std::uint8_t((r * 7 + c) % 251);
    ASSERT_EQ(run(head(-100, -200, 29900, 29800, 29900, -200, n, n, 8).bytes(cells)), 0);
    ASSERT_FALSE(g_calls.empty());
    const std::size_t blocks_on_device = static_cast<std::size_t>((lim[3] + 200) / (109 * 50) + 1);
    EXPECT_EQ(g_calls.size(), blocks_on_device);
    for (std::size_t k = 0; k < g_calls.size(); k++) {
        const dara_prim_cell& b = g_calls[k].rec;
        SCOPED_TRACE(k);
        ASSERT_EQ(b.columns, n);
        ASSERT_EQ(b.rows, 109);
        EXPECT_EQ(b.px, -100);
        EXPECT_EQ(b.py, -200 + static_cast<int>(k) * 109 * 50);
        EXPECT_EQ(b.row_x, 30000);
        EXPECT_EQ(b.col_y, 109 * 50);
        for (int r = 0; r < 109; r += 13)
            for (int c = 0; c < n; c += 37)
                ASSERT_EQ(g_calls[k].cells[r * n + c], idx(cells[(k * 109 + r) * n + c]));
    }
    // Declared without their data, in every kind of cell: a few blocks of five rows, at once
    // (every one of the 2,317 blocks was handed on).
    const std::clock_t start = std::clock();
    const struct { int mode, prec; } kinds[] = {{0, 8}, {0, 1}, {1, 8}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.prec);
        dara_ds.color_mode = kind.mode;
        g_calls.clear();
        ASSERT_EQ(run(head(0, 0, 30000, 30000, 30000, 0, 11585, 11585, kind.prec).bytes({0x80, 0, 0})), 0);
        ASSERT_FALSE(g_calls.empty());
        EXPECT_LE(g_calls.size(), static_cast<std::size_t>(lim[3] * 11585 / 30000 / 5 + 2));
        EXPECT_EQ(g_calls[0].rec.rows, 5);
    }
    dara_ds.color_mode = 0;
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
}

// An array whose list ends in many cells of one value (its data run out, or its last run reaches
// the end) keeps those rows out of its raster: their blocks go to the slot on the same corners
// as before, each as one column of that value. A 378-byte metafile declaring 11,585 x 11,585
// cells with three values on a skewed parallelogram took 536 MB and 4 s to draw, as every one
// of its rows crosses the page.
TEST_F(CellArrayTest, ArraysEndingInManyCellsOfOneValueHandOnThoseBlocksAsOneColumn) {
    int* lim = inst_->global.state->clip_limits;
    lim[0] = lim[1] = 0;
    lim[2] = 399;
    lim[3] = 299;
    const dara_ds_t saved = dara_ds;
    dara_ds.int_prec = 32;
    // 1,200 x 1,200 cells, rows of 8,400 units leaning across the device: each row crosses it,
    // so all 23 blocks of 54 rows are drawn.
    const int n = 1200;
    const std::size_t blocks = 23;
    auto whole = [&](int prec, int mode) { return head32(0, 300, 400, 0, 8400, 300, n, n, prec, mode); };
    auto count = [](std::int32_t v) {
        return std::vector<std::uint8_t>{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                                         std::uint8_t(v)};
    };
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each case: the short list, and the same cells given in full as a packed list (bytes of
    // `cell_bytes` per cell, or bits).
    struct Case {
        const char* what;
        int colour_mode, prec, mode;
        std::vector<std::uint8_t> list;
        bool clear_text;
        std::vector<std::uint8_t> full;
    };
    std::vector<Case> cases;
    {
        std::vector<std::uint8_t> list(n + n / 2), full(std::size_t(n) * n, 0);
        for (std::size_t i = 0; i < list.size(); i++) list[i] = full[i] = std::uint8_t(i % 200 + 1);
        cases.push_back({"indexed, short", 0, 8, 1, list, false, full});
        std::vector<std::uint8_t> direct(std::size_t(n) * n * 3, 0);
        std::copy(list.begin(), list.end(), direct.begin());
        cases.push_back({"direct, short", 1, 8, 1, list, false, direct});
        std::vector<std::uint8_t> wide(std::size_t(n) * n * 4, 0);
        std::copy(list.begin(), list.end(), wide.begin());
        cases.push_back({"32-bit, short", 0, 32, 1, list, false, wide});
        std::vector<std::uint8_t> bits(std::size_t(n) / 8 * n, 0);
        std::copy(list.begin(), list.begin() + n / 8 + 3, bits.begin());
        cases.push_back({"bits, short", 0, 1, 1, {list.begin(), list.begin() + n / 8 + 3}, false, bits});
        std::vector<std::uint8_t> text(std::size_t(n) * n, 0);
        text[0] = 1, text[1] = 2, text[2] = 3;
        cases.push_back({"clear text, short", 0, 8, 1, {}, true, text});
        // Two runs fill the first row, and the last run the rest.
        std::vector<std::uint8_t> runs = cat(cat(count(n / 2), {5}), cat(count(n / 2), {6}));
        runs = cat(runs, cat(count(n * (n - 1)), {7}));
        std::vector<std::uint8_t> ran(std::size_t(n) * n, 7);
        std::fill(ran.begin(), ran.begin() + n / 2, 5);
        std::fill(ran.begin() + n / 2, ran.begin() + n, 6);
        cases.push_back({"runs", 0, 8, 0, runs, false, ran});
        // One bit: a run of 0 for half a row, then a run of 1 to the end (counts of 32 bits, each
        // value one bit).
        std::vector<std::vector<std::uint32_t>> bit_list = {{}};
        for (std::uint32_t v : {std::uint32_t(n / 2), 0u, std::uint32_t(n * n - n / 2), 1u})
            for (int b = v > 1 ? 31 : 0; b >= 0; b--) bit_list[0].push_back((v >> b) & 1u);
        const std::vector<std::uint8_t> bit_runs = pack(bit_list, 1);
        std::vector<std::uint8_t> ones(std::size_t(n) / 8 * n, 0xFF);
        std::fill(ones.begin(), ones.begin() + n / 16, 0);
        cases.push_back({"bit runs", 0, 1, 0, bit_runs, false, ones});
    }
    const std::clock_t start = std::clock();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dara_ds.color_mode = k.colour_mode;
        g_calls.clear();
        ASSERT_EQ(k.clear_text ? run_text("0,300 400,0 8400,300 1200 1200 255 1 2 3")
                               : run(whole(k.prec, k.mode).bytes(k.list)),
                  0);
        const std::vector<CellCall> short_calls = std::move(g_calls);
        g_calls.clear();
        ASSERT_EQ(run(whole(k.prec, 1).bytes(k.full)), 0);
        ASSERT_EQ(short_calls.size(), blocks);
        ASSERT_EQ(g_calls.size(), blocks);
        std::size_t one_column = 0;
        for (std::size_t b = 0; b < blocks; b++) {
            SCOPED_TRACE(b);
            const dara_prim_cell &s = short_calls[b].rec, &f = g_calls[b].rec;
            EXPECT_EQ(std::vector<int>({s.px, s.py, s.row_x, s.row_y, s.col_x, s.col_y, s.rows}),
                      std::vector<int>({f.px, f.py, f.row_x, f.row_y, f.col_x, f.col_y, f.rows}));
            ASSERT_EQ(f.columns, n);
            if (s.columns == n) {
                EXPECT_EQ(short_calls[b].cells, g_calls[b].cells);
                EXPECT_EQ(short_calls[b].bits, g_calls[b].bits);
                continue;
            }
            ASSERT_EQ(s.columns, 1);
            one_column++;
            // The block's one value is every cell of the block in full.
            for (int r = 0; r < f.rows; r++)
                for (int c = 0; c < n; c += 97) {
                    if (k.prec == 1) {
                        const auto bit = [](const CellCall& call, int row, int col) {
                            const std::int64_t at = row * dara_cell_bit_row_bytes(call.rec.columns) + col / 8;
                            return (call.bits[at] >> (7 - col % 8)) & 1;
                        };
                        ASSERT_EQ(bit(short_calls[b], r, 0), bit(g_calls[b], r, c));
                    } else {
                        ASSERT_EQ(short_calls[b].cells[r], g_calls[b].cells[std::size_t(r) * n + c]);
                    }
                }
        }
        // Only the first block holds the list's cells.
        EXPECT_EQ(one_column, blocks - 1);
    }
    dara_ds = saved;
    EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 10.0);
}

TEST_F(CellArrayTest, ArraysOutsideTheDeviceAreNotDecoded) {
    // Wholly to the left of the device; nx and ny are not read (nor refused).
    EXPECT_EQ(run(head(-500, 0, -100, 100, -100, 0, 0, 0, 8)), 0);
    // Above the device.
    EXPECT_EQ(run(head(0, 4000, 100, 4100, 100, 4000, 0, 0, 8)), 0);
    EXPECT_TRUE(g_calls.empty());
    // One corner inside is enough.
    EXPECT_EQ(run(head(-50, -50, 10, 10, 10, -50, 1, 1, 8).bytes({4, 0})), 0);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(CellArrayTest, SkewedArraysKeepTheirVectorsAndWidenTheExtent) {
    data_ = head(10, 20, 60, 90, 40, 30, 1, 1, 8).bytes({2, 0}).data();
    dara_item it;
    dara_item_init(&it, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
    dara_primitive rec = {};
    rec.track_extent = 1;
    rec.xmin = 2549, rec.ymin = 3299;
    ASSERT_EQ(dara_cell_array_element(&it, &rec), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].rec.row_x, 30);  // R - P
    EXPECT_EQ(g_calls[0].rec.row_y, 10);
    EXPECT_EQ(g_calls[0].rec.col_x, 20);  // Q - R
    EXPECT_EQ(g_calls[0].rec.col_y, 60);
    // Corners P (10, 20), R (40, 30), Q (60, 90) and P + Q - R (30, 80).
    EXPECT_EQ(rec.xmin, 10);
    EXPECT_EQ(rec.ymin, 20);
    EXPECT_EQ(rec.xmax, 60);
    EXPECT_EQ(rec.ymax, 90);
}

TEST_F(CellArrayTest, CellDataAcrossPartitionsReadAsOne) {
    std::vector<std::uint8_t> cells(40);
    for (int i = 0; i < 40; i++) cells[i] = std::uint8_t(i);
    const std::vector<std::uint8_t> params = head(0, 0, 40, 10, 40, 0, 40, 1, 8).bytes(cells).data();
    // The first partition ends inside the cells; a header announces the last one.
    const std::size_t first = 30;
    data_.assign(params.begin(), params.begin() + first);
    const std::size_t rest = params.size() - first;
    data_.push_back(std::uint8_t(rest >> 8));
    data_.push_back(std::uint8_t(rest));
    data_.insert(data_.end(), params.begin() + first, params.end());
    dara_item it;
    dara_item_init(&it, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
    it.remaining = static_cast<long>(first);
    it.more = 1;
    rec_ = {};
    ASSERT_EQ(dara_cell_array_element(&it, &rec_), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(g_calls[0].cells[i], idx(i)) << i;
}

TEST_F(CellArrayTest, ClearTextArraysArePackedListsOfValues) {
    ASSERT_EQ(run_text("0,0 20,20 20,0 2 2 255 (1 2) (3 4)"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{idx(1), idx(2), idx(3), idx(4)}));
    // A largest value of 1 gives a bit raster.
    g_calls.clear();
    ASSERT_EQ(run_text("0,0 30,10 30,0 3 1 1 1 0 1"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].attr.bitonal, 1);
    EXPECT_EQ(g_calls[0].bits, (std::vector<std::uint8_t>{0xA0, 0, 0, 0}));
    // Direct colour, and values that run out.
    dara_ds.color_mode = 1;
    g_calls.clear();
    messages().clear();
    ASSERT_EQ(run_text("0,0 20,10 20,0 2 1 255 255 0 0 0 0"), 0);
    EXPECT_EQ(g_calls[0].cells, (std::vector<std::uint32_t>{rgb(255, 0, 0), rgb(0, 0, 0)}));
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(CellArrayTest, ExtractorAndPrecisionHelpers) {
    const std::uint8_t d[] = {0xA5, 0x3C, 0x01, 0x02};
    int report = 1, error = 0;
    EXPECT_EQ(dara_cell_array(0, 1, d, 4, &report, &error), 1u);
    EXPECT_EQ(dara_cell_array(1, 1, d, 4, &report, &error), 0u);
    EXPECT_EQ(dara_cell_array(2, 2, d, 4, &report, &error), 2u);
    EXPECT_EQ(dara_cell_array(4, 4, d, 4, &report, &error), 5u);
    EXPECT_EQ(dara_cell_array(8, 8, d, 4, &report, &error), 0x3Cu);
    EXPECT_EQ(dara_cell_array(8, 16, d, 4, &report, &error), 0x3C01u);
    EXPECT_EQ(dara_cell_array(8, 24, d, 4, &report, &error), 0x3C0102u);
    EXPECT_EQ(dara_cell_array(0, 32, d, 4, &report, &error), 0xA53C0102u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dara_cell_array(0, 3, d, 4, &report, &error), 0u);  // no such size: no message
    EXPECT_EQ(error, 1);
    EXPECT_EQ(report, 1);
    error = 0;
    messages().clear();
    EXPECT_EQ(dara_cell_array(16, 24, d, 4, &report, &error), 0u);
    EXPECT_EQ(dara_cell_array(32, 8, d, 4, &report, &error), 0u);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(report, 0);
    EXPECT_EQ(messages().size(), 1u);

    struct Bits {
        long max;
        int bits;
    };
    for (const Bits& b : {Bits{0, 0}, Bits{1, 1}, Bits{2, 8}, Bits{255, 8}, Bits{256, 8}, Bits{257, 16},
                          Bits{65535, 16}, Bits{65536, 24}, Bits{16777215, 24}, Bits{16777216, 32}})
        EXPECT_EQ(dara_color_bits(b.max), b.bits) << b.max;
}

}  // namespace

// The NIST all-elements metafile: its cell arrays reach the slot with records that fit the device.
namespace {
std::vector<std::uint8_t> g_file;
bool g_file_handed = false;
void read_file_once(const unsigned char** chunk, long* length) {
    *chunk = g_file_handed ? nullptr : g_file.data();
    *length = g_file_handed ? 0 : static_cast<long>(g_file.size());
    g_file_handed = true;
}
}  // namespace

TEST_F(ManagerTest, AllElementsFileCellArraysReachTheSlot) {
    const std::string path = std::string(LUMBREL_CORPUS_DIR) + "/nist-via-jcgm/allelm01.cgm";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) GTEST_SKIP() << "no corpus file " << path;
    g_file.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF) g_file.push_back(static_cast<std::uint8_t>(ch));
    std::fclose(f);
    g_file_handed = false;
    ASSERT_EQ(dara_device_table_add(cell_device()), 0);
    g_calls.clear();
    g_status = 0;
    dara_reader_reset();
    dara_source_state source = {&read_file_once, nullptr, 0, 0};
    {
        Instance inst("CEL");
        int cls, id, arrays = 0;
        long length;
        dara_item* item;
        while (get_cgm_item(&source, &cls, &id, &length, &item) == 0) {
            if (cls == 0 && id == 3) {
                inst.global.picture_state = DARA_PS_PICTURE;
                continue;
            }
            if (cls == 0 && id == 4) inst.global.picture_state = DARA_PS_BODY;
            if (cls == 4 && id == 9 && inst.global.state) {
                // The handler as the class-4 dispatcher calls it.
                dara_primitive rec = {};
                EXPECT_EQ(dara_cell_array_element(item, &rec), 0);
                arrays++;
            } else {
                dara_man(&inst.ctrl, cls, id, static_cast<int>(length), item);
            }
            if (cls == 0 && id == 5) inst.global.picture_state = DARA_PS_BETWEEN;
            if (cls == 0 && id == 2) break;
        }
        get_cgm_item(nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_GT(arrays, 0);
    }
    ASSERT_FALSE(g_calls.empty());
    for (const CellCall& c : g_calls) {
        EXPECT_GT(c.rec.columns, 0);
        EXPECT_GT(c.rec.rows, 0);
        EXPECT_LE(std::int64_t(c.rec.columns) * c.rec.rows, DARA_CELL_BLOCK_CELLS);
        EXPECT_TRUE(c.rec.row_x || c.rec.row_y);
        EXPECT_TRUE(c.rec.col_x || c.rec.col_y);
        // On the page, or at least touching it.
        EXPECT_LT(std::min(c.rec.px, c.rec.px + c.rec.row_x + c.rec.col_x), 2550);
        EXPECT_LT(std::min(c.rec.py, c.rec.py + c.rec.row_y + c.rec.col_y), 3300);
    }
    dara_device_table_remove(cell_device());
}

}  // namespace test_cellarray
