// Inside the screen device: the per-open state block, the attribute selection
// routines and the helpers shared by the slot files.
#pragma once

#include <cstdint>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/win_device.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"

constexpr int WIN_REGIONS = 32;
constexpr int WIN_MAX_DASHES = 64;
constexpr int WIN_DRIVER_UNITS = 256;       // 512 bytes
constexpr int WIN_PATTERN_MAX_SIDE = 8192;  // device pixels of one pattern tile, at most

// A protection region as the device keeps it.
struct win_region {
    dara_point* points;  // flipped copy, tracked block
    const int* lengths;  // the interpreter's, kept alive by it while the region is set
    int polygon_count;
    int indicator;  // 0 off, 1 clip, 2 shield
};

// One pattern bitmap with everything it was built from.
struct win_pattern_bitmap {
    int index;
    gdi_obj bitmap;
    int columns, rows;  // cells
    std::uint64_t cells_hash;
    int width, height;  // device pixels
    int transparent_indicator;
    std::uint32_t transparent_colour;
    int quirk;  // driver name with "1290"
};

struct win_brush_desc {
    int style;  // GDI_BS_*
    gdi_color color;
    int hatch;
    gdi_obj bitmap;
};

// The brushes the device made lately, each under the whole description it was made from, so
// that a fill in a colour seen a moment ago selects its brush again instead of making one.
// Pattern brushes are not kept here: their bitmap is rebuilt with the pattern.
constexpr int WIN_BRUSH_CACHE = 256;
constexpr int WIN_BRUSH_SLOTS = 512;  // open addressing, at most half full
struct win_cached_brush {
    win_brush_desc desc;
    gdi_obj handle;
    std::uint32_t used;  // the cache's clock at the last use
};
struct win_brush_cache {
    win_cached_brush entries[WIN_BRUSH_CACHE];
    std::int16_t slots[WIN_BRUSH_SLOTS];  // entry index + 1 by the description's hash; 0 free
    int count;
    std::uint32_t clock;
};
// The kept brush of exactly this description (every field equal), marked used; 0 when none.
gdi_obj win_brush_cache_find(win_brush_cache* c, const win_brush_desc& d);
// Keeps `handle` under `d`. When the cache is full the brush used longest ago leaves it: its
// handle is the answer (the caller deletes it), otherwise 0.
gdi_obj win_brush_cache_add(win_brush_cache* c, const win_brush_desc& d, gdi_obj handle);

struct win_state {
    // line pen cache
    std::uint32_t line_colour;
    int line_type;
    int line_width;  // device units
    int line_cap;
    int line_join;
    float line_mitre;
    int line_dash_count;
    std::uint32_t line_dashes[WIN_MAX_DASHES];
    // edge pen cache
    std::uint32_t edge_colour;
    int edge_visible;
    int edge_width;
    int edge_type;
    int edge_cap;
    int edge_join;
    int edge_dash_count;
    std::uint32_t edge_dashes[WIN_MAX_DASHES];
    // brush cache
    int brush_style;
    std::uint32_t brush_fill_colour;
    int brush_hatch;
    int brush_pattern;
    win_brush_desc logbrush;
    win_brush_cache brushes;  // every brush made but the current one when that one is not kept
    int brush_kept;           // whether `brush` is one of them
    // pattern bitmaps, one per pattern index in use
    win_pattern_bitmap* patterns;
    int pattern_count;
    int pattern_capacity;
    // modes
    int drawing_mode;
    int bk_mode;    // -1 until set
    int fill_mode;  // the target's polygon fill mode, -1 until set
    std::uint32_t bk_colour;
    long text_colour;  // -1 until set
    // device and contexts
    int width1, height1;  // device width - 1, height - 1
    gdi_dc* target;
    gdi_dc* reference;
    long host_flags;
    int text_mode;
    gdi_obj line_pen, edge_pen, brush;
    int selected_pen;              // 1 line pen, 2 edge pen
    gdi_obj host_pen, host_brush;  // what the host had selected before the open
    // clip
    int clip[4];  // x1, y1, x2, y2, flipped
    win_region regions[WIN_REGIONS];
    // mapping
    float sx, sy;  // device pixels per logical unit
    int flip;
    int nt_family;
    // host
    win_host_clip* host_clip;
    // The box of the host's clip polygons in logical units, grown by eight
    // device pixels, made at the open for a raster target without a world
    // transform (the device changes neither during a run): primitives wholly
    // outside it are left out. `cull_valid` 0: no such box, nothing is left out.
    int cull_valid;
    std::int64_t cull_box[4];  // x0, y0, x1, y1
    int cell_array_option;
    const char16_t* printer_name;
    char16_t* driver_name;  // tracked block of WIN_DRIVER_UNITS, or null
    int target_type;
    int last_line_width_mode;
    int last_edge_width_mode;
    int last_char_height;
    int last_pattern_size[2];
    // text state
    gdi_obj font;
    int nominal_font_index;
    callBacks* callbacks;
};

// Attribute selection; each returns 0 or a failure status.
int win_set_line_attr(win_state* s, dara_line_attr* rec);
int win_set_fill_attr(win_state* s, dara_fill_attr* rec);
// The same for a record as the interpreter made it for the current attributes, whose auxiliary
// colour is the current one, resolved: the background is set from it.
int win_set_fill_attr_current(win_state* s, dara_fill_attr* rec);
int win_set_rop(win_state* s, int drawing_mode);
void win_set_fill_mode(win_state* s, int mode);  // GDI_ALTERNATE or GDI_WINDING
int win_set_background(win_state* s);
int win_set_text_attr(win_state* s, dara_text_attr* rec);
int win_set_clip(win_state* s);

// Whether the line record gives a dashed pen.
bool win_line_dashed(const dara_line_attr* rec);
// GDI colour 0x00BBGGRR of a packed 0xRRGGBB00 colour.
inline gdi_color win_color(std::uint32_t packed) {
    return gdi_rgb((packed >> 24) & 0xFF, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF);
}
inline int win_flip_y(const win_state* s, int y) {
    if (!s->flip) return y;
    const std::int64_t v = static_cast<std::int64_t>(s->height1) - y;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}
// A private comment record (little-endian 32-bit words) handed to the target.
void win_comment(win_state* s, const std::int32_t* words, int count);
bool win_is_metafile(const win_state* s);
// Reports a shape to the host's geometry hook when one is installed.
void win_report(win_state* s, int kind, const int* points, int count);
bool win_has_hook(const win_state* s);
// Frees the protection regions' point copies, the pattern bitmaps and the driver name.
void win_release_caches(win_state* s);

// Test instrument: when set to n > 0, the n-th following point or length buffer that the drawing
// slots allocate is refused (then it resets to 0).
extern int win_test_refuse_buffer;

// Emulation routines that the slots hand over to (the curve and marker
// emulation is declared in devices/screen/emulation/em_curves.h).
int em_fill_area(void* device, void* argument, void* record);
int em_polygon_set(void* device, void* argument, void* record);
int em_pip_gdp4(void* device, void* argument, void* record);
int em_oldpipt(void* device, void* argument, void* record);
int em_pip_trace(void* device, void* argument, void* record);
int em_pip_escapes(void* device, void* argument, void* record);
