// Curve and marker emulation: device-independent drawing of the curve
// primitives and of polymarkers for devices that do not draw them natively.
//
// Each slot-shaped routine takes (device handle, attribute argument, record)
// like a device slot, turns the primitive into integer device points and
// draws through the slots of the interpreter's current slot table: open
// curves through polyline, closed shapes through fill_area, markers through
// vectors. The record passed on carries the caller's extent-tracking flag and
// extent; while the flag is set the extent the slot widened is copied back.
// Work arrays live on the stack or in tracked blocks freed before return.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"

// A degenerate hyperbolic arc (parallel axes, or a vector on or beyond an
// asymptote).
constexpr int EM_ST_DEGENERATE = 309;

// Test instrument: when set to n > 0, the n-th following work block the
// routines ask for is refused (then it stays 0).
extern int em_test_refuse_block;
// Test instrument: when set, a closed shape reaches the fill_area slot with
// every point it was traced with, those far off the device too.
extern bool em_test_keep_far_runs;

// ---- slot routines ----

// Polymarker slot: marker attributes, dara_primitive of marker positions.
// -1 for a marker type outside 1 to 5, else the status of the last vectors
// call.
int em_polymarker(void* device, void* argument, void* record);
// Spline slots: line attributes, dara_prim_spline.
int em_nubspline_slot(void* device, void* argument, void* record);
int em_nurbspline_slot(void* device, void* argument, void* record);
// Polybezier slot: line attributes, dara_prim_bezier. Also the compound text
// path services: with the argument 0 the first word is a double that
// receives the length of the integer polyline; with the argument 1 it holds
// a distance d and receives the point (x, y) at that distance along the
// polyline and, when the generalized text path mode is 2, the direction
// angle as a third double. A distance beyond the end stores nothing.
int em_polybezier(void* device_or_result, void* argument, void* record);
// Rectangle slot: fill attributes, dara_prim_rect.
int em_rectangle(void* device, void* argument, void* record);
// Circle slot: fill attributes, dara_prim_circle.
int em_circle(void* device, void* argument, void* record);
// Ellipse and elliptical arc slots: dara_line_fill_attr, dara_prim_ellipse.
int em_ellipse(void* device, void* argument, void* record);
// Circular arc slots: dara_line_fill_attr, dara_prim_arc.
int em_arcs(void* device, void* argument, void* record);
// Hyperbolic arc slot: line attributes, dara_prim_hyperbola; 309 when
// degenerate.
int em_hyperbolic_arc(void* device, void* argument, void* record);
// Parabolic arc slot: line attributes, dara_prim_parabola.
int em_parabolic_arc(void* device, void* argument, void* record);

// ---- building blocks ----

// The cubic coefficients of one Bezier segment in one coordinate:
// P(t) = ((a t + b) t + c) t + p0.
void em_bezier_coefficients(double p0, double p1, double p2, double p3, double* a, double* b, double* c);

// Splines of `order` over `count` control points (x, y pairs), count + order
// knots and the parameter range [start, end], sampled at 10 count + 1 values
// (nothing is drawn for an empty range). `head`, when given, supplies the
// extent-tracking flag and extent. Polyline status; 301 without memory; -1
// for an order outside 1 to EM_MAX_SPLINE_ORDER.
constexpr int EM_MAX_SPLINE_ORDER = 32;
int em_nubspline(void* device, dara_line_attr* line, int order, int count, const double* points,
                 const double* knots, double start, double end, dara_primitive* head = nullptr);
int em_nurbspline(void* device, dara_line_attr* line, int order, int count, const double* points,
                  const double* knots, double start, double end, const double* weights,
                  dara_primitive* head = nullptr);

// The parabolic arc from a through b with tangents meeting at t: 31 points.
int em_parabolic_arc_draw(void* device, dara_line_attr* line, double ax, double ay, double bx, double by,
                          double tx, double ty, dara_primitive* head = nullptr);
// The hyperbolic arc about (cx, cy) with transverse and conjugate radius
// vectors u and v, from the start vector to the end vector (relative to the
// centre); 309 when degenerate.
int em_hyperbolic_arc_draw(void* device, dara_line_attr* line, double cx, double cy, double ux, double uy,
                           double vx, double vy, double sx, double sy, double ex, double ey,
                           dara_primitive* head = nullptr);

// The spans of a filled disc of `radius` about (cx, cy) as point pairs, at
// most `max_points` points into `out`; *count receives the points written.
// 0; -2 when the work arrays cannot be allocated; -3 when the maximum is
// reached (the spans written so far are kept).
int em_polymarker_dot(int max_points, int radius, int cx, int cy, dara_point* out, int* count);
// The number of points the disc of `radius` needs.
int em_polymarker_dot_points(int radius);
