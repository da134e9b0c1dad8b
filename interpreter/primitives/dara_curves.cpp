// RECTANGLE, CIRCLE, the circular arcs, ELLIPSE and the elliptical arcs,
// HYPERBOLIC ARC and PARABOLIC ARC. Degenerate shapes become dots or lines
// here; circles and circular arcs that the transform turns into ellipses
// reach the ellipse slot as the ellipses they become.
#include <cmath>

#include "base/dara_mem.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"

using namespace dara_prim_detail;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Returns the whole transform of the current state, not a copy. The code here reads only elements
// 0, 1, 3 and 4: 0 and 3 form the image of the x axis, 1 and 4 that of the y axis.
const double* lin() {
    return dara_cur_state->transform;
}

// True when the linear part of the transform keeps circles round: its two
// columns are perpendicular and of the same length (to one part in 1,000).
bool isotropic() {
    const double* t = lin();
    const double la = std::hypot(t[0], t[3]), lb = std::hypot(t[1], t[4]);
    // Written as a negated comparison so that a NaN length fails as well as a zero one. A
    // collapsed transform is therefore never called round, and its circles take the ellipse route.
    if (!(la > 0) || !(lb > 0)) return false;
    // Column lengths 100 and 100.05 pass, since 0.05 is under the limit of about 0.1, while 100
    // and 101 fail. The dot product of the columns is held to the same tolerance, which rules out
    // shear.
    return std::fabs(la - lb) <= 0.001 * std::max(la, lb) &&
           std::fabs(t[0] * t[1] + t[3] * t[4]) <= 0.001 * la * lb;
}

// A box of half-size rho around a centre, truncated.
Box centred_box(double cx, double cy, double rho) {
    Box b;
    b.set = true;
    b.x0 = dara_trunc(cx - rho), b.y0 = dara_trunc(cy - rho);
    b.x1 = dara_trunc(cx + rho), b.y1 = dara_trunc(cy + rho);
    return b;
}

// With redirected output the clip test is skipped and every box counts as visible, so callers must
// not take a true result to mean that the box lies inside the clip limits.
bool visible(const Box& b) {
    return dara_prim_redirected() || b.meets(clip_limits());
}

// The edge width is divided by 100 in integers, so a width of 250 widens the box by 2 and one
// below 100 by nothing. An invisible edge leaves the box as it is.
void widen_edge(Box* b, const dara_fill_attr& f) {
    if (f.edge_visible) b->widen(f.edge_width / 100);
}

// Loads both halves of the block from the current attributes. The fill half brings a
// pattern_colours buffer, which the caller must release on every way out, early returns included.
void line_and_fill(dara_line_fill_attr* block) {
    dara_attr_line(&block->line);
    block->line.join = 3;
    dara_attr_fill(&block->fill);
    block->fill.edge_join = 3;
}

// For points already in device units. round_point is the one used on VDC values straight from the
// element.
dara_point rounded(double x, double y) {
    return {dara_round(x), dara_round(y)};
}

// Decodes `count` VDC values; false when the element runs short.
bool vdc(dara_item** cursor, double* out, int count) {
    // The cursor goes in by address, so a second call carries on after the values read by the
    // first; dara_ellipse and the close flags of the arcs depend on this.
    return dara_d_vdc(cursor, out, count, dara_ds) != nullptr;
}

// An ellipse record for slot 37 from the centre and the two conjugate
// diameter vectors (device units).
int ellipse_slot(dara_line_fill_attr* block, dara_primitive* rec, int id, double cx, double cy, double ux,
                 double uy, double vx, double vy, double svx, double svy, double evx, double evy,
                 unsigned char close) {
    dara_prim_ellipse e = {};
    // The head is copied in before the call and back out after it, so a caller must merge its
    // extent into rec before coming here, or the slot will not see it.
    copy_head(&e, *rec);
    e.id = id;
    e.cx = cx, e.cy = cy;
    // The record holds the diameters as end points, not vectors: centre (100, 50) with the vector
    // (30, 0) gives the end point (130, 50).
    e.d1x = cx + ux, e.d1y = cy + uy;
    e.d2x = cx + vx, e.d2y = cy + vy;
    e.svx = svx, e.svy = svy, e.evx = evx, e.evy = evy;
    e.close = close;
    const int status = ok100(dara_call_slot(DARA_SLOT_ELLIPSE, block, &e));
    copy_head(rec, e);
    return status;
}

}  // namespace

int dara_rectangle(dara_item* item, int, dara_primitive* rec) {
    // Fetched before decoding, so that the failing and the drawing path both reach the single
    // release at the end.
    dara_fill_attr fa;
    dara_attr_fill(&fa);
    dara_item* cursor = item;
    double v[4];
    int status = 0;
    if (!vdc(&cursor, v, 4)) {
        status = DARA_ST_REFUSED;
    } else {
        // The corners rounded as every area's points are: a rectangle covers
        // the pixels of a POLYGON through its four corners.
        const dara_point a = round_point(v[0], v[1]), b = round_point(v[2], v[3]);
        dara_prim_rect r = {};
        copy_head(&r, *rec);
        // The corners keep the order in which the element gave them; only the box is sorted.
        r.x1 = a.x, r.y1 = a.y, r.x2 = b.x, r.y2 = b.y;
        Box box = sorted_box(a.x, a.y, b.x, b.y);
        widen_edge(&box, fa);
        merge_extent(&r, box);
        // Tested after the widening, so a rectangle just outside the clip limits is still drawn
        // when its edge reaches in. An invisible one returns status 0, yet its extent has already
        // been merged and goes back to rec.
        if (visible(box)) status = ok100(dara_call_slot(DARA_SLOT_RECTANGLE, &fa, &r));
        copy_head(rec, r);
    }
    DARA_FREE(fa.pattern_colours);
    return status;
}

int dara_circle(dara_item* item, int, dara_primitive* rec) {
    dara_line_fill_attr block;
    line_and_fill(&block);
    dara_fill_attr& fa = block.fill;
    dara_item* cursor = item;
    double v[3];
    int status = 0;
    if (!vdc(&cursor, v, 3)) {
        DARA_FREE(fa.pattern_colours);
        return DARA_ST_REFUSED;
    }
    double cx, cy;
    dara_vdc_to_device(v[0], v[1], &cx, &cy);
    // A negative radius is taken as its absolute value.
    const double r = std::fabs(v[2]);
    double ux, uy, vx, vy;
    // The radius is mapped once along each VDC axis. The two images are conjugate radii of the
    // shape on the device and serve directly as the ellipse's diameters if the circle does not
    // stay round.
    dara_vdc_vector(r, 0, &ux, &uy);
    dara_vdc_vector(0, r, &vx, &vy);
    const bool round = isotropic();
    const double rho = std::max(std::hypot(ux, uy), std::hypot(vx, vy));
    Box box = centred_box(cx, cy, rho);
    if (!visible(box)) {
        DARA_FREE(fa.pattern_colours);
        return 0;
    }
    // Below one device unit the circle is drawn as a dot: with a visible edge in the edge colour
    // at half the edge width (300 gives 150), otherwise in the fill colour at 100.
    if (rho < 1) {
        const bool edge = fa.edge_visible;
        status = draw_dot(block.line.h, edge ? fa.edge_width >> 1 : 100,
                          edge ? fa.edge_colour : fa.fill_colour, rounded(cx, cy), rec);
    } else if (round) {
        dara_prim_circle c = {};
        copy_head(&c, *rec);
        c.cx = cx, c.cy = cy, c.radius = rho;
        widen_edge(&box, fa);
        merge_extent(&c, box);
        status = ok100(dara_call_slot(DARA_SLOT_CIRCLE, &fa, &c));
        copy_head(rec, c);
    } else {
        widen_edge(&box, fa);
        // Merged into rec itself, because ellipse_slot starts its own record from rec's head.
        merge_extent(rec, box);
        // A full ellipse has no start or end, so both vectors and the close flag are zero. The id
        // 17 is the one for which dara_ellipse reads no vectors either.
        status = ellipse_slot(&block, rec, 17, cx, cy, ux, uy, vx, vy, 0, 0, 0, 0, 0);
    }
    DARA_FREE(fa.pattern_colours);
    return status;
}

// Ids 13 and 14 give three points on the arc; the others give centre, two direction vectors and
// radius. Both forms are reduced to centre, start, end, radius and direction, after which one
// common path chooses between a dot, an ellipse and the arc slot. Ids 14 and 16 also carry a close
// flag.
int dara_circular_arc(dara_item* item, int, int id, dara_primitive* rec) {
    dara_line_fill_attr block;
    line_and_fill(&block);
    // Releases the pattern colours on each of the many returns. It must be declared after the
    // block it points into, so that it is destroyed first.
    struct Free {
        dara_fill_attr* f;
        ~Free() { DARA_FREE(f->pattern_colours); }
    } release{&block.fill};
    dara_prim_arc arc = {};
    copy_head(&arc, *rec);
    arc.id = id;
    dara_item* cursor = item;
    double C[2];                 // centre, VDC
    double r = 0;                // radius, VDC
    bool vdc_clockwise = false;  // the arc runs clockwise in VDC
    if (id == 13 || id == 14) {
        double p[6];
        if (!vdc(&cursor, p, 6)) return DARA_ST_REFUSED;
        if (id == 14) {
            int close = 0;
            if (!dara_d_e(&cursor, &close, 1, 0)) return DARA_ST_REFUSED;
            // Stored one higher than decoded, so that 0 is left to mean an open arc. The ellipse
            // route takes the 1 off again.
            arc.close = static_cast<unsigned char>(close + 1);
        }
        const double x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3], x3 = p[4], y3 = p[5];
        const bool e12 = x1 == x2 && y1 == y2, e23 = x2 == x3 && y2 == y3, e13 = x1 == x3 && y1 == y3;
        bool collinear = e12 && e23;
        if (!collinear) {
            // When two of the three points coincide, the two distinct ones are taken as the ends
            // of a diameter. With P1 = P3 = (0, 0) and P2 = (10, 0) the centre is (5, 0) and the
            // radius 5.
            if (e12) {
                C[0] = (x1 + x3) / 2, C[1] = (y1 + y3) / 2;
            } else if (e23 || e13) {
                C[0] = (x1 + x2) / 2, C[1] = (y1 + y2) / 2;
            } else {
                // Where the perpendicular bisectors of P1P2 and P2P3 meet.
                const double mx1 = (x1 + x2) / 2, my1 = (y1 + y2) / 2, mx2 = (x2 + x3) / 2,
                             my2 = (y2 + y3) / 2;
                const double dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x3 - x2, dy2 = y3 - y2;
                // A bisector has slope -dx/dy, which does not exist for a horizontal chord, so
                // those cases are split off before any division. Two horizontal chords mean all
                // three points share one y.
                if (dy1 == 0 && dy2 == 0) {
                    collinear = true;
                } else if (dy1 == 0) {
                    // The first bisector is vertical, so its x is the centre's x. For (0, 0), (10,
                    // 0), (10, 10) the midpoints are (5, 0) and (10, 5), the second slope is 0,
                    // and the centre comes out as (5, 5).
                    C[0] = mx1, C[1] = -dx2 / dy2 * (mx1 - mx2) + my2;
                } else if (dy2 == 0) {
                    C[0] = mx2, C[1] = -dx1 / dy1 * (mx2 - mx1) + my1;
                } else {
                    const double m1 = -dx1 / dy1, m2 = -dx2 / dy2;
                    // Nearly equal slopes mean nearly parallel bisectors; dividing by their
                    // difference would throw the centre far away.
                    if (std::fabs(m1 - m2) < 1e-7) {
                        collinear = true;
                    } else {
                        C[0] = (m1 * mx1 - m2 * mx2 + my2 - my1) / (m1 - m2);
                        C[1] = m1 * (C[0] - mx1) + my1;
                    }
                }
            }
        }
        // The collinear test must stay first, since C is not set in that case. The finite tests
        // catch a centre that overflowed and send it to the same dot.
        if (collinear || !std::isfinite(C[0]) || !std::isfinite(C[1])) {
            // Collinear points: a dot at the first point.
            dara_point at = round_point(x1, y1);
            dara_primitive one = *rec;
            one.count = 1;
            one.points = &at;
            int status = 0;
            if (id == 13)
                status = dara_line_dot(&block.line, &one);
            else
                dara_degenerate_fill(&block.fill, &one, &status);
            copy_head(rec, one);
            return status;
        }
        r = std::hypot(x1 - C[0], y1 - C[1]);
        // The sign of the cross product of P1P2 and P1P3 gives the turn: (0, 0), (0, 10), (10, 0)
        // yields -100, which is clockwise in VDC. This flag steers only the ellipse route; the arc
        // record gets its direction from device coordinates below.
        vdc_clockwise = (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1) < 0;
        dara_vdc_to_device(C[0], C[1], &arc.cx, &arc.cy);
        double q[6];
        for (int i = 0; i < 3; i++)
            dara_vdc_vector(p[2 * i] - C[0], p[2 * i + 1] - C[1], &q[2 * i], &q[2 * i + 1]);
        // The same cross product on the mapped points, so a mirroring transform is already
        // accounted for. A zero product counts as clockwise here.
        arc.clockwise = (q[2] - q[0]) * (q[5] - q[1]) - (q[3] - q[1]) * (q[4] - q[0]) <= 0 ? 1 : 0;
        dara_vdc_to_device(x1, y1, &arc.sx, &arc.sy);
        dara_vdc_to_device(x3, y3, &arc.ex, &arc.ey);
        if (id == 13) {
            double px2, py2;
            dara_vdc_to_device(x2, y2, &px2, &py2);
            const dara_point a = rounded(arc.sx, arc.sy), b = rounded(px2, py2), c = rounded(arc.ex, arc.ey);
            // Distance is the sum of the x and y steps, taken in double so the subtraction cannot
            // overflow the coordinate type. Points (10, 10), (12, 11), (14, 11) give 3 and 2, both
            // under 4, and are drawn as a polyline.
            const double d1 = std::fabs(double(b.x) - a.x) + std::fabs(double(b.y) - a.y);
            const double d2 = std::fabs(double(c.x) - b.x) + std::fabs(double(c.y) - b.y);
            if (d1 < 4 && d2 < 4) {
                // So short that the three points are the arc.
                dara_point pts[3] = {a, b, c};
                dara_primitive pl = *rec;
                pl.count = 3;
                pl.points = pts;
                Box box;
                for (const auto& pt : pts) box.add(pt.x, pt.y);
                merge_extent(&pl, box);
                const int status = ok100(dara_call_slot(DARA_SLOT_POLYLINE, &block.line, &pl));
                copy_head(rec, pl);
                return status;
            }
        }
    } else {
        double p[7];  // centre, start vector, end vector, radius
        if (!vdc(&cursor, p, 7)) return DARA_ST_REFUSED;
        if (id == 16) {
            int close = 0;
            if (!dara_d_e(&cursor, &close, 1, 0)) return DARA_ST_REFUSED;
            arc.close = static_cast<unsigned char>(close + 1);
        }
        C[0] = p[0], C[1] = p[1];
        r = std::fabs(p[6]);
        // The start angle is brought to zero or above and the end angle to at least the start. A
        // start of (0, -1) becomes about 4.71, and an end of (1, 0) then becomes about 6.28.
        double ts = std::atan2(p[3], p[2]);
        while (ts < 0) ts += kTwoPi;
        double te = std::atan2(p[5], p[4]);
        while (te < ts) te += kTwoPi;
        dara_vdc_to_device(C[0], C[1], &arc.cx, &arc.cy);
        // The vectors supply direction only; the end points are placed on the circle. A vector (3,
        // 4) with radius 10 puts the point at (6, 8) from the centre.
        dara_vdc_to_device(C[0] + r * std::cos(ts), C[1] + r * std::sin(ts), &arc.sx, &arc.sy);
        dara_vdc_to_device(C[0] + r * std::cos(te), C[1] + r * std::sin(te), &arc.ex, &arc.ey);
        vdc_clockwise = id == 20;
        // A mirroring transform turns the arc's direction on the device.
        const double* t = lin();
        const bool mirrored = t[0] * t[4] - t[1] * t[3] < 0;
        // Id 20 runs the opposite way to the other centre forms, and a negative determinant swaps
        // the two, so the flag is set when exactly one of these holds.
        arc.clockwise = (id == 20) != mirrored ? 1 : 0;
    }
    const double* t = lin();
    // Scaled by the length of the first column: a column of (3, 4) turns radius 10 into 50. This
    // equals the size in every direction only when the transform is round, which is why rho uses
    // it just in that case.
    arc.radius = r * std::sqrt(t[0] * t[0] + t[3] * t[3]);
    // The circle's conjugate diameters on the device, the second one turned
    // so that the ellipse runs the arc's way from the first to the second.
    double ux, uy, vx, vy;
    dara_vdc_vector(r, 0, &ux, &uy);
    dara_vdc_vector(0, vdc_clockwise ? -r : r, &vx, &vy);
    const bool round = isotropic();
    const double rho = round ? arc.radius : std::max(std::hypot(ux, uy), std::hypot(vx, vy));
    Box box = centred_box(arc.cx, arc.cy, rho);
    if (!visible(box)) return 0;
    if (rho < 1) {
        const bool open = arc.close == 0;
        return draw_dot(block.line.h, open ? 100 : block.fill.edge_width >> 1,
                        open ? block.line.colour : block.fill.edge_colour, rounded(arc.cx, arc.cy), rec);
    }
    if (!round) {
        Box wide = box;
        widen_edge(&wide, block.fill);
        merge_extent(rec, wide);
        const bool closed = arc.close != 0;
        // The ellipse record wants start and end as vectors from the centre, so the centre is
        // subtracted from the device points. Id 19 marks the closed arc and 18 the open one.
        return ellipse_slot(&block, rec, closed ? 19 : 18, arc.cx, arc.cy, ux, uy, vx, vy, arc.sx - arc.cx,
                            arc.sy - arc.cy, arc.ex - arc.cx, arc.ey - arc.cy,
                            closed ? static_cast<unsigned char>(arc.close - 1) : 0);
    }
    widen_edge(&box, block.fill);
    if (!visible(box)) return 0;
    merge_extent(&arc, box);
    // Both input forms use this slot, as the record by now describes the arc in the same way
    // whichever one it came from.
    const int status = ok100(dara_call_slot(DARA_SLOT_CIRCULAR_ARC_3PT, &block, &arc));
    copy_head(rec, arc);
    return status;
}

int dara_ellipse(dara_item* item, int, int id, dara_primitive* rec) {
    dara_line_fill_attr block;
    line_and_fill(&block);
    struct Free {
        dara_fill_attr* f;
        ~Free() { DARA_FREE(f->pattern_colours); }
    } release{&block.fill};
    dara_item* cursor = item;
    double p[6];
    if (!vdc(&cursor, p, 6)) return DARA_ST_REFUSED;
    dara_prim_ellipse e = {};
    copy_head(&e, *rec);
    e.id = id;
    dara_vdc_to_device(p[0], p[1], &e.cx, &e.cy);
    dara_vdc_to_device(p[2], p[3], &e.d1x, &e.d1y);
    dara_vdc_to_device(p[4], p[5], &e.d2x, &e.d2y);
    // Id 17 is the full ellipse and ends after its three points. The arcs go on with a start and
    // an end vector, and id 19 with a close flag after those.
    if (id != 17) {
        double q[4];
        if (!vdc(&cursor, q, 4)) return DARA_ST_REFUSED;
        double vec[4];
        dara_vdc_vector(q[0], q[1], &vec[0], &vec[1]);
        dara_vdc_vector(q[2], q[3], &vec[2], &vec[3]);
        for (int i = 0; i < 4; i += 2) {
            const double big = std::max(std::fabs(vec[i]), std::fabs(vec[i + 1]));
            // A vector without a direction gives the arc no start or end.
            if (!(big > 0) || !std::isfinite(big)) return DARA_ST_REFUSED;
            // Only the direction matters, so the larger component is scaled to 32767 in size and
            // the other in proportion: (3, -4) becomes (24575.25, -32767).
            vec[i] = vec[i] / big * 32767.0;
            vec[i + 1] = vec[i + 1] / big * 32767.0;
        }
        e.svx = vec[0], e.svy = vec[1], e.evx = vec[2], e.evy = vec[3];
        if (id == 19) {
            int close = 0;
            if (!dara_d_e(&cursor, &close, 1, 0)) return DARA_ST_REFUSED;
            e.close = close != 0 ? 1 : 0;
        }
    }
    const double r1 = std::hypot(e.d1x - e.cx, e.d1y - e.cy), r2 = std::hypot(e.d2x - e.cx, e.d2y - e.cy);
    const double rho = std::max(r1, r2);
    Box box = centred_box(e.cx, e.cy, rho);
    if (!visible(box)) return 0;
    if ((r1 < 1 && r2 < 1) || (e.d1x == e.cx && e.d2x == e.cx) || (e.d1y == e.cy && e.d2y == e.cy)) {
        // The dot takes the fill colour for a full ellipse or an arc closed with flag 1, and the
        // line colour otherwise.
        const bool fill = id == 17 || (id == 19 && e.close == 1);
        return draw_dot(block.line.h, 100, fill ? block.fill.fill_colour : block.line.colour,
                        rounded(e.cx, e.cy), rec);
    }
    widen_edge(&box, block.fill);
    if (!visible(box)) return 0;
    merge_extent(&e, box);
    const int status = ok100(dara_call_slot(DARA_SLOT_ELLIPSE, &block, &e));
    copy_head(rec, e);
    return status;
}

int dara_hyperbolic_arc(dara_item* item, int, dara_primitive* rec) {
    dara_line_attr la;
    dara_attr_line(&la);
    la.join = 3;
    dara_item* cursor = item;
    double p[10];
    if (!vdc(&cursor, p, 10)) return DARA_ST_REFUSED;
    dara_prim_hyperbola h = {};
    copy_head(&h, *rec);
    // The three points are rounded to whole device coordinates, but the two vectors below keep
    // their fractions, since rounding a short vector would turn its direction.
    const dara_point c = round_point(p[0], p[1]), t = round_point(p[2], p[3]), j = round_point(p[4], p[5]);
    h.cx = c.x, h.cy = c.y, h.tx = t.x, h.ty = t.y, h.jx = j.x, h.jy = j.y;
    dara_vdc_vector(p[6], p[7], &h.svx, &h.svy);
    dara_vdc_vector(p[8], p[9], &h.evx, &h.evy);
    // No box is worked out here, so the slot is called for every arc that decodes, whatever the
    // clip limits. Only line attributes were fetched, so there are no pattern colours to release.
    const int status = ok100(dara_call_slot(DARA_SLOT_HYPERBOLIC_ARC, &la, &h));
    copy_head(rec, h);
    return status;
}

int dara_parabolic_arc(dara_item* item, int, dara_primitive* rec) {
    dara_line_attr la;
    dara_attr_line(&la);
    la.join = 3;
    dara_item* cursor = item;
    double p[6];
    if (!vdc(&cursor, p, 6)) return DARA_ST_REFUSED;
    dara_prim_parabola a = {};
    copy_head(&a, *rec);
    // As with the hyperbola, all values are decoded before any is used, and the points go to the
    // slot as whole device coordinates; this element has no vectors.
    const dara_point t = round_point(p[0], p[1]), s = round_point(p[2], p[3]), e = round_point(p[4], p[5]);
    a.tx = t.x, a.ty = t.y, a.sx = s.x, a.sy = s.y, a.ex = e.x, a.ey = e.y;
    const int status = ok100(dara_call_slot(DARA_SLOT_PARABOLIC_ARC, &la, &a));
    copy_head(rec, a);
    return status;
}
