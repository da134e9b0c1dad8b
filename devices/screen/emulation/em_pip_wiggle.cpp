// The wiggle line of a trace: the whole clamped amplitude curve, or only its
// positive or negative side as open polylines that start and end on the zero
// line; and the colour indices derived from the amplitudes.
#include <cmath>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Turns sample amplitudes into connected line points and into colour indices. The full wiggle
// limits each amplitude and joins all points, while the one-sided variants share a routine that
// classifies each sample and breaks the line wherever the curve leaves the wanted side. Both feed
// a point collector that passes full batches to the device's polyline slot and needs a closing
// finish() for the rest. Limits are multiplied by the trace's m and compared with raw samples; the
// colour derivation divides by m instead.
constexpr int kBatch = 2000;

// Points gathered for the polyline slot, drawn in batches that join.
class Polyline {
public:
    Polyline(void* device, em_pip_state* s) : device_(device), s_(s) {
        // Changes the caller's state, not a copy, so the line type stays 1 after the drawing.
        s_->line.type = 1;
        points_.reserve(kBatch);
    }
    // Adds a point; a full batch is drawn and the next starts with its last point.
    int add(dara_point p) {
        points_.push_back(p);
        if (static_cast<int>(points_.size()) < kBatch) return 0;
        const int status = draw();
        // Keeping the last point makes the next batch start where this one stopped, so no gap
        // shows. After an exact fill one point remains, and finish() drops it without drawing.
        points_.erase(points_.begin(), points_.end() - 1);
        return status;
    }
    // Draws what is gathered (two points at least) and starts empty.
    int finish() {
        int status = 0;
        if (points_.size() >= 2) status = draw();
        points_.clear();
        return status;
    }

private:
    int draw() {
        // Without a polyline slot the points are discarded and the call counts as success.
        if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_POLYLINE]) return 0;
        dara_primitive p{};
        p.count = static_cast<int>(points_.size());
        p.points = points_.data();
        return dara_cur_slots[DARA_SLOT_POLYLINE](device_, &s_->line, &p);
    }
    void* device_;
    em_pip_state* s_;
    std::vector<dara_point> points_;
};

bool has_samples(const em_pip_trace_rec* t) {
    return t && t->samples && t->sample_count >= 1;
}

// Clips the requested range to the trace's samples.
void clamp_range(const em_pip_trace_rec* t, int* first, int* end) {
    // A range that ends up empty or reversed needs no special case, since the loops then run zero
    // times.
    if (*first < 0) *first = 0;
    if (*end > t->sample_count) *end = t->sample_count;
}

// One side of the wiggle. `sign` 1 draws the positive side; -1 the negative
// side, as the positive side of the mirrored curve (amplitudes and limits
// negated): there a sample at zero counts as the other side.
int wiggle_side(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end, int sign) {
    if (!has_samples(t) || !s) return 0;
    clamp_range(t, &first, &end);
    const double m = t->m;
    // Negating swaps the two limits. With limits -2 and 3 and m 1, the negative side works with lo
    // -3 and hi 2; a sample of -5 becomes 5, is held at 2 and is drawn at amplitude -2.
    const double lo = sign > 0 ? s->wiggle_lower * m : -(s->wiggle_upper * m);
    const double hi = sign > 0 ? s->wiggle_upper * m : -(s->wiggle_lower * m);
    // The whole permitted range lies on the other side, so there is nothing to draw.
    if (sign > 0 ? hi < 0 : hi <= 0) return 0;
    auto other_side = [&](double a) { return sign > 0 ? a < 0 : a <= 0; };
    // When the lower limit is itself on the wanted side, samples from the other side are raised to
    // it, and the line runs along that limit instead of breaking at zero.
    const bool low_clamp_takes_other = sign > 0 ? lo >= 0 : lo > 0;
    // Classes: 0 is the other side, 1 below lo, 2 within the limits, 3 above hi. Classes 0 and 1
    // don't occur in the same call, because 0 is used only when lo is not on the wanted side.
    auto klass = [&](double a) {
        if (other_side(a)) return low_clamp_takes_other ? 1 : 0;
        if (a < lo) return 1;
        if (a <= hi) return 2;
        return 3;
    };
    // Device point of (mirrored) amplitude a at sample position pos, truncated.
    auto point = [&](double pos, double a) {
        // Undoes the mirroring, so the negative side lands at its true place.
        const double amp = sign * a;
        return dara_point{em_pip_trunc(t->origin_x + pos * t->sample_step_x + amp * t->amplitude_step_x),
                          em_pip_trunc(t->origin_y + pos * t->sample_step_y + amp * t->amplitude_step_y)};
    };
    Polyline line(device, s);
    int status = 0;
    auto add = [&](double pos, double a) {
        if (status == 0) status = line.add(point(pos, a));
    };
    // Linear interpolation between samples i - 1 and i, giving a fractional position. For i 5, p
    // -2, c 6 and level 0 it is 5 - 6/8 = 4.25. Equal values would divide by zero, so they yield
    // i.
    auto cross = [](int i, double p, double c, double level) {
        return p == c ? static_cast<double>(i) : i - (level - c) / (p - c);
    };
    double prev = 0;
    int prev_class = 0;
    for (int i = first; i < end && status == 0; i++) {
        const double c = sign * static_cast<double>(t->samples[i]);
        const int k = klass(c);
        if (i == first) {
            if (k == 2) add(i, c);
            if (k == 3) add(i, hi);
        } else {
            const double p = prev;
            // Each pair of previous and current class has its own number, for example 2 * 4 + 0 =
            // 8 for leaving the wanted side. Points are added in the order the segment meets them,
            // so crossings come before the sample itself.
            switch (prev_class * 4 + k) {
                case 0 * 4 + 2:
                    add(cross(i, p, c, 0), 0), add(i, c);
                    break;
                case 0 * 4 + 3:
                    add(cross(i, p, c, 0), 0), add(cross(i, p, c, hi), hi), add(i, hi);
                    break;
                case 1 * 4 + 1:
                    add(i, lo);
                    break;
                case 1 * 4 + 2:
                    add(cross(i, p, c, lo), lo), add(i, c);
                    break;
                case 1 * 4 + 3:
                    add(cross(i, p, c, lo), lo), add(cross(i, p, c, hi), hi), add(i, hi);
                    break;
                case 2 * 4 + 0:
                    add(cross(i, p, c, 0), 0);
                    // The curve has returned to zero, so this stretch is drawn as its own
                    // polyline. The next stretch begins with its own zero crossing.
                    if (status == 0) status = line.finish();
                    break;
                case 2 * 4 + 1:
                    add(cross(i, p, c, lo), lo);
                    break;
                case 2 * 4 + 2:
                    add(i, c);
                    break;
                case 2 * 4 + 3:
                    add(cross(i, p, c, hi), hi), add(i, hi);
                    break;
                case 3 * 4 + 0:
                    add(cross(i, p, c, hi), hi), add(cross(i, p, c, 0), 0);
                    if (status == 0) status = line.finish();
                    break;
                case 3 * 4 + 1:
                    add(cross(i, p, c, hi), hi), add(cross(i, p, c, lo), lo);
                    break;
                case 3 * 4 + 2:
                    add(cross(i, p, c, hi), hi), add(i, c);
                    break;
                case 3 * 4 + 3:
                    add(i, hi);
                    break;
                // Two samples in a row on the other side add nothing.
                default:
                    break;
            }
        }
        prev = c;
        prev_class = k;
    }
    if (status != 0) return status;
    return line.finish();
}

}  // namespace

// Unlike the one-sided variants, it rounds device points instead of truncating them, and it never
// breaks the line.
int em_pip_wiggle(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    if (!has_samples(t) || !s) return 0;
    clamp_range(t, &first, &end);
    const double lo = s->wiggle_lower * static_cast<double>(t->m);
    const double hi = s->wiggle_upper * static_cast<double>(t->m);
    Polyline line(device, s);
    for (int i = first; i < end; i++) {
        double v = t->samples[i];
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        const dara_point p{
            em_pip_round(t->origin_x + i * static_cast<double>(t->sample_step_x) + v * t->amplitude_step_x),
            em_pip_round(t->origin_y + i * static_cast<double>(t->sample_step_y) + v * t->amplitude_step_y)};
        const int status = line.add(p);
        if (status != 0) return status;
    }
    return line.finish();
}

int em_pip_wiggle_pos(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    return wiggle_side(device, t, s, first, end, 1);
}

int em_pip_wiggle_neg(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    return wiggle_side(device, t, s, first, end, -1);
}

// On success the caller owns the new array. Both outputs are reset first, so no samples (status 0)
// and a failed allocation (301) both leave a null array with count 0.
int em_pip_derive_colors(double slope, double offset, int minimum, int maximum, const float* samples,
                         int count, double m, int** colours, int* out_count) {
    if (colours) *colours = nullptr;
    if (out_count) *out_count = 0;
    if (!colours || !out_count) return 0;
    if (count < 1 || !samples) return 0;
    auto* c = static_cast<int*>(
        Dara_aloc("em_pip_derive_colors", 15, static_cast<std::size_t>(count) * sizeof(int)));
    if (!c) return 301;
    if (!(m > 0) || !std::isfinite(m)) m = 1;
    for (int i = 0; i < count; i++) {
        // With slope 2, offset 10, m 2 and a sample of 3 the index is 10 + 2 * 3 / 2 = 13; a
        // maximum of 12 would cut it to 12. The fraction is dropped before the limits apply.
        int v = em_pip_trunc(offset + slope * samples[i] / m);
        if (v < minimum) v = minimum;
        if (v > maximum) v = maximum;
        c[i] = v;
    }
    *colours = c;
    *out_count = count;
    return 0;
}
