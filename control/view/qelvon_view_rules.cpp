// The view geometry rules (see qelvon_view_rules.h).
#include "control/view/qelvon_view_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The tolerance by which an extent must exceed the view before a bar shows.
constexpr double kBarTolerance = 1.0000000001;

// A NaN fails here as well, so callers need no separate test for it.
bool finite_positive(double v) {
    return std::isfinite(v) && v > 0;
}

bool finite_box(const QelvonBox& b) {
    return std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2);
}

// |magnitude| with the sign of `like` (positive for 0).
double signed_like(double magnitude, double like) {
    return like < 0 ? -std::fabs(magnitude) : std::fabs(magnitude);
}

// The extent's width and height as shown across and down the window.
void shown_extent(const QelvonViewState& g, double* ew, double* eh) {
    *ew = g.extent.x1 - g.extent.x2;
    *eh = g.extent.y1 - g.extent.y2;
    // Other angles give -1, and -1 % 2 is -1 in C++, so they are not swapped and count as
    // unturned.
    if (qelvon_quarter_turns(g.rotation) % 2 == 1) std::swap(*ew, *eh);
}

// Guards the divisions by resolution, scale and extent that follow. A negative extent is allowed:
// it is one whose axis runs the other way.
bool usable(const QelvonViewState& g, double ew, double eh) {
    return g.width > 0 && g.height > 0 && g.dpi[0] > 0 && g.dpi[1] > 0 && finite_positive(g.scale) &&
           std::isfinite(ew) && std::isfinite(eh) && ew != 0 && eh != 0;
}

}  // namespace

// Infinities and NaN give 0 rather than a limit, while finite values beyond the range stop at its
// ends. The limits are tested before the cast because converting an out-of-range double is
// undefined. The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int32_t qelvon_clamp_int(double v) {
    if (!std::isfinite(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The match is exact, so 360 and -90 also give -1. Callers that index or switch on the result
// raise it to 0 first.
int qelvon_quarter_turns(float degrees) {
    if (degrees == 0.0f) return 0;
    if (degrees == 90.0f) return 1;
    if (degrees == 180.0f) return 2;
    if (degrees == 270.0f) return 3;
    return -1;
}

bool qelvon_known_mapping(std::int32_t mapping) {
    return mapping >= 0 && mapping <= 3;
}

QelvonBox qelvon_view_in_vdc(const QelvonBox& view, int percent, const QelvonBox& extent) {
    if (!percent) return view;
    const double w = extent.x1 - extent.x2, h = extent.y1 - extent.y2;
    return {extent.x2 + w * view.x1, extent.y2 + h * view.y1, extent.x2 + w * view.x2,
            extent.y2 + h * view.y2};
}

// Sets only zoom and valign, and only on success; qelvon_apply_view then turns them into a view.
bool qelvon_compute_fit_view(QelvonViewState* g) {
    double ew, eh;
    shown_extent(*g, &ew, &eh);
    if (!usable(*g, ew, eh)) return false;
    const double s = g->scale, dx = g->dpi[0], dy = g->dpi[1];
    const double cw = g->width, ch = g->height;
    // The window's size in VDC units at zoom 1. At 96 dpi, 960 pixels are 254 mm, which is 254
    // units at scale 1. It takes the extent's sign so that the quotients below come out positive.
    const double fw = signed_like(cw / dx * 25.4 / s, ew);
    const double fh = signed_like(ch / dy * 25.4 / s, eh);
    double z;
    int valign = 0;
    switch (g->mapping) {
        case 2:
            // Fitting the height may leave the width too large for the window. A horizontal bar
            // then takes bar_height off the window, so the zoom is worked out again from the
            // height that remains.
            z = fh / eh;
            if (std::fabs(fw) < z * std::fabs(ew))
                z = signed_like((ch - g->bar_height) / dy * 25.4 / s, eh) / eh;
            break;
        case 3:
            z = 1.0;
            break;
        case 1:
        case 4:
            z = fw / ew;
            // The same with the axes exchanged: a vertical bar narrows the width being fitted.
            if (std::fabs(fh) < std::fabs(eh) * z)
                z = signed_like((cw - g->bar_width) / dx * 25.4 / s, ew) / ew;
            break;
        default:
            valign = 1;
            // The axis with more units per pixel sets the zoom, so that the other fits as well.
            // For a 254 x 254 extent in 960 x 480 pixels at 96 dpi and scale 1, the height
            // governs: 127 / 254 = 0.5.
            z = std::fabs(eh / ch) > std::fabs(ew / cw) ? fh / eh : fw / ew;
            break;
    }
    if (!finite_positive(z)) return false;
    g->zoom = z;
    g->valign = valign;
    return true;
}

// Works out the view from the zoom, then the bars from the view. `place` positions by the
// alignments; otherwise `centre`, if given, is used, or else part of the current view's position.
// All checks come before the first write, so false leaves *g as it was.
bool qelvon_apply_view(QelvonViewState* g, bool place, const double* centre) {
    double ew, eh;
    shown_extent(*g, &ew, &eh);
    if (!usable(*g, ew, eh) || !finite_positive(g->zoom) || !finite_box(g->extent)) return false;
    const int turns = std::max(0, qelvon_quarter_turns(g->rotation));
    const double s = g->scale, dx = g->dpi[0], dy = g->dpi[1], z = g->zoom;
    const double cw = g->width, ch = g->height;
    // Pixels to VDC units across and down the window.
    const double kx = 25.4 / dx / s / z, ky = 25.4 / dy / s / z;

    double vh = signed_like(ch * ky, eh);
    // The tolerance keeps a rounding error in a fitted zoom from bringing up a bar.
    const int vscroll = std::fabs(eh) > std::fabs(vh) * kBarTolerance ? 1 : 0;
    // The order matters: a vertical bar narrows the width that the horizontal test uses, and a
    // horizontal bar then shortens the visible height.
    const double vw = signed_like((vscroll ? cw - g->bar_width : cw) * kx, ew);
    const int hscroll = std::fabs(ew) > std::fabs(vw) * kBarTolerance ? 1 : 0;
    if (hscroll) vh = signed_like((ch - g->bar_height) * ky, eh);

    // Half sizes in picture x (E) and y (F).
    const double E = turns % 2 ? vh / 2 : vw / 2;
    // On a quarter turn the picture's x runs down the window, so its half size comes from the
    // window's height and that of y from the width.
    const double F = turns % 2 ? vw / 2 : vh / 2;

    const QelvonBox& x = g->extent;
    // Starts at the extent's centre, which stands for an alignment of 1 and for any axis not set
    // below.
    double G = x.x2 + (x.x1 - x.x2) / 2, I = x.y2 + (x.y1 - x.y2) / 2;
    if (place) {
        if (g->valign == 0)
            I = x.y1 - F;
        else if (g->valign == 2)
            I = x.y2 + F;
        if (g->halign == 0)
            G = x.x2 + E;
        else if (g->halign == 2)
            G = x.x1 - E;
    } else if (centre) {
        G = centre[0];
        I = centre[1];
    } else {
        // Must read the old view together with its percent flag, before both are replaced below.
        // Mapping 2 keeps the old x centre and the others the old y centre; the remaining axis
        // stays at the extent's centre.
        const QelvonBox cur = qelvon_view_in_vdc(g->view, g->percent, g->extent);
        if (g->mapping == 2)
            G = cur.x2 + (cur.x1 - cur.x2) / 2;
        else
            I = cur.y2 + (cur.y1 - cur.y2) / 2;
    }
    // An axis without a bar shows the whole extent along it. The picture's
    // y runs down the window at 0 and 180 degrees and across it at 90 and
    // 270, so its bar is the vertical or the horizontal one by the rotation.
    const int ybar = turns % 2 ? hscroll : vscroll;
    const int xbar = turns % 2 ? vscroll : hscroll;
    if (!ybar) {
        if (x.y2 < x.y1) {
            if (x.y1 > I + F)
                I = x.y1 - F;
            else if (x.y2 < I - F)
                I = x.y2 + F;
        } else {
            if (x.y2 < I + F)
                I = x.y2 - F;
            else if (x.y1 > I - F)
                I = x.y1 + F;
        }
    }
    if (!xbar) {
        if (x.x2 < x.x1) {
            if (x.x1 > G + E)
                G = x.x1 - E;
            else if (x.x2 < G - E)
                G = x.x2 + E;
        } else {
            if (x.x2 < G + E)
                G = x.x2 - E;
            else if (x.x1 > G - E)
                G = x.x1 + E;
        }
    }
    const QelvonBox view{G + E, I + F, G - E, I - F};
    // A very small half size can vanish when added to a large centre, leaving both edges equal.
    // Such a view would later be divided by its zero size.
    if (!finite_box(view) || view.x1 == view.x2 || view.y1 == view.y2) return false;

    g->vscroll = vscroll;
    g->hscroll = hscroll;
    g->view = view;
    // The view is now in VDC units, so the flag has to be cleared with it.
    g->percent = 0;
    // The share of the extent before the view: x counts from x2, y down from y1. An extent of 0 to
    // 100 with a view of 25 to 75 gives 0.25. A view reaching past the start counts as 0.
    double fx = std::max(0.0, (view.x2 - x.x2) / (x.x1 - x.x2));
    double fy = std::max(0.0, (x.y1 - view.y1) / (x.y1 - x.y2));
    if (turns % 2) std::swap(fx, fy);
    g->scroll_x = g->scroll_y = 0;

    g->hbar = {};
    if (hscroll) {
        // The whole extent in pixels at this zoom, the same unit as page and pos.
        const std::int32_t n = qelvon_clamp_int(s * std::fabs(ew) / 25.4 * dx * z);
        const std::int32_t page = static_cast<std::int32_t>(vscroll ? cw - g->bar_width : cw);
        std::int64_t p = qelvon_clamp_int(fx * n);
        // At these turns the bar runs against the picture's axis, so the position is measured from
        // the other end. With n = 1000, page = 400 and p = 250 it becomes 350. The sum is done in
        // 64 bits since it can fall below the 32-bit range.
        if (turns == 2 || turns == 3) p = std::int64_t{n} - p - page;
        g->hbar = {n, page, static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, INT32_MAX))};
        g->scroll_x = g->hbar.pos;
    }
    g->vbar = {};
    if (vscroll) {
        const std::int32_t m = qelvon_clamp_int(s * std::fabs(eh) / 25.4 * dy * z);
        const std::int32_t page = static_cast<std::int32_t>(hscroll ? ch - g->bar_height : ch);
        std::int64_t p = qelvon_clamp_int(m * fy);
        // The vertical bar is mirrored at 90 and 180 degrees, not at 180 and 270 like the
        // horizontal one.
        if (turns == 1 || turns == 2) p = std::int64_t{m} - p - page;
        g->vbar = {m, page, static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, INT32_MAX))};
        g->scroll_y = g->vbar.pos;
    }
    return true;
}

// Derives the bars from the current view alone, without the zoom. cw and ch become the page sizes
// unchanged, with no bar width taken off, and neither the vscroll and hscroll flags nor scroll_x
// and scroll_y are touched.
void qelvon_update_scroll_bars(QelvonViewState* g, std::int32_t cw, std::int32_t ch) {
    const QelvonBox& x = g->extent;
    const QelvonBox v = qelvon_view_in_vdc(g->view, g->percent, g->extent);
    const int turns = std::max(0, qelvon_quarter_turns(g->rotation));
    float rx = static_cast<float>((x.x1 - x.x2) / (v.x1 - v.x2));
    float ry = static_cast<float>((x.y1 - x.y2) / (v.y1 - v.y2));
    // fx counts from the smaller x and fy from the greater y, whichever corner of the extent holds
    // it.
    double fx = x.x1 > x.x2 ? (v.x2 - x.x2) / (x.x1 - x.x2) : (v.x1 - x.x1) / (x.x2 - x.x1);
    double fy = x.y1 > x.y2 ? (x.y1 - v.y1) / (x.y1 - x.y2) : (x.y2 - v.y2) / (x.y2 - x.y1);
    // A view of zero size gives an infinity or a NaN here; the scroll position then falls back to
    // 0.
    fx = std::isfinite(fx) ? std::max(0.0, fx) : 0.0;
    fy = std::isfinite(fy) ? std::max(0.0, fy) : 0.0;
    if (turns % 2) {
        std::swap(rx, ry);
        std::swap(fx, fy);
    }
    auto bar = [](std::int32_t page, float r, double f, bool mirrored) {
        QelvonScrollInfo info;
        info.page = page;
        // Written as a negation so that NaN is refused too. A view as large as the extent gets a
        // page but no range.
        if (!(std::isfinite(r) && r > 1.0f)) return info;
        // The view fills one page, so the extent is r pages long: 400 pixels at r = 2.5 give 1000.
        info.max = qelvon_clamp_int(static_cast<double>(page) * r);
        std::int64_t p = qelvon_clamp_int(f * info.max);
        if (mirrored) p = std::int64_t{info.max} - p - page;
        info.pos = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, INT32_MAX));
        return info;
    };
    g->hbar = bar(cw, rx, fx, turns == 2 || turns == 3);
    g->vbar = bar(ch, ry, fy, turns == 1 || turns == 2);
}

// Moves the view by a pixels across and b pixels down the window's axes, keeping its size. *view
// changes only when true is returned.
bool qelvon_offset_view(QelvonBox* view, float rotation, std::int32_t a, std::int32_t b, std::int32_t w,
                        std::int32_t h) {
    if (w <= 0 || h <= 0) return false;
    const double rw = view->x1 - view->x2, rh = view->y1 - view->y2;
    double dx, dy;
    switch (std::max(0, qelvon_quarter_turns(rotation))) {
        case 1:
            dx = rw * b / h;
            // a is made a double before the sign change, because negating the lowest 32-bit
            // integer would overflow.
            dy = rh * -static_cast<double>(a) / w;
            break;
        case 2:
            dx = rw * -static_cast<double>(a) / w;
            dy = rh * -static_cast<double>(b) / h;
            break;
        case 3:
            dx = rw * -static_cast<double>(b) / h;
            dy = rh * a / w;
            break;
        default:
            // Pixels become a share of the view: a = 50 in a window 200 wide moves a view 100
            // units wide by 25. rw comes first so that the division is not done in integers.
            dx = rw * a / w;
            dy = rh * b / h;
            break;
    }
    const QelvonBox moved{view->x1 + dx, view->y1 + dy, view->x2 + dx, view->y2 + dy};
    if (!finite_box(moved)) return false;
    *view = moved;
    return true;
}

// Returns the name of the move, or null with *view and *strip untouched when there is none. The
// view is moved in the units it is held in, fractions or VDC, so nothing is converted.
const char16_t* qelvon_page_view(QelvonBox* view, int percent, const QelvonBox& extent, float rotation,
                                 int direction, std::int32_t amount, bool to_edge, std::int32_t cw,
                                 std::int32_t ch, QelvonRect* strip) {
    if (direction < 0 || direction > 3 || cw <= 0 || ch <= 0) return nullptr;
    const int turns = std::max(0, qelvon_quarter_turns(rotation));
    // Screen direction to picture direction, by the rotation.
    static const int kTurned[4][4] = {
        {0, 1, 2, 3},  // 0 degrees
        {2, 3, 1, 0},  // 90: left->up, right->down, up->right, down->left
        {1, 0, 3, 2},  // 180
        {3, 2, 0, 1},  // 270: left->down, right->up, up->left, down->right
    };
    const int picture = kTurned[turns][direction];
    // The limits: the extent, or 0 and 1 for a view held as fractions.
    const double lx = percent ? 0.0 : extent.x2, rx = percent ? 1.0 : extent.x1;
    const double by = percent ? 0.0 : extent.y2, ty = percent ? 1.0 : extent.y1;
    // The signs let the limit tests below serve an extent that runs either way.
    const double sx = rx >= lx ? 1.0 : -1.0, sy = ty >= by ? 1.0 : -1.0;
    QelvonBox v = *view;
    const double w = v.x1 - v.x2, h = v.y1 - v.y2;
    // Going to an edge keeps the view's size and succeeds even when it is already there.
    if (to_edge) {
        switch (picture) {
            case 0:
                v.x2 = lx, v.x1 = lx + w;
                break;
            case 1:
                v.x1 = rx, v.x2 = rx - w;
                break;
            case 2:
                v.y1 = ty, v.y2 = ty - h;
                break;
            default:
                v.y2 = by, v.y1 = by + h;
                break;
        }
    } else {
        // With 400 pixels across and a view 100 units wide, an amount of 40 moves it 10 units. w
        // and h keep their sign, so a reversed view steps the right way.
        const double across = turns % 2 ? ch : cw, down = turns % 2 ? cw : ch;
        const double magnitude = std::fabs(static_cast<double>(amount));
        const double stepx = magnitude * w / across, stepy = magnitude * h / down;
        switch (picture) {
            case 0:  // already at or beyond the left limit
                // Only the starting position is tested: a step begun short of the limit may carry
                // the view past it.
                if ((v.x2 - lx) * sx <= 0) return nullptr;
                v.x1 -= stepx, v.x2 -= stepx;
                break;
            case 1:
                if ((v.x1 - rx) * sx >= 0) return nullptr;
                v.x1 += stepx, v.x2 += stepx;
                break;
            case 2:
                if ((v.y1 - ty) * sy >= 0) return nullptr;
                v.y1 += stepy, v.y2 += stepy;
                break;
            default:
                if ((v.y2 - by) * sy <= 0) return nullptr;
                v.y1 -= stepy, v.y2 -= stepy;
                break;
        }
    }
    if (!finite_box(v)) return nullptr;
    *view = v;
    static const char16_t* const kStep[4] = {u"left", u"right", u"up", u"down"};
    static const char16_t* const kEdge[4] = {u"leftedge", u"rightedge", u"top", u"bottom"};
    if (strip) {
        // One pixel more than the step is repainted. The double keeps the lowest 32-bit integer
        // from overflowing when its sign is dropped.
        const std::int32_t n = to_edge ? 0 : qelvon_clamp_int(std::fabs(static_cast<double>(amount)) + 1);
        // The strip goes by the screen direction, not the turned one. Paging right by 40 in a
        // window 400 wide gives x from 359 to 400; a move to an edge repaints the whole window.
        switch (to_edge ? -1 : direction) {
            case QELVON_PAGE_LEFT:
                *strip = {0, 0, std::min(n, cw), ch};
                break;
            case QELVON_PAGE_RIGHT:
                *strip = {std::max(0, cw - n), 0, cw, ch};
                break;
            case QELVON_PAGE_UP:
                *strip = {0, 0, cw, std::min(n, ch)};
                break;
            case QELVON_PAGE_DOWN:
                *strip = {0, std::max(0, ch - n), cw, ch};
                break;
            default:
                *strip = {0, 0, cw, ch};
                break;
        }
    }
    return to_edge ? kEdge[direction] : kStep[direction];
}
