// Geometric slots of the screen device: pixel probes on the raster backend and
// the shapes reported to the geometry hook.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "devices/screen/tests/win_fixture.h"
#include "interpreter/primitives/dara_prim.h"

namespace {

using namespace wintest;

const gdi_color kWhite = gdi_rgb(255, 255, 255);
const gdi_color kBlack = gdi_rgb(0, 0, 0);
const gdi_color kRed = gdi_rgb(255, 0, 0);

// Tests that judge the drawn pixels. Each one calls the device's slots on a fresh white 100 x 80
// bitmap, reads pixels back through at() and count(), and compares hook_calls() with the shapes
// handed in. Slots take y upwards while at() takes rows downwards, so y lands on row H - 1 - y;
// the shapes in hook_calls() keep the interpreter's unflipped coordinates.
class WinRasterTest : public ::testing::Test {
protected:
    static constexpr int W = 100, H = 80;
    void SetUp() override {
        gdi_surface_desc d{W, H, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&d);
        ASSERT_NE(dc, nullptr);
        // Taken after the DC exists and before the device opens: the DC is part of the count,
        // whatever the device creates is not. TearDown can therefore demand the same number once
        // the device is closed.
        base = gdi_live_objects();
        ASSERT_EQ(dev.open(dc, W, H), 0);
        hook_calls().clear();
    }
    void TearDown() override {
        // Closing comes before the count, since objects the device still holds would make it
        // differ from base, and before the DC it draws on is deleted.
        dev.close();
        EXPECT_EQ(gdi_live_objects(), base);
        gdi_delete_dc(dc);
        win_test_refuse_buffer = 0;
    }
    gdi_color at(int x, int y) { return gdi_get_pixel(dc, x, y); }
    // Counts the pixels of exactly colour c, over the whole bitmap when where is empty. x and y
    // are bitmap columns and rows, not interpreter coordinates.
    int count(gdi_color c, const std::function<bool(int, int)>& where = nullptr) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if ((!where || where(x, y)) && at(x, y) == c) ++n;
        return n;
    }
    // Takes the points by value because prim needs a pointer to points it may modify. That pointer
    // is good only until this call returns.
    int fill_area(dara_fill_attr& f, std::vector<dara_point> pts) {
        dara_primitive prim{};
        prim.count = static_cast<int>(pts.size());
        prim.points = pts.data();
        return win_fill_area(dev.s, &f, &prim);
    }
    gdi_dc* dc = nullptr;
    int base = 0;
    Device dev;
};

TEST_F(WinRasterTest, TenPixelFlatCappedLineCoversExactlyItsRows) {
    dara_line_attr l = line(1, 1000, 2, 1, kBlackPacked);
    dara_point pts[2] = {{10, 40}, {90, 40}};
    dara_primitive prim{};
    prim.count = 2;
    prim.points = pts;
    ASSERT_EQ(win_polyline(dev.s, &l, &prim), 0);
    // Interpreter y = 40 is row 79 - 40 = 39; ten rows centred on it.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Ten rows have no middle one: 34 to 38 lie above row 39 and 40 to 43 below it. The
            // flat caps add nothing to the length, so x runs from 10 to 89 and column 90 stays
            // white.
            const bool inside = y >= 34 && y < 44 && x >= 10 && x < 90;
            ASSERT_EQ(at(x, y), inside ? kBlack : kWhite) << x << "," << y;
        }
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 5);
    EXPECT_EQ(hook_calls()[0].points, std::vector<int>({10, 40, 90, 40}));
}

// A host clip draws only inside its polygons; a line whose points lie
// outside the clip's box but whose pen reaches into it still draws there,
// and every line is reported whether drawn or left out.
TEST(WinHostClip, LinesReachingIntoTheHostClipAreDrawnAndAllAreReported) {
    gdi_surface_desc d{100, 80, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    ASSERT_NE(dc, nullptr);
    {
        // The clip's corners are in bitmap rows counted downwards, unlike the line points below,
        // which are in the interpreter's upward y.
        const gdi_point corners[4] = {{40, 10}, {60, 10}, {60, 30}, {40, 30}};
        const int lengths[1] = {4};
        win_host_clip clip{1, corners, lengths, 1};
        // Declared in an inner block so that its life ends before the DC is deleted.
        Device dev;
        ASSERT_EQ(dev.open(dc, 100, 80, nullptr, &clip), 0);
        hook_calls().clear();
        dara_line_attr l = line(1, 1000, 2, 1, kBlackPacked);  // ten pixels wide
        // Row 79 - 72 = 7, three rows above the clip: its lower rows reach in.
        dara_point near[2] = {{45, 72}, {55, 72}};
        dara_point far[2] = {{0, 9}, {99, 9}};  // row 70, far below it
        // Only the near line can leave ink. Ten pixels wide around row 7 it covers rows 2 to 11,
        // and the clip starts at row 10, so just rows 10 and 11 show. Row 12 is white because the
        // line ends, row 9 because the clip cuts it.
        for (dara_point* pts : {near, far}) {
            dara_primitive prim{};
            prim.count = 2;
            prim.points = pts;
            ASSERT_EQ(win_polyline(dev.s, &l, &prim), 0);
        }
        EXPECT_EQ(gdi_get_pixel(dc, 50, 10), kBlack);
        EXPECT_EQ(gdi_get_pixel(dc, 50, 11), kBlack);
        EXPECT_EQ(gdi_get_pixel(dc, 50, 12), kWhite);
        EXPECT_EQ(gdi_get_pixel(dc, 50, 9), kWhite);   // outside the clip
        EXPECT_EQ(gdi_get_pixel(dc, 50, 70), kWhite);  // outside the clip
        EXPECT_EQ(hook_calls().size(), 2u);
    }
    gdi_delete_dc(dc);
}

TEST_F(WinRasterTest, FlipPutsDeviceRowZeroAtTheBottom) {
    dara_fill_attr f = fill(1, 0, kRedPacked);
    // The edge has the fill's colour, so pixels painted by either one count as red alike.
    f.edge_visible = 1;
    f.edge_colour = kRedPacked;
    dara_prim_rect r{};
    r.x1 = 0, r.y1 = 0, r.x2 = 9, r.y2 = 4;
    ASSERT_EQ(win_rectangle(dev.s, &f, &r), 0);
    // Both corner pixels are covered: x 0 to 9, rows 75 to 79.
    EXPECT_EQ(count(kRed), 10 * 5);
    // Equal to the total above, so no red pixel lies outside the bottom-left box: y 0 to 4 became
    // rows 79 to 75.
    EXPECT_EQ(count(kRed, [](int x, int y) { return x <= 9 && y >= 75; }), 50);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 1);
    EXPECT_EQ(hook_calls()[0].points, std::vector<int>({0, 0, 9, 4}));
}

TEST_F(WinRasterTest, HatchedSquareRepeatsEveryEightPixels) {
    dara_fill_attr f = fill(3, 1, kRedPacked);  // horizontal hatch
    dara_prim_rect r{};
    r.x1 = 10, r.y1 = 10, r.x2 = 69, r.y2 = 69;
    ASSERT_EQ(win_rectangle(dev.s, &f, &r), 0);
    std::vector<int> rows;
    // The square covers rows 10 to 69; the probe stays two rows inside it. Its 56 rows hold seven
    // repeats of eight, so asking for five leaves slack whatever row the hatch starts on.
    for (int y = 12; y < 68; ++y)
        if (at(40, y) == kRed) rows.push_back(y);
    ASSERT_GE(rows.size(), 5u);
    // A step of exactly 8 also proves that hatch lines are one pixel thick, as two adjacent red
    // rows would give a step of 1.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i] - rows[i - 1], 8);
    // A hatch row is red all along; transparent background between the rows.
    EXPECT_EQ(at(20, rows[0]), kRed);
    EXPECT_EQ(at(40, rows[0] + 1), kWhite);
}

TEST_F(WinRasterTest, ClipRectangleCutsAPolygon) {
    dara_clip_record clip{20, 20, 60, 50, 0};
    ASSERT_EQ(win_clip_rectangle(dev.s, nullptr, &clip), 0);
    dara_fill_attr f = fill(1, 0, kRedPacked);
    // The polygon covers the whole bitmap, so the clip alone decides what is painted. Its limits
    // are inclusive: x 20 to 60 is 41 columns and y 20 to 50 is 31 rows, 1,271 pixels in all.
    ASSERT_EQ(fill_area(f, {{0, 0}, {99, 0}, {99, 79}, {0, 79}}), 0);
    // Interpreter rows 20 to 50 are device rows 29 to 59; columns 20 to 60.
    const auto inside = [](int x, int y) { return x >= 20 && x <= 60 && y >= 29 && y <= 59; };
    EXPECT_EQ(count(kRed), 41 * 31);
    EXPECT_EQ(count(kRed, inside), 41 * 31);
    EXPECT_EQ(hook_calls()[0].kind, 3);
}

TEST_F(WinRasterTest, DashedLineShowsTheAuxiliaryColourUnlessTransparent) {
    for (int transparency : {0, 1}) {
        dara_line_attr l = line(2, 300, 2, 1, kBlackPacked);  // 12 on, 12 off
        l.h.transparency = transparency;
        l.aux_colour = kRedPacked;
        // Each pass has its own height, row 19 for the opaque line and row 59 for the transparent
        // one, so both fit on one bitmap without touching.
        const int y = transparency ? 20 : 60;
        dara_point pts[2] = {{0, y}, {99, y}};
        dara_primitive prim{};
        prim.count = 2;
        prim.points = pts;
        ASSERT_EQ(win_polyline(dev.s, &l, &prim), 0);
        const int row = H - 1 - y;
        int black = 0, red = 0;
        for (int x = 0; x < W; ++x) {
            black += at(x, row) == kBlack;
            red += at(x, row) == kRed;
        }
        // Dashes and gaps of 12 split the 100 pixels roughly in half. A floor of 30 holds wherever
        // the pattern starts.
        EXPECT_GT(black, 30) << transparency;
        if (transparency)
            EXPECT_EQ(red, 0);
        else
            EXPECT_GT(red, 30);
    }
}

// With interior style 0 the boundary is drawn in the fill colour even though the edge is switched
// off, and it is reported as kind 5, the kind a polyline gets, instead of the filled polygon's 3.
TEST_F(WinRasterTest, HollowPolygonWithInvisibleEdgeShowsItsBoundary) {
    dara_fill_attr f = fill(0, 0, kRedPacked);
    f.edge_visible = 0;
    ASSERT_EQ(fill_area(f, {{10, 10}, {50, 10}, {50, 50}, {10, 50}}), 0);
    EXPECT_EQ(at(30, H - 1 - 10), kRed);    // bottom edge
    EXPECT_EQ(at(30, H - 1 - 30), kWhite);  // not filled
    EXPECT_EQ(hook_calls()[0].kind, 5);
}

TEST_F(WinRasterTest, PatternFillTilesItsCells) {
    // A checkerboard of two by two cells. At 4 pixels a cell, column 5 is in the second cell and
    // column 9 is back in the first, since the tile repeats after 8.
    std::uint32_t cells[4] = {kRedPacked, kBlackPacked, kBlackPacked, kRedPacked};
    int changed = 1;
    dara_fill_attr f = fill(2, 3, kRedPacked);
    f.pattern_width = f.pattern_height = 2;
    f.pattern_colours = cells;
    f.pattern_changed = &changed;
    f.pattern_size_w = f.pattern_size_h = 8;  // 4 x 4 pixels per cell
    ASSERT_EQ(fill_area(f, {{0, 0}, {99, 0}, {99, 79}, {0, 79}}), 0);
    // The fill clears the caller's flag through the pointer once it has taken up the new cells.
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(at(1, 1), kRed);
    EXPECT_EQ(at(5, 1), kBlack);
    EXPECT_EQ(at(5, 5), kRed);
    EXPECT_EQ(at(9, 1), kRed);
}

TEST_F(WinRasterTest, CurvesReportTheirShapes) {
    dara_line_fill_attr block;
    block.line = line(1, 100, 1, 1, kBlackPacked);
    block.fill = fill(1, 0, kRedPacked);

    dara_prim_circle c{};
    c.cx = 50, c.cy = 40, c.radius = 10;
    ASSERT_EQ(win_circle(dev.s, &block.fill, &c), 0);
    EXPECT_EQ(at(50, 39), kRed);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 2);
    // A circle is reported as an ellipse would be: the centre, then the ends of two perpendicular
    // radii, here (40, 40) and (50, 50) for a radius of 10.
    EXPECT_EQ(hook_calls()[0].points, std::vector<int>({50, 40, 40, 40, 50, 50}));

    hook_calls().clear();
    dara_prim_ellipse e{};
    e.id = 17;
    e.cx = 30, e.cy = 30, e.d1x = 45, e.d1y = 30, e.d2x = 30, e.d2y = 38;
    ASSERT_EQ(win_ellipse(dev.s, &block, &e), 0);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].points, std::vector<int>({30, 30, 45, 30, 30, 38}));
    // Conjugate diameters off the axes are left to the emulation.
    e.d1y = 35;
    // The first radius is now (10, 5) from the centre, neither level nor upright, which the slot
    // declines with -1.
    e.d1x = 40;
    EXPECT_EQ(win_ellipse(dev.s, &block, &e), -1);

    hook_calls().clear();
    dara_prim_arc a{};
    // A quarter circle: it starts in the direction of (60, 40), ends in that of (50, 50), and
    // comes back as a flattened polyline of kind 5.
    a.cx = 50, a.cy = 40, a.sx = 60, a.sy = 40, a.ex = 50, a.ey = 50, a.radius = 10;
    ASSERT_EQ(win_circular_arc(dev.s, &block, &a), 0);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 5);
    const auto& pts = hook_calls()[0].points;
    // Three points at the least, so a bare chord from start to end would not pass.
    ASSERT_GE(pts.size(), 6u);
    // The outline runs counter-clockwise in the interpreter's space: from (60, 40) up to (50, 50).
    EXPECT_NEAR(pts[0], 60, 1);
    EXPECT_NEAR(pts[1], 40, 1);
    EXPECT_NEAR(pts[pts.size() - 2], 50, 1);
    EXPECT_NEAR(pts[pts.size() - 1], 50, 1);
    // The short way round stays at y 40 or above, with one unit allowed for rounding. The long way
    // would dip to y 30.
    for (std::size_t i = 0; i < pts.size(); i += 2) EXPECT_GE(pts[i + 1], 39);
    // A radius beyond ten device sizes goes to the emulation.
    a.radius = 1e4;
    EXPECT_EQ(win_circular_arc(dev.s, &block, &a), -1);

    hook_calls().clear();
    // Both end points lie at y 10 and the control points above them, so the curve cannot go lower.
    // The hook gets these four control points, not a flattened line.
    const double bez[8] = {10, 10, 20, 30, 30, 30, 40, 10};
    dara_prim_bezier b{};
    b.continuity = 1;
    b.curves = 1;
    b.points = bez;
    ASSERT_EQ(win_polybezier(dev.s, &block.line, &b), 0);
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 4);
    EXPECT_EQ(hook_calls()[0].points, std::vector<int>({10, 10, 20, 30, 30, 30, 40, 10}));
    EXPECT_EQ(count(kBlack, [](int, int y) { return y > H - 1 - 10; }), 0);  // nothing below y = 10
}

TEST_F(WinRasterTest, BackgroundFillsTheDevice) {
    dara_background_arg bg{kRedPacked, 3};
    ASSERT_EQ(win_background(dev.s, &bg, nullptr), 0);
    EXPECT_EQ(count(kRed), W * H);  // the last row and column included
}

// Tests that judge the calls made instead of the pixels: the DC records, and the trace holds each
// graphics call as a line of text with its points already flipped to bitmap rows. Tracing starts
// after the device is open and stops before it is closed, so a test sees only the calls of its own
// slots.
class WinRecordingGeomTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi_surface_desc d{100, 80, 96, 96, GDI_OBJ_DC, 0};
        dc = gdi_create_recording_dc(&d);
        base = gdi_live_objects();
        ASSERT_EQ(dev.open(dc, 100, 80), 0);
        hook_calls().clear();
        gdi_trace_clear();
        gdi_trace_enable(true);
    }
    void TearDown() override {
        gdi_trace_enable(false);
        gdi_trace_clear();
        dev.close();
        EXPECT_EQ(gdi_live_objects(), base);
        gdi_delete_dc(dc);
        win_test_refuse_buffer = 0;
    }
    // The trace names the DC by an id given at run time, so expected lines are put together with
    // it.
    std::string id() { return "dc" + std::to_string(gdi_dc_id(dc)); }
    gdi_dc* dc = nullptr;
    int base = 0;
    Device dev;
};

TEST_F(WinRecordingGeomTest, PolygonSetOutlinesVisibleEdgesWithoutABreakAtTheFirstPoint) {
    // First polygon: edges 0-1 and 3-0 visible (closing flag 3 at point 3), 1-2 and 2-3 not.
    // Then a one-point polygon (flag 3), then a triangle with every edge visible.
    std::vector<dara_point> pts = {{0, 0},   {10, 0},  {10, 10}, {0, 10},
                                   {50, 50}, {20, 20}, {30, 20}, {25, 30}};
    // Each flag speaks for the edge leaving its point: 0 hides it, 1 shows it, and 3 shows it
    // while also ending the polygon.
    std::vector<int> flags = {1, 0, 0, 3, 3, 1, 1, 3};
    dara_primitive prim{};
    prim.count = static_cast<int>(pts.size());
    prim.points = pts.data();
    prim.edge_flags = flags.data();
    dara_fill_attr f = fill(1, 0, kRedPacked);
    f.edge_visible = 1;
    ASSERT_EQ(win_polygon_sets(dev.s, &f, &prim), 0);
    EXPECT_EQ(f.edge_visible, 1);  // restored
    EXPECT_EQ(f.interior_style, 1);
    const auto polys = calls_named("poly_polygon");
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(polys[0],
              "poly_polygon " + id() + " 2 [4] (0,79) (10,79) (10,69) (0,69) [3] (20,59) (30,59) (25,49)");
    const auto lines = calls_named("polyline");
    ASSERT_EQ(lines.size(), 2u);
    // The run starts at point 3 and passes through point 0 to point 1, joining the closing edge to
    // the first one. Drawn as two polylines, the corner at (0, 79) would have no join.
    EXPECT_EQ(lines[0], "polyline " + id() + " 3 (0,69) (0,79) (10,79)");
    EXPECT_EQ(lines[1], "polyline " + id() + " 4 (20,59) (30,59) (25,49) (20,59)");
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].kind, 3);
    // All eight points are reported, the one-point polygon included, although poly_polygon leaves
    // it out.
    EXPECT_EQ(hook_calls()[0].points.size(), 16u);
}

TEST_F(WinRecordingGeomTest, PolygonSetClosesItsLastPolygonWhenTheLastPointsEdgeIsVisible) {
    // The edge that leaves the set's last point is the closing edge: visible (1) draws it as
    // close visible (3) does, whether the outline is one run or two.
    std::vector<dara_point> pts = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Where an edge in the middle is hidden, the outline starts just after it. With flags 1, 0, 1,
    // 1 that is point 2, and the run goes on over the closing edge to point 1. With the closing
    // edge hidden, the four points stay an open line.
    struct Case {
        std::vector<int> flags;
        std::string outline;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, "5 (0,79) (10,79) (10,69) (0,69) (0,79)"},
        {{1, 1, 1, 3}, "5 (0,79) (10,79) (10,69) (0,69) (0,79)"},
        {{1, 0, 1, 1}, "4 (10,69) (0,69) (0,79) (10,79)"},
        {{1, 1, 1, 0}, "4 (0,79) (10,79) (10,69) (0,69)"},
    };
    for (const Case& c : cases) {
        std::vector<int> flags = c.flags;
        dara_primitive prim{};
        prim.count = static_cast<int>(pts.size());
        prim.points = pts.data();
        prim.edge_flags = flags.data();
        dara_fill_attr f = fill(1, 0, kRedPacked);
        f.edge_visible = 1;
        // Without this the trace would still hold the outlines of the earlier cases.
        gdi_trace_clear();
        ASSERT_EQ(win_polygon_sets(dev.s, &f, &prim), 0);
        EXPECT_EQ(calls_named("polyline"), std::vector<std::string>({"polyline " + id() + " " + c.outline}))
            << c.flags[0] << c.flags[1] << c.flags[2] << c.flags[3];
    }
}

TEST_F(WinRecordingGeomTest, PolygonSetWithoutRoomForItsLengthsReportsOutOfMemory) {
    // 130 two-point polygons: the points (260) and the lengths (130) both outgrow the fixed buffers.
    std::vector<dara_point> pts;
    std::vector<int> flags;
    for (int i = 0; i < 130; i++) {
        pts.push_back({i, 0});
        pts.push_back({i, 5});
        flags.push_back(1);
        flags.push_back(3);
    }
    dara_primitive prim{};
    prim.count = static_cast<int>(pts.size());
    prim.points = pts.data();
    prim.edge_flags = flags.data();
    dara_fill_attr f = fill(1, 0, kRedPacked);
    win_test_refuse_buffer = 2;  // all points, then the lengths (no point dropped: no packed copy)
    EXPECT_EQ(win_polygon_sets(dev.s, &f, &prim), DARA_ST_NO_MEMORY);
    EXPECT_TRUE(calls_named("poly_polygon").empty());
    // The refusal is used up by the first call, so the same set now draws. Running out of memory
    // leaves the device usable.
    EXPECT_EQ(win_polygon_sets(dev.s, &f, &prim), 0);
    EXPECT_EQ(calls_named("poly_polygon").size(), 1u);
}

TEST_F(WinRecordingGeomTest, TooFewPointsAndFillRule) {
    dara_fill_attr f = fill(1, 0, kRedPacked);
    dara_point two[2] = {{0, 0}, {5, 5}};
    dara_primitive prim{};
    prim.count = 2;
    prim.points = two;
    EXPECT_EQ(win_fill_area(dev.s, &f, &prim), DARA_ST_TOO_FEW_POINTS);
    // The minimum of three points holds for the set as a whole; the test above draws a set made of
    // two-point polygons.
    EXPECT_EQ(win_polygon_sets(dev.s, &f, &prim), DARA_ST_TOO_FEW_POINTS);
    EXPECT_TRUE(hook_calls().empty());
    // User hatches and interpolated interiors go to the emulation.
    dara_point three[3] = {{0, 0}, {5, 5}, {9, 0}};
    prim.count = 3;
    prim.points = three;
    // The -1 tells the caller to draw the shape by other means, unlike the status codes above,
    // which report an error.
    dara_fill_attr user = fill(3, -2, kRedPacked);
    EXPECT_EQ(win_fill_area(dev.s, &user, &prim), -1);
    dara_fill_attr interp = fill(6, 0, kRedPacked);
    EXPECT_EQ(win_fill_area(dev.s, &interp, &prim), -1);
    dara_prim_rect r{};
    r.x2 = r.y2 = 5;
    EXPECT_EQ(win_rectangle(dev.s, &user, &r), -1);
    EXPECT_EQ(hook_calls().back().kind, 1);  // reported before it is handed over
}

TEST_F(WinRecordingGeomTest, DisjointLinesDrawTheirSegments) {
    dara_point pts[5] = {{0, 0}, {10, 0}, {20, 20}, {30, 20}, {99, 99}};
    dara_primitive prim{};
    prim.count = 5;
    prim.points = pts;
    dara_line_attr l = line(1, 100, 1, 1, kBlackPacked);
    ASSERT_EQ(win_vectors(dev.s, &l, &prim), 0);
    // One call for all the segments (the odd last point is left out).
    EXPECT_EQ(
        calls_named("poly_polyline"),
        std::vector<std::string>({"poly_polyline " + id() + " 2 [2] (0,79) (10,79) [2] (20,59) (30,59)"}));
    dara_line_attr dashed = line(2, 100, 1, 1, kBlackPacked);
    // Opaque gaps need the auxiliary colour beneath them, so the same segments are sent twice.
    dashed.h.transparency = 0;
    gdi_trace_clear();
    ASSERT_EQ(win_vectors(dev.s, &dashed, &prim), 0);
    EXPECT_EQ(calls_named("poly_polyline").size(), 2u);  // underlay, then the dashed line
    EXPECT_EQ(calls_named("create_pen").size(), 1u);
}

TEST_F(WinRecordingGeomTest, FailedDrawingCallsAre304) {
    gdi_script_answer("polyline", 0, 0);
    dara_point pts[2] = {{0, 0}, {10, 0}};
    dara_primitive prim{};
    prim.count = 2;
    prim.points = pts;
    dara_line_attr l = line(1, 100, 1, 1, kBlackPacked);
    EXPECT_EQ(win_polyline(dev.s, &l, &prim), DARA_ST_DEVICE_IO);
    // Removed before the next step, so that the pen's failure alone accounts for the results
    // below.
    gdi_script_clear();
    gdi_script_answer("ext_create_pen", 0, 0);
    // Type, width and colour all differ from the line before, so a pen made for that one cannot
    // serve here and a new one has to be created.
    dara_line_attr other = line(3, 500, 1, 1, kRedPacked);
    EXPECT_EQ(win_polyline(dev.s, &other, &prim), 1);
    const double bez[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    dara_prim_bezier b{};
    b.continuity = 2;
    b.curves = 1;
    b.points = bez;
    // The same missing pen gives a different answer here: the polyline slot returned 1, the Bezier
    // slot returns the device error.
    EXPECT_EQ(win_polybezier(dev.s, &other, &b), DARA_ST_DEVICE_IO);
    // TearDown does not clear scripted answers, so one left here would make pen creation fail in
    // later tests.
    gdi_script_clear();
}

}  // namespace
