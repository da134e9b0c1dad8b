/*
 * Turns drawing calls into band records or into immediate changes, chosen by the drawing flag of
 * the shared page state: zero means the page is being recorded. Primitives pack their points
 * together with the colour, width or side setting in force, so the setters of those values just
 * update the page state. Dash, cap, join, mode, auxiliary colour, clip and pattern calls write
 * records of their own for the whole range of bands. Both kinds of record end in one function,
 * which stages the words directly or gathers them in the page's work buffer first. A dash style
 * must be defined before it can be selected.
 */
#include "raster/swr_display_list.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "raster/swr_bands.h"
#include "raster/swr_colour.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_fill.h"
#include "raster/swr_line_runs.h"
#include "raster/swr_lines.h"
#include "raster/swr_state.h"

// ---- Recording -------------------------------------------------------------------

namespace {

// Writes one record made of several word arrays laid end to end, for the bands first_band to
// last_band. The parts are offered to the staging call first, which takes them as they are; when
// it declines, they are joined in the page's band_work and saved from there. Returns 0 or -1, and
// quiet silences the report of a failed buffer request.
int record(int type, int first_band, int last_band, const std::int32_t* const* parts,
           const std::int64_t* counts, int part_count, bool quiet) {
    std::int64_t words = 0;
    for (int i = 0; i < part_count; ++i) {
        // The bound on each part keeps the 64-bit sum far from overflow for the handful of parts a
        // record has.
        if (counts[i] < 0 || counts[i] > (INT64_C(1) << 40)) return -1;
        words += counts[i];
    }
    if (swr_stage_words(first_band, last_band, type, parts, counts, part_count, words)) return 0;
    // The word limit keeps the record's size in bytes within a signed 32-bit integer. The buffer
    // pointer is read from the page after the request, since growing may move it.
    if (words > INT32_MAX / 4 || swr_mem_band_work(words) != 0 || !swr_page.band_work) {
        if (!quiet) log_report(100, "malloc failure in 'swr_mem_band_work'\n");
        return -1;
    }
    std::int32_t* out = swr_page.band_work;
    for (int i = 0; i < part_count; ++i) {
        // An empty part is skipped, so its pointer may be null.
        if (counts[i] > 0) std::memcpy(out, parts[i], static_cast<std::size_t>(counts[i]) * 4);
        out += counts[i];
    }
    return swr_sav_dat(first_band, last_band, type, words, 4, swr_page.band_work) == 0 ? 0 : -1;
}

}  // namespace

int swr_record_all(int type, const std::int32_t* const* parts, const std::int64_t* counts, int part_count,
                   bool quiet) {
    return record(type, 0, swr_page.band_count - 1, parts, counts, part_count, quiet);
}

// Rows are mapped to bands first. The initial range 0 to -1 is an empty one, so no band is chosen
// unless swr_band_range sets the two values.
int swr_record_rows(int type, std::int32_t low_row, std::int32_t high_row, const std::int32_t* const* parts,
                    const std::int64_t* counts, int part_count, bool quiet) {
    int first = 0, last = -1;
    swr_band_range(low_row, high_row, &first, &last);
    return record(type, first, last, parts, counts, part_count, quiet);
}

namespace {

// One attribute record of a few words to every band.
void record_words(int type, std::initializer_list<std::int32_t> values) {
    const std::int32_t* parts[1] = {values.begin()};
    const std::int64_t counts[1] = {static_cast<std::int64_t>(values.size())};
    swr_record_all(type, parts, counts, 1);
}

// Saturates instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768, where a plain cast
// to 16 bits would change the sign.
std::int32_t clamp16(std::int64_t v) {
    return v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : static_cast<std::int32_t>(v));
}

}  // namespace

// ---- Primitives --------------------------------------------------------------------

int swr_draw_polylines(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    if (!swr_page_is_open() || count < 1 || !rows || !cols) return -1;
    swr_page_state& s = swr_page;
    if (s.drawing == 0) {
        // A long thin line: each band its own runs of it.
        if (swr_record_polyline_runs(count, rows, cols) == 0) return 0;
        std::int32_t low = 0, high = 0;
        swr_min_max(count, rows, &low, &high);
        std::int64_t lo = 0, hi = 0;
        // The rows the line touches are worked out from its points and their lowest and highest
        // row. They come back in 64 bits and are clamped below, because a plain narrowing could
        // wrap a far-off row to the other end of the page and pick the wrong bands.
        swr_line_rows(count, rows, cols, low, high, &lo, &hi);
        // Colour and width travel with the points, so a later change of either cannot affect a
        // line already recorded.
        const std::int32_t tail[2] = {s.line_colour, s.line_width};
        const std::int32_t* parts[3] = {rows, cols, tail};
        const std::int64_t counts[3] = {count, count, 2};
        swr_record_rows(SWR_REC_POLYLINE, static_cast<std::int32_t>(lo < INT32_MIN ? INT32_MIN : lo),
                        static_cast<std::int32_t>(hi > INT32_MAX ? INT32_MAX : hi), parts, counts, 3);
        return 0;
    }
    return swr_draw_polylines_now(count, rows, cols);
}

// Recording picks the bands from the lowest and highest vertex row alone, as a fill has no width
// to add. Drawing treats the points as one contour and fills it in the current band.
int swr_draw_polygon(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    if (!swr_page_is_open() || count < 1 || !rows || !cols) return -1;
    swr_page_state& s = swr_page;
    if (s.drawing == 0) {
        std::int32_t low = 0, high = 0;
        swr_min_max(count, rows, &low, &high);
        const std::int32_t tail[2] = {s.fill_colour, swr_area_sides()};
        const std::int32_t* parts[3] = {rows, cols, tail};
        const std::int64_t counts[3] = {count, count, 2};
        // The usual small area (a facet of a surface) staged at once.
        if (count <= 7) {
            int first = 0, last = -1;
            swr_band_range(low, high, &first, &last);
            // At most 2 * 7 + 2 = 16 words. If staging declines, control falls through to the
            // general path below, so the polygon is not lost.
            if (swr_stage_words(first, last, SWR_REC_POLYGON, parts, counts, 3, 2 * count + 2)) return 0;
        }
        swr_record_rows(SWR_REC_POLYGON, low, high, parts, counts, 3);
        return 0;
    }
    if (s.band_empty) return 0;
    // Contours are given by the index of their last vertex, so a single one ends at count - 1.
    const std::int32_t ends[1] = {count - 1};
    // An area: the pixels whose centres lie inside it.
    swr_set_centre_fill(true);
    const int r = swr_polygon_fill(rows, cols, ends, 1);
    swr_set_centre_fill(false);
    if (r < -1) log_report(100, "Memory allocation failure in polygon fill\n");
    return r;
}

// ---- Colours and widths ----------------------------------------------------------------

// Colours pass through the output profile once one is loaded (the colour
// conversion of the page); until then they are kept as given.
void swr_set_line_color(std::int32_t colour) {
    swr_convert_color(&colour);
    swr_set_line_color_raw(colour);
}
void swr_set_fill_color(std::int32_t colour) {
    swr_convert_color(&colour);
    swr_set_fill_color_raw(colour);
}

// Writes no record: the value reaches the bands in the tail of each recorded polyline.
void swr_set_line_color_raw(std::int32_t colour) {
    if (swr_page_is_open()) swr_page.line_colour = colour;
}

void swr_set_fill_color_raw(std::int32_t colour) {
    if (swr_page_is_open()) swr_page.fill_colour = colour;
}

void swr_set_line_width(std::int32_t pixels) {
    if (!swr_page_is_open()) return;
    if (pixels < 1) pixels = 1;
    swr_page.line_width = pixels;
    // Width less one is kept beside the width, so both must change together.
    swr_page.line_width_m1 = pixels - 1;
}

// ---- Line style -------------------------------------------------------------------------

int swr_set_dash(std::int32_t index) {
    if (!swr_page_is_open()) return index;
    swr_page_state& s = swr_page;
    if (index < 0 || index >= kSwrDashStyles) {
        log_report(100, "swr_set_dash: out of range dash index = %d\n", static_cast<int>(index));
        return -1;
    }
    if (index == s.dash_index) return index;
    // Index 0 is solid and needs no table entry; other indexes need a stored style with at least
    // one length.
    if (index != 0 && (!s.dash_table || s.dash_table[index].count < 1)) return index;
    s.dash_index = index;
    if (index > s.dash_highest) s.dash_highest = index;
    if (s.drawing == 0) record_words(SWR_REC_DASH, {index});
    return index;
}

void swr_set_line_cap(std::int32_t cap, std::int32_t dash_cap) {
    if (!swr_page_is_open()) return;
    swr_page_state& s = swr_page;
    // The unsigned cast turns a negative cap into a huge number, so one comparison refuses both
    // ends of the range.
    if (static_cast<std::uint32_t>(cap) > 3) {
        log_report(100, "Out of range line cap style value->ignored\n");
        return;
    }
    if (cap == s.line_cap && dash_cap == s.dash_cap) return;
    s.line_cap = cap;
    s.dash_cap = dash_cap;
    if (s.drawing == 0) record_words(SWR_REC_LINE_CAP, {cap, dash_cap});
}

void swr_set_line_join(std::int32_t join, double miter_limit) {
    if (!swr_page_is_open()) return;
    swr_page_state& s = swr_page;
    if (static_cast<std::uint32_t>(join) > 2) {
        log_report(100, "Out of range line join style value->ignored\n");
        return;
    }
    // The record holds the limit as a float: a page drawn at once keeps the
    // same value as its replay.
    const float limit = !(miter_limit > 0)    ? 0.0f
                        : miter_limit >= 1e30 ? 1e30f
                                              : static_cast<float>(miter_limit);
    if (join == s.line_join && limit == s.miter_limit) return;
    s.line_join = join;
    s.miter_limit = limit;
    // The float's bits are stored unchanged in an integer word, so replay can recover exactly the
    // same limit.
    if (s.drawing == 0) record_words(SWR_REC_LINE_JOIN, {join, std::bit_cast<std::int32_t>(limit)});
}

void swr_set_draw_mode(std::int32_t mode, std::int32_t value) {
    if (!swr_page_is_open()) return;
    swr_page_state& s = swr_page;
    if (mode < 0 || mode > 17) mode = 3;
    if (mode == s.draw_mode) return;
    s.draw_mode = mode;
    s.draw_mode_value = value;
    if (s.drawing == 0) record_words(SWR_REC_DRAW_MODE, {mode, value});
}

void swr_set_aux_color(std::int32_t colour, std::int32_t transparent) {
    if (!swr_page_is_open()) return;
    swr_page_state& s = swr_page;
    // The record carries the flag in 16 bits.
    transparent = clamp16(transparent);
    // The drawing side stores the values without comparing, while recording drops a repeat to
    // avoid a needless record in the bands.
    if (s.drawing != 0) {
        s.aux_colour = colour;
        s.transparent = transparent;
        return;
    }
    if (colour == s.aux_colour && transparent == s.transparent) return;
    s.aux_colour = colour;
    s.transparent = transparent;
    record_words(SWR_REC_AUX_COLOUR, {colour, transparent});
}

// Recording only passes the rectangle on and leaves the page's own clip fields alone. Drawing cuts
// it to the current band and the page width: with band rows 100 to 199, a clip of rows 150 to 300
// becomes 150 to 199.
void swr_set_clip_rectangle(std::int32_t first_row, std::int32_t first_col, std::int32_t last_row,
                            std::int32_t last_col) {
    if (!swr_page_is_open()) return;
    swr_page_state& s = swr_page;
    if (s.drawing == 0) {
        record_words(SWR_REC_CLIP, {first_row, first_col, last_row, last_col});
        return;
    }
    // The uncut rows are kept as well, since the cut ones below no longer tell how far the
    // rectangle reaches beyond this band.
    s.page_clip_first_row = first_row;
    s.page_clip_last_row = last_row;
    if (last_row < s.band_first_row || first_row > s.band_last_row) {
        // With no row in common the band is marked empty and the previous clip limits stay as they
        // were; the polygon path tests this mark before filling. A later rectangle that meets the
        // band clears it.
        s.band_empty = 1;
        return;
    }
    s.clip_first_row = first_row > s.band_first_row ? first_row : s.band_first_row;
    s.clip_last_row = last_row < s.band_last_row ? last_row : s.band_last_row;
    s.clip_first_col = first_col > 0 ? first_col : 0;
    s.clip_last_col = last_col < s.page_width - 1 ? last_col : s.page_width - 1;
    s.band_empty = 0;
}

// Stores the style in the page's table even while recording, because swr_set_dash looks there to
// decide whether an index is defined. The lengths are copied, so the caller keeps its own array.
int swr_define_dash_style(std::int32_t index, std::int32_t count, const std::int32_t* lengths) {
    if (!swr_page_is_open()) return -1;
    swr_page_state& s = swr_page;
    if (index < 0 || index >= kSwrDashStyles) {
        log_report(100, "swr_define_dash_style: out of range dash index = %d\n", static_cast<int>(index));
        return -1;
    }
    // All lengths are checked before the old style is touched, so a refused definition leaves the
    // existing one intact.
    bool usable = count >= 1 && lengths;
    for (std::int32_t i = 0; usable && i < count; ++i) usable = lengths[i] >= 1;
    if (!usable) {
        log_report(100, "swr_define_dash_style: dash style %d has no usable lengths\n",
                   static_cast<int>(index));
        return -1;
    }
    if (!s.dash_table) return -1;
    swr_dash_style& d = s.dash_table[index];
    // Redefining a style with identical lengths succeeds without a new allocation or record.
    if (d.count == count && d.lengths &&
        std::memcmp(d.lengths, lengths, static_cast<std::size_t>(count) * 4) == 0)
        return 0;
    if (d.lengths) DARA_FREE(d.lengths);
    d.lengths = nullptr;
    // The entry is made undefined before the allocation, so if that fails, swr_set_dash ignores
    // the index instead of reading released lengths.
    d.count = 0;
    d.lengths = static_cast<std::int32_t*>(
        Dara_aloc("swr_define_dash_style", __LINE__, static_cast<std::size_t>(count) * sizeof(std::int32_t)));
    if (!d.lengths) {
        log_report(100, "Malloc failure in 'swr_define_dash_style'\n");
        return -1;
    }
    std::memcpy(d.lengths, lengths, static_cast<std::size_t>(count) * 4);
    d.count = count;
    if (s.drawing == 0) {
        const std::int32_t head[2] = {index, count};
        const std::int32_t* parts[2] = {head, lengths};
        const std::int64_t counts[2] = {2, count};
        swr_record_all(SWR_REC_DASH_STYLE, parts, counts, 2);
    }
    return 0;
}

// While recording, the row words are only packed into a record and the pattern table is untouched;
// the 16-row tile is built when the call is made on a page being drawn.
int swr_define_pattern(std::int32_t index, std::int32_t rows, std::int32_t bits,
                       const std::uint16_t* row_words) {
    if (!swr_page_is_open()) return -1;
    swr_page_state& s = swr_page;
    if (index < 0 || index >= kSwrPatterns) {
        log_report(100, "swr_define_pattern: out of range index = %d\n", static_cast<int>(index));
        return -1;
    }
    // Rows beyond 16 have no room in the tile; rows not given are empty.
    const int given = !row_words ? 0 : (rows < 0 ? 0 : (rows > 16 ? 16 : rows));
    if (s.drawing == 0) {
        std::int32_t words[3 + 8] = {index, rows, bits};
        std::uint16_t halves[16] = {};
        for (int r = 0; r < given; ++r) halves[r] = row_words[r];
        std::memcpy(words + 3, halves, sizeof halves);
        const std::int32_t* parts[1] = {words};
        // Two 16-bit rows share a word, with an odd count rounded up: 5 rows take 3 words, so the
        // record has 6. The unused half is zero because the array starts cleared.
        const std::int64_t counts[1] = {3 + (given + 1) / 2};
        swr_record_all(SWR_REC_PATTERN, parts, counts, 1);
        return 0;
    }
    if (!s.pattern_table) return -1;
    swr_pattern& p = s.pattern_table[index];
    if (p.tile) DARA_FREE(p.tile);
    // The entry is emptied before the new tile is requested, so a failed allocation leaves no
    // pointer to the released one.
    p = swr_pattern{0, 0, nullptr};
    auto* tile =
        static_cast<std::uint16_t*>(Dara_aloc("swr_define_pattern", __LINE__, 16 * sizeof(std::uint16_t)));
    if (!tile) {
        log_report(100, "Malloc failure in 'swr_define_pattern'\n");
        return -1;
    }
    std::memset(tile, 0, 16 * sizeof(std::uint16_t));
    // The same number serves as pixels across and as rows down before the tile repeats. An
    // unsupported value gives 0, which skips the loop and leaves a blank tile.
    const int period = (bits == 2 || bits == 4 || bits == 8 || bits == 16) ? bits : 0;
    for (int r = 0; r < period; ++r) {
        const unsigned w = r < given ? row_words[r] : 0u;
        unsigned wide = 0;
        switch (bits) {
            case 2:
                // Shifted copies fill the upper byte, then the next step copies it to the lower
                // one: 0x8000 becomes 0xAA00, then 0xAAAA. The copies are merged with OR, so the
                // bits after the leading ones must be zero for the pattern to come out as given.
                wide = w | w >> 2 | w >> 4 | w >> 6;
                wide |= wide >> 8;
                break;
            case 4:
                wide = w | w >> 4 | w >> 8 | w >> 12;
                break;
            case 8:
                wide = w | w >> 8;
                break;
            default:
                wide = w;
                break;
        }
        // With 4 bits, given row 1 lands in tile rows 1, 5, 9 and 13.
        for (int row = r; row < 16; row += period) tile[row] = static_cast<std::uint16_t>(wide);
    }
    p.rows = static_cast<std::int16_t>(clamp16(rows));
    p.bits = static_cast<std::int16_t>(clamp16(bits));
    p.tile = tile;
    if (index > s.pattern_highest) s.pattern_highest = index;
    return 0;
}

// ---- Work point arrays ------------------------------------------------------------------

std::int32_t* swr_wva[3] = {nullptr, nullptr, nullptr};
std::int64_t swr_wva_capacity = 0;

// The three arrays grow together and share one capacity, which is raised only after all of them
// have been resized. Growing can move them, so pointers taken earlier must be fetched again after
// a call.
int swr_mem_chk_wva(std::int64_t wanted) {
    if (wanted < 0) {
        for (auto& a : swr_wva)
            if (a) DARA_FREE(a);
        for (auto& a : swr_wva) a = nullptr;
        swr_wva_capacity = 0;
        return 0;
    }
    if (swr_wva_capacity >= wanted && swr_wva[0]) return 0;
    // Always rounds up past the request: 249 gives 250, while 250 gives 500. A request of 0 with
    // no arrays yet still allocates 250.
    const std::int64_t capacity = wanted / 250 * 250 + 250;
    if (capacity > (INT64_C(1) << 40)) return -1;
    const std::size_t bytes = static_cast<std::size_t>(capacity) * sizeof(std::int32_t);
    const bool first = swr_wva[0] == nullptr;
    std::int32_t* grown[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        grown[i] =
            static_cast<std::int32_t*>(first ? Dara_aloc("swr_mem_chk_wva.c", __LINE__, bytes)
                                             : Dara_raloc("swr_mem_chk_wva.c", __LINE__, swr_wva[i], bytes));
        if (!grown[i]) {
            if (first) {
                // On a first allocation nothing has been published yet, so the arrays obtained so
                // far are released and the globals remain null.
                for (int j = 0; j < i; ++j) DARA_FREE(grown[j]);
            } else {
                // The arrays resized so far stay valid at their new size; the
                // capacity stays the smaller one they all have.
                for (int j = 0; j < i; ++j) swr_wva[j] = grown[j];
            }
            return -1;
        }
    }
    for (int i = 0; i < 3; ++i) swr_wva[i] = grown[i];
    swr_wva_capacity = capacity;
    return 0;
}

void swr_mem_chk_wva_reset() {
    // The arrays are released as well: forgetting them would lose them.
    swr_mem_chk_wva(-1);
}
