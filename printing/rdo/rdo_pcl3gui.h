// What the PCL3GUI drivers share (HP DesignJet 500/800, ISys IJ1800 and Lite):
// their two row buffers, the configure-raster-data block, the colour-run rows
// and the commands whose write result they ignore.
#pragma once

#include "printing/rdo/rdo_driver_util.h"

// Reserves the two colour-run buffers for the band's width. 0 or -1.
int rdo_pcl3gui_reserve(swr_output_ctx* ctx, rdo_data* o);
// The 18-byte configure-raster-data block: ESC*g12W, 06 1F 00 01, the two
// resolutions as 16-bit big-endian numbers, 0A 01 20 01.
int rdo_pcl3gui_configure(rdo_data* o, long first_resolution, long second_resolution);
// A command the printer may refuse without harm: its write result is ignored.
inline void rdo_blind(rdo_data* o, const void* data, std::int64_t length) {
    (void)rdo_put(o, data, length);
}
inline void rdo_blind_text(rdo_data* o, const char* text) {
    (void)rdo_put_text(o, text);
}

// The band's rows as colour runs, the two buffers alternating. `repeat(row)`
// answers whether the row may be sent as ESC*b0W when it equals the one before
// (the first row of a band never is); `after_row` runs after each row. 0 or a status.
template <class Repeat, class After>
int rdo_pcl3gui_rows(swr_output_ctx* ctx, rdo_data* o, Repeat repeat, After after_row);

// The shared release slot of the three drivers.
int rdo_isys_ij1800_free_memory(swr_output_ctx* ctx, rdo_data* o);

#include "printing/rdo/rdo_compress.h"

template <class Repeat, class After>
int rdo_pcl3gui_rows(swr_output_ctx* ctx, rdo_data* o, Repeat repeat, After after_row) {
    const swr_band_desc* d = ctx->desc;
    const int compression = static_cast<int>(ctx->model->compression);
    const int ct = static_cast<int>(ctx->model->colour_type);
    if (d->rows <= 0) return 0;
    if (!d->band32) return RDO_WRITE_FAILED;
    o->planes[0] = o->planes[1] = o->planes[2] = o->planes[3] = nullptr;
    if (rdo_pcl3gui_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    int previous_len = -1;
    for (int r = 0; r < d->rows; ++r) {
        std::uint8_t* out = rdo_buffer(o, r % 2);
        const std::uint8_t* before = rdo_buffer(o, (r + 1) % 2);
        const int len = rdo_rle_color(out, rdo_pixel_row(d, r), d->page_width, compression, ct);
        if (r > 0 && len == previous_len && repeat(r) &&
            std::memcmp(out, before, static_cast<std::size_t>(len)) == 0) {
            RDO_TRY(rdo_put_text(o, "\x1B*b0W"));
        } else {
            RDO_TRY(rdo_putf(o, "\x1B*b%dW", len));
            RDO_TRY(rdo_put(o, out, len));
        }
        previous_len = len;
        RDO_TRY(after_row());
    }
    return 0;
}
