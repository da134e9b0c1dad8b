// Device-space geometry of the drawing-context facade: shapes (figures of
// points in device pixels, pixel (x, y) centred on the point (x, y)) and
// regions (sets of whole pixels kept as bands of equal rows, each band a sorted
// list of half-open spans [x0, x1)).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gdi_geom {

struct DPoint {
    double x;
    double y;
};

struct Figure {
    std::vector<DPoint> points;
    bool closed = false;
};

struct Shape {
    std::vector<Figure> figures;
    bool empty() const { return figures.empty(); }
};

struct IRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool empty() const { return right <= left || bottom <= top; }
};

// A crossing's pixel column (or a row): ceil(x) without branches, x first kept within [lo, hi]
// (a NaN gives lo); the same value as clamping the ceiling, since lo and hi are whole. The scan
// conversion's columns and the round pens' spans are worked out alike.
inline int ceil_clamped(double x, int lo, int hi) {
    double c = x > lo ? x : lo;
    c = c < hi ? c : hi;
    const int t = static_cast<int>(c);  // toward zero; c lies in [lo, hi]
    return t + (static_cast<double>(t) < c ? 1 : 0);
}

struct Band {
    int y0, y1;
    std::vector<int> spans;  // x0, x1, x0, x1, ...
};

struct Region {
    std::vector<Band> bands;

    static Region from_rect(const IRect& r);
    bool empty() const { return bands.empty(); }
    bool contains(int x, int y) const;
    IRect box() const;
    std::size_t rect_count() const;
    // Calls f(left, top, right, bottom) for every rectangle of the bands.
    template <typename F>
    void for_each_rect(F&& f) const {
        for (const Band& b : bands)
            for (std::size_t i = 0; i + 1 < b.spans.size(); i += 2) f(b.spans[i], b.y0, b.spans[i + 1], b.y1);
    }
};

enum class Op { And, Or, Xor, Diff };
Region combine(const Region& a, const Region& b, Op op);

// The pixels whose centres lie inside the shape (every figure taken as closed), by the even-odd
// (alternate) or non-zero (winding) rule, left and top edges included, within `bounds`.
Region rasterize(const Shape& shape, bool winding, const IRect& bounds);

// The same pixels as rasterize, row by row without building a region: calls
// row(context, y, spans, count) for every row that has pixels, top to bottom,
// with `count` ints of sorted, disjoint spans x0, x1, x0, x1, ... Nothing is
// reported for a shape with a point that is not finite.
using RowSink = void (*)(void* context, int y, const int* spans, std::size_t count);
void rasterize_rows(const Shape& shape, bool winding, const IRect& bounds, RowSink row, void* context);

// The same, with rows of one span each handed on many at a time where the scan
// gives them so (the walk of small convex figures): span_rows(context, ys,
// spans, n) for n rows ys[k], top to bottom, each with its span spans[k]; the
// other rows through `row`, all in order from top to bottom.
using SpanRowsSink = void (*)(void* context, const int* ys, const int (*spans)[2], int n);
void rasterize_rows(const Shape& shape, bool winding, const IRect& bounds, RowSink row,
                    SpanRowsSink span_rows, void* context);

// A box in device space (x0 <= x1 and y0 <= y1 when it holds a point).
struct DBox {
    double x0, y0, x1, y1;
};

// Wide lines: the caps, joins and width of a stroke. `miter_reach` is the mitre limit: a mitre's
// tip is drawn when it lies at most width * miter_reach / 2 from its corner (its mitre at most
// miter_reach times the width, 1 / sin of half the angle at most miter_reach), else the corner is
// bevelled. A mitre drawn is cut square to its corner's bisector `miter_cut` from the corner, when
// its tip lies further: a sharp corner under a high limit keeps its spike as far as a surface can
// show it, without points far beyond it.
// With `seen`, only what falls inside the box `keep` is looked at: round parts that stay clear of
// it (a huge pen's arcs far off the surface) are drawn with few points, which changes nothing the
// non-zero rule gives inside the box.
enum class StrokeCap { Flat, Square, Round, Triangle };
enum class StrokeJoin { Miter, Bevel, Round };
struct StrokeStyle {
    double width = 1;
    StrokeCap cap = StrokeCap::Round;
    StrokeJoin join = StrokeJoin::Round;
    double miter_reach = 1;
    double miter_cut = HUGE_VAL;
    bool seen = false;
    DBox keep{0, 0, 0, 0};
};

// How far from its corner a mitre's points may lie, in half widths: the limit, or less where the
// mitre is cut (its cut ends lie within the cut and half the width of the corner).
inline double miter_reach_drawn(const StrokeStyle& style) {
    const double r = std::fabs(style.width) / 2;
    return r > 0 ? std::min(style.miter_reach, (style.miter_cut + r) / r) : style.miter_reach;
}

// The outline of `shape` stroked with `style`, as closed figures to be filled by the non-zero
// rule: per figure, one outline along both sides (a loop: one for each side), turning outwards
// at corners by the join, back through the corner on the inner side, round the ends by the cap.
// Round joins and caps are chords at most a fiftieth of a pixel inside the circle. False, with
// `out` unspecified, for a figure of one repeated point or a point that is not finite.
bool stroke_outline(const Shape& shape, const StrokeStyle& style, Shape& out);

// The pixels of `lines` stroked by a pen of round caps and round joins `width` pixels wide (at
// most kRoundPenMaxWidth), without an outline: those whose centres lie within half the width of
// a segment, within `bounds`, the pieces' rows in the order made (a row may come more than once,
// its spans overlapping), one span each: through span_rows when given, else through row. For
// painters that give the same pixels however often they meet them. The outline's pixels but for
// its round parts' chords, a fiftieth of a pixel inside the circle. False, having done nothing,
// for a wider pen, a figure of one point or of one repeated point, a point far off any page, or
// pieces that would cross more than kRoundPenMaxRows rows in all (a tall line of many turns,
// whose rows kept in order would take more room and time than its outline).
inline constexpr double kRoundPenMaxWidth = 8;
inline constexpr double kRoundPenMaxRows = 1 << 20;
bool round_pen_rows(const Shape& lines, double width, const IRect& bounds, RowSink row,
                    SpanRowsSink span_rows, void* context);

// Whether hypot(a, b) <= limit, answered without hypot where the sum of the squares settles it.
bool length_within(double a, double b, double limit);

// stroke_outline that also gives a box holding every point of the outline
// (the figures' points widened by the farthest reach of the pen's caps and
// joins, with a margin for rounding): not finite when a coordinate is too
// large, x0 > x1 for an outline without points.
bool stroke_outline(const Shape& shape, const StrokeStyle& style, Shape& out, DBox& box);

// Builds a region from single pixels (any order, duplicates allowed), within `bounds`.
Region from_pixels(std::vector<std::pair<int, int>> xy, const IRect& bounds);

// Spare Ts for the process (working lists kept from one piece of work to the
// next), one for each thread that may work at once (the drawing thread and
// the painting threads), deleted when the library goes. Not thread-local
// objects: one with a destructor would keep the library that holds it loaded
// (a host could no longer unload the viewer control), and the painting
// threads come and go.
template <typename T>
struct Spare {
    static constexpr int kSlots = 6;
    std::atomic<T*> kept[kSlots] = {};
    ~Spare() {
        for (std::atomic<T*>& k : kept) delete k.exchange(nullptr);
    }
};

// Lends a spare (or a fresh T when all are taken: on other threads, or by
// leases further up the same one) to one piece of work, and gives it back
// when the lease goes (or deletes it when every slot holds one again).
// Taken and given back without a lock.
template <typename T>
class SpareLease {
public:
    explicit SpareLease(Spare<T>& spare) : spare_(spare) {
        for (std::atomic<T*>& k : spare_.kept)
            if (k.load(std::memory_order_relaxed) && (t_ = k.exchange(nullptr))) return;
        t_ = new T;
    }
    ~SpareLease() {
        for (std::atomic<T*>& k : spare_.kept) {
            T* none = nullptr;
            if (!k.load(std::memory_order_relaxed) && k.compare_exchange_strong(none, t_)) return;
        }
        delete t_;
    }
    SpareLease(const SpareLease&) = delete;
    SpareLease& operator=(const SpareLease&) = delete;
    T& get() { return *t_; }

private:
    Spare<T>& spare_;
    T* t_ = nullptr;
};

// The spans of a row's n crossings in order, by the non-zero winding rule or
// the even-odd one: down(k) tells whether the k-th crossing's edge goes down,
// column(k) gives its pixel column (the first pixel right of it). Written to
// out as sorted, disjoint [x0, x1) pairs; returns how many ints.
template <typename Down, typename Column>
[[gnu::always_inline]] inline std::size_t spans_of(std::size_t n, bool winding, Down down, Column column,
                                                   int* out) {
    std::size_t used = 0;
    int wind = 0;
    int enter = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const bool was_in = winding ? wind != 0 : (wind & 1) != 0;
        wind += winding ? (down(k) ? 1 : -1) : 1;
        const bool is_in = winding ? wind != 0 : (wind & 1) != 0;
        if (was_in == is_in) continue;
        const int xi = column(k);
        if (is_in) {
            enter = xi;
        } else if (xi > enter) {
            if (used > 0 && out[used - 1] >= enter) {
                out[used - 1] = std::max(out[used - 1], xi);
            } else {
                out[used++] = enter;
                out[used++] = xi;
            }
        }
    }
    return used;
}

}  // namespace gdi_geom
