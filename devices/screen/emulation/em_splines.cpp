// Non-uniform B-splines and rational B-splines: 10 samples per control
// point, each point from the order's non-zero basis functions (the Cox-de
// Boor recursion over the knot span of the parameter).
#include <cmath>
#include <cstdint>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {

// The basis functions N(i, k)(t) that can be non-zero at t, for i = mu - k + 1
// to mu, into b[0..k-1]; mu is the knot span of t. Entries outside the table
// of n + k - 1 first-order functions count as 0, as does a term whose knot
// difference is 0, so the values are those of the whole recursion table.
void basis(const double* t, std::int64_t knots, int k, std::int64_t mu, double x, double* b) {
    for (int m = 0; m < k; m++) b[m] = 0;
    b[k - 1] = 1;  // N(mu, 1)
    for (int r = 2; r <= k; r++) {
        // Row r from row r - 1, in place: entry m holds N(mu - k + 1 + m, r).
        for (int m = 0; m < k; m++) {
            const std::int64_t j = mu - k + 1 + m;
            double v = 0;
            if (j >= 0 && j + r <= knots - 1 && m >= k - r) {
                const double left = t[j + r - 1] - t[j];
                if (left != 0) v += (x - t[j]) / left * b[m];
                const double right = t[j + r] - t[j + 1];
                if (right != 0 && m + 1 < k) v += (t[j + r] - x) / right * b[m + 1];
            }
            b[m] = v;
        }
    }
}

// The span of x: the last knot interval [t(mu), t(mu + 1)) that holds it, the
// running index `mu` moving forward as x grows. At the end of the knots the
// last non-empty interval is closed on the right. False when x is outside.
bool span(const double* t, std::int64_t knots, double x, std::int64_t* mu) {
    const std::int64_t last = knots - 2;
    std::int64_t p = *mu;
    while (p < last && t[p + 1] <= x) p++;
    *mu = p;
    if (!(t[p] <= x)) return false;
    if (x < t[p + 1]) return true;
    if (x != t[p + 1]) return false;
    while (p > 0 && !(t[p] < t[p + 1])) p--;
    if (!(t[p] < t[p + 1])) return false;
    *mu = p;
    return true;
}

int spline(void* device, dara_line_attr* line, int order, int count, const double* points,
           const double* knots, double start, double end, const double* weights, dara_primitive* head_rec) {
    if (order < 1 || order > EM_MAX_SPLINE_ORDER) return DARA_ST_REFUSED;
    if (count < 1 || !points || !knots) return 0;
    if (!(start < end) || !std::isfinite(end - start)) return 0;  // an empty range draws nothing
    const std::int64_t n = count, k = order, knot_count = n + k;
    const std::int64_t samples = 10 * n + 1;
    Points<1024> pts;
    if (!pts.reserve(samples)) return DARA_ST_NO_MEMORY;
    const double h = (end - start) / static_cast<double>(10 * n);
    double b[EM_MAX_SPLINE_ORDER];
    std::int64_t running = 0;
    for (std::int64_t s = 0; s < samples; s++) {
        double x = s + 1 == samples ? end : start + static_cast<double>(s) * h;
        if (x > end) x = end;
        std::int64_t mu = running;
        if (!span(knots, knot_count, x, &mu)) continue;
        if (x < end) running = mu;
        basis(knots, knot_count, order, mu, x, b);
        double px = 0, py = 0, w = 0;
        for (int m = 0; m < order; m++) {
            const std::int64_t i = mu - k + 1 + m;
            if (i < 0 || i >= n || b[m] == 0) continue;
            const double f = weights ? weights[i] * b[m] : b[m];
            px += f * points[2 * i], py += f * points[2 * i + 1], w += f;
        }
        if (weights) {
            if (w == 0) continue;  // a rational point without weight is nowhere
            px /= w, py /= w;
        }
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        pts.push(dara_trunc(px), dara_trunc(py));
    }
    if (pts.size() == 0) return 0;
    Head head = head_of(head_rec);
    const int status = call_points(DARA_SLOT_POLYLINE, device, line, pts.data(), pts.size(), &head);
    copy_back(head_rec, head);
    return status;
}

int spline_slot(void* device, void* argument, void* record, bool rational) {
    auto* s = static_cast<dara_prim_spline*>(record);
    if (!s) return DARA_ST_REFUSED;
    dara_primitive head = {};
    head.track_extent = s->track_extent;
    head.xmin = s->xmin, head.ymin = s->ymin, head.xmax = s->xmax, head.ymax = s->ymax;
    const int status = spline(device, static_cast<dara_line_attr*>(argument), s->order, s->count, s->points,
                              s->knots, s->start, s->end, rational ? s->weights : nullptr, &head);
    if (head.track_extent) s->xmin = head.xmin, s->ymin = head.ymin, s->xmax = head.xmax, s->ymax = head.ymax;
    return status;
}

}  // namespace

int em_nubspline(void* device, dara_line_attr* line, int order, int count, const double* points,
                 const double* knots, double start, double end, dara_primitive* head) {
    return spline(device, line, order, count, points, knots, start, end, nullptr, head);
}

int em_nurbspline(void* device, dara_line_attr* line, int order, int count, const double* points,
                  const double* knots, double start, double end, const double* weights,
                  dara_primitive* head) {
    if (!weights) return DARA_ST_REFUSED;
    return spline(device, line, order, count, points, knots, start, end, weights, head);
}

int em_nubspline_slot(void* device, void* argument, void* record) {
    return spline_slot(device, argument, record, false);
}

int em_nurbspline_slot(void* device, void* argument, void* record) {
    auto* s = static_cast<dara_prim_spline*>(record);
    if (!s || !s->weights) return DARA_ST_REFUSED;
    return spline_slot(device, argument, record, true);
}
