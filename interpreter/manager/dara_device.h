// The device contract: what an output device publishes (its descriptor, its
// capability record and its 45 slots) and the records the interpreter hands
// to the slots. Every slot is called as (device handle, argument, record) and
// answers an int status, 0 for success.
#pragma once

#include <cstdint>

using dara_slot_fn = int (*)(void* device, void* argument, void* record);

// Statuses shared by the interpreter and its devices.
constexpr int DARA_OK = 0;
constexpr int DARA_ST_OUTSIDE_BODY = 6;       // a primitive outside a picture body
constexpr int DARA_ST_NOT_OPEN = 25;          // no metafile or output layer open
constexpr int DARA_ST_TOO_FEW_POINTS = 100;   // taken as success by the primitive handlers
constexpr int DARA_ST_SEGMENT_REFUSED = 125;  // element refused while a segment is open
constexpr int DARA_ST_NOT_SUPPORTED = 180;    // also an escape the device does not handle
constexpr int DARA_ST_NO_MEMORY = 301;
constexpr int DARA_ST_DEVICE_IO = 304;
constexpr int DARA_ST_REFUSED = -1;    // not supported, value or element refused
constexpr int DARA_ST_NO_DEVICE = -4;  // no device of the requested name
constexpr int DARA_ST_NOT_CGM = -7;

// Slot numbers of the device function table.
enum dara_slot : int {
    DARA_SLOT_DELIMITER_ELEMENT = 0,
    DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT = 1,
    DARA_SLOT_PICTURE_DESCRIPTOR_ELEMENT = 2,
    DARA_SLOT_CONTROL_ELEMENT = 3,
    DARA_SLOT_PRIMITIVE_ELEMENT = 4,
    DARA_SLOT_ATTRIBUTE_ELEMENT = 5,
    DARA_SLOT_ESCAPE_ELEMENT = 6,
    DARA_SLOT_EXTERNAL_ELEMENT = 7,
    DARA_SLOT_RESERVED_8 = 8,
    DARA_SLOT_RESERVED_9 = 9,
    DARA_SLOT_SEGMENT_FUNCTION = 10,
    DARA_SLOT_POLYLINE = 11,
    DARA_SLOT_POLYMARKER = 12,
    DARA_SLOT_TEXT = 13,
    DARA_SLOT_FILL_AREA = 14,
    DARA_SLOT_CELL_ARRAY = 15,
    DARA_SLOT_CLIP_RECTANGLE = 16,
    DARA_SLOT_CLEAR = 17,
    DARA_SLOT_OPEN = 18,
    DARA_SLOT_CLOSE = 19,
    DARA_SLOT_AFTER_OPEN = 20,
    DARA_SLOT_BACKGROUND = 21,
    DARA_SLOT_END_PICTURE = 22,
    DARA_SLOT_VECTORS = 23,
    DARA_SLOT_POLYGON_SETS = 24,
    DARA_SLOT_OTHER_ELEMENT = 25,
    DARA_SLOT_TRACE = 26,
    DARA_SLOT_POLYSYMBOL = 27,
    DARA_SLOT_NUBSPLINE = 28,
    DARA_SLOT_NURBSPLINE = 29,
    DARA_SLOT_POLYBEZIER = 30,
    DARA_SLOT_RECTANGLE = 31,
    DARA_SLOT_CIRCLE = 32,
    DARA_SLOT_CIRCULAR_ARC_3PT = 33,
    DARA_SLOT_CIRCULAR_ARC_3PT_CLOSE = 34,
    DARA_SLOT_CIRCULAR_ARC_CENTRE = 35,
    DARA_SLOT_CIRCULAR_ARC_CENTRE_CLOSE = 36,
    DARA_SLOT_ELLIPSE = 37,
    DARA_SLOT_ELLIPTICAL_ARC = 38,
    DARA_SLOT_ELLIPTICAL_ARC_CLOSE = 39,
    DARA_SLOT_CIRCULAR_ARC_CENTRE_REVERSED = 40,
    DARA_SLOT_HYPERBOLIC_ARC = 41,
    DARA_SLOT_PARABOLIC_ARC = 42,
    DARA_SLOT_TEXT_EXTENT = 43,
    DARA_SLOT_PROTECTION_REGION = 44,
    DARA_SLOT_COUNT = 45
};

// The contract's name of a slot ("polyline"), or "?" outside 0 to 44.
const char* dara_slot_name(int slot);

// A CGM colour: index, packed 0xRRGGBB00 (red in the high byte) and the
// selection mode (0 indexed, 1 direct).
struct dara_color {
    int index;
    std::uint32_t packed;
    int mode;
};

// Bundle table entries (a device's predefined bundles and the interpreter's
// bundle tables share them). Widths and sizes of predefined bundles are scale
// factors.
struct dara_line_bundle {
    int type;
    float width;
    dara_color colour;
};
struct dara_marker_bundle {
    int type;
    float size;
    dara_color colour;
};
struct dara_text_bundle {
    int font;
    int precision;
    float expansion;
    float spacing;
    dara_color colour;
};
// The edge fields belong to the edge bundle index: there is no edge table.
struct dara_fill_bundle {
    int style;
    dara_color fill_colour;
    int hatch;
    int pattern;
    int edge_type;
    float edge_width;
    dara_color edge_colour;
};
// A predefined pattern: columns x rows packed colours, row by row.
struct dara_pattern_def {
    int columns;
    int rows;
    const std::uint32_t* colours;
    int reserved;
};
struct dara_font_precision {
    int font;
    int precision;
};

// The workstation description table: the device's capabilities. The word
// numbers of the original 122-word record are kept in the comments; a double
// took two words there. A list with count 0 accepts every value; a negative
// count accepts none.
struct dara_wdt {
    const char* name;                                 // 0
    int word1;                                        // 1
    int category;                                     // 2 (2 on both devices)
    int word3, word4, word5;                          // 3-5
    double surface_width_m;                           // 6-7 display surface, metres
    double surface_height_m;                          // 8-9
    int surface_width_units;                          // 10 display surface, raster units
    int surface_height_units;                         // 11
    int coordinate_kind;                              // 12: 0 dots (size from modelInfo), else tenths of a mm
    int word13, word14, word15, word16, word17;       // 13-17
    int word18;                                       // 18
    int transform_flag;                               // 19
    int deferral_mode;                                // 20
    int regeneration_mode;                            // 21
    int line_type_count;                              // 22
    const int* line_types;                            // 23
    int line_width_count;                             // 24 number of available line widths
    int word25;                                       // 25
    double nominal_line_width;                        // 26-27
    double min_line_width;                            // 28-29
    double max_line_width;                            // 30-31
    int line_bundle_count;                            // 32 predefined line bundles
    int line_cap_count;                               // 33
    const int* line_caps;                             // 34
    int line_join_count;                              // 35
    const int* line_joins;                            // 36
    int line_continuation_count;                      // 37
    const int* line_continuations;                    // 38
    int word39;                                       // 39
    const dara_line_bundle* line_bundles;             // 40
    int word41;                                       // 41
    int marker_type_count;                            // 42
    const int* marker_types;                          // 43
    int marker_size_count;                            // 44 number of available marker sizes
    int word45;                                       // 45
    double nominal_marker_size;                       // 46-47
    double min_marker_size;                           // 48-49
    double max_marker_size;                           // 50-51
    int marker_bundle_count;                          // 52
    int word53;                                       // 53
    const dara_marker_bundle* marker_bundles;         // 54
    int word55;                                       // 55
    int font_precision_count;                         // 56 text font and precision pairs
    const dara_font_precision* font_precisions;       // 57
    int word58, word59;                               // 58-59
    double nominal_char_height;                       // 60-61
    double min_char_height;                           // 62-63
    double max_char_height;                           // 64-65
    int expansion_count;                              // 66 number of available expansion factors
    int word67;                                       // 67
    double nominal_expansion;                         // 68-69
    double min_expansion;                             // 70-71
    double max_expansion;                             // 72-73
    int text_bundle_count;                            // 74
    int restricted_text_type_count;                   // 75
    const int* restricted_text_types;                 // 76
    int word77;                                       // 77
    const dara_text_bundle* text_bundles;             // 78
    int interior_style_count;                         // 79
    const int* interior_styles;                       // 80
    int hatch_style_count;                            // 81
    const int* hatch_styles;                          // 82
    int fill_bundle_count;                            // 83
    const dara_fill_bundle* fill_bundles;             // 84
    int word85;                                       // 85
    int pattern_count;                                // 86 predefined patterns
    const dara_pattern_def* patterns;                 // 87
    int word88;                                       // 88
    int word89;                                       // 89
    int colour_count;                                 // 90 predefined colours
    int colour_model_count;                           // 91
    const int* colour_models;                         // 92
    const unsigned char (*colours)[3];                // 93 predefined colours, 8-bit RGB
    const int* word94;                                // 94
    const void* word95;                               // 95
    int line_bundle_table_size;                       // 96
    int marker_bundle_table_size;                     // 97
    int text_bundle_table_size;                       // 98
    int fill_bundle_table_size;                       // 99
    int pattern_table_size;                           // 100
    int colour_table_size;                            // 101
    int word102;                                      // 102
    int segment_policy[7];                            // 103-109 segment redraw policy
    int word110, word111, word112, word113, word114;  // 110-114
    int edge_cap_count;                               // 115
    int edge_cap_presence;                            // 116: 0 accepts every edge cap
    const int* edge_caps;                             // 117
    int edge_join_count;                              // 118
    const int* edge_joins;                            // 119
    int edge_continuation_count;                      // 120
    const int* edge_continuations;                    // 121
};

// GDP and escape id lists: the first entry of each is {0, not supported}.
struct dara_id_entry {
    int id;
    dara_slot_fn handler;
};
struct dara_id_list {
    int count;
    const dara_id_entry* entries;
};

// One output device.
struct dara_device_desc {
    const char* name;  // "WIN", "RAS"
    const dara_wdt* wdt;
    dara_id_list gdp_negative;
    dara_id_list gdp_positive;
    dara_id_list escape_negative;
    dara_id_list escape_positive;
    dara_slot_fn slots[DARA_SLOT_COUNT];
    dara_id_list extra1;  // no reader
    dara_id_list extra2;  // no reader
    // How a dashed edge's pattern runs on along the outline (below): what a
    // closed shape's run of points far off the device may be given as.
    int edge_pattern_measure;
};

// A device's edge_pattern_measure.
enum : int {
    // Not known: the outline reaches the device whole.
    DARA_EDGE_PATTERN_WHOLE = 0,
    // By each segment's length, or by the steps along its longer side: a
    // shorter path as long in both measures will do.
    DARA_EDGE_PATTERN_LENGTH = 1,
    // By the steps along each segment's longer side and one more for each
    // segment (both its ends are drawn), a fitted pattern by the steps of the
    // whole outline: a path of as many steps and segments together will do,
    // but for the fitted patterns (edge types 11 and 13).
    DARA_EDGE_PATTERN_STEPS_AND_SEGMENTS = 2,
};

// The handler of an id in a list, or null when the list does not name it.
dara_slot_fn dara_id_lookup(const dara_id_list* list, int id);

// What the open slot (18) receives; built zeroed on the caller's stack.
struct dara_open_request {
    long reserved;        // 0
    void* handle;         // out: the device handle
    char* working_dir;    // copy of the working directory, freed after the call
    int out_width_units;  // the device may report its size here
    int out_height_units;
    float out_width_tenths;
    float out_height_tenths;
    float page_width;             // device dots
    float page_height;            // device dots
    int size_unit;                // 2 (dots)
    long option_word;             // the device option word
    struct callBacks* callbacks;  // the instance's callbacks
    void* user_data;
    struct modelInfo* model;  // the instance's modelInfo
    unsigned char background_bytes[4];
};

// A device point.
struct dara_point {
    int x;
    int y;
};

// The drawing record of the primitive slots. The extent is widened by the
// handlers while the element is recorded into a segment.
struct dara_primitive {
    int track_extent;
    int xmin, ymin, xmax, ymax;  // start: width - 1, height - 1, 0, 0
    int count;
    dara_point* points;  // valid only during the call
    int* edge_flags;     // POLYGON SET: one per point
};

// Record of slot 16 (clip_rectangle), device units.
struct dara_clip_record {
    int xmin, ymin, xmax, ymax;
    int caller;  // the word the clip update's caller passed (0 from the elements)
};

// Argument of slot 21 (background).
struct dara_background_arg {
    std::uint32_t colour;  // 0xRRGGBB00
    int drawing_mode;
};

// The record of the text and text_extent slots (13, 43).
struct dara_text_record {
    int track_extent;  // extent header as in dara_primitive (zero)
    int xmin, ymin, xmax, ymax;
    int device_x;  // the position through the VDC-to-device transform
    int device_y;
    float start_x, start_y;  // VDC: where the base line begins
    float end_x, end_y;      // VDC: where it ends
    int count;               // characters
    char16_t* string;        // NUL-terminated; valid only during the call
    float x, y;              // VDC: the text point
    std::int16_t final_flag;
    float (*extent_box)[2];  // the device's 18 extent points, set by text_extent
    float restricted_width;  // device units; 0 unless restricted
    float restricted_height;
    double text_box[4][2];  // device corners: bottom-left, bottom-right, top-right, top-left
    float measured[16][2];  // VDC offsets from the start point
};

// The records of the curve slots (27 to 42) are in interpreter/primitives/dara_prim.h.

// Record of slot 44 (protection_region).
struct dara_protection_record {
    const dara_point* points;  // all polygons back to back
    const int* lengths;        // point count per polygon
    int polygon_count;
    int region_index;  // 1 to 32; -1 with indicator 1: every region off
    int indicator;     // as read: 1 off, 2 clip, 3 shield
};
