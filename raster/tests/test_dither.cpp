/*
 * Checks the 8 x 8 threshold matrix and the 16-row bit patterns built from it. A helper counts a
 * pattern's set bits, and the tests tie that count to the matrix: a threshold at or below the
 * index sets its pixel. Exact words then pin the bit order.
 */
#include <gtest/gtest.h>

#include <bit>

#include "raster/swr_dither.h"

namespace {

int ink(int k) {
    int bits = 0;
    const std::uint16_t* p = swr_dither_pattern(k);
    for (int r = 0; r < SWR_PATTERN_ROWS; ++r) bits += std::popcount(static_cast<unsigned>(p[r]));
    return bits;
}

TEST(Dither, ThresholdMatrixHoldsSixtyFourDistinctLevels) {
    bool seen[256] = {};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int t = swr_dither_threshold(r, c);
            // The range checks must precede the lookup: a fatal assertion leaves the test before t
            // can index outside seen.
            ASSERT_GE(t, 1);
            ASSERT_LE(t, 255);
            ASSERT_FALSE(seen[t]);
            seen[t] = true;
        }
    EXPECT_EQ(swr_dither_threshold(0, 0), 8);
    EXPECT_EQ(swr_dither_threshold(2, 3), 255);
    EXPECT_EQ(swr_dither_threshold(8, 0), -1);
}

TEST(Dither, PatternsGrowWithTheIndex) {
    EXPECT_EQ(ink(0), 0);
    // The highest threshold is 255, so pattern 255 is already full and 256 adds nothing.
    EXPECT_EQ(ink(255), 256);
    EXPECT_EQ(ink(256), 256);
    for (int k = 1; k < SWR_DITHER_PATTERNS; ++k) {
        const std::uint16_t* a = swr_dither_pattern(k - 1);
        const std::uint16_t* b = swr_dither_pattern(k);
        for (int r = 0; r < SWR_PATTERN_ROWS; ++r)
            ASSERT_EQ(a[r] & ~b[r], 0) << "pattern " << k << " row " << r;
    }
    // A 16 x 16 tile holds four 8 x 8 cells; each sets the thresholds up to k.
    for (int k = 0; k < SWR_DITHER_PATTERNS; k += 17) {
        int below = 0;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) below += swr_dither_threshold(r, c) <= k;
        EXPECT_EQ(ink(k), 4 * below) << k;
    }
    EXPECT_EQ(ink(127), 124);  // 31 of the 64 thresholds lie at or below 127
    EXPECT_EQ(swr_dither_pattern(-1), nullptr);
    EXPECT_EQ(swr_dither_pattern(257), nullptr);
}

TEST(Dither, RowsRepeatTheMatrixAcrossTheWord) {
    // Pattern 8: only threshold 8 (row 0, column 0) and 4 (row 4, column 4) lie at or below it.
    const std::uint16_t* p = swr_dither_pattern(8);
    // The leftmost column is the high bit: columns 0 and 8 give 0x8000 | 0x0080.
    EXPECT_EQ(p[0], 0x8080);
    EXPECT_EQ(p[8], 0x8080);
    EXPECT_EQ(p[4], 0x0808);
    EXPECT_EQ(p[12], 0x0808);
    EXPECT_EQ(p[1], 0);
}

}  // namespace
