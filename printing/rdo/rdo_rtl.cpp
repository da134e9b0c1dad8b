// The HP RTL driver with its HP-GL/2 set-up (format ids 0, 16, 27, 22, 28 unless
// the model number picks another HP driver): a PJL job, an HP-GL/2 page set-up,
// then RTL raster rows, 24-bit (colour type 4, methods 0 to 3) or planes.
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_hp.h"

// Turns raster bands into an HP RTL job built in layers: a PJL job outside, an HP-GL/2 set-up for
// each page, and RTL rows inside it. The verify step has to come first, since the later steps take
// its ranges as given; it also turns too large option words into -1, which the page set-up treats
// as unset. Colour type 4 goes through write_rgb_rows and types 0 to 3 through
// rdo_hp_write_planes, so the page set-up and the write step must branch on the same colour type.
// The steps share the output and buffers held in rdo_data.
int rdo_rtl_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    const long ct = m->colour_type;
    if (ct < 0 || ct > 4) {
        log_report(300, "Illegal color type for RTL (%ld)\n", ct);
        return RDO_PARAMS_REJECTED;
    }
    // The write step picks its row format by colour type alone, so a raster model that does not
    // fit is refused here: types 0 to 3 need model 1, type 4 needs model 0.
    if ((ct < 4 && m->raster_model != 1) || (ct == 4 && m->raster_model != 0)) {
        log_report(300, "Illegal raster model type (%ld) for color type (%ld) RTL\n", m->raster_model, ct);
        return RDO_PARAMS_REJECTED;
    }
    const long c = m->compression;
    if (!((c >= 0 && c <= 2) || (c == 3 && ct == 4))) {
        log_report(300, "Compression mode %d not valid for RTL!\n", static_cast<int>(c));
        return RDO_PARAMS_REJECTED;
    }
    if (m->quality < 0 || m->quality > 3) {
        log_report(300, "Output quality mode %d not valid for RTL!\n", static_cast<int>(m->quality));
        return RDO_PARAMS_REJECTED;
    }
    if (rdo_option(m, 0) > 1) rdo_set_option(m, 0, -1);
    if (rdo_option(m, 1) > 2) rdo_set_option(m, 1, -1);
    return 0;
}

int rdo_rtl_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    if (rdo_hp_reserve(ctx, o, m->colour_type == 4) != 0) {
        log_report(300, m->colour_type == 4 ? "Couldn't allocate RTL output buffers!\n"
                                            : "Couldn't allocate RTL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    RDO_TRY(rdo_put_bytes(o, {0x1B, 'E'}));
    // This sequence hands the device to PJL, so it must precede the @PJL lines; ENTER LANGUAGE
    // ends them, and what follows it is read as HP-GL/2.
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_putf(o, "@PJL JOB NAME=\"%s\"\r\n", rdo_header_text(o->job_name, kRdoPjlNameChars).c_str()));
    RDO_TRY(rdo_putf(o, "@PJL SET RESOLUTION=%d\r\n", static_cast<int>(m->res_along)));
    return rdo_putf(o, "@PJL ENTER LANGUAGE=%s\r\n", "HPGL2");
}

int rdo_rtl_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    const long ct = m->colour_type;
    // Held as long so that the products below are worked out in long: length 3000 at resolution
    // 300 gives a plot size of 3200 * 1016 / 300 + 1 = 10838.
    const long length = d->page_length, width = d->page_width;
    const long along = m->res_along > 0 ? m->res_along : 1;
    const long across = m->res_across > 0 ? m->res_across : 1;
    RDO_TRY(rdo_put_text(o, "\x1B%0B"));
    RDO_TRY(rdo_put_text(o, "INBP5,1;"));
    static const long kQuality[3] = {0, 51, 100};
    // Option word 1 wins over the model's quality: word 1 gives QL51, while -1 with quality 3
    // gives QL100. Quality 0 with the word unset sends no QL at all.
    const std::int32_t w1 = rdo_option(m, 1);
    if (w1 >= 0 && w1 <= 2) {
        RDO_TRY(rdo_putf(o, "QL%ld;", kQuality[w1]));
    } else if (m->quality >= 1 && m->quality <= 3) {
        RDO_TRY(rdo_putf(o, "QL%ld;", kQuality[m->quality - 1]));
    }
    const std::int32_t w0 = rdo_option(m, 0);
    if (w0 == 0) RDO_TRY(rdo_put_text(o, "EC;"));
    if (w0 == 1) RDO_TRY(rdo_put_text(o, "EC1;"));
    // The plot size in plotter units, both sides by the resolution along: the
    // plotter draws the raster at that one resolution (ESC*t#R below).
    RDO_TRY(rdo_putf(o, "PS%ld,%ld;", (length + 200) * 1016 / along + 1, width * 1016 / along + 1));
    RDO_TRY(rdo_put_text(o, "TR0;"));
    RDO_TRY(rdo_put_text(o, "\x1B%0A"));
    RDO_TRY(rdo_put_text(o, "\x1B*v1N"));
    RDO_TRY(rdo_hp_colour_setup(o, ct));
    if (ct == 4) {
        RDO_TRY(rdo_putf(o, "\x1B*r%ldT", length));
        RDO_TRY(rdo_putf(o, "\x1B*r%ldS", width));
    }
    RDO_TRY(rdo_put_text(o, "\x1B&a1N"));
    if (ct == 4) {
        // The target size is in tenths of a point, 720 to the inch: 3000 rows at 300 give 7200, or
        // ten inches. Only the scaled start, ESC*r3A below, makes use of it.
        RDO_TRY(rdo_putf(o, "\x1B*t%ldV", length * 720 / along));
        RDO_TRY(rdo_putf(o, "\x1B*t%ldH", width * 720 / across));
    } else {
        RDO_TRY(rdo_putf(o, "\x1B*r%ldS", width));
    }
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", along));
    RDO_TRY(rdo_putf(o, "\x1B*p%dX", rdo_hp_x_offset(m)));
    RDO_TRY(rdo_putf(o, "\x1B*p%dY", rdo_hp_y_offset(m)));
    return rdo_put_text(o, ct == 4 ? "\x1B*r3A" : "\x1B*r1A");
}

namespace {

// 24-bit rows: red, green, blue bytes, by the compression method.
int write_rgb_rows(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    const int compression = static_cast<int>(ctx->model->compression);
    const int raw_len = d->page_width * 3;
    RDO_TRY(rdo_hp_reserve(ctx, o, true));
    std::uint8_t* row = rdo_buffer(o, 0);  // the 24-bit row
    // Buffer 0 holds two rows back to back: at width 1000 raw_len is 3000, so prev starts at byte
    // 3000 and the buffer needs 6000.
    std::uint8_t* prev = row + raw_len;    // the row before it
    std::uint8_t* out = rdo_buffer(o, 1);
    for (int r = 0; r < d->rows; ++r) {
        const std::uint32_t* px = rdo_pixel_row(d, r);
        for (int i = 0; i < d->page_width; ++i) {
            // The pixel's top byte goes first and its lowest is dropped: 0x11223344 becomes 11 22
            // 33.
            row[3 * i] = static_cast<std::uint8_t>(px[i] >> 24);
            row[3 * i + 1] = static_cast<std::uint8_t>(px[i] >> 16);
            row[3 * i + 2] = static_cast<std::uint8_t>(px[i] >> 8);
        }
        int len = raw_len;
        const std::uint8_t* data = row;
        int method = 0;
        if (compression == 1) {
            len = rdo_rle_bytes(out, row, raw_len), data = out, method = 1;
        } else if (compression == 2) {
            len = rdo_packbits_pcl(out, row, raw_len), data = out, method = 2;
        } else if (compression == 3 && r > 0) {
            // Row 0 of a band stays uncompressed because prev holds nothing from this band yet; a
            // negative result also keeps the raw row.
            const int n = rdo_delta_row(row, prev, out, raw_len);
            if (n >= 0) len = n, data = out, method = 3;
        }
        // A coded row longer than the raw one is sent raw. This works row by row because each
        // row's header names its own method.
        if (len > raw_len) len = raw_len, data = row, method = 0;
        RDO_TRY(rdo_putf(o, "\x1B*b%dm%dW", method, len));
        RDO_TRY(rdo_put(o, data, len));
        // The plain pixels are kept, not the coded bytes, since the next delta is taken against
        // them.
        std::memcpy(prev, row, static_cast<std::size_t>(raw_len));
    }
    return 0;
}

}  // namespace

int rdo_rtl_write(swr_output_ctx* ctx, rdo_data* o) {
    if (ctx->model->colour_type == 4) {
        if (!ctx->desc->band32) return ctx->desc->rows > 0 ? RDO_WRITE_FAILED : 0;
        o->planes[0] = o->planes[1] = o->planes[2] = o->planes[3] = nullptr;
        return write_rgb_rows(ctx, o);
    }
    return rdo_hp_write_planes(ctx, o, kRdoHpRtlPlanes);
}

int rdo_rtl_end_page(swr_output_ctx*, rdo_data* o) {
    // The raster must be ended and HP-GL/2 mode entered again before PG, which is an HP-GL/2
    // instruction.
    RDO_TRY(rdo_put_text(o, "\x1B*rC"));
    RDO_TRY(rdo_put_text(o, "\x1B%0B"));
    return rdo_put_text(o, "PG;");
}

int rdo_rtl_end_raster(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    return rdo_put_text(o, "@PJL EOJ NAME=\"TVR Raster\"\r\n");
}

int rdo_rtl_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_free_driver_data(ctx, o);
}

namespace {

void fill(rdo_jumptable* t) {
    *t = {rdo_rtl_begin_raster, rdo_rtl_begin_page,  rdo_rtl_write,        rdo_rtl_end_page,
          rdo_rtl_end_raster,   rdo_rtl_free_memory, rdo_rtl_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_rtl = {"HP RTL", fill, kRdoOneResolution};
