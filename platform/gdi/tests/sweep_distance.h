// The distance from a point to a segment: the pixels a round pen covers are
// those within half its width of the line (the sweep of a disc along it).
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/gdi/gdi_region.h"

namespace gdi_test {

inline double distance_to_segment(gdi_geom::DPoint p, gdi_geom::DPoint a, gdi_geom::DPoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

}  // namespace gdi_test
