// The Epson ESC/P2 driver (format ids 9 and 20): raster graphics rows of up to
// four planes (yellow, magenta, cyan, black), raw or PackBits, one unit apart.
#include "base/dara_log.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_epson.h"

// Stops at the first rule broken, logs it and leaves the model unchanged. The writing code relies
// on these rules and does not test the values again.
int rdo_epson_check(const modelInfo* m, const char* device) {
    if (m->colour_type != 0 && m->colour_type != 3) {
        log_report(300, "Illegal Color Type for Epson: %ld\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for Epson %s!\n", static_cast<int>(m->compression),
                   device);
        return RDO_PARAMS_REJECTED;
    }
    if (m->quality < 0 || m->quality > 3) {
        log_report(300, "Output quality mode %d not valid for Epson %s!\n", static_cast<int>(m->quality),
                   device);
        return RDO_PARAMS_REJECTED;
    }
    // The resolution is a divisor later: 3600 / r gives the unit byte exactly, 20 for 180, 10 for
    // 360 and 5 for 720.
    const long r = m->res_along;
    if (r != 180 && r != 360 && r != 720) {
        log_report(300, "Output DPI %d not valid for Epson %s!\n", static_cast<int>(r), device);
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

// Raw rows go out straight from the band and need no buffer. The width counts as at least one
// byte, so a call without a band still gets a valid block.
int rdo_epson_reserve(swr_output_ctx* ctx, rdo_data* o) {
    if (ctx->model->compression != 1) return 0;
    const std::size_t n = static_cast<std::size_t>(std::max(ctx->desc ? rdo_plane_bytes(ctx->desc) : 0, 1));
    return rdo_buffers_reserve(o, rdo_packbits_epson_max(n));
}

// For compression 1 the caller must have reserved for at least `n` bytes. Every row is encoded
// over the last one in buffer 0, so it is written out at once.
int rdo_epson_put_row(rdo_data* o, const std::uint8_t* row, int n, long compression) {
    if (compression != 1) return rdo_put(o, row, n);
    std::uint8_t* out = rdo_buffer(o, 0);
    return rdo_put(o, out, rdo_packbits_epson(out, row, n));
}

namespace {

// ESC @, graphics mode, the unit, the optional dot size and ink commands.
int put_setup(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x47, 0x01, 0x00, 0x01}));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x55, 0x01, 0x00, static_cast<std::uint8_t>(3600 / m->res_along)}));
    // A word of -1 means not set, and its command is then left out, which keeps the printer's own
    // setting.
    const std::int32_t w0 = rdo_option(m, 0), w1 = rdo_option(m, 1);
    // The option is sent inverted: 0 goes out as 01 and 1 as 00. The ink command below does the
    // same, but only for colour jobs.
    if (w0 != -1) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x55, static_cast<std::uint8_t>(1 - w0)}));
    if (m->colour_type != 0 && w1 != -1)
        RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x69, 0x01, 0x00, static_cast<std::uint8_t>(1 - w1)}));
    return 0;
}

}  // namespace

// Besides checking, this changes the model: option words 0 and 1 above 1 become -1, so that
// put_setup skips their commands instead of sending a wrapped byte.
int rdo_epson_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    RDO_TRY(rdo_epson_check(m, "Esc/P2"));
    if (rdo_option(m, 0) > 1) rdo_set_option(m, 0, -1);
    if (rdo_option(m, 1) > 1) rdo_set_option(m, 1, -1);
    return 0;
}

// The buffer is reserved before the first byte goes out, so running out of memory here leaves no
// half-written set-up in the output.
int rdo_epson_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (rdo_epson_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x00, 0x00, 0x00}));
    RDO_TRY(put_setup(ctx, o));
    // Parameters go low byte first: 02 00 announces two bytes, and 78 0F is 0x0F78, or 3960.
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x43, 0x02, 0x00, 0x78, 0x0F}));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x63, 0x04, 0x00, 0x00, 0x00, 0x77, 0x0F}));
    return rdo_put_bytes(o, {0x1B, 0x28, 0x56, 0x02, 0x00, 0x00, 0x00});
}

// Sends each row as one pass per plane, all at the same height, and then moves the paper down by
// one unit. The planes of a row must therefore stay together, with the move after the last of
// them.
int rdo_epson_write(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    // Plane numbers run black, cyan, magenta, yellow, as in kRdoEpsonColour, so this order sends
    // yellow first and black last.
    static const int kColourOrder[4] = {3, 2, 1, 0};
    static const int kMono[1] = {0};
    const int* order = m->colour_type == 3 ? kColourOrder : kMono;
    const int count = m->colour_type == 3 ? 4 : 1;
    if (d->rows <= 0) return 0;
    // All planes are checked before any output, so a missing one does not leave a row partly
    // printed.
    for (int k = 0; k < count; ++k)
        if (!d->planes[order[k]]) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, order, count);
    // This band may be wider than the one seen at begin raster; when the block is already large
    // enough the call changes nothing.
    if (rdo_epson_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    const int n = rdo_plane_bytes(d);
    const std::uint8_t unit = static_cast<std::uint8_t>(3600 / m->res_along);
    // Format 20 sets the printer up again after every 5 x the resolution across rows.
    const long reinit_rows = m->format == 20 ? 5 * std::max<long>(m->res_across, 1) : 0;
    long sent = 0;
    for (int r = 0; r < d->rows; ++r) {
        for (int k = 0; k < count; ++k) {
            // Back to the left edge, since the plane before has moved the print position along the
            // row.
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x24, 0x00, 0x00}));
            if (count == 4) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x72, kRdoEpsonColour[order[k]]}));
            // The two unit bytes give the dot spacing on both axes, 01 is the height in rows, and
            // the width is in dots, low byte first: 2880 is 0x0B40 and goes out as 40 0B.
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x2E, static_cast<std::uint8_t>(m->compression), unit, unit, 0x01,
                                      static_cast<std::uint8_t>(d->page_width & 0xFF),
                                      static_cast<std::uint8_t>((d->page_width >> 8) & 0xFF)}));
            RDO_TRY(rdo_epson_put_row(o, rdo_plane_row(d, order[k], r), n, m->compression));
        }
        RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x76, 0x02, 0x00, 0x01, 0x00}));
        // At 360 dpi across, reinit_rows is 1800; zero, for format 9, turns this branch off.
        if (reinit_rows > 0 && ++sent == reinit_rows) {
            // The rest of the band follows the new set-up.
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x40}));
            // ESC @ has just dropped graphics mode and the unit, so both must be sent again before
            // the next raster command.
            RDO_TRY(put_setup(ctx, o));
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x43, 0x02, 0x00, 0x78, 0x0F}));
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x63, 0x04, 0x00, 0x00, 0x00, 0x78, 0x0E}));
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x28, 0x56, 0x02, 0x00, 0x00, 0x00}));
            sent = 0;
        }
    }
    return 0;
}

int rdo_epson_end_page(swr_output_ctx*, rdo_data* o) {
    return rdo_put_bytes(o, {0x0C});
}

int rdo_epson_end_raster(swr_output_ctx*, rdo_data* o) {
    return rdo_put_bytes(o, {0x1B, 0x40});
}

namespace {

// The page-start slot is rdo_noop because begin raster has already sent the page set-up.
void fill(rdo_jumptable* t) {
    *t = {rdo_epson_begin_raster, rdo_noop,
          rdo_epson_write,        rdo_epson_end_page,
          rdo_epson_end_raster,   rdo_free_driver_data,
          rdo_epson_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_escp2 = {"Epson ESC/P2", fill, kRdoOneResolution};
