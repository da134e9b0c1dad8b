// Cell arrays in the band: the record of one-bit rows, transparency, more
// cell rows than band rows, and a banded page equal to the page drawn at once.
#include <gtest/gtest.h>

#include "raster/swr_cell.h"
#include "raster/swr_records.h"
#include "raster/tests/draw_page.h"

namespace {

using drawtest::rgb;

std::vector<std::int64_t> g_record_words;
swr_record_fn g_cell_row = nullptr;

int watch_cells(const swr_record* r) {
    g_record_words.push_back(r->word_count);
    return g_cell_row(r);
}

TEST(CellArray, OneBitRowsArePaddedToFourBytesInTheRecord) {
    g_record_words.clear();
    g_cell_row = swr_set_record_handler(SWR_REC_CELL_ARRAY, watch_cells);
    // 9 cells a row (2 bytes of bits, padded to 4), 3 rows: a diagonal of 1 bits.
    unsigned char cells[3][4] = {{0x80, 0x00}, {0x40, 0x00}, {0x20, 0x80}};
    auto img = drawtest::draw(4, 0, 64, 18, true, [&] {
        swr_draw_cell_array(2, 0, 3, 18, 9, 3, 0, 0, 1, rgb(255, 255, 255), rgb(0, 0, 0), cells);
    });
    swr_set_record_handler(SWR_REC_CELL_ARRAY, g_cell_row);
    ASSERT_EQ(g_record_words.size(), 1u);
    EXPECT_EQ(g_record_words[0], 11 + 3 * 1 + 1);
    // Cell k covers columns 2k and 2k + 1.
    auto px = [&](int r, int c) { return img.px[static_cast<std::size_t>(r) * 18 + c] & 0xFFFFFF00u; };
    EXPECT_EQ(px(2, 0), 0u);
    EXPECT_EQ(px(2, 1), 0u);
    EXPECT_EQ(px(2, 2), 0xFFFFFF00u);
    EXPECT_EQ(px(3, 2), 0u);
    EXPECT_EQ(px(4, 4), 0u);
    EXPECT_EQ(px(4, 16), 0u);
    EXPECT_EQ(px(4, 17), 0u);
    EXPECT_EQ(px(5, 0), 0xFFFFFF00u) << "below the cells";
}

TEST(CellArray, AllTransparentCellsDrawNothing) {
    const std::uint32_t cells[6] = {0x11223300, 0x11223300, 0x11223300, 0x11223300, 0x11223300, 0x11223300};
    for (bool banded : {false, true})
        for (int model : {0, 1}) {
            auto img = drawtest::draw(model == 0 ? 4 : 3, model, 32, 32, banded, [&] {
                drawtest::define_dither_patterns();
                swr_draw_cell_array(0, 0, 32, 32, 3, 2, 1, 0x11223300, 0, 0, 0, cells);
            });
            for (std::uint32_t p : img.px) ASSERT_EQ(p, 0xFFFFFF07u);
            for (const auto& plane : img.planes)
                for (std::uint16_t w : plane) ASSERT_EQ(w, 0u);
        }
}

TEST(CellArray, MoreCellRowsThanPageRows) {
    // 100 cell rows over 10 page rows: page row r shows cell row 10 r.
    std::vector<std::uint32_t> cells(100 * 2);
    for (int r = 0; r < 100; r++) cells[r * 2] = cells[r * 2 + 1] = static_cast<std::uint32_t>(rgb(r, 0, 0));
    auto img = drawtest::draw(4, 0, 40, 4, false,
                              [&] { swr_draw_cell_array(5, 0, 10, 4, 2, 100, 0, 0, 0, 0, 0, cells.data()); });
    for (int r = 0; r < 10; r++)
        EXPECT_EQ(img.px[static_cast<std::size_t>(5 + r) * 4 + 3] >> 24, static_cast<std::uint32_t>(10 * r))
            << r;
    // Upward rows (a negative extent) walk the cells from the first row the other way.
    auto up = drawtest::draw(
        4, 0, 40, 4, false, [&] { swr_draw_cell_array(20, 0, -10, 4, 2, 100, 0, 0, 0, 0, 0, cells.data()); });
    EXPECT_EQ(up.px[static_cast<std::size_t>(20) * 4] >> 24, 0u);
    EXPECT_EQ(up.px[static_cast<std::size_t>(11) * 4] >> 24, 90u);
    EXPECT_EQ(up.px[static_cast<std::size_t>(10) * 4], 0xFFFFFF07u);
}

TEST(CellArray, BandedPagesEqualThePageDrawnAtOnce) {
    std::vector<std::uint32_t> cells(7 * 13);
    for (std::size_t i = 0; i < cells.size(); i++)
        cells[i] = static_cast<std::uint32_t>(
            rgb(static_cast<unsigned>(i * 37 % 256), static_cast<unsigned>(i * 91 % 256), 40));
    unsigned char bits[13][4];
    for (int r = 0; r < 13; r++)
        for (int b = 0; b < 4; b++) bits[r][b] = static_cast<unsigned char>(0x5A ^ (r * 29 + b * 7));
    for (int ct = 0; ct <= 4; ct++)
        for (int model : {0, 1}) {
            if (ct == 4 && model == 1) continue;
            auto script = [&] {
                drawtest::define_dither_patterns();
                swr_draw_cell_array(3, -5, 70, 60, 7, 13, 0, 0, 0, 0, 0, cells.data());
                swr_draw_cell_array(90, 50, -40, -30, 7, 13, 1, static_cast<std::int32_t>(cells[3]), 0, 0, 0,
                                    cells.data());
                swr_draw_cell_array(20, 10, 30, 25, 27, 13, 0, 0, 1, rgb(255, 0, 0), rgb(0, 0, 255), bits);
            };
            const auto once = drawtest::draw(ct, model, 100, 64, false, script);
            const auto banded = drawtest::draw(ct, model, 100, 64, true, script);
            EXPECT_EQ(once.px, banded.px) << ct << "/" << model;
            for (int p = 0; p < 4; p++)
                EXPECT_EQ(once.planes[p], banded.planes[p]) << ct << "/" << model << " plane " << p;
        }
}

TEST(CellArray, RefusedWithoutCellsOrPage) {
    const std::uint32_t cell = 0;
    EXPECT_EQ(swr_draw_cell_array(0, 0, 4, 4, 1, 1, 0, 0, 0, 0, 0, &cell), -1) << "no page open";
    auto img = drawtest::draw(4, 0, 8, 8, false, [&] {
        EXPECT_EQ(swr_draw_cell_array(0, 0, 4, 4, 0, 1, 0, 0, 0, 0, 0, &cell), -1);
        EXPECT_EQ(swr_draw_cell_array(0, 0, 4, 4, 1, -3, 0, 0, 0, 0, 0, &cell), -1);
        EXPECT_EQ(swr_draw_cell_array(0, 0, 4, 4, 1, 1, 0, 0, 0, 0, 0, nullptr), -1);
        EXPECT_EQ(swr_draw_cell_array(0, 0, 4, 4, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, 0, 0, &cell), -1);
    });
    for (std::uint32_t p : img.px) EXPECT_EQ(p, 0xFFFFFF07u);
}

}  // namespace
