// POLYGON and POLYGON SET, and polygons whose points do not enclose an area
// drawn as lines or dots.
#include <algorithm>
#include <cstdint>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr_kept.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"

using namespace dara_prim_detail;

namespace {

enum class Shape { Polygon, Dot, Line };

bool same(const dara_point& a, const dara_point& b) {
    return a.x == b.x && a.y == b.y;
}

// True when every point lies where the line through the first two (not one
// above the other) puts it, by a slope in floats.
inline bool on_sloped_line(const dara_point* p, int n) {
    if (p[1].x == p[0].x) return false;
    // Differences in 64 bits: points far outside the page are clamped to
    // the ends of the int range.
    auto diff = [](int u, int v) { return static_cast<float>(static_cast<long long>(u) - v); };
    const float s = diff(p[1].y, p[0].y) / diff(p[1].x, p[0].x);
    for (int i = 2; i < n; i++) {
        const float y = static_cast<float>(p[0].y) + s * diff(p[i].x, p[0].x);
        if (y != static_cast<float>(p[i].y)) return false;
    }
    return true;
}

// Classifies the points; for a line, *a and *b are its ends. `spread`: the
// caller knows that the points' box has width and height, so they are
// neither one point nor on one horizontal or vertical line.
Shape classify(const dara_point* p, int n, dara_point* a, dara_point* b, bool spread) {
    *a = *b = n > 0 ? p[0] : dara_point{0, 0};
    if (n < 2) return Shape::Dot;
    if (n == 2) {
        *b = p[1];
        return same(p[0], p[1]) ? Shape::Dot : Shape::Line;
    }
    if (n == 3) {
        const bool e01 = same(p[0], p[1]), e12 = same(p[1], p[2]), e02 = same(p[0], p[2]);
        if (e01 && e12) return Shape::Dot;
        if (e01 || e12 || e02) {
            *a = p[0];
            *b = e01 ? p[2] : p[1];
            return Shape::Line;
        }
    }
    bool all_same = !spread, vertical = !spread, horizontal = !spread;
    for (int i = 1; i < n && !spread; i++) {
        all_same = all_same && same(p[i], p[0]);
        vertical = vertical && p[i].x == p[0].x;
        horizontal = horizontal && p[i].y == p[0].y;
    }
    if (all_same) return Shape::Dot;
    const bool sloped = !vertical && !horizontal && on_sloped_line(p, n);
    if (!vertical && !horizontal && !sloped) return Shape::Polygon;
    if (vertical) {
        int lo = 0, hi = 0;
        for (int i = 1; i < n; i++) {
            if (p[i].y < p[lo].y) lo = i;
            if (p[i].y > p[hi].y) hi = i;
        }
        *a = p[lo], *b = p[hi];
    } else {
        int lo = 0, hi = 0;
        for (int i = 1; i < n; i++) {
            if (p[i].x < p[lo].x) lo = i;
            if (p[i].x > p[hi].x) hi = i;
        }
        *a = p[lo], *b = p[hi];
    }
    return Shape::Line;
}

double min_line_width() {
    return dara_cur_state ? dara_cur_state->min_line_width : 0.0;
}

}  // namespace

int dara_degenerate_fill(dara_fill_attr* fill, dara_primitive* rec, int* status, bool spread) {
    dara_point a, b;
    const Shape shape = classify(rec->points, rec->points ? rec->count : 0, &a, &b, spread);
    if (shape == Shape::Polygon) return 0;
    if (dara_prim_device_initial() == 'V') {
        *status = dara_call_slot(DARA_SLOT_FILL_AREA, fill, rec);
        return 1;
    }
    *status = 0;
    if (fill->interior_style == 4 && !fill->edge_visible) return 1;
    if (shape == Shape::Line) {
        dara_line_attr la = {};
        la.h = fill->h;
        if (fill->edge_visible) {
            la.width = fill->edge_width;
            la.type = fill->edge_type;
            la.cap = fill->edge_cap;
            la.dash_cap = fill->edge_dash_cap;
            la.join = fill->edge_join;
            la.continuation = fill->edge_continuation;
            la.initial_offset = fill->edge_initial_offset;
            la.mitre_limit = fill->mitre_limit;
            la.dash_count = fill->edge_dash_count;
            la.dashes = fill->edge_dashes;
            la.dash_scale = fill->edge_dash_scale;
            la.colour = fill->edge_colour;
        } else {
            la.width = dara_trunc(min_line_width() * 100);
            la.type = 1;
            la.colour = fill->fill_colour;
        }
        la.aux_colour = fill->aux_colour;
        dara_point pts[2] = {a, b};
        dara_primitive p = *rec;
        p.count = 2;
        p.points = pts;
        p.edge_flags = nullptr;
        *status = dara_call_slot(DARA_SLOT_POLYLINE, &la, &p);
        copy_head(rec, p);
        return 1;
    }
    const int size = fill->edge_visible ? fill->edge_width / 2 : dara_trunc(min_line_width() * 50);
    *status = draw_dot(fill->h, size, fill->edge_visible ? fill->edge_colour : fill->fill_colour, a, rec);
    return 1;
}

namespace {

// The end of POLYGON once its points are rounded: count points at pts (room
// for one more, to close the figure) whose box is `extent`, drawn with the
// fill record fa.
[[gnu::always_inline]] inline int fill_points(dara_fill_attr* fa, dara_point* pts, int count, Box extent,
                                              dara_primitive* rec) {
    const bool spread = extent.set && extent.x0 < extent.x1 && extent.y0 < extent.y1;
    if (fa->edge_visible) extent.widen(fa->edge_width / 100);
    if (extent.set) {
        rec->xmin = std::min(rec->xmin, extent.x0), rec->ymin = std::min(rec->ymin, extent.y0);
        rec->xmax = std::max(rec->xmax, extent.x1), rec->ymax = std::max(rec->ymax, extent.y1);
    }
    rec->points = pts;
    rec->count = count;
    int status = 0;
    bool done_drawing = false;
    const bool redirected = dara_cur_attr && dara_cur_attr->figure_redirect;
    if (count == 0) {
        done_drawing = true;
    } else if (!redirected && !(spread && count >= 4 && !on_sloped_line(pts, count)) &&
               dara_degenerate_fill(fa, rec, &status, spread) == 1) {
        // Four or more points whose box has width and height enclose an area
        // unless they lie on one sloped line: the full test only for the others.
        done_drawing = true;
    }
    if (!done_drawing) {
        if (!same(pts[count - 1], pts[0])) pts[count++] = pts[0];
        rec->count = count;
        if (redirected || extent.meets(clip_limits()))
            status = ok100(dara_call_slot(DARA_SLOT_FILL_AREA, fa, rec));
    }
    rec->points = nullptr;
    rec->count = 0;
    return status;
}

// Any POLYGON but four 16-bit points standing in the record.
[[gnu::noinline]] int fill_area_general(dara_item* item, long n, dara_primitive* rec) {
    const dara_ds_t& ds = dara_ds;
    dara_point* pts = dara_prim_buffer.points;
    dara_point* block = nullptr;
    if (n >= DARA_PRIM_BUFFER_POINTS) {
        block = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * static_cast<std::size_t>(n + 1)));
        if (!block) return DARA_ST_NO_MEMORY;
        pts = block;
    }
    dara_fill_attr scratch;
    // Read only, but the slots take it without const.
    auto* fa = const_cast<dara_fill_attr*>(dara_attr_fill_take(&scratch));
    int count = 0;
    const PointMap map;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the points' box, once there is a point
    dara_item* cursor = item;
    double v[256];
    long done = 0;
    auto take = [&](const auto& src, int k) {
        int i = 0;
        if (count == 0 && k > 0) {
            const dara_point p = map.round(src.x(0), src.y(0));
            x0 = x1 = p.x;
            y0 = y1 = p.y;
            pts[count++] = p;
            i = 1;
        }
        // A point repeated in the record rounds to the one before it and is
        // dropped by the comparison.
        for (; i < k; i++) {
            const dara_point p = map.round(src.x(i), src.y(i));
            if (same(p, pts[count - 1])) continue;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
            pts[count++] = p;
        }
    };
    const bool short_vdc = ds.vdc_type == 0 && ds.vdc_int_prec == 16;
    // Four 16-bit points in a clear-text record or across partitions come
    // here; those in the record's current partition were taken before.
    const unsigned char* four = short_vdc && n == 4 ? dara_decode_fast::run(&cursor, 16) : nullptr;
    if (four) {
        Box b;
        count = map.round_four(four, pts, &b);
        x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
        done = n;
    }
    while (done < n) {
        const int k = static_cast<int>(std::min<long>(128, n - done));
        // 16-bit VDC in the record's current partition are read where they stand.
        if (const unsigned char* raw = short_vdc ? dara_decode_fast::run(&cursor, 4L * k) : nullptr)
            take(RawPoints{raw}, k);
        else if (dara_d_vdc(&cursor, v, 2 * k, ds))
            take(DecodedPoints{v}, k);
        else
            break;
        done += k;
    }
    Box extent;
    if (count > 0) {
        extent.set = true;
        extent.x0 = x0, extent.y0 = y0, extent.x1 = x1, extent.y1 = y1;
    }
    const int status = fill_points(fa, pts, count, extent, rec);
    if (block) DARA_FREE(block);
    if (fa == &scratch && scratch.pattern_colours) DARA_FREE(scratch.pattern_colours);
    return status;
}

[[gnu::always_inline]] inline int fill_area(dara_item* item, int length, dara_primitive* rec) {
    const dara_ds_t& ds = dara_ds;
    // Two-byte VDC, the usual case, counted without a division.
    const long n = ds.vdc_bytes == 2 ? point_count(item, length, 4, 0, 2)
                                     : point_count(item, length, 2L * ds.vdc_bytes, 0, 2);
    if (n > INT32_MAX - 2) return DARA_ST_NO_MEMORY;
    // Four 16-bit points in the record's current partition, the usual
    // quadrilateral: rounded together through the current transform.
    dara_item* cursor = item;
    const unsigned char* four =
        n == 4 && ds.vdc_type == 0 && ds.vdc_int_prec == 16 ? dara_decode_fast::run(&cursor, 16) : nullptr;
    if (!four) return fill_area_general(item, n, rec);
    dara_fill_attr scratch;
    // Read only, but the slots take it without const.
    auto* fa = const_cast<dara_fill_attr*>(dara_attr_fill_take(&scratch));
    dara_point* pts = dara_prim_buffer.points;
    Box extent;
    const cgmState* st = dara_cur_state;
    const int count = round_four(st ? st->transform : nullptr, four, pts, &extent);
    const int status = fill_points(fa, pts, count, extent, rec);
    if (fa == &scratch && scratch.pattern_colours) DARA_FREE(scratch.pattern_colours);
    return status;
}

}  // namespace

int dara_fill_area(dara_item* item, int length, dara_primitive* rec) {
    return fill_area(item, length, rec);
}

int dara_c04_polygon(dara_item* item, int length) {
    cgmState* st = dara_cur_state;
    dara_primitive rec;
    int status = 0;
    if (!prim_begin(st, 7, &rec, &status)) return status;
    return prim_end(st, rec, fill_area(item, std::max(length, 0), &rec));
}

int dara_polygon_set(dara_item* item, int length, dara_primitive* rec) {
    const dara_ds_t& ds = dara_ds;
    const long n = point_count(item, length, 2L * ds.vdc_bytes + 2, 0, 3);
    if (n < 3) return 0;
    if (n > INT32_MAX / 2) return DARA_ST_NO_MEMORY;
    auto* pts = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * static_cast<std::size_t>(n)));
    auto* flags = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(n)));
    if (!pts || !flags) {
        DARA_FREE(pts);
        DARA_FREE(flags);
        return DARA_ST_NO_MEMORY;
    }
    dara_item* cursor = item;
    int count = 0;
    Box extent;
    for (long i = 0; i < n; i++) {
        double v[2];
        int flag = 0;
        if (!dara_d_vdc(&cursor, v, 2, ds) || !dara_d_e(&cursor, &flag, 1, 0)) break;
        pts[count] = round_point(v[0], v[1]);
        flags[count] = flag;
        extent.add(pts[count].x, pts[count].y);
        count++;
    }
    int status = 0;
    if (count >= 3) {
        dara_fill_attr fa;
        dara_attr_fill(&fa);
        extent.widen(fa.edge_width / 100);
        merge_extent(rec, extent);
        if (dara_prim_redirected() || extent.meets(clip_box())) {
            rec->count = count;
            rec->points = pts;
            rec->edge_flags = flags;
            status = dara_call_slot(DARA_SLOT_POLYGON_SETS, &fa, rec);
            rec->count = 0;
            rec->points = nullptr;
            rec->edge_flags = nullptr;
        }
        DARA_FREE(fa.pattern_colours);
    }
    DARA_FREE(pts);
    DARA_FREE(flags);
    return status;
}
