// Interpolated interiors of the fill-area emulation: the gradient set-up from
// the fill record and the attribute state, the colour of each pixel, and the
// spans of one crossing pair.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "devices/screen/emulation/em_fill.h"
#include "devices/screen/emulation/em_fill_internal.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Resolved components of the gradient's colours; n stages separate n + 1 colours, hence the extra
// row. em_fill_setup refills the table and points g.stage_colours at it, so a gradient's colours
// last until the next set-up.
int g_colours[DARA_MAX_STAGES + 1][3];
// The last colour conversion: neighbouring pixels mostly share their colour.
std::uint32_t g_last_in = 0, g_last_out = 0;
// A separate flag is needed because 0 is itself a possible raw colour. em_fill_setup clears it, so
// a conversion is not carried over from one set-up to the next.
bool g_last_valid = false;

// Mode 0 reads the current colour table, and an index out of range falls back to entry 1, or to
// entry 0 in a one-entry table. Without a table, or in another mode, the components come from the
// packed value. Both ways give 0 to 255, which pack relies on.
void components(const dara_color& c, int out[3]) {
    const cgmState* st = dara_cur_state;
    if (c.mode == 0 && st && st->colours && st->colour_table_size > 0) {
        int index = c.index;
        if (index < 0 || index >= st->colour_table_size) index = st->colour_table_size > 1 ? 1 : 0;
        for (int k = 0; k < 3; k++) out[k] = std::clamp(st->colours[index][k], 0, 255);
        return;
    }
    out[0] = static_cast<int>((c.packed >> 24) & 0xFF);
    out[1] = static_cast<int>((c.packed >> 16) & 0xFF);
    out[2] = static_cast<int>((c.packed >> 8) & 0xFF);
}

// The components must lie in 0 to 255, or their bits would run into the neighbouring byte. {255,
// 128, 0} gives 0xFF800000; the low byte stays zero.
std::uint32_t pack(const int c[3]) {
    return (static_cast<std::uint32_t>(c[0]) << 24) | (static_cast<std::uint32_t>(c[1]) << 16) |
           (static_cast<std::uint32_t>(c[2]) << 8);
}

// NaN differs from itself and becomes 0 here, since clamp would let it through and converting it
// to int is undefined. The fraction is cut off: 127.5 gives 127.
int component(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

// The stage colour of t.
std::uint32_t stage_colour(double t) {
    const em_fill_gradient& g = em_fill.gradient;
    const int n = g.stage_count;
    if (n <= 0 || !g.stages) return pack(g.c[0]);
    if (t >= g.stages[n - 1]) return pack(g.cn);
    // Interval k runs from stage k - 1 (0 for the first) to stage k and blends colour k into
    // colour k + 1. The negated comparison also passes over NaN, so a NaN t ends at the last
    // colour.
    for (int k = 0; k < n; k++) {
        if (!(t <= g.stages[k])) continue;
        const double low = k == 0 ? 0.0 : g.stages[k - 1];
        const double span = g.stages[k] - low;
        // Equal stage values: the later colour.
        if (!(span > 0) || !std::isfinite(span)) return pack(g.stage_colours[k + 1]);
        // With stages 0.5 and 1, t = 0.75 falls in interval 1: low and span are both 0.5, so f is
        // 0.5 and colours 1 and 2 mix in equal parts.
        const double f = std::clamp((t - low) / span, 0.0, 1.0);
        int c[3];
        for (int i = 0; i < 3; i++)
            c[i] = component(g.stage_colours[k + 1][i] * f + g.stage_colours[k][i] * (1.0 - f));
        return pack(c);
    }
    return pack(g.cn);
}

double cross(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

}  // namespace

// Must run before em_fill_gradient_colour for each new fill record or attribute state, because the
// colour function reads only what is stored here.
void em_fill_setup() {
    em_fill_gradient& g = em_fill.gradient;
    g = em_fill_gradient{};
    g_last_valid = false;
    const dara_fill_attr* f = em_fill.fill;
    if (!f) return;
    const dara_interp_attr& in = f->interp;
    // Style 2 is measured in an ellipse and style 3 in a triangle; any other value is handled as
    // style 1, along the line from O to A.
    g.style = in.style == 2 || in.style == 3 ? in.style : 1;
    // The reference point and the two reference vectors through the transform.
    double rx = 0, ry = 0;
    double ox = f->ref_x, oy = f->ref_y;
    if (dara_cur_attr) {
        rx = dara_cur_attr->fill_reference[0];
        ry = dara_cur_attr->fill_reference[1];
        dara_vdc_to_device(rx, ry, &ox, &oy);
    }
    double v[2][2];
    // Each vector is taken as the difference of two transformed points, so a shift in the
    // transform cancels out and only its scaling and turning remain.
    for (int i = 0; i < 2; i++) {
        const double vx = in.geometry[2 * i], vy = in.geometry[2 * i + 1];
        if (dara_cur_attr) {
            double dx, dy;
            dara_vdc_to_device(rx + vx, ry + vy, &dx, &dy);
            v[i][0] = dx - ox;
            v[i][1] = dy - oy;
        } else {
            v[i][0] = vx;
            v[i][1] = vy;
        }
    }
    // Styles 1 and 3 work from these rounded points, while the matrix of style 2 is built from the
    // unrounded vectors in v.
    g.ox = dara_round(ox), g.oy = dara_round(oy);
    g.ax = dara_round(ox + v[0][0]), g.ay = dara_round(oy + v[0][1]);
    g.bx = dara_round(ox + v[1][0]), g.by = dara_round(oy + v[1][1]);

    // A style 3 fill has one colour per corner; otherwise s stages need s + 1 colours. The clamp
    // keeps the colour loop inside g_colours.
    const int count = g.style == 3 ? 3 : std::clamp(in.stage_count, 0, DARA_MAX_STAGES) + 1;
    // Clearing first leaves zeros in unused rows: the copy into g.c reads three rows even when the
    // record supplies fewer colours.
    for (int i = 0; i <= DARA_MAX_STAGES; i++) g_colours[i][0] = g_colours[i][1] = g_colours[i][2] = 0;
    for (int i = 0; i < count && in.colours; i++) components(in.colours[i], g_colours[i]);
    g.stage_colours = g_colours;
    g.stage_count = g.style == 3 ? 0 : count - 1;
    g.stages = in.stages;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) g.c[i][k] = g_colours[i][k];
    for (int k = 0; k < 3; k++) g.cn[k] = g_colours[count - 1][k];

    const double ax = g.ax - g.ox, ay = g.ay - g.oy;
    switch (g.style) {
        case 1:
            g.length = std::hypot(ax, ay);
            g.defined = g.length > 0;
            break;
        case 2: {
            // Columns: the images of the two reference vectors.
            const double a = v[0][0], b = v[1][0], c = v[0][1], d = v[1][1];
            // The determinant grows with the square of the vector lengths, so it is compared with
            // scale squared and the test does not depend on size. Vectors (100, 0) and (0, 50)
            // give 5000 against a limit of 1e-8.
            const double det = a * d - b * c;
            const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c), std::fabs(d)});
            if (std::isfinite(det) && scale > 0 && std::fabs(det) > 1e-12 * scale * scale) {
                // The inverse turns a device offset into multiples of the two vectors. The tip of
                // either one maps to length 1, so t = 1 lies on the ellipse through both tips.
                g.inverse[0] = d / det, g.inverse[1] = -b / det;
                g.inverse[2] = -c / det, g.inverse[3] = a / det;
                g.defined = true;
            } else {
                // Parallel vectors have no inverse, so their lengths serve as radii along the
                // device axes. A zero or infinite length leaves the gradient undefined.
                const double l1 = std::hypot(a, c), l2 = std::hypot(b, d);
                g.defined = l1 > 0 && l2 > 0 && std::isfinite(l1) && std::isfinite(l2);
                if (g.defined) g.inverse[0] = 1 / l1, g.inverse[3] = 1 / l2;
            }
            break;
        }
        default:
            // Twice the signed area of the triangle; 0 means that the corners lie on one line, and
            // the fill then takes the first colour throughout.
            g.det = cross(ax, ay, g.bx - g.ox, g.by - g.oy);
            g.defined = g.det != 0;
            break;
    }
}

std::uint32_t em_fill_gradient_colour(int x, int y) {
    const em_fill_gradient& g = em_fill.gradient;
    if (!g.defined) return pack(g.c[0]);
    const double px = static_cast<double>(x) - g.ox, py = static_cast<double>(y) - g.oy;
    switch (g.style) {
        case 1: {
            const double ax = g.ax - g.ox, ay = g.ay - g.oy;
            const double d = px * ax + py * ay;
            if (d < 0) return pack(g.c[0]);  // beyond the perpendicular through O
            // The projection on OA as a fraction of its length. With A 100 pixels to the right of
            // O, a pixel 25 to the right has d = 2500, and 2500 / 10000 gives t = 0.25 whatever
            // its y.
            return stage_colour(d / (g.length * g.length));
        }
        case 2: {
            const double qx = g.inverse[0] * px + g.inverse[1] * py;
            const double qy = g.inverse[2] * px + g.inverse[3] * py;
            const double t = std::hypot(qx, qy);
            return t <= 0 ? pack(g.c[0]) : stage_colour(t);
        }
        default: {
            // Barycentric coordinates; the weight of a corner V is 1 - |P - V| / |R - V|
            // with R where the line from V through P meets the opposite side.
            const double ax = g.ax - g.ox, ay = g.ay - g.oy, bx = g.bx - g.ox, by = g.by - g.oy;
            const double la = cross(px, py, bx, by) / g.det;
            const double lb = cross(ax, ay, px, py) / g.det;
            const double lambda[3] = {1.0 - la - lb, la, lb};
            double w[3], sum = 0;
            for (int i = 0; i < 3; i++) {
                // Inside the triangle the weight equals lambda. Outside, 1.2 gives 0.8 and -0.2
                // gives 0, so the weights need not add up to 1 and the mix is divided by their
                // sum.
                w[i] = std::clamp(1.0 - std::fabs(1.0 - lambda[i]), 0.0, 1.0);
                sum += w[i];
            }
            // Lambdas of 3, -1 and -1 give three zero weights, which would make the division below
            // 0 / 0; corner 0 is chosen there as the largest lambda.
            if (!(sum > 0)) {
                // Far outside: the corner the pixel lies towards.
                const int k = lambda[0] >= lambda[1] && lambda[0] >= lambda[2] ? 0
                              : lambda[1] >= lambda[2]                         ? 1
                                                                               : 2;
                return pack(g.c[k]);
            }
            int c[3];
            for (int k = 0; k < 3; k++)
                c[k] = component((w[0] * g.c[0][k] + w[1] * g.c[1][k] + w[2] * g.c[2][k]) / sum);
            return pack(c);
        }
    }
}

// Both x1 and x2 are included. The spans are appended to the shared buffer, and the last ones stay
// there after the return until a later flush.
void em_fill_interp_span(int x1, int x2, int y) {
    if (!em_fill.fill || !em_fill.spans || x1 > x2) return;
    // Each pixel takes its own colour; neighbours of one colour share a span
    // from the first pixel to one past the last.
    std::int64_t start = x1;
    std::uint32_t run = 0;
    // Appends one span as a pair of points, flushing first when the pair would not fit. The end
    // passed in is the last pixel of the run; the stored end is one past it, held at the largest
    // int.
    const auto emit = [&](std::int64_t end) {
        if (em_fill.span_count + 2 > EM_FILL_SPAN_POINTS) {
            em_fill_flush_spans(em_fill.span_count);
            em_fill.span_count = 0;
        }
        const int k = em_fill.span_count;
        const int xe = end + 1 > 2147483647 ? 2147483647 : static_cast<int>(end + 1);
        em_fill.spans[k] = {static_cast<int>(start), y};
        em_fill.spans[k + 1] = {xe, y};
        em_fill.span_colours[k] = em_fill.span_colours[k + 1] = run;
        em_fill.span_count = k + 2;
    };
    // The 64-bit counter lets the loop end even when x2 is the largest int.
    for (std::int64_t x = x1; x <= x2; x++) {
        const std::uint32_t raw = em_fill_gradient_colour(static_cast<int>(x), y);
        if (!g_last_valid || raw != g_last_in) {
            g_last_in = raw;
            g_last_out = dara_attr_color(0, raw, 1, DARA_COLOUR_FOREGROUND);
            g_last_valid = true;
        }
        if (x == x1) {
            run = g_last_out;
        } else if (g_last_out != run) {
            emit(x - 1);
            start = x;
            run = g_last_out;
        }
    }
    // The last run has no colour change to close it. Pixels 10 to 14 coloured A A A B B give a
    // span from 10 to 13 in the loop and one from 13 to 15 here.
    emit(x2);
}
