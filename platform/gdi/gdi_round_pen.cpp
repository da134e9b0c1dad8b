// Thin lines of a round pen (round caps and round joins) straight to rows of
// pixels, without an outline. Such a stroke covers the points within half the
// pen's width of its segments: the union, over the segments, of each one's
// rectangle (its sides at half the width) and the discs about its points.
// Each segment's rectangle and the disc about its first point make a convex
// piece, so a row crosses the piece in one span, worked out from the piece's
// sides and the disc's half chord; the last point of an open figure adds a
// disc of its own. The pieces overlap at the corners, so a row may come more
// than once and its spans may overlap: the painters that take these rows
// paint the same pixels however often they meet them.
//
// Pixels follow the scan conversion's rule: a pixel is inside when its point
// (x, y) is, a point on a side is inside when the inside lies to its right (or
// below a level side). The circles' pixels are those of the true circle; the
// outline's round parts are chords a fiftieth of a pixel inside it, so a
// pixel whose centre lies in between differs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/gdi/gdi_region.h"

namespace gdi_geom {

namespace {

// Rows handed on a few dozen at a time (one span each), in the order made.
struct Rows {
    static constexpr int kBatch = 64;
    RowSink row;
    SpanRowsSink span_rows;
    void* context;
    int ys[kBatch] = {};
    int spans[kBatch][2] = {};
    int pending = 0;

    Rows(RowSink r, SpanRowsSink s, void* c) : row(r), span_rows(s), context(c) {}

    void add(int y, int l, int r) {
        ys[pending] = y;
        spans[pending][0] = l;
        spans[pending][1] = r;
        if (++pending == kBatch) flush();
    }
    void flush() {
        if (span_rows) {
            if (pending > 0) span_rows(context, ys, spans, pending);
        } else {
            for (int k = 0; k < pending; ++k) row(context, ys[k], spans[k], 2);
        }
        pending = 0;
    }
};

constexpr double kHuge = 1e300;

// One side of a piece: the points Q with k . Q >= m. Kept as a bound on x
// for each row y, x >= a - b y (a lower bound, inside to the right) or
// x <= a - b y (an upper bound, inside to the left); a level side (k.x = 0)
// bounds the rows instead.
struct Bounds {
    double lo_a[2] = {-kHuge, -kHuge}, lo_b[2] = {0, 0};
    double hi_a[2] = {kHuge, kHuge}, hi_b[2] = {0, 0};
    int nlo = 0, nhi = 0;
    double row_from = -kHuge, row_to = kHuge;  // rows y with row_from <= y < row_to

    void side(double kx, double ky, double m) {
        // A side within 1e-12 of level is taken as level: its bound on x would pass the doubles'
        // range (it moves by less than 1e-4 pixel within the points' range).
        if (std::fabs(kx) < 1e-12) kx = 0;
        if (kx > 0) {
            lo_a[nlo] = m / kx;
            lo_b[nlo++] = ky / kx;
        } else if (kx < 0) {
            hi_a[nhi] = m / kx;
            hi_b[nhi++] = ky / kx;
        } else if (ky > 0) {  // y >= m / ky: the top side, its row inside
            row_from = std::max(row_from, std::ceil(m / ky));
        } else if (ky < 0) {  // y <= m / ky: the bottom side, its row outside
            row_to = std::min(row_to, std::ceil(m / ky));
        } else if (m > 0) {  // no point at all
            row_to = -kHuge;
        }
    }
};

// The rows of the piece made of segment a -> b's rectangle and the disc about
// a (with_rect false: the disc alone), r half the pen's width. Device points
// are pixels' centres: the pixel (x, y) is the point (x, y).
void piece(DPoint a, DPoint b, double r, bool with_rect, const IRect& bounds, Rows& rows) {
    Bounds s;
    double top = a.y - r, bottom = a.y + r;
    if (with_rect) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = std::hypot(dx, dy);
        const double ux = dx / len, uy = dy / len;
        const double nx = -uy, ny = ux;
        const double na = nx * a.x + ny * a.y;
        s.side(nx, ny, na - r);                    // n . Q >= n . a - r
        s.side(-nx, -ny, -(na + r));               // n . Q <= n . a + r
        s.side(ux, uy, ux * a.x + uy * a.y);       // u . Q >= u . a
        s.side(-ux, -uy, -(ux * b.x + uy * b.y));  // u . Q <= u . b
        top = std::min(top, b.y - r);
        bottom = std::max(bottom, b.y + r);
    } else {
        s.row_to = -kHuge;
    }
    const int y0 = ceil_clamped(top, bounds.top, bounds.bottom);
    const int y1 = ceil_clamped(bottom, bounds.top, bounds.bottom);  // the first row past it
    const double rr = r * r;
    for (int y = y0; y < y1; ++y) {
        int l = bounds.right, h = bounds.left;
        const double fy = y;
        if (fy >= s.row_from && fy < s.row_to) {
            const double lo = std::max(s.lo_a[0] - s.lo_b[0] * fy, s.lo_a[1] - s.lo_b[1] * fy);
            const double hi = std::min(s.hi_a[0] - s.hi_b[0] * fy, s.hi_a[1] - s.hi_b[1] * fy);
            l = ceil_clamped(lo, bounds.left, bounds.right);
            h = ceil_clamped(hi, bounds.left, bounds.right);
        }
        const double d = fy - a.y;
        if (d * d < rr) {
            const double half = std::sqrt(rr - d * d);
            const int dl = ceil_clamped(a.x - half, bounds.left, bounds.right);
            const int dh = ceil_clamped(a.x + half, bounds.left, bounds.right);
            if (dh > dl) {
                if (h > l) {
                    l = std::min(l, dl);
                    h = std::max(h, dh);
                } else {
                    l = dl;
                    h = dh;
                }
            }
        }
        if (h > l) rows.add(y, l, h);
    }
}

}  // namespace

bool round_pen_rows(const Shape& lines, double width, const IRect& bounds, RowSink row,
                    SpanRowsSink span_rows, void* context) {
    if (!(width > 0 && width <= kRoundPenMaxWidth)) return false;
    // Shapes the outline takes otherwise (a figure of one point, one repeated point), whose
    // points this arithmetic does not keep exact enough (far off any page), or whose pieces cross
    // more rows than the outline has crossings by far (a tall line of many turns) are left to it.
    constexpr double kFar = 1 << 24;
    const double high = std::max(0, bounds.bottom - bounds.top) + 1.0, reach = width + 2;
    double rows_met = 0;
    for (const Figure& f : lines.figures) {
        if (f.points.empty()) continue;  // (a kept list of dashes has empty figures past its dashes)
        bool moves = false;
        const DPoint* prev = f.closed ? &f.points.back() : nullptr;
        for (const DPoint& p : f.points) {
            if (!(std::fabs(p.x) < kFar && std::fabs(p.y) < kFar)) return false;
            moves = moves || p.x != f.points[0].x || p.y != f.points[0].y;
            rows_met += prev ? std::min(std::fabs(p.y - prev->y) + reach, high) : std::min(reach, high);
            prev = &p;
        }
        if (!moves) return false;
    }
    if (rows_met > kRoundPenMaxRows) return false;
    if (bounds.empty()) return true;
    const double r = width / 2;
    Rows rows(row, span_rows, context);
    for (const Figure& f : lines.figures) {
        const std::vector<DPoint>& pts = f.points;
        const std::size_t n = pts.size();
        if (n == 0) continue;
        const std::size_t segments = f.closed ? n : n - 1;
        for (std::size_t i = 0; i < segments; ++i) {
            const DPoint& p = pts[i];
            const DPoint& q = pts[i + 1 < n ? i + 1 : 0];
            if (p.x == q.x && p.y == q.y) continue;
            piece(p, q, r, true, bounds, rows);
        }
        if (!f.closed) piece(pts[n - 1], pts[n - 1], r, false, bounds, rows);
    }
    rows.flush();
    return true;
}

}  // namespace gdi_geom
