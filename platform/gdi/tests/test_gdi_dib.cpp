// Palette bitmaps in StretchDIBits, fills with a given brush, and stretched
// blits under a quarter-turn world transform.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

namespace {

const gdi_rgbquad kPalette[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
const gdi_color kColors[4] = {gdi_rgb(255, 0, 0), gdi_rgb(0, 255, 0), gdi_rgb(0, 0, 255),
                              gdi_rgb(255, 255, 255)};

// A top-down 4 x 2 bitmap of palette indexes 0 1 2 3 / 3 2 1 0 at `bits` per pixel.
std::vector<std::uint8_t> packed(int bits) {
    const int idx[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    std::vector<std::uint8_t> out(8, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const int bit = x * bits;
            out[y * 4 + bit / 8] |= static_cast<std::uint8_t>(idx[y][x] << (8 - bits - bit % 8));
        }
    return out;
}

gdi_dc* image(int w, int h) {
    gdi_surface_desc d{w, h, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

TEST(GdiDib, PaletteDepthsDrawTheirColours) {
    for (int bits : {2, 4, 8}) {
        gdi_dc* dc = image(8, 4);
        const std::vector<std::uint8_t> rows = packed(bits);
        const gdi_bitmap_info info{4, -2, bits, kPalette, 4};
        ASSERT_EQ(gdi_stretch_dib_bits(dc, 0, 0, 8, 4, 0, 0, 4, 2, rows.data(), &info, GDI_SRCCOPY), 2);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(gdi_get_pixel(dc, 2 * x + 1, 1), kColors[x]) << bits << " bits, x " << x;
            EXPECT_EQ(gdi_get_pixel(dc, 2 * x, 3), kColors[3 - x]) << bits << " bits, x " << x;
        }
        gdi_delete_dc(dc);
    }
    // A palette longer than the depth allows, or none, is refused.
    gdi_dc* dc = image(8, 4);
    const std::vector<std::uint8_t> rows = packed(2);
    const gdi_rgbquad many[5] = {};
    const gdi_bitmap_info too_long{4, -2, 2, many, 5}, none{4, -2, 4, nullptr, 0};
    EXPECT_EQ(gdi_stretch_dib_bits(dc, 0, 0, 8, 4, 0, 0, 4, 2, rows.data(), &too_long, GDI_SRCCOPY), 0);
    EXPECT_EQ(gdi_stretch_dib_bits(dc, 0, 0, 8, 4, 0, 0, 4, 2, rows.data(), &none, GDI_SRCCOPY), 0);
    gdi_delete_dc(dc);
}

TEST(GdiDib, MetafileKeepsPaletteBitmapsWideningTwoBits) {
    for (int bits : {2, 4, 8}) {
        gdi_dc* mf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(mf, nullptr);
        const std::vector<std::uint8_t> rows = packed(bits);
        const gdi_bitmap_info info{4, -2, bits, kPalette, 4};
        ASSERT_EQ(gdi_stretch_dib_bits(mf, 0, 0, 8, 4, 0, 0, 4, 2, rows.data(), &info, GDI_SRCCOPY), 2);
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(gdi_close_enh_metafile(mf, &bytes), 1) << bits;
        gdi_dc* dc = image(8, 4);
        std::string message;
        ASSERT_EQ(gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message), 1) << message;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(gdi_get_pixel(dc, 2 * x + 1, 1), kColors[x]) << bits << ", " << x;
        gdi_delete_dc(dc);
    }
}

TEST(GdiDib, FillRectAndRegionWithStockBrushes) {
    const int base = gdi_live_objects();
    gdi_dc* dc = image(20, 10);
    const gdi_obj grey = gdi_get_stock_object(GDI_GRAY_BRUSH);
    const gdi_obj white = gdi_get_stock_object(GDI_WHITE_BRUSH);
    ASSERT_NE(grey, 0u);
    ASSERT_NE(white, 0u);
    EXPECT_EQ(gdi_get_stock_object(7), 0u);
    const gdi_rect r{2, 1, 6, 4};
    ASSERT_EQ(gdi_fill_rect(dc, &r, grey), 1);
    const gdi_color g = gdi_rgb(128, 128, 128), w = gdi_rgb(255, 255, 255);
    EXPECT_EQ(gdi_get_pixel(dc, 2, 1), g);
    EXPECT_EQ(gdi_get_pixel(dc, 5, 3), g);
    EXPECT_EQ(gdi_get_pixel(dc, 6, 3), w);  // right and bottom edges excluded
    EXPECT_EQ(gdi_get_pixel(dc, 5, 4), w);
    // A frame: the box less its middle.
    const gdi_obj outer = gdi_create_rect_rgn(10, 0, 20, 10), inner = gdi_create_rect_rgn(12, 2, 18, 8);
    const gdi_obj frame = gdi_create_rect_rgn(0, 0, 0, 0);
    ASSERT_EQ(gdi_combine_rgn(frame, outer, inner, GDI_RGN_DIFF), GDI_REGION_COMPLEX);
    ASSERT_EQ(gdi_fill_rgn(dc, frame, grey), 1);
    EXPECT_EQ(gdi_get_pixel(dc, 10, 0), g);
    EXPECT_EQ(gdi_get_pixel(dc, 19, 9), g);
    EXPECT_EQ(gdi_get_pixel(dc, 12, 2), w);
    EXPECT_EQ(gdi_get_pixel(dc, 17, 7), w);
    ASSERT_EQ(gdi_fill_rect(dc, &r, white), 1);
    EXPECT_EQ(gdi_get_pixel(dc, 2, 1), w);
    EXPECT_EQ(gdi_fill_rect(dc, &r, frame), 0);  // not a brush
    for (gdi_obj o : {outer, inner, frame}) gdi_delete_object(o);
    gdi_delete_dc(dc);
    EXPECT_EQ(gdi_live_objects(), base);
}

TEST(GdiDib, FillsAreTracedAndRecorded) {
    gdi_surface_desc d{20, 10, 96, 96, 0, 0};
    gdi_dc* rec = gdi_create_recording_dc(&d);
    gdi_trace_clear();
    gdi_trace_enable(true);
    const gdi_rect r{0, 0, 5, 5};
    EXPECT_EQ(gdi_fill_rect(rec, &r, gdi_get_stock_object(GDI_WHITE_BRUSH)), 1);
    gdi_trace_enable(false);
    bool seen = false;
    for (const std::string& l : gdi_trace_lines()) seen |= l.rfind("fill_rect dc", 0) == 0;
    EXPECT_TRUE(seen);
    gdi_delete_dc(rec);
    // A metafile draws the fill as a rectangle of the brush: played back, the same pixels.
    gdi_dc* mf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
    const gdi_rect box{2, 1, 6, 4};
    ASSERT_EQ(gdi_fill_rect(mf, &box, gdi_get_stock_object(GDI_GRAY_BRUSH)), 1);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(mf, &bytes), 1);
    gdi_dc* dc = image(10, 6);
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message), 1) << message;
    EXPECT_EQ(gdi_get_pixel(dc, 2, 1), gdi_rgb(128, 128, 128));
    EXPECT_EQ(gdi_get_pixel(dc, 5, 3), gdi_rgb(128, 128, 128));
    EXPECT_EQ(gdi_get_pixel(dc, 6, 3), gdi_rgb(255, 255, 255));
    gdi_delete_dc(dc);
}

// A 2 x 2 bitmap red green / blue white drawn into a 2 x 2 box under a quarter turn of the
// world transform: the picture turns with the box.
TEST(GdiDib, QuarterTurnWorldTransformTurnsThePicture) {
    const std::uint8_t rows[2][4] = {{0x10, 0, 0, 0}, {0xB0, 0, 0, 0}};  // indexes 0 1 / 2 3 at 2 bits
    const gdi_bitmap_info info{2, -2, 2, kPalette, 4};
    struct Case {
        gdi_xform xf;
        gdi_color tl, tr, bl, br;
    } cases[] = {
        // A quarter turn to the left: x' = y, y' = 2 - x.
        {{0, -1, 1, 0, 0, 2}, kColors[1], kColors[3], kColors[0], kColors[2]},
        // To the right: x' = 2 - y, y' = x.
        {{0, 1, -1, 0, 2, 0}, kColors[2], kColors[0], kColors[3], kColors[1]},
        // The identity.
        {{1, 0, 0, 1, 0, 0}, kColors[0], kColors[1], kColors[2], kColors[3]},
    };
    const gdi_xform identity{1, 0, 0, 1, 0, 0};
    for (const Case& c : cases) {
        gdi_dc* dc = image(2, 2);
        gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
        ASSERT_EQ(gdi_set_world_transform(dc, &c.xf), 1);
        ASSERT_EQ(gdi_stretch_dib_bits(dc, 0, 0, 2, 2, 0, 0, 2, 2, rows, &info, GDI_SRCCOPY), 2);
        gdi_set_world_transform(dc, &identity);
        EXPECT_EQ(gdi_get_pixel(dc, 0, 0), c.tl);
        EXPECT_EQ(gdi_get_pixel(dc, 1, 0), c.tr);
        EXPECT_EQ(gdi_get_pixel(dc, 0, 1), c.bl);
        EXPECT_EQ(gdi_get_pixel(dc, 1, 1), c.br);
        // StretchBlt from a memory context turns the same way.
        gdi_dc* src = gdi_create_compatible_dc(dc);
        const gdi_obj bm = gdi_create_compatible_bitmap(dc, 2, 2);
        gdi_select_object(src, bm);
        gdi_stretch_dib_bits(src, 0, 0, 2, 2, 0, 0, 2, 2, rows, &info, GDI_SRCCOPY);
        gdi_dc* out = image(2, 2);
        gdi_set_graphics_mode(out, GDI_GM_ADVANCED);
        gdi_set_world_transform(out, &c.xf);
        ASSERT_EQ(gdi_stretch_blt(out, 0, 0, 2, 2, src, 0, 0, 2, 2, GDI_SRCCOPY), 1);
        gdi_set_world_transform(out, &identity);
        EXPECT_EQ(gdi_get_pixel(out, 0, 0), c.tl);
        EXPECT_EQ(gdi_get_pixel(out, 1, 1), c.br);
        gdi_delete_dc(out);
        gdi_delete_dc(src);
        gdi_delete_object(bm);
        gdi_delete_dc(dc);
    }
}

// A DIB copied pixel for pixel reads each pixel where it lies at every depth,
// either row order, from a source box that does not start at its corner, onto
// a place partly off the surface.
TEST(GdiDib, OneToOneCopiesReadEveryDepth) {
    constexpr int kW = 7, kH = 3;
    // The colour of source pixel (x, y) counted from the top: palette index (x + 2y) % 4.
    auto index = [](int x, int y) { return (x + 2 * y) % 4; };
    for (int bits : {1, 2, 4, 8, 24, 32})
        for (bool top_down : {true, false}) {
            const std::int64_t stride = gdi_dib_row_bytes(kW, bits);
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * kH), 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    std::uint8_t* row = rows.data() + (top_down ? y : kH - 1 - y) * stride;
                    const int i = bits == 1 ? index(x, y) & 1 : index(x, y);
                    if (bits <= 8) {
                        const int bit = x * bits;
                        row[bit / 8] |= static_cast<std::uint8_t>(i << (8 - bits - bit % 8));
                    } else {
                        const gdi_rgbquad q = kPalette[i];
                        std::uint8_t* p = row + x * (bits / 8);
                        p[0] = q.blue, p[1] = q.green, p[2] = q.red;
                    }
                }
            const gdi_bitmap_info info{kW, top_down ? -kH : kH, bits, bits <= 8 ? kPalette : nullptr,
                                       bits == 1   ? 2
                                       : bits <= 8 ? 4
                                                   : 0};
            gdi_dc* dc = image(8, 4);
            // Source columns 1..6 and rows 1..2 (from the top) onto (-2, 1): columns 3..6 land on the
            // surface.
            ASSERT_EQ(gdi_stretch_dib_bits(dc, -2, 1, 6, 2, 1, top_down ? 1 : 0, 6, 2, rows.data(), &info,
                                           GDI_SRCCOPY),
                      2)
                << bits;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool drawn = x < 4 && y >= 1 && y < 3;
                    const int i = bits == 1 ? index(x + 3, y) & 1 : index(x + 3, y);
                    EXPECT_EQ(gdi_get_pixel(dc, x, y), drawn ? kColors[i] : gdi_rgb(255, 255, 255))
                        << bits << " bits, top down " << top_down << ", x " << x << ", y " << y;
                }
            gdi_delete_dc(dc);
        }
}

// A copy pixel for pixel whose source box lies wholly past one side of the source (a record of
// a file may ask for one) draws nothing, from a pixmap and from a bitmap's rows alike.
TEST(GdiDib, OneToOneCopyOfABoxPastTheSourceDrawsNothing) {
    std::vector<std::uint8_t> bits(4 * 2 * 4, 0);  // 4 x 2, 32 bits, black
    const gdi_bitmap_info info{4, -2, 32, nullptr, 0};
    gdi_dc* dc = image(8, 4);
    gdi_dc* src = gdi_create_compatible_dc(dc);
    const gdi_obj bm = gdi_create_dib(&info, bits.data());
    gdi_select_object(src, bm);
    for (const auto& [sx, sy] : {std::pair{3000, 0}, {4, 0}, {0, 2}, {0, 900}, {-10, 0}, {0, -5}}) {
        EXPECT_EQ(gdi_bit_blt(dc, 1, 1, 4, 2, src, sx, sy, GDI_SRCCOPY), 1) << sx << "," << sy;
        EXPECT_EQ(gdi_stretch_dib_bits(dc, 1, 1, 4, 2, sx, sy, 4, 2, bits.data(), &info, GDI_SRCCOPY), 2)
            << sx << "," << sy;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(gdi_get_pixel(dc, x, y), gdi_rgb(255, 255, 255)) << x << "," << y;
    }
    gdi_delete_dc(src);
    gdi_delete_object(bm);
    gdi_delete_dc(dc);
}

// A transparent blit whose source box runs past the source's pixels takes
// black there; the source's key colour leaves the destination alone.
TEST(GdiDib, TransparentBlitBeyondTheSourceTakesBlack) {
    gdi_dc* dc = image(8, 4);
    gdi_dc* src = gdi_create_compatible_dc(dc);
    const gdi_obj bm = gdi_create_compatible_bitmap(dc, 4, 2);
    const gdi_obj old = gdi_select_object(src, bm);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            gdi_set_pixel(src, x, y, x == 1 ? kColors[1] : gdi_rgb(40 * x, 80 * y, 200));
    // Source columns -2..3 and rows 0..1, one to one, onto (1, 1).
    ASSERT_EQ(gdi_transparent_blt(dc, 1, 1, 6, 2, src, -2, 0, 6, 2, kColors[1]), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const int sx = x - 3, sy = y - 1;
            gdi_color want = gdi_rgb(255, 255, 255);
            if (y >= 1 && y < 3 && x >= 1 && x < 3) want = gdi_rgb(0, 0, 0);  // left of the source
            if (y >= 1 && y < 3 && x >= 3 && x < 7 && sx != 1) want = gdi_rgb(40 * sx, 80 * sy, 200);
            EXPECT_EQ(gdi_get_pixel(dc, x, y), want) << "x " << x << ", y " << y;
        }
    gdi_select_object(src, old);
    gdi_delete_object(bm);
    gdi_delete_dc(src);
    gdi_delete_dc(dc);
}

}  // namespace

// Paletted sections of 4 and 8 bits: drawing keeps the nearest palette entry,
// exact for palette colours, and the rows stay in the section's layout.
TEST(GdiDib, PalettedSectionsTakeTheNearestEntry) {
    for (int bits : {4, 8}) {
        gdi_dc* mem = gdi_create_compatible_dc(nullptr);
        ASSERT_NE(mem, nullptr);
        const gdi_bitmap_info info{6, -2, bits, kPalette, 4};
        void* raw = nullptr;
        const gdi_obj section = gdi_create_dib_section(mem, &info, &raw);
        ASSERT_NE(section, 0u) << bits;
        ASSERT_NE(raw, nullptr);
        const gdi_obj old = gdi_select_object(mem, section);
        // Red, green, blue, white exactly; then near-blue and light grey.
        const gdi_color colours[6] = {kColors[0], kColors[1],           kColors[2],
                                      kColors[3], gdi_rgb(10, 20, 200), gdi_rgb(200, 200, 200)};
        const int expect[6] = {0, 1, 2, 3, 2, 3};
        for (int x = 0; x < 6; ++x) {
            const gdi_obj brush = gdi_create_solid_brush(colours[x]);
            const gdi_rect r{x, 0, x + 1, 2};
            ASSERT_EQ(gdi_fill_rect(mem, &r, brush), 1);
            gdi_delete_object(brush);
        }
        const auto* b = static_cast<const std::uint8_t*>(raw);
        const std::int64_t stride = gdi_dib_row_bytes(6, bits);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x) {
                const std::uint8_t* row = b + y * stride;
                const int index = bits == 8 ? row[x] : (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
                EXPECT_EQ(index, expect[x]) << bits << " bits, x " << x << ", y " << y;
                EXPECT_EQ(gdi_get_pixel(mem, x, y), kColors[expect[x]]) << bits << " bits, x " << x;
            }
        gdi_select_object(mem, old);
        gdi_delete_dc(mem);
        gdi_delete_object(section);
    }
    // A paletted section needs a palette that fits its depth.
    void* raw = nullptr;
    const gdi_bitmap_info none{4, -2, 8, nullptr, 0};
    EXPECT_EQ(gdi_create_dib_section(nullptr, &none, &raw), 0u);
    const gdi_rgbquad many[17] = {};
    const gdi_bitmap_info too_long{4, -2, 4, many, 17};
    EXPECT_EQ(gdi_create_dib_section(nullptr, &too_long, &raw), 0u);
}
