// The coordinate conversions of a control's view.
#include "geometry/view_coords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using qelvon_view_detail::nearest;
using qelvon_view_detail::ratio;

// Rounds to whole degrees and keeps only quarter turns: 89.7 gives 90, 450 gives 90, and 45 gives
// 0, so other angles count as unturned.
int quarter(float rotation) {
    if (rotation == 0) return 0;  // the usual view, without the remainder
    long r = std::lround(std::fmod(static_cast<double>(rotation), 360.0));
    // fmod keeps the sign of its first argument: -270 stays -270 and becomes 90 here.
    if (r < 0) r += 360;
    return r == 90 || r == 180 || r == 270 ? static_cast<int>(r) : 0;
}

}  // namespace

void qelvon_view_window(const QelvonViewGeometry& g, double* right, double* top, double* left,
                        double* bottom) {
    if (!g.percent) {
        *right = g.view[0];
        *top = g.view[1];
        *left = g.view[2];
        *bottom = g.view[3];
        return;
    }
    // The view holds fractions of the extent, with 0 at the second corner and 1 at the first: for
    // x1 = 200 and x2 = 100, a left of 0.25 lies at 125.
    const double x1 = g.extent[0], y1 = g.extent[1], x2 = g.extent[2], y2 = g.extent[3];
    *left = x2 + (x1 - x2) * g.view[2];
    *right = x2 + (x1 - x2) * g.view[0];
    *bottom = y2 + (y1 - y2) * g.view[3];
    *top = y2 + (y1 - y2) * g.view[1];
}

// Gathers the window, the pixel size and the turn in one value, which the VdcToClient overload
// taking a transform then applies to a point.
QelvonViewTransform qelvon_view_transform(const QelvonViewGeometry& g) {
    QelvonViewTransform t;
    qelvon_view_window(g, &t.right, &t.top, &t.left, &t.bottom);
    t.width = g.width;
    t.height = g.height;
    t.turn = g.offscreen ? 0 : quarter(g.rotation);
    return t;
}

QelvonClientPoint VdcToClient(const QelvonViewGeometry& g, float x, float y) {
    return VdcToClient(qelvon_view_transform(g), x, y);
}

// nearest's values outside the int range, and not a number: the nearest end, or 0.
std::int32_t qelvon_view_detail::nearest_far(double v) {
    // Infinities give 0 as well; only finite values are held to the ends of the range.
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    // The limits come before the cast, because converting a double beyond the int range is
    // undefined.
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// The inverse of VdcToClient: fx and fy are fractions of the window from its left and bottom. At a
// quarter turn the axes swap, so fx comes from y. With a 200 x 100 pixel view of 100 x 50 units
// turned by 90, pixel (160, 75) gives 0.25 and 0.2, the point (25, 10).
void ClientToVdc(const QelvonViewGeometry& g, int x, int y, float* vx, float* vy) {
    double R, T, L, B;
    qelvon_view_window(g, &R, &T, &L, &B);
    const double W = g.width, H = g.height;
    double fx = 0, fy = 0;
    // A fixed output (offscreen) is drawn unturned, as VdcToClient places it.
    switch (g.offscreen ? 0 : quarter(g.rotation)) {
        case 90:
            fx = ratio(H - y, H);
            fy = ratio(W - x, W);
            break;
        case 180:
            fx = ratio(W - x, W);
            fy = ratio(y, H);
            break;
        case 270:
            fx = ratio(y, H);
            fy = ratio(x, W);
            break;
        default:
            fx = ratio(x, W);
            fy = ratio(H - y, H);
            break;
    }
    *vx = static_cast<float>(L + (R - L) * fx);
    *vy = static_cast<float>(B + (T - B) * fy);
}

namespace {

// The fields MmLengthToPixels reads, bit for bit (a NaN equal to itself).
bool same_length_view(const QelvonViewGeometry& a, const QelvonViewGeometry& b) {
    // A further field used by mm_length_to_pixels must be compared here too, or MmLengthToPixels
    // would return answers of an earlier view.
    return std::memcmp(a.view, b.view, sizeof a.view) == 0 && a.percent == b.percent &&
           std::memcmp(a.extent, b.extent, sizeof a.extent) == 0 && a.width == b.width &&
           a.height == b.height && std::memcmp(&a.rotation, &b.rotation, sizeof a.rotation) == 0 &&
           a.offscreen == b.offscreen && std::memcmp(&a.scale, &b.scale, sizeof a.scale) == 0;
}

int mm_length_to_pixels(const QelvonViewGeometry& g, float millimetres);

}  // namespace

// A drawing asks for the few lengths of its pens and fonts over and over at
// one view: the last few answers on the thread are given again for the same
// view and length.
int MmLengthToPixels(const QelvonViewGeometry& g, float millimetres) {
    constexpr int kKept = 8;
    // Each thread keeps its own answers, so no lock is needed.
    thread_local struct {
        QelvonViewGeometry g;
        int count = 0, next = 0;
        float mm[kKept] = {};
        int pixels[kKept] = {};
    } kept;
    if (!same_length_view(kept.g, g)) {
        kept.g = g;
        kept.count = kept.next = 0;
    }
    // Lengths are compared by their bits as well, so a NaN length finds its kept answer.
    for (int i = 0; i < kept.count; ++i)
        if (std::memcmp(&kept.mm[i], &millimetres, sizeof millimetres) == 0) return kept.pixels[i];
    const int pixels = mm_length_to_pixels(g, millimetres);
    kept.mm[kept.next] = millimetres;
    kept.pixels[kept.next] = pixels;
    // Once all eight slots are full, the ninth length replaces the oldest.
    kept.next = (kept.next + 1) % kKept;
    kept.count = std::min(kept.count + 1, kKept);
    return pixels;
}

namespace {

// Converts both ends of a vertical line of that length and takes their distance in pixels, along x
// when a quarter turn has laid it flat. Each end is rounded to a pixel before the subtraction.
int mm_length_to_pixels(const QelvonViewGeometry& g, float millimetres) {
    const double v = ratio(millimetres, g.scale);
    const QelvonClientPoint a = VdcToClient(g, 0, 0);
    const QelvonClientPoint b = VdcToClient(g, 0, static_cast<float>(v));
    const int r = g.offscreen ? 0 : quarter(g.rotation);
    // The difference of two 32-bit values may need 33 bits, hence the wider type and the limit
    // below.
    const std::int64_t d = (r == 90 || r == 270) ? std::int64_t{b.x} - a.x : std::int64_t{b.y} - a.y;
    const std::int64_t m = d < 0 ? -d : d;
    return m > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(m);
}

}  // namespace

void DevicePointToClient(const QelvonViewGeometry& g, int x, int y, int* cx, int* cy) {
    *cx = x;
    // Flips y between a bottom and a top origin: with a client height of 100, 30 becomes 70.
    const std::int64_t v = std::int64_t{g.client_height} - y;
    *cy = v > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
          : v < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                : static_cast<int>(v);
}

void RotatePoints(float cx, float cy, float degrees, float* points, int count) {
    if (!points || count <= 0) return;
    const double a = degrees * 3.141592654 / 180;
    const double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < count; i++) {
        // Both offsets are read before either coordinate is written, since the new y also needs
        // the old x. Turning (2, 1) by 90 about (1, 1) gives (1, 0).
        const double x = points[2 * i] - cx, y = points[2 * i + 1] - cy;
        points[2 * i] = static_cast<float>(cx + c * x + s * y);
        points[2 * i + 1] = static_cast<float>(cy + c * y - s * x);
    }
}
