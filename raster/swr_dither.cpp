/*
 * Expands a threshold matrix into a table of bit patterns at compile time, so the range-checked
 * lookups need no set-up call.
 */
#include "raster/swr_dither.h"

#include <array>

namespace {

// Entries run from 4 to 255, so patterns 0 to 3 are all empty.
constexpr int kThreshold[8][8] = {
    {8, 239, 64, 223, 12, 227, 52, 211},  {135, 72, 191, 128, 139, 76, 179, 116},
    {40, 199, 24, 255, 44, 203, 28, 243}, {167, 104, 151, 88, 171, 108, 155, 92},
    {16, 231, 56, 215, 4, 235, 60, 219},  {143, 80, 183, 120, 131, 68, 187, 124},
    {48, 207, 32, 247, 36, 195, 20, 251}, {175, 112, 159, 96, 163, 100, 147, 84},
};

using Table = std::array<std::array<std::uint16_t, SWR_PATTERN_ROWS>, SWR_DITHER_PATTERNS>;

constexpr Table make_table() {
    Table t{};
    for (int k = 0; k < SWR_DITHER_PATTERNS; ++k) {
        for (int r = 0; r < SWR_PATTERN_ROWS; ++r) {
            unsigned word = 0;
            for (int c = 0; c < 16; ++c) {
                // Only row 4, column 4 holds 4, so pattern 4 has 0x0808 in rows 4 and 12, zero
                // elsewhere.
                if (kThreshold[r % 8][c % 8] <= k) word |= 0x8000u >> c;
            }
            t[k][r] = static_cast<std::uint16_t>(word);
        }
    }
    return t;
}

constexpr Table kPatterns = make_table();

}  // namespace

int swr_dither_threshold(int r, int c) {
    if (r < 0 || r > 7 || c < 0 || c > 7) return -1;
    return kThreshold[r][c];
}

// Points into the static table: valid for the whole run, never to be freed.
const std::uint16_t* swr_dither_pattern(int k) {
    if (k < 0 || k >= SWR_DITHER_PATTERNS) return nullptr;
    return kPatterns[k].data();
}
