// TransparentBlt and AlphaBlend: pixel probes on the raster backend and their
// lines in the call trace of the recording backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "tests/support/peak_memory.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_gdi_blits {

namespace {

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kRed = gdi_rgb(255, 0, 0);
const gdi_color kGreen = gdi_rgb(0, 255, 0);
const gdi_color kBlue = gdi_rgb(0, 0, 255);

class BlitTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = gdi_live_objects();
        gdi_surface_desc d{40, 30, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        // A 4 x 2 source: red, green (the key), blue, green over four blue pixels.
        src = gdi_create_compatible_dc(dc);
        const gdi_color row[2][4] = {{kRed, kGreen, kBlue, kGreen}, {kBlue, kBlue, kBlue, kBlue}};
        gdi_obj bm = gdi_create_compatible_bitmap(dc, 4, 2);
        gdi_select_object(src, bm);
        gdi_delete_object(bm);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) gdi_set_pixel(src, x, y, row[y][x]);
    }
    void TearDown() override {
        gdi_delete_dc(src);
        gdi_delete_dc(dc);
        EXPECT_EQ(gdi_live_objects(), base);
    }
    gdi_dc* dc = nullptr;
    gdi_dc* src = nullptr;
    int base = 0;
};

TEST_F(BlitTest, TransparentBltLeavesTheKeyedPixelsAlone) {
    // Stretched three times: each source pixel becomes 3 x 3.
    ASSERT_EQ(gdi_transparent_blt(dc, 2, 4, 12, 6, src, 0, 0, 4, 2, kGreen), 1);
    const struct {
        int x, y;
        gdi_color c;
    } probes[] = {
        {2, 4, kRed},    {4, 6, kRed},  {5, 4, kWhite}, {7, 6, kWhite},  {8, 4, kBlue},   {11, 5, kWhite},
        {13, 6, kWhite}, {2, 7, kBlue}, {13, 9, kBlue}, {14, 9, kWhite}, {2, 10, kWhite}, {1, 4, kWhite},
    };
    for (const auto& p : probes) EXPECT_EQ(gdi_get_pixel(dc, p.x, p.y), p.c) << p.x << "," << p.y;
}

TEST_F(BlitTest, TransparentBltFollowsTheClipAndRefusesMirroring) {
    gdi_obj clip = gdi_create_rect_rgn(0, 0, 40, 5);
    gdi_select_clip_rgn(dc, clip);
    gdi_delete_object(clip);
    ASSERT_EQ(gdi_transparent_blt(dc, 2, 4, 12, 6, src, 0, 0, 4, 2, kGreen), 1);
    EXPECT_EQ(gdi_get_pixel(dc, 2, 4), kRed);
    EXPECT_EQ(gdi_get_pixel(dc, 2, 5), kWhite);
    EXPECT_EQ(gdi_transparent_blt(dc, 14, 4, -12, 6, src, 0, 0, 4, 2, kGreen), 0);
    EXPECT_EQ(gdi_transparent_blt(dc, 2, 4, 12, 6, src, 0, 0, 0, 2, kGreen), 0);
    EXPECT_EQ(gdi_transparent_blt(dc, 2, 4, 12, 6, nullptr, 0, 0, 4, 2, kGreen), 0);
}

TEST_F(BlitTest, TransparentBltTakesEachSourceBoxAsItLies) {
    // Drawn one for one: a box inside the source (read where it lies), a box
    // reaching past its right edge (black there), the source turned upside
    // down by its mapping, and each stretched twice as wide.
    const gdi_color kBlack = gdi_rgb(0, 0, 0), W = kWhite;
    const struct {
        int sx, sw;
        bool upside_down;
        gdi_color rows[2][4];  // what each destination pixel shows
    } cases[] = {
        {0, 4, false, {{kRed, W, kBlue, W}, {kBlue, kBlue, kBlue, kBlue}}},
        {1, 3, false, {{W, kBlue, W, W}, {kBlue, kBlue, kBlue, W}}},
        {2, 4, false, {{kBlue, W, kBlack, kBlack}, {kBlue, kBlue, kBlack, kBlack}}},
        {0, 4, true, {{kBlue, kBlue, kBlue, kBlue}, {kRed, W, kBlue, W}}},
        {2, 4, true, {{kBlue, kBlue, kBlack, kBlack}, {kBlue, W, kBlack, kBlack}}},
    };
    for (const auto& c : cases) {
        for (const int stretch : {1, 2}) {
            const gdi_rect all{0, 0, 40, 30};
            gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
            if (c.upside_down) {  // device y = 2 - y
                gdi_set_map_mode(src, GDI_MM_ANISOTROPIC);
                gdi_set_window_ext(src, 1, 1, nullptr);
                gdi_set_viewport_ext(src, 1, -1, nullptr);
                gdi_set_viewport_org(src, 0, 2, nullptr);
            }
            ASSERT_EQ(gdi_transparent_blt(dc, 2, 4, c.sw * stretch, 2, src, c.sx, 0, c.sw, 2, kGreen), 1);
            gdi_set_map_mode(src, GDI_MM_TEXT);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4 * stretch; ++x)
                    EXPECT_EQ(gdi_get_pixel(dc, 2 + x, 4 + y),
                              x / stretch < c.sw ? c.rows[y][x / stretch] : W)
                        << "source x " << c.sx << (c.upside_down ? " upside down" : "") << ", stretch "
                        << stretch << ", pixel " << x << "," << y;
        }
    }
}

// A source box far larger than the source (a small file may ask for one): the
// destination shows the source's pixels where the sampling meets them and black
// around them, and the box is never made whole (12,000 x 12,000 pixels, 576 MB).
TEST_F(BlitTest, AHugeSourceBoxIsSampledWithoutBeingMade) {
    if (!reset_peak_resident() || peak_resident_kib() < 0)
        GTEST_SKIP() << "the process's peak memory cannot be read here";
    const long before = peak_resident_kib();
    // Destination pixel (i, j) samples box column 300 i + 150 and row 400 j + 200: the
    // source's pixel (0, 0) at the destination's first pixel.
    ASSERT_EQ(gdi_transparent_blt(dc, 0, 0, 40, 30, src, -150, -200, 12000, 12000, kGreen), 1);
    const gdi_color kBlack = gdi_rgb(0, 0, 0);
    EXPECT_EQ(gdi_get_pixel(dc, 0, 0), kRed);
    for (const auto& [x, y] : {std::pair{1, 0}, {0, 1}, {39, 29}, {20, 15}})
        EXPECT_EQ(gdi_get_pixel(dc, x, y), kBlack) << x << "," << y;
    const gdi_blend_function half{GDI_AC_SRC_OVER, 0, 255, 0};
    ASSERT_EQ(gdi_alpha_blend(dc, 0, 0, 40, 30, src, -150 - 300, -200, 12000, 12000, half), 1);
    // Moved one destination pixel right, opaque: the red there, black over the red before.
    EXPECT_EQ(gdi_get_pixel(dc, 1, 0), kRed);
    EXPECT_EQ(gdi_get_pixel(dc, 0, 0), kBlack);
    EXPECT_EQ(gdi_get_pixel(dc, 2, 0), kBlack);
    EXPECT_LT(peak_resident_kib() - before, 64L * 1024) << "KiB";
}

// A source box lying past the 2^31 of an int (a stretch by a scale of 10^7 from a small file): its
// pixels read nothing of the bitmap, in every stretch mode, so the destination is left as it was.
// Before, a source column past an int's range was undefined (the sanitized build stops there).
TEST_F(BlitTest, ASourceBoxBeyondAnIntsRangeReadsNothing) {
    const gdi_rect all{0, 0, 40, 30};
    const std::uint8_t red[4] = {0, 0, 255, 0};  // one pixel, its row padded to 4 bytes
    const gdi_bitmap_info info{1, 1, 24, nullptr, 0};
    for (const int mode : {GDI_BLACKONWHITE, GDI_HALFTONE, GDI_COLORONCOLOR}) {
        SCOPED_TRACE(mode);
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        gdi_set_stretch_blt_mode(dc, mode);
        gdi_stretch_dib_bits(dc, 0, 0, 40, 30, 1400000000, 0, 1400000000, 1, red, &info, GDI_SRCCOPY);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(gdi_get_pixel(dc, x, y), kWhite) << x << "," << y;
    }
}

TEST_F(BlitTest, AlphaBlendMixesWithTheConstantAlpha) {
    gdi_obj bg = gdi_create_solid_brush(kBlue);
    gdi_obj none = gdi_create_pen(GDI_PS_NULL, 0, 0);
    gdi_obj old_brush = gdi_select_object(dc, bg);
    gdi_obj old_pen = gdi_select_object(dc, none);
    gdi_rectangle(dc, 0, 0, 21, 31);  // the left half blue
    gdi_select_object(dc, old_brush);
    gdi_select_object(dc, old_pen);
    gdi_delete_object(bg);
    gdi_delete_object(none);

    const struct {
        int alpha;
        gdi_color over_white, over_blue;
    } cases[] = {
        {0, kWhite, kBlue},
        {255, kRed, kRed},
        {128, gdi_rgb(255, 127, 127), gdi_rgb(128, 0, 127)},
        {64, gdi_rgb(255, 191, 191), gdi_rgb(64, 0, 191)},
    };
    for (const auto& c : cases) {
        // The source's red pixel over white (right half) and over blue (left half).
        const gdi_blend_function f{GDI_AC_SRC_OVER, 0, static_cast<std::uint8_t>(c.alpha), 0};
        ASSERT_EQ(gdi_alpha_blend(dc, 24, 0, 2, 2, src, 0, 0, 1, 1, f), 1);
        ASSERT_EQ(gdi_alpha_blend(dc, 4, 0, 2, 2, src, 0, 0, 1, 1, f), 1);
        EXPECT_EQ(gdi_get_pixel(dc, 25, 1), c.over_white) << c.alpha;
        EXPECT_EQ(gdi_get_pixel(dc, 5, 1), c.over_blue) << c.alpha;
        EXPECT_EQ(gdi_get_pixel(dc, 26, 1), kWhite);
        // Put the background back for the next case.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                gdi_set_pixel(dc, 24 + x, y, kWhite);
                gdi_set_pixel(dc, 4 + x, y, kBlue);
            }
    }
    EXPECT_EQ(
        gdi_alpha_blend(dc, 0, 0, 4, 2, src, 0, 0, 4, 2, gdi_blend_function{0, 0, 128, GDI_AC_SRC_ALPHA}), 0);
    EXPECT_EQ(gdi_alpha_blend(dc, 0, 0, 4, 2, src, 0, 0, 4, 2, gdi_blend_function{1, 0, 128, 0}), 0);
    EXPECT_EQ(gdi_alpha_blend(dc, 0, 0, 4, -2, src, 0, 0, 4, 2, gdi_blend_function{0, 0, 128, 0}), 0);
}

TEST_F(BlitTest, BlendedBlitWritesIntoASelectedSection) {
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    const gdi_bitmap_info info{2, -1, 24, nullptr, 0};
    void* bits = nullptr;
    gdi_obj section = gdi_create_dib_section(dc, &info, &bits);
    ASSERT_NE(section, 0u);
    gdi_select_object(mem, section);
    ASSERT_EQ(gdi_alpha_blend(mem, 0, 0, 2, 1, src, 0, 0, 1, 1, gdi_blend_function{0, 0, 255, 0}), 1);
    const auto* b = static_cast<const std::uint8_t*>(bits);
    EXPECT_EQ(b[2], 255);  // red of the first pixel (blue, green, red)
    EXPECT_EQ(b[5], 255);
    gdi_delete_dc(mem);
    gdi_delete_object(section);
}

TEST(BlitTrace, RecordingContextTracesBothBlits) {
    gdi_surface_desc d{40, 30, 96, 96, 0, 0};
    gdi_dc* rec = gdi_create_recording_dc(&d);
    gdi_dc* img = gdi_create_image_dc(&d);
    gdi_trace_clear();
    gdi_trace_enable(true);
    EXPECT_EQ(gdi_transparent_blt(rec, 1, 2, 3, 4, img, 5, 6, 7, 8, kGreen), 1);
    EXPECT_EQ(gdi_alpha_blend(rec, 1, 2, 3, 4, img, 5, 6, 7, 8, gdi_blend_function{0, 0, 99, 0}), 1);
    gdi_trace_enable(false);
    const std::vector<std::string> lines = gdi_trace_lines();
    const std::string r = "dc" + std::to_string(gdi_dc_id(rec)), i = "dc" + std::to_string(gdi_dc_id(img));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "transparent_blt " + r + " 1 2 3 4 " + i + " 5 6 7 8 key=00ff00 -> 1");
    EXPECT_EQ(lines[1],
              "alpha_blend " + r + " 1 2 3 4 " + i + " 5 6 7 8 op=0 flags=0 alpha=99 format=0 -> 1");
    gdi_trace_clear();
    gdi_delete_dc(img);
    gdi_delete_dc(rec);
}

// An image context made as a copy of another context's pixels holds what an image context of
// that size holds after a whole copy by gdi_bit_blt (words made opaque, thin lines put off
// painted, a section's bits read back), at the source's resolution.
TEST(ImageDcCopy, HoldsWhatAWholeBlitCopies) {
    gdi_impl::set_paint_threads(1);
    const gdi_surface_desc d{37, 23, 150, 75, 0, 0};
    gdi_dc* image = gdi_create_image_dc(&d);
    ASSERT_NE(image, nullptr);
    const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(200, 10, 0));
    const gdi_obj old_pen = gdi_select_object(image, pen);
    const gdi_point line[2] = {{1, 2}, {35, 20}};
    ASSERT_EQ(gdi_polyline(image, line, 2), 1);  // put off until the pixels are read
    gdi_select_object(image, old_pen);
    gdi_delete_object(pen);

    gdi_dc* mem = gdi_create_compatible_dc(image);
    ASSERT_NE(mem, nullptr);
    const gdi_bitmap_info info{5, -3, 32, nullptr, 0};
    void* raw = nullptr;
    const gdi_obj section = gdi_create_dib_section(mem, &info, &raw);
    ASSERT_NE(section, 0u);
    const gdi_obj old_bitmap = gdi_select_object(mem, section);
    auto* words = static_cast<std::uint32_t*>(raw);
    for (int i = 0; i < 15; ++i) words[i] = 0x00102030u * static_cast<std::uint32_t>(i + 1);  // alpha 0

    struct Case {
        const char* what;
        gdi_dc* src;
        int width, height, dpi_x, dpi_y;
    };
    for (const Case& c :
         {Case{"image context", image, 37, 23, 150, 75}, Case{"section", mem, 5, 3, 150, 75}}) {
        SCOPED_TRACE(c.what);
        gdi_dc* copy = gdi_create_image_dc_copy(c.src);
        ASSERT_NE(copy, nullptr);
        const gdi_surface_desc cd{c.width, c.height, c.dpi_x, c.dpi_y, 0, 0};
        gdi_dc* blitted = gdi_create_image_dc(&cd);
        ASSERT_EQ(gdi_bit_blt(blitted, 0, 0, c.width, c.height, c.src, 0, 0, GDI_SRCCOPY), 1);
        int w = 0, h = 0, bw = 0, bh = 0;
        const std::uint32_t* got = gdi_dc_pixels(copy, &w, &h, nullptr);
        const std::uint32_t* want = gdi_dc_pixels(blitted, &bw, &bh, nullptr);
        ASSERT_TRUE(got && want);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        EXPECT_EQ(std::vector<std::uint32_t>(got, got + w * h),
                  std::vector<std::uint32_t>(want, want + bw * bh));
        EXPECT_EQ(gdi_get_device_caps(copy, GDI_CAP_LOGPIXELSX), c.dpi_x);
        EXPECT_EQ(gdi_get_device_caps(copy, GDI_CAP_LOGPIXELSY), c.dpi_y);
        gdi_delete_dc(blitted);
        gdi_delete_dc(copy);
    }
    // The line was painted into the copy, and the section's words came opaque.
    gdi_dc* again = gdi_create_image_dc_copy(mem);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(gdi_dc_pixels(again, nullptr, nullptr, nullptr)[0], 0xFF102030u);
    gdi_delete_dc(again);

    gdi_select_object(mem, old_bitmap);
    gdi_delete_object(section);
    gdi_delete_dc(mem);
    gdi_delete_dc(image);
    gdi_impl::set_paint_threads(-1);

    gdi_dc* rec = gdi_create_recording_dc(&d);
    EXPECT_EQ(gdi_create_image_dc_copy(rec), nullptr);
    gdi_delete_dc(rec);
    EXPECT_EQ(gdi_create_image_dc_copy(nullptr), nullptr);
}

}  // namespace

}  // namespace test_gdi_blits
