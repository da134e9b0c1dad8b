// The pages of cgmrender --raster: every band the raster device "RAS" hands
// over written into the page's PNG file as it arrives, row after row. Bands
// of 32-bit pixels give their colours; bit planes are read as the colour
// type lays them out (0: black where plane 0 is set; 1: red, green and blue
// off where planes 1, 2, 3 are set; 2: on where they are set; 3: black where
// plane 0 is set, else cyan, magenta and yellow ink where planes 1, 2, 3 are).
#pragma once

#include <cstdint>
#include <string>

// Starts the PNG of a page of `width` x `rows` pixels. False when the file
// cannot be made (a line on standard error).
bool render_raster_begin(const std::string& file, int width, int rows);
// The raster output callback (its argument a swr_output_ctx*): writes the
// band's rows and answers 0; -1 when they cannot be written (the page is
// then ended). The call that opens a banded page's replay answers 1: the
// renderer replays the bands itself.
int render_raster_band(void* context);
// Ends the page: true when every row arrived and the file was written.
bool render_raster_finish();
// True when the renderer could not draw the current or last page whole (its
// file was not kept).
bool render_raster_page_failed();
// Rows written into the current or last page.
std::int64_t render_raster_rows();
