// Conversions between picture coordinates (VDC) and client pixels for the
// view a control shows: used by the hotspot store, the mouse handling and the
// markups. The view window and the extent are four doubles x1 (right),
// y1 (top), x2 (left), y2 (bottom).
#pragma once

#include <cmath>
#include <cstdint>

struct QelvonViewGeometry {
    double view[4] = {1, 1, 0, 0};  // the view window, or fractions of the extent while `percent` is set
    int percent = 0;
    double extent[4] = {0, 0, 0, 0};  // the picture's extent
    int width = 0;                    // the output: the client area, or the page of a copy
    int height = 0;
    int client_height = 0;  // the window's client height (device points of a drawing)
    float rotation = 0;     // 0, 90, 180 or 270
    int offscreen = 0;      // drawing into a copy: the rotation counts as 0
    double scale = 1.0;     // millimetres per VDC unit
};

struct QelvonClientPoint {
    std::int32_t x = 0, y = 0;
};

// The view window in VDC: right, top, left, bottom.
void qelvon_view_window(const QelvonViewGeometry& g, double* right, double* top, double* left,
                        double* bottom);
// The view's window and turn worked out once, for many points at one view.
struct QelvonViewTransform {
    double right = 0, top = 0, left = 0, bottom = 0;  // the view window in VDC
    int width = 0, height = 0;                        // the output
    int turn = 0;                                     // 0, 90, 180 or 270 (0 for a fixed output)
};
QelvonViewTransform qelvon_view_transform(const QelvonViewGeometry& g);
// VDC to client pixels, rounded to the nearest pixel (halves away from zero);
// a view without width or height gives the origin's side.
QelvonClientPoint VdcToClient(const QelvonViewGeometry& g, float x, float y);
// Client pixels to VDC, without rounding; an empty output gives the view's corner.
void ClientToVdc(const QelvonViewGeometry& g, int x, int y, float* vx, float* vy);
// A length in millimetres as pixels along the client's vertical axis (the
// horizontal one when the window is turned by 90 or 270 degrees).
int MmLengthToPixels(const QelvonViewGeometry& g, float millimetres);
// A device point (y up from the bottom of the output) as a client point.
void DevicePointToClient(const QelvonViewGeometry& g, int x, int y, int* cx, int* cy);
// Turns `count` point pairs in place about (cx, cy) by `degrees`.
void RotatePoints(float cx, float cy, float degrees, float* points, int count);

namespace qelvon_view_detail {

// nearest's values outside the int range, and not a number.
std::int32_t nearest_far(double v);

// The nearest integer, halves away from zero; outside the int range or not a
// number: the nearest end, or 0.
[[gnu::always_inline]] inline std::int32_t nearest(double v) {
    // Within the int range, without a library call: the fraction v - trunc(v)
    // is exact, so halves are told exactly as std::round tells them.
    if (v > -2147483647.0 && v < 2147483647.0) {
        const auto t = static_cast<std::int32_t>(v);  // toward zero
        const double f = v - t;
        return t + (f >= 0.5 ? 1 : 0) - (f <= -0.5 ? 1 : 0);  // without a branch to mispredict
    }
    return nearest_far(v);
}

[[gnu::always_inline]] inline double ratio(double a, double b) {
    return b != 0 && std::isfinite(a / b) ? a / b : 0.0;
}

}  // namespace qelvon_view_detail

// VdcToClient at a view worked out before, inline for the many points of a drawing.
[[gnu::always_inline]] inline QelvonClientPoint VdcToClient(const QelvonViewTransform& t, float x, float y) {
    using qelvon_view_detail::nearest;
    using qelvon_view_detail::ratio;
    const double R = t.right, T = t.top, L = t.left, B = t.bottom;
    const double W = t.width, H = t.height;
    const double fx = ratio(x - L, R - L), fy = ratio(y - B, T - B);
    QelvonClientPoint p;
    switch (t.turn) {
        case 90:
            p.x = nearest(W - static_cast<double>(nearest(fy * W)));
            p.y = nearest(H - static_cast<double>(nearest(fx * H)));
            break;
        case 180:
            p.x = nearest(W - static_cast<double>(nearest(fx * W)));
            p.y = nearest(fy * H);
            break;
        case 270:
            p.x = nearest(fy * W);
            p.y = nearest(fx * H);
            break;
        default:
            p.x = nearest(fx * W);
            p.y = nearest(H - static_cast<double>(nearest(fy * H)));
            break;
    }
    return p;
}
