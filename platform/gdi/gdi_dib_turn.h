// The quarter turn of device-independent bitmap bits, beside the drawing
// context's own bitmaps: the TIFF page view turns its pages with it and the
// markups turn their symbols with the view.
#pragma once

#include <cstdint>

// Turns a bitmap of `width` x `height` pixels at 1, 4, 8, 16, 24 or 32 bits
// per pixel, held as rows padded to 4 bytes (1 and 4 bits packed most
// significant first), by a quarter turn. Direction 0: source row i, column j
// goes to result row (width - 1 - j), column i; direction 1: to result row j,
// column (height - 1 - i) (clockwise for top-down rows). The result (height
// pixels wide, width rows) is the caller's to free with std::free; null for
// another depth or when the memory cannot be had. One allocator serves heap
// and system pages here: `system_pages` is kept for the callers that ask.
std::uint8_t* RotateDibBy90(int width, int height, int bits_per_pixel, const std::uint8_t* source,
                            int direction, bool system_pages);
// The quarter turn of direction 0.
std::uint8_t* RotateDib90(int width, int height, int bits_per_pixel, const std::uint8_t* source,
                          bool system_pages);
