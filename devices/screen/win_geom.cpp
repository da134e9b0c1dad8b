// Geometric primitives of the screen device: polylines, disjoint lines, fill
// areas, polygon sets, rectangles, circles, ellipses and arcs, Bezier curves
// and the picture background. Each converts the interpreter's device points
// (y up) into the target's logical coordinates, draws, and reports the shape
// to the host's geometry hook in the interpreter's coordinates.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/dara_mem.h"
#include "devices/screen/win_state.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"

// Turns one interpreter record per call into GDI calls on the target context. A slot first refuses
// unusable arguments, and the filled and curved ones hand over to the em_ routines what GDI cannot
// draw as needed. Otherwise the slot selects pen and brush from the attributes and draws from
// flipped copies of the points, so the record's own points stay as they came. The drawing mode and
// fill mode in win_state outlast a call, which is why temporary changes are undone and the fill
// mode is set again before polygons are filled.
int win_test_refuse_buffer = 0;

namespace {

// Up to this many points need no allocation. At 8 bytes a point each PointBuffer takes 2 KB of
// stack, and win_polygon_sets holds three at once.
constexpr int kFixedPoints = 256;
constexpr int kFixedPolygons = 128;

// Counts down over the requests for heap blocks. With the counter at 3, two large buffers are
// granted and the third is refused; the counter is then 0 and refuses nothing more.
bool refused() {
    if (win_test_refuse_buffer <= 0) return false;
    return --win_test_refuse_buffer == 0;
}

// A buffer of T: a fixed array for small counts, a tracked block above.
template <typename T, int Fixed>
class Buffer {
public:
    // The elements start uninitialised. A count of 0 still gets the fixed array, so the buffer
    // tests as true; win_polygon_sets relies on this for buffers it does not need. Too large a
    // count or a failed allocation leaves data_ null, so callers must test the buffer before using
    // it.
    explicit Buffer(std::int64_t n) {
        if (n <= Fixed) {
            data_ = fixed_;
        } else if (n <= (static_cast<std::int64_t>(1) << 28) && !refused()) {
            data_ = static_cast<T*>(DARA_ALOC(static_cast<std::size_t>(n) * sizeof(T)));
            owned_ = data_;
        }
    }
    ~Buffer() {
        if (owned_) DARA_FREE(owned_);
    }
    // A copy's data_ would point into the other object's fixed array, or both destructors would
    // free the same block.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* get() { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T fixed_[Fixed];
    T* data_ = nullptr;
    T* owned_ = nullptr;
};
using PointBuffer = Buffer<gdi_point, kFixedPoints>;

// Converting a double outside the int range is undefined, so the value is clamped first: 1e12
// gives 2147483647. NaN gives 0.
int to_int(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}
// Rounded to nearest: +-0.5 by the sign, then truncated.
int round_half(double v) {
    return to_int(std::trunc(v + (v < 0 ? -0.5 : 0.5)));
}
int trunc_int(double v) {
    return to_int(std::trunc(v));
}
// Flips without rounding, so that a centre keeps its fraction until the box edges are rounded:
// with height1 at 599, y = 0.5 becomes 598.5.
double flip_d(const win_state* s, double y) {
    return s->flip ? s->height1 - y : y;
}

void convert(const win_state* s, const dara_point* in, int n, gdi_point* out) {
    for (int i = 0; i < n; i++) out[i] = gdi_point{in[i].x, win_flip_y(s, in[i].y)};
}

const int* as_ints(const dara_point* p) {
    return reinterpret_cast<const int*>(p);
}

// A negative index with style 3, or style 6, has no GDI brush here; the fill slots pass such
// records to the em_ routines.
bool user_hatch_or_interpolated(const dara_fill_attr* f) {
    return (f->interior_style == 3 && f->hatch_or_pattern < 0) || f->interior_style == 6;
}

// The solid underlay in the auxiliary colour that shows in the gaps of a dashed line.
template <typename Draw>
bool underlay(win_state* s, const dara_line_attr* rec, Draw draw) {
    // Widths are in hundredths: 250 gives a pen of 3, and 0 still gives 1. The 64-bit sum keeps
    // the added 50 from overflowing.
    const std::int64_t w = std::max<std::int64_t>((static_cast<std::int64_t>(rec->width) + 50) / 100, 1);
    const gdi_obj pen =
        gdi_create_pen(GDI_PS_SOLID, static_cast<int>(std::min<std::int64_t>(w, INT32_MAX / 32)),
                       win_color(rec->aux_colour));
    if (!pen) return false;
    const gdi_obj old = gdi_select_object(s->target, pen);
    if (!old) {
        gdi_delete_object(pen);
        return false;
    }
    const bool ok = draw();
    // The old pen goes back first, since a pen must not be deleted while it is selected.
    gdi_select_object(s->target, old);
    gdi_delete_object(pen);
    return ok;
}

bool needs_underlay(const dara_line_attr* rec) {
    return !rec->h.transparency && win_line_dashed(rec);
}

// Pattern fills with transparent cells are drawn in mask mode; the previous mode comes back after.
class MaskRule {
public:
    // The fill slots create this after selecting the fill attributes, so prev_ holds the mode in
    // force for this fill. The destructor restores it on every way out, including a failed draw.
    MaskRule(win_state* s, const dara_fill_attr* f) : s_(s), prev_(s->drawing_mode) {
        active_ = f->interior_style == 2 && f->transparent_cell_indicator;
        if (active_) win_set_rop(s_, 1);
    }
    ~MaskRule() {
        if (active_) win_set_rop(s_, prev_);
    }
    MaskRule(const MaskRule&) = delete;
    MaskRule& operator=(const MaskRule&) = delete;

private:
    win_state* s_;
    int prev_;
    bool active_ = false;
};

void set_fill_mode(win_state* s) {
    win_set_fill_mode(s, dara_cur_state && dara_cur_state->fill_rule ? GDI_WINDING : GDI_ALTERNATE);
}

// Draws a figure once more inside a path and reports its flattened outline as a polyline.
template <typename Figure>
int report_figure_path(win_state* s, Figure figure) {
    // Between begin and end the figure is recorded instead of painted, so callers run it once for
    // the picture and once here. Flattening turns the curves into line segments, and the first
    // gdi_get_path call, with size 0, only asks for the number of points.
    if (!win_has_hook(s)) return 0;
    gdi_dc* dc = s->target;
    gdi_begin_path(dc);
    figure();
    gdi_end_path(dc);
    gdi_flatten_path(dc);
    const int n = gdi_get_path(dc, nullptr, nullptr, 0);
    int status = 0;
    if (n > 0) {
        auto* pts = static_cast<gdi_point*>(DARA_ALOC(static_cast<std::size_t>(n) * sizeof(gdi_point)));
        auto* types = static_cast<std::uint8_t*>(DARA_ALOC(static_cast<std::size_t>(n)));
        if (pts && types && gdi_get_path(dc, pts, types, n) == n) {
            // The path holds flipped points; flipping again brings them back to the interpreter's
            // y.
            for (int i = 0; i < n; i++) pts[i].y = win_flip_y(s, pts[i].y);
            win_report(s, 5, reinterpret_cast<const int*>(pts), n);
        } else if (!pts || !types) {
            status = DARA_ST_NO_MEMORY;
        }
        if (pts) DARA_FREE(pts);
        if (types) DARA_FREE(types);
    }
    // Drops the path on each outcome, so that later drawing does not find it still in the context.
    gdi_abort_path(dc);
    return status;
}

// Rejects records and handles that cannot be drawn from.
template <typename A, typename R>
bool usable(void* device, A* arg, R* rec) {
    return device && arg && rec && static_cast<win_state*>(device)->target;
}

}  // namespace

namespace {

// A polyline or polygon whose points' box, grown by all its pen can reach
// (half its width at the caps, its mitre at the joins, a few pixels of
// rounding; `width` in hundredths of a device unit), lies wholly outside the
// box of the host's clip polygons (a host that draws only part of its target,
// such as the strip a scroll uncovers; win_cull_box) draws nothing: it is left
// out before any stroking.
bool misses_host_clip(const win_state* s, const gdi_point* pts, int n, int width_hundredths,
                      float mitre_limit) {
    if (n < 1 || !s->cull_valid) return false;
    int x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (int i = 1; i < n; i++) {
        x0 = std::min(x0, pts[i].x);
        x1 = std::max(x1, pts[i].x);
        y0 = std::min(y0, pts[i].y);
        y1 = std::max(y1, pts[i].y);
    }
    // Example: a width of 300 gives 3.5, and with a mitre limit of 10 the reach is 3.5 * 12 = 42,
    // then 43 after the added 1. Points ending at x = 50 reach 93 and miss a clip box that starts
    // at 100.
    const double width = std::max(1.0, (static_cast<double>(width_hundredths) + 50) / 100);
    const double mitre = mitre_limit > 1.0f ? static_cast<double>(mitre_limit) : 1.0;
    const double reach_d = width * (mitre + 2);
    // Written as a negation so that NaN and infinite reaches also count as not missing; the shape
    // is then drawn.
    if (!(reach_d < 1e15)) return false;
    const auto reach = static_cast<std::int64_t>(reach_d) + 1;
    const std::int64_t* c = s->cull_box;
    return x1 + reach < c[0] || x0 - reach > c[2] || y1 + reach < c[1] || y0 - reach > c[3];
}

}  // namespace

int win_polyline(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_line_attr*>(argument);
    auto* prim = static_cast<dara_primitive*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    const int n = prim->count;
    if (n <= 0 || !prim->points) return 0;
    // Reported before the tests below, so the hook also hears of single points and of lines left
    // out by the clip test.
    win_report(s, 5, as_ints(prim->points), n);
    if (n < 2) return 0;
    PointBuffer buf(n);
    if (!buf) return DARA_ST_NO_MEMORY;
    gdi_point* pts = buf.get();
    convert(s, prim->points, n, pts);
    if (misses_host_clip(s, pts, n, rec->width, rec->mitre_limit)) return 0;
    // The solid line goes down first and the dashed one over it; the other way round it would
    // cover the dashes.
    if (needs_underlay(rec) && !underlay(s, rec, [&] { return gdi_polyline(s->target, pts, n) != 0; }))
        return DARA_ST_DEVICE_IO;
    if (win_set_line_attr(s, rec)) return 1;
    return gdi_polyline(s->target, pts, n) ? 0 : DARA_ST_DEVICE_IO;
}

int win_vectors(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_line_attr*>(argument);
    auto* prim = static_cast<dara_primitive*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    const int n = prim->count;
    if (n <= 0 || !prim->points) return 0;
    win_report(s, 5, as_ints(prim->points), n);
    if (win_set_line_attr(s, rec)) return 1;
    // An odd last point starts no segment: 5 points give 2 segments.
    const int segments = n / 2;
    if (segments == 0) return 0;
    // The segments go to the facade in one call (each is stroked as the
    // MoveTo and LineTo pair would stroke it); markers send many at a time.
    PointBuffer buf(2 * segments);
    Buffer<std::uint32_t, kFixedPoints / 2> counts(segments);
    if (!buf || !counts) return DARA_ST_NO_MEMORY;
    convert(s, prim->points, 2 * segments, buf.get());
    for (int i = 0; i < segments; i++) {
        counts.get()[i] = 2;
        // A line leaves out its last pixel: a segment that ends where it begins (a dot, or the
        // one-pixel span of a small dot marker) is drawn as that one pixel.
        gdi_point* p = buf.get() + 2 * i;
        if (p[0].x == p[1].x && p[0].y == p[1].y && p[1].x < INT32_MAX) p[1].x += 1;
    }
    const auto draw = [&] { return gdi_poly_polyline(s->target, buf.get(), counts.get(), segments) != 0; };
    if (needs_underlay(rec) && !underlay(s, rec, draw)) return DARA_ST_DEVICE_IO;
    return draw() ? 0 : DARA_ST_DEVICE_IO;
}

int win_fill_area(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_fill_attr*>(argument);
    auto* prim = static_cast<dara_primitive*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    const int n = prim->count;
    if (n < 3 || !prim->points) return DARA_ST_TOO_FEW_POINTS;
    // Interior styles 0 and 4 with an edge type are reported under 5, the code that polylines use;
    // other fills go under 3.
    const bool outline = (rec->interior_style == 0 || rec->interior_style == 4) && rec->edge_type != 0;
    win_report(s, outline ? 5 : 3, as_ints(prim->points), n);
    if (user_hatch_or_interpolated(rec)) return em_fill_area(device, argument, record);
    PointBuffer buf(n);
    if (!buf) return DARA_ST_NO_MEMORY;
    convert(s, prim->points, n, buf.get());
    // Left out before its attributes are selected: the next drawn fill selects its own.
    if (misses_host_clip(s, buf.get(), n, rec->edge_visible ? rec->edge_width : 0, rec->mitre_limit))
        return 0;
    if (win_set_fill_attr_current(s, rec)) return 1;
    MaskRule mask(s, rec);
    set_fill_mode(s);
    return gdi_polygon(s->target, buf.get(), n) ? 0 : DARA_ST_DEVICE_IO;
}

namespace {

// The outline of one polygon of a set: runs of visible edges as polylines.
// `all` holds every point of the set, converted, at its own position.
bool outline_polygon(win_state* s, const gdi_point* all, const int* flags, int f, int l, gdi_point* run) {
    const auto visible = [&](int i) { return flags[i] == 1 || flags[i] == 3; };
    // Both ends are inclusive positions in `all`. The point b ends the last visible edge, so its
    // own flag may be invisible.
    struct Run {
        int a, b;
    };
    // Runs: from a visible point to the first point whose own edge is invisible, or to l.
    Run first{-1, -1}, last{-1, -1};
    // A run begins at a point of its own, so there can be no more runs than points.
    Buffer<Run, 64> runs(l - f + 1);
    if (!runs) return false;
    int count = 0;
    for (int i = f; i <= l;) {
        if (!visible(i)) {
            i++;
            continue;
        }
        int j = i;
        while (j < l && visible(j)) j++;
        runs.get()[count++] = Run{i, j};
        if (j == l) break;
        i = j;
    }
    if (count == 0) return true;
    first = runs.get()[0];
    last = runs.get()[count - 1];
    const bool closing = visible(l);  // the edge from l back to f
    // A polygon that repeats its first point at the end is closed already; another point there
    // would add an edge of no length.
    const bool distinct_ends = all[l].x != all[f].x || all[l].y != all[f].y;
    // When the closing edge is visible, the last and first runs meet at f and are drawn as one
    // line, so that point gets a join instead of two caps. Example: flags 1, 1, 0, 1, 3 on points
    // 0 to 4 give the runs 0-2 and 3-4, drawn together as 3, 4, 0, 1, 2.
    const bool merge = closing && first.a == f && last.b == l && count > 1;
    const auto draw = [&](int n) { return n < 2 || gdi_polyline(s->target, run, n) != 0; };
    for (int k = 0; k < count; k++) {
        const Run r = runs.get()[k];
        if (merge && (k == 0 || k == count - 1)) continue;
        int n = 0;
        for (int i = r.a; i <= r.b; i++) run[n++] = all[i];
        if (r.b == l && closing && distinct_ends) run[n++] = all[f];
        if (!draw(n)) return false;
    }
    if (merge) {
        int n = 0;
        for (int i = last.a; i <= l; i++) run[n++] = all[i];
        for (int i = f; i <= first.b; i++) run[n++] = all[i];
        if (!draw(n)) return false;
    }
    return true;
}

}  // namespace

int win_polygon_sets(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_fill_attr*>(argument);
    auto* prim = static_cast<dara_primitive*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    const int n = prim->count;
    if (n < 3 || !prim->points) return DARA_ST_TOO_FEW_POINTS;
    const bool outline = (rec->interior_style == 0 || rec->interior_style == 4) && rec->edge_type != 0;
    win_report(s, outline ? 5 : 3, as_ints(prim->points), n);
    if (user_hatch_or_interpolated(rec)) return em_polygon_set(device, argument, record);

    // GDI would draw the edge round whole polygons, ignoring the flags. The edge is therefore
    // switched off for the fill and drawn run by run afterwards. The caller's record is changed
    // only during the selection and is restored before the status is tested.
    const int edges = rec->edge_visible;
    rec->edge_visible = 0;
    const int selected = win_set_fill_attr(s, rec);
    rec->edge_visible = edges;
    if (selected) return DARA_ST_DEVICE_IO;

    // Edge flags: 0 invisible, 1 visible, 2 close invisible, 3 close visible.
    Buffer<int, kFixedPoints> flag_buf(prim->edge_flags ? 0 : n);
    const int* flags = prim->edge_flags;
    if (!flags) {
        if (!flag_buf) return DARA_ST_NO_MEMORY;
        // Without flags every edge is visible and none closes, so the points form one polygon.
        for (int i = 0; i < n; i++) flag_buf.get()[i] = 1;
        flags = flag_buf.get();
    }
    // Polygons end at a closing flag and at the last point; one-point polygons are dropped.
    int polygons = 0, kept = 0, longest = 0;
    // First pass, to size the buffers. Example: flags 1, 1, 3, 3, 1, 1 close at points 2 and 3 and
    // end at 5. Point 3 stands alone and is dropped, which leaves 2 polygons, 5 kept points and a
    // longest polygon of 3.
    for (int i = 0, start = 0; i < n; i++)
        if (flags[i] == 2 || flags[i] == 3 || i == n - 1) {
            if (i > start) {
                polygons++;
                kept += i - start + 1;
                longest = std::max(longest, i - start + 1);
            }
            start = i + 1;
        }
    if (polygons == 0) return 0;
    // Where no point is dropped the polygons are the converted points as they stand; a run of
    // an outline takes at most a polygon's points and one more.
    const bool whole = kept == n;
    // `all` keeps dropped points too, because the outline looks up flags and points by the same
    // position; `packed` holds only the kept ones, one polygon after the other, as
    // gdi_poly_polygon reads them.
    PointBuffer all(n), packed(whole ? 0 : n), run(std::int64_t{longest} + 1);
    Buffer<int, kFixedPolygons> lengths(polygons);
    Buffer<int, kFixedPolygons> firsts(polygons);
    if (!all || !packed || !run || !lengths || !firsts) return DARA_ST_NO_MEMORY;
    convert(s, prim->points, n, all.get());
    int k = 0, m = 0;
    // The test for a polygon's end must match the first pass, which sized these arrays.
    for (int i = 0, start = 0; i < n; i++)
        if (flags[i] == 2 || flags[i] == 3 || i == n - 1) {
            if (i > start) {
                firsts.get()[k] = start;
                lengths.get()[k++] = i - start + 1;
                if (!whole)
                    for (int j = start; j <= i; j++) packed.get()[m++] = all.get()[j];
            }
            start = i + 1;
        }
    const gdi_point* polygon_points = whole ? all.get() : packed.get();

    int status = 0;
    {
        // The block ends before the edges are drawn, so that mask mode applies to the fill alone.
        MaskRule mask(s, rec);
        set_fill_mode(s);
        if (!gdi_poly_polygon(s->target, polygon_points, lengths.get(), polygons)) status = DARA_ST_DEVICE_IO;
    }
    if (edges) {
        const int style = rec->interior_style;
        // Style 4 is in the record only while the edge attributes are selected; the caller gets
        // its own style back.
        rec->interior_style = 4;
        const int edge = win_set_fill_attr(s, rec);
        rec->interior_style = style;
        if (edge) return DARA_ST_DEVICE_IO;
        for (int p = 0; p < polygons; p++) {
            // Positions in `all` and in the flags, not in `packed`.
            const int f = firsts.get()[p], l = f + lengths.get()[p] - 1;
            if (!outline_polygon(s, all.get(), flags, f, l, run.get())) return DARA_ST_DEVICE_IO;
        }
    }
    return status;
}

int win_rectangle(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_fill_attr*>(argument);
    auto* prim = static_cast<dara_prim_rect*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    const int corners[4] = {prim->x1, prim->y1, prim->x2, prim->y2};
    win_report(s, 1, corners, 2);
    if (user_hatch_or_interpolated(rec)) return em_rectangle(device, argument, record);
    if (win_set_fill_attr(s, rec)) return 1;
    MaskRule mask(s, rec);
    const int y1 = win_flip_y(s, prim->y1), y2 = win_flip_y(s, prim->y2);
    const std::int64_t left = std::min(prim->x1, prim->x2);
    // GDI leaves out the right and bottom edge, so the box grows by one device pixel expressed in
    // logical units: with sx = 0.25 that is 4 units. The sums are 64-bit and are clamped only when
    // passed on.
    const std::int64_t right = std::max<std::int64_t>(prim->x1, prim->x2) + round_half(1.0 / s->sx);
    std::int64_t top, bottom;
    if (s->sy > 0) {
        top = std::min(y1, y2);
        bottom = std::max<std::int64_t>(y1, y2) + round_half(1.0 / s->sy);
    } else {
        // With a negative sy, y grows upwards and the bottom is the smaller value. The added
        // amount is then negative too: sy = -0.5 gives -2, which moves the bottom further down.
        top = std::max(y1, y2);
        bottom = std::min<std::int64_t>(y1, y2) + round_half(1.0 / s->sy);
    }
    const auto clampi = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return gdi_rectangle(s->target, clampi(left), clampi(top), clampi(right), clampi(bottom))
               ? 0
               : DARA_ST_DEVICE_IO;
}

namespace {
// Interiors that GDI's ellipse cannot draw as the interpreter means them.
bool ellipse_emulated(const dara_fill_attr* f) {
    // These are patterns with transparent cells or with interior_style_mode 0, besides the fills
    // that the other slots also hand over.
    return (f->interior_style == 2 && (f->transparent_cell_indicator || f->interior_style_mode == 0)) ||
           user_hatch_or_interpolated(f);
}
}  // namespace

int win_circle(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_fill_attr*>(argument);
    auto* prim = static_cast<dara_prim_circle*>(record);
    if (!usable(device, rec, prim)) return DARA_ST_REFUSED;
    if (ellipse_emulated(rec)) return em_circle(device, argument, record);
    if (win_set_fill_attr(s, rec)) return DARA_ST_DEVICE_IO;
    const double cx = prim->cx, cy = flip_d(s, prim->cy), r = prim->radius;
    const int ok = gdi_ellipse(s->target, round_half(cx - r), round_half(cy - r), round_half(cx + r),
                               round_half(cy + r));
    // The hook gets the unflipped centre and two points on the circle, one to the left and one at
    // cy + r.
    const int pts[6] = {trunc_int(prim->cx), trunc_int(prim->cy), trunc_int(prim->cx - r),
                        trunc_int(prim->cy), trunc_int(prim->cx), trunc_int(prim->cy + r)};
    win_report(s, 2, pts, 3);
    return ok ? 0 : DARA_ST_DEVICE_IO;
}

namespace {
double angle_of(double dx, double dy) {
    double a = std::atan2(dy, dx);
    // atan2 gives -pi to pi; here -pi/2 becomes 3*pi/2, so that angles can be compared within one
    // turn.
    if (a < 0) a += 2 * std::numbers::pi;
    return a;
}
}  // namespace

int win_ellipse(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* block = static_cast<dara_line_fill_attr*>(argument);
    auto* e = static_cast<dara_prim_ellipse*>(record);
    if (!usable(device, block, e)) return DARA_ST_REFUSED;
    if (e->id < 17 || e->id > 19) return DARA_ST_REFUSED;
    const int rcx = round_half(e->cx), rcy = round_half(e->cy);
    // A diameter whose end differs from the centre in both x and y after rounding is not parallel
    // to an axis, and GDI's box ellipses cannot show it.
    const bool skew1 = round_half(e->d1x) != rcx && round_half(e->d1y) != rcy;
    const bool skew2 = round_half(e->d2x) != rcx && round_half(e->d2y) != rcy;
    if (skew1 || skew2) return em_ellipse(device, argument, record);

    double a, b;
    // Either diameter may be the horizontal one. Example: centre (100, 100), d1 = (100, 150) and
    // d2 = (140, 100) take the second branch and give a = 40, b = 50.
    if (std::fabs(e->cx - e->d1x) >= 0.5) {
        a = std::fabs(e->cx - e->d1x);
        b = std::fabs(e->cy - e->d2y);
    } else {
        a = std::fabs(e->cx - e->d2x);
        b = std::fabs(e->cy - e->d1y);
    }
    const double cyf = flip_d(s, e->cy);
    const int left = round_half(e->cx - a), right = round_half(e->cx + a + 1.0 / s->sx);
    const int top = round_half(cyf - b);
    const int bottom = s->sy > 0 ? round_half(cyf + b + 1.0 / s->sy) : round_half(cyf + b);
    gdi_dc* dc = s->target;

    if (e->id == 17) {
        if (ellipse_emulated(&block->fill)) return em_ellipse(device, argument, record);
        if (win_set_fill_attr(s, &block->fill)) return DARA_ST_DEVICE_IO;
        const int ok = gdi_ellipse(dc, left, top, right, bottom);
        const int pts[6] = {
            rcx, rcy, round_half(e->d1x), round_half(e->d1y), round_half(e->d2x), round_half(e->d2y)};
        win_report(s, 2, pts, 3);
        return ok ? 0 : DARA_ST_DEVICE_IO;
    }

    // The start and end are vectors from the centre, so the centre is added before the flip.
    int xs = round_half(e->cx + e->svx), ys = win_flip_y(s, round_half(e->cy + e->svy));
    int xe = round_half(e->cx + e->evx), ye = win_flip_y(s, round_half(e->cy + e->evy));
    const double a1 = angle_of(e->d1x - e->cx, e->d1y - e->cy), a2 = angle_of(e->d2x - e->cx, e->d2y - e->cy);
    const double pi = std::numbers::pi;
    // GDI runs counterclockwise from start to end. The ends are swapped when the shorter turn from
    // d1 to d2 is clockwise: d1 at 90 degrees and d2 at 0 swap, d1 at 0 and d2 at 90 do not. The
    // first half of the test covers turns across angle 0, such as 0 to 270.
    if ((a1 < a2 && a2 - a1 >= pi) || (a1 >= a2 && a1 - a2 < pi)) {
        std::swap(xs, xe);
        std::swap(ys, ye);
    }
    const bool closed = e->id == 19;
    // Kept as one callable because it runs twice: once to paint and once inside
    // report_figure_path.
    const auto figure = [&] {
        if (!closed) return gdi_arc(dc, left, top, right, bottom, xs, ys, xe, ye);
        if (e->close == 0) return gdi_pie(dc, left, top, right, bottom, xs, ys, xe, ye);
        return gdi_chord(dc, left, top, right, bottom, xs, ys, xe, ye);
    };
    if (closed ? win_set_fill_attr(s, &block->fill) : win_set_line_attr(s, &block->line))
        return DARA_ST_DEVICE_IO;
    const int ok = figure();
    const int reported = report_figure_path(s, figure);
    if (reported) return reported;
    return ok ? 0 : DARA_ST_DEVICE_IO;
}

int win_circular_arc(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* block = static_cast<dara_line_fill_attr*>(argument);
    auto* arc = static_cast<dara_prim_arc*>(record);
    if (!usable(device, block, arc)) return DARA_ST_REFUSED;
    const double r = arc->radius;
    // For width1 800 and height1 600 the limit is 8000. The negated test also sends a NaN radius
    // to em_arcs.
    if (!(std::fabs(r) <= 10.0 * std::max(s->width1, s->height1))) return em_arcs(device, argument, record);
    const double cyf = flip_d(s, arc->cy);
    const int left = round_half(arc->cx - r), right = round_half(arc->cx + r);
    const int t1 = round_half(cyf - r), t2 = round_half(cyf + r);
    const int top = std::min(t1, t2), bottom = std::max(t1, t2);
    // GDI takes radial points: 4096 units from the centre towards each point.
    const auto radial = [&](double px, double py, int* x, int* y) {
        const double dx = px - arc->cx, dy = py - arc->cy;
        const double m = std::max(std::fabs(dx), std::fabs(dy));
        // Rounding a point close to the centre would turn the angle of a small arc, so the vector
        // is lengthened first: (3, 4) becomes (3072, 4096). A point on the centre has no direction
        // and gets factor 0, which avoids a division by zero.
        const double f = m > 0 ? 4096.0 / m : 0.0;
        *x = round_half(arc->cx + dx * f);
        *y = win_flip_y(s, round_half(arc->cy + dy * f));
    };
    int xs, ys, xe, ye;
    radial(arc->sx, arc->sy, &xs, &ys);
    radial(arc->ex, arc->ey, &xe, &ye);
    const bool closed = arc->close != 0;
    if (closed ? win_set_fill_attr(s, &block->fill) : win_set_line_attr(s, &block->line)) return 1;
    // GDI draws counterclockwise from the first radial to the second, so a clockwise arc swaps
    // them.
    if (arc->clockwise) {
        std::swap(xs, xe);
        std::swap(ys, ye);
    }
    gdi_dc* dc = s->target;
    const auto figure = [&] {
        if (arc->close == 1) return gdi_pie(dc, left, top, right, bottom, xs, ys, xe, ye);
        if (arc->close == 2) return gdi_chord(dc, left, top, right, bottom, xs, ys, xe, ye);
        return gdi_arc(dc, left, top, right, bottom, xs, ys, xe, ye);
    };
    const int ok = figure();
    const int reported = report_figure_path(s, figure);
    if (reported) return reported;
    return ok ? 0 : DARA_ST_DEVICE_IO;
}

int win_polybezier(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* rec = static_cast<dara_line_attr*>(argument);
    auto* bz = static_cast<dara_prim_bezier*>(record);
    if (!usable(device, rec, bz)) return DARA_ST_REFUSED;
    if (bz->curves <= 0 || !bz->points) return 0;
    const bool continuous = bz->continuity == 2;
    // Joined curves share their end points, so 3 of them take 10 points in one call; separate
    // curves take 4 points and a call each.
    const std::int64_t per_call = continuous ? 3LL * bz->curves + 1 : 4;
    const int calls = continuous ? 1 : bz->curves;
    if (per_call > (static_cast<std::int64_t>(1) << 26)) return DARA_ST_NO_MEMORY;
    const int n = static_cast<int>(per_call);
    PointBuffer interp(n), pts(n);
    if (!interp || !pts) return DARA_ST_NO_MEMORY;
    bool failed = false;
    for (int c = 0; c < calls; c++) {
        // Separate curves lie 4 points of two doubles apart, so curve 2 starts at double 16. For
        // joined curves c stays 0.
        const double* src = bz->points + static_cast<std::int64_t>(c) * 4 * 2;
        for (int i = 0; i < n; i++) {
            // The drawn point is derived from the truncated one, so the hook and the picture
            // agree.
            interp.get()[i] = gdi_point{trunc_int(src[2 * i]), trunc_int(src[2 * i + 1])};
            pts.get()[i] = gdi_point{interp.get()[i].x, win_flip_y(s, interp.get()[i].y)};
        }
        win_report(s, 4, reinterpret_cast<const int*>(interp.get()), n);
        const auto draw = [&] { return gdi_poly_bezier(s->target, pts.get(), n) != 0; };
        if (needs_underlay(rec) && !underlay(s, rec, draw)) {
            // A failed curve does not stop the rest; the failure is returned at the end.
            failed = true;
            continue;
        }
        if (win_set_line_attr(s, rec) || !draw()) failed = true;
    }
    return failed ? DARA_ST_DEVICE_IO : 0;
}

int win_background(void* device, void* argument, void*) {
    auto* s = static_cast<win_state*>(device);
    const auto* arg = static_cast<const dara_background_arg*>(argument);
    if (!s || !arg || !s->target) return DARA_ST_REFUSED;
    dara_fill_attr f;
    // Fields not set below stay zero, so the selection does not read stray values from the stack.
    std::memset(&f, 0, sizeof f);
    f.h.transparency = 1;
    f.h.drawing_mode = arg->drawing_mode;
    f.interior_style = 1;
    f.fill_colour = f.edge_colour = arg->colour;
    f.edge_type = 1;
    f.edge_width = 100;
    f.edge_visible = 0;
    f.edge_cap = f.edge_join = 1;
    f.edge_width_mode = s->last_edge_width_mode;
    if (win_set_fill_attr(s, &f)) return 1;
    int x1 = 0, y1 = 0, x2 = s->width1, y2 = s->height1;
    // The background covers the VDC extent when there is an interpreter state, otherwise the box
    // from the origin to width1 and height1.
    if (dara_cur_state) {
        double dx, dy;
        const double* v = dara_cur_state->vdc_extent;
        dara_vdc_to_device(v[0], v[1], &dx, &dy);
        x1 = trunc_int(dx), y1 = trunc_int(dy);
        dara_vdc_to_device(v[2], v[3], &dx, &dy);
        x2 = trunc_int(dx), y2 = trunc_int(dy);
    }
    y1 = win_flip_y(s, y1);
    y2 = win_flip_y(s, y2);
    // A fill leaves out its right and bottom edge: widen the box there so that the pixels of both
    // corners are painted, as a rectangle does.
    if (x1 > x2) std::swap(x1, x2);
    x2 = to_int(static_cast<double>(x2) + round_half(1.0 / s->sx));
    // Puts the bottom side into y2, which is the larger value for a positive sy and the smaller
    // for a negative one. Example: sy = -1 with y from 0 to 599 swaps to y1 = 599 and y2 = 0, and
    // the step of -1 makes y2 = -1, so row 0 is painted too.
    if ((s->sy > 0) == (y1 > y2)) std::swap(y1, y2);  // y2: the side that grows
    y2 = to_int(static_cast<double>(y2) + round_half(1.0 / s->sy));
    const gdi_point corners[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    win_set_fill_mode(s, GDI_ALTERNATE);
    return gdi_polygon(s->target, corners, 4) ? 0 : DARA_ST_DEVICE_IO;
}
