// The ISys Lite driver (format id 21): PJL and PCL3GUI pages with the printer's
// configuration blocks, colour-run rows, cut into 11-inch pages by the driver.
#include "base/dara_log.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_pcl3gui.h"

namespace {

constexpr std::uint8_t kSetup[6][10] = {
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0D, 0x03, 0x00, 0x04, 0x06},
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x06, 0x00, 0x00, 0x04},
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x07, 0x00, 0x00, 0x04},
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x08, 0x00, 0x00, 0x04},
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x09, 0x00, 0x00, 0x04},
    {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0E, 0x03, 0x00, 0x00, 0x00},
};
// The blind calls pass the array lengths as literals, 10 for the blocks and 12 for kMedia, so a
// block that grows or shrinks needs its calls changed too.
constexpr std::uint8_t kMode[10] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0D, 0x07, 0x00, 0x00, 0x00};
constexpr std::uint8_t kMedia[12] = {0x1B, 0x2A, 0x6F, 0x37, 0x57, 0x08, 0x09, 0x00, 0x00, 0x07, 0x00, 0x01};
constexpr std::uint8_t kPage1[10] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x01, 0x00, 0x00, 0x00};
constexpr std::uint8_t kPage2[10] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0B, 0x04, 0x00, 0x00, 0x00};
constexpr std::uint8_t kEnd1[10] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0D, 0x02, 0x00, 0x00, 0x02};
constexpr std::uint8_t kEnd2[10] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x0D, 0x05, 0x00, 0x00, 0x01};

// The raster width a sheet announces: the printable width across the paper,
// the band's width when none is set.
long max_width(swr_output_ctx* ctx) {
    // The band descriptor is read only when the model sets no positive width, so in that case
    // ctx->desc must already be set.
    return ctx->model->max_width > 0 ? ctx->model->max_width : ctx->desc->page_width;
}

// The end of a sheet: raster end and the two end blocks and a form feed, blind.
void end_sheet(rdo_data* o) {
    // Used both at a driver-made break and at the end of a page. It closes the raster that
    // sheet_start opened, so it belongs after the last row of the sheet.
    rdo_blind_text(o, "\x1B*rC");
    rdo_blind(o, kEnd1, 10);
    rdo_blind(o, kEnd2, 10);
    rdo_blind_text(o, "\f");
}

// The sheet set-up after the print mode: units, width, margins, media, the
// configure-raster-data block and the raster start.
int sheet_setup(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // Only the unit of measure and the raster width are sent here. Both callers then put the top
    // margin and perforation skip before they call sheet_start, so the set-up is complete when the
    // raster opens.
    RDO_TRY(rdo_putf(o, "\x1B&u%ldD", m->res_along));
    RDO_TRY(rdo_putf(o, "\x1B*r%ldS", max_width(ctx)));
    return 0;
}

int sheet_start(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    rdo_blind(o, kMedia, 12);
    rdo_blind(o, kPage1, 10);
    rdo_blind(o, kPage2, 10);
    // Configures the raster with both resolutions, which has to come before ESC*r1A since that
    // command starts the raster and rows follow it directly.
    RDO_TRY(rdo_pcl3gui_configure(o, m->res_along, m->res_across));
    return rdo_put_text(o, "\x1B*r1A");
}

}  // namespace

// Runs before begin_raster and changes nothing in the model. Any refusal stops the job before the
// output file is opened.
int rdo_isys_lite_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->raster_model != 0) {
        log_report(300, "Illegal raster model type for ISys Lite (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 4) {
        log_report(300, "Illegal color type for ISys Lite (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for ISys Lite!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    const long r = m->res_along, q = m->quality;
    if (r == 300 || r == 600) {
        // The quality range depends on the resolution: 300 dpi takes only 0, while 600 dpi takes 0
        // to 2. So 300 with quality 1 is refused, and 600 with quality 2 passes.
        if ((r == 300 && q != 0) || (r == 600 && (q < 0 || q > 2))) {
            log_report(300, "Output quality mode %d not valid for ISys Lite as specified %d DPI!\n",
                       static_cast<int>(q), static_cast<int>(r));
            return RDO_PARAMS_REJECTED;
        }
        return 0;
    }
    log_report(300, "Output %d DPI not valid for ISys Lite!\n", static_cast<int>(r));
    return RDO_PARAMS_REJECTED;
}

int rdo_isys_lite_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    // The buffer is reserved before the first byte goes out, so a memory failure leaves no
    // half-written job header.
    if (rdo_pcl3gui_reserve(ctx, o) != 0) {
        log_report(300, "Couldn't allocate RTL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // string, the E would become part of the escape.
    RDO_TRY(rdo_put_text(o,
                         "\x1B"
                         "E"));
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    // The job name is never null here, since rdo_begin_raster fills in a default before it calls
    // the driver. The job is left in PJL, and begin_page enters the printer language.
    return rdo_putf(o, "@PJL JOB NAME=\"%s\"\n", rdo_header_text(o->job_name, 80).c_str());
}

int rdo_isys_lite_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    // Each page (a panel of the print) starts its sheet's eleven inches anew.
    if (rdo_buffers* b = rdo_buffers_of(o)) b->word0 = 0;
    // Every page enters the language again, because the exit sequence at the end of begin_raster
    // or of the previous end_page has put the printer back in PJL.
    RDO_TRY(rdo_put_text(o, "@PJL ENTER LANGUAGE=PCL3GUI\n"));
    RDO_TRY(rdo_put_text(o, "\x1B&l0H"));
    rdo_blind_text(o, "\x1B&l0M");
    for (const auto& block : kSetup) rdo_blind(o, block, 10);
    rdo_blind_text(o, "\x1B&l2A");
    rdo_blind(o, kMode, 10);
    const int q = m->res_along == 600 ? 0 : m->quality == 1 ? -1 : -2;
    RDO_TRY(rdo_putf(o, "\x1B*o%dM", q));
    rdo_blind_text(o, "\x1B&l-2H");
    RDO_TRY(sheet_setup(ctx, o));
    rdo_blind_text(o, "\x1B&l0E");
    rdo_blind_text(o, "\x1B&l0L");
    return sheet_start(ctx, o);
}

int rdo_isys_lite_write(swr_output_ctx* ctx, rdo_data* o) {
    // Rows since the last page break; a break every eleven inches along the
    // feed.
    const long sheet_rows = 11 * ctx->model->res_along;
    // The row count lives in word0 of the buffers, not in a local, so it carries on from one band
    // to the next. The first callback tells whether the current sheet already has rows; the second
    // counts one row per call and breaks the sheet when it is full.
    return rdo_pcl3gui_rows(
        ctx, o, [&](int) { return rdo_buffers_of(o)->word0 != 0; },
        [&]() -> int {
            rdo_buffers* b = rdo_buffers_of(o);
            // At 300 dpi a sheet holds 11 x 300 = 3300 rows: the call that brings the count to
            // 3299 returns here, and the next one reaches 3300 and goes on to the break.
            if (++b->word0 < sheet_rows) return 0;
            b->word0 = 0;
            // The break stays inside PCL3GUI, so only the sheet's own commands are repeated. The
            // language switch, the kSetup blocks and the print mode from begin_page are not sent
            // again.
            end_sheet(o);
            RDO_TRY(sheet_setup(ctx, o));
            RDO_TRY(rdo_put_text(o, "\x1B&l0E"));
            RDO_TRY(rdo_put_text(o, "\x1B&l0L"));
            return sheet_start(ctx, o);
        });
}

int rdo_isys_lite_end_page(swr_output_ctx*, rdo_data* o) {
    // Closes the last sheet, then resets the printer and leaves PCL, so that the PJL line which
    // follows, from the next begin_page or from end_raster, is read as PJL.
    end_sheet(o);
    RDO_TRY(rdo_put_text(o, "\x1B&l0H"));
    RDO_TRY(rdo_put_text(o,
                         "\x1B"
                         "E"));
    return rdo_put_text(o, "\x1B%-12345X");
}

int rdo_isys_lite_end_raster(swr_output_ctx*, rdo_data* o) {
    // Built with the same text and length limit as the JOB NAME line, so both lines carry the same
    // name.
    return rdo_putf(o, "@PJL EOJ NAME=\"%s\"\n", rdo_header_text(o->job_name, 80).c_str());
}

namespace {

// The entries are positional and must keep the order of the table's members. Verification stands
// last although it is called first.
void fill(rdo_jumptable* t) {
    *t = {rdo_isys_lite_begin_raster, rdo_isys_lite_begin_page, rdo_isys_lite_write,
          rdo_isys_lite_end_page,     rdo_isys_lite_end_raster, rdo_isys_ij1800_free_memory,
          rdo_isys_lite_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_isys_lite = {"ISys Lite", fill, kRdoBothResolutions};
