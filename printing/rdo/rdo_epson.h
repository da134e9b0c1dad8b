// What the Epson ESC/P2 and Stylus Pro drivers share: the verify rules and the
// PackBits buffer.
#pragma once

#include "printing/rdo/rdo_driver_util.h"

// The colour type, compression, model number and resolution rules; `device`
// names the driver in the messages ("Esc/P2", "Stylus Pro"). 0 or -2.
int rdo_epson_check(const modelInfo* m, const char* device);
// Reserves the PackBits buffer for the band's width (compression 1 only). 0 or -1.
int rdo_epson_reserve(swr_output_ctx* ctx, rdo_data* o);
// The ESC/P2 colour byte of a plane: black 00, cyan 02, magenta 01, yellow 04.
constexpr std::uint8_t kRdoEpsonColour[4] = {0x00, 0x02, 0x01, 0x04};
// One plane row, raw or PackBits: writes the data, answers 0 or -7.
int rdo_epson_put_row(rdo_data* o, const std::uint8_t* row, int n, long compression);
