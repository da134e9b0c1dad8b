// The base markup, the hyperlink object, lines and rectangles, polylines:
// copies, handles, drags, moves, hotspot outlines and the line generators.
#include "markups/objects/markup_obj.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

double degrees(double radians) {
    return radians * 180.0 / kMarkupPi;
}
double radians(double degrees) {
    return degrees * kMarkupPi / 180.0;
}

// The corners may come in any order; sorting each axis by itself gives left <= right and top <=
// bottom, which the hit test and the handle positions rely on.
gdi_rect normalized(gdi_point a, gdi_point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool same(gdi_point a, gdi_point b) {
    return a.x == b.x && a.y == b.y;
}

}  // namespace

std::int32_t MarkupClamp(std::int64_t v) {
    // Saturates instead of wrapping, so a coordinate beyond the 32-bit range sticks to its nearest
    // limit.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The sums are made in 64 bits before clamping: a left edge at INT32_MIN grown by 8 stays there
// instead of jumping to the far right.
gdi_rect MarkupInflate(gdi_rect r, std::int64_t d) {
    return {MarkupClamp(std::int64_t{r.left} - d), MarkupClamp(std::int64_t{r.top} - d),
            MarkupClamp(std::int64_t{r.right} + d), MarkupClamp(std::int64_t{r.bottom} + d)};
}

// The difference is taken in 64 bits, since b - a can overflow 32. The halving truncates towards
// a, so the order of arguments matters: (0, 5) gives 2, (5, 0) gives 3.
std::int32_t MarkupMid(std::int32_t a, std::int32_t b) {
    return MarkupClamp(std::int64_t{a} + (std::int64_t{b} - a) / 2);
}

// ---- hyperlink ----

std::unique_ptr<CMarkupHyperlinkObj> CMarkupHyperlinkObj::Clone() const {
    return std::make_unique<CMarkupHyperlinkObj>(*this);
}

// ---- the base ----

CMarkupObj& CMarkupObj::operator=(const CMarkupObj& o) {
    if (this == &o) return *this;
    arrow_type = o.arrow_type;
    line_type = o.line_type;
    line_width = o.line_width;
    line_color = o.line_color;
    fill_flags = o.fill_flags;
    fill_color = o.fill_color;
    x0 = o.x0;
    y0 = o.y0;
    x1 = o.x1;
    y1 = o.y1;
    // Link contents are copied only between two objects that both have a link. Assignment neither
    // creates nor removes one, so a target keeps its own link when the source has none.
    if (hyperlink && o.hyperlink) *hyperlink = *o.hyperlink;
    return *this;
}

void CMarkupObj::CloneHyperlinkInto(CMarkupObj& copy) const {
    // Replaces whatever link the copy had, with null when this object has none. The Clone methods
    // call it after assigning, because assignment alone gives a new object no link; the copy gets
    // a link of its own, not a shared one.
    copy.hyperlink = hyperlink ? hyperlink->Clone() : nullptr;
}

std::unique_ptr<CMarkupObj> CMarkupObj::Clone() const {
    // A copy, not the object itself: the caller owns what Clone answers.
    auto c = std::make_unique<CMarkupObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

// The base has no picture of its own and reports that nothing was drawn.
bool CMarkupObj::Draw(MarkupHost&, gdi_dc*, bool) {
    return false;
}

gdi_rect CMarkupObj::ClientRect(MarkupHost& host) const {
    return normalized(host.VdcToClient(x0, y0), host.VdcToClient(x1, y1));
}

gdi_rect CMarkupObj::GetBoundingRect(MarkupHost& host) {
    return ClientRect(host);
}

// Handles run from 1 at the bottom left through bottom right and top right to 4 at the top left,
// as seen on the screen. Any other number is taken as handle 1.
gdi_point CMarkupObj::GetHandlePoint(MarkupHost& host, int n) {
    const gdi_rect r = ClientRect(host);
    switch (n) {
        case 2:
            return {r.right, r.bottom};
        case 3:
            return {r.right, r.top};
        case 4:
            return {r.left, r.top};
        default:
            return {r.left, r.bottom};
    }
}

int CMarkupObj::GetHandleCount() const {
    return 4;
}

MarkupCursor CMarkupObj::GetHandleCursor(int n) const {
    // Handles 2 and 4 are the bottom right and top left corners, the two ends of one diagonal; the
    // others lie on the other diagonal.
    return n == 2 || n == 4 ? MarkupCursor::SizeNWSE : MarkupCursor::SizeNESW;
}

gdi_rect CMarkupObj::GetHandleRect(MarkupHost& host, int n) {
    const gdi_point p = GetHandlePoint(host, n);
    // The point becomes a box of 4 pixels on each side: a handle at (100, 50) gives 96, 46, 104,
    // 54.
    return MarkupInflate({p.x, p.y, p.x, p.y}, 4);
}

bool CMarkupObj::HitTest(MarkupHost& host, gdi_point p) {
    const gdi_rect r = ClientRect(host);
    // Right and bottom edges are excluded, so a box without width or height is never hit.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void CMarkupObj::Invalidate(MarkupHost& host) {
    // line_width counts fifths of a millimetre, so 5 means 1 mm. The margin adds the full line
    // width around the box, and at least 8 pixels, which also covers the 4 pixels a corner handle
    // sticks out.
    const int margin = std::max(8, host.MmLengthToPixels(static_cast<float>(line_width) / 5.0f));
    host.InvalidateRect(MarkupInflate(ClientRect(host), margin), true);
}

bool CMarkupObj::IsOpenShape() const {
    return false;
}

std::vector<gdi_point> CMarkupObj::GetHotspotPoints(MarkupHost&, int*) {
    return {};
}

void CMarkupObj::DrawOutline(MarkupHost& host, gdi_dc* dc) {
    // Without a context nothing is drawn, but the callers still change their coordinates. Drags
    // and moves call this in pairs, before and after the change, so the first call must still see
    // the old geometry.
    if (dc) Draw(host, dc, true);
}

void CMarkupObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to, unsigned) {
    // An unmoved pointer leaves before the first outline, so neither the drawing nor the
    // coordinates change.
    if (same(from, to)) return;
    DrawOutline(host, dc);
    const MarkupPoint p = host.ClientToVdc(to);
    // The dragged corner is set to the pointer's position rather than shifted by the difference.
    // The cases pair y0 with the bottom handles and y1 with the top ones, as in a picture whose y
    // grows upwards. Dragging past the opposite corner leaves x0 > x1 or y0 > y1, which
    // NormalizeRect can put in order.
    switch (n) {
        case 2:
            x1 = p.x;
            y0 = p.y;
            break;
        case 3:
            x1 = p.x;
            y1 = p.y;
            break;
        case 4:
            x0 = p.x;
            y1 = p.y;
            break;
        default:
            x0 = p.x;
            y0 = p.y;
            break;
    }
    DrawOutline(host, dc);
}

// dx and dy are in the picture units of x0 to y1, not in pixels.
void CMarkupObj::MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) {
    DrawOutline(host, dc);
    x0 += dx;
    x1 += dx;
    y0 += dy;
    y1 += dy;
    DrawOutline(host, dc);
}

// Each axis is swapped by itself, which keeps the box but not the direction between the two
// points: a line from (5, 0) to (0, 5) would become (0, 0) to (5, 5), the other diagonal.
void CMarkupObj::NormalizeRect() {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
}

// The result is ordered smallest x, smallest y, largest x, largest y. With no points, position is
// left untouched, so the caller must not read it unless it was set before.
void CMarkupObj::GetPointsBounds(const MarkupPoint* points, int count, float position[4]) {
    if (!points || count <= 0) return;
    float l = points[0].x, b = points[0].y, r = l, t = b;
    for (int i = 1; i < count; ++i) {
        l = std::min(l, points[i].x);
        r = std::max(r, points[i].x);
        b = std::min(b, points[i].y);
        t = std::max(t, points[i].y);
    }
    position[0] = l;
    position[1] = b;
    position[2] = r;
    position[3] = t;
}

namespace {
struct ArrowRow {
    int ends, style;
};
// Indexed by arrow type 0 to 9. The order is the meaning of the stored type, so rows must not be
// moved. The two lookups below answer row 0's values for a type outside the table.
constexpr ArrowRow kArrowTable[10] = {
    {kArrowAtStart, kArrowFilled}, {kArrowAtEnd, kArrowFilled},  {kArrowAtEnd, kArrowOpenV},
    {kArrowAtBoth, kArrowFilled},  {kArrowAtBoth, kArrowOpenV},  {kArrowAtEnd, kArrowClosed},
    {kArrowAtStart, kArrowFilled}, {kArrowAtStart, kArrowOpenV}, {kArrowAtStart, kArrowClosed},
    {kArrowAtBoth, kArrowClosed},
};
}  // namespace

int CMarkupObj::GetArrowEnds(int type) {
    return type >= 0 && type < 10 ? kArrowTable[type].ends : kArrowAtStart;
}

int CMarkupObj::GetArrowFill(int type) {
    return type >= 0 && type < 10 ? kArrowTable[type].style : kArrowFilled;
}

std::vector<float> CMarkupObj::MakeArrowhead(int style, float x0, float y0, float x1, float y1,
                                             double width) {
    const double L = 4 * width;
    // The tip is (x1, y1), and each barb is 4 widths long, 20 degrees off the way back to the
    // start. B and C are measured with y turned over, hence the minus before the sines. For a line
    // along +x with width 1, B is 200 and C is 160, which puts the barbs at about (x1 - 3.76, y1 +
    // 1.37) and (x1 - 3.76, y1 - 1.37).
    const double A = degrees(std::atan2(static_cast<double>(y1) - y0, static_cast<double>(x1) - x0));
    const double B = 360 - A - 160, C = B - 40;
    std::vector<float> p = {x1,
                            y1,
                            static_cast<float>(x1 + L * std::cos(radians(B))),
                            static_cast<float>(y1 - L * std::sin(radians(B))),
                            static_cast<float>(x1 + L * std::cos(radians(C))),
                            static_cast<float>(y1 - L * std::sin(radians(C)))};
    // The result is a flat list of x, y pairs: 6 floats, or 8 for the closed style, which repeats
    // the tip to shut the triangle.
    if (style == kArrowClosed) {
        p.push_back(x1);
        p.push_back(y1);
    }
    return p;
}

// ---- lines, ellipses and rectangles ----

CMarkupRectObj::CMarkupRectObj(MarkupPoint at) {
    x0 = x1 = at.x;
    y0 = y1 = at.y;
}

CMarkupRectObj& CMarkupRectObj::operator=(const CMarkupRectObj& o) {
    // The base assignment covers the common fields and the link; it knows nothing of shape, which
    // must be copied here.
    CMarkupObj::operator=(o);
    shape = o.shape;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupRectObj::Clone() const {
    auto c = std::make_unique<CMarkupRectObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

gdi_point CMarkupRectObj::GetHandlePoint(MarkupHost& host, int n) {
    // Lines and arrows have handles on their true ends, 1 at the start and any other number at the
    // end. The corners of the sorted box would lose which end is which.
    if (shape == kArrow || shape == kLine)
        return n == 1 ? host.VdcToClient(x0, y0) : host.VdcToClient(x1, y1);
    return CMarkupObj::GetHandlePoint(host, n);
}

int CMarkupRectObj::GetHandleCount() const {
    return shape == kArrow || shape == kLine ? 2 : 4;
}

bool CMarkupRectObj::IsOpenShape() const {
    return shape == kArrow || shape == kLine;
}

std::vector<gdi_point> CMarkupRectObj::GetHotspotPoints(MarkupHost& host, int* kind) {
    const gdi_point p0 = host.VdcToClient(x0, y0), p1 = host.VdcToClient(x1, y1);
    switch (shape) {
        case kEllipse: {
            // The points are the centre, one end of the horizontal axis and one end of the
            // vertical axis: corners (0, 0) and (10, 6) give (5, 3), (0, 3) and (5, 6). The sums
            // are 64-bit so that large coordinates do not overflow.
            const gdi_point c{MarkupClamp((std::int64_t{p0.x} + p1.x) / 2),
                              MarkupClamp((std::int64_t{p0.y} + p1.y) / 2)};
            if (kind) *kind = 2;
            return {c, {p0.x, c.y}, {c.x, p1.y}};
        }
        case kRectangle:
            if (kind) *kind = 1;
            return {p0, p1};
        case kArrow:
        case kLine: {
            // A band the line's width wide around the segment, in picture units.
            const double g = static_cast<double>(line_width) / 5.0 / host.MmPerUnit();
            // The angle only chooses the side to widen: flatter lines are offset in y, steeper
            // ones in x, so the band keeps an area at any slope. A vertical line divides to
            // infinity and gives 90 degrees; a line of no length gives NaN, which fails the test
            // below and also takes the x offset.
            const double a =
                degrees(std::atan((static_cast<double>(y1) - y0) / (static_cast<double>(x1) - x0)));
            MarkupPoint band[4];
            if (std::fabs(a) < 45) {
                // The corners go round the outline, two at the start and then two at the end in
                // reverse; another order would make the sides cross.
                band[0] = {x0, static_cast<float>(y0 + g)};
                band[1] = {x0, static_cast<float>(y0 - g)};
                band[2] = {x1, static_cast<float>(y1 - g)};
                band[3] = {x1, static_cast<float>(y1 + g)};
            } else {
                band[0] = {static_cast<float>(x0 + g), y0};
                band[1] = {static_cast<float>(x0 - g), y0};
                band[2] = {static_cast<float>(x1 - g), y1};
                band[3] = {static_cast<float>(x1 + g), y1};
            }
            if (kind) *kind = 3;
            std::vector<gdi_point> out;
            for (const MarkupPoint& b : band) out.push_back(host.VdcToClient(b.x, b.y));
            return out;
        }
        default:
            return {};
    }
}

void CMarkupRectObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                                unsigned keys) {
    // Rectangles and ellipses use the corner drag of the base; only lines and arrows go on from
    // here.
    if (shape != kArrow && shape != kLine) return CMarkupObj::DragHandle(host, dc, n, from, to, keys);
    if (same(from, to)) return;
    const MarkupPoint a = host.ClientToVdc(from), b = host.ClientToVdc(to);
    DrawOutline(host, dc);
    // The end moves by the distance dragged, so a handle grabbed off its centre does not jump to
    // the pointer, unlike the base's corners.
    if (n == 1) {
        x0 += b.x - a.x;
        y0 += b.y - a.y;
    } else {
        x1 += b.x - a.x;
        y1 += b.y - a.y;
    }
    DrawOutline(host, dc);
}

namespace {
// The direction of a line: atan(dy / dx), turned into 0 .. 2 pi for dx < 0 and
// for dx > 0 with dy < 0; a vertical line keeps atan's +-pi/2.
double line_angle(double dx, double dy) {
    // With dx = 0 the division gives an infinity and atan a quarter turn. With both zero it would
    // be NaN; the line generators return before this call when the length is zero.
    double t = std::atan(dy / dx);
    if (dx < 0)
        t += kMarkupPi;
    else if (dx > 0 && dy < 0)
        t += kMarkupTwoPi;
    return t;
}
}  // namespace

std::vector<float> CMarkupRectObj::MakeWavyLine(MarkupHost& host, float x0, float y0, float x1, float y1) {
    return MakeWavyLine(host, x0, y0, x1, y1, 0.0, 1.0);
}

std::vector<float> CMarkupRectObj::MakeWavyLine(MarkupHost& host, float x0, float y0, float x1, float y1,
                                                double from, double to) {
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    const double len = std::hypot(dx, dy);
    const double B = 2.0 / host.MmPerUnit();  // 2 mm
    // Written as a negated test so that NaN is refused along with zero and negative scales.
    if (!(B > 0) || !std::isfinite(len)) return {};
    // A wave is 2B, or 4 mm, long and only whole waves are made: a 10 mm line gets 2, covering its
    // first 8 mm. A line shorter than one wave gives an empty list.
    const double waves = std::trunc(len / B * 0.5);
    if (!(waves >= 1) || waves > 1e15) return {};
    // Wave k covers the length 2B k .. 2B (k + 1) of the line; at most a
    // million of them are made at once.
    if (!(from <= to)) return {};
    // The fractions are widened outwards to whole waves. On a 40 mm line, 0.25 to 0.5 means 2.5 to
    // 5 waves, so first is 2 and last is 5, and waves 2, 3 and 4 are made.
    const double first = std::clamp(std::floor(std::max(0.0, from) * len / (2 * B)), 0.0, waves);
    const double last = std::clamp(std::ceil(std::min(1.0, to) * len / (2 * B)), 0.0, waves);
    if (!(last > first) || last - first > 1e6) return {};
    const std::int64_t k0 = static_cast<std::int64_t>(first), k1 = static_cast<std::int64_t>(last);
    const double t = line_angle(dx, dy);
    // (sx, sy) is a third of a wave along the line; (ux, uy) and (rx, ry) are offsets of length B
    // at right angles to it, one to each side.
    const double sx = B / 1.5 * std::cos(t), sy = B / 1.5 * std::sin(t);
    const double ux = B * std::cos(t + kMarkupHalfPi), uy = B * std::sin(t + kMarkupHalfPi);
    const double rx = B * std::cos(t - kMarkupHalfPi), ry = B * std::sin(t - kMarkupHalfPi);
    std::vector<float> p;
    // One starting point and three more for each wave, two floats each: 3 waves take 10 points, or
    // 20 floats. This is the layout of a chain of cubic Bezier curves, with two control points off
    // the line and an end point on it.
    p.reserve(static_cast<std::size_t>(3 * (k1 - k0) + 1) * 2);
    double cx = x0 + 3 * sx * static_cast<double>(k0), cy = y0 + 3 * sy * static_cast<double>(k0);
    p.push_back(k0 == 0 ? x0 : static_cast<float>(cx));
    p.push_back(k0 == 0 ? y0 : static_cast<float>(cy));
    for (std::int64_t k = k0; k < k1; ++k) {
        // The side depends on the wave's number in the whole line, not in the section, so a
        // section bends just as the same stretch of the full line does.
        const double ox = k % 2 == 0 ? rx : ux, oy = k % 2 == 0 ? ry : uy;
        p.push_back(static_cast<float>(cx + sx + ox));
        p.push_back(static_cast<float>(cy + sy + oy));
        p.push_back(static_cast<float>(cx + 2 * sx + ox));
        p.push_back(static_cast<float>(cy + 2 * sy + oy));
        // Taken from the line's start each time instead of added up, so rounding does not
        // accumulate and sections agree with the whole.
        cx = x0 + 3 * sx * static_cast<double>(k + 1);
        cy = y0 + 3 * sy * static_cast<double>(k + 1);
        p.push_back(static_cast<float>(cx));
        p.push_back(static_cast<float>(cy));
    }
    return p;
}

std::vector<float> CMarkupRectObj::MakeZigZagLine(MarkupHost& host, float x0, float y0, float x1, float y1) {
    return MakeZigZagLine(host, x0, y0, x1, y1, 0.0, 1.0);
}

std::vector<float> CMarkupRectObj::MakeZigZagLine(MarkupHost& host, float x0, float y0, float x1, float y1,
                                                  double from, double to) {
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    const double len = std::hypot(dx, dy);
    const double m = 1.0 / host.MmPerUnit();  // 1 mm
    if (!(m > 0) || !std::isfinite(len)) return {};
    // One step for each full millimetre; a line shorter than that gives an empty list.
    const double steps = std::trunc(len / m);
    if (!(steps >= 1) || steps > 1e15) return {};
    const std::int64_t n = static_cast<std::int64_t>(steps);
    if (!(from <= to)) return {};
    // Point i (0 the start, n the end) lies i mm along the line; at most a
    // million of them are made at once.
    const double first = std::clamp(std::floor(std::max(0.0, from) * len / m), 0.0, steps);
    // Sections are widened outwards to whole steps, as for waves; i0 and i1 are both included in
    // the output.
    const double last = std::clamp(std::ceil(std::min(1.0, to) * len / m), 0.0, steps);
    if (!(last > first) || last - first > 1e6) return {};
    const std::int64_t i0 = static_cast<std::int64_t>(first), i1 = static_cast<std::int64_t>(last);
    const double t = line_angle(dx, dy);
    // A step slants 45 degrees to the line and is m / cos 45 long, about 1.41 m, so that it
    // advances exactly m along the line and m to the side.
    const double q = m / std::cos(kMarkupQuarterPi);
    const double ax = q * std::cos(t + kMarkupQuarterPi), ay = q * std::sin(t + kMarkupQuarterPi);
    const double bx = q * std::cos(t - kMarkupQuarterPi), by = q * std::sin(t - kMarkupQuarterPi);
    // The steps go up, down, down, up, up, down, down, ...: of the first i
    // steps, those numbered 1 and 0 modulo 4 go up.
    auto point = [&](std::int64_t i) {
        // Integer division counts the upward steps: for i = 5 it is 8 / 4 + 5 / 4 = 3, namely
        // steps 1, 4 and 5, which leaves 2 down. Each point is computed directly, so a section can
        // start anywhere without walking the earlier steps.
        const double up = static_cast<double>((i + 3) / 4 + i / 4), down = static_cast<double>(i) - up;
        return std::pair<double, double>{x0 + up * ax + down * bx, y0 + up * ay + down * by};
    };
    std::vector<float> p;
    p.reserve(static_cast<std::size_t>(i1 - i0 + 1) * 2);
    for (std::int64_t i = i0; i <= i1; ++i) {
        if (i == 0) {
            p.push_back(x0);
            p.push_back(y0);
        } else if (i == n) {
            // The last point is the given end itself, so the line closes exactly although the
            // whole steps may stop short: at 10.4 mm there are 10 steps, and the last one reaches
            // to the end.
            p.push_back(x1);
            p.push_back(y1);
        } else {
            const auto [x, y] = point(i);
            p.push_back(static_cast<float>(x));
            p.push_back(static_cast<float>(y));
        }
    }
    return p;
}

// ---- polylines and polygons ----

CMarkupPolyObj::CMarkupPolyObj(MarkupPoint at) {
    // Only the box is set; the point is not added as a vertex, so count is left alone.
    x0 = x1 = at.x;
    y0 = y1 = at.y;
}

CMarkupPolyObj& CMarkupPolyObj::operator=(const CMarkupPolyObj& o) {
    // Needed here because assign must not be given a range of the vector's own elements.
    if (this == &o) return *this;
    CMarkupObj::operator=(o);
    closed = o.closed;
    if (o.count > 0) {
        // Only the first count vertices are real; anything after them is spare room and is not
        // copied. An empty source just resets count and leaves the old storage in place.
        vertices.assign(o.vertices.begin(), o.vertices.begin() + o.count);
        count = o.count;
    } else {
        count = 0;
    }
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupPolyObj::Clone() const {
    auto c = std::make_unique<CMarkupPolyObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

void CMarkupPolyObj::AddPoint(MarkupPoint p) {
    // Room grows ten vertices at a time, so vertices.size() can exceed count, and loops must stop
    // at count. The growth must come before the write below, which has no check of its own.
    if (count == capacity()) vertices.resize(vertices.size() + 10);
    // Only a repeat of the last vertex is dropped; a point equal to an earlier one, such as the
    // first, is still added.
    if (count > 0 && vertices[count - 1].x == p.x && vertices[count - 1].y == p.y) return;
    vertices[count++] = p;
    // The bounds grow by the new vertex: what UpdateBounds over all of them gives, without the walk.
    if (count == 1) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        return;
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
}

void CMarkupPolyObj::UpdateBounds() {
    // Without vertices the box keeps its last values. Unlike the growth in AddPoint, the full walk
    // can also shrink the box, which a dragged vertex needs.
    if (count <= 0) return;
    float pos[4];
    GetPointsBounds(vertices.data(), count, pos);
    x0 = pos[0];
    y0 = pos[1];
    x1 = pos[2];
    y1 = pos[3];
}

// Turns a handle number counted from 1 into a vertex index from 0, pulling strays to the nearest
// vertex: with 3 vertices, 0 gives 0 and 7 gives 2. The answer is -1 when there are none, which
// callers must test before indexing.
int CMarkupPolyObj::VertexOfHandle(int n) const {
    if (count <= 0) return -1;
    return std::clamp(n, 1, count) - 1;
}

gdi_point CMarkupPolyObj::GetHandlePoint(MarkupHost& host, int n) {
    const int v = VertexOfHandle(n);
    // With no vertex to show, the box's first point stands in.
    if (v < 0) return host.VdcToClient(x0, y0);
    return host.VdcToClient(vertices[v].x, vertices[v].y);
}

int CMarkupPolyObj::GetHandleCount() const {
    return count;
}

bool CMarkupPolyObj::IsOpenShape() const {
    return closed == 0;
}

std::vector<gdi_point> CMarkupPolyObj::GetHotspotPoints(MarkupHost& host, int* kind) {
    std::vector<gdi_point> out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) out.push_back(host.VdcToClient(vertices[i].x, vertices[i].y));
    // Vertices go out in drawing order with kind 3, the same kind as the band around a line;
    // without vertices the list is empty but the kind is still set.
    if (kind) *kind = 3;
    return out;
}

void CMarkupPolyObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to, unsigned) {
    const int v = VertexOfHandle(n);
    if (v < 0 || same(from, to)) return;
    const MarkupPoint a = host.ClientToVdc(from), b = host.ClientToVdc(to);
    DrawOutline(host, dc);
    vertices[v].x += b.x - a.x;
    vertices[v].y += b.y - a.y;
    // The box must be brought up to date before the second outline, since the moved vertex may
    // have been, or may now be, the outermost one.
    UpdateBounds();
    DrawOutline(host, dc);
}

void CMarkupPolyObj::MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) {
    DrawOutline(host, dc);
    x0 += dx;
    x1 += dx;
    y0 += dy;
    y1 += dy;
    // The base's MoveBy would shift the box alone. Moving the vertices by the same amount keeps
    // the two together without a new walk for the bounds.
    for (int i = 0; i < count; ++i) {
        vertices[i].x += dx;
        vertices[i].y += dy;
    }
    DrawOutline(host, dc);
}
