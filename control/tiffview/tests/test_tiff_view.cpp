// The TIFF page view: resolutions, page directories, bit runs and page images
// from strips and tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "control/tiffview/tests/tiff_fixtures.h"
#include "control/tiffview/tiff_view.h"
#include "platform/shell/shell_memory.h"
#include "tests/support/huge_row_tiff.h"
#include "tests/support/peak_memory.h"
#include "tests/support/tiff_tag_patch.h"
#include "tests/support/tmpdir.h"

namespace {

// Collects the messages a view sends, so that a test can check their number as well as their
// wording.
struct Messages {
    std::vector<std::string> texts;
    TiffMessageFn fn() {
        // The function holds a pointer to this object, so the object must stay in place while a
        // view can still call it. The tests declare it before the view, which is therefore
        // destroyed first.
        return [this](const std::string& t) { texts.push_back(t); };
    }
};

// The widths are matched one by one, not by range: 2440 gives 300 while 2441 falls to the default
// of 203, as do zero and negative widths.
TEST(TiffView, GuessTiffResolutionTable) {
    const struct {
        int width;
        float ppi;
    } cases[] = {{675, 75},   {720, 90},   {1260, 90},  {1020, 120}, {1350, 150}, {1376, 150},  {1440, 180},
                 {2112, 200}, {2440, 300}, {2496, 300}, {2811, 300}, {4200, 300}, {10440, 300}, {10830, 300},
                 {2976, 360}, {4896, 360}, {0, 203},    {1000, 203}, {-5, 203},   {2441, 203}};
    for (const auto& c : cases) {
        // No expected value is 0, so a call that left the result unwritten would fail.
        float r = 0;
        GuessTiffResolution(c.width, &r);
        EXPECT_EQ(r, c.ppi) << c.width;
    }
}

TEST(TiffView, CopyBitRunTable) {
    // Bits count from the most significant bit of the first byte. In the case {3, 5, 10} the run
    // from source bit 3 is 10011 01011. Its first three bits, 100, end byte 0 as 00000100, and the
    // other seven, 1101011, start byte 1 as 11010110.
    const std::uint8_t src[4] = {0b10110011, 0b01011100, 0b11110000, 0b00001111};
    struct Case {
        int src_bit, dst_bit, count;
        std::uint8_t fill;  // the destination before
        std::uint8_t want[4];
    } cases[] = {
        {0, 0, 1, 0x00, {0x80, 0, 0, 0}},                     // one bit
        {1, 7, 1, 0xFF, {0xFE, 0xFF, 0xFF, 0xFF}},            // a clear bit clears
        {0, 8, 12, 0x00, {0x00, 0b10110011, 0b01010000, 0}},  // one byte, then 4 bits
        {3, 5, 10, 0x00, {0b00000100, 0b11010110, 0, 0}},     // unaligned across bytes
        {0, 0, 0, 0xAA, {0xAA, 0xAA, 0xAA, 0xAA}},            // nothing
    };
    for (const Case& c : cases) {
        std::uint8_t dst[4];
        // Bits outside the run must keep the fill, so all four bytes are compared and not just
        // those the run touches.
        std::memset(dst, c.fill, 4);
        CTiffView::CopyBitRun(src, c.src_bit, dst, c.dst_bit, c.count);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dst[i], c.want[i]) << c.src_bit << "/" << c.dst_bit << "/" << c.count << " byte " << i;
    }
}

TEST(TiffView, ColormapDepth) {
    // 255 is the largest value that still counts as an 8-bit map. In the second check only one of
    // the three channels reaches 256, and that is enough to make the whole map 16-bit.
    const std::uint16_t low[2] = {0, 255}, high[2] = {0, 256};
    EXPECT_EQ(CTiffView::ColormapDepth(2, low, low, low), 8);
    EXPECT_EQ(CTiffView::ColormapDepth(2, low, high, low), 16);
}

TEST(TiffView, ReadDirectoryResolutionsAndScale) {
    TestDir dir;
    // The scale is in millimetres per pixel: 25.4 / 150 for a resolution per inch, 10.0 / 40 for
    // one per centimetre. With no unit the page still reports its 150, but the scale comes from
    // the 96 given to the constructor.
    const struct Case {
        int width, unit;
        float xres;
        float want_x;
        bool guessed;
        double scale;
    } cases[] = {
        {2440, RESUNIT_INCH, 0, 300, true, 25.4 / 300},    // no resolution: the guess
        {2440, RESUNIT_INCH, 700, 300, true, 25.4 / 300},  // beyond 600: the guess
        {100, RESUNIT_INCH, 150, 150, false, 25.4 / 150},
        {100, RESUNIT_NONE, 150, 150, false, 25.4 / 96},  // the screen's resolution
        {100, RESUNIT_CENTIMETER, 40, 40, false, 10.0 / 40},
        {2112, RESUNIT_CENTIMETER, 0, 200, true, 25.4 / 200},  // a guess is per inch
    };
    for (const Case& c : cases) {
        TiffFixture f;
        f.width = c.width;
        f.height = 2;
        f.bits = 1;
        f.unit = c.unit;
        f.xres = c.xres;
        // The y resolution stays plausible throughout, so the x value alone decides whether a case
        // falls back to the guess.
        f.yres = 100;
        const std::string path = dir.file("r.tif");
        ASSERT_TRUE(write_tiff(path, f));
        // The view keeps this address and Open writes the scale through it, so the variable must
        // outlive the view.
        double scale = 0;
        // The third argument selects file mode: Open reads the directory and leaves the pixels to
        // LoadImage or Draw. That is enough here, since only the directory is checked.
        CTiffView tv(96, &scale, true);
        ASSERT_EQ(tv.Open(0, path), 1);
        EXPECT_EQ(tv.PageInfo().xResolution, c.want_x) << c.width << " " << c.xres;
        EXPECT_EQ(tv.PageInfo().resolutionGuessed, c.guessed) << c.width << " " << c.xres;
        EXPECT_NEAR(scale, c.scale, 1e-9) << c.width << " " << c.xres;
    }
}

TEST(TiffView, ReadDirectoryPalettes) {
    TestDir dir;
    // A palette entry holds red in the low byte, then green, then blue; a grey has the same value
    // in all three.
    auto grey = [](unsigned v) { return v | (v << 8) | (v << 16); };
    const struct Case {
        int photometric, bits;
        // The map lists all reds, then all greens, then all blues. With {10, 255, 20, 30, 40, 50},
        // entry 0 is red 10, green 20, blue 40, which makes 0x28140A.
        std::vector<std::uint16_t> map;
        // Grey steps spread over the full range: 4 bits have 16 levels, 255 / 15 = 17 apart. A
        // colour map with values above 255 is cut to its high bytes, so 257 becomes 1, 514 becomes
        // 2 and 65535 becomes 255.
        std::vector<std::uint32_t> want;  // the first entries
        int entries;
    } cases[] = {
        {PHOTOMETRIC_MINISWHITE, 1, {}, {grey(255), grey(0)}, 2},
        {PHOTOMETRIC_MINISBLACK, 4, {}, {grey(0), grey(17), grey(34)}, 16},
        {PHOTOMETRIC_MINISBLACK, 16, {}, {grey(0), grey(1), grey(2)}, 256},            // shown at 8 bits
        {PHOTOMETRIC_PALETTE, 1, {10, 255, 20, 30, 40, 50}, {0x28140A, 0x321EFF}, 2},  // kept as they are
        {PHOTOMETRIC_PALETTE, 1, {0, 65535, 257, 514, 65535, 0}, {0xFF0100, 0x0002FF}, 2},  // scaled
        {PHOTOMETRIC_RGB, 8, {}, {}, 0},
    };
    for (const Case& c : cases) {
        TiffFixture f;
        f.photometric = c.photometric;
        f.bits = c.bits;
        f.samples = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        f.map = c.map;
        const std::string path = dir.file("p.tif");
        ASSERT_TRUE(write_tiff(path, f));
        double scale = 0;
        CTiffView tv(96, &scale, true);
        ASSERT_EQ(tv.Open(0, path), 1);
        const TiffPageInfo& info = tv.PageInfo();
        EXPECT_EQ(info.paletteEntries, c.entries) << c.photometric << "/" << c.bits;
        // An RGB page has no wanted entries, so for it the count of 0 is the whole check.
        for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(info.palette[i], c.want[i]) << i;
    }
}

TEST(TiffView, RefusedPagesSayWhyAndDoNotOpen) {
    TestDir dir;
    const struct Case {
        TiffFixture f;
        const char* message;
    } cases[] = {
        {[] {
             TiffFixture f;
             f.samples = 2;
             // Two samples would be refused on their own, as the next case shows. The message
             // expected here names the planes, so that check has to come before the one on the
             // samples.
             f.planar = PLANARCONFIG_SEPARATE;
             return f;
         }(),
         "[265]: Rovik: Tiff PLANARCONFIG_SEPARATE not supported"},
        {[] {
             TiffFixture f;
             f.samples = 2;
             return f;
         }(),
         "Rovik: Tiff PHOTOMETRIC 1 with 2 samples of 8 bits not supported"},
        {[] {
             TiffFixture f;
             f.bits = 32;
             // The sample format has to show in the message, since 32 bits alone would not tell a
             // floating point page from an integer one.
             f.sample_format = SAMPLEFORMAT_IEEEFP;
             return f;
         }(),
         "Rovik: Tiff PHOTOMETRIC 1 with 1 samples of 32 bits (floating point) not supported"},
        {[] {
             TiffFixture f;
             f.photometric = PHOTOMETRIC_PALETTE;
             f.bits = 16;
             return f;
         }(),
         "Rovik: Tiff PHOTOMETRIC 3 with 1 samples of 16 bits not supported"},
        {[] {
             TiffFixture f;
             f.photometric = PHOTOMETRIC_CIELAB;
             f.samples = 3;
             return f;
         }(),
         "Rovik: Tiff PHOTOMETRIC 8 with 3 samples of 8 bits not supported"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("bad.tif");
        ASSERT_TRUE(write_tiff(path, c.f)) << c.message;
        Messages m;
        double scale = 0;
        CTiffView tv(96, &scale, false, {}, m.fn());
        EXPECT_EQ(tv.Open(0, path), 0) << c.message;
        // One refusal gives exactly one message. This is an ASSERT because the next line indexes
        // the list.
        ASSERT_EQ(m.texts.size(), 1u) << c.message;
        EXPECT_EQ(m.texts[0], c.message);
        // A refused page must leave the view closed in both senses: not waiting in file mode and
        // with no image in memory.
        EXPECT_FALSE(tv.FileMode());
        EXPECT_FALSE(tv.ImageLoaded());
    }
}

// Page images: strips and 16 x 16 tiles give the same buffer.
std::vector<std::uint8_t> load(const std::string& path, const TiffViewSettings& s, int l, int t, int r, int b,
                               int step, int* bpp = nullptr) {
    double scale = 0;
    CTiffView tv(96, &scale, true, s);
    // A failure gives an empty vector. Two failed loads would compare equal, so the comparing test
    // first asserts that the strip result is not empty.
    if (tv.Open(0, path) != 1) return {};
    if (tv.LoadImage(path, l, t, r, b, step, 0, 1) != 0) return {};
    if (bpp) *bpp = tv.BufferBitsPerPixel();
    // Rows in the buffer are padded to a multiple of 4 bytes, so a row of 135 bytes takes 136.
    // BufferRowBytes does not include that padding.
    const std::size_t stride = (static_cast<std::size_t>(tv.BufferRowBytes()) + 3) / 4 * 4;
    // The pixels are copied out because the view, which owns the buffer, ends with this function.
    return std::vector<std::uint8_t>(tv.ImageBuffer(), tv.ImageBuffer() + stride * tv.BufferRows());
}

TEST(TiffView, StripsAndTilesGiveTheSameBuffer) {
    TestDir dir;
    // Up to 8 bits a single-sample page keeps its depth, and 16-bit grey is brought down to 8.
    // Colour ends at 24 bits whether it comes as RGB, RGB with an extra sample, four inks or 16
    // bits per sample.
    const struct Case {
        int photometric, bits, samples, extra, want_bpp;
    } cases[] = {
        {PHOTOMETRIC_MINISBLACK, 1, 1, 0, 1},  {PHOTOMETRIC_MINISBLACK, 2, 1, 0, 2},
        {PHOTOMETRIC_PALETTE, 4, 1, 0, 4},     {PHOTOMETRIC_MINISWHITE, 8, 1, 0, 8},
        {PHOTOMETRIC_RGB, 8, 3, 0, 24},        {PHOTOMETRIC_RGB, 8, 4, 1, 24},
        {PHOTOMETRIC_SEPARATED, 8, 4, 0, 24},  {PHOTOMETRIC_RGB, 16, 3, 0, 24},
        {PHOTOMETRIC_MINISBLACK, 16, 1, 0, 8},
    };
    for (const Case& c : cases) {
        TiffFixture f;
        // Neither side is a multiple of 16: 45 = 2 * 16 + 13 and 37 = 2 * 16 + 5. The last tile
        // column and row are therefore only partly used, and 1-bit rows end inside a byte.
        f.width = 45;
        f.height = 37;
        f.photometric = c.photometric;
        f.bits = c.bits;
        f.samples = c.samples;
        f.extra_samples = c.extra;
        // The multiplication scatters the values, so a tile put in the wrong place or a row
        // shifted by a pixel would show as a difference.
        f.value = [](int x, int y, int s) { return unsigned(x * 7 + y * 13 + s * 101) * 2654435761u >> 8; };
        const std::string strips = dir.file("s.tif"), tiles = dir.file("t.tif");
        ASSERT_TRUE(write_tiff(strips, f));
        // Changed only after the strip file is written, so the two files differ in layout alone.
        f.tile = 16;
        ASSERT_TRUE(write_tiff(tiles, f));
        // Each page is loaded with the default settings and again with the last field at 1, which
        // inverts the colours, so both ways of storing pixels are compared.
        for (const TiffViewSettings& s : {TiffViewSettings{}, TiffViewSettings{0, 0, 0, 0, 1}}) {
            int bpp = 0;
            const std::vector<std::uint8_t> a = load(strips, s, 0, 0, 0, 0, 1, &bpp);
            const std::vector<std::uint8_t> b = load(tiles, s, 0, 0, 0, 0, 1);
            ASSERT_FALSE(a.empty());
            EXPECT_EQ(bpp, c.want_bpp);
            EXPECT_EQ(a, b) << "whole page, photometric " << c.photometric << ", " << c.samples << " x "
                            << c.bits;
            // The left edge of 3 falls inside a byte for packed samples: bit 3 at 1 bit per pixel,
            // bit 12 at 4 bits. The region also crosses tile edges at 16 and 32, and the step of 2
            // must pick the same pixels on both sides of them.
            const std::vector<std::uint8_t> ra = load(strips, s, 3, 5, 40, 30, 2);
            const std::vector<std::uint8_t> rb = load(tiles, s, 3, 5, 40, 30, 2);
            ASSERT_FALSE(ra.empty());
            EXPECT_EQ(ra, rb) << "region, photometric " << c.photometric << ", " << c.samples << " x "
                              << c.bits;
        }
    }
}

TEST(TiffView, PixelsOfTheBuffer) {
    TestDir dir;
    TiffFixture f;
    f.width = 3;
    f.height = 2;
    f.samples = 4;
    f.photometric = PHOTOMETRIC_SEPARATED;
    // C, M, Y, K of (x, y): pixel 0 pure cyan, 1 half black, 2 white.
    f.value = [](int x, int, int s) {
        const unsigned px[3][4] = {{255, 0, 0, 0}, {0, 0, 0, 128}, {0, 0, 0, 0}};
        return px[x][s];
    };
    const std::string path = dir.file("cmyk.tif");
    ASSERT_TRUE(write_tiff(path, f));
    std::vector<std::uint8_t> b = load(path, {}, 0, 0, 0, 0, 1);
    // Nine bytes are the three pixels of the first row without its padding; only that row is
    // checked.
    ASSERT_GE(b.size(), 9u);
    // Ink takes light away from 255: cyan 255 leaves red at 255 - 255 = 0, and black 128 leaves
    // 255 - 128 = 127 in all three channels.
    const std::uint8_t want[9] = {255, 255, 0, 127, 127, 127, 255, 255, 255};  // blue, green, red
    for (int i = 0; i < 9; ++i) EXPECT_EQ(b[i], want[i]) << i;
    // With the inversion on, the cyan pixel turns to its complement: blue goes from 255 to 0 and
    // red from 0 to 255.
    b = load(path, TiffViewSettings{0, 0, 0, 0, 1}, 0, 0, 0, 0, 1);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[2], 255);
}

TEST(TiffView, ColorConvInvertsThePaletteTheSameOnEveryLoad) {
    TestDir dir;
    TiffFixture f;
    f.bits = 1;
    f.photometric = PHOTOMETRIC_MINISWHITE;
    const std::string path = dir.file("bw.tif");
    ASSERT_TRUE(write_tiff(path, f));
    for (bool file_mode : {false, true}) {
        double scale = 0;
        CTiffView tv(96, &scale, file_mode, TiffViewSettings{0, 0, 0, 0, 1});
        ASSERT_EQ(tv.Open(0, path), 1);
        gdi_surface_desc d{16, 16, 96, 96, 0, 0};
        const double view[4] = {16, 16, 0, 0};
        const gdi_rect box{0, 0, 16, 16};
        // Three rounds, because an inversion written back into the stored palette would undo
        // itself on every second load and show white again.
        for (int round = 0; round < 3; ++round) {
            // A new surface for each round, so that a pixel left by an earlier draw cannot satisfy
            // the check.
            gdi_dc* dc = gdi_create_image_dc(&d);
            // After Close the view holds no page, so the Draw below has to open and load it again
            // from the path. This is the load where a second inversion would show.
            if (round == 1) tv.Close();
            tv.Draw(path, dc, 0, view, box, box, 1, false);
            // Value 0 is white on the page: shown black.
            EXPECT_EQ(gdi_get_pixel(dc, 0, 0), gdi_rgb(0, 0, 0)) << round << (file_mode ? " file mode" : "");
            gdi_delete_dc(dc);
        }
        EXPECT_EQ(tv.PageInfo().palette[0], 0xFFFFFFu);  // the page's own palette stays
    }
}

TEST(TiffView, QuantiserConditions) {
    TestDir dir;
    // The first case meets every condition. Each of the others changes one thing: two pages, 16
    // bits, tiles, or a single sample. That one change must be enough to keep the quantiser away.
    const struct Case {
        int bits, pages, tile, samples;
        bool quantized;
    } cases[] = {
        {8, 1, 0, 3, true},   {8, 2, 0, 3, false}, {16, 1, 0, 3, false},
        {8, 1, 16, 3, false}, {8, 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        TiffFixture f;
        f.width = 40;
        f.height = 20;
        f.bits = c.bits;
        f.pages = c.pages;
        f.tile = c.tile;
        f.samples = c.samples;
        f.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        f.value = [](int x, int y, int s) { return unsigned(x * 5 + y * 9 + s * 60) & 0xFF; };
        const std::string path = dir.file("q.tif");
        ASSERT_TRUE(write_tiff(path, f));
        double scale = 0;
        CTiffView tv(96, &scale, false, TiffViewSettings{0, 1, 0, 0, 2});
        ASSERT_EQ(tv.Open(0, path), 1) << c.bits << "/" << c.pages << "/" << c.tile;
        EXPECT_EQ(tv.Quantizer() != nullptr, c.quantized) << c.bits << "/" << c.pages << "/" << c.tile;
        // A quantised page and a grey page both have 8 bits per pixel, so the depth alone does not
        // show that the quantiser ran; the check above does.
        EXPECT_EQ(tv.BufferBitsPerPixel(), c.quantized ? 8 : c.samples == 3 ? 24 : 8);
    }
}

TEST(TiffView, HostileFilesGiveAMessageOrAPartialPage) {
    TestDir dir;
    // A fixed limit of 256 MB makes the outcomes below independent of the machine the test runs
    // on.
    shell_set_available_memory(256ll << 20);
    [[maybe_unused]] const long peak = peak_kilobytes();
    // Sizes a tiny file claims: refused, or shown region by region.
    struct Claim {
        std::uint32_t w, h;
        int bits;
        bool opens;
    } claims[] = {{100000, 100000, 1, true},
                  {100000, 100000, 8, true},
                  {2000000000, 1, 8, false},
                  {2000000000, 1, 1, true}};
    for (const Claim& c : claims) {
        const std::string path = dir.file("claim.tif");
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.h);
        const std::uint8_t tiny[4] = {1, 2, 3, 4};
        // The raw write stores the four bytes as they are, without checking them against the
        // strip's size. The directory thus claims one strip for the whole page while the file
        // holds four bytes of it.
        TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(tiny), 4);
        TIFFWriteDirectory(t);
        TIFFClose(t);
        Messages m;
        double scale = 0;
        CTiffView tv(96, &scale, false, {}, m.fn());
        EXPECT_EQ(tv.Open(0, path), c.opens ? 1 : 0) << c.w << "x" << c.h;
        if (!c.opens) {
            ASSERT_EQ(m.texts.size(), 1u);
            // The message has to name the claimed size.
            EXPECT_NE(m.texts[0].find("2000000000 x 1"), std::string::npos) << m.texts[0];
            continue;
        }
        // The view was built for memory mode; it goes over to file mode by itself when the page is
        // too large to hold.
        EXPECT_TRUE(tv.FileMode()) << c.w << "x" << c.h;
        gdi_surface_desc d{50, 40, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        // A corner of the page: the region painter reads what the tiny file has.
        const double view[4] = {200, double(c.h), 0, std::max(0.0, double(c.h) - 160)};
        const gdi_rect box{0, 0, 50, 40};
        // The pixels are not compared: what matters is that drawing from a nearly empty file
        // returns and stays within the memory bound checked below.
        tv.Draw(path, dc, 0, view, box, box, 1, false);
        gdi_delete_dc(dc);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Without first filling a buffer of the 250 MB row the last claims (the
    // sanitizers' allocator writes large blocks through).
    EXPECT_LT(peak_kilobytes() - peak, 128L * 1024) << "kilobytes more at the peak";
#endif
    // Ends the limit set at the start, so that it does not carry over into the tests that follow.
    shell_set_available_memory(-1);
}

// A 200-byte file that declares an RGB page of 4,000 x 20,000 pixels (240
// MB, within the memory the page may take) and holds none of its strips: the
// open in memory mode refuses it at its first row, without first clearing a
// buffer of the whole page (a file of 5 KB declaring 2 GB took 15 s so).
TEST(TiffView, AMissingPageIsRefusedBeforeItsBufferIsCleared) {
    TestDir dir;
    // The page needs 4000 * 20000 * 3 bytes = 240 MB, well within this 1 GB. The refusal must
    // therefore come from the missing pixels and not from the size.
    shell_set_available_memory(1ll << 30);
    const std::string path = dir.file("declared.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20000);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Strips of 16 rows make 20000 / 16 = 1250 of them. Only the first is given data, and its 4
    // bytes do not even cover one row of 12000.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    const std::uint8_t tiny[4] = {1, 2, 3, 4};
    TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(tiny), 4);
    TIFFWriteDirectory(t);
    TIFFClose(t);
    // The peak from here on (the earlier tests' peaks set aside).
    [[maybe_unused]] const bool reset = reset_peak_resident();
    [[maybe_unused]] const long peak = peak_resident_kib();
    Messages m;
    double scale = 0;
    CTiffView tv(96, &scale, false, {}, m.fn());
    EXPECT_EQ(tv.Open(0, path), 0);
    // The missing data must not make the view fall back to file mode, where the open would succeed
    // and the failure would come only later.
    EXPECT_FALSE(tv.FileMode());
    ASSERT_EQ(m.texts.size(), 1u);
    EXPECT_NE(m.texts[0].find("its pixels could not be read"), std::string::npos) << m.texts[0];
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' allocator writes large blocks through.
    if (reset && peak >= 0) {
        // 64 MB lies far below the 240 MB page, so clearing the whole buffer would go over it.
        EXPECT_LT(peak_resident_kib() - peak, 64L * 1024) << "kilobytes more at the peak";
    }
#endif
    shell_set_available_memory(-1);
}

// Pixels the file does not hold (strips or tiles cut short) or that their
// decoder cannot read (a JPEG strip of garbage): the page is refused with a
// message, at the open when it is loaded whole and at the load in file mode,
// never shown with the rest blank.
TEST(TiffView, MissingOrDamagedPixelsAreRefused) {
    TestDir dir;
    struct Case {
        const char* name;
        int tile, cut_from, compression;
    };
    for (const Case& c :
         {Case{"cut strips", 0, 10, COMPRESSION_NONE}, Case{"cut tiles", 16, 2, COMPRESSION_NONE},
          Case{"JPEG strip of garbage", 0, -1, COMPRESSION_JPEG}}) {
        SCOPED_TRACE(c.name);
        TiffFixture f;
        f.width = 32;
        f.height = 32;
        f.tile = c.tile;
        f.cut_from = c.cut_from;
        f.compression = c.compression;
        // One strip holds all 32 rows, so overwriting strip 0 below damages the whole page.
        f.rows_per_strip = 32;
        f.value = [](int x, int y, int) { return static_cast<unsigned>(x * y); };
        const std::string path = dir.file("damaged.tif");
        ASSERT_TRUE(write_tiff(path, f));
        if (c.compression == COMPRESSION_JPEG) {
            // The whole strip overwritten with bytes that are no JPEG stream.
            TIFF* t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            // The compressed length depends on the encoder, so libtiff is asked where the strip
            // lies. The file is closed again before its bytes are changed.
            const std::uint64_t at = TIFFGetStrileOffset(t, 0), n = TIFFGetStrileByteCount(t, 0);
            TIFFClose(t);
            ASSERT_GT(n, 0u);
            // Opened for reading and writing, so the file is not cut to zero length and the
            // directory around the strip stays intact.
            std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(static_cast<std::streamoff>(at));
            // The garbage is exactly as long as the strip, so every offset in the directory still
            // holds and only the decoder can fail. A JPEG stream starts with the bytes FF D8,
            // which these are not.
            const std::string garbage(static_cast<std::size_t>(n), '\x55');
            io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        for (bool file_mode : {false, true}) {
            Messages m;
            double scale = 0;
            CTiffView tv(96, &scale, file_mode, {}, m.fn());
            if (file_mode) {
                // File mode reads only the directory here, which is intact, so the open succeeds
                // and the damage shows at LoadImage. The four zeros ask for the whole page.
                ASSERT_EQ(tv.Open(0, path), 1);
                EXPECT_NE(tv.LoadImage(path, 0, 0, 0, 0, 1, 0, 1), 0);
            } else {
                EXPECT_EQ(tv.Open(0, path), 0);
            }
            // In either mode the failure is reported once, not once for each row or strip.
            ASSERT_EQ(m.texts.size(), 1u) << (file_mode ? "file mode" : "memory mode");
            // Messages count pages from 1, while Open was given page 0.
            EXPECT_NE(m.texts[0].find("Rovik: Tiff page 1: its pixels could not be read"), std::string::npos)
                << m.texts[0];
        }
    }
}

// Compressions the product does not decode are refused at the open, named.
TEST(TiffView, UndocumentedCompressionsAreRefusedByName) {
    TestDir dir;
    for (const auto& [number, name] : {std::pair<int, const char*>{COMPRESSION_OJPEG, "OJPEG (6)"},
                                       {COMPRESSION_ZSTD, "ZSTD (50000)"},
                                       {COMPRESSION_WEBP, "WebP (50001)"},
                                       {COMPRESSION_PIXARLOG, "PixarLog (32909)"},
                                       {COMPRESSION_THUNDERSCAN, "ThunderScan (32809)"},
                                       {COMPRESSION_NEXT, "NeXT (32766)"}}) {
        SCOPED_TRACE(name);
        TiffFixture f;
        const std::string path = dir.file("c.tif");
        ASSERT_TRUE(write_tiff(path, f));
        // Only the tag is changed; the pixels stay as the fixture wrote them. The refusal must
        // then rest on the number alone, before a decoder is tried, and no encoder for these
        // compressions is needed.
        ASSERT_TRUE(tiff_patch_short_tag(path, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(number)));
        Messages m;
        double scale = 0;
        CTiffView tv(96, &scale, false, {}, m.fn());
        EXPECT_EQ(tv.Open(0, path), 0);
        ASSERT_EQ(m.texts.size(), 1u);
        // The whole text is compared, so both the name and the number in brackets are fixed by
        // this table.
        EXPECT_EQ(m.texts[0], std::string("Rovik: Tiff compression ") + name + " not supported");
    }
}

}  // namespace

// A file of each compression the product documents (the fuzzers' seeds):
// every one opens and loads its page.
TEST(TiffView, EveryDocumentedCompressionDecodes) {
    const std::filesystem::path seeds =
        std::filesystem::path(LUMBREL_SOURCE_DIR) / "fuzz/seeds/tiff/compressions";
    // Counted because a loop over an empty folder would check nothing and still pass.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(seeds)) {
        // Names the seed in a failure, as the checks below read the same for each file.
        SCOPED_TRACE(e.path().filename().string());
        Messages m;
        double scale = 0;
        CTiffView tv(96, &scale, false, {}, m.fn());
        ASSERT_EQ(tv.Open(0, e.path().string()), 1);
        // In memory mode Open also decodes the page, so the image is there without a call to
        // LoadImage.
        EXPECT_TRUE(tv.ImageLoaded());
        EXPECT_TRUE(m.texts.empty());
        ++files;
    }
    // Adding or removing a seed means changing this number as well.
    EXPECT_EQ(files, 9);
}
