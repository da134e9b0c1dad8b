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
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {
namespace {

constexpr int kMaxMaskSide = 256;  // larger glyphs are filled through their outlines
constexpr std::size_t kMaxKeptBytes = std::size_t{16} << 20;  // all masks together, then they are dropped

struct MaskKey {
    FntOutlineKey font;
    std::uint32_t glyph;
    double fx, fy;  // the origin's fraction of a pixel, 0 <= f < 1

    bool operator==(const MaskKey& o) const {
        return std::memcmp(&font, &o.font, sizeof font) == 0 && glyph == o.glyph &&
               std::memcmp(&fx, &o.fx, sizeof fx) == 0 && std::memcmp(&fy, &o.fy, sizeof fy) == 0;
    }
};

struct MaskKeyHash {
    std::size_t operator()(const MaskKey& k) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        auto mix = [&h](const void* p, std::size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
        };
        mix(&k.font.face, sizeof k.font.face);
        mix(&k.font.sx, sizeof k.font.sx);
        mix(&k.font.sy, sizeof k.font.sy);
        mix(&k.font.cos_o, sizeof k.font.cos_o);
        mix(&k.glyph, sizeof k.glyph);
        mix(&k.fx, sizeof k.fx);
        mix(&k.fy, sizeof k.fy);
        return static_cast<std::size_t>(h);
    }
};

// The pixels a glyph covers, as spans per row, relative to the origin's whole pixel.
struct Mask {
    int left = 0, top = 0, rows = 0;
    std::vector<int> row_start;  // rows + 1 offsets into spans
    std::vector<int> spans;      // x0, x1 pairs (half open), relative to left
    std::size_t bytes() const { return sizeof(Mask) + (row_start.size() + spans.size()) * sizeof(int); }
};

struct Masks {
    std::mutex lock;
    std::unordered_map<MaskKey, std::shared_ptr<const Mask>, MaskKeyHash> kept;
    std::size_t bytes = 0;
    std::atomic<bool> enabled{true};
};

Masks& masks() {
    static Masks* m = new Masks;  // outlives every context, also at exit
    return *m;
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
    std::size_t k = 0;
    auto pt = [&](std::size_t j) {
        return QPointF(path.points[j].x - left + 0.5, path.points[j].y - top + 0.5);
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
    out.row_start.assign(static_cast<std::size_t>(h) + 1, 0);
    out.spans.clear();
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(scratch.constScanLine(y));
        int x = 0;
        while (x < w) {
            while (x < w && (line[x] & 0xFFFFFFu) == 0) ++x;
            if (x == w) break;
            const int x0 = x;
            while (x < w && (line[x] & 0xFFFFFFu) != 0) ++x;
            out.spans.push_back(x0);
            out.spans.push_back(x);
        }
        out.row_start[static_cast<std::size_t>(y) + 1] = static_cast<int>(out.spans.size());
    }
    return true;
}

// The mask of one glyph whose origin has the fraction (fx, fy) of a pixel, made when not kept; null
// when it cannot be made as a mask (too large, no memory).
std::shared_ptr<const Mask> find_or_make(const FntFont* font, const FntOutlineKey& fk, std::uint32_t glyph,
                                         double fx, double fy, QImage& scratch) {
    Masks& m = masks();
    const MaskKey key{fk, glyph, fx, fy};
    {
        std::lock_guard<std::mutex> g(m.lock);
        auto it = m.kept.find(key);
        if (it != m.kept.end()) return it->second;
    }
    FntPath path;
    fnt_path_init(&path);
    auto mask = std::make_shared<Mask>();
    bool ok = fnt_glyph_path(font, glyph, fx, fy, &path) == FNT_OK;
    if (ok && path.op_count) {
        double l = 0, t = 0, r = 0, b = 0;
        ok = fnt_path_bounds(&path, &l, &t, &r, &b) == FNT_OK && std::isfinite(l) && std::isfinite(t) &&
             std::isfinite(r) && std::isfinite(b) && r - l < kMaxMaskSide - 4 && b - t < kMaxMaskSide - 4;
        if (ok) {
            const int left = static_cast<int>(std::floor(l)) - 1, top = static_cast<int>(std::floor(t)) - 1;
            const int w = static_cast<int>(std::ceil(r)) + 2 - left,
                      h = static_cast<int>(std::ceil(b)) + 2 - top;
            ok = make_mask(path, left, top, w, h, scratch, *mask);
        }
    }
    fnt_path_free(&path);
    if (!ok) return nullptr;
    std::lock_guard<std::mutex> g(m.lock);
    if (m.bytes + mask->bytes() > kMaxKeptBytes) {
        m.kept.clear();
        m.bytes = 0;
    }
    auto placed = m.kept.emplace(key, mask);
    if (placed.second) m.bytes += mask->bytes();
    return placed.first->second;
}

}  // namespace

bool paint_glyph_masks(Pixmap& pm, const IRect& clip, const TextRun& run, std::uint32_t word) {
    if (!masks().enabled.load(std::memory_order_relaxed) || !run.device_font) return false;
    FntMetrics metrics{};
    if (fnt_metrics(run.device_font, &metrics) != FNT_OK || metrics.underlined || metrics.struck_out)
        return false;
    FntOutlineKey fk{};
    if (fnt_outline_key(run.device_font, &fk) != FNT_OK) return false;
    thread_local std::vector<FntGlyphPlace> places;
    thread_local std::vector<std::shared_ptr<const Mask>> found;
    thread_local std::vector<std::pair<int, int>> at;
    thread_local QImage scratch;
    try {
        places.resize(run.count);
        std::size_t n = 0;
        const double* adv = run.advances.empty() ? nullptr : run.advances.data();
        if (fnt_text_glyphs(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                            places.data(), &n) != FNT_OK)
            return false;
        found.assign(n, nullptr);
        at.assign(n, {0, 0});
        // Every mask first: a glyph that cannot have one leaves the run to its outline, untouched.
        for (std::size_t i = 0; i < n; ++i) {
            const double fx0 = std::floor(places[i].x), fy0 = std::floor(places[i].y);
            if (!(std::fabs(fx0) < 1e9 && std::fabs(fy0) < 1e9)) return false;
            found[i] = find_or_make(run.device_font, fk, places[i].glyph, places[i].x - fx0,
                                    places[i].y - fy0, scratch);
            if (!found[i]) return false;
            at[i] = {static_cast<int>(fx0), static_cast<int>(fy0)};
        }
        const IRect c{std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, pm.width),
                      std::min(clip.bottom, pm.height)};
        for (std::size_t i = 0; i < n; ++i) {
            const Mask& mk = *found[i];
            const std::int64_t x0 = std::int64_t{at[i].first} + mk.left,
                               y0 = std::int64_t{at[i].second} + mk.top;
            for (int r = 0; r < mk.rows; ++r) {
                const std::int64_t y = y0 + r;
                if (y < c.top || y >= c.bottom) continue;
                std::uint32_t* line = pm.px.data() + y * pm.width;
                const int s0 = mk.row_start[static_cast<std::size_t>(r)],
                          s1 = mk.row_start[static_cast<std::size_t>(r) + 1];
                for (int s = s0; s < s1; s += 2) {
                    const std::int64_t l =
                        std::max<std::int64_t>(x0 + mk.spans[static_cast<std::size_t>(s)], c.left);
                    const std::int64_t e =
                        std::min<std::int64_t>(x0 + mk.spans[static_cast<std::size_t>(s) + 1], c.right);
                    for (std::int64_t x = l; x < e; ++x) line[x] = word;
                }
            }
        }
        // Keep the references short: a dropped mask is freed now, not at the next run.
        for (auto& f : found) f.reset();
    } catch (const std::bad_alloc&) {
        for (auto& f : found) f.reset();
        return false;
    }
    return true;
}

void set_glyph_masks_enabled(bool on) {
    masks().enabled.store(on);
}

void clear_glyph_masks() {
    Masks& m = masks();
    std::lock_guard<std::mutex> g(m.lock);
    m.kept.clear();
    m.bytes = 0;
}

}  // namespace gdi_impl
