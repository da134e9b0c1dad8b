// Circle: the outline traced over the first quadrant by a midpoint rule in
// hundredths of a device unit, mirrored into the other three, and filled
// through the fill_area slot.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {

// Beyond this radius the outline is a regular polygon of kRoundPoints points.
constexpr double kMaxTracedRadius = 150000.0;
constexpr int kRoundPoints = 65536;

struct Offset {
    double x, y;
};

// Whether c + s v, for v from v0 to v1 in whole steps, rounds to whole
// numbers that step as v does: where its fraction is far from a half, or is
// a half added exactly (whole numbers and halves) on one side of 0 (rounding
// away from 0 steps by 2 across it).
bool rounds_alike(double c, int s, double v0, double v1) {
    const double a = c + s * v0, b = c + s * v1;
    if (!(std::fabs(a) < 1e9 && std::fabs(b) < 1e9)) return false;
    const double f = a - std::floor(a);
    if (std::fabs(f - 0.5) > 1e-6) return true;
    return f == 0.5 && 2 * c == std::floor(2 * c) && 2 * v0 == std::floor(2 * v0) && (a > 0) == (b > 0) &&
           a != 0 && b != 0;
}

// The two runs of the quadrant: `first(X, Y)` for the first run, `second`
// for the second. Both runs end after at most about 2 r + 2 steps.
template <typename FirstRun, typename SecondRun>
void quadrant(double r, FirstRun first, SecondRun second) {
    double X = (100 * r + 50) / 100, Y = 0;
    const std::int64_t R = dara_round(X);
    double E = 10000 * X * X - (100 * r) * (100 * r);
    std::int64_t xt = 10000, yt = 20000 * R - 10000;
    while (yt >= xt) {
        first(X, Y);
        E += static_cast<double>(xt);
        xt += 20000;
        Y += 1;
        if (E > static_cast<double>(yt >> 1)) {
            E -= static_cast<double>(yt);
            yt -= 20000;
            X -= 1;
        }
    }
    double F = -E;
    while (X > -1) {
        second(X, Y);
        F += static_cast<double>(yt);
        yt -= 20000;
        X -= 1;
        if (F > static_cast<double>(xt >> 1)) {
            F -= static_cast<double>(xt);
            xt += 20000;
            Y += 1;
        }
    }
}

}  // namespace

int em_circle(void* device, void* argument, void* record) {
    auto* c = static_cast<dara_prim_circle*>(record);
    if (!c) return DARA_ST_REFUSED;
    const double r = c->radius, cx = c->cx, cy = c->cy;
    if (!(r >= 0) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy)) return DARA_ST_REFUSED;
    Head head = head_of(c);
    Points<256> pts;
    if (r > kMaxTracedRadius) {
        if (!pts.reserve(kRoundPoints)) return DARA_ST_NO_MEMORY;
        for (int i = 0; i < kRoundPoints; i++) {
            const double a = 2 * std::numbers::pi * i / kRoundPoints;
            pts.push(dara_round(cx + r * std::cos(a)), dara_round(cy + r * std::sin(a)));
        }
    } else {
        // Count the two runs first: the block holds both runs' offsets, the
        // quadrant's (nA + nB) points. Each quadrant runs on from where the one
        // before ended: (X, Y) over the first run and the second, (-X, Y) back
        // over both, (-X, -Y) over both, (X, -Y) back over both.
        std::int64_t na = 0, nb = 0;
        quadrant(
            r, [&](double, double) { na++; }, [&](double, double) { nb++; });
        // What lies far off the device is left out as the points are made (a
        // circle far larger than the device is nearly all of it).
        // A dashed edge keeps each run's length instead (without_far_runs).
        double box[4];
        const auto* fill = static_cast<const dara_fill_attr*>(argument);
        double reach = fill_reach(fill);
        FarRuns keep = FarRuns::Box;
        if (reach < 0) reach = dashed_edge_reach(fill, &keep);
        const bool cull = far_box(reach, box);
        if (!pts.reserve(cull ? 256 : 4 * (na + nb))) return DARA_ST_NO_MEMORY;
        auto* block = static_cast<Offset*>(EM_ALOC(static_cast<std::size_t>(na + nb) * sizeof(Offset)));
        if (!block) return DARA_ST_NO_MEMORY;
        Offset* a = block;
        Offset* b = block + na;
        std::int64_t ia = 0, ib = 0;
        quadrant(
            r,
            [&](double X, double Y) {
                a[ia++] = {X, Y};
            },
            [&](double X, double Y) {
                b[ib++] = {X, Y};
            });
        // Both runs in order: X falls and Y rises along them.
        const std::int64_t m = na + nb;
        bool ok = true;
        const auto quarter = [&](bool forward, int sx, int sy) {
            if (m == 0) return;
            const auto at = [&](std::int64_t k) {
                const Offset& o = block[forward ? k : m - 1 - k];
                return dara_point{dara_round(cx + sx * o.x), dara_round(cy + sy * o.y)};
            };
            const auto put = [&](std::int64_t k) {
                const dara_point p = at(k);
                ok = pts.push(p.x, p.y) && ok;
            };
            if (!cull) {
                for (std::int64_t k = 0; k < m; k++) put(k);
                return;
            }
            // Along a quadrant each coordinate moves one way only, so whether a
            // point lies beyond a side of the box changes once at most: between
            // two such changes the points lie beyond the same sides, and where
            // they lie beyond one, the first and the last stand for all (as
            // without_far_runs keeps them, the box of the shape with them).
            std::int64_t cuts[6] = {0, m, m, m, m, m};
            const unsigned first = beyond(at(0), box);
            for (int side = 0; side < 4; side++) {
                const unsigned bit = 1u << side;
                std::int64_t lo = 0, hi = m;  // the first change lies in (lo, hi]
                while (hi - lo > 1) {
                    const std::int64_t mid = lo + (hi - lo) / 2;
                    ((beyond(at(mid), box) & bit) == (first & bit) ? lo : hi) = mid;
                }
                cuts[side + 1] = hi;
            }
            std::sort(cuts, cuts + 6);
            for (int i = 0; i < 5; i++) {
                const std::int64_t from = cuts[i], to = cuts[i + 1];
                if (from >= to) continue;
                if (beyond(at(from), box) != 0) {
                    put(from);
                    if (keep == FarRuns::Box || to - 1 == from) {
                        if (to - 1 > from) put(to - 1);
                        continue;
                    }
                    // The offsets step by one along x, y or both, every one:
                    // where the points step as they do, the counts of each
                    // kind follow from the ends.
                    const Offset& o0 = block[forward ? from : m - from - 1];
                    const Offset& o1 = block[forward ? to - 1 : m - to];
                    const std::int64_t steps = to - 1 - from;
                    const double wide = std::fabs(o1.x - o0.x), high = std::fabs(o1.y - o0.y);
                    const double diagonal = wide + high - static_cast<double>(steps);
                    const bool unit_steps = rounds_alike(cx, sx, o0.x, o1.x) &&
                                            rounds_alike(cy, sy, o0.y, o1.y) && diagonal >= 0 &&
                                            diagonal <= wide && diagonal <= high;
                    const auto push = [&](const dara_point& p) { ok = pts.push(p.x, p.y) && ok; };
                    const dara_point a = at(from), b = at(to - 1);
                    if (keep == FarRuns::Length) {
                        LengthKeepingPath path(a, push);
                        if (unit_steps) {
                            const int dx = b.x > a.x ? 1 : -1, dy = b.y > a.y ? 1 : -1;
                            const auto along_x = static_cast<int>(wide - diagonal);
                            const auto n = static_cast<int>(diagonal);
                            path.add({a.x + dx * along_x, a.y});
                            path.add({a.x + dx * (along_x + n), a.y + dy * n});
                            path.add(b);
                        } else {
                            for (std::int64_t k = from + 1; k < to; k++) path.add(at(k));
                        }
                        path.end();
                    } else {
                        // Along a quadrant the run's box is that of its ends.
                        std::int64_t total = 2 * steps;
                        if (!unit_steps) {
                            total = 0;
                            dara_point p = a;
                            for (std::int64_t k = from + 1; k < to; k++) {
                                const dara_point q = at(k);
                                total += longer_side(p, q) + 1;
                                p = q;
                            }
                        }
                        const int run_box[4] = {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                                std::max(a.y, b.y)};
                        if (!steps_keeping_path(a, &b, 1, total, run_box, steps, push))
                            for (std::int64_t k = from + 1; k < to; k++) put(k);
                    }
                } else {
                    for (std::int64_t k = from; k < to; k++) put(k);
                }
            }
        };
        quarter(true, 1, 1);
        quarter(false, -1, 1);
        quarter(true, -1, -1);
        quarter(false, 1, -1);
        DARA_FREE(block);
        if (!ok) return DARA_ST_NO_MEMORY;
    }
    const int status = call_points(DARA_SLOT_FILL_AREA, device, argument, pts.data(), pts.size(), &head);
    copy_back(c, head);
    return status;
}
