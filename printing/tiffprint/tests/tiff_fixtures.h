// TIFF files made in the printing tests with libtiff: a layout and the value
// of every sample.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tiffprinttest {

// Describes the file write_tiff makes. The defaults give a small grey image, 8 x 4 at 8 bits,
// uncompressed and without resolution tags, so a test sets only the fields it is about. Sample
// values are not kept here; they come from the function passed alongside.
struct Layout {
    std::uint32_t width = 8, length = 4;
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    float resolution = 0;            // 0: no resolution tags
    std::uint32_t tile = 0;          // tile size, 0: strips
    // With the default 4 rows this makes two strips, of 3 rows and 1 row, so even the smallest
    // image crosses a strip edge.
    std::uint32_t rows_per_strip = 3;
    std::uint16_t compression = COMPRESSION_NONE;
    // A palette layout with with_map set needs all three runs filled: 12 entries at 2 bits, 768 at
    // 8.
    std::vector<std::uint16_t> map;  // red, green, blue runs of 2^bits entries
    // False leaves the ColorMap tag out of a palette file.
    bool with_map = true;
};

// Writes a TIFF whose sample k of pixel (x, y) is value(x, y, k).
inline void write_tiff(const std::string& path, const Layout& l,
                       const std::function<unsigned(int, int, int)>& value) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // A failed ASSERT returns from this function only. The calling test carries on, so it still
    // has to check its own open.
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.length);
    // Must be set before the ColorMap, because libtiff derives the length of each colour run from
    // it.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    if (l.samples == 4 && l.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    if (l.resolution > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, l.resolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, l.resolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (l.photometric == PHOTOMETRIC_PALETTE && l.with_map) {
        // At 2 bits n is 4, so green starts at entry 4 and blue at entry 8.
        const std::size_t n = std::size_t{1} << l.bits;
        TIFFSetField(t, TIFFTAG_COLORMAP, l.map.data(), l.map.data() + n, l.map.data() + 2 * n);
    }
    // Three-sample RGB is one plane with 3 samples per pixel when contiguous, or three planes with
    // 1 each when separate.
    const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const int per = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    // Packs n pixels of row y, starting at column x0, into out. value() is given image
    // coordinates, so tiles and strips of the same picture hold the same samples.
    auto pack = [&](int x0, int y, int n, int plane, std::vector<unsigned char>& out) {
        // Rounded up to whole bytes: 23 one-bit pixels take 3.
        const std::size_t bytes = (static_cast<std::size_t>(n) * per * l.bits + 7) / 8;
        // The zeros matter, since samples below 8 bits are ORed into place and unused bits at the
        // end of the row must stay clear.
        out.assign(bytes, 0);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < per; ++k) {
                const unsigned v = value(x0 + i, y, plane + k);
                const std::size_t s = static_cast<std::size_t>(i) * per + k;
                if (l.bits == 32) {
                    std::uint32_t w = v;
                    // Copied in the machine's own byte order, which is what libtiff expects from a
                    // caller; the same holds for 16 bits.
                    std::memcpy(&out[4 * s], &w, 4);
                } else if (l.bits == 16) {
                    std::uint16_t w = static_cast<std::uint16_t>(v);
                    std::memcpy(&out[2 * s], &w, 2);
                } else if (l.bits == 8) {
                    out[s] = static_cast<unsigned char>(v);
                } else {
                    const std::size_t bit = s * l.bits;
                    // The first sample goes into the highest bits. At 4 bits, sample 0 is shifted
                    // by 4 and sample 1 by 0. The value must fit in l.bits, or it would spill into
                    // its neighbour.
                    out[bit >> 3] |= static_cast<unsigned char>(v << (8 - l.bits - (bit & 7)));
                }
            }
    };
    std::vector<unsigned char> row;
    if (l.tile) {
        // Both tile tags must be set before TIFFTileSize and TIFFTileRowSize, which compute from
        // them.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
        std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(t)));
        const tmsize_t tile_row = TIFFTileRowSize(t);
        for (std::uint32_t ty = 0; ty < l.length; ty += l.tile)
            for (std::uint32_t tx = 0; tx < l.width; tx += l.tile) {
                // Clears the previous tile, so the part of an edge tile outside the image holds
                // zeros.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = 0; y < l.tile && ty + y < l.length; ++y) {
                    const int n = static_cast<int>(std::min(l.tile, l.width - tx));
                    pack(static_cast<int>(tx), static_cast<int>(ty + y), n, 0, row);
                    // Steps by the full tile row but copies only the used pixels. For a 37-pixel
                    // RGB image, the third 16-pixel tile gets 15 of its 48 bytes per row.
                    std::memcpy(&tile[y * tile_row], row.data(), row.size());
                }
                ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip);
        // All rows of one plane are written before the next plane begins.
        for (int p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < l.length; ++y) {
                pack(0, static_cast<int>(y), static_cast<int>(l.width), p, row);
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(p)), 1);
            }
    }
    // Closing writes the directory, so the file can be read only after this.
    TIFFClose(t);
}

// An 8-bit grey TIFF of w x h pixels in one uncompressed strip whose byte
// count runs past the end of the file: the strip holds 16 bytes, the rest is
// missing.
inline void write_strip_past_the_end(const std::string& path, std::uint32_t w, std::uint32_t h) {
    // Built by hand, because libtiff would record the true byte count. The header says
    // little-endian, with the directory at offset 8.
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    // Header, entry count, nine 12-byte entries and the closing offset: 122, where the pixel bytes
    // start. Adding an entry means changing this 9 and the count written below.
    const std::uint32_t data = 8 + 2 + 9 * 12 + 4;
    // TIFF wants entries in ascending tag order. The last one claims w * h bytes, which must
    // exceed 16 and fit in 32 bits: 100 x 100 claims 10000.
    const Entry entries[] = {{256, kLong, w},  {257, kLong, h},  {258, kShort, 8},
                             {259, kShort, 1}, {262, kShort, 1}, {273, kLong, data},
                             {277, kShort, 1}, {278, kLong, h},  {279, kLong, w * h}};
    put(9, 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        // Short values can be written as 4 bytes too, since in little-endian order the value comes
        // first and the padding after it.
        put(e.value, 4);
    }
    // A next-directory offset of 0 ends the chain.
    put(0, 4);
    b.insert(b.end(), 16, 0x80);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    std::fclose(f);
}

}  // namespace tiffprinttest
