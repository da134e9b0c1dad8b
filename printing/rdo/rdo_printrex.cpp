// The Printrex driver (format id 4): option commands, then mono rows (packed
// pieces at 300 dpi and more, plain device rows below) or colour records of
// yellow, magenta and cyan of 2,560 bytes each.
#include <algorithm>
#include <vector>

#include "base/dara_log.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"

namespace {

constexpr int kRecordBytes = 2560;
// Pixels start 35 bytes into a record and may fill 2560 - 70 = 2490 bytes.
constexpr int kRecordMargin = 35;
// The widest colour row a record holds, with its margin on either side.
constexpr int kMaxColourWidth = kRecordBytes - 2 * kRecordMargin;

// Takes the page width when a band description with one is there, and otherwise the model's
// max_width, so that the width can be checked without a description.
long width_of(const swr_output_ctx* ctx) {
    if (ctx->desc && ctx->desc->page_width > 0) return ctx->desc->page_width;
    return ctx->model->max_width;
}

// Logs and returns the status in one step, so verifying and writing refuse a wide page in the same
// way.
int refuse_width(long width) {
    log_report(300, "Raster width %ld is too wide for Printrex color (%d pixels at most)!\n", width,
               kMaxColourWidth);
    return RDO_PARAMS_REJECTED;
}

int write_colour(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    // Checked again with the band's own width, because a wider row would be stored past the end of
    // the record.
    if (d->page_width > kMaxColourWidth) return refuse_width(d->page_width);
    if (!d->band32) return RDO_WRITE_FAILED;
    std::vector<std::uint8_t> record(kRecordBytes);
    static const char kPlanes[3] = {'Y', 'M', 'C'};
    for (int r = 0; r < d->rows; ++r) {
        const std::uint32_t* px = rdo_pixel_row(d, r);
        for (int k = 0; k < 3; ++k) {
            // Yellow from blue, magenta from green, cyan from red.
            const int shift = 8 * (k + 1);
            // Zero is no colour, as a white pixel gives 255 - 255 = 0, so the margins and the part
            // right of the page stay blank. A pure red pixel gives 255 in yellow and magenta and 0
            // in cyan.
            std::fill(record.begin(), record.end(), 0);
            for (int i = 0; i < d->page_width; ++i)
                record[kRecordMargin + i] = static_cast<std::uint8_t>(255 - ((px[i] >> shift) & 0xFF));
            // The last two bytes are the record length, high byte first: 0A 00 is 2560, so they
            // must change along with kRecordBytes.
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x5F, 0x5A, static_cast<std::uint8_t>(kPlanes[k]), 0x0A, 0x00}));
            RDO_TRY(rdo_put(o, record.data(), kRecordBytes));
        }
    }
    // Sent once after all rows of the band, not after each row.
    return rdo_put_bytes(o, {0x1B, 0x5F, 0x45});
}

int write_mono(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    if (!d->planes[0]) return RDO_WRITE_FAILED;
    static const int kPlane0[1] = {0};
    rdo_note_planes(o, d, kPlane0, 1);
    const int n = rdo_plane_bytes(d);
    // The full row length for the plain form below, chosen by the resolution across, whereas the
    // form itself is chosen by the resolution along. kZeros must be at least as long as the
    // largest value here, 320.
    const int device_row = m->res_across < 200 ? 108 : m->res_across < 300 ? 216 : 320;
    static const std::uint8_t kZeros[320] = {};
    for (int r = 0; r < d->rows; ++r) {
        const std::uint8_t* row = rdo_plane_row(d, 0, r);
        if (m->res_along > 299) {
            // Each piece of up to 128 bytes costs one count byte: 320 bytes make 3 pieces and a
            // length of 323.
            const int len = n + (n + 127) / 128;
            // The length field has two bytes. As n is the same for each row, a row too long is
            // refused at the first one, before the band has written anything.
            if (len > 0xFFFF) return RDO_WRITE_FAILED;
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x5F, 0x52, 0x01, 0x01, static_cast<std::uint8_t>(len >> 8),
                                      static_cast<std::uint8_t>(len & 0xFF)}));
            for (int at = 0; at < n; at += 128) {
                const int piece = std::min(128, n - at);
                // The count is the piece's length less 1, as for a literal run in PackBits: pieces
                // of 128, 128 and 64 bytes get 127, 127 and 63. Nothing is shortened.
                RDO_TRY(rdo_put_bytes(o, {static_cast<std::uint8_t>(piece - 1)}));
                RDO_TRY(rdo_put(o, row + at, piece));
            }
        } else {
            RDO_TRY(rdo_put_bytes(o, {0x1B, 0x5A, 0x01, 0x00}));
            RDO_TRY(rdo_put(o, row, n));
            if (n < device_row) RDO_TRY(rdo_put(o, kZeros, device_row - n));
        }
    }
    return 0;
}

}  // namespace

int rdo_printrex_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->colour_type != 0 && m->colour_type != 4) {
        log_report(300, "Illegal color type for Printrex (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    // The raster model has to supply what the writer reads: plane 0 for colour type 0, 32-bit
    // pixels for type 4.
    if ((m->colour_type == 0 && m->raster_model != 1) || (m->colour_type == 4 && m->raster_model != 0)) {
        log_report(300, "Illegal raster model type for Printex (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0) {
        log_report(300, "Compression mode %d not valid for Printrex!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    // Refuses a wide colour page before the job starts.
    if (m->colour_type == 4 && width_of(ctx) > kMaxColourWidth) return refuse_width(width_of(ctx));
    return 0;
}

int rdo_printrex_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // Indexed by option word 0 from 1 to 4; entry 0 only fills the place and is never sent.
    static const std::uint8_t kMode[5] = {0, 0x3C, 0x2A, 0x3E, 0x2B};
    const std::int32_t w0 = rdo_option(m, 0), w1 = rdo_option(m, 1), w2 = rdo_option(m, 2),
                       w3 = rdo_option(m, 3), w4 = rdo_option(m, 4), w5 = rdo_option(m, 5);
    // Each option word sends its command only when its value is in range; any other value sends
    // nothing and is no error.
    if (w0 >= 1 && w0 <= 4) RDO_TRY(rdo_put_bytes(o, {0x1B, kMode[w0]}));
    if (w1 == 0 || w1 == 1) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x54, static_cast<std::uint8_t>(w1)}));
    if (w2 >= 0 && w2 <= 2) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x53, static_cast<std::uint8_t>(w2)}));
    if (w3 == 0 || w3 == 1) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x4F, static_cast<std::uint8_t>(w3)}));
    if (w4 >= 0 && w4 <= 3) RDO_TRY(rdo_put_bytes(o, {0x1B, 0x4E, static_cast<std::uint8_t>(w4)}));
    if (w5 == 1)
        RDO_TRY(rdo_put_bytes(o, {0x1B, 0x4A, static_cast<std::uint8_t>(m->res_along & 0xFF), 0x00}));
    if (w5 == 2) RDO_TRY(rdo_put_bytes(o, {0x0C}));
    return 0;
}

int rdo_printrex_write(swr_output_ctx* ctx, rdo_data* o) {
    // A band without rows writes nothing, not even the closing command of the colour form.
    if (ctx->desc->rows <= 0) return 0;
    if (ctx->model->colour_type == 4) {
        o->planes[0] = o->planes[1] = o->planes[2] = o->planes[3] = nullptr;
        return write_colour(ctx, o);
    }
    return write_mono(ctx, o);
}

int rdo_printrex_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    // Word 6 chooses at the end of the job between the same two commands that word 5 offers at its
    // start, or neither.
    const std::int32_t w6 = rdo_option(ctx->model, 6);
    if (w6 == 1)
        return rdo_put_bytes(o, {0x1B, 0x4A, static_cast<std::uint8_t>(ctx->model->res_along & 0xFF), 0x00});
    if (w6 == 2) return rdo_put_bytes(o, {0x0C});
    return 0;
}

namespace {

// The page slots are rdo_noop because no command is sent between pages, and the release slot
// because the colour record is a local of write_colour.
void fill(rdo_jumptable* t) {
    *t = {rdo_printrex_begin_raster, rdo_noop, rdo_printrex_write,        rdo_noop,
          rdo_printrex_end_raster,   rdo_noop, rdo_printrex_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_printrex = {"Printrex", fill, kRdoOneResolution};
