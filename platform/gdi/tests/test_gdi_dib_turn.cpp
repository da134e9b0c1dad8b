// The quarter turn of bitmap bits at every depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_dib_turn.h"

namespace {

// Makes a w x h test picture whose rows are padded to a multiple of 4 bytes. Only the bytes that
// hold pixels are filled, each with bits 24 to 31 of a product over row, byte index and seed, so
// neighbouring pixels rarely match and the same arguments give the same picture again. The padding
// stays zero.
std::vector<std::uint8_t> bitmap(int w, int h, int bits, unsigned seed) {
    const std::int64_t stride = ((std::int64_t{w} * bits + 31) / 32 * 4);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * h), 0);
    for (int y = 0; y < h; ++y)
        for (std::int64_t i = 0; i < (std::int64_t{w} * bits + 7) / 8; ++i)
            out[static_cast<std::size_t>(y * stride + i)] =
                static_cast<std::uint8_t>((y * 131 + i * 31 + seed) * 2654435761u >> 24);
    // Clear the bits past the last pixel so that whole rows compare.
    const int tail = (w * bits) % 8;
    // For 9 pixels at 1 bit, tail is 1 and the mask 0x80 keeps just the top bit of the row's byte
    // 1. When a row ends on a whole byte the step must be skipped: the index would then point past
    // the last pixel byte, which for a row without padding is the next row or the end of the
    // buffer.
    if (tail)
        for (int y = 0; y < h; ++y)
            out[static_cast<std::size_t>(y * stride + (std::int64_t{w} * bits) / 8)] &=
                static_cast<std::uint8_t>(0xFF << (8 - tail));
    return out;
}

// Pixel (x, y) of padded rows as one number (1 and 4 bits most significant first).
std::uint32_t pixel_at(const std::uint8_t* bits, int w, int bpp, int x, int y) {
    // w is the width of the picture being read, since the row length comes from it; for a turned
    // picture that is the source's height.
    const std::uint8_t* row = bits + y * ((w * bpp + 31) / 32 * 4);
    switch (bpp) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        default: {
            std::uint32_t v = 0;
            // Whole-byte depths are put together lowest byte first, so 24 bits gives blue + green
            // * 256 + red * 65536.
            for (int k = 0; k < bpp / 8; ++k) v |= std::uint32_t{row[x * (bpp / 8) + k]} << (8 * k);
            return v;
        }
    }
}

}  // namespace

TEST(RotateDib90, CasesFromTheDepths) {
    // 8 bits, 3 x 2: 2 pixels wide (rows of 4 bytes), 3 high; row 0 holds column 2.
    const std::uint8_t src8[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    // The picture is 1 2 3 / 4 5 6 and turns counter-clockwise in memory order, giving 3 6 / 2 5 /
    // 1 4. Each new row starts 4 bytes after the last, hence the probes at 0, 4 and 8.
    std::uint8_t* r = RotateDib90(3, 2, 8, src8, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 6);
    EXPECT_EQ(r[4], 2);
    EXPECT_EQ(r[5], 5);
    EXPECT_EQ(r[8], 1);
    EXPECT_EQ(r[9], 4);
    std::free(r);
    // 4 bits with an odd number of rows: the last byte's low nibble is clear.
    std::vector<std::uint8_t> src4 = bitmap(2, 3, 4, 7);
    r = RotateDib90(2, 3, 4, src4.data(), false);
    ASSERT_NE(r, nullptr);
    // The turned picture is 3 pixels wide, 12 bits, so the low half of each row's second byte
    // holds no pixel.
    EXPECT_EQ(r[1] & 0x0F, 0);
    EXPECT_EQ(r[4 + 1] & 0x0F, 0);
    std::free(r);
    // Depths of 2 and 12 bits and a zero width give null. The 12 bytes of src4 are fewer than a 4
    // x 4 picture of either depth takes, so the refusal has to come before any pixel is read.
    EXPECT_EQ(RotateDib90(4, 4, 2, src4.data(), false), nullptr);
    EXPECT_EQ(RotateDib90(4, 4, 12, src4.data(), false), nullptr);
    EXPECT_EQ(RotateDib90(0, 4, 8, src4.data(), false), nullptr);
}

// Width and height swap at each call because each turn exchanges them. The 3 x 33 shape turns into
// rows of 33 pixels, which at 1 bit need a second 4-byte word. The first call passes true as its
// last argument and the others false, and the pixels must still come back.
TEST(RotateDib90, FourTurnsAreTheIdentity) {
    for (int bits : {1, 4, 8, 16, 24, 32})
        for (const auto& [w, h] : {std::pair{9, 5}, std::pair{3, 33}, std::pair{1, 1}}) {
            const std::vector<std::uint8_t> src = bitmap(w, h, bits, static_cast<unsigned>(bits));
            std::uint8_t* a = RotateDib90(w, h, bits, src.data(), true);
            std::uint8_t* b = RotateDib90(h, w, bits, a, false);
            std::uint8_t* c = RotateDib90(w, h, bits, b, false);
            std::uint8_t* d = RotateDib90(h, w, bits, c, false);
            ASSERT_NE(d, nullptr);
            // The pixels (not the padding) are back.
            const std::int64_t stride = ((std::int64_t{w} * bits + 31) / 32 * 4);
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(std::memcmp(d + y * stride, src.data() + y * stride,
                                      static_cast<std::size_t>((w * bits + 7) / 8)),
                          0)
                    << bits << " bits " << w << "x" << h << " row " << y;
            // Each turn returns its own malloc'd buffer, which the caller frees.
            for (std::uint8_t* p : {a, b, c, d}) std::free(p);
        }
}

// Checks the direction, which a round trip of four turns cannot tell. With w = 5 and h = 3, source
// pixel (0, 0) must land at (2, 0) clockwise and at (0, 4) counter-clockwise. The fifth argument
// selects clockwise with 1 and counter-clockwise with 0.
TEST(RotateDibBy90, OneTurnEachWayMovesEveryPixelWhereItBelongs) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        const int w = 5, h = 3;
        const std::vector<std::uint8_t> src = bitmap(w, h, bits, 11u + static_cast<unsigned>(bits));
        std::uint8_t* cw = RotateDibBy90(w, h, bits, src.data(), 1, false);
        std::uint8_t* ccw = RotateDibBy90(w, h, bits, src.data(), 0, false);
        ASSERT_NE(cw, nullptr);
        ASSERT_NE(ccw, nullptr);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                const std::uint32_t p = pixel_at(src.data(), w, bits, j, i);
                EXPECT_EQ(pixel_at(cw, h, bits, h - 1 - i, j), p)
                    << bits << " bits, clockwise " << j << "," << i;
                EXPECT_EQ(pixel_at(ccw, h, bits, i, w - 1 - j), p)
                    << bits << " bits, counter " << j << "," << i;
            }
        std::free(cw);
        std::free(ccw);
    }
    // A known 8-bit picture, 3 wide and 2 high: 1 2 3 / 4 5 6. Clockwise: 4 1 / 5 2 / 6 3.
    const std::uint8_t src8[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::uint8_t* r = RotateDibBy90(3, 2, 8, src8, 1, false);
    ASSERT_NE(r, nullptr);
    const std::uint8_t want[12] = {4, 1, 0, 0, 5, 2, 0, 0, 6, 3, 0, 0};
    // Compares all 12 bytes, so the two padding bytes of each row must be zero as well.
    EXPECT_EQ(std::memcmp(r, want, sizeof want), 0);
    std::free(r);
    EXPECT_EQ(RotateDibBy90(3, 2, 12, src8, 1, false), nullptr);
}

TEST(RotateDibBy90, FourClockwiseTurnsAreTheIdentity) {
    for (int bits : {1, 4, 8, 24, 32})
        for (const auto& [w, h] : {std::pair{9, 5}, std::pair{3, 33}, std::pair{1, 1}}) {
            const std::vector<std::uint8_t> src = bitmap(w, h, bits, static_cast<unsigned>(bits) * 3);
            std::uint8_t* a = RotateDibBy90(w, h, bits, src.data(), 1, false);
            std::uint8_t* b = RotateDibBy90(h, w, bits, a, 1, false);
            std::uint8_t* c = RotateDibBy90(w, h, bits, b, 1, false);
            std::uint8_t* d = RotateDibBy90(h, w, bits, c, 1, false);
            ASSERT_NE(d, nullptr);
            const std::int64_t stride = ((std::int64_t{w} * bits + 31) / 32 * 4);
            // The byte count is rounded up, so at 1 and 4 bits the unused bits of a row's last
            // byte are compared too; they match only if the turns leave them clear, as bitmap()
            // does.
            for (int y = 0; y < h; ++y)
                EXPECT_EQ(std::memcmp(d + y * stride, src.data() + y * stride,
                                      static_cast<std::size_t>((w * bits + 7) / 8)),
                          0)
                    << bits << " bits " << w << "x" << h << " row " << y;
            for (std::uint8_t* p : {a, b, c, d}) std::free(p);
        }
}
