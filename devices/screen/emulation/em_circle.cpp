// Circle: the outline traced over the first quadrant by a midpoint rule in
// hundredths of a device unit, mirrored into the other three, and filled
// through the fill_area slot.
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
        // Count the two runs first: the block holds all 4 (nA + nB) points. Each
        // quadrant runs on from where the one before ended: (X, Y) over the
        // first run and the second, (-X, Y) back over both, (-X, -Y) over both,
        // (X, -Y) back over both.
        std::int64_t na = 0, nb = 0;
        quadrant(
            r, [&](double, double) { na++; }, [&](double, double) { nb++; });
        if (!pts.reserve(4 * (na + nb))) return DARA_ST_NO_MEMORY;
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
        const auto put = [&](double X, double Y, int sx, int sy) {
            pts.push(dara_round(cx + sx * X), dara_round(cy + sy * Y));
        };
        for (std::int64_t i = 0; i < na; i++) put(a[i].x, a[i].y, 1, 1);
        for (std::int64_t i = 0; i < nb; i++) put(b[i].x, b[i].y, 1, 1);
        for (std::int64_t i = nb - 1; i >= 0; i--) put(b[i].x, b[i].y, -1, 1);
        for (std::int64_t i = na - 1; i >= 0; i--) put(a[i].x, a[i].y, -1, 1);
        for (std::int64_t i = 0; i < na; i++) put(a[i].x, a[i].y, -1, -1);
        for (std::int64_t i = 0; i < nb; i++) put(b[i].x, b[i].y, -1, -1);
        for (std::int64_t i = nb - 1; i >= 0; i--) put(b[i].x, b[i].y, 1, -1);
        for (std::int64_t i = na - 1; i >= 0; i--) put(a[i].x, a[i].y, 1, -1);
        DARA_FREE(block);
    }
    const int status = call_points(DARA_SLOT_FILL_AREA, device, argument, pts.data(), pts.size(), &head);
    copy_back(c, head);
    return status;
}
