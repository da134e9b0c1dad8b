// Reads a printer or plotter driver's output back (test code only): picks the
// decoder of the stream by the model the output layer chose the driver by,
// rebuilds the rows, and turns them into pixels, so that a print through any
// driver can be compared with the image file of the same print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/front/dara_front.h"
#include "printing/rdo/tests/rdo_test_decoder.h"

namespace rdo_test {

// How the rows of a driver's stream are laid out.
struct StreamLayout {
    bool known = false;         // a decoder exists for the model
    bool rgb = false;           // rows of three bytes a pixel (red, green, blue)
    bool blue_even = false;     // colour runs: the lowest bit of blue is dropped
    bool grey = false;          // colour runs of colour type 0: red, green and blue hold the grey
    bool inverted_rgb = false;  // Printrex colour: parts yellow, magenta, cyan, each 255 less the channel
    // Plane rows: the renderer's plane (0 black, 1 to 3 the channels) of each
    // part of a row, in stream order; -1 for a part the driver pads with zeros.
    std::vector<int> planes;
    long colour_type = 0;
};

// The layout of the rows that the driver of `model` writes.
StreamLayout stream_layout(const modelInfo& model);

// Decodes the stream that the driver of `model` wrote, rows of `width_px`
// pixels: every raster row with its parts as sent, the commands, PJL lines,
// events and texts (rdo_test_decoder.h). A model without a decoder answers a
// result that is not ok.
Decoded read_stream(const modelInfo& model, const Bytes& stream, int width_px);

// Decoded rows as pixels.
struct StreamImage {
    bool ok = false;
    std::string error;
    int width = 0;
    int rows = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row after row
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// The rows of `decoded` as pixels: plane rows by the colour type's planes
// (colour type 0: a set bit is black; 1 and 3: a set channel plane takes the
// channel away, a set black plane is black; 2: a set plane gives the channel),
// 24-bit rows as they are.
StreamImage stream_pixels(const modelInfo& model, const Decoded& decoded, int width_px);

// read_stream and stream_pixels in one.
StreamImage read_stream_pixels(const modelInfo& model, const Bytes& stream, int width_px);

}  // namespace rdo_test
