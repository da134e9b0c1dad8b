// The attribute state list (every CGM attribute of the metafile being read)
// and the device attribute records built from it for every drawing slot call.
// Devices read only the records. Every colour in a record is packed
// 0xRRGGBB00; widths and sizes are ints in hundredths of a device unit.
#pragma once

#include <cstdint>

#include "interpreter/manager/dara_device.h"

// Aspect source flag numbers.
enum dara_asf : int {
    DARA_ASF_LINE_TYPE = 0,
    DARA_ASF_LINE_WIDTH,
    DARA_ASF_LINE_COLOUR,
    DARA_ASF_MARKER_TYPE,
    DARA_ASF_MARKER_SIZE,
    DARA_ASF_MARKER_COLOUR,
    DARA_ASF_TEXT_FONT,
    DARA_ASF_TEXT_PRECISION,
    DARA_ASF_CHAR_EXPANSION,
    DARA_ASF_CHAR_SPACING,
    DARA_ASF_TEXT_COLOUR,
    DARA_ASF_INTERIOR_STYLE,
    DARA_ASF_FILL_COLOUR,
    DARA_ASF_HATCH_INDEX,
    DARA_ASF_PATTERN_INDEX,
    DARA_ASF_EDGE_TYPE,
    DARA_ASF_EDGE_WIDTH,
    DARA_ASF_EDGE_COLOUR,
    DARA_ASF_COUNT
};

// One entry of the character set table.
struct dara_charset {
    int type;               // -1: free
    char16_t* designation;  // owned
    int coding;
};

struct dara_text_scores {
    int count;
    int types[4];
    int indicators[4];
};

constexpr int DARA_MAX_FONTS = 256;
constexpr int DARA_MAX_STAGES = 257;

// The three words every record begins with.
struct dara_attr_header {
    int highlight;  // highlight of the segment being drawn
    int transparency;
    int drawing_mode;
};

struct dara_line_attr {
    dara_attr_header h;
    int width;  // hundredths of a device unit
    int type;
    int cap;
    int dash_cap;
    int join;
    int continuation;
    int initial_offset;
    float mitre_limit;
    int dash_count;     // 0 when the type has no definition
    const int* dashes;  // into the line type record, null when none
    float dash_scale;
    std::uint32_t colour;
    std::uint32_t aux_colour;
    float width_given;  // LINE WIDTH as read
    int width_mode;
};

// A gathered path of a compound line or compound text path: points (x, y
// doubles, device units) and two-word ops {kind, points}: kind 0 a
// straight-line run, 1 or 2 a chain of cubic Bezier curves (the continuity
// indicator) of (points - 1) / 3 curves sharing their end points.
struct dara_path_record {
    int free_points;
    double* points;  // tracked block
    int point_count;
    int free_ops;  // words
    int* ops;      // tracked block
    int op_words;
};

// An edge attribute entry of a figure: the attributes in force from point
// `first` on.
struct dara_edge_entry {
    int first;
    int type;
    int width;             // hundredths
    std::uint32_t colour;  // 0xRRGGBB00
};

constexpr int DARA_REGIONS = 32;
constexpr int DARA_MAX_CONSTRUCTS = 4;  // figure, protection region, compound line, text path

// What figures, compound lines, compound text paths and protection regions
// gather. It belongs to the live attribute state list: a restored primitive
// context keeps the live one.
struct dara_figure_state {
    // figure: points, flags (bit 0 edge to the next point visible, bit 1
    // closes its region), edge attribute entries
    dara_point* points;
    int* flags;
    int point_count;
    int free_points;
    dara_edge_entry* entries;
    int entry_count;
    int free_entries;
    // protection regions 1 to 32, stored at index - 1
    int region_open;
    int region_index;  // 0 to 31 of the region being built
    int region_free_points;
    int region_free_polygons;
    dara_point* region_points[DARA_REGIONS];
    int region_point_count[DARA_REGIONS];
    int* region_sizes[DARA_REGIONS];  // per polygon; [count]: the polygon being filled
    int region_polygon_count[DARA_REGIONS];
    // compound line
    int line_open;
    dara_path_record line_path;
    dara_line_attr line_attr;
    // compound text path
    int text_open;
    dara_path_record text_path;
    int segment_count;
    double* segments;  // tracked block
    // the slot tables in force at each open construct's BEGIN, innermost last
    int depth;
    int kinds[DARA_MAX_CONSTRUCTS];
    dara_slot_fn saved[DARA_MAX_CONSTRUCTS][DARA_SLOT_COUNT];
};

// The attribute state list (defaults after creation in the comments).
struct dara_attr_state {
    // 1.
    int symbol_library_index;  // 0
    // 2. line
    int line_bundle_index;    // 1
    int line_type;            // 1
    int line_cap;             // 3
    int line_dash_cap;        // 3
    int line_join;            // 3
    int line_continuation;    // 1
    int line_initial_offset;  // 0
    float line_width;         // device units, device-adapted
    dara_color line_colour;   // (1, 0, 0)
    // 3. marker
    int marker_bundle_index;  // 1
    int marker_type;          // 3
    float marker_size;        // device units, device-adapted
    dara_color marker_colour;
    // 4. text
    int text_bundle_index;  // 1
    int text_font;          // 0
    int text_precision;     // 2
    float char_expansion;   // 1.0
    float mitre_limit;      // 14.0
    float char_spacing;     // 0.0
    dara_color text_colour;
    float char_height;            // 1.0 (VDC)
    float char_orientation[4];    // up x, up y, base x, base y: 0, 1, 1, 0
    float symbol_orientation[4];  // 0, 1, 1, 0
    int text_path;                // 0
    int text_halign;              // 0
    int text_valign;              // 0
    float text_cont_halign;       // 0.0
    float text_cont_valign;       // 0.0
    // 5. device viewport
    int viewport_mode;            // 1
    float viewport_metric_scale;  // 1.0
    int viewport_isotropy;        // 0
    int viewport_halign;          // 1
    int viewport_valign;          // 1
    // 6.
    int charset_index;      // 1
    int fill_bundle_index;  // 1
    int interior_style;     // 0 hollow
    int pattern_index;      // 0: position in the pattern table
    int geometric_pattern_index;
    int hatch_index;   // 1
    int colour_model;  // 1
    dara_color fill_colour;
    // 7.
    int asf[DARA_ASF_COUNT];  // 0 individual, non-zero bundled
    // 8.
    float pattern_size[2];    // 1.0, 1.0 (device side)
    float fill_reference[2];  // 0.0, 0.0 (VDC)
    // 9.
    int clip_indicator;  // 1
    dara_color symbol_colour;
    int edge_bundle_index;  // 1
    int edge_visibility;    // 0
    int symbol_size_mode;
    float symbol_height;  // 1.0
    float symbol_width;   // 1.0
    int edge_type;        // 1
    float edge_width;     // 1.0 (device units)
    dara_color edge_colour;
    int edge_cap;               // 1
    int edge_dash_cap;          // 0
    int edge_join;              // 1
    int edge_continuation;      // 1
    float edge_initial_offset;  // 0.0
    // 10.
    int drawing_mode;  // from the control record (3)
    int protection_index;
    int protection_indicator;
    dara_color transparent_cell_colour;
    int transparent_cell_indicator;
    int transparency;       // 1
    dara_color aux_colour;  // (0, 0xFFFFFF00, 0)
    // 11.
    char16_t* font_names[DARA_MAX_FONTS];  // FONT LIST, owned
    int metafile_version;                  // 1
    char16_t* description;                 // owned
    char16_t* save_context_name;           // owned
    char16_t* restore_context_name;        // owned
    int restricted_text_type;              // -1: not set
    // 12.
    char* font_path;  // owned copy of the control record's
    int font_count;   // 0: names in font_names
    dara_text_scores text_scores;
    // 13. values as given
    float raw_line_width;             // 1.0
    float raw_marker_size;            // 1.0
    float raw_symbol_height;          // 1.0
    float raw_symbol_width;           // 1.0
    float raw_symbol_orientation[4];  // 0, 1, 1, 0
    float raw_pattern_size[4];
    float cell_scale[3];
    float raw_edge_width;  // 1.0
    // 14. character sets
    dara_charset charsets[8];  // indices 1 to 8
    int alt_charset_index;
    int char_coding_announcer;
    int alt_set_flag;
    int charset_mode;      // -1
    int alt_charset_mode;  // -1
    // 15. interpolated interior
    int interp_style;  // 1
    float interp_geometry[4];
    int interp_stage_count;                 // 1
    double interp_stages[DARA_MAX_STAGES];  // the first 1.0
    dara_color interp_colours[DARA_MAX_STAGES + 1];
    // 16.
    float closing_float;
    int closing_word;
    // 17. figures, paths, compound elements and protection regions
    int figure_redirect;  // 1 while one of them collects the primitives
    int figure_open;      // 1 between BEGIN FIGURE and END FIGURE
    dara_figure_state figures;
};

struct dara_marker_attr {
    dara_attr_header h;
    int type;
    int size;  // hundredths
    std::uint32_t colour;
    std::uint32_t aux_colour;
    float size_given;
    int size_mode;
};

struct dara_symbol_attr {
    dara_attr_header h;  // transparency 1
    float up[2];         // device units, normalised
    float base[2];
    float height;  // device units
    float width;
    std::uint32_t colour;
    int zero;
    float given[6];  // height, width, up x, up y, base x, base y as given
};

// Interpolated interior as the fill record carries it.
struct dara_interp_attr {
    int style;
    float geometry[4];
    int stage_count;
    const double* stages;       // the attribute state's
    const dara_color* colours;  // unresolved; resolve with dara_attr_color
    int colour_count;
};

// A user hatch (negative hatch index with a definition).
struct dara_user_hatch {
    int style;
    float direction[4];
    float spacing;  // device units
    int lines;
    const int* gaps;
    float spacing_per_scale;  // device spacing / the record's duty cycle
};

struct dara_fill_attr {
    dara_attr_header h;
    int interior_style;
    int hatch_or_pattern;  // style 2: pattern index, otherwise hatch index
    int edge_visible;
    int edge_width;  // hundredths
    int edge_type;
    int edge_cap;
    int edge_dash_cap;
    int edge_join;
    int edge_continuation;
    int edge_initial_offset;
    float mitre_limit;
    std::uint32_t fill_colour;
    std::uint32_t edge_colour;
    std::uint32_t aux_colour;
    int edge_dash_count;
    const int* edge_dashes;
    float edge_dash_scale;
    int pattern_width;  // cells, after rotation
    int pattern_height;
    std::uint32_t* pattern_colours;  // owned copy: the slot's caller frees it (DARA_FREE)
    int* pattern_changed;            // the pattern table entry's changed flag
    int ref_x;                       // fill reference point, device units
    int ref_y;
    float pattern_size_w;  // device units
    float pattern_size_h;
    float edge_width_given;
    int edge_width_mode;
    dara_interp_attr interp;
    int interior_style_mode;
    int transparent_cell_indicator;
    dara_user_hatch hatch;
    std::uint32_t transparent_cell_colour;
};

struct dara_text_attr {
    dara_attr_header h;
    int font;
    int precision;
    const char16_t* font_entry;  // the FONT LIST name of the font's absolute index
    const char* font_path;
    float expansion;
    float spacing;
    int path;
    int halign;
    int valign;
    float up[2];  // device units, normalised
    float base[2];
    float height;  // device units
    std::uint32_t colour;
    std::uint32_t aux_colour;
    float cont_halign;
    float cont_valign;
    const dara_text_scores* scores;
    int restricted_type;  // restricted text type of a restricted text, else 0
    int charset_type;
    const char16_t* charset_designation;
    int alt_charset_type;
    const char16_t* alt_charset_designation;
};

struct dara_cell_attr {
    dara_attr_header h;  // transparency: the transparent cell colour indicator
    std::uint32_t transparent_colour;
    int bitonal;
    std::uint32_t colour0;
    std::uint32_t colour1;
    float scale[3];
};

// A new attribute state list with the device-adapted defaults, built from the
// current interpreter state and device; null with *status 301 without memory.
dara_attr_state* dara_attr_list(int* status);
// Frees the list and what it owns.
void dara_attr_list_free(dara_attr_state* list);

// Colour kinds of dara_attr_color.
constexpr int DARA_COLOUR_FOREGROUND = 0;
constexpr int DARA_COLOUR_BACKGROUND = 1;  // auxiliary, picture background, solid fill
// A CGM colour resolved through the colour table, the level tables, the
// inversion and the colour mode, packed 0xRRGGBB00.
std::uint32_t dara_attr_color(int index, std::uint32_t direct, int mode, int kind);
std::uint32_t dara_attr_color_of(const dara_color& c, int kind);

void dara_attr_line(dara_line_attr* rec);
// The edge type, width (hundredths) and colour in force, individual or
// bundled as the fill record takes them.
void dara_attr_edge(int* type, int* width, std::uint32_t* colour);
// A line record (dara_attr_line) drawn with another type, width and colour;
// the dashes follow the type.
void dara_attr_line_with(dara_line_attr* rec, int type, int width, std::uint32_t colour);
// The edge of a fill record set to a type, width and colour; the dashes
// follow the type.
void dara_attr_fill_edge(dara_fill_attr* rec, int type, int width, std::uint32_t colour);
void dara_attr_vectors(dara_line_attr* rec);
void dara_attr_marker(dara_marker_attr* rec);
void dara_attr_symbol(dara_symbol_attr* rec);
// Returns the packed transparent cell colour.
std::uint32_t dara_attr_fill(dara_fill_attr* rec);

// ---- kept records ----
// The change count of the records' inputs. Whatever changes an input of an
// attribute record (an attribute element, the colour table, the colour
// selection mode, levels, inversion, the background, the transform and VDC
// extent, bundles, definitions, a context put back, the device's own
// changes to the interpreter state) moves it on with dara_attr_touch, so
// that a kept record is built again before the next primitive takes it.
extern std::uint64_t dara_attr_changes;
inline void dara_attr_touch() {
    ++dara_attr_changes;
}
// True for the elements that change no input of a kept record: the usual
// drawing primitives; LINE COLOUR and TEXT COLOUR, inputs only of records
// that are not kept; FILL COLOUR, whose colour the kept fill record compares
// by value. Every other element moves the change count on.
inline bool dara_attr_keeps(int cls, int id) {
    if (cls == 4) return id == 1 || id == 2 || id == 3 || id == 7 || id == 8;
    return cls == 5 && (id == 4 || id == 14 || id == 23);
}
// The fill record of dara_attr_fill, built again only when an input changed
// since the last call (the change count, the current state, attribute list
// and control record, the colour selection mode, the segment highlight);
// otherwise a copy of the kept one, with only the fill colour resolved again
// when it changed. Pattern fills (an owned copy of the pattern's colours)
// are built every time.
std::uint32_t dara_attr_fill_kept(dara_fill_attr* rec);
// The same record without the copy: the kept record itself, or `scratch`
// built as dara_attr_fill builds it (the caller frees its pattern colours).
// The kept record stands until the next call; whoever takes it only reads it
// (the devices' fill slots change only pattern records, which are not kept).
const dara_fill_attr* dara_attr_fill_ref(dara_fill_attr* scratch);
struct cgmState;
struct DARaCtrl;
// The fill record kept between primitives and what it was built from
// (dara_attr_records.cpp builds it; dara_attr_fill_take reads it inline).
struct dara_kept_fill {
    bool valid;
    std::uint64_t changes;
    const dara_attr_state* attrs;
    const cgmState* state;
    const DARaCtrl* ctrl;
    int colour_mode;
    int highlight;
    dara_color fill;  // the individual fill colour the record's colour was resolved with
    dara_fill_attr rec;
    // Indexed fill colours resolved since the record was built: entry i
    // holds index i while its stamp equals `stamp`.
    std::uint32_t stamp;
    std::uint32_t index_stamp[256];
    std::uint32_t index_colour[256];
};
extern dara_kept_fill dara_kept_fill_record;
void dara_attr_text(dara_text_attr* rec);
void dara_attr_cell(dara_cell_attr* rec);

// The attribute block of the arc and ellipse slots: the line record with the
// fill record right behind it.
struct dara_line_fill_attr {
    dara_line_attr line;
    dara_fill_attr fill;
};
