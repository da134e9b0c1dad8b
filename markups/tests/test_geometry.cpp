// Markup geometry: the arrow table and arrowheads, wavy and zig-zag lines,
// vertices, handles, drags and moves, hotspot outlines, and the host's
// conversions being the view's own.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/view_coords.h"
#include "markups/objects/markup_obj.h"
#include "markups/objects/markup_symbol.h"
#include "markups/testing/fake_host.h"

namespace {

// 200 x 100 pixels showing (0, 0) .. (200, 100): a unit a pixel, y up, 1 mm a unit.
FakeMarkupHost host() {
    return FakeMarkupHost(200, 100);
}

void expect_point(gdi_point p, int x, int y, const char* what) {
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
}

}  // namespace

TEST(MarkupGeometry, ArrowTable) {
    const struct {
        int type, ends, style;
    } cases[] = {{0, 1, 1}, {1, 2, 1}, {2, 2, 2}, {3, 3, 1}, {4, 3, 2},  {5, 2, 3},
                 {6, 1, 1}, {7, 1, 2}, {8, 1, 3}, {9, 3, 3}, {-1, 1, 1}, {10, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CMarkupObj::GetArrowEnds(c.type), c.ends) << c.type;
        EXPECT_EQ(CMarkupObj::GetArrowFill(c.type), c.style) << c.type;
    }
}

TEST(MarkupGeometry, ArrowheadPointsPerStyle) {
    // A segment along x, width 1: sides 4 long, 20 degrees off the line behind the tip.
    const double c20 = 4 * std::cos(20 * kMarkupPi / 180), s20 = 4 * std::sin(20 * kMarkupPi / 180);
    for (int style : {1, 2, 3}) {
        const std::vector<float> p = CMarkupObj::MakeArrowhead(style, 0, 0, 10, 0, 1);
        ASSERT_EQ(p.size(), style == 3 ? 8u : 6u) << style;
        EXPECT_FLOAT_EQ(p[0], 10);
        EXPECT_FLOAT_EQ(p[1], 0);
        EXPECT_NEAR(p[2], 10 - c20, 1e-5);  // B = 360 - 0 - 160 = 200
        EXPECT_NEAR(p[3], s20, 1e-5);
        EXPECT_NEAR(p[4], 10 - c20, 1e-5);  // C = 160
        EXPECT_NEAR(p[5], -s20, 1e-5);
        if (style == 3) {
            EXPECT_FLOAT_EQ(p[6], 10);
            EXPECT_FLOAT_EQ(p[7], 0);
        }
    }
    // Upwards (A = 90): B = 110, C = 70, both sides below the tip.
    const std::vector<float> up = CMarkupObj::MakeArrowhead(1, 0, 0, 0, 10, 2);
    EXPECT_NEAR(up[2], 8 * std::cos(110 * kMarkupPi / 180), 1e-5);
    EXPECT_NEAR(up[3], 10 - 8 * std::sin(110 * kMarkupPi / 180), 1e-5);
    EXPECT_LT(up[5], 10);
}

TEST(MarkupGeometry, WavyAndZigZagLines) {
    FakeMarkupHost h = host();
    // 10 mm: 2 waves of 4 mm, 7 points, the last 8 mm from the start.
    std::vector<float> w = CMarkupRectObj::MakeWavyLine(h, 0, 0, 10, 0);
    ASSERT_EQ(w.size(), 14u);
    EXPECT_NEAR(w[12], 8, 1e-5);
    EXPECT_NEAR(w[13], 0, 1e-5);
    EXPECT_NEAR(w[2], 2 / 1.5, 1e-5);  // first control point: a step along, 2 mm to the right
    EXPECT_NEAR(w[3], -2, 1e-5);
    EXPECT_NEAR(w[9], 2, 1e-5);  // the second wave bulges to the left
    // The same 10 mm at 2 mm a unit.
    h.geometry.scale = 2;
    w = CMarkupRectObj::MakeWavyLine(h, 0, 0, 5, 0);
    ASSERT_EQ(w.size(), 14u);
    EXPECT_NEAR(w[12], 4, 1e-5);
    h.geometry.scale = 1;
    // Shorter than a wave: nothing.
    EXPECT_TRUE(CMarkupRectObj::MakeWavyLine(h, 0, 0, 3.9f, 0).empty());
    EXPECT_TRUE(CMarkupRectObj::MakeWavyLine(h, 5, 5, 5, 5).empty());
    // 3.5 mm zig-zag: start, a step up, a step down, the end.
    const std::vector<float> z = CMarkupRectObj::MakeZigZagLine(h, 0, 0, 3.5f, 0);
    const float want[8] = {0, 0, 1, 1, 2, 0, 3.5f, 0};
    ASSERT_EQ(z.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(z[i], want[i], 1e-5) << i;
    EXPECT_TRUE(CMarkupRectObj::MakeZigZagLine(h, 0, 0, 0.9f, 0).empty());
    // Pointing left (dx < 0) the steps run left.
    const std::vector<float> left = CMarkupRectObj::MakeZigZagLine(h, 0, 0, -3.5f, 0);
    ASSERT_EQ(left.size(), 8u);
    EXPECT_NEAR(left[2], -1, 1e-5);
}

TEST(MarkupGeometry, AddPointSkipsRepeatsAndGrowsByTen) {
    CMarkupPolyObj p;
    p.AddPoint({0, 0});
    p.AddPoint({0, 0});
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.capacity(), 10);
    for (int i = 1; i < 10; ++i) p.AddPoint({static_cast<float>(i), static_cast<float>(-i)});
    EXPECT_EQ(p.count, 10);
    EXPECT_EQ(p.capacity(), 10);
    p.AddPoint({3, 50});
    EXPECT_EQ(p.count, 11);
    EXPECT_EQ(p.capacity(), 20);
    EXPECT_FLOAT_EQ(p.x0, 0);
    EXPECT_FLOAT_EQ(p.y0, -9);
    EXPECT_FLOAT_EQ(p.x1, 9);
    EXPECT_FLOAT_EQ(p.y1, 50);
}

TEST(MarkupGeometry, HandlesOfEachShape) {
    FakeMarkupHost h = host();
    CMarkupObj b;
    b.x0 = 10, b.y0 = 10, b.x1 = 50, b.y1 = 40;
    EXPECT_EQ(b.GetHandleCount(), 4);
    expect_point(b.GetHandlePoint(h, 1), 10, 90, "left-bottom");
    expect_point(b.GetHandlePoint(h, 2), 50, 90, "right-bottom");
    expect_point(b.GetHandlePoint(h, 3), 50, 60, "right-top");
    expect_point(b.GetHandlePoint(h, 4), 10, 60, "left-top");
    expect_point(b.GetHandlePoint(h, 9), 10, 90, "any other");
    const gdi_rect r = b.GetHandleRect(h, 2);
    EXPECT_EQ(r.left, 46);
    EXPECT_EQ(r.top, 86);
    EXPECT_EQ(r.right, 54);
    EXPECT_EQ(r.bottom, 94);
    EXPECT_EQ(b.GetHandleCursor(2), MarkupCursor::SizeNWSE);
    EXPECT_EQ(b.GetHandleCursor(4), MarkupCursor::SizeNWSE);
    EXPECT_EQ(b.GetHandleCursor(1), MarkupCursor::SizeNESW);
    EXPECT_EQ(b.GetHandleCursor(3), MarkupCursor::SizeNESW);

    CMarkupRectObj line({10, 10});
    line.x1 = 50, line.y1 = 40;
    EXPECT_EQ(line.GetHandleCount(), 2);
    expect_point(line.GetHandlePoint(h, 1), 10, 90, "line start");
    expect_point(line.GetHandlePoint(h, 2), 50, 60, "line end");
    line.shape = CMarkupRectObj::kEllipse;
    EXPECT_EQ(line.GetHandleCount(), 4);

    // Polyline handles are its vertices, the number clamped to 1 .. count.
    CMarkupPolyObj p;
    for (MarkupPoint v : {MarkupPoint{0, 0}, MarkupPoint{10, 10}, MarkupPoint{20, 0}}) p.AddPoint(v);
    EXPECT_EQ(p.GetHandleCount(), 3);
    expect_point(p.GetHandlePoint(h, 0), 0, 100, "handle 0");
    expect_point(p.GetHandlePoint(h, -3), 0, 100, "negative handle");
    expect_point(p.GetHandlePoint(h, 2), 10, 90, "handle 2");
    expect_point(p.GetHandlePoint(h, 5), 20, 100, "past the count");
}

TEST(MarkupGeometry, DragsAndMoves) {
    FakeMarkupHost h = host();
    CMarkupObj b;
    b.x0 = 10, b.y0 = 10, b.x1 = 50, b.y1 = 40;
    b.DragHandle(h, nullptr, 2, {5, 5}, {5, 5}, 0);  // equal points: nothing
    EXPECT_FLOAT_EQ(b.x1, 50);
    b.DragHandle(h, nullptr, 2, {50, 90}, {70, 95}, 0);  // right-bottom: x1 and y0
    EXPECT_FLOAT_EQ(b.x1, 70);
    EXPECT_FLOAT_EQ(b.y0, 5);
    b.DragHandle(h, nullptr, 4, {0, 0}, {0, 30}, 0);  // left-top: x0 and y1, not normalised
    EXPECT_FLOAT_EQ(b.x0, 0);
    EXPECT_FLOAT_EQ(b.y1, 70);
    b.MoveBy(h, nullptr, 1, -2);
    EXPECT_FLOAT_EQ(b.x0, 1);
    EXPECT_FLOAT_EQ(b.x1, 71);
    EXPECT_FLOAT_EQ(b.y0, 3);
    EXPECT_FLOAT_EQ(b.y1, 68);

    // A line's ends move by the drag's difference.
    CMarkupRectObj line({10, 10});
    line.x1 = 50, line.y1 = 40;
    line.DragHandle(h, nullptr, 1, {10, 90}, {15, 80}, 0);
    EXPECT_FLOAT_EQ(line.x0, 15);
    EXPECT_FLOAT_EQ(line.y0, 20);
    line.DragHandle(h, nullptr, 2, {0, 0}, {-5, 0}, 0);
    EXPECT_FLOAT_EQ(line.x1, 45);
    EXPECT_FLOAT_EQ(line.y1, 40);

    // A vertex drag recomputes the bounds; a move takes every vertex along.
    CMarkupPolyObj p;
    for (MarkupPoint v : {MarkupPoint{0, 0}, MarkupPoint{10, 10}, MarkupPoint{20, 0}}) p.AddPoint(v);
    p.DragHandle(h, nullptr, 2, {10, 90}, {10, 60}, 0);
    EXPECT_FLOAT_EQ(p.vertices[1].y, 40);
    EXPECT_FLOAT_EQ(p.y1, 40);
    p.MoveBy(h, nullptr, 5, 5);
    EXPECT_FLOAT_EQ(p.vertices[0].x, 5);
    EXPECT_FLOAT_EQ(p.vertices[2].y, 5);
    EXPECT_FLOAT_EQ(p.x1, 25);
    EXPECT_FLOAT_EQ(p.y1, 45);
}

TEST(MarkupGeometry, HotspotOutlines) {
    FakeMarkupHost h = host();
    int kind = 0;
    // The band of a vertical line extends g to its left and right (width 5: g = 1 mm = 1 unit).
    CMarkupRectObj v({50, 10});
    v.x1 = 50, v.y1 = 60, v.line_width = 5;
    std::vector<gdi_point> band = v.GetHotspotPoints(h, &kind);
    EXPECT_EQ(kind, 3);
    ASSERT_EQ(band.size(), 4u);
    expect_point(band[0], 51, 90, "vertical 0");
    expect_point(band[1], 49, 90, "vertical 1");
    expect_point(band[2], 49, 40, "vertical 2");
    expect_point(band[3], 51, 40, "vertical 3");
    // A line at 30 degrees: g above and below (width 10: g = 2).
    CMarkupRectObj d({0, 0});
    d.x1 = 40 * std::cos(kMarkupPi / 6), d.y1 = 20, d.line_width = 10;
    band = d.GetHotspotPoints(h, &kind);
    ASSERT_EQ(band.size(), 4u);
    expect_point(band[0], 0, 98, "30 degrees 0");
    expect_point(band[1], 0, 102, "30 degrees 1");
    expect_point(band[2], 35, 82, "30 degrees 2");
    expect_point(band[3], 35, 78, "30 degrees 3");
    // Ellipse: centre and the ends of two half-axes; rectangle: two corners.
    CMarkupRectObj e({10, 10});
    e.x1 = 50, e.y1 = 40, e.shape = CMarkupRectObj::kEllipse;
    std::vector<gdi_point> el = e.GetHotspotPoints(h, &kind);
    EXPECT_EQ(kind, 2);
    ASSERT_EQ(el.size(), 3u);
    expect_point(el[0], 30, 75, "centre");
    expect_point(el[1], 10, 75, "x half-axis");
    expect_point(el[2], 30, 60, "y half-axis");
    e.shape = CMarkupRectObj::kRectangle;
    EXPECT_EQ(e.GetHotspotPoints(h, &kind).size(), 2u);
    EXPECT_EQ(kind, 1);
    // A polyline: its vertices, kind 3; the base makes none.
    CMarkupPolyObj p;
    p.AddPoint({0, 0});
    p.AddPoint({10, 10});
    EXPECT_EQ(p.GetHotspotPoints(h, &kind).size(), 2u);
    EXPECT_EQ(kind, 3);
    CMarkupObj base;
    EXPECT_TRUE(base.GetHotspotPoints(h, &kind).empty());
}

TEST(MarkupGeometry, InvalidateInflatesByTheLineWidthAtLeastEight) {
    FakeMarkupHost h = host();
    CMarkupObj b;
    b.x0 = 10, b.y0 = 10, b.x1 = 50, b.y1 = 40;
    b.Invalidate(h);
    b.line_width = 60;  // 12 mm = 12 pixels
    b.Invalidate(h);
    ASSERT_EQ(h.invalidated.size(), 2u);
    EXPECT_EQ(h.invalidated[0].left, 2);
    EXPECT_EQ(h.invalidated[0].bottom, 98);
    EXPECT_EQ(h.invalidated[1].left, -2);
    EXPECT_EQ(h.invalidated[1].top, 48);
}

TEST(MarkupGeometry, SymbolDragKeepsItsAspectAndRefusesOneMillimetre) {
    FakeMarkupHost h = host();
    CMarkupSymbolObj s({0, 0}, nullptr);
    s.x1 = 10, s.y1 = 20;
    // The right-bottom handle down by 2 mm: 11 x 22.
    s.DragHandle(h, nullptr, 2, {10, 100}, {10, 102}, 0);
    EXPECT_FLOAT_EQ(s.x0, 0);
    EXPECT_FLOAT_EQ(s.x1, 11);
    EXPECT_FLOAT_EQ(s.y0, -2);
    EXPECT_FLOAT_EQ(s.y1, 20);
    // Down to 1 mm: refused, nothing changes.
    s.x0 = 0, s.y0 = 0, s.x1 = 10, s.y1 = 20;
    s.DragHandle(h, nullptr, 3, {10, 80}, {10, 99}, 0);
    EXPECT_FLOAT_EQ(s.x1, 10);
    EXPECT_FLOAT_EQ(s.y1, 20);
    // Tiled: the base corner drag, no aspect kept.
    s.tiled = 1;
    s.DragHandle(h, nullptr, 3, {10, 80}, {30, 70}, 0);
    EXPECT_FLOAT_EQ(s.x1, 30);
    EXPECT_FLOAT_EQ(s.y1, 30);
    // A move normalises.
    s.tiled = 0;
    s.x0 = 10, s.x1 = 0;
    s.MoveBy(h, nullptr, 1, 1);
    EXPECT_FLOAT_EQ(s.x0, 1);
    EXPECT_FLOAT_EQ(s.x1, 11);
    // The hit test takes the rectangle grown by (2 * width mm + 4) / 2 pixels.
    s.x0 = 10, s.y0 = 10, s.x1 = 20, s.y1 = 20, s.line_width = 0;
    EXPECT_TRUE(s.HitTest(h, {8, 85}));
    EXPECT_FALSE(s.HitTest(h, {7, 85}));
}

TEST(MarkupGeometry, PrintSectionInATurnedView) {
    FakeMarkupHost h = host();
    h.geometry.rotation = 90;
    CMarkupSelRectObj band({0, 20});
    band.x1 = 200, band.y1 = 40, band.kind = CMarkupSelRectObj::kPrintSection;
    EXPECT_EQ(band.GetHandleCount(), 2);
    EXPECT_EQ(band.GetHandleCursor(1), MarkupCursor::SizeNS);
    const gdi_rect r = band.ClientRect(h);
    const gdi_point left = band.GetHandlePoint(h, 2), right = band.GetHandlePoint(h, 1);
    EXPECT_EQ(left.x, r.left);
    EXPECT_EQ(right.x, r.right);
    EXPECT_EQ(left.y, (r.top + r.bottom) / 2);
    // Dragging either handle changes only the band's y.
    band.DragHandle(h, nullptr, 2, left, {left.x - 20, left.y + 7}, 0);
    EXPECT_FLOAT_EQ(band.x0, 0);
    EXPECT_FLOAT_EQ(band.x1, 200);
    EXPECT_NE(band.y1, 40);
    EXPECT_FLOAT_EQ(band.y0, 20);
    const float y1 = band.y1;
    band.DragHandle(h, nullptr, 1, right, {right.x + 10, right.y}, 0);
    EXPECT_FLOAT_EQ(band.x0, 0);
    EXPECT_NE(band.y0, 20);
    EXPECT_FLOAT_EQ(band.y1, y1);
    band.MoveBy(h, nullptr, 5, 7);
    EXPECT_FLOAT_EQ(band.x0, 0);
    EXPECT_FLOAT_EQ(band.y1, y1 + 7);
    // A copy area keeps the corner handles.
    band.kind = CMarkupSelRectObj::kCopyArea;
    EXPECT_EQ(band.GetHandleCount(), 4);
}

// The host's conversions against numbers worked out by hand: a client of
// 300 x 120 pixels over the window x -50 .. 250, y 10 .. 70 (1 pixel a unit
// across, 2 up), the picture turned counter-clockwise by the view's rotation;
// a fixed output (offscreen) is never turned, either way.
TEST(MarkupGeometry, HostConversionsAreTheViewsOwn) {
    struct Case {
        float rotation;
        int offscreen;
        gdi_point corner, origin, inside;  // (-50, 10), (0, 0), (125, 52)
        int ten_mm;
    };
    const Case cases[] = {
        {0, 0, {0, 120}, {50, 140}, {175, 36}, 20},    {90, 0, {300, 120}, {350, 100}, {90, 50}, 50},
        {180, 0, {300, 0}, {250, -20}, {125, 84}, 20}, {270, 0, {0, 0}, {-50, 20}, {210, 70}, 50},
        {90, 1, {0, 120}, {50, 140}, {175, 36}, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rotation << " offscreen " << k.offscreen);
        FakeMarkupHost h(300, 120);
        h.SetView(-50, 10, 250, 70);
        h.geometry.rotation = k.rotation;
        h.geometry.offscreen = k.offscreen;
        const struct {
            MarkupPoint vdc;
            gdi_point client;
        } points[] = {{{-50, 10}, k.corner}, {{0, 0}, k.origin}, {{125, 52}, k.inside}};
        for (const auto& p : points) {
            const gdi_point c = h.VdcToClient(p.vdc.x, p.vdc.y);
            EXPECT_EQ(c.x, p.client.x) << p.vdc.x << "," << p.vdc.y;
            EXPECT_EQ(c.y, p.client.y) << p.vdc.x << "," << p.vdc.y;
            const MarkupPoint back = h.ClientToVdc(p.client);
            EXPECT_FLOAT_EQ(back.x, p.vdc.x);
            EXPECT_FLOAT_EQ(back.y, p.vdc.y);
        }
        EXPECT_EQ(h.MmLengthToPixels(10), k.ten_mm);
    }
}

// A figure's vertices converted together give each point the host's own conversion gives it, at
// every turn, zoom and y direction, halves and far points included; one point that is not finite or
// lands beyond the client's range refuses the whole list.
TEST(MarkupGeometry, ManyPointsConvertedTogetherAreEachPointsOwn) {
    std::vector<MarkupPoint> points = {{0, 0},    {0.25f, 63.75f}, {-0.25f, 64.25f}, {12.75f, -20.25f},
                                       {1e6f, 7}, {-3.5f, 1e-7f},  {125, 52},        {1600, 1200}};
    std::uint32_t seed = 5;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float x = static_cast<float>(seed % 40000) / 16 - 500;
        seed = seed * 1664525u + 1013904223u;
        points.push_back({x, static_cast<float>(seed % 40000) / 16 - 500});
    }
    const struct {
        double left, bottom, right, top;
    } windows[] = {{0, 0, 128, 64}, {-50, 10, 250, 70}, {0, 1200, 1600, 0} /* y down */, {3, 3, 3.5, 3.25}};
    for (const auto& w : windows)
        for (float rotation : {0.0f, 90.0f, 180.0f, 270.0f, -90.0f, 45.0f})
            for (int offscreen : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << w.left << "," << w.bottom << " " << rotation << " " << offscreen);
                FakeMarkupHost h(257, 129);
                h.SetView(w.left, w.bottom, w.right, w.top);
                h.geometry.rotation = rotation;
                h.geometry.offscreen = offscreen;
                std::vector<gdi_point> many(points.size());
                h.VdcToClientPoints(points.data(), points.size(), many.data());
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const gdi_point one = h.VdcToClient(points[i].x, points[i].y);
                    ASSERT_EQ(many[i].x, one.x) << points[i].x << "," << points[i].y;
                    ASSERT_EQ(many[i].y, one.y) << points[i].x << "," << points[i].y;
                }
                // MarkupToClient over the list: true exactly when it is true for each point alone.
                bool each = true;
                for (const MarkupPoint& p : points) {
                    gdi_point c;
                    each = each && MarkupToClient(h, p.x, p.y, &c);
                }
                std::vector<gdi_point> out(points.size());
                EXPECT_EQ(MarkupToClient(h, points.data(), points.size(), out.data()), each);
            }
    FakeMarkupHost h = host();
    gdi_point out[3];
    const MarkupPoint good[3] = {{1, 2}, {3, 4}, {5, 6}};
    EXPECT_TRUE(MarkupToClient(h, good, 3, out));
    expect_point(out[2], 5, 94, "the last of three");
    for (const MarkupPoint bad : {MarkupPoint{NAN, 1}, MarkupPoint{1, INFINITY}, MarkupPoint{1e9f, 1}}) {
        const MarkupPoint list[3] = {{1, 2}, bad, {5, 6}};
        EXPECT_FALSE(MarkupToClient(h, list, 3, out)) << bad.x << "," << bad.y;
    }
}

TEST(MarkupGeometry, FarAwayMarkupsSaturateInsteadOfOverflowing) {
    FakeMarkupHost h = host();
    CMarkupRectObj e({-1e30f, -1e30f});
    e.x1 = 1e30f, e.y1 = 1e30f, e.shape = CMarkupRectObj::kEllipse, e.line_width = 1 << 30;
    int kind = 0;
    const std::vector<gdi_point> el = e.GetHotspotPoints(h, &kind);
    ASSERT_EQ(el.size(), 3u);
    EXPECT_LE(std::abs(el[0].x), 1);
    const gdi_rect r = e.GetHandleRect(h, 3);
    EXPECT_EQ(r.right, INT32_MAX);
    e.Invalidate(h);
    EXPECT_EQ(h.invalidated.back().left, INT32_MIN);
    CMarkupSelRectObj s({-1e30f, -1e30f});
    s.x1 = 1e30f, s.y1 = 1e30f, s.kind = CMarkupSelRectObj::kPrintSection, s.line_width = INT32_MAX;
    EXPECT_LE(std::abs(s.GetHandlePoint(h, 2).x), 1);
    EXPECT_TRUE(s.HitTest(h, {0, 0}));
}
