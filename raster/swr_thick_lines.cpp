// The thick writer: segments of lines of width 2 and more that are not outlined
// (widths 2 and 3, and dashed lines of any width), one polygon per segment when
// solid and one per dash (and per drawn gap) when dashed, with the caps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "raster/swr_lines.h"

using i64 = std::int64_t;

namespace {

struct SegmentGeometry {
    double nr = 0, nc = 0;  // side offset along the unit normal
    double ur = 0, uc = 0;  // unit direction of the segment
    int cap_steps = 0;      // steps of a round cap's half circle
};

// How far the sides lie from the centre line: (width - 1) / 2, since the fill
// takes the pixels on both sides in; and the move of the centre line of an
// even width, half a pixel up and left, where the screen puts its extra pixel.
double side_distance(const SwrLineStyle& style) {
    return style.width < 1 ? 0.0 : (style.width - 1) * 0.5;
}
double centre_shift(const SwrLineStyle& style) {
    return style.width % 2 == 0 ? -0.5 : 0.0;
}

void add_point(SwrPolygon* p, double r, double c) {
    p->rows.push_back(swr_round_coord(r));
    p->cols.push_back(swr_round_coord(c));
}

// One dash polygon from S to E with the given caps (0 projecting, 1 triangle,
// 3 round, anything else butt).
void dash_polygon(const SwrLineStyle& style, const SegmentGeometry& g, double sr, double sc, double er,
                  double ec, int start_cap, int end_cap, int aux, const SwrPolygonSink& out) {
    const double half = side_distance(style);
    const double shift = centre_shift(style);
    sr += shift, sc += shift, er += shift, ec += shift;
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
    // A round cap: the half circle of the side distance around the end, from
    // one side to the other (sign -1 at the start, going backward).
    // The half circle's cosines and sines, kept for the last number of steps
    // (every segment of a line has the same).
    static int table_steps = 0;
    static double cosines[257], sines[257];
    if (g.cap_steps > 0 && g.cap_steps <= 256 && g.cap_steps != table_steps) {
        const double pi = 3.14159265358979323846;
        for (int j = 0; j <= g.cap_steps; ++j) {
            const double t = pi * j / g.cap_steps;
            cosines[j] = std::cos(t);
            sines[j] = std::sin(t);
        }
        table_steps = g.cap_steps;
    }
    auto round_cap = [&](double cr, double cc, double sign) {
        for (int j = 0; j <= g.cap_steps; ++j) {
            const double x = cosines[j], y = sines[j];
            add_point(&p, cr + sign * (x * g.nr + y * half * g.ur), cc + sign * (x * g.nc + y * half * g.uc));
        }
    };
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
            if (g.cap_steps > 0) {
                round_cap(sr, sc, -1);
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
            if (g.cap_steps > 0) {
                round_cap(er, ec, 1);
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
    SegmentGeometry g;
    const double dr = double(r1 - r0), dc = double(c1 - c0);
    const double len = std::sqrt(dr * dr + dc * dc);
    double unr = 0, unc = 0;  // unit normal
    if (len > 0) {
        unr = -dc / len;
        unc = dr / len;
        g.ur = dr / len;
        g.uc = dc / len;
    } else if (style.cap == 3) {
        // A point with round caps is a disc: its two half circles, either way.
        unr = -1;
        g.uc = 1;
    }
    g.nr = unr * side_distance(style);
    g.nc = unc * side_distance(style);
    const bool every_end = style.dash_cap == 2;
    // Steps of the half circle whose chords stay within a fifth of a pixel
    // of the arc: pi / (2 acos(1 - 0.2 / r)), at least 4.
    // (Kept for the last width: every segment of a line has the same.)
    if (style.cap == 3 && (first || last || every_end) && side_distance(style) > 0) {
        static int steps_width = 0, steps = 0;
        if (style.width != steps_width) {
            const double r = side_distance(style);
            const double step = r > 0.2 ? 2 * std::acos(1 - 0.2 / r) : 3.14159265358979323846;
            steps = static_cast<int>(std::clamp(std::ceil(3.14159265358979323846 / step), 4.0, 256.0));
            steps_width = style.width;
        }
        g.cap_steps = steps;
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
