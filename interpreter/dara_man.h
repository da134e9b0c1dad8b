// The element manager: every element, read or synthetic, passes through
// dara_man, which checks it against the metafile, picture and segment state,
// records it into an open segment, dispatches it by class and keeps the error
// state list. Also the device table, the metafile and page open and close on
// the device, and the VDC-to-device transform.
#pragma once

#include "interpreter/dara_decode.h"
#include "interpreter/dara_device.h"
#include "interpreter/dara_item.h"
#include "interpreter/dara_state.h"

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
// A VDC point through the transform (doubles) and rounded half away from zero.
void dara_vdc_to_device(double x, double y, double* dx, double* dy);
dara_point dara_vdc_to_point(double x, double y);
// A VDC vector through the linear part of the transform.
void dara_vdc_vector(double x, double y, double* dx, double* dy);
// Rounds half away from zero to an int, saturating.
int dara_round(double v);
