// Elliptic regions, paths made into regions and the XOR focus rectangle:
// pixel probes on the raster backend against the shapes the facade draws.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_gdi_focus_regions {

namespace {

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kRed = gdi_rgb(255, 0, 0);
constexpr int kW = 100, kH = 80;

gdi_dc* raster() {
    gdi_surface_desc d{kW, kH, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

std::vector<std::uint32_t> pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(px[std::size_t(y) * stride + x] & 0xFFFFFFu);
    return out;
}

TEST(GdiEllipticRgn, CoversThePixelsOfAFilledEllipseOfTheSameBox) {
    struct Box {
        int l, t, r, b;
    };
    for (const Box box : {Box{10, 10, 60, 40}, Box{60, 70, 3, 5}, Box{20, 20, 23, 60}}) {
        gdi_dc* dc = raster();
        gdi_select_object(dc, gdi_get_stock_object(GDI_WHITE_BRUSH));
        const gdi_obj pen = gdi_create_pen(GDI_PS_NULL, 0, 0);
        const gdi_obj brush = gdi_create_solid_brush(kRed);
        gdi_select_object(dc, pen);
        gdi_select_object(dc, brush);
        ASSERT_TRUE(gdi_ellipse(dc, box.l, box.t, box.r, box.b));
        const gdi_obj rgn = gdi_create_elliptic_rgn(box.l, box.t, box.r, box.b);
        ASSERT_NE(rgn, 0u);
        int inside = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool red = gdi_get_pixel(dc, x, y) == kRed;
                inside += red;
                ASSERT_EQ(gdi_rgn_contains(rgn, x, y), red) << x << "," << y;
            }
        EXPECT_GT(inside, 0);
        gdi_delete_dc(dc);
        gdi_delete_object(rgn);
        gdi_delete_object(pen);
        gdi_delete_object(brush);
    }
    // An empty box gives an empty region.
    const gdi_obj empty = gdi_create_elliptic_rgn(5, 5, 5, 50);
    ASSERT_NE(empty, 0u);
    gdi_rect box{};
    EXPECT_EQ(gdi_get_rgn_box(empty, &box), GDI_REGION_NULL);
    gdi_delete_object(empty);
}

TEST(GdiPathToRegion, ClosesOpenFiguresAndFollowsTheFillMode) {
    gdi_dc* dc = raster();
    // Two overlapping rectangles of the same turn and an open triangle.
    const gdi_point tri[] = {{60, 10}, {90, 10}, {60, 40}};
    struct Case {
        int mode;
        bool overlap_inside;
    };
    for (const Case c : {Case{GDI_ALTERNATE, false}, Case{GDI_WINDING, true}}) {
        ASSERT_TRUE(gdi_begin_path(dc));
        gdi_rectangle(dc, 0, 0, 30, 30);
        gdi_rectangle(dc, 10, 10, 40, 40);
        gdi_polyline(dc, tri, 3);  // open: counts as closed
        ASSERT_TRUE(gdi_end_path(dc));
        const gdi_obj rgn = gdi_path_to_region(dc, c.mode);
        ASSERT_NE(rgn, 0u);
        EXPECT_TRUE(gdi_rgn_contains(rgn, 5, 5));
        EXPECT_EQ(gdi_rgn_contains(rgn, 20, 20), c.overlap_inside);
        EXPECT_TRUE(gdi_rgn_contains(rgn, 65, 15));
        EXPECT_FALSE(gdi_rgn_contains(rgn, 85, 35));
        // The path is used up.
        EXPECT_EQ(gdi_get_path(dc, nullptr, nullptr, 0), -1);
        EXPECT_EQ(gdi_path_to_region(dc, c.mode), 0u);
        gdi_delete_object(rgn);
    }
    // An open path bracket and an unknown mode are refused.
    gdi_begin_path(dc);
    gdi_rectangle(dc, 0, 0, 10, 10);
    EXPECT_EQ(gdi_path_to_region(dc, GDI_ALTERNATE), 0u);
    gdi_end_path(dc);
    EXPECT_EQ(gdi_path_to_region(dc, 7), 0u);
    gdi_delete_dc(dc);
}

// The pixel test of a path answers as its region does, pixel by pixel, in
// both fill modes; a path reaching over millions of rows answers at once.
TEST(GdiPathContains, AnswersAsThePathsRegion) {
    gdi_dc* dc = raster();
    const gdi_point tri[] = {{60, 10}, {90, 10}, {60, 40}};
    auto make_path = [&] {
        gdi_begin_path(dc);
        gdi_rectangle(dc, 0, 0, 30, 30);
        gdi_rectangle(dc, 10, 10, 40, 40);
        gdi_polyline(dc, tri, 3);
        gdi_end_path(dc);
    };
    for (const int mode : {GDI_ALTERNATE, GDI_WINDING}) {
        make_path();
        const gdi_obj rgn = gdi_path_to_region(dc, mode);
        ASSERT_NE(rgn, 0u);
        for (int y = -2; y < 45; ++y)
            for (int x = -2; x < 95; ++x) {
                make_path();
                ASSERT_EQ(gdi_path_contains(dc, mode, x, y), gdi_rgn_contains(rgn, x, y)) << x << "," << y;
                EXPECT_EQ(gdi_get_path(dc, nullptr, nullptr, 0), -1);  // used up
            }
        gdi_delete_object(rgn);
    }
    EXPECT_FALSE(gdi_path_contains(dc, GDI_ALTERNATE, 5, 5));  // no path
    make_path();
    EXPECT_FALSE(gdi_path_contains(dc, 7, 5, 5));
    // A triangle twenty million rows high.
    const gdi_point huge[] = {{-10000000, -10000000}, {10000000, -10000000}, {0, 10000000}};
    gdi_begin_path(dc);
    gdi_polygon(dc, huge, 3);
    gdi_end_path(dc);
    EXPECT_TRUE(gdi_path_contains(dc, GDI_ALTERNATE, 7, 9));
    gdi_delete_dc(dc);
}

// The pixel tests of an ellipse and a polygon answer as their regions do;
// shapes reaching over millions of rows answer at once.
TEST(GdiShapeContains, EllipsesAndPolygonsAnswerAsTheirRegions) {
    struct Box {
        int l, t, r, b;
    };
    for (const Box e : {Box{3, 4, 40, 27}, Box{40, 27, 3, 4}, Box{10, 10, 11, 30}, Box{5, 5, 5, 9}}) {
        const gdi_obj rgn = gdi_create_elliptic_rgn(e.l, e.t, e.r, e.b);
        ASSERT_NE(rgn, 0u);
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 45; ++x)
                ASSERT_EQ(gdi_elliptic_rgn_contains(e.l, e.t, e.r, e.b, x, y), gdi_rgn_contains(rgn, x, y))
                    << e.l << " " << e.t << " " << e.r << " " << e.b << ": " << x << "," << y;
        gdi_delete_object(rgn);
    }
    const gdi_point star[] = {{20, 0}, {32, 38}, {0, 14}, {40, 14}, {8, 38}};
    for (const int mode : {GDI_ALTERNATE, GDI_WINDING}) {
        const gdi_obj rgn = gdi_create_polygon_rgn(star, 5, mode);
        ASSERT_NE(rgn, 0u);
        for (int y = -1; y < 41; ++y)
            for (int x = -1; x < 42; ++x)
                ASSERT_EQ(gdi_polygon_rgn_contains(star, 5, mode, x, y), gdi_rgn_contains(rgn, x, y))
                    << mode << ": " << x << "," << y;
        gdi_delete_object(rgn);
    }
    EXPECT_FALSE(gdi_polygon_rgn_contains(star, 5, 7, 20, 20));
    EXPECT_FALSE(gdi_polygon_rgn_contains(nullptr, 5, GDI_ALTERNATE, 20, 20));
    EXPECT_TRUE(gdi_elliptic_rgn_contains(-10000000, -10000000, 10000000, 10000000, 7, 9));
    const gdi_point turned[] = {{0, -10000000}, {10000000, 0}, {0, 10000000}, {-10000000, 0}};
    EXPECT_TRUE(gdi_polygon_rgn_contains(turned, 4, GDI_ALTERNATE, 7, 9));
    EXPECT_FALSE(gdi_polygon_rgn_contains(turned, 4, GDI_ALTERNATE, 9000000, 9000000));
}

TEST(GdiFocusRect, InvertsEveryOtherBorderPixelAndUndoesItself) {
    gdi_dc* dc = raster();
    const gdi_obj brush = gdi_create_solid_brush(gdi_rgb(0, 0, 255));
    const gdi_rect blue{0, 0, 50, 80};
    gdi_fill_rect(dc, &blue, brush);
    const std::vector<std::uint32_t> before = pixels(dc);
    const int rop = gdi_get_rop2(dc);
    const gdi_rect r{10, 10, 30, 20};
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &r));
    EXPECT_EQ(gdi_get_rop2(dc), rop);
    const gdi_color yellow = gdi_rgb(255, 255, 0), black = gdi_rgb(0, 0, 0);
    EXPECT_EQ(gdi_get_pixel(dc, 10, 10), yellow);  // 10 + 10 even: inverted blue
    EXPECT_EQ(gdi_get_pixel(dc, 11, 10), gdi_rgb(0, 0, 255));
    EXPECT_EQ(gdi_get_pixel(dc, 29, 11), yellow);  // the right edge is column 29
    EXPECT_EQ(gdi_get_pixel(dc, 30, 10), gdi_rgb(0, 0, 255));
    EXPECT_EQ(gdi_get_pixel(dc, 13, 19), yellow);  // the bottom edge is row 19
    EXPECT_EQ(gdi_get_pixel(dc, 13, 20), gdi_rgb(0, 0, 255));
    EXPECT_EQ(gdi_get_pixel(dc, 20, 14), gdi_rgb(0, 0, 255));  // inside untouched
    // Across the blue edge: white becomes black.
    const gdi_rect wide{40, 30, 70, 31};  // one row high: each pixel once
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &wide));
    EXPECT_EQ(gdi_get_pixel(dc, 60, 30), black);
    EXPECT_EQ(gdi_get_pixel(dc, 61, 30), kWhite);
    // Drawn again, both leave the pixels as they were; a box reaching far off the surface too.
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &r));
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &wide));
    const gdi_rect huge{-2000000000, -5, 2000000000, 40};
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &huge));
    EXPECT_NE(pixels(dc), before);
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &huge));
    EXPECT_EQ(pixels(dc), before);
    gdi_delete_dc(dc);
    gdi_delete_object(brush);

    // A metafile context has no pixels to invert: refused.
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    EXPECT_EQ(gdi_draw_focus_rect(emf, &r), 0);
    gdi_delete_dc(emf);
}

TEST(GdiFocusRect, FollowsTheMapping) {
    gdi_dc* dc = raster();
    gdi_set_viewport_org(dc, 5, 5, nullptr);
    const gdi_rect r{0, 0, 10, 10};
    ASSERT_TRUE(gdi_draw_focus_rect(dc, &r));
    // Device pixel (5, 5) is logical (0, 0).
    const std::vector<std::uint32_t> px = pixels(dc);
    EXPECT_EQ(px[5 * kW + 5], 0u);
    EXPECT_EQ(px[4 * kW + 4], 0xFFFFFFu);
    EXPECT_EQ(px[5 * kW + 14], 0xFFFFFFu);  // 19 odd
    EXPECT_EQ(px[6 * kW + 14], 0u);
    gdi_delete_dc(dc);
}

}  // namespace

}  // namespace test_gdi_focus_regions
