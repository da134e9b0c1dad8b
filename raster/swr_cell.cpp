#include "raster/swr_cell.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
// The one-bit word of a record of indexed cells: its colour0 word holds the
// number of colours, which follow the header, and the index rows follow them.
constexpr std::int32_t kIndexed = 3;
constexpr int kIndexes = 256;

const swr_cell_source* g_source = nullptr;

// The header of a cell array as it is recorded.
struct cell_head {
    std::int32_t first_row, first_col, row_extent, col_extent, per_row, rows, transparency, transparent,
        one_bit, colour0, colour1;
};

// Bytes of a row of cells of the header's kind.
std::int64_t cell_row_bytes(std::int64_t per_row, std::int32_t one_bit) {
    if (one_bit == 1) return swr_cell_bit_row_bytes(per_row);
    if (one_bit == kIndexed) return swr_cell_index_row_bytes(per_row);
    return per_row * 4;
}

// Words of the cells, or -1 when they cannot be held in a record.
std::int64_t cell_words(std::int64_t per_row, std::int64_t rows, std::int32_t one_bit) {
    if (per_row < 1 || rows < 1 || per_row > INT32_MAX || rows > INT32_MAX) return -1;
    const std::int64_t row_words = cell_row_bytes(per_row, one_bit) / 4;
    if (row_words > (INT64_C(1) << 31) / rows) return -1;
    return row_words * rows;
}

// The colours of a record's indexes as they are drawn (converted by the
// profile), and whether each is drawn: not the transparent colour, and within
// the record's colours.
struct index_colours {
    std::uint32_t colour[kIndexes];
    bool shown[kIndexes];
};

// Indexed cells of one cell a pixel across on bit planes: each word of 16
// pixels takes its pixels' bits from the pattern rows of their colours and is
// written once a plane. The drawing modes act bit by bit, so the words are
// those the runs of equal colours would write; the patterns left selected are
// those of the last cell drawn, as after the runs.
template <class CellRowOf>
void draw_indexed_planes(const cell_head& h, const unsigned char* cells, const index_colours& ic,
                         std::int64_t from, std::int64_t to, const swr_fill_window& w,
                         CellRowOf cell_row_of) {
    swr_page_state& s = swr_page;
    const swr_span_target t = swr_band_target();
    const bool forward = h.col_extent > 0;
    const std::int64_t c0 = h.first_col;
    // The pixels of the cells, the window's and the band's columns.
    std::int64_t x_lo = forward ? c0 : c0 - h.per_row + 1, x_hi = forward ? c0 + h.per_row - 1 : c0;
    x_lo = std::max<std::int64_t>({x_lo, w.first_col, 0});
    x_hi = std::min<std::int64_t>({x_hi, w.last_col, std::int64_t(t.width) - 1});
    if (x_lo > x_hi || from > to) return;
    // Each index's pattern rows by plane and pattern row, and its mask, all
    // ones when drawn (the rows of an index not drawn are not looked at, its
    // mask masks them out). On a single plane both go in one word an index for
    // each pattern row, the mask above the pattern bits (zero for an index not
    // drawn). The patterns are taken when the first cell is drawn: a draw that
    // draws nothing selects none.
    static std::uint16_t g_rows[4][16][kIndexes];
    static std::uint32_t g_row_bits[16][kIndexes];
    static std::uint16_t g_shown[kIndexes];
    for (int i = 0; i < kIndexes; i++) g_shown[i] = ic.shown[i] ? 0xFFFF : 0;
    const unsigned written = swr_planes_written(t.colour_type);
    const bool one_plane = written == 1;
    bool resolved = false;
    auto resolve = [&]() {
        const int colours = std::clamp<int>(h.colour0, 0, kIndexes);
        if (one_plane)
            for (int i = 0; i < kIndexes; i++)
                if (!ic.shown[i])
                    for (int r = 0; r < 16; r++) g_row_bits[r][i] = 0;
        for (int i = 0; i < colours; i++) {
            if (!ic.shown[i]) continue;
            swr_select_colour_patterns(ic.colour[i]);
            const swr_span_target ti = swr_band_target();
            if (one_plane) {
                const std::uint16_t* pattern = ti.pattern[0];
                for (int r = 0; r < 16; r++) g_row_bits[r][i] = 0xFFFF0000u | (pattern ? pattern[r] : 0u);
                continue;
            }
            for (int plane = 0; plane < 4; plane++) {
                if (!(written & (1u << plane))) continue;
                const std::uint16_t* pattern = ti.pattern[plane];
                for (int r = 0; r < 16; r++) g_rows[plane][r][i] = pattern ? pattern[r] : std::uint16_t{0};
            }
        }
        resolved = true;
    };
    const std::int64_t row_bytes = swr_cell_index_row_bytes(h.per_row);
    // A row's words: their masks and each plane's pattern bits.
    const std::int64_t first_word = x_lo / 16, words = x_hi / 16 - first_word + 1;
    static std::vector<std::uint16_t> g_words;
    if (static_cast<std::int64_t>(g_words.size()) < 5 * words)
        g_words.resize(static_cast<std::size_t>(5 * words));
    std::uint16_t* masks = g_words.data();
    std::uint16_t* patterns[4] = {masks + words, masks + 2 * words, masks + 3 * words, masks + 4 * words};
    // The last cell drawn in the order of the runs (rows down, cells along each row).
    int last_index = -1;
    for (std::int64_t row = from; row <= to; row++) {
        const std::int64_t band_row = row - s.band_first_row;
        const unsigned char* line = cells + cell_row_of(row) * row_bytes;
        const bool in_band = band_row >= 0 && band_row < t.rows;
        const int pattern_row = in_band ? static_cast<int>(band_row % 16) : 0;
        // The mask and pattern bits of word j, pixels xa .. xb, whose cells lie side by side from
        // `at` on, the other way round when the columns run back.
        auto compose = [&](std::int64_t j, std::int64_t xa, std::int64_t xb) {
            const unsigned char* at = line + (forward ? xa - c0 : c0 - xa);
            const unsigned first = static_cast<unsigned>(xa % 16), n = static_cast<unsigned>(xb - xa + 1);
            if (one_plane && resolved) {
                // Each pixel's mask and pattern bit at once.
                const std::uint32_t* bits = g_row_bits[pattern_row];
                std::uint32_t mp = 0;
                if (n == 16 && forward) {
#pragma GCC unroll 16
                    for (unsigned b = 0; b < 16; b++) mp |= bits[at[b]] & (0x80008000u >> b);
                } else if (n == 16) {
#pragma GCC unroll 16
                    for (unsigned b = 0; b < 16; b++) mp |= bits[*(at - b)] & (0x80008000u >> b);
                } else {
                    for (unsigned b = 0; b < n; b++)
                        mp |= bits[forward ? at[b] : *(at - b)] & (0x80008000u >> (first + b));
                }
                masks[j] = static_cast<std::uint16_t>(mp >> 16);
                patterns[0][j] = static_cast<std::uint16_t>(mp);
                return;
            }
            unsigned m = 0, p[4] = {0, 0, 0, 0};
            for (unsigned b = 0; b < n; b++) {
                const unsigned i = forward ? at[b] : *(at - b);
                const unsigned bit = (0x8000u >> (first + b)) & g_shown[i];
                m |= bit;
                if (!resolved) continue;  // the mask tells whether to resolve
                for (int plane = 0; plane < 4; plane++) p[plane] |= g_rows[plane][pattern_row][i] & bit;
            }
            masks[j] = static_cast<std::uint16_t>(m);
            for (int plane = 0; plane < 4; plane++) patterns[plane][j] = static_cast<std::uint16_t>(p[plane]);
        };
        bool any = false;
        for (std::int64_t j = 0; j < words; j++) {
            const std::int64_t word = first_word + j;
            const std::int64_t xa = std::max(x_lo, word * 16), xb = std::min(x_hi, word * 16 + 15);
            masks[j] = 0;
            if (xb - xa == 15) {
                // A whole word of one index (no ink, or a glyph's inside): its
                // mask and pattern rows as they are.
                std::uint64_t a, b;
                const unsigned char* at = line + (forward ? xa - c0 : c0 - xb);
                std::memcpy(&a, at, 8);
                std::memcpy(&b, at + 8, 8);
                const unsigned v = at[0];
                if (a == b && a == 0x0101010101010101ull * v) {
                    if (!ic.shown[v]) continue;
                    if (!resolved) resolve();
                    masks[j] = 0xFFFF;
                    if (one_plane) {
                        patterns[0][j] = static_cast<std::uint16_t>(g_row_bits[pattern_row][v]);
                    } else {
                        for (int plane = 0; plane < 4; plane++)
                            patterns[plane][j] = g_rows[plane][pattern_row][v];
                    }
                    any = true;
                    continue;
                }
            }
            compose(j, xa, xb);
            if (masks[j] && !resolved) {
                resolve();
                compose(j, xa, xb);
            }
            any = any || masks[j] != 0;
        }
        if (!any) continue;
        // The highest cell drawn: the last pixel drawn, the first when the columns run back.
        std::int64_t j = forward ? words - 1 : 0;
        while (!masks[j]) j += forward ? -1 : 1;
        const std::int64_t x =
            (first_word + j) * 16 + (forward ? 15 - __builtin_ctz(masks[j]) : __builtin_clz(masks[j]) - 16);
        last_index = line[forward ? x - c0 : c0 - x];
        if (!in_band) continue;
        swr_target_row_planes(t, static_cast<int>(band_row), static_cast<int>(first_word),
                              static_cast<int>(words), masks, patterns);
        s.band_blank = 0;
    }
    if (last_index >= 0) swr_select_colour_patterns(ic.colour[last_index]);
}

// Draws the cells into the current band; the cells of a record from the
// source (`id`) are asked for, the rows the band shows; indexed cells take
// their colours from `palette` (the header's colour0 of them). 0, or -1 when
// the source could not give them.
int draw_cells(const cell_head& h, const void* cells, std::int32_t id = 0,
               const std::uint32_t* palette = nullptr) {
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
    const bool indexed = h.one_bit == kIndexed;
    index_colours* ic = nullptr;
    static index_colours g_index_colours;
    if (indexed) {
        ic = &g_index_colours;
        for (int i = 0; i < kIndexes; i++) {
            const bool known = i < h.colour0;
            const std::uint32_t c = known ? palette[i] : 0;
            ic->shown[i] = known && !(h.transparency && c == static_cast<std::uint32_t>(h.transparent));
            auto v = static_cast<std::int32_t>(c);
            if (ic->shown[i] && convert) swr_convert_color(&v);
            ic->colour[i] = static_cast<std::uint32_t>(v);
        }
    }
    const std::int64_t row_bytes = cell_row_bytes(h.per_row, h.one_bit);
    // One cell a pixel across: cell k is the pixel c0 + k (c0 - k when the columns run back).
    const std::int64_t col_span = h.col_extent >= 0 ? h.col_extent : -std::int64_t(h.col_extent);
    const bool unit = col_span == h.per_row;
    const bool planes = s.raster_model == SWR_MODEL_PLANES;
    if (planes && indexed && unit) {
        draw_indexed_planes(h, static_cast<const unsigned char*>(cells), *ic, from, to, w, cell_row_of);
        return 0;
    }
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
        const auto* bytes = static_cast<const unsigned char*>(cells) + cell_row * row_bytes;
        for (std::int64_t k = 0; k < h.per_row; k++) {
            // Cell k from its start up to the next cell's start.
            std::int64_t lo, hi;
            if (unit) {
                lo = hi = h.col_extent > 0 ? c0 + k : c0 - k;
            } else {
                const std::int64_t a = c0 + k * h.col_extent / h.per_row;
                const std::int64_t b = c0 + (k + 1) * h.col_extent / h.per_row;
                lo = h.col_extent > 0 ? a : b + 1;
                hi = h.col_extent > 0 ? b - 1 : a;
            }
            lo = std::max<std::int64_t>(lo, w.first_col);
            hi = std::min<std::int64_t>(hi, w.last_col);
            if (lo > hi) continue;
            std::uint32_t colour;
            if (indexed) {
                const unsigned char i = bytes[k];
                if (!ic->shown[i]) continue;
                colour = ic->colour[i];
            } else {
                if (h.one_bit == 1)
                    colour =
                        static_cast<std::uint32_t>(bytes[k / 8] >> (7 - k % 8) & 1 ? h.colour1 : h.colour0);
                else
                    colour = reinterpret_cast<const std::uint32_t*>(bytes)[k];
                if (h.transparency && colour == static_cast<std::uint32_t>(h.transparent)) continue;
                if (convert) {
                    auto c = static_cast<std::int32_t>(colour);
                    swr_convert_color(&c);
                    colour = static_cast<std::uint32_t>(c);
                }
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

// Records a cell array (its cells, or the source's id; the colours of indexed
// cells before them) for the bands of its rows.
int record_cells(const cell_head& h, const void* cells, std::int64_t words,
                 const std::uint32_t* palette = nullptr, std::int64_t colours = 0) {
    const std::int64_t low = std::min<std::int64_t>(h.first_row, std::int64_t(h.first_row) + h.row_extent);
    const std::int64_t high = std::max<std::int64_t>(h.first_row, std::int64_t(h.first_row) + h.row_extent);
    const std::int32_t tail[1] = {0};
    const auto* head = reinterpret_cast<const std::int32_t*>(&h);
    const auto* given = static_cast<const std::int32_t*>(cells);
    // Header, [colours,] cells, end word.
    const std::int32_t* parts[4] = {head, given, tail, nullptr};
    std::int64_t counts[4] = {kHeadWords, words, 1, 0};
    int part_count = 3;
    if (palette) {
        parts[1] = reinterpret_cast<const std::int32_t*>(palette);
        parts[2] = given;
        parts[3] = tail;
        counts[1] = colours;
        counts[2] = words;
        counts[3] = 1;
        part_count = 4;
    }
    return swr_record_rows(
        SWR_REC_CELL_ARRAY, static_cast<std::int32_t>(std::max<std::int64_t>(low, INT32_MIN)),
        static_cast<std::int32_t>(std::min<std::int64_t>(high, INT32_MAX)), parts, counts, part_count);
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
    const std::int64_t words = cell_words(cells_per_row, cell_rows, one_bit ? 1 : 0);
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

int swr_draw_cell_indexed(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                          std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                          std::int32_t transparency, std::int32_t transparent, const std::uint32_t* palette,
                          std::int32_t colours, const unsigned char* cells) {
    if (!swr_page_is_open() || cells_per_row < 1 || cell_rows < 1 || !cells || !palette || colours < 1 ||
        colours > kIndexes)
        return -1;
    const std::int64_t words = cell_words(cells_per_row, cell_rows, kIndexed);
    if (words < 0) {
        log_report(100, "malloc failure in 'swr_mem_band_work'\n");
        return -1;
    }
    const cell_head h{first_row,   first_col, row_extent, col_extent, cells_per_row, cell_rows, transparency,
                      transparent, kIndexed,  colours,    0};
    if (swr_page_recording()) return record_cells(h, cells, words, palette, colours);
    draw_cells(h, cells, 0, palette);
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
    if (cell_words(cells_per_row, cell_rows, 0) < 0) {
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
    if (h.one_bit == kIndexed) {
        const std::int64_t words = cell_words(h.per_row, h.rows, kIndexed);
        if (words < 0 || h.colour0 < 1 || h.colour0 > kIndexes ||
            kHeadWords + h.colour0 + words > r->word_count)
            return SWR_RECORD_DAMAGED;
        const std::int32_t* palette = r->words + kHeadWords;
        draw_cells(h, palette + h.colour0, 0, reinterpret_cast<const std::uint32_t*>(palette));
        return 0;
    }
    if (h.one_bit != 0 && h.one_bit != 1) return SWR_RECORD_DAMAGED;
    const std::int64_t words = cell_words(h.per_row, h.rows, h.one_bit);
    if (words < 0 || kHeadWords + words > r->word_count) return SWR_RECORD_DAMAGED;
    draw_cells(h, r->words + kHeadWords);
    return 0;
}
