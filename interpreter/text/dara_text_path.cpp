// The point of the compound text path at a distance along it, and the
// direction there: a walk of the segment length table over the path's gaps,
// line segments and cubics. Past the end the path goes on straight in its
// end direction.
#include <cmath>
#include <numbers>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/text/dara_text.h"

namespace {

// The direction of a step (dx, dy): atan(dy / dx), and for a vertical step
// its limit as dx falls to 0 from above.
double step_angle(double dx, double dy) {
    if (dx == 0) return dy > 0 ? std::numbers::pi / 2 : dy < 0 ? -std::numbers::pi / 2 : 0;
    return std::atan(dy / dx);
}

// The point at fraction r / length along a -> b (its start when the step has
// no length).
void on_step(const double* a, const double* b, double r, double length, double* x, double* y, double* angle) {
    const double f = length > 0 ? r / length : 0;
    *x = a[0] + f * (b[0] - a[0]);
    *y = a[1] + f * (b[1] - a[1]);
    *angle = step_angle(b[0] - a[0], b[1] - a[1]);
}

// The last direction of the path (unit vector), from the end of its last
// segment.
bool end_direction(const double* before, const double* end, double* ux, double* uy) {
    const double dx = end[0] - before[0], dy = end[1] - before[1];
    const double len = std::hypot(dx, dy);
    if (!(len > 0)) return false;
    *ux = dx / len;
    *uy = dy / len;
    return true;
}

}  // namespace

int dara_path_point(double s, double* x, double* y, double* angle) {
    const dara_attr_state* a = dara_cur_attr;
    if (!a) return -1;
    const dara_figure_state& f = a->figures;
    const dara_path_record& p = f.text_path;
    const int n = f.segment_count;
    if (n <= 0 || !f.segments || !p.points || !p.ops) return -1;
    if (!(s > 0)) s = 0;  // NaN or negative: the start

    int i = 0;
    double r = s;
    while (i < n && r > f.segments[i]) {
        r -= f.segments[i];
        i++;
    }
    // The walk of the ops, segment by segment; the last segment seen gives
    // the end direction.
    const double* last_a = nullptr;
    const double* last_b = nullptr;
    int j = 0;
    long long index = 0;
    for (int w = 0; w + 1 < p.op_words; w += 2) {
        const int kind = p.ops[w], c = p.ops[w + 1];
        if (c < 0 || index + c > p.point_count) break;
        const double* first = p.points + 2 * index;
        if (index > 0 && c > 0 && (first[-2] != first[0] || first[-1] != first[1])) {
            if (j == i) {
                on_step(first - 2, first, r, f.segments[i], x, y, angle);
                return 0;
            }
            last_a = first - 2, last_b = first;
            j++;
        }
        if (kind == 0) {
            for (int k = 0; k + 1 < c; k++) {
                const double* q = first + 2 * k;
                if (j == i) {
                    on_step(q, q + 2, r, f.segments[i], x, y, angle);
                    return 0;
                }
                last_a = q, last_b = q + 2;
                j++;
            }
        } else {
            for (int m = 0; m < (c - 1) / 3; m++) {
                const double* q = first + 6 * m;
                if (j == i) {
                    // The walk stores nothing past the flattened end: the end point then.
                    double at[3] = {r, std::nan(""), step_angle(q[6] - q[4], q[7] - q[5])};
                    if (dara_bezier_length(at, q, 1) == 0 && !std::isnan(at[1])) {
                        *x = at[0];
                        *y = at[1];
                        *angle = at[2];
                        return 0;
                    }
                    *x = q[6];
                    *y = q[7];
                    *angle = step_angle(q[6] - q[4], q[7] - q[5]);
                    return 0;
                }
                // The end direction of a cubic: from its last distinct control point.
                last_b = q + 6;
                last_a = (q[4] != q[6] || q[5] != q[7]) ? q + 4 : (q[2] != q[6] || q[3] != q[7]) ? q + 2 : q;
                j++;
            }
        }
        index += c;
    }
    // Past the end: straight on from the path's end in its end direction.
    if (!last_b) return 0;
    double ux = 1, uy = 0;
    if (!end_direction(last_a, last_b, &ux, &uy)) ux = 1, uy = 0;
    double total = 0;
    for (int k = 0; k < n; k++) total += f.segments[k];
    const double beyond = s > total ? s - total : 0;
    *x = last_b[0] + beyond * ux;
    *y = last_b[1] + beyond * uy;
    *angle = step_angle(ux, uy);
    return 0;
}
