// What the HP RTL, RTL650 and PCL drivers share: their buffers, the colour
// set-up command, the cursor offsets and the plane rows.
#pragma once

#include "printing/rdo/rdo_driver_util.h"

// Characters of the job name that a PJL job line carries.
constexpr std::size_t kRdoPjlNameChars = 80;

// Reserves the driver's buffers for the band's width: two of six bytes a pixel
// for 24-bit rows (the row, the row before it and the encoded row), else two of
// the worst case of a plane row by methods 1 and 2. 0 or -1.
int rdo_hp_reserve(swr_output_ctx* ctx, rdo_data* o, bool rgb);

// The colour set-up: ESC*r<n>U for colour types 0 to 3, the 11-byte ESC*v6W
// block (encoding 3, eight bits a primary) for colour type 4.
int rdo_hp_colour_setup(rdo_data* o, long colour_type);

// The cursor position of the raster's corner: the print runs set no offset.
inline int rdo_hp_x_offset(const modelInfo*) {
    return 0;
}
inline int rdo_hp_y_offset(const modelInfo*) {
    return 0;
}

// Plane rows: for every row every plane of the colour type, compressed by the
// compression (0 raw, 1 method 1, else method 2), ESC*b…V for all planes but the
// last, ESC*b…W for the last; RTL and RTL650 name the method (ESC*b<m>m<n>V),
// PCL does not (ESC*b<n>V).
enum RdoHpPlaneStyle { kRdoHpRtlPlanes, kRdoHpPclPlanes };
int rdo_hp_write_planes(swr_output_ctx* ctx, rdo_data* o, RdoHpPlaneStyle style);
