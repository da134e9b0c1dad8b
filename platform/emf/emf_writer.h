// Our writer of Enhanced Metafiles. A writer collects records in memory, field
// by field; finishing it adds the end-of-file record and fills the header's
// totals (bytes, records, handles, bounds, frame). Every call answers a status
// (EMF_OK or a negative code, see emf_format.h); object creators answer the
// new object's index (1 and above) or a negative code. A refused call writes
// nothing. Coordinates are logical units; the writer follows the mapping
// records and the world transform to keep the picture's bounds in device
// pixels.
#pragma once

#include <cstdint>

#include "platform/emf/emf_format.h"

struct EmfWriter;

struct EmfWriterOptions {
    // The reference device: its size in pixels and in millimetres. Zero or
    // below gives 1024 x 768 pixels and 320 x 240 mm.
    EmfSize device_pixels;
    EmfSize device_millimetres;
    // The picture frame in 0.01 mm (inclusive). When has_frame is false the
    // frame is derived from the bounds at the end.
    bool has_frame;
    EmfRect frame;
    // An optional description (UTF-16, may hold the customary NUL between the
    // application and the picture name); description_length units are kept
    // and a terminating NUL is added when missing.
    const char16_t* description;
    std::uint32_t description_length;
};

// A writer; options may be null for the defaults. Null when memory fails.
EmfWriter* emf_writer_create(const EmfWriterOptions* options);
void emf_writer_destroy(EmfWriter* writer);
// Adds the end-of-file record and completes the header; later drawing calls
// answer EMF_ERR_STATE. Finishing twice is harmless.
int emf_writer_finish(EmfWriter* writer);
// The finished file's bytes (null until finished), valid until destroy.
const std::uint8_t* emf_writer_data(const EmfWriter* writer, std::uint64_t* size);
// Finishes when needed and writes the file.
int emf_writer_save(EmfWriter* writer, const char* path);
// Records written so far (the header included), and the current device bounds
// ({0,0,-1,-1} while nothing is drawn): what was drawn, less what the clip and
// the meta region (followed by their boxes) leave out.
std::uint32_t emf_writer_record_count(const EmfWriter* writer);
EmfRect emf_writer_bounds(const EmfWriter* writer);

// Mapping.
int emf_set_map_mode(EmfWriter* w, std::uint32_t mode);
int emf_set_window_org(EmfWriter* w, std::int32_t x, std::int32_t y);
int emf_set_window_ext(EmfWriter* w, std::int32_t cx, std::int32_t cy);
int emf_set_viewport_org(EmfWriter* w, std::int32_t x, std::int32_t y);
int emf_set_viewport_ext(EmfWriter* w, std::int32_t cx, std::int32_t cy);
int emf_set_world_transform(EmfWriter* w, const EmfXform* xform);
int emf_modify_world_transform(EmfWriter* w, const EmfXform* xform, std::uint32_t mode);

// Objects. Indices come from the writer's handle table (lowest free first).
int emf_create_pen(EmfWriter* w, std::uint32_t style, std::int32_t width, std::uint32_t color);
// A pen with a brush style and, for EMF_PS_USERSTYLE, dash and gap lengths.
int emf_ext_create_pen(EmfWriter* w, std::uint32_t style, std::uint32_t width, std::uint32_t brush_style,
                       std::uint32_t color, std::uint32_t hatch, const std::uint32_t* style_entries,
                       std::uint32_t style_count);
int emf_create_brush(EmfWriter* w, std::uint32_t style, std::uint32_t color, std::uint32_t hatch);
int emf_create_dib_pattern_brush(EmfWriter* w, const EmfDib* dib, std::uint32_t usage);
int emf_create_font(EmfWriter* w, const EmfLogFont* font);
// A created index or a stock object (EMF_STOCK | n).
int emf_select_object(EmfWriter* w, std::uint32_t index);
int emf_delete_object(EmfWriter* w, std::uint32_t index);
// CreatePalette: entries with red in the low byte (flags in the high byte);
// the object index. SelectPalette: that index or EMF_DEFAULT_PALETTE.
int emf_create_palette(EmfWriter* w, const std::uint32_t* entries, std::uint32_t count);
int emf_select_palette(EmfWriter* w, std::uint32_t index);

// Modes.
int emf_set_bk_mode(EmfWriter* w, std::uint32_t mode);
int emf_set_bk_color(EmfWriter* w, std::uint32_t color);
int emf_set_text_color(EmfWriter* w, std::uint32_t color);
int emf_set_rop2(EmfWriter* w, std::uint32_t rop2);
int emf_set_poly_fill_mode(EmfWriter* w, std::uint32_t mode);
int emf_set_arc_direction(EmfWriter* w, std::uint32_t direction);
int emf_set_text_align(EmfWriter* w, std::uint32_t align);
int emf_set_stretch_blt_mode(EmfWriter* w, std::uint32_t mode);
int emf_set_miter_limit(EmfWriter* w, std::uint32_t limit);
int emf_set_brush_org(EmfWriter* w, std::int32_t x, std::int32_t y);

// State: restore takes a negative relative level (-1 the last save) or a
// positive absolute one; a level that was never saved is refused.
int emf_save_dc(EmfWriter* w);
int emf_restore_dc(EmfWriter* w, std::int32_t level);

// Paths and clipping.
int emf_begin_path(EmfWriter* w);
int emf_end_path(EmfWriter* w);
int emf_close_figure(EmfWriter* w);
int emf_abort_path(EmfWriter* w);
int emf_stroke_path(EmfWriter* w);
int emf_fill_path(EmfWriter* w);
int emf_stroke_and_fill_path(EmfWriter* w);
// Turns the curves of the closed path into line segments.
int emf_flatten_path(EmfWriter* w);
// The closed path becomes the area its stroke with the current pen covers.
int emf_widen_path(EmfWriter* w);
int emf_select_clip_path(EmfWriter* w, std::uint32_t mode);
int emf_intersect_clip_rect(EmfWriter* w, const EmfRect& box);
int emf_exclude_clip_rect(EmfWriter* w, const EmfRect& box);
// A region of device-unit boxes combined with the clip; with no boxes and
// EMF_RGN_COPY the clip returns to the whole surface.
// OffsetClipRgn (logical offset), SetMetaRgn.
int emf_offset_clip_rgn(EmfWriter* w, std::int32_t dx, std::int32_t dy);
int emf_set_meta_rgn(EmfWriter* w);
// ScaleViewportExtEx (viewport) or ScaleWindowExtEx: extent x num / denom.
int emf_scale_extent(EmfWriter* w, bool viewport, std::int32_t x_num, std::int32_t x_denom,
                     std::int32_t y_num, std::int32_t y_denom);
int emf_ext_select_clip_rgn(EmfWriter* w, const EmfRect* boxes, std::uint32_t count, std::uint32_t mode);

// Primitives. Point lists go out in 16-bit form when every point fits.
int emf_move_to(EmfWriter* w, std::int32_t x, std::int32_t y);
int emf_line_to(EmfWriter* w, std::int32_t x, std::int32_t y);
int emf_polyline(EmfWriter* w, const EmfPoint* points, std::uint32_t count);
int emf_polyline_to(EmfWriter* w, const EmfPoint* points, std::uint32_t count);
int emf_polygon(EmfWriter* w, const EmfPoint* points, std::uint32_t count);
int emf_poly_bezier(EmfWriter* w, const EmfPoint* points, std::uint32_t count);
int emf_poly_bezier_to(EmfWriter* w, const EmfPoint* points, std::uint32_t count);
int emf_poly_polyline(EmfWriter* w, const EmfPoint* points, const std::uint32_t* counts, std::uint32_t polys);
int emf_poly_polygon(EmfWriter* w, const EmfPoint* points, const std::uint32_t* counts, std::uint32_t polys);
// PolyDraw: points with their types (EMF_PT_* values: 6 move, 2 line, 4
// Bezier, bit 0 closing the figure), from the current position.
int emf_poly_draw(EmfWriter* w, const EmfPoint* points, const std::uint8_t* types, std::uint32_t count);
int emf_rectangle(EmfWriter* w, const EmfRect& box);
// RoundRect: the box and the corner ellipse's width and height.
int emf_round_rect(EmfWriter* w, const EmfRect& box, std::int32_t corner_w, std::int32_t corner_h);
// ArcTo: a line from the current position to the arc's start, the arc; the
// current position becomes `end` (the radial's point, as given).
int emf_arc_to(EmfWriter* w, const EmfRect& box, EmfPoint start, EmfPoint end);
// AngleArc: centre, radius, start and sweep angles in degrees (counter-clockwise).
int emf_angle_arc(EmfWriter* w, EmfPoint center, std::uint32_t radius, float start, float sweep);
// FillRgn (brush), FrameRgn (brush, frame width and height) and PaintRgn
// (`type` EMF_FILLRGN, EMF_FRAMERGN or EMF_PAINTRGN) of device boxes.
int emf_region_paint(EmfWriter* w, std::uint32_t type, const EmfRect* boxes, std::uint32_t count,
                     std::uint32_t brush, std::int32_t width, std::int32_t height);
int emf_ellipse(EmfWriter* w, const EmfRect& box);
int emf_arc(EmfWriter* w, const EmfRect& box, EmfPoint start, EmfPoint end);
int emf_pie(EmfWriter* w, const EmfRect& box, EmfPoint start, EmfPoint end);
int emf_chord(EmfWriter* w, const EmfRect& box, EmfPoint start, EmfPoint end);
// One pixel in a colour (SETPIXELV).
int emf_set_pixel(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t color);

// Text: dx (may be null) holds one advance per character, or two (x and y)
// with EMF_ETO_PDY; without dx the advances are estimated from the selected
// font's height. clip may be null (then EMF_ETO_NO_RECT is not implied: an
// empty rectangle is written).
int emf_ext_text_out_w(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char16_t* text, std::uint32_t length,
                       const std::int32_t* dx);

// The same with 8-bit characters (EXTTEXTOUTA).
int emf_ext_text_out_a(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char* text, std::uint32_t length, const std::int32_t* dx);
// SMALLTEXTOUT: the clip rectangle unless EMF_ETO_NO_RECT, then the characters,
// one byte each (their low bytes) with EMF_ETO_SMALL_CHARS, else 16-bit.
int emf_small_text_out(EmfWriter* w, std::int32_t x, std::int32_t y, std::uint32_t options,
                       const EmfRect* clip, const char16_t* text, std::uint32_t length);

// Bitmaps. Destination boxes are logical; source boxes are bitmap pixels.
// Bitmaps carry their colours (usage EMF_DIB_RGB_COLORS; palette indices are
// refused); depths of 8 bits or fewer need a colour table; uncompressed bits
// must hold every row (rows padded to 4 bytes).
struct EmfBlt {
    std::int32_t x_dest, y_dest, cx_dest, cy_dest;
    std::int32_t x_src, y_src, cx_src, cy_src;
};
int emf_stretch_dibits(EmfWriter* w, const EmfBlt& blt, const EmfDib* dib, std::uint32_t usage,
                       std::uint32_t rop);
// BitBlt: dib may be null for a raster operation without a source
// (EMF_PATCOPY, EMF_BLACKNESS ...); cx_src and cy_src are not used.
int emf_bit_blt(EmfWriter* w, const EmfBlt& blt, const EmfDib* dib, std::uint32_t usage, std::uint32_t rop,
                std::uint32_t bk_color);
// StretchBlt: the source box is counted in the bitmap's pixels from its top
// row; negative sizes mirror.
int emf_stretch_blt(EmfWriter* w, const EmfBlt& blt, const EmfDib* dib, std::uint32_t usage,
                    std::uint32_t rop, std::uint32_t bk_color);
// AlphaBlend: blend_function packs operation, flags, constant alpha and alpha
// format, low byte first.
int emf_alpha_blend(EmfWriter* w, const EmfBlt& blt, const EmfDib* dib, std::uint32_t usage,
                    std::uint32_t blend_function);
int emf_transparent_blt(EmfWriter* w, const EmfBlt& blt, const EmfDib* dib, std::uint32_t usage,
                        std::uint32_t transparent_color);
// PlgBlt: the source box (bitmap pixels from its top row) mapped onto the
// parallelogram whose corners are points[0] (the box's top left), points[1]
// (its top right) and points[2] (its bottom left), logical units. No mask.
int emf_plg_blt(EmfWriter* w, const EmfPoint points[3], std::int32_t x_src, std::int32_t y_src,
                std::int32_t cx_src, std::int32_t cy_src, const EmfDib* dib, std::uint32_t usage,
                std::uint32_t bk_color);
// SetDIBitsToDevice: the source box (bitmap pixels from its top row) at its
// own size with its top left at the destination point; every row is given.
int emf_set_dibits_to_device(EmfWriter* w, std::int32_t x_dest, std::int32_t y_dest, std::int32_t x_src,
                             std::int32_t y_src, std::int32_t cx_src, std::int32_t cy_src, const EmfDib* dib,
                             std::uint32_t usage);
// GradientFill: mode 0 (horizontal) and 1 (vertical) take two vertex indices
// a part, mode 2 (triangles) three; every index must name a vertex.
int emf_gradient_fill(EmfWriter* w, const EmfGradientVertex* vertices, std::uint32_t vertex_count,
                      const std::uint32_t* indices, std::uint32_t parts, std::uint32_t mode);
// Packs an alpha blend function (operation AC_SRC_OVER = 0, alpha format
// AC_SRC_ALPHA = 1).
constexpr std::uint32_t emf_blend_function(std::uint8_t constant_alpha, std::uint8_t alpha_format) {
    return (std::uint32_t{constant_alpha} << 16) | (std::uint32_t{alpha_format} << 24);
}

// Comment records: the raw payload, or a private one that starts with the
// caller's 32-bit identifier.
int emf_comment(EmfWriter* w, const void* data, std::uint32_t size);
int emf_comment_private(EmfWriter* w, std::uint32_t identifier, const void* data, std::uint32_t size);
