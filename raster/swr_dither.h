// Grey dither patterns of the bit-plane bands: an 8 x 8 threshold matrix and
// the 257 patterns made from it. Pattern k sets the pixel of row r, column c
// when the threshold T[r mod 8][c mod 8] is at most k, so the ink grows with
// the index: pattern 0 is empty, patterns 255 and 256 are full, and every
// pattern holds the one before it. The raster device hands them to
// swr_define_pattern when a page opens.
#pragma once

#include <cstdint>

constexpr int SWR_DITHER_PATTERNS = 257;  // indexes 0 to 256
constexpr int SWR_PATTERN_ROWS = 16;      // a tile of 16 rows of one 16-bit word

// The threshold of row r, column c of the 8 x 8 matrix (0 <= r, c < 8).
int swr_dither_threshold(int r, int c);

// The 16 rows of pattern k (0..256) as 16-bit words, the most significant bit
// the leftmost pixel; null for an index outside 0..256.
const std::uint16_t* swr_dither_pattern(int k);
