// Vector routines and the segment distance test.
#include "geometry/segment_hit.h"

#include <algorithm>
#include <cmath>

// Takes both vectors by value, so the result may be stored over either argument.
Vec2 Vec2Sub(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}

double Vec2LengthSq(Vec2 v) {
    return v.x * v.x + v.y * v.y;
}

double Vec2Length(Vec2 v) {
    return std::sqrt(Vec2LengthSq(v));
}

double Vec2Dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}

std::optional<Vec2Projection> Vec2Project(Vec2 p, Vec2 v) {
    const double vv = Vec2Dot(v, v);
    // Written as a negation so that a NaN fails too; the finite check refuses a v·v that
    // overflowed, which would make k zero or NaN.
    if (!(vv > 0) || !std::isfinite(vv)) return std::nullopt;
    const double k = Vec2Dot(p, v) / vv;
    Vec2Projection r;
    r.parallel = {k * v.x, k * v.y};
    r.perpendicular = Vec2Sub(p, r.parallel);
    r.parallel_length = Vec2Length(r.parallel);
    r.perpendicular_length = Vec2Length(r.perpendicular);
    return r;
}

std::optional<double> PointLineDistance(SegmentPoint a, SegmentPoint b, SegmentPoint p) {
    // Widening to double before subtracting keeps far-apart int32 coordinates from overflowing.
    const Vec2 v{static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y};
    const Vec2 w{static_cast<double>(p.x) - a.x, static_cast<double>(p.y) - a.y};
    const std::optional<Vec2Projection> pr = Vec2Project(w, v);
    if (!pr) return std::nullopt;
    // The side: the sign of the cross product of the direction and the point.
    const double cross = v.y * w.x - v.x * w.y;
    // For (0, 0) to (10, 0) and the point (5, 3), cross is -30 and the result -3.
    return cross < 0 ? -pr->perpendicular_length : pr->perpendicular_length;
}

int HitTestSegment(int x1, int y1, int x2, int y2, int x, int y, int tolerance) {
    const std::optional<double> d = PointLineDistance({x1, y1}, {x2, y2}, {x, y});
    if (!d) return 0;
    // Either side counts, so the sign is dropped; tolerance 5 halves to 2.
    return std::fabs(*d) <= std::max(1, tolerance / 2) ? 1 : 0;
}
