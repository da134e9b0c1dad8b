// The CalComp CCRF driver (format id 6): a text device-control header and a
// binary set-up on every page, then rows of up to four planes, raw in one
// record a band or run-encoded.
#include <algorithm>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_driver_util.h"
#include "printing/rdo/rdo_drivers.h"

namespace {

// The driver's record: the raw and the encoded row buffers of the current page.
struct CcrfData {
    // One row with its planes one after another; the encoded buffer takes the same row once it is
    // run-encoded. rdo_ccrf_write allocates both, and the page end frees them.
    std::uint8_t* raw;
    std::uint8_t* encoded;
    void* unused;
    // The row size both buffers were allocated for; 0 means there are none and the next non-empty
    // band has to allocate them.
    std::size_t raw_size;
};

constexpr std::size_t kCdclNameChars = 16;

// A name cut to 16 characters after CDCL's two warnings.
std::string cdcl_name(const char16_t* name, const char* limit, const char* truncated) {
    // The limit is counted in UTF-16 units, not UTF-8 bytes, so a 16-letter name with umlauts
    // passes whole although it takes more than 16 bytes.
    std::string text = rdo_header_text(name, 4096);
    std::u16string wide = cvt_to_utf16(text);
    if (wide.size() > kCdclNameChars) {
        log_report(100, "%s", limit);
        log_report(100, "%s", truncated);
        wide.resize(kCdclNameChars);
        text = cvt_to_utf8(wide);
    }
    return text;
}

// Frees the two buffers but keeps the record. Either pointer may be null, as after an allocation
// that half failed, and so may c itself.
void free_rows(CcrfData* c) {
    if (!c) return;
    if (c->raw) DARA_FREE(c->raw);
    if (c->encoded) DARA_FREE(c->encoded);
    c->raw_size = 0;
}

// Verification admits only colour types 0 and 3, so a type other than 3 means a single plane here.
int planes_of(const modelInfo* m) {
    return m->colour_type == 3 ? 4 : 1;
}

// Writes; a write that does not take every byte is -7 with the message of `code`.
int put_checked(rdo_data* o, const void* data, std::int64_t length, int code) {
    // The code only tells the log which write failed: 1 is the head of a raw record, 3 is row
    // data.
    if (rdo_put(o, data, length) == 0) return 0;
    log_report(300, "Error code %d while writing CCRF!\n", code);
    return RDO_WRITE_FAILED;
}

}  // namespace

int rdo_ccrf_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->raster_model != 1) {
        log_report(300, "Illegal raster model type for CCRF (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 0 && m->colour_type != 3) {
        log_report(300, "Illegal color type for CCRF (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for CCRF!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    // Quality 0 is valid: it leaves the RAST_MODE line out of the page header.
    if (m->quality < 0 || m->quality > 4) {
        log_report(300, "Valid image quality selections are 0 - 4!\n");
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

// Allocates the record alone. It is zeroed so that the first band finds raw_size 0 and makes the
// row buffers, whose size follows from the band's width and plane count.
int rdo_ccrf_begin_raster(swr_output_ctx*, rdo_data* o) {
    auto* c = static_cast<CcrfData*>(DARA_ALOC(sizeof(CcrfData)));
    if (!c) {
        log_report(300, "Dara_aloc failure code 1 in rdo_ccrf_begin_raster()!\n");
        return RDO_NO_MEMORY;
    }
    *c = CcrfData{};
    o->driver_data = c;
    return 0;
}

int rdo_ccrf_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const std::string job = cdcl_name(o->job_name, "CDCL limits the job name to 16 characters.\n",
                                      "The specified job name will be truncated.\n");
    const std::string user = cdcl_name(o->user_name, "CDCL limits the username to 16 characters.\n",
                                       "The specified username will be truncated.\n");
    RDO_TRY(rdo_put_text(o, "&&&&CALCOMP DEVICE CONTROL\n"));
    RDO_TRY(rdo_put_text(o, "CCRF()\n"));
    RDO_TRY(rdo_putf(o, "JOB_NAME(%s)\n", job.c_str()));
    RDO_TRY(rdo_putf(o, "USER_NAME(%s)\n", user.c_str()));
    RDO_TRY(rdo_putf(o, "RESOLUTION(%ld)\n", m->res_along));
    static const char* const kModes[4] = {"LINE_ART", "STANDARD", "QUALITY", "BEST"};
    // Qualities 1 to 4 index the table from 0, so quality 3 announces QUALITY.
    if (m->quality >= 1 && m->quality <= 4) RDO_TRY(rdo_putf(o, "RAST_MODE(%s)\n", kModes[m->quality - 1]));
    RDO_TRY(rdo_put_text(o, "^^^^END OF FILE\n"));
    const int n = rdo_plane_bytes(ctx->desc);
    RDO_TRY(rdo_put_bytes(o, {0x02, 0x00, 0x06, 0x08, 0x00, 0x0A, 0x00, 0x00, 0x08, 0x08}));
    // The bytes of one plane row go out as 16 bits, high byte first: 1275 bytes (0x04FB) become 04
    // FB.
    RDO_TRY(rdo_put_bytes(
        o, {0x00, 0x04, static_cast<std::uint8_t>((n >> 8) & 0xFF), static_cast<std::uint8_t>(n & 0xFF)}));
    return rdo_put_bytes(o, {0x00, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x05,
                             static_cast<std::uint8_t>(m->colour_type == 3 ? 0x0F : 0x08)});
}

int rdo_ccrf_write(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    auto* c = static_cast<CcrfData*>(o->driver_data);
    const int planes = planes_of(m);
    static const int kOrder[4] = {0, 1, 2, 3};
    // An empty band succeeds without output, and is tested before the record and planes so that it
    // needs neither.
    if (d->rows <= 0) return 0;
    if (!c) return RDO_WRITE_FAILED;
    for (int k = 0; k < planes; ++k)
        if (!d->planes[k]) return RDO_WRITE_FAILED;
    rdo_note_planes(o, d, kOrder, planes);
    const std::size_t n = static_cast<std::size_t>(rdo_plane_bytes(d));
    const std::size_t row_size = n * static_cast<std::size_t>(planes);
    // The buffers only grow within a page: later bands with rows of the same size or smaller reuse
    // them.
    if (c->raw_size < row_size) {
        // The encoded buffer holds the worst case of the run encoding, which is
        // longer than the raw row.
        free_rows(c);
        c->raw = static_cast<std::uint8_t*>(DARA_ALOC(row_size));
        c->encoded = static_cast<std::uint8_t*>(DARA_ALOC(rdo_ccrf_encode_max(row_size)));
        if (!c->raw || !c->encoded) {
            free_rows(c);
            log_report(300, "Couldn't allocate memory for CCRF output buffers!\n");
            return RDO_NO_MEMORY;
        }
        // Set only once both allocations have succeeded, so a failure leaves 0 and the buffers are
        // never taken as usable.
        c->raw_size = row_size;
    }
    if (m->compression == 0) {
        // The record's length also counts the 0x01 that ends the head, hence the + 1. Four planes
        // of 1000 bytes over 64 rows give 256001, sent high byte first as 00 03 E8 01.
        const std::uint64_t count =
            static_cast<std::uint64_t>(row_size) * static_cast<std::uint64_t>(d->rows) + 1;
        const std::uint8_t head[7] = {0x00,
                                      0x0B,
                                      static_cast<std::uint8_t>(count >> 24),
                                      static_cast<std::uint8_t>(count >> 16),
                                      static_cast<std::uint8_t>(count >> 8),
                                      static_cast<std::uint8_t>(count),
                                      0x01};
        RDO_TRY(put_checked(o, head, 7, 1));
    }
    for (int r = 0; r < d->rows; ++r) {
        // The planes of a row are joined in the order 0 to 3 before output, so an encoded run may
        // pass from one plane into the next.
        for (int k = 0; k < planes; ++k)
            std::memcpy(c->raw + n * static_cast<std::size_t>(k), rdo_plane_row(d, k, r), n);
        if (m->compression == 0) {
            RDO_TRY(put_checked(o, c->raw, static_cast<std::int64_t>(row_size), 3));
            continue;
        }
        // Each row is encoded on its own, so no run crosses a row end, and no record head precedes
        // encoded rows.
        const int len = rdo_ccrf_encode_row(c->encoded, c->raw, static_cast<int>(row_size));
        if (len > 0) RDO_TRY(put_checked(o, c->encoded, len, 3));
    }
    return 0;
}

// Closes the page's stream and drops the row buffers, so the next page allocates its own at its
// first band that has rows.
int rdo_ccrf_end_page(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_bytes(o, {0x00, 0x03}));
    RDO_TRY(rdo_put_bytes(o, {0x00, 0x00}));
    free_rows(static_cast<CcrfData*>(o->driver_data));
    return 0;
}

// The row buffers go first, because the shared release frees only the record and their pointers
// would be lost with it. This also covers a page that never reached its end.
int rdo_ccrf_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    free_rows(static_cast<CcrfData*>(o->driver_data));
    return rdo_free_driver_data(ctx, o);
}

namespace {

// The initialiser is positional and must keep the slot order of rdo_jumptable. End raster is the
// empty slot, since each page writes its own closing bytes.
void fill(rdo_jumptable* t) {
    *t = {rdo_ccrf_begin_raster, rdo_ccrf_begin_page,   rdo_ccrf_write, rdo_ccrf_end_page, rdo_noop,
          rdo_ccrf_free_memory,  rdo_ccrf_verify_params};
}

}  // namespace

// The page header has one RESOLUTION line, filled from res_along alone; the flag marks the driver
// as one that needs equal resolutions both ways.
const rdo_driver rdo_driver_ccrf = {"CalComp CCRF", fill, kRdoOneResolution};
