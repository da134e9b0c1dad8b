// The screen device "WIN": draws the interpreter's pictures through the
// drawing-context facade (platform/gdi) into the host's context - a window,
// a memory bitmap, a printer or a metafile being recorded.
//
// A host hands the device its contexts through a win_host block whose address
// it puts into word 0 of the interpreter's modelInfo (modelInfo::win_host);
// words 1 to 4 give the vertical and horizontal resolution and the device
// height and width in pixels. The device reads the block once at open.
#pragma once

#include <cstdint>

#include "interpreter/manager/dara_device.h"
#include "platform/gdi/gdi.h"

// The host's own clip polygons, in the target's logical coordinates (never flipped).
struct win_host_clip {
    int type;                 // low byte: 1 draw only inside the polygons, 2 cut them out; else no host clip
    const gdi_point* points;  // all polygons one after the other
    const int* lengths;       // point count per polygon
    int polygon_count;
};

// What the host tells the device about its contexts.
struct win_host {
    gdi_dc* target;            // drawn into
    gdi_dc* reference;         // same device, for measuring only (mapping, text metrics); may be null
    long flags;                // kept, not read
    int text_mode;             // 0 GDI fonts, 1 stroke fonts, 2 TrueType; others 0
    win_host_clip* host_clip;  // may be null
    int cell_array_option;
    long interactive;              // 1 when the run draws into the control's window (Esc may abort it),
                                   // 0 for copies and prints; kept, not read by "WIN"
    const char16_t* printer_name;  // the printer of a printer target; null or empty otherwise
    // Its driver's name (the print system's make and model), which the host
    // knows: the device asks no print system itself, so a program that draws
    // only pages (the thumbnailer) links none. Null or empty when unknown.
    const char16_t* printer_driver;
};

// The constant descriptor of "WIN".
extern const dara_device_desc win_device_descriptor;
// Puts the descriptor into the interpreter's device table (entry 1, behind the
// raster entry). Runs by itself when the device's library is linked in; calling
// it again changes nothing. 0, or -1 when the table is full.
int win_init_device();

// Slots (device handle, argument, record) -> status.
int win_open(void* device, void* argument, void* record);
int win_close(void* device, void* argument, void* record);
int win_clip_rectangle(void* device, void* argument, void* record);
int win_protection_region(void* device, void* argument, void* record);
int win_polyline(void* device, void* argument, void* record);
int win_vectors(void* device, void* argument, void* record);
int win_fill_area(void* device, void* argument, void* record);
int win_polygon_sets(void* device, void* argument, void* record);
int win_rectangle(void* device, void* argument, void* record);
int win_circle(void* device, void* argument, void* record);
int win_circular_arc(void* device, void* argument, void* record);
int win_ellipse(void* device, void* argument, void* record);
int win_polybezier(void* device, void* argument, void* record);
int win_background(void* device, void* argument, void* record);
// Text and cell arrays.
int win_text(void* device, void* argument, void* record);
int win_text_extent(void* device, void* argument, void* record);
int win_cell_array(void* device, void* argument, void* record);
