// The VDC-to-device transform: working window and viewport from the VDC
// extent and the device viewport, kept inside the device, then the matrix
// D . R . N (window onto the unit square, picture rotation, unit square onto
// the target box in device units) and its inverse.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_man.h"

void dara_vdc_vector(double x, double y, double* dx, double* dy) {
    const cgmState* st = dara_cur_state;
    if (!st) {
        *dx = x;
        *dy = y;
        return;
    }
    const double* t = st->transform;
    *dx = t[0] * x + t[1] * y;
    *dy = t[3] * x + t[4] * y;
}

namespace {

int viewport_mode() {
    return dara_cur_attr ? dara_cur_attr->viewport_mode : 1;
}

// Scale of one axis from window to viewport; 1 for a window side of length 0.
double axis_scale(double w1, double w2, double v1, double v2) {
    return w2 != w1 ? (v2 - v1) / (w2 - w1) : 1.0;
}

}  // namespace

void dara_update_transform() {
    cgmState* st = dara_cur_state;
    if (!st) return;
    const bool flag = st->wdt && st->wdt->transform_flag == 1;
    if (flag || st->transform_pending == 0) {
        std::memcpy(st->window, st->vdc_extent, sizeof st->window);
        std::memcpy(st->viewport, st->device_viewport, sizeof st->viewport);
        double* win = st->window;
        double* vp = st->viewport;
        const double sx = axis_scale(win[0], win[2], vp[0], vp[2]);
        const double sy = axis_scale(win[1], win[3], vp[1], vp[3]);
        if (viewport_mode() != 2 && sx != 0 && sy != 0) {
            const double ox = vp[0] - win[0] * sx;
            const double oy = vp[1] - win[1] * sy;
            const double limit[2] = {st->device_width_tenths, st->device_height_tenths};
            bool moved = false;
            for (int i = 0; i < 4; i++) {
                const int axis = i & 1;
                const double o = axis ? oy : ox;
                const double s = axis ? sy : sx;
                if (vp[i] < 0) {
                    vp[i] = 0;
                    win[i] = (0 - o) / s;
                    moved = true;
                } else if (vp[i] > limit[axis]) {
                    vp[i] = limit[axis];
                    win[i] = (limit[axis] - o) / s;
                    moved = true;
                }
            }
            if (moved) std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);
        }
    }
    dara_transform_matrix();
}

void dara_transform_matrix() {
    cgmState* st = dara_cur_state;
    if (!st) return;
    dara_attr_touch();  // widths, dashes, hatch spacing and points follow the transform
    double box[4];
    std::memcpy(box, st->viewport, sizeof box);
    const int kind = st->wdt ? st->wdt->coordinate_kind : 0;
    if (kind == 0 && viewport_mode() != 2) {
        const double fx = st->device_width_tenths > 0 ? st->device_width / st->device_width_tenths : 1.0;
        const double fy = st->device_height_tenths > 0 ? st->device_height / st->device_height_tenths : 1.0;
        for (int i = 0; i < 4; i++) {
            box[i] *= (i & 1) ? fy : fx;
            if (box[i] != 0) box[i] += 0.001;
        }
    }
    const double* win = st->window;
    // N: window onto the unit square.
    const double nx = win[2] != win[0] ? 1.0 / (win[2] - win[0]) : 1.0;
    const double ny = win[3] != win[1] ? 1.0 / (win[3] - win[1]) : 1.0;
    const double ncx = -win[0] * nx, ncy = -win[1] * ny;
    // R: u' = r0 u + r1 v + r2, v' = r3 u + r4 v + r5.
    double r[6] = {1, 0, 0, 0, 1, 0};
    const float rot = st->rotation;
    if (rot == 90.0f) {
        const double r90[6] = {0, -1, 1, 1, 0, 0};
        std::memcpy(r, r90, sizeof r);
    } else if (rot == 180.0f) {
        const double r180[6] = {-1, 0, 1, 0, -1, 1};
        std::memcpy(r, r180, sizeof r);
    } else if (rot == 270.0f) {
        const double r270[6] = {0, 1, 0, -1, 0, 1};
        std::memcpy(r, r270, sizeof r);
    }
    // D: unit square onto the box, each side one device unit shorter.
    const double lx = box[2] - box[0], ly = box[3] - box[1];
    const double dx = lx > 0 ? lx - 1 : lx + 1;
    const double dy = ly > 0 ? ly - 1 : ly + 1;
    double* t = st->transform;
    t[0] = dx * r[0] * nx;
    t[1] = dx * r[1] * ny;
    t[2] = box[0] + dx * (r[0] * ncx + r[1] * ncy + r[2]);
    t[3] = dy * r[3] * nx;
    t[4] = dy * r[4] * ny;
    t[5] = box[1] + dy * (r[3] * ncx + r[4] * ncy + r[5]);
    // A device axis that runs against the picture (the picture's start, the
    // window's first corner, at the box's far side: a turned picture, or a
    // box that runs backwards) starts on the whole device unit it lies in, as
    // an axis that runs with the picture starts on the box's near side (a
    // millionth kept above it, so that the start still truncates to its own
    // unit through rounding errors). A device whose transform reverses an axis
    // (the raster device's turned page) and one that reverses it itself (the
    // screen's flip), and a page turned by a quarter and the same page
    // unturned, then round each point to the same pixel.
    constexpr double kStartKeeps = 1e-6;
    for (int i = 0; i < 2; i++) {
        const double start = t[3 * i] * win[0] + t[3 * i + 1] * win[1] + t[3 * i + 2];
        const double end = t[3 * i] * win[2] + t[3 * i + 1] * win[3] + t[3 * i + 2];
        const double whole = std::floor(start + kStartKeeps);
        if (end < start && std::fabs(whole) < 2e9) t[3 * i + 2] += whole + kStartKeeps - start;
    }
    // The segment transformation comes first: T . S.
    const float* s = st->segment_transform;
    const bool zero = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0;
    const bool identity = s[0] == 1 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 1 && s[5] == 0;
    if (!zero && !identity) {
        const double a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
        t[0] = a * s[0] + b * s[3];
        t[1] = a * s[1] + b * s[4];
        t[2] = a * s[2] + b * s[5] + c;
        t[3] = d * s[0] + e * s[3];
        t[4] = d * s[1] + e * s[4];
        t[5] = d * s[2] + e * s[5] + f;
    }
    // The inverse, device to VDC.
    double* inv = st->inverse;
    const double det = t[0] * t[4] - t[1] * t[3];
    if (det == 0) {
        std::memset(inv, 0, sizeof st->inverse);
        return;
    }
    inv[0] = t[4] / det;
    inv[1] = -t[1] / det;
    inv[3] = -t[3] / det;
    inv[4] = t[0] / det;
    inv[2] = -(inv[0] * t[2] + inv[1] * t[5]);
    inv[5] = -(inv[3] * t[2] + inv[4] * t[5]);
}
