// Polybezier: each cubic sampled at 100 parameter values, rounded to device
// points and thinned; drawn as polylines, or measured and walked for the
// compound text path.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {

constexpr int kSamples = 100;

// The rounded points of one pass, thinned: a repeated point is dropped and a
// point that continues the last step the same way replaces the last point.
class Thinned {
public:
    explicit Thinned(Points<1024>& out) : out_(out) {}
    bool add(double x, double y) {
        const int ix = dara_round(x), iy = dara_round(y);
        const int n = out_.size();
        if (n > 0) {
            const dara_point b = out_[n - 1];
            if (b.x == ix && b.y == iy) return true;
            if (n > 1 && continues(out_[n - 2], b, ix, iy)) {
                out_.back() = {ix, iy};
                return true;
            }
        }
        return out_.push(ix, iy);
    }

private:
    static bool continues(const dara_point& a, const dara_point& b, int x, int y) {
        const std::int64_t dx1 = std::int64_t{b.x} - a.x, dy1 = std::int64_t{b.y} - a.y;
        const std::int64_t dx2 = std::int64_t{x} - b.x, dy2 = std::int64_t{y} - b.y;
        if (dx1 == 0 && dx2 == 0) return (dy1 > 0) == (dy2 > 0);
        if (dy1 == 0 && dy2 == 0) return (dx1 > 0) == (dx2 > 0);
        if (dx1 == 0 || dx2 == 0 || dy1 == 0 || dy2 == 0) return false;
        // Equal slopes, same way (a turn back along the line is a real point).
        const double cross = static_cast<double>(dy1) * static_cast<double>(dx2) -
                             static_cast<double>(dy2) * static_cast<double>(dx1);
        return cross == 0 && (dx1 > 0) == (dx2 > 0);
    }
    Points<1024>& out_;
};

// One pass over `segments` cubics starting at control point `first`, stepping
// by `stride` control points; the thinned integer points go to `out`.
bool sample_pass(const double* p, std::int64_t first, std::int64_t segments, int stride, Points<1024>& out) {
    out.clear();
    Thinned thin(out);
    const double* c0 = p + 2 * first;
    double lastx = c0[0], lasty = c0[1];  // the last double output point, held back
    for (std::int64_t s = 0; s < segments; s++) {
        const double* q = c0 + 2 * stride * s;
        double ax, bx, cx, ay, by, cy;
        em_bezier_coefficients(q[0], q[2], q[4], q[6], &ax, &bx, &cx);
        em_bezier_coefficients(q[1], q[3], q[5], q[7], &ay, &by, &cy);
        double t = 0;
        for (int i = 0; i < kSamples; i++) {
            t += 0.01;
            const double x = ((ax * t + bx) * t + cx) * t + q[0];
            const double y = ((ay * t + by) * t + cy) * t + q[1];
            if (x == lastx && y == lasty) continue;
            if (!thin.add(lastx, lasty)) return false;
            lastx = x, lasty = y;
        }
    }
    // The pass ends exactly on its last control point.
    const double* end = c0 + 2 * (stride * (segments - 1) + 3);
    return thin.add(end[0], end[1]);
}

double step_length(const dara_point& a, const dara_point& b) {
    return std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y);
}

}  // namespace

void em_bezier_coefficients(double p0, double p1, double p2, double p3, double* a, double* b, double* c) {
    *c = 3 * (p1 - p0);
    *b = 3 * (p2 - p1) - *c;
    *a = p3 - p0 - *b - *c;
}

int em_polybezier(void* device_or_result, void* argument, void* record) {
    auto* bz = static_cast<dara_prim_bezier*>(record);
    const auto mode = reinterpret_cast<std::intptr_t>(argument);
    const bool measure = mode == 0, walk = mode == 1;
    auto* result = static_cast<double*>(device_or_result);
    if ((measure || walk) && !result) return DARA_ST_REFUSED;
    if (measure) *result = 0;
    if (!bz || bz->curves <= 0 || !bz->points) return 0;

    const bool discontinuous = bz->continuity == 1;
    const std::int64_t curves = bz->curves;
    const std::int64_t passes = discontinuous ? curves : 1;
    const std::int64_t per_pass = discontinuous ? 1 : curves;
    const int stride = discontinuous ? 4 : 3;
    if (per_pass * kSamples + 1 > kMaxCurvePoints) return DARA_ST_NO_MEMORY;

    Points<1024> out;
    Head head = head_of(bz);
    double total = 0;
    double remaining = walk ? result[0] : 0;
    if (walk && !(remaining >= 0)) return 0;  // NaN or a negative distance: nowhere on the path
    int status = 0;
    for (std::int64_t pass = 0; pass < passes; pass++) {
        if (!sample_pass(bz->points, pass * 4, per_pass, stride, out)) return DARA_ST_NO_MEMORY;
        const int n = out.size();
        if (measure) {
            for (int i = 0; i + 1 < n; i++) total += step_length(out[i], out[i + 1]);
        } else if (walk) {
            for (int i = 0; i + 1 < n; i++) {
                const double len = step_length(out[i], out[i + 1]);
                if (len < remaining) {
                    remaining -= len;
                    continue;
                }
                const double f = len > 0 ? remaining / len : 0;
                result[0] = out[i].x + f * (static_cast<double>(out[i + 1].x) - out[i].x);
                result[1] = out[i].y + f * (static_cast<double>(out[i + 1].y) - out[i].y);
                if (dara_cur_state && dara_cur_state->text_path_mode == 2) {
                    // The direction over four points around the step, kept inside the polyline.
                    int j0 = i - 1, j1 = i + 3;
                    if (j0 < 0) j1 -= j0, j0 = 0;
                    if (j1 > n - 1) j0 -= j1 - (n - 1), j1 = n - 1;
                    if (j0 < 0) j0 = 0;
                    const double dx = static_cast<double>(out[j1].x) - out[j0].x;
                    const double dy = static_cast<double>(out[j1].y) - out[j0].y;
                    // A vertical step: the limit of atan(dy / dx) as dx falls to 0 from above.
                    result[2] = dx != 0  ? std::atan(dy / dx)
                                : dy > 0 ? std::numbers::pi / 2
                                : dy < 0 ? -std::numbers::pi / 2
                                         : 0;
                }
                return 0;
            }
        } else {
            status = call_points(DARA_SLOT_POLYLINE, device_or_result, argument, out.data(), n, &head);
            if (status != 0) break;
        }
    }
    if (measure) *result = total;
    copy_back(bz, head);
    return status;
}
