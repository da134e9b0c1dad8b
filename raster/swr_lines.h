// Line writers of the software renderer: thin (width 1) lines stepped pixel by
// pixel, dashed lines and lines of width 2 and 3 drawn as one polygon per dash
// or segment, and wide solid lines outlined as polygons with joins and caps.
//
// The geometry lives in small kernels that take the band window and a sink as
// arguments (tested on their own); the renderer entry points at the bottom draw
// into the open page with the current line attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The part of the page that may be drawn, in page rows and columns, both ends
// inclusive.
struct SwrLineWindow {
    std::int64_t first_row;
    std::int64_t last_row;
    std::int64_t first_col;
    std::int64_t last_col;
};

// ---- Clipping ----
// Cohen-Sutherland against the window with outcodes 1 (above the first row),
// 2 (below the last row), 4 (left of the first column), 8 (right of the last
// column); edges taken in the order 8, 4, 2, 1, products in 64 bits. Returns -1
// when the segment lies wholly inside (unchanged), 0 when it was cut (the cut
// end points replace the given ones, the direction kept), 1 when it lies wholly
// outside.
int swr_clip_line_window(const SwrLineWindow& win, std::int64_t* r0, std::int64_t* c0, std::int64_t* r1,
                         std::int64_t* c1);

// ---- Pixel walks of one segment ----
// Receives one pixel (page row, page column).
using SwrPixelSink = std::function<void(std::int64_t row, std::int64_t col)>;

// The width-1 solid segment, both ends inclusive, with the pixels of the
// symmetric double step over the whole segment; only those inside the window
// are handed out, and the work is bounded by the part that meets the window.
void swr_walk_solid_segment(const SwrLineWindow& win, std::int64_t r0, std::int64_t c0, std::int64_t r1,
                            std::int64_t c1, const SwrPixelSink& put);

// The Bresenham walk from the first end point to the second (both inclusive):
// the pixel at step k (0 .. major length) has the minor coordinate
// start + sign * floor((2 minor k + major) / (2 major)).
struct SwrWalk {
    bool row_major;       // the row is the major coordinate
    std::int64_t r0, c0;  // first end point
    std::int64_t major;   // steps along the major axis (the last step index)
    std::int64_t minor;   // |change| of the minor coordinate
    int step_major;       // +1 or -1 along the major axis
    int step_minor;       // +1 or -1 along the minor axis
};
SwrWalk swr_walk_make(std::int64_t r0, std::int64_t c0, std::int64_t r1, std::int64_t c1);
void swr_walk_pixel(const SwrWalk& w, std::int64_t k, std::int64_t* row, std::int64_t* col);
// The steps k whose pixels can lie within `margin` pixels of the window (a
// superset, inclusive); false when none can.
bool swr_walk_window_steps(const SwrWalk& w, const SwrLineWindow& win, std::int64_t margin,
                           std::int64_t* k_first, std::int64_t* k_last);

// ---- Dash state ----
// Lengths and the running state are kept in fixed point (32 fraction bits), so
// that advancing over n pixel steps at once gives exactly the state of n single
// steps, wherever a band border falls.
struct SwrDash {
    std::vector<std::int64_t> lengths;  // element lengths in dash units (fixed point)
    std::int64_t period = 0;            // their sum
    int index = 0;                      // current element
    int on = 1;                         // 1 in a dash (even index), 0 in a gap
    std::int64_t remaining = 0;         // left of the current element (fixed point)
    std::int64_t stretch = 0;           // consumed per pixel step (fixed point)
    bool solid = true;                  // no pattern: always on, never advances
};
constexpr int kSwrDashFrac = 32;
// A pattern from integer lengths times the dash scale; false (and a solid state)
// when there is no element or they add up to 0.
bool swr_dash_setup(SwrDash* d, const int* lengths, int count, std::int64_t scale);
// Restarts at element 0 with a whole first element.
void swr_dash_restart(SwrDash* d);
// Sets the stretch to num / den (1 when den is 0).
void swr_dash_set_stretch(SwrDash* d, std::int64_t num, std::int64_t den);
// Advances the state by `steps` pixel steps.
void swr_dash_advance(SwrDash* d, std::int64_t steps);
// Pixel steps from now up to and including the one at which the current element
// ends (at least 1); a huge value for a solid state.
std::int64_t swr_dash_steps_left(const SwrDash& d);
// Steps already taken in the current element (0 when it began at the next step).
std::int64_t swr_dash_steps_taken(const SwrDash& d);

// The dashed width-1 walk of one segment: every pixel of the window gets the
// colour of its element: on = 1 (dash), or 0 (gap); the state advances over
// every step of the segment, drawn or hidden.
using SwrDashPixelSink = std::function<void(std::int64_t row, std::int64_t col, int on)>;
void swr_walk_dashed_segment(const SwrLineWindow& win, SwrDash* dash, std::int64_t r0, std::int64_t c0,
                             std::int64_t r1, std::int64_t c1, const SwrDashPixelSink& put);

// ---- Circles and end extension ----
// Bresenham's quadrant walk, thinned to the capacity, mirrored to the full
// circle of 4q - 3 points (last = first), the centre added. *count: capacity in
// (at least 8 is sensible), point count out.
void swr_circle_points(std::int64_t centre_row, std::int64_t centre_col, std::int64_t radius, int* count,
                       std::int64_t* rows, std::int64_t* cols);
// The segment's end points moved outward by `length` along it (start backward,
// end forward); a segment of length 0 comes back unchanged.
void swr_extend_segment(double r0, double c0, double r1, double c1, double length, double* er0, double* ec0,
                        double* er1, double* ec1);

// ---- Polygons of the thick writer and of the outliner ----
// One polygon: integer points, closed (last = first) or not; `aux` is 1 when it
// is drawn in the auxiliary colour (the gap of a dashed line).
struct SwrPolygon {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    int aux = 0;
};
using SwrPolygonSink = std::function<void(const SwrPolygon& poly)>;

// Line attributes the thick writer and the outliner need.
struct SwrLineStyle {
    int width = 1;        // pixels, at least 1
    int cap = 2;          // 0 projecting, 1 triangle, 2 butt, 3 round
    int dash_cap = 0;     // 2: every dash end gets the cap
    int join = 2;         // 0 miter, 1 round, 2 bevel
    double miter_limit = 0;  // the miter length is half width x limit (half width when 0)
    int transparent = 1;  // 0: gaps drawn in the auxiliary colour
};

// Thick writer (width 2 and more) for one segment: a solid segment is one
// polygon; a dashed one gives one polygon per dash (and per gap when gaps are
// drawn), skipping the steps whose polygons cannot reach the window.
void swr_thick_segment(const SwrLineWindow& win, const SwrLineStyle& style, SwrDash* dash, std::int64_t r0,
                       std::int64_t c0, std::int64_t r1, std::int64_t c1, bool first, bool last,
                       const SwrPolygonSink& out);

// ---- Wide outlines ----
// Crossing of segment (a0, a1) with segment (b0, b1), points as (row, column).
// 0 parallel, 1 outside both, 2 only on the first, 3 only on the second, 4 inside
// both, 5 at an end of both, 6 at an end of the first only (on the second), 7 at
// an end of the second only (on the first). The crossing is written for all but 0.
int swr_segment_intersection(double ar0, double ac0, double ar1, double ac1, double br0, double bc0,
                             double br1, double bc1, double* xr, double* xc);
// The piece moved by d to the side of (column change, -row change), with the
// joins inside the piece (join and miter length as in the style).
void swr_offset_polyline(int n, const double* rows, const double* cols, double d, int join,
                         double miter_length, std::vector<double>* out_rows, std::vector<double>* out_cols);
// Receives the centre (row, column) of a disc of radius half width: the
// polygon of swr_circle_points (capacity 1,024) around it.
using SwrDiscSink = std::function<void(std::int64_t row, std::int64_t col)>;
// The outline of a solid wide polyline: one polygon per piece, join and cap
// polygons, discs (as polygons to `out`, or as centres to `discs` when given).
// With a window, the runs of segments that cannot reach it (see
// swr_outline_reach), and the joins, caps and discs at their points, are not
// made. Returns 0, or -1
// when a cut list could not grow (what was made up to then has gone to the
// sinks). A line of 256 points or more is kept made ready (cleaned, smoothed,
// cut) for the next calls with the same points and width; with `keep_outline`
// (a banded page, which draws the line again in each band it reaches) and a
// window, the part of its outline that can reach the page is kept too (while
// the cache has room for it), and a next call in the same style hands over the
// kept polygons and discs that can reach its window.
int swr_outline_polyline(int n, const std::int64_t* rows, const std::int64_t* cols, int half_width,
                         const SwrLineStyle& style, const SwrPolygonSink& out,
                         const SwrDiscSink* discs = nullptr, const SwrLineWindow* window = nullptr,
                         bool keep_outline = false);
// How far (in pixels, rows and columns) the pixels of a wide line's outline
// can lie from its points: the farthest a side, cap corner or join corner lies
// (1.5 half widths, or the miter length of mitred joins), and 2 more for the
// even width's half-pixel move and the rounding of the outline's points.
double swr_outline_extent(const SwrLineStyle& style, int half_width);
// The reach the outline's runs are culled by: twice the extent.
double swr_outline_reach(const SwrLineStyle& style, int half_width);
// Forgets the lines kept made ready (the page's close).
void swr_outline_forget();
// Whether a banded page keeps the outlines of the lines it keeps made ready
// (true, the default); without, each band makes the runs of a line that reach
// it, as when the outlines find no room (tests).
void swr_outline_keep(bool on);
// Releases the work lists of wide lines kept between calls (the page's close).
void swr_line_work_release();

// Rounds half away from zero and saturates to the 32-bit range. Inline:
// the line writers round every polygon point.
inline std::int64_t swr_round_coord(double v) {
    if (v != v) return 0;  // not a number
    constexpr double lim = 2147483647.0;
    if (v >= lim) return static_cast<std::int64_t>(lim);
    if (v <= -lim - 1.0) return static_cast<std::int64_t>(-lim - 1.0);
    // floor(x) of the 32-bit range by truncation (no library call).
    auto floor_of = [](double x) {
        const std::int64_t t = static_cast<std::int64_t>(x);
        return t - (static_cast<double>(t) > x ? 1 : 0);
    };
    return v < 0 ? -floor_of(-v + 0.5) : floor_of(v + 0.5);
}

// ---- Thin and dashed polylines ----
// The dash state of a polyline: the pattern of the style (lengths in pixels)
// times the dash scale (width - 1) / 5 (at least 1), started at element 0;
// styles 10 and 12 are fitted to the polyline's `total_steps` (the sum of the
// segments' major lengths) so that it ends on a whole first dash. False (and a
// solid state) when the line is drawn solid: no style, lengths adding up to 0,
// or a polyline shorter than its first dash.
bool swr_dash_for_polyline(SwrDash* d, int dash_index, const int* lengths, int count, int width,
                           std::int64_t total_steps);
// Style 11: the pattern restarted and fitted to one segment of `steps`.
void swr_dash_fit_segment(SwrDash* d, std::int64_t steps);

// Draws a polyline of width 1 (pixels to `pixel`, gaps only when they are drawn)
// or of width 2 and more (polygons to `poly`), dashed with the given style when
// dash_index is not 0.
void swr_thin_polyline(const SwrLineWindow& win, const SwrLineStyle& style, int dash_index,
                       const int* lengths, int count, int n, const std::int64_t* rows,
                       const std::int64_t* cols, const SwrDashPixelSink& pixel, const SwrPolygonSink& poly);

// Runs of consecutive points of one polyline, drawn as parts of it (a band's
// share of a long line): the caps only at the line's own ends, and the dash
// state of each run's first point as the whole line has it there.
struct SwrPolylineRun {
    int n = 0;  // points
    const std::int64_t* rows = nullptr;
    const std::int64_t* cols = nullptr;
    bool line_start = true;         // the run's first point is the line's first
    bool line_end = true;           // the run's last point is the line's last
    std::int64_t steps_before = 0;  // the line's pixel steps before the run (major length + 1 a segment)
};
// The pixel steps a segment takes of the dash state (both ends drawn), and
// its major length.
std::int64_t swr_segment_major(std::int64_t r0, std::int64_t c0, std::int64_t r1, std::int64_t c1);
// A choice made before each segment of a line of width 2 and more: false to
// pass over it (its dash steps are taken all the same), or true with the
// window its polygons are made for in *win (the caller's window on entry).
using SwrSegmentChoice = bool (*)(void* context, std::int64_t r0, std::int64_t r1, SwrLineWindow* win);
// swr_thin_polyline over runs of a line whose segments' major lengths add up
// to `total_steps`: the pixels and polygons of the whole line's segments in
// the runs, in their order; with `choose`, those of the segments it keeps.
void swr_thin_polyline_runs(const SwrLineWindow& win, const SwrLineStyle& style, int dash_index,
                            const int* lengths, int count, std::int64_t total_steps,
                            const SwrPolylineRun* runs, int run_count, const SwrDashPixelSink& pixel,
                            const SwrPolygonSink& poly, SwrSegmentChoice choose = nullptr,
                            void* choice_context = nullptr);

// ---- On the band of the open page ----
// These draw with the renderer's current line attributes into the current band
// (the page's clip window cut to the band), through the band's span writers and
// polygon fill. Nothing happens when no page is open.

// Thin and dashed polylines (width 1 to 3, and dashed lines of any width).
void swr_draw_thin_lines(int count, const std::int32_t* rows, const std::int32_t* cols);
// Whether a polyline in the page's line attributes goes to the thin writers
// (width 1 to 3, or a dash style in force) rather than to the outliner.
bool swr_line_is_thin();
// The rows a polyline in the page's line attributes can draw, whose points'
// rows are low..high: those and the line width either side; for an outlined
// line whose mitres can reach farther (a mitre at a sharp turn reaches up to
// the miter length), the rows of its outline too, made as the page's bands
// make it. A banded page records the line for every band within these rows.
void swr_line_rows(int count, const std::int32_t* rows, const std::int32_t* cols, std::int32_t low,
                   std::int32_t high, std::int64_t* first, std::int64_t* last);
// The runs of one thin polyline (see swr_thin_polyline_runs).
struct SwrThinLine {
    const SwrPolylineRun* runs = nullptr;
    int run_count = 0;
    std::int64_t total_steps = 0;
    // The line's number on the page (in drawing order), or -1: a numbered
    // line's segments of width 2 and more that reach a few bands below the
    // band that draws first are made once there, whole, and their spans of
    // the later bands' rows carried to those bands, which pass them over.
    std::int64_t serial = -1;
};
// Thin polylines, each line's runs drawn together as the same line drawn
// whole draws them in the current band, one line after the other. The bands
// of a replay come in order; swr_thin_line_replay_start forgets the spans
// carried (a replay's start).
void swr_draw_thin_line_runs(const SwrThinLine* lines, int line_count);
void swr_thin_line_replay_start();
// A band cut short (asked to stop, its records not all read back, or one
// damaged) has not carried its spans: no segment is carried any more until
// the replay starts again, and later bands make every segment they reach.
void swr_thin_line_stop();
// Forgets the spans carried and gives their memory back (the page's close).
void swr_thin_line_release();
// Tests: the most spans kept for later bands (0: no segment is carried, each
// band makes every segment it reaches; a few: the carrying stops partway
// through the page); negative: the renderer's own limit.
void swr_thin_line_carry_limit(std::int64_t spans);
// Tests: the entries kept now (spans and their blocks and sequences), the
// spans kept in all, the times the carrying stopped at the limit, and the
// most entries the stores had room for at a band's start, since the limit
// was last set.
struct SwrCarriedCount {
    std::int64_t kept, kept_in_all, limit_stops, most_room;
};
SwrCarriedCount swr_thin_line_carried();
// The segment clipped to the band window; -1 inside, 0 cut, 1 outside.
int swr_clip_line(std::int32_t* r0, std::int32_t* c0, std::int32_t* r1, std::int32_t* c1);
// One pixel of the selected line colour at band row a and column b (swapped:
// band row b, column a), under the drawing mode and the protection mask.
void swr_put_line_pixels(std::int32_t a, std::int32_t b, int swapped);
// A solid wide polyline (width 4 and more) as filled outlines in the line
// colour; the fill colour is restored. The work lists hold the point copies.
void swr_line_to_polygon(int count, const std::int32_t* rows, const std::int32_t* cols, int half_width,
                         std::int64_t work_count, std::int32_t* work_rows, std::int32_t* work_cols);
// Whether the outline's pieces are gathered and their union written once (the
// default), or each piece filled on its own. For tests that compare the two.
void swr_outline_union(bool on);
