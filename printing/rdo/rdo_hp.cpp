// What the HP RTL, RTL650 and PCL drivers share (see rdo_hp.h).
#include "printing/rdo/rdo_hp.h"

#include <algorithm>

#include "printing/rdo/rdo_compress.h"

// The size is per buffer, with at least one pixel of width when there is no band. For 2400 pixels
// a plane row is 300 bytes: method 1 needs 602, method 2 needs 304, so 618 are reserved; `rgb`
// takes 14416.
int rdo_hp_reserve(swr_output_ctx* ctx, rdo_data* o, bool rgb) {
    const std::size_t width =
        static_cast<std::size_t>(std::max<long>(ctx->desc ? ctx->desc->page_width : 0, 1));
    const std::size_t n = (width + 7) / 8;
    const std::size_t need =
        rgb ? 6 * width + 16 : std::max(rdo_rle_bytes_max(n), rdo_packbits_pcl_max(n)) + 16;
    return rdo_buffers_reserve(o, need);
}

int rdo_hp_colour_setup(rdo_data* o, long colour_type) {
    static const int kSimple[4] = {0, -3, 3, -4};
    if (colour_type >= 0 && colour_type <= 3) return rdo_putf(o, "\x1B*r%dU", kSimple[colour_type]);
    // This command holds a zero byte, which would end a C string, so it goes out with an explicit
    // length. The 6 before W counts the data bytes after it.
    return rdo_put_bytes(o, {0x1B, 0x2A, 0x76, 0x36, 0x57, 0x00, 0x03, 0x03, 0x08, 0x08, 0x08});
}

int rdo_hp_write_planes(swr_output_ctx* ctx, rdo_data* o, RdoHpPlaneStyle style) {
    const swr_band_desc* d = ctx->desc;
    const long compression = ctx->model->compression;
    int planes[4];
    const int count = rdo_pcl_planes(static_cast<int>(ctx->model->colour_type), planes);
    if (d->rows <= 0) return 0;
    if (!rdo_band_has_planes(d, static_cast<int>(ctx->model->colour_type))) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, planes, count);
    if (rdo_hp_reserve(ctx, o, false) != 0) return RDO_NO_MEMORY;
    // Fetched only after the reserve, which may have moved the block.
    std::uint8_t* out = rdo_buffer(o, 0);
    const int n = rdo_plane_bytes(d);
    for (int r = 0; r < d->rows; ++r) {
        for (int k = 0; k < count; ++k) {
            const std::uint8_t* row = rdo_plane_row(d, planes[k], r);
            const std::uint8_t* data = row;
            int len = n;
            if (compression == 1) {
                len = rdo_rle_bytes(out, row, n), data = out;
            } else if (compression != 0) {
                // Method 2 drops the zeros at the end, so a blank row can come to length 0. Its
                // command is still sent, because the printer counts planes and rows by these
                // commands.
                len = rdo_packbits_pcl(out, row, n), data = out;
            }
            // V keeps the printer on the same row for the next plane and W completes the row; a
            // single plane is therefore sent with W.
            const char last = k == count - 1 ? 'W' : 'V';
            const int status = style == kRdoHpRtlPlanes
                                   ? rdo_putf(o, "\x1B*b%dm%d%c", static_cast<int>(compression), len, last)
                                   : rdo_putf(o, "\x1B*b%d%c", len, last);
            if (status != 0) return status;
            if (rdo_put(o, data, len) != 0) return RDO_WRITE_FAILED;
        }
    }
    return 0;
}
