// Banded pixel regions and the scan-line rasterizer behind fills and clip paths.
#include "platform/gdi/gdi_region.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gdi_geom {

namespace {

// Appends a band, merging it with the previous one when they touch and have equal spans.
void push_band(std::vector<Band>& out, int y0, int y1, std::vector<int>&& spans) {
    if (spans.empty() || y1 <= y0) return;
    if (!out.empty() && out.back().y1 == y0 && out.back().spans == spans) {
        out.back().y1 = y1;
        return;
    }
    out.push_back(Band{y0, y1, std::move(spans)});
}

bool op_inside(Op op, bool a, bool b) {
    switch (op) {
        case Op::And:
            return a && b;
        case Op::Or:
            return a || b;
        case Op::Xor:
            return a != b;
        case Op::Diff:
            return a && !b;
    }
    return false;
}

std::vector<int> combine_spans(const std::vector<int>* a, const std::vector<int>* b, Op op) {
    static const std::vector<int> none;
    const std::vector<int>& sa = a ? *a : none;
    const std::vector<int>& sb = b ? *b : none;
    std::vector<int> out;
    std::size_t i = 0, j = 0;
    bool in_a = false, in_b = false, inside = false;
    while (i < sa.size() || j < sb.size()) {
        int x;
        if (j >= sb.size() || (i < sa.size() && sa[i] <= sb[j]))
            x = sa[i];
        else
            x = sb[j];
        while (i < sa.size() && sa[i] == x) {
            in_a = !in_a;
            ++i;
        }
        while (j < sb.size() && sb[j] == x) {
            in_b = !in_b;
            ++j;
        }
        bool now = op_inside(op, in_a, in_b);
        if (now != inside) {
            if (!now && !out.empty() && out.back() == x) {
                out.pop_back();  // an empty span
            } else {
                out.push_back(x);
            }
            inside = now;
        }
    }
    return out;
}

const Band* band_at(const std::vector<Band>& bands, std::size_t& cursor, int y) {
    while (cursor < bands.size() && bands[cursor].y1 <= y) ++cursor;
    if (cursor < bands.size() && bands[cursor].y0 <= y) return &bands[cursor];
    return nullptr;
}

}  // namespace

Region Region::from_rect(const IRect& r) {
    Region out;
    if (!r.empty()) out.bands.push_back(Band{r.top, r.bottom, {r.left, r.right}});
    return out;
}

bool Region::contains(int x, int y) const {
    for (const Band& b : bands) {
        if (y < b.y0 || y >= b.y1) continue;
        for (std::size_t i = 0; i + 1 < b.spans.size(); i += 2)
            if (x >= b.spans[i] && x < b.spans[i + 1]) return true;
        return false;
    }
    return false;
}

IRect Region::box() const {
    IRect r;
    if (bands.empty()) return r;
    r.top = bands.front().y0;
    r.bottom = bands.back().y1;
    r.left = std::numeric_limits<int>::max();
    r.right = std::numeric_limits<int>::min();
    for (const Band& b : bands) {
        r.left = std::min(r.left, b.spans.front());
        r.right = std::max(r.right, b.spans.back());
    }
    return r;
}

std::size_t Region::rect_count() const {
    std::size_t n = 0;
    for (const Band& b : bands) n += b.spans.size() / 2;
    return n;
}

Region combine(const Region& a, const Region& b, Op op) {
    std::vector<int> ys;
    ys.reserve(2 * (a.bands.size() + b.bands.size()));
    for (const Band& band : a.bands) {
        ys.push_back(band.y0);
        ys.push_back(band.y1);
    }
    for (const Band& band : b.bands) {
        ys.push_back(band.y0);
        ys.push_back(band.y1);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region out;
    std::size_t ca = 0, cb = 0;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const Band* ba = band_at(a.bands, ca, ys[k]);
        const Band* bb = band_at(b.bands, cb, ys[k]);
        if (!ba && !bb) continue;
        push_band(out.bands, ys[k], ys[k + 1],
                  combine_spans(ba ? &ba->spans : nullptr, bb ? &bb->spans : nullptr, op));
    }
    return out;
}

namespace {

// The scan conversion behind rasterize and rasterize_rows: calls row(y, spans,
// count) for every row from top to bottom that has pixels inside, with the
// row's `count` ints of sorted, disjoint spans [x0, x1) within `bounds`. False
// (no row reported) when a point is not finite.
struct ScanEdge {
    ScanEdge() noexcept {}  // left unset: the lists of edges are sized, then written
    ScanEdge(double ax0, double ay0, double ax1, double ay1, int d) noexcept
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), dir(d) {}
    double x0, y0, x1, y1;  // y0 < y1
    int dir;
};

// A run of edges that follow on from each other in a figure and all go down
// (or all up): edges [begin, end) of the edge list, stored in the order the
// rows meet them, `cur` the one the rows have reached.
struct ScanChain {
    std::size_t begin, cur, end;
    int dir;
};

// The scan conversion's working lists, kept from one shape to the next so
// that shapes allocate nothing (the outlines of long wide lines, one after
// the other, neither: fresh pages for each cost more than their scan); lists
// grown past kKeepScratchBytes, or all of them when together past
// kKeepScratchTotal, are given back after the shape.
struct ScanScratch {
    std::vector<ScanEdge> edges;
    std::vector<std::size_t> active;
    std::vector<std::size_t> order;                    // edges by the row that takes them in
    std::vector<std::size_t> counts;                   // edges per row, for that order
    std::vector<double> xs;                            // crossings of the active edges, in order
    std::vector<std::pair<double, std::size_t>> by_x;  // for sorting many crossings at once
    std::vector<int> spans;
    std::vector<ScanChain> chains;     // runs of edges going the same way
    std::vector<std::uint32_t> marks;  // crossings by row, for scan_by_points
    std::vector<std::size_t> rows_at;  // where each row's crossings go, all zeros between shapes
    std::vector<std::uint64_t> crossing;  // the edges that cross a row, for scan_by_points
    std::vector<std::size_t> ends;        // where each figure's edges end among them
    std::vector<std::int32_t> wind;    // a row's crossings counted by column, all zeros between rows
};
constexpr std::size_t kKeepScratchBytes = std::size_t{1} << 22;
constexpr std::size_t kKeepScratchTotal = std::size_t{1} << 23;  // all lists together

// One spare set of lists for the process (SpareLease); a scan that finds it
// taken (on another thread, or started inside another scan from a row
// painter) works with lists of its own.
Spare<ScanScratch> g_spare_scratch;

// Lends the spare lists (or fresh ones) to one scan: empty on entry but for
// the order, active and crossing lists and the crossing numbers, which a scan
// writes before it reads them and only ever lengthens, the lists that
// scan_by_points empties itself, and the rows' table and the columns' counts,
// all zeros.
class ScratchLease : public SpareLease<ScanScratch> {
public:
    ScratchLease() : SpareLease(g_spare_scratch) {
        ScanScratch& s = get();
        s.edges.clear();
        s.counts.clear();
        s.by_x.clear();
        s.spans.clear();
        s.chains.clear();
    }
    ~ScratchLease() {
        std::size_t kept = 0;
        each_list([&kept](auto& v) {
            give_back_if_large(v);
            kept += v.capacity() * sizeof v[0];
        });
        if (kept > kKeepScratchTotal)
            each_list([](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); });
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

private:
    template <typename F>
    void each_list(F f) {
        ScanScratch& s = get();
        f(s.edges), f(s.active), f(s.order), f(s.counts), f(s.xs), f(s.by_x);
        f(s.spans), f(s.chains), f(s.marks), f(s.rows_at), f(s.crossing), f(s.ends);
        f(s.wind);
    }
    template <typename T>
    static void give_back_if_large(std::vector<T>& v) {
        if (v.capacity() * sizeof(T) > kKeepScratchBytes) std::vector<T>().swap(v);
    }
};

// Most shapes cross a row at two or four places and have a handful of
// edges: an insertion sort is the quicker there, std::sort above that. Either
// gives the same order, since equal keys are equal values (crossings) or
// their order does not matter (edges).
template <typename It, typename Less>
void small_sort(It first, It last, Less less) {
    if (last - first > 16) {
        std::sort(first, last, less);
        return;
    }
    for (It i = first + (first != last); i < last; ++i) {
        auto v = std::move(*i);
        It j = i;
        for (; j != first && less(v, *(j - 1)); --j) *j = std::move(*(j - 1));
        *j = std::move(v);
    }
}

// ceil(x) kept within [lo, hi]: the same as clamping ceil(x), since lo and hi
// are whole; a NaN gives lo. Within the int range the ceiling is taken
// without a library call.
inline int ceil_within(double x, int lo, int hi) {
    if (!(x > lo)) return lo;
    if (x >= hi) return hi;
    const int t = static_cast<int>(x);  // toward zero; x lies in (lo, hi)
    return static_cast<double>(t) < x ? t + 1 : t;
}

// Puts a row's `n` crossings `xs` (no NaN among them) in increasing order, and
// the edges `ids` they belong to with them. They come in the order of the row
// before, so an insertion sort moves few of them; when edges cross one another
// by the hundred (a hostile outline) and it has moved more than a few per
// crossing, the rest are sorted at once. Crossings that are equal may end in
// any order: the pixels depend only on how many lie left of each pixel.
inline void order_crossings(std::size_t* ids, double* xs, std::size_t n,
                            std::vector<std::pair<double, std::size_t>>& by_x) {
    std::size_t budget = 4 * n + 16;
    for (std::size_t i = 1; i < n; ++i) {
        const double v = xs[i];
        if (!(v < xs[i - 1])) continue;
        const std::size_t id = ids[i];
        std::size_t j = i;
        for (; j > 0 && v < xs[j - 1] && budget > 0; --j, --budget) {
            xs[j] = xs[j - 1];
            ids[j] = ids[j - 1];
        }
        xs[j] = v;
        ids[j] = id;
        if (budget == 0) {
            by_x.resize(n);
            for (std::size_t k = 0; k < n; ++k) by_x[k] = {xs[k], ids[k]};
            std::sort(by_x.begin(), by_x.end());
            for (std::size_t k = 0; k < n; ++k) {
                xs[k] = by_x[k].first;
                ids[k] = by_x[k].second;
            }
            return;
        }
    }
}

// spans_of for a row of four crossings in order, two going down and two up
// (any four for the even-odd rule), `c` their pixel columns: inside from the
// first to the second and from the third to the fourth, or, where the first
// two go the same way (`joined`: only by the non-zero rule), from the first to
// the fourth. The same spans as the count of spans_of.
inline std::size_t spans_of_four(const int* c, bool joined, int* out) {
    if (joined) {
        if (c[3] <= c[0]) return 0;
        out[0] = c[0];
        out[1] = c[3];
        return 2;
    }
    std::size_t used = 0;
    if (c[1] > c[0]) {
        out[0] = c[0];
        out[1] = c[1];
        used = 2;
    }
    if (c[3] > c[2]) {
        if (used > 0 && c[1] >= c[2]) {
            out[1] = c[3];  // c[1] is c[2]: the spans meet
        } else {
            out[used] = c[2];
            out[used + 1] = c[3];
            used += 2;
        }
    }
    return used;
}

// The ceiling of a finite x, without a library call.
inline double ceil_of(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;               // 2^52 and beyond: a whole number
    const double t = static_cast<double>(static_cast<long long>(x));  // toward zero
    return t < x ? t + 1 : t;
}

// Puts a row's `n` crossing numbers in increasing order. Four numbers, most
// rows of a thin outline, go through a network of five exchanges, without a
// branch to guess. Otherwise the edges come in the figures' order, which
// along a curve or a line of marks drawn from left to right gives most rows
// their numbers nearly in order: an insertion sort moves few of them; when it
// has moved more than a few per number, the rest are sorted at once. (Turning
// round and merging the runs of a longer row took fewer instructions and more
// time: its branches are guessed wrong more often.)
inline void order_marks(std::uint32_t* m, std::size_t n) {
    if (n == 4) {
        const auto exchange = [m](std::size_t i, std::size_t j) {
            const std::uint32_t a = m[i], b = m[j];
            m[i] = std::min(a, b);
            m[j] = std::max(a, b);
        };
        exchange(0, 1);
        exchange(2, 3);
        exchange(0, 2);
        exchange(1, 3);
        exchange(1, 2);
        return;
    }
    std::size_t budget = 4 * n + 16;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint32_t v = m[i];
        if (!(v < m[i - 1])) continue;
        std::size_t j = i;
        for (; j > 0 && v < m[j - 1] && budget > 0; --j, --budget) m[j] = m[j - 1];
        m[j] = v;
        if (budget == 0) {
            std::sort(m, m + n);
            return;
        }
    }
}

// A row of many crossings (the outline of a wide line that turns back and
// forth over itself: a hundred and more crossings a row, in the figures'
// order, far from sorted) is counted by column instead of put in order: each
// crossing adds its way (one for the even-odd rule) to its column, and a pixel
// is inside where the sum over the columns up to its own is non-zero (odd).
// That is what the count along the ordered crossings gives: the pixel's state
// after every crossing left of its centre, whatever their order within a
// column, and spans_of's spans are the runs of such pixels, joined where they
// meet. Rows whose columns spread over many times their crossings are left to
// the sort (kNotCounted). `counts` is all zeros on entry and left so.
constexpr std::size_t kCountedRow = 24;
constexpr std::size_t kNotCounted = ~std::size_t{0};

std::size_t spans_by_column(const std::uint32_t* m, std::size_t n, bool winding, int left,
                            std::vector<std::int32_t>& counts, int* out) {
    std::uint32_t lo = m[0], hi = m[0];
    for (std::size_t k = 1; k < n; ++k) {
        lo = std::min(lo, m[k]);
        hi = std::max(hi, m[k]);
    }
    lo >>= 1, hi >>= 1;
    const std::size_t columns = static_cast<std::size_t>(hi - lo) + 1;
    if (columns > 8 * n) return kNotCounted;
    if (counts.size() < columns) counts.resize(columns, 0);
    std::int32_t* const c = counts.data();
    for (std::size_t k = 0; k < n; ++k)
        c[(m[k] >> 1) - lo] += winding ? static_cast<std::int32_t>(m[k] & 1) * 2 - 1 : 1;
    // The pixels of columns lo to hi - 1; the last column's sum is the row's
    // total.
    std::size_t used = 0;
    std::int32_t sum = 0;
    bool in = false;
    const int base = static_cast<int>(lo) + left;
    std::size_t x = 0;
#if defined(__SSE2__)
    // Four columns at a time: their sums as running sums within the four
    // plus the sum before them, the pixels inside as four bits, and a run
    // starting or ending where a bit differs from the one before it, in
    // order of the columns. The same sums, so the same runs.
    {
        const __m128i zero = _mm_setzero_si128(), odd = _mm_set1_epi32(1);
        __m128i before = _mm_setzero_si128();  // the sum before the four, in every lane
        unsigned was = 0;                      // the pixel before the four: inside
        for (; x + 4 <= columns; x += 4) {
            __m128i* const at = reinterpret_cast<__m128i*>(c + x);
            __m128i v = _mm_loadu_si128(at);
            _mm_storeu_si128(at, zero);
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, before);
            const __m128i out_of = _mm_cmpeq_epi32(winding ? v : _mm_and_si128(v, odd), zero);
            const unsigned inside = ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(out_of))) & 15u;
            for (unsigned turns = (inside ^ (inside << 1 | was)) & 15u; turns != 0; turns &= turns - 1)
                out[used++] = base + static_cast<int>(x) + std::countr_zero(turns);
            was = inside >> 3;
            before = _mm_shuffle_epi32(v, 0xFF);
        }
        sum = _mm_cvtsi128_si32(before);
        in = was != 0;
    }
#endif
    for (; x < columns; ++x) {
        sum += c[x];
        c[x] = 0;
        const bool is_in = winding ? sum != 0 : (sum & 1) != 0;
        if (is_in != in) {
            out[used++] = base + static_cast<int>(x);
            in = is_in;
        }
    }
    // A row whose crossings do not balance (an outline left open) is left to
    // the sort: its walk may close a run before the one it leaves open, where
    // the columns' sums merge the two.
    if (in) return kNotCounted;
    return used;
}

// A shape whose rows hold a few thousand crossings in all (the outline of one
// curve of a plot, broken into many short chains where its inner side turns
// back through the corners; a long wide line's outline, tens of thousands of
// points) is scan converted edge by edge rather than row by row: the edges'
// crossings are counted by row, then worked out, edge after edge, into their
// rows' lists, straight from the figures' points, without a list of edges. A
// row's pixels depend only on each crossing's way and its pixel column (the
// ceiling of its x, kept within the bounds: a pixel's centre lies right of the
// crossing exactly when its column is at or past that), so a crossing is kept
// as its column and way in one number, and a row's numbers are put in order
// and counted as the walk along the chains counts its crossings: the same
// crossings (the same edges, those that cross a row's centre, taken from their
// upper end by the same formula), so the same spans. Not taken, having
// reported nothing, for more than kByEdgeRows rows or kByEdgeCrossings
// crossings (the walk along the chains needs no room for the crossings) or
// bounds too wide for the numbers.
constexpr std::size_t kByEdgeRows = std::size_t{1} << 14;
constexpr std::size_t kByEdgeCrossings = std::size_t{1} << 17;

// The rows' spans from their crossing numbers (a column from the bounds'
// left times two, plus one for a crossing going down): row `first + r` has the
// numbers mark[end[r]] to mark[end[r + 1] - 1], in any order.
template <typename Row>
void spans_of_marks(std::uint32_t* mark, const std::size_t* end, std::size_t rows, int first, bool winding,
                    int left, ScanScratch& scratch, Row& row) {
    std::vector<int>& spans = scratch.spans;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint32_t* const m = mark + end[r];
        const std::size_t n = end[r + 1] - end[r];
        if (n == 0) continue;
        const int y = first + static_cast<int>(r);
        if (spans.size() < n) spans.resize(n);
        int* const out = spans.data();
        // Two crossings, one each way (or either way for the even-odd rule):
        // the one span between them.
        if (n == 2 && (!winding || ((m[0] ^ m[1]) & 1) != 0)) {
            const int a = static_cast<int>(m[0] >> 1), b = static_cast<int>(m[1] >> 1);
            const int enter = std::min(a, b), leave = std::max(a, b);
            if (leave > enter) {
                out[0] = enter + left;
                out[1] = leave + left;
                row(y, static_cast<const int*>(out), 2);
            }
            continue;
        }
        if (n > kCountedRow) {
            const std::size_t used = spans_by_column(m, n, winding, left, scratch.wind, out);
            if (used != kNotCounted) {
                if (used > 0) row(y, static_cast<const int*>(out), used);
                continue;
            }
        }
        order_marks(m, n);
        if (n == 4 && (!winding || (m[0] & 1) + (m[1] & 1) + (m[2] & 1) + (m[3] & 1) == 2)) {
            const int c[4] = {static_cast<int>(m[0] >> 1) + left, static_cast<int>(m[1] >> 1) + left,
                              static_cast<int>(m[2] >> 1) + left, static_cast<int>(m[3] >> 1) + left};
            const std::size_t used = spans_of_four(c, winding && ((m[0] ^ m[1]) & 1) == 0, out);
            if (used > 0) row(y, static_cast<const int*>(out), used);
            continue;
        }
        const std::size_t used = spans_of(
            n, winding, [m](std::size_t k) { return (m[k] & 1) != 0; },
            [m, left](std::size_t k) { return static_cast<int>(m[k] >> 1) + left; }, out);
        if (used > 0) row(y, static_cast<const int*>(out), used);
    }
}

enum class ByPoints { Done, NotFinite, NotTaken };

template <typename Row>
ByPoints scan_by_points(const Shape& shape, bool winding, const IRect& bounds, ScanScratch& scratch,
                        Row& row) {
    if (bounds.empty()) {  // nothing reported, as for a point that is not finite
        return ByPoints::Done;
    }
    if (static_cast<std::int64_t>(bounds.right) - bounds.left >= (std::int64_t{1} << 30))
        return ByPoints::NotTaken;
    // The rows counted: the bounds' rows, or where they are too many, the
    // points' rows within them.
    int first = bounds.top, beyond = bounds.bottom;
    if (static_cast<std::int64_t>(beyond) - first > static_cast<std::int64_t>(kByEdgeRows)) {
        double ymin = std::numeric_limits<double>::infinity(), ymax = -ymin;
        bool finite = true;
        for (const Figure& f : shape.figures) {
            if (f.points.size() < 2) continue;
            for (const DPoint& p : f.points) {
                finite &= std::isfinite(p.x) & std::isfinite(p.y);
                ymin = p.y < ymin ? p.y : ymin;
                ymax = p.y > ymax ? p.y : ymax;
            }
            if (!finite) return ByPoints::NotFinite;
        }
        if (!(ymin <= ymax)) return ByPoints::Done;
        const double top = std::max<double>(bounds.top, ceil_of(ymin));
        const double bottom = std::min<double>(bounds.bottom - 1, ceil_of(ymax) - 1);
        if (top > bottom) return ByPoints::Done;
        if (bottom - top + 1 > static_cast<double>(kByEdgeRows)) return ByPoints::NotTaken;
        first = static_cast<int>(top), beyond = static_cast<int>(bottom) + 1;
    }
    const std::size_t rows = static_cast<std::size_t>(beyond - first);
    // at[r + 1]: the changes of the count of crossings at row r (one up where
    // an edge starts, one down after it: modulo 2^64), then the start of row
    // r's list in the lists of all rows, then, the crossings written, its end.
    // The list is kept all zeros between shapes: only the rows [lo, hi) that
    // the edges reach are worked on, and set to zero again after.
    std::vector<std::size_t>& ats = scratch.rows_at;
    if (ats.size() < rows + 2) ats.resize(rows + 2, 0);
    std::size_t* const at = ats.data();
    std::size_t lo = rows, hi = 0, total = 0;
    struct Zero {
        std::size_t *at, &lo, &hi;
        ~Zero() {
            if (lo < hi) std::fill(at + lo, at + hi + 2, std::size_t{0});
        }
    } zero{at, lo, hi};
    // The edges that cross the centres of rows first + r0 to first + r1 - 1
    // (r0 < r1: the whole y of y0 <= y < y1 within the rows counted; an edge
    // crosses a row's centre exactly when the ceilings of its ends differ),
    // each kept as the index of its end point in its figure times 2^32, plus
    // r0 times 2^16, plus r1; `ends[k]` where figure k's edges end in the list.
    std::vector<std::uint64_t>& crossing = scratch.crossing;
    std::vector<std::size_t>& ends = scratch.ends;
    crossing.clear();
    ends.clear();
    // x - x is 0 for a finite x and NaN for any other: the sum of them all is
    // 0 exactly when every point is finite.
    // Each point's row (the ceiling of its y within the rows counted, from
    // the first) is worked out once: the ceiling and the clamp keep the order
    // of the ys, so an edge's upper end has the smaller of its ends' rows and
    // its lower end the larger. (A y that is not a number gives row 0: its
    // shape is left before the crossings are used.)
    auto row_of = [first, beyond](double y) {
        return static_cast<std::size_t>(ceil_clamped(y, first, beyond) - first);
    };
    double nought = 0;
    for (const Figure& fig : shape.figures) {
        const std::size_t n = fig.points.size();
        const DPoint* const pts = fig.points.data();
        std::size_t rp = n >= 2 ? row_of(pts[n - 1].y) : 0;
        for (std::size_t i = 0; n >= 2 && i < n; ++i) {
            const DPoint q = pts[i];
            nought += (q.x - q.x) + (q.y - q.y);
            const std::size_t rq = row_of(q.y);
            const std::size_t r0 = std::min(rp, rq), r1 = std::max(rp, rq);
            rp = rq;
            if (r0 < r1) {
                crossing.push_back(std::uint64_t{i} << 32 | r0 << 16 | r1);
                ++at[r0 + 1];
                --at[r1 + 1];
                total += r1 - r0;
                lo = r0 < lo ? r0 : lo;
                hi = r1 > hi ? r1 : hi;
                // Too many: the walk along the chains, which checks the points
                // again, takes the shape (the rows reached are cleared).
                if (total > kByEdgeCrossings) return ByPoints::NotTaken;
            }
        }
        if (!(nought == 0)) return ByPoints::NotFinite;
        ends.push_back(crossing.size());
    }
    if (total == 0) return ByPoints::Done;
    std::size_t on_row = 0, start = 0;
    for (std::size_t r = lo; r < hi; ++r) {
        on_row += at[r + 1];
        at[r + 1] = start;
        start += on_row;
    }
    std::vector<std::uint32_t>& marks = scratch.marks;
    if (marks.size() < total) marks.resize(total);
    std::uint32_t* const mark = marks.data();
    const int left = bounds.left, right = bounds.right;
    auto number = [left, right](double x, std::uint32_t down) {
        return static_cast<std::uint32_t>(ceil_clamped(x, left, right) - left) << 1 | down;
    };
    std::size_t* const next = at + 1;  // where row r's next crossing goes
    // The edges in the figures' order, taken from their upper end.
    const std::uint64_t* const c = crossing.data();
    for (std::size_t k = 0, e = 0; k < shape.figures.size(); ++k) {
        const std::size_t n = shape.figures[k].points.size();
        const DPoint* const pts = shape.figures[k].points.data();
        for (; e < ends[k]; ++e) {
            const std::size_t i = static_cast<std::size_t>(c[e] >> 32);
            const std::size_t r0 = (c[e] >> 16) & 0xFFFFu, r1 = c[e] & 0xFFFFu;
            const DPoint p = pts[i == 0 ? n - 1 : i - 1], q = pts[i];
            const std::uint32_t down = p.y < q.y ? 1 : 0;
            const DPoint a = down ? p : q, b = down ? q : p;
            if (b.x == a.x) {
                const std::uint32_t m = number(a.x, down);
                for (std::size_t r = r0; r < r1; ++r) mark[next[r]++] = m;
                continue;
            }
            const double dx = b.x - a.x, dy = b.y - a.y;
            for (std::size_t r = r0; r < r1; ++r) {
                const double y = static_cast<double>(first + static_cast<int>(r));
                mark[next[r]++] = number(a.x + (y - a.y) * dx / dy, down);
            }
        }
    }
    spans_of_marks(mark, at + lo, hi - lo, first + static_cast<int>(lo), winding, left, scratch, row);
    return ByPoints::Done;
}

template <typename Row>
bool scan_rows(const Shape& shape, bool winding, const IRect& bounds, Row&& row) {
    using Edge = ScanEdge;
    ScratchLease lease;
    ScanScratch& scratch = lease.get();
    switch (scan_by_points(shape, winding, bounds, scratch, row)) {
        case ByPoints::Done:
            return true;
        case ByPoints::NotFinite:
            return false;
        case ByPoints::NotTaken:
            break;
    }
    std::vector<Edge>& edges = scratch.edges;
    std::vector<ScanChain>& chains = scratch.chains;
    std::size_t corners = 0;
    for (const Figure& f : shape.figures) corners += f.points.size();
    edges.resize(corners);
    // Only edges that some row's centre crosses (y0 <= y < y1 for a whole y)
    // are kept: the many short edges of a finely drawn outline that lie
    // between two rows add no crossing to any row.
    // Kept edges that follow on from each other in a figure going the same way
    // form a chain, whatever lies between them: what lies between crosses no
    // row's centre, so it stays within one interval (k, k + 1] of y, where the
    // earlier edge ends and the later one starts. The earlier edge's rows are
    // then at most k and the later one's at least k + 1: on every row from the
    // chain's first to its last exactly one of its edges crosses the row, the
    // same crossing the edge alone gives, and the rows meet the edges in turn.
    // An upright edge that goes on straight from the chain's last one, itself
    // upright at the same x, only lengthens it: every row of either crosses
    // at that x, as the two edges' own steps give it. A line drawn on whole
    // pixels has runs of such edges a row long each.
    auto upright_from = [](const Edge& e, DPoint p) { return e.x0 == p.x && e.x1 == p.x && e.y1 == p.y; };
    auto upright_to = [](const Edge& e, DPoint p) { return e.x0 == p.x && e.x1 == p.x && e.y0 == p.y; };
    std::size_t kept = 0;
    auto close_chain = [&](std::size_t from, int dir) {
        if (kept == from) return;
        if (dir < 0)
            std::reverse(edges.begin() + static_cast<std::ptrdiff_t>(from),
                         edges.begin() + static_cast<std::ptrdiff_t>(kept));
        chains.push_back(ScanChain{from, from, kept, dir});
    };
    for (const Figure& f : shape.figures) {
        const std::size_t n = f.points.size();
        if (n < 2) continue;
        const DPoint* pts = f.points.data();
        // A point that is not finite is met (as q) before the edges are used.
        DPoint p = pts[n - 1];
        std::size_t from = kept;
        int dir = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const DPoint q = pts[i];
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
            if (p.y < q.y) {
                if (ceil_of(p.y) < q.y) {
                    if (dir != 1) {
                        close_chain(from, dir);
                        from = kept;
                        dir = 1;
                    } else if (p.x == q.x && upright_from(edges[kept - 1], p)) {
                        edges[kept - 1].y1 = q.y;
                        p = q;
                        continue;
                    }
                    edges[kept++] = Edge{p.x, p.y, q.x, q.y, 1};
                }
            } else if (q.y < p.y) {
                if (ceil_of(q.y) < p.y) {
                    if (dir != -1) {
                        close_chain(from, dir);
                        from = kept;
                        dir = -1;
                    } else if (p.x == q.x && upright_to(edges[kept - 1], p)) {
                        edges[kept - 1].y0 = q.y;
                        p = q;
                        continue;
                    }
                    edges[kept++] = Edge{q.x, q.y, p.x, p.y, -1};
                }
            }
            p = q;
        }
        close_chain(from, dir);
    }
    edges.resize(kept);
    if (edges.empty() || bounds.empty()) return true;
    double ymin = edges.front().y0, ymax = edges.front().y1;
    for (const Edge& e : edges) {
        ymin = std::min(ymin, e.y0);
        ymax = std::max(ymax, e.y1);
    }
    // Rows whose centre y satisfies y0 <= y < y1 for some edge.
    const double first = std::max<double>(bounds.top, std::ceil(ymin));
    const double last = std::min<double>(bounds.bottom - 1, std::ceil(ymax) - 1);
    if (first > last) return true;
    // The chains in the order the rows take them in: row y takes every chain
    // whose first edge has y0 <= y, that is ceil(y0) <= y. A few chains are
    // sorted by that y0; many are counted into their first row. Chains that
    // one row takes in together may come in any order: their crossings are
    // sorted before they are used.
    const std::size_t chain_count = chains.size();
    std::vector<std::size_t>& order = scratch.order;
    if (order.size() < chain_count) order.resize(chain_count);
    auto top_of = [&](std::size_t c) { return edges[chains[c].begin].y0; };
    // A chain's entry in the lists below: its index times two, plus one for a
    // chain going down, so that counting the winding reads no chain.
    auto entry = [&](std::size_t c) { return 2 * c + (chains[c].dir > 0 ? 1 : 0); };
    if (chain_count <= 64) {
        for (std::size_t i = 0; i < chain_count; ++i) order[i] = i;
        small_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(chain_count),
                   [&top_of](std::size_t a, std::size_t b) { return top_of(a) < top_of(b); });
        for (std::size_t i = 0; i < chain_count; ++i) order[i] = entry(order[i]);
    } else {
        const int top = static_cast<int>(first), beyond = static_cast<int>(last) + 1;
        // 0 for the first row (or above it), beyond - top for chains no row takes.
        auto row_of = [&](std::size_t c) {
            return static_cast<std::size_t>(ceil_within(top_of(c), top, beyond) - top);
        };
        std::vector<std::size_t>& counts = scratch.counts;
        counts.assign(static_cast<std::size_t>(beyond - top) + 2, 0);
        for (std::size_t c = 0; c < chain_count; ++c) ++counts[row_of(c) + 1];
        for (std::size_t r = 1; r < counts.size(); ++r) counts[r] += counts[r - 1];
        for (std::size_t c = 0; c < chain_count; ++c) order[counts[row_of(c)]++] = entry(c);
    }
    // The active chains are kept in the order of their crossings on the row
    // before: from one row to the next few of them change places, so putting
    // the new crossings in order moves few entries.
    // The first `live` entries of `active` are the chains taken in and not yet
    // finished; `xs` their crossings.
    std::vector<std::size_t>& active = scratch.active;
    if (active.size() < chain_count) active.resize(chain_count);
    std::vector<double>& xs = scratch.xs;
    if (xs.size() < chain_count) xs.resize(chain_count);
    std::size_t* const ids = active.data();
    double* const x_at = xs.data();
    const std::size_t* const taken = order.data();
    ScanChain* const runs = chains.data();
    const Edge* const edge = edges.data();
    std::size_t live = 0, next = 0;
    // The rows' spans are built in one scratch list.
    std::vector<int>& spans = scratch.spans;
    for (int y = static_cast<int>(first); y <= static_cast<int>(last); ++y) {
        while (next < chain_count && edge[runs[taken[next] >> 1].begin].y0 <= y) ids[live++] = taken[next++];
        std::size_t keep = 0;
        for (std::size_t k = 0; k < live; ++k) {
            ScanChain& c = runs[ids[k] >> 1];
            std::size_t cur = c.cur;
            while (cur < c.end && edge[cur].y1 <= y) ++cur;  // edges finished
            if (cur == c.end) continue;                      // the chain finished
            c.cur = cur;
            const Edge& e = edge[cur];
            // An upright edge crosses every row at its x: the general step
            // would add a zero to it. The many upright edges of a line drawn
            // on whole pixels so skip a division each.
            double x = e.x0;
            if (e.x1 != e.x0) {
                x += (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
                if (std::isnan(x)) x = -std::numeric_limits<double>::infinity();  // an overflow: left of all
            }
            ids[keep] = ids[k];
            x_at[keep++] = x;
        }
        live = keep;
        if (keep == 0) continue;
        // A span takes two of the crossings: `keep` ints hold the row's spans.
        if (spans.size() < keep) spans.resize(keep);
        int* const out = spans.data();
        // Two crossings, one each way (or either way for the even-odd rule):
        // the one span between them, as the count below finds it. A thin
        // outline crosses most rows so.
        if (keep == 2 && (!winding || ((ids[0] ^ ids[1]) & 1) != 0)) {
            // The crossings were just stored one by one: each is read alone
            // (one load of both waited for the two stores to retire).
            const double a = x_at[0], b = x_at[1];
            const bool turned = b < a;
            if (turned) std::swap(ids[0], ids[1]);
            const int enter = ceil_within(turned ? b : a, bounds.left, bounds.right);
            const int leave = ceil_within(turned ? a : b, bounds.left, bounds.right);
            if (leave > enter) {
                out[0] = enter;
                out[1] = leave;
                row(y, static_cast<const int*>(out), 2);
            }
            continue;
        }
        order_crossings(ids, x_at, keep, scratch.by_x);
        const std::size_t used = spans_of(
            keep, winding, [ids](std::size_t k) { return (ids[k] & 1) != 0; },
            [x_at, &bounds](std::size_t k) { return ceil_within(x_at[k], bounds.left, bounds.right); }, out);
        if (used > 0) row(y, static_cast<const int*>(out), used);
    }
    return true;
}

}  // namespace

Region rasterize(const Shape& shape, bool winding, const IRect& bounds) {
    Region out;
    // A row equal to the band above only lengthens that band, any other row
    // gets a copy of its own.
    const bool ok = scan_rows(shape, winding, bounds, [&out](int y, const int* spans, std::size_t count) {
        if (!out.bands.empty() && out.bands.back().y1 == y &&
            std::equal(out.bands.back().spans.begin(), out.bands.back().spans.end(), spans, spans + count))
            out.bands.back().y1 = y + 1;
        else
            out.bands.push_back(Band{y, y + 1, std::vector<int>(spans, spans + count)});
    });
    if (!ok) return Region{};
    return out;
}

namespace {

// scan_rows for a shape of one figure of at most kSmallCorners points (a
// filled quadrilateral of a surface plot, a marker): the same steps and the
// same arithmetic on lists of fixed size, so the same pixels without the
// working lists. False, having done nothing, for any other shape.
constexpr std::size_t kSmallCorners = 16;

// A figure whose edges, horizontal ones left out, run down in one unbroken
// run and up in another (any convex figure, any figure monotone in y) has
// exactly one edge of each run on every row from its top to its bottom: the
// runs' half-open spans of rows [y0, y1) follow on from each other. Such a row
// has one crossing going down and one going up, and by either rule its pixels
// are those from the left crossing to the right one: the span that sorting
// and counting the two crossings gives. `edges` are in the figure's order.
// False, having done nothing, for any other figure.
bool scan_monotone(const ScanEdge* edges, std::size_t count, int first, int last, const IRect& bounds,
                   RowSink row, SpanRowsSink span_rows, void* context) {
    std::size_t changes = 0, down = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t prev = i == 0 ? count - 1 : i - 1;
        if (edges[i].dir != edges[prev].dir) {
            ++changes;
            if (edges[i].dir > 0) down = i;  // the first edge of the run going down
        }
    }
    if (changes != 2) return false;
    // The run going down, taken forwards, and the one going up, taken
    // backwards from the edge before `down`, both meet the rows top to bottom.
    std::size_t a = down, b = down == 0 ? count - 1 : down - 1;
    std::size_t steps = 0;
    // The current edge of each run, with its differences taken once (the
    // same values the crossing's formula takes on every row).
    struct Side {
        double x0, y0, y1, dx, dy;
        void take(const ScanEdge& e) {
            x0 = e.x0;
            y0 = e.y0;
            y1 = e.y1;
            dx = e.x1 - e.x0;
            dy = e.y1 - e.y0;
        }
        double at(int y) const { return x0 + (y - y0) * dx / dy; }
    };
    Side sa, sb;
    sa.take(edges[a]);
    sb.take(edges[b]);
    // The rows' spans are handed on a few dozen at a time, in order: the walk
    // keeps its state in registers between the calls.
    constexpr int kBatch = 32;
    int ys[kBatch];
    int spans[kBatch][2];
    int pending = 0;
    const auto hand_on = [&] {
        if (span_rows) {
            if (pending > 0) span_rows(context, ys, spans, pending);
        } else {
            for (int k = 0; k < pending; ++k) row(context, ys[k], spans[k], 2);
        }
        pending = 0;
    };
    for (int y = first; y <= last; ++y) {
        if (sa.y1 <= y) {
            while (edges[a].y1 <= y) {
                a = a + 1 < count ? a + 1 : 0;
                if (++steps > 2 * count || edges[a].dir < 0) {
                    hand_on();
                    return true;
                }
            }
            sa.take(edges[a]);
        }
        if (sb.y1 <= y) {
            while (edges[b].y1 <= y) {
                b = b == 0 ? count - 1 : b - 1;
                if (++steps > 2 * count || edges[b].dir > 0) {
                    hand_on();
                    return true;
                }
            }
            sb.take(edges[b]);
        }
        double xl = sa.at(y);
        double xr = sb.at(y);
        if (xr < xl) std::swap(xl, xr);
        const int l = ceil_clamped(xl, bounds.left, bounds.right);
        const int r = ceil_clamped(xr, bounds.left, bounds.right);
        if (r > l) {
            ys[pending] = y;
            spans[pending][0] = l;
            spans[pending][1] = r;
            if (++pending == kBatch) hand_on();
        }
    }
    hand_on();
    return true;
}

bool scan_small(const Shape& shape, bool winding, const IRect& bounds, RowSink row, SpanRowsSink span_rows,
                void* context) {
    if (shape.figures.size() != 1) return false;
    const std::vector<DPoint>& pts = shape.figures[0].points;
    const std::size_t n = pts.size();
    if (n < 2 || n > kSmallCorners) return false;
    // Every point finite, and the points' rows: with at least one edge that is
    // not horizontal they are the rows of those edges' ends, since a run of
    // horizontal edges begins and ends on such an edge's row.
    const DPoint* const p0 = pts.data();
    double ymin = p0[0].y, ymax = p0[0].y;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(p0[i].x) || !std::isfinite(p0[i].y)) return true;
        ymin = std::min(ymin, p0[i].y);
        ymax = std::max(ymax, p0[i].y);
    }
    ScanEdge edges[kSmallCorners];
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DPoint p = p0[i];
        const DPoint q = p0[i + 1 < n ? i + 1 : 0];
        if (p.y < q.y)
            edges[count++] = ScanEdge{p.x, p.y, q.x, q.y, 1};
        else if (q.y < p.y)
            edges[count++] = ScanEdge{q.x, q.y, p.x, p.y, -1};
    }
    if (count == 0 || bounds.empty()) return true;
    const double first = std::max<double>(bounds.top, ceil_of(ymin));
    const double last = std::min<double>(bounds.bottom - 1, ceil_of(ymax) - 1);
    if (first > last) return true;
    if (scan_monotone(edges, count, static_cast<int>(first), static_cast<int>(last), bounds, row, span_rows,
                      context))
        return true;
    // The edges in the order the rows take them in (a stable insertion sort by
    // their top, as small_sort orders them).
    for (std::size_t i = 1; i < count; ++i) {
        const ScanEdge v = edges[i];
        std::size_t j = i;
        for (; j > 0 && v.y0 < edges[j - 1].y0; --j) edges[j] = edges[j - 1];
        edges[j] = v;
    }
    std::size_t active[kSmallCorners];
    std::size_t live = 0, next = 0;
    std::pair<double, int> xs[kSmallCorners];
    int spans[kSmallCorners + 2];
    for (int y = static_cast<int>(first); y <= static_cast<int>(last); ++y) {
        while (next < count && edges[next].y0 <= y) active[live++] = next++;
        std::size_t crossings = 0, keep = 0;
        for (std::size_t k = 0; k < live; ++k) {
            const ScanEdge& e = edges[active[k]];
            if (e.y1 <= y) continue;  // finished
            active[keep++] = active[k];
            if (e.y0 > y) continue;
            const double x = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
            xs[crossings++] = {x, e.dir};
        }
        live = keep;
        if (crossings == 0) continue;
        small_sort(xs, xs + crossings, std::less<>());
        if (crossings == 4 && (!winding || xs[0].second + xs[1].second + xs[2].second + xs[3].second == 0)) {
            int c[4];
            for (int k = 0; k < 4; ++k) c[k] = ceil_within(xs[k].first, bounds.left, bounds.right);
            const std::size_t used = spans_of_four(c, winding && xs[0].second == xs[1].second, spans);
            if (used > 0) row(context, y, spans, used);
            continue;
        }
        const std::size_t used = spans_of(
            crossings, winding, [&xs](std::size_t k) { return xs[k].second > 0; },
            [&xs, &bounds](std::size_t k) { return ceil_within(xs[k].first, bounds.left, bounds.right); },
            spans);
        if (used > 0) row(context, y, spans, used);
    }
    return true;
}

bool scan_small(const Shape& shape, bool winding, const IRect& bounds, RowSink row, void* context) {
    return scan_small(shape, winding, bounds, row, nullptr, context);
}

}  // namespace

void rasterize_rows(const Shape& shape, bool winding, const IRect& bounds, RowSink row,
                    SpanRowsSink span_rows, void* context) {
    if (scan_small(shape, winding, bounds, row, span_rows, context)) return;
    rasterize_rows(shape, winding, bounds, row, context);
}

void rasterize_rows(const Shape& shape, bool winding, const IRect& bounds, RowSink row, void* context) {
    if (scan_small(shape, winding, bounds, row, context)) return;
    scan_rows(shape, winding, bounds,
              [&](int y, const int* spans, std::size_t count) { row(context, y, spans, count); });
}

Region from_pixels(std::vector<std::pair<int, int>> xy, const IRect& bounds) {
    std::sort(xy.begin(), xy.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    Region out;
    std::size_t i = 0;
    while (i < xy.size()) {
        const int y = xy[i].second;
        std::vector<int> spans;
        for (; i < xy.size() && xy[i].second == y; ++i) {
            const int x = xy[i].first;
            if (x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom) continue;
            if (!spans.empty() && spans.back() >= x) {
                spans.back() = std::max(spans.back(), x + 1);
            } else {
                spans.push_back(x);
                spans.push_back(x + 1);
            }
        }
        push_band(out.bands, y, y + 1, std::move(spans));
    }
    return out;
}

}  // namespace gdi_geom
