// Wide solid lines as filled outlines: the centre line is cleaned, cut at sharp
// turns and self-crossings, each piece offset by half the width to both sides
// into one closed outline, with join, cap and disc polygons.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <list>
#include <unordered_set>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_lines.h"
#include "raster/swr_state.h"

using i64 = std::int64_t;

int swr_segment_intersection(double ar0, double ac0, double ar1, double ac1, double br0, double bc0,
                             double br1, double bc1, double* xr, double* xc) {
    const double dar = ar1 - ar0, dac = ac1 - ac0;
    const double dbr = br1 - br0, dbc = bc1 - bc0;
    const double den = dar * dbc - dac * dbr;
    if (den == 0 || !std::isfinite(den)) return 0;
    const double s = ((br0 - ar0) * dbc - (bc0 - ac0) * dbr) / den;
    const double t = ((br0 - ar0) * dac - (bc0 - ac0) * dar) / den;
    *xr = ar0 + s * dar;
    *xc = ac0 + s * dac;
    const bool on_a = s >= 0 && s <= 1, on_b = t >= 0 && t <= 1;
    const bool end_a = s == 0 || s == 1, end_b = t == 0 || t == 1;
    if (on_a && on_b) {
        if (end_a && end_b) return 5;
        if (end_a) return 6;
        if (end_b) return 7;
        return 4;
    }
    if (on_a) return 2;
    if (on_b) return 3;
    return 1;
}

namespace {

struct Pt {
    double r, c;
};

// Offset of segment a-b by d to the side of (column change, -row change).
Pt side_offset(Pt a, Pt b, double d) {
    const double dr = b.r - a.r, dc = b.c - a.c;
    const double len = std::sqrt(dr * dr + dc * dc);
    if (len == 0) return {0, 0};
    return {d * dc / len, d * -dr / len};
}

// The crossing of the two offset lines at a turn at p: the line moved by o1
// (perpendicular to o1, |o1| the distance) and the one moved by o2, of the
// same length. The crossing is p + f (o1 + o2) with f = |o1|^2 / (|o1|^2 +
// o1.o2): taken from the offsets themselves, an almost straight turn gives a
// point beside p. (The crossing of the offset edges found from their end
// points is rounding noise there and may lie anywhere along the line.) False
// when the lines are parallel: the turn reverses exactly, or an offset is
// null (a segment of no length).
bool offset_crossing(Pt o1, Pt o2, Pt* w, double* f) {
    const double dd = o1.r * o1.r + o1.c * o1.c;
    *w = {o1.r + o2.r, o1.c + o2.c};
    const double k = dd + o1.r * o2.r + o1.c * o2.c;
    if (!(dd > 0) || !(o2.r * o2.r + o2.c * o2.c > 0) || (w->r == 0 && w->c == 0) || !(k > 0)) return false;
    *f = dd / k;
    return std::isfinite(*f);
}

// The miter point X = p + f w of a crossing, kept within the coordinate range
// so that its direction from p survives the rounding to page coordinates;
// false when it cannot be held, or when X lies farther than the miter length
// from p: a miter past its limit is bevelled, as the screen draws it.
bool miter_point(Pt p, Pt w, double f, double miter_length, Pt* m) {
    const double len = std::hypot(w.r, w.c);
    if (!(f * len <= miter_length)) return false;
    double g = f;
    constexpr double kRange = 2147483647.0;
    if (w.r != 0) g = std::min(g, ((w.r > 0 ? kRange : -kRange) - p.r) / w.r);
    if (w.c != 0) g = std::min(g, ((w.c > 0 ? kRange : -kRange) - p.c) / w.c);
    if (!(g >= 0)) g = 0;
    *m = {p.r + g * w.r, p.c + g * w.c};
    return std::isfinite(m->r) && std::isfinite(m->c);
}

// The join of the offset edges around P[i] (prev -> p -> next); appends 1 to 3
// points.
void offset_join(Pt prev, Pt p, Pt next, double d, int join, double miter_length, std::vector<Pt>* out) {
    const Pt o1 = side_offset(prev, p, d), o2 = side_offset(p, next, d);
    const Pt e1a{prev.r + o1.r, prev.c + o1.c}, e1b{p.r + o1.r, p.c + o1.c};
    const Pt e2a{p.r + o2.r, p.c + o2.c};
    Pt w{};
    double f = 0;
    if (!offset_crossing(o1, o2, &w, &f)) {
        out->push_back(e1b);
        return;
    }
    const Pt x{p.r + f * w.r, p.c + f * w.c};
    if (!std::isfinite(x.r) || !std::isfinite(x.c)) {
        out->push_back(e1b);
        return;
    }
    // Where the crossing lies along each offset edge (0 and 1 at its ends).
    const Pt a{p.r - prev.r, p.c - prev.c}, b{next.r - p.r, next.c - p.c};
    const double s = ((x.r - e1a.r) * a.r + (x.c - e1a.c) * a.c) / (a.r * a.r + a.c * a.c);
    const double t = ((x.r - e2a.r) * b.r + (x.c - e2a.c) * b.c) / (b.r * b.r + b.c * b.c);
    const bool on_a = s >= 0 && s <= 1, on_b = t >= 0 && t <= 1;
    if (on_a || on_b) {
        out->push_back(x);
        return;
    }
    if (join != 0) {
        out->push_back(e1b);
        out->push_back(e2a);
        return;
    }
    const double dot = a.r * b.r + a.c * b.c;
    if (dot < 0) {
        Pt m{};
        out->push_back(e1b);
        if (miter_point(p, w, f, miter_length, &m)) out->push_back(m);
        out->push_back(e2a);
        return;
    }
    out->push_back(x);
}

void offset_piece(const std::vector<Pt>& pts, double d, int join, double miter_length, std::vector<Pt>* out) {
    out->clear();
    const int n = static_cast<int>(pts.size());
    if (n < 2) return;
    const bool closed = n >= 3 && pts[0].r == pts[n - 1].r && pts[0].c == pts[n - 1].c;
    std::vector<Pt> opening;
    if (closed) {
        offset_join(pts[n - 2], pts[0], pts[1], d, join, miter_length, &opening);
        out->insert(out->end(), opening.begin(), opening.end());
    } else {
        const Pt o = side_offset(pts[0], pts[1], d);
        out->push_back({pts[0].r + o.r, pts[0].c + o.c});
    }
    for (int i = 1; i + 1 < n; ++i) offset_join(pts[i - 1], pts[i], pts[i + 1], d, join, miter_length, out);
    if (closed) {
        out->push_back(opening.front());
    } else {
        const Pt o = side_offset(pts[n - 2], pts[n - 1], d);
        out->push_back({pts[n - 1].r + o.r, pts[n - 1].c + o.c});
    }
}

// Integer cleaning of a point list: interior points of straight axis-parallel
// runs, then points within 1 (|row change| + |column change|) of the last kept
// one; the final point is kept when it differs from the last kept one.
void clean_points(std::vector<i64>* rows, std::vector<i64>* cols, double* avg_r, double* avg_c) {
    std::vector<i64>& R = *rows;
    std::vector<i64>& C = *cols;
    const std::size_t n = R.size();
    std::vector<i64> r1, c1;
    r1.reserve(n);
    c1.reserve(n);
    auto sgn = [](i64 v) { return (v > 0) - (v < 0); };
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i + 1 < n && !r1.empty()) {
            const i64 pr = r1.back(), pc = c1.back();
            const bool same_row = pr == R[i] && R[i] == R[i + 1] && sgn(C[i] - pc) != 0 &&
                                  sgn(C[i] - pc) == sgn(C[i + 1] - C[i]);
            const bool same_col = pc == C[i] && C[i] == C[i + 1] && sgn(R[i] - pr) != 0 &&
                                  sgn(R[i] - pr) == sgn(R[i + 1] - R[i]);
            if (same_row || same_col) continue;
        }
        r1.push_back(R[i]);
        c1.push_back(C[i]);
    }
    std::vector<i64> r2, c2;
    r2.reserve(r1.size());
    c2.reserve(c1.size());
    double sum_r = 0, sum_c = 0;
    long nr = 0, nc = 0;
    for (std::size_t i = 0; i < r1.size(); ++i) {
        if (!r2.empty()) {
            const i64 dr = std::llabs(r1[i] - r2.back()), dc = std::llabs(c1[i] - c2.back());
            const bool final_point = i + 1 == r1.size();
            if (dr + dc <= 1 && !(final_point && (dr + dc) > 0)) continue;
            if (dr) sum_r += double(dr), ++nr;
            if (dc) sum_c += double(dc), ++nc;
        }
        r2.push_back(r1[i]);
        c2.push_back(c1[i]);
    }
    *avg_r = nr ? sum_r / nr : 0;
    *avg_c = nc ? sum_c / nc : 0;
    R.swap(r2);
    C.swap(c2);
}

// A list of point indexes: a fixed area of 1,024 entries, then a tracked block of
// 2,048 grown by 1,024 at a time.
class CutList {
public:
    ~CutList() { DARA_FREE(block_); }
    bool push(int v) {
        if (size_ < kFixed) {
            fixed_[size_++] = v;
            return true;
        }
        if (size_ >= cap_) {
            std::size_t want = cap_ == 0 ? 2048 : cap_ + 1024;
            void* p = block_ ? Dara_raloc("swr_line_to_polygon", __LINE__, block_, want * sizeof(int))
                             : Dara_aloc("swr_line_to_polygon", __LINE__, want * sizeof(int));
            if (!p) return false;
            if (!block_) std::copy(fixed_, fixed_ + kFixed, static_cast<int*>(p));
            block_ = static_cast<int*>(p);
            cap_ = want;
        }
        block_[size_++] = v;
        return true;
    }
    int* data() { return block_ ? block_ : fixed_; }
    std::size_t size() const { return size_; }
    void resize(std::size_t n) { size_ = std::min(n, size_); }

private:
    static constexpr std::size_t kFixed = 1024;
    int fixed_[kFixed];
    int* block_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

// The segments of run s..t (segment j joins P[j-1] and P[j]) that touch a later,
// non-adjacent one: for every pair j >= i + 2 that meets, the cut at j - 1.
// Segments go into a grid of their boxes, so a long smooth run costs about one
// test per segment instead of one per pair.
bool self_crossing_cuts(const std::vector<Pt>& P, int s, int t, CutList* cuts) {
    const int nseg = t - s;  // segments s+1 .. t
    if (nseg < 3) return true;
    double minr = P[s].r, maxr = P[s].r, minc = P[s].c, maxc = P[s].c, total = 0;
    for (int i = s + 1; i <= t; ++i) {
        minr = std::min(minr, P[i].r), maxr = std::max(maxr, P[i].r);
        minc = std::min(minc, P[i].c), maxc = std::max(maxc, P[i].c);
        total += std::fabs(P[i].r - P[i - 1].r) + std::fabs(P[i].c - P[i - 1].c);
    }
    // Cell size near the average step, the grid at most about 4 cells a segment.
    double cell = std::max(total / nseg, 1.0);
    const double area_cells = ((maxr - minr) / cell + 1) * ((maxc - minc) / cell + 1);
    if (area_cells > 4.0 * nseg) cell *= std::sqrt(area_cells / (4.0 * nseg));
    const i64 gw = static_cast<i64>((maxc - minc) / cell) + 1;
    const i64 gh = static_cast<i64>((maxr - minr) / cell) + 1;
    std::vector<std::vector<int>> grid(static_cast<std::size_t>(gw * gh));
    auto cell_range = [&](int j, i64* r0, i64* r1, i64* c0, i64* c1) {
        const Pt a = P[j - 1], b = P[j];
        *r0 = static_cast<i64>((std::min(a.r, b.r) - minr) / cell);
        *r1 = static_cast<i64>((std::max(a.r, b.r) - minr) / cell);
        *c0 = static_cast<i64>((std::min(a.c, b.c) - minc) / cell);
        *c1 = static_cast<i64>((std::max(a.c, b.c) - minc) / cell);
        *r1 = std::min(*r1, gh - 1), *c1 = std::min(*c1, gw - 1);
    };
    for (int j = s + 1; j <= t; ++j) {
        i64 r0, r1, c0, c1;
        cell_range(j, &r0, &r1, &c0, &c1);
        for (i64 y = r0; y <= r1; ++y)
            for (i64 x = c0; x <= c1; ++x) grid[static_cast<std::size_t>(y * gw + x)].push_back(j);
    }
    std::vector<int> seen(static_cast<std::size_t>(t + 1), -1);
    std::vector<int> found;
    for (int i = s + 1; i <= t; ++i) {
        i64 r0, r1, c0, c1;
        cell_range(i, &r0, &r1, &c0, &c1);
        const Pt a = P[i - 1], b = P[i];
        for (i64 y = r0; y <= r1; ++y) {
            for (i64 x = c0; x <= c1; ++x) {
                for (int j : grid[static_cast<std::size_t>(y * gw + x)]) {
                    if (j < i + 2 || seen[j] == i) continue;
                    seen[j] = i;
                    double xr, xc;
                    int code = swr_segment_intersection(a.r, a.c, b.r, b.c, P[j - 1].r, P[j - 1].c, P[j].r,
                                                        P[j].c, &xr, &xc);
                    if (code >= 4) found.push_back(j - 1);
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (int v : found)
        if (!cuts->push(v)) return false;
    return true;
}

i64 area2(const SwrPolygon& p) {
    i64 a = 0;
    const std::size_t n = p.rows.size();
    for (std::size_t i = 0; i + 1 < n; ++i) a += p.rows[i] * p.cols[i + 1] - p.cols[i] * p.rows[i + 1];
    if (n > 1) a += p.rows[n - 1] * p.cols[0] - p.cols[n - 1] * p.rows[0];
    return a;
}

void add(SwrPolygon* p, Pt v) {
    p->rows.push_back(swr_round_coord(v.r));
    p->cols.push_back(swr_round_coord(v.c));
}

}  // namespace

void swr_offset_polyline(int n, const double* rows, const double* cols, double d, int join,
                         double miter_length, std::vector<double>* out_rows, std::vector<double>* out_cols) {
    std::vector<Pt> pts, out;
    for (int i = 0; i < n; ++i) pts.push_back({rows[i], cols[i]});
    offset_piece(pts, d, join, miter_length, &out);
    out_rows->clear();
    out_cols->clear();
    for (const Pt& p : out) {
        out_rows->push_back(p.r);
        out_cols->push_back(p.c);
    }
}

namespace {

// A centre line made ready for its outline: cleaned, smoothed and cut into
// pieces. It depends only on the points and the line width, so a banded page
// that draws the same line again in each band it touches makes it once.
// One polygon or disc of an outline, with the rows and columns it covers.
struct OutlineItem {
    i64 r0, r1, c0, c1;
    bool disc;
    i64 cr, cc;       // a disc's centre
    SwrPolygon poly;  // else the polygon
};
// The whole outline of a line in one style, as it was handed to the sinks.
struct KeptOutline {
    bool made = false;
    int half_width = 0, join = 0, cap = 0;
    double miter_limit = 0;
    bool disc_centres = false;
    std::vector<OutlineItem> items;
    std::size_t bytes = 0;
};

struct PreparedLine {
    std::vector<i64> in_r, in_c;  // the points as given
    int width = 0;
    std::vector<Pt> P;      // the cleaned (and smoothed) points
    std::vector<int> cuts;  // the pieces' last points, increasing
    KeptOutline outline;    // on a banded page, the outline last made
    bool outline_refused = false;  // no room was left for its outline: it is made band by band
    std::size_t bytes() const {
        return (in_r.size() + in_c.size()) * sizeof(i64) + P.size() * sizeof(Pt) + cuts.size() * sizeof(int) +
               outline.bytes;
    }
};

// Steps 2 to 7 of the outline: 0, or -1 when a cut list could not grow.
int prepare_line(int n, const i64* rows, const i64* cols, int width, PreparedLine* out) {
    std::vector<i64> R(rows, rows + n), C(cols, cols + n);
    double avg_r = 0, avg_c = 0;
    clean_points(&R, &C, &avg_r, &avg_c);
    const int m = static_cast<int>(R.size());
    std::vector<Pt>& P = out->P;
    P.resize(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) P[i] = {double(R[i]), double(C[i])};
    out->cuts.clear();
    if (m == 1) return 0;

    // First cuts at turns of 90 degrees or more; the last point is always one.
    CutList first_cuts;
    int status = 0;
    for (int i = 2; i < m && status == 0; ++i) {
        const double dot = (P[i].r - P[i - 1].r) * (P[i - 1].r - P[i - 2].r) +
                           (P[i].c - P[i - 1].c) * (P[i - 1].c - P[i - 2].c);
        if (dot <= 0 && !first_cuts.push(i - 1)) status = -1;
    }
    if (status == 0 && !first_cuts.push(m - 1)) status = -1;
    if (status != 0) return -1;
    // Smoothing of dense lines, run by run.
    const double mavg = std::max(avg_r, avg_c);
    const i64 mi = static_cast<i64>(mavg);
    if (mi > 0 && width / mi > 10) {
        int s = 0;
        for (std::size_t k = 0; k < first_cuts.size(); ++k) {
            const int t = first_cuts.data()[k];
            if (t - s >= 2) {
                std::vector<Pt> orig(P.begin() + s, P.begin() + t + 1);
                for (int i = s + 1; i < t; ++i) {
                    const Pt a = orig[i - 1 - s], b = orig[i - s], c = orig[i + 1 - s];
                    P[i] = {0.25 * a.r + 0.5 * b.r + 0.25 * c.r, 0.25 * a.c + 0.5 * b.c + 0.25 * c.c};
                }
            }
            s = t;
        }
    }
    // Second cuts at self-crossings within each run, in increasing order.
    CutList cuts;
    int s = 0;
    for (std::size_t k = 0; k < first_cuts.size() && status == 0; ++k) {
        const int t = first_cuts.data()[k];
        if (!self_crossing_cuts(P, s, t, &cuts) || !cuts.push(t)) status = -1;
        s = t;
    }
    if (status != 0) return -1;
    out->cuts.assign(cuts.data(), cuts.data() + cuts.size());
    return 0;
}

// The lines made ready lately, the latest first: lines of 256 points and more,
// at most 16 of them and 64 MB. A page drawn in bands draws each of its lines
// again in every band, in the same order: a line that finds no room is not
// kept rather than pushing out one kept before it (which, band after band,
// would make every line again in every band). Room for a line is made by
// letting kept outlines go first: the lines stay made ready, and their
// outlines are made band by band, each band the part it shows.
class PreparedCache {
public:
    PreparedLine* find(int n, const i64* rows, const i64* cols, int width) {
        for (auto it = lines_.begin(); it != lines_.end(); ++it) {
            if (it->width != width || it->in_r.size() != static_cast<std::size_t>(n)) continue;
            if (!std::equal(rows, rows + n, it->in_r.begin()) ||
                !std::equal(cols, cols + n, it->in_c.begin()))
                continue;
            lines_.splice(lines_.begin(), lines_, it);
            return &lines_.front();
        }
        return nullptr;
    }
    // Keeps the line (its points as given copied in); answers the kept line,
    // or null when it is not kept.
    PreparedLine* keep(PreparedLine&& line, int n, const i64* rows, const i64* cols, int width) {
        if (n < kFrom || lines_.size() >= kLines) return nullptr;
        try {
            line.in_r.assign(rows, rows + n);
            line.in_c.assign(cols, cols + n);
            line.width = width;
            const std::size_t need = line.bytes();
            if (need > kBytes) return nullptr;
            for (auto it = lines_.rbegin(); it != lines_.rend() && bytes_ + need > kBytes; ++it)
                refuse_outline(&*it);
            if (bytes_ + need > kBytes) return nullptr;
            bytes_ += need;
            lines_.push_front(std::move(line));
        } catch (...) {
            return nullptr;
        }
        return &lines_.front();
    }
    // The kept line `line` grew by `more` bytes (its outline was kept); when
    // that leaves no room, its outline goes, for the rest of the page.
    void grew(PreparedLine* line, std::size_t more) {
        bytes_ += more;
        if (bytes_ > kBytes) refuse_outline(line);
    }
    // A kept line's outline of `less` bytes was let go.
    void shrank(std::size_t less) { bytes_ -= less; }
    void clear() {
        lines_.clear();
        bytes_ = 0;
    }

private:
    void refuse_outline(PreparedLine* line) {
        bytes_ -= line->outline.bytes;
        line->outline = KeptOutline{};
        line->outline_refused = true;
    }

    static constexpr int kFrom = 256;
    static constexpr std::size_t kLines = 16;
    static constexpr std::size_t kBytes = std::size_t{64} << 20;
    std::list<PreparedLine> lines_;
    std::size_t bytes_ = 0;
};

PreparedCache g_prepared;
bool g_keep_outlines = true;

}  // namespace

void swr_outline_forget() {
    g_prepared.clear();
}

void swr_outline_keep(bool on) {
    g_keep_outlines = on;
}

double swr_outline_extent(const SwrLineStyle& style, int half_width) {
    const double hw = half_width < 0 ? 0 : half_width;
    double m = 1.5 * hw;
    if (style.join == 0) m = std::max(m, style.miter_limit > 0 ? hw * style.miter_limit : hw);
    return m + 2;
}

double swr_outline_reach(const SwrLineStyle& style, int half_width) {
    return 2 * swr_outline_extent(style, half_width);
}

int swr_outline_polyline(int n, const i64* rows, const i64* cols, int half_width, const SwrLineStyle& style,
                         const SwrPolygonSink& out, const SwrDiscSink* discs, const SwrLineWindow* window,
                         bool keep_outline) {
    if (n < 1 || !rows || !cols) return 0;
    if (n == 2 && rows[0] == rows[1] && cols[0] == cols[1]) return 0;
    if (half_width < 0) half_width = 0;
    const double hw = half_width;
    const bool closed = n > 2 && rows[0] == rows[n - 1] && cols[0] == cols[n - 1];

    // The disc of radius half width, around the origin, made once per call.
    // (Or only its centre, to a disc sink.)
    std::vector<i64> disc_r, disc_c;
    int disc_n = 1024;
    if (!discs) {
        disc_r.resize(1024), disc_c.resize(1024);
        swr_circle_points(0, 0, half_width, &disc_n, disc_r.data(), disc_c.data());
    }

    PreparedLine* line = g_prepared.find(n, rows, cols, style.width);
    PreparedLine made;
    if (!line) {
        if (prepare_line(n, rows, cols, style.width, &made) != 0) {
            log_report(100, "swr_line_to_polygon: no memory for the cut list, outline stopped\n");
            return -1;
        }
        line = g_prepared.keep(std::move(made), n, rows, cols, style.width);
        if (!line) line = &made;
    }

    // On a banded page the outline of a kept line is made once (the part of
    // it that can reach the page) and handed again to each band it reaches.
    KeptOutline* record = nullptr;
    if (keep_outline && window && line != &made && !line->outline_refused && g_keep_outlines) {
        KeptOutline& k = line->outline;
        if (k.made && k.half_width == half_width && k.join == style.join && k.cap == style.cap &&
            k.miter_limit == style.miter_limit && k.disc_centres == (discs != nullptr)) {
            for (const OutlineItem& it : k.items) {
                if (it.r1 < window->first_row || it.r0 > window->last_row || it.c1 < window->first_col ||
                    it.c0 > window->last_col)
                    continue;
                if (it.disc) {
                    (*discs)(it.cr, it.cc);
                } else {
                    out(it.poly);
                }
            }
            return 0;
        }
        g_prepared.shrank(k.bytes);
        k = KeptOutline{};
        k.half_width = half_width, k.join = style.join, k.cap = style.cap, k.miter_limit = style.miter_limit;
        k.disc_centres = discs != nullptr;
        record = &k;
    }
    std::size_t recorded = 0;
    bool record_failed = false;
    auto emit = [&](const SwrPolygon& p) {
        if (record && !record_failed) {
            try {
                OutlineItem it{0, 0, 0, 0, false, 0, 0, p};
                if (!p.rows.empty()) {
                    const auto [r0, r1] = std::minmax_element(p.rows.begin(), p.rows.end());
                    const auto [c0, c1] = std::minmax_element(p.cols.begin(), p.cols.end());
                    it.r0 = *r0, it.r1 = *r1, it.c0 = *c0, it.c1 = *c1;
                }
                record->items.push_back(std::move(it));
                recorded += sizeof(OutlineItem) + p.rows.size() * 2 * sizeof(i64);
            } catch (...) {
                record_failed = true;
            }
        }
        out(p);
    };
    auto disc = [&](double r, double c) {
        const i64 cr = swr_round_coord(r), cc = swr_round_coord(c);
        if (discs) {
            if (record && !record_failed) {
                try {
                    record->items.push_back({cr - half_width,
                                             cr + half_width,
                                             cc - half_width,
                                             cc + half_width,
                                             true,
                                             cr,
                                             cc,
                                             {}});
                    recorded += sizeof(OutlineItem);
                } catch (...) {
                    record_failed = true;
                }
            }
            (*discs)(cr, cc);
            return;
        }
        SwrPolygon p;
        for (int i = 0; i < disc_n; ++i) {
            p.rows.push_back(cr + disc_r[i]);
            p.cols.push_back(cc + disc_c[i]);
        }
        emit(p);
    };
    // Ends the recording: the outline is kept when it was made whole.
    auto finish = [&](int status) {
        if (!record) return status;
        if (status != 0 || record_failed) {
            *record = KeptOutline{};
            return status;
        }
        record->made = true;
        record->bytes = recorded;
        g_prepared.grew(line, recorded);
        return status;
    };

    const std::vector<Pt>& P = line->P;
    const int m = static_cast<int>(P.size());
    if (m == 1) {
        disc(P[0].r, P[0].c);
        return finish(0);
    }

    // Only what can reach the page (without an open page, the window) is
    // made: the runs of a piece whose segments come within the outline's reach
    // of it (a segment's box). The runs depend on the page alone, not on the
    // band or the clip, so a page drawn in bands is the page drawn in one
    // band, pixel for pixel: each band fills the same polygons and takes its
    // rows of them. (Runs cut where the window ends would give other polygons
    // there: their ends and joins are rounded to other points, and their
    // outlines cleaned from other first points.) A line drawn again in each
    // band of a page costs each band the part of it that the page shows (and
    // a scan of its points), or nothing when its outline is kept.
    const double reach = swr_outline_reach(style, half_width);
    const SwrLineWindow page{0, swr_page.page_length - 1, 0, swr_page.page_width - 1};
    const bool page_known = swr_page_is_open() && swr_page.page_length > 0 && swr_page.page_width > 0;
    const SwrLineWindow* cull = page_known ? &page : record ? nullptr : window;
    const bool windowed = cull != nullptr;
    auto near_segment = [&](int j) {
        const Pt a = P[j - 1], b = P[j];
        return std::max(a.r, b.r) + reach >= double(cull->first_row) &&
               std::min(a.r, b.r) - reach <= double(cull->last_row) &&
               std::max(a.c, b.c) + reach >= double(cull->first_col) &&
               std::min(a.c, b.c) - reach <= double(cull->last_col);
    };

    const double miter_length = style.miter_limit > 0 ? hw * style.miter_limit : hw;
    // A line covers its width in pixels across: its sides lie (width - 1) / 2
    // from the centre line (the fill takes the pixels on both sides in), and
    // an even width moves the centre line half a pixel up and left, where the
    // screen puts the extra pixel of an even width.
    const bool even = half_width > 0 && style.width == 2 * half_width;
    const double side = even ? hw - 0.5 : hw;
    const double shift = even ? -0.5 : 0.0;
    auto at = [&](int i) { return Pt{P[i].r + shift, P[i].c + shift}; };
    const bool extend_ends = !closed && (style.cap == 0 || style.cap == 1);
    std::vector<Pt> sideA, sideB, prevA, prevB;
    std::vector<Pt> piece;
    int c = 0;
    const std::vector<int>& cut_points = line->cuts;
    int first_piece_start = -1;
    int prev_end = -1;  // the last point of the run whose sides prevA and prevB hold
    std::vector<Pt> firstA, firstB;

    // The join at p between the piece ending with segment before -> p and the
    // piece starting with segment p -> after.
    auto join_polygon = [&](Pt before, Pt p, Pt after, const std::vector<Pt>& pa, const std::vector<Pt>& pb,
                            const std::vector<Pt>& ca, const std::vector<Pt>& cb) {
        if (pa.size() < 2 || ca.size() < 2) return;
        if (style.join == 1) {
            disc(p.r, p.c);
            return;
        }
        const Pt u{pb.back().r - p.r, pb.back().c - p.c};
        const Pt v{cb.front().r - p.r, cb.front().c - p.c};
        const bool use_a = u.r * v.c - u.c * v.r >= 0;
        const std::vector<Pt>& prev_side = use_a ? pa : pb;
        const std::vector<Pt>& cur_side = use_a ? ca : cb;
        const Pt A = prev_side.back(), B = cur_side.front();
        SwrPolygon poly;
        add(&poly, p);
        add(&poly, A);
        if (style.join == 0) {
            // The crossing of the two offset lines on the chosen side.
            const double d = use_a ? side : -side;
            Pt w{};
            double f = 0;
            if (offset_crossing(side_offset(before, p, d), side_offset(p, after, d), &w, &f)) {
                Pt M{p.r + f * w.r, p.c + f * w.c};
                bool ok = std::isfinite(M.r) && std::isfinite(M.c);
                if (!ok || (M.r - A.r) * (B.r - M.r) + (M.c - A.c) * (B.c - M.c) < 0)
                    ok = miter_point(p, w, f, miter_length, &M);
                if (ok) add(&poly, M);
            }
        }
        add(&poly, B);
        add(&poly, p);
        if (area2(poly) != 0) emit(poly);
    };

    // The outline of points a..b of the piece that starts at point c: its
    // sides, the join with the run before when that ended at a, the discs at
    // its inner points, the caps at the line's ends.
    auto run = [&](int a, int b) {
        piece.assign(P.begin() + a, P.begin() + b + 1);
        for (Pt& v : piece) v.r += shift, v.c += shift;
        const bool is_first = a == 0;
        const bool is_last = b == m - 1;
        // Ends extended for a projecting or triangle cap.
        Pt tip_start{}, tip_end{};
        if (extend_ends && (is_first || is_last)) {
            const int np = static_cast<int>(piece.size());
            double er0, ec0, er1, ec1;
            if (is_first) {
                swr_extend_segment(piece[0].r, piece[0].c, piece[1].r, piece[1].c, side, &er0, &ec0, &er1,
                                   &ec1);
                tip_start = {er0, ec0};
                if (style.cap == 0) piece[0] = tip_start;
            }
            if (is_last) {
                swr_extend_segment(piece[np - 2].r, piece[np - 2].c, piece[np - 1].r, piece[np - 1].c, side,
                                   &er0, &ec0, &er1, &ec1);
                tip_end = {er1, ec1};
                if (style.cap == 0) piece[np - 1] = tip_end;
            }
        }
        offset_piece(piece, side, style.join, miter_length, &sideA);
        offset_piece(piece, -side, style.join, miter_length, &sideB);
        {
            // Side A, (triangle tip), side B reversed, (triangle tip), closed.
            const bool tips = extend_ends && style.cap == 1;
            std::vector<i64> orow, ocol;
            auto push = [&](Pt v) {
                orow.push_back(swr_round_coord(v.r));
                ocol.push_back(swr_round_coord(v.c));
            };
            for (const Pt& v : sideA) push(v);
            if (tips && is_last) push(tip_end);
            for (auto it = sideB.rbegin(); it != sideB.rend(); ++it) push(*it);
            if (tips && is_first) push(tip_start);
            if (!sideA.empty()) push(sideA.front());
            double ar, ac;
            clean_points(&orow, &ocol, &ar, &ac);
            if (orow.size() >= 3) {
                SwrPolygon poly;
                poly.rows = std::move(orow);
                poly.cols = std::move(ocol);
                emit(poly);
            }
        }
        if (is_first) {
            if (style.cap == 3) disc(P[0].r, P[0].c);
            first_piece_start = a;
            firstA = sideA;
            firstB = sideB;
        } else if (prev_end == a && a == c) {
            join_polygon(at(a - 1), at(a), at(a + 1), prevA, prevB, sideA, sideB);
        }
        if (style.join == 1)
            for (int i = a + 1; i < b; ++i) disc(P[i].r, P[i].c);
        if (is_last) {
            if (closed && first_piece_start >= 0 &&
                !(is_first && piece.size() >= 3 && piece.front().r == piece.back().r &&
                  piece.front().c == piece.back().c)) {
                join_polygon(at(m - 2), at(m - 1), at(1), sideA, sideB, firstA, firstB);
            } else if (!closed && style.cap == 3) {
                disc(P[m - 1].r, P[m - 1].c);
            }
        }
        prevA.swap(sideA);
        prevB.swap(sideB);
        prev_end = b;
    };

    for (std::size_t k = 0; k < cut_points.size(); ++k) {
        const int d = cut_points[k];
        if (d <= c) continue;
        // A closed piece whose closing point can reach the window is made
        // whole: its sides join around that point.
        const bool piece_closed = d - c >= 2 && P[c].r == P[d].r && P[c].c == P[d].c;
        if (!windowed || (piece_closed && (near_segment(c + 1) || near_segment(d)))) {
            run(c, d);
        } else {
            for (int j = c + 1; j <= d; ++j) {
                if (!near_segment(j)) continue;
                const int a = j - 1;
                while (j + 1 <= d && near_segment(j + 1)) ++j;
                run(a, j);
            }
        }
        c = d;
    }
    return finish(0);
}
