// The enhanced-metafile backend: a context that draws nothing and writes the
// calls made on it, in their logical form, as EMF records through
// platform/emf's writer. Pens and brushes are written when first selected
// into the context (one EMF object per facade object) and deleted when the
// facade object dies or the file is closed.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/emf/emf_writer.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

namespace {

// Turns the calls made on a metafile context into EMF records, while the drawing entries
// themselves draw nothing. Each context owns one such record, reached through dc->backend_data;
// the recorder functions fetch it with target() and pass the writer's answers to note(), so the
// first failure survives until closing reports it. Facade objects get an EMF index at first
// selection or first text output and lose it when they die or the file closes. A shared list of
// live targets under one mutex lets forget_object reach the open files. Closing has to delete the
// objects, finish the writer, then save and copy the bytes before the context goes.
struct EmfTarget {
    EmfWriter* writer = nullptr;
    std::string path;  // empty: memory
    // Set under the mutex at close, so that forget_object adds no delete record to a file that is
    // being finished.
    bool closed = false;
    int status = EMF_OK;                                 // the first failure
    std::unordered_map<gdi_obj, std::uint32_t> objects;  // facade object -> EMF object index
    // Starting from the identity means that a context whose transform stays the identity gets no
    // transform record.
    EmfXform world{1, 0, 0, 1, 0, 0};                    // the world transform in effect in the file
    // Grows and shrinks in step with saved_font: one entry for each save record that went out.
    std::vector<EmfXform> saved_world;
    // Zero means that no font is selected, and the next text output has to select one.
    gdi_obj font = 0;  // the facade font selected in the file (written at its first text output)
    std::vector<gdi_obj> saved_font;
    // Used only for the resolution fields of the bitmaps written; creation replaces these defaults
    // with the reference device's values.
    int dpi_x = 96, dpi_y = 96;
};

// The mutex guards the list and also the `objects` map of each target, since forget_object changes
// the maps of contexts other than the one being drawn on.
struct Targets {
    std::mutex mutex;
    std::vector<EmfTarget*> live;
};

Targets& targets() {
    // A function-local static is built at first use, and the language makes that first use
    // thread-safe.
    static Targets t;
    return t;
}

// Valid only for a context of this backend; the pointer is null again after emf_destroy.
EmfTarget* target(gdi_dc* dc) {
    return static_cast<EmfTarget*>(dc->backend_data);
}

// Keeps the first failure; answers whether the record went out.
bool note(EmfTarget* t, int status) {
    // Negative values are failures and the rest success, so the same test serves the creation
    // calls, whose success value is an object index. Later failures do not replace the first.
    if (status < 0 && t->status == EMF_OK) t->status = status;
    return status >= 0;
}

// A picture as a 24-bit bottom-up bitmap.
struct DibBuffer {
    std::vector<std::uint8_t> bits;
    EmfDib dib{};
};

// The resulting `dib` points into out->bits, so `out` has to stay alive and unchanged until the
// writer call has returned.
void to_dib(const Pixmap& pm, int dpi_x, int dpi_y, DibBuffer* out) {
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) with
    // the low two bits cleared gives 16. The padding stays zero from the assign below.
    const std::size_t stride = (static_cast<std::size_t>(pm.width) * 3 + 3) & ~std::size_t{3};
    out->bits.assign(stride * static_cast<std::size_t>(pm.height), 0);
    for (int y = 0; y < pm.height; ++y) {
        // Bottom-up order: with a height of 4, source row 0 lands in stored row 3.
        std::uint8_t* row = out->bits.data() + stride * static_cast<std::size_t>(pm.height - 1 - y);
        const std::uint32_t* src = pm.px.data() + static_cast<std::size_t>(y) * pm.width;
        for (int x = 0; x < pm.width; ++x) {
            // A 24-bit bitmap stores blue, green, red, which are the pixel's bytes from the lowest
            // up; the top byte is dropped.
            row[3 * x] = static_cast<std::uint8_t>(src[x]);
            row[3 * x + 1] = static_cast<std::uint8_t>(src[x] >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(src[x] >> 16);
        }
    }
    // The positive height marks the rows as bottom-up. Resolution is in pixels per metre: 96 dpi /
    // 0.0254 rounds to 3780.
    out->dib = EmfDib{pm.width,
                      pm.height,
                      24,
                      EMF_BI_RGB,
                      static_cast<std::int32_t>(std::lround(dpi_x / 0.0254)),
                      static_cast<std::int32_t>(std::lround(dpi_y / 0.0254)),
                      nullptr,
                      0,
                      out->bits.data(),
                      out->bits.size()};
}

// ---- objects ----

int write_pen(EmfTarget* t, const PenData& p) {
    // A plain pen fits the short record of style, width and colour; only an extended pen needs the
    // longer one with cap, join and dashes.
    if (!p.extended) {
        // Width 0 is the customary way to ask for a line one device pixel wide whatever the
        // mapping, so a cosmetic pen's own width is not used.
        const std::int32_t width = p.kind == GDI_PEN_COSMETIC ? 0 : p.width;
        return emf_create_pen(t->writer, static_cast<std::uint32_t>(p.style), width, p.color);
    }
    // The format has no triangle cap: the nearest, round, is recorded.
    const int cap = p.cap == GDI_CAP_TRIANGLE ? GDI_CAP_ROUND : p.cap;
    // The style word packs the dash style in the low bits, the cap from bit 8 and the join from
    // bit 12. A cap value of 1 and a join value of 2 add 0x100 and 0x2000, together 0x2100.
    std::uint32_t style = static_cast<std::uint32_t>(p.style) | (static_cast<std::uint32_t>(cap) << 8) |
                          (static_cast<std::uint32_t>(p.join) << 12);
    if (p.kind == GDI_PEN_GEOMETRIC) style |= EMF_PS_GEOMETRIC;
    // The format carries at most 16 dash entries; longer user styles keep their first 16.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(p.dashes.size(), 16));
    // A cosmetic extended pen is written with width 1, unlike the 0 of the short record. Without
    // dashes the pointer is null and the count 0.
    return emf_ext_create_pen(t->writer, style, p.kind == GDI_PEN_COSMETIC ? 1 : p.width, EMF_BS_SOLID,
                              p.color, 0, n ? p.dashes.data() : nullptr, n);
}

// Answers the new object's index, or a negative status that the caller hands to note().
int write_brush(EmfTarget* t, const BrushData& b) {
    switch (b.style) {
        case GDI_BS_SOLID:
            return emf_create_brush(t->writer, EMF_BS_SOLID, b.color, 0);
        case GDI_BS_HOLLOW:
            return emf_create_brush(t->writer, EMF_BS_NULL, 0, 0);
        case GDI_BS_HATCHED:
            return emf_create_brush(t->writer, EMF_BS_HATCHED, b.color, static_cast<std::uint32_t>(b.hatch));
        case GDI_BS_PATTERN: {
            DibBuffer d;
            // The pattern is stored as 24-bit pixels whatever its source was; `d` owns them and
            // lives until the record is written.
            to_dib(b.pattern, t->dpi_x, t->dpi_y, &d);
            return emf_create_dib_pattern_brush(t->writer, &d.dib, EMF_DIB_RGB_COLORS);
        }
    }
    // A style outside the four cases counts as a failed record, so closing the file will answer 0.
    return EMF_ERR_ARG;
}

// Handles pens and brushes only. Fonts pass by here because text_font writes them when text is
// first drawn with them.
void emf_select(gdi_dc* dc, const Object& o) {
    EmfTarget* t = target(dc);
    const bool pen = o.type == GDI_OBJ_PEN || o.type == GDI_OBJ_EXTPEN;
    if (!pen && o.type != GDI_OBJ_BRUSH) return;
    // Stock objects exist in every EMF player, so they are selected by their stock number and take
    // no entry in `objects` and no delete record. The colour is what tells the grey brush from the
    // white one.
    if (o.stock) {  // the facade's defaults, the black pen and the white brush, and the grey brush
        const bool grey = !pen && o.brush.color == gdi_rgb(128, 128, 128);
        note(t, emf_select_object(t->writer, pen ? EMF_BLACK_PEN : grey ? EMF_GRAY_BRUSH : EMF_WHITE_BRUSH));
        return;
    }
    std::uint32_t index;
    {
        // Lookup, creation and insertion share one lock, because forget_object may be changing
        // this map for an object dying elsewhere.
        std::lock_guard<std::mutex> lock(targets().mutex);
        auto it = t->objects.find(o.id);
        if (it != t->objects.end()) {
            index = it->second;
        } else {
            const int made = pen ? write_pen(t, o.pen) : write_brush(t, o.brush);
            // A failed creation leaves no map entry, so nothing is selected now and a later
            // selection tries to create the object again.
            if (!note(t, made)) return;
            index = static_cast<std::uint32_t>(made);
            t->objects.emplace(o.id, index);
        }
    }
    // The object is created once, but a select record is written for each selection.
    note(t, emf_select_object(t->writer, index));
}

// ---- mapping and modes ----

void emf_map_mode(gdi_dc* dc, int mode) {
    note(target(dc), emf_set_map_mode(target(dc)->writer, static_cast<std::uint32_t>(mode)));
}
void emf_window_ext(gdi_dc* dc, int cx, int cy) {
    note(target(dc), emf_set_window_ext(target(dc)->writer, cx, cy));
}
void emf_viewport_ext(gdi_dc* dc, int cx, int cy) {
    note(target(dc), emf_set_viewport_ext(target(dc)->writer, cx, cy));
}
void emf_window_org(gdi_dc* dc, int x, int y) {
    note(target(dc), emf_set_window_org(target(dc)->writer, x, y));
}
void emf_viewport_org(gdi_dc* dc, int x, int y) {
    note(target(dc), emf_set_viewport_org(target(dc)->writer, x, y));
}

// The file has no graphics mode: it carries the world transform in effect (the identity in the
// compatible mode).
void emf_world(gdi_dc* dc) {
    EmfTarget* t = target(dc);
    EmfXform x{1, 0, 0, 1, 0, 0};
    if (dc->st.graphics_mode == GDI_GM_ADVANCED) {
        const gdi_xform& w = dc->st.world;
        x = EmfXform{w.m11, w.m12, w.m21, w.m22, w.dx, w.dy};
    }
    const EmfXform& o = t->world;
    // An unchanged transform writes nothing. The comparison is exact, so even a tiny difference
    // yields a new record.
    if (x.m11 == o.m11 && x.m12 == o.m12 && x.m21 == o.m21 && x.m22 == o.m22 && x.dx == o.dx && x.dy == o.dy)
        return;
    // The remembered transform moves only when the record went out; after a failure the next call
    // still sees a difference and writes again.
    if (note(t, emf_set_world_transform(t->writer, &x))) t->world = x;
}

// The value goes into the record unchanged, so the facade's mode constants have to agree with
// those of the EMF format.
void emf_mode(gdi_dc* dc, ModeKind kind, std::uint32_t v) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    switch (kind) {
        case ModeKind::Rop2:
            note(t, emf_set_rop2(w, v));
            break;
        case ModeKind::BkMode:
            note(t, emf_set_bk_mode(w, v));
            break;
        case ModeKind::BkColor:
            note(t, emf_set_bk_color(w, v));
            break;
        case ModeKind::TextColor:
            note(t, emf_set_text_color(w, v));
            break;
        case ModeKind::TextAlign:
            note(t, emf_set_text_align(w, v));
            break;
        case ModeKind::FillMode:
            note(t, emf_set_poly_fill_mode(w, v));
            break;
        case ModeKind::ArcDirection:
            note(t, emf_set_arc_direction(w, v));
            break;
        case ModeKind::MiterLimit:
            note(t, emf_set_miter_limit(w, v));
            break;
        case ModeKind::StretchMode:
            note(t, emf_set_stretch_blt_mode(w, v));
            break;
    }
}

void emf_save(gdi_dc* dc) {
    EmfTarget* t = target(dc);
    // The stacks grow only after the record is written, which keeps their depth equal to the
    // number of open saves in the file.
    if (note(t, emf_save_dc(t->writer))) {
        t->saved_world.push_back(t->world);
        t->saved_font.push_back(t->font);
    }
}

// `popped` counts the levels to undo, and the record carries it negated, meaning relative to the
// current level. With three saves open and popped = 2, the record says -2, `keep` is 1, entry 1
// becomes current and one entry remains.
void emf_restore(gdi_dc* dc, int popped) {
    EmfTarget* t = target(dc);
    // A count that does not match the saves in the file writes no record and marks the file as
    // failed.
    if (popped < 1 || static_cast<std::size_t>(popped) > t->saved_world.size()) {
        note(t, EMF_ERR_STATE);
        return;
    }
    if (!note(t, emf_restore_dc(t->writer, -popped))) return;
    const std::size_t keep = t->saved_world.size() - static_cast<std::size_t>(popped);
    // Entry `keep` was stored by the oldest of the popped saves, so it holds the state to return
    // to. It has to be read before the resize drops it.
    t->world = t->saved_world[keep];
    t->font = t->saved_font[keep];
    t->saved_world.resize(keep);
    t->saved_font.resize(keep);
}

// ---- paths and clipping ----

void emf_path(gdi_dc* dc, PathOp op, int mode) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    // Only SelectClip uses `mode`, which says how the path combines with the clipping already
    // there.
    switch (op) {
        case PathOp::Begin:
            note(t, emf_begin_path(w));
            break;
        case PathOp::End:
            note(t, emf_end_path(w));
            break;
        case PathOp::CloseFigure:
            note(t, emf_close_figure(w));
            break;
        case PathOp::Abort:
            note(t, emf_abort_path(w));
            break;
        case PathOp::Stroke:
            note(t, emf_stroke_path(w));
            break;
        case PathOp::Fill:
            note(t, emf_fill_path(w));
            break;
        case PathOp::StrokeAndFill:
            note(t, emf_stroke_and_fill_path(w));
            break;
        case PathOp::Flatten:
            note(t, emf_flatten_path(w));
            break;
        case PathOp::SelectClip:
            note(t, emf_select_clip_path(w, static_cast<std::uint32_t>(mode)));
            break;
    }
}

// A null region and an empty one mean different things: null is written with no rectangles at all,
// which in copy mode removes the clipping.
void emf_clip(gdi_dc* dc, const Region* region, int mode) {
    EmfTarget* t = target(dc);
    std::vector<EmfRect> boxes;
    if (region) {
        region->for_each_rect([&](int l, int tp, int r, int b) { boxes.push_back(EmfRect{l, tp, r, b}); });
        // Without this zero-sized box an empty region would be written like a null one and would
        // show everything instead of nothing.
        if (boxes.empty()) boxes.push_back(EmfRect{0, 0, 0, 0});  // an empty region: nothing visible
    }
    note(t,
         emf_ext_select_clip_rgn(t->writer, boxes.empty() ? nullptr : boxes.data(),
                                 static_cast<std::uint32_t>(boxes.size()), static_cast<std::uint32_t>(mode)));
}

// ---- primitives ----

void emf_move_to_rec(gdi_dc* dc, int x, int y) {
    note(target(dc), emf_move_to(target(dc)->writer, x, y));
}
void emf_line_to_rec(gdi_dc* dc, int x, int y) {
    note(target(dc), emf_line_to(target(dc)->writer, x, y));
}

void emf_poly(gdi_dc* dc, PolyKind kind, const gdi_point* points, int count, const std::uint32_t* counts,
              int figures) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    // The points are copied one by one into the writer's own type, so the two layouts need not
    // match.
    std::vector<EmfPoint> pts(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) pts[static_cast<std::size_t>(i)] = EmfPoint{points[i].x, points[i].y};
    const std::uint32_t n = static_cast<std::uint32_t>(count);
    switch (kind) {
        case PolyKind::Polyline:
            note(t, emf_polyline(w, pts.data(), n));
            break;
        case PolyKind::Polygon:
            note(t, emf_polygon(w, pts.data(), n));
            break;
        case PolyKind::PolyPolyline:
            // The writer gets the figure lengths but not the total, so the entries of `counts`
            // must add up to no more than `count`: lengths 3 and 4 need 7 points.
            note(t, emf_poly_polyline(w, pts.data(), counts, static_cast<std::uint32_t>(figures)));
            break;
        case PolyKind::PolyPolygon:
            note(t, emf_poly_polygon(w, pts.data(), counts, static_cast<std::uint32_t>(figures)));
            break;
        case PolyKind::Bezier:
            note(t, emf_poly_bezier(w, pts.data(), n));
            break;
        case PolyKind::PolylineTo:
            note(t, emf_polyline_to(w, pts.data(), n));
            break;
        case PolyKind::BezierTo:
            note(t, emf_poly_bezier_to(w, pts.data(), n));
            break;
    }
}

// `s` and `e` give the radial end points for arcs, pies and chords; the rectangle and the ellipse
// ignore them.
void emf_box(gdi_dc* dc, BoxKind kind, const gdi_rect& b, gdi_point s, gdi_point e) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    const EmfRect r{b.left, b.top, b.right, b.bottom};
    switch (kind) {
        case BoxKind::Rectangle:
            note(t, emf_rectangle(w, r));
            break;
        case BoxKind::Ellipse:
            note(t, emf_ellipse(w, r));
            break;
        case BoxKind::Arc:
            note(t, emf_arc(w, r, EmfPoint{s.x, s.y}, EmfPoint{e.x, e.y}));
            break;
        case BoxKind::Pie:
            note(t, emf_pie(w, r, EmfPoint{s.x, s.y}, EmfPoint{e.x, e.y}));
            break;
        case BoxKind::Chord:
            note(t, emf_chord(w, r, EmfPoint{s.x, s.y}, EmfPoint{e.x, e.y}));
            break;
    }
}

void emf_pixel(gdi_dc* dc, int x, int y, gdi_color color) {
    note(target(dc), emf_set_pixel(target(dc)->writer, x, y, color));
}

// Which fields of the call hold values depends on its kind: `v` has two in use for a rounded
// rectangle and four for scaling an extent, while `a` is an arc end point, the centre of an angle
// arc or a clip offset.
void emf_extra(gdi_dc* dc, const ExtraCall& c) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    const EmfRect r{c.box.left, c.box.top, c.box.right, c.box.bottom};
    switch (c.kind) {
        case ExtraKind::RoundRect:
            note(t, emf_round_rect(w, r, c.v[0], c.v[1]));
            break;
        case ExtraKind::ArcTo:
            note(t, emf_arc_to(w, r, EmfPoint{c.a.x, c.a.y}, EmfPoint{c.b.x, c.b.y}));
            break;
        case ExtraKind::AngleArc:
            note(t, emf_angle_arc(w, EmfPoint{c.a.x, c.a.y}, c.radius, c.start, c.sweep));
            break;
        case ExtraKind::PolyDraw: {
            // `types` is passed on as it is and runs parallel to the points, one entry for each.
            std::vector<EmfPoint> pts(static_cast<std::size_t>(c.count));
            for (int i = 0; i < c.count; ++i)
                pts[static_cast<std::size_t>(i)] = EmfPoint{c.points[i].x, c.points[i].y};
            note(t, emf_poly_draw(w, pts.data(), c.types, static_cast<std::uint32_t>(c.count)));
            break;
        }
        case ExtraKind::ScaleWindowExt:
        case ExtraKind::ScaleViewportExt:
            // The flag picks the viewport extent when true and the window extent when false; the
            // four values keep their order.
            note(t,
                 emf_scale_extent(w, c.kind == ExtraKind::ScaleViewportExt, c.v[0], c.v[1], c.v[2], c.v[3]));
            break;
        case ExtraKind::OffsetClip:
            note(t, emf_offset_clip_rgn(w, c.a.x, c.a.y));
            break;
        case ExtraKind::MetaRgn:
            note(t, emf_set_meta_rgn(w));
            break;
    }
}

// ---- bitmaps ----

int emf_blt(gdi_dc* dc, const BltCall& c) {
    EmfTarget* t = target(dc);
    EmfWriter* w = t->writer;
    // The source box starts as zero and is filled in by the branches that have a source picture.
    EmfBlt b{c.dx, c.dy, c.dw, c.dh, 0, 0, 0, 0};
    // The caller's bitmap keeps its own bit depth and palette here, while the other kinds go out
    // as 24-bit pixels.
    if (c.kind == BltKind::StretchDibBits) {
        const gdi_bitmap_info& info = *c.info;
        std::int64_t stride = gdi_dib_row_bytes(info.width, info.bit_count);
        // A negative row size means the format cannot be laid out. The call answers 0 but the file
        // is not marked as failed, as nothing was sent to the writer.
        if (stride < 0) return 0;
        std::vector<std::uint32_t> colors;
        // Only depths up to 8 bits index a palette; for deeper ones the table stays empty and is
        // passed as null.
        if (info.bit_count <= 8)
            for (int i = 0; i < info.palette_count; ++i) {
                const gdi_rgbquad& q = info.palette[i];
                // Blue sits in the low byte, as in a bitmap's colour table: red 0x11, green 0x22,
                // blue 0x33 become 0x00112233.
                colors.push_back(q.blue | (std::uint32_t{q.green} << 8) | (std::uint32_t{q.red} << 16));
            }
        // A top-down bitmap has a negative height. The sign stays in the header below, but the
        // byte count needs the absolute value.
        const std::uint64_t rows =
            static_cast<std::uint64_t>(std::llabs(static_cast<long long>(info.height)));
        const auto* bits = static_cast<const std::uint8_t*>(c.bits);
        int bit_count = info.bit_count;
        std::vector<std::uint8_t> widened;
        if (bit_count == 2) {
            // The file format has no 2-bit bitmaps: each pixel becomes a nibble.
            const std::int64_t wide = gdi_dib_row_bytes(info.width, 4);
            if (wide < 0) return 0;
            // The zero fill matters because the nibbles are combined with OR below.
            widened.assign(static_cast<std::size_t>(wide) * rows, 0);
            for (std::uint64_t r = 0; r < rows; ++r) {
                const std::uint8_t* in = bits + r * static_cast<std::uint64_t>(stride);
                std::uint8_t* out = widened.data() + r * static_cast<std::uint64_t>(wide);
                for (int x = 0; x < info.width; ++x) {
                    // The leftmost pixel is in the highest bits. The byte 0x1B holds pixels 0, 1,
                    // 2, 3 and becomes the two bytes 0x01 and 0x23; the values are unchanged, so
                    // the same palette still fits.
                    const int v = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    out[x >> 1] |= static_cast<std::uint8_t>((x & 1) ? v : v << 4);
                }
            }
            // Pointer, stride and depth change together, since the header and byte count below are
            // built from all three. `widened` is declared outside this block so that the pointer
            // is still good when the record is written.
            bits = widened.data();
            stride = wide;
            bit_count = 4;
        }
        const EmfDib dib{info.width,
                         info.height,
                         static_cast<std::uint16_t>(bit_count),
                         EMF_BI_RGB,
                         static_cast<std::int32_t>(std::lround(t->dpi_x / 0.0254)),
                         static_cast<std::int32_t>(std::lround(t->dpi_y / 0.0254)),
                         colors.empty() ? nullptr : colors.data(),
                         static_cast<std::uint32_t>(colors.size()),
                         bits,
                         static_cast<std::uint64_t>(stride) * rows};
        // The source box is recorded as the caller gave it, so any scaling is left to the player.
        b.x_src = c.sx;
        b.y_src = c.sy;
        b.cx_src = c.sw;
        b.cy_src = c.sh;
        return note(t, emf_stretch_dibits(w, b, &dib, EMF_DIB_RGB_COLORS, c.rop)) ? 1 : 0;
    }
    // Without source pixels the operation works on the brush and the destination alone, so the
    // record carries no bitmap.
    if (!c.pixels)
        return note(t, emf_bit_blt(w, b, nullptr, EMF_DIB_RGB_COLORS, c.rop, dc->st.bk_color)) ? 1 : 0;
    DibBuffer d;
    to_dib(*c.pixels, t->dpi_x, t->dpi_y, &d);
    // The pixmap as a whole is the source, hence the source origin of zero. Its size may differ
    // from the destination box, which is why even a plain BitBlt is written as a stretch below.
    b.cx_src = c.pixels->width;
    b.cy_src = c.pixels->height;
    // This stays in force when a parallelogram call brings no points, and the file is then marked
    // as failed.
    int st = EMF_ERR_ARG;
    switch (c.kind) {
        case BltKind::BitBlt:
        case BltKind::StretchBlt:
            st = emf_stretch_blt(w, b, &d.dib, EMF_DIB_RGB_COLORS, c.rop, dc->st.bk_color);
            break;
        case BltKind::Transparent:
            st = emf_transparent_blt(w, b, &d.dib, EMF_DIB_RGB_COLORS, c.value);
            break;
        case BltKind::Alpha:
            // For this kind `value` is the constant alpha, cut to 8 bits; for the transparent kind
            // it is the colour to leave out.
            st = emf_alpha_blend(w, b, &d.dib, EMF_DIB_RGB_COLORS,
                                 emf_blend_function(static_cast<std::uint8_t>(c.value), 0));
            break;
        case BltKind::Plg: {
            if (!c.points) break;
            // Three corners define the parallelogram: upper left, upper right and lower left of
            // the source; the fourth follows from them.
            const EmfPoint pts[3] = {{c.points[0].x, c.points[0].y},
                                     {c.points[1].x, c.points[1].y},
                                     {c.points[2].x, c.points[2].y}};
            st = emf_plg_blt(w, pts, 0, 0, c.pixels->width, c.pixels->height, &d.dib, EMF_DIB_RGB_COLORS,
                             dc->st.bk_color);
            break;
        }
        // This kind has already returned above.
        case BltKind::StretchDibBits:
            break;
    }
    return note(t, st) ? 1 : 0;
}

// ---- text ----

// Logical units per device pixel along a base line at the escapement (tenths of a degree).
double logical_per_pixel(gdi_dc* dc, int escapement) {
    // Tenths of a degree to radians: 900 gives half of pi.
    const double e = escapement * 3.14159265358979323846 / 1800.0;
    // Subtracting the mapped origin removes the translation, leaving only scale and rotation.
    const gdi_geom::DPoint o = to_device(dc, 0, 0);
    // Y is negated because escapement turns counter-clockwise while y grows downwards in the
    // default mapping.
    const gdi_geom::DPoint p = to_device(dc, 10000 * std::cos(e), -10000 * std::sin(e));
    const double len = std::hypot(p.x - o.x, p.y - o.y);
    // If the 10000-unit probe covers 5000 pixels, the answer is 2 units per pixel. A mapping that
    // collapses it to nothing answers 1 rather than dividing by zero.
    return len > 0 ? 10000 / len : 1;
}

// Writes and selects the run's font when the file does not have it selected.
bool text_font(gdi_dc* dc, EmfTarget* t, gdi_obj font) {
    // A zero handle never counts as selected, even though `font` is zero at the start.
    if (t->font == font && font) return true;
    Object* o = find_any(font);
    if (!o || o->type != GDI_OBJ_FONT) return false;
    std::uint32_t index;
    {
        // The same lock as in emf_select, as fonts share the `objects` map with pens and brushes.
        std::lock_guard<std::mutex> lock(targets().mutex);
        auto it = t->objects.find(font);
        if (it != t->objects.end()) {
            index = it->second;
        } else {
            const FntLogFont& lf = o->font.lf;
            EmfLogFont f{};
            f.height = lf.height;
            if (f.height == 0) {  // the default cell of 16 pixels, in logical units
                const gdi_geom::DPoint a = to_device(dc, 0, 0), b = to_device(dc, 0, 10000);
                const double px = std::fabs(b.y - a.y);
                // At one unit per pixel the probe spans 10000 pixels and the height is 16; at two
                // pixels per unit it spans 20000 and the height is 8. The mapping in effect at the
                // font's first use decides, since the font is written just once.
                f.height = px > 0 ? static_cast<std::int32_t>(std::lround(16 * 10000 / px)) : 16;
            }
            f.width = lf.width;
            f.escapement = lf.escapement;
            f.orientation = lf.orientation;
            f.weight = lf.weight;
            f.italic = lf.italic;
            f.underline = lf.underline;
            f.strike_out = lf.strike_out;
            f.char_set = lf.char_set;
            for (std::size_t i = 0; i < 32 && i < FNT_FACESIZE; ++i) f.face_name[i] = lf.face_name[i];
            // The terminator takes the last place, so at most 31 characters of a face name are
            // kept.
            f.face_name[31] = u'\0';
            const int made = emf_create_font(t->writer, &f);
            if (!note(t, made)) return false;
            index = static_cast<std::uint32_t>(made);
            t->objects.emplace(font, index);
        }
    }
    if (!note(t, emf_select_object(t->writer, index))) return false;
    // Remembered only after the select record went out, so a failed selection is tried again at
    // the next text output.
    t->font = font;
    return true;
}

// The font has to be selected in the file before the text record, and a run without a usable font
// writes no record and answers 0.
int emf_text(gdi_dc* dc, const TextRun& run) {
    EmfTarget* t = target(dc);
    if (!text_font(dc, t, run.font)) return 0;
    // The limit is checked before the advance array is allocated, and it keeps the later cast of
    // the count to 32 bits exact.
    if (run.count > 0x3FFFFFF) return 0;
    // Advances in logical units: the caller's, or the device ones taken back through the mapping
    // with the rounding carried along so that the whole stays right.
    std::vector<std::int32_t> dx(run.count);
    if (run.dx) {
        for (std::size_t i = 0; i < run.count; ++i) dx[i] = run.dx[i];
    } else {
        const Object* o = find_any(run.font);
        // Device advances run along the base line, so the scale is measured in the direction of
        // the font's escapement.
        const double k = logical_per_pixel(dc, o ? o->font.lf.escapement : 0);
        double exact = 0;
        std::int64_t written = 0;
        for (std::size_t i = 0; i < run.count; ++i) {
            exact += run.advances[i] * k;
            // Rounding the running total instead of each advance stops errors from piling up.
            // Three advances of 3 pixels at 0.5 units each give totals of 1.5, 3 and 4.5, rounded
            // to 2, 3 and 5, so the advances are 2, 1 and 2: 5 in all, where rounding singly would
            // give 6.
            const std::int64_t upto = std::llround(exact);
            dx[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(upto - written, INT32_MIN, INT32_MAX));
            written = upto;
        }
    }
    const EmfRect rect{run.rect.left, run.rect.top, run.rect.right, run.rect.bottom};
    // Only the opaque and clipped flags reach the file; other option bits of the run are dropped.
    const std::uint32_t options = run.options & (EMF_ETO_OPAQUE | EMF_ETO_CLIPPED);
    return note(t,
                emf_ext_text_out_w(t->writer, run.x, run.y, options, run.has_rect ? &rect : nullptr, run.text,
                                   static_cast<std::uint32_t>(run.count), run.count ? dx.data() : nullptr))
               ? 1
               : 0;
}

// The entries are matched by position, so their order has to follow the fields of Recorder.
const Recorder kEmfRecorder = {
    emf_map_mode, emf_window_ext, emf_viewport_ext, emf_window_org,  emf_viewport_org,
    emf_world,    emf_select,     emf_mode,         emf_save,        emf_restore,
    emf_path,     emf_clip,       emf_move_to_rec,  emf_line_to_rec, emf_poly,
    emf_box,      emf_pixel,      emf_blt,          emf_extra,
};

// ---- the backend row: drawing has been recorded in logical form already ----

int emf_fill(gdi_dc*, const Shape&, bool, const BrushData&) {
    // Answering 1 lets the caller count the drawing as done.
    return 1;
}
int emf_stroke(gdi_dc*, const Shape&, const StrokePen&) {
    return 1;
}
int emf_set_pixel_dev(gdi_dc*, int, int, gdi_color) {
    return 1;
}
int emf_blit_dev(gdi_dc*, const Pixmap&, int, int, std::uint32_t) {
    return 1;
}
int emf_blend_dev(gdi_dc*, const Pixmap&, int, int, int) {
    return 1;
}
// A comment reaches the file through the backend row, as the recorder table has no entry for it.
int emf_comment_rec(gdi_dc* dc, std::uint32_t size, const void* data) {
    return note(target(dc), emf_comment(target(dc)->writer, data, size)) ? 1 : 0;
}
Pixmap* emf_surface(gdi_dc*) {
    // The context has no pixels to hand out.
    return nullptr;
}

void emf_destroy(gdi_dc* dc) {
    EmfTarget* t = target(dc);
    // A context whose target is already gone, or was never attached, has nothing to free.
    if (!t) return;
    {
        Targets& all = targets();
        std::lock_guard<std::mutex> lock(all.mutex);
        // The target leaves the list under the lock before it is freed, so forget_object can no
        // longer come upon it.
        all.live.erase(std::remove(all.live.begin(), all.live.end(), t), all.live.end());
    }
    // Nothing is finished or saved here, so a context deleted without closing loses its picture.
    emf_writer_destroy(t->writer);
    delete t;
    dc->backend_data = nullptr;
}

}  // namespace

// Matched by position, like the recorder table that it points to.
const Backend kEmfBackend = {"enhanced metafile", emf_fill,        emf_stroke,  emf_set_pixel_dev,
                             emf_blit_dev,        emf_comment_rec, emf_surface, emf_text,
                             emf_blend_dev,       &kEmfRecorder,   emf_destroy, nullptr};

// One facade object may be in use in several open files, each with its own index for it, so the
// whole list is walked and each file that knows the object gets its own delete record.
void forget_object(gdi_obj h) {
    Targets& all = targets();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (EmfTarget* t : all.live) {
        auto it = t->objects.find(h);
        if (it == t->objects.end()) continue;
        if (!t->closed) note(t, emf_delete_object(t->writer, it->second));
        // The entry has to go, or a later object that happened to get the same handle would be
        // taken for this one.
        t->objects.erase(it);
        // For the same reason the selected font is forgotten, which makes the next text output
        // select its font anew.
        if (t->font == h) t->font = 0;
    }
}

}  // namespace gdi_impl

using namespace gdi_impl;

// Answers null for an invalid reference, an empty path or a writer that could not be created.
// Otherwise the caller owns the context and ends it by closing or deleting it.
gdi_dc* gdi_create_enh_metafile(gdi_dc* reference, const char* path, const gdi_rect* frame,
                                const char16_t* description, std::uint32_t description_length) {
    GDI_CALL(gdi_dc*, "create_enh_metafile",
             fmt("%s %s", reference ? dc_text(reference).c_str() : "null", path ? path : "memory"));
    gdi_surface_desc d{1024, 768, 96, 96, GDI_OBJ_ENHMETADC, 0};
    if (reference) {
        if (!valid(reference)) GDI_RET(static_cast<gdi_dc*>(nullptr));
        const IRect r = surface_rect(reference);
        // At least one pixel each way, so that an empty reference surface still gives a usable
        // device size.
        d.width = std::max(1, r.right);
        d.height = std::max(1, r.bottom);
        d.dpi_x = reference->desc.dpi_x;
        d.dpi_y = reference->desc.dpi_y;
        d.is_printer = reference->desc.is_printer;
    }
    // An empty string is refused because an empty `path` in the target stands for a picture kept
    // in memory.
    if (path && !*path) GDI_RET(static_cast<gdi_dc*>(nullptr));
    EmfWriterOptions opt{};
    opt.device_pixels = EmfSize{d.width, d.height};
    // Pixels to millimetres through the resolution: 1024 pixels at 96 dpi are 270.9, rounded to
    // 271, and 768 are 203.2, rounded to 203. The lower limit of 1 keeps a tiny surface from
    // rounding to zero.
    opt.device_millimetres = EmfSize{std::max(1, static_cast<int>(std::lround(d.width * 25.4 / d.dpi_x))),
                                     std::max(1, static_cast<int>(std::lround(d.height * 25.4 / d.dpi_y)))};
    if (frame) {
        opt.has_frame = true;
        opt.frame = EmfRect{frame->left, frame->top, frame->right, frame->bottom};
    }
    opt.description = description;
    opt.description_length = description ? description_length : 0;
    auto* t = new EmfTarget;
    t->writer = emf_writer_create(&opt);
    if (!t->writer) {
        // The target is not in the live list yet, so a plain delete is enough.
        delete t;
        GDI_RET(static_cast<gdi_dc*>(nullptr));
    }
    if (path) t->path = path;
    t->dpi_x = d.dpi_x;
    t->dpi_y = d.dpi_y;
    {
        Targets& all = targets();
        std::lock_guard<std::mutex> lock(all.mutex);
        all.live.push_back(t);
    }
    gdi_dc* dc = new_context(&kEmfBackend, d, false);
    // The recorder functions read the target from here, so it has to be in place before the
    // context is handed out.
    dc->backend_data = t;
    GDI_RET(dc);
}

int gdi_close_enh_metafile(gdi_dc* dc, std::vector<std::uint8_t>* bytes) {
    GDI_CALL(int, "close_enh_metafile", dc_text(dc));
    // A context of another backend is refused and left as it is, not deleted.
    if (!valid(dc) || dc->backend != &kEmfBackend) GDI_RET(0);
    EmfTarget* t = target(dc);
    {
        std::lock_guard<std::mutex> lock(targets().mutex);
        // Deleting an object the file still selects is allowed: players let go of it at the end.
        std::vector<std::uint32_t> left;
        for (const auto& [obj, index] : t->objects) left.push_back(index);
        // The map has no fixed order, so sorting by index gives the delete records a repeatable
        // one.
        std::sort(left.begin(), left.end());
        for (std::uint32_t index : left) note(t, emf_delete_object(t->writer, index));
        t->objects.clear();
        t->closed = true;
    }
    // Finishing is attempted even after an earlier failure, but the status still remembers that
    // failure.
    note(t, emf_writer_finish(t->writer));
    // The file is saved only when nothing has failed so far, finishing included; a failed save is
    // noted in turn and makes the answer 0.
    if (t->status == EMF_OK && !t->path.empty()) note(t, emf_writer_save(t->writer, t->path.c_str()));
    if (bytes) {
        std::uint64_t size = 0;
        // The writer owns this memory, so the copy has to be made before the context is deleted.
        // It does not depend on the status: after a failure `bytes` still gets whatever the writer
        // hands out, or is emptied when that is null.
        const std::uint8_t* data = emf_writer_data(t->writer, &size);
        if (data)
            bytes->assign(data, data + size);
        else
            bytes->clear();
    }
    // Read now because deleting the context frees the target along with it.
    const bool ok = t->status == EMF_OK;
    delete_context(dc);
    GDI_RET(ok ? 1 : 0);
}
