// Fill-area emulation: the fill state, the edge table, the scan conversion
// and the span routines of the solid, hatch and pattern styles; the colour
// groups that go to the device's vectors slot. Gradients are in
// em_fill_gradient.cpp, polygon sets in em_polygon_set.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_fill.h"
#include "devices/screen/emulation/em_fill_internal.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"

em_fill_state em_fill;

namespace {

constexpr double kDiag = 0.7071067811865476;
constexpr int kInt32Max = std::numeric_limits<int>::max();
constexpr int kInt32Min = std::numeric_limits<int>::min();

// Toward zero, saturating; NaN gives 0.
int trunc_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return kInt32Max;
    if (v <= -2147483648.0) return kInt32Min;
    return static_cast<int>(v);
}
int clamp_int(std::int64_t v) {
    return v > kInt32Max ? kInt32Max : v < kInt32Min ? kInt32Min : static_cast<int>(v);
}
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

// Tracked blocks of one fill, freed when it ends.
struct Blocks {
    std::vector<void*> blocks;
    void* alloc(std::size_t bytes) {
        void* p = DARA_ALOC(bytes == 0 ? 1 : bytes);
        if (p) blocks.push_back(p);
        return p;
    }
    ~Blocks() {
        for (void* p : blocks) DARA_FREE(p);
    }
};

// What differs between the passes of a two-pass hatch.
struct Pass {
    int hatch_index;     // standard index for this pass (1 to 4), or 0 for a user hatch
    int user_direction;  // user hatch: 0 first direction vector, 1 second
    bool lines_only;     // the second pass of two: no gaps in the auxiliary colour
};

void set_matrix(double m0, double m1, double m2, double m3, double i0, double i1, double i2, double i3) {
    em_fill.has_matrix = true;
    em_fill.matrix[0] = m0, em_fill.matrix[1] = m1, em_fill.matrix[2] = m2, em_fill.matrix[3] = m3;
    em_fill.inverse[0] = i0, em_fill.inverse[1] = i1, em_fill.inverse[2] = i2, em_fill.inverse[3] = i3;
}

// Dots per inch from the device size, and the standard period and band from it.
void standard_period() {
    const cgmState* st = dara_cur_state;
    double dpi = 96.0;
    if (st && st->device_width > 0 && st->device_height > 0) {
        const double mm =
            (st->device_width_tenths / st->device_width + st->device_height_tenths / st->device_height) * 0.5;
        if (mm > 0 && std::isfinite(mm)) dpi = 254.0 / mm;
    }
    const int whole = trunc_int(dpi + 0.5);
    em_fill.hatch_period = std::max(2, trunc_int(whole / 20.0 + 0.5));
    em_fill.hatch_band = std::max(0, trunc_int(em_fill.hatch_period / 20.0 - 0.5));
    em_fill.period_minus_band = em_fill.hatch_period - em_fill.hatch_band;
}

void standard_matrix(int index) {
    const double c = kDiag;
    switch (index) {
        case 2:
            set_matrix(0, 1, -1, 0, 0, -1, 1, 0);
            break;
        case 3:
            set_matrix(c, c, -c, c, c, -c, c, c);
            break;
        case 4:
            set_matrix(c, -c, c, c, c, c, -c, c);
            break;
        default:
            set_matrix(1, 0, 0, 1, 1, 0, 0, 1);
            break;
    }
}

// The angle of a hatch direction vector: atan(dy / dx), with the vertical and
// the zero vector defined.
double direction_angle(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return 0.0;
    if (dx == 0) return dy > 0 ? M_PI / 2 : -M_PI / 2;
    return std::atan(dy / dx);
}

void user_hatch(const dara_fill_attr* f, int direction) {
    const cgmState* st = dara_cur_state;
    const double rotation = st && std::isfinite(st->rotation) ? st->rotation * M_PI / 180.0 : 0.0;
    const double a =
        direction_angle(f->hatch.direction[2 * direction], f->hatch.direction[2 * direction + 1]) - rotation;
    const double c = std::cos(a), s = std::sin(a);
    set_matrix(c, s, -s, c, c, -s, s, c);
    em_fill.user_line = 0;
    em_fill.user_lines = f->hatch.gaps ? std::clamp(f->hatch.lines, 0, 16) : 0;
    em_fill.user_duty = trunc_int(f->hatch.spacing);
}

// Pattern geometry: cell counts, whole pattern size and reference point.
void pattern_geometry(const dara_fill_attr* f) {
    em_fill.columns = std::max(1, f->pattern_width);
    em_fill.rows = std::max(1, f->pattern_height);
    em_fill.colours = f->pattern_colours;
    if (!em_fill.colours) em_fill.columns = em_fill.rows = 1;
    const auto size = [](double given, std::int64_t cells) {
        std::int64_t v = std::abs(static_cast<std::int64_t>(trunc_int(given)));
        if (v == 0) v = 1;
        if (v < cells) return cells;
        const std::int64_t per_cell =
            std::max<std::int64_t>(1, trunc_int(static_cast<double>(v) / cells + 0.5));
        return per_cell * cells;
    };
    em_fill.pattern_w = size(f->pattern_size_w, em_fill.columns);
    em_fill.pattern_h = size(f->pattern_size_h, em_fill.rows);
    const auto reference = [](std::int64_t v, std::int64_t whole) {
        if (v == 0) v = 1;
        if (v > 0) v -= (v / whole + 1) * whole;
        return v;
    };
    em_fill.ref_x = reference(f->ref_x, em_fill.pattern_w);
    em_fill.ref_y = reference(f->ref_y, em_fill.pattern_h);
}

bool is_hatch() {
    return em_fill.fill && em_fill.fill->interior_style == 3;
}

// Adds one span of two points in a colour; the caller made room.
inline void put_span(int x1, int y1, int x2, int y2, std::uint32_t colour) {
    const int k = em_fill.span_count;
    em_fill.spans[k] = {x1, y1};
    em_fill.spans[k + 1] = {x2, y2};
    em_fill.span_colours[k] = em_fill.span_colours[k + 1] = colour;
    em_fill.span_count = k + 2;
}

// The row bounds of the scan: rows that can reach the visible clip.
void row_bounds(std::int64_t* low, std::int64_t* high) {
    const int* c = em_fill.clip;
    if (!is_hatch()) {
        *low = std::max(0, c[1]);
        *high = c[3];
        return;
    }
    // The clip box's corners in the hatch frame, widened by one period.
    const double* m = em_fill.matrix;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const cgmState* st = dara_cur_state;
    const int* box = st ? st->clip_box : c;
    for (int i = 0; i < 4; i++) {
        const double x = i & 1 ? box[2] : box[0];
        const double y = i & 2 ? box[3] : box[1];
        const double v = m[2] * x + m[3] * y;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A row of the hatch frame is drawn one device unit thick: rows beyond the
    // box's range, with a margin for rounding, cannot reach it.
    const std::int64_t margin = 2 + em_fill.hatch_period;
    *low = static_cast<std::int64_t>(std::floor(lo)) - margin;
    *high = static_cast<std::int64_t>(std::ceil(hi)) + margin;
}

void sort_crossings() {
    double* x = em_fill.crossings;
    const int n = em_fill.crossing_count;
    if (n > 32) {
        std::sort(x, x + n);
        return;
    }
    for (int i = 1; i < n; i++) {
        const double v = x[i];
        int j = i - 1;
        while (j >= 0 && x[j] > v) {
            x[j + 1] = x[j];
            --j;
        }
        x[j + 1] = v;
    }
}

// The scan conversion over the edge table, from the top down.
void scan() {
    em_fill_edge* e = em_fill.edges;
    const int n = em_fill.edge_count;
    std::stable_sort(e, e + n, [](const em_fill_edge& a, const em_fill_edge& b) { return a.ymax > b.ymax; });
    double bottom = e[0].ymin;
    for (int i = 1; i < n; i++) bottom = std::min(bottom, e[i].ymin);
    std::int64_t low, high;
    row_bounds(&low, &high);
    // Rows Y with an edge where ymin < Y <= ymax.
    std::int64_t y = std::min<std::int64_t>(static_cast<std::int64_t>(e[0].ymax), high);
    low = std::max<std::int64_t>(low, static_cast<std::int64_t>(bottom) + 1);
    static std::vector<int> active;
    active.clear();
    int next = 0;
    while (y >= low) {
        const double yd = static_cast<double>(y);
        while (next < n && e[next].ymax >= yd) active.push_back(next++);
        active.erase(std::remove_if(active.begin(), active.end(), [&](int i) { return e[i].ymin >= yd; }),
                     active.end());
        if (active.empty()) {
            if (next >= n) break;
            y = std::min<std::int64_t>(y - 1, static_cast<std::int64_t>(e[next].ymax));
            continue;
        }
        em_fill.crossing_count = 0;
        for (int i : active) {
            const em_fill_edge& g = e[i];
            const double x = g.slope == 0 ? g.xa : g.xa + (yd - g.ya) * g.slope;
            em_fill.crossings[em_fill.crossing_count++] = dara_round(x);
        }
        sort_crossings();
        if (em_fill.crossing_count >= 2) em_fill_scanline(static_cast<int>(y));
        --y;
    }
    em_fill_flush_spans(em_fill.span_count);
    em_fill.span_count = 0;
}

// Device points rotated into the hatch frame.
dara_point* hatch_points(const dara_primitive* r, Blocks& blocks) {
    auto* p = static_cast<dara_point*>(blocks.alloc(sizeof(dara_point) * static_cast<std::size_t>(r->count)));
    if (!p) return nullptr;
    const double* m = em_fill.matrix;
    for (int i = 0; i < r->count; i++) {
        const double x = r->points[i].x, y = r->points[i].y;
        p[i] = {dara_round(m[0] * x + m[1] * y), dara_round(m[2] * x + m[3] * y)};
    }
    return p;
}

// Calls `edge(a, b)` for every edge of the polygon (or of the polygon set
// with the fill state's edge flags) in point order.
template <typename Edge>
void for_each_edge(int n, Edge edge) {
    const int* flags = em_fill.edge_flags;
    if (!flags) {
        for (int i = 0; i < n; i++) edge(i, i + 1 < n ? i + 1 : 0);
        return;
    }
    for (int i = 0, start = 0; i < n; i++) {
        if (flags[i] == 2 || flags[i] == 3) {
            edge(i, start);
            start = i + 1;
        } else if (i == n - 1) {
            edge(i, start);
        } else {
            edge(i, i + 1);
        }
    }
}

// The polygon's points as one closed polyline.
int closed_polyline(dara_line_attr* l, const dara_primitive* r) {
    const int n = r->count;
    const bool open = r->points[0].x != r->points[n - 1].x || r->points[0].y != r->points[n - 1].y;
    auto* p = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * (static_cast<std::size_t>(n) + 1)));
    if (!p) return DARA_ST_NO_MEMORY;
    std::memcpy(p, r->points, sizeof(dara_point) * static_cast<std::size_t>(n));
    if (open) p[n] = p[0];
    dara_primitive line = *r;
    line.count = open ? n + 1 : n;
    line.points = p;
    line.edge_flags = nullptr;
    const int status = em_fill_slot(DARA_SLOT_POLYLINE, l, &line);
    DARA_FREE(p);
    return status;
}

int draw_edges(const dara_fill_attr* f, const dara_primitive* r) {
    if (!f->edge_visible) return 0;
    dara_line_attr l = em_fill_edge_record(f);
    return closed_polyline(&l, r);
}

// One fill of the interior (and the edges when asked).
int fill_once(dara_fill_attr* f, dara_primitive* r, const Pass& pass, bool edges) {
    Blocks blocks;
    em_fill.span_colours =
        static_cast<std::uint32_t*>(blocks.alloc(sizeof(std::uint32_t) * EM_FILL_SPAN_POINTS));
    em_fill.spans = static_cast<dara_point*>(blocks.alloc(sizeof(dara_point) * EM_FILL_SPAN_POINTS));
    if (!em_fill.span_colours || !em_fill.spans) return DARA_ST_NO_MEMORY;
    const int style = f->interior_style;
    if (style == 0) {
        dara_line_attr l;
        std::memset(&l, 0, sizeof l);
        l.h = f->h;
        l.width = 100;
        l.type = 1;
        l.colour = f->fill_colour;
        l.aux_colour = f->aux_colour;
        const int status = closed_polyline(&l, r);
        if (status != 0) return status;
        return edges ? draw_edges(f, r) : 0;
    }
    if (style == 4) return edges ? draw_edges(f, r) : 0;

    em_fill.fill = f;
    em_fill.prim = r;
    em_fill.span_count = 0;
    em_fill.has_matrix = false;
    em_fill.user_lines = 0;
    em_fill.user_duty = 0;
    em_fill.lines_only = pass.lines_only;
    const dara_point* points = r->points;
    if (style == 2) pattern_geometry(f);
    if (style == 3) {
        standard_period();
        if (f->hatch_or_pattern < 0)
            user_hatch(f, pass.user_direction);
        else
            standard_matrix(pass.hatch_index);
        points = hatch_points(r, blocks);
        if (!points) return DARA_ST_NO_MEMORY;
    }
    if (style == 6) em_fill_setup();

    // Only an edge that reaches the scan's rows can cross one of them (a row y
    // is crossed where ymin < y <= ymax): of a shape far larger than the clip,
    // the edges above and below it are left out of the table.
    std::int64_t low = 0, high = 0;
    row_bounds(&low, &high);
    const auto reaches = [&](const dara_point& p, const dara_point& q) {
        return p.y != q.y && std::max(p.y, q.y) >= low && std::min(p.y, q.y) < high;
    };
    int count = 0;
    for_each_edge(r->count, [&](int a, int b) {
        if (reaches(points[a], points[b])) count++;
    });
    em_fill.edges =
        static_cast<em_fill_edge*>(blocks.alloc(sizeof(em_fill_edge) * static_cast<std::size_t>(count)));
    em_fill.crossings = static_cast<double*>(blocks.alloc(sizeof(double) * static_cast<std::size_t>(count)));
    em_fill.edge_capacity = em_fill.edges && em_fill.crossings ? count : 0;
    if (!em_fill.edges || !em_fill.crossings) return DARA_ST_NO_MEMORY;
    int added = 0;
    for_each_edge(r->count, [&](int a, int b) {
        if (reaches(points[a], points[b]))
            added = em_fill_add_edge(points[a].x, points[a].y, points[b].x, points[b].y, added);
    });
    em_fill.edge_count = added;
    int status = 0;
    if (added >= 2) {
        scan();
        if (edges) status = draw_edges(f, r);
    }
    em_fill.edges = nullptr;
    em_fill.crossings = nullptr;
    em_fill.edge_count = em_fill.edge_capacity = 0;
    em_fill.spans = nullptr;
    em_fill.span_colours = nullptr;
    em_fill.span_count = 0;
    em_fill.fill = nullptr;
    em_fill.prim = nullptr;
    return status;
}

}  // namespace

// The line record of the polygon's edges.
dara_line_attr em_fill_edge_record(const dara_fill_attr* f) {
    dara_line_attr l;
    std::memset(&l, 0, sizeof l);
    l.h = f->h;
    l.width = f->edge_width;
    l.type = f->edge_type;
    l.cap = f->edge_cap;
    l.dash_cap = f->edge_dash_cap;
    l.join = f->edge_join;
    l.continuation = f->edge_continuation;
    l.initial_offset = f->edge_initial_offset;
    l.mitre_limit = f->mitre_limit;
    l.dash_count = f->edge_dash_count;
    l.dashes = f->edge_dashes;
    l.dash_scale = f->edge_dash_scale;
    l.colour = f->edge_colour;
    l.aux_colour = f->aux_colour;
    l.width_given = f->edge_width_given;
    l.width_mode = f->edge_width_mode;
    return l;
}

int em_fill_slot(int slot, void* argument, void* record) {
    if (!dara_cur_slots || !dara_cur_slots[slot]) return DARA_ST_REFUSED;
    void* handle = dara_cur_state ? dara_cur_state->device_handle : em_fill.device;
    return dara_cur_slots[slot](handle, argument, record);
}

void em_fill_area_init() {
    em_fill = em_fill_state{};
    em_fill.hatch_period = 8;
    em_fill.hatch_band = 0;
    em_fill.period_minus_band = 8;
    em_fill.pattern_w = em_fill.pattern_h = 1;
    em_fill.columns = em_fill.rows = 1;
}

int em_fill_add_edge(double xa, double ya, double xb, double yb, int count) {
    if (ya == yb || count < 0 || count >= em_fill.edge_capacity || !em_fill.edges) return count;
    em_fill_edge& e = em_fill.edges[count];
    e.ymax = std::max(ya, yb);
    e.ymin = std::min(ya, yb);
    e.slope = (xb - xa) / (yb - ya);
    e.intercept = e.slope == 0 ? xa : ya - xa / e.slope;
    e.xa = xa, e.ya = ya, e.xb = xb, e.yb = yb;
    return count + 1;
}

void em_fill_scanline(int y) {
    const dara_fill_attr* f = em_fill.fill;
    if (!f) return;
    const bool hatch = f->interior_style == 3;
    const int* c = em_fill.clip;
    for (int i = 0; i + 1 < em_fill.crossing_count; i += 2) {
        int x1 = trunc_int(em_fill.crossings[i]);
        int x2 = trunc_int(em_fill.crossings[i + 1]);
        if (x1 > x2) std::swap(x1, x2);
        if (!hatch && (x2 < c[0] || x1 > c[2])) continue;
        switch (f->interior_style) {
            case 2:
                em_fill_pattern_span(std::max(x1, c[0]), std::min(x2, c[2]), y);
                break;
            case 3:
                em_fill_hatch_span(x1, x2, y);
                break;
            case 6:
                em_fill_interp_span(std::max(x1, c[0]), std::min(x2, c[2]), y);
                break;
            default:
                em_fill_solid_span(x1, x2, y);
                break;
        }
    }
}

void em_fill_solid_span(int x1, int x2, int y) {
    if (!em_fill.fill || !em_fill.spans) return;
    if (em_fill.span_count + 2 > EM_FILL_SPAN_POINTS) {
        em_fill_flush_spans(em_fill.span_count);
        em_fill.span_count = 0;
    }
    put_span(x1, y, x2, y, em_fill.fill->fill_colour);
}

namespace {

// Whether hatch row y lies on a hatch line.
bool on_hatch_line(int y) {
    const dara_fill_attr* f = em_fill.fill;
    const bool user = f->hatch_or_pattern < 0;
    if (!user || em_fill.user_lines == 0) {  // a user hatch without gap widths: the standard period
        const std::int64_t r = std::abs(static_cast<std::int64_t>(y) % em_fill.hatch_period);
        return !(em_fill.hatch_band < r && r < em_fill.hatch_period - em_fill.hatch_band);
    }
    if (em_fill.user_duty <= 0) return true;  // no cycle: one continuous line
    // The gap widths of the definition: line k lies gap k (scaled) into the
    // duty cycle (the first at its start), as thick as a twentieth of its gap.
    const double scale = f->hatch.spacing_per_scale;
    for (int k = 0; k < em_fill.user_lines; k++) {
        const std::int64_t period = trunc_int(f->hatch.gaps[k] * static_cast<double>(scale));
        const std::int64_t band = std::abs(period / 20);
        const std::int64_t offset = k == 0 ? 0 : period;
        const std::int64_t r = floor_mod(static_cast<std::int64_t>(y) - band / 2 - offset, em_fill.user_duty);
        if (r <= band) {
            em_fill.user_line = k;
            em_fill.hatch_band = static_cast<int>(band);
            return true;
        }
    }
    return false;
}

}  // namespace

void em_fill_hatch_span(int x1, int x2, int y) {
    const dara_fill_attr* f = em_fill.fill;
    if (!f || !em_fill.spans) return;
    em_fill.on_line = on_hatch_line(y) ? 1 : 0;
    if (!em_fill.on_line && (f->h.transparency || em_fill.lines_only)) return;
    const double* m = em_fill.inverse;
    const std::uint32_t colour = em_fill.on_line ? f->fill_colour : f->aux_colour;
    if (em_fill.span_count + 2 > EM_FILL_SPAN_POINTS) {
        em_fill_flush_spans(em_fill.span_count);
        em_fill.span_count = 0;
    }
    const double ax = x1, bx = x2, yy = y;
    const int sx = dara_round(m[0] * ax + m[1] * yy), sy = dara_round(m[2] * ax + m[3] * yy);
    int ex = dara_round(m[0] * bx + m[1] * yy), ey = dara_round(m[2] * bx + m[3] * yy);
    // A diagonal line keeps a slope of exactly one. Its two ends rounded apart
    // can give it a step part way along, and the steps of neighbouring lines
    // line up into seams across the hatch; so it runs from its rounded start
    // by the same whole number of pixels along both axes, no further along
    // either than its rounded end (not past the area's side).
    const double along = std::fabs(m[0]);
    if (along > 0 && std::fabs(along - std::fabs(m[2])) <= 1e-12 * along) {
        const std::int64_t dx = static_cast<std::int64_t>(ex) - sx, dy = static_cast<std::int64_t>(ey) - sy;
        const std::int64_t n = std::min(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        ex = clamp_int(sx + (dx < 0 ? -n : n));
        ey = clamp_int(sy + (dy < 0 ? -n : n));
    }
    put_span(sx, sy, ex, ey, colour);
    if (em_fill.span_count >= EM_FILL_SPAN_POINTS - 3) {
        em_fill_flush_spans(em_fill.span_count);
        em_fill.span_count = 0;
    }
}

void em_fill_pattern_span(int x1, int x2, int y) {
    const dara_fill_attr* f = em_fill.fill;
    if (!f || !em_fill.spans || x1 > x2) return;
    const std::int64_t cols = em_fill.columns, rows = em_fill.rows;
    const std::int64_t w = em_fill.pattern_w, h = em_fill.pattern_h;
    const std::int64_t r = rows == 1 ? 0 : floor_mod(floor_div((y - em_fill.ref_y) * rows, h), rows);
    const std::uint32_t* row = em_fill.colours ? em_fill.colours + (rows - 1 - r) * cols : nullptr;
    std::int64_t k = floor_div((x1 - em_fill.ref_x) * cols, w);
    std::int64_t j = cols == 1 ? 0 : floor_mod(k, cols);
    std::int64_t x = x1;
    bool first = true;
    while (x <= x2) {
        ++k;
        const std::int64_t xe = std::min<std::int64_t>(floor_div(k * w, cols) + em_fill.ref_x, x2);
        const std::uint32_t colour = row ? row[j] : f->fill_colour;
        const int k2 = em_fill.span_count;
        if (!first && k2 >= 2 && em_fill.span_colours[k2 - 1] == colour && em_fill.spans[k2 - 1].y == y &&
            em_fill.spans[k2 - 1].x + 1 == x) {
            em_fill.spans[k2 - 1].x = clamp_int(xe);
        } else {
            if (em_fill.span_count + 2 > EM_FILL_SPAN_POINTS) {
                em_fill_flush_spans(em_fill.span_count);
                em_fill.span_count = 0;
            }
            put_span(clamp_int(x), y, clamp_int(xe), y, colour);
        }
        first = false;
        j = j + 1 == cols ? 0 : j + 1;
        x = std::max(xe, x) + 1;
    }
}

namespace {

void flush_spans(int n) {
    const dara_fill_attr* f = em_fill.fill;
    if (n < 2 || !f || !em_fill.spans) return;
    n &= ~1;
    dara_line_attr l;
    std::memset(&l, 0, sizeof l);
    l.h = f->h;
    // Thin solid lines with the unspecified cap: a device may draw them with
    // its one-pixel pen (GDI's cosmetic pen), which draws a span from its
    // first point up to, not including, its last.
    l.width = 0;
    l.type = 1;
    l.cap = 1;
    dara_primitive p;
    std::memset(&p, 0, sizeof p);
    if (em_fill.prim) {
        p.track_extent = em_fill.prim->track_extent;
        p.xmin = em_fill.prim->xmin, p.ymin = em_fill.prim->ymin;
        p.xmax = em_fill.prim->xmax, p.ymax = em_fill.prim->ymax;
    }
    const int style = f->interior_style;
    if (style != 2 && style != 6 && (style != 3 || f->h.transparency)) {
        l.colour = f->fill_colour;
        p.count = n;
        p.points = em_fill.spans;
        em_fill_slot(DARA_SLOT_VECTORS, &l, &p);
        return;
    }
    // Group the spans by colour, in the order of each colour's first span.
    const int spans = n / 2;
    static std::vector<int> order;
    static std::vector<dara_point> batch;
    order.resize(static_cast<std::size_t>(spans));
    for (int i = 0; i < spans; i++) order[static_cast<std::size_t>(i)] = i;
    const std::uint32_t* colours = em_fill.span_colours;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return colours[2 * a] < colours[2 * b]; });
    // Groups as [begin, end) ranges of `order`, sent by their first span.
    static std::vector<std::pair<int, int>> groups;
    groups.clear();
    for (int i = 0; i < spans;) {
        int j = i + 1;
        while (j < spans && colours[2 * order[static_cast<std::size_t>(j)]] ==
                                colours[2 * order[static_cast<std::size_t>(i)]])
            j++;
        groups.emplace_back(i, j);
        i = j;
    }
    std::sort(groups.begin(), groups.end(), [&](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return order[static_cast<std::size_t>(a.first)] < order[static_cast<std::size_t>(b.first)];
    });
    const bool skip_transparent = style == 2 && f->transparent_cell_indicator;
    batch.reserve(EM_FILL_SPAN_POINTS);
    for (const auto& g : groups) {
        const std::uint32_t colour = colours[2 * order[static_cast<std::size_t>(g.first)]];
        if (skip_transparent && colour == f->transparent_cell_colour) continue;
        l.colour = colour;
        batch.clear();
        const auto send = [&] {
            if (batch.size() >= 2) {
                p.count = static_cast<int>(batch.size());
                p.points = batch.data();
                em_fill_slot(DARA_SLOT_VECTORS, &l, &p);
            }
            batch.clear();
        };
        for (int i = g.first; i < g.second; i++) {
            const int s = order[static_cast<std::size_t>(i)];
            batch.push_back(em_fill.spans[2 * s]);
            batch.push_back(em_fill.spans[2 * s + 1]);
            if (static_cast<int>(batch.size()) >= EM_FILL_SPAN_POINTS) send();
        }
        send();
    }
}

}  // namespace

void em_fill_flush_spans(int n) {
    // The vectors slot is told that these pairs are the spans of a fill, not
    // lines: a device may draw thin lines in its own way.
    const bool outer = em_fill.sending_spans;
    em_fill.sending_spans = true;
    flush_spans(n);
    em_fill.sending_spans = outer;
}

int em_fill_area(void* device, void* argument, void* record) {
    auto* f = static_cast<dara_fill_attr*>(argument);
    auto* r = static_cast<dara_primitive*>(record);
    if (!dara_cur_slots || !f) return DARA_ST_REFUSED;
    if (!r || r->count < 3 || !r->points) return DARA_ST_TOO_FEW_POINTS;
    em_fill.device = device;
    const cgmState* st = dara_cur_state;
    if (st) {
        std::memcpy(em_fill.clip, st->clip_limits, sizeof em_fill.clip);
    } else {
        em_fill.clip[0] = em_fill.clip[1] = 0;
        em_fill.clip[2] = em_fill.clip[3] = 32767;
    }
    if (f->interior_style == 3) {
        const int index = f->hatch_or_pattern;
        // Two passes draw the interior; the edges once, after the second, so
        // that an exclusive-or drawing mode does not take them out again.
        Pass first{1, 0, false}, second{0, 0, true};
        bool two = false;
        if (index == 5 || index == 6) {
            first = {index == 5 ? 1 : 3, 0, false};
            second = {index == 5 ? 2 : 4, 0, true};
            two = true;
        } else if (index < 0 && f->hatch.style != 0) {
            first = {0, 0, false};
            second = {0, 1, true};
            two = true;
        } else if (index < 0) {
            first = {0, 0, false};
        } else {
            first = {index >= 1 && index <= 4 ? index : 1, 0, false};
        }
        // Gaps in the auxiliary colour: in the copy mode the polygon is filled
        // in that colour first (device rows, far fewer and shorter than the
        // rows of a turned hatch frame, and without holes) and the lines go
        // over it; in other modes each gap row is drawn once beside the lines.
        if (!f->h.transparency && f->h.drawing_mode == 3) {
            dara_fill_attr background = *f;
            background.interior_style = 1;
            background.fill_colour = f->aux_colour;
            const int status = fill_once(&background, r, Pass{1, 0, false}, false);
            if (status == DARA_ST_NO_MEMORY) return status;
            first.lines_only = true;
        }
        if (two) {
            int status = fill_once(f, r, first, false);
            if (status == DARA_ST_NO_MEMORY) return status;
            status = fill_once(f, r, second, false);
            if (status == DARA_ST_NO_MEMORY) return status;
            return draw_edges(f, r);
        }
        return fill_once(f, r, first, true);
    }
    return fill_once(f, r, Pass{1, 0, false}, true);
}
