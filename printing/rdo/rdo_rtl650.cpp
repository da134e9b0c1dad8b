// The HP DesignJet 650 driver (format id 14, or 0, 16, 27 with model number
// 650): an HP-GL/2 page set-up and planar RTL rows, always by method 2.
#include "base/dara_log.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_hp.h"

// Writes planar raster pages without a PJL job around them. The raster start leaves the device in
// HP-GL/2 mode, which the page set-up relies on for its first instructions, and the end-of-page
// step borrowed from the general RTL driver returns to that mode, so a further page can begin the
// same way. The verify step rewrites the settings it can mend and refuses the others.
int rdo_rtl_end_page(swr_output_ctx* ctx, rdo_data* o);

int rdo_rtl650_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    if (m->raster_model != 1) {
        log_report(300, "Illegal raster model type for RTL650 (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 0 && m->colour_type != 2) {
        log_report(300, "Illegal color type for RTL650 (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    // A different method is replaced rather than refused, and the change is stored in the model
    // because begin_page later sends this value to the device.
    if (m->compression != 2) {
        log_report(100, "Compression mode %d not valid for RTL650!  Changed to 2.\n",
                   static_cast<int>(m->compression));
        m->compression = 2;
    }
    if (m->quality != 650) {
        log_report(300, "Output quality mode %d not valid for RTL650!  Changed to 650.\n",
                   static_cast<int>(m->quality));
        m->quality = 650;
    }
    return 0;
}

int rdo_rtl650_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (rdo_hp_reserve(ctx, o, false) != 0) {
        log_report(300, "Couldn't allocate RTL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    RDO_TRY(rdo_put_bytes(o, {0x1B, 'E', 0x1B, 'E'}));
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    return rdo_put_text(o, "\x1B%0B");
}

int rdo_rtl650_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    // Only the divisor is guarded against zero; the resolution command below sends the stored
    // value unchanged.
    const long along = m->res_along > 0 ? m->res_along : 1;
    RDO_TRY(rdo_put_text(o, "BP5,1IN"));
    RDO_TRY(rdo_putf(o, "PS%ld,%ld", (long{d->page_length} + 200) * 1016 / along + 1,
                     long{d->page_width} * 1016 / along + 1));
    RDO_TRY(rdo_put_text(o, "\x1B%1A"));
    RDO_TRY(rdo_put_text(o, "\x1B&a1N"));
    // The characters *v6W announce six data bytes, the last six of this list. They include zeros,
    // so they go out as counted bytes and not as text.
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x2A, 0x76, 0x36, 0x57, 0x00, 0x00, 0x03, 0x08, 0x08, 0x08}));
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", m->res_along));
    RDO_TRY(rdo_putf(o, "\x1B*r%dS", d->page_width));
    RDO_TRY(rdo_putf(o, "\x1B*p%dX", rdo_hp_x_offset(m)));
    RDO_TRY(rdo_putf(o, "\x1B*p%dY", rdo_hp_y_offset(m)));
    RDO_TRY(rdo_put_text(o, "\x1B*r1A"));
    // The method is named once here for the page's rows, as ESC*b2M after the verify step has run.
    return rdo_putf(o, "\x1B*b%ldM", m->compression);
}

int rdo_rtl650_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_hp_write_planes(ctx, o, kRdoHpRtlPlanes);
}

int rdo_rtl650_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_free_driver_data(ctx, o);
}

namespace {

// The slots are filled by position. The end-of-raster slot does nothing, as begin_raster opened no
// PJL job that would need closing.
void fill(rdo_jumptable* t) {
    *t = {rdo_rtl650_begin_raster, rdo_rtl650_begin_page,   rdo_rtl650_write, rdo_rtl_end_page, rdo_noop,
          rdo_rtl650_free_memory,  rdo_rtl650_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_rtl650 = {"HP DesignJet 650", fill, kRdoOneResolution};
