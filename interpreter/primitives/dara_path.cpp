// Paths: BEGIN and END COMPOUND LINE (one continuous outline of lines,
// arcs and Bezier curves, drawn at its END with joins between the pieces) and
// BEGIN and END COMPOUND TEXT PATH (the path along which later text is set,
// measured into the segment length table). Both gather their primitives into
// a path record of points (doubles, device units) and two-word ops.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_figures.h"
#include "interpreter/primitives/dara_prim.h"

namespace {

constexpr int kPointStep = 512;
constexpr int kOpStep = 32;
// The limit applies to the points and to the op words alike, which keeps every capacity computed
// in 64 bits small enough for the int counters it is cast back to.
constexpr std::int64_t kMaxPathPoints = std::int64_t{1} << 26;
// From the second batch on, one of the 128 places holds the repeated point, so such a batch brings
// at most 127 new ones.
constexpr int kLineBatch = 128;  // device points of one polyline call of a line op
constexpr double kPi = std::numbers::pi;

// The path that gathers: the innermost open path construct's.
dara_path_record* gathering() {
    // Searches the construct stack from the innermost entry outwards and passes over figures and
    // regions, which have collectors of their own. With no path construct open the result is null,
    // and the collectors then keep nothing and answer 0.
    dara_figure_state* f = dara_figures();
    if (!f) return nullptr;
    for (int d = f->depth - 1; d >= 0; d--) {
        if (f->kinds[d] == DARA_CONSTRUCT_TEXT_PATH) return &f->text_path;
        if (f->kinds[d] == DARA_CONSTRUCT_LINE) return &f->line_path;
    }
    return nullptr;
}

// Needs a successful dara_path_reserve for n points first, as nothing is checked here. The caller
// must fill all n pairs at the returned address, which the next reserve may invalidate by moving
// the block.
double* add_op(dara_path_record* p, int kind, int n) {
    p->ops[p->op_words++] = kind;
    p->ops[p->op_words++] = n;
    p->free_ops -= 2;
    double* at = p->points + 2 * static_cast<std::int64_t>(p->point_count);
    p->point_count += n;
    p->free_points -= n;
    return at;
}

// Turns (x, y) by angle a.
void turn(double a, double* x, double* y) {
    const double c = std::cos(a), s = std::sin(a);
    // Both results are worked out before either is stored, because the new y still needs the old
    // x.
    const double nx = *x * c - *y * s, ny = *x * s + *y * c;
    *x = nx;
    *y = ny;
}

// The unit-circle cubic of the arc of half-angle theta about angle phi:
// four points into out (x, y pairs).
void arc_cubic(double theta, double phi, double out[8]) {
    const double c = std::cos(theta), s = std::sin(theta);
    // k puts the middle of the cubic on the circle: its x there is c + 3k/4 = 1. h places the
    // inner points on the tangents at the ends. For a quarter turn, theta = pi/4, k is about
    // 0.3905 and h about 0.3166. A negative theta mirrors the points, so the curve runs the other
    // way; s = 0 is kept out of the division.
    const double k = 4.0 * (1 - c) / 3.0;
    const double h = s != 0 ? s - c * k / s : 0;
    // Built symmetrically about the x axis, from angle -theta to theta, and then turned so that
    // its middle lies at phi.
    const double local[8] = {c, -s, c + k, -h, c + k, h, c, s};
    for (int i = 0; i < 4; i++) {
        double x = local[2 * i], y = local[2 * i + 1];
        turn(phi, &x, &y);
        out[2 * i] = x;
        out[2 * i + 1] = y;
    }
}

// Where op j (0-based in ops) begins in the points, and the op's values.
struct OpWalk {
    // next() only reads the current op and does not move, so each turn of a loop must end with
    // advance(n), given the same n, to keep word and index in step.
    const dara_path_record* p;
    int word = 0;
    std::int64_t index = 0;  // first point of the current op
    bool next(int* kind, int* n) {
        if (!p || word + 1 >= p->op_words) return false;
        *kind = p->ops[word];
        *n = p->ops[word + 1];
        // An op that would reach beyond the gathered points ends the walk, so readers can use all
        // n points unchecked.
        if (*n < 0 || index + *n > p->point_count) return false;
        return true;
    }
    void advance(int n) {
        word += 2;
        index += n;
    }
};

bool differs(const double* a, const double* b) {
    return a[0] != b[0] || a[1] != b[1];
}

int draw_line_op(const double* pts, int n, dara_line_attr* line) {
    dara_point buf[kLineBatch];
    int status = 0;
    int i = 0;
    // With 200 points the first call takes points 0 to 127; the second repeats point 127 and goes
    // on with 128 to 199, 73 points in all, so the line has no gap between batches.
    while (i < n) {
        int k = 0;
        if (i > 0) {  // the batch goes on from the last point of the one before
            buf[k++] = {dara_round(pts[2 * (i - 1)]), dara_round(pts[2 * (i - 1) + 1])};
        }
        while (k < kLineBatch && i < n) {
            buf[k++] = {dara_round(pts[2 * i]), dara_round(pts[2 * i + 1])};
            i++;
        }
        dara_primitive rec = {};
        rec.count = k;
        rec.points = buf;
        status = dara_call_slot(DARA_SLOT_POLYLINE, line, &rec);
    }
    return status;
}

int draw_join(const double* a, const double* b, dara_line_attr* line) {
    dara_point two[2] = {{dara_round(a[0]), dara_round(a[1])}, {dara_round(b[0]), dara_round(b[1])}};
    dara_primitive rec = {};
    rec.count = 2;
    rec.points = two;
    return dara_call_slot(DARA_SLOT_POLYLINE, line, &rec);
}

double distance(const double* a, const double* b) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// The segment length table of the text path: gaps, line segments, cubics.
int build_segments(dara_figure_state* f) {
    const dara_path_record* p = &f->text_path;
    std::int64_t entries = 0;
    OpWalk w{p};
    int kind, n;
    // The first pass only counts, the second measures; both must apply the same rules or the table
    // would not fit. A line op of 3 points followed by a chain of 7 points that starts elsewhere
    // gives 2 segments, 1 gap and 2 cubics: 5 entries.
    while (w.next(&kind, &n)) {
        const double* first = p->points + 2 * w.index;
        // The ops' points lie back to back, so first - 2 is the last point of the op before; the
        // test on index keeps the first op from reading ahead of the array.
        if (w.index > 0 && n > 0 && differs(first - 2, first)) entries++;
        if (kind == 0)
            entries += std::max(n - 1, 0);
        else
            entries += std::max((n - 1) / 3, 0);
        w.advance(n);
    }
    // BEGIN has already freed the old table, so a path without segments ends with an empty one.
    if (entries == 0) return 0;
    auto* table = static_cast<double*>(DARA_ALOC(static_cast<std::size_t>(entries) * sizeof(double)));
    if (!table) return DARA_ST_NO_MEMORY;
    std::int64_t e = 0;
    w = OpWalk{p};
    while (w.next(&kind, &n) && e < entries) {
        const double* first = p->points + 2 * w.index;
        if (w.index > 0 && n > 0 && differs(first - 2, first)) table[e++] = distance(first - 2, first);
        if (kind == 0) {
            for (int i = 0; i + 1 < n; i++) table[e++] = distance(first + 2 * i, first + 2 * i + 2);
        } else {
            for (int m = 0; m < (n - 1) / 3; m++) {
                double length = 0;
                // Neighbouring cubics of a chain share a point, so cubic m starts 3m points, or 6m
                // doubles, into the op.
                dara_bezier_length(&length, first + 6 * m, 0);
                table[e++] = length;
            }
        }
        w.advance(n);
    }
    // The state owns the table from here on; it is freed by the next BEGIN COMPOUND TEXT PATH or
    // by dara_figure_release.
    f->segments = table;
    f->segment_count = static_cast<int>(e);
    return 0;
}

}  // namespace

int dara_bezier_length(double* result, const double* points, int mode) {
    if (!result || !points) return DARA_ST_REFUSED;
    dara_prim_bezier rec = {};
    rec.continuity = 1;
    rec.curves = 1;
    rec.points = points;
    // Mode 0 starts the result from zero, while any other mode leaves the caller's value in place
    // for em_polybezier. The mode travels as an integer in the argument pointer, and the result's
    // address takes the device's place.
    if (mode == 0) *result = 0;
    return em_polybezier(result, reinterpret_cast<void*>(static_cast<std::intptr_t>(mode == 0 ? 0 : 1)),
                         &rec);
}

void dara_path_release(dara_path_record* path) {
    DARA_FREE(path->points);
    // Counts and free space are reset together with the pointers, so no later append can count on
    // room in a freed block.
    DARA_FREE(path->ops);
    *path = dara_path_record{};
}

int dara_path_open(dara_path_record* path, int kind) {
    dara_path_release(path);
    // Both blocks are obtained before the push, so a lack of memory leaves the slot table
    // untouched. The path takes them over only once the push has succeeded; until then each
    // failing exit frees them here.
    auto* points = static_cast<double*>(DARA_ALOC(2 * kPointStep * sizeof(double)));
    auto* ops = static_cast<int*>(DARA_ALOC(kOpStep * sizeof(int)));
    if (!points || !ops) {
        DARA_FREE(points);
        DARA_FREE(ops);
        return DARA_ST_NO_MEMORY;
    }
    const int status = dara_construct_push(kind);
    if (status != 0) {
        DARA_FREE(points);
        DARA_FREE(ops);
        return status;
    }
    path->points = points;
    path->free_points = kPointStep;
    path->ops = ops;
    path->free_ops = kOpStep;
    return 0;
}

int dara_path_close(int kind) {
    // Only the slots are put back. The gathered points stay in the record for the END that called,
    // and are freed by the next open or by dara_figure_release.
    return dara_construct_pop(kind);
}

int dara_path_reserve(dara_path_record* p, int n) {
    if (n < 0) return DARA_ST_TOO_FEW_POINTS;
    // Makes room for one op of two words. The first 32 words take 15 ops as they are, and the
    // 16th, finding 2 words left, makes the block grow.
    if (p->free_ops <= 2) {
        const std::int64_t words = std::int64_t{p->op_words} + p->free_ops + kOpStep;
        if (words > kMaxPathPoints) return DARA_ST_NO_MEMORY;
        auto* ops = static_cast<int*>(DARA_RALOC(p->ops, static_cast<std::size_t>(words) * sizeof(int)));
        if (!ops) return DARA_ST_NO_MEMORY;
        p->ops = ops;
        p->free_ops += kOpStep;
    }
    if (p->free_points < std::int64_t{n} + 1) {
        // Asks for one point more than n and rounds the shortfall up to whole steps. For n = 600
        // in a new path, 601 - 512 = 89 are lacking, so the block grows by 512 to 1024 points.
        const std::int64_t need = std::int64_t{n} + 1 - p->free_points;
        const std::int64_t grow = (need + kPointStep - 1) / kPointStep * kPointStep;
        const std::int64_t capacity = std::int64_t{p->point_count} + p->free_points + grow;
        if (capacity > kMaxPathPoints) return DARA_ST_NO_MEMORY;
        auto* points = static_cast<double*>(
            DARA_RALOC(p->points, static_cast<std::size_t>(capacity) * 2 * sizeof(double)));
        if (!points) return DARA_ST_NO_MEMORY;
        p->points = points;
        p->free_points = static_cast<int>(capacity - p->point_count);
    }
    return 0;
}

int dara_path_polyline(void*, void*, void* record) {
    dara_path_record* p = gathering();
    const auto* rec = static_cast<const dara_primitive*>(record);
    if (!p || !rec || !rec->points || rec->count <= 0) return 0;
    const int status = dara_path_reserve(p, rec->count);
    if (status != 0) return status;
    double* at = add_op(p, 0, rec->count);
    for (int i = 0; i < rec->count; i++) {
        at[2 * i] = rec->points[i].x;
        at[2 * i + 1] = rec->points[i].y;
    }
    return 0;
}

int dara_path_polybezier(void*, void*, void* record) {
    dara_path_record* p = gathering();
    const auto* rec = static_cast<const dara_prim_bezier*>(record);
    if (!p || !rec || !rec->points || rec->curves <= 0) return 0;
    // Caps the curves at 2^24, so that 3 * curves + 1 below cannot overflow an int.
    if (rec->curves > kMaxPathPoints / 4) return DARA_ST_NO_MEMORY;
    // Continuity 2 means that neighbouring curves share their end points: 5 curves arrive as 16
    // points and become one op of kind 2.
    if (rec->continuity == 2) {
        const int c = 3 * rec->curves + 1;
        const int status = dara_path_reserve(p, c);
        if (status != 0) return status;
        double* at = add_op(p, 2, c);
        std::copy(rec->points, rec->points + 2 * c, at);
        return 0;
    }
    // Discontinuous: each curve is an op of its own, so that the readers'
    // (c - 1) / 3 rule holds.
    for (int k = 0; k < rec->curves; k++) {
        // When room runs out part way, the curves already added stay in the path as complete ops.
        const int status = dara_path_reserve(p, 4);
        if (status != 0) return status;
        double* at = add_op(p, 1, 4);
        std::copy(rec->points + 8 * k, rec->points + 8 * k + 8, at);
    }
    return 0;
}

int dara_path_circular_arc(void*, void*, void* record) {
    dara_path_record* p = gathering();
    const auto* rec = static_cast<const dara_prim_arc*>(record);
    if (!p || !rec) return 0;
    double a0 = std::atan2(rec->sy - rec->cy, rec->sx - rec->cx);
    double a1 = std::atan2(rec->ey - rec->cy, rec->ex - rec->cx);
    // Brings both angles from atan2's range of -pi to pi up to 0 to 2 pi, which the comparisons
    // below rely on.
    if (a0 < 0) a0 += 2 * kPi;
    if (a1 < 0) a1 += 2 * kPi;
    if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(rec->radius)) return 0;
    if (a0 == a1) {  // a full turn
        a0 = 0;
        a1 = rec->clockwise ? -2 * kPi : 2 * kPi;
    } else if (!rec->clockwise) {
        // The later angle gets the extra turn, so the sweep is positive here and negative for
        // clockwise arcs. From 270 to 90 degrees the end becomes 450 and the sweep 180; clockwise
        // from 90 to 270 the start becomes 450 and the sweep -180.
        if (a1 < a0) a1 += 2 * kPi;
    } else if (a0 < a1) {
        a0 += 2 * kPi;
    }
    // One cubic for up to a quarter turn; a longer arc is cut into equal
    // cubics of at most a quarter turn each (a full turn: four).
    const double sweep = a1 - a0;
    // The 1e-9 keeps rounding noise on an exact multiple of a quarter turn from adding a cubic. A
    // sweep of 200 degrees gives ceil(2.22) = 3 cubics of about 66.7 degrees, stored as 10 points.
    const int pieces = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)), 1, 4);
    const int c = 3 * pieces + 1;
    const int status = dara_path_reserve(p, c);
    if (status != 0) return status;
    double* at = add_op(p, pieces == 1 ? 1 : 2, c);
    const double theta = sweep / pieces * 0.5;
    const double r = rec->radius;
    for (int k = 0; k < pieces; k++) {
        double unit[8];
        // Piece k is centred an odd number of half-angles from the start: theta, 3 theta, 5 theta
        // and so on.
        arc_cubic(theta, a0 + theta * (2 * k + 1), unit);
        // From the second piece on, point 0 is skipped because the piece before has already stored
        // it as its last.
        for (int i = k == 0 ? 0 : 1; i < 4; i++) {
            double* q = at + 2 * (3 * k + i);
            q[0] = rec->cx + std::trunc(r * unit[2 * i]);
            q[1] = rec->cy + std::trunc(r * unit[2 * i + 1]);
        }
    }
    return 0;
}

int dara_path_elliptical_arc(void*, void*, void* record) {
    dara_path_record* p = gathering();
    const auto* rec = static_cast<const dara_prim_ellipse*>(record);
    if (!p || !rec || rec->id != 18) return 0;
    const double ux = rec->d1x - rec->cx, uy = rec->d1y - rec->cy;
    const double vx = rec->d2x - rec->cx, vy = rec->d2y - rec->cy;
    // The determinant of the two half-diameters measured from the centre; it is zero when they are
    // parallel or one has no length, and the angle computation divides by it.
    const double det = ux * vy - vx * uy;
    if (det == 0 || !std::isfinite(det)) return 0;  // the conjugate diameters do not span an ellipse
    auto angle = [&](double wx, double wy) {
        // Writes w as x * u + y * v by Cramer's rule and takes the angle of (x, y). In these
        // coordinates the ellipse is the unit circle, so its arc can be built like a circular one.
        double t = std::atan2((ux * wy - uy * wx) / det, (vy * wx - vx * wy) / det);
        if (t < 0) t += 2 * kPi;
        return t;
    };
    const double t0 = angle(rec->svx, rec->svy);
    double t1 = angle(rec->evx, rec->evy);
    if (!std::isfinite(t0) || !std::isfinite(t1)) return 0;
    if (t1 < t0) t1 += 2 * kPi;
    const double sweep = t1 - t0;
    // Whole quarters come first and the remainder gets a cubic of its own: 200 degrees gives q = 2
    // and 20 degrees left, so 3 cubics and 10 points. The cap of 3 leaves a sweep that rounds to a
    // full turn with 3 quarters and a remainder, never 5 cubics.
    const int q = std::clamp(static_cast<int>(sweep / (kPi / 2)), 0, 3);
    const double rho = sweep - q * (kPi / 2);
    const bool rest = rho > 1e-12;
    const int cubics = q + (rest ? 1 : 0);
    // Equal start and end angles give a sweep of 0 and record nothing, whereas the circular arc
    // takes them for a full turn.
    if (cubics == 0) return 0;
    const int c = 3 * cubics + 1;
    const int status = dara_path_reserve(p, c);
    if (status != 0) return status;
    // Holds the largest case, 4 cubics with shared ends: 13 points of two values.
    double unit[26];
    constexpr double k = 0.552;
    const double quarter[8] = {1, 0, 1, k, k, 1, 0, 1};
    for (int j = 0; j < q; j++) {
        for (int i = j == 0 ? 0 : 1; i < 4; i++) {
            double x = quarter[2 * i], y = quarter[2 * i + 1];
            turn(j * kPi / 2, &x, &y);
            unit[2 * (3 * j + i)] = x;
            unit[2 * (3 * j + i) + 1] = y;
        }
    }
    if (rest) {
        double part[8];
        const double theta = rho / 2;
        // The remainder begins where the quarters end, so its middle lies half of rho beyond them.
        arc_cubic(theta, q * kPi / 2 + theta, part);
        for (int i = q == 0 ? 0 : 1; i < 4; i++) {
            unit[2 * (3 * q + i)] = part[2 * i];
            unit[2 * (3 * q + i) + 1] = part[2 * i + 1];
        }
    }
    double* at = add_op(p, cubics > 1 ? 2 : 1, c);
    for (int i = 0; i < c; i++) {
        double x = unit[2 * i], y = unit[2 * i + 1];
        // The curve was built from angle 0; it is turned to the start angle while still on the
        // unit circle, and only then mapped onto the ellipse. An affine map of the control points
        // maps the whole cubic, so no refitting is needed.
        turn(t0, &x, &y);
        at[2 * i] = rec->cx + x * ux + y * vx;
        at[2 * i + 1] = rec->cy + x * uy + y * vy;
    }
    return 0;
}

int dara_begin_compound_line() {
    dara_figure_state* f = dara_figures();
    if (!f) return DARA_ST_NOT_OPEN;
    if (f->line_open) return 5;
    // The line attributes are taken at BEGIN and used by END, so changes made while the path is
    // open do not affect how it is drawn.
    dara_attr_line(&f->line_attr);
    const int status = dara_path_open(&f->line_path, DARA_CONSTRUCT_LINE);
    if (status != 0) return status;
    f->line_open = 1;
    return 0;
}

int dara_end_compound_line() {
    dara_figure_state* f = dara_figures();
    if (!f || !f->line_open) return 5;
    // Popping comes before drawing, so that the slot calls below meet the table in force at BEGIN
    // and not this path's own collectors. If another construct is still open inside, the pop is
    // refused and the line stays open.
    if (dara_path_close(DARA_CONSTRUCT_LINE) != 0) return 5;
    f->line_open = 0;
    const dara_path_record* p = &f->line_path;
    dara_line_attr* line = &f->line_attr;
    int status = 0;
    OpWalk w{p};
    int kind, n;
    while (w.index < p->point_count && w.next(&kind, &n)) {
        const double* first = p->points + 2 * w.index;
        // Pieces that do not meet exactly are linked by a straight line from the last point of one
        // to the first of the next.
        if (w.index > 0 && n > 0 && differs(first - 2, first)) status = draw_join(first - 2, first, line);
        if (kind == 0) {
            if (n > 0) status = draw_line_op(first, n, line);
        } else if (n >= 4) {
            dara_prim_bezier rec = {};
            rec.continuity = kind == 1 && n == 4 ? 1 : 2;  // a chain shares its end points
            rec.curves = (n - 1) / 3;
            rec.points = first;
            // The join is changed for the curve call only and put back at once, since later line
            // ops and links use the same attributes.
            const int join = line->join;
            line->join = 3;
            status = dara_call_slot(DARA_SLOT_POLYBEZIER, line, &rec);
            line->join = join;
        }
        w.advance(n);
    }
    return status;
}

int dara_begin_compound_text_path() {
    dara_figure_state* f = dara_figures();
    if (!f) return DARA_ST_NOT_OPEN;
    if (f->text_open) return 5;
    // The old lengths go before the open is tried, so a BEGIN that fails leaves no table from an
    // earlier path.
    DARA_FREE(f->segments);
    f->segment_count = 0;
    const int status = dara_path_open(&f->text_path, DARA_CONSTRUCT_TEXT_PATH);
    if (status != 0) return status;
    f->text_open = 1;
    return 0;
}

int dara_end_compound_text_path() {
    dara_figure_state* f = dara_figures();
    if (!f || !f->text_open) return 5;
    if (dara_path_close(DARA_CONSTRUCT_TEXT_PATH) != 0) return 5;
    f->text_open = 0;
    // Measuring happens after the path is closed, so a failure to get the table still leaves the
    // slots restored and the construct ended.
    return build_segments(f);
}
