// The OYO plotter driver (format ids 7 and 15): BA and 9B commands, rows of
// plane 0 raw or in OYO's run encoding, the plotter model's page set-up.
#include <algorithm>

#include "base/dara_log.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"

namespace {

// Folds a model number to its family for the log texts: 605 is reported as 600 and 6003 as 6000,
// other numbers as they are. The checks themselves use the unfolded number.
long shown_model(long model) {
    if (model >= 600 && model <= 699) return 600;
    if (model >= 6000 && model <= 6004) return 6000;
    return model;
}

// The plotter head's width in bytes: a shorter row ends with BA 60.
long head_bytes(const modelInfo* m) {
    const long model = m->quality;
    // Model 0, which rdo_oyo_verify_params accepts, is handled here; after the next test only 600
    // to 699 go on to the width in inches.
    if (model < 600) return 1184;
    if (model > 699) return 2688;
    // By the printable width across the paper, in inches.
    const double inches = m->res_across > 0 ? static_cast<double>(m->max_width) / m->res_across : 0.0;
    // The base is for 200 dpi and any other resolution doubles it: a max_width of 14400 at 400 dpi
    // is 36 inches, so 888 becomes 1776. Without a resolution across, inches is 0 and the result
    // 1184.
    const long base = inches < 30 ? 592 : inches < 40 ? 888 : 1080;
    return m->res_across != 200 ? 2 * base : base;
}

// A row sent raw: BA 03, the length - 1 (low byte first), the bytes, in blocks
// of 65,536 bytes at most; then BA 60.
int put_raw_row(rdo_data* o, const std::uint8_t* row, int n) {
    for (int at = 0; at < n;) {
        // The length is sent less 1, so 65,536 is the most that two bytes can carry (FF FF). A row
        // of 70,000 bytes goes as 65,536 and then 4,464, whose length bytes are 6F 11.
        const int len = std::min(n - at, 65536);
        RDO_TRY(rdo_put_bytes(o, {0xBA, 0x03, static_cast<std::uint8_t>((len - 1) & 0xFF),
                                  static_cast<std::uint8_t>((len - 1) >> 8)}));
        RDO_TRY(rdo_put(o, row + at, len));
        at += len;
    }
    return rdo_put_bytes(o, {0xBA, 0x60});
}

}  // namespace

int rdo_oyo_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    const long model = m->quality;
    const int shown = static_cast<int>(shown_model(model));
    if (m->raster_model != 1) {
        log_report(300, "Illegal raster model type (%ld) for OYO model %d\n", m->raster_model, shown);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 0) {
        log_report(300, "Illegal color type (%ld) for OYO model %d\n", m->colour_type, shown);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for OYO model %d!\n", static_cast<int>(m->compression),
                   shown);
        return RDO_PARAMS_REJECTED;
    }
    const long r = m->res_along;
    // The model decides which resolutions pass. Model 0 meets neither branch and passes with any
    // resolution, while 611 to 698 end in the refusal below.
    if ((model >= 600 && model <= 610) || model == 699) {
        if (r != 200 && r != 400) {
            log_report(300, "Resolution %d not valid for OYO model %d\n", static_cast<int>(r), shown);
            return RDO_PARAMS_REJECTED;
        }
    } else if (model >= 6000 && model <= 6004) {
        if (r != 300 && r != 600) {
            log_report(300, "Resolution %d not valid for OYO model %d\n", static_cast<int>(r), shown);
            return RDO_PARAMS_REJECTED;
        }
    } else if (model != 0) {
        log_report(300, "Quality mode %d not valid for OYO model %d!\n", static_cast<int>(model), shown);
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

int rdo_oyo_begin_raster(swr_output_ctx*, rdo_data* o) {
    return rdo_put_bytes(o, {0xBA, 0x64});
}

int rdo_oyo_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const long model = m->quality;
    if (model < 600) return 0;
    const long r = m->res_along;
    // Tested before the first byte, so a refused resolution leaves no half-written page set-up.
    if (r != 200 && r != 300 && r != 400 && r != 600) return RDO_PARAMS_REJECTED;
    RDO_TRY(rdo_put_bytes(o, {0xBA, 0x50}));
    RDO_TRY(rdo_put_bytes(o, {0x9B, 0x3E, 0x00, 0x00}));
    RDO_TRY(
        rdo_put_bytes(o, {0x9B, 0x46, 0x00, 0x02, 0x00, static_cast<std::uint8_t>(r == 400 || r == 600)}));
    std::uint8_t q1 = 0, q2 = 0;
    if (model == 600) {
        q1 = q2 = 0x05;
    } else if (model >= 601 && model <= 610) {
        // Models 601 to 610 give 0 to 9, with q1 left at 0.
        q2 = static_cast<std::uint8_t>(model - 601);
    } else if (model == 699) {
        q1 = q2 = 0x0F;
    } else if (model >= 6000) {
        // Only the low byte is kept: 6000 - 113 is 0x16FF and gives FF, 6001 gives 00 and 6004
        // gives 03.
        q2 = static_cast<std::uint8_t>((model - 113) & 0xFF);
    }
    return rdo_put_bytes(o, {0x9B, 0x53, 0x00, 0x02, q1, q2});
}

int rdo_oyo_write(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    if (d->rows <= 0) return 0;
    if (!d->planes[0]) return RDO_WRITE_FAILED;
    static const int kPlane0[1] = {0};
    rdo_note_planes(o, d, kPlane0, 1);
    const int n = rdo_plane_bytes(d);
    const bool end_mark = n < head_bytes(m);
    std::uint8_t buffer[kRdoOyoRowBuffer];
    RDO_TRY(rdo_put_bytes(o, {0xBA, 0x51}));
    for (int r = 0; r < d->rows; ++r) {
        const std::uint8_t* row = rdo_plane_row(d, 0, r);
        // A length of -1 stands for a row that isn't encoded. A negative result from the encoder
        // takes the same way, so one band can mix encoded and raw rows.
        const int len = m->compression == 1 ? rdo_oyo_encode_row(buffer, kRdoOyoRowBuffer, row, n) : -1;
        if (len < 0) {
            RDO_TRY(put_raw_row(o, row, n));
            continue;
        }
        RDO_TRY(rdo_put(o, buffer, len));
        // Only encoded rows need this, as put_raw_row writes its own BA 60.
        if (end_mark) RDO_TRY(rdo_put_bytes(o, {0xBA, 0x60}));
    }
    return 0;
}

int rdo_oyo_end_page(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_bytes(o, {0xBA, 0x50}));
    return rdo_put_bytes(o, {0x9B, 0x59, 0x00, 0x02, 0x09, 0x60});
}

int rdo_oyo_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    RDO_TRY(rdo_put_bytes(o, {0xBA, 0x64}));
    RDO_TRY(rdo_put_bytes(o, {0xBA, 0x50}));
    RDO_TRY(rdo_put_bytes(o, {0x9B, 0x59, 0x00, 0x02, 0x09, 0x60}));
    const std::int32_t w0 = rdo_option(ctx->model, 0);
    // The closing 9B 55 is sent when option word 0 is -1 or 0; any other value leaves it out.
    if (w0 == -1 || w0 == 0) return rdo_put_bytes(o, {0x9B, 0x55, 0x00, 0x00});
    return 0;
}

namespace {

// The slots go by position, so the order here must follow rdo_jumptable. The driver allocates
// nothing of its own, hence rdo_noop as the release slot.
void fill(rdo_jumptable* t) {
    *t = {rdo_oyo_begin_raster, rdo_oyo_begin_page, rdo_oyo_write,        rdo_oyo_end_page,
          rdo_oyo_end_raster,   rdo_noop,           rdo_oyo_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_oyo = {"OYO", fill, kRdoOneResolution};
