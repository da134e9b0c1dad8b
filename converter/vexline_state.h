// The converter's process-wide state, shared by the record handlers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cgmwriter/cgmlib.h"
#include "converter/vexline.h"
#include "geometry/gpc.h"
#include "platform/gdi/gdi.h"

constexpr int kVexObjects = 4096;
constexpr int kVexPalettes = 256;
constexpr int kVexSavedStates = 512;
constexpr int kVexLineTypes = 512;
constexpr int kVexPatterns = 1024;

// A rectangle in VDC (x1 <= x2, y1 <= y2).
struct VexBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Closed contours in VDC, each a list of vertices.
using VexContours = std::vector<std::vector<gpc_vertex>>;

// The drawing state that SAVEDC saves and RESTOREDC restores whole.
struct VexDrawingState {
    int map_mode = 1;
    std::int32_t win_org_x = 0, win_org_y = 0, win_ext_x = 1, win_ext_y = 1;
    std::int32_t vp_org_x = 0, vp_org_y = 0, vp_ext_x = 1, vp_ext_y = 1;
    std::int32_t cur_x = 0, cur_y = 0;
    EmfSize device_pixels{}, device_mm{};
    EmfRect bounds{}, frame{};
    // The pen: creating record type (38 or 95), style, colour, width, entries.
    std::uint32_t pen_kind = 38, pen_style = 0, pen_color = 0, pen_width = 0;
    std::vector<std::uint32_t> pen_entries;
    // The brush: style, colour, hatch, kind (39 or 94), pattern index and size.
    std::uint32_t brush_style = 0, brush_color = 0xFFFFFF, brush_hatch = 0, brush_kind = 39;
    int pattern_index = 0, pattern_w = 0, pattern_h = 0;
    std::int32_t brush_org_x = 0, brush_org_y = 0;
    int palette = -1;  // the selected palette number, -1 none
    int bk_mode = 2;
    std::uint32_t bk_color = 0xFFFFFF, text_color = 0;
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    int arc_direction = 1;
    int in_path = 0;
    int graphics_mode = 1;
    int meta_region = 0;
    int clip_changed = 1;
    std::uint32_t text_align = 0;
    // The clip: none (clip_set 0), or the area drawn in: the even-odd fill
    // of its contours (VDC). No contour with clip_set means everything is
    // clipped.
    int clip_set = 0;
    VexContours clip;
    int poly_fill_mode = 1;  // 1 alternate, 2 winding: how a clip path's figures make its area
    int rop2 = 13;
    // The open or last ended path: its figures in logical units, each with
    // whether CLOSEFIGURE (or a closed shape) ended it.
    std::vector<std::vector<EmfPoint>> path;
    std::vector<bool> path_closed;
    bool path_widened = false;  // WIDENPATH: the figures stand for their stroke
    // The current logical font and its index in the font list (-1: text as
    // glyph outlines).
    EmfLogFont font{};
    int font_index = 1;
};

// One object table entry: the creating record's type and its decoded data.
struct VexObject {
    std::uint32_t type = 0;  // 0: empty
    EmfPenRecord pen;
    EmfBrushRecord brush;
    std::vector<std::uint8_t> record;  // pattern brushes: the record as checked
    EmfLogFont font{};                 // fonts
};

struct VexPalette {
    int used = 0;
    std::vector<std::uint32_t> entries;
};

struct VexLineType {
    std::vector<std::uint32_t> entries;
    double cycle = 0;
};

struct VexPattern {
    int w = 0, h = 0;
    std::vector<int> cells;
};

// The written-attribute cache: the last value written of each attribute.
struct VexCache {
    bool has_line_color = false, has_fill_color = false, has_edge_color = false, has_aux = false;
    std::uint32_t line_color = 0, fill_color = 0, edge_color = 0, aux_color = 0;
    int line_type = -10000, line_cap = 2, line_join = 4, edge_cap = -1, edge_join = -1;
    double line_width = -1, edge_width = -1;
    int interior_style = -1, hatch_index = -1, pattern_index = -1;
    double pattern_size[2] = {-1, -1};
    double fill_ref[2] = {1e300, 1e300};
    int edge_type = -10000, edge_visibility = -1;
    int transparency = 1;
    int selection = 1;
    int transparent_cell = -1;
    int blending = 1;
    // Text attributes.
    int font_index = -10000;
    double expansion = -1, char_height = -1;
    int orientation[4] = {0, 0, 0, 0};
    bool has_orientation = false, has_text_color = false;
    std::uint32_t text_color = 0;
};

// The values the private comments set (kept for the whole picture).
struct VexCommentValues {
    int blending = 0;
    int line_width_mode = 0, edge_width_mode = 0;
    double pattern_w = 0, pattern_h = 0;  // VDC; 0, 0 until set
    std::int32_t char_height = 0;         // logical; 0: none
    float char_spacing = 0;
    std::int32_t box_w = 0, box_h = 0, box_type = 0;
    bool compressed_bits = false;
    std::int32_t trace_group = 0;
};

// The reference context: the device the metafile was made on, for fonts,
// text metrics and glyphs.
struct VexReference {
    gdi_dc* dc = nullptr;
    gdi_obj selected = 0;                    // the font selected by the last font selection
    gdi_obj text_font = 0;                   // the font of the text records (width 0), reused while it fits
    EmfLogFont text_lf{};                    // what text_font was made from
    gdi_obj stock_font = 0;                  // the context's own font
    std::array<std::uint16_t, 191> probe{};  // glyphs of the probe characters (GDI_GLYPH_MISSING)
    bool probe_ok = false;
};

struct VexState {
    std::uint64_t record = 0;
    std::uint32_t type = 0;
    VexlineOptions opts;
    cgmlib_context* c = nullptr;
    float unit_x = 1, unit_y = 1;
    VexDrawingState ds;
    VexCache cache;
    VexBox extent;  // the VDC extent
    VexBox drawn;
    bool drawn_any = false;
    // The clip as last written.
    int clip_on = 1;
    VexBox clip_rect;
    int protection = 0;
    int clip_result = 0;
    std::vector<VexObject> objects;
    std::vector<VexPalette> palettes;
    std::vector<VexDrawingState> saved;
    std::vector<std::u16string> fonts;
    std::vector<VexPattern> patterns;
    int pattern_count = 0;
    std::vector<VexLineType> line_types;
    std::int64_t reserve_position = -1;
    std::int64_t line_type_bytes = 0;  // what the definitions take of the descriptor reserve
    bool line_types_full_logged = false;
    std::uint64_t narrowed = 0;  // characters beyond U+00FF written as their low byte
    bool nonfinite_logged = false;
    // The temporary the CGM is written to, renamed over the output path at
    // the end; -1 and empty while there is none.
    int temp_fd = -1;
    std::string temp_path;
    bool text_logged = false;
    VexCommentValues comment;
    VexReference ref;
    std::string failure;  // the reason a handler abandons, for the caller
};

extern VexState g_vex;

// A log line that the caller also sees (vexline_last_failure().notes): what
// the conversion changed or left out.
void vexline_note(const std::string& line);

// Drawing records (vexline_draw.cpp): 1 go on, 0 abandon (g_vex.failure set).
int vexline_draw_record(const EmfRecord& rec);
// The written-attribute cache at the start of the picture body.
void vexline_reset_cache();

// Shared helpers of the record handlers (vexline_draw.cpp).
void vexline_color_rgb(std::uint32_t value, int* r, int* g, int* b);
void vexline_extend(int count, const std::int32_t* points);
void vexline_vector_to_vdc(std::int32_t dx, std::int32_t dy, double* ox, double* oy);
int vexline_apply_clip(cgmlib_context* c);
void vexline_apply_fill(cgmlib_context* c);
void vexline_apply_line(cgmlib_context* c);
void vexline_set_transparency(cgmlib_context* c, int on);
void vexline_set_aux(cgmlib_context* c, std::uint32_t color);
// The rectangle of logical corners under the current fill and pen: 1, 0 on writer failure.
int vexline_write_rect(cgmlib_context* c, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b);
bool vexline_null_brush();
bool vexline_null_pen();
// Forgets the written line or edge width (a width mode changed).
void vexline_forget_width(bool edge);

// Fonts and text (vexline_text.cpp).
// The face's index in the default font list (the name is lower-cased in
// place): 1..31, 0 for an empty or over-long name, -1 when nothing matches.
int vexline_font_index(std::u16string* face);
int vexline_font_record(const EmfRecord& rec);
void vexline_select_font(const EmfLogFont& font);
int vexline_apply_text(cgmlib_context* c, int graphics_mode);
int vexline_text_record(const EmfRecord& rec);
// The reference context, made at the header and released with the state.
bool vexline_reference_open();
void vexline_reference_close();
// Gives the reference context the drawing state's mapping and transform.
void vexline_reference_sync(int graphics_mode);

// Comments (vexline_comment.cpp): the block of one GDI comment record.
void vexline_comment_record(const EmfRecord& rec);
int vexline_general_comment(const std::uint8_t* data, std::uint32_t size);
int vexline_webcgm_comment(const std::uint8_t* data, std::uint32_t size, cgmlib_context* c);
int vexline_pip_comment(const std::uint8_t* data, std::uint32_t size, int extended, cgmlib_context* c);

// The cells of a cell-array comment, inflated and packed: bitonal rows of nx
// bits one after the other, or red, green, blue bytes.
struct VexCellRows {
    std::int32_t x = 0, y = 0, w = 0, h = 0;  // logical
    bool bitonal = false;
    int nx = 0, ny = 0;
    std::uint32_t rop = 0;
    std::vector<std::uint8_t> cells;
};
bool vexline_cell_rows(const std::uint8_t* data, std::uint64_t size, VexCellRows* out, const char** why);
// Writes the cells as CELL ARRAY: 1 written, 0 not.
int vexline_write_cells(const VexCellRows& rows);

// Bitmaps (vexline_bitmap.cpp).
// RLE8 bits into rows of row_length bytes (zeroed first); stops at the end of
// the input or of the block. False when the block would be too large.
bool vexline_decode_rle8(const std::uint8_t* data, std::uint64_t size, std::uint32_t row_length,
                         std::uint32_t rows, std::vector<std::uint8_t>* out);
// A whole DIB into red, green, blue bytes, rows as stored; one-bit pixels take
// color1 or color0 (red in the low byte). False for a format it does not take
// or rows that are not all there.
bool vexline_dib_to_rgb(const EmfDibRef& dib, std::uint32_t usage, std::uint32_t color1, std::uint32_t color0,
                        std::vector<std::uint8_t>* rgb, int* width, int* height);
// The brush's bitmap as a PATTERN TABLE entry (or a cached one): sets the
// pattern index and size of the drawing state. 0, or -1 for a bitmap it cannot decode.
int vexline_pattern_brush(const EmfBrushRecord& brush, cgmlib_context* c);
// Colours of the pixels whose mask byte is 0 become `color` (red in the low byte).
void vexline_mask_pixels(const std::uint8_t* mask, std::uint32_t color, std::uint8_t* rgb,
                         std::uint64_t count);
// One band of red, green, blue rows at the logical corners P, Q, R (first
// cell, far corner, end of the first row): a PNG tile array under option 2
// (more than 127 cells, corners on the axes) or CELL ARRAY. 0, or 1 on failure.
int vexline_write_band(cgmlib_context* c, int band_w, std::uint8_t* rgb, const std::int32_t* corners,
                       int rows, const std::uint8_t* mask, std::uint32_t mask_color, bool tiles_allowed);
// Packed one-bit rows at the logical corners P, Q, R as a Group 4 BITONAL
// TILE array: 0, 1 on failure, 2 when the corners do not lie on the axes.
int vexline_write_bitonal(cgmlib_context* c, const std::int32_t* corners, const std::uint8_t* packed,
                          int width, int rows, std::uint32_t color1, std::uint32_t color0);
// The source box (pixels from the bitmap's top row) onto the destination box
// (logical; the source's top left at dx, dy): 0 written or passed over with
// a log line, 1 on failure (g_vex.failure set). One-bit pixels take color1
// and color0 (red in the low byte); a mask holds a byte a source pixel.
int vexline_write_bitmap(cgmlib_context* c, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                         std::int32_t sh, std::uint32_t usage, std::uint32_t rop, const EmfDibRef& dib,
                         std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
                         std::uint32_t color0, std::uint32_t color1, const std::vector<std::uint8_t>* mask);
// As vexline_write_bitmap onto the parallelogram of the upper-left,
// upper-right and lower-left corners, band by band as CELL ARRAY.
int vexline_write_parallelogram(cgmlib_context* c, const EmfPoint* points, std::int32_t sx, std::int32_t sy,
                                std::int32_t sw, std::int32_t sh, std::uint32_t usage, const EmfDibRef& dib,
                                const std::vector<std::uint8_t>* mask, std::uint32_t color0,
                                std::uint32_t color1);
// BITBLT, STRETCHBLT, MASKBLT, PLGBLT, SETDIBITSTODEVICE, STRETCHDIBITS,
// ALPHABLEND, TRANSPARENTBLT and GRADIENTFILL: 1 go on, 0 abandon.
int vexline_bitmap_record(const EmfRecord& rec);
