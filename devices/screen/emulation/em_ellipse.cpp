// Ellipses and elliptical arcs of any tilt: points c + u cos a + v sin a of
// the conjugate diameters u and v, the angles taken in the frame where the
// ellipse is the unit circle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

int em_ellipse(void* device, void* argument, void* record) {
    auto* e = static_cast<dara_prim_ellipse*>(record);
    auto* block = static_cast<dara_line_fill_attr*>(argument);
    if (!e || !block) return DARA_ST_REFUSED;
    const double two_pi = 2 * std::numbers::pi;
    const double ux = e->d1x - e->cx, uy = e->d1y - e->cy;
    const double vx = e->d2x - e->cx, vy = e->d2y - e->cy;
    const double L = std::sqrt(ux * ux + uy * uy + vx * vx + vy * vy);
    if (!std::isfinite(L) || !std::isfinite(e->cx) || !std::isfinite(e->cy)) return DARA_ST_REFUSED;

    // The inverse of [u v]; all ones when it has none.
    const double det = ux * vy - vx * uy;
    double i00 = 1, i01 = 1, i10 = 1, i11 = 1;
    if (det != 0) i00 = vy / det, i01 = -vx / det, i10 = -uy / det, i11 = ux / det;
    const double a0 = std::atan2(i10 * e->svx + i11 * e->svy, i00 * e->svx + i01 * e->svy);
    const double a1 = std::atan2(i10 * e->evx + i11 * e->evy, i00 * e->evx + i01 * e->evy);
    double d = a1 - a0;
    if (e->id == 17 || (e->svx == e->evx && e->svy == e->evy)) {
        d = two_pi;
    } else {
        for (int i = 0; i < 4 && d < 0; i++) d += two_pi;
    }
    if (!std::isfinite(d)) return DARA_ST_REFUSED;
    // About sqrt(size) chords a turn keep every chord within half a unit of
    // the curve; beyond the size where that passes kRoundPoints a turn (an
    // ellipse some 10^8 device units across, never seen whole) the outline
    // is a polygon of kRoundPoints a turn, as a large circle's is, so that
    // the work stays bounded whatever the coordinates.
    constexpr double kRoundPoints = 65536;
    const double steps = std::min(std::fabs(std::sqrt(L) * d), kRoundPoints * std::fabs(d) / two_pi);
    std::int64_t n = steps < static_cast<double>(kMaxCurvePoints - 2) ? static_cast<std::int64_t>(steps)
                                                                      : kMaxCurvePoints - 2;
    if (n < 1) n = 1;
    const double step = d / static_cast<double>(n);

    Points<256> pts;
    if (!pts.reserve(n + 2)) return DARA_ST_NO_MEMORY;
    for (std::int64_t i = 0; i <= n; i++) {
        const double a = a0 + static_cast<double>(i) * step;
        const double ca = std::cos(a), sa = std::sin(a);
        pts.push(dara_round(e->cx + ux * ca + vx * sa), dara_round(e->cy + uy * ca + vy * sa));
    }
    Head head = head_of(e);
    int status;
    if (e->id == 18) {
        status = call_points(DARA_SLOT_POLYLINE, device, &block->line, pts.data(), pts.size(), &head);
    } else {
        // A pie of an elliptical arc close runs through the centre; a whole
        // ellipse does not.
        if (e->id == 19 && e->close == 0) pts.push(dara_round(e->cx), dara_round(e->cy));
        status = call_points(DARA_SLOT_FILL_AREA, device, &block->fill, pts.data(), pts.size(), &head);
    }
    copy_back(e, head);
    return status;
}
