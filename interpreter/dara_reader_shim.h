// TEMPORARY stand-in for the element reader's record and the parts of the
// encoding descriptor that the manager and the attribute records read. To be
// replaced by the reader's own headers (dara_item, dara_ds, dara_d_ui,
// dara_color_extent) when that module is merged; nothing else may grow here.
#pragma once

#include <cstdint>

struct dara_item {
    unsigned char* cursor;  // next parameter byte
    int remaining;          // bytes left in the current partition
    int more_partitions;
    int encoding;         // 0 binary, 1 clear text
    int parameter_count;  // clear text: parameters not yet consumed
};

// Encoding descriptor words read here.
struct dara_shim_ds {
    int index_precision;        // bits
    int colour_selection_mode;  // 0 indexed, 1 direct
    double metric_scale;        // millimetres per VDC unit
    float extent_black[3];
    float extent_white[3];
};
extern dara_shim_ds dara_shim_descriptor;

// One unsigned binary integer of `bits` bits; 0 when read, -1 when short.
int dara_shim_read_uint(dara_item* item, int bits, unsigned* out);
// Scales a direct colour from the colour value extent to 0 to 255.
void dara_shim_color_extent(const int in[3], int out[3]);
