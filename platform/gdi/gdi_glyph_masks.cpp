// Glyph masks of the raster backend: the pixels one glyph covers, kept per
// font outline, glyph and position of the glyph's origin within its pixel, and
// painted straight into the surface for each glyph of a text run.
//
// A mask is made by filling the glyph's own outline (the contours the whole
// run's outline holds for it) with Qt's aliased fill, as the run's outline is
// filled, with the origin's whole pixels taken away; the same glyph at another
// origin with the same fraction of a pixel covers the same pixels moved by
// whole pixels. So the pixels are those of the run's outline filled at once,
// as long as the glyphs' contours wind the same way (a font's outlines do:
// overlapping glyphs add up under the non-zero rule as they unite here).
//
// Masks pay where the same glyph comes again at the same fraction of a pixel:
// along an upright or quarter-turned baseline, and for a turned text drawn
// again. A run of a font outline turned by any other angle is drawn from its
// glyphs' outlines the first time a set meets it (its font outline, reference
// point and length): a file of texts each at its own angle would make masks
// that are never used again, and so would texts that share an angle. Those
// outlines are made once per glyph of the unturned font (its face, size,
// slant and weight), flattened to lines a tenth of a pixel from the curves,
// and only turned and moved for each glyph: a glyph whose turned box misses
// the clip is passed over, the others are scan converted one by one by the
// non-zero rule (a glyph's crossings of a row are few, those of a whole
// turned run many) at the fraction of a pixel of their origins and painted
// at its whole pixel. The masks of a turned run met again are made the same
// way, so a turned text draws the same pixels the first time and after. At
// most 1,024 turned runs are remembered as met; later ones keep to the outlines.
//
// A text run borrows one set of masks from a process-wide pool for its
// glyphs (no lock on the way of every glyph) and gives it back after: the set
// given back last is lent first, so a thread drawing alone keeps its own. A set
// grows up to 16 MB, then drops all its masks before the next run. The sets
// are not thread-local objects: a library whose threads hold thread-local
// objects with destructors is never unloaded, and the viewer control is
// loaded and unloaded by its hosts.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <sched.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_region.h"

namespace gdi_impl {
namespace {

constexpr int kMaxMaskSide = 256;  // larger glyphs are filled through their outlines
constexpr std::size_t kMaxKeptBytes = std::size_t{16} << 20;  // a thread's masks together, then dropped

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct GlyphKey {
    std::uint32_t glyph;
    std::uint64_t fx, fy;  // the bits of the origin's fraction of a pixel, 0 <= f < 1
    bool operator==(const GlyphKey& o) const { return glyph == o.glyph && fx == o.fx && fy == o.fy; }
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const {
        std::uint64_t h = (k.glyph + 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull;
        h = (h ^ k.fx ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        h = (h ^ k.fy ^ (h >> 31)) * 0xFF51AFD7ED558CCDull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// The pixels a glyph covers, relative to the origin's whole pixel: `rows`
// rows from (left, top); data holds rows + 1 offsets of each row's spans, then
// the spans (x0, x1 pairs, half open, relative to left).
struct Mask {
    int left = 0, top = 0, rows = 0, columns = 0;  // the box the spans lie in
    bool none = false;  // no mask can be made (too large): the run goes to its outline
    std::vector<std::int32_t> data;
    std::size_t bytes() const { return sizeof(Mask) + 64 + data.size() * sizeof(std::int32_t); }
};

// The masks of one font outline.
struct FontMasks {
    FntOutlineKey key;
    std::unordered_map<GlyphKey, Mask, GlyphKeyHash> glyphs;
};

struct OutlineKeyHash {
    std::size_t operator()(const FntOutlineKey& k) const {
        std::uint64_t h = k.face * 0x9E3779B97F4A7C15ull;
        for (double v : {k.sx, k.sy, k.shear, k.cos_o, k.sin_o, k.bold_units})
            h = (h ^ bits(v) ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};
struct OutlineKeyEqual {
    bool operator()(const FntOutlineKey& a, const FntOutlineKey& b) const {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
constexpr std::size_t kMaxTurnedMet = 1024;
constexpr double kFlatness = 0.1;  // how far the lines of a turned glyph's outline stray from its curves

// A font outline turned by other than a quarter.
bool turned_by_any(const FntOutlineKey& k) {
    return std::fabs(k.cos_o) > 1e-9 && std::fabs(k.sin_o) > 1e-9;
}

// One glyph's outline of the unturned font, flattened: figures of points
// (device pixels, origin at (0, 0)), each ending where `ends` says, and their box.
struct FlatGlyph {
    bool ok = false;  // false: the glyph's outline could not be made
    std::vector<gdi_geom::DPoint> points;
    std::vector<std::uint32_t> ends;
    double l = 0, t = 0, r = 0, b = 0;
    std::size_t bytes() const {
        return sizeof(FlatGlyph) + 64 + points.size() * sizeof(gdi_geom::DPoint) + ends.size() * 4;
    }
};

// The flattened outlines of one unturned font (its key with no orientation).
struct FlatFont {
    FntOutlineKey key;
    // Shared: a glyph put in a context's queue of painting (see PaintQueue) is painted from it
    // after the set may have dropped it.
    std::unordered_map<std::uint32_t, std::shared_ptr<const FlatGlyph>> glyphs;
    // Where the glyphs of the first numbers are in `glyphs` (null: not looked up yet): a
    // text's glyphs are looked up one by one.
    std::vector<const std::shared_ptr<const FlatGlyph>*> first_glyphs;
};
constexpr std::uint32_t kFirstGlyphs = 1024;

// The glyph turned by (co, so) and moved to (x, y) (see fnt_glyph_path_unturned).
struct Turn {
    double co, so, x, y;
    gdi_geom::DPoint at(const gdi_geom::DPoint& p) const {
        return {x + p.x * co + p.y * so, y - p.x * so + p.y * co};
    }
};

// A run of a turned font outline as drawn: the font outline, the reference
// point and the number of characters. A text drawn again is the same run;
// another text at the same angle is another.
struct TurnedRun {
    FntOutlineKey font;
    std::uint64_t x, y;  // the bits of the reference point
    std::size_t count;
    bool operator==(const TurnedRun& o) const {
        return std::memcmp(&font, &o.font, sizeof font) == 0 && x == o.x && y == o.y && count == o.count;
    }
};
struct TurnedRunHash {
    std::size_t operator()(const TurnedRun& r) const {
        std::uint64_t h = OutlineKeyHash{}(r.font);
        for (std::uint64_t v : {r.x, r.y, std::uint64_t{r.count}})
            h = (h ^ v ^ (h >> 29)) * 0xC4CEB9FE1A85EC53ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// An edge of a turned glyph that crosses rows: row y (counted from the
// scan's first) crosses it at x0 + (first + y - y0) * slope.
struct TurnedEdge {
    double x0, y0, slope;
    std::uint32_t r0, r1;  // the rows it crosses, [r0, r1) from the scan's first
    std::uint32_t down;    // 1 for an edge going down
};

// A point of a turned glyph turned and moved, with the first row (counted
// from the scan's first) whose centre lies at or below it.
struct TurnedPoint {
    double x, y;
    std::uint32_t row;
};

// A small glyph's crossings, row by row, each row's in a fixed list: no
// count of the rows' crossings first and no list of edges (see scan_turned).
constexpr std::size_t kSmallRows = 64, kSmallSlots = 16;
struct SmallRows {
    std::uint32_t count[kSmallRows] = {};         // zero between glyphs
    std::uint32_t mark[kSmallRows][kSmallSlots];  // as TurnedScratch::marks
};

// The working lists of a turned glyph's scan conversion, kept from one glyph
// to the next.
struct TurnedScratch {
    SmallRows small;
    std::vector<TurnedPoint> points;  // the glyph's points turned and moved
    std::vector<TurnedEdge> edges;
    std::vector<std::uint32_t> ends;   // per row: crossings, then where its list ends or starts
    std::vector<std::uint32_t> marks;  // the rows' crossings: column * 2, plus one going down
    std::vector<int> spans;            // a row's spans
    // Lists grown past this are given back after the glyph.
    void trim() {
        constexpr std::size_t kKept = 1 << 16;
        if (points.capacity() > kKept) std::vector<TurnedPoint>().swap(points);
        if (edges.capacity() > kKept) std::vector<TurnedEdge>().swap(edges);
        if (ends.capacity() > kKept) std::vector<std::uint32_t>().swap(ends);
        if (marks.capacity() > kKept) std::vector<std::uint32_t>().swap(marks);
        if (spans.capacity() > kKept) std::vector<int>().swap(spans);
    }
};

struct Masks {
    std::list<FontMasks> fonts;  // the last used first
    // Where each font outline's masks are in `fonts`: a file's texts at many
    // angles have as many font outlines, each looked up for every run.
    std::unordered_map<FntOutlineKey, std::list<FontMasks>::iterator, OutlineKeyHash, OutlineKeyEqual>
        font_index;
    std::size_t bytes = 0;
    QImage scratch;
    std::vector<FntGlyphPlace> places;  // the run's glyphs and their masks
    std::vector<const Mask*> found;
    // The turned runs met.
    std::unordered_set<TurnedRun, TurnedRunHash> turned_met;
    std::list<FlatFont> flat;  // the last used first
    std::vector<std::int32_t> spans;      // a turned glyph's spans while its mask is made
    TurnedScratch scan;                   // a turned glyph's scan conversion
    std::vector<const std::shared_ptr<const FlatGlyph>*> flats;  // the glyphs of a turned run
    Masks() = default;
    Masks(const Masks&) = delete;
    Masks& operator=(const Masks&) = delete;
};

std::atomic<bool> g_enabled{true};
std::atomic<bool> g_small_scan{true};
std::atomic<bool> g_turn_by_four{true};  // tests: false turns a glyph's points two at a time

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Masks>> idle;  // the last given back at the end
};

Pool& pool() {
    static Pool p;
    return p;
}

// One set of masks lent to a run.
class Lease {
public:
    Lease() {
        {
            std::lock_guard<std::mutex> lock(pool().mutex);
            if (!pool().idle.empty()) {
                m_ = std::move(pool().idle.back());
                pool().idle.pop_back();
            }
        }
        if (!m_) m_ = std::make_unique<Masks>();
    }
    ~Lease() {
        std::lock_guard<std::mutex> lock(pool().mutex);
        try {
            pool().idle.push_back(std::move(m_));
        } catch (const std::bad_alloc&) {
            // The set is dropped: the next run makes its masks again.
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Masks& operator*() { return *m_; }

private:
    std::unique_ptr<Masks> m_;
};

FontMasks& font_masks(Masks& m, const FntOutlineKey& key) {
    const auto found = m.font_index.find(key);
    if (found != m.font_index.end()) {
        const auto it = found->second;
        if (it != m.fonts.begin()) m.fonts.splice(m.fonts.begin(), m.fonts, it);  // the iterator stays valid
        return m.fonts.front();
    }
    m.fonts.push_front(FontMasks{key, {}});
    try {
        m.font_index.emplace(key, m.fonts.begin());
    } catch (...) {
        m.fonts.pop_front();
        throw;
    }
    m.bytes += sizeof(FontMasks) + 256 + 64;
    return m.fonts.front();
}

FlatFont& flat_font(Masks& m, const FntOutlineKey& turned) {
    FntOutlineKey key = turned;
    key.cos_o = 1, key.sin_o = 0;
    for (auto it = m.flat.begin(); it != m.flat.end(); ++it)
        if (std::memcmp(&it->key, &key, sizeof key) == 0) {
            if (it != m.flat.begin()) m.flat.splice(m.flat.begin(), m.flat, it);
            return m.flat.front();
        }
    m.flat.push_front(FlatFont{key, {}, {}});
    m.bytes += sizeof(FlatFont) + 256;
    return m.flat.front();
}

// A glyph's path while its flattened outline is made. Its storage is the
// tracked allocator's, so it is given back at once, not kept with the masks:
// the masks outlive the drawing, and the tracked blocks count the drawing's own.
struct ScratchPath {
    FntPath path{};
    ScratchPath() { fnt_path_init(&path); }
    ~ScratchPath() { fnt_path_free(&path); }
    ScratchPath(const ScratchPath&) = delete;
    ScratchPath& operator=(const ScratchPath&) = delete;
};

// The flattened outline of a glyph of the unturned font, made when not kept.
const std::shared_ptr<const FlatGlyph>& flat_glyph_made(Masks& m, FlatFont& ff, const FntFont* font,
                                                        std::uint32_t glyph) {
    std::shared_ptr<const FlatGlyph>& kept = ff.glyphs.try_emplace(glyph).first->second;
    if (kept) return kept;  // (empty after a failed attempt: made again)
    const auto made = std::make_shared<FlatGlyph>();
    FlatGlyph& g = *made;
    ScratchPath glyph_path, flat_path;
    FntPath& path = glyph_path.path;
    FntPath& flat = flat_path.path;
    bool ok = fnt_glyph_path_unturned(font, glyph, &path) == FNT_OK &&
              (!path.op_count || fnt_path_flatten(&path, kFlatness, &flat) == FNT_OK);
    if (ok && path.op_count) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < flat.op_count && ok; ++i) {
            switch (flat.ops[i]) {
                case FNT_PATH_MOVE:
                    if (!g.points.empty() && (g.ends.empty() || g.ends.back() != g.points.size()))
                        g.ends.push_back(static_cast<std::uint32_t>(g.points.size()));
                    [[fallthrough]];
                case FNT_PATH_LINE: {
                    const FntPoint p = flat.points[k++];
                    ok = std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < 1e6 &&
                         std::fabs(p.y) < 1e6;
                    g.points.push_back({p.x, p.y});
                    break;
                }
                default:  // a close: every figure is filled as closed
                    break;
            }
        }
        if (!g.points.empty() && (g.ends.empty() || g.ends.back() != g.points.size()))
            g.ends.push_back(static_cast<std::uint32_t>(g.points.size()));
        if (ok && !g.points.empty()) {
            g.l = g.r = g.points[0].x;
            g.t = g.b = g.points[0].y;
            for (const gdi_geom::DPoint& p : g.points) {
                g.l = std::min(g.l, p.x), g.r = std::max(g.r, p.x);
                g.t = std::min(g.t, p.y), g.b = std::max(g.b, p.y);
            }
        }
    }
    if (!ok) g.points.clear(), g.ends.clear();
    g.ok = ok;
    m.bytes += g.bytes();
    kept = made;
    if (glyph < kFirstGlyphs) {
        if (ff.first_glyphs.empty()) {
            ff.first_glyphs.assign(kFirstGlyphs, nullptr);
            m.bytes += kFirstGlyphs * sizeof(void*);
        }
        ff.first_glyphs[glyph] = &kept;  // the map's elements stay where they are while it grows
    }
    return kept;
}

// The same, found first where the font's first glyphs are (no call for most of a text's glyphs).
inline const std::shared_ptr<const FlatGlyph>& flat_glyph_kept(Masks& m, FlatFont& ff, const FntFont* font,
                                                               std::uint32_t glyph) {
    if (glyph < ff.first_glyphs.size() && ff.first_glyphs[glyph]) return *ff.first_glyphs[glyph];
    return flat_glyph_made(m, ff, font, glyph);
}

const FlatGlyph& flat_glyph(Masks& m, FlatFont& ff, const FntFont* font, std::uint32_t glyph) {
    return *flat_glyph_kept(m, ff, font, glyph);
}

// The box of a flattened glyph turned and moved.
void turned_box(const FlatGlyph& g, const Turn& turn, double* l, double* t, double* r, double* b) {
    // The corners' sides in locals (a loop writing through the pointers stores each step).
    const gdi_geom::DPoint c0 = turn.at({g.l, g.t}), c1 = turn.at({g.r, g.t}), c2 = turn.at({g.r, g.b}),
                           c3 = turn.at({g.l, g.b});
    *l = std::min(std::min(c0.x, c1.x), std::min(c2.x, c3.x));
    *r = std::max(std::max(c0.x, c1.x), std::max(c2.x, c3.x));
    *t = std::min(std::min(c0.y, c1.y), std::min(c2.y, c3.y));
    *b = std::max(std::max(c0.y, c1.y), std::max(c2.y, c3.y));
}

// ceil(x) kept within [lo, hi] (a NaN gives lo), as the backend's scan
// converter takes a crossing's column: the first pixel whose centre lies
// right of it.
inline int column_of(double x, int lo, int hi) {
    double c = x > lo ? x : lo;
    c = c < hi ? c : hi;
    const int t = static_cast<int>(c);  // toward zero; c lies in [lo, hi]
    return t + (static_cast<double>(t) < c ? 1 : 0);
}

// yes (1 or 0) ? a : b, by masks: the compiler keeps it free of branches.
inline std::uint32_t pick(std::uint32_t yes, std::uint32_t a, std::uint32_t b) {
    return b ^ ((a ^ b) & (0u - yes));
}

constexpr std::size_t kBandCrossings = std::size_t{1} << 16;  // crossings listed at once

// The spans of a row from its k > 0 crossings m (column * 2 from `left`, plus
// one going down; in any order, and left in order of their columns when
// there are more than four), written to `out` as [x0, x1) pairs: the pixels
// where the winding is not zero. Returns the number of ints written.
std::size_t row_spans_of_more(std::uint32_t* m, std::size_t k, int left, int* out);
inline std::size_t row_spans(std::uint32_t* m, std::size_t k, int left, int* out) {
    // Two crossings, one each way (most rows of a glyph): the one span between them.
    if (k == 2 && ((m[0] ^ m[1]) & 1) != 0) {
        const int a = static_cast<int>(m[0] >> 1), c = static_cast<int>(m[1] >> 1);
        if (a == c) return 0;
        out[0] = std::min(a, c) + left;
        out[1] = std::max(a, c) + left;
        return 2;
    }
    return row_spans_of_more(m, k, left, out);
}

// row_spans of a row of four crossings. Sorted by a network of exchanges
// without branches; a row's crossings wind as many times each way (every
// figure is closed), so the pixels lie between the first two and the last
// two crossings, and between the middle two where the winding there is not
// zero.
// a and b in order: the smaller in a.
inline void order(std::uint32_t& a, std::uint32_t& b) {
    // One comparison chooses both (two conditional moves, no jump).
    const std::uint32_t x = a, y = b;
    const bool swap = y < x;
    a = swap ? y : x;
    b = swap ? x : y;
}
inline std::size_t row_spans_of_four(const std::uint32_t* m, int left, int* out) {
    std::uint32_t v0 = m[0], v1 = m[1], v2 = m[2], v3 = m[3];
    order(v0, v1), order(v2, v3), order(v0, v2), order(v1, v3), order(v1, v2);
    const int x0 = static_cast<int>(v0 >> 1) + left, x1 = static_cast<int>(v1 >> 1) + left;
    const int x2 = static_cast<int>(v2 >> 1) + left, x3 = static_cast<int>(v3 >> 1) + left;
    std::size_t used = 0;
    if ((v0 & 1) == (v1 & 1)) {  // wound twice between the middle two
        if (x3 > x0) out[used++] = x0, out[used++] = x3;
    } else {
        if (x1 > x0) out[used++] = x0, out[used++] = x1;
        if (x3 > x2) out[used++] = x2, out[used++] = x3;
    }
    return used;
}

// row_spans of any other row.
std::size_t row_spans_of_more(std::uint32_t* m, std::size_t k, int left, int* out) {
    if (k == 4) return row_spans_of_four(m, left, out);
    // The crossings in order of their columns (those of one column in any
    // order): six (a row of three strokes) by a network of exchanges, more by insertion.
    if (k == 6) {
        order(m[0], m[5]), order(m[1], m[3]), order(m[2], m[4]);
        order(m[1], m[2]), order(m[3], m[4]);
        order(m[0], m[3]), order(m[2], m[5]);
        order(m[0], m[1]), order(m[2], m[3]), order(m[4], m[5]);
        order(m[1], m[2]), order(m[3], m[4]);
    } else {
        for (std::size_t i = 1; i < k; ++i) {
            const std::uint32_t v = m[i];
            std::size_t j = i;
            for (; j > 0 && v < m[j - 1]; --j) m[j] = m[j - 1];
            m[j] = v;
        }
    }
    return gdi_geom::spans_of(
        k, true, [m](std::size_t i) { return (m[i] & 1) != 0; },
        [m, left](std::size_t i) { return static_cast<int>(m[i] >> 1) + left; }, out);
}

// row_spans of a row of six crossings (a row through three strokes), as
// row_spans_of_more gives them: sorted by the same network, then the winding
// walked as gdi_geom::spans_of walks it, unrolled with the crossings in
// registers (spans_of's own loop here costs 22 M more instructions of the
// 10,000 turned texts of MarkupWorstAcceptedFileBench/5).
inline std::size_t row_spans_of_six(const std::uint32_t* m, int left, int* out) {
    std::uint32_t v[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
    order(v[0], v[5]), order(v[1], v[3]), order(v[2], v[4]);
    order(v[1], v[2]), order(v[3], v[4]);
    order(v[0], v[3]), order(v[2], v[5]);
    order(v[0], v[1]), order(v[2], v[3]), order(v[4], v[5]);
    order(v[1], v[2]), order(v[3], v[4]);
    std::size_t used = 0;
    int wind = 0, enter = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        const bool was_in = wind != 0;
        wind += (v[i] & 1) != 0 ? 1 : -1;
        const bool is_in = wind != 0;
        if (was_in == is_in) continue;
        const int x = static_cast<int>(v[i] >> 1) + left;
        if (is_in) {
            enter = x;
        } else if (x > enter) {
            if (used > 0 && out[used - 1] >= enter) {
                out[used - 1] = std::max(out[used - 1], x);
            } else {
                out[used++] = enter;
                out[used++] = x;
            }
        }
    }
    return used;
}

#if defined(__x86_64__)
// Asked once (the processor's features read first: this may run among the
// static initialisers).
bool have_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_have_avx2 = have_avx2();

// turn_points' way four points at a time where the processor has AVX2: the
// same operations in the same order lane by lane (no fused multiply and
// add), so the same values. Returns how many points it turned (a multiple of
// four); turn_points turns the rest.
__attribute__((target("avx2"))) std::size_t turn_points_by_four(const gdi_geom::DPoint* pts, std::size_t n,
                                                                const Turn& turn, int first, int beyond,
                                                                TurnedPoint* tp) {
    const __m256d co = _mm256_set1_pd(turn.co), so = _mm256_set1_pd(turn.so);
    const __m256d tx = _mm256_set1_pd(turn.x), ty = _mm256_set1_pd(turn.y);
    const __m256d lo = _mm256_set1_pd(first), hi = _mm256_set1_pd(beyond);
    const __m128i base = _mm_set1_epi32(first);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The lanes hold points i, i + 2, i + 1 and i + 3 (unpacking works within halves).
        const __m256d a = _mm256_loadu_pd(&pts[i].x), b = _mm256_loadu_pd(&pts[i + 2].x);
        const __m256d px = _mm256_unpacklo_pd(a, b), py = _mm256_unpackhi_pd(a, b);
        const __m256d qx = _mm256_add_pd(_mm256_add_pd(tx, _mm256_mul_pd(px, co)), _mm256_mul_pd(py, so));
        const __m256d qy = _mm256_add_pd(_mm256_sub_pd(ty, _mm256_mul_pd(px, so)), _mm256_mul_pd(py, co));
        // max(a, b) is a > b ? a : b and min(a, b) a < b ? a : b, lane by lane, as column_of takes them.
        const __m256d c = _mm256_min_pd(_mm256_max_pd(qy, lo), hi);
        const __m128i t = _mm256_cvttpd_epi32(c);  // toward zero
        const __m256d below = _mm256_cmp_pd(_mm256_cvtepi32_pd(t), c, _CMP_LT_OQ);
        const __m128i up = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(below), low_halves));  // -1 where t < c
        const __m128i row = _mm_sub_epi32(_mm_sub_epi32(t, up), base);
        const __m256d xy01 = _mm256_unpacklo_pd(qx, qy), xy23 = _mm256_unpackhi_pd(qx, qy);
        _mm_storeu_pd(&tp[i].x, _mm256_castpd256_pd128(xy01));
        _mm_storeu_pd(&tp[i + 1].x, _mm256_extractf128_pd(xy01, 1));
        _mm_storeu_pd(&tp[i + 2].x, _mm256_castpd256_pd128(xy23));
        _mm_storeu_pd(&tp[i + 3].x, _mm256_extractf128_pd(xy23, 1));
        tp[i].row = static_cast<std::uint32_t>(_mm_cvtsi128_si32(row));
        tp[i + 2].row = static_cast<std::uint32_t>(_mm_extract_epi32(row, 1));
        tp[i + 1].row = static_cast<std::uint32_t>(_mm_extract_epi32(row, 2));
        tp[i + 3].row = static_cast<std::uint32_t>(_mm_extract_epi32(row, 3));
    }
    return i;
}
#endif

// The points turned and moved by `turn` (as Turn::at does), each with the
// first row (from `first`) whose centre lies at or below it (column_of(y,
// first, beyond) - first); two points at a time where the processor has
// SSE2 (unless `pairs` is false), by the same operations in the same order,
// so the same values.
void turn_points(const gdi_geom::DPoint* pts, std::size_t n, const Turn& turn, int first, int beyond,
                 TurnedPoint* tp, bool pairs) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (pairs && g_have_avx2 && g_turn_by_four.load(std::memory_order_relaxed))
        i = turn_points_by_four(pts, n, turn, first, beyond, tp);
#endif
#if defined(__SSE2__)
    const __m128d co = _mm_set1_pd(turn.co), so = _mm_set1_pd(turn.so);
    const __m128d tx = _mm_set1_pd(turn.x), ty = _mm_set1_pd(turn.y);
    const __m128d lo = _mm_set1_pd(first), hi = _mm_set1_pd(beyond);
    const __m128i base = _mm_set1_epi32(first);
    for (; pairs && i + 2 <= n; i += 2) {
        const __m128d p0 = _mm_loadu_pd(&pts[i].x), p1 = _mm_loadu_pd(&pts[i + 1].x);
        const __m128d px = _mm_unpacklo_pd(p0, p1), py = _mm_unpackhi_pd(p0, p1);
        const __m128d qx = _mm_add_pd(_mm_add_pd(tx, _mm_mul_pd(px, co)), _mm_mul_pd(py, so));
        const __m128d qy = _mm_add_pd(_mm_sub_pd(ty, _mm_mul_pd(px, so)), _mm_mul_pd(py, co));
        // max(a, b) is a > b ? a : b and min(a, b) a < b ? a : b, lane by lane, as column_of takes them.
        const __m128d c = _mm_min_pd(_mm_max_pd(qy, lo), hi);
        const __m128i t = _mm_cvttpd_epi32(c);  // toward zero, in the two low lanes
        const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(_mm_cvtepi32_pd(t), c)),
                                             _MM_SHUFFLE(3, 3, 2, 0));  // -1 where t < c
        const __m128i row = _mm_sub_epi32(_mm_sub_epi32(t, up), base);
        _mm_storeu_pd(&tp[i].x, _mm_unpacklo_pd(qx, qy));
        _mm_storeu_pd(&tp[i + 1].x, _mm_unpackhi_pd(qx, qy));
        tp[i].row = static_cast<std::uint32_t>(_mm_cvtsi128_si32(row));
        tp[i + 1].row = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(row, 1)));
    }
#else
    (void)pairs;
#endif
    for (; i < n; ++i) {
        const gdi_geom::DPoint q = turn.at(pts[i]);
        tp[i] = TurnedPoint{q.x, q.y, static_cast<std::uint32_t>(column_of(q.y, first, beyond) - first)};
    }
}

// column_of(x, left, right) with the sides given as doubles: the same
// comparisons and rounding, in the vector registers where the processor has
// SSE2 (fewer steps than through the integer ones), x and the sides in the
// low lanes, the high lanes zero.
#if defined(__SSE2__)
inline int column_within(__m128d x, __m128d lo, __m128d hi) {
    // max(a, b) is a > b ? a : b and min(a, b) a < b ? a : b, as column_of takes them.
    const __m128d c = _mm_min_sd(_mm_max_sd(x, lo), hi);
    // Toward zero, in the low lane; then one more where that lies left of c.
    const __m128i t = _mm_cvttpd_epi32(c);
    const __m128i up = _mm_castpd_si128(_mm_cmplt_sd(_mm_cvtepi32_pd(t), c));
    return _mm_cvtsi128_si32(_mm_sub_epi32(t, up));
}
#else
inline int column_within(double x, double lo, double hi) {
    double c = x > lo ? x : lo;
    c = c < hi ? c : hi;
    const int t = static_cast<int>(c);
    return t + (static_cast<double>(t) < c ? 1 : 0);
}
#endif

// scan_turned's way for a glyph of at most kSmallRows rows whose rows have
// at most kSmallSlots crossings each (all of a font's glyphs at the sizes
// text is read at): each edge's crossings go straight into their rows'
// lists, each at the column the general way gives it (the same
// arithmetic), then each row's spans. False, with no row called, when a
// row has more crossings: the general way takes the glyph. The rows'
// counts are zero before and after.
template <typename Row>
bool scan_small(SmallRows& s, const TurnedPoint* tp, const FlatGlyph& g, int first, std::size_t rows,
                int left, int right, Row&& row) {
    std::uint32_t* const count = s.count;
    std::uint32_t(*const mark)[kSmallSlots] = s.mark;
#if defined(__SSE2__)
    const __m128d lo = _mm_set_sd(left), hi = _mm_set_sd(right), one = _mm_set_sd(1.0);
#else
    const double lo = left, hi = right;
#endif
    // A crossing's mark, (column - left) * 2 + way, is column * 2 + bias (modulo 2^32).
    const std::uint32_t bias_up = 0u - 2u * static_cast<std::uint32_t>(left), bias_down = bias_up + 1u;
    // The counts before each crossing ORed: kSmallSlots or more where a row overflows.
    std::uint32_t over = 0;
    // The crossings of an edge from a down to b, a's row above b's: the rows a's row to b's
    // (those whose centres lie in [a.y, b.y)).
    const auto add = [&](const TurnedPoint& a, const TurnedPoint& b, std::uint32_t bias) {
#if defined(__SSE2__)
        // In the low lanes (a double loaded alone has a zero high lane, and each step keeps its
        // first operand's); ax + (centre - ay) * slope taken as (centre - ay) * slope + ax, the
        // same sum.
        const __m128d ax = _mm_load_sd(&a.x), ay = _mm_load_sd(&a.y);
        const __m128d slope =
            _mm_div_sd(_mm_sub_sd(_mm_load_sd(&b.x), ax), _mm_sub_sd(_mm_load_sd(&b.y), ay));
        const auto x_at = [&](__m128d centre) {
            return _mm_add_sd(_mm_mul_sd(_mm_sub_sd(centre, ay), slope), ax);
        };
        // Each row's centre as the general way takes it (first + r, a whole number: exact).
        __m128d centre = _mm_set_sd(static_cast<double>(first + static_cast<int>(a.row)));
        const auto next = [&] { centre = _mm_add_sd(centre, one); };
#else
        const double ax = a.x, ay = a.y;
        const double slope = (b.x - ax) / (b.y - ay);
        const auto x_at = [&](double centre) { return ax + (centre - ay) * slope; };
        double centre = static_cast<double>(first + static_cast<int>(a.row));
        const auto next = [&] { centre += 1.0; };
#endif
        std::uint32_t* at = count + a.row;
        std::uint32_t* const beyond = count + b.row;
        std::uint32_t* list = mark[a.row];
        do {  // a's row lies above b's
            const int column = column_within(x_at(centre), lo, hi);
            const std::uint32_t k = *at;
            *at = k + 1;
            over |= k;
            list[k & (kSmallSlots - 1)] = 2u * static_cast<std::uint32_t>(column) + bias;
            list += kSmallSlots, next();
        } while (++at != beyond);
    };
    // Each figure's edges from its last point round (every figure is closed; the order of a
    // row's crossings does not change its spans). An edge whose ends lie between the same two
    // rows' centres (a level one among them) crosses none.
    std::uint32_t from = 0;
    for (const std::uint32_t stop : g.ends) {
        const TurnedPoint* p = tp + stop - 1;
        std::uint32_t p_row = p->row;
        for (const TurnedPoint *q = tp + from, *const end = tp + stop; q != end; p = q++) {
            const std::uint32_t q_row = q->row;
            if (q_row == p_row) continue;
            // The end above first: rows differ only where the points' heights do, the same way.
            if (p_row < q_row)
                add(*p, *q, bias_down);
            else
                add(*q, *p, bias_up);
            p_row = q_row;
        }
        from = stop;
    }
    static_assert((kSmallSlots & (kSmallSlots - 1)) == 0, "the slots are a power of two");
    if (over >= kSmallSlots) {
        std::memset(count, 0, rows * sizeof *count);
        return false;
    }
    int out[kSmallSlots];
    std::size_t r = 0;
    try {
        for (; r < rows; ++r) {
            const std::uint32_t k = count[r];
            if (k == 0) continue;
            count[r] = 0;
            const std::uint32_t* const m = mark[r];
            if (k == 2) {
                // As row_spans, its one span handed on by itself (a row of a known count of ints).
                // A row's crossings go as many times each way (every figure is closed): these two
                // go one each way.
                const int a = static_cast<int>(m[0] >> 1), c = static_cast<int>(m[1] >> 1);
                if (a == c) continue;
                const int span[2] = {std::min(a, c) + left, std::max(a, c) + left};
                row(first + static_cast<int>(r), static_cast<const int*>(span), std::size_t{2});
                continue;
            }
            const std::size_t used = k == 4   ? row_spans_of_four(mark[r], left, out)
                                     : k == 6 ? row_spans_of_six(mark[r], left, out)
                                              : row_spans_of_more(mark[r], k, left, out);
            if (used > 0) row(first + static_cast<int>(r), static_cast<const int*>(out), used);
        }
    } catch (...) {
        // A row that could not be handed on (out of memory): the rows not read yet are cleared
        // too, so that the next glyph scanned with this scratch starts from empty rows.
        std::memset(count + r, 0, (rows - r) * sizeof *count);
        throw;
    }
    return true;
}

// Scan converts a flattened glyph turned and moved by `turn`, within `box`
// (its sides within the int range less a pixel; each of its rows is walked,
// so it is kept to the glyph's pixel box and the clip): the pixels whose
// centres lie inside by the non-zero rule, left and top edges included, as
// the backend fills any outline. Calls row(y, spans, count) for every row
// with pixels, top to bottom, with `count` ints of sorted, disjoint spans
// [x0, x1). The glyph's points are finite and its turn and move keep them
// so. Each glyph is scan converted alone: the crossings of a row are few and
// their lists small. The same glyph, turn and move give the same pixels
// whatever the box, within it.
template <typename Row>
__attribute__((noinline)) void scan_turned(TurnedScratch& s, const FlatGlyph& g, const Turn& turn,
                                           const IRect& box, Row&& row) {
    const std::size_t n = g.points.size();
    if (n == 0 || box.empty()) return;
    // The box's rows (those no edge crosses stay empty).
    const int first = box.top, beyond = box.bottom;
    const std::size_t rows = static_cast<std::size_t>(beyond - first);
    // The points turned and moved once each, with their rows: every point
    // ends one edge and starts the next.
    if (s.points.size() < n) s.points.resize(n);
    TurnedPoint* const tp = s.points.data();
    const bool quick = g_small_scan.load(std::memory_order_relaxed);
    turn_points(g.points.data(), n, turn, first, beyond, tp, quick);
    if (rows <= kSmallRows && quick && scan_small(s.small, tp, g, first, rows, box.left, box.right, row))
        return;
    // The edges that cross a row's centre (y0 <= y < y1); ends[r] counts the
    // change of the number of crossings at row r (modulo 2^32).
    s.ends.assign(rows + 1, 0);
    std::uint32_t* const end = s.ends.data();
    if (s.edges.size() < n + 1) s.edges.resize(n + 1);
    TurnedEdge* const edge = s.edges.data();
    std::size_t edge_count = 0, total = 0;
    // Without a branch on the way of an edge or on the rows it crosses: most
    // edges of a flattened curve are short, and which of them cross a row
    // cannot be foretold. An edge that crosses none (a level one among them)
    // is written over by the next, and its count changes nothing.
    const auto add = [&](std::size_t ip, std::size_t iq) {
        // The end above first, chosen by its index (a branch on the way would guess wrong half the time).
        const std::size_t down = tp[ip].y < tp[iq].y ? 1 : 0;
        const std::size_t ia = iq ^ ((ip ^ iq) & (0 - down)), ib = ip ^ iq ^ ia;
        const TurnedPoint& a = tp[ia];
        const TurnedPoint& b = tp[ib];
        const double dy = b.y - a.y;
        edge[edge_count] = TurnedEdge{a.x,   a.y,   (b.x - a.x) / (dy > 0 ? dy : 1.0),
                                      a.row, b.row, static_cast<std::uint32_t>(down)};
        edge_count += b.row > a.row ? 1 : 0;
        total += b.row - a.row;
        ++end[a.row];
        --end[b.row];
    };
    std::uint32_t from = 0;
    for (const std::uint32_t stop : g.ends) {
        for (std::uint32_t i = from + 1; i < stop; ++i) add(i - 1, i);
        add(stop - 1, from);  // every figure is closed
        from = stop;
    }
    if (edge_count == 0) return;
    const int left = box.left, right = box.right;
    const TurnedEdge* const edges = edge;
    // The crossings of rows [b0, b1), whose lists end where ends[r] says (the
    // band's last at band_end): each edge's written backwards from there, so
    // that ends[r] becomes where row r's list starts; then each row's spans.
    const auto band = [&](std::size_t b0, std::size_t b1, std::uint32_t band_end) {
        std::uint32_t* const mark = s.marks.data();
        const std::uint32_t spare = band_end;  // a slot past the band's crossings
        for (std::size_t i = 0; i < edge_count; ++i) {
            const TurnedEdge& e = edges[i];
            const std::size_t r0 = std::max<std::size_t>(e.r0, b0), r1 = std::min<std::size_t>(e.r1, b1);
            const auto put = [&](std::size_t r, bool crosses) {
                const double x = e.x0 + (static_cast<double>(first + static_cast<int>(r)) - e.y0) * e.slope;
                const std::uint32_t v =
                    static_cast<std::uint32_t>(column_of(x, left, right) - left) << 1 | e.down;
                std::uint32_t& at = end[std::min(r, rows)];
                const std::uint32_t yes = crosses ? 1u : 0u;
                at -= yes;
                mark[pick(yes, at, spare)] = v;
            };
            // Most edges cross a row or two: those two rows are written without a
            // branch on the edge's length (a crossing it lacks goes to the spare slot).
            put(r0, r0 < r1);
            put(r0 + 1, r0 + 1 < r1);
            for (std::size_t r = r0 + 2; r < r1; ++r) put(r, true);
        }
        int* const out = s.spans.data();
        for (std::size_t r = b0; r < b1; ++r) {
            std::uint32_t* const m = mark + end[r];
            const std::size_t k = (r + 1 < b1 ? end[r + 1] : band_end) - end[r];
            if (k == 0) continue;
            const std::size_t used = row_spans(m, k, left, out);
            if (used > 0) row(first + static_cast<int>(r), static_cast<const int*>(out), used);
        }
    };
    if (total <= kBandCrossings) {
        // One band, the glyph of any ordinary size: each row's count and
        // where its list ends in one pass.
        std::uint32_t on_row = 0, at = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            on_row += end[r];
            at += on_row;
            end[r] = at;
        }
        if (s.marks.size() < total + 1) s.marks.resize(total + 1);
        if (s.spans.size() < total + 4) s.spans.resize(total + 4);
        band(0, rows, at);
        return;
    }
    // ends[r]: the number of row r's crossings.
    std::uint32_t on_row = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        on_row += end[r];
        end[r] = on_row;
    }
    // The rows in bands whose crossings are listed together.
    for (std::size_t b0 = 0; b0 < rows;) {
        std::size_t b1 = b0, count = 0;
        while (b1 < rows && (b1 == b0 || count + end[b1] <= kBandCrossings)) count += end[b1++];
        // ends[r] becomes where row r's list ends; the band's last row's end is kept.
        std::uint32_t at = 0;
        for (std::size_t r = b0; r < b1; ++r) {
            at += end[r];
            end[r] = at;
        }
        if (s.marks.size() < count + 1) s.marks.resize(count + 1);
        if (s.spans.size() < count + 4) s.spans.resize(count + 4);
        band(b0, b1, at);
        // The next band's first row still holds its count.
        b0 = b1;
    }
}

// std::floor and std::ceil of a finite value, without a call into the maths
// library for one of ordinary size (a glyph's box takes four, each of 200,000
// turned glyphs).
inline double floor_of(double v) {
    if (!(std::fabs(v) < 4.0e15)) return std::floor(v);
    const double t = static_cast<double>(static_cast<std::int64_t>(v));  // toward zero
    return t > v ? t - 1 : t;
}
inline double ceil_of(double v) {
    if (!(std::fabs(v) < 4.0e15)) return std::ceil(v);
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    return t < v ? t + 1 : t;
}

// The box in which a glyph turned and moved by `turn` has its pixels, grown by a pixel.
void glyph_pixel_box(const FlatGlyph& g, const Turn& turn, double* l, double* t, double* r, double* b) {
    double bl = 0, bt = 0, br = 0, bb = 0;
    turned_box(g, turn, &bl, &bt, &br, &bb);
    *l = floor_of(bl) - 1, *t = floor_of(bt) - 1;
    *r = ceil_of(br) + 2, *b = ceil_of(bb) + 2;
}

struct MaskRows {
    Mask* mask;
    std::vector<std::int32_t>& spans;
    int next = 0;  // the first row whose offset is not written
};

void collect_spans(void* context, int y, const int* spans, std::size_t count) {
    auto* r = static_cast<MaskRows*>(context);
    Mask& mk = *r->mask;
    const int row = y - mk.top;
    for (; r->next <= row; ++r->next)
        mk.data[static_cast<std::size_t>(r->next)] = static_cast<std::int32_t>(r->spans.size());
    for (std::size_t k = 0; k < count; ++k) r->spans.push_back(spans[k] - mk.left);
}

// The mask of a glyph of a turned font outline whose origin has the fraction
// (fx, fy) of a pixel: its flattened outline turned, moved and scan converted.
bool make_turned_mask(Masks& m, const FntOutlineKey& key, const FntFont* font, std::uint32_t glyph, double fx,
                      double fy, Mask& out) {
    const FlatGlyph& g = flat_glyph(m, flat_font(m, key), font, glyph);
    if (!g.ok) return false;
    if (g.points.empty()) {
        out.data.assign(1, 0);  // no outline (a blank)
        return true;
    }
    const Turn turn{key.cos_o, key.sin_o, fx, fy};
    double l = 0, t = 0, r = 0, b = 0;
    glyph_pixel_box(g, turn, &l, &t, &r, &b);
    if (!(r - l < kMaxMaskSide && b - t < kMaxMaskSide)) return false;
    out.left = static_cast<int>(l), out.top = static_cast<int>(t);
    out.columns = static_cast<int>(r) - out.left, out.rows = static_cast<int>(b) - out.top;
    out.data.assign(static_cast<std::size_t>(out.rows) + 1, 0);
    // The spans gather in a list kept from one glyph to the next.
    m.spans.clear();
    MaskRows rows{&out, m.spans, 0};
    scan_turned(
        m.scan, g, turn, IRect{out.left, out.top, out.left + out.columns, out.top + out.rows},
        [&rows](int y, const int* spans, std::size_t count) { collect_spans(&rows, y, spans, count); });
    m.scan.trim();
    for (; rows.next <= out.rows; ++rows.next)
        out.data[static_cast<std::size_t>(rows.next)] = static_cast<std::int32_t>(rows.spans.size());
    // The offsets count from the first span, which follows them.
    out.data.reserve(out.data.size() + rows.spans.size());
    out.data.insert(out.data.end(), rows.spans.begin(), rows.spans.end());
    constexpr std::size_t kKeptSpans = 1 << 16;
    if (m.spans.capacity() > kKeptSpans) std::vector<std::int32_t>().swap(m.spans);
    return true;
}

// Appends an outline of device pixels to a path of Qt's, moved by (dx, dy).
// Device pixel (x, y) is centred on the point (x, y); Qt's pixel centres lie half a pixel further.
void append_outline(QPainterPath& q, const FntPath& path, double dx, double dy) {
    std::size_t k = 0;
    auto pt = [&](std::size_t j) {
        return QPointF(path.points[j].x + dx + 0.5, path.points[j].y + dy + 0.5);
    };
    for (std::size_t i = 0; i < path.op_count; ++i) {
        switch (path.ops[i]) {
            case FNT_PATH_MOVE:
                q.moveTo(pt(k++));
                break;
            case FNT_PATH_LINE:
                q.lineTo(pt(k++));
                break;
            case FNT_PATH_CUBIC:
                q.cubicTo(pt(k), pt(k + 1), pt(k + 2));
                k += 3;
                break;
            case FNT_PATH_CLOSE:
                q.closeSubpath();
                break;
        }
    }
}

// Fills the outline held in `path` (device pixels less (left, top)) into a
// cleared scratch image and reads back its spans.
bool make_mask(const FntPath& path, int left, int top, int w, int h, QImage& scratch, Mask& out) {
    if (scratch.width() < w || scratch.height() < h) {
        scratch = QImage(std::max(w, scratch.width()), std::max(h, scratch.height()), QImage::Format_RGB32);
        if (scratch.isNull()) return false;
    }
    for (int y = 0; y < h; ++y) std::memset(scratch.scanLine(y), 0, static_cast<std::size_t>(w) * 4);
    // Device pixel (x, y) is centred on the point (x, y); Qt's pixel centres lie half a pixel further.
    QPainterPath q;
    q.setFillRule(Qt::WindingFill);
    append_outline(q, path, -left, -top);
    {
        QPainter p(&scratch);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setClipRect(QRect(0, 0, w, h));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillPath(q, QColor(255, 255, 255));
    }
    out.left = left;
    out.top = top;
    out.rows = h;
    out.columns = w;
    out.data.assign(static_cast<std::size_t>(h) + 1, 0);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(scratch.constScanLine(y));
        int x = 0;
        while (x < w) {
            while (x < w && (line[x] & 0xFFFFFFu) == 0) ++x;
            if (x == w) break;
            const int x0 = x;
            while (x < w && (line[x] & 0xFFFFFFu) != 0) ++x;
            out.data.push_back(x0);
            out.data.push_back(x);
        }
        out.data[static_cast<std::size_t>(y) + 1] = static_cast<std::int32_t>(out.data.size() - h - 1);
    }
    return true;
}

// The mask of one glyph whose origin has the fraction (fx, fy) of a pixel, made when not kept.
const Mask& find_or_make(Masks& m, FontMasks& fm, const FntFont* font, std::uint32_t glyph, double fx,
                         double fy) {
    auto placed = fm.glyphs.try_emplace(GlyphKey{glyph, bits(fx), bits(fy)});
    Mask& mask = placed.first->second;
    if (!placed.second) return mask;
    mask.none = true;  // until it is made
    if (turned_by_any(fm.key)) {
        bool ok = false;
        try {
            ok = make_turned_mask(m, fm.key, font, glyph, fx, fy, mask);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        mask.none = !ok;
        m.bytes += mask.bytes();
        return mask;
    }
    FntPath path;
    fnt_path_init(&path);
    bool ok = fnt_glyph_path(font, glyph, fx, fy, &path) == FNT_OK;
    if (ok && path.op_count) {
        double l = 0, t = 0, r = 0, b = 0;
        ok = fnt_path_bounds(&path, &l, &t, &r, &b) == FNT_OK && std::isfinite(l) && std::isfinite(t) &&
             std::isfinite(r) && std::isfinite(b) && r - l < kMaxMaskSide - 4 && b - t < kMaxMaskSide - 4;
        if (ok) {
            const int left = static_cast<int>(std::floor(l)) - 1, top = static_cast<int>(std::floor(t)) - 1;
            const int w = static_cast<int>(std::ceil(r)) + 2 - left,
                      h = static_cast<int>(std::ceil(b)) + 2 - top;
            try {
                ok = make_mask(path, left, top, w, h, m.scratch, mask);
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
    } else if (ok) {
        mask.data.assign(1, 0);  // no outline (a blank)
    }
    fnt_path_free(&path);
    mask.none = !ok;
    m.bytes += mask.bytes();
    return mask;
}

// Paints pixels [a, b) of a row, a < b: a span of up to three by three stores
// at places kept within it, without a branch on its length (most spans of a
// glyph are a few pixels), and a span of four or more by stores of four
// pixels, the last four ending at its end.
template <typename Int>
inline void paint_span(std::uint32_t* line, Int a, Int b, std::uint32_t word) {
    if (b - a < 4) {
        const Int last = b - 1;
        line[a] = word;
        line[std::min<Int>(a + 1, last)] = word;
        line[std::min<Int>(a + 2, last)] = word;
        return;
    }
    const std::uint32_t four[4] = {word, word, word, word};
    for (Int x = a; x < b - 4; x += 4) std::memcpy(line + x, four, sizeof four);
    std::memcpy(line + (b - 4), four, sizeof four);
}

// Paints `count` ints of spans [x0, x1) of a row (the row's first pixel and
// the colour held in registers: the stores to the row cannot change them).
inline void paint_spans(std::uint32_t* line, const int* spans, std::size_t count, std::uint32_t word) {
    for (std::size_t k = 0; k + 1 < count; k += 2) paint_span(line, spans[k], spans[k + 1], word);
}

// ---- painting put off (see paint_queue in gdi_internal.h) ----

std::atomic<int> g_paint_threads{-1};
std::atomic<bool> g_helpers_held{false};  // tests: helpers wait before they take a band
std::atomic<int> g_live_helpers{0};        // the helper threads started that have not ended

// The cores this process may run on (its affinity, as `taskset` sets it).
int allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The threads the machine's load leaves room for (see threads_for_load_of), read
// again at most once a second.
int threads_for_load() {
    static const int cores = allowed_cores();
    if (cores <= 1) return 0;
    static std::atomic<std::int64_t> read_at{0};  // 0: not read yet
    static std::atomic<int> kept{1};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t last = read_at.load(std::memory_order_relaxed);
    if (last == 0 || now - last >= 1000) {
        double load = 0;
        if (getloadavg(&load, 1) != 1) load = -1;
        int running = -1;
        if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
            char text[128];
            const std::size_t n = std::fread(text, 1, sizeof text, f);
            std::fclose(f);
            running = running_in_loadavg(std::string_view(text, n));
        }
        kept.store(threads_for_load_of(cores, load, running), std::memory_order_relaxed);
        read_at.store(now != 0 ? now : 1, std::memory_order_relaxed);
    }
    return kept.load(std::memory_order_relaxed);
}

int paint_threads() {
    const int set = g_paint_threads.load(std::memory_order_relaxed);
    if (set >= 0) return set;
    // No core to spare: nothing is put off (painting at once keeps what it paints in the cache).
    const int threads = threads_for_load();
    return threads <= 1 ? 0 : threads;
}

// The items a queue holds before it is painted (bounding its memory: about 3 MB, and the wide
// lines' points and rows a few MB more).
constexpr std::size_t kQueuedItems = std::size_t{1} << 14, kQueuedSegments = std::size_t{1} << 16;
constexpr std::size_t kQueuedPoints = std::size_t{1} << 18;
// The wide lines' rows a batch may hold at once, in ints (as wide_rows_bound counts them: 32 MB).
constexpr std::size_t kQueuedRowInts = std::size_t{8} << 20;
// A wide line's rows (its outline's only while they are made) take about as much room as this
// many points of its line for each.
constexpr std::size_t kRowsPerPoint = 2;
// A wide line of fewer points is painted at once when nothing waits before it.
constexpr std::size_t kShortWideLine = 256;
// Below this much work (rows of glyphs, a line's steps over eight) a queue is
// painted on the drawing thread: starting threads would cost more.
constexpr std::size_t kWorkForThreads = 20000;
// The helpers of a queue that may be unfinished at once: a batch starts no more
// while so many of the batches before have not ended (the scheduler has not run
// them), and the drawing thread paints its bands.
constexpr std::size_t kMaxUnfinishedHelpers = 8;
// A batch on several threads is cut into this many bands a thread (see
// set_paint_bands_per_thread), of at least kMinBandRows rows.
std::atomic<int> g_bands_per_thread{1};
constexpr int kMinBandRows = 16;

}  // namespace

// The items put off, in the order they were drawn.
struct QueuedItems {
    // A glyph of a turned run: its outline turned and moved by `turn`, scan converted within
    // `box` (from the origin's whole pixel (x0, y0)), in `word`.
    struct Glyph {
        std::shared_ptr<const FlatGlyph> flat;
        Turn turn;
        IRect box;
        std::int64_t x0, y0;
        std::uint32_t word;
    };
    // A solid thin line: segments [first, first + count), walked within `rect`, in `word`.
    struct Line {
        IRect rect;
        std::uint32_t word;
        std::size_t first, count;
    };
    // A wide line: the figures `lines` widened by `style`, filled within `clip` in `word` (its
    // rows as the span memo keeps them, made when the batch is painted, before its bands; the
    // figures then let go).
    struct Wide {
        gdi_geom::Shape lines;
        gdi_geom::StrokeStyle style;
        IRect surf, clip;
        std::uint32_t word;
        std::vector<int> rows;
        bool built = false, upright = false;
    };
    enum class Kind : std::uint8_t { Glyph, Line, Wide };
    struct Item {
        Kind kind;
        std::uint32_t index;  // into glyphs, lines or wides
    };
    std::vector<Item> items;
    std::vector<Glyph> glyphs;
    std::vector<Line> lines;
    std::vector<std::array<long long, 4>> segments;
    std::vector<Wide> wides;
    std::size_t work = 0;
    std::size_t points = 0;    // the wide lines' points, and their rows'
    std::size_t row_ints = 0;  // a bound of the ints of the wide lines' rows (wide_rows_bound)
    bool full() const {
        return items.size() >= kQueuedItems || segments.size() >= kQueuedSegments ||
               points >= kQueuedPoints || row_ints >= kQueuedRowInts;
    }
    void clear() {  // the lists keep their room
        items.clear();
        glyphs.clear();
        lines.clear();
        segments.clear();
        wides.clear();
        work = 0;
        points = 0;
        row_ints = 0;
    }
};

// A batch of items being painted in bands of rows: the threads take the bands one by one.
// The helpers share it: one that starts after every band is taken finds none and ends,
// holding it until then, and nobody waits for it.
struct Painting {
    QueuedItems batch;
    Pixmap* pm = nullptr;
    int bands = 0, rows = 0;
    // The wide lines' rows, made before any band is painted: the threads take the lines one by
    // one.
    std::size_t wides = 0;
    std::atomic<std::size_t> next_wide{0};
    std::atomic<std::size_t> wides_done{0};  // the lines' rows made (or that ran out of memory)
    std::atomic<int> next{0};
    std::atomic<int> painted{0};  // the bands painted (or that ran out of memory)
    std::vector<char> failed;     // per band: ran out of memory
};

// The items being gathered, and the batch before them, which helper threads may be painting
// while the drawing goes on.
struct PaintQueue : QueuedItems {
    std::shared_ptr<Painting> painting;  // made by the first batch
    // The helper threads started, each with a flag it sets when its work is done: joined then
    // (when a batch starts), and every one when the queue is deleted, so that no thread runs the
    // painting's code after its context is gone.
    struct Helper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Helper> helpers;
};

namespace {

// Makes a wide line's rows (may throw std::bad_alloc, leaving it unbuilt); its figures go.
void build_wide(QueuedItems::Wide& w) {
    if (w.built) return;
    w.rows.clear();
    w.upright = wide_line_rows(w.lines, w.style, w.surf, w.clip, w.rows);
    w.built = true;
    std::vector<gdi_geom::Figure>().swap(w.lines.figures);
}

// Paints one item of the batch within rows [top, bottom); false when it is a wide line whose
// rows are not made.
bool paint_item(const QueuedItems& q, const QueuedItems::Item& item, Pixmap& pm, int top, int bottom,
                TurnedScratch& scan) {
    if (item.kind == QueuedItems::Kind::Wide) {
        const QueuedItems::Wide& w = q.wides[item.index];
        if (std::max(w.clip.top, top) >= std::min(w.clip.bottom, bottom)) return true;
        if (!w.built) return false;
        // The rows from the first at or below `top` to the first at or below `bottom`.
        const int* const rows = w.rows.data();
        const std::size_t count = w.rows.size();
        std::size_t from = 0;
        while (from < count && rows[from] < top) from += 2 + static_cast<std::size_t>(rows[from + 1]);
        std::size_t to = from;
        while (to < count && rows[to] < bottom) to += 2 + static_cast<std::size_t>(rows[to + 1]);
        paint_wide_line_rows(pm, rows + from, to - from, w.word, w.upright);
    } else if (item.kind == QueuedItems::Kind::Glyph) {
        const QueuedItems::Glyph& g = q.glyphs[item.index];
        IRect box = g.box;
        box.top = static_cast<int>(std::max<std::int64_t>(box.top, top - g.y0));
        box.bottom = static_cast<int>(std::min<std::int64_t>(box.bottom, bottom - g.y0));
        if (box.empty()) return true;
        std::uint32_t* const px = pm.px.data();
        const std::int64_t stride = pm.width;
        const std::int64_t x0 = g.x0, y0 = g.y0;
        const std::uint32_t word = g.word;
        scan_turned(scan, *g.flat, g.turn, box, [=](int y, const int* spans, std::size_t count) {
            paint_spans(px + ((y0 + y) * stride + x0), spans, count,
                        word);  // the row's pixels lie within the clip
        });
    } else {
        const QueuedItems::Line& l = q.lines[item.index];
        IRect r = l.rect;
        r.top = std::max(r.top, top), r.bottom = std::min(r.bottom, bottom);
        if (r.empty()) return true;
        for (std::size_t k = l.first; k < l.first + l.count; ++k) {
            const auto& s = q.segments[k];
            // The rows a segment's steps visit lie between its ends'.
            if (std::max(s[1], s[3]) < r.top || std::min(s[1], s[3]) >= r.bottom) continue;
            walk_solid_segment(pm, s[0], s[1], s[2], s[3], r, l.word);
        }
    }
    return true;
}

// Paints every item of the batch in order, within rows [top, bottom); false when a wide line
// whose rows are not made was left out.
bool paint_band(const QueuedItems& q, Pixmap& pm, int top, int bottom, TurnedScratch& scan) {
    bool whole = true;
    for (const QueuedItems::Item& item : q.items)
        if (!paint_item(q, item, pm, top, bottom, scan)) whole = false;
    scan.trim();
    return whole;
}

// Paints the items in order within each of `count` bands (rows [first, second)), one item at a
// time over all of them: a wide line's rows are made when it comes, if they were not, and let go
// after it, so that no more than one line's rows are made at once, as painting each at once makes
// them (the way out when memory ran short; a line still without memory is left out).
void paint_items_in_bands(QueuedItems& q, Pixmap& pm, const std::pair<int, int>* bands, std::size_t count) {
    TurnedScratch scan;
    for (const QueuedItems::Item& item : q.items) {
        QueuedItems::Wide* w = item.kind == QueuedItems::Kind::Wide ? &q.wides[item.index] : nullptr;
        if (w) try {
                build_wide(*w);
            } catch (...) {
                continue;
            }
        for (std::size_t b = 0; b < count; ++b) try {
                paint_item(q, item, pm, bands[b].first, bands[b].second, scan);
            } catch (...) {
            }
        if (w) std::vector<int>().swap(w->rows);
    }
}

// Makes the batch's wide lines' rows until none is left, then waits for those other threads
// are making; then paints bands of the batch until none is left (on any thread; each band by one).
void paint_bands(Painting& p) {
    for (std::size_t k = p.next_wide.fetch_add(1); k < p.wides; k = p.next_wide.fetch_add(1)) {
        try {
            build_wide(p.batch.wides[k]);
        } catch (...) {
            // Built again, and its bands painted again, when the batch ends.
        }
        if (p.wides_done.fetch_add(1, std::memory_order_acq_rel) + 1 == p.wides) p.wides_done.notify_all();
    }
    for (std::size_t n = p.wides_done.load(std::memory_order_acquire); n < p.wides;
         n = p.wides_done.load(std::memory_order_acquire))
        p.wides_done.wait(n, std::memory_order_acquire);
    TurnedScratch scan;
    for (int b = p.next.fetch_add(1); b < p.bands; b = p.next.fetch_add(1)) {
        try {
            if (!paint_band(p.batch, *p.pm, b * p.rows, std::min(p.pm->height, (b + 1) * p.rows), scan))
                p.failed[static_cast<std::size_t>(b)] = 1;
        } catch (...) {
            p.failed[static_cast<std::size_t>(b)] = 1;  // painted again when the batch ends
        }
        if (p.painted.fetch_add(1, std::memory_order_acq_rel) + 1 == p.bands) p.painted.notify_all();
    }
}

// Ends the batch being painted: the calling thread paints the bands left,
// waits for the bands helpers are painting (not for a helper yet to start:
// it will find no band), and paints again a band that ran out of memory (the
// items only set pixels, so painting a band again from its first item gives
// the same pixels; without memory it stays as it is), making first the wide
// lines' rows that ran out of it.
void finish_painting(PaintQueue& q) {
    if (!q.painting) return;
    Painting& p = *q.painting;
    if (p.batch.items.empty()) return;
    paint_bands(p);
    for (int n = p.painted.load(std::memory_order_acquire); n < p.bands;
         n = p.painted.load(std::memory_order_acquire))
        p.painted.wait(n, std::memory_order_acquire);
    if (std::find(p.failed.begin(), p.failed.end(), 1) != p.failed.end()) {
        std::vector<std::pair<int, int>> failed;
        try {
            for (int b = 0; b < p.bands; ++b)
                if (p.failed[static_cast<std::size_t>(b)])
                    failed.emplace_back(b * p.rows, std::min(p.pm->height, (b + 1) * p.rows));
        } catch (...) {
            failed.clear();  // no room for the list: the whole page is painted again instead
        }
        const std::pair<int, int> page{0, p.pm->height};
        if (failed.empty())
            paint_items_in_bands(p.batch, *p.pm, &page, 1);
        else
            paint_items_in_bands(p.batch, *p.pm, failed.data(), failed.size());
    }
    p.batch.clear();
}

// Starts painting the gathered items into `pm` on up to `helpers` threads (the
// calling thread paints bands when it ends the batch), after the batch before
// them is ended; returns how many helpers were started. The gathered list is
// empty after.
int start_batch(PaintQueue& q, Pixmap& pm, int threads, int helpers) {
    finish_painting(q);
    // A helper of a batch before that has not ended yet still holds that batch: this one gets its own.
    if (!q.painting || q.painting.use_count() > 1) {
        try {
            q.painting = std::make_shared<Painting>();
        } catch (const std::bad_alloc&) {
            // No memory for a batch: painted here at once (the batch before is
            // ended, and a helper yet to start finds no band of it).
            const std::pair<int, int> page{0, pm.height};
            paint_items_in_bands(q, pm, &page, 1);
            q.clear();
            return 0;
        }
    }
    std::atomic_thread_fence(std::memory_order_acquire);  // what the last holder did is seen
    Painting& p = *q.painting;
    std::swap(static_cast<QueuedItems&>(q), p.batch);
    p.pm = &pm;
    p.bands = paint_bands_of(pm.height, threads, &p.rows);
    p.wides = p.batch.wides.size();
    p.next_wide.store(0);
    p.wides_done.store(0);
    p.next.store(0);
    p.painted.store(0);
    p.failed.assign(static_cast<std::size_t>(p.bands), 0);
    // The helpers that have done their work end now, if they have not yet.
    std::erase_if(q.helpers, [](PaintQueue::Helper& h) {
        if (!h.done->load(std::memory_order_acquire)) return false;
        h.thread.join();
        return true;
    });
    int started = 0;
    try {
        for (; started < helpers && q.helpers.size() < kMaxUnfinishedHelpers; ++started) {
            q.helpers.reserve(q.helpers.size() + 1);
            auto done = std::make_shared<std::atomic<bool>>(false);
            g_live_helpers.fetch_add(1, std::memory_order_relaxed);
            try {
                q.helpers.push_back({std::thread([shared = q.painting, done] {
                                         g_helpers_held.wait(true, std::memory_order_acquire);
                                         paint_bands(*shared);
                                         done->store(true, std::memory_order_release);
                                         g_live_helpers.fetch_sub(1, std::memory_order_relaxed);
                                     }),
                                     done});
            } catch (...) {
                g_live_helpers.fetch_sub(1, std::memory_order_relaxed);
                throw;
            }
        }
    } catch (...) {
        // Fewer threads (none could be started): the calling thread paints the rest.
    }
    return started;
}

// Paints the queue into `pm` at once and empties it: in bands of rows, by
// several threads when it holds much. Each thread writes its own rows only.
void paint_queued(PaintQueue& q, Pixmap& pm) {
    finish_painting(q);
    if (q.items.empty()) return;
    const int threads = q.work < kWorkForThreads ? 1 : std::max(1, paint_threads());
    start_batch(q, pm, threads, threads - 1);
    finish_painting(q);
}

// A full queue: its items are painted by helper threads while the drawing
// goes on (anything that reads or writes the pixels ends them first).
void paint_full(PaintQueue& q, Pixmap& pm) {
    const int threads = std::max(1, paint_threads());
    if (threads == 1 || q.work < kWorkForThreads) {
        paint_queued(q, pm);
        return;
    }
    if (start_batch(q, pm, threads, threads) == 0) finish_painting(q);
}

// A turned run met for the first time: the glyphs that meet the clip, each
// from its flattened outline turned and moved to its origin's fraction of a
// pixel, scan converted and painted at the origin's whole pixel, so the same
// pixels as its mask at that fraction (a text drawn again draws the same).
// False, with nothing painted, sends the run to its whole outline.
bool paint_turned(Pixmap& pm, const IRect& c, const TextRun& run, std::uint32_t word, Masks& m, std::size_t n,
                  const FntOutlineKey& key, PaintQueue* queue) {
    FlatFont& ff = flat_font(m, key);
    // Every glyph's outline first: one that cannot be made leaves the run untouched.
    m.flats.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const FntGlyphPlace& g = m.places[i];
        if (!(std::fabs(g.x) < 1e9 && std::fabs(g.y) < 1e9)) return false;
        m.flats[i] = &flat_glyph_kept(m, ff, run.device_font, g.glyph);
        if (!(*m.flats[i])->ok) return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const FlatGlyph& fg = **m.flats[i];
        if (fg.points.empty()) continue;
        const FntGlyphPlace& g = m.places[i];
        const double wx = floor_of(g.x), wy = floor_of(g.y);
        const Turn turn{key.cos_o, key.sin_o, g.x - wx, g.y - wy};
        double l = 0, t = 0, r = 0, b = 0;
        glyph_pixel_box(fg, turn, &l, &t, &r, &b);
        // The clip from the origin's whole pixel, within the glyph's box.
        const auto x0 = static_cast<std::int64_t>(wx), y0 = static_cast<std::int64_t>(wy);
        const IRect box{
            static_cast<int>(std::max<std::int64_t>(static_cast<std::int64_t>(l), c.left - x0)),
            static_cast<int>(std::max<std::int64_t>(static_cast<std::int64_t>(t), c.top - y0)),
            static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(r), c.right - x0)),
            static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(b), c.bottom - y0))};
        if (static_cast<std::int64_t>(l) >= c.right - x0 || static_cast<std::int64_t>(r) <= c.left - x0 ||
            static_cast<std::int64_t>(t) >= c.bottom - y0 || static_cast<std::int64_t>(b) <= c.top - y0)
            continue;
        if (queue) {
            queue->items.push_back(
                {QueuedItems::Kind::Glyph, static_cast<std::uint32_t>(queue->glyphs.size())});
            try {
                queue->glyphs.push_back({*m.flats[i], turn, box, x0, y0, word});
            } catch (...) {
                queue->items.pop_back();
                throw;
            }
            queue->work += static_cast<std::size_t>(box.bottom - box.top);
            continue;
        }
        std::uint32_t* const px = pm.px.data();
        const std::int64_t stride = pm.width;
        scan_turned(m.scan, fg, turn, box, [=](int y, const int* spans, std::size_t count) {
            paint_spans(px + ((y0 + y) * stride + x0), spans, count,
                        word);  // the row's pixels lie within the clip
        });
    }
    m.scan.trim();
    if (queue && queue->full()) paint_full(*queue, pm);
    return true;
}

}  // namespace

bool paint_glyph_masks(Pixmap& pm, const IRect& clip, const TextRun& run, std::uint32_t word,
                       PaintQueue* queue) {
    if (!g_enabled.load(std::memory_order_relaxed) || !run.device_font) return false;
    FntMetrics metrics{};
    if (fnt_metrics(run.device_font, &metrics) != FNT_OK || metrics.underlined || metrics.struck_out)
        return false;
    FntOutlineKey fk{};
    if (fnt_outline_key(run.device_font, &fk) != FNT_OK) return false;
    try {
        Lease lease;
        Masks& m = *lease;
        std::vector<FntGlyphPlace>& places = m.places;
        std::vector<const Mask*>& found = m.found;
        if (m.bytes > kMaxKeptBytes) {
            m.font_index.clear();
            m.fonts.clear();
            m.flat.clear();
            m.turned_met.clear();
            m.bytes = 0;
        }
        places.resize(run.count);
        std::size_t n = 0;
        const double* adv = run.advances.empty() ? nullptr : run.advances.data();
        if (fnt_text_glyphs(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                            places.data(), &n) != FNT_OK)
            return false;
        const IRect c{std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, pm.width),
                      std::min(clip.bottom, pm.height)};
        if (c.left >= c.right || c.top >= c.bottom) return true;
        if (turned_by_any(fk)) {
            const TurnedRun tr{fk, bits(run.origin.x), bits(run.origin.y), run.count};
            if (!m.turned_met.count(tr)) {
                if (m.turned_met.size() < kMaxTurnedMet) m.turned_met.insert(tr);
                return paint_turned(pm, c, run, word, m, n, fk, queue);
            }
        }
        FontMasks& fm = font_masks(m, fk);
        found.assign(n, nullptr);
        // Every mask first: a glyph that cannot have one leaves the run to its outline, untouched.
        // A glyph's pixels at any fraction of a pixel lie within the box of its mask at the
        // whole pixel moved by less than a pixel: a glyph whose box, grown by two pixels,
        // misses the clip is passed over without a mask of its own (most of a long line
        // lies off the surface).
        for (std::size_t i = 0; i < n; ++i) {
            FntGlyphPlace& g = places[i];
            const double fx0 = std::floor(g.x), fy0 = std::floor(g.y);
            if (!(std::fabs(fx0) < 1e9 && std::fabs(fy0) < 1e9)) return false;
            const double fx = g.x - fx0, fy = g.y - fy0;
            g.x = fx0;
            g.y = fy0;
            // A glyph drawn again at the same fraction (a text drawn again) has
            // its mask, made after its whole pixel's mask was found usable: one
            // look-up. Where its own box misses the clip it paints nothing, as
            // the clip cuts it.
            const auto kept = fm.glyphs.find(GlyphKey{g.glyph, bits(fx), bits(fy)});
            if (kept != fm.glyphs.end() && !kept->second.none) {
                const Mask& mk = kept->second;
                const std::int64_t x0 = static_cast<std::int64_t>(fx0) + mk.left;
                const std::int64_t y0 = static_cast<std::int64_t>(fy0) + mk.top;
                if (x0 < c.right && y0 < c.bottom && x0 + mk.columns > c.left && y0 + mk.rows > c.top)
                    found[i] = &mk;
                continue;
            }
            const Mask& whole = find_or_make(m, fm, run.device_font, g.glyph, 0.0, 0.0);
            if (whole.none) return false;
            const std::int64_t x0 = static_cast<std::int64_t>(fx0) + whole.left;
            const std::int64_t y0 = static_cast<std::int64_t>(fy0) + whole.top;
            if (x0 - 2 >= c.right || y0 - 2 >= c.bottom || x0 + whole.columns + 2 <= c.left ||
                y0 + whole.rows + 2 <= c.top)
                continue;
            found[i] = &find_or_make(m, fm, run.device_font, g.glyph, fx, fy);
            if (found[i]->none) return false;
        }
        if (queue) paint_queued(*queue, pm);  // painted at once: what was put off comes first
        for (std::size_t i = 0; i < n; ++i) {
            if (!found[i]) continue;
            const Mask& mk = *found[i];
            const std::int64_t x0 = static_cast<std::int64_t>(places[i].x) + mk.left;
            const std::int64_t y0 = static_cast<std::int64_t>(places[i].y) + mk.top;
            const std::int32_t* spans = mk.data.data() + mk.rows + 1;
            const int r0 = static_cast<int>(std::clamp<std::int64_t>(c.top - y0, 0, mk.rows));
            const int r1 = static_cast<int>(std::clamp<std::int64_t>(c.bottom - y0, 0, mk.rows));
            for (int r = r0; r < r1; ++r) {
                const std::int64_t y = y0 + r;
                std::uint32_t* line = pm.px.data() + y * pm.width;
                for (std::int32_t s = mk.data[static_cast<std::size_t>(r)];
                     s < mk.data[static_cast<std::size_t>(r) + 1]; s += 2) {
                    const std::int64_t l = std::max<std::int64_t>(x0 + spans[s], c.left);
                    const std::int64_t e = std::min<std::int64_t>(x0 + spans[s + 1], c.right);
                    if (l < e) paint_span(line, l, e, word);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

PaintQueue* paint_queue(gdi_dc* dc) {
    if (dc->memory) return nullptr;
    if (paint_threads() == 0) {
        // Painting at once from now (the load rose): what was put off comes first.
        if (dc->pending) flush_painting(dc);
        return nullptr;
    }
    if (!dc->pending) dc->pending = new (std::nothrow) PaintQueue;
    return dc->pending;
}

void flush_painting(gdi_dc* dc) {
    if (dc->pending && !dc->memory) paint_queued(*dc->pending, dc->own);
}

void delete_paint_queue(PaintQueue* queue) {
    if (!queue) return;
    finish_painting(*queue);  // the bands are painted before its pixels go
    for (PaintQueue::Helper& h : queue->helpers) h.thread.join();
    delete queue;
}

void queue_solid_line(gdi_dc* dc, PaintQueue& queue, const std::vector<std::array<long long, 4>>& segments,
                      const IRect& r, std::uint32_t word) {
    if (segments.empty() || r.empty()) return;
    const std::size_t segments_before = queue.segments.size(), lines_before = queue.lines.size();
    try {
        queue.segments.insert(queue.segments.end(), segments.begin(), segments.end());
        queue.lines.push_back({r, word, segments_before, segments.size()});
        queue.items.push_back({QueuedItems::Kind::Line, static_cast<std::uint32_t>(lines_before)});
    } catch (...) {
        // Without room in the queue the line is painted at once, after what the queue holds.
        queue.segments.resize(segments_before);
        queue.lines.resize(lines_before);
        paint_queued(queue, dc->own);
        for (const auto& s : segments) walk_solid_segment(dc->own, s[0], s[1], s[2], s[3], r, word);
        return;
    }
    for (const auto& s : segments)
        queue.work +=
            static_cast<std::size_t>(std::max(std::llabs(s[2] - s[0]), std::llabs(s[3] - s[1]))) / 8;
    if (queue.full()) paint_full(queue, dc->own);
}

namespace {

// A bound of the ints a wide line's rows take (its row and count for each row it covers, and a
// span's two ends where each of its outline's sides crosses a row), from its figures' points: a
// segment's sides cross the rows between its ends and the pen's reach about them, within the
// clip's rows. A line many rows high takes room for its rows whatever its points: the batch's
// wide lines are made before its bands are painted, so their rows are held together.
std::size_t wide_rows_bound(const gdi_geom::Shape& lines, const gdi_geom::StrokeStyle& style,
                            const IRect& clip) {
    const double high = std::max(0, clip.bottom - clip.top);
    const double reach = std::isfinite(style.width)
                             ? std::fabs(style.width) * std::max(1.0, gdi_geom::miter_reach_drawn(style)) + 4
                             : high;
    double ints = 0;
    for (const gdi_geom::Figure& f : lines.figures) {
        double top = HUGE_VAL, bottom = -HUGE_VAL;
        for (std::size_t i = 0; i < f.points.size(); ++i) {
            const double y = f.points[i].y;
            top = std::min(top, y), bottom = std::max(bottom, y);
            const double dy = i ? std::fabs(y - f.points[i - 1].y) : 0;
            ints += 4 * (std::min(std::isfinite(dy) ? dy + reach : high, high) + 1);
        }
        ints += 2 * std::min(std::isfinite(bottom - top) ? bottom - top + reach : high, high);
    }
    return ints < 1e18 ? static_cast<std::size_t>(ints) : std::size_t{1} << 60;
}

}  // namespace

bool queue_wide_line(gdi_dc* dc, PaintQueue& queue, const gdi_geom::Shape& lines,
                     const gdi_geom::StrokeStyle& style, const IRect& surf, const IRect& clip,
                     std::uint32_t word) {
    if (clip.empty()) return true;
    std::size_t points = 0;
    for (const gdi_geom::Figure& f : lines.figures) points += f.points.size();
    if (points < kShortWideLine && queue.items.empty()) return false;
    const std::size_t wides_before = queue.wides.size();
    try {
        queue.wides.push_back({lines, style, surf, clip, word, {}, false, false});
        queue.items.push_back({QueuedItems::Kind::Wide, static_cast<std::uint32_t>(wides_before)});
    } catch (...) {
        // Without room in the queue the line is painted at once, after what the queue holds.
        queue.wides.resize(wides_before);
        paint_queued(queue, dc->own);
        std::vector<int> rows;
        const bool upright = wide_line_rows(lines, style, surf, clip, rows);
        paint_wide_line_rows(dc->own, rows.data(), rows.size(), word, upright);
        return true;
    }
    // Building the outline and scan converting it: about as much work per point as eight rows of
    // a glyph.
    queue.work += 8 * points;
    queue.points += points * (1 + kRowsPerPoint);
    queue.row_ints += wide_rows_bound(lines, style, clip);
    if (queue.full()) paint_full(queue, dc->own);
    return true;
}

int running_in_loadavg(std::string_view text) {
    // "0.52 0.58 0.59 3/467 12345": the fourth field is running/all.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) return -1;
        ++at;
    }
    int running = 0;
    std::size_t k = at;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9' && k - at < 9; ++k)
        running = running * 10 + (text[k] - '0');
    return k > at && k < text.size() && text[k] == '/' ? running : -1;
}

int threads_for_load_of(int cores, double load, int running) {
    // The busier of the two: the last minute's average lags a load that has just
    // started (a build), while the tasks running now see it at once. The running
    // count includes the thread reading it, and the average the drawing thread while it runs.
    double busy = std::isfinite(load) && load >= 0 ? load : -1;
    if (running > 0) busy = std::max(busy, static_cast<double>(running));
    if (busy < 0) busy = 1;  // neither known: the drawing thread alone taken as busy
    return std::clamp(static_cast<int>(std::floor(std::clamp(cores - busy, -1.0, 4.0))) + 1, 1, 4);
}

int paint_bands_of(int height, int threads, int* rows) {
    height = std::max(height, 1);
    const int per_thread = std::max(1, g_bands_per_thread.load(std::memory_order_relaxed));
    int bands = threads <= 1 ? 1 : static_cast<int>(std::min<long long>(1LL * threads * per_thread, height));
    bands = std::clamp(bands, 1, std::max(1, height / kMinBandRows));
    // Bands of equal rows, the last one shorter: no band is left empty.
    const int r = (height + bands - 1) / bands;
    if (rows) *rows = r;
    return (height + r - 1) / r;
}

void set_paint_bands_per_thread(int bands) {
    g_bands_per_thread.store(bands < 1 ? 1 : bands, std::memory_order_relaxed);
}

void set_paint_threads(int threads) {
    g_paint_threads.store(threads < 0 ? -1 : threads);
}

void hold_paint_helpers(bool held) {
    g_helpers_held.store(held, std::memory_order_release);
    if (!held) g_helpers_held.notify_all();
}

int live_paint_helpers() {
    return g_live_helpers.load(std::memory_order_relaxed);
}

void set_glyph_masks_enabled(bool on) {
    g_enabled.store(on);
}

void set_small_glyph_scan(bool on) {
    g_small_scan.store(on);
}

void set_glyph_turn_by_four(bool on) {
    g_turn_by_four.store(on);
}

void clear_glyph_masks() {
    std::lock_guard<std::mutex> lock(pool().mutex);
    pool().idle.clear();
}

}  // namespace gdi_impl
