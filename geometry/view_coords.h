// Conversions between picture coordinates (VDC) and client pixels for the
// view a control shows: used by the hotspot store, the mouse handling and the
// markups. The view window and the extent are four doubles x1 (right),
// y1 (top), x2 (left), y2 (bottom).
#pragma once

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
// The same at a view worked out before: the same pixels as the call above.
QelvonClientPoint VdcToClient(const QelvonViewTransform& t, float x, float y);
// Client pixels to VDC, without rounding; an empty output gives the view's corner.
void ClientToVdc(const QelvonViewGeometry& g, int x, int y, float* vx, float* vy);
// A length in millimetres as pixels along the client's vertical axis (the
// horizontal one when the window is turned by 90 or 270 degrees).
int MmLengthToPixels(const QelvonViewGeometry& g, float millimetres);
// A device point (y up from the bottom of the output) as a client point.
void DevicePointToClient(const QelvonViewGeometry& g, int x, int y, int* cx, int* cy);
// Turns `count` point pairs in place about (cx, cy) by `degrees`.
void RotatePoints(float cx, float cy, float degrees, float* points, int count);
