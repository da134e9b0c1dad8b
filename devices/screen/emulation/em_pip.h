// PIP seismic traces: the display settings that the PIP escapes set, the
// handler of the trace GDP (-3000), the trace groups and the file-backed
// queue in which a group's traces wait until the group is drawn, and the
// drawing of one trace. Everything draws through the interpreter's current
// slot table (dara_cur_slots); the state is module-level, one set per process.
#pragma once

#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"
#include "interpreter/manager/dara_handlers.h"

// The display settings of traces; a second record of the same layout holds
// the settings of the trace group being queued (the group copy).
struct em_pip_state {
    float sample_axis_x, sample_axis_y;        // 0, -1 (VDC direction of successive samples)
    float amplitude_axis_x, amplitude_axis_y;  // 1, 0 (VDC direction of positive amplitude)
    float sample_scale;                        // 1
    float amplitude_scale;                     // 1
    int wiggle_position;                       // 0 off, else 1 to 4
    int positive_fill_position;
    int negative_fill_position;
    int density_position;
    int maximum_samples;                               // 16384
    float wiggle_upper, wiggle_lower;                  // 2, -2 (times m)
    float positive_fill_lower, positive_fill_upper;    // 0, 1
    float negative_fill_lower, negative_fill_upper;    // -1, 0
    int negative_fill_mirror;                          // 0
    int fill_style;                                    // 0 constant, 1 per sample, 2 pattern
    dara_color negative_fill_colour;                   // index 1
    dara_color positive_fill_colour;                   // index 1
    int negative_fill_pattern, positive_fill_pattern;  // 0, 0
    int half_sample_boundaries;                        // 0
    int fill_colours_derived;                          // 0
    float fill_slope, fill_offset;                     // 1, 0
    int fill_min_index, fill_max_index;                // 0, 1
    float density_lower, density_upper;                // -1, 1
    int density_interpolation;                         // 0
    int density_style;                                 // 0 constant, 1 per sample
    int density_null_mode;                             // 0; -1 marks an old-style trace run
    dara_color density_null_colour;                    // index 1
    dara_color spare_colour;                           // index 1
    int density_alignment;                             // 0
    int density_colours_derived;                       // 0
    float density_slope, density_offset;               // 1, 0
    int density_min_index, density_max_index;          // 0, 1
    int colour_table_count;                            // group copy only
    int (*colour_table)[3];                            // group copy only: owned (tracked allocator)
    dara_line_attr line;                               // the wiggle's line record
    dara_fill_attr fill;                               // the fills' record (no pattern copy kept)
};

// One decoded trace.
struct em_pip_trace_rec {
    int group_id;
    float position_x, position_y;  // VDC position of the first point
    float m;                       // amplitude normaliser (> 0)
    float amplitude_step_x;        // device x per amplitude unit
    float sample_step_x;           // device x per sample
    float origin_x;                // device x of sample 0 at amplitude 0
    float amplitude_step_y;
    float sample_step_y;
    float origin_y;
    int sample_count;
    float* samples;
    int fill_colour_mode;  // 0: colour indices
    int fill_colour_count;
    int* fill_colours;  // -1: no colour
    int density_colour_mode;
    int density_colour_count;
    int* density_colours;
};

// Which display modes a trace needs, and its sample range [first, end).
struct em_pip_flags {
    int density;
    int negative_fill;
    int positive_fill;
    int negative_wiggle;
    int positive_wiggle;
    int first;
    int end;
};

// The producer whose metafiles refresh a group's settings at its first
// trace, and flush a waiting group at any other primitive.
inline constexpr const char* EM_PIP_PRODUCER = DARA_PIP_PRODUCER;

// Samples and colour values a trace takes at most; escape data read at most.
constexpr int EM_PIP_MAX_VALUES = 16384;
constexpr int EM_PIP_ESCAPE_CAP = 1000;

// ---- state and escapes (em_pip_state.cpp) ----
extern em_pip_state em_pip_display;
extern em_pip_state em_pip_group;
extern int em_pip_open_group;     // 0 none; -9999 an old-style run
extern int em_pip_order_pos;      // positive-side order flag (0)
extern int em_pip_order_neg;      // negative-side order flag (1)
extern int em_pip_queued;         // queued trace count
extern int em_pip_group_clip[4];  // device clip box when the group began
extern int em_pip_defaults_set;
// Interpolated density backgrounds laid out so far. Their cells are laid out
// over the samples in view, so a picture holding one is drawn differently
// through another window: a host that draws part of a view alone (the strip
// a scroll uncovers) looks at this count to draw such a picture whole.
extern long em_pip_view_layouts;

void em_pip_defaults();
// Copies a state record; the colour table copy is not shared (null in the target).
void em_pip_state_copy(em_pip_state* to, const em_pip_state& from);
// Draws the waiting group: clip, background, the passes of the order flags,
// the device clip back, and closes the group (steps shared by the end of a
// trace group and em_pip_flush).
void em_pip_end_group(void* device);
int em_pip_escapes(void* device, void* argument, void* record);

// ---- the trace GDP and its flags (em_pip_trace.cpp) ----
int em_pip_trace(void* device, void* argument, void* record);
void em_pip_display_flags(em_pip_flags* out, em_pip_trace_rec* t, const em_pip_state& s);
void em_pip_trace_box(const em_pip_trace_rec& t, double lo, double hi, int count, int* flag);
// Saturating conversions to int.
int em_pip_trunc(double v);
int em_pip_round(double v);

// ---- the queue (em_pip_queue.cpp) ----
constexpr int EM_PIP_STORE = 0;
constexpr int EM_PIP_FETCH = 1;
constexpr int EM_PIP_CLOSE = 2;
int em_pip_queue(int operation, int id, em_pip_trace_rec* t);
int em_pip_queue_release(em_pip_trace_rec* t);
// Marks the queue closed with an empty list (and clears a failed queue).
void em_pip_queue_reset();
// The folder em_pip_queue_dir was given (kept; the queue file lies in the
// private temporary folder).
const char* em_pip_queue_dir_given();

// ---- drawing of one trace (em_pip_wiggle.cpp, em_pip_fill.cpp) ----
int em_pip_wiggle(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);
int em_pip_wiggle_pos(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);
int em_pip_wiggle_neg(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);
int em_pip_derive_colors(double slope, double offset, int minimum, int maximum, const float* samples,
                         int count, double m, int** colours, int* out_count);
int em_pip_va_positive(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);
int em_pip_va_negative(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);
// Colour values to packed colours (dara_attr_color); mode 0 reads them as
// colour indices. em_pip_resolve_colors leaves -1 (no colour) as it is.
void em_pip_resolve_color_list(int* values, int count, int mode);
void em_pip_resolve_colors(int* values, int count);
// The packed colour of a colour index: through the state's colour table copy
// when it holds one (an index outside it gives entry 0), else through the
// current colour table.
std::uint32_t em_pip_index_colour(int index, const em_pip_state* s);
// A state's fill or null colour as drawn: an indexed colour (other than -1)
// through em_pip_index_colour, any other its packed colour.
std::uint32_t em_pip_state_colour(const dara_color& c, const em_pip_state* s);

// ---- the native trace record of slot 26 (em_pip_native.cpp) ----
struct em_pip_trace_style {
    int header0, header1, drawing_mode;  // the line attributes' common header
    int wiggle;                          // 1: the wiggle line is drawn
    int line_width;                      // hundredths of a device unit
    std::uint32_t line_colour;           // 0xRRGGBB00
    int fill_mode;                       // 0 none, 1 a colour per sample, 3 the two constant colours
    int* colours;                        // packed colours, -1 not filled; none in fill mode 0
};
struct em_pip_trace_geometry {
    int zero[5];
    int baseline_x, baseline_y;  // device point of the first drawn sample at amplitude 0
    int orientation;             // 0 +x, 1 +y, 2 -x, 3 -y (the sample direction)
    float sample_step;           // device units from one sample to the next
    int count;
    int* amplitudes;  // signed device offsets of the curve from the baseline
};
int em_pip_va_wig(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end);

// ---- the colour-density background (em_pip_density.cpp) ----
int em_pip_bg(void* device, em_pip_trace_rec* t, int index);

// ---- old-style traces (em_pip_oldstyle.cpp) ----
// The final drawing of an old-style trace run at a flush.
void em_pip_oldstyle_final(void* device);
int em_pip_gdp4(void* device, void* argument, void* record);
int em_oldpipt(void* device, void* argument, void* record);
