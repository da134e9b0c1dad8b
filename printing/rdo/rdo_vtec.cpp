// The Versatec VTEC driver (format id 2): length-prefixed records of 16-bit
// words, a page record, then one run-encoded record per plane row.
#include <algorithm>
#include <vector>

#include "base/dara_log.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"

namespace {

// A record: its length in bytes (2k + 4), the word count k and the words, little-endian.
int put_record(rdo_data* o, const std::uint16_t* words, std::size_t k) {
    std::vector<std::uint8_t> bytes(2 * k + 4);
    const std::size_t length = 2 * k + 4;
    // The byte length has to fit its 16-bit field: 32765 words give 65534, while one word more
    // would give 65536 and wrap to 0.
    if (k > 32765) return RDO_VTEC_RECORD;
    bytes[0] = static_cast<std::uint8_t>(length), bytes[1] = static_cast<std::uint8_t>(length >> 8);
    bytes[2] = static_cast<std::uint8_t>(k), bytes[3] = static_cast<std::uint8_t>(k >> 8);
    for (std::size_t i = 0; i < k; ++i) {
        bytes[4 + 2 * i] = static_cast<std::uint8_t>(words[i]);
        bytes[5 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return rdo_put(o, bytes.data(), static_cast<std::int64_t>(bytes.size())) == 0 ? 0 : RDO_VTEC_RECORD;
}

// The row buffer: the input words and their encoding.
int reserve(swr_output_ctx* ctx, rdo_data* o) {
    // With no descriptor yet, or a row of no words, the size falls back to one word, so the
    // request is never zero.
    const std::size_t words =
        static_cast<std::size_t>(std::max(ctx->desc ? rdo_plane_words(ctx->desc) : 0, 1));
    // The same size serves both buffers, so it is the larger of the raw row and its worst-case
    // encoding, doubled to turn words into bytes.
    return rdo_buffers_reserve(o, 2 * std::max(words, rdo_vtec_encode_max(words)));
}

}  // namespace

// Accepts one plane (colour type 0) or four (3), and may change the model: a compression of 0 is
// stored back as 1.
int rdo_vtec_verify_params(swr_output_ctx* ctx, rdo_data*) {
    modelInfo* m = ctx->model;
    if (m->colour_type != 0 && m->colour_type != 3) {
        log_report(300, "Illegal color type for VTEC (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    // The records are always run-encoded: no compression asked means this one.
    if (m->compression == 0) m->compression = 1;
    if (m->compression != 1) {
        log_report(300, "Compression mode %d not valid for VTEC!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

// Reserves early so that a memory shortage shows before any record is written; rdo_vtec_write
// reserves again for the band it is given.
int rdo_vtec_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (reserve(ctx, o) != 0) {
        log_report(300, "Couldn't allocate space for VTEC compression buffers!\n");
        return RDO_NO_MEMORY;
    }
    return 0;
}

int rdo_vtec_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    std::uint16_t w[14] = {0x834B, 0x000E, 0xFFFF, 0x0000};
    const std::uint32_t values[5] = {static_cast<std::uint32_t>(d->page_length),
                                     static_cast<std::uint32_t>(d->page_width),
                                     static_cast<std::uint32_t>(m->res_along),
                                     static_cast<std::uint32_t>(m->max_width), m->colour_type == 3 ? 1u : 0u};
    // Each value takes two words, low half first, after the four fixed words: a page_length of
    // 70000 (0x11170) becomes 0x1170, 0x0001. Four plus five pairs make the 14 words of the
    // record.
    for (int k = 0; k < 5; ++k) {
        w[4 + 2 * k] = static_cast<std::uint16_t>(values[k]);
        w[5 + 2 * k] = static_cast<std::uint16_t>(values[k] >> 16);
    }
    return put_record(o, w, 14);
}

int rdo_vtec_write(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    const int count = ctx->model->colour_type == 3 ? 4 : 1;
    static const int kOrder[4] = {0, 1, 2, 3};
    // An empty band succeeds before the plane pointers are looked at, so they may be null then.
    if (d->rows <= 0) return 0;
    // All needed planes are checked before the first record goes out, so a missing one can't leave
    // a half-written band.
    for (int k = 0; k < count; ++k)
        if (!d->planes[k]) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, kOrder, count);
    if (reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    const int words = rdo_plane_words(d);
    auto* in = reinterpret_cast<std::uint16_t*>(rdo_buffer(o, 0));
    auto* out = reinterpret_cast<std::uint16_t*>(rdo_buffer(o, 1));
    // Planes are interleaved by row: the records for planes 0 to 3 of one row come before those of
    // the next row.
    for (int r = 0; r < d->rows; ++r) {
        for (int k = 0; k < count; ++k) {
            // The words as the row's byte stream reads them, first byte low.
            const std::uint8_t* row = rdo_plane_row(d, k, r);
            // Built from bytes so the result doesn't depend on the host's byte order: 0x12, 0x34
            // gives 0x3412.
            for (int i = 0; i < words; ++i)
                in[i] = static_cast<std::uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
            const int len = rdo_vtec_encode_row(out, in, words);
            RDO_TRY(put_record(o, out, static_cast<std::size_t>(len)));
        }
    }
    return 0;
}

namespace {

void fill(rdo_jumptable* t) {
    *t = {rdo_vtec_begin_raster, rdo_vtec_begin_page,   rdo_vtec_write, rdo_noop, rdo_noop,
          rdo_free_driver_data,  rdo_vtec_verify_params};
}

}  // namespace

// The one-resolution mark lets rdo_fit_resolution even out the model; the page record has room for
// res_along only.
const rdo_driver rdo_driver_vtec = {"Versatec", fill, kRdoOneResolution};
