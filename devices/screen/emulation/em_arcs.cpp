// Circular arcs of any radius: at most 500 chords, thinned to points that
// move in both coordinates, drawn open or closed as a pie or a chord.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {
// Turns the start and end points into two angles, orders them by the direction flag, and samples
// the circle between them at even angular steps. The sampled points gather in one buffer, which
// goes to the polyline slot with the line attributes or, once closed, to the fill_area slot with
// the fill attributes. The slot's status is returned after the extent is copied back.
constexpr std::int64_t kMaxSteps = 500;

// Raises negative atan2 results by a full turn, so -90 degrees becomes 270 and the caller can
// order angles by plain comparison.
double angle_of(double dx, double dy) {
    double a = std::atan2(dy, dx);
    if (a < 0) a += 2 * std::numbers::pi;
    return a;
}
}  // namespace

int em_arcs(void* device, void* argument, void* record) {
    auto* arc = static_cast<dara_prim_arc*>(record);
    auto* block = static_cast<dara_line_fill_attr*>(argument);
    if (!arc || !block) return DARA_ST_REFUSED;
    const double cx = arc->cx, cy = arc->cy, r = arc->radius;
    // Written as !(r >= 0) so that a NaN radius is refused too.
    if (!(r >= 0) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy)) return DARA_ST_REFUSED;
    const double two_pi = 2 * std::numbers::pi;
    const bool increasing = arc->clockwise == 0;

    double a0 = 0, a1 = two_pi;
    if (arc->sx != arc->ex || arc->sy != arc->ey) {
        a0 = angle_of(arc->sx - cx, arc->sy - cy);
        a1 = angle_of(arc->ex - cx, arc->ey - cy);
        if (increasing) {
            // From 270 to 90 degrees, the end becomes 450 and the sweep 180.
            if (a1 < a0) a1 += two_pi;
        } else if (a0 < a1) {
            a0 += two_pi;
        }
        // Different points on one ray from the centre also mean a full circle, begun at angle 0.
        if (a0 == a1) a0 = 0, a1 = two_pi;
    }
    if (!increasing && a0 < a1) std::swap(a0, a1);  // a full turn walked the other way

    double step = two_pi / (4 * (r + 1));
    const double sweep = std::fabs(a1 - a0);
    const double exact = sweep / step;
    // The bound keeps the cast within 64 bits for huge radii.
    std::int64_t n = exact < 4e18 ? static_cast<std::int64_t>(exact) : std::int64_t{1} << 62;
    if (n == 0) n = 1;
    while (n > kMaxSteps) n /= 2, step *= 2;
    if (!(step > 0) || step * static_cast<double>(n) > sweep) step = sweep / static_cast<double>(n);

    Points<kMaxSteps + 10> pts;  // room for n + 10 points without a block
    if (!increasing) step = -step;
    const auto at = [&](double a) -> dara_point {
        return {dara_round(cx + r * std::cos(a)), dara_round(cy + r * std::sin(a))};
    };
    const dara_point first = at(a0);
    pts.push(first.x, first.y);
    for (std::int64_t i = 1; i < n; i++) {
        const dara_point p = at(a0 + static_cast<double>(i) * step);
        const dara_point& kept = pts.back();
        // Compared with the last kept point, so small moves add up until both coordinates differ.
        if (p.x != kept.x && p.y != kept.y) pts.push(p.x, p.y);
    }
    const dara_point last = at(a1);
    pts.push(last.x, last.y);

    Head head = head_of(arc);
    int status;
    if (arc->close == 0) {
        status = call_points(DARA_SLOT_POLYLINE, device, &block->line, pts.data(), pts.size(), &head);
    } else {
        if (arc->close == 1) pts.push(dara_round(cx), dara_round(cy));
        pts.push(first.x, first.y);
        status = call_points(DARA_SLOT_FILL_AREA, device, &block->fill, pts.data(), pts.size(), &head);
    }
    copy_back(arc, head);
    return status;
}
