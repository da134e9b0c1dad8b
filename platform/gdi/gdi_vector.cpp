// The vector backend: the facade's device-space drawing onto cairo's PDF, SVG
// and PostScript surfaces. The page's user space is the context's device
// pixels (a scale to points); device pixel (x, y) is centred on the point
// (x, y), so shapes are moved by half a pixel onto cairo's pixel edges.
#include "platform/gdi/gdi_vector.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_vector_pdf.h"
#include "platform/shell/shell_save_target.h"

using namespace gdi_impl;

struct gdi_vector_doc {
    int format = 0;
    std::string path;
    // cairo writes into an unnamed scratch file; the finished document goes to a work file beside
    // the target, renamed over it (or, for a target that is not a regular file, such as a device,
    // into the target itself).
    std::FILE* scratch = nullptr;
    std::unique_ptr<SaveTarget> save;
    cairo_surface_t* surface = nullptr;
    int pages = 0;
    gdi_dc* open_page = nullptr;
    bool failed = false;
    std::string error;
    // Elements drawn with a mixing raster operation, and the resolution their images take.
    long mixed = 0;
    double fallback_dpi = 0;
    // SVG: the links, written into the drawing once cairo has finished it.
    struct SvgLink {
        std::vector<std::pair<double, double>> points;  // points
        std::string uri, title;
    };
    std::vector<SvgLink> svg_links;
    // PDF: the gathered fills' content streams, written by the backend itself, put in place once
    // cairo has written the file.
    bool own = false;
    int own_points = 0;  // the fewest points of a stream of its own
    gdi_vector_pdf::StreamStore streams;
    std::uint32_t next_stream = 0;
    // The hatch patterns: one for each hatch, colour, background and page scale, shared by every
    // fill of the document (cairo's tile of each kept for the fills drawn through cairo).
    struct HatchKey {
        int hatch;
        gdi_color colour;
        bool opaque;
        gdi_color background;
        double kx, ky;
        bool operator<(const HatchKey& o) const {
            return std::tie(hatch, colour, opaque, background, kx, ky) <
                   std::tie(o.hatch, o.colour, o.opaque, o.background, o.kx, o.ky);
        }
    };
    std::map<HatchKey, std::uint32_t> hatch_index;
    // The pattern brushes' tiles the same way: one for each tile's pixels and page scale (found by a
    // hash of the pixels, then compared with the tile kept).
    struct Tile {
        Pixmap pixels;
        double kx, ky;
        std::uint32_t index;
    };
    std::multimap<std::uint64_t, Tile> tiles;
    // The tile each pattern brush was found to have, by the brush's serial and the page scale.
    std::map<std::tuple<std::uint64_t, double, double>, std::uint32_t> tile_of_brush;
    std::vector<gdi_vector_pdf::Pattern> patterns;
    std::vector<cairo_pattern_t*> cairo_patterns;
    ~gdi_vector_doc() {
        for (cairo_pattern_t* p : cairo_patterns) cairo_pattern_destroy(p);
        if (scratch) std::fclose(scratch);
    }
};

namespace {

// Once loaded, cairo stays loaded even when the module that linked it (the
// viewer control, loaded and unloaded by its hosts) goes: cairo and the
// pixel library under it keep process-wide state made when they are loaded
// (pixman's table of implementations, cairo's caches) that they never give
// back; unmapped, that state would be lost with every unload.
const bool g_cairo_kept = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&cairo_create), &info) || !info.dli_fname) return false;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}();

// The fewest points of gathered fills that a PDF page writes as a stream of its own: below it,
// cairo's time for them is less than a stream's (and a marker's) cost. Negative: never.
constexpr int kOwnContentPoints = 2048;
std::atomic<int> g_own_content_points{kOwnContentPoints};

struct VectorPage {
    gdi_vector_doc* doc = nullptr;
    cairo_t* cr = nullptr;
    int index = 0;              // the page's, 0 the first
    int width = 0, height = 0;  // device pixels
    double points_per_pixel_x = 1, points_per_pixel_y = 1;
    // The clip set on cairo's context (inside one saved state), kept from one element to the next
    // while the context's clip stays the same: cairo records and compares far fewer clips.
    bool clipped = false;
    Region clip;
    // The context's clip that clip was made from (its effective clip is computed again only
    // when it changes).
    bool seen_clip = false;
    std::optional<Region> seen;
    // Solid convex fills and solid hairline segments waiting to be drawn, gathered into batches of one
    // colour (see gather()).
    struct Batch {
        bool stroke;
        bool even_odd;  // a fill of its own (never joined) by the alternate rule
        gdi_color colour;
        std::uint32_t pattern;      // 0: the colour; else the document's pattern (hatch or tile) this less 1
        std::uint32_t first_piece;  // the index of its first piece
        std::uint32_t figures;      // how many figures it holds
    };
    struct Figure {  // `count` points from `first` in `points`
        std::uint32_t first, count, batch;
    };
    struct Edge {  // an edge of a fill's figure, for joining a batch's figures
        gdi_geom::DPoint a, b;
        int turn;
    };
    struct Piece {  // the area one gathered element covers (a convex polygon of `points`) and its batch
        gdi_geom::DBox box;
        std::uint32_t first, count;
        std::uint32_t batch;
    };
    std::vector<Batch> batches;
    std::map<std::tuple<bool, gdi_color, std::uint32_t>, std::uint32_t> last_batch;
    bool patterned = false;  // a batch waiting fills with a pattern
    std::vector<Piece> pieces;
    std::vector<Figure> figures;
    std::vector<gdi_geom::DPoint> points;  // the figures' points, and the covers that are not a figure
    std::vector<std::uint32_t> order;      // the figures by batch, while they are drawn
    // The pieces by square cells of `cell` pixels over the surface (the outside in the border cells).
    // Each cell's pieces are a list through `links` (a piece and the next link; -1 ends it).
    int cell = 8, cols = 1, rows = 1;
    std::vector<std::int32_t> cells;
    std::vector<std::pair<std::uint32_t, std::int32_t>> links;
    // Elements begun on the page, and the pictures painted by a plain copy since the last element
    // of another kind, under one clip: each one's map, size, last row and last column, so that a
    // picture continuing one of them (the next block of a large cell array, the next tile of a
    // tile array) can cover the edges they share.
    std::uint64_t elements = 0;
    struct Picture {
        cairo_matrix_t to{};
        int width = 0, height = 0;
        std::vector<std::uint32_t> last_row, last_column;
        std::array<gdi_geom::DPoint, 4> corners;  // its parallelogram on the device
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;    // and that one's box
    };
    struct Pictures {
        std::uint64_t element = 0;  // the last one's element (0: none)
        std::optional<Region> clip;
        std::deque<Picture> kept;  // oldest first
        std::size_t words = 0;     // their rows' and columns' pixels
    } pictures;
};

VectorPage* page_of(gdi_dc* dc) {
    return static_cast<VectorPage*>(dc->backend_data);
}

void set_colour(cairo_t* cr, gdi_color c) {
    cairo_set_source_rgb(cr, gdi_red(c) / 255.0, gdi_green(c) / 255.0, gdi_blue(c) / 255.0);
}

bool same_region(const Region& a, const Region& b) {
    if (a.bands.size() != b.bands.size()) return false;
    for (std::size_t i = 0; i < a.bands.size(); ++i)
        if (a.bands[i].y0 != b.bands[i].y0 || a.bands[i].y1 != b.bands[i].y1 ||
            a.bands[i].spans != b.bands[i].spans)
            return false;
    return true;
}

void add_figure(cairo_t* cr, const gdi_geom::DPoint* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double x = std::clamp(p[i].x, -1e6, 1e6) + 0.5, y = std::clamp(p[i].y, -1e6, 1e6) + 0.5;
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
}

bool point_less(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

bool same_point(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b) {
    return a.x == b.x && a.y == b.y;
}

// A batch's figures (all turned the same way, filled by the non-zero rule) as the fewest closed
// loops: an edge cancels an edge between the same two points the other way, and what is left is
// chained into loops from each edge's end to an edge that starts there. The winding number stays
// what it was at every point off the edges, so the fill is the same; the facets of a plotted
// surface, sharing their corners, so become the outlines of the areas of one colour.
// Each loop goes to `figure(points, count)`.
template <typename Figure>
std::size_t add_joined(const Figure& figure, const VectorPage* pg, const std::uint32_t* figures,
                       std::size_t count, std::vector<VectorPage::Edge>& edges,
                       std::vector<gdi_geom::DPoint>& loop) {
    edges.clear();
    for (std::size_t f = 0; f < count; ++f) {
        const VectorPage::Figure& fig = pg->figures[figures[f]];
        const gdi_geom::DPoint* p = pg->points.data() + fig.first;
        for (std::uint32_t i = 0; i < fig.count; ++i) {
            const gdi_geom::DPoint a = p[i], c = p[i + 1 < fig.count ? i + 1 : 0];
            if (same_point(a, c)) continue;
            if (point_less(a, c))
                edges.push_back(VectorPage::Edge{a, c, 1});
            else
                edges.push_back(VectorPage::Edge{c, a, -1});
        }
    }
    // The edges by their lower point, then their upper: opposite ones meet and cancel.
    auto by_points = [](const VectorPage::Edge& e, const VectorPage::Edge& f) {
        return point_less(e.a, f.a) || (same_point(e.a, f.a) && point_less(e.b, f.b));
    };
    std::sort(edges.begin(), edges.end(), by_points);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        int net = 0;
        for (; j < edges.size() && same_point(edges[j].a, edges[i].a) && same_point(edges[j].b, edges[i].b);
             ++j)
            net += edges[j].turn;
        // What is left, as edges from their start: |net| of them.
        const VectorPage::Edge e = net > 0 ? edges[i] : VectorPage::Edge{edges[i].b, edges[i].a, 1};
        for (int k = 0; k < std::abs(net); ++k) edges[kept++] = e;
        i = j;
    }
    edges.resize(kept);
    // By their start, for chaining. The edges from one point are taken in turn: `turn`, in the first
    // of them, counts those taken.
    std::sort(edges.begin(), edges.end(), by_points);
    for (VectorPage::Edge& e : edges) e.turn = 0;
    auto from = [&](const gdi_geom::DPoint& p) -> std::size_t {
        const std::size_t i = static_cast<std::size_t>(
            std::lower_bound(
                edges.begin(), edges.end(), p,
                [](const VectorPage::Edge& e, const gdi_geom::DPoint& q) { return point_less(e.a, q); }) -
            edges.begin());
        if (i == edges.size() || !same_point(edges[i].a, p)) return edges.size();
        const std::size_t k = i + static_cast<std::size_t>(edges[i].turn);
        if (k == edges.size() || !same_point(edges[k].a, p)) return edges.size();
        edges[i].turn++;
        return k;
    };
    // A point in the middle of a straight run changes nothing.
    auto straight = [](const gdi_geom::DPoint& u, const gdi_geom::DPoint& v, const gdi_geom::DPoint& p) {
        return (v.x - u.x) * (p.y - v.y) == (v.y - u.y) * (p.x - v.x) &&
               (v.x - u.x) * (p.x - v.x) + (v.y - u.y) * (p.y - v.y) > 0;
    };
    std::size_t loops = 0;
    for (std::size_t s = 0; s < edges.size();) {
        // Every point has as many edges in as out, so the walk comes back to where it began.
        const std::size_t begin = from(edges[s].a);
        if (begin == edges.size()) {  // every edge from this point taken
            ++s;
            continue;
        }
        loop.clear();
        loop.push_back(edges[begin].a);
        for (std::size_t cur = begin; cur < edges.size();) {
            const gdi_geom::DPoint p = edges[cur].b;
            if (same_point(p, loop[0])) break;
            if (loop.size() >= 2 && straight(loop[loop.size() - 2], loop.back(), p)) loop.pop_back();
            loop.push_back(p);
            cur = from(p);
        }
        std::size_t first = 0;
        while (loop.size() - first >= 3 && straight(loop[loop.size() - 2], loop.back(), loop[first]))
            loop.pop_back();
        while (loop.size() - first >= 3 && straight(loop.back(), loop[first], loop[first + 1])) ++first;
        // A loop of two points holds no area.
        if (loop.size() - first < 3) continue;
        figure(loop.data() + first, loop.size() - first);
        ++loops;
    }
    return loops;
}

// A fill in the colour that names stream `id`, over the box of everything the stream draws
// (cairo writes the part of the clip in effect that the box meets, so the box must hold it all),
// where the stream goes in the page's content. False when nothing of the box is on the surface
// inside the clip: then cairo writes no fill.
bool draw_marker(VectorPage* pg, std::uint32_t id) {
    if (pg->points.empty()) return false;
    double x0 = pg->points[0].x, y0 = pg->points[0].y, x1 = x0, y1 = y0;
    for (const gdi_geom::DPoint& p : pg->points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // Whole pixels, a pixel wider than the points on every side (a hairline's half pixel).
    const int l = static_cast<int>(std::clamp(std::floor(x0) - 1, 0.0, static_cast<double>(pg->width))),
              t = static_cast<int>(std::clamp(std::floor(y0) - 1, 0.0, static_cast<double>(pg->height))),
              r = static_cast<int>(std::clamp(std::ceil(x1) + 2, 0.0, static_cast<double>(pg->width))),
              b = static_cast<int>(std::clamp(std::ceil(y1) + 2, 0.0, static_cast<double>(pg->height)));
    if (l >= r || t >= b) return false;
    if (pg->clipped) {
        bool meets = false;
        pg->clip.for_each_rect([&](int cl, int ct, int cr, int cb) {
            meets = meets || (std::max(cl, l) < std::min(cr, r) && std::max(ct, t) < std::min(cb, b));
        });
        if (!meets) return false;
    }
    gdi_vector_pdf::marker_fill(pg->cr, id, l, t, r, b);
    return true;
}

// Draws the gathered batches in the order they were made and forgets them. On a PDF page the
// batches are written as a content stream of their own, in the place of a marker fill.
void flush(VectorPage* pg) {
    if (pg->batches.empty()) return;
    cairo_t* cr = pg->cr;
    std::optional<gdi_vector_pdf::Content> own;
    // A PDF page writes the fills of a hatch or tile itself (so that every fill of one paints with one
    // pattern object), and solid fills when there are enough points.
    if (pg->doc->own &&
        (pg->patterned || pg->points.size() >= static_cast<std::size_t>(pg->doc->own_points))) {
        // In device pixels, scaled to points, as cairo's user space is.
        own.emplace(
            gdi_vector_pdf::decimals_for(1 / std::max(pg->points_per_pixel_x, pg->points_per_pixel_y)));
        // Device pixel (x, y) is centred on the point (x, y): the half pixel is in the matrix.
        own->text().reserve(pg->points.size() * 12 + 4096);
        own->op("q");
        for (double v : {pg->points_per_pixel_x, 0.0, 0.0, pg->points_per_pixel_y, pg->points_per_pixel_x / 2,
                         pg->points_per_pixel_y / 2})
            own->text() += gdi_vector_pdf::number_text(v, 9) + ' ';
        own->op("cm");
    }
    bool pen_set = false;
    auto figure = [cr, &own](const gdi_geom::DPoint* p, std::size_t n) {
        if (!own) return add_figure(cr, p, n);
        for (std::size_t i = 0; i < n; ++i) {
            own->number(std::clamp(p[i].x, -1e6, 1e6));
            own->number(std::clamp(p[i].y, -1e6, 1e6));
            own->op(i == 0 ? "m" : "l");
        }
    };
    std::vector<VectorPage::Edge> edges;
    std::vector<gdi_geom::DPoint> loop;
    // The figures by batch, each batch's in the order they came.
    std::vector<std::uint32_t> start(pg->batches.size() + 1, 0);
    for (std::size_t b = 0; b < pg->batches.size(); ++b) start[b + 1] = start[b] + pg->batches[b].figures;
    pg->order.resize(pg->figures.size());
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < pg->figures.size(); ++f)
            pg->order[next[pg->figures[f].batch]++] = static_cast<std::uint32_t>(f);
    }
    for (std::size_t i = 0; i < pg->batches.size(); ++i) {
        const VectorPage::Batch& b = pg->batches[i];
        const std::uint32_t* figures = pg->order.data() + start[i];
        if (own) {
            if (b.stroke && !pen_set) {
                own->op("1 w 0 J 0 j [] 0 d");
                pen_set = true;
            }
            if (b.pattern)
                own->op("/Pattern cs " + gdi_vector_pdf::pattern_name(b.pattern - 1) + " scn");
            else
                own->rgb(gdi_red(b.colour), gdi_green(b.colour), gdi_blue(b.colour), b.stroke);
        } else {
            cairo_new_path(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            if (b.pattern)
                cairo_set_source(cr, pg->doc->cairo_patterns[b.pattern - 1]);
            else
                set_colour(cr, b.colour);
        }
        if (!b.stroke && !b.even_odd) {
            // Joined a quarter of a million edges at a time (10 MB of them at most): the loops of
            // parts of a batch together wind as the batch does.
            std::size_t loops = 0;
            for (std::uint32_t f = 0; f < b.figures;) {
                std::uint32_t g = f;
                for (std::size_t n = 0;
                     g < b.figures && (g == f || n + pg->figures[figures[g]].count <= (1u << 18)); ++g)
                    n += pg->figures[figures[g]].count;
                loops += add_joined(figure, pg, figures + f, g - f, edges, loop);
                f = g;
            }
            if (loops == 0) continue;
        } else {
            for (std::uint32_t f = 0; f < b.figures; ++f)
                figure(pg->points.data() + pg->figures[figures[f]].first, pg->figures[figures[f]].count);
        }
        if (own) {
            own->op(b.stroke ? "S" : b.even_odd ? "f*" : "f");
        } else if (b.stroke) {
            cairo_set_line_width(cr, 1);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_dash(cr, nullptr, 0, 0);
            cairo_stroke(cr);
        } else {
            cairo_set_fill_rule(cr, b.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
    }
    if (own) {
        own->op("Q");
        // Written out now: what waits for the document's end is only where it is.
        gdi_vector_doc* doc = pg->doc;
        const std::uint32_t id = doc->next_stream;
        if (draw_marker(pg, id)) {
            doc->next_stream++;
            std::string why;
            if (!doc->streams.add(id, pg->index, own->text(), &why)) {
                doc->failed = true;
                doc->error = why;
            }
        }
    }
    pg->batches.clear();
    pg->last_batch.clear();
    pg->patterned = false;
    pg->pieces.clear();
    pg->figures.clear();
    pg->points.clear();
    std::fill(pg->cells.begin(), pg->cells.end(), -1);
    pg->links.clear();
}

// Whether two convex polygons share more than their edges: no edge of either separates them.
bool convex_overlap(const gdi_geom::DPoint* a, std::size_t na, const gdi_geom::DPoint* b, std::size_t nb) {
    for (int side = 0; side < 2; ++side) {
        const gdi_geom::DPoint* p = side ? b : a;
        const std::size_t n = side ? nb : na;
        for (std::size_t i = 0; i < n; ++i) {
            const double ax = p[(i + 1) % n].y - p[i].y, ay = p[i].x - p[(i + 1) % n].x;
            if (ax == 0 && ay == 0) continue;  // a repeated point: no edge
            double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
            for (std::size_t k = 0; k < na; ++k) {
                const double v = a[k].x * ax + a[k].y * ay;
                a0 = std::min(a0, v);
                a1 = std::max(a1, v);
            }
            for (std::size_t k = 0; k < nb; ++k) {
                const double v = b[k].x * ax + b[k].y * ay;
                b0 = std::min(b0, v);
                b1 = std::max(b1, v);
            }
            const double eps = 1e-9 * (std::fabs(a0) + std::fabs(a1) + std::fabs(b0) + std::fabs(b1) + 1);
            if (a1 <= b0 + eps || b1 <= a0 + eps) return false;
        }
    }
    return true;
}

// Keeps a solid fill or hairline (`figure`, `count` points, already turned for the non-zero rule)
// for later, covering the convex polygon `cover`. It joins the last batch of its colour and kind
// when nothing gathered in a later batch overlaps it, so that whatever it covered and whatever
// covers it keep their order; else it starts a new batch. A plotted surface's facets, drawn one by
// one in a hundred colours, so become a few fills. A `solo` element (any fill: `figure` then holds
// `ends.size()` figures) is a batch of its own that others keep their order with. `cover` may be
// `figure` itself.
void gather(VectorPage* pg, bool stroke, gdi_color colour, const gdi_geom::DPoint* figure, std::size_t count,
            const gdi_geom::DPoint* cover, std::size_t cover_count, bool solo = false, bool even_odd = false,
            const std::vector<std::size_t>* ends = nullptr, std::uint32_t pattern = 0) {
    // What waits stays within some 100 MB: 262,144 pieces and figures, 4 million cell links, 4 million
    // points of figures and covers. The stores are reserved at that size when first used, so that
    // they never move as they grow (memory is taken as it is touched).
    constexpr std::size_t kPieces = 1u << 18, kLinks = 1u << 22, kPoints = 1u << 22;
    if (pg->pieces.capacity() == 0) {
        pg->pieces.reserve(kPieces);
        pg->figures.reserve(kPieces + 1);
        pg->links.reserve(kLinks + 4096);
        pg->points.reserve(kPoints);
    }
    if (pg->pieces.size() >= kPieces || pg->figures.size() + (ends ? ends->size() : 1) > kPieces ||
        pg->links.size() >= kLinks || pg->points.size() + count + cover_count > kPoints)
        flush(pg);
    gdi_geom::DBox box{cover[0].x, cover[0].y, cover[0].x, cover[0].y};
    for (std::size_t i = 1; i < cover_count; ++i) {
        box.x0 = std::min(box.x0, cover[i].x);
        box.y0 = std::min(box.y0, cover[i].y);
        box.x1 = std::max(box.x1, cover[i].x);
        box.y1 = std::max(box.y1, cover[i].y);
    }
    auto cell_of = [&](double v, int limit) {
        return static_cast<int>(std::clamp(std::floor(v / pg->cell), 0.0, static_cast<double>(limit - 1)));
    };
    const int cx0 = cell_of(box.x0, pg->cols), cx1 = cell_of(box.x1, pg->cols),
              cy0 = cell_of(box.y0, pg->rows), cy1 = cell_of(box.y1, pg->rows);
    const auto key = std::make_tuple(stroke, colour, pattern);
    auto it = pg->last_batch.find(key);
    bool join = !solo && it != pg->last_batch.end();
    const std::uint32_t target = join ? it->second : 0;
    if (join && target + 1 < pg->batches.size()) {
        // A cell's pieces come newest first; those gathered before the next batch began are in
        // earlier batches.
        const std::size_t since = pg->batches[target + 1].first_piece;
        for (int cy = cy0; cy <= cy1 && join; ++cy)
            for (int cx = cx0; cx <= cx1 && join; ++cx)
                for (std::int32_t l = pg->cells[static_cast<std::size_t>(cy) * pg->cols + cx];
                     l >= 0 && pg->links[static_cast<std::size_t>(l)].first >= since;
                     l = pg->links[static_cast<std::size_t>(l)].second) {
                    const VectorPage::Piece& o = pg->pieces[pg->links[static_cast<std::size_t>(l)].first];
                    if (o.batch <= target || o.box.x1 <= box.x0 || box.x1 <= o.box.x0 || o.box.y1 <= box.y0 ||
                        box.y1 <= o.box.y0)
                        continue;
                    if (convex_overlap(cover, cover_count, pg->points.data() + o.first, o.count)) {
                        join = false;
                        break;
                    }
                }
    }
    std::uint32_t b = target;
    const auto index = static_cast<std::uint32_t>(pg->pieces.size());
    if (!join) {
        pg->batches.push_back(VectorPage::Batch{stroke, even_odd, colour, pattern, index, 0});
        pg->patterned = pg->patterned || pattern != 0;
        b = static_cast<std::uint32_t>(pg->batches.size() - 1);
        if (!solo) pg->last_batch[key] = b;
    }
    const auto first = static_cast<std::uint32_t>(pg->points.size());
    pg->points.insert(pg->points.end(), figure, figure + count);
    std::size_t begin = 0;
    const std::size_t parts = ends ? ends->size() : 1;
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t end = ends ? (*ends)[k] : count;
        pg->figures.push_back(VectorPage::Figure{first + static_cast<std::uint32_t>(begin),
                                                 static_cast<std::uint32_t>(end - begin), b});
        pg->batches[b].figures++;
        begin = end;
    }
    std::uint32_t cover_first = first;
    if (cover != figure || cover_count != count) {
        cover_first = static_cast<std::uint32_t>(pg->points.size());
        pg->points.insert(pg->points.end(), cover, cover + cover_count);
    }
    pg->pieces.push_back(VectorPage::Piece{box, cover_first, static_cast<std::uint32_t>(cover_count), b});
    for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) {
            std::int32_t& head = pg->cells[static_cast<std::size_t>(cy) * pg->cols + cx];
            pg->links.emplace_back(index, head);
            head = static_cast<std::int32_t>(pg->links.size() - 1);
        }
}

// Readies the page for an element: cairo's clip brought in step with the context's clip in
// effect (device pixels; none when it holds the whole surface), the operator a plain copy and
// no path. Gathered elements are drawn first, unless `keep_gathered` and the clip is the same.
cairo_t* begin_element(gdi_dc* dc, bool keep_gathered = false) {
    VectorPage* pg = static_cast<VectorPage*>(dc->backend_data);
    cairo_t* cr = pg->cr;
    ++pg->elements;
    const bool clip_seen = pg->seen_clip && pg->seen.has_value() == dc->st.clip.has_value() &&
                           (!pg->seen || same_region(*pg->seen, *dc->st.clip));
    if (!keep_gathered || !clip_seen) flush(pg);
    if (!clip_seen) {
        pg->seen_clip = true;
        pg->seen = dc->st.clip;
        bool want = dc->st.clip.has_value();
        Region r;
        if (want) {
            r = effective_clip(dc);
            const IRect all = surface_rect(dc), box = r.box();
            if (r.bands.size() == 1 && r.bands[0].spans.size() == 2 && box.left <= all.left &&
                box.top <= all.top && box.right >= all.right && box.bottom >= all.bottom)
                want = false;
        }
        if (want != pg->clipped || (want && !same_region(r, pg->clip))) {
            if (pg->clipped) cairo_restore(cr);
            pg->clipped = false;
            if (want) {
                cairo_save(cr);
                r.for_each_rect(
                    [&](int l, int t, int rr, int b) { cairo_rectangle(cr, l, t, rr - l, b - t); });
                if (r.empty()) cairo_rectangle(cr, 0, 0, 0, 0);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_clip(cr);
                pg->clipped = true;
                pg->clip = std::move(r);
            }
        }
    }
    cairo_new_path(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    return cr;
}

void add_shape(cairo_t* cr, const Shape& shape, bool fill) {
    for (const gdi_geom::Figure& f : shape.figures) {
        if (f.points.empty()) continue;
        bool first = true;
        std::size_t n = f.points.size();
        // A fill's closing point (the first again) is left to the fill.
        if (fill && n > 1 && f.points[n - 1].x == f.points[0].x && f.points[n - 1].y == f.points[0].y) --n;
        for (std::size_t i = 0; i < n; ++i) {
            const gdi_geom::DPoint& p = f.points[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            // Far beyond the page a coordinate changes nothing seen; cairo keeps 24.8 fixed point.
            const double x = std::clamp(p.x, -1e6, 1e6) + 0.5, y = std::clamp(p.y, -1e6, 1e6) + 0.5;
            if (first)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
            first = false;
        }
        if (f.closed && !fill) cairo_close_path(cr);
    }
}

// The operator and colour of a pen or brush colour under the context's mix mode; false for
// "draw nothing". Mixing modes are counted for the document's note.
bool mix(gdi_dc* dc, cairo_t* cr, gdi_color* colour) {
    switch (dc->st.rop2) {
        case GDI_R2_NOP:
            return false;
        case GDI_R2_BLACK:
            *colour = 0;
            break;
        case GDI_R2_WHITE:
            *colour = gdi_rgb(255, 255, 255);
            break;
        case GDI_R2_NOT:
            *colour = gdi_rgb(255, 255, 255);
            cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
            page_of(dc)->doc->mixed++;
            break;
        case GDI_R2_XORPEN:
            cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
            page_of(dc)->doc->mixed++;
            break;
        case GDI_R2_MASKPEN:
            cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
            page_of(dc)->doc->mixed++;
            break;
        case GDI_R2_MERGEPEN:
            cairo_set_operator(cr, CAIRO_OPERATOR_SCREEN);
            page_of(dc)->doc->mixed++;
            break;
        default:
            break;
    }
    return true;
}

// An image surface holding the pixels (0xAARRGGBB; alpha 0 or 255), premultiplied; RGB24
// when every pixel is opaque.
cairo_surface_t* image_of(const Pixmap& pm) {
    bool opaque = true;
    for (std::uint32_t v : pm.px)
        if ((v >> 24) != 0xFF) {
            opaque = false;
            break;
        }
    cairo_surface_t* s =
        cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, pm.width, pm.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < pm.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint32_t* from = &pm.px[static_cast<std::size_t>(y) * pm.width];
        for (int x = 0; x < pm.width; ++x) row[x] = (from[x] >> 24) ? (from[x] | 0xFF000000u) : 0;
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// The document's pattern of a hatch in `colour` on the context's background (when it is opaque) at
// the page's scale, made at its first use: an 8 x 8 tile of the pixels the raster backend sets,
// anchored at device (0, 0). Answers its index + 1. cairo's tile is paths, but on an SVG page an
// image of those pixels: cairo 1.16's SVG surface loses a block of memory for every pattern of a
// recording surface.
std::uint32_t hatch_pattern(gdi_dc* dc, int hatch, gdi_color colour) {
    VectorPage* pg = page_of(dc);
    gdi_vector_doc* doc = pg->doc;
    const bool opaque = dc->st.bk_mode == GDI_OPAQUE;
    const gdi_vector_doc::HatchKey key{
        hatch, colour, opaque, opaque ? dc->st.bk_color : 0, pg->points_per_pixel_x, pg->points_per_pixel_y};
    if (auto it = doc->hatch_index.find(key); it != doc->hatch_index.end()) return it->second + 1;
    gdi_vector_pdf::Pattern cell;
    cell.kx = key.kx;
    cell.ky = key.ky;
    gdi_vector_pdf::Content ops(0);
    const bool svg = doc->format == GDI_VECTOR_SVG;
    const cairo_rectangle_t extents{0, 0, 8, 8};
    cairo_surface_t* tile = svg ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8)
                                : cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* t = cairo_create(tile);
    if (opaque) {
        set_colour(t, key.background);
        cairo_paint(t);
        ops.rgb(gdi_red(key.background), gdi_green(key.background), gdi_blue(key.background), false);
        for (double v : {0, 0, 8, 8}) ops.number(v);
        ops.op("re f");
    }
    set_colour(t, colour);
    ops.rgb(gdi_red(colour), gdi_green(colour), gdi_blue(colour), false);
    // Each row's runs of hatch pixels.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8;) {
            if (!hatch_on(hatch, x, y)) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < 8 && hatch_on(hatch, end, y)) ++end;
            cairo_rectangle(t, x, y, end - x, 1);
            for (int v : {x, y, end - x, 1}) ops.number(v);
            ops.op("re");
            x = end;
        }
    ops.op("f");
    cairo_set_fill_rule(t, CAIRO_FILL_RULE_WINDING);
    cairo_fill(t);
    cairo_destroy(t);
    cell.cell = std::move(ops.text());
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    if (svg) cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    const auto index = static_cast<std::uint32_t>(doc->patterns.size());
    doc->patterns.push_back(std::move(cell));
    doc->cairo_patterns.push_back(p);
    doc->hatch_index.emplace(key, index);
    return index + 1;
}

// The document's pattern of a pattern brush's tile (pixels 0xAARRGGBB, alpha 0 or 255) at the page's
// scale, made at its first use: the tile as an image, repeated from device (0, 0). Answers its
// index + 1.
std::uint32_t tile_index(gdi_vector_doc* doc, const VectorPage* pg, const Pixmap& tile) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the size and the pixels
    auto mixin = [&hash](std::uint32_t v) {
        for (int k = 0; k < 4; ++k, v >>= 8) hash = (hash ^ (v & 0xFF)) * 1099511628211ull;
    };
    mixin(static_cast<std::uint32_t>(tile.width));
    mixin(static_cast<std::uint32_t>(tile.height));
    for (std::uint32_t v : tile.px) mixin(v);
    for (auto [it, end] = doc->tiles.equal_range(hash); it != end; ++it) {
        const gdi_vector_doc::Tile& t = it->second;
        if (t.pixels.width == tile.width && t.pixels.height == tile.height && t.pixels.px == tile.px &&
            t.kx == pg->points_per_pixel_x && t.ky == pg->points_per_pixel_y)
            return t.index + 1;
    }
    gdi_vector_pdf::Pattern cell;
    cell.width = tile.width;
    cell.height = tile.height;
    cell.kx = pg->points_per_pixel_x;
    cell.ky = pg->points_per_pixel_y;
    bool opaque = true;
    for (std::uint32_t v : tile.px) opaque = opaque && (v >> 24) != 0;
    cell.rgb.reserve(tile.px.size() * 3);
    for (std::uint32_t v : tile.px) {
        cell.rgb += static_cast<char>((v >> 16) & 0xFF);
        cell.rgb += static_cast<char>((v >> 8) & 0xFF);
        cell.rgb += static_cast<char>(v & 0xFF);
        if (!opaque) cell.alpha += static_cast<char>((v >> 24) ? 0xFF : 0);
    }
    cairo_surface_t* s = image_of(tile);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_surface_destroy(s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    const auto index = static_cast<std::uint32_t>(doc->patterns.size());
    doc->patterns.push_back(std::move(cell));
    doc->cairo_patterns.push_back(p);
    doc->tiles.emplace(hash,
                       gdi_vector_doc::Tile{tile, pg->points_per_pixel_x, pg->points_per_pixel_y, index});
    return index + 1;
}

// The document's pattern of a pattern brush's tile (1-based).
std::uint32_t tile_pattern(gdi_dc* dc, const BrushData& brush) {
    VectorPage* pg = page_of(dc);
    gdi_vector_doc* doc = pg->doc;
    // A brush met before on this document: its tile, without hashing its pixels again (a large tile
    // filled many times took milliseconds a fill).
    const std::tuple<std::uint64_t, double, double> seen{brush.pattern_serial, pg->points_per_pixel_x,
                                                         pg->points_per_pixel_y};
    if (brush.pattern_serial != 0)
        if (const auto found = doc->tile_of_brush.find(seen); found != doc->tile_of_brush.end())
            return found->second;
    const std::uint32_t index = tile_index(doc, pg, brush.pattern);
    if (brush.pattern_serial != 0) doc->tile_of_brush.emplace(seen, index);
    return index;
}

// The brush as cairo's source; false for a hollow brush (nothing to fill).
bool set_brush(gdi_dc* dc, cairo_t* cr, const BrushData& brush) {
    switch (brush.style) {
        case GDI_BS_SOLID: {
            gdi_color c = brush.color;
            if (!mix(dc, cr, &c)) return false;
            set_colour(cr, c);
            return true;
        }
        case GDI_BS_HATCHED: {
            gdi_color c = brush.color;
            if (!mix(dc, cr, &c)) return false;
            cairo_set_source(cr, page_of(dc)->doc->cairo_patterns[hatch_pattern(dc, brush.hatch, c) - 1]);
            return true;
        }
        case GDI_BS_PATTERN: {
            if (brush.pattern.width <= 0 || brush.pattern.height <= 0) return false;
            gdi_color unused = 0;
            if (!mix(dc, cr, &unused)) return false;
            cairo_set_source(cr, page_of(dc)->doc->cairo_patterns[tile_pattern(dc, brush) - 1]);
            return true;
        }
    }
    return false;
}

// The turn of a convex figure (its points once round, the closing point left out): +1 or -1
// for its direction, 0 when it is not convex, winds more than once, has fewer than three
// corners or a point that is not finite. Such figures fill the same by either rule, and their
// union is the non-zero fill of them all turned the same way.
int convex_turn(const gdi_geom::Figure& f, std::size_t* count) {
    const std::vector<gdi_geom::DPoint>& p = f.points;
    std::size_t n = p.size();
    if (n > 1 && p[n - 1].x == p[0].x && p[n - 1].y == p[0].y) --n;
    if (n < 3 || n > 64) return 0;
    int sign = 0, x_changes = 0, y_changes = 0, last_dx = 0, last_dy = 0, first_dx = 0, first_dy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const gdi_geom::DPoint &a = p[i], &b = p[(i + 1) % n], &c = p[(i + 2) % n];
        if (!(std::fabs(a.x) <= 1e6) || !(std::fabs(a.y) <= 1e6)) return 0;
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s != 0) {
            if (sign != 0 && s != sign) return 0;
            sign = s;
        }
        // The edges' directions go round once: each coordinate changes its sense at most twice.
        const int dx = b.x > a.x ? 1 : b.x < a.x ? -1 : 0, dy = b.y > a.y ? 1 : b.y < a.y ? -1 : 0;
        if (dx != 0) {
            if (last_dx != 0 && dx != last_dx) ++x_changes;
            if (first_dx == 0) first_dx = dx;
            last_dx = dx;
        }
        if (dy != 0) {
            if (last_dy != 0 && dy != last_dy) ++y_changes;
            if (first_dy == 0) first_dy = dy;
            last_dy = dy;
        }
    }
    if (last_dx != first_dx) ++x_changes;
    if (last_dy != first_dy) ++y_changes;
    if (x_changes > 2 || y_changes > 2) return 0;
    *count = n;
    return sign;
}

double orient(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b, const gdi_geom::DPoint& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether segments ab and cd cross at a point inside both.
bool cross_inside(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b, const gdi_geom::DPoint& c,
                  const gdi_geom::DPoint& d) {
    const double d1 = orient(a, b, c), d2 = orient(a, b, d), d3 = orient(c, d, a), d4 = orient(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// The four corners of segment ab widened by r on every side.
void segment_cover(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b, double r,
                   gdi_geom::DPoint cover[4]) {
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    const double ux = len > 0 ? (b.x - a.x) / len : 1, uy = len > 0 ? (b.y - a.y) / len : 0;
    cover[0] = {a.x - r * ux + r * uy, a.y - r * uy - r * ux};
    cover[1] = {b.x + r * ux + r * uy, b.y + r * uy - r * ux};
    cover[2] = {b.x + r * ux - r * uy, b.y + r * uy + r * ux};
    cover[3] = {a.x - r * ux - r * uy, a.y - r * uy + r * ux};
}

// Gathers a solid fill of three or four corners that is not convex: hollowed, crossed or without
// area. Such a figure winds at most once round any point, so it fills the same by either rule. A
// crossed one (a bow tie, its halves turning opposite ways) goes as its two triangles, any other
// turned the way the batches' figures turn, covering its convex hull (widened by a pixel's reach
// when it has no area). The projected facets of a surface are often so at the rim of a hill.
bool gather_small(VectorPage* pg, gdi_color colour, std::uint32_t pattern, const gdi_geom::DPoint* p,
                  std::size_t n) {
    if (n < 3 || n > 4) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!(std::fabs(p[i].x) <= 1e6) || !(std::fabs(p[i].y) <= 1e6)) return false;
    auto triangle = [&](gdi_geom::DPoint a, gdi_geom::DPoint b, gdi_geom::DPoint c) {
        if (orient(a, b, c) < 0) std::swap(b, c);
        const gdi_geom::DPoint t[3] = {a, b, c};
        gather(pg, false, colour, t, 3, t, 3, false, false, nullptr, pattern);
    };
    if (n == 4) {
        for (int k = 0; k < 2; ++k) {
            // Edges k..k+1 and k+2..k+3 crossing at x: the triangles (k+3, k, x) and (x, k+1, k+2).
            const gdi_geom::DPoint &a = p[k], &b = p[k + 1], &c = p[k + 2], &d = p[(k + 3) % 4];
            if (!cross_inside(a, b, c, d)) continue;
            const double t = orient(c, d, a) / (orient(c, d, a) - orient(c, d, b));
            const gdi_geom::DPoint x{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
            triangle(d, a, x);
            triangle(x, b, c);
            return true;
        }
    }
    double area = 0;
    for (std::size_t i = 0; i < n; ++i) area += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
    gdi_geom::DPoint figure[4];
    for (std::size_t i = 0; i < n; ++i) figure[i] = area < 0 ? p[n - 1 - i] : p[i];
    // The convex hull (a monotone chain over the sorted corners).
    gdi_geom::DPoint sorted[4], hull[8];
    std::copy(p, p + n, sorted);
    std::sort(sorted, sorted + n, point_less);
    std::size_t h = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t base = h;
        for (std::size_t j = 0; j < n; ++j) {
            const gdi_geom::DPoint& q = sorted[pass ? n - 1 - j : j];
            while (h >= base + 2 && orient(hull[h - 2], hull[h - 1], q) <= 0) --h;
            hull[h++] = q;
        }
        --h;  // the last point starts the other chain
    }
    if (h >= 3 && area != 0) {
        gather(pg, false, colour, figure, n, hull, h, false, false, nullptr, pattern);
    } else {
        gdi_geom::DPoint cover[4];
        segment_cover(sorted[0], sorted[n - 1], 0.75, cover);
        gather(pg, false, colour, figure, n, cover, 4, false, false, nullptr, pattern);
    }
    return true;
}

// The page's box widened by `margin` (x0, y0, x1, y1), where a shape of many points has runs of
// points beyond one of its sides; false where it has none (or few points). A curve far larger
// than the page (a circle's outline seen from close by, traced a point a device unit) comes with
// hundreds of thousands of points that lie off the page: the page would hold them all, and a
// reader would draw them all.
bool far_off_page(gdi_dc* dc, const Shape& shape, double margin, double box[4]) {
    constexpr std::size_t kFewPoints = 32;
    std::size_t total = 0;
    for (const gdi_geom::Figure& f : shape.figures) total += f.points.size();
    if (total < kFewPoints || !(margin < 1e9)) return false;
    const IRect page = surface_rect(dc);
    box[0] = page.left - margin, box[1] = page.top - margin;
    box[2] = page.right + margin, box[3] = page.bottom + margin;
    return has_far_runs(shape, box[0], box[1], box[2], box[3]);
}

// What of a shape the page can show, when that is less: what lies beyond the page's box widened
// by `margin` (more than the drawing reaches from its points) is left out, in `kept` (see
// cull_far_runs).
const Shape& near_page(gdi_dc* dc, const Shape& shape, double margin, Shape& kept) {
    double box[4];
    if (!far_off_page(dc, shape, margin, box)) return shape;
    cull_far_runs(shape, box[0], box[1], box[2], box[3], kept);
    return kept;
}

// The length of the page's diagonal: how far off the page a point lies before a page holds less
// of what reaches it.
double page_diagonal(const IRect& page) {
    return std::hypot(static_cast<double>(page.right) - page.left,
                      static_cast<double>(page.bottom) - page.top);
}

// A fill's figures clipped to the box (x0, y0, x1, y1), against one side after another: each cut
// puts a path along the side in place of what lies beyond it, and the two differ by closed paths
// that stay beyond the side. Inside the box, every point is then enclosed as often and the same
// way as by the whole, and the fill is the same there by either rule. Figures with nothing inside
// go.
void clip_fill_to_box(const Shape& shape, const double box[4], Shape& out) {
    out.figures.clear();
    std::vector<gdi_geom::DPoint> from, to;
    for (const gdi_geom::Figure& f : shape.figures) {
        from.clear();
        for (const gdi_geom::DPoint& p : f.points)  // numbers only, as the page takes them
            if (std::isfinite(p.x) && std::isfinite(p.y)) from.push_back(p);
        for (int side = 0; side < 4 && !from.empty(); ++side) {
            const int axis = side % 2;  // x0, y0, x1, y1
            const double edge = box[side];
            const bool low = side < 2;
            const auto at = [axis](const gdi_geom::DPoint& p) { return axis ? p.y : p.x; };
            const auto inside = [&](const gdi_geom::DPoint& p) {
                return low ? at(p) >= edge : at(p) <= edge;
            };
            to.clear();
            gdi_geom::DPoint prev = from.back();
            bool prev_in = inside(prev);
            for (const gdi_geom::DPoint& cur : from) {
                const bool cur_in = inside(cur);
                if (cur_in != prev_in) {  // where the edge crosses the side
                    const double t = (edge - at(prev)) / (at(cur) - at(prev));
                    gdi_geom::DPoint x{prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t};
                    (axis ? x.y : x.x) = edge;
                    to.push_back(x);
                }
                if (cur_in) to.push_back(cur);
                prev = cur, prev_in = cur_in;
            }
            from.swap(to);
        }
        if (from.size() < 3) continue;
        out.figures.emplace_back();
        out.figures.back().points = from;
        out.figures.back().closed = true;
    }
}

// What of a fill the page can show: its far runs left out (near_page), and where points still lie
// further off the page than its diagonal (a polygon seen from close by, a pen far wider than the
// page), clipped to the page's box widened by 4 pixels. A reader's cost grows with how far a
// fill's points lie (Ghostscript fills such a polygon in a tenth of a second).
const Shape& fill_near_page(gdi_dc* dc, const Shape& whole, Shape& kept, Shape& clipped) {
    const Shape& shape = near_page(dc, whole, 4, kept);
    const IRect page = surface_rect(dc);
    const double diagonal = page_diagonal(page);
    const double far[4] = {page.left - diagonal, page.top - diagonal, page.right + diagonal,
                           page.bottom + diagonal};
    bool beyond = false;
    for (const gdi_geom::Figure& f : shape.figures)
        for (const gdi_geom::DPoint& p : f.points)
            beyond = beyond || !(p.x >= far[0] && p.y >= far[1] && p.x <= far[2] && p.y <= far[3]);
    if (!beyond) return shape;
    const double box[4] = {page.left - 4.0, page.top - 4.0, page.right + 4.0, page.bottom + 4.0};
    clip_fill_to_box(shape, box, clipped);
    return clipped;
}

int vec_fill(gdi_dc* dc, const Shape& whole, bool winding, const BrushData& brush) {
    VectorPage* pg = page_of(dc);
    if (!pg || whole.empty()) return pg ? 1 : 0;
    Shape kept, clipped;
    const Shape& shape = fill_near_page(dc, whole, kept, clipped);
    if (shape.empty()) return 1;
    // Solid, hatched and pattern fills in a plain copy are gathered (a hatch's or a pattern brush's
    // batches fill with the document's one pattern of that hatch or tile).
    const bool tiled = brush.style == GDI_BS_PATTERN && brush.pattern.width > 0 && brush.pattern.height > 0;
    const bool gathered = dc->st.rop2 == GDI_R2_COPYPEN &&
                          (brush.style == GDI_BS_SOLID || brush.style == GDI_BS_HATCHED || tiled);
    const std::uint32_t pattern = !gathered ? 0
                                  : brush.style == GDI_BS_HATCHED
                                      ? hatch_pattern(dc, brush.hatch, brush.color)
                                  : tiled ? tile_pattern(dc, brush)
                                          : 0;
    std::size_t n = 0;
    const int turn = gathered && shape.figures.size() == 1 ? convex_turn(shape.figures[0], &n) : 0;
    if (turn != 0) {
        begin_element(dc, true);
        const std::vector<gdi_geom::DPoint>& p = shape.figures[0].points;
        if (turn > 0) {
            gather(pg, false, brush.color, p.data(), n, p.data(), n, false, false, nullptr, pattern);
        } else {
            std::vector<gdi_geom::DPoint> turned(p.rend() - static_cast<std::ptrdiff_t>(n), p.rend());
            gather(pg, false, brush.color, turned.data(), n, turned.data(), n, false, false, nullptr,
                   pattern);
        }
        return 1;
    }
    if (gathered && shape.figures.size() == 1) {
        const std::vector<gdi_geom::DPoint>& p = shape.figures[0].points;
        std::size_t m = p.size();
        if (m > 1 && same_point(p[m - 1], p[0])) --m;
        if (m >= 3 && m <= 4) {
            begin_element(dc, true);
            if (gather_small(pg, brush.color, pattern, p.data(), m)) return 1;
        }
    }
    // Any other such fill is kept in its place among them, covering its bounding box.
    if (gathered) {
        std::vector<gdi_geom::DPoint> points;
        std::vector<std::size_t> ends;
        bool near = true;
        for (const gdi_geom::Figure& f : shape.figures) {
            for (const gdi_geom::DPoint& q : f.points)
                near = near && std::fabs(q.x) <= 1e6 && std::fabs(q.y) <= 1e6;
            points.insert(points.end(), f.points.begin(), f.points.end());
            ends.push_back(points.size());
        }
        if (near && !points.empty() && points.size() <= 4096) {
            double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
            for (const gdi_geom::DPoint& q : points) {
                x0 = std::min(x0, q.x);
                y0 = std::min(y0, q.y);
                x1 = std::max(x1, q.x);
                y1 = std::max(y1, q.y);
            }
            const gdi_geom::DPoint cover[4] = {
                {x0 - 1, y0 - 1}, {x1 + 1, y0 - 1}, {x1 + 1, y1 + 1}, {x0 - 1, y1 + 1}};
            begin_element(dc, true);
            gather(pg, false, brush.color, points.data(), points.size(), cover, 4, true, !winding, &ends,
                   pattern);
            return 1;
        }
    }
    cairo_t* cr = begin_element(dc);
    if (set_brush(dc, cr, brush)) {
        add_shape(cr, shape, true);
        cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
    }
    return 1;
}

// The part of segment a-b inside the box (x0, y0, x1, y1) as the share of its way [*t0, *t1];
// false where none of it is inside.
bool segment_in_box(const gdi_geom::DPoint& a, const gdi_geom::DPoint& b, const double box[4], double* t0,
                    double* t1) {
    double lo = 0, hi = 1;
    const double d[2] = {b.x - a.x, b.y - a.y}, from[2] = {a.x, a.y};
    for (int axis = 0; axis < 2; ++axis) {
        const double low = box[axis], high = box[axis + 2];
        if (d[axis] == 0) {
            if (from[axis] < low || from[axis] > high) return false;
            continue;
        }
        double u = (low - from[axis]) / d[axis], v = (high - from[axis]) / d[axis];
        if (u > v) std::swap(u, v);
        lo = std::max(lo, u);
        hi = std::min(hi, v);
        if (lo > hi) return false;
    }
    *t0 = lo, *t1 = hi;
    return true;
}

// Strokes a dashed line that runs far off the page (beyond the page's box widened by `margin`,
// more than the pen reaches from its line) as pieces: each figure is cut where its segments leave
// that box, and each piece inside it is stroked on its own, its pattern started at the phase the
// whole figure's would have there (the length of the figure before it). What the page shows is
// the same; the pieces hold the few points near the page, and a reader dashes only the lines near
// it (a segment from far off the page to it holds tens of thousands of dashes, each stroked by
// cairo when the page is shown and by every reader). A closed figure is cut only when its first
// point lies off the page (where its pattern starts again and its ends meet). False, with nothing
// stroked, where the figures' far parts are short (less than twice the page's diagonal).
bool stroke_dashes_near_page(gdi_dc* dc, cairo_t* cr, const Shape& shape, const std::vector<double>& dashes,
                             double margin) {
    if (!(margin < 1e9)) return false;
    const IRect page = surface_rect(dc);
    const double box[4] = {page.left - margin, page.top - margin, page.right + margin, page.bottom + margin};
    const auto beyond = [&](const gdi_geom::DPoint& p) {
        return p.x < box[0] || p.x > box[2] || p.y < box[1] || p.y > box[3];
    };
    // Most dashed lines lie within the box: nothing of them to leave out.
    const bool off = std::any_of(shape.figures.begin(), shape.figures.end(), [&](const gdi_geom::Figure& f) {
        return std::any_of(f.points.begin(), f.points.end(), beyond);
    });
    if (!off) return false;
    Shape one;
    one.figures.resize(1);
    std::vector<gdi_geom::DPoint>& piece = one.figures[0].points;
    bool draw = false;
    const auto stroke = [&](double phase, bool closed) {
        if (draw && piece.size() >= 2) {
            one.figures[0].closed = closed;
            cairo_new_path(cr);
            add_shape(cr, one, false);
            cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), phase);
            cairo_stroke(cr);
        }
        piece.clear();
    };
    std::vector<gdi_geom::DPoint> points;
    // The length of the figures' parts left out (the first pass), then the pieces stroked.
    double far = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const gdi_geom::Figure& f : shape.figures) {
            // The points as the page has them (add_shape): those that are numbers, kept within its
            // range, so that the lengths are the ones a reader measures.
            points.clear();
            for (const gdi_geom::DPoint& p : f.points)
                if (std::isfinite(p.x) && std::isfinite(p.y))
                    points.push_back({std::clamp(p.x, -1e6, 1e6), std::clamp(p.y, -1e6, 1e6)});
            if (points.empty()) continue;
            if (f.closed && !beyond(points[0])) {
                piece = points;
                stroke(0, true);
                continue;
            }
            if (f.closed) points.push_back(points[0]);
            // The length of the figure up to a segment's start, and up to the piece's first point.
            double length = 0, phase = 0;
            piece.clear();
            for (std::size_t i = 1; i < points.size(); ++i) {
                const gdi_geom::DPoint a = points[i - 1], b = points[i];
                const double step = std::hypot(b.x - a.x, b.y - a.y);
                double t0 = 0, t1 = 0;
                if (!segment_in_box(a, b, box, &t0, &t1)) {
                    stroke(phase, false);
                    far += step;
                } else {
                    const auto at = [&](double t) {
                        return gdi_geom::DPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                    };
                    if (piece.empty() || t0 > 0) {  // a piece starts where the segment enters the box
                        stroke(phase, false);
                        piece.push_back(t0 > 0 ? at(t0) : a);
                        phase = length + step * t0;
                    }
                    piece.push_back(t1 < 1 ? at(t1) : b);
                    if (t1 < 1) stroke(phase, false);  // and ends where it leaves
                    far += step * (1 - (t1 - t0));
                }
                length += step;
            }
            stroke(phase, false);
        }
        if (pass == 0) {
            if (!(far > 2 * page_diagonal(page))) return false;
            draw = true;
        }
    }
    return true;
}

int vec_stroke(gdi_dc* dc, const Shape& shape, const StrokePen& pen) {
    VectorPage* pg = page_of(dc);
    if (!pg || shape.empty()) return pg ? 1 : 0;
    if (pen.style == GDI_PS_NULL) return 1;
    // A solid hairline of one segment is gathered with others of its colour, covering the segment
    // widened by more than its half pixel on every side.
    if (pen.cosmetic && pen.style == GDI_PS_SOLID && dc->st.rop2 == GDI_R2_COPYPEN &&
        shape.figures.size() == 1 && shape.figures[0].points.size() == 2 && !shape.figures[0].closed) {
        const gdi_geom::DPoint a = shape.figures[0].points[0], b = shape.figures[0].points[1];
        // One that lies beyond a side of the page shows nothing (a curve far larger than the page,
        // drawn as segments, gives thousands of them).
        const IRect page = surface_rect(dc);
        constexpr double kMargin = 8;
        if ((a.x < page.left - kMargin && b.x < page.left - kMargin) ||
            (a.x > page.right + kMargin && b.x > page.right + kMargin) ||
            (a.y < page.top - kMargin && b.y < page.top - kMargin) ||
            (a.y > page.bottom + kMargin && b.y > page.bottom + kMargin))
            return 1;
        if (std::fabs(a.x) <= 1e6 && std::fabs(a.y) <= 1e6 && std::fabs(b.x) <= 1e6 &&
            std::fabs(b.y) <= 1e6) {
            gdi_geom::DPoint cover[4];
            segment_cover(a, b, 0.75, cover);
            begin_element(dc, true);
            gather(pg, true, pen.color, shape.figures[0].points.data(), 2, cover, 4);
            return 1;
        }
    }
    cairo_t* cr = begin_element(dc);
    gdi_color c = pen.color;
    // How far the stroke reaches from its line (half the width, a square cap's corner, a mitre's
    // tip), and a margin: what lies further off the page shows nothing of it.
    double extent = pen.cosmetic ? 0.5 * std::max(1.0, cairo_get_miter_limit(cr))
                                 : pen.width / 2 * (pen.cap == GDI_CAP_SQUARE ? 1.5 : 1.0);
    if (!pen.cosmetic && pen.join == GDI_JOIN_MITER)
        extent = std::max(extent, pen.width / 2 * std::max(1.0, pen.miter_limit));
    const double margin = extent + 4;
    const IRect page = surface_rect(dc);
    const double diagonal = page_diagonal(page);
    std::size_t total = 0;
    for (const gdi_geom::Figure& f : shape.figures) total += f.points.size();
    // Cairo has no triangle cap; and a pen wider than the page along a line of many points reaches
    // the page from all of them, so that none can be left out, while a reader draws each of its
    // joins as hundreds of points (minutes for a circle's outline seen from close by), and one far
    // wider than the page draws its every round join and cap as tens of thousands: the outline the
    // raster backend fills (its dashes and what of it lies near the page), filled.
    constexpr std::size_t kManyPoints = 256;
    constexpr double kFarWider = 8;
    if (!pen.cosmetic && (pen.cap == GDI_CAP_TRIANGLE || (pen.width > diagonal && total >= kManyPoints) ||
                          pen.width > kFarWider * diagonal)) {
        if (mix(dc, cr, &c)) {
            set_colour(cr, c);
            const double reach = std::min(margin, 1e6);
            // A huge pen's round parts far off the page are drawn with few points.
            const gdi_geom::DBox seen{page.left - 2.0, page.top - 2.0, page.right + 2.0, page.bottom + 2.0};
            // A solid line's runs of points beyond the pen's reach off the page are left out first,
            // as the raster backend leaves them out (a dashed one is cut into its dashes near the page).
            double period = 0;
            for (double d : geometric_dashes(pen)) period += d;
            Shape near, kept, clipped;
            const Shape& lines = period >= 1 ? shape : near_page(dc, shape, reach, near);
            const Shape outline = geometric_outline(lines, pen, page.left - reach, page.top - reach,
                                                    page.right + reach, page.bottom + reach, &seen);
            add_shape(cr, fill_near_page(dc, outline, kept, clipped), true);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
        return 1;
    }
    if (mix(dc, cr, &c)) {
        set_colour(cr, c);
        std::vector<double> dashes;
        if (pen.cosmetic) {
            cairo_set_line_width(cr, 1);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            switch (pen.style) {
                case GDI_PS_DASH:
                    dashes = {18, 6};
                    break;
                case GDI_PS_DOT:
                    dashes = {3, 3};
                    break;
                case GDI_PS_DASHDOT:
                    dashes = {9, 6, 3, 6};
                    break;
                case GDI_PS_DASHDOTDOT:
                    dashes = {9, 3, 3, 3, 3, 3};
                    break;
                case GDI_PS_ALTERNATE:
                    dashes = {1, 1};
                    break;
                default:
                    break;
            }
        } else {
            cairo_set_line_width(cr, std::max(pen.width, 1e-3));
            cairo_set_line_cap(cr, pen.cap == GDI_CAP_FLAT     ? CAIRO_LINE_CAP_BUTT
                                   : pen.cap == GDI_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, pen.join == GDI_JOIN_MITER   ? CAIRO_LINE_JOIN_MITER
                                    : pen.join == GDI_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_ROUND);
            cairo_set_miter_limit(cr, std::max(1.0, pen.miter_limit));
            dashes = geometric_dashes(pen);
        }
        double period = 0;
        for (double d : dashes) period += d;
        // A line's points far off the page are left out (a solid line's runs, a dashed line's
        // pieces).
        if (period >= 1) {
            if (dc->st.rop2 == GDI_R2_COPYPEN && stroke_dashes_near_page(dc, cr, shape, dashes, margin))
                return 1;
            cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
            add_shape(cr, shape, false);
        } else {
            cairo_set_dash(cr, nullptr, 0, 0);
            Shape kept;
            add_shape(cr, near_page(dc, shape, margin, kept), false);
        }
        cairo_stroke(cr);
    }
    return 1;
}

int vec_set_pixel(gdi_dc* dc, int x, int y, gdi_color color) {
    VectorPage* pg = page_of(dc);
    if (!pg) return 0;
    cairo_t* cr = begin_element(dc);
    if (mix(dc, cr, &color)) {
        set_colour(cr, color);
        cairo_rectangle(cr, x, y, 1, 1);
        cairo_fill(cr);
    }
    return 1;
}

// Paints the pixels through the map `to` of their own space onto the device, each pixel a flat
// cell (a PDF or PostScript image without interpolation), with the operator and a constant alpha
// below 1.
// Where a picture's pixels reach far beyond the page (cells of a cell array seen from close by,
// each larger than the page, or a picture of thousands of cells of which the page shows a few),
// the part that covers the page, in `part`, and its place in `to`: readers scale the whole picture
// as the page gives it (pdftoppm gave up on a picture of four cells three million pixels wide,
// "Bogus memory allocation size", and another reader drew it in the wrong colour). A pixel more
// than 64 device pixels wide is cut into sub-cells of at most 4 (a reader that smooths a picture
// blends no more than that at a cell's edge); the pixels or sub-cells that cover the page's box,
// widened by 2 pixels and one of them, are kept. With the nearest pixel taken for each point, the
// page shows the same colours in the same places. False where the picture lies near the page, or
// the part would be the whole picture or too large (it is painted as it is).
bool page_part(gdi_dc* dc, const Pixmap& src, cairo_matrix_t& to, Pixmap& part) {
    const IRect page = surface_rect(dc);
    const double diagonal = page_diagonal(page);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the picture's box on the page
    for (int k = 0; k < 4; ++k) {
        double x = (k & 1) ? src.width : 0, y = (k & 2) ? src.height : 0;
        cairo_matrix_transform_point(&to, &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        if (k == 0 || x < x0) x0 = x;
        if (k == 0 || y < y0) y0 = y;
        if (k == 0 || x > x1) x1 = x;
        if (k == 0 || y > y1) y1 = y;
    }
    if (x0 >= page.left - diagonal && y0 >= page.top - diagonal && x1 <= page.right + diagonal &&
        y1 <= page.bottom + diagonal)
        return false;
    cairo_matrix_t back = to;
    if (cairo_matrix_invert(&back) != CAIRO_STATUS_SUCCESS) return false;
    // The page's box in the picture's pixels.
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    for (int k = 0; k < 4; ++k) {
        double u = (k & 1) ? page.right + 2.0 : page.left - 2.0,
               v = (k & 2) ? page.bottom + 2.0 : page.top - 2.0;
        cairo_matrix_transform_point(&back, &u, &v);
        if (k == 0 || u < u0) u0 = u;
        if (k == 0 || v < v0) v0 = v;
        if (k == 0 || u > u1) u1 = u;
        if (k == 0 || v > v1) v1 = v;
    }
    // Sub-cells a pixel, each way: for a pixel more than 64 device pixels wide, its side over 4.
    const auto sub_cells = [](double side) { return side > 64 ? std::ceil(side / 4) : 1.0; };
    const double su = sub_cells(std::hypot(to.xx, to.yx)), sv = sub_cells(std::hypot(to.xy, to.yy));
    if (!(su < 1e12) || !(sv < 1e12)) return false;
    const double cols = static_cast<double>(src.width) * su, rows = static_cast<double>(src.height) * sv;
    const double c0 = std::clamp(std::floor(u0 * su) - 1, 0.0, cols),
                 c1 = std::clamp(std::ceil(u1 * su) + 1, 0.0, cols);
    const double r0 = std::clamp(std::floor(v0 * sv) - 1, 0.0, rows),
                 r1 = std::clamp(std::ceil(v1 * sv) + 1, 0.0, rows);
    constexpr double kMaxPart = 4096;
    if (!(c1 - c0 < kMaxPart && r1 - r0 < kMaxPart)) return false;
    if (c0 == 0 && r0 == 0 && c1 == cols && r1 == rows && su == 1 && sv == 1) return false;
    const int w = static_cast<int>(c1 - c0), h = static_cast<int>(r1 - r0);
    part.width = w, part.height = h;
    part.px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (int j = 0; j < h; ++j) {
        const std::size_t y = std::min<std::size_t>(static_cast<std::size_t>((r0 + j) / sv), src.height - 1u);
        for (int i = 0; i < w; ++i) {
            const std::size_t x =
                std::min<std::size_t>(static_cast<std::size_t>((c0 + i) / su), src.width - 1u);
            part.px[static_cast<std::size_t>(j) * w + i] =
                src.px[y * static_cast<std::size_t>(src.width) + x];
        }
    }
    // A sub-cell (i, j) of the part covers the picture's (c0 + i) / su, (r0 + j) / sv.
    cairo_matrix_t place;
    cairo_matrix_init(&place, 1 / su, 0, 0, 1 / sv, c0 / su, r0 / sv);
    cairo_matrix_multiply(&to, &place, &to);
    return true;
}

// The point (x, y) of a picture's pixels on the device.
gdi_geom::DPoint mapped(const cairo_matrix_t& to, double x, double y) {
    cairo_matrix_transform_point(&to, &x, &y);
    return {x, y};
}

bool near(gdi_geom::DPoint a, gdi_geom::DPoint b, double within) {
    return std::fabs(a.x - b.x) <= within && std::fabs(a.y - b.y) <= within;
}

// The parallelogram a picture of w x h pixels covers on the device under `to`.
std::array<gdi_geom::DPoint, 4> corners_of(const cairo_matrix_t& to, double w, double h) {
    return {mapped(to, 0, 0), mapped(to, w, 0), mapped(to, w, h), mapped(to, 0, h)};
}

// Where a picture continues pictures painted before it, with nothing but pictures between them
// (the next block of a large cell array, the next tile of a tile array): it comes with the last
// row of the picture above it over its first row and the last column of the picture before it
// left of its first column, each on its own place, as `joined` and `to`. Readers smooth each
// picture's edges, and where two smoothed edges meet the page shows through between them (a
// hairline across a turned or skewed cell array, a grid across a tiled scan). Painted again,
// that row and column give the same pixels, and the edges lie inside. A picture continues
// another above it where they are as wide, their rows as far apart and their columns too, and
// its top edge is the other's bottom edge (within half a device pixel); before it likewise, as
// high and at its left edge. Where it has both, the corner between them comes from the picture
// whose bottom right corner is its top left one, or it joins the one above alone.
bool joined_to_kept(gdi_dc* dc, const Pixmap& src, cairo_matrix_t& to, Pixmap& joined) {
    const VectorPage* pg = page_of(dc);
    const VectorPage::Pictures& kept = pg->pictures;
    // A picture joined is copied with its neighbours' edges: not one past a tile's largest size.
    constexpr std::size_t kMostJoined = std::size_t{1} << 24;
    if (src.px.size() > kMostJoined || kept.element == 0 || kept.element != pg->elements || kept.kept.empty() ||
        kept.clip.has_value() != dc->st.clip.has_value() ||
        (kept.clip && !same_region(*kept.clip, *dc->st.clip)))
        return false;
    constexpr double kWithin = 0.5;
    const double w = src.width, h = src.height;
    const gdi_geom::DPoint top_left = mapped(to, 0, 0), top_right = mapped(to, w, 0),
                           bottom_left = mapped(to, 0, h);
    const VectorPage::Picture *above = nullptr, *before = nullptr, *corner = nullptr;
    for (auto k = kept.kept.rbegin(); k != kept.kept.rend() && !(above && before && corner); ++k) {
        if (!near({to.xx, to.yx}, {k->to.xx, k->to.yx}, kWithin) ||
            !near({to.xy, to.yy}, {k->to.xy, k->to.yy}, kWithin))
            continue;
        // Its corners: top left, top right, bottom right, bottom left.
        const auto& c = k->corners;
        if (!above && k->width == src.width && near(top_left, c[3], kWithin) &&
            near(top_right, c[2], kWithin))
            above = &*k;
        else if (!before && k->height == src.height && near(top_left, c[1], kWithin) &&
                 near(bottom_left, c[2], kWithin))
            before = &*k;
        else if (!corner && near(top_left, c[2], kWithin))
            corner = &*k;
    }
    if (above && before && !corner) before = nullptr;
    if (!above && !before) return false;
    const int top = above ? 1 : 0, left = before ? 1 : 0;
    joined.width = src.width + left;
    joined.height = src.height + top;
    joined.px.clear();
    joined.px.reserve(static_cast<std::size_t>(joined.width) * static_cast<std::size_t>(joined.height));
    if (above) {
        if (before) joined.px.push_back(corner->last_row.back());
        joined.px.insert(joined.px.end(), above->last_row.begin(), above->last_row.end());
    }
    for (int y = 0; y < src.height; ++y) {
        if (before) joined.px.push_back(before->last_column[static_cast<std::size_t>(y)]);
        const auto row = src.px.begin() + static_cast<std::ptrdiff_t>(y) * src.width;
        joined.px.insert(joined.px.end(), row, row + src.width);
    }
    cairo_matrix_translate(&to, -left, -top);
    return true;
}

// Keeps a picture just painted by a plain copy for those that may continue it. Kept pictures it
// overlaps are let go: their edges are no longer what the page shows.
void keep_picture(gdi_dc* dc, const Pixmap& given, const cairo_matrix_t& given_to) {
    VectorPage* pg = page_of(dc);
    VectorPage::Pictures& kept = pg->pictures;
    if (kept.element == 0 || kept.element + 1 != pg->elements ||
        kept.clip.has_value() != dc->st.clip.has_value() ||
        (kept.clip && !same_region(*kept.clip, *dc->st.clip))) {
        kept.kept.clear();
        kept.words = 0;
        kept.clip = dc->st.clip;
    }
    kept.element = pg->elements;
    VectorPage::Picture p;
    p.to = given_to;
    p.width = given.width;
    p.height = given.height;
    p.corners = corners_of(given_to, given.width, given.height);
    // Its parallelogram drawn in by a quarter of a cell or half a device pixel, whichever is less
    // (a picture sharing an edge with it does not overlap that).
    const double cw = std::hypot(given_to.xx, given_to.yx), ch = std::hypot(given_to.xy, given_to.yy);
    const double iu = cw > 0 ? std::min(0.25, 0.5 / cw) : 0.25, iv = ch > 0 ? std::min(0.25, 0.5 / ch) : 0.25;
    const std::array<gdi_geom::DPoint, 4> in = {
        mapped(given_to, iu, iv), mapped(given_to, given.width - iu, iv),
        mapped(given_to, given.width - iu, given.height - iv), mapped(given_to, iu, given.height - iv)};
    p.x0 = p.x1 = p.corners[0].x;
    p.y0 = p.y1 = p.corners[0].y;
    for (const gdi_geom::DPoint& c : p.corners) {
        p.x0 = std::min(p.x0, c.x), p.x1 = std::max(p.x1, c.x);
        p.y0 = std::min(p.y0, c.y), p.y1 = std::max(p.y1, c.y);
    }
    std::erase_if(kept.kept, [&](const VectorPage::Picture& k) {
        const bool overlaps = k.x0 < p.x1 && p.x0 < k.x1 && k.y0 < p.y1 && p.y0 < k.y1 &&
                              convex_overlap(in.data(), in.size(), k.corners.data(), k.corners.size());
        if (overlaps) kept.words -= k.last_row.size() + k.last_column.size();
        return overlaps;
    });
    const auto from = given.px.begin() + static_cast<std::ptrdiff_t>(given.height - 1) * given.width;
    p.last_row.assign(from, from + given.width);
    p.last_column.reserve(static_cast<std::size_t>(given.height));
    for (int y = 0; y < given.height; ++y)
        p.last_column.push_back(given.px[static_cast<std::size_t>(y) * given.width + given.width - 1]);
    kept.words += p.last_row.size() + p.last_column.size();
    kept.kept.push_back(std::move(p));
    // A tile array's rows of tiles, as far back as the tile above: a few hundred pictures.
    constexpr std::size_t kMostKept = 512, kMostWords = std::size_t{4} << 20;
    while (kept.kept.size() > 1 && (kept.kept.size() > kMostKept || kept.words > kMostWords)) {
        kept.words -= kept.kept.front().last_row.size() + kept.kept.front().last_column.size();
        kept.kept.pop_front();
    }
}

int paint_pixels(gdi_dc* dc, const Pixmap& given, const cairo_matrix_t& given_to, cairo_operator_t op,
                 double alpha) {
    VectorPage* pg = page_of(dc);
    if (!pg) return 0;
    if (given.width <= 0 || given.height <= 0) return 1;
    // Only a plain copy paints a row again unchanged (alpha and the blend modes would not).
    const bool copy = op == CAIRO_OPERATOR_OVER && alpha >= 1;
    cairo_matrix_t to = given_to;
    Pixmap with_edge;
    const Pixmap& whole = copy && joined_to_kept(dc, given, to, with_edge) ? with_edge : given;
    Pixmap part;
    const Pixmap& src = page_part(dc, whole, to, part) ? part : whole;
    if (src.width <= 0 || src.height <= 0) return 1;
    cairo_matrix_t check = to;
    for (double v : {to.xx, to.yx, to.xy, to.yy, to.x0, to.y0})
        if (!std::isfinite(v) || std::fabs(v) > 1e7) return 1;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return 1;  // no area
    cairo_surface_t* s = image_of(src);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return 0;
    }
    cairo_t* cr = begin_element(dc);
    if (copy) keep_picture(dc, given, given_to);
    cairo_save(cr);
    cairo_transform(cr, &to);
    cairo_rectangle(cr, 0, 0, src.width, src.height);
    cairo_clip(cr);
    cairo_set_operator(cr, op);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    if (alpha < 1)
        cairo_paint_with_alpha(cr, alpha);
    else
        cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
    return 1;
}

// The pixels with the raster operation: copies, or the blend modes that give its colours.
int paint_with_rop(gdi_dc* dc, const Pixmap& src, const cairo_matrix_t& to, std::uint32_t rop, double alpha) {
    VectorPage* pg = page_of(dc);
    if (!pg) return 0;
    switch (rop) {
        case GDI_SRCAND:
            pg->doc->mixed++;
            return paint_pixels(dc, src, to, CAIRO_OPERATOR_MULTIPLY, alpha);
        case GDI_SRCPAINT:
            pg->doc->mixed++;
            return paint_pixels(dc, src, to, CAIRO_OPERATOR_SCREEN, alpha);
        case GDI_SRCINVERT:
            pg->doc->mixed++;
            return paint_pixels(dc, src, to, CAIRO_OPERATOR_DIFFERENCE, alpha);
        case GDI_NOTSRCCOPY: {
            Pixmap copy = src;
            for (std::uint32_t& v : copy.px)
                if (v >> 24) v = (~v & 0xFFFFFFu) | 0xFF000000u;
            return paint_pixels(dc, copy, to, CAIRO_OPERATOR_OVER, alpha);
        }
        default:
            return paint_pixels(dc, src, to, CAIRO_OPERATOR_OVER, alpha);
    }
}

int vec_blit(gdi_dc* dc, const Pixmap& src, int dx, int dy, std::uint32_t rop) {
    cairo_matrix_t to;
    cairo_matrix_init_translate(&to, dx, dy);
    return paint_with_rop(dc, src, to, rop, 1);
}

// A picture at its own resolution, each of its pixels a cell of the page.
int vec_image(gdi_dc* dc, const Pixmap& src, const double m[6], std::uint32_t rop, int alpha) {
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return page_of(dc) ? 1 : 0;
    cairo_matrix_t to;
    cairo_matrix_init(&to, m[0], m[1], m[2], m[3], m[4], m[5]);
    return paint_with_rop(dc, src, to, rop, alpha / 255.0);
}

int vec_blend(gdi_dc* dc, const Pixmap& src, int dx, int dy, int alpha) {
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0) return page_of(dc) ? 1 : 0;
    cairo_matrix_t to;
    cairo_matrix_init_translate(&to, dx, dy);
    return paint_pixels(dc, src, to, CAIRO_OPERATOR_OVER, alpha / 255.0);
}

int vec_comment(gdi_dc*, std::uint32_t, const void*) {
    return 1;
}

Pixmap* vec_surface(gdi_dc*) {
    return nullptr;
}

// ---- text: the glyphs of the installed face, placed as the fonts module places them ----

struct FaceKey {
    std::string file;
    int index;
    bool bold;
    bool operator<(const FaceKey& o) const {
        return std::tie(file, index, bold) < std::tie(o.file, o.index, o.bold);
    }
};

// cairo's faces for font files, kept for the process's life (a handful of files).
cairo_font_face_t* face_for(const FntFaceInfo& info, bool bold) {
    static std::mutex mutex;
    static std::map<FaceKey, cairo_font_face_t*> faces;
    std::lock_guard<std::mutex> lock(mutex);
    const FaceKey key{info.file, info.face_index, bold};
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(info.file));
    FcPatternAddInteger(pattern, FC_INDEX, info.face_index);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
    FcPatternDestroy(pattern);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    if (bold) cairo_ft_font_face_set_synthesize(face, CAIRO_FT_SYNTHESIZE_BOLD);
    faces.emplace(key, face);
    return face;
}

void fill_polygon(cairo_t* cr, const FntPoint* p, int n) {
    cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
    for (int i = 1; i < n; ++i) cairo_line_to(cr, p[i].x + 0.5, p[i].y + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The underline and strike-out bars over the string's advances.
void draw_bars(cairo_t* cr, const TextRun& run, const FntMetrics& m, const double* adv) {
    const FntLogFont* lf = fnt_logfont(run.device_font);
    if (!lf->underline && !lf->strike_out) return;
    FntPoint c[4];
    if (fnt_text_box(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align, c) !=
        FNT_OK)
        return;
    // Along the string (top left to top right) and down the cell (top left to bottom left).
    const double h = std::hypot(c[3].x - c[0].x, c[3].y - c[0].y);
    if (!(h > 0)) return;
    const double ux = (c[3].x - c[0].x) / h, uy = (c[3].y - c[0].y) / h;
    auto bar = [&](double top, double thickness) {
        // top: pixels down from the cell's top.
        thickness = std::max(thickness, 1.0);
        const FntPoint q[4] = {{c[0].x + ux * top, c[0].y + uy * top},
                               {c[1].x + ux * top, c[1].y + uy * top},
                               {c[1].x + ux * (top + thickness), c[1].y + uy * (top + thickness)},
                               {c[0].x + ux * (top + thickness), c[0].y + uy * (top + thickness)}};
        fill_polygon(cr, q, 4);
    };
    if (lf->underline) bar(m.ascent - m.underline_position, m.underline_thickness);
    if (lf->strike_out) bar(m.ascent - m.strikeout_position, m.strikeout_size);
}

// The largest em, in pixels, whose glyphs go to the page as text (see show_glyphs).
constexpr double kLargestFaceEm = 32767;

// The glyphs as the page's text; false when the face cannot be had or the glyphs are too large for
// it (the caller fills outlines).
bool show_glyphs(cairo_t* cr, const TextRun& run, const double* adv) {
    const FntFaceInfo* info = fnt_face(run.device_font);
    FntOutlineKey key;
    FntMetrics m;
    if (!info || fnt_outline_key(run.device_font, &key) != FNT_OK ||
        fnt_metrics(run.device_font, &m) != FNT_OK || m.em_square <= 0)
        return false;
    cairo_font_face_t* face = face_for(*info, key.bold_units > 0);
    if (!face) return false;
    std::vector<FntGlyphPlace> places(run.count);
    std::size_t placed = 0;
    if (fnt_text_glyphs(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                        places.data(), &placed) != FNT_OK)
        return false;
    // Font space (an em of one unit, y down) onto device pixels as the fonts module maps a
    // glyph's font units: x' = u sx + shear v sy, y' = v sy, turned by the orientation, y down.
    const double e = m.em_square;
    cairo_matrix_t fm;
    cairo_matrix_init(&fm, e * key.sx * key.cos_o, -e * key.sx * key.sin_o,
                      e * key.sy * (key.sin_o - key.shear * key.cos_o),
                      e * key.sy * (key.cos_o + key.shear * key.sin_o), 0, 0);
    if (!std::isfinite(fm.xx) || !std::isfinite(fm.yx) || !std::isfinite(fm.xy) || !std::isfinite(fm.yy) ||
        std::fabs(fm.xx * fm.yy - fm.xy * fm.yx) < 1e-9)
        return true;  // a font too small to see
    // FreeType sizes a face up to 65,535 pixels an em: at a larger size cairo's font fails, and
    // with it the whole document. Such a glyph (a page or more across) is its outline.
    const double x_scale = std::hypot(fm.xx, fm.yx), y_scale = std::fabs(fm.xx * fm.yy - fm.xy * fm.yx) / x_scale;
    if (!(x_scale <= kLargestFaceEm && y_scale <= kLargestFaceEm)) return false;
    cairo_set_font_face(cr, face);
    cairo_set_font_matrix(cr, &fm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(placed);
    for (std::size_t i = 0; i < placed; ++i) {
        if (!std::isfinite(places[i].x) || !std::isfinite(places[i].y)) continue;
        glyphs.push_back(cairo_glyph_t{places[i].glyph, places[i].x + 0.5, places[i].y + 0.5});
    }
    // The characters the glyphs stand for, so that the text is found as typed.
    std::string utf8;
    std::vector<cairo_text_cluster_t> clusters;
    bool one_to_one = glyphs.size() == placed;
    for (std::size_t i = 0; i < run.count && one_to_one; ++i) {
        // One character a glyph: a surrogate pair together.
        const bool pair = run.text[i] >= 0xD800 && run.text[i] < 0xDC00 && i + 1 < run.count &&
                          run.text[i + 1] >= 0xDC00 && run.text[i + 1] < 0xE000;
        const std::size_t before = utf8.size();
        utf8 += cvt_to_utf8(std::u16string_view(run.text + i, pair ? 2 : 1));
        if (pair) ++i;
        clusters.push_back(cairo_text_cluster_t{static_cast<int>(utf8.size() - before), 1});
    }
    if (one_to_one && clusters.size() == glyphs.size())
        cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(),
                               static_cast<int>(clusters.size()), cairo_text_cluster_flags_t(0));
    else
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    draw_bars(cr, run, m, adv);
    return true;
}

// Text: the option rectangle, the cell box in the background colour when the background is
// opaque, then the glyphs in the text colour.
int vec_text(gdi_dc* dc, const TextRun& run) {
    VectorPage* pg = page_of(dc);
    if (!pg) return 0;
    cairo_t* cr = begin_element(dc);
    cairo_save(cr);  // the option rectangle's clip stays with this text
    if (run.has_rect && (run.options & GDI_ETO_OPAQUE) && !run.box.empty()) {
        set_colour(cr, dc->st.bk_color);
        cairo_rectangle(cr, run.box.left, run.box.top, run.box.right - run.box.left,
                        run.box.bottom - run.box.top);
        cairo_fill(cr);
    }
    if (run.has_rect && (run.options & GDI_ETO_CLIPPED)) {
        cairo_rectangle(cr, run.box.left, run.box.top, std::max(0, run.box.right - run.box.left),
                        std::max(0, run.box.bottom - run.box.top));
        cairo_clip(cr);
    }
    int ok = 1;
    const double* adv = run.advances.empty() ? nullptr : run.advances.data();
    if (run.count > 0) {
        if (dc->st.bk_mode == GDI_OPAQUE) {
            FntPoint c[4];
            if (fnt_text_box(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y, run.align,
                             c) == FNT_OK) {
                set_colour(cr, dc->st.bk_color);
                fill_polygon(cr, c, 4);
            }
        }
        set_colour(cr, dc->st.text_color);
        if (!show_glyphs(cr, run, adv)) {
            // No face to name: the outlines, as paths.
            FntPath path;
            fnt_path_init(&path);
            if (fnt_text_path(run.device_font, run.text, run.count, adv, run.origin.x, run.origin.y,
                              run.align, &path) == FNT_OK) {
                std::size_t k = 0;
                for (std::size_t i = 0; i < path.op_count; ++i) {
                    switch (path.ops[i]) {
                        case FNT_PATH_MOVE:
                            cairo_move_to(cr, path.points[k].x + 0.5, path.points[k].y + 0.5);
                            ++k;
                            break;
                        case FNT_PATH_LINE:
                            cairo_line_to(cr, path.points[k].x + 0.5, path.points[k].y + 0.5);
                            ++k;
                            break;
                        case FNT_PATH_CUBIC:
                            cairo_curve_to(cr, path.points[k].x + 0.5, path.points[k].y + 0.5,
                                           path.points[k + 1].x + 0.5, path.points[k + 1].y + 0.5,
                                           path.points[k + 2].x + 0.5, path.points[k + 2].y + 0.5);
                            k += 3;
                            break;
                        case FNT_PATH_CLOSE:
                            cairo_close_path(cr);
                            break;
                    }
                }
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                cairo_fill(cr);
            } else {
                ok = 0;
            }
            fnt_path_free(&path);
        }
    }
    cairo_restore(cr);
    return ok;
}

void vec_destroy(gdi_dc* dc) {
    VectorPage* pg = page_of(dc);
    if (!pg) return;
    if (pg->cr) cairo_destroy(pg->cr);
    delete pg;
    dc->backend_data = nullptr;
}

const Backend kVectorBackend = {"vector",    vec_fill, vec_stroke, vec_set_pixel, vec_blit,    vec_comment,
                                vec_surface, vec_text, vec_blend,  nullptr,       vec_destroy, vec_image};

std::string xml_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

// The finished SVG drawing (its text): its pictures drawn with their pixels as flat cells (cairo
// leaves the reader to smooth them), and the links put in before its closing tag.
bool finish_svg(gdi_vector_doc* doc, std::string* text) {
    if (text->find("<image ") != std::string::npos) {
        std::string sharp;
        sharp.reserve(text->size() + 4096);
        const std::string_view tag = "<image ";
        std::size_t from = 0;
        for (std::size_t at; (at = text->find(tag, from)) != std::string::npos; from = at + tag.size()) {
            sharp.append(*text, from, at + tag.size() - from);
            sharp += "image-rendering=\"optimizeSpeed\" style=\"image-rendering:pixelated\" ";
        }
        sharp.append(*text, from, std::string::npos);
        text->swap(sharp);
    }
    if (doc->svg_links.empty()) return true;
    const std::size_t end = text->rfind("</svg>");
    if (end == std::string::npos) return false;
    std::string links;
    for (const gdi_vector_doc::SvgLink& l : doc->svg_links) {
        links += "<a xlink:href=\"" + xml_escaped(l.uri) + "\"";
        if (!l.title.empty()) links += " xlink:title=\"" + xml_escaped(l.title) + "\"";
        links += "><polygon fill=\"#fff\" fill-opacity=\"0\" stroke=\"none\" points=\"";
        for (const auto& p : l.points)
            links += gdi_vector_pdf::number_text(p.first, 2) + "," +
                     gdi_vector_pdf::number_text(p.second, 2) + " ";
        links += "\"/></a>\n";
    }
    text->insert(end, links);
    return true;
}

cairo_status_t write_to(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

// The file's bytes from its start, into `fd`.
bool copy_into(std::FILE* from, int fd) {
    if (std::fflush(from) != 0) return false;
    std::rewind(from);
    std::vector<char> buf(1 << 16);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), from);
        if (n > 0 && !save_write_all(fd, buf.data(), n)) return false;
        if (n < buf.size()) return !std::ferror(from);
    }
}

// The finished document to its target: cairo's file with the backend's own streams put in place
// (read back before it goes further), an SVG drawing with its links, through the work file renamed
// over the target (or into a target that is not a regular file).
bool finish_file(gdi_vector_doc* doc) {
    std::FILE* result = doc->scratch;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spliced(nullptr, std::fclose);
    std::string why;
    bool in_place = false;  // the spliced document is in the work file already
    if (!doc->streams.entries().empty()) {
        // Into the work file itself (through a descriptor of its own), else a scratch file.
        if (doc->save) {
            const int fd = ::dup(doc->save->Descriptor());
            spliced.reset(fd >= 0 ? ::fdopen(fd, "w+b") : nullptr);
            if (!spliced && fd >= 0) ::close(fd);
            in_place = static_cast<bool>(spliced);
        } else {
            spliced.reset(std::tmpfile());
        }
        if (!spliced) return doc->error = std::string("no scratch file: ") + std::strerror(errno), false;
        if (!gdi_vector_pdf::splice(doc->scratch, {}, doc->streams, doc->patterns, spliced.get(), nullptr,
                                    &why))
            return doc->error = "the page's fills could not be put in place: " + why, false;
        result = spliced.get();
    }
    if (in_place) {
        if (std::fflush(result) != 0) return doc->error = std::strerror(errno), false;
        if (!doc->save->Commit(&why)) return doc->error = why, false;
        return true;
    }
    std::string svg;
    const bool links = doc->format == GDI_VECTOR_SVG;  // its pictures and links, if any
    if (links) {
        if (std::fflush(result) != 0) return doc->error = std::strerror(errno), false;
        std::rewind(result);
        std::vector<char> buf(1 << 16);
        for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), result)) > 0;)
            svg.append(buf.data(), n);
        if (!finish_svg(doc, &svg)) return doc->error = "the drawing could not be finished", false;
    }
    const int fd =
        doc->save ? doc->save->Descriptor() : ::open(doc->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return doc->error = std::strerror(errno), false;
    const bool written = links ? save_write_all(fd, svg.data(), svg.size()) : copy_into(result, fd);
    if (!written) doc->error = std::strerror(errno ? errno : EIO);
    if (!doc->save) return ::close(fd) == 0 && written;
    if (!written) return false;
    if (!doc->save->Commit(&why)) return doc->error = why, false;
    return true;
}

// cairo 1.16 reads the numbers of a link's attributes (its rectangles, written with a point)
// through the C library's locale when it writes the page's annotations: while one lives, the
// thread reads and writes numbers as the C locale does, whatever the process's locale.
class CNumbers {
public:
    CNumbers() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
        if (c_) before_ = uselocale(c_);
    }
    ~CNumbers() {
        if (!c_) return;
        uselocale(before_);
        freelocale(c_);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t c_;
    locale_t before_ = static_cast<locale_t>(0);
};

}  // namespace

void gdi_vector_set_own_content(int min_points) {
    g_own_content_points = min_points < -1 ? kOwnContentPoints : min_points;
}

gdi_vector_doc* gdi_vector_open(int format, const char* path, std::string* error) {
    if (format != GDI_VECTOR_PDF && format != GDI_VECTOR_SVG && format != GDI_VECTOR_EPS) {
        if (error) *error = "unknown vector format";
        return nullptr;
    }
    if (!path || !*path) {
        if (error) *error = "no file name";
        return nullptr;
    }
    auto* doc = new gdi_vector_doc;
    doc->format = format;
    doc->path = path;
    doc->own_points = g_own_content_points;
    return doc;
}

gdi_dc* gdi_vector_begin_page(gdi_vector_doc* doc, const gdi_surface_desc* desc, double width_pt,
                              double height_pt, std::string* error) {
    auto fail = [&](const char* why) -> gdi_dc* {
        if (error) *error = why;
        return nullptr;
    };
    if (!doc || !desc) return fail("no document");
    if (doc->open_page) return fail("a page is still open");
    if (desc->width <= 0 || desc->height <= 0 || desc->width > (1 << 16) || desc->height > (1 << 16) ||
        desc->dpi_x <= 0 || desc->dpi_y <= 0)
        return fail("the page's size is out of range");
    if (doc->format != GDI_VECTOR_PDF && doc->pages > 0) return fail("the format holds one page");
    if (!(width_pt > 0) || !std::isfinite(width_pt)) width_pt = desc->width * 72.0 / desc->dpi_x;
    if (!(height_pt > 0) || !std::isfinite(height_pt)) height_pt = desc->height * 72.0 / desc->dpi_y;
    // cairo's pages reach at most 14400 points in a PDF (200 inches) and need a size in every format.
    width_pt = std::clamp(width_pt, 1.0, 14400.0);
    height_pt = std::clamp(height_pt, 1.0, 14400.0);
    if (!doc->surface) {
        std::string why;
        // A target that is a regular file (or none yet) is replaced by a work file made now beside it;
        // another (a device) is written into.
        struct stat st {};
        if (::stat(doc->path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            doc->save = std::make_unique<SaveTarget>(doc->path);
            if (!doc->save->Begin(&why)) {
                doc->failed = true;
                doc->error = why;
                if (error) *error = "cannot write " + doc->path + ": " + why;
                return nullptr;
            }
        }
        doc->scratch = std::tmpfile();
        if (!doc->scratch) {
            doc->failed = true;
            doc->error = std::string("no scratch file: ") + std::strerror(errno);
            if (error) *error = "cannot write " + doc->path + ": " + doc->error;
            return nullptr;
        }
        switch (doc->format) {
            case GDI_VECTOR_PDF:
                doc->own = doc->own_points >= 0 && gdi_vector_pdf::splice_works(&why);
                if (doc->own_points >= 0 && !doc->own)
                    log_report(100,
                               "%s: the fills are drawn through cairo, slower and larger: this cairo's PDF "
                               "pages cannot take content of the backend's own (%s)\n",
                               doc->path.c_str(), why.c_str());
                doc->surface =
                    cairo_pdf_surface_create_for_stream(write_to, doc->scratch, width_pt, height_pt);
                break;
            case GDI_VECTOR_SVG:
                doc->surface =
                    cairo_svg_surface_create_for_stream(write_to, doc->scratch, width_pt, height_pt);
                break;
            default:
                doc->surface =
                    cairo_ps_surface_create_for_stream(write_to, doc->scratch, width_pt, height_pt);
                if (cairo_surface_status(doc->surface) == CAIRO_STATUS_SUCCESS)
                    cairo_ps_surface_set_eps(doc->surface, 1);
                break;
        }
        if (cairo_surface_status(doc->surface) != CAIRO_STATUS_SUCCESS) {
            doc->error = cairo_status_to_string(cairo_surface_status(doc->surface));
            cairo_surface_destroy(doc->surface);
            doc->surface = nullptr;
            doc->failed = true;
            if (error) *error = "cannot write " + doc->path + ": " + doc->error;
            return nullptr;
        }
    } else if (doc->format == GDI_VECTOR_PDF) {
        cairo_pdf_surface_set_size(doc->surface, width_pt, height_pt);
    }
    // Areas a page cannot keep as vectors are drawn at the page's own resolution.
    const double kx = width_pt / desc->width, ky = height_pt / desc->height;
    doc->fallback_dpi = std::max(72.0 / kx, 72.0 / ky);
    cairo_surface_set_fallback_resolution(doc->surface, 72.0 / kx, 72.0 / ky);
    auto* pg = new VectorPage;
    pg->doc = doc;
    pg->index = doc->pages;
    pg->cr = cairo_create(doc->surface);
    pg->width = desc->width;
    pg->height = desc->height;
    pg->points_per_pixel_x = kx;
    pg->points_per_pixel_y = ky;
    pg->cell = std::max(8, (std::max(desc->width, desc->height) + 255) / 256);
    pg->cols = (desc->width + pg->cell - 1) / pg->cell;
    pg->rows = (desc->height + pg->cell - 1) / pg->cell;
    pg->cells.assign(static_cast<std::size_t>(pg->cols) * pg->rows, -1);
    cairo_scale(pg->cr, kx, ky);
    // A PDF page's drawing is one figure of the document's structure: with it cairo writes the structure
    // its link annotations refer to.
    if (doc->format == GDI_VECTOR_PDF) {
        cairo_tag_begin(pg->cr, "Figure", "");
        // An opaque paint of the whole page without a clip (cairo takes a fill of one rectangle
        // over the page as one) makes cairo start the page's recording again, which drops the
        // figure begun above, and the document then fails for its structure. The page is clipped
        // to itself for good, so that no paint comes without a clip.
        cairo_rectangle(pg->cr, 0, 0, desc->width, desc->height);
        cairo_clip(pg->cr);
    }
    gdi_surface_desc d = *desc;
    d.object_type = GDI_OBJ_DC;
    d.is_printer = 0;
    gdi_dc* dc = new_context(&kVectorBackend, d, false);
    dc->backend_data = pg;
    doc->open_page = dc;
    doc->pages++;
    return dc;
}

namespace {

// The bytes of `s` with every one that is not a URI character (unreserved or reserved), and the
// quotes, parentheses and backslash among those, written as '%' and two hex digits; a '%' stays
// as it is before two hex digits.
std::string percent_encoded(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool keep = std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'*+,;=", c) != nullptr ||
                          (c == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2]));
        if (keep && c != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A link's address as one a reader may follow from a drawing, or empty when it may not: http,
// https and mailto addresses and references within the document ("#name"). Every byte that is not
// a URI character is percent-encoded, and so are quotes, parentheses and the backslash, so that the
// address is plain text in a PDF string, an XML attribute and cairo's attributes alike (a '%'
// stays as it is when two hex digits follow it).
std::string followable_address(const std::string& uri) {
    bool allowed = !uri.empty() && uri[0] == '#';
    if (const std::size_t colon = uri.find(':'); !allowed && colon != std::string::npos) {
        std::string scheme = uri.substr(0, colon);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        allowed = scheme == "http" || scheme == "https" || scheme == "mailto";
    }
    return allowed ? percent_encoded(uri) : std::string();
}

// The rectangles (device pixels: left, top, width, height) that cover the polygon's pixels: its
// box when it is a rectangle, else bands across it, each holding the polygon's spans at the
// band's middle widened by the parts of the edges within the band, so that every point of the
// polygon lies in one of them and little else does.
std::vector<std::array<double, 4>> link_rects(const gdi_point* polygon, int count) {
    double x0 = polygon[0].x, y0 = polygon[0].y, x1 = x0, y1 = y0;
    for (int i = 1; i < count; ++i) {
        x0 = std::min<double>(x0, polygon[i].x);
        y0 = std::min<double>(y0, polygon[i].y);
        x1 = std::max<double>(x1, polygon[i].x);
        y1 = std::max<double>(y1, polygon[i].y);
    }
    // A pixel's point (x, y) is the centre of the cell from x to x + 1.
    bool upright = true;
    for (int i = 0; i < count && upright; ++i) {
        const gdi_point& a = polygon[i];
        const gdi_point& b = polygon[(i + 1) % count];
        upright = (a.x == b.x || a.y == b.y) && (a.x == x0 || a.x == x1) && (a.y == y0 || a.y == y1);
    }
    if (upright || count < 3 || y1 - y0 < 2) return {{x0, y0, x1 - x0 + 1, y1 - y0 + 1}};
    // Bands of two pixels or more, at most 128 of them.
    const int bands = static_cast<int>(std::clamp(std::ceil((y1 - y0) / 2), 1.0, 128.0));
    const double step = (y1 - y0) / bands;
    std::vector<std::array<double, 4>> rects;
    std::vector<std::pair<double, double>> spans;
    std::vector<std::pair<double, int>> crossings;
    std::vector<std::array<double, 2>> above;  // the previous band's spans, to merge equal bands
    for (int k = 0; k < bands; ++k) {
        const double ya = y0 + k * step, yb = k + 1 == bands ? y1 : y0 + (k + 1) * step, ym = (ya + yb) / 2;
        spans.clear();
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            const gdi_point& a = polygon[i];
            const gdi_point& b = polygon[(i + 1) % count];
            const double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
            if (hi < ya || lo > yb) continue;
            auto x_at = [&](double y) {
                return a.y == b.y ? a.x : a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
            };
            // The part of the edge within the band (the whole of a level one).
            const double ea = a.y == b.y ? a.x : x_at(std::clamp(ya, lo, hi));
            const double eb = a.y == b.y ? b.x : x_at(std::clamp(yb, lo, hi));
            spans.emplace_back(std::min(ea, eb), std::max(ea, eb));
            if ((a.y <= ym) != (b.y <= ym)) crossings.emplace_back(x_at(ym), a.y < b.y ? 1 : -1);
        }
        // The inside at the middle, by the non-zero rule.
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        for (std::size_t i = 0; i < crossings.size(); ++i) {
            const int before = winding;
            winding += crossings[i].second;
            if (before == 0 && winding != 0) spans.emplace_back(crossings[i].first, crossings[i].first);
            if (before != 0 && winding == 0) spans.back().second = crossings[i].first;
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::array<double, 2>> merged;
        for (const auto& s : spans)
            if (!merged.empty() && s.first <= merged.back()[1] + 1)
                merged.back()[1] = std::max(merged.back()[1], s.second);
            else
                merged.push_back({s.first, s.second});
        // A band whose spans are those of the band above lengthens its rectangles.
        if (merged == above) {
            for (std::size_t i = rects.size() - merged.size(); i < rects.size(); ++i)
                rects[i][3] = yb + 1 - rects[i][1];
            continue;
        }
        for (const auto& m : merged) rects.push_back({m[0], ya, m[1] - m[0] + 1, yb - ya + 1});
        above = std::move(merged);
    }
    return rects;
}

}  // namespace

int gdi_vector_link(gdi_dc* page, const gdi_point* polygon, int count, const std::string& uri,
                    const std::string& title) {
    if (!valid(page) || page->backend != &kVectorBackend || !polygon || count < 1 || uri.empty()) return 0;
    VectorPage* pg = page_of(page);
    gdi_vector_doc* doc = pg->doc;
    if (doc->format != GDI_VECTOR_SVG && doc->format != GDI_VECTOR_PDF) return 0;
    const std::string address = followable_address(uri);
    if (address.empty()) {
        const std::string shown = percent_encoded(uri.substr(0, 200));
        log_report(100, "link not written (not a web or mail address or a place in the document): %s\n",
                   shown.c_str());
        return 0;
    }
    if (doc->format == GDI_VECTOR_SVG) {
        gdi_vector_doc::SvgLink l;
        for (int i = 0; i < count; ++i)
            l.points.emplace_back(polygon[i].x * pg->points_per_pixel_x,
                                  polygon[i].y * pg->points_per_pixel_y);
        l.uri = address;
        l.title = title;
        doc->svg_links.push_back(std::move(l));
        return 1;
    }
    // cairo takes the link's rectangles in points from the page's top left corner (its user
    // space without the page's scale) and writes more than one as the link's quadrilaterals.
    // The address quoted for cairo's attributes (it holds no backslash).
    std::string attributes = "uri='";
    for (char c : address) {
        if (c == '\'') attributes += '\\';
        attributes += c;
    }
    attributes += "' rect=[";
    for (const auto& r : link_rects(polygon, count)) {
        const double v[4] = {r[0] * pg->points_per_pixel_x, r[1] * pg->points_per_pixel_y,
                             r[2] * pg->points_per_pixel_x, r[3] * pg->points_per_pixel_y};
        for (double d : v) {
            attributes += gdi_vector_pdf::number_text(d, 3);
            attributes += ' ';
        }
    }
    attributes += "]";
    flush(pg);
    const CNumbers c_numbers;
    cairo_tag_begin(pg->cr, CAIRO_TAG_LINK, attributes.c_str());
    cairo_tag_end(pg->cr, CAIRO_TAG_LINK);
    return cairo_status(pg->cr) == CAIRO_STATUS_SUCCESS ? 1 : 0;
}

int gdi_vector_end_page(gdi_dc* page) {
    if (!valid(page) || page->backend != &kVectorBackend) return 0;
    VectorPage* pg = page_of(page);
    gdi_vector_doc* doc = pg->doc;
    int ok = 1;
    if (cairo_status(pg->cr) != CAIRO_STATUS_SUCCESS) {
        doc->failed = true;
        doc->error = cairo_status_to_string(cairo_status(pg->cr));
        ok = 0;
    }
    flush(pg);
    if (pg->clipped) cairo_restore(pg->cr);
    pg->clipped = false;
    if (doc->format == GDI_VECTOR_PDF) cairo_tag_end(pg->cr, "Figure");
    {
        const CNumbers c_numbers;  // the page's link annotations are written here
        cairo_show_page(pg->cr);
    }
    doc->open_page = nullptr;
    delete_context(page);
    return ok;
}

std::string gdi_vector_note(const gdi_vector_doc* doc) {
    if (!doc || doc->mixed == 0) return std::string();
    char line[200];
    if (doc->format == GDI_VECTOR_PDF)
        std::snprintf(line, sizeof line, "%ld elements with mixing raster operations kept as blend modes",
                      doc->mixed);
    else
        std::snprintf(line, sizeof line,
                      "%ld elements with mixing raster operations drawn as images at %.0f dpi", doc->mixed,
                      doc->fallback_dpi);
    return line;
}

int gdi_vector_close(gdi_vector_doc* doc, std::string* error) {
    if (!doc) return 0;
    if (doc->open_page) gdi_vector_end_page(doc->open_page);
    int ok = doc->surface && !doc->failed ? 1 : 0;
    if (doc->surface) {
        {
            const CNumbers c_numbers;
            cairo_surface_finish(doc->surface);
        }
        if (cairo_surface_status(doc->surface) != CAIRO_STATUS_SUCCESS) {
            ok = 0;
            doc->error = cairo_status_to_string(cairo_surface_status(doc->surface));
        }
        cairo_surface_destroy(doc->surface);
        if (ok && !finish_file(doc)) ok = 0;
    } else if (doc->error.empty()) {
        doc->error = "no page";
    }
    if (!ok && error) *error = "cannot write " + doc->path + ": " + doc->error;
    delete doc;
    return ok;
}
