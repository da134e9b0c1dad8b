// What the drawing routines of the renderer share about the open page: the
// band as a span target and fill window, the recording of band records, and
// the pattern selection of the plane writer. For the renderer's own files.
#pragma once

#include <cstdint>

#include "raster/swr_fill.h"
#include "raster/swr_spans.h"

bool swr_page_is_open();
// A banded page being recorded (primitives write band records).
bool swr_page_recording();

// The current band as a writer's target (drawing mode, mask and the selected
// patterns included) and its window (the clip window cut to the band).
swr_span_target swr_band_target();
swr_fill_window swr_band_window();

// Selects the patterns of a colour for the plane writer (the colour split of
// the page's colour type).
void swr_select_colour_patterns(std::uint32_t colour);

// Writes one band record of `count` 32-bit words through the band work
// buffer, to every band or to the bands of rows low..high. 0, or -1 when the
// buffer cannot hold it ("malloc failure in 'swr_mem_band_work'" reported,
// unless `quiet`: the caller reports).
int swr_record_all(int type, const std::int32_t* const* parts, const std::int64_t* counts, int part_count,
                   bool quiet = false);
int swr_record_rows(int type, std::int32_t low_row, std::int32_t high_row, const std::int32_t* const* parts,
                    const std::int64_t* counts, int part_count, bool quiet = false);
