// Tile arrays written by the writer: the method parameter records, run-length
// rows, PNG and Group 4 data read back by our tile reader, by libpng and by
// libtiff, and a tile array drawn on the same pixels as a CELL ARRAY.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/tests/writer_support.h"
#include "tests/support/tmpdir.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_tiles {

using writer_test::CellCall;
using writer_test::Writer;

namespace {

// A picture of VDC 0..1000 with a 16-entry colour table; `body` writes into it.
template <class Body>
Bytes picture(Body body, bool direct = false) {
    Writer w;
    EXPECT_EQ(begin_picture(w.c, "tiles"), 0);
    EXPECT_EQ(vdc_extent(w.c, 0, 0, 1000, 1000), 0);
    if (direct) {
        EXPECT_EQ(color_selection_mode(w.c, 1), 0);
    }
    EXPECT_EQ(begin_picture_body(w.c), 0);
    for (int i = 0; i < 16 && !direct; ++i) {
        EXPECT_EQ(color_table(w.c, i, 16 * i, 255 - 16 * i, 7 * i, 255), 0);
    }
    body(w.c);
    return w.finish();
}

std::vector<CellCall> drawn(const Bytes& file) {
    int status = -1;
    writer_test::trace(file, &status, "CEL");
    EXPECT_EQ(status, 0);
    return writer_test::g_cell_calls;
}

// One tile array of one tile of w x h cells of 16 VDC units each (cell sizes
// are cells per VDC unit).
void one_tile_array(cgmlib_context* c, int w, int h) {
    EXPECT_EQ(begin_tile_array(c, 0, 0, 0, 0, 1, 1, w, h, 0.0625, 0.0625, 0, 0, w, h), 0);
}

// The first element of class and id.
reader_test::Element element(const Bytes& file, int cls, int id) {
    int status = 0;
    for (const auto& e : writer_test::elements(file, &status))
        if (e.cls == cls && e.id == id) return e;
    return {};
}

// A TILE's parts at the default precisions: the record's bytes and the cells.
struct TileParts {
    Bytes record, cells;
};
TileParts tile_parts(const reader_test::Element& e, int fixed_bytes) {
    TileParts t;
    const Bytes& p = e.params;
    std::size_t at = static_cast<std::size_t>(fixed_bytes);
    if (p.size() <= at) return t;
    std::size_t n = p[at++];
    if (n == 255) n = (p[at] & 0x7F) << 8 | p[at + 1], at += 2;
    t.record.assign(p.begin() + at, p.begin() + at + n);
    t.cells.assign(p.begin() + at + n, p.end());
    return t;
}

std::vector<std::uint8_t> pattern(int w, int h, int range) {
    std::vector<std::uint8_t> v;
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i) v.push_back(static_cast<std::uint8_t>((i / 3 + r * 5) % range));
    return v;
}

TEST(Tiles, PngParameterRecordIsTheIhdrChunkAndAZero) {
    const auto cells = pattern(16, 16, 16);
    const Bytes file = picture([&](cgmlib_context* c) {
        one_tile_array(c, 16, 16);
        EXPECT_EQ(png_compress_tile(c, cells.data(), 16, 16, 8, 1), 0);
        EXPECT_EQ(end_tile_array(c), 0);
    });
    const TileParts t = tile_parts(element(file, 4, 29), 6);
    // One member: bit stream (20), 26 bytes.
    ASSERT_EQ(t.record.size(), 30u);
    EXPECT_EQ(Bytes(t.record.begin(), t.record.begin() + 4), (Bytes{0, 20, 0, 26}));
    const Bytes want = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16, 8, 3, 0, 0, 0};
    EXPECT_EQ(Bytes(t.record.begin() + 4, t.record.begin() + 25), want);
    EXPECT_EQ(t.record.back(), 0);
    // The cells: IDAT then IEND, whose CRC is the well-known AE 42 60 82.
    ASSERT_GT(t.cells.size(), 12u);
    EXPECT_EQ(Bytes(t.cells.begin() + 4, t.cells.begin() + 8), (Bytes{'I', 'D', 'A', 'T'}));
    EXPECT_EQ(Bytes(t.cells.end() - 12, t.cells.end()),
              (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    // Our reader draws the tile's cells.
    const auto calls = drawn(file);
    ASSERT_EQ(calls.size(), 1u);
    const auto ref = drawn(picture([&](cgmlib_context* c) {
        const double corners[6] = {0, 0, 256, 256, 256, 0};
        EXPECT_EQ(cell_array(c, corners, 16, 16, 8, 1, cells.data()), 0);
    }));
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(calls[0].colours, ref[0].colours);
}

TEST(Tiles, RunLengthRowsAreRunsOfAtMost255) {
    const std::vector<std::uint8_t> cells(300, 5);
    const Bytes file = picture([&](cgmlib_context* c) {
        EXPECT_EQ(begin_tile_array(c, 0, 0, 0, 0, 1, 1, 300, 1, 0.5, 0.5, 0, 0, 300, 1), 0);
        EXPECT_EQ(tile(c, 6, 0, 8, nullptr, cells.data(), 300, 300, 1), 0);
        EXPECT_EQ(end_tile_array(c), 0);
    });
    const TileParts t = tile_parts(element(file, 4, 29), 6);
    EXPECT_EQ(t.record, (Bytes{0, 6, 0, 1, 0, 8}));  // I x 1 holding 8
    EXPECT_EQ(t.cells, (Bytes{255, 5, 45, 5}));
    // 1-bit cells: the value's bit in a whole byte after each count.
    const std::uint8_t bits[2] = {0xF0, 0x00};
    const int bg[4] = {0, 0, 0, 255}, fg[4] = {1, 0, 0, 255};
    const Bytes bitonal = picture(
        [&](cgmlib_context* c) { EXPECT_EQ(bitonal_tile(c, 6, 0, bg, fg, nullptr, bits, 2, 10, 1), 0); });
    EXPECT_EQ(tile_parts(element(bitonal, 4, 28), 6).cells, (Bytes{4, 0x80, 6, 0x00}));
}

// Caller cell data of `bits` per value (cell_data.h) from values in row order.
std::vector<std::uint8_t> caller_cells(const std::vector<std::uint32_t>& values, int bits) {
    std::vector<std::uint8_t> out;
    if (bits < 8) {
        out.assign((values.size() * bits + 7) / 8, 0);
        for (std::size_t i = 0; i < values.size(); ++i)
            for (int b = 0; b < bits; ++b)
                if ((values[i] >> (bits - 1 - b)) & 1)
                    out[(i * bits + b) / 8] |= static_cast<std::uint8_t>(0x80u >> ((i * bits + b) % 8));
        return out;
    }
    for (std::uint32_t v : values) {
        const int bytes = bits == 8 ? 1 : bits == 16 ? 2 : 4;
        if (bytes == 1) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (bytes == 2) {
            const auto s = static_cast<std::int16_t>(v);
            const auto* p = reinterpret_cast<const std::uint8_t*>(&s);
            out.insert(out.end(), p, p + 2);
        } else {
            const auto s = static_cast<std::int32_t>(v);
            const auto* p = reinterpret_cast<const std::uint8_t*>(&s);
            out.insert(out.end(), p, p + 4);
        }
    }
    return out;
}

// Run-length tiles at every cell precision, indexed and direct, bitonal too:
// runs up to 255 cells (one-byte counts), written and read back against the
// same cells as a packed CELL ARRAY.
TEST(Tiles, RunLengthTilesReadBackAtEveryPrecision) {
    const int w = 300, h = 3;
    struct Case {
        int bits;
        bool direct, bitonal;
    } const cases[] = {{1, false, false},  {2, false, false},  {4, false, false},  {8, false, false},
                       {16, false, false}, {24, false, false}, {32, false, false}, {8, true, false},
                       {16, true, false},  {4, true, false},   {1, false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "bits " << k.bits << " direct " << k.direct << " bitonal " << k.bitonal);
        const int comps = k.direct ? 3 : 1;
        const std::uint32_t range = k.bits < 4 ? 1u << k.bits : 16u;
        // A run of 200 cells (a 255 and a 45 on the last row), then short runs.
        std::vector<std::uint32_t> values;
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < w; ++i)
                for (int comp = 0; comp < comps; ++comp)
                    values.push_back(r == h - 1 ? 1u : i < 200 ? (r + 1u) % range : (i / 3 + comp) % range);
        const auto data = caller_cells(values, k.bits);
        const int length = static_cast<int>(data.size());
        const auto calls = drawn(picture(
            [&](cgmlib_context* c) {
                EXPECT_EQ(begin_tile_array(c, 0, 0, 0, 0, 1, 1, w, h, 0.5, 0.5, 0, 0, w, h), 0);
                if (k.bitonal) {
                    const int bg[4] = {1, 0, 0, 255}, fg[4] = {2, 0, 0, 255};
                    EXPECT_EQ(bitonal_tile(c, 6, 0, bg, fg, nullptr, data.data(), length, w, h), 0);
                } else {
                    EXPECT_EQ(tile(c, 6, 0, k.bits, nullptr, data.data(), length, w, h), 0);
                }
                EXPECT_EQ(end_tile_array(c), 0);
            },
            k.direct));
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].columns, w);
        ASSERT_EQ(calls[0].rows, h);
        if (k.bitonal) {
            // One colour where the cell is 0, another where it is 1.
            const std::uint32_t fore = calls[0].colours[0], back = calls[0].colours[w];
            EXPECT_NE(back, fore);
            for (std::size_t i = 0; i < values.size(); ++i)
                EXPECT_EQ(calls[0].colours[i], values[i] ? fore : back) << i;
            continue;
        }
        // The reference: the same values as 8-bit cells, packed.
        const auto bytes = caller_cells(values, 8);
        const auto ref = drawn(picture(
            [&](cgmlib_context* c) {
                const double corners[6] = {0, 0, 2.0 * w, 2.0 * h, 2.0 * w, 0};
                EXPECT_EQ(cell_array(c, corners, w, h, 8, 1, bytes.data()), 0);
            },
            k.direct));
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_EQ(calls[0].colours, ref[0].colours);
    }
}

// Every tile kind read back by our tile reader against the same cells as a CELL ARRAY.
TEST(Tiles, EveryTileKindReadsBackAsItsCells) {
    const int w = 12, h = 6;
    const auto values = pattern(w, h, 16);
    // 1-bit rows of (w + 7) / 8 bytes and the same cells one bit after another.
    std::vector<std::uint8_t> bit_rows(static_cast<std::size_t>((w + 7) / 8 * h)),
        bit_stream((w * h + 7) / 8);
    std::vector<std::uint8_t> bit_values;
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i) {
            const bool on = (i + r) % 3 == 0 || i > 8;
            bit_values.push_back(on);
            if (on) {
                bit_rows[r * ((w + 7) / 8) + i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
                bit_stream[(r * w + i) / 8] |= static_cast<std::uint8_t>(0x80u >> ((r * w + i) % 8));
            }
        }
    const int black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
    struct Kind {
        const char* name;
        bool bitonal;
        std::function<void(cgmlib_context*)> write;
    } const kinds[] = {
        {"uncompressed", false,
         [&](cgmlib_context* c) { EXPECT_EQ(tile(c, 5, 0, 8, nullptr, values.data(), w * h, w, h), 0); }},
        {"run-length", false,
         [&](cgmlib_context* c) { EXPECT_EQ(tile(c, 6, 0, 8, nullptr, values.data(), w * h, w, h), 0); }},
        {"PNG", false,
         [&](cgmlib_context* c) { EXPECT_EQ(png_compress_tile(c, values.data(), w, h, 8, 1), 0); }},
        {"bitonal uncompressed", true,
         [&](cgmlib_context* c) {
             const int bg[4] = {1, 0, 0, 255}, fg[4] = {2, 0, 0, 255};
             EXPECT_EQ(bitonal_tile(c, 5, 0, bg, fg, nullptr, bit_stream.data(),
                                    static_cast<int>(bit_stream.size()), w, h),
                       0);
         }},
        {"Group 4", true,
         [&](cgmlib_context* c) {
             EXPECT_EQ(g4_compress_tile(c, bit_rows.data(), w, h, 1, 1, white, black), 0);
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const auto calls = drawn(picture([&](cgmlib_context* c) {
            one_tile_array(c, w, h);
            k.write(c);
            EXPECT_EQ(end_tile_array(c), 0);
        }));
        ASSERT_EQ(calls.size(), 1u);
        if (!k.bitonal) {
            const auto ref = drawn(picture([&](cgmlib_context* c) {
                const double corners[6] = {0, 0, 16.0 * w, 16.0 * h, 16.0 * w, 0};
                EXPECT_EQ(cell_array(c, corners, w, h, 8, 1, values.data()), 0);
            }));
            ASSERT_EQ(ref.size(), 1u);
            EXPECT_EQ(calls[0].colours, ref[0].colours);
            continue;
        }
        EXPECT_TRUE(calls[0].bitonal);
        const int columns = calls[0].columns;
        ASSERT_EQ(columns, w);
        // The colours of a cell that is on and of one that is off; every cell is one of them.
        std::size_t on = 0, off = 0;
        while (!bit_values[on]) ++on;
        while (bit_values[off]) ++off;
        const std::uint32_t fore = calls[0].colours[on], back = calls[0].colours[off];
        EXPECT_NE(fore, back);
        for (std::size_t i = 0; i < bit_values.size(); ++i)
            EXPECT_EQ(calls[0].colours[i], bit_values[i] ? fore : back) << i;
    }
}

// The colour of the cell under device point (x, y) among axis-aligned rasters.
bool colour_at(const std::vector<CellCall>& calls, double x, double y, std::uint32_t* out) {
    for (const CellCall& k : calls) {
        const double u = (x - k.px) / k.row_x, v = (y - k.py - k.row_y) / (k.col_y ? k.col_y : 1);
        if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
        *out = k.colours[static_cast<std::size_t>(std::floor(v * k.rows)) * k.columns +
                         static_cast<std::size_t>(std::floor(u * k.columns))];
        return true;
    }
    return false;
}

TEST(Tiles, ATileArrayDrawsOnTheSamePixelsAsTheCellArray) {
    const int n = 32, t = 16;
    const auto values = pattern(n, n, 16);
    const auto tiles = drawn(picture([&](cgmlib_context* c) {
        EXPECT_EQ(begin_tile_array(c, 0, 0, 0, 0, 2, 2, t, t, 0.0625, 0.0625, 0, 0, n, n), 0);
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 2; ++tx) {
                std::vector<std::uint8_t> part;
                for (int r = 0; r < t; ++r)
                    for (int i = 0; i < t; ++i) part.push_back(values[(ty * t + r) * n + tx * t + i]);
                EXPECT_EQ(png_compress_tile(c, part.data(), t, t, 8, 1), 0);
            }
        EXPECT_EQ(end_tile_array(c), 0);
    }));
    const auto whole = drawn(picture([&](cgmlib_context* c) {
        const double corners[6] = {0, 0, 512, 512, 512, 0};
        EXPECT_EQ(cell_array(c, corners, n, n, 8, 1, values.data()), 0);
    }));
    ASSERT_EQ(tiles.size(), 4u);
    ASSERT_EQ(whole.size(), 1u);
    const CellCall& k = whole[0];
    int compared = 0;
    for (int r = 0; r < n; ++r)
        for (int i = 0; i < n; ++i) {
            const double x = k.px + (i + 0.5) / n * k.row_x, y = k.py + k.row_y + (r + 0.5) / n * k.col_y;
            std::uint32_t got = 0;
            ASSERT_TRUE(colour_at(tiles, x, y, &got)) << i << " " << r;
            EXPECT_EQ(got, k.colours[r * n + i]) << i << " " << r;
            ++compared;
        }
    EXPECT_EQ(compared, n * n);
}

TEST(Tiles, IncompressibleNoiseTileIsWrittenWhole) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(256 * 256);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng() & 15);
    const Bytes file = picture([&](cgmlib_context* c) {
        EXPECT_EQ(begin_tile_array(c, 0, 0, 0, 0, 1, 1, 256, 256, 0.5, 0.5, 0, 0, 256, 256), 0);
        EXPECT_EQ(png_compress_tile(c, noise.data(), 256, 256, 8, 1), 0);
        EXPECT_EQ(end_tile_array(c), 0);
    });
    // Rasters this large reach the device in blocks of whole rows.
    int cells = 0;
    for (const CellCall& k : drawn(file)) cells += k.columns * k.rows;
    EXPECT_EQ(cells, 256 * 256);
}

// The PNG data with a signature and a palette in front decode with libpng.
TEST(Tiles, PngDataDecodeWithLibpng) {
    const int w = 20, h = 9;
    const auto values = pattern(w, h, 16);
    const Bytes file = picture([&](cgmlib_context* c) {
        one_tile_array(c, w, h);
        EXPECT_EQ(png_compress_tile(c, values.data(), w, h, 8, 1), 0);
        EXPECT_EQ(end_tile_array(c), 0);
    });
    const TileParts t = tile_parts(element(file, 4, 29), 6);
    ASSERT_EQ(t.record.size(), 30u);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.insert(png.end(), t.record.begin() + 4, t.record.begin() + 29);
    // PLTE of 16 grey levels; its CRC by zlib.
    Bytes plte = {0, 0, 0, 48, 'P', 'L', 'T', 'E'};
    for (int i = 0; i < 16; ++i) plte.insert(plte.end(), 3, static_cast<std::uint8_t>(i * 16));
    const uLong crc = crc32(0, plte.data() + 4, 52);
    for (int s = 24; s >= 0; s -= 8) plte.push_back(static_cast<std::uint8_t>(crc >> s));
    png.insert(png.end(), plte.begin(), plte.end());
    png.insert(png.end(), t.cells.begin(), t.cells.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    ASSERT_EQ(pixels.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(pixels[i], values[i] * 16) << i;
}

// The Group 4 data decode with libtiff (as the strip of a TIFF written around them).
TEST(Tiles, Group4DataDecodeWithLibtiff) {
    const int w = 13, h = 7, row = (w + 7) / 8;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(row * h));
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i)
            if ((i * r) % 4 == 1) bits[r * row + i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    const int white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    const Bytes file = picture([&](cgmlib_context* c) {
        one_tile_array(c, 16, h);
        EXPECT_EQ(g4_compress_tile(c, bits.data(), w, h, 1, 1, white, black), 0);
        EXPECT_EQ(end_tile_array(c), 0);
    });
    const auto e = element(file, 4, 28);
    // Type 2, padding 8, two 1-byte colour indices (indexed mode).
    ASSERT_GE(e.params.size(), 6u);
    EXPECT_EQ(e.params[1], 2);
    EXPECT_EQ(e.params[3], 8);
    const TileParts t = tile_parts(e, 6);
    EXPECT_TRUE(t.record.empty());
    TestDir dir;
    const std::string path = dir.file("g4.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(t.cells.data()),
                                static_cast<tmsize_t>(t.cells.size())),
              static_cast<tmsize_t>(t.cells.size()));
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint8_t> line(2);
    for (int r = 0; r < h; ++r) {
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), static_cast<std::uint32_t>(r), 0), 1);
        EXPECT_EQ(line[0], bits[r * row]) << r;
        EXPECT_EQ(line[1] & 0xF8, bits[r * row + 1]) << r;
    }
    TIFFClose(tif);
}

TEST(Tiles, CountsLimitsAndShortData) {
    Writer w(4, "WebCGM");
    w.picture();
    writer_test::Reports reports;
    EXPECT_EQ(begin_tile_array(w.c, 0, 0, 0, 0, 100, 100, 8, 8, 1, 1, 0, 0, 800, 800), 0);
    EXPECT_TRUE(reports.saw(CGMLIB_PROFILE));
    Writer one;
    one.picture();
    std::vector<std::uint8_t> cells(64, 3);
    EXPECT_EQ(begin_tile_array(one.c, 0, 0, 0, 0, 1, 1, 8, 8, 1, 1, 0, 0, 8, 8), 0);
    reports.clear();
    EXPECT_EQ(tile(one.c, 5, 0, 8, nullptr, cells.data(), 64, 8, 8), 0);
    EXPECT_FALSE(reports.saw(CGMLIB_PROFILE));
    EXPECT_EQ(tile(one.c, 5, 0, 8, nullptr, cells.data(), 64, 8, 8), 0);  // beyond the announced one
    EXPECT_TRUE(reports.saw(CGMLIB_PROFILE));
    reports.clear();
    EXPECT_EQ(tile(one.c, 10, 0, 8, nullptr, cells.data(), 64, 8, 8), 0);  // type outside 0..9
    EXPECT_TRUE(reports.saw(CGMLIB_PROFILE));
    // A run-length tile whose data are shorter than its cells: refused, nothing written.
    const std::size_t before = one.so_far().size();
    EXPECT_EQ(tile(one.c, 6, 0, 8, nullptr, cells.data(), 63, 8, 8), CGMLIB_PARAMETER);
    EXPECT_EQ(tile(one.c, 6, 0, 8, nullptr, cells.data(), 64, 8, -8), CGMLIB_PARAMETER);
    EXPECT_EQ(tile(one.c, 5, 0, 8, nullptr, nullptr, 64, 8, 8), CGMLIB_PARAMETER);
    EXPECT_EQ(one.so_far().size(), before);
    EXPECT_EQ(end_tile_array(one.c), 0);
    EXPECT_EQ(end_tile_array(one.c), 0);  // accepted without an open array
    // Outside a tile array, tiles are elements of the body like any other.
    EXPECT_EQ(tile(one.c, 5, 0, 8, nullptr, cells.data(), 64, 8, 8), 0);
}

}  // namespace

}  // namespace test_tiles
