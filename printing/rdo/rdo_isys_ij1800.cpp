// The ISys IJ1800 driver (format id 24): a job in the printer's own command
// language around a PJL job with one PCL3GUI page of colour-run rows at 300 dpi.
#include <vector>

#include "base/dara_log.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_pcl3gui.h"

int rdo_isys_ij1800_free_memory(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_free_driver_data(ctx, o);
}

// Accepts just the one set-up that the rest of the driver is written for. Compression stops at 1
// because the colour-run encoder writes nothing for other values.
int rdo_isys_ij1800_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->raster_model != 0) {
        log_report(300, "Illegal raster model type for ISys IJ1800 (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 4) {
        log_report(300, "Illegal color type for ISys IJ1800 (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for ISys IJ1800!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    // The value 300 is also fixed in the paper length of begin raster and in the commands of begin
    // page, so allowing another resolution means changing those too.
    if (m->res_along != 300) {
        log_report(300, "Output %d DPI not valid for ISys IJ1800!\n", static_cast<int>(m->res_along));
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

// Switches language several times: TCLWARE for the greeting, then back out, then PJL settings that
// stay open for begin page to finish. Writes under RDO_TRY end the call when they fail; the status
// of the blind ones is not looked at here.
int rdo_isys_ij1800_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (rdo_pcl3gui_reserve(ctx, o) != 0) {
        log_report(300, "Couldn't allocate RTL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_put_text(o, "@PJL ENTER LANGUAGE=TCLWARE\r\n"));
    // The printer's greeting: beeps and a paper move, sent blind.
    static const char* const kBeeps[] = {
        "fpBeepOn 1 100\r\n",        "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n",  "\r\n",
        "fpBeepOn 1 25\r\n",         "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n",  "\r\n",
        "fpBeepOn 1 25\r\n",         "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n",  "\r\n",
        "fpBeepOn 1 100\r\n",        "fpBeepOn 1 25\r\n", "fpBeepOn 1 25\r\n", "fpBeepOn 1 100\r\n", "\r\n",
        "paxMoveTillOops 100000 4 0"};
    for (const char* line : kBeeps) rdo_blind_text(o, line);
    // Leaves TCLWARE; without this the bytes below would be taken as more of its commands.
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    rdo_blind_text(o, "\r\n");
    rdo_blind_text(o, "\r\n");
    static const std::uint8_t kWake[7] = {0x1B, 0x2A, 0x6F, 0x35, 0x57, 0x45, 0xED};
    rdo_blind(o, kWake, 7);
    // The 131072 zero bytes are held on the heap, as the block is large for a stack.
    const std::vector<std::uint8_t> zeros(131072, 0);
    rdo_blind(o, zeros.data(), static_cast<std::int64_t>(zeros.size()));
    rdo_blind_text(o,
                   "\x1B"
                   "E");
    // Returns the printer to PJL after the reset, so that the lines below are read as job
    // settings.
    rdo_blind_text(o, "\x1B%-12345X");
    rdo_blind_text(o, "@PJL JOB NAME = Tavrin \n");
    rdo_blind_text(o, "@PJL SET STRINGCODESET = UTF8 \n");
    rdo_blind_text(o, "@PJL SET RENDERMODE = COLOR \n");
    rdo_blind_text(o, "@PJL SET COLORSPACE = DEVICE \n");
    rdo_blind_text(o, "@PJL SET RENDERINTENT = PERCEPTUAL \n");
    rdo_blind_text(o, "@PJL SET MAXDETAIL = OFF \n");
    // Rows become inches at the fixed 300 dpi, then 720 units an inch plus a fixed 282, cut to a
    // whole number: 3300 rows are 11 inches and give 8202. Without a band the result is 282.
    const double inches = static_cast<double>(ctx->desc ? ctx->desc->page_length : 0) / 300.0;
    RDO_TRY(rdo_putf(o, "@PJL SET PAPERLENGTH = %ld \n", static_cast<long>(inches * 720 + 282)));
    rdo_blind_text(o, "@PJL SET PAPERWIDTH = 12960 \n");
    rdo_blind_text(o, "@PJL SET CUTTER = OFF \n");
    return 0;
}

// Ends the PJL settings left open by begin raster, so no PJL line may be sent between this and the
// end of the page. The resolution and the configuration must come before ESC*r1A, which starts the
// raster.
int rdo_isys_ij1800_begin_page(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_text(o, "@PJL ENTER LANGUAGE=PCL3GUI\n"));
    rdo_blind_text(o, "\x1B&l0M");
    RDO_TRY(rdo_put_text(o, "\x1B*o-1M"));
    RDO_TRY(rdo_put_text(o, "\x1B&u300D"));
    RDO_TRY(rdo_pcl3gui_configure(o, 300, 300));
    return rdo_put_text(o, "\x1B*r1A");
}

// The shared row writer does the work. Both callbacks are neutral here: the first answers false
// for every number, the second sends nothing and reports success.
int rdo_isys_ij1800_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_pcl3gui_rows(
        ctx, o, [](int) { return false; }, [] { return 0; });
}

// The raster is closed before ESC E resets the printer.
int rdo_isys_ij1800_end_page(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_text(o, "\x1B*rC"));
    return rdo_put_text(o,
                        "\x1B"
                        "E");
}

int rdo_isys_ij1800_end_raster(swr_output_ctx*, rdo_data* o) {
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    // rdo_header_text drops quotes and control characters, so a job name cannot close the quoted
    // value or break the line. The temporary string lives until rdo_putf returns, which keeps the
    // pointer valid.
    RDO_TRY(rdo_putf(o, "@PJL EOJ NAME=\"%s\"\n", rdo_header_text(o->job_name, 80).c_str()));
    // The paper move is a TCLWARE command, so that language is entered once more after the job has
    // ended and left again by the next ESC%-12345X.
    rdo_blind_text(o, "@PJL ENTER LANGUAGE=TCLWARE\r\n");
    rdo_blind_text(o, "paxMove 65119 4 0 -1 \n");
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    rdo_blind_text(o, "\r\n");
    return 0;
}

namespace {

void fill(rdo_jumptable* t) {
    *t = {rdo_isys_ij1800_begin_raster, rdo_isys_ij1800_begin_page, rdo_isys_ij1800_write,
          rdo_isys_ij1800_end_page,     rdo_isys_ij1800_end_raster, rdo_isys_ij1800_free_memory,
          rdo_isys_ij1800_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_isys_ij1800 = {"ISys IJ1800", fill, kRdoOneResolution};
