// Paths of glyph outlines: growing storage, flattening of cubic curves and
// bounds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dara_mem.h"
#include "platform/fonts/fnt_internal.h"

namespace fnt_detail {
namespace {

// Grows an array to hold at least `need` items of `item` bytes.
template <typename T>
bool grow(T*& data, std::size_t* capacity, std::size_t need) {
    // Doubles from at least 16 items until `need` fits, so a long run of appends reallocates
    // rarely: a need of 17 at capacity 16 gives 32. `data` and `*capacity` change only once the
    // allocation has succeeded.
    if (need <= *capacity) return true;
    std::size_t cap = std::max<std::size_t>(*capacity, 16);
    while (cap < need) {
        if (cap > SIZE_MAX / 2 / sizeof(T)) return false;
        cap *= 2;
    }
    void* p = DARA_RALOC(data, cap * sizeof(T));
    if (!p) return false;
    data = static_cast<T*>(p);
    *capacity = cap;
    return true;
}

// Both arrays get their room before either count moves, so a failed append leaves the path's
// contents as they were. With n = 0, as for a close, `pts` may be null because it is not read.
int add(FntPath* path, std::uint8_t op, const FntPoint* pts, std::size_t n) {
    if (!path) return FNT_ERR_ARG;
    if (!grow(path->ops, &path->op_capacity, path->op_count + 1) ||
        !grow(path->points, &path->point_capacity, path->point_count + n))
        return FNT_ERR_NOMEM;
    path->ops[path->op_count++] = op;
    for (std::size_t i = 0; i < n; ++i) path->points[path->point_count++] = pts[i];
    return FNT_OK;
}

}  // namespace

int path_move(FntPath* path, FntPoint p) {
    return add(path, FNT_PATH_MOVE, &p, 1);
}
int path_line(FntPath* path, FntPoint p) {
    return add(path, FNT_PATH_LINE, &p, 1);
}
int path_cubic(FntPath* path, FntPoint c1, FntPoint c2, FntPoint end) {
    FntPoint pts[3] = {c1, c2, end};
    return add(path, FNT_PATH_CUBIC, pts, 3);
}
int path_close(FntPath* path) {
    return add(path, FNT_PATH_CLOSE, nullptr, 0);
}

// Only lowers the counts and keeps the storage. Both counts must be taken at the same moment, or
// ops and points no longer pair up.
void path_truncate(FntPath* path, std::size_t op_count, std::size_t point_count) {
    if (op_count < path->op_count) path->op_count = op_count;
    if (point_count < path->point_count) path->point_count = point_count;
}

}  // namespace fnt_detail

// Needed before the first append, because grow reads the pointer and the capacity. On a path that
// owns storage it would lose the pointers.
void fnt_path_init(FntPath* path) {
    if (path) std::memset(path, 0, sizeof *path);
}

void fnt_path_free(FntPath* path) {
    if (!path) return;
    DARA_FREE(path->ops);
    DARA_FREE(path->points);
    fnt_path_init(path);
}

void fnt_path_clear(FntPath* path) {
    if (!path) return;
    path->op_count = 0;
    path->point_count = 0;
}

// Walks the ops with `pi` as the index of the next unread point: a move or line takes one, a cubic
// three, a close none. `cur` is the last end point, where a cubic starts. An op that wants more
// points than are left gives FNT_ERR_ARG, and `out` then keeps what was added so far.
int fnt_path_flatten(const FntPath* in, double tolerance, FntPath* out) {
    using namespace fnt_detail;
    if (!in || !out || in == out) return FNT_ERR_ARG;
    if (!(tolerance >= 0.01)) tolerance = 0.01;  // also catches NaN
    fnt_path_clear(out);
    std::size_t pi = 0;
    FntPoint cur{0, 0};
    for (std::size_t i = 0; i < in->op_count; ++i) {
        int st = FNT_OK;
        switch (in->ops[i]) {
            case FNT_PATH_MOVE:
            case FNT_PATH_LINE:
                if (pi + 1 > in->point_count) return FNT_ERR_ARG;
                cur = in->points[pi++];
                st = in->ops[i] == FNT_PATH_MOVE ? path_move(out, cur) : path_line(out, cur);
                break;
            case FNT_PATH_CUBIC: {
                if (pi + 3 > in->point_count) return FNT_ERR_ARG;
                FntPoint p0 = cur, p1 = in->points[pi], p2 = in->points[pi + 1], p3 = in->points[pi + 2];
                pi += 3;
                // A uniform split into n pieces strays at most 3/4 * d / n^2 from
                // the curve, d being the larger second difference of the controls.
                double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
                double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
                double d = std::max(d1, d2);
                // Controls (0,0), (0,10), (10,10), (10,0) with tolerance 0.1 give d of about 14.14
                // and a root of about 10.3, so n is 11.
                double nf = std::ceil(std::sqrt(0.75 * d / tolerance));
                // Evenly spaced controls on a straight line give d = 0 and still need one line.
                // The negated test also turns NaN into 1, and the cap keeps the cast to int in
                // range.
                int n = !(nf >= 1) ? 1 : nf > 1000 ? 1000 : static_cast<int>(nf);
                for (int k = 1; k <= n && st == FNT_OK; ++k) {
                    double t = static_cast<double>(k) / n, s = 1 - t;
                    double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, e = t * t * t;
                    FntPoint q{a * p0.x + b * p1.x + c * p2.x + e * p3.x,
                               a * p0.y + b * p1.y + c * p2.y + e * p3.y};
                    if (k == n) q = p3;
                    st = path_line(out, q);
                }
                cur = p3;
                break;
            }
            case FNT_PATH_CLOSE:
                st = path_close(out);
                break;
            default:
                return FNT_ERR_ARG;
        }
        if (st != FNT_OK) return st;
    }
    return FNT_OK;
}

// With cubics the box may be larger than the drawn curve. Null output pointers are skipped.
int fnt_path_bounds(const FntPath* path, double* left, double* top, double* right, double* bottom) {
    if (!path || path->point_count == 0) return FNT_ERR_ARG;
    double x0 = path->points[0].x, x1 = x0, y0 = path->points[0].y, y1 = y0;
    for (std::size_t i = 1; i < path->point_count; ++i) {
        x0 = std::min(x0, path->points[i].x);
        x1 = std::max(x1, path->points[i].x);
        y0 = std::min(y0, path->points[i].y);
        y1 = std::max(y1, path->points[i].y);
    }
    if (left) *left = x0;
    if (top) *top = y0;
    if (right) *right = x1;
    if (bottom) *bottom = y1;
    return FNT_OK;
}
