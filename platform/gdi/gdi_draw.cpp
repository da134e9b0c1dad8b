// Primitives, paths, clip selection, blits and comment records: each call is
// turned into device-space geometry and either added to the path being built
// or handed to the context's backend.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/gdi/gdi_internal.h"

using namespace gdi_impl;
using gdi_geom::DPoint;
using gdi_geom::Figure;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The sums are made in double, so that far coordinates and origins cannot overflow an int on the
// way. With a window origin of (10, 0), a viewport origin of (0, 5) and equal extents, logical
// (30, 7) gives device (20, 12).
DPoint dev(gdi_dc* dc, int x, int y) {
    // Equal extents and no world transform (a page drawn pixel for pixel): the mapping only
    // moves whole points, and to_device's scaling and rounding give exactly this.
    const DcState& s = dc->st;
    // Two zero extents are equal as well, so they are tested for by themselves and left to
    // to_device. The same test stands in dev_points and the two must stay alike, or a polygon's
    // corner and a line's end at one logical point could land on different device points.
    if (s.graphics_mode != GDI_GM_ADVANCED && s.win_ext.cx == s.vp_ext.cx && s.win_ext.cy == s.vp_ext.cy &&
        s.win_ext.cx != 0 && s.win_ext.cy != 0)
        return DPoint{double(x) - s.win_org.x + s.vp_org.x, double(y) - s.win_org.y + s.vp_org.y};
    return to_device(dc, x, y);
}

// Appends the device points of `count` logical points: the mapping's test is made once for all.
void dev_points(gdi_dc* dc, const gdi_point* points, int count, std::vector<DPoint>& out) {
    // Only appends: what `out` holds already stays, so a caller that uses a list again clears it
    // first, as gdi_polygon does.
    const DcState& s = dc->st;
    if (s.graphics_mode != GDI_GM_ADVANCED && s.win_ext.cx == s.vp_ext.cx && s.win_ext.cy == s.vp_ext.cy &&
        s.win_ext.cx != 0 && s.win_ext.cy != 0) {
        for (int i = 0; i < count; ++i)
            out.push_back(DPoint{double(points[i].x) - s.win_org.x + s.vp_org.x,
                                 double(points[i].y) - s.win_org.y + s.vp_org.y});
        return;
    }
    for (int i = 0; i < count; ++i) out.push_back(to_device(dc, points[i].x, points[i].y));
}

// A box in device space, normalised, with the right and bottom edge left out (compatible mode).
struct DBox {
    double x0, y0, x1, y1;
};
// Maps two opposite corners, in whatever order the caller or the mapping leaves them, and sorts
// them afterwards. Here the box functions (rectangle, ellipse, arcs, rounded rectangle) get their
// common idea of which pixels a box covers.
DBox device_box(gdi_dc* dc, int left, int top, int right, int bottom) {
    DPoint a = dev(dc, left, top), b = dev(dc, right, bottom);
    DBox r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    // The pixel comes off after the mapping, so it is one device unit at any scale: 10..20 drawn
    // one to one becomes 10..19. The max keeps an empty or very thin box from turning inside out:
    // 10..10 stays 10..10 and does not become 10..9.
    if (dc->st.graphics_mode == GDI_GM_COMPATIBLE) {
        r.x1 = std::max(r.x0, r.x1 - 1);
        r.y1 = std::max(r.y0, r.y1 - 1);
    }
    return r;
}

// A count of pieces, kept within [lo, hi] before it becomes an int (lo for a value that is not a
// number: huge or broken coordinates).
int piece_count(double n, int lo, int hi) {
    // Written as a negated comparison on purpose: a NaN fails `n > lo` and so gives lo, where `n
    // <= lo` would let it through to the cast. Converting a double beyond int's range is
    // undefined, hence the test against hi before the cast as well.
    if (!(n > lo)) return lo;
    return n < hi ? static_cast<int>(n) : hi;
}

int arc_segments(double rx, double ry, double sweep) {
    const double r = std::max({rx, ry, 0.5});
    const double step = std::sqrt(0.8 / r);  // chord error about 0.1 pixel
    return piece_count(std::ceil(std::fabs(sweep) / step), 4, 16384);
}

// Points on the ellipse of the box from angle a0 over `sweep` radians (device angles, y down).
// The cosines and sines of a whole turn from angle 0 in n pieces, worked out
// once for each n up to kKeptTurns and shared by every thread: whole ellipses
// of one piece count (most of a drawing's) take the very same values again.
// The tables are plain globals, let go when the library goes (a thread's own
// kept objects with destructors would keep a loaded library from unloading).
constexpr int kKeptTurns = 256;

// Slot n owns an array of n + 1 points once whole_turn has put it there, and slot 0 stays null.
// Pointers handed out are only borrowed: they hold until the library's globals are destroyed and
// must not be freed by the user. By arc_segments' rule, 256 pieces are enough for radii up to
// about 1328 pixels.
struct TurnTables {
    std::atomic<const DPoint*> t[kKeptTurns + 1] = {};
    ~TurnTables() {
        for (auto& p : t) delete[] p.exchange(nullptr);
    }
};
TurnTables g_turns;

// Gives the kept table for n pieces, making it at first use, or null when n is out of range, which
// sends add_arc_points to its own loop. The acquire load pairs with the release in the exchange
// below: a thread that sees the pointer also sees the points written before it was published.
const DPoint* whole_turn(int n) {
    if (n < 1 || n > kKeptTurns) return nullptr;
    std::atomic<const DPoint*>& slot = g_turns.t[n];
    if (const DPoint* kept = slot.load(std::memory_order_acquire)) return kept;
    DPoint* fresh = new DPoint[static_cast<std::size_t>(n) + 1];
    for (int i = 0; i <= n; ++i) {
        // The order of the operations matters: add_arc_points works out a0 + sweep * i / n,
        // multiplying before it divides, and the same order here gives the same bits. An ellipse
        // then looks the same whether its points come from the table or from the loop.
        const double a = 0 + 2 * kPi * i / n;  // as add_arc_points works it out
        fresh[i] = {std::cos(a), std::sin(a)};
    }
    const DPoint* none = nullptr;
    // Two threads may fill a table for the same n at once; just one exchange succeeds. For the
    // loser the exchange writes the winner's pointer into `none`, which is why `none` is returned
    // after the loser's own array has been freed.
    if (slot.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;  // another thread kept its own first: the same values
    return none;
}

// Appends n + 1 points, both ends included, so a whole turn repeats its start and the callers that
// close the figure drop the last point. The sign of `sweep` sets the direction: positive runs
// clockwise on the device, since y points down.
void add_arc_points(std::vector<DPoint>& out, const DBox& b, double a0, double sweep) {
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    const double rx = (b.x1 - b.x0) / 2, ry = (b.y1 - b.y0) / 2;
    const int n = arc_segments(rx, ry, sweep);
    out.reserve(out.size() + static_cast<std::size_t>(n) + 1);
    // The comparison with 2 * kPi is meant to be exact: whole ellipses pass that very expression
    // with a start of 0. Another start, a part of a turn or more than kKeptTurns pieces falls
    // through to the loop below, which needs no table.
    if (const DPoint* t = a0 == 0 && sweep == 2 * kPi ? whole_turn(n) : nullptr) {
        for (int i = 0; i <= n; ++i) out.push_back({cx + rx * t[i].x, cy + ry * t[i].y});
        return;
    }
    for (int i = 0; i <= n; ++i) {
        const double t = a0 + sweep * i / n;
        out.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
    }
}

// The angle is the ellipse's own parameter, not the plain angle of the radial: each offset is
// divided by its radius first. With radii 100 and 50, the offset (100, 50) gives atan2(1, 1) = 45
// degrees, and the ellipse's point there, (70.7, 35.4), does lie on that radial.
double radial_angle(const DBox& b, DPoint p) {
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    // The tiny lower bound keeps a flat box from dividing by zero. A radial point on the centre
    // itself has no direction and counts as angle 0 below.
    const double rx = std::max((b.x1 - b.x0) / 2, 1e-9), ry = std::max((b.y1 - b.y0) / 2, 1e-9);
    const double dx = p.x - cx, dy = p.y - cy;
    if (dx == 0 && dy == 0) return 0;
    return std::atan2(dy / ry, dx / rx);
}

// Appends the curve without its start, which the caller's list already ends with. The points are
// taken by value for a reason: points_shape passes `pts.back()` of the very list that grows here,
// and a reference to it would dangle once the list moves its storage.
void flatten_bezier(std::vector<DPoint>& out, DPoint p0, DPoint p1, DPoint p2, DPoint p3) {
    // The length of the control polygon is never less than the curve's own, so it serves as a
    // cheap upper estimate. The number of pieces grows with its square root: 100 pixels give 20
    // pieces, 400 give 40, and short curves still get 4.
    const double len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                       std::hypot(p3.x - p2.x, p3.y - p2.y);
    const int n = piece_count(std::ceil(std::sqrt(std::max(len, 0.0)) * 2), 4, 4096);
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        const double a = u * u * u, bb = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back(
            {a * p0.x + bb * p1.x + c * p2.x + d * p3.x, a * p0.y + bb * p1.y + c * p2.y + d * p3.y});
    }
}

// ---- paths ----

void path_add_figure(gdi_dc* dc, const Figure& f) {
    // Writes one figure as a move followed by lines, the form points_shape reads back. Being
    // closed is a flag on the last point and not an extra point, so a closed figure of one point
    // carries the flag on its move.
    if (f.points.empty()) return;
    dc->path.push_back({f.points[0], GDI_PT_MOVETO});
    for (std::size_t i = 1; i < f.points.size(); ++i) dc->path.push_back({f.points[i], GDI_PT_LINETO});
    if (f.closed) dc->path.back().type |= GDI_PT_CLOSEFIGURE;
}

// Rebuilds figures from a flat list of path points. A figure starts at a move, at the very first
// point, and at a point that follows a closed figure. Curves are turned into lines here, so the
// shapes handed to a backend or to the rasterizer hold nothing but straight pieces.
Shape points_shape(const std::vector<PathPoint>& path) {
    Shape s;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::uint8_t kind = path[i].type & ~GDI_PT_CLOSEFIGURE;
        if (kind == GDI_PT_MOVETO || s.figures.empty() || s.figures.back().closed) {
            s.figures.emplace_back();
            s.figures.back().points.push_back(path[i].p);
        } else if (kind == GDI_PT_BEZIERTO && i + 2 < path.size()) {
            auto& pts = s.figures.back().points;
            flatten_bezier(pts, pts.back(), path[i].p, path[i + 1].p, path[i + 2].p);
            // Steps to the curve's third point before the closing flag is looked at below, because
            // the flag of a closed curve sits on that point. A curve type with fewer than two
            // points after it does not get here and is taken as a line's end.
            i += 2;
        } else {
            s.figures.back().points.push_back(path[i].p);
        }
        if (path[i].type & GDI_PT_CLOSEFIGURE) s.figures.back().closed = true;
    }
    return s;
}

Shape path_shape(gdi_dc* dc) {
    return points_shape(dc->path);
}

// ---- resolving the selected objects ----

bool stroke_pen(gdi_dc* dc, StrokePen& out) {
    // The pen is looked up at the moment of drawing, so the outline follows what is selected now
    // and, for a path, not what was selected while the path was built. A result of false means
    // that there is nothing to stroke; draw and use_path do not count it as a failure.
    Object* o = find_any(dc->st.pen);
    if (!o) return false;
    const PenData& p = o->pen;
    if (p.style == GDI_PS_NULL) return false;
    out.color = p.color;
    out.style = p.style;
    out.cosmetic = p.kind == GDI_PEN_COSMETIC;
    out.cap = p.cap;
    out.join = p.join;
    out.miter_limit = dc->st.miter_limit;
    // A cosmetic pen is one device pixel wide whatever the mapping, and returns before the dash
    // lengths are read: `dashes` stays empty and only `style` tells the backend how the line is
    // broken.
    if (out.cosmetic) {
        out.width = 1;
        return true;
    }
    // A geometric pen scales with the mapping but does not get thinner than a pixel, so that lines
    // stay visible when a drawing is zoomed far out. The dash lengths go through the same scale,
    // without that lower bound.
    out.width = std::max(1.0, scale_length(dc, p.width));
    for (std::uint32_t d : p.dashes) out.dashes.push_back(scale_length(dc, d));
    return true;
}

// The pointer leads into the brush object and is borrowed for the one backend call that follows.
// Null, for a missing or hollow brush, means an unfilled shape and leaves the caller's result at
// success.
const BrushData* fill_brush(gdi_dc* dc) {
    Object* o = find_any(dc->st.brush);
    if (!o || o->brush.style == GDI_BS_HOLLOW) return nullptr;
    return &o->brush;
}

// Draws a shape: into the path while one is being built, else filled (closed shapes) and stroked.
int draw(gdi_dc* dc, const Shape& shape, bool fill) {
    // path_state is 0 without a path, 1 between gdi_begin_path and gdi_end_path, and 2 once the
    // path is finished. While it is 1 nothing reaches the backend and `fill` is ignored: whether
    // the figures are filled or stroked is decided later by the call that uses the path.
    if (dc->path_state == 1) {
        for (const Figure& f : shape.figures) path_add_figure(dc, f);
        return 1;
    }
    SectionSync sync(dc);
    int ok = 1;
    // The fill goes first so that the outline lies over its edge. A fill that fails does not stop
    // the stroke from being tried; the result is 1 only when neither of them failed.
    if (fill)
        if (const BrushData* b = fill_brush(dc))
            ok &= dc->backend->fill(dc, shape, dc->st.fill_mode == GDI_WINDING, *b) ? 1 : 0;
    StrokePen pen;
    if (stroke_pen(dc, pen)) ok &= dc->backend->stroke(dc, shape, pen) ? 1 : 0;
    return ok;
}

Shape box_shape(const DBox& b) {
    Shape s;
    Figure f;
    f.points = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    f.closed = true;
    s.figures.push_back(std::move(f));
    return s;
}

// The three kinds differ only in how the arc's ends are joined: Arc leaves them open, Chord closes
// straight from the end to the start, and Pie closes through the box's centre, which arc_shape
// puts in as the first point.
enum class ArcKind { Arc, Pie, Chord };

// The two radial points only give directions from the box's centre; they need not lie on the
// ellipse. The box has already lost its right and bottom pixel in compatible mode, so the angles
// are measured from the centre of the ellipse that is really drawn.
Shape arc_shape(gdi_dc* dc, ArcKind kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    const DBox box = device_box(dc, l, t, r, b);
    const double a0 = radial_angle(box, dev(dc, xs, ys));
    const double a1 = radial_angle(box, dev(dc, xe, ye));
    // Counter-clockwise on the device (y down) means decreasing angles.
    double sweep;
    if (dc->st.arc_direction == GDI_AD_COUNTERCLOCKWISE) {
        // Each angle lies within -pi to pi, so their difference plus 4 pi is positive and fmod
        // gives a value from 0 up to, but not including, 2 pi. From 0 (right) to -pi/2 (up) the
        // counter-clockwise sweep is -pi/2, while the clockwise one is 3 pi/2, the long way round.
        sweep = -std::fmod(a0 - a1 + 4 * kPi, 2 * kPi);
        // Radials in the same direction leave a remainder of 0, which stands for the whole ellipse
        // and not for an empty arc.
        if (sweep == 0) sweep = -2 * kPi;
    } else {
        sweep = std::fmod(a1 - a0 + 4 * kPi, 2 * kPi);
        if (sweep == 0) sweep = 2 * kPi;
    }
    Figure f;
    if (kind == ArcKind::Pie) f.points.push_back({(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2});
    add_arc_points(f.points, box, a0, sweep);
    f.closed = kind != ArcKind::Arc;
    Shape s;
    s.figures.push_back(std::move(f));
    return s;
}

std::string box_args(gdi_dc* dc, int l, int t, int r, int b) {
    return fmt("%s %d %d %d %d", dc_text(dc).c_str(), l, t, r, b);
}

}  // namespace

// ---- primitives ----

int gdi_move_to(gdi_dc* dc, int x, int y, gdi_point* old) {
    GDI_CALL(int, "move_to", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(0);
    if (old) *old = dc->st.position;
    // The position is kept in logical units, so a later change of the mapping moves it on the
    // device. An open path gets no point here: the next gdi_line_to sees that the path does not
    // end at the position and adds the move itself. A move that is followed by nothing thus leaves
    // no trace in the path.
    dc->st.position = {x, y};
    GDI_RECORD(dc, move_to, x, y);
    GDI_RET(1);
}

int gdi_line_to(gdi_dc* dc, int x, int y) {
    GDI_CALL(int, "line_to", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(0);
    // Both ends are mapped before the position is overwritten on the next line; the other way
    // round, the line would start and end at the same point.
    const DPoint a = dev(dc, dc->st.position.x, dc->st.position.y), b = dev(dc, x, y);
    dc->st.position = {x, y};
    GDI_RECORD(dc, line_to, x, y);
    if (dc->path_state == 1) {
        // The line goes on with the open figure only if the path ends exactly at its start. Lines
        // to (10, 0) and then (10, 10) from (0, 0) give one move and two lines. After
        // gdi_close_figure, a gdi_move_to elsewhere or a changed mapping, a move is added and a
        // new figure begins.
        const bool joined = !dc->path.empty() && !(dc->path.back().type & GDI_PT_CLOSEFIGURE) &&
                            dc->path.back().p.x == a.x && dc->path.back().p.y == a.y;
        if (!joined) dc->path.push_back({a, GDI_PT_MOVETO});
        dc->path.push_back({b, GDI_PT_LINETO});
        GDI_RET(1);
    }
    Shape s;
    s.figures.push_back(Figure{{a, b}, false});
    GDI_RET(draw(dc, s, false));
}

// Unlike gdi_line_to, this neither starts at the current position nor changes it, and inside a
// path its figure begins with its own move even where the path already ends there.
int gdi_polyline(gdi_dc* dc, const gdi_point* points, int count) {
    GDI_CALL(int, "polyline",
             fmt("%s %d %s", dc_text(dc).c_str(), count, points_text(points, count).c_str()));
    if (!valid(dc) || !points || count < 2) GDI_RET(0);
    GDI_RECORD(dc, poly, PolyKind::Polyline, points, count, nullptr, 0);
    Shape s;
    s.figures.emplace_back();
    s.figures[0].points.reserve(static_cast<std::size_t>(count));
    dev_points(dc, points, count, s.figures[0].points);
    GDI_RET(draw(dc, s, false));
}

int gdi_poly_polyline(gdi_dc* dc, const gdi_point* points, const std::uint32_t* counts, int polylines) {
    std::string args;
    // The trace text is put together before the arguments are checked, so it has to test the
    // pointers and the number of lines by itself. The offset is 64 bits wide because the counts
    // are added up unchecked here, and a list of 2^24 points or more is named by its count only.
    if (trace_on() && points && counts && polylines > 0) {
        std::int64_t at = 0;
        for (int i = 0; i < polylines; ++i) {
            args += fmt(" [%u]", counts[i]);
            if (counts[i] < (1u << 24)) args += " " + points_text(points + at, static_cast<int>(counts[i]));
            at += counts[i];
        }
    }
    GDI_CALL(int, "poly_polyline", fmt("%s %d%s", dc_text(dc).c_str(), polylines, args.c_str()));
    if (!valid(dc) || !points || !counts || polylines <= 0) GDI_RET(0);
    Shape s;
    s.figures.reserve(static_cast<std::size_t>(polylines));
    std::size_t at = 0;
    for (int i = 0; i < polylines; ++i) {
        // The counts are checked while the figures are being built, ahead of recording and
        // drawing, so one line with fewer than two points refuses the call as a whole and leaves
        // nothing half drawn.
        if (counts[i] < 2) GDI_RET(0);
        Figure f;
        f.points.reserve(counts[i]);
        for (std::uint32_t k = 0; k < counts[i]; ++k, ++at)
            f.points.push_back(dev(dc, points[at].x, points[at].y));
        s.figures.push_back(std::move(f));
    }
    // The recorder takes the total number of points as an int; a longer call is drawn but not
    // recorded.
    if (at <= static_cast<std::size_t>(INT32_MAX))
        GDI_RECORD(dc, poly, PolyKind::PolyPolyline, points, static_cast<int>(at), counts, polylines);
    GDI_RET(draw(dc, s, false));
}

namespace {
// Lends the context's polygon shape to one polygon (or a shape of its own when it is lent
// already); lists grown past 4096 points are given back after the polygon.
class PolygonShape {
public:
    // `lent_` tells whether this lease is the one that took the context's shape. A second lease
    // made while the first still lives finds the shape taken and works on `own_`, so the two
    // cannot overwrite each other's points.
    explicit PolygonShape(gdi_dc* dc) : dc_(dc), lent_(!dc->polygon_shape_lent) {
        if (lent_) dc_->polygon_shape_lent = true;
    }
    ~PolygonShape() {
        // Only the lease that took the shape hands it back; a nested one must leave the mark
        // alone, since the outer lease still uses the shape.
        if (!lent_) return;
        // Swapping with an empty vector really frees the storage, which clear() would keep. Small
        // lists hold on to theirs, and that is what lets the next small polygon do without an
        // allocation.
        for (Figure& f : dc_->polygon_shape.figures)
            if (f.points.capacity() > 4096) std::vector<DPoint>().swap(f.points);
        dc_->polygon_shape_lent = false;
    }
    PolygonShape(const PolygonShape&) = delete;
    PolygonShape& operator=(const PolygonShape&) = delete;
    Shape& get() { return lent_ ? dc_->polygon_shape : own_; }

private:
    gdi_dc* dc_;
    bool lent_;
    Shape own_;
};
}  // namespace

int gdi_polygon(gdi_dc* dc, const gdi_point* points, int count) {
    GDI_CALL(int, "polygon", fmt("%s %d %s", dc_text(dc).c_str(), count, points_text(points, count).c_str()));
    if (!valid(dc) || !points || count < 2) GDI_RET(0);
    GDI_RECORD(dc, poly, PolyKind::Polygon, points, count, nullptr, 0);
    // The context's shape is lent to one polygon at a time, so that small polygons allocate
    // nothing.
    PolygonShape lease(dc);
    Shape& s = lease.get();
    // The figure is made anew only if there is not exactly one; otherwise it stays, and clear()
    // below empties its list without giving up the storage. `lease` must outlive `s`, which refers
    // either into the context or into the lease itself. Inside a path, draw copies the points out,
    // so the lent shape is free again at the return.
    if (s.figures.size() != 1) s.figures.assign(1, Figure{});
    std::vector<DPoint>& pts = s.figures[0].points;
    pts.clear();
    pts.reserve(static_cast<std::size_t>(count));
    dev_points(dc, points, count, pts);
    s.figures[0].closed = true;
    GDI_RET(draw(dc, s, true));
}

int gdi_poly_polygon(gdi_dc* dc, const gdi_point* points, const int* counts, int polygons) {
    std::string args;
    if (trace_on() && points && counts && polygons > 0) {
        std::int64_t at = 0;
        for (int i = 0; i < polygons; ++i) {
            args += fmt(" [%d]", counts[i]);
            if (counts[i] > 0 && counts[i] < (1 << 24)) args += " " + points_text(points + at, counts[i]);
            // A negative count moves the offset by nothing; the trace only has to survive such
            // input, and the loop below refuses it.
            at += std::max(0, counts[i]);
        }
    }
    GDI_CALL(int, "poly_polygon", fmt("%s %d%s", dc_text(dc).c_str(), polygons, args.c_str()));
    if (!valid(dc) || !points || !counts || polygons <= 0) GDI_RET(0);
    Shape s;
    s.figures.reserve(static_cast<std::size_t>(polygons));
    std::size_t at = 0;
    for (int i = 0; i < polygons; ++i) {
        if (counts[i] < 2) GDI_RET(0);
        Figure f;
        f.points.reserve(static_cast<std::size_t>(counts[i]));
        dev_points(dc, points + at, counts[i], f.points);
        at += static_cast<std::size_t>(counts[i]);
        // The polygons go to the backend as one shape with one fill rule, not one after another,
        // so that overlaps are settled between them: with the alternate rule a polygon inside
        // another leaves a hole.
        f.closed = true;
        s.figures.push_back(std::move(f));
    }
    // The recorder wants unsigned counts, and the copy is made only when somebody records. At this
    // point each count is known to be 2 or more, so the conversion changes no value.
    if (recorder_of(dc) && at <= static_cast<std::size_t>(INT32_MAX)) {
        const std::vector<std::uint32_t> ucounts(counts, counts + polygons);
        GDI_RECORD(dc, poly, PolyKind::PolyPolygon, points, static_cast<int>(at), ucounts.data(), polygons);
    }
    GDI_RET(draw(dc, s, true));
}

int gdi_rectangle(gdi_dc* dc, int left, int top, int right, int bottom) {
    GDI_CALL(int, "rectangle", box_args(dc, left, top, right, bottom));
    if (!valid(dc)) GDI_RET(0);
    GDI_RECORD(dc, box, BoxKind::Rectangle, gdi_rect{left, top, right, bottom}, gdi_point{}, gdi_point{});
    GDI_RET(draw(dc, box_shape(device_box(dc, left, top, right, bottom)), true));
}

int gdi_ellipse(gdi_dc* dc, int left, int top, int right, int bottom) {
    GDI_CALL(int, "ellipse", box_args(dc, left, top, right, bottom));
    if (!valid(dc)) GDI_RET(0);
    GDI_RECORD(dc, box, BoxKind::Ellipse, gdi_rect{left, top, right, bottom}, gdi_point{}, gdi_point{});
    const DBox box = device_box(dc, left, top, right, bottom);
    Shape s;
    s.figures.emplace_back();
    // A start of 0 and a sweep of exactly 2 * kPi are what add_arc_points looks for to take the
    // kept table of cosines. Another starting angle would draw the same ellipse but work out each
    // point again.
    add_arc_points(s.figures[0].points, box, 0, 2 * kPi);
    s.figures[0].points.pop_back();  // the start again
    s.figures[0].closed = true;
    GDI_RET(draw(dc, s, true));
}

// An arc is only stroked, while the pie and the chord are closed and therefore filled too. The
// recorder is given the logical box and radial points as they came, not the device arc made from
// them.
int gdi_arc(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    GDI_CALL(int, "arc", box_args(dc, left, top, right, bottom) + fmt(" %d %d %d %d", xs, ys, xe, ye));
    if (!valid(dc)) GDI_RET(0);
    GDI_RECORD(dc, box, BoxKind::Arc, gdi_rect{left, top, right, bottom}, gdi_point{xs, ys},
               gdi_point{xe, ye});
    GDI_RET(draw(dc, arc_shape(dc, ArcKind::Arc, left, top, right, bottom, xs, ys, xe, ye), false));
}

int gdi_pie(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    GDI_CALL(int, "pie", box_args(dc, left, top, right, bottom) + fmt(" %d %d %d %d", xs, ys, xe, ye));
    if (!valid(dc)) GDI_RET(0);
    GDI_RECORD(dc, box, BoxKind::Pie, gdi_rect{left, top, right, bottom}, gdi_point{xs, ys},
               gdi_point{xe, ye});
    GDI_RET(draw(dc, arc_shape(dc, ArcKind::Pie, left, top, right, bottom, xs, ys, xe, ye), true));
}

int gdi_chord(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    GDI_CALL(int, "chord", box_args(dc, left, top, right, bottom) + fmt(" %d %d %d %d", xs, ys, xe, ye));
    if (!valid(dc)) GDI_RET(0);
    GDI_RECORD(dc, box, BoxKind::Chord, gdi_rect{left, top, right, bottom}, gdi_point{xs, ys},
               gdi_point{xe, ye});
    GDI_RET(draw(dc, arc_shape(dc, ArcKind::Chord, left, top, right, bottom, xs, ys, xe, ye), true));
}

int gdi_poly_bezier(gdi_dc* dc, const gdi_point* points, int count) {
    GDI_CALL(int, "poly_bezier",
             fmt("%s %d %s", dc_text(dc).c_str(), count, points_text(points, count).c_str()));
    // The first point is the start and each curve takes three more, so only 4, 7, 10 and so on
    // points are accepted.
    if (!valid(dc) || !points || count < 4 || (count - 1) % 3 != 0) GDI_RET(0);
    GDI_RECORD(dc, poly, PolyKind::Bezier, points, count, nullptr, 0);
    std::vector<DPoint> d;
    for (int i = 0; i < count; ++i) d.push_back(dev(dc, points[i].x, points[i].y));
    // Inside a path the control points are kept as they are: gdi_get_path can then hand back real
    // curves, and the flattening waits for gdi_flatten_path or for the path's use. The run begins
    // with its own move, even where the path already ends at d[0].
    if (dc->path_state == 1) {
        dc->path.push_back({d[0], GDI_PT_MOVETO});
        for (int i = 1; i < count; ++i) dc->path.push_back({d[static_cast<std::size_t>(i)], GDI_PT_BEZIERTO});
        GDI_RET(1);
    }
    Shape s;
    s.figures.emplace_back();
    s.figures[0].points.push_back(d[0]);
    // Neighbouring curves share a point: the first uses d[0] to d[3], the second d[3] to d[6].
    // flatten_bezier leaves out the start, so shared points are not doubled.
    for (std::size_t i = 0; i + 3 < d.size(); i += 3)
        flatten_bezier(s.figures[0].points, d[i], d[i + 1], d[i + 2], d[i + 3]);
    GDI_RET(draw(dc, s, false));
}

gdi_color gdi_set_pixel(gdi_dc* dc, int x, int y, gdi_color color) {
    GDI_CALL(gdi_color, "set_pixel", fmt("%s %d %d %06x", dc_text(dc).c_str(), x, y, color));
    if (!valid(dc)) GDI_RET(GDI_INVALID_COLOR);
    const DPoint d = dev(dc, x, y);
    // A device position beyond int's range cannot be converted, and no surface pixel lies there,
    // so it is answered like a clipped pixel.
    if (d.x < -2147483648.0 || d.x > 2147483647.0 || d.y < -2147483648.0 || d.y > 2147483647.0)
        GDI_RET(GDI_INVALID_COLOR);
    const int px = static_cast<int>(d.x), py = static_cast<int>(d.y);
    // The clip is tested before recording: a pixel that is clipped away is neither drawn nor
    // recorded, and the caller learns it from GDI_INVALID_COLOR. On success the result is the
    // colour cut to its 24 bits, which can differ from the value passed in.
    if (!effective_clip(dc).contains(px, py)) GDI_RET(GDI_INVALID_COLOR);
    SectionSync sync(dc);
    GDI_RECORD(dc, pixel, x, y, color & 0xFFFFFFu);
    if (!dc->backend->set_pixel(dc, px, py, color & 0xFFFFFFu)) GDI_RET(GDI_INVALID_COLOR);
    GDI_RET(color & 0xFFFFFFu);
}

int gdi_comment(gdi_dc* dc, std::uint32_t size, const void* data) {
    std::string hex;
    if (trace_on() && data)
        for (std::uint32_t i = 0; i < size && i < 256; ++i)
            hex += fmt("%02x", static_cast<const std::uint8_t*>(data)[i]);
    GDI_CALL(int, "comment", fmt("%s %u %s", dc_text(dc).c_str(), size, hex.c_str()));
    // An empty comment may come with a null pointer; only a size without data is refused. Neither
    // the mapping nor the path plays a part, and the backend alone decides what becomes of the
    // bytes.
    if (!valid(dc) || (size && !data)) GDI_RET(0);
    GDI_RET(dc->backend->comment(dc, size, data));
}

// ---- paths ----

int gdi_begin_path(gdi_dc* dc) {
    GDI_CALL(int, "begin_path", dc_text(dc));
    if (!valid(dc)) GDI_RET(0);
    // Beginning a path drops an earlier one, whether it was still open or already finished. The
    // points kept from here on are device points, so a change of the mapping inside the bracket
    // affects only what is added after it.
    dc->path.clear();
    dc->path_state = 1;
    GDI_RECORD(dc, path, PathOp::Begin, 0);
    GDI_RET(1);
}

int gdi_end_path(gdi_dc* dc) {
    GDI_CALL(int, "end_path", dc_text(dc));
    if (!valid(dc) || dc->path_state != 1) GDI_RET(0);
    // From now on drawing goes to the backend again, while the finished points wait for a call
    // that asks for state 2. Most of those use the path up and set the state back to 0;
    // gdi_flatten_path and gdi_get_path leave it in place.
    dc->path_state = 2;
    GDI_RECORD(dc, path, PathOp::End, 0);
    GDI_RET(1);
}

int gdi_abort_path(gdi_dc* dc) {
    GDI_CALL(int, "abort_path", dc_text(dc));
    if (!valid(dc)) GDI_RET(0);
    dc->path.clear();
    dc->path_state = 0;
    GDI_RECORD(dc, path, PathOp::Abort, 0);
    GDI_RET(1);
}

int gdi_close_figure(gdi_dc* dc) {
    GDI_CALL(int, "close_figure", dc_text(dc));
    if (!valid(dc) || dc->path_state != 1 || dc->path.empty()) GDI_RET(0);
    // No point is added: the flag on the last point tells points_shape to close the figure, and
    // makes the next gdi_line_to begin a new one at the current position, which this call does not
    // move.
    dc->path.back().type |= GDI_PT_CLOSEFIGURE;
    GDI_RECORD(dc, path, PathOp::CloseFigure, 0);
    GDI_RET(1);
}

namespace {

// Uses up the finished path. The shape is copied out first, then the path is emptied and the state
// set to 0, so the path is gone even if the backend fails and a second call returns 0. Fill rule,
// brush and pen are those in force now, not those at the time of building.
int use_path(gdi_dc* dc, bool fill, bool stroke) {
    if (dc->path_state != 2) return 0;
    GDI_RECORD(dc, path, fill && stroke ? PathOp::StrokeAndFill : fill ? PathOp::Fill : PathOp::Stroke, 0);
    const Shape s = path_shape(dc);
    dc->path.clear();
    dc->path_state = 0;
    SectionSync sync(dc);
    int ok = 1;
    if (fill)
        if (const BrushData* b = fill_brush(dc))
            ok &= dc->backend->fill(dc, s, dc->st.fill_mode == GDI_WINDING, *b) ? 1 : 0;
    StrokePen pen;
    if (stroke && stroke_pen(dc, pen)) ok &= dc->backend->stroke(dc, s, pen) ? 1 : 0;
    return ok;
}

}  // namespace

int gdi_stroke_path(gdi_dc* dc) {
    GDI_CALL(int, "stroke_path", dc_text(dc));
    GDI_RET(valid(dc) ? use_path(dc, false, true) : 0);
}

int gdi_fill_path(gdi_dc* dc) {
    GDI_CALL(int, "fill_path", dc_text(dc));
    GDI_RET(valid(dc) ? use_path(dc, true, false) : 0);
}

int gdi_stroke_and_fill_path(gdi_dc* dc) {
    GDI_CALL(int, "stroke_and_fill_path", dc_text(dc));
    GDI_RET(valid(dc) ? use_path(dc, true, true) : 0);
}

int gdi_flatten_path(gdi_dc* dc) {
    GDI_CALL(int, "flatten_path", dc_text(dc));
    if (!valid(dc) || dc->path_state != 2) GDI_RET(0);
    // The shape must be taken before the path is cleared, since it is made from the path's points.
    // The state stays at 2, so the flattened path can still be filled, stroked or read. Curves
    // become many line points, so a count taken earlier with gdi_get_path no longer holds.
    const Shape s = path_shape(dc);
    dc->path.clear();
    for (const Figure& f : s.figures) path_add_figure(dc, f);
    GDI_RECORD(dc, path, PathOp::Flatten, 0);
    GDI_RET(1);
}

int gdi_get_path(gdi_dc* dc, gdi_point* points, std::uint8_t* types, int max_count) {
    GDI_CALL(int, "get_path", fmt("%s %d", dc_text(dc).c_str(), max_count));
    if (!valid(dc) || dc->path_state != 2 || max_count < 0) GDI_RET(-1);
    const int n = static_cast<int>(dc->path.size());
    // Meant to be called twice: a max_count of 0 asks for the number of points, then arrays of at
    // least that size receive them. Arrays that are too small get nothing at all, and -1 tells an
    // error from an empty path's 0.
    if (max_count == 0) GDI_RET(n);
    if (max_count < n || !points || !types) GDI_RET(-1);
    for (int i = 0; i < n; ++i) {
        // The path holds device points, which are taken back through the mapping in force now.
        // Rounding is floor(v + 0.5), halves upwards: 2.5 gives 3 and -2.5 gives -2. The clamp
        // comes before the cast because a value outside int's range could not be converted.
        const DPoint l = to_logical(dc, dc->path[static_cast<std::size_t>(i)].p.x,
                                    dc->path[static_cast<std::size_t>(i)].p.y);
        points[i] = {
            static_cast<std::int32_t>(std::clamp(std::floor(l.x + 0.5), -2147483648.0, 2147483647.0)),
            static_cast<std::int32_t>(std::clamp(std::floor(l.y + 0.5), -2147483648.0, 2147483647.0))};
        types[i] = dc->path[static_cast<std::size_t>(i)].type;
    }
    GDI_RET(n);
}

// ---- clip ----

namespace {

// Changes only the caller's own clip; set_user_clip then works out the clip in force within the
// meta region. The region is copied, so the object it came from may be changed or deleted
// afterwards without touching the clip.
int combine_clip(gdi_dc* dc, const Region* rgn, int mode) {
    if (mode == GDI_RGN_COPY) {
        set_user_clip(dc->st, rgn ? std::optional<Region>(*rgn) : std::nullopt);
        // Copying a null region takes the caller's clip away, but a meta region may still limit
        // the drawing, so the answer comes from the clip in force. Without either, the whole
        // surface counts as one simple rectangle.
        return dc->st.clip ? region_kind_of(*dc->st.clip) : GDI_REGION_SIMPLE;
    }
    if (!rgn || mode < GDI_RGN_AND || mode > GDI_RGN_DIFF) return GDI_REGION_ERROR;
    // Indexed by mode - 1, so the order here has to follow the numbering of the modes from
    // GDI_RGN_AND to GDI_RGN_DIFF, starting at 1. The range test above keeps the index inside the
    // array.
    static const gdi_geom::Op ops[] = {gdi_geom::Op::And, gdi_geom::Op::Or, gdi_geom::Op::Xor,
                                       gdi_geom::Op::Diff};
    // With no clip set, the surface's rectangle stands in for it, so that taking a region away
    // leaves the rest of the surface. Reading `st.clip` two lines further down needs no test:
    // set_user_clip fills it whenever it is given a region.
    const Region base = dc->st.user_clip ? *dc->st.user_clip : Region::from_rect(surface_rect(dc));
    set_user_clip(dc->st, gdi_geom::combine(base, *rgn, ops[mode - 1]));
    return region_kind_of(*dc->st.clip);
}

}  // namespace

int gdi_select_clip_path(gdi_dc* dc, int mode) {
    GDI_CALL(int, "select_clip_path", fmt("%s %d", dc_text(dc).c_str(), mode));
    if (!valid(dc) || dc->path_state != 2 || mode < GDI_RGN_AND || mode > GDI_RGN_COPY) GDI_RET(0);
    const Shape s = path_shape(dc);
    // The path is used up here, before the clip is changed. It is rasterized only within the
    // surface, with the fill mode selected now, so parts of the path beyond the surface do not
    // enter the clip.
    dc->path.clear();
    dc->path_state = 0;
    const Region r = gdi_geom::rasterize(s, dc->st.fill_mode == GDI_WINDING, surface_rect(dc));
    const int kind = combine_clip(dc, &r, mode);
    if (kind != GDI_REGION_ERROR) GDI_RECORD(dc, path, PathOp::SelectClip, mode);
    GDI_RET(kind != GDI_REGION_ERROR ? 1 : 0);
}

int gdi_ext_select_clip_rgn(gdi_dc* dc, gdi_obj region, int mode) {
    GDI_CALL(int, "ext_select_clip_rgn", fmt("%s #%u %d", dc_text(dc).c_str(), region, mode));
    if (!valid(dc)) GDI_RET(GDI_REGION_ERROR);
    const Region* r = nullptr;
    // Handle 0 leaves `r` null, which combine_clip takes as "no clip" for the copy mode and
    // refuses for the combining modes. A handle of another kind of object is an error and leaves
    // the clip as it was. Only a change that succeeded is recorded.
    if (region) {
        Object* o = find(region);
        if (!o || o->type != GDI_OBJ_REGION) GDI_RET(GDI_REGION_ERROR);
        r = &o->region;
    }
    const int kind = combine_clip(dc, r, mode);
    if (kind != GDI_REGION_ERROR) GDI_RECORD(dc, clip, r, mode);
    GDI_RET(kind);
}

int gdi_select_clip_rgn(gdi_dc* dc, gdi_obj region) {
    GDI_CALL(int, "select_clip_rgn", fmt("%s #%u", dc_text(dc).c_str(), region));
    if (!valid(dc)) GDI_RET(GDI_REGION_ERROR);
    const Region* r = nullptr;
    if (region) {
        Object* o = find(region);
        if (!o || o->type != GDI_OBJ_REGION) GDI_RET(GDI_REGION_ERROR);
        r = &o->region;
    }
    // The same as gdi_ext_select_clip_rgn with the copy mode: the old clip is replaced and not
    // combined with, and handle 0 removes it, leaving the meta region, if there is one, as the
    // only limit.
    const int kind = combine_clip(dc, r, GDI_RGN_COPY);
    if (kind != GDI_REGION_ERROR) GDI_RECORD(dc, clip, r, GDI_RGN_COPY);
    GDI_RET(kind);
}

int gdi_get_clip_box(gdi_dc* dc, gdi_rect* box) {
    GDI_CALL(int, "get_clip_box", dc_text(dc));
    if (!valid(dc) || !box) GDI_RET(GDI_REGION_ERROR);
    // Without a clip, the box of the surface's one rectangle, the region not made.
    IRect b = surface_rect(dc);
    int kind = GDI_REGION_SIMPLE;
    // An empty surface also goes through the region, so that its kind is reported as
    // region_kind_of has it and not as a simple rectangle.
    if (dc->st.clip || b.empty()) {
        const Region r = effective_clip(dc);
        b = r.box();
        kind = region_kind_of(r);
    }
    // Both corners are mapped back and sorted again, because a mapping with an axis turned round
    // swaps them. The caller gets logical units, and the kind of the clip as the result.
    const DPoint a = to_logical(dc, b.left, b.top), c = to_logical(dc, b.right, b.bottom);
    auto rnd = [](double v) {
        return static_cast<std::int32_t>(std::clamp(std::floor(v + 0.5), -2147483648.0, 2147483647.0));
    };
    *box = gdi_rect{rnd(std::min(a.x, c.x)), rnd(std::min(a.y, c.y)), rnd(std::max(a.x, c.x)),
                    rnd(std::max(a.y, c.y))};
    GDI_RET(kind);
}

bool gdi_pt_visible(gdi_dc* dc, int x, int y) {
    GDI_CALL(bool, "pt_visible", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(false);
    const DPoint d = dev(dc, x, y);
    if (d.x < -2147483648.0 || d.x > 2147483647.0 || d.y < -2147483648.0 || d.y > 2147483647.0)
        GDI_RET(false);
    GDI_RET(effective_clip(dc).contains(static_cast<int>(d.x), static_cast<int>(d.y)));
}

// ---- fills with a given brush ----

namespace {

// Metafiles get the fill as a rectangle of the brush without pen, inside a saved state.
int record_fill_box(gdi_dc* dc, const gdi_rect& r, gdi_obj brush) {
    // The pen is made and selected only for this fill. The saved level brings back the caller's
    // brush and pen, and it has to be restored before the pen is deleted, so that the pen is no
    // longer selected by then.
    const gdi_obj pen = gdi_create_pen(GDI_PS_NULL, 0, 0);
    const int level = gdi_save_dc(dc);
    gdi_select_object(dc, brush);
    gdi_select_object(dc, pen);
    // In compatible mode device_box takes a pixel off the right and bottom, while a rectangle fill
    // covers its box up to those edges. The added 1 makes up for it: drawn one to one, 0..10 goes
    // in as 0..11 and comes out as 0..10.
    const int ok = gdi_rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
    gdi_restore_dc(dc, level);
    gdi_delete_object(pen);
    return ok;
}

const BrushData* brush_of(gdi_obj brush) {
    Object* o = find(brush);
    return o && o->type == GDI_OBJ_BRUSH ? &o->brush : nullptr;
}

int fill_rect(gdi_dc* dc, const gdi_rect* rect, gdi_obj brush) {
    if (!valid(dc) || !rect) return 0;
    const BrushData* b = brush_of(brush);
    if (!b) return 0;
    // The recorder is asked before the hollow brush is sorted out, so a recording also receives
    // fills that show nothing. Direct drawing with a hollow brush ends in success without reaching
    // the backend.
    if (recorder_of(dc)) return record_fill_box(dc, *rect, brush);
    if (b->style == GDI_BS_HOLLOW) return 1;
    Shape s;
    Figure f;
    // All four corners are mapped one by one, so a world transform that turns the page turns the
    // rectangle too. device_box is left out on purpose: it would take off the right and bottom
    // pixel, which this fill covers.
    f.points = {dev(dc, rect->left, rect->top), dev(dc, rect->right, rect->top),
                dev(dc, rect->right, rect->bottom), dev(dc, rect->left, rect->bottom)};
    f.closed = true;
    s.figures.push_back(std::move(f));
    SectionSync sync(dc);
    return dc->backend->fill(dc, s, false, *b);
}

int fill_rgn(gdi_dc* dc, gdi_obj region, gdi_obj brush) {
    if (!valid(dc)) return 0;
    const BrushData* b = brush_of(brush);
    Object* r = find(region);
    if (!b || !r || r->type != GDI_OBJ_REGION) return 0;
    if (recorder_of(dc)) {
        int ok = 1;
        // A region is held in device units, while the recorded rectangles are logical ones, so
        // each of the region's rectangles is taken back through the mapping and recorded as a fill
        // of its own. The result is 1 only if each of them succeeded.
        r->region.for_each_rect([&](int x0, int y0, int x1, int y1) {
            const DPoint a = to_logical(dc, x0, y0), c = to_logical(dc, x1, y1);
            const gdi_rect box{static_cast<int>(std::lround(std::min(a.x, c.x))),
                               static_cast<int>(std::lround(std::min(a.y, c.y))),
                               static_cast<int>(std::lround(std::max(a.x, c.x))),
                               static_cast<int>(std::lround(std::max(a.y, c.y)))};
            ok &= record_fill_box(dc, box, brush);
        });
        return ok;
    }
    if (b->style == GDI_BS_HOLLOW) return 1;
    Shape s;
    // The region's rectangles are device units already and go into the shape unmapped; running
    // them through dev would apply the mapping a second time.
    r->region.for_each_rect([&](int x0, int y0, int x1, int y1) {
        Figure f;
        f.points = {{double(x0), double(y0)},
                    {double(x1), double(y0)},
                    {double(x1), double(y1)},
                    {double(x0), double(y1)}};
        f.closed = true;
        s.figures.push_back(std::move(f));
    });
    if (s.empty()) return 1;
    SectionSync sync(dc);
    return dc->backend->fill(dc, s, true, *b);
}

}  // namespace

int gdi_fill_rect(gdi_dc* dc, const gdi_rect* rect, gdi_obj brush) {
    GDI_CALL(int, "fill_rect",
             rect ? fmt("%s %d %d %d %d #%u", dc_text(dc).c_str(), rect->left, rect->top, rect->right,
                        rect->bottom, brush)
                  : fmt("%s null #%u", dc_text(dc).c_str(), brush));
    GDI_RET(fill_rect(dc, rect, brush));
}

int gdi_fill_rgn(gdi_dc* dc, gdi_obj region, gdi_obj brush) {
    GDI_CALL(int, "fill_rgn", fmt("%s #%u #%u", dc_text(dc).c_str(), region, brush));
    GDI_RET(fill_rgn(dc, region, brush));
}

int gdi_draw_focus_rect(gdi_dc* dc, const gdi_rect* rect) {
    GDI_CALL(int, "draw_focus_rect",
             rect ? box_args(dc, rect->left, rect->top, rect->right, rect->bottom)
                  : fmt("%s null", dc_text(dc).c_str()));
    if (!valid(dc) || !rect || recorder_of(dc)) GDI_RET(0);
    const DPoint a = dev(dc, rect->left, rect->top), b = dev(dc, rect->right, rect->bottom);
    // The clamp to 2^32 either way comes before llround, which has no defined result for a value
    // too large for its type. That range is still far wider than any surface, so the clamp changes
    // nothing that could be seen, and the sums below stay well within 64 bits.
    auto whole = [](double v) {
        return static_cast<std::int64_t>(std::llround(std::clamp(v, -4294967296.0, 4294967296.0)));
    };
    const std::int64_t l = whole(std::min(a.x, b.x)), r = whole(std::max(a.x, b.x));
    const std::int64_t t = whole(std::min(a.y, b.y)), bt = whole(std::max(a.y, b.y));
    if (r <= l || bt <= t) GDI_RET(1);
    // Only the pixels on the surface are visited: the work follows the surface, not the box.
    const IRect surf = surface_rect(dc);
    Shape dots;
    // Only pixels with an even x + y get a dot, so the pattern is tied to the surface and not to
    // the box. A box from (0, 0) to (3, 3) gets its four corner pixels and nothing between them.
    // Drawing the same box again hits the same pixels and inverts them back.
    auto dot = [&](std::int64_t x, std::int64_t y) {
        if (((x + y) & 1) != 0 || x < surf.left || y < surf.top || x >= surf.right || y >= surf.bottom)
            return;
        Figure f;
        const double fx = double(x), fy = double(y);
        f.points = {{fx, fy}, {fx + 1, fy}, {fx + 1, fy + 1}, {fx, fy + 1}};
        f.closed = true;
        dots.figures.push_back(std::move(f));
    };
    for (std::int64_t x = std::max<std::int64_t>(l, surf.left); x < std::min<std::int64_t>(r, surf.right);
         ++x) {
        dot(x, t);
        // The rows take the corners and the columns below run only between them, so a corner is
        // not visited twice. A box one pixel high has the same row at its top and bottom, and one
        // a pixel wide the same column at both sides; these tests keep such a line from being
        // added twice.
        if (bt - 1 != t) dot(x, bt - 1);
    }
    for (std::int64_t y = std::max<std::int64_t>(t + 1, surf.top);
         y < std::min<std::int64_t>(bt - 1, surf.bottom); ++y) {
        dot(l, y);
        if (r - 1 != l) dot(r - 1, y);
    }
    if (dots.empty()) GDI_RET(1);
    BrushData white;
    white.style = GDI_BS_SOLID;
    white.color = gdi_rgb(255, 255, 255);
    SectionSync sync(dc);
    // The context's raster operation is borrowed for this one fill and must be put back whatever
    // the backend answers. The white brush is a local value, so the selected brush is not touched.
    const int old_rop = dc->st.rop2;
    dc->st.rop2 = GDI_R2_XORPEN;  // every dot once: XOR with white inverts it
    const int ok = dc->backend->fill(dc, dots, true, white);
    dc->st.rop2 = old_rop;
    GDI_RET(ok ? 1 : 0);
}

// ---- regions from shapes ----

namespace {

// The outline of the filled ellipse in the box (right and bottom edges left
// out): false for a box with nothing inside.
bool elliptic_outline(int left, int top, int right, int bottom, Shape& s) {
    // The coordinates are taken as the region's own units: no context and no mapping take part.
    // The corners may come in any order.
    DBox b{double(std::min(left, right)), double(std::min(top, bottom)), double(std::max(left, right)),
           double(std::max(top, bottom))};
    b.x1 = std::max(b.x0, b.x1 - 1);
    b.y1 = std::max(b.y0, b.y1 - 1);
    // Taking off the right and bottom edge leaves nothing of a box one unit wide: 0..1 becomes
    // 0..0. A box of 0..10 keeps 0..9.
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return false;
    s.figures.emplace_back();
    add_arc_points(s.figures[0].points, b, 0, 2 * kPi);
    s.figures[0].points.pop_back();  // the start again
    s.figures[0].closed = true;
    return true;
}

}  // namespace

gdi_obj gdi_create_elliptic_rgn(int left, int top, int right, int bottom) {
    GDI_CALL(gdi_obj, "create_elliptic_rgn", fmt("%d %d %d %d", left, top, right, bottom));
    Shape s;
    // A box with nothing inside still gives a region object, an empty one, which the caller owns
    // and deletes like any other.
    if (!elliptic_outline(left, top, right, bottom, s)) GDI_RET(new_region_object(gdi_geom::Region{}));
    const IRect all{-(1 << 24), -(1 << 24), 1 << 24, 1 << 24};
    GDI_RET(new_region_object(gdi_geom::rasterize(s, false, all)));
}

bool gdi_elliptic_rgn_contains(int left, int top, int right, int bottom, int x, int y) {
    GDI_CALL(bool, "elliptic_rgn_contains", fmt("%d %d %d %d %d %d", left, top, right, bottom, x, y));
    Shape s;
    // Asks for one point without building the region: the outline and the fill rule are those of
    // gdi_create_elliptic_rgn, but only the single pixel at (x, y) is rasterized, so the cost of
    // the area is saved for a large ellipse.
    if (!within_region_bounds(x, y) || !elliptic_outline(left, top, right, bottom, s)) GDI_RET(false);
    GDI_RET(gdi_geom::rasterize(s, false, IRect{x, y, x + 1, y + 1}).contains(x, y));
}

gdi_obj gdi_path_to_region(gdi_dc* dc, int fill_mode) {
    GDI_CALL(gdi_obj, "path_to_region", fmt("%s %d", dc_text(dc).c_str(), fill_mode));
    if (!valid(dc) || dc->path_state != 2 || (fill_mode != GDI_ALTERNATE && fill_mode != GDI_WINDING))
        GDI_RET(gdi_obj{0});
    // A wrong fill mode is refused above while the path is still whole; from here on the path is
    // used up. A region has no open outline, so figures left open are closed from their last point
    // to their first.
    Shape s = path_shape(dc);
    dc->path.clear();
    dc->path_state = 0;
    for (Figure& f : s.figures) f.closed = true;
    const IRect all{-(1 << 24), -(1 << 24), 1 << 24, 1 << 24};
    GDI_RET(new_region_object(gdi_geom::rasterize(s, fill_mode == GDI_WINDING, all)));
}

bool gdi_path_contains(gdi_dc* dc, int fill_mode, int x, int y) {
    GDI_CALL(bool, "path_contains", fmt("%s %d %d %d", dc_text(dc).c_str(), fill_mode, x, y));
    if (!valid(dc) || dc->path_state != 2 || (fill_mode != GDI_ALTERNATE && fill_mode != GDI_WINDING))
        GDI_RET(false);
    Shape s = path_shape(dc);
    // The path is used up by this question just as by gdi_path_to_region, and before the bounds
    // are tested, so the context ends in the same state whatever the answer is.
    dc->path.clear();
    dc->path_state = 0;
    if (!within_region_bounds(x, y)) GDI_RET(false);
    for (Figure& f : s.figures) f.closed = true;
    const IRect pixel{x, y, x + 1, y + 1};
    GDI_RET(gdi_geom::rasterize(s, fill_mode == GDI_WINDING, pixel).contains(x, y));
}

// ---- blits ----

namespace {

// For the two operations that need no source, do_stretch_blt does not look at the source context
// at all, so it may be null there.
bool uses_source(std::uint32_t rop) {
    return rop != GDI_BLACKNESS && rop != GDI_WHITENESS;
}

// A source of pixels for stretching: a facade pixmap.
struct PixmapSource {
    // The pixels are borrowed and `at` does not check its arguments: stretch_into holds the
    // indexes within width and height before it reads. Another kind of source needs the same three
    // members to be stretched.
    const Pixmap& pm;
    int width() const { return pm.width; }
    int height() const { return pm.height; }
    std::uint32_t at(int x, int y) const { return pm.px[static_cast<std::size_t>(y) * pm.width + x]; }
};
// A source read across its diagonal: column x of this is row x of the source.
template <typename Source>
struct Transposed {
    // Holds a reference only, so the source has to live as long as this view of it. Swapping the
    // two arguments of `at` is the whole turn; a mirroring that goes with it comes from the signs
    // of the boxes handed to stretch_into.
    const Source& s;
    int width() const { return s.height(); }
    int height() const { return s.width(); }
    std::uint32_t at(int x, int y) const { return s.at(y, x); }
};

// The raster operations a backend's `image` draws.
bool own_resolution_rop(std::uint32_t rop) {
    return rop == GDI_SRCCOPY || rop == GDI_NOTSRCCOPY || rop == GDI_SRCAND || rop == GDI_SRCPAINT ||
           rop == GDI_SRCINVERT;
}

// A source pixel's index worked out as a real number (whole already), held to [-1, size]: every
// index outside the source reads nothing, and a box far larger than the source (a stretch by a
// scale of 10^9) would pass an int's range.
inline int source_index(double v, int size) {
    // For a size of 100, 42 stays 42, a column of 10^12 gives 100 and -7 gives -1. Both ends lie
    // just outside the source, so the callers' range tests still see that there is nothing to
    // read.
    return v >= size ? size : v >= -1 ? static_cast<int>(v) : -1;  // a NaN gives -1
}

// Samples the source box (sx, sy, sw, sh; signs mirror) onto the destination box, producing the
// part of the destination that lies on the surface. Pixels whose alpha byte is 0 are left alone.
template <typename Source>
int stretch_into(gdi_dc* dest, double dx0, double dy0, double dx1, double dy1, const Source* src, double sx0,
                 double sy0, double sx1, double sy1, std::uint32_t rop) {
    // Four ways follow, tried in this order: the picture handed over at its own resolution, a
    // plain copy straight into raster pixels, a nearest-pixel stretch straight into raster pixels,
    // and a sampled picture given to the backend's blit. The faster ways must yield the pixels the
    // last one would. A null `src` stands for a fill with black or white and takes the last way.
    const double dw = dx1 - dx0, dh = dy1 - dy0, sw = sx1 - sx0, sh = sy1 - sy0;
    if (dw == 0 || dh == 0) return 0;
    if (src && (sw == 0 || sh == 0)) return 0;
    // Mirroring: a destination and source running opposite ways.
    const bool flip_x = src && ((dw < 0) != (sw < 0));
    const bool flip_y = src && ((dh < 0) != (sh < 0));
    const double bx0 = std::min(dx0, dx1), by0 = std::min(dy0, dy1);
    const double bw = std::fabs(dw), bh = std::fabs(dh);
    const double ax0 = std::min(sx0, sx1), ay0 = std::min(sy0, sy1);
    const double aw = std::fabs(sw), ah = std::fabs(sh);
    const IRect surf = surface_rect(dest);
    const double vx0 = std::max<double>(bx0, surf.left), vy0 = std::max<double>(by0, surf.top);
    const double vx1 = std::min<double>(bx0 + bw, surf.right), vy1 = std::min<double>(by0 + bh, surf.bottom);
    // A box that misses the surface is a success with nothing to draw, unlike the boxes of no size
    // above, which return 0.
    if (vx1 <= vx0 || vy1 <= vy0) return 1;
    const int ox = static_cast<int>(vx0), oy = static_cast<int>(vy0);
    // A page that keeps pictures at their own resolution takes the source's pixels whose cells
    // reach the part of the destination on the surface, and where they go (a source box of
    // whole pixels; anything else is sampled below).
    if (src && dest->backend->image && own_resolution_rop(rop) && ax0 == std::floor(ax0) &&
        ay0 == std::floor(ay0) && aw == std::floor(aw) && ah == std::floor(ah)) {
        const double kx = bw / aw, ky = bh / ah;
        // The source columns and rows the visible part takes, from the box's start.
        auto reach = [](double v0, double v1, double b0, double k, bool flip, double extent, double* lo,
                        double* hi) {
            const double a = (v0 - b0) / k, b = (v1 - b0) / k;
            *lo = std::max(0.0, std::floor(flip ? extent - b : a));
            *hi = std::min(extent, std::ceil(flip ? extent - a : b));
        };
        double u0, u1, w0, w1;
        // A source of 100 columns drawn 200 wide has kx = 2. If 50..100 of the box is visible,
        // columns 25 to 50 are taken, or 50 to 75 when mirrored, as the source is then counted
        // from the far end. floor and ceil widen the span to whole columns, so a cell that is only
        // partly visible is kept.
        reach(vx0, vx1, bx0, kx, flip_x, aw, &u0, &u1);
        reach(vy0, vy1, by0, ky, flip_y, ah, &w0, &w1);
        // Within the source's pixels.
        u0 = std::max(u0, -ax0), w0 = std::max(w0, -ay0);
        u1 = std::min(u1, src->width() - ax0), w1 = std::min(w1, src->height() - ay0);
        if (u1 <= u0 || w1 <= w0) return 1;
        // Compares the number of source pixels with the area they would cover. A picture found too
        // fine for its place is not cut at all but goes on to be sampled below.
        if (own_resolution_fits((u1 - u0) * (w1 - w0), (vx1 - vx0) * (vy1 - vy0))) {
            Pixmap cut;
            // Only the part that is needed is copied. The alpha byte is set on each pixel, since a
            // pixel with alpha 0 would count as one to be left alone.
            cut.resize(static_cast<int>(u1 - u0), static_cast<int>(w1 - w0), 0);
            for (int j = 0; j < cut.height; ++j)
                for (int i = 0; i < cut.width; ++i)
                    cut.px[static_cast<std::size_t>(j) * cut.width + i] =
                        0xFF000000u | src->at(static_cast<int>(ax0 + u0) + i, static_cast<int>(ay0 + w0) + j);
            // Scale in the first and fourth place, position in the last two. A mirrored picture
            // starts at its far edge and runs back: with bw = 200, kx = 2 and u0 = 50 the first
            // column kept starts at bx0 + 100 and the next ones follow to its left.
            const double m[6] = {flip_x ? -kx : kx,
                                 0,
                                 0,
                                 flip_y ? -ky : ky,
                                 flip_x ? bx0 + bw - u0 * kx : bx0 + u0 * kx,
                                 flip_y ? by0 + bh - w0 * ky : by0 + w0 * ky};
            return dest->backend->image(dest, cut, m, rop, 255);
        }
    }
    // Each of these conditions is needed: equal sizes with a fractional corner would still need
    // sampling, and the copies below turn the difference of the corners into a whole number of
    // pixels.
    const bool one_to_one = src && !flip_x && !flip_y && aw == bw && ah == bh && ax0 == std::floor(ax0) &&
                            ay0 == std::floor(ay0) && bx0 == std::floor(bx0) && by0 == std::floor(by0);
    // A plain copy pixel for pixel onto raster pixels clipped to one
    // rectangle (a scroll, a kept picture put back) is written straight into
    // them, row by row: what the general path below gives, without its
    // intermediate picture.
    if (one_to_one && rop == GDI_SRCCOPY && dest->backend == &kRasterBackend) {
        Pixmap* pm = dest->backend->surface(dest);
        // A destination pixel plus the shift gives its source pixel: a box at 30 in the source
        // drawn at 100 has a shift of -70, so pixel 105 reads column 35.
        const std::int64_t shift_x = static_cast<std::int64_t>(ax0 - bx0);
        const std::int64_t shift_y = static_cast<std::int64_t>(ay0 - by0);
        const IRect box{ox, oy, static_cast<int>(vx1), static_cast<int>(vy1)};
        Region area = Region::from_rect(box);
        if (dest->st.clip) area = gdi_geom::combine(area, effective_clip(dest), gdi_geom::Op::And);
        // A clip of several rectangles is not handled here and goes on to the backend's blit. An
        // area that is empty after clipping ends at once with success.
        if (pm && (area.empty() || region_kind_of(area) == GDI_REGION_SIMPLE)) {
            if (area.empty()) return 1;
            const IRect b = area.box();
            // Only where the source has pixels: none where the source box lies wholly past it.
            const std::int64_t left64 = std::max<std::int64_t>({b.left, 0, -shift_x});
            const std::int64_t top64 = std::max<std::int64_t>({b.top, 0, -shift_y});
            const std::int64_t right64 =
                std::min<std::int64_t>({b.right, pm->width, std::int64_t{src->width()} - shift_x});
            const std::int64_t bottom64 =
                std::min<std::int64_t>({b.bottom, pm->height, std::int64_t{src->height()} - shift_y});
            if (right64 <= left64 || bottom64 <= top64) return 1;
            const int left = static_cast<int>(left64), top = static_cast<int>(top64);
            const int right = static_cast<int>(right64), bottom = static_cast<int>(bottom64);
            for (int y = top; y < bottom; ++y) {
                std::uint32_t* to = &pm->px[static_cast<std::size_t>(y) * pm->width];
                const int sy = static_cast<int>(y + shift_y);
                // Chosen when the template is compiled: `pm` and `row` exist only in their own
                // source types, so a plain if would not compile for the others. A transposed
                // source has no rows in one piece and is read pixel by pixel.
                if constexpr (std::is_same_v<Source, PixmapSource>) {
                    // Rows of a pixmap lie in one piece: a loop the compiler widens.
                    const std::uint32_t* from = &src->pm.px[static_cast<std::size_t>(sy) * src->pm.width +
                                                            static_cast<std::size_t>(left + shift_x)];
                    copy_opaque(to + left, from, static_cast<std::size_t>(right - left));
                } else if constexpr (std::is_same_v<Source, DibReader>) {
                    // A DIB's row decoded at once (its pixels come opaque).
                    src->row(static_cast<int>(left + shift_x), sy, right - left, to + left);
                } else {
                    for (int x = left; x < right; ++x)
                        to[x] = 0xFF000000u | src->at(static_cast<int>(x + shift_x), sy);
                }
            }
            return 1;
        }
    }
    const int mode = dest->st.stretch_mode;
    // A stretch by the nearest pixel (COLORONCOLOR), not mirrored, onto raster
    // pixels clipped to one rectangle (a zoom's first picture) is written
    // straight into them: each destination column's and row's source pixel
    // is worked out once, by the same sums as the general path below.
    if (src && !one_to_one && !flip_x && !flip_y && mode == GDI_COLORONCOLOR && rop == GDI_SRCCOPY &&
        dest->backend == &kRasterBackend) {
        Pixmap* pm = dest->backend->surface(dest);
        const IRect box{ox, oy, static_cast<int>(vx1), static_cast<int>(vy1)};
        Region area = Region::from_rect(box);
        if (dest->st.clip) area = gdi_geom::combine(area, effective_clip(dest), gdi_geom::Op::And);
        if (pm && (area.empty() || region_kind_of(area) == GDI_REGION_SIMPLE)) {
            if (area.empty()) return 1;
            const IRect b = area.box();
            const int left = std::max(b.left, 0), top = std::max(b.top, 0);
            const int right = std::min(b.right, pm->width), bottom = std::min(b.bottom, pm->height);
            if (right <= left || bottom <= top) return 1;
            // Takes the source pixel under the middle of the destination pixel. With 100 columns
            // on 200, destination 5 spans 2.5 to 3, its middle is 2.75 and column 2 is read.
            // Shortening the sums could round differently and make this picture differ from the
            // general one by a column.
            const auto nearest = [](double d, double a0, double as, double bs, int size) {
                const double u0 = d * as / bs, u1 = (d + 1) * as / bs;
                return source_index(std::floor(a0 + (u0 + u1) / 2), size);
            };
            std::vector<std::int32_t> column(static_cast<std::size_t>(right - left));
            for (int x = left; x < right; ++x) {
                const int cx = nearest(x - bx0, ax0, aw, bw, src->width());
                // A column past the right end is marked -1 like one before the left end, so the
                // inner loop needs a single test to leave such pixels as they are.
                column[static_cast<std::size_t>(x - left)] = cx >= src->width() ? -1 : cx;
            }
            for (int y = top; y < bottom; ++y) {
                const int cy = nearest(y - by0, ay0, ah, bh, src->height());
                if (cy < 0 || cy >= src->height()) continue;  // the general path leaves such pixels alone
                std::uint32_t* row = &pm->px[static_cast<std::size_t>(y) * pm->width];
                for (int x = left; x < right; ++x) {
                    const std::int32_t cx = column[static_cast<std::size_t>(x - left)];
                    if (cx >= 0) row[x] = 0xFF000000u | src->at(cx, static_cast<int>(cy));
                }
            }
            return 1;
        }
    }
    Pixmap out;
    // Filled with 0, which means alpha 0: wherever the source has no pixel, the entry stays so and
    // the blit leaves the destination alone.
    out.resize(static_cast<int>(vx1 - vx0), static_cast<int>(vy1 - vy0), 0);
    // A copy pixel for pixel (same size, whole-pixel corners, no mirroring)
    // takes each row as it stands.
    if (one_to_one) {
        const std::int64_t shift_x = static_cast<std::int64_t>(ax0 - bx0);
        const std::int64_t shift_y = static_cast<std::int64_t>(ay0 - by0);
        const int sw_px = src->width(), sh_px = src->height();
        for (int j = 0; j < out.height; ++j) {
            const std::int64_t y = oy + j + shift_y;
            if (y < 0 || y >= sh_px) continue;
            std::uint32_t* o = &out.px[static_cast<std::size_t>(j) * out.width];
            for (int i = 0; i < out.width; ++i) {
                const std::int64_t x = ox + i + shift_x;
                if (x >= 0 && x < sw_px)
                    o[i] = 0xFF000000u | src->at(static_cast<int>(x), static_cast<int>(y));
            }
        }
        return dest->backend->blit(dest, out, ox, oy, rop);
    }
    for (int j = 0; j < out.height; ++j) {
        const double ry = (oy + j - by0);  // destination row inside the box
        for (int i = 0; i < out.width; ++i) {
            const double rx = (ox + i - bx0);
            std::uint32_t& o = out.px[static_cast<std::size_t>(j) * out.width + i];
            if (!src) {
                o = 0xFF000000u | (rop == GDI_WHITENESS ? 0xFFFFFFu : 0);
                continue;
            }
            // The source span that maps onto this destination pixel.
            double u0 = rx * aw / bw, u1 = (rx + 1) * aw / bw;
            double v0 = ry * ah / bh, v1 = (ry + 1) * ah / bh;
            // Mirroring reflects the span within the source box and swaps its ends, so that u0
            // stays the smaller one: in a box 10 wide, 0..1 becomes 9..10.
            if (flip_x) {
                const double t = aw - u1;
                u1 = aw - u0;
                u0 = t;
            }
            if (flip_y) {
                const double t = ah - v1;
                v1 = ah - v0;
                v0 = t;
            }
            const int src_w = src->width(), src_h = src->height();
            // The first and last source pixel the span touches: 2..4 gives 2 and 3, and 2.5..3
            // gives 2 alone, as the end itself is left out. The max below keeps a span that
            // rounding has shrunk to nothing from ending before it starts.
            int x0 = source_index(std::floor(ax0 + u0), src_w), x1 = source_index(std::ceil(ax0 + u1) - 1, src_w);
            int y0 = source_index(std::floor(ay0 + v0), src_h), y1 = source_index(std::ceil(ay0 + v1) - 1, src_h);
            x1 = std::max(x0, x1);
            y1 = std::max(y0, y1);
            // An enlarged picture mostly ends here, since its destination pixels usually fall
            // within one source pixel; the other stretch modes make a difference only where
            // several source pixels share one destination pixel.
            if (mode == GDI_COLORONCOLOR || (x0 == x1 && y0 == y1)) {
                const int cx = source_index(std::floor(ax0 + (u0 + u1) / 2), src_w);
                const int cy = source_index(std::floor(ay0 + (v0 + v1) / 2), src_h);
                if (cx < 0 || cy < 0 || cx >= src->width() || cy >= src->height()) continue;
                o = 0xFF000000u | src->at(cx, cy);
                continue;
            }
            // AND keeps a dark pixel among light ones, OR a light one among dark ones, and the
            // default takes the mean. For one white and one black pixel the results are 000000,
            // FFFFFF and 7F7F7F. The sums are 64 bits wide because a strong reduction may put a
            // very large number of pixels into one.
            std::uint32_t acc_and = 0xFFFFFF, acc_or = 0;
            std::uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int y = std::max(0, y0); y <= std::min(y1, src->height() - 1); ++y)
                for (int x = std::max(0, x0); x <= std::min(x1, src->width() - 1); ++x) {
                    const std::uint32_t c = src->at(x, y) & 0xFFFFFFu;
                    acc_and &= c;
                    acc_or |= c;
                    r += (c >> 16) & 0xFF;
                    g += (c >> 8) & 0xFF;
                    b += c & 0xFF;
                    ++n;
                }
            // The span lies wholly outside the source: the pixel stays at alpha 0, and the
            // division below is kept from a zero count.
            if (!n) continue;
            if (mode == GDI_BLACKONWHITE)
                o = 0xFF000000u | acc_and;
            else if (mode == GDI_WHITEONBLACK)
                o = 0xFF000000u | acc_or;
            else
                o = 0xFF000000u | static_cast<std::uint32_t>(((r / n) << 16) | ((g / n) << 8) | (b / n));
        }
    }
    return dest->backend->blit(dest, out, ox, oy, rop);
}

// Stretches the source box onto the destination box given by its logical corner (dx, dy) and
// extents: the corners go through the mapping and the world transform; when the transform turns
// the box's x axis upright (a quarter turn), the picture is turned with it.
template <typename Source>
int stretch_mapped(gdi_dc* dest, int dx, int dy, int dw, int dh, const Source& src, double sx0, double sy0,
                   double sx1, double sy1, std::uint32_t rop) {
    // Adds the extent in 64 bits and holds the result to int's range, so a corner near the limit
    // stops there and does not wrap round to the other side.
    auto far_corner = [](int a, int n) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{a} + n, INT32_MIN, INT32_MAX));
    };
    const DPoint d0 = dev(dest, dx, dy);
    if (dest->st.graphics_mode == GDI_GM_ADVANCED) {
        const DPoint d1 = dev(dest, far_corner(dx, dw), dy);
        const DPoint d2 = dev(dest, dx, far_corner(dy, dh));
        // d1 is the mapped end of the top edge and d2 that of the left edge. A turn that sends (x,
        // y) to (-y, x) takes a 4 x 2 box to d1 = (0, 4) and d2 = (-2, 0): the top edge now runs
        // down, so the source is read transposed, 2 wide and 4 high, and the width of -2 mirrors
        // it.
        if (std::fabs(d1.y - d0.y) > std::fabs(d1.x - d0.x)) {
            // Device x runs along the source's rows, device y along its columns.
            const Transposed<Source> t{src};
            return stretch_into(dest, d0.x, d0.y, d2.x, d1.y, &t, sy0, sx0, sy1, sx1, rop);
        }
    }
    const DPoint d3 = dev(dest, far_corner(dx, dw), far_corner(dy, dh));
    return stretch_into(dest, d0.x, d0.y, d3.x, d3.y, &src, sx0, sy0, sx1, sy1, rop);
}

std::string blit_args(gdi_dc* d, int dx, int dy, int dw, int dh) {
    return fmt("%s %d %d %d %d", dc_text(d).c_str(), dx, dy, dw, dh);
}

// The source box (device corners s0 and s1), turned so that it runs right and down: its size and
// each of its pixels, black outside the source.
struct CutBox {
    double x0 = 0, y0 = 0;
    int width = 0, height = 0;  // 0: no box (empty, or too large to cut)
    bool flip_x = false, flip_y = false;
    CutBox(DPoint s0, DPoint s1)
        : x0(std::min(s0.x, s1.x)), y0(std::min(s0.y, s1.y)), flip_x(s1.x < s0.x), flip_y(s1.y < s0.y) {
        // Each side is held to 65536 before the product and the casts, so neither can overflow.
        // The product still decides: 16384 x 16384 pixels are just allowed, 65536 x 65536 are not
        // and leave the box at size 0. Callers take a width of 0 as "nothing to cut", so the two
        // sides are set to 0 together.
        const double w = std::min(std::fabs(s1.x - s0.x), 65536.0),
                     h = std::min(std::fabs(s1.y - s0.y), 65536.0);
        if (w * h > double(1 << 28)) return;
        width = static_cast<int>(w), height = static_cast<int>(h);
        if (width == 0 || height == 0) width = height = 0;
    }
    // The source row of the box's row v, or nullptr outside the source.
    const std::uint32_t* source_row(const Pixmap& spm, int v) const {
        // A mirrored box counts its rows from the far end. The range is tested on the double
        // before the cast, so a negative row cannot be rounded up to row 0. The null given for a
        // row outside the source is a valid argument for `pixel`, which answers it with black.
        const double sy = y0 + (flip_y ? height - 1 - v : v);
        if (sy < 0 || sy >= spm.height) return nullptr;
        return spm.px.data() + static_cast<std::size_t>(sy) * spm.width;
    }
    // Pixel u of a row source_row gave (opaque).
    std::uint32_t pixel(const Pixmap& spm, const std::uint32_t* row, int u) const {
        const double sx = x0 + (flip_x ? width - 1 - u : u);
        if (!row || sx < 0 || sx >= spm.width) return 0xFF000000u;
        return 0xFF000000u | row[static_cast<std::size_t>(sx)];
    }
};

// The source box (device corners s0 and s1) cut out of the source's pixels, turned so that it runs
// right and down; pixels outside the source are black.
Pixmap cut_source(const Pixmap& spm, DPoint s0, DPoint s1) {
    const CutBox box(s0, s1);
    Pixmap out;
    if (box.width == 0) return out;
    // The whole picture starts as opaque black, so rows and columns outside the source are simply
    // skipped below and still come out black. A box of size 0 has returned an empty picture before
    // this.
    out.resize(box.width, box.height, 0xFF000000u);
    const double x0 = box.x0, y0 = box.y0;
    const bool flip_x = box.flip_x, flip_y = box.flip_y;
    // A box on whole pixels running right (the usual one): each row's part
    // inside the source copied at once.
    if (!flip_x && x0 == std::floor(x0) && std::fabs(x0) < 1e9) {
        const std::int64_t sx0 = static_cast<std::int64_t>(x0);
        // The part of the row that has source pixels: a box that starts at -3 and is 10 wide over
        // a source of 5 columns gives from = 3 and to = 8, so columns 3 to 7 receive source
        // columns 0 to 4 and the rest stays black.
        const std::int64_t from = std::max<std::int64_t>(0, -sx0);
        const std::int64_t to = std::min<std::int64_t>(out.width, std::int64_t{spm.width} - sx0);
        for (int j = 0; j < out.height && from < to; ++j) {
            const double sy = y0 + (flip_y ? out.height - 1 - j : j);
            if (sy < 0 || sy >= spm.height) continue;
            const std::uint32_t* src = spm.px.data() + static_cast<std::size_t>(sy) * spm.width +
                                       static_cast<std::size_t>(sx0 + from);
            copy_opaque(out.px.data() + static_cast<std::size_t>(j) * out.width + from, src,
                        static_cast<std::size_t>(to - from));
        }
        return out;
    }
    for (int j = 0; j < out.height; ++j) {
        const std::uint32_t* row = box.source_row(spm, j);
        if (!row) continue;
        for (int i = 0; i < out.width; ++i)
            out.px[static_cast<std::size_t>(j) * out.width + i] = box.pixel(spm, row, i);
    }
    return out;
}

// The source box (device corners s0 and s1) as a recording keeps it: cut out whole, or, where a
// picture of its size would not be kept at its own resolution over the destination box's device
// corners d0 and d1 (own_resolution_fits), sampled (the nearest pixel) onto as many pixels as the
// destination box covers, so that a small file cannot make a recording carry a huge picture.
Pixmap recorded_source(const Pixmap& spm, DPoint s0, DPoint s1, DPoint d0, DPoint d1) {
    const CutBox box(s0, s1);
    if (box.width == 0) return {};
    const double across = std::fabs(d1.x - d0.x), down = std::fabs(d1.y - d0.y);
    if (own_resolution_fits(double(box.width) * box.height, across * down)) return cut_source(spm, s0, s1);
    // At least one pixel and never more than the box has, so sampling only makes the picture
    // smaller. An enlargement is left to whoever plays the recording.
    const int w = static_cast<int>(std::clamp(std::ceil(across), 1.0, double(box.width)));
    const int h = static_cast<int>(std::clamp(std::ceil(down), 1.0, double(box.height)));
    Pixmap out;
    out.resize(w, h, 0xFF000000u);
    std::vector<int> column(static_cast<std::size_t>(w));
    // Samples at the middle of each cell: 100 columns on 10 read 5, 15 and so on up to 95. The
    // columns are worked out once and serve all the rows.
    for (int i = 0; i < w; ++i)
        column[static_cast<std::size_t>(i)] =
            std::min(box.width - 1, static_cast<int>(std::floor((i + 0.5) * box.width / w)));
    for (int j = 0; j < h; ++j) {
        const int v = std::min(box.height - 1, static_cast<int>(std::floor((j + 0.5) * box.height / h)));
        const std::uint32_t* row = box.source_row(spm, v);
        for (int i = 0; i < w; ++i)
            out.px[static_cast<std::size_t>(j) * w + i] =
                box.pixel(spm, row, column[static_cast<std::size_t>(i)]);
    }
    return out;
}

// The rows of the source box (device corners s0 and s1) read straight from the source's pixels,
// where cut_source would copy them whole: a box on whole pixels running right, inside the source,
// of a size cut_source cuts. Row v of the box is first + v * stride (its pixels not yet made opaque).
struct SourceRows {
    // Borrowed from the pixmap: the pointer holds only while that pixmap lives and keeps its size.
    // The stride is counted in pixels, not bytes, and is negative for a box running upwards.
    const std::uint32_t* first = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0, height = 0;
};

// Gives nothing whenever a row could not be read as one plain run: mirrored from right to left, on
// fractions of a pixel, reaching outside the source, or larger than CutBox allows. The caller then
// goes through CutBox, which handles the first three pixel by pixel.
std::optional<SourceRows> source_rows(const Pixmap& spm, DPoint s0, DPoint s1) {
    const double x0 = std::min(s0.x, s1.x), y0 = std::min(s0.y, s1.y);
    const double w = std::fabs(s1.x - s0.x), h = std::fabs(s1.y - s0.y);
    if (s1.x < s0.x ||
        !(x0 == std::floor(x0) && y0 == std::floor(y0) && w == std::floor(w) && h == std::floor(h)))
        return std::nullopt;
    if (!(x0 >= 0 && y0 >= 0 && w >= 1 && h >= 1 && x0 + w <= spm.width && y0 + h <= spm.height))
        return std::nullopt;
    if (w > 65536 || h > 65536 || w * h > double(1 << 28)) return std::nullopt;
    SourceRows r;
    r.width = static_cast<int>(w);
    r.height = static_cast<int>(h);
    // For a box running upwards `first` is its last row in the source and the stride steps back:
    // with 3 rows from y0 = 0, row 0 of the box is source row 2 and row 2 is source row 0.
    const std::size_t top = static_cast<std::size_t>(s1.y < s0.y ? y0 + h - 1 : y0);
    r.first = spm.px.data() + top * static_cast<std::size_t>(spm.width) + static_cast<std::size_t>(x0);
    r.stride = s1.y < s0.y ? -std::ptrdiff_t{spm.width} : std::ptrdiff_t{spm.width};
    return r;
}

int do_stretch_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
                   std::uint32_t rop, bool bit_blt) {
    if (!valid(dest)) return 0;
    const Recorder* rec = recorder_of(dest);
    const DPoint d0 = dev(dest, dx, dy);
    const DPoint d1 =
        dev(dest, static_cast<int>(std::clamp<std::int64_t>(std::int64_t{dx} + dw, INT32_MIN, INT32_MAX)),
            static_cast<int>(std::clamp<std::int64_t>(std::int64_t{dy} + dh, INT32_MIN, INT32_MAX)));
    // These operations are finished before the source context is looked at. Here `bit_blt` decides
    // the kind that is recorded; it has no other effect, as calls with a source are recorded as
    // stretches.
    if (!uses_source(rop)) {
        if (rec)
            return rec->blt(dest, BltCall{bit_blt ? BltKind::BitBlt : BltKind::StretchBlt, dx, dy, dw, dh,
                                          nullptr, nullptr, nullptr, 0, 0, 0, 0, rop, 0});
        SectionSync sync(dest);
        return stretch_into<PixmapSource>(dest, d0.x, d0.y, d1.x, d1.y, nullptr, 0, 0, 0, 0, rop);
    }
    if (!valid(src)) return 0;
    Pixmap* spm = src->backend->surface(src);
    // A source without pixels of its own cannot be read. When the destination is a recording the
    // call is passed over as done; otherwise it fails.
    if (!spm) return dest->backend == &kRecordingBackend ? 1 : 0;
    if (src->memory)
        if (Object* b = find_any(src->st.bitmap)) bitmap_pull(b->bitmap);
    const DPoint s0 = dev(src, sx, sy);
    const DPoint s1 =
        dev(src, static_cast<int>(std::clamp<std::int64_t>(std::int64_t{sx} + sw, INT32_MIN, INT32_MAX)),
            static_cast<int>(std::clamp<std::int64_t>(std::int64_t{sy} + sh, INT32_MIN, INT32_MAX)));
    if (rec) {
        if (s0.x == s1.x || s0.y == s1.y) return 0;
        // The recorder gets the cut picture and not the source context, so the recording does not
        // depend on what is drawn into the source later. The picture may have been sampled down
        // and no longer match the box's size, which is why even a plain bit blit is recorded as a
        // stretch.
        const Pixmap cut = recorded_source(*spm, s0, s1, d0, d1);
        if (cut.px.empty()) return 0;
        return rec->blt(
            dest, BltCall{BltKind::StretchBlt, dx, dy, dw, dh, &cut, nullptr, nullptr, 0, 0, 0, 0, rop, 0});
    }
    SectionSync sync(dest);
    if (src != dest)
        return stretch_mapped(dest, dx, dy, dw, dh, PixmapSource{*spm}, s0.x, s0.y, s1.x, s1.y, rop);
    // Copy the source first: source and destination are the same pixels.
    const Pixmap copy = *spm;
    return stretch_mapped(dest, dx, dy, dw, dh, PixmapSource{copy}, s0.x, s0.y, s1.x, s1.y, rop);
}

}  // namespace

int gdi_stretch_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
                    std::uint32_t rop) {
    GDI_CALL(int, "stretch_blt",
             blit_args(dest, dx, dy, dw, dh) + " " + blit_args(src, sx, sy, sw, sh) + fmt(" rop=%06x", rop));
    GDI_RET(do_stretch_blt(dest, dx, dy, dw, dh, src, sx, sy, sw, sh, rop, false));
}

int gdi_bit_blt(gdi_dc* dest, int dx, int dy, int w, int h, gdi_dc* src, int sx, int sy, std::uint32_t rop) {
    GDI_CALL(int, "bit_blt",
             blit_args(dest, dx, dy, w, h) + fmt(" %s %d %d rop=%06x", dc_text(src).c_str(), sx, sy, rop));
    // The one width and height serve both boxes, each in the units of its own context, so a blit
    // between contexts with different mappings still stretches.
    GDI_RET(do_stretch_blt(dest, dx, dy, w, h, src, sx, sy, w, h, rop, true));
}

int gdi_stretch_dib_bits(gdi_dc* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                         const void* bits, const gdi_bitmap_info* info, std::uint32_t rop) {
    GDI_CALL(
        int, "stretch_dib_bits",
        blit_args(dest, dx, dy, dw, dh) + fmt(" %d %d %d %d", sx, sy, sw, sh) +
            (info ? fmt(" %dx%d bpp=%d", info->width, info->height, info->bit_count) : std::string(" null")) +
            fmt(" rop=%06x", rop));
    if (!valid(dest) || !info || !bits) GDI_RET(0);
    std::int64_t stride, rows;
    if (!dib_layout(*info, &stride, &rows)) GDI_RET(0);
    // The recorder is given the header and the bits as the caller passed them, with the source box
    // not yet turned round. The result is the number of source rows, not 1, both here and below.
    if (const Recorder* rec = recorder_of(dest))
        GDI_RET(rec->blt(dest, BltCall{BltKind::StretchDibBits, dx, dy, dw, dh, nullptr, info, bits, sx, sy,
                                       sw, sh, rop, 0})
                    ? std::abs(sh)
                    : 0);
    // The rows are read where they lie: no copy of the whole picture.
    const DibReader src(*info, bits, stride, rows);
    // Bottom-up pictures count source rows from their bottom row.
    const double top = info->height < 0 ? sy : double(rows) - sy - sh;
    SectionSync sync(dest);
    // For a bottom-up picture of 100 rows, sy = 10 and sh = 20 give top = 70, so rows 70 to 90
    // counted from the top are taken. The far edges are added as doubles, which keeps large values
    // from overflowing.
    if (!stretch_mapped(dest, dx, dy, dw, dh, src, sx, top, sx + double(sw), top + sh, rop)) GDI_RET(0);
    GDI_RET(std::abs(sh));
}

// ---- transparent and blended blits ----

namespace {

// TransparentBlt and AlphaBlend: the source box sampled (nearest pixel) onto the destination box.
int keyed_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
              BltKind kind, std::uint32_t value) {
    // `value` is the key colour for the transparent kind and the constant alpha for the other.
    // Extents must be positive, so the caller cannot ask for mirroring; it comes only from the
    // mappings of the two contexts.
    if (!valid(dest) || !valid(src) || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;
    Pixmap* spm = src->backend->surface(src);
    if (!spm) return dest->backend == &kRecordingBackend ? 1 : 0;
    if (src->memory)
        if (Object* b = find_any(src->st.bitmap)) bitmap_pull(b->bitmap);
    auto far_corner = [](int a, int n) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{a} + n, INT32_MIN, INT32_MAX));
    };
    const DPoint s0 = dev(src, sx, sy), s1 = dev(src, far_corner(sx, sw), far_corner(sy, sh));
    if (s0.x == s1.x || s0.y == s1.y) return 0;
    // The source box is copied out only where it is needed whole (a recording, or a picture at its
    // own resolution): sampled onto the destination, its rows are read from the source where they
    // lie, so that a box far larger than the source (black around it) costs no more memory than
    // the destination.
    const std::optional<SourceRows> direct = source_rows(*spm, s0, s1);
    // Two ways to the same source box: `direct` reads its rows in place, and `box` serves boxes
    // that are mirrored, off whole pixels or partly outside. If neither applies, the box is empty
    // or too large and the call fails.
    const CutBox box(s0, s1);
    if (!direct && box.width == 0) return 0;
    Pixmap cut;
    const int cut_width = direct ? direct->width : box.width,
              cut_height = direct ? direct->height : box.height;
    const DPoint d0 = dev(dest, dx, dy), d1 = dev(dest, far_corner(dx, dw), far_corner(dy, dh));
    if (const Recorder* rec = recorder_of(dest)) {
        cut = recorded_source(*spm, s0, s1, d0, d1);
        return rec->blt(
            dest, BltCall{kind, dx, dy, dw, dh, &cut, nullptr, nullptr, 0, 0, 0, 0, GDI_SRCCOPY, value});
    }
    if (d0.x == d1.x || d0.y == d1.y) return 1;
    if (dest->backend->image &&
        own_resolution_fits(double(cut_width) * cut_height, std::fabs((d1.x - d0.x) * (d1.y - d0.y)))) {
        cut = cut_source(*spm, s0, s1);
        // The picture at its own resolution, the key colour's pixels left alone.
        if (kind == BltKind::Transparent) {
            // The colour is taken apart and put together in the order of the pixels, red in bits
            // 16 to 23, with the alpha byte set, because the pixels compared with it are opaque:
            // red 12, green 34 and blue 56 (hex) give FF123456. A match is set to 0, alpha
            // included, which leaves it undrawn.
            const std::uint32_t key =
                0xFF000000u | (gdi_red(value) << 16) | (gdi_green(value) << 8) | gdi_blue(value);
            for (std::uint32_t& c : cut.px)
                if (c == key) c = 0;
        }
        // The scales keep their sign, so a destination running left or up gives a negative one and
        // the picture is mirrored by the matrix. The flags worked out further down serve only the
        // sampled way.
        const double m[6] = {(d1.x - d0.x) / cut.width, 0, 0, (d1.y - d0.y) / cut.height, d0.x, d0.y};
        SectionSync sync(dest);
        return dest->backend->image(dest, cut, m, GDI_SRCCOPY,
                                    kind == BltKind::Transparent ? 255 : static_cast<int>(value));
    }
    // A mapping that turns an axis turns the picture with it.
    const bool flip_x = d1.x < d0.x, flip_y = d1.y < d0.y;
    const double bx0 = std::min(d0.x, d1.x), by0 = std::min(d0.y, d1.y);
    const double bw = std::fabs(d1.x - d0.x), bh = std::fabs(d1.y - d0.y);
    const IRect surf = surface_rect(dest);
    const double vx0 = std::max<double>(bx0, surf.left), vy0 = std::max<double>(by0, surf.top);
    const double vx1 = std::min<double>(bx0 + bw, surf.right), vy1 = std::min<double>(by0 + bh, surf.bottom);
    if (vx1 <= vx0 || vy1 <= vy0) return 1;
    const int ox = static_cast<int>(vx0), oy = static_cast<int>(vy0);
    Pixmap out;
    out.resize(static_cast<int>(vx1 - vx0), static_cast<int>(vy1 - vy0), 0);
    const std::uint32_t key =
        0xFF000000u | (gdi_red(value) << 16) | (gdi_green(value) << 8) | gdi_blue(value);
    // The source column of each destination column, the same for every row.
    std::vector<int> column(static_cast<std::size_t>(out.width));
    for (int i = 0; i < out.width; ++i) {
        // The middle of the destination pixel picks the column: 4 columns on 8 pixels give 0 for
        // the first (0.25) and 3 for the last (3.75). The clamp holds the ends inside the box when
        // rounding or a fractional edge would step past them, and the inner loops rely on it.
        const int u = static_cast<int>(std::floor((ox + i - bx0 + 0.5) * cut_width / bw));
        column[static_cast<std::size_t>(i)] = std::clamp(flip_x ? cut_width - 1 - u : u, 0, cut_width - 1);
    }
    // Columns taken one for one (a picture drawn at its own size): each row
    // read straight along, four pixels at a time, the key colour's left out.
    bool straight = out.width > 0;
    for (int i = 0; i < out.width && straight; ++i)
        straight = column[static_cast<std::size_t>(i)] == column[0] + i;
    // Outside the source, a row of the box with the columns shown filled in.
    std::vector<std::uint32_t> line(direct ? 0 : static_cast<std::size_t>(cut_width));
    int line_v = -1;
    for (int j = 0; j < out.height; ++j) {
        int v = static_cast<int>(std::floor((oy + j - by0 + 0.5) * cut_height / bh));
        v = std::clamp(flip_y ? cut_height - 1 - v : v, 0, cut_height - 1);
        if (!direct && v != line_v) {
            const std::uint32_t* from = box.source_row(*spm, v);
            for (const int u : column) line[static_cast<std::size_t>(u)] = box.pixel(*spm, from, u);
            line_v = v;
        }
        // The box's pixels are opaque already; the source's are made so as they are read.
        const std::uint32_t* row = direct ? direct->first + direct->stride * v : line.data();
        if (straight) {
            const std::uint32_t* from = row + column[0];
            std::uint32_t* to = out.px.data() + static_cast<std::size_t>(j) * out.width;
            const bool keyed = kind == BltKind::Transparent;
            int i = 0;
            for (; i + 4 <= out.width; i += 4) {
                std::uint32_t w[4];
                // Works on four pixels in a local array and stores them together, a pattern a
                // compiler can turn into one wide operation. Storing 0 for a key pixel equals
                // skipping it, as the loop for the remaining pixels does, because `out` was filled
                // with 0 to begin with.
                std::memcpy(w, from + i, sizeof w);
                for (std::uint32_t& c : w) {
                    c |= 0xFF000000u;
                    c = keyed && c == key ? 0 : c;  // 0: left alone
                }
                std::memcpy(to + i, w, sizeof w);
            }
            for (; i < out.width; ++i) {
                const std::uint32_t c = from[i] | 0xFF000000u;
                if (!(keyed && c == key)) to[i] = c;
            }
            continue;
        }
        for (int i = 0; i < out.width; ++i) {
            const std::uint32_t c = row[column[static_cast<std::size_t>(i)]] | 0xFF000000u;
            if (kind == BltKind::Transparent && c == key) continue;  // left alone (alpha 0)
            out.px[static_cast<std::size_t>(j) * out.width + i] = c;
        }
    }
    SectionSync sync(dest);
    // The key colour's pixels have alpha 0 here and the blit leaves them alone. Blending uses one
    // alpha for the whole picture, and the key has no part in it.
    if (kind == BltKind::Transparent) return dest->backend->blit(dest, out, ox, oy, GDI_SRCCOPY);
    return dest->backend->blend(dest, out, ox, oy, static_cast<int>(value));
}

}  // namespace

int gdi_transparent_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw,
                        int sh, gdi_color transparent) {
    GDI_CALL(int, "transparent_blt",
             blit_args(dest, dx, dy, dw, dh) + " " + blit_args(src, sx, sy, sw, sh) +
                 fmt(" key=%06x", transparent & 0xFFFFFFu));
    GDI_RET(
        keyed_blt(dest, dx, dy, dw, dh, src, sx, sy, sw, sh, BltKind::Transparent, transparent & 0xFFFFFFu));
}

int gdi_alpha_blend(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
                    gdi_blend_function blend) {
    GDI_CALL(int, "alpha_blend",
             blit_args(dest, dx, dy, dw, dh) + " " + blit_args(src, sx, sy, sw, sh) +
                 fmt(" op=%u flags=%u alpha=%u format=%u", blend.op, blend.flags, blend.constant_alpha,
                     blend.alpha_format));
    // Only the plain "over" operation with one constant alpha is accepted. Alpha held in the
    // pixels is refused, since keyed_blt makes each source pixel opaque as it reads it and such
    // values would be lost.
    if (blend.op != GDI_AC_SRC_OVER || blend.alpha_format != 0) GDI_RET(0);
    GDI_RET(keyed_blt(dest, dx, dy, dw, dh, src, sx, sy, sw, sh, BltKind::Alpha, blend.constant_alpha));
}

// ---- rounded rectangles, arcs from the current position, PolyDraw ----

namespace gdi_impl {

// Keeps the rule that `clip`, the one drawing uses, is the part common to `meta` and `user_clip`,
// or the one that is set, or nothing when neither is. Code that changes either of the two has to
// come through here, or `clip` is left out of date.
void set_user_clip(DcState& s, std::optional<Region> clip) {
    s.user_clip = std::move(clip);
    if (!s.meta)
        s.clip = s.user_clip;
    else if (!s.user_clip)
        s.clip = s.meta;
    else
        s.clip = gdi_geom::combine(*s.meta, *s.user_clip, gdi_geom::Op::And);
}

}  // namespace gdi_impl

namespace {

// Draws a run of device points (a move to the current position first) as drawing from the
// current position does: inside a path bracket it continues the open figure that ends there,
// else its figures are stroked.
int draw_from_position(gdi_dc* dc, const std::vector<PathPoint>& run) {
    // The run's first point is a move to the current position. If the open figure already ends
    // exactly there, that move is left out so that the figure goes on; with it, a later close
    // would join only the newest part. gdi_line_to makes the same test.
    if (dc->path_state == 1) {
        std::size_t from = 0;
        if (!run.empty() && !dc->path.empty() && !(dc->path.back().type & GDI_PT_CLOSEFIGURE) &&
            dc->path.back().p.x == run[0].p.x && dc->path.back().p.y == run[0].p.y)
            from = 1;
        dc->path.insert(dc->path.end(), run.begin() + static_cast<std::ptrdiff_t>(from), run.end());
        return 1;
    }
    return draw(dc, points_shape(run), false);
}

std::int32_t round_coord(double v) {
    return static_cast<std::int32_t>(std::clamp(std::floor(v + 0.5), -2147483648.0, 2147483647.0));
}

}  // namespace

int gdi_round_rect(gdi_dc* dc, int left, int top, int right, int bottom, int corner_w, int corner_h) {
    GDI_CALL(int, "round_rect", box_args(dc, left, top, right, bottom) + fmt(" %d %d", corner_w, corner_h));
    if (!valid(dc)) GDI_RET(0);
    ExtraCall c{ExtraKind::RoundRect};
    c.box = gdi_rect{left, top, right, bottom};
    c.v[0] = corner_w;
    c.v[1] = corner_h;
    record_extra(dc, c);
    const DBox b = device_box(dc, left, top, right, bottom);
    const DPoint o = dev(dc, 0, 0), k = dev(dc, corner_w, corner_h);
    // The corner size is the distance between two mapped points, so the origins cancel out and
    // only the scale is left. It is the full width of the corner ellipse: 20 gives a radius of 10.
    // Holding it to the box keeps the arcs of opposite corners from overlapping, and at the full
    // size they form an ellipse.
    const double ew = std::min(std::fabs(k.x - o.x), b.x1 - b.x0);
    const double eh = std::min(std::fabs(k.y - o.y), b.y1 - b.y0);
    // Corners of less than a pixel give a plain box. The negated form also sends a NaN this way.
    if (!(ew >= 1 && eh >= 1)) GDI_RET(draw(dc, box_shape(b), true));
    Shape s;
    s.figures.emplace_back();
    std::vector<DPoint>& pts = s.figures[0].points;
    // Top right, bottom right, bottom left, top left: clockwise on the device, each arc a quarter
    // turn starting where the side before it ends. The straight sides are not added; they are the
    // lines between one arc's last point and the next one's first.
    add_arc_points(pts, DBox{b.x1 - ew, b.y0, b.x1, b.y0 + eh}, -kPi / 2, kPi / 2);
    add_arc_points(pts, DBox{b.x1 - ew, b.y1 - eh, b.x1, b.y1}, 0, kPi / 2);
    add_arc_points(pts, DBox{b.x0, b.y1 - eh, b.x0 + ew, b.y1}, kPi / 2, kPi / 2);
    add_arc_points(pts, DBox{b.x0, b.y0, b.x0 + ew, b.y0 + eh}, kPi, kPi / 2);
    s.figures[0].closed = true;
    GDI_RET(draw(dc, s, true));
}

int gdi_arc_to(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    GDI_CALL(int, "arc_to", box_args(dc, left, top, right, bottom) + fmt(" %d %d %d %d", xs, ys, xe, ye));
    if (!valid(dc)) GDI_RET(0);
    ExtraCall c{ExtraKind::ArcTo};
    c.box = gdi_rect{left, top, right, bottom};
    c.a = gdi_point{xs, ys};
    c.b = gdi_point{xe, ye};
    record_extra(dc, c);
    const Shape arc = arc_shape(dc, ArcKind::Arc, left, top, right, bottom, xs, ys, xe, ye);
    std::vector<PathPoint> run;
    // The run starts at the current position, and the arc's first point follows as a line, which
    // draws the connection between them. It has to be built before the position is changed below.
    run.push_back({dev(dc, dc->st.position.x, dc->st.position.y), GDI_PT_MOVETO});
    for (const DPoint& p : arc.figures[0].points) run.push_back({p, GDI_PT_LINETO});
    // The current position: where the end's radial meets the ellipse of the logical box.
    const double cx = (double(left) + right) / 2, cy = (double(top) + bottom) / 2;
    const double rx = std::fabs(double(right) - left) / 2, ry = std::fabs(double(bottom) - top) / 2;
    const double dx = xe - cx, dy = ye - cy;
    // Worked out from the logical box and not from the device points, so the new position is not
    // subject to a trip through the mapping and back. The lower bounds and the test for the centre
    // do here what they do in radial_angle.
    const double t = (dx == 0 && dy == 0) ? 0 : std::atan2(dy / std::max(ry, 1e-9), dx / std::max(rx, 1e-9));
    dc->st.position = {round_coord(cx + rx * std::cos(t)), round_coord(cy + ry * std::sin(t))};
    GDI_RET(draw_from_position(dc, run));
}

int gdi_angle_arc(gdi_dc* dc, int x, int y, std::uint32_t radius, float start_deg, float sweep_deg) {
    GDI_CALL(
        int, "angle_arc",
        fmt("%s %d %d %u %g %g", dc_text(dc).c_str(), x, y, radius, double(start_deg), double(sweep_deg)));
    // The angles are checked because a NaN or an infinity would spread through every sine and
    // cosine below and into the current position.
    if (!valid(dc) || radius > 2147483647u || !std::isfinite(start_deg) || !std::isfinite(sweep_deg))
        GDI_RET(0);
    ExtraCall c{ExtraKind::AngleArc};
    c.a = gdi_point{x, y};
    c.radius = radius;
    c.start = start_deg;
    c.sweep = sweep_deg;
    record_extra(dc, c);
    const double a0 = double(start_deg) * kPi / 180, sweep = double(sweep_deg) * kPi / 180;
    const double r = radius;
    // Logical space, y down: counter-clockwise is y - r sin a.
    auto at = [&](double a) { return to_device(dc, x + r * std::cos(a), y - r * std::sin(a)); };
    std::vector<PathPoint> run;
    run.push_back({dev(dc, dc->st.position.x, dc->st.position.y), GDI_PT_MOVETO});
    const double rd = scale_length(dc, r);
    // The number of pieces follows the radius on the device, and at most one turn of it, so a
    // sweep of many turns does not ask for more points than one circle needs.
    const int n = arc_segments(rd, rd, std::min(std::fabs(sweep), 2 * kPi));
    const double turn = std::clamp(sweep, -2 * kPi, 2 * kPi);  // more than a turn draws the circle again
    for (int i = 0; i <= n; ++i) run.push_back({at(a0 + turn * i / n), GDI_PT_LINETO});
    // Uses the whole sweep and not the clamped one: a sweep of 810 degrees from 0 draws one full
    // circle and leaves the position at 90 degrees, where the asked-for arc ends.
    dc->st.position = {round_coord(x + r * std::cos(a0 + sweep)), round_coord(y - r * std::sin(a0 + sweep))};
    GDI_RET(draw_from_position(dc, run));
}

int gdi_poly_draw(gdi_dc* dc, const gdi_point* points, const std::uint8_t* types, int count) {
    GDI_CALL(int, "poly_draw",
             fmt("%s %d %s", dc_text(dc).c_str(), count, points_text(points, count).c_str()));
    if (!valid(dc) || !points || !types || count < 1) GDI_RET(0);
    // The types are checked from end to end before anything is recorded, drawn or moved, so a bad
    // list changes nothing. Curves must come in threes, with a closing flag on the third point
    // only, and a move may not carry that flag, which is why it is compared whole.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = types[i] & ~GDI_PT_CLOSEFIGURE;
        if (types[i] == GDI_PT_MOVETO || kind == GDI_PT_LINETO) continue;
        if (kind != GDI_PT_BEZIERTO || i + 2 >= count) GDI_RET(0);
        for (int k = 1; k <= 2; ++k)
            if ((types[i + k] & ~GDI_PT_CLOSEFIGURE) != GDI_PT_BEZIERTO) GDI_RET(0);
        if ((types[i] | types[i + 1]) & GDI_PT_CLOSEFIGURE) GDI_RET(0);
        i += 2;
    }
    ExtraCall c{ExtraKind::PolyDraw};
    c.points = points;
    c.types = types;
    c.count = count;
    record_extra(dc, c);
    std::vector<PathPoint> run;
    run.reserve(static_cast<std::size_t>(count) + 1);
    // The current position comes first, as the start for a list that opens with a line or a curve.
    // If the list opens with a move, this point stays behind as a figure of its own without a
    // line.
    run.push_back({dev(dc, dc->st.position.x, dc->st.position.y), GDI_PT_MOVETO});
    for (int i = 0; i < count; ++i) {
        const DPoint p = dev(dc, points[i].x, points[i].y);
        // A figure goes on from the point its closing ended on.
        if (run.back().type & GDI_PT_CLOSEFIGURE && types[i] != GDI_PT_MOVETO)
            run.push_back({run.back().p, GDI_PT_MOVETO});
        run.push_back({p, types[i]});
    }
    dc->st.position = points[count - 1];
    GDI_RET(draw_from_position(dc, run));
}

// ---- clip: offset and meta region ----

int gdi_offset_clip_rgn(gdi_dc* dc, int x, int y) {
    GDI_CALL(int, "offset_clip_rgn", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(GDI_REGION_ERROR);
    // The offset goes through the mapping as the difference of two points, so the origins cancel
    // out and only the scale, and a turn if there is one, remains. It is rounded to whole pixels
    // because a region has no finer steps.
    const DPoint o = dev(dc, 0, 0), p = dev(dc, x, y);
    const double dx = std::round(p.x - o.x), dy = std::round(p.y - o.y);
    if (dc->st.user_clip) {
        Region moved = *dc->st.user_clip;
        const IRect box = moved.box();
        // The range is checked in double against the region's outer box before anything is
        // converted: if the box fits after the move, each edge inside it fits too. On failure the
        // clip is left as it was.
        if (box.left + dx < -2147483648.0 || box.right + dx > 2147483647.0 || box.top + dy < -2147483648.0 ||
            box.bottom + dy > 2147483647.0)
            GDI_RET(GDI_REGION_ERROR);
        const int ix = static_cast<int>(dx), iy = static_cast<int>(dy);
        // The bands hold their rows as y0 and y1 and their columns as a list of x values. Adding
        // the same amount to each keeps their order, so the region stays well formed without being
        // built again.
        for (gdi_geom::Band& b : moved.bands) {
            b.y0 += iy;
            b.y1 += iy;
            for (int& v : b.spans) v += ix;
        }
        // Only the caller's clip moves; the meta region stays where it is, so the common part has
        // to be worked out anew, which set_user_clip does.
        set_user_clip(dc->st, std::move(moved));
    }
    ExtraCall c{ExtraKind::OffsetClip};
    c.a = gdi_point{x, y};
    record_extra(dc, c);
    GDI_RET(dc->st.clip ? region_kind_of(*dc->st.clip) : GDI_REGION_SIMPLE);
}

int gdi_set_meta_rgn(gdi_dc* dc) {
    GDI_CALL(int, "set_meta_rgn", dc_text(dc));
    if (!valid(dc)) GDI_RET(GDI_REGION_ERROR);
    DcState& s = dc->st;
    if (s.user_clip) {
        s.meta = s.clip;  // already the meta region within the caller's clip
        // With the caller's clip gone, set_user_clip makes `clip` equal to the new meta region, so
        // the visible area does not change here. What changes is that a later clip, or the removal
        // of one, can no longer reach beyond it. Without a caller's clip there is nothing to take
        // over.
        set_user_clip(s, std::nullopt);
    }
    record_extra(dc, ExtraCall{ExtraKind::MetaRgn});
    GDI_RET(s.clip ? region_kind_of(*s.clip) : GDI_REGION_SIMPLE);
}
