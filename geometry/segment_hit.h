// Small vector routines on (x, y) pairs of doubles and the distance test of a
// point against a segment's line, shared by the hotspot store of the viewer
// control and the markups.
#pragma once

#include <cstdint>
#include <optional>

struct Vec2 {
    double x = 0, y = 0;
};

// a - b.
Vec2 Vec2Sub(Vec2 a, Vec2 b);
// x² + y².
double Vec2LengthSq(Vec2 v);
// Its square root.
double Vec2Length(Vec2 v);
double Vec2Dot(Vec2 a, Vec2 b);

// The projection of p on v: the parallel part k·v with k = (p·v) / (v·v), the
// perpendicular part p - k·v, and the lengths of both.
struct Vec2Projection {
    Vec2 parallel, perpendicular;
    double parallel_length = 0, perpendicular_length = 0;
};
// Nothing when v has no length (no direction to project on).
std::optional<Vec2Projection> Vec2Project(Vec2 p, Vec2 v);

struct SegmentPoint {
    std::int32_t x = 0, y = 0;
};
// The distance of a point from the infinite line through start and end: the
// length of the perpendicular part of (point - start) projected on
// (end - start), negative when the point lies to the right of the direction
// start -> end in a y-down frame. Nothing when start and end coincide: such a
// line has no direction.
std::optional<double> PointLineDistance(SegmentPoint start, SegmentPoint end, SegmentPoint point);
// 1 when (x, y) lies within max(1, tolerance / 2) (integer halving) of the
// line through the segment's ends; 0 when it does not or when the ends
// coincide. Callers limit the test to the segment's neighbourhood first.
int HitTestSegment(int x1, int y1, int x2, int y2, int x, int y, int tolerance);
