// The view's coordinate conversions at each quarter turn, and the segment
// distance test with its vector routines.
#include <gtest/gtest.h>

#include "geometry/segment_hit.h"
#include "geometry/view_coords.h"

namespace {

QelvonViewGeometry view(float rotation) {
    QelvonViewGeometry g;
    g.view[0] = 100;  // right
    g.view[1] = 50;   // top
    g.view[2] = 0;    // left
    g.view[3] = 0;    // bottom
    g.width = 200;
    g.height = 100;
    g.rotation = rotation;
    return g;
}

}  // namespace

TEST(ViewCoords, QuarterTurnsPlaceTheCornersAndComeBack) {
    const struct {
        float rotation;
        float x, y;
        int cx, cy;
    } cases[] = {
        {0, 0, 0, 0, 100},    {0, 100, 50, 200, 0},   {90, 0, 0, 200, 100}, {90, 100, 50, 0, 0},
        {180, 0, 0, 200, 0},  {180, 100, 50, 0, 100}, {270, 0, 0, 0, 0},    {270, 100, 50, 200, 100},
        {0, 50, 25, 100, 50}, {90, 25, 10, 160, 75},
    };
    for (const auto& c : cases) {
        const QelvonViewGeometry g = view(c.rotation);
        const QelvonClientPoint p = VdcToClient(g, c.x, c.y);
        EXPECT_EQ(p.x, c.cx) << c.rotation << " " << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.cy) << c.rotation << " " << c.x << "," << c.y;
        float vx = -1, vy = -1;
        ClientToVdc(g, p.x, p.y, &vx, &vy);
        EXPECT_NEAR(vx, c.x, 1e-4) << c.rotation;
        EXPECT_NEAR(vy, c.y, 1e-4) << c.rotation;
    }
    // 10 mm at 2 mm a unit is 5 units: 10 pixels down the 50 units of 100
    // pixels; turned, the same 50 units run across 200 pixels.
    QelvonViewGeometry g = view(0);
    g.scale = 2;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    g.rotation = 90;
    EXPECT_EQ(MmLengthToPixels(g, 10), 20);
    // Asked again after each change of the view (the answers of a view are kept).
    g.rotation = 0;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    g.scale = 4;
    EXPECT_EQ(MmLengthToPixels(g, 10), 5);
    g.height *= 2;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    g.offscreen = 1;
    g.rotation = 90;
    EXPECT_EQ(MmLengthToPixels(g, 10), 10);
    EXPECT_EQ(MmLengthToPixels(g, 20), 20);
}

// Client pixels are the nearest, halves away from zero on either side of
// the view's corner, held to the int range; a turn of 360 degrees or of
// -270 is the same as none or a quarter to the left.
TEST(ViewCoords, PixelsRoundHalvesAwayFromZeroAndKeepToTheIntRange) {
    // 2 pixels a unit both ways, exactly: 128 x 64 units on 256 x 128 pixels.
    QelvonViewGeometry g = view(0);
    g.view[0] = 128;
    g.view[1] = 64;
    g.width = 256;
    g.height = 128;
    const struct {
        float x, y;
        int cx, cy;
    } cases[] = {
        {0.25f, 63.75f, 1, 0},  // x 0.5 and y 127.5 pixels: away from zero
        {-0.25f, 64.25f, -1, -1},
        {0.2f, 0.2f, 0, 128},
        {-0.3f, -0.3f, -1, 129},
        {12.75f, 20.25f, 26, 87},
        {-12.75f, -20.25f, -26, 169},
        {1.5e9f, -1.5e9f, 2147483647, 2147483647},  // beyond the int range
        {-1.5e9f, 1.5e9f, -2147483647 - 1, -2147483519},
    };
    for (float rotation : {0.0f, 360.0f})
        for (const auto& c : cases) {
            g.rotation = rotation;
            const QelvonClientPoint p = VdcToClient(g, c.x, c.y);
            EXPECT_EQ(p.x, c.cx) << rotation << ": " << c.x << "," << c.y;
            EXPECT_EQ(p.y, c.cy) << rotation << ": " << c.x << "," << c.y;
        }
    g.rotation = -270;
    const QelvonClientPoint a = VdcToClient(g, 25, 10);
    g.rotation = 90;
    const QelvonClientPoint b = VdcToClient(g, 25, 10);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

TEST(ViewCoords, RotatePointsTurnsClockwiseInAYUpFrame) {
    float pts[4] = {2, 1, 1, 0};
    RotatePoints(1, 1, 90, pts, 2);
    EXPECT_NEAR(pts[0], 1, 1e-6);
    EXPECT_NEAR(pts[1], 0, 1e-6);
    EXPECT_NEAR(pts[2], 0, 1e-6);
    EXPECT_NEAR(pts[3], 1, 1e-6);
}

TEST(SegmentHit, DistanceAndTolerance) {
    EXPECT_NEAR(*PointLineDistance({0, 0}, {10, 0}, {5, 3}), -3.0, 1e-9);
    EXPECT_NEAR(*PointLineDistance({0, 0}, {10, 0}, {5, -3}), 3.0, 1e-9);
    // The line, not the segment: beyond its ends the distance stays 3.
    EXPECT_NEAR(*PointLineDistance({0, 0}, {10, 0}, {50, 3}), -3.0, 1e-9);
    // Coinciding ends have no line: no distance, no hit.
    EXPECT_FALSE(PointLineDistance({4, 4}, {4, 4}, {4, 4}).has_value());
    EXPECT_EQ(HitTestSegment(4, 4, 4, 4, 4, 4, 100), 0);
    const struct {
        int py, tolerance, hit;
    } cases[] = {{2, 4, 1}, {3, 4, 0}, {2, 5, 1}, {3, 5, 0}, {1, 0, 1}, {2, 0, 0}, {3, 6, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(HitTestSegment(0, 0, 10, 0, 5, c.py, c.tolerance), c.hit) << c.py << " " << c.tolerance;
}

TEST(SegmentHit, VectorRoutines) {
    EXPECT_DOUBLE_EQ(Vec2LengthSq({3, 4}), 25);
    EXPECT_DOUBLE_EQ(Vec2Length({3, 4}), 5);
    EXPECT_DOUBLE_EQ(Vec2Dot({1, 2}, {3, 4}), 11);
    const Vec2 d = Vec2Sub({5, 5}, {2, 1});
    EXPECT_DOUBLE_EQ(d.x, 3);
    EXPECT_DOUBLE_EQ(d.y, 4);
    const auto p = Vec2Project({3, 4}, {2, 0});
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->parallel.x, 3);
    EXPECT_DOUBLE_EQ(p->parallel.y, 0);
    EXPECT_DOUBLE_EQ(p->perpendicular.y, 4);
    EXPECT_DOUBLE_EQ(p->parallel_length, 3);
    EXPECT_DOUBLE_EQ(p->perpendicular_length, 4);
    EXPECT_FALSE(Vec2Project({3, 4}, {0, 0}));
}
