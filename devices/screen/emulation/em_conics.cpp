// Parabolic and hyperbolic arcs. The parabola is 31 points of the quadratic
// Bezier through its tangent intersection point. The hyperbola is walked on
// the unit hyperbola X^2 - Y^2 = 1 in the frame of its transverse and
// conjugate radii: steps of 0.1 in X far from the vertex and of 0.15 in Y
// near it, or, when that would need more than a few thousand points (ends
// near an asymptote), equal steps of the hyperbolic angle.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {

constexpr int kParabolaPoints = 31;
constexpr std::int64_t kHyperbolaCap = 4096;

struct UnitPoint {
    double x, y;
};

// Whole steps of `size` in `span`, none for a negative or undefined span.
double whole_steps(double span, double size) {
    const double n = std::trunc(span / size + 1e-9);
    return n > 0 ? n : 0;
}

// The points of the unit hyperbola from a to b (a.y <= b.y), both included.
template <typename Put>
void walk_up(UnitPoint a, UnitPoint b, Put put) {
    const double cap = static_cast<double>(kHyperbolaCap);
    // Count first.
    double n_low = 0, n_mid = 0, n_up = 0;
    double y = a.y, x = a.x;
    const bool crosses_low = a.y < -0.75 && b.y > -0.75;
    if (a.y < -0.75) n_low = whole_steps(a.x - (crosses_low ? 1.25 : b.x), 0.1);
    if (crosses_low) y = -0.75, x = 1.25;
    const bool in_mid = y >= -0.75 && y <= 0.75;
    if (in_mid) n_mid = whole_steps(std::min(b.y, 0.75) - y, 0.15);
    const double y_mid = y + 0.15 * n_mid;
    const double x_from = in_mid ? std::sqrt(y_mid * y_mid + 1) : x;
    if (b.y > 0.75 && y >= -0.75) n_up = whole_steps(b.x - x_from, 0.1);
    if (!(n_low + n_mid + n_up + 3 <= cap)) {
        const double s0 = std::asinh(a.y), s1 = std::asinh(b.y);
        put(a.x, a.y);
        for (std::int64_t i = 1; i + 1 < kHyperbolaCap; i++) {
            const double s = s0 + (s1 - s0) * static_cast<double>(i) / static_cast<double>(kHyperbolaCap - 1);
            put(std::cosh(s), std::sinh(s));
        }
        put(b.x, b.y);
        return;
    }
    put(a.x, a.y);
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(n_low); i++) {
        const double X = a.x - 0.1 * static_cast<double>(i);
        put(X, -std::sqrt(std::max(X * X - 1, 0.0)));
    }
    if (crosses_low) put(1.25, -0.75);
    for (std::int64_t j = 1; j <= static_cast<std::int64_t>(n_mid); j++) {
        const double Y = y + 0.15 * static_cast<double>(j);
        put(std::sqrt(Y * Y + 1), Y);
    }
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(n_up); i++) {
        const double X = x_from + 0.1 * static_cast<double>(i);
        put(X, std::sqrt(X * X - 1));
    }
    put(b.x, b.y);
}

}  // namespace

int em_parabolic_arc_draw(void* device, dara_line_attr* line, double ax, double ay, double bx, double by,
                          double tx, double ty, dara_primitive* head_rec) {
    dara_point pts[kParabolaPoints];
    const auto at = [&](double fa, double fb) -> dara_point {
        return {dara_trunc(tx + fa * (ax - tx) + fb * (bx - tx)),
                dara_trunc(ty + fa * (ay - ty) + fb * (by - ty))};
    };
    pts[0] = {dara_trunc(ax), dara_trunc(ay)};
    for (int i = 1; i <= 14; i++) {
        const double t = 1.0 - 0.05 * i;  // 0.95 down to 0.30
        const double f = (1 - std::sqrt(t)) * (1 - std::sqrt(t));
        pts[i] = at(t, f);
    }
    pts[15] = at(0.25, 0.25);
    for (int i = 16; i <= 29; i++) {
        const double t = 0.05 * (i - 9);  // 0.35 up to 1.00
        const double f = (1 - std::sqrt(t)) * (1 - std::sqrt(t));
        pts[i] = at(f, t);
    }
    pts[30] = {dara_trunc(bx), dara_trunc(by)};
    Head head = head_of(head_rec);
    const int status = call_points(DARA_SLOT_POLYLINE, device, line, pts, kParabolaPoints, &head);
    copy_back(head_rec, head);
    return status;
}

int em_parabolic_arc(void* device, void* argument, void* record) {
    auto* p = static_cast<dara_prim_parabola*>(record);
    if (!p) return DARA_ST_REFUSED;
    dara_primitive head = {};
    head.track_extent = p->track_extent;
    head.xmin = p->xmin, head.ymin = p->ymin, head.xmax = p->xmax, head.ymax = p->ymax;
    const int status = em_parabolic_arc_draw(device, static_cast<dara_line_attr*>(argument), p->sx, p->sy,
                                             p->ex, p->ey, p->tx, p->ty, &head);
    if (head.track_extent) p->xmin = head.xmin, p->ymin = head.ymin, p->xmax = head.xmax, p->ymax = head.ymax;
    return status;
}

int em_hyperbolic_arc_draw(void* device, dara_line_attr* line, double cx, double cy, double ux, double uy,
                           double vx, double vy, double sx, double sy, double ex, double ey,
                           dara_primitive* head_rec) {
    const double det = ux * vy - vx * uy;
    if (det == 0 || !std::isfinite(det)) return EM_ST_DEGENERATE;
    // A vector in the frame of u and v, as the point of the unit hyperbola
    // on its line; false on or beyond an asymptote.
    const auto on_hyperbola = [&](double wx, double wy, UnitPoint* p) {
        const double fx = (vy * wx - vx * wy) / det, fy = (-uy * wx + ux * wy) / det;
        if (fx == 0) return false;
        const double m = fy / fx, q = 1 - m * m;
        if (!(q > 0)) return false;
        p->x = 1 / std::sqrt(q);
        p->y = m * p->x;
        return std::isfinite(p->x) && std::isfinite(p->y);
    };
    UnitPoint s, e;
    if (!on_hyperbola(sx, sy, &s) || !on_hyperbola(ex, ey, &e)) return EM_ST_DEGENERATE;

    Points<256> pts;
    const auto put = [&](double X, double Y) {
        pts.push(dara_trunc(cx + X * ux + Y * vx), dara_trunc(cy + X * uy + Y * vy));
    };
    // The walk goes up the branch; an arc that runs down is walked from its
    // end and turned round, so that it starts at its start.
    const bool down = s.y > e.y;
    walk_up(down ? e : s, down ? s : e, put);
    if (!pts.ok()) return DARA_ST_NO_MEMORY;
    if (down) std::reverse(pts.data(), pts.data() + pts.size());
    Head head = head_of(head_rec);
    const int status = call_points(DARA_SLOT_POLYLINE, device, line, pts.data(), pts.size(), &head);
    copy_back(head_rec, head);
    return status;
}

int em_hyperbolic_arc(void* device, void* argument, void* record) {
    auto* hb = static_cast<dara_prim_hyperbola*>(record);
    if (!hb) return DARA_ST_REFUSED;
    dara_primitive head = {};
    head.track_extent = hb->track_extent;
    head.xmin = hb->xmin, head.ymin = hb->ymin, head.xmax = hb->xmax, head.ymax = hb->ymax;
    const int status = em_hyperbolic_arc_draw(device, static_cast<dara_line_attr*>(argument), hb->cx, hb->cy,
                                              hb->tx - hb->cx, hb->ty - hb->cy, hb->jx - hb->cx,
                                              hb->jy - hb->cy, hb->svx, hb->svy, hb->evx, hb->evy, &head);
    if (head.track_extent)
        hb->xmin = head.xmin, hb->ymin = head.ymin, hb->xmax = head.xmax, hb->ymax = head.ymax;
    return status;
}
