// The quarter turn of bitmap bits.
#include "platform/gdi/gdi_dib_turn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// A row of `width` pixels padded to 4 bytes; -1 when out of range.
std::int64_t padded_row(int bits_per_pixel, int width) {
    if (width <= 0 || bits_per_pixel <= 0 || bits_per_pixel > 64) return -1;
    return (std::int64_t{width} * bits_per_pixel + 31) / 32 * 4;
}
}  // namespace

std::uint8_t* RotateDib90(int width, int height, int bits_per_pixel, const std::uint8_t* source,
                          bool system_pages) {
    return RotateDibBy90(width, height, bits_per_pixel, source, 0, system_pages);
}

std::uint8_t* RotateDibBy90(int width, int height, int bits_per_pixel, const std::uint8_t* source,
                            int direction, bool) {
    const int b = bits_per_pixel;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return nullptr;
    if (!source || width <= 0 || height <= 0) return nullptr;
    // Rows of DibRowBytes + DibRowPadding bytes.
    const std::int64_t in_stride = padded_row(b, width), out_stride = padded_row(b, height);
    if (in_stride < 0 || out_stride < 0) return nullptr;
    const std::int64_t size = out_stride * width;
    if (size <= 0 || size / width != out_stride || static_cast<std::uint64_t>(size) > UINT64_MAX / 2)
        return nullptr;
    auto* out = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (!out) return nullptr;
    const int bytes = b / 8;
    for (int i = 0; i < height; ++i) {
        const std::uint8_t* row = source + static_cast<std::int64_t>(i) * in_stride;
        // The result column of source row i.
        const int c = direction == 1 ? height - 1 - i : i;
        for (int j = 0; j < width; ++j) {
            std::uint8_t* dst =
                out + static_cast<std::int64_t>(direction == 1 ? j : width - 1 - j) * out_stride;
            switch (b) {
                case 1: {
                    const int bit = (row[j >> 3] >> (7 - (j & 7))) & 1;
                    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (c & 7));
                    if (bit)
                        dst[c >> 3] |= mask;
                    else
                        dst[c >> 3] &= static_cast<std::uint8_t>(~mask);
                    break;
                }
                case 4: {
                    // The result starts cleared: the nibble is or-ed into its half.
                    const int nibble = (row[j >> 1] >> ((j & 1) ? 0 : 4)) & 15;
                    dst[c >> 1] = static_cast<std::uint8_t>(dst[c >> 1] | (nibble << ((c & 1) ? 0 : 4)));
                    break;
                }
                default:
                    std::memcpy(dst + static_cast<std::int64_t>(c) * bytes,
                                row + static_cast<std::int64_t>(j) * bytes, static_cast<std::size_t>(bytes));
                    break;
            }
        }
    }
    return out;
}
