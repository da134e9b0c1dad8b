// The element manager: every element, read or synthetic, passes through
// dara_man, which checks it against the metafile, picture and segment state,
// records it into an open segment, dispatches it by class and keeps the error
// state list. Also the device table, the metafile and page open and close on
// the device, and the VDC-to-device transform.
#pragma once

#include <cstdint>
#include <limits>

#include "interpreter/manager/dara_device.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_item.h"

struct DARaCtrl;

// ---- device table ----
// The raster device's writable entry: all zero (name null, never chosen)
// until the raster device copies its descriptor into it.
extern dara_device_desc dara_raster_descriptor;
// Adds a descriptor at the end of the table (for test instruments and tools);
// 0, or -1 when the table is full or the descriptor has no name. Adding one
// that is listed already changes nothing.
int dara_device_table_add(const dara_device_desc* desc);
// Takes an added descriptor out again.
void dara_device_table_remove(const dara_device_desc* desc);
// The first descriptor whose name equals `name` byte for byte; null for a
// null or empty name and when none matches. Entries without a name are skipped.
const dara_device_desc* dara_find_device(const char* name);

// ---- element manager ----
// The entry for elements read from the input: class 10 (private segment
// functions) is treated there as an unknown element.
int dara_man(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item);
// The entry for the interpreter's own senders (segment replay and the
// segment functions' synthetic elements), which may send class 10.
int dara_man_internal(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item);
int dara_dispatch_class(dara_item* item, int cls, int id, int length);
int dara_c00(dara_item* item, int id, const dara_device_desc** desc_out, DARaCtrl* ctrl);
int dara_c10(dara_item* item, int id, int length, DARaCtrl* ctrl);

// ---- error state list ----
dara_error_state* dara_error_list(int* status);
void dara_error_list_add(dara_error_state* list, int status);

// ---- metafile and page on the device ----
int dara_open(DARaCtrl* ctrl, const dara_device_desc** desc_out);
int dara_open_dev(DARaCtrl* ctrl);
int dara_picture_background(dara_item* item, int caller_id);
int dara_end_picture(DARaCtrl* ctrl);
int dara_end_picture_device();
int dara_end_metafile(DARaCtrl* ctrl);
// Frees a metafile's interpreter state and attribute state list (and what
// they own) without talking to the device.
void dara_free_state(cgmState* state);

// ---- VDC-to-device transform ----
void dara_update_transform();
void dara_transform_matrix();
// Rounds half away from zero to an int, saturating; NaN gives 0. Beyond the
// int range the answer saturates whatever the rounding; inside it,
// truncating the non-negative |v| + 0.5 is its floor, without a call.
inline int dara_round(double v) {
    if (v > -2147483647.0 && v < 2147483647.0) {  // the usual case; false for NaN
        const int whole = static_cast<int>((v >= 0 ? v : -v) + 0.5);
        return v >= 0 ? whole : -whole;
    }
    if (!(v == v)) return 0;
    if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    const double whole = static_cast<double>(static_cast<std::int64_t>(-v + 0.5));  // v < 0 here
    return whole >= 2147483648.0 ? std::numeric_limits<int>::min() : -static_cast<int>(whole);
}
// A VDC point through the transform (doubles); without a current state the
// point is kept.
inline void dara_vdc_to_device(double x, double y, double* dx, double* dy) {
    const cgmState* st = dara_cur_state;
    if (!st) {
        *dx = x;
        *dy = y;
        return;
    }
    const double* t = st->transform;
    *dx = t[0] * x + t[1] * y + t[2];
    *dy = t[3] * x + t[4] * y + t[5];
}
// ... and rounded half away from zero.
inline dara_point dara_vdc_to_point(double x, double y) {
    double dx, dy;
    dara_vdc_to_device(x, y, &dx, &dy);
    return {dara_round(dx), dara_round(dy)};
}
// A VDC vector through the linear part of the transform.
void dara_vdc_vector(double x, double y, double* dx, double* dy);
