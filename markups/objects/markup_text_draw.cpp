// Drawing and hit tests of text callouts and measurements.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geometry/segment_hit.h"
#include "geometry/view_coords.h"
#include "markups/objects/markup_drawing.h"
#include "markups/objects/markup_text.h"

namespace {

// Paints two kinds of markup on a device context and tells whether a client pixel touches them.
// The geometry is worked out in picture units and MarkupToClient turns it into client pixels,
// which GDI then draws or a region or segment test compares with the point. A conversion that
// fails for the main shape ends the call with false. Font sizes go from points through millimetres
// to pixels, and both draw paths take their fonts from make_font, which also writes the angle into
// the object's own font record.
double degrees(double radians) {
    return radians * 180.0 / kMarkupPi;
}

// A point is 1/72 inch and an inch is 25.4 mm, so 36 points give 12.7 mm.
double points_to_mm(int points) {
    return points / 72.0 * 25.4;
}

// The order of the corners does not matter: (9, 2) and (4, 7) give left 4, top 2, right 9, bottom
// 7, so a connecting line can be boxed whichever way it runs.
gdi_rect normalized(gdi_point a, gdi_point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Tenths of a degree of an angle, truncated, kept within the int range.
std::int32_t tenths(double angle) {
    // 12.37 degrees give 123 and -12.37 give -123. Converting a NaN to an integer is undefined, so
    // an angle that is not finite becomes 0 instead.
    const double t = std::trunc(angle * 10.0);
    return std::isfinite(t) ? static_cast<std::int32_t>(std::clamp(t, -2147483648.0, 2147483647.0)) : 0;
}

// A font of the record at a pixel height and an angle.
gdi_obj make_font(MarkupLogFont& record, int height, std::int32_t angle_tenths) {
    // The angle stays in the caller's record, while the height goes into the copy only.
    record.escapement = record.orientation = angle_tenths;
    MarkupLogFont f = record;
    // GDI reads a height of 0 as a request for its default size, so tiny text is asked for at 1
    // pixel.
    f.height = height > 0 ? height : 1;
    const FntLogFont lf = f.ToFnt();
    return gdi_create_font(&lf);
}

}  // namespace

// ---- text ----

bool CMarkupTextObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    if (!dc) return false;
    // The box turns by the rotation in the picture; on the screen that is
    // the other way round where one of the picture's axes runs the other way.
    double angle = host.SignX() * host.SignY() * static_cast<double>(rotation) + host.EffectiveRotation();
    if (!std::isfinite(angle)) return false;
    // fmod keeps the sign, so -30 stays -30 here and the next line makes it 330, which reaches
    // make_font as 3300 tenths.
    angle = std::fmod(angle, 360.0);
    if (angle < 0) angle += 360;
    const int H = host.MmLengthToPixels(static_cast<float>(points_to_mm(font_size)));
    // A font above the client limit is refused before anything is measured or drawn.
    if (H > kMarkupClientLimit) return false;
    const MarkupExtent e = CachedExtent(host, dc);
    // The box's four corners, then the circle around the box (its centre and a point on it),
    // taken to the client together.
    MarkupPoint shape[6];
    // Fills shape[0] to shape[3] with the corners and returns the start of the first text line,
    // from which the others are stepped below.
    const MarkupPoint origin = GetAnchorPoint(host, e, shape, nullptr);
    const double bw = e.width + 2 * margin, bh = e.height + 2 * margin;
    // Half the padded box away from (x0, y0), with the signs choosing the side; it then turns
    // about (x0, y0) like the box.
    MarkupPoint centre{static_cast<float>(x0 + host.SignX() * bw / 2),
                       static_cast<float>(y0 - host.SignY() * bh / 2)};
    if (rotation != 0) RotatePoints(x0, y0, -rotation, &centre.x, 1);
    // Half the longer side: a box of 40 by 10 units gets a radius of 20.
    const double radius = std::max(bw, bh) / 2;
    shape[4] = centre;
    // A second point at that distance carries the radius through the conversion, so R comes out in
    // pixels at the view's own scale and rotation.
    shape[5] = {static_cast<float>(centre.x + radius), centre.y};
    gdi_point shape_px[6];
    if (!MarkupToClient(host, shape, 6, shape_px)) return false;
    const gdi_point* const cc = shape_px;
    const gdi_point c = shape_px[4], edge = shape_px[5];
    const int R = static_cast<int>(
        std::trunc(std::hypot(static_cast<double>(edge.x) - c.x, static_cast<double>(edge.y) - c.y)));
    // Shared by the outline, the background and the link frame, so all three follow one shape; it
    // uses the pen and brush selected at the time of the call.
    auto frame = [&]() {
        return text_shape ? gdi_ellipse(dc, c.x - R, c.y - R, c.x + R, c.y + R) != 0
                          : gdi_polygon(dc, cc, 4) != 0;
    };
    const int lw = PenPixels(host);
    // Gives up quietly when there is no line, the pen width is negative or an end cannot be
    // converted, so the rest of the callout does not depend on it.
    auto connector = [&]() {
        if (!connecting_line || lw < 0) return;
        const MarkupPoint cp = GetConnectionPoint(host, e);
        gdi_point a, b;
        if (!MarkupToClient(host, cp.x, cp.y, &a) || !MarkupToClient(host, arrow_point.x, arrow_point.y, &b))
            return;
        MarkupDcObjects objs(dc);
        if (!objs.Select(gdi_create_pen(GDI_PS_SOLID, lw, line_color))) return;
        const gdi_point line[2] = {a, b};
        gdi_polyline(dc, line, 2);
        if (connecting_line == 2) DrawArrowheads(host, dc, 2, a.x, a.y, b.x, b.y);
    };

    if (outline) {
        MarkupDcObjects objs(dc);
        if (!objs.Select(MarkupDottedPen(1, line_color)) || !objs.Select(gdi_create_hollow_brush()))
            return false;
        frame();
        // Released before the connector runs, so that the connector selects its pen over the
        // context's own objects.
        objs.Release();
        connector();
        return true;
    }
    // Either a background or bit 0 of flags is enough to draw the frame. Without that bit the edge
    // takes fill_color and blends into the fill. When the pen or brush cannot be had, the frame is
    // left out and the text is still drawn.
    if (background || (flags & 1)) {
        MarkupDcObjects objs(dc);
        bool owned = true;
        gdi_obj pen = 0;
        if (lw >= 0)
            pen = MarkupFrameObject(dc, true, lw, (flags & 1) ? line_color : fill_color, false, &owned);
        if (pen && objs.Select(pen, owned)) {
            const gdi_obj brush = MarkupFrameObject(dc, false, 0, fill_color, !background, &owned);
            if (objs.Select(brush, owned)) frame();
        }
    }
    // The text: each line at (0, 0) under a world transform that stretches the
    // widest line to the box width.
    const std::int32_t saved_height = font.height;
    const gdi_obj f = make_font(font, H, tenths(angle));
    font.height = saved_height;
    if (!f) return false;
    const gdi_obj old_font = gdi_select_object(dc, f);
    // The font was not selected, so it can be deleted at once; after a successful selection the
    // old font has to go back first.
    if (!old_font) {
        gdi_delete_object(f);
        return false;
    }
    // The widest line is measured once a text, font, size, scale and height.
    ExtentCache& cache = extent_cache_;
    const int dpi = gdi_get_device_caps(dc, GDI_CAP_LOGPIXELSY);
    if (cache.widest_height != H || cache.widest_dpi != dpi) {
        double widest = 0;
        ForEachLine([&](std::u16string_view line) {
            if (line.empty()) return;
            gdi_size size{0, 0};
            // The length is capped as in the drawing call below, so the width measured is that of
            // the text drawn.
            if (gdi_get_text_extent(dc, line.data(),
                                    static_cast<int>(std::min<std::size_t>(line.size(), GDI_MAX_TEXT)),
                                    nullptr, &size))
                widest = std::max(widest, static_cast<double>(size.cx));
        });
        cache.widest = widest;
        cache.widest_height = H;
        cache.widest_dpi = dpi;
    }
    const double widest = cache.widest;
    // The ends lie along the picture's x axis rather than along the turned text, as only the
    // distance between them is used.
    const MarkupPoint ends[2] = {origin, {static_cast<float>(origin.x + e.width), origin.y}};
    gdi_point ends_px[2];
    // Stays 1 when no line has a width, which avoids a division by zero, or when the ends cannot
    // be converted. A box of 220 pixels and a widest line of 200 give 1.1, and each line is
    // stretched by that.
    double k = 1;
    double box_px = 0;  // the box's width on the client: no line reaches farther from its start
    if (MarkupToClient(host, ends, 2, ends_px)) {
        const gdi_point o0 = ends_px[0], o1 = ends_px[1];
        box_px = std::hypot(static_cast<double>(o1.x) - o0.x, static_cast<double>(o1.y) - o0.y);
        if (widest > 0) k = box_px / widest;
    }
    // Only the lines that can reach the clip are drawn: a line lies within
    // the box's width and a line's height (both ways, for the alignment and
    // any angle) of its start.
    const gdi_rect clip = MarkupClipBox(host, dc);
    // A box of 220 pixels with H at 16 gives 220 + 32 + 2 = 254 pixels.
    const double reach = box_px + 2.0 * std::max(1, H) + 2;
    const double mm = host.MmPerUnit();
    // The height of one line in picture units: 36 points at 1 mm a unit are 12.7. It follows the y
    // axis and the box's rotation, and is subtracted after each line.
    MarkupPoint step{0, static_cast<float>(points_to_mm(font_size) / mm)};
    if (host.SignY() < 0) step.y = -step.y;
    if (rotation != 0) RotatePoints(0, 0, -rotation, &step.x, 1);
    const int level = gdi_save_dc(dc);
    const unsigned align = justification == 1   ? GDI_TA_CENTER
                           : justification == 2 ? GDI_TA_RIGHT
                                                : GDI_TA_LEFT;
    gdi_set_text_align(dc, align | GDI_TA_TOP);
    gdi_set_text_color(dc, text_color);
    gdi_set_bk_mode(dc, GDI_TRANSPARENT);
    // GDI accepts a world transform only in advanced mode, so this comes before the loop.
    gdi_set_graphics_mode(dc, GDI_GM_ADVANCED);
    double lx = origin.x, ly = origin.y;
    ForEachLine([&](std::u16string_view line) {
        gdi_point at;
        if (!line.empty() && MarkupToClient(host, static_cast<float>(lx), static_cast<float>(ly), &at) &&
            at.x >= clip.left - reach && at.x <= clip.right + reach && at.y >= clip.top - reach &&
            at.y <= clip.bottom + reach) {
            const gdi_xform xf{static_cast<float>(k),   0, 0, 1, static_cast<float>(at.x),
                               static_cast<float>(at.y)};
            if (gdi_set_world_transform(dc, &xf))
                gdi_ext_text_out(dc, 0, 0, 0, nullptr, line.data(),
                                 static_cast<int>(std::min<std::size_t>(line.size(), GDI_MAX_TEXT)), nullptr);
        }
        // Done for empty and clipped lines too, so that the lines after them keep their places.
        lx -= step.x;
        ly -= step.y;
    });
    // The identity goes in before the mode changes, since GDI does not return to compatible mode
    // under another transform. Neither step relies on the saved state, which may be missing when
    // level is 0.
    const gdi_xform identity{1, 0, 0, 1, 0, 0};
    gdi_set_world_transform(dc, &identity);
    gdi_set_graphics_mode(dc, GDI_GM_COMPATIBLE);
    if (level) gdi_restore_dc(dc, level);
    // The state was saved with the new font already selected, so restoring it does not bring back
    // the old one; that must happen here, before the new font is deleted.
    gdi_select_object(dc, old_font);
    gdi_delete_object(f);

    connector();
    // Drawn last with a hollow brush, so the link frame lies on top without covering the text.
    if (hyperlink && MarkupLinkShown(host, dc)) {
        MarkupDcObjects objs(dc);
        if (objs.Select(MarkupLinkPen()) && objs.Select(gdi_create_hollow_brush())) frame();
    }
    return true;
}

// Goes from cheap to exact: a grown bounding box, then the region of the circle or polygon, then
// the connecting line. Missing the shape is not final, as the line may still be hit.
bool CMarkupTextObj::HitTest(MarkupHost& host, gdi_point p) {
    const MarkupExtent e = CachedExtent(host, nullptr);
    MarkupPoint corners[4];
    GetAnchorPoint(host, e, corners, nullptr);
    gdi_point cc[4];
    if (!MarkupToClient(host, corners, 4, cc)) return false;
    bool inside = false;
    // The box or circle lies within the bounds of the four corners grown by the
    // circle's excess: outside them only the connecting line can be hit.
    gdi_rect bounds{cc[0].x, cc[0].y, cc[0].x, cc[0].y};
    for (const gdi_point& q : cc) {
        bounds.left = std::min(bounds.left, q.x);
        bounds.top = std::min(bounds.top, q.y);
        bounds.right = std::max(bounds.right, q.x);
        bounds.bottom = std::max(bounds.bottom, q.y);
    }
    // Subtracts in 64 bits because corners far apart could overflow an int. Bounds of 40 by 10
    // pixels grow by 42 for a circle and by 1 for a box.
    const std::int64_t excess =
        text_shape
            ? std::max(bounds.right - std::int64_t{bounds.left}, bounds.bottom - std::int64_t{bounds.top}) + 2
            : 1;
    if (!MarkupInGrown(bounds, excess, p)) {
        // not in the box or circle
    } else if (text_shape) {
        const double bw = e.width + 2 * margin, bh = e.height + 2 * margin;
        MarkupPoint centre{static_cast<float>(x0 + host.SignX() * bw / 2),
                           static_cast<float>(y0 - host.SignY() * bh / 2)};
        if (rotation != 0) RotatePoints(x0, y0, -rotation, &centre.x, 1);
        gdi_point c;
        if (!MarkupToClient(host, centre.x, centre.y, &c)) return false;
        // The circle's box in 64 bits, kept within the int range: its corners may lie beyond it.
        const std::int64_t r = static_cast<std::int64_t>(std::trunc(
            std::hypot(static_cast<double>(cc[2].x) - cc[0].x, static_cast<double>(cc[2].y) - cc[0].y) / 2));
        auto within = [](std::int64_t v) {
            return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
        };
        inside = gdi_elliptic_rgn_contains(within(c.x - r), within(c.y - r), within(c.x + r), within(c.y + r),
                                           p.x, p.y);
    } else {
        inside = gdi_polygon_rgn_contains(cc, 4, GDI_ALTERNATE, p.x, p.y);
    }
    if (inside) return true;
    if (!connecting_line || PenPixels(host) < 0) return false;
    // A line_width of 5 means 2 mm; at 4 pixels a millimetre that is 8, and the 4 added make 12.
    // The 64-bit sum keeps the addition from overflowing.
    const int T =
        MarkupPixels(std::int64_t{host.MmLengthToPixels(2.0f * static_cast<float>(line_width) / 5.0f)} + 4);
    const MarkupPoint cp = GetConnectionPoint(host, e);
    gdi_point a, b;
    if (!MarkupToClient(host, cp.x, cp.y, &a) || !MarkupToClient(host, arrow_point.x, arrow_point.y, &b))
        return false;
    // Rejects distant points cheaply, with the line's box grown by half of T, 6 pixels for a T of
    // 12.
    if (!MarkupInGrown(normalized(a, b), T / 2, p)) return false;
    return HitTestSegment(a.x, a.y, b.x, b.y, p.x, p.y, T) != 0;
}

// ---- measurement ----

bool CMarkupMeasurementObj::Draw(MarkupHost& host, gdi_dc* dc, bool outline) {
    if (!dc) return false;
    const int lw = PenPixels(host);
    // A negative pen width rules out normal drawing, but the outline has its own 1 pixel pen and
    // goes on.
    if (lw < 0 && !outline) return false;
    MarkupPoint ll[2], dl[2], lp;
    GetLabelGeometry(host, ll, dl, &lp);
    gdi_point cll[2], cdl[2], clp, s0, s1;
    // All seven points are converted before the context is touched, so a failure leaves nothing
    // half drawn.
    if (!MarkupToClient(host, ll[0].x, ll[0].y, &cll[0]) ||
        !MarkupToClient(host, ll[1].x, ll[1].y, &cll[1]) ||
        !MarkupToClient(host, dl[0].x, dl[0].y, &cdl[0]) ||
        !MarkupToClient(host, dl[1].x, dl[1].y, &cdl[1]) || !MarkupToClient(host, lp.x, lp.y, &clp) ||
        !MarkupToClient(host, x0, y0, &s0) || !MarkupToClient(host, x1, y1, &s1))
        return false;
    MarkupDcObjects objs(dc);
    gdi_obj pen = 0;
    // Outside outline mode, a measurement with a hyperlink is drawn in the link pen, or not at all
    // when links are not shown.
    if (outline)
        pen = MarkupDottedPen(1, line_color);
    else if (!hyperlink)
        pen = gdi_create_pen(GDI_PS_SOLID, lw, line_color);
    else if (MarkupLinkShown(host, dc))
        pen = MarkupLinkPen();
    else
        return false;
    if (!objs.Select(pen)) return false;
    const gdi_point lines[3][2] = {{cll[0], s0}, {cll[1], s1}, {cdl[0], cdl[1]}};
    for (const auto& l : lines) gdi_polyline(dc, l, 2);
    objs.Release();
    if (outline) return true;
    if (arrowheads) DrawArrowheads(host, dc, 4, cdl[0].x, cdl[0].y, cdl[1].x, cdl[1].y);
    const int H = host.MmLengthToPixels(static_cast<float>(points_to_mm(font_size)));
    // Still true, because the lines are already drawn and only the label is left out; the same
    // goes for a font that cannot be made.
    if (H > kMarkupClientLimit) return true;
    // Along the segment as the screen shows it, whichever way the picture's axes run.
    const double A = degrees(std::atan2(host.SignY() * (static_cast<double>(y1) - y0),
                                        host.SignX() * (static_cast<double>(x1) - x0)));
    font.height = H > 0 ? H : 1;
    // For a segment from (0, 0) to (10, 10) A is 45 degrees, or -45 if SignY alone is -1. Height
    // and angle both stay in the object's font record.
    const gdi_obj f = make_font(font, font.height, tenths(host.EffectiveRotation() + A));
    if (!f) return true;  // no label
    const gdi_obj old_font = gdi_select_object(dc, f);
    if (old_font) {
        // No state is saved here, so each old setting is kept and put back by hand. The alignment
        // centres the label on clp, with its top at that point.
        const gdi_color old_color = gdi_set_text_color(dc, label_color);
        const int old_mode = gdi_set_bk_mode(dc, GDI_TRANSPARENT);
        const unsigned old_align = gdi_set_text_align(dc, GDI_TA_CENTER | GDI_TA_TOP);
        gdi_ext_text_out(dc, clp.x, clp.y, 0, nullptr, label.data(),
                         static_cast<int>(std::min<std::size_t>(label.size(), GDI_MAX_TEXT)), nullptr);
        gdi_set_text_align(dc, old_align);
        gdi_set_bk_mode(dc, old_mode);
        gdi_set_text_color(dc, old_color);
        gdi_select_object(dc, old_font);
    }
    gdi_delete_object(f);
    return true;
}

bool CMarkupMeasurementObj::HitTest(MarkupHost& host, gdi_point p) {
    if (PenPixels(host) < 0) return false;
    const int T =
        MarkupPixels(std::int64_t{host.MmLengthToPixels(2.0f * static_cast<float>(line_width) / 5.0f)} + 4);
    MarkupPoint ll[2], dl[2];
    // No label position is asked for, since only the three lines count as hits.
    GetLabelGeometry(host, ll, dl, nullptr);
    gdi_point cll[2], cdl[2], s0, s1;
    if (!MarkupToClient(host, ll[0].x, ll[0].y, &cll[0]) ||
        !MarkupToClient(host, ll[1].x, ll[1].y, &cll[1]) ||
        !MarkupToClient(host, dl[0].x, dl[0].y, &cdl[0]) ||
        !MarkupToClient(host, dl[1].x, dl[1].y, &cdl[1]) || !MarkupToClient(host, x0, y0, &s0) ||
        !MarkupToClient(host, x1, y1, &s1))
        return false;
    if (!MarkupInGrown(GetBoundingRect(host), T / 2, p)) return false;
    return HitTestSegment(cdl[0].x, cdl[0].y, cdl[1].x, cdl[1].y, p.x, p.y, T) ||
           HitTestSegment(cll[0].x, cll[0].y, s0.x, s0.y, p.x, p.y, T) ||
           HitTestSegment(cll[1].x, cll[1].y, s1.x, s1.y, p.x, p.y, T);
}
