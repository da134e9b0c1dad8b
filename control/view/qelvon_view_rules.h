// The view geometry of the control as plain functions: fitting the picture
// to the window by the scaling mode and alignments, the view window for a
// zoom factor with the scroll bars it needs, the scroll bars for a view,
// moving a view by screen pixels and paging it. Client size, resolution and
// scroll-bar sizes come in as values, so the rules are tested without a
// window. All arithmetic that reaches an int is done in 64 bits and clamped;
// a zero size or a view that would not be finite leaves everything as it was.
#pragma once

#include <cstdint>

#include "control/object/qelvon_ctrl.h"

// The state the geometry reads and writes.
struct QelvonViewState {
    // The picture: extent (x1 right, y1 top, x2 left, y2 bottom) and
    // millimetres per VDC unit.
    QelvonBox extent;
    double scale = 1.0;
    std::int32_t dpi[2] = {96, 96};
    std::int32_t mapping = 0, halign = 1, valign = 1;
    float rotation = 0;
    // The client area with the shown scroll bars added back (GetClientSize),
    // and the system's bar width and height.
    std::int32_t width = 0, height = 0;
    std::int32_t bar_width = 0, bar_height = 0;
    // What the rules set.
    double zoom = 0;
    QelvonBox view;
    int percent = 0;
    int vscroll = 0, hscroll = 0;
    std::int32_t scroll_x = 0, scroll_y = 0;
    QelvonScrollInfo hbar, vbar;
};

// 0, 1, 2 or 3 for 0, 90, 180 and 270 degrees; -1 for any other angle.
int qelvon_quarter_turns(float degrees);

// The scaling modes: 0 the whole picture, 1 the width, 2 the height, 3 at 100 %.
bool qelvon_known_mapping(std::int32_t mapping);

// The view window in VDC (a view held as fractions of the extent converted).
QelvonBox qelvon_view_in_vdc(const QelvonBox& view, int percent, const QelvonBox& extent);

// Sets zoom (and valign) for the mapping. False, nothing changed, when the
// window, the resolution, the scale or the extent is zero or the zoom would
// not be a positive finite number.
bool qelvon_compute_fit_view(QelvonViewState* g);

// Computes the view window from the zoom, the bars it needs, their ranges,
// pages and positions. `centre` (x, y in VDC) or null. False, nothing
// changed, on a zero window or extent, a zoom that is not positive and
// finite, or a view that would be empty or not finite.
bool qelvon_apply_view(QelvonViewState* g, bool place, const double* centre);

// Sets both bars from the current view for a client rectangle of cw x ch.
void qelvon_update_scroll_bars(QelvonViewState* g, std::int32_t cw, std::int32_t ch);

// Moves all four edges of `view` for a screen offset (a right, b up) on a
// w x h client, by the rotation. False, nothing moved, when w or h is 0.
bool qelvon_offset_view(QelvonBox* view, float rotation, std::int32_t a, std::int32_t b, std::int32_t w,
                        std::int32_t h);

// Screen paging directions.
enum QelvonPageDirection {
    QELVON_PAGE_LEFT = 0,
    QELVON_PAGE_RIGHT = 1,
    QELVON_PAGE_UP = 2,
    QELVON_PAGE_DOWN = 3
};

// Pages the view (direction on the screen) by `amount` pixels or to the
// edge, on a cw x ch client. Answers the event word ("left", "leftedge",
// ...) or null when nothing moved (at a limit, a zero client, an unknown
// direction); `strip` gets the client rectangle to repaint.
const char16_t* qelvon_page_view(QelvonBox* view, int percent, const QelvonBox& extent, float rotation,
                                 int direction, std::int32_t amount, bool to_edge, std::int32_t cw,
                                 std::int32_t ch, QelvonRect* strip);

// A double truncated towards zero into the int range (not finite: 0).
std::int32_t qelvon_clamp_int(double v);
