// Mapping state, save and restore, paths and clip algebra of the
// drawing-context facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/gdi/gdi_internal.h"

namespace {

gdi_dc* make_recording(int w, int h, int dpi) {
    gdi_surface_desc d{w, h, dpi, dpi, GDI_OBJ_DC, 0};
    return gdi_create_recording_dc(&d);
}

// gdi_dc_has_pixels tells a context with pixels of its own without touching
// them: an image context's thin line put off stays put off, and bits a caller
// wrote into a DIB section are not read back, until gdi_dc_pixels asks.
TEST(GdiDcHasPixels, AnswersWithoutPaintingOrReadingBack) {
    gdi_impl::set_paint_threads(1);
    const gdi_surface_desc d{64, 32, 96, 96, 0, 0};
    gdi_dc* image = gdi_create_image_dc(&d);
    ASSERT_NE(image, nullptr);
    const gdi_obj clip = gdi_create_rect_rgn(0, 0, 64, 32);
    gdi_select_clip_rgn(image, clip);
    gdi_delete_object(clip);
    const gdi_obj pen = gdi_create_pen(GDI_PS_SOLID, 0, gdi_rgb(200, 0, 0));
    const gdi_obj old_pen = gdi_select_object(image, pen);
    const gdi_point line[2] = {{4, 10}, {60, 10}};
    ASSERT_EQ(gdi_polyline(image, line, 2), 1);
    const std::uint32_t before = image->own.px[10 * 64 + 30];
    EXPECT_TRUE(gdi_dc_has_pixels(image));
    EXPECT_EQ(image->own.px[10 * 64 + 30], before);  // still put off
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(image, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[10 * stride + 30] & 0xFFFFFFu, 0xC80000u);
    EXPECT_NE(before & 0xFFFFFFu, 0xC80000u);
    gdi_select_object(image, old_pen);
    gdi_delete_object(pen);

    gdi_dc* mem = gdi_create_compatible_dc(image);
    ASSERT_NE(mem, nullptr);
    EXPECT_TRUE(gdi_dc_has_pixels(mem));
    const gdi_bitmap_info info{4, -2, 32, nullptr, 0};
    void* raw = nullptr;
    const gdi_obj section = gdi_create_dib_section(mem, &info, &raw);
    ASSERT_NE(section, 0u);
    const gdi_obj old_bitmap = gdi_select_object(mem, section);
    static_cast<std::uint32_t*>(raw)[1] = 0x123456u;  // the caller's own write
    const gdi_impl::Pixmap& pm = gdi_impl::find_any(section)->bitmap.pm;
    EXPECT_TRUE(gdi_dc_has_pixels(mem));
    EXPECT_NE(pm.px[1] & 0xFFFFFFu, 0x123456u);  // not read back
    px = gdi_dc_pixels(mem, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[1] & 0xFFFFFFu, 0x123456u);
    gdi_select_object(mem, old_bitmap);
    gdi_delete_object(section);
    gdi_delete_dc(mem);
    gdi_delete_dc(image);
    gdi_impl::set_paint_threads(-1);

    gdi_dc* rec = make_recording(64, 32, 96);
    EXPECT_FALSE(gdi_dc_has_pixels(rec));
    gdi_delete_dc(rec);
    const gdi_rect frame{0, 0, 1000, 1000};
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, nullptr, &frame, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    EXPECT_FALSE(gdi_dc_has_pixels(emf));
    gdi_delete_dc(emf);
    EXPECT_FALSE(gdi_dc_has_pixels(nullptr));
}

TEST(GdiMapping, ExtentsAndConversions) {
    struct Case {
        const char* what;
        int mode;
        gdi_size window, viewport;  // set in the isotropic and anisotropic modes
        gdi_point viewport_org;
        gdi_size want_window, want_viewport;
        gdi_point logical, device;
    };
    const Case cases[] = {
        {"text", GDI_MM_TEXT, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {1, 1}, {10, 20}, {10, 20}},
        {"high metric",
         GDI_MM_HIMETRIC,
         {0, 0},
         {0, 0},
         {0, 100},
         {5292, 2646},
         {200, -100},
         {2646, 1323},
         {100, 50}},
        {"anisotropic",
         GDI_MM_ANISOTROPIC,
         {1000, 1000},
         {200, -100},
         {0, 100},
         {1000, 1000},
         {200, -100},
         {500, 500},
         {100, 50}},
        {"isotropic",
         GDI_MM_ISOTROPIC,
         {100, 100},
         {200, -100},
         {0, 0},
         {100, 100},
         {100, -100},
         {50, 50},
         {50, -50}},
    };
    for (const Case& c : cases) {
        gdi_dc* dc = make_recording(200, 100, 96);
        gdi_set_map_mode(dc, c.mode);
        if (c.window.cx) gdi_set_window_ext(dc, c.window.cx, c.window.cy, nullptr);
        if (c.viewport.cx) gdi_set_viewport_ext(dc, c.viewport.cx, c.viewport.cy, nullptr);
        gdi_set_viewport_org(dc, c.viewport_org.x, c.viewport_org.y, nullptr);
        gdi_size we{}, ve{};
        gdi_get_window_ext(dc, &we);
        gdi_get_viewport_ext(dc, &ve);
        EXPECT_EQ(we.cx, c.want_window.cx) << c.what;
        EXPECT_EQ(we.cy, c.want_window.cy) << c.what;
        EXPECT_EQ(ve.cx, c.want_viewport.cx) << c.what;
        EXPECT_EQ(ve.cy, c.want_viewport.cy) << c.what;
        gdi_point p = c.logical;
        gdi_lp_to_dp(dc, &p, 1);
        EXPECT_EQ(p.x, c.device.x) << c.what;
        EXPECT_EQ(p.y, c.device.y) << c.what;
        gdi_dp_to_lp(dc, &p, 1);
        EXPECT_NEAR(p.x, c.logical.x, 30) << c.what;
        EXPECT_NEAR(p.y, c.logical.y, 30) << c.what;
        gdi_delete_dc(dc);
    }
}

TEST(GdiMapping, ZeroExtentsAreRefusedAndFixedModesIgnoreExtents) {
    gdi_dc* dc = make_recording(100, 100, 96);
    EXPECT_EQ(gdi_set_window_ext(dc, 5, 5, nullptr), 1);  // ignored in the text mode
    gdi_size we{};
    gdi_get_window_ext(dc, &we);
    EXPECT_EQ(we.cx, 1);
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    EXPECT_EQ(gdi_set_window_ext(dc, 0, 5, nullptr), 0);
    EXPECT_EQ(gdi_set_viewport_ext(dc, 5, 0, nullptr), 0);
    gdi_delete_dc(dc);
}

TEST(GdiState, RestoreBringsBackMappingModesAndClip) {
    gdi_dc* dc = make_recording(100, 100, 96);
    ASSERT_EQ(gdi_save_dc(dc), 1);
    gdi_set_map_mode(dc, GDI_MM_HIMETRIC);
    gdi_set_rop2(dc, GDI_R2_XORPEN);
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    gdi_set_arc_direction(dc, GDI_AD_CLOCKWISE);
    gdi_obj r = gdi_create_rect_rgn(0, 0, 10, 10);
    gdi_select_clip_rgn(dc, r);
    gdi_delete_object(r);
    EXPECT_EQ(gdi_save_dc(dc), 2);
    gdi_set_poly_fill_mode(dc, GDI_WINDING);
    EXPECT_EQ(gdi_restore_dc(dc, 3), 0);  // no such level
    EXPECT_EQ(gdi_restore_dc(dc, 1), 1);
    EXPECT_EQ(gdi_get_map_mode(dc), GDI_MM_TEXT);
    EXPECT_EQ(gdi_get_rop2(dc), GDI_R2_COPYPEN);
    EXPECT_EQ(gdi_get_bk_mode(dc), GDI_OPAQUE);
    EXPECT_EQ(gdi_get_arc_direction(dc), GDI_AD_COUNTERCLOCKWISE);
    EXPECT_EQ(gdi_get_poly_fill_mode(dc), GDI_ALTERNATE);
    EXPECT_TRUE(gdi_pt_visible(dc, 50, 50));
    EXPECT_EQ(gdi_restore_dc(dc, -1), 0);  // nothing saved any more
    gdi_delete_dc(dc);
}

TEST(GdiState, RefusedModes) {
    gdi_dc* dc = make_recording(10, 10, 96);
    EXPECT_EQ(gdi_set_rop2(dc, 99), 0);
    EXPECT_EQ(gdi_set_bk_mode(dc, 3), 0);
    EXPECT_EQ(gdi_set_miter_limit(dc, 0.5f, nullptr), 0);
    EXPECT_EQ(gdi_set_world_transform(dc, nullptr), 0);
    gdi_xform x{2, 0, 0, 2, 0, 0};
    EXPECT_EQ(gdi_set_world_transform(dc, &x), 0);  // compatible mode
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    EXPECT_EQ(gdi_set_world_transform(dc, &x), 1);
    gdi_point p{3, 4};
    gdi_lp_to_dp(dc, &p, 1);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
    EXPECT_EQ(gdi_rectangle(nullptr, 0, 0, 1, 1), 0);
    gdi_delete_dc(dc);
}

TEST(GdiPath, FlattenedEllipseReadsBackInLogicalUnits) {
    gdi_dc* dc = make_recording(200, 200, 96);
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 2, 2, nullptr);
    gdi_set_viewport_ext(dc, 1, 1, nullptr);               // two logical units per pixel
    EXPECT_EQ(gdi_get_path(dc, nullptr, nullptr, 0), -1);  // no path
    gdi_begin_path(dc);
    gdi_ellipse(dc, 0, 0, 202, 102);  // device box 0..100 x 0..50
    const gdi_point bez[] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    gdi_poly_bezier(dc, bez, 4);
    gdi_end_path(dc);
    gdi_flatten_path(dc);
    const int n = gdi_get_path(dc, nullptr, nullptr, 0);
    ASSERT_GT(n, 20);
    std::vector<gdi_point> pts(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> types(static_cast<std::size_t>(n));
    EXPECT_EQ(gdi_get_path(dc, pts.data(), types.data(), n - 1), -1);
    ASSERT_EQ(gdi_get_path(dc, pts.data(), types.data(), n), n);
    EXPECT_EQ(types[0], GDI_PT_MOVETO);
    int moves = 0, closes = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(types[static_cast<std::size_t>(i)] & ~GDI_PT_CLOSEFIGURE, GDI_PT_BEZIERTO);
        moves += types[static_cast<std::size_t>(i)] == GDI_PT_MOVETO;
        closes += (types[static_cast<std::size_t>(i)] & GDI_PT_CLOSEFIGURE) != 0;
    }
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(closes, 1);
    // The ellipse points lie on the ellipse of centre (100, 50) and half axes 100, 50 (logical).
    for (int i = 0; types[static_cast<std::size_t>(i)] != GDI_PT_MOVETO || i == 0; ++i) {
        const double u = (pts[static_cast<std::size_t>(i)].x - 100) / 100.0,
                     v = (pts[static_cast<std::size_t>(i)].y - 50) / 50.0;
        EXPECT_NEAR(u * u + v * v, 1.0, 0.08) << i;
    }
    EXPECT_EQ(pts.back().x, 0);
    EXPECT_EQ(pts.back().y, 40);
    gdi_delete_dc(dc);
}

TEST(GdiClip, PathsCombineByCopyAndOrAndDifference) {
    gdi_dc* dc = make_recording(100, 100, 96);
    auto select_box = [&](int l, int t, int r, int b, int mode) {
        gdi_begin_path(dc);
        gdi_rectangle(dc, l, t, r, b);
        gdi_end_path(dc);
        return gdi_select_clip_path(dc, mode);
    };
    ASSERT_EQ(select_box(0, 0, 21, 21, GDI_RGN_COPY), 1);  // pixels 0..19
    ASSERT_EQ(select_box(40, 40, 61, 61, GDI_RGN_OR), 1);  // union with 40..59
    EXPECT_TRUE(gdi_pt_visible(dc, 5, 5));
    EXPECT_TRUE(gdi_pt_visible(dc, 50, 50));
    EXPECT_FALSE(gdi_pt_visible(dc, 30, 30));
    EXPECT_FALSE(gdi_pt_visible(dc, 20, 5));
    ASSERT_EQ(select_box(10, 10, 51, 51, GDI_RGN_AND), 1);
    EXPECT_FALSE(gdi_pt_visible(dc, 5, 5));
    EXPECT_TRUE(gdi_pt_visible(dc, 15, 15));
    EXPECT_TRUE(gdi_pt_visible(dc, 45, 45));
    EXPECT_FALSE(gdi_pt_visible(dc, 55, 55));
    ASSERT_EQ(select_box(12, 12, 17, 17, GDI_RGN_DIFF), 1);
    EXPECT_FALSE(gdi_pt_visible(dc, 14, 14));
    EXPECT_TRUE(gdi_pt_visible(dc, 11, 11));
    gdi_rect box{};
    EXPECT_EQ(gdi_get_clip_box(dc, &box), GDI_REGION_COMPLEX);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 10);
    EXPECT_EQ(box.right, 50);
    EXPECT_EQ(box.bottom, 50);
    // No path: refused. A null region with copy removes the clip.
    EXPECT_EQ(gdi_select_clip_path(dc, GDI_RGN_COPY), 0);
    EXPECT_EQ(gdi_ext_select_clip_rgn(dc, 0, GDI_RGN_COPY), GDI_REGION_SIMPLE);
    EXPECT_TRUE(gdi_pt_visible(dc, 99, 99));
    // A difference without a clip cuts out of the whole surface.
    ASSERT_EQ(select_box(0, 0, 51, 101, GDI_RGN_DIFF), 1);
    EXPECT_FALSE(gdi_pt_visible(dc, 10, 10));
    EXPECT_TRUE(gdi_pt_visible(dc, 60, 10));
    gdi_delete_dc(dc);
}

TEST(GdiClip, FillModesDecideTheInsideOfASelfCrossingPath) {
    struct Case {
        int mode;
        bool centre_visible;
    };
    for (const Case c : {Case{GDI_ALTERNATE, false}, Case{GDI_WINDING, true}}) {
        gdi_dc* dc = make_recording(100, 100, 96);
        gdi_set_poly_fill_mode(dc, c.mode);
        const gdi_point star[] = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
        gdi_begin_path(dc);
        gdi_polygon(dc, star, 5);
        gdi_end_path(dc);
        gdi_select_clip_path(dc, GDI_RGN_COPY);
        EXPECT_EQ(gdi_pt_visible(dc, 50, 50), c.centre_visible) << c.mode;
        EXPECT_TRUE(gdi_pt_visible(dc, 50, 10));
        gdi_delete_dc(dc);
    }
}

TEST(GdiHostileInput, HugeCoordinatesStayBounded) {
    gdi_surface_desc d{64, 64, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    const gdi_point big[] = {{-2000000000, -2000000000}, {2000000000, -1999999999}, {5, 2000000000}};
    gdi_obj b = gdi_create_solid_brush(gdi_rgb(0, 0, 255));
    gdi_obj old = gdi_select_object(dc, b);
    EXPECT_EQ(gdi_polygon(dc, big, 3), 1);
    EXPECT_EQ(gdi_polyline(dc, big, 3), 1);
    EXPECT_EQ(gdi_ellipse(dc, -2000000000, -2000000000, 2000000000, 2000000000), 1);
    EXPECT_EQ(gdi_get_pixel(dc, 32, 32), gdi_rgb(0, 0, 255));
    EXPECT_EQ(gdi_stretch_blt(dc, 0, 0, 2000000000, 2000000000, dc, 0, 0, 1, 1, GDI_SRCCOPY), 1);
    // A dashed line across the whole coordinate range keeps its pattern where it is visible.
    const std::uint32_t dashes[] = {4, 4};
    gdi_pen_desc pd{GDI_PEN_GEOMETRIC, GDI_PS_USERSTYLE, GDI_CAP_FLAT, GDI_JOIN_BEVEL, 2, 0, dashes, 2};
    gdi_obj pen = gdi_ext_create_pen(&pd);
    gdi_obj old_pen = gdi_select_object(dc, pen);
    gdi_move_to(dc, -2000000000, 10, nullptr);
    EXPECT_EQ(gdi_line_to(dc, 2000000000, 10), 1);
    int black = 0;
    for (int x = 0; x < 64; ++x) black += gdi_get_pixel(dc, x, 10) == 0;
    EXPECT_EQ(black, 32);
    gdi_select_object(dc, old_pen);
    gdi_delete_object(pen);
    gdi_bitmap_info bad{1 << 20, 1 << 20, 24, nullptr, 0};
    EXPECT_EQ(gdi_create_dib(&bad, nullptr), 0u);
    gdi_surface_desc huge{1 << 20, 1 << 20, 96, 96, 0, 0};
    EXPECT_EQ(gdi_create_image_dc(&huge), nullptr);
    gdi_select_object(dc, old);
    gdi_delete_object(b);
    gdi_delete_dc(dc);
}

// The painting threads follow the busier of the last minute's average and the
// tasks running now: a build that has just started (average still low, every
// core running) leaves no helper to wait for, as a steady load does.
TEST(PaintThreads, FollowTheBusierOfTheAverageAndTheTasksRunningNow) {
    struct Case {
        int cores;
        double load;
        int running;
        int threads;
    } const cases[] = {
        {8, 0.3, 1, 4},   // quiet: the drawing thread and three helpers
        {8, 5.2, 1, 3},   // a load that has just ended: the average still counts it
        {8, 0.4, 9, 1},   // a build that has just started on every core: nothing put off
        {8, 0.4, 7, 2},   // one core left beside the drawing thread
        {4, 4.0, 4, 1},   // every core of the affinity busy
        {4, 0.5, -1, 4},  // the running count not known: the average alone
        {4, -1, 2, 3},    // the average not known: the running count alone
        {4, -1, -1, 4},   // neither known: the drawing thread alone
        {2, 0.1, 1, 2},  {8, 1e300, 1 << 30, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gdi_impl::threads_for_load_of(c.cores, c.load, c.running), c.threads)
            << c.cores << " cores, load " << c.load << ", running " << c.running;
    EXPECT_EQ(gdi_impl::running_in_loadavg("0.52 0.58 0.59 3/467 12345\n"), 3);
    EXPECT_EQ(gdi_impl::running_in_loadavg("7.06 4.91 4.02 12/1803 99"), 12);
    for (const char* bad :
         {"", "0.52 0.58 0.59", "0.52 0.58 0.59 /467 1", "0.52 0.58 0.59 3", "1 2 3 99999999999/1"})
        EXPECT_EQ(gdi_impl::running_in_loadavg(bad), -1) << bad;
}

// A batch painted on several threads is cut into a few bands a thread, of at
// least 16 rows, every band but the last of the same rows, none empty; on one
// thread it is one band.
TEST(PaintThreads, BandsOfABatchFollowTheThreadsAndKeepSixteenRows) {
    struct Case {
        int height, threads, per_thread, bands, rows;
    } const cases[] = {
        {1200, 1, 8, 1, 1200},  // the drawing thread alone: one band
        {1200, 4, 1, 4, 300},  {1200, 4, 8, 32, 38},
        {1200, 3, 4, 12, 100}, {480, 7, 8, 30, 16},  // as many as 16 rows allow
        {1000, 4, 16, 59, 17},                       // 62 asked, of 17 rows: the last three would be empty
        {40, 4, 8, 2, 20},     {15, 4, 8, 1, 15},
        {1, 4, 8, 1, 1},       {0, 4, 8, 1, 1},  // no rows: one band of one
    };
    for (const Case& c : cases) {
        gdi_impl::set_paint_bands_per_thread(c.per_thread);
        int rows = -1;
        const int bands = gdi_impl::paint_bands_of(c.height, c.threads, &rows);
        EXPECT_EQ(bands, c.bands) << c.height << " rows, " << c.threads << " threads, " << c.per_thread;
        EXPECT_EQ(rows, c.rows) << c.height << " rows, " << c.threads << " threads, " << c.per_thread;
        // The bands cover the rows, the last one not empty.
        EXPECT_GE(bands * rows, std::max(c.height, 1));
        EXPECT_LT((bands - 1) * rows, std::max(c.height, 1));
    }
    gdi_impl::set_paint_bands_per_thread(0);
}

// Without a clip the clip box is the surface's, in logical units, as with a
// clip that covers the whole surface: an image and a recording context, under
// moved origins, a scaled and a turned-over mapping.
TEST(ClipBox, WithoutAClipIsThatOfAClipOverTheWholeSurface) {
    struct Mapping {
        int mode, window_x, window_y, viewport_x, viewport_y, org_x, org_y;
    } const mappings[] = {
        {GDI_MM_TEXT, 1, 1, 1, 1, 0, 0},
        {GDI_MM_TEXT, 1, 1, 1, 1, 13, -7},
        {GDI_MM_ANISOTROPIC, 300, 100, 90, 70, 0, 0},
        {GDI_MM_ANISOTROPIC, 1000, -1000, 90, 70, 5, 60},
    };
    const gdi_surface_desc d{90, 70, 96, 96, 0, 0};
    for (bool recording : {false, true})
        for (const Mapping& m : mappings) {
            gdi_dc* dc = recording ? make_recording(90, 70, 96) : gdi_create_image_dc(&d);
            ASSERT_NE(dc, nullptr);
            gdi_set_map_mode(dc, m.mode);
            if (m.mode == GDI_MM_ANISOTROPIC) {
                gdi_set_window_ext(dc, m.window_x, m.window_y, nullptr);
                gdi_set_viewport_ext(dc, m.viewport_x, m.viewport_y, nullptr);
            }
            gdi_set_viewport_org(dc, m.org_x, m.org_y, nullptr);
            gdi_rect bare{}, clipped{};
            const int bare_kind = gdi_get_clip_box(dc, &bare);
            const gdi_obj all = gdi_create_rect_rgn(-50, -50, 500, 500);
            gdi_select_clip_rgn(dc, all);
            gdi_delete_object(all);
            EXPECT_EQ(gdi_get_clip_box(dc, &clipped), bare_kind);
            EXPECT_EQ(bare_kind, GDI_REGION_SIMPLE);
            const std::array<int, 4> want{clipped.left, clipped.top, clipped.right, clipped.bottom};
            EXPECT_EQ((std::array<int, 4>{bare.left, bare.top, bare.right, bare.bottom}), want)
                << (recording ? "recording" : "image") << ", mode " << m.mode << ", origin " << m.org_x;
            gdi_delete_dc(dc);
        }
}

// A thin segment's pixels within a clip box are those of the step-by-step
// walk (one step along the longer side each, along the shorter side when the
// error term says, the last pixel left out) that lie in the box, though they
// are set a run of a row or column at once and only the runs in the box are
// looked at: every direction and slope, short and long, ends inside and
// outside the box, boxes cut at every side, and empty ones.
TEST(ThinSegments, RunsWithinAClipBoxAreThePixelsOfTheStepByStepWalk) {
    constexpr int kW = 97, kH = 90;
    std::vector<std::array<long long, 4>> segments = {
        {3, -20, 40, 200},   {90, 85, 2, 1},   {10, 10, 80, 13}, {80, 13, 10, 10},   {5, 5, 5, 80},
        {6, 80, 6, 5},       {0, 0, 89, 89},   {89, 0, 0, 89},   {-30, 40, 130, 47}, {50, -5, 51, 120},
        {7, 44, 96, 44},     {20, 60, 21, 61}, {33, 3, 34, 87},  {60, 88, 40, -9},   {1, 2, 3, 4},
        {44, 44, 44, 44},    {0, 0, 1, 0},     {0, 0, 0, 1},     {96, 89, 95, 88},   {-500, 3, 700, 86},
        {40, -900, 41, 950}, {2, 2, 95, 3},    {95, 3, 2, 2},    {3, 87, 4, 1},      {30, 10, 60, 70},
        {60, 70, 30, 10},    {60, 10, 30, 70}, {30, 70, 60, 10},
    };
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {  // and segments of every slope
        std::array<long long, 4> s{};
        for (long long& v : s) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<long long>((seed >> 8) % 160) - 30;
        }
        segments.push_back(s);
    }
    const gdi_geom::IRect boxes[] = {{0, 0, kW, kH},  {0, 0, kW, 16},  {0, 16, kW, 32},  {0, 37, kW, 38},
                                     {0, 40, kW, 89}, {0, 70, kW, 90}, {12, 20, 60, 50}, {0, 90, kW, 90},
                                     {30, 0, 31, kH}, {50, 0, kW, kH}, {0, 0, 45, kH},   {44, 44, 45, 45},
                                     {60, 10, 20, 80}};
    for (const auto& s : segments)
        for (const gdi_geom::IRect& b : boxes) {
            gdi_impl::Pixmap walked;
            walked.resize(kW, kH, 0);
            gdi_impl::walk_solid_segment(walked, s[0], s[1], s[2], s[3], b, 1);
            std::vector<std::uint32_t> stepped(static_cast<std::size_t>(kW) * kH, 0);
            long long x = s[0], y = s[1];
            const long long dx = std::llabs(s[2] - x), dy = -std::llabs(s[3] - y);
            long long err = dx + dy;
            for (long long n = std::max(dx, -dy); n > 0; --n) {
                if (x >= b.left && x < b.right && y >= b.top && y < b.bottom)
                    stepped[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)] = 1;
                const long long e2 = 2 * err;
                if (e2 >= dy) err += dy, x += s[0] < s[2] ? 1 : -1;
                if (e2 <= dx) err += dx, y += s[1] < s[3] ? 1 : -1;
            }
            std::size_t differ = 0;
            for (std::size_t at = 0; at < stepped.size(); ++at) differ += walked.px[at] != stepped[at];
            EXPECT_EQ(differ, 0u) << "segment " << s[0] << "," << s[1] << " to " << s[2] << "," << s[3]
                                  << ", box " << b.left << "," << b.top << " to " << b.right << ","
                                  << b.bottom;
        }
}

}  // namespace
