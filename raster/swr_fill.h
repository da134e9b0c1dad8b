// Polygon scan conversion: a polygon or a polygon set (contours with holes)
// turned into spans of the current band, row by row, by the even-odd rule or,
// when asked, the non-zero rule.
#pragma once

#include <cstdint>

#include "raster/swr_spans.h"

// The part of the page a fill may touch: page rows first_row..last_row and
// columns first_col..last_col (the clip window cut to the band), and the
// page row of the band's first row.
struct swr_fill_window {
    std::int32_t first_row = 0;
    std::int32_t last_row = -1;
    std::int32_t first_col = 0;
    std::int32_t last_col = -1;
    std::int32_t band_first_row = 0;
};

constexpr int SWR_FILL_MAX_CONTOURS = 50;

// Appends the crossings of the contour from point `first` to point `last` (the
// last point repeats the first) with scan row `y` to xs[*count...], at most up
// to `capacity` crossings in all. With `dirs` each crossing also gets its
// direction (the sign of the edge's row step; 0 where it cannot be told).
void swr_polygon_spans(int first, int last, float y, float* xs, int* count, int capacity, const float* rows,
                       const float* cols, float* dirs);

// Sorts `count` floats in place, ascending for an even `order`, descending for
// an odd one, and moves the companion's values (when given) alongside.
void swr_polygon_sort(float* values, int count, int order, float* companion);

// Scan-converts the set of `contours` contours (contour k ends at point
// ends[k]) into the target with `colour`, inside the window. The target's
// patterns must already be those of the colour. `nonzero` asks for the
// non-zero rule. *touched is set when a row or rectangle inside the window
// was processed. `centres` asks for the centre rule (swr_set_centre_fill).
// Returns 0, -1 (fewer than 3 points, no contour, more than 50 contours,
// contour ends not rising) or -2 (work arrays not allocated).
int swr_target_polygon_fill(const swr_span_target& t, const swr_fill_window& w, const std::int32_t* rows,
                            const std::int32_t* cols, const std::int32_t* ends, int contours,
                            std::uint32_t colour, bool nonzero, bool* touched, bool centres = false);

// Receives a fill's spans instead of the band: page row `row`, columns x0..x1
// (inclusive, inside the window).
using swr_span_sink = void (*)(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1);

// The same scan conversion as swr_target_polygon_fill, the spans handed to
// `sink` in place of being written. Same results.
int swr_polygon_fill_spans(const swr_fill_window& w, const std::int32_t* rows, const std::int32_t* cols,
                           const std::int32_t* ends, int contours, bool nonzero, swr_span_sink sink,
                           void* context, bool* touched);

// Writes one span of the fill (columns x0..x1 of page row `row`, inside the
// window) into the target as a fill does.
void swr_target_write_span(const swr_span_target& t, const swr_fill_window& w, std::int32_t row,
                           std::int32_t x0, std::int32_t x1, std::uint32_t colour);

// The fill of the open page: records a polygon-set record while a banded page
// is recorded, else fills the current band with the fill colour, drawing
// mode and protection mask. 0, -1 (no page open, or a shape refused as
// above) or -2. The ends are only read.
int swr_polygon_fill(const std::int32_t* rows, const std::int32_t* cols, const std::int32_t* ends,
                     int contours);

// The renderer's non-zero request, set by the polyline primitive around each
// wide-line outline.
// Shapes of `points` points and more find each row's crossings through an
// edge table sorted by row rather than by a walk of every edge (0: the
// renderer's own count, 64). For tests that compare the two.
void swr_fill_edge_table_from(std::int64_t points);
// Areas of a single contour of up to 32 points under the centre rule and the
// even-odd rule take their crossings edge by edge over runs of rows (on, the
// renderer's way) instead of by the walk of every edge on every row (off).
// Same pixels; for tests that compare the two.
void swr_fill_small_areas(bool on);
// Tests: whether convex small areas may take eight rows at a time where the
// processor has AVX2 (on), or only four (the same pixels).
void swr_fill_wide_lanes(bool on);
void swr_set_nonzero_fill(bool on);
bool swr_nonzero_fill();
// The renderer's centre request, set by the polygon primitive around its
// fill: a span covers the pixels whose centres (half a pixel down and across
// from the pixel's row and column) lie inside the shape, as the screen fills
// areas; without it (the line writers' shapes) the pixels on the outline are
// taken in too, both ends of a span included.
void swr_set_centre_fill(bool on);
bool swr_centre_fill();
// Which way a pixel's centre lies from its row and column under the centre
// rule: half a pixel down the rows and across the columns (0, the start), or
// up the rows (SWR_AREA_ROWS_UP) and back along the columns
// (SWR_AREA_COLS_BACK). An edge that meets pixel centres leaves them outside
// on the side the centres lie toward: the raster device turns the sides with
// the picture, so that the right and bottom edges of a picture's areas are
// left out as on the screen whichever way the picture lies on the page. The
// polygon primitive records the sides with each polygon.
constexpr std::int32_t SWR_AREA_ROWS_UP = 1, SWR_AREA_COLS_BACK = 2;
void swr_set_area_sides(std::int32_t sides);
std::int32_t swr_area_sides();
