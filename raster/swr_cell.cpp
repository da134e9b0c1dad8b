#include "raster/swr_cell.h"

#include <algorithm>
#include <cstring>

#include "base/dara_log.h"
#include "raster/swr_bands.h"
#include "raster/swr_colour.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_records.h"
#include "raster/swr_state.h"

namespace {

constexpr int kHeadWords = 11;
// The one-bit word of a record whose cells come from the cell source (the
// recorded word is otherwise 0 or 1); one further word holds the source's id.
constexpr std::int32_t kFromSource = 2;

const swr_cell_source* g_source = nullptr;

// The header of a cell array as it is recorded.
struct cell_head {
    std::int32_t first_row, first_col, row_extent, col_extent, per_row, rows, transparency, transparent,
        one_bit, colour0, colour1;
};

// Words of the cells, or -1 when they cannot be held in a record.
std::int64_t cell_words(std::int64_t per_row, std::int64_t rows, bool one_bit) {
    if (per_row < 1 || rows < 1 || per_row > INT32_MAX || rows > INT32_MAX) return -1;
    const std::int64_t row_words = one_bit ? swr_cell_bit_row_bytes(per_row) / 4 : per_row;
    if (row_words > (INT64_C(1) << 31) / rows) return -1;
    return row_words * rows;
}

// The colour of cell (row, col).
std::uint32_t cell_colour(const cell_head& h, const void* cells, std::int64_t row, std::int64_t col) {
    if (h.one_bit == 1) {
        const auto* bytes = static_cast<const unsigned char*>(cells);
        const unsigned char b = bytes[row * swr_cell_bit_row_bytes(h.per_row) + col / 8];
        return static_cast<std::uint32_t>(b >> (7 - col % 8) & 1 ? h.colour1 : h.colour0);
    }
    return static_cast<const std::uint32_t*>(cells)[row * h.per_row + col];
}

// Draws the cells into the current band; the cells of a record from the
// source (`id`) are asked for, the rows the band shows. 0, or -1 when the
// source could not give them.
int draw_cells(const cell_head& h, const void* cells, std::int32_t id = 0) {
    swr_page_state& s = swr_page;
    const swr_fill_window w = swr_band_window();
    if (w.last_row < w.first_row || w.last_col < w.first_col) return 0;
    // The image's rows and columns (inclusive), whichever way its axes run.
    const std::int64_t r0 = h.first_row, r1 = std::int64_t(h.first_row) + h.row_extent;
    const std::int64_t c0 = h.first_col, c1 = std::int64_t(h.first_col) + h.col_extent;
    const std::int64_t row_lo = h.row_extent >= 0 ? r0 : r1 + 1, row_hi = h.row_extent >= 0 ? r1 - 1 : r0;
    const std::int64_t col_lo = std::min(c0, c1), col_hi = std::max(c0, c1);
    if (h.row_extent == 0 || h.col_extent == 0) return 0;
    if (row_hi < w.first_row || row_lo > w.last_row || col_hi < w.first_col || col_lo > w.last_col) return 0;

    const bool convert = swr_profile_loaded();
    const std::int64_t row_span = h.row_extent >= 0 ? h.row_extent : -std::int64_t(h.row_extent);
    const std::int64_t from = std::max<std::int64_t>(row_lo, w.first_row);
    const std::int64_t to = std::min<std::int64_t>(row_hi, w.last_row);
    auto cell_row_of = [&](std::int64_t row) {
        const std::int64_t distance = row >= r0 ? row - r0 : r0 - row;
        return std::min<std::int64_t>(distance * h.rows / row_span, h.rows - 1);
    };
    // The cells given start at this cell row.
    std::int64_t first_cell_row = 0;
    if (h.one_bit == kFromSource) {
        // The band asks for the cell rows from its row nearest the first
        // corner up to those the next band starts with, and past its last
        // row to the array's end: over the bands every cell row is asked
        // for, each once (but a row that two bands show), shown or not.
        const bool down = h.row_extent >= 0;
        const std::int64_t near = down ? from : to, far = down ? to : from, next = down ? to + 1 : from - 1;
        const std::int64_t last = next > row_hi || next < row_lo ? h.rows - 1 : cell_row_of(next) - 1;
        first_cell_row = cell_row_of(near);
        const std::int64_t count = std::max(cell_row_of(far), last) - first_cell_row + 1;
        cells =
            g_source && g_source->rows ? g_source->rows(g_source->user, id, first_cell_row, count) : nullptr;
        if (!cells) return -1;
    }
    const bool planes = s.raster_model == SWR_MODEL_PLANES;
    bool have_previous = false;
    std::uint32_t previous = 0;
    // The band's target, taken again when the patterns change; a run of
    // neighbouring cells of one colour is written as one span.
    swr_span_target t = swr_band_target();
    std::int64_t run_lo = 0, run_hi = -1, run_row = 0;
    std::uint32_t run_colour = 0;
    auto put_run = [&]() {
        if (run_lo > run_hi) return;
        int r;
        if (planes) {
            if (!have_previous || run_colour != previous) {
                swr_select_colour_patterns(run_colour);
                t = swr_band_target();
            }
            have_previous = true;
            previous = run_colour;
            r = swr_target_spans_planes(t, SWR_RUN_ROW, 0, static_cast<int>(run_lo), static_cast<int>(run_hi),
                                        static_cast<int>(run_row));
        } else {
            r = swr_target_spans_32(t, run_hi - run_lo + 1, 1, run_row * s.page_width + run_lo, run_colour);
        }
        if (r == 0) s.band_blank = 0;
        run_hi = run_lo - 1;
    };
    for (std::int64_t row = from; row <= to; row++) {
        const std::int64_t cell_row = cell_row_of(row) - first_cell_row;
        const std::int64_t band_row = row - s.band_first_row;
        for (std::int64_t k = 0; k < h.per_row; k++) {
            // Cell k from its start up to the next cell's start.
            const std::int64_t a = c0 + k * h.col_extent / h.per_row;
            const std::int64_t b = c0 + (k + 1) * h.col_extent / h.per_row;
            std::int64_t lo = h.col_extent > 0 ? a : b + 1, hi = h.col_extent > 0 ? b - 1 : a;
            lo = std::max<std::int64_t>(lo, w.first_col);
            hi = std::min<std::int64_t>(hi, w.last_col);
            if (lo > hi) continue;
            std::uint32_t colour = cell_colour(h, cells, cell_row, k);
            if (h.transparency && colour == static_cast<std::uint32_t>(h.transparent)) continue;
            if (convert) {
                auto c = static_cast<std::int32_t>(colour);
                swr_convert_color(&c);
                colour = static_cast<std::uint32_t>(c);
            }
            if (run_lo <= run_hi && colour == run_colour && (lo == run_hi + 1 || hi + 1 == run_lo)) {
                run_lo = std::min(run_lo, lo);
                run_hi = std::max(run_hi, hi);
                continue;
            }
            put_run();
            run_lo = lo;
            run_hi = hi;
            run_row = band_row;
            run_colour = colour;
        }
        put_run();
    }
    return 0;
}

// Records a cell array (its cells, or the source's id) for the bands of its rows.
int record_cells(const cell_head& h, const void* cells, std::int64_t words) {
    const std::int64_t low = std::min<std::int64_t>(h.first_row, std::int64_t(h.first_row) + h.row_extent);
    const std::int64_t high = std::max<std::int64_t>(h.first_row, std::int64_t(h.first_row) + h.row_extent);
    const std::int32_t tail[1] = {0};
    const std::int32_t* parts[3] = {reinterpret_cast<const std::int32_t*>(&h),
                                    static_cast<const std::int32_t*>(cells), tail};
    const std::int64_t counts[3] = {kHeadWords, words, 1};
    return swr_record_rows(
        SWR_REC_CELL_ARRAY, static_cast<std::int32_t>(std::max<std::int64_t>(low, INT32_MIN)),
        static_cast<std::int32_t>(std::min<std::int64_t>(high, INT32_MAX)), parts, counts, 3);
}

}  // namespace

int swr_put_cell_image(int, std::int32_t first_col, std::int32_t last_col, std::int32_t band_row) {
    if (last_col < first_col) return -1;
    return swr_fill_spans_planes(std::int64_t(last_col) - first_col + 1, 1, 0, first_col, last_col, band_row,
                                 SWR_RUN_ROW);
}

int swr_draw_cell_array(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                        std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                        std::int32_t transparency, std::int32_t transparent, std::int32_t one_bit,
                        std::int32_t colour0, std::int32_t colour1, const void* cells) {
    if (!swr_page_is_open() || cells_per_row < 1 || cell_rows < 1 || !cells) return -1;
    const std::int64_t words = cell_words(cells_per_row, cell_rows, one_bit != 0);
    if (words < 0) {
        log_report(100, "malloc failure in 'swr_mem_band_work'\n");
        return -1;
    }
    const cell_head h{first_row,    first_col,   row_extent,      col_extent, cells_per_row, cell_rows,
                      transparency, transparent, one_bit ? 1 : 0, colour0,    colour1};
    if (swr_page_recording()) return record_cells(h, cells, words);
    draw_cells(h, cells);
    return 0;
}

void swr_set_cell_source(const swr_cell_source* source) {
    g_source = source;
}

int swr_draw_cell_rows(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                       std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                       std::int32_t id) {
    if (!swr_page_is_open() || cells_per_row < 1 || cell_rows < 1 || !g_source) return -1;
    // The cells of the whole array must be such as a record could hold.
    if (cell_words(cells_per_row, cell_rows, false) < 0) {
        log_report(100, "malloc failure in 'swr_mem_band_work'\n");
        return -1;
    }
    const cell_head h{first_row, first_col,   row_extent, col_extent, cells_per_row, cell_rows, 0,
                      0,         kFromSource, 0,          0};
    if (swr_page_recording()) {
        const std::int32_t word[1] = {id};
        return record_cells(h, word, 1);
    }
    return draw_cells(h, nullptr, id);
}

int swr_rec_cell_array(const swr_record* r) {
    if (r->word_count < kHeadWords) return SWR_RECORD_DAMAGED;
    cell_head h;
    std::memcpy(&h, r->words, sizeof h);
    if (h.one_bit == kFromSource) {
        if (kHeadWords + 1 > r->word_count || h.per_row < 1 || h.rows < 1) return SWR_RECORD_DAMAGED;
        if (draw_cells(h, nullptr, r->words[kHeadWords]) != 0) {
            // The band would miss the cells: the page cannot be drawn whole.
            if (!swr_page.read_failed)
                log_report(300, "swr_output_bands: the cells of band %ld could not be had\n",
                           static_cast<long>(r->band));
            swr_page.read_failed = 1;
        }
        return 0;
    }
    const std::int64_t words = cell_words(h.per_row, h.rows, h.one_bit != 0);
    if (words < 0 || kHeadWords + words > r->word_count) return SWR_RECORD_DAMAGED;
    draw_cells(h, r->words + kHeadWords);
    return 0;
}
