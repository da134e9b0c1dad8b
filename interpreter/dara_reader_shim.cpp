// TEMPORARY: see dara_reader_shim.h.
#include "interpreter/dara_reader_shim.h"

// Reads big-endian unsigned integers from an element's bytes and scales colours by the extent held
// here; with this initial extent a component from 0 to 255 comes through unchanged.
dara_shim_ds dara_shim_descriptor = {16, 0, 1.0, {0, 0, 0}, {255, 255, 255}};

int dara_shim_read_uint(dara_item* item, int bits, unsigned* out) {
    int bytes = bits / 8;
    *out = 0;
    // A failed read leaves the cursor where it was and *out at 0.
    if (!item || !item->cursor || bytes < 1 || bytes > 4 || item->remaining < bytes) return -1;
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | item->cursor[i];
    item->cursor += bytes;
    item->remaining -= bytes;
    *out = v;
    return 0;
}

void dara_shim_color_extent(const int in[3], int out[3]) {
    for (int i = 0; i < 3; i++) {
        double lo = dara_shim_descriptor.extent_black[i];
        double hi = dara_shim_descriptor.extent_white[i];
        double v = hi == lo ? 0.0 : (in[i] - lo) * 255.0 / (hi - lo);
        out[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
    }
}
