// Opening and closing a renderer page: the settings check, the band height
// under the memory budget, the band buffers and per-page tables, the band
// files of a banded page; closing hands the band or bands over and releases
// everything the page owned.
#pragma once

#include <cstdint>

#include "raster/swr_state.h"

// Settings of modelInfo as the renderer reads them (words by number).
std::int32_t swr_model_format(const modelInfo* m);        // word 0
std::int32_t swr_model_x_resolution(const modelInfo* m);  // word 1: dots per inch across the paper
std::int32_t swr_model_max_width(const modelInfo* m);     // word 3: maximum width in pixels
std::int32_t swr_model_max_length(const modelInfo* m);    // word 4: maximum length (0 = no limit)
std::int32_t swr_model_colour_type(const modelInfo* m);   // word 5: 0..4
std::int32_t swr_model_raster_model(const modelInfo* m);  // word 6: 0 32-bit, 1 planes
std::int32_t swr_model_compression(const modelInfo* m);   // word 7
std::int32_t swr_model_page_code(const modelInfo* m);     // word 8

// 0; -3 format id outside 0..28; -4 any other setting out of range (colour
// type 4 on bit planes included). Takes the settings into the page state.
int swr_check_settings(const modelInfo* model);
// 0; -1 (memory, band files, a row wider than the budget); -2 a length or
// width below 1; -3, -4 as swr_check_settings. A page still open is discarded
// first, nothing handed over.
int swr_open(const char* band_folder, std::int32_t page_length, std::int32_t page_width,
             const modelInfo* model, const unsigned char background[4]);
// Releases the page still open, if any, without handing anything over: its
// band files closed, its buffers given back.
void swr_discard_page();
// Ends the page (every band handed over) and releases it: the result of the
// hand-off, -1 when band data were lost; 0 when no page is open.
int swr_close(modelInfo* model, callBacks* callbacks, void* user_data);
