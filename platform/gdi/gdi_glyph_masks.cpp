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
// again. A font outline turned by any other angle is drawn from its glyphs'
// outlines the first time a set meets it (a file of texts each at its own
// angle would make masks that are never used again). Those outlines are made
// once per glyph of the unturned font (its face, size, slant and weight),
// flattened to lines a tenth of a pixel from the curves, and only turned and
// moved for each glyph: a glyph whose turned box misses the clip is passed
// over, the others are scan converted together by the non-zero rule, as the
// run's whole outline would be. The masks of a turned font outline met again
// are made from the same flattened outlines, so a turned text draws the same
// pixels the first time and after. At most 1,024 turned font outlines are
// remembered as met; later ones keep to the outlines.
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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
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
    std::unordered_map<std::uint32_t, FlatGlyph> glyphs;
};

// The glyph turned by (co, so) and moved to (x, y) (see fnt_glyph_path_unturned).
struct Turn {
    double co, so, x, y;
    gdi_geom::DPoint at(const gdi_geom::DPoint& p) const {
        return {x + p.x * co + p.y * so, y - p.x * so + p.y * co};
    }
};

struct Masks {
    std::list<FontMasks> fonts;  // the last used first
    std::size_t bytes = 0;
    QImage scratch;
    std::vector<FntGlyphPlace> places;  // the run's glyphs and their masks
    std::vector<const Mask*> found;
    // The turned font outlines met, and the outline of a glyph of a turned run.
    std::unordered_set<FntOutlineKey, OutlineKeyHash, OutlineKeyEqual> turned_met;
    FntPath glyph_path{}, flat_path{};
    std::list<FlatFont> flat;  // the last used first
    gdi_geom::Shape shape;     // the turned glyphs of a run; figures beyond those used are empty
    std::vector<std::int32_t> spans;  // a turned glyph's spans while its mask is made
    Masks() {
        fnt_path_init(&glyph_path);
        fnt_path_init(&flat_path);
    }
    ~Masks() {
        fnt_path_free(&glyph_path);
        fnt_path_free(&flat_path);
    }
    Masks(const Masks&) = delete;
    Masks& operator=(const Masks&) = delete;
};

std::atomic<bool> g_enabled{true};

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
    for (auto it = m.fonts.begin(); it != m.fonts.end(); ++it)
        if (std::memcmp(&it->key, &key, sizeof key) == 0) {
            if (it != m.fonts.begin()) m.fonts.splice(m.fonts.begin(), m.fonts, it);
            return m.fonts.front();
        }
    m.fonts.push_front(FontMasks{key, {}});
    m.bytes += sizeof(FontMasks) + 256;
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
    m.flat.push_front(FlatFont{key, {}});
    m.bytes += sizeof(FlatFont) + 256;
    return m.flat.front();
}

// The flattened outline of a glyph of the unturned font, made when not kept.
const FlatGlyph& flat_glyph(Masks& m, FlatFont& ff, const FntFont* font, std::uint32_t glyph) {
    auto placed = ff.glyphs.try_emplace(glyph);
    FlatGlyph& g = placed.first->second;
    if (!placed.second) return g;
    FntPath& path = m.glyph_path;
    FntPath& flat = m.flat_path;
    fnt_path_clear(&path);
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
    return g;
}

// The box of a flattened glyph turned and moved.
void turned_box(const FlatGlyph& g, const Turn& turn, double* l, double* t, double* r, double* b) {
    const gdi_geom::DPoint c[4] = {turn.at({g.l, g.t}), turn.at({g.r, g.t}), turn.at({g.r, g.b}),
                                   turn.at({g.l, g.b})};
    *l = *r = c[0].x;
    *t = *b = c[0].y;
    for (const gdi_geom::DPoint& p : c) {
        *l = std::min(*l, p.x), *r = std::max(*r, p.x);
        *t = std::min(*t, p.y), *b = std::max(*b, p.y);
    }
}

// Adds the figures of a flattened glyph, turned and moved, to the run's shape
// after its first `used` figures.
void add_turned(gdi_geom::Shape& shape, std::size_t& used, const FlatGlyph& g, const Turn& turn) {
    std::uint32_t from = 0;
    for (const std::uint32_t end : g.ends) {
        if (used == shape.figures.size()) shape.figures.emplace_back();
        gdi_geom::Figure& f = shape.figures[used++];
        f.closed = true;
        f.points.resize(end - from);
        for (std::uint32_t i = from; i < end; ++i) f.points[i - from] = turn.at(g.points[i]);
        from = end;
    }
}

// Ends a run's shape after its first `used` figures.
void end_shape(gdi_geom::Shape& shape, std::size_t used) {
    constexpr std::size_t kKeptFigures = 4096;
    if (shape.figures.size() > kKeptFigures) shape.figures.resize(std::max(used, kKeptFigures));
    for (std::size_t k = used; k < shape.figures.size(); ++k) shape.figures[k].points.clear();
}

struct SolidSpans {
    Pixmap* pm;
    std::uint32_t word;
};

void paint_spans(void* context, int y, const int* spans, std::size_t count) {
    auto* s = static_cast<SolidSpans*>(context);
    std::uint32_t* line = s->pm->px.data() + static_cast<std::size_t>(y) * s->pm->width;
    for (std::size_t k = 0; k + 1 < count; k += 2) std::fill(line + spans[k], line + spans[k + 1], s->word);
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
    turned_box(g, turn, &l, &t, &r, &b);
    if (!(r - l < kMaxMaskSide - 4 && b - t < kMaxMaskSide - 4)) return false;
    out.left = static_cast<int>(std::floor(l)) - 1, out.top = static_cast<int>(std::floor(t)) - 1;
    out.columns = static_cast<int>(std::ceil(r)) + 2 - out.left;
    out.rows = static_cast<int>(std::ceil(b)) + 2 - out.top;
    std::size_t used = 0;
    add_turned(m.shape, used, g, turn);
    end_shape(m.shape, used);
    out.data.assign(static_cast<std::size_t>(out.rows) + 1, 0);
    // The spans gather in a list kept from one glyph to the next.
    m.spans.clear();
    MaskRows rows{&out, m.spans, 0};
    gdi_geom::rasterize_rows(m.shape, true,
                             IRect{out.left, out.top, out.left + out.columns, out.top + out.rows},
                             &collect_spans, &rows);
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

// A run of a turned font outline met for the first time: the glyphs that
// meet the clip, from their flattened outlines turned and moved, scan
// converted together. False, with nothing painted, sends the run to its whole outline.
bool paint_turned(Pixmap& pm, const IRect& c, const TextRun& run, std::uint32_t word, Masks& m, std::size_t n,
                  const FntOutlineKey& key) {
    FlatFont& ff = flat_font(m, key);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const FntGlyphPlace& g = m.places[i];
        if (!(std::fabs(g.x) < 1e9 && std::fabs(g.y) < 1e9)) return false;
        const FlatGlyph& fg = flat_glyph(m, ff, run.device_font, g.glyph);
        if (!fg.ok) return false;
        if (fg.points.empty()) continue;
        const Turn turn{key.cos_o, key.sin_o, g.x, g.y};
        double l = 0, t = 0, r = 0, b = 0;
        turned_box(fg, turn, &l, &t, &r, &b);
        if (r + 2 < c.left || l - 2 >= c.right || b + 2 < c.top || t - 2 >= c.bottom) continue;
        add_turned(m.shape, used, fg, turn);
    }
    end_shape(m.shape, used);
    if (!used) return true;
    SolidSpans paint{&pm, word};
    gdi_geom::rasterize_rows(m.shape, true, c, &paint_spans, &paint);
    return true;
}

}  // namespace

bool paint_glyph_masks(Pixmap& pm, const IRect& clip, const TextRun& run, std::uint32_t word) {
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
        if (turned_by_any(fk) && !m.turned_met.count(fk)) {
            if (m.turned_met.size() < kMaxTurnedMet) m.turned_met.insert(fk);
            return paint_turned(pm, c, run, word, m, n, fk);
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
            const Mask& whole = find_or_make(m, fm, run.device_font, g.glyph, 0.0, 0.0);
            if (whole.none) return false;
            const double fx = g.x - fx0, fy = g.y - fy0;
            g.x = fx0;
            g.y = fy0;
            const std::int64_t x0 = static_cast<std::int64_t>(fx0) + whole.left;
            const std::int64_t y0 = static_cast<std::int64_t>(fy0) + whole.top;
            if (x0 - 2 >= c.right || y0 - 2 >= c.bottom || x0 + whole.columns + 2 <= c.left ||
                y0 + whole.rows + 2 <= c.top)
                continue;
            found[i] = &find_or_make(m, fm, run.device_font, g.glyph, fx, fy);
            if (found[i]->none) return false;
        }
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
                    for (std::int64_t x = l; x < e; ++x) line[x] = word;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void set_glyph_masks_enabled(bool on) {
    g_enabled.store(on);
}

void clear_glyph_masks() {
    std::lock_guard<std::mutex> lock(pool().mutex);
    pool().idle.clear();
}

}  // namespace gdi_impl
