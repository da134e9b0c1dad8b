// The PCL driver with PJL (format ids 1, 17, 18): a PJL job header with the
// paper size, a PCL page set-up and raster rows, colour runs or PackBits
// 24-bit rows for colour type 4, planes otherwise.
#include <vector>

#include "base/dara_log.h"
#include "printing/rdo/rdo_compress.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_hp.h"

namespace {

struct PaperName {
    int code;
    const char* name;
};
// PCL page codes and their PJL paper names.
constexpr PaperName kPapers[] = {
    {1, "Executive"},    {2, "Letter"},       {3, "Legal"},         {4, "US-EDP"},       {5, "European EDP"},
    {6, "LEDGER"},       {7, "SEF 8x10"},     {8, "SEF 8x13"},      {9, "Folio"},        {10, "Foolscap"},
    {11, "LEDGER"},      {12, "C Size"},      {13, "D Size"},       {14, "E Size"},      {15, "Mini"},
    {20, "A10"},         {21, "A9"},          {22, "A8"},           {23, "A7"},          {24, "A6"},
    {25, "A5"},          {26, "A4"},          {27, "A3"},           {28, "A2"},          {29, "A1"},
    {30, "A0"},          {31, "2A0"},         {32, "4A0"},          {40, "JIS B10"},     {41, "JIS B9"},
    {42, "JIS B8"},      {43, "JIS B7"},      {44, "JIS B6"},       {45, "JIS B5"},      {46, "JIS B4"},
    {47, "JIS B3"},      {48, "JIS B2"},      {49, "JIS B1"},       {50, "JIS B0"},      {60, "ISO B10"},
    {61, "ISO B9"},      {62, "ISO B8"},      {63, "ISO B7"},       {64, "ISO B6"},      {65, "ISO B5"},
    {66, "ISO B4"},      {67, "ISO B3"},      {68, "ISO B2"},       {69, "ISO B1"},      {70, "ISO B0"},
    {80, "Monarch"},     {81, "Number"},      {82, "Catalog"},      {90, "DL Envelope"}, {91, "C5 Envelope"},
    {92, "C6 Envelope"}, {93, "C4 Envelope"}, {100, "B5 Envelope"},
};
// Ties the table to its number of entries, so a line lost or added by mistake stops the build.
static_assert(sizeof kPapers / sizeof kPapers[0] == 58);

// Searches the table in order and returns null for a code it doesn't hold, such as 0 or 16;
// callers must test for that before they print the name.
const char* paper_name(int code) {
    for (const PaperName& p : kPapers)
        if (p.code == code) return p.name;
    return nullptr;
}

}  // namespace

// Option word 0 overrides the model's page code unless it is -1, and a negative page code counts
// as 0, no paper. The low byte is the paper; bit 0x100 drops the PJL paper line and bit 0x200 the
// page size escape. So 0x11A is A4 (26) named only by the escape in rdo_pcl_begin_page.
long rdo_pcl_page_code(const modelInfo* m) {
    const std::int32_t w0 = rdo_option(m, 0);
    if (w0 != -1) return w0;
    return m->page_code < 0 ? 0 : m->page_code;
}

int rdo_pcl_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    const long ct = m->colour_type;
    if (ct < 0 || ct > 4) {
        log_report(300, "Illegal color type for PCL (%ld)\n", ct);
        return RDO_PARAMS_REJECTED;
    }
    // Colour type 4 is written from 32-bit pixels and types 0 to 3 from planes, so each needs the
    // raster model that supplies its data.
    if ((ct < 4 && m->raster_model != 1) || (ct == 4 && m->raster_model != 0)) {
        log_report(300, "Illegal raster model type (%ld) for PCL color (%ld)\n", m->raster_model, ct);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression < 0 || m->compression > 2) {
        log_report(300, "Compression mode %d not valid for PCL!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    // Only the low byte names a paper, so the two flag bits are masked off before the look-up.
    const int code = static_cast<int>(rdo_pcl_page_code(m) & 0xFF);
    if (code != 0 && !paper_name(code)) {
        log_report(300, "%d is an illegal PCL page code!\n", code);
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

int rdo_pcl_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // Reserved before the first byte goes out, so a lack of memory leaves no half-written job
    // header.
    if (rdo_hp_reserve(ctx, o, m->colour_type == 4) != 0) {
        log_report(300, "Couldn't allocate PCL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_putf(o, "@PJL JOB NAME=\"%s\"\r\n", rdo_header_text(o->job_name, kRdoPjlNameChars).c_str()));
    const long code = rdo_pcl_page_code(m);
    const char* paper = paper_name(static_cast<int>(code & 0xFF));
    if (code != 0 && !(code & 0x100) && paper) RDO_TRY(rdo_putf(o, "@PJL SET PAPER=%s\r\n", paper));
    return rdo_putf(o, "@PJL ENTER LANGUAGE=%s\r\n", "PCL");
}

int rdo_pcl_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // The reset has to come first, since it puts the printer back to its defaults and would undo
    // the settings below.
    RDO_TRY(rdo_put_bytes(o, {0x1B, 'E'}));
    RDO_TRY(rdo_put_text(o, "\x1B&l0O"));
    RDO_TRY(rdo_put_text(o, "\x1B&l0L"));
    RDO_TRY(rdo_put_text(o, "\x1B*p4N"));
    RDO_TRY(rdo_put_text(o, "\x1B*v1N"));
    RDO_TRY(rdo_putf(o, "\x1B*r%dS", ctx->desc->page_width));
    RDO_TRY(rdo_putf(o, "\x1B*b%ldM", m->compression));
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", m->res_along));
    RDO_TRY(rdo_hp_colour_setup(o, m->colour_type));
    const long code = rdo_pcl_page_code(m);
    if (code != 0 && !(code & 0x200)) RDO_TRY(rdo_putf(o, "\x1B&l%ldA", code & 0xFF));
    RDO_TRY(rdo_put_text(o, "\x1B&a1N"));
    // The cursor is placed before ESC*r1A because that command starts the raster at the current
    // position. Width, compression and resolution are likewise set before it.
    RDO_TRY(rdo_putf(o, "\x1B*p%dX", rdo_hp_x_offset(m)));
    RDO_TRY(rdo_putf(o, "\x1B*p%dY", rdo_hp_y_offset(m)));
    return rdo_put_text(o, "\x1B*r1A");
}

namespace {

// Colour type 4: colour runs (compression 0, 1) or PackBits of the 24-bit row
// (2), in two buffers that alternate so that a repeated row is sent as ESC*b0W.
int write_colour_rows(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    const int compression = static_cast<int>(ctx->model->compression);
    const int ct = static_cast<int>(ctx->model->colour_type);
    if (d->rows <= 0) return 0;
    if (!d->band32) return RDO_WRITE_FAILED;
    if (rdo_hp_reserve(ctx, o, true) != 0) return RDO_NO_MEMORY;
    // Only compression 2 needs the pixels repacked to three bytes each; the colour runs read the
    // 32-bit pixels directly.
    std::vector<std::uint8_t> rgb(compression == 2 ? static_cast<std::size_t>(d->page_width) * 3 : 0);
    int previous_len = -1;
    for (int r = 0; r < d->rows; ++r) {
        // Even rows use buffer 0 and odd rows buffer 1, so the row before is still whole in the
        // other one when the two are compared.
        std::uint8_t* out = rdo_buffer(o, r % 2);
        const std::uint8_t* before = rdo_buffer(o, (r + 1) % 2);
        const std::uint32_t* px = rdo_pixel_row(d, r);
        int len;
        if (compression == 2) {
            for (int i = 0; i < d->page_width; ++i) {
                // Red is the top byte and the lowest byte is dropped: 0x11223300 becomes 11 22 33.
                rgb[3 * i] = static_cast<std::uint8_t>(px[i] >> 24);
                rgb[3 * i + 1] = static_cast<std::uint8_t>(px[i] >> 16);
                rgb[3 * i + 2] = static_cast<std::uint8_t>(px[i] >> 8);
            }
            len = rdo_packbits_pcl(out, rgb.data(), d->page_width * 3);
        } else {
            len = rdo_rle_color(out, px, d->page_width, compression, ct);
        }
        // The first row of a band is always sent in full, as the other buffer doesn't hold a row
        // of this band yet. Equal lengths are required before memcmp, which then compares just the
        // bytes written. A repeated row is encoded all the same, so three equal rows give one row
        // of data and two ESC*b0W.
        if (compression != 2 && r > 0 && len == previous_len &&
            std::memcmp(out, before, static_cast<std::size_t>(len)) == 0) {
            RDO_TRY(rdo_put_text(o, "\x1B*b0W"));
        } else {
            // The lower-case m joins two commands in one escape: ESC*b2m340W sets compression 2
            // and announces 340 bytes.
            RDO_TRY(rdo_putf(o, "\x1B*b%dm%dW", compression, len));
            RDO_TRY(rdo_put(o, out, len));
        }
        previous_len = len;
    }
    return 0;
}

}  // namespace

int rdo_pcl_write(swr_output_ctx* ctx, rdo_data* o) {
    if (ctx->model->colour_type == 4) {
        // This way reads band32 and not planes, so the plane pointers in o are cleared.
        o->planes[0] = o->planes[1] = o->planes[2] = o->planes[3] = nullptr;
        return write_colour_rows(ctx, o);
    }
    return rdo_hp_write_planes(ctx, o, kRdoHpPclPlanes);
}

int rdo_pcl_end_page(swr_output_ctx*, rdo_data* o) {
    // Ends the raster that ESC*r1A began. No form feed follows: the ESC E of the next page or of
    // rdo_pcl_end_raster ejects the page.
    return rdo_put_text(o, "\x1B*rC");
}

int rdo_pcl_end_raster(swr_output_ctx*, rdo_data* o) {
    // The reset ends the PCL part, and the exit sequence after it hands control back to PJL;
    // without that the EOJ line would not be read as a PJL command.
    RDO_TRY(rdo_put_bytes(o, {0x1B, 'E'}));
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    return rdo_put_text(o, "@PJL EOJ NAME=\"TVR Raster\"\r\n");
}

int rdo_pcl_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_free_driver_data(ctx, o);
}

namespace {

// The order must follow the slots of rdo_jumptable, where the release and verify functions come
// last.
void fill(rdo_jumptable* t) {
    *t = {rdo_pcl_begin_raster, rdo_pcl_begin_page,  rdo_pcl_write,        rdo_pcl_end_page,
          rdo_pcl_end_raster,   rdo_pcl_free_memory, rdo_pcl_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_pcl = {"PCL", fill, kRdoOneResolution};
