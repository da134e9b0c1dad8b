// Drawing and hit tests of lines, ellipses, rectangles, polylines and
// polygons, and the arrowheads every line-like markup shares.
#include <algorithm>
#include <cmath>

#include "geometry/segment_hit.h"
#include "geometry/view_coords.h"
#include "markups/objects/markup_drawing.h"
#include "markups/objects/markup_obj.h"

namespace {

// DrawArrowheads adds its offsets of 20, 160 and 200 degrees to the result and turns the sum back
// into radians with the same pi, so the rounded constant does not shift the segment's own angle.
double degrees(double radians) {
    return radians * 180.0 / kMarkupPi;
}

// Two opposite corners in either order become an ordered rectangle: (30, 5) and (10, 20) give left
// 10, top 5, right 30, bottom 20. The stored ends keep the direction they were drawn in, so every
// rectangle test has to go through this.
gdi_rect normalized(gdi_point a, gdi_point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Picture points (x y pairs) as client points; false when one is out of range.
bool to_client(MarkupHost& host, const std::vector<float>& xy, std::vector<gdi_point>* out) {
    // An odd trailing value is dropped. On failure the points after the bad one are left
    // unconverted, so a caller must not use the output unless the answer is true.
    out->resize(xy.size() / 2);
    for (std::size_t i = 0; i < out->size(); ++i)
        if (!MarkupToClient(host, xy[2 * i], xy[2 * i + 1], &(*out)[i])) return false;
    return true;
}

// The pen and brush of a line shape's pass: the outline's dotted pen, the
// hyperlink frame, or the markup's own pen and fill. False when the pass
// draws nothing.
bool select_shape_tools(const CMarkupObj& m, MarkupHost& host, gdi_dc* dc, bool outline, int outline_width,
                        int w, MarkupDcObjects& objs, bool* translucent) {
    *translucent = false;
    // The outline is decided before the hyperlink, so the rubber band appears even where a
    // hyperlinked markup's frame is not shown.
    if (outline)
        return objs.Select(MarkupDottedPen(outline_width, m.line_color)) &&
               objs.Select(gdi_create_hollow_brush());
    if (m.hyperlink) {
        if (!MarkupLinkShown(host, dc)) return false;
        return objs.Select(MarkupLinkPen()) && objs.Select(gdi_create_hollow_brush());
    }
    if (m.line_type < 0 || m.line_type > 6) return false;  // no pen of that style
    // Line types 0 to 4 go to the pen unchanged, as they number the GDI styles from solid to
    // dash-dot-dot. The wavy and zig-zag types take a solid pen because their shape comes from the
    // points, not from the pen. A width of 0 pixels is raised to 1.
    const int style = m.line_type >= 5 ? GDI_PS_SOLID : m.line_type;
    if (!objs.Select(MarkupGeometricPen(style, std::max(1, w), m.line_color))) return false;
    if (m.fill_flags & kFillOn) {
        if (!objs.Select(gdi_create_solid_brush(m.fill_color))) return false;
        *translucent = (m.fill_flags & kFillTranslucent) != 0;
        return true;
    }
    return objs.Select(gdi_create_hollow_brush());
}

// The point lies within tolerance of the segment's line and in its rectangle grown by half of it.
bool near_segment(gdi_point a, gdi_point b, gdi_point p, int tolerance) {
    // The rectangle test keeps a hit close to the piece itself, which matters for the short pieces
    // of a flattened ellipse. The half is a whole number: a tolerance of 5 grows the rectangle by
    // 2.
    if (!MarkupInGrown(normalized(a, b), tolerance / 2, p)) return false;
    return HitTestSegment(a.x, a.y, b.x, b.y, p.x, p.y, tolerance) != 0;
}

}  // namespace

// The limit itself is still usable on both axes and in both directions; one pixel beyond it is
// not.
bool MarkupClientUsable(gdi_point p) {
    return p.x >= -kMarkupClientLimit && p.x <= kMarkupClientLimit && p.y >= -kMarkupClientLimit &&
           p.y <= kMarkupClientLimit;
}

bool MarkupToClient(MarkupHost& host, float x, float y, gdi_point* out) {
    // Infinities and NaN are refused before the view converts them, since they have no client
    // pixel. When the range check fails instead, the output has already been written, so only the
    // answer tells whether it may be used.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    *out = host.VdcToClient(x, y);
    return MarkupClientUsable(*out);
}

bool MarkupToClient(MarkupHost& host, const MarkupPoint* points, std::size_t count, gdi_point* out) {
    // All points are checked before any is converted, so the host's bulk conversion gets only
    // finite coordinates. The output must have room for count points.
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
    host.VdcToClientPoints(points, count, out);
    for (std::size_t i = 0; i < count; ++i)
        if (!MarkupClientUsable(out[i])) return false;
    return true;
}

void MarkupViewPointsToClient(const QelvonViewGeometry& view, const MarkupPoint* points, std::size_t count,
                              gdi_point* out) {
    // The transform is worked out once for all points. Neither finiteness nor the client limit is
    // checked here, unlike in MarkupToClient.
    const QelvonViewTransform t = qelvon_view_transform(view);
    for (std::size_t i = 0; i < count; ++i) {
        const QelvonClientPoint p = VdcToClient(t, points[i].x, points[i].y);
        out[i] = {p.x, p.y};
    }
}

gdi_rect MarkupClipBox(MarkupHost& host, gdi_dc* dc) {
    gdi_rect box{0, 0, 0, 0};
    // Without a context, or when the clip cannot be read, the whole client area stands in, so a
    // caller draws too much rather than nothing. An empty clip is not an error and its box is
    // returned as it is.
    const int kind = dc ? gdi_get_clip_box(dc, &box) : GDI_REGION_ERROR;
    if (kind == GDI_REGION_ERROR) return host.ClientRect();
    return box;
}

bool MarkupSegmentInBox(double ax, double ay, double bx, double by, const gdi_rect& box, double grow,
                        double* from, double* to) {
    // Liang and Barsky: the segment's parameter cut by each side in turn.
    double t0 = 0, t1 = 1;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - (box.left - grow), (box.right + grow) - ax, ay - (box.top - grow),
                         (box.bottom + grow) - ay};
    // Each side gives the fraction at which the segment crosses it. For (0, 0) to (100, 0) and a
    // box from x = 20 to 60 around y = 0 with no growth, the left side raises t0 to 0.2 and the
    // right side lowers t1 to 0.6. The outputs are written only when some part remains.
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(p[i]) || !std::isfinite(q[i])) return false;
        // The segment runs parallel to this side: it is either wholly outside it or not cut by it,
        // and dividing would be by zero.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment enters across this side, so it can only raise the start;
        // a positive one means it leaves, so it can only lower the end. Once the start passes the
        // end nothing is left inside.
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    *from = t0;
    *to = t1;
    return true;
}

bool MarkupIsPrinter(gdi_dc* dc) {
    return dc && gdi_get_device_caps(dc, GDI_CAP_TECHNOLOGY) == GDI_TECH_RASPRINTER;
}

int CMarkupObj::PenPixels(MarkupHost& host) const {
    if (line_width <= 0) return -1;
    // A width of 5 is one millimetre. The result may be 0 for a thin line on a coarse screen,
    // which is why the drawing code raises it to at least 1; only a negative result means that
    // there is no usable pen.
    const int w = host.MmLengthToPixels(static_cast<float>(line_width) / 5.0f);
    return w > kMarkupClientLimit ? -1 : w;
}

bool CMarkupObj::DrawArrowheads(MarkupHost& host, gdi_dc* dc, int type, int ax0, int ay0, int ax1, int ay1) {
    if (!dc) return false;
    const int px = PenPixels(host);
    if (px < 0) return false;
    // The sides of the head are four pen widths long, so the head grows with the line: a 5 pixel
    // pen gives sides of 20 pixels, and a hairline still gives 4.
    const double L = 4.0 * std::max(1, px);
    const int ends = GetArrowEnds(type), style = GetArrowFill(type);
    MarkupDcObjects objs(dc);
    const gdi_pen_desc pen{GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_FLAT, GDI_JOIN_MITER,
                           std::max(1, px),   line_color,   nullptr,      0};
    if (!objs.Select(gdi_ext_create_pen(&pen))) return false;
    if (style == kArrowFilled && !objs.Select(gdi_create_solid_brush(line_color))) return false;
    float old_limit = 10;
    // The tip is about 40 degrees wide, a miter ratio of 1 / sin(20) or about 2.9, so a limit of
    // 2.5 cuts its point off. The base corners of a filled head, about 70 degrees with a ratio of
    // 1.7, stay sharp. The old limit is put back only if this call succeeded.
    const bool limit_set = gdi_set_miter_limit(dc, 2.5f, &old_limit) != 0;
    const double alpha = degrees(std::atan2(static_cast<double>(ay1) - ay0, static_cast<double>(ax1) - ax0));
    // Truncation goes toward zero, so both sides of a head on a horizontal line stay symmetric:
    // with L = 20 the offsets at -20 and 20 degrees are (18, -6) and (18, 6).
    auto side = [&](gdi_point t, double beta) {
        const double r = beta * kMarkupPi / 180.0;
        return gdi_point{
            MarkupClamp(std::int64_t{t.x} + static_cast<std::int64_t>(std::trunc(L * std::cos(r)))),
            MarkupClamp(std::int64_t{t.y} + static_cast<std::int64_t>(std::trunc(L * std::sin(r))))};
    };
    bool ok = true;
    auto head = [&](gdi_point t, double b1, double b2) {
        const gdi_point s1 = side(t, b1), s2 = side(t, b2);
        if (style == kArrowFilled) {
            const gdi_point pts[3] = {t, s1, s2};
            ok &= gdi_polygon(dc, pts, 3) != 0;
        } else if (style == kArrowOpenV) {
            const gdi_point pts[3] = {s1, t, s2};
            ok &= gdi_polyline(dc, pts, 3) != 0;
        } else {
            const gdi_point pts[4] = {t, s1, s2, t};
            ok &= gdi_polyline(dc, pts, 4) != 0;
        }
    };
    // Both heads open back along the segment. At the start the sides point toward the other end,
    // 20 degrees to either side; at the end they point backwards, at 180 degrees plus and minus
    // 20. Swapping the two ends of the segment therefore swaps the heads.
    if (ends & kArrowAtStart) head({ax0, ay0}, alpha - 20, alpha + 20);
    if (ends & kArrowAtEnd) head({ax1, ay1}, alpha + 160, alpha + 200);
    if (limit_set) gdi_set_miter_limit(dc, old_limit, nullptr);
    return ok;
}

// ---- lines, ellipses and rectangles ----

bool CMarkupRectObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    if (!dc || shape < kArrow || shape > kRectangle) return false;
    const int w = PenPixels(host);
    gdi_point p0, p1;
    if (w < 0 || !MarkupToClient(host, x0, y0, &p0) || !MarkupToClient(host, x1, y1, &p1)) return false;
    MarkupDcObjects objs(dc);
    bool translucent = false;
    if (!select_shape_tools(*this, host, dc, outline, 1, w, objs, &translucent)) return false;
    // The mask mode combines the colours bit by bit with what is already there: white paper takes
    // the fill colour while black text under it stays black. It holds for the pen as well, until
    // the old mode is put back after the arrowheads.
    const int old_rop = translucent ? gdi_set_rop2(dc, GDI_R2_MASKPEN) : 0;
    const gdi_rect r = normalized(p0, p1);
    bool ok = true;
    if (shape == kEllipse) {
        ok = gdi_ellipse(dc, r.left, r.top, r.right, r.bottom) != 0;
    } else if (shape == kRectangle) {
        ok = gdi_rectangle(dc, r.left, r.top, r.right, r.bottom) != 0;
    } else {
        if (line_type == 5 || line_type == 6) {
            ok = DrawWaves(host, dc, p0, p1, w);
        } else {
            const gdi_point line[2] = {p0, p1};
            ok = gdi_polyline(dc, line, 2) != 0;
        }
        // The arrowheads come after the line so that they lie on top of it, and they are tried
        // even when the line failed; the answer is true only if both succeeded.
        if (arrow_type != 0) ok &= DrawArrowheads(host, dc, arrow_type, p0.x, p0.y, p1.x, p1.y);
    }
    if (old_rop) gdi_set_rop2(dc, old_rop);
    return ok;
}

bool CMarkupRectObj::DrawWaves(MarkupHost& host, gdi_dc* dc, gdi_point p0, gdi_point p1, int pen) {
    // Only the waves or steps that meet the clip are made: a line of any
    // length costs what its visible part costs.
    const double len_px = std::hypot(static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y);
    const double len = std::hypot(static_cast<double>(x1) - x0, static_cast<double>(y1) - y0);
    // A wave, and a zig-zag's up-down-down-up, is 4 mm long; neither
    // reaches more than 2 mm from the line.
    const double mm = host.MmPerUnit();
    if (!(mm > 0) || !(len > 0)) return true;
    // Picture units are the step between millimetres and pixels. With 0.5 mm per unit and 2 pixels
    // per unit a wave is 4 / 0.5 * 2 = 16 pixels long, and with a 3 pixel pen the reach is 8 + 3 +
    // 2 = 13 pixels.
    const double px_per_unit = len_px / len;
    const double wave_px = 4.0 / mm * px_per_unit;
    const double reach = 2.0 / mm * px_per_unit + pen + 2;
    double from = 0, to = 1;
    // The clip is grown by the reach because a line just outside it can still have waves that
    // swing into it. A line that misses even the grown box counts as drawn, so Draw goes on to its
    // arrowheads.
    if (!MarkupSegmentInBox(p0.x, p0.y, p1.x, p1.y, MarkupClipBox(host, dc), reach, &from, &to)) return true;
    if (wave_px < 2.5) {
        // Waves under about two pixels: the line they would wave around.
        const double dx = static_cast<double>(p1.x) - p0.x, dy = static_cast<double>(p1.y) - p0.y;
        const gdi_point line[2] = {
            {MarkupClamp(std::llround(p0.x + dx * from)), MarkupClamp(std::llround(p0.y + dy * from))},
            {MarkupClamp(std::llround(p0.x + dx * to)), MarkupClamp(std::llround(p0.y + dy * to))}};
        return gdi_polyline(dc, line, 2) != 0;
    }
    std::vector<gdi_point> pts;
    if (line_type == 5) {
        // The fractions found in pixels also serve in picture units, as they are shares of the
        // same line. A Bezier chain needs a start point and three more for each curve, hence at
        // least 4 points; with fewer, nothing is drawn and the answer is still true.
        if (to_client(host, MakeWavyLine(host, x0, y0, x1, y1, from, to), &pts) && pts.size() >= 4)
            return gdi_poly_bezier(dc, pts.data(), static_cast<int>(pts.size())) != 0;
    } else if (to_client(host, MakeZigZagLine(host, x0, y0, x1, y1, from, to), &pts) && pts.size() >= 2) {
        return gdi_polyline(dc, pts.data(), static_cast<int>(pts.size())) != 0;
    }
    return true;
}

bool CMarkupRectObj::HitTest(MarkupHost& host, gdi_point p) {
    if (PenPixels(host) < 0 || shape < kArrow || shape > kRectangle) return false;
    gdi_point p0, p1;
    if (!MarkupToClient(host, x0, y0, &p0) || !MarkupToClient(host, x1, y1, &p1)) return false;
    // Twice the width in 64 bits: a width above 2^30 from a file does not overflow.
    std::int64_t t =
        std::int64_t{host.MmLengthToPixels(static_cast<float>(2 * std::int64_t{line_width} / 5))} + 4;
    if (line_type == 5 || line_type == 6) t += host.MmLengthToPixels(2.0f);
    const int T = MarkupPixels(t);
    const gdi_rect r = normalized(p0, p1);
    // This cheap rejection comes first, so the costlier path work below is done only for points
    // near the markup. The filled rectangle relies on it as its whole test.
    if (!MarkupInGrown(r, T / 2, p)) return false;
    switch (shape) {
        case kArrow:
        case kLine: {
            if (shape == kArrow) {
                // The region the arrowheads outline, drawn into a path on a client context.
                bool in_head = false;
                if (gdi_dc* cdc = host.GetClientDC()) {
                    if (gdi_begin_path(cdc)) {
                        // Between beginning and ending the path the drawing calls record their
                        // shape instead of painting, so nothing shows on the screen. The path is
                        // ended before the drawing result is looked at, so the bracket is closed
                        // even when no head could be made.
                        const bool drawn = DrawArrowheads(host, cdc, arrow_type, p0.x, p0.y, p1.x, p1.y);
                        // Only the point's pixel is asked about: a huge arrowhead's
                        // region would take a band for each of its rows.
                        if (gdi_end_path(cdc) && drawn)
                            in_head = gdi_path_contains(cdc, GDI_ALTERNATE, p.x, p.y);
                        gdi_abort_path(cdc);
                    }
                    host.ReleaseClientDC(cdc);
                }
                if (in_head) return true;
            }
            int tolerance = T;
            if (line_type == 5 || line_type == 6)
                tolerance = host.MmLengthToPixels(static_cast<float>(1.0 / host.MmPerUnit()));
            return HitTestSegment(p0.x, p0.y, p1.x, p1.y, p.x, p.y, tolerance) != 0;
        }
        case kEllipse: {
            // A filled ellipse is hit anywhere inside. An unfilled one is hit only near its curve,
            // so a click in its middle falls through to whatever lies beneath.
            if (fill_flags & kFillOn) {
                return gdi_elliptic_rgn_contains(r.left, r.top, r.right, r.bottom, p.x, p.y);
            }
            // The outline as flattened line segments.
            gdi_dc* cdc = host.GetClientDC();
            if (!cdc) return false;
            bool hit = false;
            if (gdi_begin_path(cdc)) {
                gdi_ellipse(cdc, r.left, r.top, r.right, r.bottom);
                if (gdi_end_path(cdc) && gdi_flatten_path(cdc)) {
                    // The first call only asks for the number of points; the second fills arrays
                    // of that size and must return the same number before they are used.
                    const int n = gdi_get_path(cdc, nullptr, nullptr, 0);
                    if (n > 0) {
                        std::vector<gdi_point> pts(static_cast<std::size_t>(n));
                        std::vector<std::uint8_t> types(static_cast<std::size_t>(n));
                        if (gdi_get_path(cdc, pts.data(), types.data(), n) == n) {
                            std::size_t start = 0;
                            for (std::size_t i = 0; i < pts.size() && !hit; ++i) {
                                // The close flag is combined with the point type, so it is masked
                                // off before comparing. The start of the current figure is
                                // remembered because the closing piece back to it is not stored as
                                // a point of its own.
                                if ((types[i] & ~GDI_PT_CLOSEFIGURE) == GDI_PT_MOVETO) start = i;
                                if (i > start) hit = near_segment(pts[i - 1], pts[i], p, T);
                                if (!hit && (types[i] & GDI_PT_CLOSEFIGURE))
                                    hit = near_segment(pts[i], pts[start], p, T);
                            }
                        }
                    }
                }
                gdi_abort_path(cdc);
            }
            host.ReleaseClientDC(cdc);
            return hit;
        }
        default:
            if (fill_flags & kFillOn) return true;  // inside the grown rectangle
            // The four sides are tested one by one from the unordered corners; the order does not
            // matter, since each side only needs its two ends.
            return HitTestSegment(p0.x, p0.y, p1.x, p0.y, p.x, p.y, T) ||
                   HitTestSegment(p1.x, p1.y, p1.x, p0.y, p.x, p.y, T) ||
                   HitTestSegment(p1.x, p1.y, p0.x, p1.y, p.x, p.y, T) ||
                   HitTestSegment(p0.x, p0.y, p0.x, p1.y, p.x, p.y, T);
    }
}

// ---- polylines and polygons ----

bool CMarkupPolyObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    if (!dc || count <= 0) return false;
    const int w = PenPixels(host);
    if (w < 0) return false;
    // The count and the array are separate fields, and the array is usually longer because it
    // grows in steps. Taking the smaller one keeps every read inside the array.
    const int n = std::min<int>(count, capacity());
    std::vector<gdi_point> v(static_cast<std::size_t>(n));
    if (!MarkupToClient(host, vertices.data(), v.size(), v.data())) return false;
    MarkupDcObjects objs(dc);
    bool translucent = false;
    if (!select_shape_tools(*this, host, dc, outline, w, w, objs, &translucent)) return false;
    const int old_rop = translucent ? gdi_set_rop2(dc, GDI_R2_MASKPEN) : 0;
    // A filled polyline is drawn as a polygon too, which also strokes the edge from the last
    // vertex back to the first. Wavy and zig-zag types get straight edges here, in the solid pen
    // chosen above.
    bool ok = (fill_flags & kFillOn) || closed ? gdi_polygon(dc, v.data(), n) != 0
                                               : gdi_polyline(dc, v.data(), n) != 0;
    if (n >= 2) {
        const gdi_point a = v[0], b = v[1], c = v[static_cast<std::size_t>(n - 2)],
                        d = v[static_cast<std::size_t>(n - 1)];
        switch (arrow_type) {
            case 1:
            case 2:
            case 5:
                if (n >= 3) ok &= DrawArrowheads(host, dc, arrow_type, c.x, c.y, d.x, d.y);
                break;
            case 6:
            case 7:
            case 8:
                ok &= DrawArrowheads(host, dc, arrow_type, a.x, a.y, b.x, b.y);
                break;
            case 3:
            case 4:
            case 9: {
                // The two heads of a double arrow lie on different segments, so each such type is
                // split into one type for the first segment and one for the last. Type 9 on four
                // vertices draws type 8 on the first two and type 5 on the last two.
                static const int start_of[10] = {0, 0, 0, 6, 7, 0, 0, 0, 0, 8};
                static const int end_of[10] = {0, 0, 0, 1, 2, 0, 0, 0, 0, 5};
                ok &= DrawArrowheads(host, dc, start_of[arrow_type], a.x, a.y, b.x, b.y);
                ok &= DrawArrowheads(host, dc, end_of[arrow_type], c.x, c.y, d.x, d.y);
                break;
            }
            default:
                break;
        }
    }
    if (old_rop) gdi_set_rop2(dc, old_rop);
    return ok;
}

bool CMarkupPolyObj::HitTest(MarkupHost& host, gdi_point p) {
    if (PenPixels(host) < 0 || count <= 0) return false;
    const int T =
        MarkupPixels(std::int64_t{host.MmLengthToPixels(2.0f * static_cast<float>(line_width) / 5.0f)} + 4);
    gdi_point c0, c1;
    if (!MarkupToClient(host, x0, y0, &c0) || !MarkupToClient(host, x1, y1, &c1)) return false;
    // This relies on the stored position being the bounds of the vertices. Code that changes
    // vertices must call UpdateBounds, or clicks on the moved parts are rejected here.
    if (!MarkupInGrown(normalized(c0, c1), T / 2, p)) return false;
    const int n = std::min<int>(count, capacity());
    std::vector<gdi_point> v(static_cast<std::size_t>(n));
    if (!MarkupToClient(host, vertices.data(), v.size(), v.data())) return false;
    if (fill_flags & kFillOn) {
        // With the alternate rule, areas that a self-crossing outline encloses an even number of
        // times are holes and do not select the markup.
        return gdi_polygon_rgn_contains(v.data(), n, GDI_ALTERNATE, p.x, p.y);
    }
    for (int i = 0; i + 1 < n; ++i)
        if (HitTestSegment(v[i].x, v[i].y, v[i + 1].x, v[i + 1].y, p.x, p.y, T)) return true;
    return false;
}
