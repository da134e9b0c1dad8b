// The TIFF print reader on TIFF files made in the test: tags, resolution
// guess, grey and palette maps, refused layouts, colour correction, and bands
// from stripped and tiled files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/tiffprint/tests/tiff_fixtures.h"
#include "printing/tiffprint/tiffprint.h"
#include "tests/support/huge_row_tiff.h"
#include "tests/support/tiff_tag_patch.h"
#include "tests/support/tmpdir.h"

using tiffprinttest::Layout;
using tiffprinttest::write_tiff;

namespace {

// The correction that leaves pixels as they are: GammaTablesAndAdjustment checks that these three
// numbers count as neutral and that the first table built from them maps i to i. Tests can
// therefore compare a band directly with the samples written to the file.
const int kNeutral[3] = {100, 0, 0};

// Owns one open TIFF for the length of a scope: the constructor opens it and fills the tables,
// band() reads through them, and the destructor closes it. A test has to check tif before using
// the rest, since a refused open leaves it null. Keep it a local and do not copy it, because a
// copy's destructor would close the same handle again.
struct Opened {
    tiffprint_desc d{};
    TIFF* tif = nullptr;
    double mm = 0;
    int tables[3][256];
    Opened(const std::string& path, int across = 100) {
        tif = tiffprint_open(&d, path.c_str(), across, &mm);
        tiffprint_gamma_tables(kNeutral, tables);
    }
    // Runs after a refused open too, so tiffprint_close is also called with a null tif.
    ~Opened() { tiffprint_close(tif, &d); }
    // x1 and y1 are exclusive, so band(0, 0, 8, 4) gives 32 pixels, row by row. A quarter turn
    // swaps the sides but keeps the count, which is why one size formula serves both values of
    // turn.
    std::vector<std::uint32_t> band(long x0, long y0, long x1, long y1, int turn = 0) {
        std::uint32_t* b = tiffprint_read_band(tif, &d, x0, y0, x1, y1, turn, kNeutral, tables, 1.0, 0);
        // A null band becomes an empty vector, so tests detect a refusal with empty().
        if (!b) return {};
        std::vector<std::uint32_t> out(b, b + (x1 - x0) * (y1 - y0));
        // The caller owns the returned buffer and must release it with DARA_FREE; the pixels were
        // copied into out first.
        DARA_FREE(b);
        return out;
    }
};

}  // namespace

TEST(TiffPrintRead, ResolutionGuessTable) {
    // The argument is the image width in pixels. At the guessed 300 dots per inch, 2440 pixels
    // make a page about 8.1 inches wide.
    EXPECT_EQ(tiffprint_guess_dpi(2440), 300);
    EXPECT_EQ(tiffprint_guess_dpi(1000), 203);
    EXPECT_EQ(tiffprint_guess_dpi(675), 75);
    EXPECT_EQ(tiffprint_guess_dpi(4896), 360);
    TestDir dir;
    // A resolution of 0 makes write_tiff leave the tags out, which forces a guess from the width.
    // 150 is believed as it stands, while 700 is dropped for the same 203 that a 1000-pixel width
    // gets without tags.
    struct Case {
        std::uint32_t width;
        float resolution;
        float want;
        int guessed;
    };
    for (Case c :
         {Case{2440, 0, 300, 1}, Case{1000, 0, 203, 1}, Case{1000, 150, 150, 0}, Case{1000, 700, 203, 1}}) {
        Layout l;
        l.width = c.width;
        l.length = 1;
        l.bits = 1;
        l.resolution = c.resolution;
        // Each round overwrites the same file. That works because o closes its handle at the end
        // of the round, before the next write.
        const std::string f = dir.file("r.tif");
        write_tiff(f, l, [](int, int, int) { return 0u; });
        Opened o(f);
        ASSERT_NE(o.tif, nullptr);
        EXPECT_EQ(o.d.x_resolution, c.want) << c.width;
        EXPECT_EQ(o.d.resolution_guessed, c.guessed);
        // mm is the size of one pixel in millimetres: at 300 dots per inch, 25.4 / 300 is about
        // 0.0847.
        EXPECT_DOUBLE_EQ(o.mm, 25.4 / c.want);
    }
}

TEST(TiffPrintRead, GreyPaletteCmykAndRgbPixels) {
    TestDir dir;
    // Expected pixels hold red in the top byte, then green, then blue, with the lowest byte zero.
    struct Case {
        const char* name;
        Layout l;
        std::function<unsigned(int, int, int)> value;
        std::uint32_t want00, want10;  // pixels (0,0) and (1,0)
    };
    Layout bw0, bw1, pal8, pal16, cmyk, rgb16, grey4;
    bw0.bits = bw1.bits = 1;
    bw0.photometric = PHOTOMETRIC_MINISWHITE;
    pal8.photometric = pal16.photometric = PHOTOMETRIC_PALETTE;
    pal8.bits = pal16.bits = 2;
    // Two bits per sample mean runs of 4 entries: red 0, 10, 20, 30, then green all 0, then blue
    // 0, 40, 0, 0. Index 1 is therefore (10, 0, 40), or 0x0A002800. With no entry above 255 the
    // map is taken as 8-bit.
    pal8.map = {0, 10, 20, 30, 0, 0, 0, 0, 0, 40, 0, 0};
    // Entries above 255 make this a 16-bit map. Red 0x8000 at index 1 has to come out as 0x7F,
    // which is 32768 * 255 / 65535 rounded down; taking just the high byte would give 0x80.
    pal16.map = {0, 0x8000, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0, 0};
    // Pixel 0 carries full black ink only and comes out as 0. Pixel 1 carries full cyan only,
    // which removes red and leaves green and blue at 255.
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    rgb16.samples = 3;
    rgb16.bits = 16;
    rgb16.photometric = PHOTOMETRIC_RGB;
    // Four-bit grey is spread over the full byte range by a factor of 17: 15 becomes 255 and 1
    // becomes 17, or 0x11.
    grey4.bits = 4;
    const Case cases[] = {
        {"bilevel min-is-white", bw0, [](int x, int, int) { return x & 1u; }, 0xFFFFFF00u, 0x00000000u},
        {"bilevel min-is-black", bw1, [](int x, int, int) { return x & 1u; }, 0x00000000u, 0xFFFFFF00u},
        {"8-bit palette", pal8, [](int x, int, int) { return static_cast<unsigned>(x % 4); }, 0x00000000u,
         0x0A002800u},
        {"16-bit palette", pal16, [](int x, int, int) { return static_cast<unsigned>(x % 4); }, 0x00000000u,
         0x7F000000u},
        {"CMYK", cmyk, [](int x, int, int k) { return x == 0 ? (k == 3 ? 255u : 0u) : (k == 0 ? 255u : 0u); },
         0x00000000u, 0x00FFFF00u},
        {"16-bit RGB", rgb16, [](int, int, int k) { return k == 0   ? 0xFFFFu
                                                           : k == 1 ? 0x8080u
                                                                    : 0u; },
         0xFF800000u, 0xFF800000u},
        {"4-bit grey", grey4, [](int x, int, int) { return x == 0 ? 15u : 1u; }, 0xFFFFFF00u, 0x11111100u},
    };
    // Each layout keeps the default 8 x 4 size, so the band is the whole image, and b[0] and b[1]
    // are the first two pixels of the top row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir.file("p.tif");
        write_tiff(f, c.l, c.value);
        Opened o(f);
        ASSERT_NE(o.tif, nullptr);
        const auto b = o.band(0, 0, 8, 4);
        ASSERT_EQ(b.size(), 32u);
        EXPECT_EQ(b[0], c.want00);
        EXPECT_EQ(b[1], c.want10);
    }
}

TEST(TiffPrintRead, RefusedLayoutsAreNamed) {
    TestDir dir;
    std::vector<std::string> said;
    // The hook is a plain function pointer, so its lambda cannot capture said. It can name a
    // static local, and this pointer leads it to the vector of the current run.
    static std::vector<std::string>* sink;
    sink = &said;
    log_set_hook(+[](int, const char* t) {
        sink->emplace_back(t);
        return 0;
    });
    // planar and grey32 must be refused with a message; nomap is handled on its own further down
    // because two outcomes are allowed for it.
    Layout planar, grey32, nomap;
    planar.samples = 3;
    planar.photometric = PHOTOMETRIC_RGB;
    planar.planar = PLANARCONFIG_SEPARATE;
    grey32.bits = 32;
    nomap.photometric = PHOTOMETRIC_PALETTE;
    nomap.with_map = false;
    struct Case {
        const char* name;
        Layout l;
        // A fragment to look for in the logged lines, so the rest of the wording may change
        // without breaking the test.
        const char* message;
    };
    for (const Case& c :
         {Case{"planar", planar, "separate planes"}, Case{"32-bit grey", grey32, "32 bits per sample"}}) {
        SCOPED_TRACE(c.name);
        // Emptied before each open, so that a message from an earlier case cannot satisfy this
        // one.
        said.clear();
        const std::string f = dir.file("x.tif");
        write_tiff(f, c.l, [](int, int, int) { return 1u; });
        Opened o(f);
        EXPECT_EQ(o.tif, nullptr);
        // Looks through every logged line, since the expected one need not be the first or the
        // last.
        bool found = false;
        for (const auto& m : said) found = found || m.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << (said.empty() ? "(nothing said)" : said.back());
    }
    // A palette without ColorMap: libtiff itself reads such a file as grey;
    // either way the reader never works without a map.
    {
        const std::string f = dir.file("nomap.tif");
        write_tiff(f, nomap, [](int, int, int) { return 1u; });
        Opened o(f);
        // A refusal passes here as well. Only a successful open has to show a colour map and a
        // readable band.
        if (o.tif) {
            EXPECT_NE(o.d.colour_map, nullptr);
            EXPECT_FALSE(o.band(0, 0, 8, 4).empty());
        }
    }
    // Compressions the product does not decode, named by their tags alone.
    for (const auto& [number, name] : {std::pair<int, const char*>{6, "OJPEG (6)"},
                                       {50000, "ZSTD (50000)"},
                                       {34925, "LZMA (34925)"},
                                       {9, "JBIG (T.85) (9)"},
                                       {60000, "compression 60000"}}) {
        SCOPED_TRACE(name);
        said.clear();
        const std::string f = dir.file("c.tif");
        // Written uncompressed and then relabelled, so the test needs no encoder for these
        // compressions. The pixel data does not match the new tag, and the open has to refuse
        // before decoding any of it.
        write_tiff(f, Layout{}, [](int, int, int) { return 1u; });
        ASSERT_TRUE(tiff_patch_short_tag(f, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(number)));
        Opened o(f);
        EXPECT_EQ(o.tif, nullptr);
        const std::string want = std::string("TIFF compressed with ") + name + " cannot be printed";
        bool found = false;
        for (const auto& m : said) found = found || m.find(want) != std::string::npos;
        EXPECT_TRUE(found) << (said.empty() ? "(nothing said)" : said.back());
    }
    // The hook writes through sink into the local vector said, so it must be removed before the
    // function returns.
    log_set_hook(nullptr);
    tiffprint_desc d{};
    double mm = 0;
    // A missing file gives null as well. There is no handle to close afterwards.
    EXPECT_EQ(tiffprint_open(&d, dir.file("none.tif").c_str(), 100, &mm), nullptr);
}

// The pages across a stretch of strip rows take their rows from what the
// first page decoded: read through a handle on another file of the same
// layout, they still give the first file's pixels, for samples of 1, 4, 8
// and 16 bits and RGB, and for columns that start inside a byte.
TEST(TiffPrintRead, PagesAcrossTakeTheRowsTheFirstPageDecoded) {
    TestDir dir;
    Layout rgb;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    Layout layouts[4];
    // Together with the plain Layout{} in the loop this covers 1, 4, 8 and 16 bits of grey and
    // 8-bit RGB.
    layouts[0].bits = 1, layouts[1].bits = 4, layouts[2].bits = 16, layouts[3] = rgb;
    for (Layout l : {layouts[0], layouts[1], Layout{}, layouts[2], layouts[3]}) {
        SCOPED_TRACE(l.bits * l.samples);
        // In strips of 3 rows the 10 rows split into 3, 3, 3 and 1. At one bit per pixel a
        // 23-pixel row fills 3 bytes with one bit to spare.
        l.width = 23;
        l.length = 10;
        // The largest sample value: 1, 15, 255 or 65535.
        const unsigned top = (1u << l.bits) - 1;
        // mine and other are opposites at every sample: where one holds top, the other holds 0.
        // Pixels decoded from the wrong file therefore cannot pass for the right ones.
        const auto mine = [top](int x, int y, int k) { return (x * 7 + y * 3 + k) % 3 ? top : 0u; };
        const auto other = [top](int x, int y, int k) { return (x * 7 + y * 3 + k) % 3 ? 0u : top; };
        write_tiff(dir.file("mine.tif"), l, mine);
        write_tiff(dir.file("other.tif"), l, other);
        Opened a(dir.file("mine.tif")), b(dir.file("other.tif"));
        ASSERT_NE(a.tif, nullptr);
        ASSERT_NE(b.tif, nullptr);
        // The reference is read before any rows are kept, so it comes from the ordinary path.
        const auto whole = a.band(0, 0, 23, 10);
        // Asks for rows 2 to 9 to be kept for two later pages; 0 means success. Columns 5 and 13
        // both start inside a byte at 1 and at 4 bits per pixel: at one bit, column 13 is bit 5 of
        // byte 1.
        ASSERT_EQ(tiffprint_keep_rows(&a.d, 2, 10, {{5, 13}, {13, 23}}), 0);
        // The first page, in two bands, then the others through the other file's handle.
        ASSERT_FALSE(a.band(0, 2, 5, 6).empty());
        // Continues where the band before it stopped, at row 6. The later pages need both bands,
        // because they read rows 2 to 9 in one go.
        ASSERT_FALSE(a.band(0, 6, 5, 10).empty());
        for (const auto& [x0, x1] : {std::pair<long, long>{5, 13}, {13, 23}}) {
            // Pairs b's handle with a's descriptor, which band() cannot do. Were the rows decoded
            // again through this handle, the values would come out reversed and the comparison
            // would fail.
            std::uint32_t* got =
                tiffprint_read_band(b.tif, &a.d, x0, 2, x1, 10, 0, kNeutral, a.tables, 1.0, 0);
            ASSERT_NE(got, nullptr);
            // Collects one result per page, so a failure prints a single line rather than one for
            // each pixel.
            bool same = true;
            // got starts at row 2 and column x0, while whole is 23 pixels wide and starts at the
            // origin. For the page at column 5, got[0] is compared with whole[2 * 23 + 5], which
            // is whole[51].
            for (long y = 2; y < 10; ++y)
                for (long x = x0; x < x1; ++x)
                    same = same && got[(y - 2) * (x1 - x0) + (x - x0)] == whole[y * 23 + x];
            DARA_FREE(got);
            EXPECT_TRUE(same) << "columns " << x0 << " to " << x1;
        }
    }
}

TEST(TiffPrintRead, StrippedAndTiledGiveTheSameBands) {
    TestDir dir;
    Layout strips;
    // 37 x 29 is no multiple of 16, so the tiled copy has 3 x 2 tiles, the last column with 5 used
    // pixels and the last row with 13.
    strips.width = 37;
    strips.length = 29;
    strips.samples = 3;
    strips.photometric = PHOTOMETRIC_RGB;
    Layout tiles = strips;
    tiles.tile = 16;
    auto value = [](int x, int y, int k) { return static_cast<unsigned>((x * 7 + y * 3 + k * 50) & 255); };
    write_tiff(dir.file("s.tif"), strips, value);
    write_tiff(dir.file("t.tif"), tiles, value);
    Opened s(dir.file("s.tif")), t(dir.file("t.tif"));
    ASSERT_NE(s.tif, nullptr);
    ASSERT_NE(t.tif, nullptr);
    // The whole image, then a part that starts inside a tile and touches all three tile columns,
    // then a single column at a tile's left edge that crosses the tile boundary at row 16.
    for (auto r : {std::vector<long>{0, 0, 37, 29}, std::vector<long>{5, 17, 33, 29},
                   std::vector<long>{16, 3, 17, 20}}) {
        const auto a = s.band(r[0], r[1], r[2], r[3]), b = t.band(r[0], r[1], r[2], r[3]);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        const long cols = r[2] - r[0];
        // Checks against the formula too, since strips and tiles could agree on the same wrong
        // pixels. At (5, 17) the samples are 86, 136 and 186, giving 0x5688BA00.
        EXPECT_EQ(a[0], static_cast<std::uint32_t>(value(r[0], r[1], 0) << 24 | value(r[0], r[1], 1) << 16 |
                                                   value(r[0], r[1], 2) << 8));
        // The quarter turn: column c of row r goes to (cols - 1 - c) x rows + r.
        const auto turned = s.band(r[0], r[1], r[2], r[3], 1);
        const long rows = r[3] - r[1];
        // The first pixel lands at the start of the last turned row. For the whole image that is
        // index 36 * 29 = 1044.
        EXPECT_EQ(turned[(cols - 1 - 0) * rows + 0], a[0]);
        // The last pixel lands at the end of the first turned row, index 28 for the whole image.
        EXPECT_EQ(turned[(cols - 1 - (cols - 1)) * rows + (rows - 1)], a[(rows - 1) * cols + cols - 1]);
    }
    // One column too many refuses the whole band; it is not clipped to the image width of 37.
    EXPECT_TRUE(s.band(0, 0, 38, 1).empty());  // outside the image
    EXPECT_TRUE(s.band(3, 3, 3, 5).empty());   // empty
    // Bands of 5 rows down the image, shorter than a tile (kept for the next
    // band) and going back: the same pixels from strips and from tiles.
    for (long y0 : {0L, 5L, 10L, 15L, 20L, 25L, 2L, 12L, 27L}) {
        // Capped at the image length, as a band reaching past it would be refused: starts 25 and
        // 27 give 4 rows and 2 rows.
        const long y1 = std::min(y0 + 5, 29L);
        EXPECT_EQ(s.band(3, y0, 37, y1), t.band(3, y0, 37, y1)) << "rows " << y0 << " to " << y1;
    }
}

TEST(TiffPrintRead, GammaTablesAndAdjustment) {
    int t[3][256];
    const int neutral[3] = {100, 0, 0};
    EXPECT_TRUE(tiffprint_gamma_neutral(neutral));
    tiffprint_gamma_tables(neutral, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[0][i], i);
    // A lightness of 0 means no change, just as 1 does; it does not turn the pixel black.
    for (double lightness : {0.0, 1.0}) {
        EXPECT_EQ(tiffprint_adjust_pixel(0x12345600u, t, 0, 0, lightness), 0x12345600u);
    }
    // Only the third number differs from 100, so red and green must stay as they were while blue
    // must move.
    const int blue[3] = {100, 100, 50};
    EXPECT_FALSE(tiffprint_gamma_neutral(blue));
    tiffprint_gamma_tables(blue, t);
    const std::uint32_t p = 0x80808000u;
    const std::uint32_t q = tiffprint_adjust_pixel(p, t, 0, 0, 1.0);
    EXPECT_EQ(q & 0xFFFF0000u, p & 0xFFFF0000u);
    EXPECT_NE((q >> 8) & 255, (p >> 8) & 255u);
    // Lightness 2 doubles and caps.
    const int ident[3] = {100, 100, 100};
    tiffprint_gamma_tables(ident, t);
    // Worked by channel: 0x10 doubles to 0x20, 0xA0 doubles to 320 and is capped at 255, and 0xFF
    // stays at 255.
    EXPECT_EQ(tiffprint_adjust_pixel(0x10A0FF00u, t, 0, 0, 2.0), 0x20FFFF00u);
    // The 16-bit depth test.
    const std::uint16_t lo[2] = {0, 255}, hi[2] = {0, 256};
    EXPECT_EQ(tiffprint_colormap_depth(2, lo, lo, lo), 8);
    // One entry of 256 in just one of the three maps is enough to make all of them count as
    // 16-bit.
    EXPECT_EQ(tiffprint_colormap_depth(2, lo, hi, lo), 16);
}

// JPEG-compressed YCbCr is read as RGB through libtiff's JPEG codec.
TEST(TiffPrintRead, JpegYCbCrReadsAsRgb) {
    TestDir dir;
    const std::string f = dir.file("j.tif");
    // Uses libtiff directly because write_tiff does not set the JPEG colour mode or quality.
    TIFF* t = TIFFOpen(f.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    // Has to come before the JPEG colour mode and quality, which libtiff knows only once the JPEG
    // codec has been chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // Lets the test hand over RGB rows, which the codec converts to the YCbCr that is stored.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
    std::vector<unsigned char> row(32 * 3);
    // One flat colour keeps the JPEG loss small, so a tolerance of 6 per channel is enough.
    for (int x = 0; x < 32; ++x) row[3 * x] = 200, row[3 * x + 1] = 40, row[3 * x + 2] = 90;
    for (std::uint32_t y = 0; y < 16; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    TIFFClose(t);
    Opened o(f);
    ASSERT_NE(o.tif, nullptr);
    const auto b = o.band(0, 0, 32, 16);
    ASSERT_EQ(b.size(), 512u);
    // Index 100 is pixel (4, 3) of the 32-pixel rows.
    EXPECT_NEAR(static_cast<int>(b[100] >> 24), 200, 6);
    EXPECT_NEAR(static_cast<int>((b[100] >> 16) & 255), 40, 6);
    EXPECT_NEAR(static_cast<int>((b[100] >> 8) & 255), 90, 6);
}

// Damaged files (cut short, bytes changed) give a refusal or a null band,
// never a fault.
TEST(TiffPrintRead, DamagedFilesAreSafe) {
    TestDir dir;
    Layout l;
    l.width = 40;
    l.length = 30;
    l.samples = 3;
    l.photometric = PHOTOMETRIC_RGB;
    l.tile = 16;
    const std::string good = dir.file("good.tif");
    write_tiff(good, l, [](int x, int y, int k) { return static_cast<unsigned>(x + y + k); });
    std::string bytes;
    {
        std::FILE* f = std::fopen(good.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    std::vector<std::string> variants;
    // The shortest cut leaves nothing but the 8-byte header. libtiff writes the directory after
    // the pixel data, so cuts near the end damage the directory.
    for (std::size_t cut : {8ul, 64ul, bytes.size() / 2, bytes.size() - 20})
        variants.push_back(bytes.substr(0, cut));
    // Each variant changes a single byte, 97 bytes further on than the one before. XOR with a
    // nonzero value always alters the byte.
    for (std::size_t at = 0; at < bytes.size(); at += 97) {
        std::string v = bytes;
        v[at] = static_cast<char>(v[at] ^ 0x5A);
        variants.push_back(v);
    }
    const int neutral[3] = {100, 0, 0};
    int tables[3][256];
    tiffprint_gamma_tables(neutral, tables);
    // No pixels are compared: a variant passes if the open and both reads return at all.
    for (const std::string& v : variants) {
        const std::string f = dir.file("bad.tif");
        std::FILE* out = std::fopen(f.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(v.data(), 1, v.size(), out);
        std::fclose(out);
        tiffprint_desc d{};
        double mm = 0;
        TIFF* tif = tiffprint_open(&d, f.c_str(), 100, &mm);
        if (!tif) continue;
        // A changed byte can make the declared size enormous, so the band is limited to 64 x 64
        // pixels.
        const long w = std::min<long>(d.width, 64), h = std::min<long>(d.length, 64);
        // Reads both straight and turned, since either may return null or a buffer that has to be
        // freed.
        for (int turn : {0, 1}) {
            std::uint32_t* b = tiffprint_read_band(tif, &d, 0, 0, w, h, turn, neutral, tables, 1.0, 0);
            if (b) DARA_FREE(b);
        }
        tiffprint_close(tif, &d);
    }
}

// A page that declares rows of four billion one-bit pixels and holds none of
// them: refused at the open (its 500 MB row passes the print's bound),
// without first filling a buffer of a whole row (which took seconds for a
// 134-byte file).
TEST(TiffPrintRead, RowsDeclaredHugeAreRefusedAtTheOpen) {
    TestDir dir;
    const std::string path = dir.file("huge_rows.tif");
    const std::string bytes = huge_row_tiff(1);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Taken before the open, so the difference below is what the open added. The limit of 256 MB
    // is about half of one declared row, so filling a whole row would exceed it. The attribute
    // covers sanitizer builds, where the check that uses the value is compiled out.
    [[maybe_unused]] const long before = peak_kilobytes();
    Opened o(path);
    EXPECT_EQ(o.tif, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' allocator writes large blocks through; the plain one
    // hands them over untouched.
    EXPECT_LT(peak_kilobytes() - before, 256L * 1024) << "kilobytes more at the peak";
#endif
}

// A file of each compression the product documents (the fuzzers' seeds):
// every one opens and gives its pixels.
TEST(TiffPrintRead, EveryDocumentedCompressionDecodes) {
    const std::filesystem::path seeds =
        std::filesystem::path(LUMBREL_SOURCE_DIR) / "fuzz/seeds/tiff/compressions";
    // Counted so that an empty or shortened seed directory fails the test. Adding a seed means
    // raising the 9 at the end.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(e.path().filename().string());
        Opened o(e.path().string());
        ASSERT_NE(o.tif, nullptr);
        // Every seed has to be at least 64 x 32 pixels, as a band reaching outside the image comes
        // back empty.
        const auto b = o.band(0, 0, 64, 32);
        ASSERT_EQ(b.size(), 64u * 32u);
        EXPECT_NE(b[0], b[8]);  // the checks of the drawing, not one colour
        ++files;
    }
    EXPECT_EQ(files, 9);
}
