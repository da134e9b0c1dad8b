// Routines the device's slots and id lists name that come with later work:
// the drawing emulation (curves, markers, non-axis-aligned ellipses, huge
// arcs) and the PIP traces. Until then each one refuses the call with -1 (not
// supported) and draws nothing; only the dots (marker type 1), which
// zero-length lines and degenerate shapes become, are drawn by the device
// itself.
#include "devices/screen/win_state.h"

namespace {
int refused() {
    return -1;
}
}  // namespace

int em_polymarker(void* device, void* argument, void* record) {
    const auto* marker = static_cast<const dara_marker_attr*>(argument);
    if (marker && marker->type == 1) return win_dots(device, argument, record);
    return refused();
}
int em_nubspline_slot(void*, void*, void*) {
    return refused();
}
int em_nurbspline_slot(void*, void*, void*) {
    return refused();
}
int em_arcs(void*, void*, void*) {
    return refused();
}
int em_hyperbolic_arc(void*, void*, void*) {
    return refused();
}
int em_parabolic_arc(void*, void*, void*) {
    return refused();
}
int em_rectangle(void*, void*, void*) {
    return refused();
}
int em_circle(void*, void*, void*) {
    return refused();
}
int em_ellipse(void*, void*, void*) {
    return refused();
}
int em_pip_gdp4(void*, void*, void*) {
    return refused();
}
int em_oldpipt(void*, void*, void*) {
    return refused();
}
int em_pip_trace(void*, void*, void*) {
    return refused();
}
int em_pip_escapes(void*, void*, void*) {
    return refused();
}
