// The display-list primitives and attribute setters: the one door through
// which the raster device and the replay of band records change a page.
// With no page open each does nothing. While the page is drawn (a single-band
// page, or any page during replay) it changes the state or draws into the
// band at once; while a banded page is recorded it writes one band record
// instead: attribute changes to every band, primitives to the bands of their
// rows. Setters record only a real change.
#pragma once

#include <cstdint>

// ---- Primitives ----------------------------------------------------------------

// A polyline of `count` points (rows and columns in page pixels) in the line
// colour and width. 0; -1 with no page open or no point.
int swr_draw_polylines(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols);
// The drawing side of a polyline on the current band (the line writers).
int swr_draw_polylines_now(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols);

// A filled polygon of `count` points in the fill colour. The fill's result
// (0, -1, -2; -2 is reported); -1 with no page open or no point.
int swr_draw_polygon(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols);

// The variable-area and density fill of a seismic trace. Orientations 0 and 2
// lay the samples down the rows from the origin row, the amplitude running
// across the columns from the origin column; 1 and 3 lay them along the
// columns, the amplitude running across the rows. `spacing` is pixels per
// sample. Each sample's run goes from the baseline to baseline + amplitude in
// the sample's colour (colours[i]) or, with the two-colour flag, colours[0]
// or colours[1] by the amplitude's sign; colour -1 is not filled. `colours`
// holds n entries. `width` is in hundredths of a pixel (recorded in pixels).
// 0; -1 with no page open, no sample, an orientation outside 0..3 or a
// spacing that is not a positive number (reported).
int swr_draw_trace(int kind, std::int32_t width, std::int32_t trace_colour, int two_colour,
                   std::int32_t origin_row, std::int32_t origin_col, float spacing, int orientation,
                   std::int32_t maximum, std::int32_t minimum, std::int32_t n, const std::int32_t* amplitudes,
                   const std::int32_t* colours);

// ---- Attributes ----------------------------------------------------------------

// Colours 0xRRGGBB00. They go through the page's output profile when one is
// loaded; the replay sets recorded colours as they are (the _raw forms).
void swr_set_line_color(std::int32_t colour);
void swr_set_fill_color(std::int32_t colour);
void swr_set_line_color_raw(std::int32_t colour);
void swr_set_fill_color_raw(std::int32_t colour);
// Pixels; below 1 becomes 1.
void swr_set_line_width(std::int32_t pixels);
// Selects dash style `index` (0 solid). An index equal to the current one or
// without a defined style is ignored. Returns the index; -1 (reported) for an
// index outside 0..256.
int swr_set_dash(std::int32_t index);
// Cap 0..3 (others reported and ignored) and dash cap.
void swr_set_line_cap(std::int32_t cap, std::int32_t dash_cap);
// Join 0..2 (others reported and ignored) and miter limit: a join is mitred
// when its mitre is at most the limit times the width (1 / sin of half the
// angle at most the limit), else bevelled. Kept as a float, as its record holds
// it; a limit that is not a number counts as 0.
void swr_set_line_join(std::int32_t join, double miter_limit);
// Drawing mode 0..17 (others become 3) and its value (the percentage of mode 17).
void swr_set_draw_mode(std::int32_t mode, std::int32_t value);
// The colour of the gaps of dashed lines and whether they stay transparent.
void swr_set_aux_color(std::int32_t colour, std::int32_t transparent);
// The clip rectangle in page pixels, both ends inclusive.
void swr_set_clip_rectangle(std::int32_t first_row, std::int32_t first_col, std::int32_t last_row,
                            std::int32_t last_col);
// Dash style `index` (0..256) of `count` lengths in pixels, each at least 1.
// 0; -1 (reported, nothing defined) for a refused style or no memory.
int swr_define_dash_style(std::int32_t index, std::int32_t count, const std::int32_t* lengths);
// Pattern `index` (0..256): `bits` (2, 4, 8 or 16) pixels a row, given as the
// leading bits of the row words; `rows` words are given (at most 16 are read,
// rows the caller did not give are empty). Each row is widened to 16 bits and
// repeated down the 16-row tile every `bits` rows. 0; -1 (reported) for an
// index outside 0..256 or no memory.
int swr_define_pattern(std::int32_t index, std::int32_t rows, std::int32_t bits,
                       const std::uint16_t* row_words);

// ---- Protection regions --------------------------------------------------------

// Region 0..31 with indicator 1 (off), 2 (clip: drawing only inside) or 3
// (shield: no drawing inside): `contours` contours of sizes[k] vertices each,
// the vertices as (row, column) pairs one after the other. A negative region
// with indicator 1 drops the mask until the next rebuild; other negative
// regions and regions above 31 are ignored. 0; -1 when refused.
int swr_set_protection_region(std::int32_t indicator, std::int32_t region, std::int32_t contours,
                              const std::int32_t* sizes, const std::int32_t* vertices);
// Rebuilds the protection mask of the band from the regions.
void swr_protection_region();

// ---- Work point arrays (the wide-line writer's) --------------------------------

// Three arrays of 32-bit values with one capacity, grown in steps of 250.
extern std::int32_t* swr_wva[3];
extern std::int64_t swr_wva_capacity;
// Makes the capacity at least `wanted` (0), or -1 when it cannot; a negative
// request releases the arrays.
int swr_mem_chk_wva(std::int64_t wanted);
// Forgets the capacity without releasing, so that the next request allocates afresh.
void swr_mem_chk_wva_reset();
