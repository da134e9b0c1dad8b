// Symbols, pictures and selection rectangles: copies, handles, drags and moves.
#include "markups/objects/markup_symbol.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "base/dara_cvt.h"

namespace {
bool same(gdi_point a, gdi_point b) {
    return a.x == b.x && a.y == b.y;
}
}  // namespace

// The box is widened on each side by half of the line width in pixels plus 4. If 2 * line_width /
// 5 mm comes to 6 pixels, grow is (6 + 4) / 2 = 5. The sums are 64-bit so that corners near the
// int limits cannot overflow.
bool MarkupRectHit(MarkupHost& host, const CMarkupObj& m, gdi_point p) {
    const std::int64_t grow =
        (std::int64_t{host.MmLengthToPixels(2.0f * static_cast<float>(m.line_width) / 5.0f)} + 4) / 2;
    const gdi_rect r = m.ClientRect(host);
    return p.x >= r.left - grow && p.x < r.right + grow && p.y >= r.top - grow && p.y < r.bottom + grow;
}

// ---- symbols ----

CMarkupSymbolObj::CMarkupSymbolObj(MarkupPoint at, std::unique_ptr<MarkupBitmap> bits)
    : bitmap(std::move(bits)) {
    // Both corners start at one point. While width or height is zero, DragHandle leaves an untiled
    // symbol as it is.
    x0 = x1 = at.x;
    y0 = y1 = at.y;
}

CMarkupSymbolObj& CMarkupSymbolObj::operator=(const CMarkupSymbolObj& o) {
    CMarkupObj::operator=(o);
    transparent = o.transparent;
    tiled = o.tiled;
    index = o.index;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupSymbolObj::Clone() const {
    auto c = std::make_unique<CMarkupSymbolObj>();
    *c = *this;
    // The assignment above leaves the bitmap out, so the bits are copied here. drawn_image is not
    // carried over; the clone makes its own when drawn.
    if (bitmap) c->bitmap = std::make_unique<MarkupBitmap>(*bitmap);
    CloneHyperlinkInto(*c);
    return c;
}

bool CMarkupSymbolObj::HitTest(MarkupHost& host, gdi_point p) {
    return MarkupRectHit(host, *this, p);
}

std::vector<gdi_point> CMarkupSymbolObj::GetHotspotPoints(MarkupHost& host, int* kind) {
    if (kind) *kind = 1;
    return {host.VdcToClient(x0, y0), host.VdcToClient(x1, y1)};
}

void CMarkupSymbolObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                                  unsigned keys) {
    // Only untiled symbols keep their aspect; tiled ones take the common drag.
    if (tiled) return CMarkupObj::DragHandle(host, dc, n, from, to, keys);
    if (same(from, to)) return;
    // The aspect is kept: the handle's corner moves away from (or towards)
    // the opposite corner, which stays; the movement along the screen's
    // vertical decides by how much, in any turn of the view and whichever
    // way the picture's axes run.
    const MarkupPoint corner[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // Handles 2 to 4 take corners 1 to 3, any other number corner 0. Handle 2 grabs (x1, y0), and
    // (c + 2) % 4 = 3 makes (x0, y1) the staying corner.
    const int c = (n >= 2 && n <= 4) ? n - 1 : 0;
    const MarkupPoint grab = corner[c], stay = corner[(c + 2) % 4];
    // Picture units a pixel down the screen, over 1000 pixels for precision.
    const MarkupPoint top = host.ClientToVdc({0, 0}), down = host.ClientToVdc({0, 1000});
    const double vx = (static_cast<double>(down.x) - top.x) / 1000,
                 vy = (static_cast<double>(down.y) - top.y) / 1000;
    // The diagonal is projected on the screen's vertical. With v = (0, -0.5) and a diagonal of
    // (40, 50), height is 50 * -0.5 / 0.25 = -100: the grabbed corner lies 100 pixels above the
    // staying one.
    const double v2 = vx * vx + vy * vy;
    // The signed screen height from the staying corner to the grabbed one, in pixels.
    const double height =
        v2 > 0
            ? ((static_cast<double>(grab.x) - stay.x) * vx + (static_cast<double>(grab.y) - stay.y) * vy) / v2
            : 0;
    if (height == 0 || x1 == x0 || y1 == y0) return;  // no height (or no width): not resized
    // With height -100, a drag 50 pixels up gives f = (-100 - 50) / -100 = 1.5, so both sides grow
    // by half.
    const double f = (height + (static_cast<double>(to.y) - from.y)) / height;
    // A factor of zero or less would put the grabbed corner on or past the staying one. The
    // negated test also turns away NaN.
    if (!(f > 0) || !std::isfinite(f)) return;
    const double gx = stay.x + (static_cast<double>(grab.x) - stay.x) * f;
    const double gy = stay.y + (static_cast<double>(grab.y) - stay.y) * f;
    double nx0 = x0, ny0 = y0, nx1 = x1, ny1 = y1;
    (c == 0 || c == 3 ? nx0 : nx1) = gx;
    (c == 0 || c == 1 ? ny0 : ny1) = gy;
    // One millimetre in picture units: a step that would leave either side no longer than this is
    // dropped.
    const double mm = 1.0 / host.MmPerUnit();
    if (!(std::fabs(nx1 - nx0) > mm) || !(std::fabs(ny1 - ny0) > mm)) return;
    // Every early return comes before this call, so the outline is drawn in pairs, once at the old
    // corners and once at the new.
    DrawOutline(host, dc);
    // The corners keep their order while the handle is held (the grabbed
    // corner never passes the staying one): the handle number taken at the
    // press names the grabbed corner at every step. The editor normalises
    // the position when the drag ends.
    x0 = static_cast<float>(nx0);
    y0 = static_cast<float>(ny0);
    x1 = static_cast<float>(nx1);
    y1 = static_cast<float>(ny1);
    DrawOutline(host, dc);
}

void CMarkupSymbolObj::MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) {
    DrawOutline(host, dc);
    x0 += dx;
    x1 += dx;
    y0 += dy;
    y1 += dy;
    // A move is not tied to a handle number, so normalising can happen at each step here, unlike
    // in DragHandle.
    NormalizeRect();
    DrawOutline(host, dc);
}

// ---- pictures ----

MarkupPictureFile::~MarkupPictureFile() {
    if (!path_.empty()) ::unlink(cvt_to_utf8(path_).c_str());
}

void MarkupRemoveStalePictureFiles(const std::u16string& folder, long max_age_seconds) {
    if (folder.empty()) return;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
    // ends.
    for (std::filesystem::directory_iterator it(cvt_to_utf8(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The shortest name that passes is "Clp_.emf", 8 characters; case matters.
        if (name.rfind("Clp_", 0) != 0 || name.size() < 8 || name.compare(name.size() - 4, 4, ".emf") != 0)
            continue;
        // A separate code per file: a failure on one skips that file, while ec would end the whole
        // loop.
        std::error_code e2;
        if (!it->is_regular_file(e2) || e2) continue;
        const auto written = it->last_write_time(e2);
        if (e2 || now - written < std::chrono::seconds(max_age_seconds)) continue;
        std::filesystem::remove(it->path(), e2);
    }
}

// Replacing owned_file gives up the share held before, which removes that earlier file if no other
// copy holds it.
void CMarkupPictureObj::OwnFile(const std::u16string& path) {
    file_name = path;
    owned_file = std::make_shared<MarkupPictureFile>(path);
}

CMarkupPictureObj& CMarkupPictureObj::operator=(const CMarkupPictureObj& o) {
    CMarkupObj::operator=(o);
    file_name = o.file_name;
    // The share travels with the name, so an owned file stays on disk while either copy still uses
    // it.
    owned_file = o.owned_file;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupPictureObj::Clone() const {
    auto c = std::make_unique<CMarkupPictureObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

// ---- selection rectangles ----

CMarkupSelRectObj::CMarkupSelRectObj(MarkupPoint at) {
    x0 = x1 = at.x;
    y0 = y1 = at.y;
}

CMarkupSelRectObj& CMarkupSelRectObj::operator=(const CMarkupSelRectObj& o) {
    CMarkupObj::operator=(o);
    clicks = o.clicks;
    kind = o.kind;
    return *this;
}

std::unique_ptr<CMarkupObj> CMarkupSelRectObj::Clone() const {
    auto c = std::make_unique<CMarkupSelRectObj>();
    *c = *this;
    CloneHyperlinkInto(*c);
    return c;
}

namespace {
bool turned(MarkupHost& host) {
    const float r = host.ViewRotation();
    return r == 90 || r == 270;
}
}  // namespace

// A print section has handles only at the middles of two opposite edges: top and bottom, or left
// and right when the view is turned a quarter. Handle 2 is the top or left one.
gdi_point CMarkupSelRectObj::GetHandlePoint(MarkupHost& host, int n) {
    if (kind != kPrintSection) return CMarkupObj::GetHandlePoint(host, n);
    const gdi_rect r = ClientRect(host);
    const int mx = MarkupMid(r.left, r.right), my = MarkupMid(r.top, r.bottom);
    if (turned(host)) return n == 2 ? gdi_point{r.left, my} : gdi_point{r.right, my};
    return n == 2 ? gdi_point{mx, r.top} : gdi_point{mx, r.bottom};
}

int CMarkupSelRectObj::GetHandleCount() const {
    return kind == kPrintSection ? 2 : 4;
}

MarkupCursor CMarkupSelRectObj::GetHandleCursor(int n) const {
    return kind == kPrintSection ? MarkupCursor::SizeNS : CMarkupObj::GetHandleCursor(n);
}

bool CMarkupSelRectObj::HitTest(MarkupHost& host, gdi_point p) {
    return MarkupRectHit(host, *this, p);
}

void CMarkupSelRectObj::DragHandle(MarkupHost& host, gdi_dc* dc, int n, gdi_point from, gdi_point to,
                                   unsigned) {
    if (same(from, to)) return;
    // The corner jumps to the pointer itself; `from` serves only to detect that nothing moved.
    const MarkupPoint p = host.ClientToVdc(to);
    DrawOutline(host, dc);
    // Corners are numbered as in the symbol's DragHandle. Handles 3 and 4 are settled before the
    // kind is looked at, so they move a whole corner for either kind.
    if (n == 3) {
        x1 = p.x;
        y1 = p.y;
    } else if (n == 4) {
        x0 = p.x;
        y1 = p.y;
    } else if (kind != kPrintSection) {
        if (n == 2) {
            x1 = p.x;
            y0 = p.y;
        } else {
            x0 = p.x;
            y0 = p.y;
        }
    } else {
        // A band across the picture: only its y changes.
        const bool up = host.SignY() > 0;
        // Handle 2 sits on the top edge in an upright view, which is y1 when SignY is positive and
        // y0 otherwise.
        if (n == 2)
            (up ? y1 : y0) = p.y;
        else
            (up ? y0 : y1) = p.y;
    }
    DrawOutline(host, dc);
}

void CMarkupSelRectObj::MoveBy(MarkupHost& host, gdi_dc* dc, float dx, float dy) {
    // Dropping dx keeps a print section's x extent fixed, as dragging handles 1 and 2 does.
    CMarkupObj::MoveBy(host, dc, kind == kPrintSection ? 0.0f : dx, dy);
}
