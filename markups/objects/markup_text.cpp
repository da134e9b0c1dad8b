// Text callouts and measurements: copies, text extent and box geometry,
// handles, drags, the measurement's label and status text.
#include "markups/objects/markup_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "base/dara_cvt.h"
#include "geometry/view_coords.h"

namespace {

// The measuring fonts kept on this thread while a MarkupMeasuringFonts lives (see markup_text.h).
// Nothing here has a destructor: a thread-local one would keep a library that holds this code
// loaded until the thread ends.
struct KeptMeasuringFonts {
    // Counts the live MarkupMeasuringFonts on this thread, so scopes may nest. At zero nothing is
    // kept and callers own what they are given.
    int scopes = 0;
    struct Kept {
        MarkupLogFont key;
        gdi_obj font = 0;
    };
    // The ninth distinct face pushes out the oldest. A kept handle is therefore good until a later
    // request evicts it or the last scope ends, and must not be stored beyond that.
    static constexpr std::size_t kFaces = 8;
    Kept kept[kFaces];  // [0, count), in the order they were made (the first goes first)
    std::size_t count = 0;
    // The frames' pens and brushes, the same way.
    struct Frame {
        // These four values are the lookup key, stored as MarkupFrameObject normalises them, so a
        // comparison sees no fields that have no effect on the object.
        bool pen, hollow;
        int width;
        gdi_color color;
        gdi_obj object = 0;
    };
    static constexpr std::size_t kFrames = 8;
    Frame frames[kFrames];
    std::size_t frame_count = 0;
    // Resetting the counts is enough to empty both arrays, because entries at or beyond the count
    // are not read. The stale handles left there must not be deleted again.
    void Clear() {
        for (std::size_t i = 0; i < count; ++i) gdi_delete_object(kept[i].font);
        count = 0;
        for (std::size_t i = 0; i < frame_count; ++i) gdi_delete_object(frames[i].object);
        frame_count = 0;
    }
};
static_assert(std::is_trivially_destructible_v<KeptMeasuringFonts>);
thread_local KeptMeasuringFonts t_measuring;

// A font of `key` for measuring, and whether the caller deletes it (not when it is kept).
gdi_obj measuring_font(const MarkupLogFont& key, bool* owned) {
    KeptMeasuringFonts& m = t_measuring;
    *owned = m.scopes == 0;
    if (!*owned) {
        for (std::size_t i = 0; i < m.count; ++i)
            if (m.kept[i].key == key) return m.kept[i].font;
    }
    const FntLogFont lf = key.ToFnt();
    const gdi_obj f = gdi_create_font(&lf);
    // A font that could not be made is not kept, so the next request tries again. The null is
    // returned with `*owned` unchanged, and callers must test the handle first.
    if (f && !*owned) {
        if (m.count == KeptMeasuringFonts::kFaces) {
            gdi_delete_object(m.kept[0].font);
            // With eight kept, entries 1 to 7 slide down to 0 to 6 and the new font lands at index
            // 7. The order of making survives, so index 0 stays the oldest.
            std::copy(m.kept + 1, m.kept + m.count, m.kept);
            --m.count;
        }
        m.kept[m.count++] = {key, f};
    }
    return f;
}

}  // namespace

// Looks for a kept object with the same key, else makes one and keeps it when a scope is live and
// `dc` is no metafile. Returns null, keeping nothing, when the object cannot be made.
gdi_obj MarkupFrameObject(gdi_dc* dc, bool pen, int width, gdi_color color, bool hollow, bool* owned) {
    KeptMeasuringFonts& m = t_measuring;
    *owned = m.scopes == 0 || gdi_is_metafile(dc);
    // Arguments that do not matter for the requested kind are blanked before the lookup. Two
    // hollow brushes asked for with different colours or widths then share one entry instead of
    // filling two of the eight places.
    if (pen) {
        hollow = false;
    } else {
        width = 0;
        if (hollow) color = 0;
    }
    if (!*owned) {
        for (std::size_t i = 0; i < m.frame_count; ++i) {
            const KeptMeasuringFonts::Frame& f = m.frames[i];
            if (f.pen == pen && f.hollow == hollow && f.width == width && f.color == color) return f.object;
        }
    }
    const gdi_obj o = pen      ? gdi_create_pen(GDI_PS_SOLID, width, color)
                      : hollow ? gdi_create_hollow_brush()
                               : gdi_create_solid_brush(color);
    if (o && !*owned) {
        // Drops the oldest entry as measuring_font does. An object returned with `*owned` false
        // can be deleted by a later call, so the caller must be done with it by then.
        if (m.frame_count == KeptMeasuringFonts::kFrames) {
            gdi_delete_object(m.frames[0].object);
            std::copy(m.frames + 1, m.frames + m.frame_count, m.frames);
            --m.frame_count;
        }
        m.frames[m.frame_count++] = {pen, hollow, width, color, o};
    }
    return o;
}

namespace {

double degrees(double radians) {
    return radians * 180.0 / kMarkupPi;
}

bool same(gdi_point a, gdi_point b) {
    return a.x == b.x && a.y == b.y;
}

// Needs at least one point, since p[0] seeds the result. The right and bottom edges are the
// largest coordinates themselves, not one beyond them.
gdi_rect bounds_of(const gdi_point* p, int n) {
    gdi_rect r{p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < n; ++i) {
        r.left = std::min(r.left, p[i].x);
        r.top = std::min(r.top, p[i].y);
        r.right = std::max(r.right, p[i].x);
        r.bottom = std::max(r.bottom, p[i].y);
    }
    return r;
}

// An empty rectangle gets no special treatment: an all-zero one would stretch the result to the
// origin.
gdi_rect unite(const gdi_rect& a, const gdi_rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Turns picture points about a centre counterclockwise by `degrees`.
void turn(MarkupPoint centre, double degrees, MarkupPoint* pts, int n) {
    if (degrees == 0) return;
    // The angle is negated because RotatePoints turns the other way. The cast relies on
    // MarkupPoint being exactly two floats, x then y, so adding a member to it would break this
    // call.
    RotatePoints(centre.x, centre.y, static_cast<float>(-degrees), reinterpret_cast<float*>(pts), n);
}

// Millimetres of a size in points.
double points_to_mm(int points) {
    // A 12 point size gives 12 / 72 * 25.4 = 4.233 mm.
    return points / 72.0 * 25.4;
}

}  // namespace

// ---- text ----

CMarkupTextObj::CMarkupTextObj() {
    fill_color = 0x0000FFFFu;  // yellow
}

CMarkupTextObj::CMarkupTextObj(MarkupPoint at, const std::u16string& t) : CMarkupTextObj() {
    x0 = x1 = at.x;
    y0 = y1 = at.y;
    arrow_point = at;
    text = t;
    font.SetFace(u"Arial");
}

// Fields are copied by hand, so a new one must be added here or Clone loses it. The extent cache
// is left out: it stores the inputs it was measured from, and CachedExtent measures again when
// they differ.
CMarkupTextObj& CMarkupTextObj::operator=(const CMarkupTextObj& o) {
    CMarkupObj::operator=(o);
    justification = o.justification;
    rotation = o.rotation;
    font_size = o.font_size;
    margin = o.margin;
    arrow_point = o.arrow_point;
    background = o.background;
    connection_side = o.connection_side;
    font = o.font;
    font_index = o.font_index;
    flags = o.flags;
    text_shape = o.text_shape;
    text = o.text;
    text_color = o.text_color;
    connecting_line = o.connecting_line;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupTextObj::Clone() const {
    auto c = std::make_unique<CMarkupTextObj>();
    *c = *this;
    // The hyperlink is handled apart from the field assignment, so assigning alone does not
    // replace this call.
    CloneHyperlinkInto(*c);
    return c;
}

// The views point into `text` and become invalid when it changes. Empty text still gives one empty
// line, and "a\r\nb\n" gives "a", "b" and an empty last line.
std::vector<std::u16string_view> CMarkupTextObj::Lines() const {
    std::vector<std::u16string_view> lines;
    ForEachLine([&](std::u16string_view line) { lines.push_back(line); });
    return lines;
}

MarkupExtent CMarkupTextObj::GetTextExtent(double mm_per_unit, gdi_dc* dc) const {
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones, before the division at the end.
    if (!dc || !(mm_per_unit > 0)) return {};
    // Measured upright: the angles change no advance or height, and every text of a face is then
    // measured with the same font, made once.
    MarkupLogFont big = font;
    big.height = 2048;
    big.escapement = big.orientation = 0;
    bool owned = true;
    const gdi_obj f = measuring_font(big, &owned);
    if (!f) return {};
    const gdi_obj old = gdi_select_object(dc, f);
    double widest = 0, last_height = 0;
    int lines = 0;
    ForEachLine([&](std::u16string_view line) {
        // Blank lines count towards the height but are not measured. Text made up of blank lines
        // alone therefore has a height of zero.
        ++lines;
        if (line.empty()) return;
        gdi_size size{0, 0};
        // Caps the length at 1048576 characters, so the conversion to int cannot overflow.
        const int n = static_cast<int>(std::min<std::size_t>(line.size(), 1u << 20));
        if (gdi_get_text_extent(dc, line.data(), n, nullptr, &size)) {
            widest = std::max(widest, static_cast<double>(size.cx));
            // One line's height stands for all of them, as they share one font; the total is this
            // height times the line count.
            last_height = size.cy;
        }
    });
    // The font must leave the context before it is deleted, and a kept one must not stay selected
    // after this call, because the cache may delete it later.
    if (old) gdi_select_object(dc, old);
    if (owned) gdi_delete_object(f);
    const double s = points_to_mm(font_size);
    // Scales from the 2048 font height to the point size, then to picture units. At 12 points and
    // 0.5 mm a unit, a width of 4096 is 2 * 4.233 = 8.467 mm, or 16.93 units.
    return {widest / 2048.0 * s / mm_per_unit, last_height * lines / 2048.0 * s / mm_per_unit};
}

MarkupMeasuringFonts::MarkupMeasuringFonts() {
    ++t_measuring.scopes;
}

MarkupMeasuringFonts::~MarkupMeasuringFonts() {
    // The count is per thread, so a scope must end on the thread where it began. An inner scope
    // ending leaves the kept objects to the outer one.
    if (--t_measuring.scopes == 0) t_measuring.Clear();
}

MarkupExtent CMarkupTextObj::MeasureOnClient(MarkupHost& host) const {
    return CachedExtent(host, nullptr);
}

MarkupExtent CMarkupTextObj::CachedExtent(MarkupHost& host, gdi_dc* dc) const {
    // The angles and the height of the record do not change a measurement at 2048.
    MarkupLogFont key = font;
    // Drawing rewrites the font's angles, so leaving them in the key would cause needless
    // measuring after a drawing. The stored key has the same fields zeroed, which keeps the
    // comparison below consistent.
    key.height = key.escapement = key.orientation = 0;
    const double mm = host.MmPerUnit();
    ExtentCache& c = extent_cache_;
    // The context is not part of the key: an extent measured on one context is returned for
    // another while text, font, size and scale are the same.
    if (c.valid && c.text == text && c.font == key && c.size == font_size && c.mm_per_unit == mm)
        return c.extent;
    gdi_dc* measuring = dc ? dc : host.GetClientDC();
    // Nothing is stored here, so the next call asks for a context again.
    if (!measuring) return {};
    const MarkupExtent e = GetTextExtent(mm, measuring);
    // Releases the context only if it was fetched here; one passed in stays the caller's.
    if (!dc) host.ReleaseClientDC(measuring);
    c.valid = true;
    c.text = text;
    c.font = key;
    c.size = font_size;
    c.mm_per_unit = mm;
    c.extent = e;
    // Marks the widest line in device pixels as out of date, since it belonged to the previous
    // text, font or size.
    c.widest_height = -1;
    return e;
}

MarkupPoint CMarkupTextObj::GetAnchorPoint(MarkupHost& host, MarkupExtent e, MarkupPoint corners[4],
                                           MarkupPoint* rotation_handle) const {
    const double sx = host.SignX(), sy = host.SignY(), m = margin;
    MarkupPoint p[6];
    // The box is laid out upright first and turned afterwards. SignX and SignY carry the
    // directions of the picture's axes, so the same formulas serve a mirrored picture.
    p[0] = {x0, y0};
    p[1] = {static_cast<float>(x0 + sx * (e.width + 2 * m)), y0};
    p[2] = {p[1].x, static_cast<float>(y0 - sy * (e.height + 2 * m))};
    p[3] = {x0, p[2].y};
    p[4] = {static_cast<float>(x0 + sx * (e.width / 2 + m)), y0};
    // The origin's x depends on the justification. With SignX 1, x0 = 0, a margin of 2 and a width
    // of 30 it is 2 for left, 17 for centre and 32 for right.
    double ox = x0 + sx * m;
    if (justification == 1)
        ox = x0 + sx * (m + e.width / 2);
    else if (justification == 2)
        ox = x0 + sx * (m + e.width);
    p[5] = {static_cast<float>(ox), static_cast<float>(y0 - sy * m)};
    // All six points turn about (x0, y0), so corner c0 stays put whatever the rotation.
    turn({x0, y0}, rotation, p, 6);
    if (corners) std::copy(p, p + 4, corners);
    if (rotation_handle) *rotation_handle = p[4];
    return p[5];
}

MarkupPoint CMarkupTextObj::GetTextBox(MarkupHost& host, float* radius) const {
    const MarkupExtent e = MeasureOnClient(host);
    const double bw = e.width + 2 * margin, bh = e.height + 2 * margin;
    MarkupPoint c{static_cast<float>(x0 + host.SignX() * bw / 2),
                  static_cast<float>(y0 - host.SignY() * bh / 2)};
    turn({x0, y0}, rotation, &c, 1);
    // Half the larger side, not half the diagonal: a 30 by 10 box gives a radius of 15, while its
    // corners lie about 15.8 from the centre.
    if (radius) *radius = static_cast<float>(std::max(bw, bh) / 2);
    return c;
}

MarkupPoint CMarkupTextObj::GetConnectionPoint(MarkupHost& host, MarkupExtent e) const {
    // For a circle the line leaves at the point of the rim facing the arrow point, and neither
    // `connection_side` nor `e` is used. With the arrow point exactly on the centre, atan2 gives 0
    // and the point lies along positive x.
    if (text_shape) {
        float r = 0;
        const MarkupPoint c = GetTextBox(host, &r);
        const double b =
            std::atan2(static_cast<double>(arrow_point.y) - c.y, static_cast<double>(arrow_point.x) - c.x);
        return {static_cast<float>(c.x + r * std::cos(b)), static_cast<float>(c.y + r * std::sin(b))};
    }
    const double right = x0 + host.SignX() * (2 * margin + e.width);
    const double bottom = y0 - host.SignY() * (2 * margin + e.height);
    MarkupPoint p;
    // The side is named in the text's upright frame, and its midpoint is turned with the box
    // afterwards. Any value outside the enumeration counts as the bottom.
    switch (connection_side) {
        case kSideRight:
            p = {static_cast<float>(right), static_cast<float>((y0 + bottom) / 2)};
            break;
        case kSideTop:
            p = {static_cast<float>((x0 + right) / 2), y0};
            break;
        case kSideLeft:
            p = {x0, static_cast<float>((y0 + bottom) / 2)};
            break;
        default:
            p = {static_cast<float>((x0 + right) / 2), static_cast<float>(bottom)};
            break;
    }
    turn({x0, y0}, rotation, &p, 1);
    return p;
}

void CMarkupTextObj::CircleSquare(MarkupHost& host, MarkupPoint corners[4], MarkupPoint* top) const {
    float r = 0;
    const MarkupPoint c = GetTextBox(host, &r);
    const float sx = static_cast<float>(host.SignX()), sy = static_cast<float>(host.SignY());
    // Only the centre follows the text's rotation; the square itself stays aligned with the
    // picture's axes.
    corners[0] = {c.x - sx * r, c.y + sy * r};
    corners[1] = {c.x + sx * r, c.y + sy * r};
    corners[2] = {c.x + sx * r, c.y - sy * r};
    corners[3] = {c.x - sx * r, c.y - sy * r};
    if (top) *top = {c.x, c.y + sy * r};
}

gdi_point CMarkupTextObj::GetHandlePoint(MarkupHost& host, int n) {
    if (n >= 6) return host.VdcToClient(arrow_point.x, arrow_point.y);
    MarkupPoint corners[4], handle;
    if (text_shape)
        CircleSquare(host, corners, &handle);
    else
        GetAnchorPoint(host, MeasureOnClient(host), corners, &handle);
    // The clamp keeps the index in range: handle 4 is the anchor corner c0, and zero or a negative
    // number is treated as handle 1.
    const MarkupPoint p = n == 5 ? handle : corners[4 - std::clamp(n, 1, 4)];  // 1..4: c3, c2, c1, c0
    return host.VdcToClient(p.x, p.y);
}

int CMarkupTextObj::GetHandleCount() const {
    return connecting_line ? 6 : 5;
}

// The corner cursors fit an unturned box: handles 1 and 3 are the lower left and upper right
// corners, 2 and 4 the other diagonal. The text's rotation is not considered.
MarkupCursor CMarkupTextObj::GetHandleCursor(int n) const {
    switch (n) {
        case 1:
        case 3:
            return MarkupCursor::SizeNESW;
        case 2:
        case 4:
            return MarkupCursor::SizeNWSE;
        case 5:
            return MarkupCursor::Rotate;
        default:
            return MarkupCursor::SizeAll;
    }
}

gdi_rect CMarkupTextObj::GetBoundingRect(MarkupHost& host) {
    const MarkupExtent e = MeasureOnClient(host);
    MarkupPoint pts[5];
    int n = 5;
    if (text_shape) {
        CircleSquare(host, pts, nullptr);
        n = 4;
    } else {
        pts[4] = GetAnchorPoint(host, e, pts, nullptr);
    }
    gdi_point c[5];
    // `n` is 4 for a circle and 5 for a box, whose fifth point is the text origin; pts[4] is not
    // filled for a circle and must not be read.
    for (int i = 0; i < n; ++i) c[i] = host.VdcToClient(pts[i].x, pts[i].y);
    gdi_rect r = bounds_of(c, n);
    if (connecting_line) {
        const MarkupPoint cp = GetConnectionPoint(host, e);
        const gdi_point a[2] = {host.VdcToClient(cp.x, cp.y), host.VdcToClient(arrow_point.x, arrow_point.y)};
        r = unite(r, MarkupInflate(bounds_of(a, 2), line_width));
    }
    return r;
}

void CMarkupTextObj::Invalidate(MarkupHost& host) {
    // The margin is a fifth of line_width in millimetres, turned into pixels, and at least 8
    // pixels. A line_width of 10 gives 2 mm.
    const int margin_px = std::max(8, host.MmLengthToPixels(static_cast<float>(line_width) / 5.0f));
    host.InvalidateRect(MarkupInflate(GetBoundingRect(host), margin_px), true);
}

std::vector<gdi_point> CMarkupTextObj::GetHotspotPoints(MarkupHost& host, int* kind) {
    const gdi_point p0 = host.VdcToClient(x0, y0), p1 = host.VdcToClient(x1, y1);
    if (!text_shape) {
        if (kind) *kind = 1;
        return {p0, p1};
    }
    const gdi_point c{MarkupMid(p0.x, p1.x), MarkupMid(p0.y, p1.y)};
    const double d = std::hypot(static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y);
    // The cap comes before the conversion because a double beyond the int range cannot be
    // converted validly. For client points (0, 0) and (30, 40), d is 50 and f is 25, giving (15,
    // 20), (15, 45) and (40, 20).
    const int f = static_cast<int>(std::min(d, 2e9)) / 2;
    if (kind) *kind = 2;
    return {c, {c.x, MarkupClamp(std::int64_t{c.y} + f)}, {MarkupClamp(std::int64_t{c.x} + f), c.y}};
}

// Handles 5 (rotation) and 6 (arrow point) act here; other numbers change and draw nothing. The
// new state comes from `to` alone, so the steps of a drag do not accumulate errors.
void CMarkupTextObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point, gdi_point to, unsigned) {
    if (n == 5) {
        const gdi_point a = host.VdcToClient(x0, y0);
        // With both differences zero, dy / dx below would be NaN and would end up in the rotation.
        if (same(a, to)) return;
        const double dx = static_cast<double>(to.x) - a.x, dy = static_cast<double>(a.y) - to.y;
        // atan covers only half a turn, so the quadrant is restored below. A cursor 10 left and 10
        // up gives atan(-1) = -45, then 135. Straight up or down divides by zero to an infinity,
        // which atan turns into 90 or -90.
        double angle = degrees(std::atan(dy / dx));
        if (dx < 0)
            angle += 180;
        else if (dx > 0 && dy < 0)
            angle += 360;
        // The screen's angle less the view's turn; mirrored back where one of
        // the picture's axes runs the other way.
        angle = host.SignX() * host.SignY() * (angle - host.EffectiveRotation());
        // fmod keeps the sign of its argument, so a negative remainder needs one more turn: -90
        // becomes 270.
        angle = std::fmod(angle, 360.0);
        if (angle < 0) angle += 360;
        // The outline is drawn once with the old state and once with the new. The state must
        // change between the two calls and not before the first.
        DrawOutline(host, dc);
        rotation = static_cast<float>(angle);
        DrawOutline(host, dc);
    } else if (n == 6 && connecting_line) {
        DrawOutline(host, dc);
        arrow_point = host.ClientToVdc(to);
        const gdi_rect r = ClientRect(host);
        const double mx = (static_cast<double>(r.left) + r.right) / 2,
                     my = (static_cast<double>(r.top) + r.bottom) / 2;
        // Client y grows downward, so the y difference is taken the other way round to make the
        // angle count counterclockwise on screen.
        double t = std::atan2(my - to.y, to.x - mx);
        if (t < 0) t += kMarkupTwoPi;
        // The side in the text's own frame: the last drawing's escapement holds
        // the text rotation and the view rotation; the view rotation is taken once more.
        const double reference = (font.escapement / 10.0 + host.EffectiveRotation()) * kMarkupPi / 180.0;
        t = std::fmod(t - reference, kMarkupTwoPi);
        if (t < 0) t += kMarkupTwoPi;
        // Each side owns a quarter turn centred on its direction. An arrow at 100 degrees with a
        // reference of 30 gives 70, which is the top. Exactly 45 goes to the right and exactly 135
        // to the left.
        if (t > kMarkupPi / 4 && t < 3 * kMarkupPi / 4)
            connection_side = kSideTop;
        else if (t >= 3 * kMarkupPi / 4 && t < 5 * kMarkupPi / 4)
            connection_side = kSideLeft;
        else if (t >= 5 * kMarkupPi / 4 && t < 7 * kMarkupPi / 4)
            connection_side = kSideBottom;
        else
            connection_side = kSideRight;
        DrawOutline(host, dc);
    }
}

void CMarkupTextObj::MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) {
    DrawOutline(host, dc);
    x0 += dx;
    x1 += dx;
    y0 += dy;
    y1 += dy;
    // The arrow point moves along, so the connecting line keeps its length and direction. Without
    // a line, arrow_point keeps its old position.
    if (connecting_line) {
        arrow_point.x += dx;
        arrow_point.y += dy;
    }
    DrawOutline(host, dc);
}

// ---- measurement ----

CMarkupMeasurementObj::CMarkupMeasurementObj() {
    font.SetFace(u"Arial");
}

CMarkupMeasurementObj::CMarkupMeasurementObj(MarkupPoint at) : CMarkupMeasurementObj() {
    x0 = x1 = at.x;
    y0 = y1 = at.y;
}

// As with the text object, a new field must be added here by hand or clones will lack it.
CMarkupMeasurementObj& CMarkupMeasurementObj::operator=(const CMarkupMeasurementObj& o) {
    CMarkupObj::operator=(o);
    arrowheads = o.arrowheads;
    font = o.font;
    font_size = o.font_size;
    font_index = o.font_index;
    label_height = o.label_height;
    label = o.label;
    label_color = o.label_color;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupMeasurementObj::Clone() const {
    auto c = std::make_unique<CMarkupMeasurementObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

void CMarkupMeasurementObj::GetLabelGeometry(MarkupHost& host, MarkupPoint label_line[2],
                                             MarkupPoint dimension_line[2], MarkupPoint* label_point) const {
    const double A = degrees(std::atan2(static_cast<double>(y1) - y0, static_cast<double>(x1) - x0));
    const double L = std::hypot(static_cast<double>(x1) - x0, static_cast<double>(y1) - y0);
    // `n` is half a millimetre in picture units, the gap between label line and dimension line. At
    // 0.1 mm a unit it is 5, so with SignY 1 and a height of 20 the lines lie at y0 + 20 and y0 +
    // 15.
    const double h = label_height, n = 0.5 / host.MmPerUnit(), sy = host.SignY();
    const double yl = y0 + sy * h;
    const double yd = h >= 0 ? yl - n : yl + n;
    MarkupPoint p[5] = {{x0, static_cast<float>(yl)},
                        {static_cast<float>(x0 + L), static_cast<float>(yl)},
                        {x0, static_cast<float>(yd)},
                        {static_cast<float>(x0 + L), static_cast<float>(yd)},
                        {static_cast<float>(x0 + L / 2), static_cast<float>(yd)}};
    // The lines were laid out as if the segment ran along x; turning by its angle about the first
    // end puts them beside it. With SignY 1, a segment from (0, 0) to (0, 10) and a height of 2
    // get a label line from (-2, 0) to (-2, 10).
    turn({x0, y0}, A, p, 5);
    if (label_line) {
        label_line[0] = p[0];
        label_line[1] = p[1];
    }
    if (dimension_line) {
        dimension_line[0] = p[2];
        dimension_line[1] = p[3];
    }
    if (label_point) *label_point = p[4];
}

gdi_point CMarkupMeasurementObj::GetHandlePoint(MarkupHost& host, int n) {
    if (n == 2) return host.VdcToClient(x1, y1);
    if (n == 3) {
        MarkupPoint lp;
        GetLabelGeometry(host, nullptr, nullptr, &lp);
        return host.VdcToClient(lp.x, lp.y);
    }
    // Handle 1, and any number without a case above, is the first end.
    return host.VdcToClient(x0, y0);
}

int CMarkupMeasurementObj::GetHandleCount() const {
    return 3;
}

bool CMarkupMeasurementObj::IsOpenShape() const {
    return true;
}

gdi_rect CMarkupMeasurementObj::GetBoundingRect(MarkupHost& host) {
    MarkupPoint ll[2];
    GetLabelGeometry(host, ll, nullptr, nullptr);
    const gdi_point p[4] = {host.VdcToClient(ll[0].x, ll[0].y), host.VdcToClient(ll[1].x, ll[1].y),
                            host.VdcToClient(x0, y0), host.VdcToClient(x1, y1)};
    return bounds_of(p, 4);
}

std::vector<gdi_point> CMarkupMeasurementObj::GetHotspotPoints(MarkupHost&, int*) {
    // A measurement makes no usable hotspot.
    return {};
}

void CMarkupMeasurementObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                                       unsigned keys) {
    if (same(from, to)) return;
    // The movement is the difference of two converted points, so each call must pass the cursor
    // position where the previous one stopped as `from`.
    const MarkupPoint a = host.ClientToVdc(from), b = host.ClientToVdc(to);
    float dx = b.x - a.x, dy = b.y - a.y;
    DrawOutline(host, dc);
    if (keys & kMarkupKeyShift) {
        // Shift keeps the segment on the axis along which it is longer. Ends (0, 0) and (10, 1)
        // become (0, 1) and (10, 1), and only dx is applied. Equal extents, including a segment of
        // no length, count as vertical.
        if (std::fabs(x0 - x1) > std::fabs(y0 - y1)) {
            dy = 0;
            if (n == 1 || n == 2) y0 = y1;
        } else {
            dx = 0;
            if (n == 1 || n == 2) x0 = x1;
        }
    }
    if (n == 2) {
        x1 += dx;
        y1 += dy;
    } else if (n == 3) {
        // In the segment's own frame: the label follows the cursor across the segment.
        MarkupPoint dl[2];
        GetLabelGeometry(host, nullptr, dl, nullptr);
        const double A = degrees(std::atan2(static_cast<double>(y1) - y0, static_cast<double>(x1) - x0));
        MarkupPoint q[2] = {dl[0], b};
        // Turning back by the segment's angle makes it run along x, so the difference in y is the
        // distance across it. Movement along the segment has no effect.
        turn({x0, y0}, -A, q, 2);
        // The label height counts along the picture's y as the screen shows it.
        label_height -= host.SignY() * (q[0].y - q[1].y);
    } else {
        x0 += dx;
        y0 += dy;
    }
    // Runs after the ends have changed and before the new outline is drawn. Dragging the label
    // alone leaves the distance, and so the label text, as it was.
    if (n == 1 || n == 2) UpdateLabel(host);
    DrawOutline(host, dc);
}

void CMarkupMeasurementObj::UpdateLabel(MarkupHost& host) {
    const MarkupSettings& s = host.Settings();
    const double len = std::hypot(static_cast<double>(x1) - x0, static_cast<double>(y1) - y0);
    // A length of 5 units at 2 mm a unit with a factor of 0.1 gives 1. A NaN length fails the
    // comparison and gives 0.
    const double d = len > 0 ? len * host.MmPerUnit() * host.MeasurementFactor() : 0.0;
    const int decimals = std::clamp(s.precision, 0, 10);
    // Room for the largest double: 309 digits, the point, 10 decimals and the terminator take 321
    // characters. Raising the limit on decimals above needs this checked again.
    char number[400];
    std::snprintf(number, sizeof number, "%.*f", decimals, d);
    // At most eight characters are read, so a unit that fills all eight needs no terminating zero.
    std::size_t n = 0;
    while (n < 8 && s.second_unit[n]) ++n;
    const std::u16string unit(s.second_unit, n);
    label = cvt_to_utf16(number) + u" " + unit;
    std::u16string status = u"Distance = " + label;
    if (s.show_angle) {
        double angle = degrees(std::atan2(static_cast<double>(y1) - y0, static_cast<double>(x1) - x0));
        // atan2 gives -180 to 180; the status shows 0 to 360, so -90 appears as 270.
        if (angle < 0) angle += 360;
        char text[64];
        // The angle has %f's six decimals whatever the precision setting. It goes into the status
        // text and not into the stored label.
        std::snprintf(text, sizeof text, ", Angle =%f", angle);
        status += cvt_to_utf16(text);
    }
    host.SetStatusText(status);
}
