// Helpers that the descriptor, picture-descriptor and control element
// handlers share (descriptor_elements.cpp, picture_descriptor_elements.cpp, control_elements.cpp).
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_item.h"

// Status of an invalid precision, VDC type or real precision combination.
constexpr int DARA_ST_BAD_PRECISION = -666;
// Statuses of refused line type and hatch definitions.
constexpr int DARA_ST_LINE_TYPE_DEF = 60;
constexpr int DARA_ST_HATCH_DEF = 75;

namespace dara_descr {

// One value of each kind; false when the parameters do not decode.
bool read_int(dara_item* item, int* out);    // integer precision
bool read_index(dara_item* item, int* out);  // index precision
bool read_enum(dara_item* item, int* out, int context = 0);
bool read_real(dara_item* item, double* out);
bool read_vdc(dara_item* item, double* out, int count);
// A precision element's value as a bit count: binary carries the bit count,
// clear text a range whose first value gives it.
bool read_precision(dara_item* item, int* bits);
// 8, 16, 24 or 32.
bool valid_precision(int bits);
// Decodes direct colours (count of them, the current component count) with
// the colour remap switched off.
bool read_direct_unmapped(dara_item* item, int* out, int count);
// Parameter bytes (binary) or characters (clear text) left in the element.
long data_left(const dara_item* item);
// Hands the element to the device slot of its class.
int to_device(int slot, int id, dara_item* item);

}  // namespace dara_descr
