// The thick writer: segments of lines of width 2 and more that are not outlined
// (widths 2 and 3, and dashed lines of any width), one polygon per segment when
// solid and one per dash (and per drawn gap) when dashed, with the caps.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/swr_lines.h"

using i64 = std::int64_t;

namespace {

// The cap circle around the origin; the renderer is driven by one thread, and
// every segment of a line asks for the same radius.
struct CapCircle {
    i64 radius = -1;
    std::vector<i64> rows, cols;
    int count = 0;
};

const CapCircle& cap_circle(i64 radius) {
    static CapCircle c;
    if (c.radius != radius) {
        c.rows.assign(1024, 0);
        c.cols.assign(1024, 0);
        c.count = 1024;
        swr_circle_points(0, 0, radius, &c.count, c.rows.data(), c.cols.data());
        c.radius = radius;
    }
    return c;
}

struct SegmentGeometry {
    double nr = 0, nc = 0;  // half-width offset along the unit normal
    double ur = 0, uc = 0;  // unit direction of the segment
    const CapCircle* circle = nullptr;
    int half1 = 0, half2 = 0;  // first index of the start and end cap halves
};

void add_point(SwrPolygon* p, double r, double c) {
    p->rows.push_back(swr_round_coord(r));
    p->cols.push_back(swr_round_coord(c));
}

// One dash polygon from S to E with the given caps (0 projecting, 1 triangle,
// 3 round, anything else butt).
void dash_polygon(const SwrLineStyle& style, const SegmentGeometry& g, double sr, double sc, double er,
                  double ec, int start_cap, int end_cap, int aux, const SwrPolygonSink& out) {
    const double half = style.width * 0.5;
    double xr0, xc0, xr1, xc1;
    if (sr == er && sc == ec) {
        // A dash of one pixel is extended along its segment.
        xr0 = sr - g.ur * half;
        xc0 = sc - g.uc * half;
        xr1 = er + g.ur * half;
        xc1 = ec + g.uc * half;
    } else {
        swr_extend_segment(sr, sc, er, ec, half, &xr0, &xc0, &xr1, &xc1);
    }
    // Kept between calls (one thread draws): a dash polygon needs no allocation.
    static SwrPolygon p;
    p.rows.clear();
    p.cols.clear();
    p.aux = aux;
    const CapCircle* circ = g.circle;
    const int l = circ ? circ->count : 0;
    switch (start_cap) {
        case 0:
            add_point(&p, xr0 - g.nr, xc0 - g.nc);
            add_point(&p, xr0 + g.nr, xc0 + g.nc);
            break;
        case 1:
            add_point(&p, sr - g.nr, sc - g.nc);
            add_point(&p, xr0, xc0);
            add_point(&p, sr + g.nr, sc + g.nc);
            break;
        case 3:
            if (l > 1) {
                for (int j = 0; j < (l + 1) / 2; ++j) {
                    int idx = (g.half1 + j) % (l - 1);
                    add_point(&p, sr + circ->rows[idx], sc + circ->cols[idx]);
                }
                break;
            }
            [[fallthrough]];
        default:
            add_point(&p, sr - g.nr, sc - g.nc);
            add_point(&p, sr + g.nr, sc + g.nc);
            break;
    }
    switch (end_cap) {
        case 0:
            add_point(&p, xr1 + g.nr, xc1 + g.nc);
            add_point(&p, xr1 - g.nr, xc1 - g.nc);
            break;
        case 1:
            add_point(&p, er + g.nr, ec + g.nc);
            add_point(&p, xr1, xc1);
            add_point(&p, er - g.nr, ec - g.nc);
            break;
        case 3:
            if (l > 1) {
                for (int j = 0; j < (l + 1) / 2; ++j) {
                    int idx = (g.half2 + j) % (l - 1);
                    add_point(&p, er + circ->rows[idx], ec + circ->cols[idx]);
                }
                break;
            }
            [[fallthrough]];
        default:
            add_point(&p, er + g.nr, ec + g.nc);
            add_point(&p, er - g.nr, ec - g.nc);
            break;
    }
    p.rows.push_back(p.rows.front());
    p.cols.push_back(p.cols.front());
    out(p);
}

}  // namespace

void swr_thick_segment(const SwrLineWindow& win, const SwrLineStyle& style, SwrDash* dash, i64 r0, i64 c0,
                       i64 r1, i64 c1, bool first, bool last, const SwrPolygonSink& out) {
    const double width = style.width < 1 ? 1 : style.width;
    const double half = width * 0.5;
    SegmentGeometry g;
    const double dr = double(r1 - r0), dc = double(c1 - c0);
    const double len = std::sqrt(dr * dr + dc * dc);
    double unr = 0, unc = 0;  // unit normal
    if (len > 0) {
        unr = -dc / len;
        unc = dr / len;
        g.ur = dr / len;
        g.uc = dc / len;
    }
    g.nr = unr * half;
    g.nc = unc * half;
    const bool every_end = style.dash_cap == 2;
    if (style.cap == 3 && (first || last || every_end)) {
        const i64 radius = swr_round_coord(half);
        g.circle = &cap_circle(radius);
        const int l = g.circle->count;
        const double pi = 3.14159265358979323846;
        const double h = std::atan2(unc, unr);
        const double u = h > 0 ? (1 - h / pi) / 2 + 0.5 : -h / (2 * pi);
        int m = static_cast<int>(u * l) - l / 4;
        if (m < 0) m += l;
        int m2 = m + l / 2;
        if (m2 > l) m2 -= l;
        g.half1 = m;
        g.half2 = m2;
    }
    auto cap_at_start = [&](bool at_segment_start) {
        return ((first && at_segment_start) || every_end) ? style.cap : 2;
    };
    auto cap_at_end = [&](bool at_segment_end) {
        return ((last && at_segment_end) || every_end) ? style.cap : 2;
    };
    if (!dash || dash->solid) {
        dash_polygon(style, g, double(r0), double(c0), double(r1), double(c1), cap_at_start(true),
                     cap_at_end(true), 0, out);
        return;
    }
    const SwrWalk w = swr_walk_make(r0, c0, r1, c1);
    const i64 last_step = w.major;
    // Steps whose dash polygons can reach the window: the polygon of a dash lies
    // within the width of its centre pixels.
    const i64 margin = static_cast<i64>(width) + 4;
    i64 klo, khi;
    if (!swr_walk_window_steps(w, win, margin, &klo, &khi)) {
        swr_dash_advance(dash, last_step + 1);
        return;
    }
    swr_dash_advance(dash, klo);
    // The element running at klo began before it (never before the segment).
    i64 start = klo - std::min(klo, swr_dash_steps_taken(*dash));
    i64 k = klo;
    auto draw = [&](i64 ks, i64 ke, int on) {
        if (!on && style.transparent) return;
        i64 sr, sc, er, ec;
        swr_walk_pixel(w, ks, &sr, &sc);
        swr_walk_pixel(w, ke, &er, &ec);
        dash_polygon(style, g, double(sr), double(sc), double(er), double(ec), cap_at_start(ks == 0),
                     cap_at_end(ke == last_step), on ? 0 : 1, out);
    };
    while (k <= khi) {
        const i64 n = swr_dash_steps_left(*dash);
        const int on = dash->on;
        if (n > last_step - k) {
            // The element runs to the segment's end: closed at the end point.
            draw(start, last_step, on);
            swr_dash_advance(dash, last_step + 1 - k);
            return;
        }
        const i64 e = k + n - 1;
        draw(start, e, on);
        swr_dash_advance(dash, n);
        k = e + 1;
        start = k;
    }
    swr_dash_advance(dash, last_step + 1 - k);
}
