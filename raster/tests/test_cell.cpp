// Cell arrays in the band: the record of one-bit rows, transparency, more
// cell rows than band rows, a banded page equal to the page drawn at once,
// cells asked for from a source when a band draws them, and indexed cells
// (a byte a cell and the colours of the indexes) drawn as their colours' cells.
#include <gtest/gtest.h>

#include <algorithm>

#include "raster/swr_cell.h"
#include "raster/swr_draw_state.h"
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

// A source of cell rows over cells held in memory: every array `id` is the
// same cells; each call is noted (id, first row, count).
struct MemorySource {
    const std::vector<std::uint32_t>* cells = nullptr;
    std::int64_t per_row = 0;
    bool fail = false;
    MemorySource(const std::vector<std::uint32_t>* c, std::int64_t n, bool f = false)
        : cells(c), per_row(n), fail(f) {}
    struct Call {
        std::int32_t id;
        std::int64_t first, count;
    };
    std::vector<Call> calls;
    static const std::uint32_t* rows(void* user, std::int32_t id, std::int64_t first, std::int64_t count) {
        auto* m = static_cast<MemorySource*>(user);
        m->calls.push_back({id, first, count});
        if (m->fail || first < 0 ||
            (first + count) * m->per_row > static_cast<std::int64_t>(m->cells->size()))
            return nullptr;
        return m->cells->data() + first * m->per_row;
    }
};

TEST(CellArray, CellsFromTheSourceAreTheCellsGiven) {
    const int per_row = 7, rows = 50;
    std::vector<std::uint32_t> cells(per_row * rows);
    for (std::size_t i = 0; i < cells.size(); i++)
        cells[i] = static_cast<std::uint32_t>(
            rgb(static_cast<unsigned>(i * 53 % 256), static_cast<unsigned>(i * 11 % 256), 90));
    MemorySource memory(&cells, per_row);
    const swr_cell_source source{MemorySource::rows, &memory};
    swr_set_cell_source(&source);
    // Fewer, as many and more cell rows than page rows, either way up.
    struct Place {
        std::int32_t row, col, row_extent, col_extent;
    };
    const Place places[] = {{3, -5, 70, 60}, {90, 50, -40, -30}, {10, 20, 50, 33}, {40, 0, 24, 64}};
    g_record_words.clear();
    g_cell_row = swr_set_record_handler(SWR_REC_CELL_ARRAY, watch_cells);
    for (int ct : {0, 3, 4})
        for (int model : {0, 1}) {
            if (ct == 4 && model == 1) continue;
            const auto given = drawtest::draw(ct, model, 100, 64, false, [&] {
                drawtest::define_dither_patterns();
                for (const Place& p : places)
                    swr_draw_cell_array(p.row, p.col, p.row_extent, p.col_extent, per_row, rows, 0, 0, 0, 0,
                                        0, cells.data());
            });
            for (bool banded : {false, true}) {
                memory.calls.clear();
                const auto asked = drawtest::draw(ct, model, 100, 64, banded, [&] {
                    drawtest::define_dither_patterns();
                    for (int k = 0; k < 4; ++k) {
                        const Place& p = places[k];
                        EXPECT_EQ(
                            swr_draw_cell_rows(p.row, p.col, p.row_extent, p.col_extent, per_row, rows, k),
                            0);
                    }
                });
                EXPECT_EQ(given.px, asked.px) << ct << "/" << model << (banded ? " banded" : "");
                for (int p = 0; p < 4; p++) EXPECT_EQ(given.planes[p], asked.planes[p]) << ct << "/" << model;
                // Over the bands every cell row of an array is asked for once
                // (a row two bands show, twice), a band's share at a time
                // (upwards arrays from their last cell rows on).
                for (int k = 0; k < 4; ++k) {
                    std::vector<MemorySource::Call> mine;
                    for (const auto& c : memory.calls)
                        if (c.id == k) mine.push_back(c);
                    std::sort(mine.begin(), mine.end(),
                              [](const auto& x, const auto& y) { return x.first < y.first; });
                    std::int64_t next = 0;
                    for (const auto& c : mine) {
                        EXPECT_TRUE(c.first == next || c.first == next - 1)
                            << k << ": " << c.first << ", " << next;
                        if (banded) {
                            EXPECT_LE(c.count, 16 * rows / 24 + 2) << k;
                        }
                        next = c.first + c.count;
                    }
                    EXPECT_EQ(next, rows) << k;
                }
            }
        }
    swr_set_record_handler(SWR_REC_CELL_ARRAY, g_cell_row);
    swr_set_cell_source(nullptr);
    // The records from the source hold no cells: the header, the id and the end word.
    ASSERT_FALSE(g_record_words.empty());
    EXPECT_EQ(g_record_words.back(), 11 + 1 + 1);
}

TEST(CellArray, ASourceThatFailsFailsThePage) {
    std::vector<std::uint32_t> cells(4 * 10, static_cast<std::uint32_t>(rgb(1, 2, 3)));
    MemorySource memory(&cells, 4, true);
    const swr_cell_source source{MemorySource::rows, &memory};
    EXPECT_EQ(swr_draw_cell_rows(0, 0, 10, 8, 4, 10, 0), -1) << "no page open";
    static bool failed_in_band;
    failed_in_band = false;
    const swr_record_fn kept = swr_set_record_handler(SWR_REC_CELL_ARRAY, [](const swr_record* r) {
        const int got = swr_rec_cell_array(r);
        failed_in_band = failed_in_band || swr_page_failed();
        return got;
    });
    for (bool banded : {false, true}) {
        drawtest::draw(4, 0, 40, 8, banded, [&] {
            EXPECT_EQ(swr_draw_cell_rows(0, 0, 10, 8, 4, 10, 0), -1) << "no source";
            swr_set_cell_source(&source);
            // Drawn at once the failure is answered; recorded, the page fails when a band draws the cells.
            EXPECT_EQ(swr_draw_cell_rows(0, 0, 30, 8, 4, 10, 0), banded ? 0 : -1);
            EXPECT_FALSE(swr_page_failed());
        });
        swr_set_cell_source(nullptr);
    }
    swr_set_record_handler(SWR_REC_CELL_ARRAY, kept);
    EXPECT_TRUE(failed_in_band);
    EXPECT_FALSE(memory.calls.empty());
}

// Indexed cells like a glyph's: index 0 the transparent colour, the others
// greys and a few colours, `per_row` cells a row padded to 4 bytes; `solid`:
// the ring's cells of one index for a few rows at a time, as inside a large glyph.
struct Indexed {
    std::int32_t per_row, rows;
    std::vector<std::uint32_t> palette;
    std::vector<unsigned char> bytes;  // padded rows
    Indexed(std::int32_t n, std::int32_t r, int colours, bool solid = false) : per_row(n), rows(r) {
        for (int i = 0; i < colours; i++)
            palette.push_back(i == 0  ? 0xFFFFFF00u
                              : i % 5 ? static_cast<std::uint32_t>(rgb(255 - i, 255 - i, 255 - i))
                                      : static_cast<std::uint32_t>(rgb(i, 200, 255 - i)));
        const std::int64_t row_bytes = swr_cell_index_row_bytes(n);
        bytes.assign(static_cast<std::size_t>(row_bytes * r), 0);
        // A ring of ink with soft edges: transparent outside and in its hole.
        for (std::int32_t y = 0; y < r; y++)
            for (std::int32_t x = 0; x < n; x++) {
                const double dx = (x - n / 2.0) / n, dy = (y - r / 2.0) / r, d = dx * dx + dy * dy;
                const int inside = solid ? y / 3 % colours : (x * 7 + y * 13) % colours;
                const int v = d < 0.04 || d > 0.2 ? 0 : inside;
                bytes[static_cast<std::size_t>(y * row_bytes + x)] = static_cast<unsigned char>(v);
            }
    }
    // The same cells as 32-bit colours.
    std::vector<std::uint32_t> cells() const {
        std::vector<std::uint32_t> out;
        const std::int64_t row_bytes = swr_cell_index_row_bytes(per_row);
        for (std::int32_t y = 0; y < rows; y++)
            for (std::int32_t x = 0; x < per_row; x++)
                out.push_back(palette[bytes[static_cast<std::size_t>(y * row_bytes + x)]]);
        return out;
    }
};

// Indexed cells draw exactly the pixels of the same cells given as colours:
// every colour type and model, drawn at once and in bands, one cell a pixel
// (a glyph's cells, columns running either way) and larger cells, rows either
// way, cut by the page's edges and the clip, under the drawing modes and the
// protection mask; what a later primitive draws is the same too.
TEST(CellArray, IndexedCellsDrawTheCellsOfTheirColours) {
    struct Place {
        std::int32_t row, col, row_extent, col_extent;
        bool transparency;
    };
    const Indexed glyph(37, 29, 256), coarse(9, 7, 12), solid(61, 40, 256, true);
    const Place places[] = {
        {3, 1, 29, 37, true},     {40, 60, 29, -37, true},  {95, 20, -29, 37, true}, {5, -11, 29, 37, true},
        {60, 50, 29, -37, false}, {20, 75, 29, -37, true},  {10, 3, 50, 60, true},   {99, 60, -40, -45, true},
        {45, 7, 40, 61, true},    {50, 80, 40, -61, false},
    };
    const auto cells_g = glyph.cells(), cells_c = coarse.cells(), cells_s = solid.cells();
    const int modes[] = {3, 6, 1, 7};
    for (int ct = 0; ct <= 4; ct++)
        for (int model : {0, 1}) {
            if (ct == 4 && model == 1) continue;
            for (bool banded : {false, true})
                for (bool guarded : {false, true}) {
                    auto script = [&](bool indexed) {
                        drawtest::define_dither_patterns();
                        if (guarded) {
                            const std::int32_t sizes[1] = {4};
                            const std::int32_t shield[8] = {20, 10, 20, 40, 60, 40, 60, 10};
                            swr_set_protection_region(3, 1, 1, sizes, shield);
                        }
                        int k = 0;
                        for (const Place& p : places) {
                            const Indexed& in = k < 6 ? glyph : k < 8 ? coarse : solid;
                            const auto& in_colours = k < 6 ? cells_g : k < 8 ? cells_c : cells_s;
                            swr_set_draw_mode(modes[k % 4], 100);
                            if (k == 5) swr_set_clip_rectangle(25, 80, 50, 90);
                            if (indexed)
                                swr_draw_cell_indexed(p.row, p.col, p.row_extent, p.col_extent, in.per_row,
                                                      in.rows, p.transparency, 0xFFFFFF00, in.palette.data(),
                                                      static_cast<std::int32_t>(in.palette.size()),
                                                      in.bytes.data());
                            else
                                swr_draw_cell_array(p.row, p.col, p.row_extent, p.col_extent, in.per_row,
                                                    in.rows, p.transparency,
                                                    static_cast<std::int32_t>(0xFFFFFF00), 0, 0, 0,
                                                    in_colours.data());
                            if (k == 5) swr_set_clip_rectangle(0, 0, 99, 89);
                            k++;
                        }
                        // A span with the patterns the cells left selected.
                        if (!banded && model == 1) swr_put_cell_image(0, 2, 70, 98);
                    };
                    SCOPED_TRACE("colour type " + std::to_string(ct) + " model " + std::to_string(model) +
                                 (banded ? " banded" : "") + (guarded ? " protected" : ""));
                    const auto colours = drawtest::draw(ct, model, 100, 90, banded, [&] { script(false); });
                    const auto indexed = drawtest::draw(ct, model, 100, 90, banded, [&] { script(true); });
                    EXPECT_EQ(colours.px, indexed.px);
                    bool ink = false;
                    for (int p = 0; p < 4; p++) {
                        EXPECT_EQ(colours.planes[p], indexed.planes[p]) << "plane " << p;
                        for (std::uint16_t w : indexed.planes[p]) ink = ink || (w != 0 && w != 0xFFFF);
                    }
                    for (std::uint32_t v : indexed.px) ink = ink || v != 0xFFFFFF07u;
                    EXPECT_TRUE(ink);
                }
        }
}

// A byte a cell in the record: the header, the colours, the padded index rows and the end word.
TEST(CellArray, IndexedCellsAreRecordedAByteACell) {
    const Indexed glyph(37, 29, 256);
    g_record_words.clear();
    g_cell_row = swr_set_record_handler(SWR_REC_CELL_ARRAY, watch_cells);
    drawtest::draw(4, 0, 64, 64, true, [&] {
        EXPECT_EQ(swr_draw_cell_indexed(3, 50, 29, -37, glyph.per_row, glyph.rows, 1,
                                        static_cast<std::int32_t>(0xFFFFFF00), glyph.palette.data(), 256,
                                        glyph.bytes.data()),
                  0);
    });
    swr_set_record_handler(SWR_REC_CELL_ARRAY, g_cell_row);
    ASSERT_FALSE(g_record_words.empty());
    for (std::int64_t words : g_record_words) EXPECT_EQ(words, 11 + 256 + 29 * 40 / 4 + 1);
}

TEST(CellArray, IndexedCellsRefusedWithoutCellsColoursOrPage) {
    const unsigned char cell[4] = {0, 0, 0, 0};
    const std::uint32_t palette[1] = {0};
    EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 1, 1, 0, 0, palette, 1, cell), -1) << "no page open";
    auto img = drawtest::draw(4, 0, 8, 8, false, [&] {
        EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 1, 1, 0, 0, nullptr, 1, cell), -1);
        EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 1, 1, 0, 0, palette, 0, cell), -1);
        EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 1, 1, 0, 0, palette, 257, cell), -1);
        EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 1, 1, 0, 0, palette, 1, nullptr), -1);
        EXPECT_EQ(swr_draw_cell_indexed(0, 0, 4, 4, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, palette, 1, cell), -1);
    });
    for (std::uint32_t p : img.px) EXPECT_EQ(p, 0xFFFFFF07u);
}

// A cell array record whose kind is unknown, whose colours are none or too
// many, or whose payload is shorter than its counts is damage: the page fails.
TEST(CellArray, DamagedCellRecordsFailThePage) {
    struct Case {
        const char* what;
        std::int32_t one_bit, colours,
            words;  // words of colours and cells between the header and the end word
    } cases[] = {
        {"indexed, as recorded", 3, 2, 2 + 2}, {"no colours", 3, 0, 2 + 2},  {"257 colours", 3, 257, 257 + 2},
        {"indexed, short", 3, 2, 2 + 0},       {"unknown kind 5", 5, 0, 64}, {"32-bit, short", 0, 0, 6},
    };
    static bool failed;
    const swr_record_fn kept = swr_set_record_handler(SWR_REC_CELL_ARRAY, [](const swr_record* r) {
        const int got = swr_rec_cell_array(r);
        failed = failed || got == SWR_RECORD_DAMAGED || swr_page_failed();
        return got;
    });
    for (const Case& c : cases) {
        failed = false;
        drawtest::draw(4, 0, 40, 8, true, [&] {
            // 4 cells a row, 2 rows: one word of indexes a row.
            const std::int32_t head[11] = {0, 0, 2, 4, 4, 2, 0, 0, c.one_bit, c.colours, 0};
            std::vector<std::int32_t> rest(static_cast<std::size_t>(c.words), 0);
            const std::int32_t tail[1] = {0};
            const std::int32_t* parts[3] = {head, rest.data(), tail};
            const std::int64_t counts[3] = {11, c.words, 1};
            swr_record_rows(SWR_REC_CELL_ARRAY, 0, 1, parts, counts, 3);
        });
        EXPECT_EQ(failed, c.one_bit != 3 || c.colours != 2 || c.words != 4) << c.what;
    }
    swr_set_record_handler(SWR_REC_CELL_ARRAY, kept);
}

}  // namespace
