// The interpreter state of one metafile (cgmState), the error state list,
// the segment recording records, and the process-wide "current" pointers
// that the element handlers and the devices' emulation routines read.
#pragma once

#include <cstdint>

#include "interpreter/manager/dara_device.h"

struct DARaCtrl;
struct dara_attr_state;

// A line type definition (LINE AND EDGE TYPE DEFINITION).
struct dara_line_type_record {
    float cycle_scale;  // the dash cycle length as given
    int count;          // at most 64
    int elements[64];   // alternately on and off lengths
    int total;          // sum of the elements
};

// A hatch style definition (HATCH STYLE DEFINITION).
struct dara_hatch_record {
    int style;           // 0 parallel, 1 crosshatch
    float direction[4];  // first vector x, y, second vector x, y
    float duty_cycle;
    int lines;  // at most 16
    int gaps[16];
    int total;
};

// A bundle table: count entries with one undefined-flag each. An entry keeps
// its width or size as given, with the specification mode it was given in
// (1, scaled, for the device's predefined bundles, which hold scale factors);
// the attribute records convert it to device units when they take it.
template <typename Entry>
struct dara_bundle_table {
    int count;
    int* undefined;  // 1 undefined, 0 defined
    Entry* entries;
    int* given_modes;  // per entry: the width or size specification mode
};

// A pattern table entry; the table's index list says which index it holds.
struct dara_pattern {
    int width;
    int height;
    std::uint32_t* colours;  // width x height packed colours, owned
    int changed;             // set by PATTERN TABLE, cleared by a device that rebuilt its bitmap
};

// One element recorded into an open segment. The element's parameter bytes
// are a copy of its own (the reader's buffer is reused by the next element).
struct dara_seg_node {
    unsigned char* data;  // tracked block, null for an empty parameter list
    int cls;
    int id;
    int length;
    int encoding;          // of the element record it came from
    long parameter_count;  // clear text: parameters counted by the reader
    dara_seg_node* next;
    int extent[4];  // xmin, xmax, ymin, ymax
};

struct dara_saved_context;

// A segment: the manager records into its element list, extent box and cost;
// the segment functions (primitives/dara_seg.cpp) keep the rest.
struct dara_segment {
    int name;
    int invisible;       // not drawn
    int has_primitives;  // displayed: a primitive of it was drawn while visible
    dara_seg_node* head;
    dara_seg_node* tail;
    int extent[4];  // xmin, xmax, ymin, ymax
    long cost;
    int priority;  // display priority, 0 to 32767
    int detectability;
    int highlighting;
    float transform[6];            // segment transformation, identity at creation
    dara_saved_context* snapshot;  // the context at BEGIN SEGMENT
    int extent_dirty;              // the extent is measured again at the next replay
    long order;                    // creation order among equal priorities
};

// The error state list: the first status and, once full, the newest.
struct dara_error_state {
    int capacity;  // 2
    int count;
    int overflow;
    int entries[2];
};

// The interpreter state of one metafile, from BEGIN METAFILE to END METAFILE.
struct cgmState {
    // 1. output layer
    const dara_wdt* wdt;
    int mode_word;  // 1
    int deferral_mode;
    int regeneration_mode;
    int transform_pending;  // 1
    int background_drawn;   // 1
    int drawing_started;

    // 2-3. bundles and definitions
    dara_bundle_table<dara_line_bundle> line_bundles;
    int line_type_def_count;                // 0 to 32
    int line_type_defs[32];                 // defined line type numbers, in order
    dara_line_type_record* line_types[48];  // slot k for type k >= 1, 15 - k for k < 1
    dara_bundle_table<dara_marker_bundle> marker_bundles;
    dara_bundle_table<dara_text_bundle> text_bundles;
    dara_bundle_table<dara_fill_bundle> fill_bundles;
    int hatch_def_count;
    int hatch_defs[32];
    dara_hatch_record* hatches[32];

    // 4. pattern table
    int pattern_table_size;
    int* pattern_indices;  // -1 for a free entry
    dara_pattern* patterns;

    // 5. colour table
    int colour_table_size;
    int* colour_undefined;
    int (*colours)[3];  // red, green, blue 0 to 255
    int max_colour_index;

    // 6. geometry (doubles: x1, y1, x2, y2)
    double vdc_extent[4];
    double device_viewport[4];  // tenths of a mm, or device units in viewport mode 2
    double window[4];           // working window
    double viewport[4];         // working viewport
    double vdc_clip[4];
    double pattern_corners[4];
    double max_vdc_extent[4];
    dara_segment* open_segment;
    void* segment_names;       // the segment store (name and priority order)
    void* segment_priorities;  // unused: the store keeps both orders
    int regeneration;
    int segment_highlight;  // highlight flag of the segment being drawn
    // The segment transformation in force (x' = a x + b y + c, y' = d x + e
    // y + f): applied to VDC points before the VDC-to-device transform.
    // All zero reads as the identity.
    float segment_transform[6];
    int clip_limits[4];  // device clip limits xmin, ymin, xmax, ymax
    int clip_box[4];     // device clip box

    // 7. segment recording
    int track_extent;
    int* extent_target;  // the current node's extent words
    int eight_words[8];  // 1 each

    // 8. device
    int coordinate_kind_2;
    double device_width_tenths;
    double device_height_tenths;
    int device_width;  // device units
    int device_height;
    void* device_handle;
    int line_width_mode;
    int marker_size_mode;
    int edge_width_mode;
    int interior_style_mode;
    int line_clip_mode;
    int marker_clip_mode;
    int edge_clip_mode;
    int text_path_mode;
    double transform[6];  // x' = a x + b y + c, y' = d x + e y + f
    double inverse[6];    // device to VDC

    // 9. colour level tables
    int levels[3][256];

    // 10. colour adjustment and picture settings
    float darkness_limit;
    int include_black;
    float brightness;
    float rotation;
    int forced_colour[2][3];  // colour table entries 0 and 1 replacements
    int forced_colour_flag[2];
    float min_line_width;
    float max_line_width;  // -1: no maximum
    float line_width_scale;
    float scaled_size_reference;
    float marker_size_scale;
    std::int16_t trace_level;
    float char_height_cap;  // 0: none
    int inversion_mode;
    int background_forced;
    int background[3];  // the picture background colour
    int base_object_id;
    int current_object_id;
    int object_id_depth;
    int object_ids[128];
    int aps_state;  // 1 after BEGIN APPLICATION STRUCTURE, 2 after its BODY, 0 after END

    // 11.
    int resolved_background[3];  // as drawn by the picture background
    int lighten_thin_lines;
    int stamp_word;
    int halftone;

    // 12. set by the interpreter's escapes
    float alpha;    // global alpha of drawing: 1.0 at open
    int fill_rule;  // non-zero: fill with the non-zero winding rule

    // 13. primitive context stack (SAVE / RESTORE PRIMITIVE CONTEXT)
    struct dara_saved_context* context_top;
};

// Process-wide current state (one interpreter run at a time). The slot table
// pointer is what every drawing call goes through; figures and paths point it
// at collectors of their own while they are open.
extern const dara_device_desc* dara_cur_desc;
extern dara_slot_fn* dara_cur_slots;
extern cgmState* dara_cur_state;
extern dara_attr_state* dara_cur_attr;
extern const dara_wdt* dara_cur_wdt;
extern dara_error_state* dara_cur_errors;
// The metafile's default restricted text type (1, or 8 for one producer).
extern int dara_default_restricted_text_type;
// Continuation of APPEND TEXT; every drawn graphical primitive clears it.
extern int dara_text_continuation;

// Calls a slot of the current table with the current device handle; a
// missing table or slot answers -1 (not supported).
int dara_call_slot(int slot, void* argument, void* record);
