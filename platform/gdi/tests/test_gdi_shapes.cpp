// Rounded rectangles, ArcTo, AngleArc, PolyDraw, scaled extents, OffsetClipRgn,
// SetMetaRgn and regions from rectangles: pixel probes on the raster backend,
// the metafile backend's records, and the player drawing them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "platform/emf/emf_reader.h"
#include "platform/emf/emf_writer.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_gdi_shapes {

namespace {

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kBlack = gdi_rgb(0, 0, 0);
const gdi_color kRed = gdi_rgb(255, 0, 0);
constexpr int kW = 100, kH = 80;

gdi_dc* raster() {
    gdi_surface_desc d{kW, kH, 96, 96, 0, 0};
    return gdi_create_image_dc(&d);
}

void use(gdi_dc* dc, gdi_obj o) {
    ASSERT_NE(o, 0u);
    ASSERT_NE(gdi_select_object(dc, o), 0u);
    gdi_delete_object(o);
}

gdi_color at(gdi_dc* dc, int x, int y) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    if (!px || x < 0 || y < 0 || x >= w || y >= h) return GDI_INVALID_COLOR;
    const std::uint32_t v = px[static_cast<std::size_t>(y) * stride + x];
    return gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Some pixel of the colour within one pixel of (x, y).
bool near(gdi_dc* dc, int x, int y, gdi_color c) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (at(dc, x + dx, y + dy) == c) return true;
    return false;
}

// Fills the whole surface with red through the clip (null pen).
void flood(gdi_dc* dc) {
    const gdi_obj pen = gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 0, 0));
    const gdi_obj brush = gdi_select_object(dc, gdi_create_solid_brush(kRed));
    gdi_rectangle(dc, -1000, -1000, 1000, 1000);
    gdi_delete_object(gdi_select_object(dc, pen));
    gdi_delete_object(gdi_select_object(dc, brush));
}

gdi_point position(gdi_dc* dc) {
    gdi_point p{};
    gdi_move_to(dc, 0, 0, &p);
    gdi_move_to(dc, p.x, p.y, nullptr);
    return p;
}

TEST(GdiShapes, RoundRectLeavesItsCornersUnfilled) {
    gdi_dc* dc = raster();
    use(dc, gdi_create_pen(GDI_PS_NULL, 0, 0));
    use(dc, gdi_create_solid_brush(kRed));
    ASSERT_EQ(gdi_round_rect(dc, 10, 10, 60, 50, 20, 20), 1);
    const struct {
        int x, y;
        gdi_color c;
    } probes[] = {
        {10, 10, kWhite}, {12, 12, kWhite}, {57, 12, kWhite}, {57, 47, kWhite}, {12, 47, kWhite},  // corners
        {35, 10, kRed},   {35, 48, kRed},   {10, 30, kRed},   {58, 30, kRed},   {35, 30, kRed},    // edges
        {59, 30, kWhite}, {35, 49, kWhite},  // right and bottom edges excluded, as Rectangle's
    };
    for (const auto& p : probes) EXPECT_EQ(at(dc, p.x, p.y), p.c) << p.x << "," << p.y;
    // Corners larger than the box are kept within it: an ellipse.
    ASSERT_EQ(gdi_round_rect(dc, 70, 10, 90, 30, 500, 500), 1);
    EXPECT_EQ(at(dc, 80, 20), kRed);
    EXPECT_EQ(at(dc, 71, 11), kWhite);
    gdi_delete_dc(dc);
}

TEST(GdiShapes, AngleArcDrawsALineToItsStartAndMovesThePosition) {
    const struct {
        float sweep;
        int on_x, on_y, off_x, off_y;  // a pixel on the arc, its mirror image off it
        gdi_point end;
    } rows[] = {
        {90, 64, 26, 64, 54, {50, 20}},
        {-90, 64, 54, 64, 26, {50, 60}},
        {180, 36, 26, 36, 54, {30, 40}},
    };
    for (const auto& r : rows) {
        gdi_dc* dc = raster();
        gdi_move_to(dc, 5, 40, nullptr);
        ASSERT_EQ(gdi_angle_arc(dc, 50, 40, 20, 0, r.sweep), 1);
        EXPECT_EQ(at(dc, 30, 40), r.sweep == 180 ? kBlack : kBlack) << "the line to the start";
        EXPECT_EQ(at(dc, 10, 40), kBlack);
        EXPECT_TRUE(near(dc, r.on_x, r.on_y, kBlack)) << r.sweep;
        EXPECT_FALSE(near(dc, r.off_x, r.off_y, kBlack)) << r.sweep;
        const gdi_point p = position(dc);
        EXPECT_EQ(p.x, r.end.x);
        EXPECT_EQ(p.y, r.end.y);
        gdi_delete_dc(dc);
    }
    gdi_dc* dc = raster();
    EXPECT_EQ(gdi_angle_arc(dc, 50, 40, 0x80000000u, 0, 90), 0);
    gdi_delete_dc(dc);
}

TEST(GdiShapes, ArcToFollowsTheArcDirection) {
    const struct {
        int direction;
        bool upper_right, lower_right, left;
    } rows[] = {
        {GDI_AD_COUNTERCLOCKWISE, true, false, false},
        {GDI_AD_CLOCKWISE, false, true, true},
    };
    for (const auto& r : rows) {
        gdi_dc* dc = raster();
        gdi_set_arc_direction(dc, r.direction);
        gdi_move_to(dc, 5, 5, nullptr);
        // From the box's right (angle 0) to its top.
        ASSERT_EQ(gdi_arc_to(dc, 20, 20, 60, 60, 60, 40, 40, 0), 1);
        EXPECT_TRUE(near(dc, 32, 22, kBlack)) << "the line from the position to the start";
        EXPECT_EQ(near(dc, 54, 26, kBlack), r.upper_right);
        EXPECT_EQ(near(dc, 54, 53, kBlack), r.lower_right);
        EXPECT_EQ(near(dc, 20, 40, kBlack), r.left);
        const gdi_point p = position(dc);
        EXPECT_EQ(p.x, 40);
        EXPECT_EQ(p.y, 20);  // on the ellipse, not the radial's point
        gdi_delete_dc(dc);
    }
}

const gdi_point kDrawPts[] = {{50, 10}, {60, 20}, {60, 40}, {50, 50}, {70, 70}};
const std::uint8_t kDrawTypes[] = {GDI_PT_LINETO, GDI_PT_BEZIERTO, GDI_PT_BEZIERTO,
                                   GDI_PT_BEZIERTO | GDI_PT_CLOSEFIGURE, GDI_PT_LINETO};

TEST(GdiShapes, PolyDrawStrokesCurvesAndClosesFigures) {
    gdi_dc* dc = raster();
    gdi_move_to(dc, 10, 10, nullptr);
    ASSERT_EQ(gdi_poly_draw(dc, kDrawPts, kDrawTypes, 5), 1);
    EXPECT_EQ(at(dc, 30, 10), kBlack);       // the line
    EXPECT_TRUE(near(dc, 57, 30, kBlack));   // the curve's far side
    EXPECT_FALSE(near(dc, 61, 30, kBlack));  // inside its control points
    EXPECT_EQ(at(dc, 30, 30), kBlack);       // the closing line back to (10, 10)
    EXPECT_TRUE(near(dc, 60, 60, kBlack));   // the next line goes on from (50, 50)
    const gdi_point p = position(dc);
    EXPECT_EQ(p.x, 70);
    EXPECT_EQ(p.y, 70);
    // A Bezier run cut short draws nothing and keeps the position.
    const std::uint8_t bad[] = {GDI_PT_BEZIERTO, GDI_PT_BEZIERTO};
    const gdi_point bad_pts[] = {{0, 70}, {20, 70}};
    EXPECT_EQ(gdi_poly_draw(dc, bad_pts, bad, 2), 0);
    const std::uint8_t no_kind[] = {0};
    EXPECT_EQ(gdi_poly_draw(dc, bad_pts, no_kind, 1), 0);
    EXPECT_EQ(at(dc, 10, 70), kWhite);
    EXPECT_EQ(position(dc).x, 70);
    gdi_delete_dc(dc);
}

TEST(GdiShapes, PolyDrawInsideAPathFillsItsFigure) {
    gdi_dc* dc = raster();
    use(dc, gdi_create_pen(GDI_PS_NULL, 0, 0));
    use(dc, gdi_create_solid_brush(kRed));
    ASSERT_EQ(gdi_begin_path(dc), 1);
    gdi_move_to(dc, 10, 10, nullptr);
    ASSERT_EQ(gdi_poly_draw(dc, kDrawPts, kDrawTypes, 4), 1);
    ASSERT_EQ(gdi_end_path(dc), 1);
    std::vector<gdi_point> pts(32);
    std::vector<std::uint8_t> types(32);
    const int n = gdi_get_path(dc, pts.data(), types.data(), 32);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(types[0], GDI_PT_MOVETO);
    EXPECT_EQ(types[2], GDI_PT_BEZIERTO);
    EXPECT_EQ(types[4], GDI_PT_BEZIERTO | GDI_PT_CLOSEFIGURE);
    ASSERT_EQ(gdi_fill_path(dc), 1);
    EXPECT_EQ(at(dc, 45, 20), kRed);
    EXPECT_EQ(at(dc, 55, 30), kRed);  // inside the curve
    EXPECT_EQ(at(dc, 20, 40), kWhite);
    gdi_delete_dc(dc);
}

TEST(GdiShapes, OffsetClipRgnMovesTheClipByALogicalOffset) {
    const struct {
        int scale, dx, dy;  // viewport units per window unit
        int in_x, in_y;
    } rows[] = {{1, 30, 30, 40, 40}, {2, 10, 15, 35, 45}};
    for (const auto& r : rows) {
        gdi_dc* dc = raster();
        gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
        gdi_set_viewport_ext(dc, r.scale, r.scale, nullptr);
        const gdi_obj rgn = gdi_create_rect_rgn(0, 0, 20, 20);
        gdi_select_clip_rgn(dc, rgn);
        gdi_delete_object(rgn);
        EXPECT_EQ(gdi_offset_clip_rgn(dc, r.dx, r.dy), GDI_REGION_SIMPLE);
        flood(dc);
        EXPECT_EQ(at(dc, 10, 10), kWhite);
        EXPECT_EQ(at(dc, r.in_x, r.in_y), kRed);
        EXPECT_EQ(at(dc, r.dx * r.scale, r.dy * r.scale), kRed);
        EXPECT_EQ(at(dc, r.dx * r.scale + 20, r.dy * r.scale + 20), kWhite);
        gdi_delete_dc(dc);
    }
}

TEST(GdiShapes, SetMetaRgnBoundsLaterClips) {
    gdi_dc* dc = raster();
    gdi_obj rgn = gdi_create_rect_rgn(0, 0, 50, 50);
    gdi_select_clip_rgn(dc, rgn);
    EXPECT_EQ(gdi_set_meta_rgn(dc), GDI_REGION_SIMPLE);
    gdi_delete_object(rgn);
    rgn = gdi_create_rect_rgn(30, 30, 80, 80);
    EXPECT_EQ(gdi_select_clip_rgn(dc, rgn), GDI_REGION_SIMPLE);
    gdi_delete_object(rgn);
    gdi_rect box{};
    EXPECT_EQ(gdi_get_clip_box(dc, &box), GDI_REGION_SIMPLE);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.right, 50);
    const int level = gdi_save_dc(dc);
    flood(dc);
    EXPECT_EQ(at(dc, 40, 40), kRed);
    EXPECT_EQ(at(dc, 60, 60), kWhite);
    EXPECT_EQ(at(dc, 10, 10), kWhite);
    // Removing the clip leaves the meta region; restoring keeps it too.
    gdi_select_clip_rgn(dc, 0);
    gdi_restore_dc(dc, level);
    gdi_select_clip_rgn(dc, 0);
    flood(dc);
    EXPECT_EQ(at(dc, 10, 10), kRed);
    EXPECT_EQ(at(dc, 60, 60), kWhite);
    gdi_delete_dc(dc);
}

TEST(GdiShapes, ScaledExtentsArithmetic) {
    const struct {
        bool viewport;
        int mode, xn, xd, yn, yd, answer, cx, cy;
    } rows[] = {
        {false, GDI_MM_ANISOTROPIC, 3, 2, -1, 4, 1, 150, -50},
        {true, GDI_MM_ANISOTROPIC, 1, 3, 5, 1, 1, 33, 1000},
        {false, GDI_MM_ANISOTROPIC, 1, 0, 1, 1, 0, 100, 200},           // zero denominator
        {true, GDI_MM_ANISOTROPIC, 1, 1, 7, 0, 0, 100, 200},            // zero denominator
        {false, GDI_MM_ANISOTROPIC, 1, 1000, 1, 1, 0, 100, 200},        // a zero extent
        {false, GDI_MM_ANISOTROPIC, 0x7FFFFFFF, 1, 1, 1, 0, 100, 200},  // overflow
        {false, GDI_MM_TEXT, 3, 2, 3, 2, 1, 1, 1},                      // fixed mapping: kept
    };
    for (const auto& r : rows) {
        gdi_dc* dc = raster();
        gdi_set_map_mode(dc, r.mode);
        gdi_set_window_ext(dc, 100, 200, nullptr);
        gdi_set_viewport_ext(dc, 100, 200, nullptr);
        gdi_size old{};
        const int got = r.viewport ? gdi_scale_viewport_ext(dc, r.xn, r.xd, r.yn, r.yd, &old)
                                   : gdi_scale_window_ext(dc, r.xn, r.xd, r.yn, r.yd, &old);
        EXPECT_EQ(got, r.answer) << r.xn << "/" << r.xd;
        gdi_size now{};
        if (r.viewport)
            gdi_get_viewport_ext(dc, &now);
        else
            gdi_get_window_ext(dc, &now);
        EXPECT_EQ(now.cx, r.cx);
        EXPECT_EQ(now.cy, r.cy);
        gdi_delete_dc(dc);
    }
}

TEST(GdiShapes, RegionFromRectanglesReadsBackInBands) {
    const struct {
        std::vector<gdi_rect> in, bands;
    } rows[] = {
        {{{0, 0, 10, 10}, {5, 5, 15, 15}}, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
        {{{0, 5, 10, 10}, {10, 0, 0, 5}}, {{0, 0, 10, 10}}},  // touching, one unordered: merged
        {{{20, 0, 30, 4}, {0, 0, 10, 4}, {3, 3, 3, 9}}, {{0, 0, 10, 4}, {20, 0, 30, 4}}},  // an empty one
        {{}, {}},
    };
    for (const auto& r : rows) {
        const gdi_obj rgn = gdi_create_rgn_from_rects(r.in.data(), static_cast<int>(r.in.size()));
        ASSERT_NE(rgn, 0u);
        const int n = gdi_get_region_rects(rgn, nullptr, 0);
        ASSERT_EQ(n, static_cast<int>(r.bands.size()));
        std::vector<gdi_rect> out(static_cast<std::size_t>(n) + 1);
        if (n > 0) {
            EXPECT_EQ(gdi_get_region_rects(rgn, out.data(), n - 1), -1);  // too small
        }
        ASSERT_EQ(gdi_get_region_rects(rgn, out.data(), n), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].left, r.bands[i].left);
            EXPECT_EQ(out[i].top, r.bands[i].top);
            EXPECT_EQ(out[i].right, r.bands[i].right);
            EXPECT_EQ(out[i].bottom, r.bands[i].bottom);
        }
        // Round trip: the bands make the same region.
        const gdi_obj again = gdi_create_rgn_from_rects(out.data(), n);
        const gdi_obj x = gdi_create_rect_rgn(0, 0, 0, 0);
        EXPECT_EQ(gdi_combine_rgn(x, rgn, again, GDI_RGN_XOR), GDI_REGION_NULL);
        gdi_delete_object(rgn);
        gdi_delete_object(again);
        gdi_delete_object(x);
    }
    EXPECT_EQ(gdi_create_rgn_from_rects(nullptr, 2), 0u);
    EXPECT_EQ(gdi_create_rgn_from_rects(nullptr, -1), 0u);
    EXPECT_EQ(gdi_get_region_rects(0, nullptr, 0), -1);
}

// ---- the metafile backend and the player ----

void draw_picture(gdi_dc* dc) {
    gdi_set_map_mode(dc, GDI_MM_ANISOTROPIC);
    gdi_set_window_ext(dc, 100, 80, nullptr);
    gdi_set_viewport_ext(dc, 100, 80, nullptr);
    gdi_scale_window_ext(dc, 1, 2, 1, 2, nullptr);  // 50 x 40: two pixels a unit
    gdi_scale_viewport_ext(dc, 3, 3, 3, 3, nullptr);
    use(dc, gdi_create_solid_brush(kRed));
    gdi_round_rect(dc, 2, 2, 20, 15, 8, 6);
    gdi_move_to(dc, 25, 2, nullptr);
    gdi_angle_arc(dc, 35, 10, 6, 30, 200);
    gdi_arc_to(dc, 25, 20, 45, 35, 45, 28, 35, 20);
    gdi_move_to(dc, 2, 20, nullptr);
    gdi_poly_draw(dc, kDrawPts, kDrawTypes, 4);  // scaled to half: (25, 5) ... a closed curve
    gdi_begin_path(dc);
    gdi_move_to(dc, 5, 25, nullptr);
    const gdi_point p[] = {{15, 25}, {18, 30}, {18, 35}, {15, 38}};
    const std::uint8_t t[] = {GDI_PT_LINETO, GDI_PT_BEZIERTO, GDI_PT_BEZIERTO,
                              GDI_PT_BEZIERTO | GDI_PT_CLOSEFIGURE};
    gdi_poly_draw(dc, p, t, 4);
    gdi_end_path(dc);
    gdi_stroke_and_fill_path(dc);
    const gdi_obj rgn = gdi_create_rect_rgn(0, 0, 60, 80);
    gdi_select_clip_rgn(dc, rgn);
    gdi_delete_object(rgn);
    gdi_set_meta_rgn(dc);
    const gdi_obj rgn2 = gdi_create_rect_rgn(70, 0, 100, 20);
    gdi_select_clip_rgn(dc, rgn2);
    gdi_delete_object(rgn2);
    gdi_offset_clip_rgn(dc, -7, 25);  // device (56, 50) - (86, 70), within the meta region: up to 60
    gdi_rectangle(dc, 0, 0, 50, 40);
}

std::vector<gdi_color> pixels(gdi_dc* dc) {
    std::vector<gdi_color> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) out.push_back(at(dc, x, y));
    return out;
}

TEST(GdiShapes, MetafileRecordsThemAndThePlayerDrawsThemBack) {
    const int base = gdi_live_objects();
    gdi_dc* direct = raster();
    draw_picture(direct);
    EXPECT_EQ(at(direct, 58, 60), kRed);  // the offset clip within the meta region
    EXPECT_EQ(at(direct, 62, 60), kWhite);
    EXPECT_EQ(at(direct, 58, 45), kWhite);
    EXPECT_EQ(at(direct, 5, 5), kWhite);  // the rounded corner
    EXPECT_EQ(at(direct, 20, 15), kRed);

    gdi_dc* emf = gdi_create_enh_metafile(direct, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(emf, nullptr);
    draw_picture(emf);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);

    std::map<std::uint32_t, int> n;
    EmfReader reader;
    ASSERT_EQ(emf_reader_open_memory(&reader, bytes.data(), bytes.size()), EMF_OK);
    EmfRecord rec;
    while (emf_reader_next(&reader, &rec) == 1) ++n[rec.type];
    emf_reader_close(&reader);
    EXPECT_EQ(n[EMF_ROUNDRECT], 1);
    EXPECT_EQ(n[EMF_ANGLEARC], 1);
    EXPECT_EQ(n[EMF_ARCTO], 1);
    EXPECT_EQ(n[EMF_POLYDRAW] + n[EMF_POLYDRAW16], 2);
    EXPECT_EQ(n[EMF_SCALEWINDOWEXTEX], 1);
    EXPECT_EQ(n[EMF_SCALEVIEWPORTEXTEX], 1);
    EXPECT_EQ(n[EMF_SETMETARGN], 1);
    EXPECT_EQ(n[EMF_OFFSETCLIPRGN], 1);

    gdi_dc* played = raster();
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(played, bytes.data(), bytes.size(), &message), 1) << message;
    const std::vector<gdi_color> a = pixels(direct), b = pixels(played);
    int differ = 0, drawn = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != kWhite) ++drawn;
        if (a[i] != b[i]) ++differ;
    }
    EXPECT_GT(drawn, 800);
    EXPECT_LE(differ, drawn / 100) << differ << " of " << drawn << " pixels differ";
    for (const auto& [x, y] : {std::pair{58, 60}, {62, 60}, {58, 45}, {5, 5}, {20, 15}})
        EXPECT_EQ(at(played, x, y), at(direct, x, y)) << x << "," << y;
    gdi_delete_dc(direct);
    gdi_delete_dc(played);
    EXPECT_EQ(gdi_live_objects(), base);
}

// Records whose values the facade refuses are passed over: a zero denominator, a radius past
// INT32_MAX, a Bezier run cut short; what follows them is drawn as without them.
TEST(GdiShapes, PlayerPassesOverRefusedRecords) {
    EmfWriterOptions o{};
    o.device_pixels = {kW, kH};
    o.device_millimetres = {kW / 4, kH / 4};
    EmfWriter* w = emf_writer_create(&o);
    ASSERT_NE(w, nullptr);
    emf_set_map_mode(w, GDI_MM_ANISOTROPIC);
    emf_scale_extent(w, false, 1, 0, 1, 2);
    emf_scale_extent(w, true, 2, 1, 0, 1);  // a zero result
    emf_move_to(w, 10, 70);
    emf_angle_arc(w, EmfPoint{50, 40}, 0xFFFFFFFFu, 0, 90);
    const EmfPoint pts[2] = {{90, 70}, {90, 10}};
    const std::uint8_t types[2] = {GDI_PT_BEZIERTO, GDI_PT_BEZIERTO};
    emf_poly_draw(w, pts, types, 2);
    emf_select_object(w, EMF_BLACK_BRUSH);
    emf_rectangle(w, EmfRect{20, 20, 30, 30});
    emf_writer_finish(w);
    std::uint64_t size = 0;
    const std::uint8_t* data = emf_writer_data(w, &size);
    const std::vector<std::uint8_t> bytes(data, data + size);
    emf_writer_destroy(w);

    gdi_dc* dc = raster();
    std::string message;
    ASSERT_EQ(gdi_play_enh_metafile(dc, bytes.data(), bytes.size(), &message), 1) << message;
    EXPECT_EQ(at(dc, 25, 25), kBlack);
    EXPECT_EQ(at(dc, 31, 25), kWhite);
    int inked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) inked += at(dc, x, y) != kWhite;
    EXPECT_EQ(inked, 100);  // the rectangle alone
    gdi_delete_dc(dc);
}

}  // namespace

}  // namespace test_gdi_shapes
