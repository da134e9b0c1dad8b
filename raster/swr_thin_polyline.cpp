// Set-up of the dash pattern of one polyline and the choice of writer per
// segment: width 1 stepped pixel by pixel, wider lines as polygons.
#include <cstdint>

#include "raster/swr_lines.h"

using i64 = std::int64_t;

namespace {
// The larger of the row and column distances, so it is one less than the number of pixels walked:
// (0,0) to (3,10) gives 10, and a single point gives 0.
i64 major_steps(i64 r0, i64 c0, i64 r1, i64 c1) {
    i64 dr = r1 - r0, dc = c1 - c0;
    if (dr < 0) dr = -dr;
    if (dc < 0) dc = -dc;
    return dr > dc ? dr : dc;
}

// The first element and the period in whole dash units.
void pattern_units(const SwrDash& d, i64* first, i64* period) {
    *first = d.lengths.empty() ? 0 : d.lengths[0] >> kSwrDashFrac;
    *period = d.period >> kSwrDashFrac;
}

// Rounds what follows the first element to the nearest whole number of periods, half upward, so
// the line can end on a repeat of that element. With first 10, period 30 and total 110, e is 100
// and k is (200 + 30) / 60 = 3: a natural length of 100 is to cover 110. A total shorter than the
// first element gives k = 0.
void fit(SwrDash* d, i64 total) {
    i64 first, period;
    pattern_units(*d, &first, &period);
    const i64 e = total - first;
    const i64 k = e >= 0 && period > 0 ? (2 * e + period) / (2 * period) : 0;
    swr_dash_set_stretch(d, first + period * k, first + e);
}
}  // namespace

// True means d holds a pattern to step through; on false the caller draws the line solid. The dash
// unit grows with the width by whole division: width 11 gives 2.
bool swr_dash_for_polyline(SwrDash* d, int dash_index, const int* lengths, int count, int width,
                           i64 total_steps) {
    if (dash_index == 0 || !swr_dash_setup(d, lengths, count, width > 1 ? (width - 1) / 5 : 1)) return false;
    i64 first, period;
    pattern_units(*d, &first, &period);
    if (first > total_steps) {
        swr_dash_setup(d, nullptr, 0, 1);
        return false;
    }
    // These two patterns are fitted once over the whole line; 11 is fitted segment by segment in
    // swr_thin_polyline_runs.
    if (dash_index == 10 || dash_index == 12) fit(d, total_steps);
    return true;
}

// Restarts before fitting, so a segment doesn't inherit the position where the one before it
// stopped.
void swr_dash_fit_segment(SwrDash* d, i64 steps) {
    if (d->solid) return;
    swr_dash_restart(d);
    fit(d, steps);
}

i64 swr_segment_major(i64 r0, i64 c0, i64 r1, i64 c1) {
    return major_steps(r0, c0, r1, c1);
}

void swr_thin_polyline(const SwrLineWindow& win, const SwrLineStyle& style, int dash_index,
                       const int* lengths, int count, int n, const i64* rows, const i64* cols,
                       const SwrDashPixelSink& pixel, const SwrPolygonSink& poly) {
    if (n < 2 || !rows || !cols) return;
    i64 total = 0;
    for (int i = 1; i < n; ++i) total += major_steps(rows[i - 1], cols[i - 1], rows[i], cols[i]);
    SwrPolylineRun run;
    run.n = n;
    run.rows = rows;
    run.cols = cols;
    swr_thin_polyline_runs(win, style, dash_index, lengths, count, total, &run, 1, pixel, poly);
}

// The runs are pieces of one line: total_steps decides the pattern for all of them, and
// steps_before places a run within it.
void swr_thin_polyline_runs(const SwrLineWindow& win, const SwrLineStyle& style, int dash_index,
                            const int* lengths, int count, i64 total_steps, const SwrPolylineRun* runs,
                            int run_count, const SwrDashPixelSink& pixel, const SwrPolygonSink& poly,
                            SwrSegmentChoice choose, void* choice_context) {
    if (!runs || run_count < 1) return;
    SwrDash start;
    const bool dashed = swr_dash_for_polyline(&start, dash_index, lengths, count, style.width, total_steps);
    auto dash_pixel = [&](i64 r, i64 c, int on) {
        if (on || !style.transparent) pixel(r, c, on);
    };
    auto solid_pixel = [&](i64 r, i64 c) { pixel(r, c, 1); };
    SwrDash dash;
    for (int k = 0; k < run_count; ++k) {
        const SwrPolylineRun& run = runs[k];
        const int n = run.n;
        if (n < 2 || !run.rows || !run.cols) continue;
        const i64* rows = run.rows;
        const i64* cols = run.cols;
        // Skipping n steps leaves the dash state of taking them.
        dash = start;
        if (dashed && dash_index != 11) swr_dash_advance(&dash, run.steps_before);
        for (int i = 1; i < n; ++i) {
            const i64 r0 = rows[i - 1], c0 = cols[i - 1], r1 = rows[i], c1 = cols[i];
            if (dashed && dash_index == 11) swr_dash_fit_segment(&dash, major_steps(r0, c0, r1, c1));
            if (style.width <= 1) {
                if (dashed)
                    swr_walk_dashed_segment(win, &dash, r0, c0, r1, c1, dash_pixel);
                else
                    swr_walk_solid_segment(win, r0, c0, r1, c1, solid_pixel);
            } else {
                SwrLineWindow segment_win = win;
                // choose may narrow the copied window for this segment or refuse the segment. A
                // refused one still uses up its pixels, steps + 1 as in swr_thick_segment, so
                // later dashes keep their places.
                if (choose && !choose(choice_context, r0, r1, &segment_win)) {
                    if (dashed) swr_dash_advance(&dash, major_steps(r0, c0, r1, c1) + 1);
                    continue;
                }
                // A run that begins or stops inside the line passes false there, so that cut is
                // not taken for an end of the line when caps are chosen.
                swr_thick_segment(segment_win, style, dashed ? &dash : nullptr, r0, c0, r1, c1,
                                  i == 1 && run.line_start, i == n - 1 && run.line_end, poly);
            }
        }
    }
}
