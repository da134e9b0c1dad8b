// The ISys Thermal driver (format id 10): a 10-byte header and rows of 216
// bytes of plane 0 at 203 dpi.
#include "base/dara_log.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"

namespace {

// Every row goes out at this length. The row header in the write function carries the same number
// as 0xD8, so the two must change together.
constexpr int kRowBytes = 216;

}  // namespace

int rdo_isys_thermal_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    if (m->colour_type != 0) {
        log_report(300, "Illegal Color Type for Isys Thermal: %ld\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0) {
        log_report(300, "Compression mode %d not valid for Isys Thermal!\n",
                   static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    if (m->quality < 0 || m->quality > 3) {
        log_report(300, "Output quality mode %d not valid for Isys Thermal!\n", static_cast<int>(m->quality));
        return RDO_PARAMS_REJECTED;
    }
    if (m->res_along != 203) {
        log_report(300, "Output DPI %d not valid for Isys Thermal!\n", static_cast<int>(m->res_along));
        return RDO_PARAMS_REJECTED;
    }
    // Highest value of options 0 to 4; -1 stands for not set. A value out of range is reset to -1
    // and the job goes on, unlike the checks above, which refuse it. Option 1 with value 4, for
    // example, is above 3 and becomes -1.
    static const std::int32_t kMax[5] = {7, 3, 3, 4, 1};
    for (int k = 0; k < 5; ++k) {
        const std::int32_t w = rdo_option(m, k);
        if (w < -1 || w > kMax[k]) rdo_set_option(m, k, -1);
    }
    return 0;
}

int rdo_isys_thermal_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // An unset option gives byte 0, any other its value plus the base: option 0 at 7 gives 24,
    // option 3 at 4 gives 101. The limits applied in verify_params keep the sums within a byte.
    auto byte = [&](int k, int base) {
        const std::int32_t w = rdo_option(m, k);
        return static_cast<std::uint8_t>(w == -1 ? 0 : w + base);
    };
    return rdo_put_bytes(
        o, {0x99, byte(0, 17), byte(1, 33), byte(2, 49), 0x00, 0x00, byte(3, 97), 0x71, 0x00, 0x0A});
}

int rdo_isys_thermal_write(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    // An empty band is a success and writes nothing, and this is tested before the plane so that
    // such a band needs no plane data.
    if (d->rows <= 0) return 0;
    if (!d->planes[0]) return RDO_WRITE_FAILED;
    static const int kPlane0[1] = {0};
    rdo_note_planes(o, d, kPlane0, 1);
    const int n = rdo_plane_bytes(d);
    static const std::uint8_t kZeros[kRowBytes] = {};
    for (int r = 0; r < d->rows; ++r) {
        RDO_TRY(rdo_put_bytes(o, {0x1B, 0x2A, 0x72, 0x00, 0xD8, 0x01}));
        RDO_TRY(rdo_put(o, rdo_plane_row(d, 0, r), n));
        // Fills a narrower row with zeros up to the fixed length: a band of 200 bytes gets 16
        // more.
        if (n < kRowBytes) RDO_TRY(rdo_put(o, kZeros, kRowBytes - n));
    }
    return 0;
}

int rdo_isys_thermal_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    // Option 4 is not part of the header; it takes effect only here. At 1 a form feed goes before
    // the closing byte, while 0 and -1 send the closing byte alone.
    if (rdo_option(ctx->model, 4) == 1) RDO_TRY(rdo_put_bytes(o, {0x0C}));
    return rdo_put_bytes(o, {0x04});
}

int rdo_isys_thermal_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_free_driver_data(ctx, o);
}

namespace {

// Both page calls are rdo_noop, so pages add no bytes of their own and their rows follow one
// another in a single run.
void fill(rdo_jumptable* t) {
    *t = {rdo_isys_thermal_begin_raster, rdo_noop,
          rdo_isys_thermal_write,        rdo_noop,
          rdo_isys_thermal_end_raster,   rdo_isys_thermal_free_memory,
          rdo_isys_thermal_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_isys_thermal = {"ISys Thermal", fill, kRdoOneResolution};
