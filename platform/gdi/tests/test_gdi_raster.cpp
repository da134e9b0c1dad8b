// Pixel probes of the raster backend: coverage, hatches, clip, mix modes,
// dash lengths, clip paths and stretched bitmaps, compared as pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_region.h"
#include "tests/support/peak_memory.h"
#include "tests/support/tmpdir.h"

namespace {

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kBlack = gdi_rgb(0, 0, 0);
const gdi_color kRed = gdi_rgb(255, 0, 0);
const gdi_color kBlue = gdi_rgb(0, 0, 255);

class RasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{100, 80, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        base = gdi_live_objects();
    }
    void TearDown() override {
        gdi_delete_dc(dc);
        EXPECT_EQ(gdi_live_objects(), base);
    }
    // Selects a new object and deletes it at once: it lives while selected.
    void use(gdi_obj o) {
        ASSERT_NE(o, 0u);
        ASSERT_NE(gdi_select_object(dc, o), 0u);
        gdi_delete_object(o);
    }
    // The mix tests' picture: a colour of its own at nearly every pixel.
    void paint_pattern() {
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const std::uint32_t v = ((x * 37u + y * 101u) * 2654435761u) >> 8;
                gdi_set_pixel(dc, x, y, gdi_rgb(v >> 16, (v >> 8) & 0xFF, v & 0xFF));
            }
    }
    // A clip of the left 60 columns, and of the top right 30 x 30 pixels besides with `two_rects`.
    void clip_to(bool two_rects) {
        const gdi_obj clip = gdi_create_rect_rgn(0, 0, 60, 80);
        if (two_rects) {
            const gdi_obj more = gdi_create_rect_rgn(70, 0, 100, 30);
            gdi_combine_rgn(clip, clip, more, GDI_RGN_OR);
            gdi_delete_object(more);
        }
        gdi_select_clip_rgn(dc, clip);
        gdi_delete_object(clip);
    }
    // The device pixel, whatever the mapping.
    gdi_color at(int x, int y) {
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return GDI_INVALID_COLOR;
        const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
        return gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    int count(gdi_color c, const std::function<bool(int, int)>& where = nullptr) {
        int n = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                if ((!where || where(x, y)) && at(x, y) == c) ++n;
        return n;
    }
    gdi_dc* dc = nullptr;
    int base = 0;
};

TEST_F(RasterTest, WideFlatCappedLineCoversExactlyItsRows) {
    gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 10, kBlack, nullptr, 0};
    use(gdi_ext_create_pen(&d));
    gdi_move_to(dc, 10, 40, nullptr);
    ASSERT_EQ(gdi_line_to(dc, 90, 40), 1);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = y >= 35 && y < 45 && x >= 10 && x < 90;
            ASSERT_EQ(at(x, y), inside ? kBlack : kWhite) << x << "," << y;
        }
}

TEST_F(RasterTest, RectangleCoversItsBoxWithoutRightAndBottomEdge) {
    struct Case {
        const char* what;
        int pen_style;
        int black;
    };
    const Case cases[] = {{"one-pixel pen", GDI_PS_SOLID, 100}, {"null pen", GDI_PS_NULL, 81}};
    for (const Case& c : cases) {
        gdi_surface_desc d{100, 80, 96, 96, 0, 0};
        gdi_dc* old = dc;
        dc = gdi_create_image_dc(&d);
        use(gdi_create_pen(c.pen_style, 1, kBlack));
        use(gdi_create_solid_brush(kBlack));
        ASSERT_EQ(gdi_rectangle(dc, 0, 0, 10, 10), 1);
        EXPECT_EQ(count(kBlack), c.black) << c.what;
        EXPECT_EQ(count(kBlack, [](int x, int y) { return x < 10 && y < 10; }), c.black) << c.what;
        gdi_delete_dc(dc);
        dc = old;
    }
}

TEST_F(RasterTest, HatchRepeatsEveryEightPixelsOverAnOpaqueBackground) {
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_hatch_brush(GDI_HS_HORIZONTAL, kBlack));
    gdi_set_bk_mode(dc, GDI_OPAQUE);
    gdi_set_bk_color(dc, kRed);
    ASSERT_EQ(gdi_rectangle(dc, 0, 0, 41, 41), 1);
    int first = -1;
    for (int y = 0; y < 40; ++y) {
        const gdi_color c = at(5, y);
        ASSERT_TRUE(c == kBlack || c == kRed) << y;  // no gap left white
        if (c == kBlack && first < 0) first = y;
        for (int x = 0; x < 40; ++x) ASSERT_EQ(at(x, y), c) << x << "," << y;  // whole rows
    }
    ASSERT_GE(first, 0);
    ASSERT_LT(first, 8);
    for (int y = 0; y < 40; ++y) EXPECT_EQ(at(5, y) == kBlack, (y - first) % 8 == 0) << y;

    // A diagonal hatch, transparent: period 8 along x, background untouched.
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    use(gdi_create_hatch_brush(GDI_HS_FDIAGONAL, kBlue));
    gdi_rectangle(dc, 50, 0, 91, 41);
    int blue_row = 0;
    for (int x = 50; x < 90; ++x) blue_row += at(x, 20) == kBlue;
    EXPECT_EQ(blue_row, 5);
    for (int x = 50; x < 82; ++x) EXPECT_EQ(at(x, 20) == kBlue, at(x + 8, 20) == kBlue) << x;
    EXPECT_EQ(count(kRed, [](int x, int) { return x >= 50; }), 0);
}

TEST_F(RasterTest, ClipRectangleCutsAPolygon) {
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_solid_brush(kBlue));
    gdi_obj rgn = gdi_create_rect_rgn(20, 10, 40, 30);
    ASSERT_EQ(gdi_ext_select_clip_rgn(dc, rgn, GDI_RGN_COPY), GDI_REGION_SIMPLE);
    gdi_delete_object(rgn);
    const gdi_point tri[] = {{0, 0}, {99, 0}, {0, 79}};
    ASSERT_EQ(gdi_polygon(dc, tri, 3), 1);
    EXPECT_EQ(count(kBlue), 20 * 20);
    EXPECT_EQ(count(kBlue, [](int x, int y) { return x >= 20 && x < 40 && y >= 10 && y < 30; }), 400);
}

// A solid fill under a rectangular clip paints exactly the pixels of the polygon's own region
// (made without the context) that lie inside the clip: small convex figures, long thin ones,
// crossing and concave ones, partly or wholly outside the clip, by either fill rule.
TEST_F(RasterTest, SolidFillsCutByARectangularClipPaintTheirRegionWithinTheClip) {
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_solid_brush(kRed));
    const gdi_rect clip{20, 15, 70, 60};
    const gdi_obj rgn = gdi_create_rect_rgn(clip.left, clip.top, clip.right, clip.bottom);
    ASSERT_NE(gdi_select_clip_rgn(dc, rgn), GDI_REGION_ERROR);
    gdi_delete_object(rgn);
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> coord(-40, 140);
    std::uniform_int_distribution<int> near(-6, 6);
    for (int round = 0; round < 160; ++round) {
        std::vector<gdi_point> pts;
        const int n = 3 + round % 12;
        gdi_point p{coord(rng), coord(rng)};
        for (int k = 0; k < n; ++k) {
            // Small figures (a surface's quadrilaterals) in every other round, large ones between.
            pts.push_back(round % 2 ? gdi_point{p.x + near(rng), p.y + near(rng)}
                                    : gdi_point{coord(rng), coord(rng)});
        }
        for (int mode : {GDI_ALTERNATE, GDI_WINDING}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
            const gdi_obj shape = gdi_create_polygon_rgn(pts.data(), n, mode);
            ASSERT_NE(shape, 0u);
            gdi_set_poly_fill_mode(dc, mode);
            ASSERT_EQ(gdi_polygon(dc, pts.data(), n), 1);
            int wrong = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < 100; ++x) {
                    const bool inside = x >= clip.left && x < clip.right && y >= clip.top &&
                                        y < clip.bottom && gdi_rgn_contains(shape, x, y);
                    if ((at(x, y) == kRed) != inside) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
            use(gdi_create_solid_brush(kWhite));
            gdi_polygon(dc, pts.data(), n);
            use(gdi_create_solid_brush(kRed));
            gdi_delete_object(shape);
        }
    }
}

TEST_F(RasterTest, XorDrawnTwiceRestoresThePixels) {
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_solid_brush(kRed));
    gdi_rectangle(dc, 5, 5, 30, 30);  // something under the XOR shapes
    const int red = count(kRed);
    gdi_pen_desc d{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_ROUND, GDI_JOIN_ROUND, 5, gdi_rgb(0, 128, 255), nullptr, 0};
    use(gdi_ext_create_pen(&d));
    use(gdi_create_hatch_brush(GDI_HS_DIAGCROSS, gdi_rgb(90, 200, 17)));
    gdi_set_rop2(dc, GDI_R2_XORPEN);
    const gdi_point star[] = {{10, 10}, {60, 70}, {80, 5}, {0, 40}, {95, 50}};
    gdi_polygon(dc, star, 5);
    EXPECT_LT(count(kRed), red);
    gdi_polygon(dc, star, 5);
    EXPECT_EQ(count(kRed), red);
    EXPECT_EQ(count(kWhite) + red, 100 * 80);
}

TEST_F(RasterTest, MaskModeKeepsOnlyCommonBits) {
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_solid_brush(gdi_rgb(255, 0, 255)));
    gdi_set_rop2(dc, GDI_R2_MASKPEN);
    gdi_rectangle(dc, 0, 0, 10, 10);
    EXPECT_EQ(at(3, 3), gdi_rgb(255, 0, 255));
    use(gdi_create_solid_brush(gdi_rgb(0, 0, 255)));
    gdi_rectangle(dc, 0, 0, 10, 10);
    EXPECT_EQ(at(3, 3), gdi_rgb(0, 0, 255));
}

// The bitwise mixes on the colour bits, and the colour the tests mix in.
struct MixCase {
    int rop;
    std::uint32_t (*mix)(std::uint32_t d, std::uint32_t s);
};
const MixCase kMixes[] = {
    {GDI_R2_MASKPEN, [](std::uint32_t d, std::uint32_t s) { return d & s; }},
    {GDI_R2_MERGEPEN, [](std::uint32_t d, std::uint32_t s) { return d | s; }},
    {GDI_R2_XORPEN, [](std::uint32_t d, std::uint32_t s) { return d ^ s; }},
    {GDI_R2_NOT, [](std::uint32_t d, std::uint32_t) { return ~d; }},
};
constexpr std::uint32_t kMixSource = 0x5AC31E;

// Solid fills in the bitwise mixes change the colour bits alone, pixel by
// pixel, inside a clip of one rectangle and inside a clip of two, and leave
// every pixel opaque.
TEST_F(RasterTest, BitwiseMixesOfSolidFills) {
    const std::uint32_t src = kMixSource;
    for (const MixCase& c : kMixes) {
        for (int two_rects = 0; two_rects < 2; ++two_rects) {
            SCOPED_TRACE(::testing::Message() << "rop " << c.rop << " two rectangles " << two_rects);
            paint_pattern();
            int w = 0, h = 0, stride = 0;
            const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
            ASSERT_NE(px, nullptr);
            const std::vector<std::uint32_t> before(px, px + static_cast<std::size_t>(h) * stride);
            clip_to(two_rects != 0);
            use(gdi_create_pen(GDI_PS_NULL, 1, 0));
            use(gdi_create_solid_brush(gdi_rgb(src >> 16, (src >> 8) & 0xFF, src & 0xFF)));
            gdi_set_rop2(dc, c.rop);
            gdi_rectangle(dc, 10, 10, 90, 70);
            gdi_set_rop2(dc, GDI_R2_COPYPEN);
            gdi_select_clip_rgn(dc, 0);
            int changed = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * stride + x;
                    // The filled box: right and bottom edges left out without a pen.
                    const bool inside = x >= 10 && x < 89 && y >= 10 && y < 69 &&
                                        (x < 60 || (two_rects && x >= 70 && y < 30));
                    const std::uint32_t want =
                        inside ? 0xFF000000u | (c.mix(before[i], src) & 0xFFFFFFu) : before[i];
                    if (px[i] != want) ++changed;
                }
            EXPECT_EQ(changed, 0);
            if (changed) return;
        }
    }
}

// A wide pen's outline and a fill in the bitwise mixes change each pixel the
// copy mode covers once, under a clip of one rectangle (painted row by row)
// and of two (through a region).
TEST_F(RasterTest, BitwiseMixesCoverTheCopyModesPixelsOnce) {
    const std::uint32_t src = kMixSource;
    const gdi_color colour = gdi_rgb(src >> 16, (src >> 8) & 0xFF, src & 0xFF);
    const gdi_point star[] = {{10, 10}, {60, 70}, {80, 5}, {0, 40}, {95, 50}};
    // 0: a wide pen round an ellipse, nothing filled; 1: a star filled without a pen.
    auto draw = [&](int what, int rop) {
        gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_ROUND, GDI_JOIN_ROUND, 7, colour, nullptr, 0};
        use(what == 0 ? gdi_ext_create_pen(&d) : gdi_create_pen(GDI_PS_NULL, 1, 0));
        use(what == 0 ? gdi_create_hollow_brush() : gdi_create_solid_brush(colour));
        gdi_set_rop2(dc, rop);
        gdi_set_poly_fill_mode(dc, GDI_WINDING);
        if (what == 0)
            gdi_ellipse(dc, 20, 12, 75, 66);
        else
            gdi_polygon(dc, star, 5);
        gdi_set_rop2(dc, GDI_R2_COPYPEN);
    };
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    const gdi_rect all{0, 0, 100, 80};
    for (int what = 0; what < 2; ++what)
        for (int two_rects = 0; two_rects < 2; ++two_rects) {
            // The copy mode's pixels: those it turns from white.
            gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
            clip_to(two_rects != 0);
            draw(what, GDI_R2_COPYPEN);
            gdi_select_clip_rgn(dc, 0);
            px = gdi_dc_pixels(dc, &w, &h, &stride);  // the wide line put off is painted
            std::vector<bool> covered(static_cast<std::size_t>(h) * stride);
            std::size_t count = 0;
            for (std::size_t i = 0; i < covered.size(); ++i)
                count += covered[i] = (px[i] & 0xFFFFFFu) != 0xFFFFFFu;
            ASSERT_GT(count, 400u);
            for (const MixCase& c : kMixes) {
                SCOPED_TRACE(::testing::Message()
                             << "shape " << what << " rop " << c.rop << " two rectangles " << two_rects);
                paint_pattern();
                const std::vector<std::uint32_t> before(px, px + covered.size());
                clip_to(two_rects != 0);
                draw(what, c.rop);
                gdi_select_clip_rgn(dc, 0);
                int wrong = 0;
                for (std::size_t i = 0; i < before.size(); ++i) {
                    const std::uint32_t want =
                        covered[i] ? 0xFF000000u | (c.mix(before[i], src) & 0xFFFFFFu) : before[i];
                    wrong += px[i] != want;
                }
                EXPECT_EQ(wrong, 0);
            }
        }
}

TEST_F(RasterTest, UserDashesCountInLogicalUnits) {
    // Two device pixels per logical unit.
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 1, 1, nullptr);
    gdi_set_viewport_ext(dc, 2, 2, nullptr);
    const std::uint32_t dashes[] = {5, 3};
    gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 2, kBlack, dashes, 2};
    use(gdi_ext_create_pen(&d));
    gdi_move_to(dc, 0, 20, nullptr);
    gdi_line_to(dc, 48, 20);  // device x 0 to 96 along row 40
    std::string runs;
    for (int x = 0; x < 96; ++x) runs += at(x, 40) == kBlack ? '#' : '.';
    EXPECT_EQ(
        runs,
        "##########......##########......##########......##########......##########......##########......");
    EXPECT_EQ(at(5, 37), kWhite);  // 4 pixels wide: rows 38 to 41
    EXPECT_EQ(at(5, 38), kBlack);
    EXPECT_EQ(at(5, 41), kBlack);
    EXPECT_EQ(at(5, 42), kWhite);
}

TEST_F(RasterTest, CosmeticDashHasFixedPixelPatternAndOpaqueGaps) {
    use(gdi_create_pen(GDI_PS_DASH, 1, kBlack));
    gdi_set_bk_color(dc, kRed);
    gdi_move_to(dc, 0, 5, nullptr);
    gdi_line_to(dc, 48, 5);
    std::string runs;
    for (int x = 0; x < 50; ++x) runs += at(x, 5) == kBlack ? '#' : at(x, 5) == kRed ? 'o' : '.';
    EXPECT_EQ(runs, "##################oooooo##################oooooo..");
}

// A thin line whose ends lie 10^38 pixels away (a world transform of a scale of
// 10^31) still crosses the surface where it runs: its cut to the surface's
// margin is taken on the margin's sides, not from its far ends.
TEST_F(RasterTest, ThinLinesWithFarEndsCrossTheSurface) {
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    for (const int style : {GDI_PS_SOLID, GDI_PS_DOT}) {
        SCOPED_TRACE(style);
        gdi_rect all{0, 0, 100, 80};
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        use(gdi_create_pen(style, 0, kBlack));
        const gdi_xform along_x{1e31f, 0, 0, 1, 0, 0}, along_y{1, 0, 0, 1e31f, 0, 0};
        ASSERT_TRUE(gdi_set_world_transform(dc, &along_x));
        const gdi_point row[2] = {{-62515254, 5}, {1075135647, 5}};  // x from -6.3e38 to 1.1e40
        ASSERT_EQ(gdi_polyline(dc, row, 2), 1);
        ASSERT_TRUE(gdi_set_world_transform(dc, &along_y));
        const gdi_point column[2] = {{7, 1075135647}, {7, -62515254}};
        ASSERT_EQ(gdi_polyline(dc, column, 2), 1);
        int in_row = 0, in_column = 0, elsewhere = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool black = at(x, y) == kBlack;
                if (y == 5) in_row += black;
                if (x == 7) in_column += black;
                if (x != 7 && y != 5) elsewhere += black;
            }
        if (style == GDI_PS_SOLID) {
            EXPECT_EQ(in_row, 100);
            EXPECT_EQ(in_column, 80);
        } else {  // three on, three off
            EXPECT_GE(in_row, 45);
            EXPECT_LE(in_row, 55);
            EXPECT_GE(in_column, 35);
            EXPECT_LE(in_column, 45);
        }
        EXPECT_EQ(elsewhere, 0);
    }
}

// A dashed pen far wider than the surface (twenty million pixels, dashes of 4 every 8) reaches the
// surface from dashes ten million pixels away along its line. The surface shows the pixels within
// half the width of its dashes (round caps), of its line (square caps, whose dashes meet), the
// dashes' own stripes (flat caps) or their points (triangle caps), here at the edge of its band,
// and it is drawn in a moment: each of the millions of dashes within its reach was outlined (1 to
// 7 s and up to 730 MB a line, and with round caps pixels inside the edge left out).
TEST_F(RasterTest, DashesOfAPenFarWiderThanTheSurfaceAreDrawnAtOnce) {
    const double r = 1e7;
    const double ux = 0.8, uy = 0.6, nx = -uy, ny = ux;  // along the line and across it
    // The line's edge crosses the surface 10 pixels from its centre (50, 40); its ends lie further
    // off than the pen's reach.
    const double cx = 50 - nx * (r - 10), cy = 40 - ny * (r - 10), far = 3e7;
    const gdi_point line[2] = {
        {static_cast<int>(std::lround(cx - ux * far)), static_cast<int>(std::lround(cy - uy * far))},
        {static_cast<int>(std::lround(cx + ux * far)), static_cast<int>(std::lround(cy + uy * far))}};
    const double ax = line[0].x, ay = line[0].y;
    const double length = std::hypot(line[1].x - ax, line[1].y - ay);
    const double dx = (line[1].x - ax) / length, dy = (line[1].y - ay) / length;
    const std::uint32_t dashes[] = {4, 4};
    for (const int cap : {GDI_CAP_ROUND, GDI_CAP_SQUARE, GDI_CAP_FLAT, GDI_CAP_TRIANGLE}) {
        SCOPED_TRACE(cap);
        gdi_rect all{0, 0, 100, 80};
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        const gdi_pen_desc pen{GDI_PEN_GEOMETRIC,       GDI_PS_USERSTYLE, cap,    GDI_JOIN_ROUND,
                               static_cast<int>(2 * r), kBlack,           dashes, 2};
        use(gdi_ext_create_pen(&pen));
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        ASSERT_EQ(gdi_polyline(dc, line, 2), 1);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
        EXPECT_LT(seconds, 0.25);
        int inside = 0, outside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) {
                const double along = (x - ax) * dx + (y - ay) * dy;
                const double across = std::fabs((x - ax) * dy - (y - ay) * dx);
                // How far off the pen's edge: within a dash, across the line; in a gap, from the
                // nearer dash end's cap (square caps meet, flat ones leave the gap).
                const double phase = std::fmod(along, 8), off = std::min(phase - 4, 8 - phase);
                const double distance = phase <= 4 || cap == GDI_CAP_SQUARE ? across
                                        : cap == GDI_CAP_ROUND              ? std::hypot(across, off)
                                        : cap == GDI_CAP_TRIANGLE           ? across + off
                                                                            : 1e300;
                const bool at_end =
                    cap == GDI_CAP_FLAT && std::min({phase, std::fabs(phase - 4), 8 - phase}) < 0.05;
                if (std::fabs(distance - r) < 0.05 || at_end) continue;  // on the edge
                const bool want = distance < r;
                ASSERT_EQ(at(x, y) == kBlack, want) << x << "," << y << " " << distance - r;
                (want ? inside : outside) += 1;
            }
        EXPECT_GT(inside, 500);
        EXPECT_GT(outside, 500);
    }
}

namespace {

// `line` stroked on `target` (made white first) by a geometric pen, under the context's mitre
// limit or `limit`.
void stroke_on(gdi_dc* target, const std::vector<gdi_point>& line, bool closed, const gdi_pen_desc& pen,
               float limit = 0) {
    const gdi_rect all{0, 0, 5000, 5000};
    gdi_fill_rect(target, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
    if (limit > 0) gdi_set_miter_limit(target, limit, nullptr);
    const gdi_obj p = gdi_ext_create_pen(&pen);
    ASSERT_NE(p, 0u);
    const gdi_obj old = gdi_select_object(target, p);
    const gdi_brush_desc hollow{GDI_BS_HOLLOW, 0, 0, 0};
    const gdi_obj brush = gdi_create_brush(&hollow);
    const gdi_obj old_brush = gdi_select_object(target, brush);
    const int n = static_cast<int>(line.size());
    EXPECT_EQ(closed ? gdi_polygon(target, line.data(), n) : gdi_polyline(target, line.data(), n), 1);
    gdi_select_object(target, old_brush);
    gdi_select_object(target, old);
    gdi_delete_object(brush);
    gdi_delete_object(p);
}

// The pixels of `small` that differ in black and white from those of `large` at the same place,
// and the black ones of `large` there.
std::pair<int, int> black_differs(gdi_dc* small, gdi_dc* large) {
    int sw = 0, sh = 0, ss = 0, lw = 0, lh = 0, ls = 0;
    const std::uint32_t* a = gdi_dc_pixels(small, &sw, &sh, &ss);
    const std::uint32_t* b = gdi_dc_pixels(large, &lw, &lh, &ls);
    int differ = 0, inked = 0;
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const bool black = (b[static_cast<std::size_t>(y) * ls + x] & 0xFFFFFF) == 0;
            inked += black;
            differ += ((a[static_cast<std::size_t>(y) * ss + x] & 0xFFFFFF) == 0) != black;
        }
    return {differ, inked};
}

}  // namespace

// Near the corners of a dashed line, and where the surface lies beyond a segment's end, the dashes
// kept for a pen wider than the surface give the pixels of all of them: the same lines drawn on a
// surface wider than the pen (where every dash is outlined) match within the small surface, for
// every cap and join, open and closed, under the context's mitre limit.
TEST_F(RasterTest, DashesOfAPenWiderThanTheSurfaceKeepTheirCorners) {
    const gdi_surface_desc wide{700, 700, 96, 96, 0, 0};
    gdi_dc* whole = gdi_create_image_dc(&wide);
    ASSERT_NE(whole, nullptr);
    const std::uint32_t dashes[] = {5, 3};
    // A corner off the surface, the pen's edge about it crossing it; a sharp turn (a mitre and its
    // limit); then lines of four points about the surface, some closed.
    std::vector<std::vector<gdi_point>> lines = {{{-3000, 260}, {50, 190}, {3000, 420}},
                                                 {{-400, 900}, {40, 200}, {-300, 870}}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> place(-450, 550);
    for (int i = 0; i < 6; ++i)
        lines.push_back({{place(rng), place(rng)},
                         {place(rng), place(rng)},
                         {place(rng), place(rng)},
                         {place(rng), place(rng)}});
    int inked = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const int cap : {GDI_CAP_ROUND, GDI_CAP_SQUARE, GDI_CAP_FLAT, GDI_CAP_TRIANGLE})
            for (const int join : {GDI_JOIN_ROUND, GDI_JOIN_BEVEL, GDI_JOIN_MITER}) {
                const bool closed = i >= 2 && i % 2 == 1;
                SCOPED_TRACE(testing::Message() << "line " << i << " cap " << cap << " join " << join);
                const gdi_pen_desc pen{
                    GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, cap, join, 300, kBlack, dashes, 2};
                for (gdi_dc* target : {dc, whole}) stroke_on(target, lines[i], closed, pen);
                const auto [differ, black] = black_differs(dc, whole);
                EXPECT_EQ(differ, 0);
                inked += black;
            }
    gdi_delete_dc(whole);
    // The pens' edges and gaps cross the surface: neither all ink nor none.
    EXPECT_GT(inked, 96 * 8000 / 10);
    EXPECT_LT(inked, 96 * 8000 * 9 / 10);
}

// Whether a corner is mitred or bevelled is the pen's limit's choice, whatever the surface's size:
// a wide pen's mitres, and a thin pen's under a high limit (whose spikes far past the surface are
// cut), are drawn on the small surface as on one large enough to hold every spike whole, for every
// cap, open and closed. The first line's sharp corner lies below the surface, its mitre reaching up
// into it.
TEST_F(RasterTest, MitresOfAWidePenAreTheSameOnASmallSurface) {
    const gdi_surface_desc large{1200, 1200, 96, 96, 0, 0};
    gdi_dc* whole = gdi_create_image_dc(&large);
    ASSERT_NE(whole, nullptr);
    struct Case {
        int width;
        float limit;
        int spread;  // the lines' points lie within this of the surface
        int across;  // the first line's arms 5000 rows long end this far apart
    };
    // Mitres of the first corners 9.5 times the width (1 / sin of 6 degrees), and 500 times.
    const Case cases[] = {{300, 10, 500, 1058}, {40, 10, 300, 1058}, {6, 1000, 150, 20}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        const int below = 80 + 2 * c.width;
        std::vector<std::vector<gdi_point>> lines = {
            {{50 - c.across / 2, below + 5000}, {50, below}, {50 + c.across / 2, below + 5000}}};
        std::uniform_int_distribution<int> place(-c.spread, 100 + c.spread);
        for (int i = 0; i < 6; ++i) {
            lines.emplace_back();
            for (int k = 0; k < 5; ++k) lines.back().push_back({place(rng), place(rng)});
        }
        int spike = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (const int cap : {GDI_CAP_ROUND, GDI_CAP_SQUARE, GDI_CAP_FLAT}) {
                const bool closed = i % 2 == 1;
                SCOPED_TRACE(testing::Message() << "width " << c.width << " line " << i << " cap " << cap);
                const gdi_pen_desc pen{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, cap,     GDI_JOIN_MITER,
                                       c.width,           kBlack,       nullptr, 0};
                for (gdi_dc* target : {dc, whole}) stroke_on(target, lines[i], closed, pen, c.limit);
                const auto [differ, black] = black_differs(dc, whole);
                EXPECT_EQ(differ, 0);
                if (i == 0) spike += black;
            }
        EXPECT_GT(spike, 0) << "width " << c.width;  // the first line's mitre reaches the surface
    }
    gdi_delete_dc(whole);
}

TEST_F(RasterTest, ClipPathDifferenceCutsAHole) {
    gdi_begin_path(dc);
    gdi_ellipse(dc, 20, 20, 61, 61);
    gdi_end_path(dc);
    ASSERT_EQ(gdi_select_clip_path(dc, GDI_RGN_DIFF), 1);
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    use(gdi_create_solid_brush(kBlue));
    gdi_rectangle(dc, 0, 0, 101, 81);
    EXPECT_EQ(at(40, 40), kWhite);
    EXPECT_EQ(at(21, 40), kWhite);
    EXPECT_EQ(at(18, 40), kBlue);
    EXPECT_EQ(at(25, 25), kBlue);  // outside the circle, inside its box
    EXPECT_EQ(at(0, 0), kBlue);
    EXPECT_EQ(at(99, 79), kBlue);
    EXPECT_FALSE(gdi_pt_visible(dc, 40, 40));
}

TEST_F(RasterTest, OneBitDibStretchesThroughItsPalette) {
    // 2 x 2 checker, bottom-up: bottom row "01", top row "10".
    const std::uint8_t bits[] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
    const gdi_rgbquad palette[] = {{0, 0, 255, 0}, {255, 0, 0, 0}};  // 0 red, 1 blue
    gdi_bitmap_info info{2, 2, 1, palette, 2};
    gdi_set_stretch_blt_mode(dc, GDI_COLORONCOLOR);
    ASSERT_EQ(gdi_stretch_dib_bits(dc, 10, 10, 20, 20, 0, 0, 2, 2, bits, &info, GDI_SRCCOPY), 2);
    EXPECT_EQ(at(10, 10), kBlue);  // top left
    EXPECT_EQ(at(29, 10), kRed);
    EXPECT_EQ(at(10, 29), kRed);
    EXPECT_EQ(at(29, 29), kBlue);
    EXPECT_EQ(count(kBlue) + count(kRed), 400);
    EXPECT_EQ(at(9, 10), kWhite);
    EXPECT_EQ(at(30, 30), kWhite);

    // Mirrored in x through a memory context holding a top-down 24-bit section.
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    gdi_bitmap_info sinfo{2, -1, 24, nullptr, 0};
    void* sbits = nullptr;
    gdi_obj section = gdi_create_dib_section(dc, &sinfo, &sbits);
    ASSERT_NE(section, 0u);
    auto* p = static_cast<std::uint8_t*>(sbits);
    p[0] = 0, p[1] = 255, p[2] = 0;  // green
    p[3] = 0, p[4] = 0, p[5] = 0;    // black
    gdi_obj old = gdi_select_object(mem, section);
    ASSERT_EQ(gdi_stretch_blt(dc, 60, 10, 20, 10, mem, 2, 0, -2, 1, GDI_SRCCOPY), 1);
    EXPECT_EQ(at(60, 10), kBlack);
    EXPECT_EQ(at(79, 19), gdi_rgb(0, 255, 0));
    gdi_select_object(mem, old);
    gdi_delete_object(section);
    gdi_delete_dc(mem);
}

TEST_F(RasterTest, ArcsRunCounterClockwiseOnTheSurface) {
    gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 3, kBlack, nullptr, 0};
    use(gdi_ext_create_pen(&d));
    // From the right (3 o'clock) to the top (12 o'clock): the upper right quarter.
    ASSERT_EQ(gdi_arc(dc, 20, 20, 61, 61, 80, 40, 40, 0), 1);
    EXPECT_GT(count(kBlack, [](int x, int y) { return x > 40 && y < 40; }), 20);
    EXPECT_EQ(count(kBlack, [](int x, int y) { return x < 38 || y > 42; }), 0);
    gdi_set_arc_direction(dc, GDI_AD_CLOCKWISE);
    use(gdi_create_pen(GDI_PS_SOLID, 1, kRed));
    gdi_arc(dc, 20, 20, 61, 61, 80, 40, 40, 0);
    EXPECT_GT(count(kRed, [](int x, int y) { return x < 40 && y > 40; }), 20);
}

TEST_F(RasterTest, PatternBrushTilesFromTheDeviceOrigin) {
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    gdi_obj bmp = gdi_create_compatible_bitmap(dc, 4, 4);
    gdi_obj old = gdi_select_object(mem, bmp);
    gdi_set_pixel(mem, 0, 0, kRed);
    gdi_select_object(mem, old);
    gdi_delete_dc(mem);
    use(gdi_create_pattern_brush(bmp));
    gdi_delete_object(bmp);
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    gdi_rectangle(dc, 3, 3, 20, 20);
    EXPECT_EQ(at(4, 4), kRed);
    EXPECT_EQ(at(8, 12), kRed);
    EXPECT_EQ(at(5, 4), kBlack);
    EXPECT_EQ(at(0, 0), kWhite);
}

// A fill with a large pattern tile (a lithology pattern zoomed in) reads the
// brush's pixels where they lie: 300 small fills with a 2048 x 2048 tile took
// seconds when the tile was copied twice for each.
TEST_F(RasterTest, PatternFillsOfALargeTileDoNotCopyIt) {
    gdi_dc* mem = gdi_create_compatible_dc(dc);
    gdi_obj bmp = gdi_create_compatible_bitmap(dc, 2048, 2048);
    gdi_obj old = gdi_select_object(mem, bmp);
    for (int y = 0; y < 128; y += 8)
        for (int x = 0; x < 128; x += 8) gdi_set_pixel(mem, x, y, kRed);
    gdi_select_object(mem, old);
    gdi_delete_dc(mem);
    use(gdi_create_pattern_brush(bmp));
    gdi_delete_object(bmp);
    use(gdi_create_pen(GDI_PS_NULL, 1, 0));
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (int i = 0; i < 300; ++i) {
        const int x = i * 7 % 90, y = i * 13 % 70;
        ASSERT_EQ(gdi_rectangle(dc, x, y, x + 10, y + 10), 1);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 0.25);
    EXPECT_EQ(at(8, 8), kRed);
    EXPECT_EQ(at(9, 8), kBlack);
}

TEST_F(RasterTest, PngFilesKeepEveryPixel) {
    TestDir dir;
    use(gdi_create_solid_brush(kRed));
    use(gdi_create_pen(GDI_PS_SOLID, 1, kBlue));
    gdi_rectangle(dc, 10, 10, 40, 30);
    gdi_set_pixel(dc, 99, 79, gdi_rgb(1, 2, 3));
    for (const int compression : {GDI_PNG_DEFAULT, GDI_PNG_FAST}) {
        SCOPED_TRACE(compression);
        const std::string file = dir.file("page-" + std::to_string(compression) + ".png");
        ASSERT_NE(gdi_save_png(dc, file.c_str(), compression), 0);
        std::vector<std::uint32_t> px;
        int w = 0, h = 0;
        ASSERT_NE(gdi_read_png(file.c_str(), &px, &w, &h), 0);
        ASSERT_EQ(w, 100);
        ASSERT_EQ(h, 80);
        int stride = 0;
        const std::uint32_t* own = gdi_dc_pixels(dc, nullptr, nullptr, &stride);
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((own[y * stride + x] & 0xFFFFFFu) != px[y * w + x]) differ++;
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(px[20 * w + 20], 0xFF0000u);
        EXPECT_EQ(px[79 * w + 99], 0x010203u);
    }
}

// Pages of 2, 5 and more than 256 colours: a palette of one bit, of four bits, and 24-bit RGB.
TEST_F(RasterTest, PngFilesOfFewAndManyColoursKeepEveryPixel) {
    TestDir dir;
    for (const int colours : {2, 5, 300}) {
        SCOPED_TRACE(colours);
        gdi_surface_desc d{37, 11, 96, 96, 0, 0};  // rows that end inside a byte of packed pixels
        gdi_dc* page = gdi_create_image_dc(&d);
        ASSERT_NE(page, nullptr);
        for (int i = 1; i < colours; ++i)
            gdi_set_pixel(page, i % 37, (i / 37) % 11, gdi_rgb(i & 0xFF, (i >> 8) * 60, 7));
        const std::string file = dir.file("many-" + std::to_string(colours) + ".png");
        ASSERT_NE(gdi_save_png(page, file.c_str(), GDI_PNG_FAST), 0);
        std::vector<std::uint32_t> px;
        int w = 0, h = 0;
        ASSERT_NE(gdi_read_png(file.c_str(), &px, &w, &h), 0);
        ASSERT_EQ(w, 37);
        ASSERT_EQ(h, 11);
        int stride = 0;
        const std::uint32_t* own = gdi_dc_pixels(page, nullptr, nullptr, &stride);
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((own[y * stride + x] & 0xFFFFFFu) != px[y * w + x]) differ++;
        EXPECT_EQ(differ, 0);
        gdi_delete_dc(page);
    }
}

TEST_F(RasterTest, PngRefusesWhatItCannotWriteOrRead) {
    TestDir dir;
    gdi_surface_desc d{10, 10, 96, 96, 0, 0};
    gdi_dc* rec = gdi_create_recording_dc(&d);
    EXPECT_EQ(gdi_save_png(rec, dir.file("rec.png").c_str()), 0);
    gdi_delete_dc(rec);
    EXPECT_EQ(gdi_save_png(dc, dir.file("missing/folder/x.png").c_str()), 0);
    EXPECT_EQ(gdi_save_png(dc, nullptr), 0);
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
    EXPECT_EQ(gdi_read_png(dir.file("absent.png").c_str(), &px, &w, &h), 0);
    const std::string junk = dir.file("junk.png");
    if (FILE* f = std::fopen(junk.c_str(), "wb")) {
        std::fputs("\x89PNG not really", f);
        std::fclose(f);
    }
    EXPECT_EQ(gdi_read_png(junk.c_str(), &px, &w, &h), 0);
}

// Shapes far larger than the surface, with most of their points off it (a
// circle's outline seen from close by, a trace that leaves the surface and
// comes back): the pixels the facade draws are those the scan of the whole
// shape gives, whatever it leaves out to draw them quickly.
TEST(RasterFarPoints, ShapesMostlyOffTheSurfaceDrawTheirWholeShapesPixels) {
    constexpr int kW = 120, kH = 90;
    std::vector<gdi_point> circle, walk;
    for (int i = 0; i < 40000; ++i) {  // radius 10^6, crossing the surface near its top
        const double t = 2 * 3.14159265358979 * i / 40000;
        circle.push_back({static_cast<int>(std::lround(60 + 1e6 * std::sin(t))),
                          static_cast<int>(std::lround(30 - 1e6 + 1e6 * std::cos(t)))});
    }
    // A trace that runs just off the top and the left (its pen reaches onto the surface), and
    // in groups of points far beyond one side or two, crossing the surface between groups.
    for (int i = 0; i < 60; ++i) walk.push_back({2 * i, -6 - 4 * (i % 2)});  // mitres reach down
    for (int i = 0; i < 45; ++i) walk.push_back({-2 - 5 * (i % 2), 2 * i});
    for (int i = 0; i < 60; ++i) walk.push_back({2 * i, kH + 15 + 4 * (i % 2)});  // the wide pen reaches up
    std::mt19937 rng(11);
    for (int group = 0; group < 24; ++group) {
        const int side = static_cast<int>(rng() % 6);
        for (int i = 0; i < 30; ++i) {
            const int far = 40 + static_cast<int>(rng() % 200000),
                      along = static_cast<int>(rng() % 400) - 140;
            const gdi_point at[6] = {{-far, along},     {kW + far, along}, {along, -far},
                                     {along, kH + far}, {-far, -far / 2},  {kW + far / 3, kH + far}};
            walk.push_back(at[side]);
        }
    }
    struct Pen {
        int cap, join, width;
        gdi_geom::StrokeCap geom_cap;
        gdi_geom::StrokeJoin geom_join;
    };
    const Pen pens[] = {
        {GDI_CAP_ROUND, GDI_JOIN_ROUND, 9, gdi_geom::StrokeCap::Round, gdi_geom::StrokeJoin::Round},
        {GDI_CAP_SQUARE, GDI_JOIN_MITER, 7, gdi_geom::StrokeCap::Square, gdi_geom::StrokeJoin::Miter},
        {GDI_CAP_FLAT, GDI_JOIN_BEVEL, 15, gdi_geom::StrokeCap::Flat, gdi_geom::StrokeJoin::Bevel},
        {GDI_CAP_ROUND, GDI_JOIN_ROUND, 40, gdi_geom::StrokeCap::Round, gdi_geom::StrokeJoin::Round},
    };
    const gdi_surface_desc desc{kW, kH, 96, 96, 0, 0};
    const gdi_geom::IRect surface{0, 0, kW, kH};
    for (const std::vector<gdi_point>* points : {&circle, &walk}) {
        gdi_geom::Shape whole;
        whole.figures.emplace_back();
        for (const gdi_point& p : *points) whole.figures[0].points.push_back({double(p.x), double(p.y)});
        const int n = static_cast<int>(points->size());
        // Compares what the facade drew (every pixel changed from white) with the region.
        auto same = [&](gdi_dc* dc, const gdi_geom::Region& want, const char* what) {
            int w = 0, h = 0, stride = 0;
            const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
            ASSERT_TRUE(px && w == kW && h == kH);
            int drawn = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool changed =
                        (px[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFF) != 0xFFFFFF;
                    drawn += changed;
                    ASSERT_EQ(changed, want.contains(x, y)) << what << " at " << x << "," << y;
                }
            EXPECT_GT(drawn, 0) << what;
        };
        for (const int rop : {GDI_R2_COPYPEN, GDI_R2_XORPEN}) {
            SCOPED_TRACE(points == &circle ? "circle" : "walk");
            SCOPED_TRACE(rop);
            for (const Pen& pen : pens) {
                gdi_dc* dc = gdi_create_image_dc(&desc);
                ASSERT_NE(dc, nullptr);
                gdi_pen_desc d{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, pen.cap, pen.join,
                               pen.width,         kRed,         nullptr, 0};
                const gdi_obj o = gdi_ext_create_pen(&d);
                gdi_select_object(dc, o);
                gdi_set_rop2(dc, rop);
                ASSERT_EQ(gdi_polyline(dc, points->data(), n), 1);
                gdi_geom::StrokeStyle style;
                style.width = pen.width;
                style.cap = pen.geom_cap;
                style.join = pen.geom_join;
                style.miter_reach = 10;  // the context's limit
                gdi_geom::Shape outline;
                ASSERT_TRUE(gdi_geom::stroke_outline(whole, style, outline));
                same(dc, gdi_geom::rasterize(outline, true, surface), "stroke");
                gdi_delete_dc(dc);
                gdi_delete_object(o);
            }
            for (const int mode : {GDI_WINDING, GDI_ALTERNATE}) {
                gdi_dc* dc = gdi_create_image_dc(&desc);
                ASSERT_NE(dc, nullptr);
                const gdi_obj b = gdi_create_solid_brush(kBlue),
                              none = gdi_create_pen(GDI_PS_NULL, 1, kBlack);
                gdi_select_object(dc, none);
                gdi_select_object(dc, b);
                gdi_set_rop2(dc, rop);
                gdi_set_poly_fill_mode(dc, mode);
                ASSERT_EQ(gdi_polygon(dc, points->data(), n), 1);
                gdi_geom::Shape closed = whole;
                closed.figures[0].closed = true;
                same(dc, gdi_geom::rasterize(closed, mode == GDI_WINDING, surface), "fill");
                gdi_delete_dc(dc);
                gdi_delete_object(b);
                gdi_delete_object(none);
            }
        }
    }
}

}  // namespace

// A stretch by the nearest pixel onto raster pixels under a clip of one
// rectangle takes its own way (straight into the pixels); under a clip of
// several rectangles the general one. Both give the same pixels, enlarged,
// reduced, placed partly outside the surface and at odd scales.
TEST(RasterStretch, NearestPixelStraightIntoThePixelsMatchesTheGeneralPath) {
    const gdi_surface_desc sd{37, 23, 96, 96, 0, 0};
    gdi_dc* src = gdi_create_image_dc(&sd);
    ASSERT_NE(src, nullptr);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            gdi_set_pixel(src, x, y,
                          gdi_rgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * y) & 0xFF));
    struct Case {
        int dx, dy, dw, dh, sx, sy, sw, sh;
    };
    const Case cases[] = {
        {0, 0, 74, 46, 0, 0, 37, 23},   {-30, -17, 120, 70, 0, 0, 37, 23}, {5, 3, 13, 9, 0, 0, 37, 23},
        {-3, 2, 101, 59, 4, 2, 29, 17}, {10, 10, 37, 23, 0, 0, 36, 22},    {1, 1, 200, 150, 30, 20, 7, 3},
    };
    const gdi_surface_desc dd{90, 60, 96, 96, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx * 1000 + c.dw);
        gdi_dc* fast = gdi_create_image_dc(&dd);
        gdi_dc* general = gdi_create_image_dc(&dd);
        ASSERT_TRUE(fast && general);
        // Every pixel but (0, 0): a region of two rectangles.
        const gdi_obj a = gdi_create_rect_rgn(1, 0, 90, 60), b = gdi_create_rect_rgn(0, 1, 1, 60);
        gdi_combine_rgn(a, a, b, GDI_RGN_OR);
        gdi_select_clip_rgn(general, a);
        gdi_delete_object(a);
        gdi_delete_object(b);
        for (gdi_dc* d : {fast, general}) {
            gdi_bit_blt(d, 0, 0, 90, 60, nullptr, 0, 0, GDI_WHITENESS);
            gdi_set_stretch_blt_mode(d, GDI_COLORONCOLOR);
            EXPECT_EQ(gdi_stretch_blt(d, c.dx, c.dy, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, GDI_SRCCOPY),
                      1);
        }
        long differ = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x)
                if ((x || y) && gdi_get_pixel(fast, x, y) != gdi_get_pixel(general, x, y)) ++differ;
        EXPECT_EQ(differ, 0);
        gdi_delete_dc(fast);
        gdi_delete_dc(general);
    }
    gdi_delete_dc(src);
}

// An image context puts off the wide lines of a solid colour that only sets pixels: their
// outlines are built by the painting threads, then scan converted in bands of rows. The pixels
// are those of painting each at once: long lines of many widths, caps, joins and dashes that
// cross each other in many colours (their order shows), thin lines and mixed wide lines between
// them (painted at once, after what was put off), under a clip whose top and bottom lie inside
// the bands; more points than a queue holds before it is painted; helpers held, so that the
// drawing thread builds and paints every batch alone.
TEST(RasterWideLinesPutOff, GiveThePixelsOfPaintingAtOnce) {
    using HeldHelpers = gdi_impl::HeldPaintHelpers;
    constexpr int kWidth = 640, kHeight = 480, kLines = 72, kPoints = 1500;
    const auto draw = [](int threads, HeldHelpers* held = nullptr, int* live = nullptr) {
        gdi_impl::set_paint_threads(threads);
        gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        std::mt19937 rng(2024);
        const auto next = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const int widths[] = {2, 3, 5, 8, 13};
        const int styles[] = {GDI_PS_SOLID, GDI_PS_SOLID, GDI_PS_DASH, GDI_PS_DASHDOT, GDI_PS_USERSTYLE};
        const std::uint32_t dashes[] = {7, 3, 1, 4};
        std::vector<gdi_point> pts(kPoints);
        for (int i = 0; i < kLines; ++i) {
            if (i == kLines / 3) {
                // Bands of 120 rows (four threads): the clip starts and ends inside one.
                const gdi_obj r = gdi_create_rect_rgn(37, 53, 611, 431);
                gdi_select_clip_rgn(dc, r);
                gdi_delete_object(r);
            }
            // A wandering line, partly off the surface, crossing the others.
            int x = next(kWidth + 100) - 50, y = next(kHeight + 100) - 50;
            for (gdi_point& p : pts) {
                x += next(25) - 12;
                y += next(25) - 12;
                if (next(40) == 0) x += next(300) - 150, y += next(300) - 150;  // a long edge now and then
                p = {x, y};
            }
            const gdi_pen_desc pen{GDI_PEN_GEOMETRIC,
                                   styles[i % 5],
                                   i % 4,
                                   (i / 4) % 3,
                                   widths[(i / 3) % 5],
                                   gdi_rgb(next(256), next(256), next(256)),
                                   dashes,
                                   4};
            const gdi_obj o = gdi_ext_create_pen(&pen);
            const gdi_obj old = gdi_select_object(dc, o);
            if (i % 9 == 4) gdi_set_rop2(dc, GDI_R2_XORPEN);  // painted at once
            gdi_polyline(dc, pts.data(), i % 6 == 5 ? 40 : kPoints);
            gdi_set_rop2(dc, GDI_R2_COPYPEN);
            gdi_select_object(dc, old);
            gdi_delete_object(o);
            if (i % 5 == 2) {  // a thin line, put off too
                const gdi_obj thin = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(0, next(256), 0));
                const gdi_obj was = gdi_select_object(dc, thin);
                gdi_polyline(dc, pts.data(), 200);
                gdi_select_object(dc, was);
                gdi_delete_object(thin);
            }
        }
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        std::vector<std::uint32_t> out;
        for (int y = 0; px && y < h; ++y) out.insert(out.end(), px + y * stride, px + y * stride + w);
        if (live) *live = gdi_impl::live_paint_helpers();
        if (held) held->release();  // the context's deletion joins its helpers
        gdi_delete_dc(dc);
        return out;
    };
    const std::vector<std::uint32_t> at_once = draw(0);
    ASSERT_EQ(at_once.size(), std::size_t{kWidth} * kHeight);
    std::size_t ink = 0;
    for (std::uint32_t v : at_once) ink += v != 0xFFFFFFFFu;
    EXPECT_GT(ink, at_once.size() / 3);
    EXPECT_LT(ink, at_once.size());
    const auto differ = [&at_once](const std::vector<std::uint32_t>& other) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < at_once.size() && i < other.size(); ++i) n += other[i] != at_once[i];
        return n + (other.size() != at_once.size() ? 1 : 0);
    };
    for (const int threads : {1, 4, 3}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        EXPECT_EQ(differ(draw(threads)), 0u);
    }
    int live = -1;
    std::vector<std::uint32_t> alone;
    {
        HeldHelpers held;
        alone = draw(4, &held, &live);
    }
    EXPECT_GT(live, 0);  // batches were put off
    EXPECT_EQ(gdi_impl::live_paint_helpers(), 0);
    EXPECT_EQ(differ(alone), 0u);
    gdi_impl::set_paint_threads(-1);
}

// Wide lines put off hold their rows until their batch is painted, so a batch takes no more of
// them than a bound of their rows allows, however few their points: thousands of lines of two
// points each crossing every row of a tall page, behind a line of many points, are painted in
// many batches, with the memory of a few (in one batch they would hold their rows all together:
// hundreds of MB), and give the pixels of painting each at once.
TEST(RasterWideLinesPutOff, TallLinesOfFewPointsHoldTheRowsOfAFewBatches) {
    constexpr int kWidth = 1000, kHeight = 4000, kLines = 6000;
    const auto draw = [](int threads) {
        gdi_impl::set_paint_threads(threads);
        gdi_impl::HeldPaintHelpers held;  // the drawing thread paints every batch: no helper holds one
        gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
        gdi_dc* dc = gdi_create_image_dc(&d);
        const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 3, gdi_rgb(200, 30, 30));
        const gdi_obj was = gdi_select_object(dc, pen);
        // A line of many points first: the short lines after it wait in the queue behind it.
        std::vector<gdi_point> walk;
        for (int i = 0; i < 300; ++i) walk.push_back({10 + i * 3, 50 + (i % 7) * 5});
        gdi_polyline(dc, walk.data(), static_cast<int>(walk.size()));
        for (int i = 0; i < kLines; ++i) {
            const gdi_point line[2] = {{(i * 7) % kWidth, -10}, {(i * 13) % kWidth, kHeight + 10}};
            gdi_polyline(dc, line, 2);
        }
        gdi_select_object(dc, was);
        gdi_delete_object(pen);
        int w = 0, h = 0, stride = 0;
        const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
        std::vector<std::uint32_t> out;
        for (int y = 0; px && y < h; ++y) out.insert(out.end(), px + y * stride, px + y * stride + w);
        held.release();
        gdi_delete_dc(dc);
        return out;
    };
    const std::vector<std::uint32_t> at_once = draw(0);
    ASSERT_EQ(at_once.size(), std::size_t{kWidth} * kHeight);
    if (!reset_peak_resident() || peak_resident_kib() < 0) {
        gdi_impl::set_paint_threads(-1);
        GTEST_SKIP() << "the process's peak memory cannot be read here";
    }
    const long before = peak_resident_kib();
    const std::vector<std::uint32_t> put_off = draw(4);
    const long grew = peak_resident_kib() - before;
    gdi_impl::set_paint_threads(-1);
    EXPECT_TRUE(put_off == at_once);
    EXPECT_LT(grew, 200L * 1024) << "KiB";
}
