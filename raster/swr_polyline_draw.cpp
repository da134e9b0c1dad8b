// The drawing side of the polyline primitive and the page side of the line
// writers: the band window and line attributes taken from the page state, the
// pixels written through the band's span writers, the polygons filled by the
// band's polygon fill.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "raster/swr_display_list.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_fill.h"
#include "raster/swr_lines.h"
#include "raster/swr_spans.h"
#include "raster/swr_state.h"

using i64 = std::int64_t;

namespace {

SwrLineWindow band_line_window() {
    const swr_page_state& s = swr_page;
    return {s.clip_first_row, s.clip_last_row, s.clip_first_col, s.clip_last_col};
}

SwrLineStyle page_line_style() {
    const swr_page_state& s = swr_page;
    SwrLineStyle st;
    st.width = s.line_width < 1 ? 1 : s.line_width;
    st.cap = s.line_cap;
    st.dash_cap = s.dash_cap;
    st.join = s.line_join;
    st.miter_limit = s.miter_limit;
    st.transparent = s.transparent;
    return st;
}

// The dash style in force, or none.
const swr_dash_style* page_dash_style() {
    const swr_page_state& s = swr_page;
    if (s.dash_index <= 0 || s.dash_index >= kSwrDashStyles || !s.dash_table) return nullptr;
    const swr_dash_style& d = s.dash_table[s.dash_index];
    return (d.count > 0 && d.lengths) ? &d : nullptr;
}

// The band target of the colour being drawn; rebuilt when the colour changes.
struct LinePen {
    swr_span_target target;
    std::uint32_t colour = 0;
    bool valid = false;
    void select(std::uint32_t c) {
        if (valid && c == colour) return;
        swr_select_colour_patterns(c);
        target = swr_band_target();
        // Single line pixels on light-on-white planes: mode 16 is an AND.
        if (target.raster_model != SWR_MODEL_32BIT && target.colour_type == 2 && target.draw_mode == 16)
            target.draw_mode = 1;
        colour = c;
        valid = true;
    }
};
LinePen g_pen;

void put_pixel(i64 band_row, i64 col) {
    const swr_span_target& t = g_pen.target;
    if (band_row < 0 || band_row >= t.rows || col < 0 || col >= t.width) return;
    int r;
    if (t.raster_model == SWR_MODEL_32BIT) {
        // Line pixels carry no mark byte.
        r = swr_target_spans_32(t, 1, 1, band_row * t.width + col, g_pen.colour & 0xFFFFFF00u);
    } else {
        r = swr_target_spans_planes(t, SWR_RUN_ROW, 1, static_cast<int>(col), static_cast<int>(col),
                                    static_cast<int>(band_row));
    }
    if (r == 0) swr_page.band_blank = 0;
}

// One run of a horizontal or vertical solid width-1 segment, already inside
// the window (page rows).
void put_run(i64 r0, i64 c0, i64 r1, i64 c1) {
    const swr_span_target& t = g_pen.target;
    const i64 first = swr_page.band_first_row;
    int r;
    if (r0 == r1) {
        const i64 a = std::min(c0, c1), b = std::max(c0, c1);
        if (t.raster_model == SWR_MODEL_32BIT)
            r = swr_target_spans_32(t, b - a + 1, 1, (r0 - first) * t.width + a, g_pen.colour & 0xFFFFFF00u);
        else
            r = swr_target_spans_planes(t, SWR_RUN_ROW, b - a + 1, static_cast<int>(a), static_cast<int>(b),
                                        static_cast<int>(r0 - first));
    } else {
        const i64 a = std::min(r0, r1), b = std::max(r0, r1);
        if (t.raster_model == SWR_MODEL_32BIT)
            r = swr_target_spans_32(t, b - a + 1, t.width, (a - first) * t.width + c0,
                                    g_pen.colour & 0xFFFFFF00u);
        else
            r = swr_target_spans_planes(t, SWR_RUN_COLUMN, b - a + 1, static_cast<int>(a - first), 0,
                                        static_cast<int>(c0));
    }
    if (r == 0) swr_page.band_blank = 0;
}

// Fills one dash or outline polygon in the given colour, even-odd unless the
// caller asked for the non-zero rule.
void fill_polygon(const SwrPolygon& p, std::uint32_t colour) {
    const std::size_t n = p.rows.size();
    if (n < 3 || n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
    // Kept between calls: one polygon per dash or segment needs no allocation.
    static std::vector<std::int32_t> rows, cols;
    rows.resize(n);
    cols.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = static_cast<std::int32_t>(p.rows[i]);
        cols[i] = static_cast<std::int32_t>(p.cols[i]);
    }
    swr_page_state& s = swr_page;
    const std::int32_t saved = s.fill_colour;
    s.fill_colour = static_cast<std::int32_t>(colour);
    const std::int32_t ends[1] = {static_cast<std::int32_t>(n - 1)};
    if (swr_polygon_fill(rows.data(), cols.data(), ends, 1) < -1)
        log_report(100, "Memory allocation failure in polygon fill\n");
    s.fill_colour = saved;
}

}  // namespace

int swr_clip_line(std::int32_t* r0, std::int32_t* c0, std::int32_t* r1, std::int32_t* c1) {
    if (!r0 || !c0 || !r1 || !c1) return 1;
    i64 a = *r0, b = *c0, c = *r1, d = *c1;
    const int res = swr_clip_line_window(band_line_window(), &a, &b, &c, &d);
    if (res == 0) {
        *r0 = static_cast<std::int32_t>(a);
        *c0 = static_cast<std::int32_t>(b);
        *r1 = static_cast<std::int32_t>(c);
        *c1 = static_cast<std::int32_t>(d);
    }
    return res;
}

void swr_put_line_pixels(std::int32_t a, std::int32_t b, int swapped) {
    if (!swr_page_is_open()) return;
    g_pen.valid = false;
    g_pen.select(static_cast<std::uint32_t>(swr_page.line_colour));
    if (swapped)
        put_pixel(b, a);
    else
        put_pixel(a, b);
}

void swr_draw_thin_lines(int count, const std::int32_t* rows, const std::int32_t* cols) {
    if (!swr_page_is_open() || count < 2 || !rows || !cols) return;
    swr_page_state& s = swr_page;
    if (s.band_empty) return;
    const SwrLineWindow win = band_line_window();
    const SwrLineStyle style = page_line_style();
    const swr_dash_style* dash = page_dash_style();
    const std::uint32_t line = static_cast<std::uint32_t>(s.line_colour);
    const std::uint32_t aux = static_cast<std::uint32_t>(s.aux_colour);
    std::vector<i64> R(rows, rows + count), C(cols, cols + count);
    g_pen.valid = false;
    g_pen.select(line);
    const i64 first = s.band_first_row;
    auto pixel = [&](i64 r, i64 c, int on) {
        g_pen.select(on ? line : aux);
        put_pixel(r - first, c);
    };
    auto polygon = [&](const SwrPolygon& p) { fill_polygon(p, p.aux ? aux : line); };
    if (style.width <= 1 && !dash) {
        // Solid width 1: straight runs through the span writers, others stepped.
        for (int i = 1; i < count; ++i) {
            i64 r0 = R[i - 1], c0 = C[i - 1], r1 = R[i], c1 = C[i];
            if (r0 == r1 || c0 == c1) {
                if (swr_clip_line_window(win, &r0, &c0, &r1, &c1) != 1) put_run(r0, c0, r1, c1);
                continue;
            }
            i64 a = r0, b = c0, c = r1, d = c1;
            if (swr_clip_line_window(win, &a, &b, &c, &d) == 1) continue;
            swr_walk_solid_segment(win, r0, c0, r1, c1, [&](i64 r, i64 cc) { put_pixel(r - first, cc); });
        }
    } else {
        swr_thin_polyline(win, style, dash ? s.dash_index : 0, dash ? dash->lengths : nullptr,
                          dash ? dash->count : 0, count, R.data(), C.data(), pixel, polygon);
    }
    // The line colour is selected again.
    g_pen.valid = false;
    swr_select_colour_patterns(line);
}

void swr_line_to_polygon(int count, const std::int32_t* rows, const std::int32_t* cols, int half_width,
                         std::int64_t work_count, std::int32_t* work_rows, std::int32_t* work_cols) {
    if (!swr_page_is_open() || count < 1 || !rows || !cols) return;
    swr_page_state& s = swr_page;
    // The points go through the caller's work lists when they fit.
    std::vector<i64> R(static_cast<std::size_t>(count)), C(static_cast<std::size_t>(count));
    const bool fits = work_rows && work_cols && work_count >= count;
    for (int i = 0; i < count; ++i) {
        if (fits) {
            work_rows[i] = rows[i];
            work_cols[i] = cols[i];
        }
        R[i] = fits ? work_rows[i] : rows[i];
        C[i] = fits ? work_cols[i] : cols[i];
    }
    const std::uint32_t line = static_cast<std::uint32_t>(s.line_colour);
    const std::int32_t saved_fill = s.fill_colour;
    swr_outline_polyline(count, R.data(), C.data(), half_width, page_line_style(),
                         [&](const SwrPolygon& p) { fill_polygon(p, line); });
    s.fill_colour = saved_fill;
}

int swr_draw_polylines_now(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    if (swr_page.band_empty || count < 1 || !rows || !cols) return 0;
    const swr_page_state& s = swr_page;
    const int width = s.line_width < 1 ? 1 : s.line_width;
    if (width <= 3 || page_dash_style()) {
        swr_draw_thin_lines(count, rows, cols);
        return 0;
    }
    // Work lists: the point copies, max(8n, 4,096) words each, sizes in
    // checked 64 bits. (No lists are taken for the outline's round parts: a
    // list sized by the width, that nothing reads, would be gigabytes for a
    // damaged width.)
    const i64 n = count;
    const i64 words = std::max<i64>(8 * n, 4096);
    constexpr i64 kOwnInts = 16384 / 4;
    std::int32_t own_rows[kOwnInts], own_cols[kOwnInts];
    std::int32_t *wr = own_rows, *wc = own_cols;
    bool failed = false;
    constexpr i64 kMaxBytes = static_cast<i64>(std::numeric_limits<std::size_t>::max() / 4);
    if (words > kOwnInts) {
        wr = words < kMaxBytes ? static_cast<std::int32_t*>(DARA_ALOC(static_cast<std::size_t>(words) * 4))
                               : nullptr;
        wc = wr && words < kMaxBytes
                 ? static_cast<std::int32_t*>(DARA_ALOC(static_cast<std::size_t>(words) * 4))
                 : nullptr;
        failed = !wr || !wc;
    }
    if (failed) {
        log_report(100, "Malloc failed in swr_draw_polylines, data not displayed.\n");
    } else {
        swr_set_nonzero_fill(true);
        swr_line_to_polygon(count, rows, cols, width / 2, words, wr, wc);
        swr_set_nonzero_fill(false);
    }
    if (wr != own_rows) DARA_FREE(wr);
    if (wc != own_cols) DARA_FREE(wc);
    return 0;
}
