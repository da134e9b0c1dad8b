// Drawing-context facade: device contexts, pens, brushes, paths, clip regions,
// mapping state, bitmaps and blits with the state model and pixel conventions
// that the output devices are written against.
//
// Conventions:
// - Colours are 0x00BBGGRR (gdi_rgb).
// - Integer logical coordinates go through the context's mapping to device
//   pixels; device pixel (x, y) is centred on the integer point (x, y).
// - Boxes (rectangle, ellipse, arc, pie, chord, rectangular regions) exclude
//   their right and bottom edge in device space: Rectangle(0, 0, 10, 10) with a
//   one-pixel pen covers 10 x 10 pixels, and its interior is filled inside the
//   outline (with a null pen the interior alone is 9 x 9 pixels).
// - Fills cover the pixels whose centres lie inside (left and top edges
//   included, right and bottom edges excluded). Pens are centred on the outline.
// - Cosmetic pens are one device pixel wide with fixed pixel patterns; a line
//   leaves out its last pixel. Geometric pens have a width in logical units,
//   caps, joins, a mitre limit and user dash lengths in logical units.
// - Hatches are 8 x 8 device-pixel patterns anchored at device (0, 0); pattern
//   brushes tile their bitmap from device (0, 0).
// - Objects are named by handles (0 is none). A selected object may be deleted:
//   it lives until the last context (or saved state) lets go of it, and its
//   handle no longer selects.
// - Every call can be written to the call trace and answered from a script
//   (gdi_trace_*, gdi_script_*), which is how the devices are tested; only the
//   test instruments (gdi_dc_pixels, gdi_dc_id, gdi_live_objects and the trace
//   and script calls themselves) and gdi_dc_has_pixels stay out of the trace.
// Calls answer 0 (or a null handle) on failure unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fonts/fnt_font.h"

using gdi_color = std::uint32_t;
constexpr gdi_color gdi_rgb(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned gdi_red(gdi_color c) {
    return c & 0xFFu;
}
constexpr unsigned gdi_green(gdi_color c) {
    return (c >> 8) & 0xFFu;
}
constexpr unsigned gdi_blue(gdi_color c) {
    return (c >> 16) & 0xFFu;
}
constexpr gdi_color GDI_INVALID_COLOR = 0xFFFFFFFFu;

struct gdi_point {
    std::int32_t x;
    std::int32_t y;
};
struct gdi_size {
    std::int32_t cx;
    std::int32_t cy;
};
struct gdi_rect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};
// World transform: x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy.
struct gdi_xform {
    float m11, m12, m21, m22, dx, dy;
};

using gdi_obj = std::uint32_t;  // pen, brush, font, bitmap or region handle; 0 none
struct gdi_dc;                  // a drawing context

// ---- object and context types (gdi_object_type, gdi_dc_object_type) ----
enum : int {
    GDI_OBJ_PEN = 1,
    GDI_OBJ_BRUSH = 2,
    GDI_OBJ_DC = 3,
    GDI_OBJ_FONT = 6,
    GDI_OBJ_BITMAP = 7,
    GDI_OBJ_REGION = 8,
    GDI_OBJ_MEMDC = 10,
    GDI_OBJ_EXTPEN = 11,
    GDI_OBJ_ENHMETADC = 12,
};

// ---- contexts ----
// What a context draws on. Width and height in device pixels, resolution in dots per inch.
struct gdi_surface_desc {
    int width;
    int height;
    int dpi_x;
    int dpi_y;
    int object_type;  // recording contexts: GDI_OBJ_DC, GDI_OBJ_MEMDC or GDI_OBJ_ENHMETADC (0: GDI_OBJ_DC)
    int is_printer;   // recording contexts: answers GDI_CAP_TECHNOLOGY as a printer
};
// A raster context drawing into its own 32-bit image (a window's or a page's pixels), white.
gdi_dc* gdi_create_image_dc(const gdi_surface_desc* desc);
// A raster context drawing into its own copy of the pixels of `src` (a context with pixels of
// its own, see gdi_dc_has_pixels), of their size and at its resolution: what an image context
// of that size holds after gdi_bit_blt copied them all (made opaque), without first painting
// itself white. Null when `src` has no pixels.
gdi_dc* gdi_create_image_dc_copy(gdi_dc* src);
// A context that draws nothing: its calls go to the trace and succeed unless scripted.
gdi_dc* gdi_create_recording_dc(const gdi_surface_desc* desc);
// A memory context compatible with `dc` (null: a screen of 96 dpi); its bitmap is a 1 x 1 pixel until
// one is selected. Memory contexts always draw raster pixels.
gdi_dc* gdi_create_compatible_dc(gdi_dc* dc);
int gdi_delete_dc(gdi_dc* dc);
int gdi_dc_object_type(gdi_dc* dc);  // GDI_OBJ_DC, GDI_OBJ_MEMDC or GDI_OBJ_ENHMETADC; 0 for null
bool gdi_is_metafile(gdi_dc* dc);
int gdi_dc_id(gdi_dc* dc);  // the number the trace uses for the context

enum : int {
    GDI_CAP_HORZSIZE = 4,  // millimetres
    GDI_CAP_VERTSIZE = 6,
    GDI_CAP_HORZRES = 8,  // pixels
    GDI_CAP_VERTRES = 10,
    GDI_CAP_TECHNOLOGY = 2,  // GDI_TECH_*
    GDI_CAP_LOGPIXELSX = 88,
    GDI_CAP_LOGPIXELSY = 90,
};
// GDI_TECH_VECTOR: a page of paths (gdi_vector.h), whose pictures keep their own pixels.
enum : int { GDI_TECH_RASDISPLAY = 1, GDI_TECH_RASPRINTER = 2, GDI_TECH_METAFILE = 5, GDI_TECH_VECTOR = 6 };
int gdi_get_device_caps(gdi_dc* dc, int index);

// Pixels of a raster context (image or memory context): 32-bit 0x00RRGGBB words, row after row,
// top row first. Null for a recording context.
const std::uint32_t* gdi_dc_pixels(gdi_dc* dc, int* width, int* height, int* stride_words);
// Whether the context draws into pixels of its own (gdi_dc_pixels answers them): an image context,
// or a memory context with a bitmap. Unlike gdi_dc_pixels it has no effect on the context: the
// painting put off stays put off, and a DIB section's bits are not read back.
bool gdi_dc_has_pixels(gdi_dc* dc);
// GetPixel: the colour of a device pixel, GDI_INVALID_COLOR outside or without pixels.
gdi_color gdi_get_pixel(gdi_dc* dc, int x, int y);
gdi_color gdi_set_pixel(gdi_dc* dc, int x, int y, gdi_color color);  // answers the colour set

// ---- kept spans ----
// The pixels a geometric pen covers, kept from one drawing of a raster context to the next: a
// context given a memo looks each such stroke (under a clip of one rectangle or none) up by all
// that decides which pixels it covers (its device points, the pen's width, style, caps, joins, mitre
// limit and dashes, the clip and the surface) and paints the spans it kept for that very stroke,
// in its own colour and mix, instead of outlining and scan converting it again; any difference
// (the shape edited, another view, a turn) makes it a new stroke, so the pixels are always those
// of the stroke drawn afresh. gdi_span_memo_next_drawing starts a drawing: the strokes not met
// in the one before are given back. A memo keeps at most `max_bytes` of spans for each of the two drawings it holds; one memo is used
// by one thread at a time, and is taken off every context (null) before it is deleted.
struct gdi_span_memo;
gdi_span_memo* gdi_create_span_memo(std::size_t max_bytes);
void gdi_delete_span_memo(gdi_span_memo* memo);
void gdi_set_span_memo(gdi_dc* dc, gdi_span_memo* memo);
void gdi_span_memo_next_drawing(gdi_span_memo* memo);
std::size_t gdi_span_memo_hits(const gdi_span_memo* memo);   // strokes painted from kept spans so far
std::size_t gdi_span_memo_bytes(const gdi_span_memo* memo);  // the memory it holds

// ---- image files ----
// Writes the pixels of a raster context (image or memory context) to a PNG file, 24-bit RGB.
// Answers non-zero on success; 0 for a recording or metafile context or when the file cannot be
// written (a partly written file is removed). GDI_PNG_FAST trades a somewhat larger file for
// much less time (zlib's quickest level), GDI_PNG_DEFAULT is zlib's usual balance.
constexpr int GDI_PNG_DEFAULT = 0;
constexpr int GDI_PNG_FAST = 1;
int gdi_save_png(gdi_dc* dc, const char* path, int compression = GDI_PNG_DEFAULT);
// Reads a PNG file (any colour type) into 32-bit 0x00RRGGBB words, row after row, top row first.
// Answers non-zero on success. Used by the tests to compare rendered pictures.
int gdi_read_png(const char* path, std::vector<std::uint32_t>* pixels, int* width, int* height);

// ---- save and restore ----
int gdi_save_dc(gdi_dc* dc);                // the new level (1 for the first save), 0 on failure
int gdi_restore_dc(gdi_dc* dc, int level);  // level > 0 absolute, < 0 relative (-1 the last save)

// ---- mapping ----
enum : int {
    GDI_MM_TEXT = 1,
    GDI_MM_LOMETRIC = 2,
    GDI_MM_HIMETRIC = 3,
    GDI_MM_LOENGLISH = 4,
    GDI_MM_HIENGLISH = 5,
    GDI_MM_TWIPS = 6,
    GDI_MM_ISOTROPIC = 7,
    GDI_MM_ANISOTROPIC = 8,
};
int gdi_set_map_mode(gdi_dc* dc, int mode);  // the previous mode
int gdi_get_map_mode(gdi_dc* dc);
// Extents change only in the isotropic and anisotropic modes; zero extents are refused.
int gdi_set_window_ext(gdi_dc* dc, int cx, int cy, gdi_size* old);
int gdi_set_viewport_ext(gdi_dc* dc, int cx, int cy, gdi_size* old);
int gdi_set_window_org(gdi_dc* dc, int x, int y, gdi_point* old);
int gdi_set_viewport_org(gdi_dc* dc, int x, int y, gdi_point* old);
int gdi_get_window_ext(gdi_dc* dc, gdi_size* ext);
int gdi_get_viewport_ext(gdi_dc* dc, gdi_size* ext);
int gdi_get_window_org(gdi_dc* dc, gdi_point* org);
int gdi_get_viewport_org(gdi_dc* dc, gdi_point* org);
// ScaleWindowExtEx and ScaleViewportExtEx: each extent becomes extent x num / denom (integer
// division); a zero denominator or a zero or overflowing result is refused, fixed mappings keep
// their extents (answering 1). `old` receives the extents before.
int gdi_scale_window_ext(gdi_dc* dc, int x_num, int x_denom, int y_num, int y_denom, gdi_size* old);
int gdi_scale_viewport_ext(gdi_dc* dc, int x_num, int x_denom, int y_num, int y_denom, gdi_size* old);
int gdi_lp_to_dp(gdi_dc* dc, gdi_point* points, int count);
int gdi_dp_to_lp(gdi_dc* dc, gdi_point* points, int count);
enum : int { GDI_GM_COMPATIBLE = 1, GDI_GM_ADVANCED = 2 };
int gdi_set_graphics_mode(gdi_dc* dc, int mode);  // the previous mode
int gdi_get_graphics_mode(gdi_dc* dc);
// The world transform applies in the advanced mode only; setting it outside that mode fails.
int gdi_set_world_transform(gdi_dc* dc, const gdi_xform* xform);
int gdi_get_world_transform(gdi_dc* dc, gdi_xform* xform);

// ---- pens ----
enum : int {
    GDI_PS_SOLID = 0,
    GDI_PS_DASH = 1,        // cosmetic: 18 on, 6 off (pixels)
    GDI_PS_DOT = 2,         // 3, 3
    GDI_PS_DASHDOT = 3,     // 9, 6, 3, 6
    GDI_PS_DASHDOTDOT = 4,  // 9, 3, 3, 3, 3, 3
    GDI_PS_NULL = 5,
    GDI_PS_USERSTYLE = 7,
    GDI_PS_ALTERNATE = 8,  // cosmetic: every other pixel
};
enum : int { GDI_PEN_COSMETIC = 0, GDI_PEN_GEOMETRIC = 1 };
// GDI_CAP_TRIANGLE (a point half the width beyond the end) is ours: an enhanced metafile has no
// such cap and records it round.
enum : int { GDI_CAP_ROUND = 0, GDI_CAP_SQUARE = 1, GDI_CAP_FLAT = 2, GDI_CAP_TRIANGLE = 3 };
enum : int { GDI_JOIN_ROUND = 0, GDI_JOIN_BEVEL = 1, GDI_JOIN_MITER = 2 };
constexpr int GDI_MAX_USER_DASHES = 64;
struct gdi_pen_desc {
    int kind;   // GDI_PEN_COSMETIC or GDI_PEN_GEOMETRIC
    int style;  // GDI_PS_*
    int cap;    // geometric pens
    int join;   // geometric pens
    int width;  // geometric pens, logical units (at least 1); cosmetic pens must say 1
    gdi_color color;
    const std::uint32_t* dashes;  // GDI_PS_USERSTYLE (geometric): on, off, ... in logical units
    int dash_count;               // 1 to GDI_MAX_USER_DASHES; none is refused
};
// The extended pen. Refused: a cosmetic pen wider than 1 or with a user style; a user style with
// no entries, too many or all zero; an unknown style, cap or join.
gdi_obj gdi_ext_create_pen(const gdi_pen_desc* desc);
// The simple pen: width 0 or 1 gives a cosmetic pen; a wider one is a geometric pen with round caps
// and joins (wider styled pens are drawn solid).
gdi_obj gdi_create_pen(int style, int width, gdi_color color);

// ---- brushes ----
enum : int { GDI_BS_SOLID = 0, GDI_BS_HOLLOW = 1, GDI_BS_HATCHED = 2, GDI_BS_PATTERN = 3 };
enum : int {
    GDI_HS_HORIZONTAL = 0,
    GDI_HS_VERTICAL = 1,
    GDI_HS_FDIAGONAL = 2,  // falling: top left to bottom right
    GDI_HS_BDIAGONAL = 3,  // rising: bottom left to top right
    GDI_HS_CROSS = 4,
    GDI_HS_DIAGCROSS = 5,
};
struct gdi_brush_desc {
    int style;  // GDI_BS_*
    gdi_color color;
    int hatch;       // GDI_HS_* for hatched brushes
    gdi_obj bitmap;  // pattern brushes: the bitmap is copied, it may be deleted afterwards
};
gdi_obj gdi_create_brush(const gdi_brush_desc* desc);
gdi_obj gdi_create_solid_brush(gdi_color color);
gdi_obj gdi_create_hatch_brush(int hatch, gdi_color color);
gdi_obj gdi_create_pattern_brush(gdi_obj bitmap);
gdi_obj gdi_create_hollow_brush();

// ---- bitmaps ----
struct gdi_rgbquad {
    std::uint8_t blue, green, red, reserved;
};
// Device-independent bitmap layout: rows padded to 4 bytes; 24-bit pixels blue, green, red; 1-, 2-,
// 4- and 8-bit pixels index the palette, packed from the most significant bit of each byte down
// (an index beyond the palette is black). A negative height is top-down.
struct gdi_bitmap_info {
    int width;
    int height;
    int bit_count;  // 1, 2, 4, 8, 24 or 32 (32: blue, green, red, unused)
    const gdi_rgbquad* palette;
    int palette_count;  // palette bitmaps: 1 to 2^bit_count entries (1-bit: 2)
};
std::int64_t gdi_dib_row_bytes(int width, int bit_count);  // -1 when out of range
// A 32-bit bitmap compatible with raster contexts, black.
gdi_obj gdi_create_compatible_bitmap(gdi_dc* dc, int width, int height);
// A bitmap whose pixels are the caller's in the layout of `info` (copied); its bits may be null (black).
gdi_obj gdi_create_dib(const gdi_bitmap_info* info, const void* bits);
// A bitmap whose pixels stay in the layout of `info` (1, 4, 8, 24 or 32 bits); *bits points at them
// (zeroed) for the caller to write. It can be selected into a memory context and drawn from or on;
// drawing onto a paletted one stores each pixel as its nearest palette entry (the first of equals).
gdi_obj gdi_create_dib_section(gdi_dc* dc, const gdi_bitmap_info* info, void** bits);
int gdi_get_bitmap_size(gdi_obj bitmap, gdi_size* size);

// ---- stock objects ----
enum : int { GDI_WHITE_BRUSH = 0, GDI_GRAY_BRUSH = 2 };  // white; grey 0x808080
gdi_obj gdi_get_stock_object(int which);                 // 0 for one not listed

// ---- regions (device coordinates) ----
gdi_obj gdi_create_rect_rgn(int left, int top, int right, int bottom);
gdi_obj gdi_create_polygon_rgn(const gdi_point* points, int count, int fill_mode);
// Whether the pixel (x, y) lies in the region gdi_create_polygon_rgn would give, found from that
// pixel's row alone: a polygon reaching over millions of rows costs no more than one.
bool gdi_polygon_rgn_contains(const gdi_point* points, int count, int fill_mode, int x, int y);
enum : int { GDI_RGN_AND = 1, GDI_RGN_OR = 2, GDI_RGN_XOR = 3, GDI_RGN_DIFF = 4, GDI_RGN_COPY = 5 };
enum : int { GDI_REGION_ERROR = 0, GDI_REGION_NULL = 1, GDI_REGION_SIMPLE = 2, GDI_REGION_COMPLEX = 3 };
int gdi_combine_rgn(gdi_obj dest, gdi_obj a, gdi_obj b, int mode);  // a region kind, or ERROR
// ExtCreateRegion from rectangles (device coordinates, right and bottom excluded, any order,
// overlapping or empty ones allowed): their union. At most GDI_MAX_REGION_RECTS rectangles.
constexpr int GDI_MAX_REGION_RECTS = 1 << 22;
gdi_obj gdi_create_rgn_from_rects(const gdi_rect* rects, int count);
// GetRegionData's rectangles: the region in bands top to bottom, each band's rectangles of equal
// top and bottom left to right, touching bands of equal spans merged. With null `rects` answers
// the count; else copies them when max_count holds them all. Answers the count, or -1.
int gdi_get_region_rects(gdi_obj region, gdi_rect* rects, int max_count);
bool gdi_rgn_contains(gdi_obj region, int x, int y);
// CreateEllipticRgn: the ellipse inscribed in the box (right and bottom edges excluded): the
// pixels a filled gdi_ellipse of the same box covers inside its outline on an unmapped context.
gdi_obj gdi_create_elliptic_rgn(int left, int top, int right, int bottom);
// Whether the pixel (x, y) lies in the region gdi_create_elliptic_rgn would give, found from that
// pixel's row alone: an ellipse millions of rows high costs no more than one.
bool gdi_elliptic_rgn_contains(int left, int top, int right, int bottom, int x, int y);
// PathToRegion: the closed path (device coordinates) as a region by the fill mode (GDI_ALTERNATE
// or GDI_WINDING); open figures count as closed. The path is used up, as by a clip path.
gdi_obj gdi_path_to_region(gdi_dc* dc, int fill_mode);
// Whether the pixel (x, y) lies in the region gdi_path_to_region would give, found from that
// pixel's row alone: a path reaching over millions of rows costs no more than one. The path is
// used up the same way.
bool gdi_path_contains(gdi_dc* dc, int fill_mode, int x, int y);
int gdi_get_rgn_box(gdi_obj region, gdi_rect* box);  // a region kind

// ---- selection and deletion ----
// Pens, brushes, fonts and bitmaps (memory contexts only) answer the previous object of their kind;
// a region is copied into the clip and answers its region kind; failure 0.
gdi_obj gdi_select_object(gdi_dc* dc, gdi_obj obj);
gdi_obj gdi_get_current_object(gdi_dc* dc, int type);  // GDI_OBJ_PEN, _BRUSH, _FONT or _BITMAP
// Deletes the object, or, while selected somewhere, marks it for deletion when it is let go.
int gdi_delete_object(gdi_obj obj);
int gdi_object_type(gdi_obj obj);  // GDI_OBJ_PEN/EXTPEN/BRUSH/FONT/BITMAP/REGION; 0 for no live handle
int gdi_live_objects();            // handles not yet freed (for leak checks)

// ---- drawing state ----
enum : int {
    GDI_R2_BLACK = 1,
    GDI_R2_NOT = 6,
    GDI_R2_XORPEN = 7,
    GDI_R2_MASKPEN = 9,
    GDI_R2_NOP = 11,
    GDI_R2_MERGEPEN = 15,
    GDI_R2_COPYPEN = 13,
    GDI_R2_WHITE = 16,
};
int gdi_set_rop2(gdi_dc* dc, int mode);  // the previous mode; 0 for a mode not listed above
int gdi_get_rop2(gdi_dc* dc);
enum : int { GDI_TRANSPARENT = 1, GDI_OPAQUE = 2 };
int gdi_set_bk_mode(gdi_dc* dc, int mode);  // the previous mode
int gdi_get_bk_mode(gdi_dc* dc);
gdi_color gdi_set_bk_color(gdi_dc* dc, gdi_color color);  // the previous colour
gdi_color gdi_get_bk_color(gdi_dc* dc);
gdi_color gdi_set_text_color(gdi_dc* dc, gdi_color color);  // the previous colour
gdi_color gdi_get_text_color(gdi_dc* dc);
enum : int {
    GDI_TA_LEFT = 0,
    GDI_TA_TOP = 0,
    GDI_TA_UPDATECP = 1,
    GDI_TA_RIGHT = 2,
    GDI_TA_CENTER = 6,
    GDI_TA_BOTTOM = 8,
    GDI_TA_BASELINE = 24
};
unsigned gdi_set_text_align(gdi_dc* dc, unsigned align);  // the previous alignment
unsigned gdi_get_text_align(gdi_dc* dc);
enum : int { GDI_ALTERNATE = 1, GDI_WINDING = 2 };
int gdi_set_poly_fill_mode(gdi_dc* dc, int mode);  // the previous mode
int gdi_get_poly_fill_mode(gdi_dc* dc);
// Arc direction as seen on the device surface.
enum : int { GDI_AD_COUNTERCLOCKWISE = 1, GDI_AD_CLOCKWISE = 2 };
int gdi_set_arc_direction(gdi_dc* dc, int direction);  // the previous direction
int gdi_get_arc_direction(gdi_dc* dc);
// Mitre limit: the longest mitre as a multiple of the pen width (default 10); below 1 refused.
int gdi_set_miter_limit(gdi_dc* dc, float limit, float* old);
enum : int { GDI_BLACKONWHITE = 1, GDI_WHITEONBLACK = 2, GDI_COLORONCOLOR = 3, GDI_HALFTONE = 4 };
int gdi_set_stretch_blt_mode(gdi_dc* dc, int mode);  // the previous mode
int gdi_get_stretch_blt_mode(gdi_dc* dc);

// ---- primitives (logical coordinates) ----
int gdi_move_to(gdi_dc* dc, int x, int y, gdi_point* old);
int gdi_line_to(gdi_dc* dc, int x, int y);
int gdi_polyline(gdi_dc* dc, const gdi_point* points, int count);
int gdi_poly_polyline(gdi_dc* dc, const gdi_point* points, const std::uint32_t* counts, int polylines);
int gdi_polygon(gdi_dc* dc, const gdi_point* points, int count);
int gdi_poly_polygon(gdi_dc* dc, const gdi_point* points, const int* counts, int polygons);
int gdi_rectangle(gdi_dc* dc, int left, int top, int right, int bottom);
int gdi_ellipse(gdi_dc* dc, int left, int top, int right, int bottom);
// Arcs, pies and chords: the ellipse of the box, from where the ray from its centre through
// (xs, ys) meets it to where the ray through (xe, ye) meets it, in the arc direction; the same
// start and end give the whole ellipse.
int gdi_arc(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
int gdi_pie(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
int gdi_chord(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
// Cubic Bezier curves: a start point and three points per curve (count = 3 n + 1).
int gdi_poly_bezier(gdi_dc* dc, const gdi_point* points, int count);
// RoundRect: the box as Rectangle with its corners rounded by the quarters of an ellipse of
// corner_w x corner_h logical units (kept within the box).
int gdi_round_rect(gdi_dc* dc, int left, int top, int right, int bottom, int corner_w, int corner_h);
// ArcTo: a line from the current position to the arc's start, then the arc as gdi_arc draws it;
// the current position moves to the arc's end on the ellipse.
int gdi_arc_to(gdi_dc* dc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye);
// AngleArc: a line from the current position to the start of the circle's arc around (x, y), then
// the arc, counter-clockwise in logical space for a positive sweep (degrees, whatever the arc
// direction); the current position moves to the arc's end. A radius above INT32_MAX or an angle
// that is not finite is refused.
int gdi_angle_arc(gdi_dc* dc, int x, int y, std::uint32_t radius, float start_deg, float sweep_deg);
// PolyDraw: from the current position, GDI_PT_MOVETO, GDI_PT_LINETO and runs of three
// GDI_PT_BEZIERTO points; GDI_PT_CLOSEFIGURE on a line or a run's last point closes the figure
// (a line back to its last move). Any other type, or a run cut short, is refused before anything
// is drawn. The current position moves to the last point.
int gdi_poly_draw(gdi_dc* dc, const gdi_point* points, const std::uint8_t* types, int count);
// A comment record for metafile targets; other contexts accept and ignore it.
int gdi_comment(gdi_dc* dc, std::uint32_t size, const void* data);

// FillRect: fills the box (logical; right and bottom edges excluded) with the brush, without pen,
// raster operation or path; the corners follow the world transform.
int gdi_fill_rect(gdi_dc* dc, const gdi_rect* rect, gdi_obj brush);
// FillRgn: fills the region (device coordinates) with the brush, within the clip.
int gdi_fill_rgn(gdi_dc* dc, gdi_obj region, gdi_obj brush);
// DrawFocusRect: inverts every other pixel (those whose device x + y is even) of the box's
// one-pixel border (logical; right and bottom edges excluded), whatever the raster operation,
// pen or brush; drawn twice it leaves the pixels as they were. Refused on metafile contexts.
int gdi_draw_focus_rect(gdi_dc* dc, const gdi_rect* rect);

// ---- paths ----
int gdi_begin_path(gdi_dc* dc);
int gdi_end_path(gdi_dc* dc);
int gdi_abort_path(gdi_dc* dc);
int gdi_close_figure(gdi_dc* dc);
int gdi_stroke_path(gdi_dc* dc);
int gdi_fill_path(gdi_dc* dc);
int gdi_stroke_and_fill_path(gdi_dc* dc);
int gdi_flatten_path(gdi_dc* dc);
enum : std::uint8_t { GDI_PT_CLOSEFIGURE = 1, GDI_PT_LINETO = 2, GDI_PT_BEZIERTO = 4, GDI_PT_MOVETO = 6 };
// Copies the closed path (logical coordinates); with max_count 0 answers the point count.
// Answers the count, or -1 (no closed path, or too small a buffer).
int gdi_get_path(gdi_dc* dc, gdi_point* points, std::uint8_t* types, int max_count);
// The closed path becomes the clip (combined with the current clip by GDI_RGN_*), and is used up.
int gdi_select_clip_path(gdi_dc* dc, int mode);

// ---- clip ----
// Combines a region (device coordinates; null with GDI_RGN_COPY removes the clip) with the clip.
// Answers the region kind of the new clip, or GDI_REGION_ERROR.
int gdi_ext_select_clip_rgn(gdi_dc* dc, gdi_obj region, int mode);
int gdi_select_clip_rgn(gdi_dc* dc, gdi_obj region);
// OffsetClipRgn: moves the clip by a logical offset (nothing to move without a clip). Answers the
// region kind of the clip in effect, or GDI_REGION_ERROR.
int gdi_offset_clip_rgn(gdi_dc* dc, int x, int y);
// SetMetaRgn: the clip is intersected with the meta region, the result becomes the meta region
// and the clip is removed; later clips act within the meta region (which saving and restoring
// keep, and which no clip call removes). Answers the region kind of the clip in effect.
int gdi_set_meta_rgn(gdi_dc* dc);
int gdi_get_clip_box(gdi_dc* dc, gdi_rect* box);  // logical coordinates; answers the region kind
bool gdi_pt_visible(gdi_dc* dc, int x, int y);    // logical coordinates

// ---- fonts and text ----
// A font is a logical font (FntLogFont, platform/fonts/fnt_font.h) whose height and width are in
// logical units: each context maps them to device pixels with its mapping (heights by the y scale,
// widths by the x scale, both times the world transform's scale in the advanced mode) and uses the
// installed face the fonts module finds for it. Contexts start with a stock font: the default face
// with a cell height of 16 pixels.
// Angles are tenths of a degree, counter-clockwise as seen on the device. In the compatible
// graphics mode the glyphs turn with the escapement (the orientation is not used); in the advanced
// mode each glyph is turned by the orientation while the base line follows the escapement.
gdi_obj gdi_create_font(const FntLogFont* desc);  // the description is copied
// The face the selected font is drawn with: the name asked for when the installed face is that
// family or its metric-compatible stand-in, else the installed family. Copies at most count - 1
// units and a terminator into `name`; answers the units written with the terminator, or with a
// null name the units needed with the terminator.
int gdi_get_text_face(gdi_dc* dc, int count, char16_t* name);
// Metrics of the selected font (the fields of FntMetrics) in logical units: heights, ascent,
// descent, leadings and the vertical positions by the y scale, widths by the x scale; scale_x and
// scale_y are logical units per font unit. The text metrics and the outline metrics in one.
int gdi_get_text_metrics(gdi_dc* dc, FntMetrics* metrics);
// Extra space added after every character when no advances are given (logical units).
int gdi_set_text_character_extra(gdi_dc* dc, int extra);  // the previous value
int gdi_get_text_character_extra(gdi_dc* dc);
// The extent of a string in logical units: cx the sum of the advances (the explicit ones in `dx`
// when given, else the font's own plus the character extra), cy the cell height. Unrotated.
int gdi_get_text_extent(gdi_dc* dc, const char16_t* text, int count, const int* dx, gdi_size* size);
// The advance of each character of a string in logical units (the font's own plus the character
// extra), rounded so that they add up to the rounded whole.
int gdi_get_char_widths(gdi_dc* dc, const char16_t* text, int count, int* widths);
// The glyph of each character with the selected font; a character the face has no glyph for
// gives GDI_GLYPH_MISSING. Answers the count, or -1.
constexpr std::uint16_t GDI_GLYPH_MISSING = 0xFFFF;
int gdi_get_glyph_indices(gdi_dc* dc, const char16_t* text, int count, std::uint16_t* indices);
// One character's outline with the selected font in device pixels, y growing upwards, its
// origin on the base line at (0, 0) and turned as the font turns glyphs; `path` is cleared
// first (empty for a blank glyph). advance_x and advance_y receive the cell advance, also in
// device pixels with y up. Answers 1, or 0 when there is no font.
int gdi_get_glyph_outline(gdi_dc* dc, char16_t ch, FntPath* path, double* advance_x, double* advance_y);
// Text output options.
enum : unsigned { GDI_ETO_OPAQUE = 0x0002, GDI_ETO_CLIPPED = 0x0004 };
// Draws a string with the selected font in the text colour, its reference point at (x, y) (the
// current position with GDI_TA_UPDATECP) placed by the text alignment. dx, when given, holds the
// advance after each character in logical units along the base line. With GDI_ETO_OPAQUE the
// rectangle (logical, right and bottom edges excluded) is filled with the background colour; with
// GDI_ETO_CLIPPED the text is kept inside it. In the opaque background mode the string's cell box
// is filled with the background colour first. The raster operation does not apply to text.
// With GDI_TA_UPDATECP the current position moves to the string's far end for left alignment and
// to its near end for right alignment, and stays for centred text. Inside a path bracket the
// glyph outlines are added to the path instead. At most GDI_MAX_TEXT characters.
constexpr int GDI_MAX_TEXT = 1 << 20;
int gdi_ext_text_out(gdi_dc* dc, int x, int y, unsigned options, const gdi_rect* rect, const char16_t* text,
                     int count, const int* dx);
// The same for a byte string, each byte read as a character of the selected font's character set
// (Windows-1252 for ANSI, 1253 Greek, 1251 Russian, symbol codes for the symbol set).
int gdi_ext_text_out_a(gdi_dc* dc, int x, int y, unsigned options, const gdi_rect* rect, const char* text,
                       int count, const int* dx);

// ---- blits ----
enum : std::uint32_t {
    GDI_SRCCOPY = 0x00CC0020,
    GDI_SRCPAINT = 0x00EE0086,
    GDI_SRCAND = 0x008800C6,
    GDI_SRCINVERT = 0x00660046,
    GDI_NOTSRCCOPY = 0x00330008,
    GDI_BLACKNESS = 0x00000042,
    GDI_WHITENESS = 0x00FF0062,
};
// Negative widths or heights on one side mirror the picture. Answers non-zero on success.
int gdi_stretch_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
                    std::uint32_t rop);
int gdi_bit_blt(gdi_dc* dest, int dx, int dy, int w, int h, gdi_dc* src, int sx, int sy, std::uint32_t rop);
// Source rectangle in DIB pixels counted from the bottom row for bottom-up layouts as from the
// top for top-down ones (that is: sy counts rows of the picture from its top). Answers the number
// of rows copied, 0 on failure. The raster backend samples the caller's rows where they are, so
// the memory a call takes follows the destination, not the bitmap. Under a world transform that
// turns by a quarter turn, StretchBlt and StretchDIBits turn the picture with it.
int gdi_stretch_dib_bits(gdi_dc* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                         const void* bits, const gdi_bitmap_info* info, std::uint32_t rop);

// TransparentBlt: copies the source box onto the destination box, stretched to it (nearest
// pixel), leaving out the source pixels of the colour `transparent`. Widths and heights must be
// above zero (no mirroring).
int gdi_transparent_blt(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw,
                        int sh, gdi_color transparent);
// AlphaBlend: blends the source box onto the destination box, stretched to it (nearest pixel):
// destination = source * alpha / 255 + destination * (255 - alpha) / 255 with the constant alpha.
// Operation GDI_AC_SRC_OVER only; the facade's bitmaps carry no alpha of their own, so an alpha
// format of GDI_AC_SRC_ALPHA is refused. Widths and heights must be above zero.
enum : std::uint8_t { GDI_AC_SRC_OVER = 0, GDI_AC_SRC_ALPHA = 1 };
struct gdi_blend_function {
    std::uint8_t op;     // GDI_AC_SRC_OVER
    std::uint8_t flags;  // 0
    std::uint8_t constant_alpha;
    std::uint8_t alpha_format;  // 0
};
int gdi_alpha_blend(gdi_dc* dest, int dx, int dy, int dw, int dh, gdi_dc* src, int sx, int sy, int sw, int sh,
                    gdi_blend_function blend);

// PlgBlt: copies the source box (nearest pixel) onto the parallelogram whose corners are points[0]
// (the box's top left), points[1] (its top right) and points[2] (its bottom left), logical
// coordinates. No mask. Metafile contexts record it with the source box as a 24-bit bitmap.
int gdi_plg_blt(gdi_dc* dest, const gdi_point* points, gdi_dc* src, int sx, int sy, int sw, int sh);

// ---- call trace and scripted answers ----
// While on, every call appends one line: "name arguments -> answer". Contexts are "dc<N>" and
// objects "#<N>".
void gdi_trace_enable(bool on);
void gdi_trace_clear();
std::vector<std::string> gdi_trace_lines();
// Answers the n-th following call of `name` (1 the next one; 0 every one) with `answer`, without
// doing it. Names are the function names without the "gdi_" prefix ("ext_create_pen").
void gdi_script_answer(const char* name, int nth, std::int64_t answer);
void gdi_script_clear();
