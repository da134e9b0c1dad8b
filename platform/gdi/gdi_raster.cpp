// The raster backend: QPainter over a 32-bit QImage that wraps the context's
// pixels, antialiasing off. Coverage is decided by the facade's own pixel
// regions (fills, clip, the outlines of wide pens; Qt's stroker only for a
// dot), so that every pixel follows the facade's conventions; QPainter paints
// the regions with the pen or brush in the context's mix mode.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

Pixmap* surface_unpainted(gdi_dc* dc) {
    if (!dc->memory) return &dc->own;
    Object* b = find_any(dc->st.bitmap);
    return b ? &b->bitmap.pm : nullptr;
}

namespace {

using gdi_geom::DPoint;

// The context's pixels, with what was put off painted: whoever asks for them reads or writes them.
Pixmap* raster_surface(gdi_dc* dc) {
    if (dc->pending) flush_painting(dc);
    return surface_unpainted(dc);
}

QImage wrap(Pixmap& pm) {
    return QImage(reinterpret_cast<uchar*>(pm.px.data()), pm.width, pm.height, pm.width * 4,
                  QImage::Format_RGB32);
}

QRegion to_qregion(const Region& r) {
    std::vector<QRect> rects;
    rects.reserve(r.rect_count());
    r.for_each_rect([&](int l, int t, int rr, int b) { rects.emplace_back(l, t, rr - l, b - t); });
    QRegion q;
    if (!rects.empty()) q.setRects(rects.data(), static_cast<int>(rects.size()));
    return q;
}

QColor qcolor(gdi_color c) {
    return QColor(int(gdi_red(c)), int(gdi_green(c)), int(gdi_blue(c)));
}

// Puts the alpha byte back after raster operations (the image format keeps it at 0xFF).
void fix_alpha(Pixmap& pm, const IRect& box) {
    for (int y = std::max(0, box.top); y < std::min(pm.height, box.bottom); ++y)
        for (int x = std::max(0, box.left); x < std::min(pm.width, box.right); ++x)
            pm.px[static_cast<std::size_t>(y) * pm.width + x] |= 0xFF000000u;
}

// Paints the region (already clipped) with a brush in the context's mix mode.
int paint(gdi_dc* dc, const Region& region, const QBrush& brush) {
    if (region.empty()) return 1;
    Pixmap* pm = raster_surface(dc);
    if (!pm) return 0;
    const int rop = dc->st.rop2;
    if (rop == GDI_R2_NOP) return 1;
    QImage img = wrap(*pm);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRegion(to_qregion(region));
    QBrush b = brush;
    switch (rop) {
        case GDI_R2_COPYPEN:
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        case GDI_R2_XORPEN:
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        case GDI_R2_MASKPEN:
            p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            break;
        case GDI_R2_MERGEPEN:
            p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            break;
        case GDI_R2_NOT:
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            break;
        case GDI_R2_BLACK:
            b = QBrush(Qt::black);
            break;
        case GDI_R2_WHITE:
            b = QBrush(Qt::white);
            break;
    }
    const IRect box = region.box();
    p.fillRect(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top), b);
    p.end();
    if (rop != GDI_R2_COPYPEN) fix_alpha(*pm, box);
    return 1;
}

// Writes `n` copies of `word` from `p`: four words to a store, the last store
// lined up with the end (over words already written when n is not a multiple
// of four); the short rows of small figures without a loop.
inline void fill_words(std::uint32_t* p, std::size_t n, std::uint32_t word) {
    if (n < 4) {
        if (n > 0) {
            p[0] = word;
            p[n / 2] = word;
            p[n - 1] = word;
        }
        return;
    }
    const std::uint32_t four[4] = {word, word, word, word};
    std::uint32_t* const last = p + n - 4;
    for (; p < last; p += 4) std::memcpy(p, four, sizeof four);
    std::memcpy(last, four, sizeof four);
}

// A solid colour in the copy, black and white mixes: the region's spans are
// written straight into the pixels, as QPainter would write them (opaque,
// 0xFFRRGGBB), without setting up a painter and a clip for every shape.
int paint_color(gdi_dc* dc, const Region& region, gdi_color c) {
    const int rop = dc->st.rop2;
    const bool bitwise =
        rop == GDI_R2_MASKPEN || rop == GDI_R2_MERGEPEN || rop == GDI_R2_XORPEN || rop == GDI_R2_NOT;
    if (rop != GDI_R2_COPYPEN && rop != GDI_R2_BLACK && rop != GDI_R2_WHITE && !bitwise)
        return paint(dc, region, QBrush(qcolor(c)));
    if (region.empty()) return 1;
    Pixmap* pm = raster_surface(dc);
    if (!pm) return 0;
    if (bitwise) {
        // The raster operations on the colour bits, as QPainter's raster operations give them with
        // the alpha byte put back.
        // One loop a mix, each a plain word operation the compiler runs over many pixels at once.
        const std::uint32_t src = (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c);
        auto each = [&](auto mix) {
            region.for_each_rect([&](int l, int t, int r, int b) {
                l = std::max(l, 0);
                t = std::max(t, 0);
                r = std::min(r, pm->width);
                b = std::min(b, pm->height);
                for (int y = t; y < b; ++y) {
                    std::uint32_t* line = pm->px.data() + static_cast<std::ptrdiff_t>(y) * pm->width;
                    for (int x = l; x < r; ++x) line[x] = mix(line[x]);
                }
            });
        };
        switch (rop) {
            case GDI_R2_MASKPEN:
                each([src](std::uint32_t d) { return (d & src) | 0xFF000000u; });
                break;
            case GDI_R2_MERGEPEN:
                each([src](std::uint32_t d) { return d | src | 0xFF000000u; });
                break;
            case GDI_R2_XORPEN:
                each([src](std::uint32_t d) { return (d ^ src) | 0xFF000000u; });
                break;
            default:
                each([](std::uint32_t d) { return ~d | 0xFF000000u; });
                break;
        }
        return 1;
    }
    if (rop == GDI_R2_BLACK) c = gdi_rgb(0, 0, 0);
    if (rop == GDI_R2_WHITE) c = gdi_rgb(255, 255, 255);
    const std::uint32_t word = 0xFF000000u | (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c);
    region.for_each_rect([&](int l, int t, int r, int b) {
        l = std::max(l, 0);
        t = std::max(t, 0);
        r = std::min(r, pm->width);
        b = std::min(b, pm->height);
        for (int y = t; y < b && l < r; ++y)
            fill_words(pm->px.data() + static_cast<std::ptrdiff_t>(y) * pm->width + l,
                       static_cast<std::size_t>(r - l), word);
    });
    return 1;
}

Region clipped(gdi_dc* dc, const Region& r) {
    return gdi_geom::combine(r, effective_clip(dc), gdi_geom::Op::And);
}

// The pixels of the box on the hatch lines.
Region hatch_region(int hatch, const IRect& box) {
    Region out;
    for (int y = box.top; y < box.bottom; ++y) {
        std::vector<int> spans;
        for (int x0 = box.left - ((box.left % 8) + 8) % 8; x0 < box.right; x0 += 8)
            for (int u = 0; u < 8; ++u) {
                const int x = x0 + u;
                if (x < box.left || x >= box.right || !hatch_on(hatch, x, y)) continue;
                if (!spans.empty() && spans.back() == x)
                    spans.back() = x + 1;
                else {
                    spans.push_back(x);
                    spans.push_back(x + 1);
                }
            }
        if (spans.empty()) continue;
        if (!out.bands.empty() && out.bands.back().y1 == y && out.bands.back().spans == spans)
            out.bands.back().y1 = y + 1;
        else
            out.bands.push_back(gdi_geom::Band{y, y + 1, std::move(spans)});
    }
    return out;
}

int fill_region(gdi_dc* dc, const Region& area, const BrushData& brush) {
    switch (brush.style) {
        case GDI_BS_SOLID:
            return paint_color(dc, area, brush.color);
        case GDI_BS_HATCHED: {
            const Region lines =
                gdi_geom::combine(area, hatch_region(brush.hatch, area.box()), gdi_geom::Op::And);
            int ok = paint_color(dc, lines, brush.color);
            if (dc->st.bk_mode == GDI_OPAQUE)
                ok &= paint_color(dc, gdi_geom::combine(area, lines, gdi_geom::Op::Diff), dc->st.bk_color);
            return ok;
        }
        case GDI_BS_PATTERN: {
            const Pixmap& tile = brush.pattern;
            if (tile.width <= 0 || tile.height <= 0) return 0;
            // The brush's own pixels, read where they lie: an image over data it may not write
            // (a tile may be thousands of pixels a side, and was copied twice for each fill).
            const QImage img(reinterpret_cast<const uchar*>(tile.px.data()), tile.width, tile.height,
                             tile.width * 4, QImage::Format_RGB32);
            return paint(dc, area, QBrush(img));
        }
    }
    return 1;
}

// True when the region lies wholly inside the clip within the surface and the
// clip is one rectangle (no clip, or a rectangular one: the usual case), so
// that clipping would not change it.
bool inside_rect_clip(gdi_dc* dc, const Region& r) {
    if (r.empty()) return true;
    IRect clip = surface_rect(dc);
    if (dc->st.clip) {
        const Region& c = *dc->st.clip;
        if (c.bands.size() != 1 || c.bands[0].spans.size() != 2) return false;
        clip.left = std::max(clip.left, c.bands[0].spans[0]);
        clip.right = std::min(clip.right, c.bands[0].spans[1]);
        clip.top = std::max(clip.top, c.bands[0].y0);
        clip.bottom = std::min(clip.bottom, c.bands[0].y1);
    }
    const IRect box = r.box();
    return box.left >= clip.left && box.right <= clip.right && box.top >= clip.top &&
           box.bottom <= clip.bottom;
}

// The rectangle that clipping leaves of the surface when the clip is one
// rectangle (or there is none); false for any other clip.
bool rect_clip(gdi_dc* dc, IRect* clip) {
    *clip = surface_rect(dc);
    if (!dc->st.clip) return true;
    const Region& c = *dc->st.clip;
    if (c.bands.size() != 1 || c.bands[0].spans.size() != 2) return false;
    clip->left = std::max(clip->left, c.bands[0].spans[0]);
    clip->right = std::min(clip->right, c.bands[0].spans[1]);
    clip->top = std::max(clip->top, c.bands[0].y0);
    clip->bottom = std::min(clip->bottom, c.bands[0].y1);
    return true;
}

struct SolidRows {
    Pixmap* pm;
    std::uint32_t word;
};

void paint_solid_row(void* context, int y, const int* spans, std::size_t count) {
    const SolidRows& s = *static_cast<const SolidRows*>(context);
    if (y < 0 || y >= s.pm->height) return;
    const int width = s.pm->width;
    std::uint32_t* const line = s.pm->px.data() + static_cast<std::ptrdiff_t>(y) * width;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const int l = std::max(spans[i], 0), r = std::min(spans[i + 1], width);
        if (l < r) fill_words(line + l, static_cast<std::size_t>(r - l), s.word);
    }
}

// paint_solid_row for a tall, narrow outline of a wide line, scanned from the
// top down: its next rows lie below this one near the same x, each on a line
// of the page not yet in the cache, which is asked for some rows ahead.
void paint_stroke_row(void* context, int y, const int* spans, std::size_t count) {
    const SolidRows& s = *static_cast<const SolidRows*>(context);
    constexpr int kAhead = 16;
    const int width = s.pm->width, height = s.pm->height;
    if (y < 0 || y >= height) return;
    std::uint32_t* const line = s.pm->px.data() + static_cast<std::ptrdiff_t>(y) * width;
    if (count > 0 && width > 0 && y < height - kAhead)
        __builtin_prefetch(
            line + static_cast<std::ptrdiff_t>(kAhead) * width + std::clamp(spans[0], 0, width - 1), 1);
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const int l = std::max(spans[i], 0), r = std::min(spans[i + 1], width);
        if (l < r) fill_words(line + l, static_cast<std::size_t>(r - l), s.word);
    }
}

// The raster operations on the colour bits that paint_color writes in place
// (MASKPEN, MERGEPEN, XORPEN, NOT), row by row: the same words for the
// pixels of each row's spans. `word` holds the colour without its alpha byte.
template <int Rop>
void paint_mixed_row(void* context, int y, const int* spans, std::size_t count) {
    const SolidRows& s = *static_cast<const SolidRows*>(context);
    if (y < 0 || y >= s.pm->height) return;
    const int width = s.pm->width;
    std::uint32_t* const line = s.pm->px.data() + static_cast<std::ptrdiff_t>(y) * width;
    const std::uint32_t src = s.word;
    const auto mix = [=](std::uint32_t d) {  // NOT uses no source
        if constexpr (Rop == GDI_R2_MASKPEN)
            return (d & src) | 0xFF000000u;
        else if constexpr (Rop == GDI_R2_MERGEPEN)
            return d | src | 0xFF000000u;
        else if constexpr (Rop == GDI_R2_XORPEN)
            return (d ^ src) | 0xFF000000u;
        else
            return ~d | 0xFF000000u;
    };
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        const int l = std::max(spans[i], 0), r = std::min(spans[i + 1], width);
        int x = l;
        // Four words at a time, which the compiler mixes in one vector.
        for (; x + 4 <= r; x += 4) {
            std::uint32_t four[4];
            std::memcpy(four, line + x, sizeof four);
            for (std::uint32_t& d : four) d = mix(d);
            std::memcpy(line + x, four, sizeof four);
        }
        for (; x < r; ++x) line[x] = mix(line[x]);
    }
}

// The row painter of a solid colour in the context's mix mode, with its
// context in `rows`, where the mode writes words in place (see paint_color);
// null for the others.
gdi_geom::RowSink solid_row_painter(gdi_dc* dc, Pixmap* pm, gdi_color c, SolidRows& rows) {
    const int rop = dc->st.rop2;
    rows.pm = pm;
    switch (rop) {
        case GDI_R2_BLACK:
        case GDI_R2_WHITE:
        case GDI_R2_COPYPEN:
            if (rop == GDI_R2_BLACK) c = gdi_rgb(0, 0, 0);
            if (rop == GDI_R2_WHITE) c = gdi_rgb(255, 255, 255);
            rows.word = 0xFF000000u | (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c);
            return &paint_solid_row;
        case GDI_R2_MASKPEN:
        case GDI_R2_MERGEPEN:
        case GDI_R2_XORPEN:
        case GDI_R2_NOT:
            rows.word = (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c);
            return rop == GDI_R2_MASKPEN    ? &paint_mixed_row<GDI_R2_MASKPEN>
                   : rop == GDI_R2_MERGEPEN ? &paint_mixed_row<GDI_R2_MERGEPEN>
                   : rop == GDI_R2_XORPEN   ? &paint_mixed_row<GDI_R2_XORPEN>
                                            : &paint_mixed_row<GDI_R2_NOT>;
        default:
            return nullptr;
    }
}

// paint_solid_row for rows of one span, many at a time.
void paint_solid_rows(void* context, const int* ys, const int (*spans)[2], int n) {
    const SolidRows& s = *static_cast<const SolidRows*>(context);
    const int width = s.pm->width, height = s.pm->height;
    std::uint32_t* const px = s.pm->px.data();
    for (int k = 0; k < n; ++k) {
        const int y = ys[k];
        const int l = std::max(spans[k][0], 0), r = std::min(spans[k][1], width);
        if (y >= 0 && y < height && l < r)
            fill_words(px + static_cast<std::ptrdiff_t>(y) * width + l, static_cast<std::size_t>(r - l),
                       s.word);
    }
}

// One spare outline, one spare set of dashes and one spare culled shape for the process, taken
// and given back without a lock (as the spare shape of the polygon calls): a wide line's outline
// and its dashes keep their lists' room from one line to the next. A drawing that finds one taken
// gets one of its own; a shape grown past kKeepOutline points is given back empty.
gdi_geom::Spare<Shape> g_spare_outline, g_spare_dashes, g_spare_culled;
constexpr std::size_t kKeepOutline = std::size_t{1} << 18;

class ShapeLease : public gdi_geom::SpareLease<Shape> {
public:
    explicit ShapeLease(gdi_geom::Spare<Shape>& spare) : SpareLease(spare) {}
    ~ShapeLease() {
        Shape& s = get();
        std::size_t room = 0;
        for (const gdi_geom::Figure& f : s.figures) room += f.points.capacity();
        if (room > kKeepOutline || s.figures.size() > 4096) std::vector<gdi_geom::Figure>().swap(s.figures);
    }
    ShapeLease(const ShapeLease&) = delete;
    ShapeLease& operator=(const ShapeLease&) = delete;
};

// The sides of the box a point lies beyond: 1 left, 2 right, 4 above, 8 below
// (none for a point that is not a number, which is never left out).
inline unsigned beyond(const DPoint& p, double x0, double y0, double x1, double y1) {
    return (p.x < x0 ? 1u : 0u) | (p.x > x1 ? 2u : 0u) | (p.y < y0 ? 4u : 0u) | (p.y > y1 ? 8u : 0u);
}

}  // namespace

// Whether a figure of the shape has a run of three points or more that all
// lie beyond one side of the box x0..x1, y0..y1.
bool has_far_runs(const Shape& shape, double x0, double y0, double x1, double y1) {
    for (const gdi_geom::Figure& f : shape.figures) {
        unsigned run = 0;
        std::size_t length = 0;
        for (const DPoint& p : f.points) {
            const unsigned c = beyond(p, x0, y0, x1, y1);
            if (length && (run & c)) {
                run &= c;
                if (++length >= 3) return true;
            } else {
                run = c;
                length = c ? 1 : 0;
            }
        }
    }
    return false;
}

// Leaves out what lies far outside the box: of a run of points that all lie
// beyond one side of it, only the first and the last are kept, and a figure
// that lies beyond one side as a whole goes. The chord that takes a run's
// place lies beyond that side too, and so does all that the run and the chord
// enclose: the two paths differ by a closed path that stays beyond the side,
// which crosses each row inside the box as often going up as going down, or
// not at all. A fill inside the box is the same either way, and so is a
// stroke's outline when the box is the drawing's widened by more than the pen
// reaches (its sides and joins keep within that reach of the points). Such
// drawings stay quick when a curve far larger than the surface (a circle's
// outline seen from close by) comes with thousands of points that all lie
// off it. The figures are written over those `out` has.
void cull_far_runs(const Shape& shape, double x0, double y0, double x1, double y1, Shape& out) {
    std::size_t used = 0;
    for (const gdi_geom::Figure& f : shape.figures) {
        const std::vector<DPoint>& pts = f.points;
        unsigned all = ~0u;
        for (const DPoint& p : pts) all &= beyond(p, x0, y0, x1, y1);
        if (!pts.empty() && all) continue;  // wholly beyond one side
        if (used == out.figures.size()) out.figures.emplace_back();
        gdi_geom::Figure& g = out.figures[used++];
        g.closed = f.closed;
        std::vector<DPoint>& kept = g.points;
        kept.clear();
        // The run the points from `first` on make, and the last of them.
        std::size_t first = 0, last = 0;
        unsigned run = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const unsigned c = beyond(pts[i], x0, y0, x1, y1);
            if (i > 0 && (run & c)) {
                run &= c;
                last = i;
                continue;
            }
            if (i > 0 && last > first) kept.push_back(pts[last]);  // the run's end
            kept.push_back(pts[i]);
            first = last = i;
            run = c;
        }
        if (last > first) kept.push_back(pts[last]);
    }
    out.figures.resize(used);
}

namespace {

// The shape, or what of it draws the same pixels inside the box (above) when that is less: in
// the lease, taken only then. Only shapes of many points are looked at, and only when a few of
// their points, taken at even steps, show one beyond the box: a small shape, or one that lies
// on the surface, is drawn as it is at the cost of a handful of tests.
const Shape& without_far_runs(const Shape& shape, double x0, double y0, double x1, double y1,
                              std::optional<ShapeLease>& lease) {
    constexpr std::size_t kFewPoints = 32, kSamples = 8;
    std::size_t total = 0;
    for (const gdi_geom::Figure& f : shape.figures) total += f.points.size();
    if (total < kFewPoints) return shape;
    bool off = false;
    for (const gdi_geom::Figure& f : shape.figures) {
        const std::size_t n = f.points.size();
        for (std::size_t k = 0; n && k < kSamples && !off; ++k)
            off = beyond(f.points[k * (n - 1) / (kSamples - 1)], x0, y0, x1, y1) != 0;
        if (off) break;
    }
    if (!off || !has_far_runs(shape, x0, y0, x1, y1)) return shape;
    Shape& culled = lease.emplace(g_spare_culled).get();
    cull_far_runs(shape, x0, y0, x1, y1, culled);
    return culled;
}

int raster_fill(gdi_dc* dc, const Shape& whole, bool winding, const BrushData& brush) {
    Pixmap* pm = raster_surface(dc);
    if (!pm) return 0;
    // What lies far off the surface is left out (the same pixels).
    const IRect surf = surface_rect(dc);
    std::optional<ShapeLease> lease;
    const Shape& shape =
        without_far_runs(whole, surf.left - 4.0, surf.top - 4.0, surf.right + 4.0, surf.bottom + 4.0, lease);
    // A solid fill under a clip of one rectangle (or none) is painted row by
    // row as it is scan converted, within the clip: the same pixels as through
    // a region cut by the clip, without one. The scan computes every crossing
    // whatever its bounds and keeps each row's spans within them, which is the
    // region's spans cut by the clip rectangle.
    // The mixes paint_color writes in place (a translucent fill's MASKPEN)
    // are painted so too, each pixel of the rows once as each pixel of the
    // region.
    IRect clip;
    SolidRows rows{};
    if (brush.style == GDI_BS_SOLID && rect_clip(dc, &clip))
        if (const gdi_geom::RowSink painter = solid_row_painter(dc, pm, brush.color, rows)) {
            if (painter == &paint_solid_row)
                gdi_geom::rasterize_rows(shape, winding, clip, painter, &paint_solid_rows, &rows);
            else
                gdi_geom::rasterize_rows(shape, winding, clip, painter, &rows);
            return 1;
        }
    Region area = gdi_geom::rasterize(shape, winding, surf);
    if (!inside_rect_clip(dc, area)) area = clipped(dc, area);
    return fill_region(dc, area, brush);
}

// The part [t0, t1] of the segment a -> b inside the box (Liang-Barsky); false when none.
// With `sides`, which side of the box each end of the part lies on (0 to 3: x0, x1, y0,
// y1), or -1 for an end of the segment itself.
bool clip_segment(DPoint a, DPoint b, double x0, double y0, double x1, double y1, double& t0, double& t1,
                  int* sides = nullptr) {
    t0 = 0;
    t1 = 1;
    if (sides) sides[0] = sides[1] = -1;
    // Both ends inside: the whole segment, as the steps below find it (each
    // limit lies on or beyond the far end, and the rounding of the
    // differences keeps that order, so no step moves t0 or t1).
    if (a.x >= x0 && a.x <= x1 && a.y >= y0 && a.y <= y1 && b.x >= x0 && b.x <= x1 && b.y >= y0 && b.y <= y1)
        return true;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) {
            if (r > t0 && sides) sides[0] = i;
            t0 = std::max(t0, r);
        } else {
            if (r < t1 && sides) sides[1] = i;
            t1 = std::min(t1, r);
        }
        if (t0 > t1) return false;
    }
    return true;
}

// The point at t of the segment a -> b cut by clip_segment on side `side` of the box (-1:
// the segment's own end): on that side exactly, and within the box. A segment far longer
// than the box (ends 10^38 away) loses the box's size in the rounding of a + t (b - a),
// which would put the point far off the box, and ends whose difference overflows give
// infinite steps.
DPoint clipped_end(DPoint a, DPoint b, double t, int side, double x0, double y0, double x1, double y1) {
    DPoint p = side < 0 ? (t > 0.5 ? b : a) : DPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    if (side == 0 || side == 1) p.x = side == 0 ? x0 : x1;
    if (side == 2 || side == 3) p.y = side == 2 ? y0 : y1;
    p.x = std::isnan(p.x) ? x0 : std::clamp(p.x, x0, x1);
    p.y = std::isnan(p.y) ? y0 : std::clamp(p.y, y0, y1);
    return p;
}

// ---- cosmetic pens: one pixel, fixed pixel patterns, last pixel of each line left out ----

struct Pattern {
    const int* lengths;
    int count;
};

Pattern cosmetic_pattern(int style) {
    static const int dash[] = {18, 6}, dot[] = {3, 3}, dashdot[] = {9, 6, 3, 6},
                     dashdotdot[] = {9, 3, 3, 3, 3, 3}, alternate[] = {1, 1};
    switch (style) {
        case GDI_PS_DASH:
            return {dash, 2};
        case GDI_PS_DOT:
            return {dot, 2};
        case GDI_PS_DASHDOT:
            return {dashdot, 4};
        case GDI_PS_DASHDOTDOT:
            return {dashdotdot, 6};
        case GDI_PS_ALTERNATE:
            return {alternate, 2};
    }
    return {nullptr, 0};
}

// The steps of a thin line across `dx` columns and `dy` rows (their sizes), its last pixel left
// out: at each, visit(), then step_x() and step_y() as the line moves on. One step along the
// longer side each, so there are max(dx, dy) of them; in the first k it steps along the shorter
// side floor((2 k shorter + longer) / (2 longer)) times (walk_solid_segment sets those runs at once).
template <typename Visit, typename StepX, typename StepY>
inline void walk_counted(long long dx, long long dy, Visit&& visit, StepX&& step_x, StepY&& step_y) {
    long long err = dx - dy;
    dy = -dy;
    for (long long n = std::max(dx, -dy); n > 0; --n) {
        visit();
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            step_x();
        }
        if (e2 <= dx) {
            err += dx;
            step_y();
        }
    }
}

// The steps of a thin line from (x, y) up to (x1, y1), its last pixel left out: visit(x, y) for each.
template <typename Visit>
inline void walk_steps(long long x, long long y, long long x1, long long y1, Visit&& visit) {
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    walk_counted(
        std::llabs(x1 - x), std::llabs(y1 - y), [&] { visit(x, y); }, [&] { x += sx; }, [&] { y += sy; });
}

int raster_stroke_cosmetic(gdi_dc* dc, const Shape& shape, const StrokePen& pen) {
    const IRect surf = surface_rect(dc);
    const Pattern pat = cosmetic_pattern(pen.style);
    int period = 0;
    for (int i = 0; i < pat.count; ++i) period += pat.lengths[i];
    // A solid line under a clip of one rectangle is painted pixel by pixel as
    // it is walked: the same pixels as through a region, without one; an image
    // context's is put in its queue of painting put off.
    Pixmap* pm = surface_unpainted(dc);
    const int rop = dc->st.rop2;
    IRect direct;
    const bool paint_now = period == 0 && pm &&
                           (rop == GDI_R2_COPYPEN || rop == GDI_R2_BLACK || rop == GDI_R2_WHITE) &&
                           rect_clip(dc, &direct);
    std::uint32_t word = 0;
    if (paint_now) {
        gdi_color c = pen.color;
        if (rop == GDI_R2_BLACK) c = gdi_rgb(0, 0, 0);
        if (rop == GDI_R2_WHITE) c = gdi_rgb(255, 255, 255);
        word = 0xFF000000u | (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c);
        direct.left = std::max({direct.left, surf.left, 0});
        direct.top = std::max({direct.top, surf.top, 0});
        direct.right = std::min({direct.right, surf.right, pm->width});
        direct.bottom = std::min({direct.bottom, surf.bottom, pm->height});
    }
    PaintQueue* queue = paint_now ? paint_queue(dc) : nullptr;
    if (!queue) pm = raster_surface(dc);  // painted at once: what was put off comes first
    std::vector<std::pair<int, int>> on, off;
    std::vector<std::array<long long, 4>> queued;
    // Lines far outside the surface are cut to a margin around it first, so that they stay short.
    const double lim = 4.0 * (std::max(surf.right, surf.bottom) + 16);
    for (const gdi_geom::Figure& f : shape.figures) {
        const std::vector<DPoint>& pts = f.points;
        if (pts.size() < 2) continue;
        const std::size_t n = pts.size() + (f.closed ? 1 : 0);  // a closed figure ends where it began
        long long step = 0;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            // Cut the segment to a margin around the surface; the pattern moves on by what is cut.
            const DPoint& p = pts[k];
            const DPoint& q = pts[(k + 1) % pts.size()];
            DPoint a{std::floor(p.x + 0.5), std::floor(p.y + 0.5)};
            DPoint b{std::floor(q.x + 0.5), std::floor(q.y + 0.5)};
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
                continue;  // a point no transform could place draws nothing
            const double steps = std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y));
            double t0, t1;
            int sides[2];
            if (!clip_segment(a, b, -lim, -lim, lim, lim, t0, t1, sides)) {
                step += static_cast<long long>(period && std::isfinite(steps) ? std::fmod(steps, period) : 0);
                continue;
            }
            if (t0 > 0 || t1 < 1) {
                const DPoint c0 = clipped_end(a, b, t0, sides[0], -lim, -lim, lim, lim);
                const DPoint e0 = clipped_end(a, b, t1, sides[1], -lim, -lim, lim, lim);
                const DPoint c{std::floor(c0.x + 0.5), std::floor(c0.y + 0.5)};
                const DPoint e{std::floor(e0.x + 0.5), std::floor(e0.y + 0.5)};
                if (period)
                    step += static_cast<long long>(
                        std::fmod(std::max(std::fabs(c.x - a.x), std::fabs(c.y - a.y)), period));
                a = c;
                b = e;
            }
            const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
            long long x = static_cast<long long>(ax), y = static_cast<long long>(ay);
            const long long x1 = static_cast<long long>(bx), y1 = static_cast<long long>(by);
            if (paint_now) {
                if (queue)
                    queued.push_back({x, y, x1, y1});
                else
                    walk_solid_segment(*pm, x, y, x1, y1, direct, word);
                continue;
            }
            walk_steps(x, y, x1, y1, [&](long long px, long long py) {
                bool is_on = true;
                if (period) {
                    int pos = static_cast<int>(step % period), i = 0;
                    while (pos >= pat.lengths[i]) pos -= pat.lengths[i++];
                    is_on = (i % 2) == 0;
                }
                ++step;
                if (px >= surf.left && px < surf.right && py >= surf.top && py < surf.bottom)
                    (is_on ? on : off).emplace_back(static_cast<int>(px), static_cast<int>(py));
            });
        }
    }
    if (queue) queue_solid_line(dc, *queue, queued, direct, word);
    if (paint_now) return 1;
    int ok = paint_color(dc, clipped(dc, gdi_geom::from_pixels(std::move(on), surf)), pen.color);
    if (period && dc->st.bk_mode == GDI_OPAQUE)
        ok &= paint_color(dc, clipped(dc, gdi_geom::from_pixels(std::move(off), surf)), dc->st.bk_color);
    return ok;
}

// ---- geometric pens: the widened outline, filled ----

// Splits the figures into their dashes (device pixels, on and off in turn), leaving out what lies
// outside the box; each dash becomes an open figure of its own, written over the figures `out`
// already has (a shape kept from one line to the next keeps its lists' room). Figures of `out`
// past the dashes are left empty. With `across`, a box, the dashes along a segment are kept only
// within a period of where the slice across the segment meets the box (see kept_across), and for
// a pixel at each end of the segment, so that a join there stays whole.
void dash_figures(const Shape& shape, const std::vector<double>& pattern, double x0, double y0, double x1,
                  double y1, Shape& out, const gdi_geom::DBox* across = nullptr) {
    double period = 0;
    for (double d : pattern) period += d;
    std::size_t used = 0;  // the figures of `out` written
    auto new_dash = [&]() -> gdi_geom::Figure& {
        if (used == out.figures.size()) out.figures.emplace_back();
        gdi_geom::Figure& dash = out.figures[used++];
        dash.points.clear();
        dash.closed = false;
        return dash;
    };
    std::vector<DPoint> pts;
    for (const gdi_geom::Figure& f : shape.figures) {
        pts.assign(f.points.begin(), f.points.end());
        if (f.closed && !pts.empty()) pts.push_back(pts.front());
        std::size_t idx = 0;
        double left = pattern[0];
        bool drawing = false;
        auto next_entry = [&]() {  // the pattern's next dash or gap, round to its first
            idx = idx + 1 == pattern.size() ? 0 : idx + 1;
            left = pattern[idx];
        };
        auto end_dash = [&]() {
            if (drawing && out.figures[used - 1].points.size() < 2) --used;
            drawing = false;
        };
        auto advance = [&](double d) {  // moves the pattern on without drawing
            end_dash();
            d = std::fmod(d, period);
            while (d > 0) {
                const double take = std::min(d, left);
                d -= take;
                left -= take;
                if (left <= 0) next_entry();
            }
        };
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const DPoint a = pts[k], b = pts[k + 1];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            if (len == 0) continue;
            double t0, t1;
            if (!clip_segment(a, b, x0, y0, x1, y1, t0, t1)) {
                advance(len);
                continue;
            }
            if (t0 > 0) advance(t0 * len);
            // Draws the pattern along the segment from `at` to `stop`.
            auto run = [&](double at, const double stop) {
                while (at < stop) {
                    const double take = std::min(left, stop - at);
                    const bool on = idx % 2 == 0;
                    if (on && take > 0) {
                        const DPoint p{a.x + (b.x - a.x) * at / len, a.y + (b.y - a.y) * at / len};
                        if (!drawing) {
                            new_dash().points.push_back(p);
                            drawing = true;
                        }
                    }
                    at += take;
                    left -= take;
                    if (on && drawing)
                        out.figures[used - 1].points.push_back(
                            {a.x + (b.x - a.x) * at / len, a.y + (b.y - a.y) * at / len});
                    if (left <= 0) {
                        if (on) end_dash();
                        next_entry();
                    }
                }
            };
            const double from = t0 * len, to = t1 * len;
            if (!across) {
                run(from, to);
            } else {
                // The slice across the segment at distance t from a meets the box only where t lies
                // within the box's corners' distances along it.
                const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
                double lo = std::numeric_limits<double>::infinity(), hi = -lo;
                for (const double cx : {across->x0, across->x1})
                    for (const double cy : {across->y0, across->y1}) {
                        const double t = (cx - a.x) * ux + (cy - a.y) * uy;
                        lo = std::min(lo, t);
                        hi = std::max(hi, t);
                    }
                // A stretch beyond the segment's end (or before its start) is met by the caps of its
                // last dash (or first), which lies within a period of that end.
                lo = std::min(lo, len);
                hi = std::max(hi, 0.0);
                const double end = std::min(1.0, len / 2);
                const double kept[3][2] = {{0, end}, {lo - period, hi + period}, {len - end, len}};
                // Those that meet are taken as one: a dash through both keeps its points.
                double merged[3][2];
                int n = 0;
                for (const auto& k : kept) {
                    if (n > 0 && k[0] <= merged[n - 1][1]) {
                        merged[n - 1][1] = std::max(merged[n - 1][1], k[1]);
                    } else {
                        merged[n][0] = k[0];
                        merged[n++][1] = k[1];
                    }
                }
                double at = from;
                for (int i = 0; i < n; ++i) {
                    const double k0 = std::max(merged[i][0], at), k1 = std::min(merged[i][1], to);
                    if (k1 <= k0) continue;
                    if (k0 > at) advance(k0 - at);
                    run(k0, k1);
                    at = k1;
                }
                if (to > at) advance(to - at);
            }
            if (t1 < 1) advance((1 - t1) * len);
        }
        end_dash();
    }
    for (std::size_t i = used; i < out.figures.size(); ++i) out.figures[i].points.clear();
}

// Qt's path stroker, for the shapes the facade's own outline leaves out (a dot: a figure of one
// repeated point).
Shape qt_stroke_outline(const Shape& lines, const gdi_geom::StrokeStyle& style) {
    QPainterPath path;
    for (const gdi_geom::Figure& f : lines.figures) {
        if (f.points.empty()) continue;
        path.moveTo(f.points[0].x, f.points[0].y);
        for (std::size_t i = 1; i < f.points.size(); ++i) path.lineTo(f.points[i].x, f.points[i].y);
        if (f.closed) path.closeSubpath();
    }
    QPainterPathStroker stroker;
    stroker.setWidth(style.width);
    // A dot has no direction for a triangle's point: it is drawn as a flat cap draws it.
    stroker.setCapStyle(style.cap == gdi_geom::StrokeCap::Flat || style.cap == gdi_geom::StrokeCap::Triangle
                            ? Qt::FlatCap
                        : style.cap == gdi_geom::StrokeCap::Square ? Qt::SquareCap
                                                                   : Qt::RoundCap);
    stroker.setJoinStyle(style.join == gdi_geom::StrokeJoin::Miter   ? Qt::SvgMiterJoin
                         : style.join == gdi_geom::StrokeJoin::Bevel ? Qt::BevelJoin
                                                                     : Qt::RoundJoin);
    stroker.setMiterLimit(gdi_geom::miter_reach_drawn(style));
    const QPainterPath outline = stroker.createStroke(path);
    Shape widened;
    for (const QPolygonF& poly : outline.toSubpathPolygons()) {
        gdi_geom::Figure f;
        f.closed = true;
        for (const QPointF& q : poly) f.points.push_back({q.x(), q.y()});
        widened.figures.push_back(std::move(f));
    }
    return widened;
}

}  // namespace

std::vector<double> geometric_dashes(const StrokePen& pen) {
    std::vector<double> dashes;
    if (pen.style == GDI_PS_USERSTYLE) {
        dashes = pen.dashes;
    } else {
        static const std::vector<double> dash{3, 1}, dot{1, 1}, dashdot{3, 1, 1, 1},
            dashdotdot{3, 1, 1, 1, 1, 1};
        const std::vector<double>* unit = pen.style == GDI_PS_DASH         ? &dash
                                          : pen.style == GDI_PS_DOT        ? &dot
                                          : pen.style == GDI_PS_DASHDOT    ? &dashdot
                                          : pen.style == GDI_PS_DASHDOTDOT ? &dashdotdot
                                                                           : nullptr;
        if (unit)
            for (double d : *unit) dashes.push_back(d * pen.width);
    }
    if (dashes.size() % 2)
        dashes.insert(dashes.end(), dashes.begin(), dashes.end());  // odd lists swap on and off
    return dashes;
}

namespace {

// The outliner's style of a geometric pen, with the mitre limit given.
gdi_geom::StrokeStyle stroke_style(const StrokePen& pen, double miter_limit) {
    gdi_geom::StrokeStyle style;
    style.width = pen.width;
    style.cap = pen.cap == GDI_CAP_FLAT       ? gdi_geom::StrokeCap::Flat
                : pen.cap == GDI_CAP_SQUARE   ? gdi_geom::StrokeCap::Square
                : pen.cap == GDI_CAP_TRIANGLE ? gdi_geom::StrokeCap::Triangle
                                              : gdi_geom::StrokeCap::Round;
    style.join = pen.join == GDI_JOIN_MITER   ? gdi_geom::StrokeJoin::Miter
                 : pen.join == GDI_JOIN_BEVEL ? gdi_geom::StrokeJoin::Bevel
                                              : gdi_geom::StrokeJoin::Round;
    style.miter_reach = std::max(1.0, miter_limit);
    return style;
}

// The box near which the dashes of a pen wider than the surface's diagonal are kept (null: all of
// them). Such a pen's dashes reach the surface from as far off as its width, along its line too:
// a pen 20 million pixels wide dashed every 8 has millions of dashes within its reach, each of them
// outlined. But along a segment, a dash adds to the surface only where its slice across the
// segment meets it, or by its end's cap: the caps of the nearest dash ending before that stretch
// cover all that the caps of the dashes before it cover there (round, square and triangle caps
// alike), and so do those of the nearest dash beginning after it. So the dashes within a period of
// the stretch are kept (of the segment's end, for a stretch past it), and at the segment's ends,
// its joins; the rest adds no pixel.
const gdi_geom::DBox* kept_across(const StrokePen& pen, double diagonal, const gdi_geom::DBox& box) {
    return pen.width > diagonal ? &box : nullptr;
}

}  // namespace

Shape geometric_outline(const Shape& shape, const StrokePen& pen, double x0, double y0, double x1, double y1,
                        const gdi_geom::DBox* seen) {
    const std::vector<double> dashes = geometric_dashes(pen);
    double period = 0;
    for (double d : dashes) period += d;
    Shape dashed;
    const gdi_geom::DBox* across =
        seen ? kept_across(pen, std::hypot(seen->x1 - seen->x0, seen->y1 - seen->y0), *seen) : nullptr;
    if (period >= 1) dash_figures(shape, dashes, x0, y0, x1, y1, dashed, across);  // finer patterns: solid
    const Shape& lines = period >= 1 ? dashed : shape;
    gdi_geom::StrokeStyle style = stroke_style(pen, pen.miter_limit);
    if (seen) {
        style.seen = true;
        style.keep = *seen;
    }
    Shape outline;
    if (!gdi_geom::stroke_outline(lines, style, outline)) outline = qt_stroke_outline(lines, style);
    return outline;
}

namespace {

std::atomic<bool> g_round_pen_rows{true};

// A pen whose stroke round_pen_rows makes: round caps and joins, thin.
bool round_pen(const gdi_geom::StrokeStyle& style) {
    return g_round_pen_rows.load(std::memory_order_relaxed) && style.cap == gdi_geom::StrokeCap::Round &&
           style.join == gdi_geom::StrokeJoin::Round && style.width <= gdi_geom::kRoundPenMaxWidth;
}

// round_pen_rows with the rows in order from the top, each row once with its spans in order and
// apart (pieces that overlap joined), appended to `rows` as wide_line_rows gives them: the
// painting threads paint a band's rows from the first at or below its top, and a span memo's
// rows may be painted again in a mix that changes a pixel met twice. False, having done
// nothing, where round_pen_rows takes the shape not.
bool round_pen_rows_in_order(const Shape& lines, double width, const IRect& clip, std::vector<int>& rows) {
    struct Gathered {
        std::vector<int> ys, spans;
    } got;
    const auto gather = [](void* context, const int* ys, const int(*spans)[2], int n) {
        Gathered& g = *static_cast<Gathered*>(context);
        g.ys.insert(g.ys.end(), ys, ys + n);
        for (int k = 0; k < n; ++k) g.spans.insert(g.spans.end(), {spans[k][0], spans[k][1]});
    };
    if (!gdi_geom::round_pen_rows(lines, width, clip, nullptr, gather, &got)) return false;
    if (got.ys.empty()) return true;
    // The pieces' spans counted by row, then each put in its row's place.
    const auto [lowest, highest] = std::minmax_element(got.ys.begin(), got.ys.end());
    const int top = *lowest;
    const std::size_t height = static_cast<std::size_t>(*highest - top) + 1;
    std::vector<std::size_t> at(height + 1, 0);
    for (int y : got.ys) ++at[static_cast<std::size_t>(y - top) + 1];
    for (std::size_t k = 1; k <= height; ++k) at[k] += at[k - 1];
    std::vector<int> placed(got.spans.size());
    std::vector<std::size_t> next(at.begin(), at.end() - 1);
    for (std::size_t i = 0; i < got.ys.size(); ++i) {
        const std::size_t slot = next[static_cast<std::size_t>(got.ys[i] - top)]++;
        placed[2 * slot] = got.spans[2 * i];
        placed[2 * slot + 1] = got.spans[2 * i + 1];
    }
    // Each row's spans put in order (a few by insertion, more at once) and joined where they meet.
    std::vector<std::pair<int, int>> many;
    for (std::size_t k = 0; k < height; ++k) {
        int* const first = placed.data() + 2 * at[k];
        const std::size_t n = at[k + 1] - at[k];
        if (n == 0) continue;
        if (n > 16) {
            many.resize(n);
            for (std::size_t i = 0; i < n; ++i) many[i] = {first[2 * i], first[2 * i + 1]};
            std::sort(many.begin(), many.end());
            for (std::size_t i = 0; i < n; ++i)
                first[2 * i] = many[i].first, first[2 * i + 1] = many[i].second;
        }
        for (std::size_t i = 1; i < n && n <= 16; ++i) {
            const int l = first[2 * i], r = first[2 * i + 1];
            std::size_t j = i;
            for (; j > 0 && first[2 * j - 2] > l; --j) {
                first[2 * j] = first[2 * j - 2];
                first[2 * j + 1] = first[2 * j - 1];
            }
            first[2 * j] = l;
            first[2 * j + 1] = r;
        }
        const std::size_t head = rows.size();
        rows.push_back(top + static_cast<int>(k));
        rows.push_back(0);
        int l = first[0], r = first[1];
        for (std::size_t i = 1; i < n; ++i) {
            if (first[2 * i] <= r) {
                r = std::max(r, first[2 * i + 1]);
            } else {
                rows.insert(rows.end(), {l, r});
                l = first[2 * i];
                r = first[2 * i + 1];
            }
        }
        rows.insert(rows.end(), {l, r});
        rows[head + 1] = static_cast<int>(rows.size() - head - 2);
    }
    return true;
}

// The filled outline of `lines` widened by `style`: in `widened`, or in `culled` when what
// lies far off the surface is left out of it; `upright` when it is tall and narrow (its next
// rows near the same x).
const Shape& stroke_area(const Shape& lines, const gdi_geom::StrokeStyle& style, const IRect& surf,
                         Shape& widened, std::optional<ShapeLease>& culled, bool* upright) {
    // The outline's box comes from the stroker (its points widened by the pen's reach).
    gdi_geom::DBox box;
    const bool boxed = gdi_geom::stroke_outline(lines, style, widened, box);
    if (!boxed) widened = qt_stroke_outline(lines, style);
    *upright = boxed && box.y1 - box.y0 > 4 * (box.x1 - box.x0);
    // The outline is filled: what of it lies far off the surface goes too (a huge pen's sides).
    return without_far_runs(widened, surf.left - 4.0, surf.top - 4.0, surf.right + 4.0, surf.bottom + 4.0,
                            culled);
}

int raster_stroke_geometric(gdi_dc* dc, const Shape& shape, const StrokePen& pen) {
    // As for fills: under a clip of one rectangle (or none) the outline is
    // painted row by row as it is scan converted, its spans kept within the
    // clip: the region's spans cut by the clip rectangle, without a region.
    IRect clip;
    SolidRows rows{};
    Pixmap* const pm = surface_unpainted(dc);
    const gdi_geom::RowSink painter =
        pm && rect_clip(dc, &clip) ? solid_row_painter(dc, pm, pen.color, rows) : nullptr;
    const IRect surf = surface_rect(dc);
    // A stroke kept by the context's memo: all that decides its spans is its key.
    gdi_span_memo* const memo = painter ? dc->span_memo : nullptr;
    // A stroke that only sets pixels, and that no memo keeps, may be put off (an image context's
    // queue); any other is painted at once, after what was put off.
    PaintQueue* const queue = painter == &paint_solid_row && !memo ? paint_queue(dc) : nullptr;
    if (!queue) raster_surface(dc);
    if (memo) {
        auto pair = [](int a, int b) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32 |
                   static_cast<std::uint32_t>(b);
        };
        const std::uint64_t head[] = {pair(pen.style, pen.cap),
                                      pair(pen.join, 0),
                                      std::bit_cast<std::uint64_t>(pen.width),
                                      std::bit_cast<std::uint64_t>(pen.miter_limit),
                                      pair(surf.left, surf.top),
                                      pair(surf.right, surf.bottom),
                                      pair(clip.left, clip.top),
                                      pair(clip.right, clip.bottom),
                                      pen.dashes.size()};
        gdi_impl::memo_key_start(memo, head, std::size(head));
        gdi_impl::memo_key_add_dashes(memo, pen.dashes);
        gdi_impl::memo_key_add_shape(memo, shape);
        unsigned upright = 0;
        const int* kept = nullptr;
        std::size_t count = 0;
        if (gdi_impl::memo_find(memo, &upright, &kept, &count)) {
            gdi_impl::memo_replay(
                kept, count, painter == &paint_solid_row && upright ? &paint_stroke_row : painter, &rows);
            return 1;
        }
    }
    const std::vector<double> dashes = geometric_dashes(pen);
    double period = 0;
    for (double d : dashes) period += d;
    // What the outline can reach from its line with this pen's caps and joins (half the width, a
    // square cap's corner, a mitre's tip: a join is mitred when its mitre, from the inner corner to
    // the tip, is at most the limit times the width, so the tip lies at most half the width times
    // the limit from its corner), and a margin: what lies further off the surface adds no pixel to
    // it. A mitre's reach is bounded by the surface's diagonal and eight widths, so that a huge
    // limit neither dashes a long line far outside the surface nor grows spikes far longer than
    // it: under such a limit the mitres are cut past where those of corners within the margin meet
    // the surface (a mitre of a corner further off may lose what it would add), and below it they
    // are drawn whole, whatever the surface's size.
    const double diag =
        std::hypot(static_cast<double>(surf.right) - surf.left, static_cast<double>(surf.bottom) - surf.top);
    double extent = pen.width / 2 * (pen.cap == GDI_CAP_SQUARE ? 1.5 : 1.0);  // 1.5: past sqrt(2)
    double miter_cut = HUGE_VAL;
    if (pen.join == GDI_JOIN_MITER) {
        const double tip = pen.width / 2 * std::max(1.0, static_cast<double>(pen.miter_limit));
        const double bound = diag + 8 * pen.width;
        extent = std::max(extent, std::min(tip, bound));
        if (!(tip <= bound)) miter_cut = diag + 2 * (extent + 8);  // past the margin's farthest pixel
    }
    const double margin = extent + 4;
    const Shape* lines = &shape;
    std::optional<ShapeLease> dash_lease;
    if (period >= 1) {  // patterns finer than a pixel are drawn solid
        Shape& dashed = dash_lease.emplace(g_spare_dashes).get();
        const gdi_geom::DBox near{surf.left - 2.0, surf.top - 2.0, surf.right + 2.0, surf.bottom + 2.0};
        dash_figures(shape, dashes, surf.left - margin, surf.top - margin, surf.right + margin,
                     surf.bottom + margin, dashed, kept_across(pen, diag, near));
        lines = &dashed;
    }
    // A solid line's points far off the surface are left out: beyond the pen's reach, they add no
    // pixel to it.
    std::optional<ShapeLease> cull_lease;
    if (period < 1) {
        lines = &without_far_runs(shape, surf.left - margin, surf.top - margin, surf.right + margin,
                                  surf.bottom + margin, cull_lease);
    }
    gdi_geom::StrokeStyle style = stroke_style(pen, pen.miter_limit);
    style.miter_cut = miter_cut;
    style.seen = true;  // a huge pen's round parts far off the surface get few points
    style.keep = gdi_geom::DBox{surf.left - 2.0, surf.top - 2.0, surf.right + 2.0, surf.bottom + 2.0};
    if (queue) {
        if (queue_wide_line(dc, *queue, *lines, style, surf, clip, rows.word)) return 1;
        raster_surface(dc);  // painted at once: what was put off comes first
    }
    // A thin round pen goes straight to rows (in every mix, so that a span memo's rows are the
    // same whichever mix drew the line first): its pieces' rows painted as they come where a
    // pixel met twice stays the same (the painters that set, mask or merge), else in order with
    // their spans apart, as a memo keeps them.
    if (painter && round_pen(style)) {
        const bool sets = painter == &paint_solid_row || painter == &paint_mixed_row<GDI_R2_MASKPEN> ||
                          painter == &paint_mixed_row<GDI_R2_MERGEPEN>;
        if (sets && !memo) {
            if (gdi_geom::round_pen_rows(*lines, style.width, clip, painter,
                                         painter == &paint_solid_row ? &paint_solid_rows : nullptr, &rows))
                return 1;
        } else {
            std::vector<int> made;
            if (round_pen_rows_in_order(*lines, style.width, clip, made)) {
                if (memo) {
                    gdi_impl::MemoRecorder recorder = gdi_impl::memo_recorder(memo, painter, &rows);
                    gdi_impl::memo_replay(made.data(), made.size(), &gdi_impl::memo_record_row, &recorder);
                    gdi_impl::memo_keep(memo, recorder, 0);
                } else {
                    gdi_impl::memo_replay(made.data(), made.size(), painter, &rows);
                }
                return 1;
            }
        }
    }
    ShapeLease lease(g_spare_outline);
    std::optional<ShapeLease> outline_lease;
    bool upright = false;
    const Shape& area = stroke_area(*lines, style, surf, lease.get(), outline_lease, &upright);
    if (painter) {
        // Only a tall, narrow outline has its next rows near the same x.
        const gdi_geom::RowSink paint = painter == &paint_solid_row && upright ? &paint_stroke_row : painter;
        if (memo) {
            gdi_impl::MemoRecorder recorder = gdi_impl::memo_recorder(memo, paint, &rows);
            gdi_geom::rasterize_rows(area, true, clip, &gdi_impl::memo_record_row, &recorder);
            gdi_impl::memo_keep(memo, recorder, upright ? 1 : 0);
        } else {
            gdi_geom::rasterize_rows(area, true, clip, paint, &rows);
        }
        return 1;
    }
    Region pixels = gdi_geom::rasterize(area, true, surf);
    if (!inside_rect_clip(dc, pixels)) pixels = clipped(dc, pixels);
    return paint_color(dc, pixels, pen.color);
}

}  // namespace

bool wide_line_rows(const Shape& lines, const gdi_geom::StrokeStyle& style, const IRect& surf,
                    const IRect& clip, std::vector<int>& rows) {
    if (round_pen(style) && round_pen_rows_in_order(lines, style.width, clip, rows)) return false;
    ShapeLease lease(g_spare_outline);
    std::optional<ShapeLease> culled;
    bool upright = false;
    const Shape& area = stroke_area(lines, style, surf, lease.get(), culled, &upright);
    gdi_geom::rasterize_rows(
        area, true, clip,
        [](void* context, int y, const int* spans, std::size_t count) {
            std::vector<int>& out = *static_cast<std::vector<int>*>(context);
            out.push_back(y);
            out.push_back(static_cast<int>(count));
            out.insert(out.end(), spans, spans + count);
        },
        &rows);
    return upright;
}

void set_round_pen_rows(bool on) {
    g_round_pen_rows.store(on);
}

void paint_wide_line_rows(Pixmap& pm, const int* rows, std::size_t count, std::uint32_t word, bool upright) {
    SolidRows painter{&pm, word};
    memo_replay(rows, count, upright ? &paint_stroke_row : &paint_solid_row, &painter);
}

namespace {

int raster_stroke(gdi_dc* dc, const Shape& shape, const StrokePen& pen) {
    if (!surface_unpainted(dc)) return 0;  // each way asks for the surface when it paints
    return pen.cosmetic ? raster_stroke_cosmetic(dc, shape, pen) : raster_stroke_geometric(dc, shape, pen);
}

int raster_set_pixel(gdi_dc* dc, int x, int y, gdi_color color) {
    Pixmap* pm = raster_surface(dc);
    if (!pm || x < 0 || y < 0 || x >= pm->width || y >= pm->height) return 0;
    pm->px[static_cast<std::size_t>(y) * pm->width + x] =
        0xFF000000u | (gdi_red(color) << 16) | (gdi_green(color) << 8) | gdi_blue(color);
    return 1;
}

int raster_blit(gdi_dc* dc, const Pixmap& src, int dx, int dy, std::uint32_t rop) {
    Pixmap* pm = raster_surface(dc);
    if (!pm) return 0;
    // A plain copy under a clip of one rectangle (or none): the covered pixels are written where they
    // stand, without a region of them (the same pixels).
    IRect c;
    if (rop == GDI_SRCCOPY && rect_clip(dc, &c)) {
        const std::int64_t left = std::max<std::int64_t>(c.left, dx), top = std::max<std::int64_t>(c.top, dy);
        const std::int64_t right = std::min<std::int64_t>(c.right, std::int64_t{dx} + src.width);
        const std::int64_t bottom = std::min<std::int64_t>(c.bottom, std::int64_t{dy} + src.height);
        for (std::int64_t y = top; y < bottom; ++y) {
            const std::uint32_t* from = &src.px[static_cast<std::size_t>((y - dy) * src.width + (left - dx))];
            std::uint32_t* to = &pm->px[static_cast<std::size_t>(y * pm->width + left)];
            if (right > left) copy_covered(to, from, static_cast<std::size_t>(right - left));
        }
        return 1;
    }
    // Pixels the source does not cover (alpha 0) are left out of the region painted.
    std::vector<std::pair<int, int>> covered;
    bool all = true;
    for (std::uint32_t v : src.px)
        if (!(v >> 24)) {
            all = false;
            break;
        }
    Region area;
    if (all) {
        area = Region::from_rect(IRect{dx, dy, dx + src.width, dy + src.height});
    } else {
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                if (src.px[static_cast<std::size_t>(y) * src.width + x] >> 24)
                    covered.emplace_back(dx + x, dy + y);
        area = gdi_geom::from_pixels(std::move(covered), surface_rect(dc));
    }
    area = clipped(dc, area);
    if (area.empty()) return 1;
    // A plain copy onto one rectangle: the rows are written as they stand.
    if (rop == GDI_SRCCOPY && region_kind_of(area) == GDI_REGION_SIMPLE) {
        const IRect b = area.box();
        const int left = std::max({b.left, 0, dx}), top = std::max({b.top, 0, dy});
        const int right = std::min({b.right, pm->width, dx + src.width});
        const int bottom = std::min({b.bottom, pm->height, dy + src.height});
        for (int y = top; y < bottom; ++y) {
            const std::uint32_t* from =
                &src.px[static_cast<std::size_t>(y - dy) * src.width + static_cast<std::size_t>(left - dx)];
            std::uint32_t* to =
                &pm->px[static_cast<std::size_t>(y) * pm->width + static_cast<std::size_t>(left)];
            for (int x = 0; x < right - left; ++x) to[x] = 0xFF000000u | from[x];
        }
        return 1;
    }
    Pixmap copy = src;
    if (rop == GDI_NOTSRCCOPY)
        for (std::uint32_t& v : copy.px) v = (~v & 0xFFFFFFu) | 0xFF000000u;
    QImage img = wrap(*pm);
    QImage simg = wrap(copy);
    QPainter p(&img);
    p.setClipRegion(to_qregion(area));
    switch (rop) {
        case GDI_SRCAND:
            p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            break;
        case GDI_SRCPAINT:
            p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            break;
        case GDI_SRCINVERT:
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        default:
            p.setCompositionMode(QPainter::CompositionMode_Source);
            break;
    }
    p.drawImage(dx, dy, simg);
    p.end();
    fix_alpha(*pm, area.box());
    return 1;
}

int raster_blend(gdi_dc* dc, const Pixmap& src, int dx, int dy, int alpha) {
    Pixmap* pm = raster_surface(dc);
    if (!pm) return 0;
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return 1;
    const Region area = clipped(dc, Region::from_rect(IRect{dx, dy, dx + src.width, dy + src.height}));
    area.for_each_rect([&](int l, int t, int r, int b) {
        for (int y = std::max(t, 0); y < std::min(b, pm->height); ++y)
            for (int x = std::max(l, 0); x < std::min(r, pm->width); ++x) {
                const std::uint32_t s = src.px[static_cast<std::size_t>(y - dy) * src.width + (x - dx)];
                if (!(s >> 24)) continue;
                std::uint32_t& d = pm->px[static_cast<std::size_t>(y) * pm->width + x];
                std::uint32_t out = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int sc = (s >> shift) & 0xFF, dc_ = (d >> shift) & 0xFF;
                    const int v = (sc * alpha + dc_ * (255 - alpha) + 127) / 255;
                    out |= static_cast<std::uint32_t>(v) << shift;
                }
                d = out;
            }
    });
    return 1;
}

int raster_comment(gdi_dc*, std::uint32_t, const void*) {
    return 1;
}

// Paints the region (already clipped) with a colour, whatever the mix mode (text and its background).
void paint_copy(Pixmap& pm, const Region& region, gdi_color c) {
    if (region.empty()) return;
    QImage img = wrap(pm);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRegion(to_qregion(region));
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const IRect box = region.box();
    p.fillRect(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top),
               QColor(int(gdi_red(c)), int(gdi_green(c)), int(gdi_blue(c))));
}

// Text: the option rectangle, the cell box in the background colour when the background is opaque,
// then the glyph outlines filled with the text colour (non-zero rule, no antialiasing).
int raster_text(gdi_dc* dc, const TextRun& run) {
    Pixmap* pm = surface_unpainted(dc);
    if (!pm) return 0;
    Region clip = effective_clip(dc);
    const Region rect = Region::from_rect(run.box);
    // A background paints at once, after what was put off.
    if ((run.has_rect && (run.options & GDI_ETO_OPAQUE)) || dc->st.bk_mode == GDI_OPAQUE)
        pm = raster_surface(dc);
    if (run.has_rect && (run.options & GDI_ETO_OPAQUE))
        paint_copy(*pm, gdi_geom::combine(clip, rect, gdi_geom::Op::And), dc->st.bk_color);
    if (run.has_rect && (run.options & GDI_ETO_CLIPPED))
        clip = gdi_geom::combine(clip, rect, gdi_geom::Op::And);
    if (run.count == 0 || clip.empty()) return 1;
    const double* adv = run.advances.empty() ? nullptr : run.advances.data();
    if (dc->st.bk_mode == GDI_OPAQUE) {
        FntPoint c[4];
        if (fnt_text_box(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                         c) != FNT_OK)
            return 0;
        Shape box;
        gdi_geom::Figure f;
        for (const FntPoint& q : c) f.points.push_back({q.x, q.y});
        f.closed = true;
        box.figures.push_back(std::move(f));
        paint_copy(
            *pm, gdi_geom::combine(gdi_geom::rasterize(box, true, surface_rect(dc)), clip, gdi_geom::Op::And),
            dc->st.bk_color);
    }
    // Under a clip of one rectangle the glyphs are painted from their kept masks: the same pixels.
    if (clip.bands.size() == 1 && clip.bands[0].spans.size() == 2) {
        const IRect box{clip.bands[0].spans[0], clip.bands[0].y0, clip.bands[0].spans[1], clip.bands[0].y1};
        const gdi_color c = dc->st.text_color;
        if (paint_glyph_masks(*pm, box, run,
                              0xFF000000u | (gdi_red(c) << 16) | (gdi_green(c) << 8) | gdi_blue(c),
                              paint_queue(dc)))
            return 1;
    }
    pm = raster_surface(dc);  // the outline paints at once, after what was put off
    FntPath path;
    fnt_path_init(&path);
    int st = fnt_text_path(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                           &path);
    if (st == FNT_OK && path.op_count) {
        // Device pixel (x, y) is centred on the point (x, y); Qt's pixel centres lie half a pixel further.
        QPainterPath q;
        q.setFillRule(Qt::WindingFill);
        std::size_t k = 0;
        for (std::size_t i = 0; i < path.op_count; ++i) {
            auto pt = [&](std::size_t j) { return QPointF(path.points[j].x + 0.5, path.points[j].y + 0.5); };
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
        QImage img = wrap(*pm);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setClipRegion(to_qregion(clip));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillPath(q, qcolor(dc->st.text_color));
    }
    fnt_path_free(&path);
    return st == FNT_OK ? 1 : 0;
}

}  // namespace

void walk_solid_segment(Pixmap& pm, long long x, long long y, long long x1, long long y1, const IRect& r,
                        std::uint32_t word) {
    // The walk makes one step along the longer side (the major axis) each, and
    // steps along the shorter side (the minor axis) at step k floor((2 k
    // shorter + longer) / (2 longer)) times (see walk_counted): the steps on
    // one row (or column) of the minor axis are a run, set at once. Only the
    // steps within `r` are looked at: those whose major coordinate lies in r,
    // of the runs whose minor coordinate does.
    const long long dx = std::llabs(x1 - x), dy = std::llabs(y1 - y), steps = std::max(dx, dy);
    if (steps == 0 || r.left >= r.right || r.top >= r.bottom) return;
    const bool x_major = dx >= dy;
    const long long shorter = std::min(dx, dy);
    const long long m0 = x_major ? x : y, n0 = x_major ? y : x;
    const long long sm = (x_major ? x < x1 : y < y1) ? 1 : -1, sn = (x_major ? y < y1 : x < x1) ? 1 : -1;
    // The indices i >= 0 whose place c + s i lies in [lo, hi).
    const auto indices_within = [](long long c, long long s, long long lo, long long hi) {
        return s > 0 ? std::pair<long long, long long>{lo - c, hi - c}
                     : std::pair<long long, long long>{c - hi + 1, c - lo + 1};
    };
    // (Plain variables, not structured bindings: the lambdas below capture them.)
    const std::pair<long long, long long> ks =
        x_major ? indices_within(m0, sm, r.left, r.right) : indices_within(m0, sm, r.top, r.bottom);
    long long k_first = ks.first, k_end = ks.second;
    k_first = std::max(k_first, 0LL);
    k_end = std::min(k_end, steps);
    if (k_first >= k_end) return;
    const std::pair<long long, long long> js =
        x_major ? indices_within(n0, sn, r.top, r.bottom) : indices_within(n0, sn, r.left, r.right);
    long long j_first = js.first, j_end = js.second;
    const long long two_long = 2 * steps, two_short = 2 * shorter;
    const auto minor_at = [&](long long k) { return (k * two_short + steps) / two_long; };
    // The first step of run j (j > 0, shorter > 0): the least k whose minor_at is j,
    // ceil((2 j - 1) longer / (2 shorter)).
    const auto run_start = [&](long long j) { return ((2 * j - 1) * steps + two_short - 1) / two_short; };
    j_first = std::max(j_first, minor_at(k_first));
    j_end = std::min(j_end, minor_at(k_end - 1) + 1);
    if (j_first >= j_end) return;
    // The runs are set one after another from pixel `p` (an index: after a run's last pixel it
    // may lie outside the pixels), which moves `major` a step and `minor` a run.
    const auto stride = static_cast<std::ptrdiff_t>(pm.width);
    const std::ptrdiff_t major = x_major ? sm : sm * stride, minor = x_major ? sn * stride : sn;
    const long long from = std::max(k_first, shorter == 0 ? 0 : run_start(j_first));
    std::uint32_t* const px = pm.px.data();
    std::ptrdiff_t p = x_major ? (n0 + sn * j_first) * stride + m0 + sm * from
                               : (m0 + sm * from) * stride + n0 + sn * j_first;
    const auto set = [&](long long count) {
        if (count > 0 && (major == 1 || major == -1)) {  // along a row: its pixels at once
            fill_words(px + (major > 0 ? p : p - (count - 1)), static_cast<std::size_t>(count), word);
            p += count * major;
            return;
        }
        for (; count > 0; --count, p += major) px[p] = word;
    };
    if (shorter == 0 || j_end - j_first == 1) {  // one run
        set(std::min(k_end, shorter == 0 ? k_end : run_start(j_first + 1)) - from);
        return;
    }
    // The first run, up to the second's start; the runs between, of q or q + 1 steps; the last.
    const long long second = run_start(j_first + 1);
    set(second - from);
    p += minor;
    // Run j + 1 starts q or q + 1 steps after run j: rem, (2 j - 1) longer less 2 shorter
    // times the first run start past it (see run_start), falls below 0 for q + 1.
    const long long q = two_long / two_short, q_rest = two_long % two_short;
    long long rem = second * two_short - (2 * (j_first + 1) - 1) * steps - q_rest;
    // Runs of one, two or three steps (the steeper slopes) are set without a loop of their own.
    const auto between = [&](auto fixed) {
        constexpr long long kFixed = decltype(fixed)::value;  // 0: q steps, counted
        for (long long j = j_end - j_first - 2; j > 0; --j) {
            if constexpr (kFixed == 0) {
                for (const std::ptrdiff_t end = p + q * major; p != end; p += major) px[p] = word;
            } else {
                for (long long i = 0; i < kFixed; ++i) px[p + i * major] = word;
                p += kFixed * major;
            }
            if (rem < 0) {
                rem += two_short;
                px[p] = word;
                p += major;
            }
            rem -= q_rest;
            p += minor;
        }
    };
    switch (q) {
        case 1:
            between(std::integral_constant<long long, 1>{});
            break;
        case 2:
            between(std::integral_constant<long long, 2>{});
            break;
        case 3:
            between(std::integral_constant<long long, 3>{});
            break;
        default:
            between(std::integral_constant<long long, 0>{});
    }
    set(std::min(k_end, run_start(j_end)) - run_start(j_end - 1));
}

const Backend kRasterBackend = {"raster",     raster_fill,    raster_stroke,  raster_set_pixel,
                                raster_blit,  raster_comment, raster_surface, raster_text,
                                raster_blend, nullptr,        nullptr,        nullptr};

}  // namespace gdi_impl

int gdi_read_png(const char* path, std::vector<std::uint32_t>* pixels, int* width, int* height) {
    if (!path || !pixels) return 0;
    QImage img;
    if (!img.load(QString::fromLocal8Bit(path), "PNG") || img.isNull()) return 0;
    img = img.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    pixels->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) (*pixels)[static_cast<std::size_t>(y) * w + x] = row[x] & 0xFFFFFFu;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 1;
}
