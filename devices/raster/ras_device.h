// The raster device "RAS": the interpreter's output device that draws into the
// software renderer (raster/) at a plotter's or printer's resolution, band by
// band, each finished band handed to the open request's rasterOutput
// callback. The interpreter's x runs along the page and becomes the
// renderer's row; its y runs across and becomes the column.
//
// modelInfo words as the device reads them: 1 the resolution across
// (res_across), 2 along (res_along), 3 the maximum width (max_width),
// 4 the maximum length (max_length, 0: 306,783,378 rows), 5 the colour type,
// 6 the raster model, 45 the output profile (output_profile). The open
// request's option word is the text mode (1: stroke fonts only).
#pragma once

#include <cstdint>

#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_device.h"

// The maximum length a model word 4 of 0 stands for.
constexpr long kRasUnlimitedLength = 306783378;  // 0x12492492
// Point lists of this many points use the state's own arrays.
constexpr int kRasFixedPoints = 1024;
// TrueType failures reported per page before the notice.
constexpr int kRasFontWarnings = 10;

// The device state: one per open page, the device handle of every slot.
struct ras_state {
    int reserved0;
    int escape22_flag;  // set by escape -22, read by nothing
    // The attributes last handed to the renderer.
    std::uint32_t line_colour;
    int line_width;  // hundredths of a pixel
    int line_type;
    int line_cap;
    int dash_cap;
    int line_join;
    float miter_limit;
    std::uint32_t fill_colour;
    bool line_valid;  // false until the first line attributes were handed over
    bool fill_valid;
    // The clip rectangle as last set (x min, y min, x max, y max; the fifth word is the caller's).
    int clip[5];
    modelInfo model;  // words 3 and 4 as the page uses them (4: 0 read as kRasUnlimitedLength)
    // The work block: two lists of kRasFixedPoints values.
    std::int32_t* work;
    int pattern_count;  // 257
    int pattern_size;   // 16
    long text_mode;     // 1: stroke fonts only
    unsigned char background[4];
    callBacks callbacks;
    void* user_data;
    int font_failures;      // TrueType failures of this page
    int bad_dash_warned;    // a line type beyond the dash table was reported this page
    double min_line_width;  // the interpreter's minimum line width in pixels (hollow fills)
};

// The constant descriptor of "RAS".
extern const dara_device_desc ras_device_descriptor;

// Resets the renderer's globals, forgets the work point arrays' capacity and
// copies the descriptor into the interpreter's raster entry
// (dara_raster_descriptor). Runs before an interpreter is opened on "RAS".
void ras_init_device();

// Slots (device state, argument, record) -> status: 0; 100 too few points;
// 301 out of memory; 1000 clip rectangle clamped or refused; -1 unsupported.
int ras_open(void* device, void* argument, void* record);
int ras_close(void* device, void* argument, void* record);
int ras_clip_rectangle(void* device, void* argument, void* record);
int ras_escape(void* device, void* argument, void* record);
int ras_polyline(void* device, void* argument, void* record);
int ras_vectors(void* device, void* argument, void* record);
int ras_fill_area(void* device, void* argument, void* record);
int ras_background(void* device, void* argument, void* record);
int ras_text(void* device, void* argument, void* record);
int ras_text_extent(void* device, void* argument, void* record);
int ras_trace(void* device, void* argument, void* record);
int ras_cell_array(void* device, void* argument, void* record);
int ras_protection_region(void* device, void* argument, void* record);

// Attribute mapping onto the renderer's setters.
struct dara_line_attr;
struct dara_fill_attr;
void ras_set_line_attr(ras_state* s, const dara_line_attr* attr);
void ras_set_fill_attr(ras_state* s, const dara_fill_attr* attr);
void ras_set_draw_mode(ras_state* s, int mode, float value);
