// Clipping of width-1 segments and the pixel walks of one segment, with the dash
// state that runs along them.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "raster/swr_lines.h"

namespace {

using i64 = std::int64_t;
using i128 = __int128;

int outcode(const SwrLineWindow& w, i64 r, i64 c) {
    int code = 0;
    if (r < w.first_row) code |= 1;
    if (r > w.last_row) code |= 2;
    if (c < w.first_col) code |= 4;
    if (c > w.last_col) code |= 8;
    return code;
}

bool fits64(i128 v) {
    return v >= std::numeric_limits<i64>::min() && v <= std::numeric_limits<i64>::max();
}

// Floor division of 128-bit values by a positive divisor (in 64 bits when both
// fit, the common case of page coordinates).
i128 floor_div(i128 a, i128 b) {
    if (fits64(a) && fits64(b) && a != std::numeric_limits<i64>::min()) {
        const i64 x = static_cast<i64>(a), y = static_cast<i64>(b);
        i64 q = x / y;
        if ((x % y != 0) && (x < 0)) --q;
        return q;
    }
    i128 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}
i128 ceil_div(i128 a, i128 b) {
    return -floor_div(-a, b);
}

i64 clamp64(i128 v) {
    if (v > std::numeric_limits<i64>::max()) return std::numeric_limits<i64>::max();
    if (v < std::numeric_limits<i64>::min()) return std::numeric_limits<i64>::min();
    return static_cast<i64>(v);
}

}  // namespace

int swr_clip_line_window(const SwrLineWindow& win, i64* r0, i64* c0, i64* r1, i64* c1) {
    i64 ar = *r0, ac = *c0, br = *r1, bc = *c1;
    int ca = outcode(win, ar, ac), cb = outcode(win, br, bc);
    if ((ca | cb) == 0) return -1;
    bool swapped = false;
    // Every pass moves one end onto an edge, which clears that bit for good; four
    // edges per end bound the loop.
    for (int guard = 0; guard < 16; ++guard) {
        if (ca & cb) return 1;
        if ((ca | cb) == 0) break;
        if (ca == 0) {
            std::swap(ar, br);
            std::swap(ac, bc);
            std::swap(ca, cb);
            swapped = !swapped;
        }
        // Products of differences below 2^33 fit 64 bits only just; 128 bits keep
        // the quotient exact for any 64-bit input.
        if (ca & 8) {
            i64 c = win.last_col;
            ar = clamp64(ar + i128(br - ar) * (c - ac) / (bc - ac));
            ac = c;
        } else if (ca & 4) {
            i64 c = win.first_col;
            ar = clamp64(ar + i128(br - ar) * (c - ac) / (bc - ac));
            ac = c;
        } else if (ca & 2) {
            i64 r = win.last_row;
            ac = clamp64(ac + i128(bc - ac) * (r - ar) / (br - ar));
            ar = r;
        } else if (ca & 1) {
            i64 r = win.first_row;
            ac = clamp64(ac + i128(bc - ac) * (r - ar) / (br - ar));
            ar = r;
        }
        ca = outcode(win, ar, ac);
    }
    if ((ca | cb) != 0) return 1;
    if (swapped) {
        std::swap(ar, br);
        std::swap(ac, bc);
    }
    *r0 = ar;
    *c0 = ac;
    *r1 = br;
    *c1 = bc;
    return 0;
}

// ---- Bresenham walk from the first end point ----

SwrWalk swr_walk_make(i64 r0, i64 c0, i64 r1, i64 c1) {
    SwrWalk w{};
    i64 dr = r1 - r0, dc = c1 - c0;
    i64 adr = dr < 0 ? -dr : dr, adc = dc < 0 ? -dc : dc;
    w.row_major = adr >= adc;
    w.r0 = r0;
    w.c0 = c0;
    w.major = w.row_major ? adr : adc;
    w.minor = w.row_major ? adc : adr;
    w.step_major = (w.row_major ? dr : dc) < 0 ? -1 : 1;
    w.step_minor = (w.row_major ? dc : dr) < 0 ? -1 : 1;
    return w;
}

namespace {

// Minor offset (in steps of step_minor) of the pixel at step k.
i64 minor_at(const SwrWalk& w, i64 k) {
    if (w.major == 0) return 0;
    return static_cast<i64>(floor_div(i128(2) * w.minor * k + w.major, i128(2) * w.major));
}

void put_pixel(const SwrWalk& w, i64 k, i64 s, i64* row, i64* col) {
    i64 a = k * w.step_major, b = s * w.step_minor;
    if (w.row_major) {
        *row = w.r0 + a;
        *col = w.c0 + b;
    } else {
        *row = w.r0 + b;
        *col = w.c0 + a;
    }
}

// Incremental form of the walk from step k on.
struct WalkCursor {
    const SwrWalk* w;
    i64 k, s, rest;  // step, minor offset, (2 minor k + major) - 2 major s
    void start(const SwrWalk& walk, i64 k0) {
        w = &walk;
        k = k0;
        if (walk.major == 0) {
            s = 0;
            rest = 0;
            return;
        }
        s = minor_at(walk, k0);
        rest = static_cast<i64>(i128(2) * walk.minor * k0 + walk.major - i128(2) * walk.major * s);
    }
    void next() {
        ++k;
        rest += 2 * w->minor;
        if (rest >= 2 * w->major) {
            rest -= 2 * w->major;
            ++s;
        }
    }
    void pixel(i64* row, i64* col) const { put_pixel(*w, k, s, row, col); }
};

bool in_window(const SwrLineWindow& win, i64 r, i64 c) {
    return r >= win.first_row && r <= win.last_row && c >= win.first_col && c <= win.last_col;
}

}  // namespace

void swr_walk_pixel(const SwrWalk& w, i64 k, i64* row, i64* col) {
    put_pixel(w, k, minor_at(w, k), row, col);
}

bool swr_walk_window_steps(const SwrWalk& w, const SwrLineWindow& win, i64 margin, i64* k_first,
                           i64* k_last) {
    {
        // Every pixel lies in the box of the two end points: when that box is
        // inside the widened window, all steps are.
        i64 r1, c1;
        put_pixel(w, w.major, w.minor, &r1, &c1);
        const i128 m = margin;
        if (std::min(w.r0, r1) >= win.first_row - m && std::max(w.r0, r1) <= win.last_row + m &&
            std::min(w.c0, c1) >= win.first_col - m && std::max(w.c0, c1) <= win.last_col + m) {
            *k_first = 0;
            *k_last = w.major;
            return true;
        }
    }
    i128 lo = 0, hi = w.major;
    i128 a0 = w.row_major ? w.r0 : w.c0, b0 = w.row_major ? w.c0 : w.r0;
    i128 alo = (w.row_major ? win.first_row : win.first_col) - i128(margin);
    i128 ahi = (w.row_major ? win.last_row : win.last_col) + i128(margin);
    i128 blo = (w.row_major ? win.first_col : win.first_row) - i128(margin);
    i128 bhi = (w.row_major ? win.last_col : win.last_row) + i128(margin);
    // Major axis: a = a0 + step_major * k.
    if (w.step_major > 0) {
        lo = std::max(lo, alo - a0);
        hi = std::min(hi, ahi - a0);
    } else {
        lo = std::max(lo, a0 - ahi);
        hi = std::min(hi, a0 - alo);
    }
    if (lo > hi) return false;
    // Minor axis: offset t = floor((2 m k + M) / 2M) must lie in [tlo, thi].
    i128 tlo, thi;
    if (w.step_minor > 0) {
        tlo = blo - b0;
        thi = bhi - b0;
    } else {
        tlo = b0 - bhi;
        thi = b0 - blo;
    }
    if (w.minor == 0 || w.major == 0) {
        if (0 < tlo || 0 > thi) return false;
    } else {
        i128 M = w.major, m = w.minor;
        // t(k) >= tlo  <=>  2 m k + M >= 2 M tlo
        lo = std::max(lo, ceil_div(2 * M * tlo - M, 2 * m));
        // t(k) <= thi  <=>  2 m k + M < 2 M (thi + 1)
        hi = std::min(hi, floor_div(2 * M * (thi + 1) - M - 1, 2 * m));
    }
    if (lo > hi) return false;
    *k_first = static_cast<i64>(lo);
    *k_last = static_cast<i64>(hi);
    return true;
}

// ---- Symmetric double step (solid width 1) ----

void swr_walk_solid_segment(const SwrLineWindow& win, i64 r0, i64 c0, i64 r1, i64 c1,
                            const SwrPixelSink& put) {
    i64 dr = r1 - r0, dc = c1 - c0;
    bool row_major = (dr < 0 ? -dr : dr) >= (dc < 0 ? -dc : dc);
    // Major coordinate a, minor b, ordered so that a1 <= a2.
    i64 a1 = row_major ? r0 : c0, b1 = row_major ? c0 : r0;
    i64 a2 = row_major ? r1 : c1, b2 = row_major ? c1 : r1;
    if (a1 > a2) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    const i64 c = b2 >= b1 ? 1 : -1;
    const i64 dx = a2 - a1, dy = b2 >= b1 ? b2 - b1 : b1 - b2;
    auto emit = [&](i64 a, i64 b) {
        i64 row = row_major ? a : b, col = row_major ? b : a;
        if (in_window(win, row, col)) put(row, col);
    };
    // The offsets (a - a1) whose pixels can meet the window, from the Bresenham
    // walk that lies within one pixel of this one.
    SwrWalk w =
        swr_walk_make(row_major ? a1 : b1, row_major ? b1 : a1, row_major ? a2 : b2, row_major ? b2 : a2);
    i64 ilo, ihi;
    if (!swr_walk_window_steps(w, win, 1, &ilo, &ihi)) return;
    if (dx == 0) {
        emit(a1, b1);
        return;
    }
    emit(a1, b1);
    emit(a2, b2);
    const i64 n = (dx - 1) / 4, r = (dx - 1) % 4;
    const i64 incr2 = 4 * dy - 2 * dx;
    const bool shallow = incr2 < 0;
    const i64 c2 = shallow ? 2 * dy : 2 * (dy - dx);
    const i64 incr1 = 2 * c2;
    // After k double steps the minor offset t_k and the decision value D_k have a
    // closed form, so either half can start at any double step.
    auto state_at = [&](i64 k, i64* t, i64* D) {
        i128 num = i128(4) * dy * k + dx - (shallow ? 0 : 1);
        *t = static_cast<i64>(floor_div(num, i128(2) * dx));
        *D = static_cast<i64>(i128(4) * dy * (k + 1) - (shallow ? dx : 3 * dx) - i128(2) * dx * *t);
    };
    // One double step: the two pixels of the front half (front = true, offsets
    // 2k+1, 2k+2 from a1) or of the back half (offsets 2k+1, 2k+2 before a2).
    auto run_half = [&](bool front, i64 kfirst, i64 klast) {
        if (kfirst > klast) return;
        i64 t, D;
        state_at(kfirst, &t, &D);
        for (i64 k = kfirst; k <= klast; ++k) {
            i64 o1, o2;  // minor offsets of the two pixels from the half's base
            if (shallow) {
                if (D < 0) {
                    o1 = 0, o2 = 0;
                    D += incr1;
                } else {
                    if (D < c2)
                        o1 = 0, o2 = 1;
                    else
                        o1 = 1, o2 = 1;
                    D += incr2;
                }
            } else {
                if (D > 0) {
                    o1 = 1, o2 = 2;
                    D += incr1;
                } else {
                    if (D < c2)
                        o1 = 0, o2 = 1;
                    else
                        o1 = 1, o2 = 1;
                    D += incr2;
                }
            }
            if (front) {
                i64 a = a1 + 2 * k, b = b1 + c * t;
                emit(a + 1, b + c * o1);
                emit(a + 2, b + c * o2);
            } else {
                i64 a = a2 - 2 * k, b = b2 - c * t;
                emit(a - 1, b - c * o1);
                emit(a - 2, b - c * o2);
            }
            // The base moves by the minor offset of the pair's second pixel.
            t += o2;
        }
    };
    // Front double steps whose pixels (offsets 2k+1, 2k+2) meet [ilo, ihi].
    auto clampk = [&](i128 v) { return static_cast<i64>(std::clamp<i128>(v, 0, n - 1)); };
    if (n > 0) {
        i128 kf0 = ceil_div(i128(ilo) - 2, 2), kf1 = floor_div(i128(ihi) - 1, 2);
        if (kf0 <= n - 1 && kf1 >= 0) run_half(true, clampk(kf0), clampk(kf1));
        // Back: offsets dx - 2k - 1, dx - 2k - 2 meet [ilo, ihi].
        i128 kb0 = ceil_div(i128(dx) - ihi - 2, 2), kb1 = floor_div(i128(dx) - ilo - 1, 2);
        if (kb0 <= n - 1 && kb1 >= 0) run_half(false, clampk(kb0), clampk(kb1));
    }
    // The pixels left over after the double steps (none when dx - 1 is a multiple
    // of four: the two halves then meet exactly).
    if (r == 0) return;
    i64 t, D;
    state_at(n, &t, &D);
    const i64 fa = a1 + 2 * n, fb = b1 + c * t;
    const i64 ba = a2 - 2 * n, bb = b2 - c * t;
    if (shallow) {
        if (D < 0) {
            emit(fa + 1, fb);
            if (r > 1) emit(fa + 2, fb);
            if (r > 2) emit(ba - 1, bb);
        } else if (D < c2) {
            emit(fa + 1, fb);
            if (r > 1) emit(fa + 2, fb + c);
            if (r > 2) emit(ba - 1, bb);
        } else {
            emit(fa + 1, fb + c);
            if (r > 1) emit(fa + 2, fb + c);
            if (r > 2) emit(ba - 1, bb - c);
        }
    } else {
        if (D > 0) {
            emit(fa + 1, fb + c);
            if (r > 1) emit(fa + 2, fb + 2 * c);
            if (r > 2) emit(ba - 1, bb - c);
        } else if (D < c2) {
            emit(fa + 1, fb);
            if (r > 1) emit(fa + 2, fb + c);
            if (r > 2) emit(ba - 1, bb);
        } else {
            emit(fa + 1, fb + c);
            if (r > 1) emit(fa + 2, fb + c);
            if (r > 2) emit(ba - 1, D == c2 ? bb : bb - c);
        }
    }
}

// ---- Dash state ----

namespace {
constexpr i64 kOne = i64(1) << kSwrDashFrac;
}

bool swr_dash_setup(SwrDash* d, const int* lengths, int count, i64 scale) {
    d->lengths.clear();
    d->period = 0;
    d->solid = true;
    d->stretch = 0;
    d->index = 0;
    d->on = 1;
    d->remaining = 0;
    if (!lengths || count <= 0) return false;
    if (scale < 1) scale = 1;
    // Each element is held below 2^61 / count so that the period fits 64 bits.
    const i128 cap = (i128(1) << 61) / count;
    i128 sum = 0;
    for (int i = 0; i < count; ++i) {
        i128 v = i128(lengths[i] < 0 ? 0 : lengths[i]) * scale * kOne;
        if (v > cap) v = cap;
        d->lengths.push_back(static_cast<i64>(v));
        sum += v;
    }
    if (sum <= 0) {
        d->lengths.clear();
        return false;
    }
    d->period = static_cast<i64>(sum);
    d->solid = false;
    d->stretch = kOne;
    swr_dash_restart(d);
    return true;
}

void swr_dash_restart(SwrDash* d) {
    d->index = 0;
    d->on = 1;
    d->remaining = d->lengths.empty() ? 0 : d->lengths[0];
}

void swr_dash_set_stretch(SwrDash* d, i64 num, i64 den) {
    if (den <= 0 || num <= 0) {
        d->stretch = kOne;
        return;
    }
    i128 s = (i128(num) << kSwrDashFrac) / den;
    // At least one fixed-point unit, at most one period a step.
    if (s < 1) s = 1;
    if (s > d->period && d->period > 0) s = d->period;
    d->stretch = static_cast<i64>(s);
}

namespace {
void dash_normalise(SwrDash* d, i128 rem) {
    if (rem <= 0) {
        // Whole periods bring the pattern back to the same element.
        i128 periods = floor_div(-rem, d->period);
        rem += periods * d->period;
        const int count = static_cast<int>(d->lengths.size());
        while (rem <= 0) {
            d->index = (d->index + 1) % count;
            rem += d->lengths[d->index];
        }
        d->on = (d->index % 2 == 0) ? 1 : 0;
    }
    d->remaining = static_cast<i64>(rem);
}
}  // namespace

void swr_dash_advance(SwrDash* d, i64 steps) {
    if (d->solid || steps <= 0) return;
    dash_normalise(d, i128(d->remaining) - i128(steps) * d->stretch);
}

i64 swr_dash_steps_left(const SwrDash& d) {
    if (d.solid) return std::numeric_limits<i64>::max() / 4;
    return static_cast<i64>(floor_div(i128(d.remaining) + d.stretch - 1, d.stretch));
}

i64 swr_dash_steps_taken(const SwrDash& d) {
    if (d.solid) return 0;
    i128 used = i128(d.lengths[d.index]) - d.remaining;
    if (used <= 0) return 0;
    return static_cast<i64>(floor_div(used, d.stretch));
}

void swr_walk_dashed_segment(const SwrLineWindow& win, SwrDash* dash, i64 r0, i64 c0, i64 r1, i64 c1,
                             const SwrDashPixelSink& put) {
    const SwrWalk w = swr_walk_make(r0, c0, r1, c1);
    const i64 last = w.major;  // steps 0 .. last, both ends drawn
    i64 klo, khi;
    if (!swr_walk_window_steps(w, win, 0, &klo, &khi)) {
        swr_dash_advance(dash, last + 1);
        return;
    }
    swr_dash_advance(dash, klo);
    WalkCursor cur;
    cur.start(w, klo);
    i64 k = klo;
    while (k <= khi) {
        i64 n = swr_dash_steps_left(*dash);
        i64 e = (n > khi - k) ? khi : k + n - 1;
        const int on = dash->solid ? 1 : dash->on;
        for (; cur.k <= e; cur.next()) {
            i64 row, col;
            cur.pixel(&row, &col);
            if (in_window(win, row, col)) put(row, col, on);
        }
        swr_dash_advance(dash, e - k + 1);
        k = e + 1;
    }
    swr_dash_advance(dash, last - khi);
}
