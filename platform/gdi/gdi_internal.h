// Inside the drawing-context facade: objects, contexts, the backend table and
// the call trace. Not for callers outside platform/gdi.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/huge_pages.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_region.h"

namespace gdi_impl {

using gdi_geom::IRect;
using gdi_geom::Region;
using gdi_geom::Shape;

// 32-bit pixels 0x??RRGGBB, top row first.

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> px;
    void resize(int w, int h, std::uint32_t fill) {
        width = w;
        height = h;
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (n > px.capacity() && n >= kHugeWords) {
            // A page-sized surface: its memory is asked for in large pages before it is first
            // written, which spares thousands of page faults (a hint; the kernel may decline).
            std::vector<std::uint32_t>().swap(px);
            px.reserve(n);
            advise_huge_pages(px.data(), n * sizeof(std::uint32_t));
        }
        px.assign(n, fill);
    }
    static constexpr std::size_t kHugeWords = std::size_t{1} << 20;  // 4 MB
};

// Row copies of pixels four words at a time (one vector operation each; the
// rest of a row one by one). copy_opaque: to[i] = from[i] made opaque (alpha
// byte 0xFF). copy_covered: the same for the words of `from` whose alpha
// byte is not 0, the others left alone.
inline void copy_opaque(std::uint32_t* to, const std::uint32_t* from, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint32_t w[4];
        std::memcpy(w, from + i, sizeof w);
        for (std::uint32_t& v : w) v |= 0xFF000000u;
        std::memcpy(to + i, w, sizeof w);
    }
    for (; i < n; ++i) to[i] = 0xFF000000u | from[i];
}
inline void copy_covered(std::uint32_t* to, const std::uint32_t* from, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint32_t f[4], t[4];
        std::memcpy(f, from + i, sizeof f);
        std::memcpy(t, to + i, sizeof t);
        for (int k = 0; k < 4; ++k) t[k] = (f[k] >> 24) ? (0xFF000000u | f[k]) : t[k];
        std::memcpy(to + i, t, sizeof t);
    }
    for (; i < n; ++i)
        if (from[i] >> 24) to[i] = 0xFF000000u | from[i];
}

struct PenData {
    int kind = GDI_PEN_COSMETIC;
    int style = GDI_PS_SOLID;
    int cap = GDI_CAP_ROUND;
    int join = GDI_JOIN_ROUND;
    int width = 1;
    gdi_color color = 0;
    std::vector<std::uint32_t> dashes;
    bool extended = false;
};

struct BrushData {
    int style = GDI_BS_SOLID;
    gdi_color color = 0;
    int hatch = 0;
    Pixmap pattern;
    // Names the pattern's pixels in the process (0: no pattern): a brush made from a bitmap gets a
    // number of its own, and its copies keep it with the pixels, so that what was made once of a
    // tile (a vector page's pattern) is found again without reading the pixels.
    std::uint64_t pattern_serial = 0;
};

// The 8 x 8 hatch patterns, anchored at device (0, 0): whether device pixel (x, y) is on the hatch line.
bool hatch_on(int hatch, int x, int y);

struct BitmapData {
    Pixmap pm;
    bool section = false;  // pixels live in `bits` in the layout of `info`
    int bit_count = 32;
    int dib_height = 0;  // as given: negative top-down
    std::vector<gdi_rgbquad> palette;
    std::vector<std::uint8_t> bits;
};

// A font object: its logical description and the fonts made from it for the device sizes and
// angles it has been used with.
struct FontData {
    FntLogFont lf{};
    struct Realized {
        std::int32_t height, width, escapement, orientation;
        FntFont* font;
    };
    std::vector<Realized> made;  // most recently used last
    FontData() = default;
    FontData(const FontData&) = delete;
    FontData& operator=(const FontData&) = delete;
    ~FontData() {
        for (Realized& r : made) fnt_destroy(&r.font);
    }
};

struct Object {
    int type = 0;
    gdi_obj id = 0;
    // Selections in contexts and saved states: counted up by contexts on any thread without the
    // table's lock, counted down and read for deletion under it.
    std::atomic<int> refs{0};
    bool deleted = false;
    bool stock = false;
    PenData pen;
    BrushData brush;
    BitmapData bitmap;
    Region region;
    FontData font;
};

// State kept by save and restore.
struct DcState {
    gdi_obj pen = 0, brush = 0, bitmap = 0, font = 0;
    int rop2 = GDI_R2_COPYPEN;
    int bk_mode = GDI_OPAQUE;
    gdi_color bk_color = gdi_rgb(255, 255, 255);
    gdi_color text_color = 0;
    unsigned text_align = 0;
    int char_extra = 0;
    int fill_mode = GDI_ALTERNATE;
    int arc_direction = GDI_AD_COUNTERCLOCKWISE;
    int stretch_mode = GDI_BLACKONWHITE;
    int graphics_mode = GDI_GM_COMPATIBLE;
    float miter_limit = 10.0f;
    int map_mode = GDI_MM_TEXT;
    gdi_size win_ext{1, 1}, vp_ext{1, 1};
    gdi_point win_org{0, 0}, vp_org{0, 0};
    gdi_xform world{1, 0, 0, 1, 0, 0};
    gdi_point position{0, 0};
    std::optional<Region> clip;  // in effect (the meta region within the caller's); none: the whole surface
    std::optional<Region> user_clip;  // the caller's clip (SelectClipRgn and the like)
    std::optional<Region> meta;       // SetMetaRgn's region
};

struct PathPoint {
    gdi_geom::DPoint p;  // device coordinates
    std::uint8_t type;   // GDI_PT_*
};

// A pen as the backend strokes it: device pixels.
struct StrokePen {
    bool cosmetic = true;
    int style = GDI_PS_SOLID;
    double width = 1;
    int cap = GDI_CAP_ROUND;
    int join = GDI_JOIN_ROUND;
    double miter_limit = 10;
    std::vector<double> dashes;  // device pixels (geometric user styles)
    gdi_color color = 0;
};

// A geometric pen's dash lengths in device pixels (the styles' units times the width, or the user
// style), an odd list taken twice so that on and off swap; empty for a solid pen.
std::vector<double> geometric_dashes(const StrokePen& pen);

// Whether a figure of the shape has a run of three points or more that all lie beyond one side
// of the box x0..x1, y0..y1 (device pixels).
bool has_far_runs(const Shape& shape, double x0, double y0, double x1, double y1);
// The shape with what lies far outside the box left out, written over the figures of `out`: of
// a run of points beyond one side, only the first and the last are kept, and a figure beyond one
// side as a whole goes. A fill inside the box is the same either way, and so is a stroke's
// outline when the box is the drawing's widened by more than the pen reaches (gdi_raster.cpp).
void cull_far_runs(const Shape& shape, double x0, double y0, double x1, double y1, Shape& out);

// The outline of a geometric pen's stroke (its dashes, those within the box), as figures filled by
// the non-zero rule: for a backend that lacks one of the pen's caps (a triangle). With `seen`, only
// what falls inside that box is looked at (gdi_geom::StrokeStyle::seen).
Shape geometric_outline(const Shape& shape, const StrokePen& pen, double x0, double y0, double x1, double y1,
                        const gdi_geom::DBox* seen = nullptr);

// One text output, as the caller gave it and as resolved for the device.
struct TextRun {
    // The call (logical units).
    int x = 0, y = 0;  // the reference point used (the current position with GDI_TA_UPDATECP)
    unsigned options = 0;
    bool has_rect = false;
    gdi_rect rect{};
    const char16_t* text = nullptr;       // the characters (a byte string already mapped)
    const std::uint8_t* bytes = nullptr;  // the byte string of a byte call, else null
    std::size_t count = 0;
    const int* dx = nullptr;  // the caller's advances, or null
    gdi_obj font = 0;         // the selected font object
    // Resolved (device pixels).
    const FntFont* device_font = nullptr;
    gdi_geom::DPoint origin{0, 0};  // the reference point
    unsigned align = 0;             // horizontal and vertical alignment bits
    std::vector<double> advances;   // one per character
    IRect box;                      // the option rectangle (has_rect), right and bottom excluded
};

// Glyph masks of the raster backend (gdi_glyph_masks.cpp): paints the glyphs of
// `run` into `pm` in the pixel value `word`, within `clip` (a rectangle, right
// and bottom excluded), from masks kept per font outline, glyph and the
// origin's fraction of a pixel: the pixels of the run's outline filled at once.
// False, with nothing painted, when the run is not for masks (underlined or
// struck-out fonts, glyphs too large, no memory): the caller fills the outline.
// With `queue` (the context's painting put off, see below), a turned run met
// for the first time is put in the queue, and anything painted at once paints
// what the queue holds first.
struct PaintQueue;
bool paint_glyph_masks(Pixmap& pm, const IRect& clip, const TextRun& run, std::uint32_t word,
                       PaintQueue* queue = nullptr);

// Painting put off (gdi_glyph_masks.cpp). An image context's turned glyphs met
// for the first time, and its solid thin lines and wide lines of a solid
// colour that only sets pixels under a clip of one rectangle (the bulk of a
// drawing of many turned texts, each in its frame, or of long wide lines) are
// put in a queue in their order, and painted when anything else reads or
// writes the context's pixels (its surface is asked for: raster_surface paints
// the queue first), when the queue is full and when a drawing reads the pixels
// back. The queue is painted in bands of rows, by several threads at once when
// it holds much: each band paints every item in order within its rows, and an
// item gives the same pixels within any rows as painted whole, so the pixels
// are those of painting at once. The wide lines' outlines are built and scan
// converted first, the threads taking whole lines in turn. Null: the context paints at once (a memory
// context, or putting off is turned off).
PaintQueue* paint_queue(gdi_dc* dc);
// A raster context's pixels as they stand (its painting put off still to come,
// a DIB section's bits not read back): an image context's own, a memory
// context's selected bitmap's, or null.
Pixmap* surface_unpainted(gdi_dc* dc);
// Paints and empties the context's queue (nothing when it holds nothing).
void flush_painting(gdi_dc* dc);
void delete_paint_queue(PaintQueue* queue);
// A solid thin line's segment from (x, y) up to (x1, y1), its last pixel left
// out, walked by the backend's steps: the pixels within `r` set to `word`.
void walk_solid_segment(Pixmap& pm, long long x, long long y, long long x1, long long y1, const IRect& r,
                        std::uint32_t word);
// Puts the segments (x, y, x1, y1 each, already cut to a margin around the
// surface) of one solid thin line in the queue, to be walked within `r`.
void queue_solid_line(gdi_dc* dc, PaintQueue& queue, const std::vector<std::array<long long, 4>>& segments,
                      const IRect& r, std::uint32_t word);
// A wide line's pixels (gdi_raster.cpp): `lines` widened by `style` on the surface `surf`, the
// outline filled within `clip`, appended to `rows` as the span memo keeps them (y, count, the
// count ints of its spans, and so on, top to bottom); true when the outline is tall and narrow.
// May throw std::bad_alloc.
bool wide_line_rows(const gdi_geom::Shape& lines, const gdi_geom::StrokeStyle& style, const IRect& surf,
                    const IRect& clip, std::vector<int>& rows);
// Sets the pixels of such rows (`count` ints; their spans within the pixmap's rows) to `word`.
void paint_wide_line_rows(Pixmap& pm, const int* rows, std::size_t count, std::uint32_t word, bool upright);
// Puts a wide line in the queue: its figures `lines` (dashed and cut already) widened by `style`
// on the surface `surf`, filled within `clip` in `word`. The outline is built and scan
// converted when the queue is painted, by the painting threads. False, with nothing put in the
// queue, for a short line while the queue holds nothing: the caller paints it at once (cheaper
// than through the queue, and it breaks no batch).
bool queue_wide_line(gdi_dc* dc, PaintQueue& queue, const gdi_geom::Shape& lines,
                     const gdi_geom::StrokeStyle& style, const IRect& surf, const IRect& clip,
                     std::uint32_t word);
// For tests: how many threads paint a queue: 0 puts nothing off (every item
// painted at once, as before the queue), 1 paints it on the drawing thread, n
// with up to n threads; -1 (the start) the drawing thread and the cores the load leaves idle, up to
// 4 (none put off when no core is idle, or on a machine of one core).
void set_paint_threads(int threads);
// How many threads paint a queue on `cores` cores (the drawing thread and up to
// three helpers) when the last minute's load average is `load` and `running`
// tasks run now (negative: not known): the drawing thread and the cores the
// busier of the two leaves idle, at least 1 (nothing put off), up to 4.
// Threads beyond the idle cores win no time (each takes its turn on a busy
// core): the drawing thread waits for a helper put aside by the scheduler.
int threads_for_load_of(int cores, double load, int running);
// The bands of rows a batch of `height` rows is cut into for `threads` painting
// threads (their rows in `rows`: every band but the last has as many): one for a
// single thread; else as many a thread as set_paint_bands_per_thread says (one),
// each of at least 16 rows when the height has them.
int paint_bands_of(int height, int threads, int* rows);
// Tests and the benchmark: the bands a thread of a batch painted on several
// threads; 0 or less: the default, one. More bands leave less to a helper the
// scheduler puts aside in the middle of one, but each band walks every item's
// box and a glyph across a band's edge is scanned in both: on the worst markup
// files two a thread cost 3 % more instructions, four 8 %, eight 18 %, for no
// time won by the clock (bench/README.md, "Twelfth round on the painting threads").
void set_paint_bands_per_thread(int bands);
// The running tasks in the text of /proc/loadavg ("0.52 0.58 0.59 3/467 12345"), -1 when it has none.
int running_in_loadavg(std::string_view text);
// Tests: true holds the painting threads before they take a band (as a loaded
// machine's scheduler may); a batch is then ended by the drawing thread alone.
void hold_paint_helpers(bool held);
// Tests: holds the painting threads while it lives (or until release), so that a failed check
// still lets them go.
struct HeldPaintHelpers {
    HeldPaintHelpers() { hold_paint_helpers(true); }
    ~HeldPaintHelpers() { release(); }
    HeldPaintHelpers(const HeldPaintHelpers&) = delete;
    HeldPaintHelpers& operator=(const HeldPaintHelpers&) = delete;
    void release() { hold_paint_helpers(false); }
};
// Tests: the painting threads started that have not ended, of every context.
int live_paint_helpers();
// Tests: false fills every run through its outline; and the kept masks dropped.
void set_glyph_masks_enabled(bool on);
// Tests: false scan converts every turned glyph the plain way: its points turned one at a time,
// its crossings through the general lists (small glyphs too).
void set_small_glyph_scan(bool on);
// Tests: false turns a turned glyph's points two at a time where four at a time could be.
void set_glyph_turn_by_four(bool on);
void clear_glyph_masks();
// Tests: false strokes thin round pens through their outlines, as wider pens.
void set_round_pen_rows(bool on);

struct Backend;
struct Recorder;

}  // namespace gdi_impl

struct gdi_dc {
    int id = 0;
    const gdi_impl::Backend* backend = nullptr;
    gdi_surface_desc desc{};
    bool memory = false;
    gdi_impl::Pixmap own;  // image contexts
    gdi_impl::DcState st;
    std::vector<gdi_impl::DcState> saved;
    int path_state = 0;  // 0 none, 1 being built, 2 closed
    std::vector<gdi_impl::PathPoint> path;
    void* backend_data = nullptr;  // a backend's own state (the metafile being written)
    // A printer context's job (gdi_print_dc.cpp), released with the context.
    void* printer_job = nullptr;
    void (*printer_release)(gdi_dc* dc) = nullptr;
    // The shape a polygon is built in, kept from one polygon to the next so that small polygons
    // allocate nothing; lent to one polygon at a time (one drawn while another is being drawn
    // into the same context builds its own). A context is drawn into by one thread at a time.
    gdi_geom::Shape polygon_shape;
    bool polygon_shape_lent = false;
    gdi_span_memo* span_memo = nullptr;  // the kept spans of its strokes (gdi_set_span_memo), or none
    // An image context's painting put off (see gdi_impl::paint_queue), deleted with the context.
    gdi_impl::PaintQueue* pending = nullptr;
};

namespace gdi_impl {

// What a kind of context does with the drawing the facade has resolved to device space.
struct Backend {
    const char* name;
    // Fills the shape with the selected brush (rop2, background and clip from the context).
    int (*fill)(gdi_dc* dc, const Shape& shape, bool winding, const BrushData& brush);
    // Strokes the shape's figures (closed ones back to their start) with the pen.
    int (*stroke)(gdi_dc* dc, const Shape& shape, const StrokePen& pen);
    int (*set_pixel)(gdi_dc* dc, int x, int y, gdi_color color);
    // Copies `src` (already stretched to |dw| x |dh| and mirrored) to the device box at (dx, dy).
    int (*blit)(gdi_dc* dc, const Pixmap& src, int dx, int dy, std::uint32_t rop);
    int (*comment)(gdi_dc* dc, std::uint32_t size, const void* data);
    // Pixels drawn on, or null.
    Pixmap* (*surface)(gdi_dc* dc);
    // Draws text (colours, background mode and clip from the context).
    int (*text)(gdi_dc* dc, const TextRun& run);
    // Blends `src` onto the device box at (dx, dy) with a constant alpha (0 to 255); pixels whose
    // alpha byte is 0 are left alone.
    int (*blend)(gdi_dc* dc, const Pixmap& src, int dx, int dy, int alpha);
    // Contexts that record the calls themselves (metafiles): the calls in logical form, or null.
    const Recorder* recorder;
    // Frees backend_data when the context is deleted (may be null).
    void (*destroy)(gdi_dc* dc);
    // Draws `src` at its own resolution through an affine map onto the device (cairo's order:
    // the source's point (u, v), its pixels' corners at whole numbers, goes to (m[0] u + m[2] v +
    // m[4], m[1] u + m[3] v + m[5])), each pixel a flat cell, under the clip: a copy, or the mix
    // of `rop` (SRCCOPY, NOTSRCCOPY, SRCAND, SRCPAINT, SRCINVERT), blended with a constant alpha
    // below 255. Pixels whose alpha byte is 0 are left alone. Null: the facade samples the
    // source onto the device's pixels and hands them to `blit` or `blend` (pages that keep
    // pictures sharp at any zoom take them whole).
    int (*image)(gdi_dc* dc, const Pixmap& src, const double m[6], std::uint32_t rop, int alpha);
};
// Whether a picture of `source` pixels that covers `shown` device pixels goes to a backend's `image`
// at its own resolution: up to a million pixels, or sixteen for each pixel it covers, and 16 million
// at most (a larger one is sampled onto the device's pixels, so that a small file cannot make a
// page carry a huge picture).
inline bool own_resolution_fits(double source, double shown) {
    return source <= std::min(double(1 << 24), std::max(double(1 << 20), 16 * shown));
}

extern const Backend kRasterBackend;
extern const Backend kRecordingBackend;
extern const Backend kEmfBackend;

// ---- recording backends: the calls as made, after the facade has accepted them ----
enum class ModeKind {
    Rop2,
    BkMode,
    BkColor,
    TextColor,
    TextAlign,
    FillMode,
    ArcDirection,
    MiterLimit,
    StretchMode
};
enum class PathOp { Begin, End, CloseFigure, Abort, Stroke, Fill, StrokeAndFill, Flatten, SelectClip };
enum class PolyKind { Polyline, Polygon, PolyPolyline, PolyPolygon, Bezier, PolylineTo, BezierTo };
enum class BoxKind { Rectangle, Ellipse, Arc, Pie, Chord };
enum class BltKind { BitBlt, StretchBlt, StretchDibBits, Transparent, Alpha, Plg };
struct BltCall {
    BltKind kind;
    int dx, dy, dw, dh;  // the destination box, logical
    // The source's pixels (BitBlt, StretchBlt, Transparent, Alpha): the source box already cut out
    // of the source and turned so that it runs the destination's way with positive sizes; null
    // for a raster operation without a source.
    const Pixmap* pixels;
    // StretchDibBits: the caller's bitmap and source box as given.
    const gdi_bitmap_info* info;
    const void* bits;
    int sx, sy, sw, sh;
    std::uint32_t rop;    // raster operation
    std::uint32_t value;  // Transparent: the colour key; Alpha: the constant alpha
    // Plg: the parallelogram's corners (logical): the box's top left, top right and bottom left;
    // `pixels` holds the source box as it stands (dx ... dh are not used).
    const gdi_point* points = nullptr;
};
// Calls recorded through Recorder::extra.
enum class ExtraKind {
    RoundRect,
    ArcTo,
    AngleArc,
    PolyDraw,
    ScaleWindowExt,
    ScaleViewportExt,
    OffsetClip,
    MetaRgn
};
struct ExtraCall {
    ExtraKind kind;
    gdi_rect box{};                     // RoundRect, ArcTo
    gdi_point a{}, b{};                 // ArcTo: start and end; AngleArc: a the centre; OffsetClip: a
    int v[4] = {0, 0, 0, 0};            // RoundRect: corner size; Scale...: x num, x denom, y num, y denom
    std::uint32_t radius = 0;           // AngleArc
    float start = 0, sweep = 0;         // AngleArc, degrees
    const gdi_point* points = nullptr;  // PolyDraw
    const std::uint8_t* types = nullptr;
    int count = 0;
};
struct Recorder {
    void (*map_mode)(gdi_dc* dc, int mode);
    void (*window_ext)(gdi_dc* dc, int cx, int cy);
    void (*viewport_ext)(gdi_dc* dc, int cx, int cy);
    void (*window_org)(gdi_dc* dc, int x, int y);
    void (*viewport_org)(gdi_dc* dc, int x, int y);
    void (*world)(gdi_dc* dc);                      // the graphics mode or world transform changed
    void (*select)(gdi_dc* dc, const Object& obj);  // a pen or brush became current
    void (*mode)(gdi_dc* dc, ModeKind kind, std::uint32_t value);
    void (*save)(gdi_dc* dc);
    void (*restore)(gdi_dc* dc, int popped);  // states taken off the stack (1: the last save)
    void (*path)(gdi_dc* dc, PathOp op, int mode);
    void (*clip)(gdi_dc* dc, const Region* region, int mode);  // device units; null: no clip
    void (*move_to)(gdi_dc* dc, int x, int y);
    void (*line_to)(gdi_dc* dc, int x, int y);
    // Points and, for the poly-poly kinds, one count per figure.
    void (*poly)(gdi_dc* dc, PolyKind kind, const gdi_point* points, int count, const std::uint32_t* counts,
                 int figures);
    void (*box)(gdi_dc* dc, BoxKind kind, const gdi_rect& box, gdi_point start, gdi_point end);
    void (*pixel)(gdi_dc* dc, int x, int y, gdi_color color);
    int (*blt)(gdi_dc* dc, const BltCall& call);
    // Text output reaches recording backends through Backend::text, inside path brackets too.
    void (*extra)(gdi_dc* dc, const ExtraCall& call);  // may be null
};
// The recorder of a context, or null.
inline const Recorder* recorder_of(gdi_dc* dc) {
    return dc && dc->backend ? dc->backend->recorder : nullptr;
}
// Hands a call to the context's recorder's `extra` entry, when it has one.
inline void record_extra(gdi_dc* dc, const ExtraCall& call) {
    if (const Recorder* r = recorder_of(dc); r && r->extra) r->extra(dc, call);
}
// Sets the caller's clip (none: the whole surface) and the clip in effect with the meta region.
void set_user_clip(DcState& s, std::optional<Region> clip);
// An object is about to be freed: recording contexts that wrote it delete it (gdi_emf_dc.cpp).
void forget_object(gdi_obj h);

// ---- objects (gdi_objects.cpp) ----
Object* find(gdi_obj h);      // live, not deleted
Object* find_any(gdi_obj h);  // live, deleted or not
void add_ref(gdi_obj h);
void release(gdi_obj h);  // frees a deleted object at its last reference
gdi_obj stock_pen();
gdi_obj stock_brush();
gdi_obj stock_bitmap();
gdi_obj stock_font();
void bitmap_pull(BitmapData& b);  // section bits -> pixels
void bitmap_push(BitmapData& b);  // pixels -> section bits
gdi_obj stock_gray_brush();
// Converts DIB rows into top-down pixels; false for a layout that is not understood.
bool dib_to_pixmap(const gdi_bitmap_info& info, const void* bits, Pixmap& out);
// Checks a DIB layout: its row bytes and row count; false for one that is not understood.
bool dib_layout(const gdi_bitmap_info& info, std::int64_t* stride, std::int64_t* rows);
// A new region object holding `r`.
gdi_obj new_region_object(Region r);

// The pixels of a DIB read where they lie, one at a time (0xFF RR GG BB), rows top first.
class DibReader {
public:
    // `info` must have passed dib_layout.
    DibReader(const gdi_bitmap_info& info, const void* bits, std::int64_t stride, std::int64_t rows);
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t at(int x, int y) const {
        const std::int64_t row = top_down_ ? y : height_ - 1 - y;
        const std::uint8_t* p = base_ + row * stride_;
        switch (bits_) {
            case 1:
                return lut_[(p[x >> 3] >> (7 - (x & 7))) & 1];
            case 2:
                return lut_[(p[x >> 2] >> (6 - 2 * (x & 3))) & 3];
            case 4:
                return lut_[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            case 8:
                return lut_[p[x]];
            case 24:
                p += 3 * static_cast<std::int64_t>(x);
                break;
            default:
                p += 4 * static_cast<std::int64_t>(x);
                break;
        }
        return 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    // The n pixels at(x, y) .. at(x + n - 1, y) into out: the depth and the
    // row looked at once, not for every pixel.
    void row(int x, int y, int n, std::uint32_t* out) const {
        const std::int64_t r = top_down_ ? y : height_ - 1 - y;
        const std::uint8_t* const p = base_ + r * stride_;
        switch (bits_) {
            case 8:
                for (int i = 0; i < n; ++i) out[i] = lut_[p[x + i]];
                return;
            case 24: {
                const std::uint8_t* q = p + 3 * static_cast<std::int64_t>(x);
                int i = 0;
                if constexpr (std::endian::native == std::endian::little) {
                    // Four pixels from three words: each pixel's blue, green and red
                    // bytes are its colour's low three bytes.
                    for (; i + 4 <= n; i += 4, q += 12) {
                        std::uint32_t w[3];
                        std::memcpy(w, q, sizeof w);
                        out[i] = 0xFF000000u | (w[0] & 0xFFFFFFu);
                        out[i + 1] = 0xFF000000u | (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8);
                        out[i + 2] = 0xFF000000u | (w[1] >> 16) | ((w[2] & 0xFFu) << 16);
                        out[i + 3] = 0xFF000000u | (w[2] >> 8);
                    }
                }
                for (; i < n; ++i, q += 3)
                    out[i] = 0xFF000000u | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
                return;
            }
            case 32: {
                const std::uint8_t* q = p + 4 * static_cast<std::int64_t>(x);
                for (int i = 0; i < n; ++i, q += 4)
                    out[i] = 0xFF000000u | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
                return;
            }
            default:
                for (int i = 0; i < n; ++i) out[i] = at(x + i, y);
                return;
        }
    }

private:
    const std::uint8_t* base_;
    std::int64_t stride_;
    int width_, height_, bits_;
    bool top_down_;
    std::uint32_t lut_[256];
};

int region_kind_of(const Region& r);  // GDI_REGION_NULL, _SIMPLE or _COMPLEX
// Regions made from shapes (ellipses, polygons, paths) are made within
// +-2^24 in both directions; whether a pixel lies within that.
inline bool within_region_bounds(int x, int y) {
    return x >= -(1 << 24) && x < (1 << 24) && y >= -(1 << 24) && y < (1 << 24);
}

// Keeps a device-independent bitmap section selected in a memory context in step with drawing.
class SectionSync {
public:
    explicit SectionSync(gdi_dc* dc) {
        if (dc->memory) {
            bitmap_ = find_any(dc->st.bitmap);
            if (bitmap_ && bitmap_->bitmap.section)
                bitmap_pull(bitmap_->bitmap);
            else
                bitmap_ = nullptr;
        }
    }
    ~SectionSync() {
        if (bitmap_) bitmap_push(bitmap_->bitmap);
    }
    SectionSync(const SectionSync&) = delete;
    SectionSync& operator=(const SectionSync&) = delete;

private:
    Object* bitmap_ = nullptr;
};

// ---- kept spans (gdi_span_memo.cpp) ----
// A stroke's key is written into its memo: its first words (memo_key_start), then the shape's
// points (memo_key_add_shape); then it is looked up (memo_find). A stroke not found is scan
// converted through a recorder (memo_record_row, handing each row on to the painter), whose rows
// the memo then keeps under that key (memo_keep). A kept stroke's rows are painted again by
// memo_replay.
void memo_key_start(gdi_span_memo* memo, const std::uint64_t* words, std::size_t count);
void memo_key_add_dashes(gdi_span_memo* memo, const std::vector<double>& dashes);
void memo_key_add_shape(gdi_span_memo* memo, const Shape& shape);
// True, with the rows kept under the key written (y, count, the count ints of its spans, and so
// on: `count` ints in all) and the flag kept with them, when the drawing before met that stroke.
bool memo_find(gdi_span_memo* memo, unsigned* flag, const int** rows, std::size_t* count);
void memo_replay(const int* rows, std::size_t count, gdi_geom::RowSink row, void* context);
struct MemoRecorder {
    gdi_geom::RowSink row;  // the painter the rows go on to
    void* context;
    gdi_span_memo* memo;
    std::size_t rows_at;  // where the stroke's rows start in the memo's
    std::size_t limit;    // ints the stroke may keep: a larger one is not kept
    std::size_t end;      // rows written below this end go straight into the room there is
    bool over;
};
MemoRecorder memo_recorder(gdi_span_memo* memo, gdi_geom::RowSink row, void* context);
void memo_record_row(void* recorder, int y, const int* spans, std::size_t count);
void memo_keep(gdi_span_memo* memo, MemoRecorder& recorder, unsigned flag);

// ---- contexts (gdi_dc.cpp) ----
// A new context of a backend (its state at the defaults), and the deletion of one.
gdi_dc* new_context(const Backend* backend, const gdi_surface_desc& desc, bool memory);
bool delete_context(gdi_dc* dc);
bool valid(gdi_dc* dc);
IRect surface_rect(gdi_dc* dc);
gdi_geom::DPoint to_device(gdi_dc* dc, double x, double y);  // rounded to whole pixels
gdi_geom::DPoint to_logical(gdi_dc* dc, double x, double y);
double scale_length(gdi_dc* dc, double logical);  // logical length -> device pixels
Region effective_clip(gdi_dc* dc);                // clip within the surface

// ---- call trace (gdi_trace.cpp) ----
// Lock-free copies of the trace's state, written under its lock: "traced or
// scripted" and "traced". A call made while both are off costs two loads.
extern std::atomic<bool> g_trace_active;
extern std::atomic<bool> g_trace_lines;
inline bool trace_on() {
    return g_trace_active.load(std::memory_order_acquire);
}
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string points_text(const gdi_point* p, int n);
std::string dc_text(gdi_dc* dc);
// A string quoted for the trace: printable ASCII as it is, others as \uXXXX (\xNN for bytes);
// long strings are cut with "...".
std::string wide_text(const char16_t* s, std::size_t n);
std::string bytes_text(const std::uint8_t* s, std::size_t n);
std::string font_desc_text(const FntLogFont& lf);

// One traced call: built at entry, written at exit with its answer.
class Call {
public:
    Call(const char* name, std::string args) : name_(name) {
        if (g_trace_active.load(std::memory_order_acquire)) open(std::move(args));
    }
    ~Call() {
        if (g_trace_lines.load(std::memory_order_acquire)) close();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    bool scripted() const { return scripted_; }
    std::int64_t answer() const { return answer_; }
    template <typename T>
    T ret(T v) {
        if constexpr (std::is_pointer_v<T>)
            answer_ = v ? 1 : 0;
        else
            answer_ = static_cast<std::int64_t>(v);
        return v;
    }
    // A scripted answer as the call's type (contexts: only null can be scripted).
    template <typename T>
    T scripted_as() const {
        if constexpr (std::is_pointer_v<T>)
            return nullptr;
        else
            return static_cast<T>(answer_);
    }

private:
    void open(std::string args);  // keeps the arguments, takes a scripted answer
    void close();                 // writes the trace line
    const char* name_;
    std::string args_;
    bool scripted_ = false;
    std::int64_t answer_ = 0;
};

}  // namespace gdi_impl

// Opens a traced call; a scripted answer returns at once.
#define GDI_CALL(rtype, name, args)                                                    \
    ::gdi_impl::Call gdi_call_(name, ::gdi_impl::trace_on() ? (args) : std::string()); \
    if (gdi_call_.scripted()) return gdi_call_.scripted_as<rtype>()
#define GDI_RET(v) return gdi_call_.ret(v)
// Hands an accepted call to the context's recorder, when it has one.
#define GDI_RECORD(dc, slot, ...)                                               \
    do {                                                                        \
        if (const ::gdi_impl::Recorder* gdi_rec_ = ::gdi_impl::recorder_of(dc)) \
            gdi_rec_->slot(dc, __VA_ARGS__);                                    \
    } while (0)
#define GDI_RECORD0(dc, slot)                                                                       \
    do {                                                                                            \
        if (const ::gdi_impl::Recorder* gdi_rec_ = ::gdi_impl::recorder_of(dc)) gdi_rec_->slot(dc); \
    } while (0)
