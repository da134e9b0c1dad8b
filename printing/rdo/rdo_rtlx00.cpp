// The HP DesignJet 500/800 driver (RTLX00: format id 13, or 0, 16, 27 with the
// models 500-503 and 800-803): a PJL job, a PCL3GUI page set-up on every page
// and colour-run rows, repeated rows as ESC*b0W.
#include "base/dara_log.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_hp.h"
#include "printing/rdo/rdo_pcl3gui.h"

// Writes each page as a PJL section followed by a PCL3GUI raster, inside one PJL job. The raster
// start leaves the device in PJL, the page set-up switches to PCL3GUI, and the page end switches
// back, so the next page's settings or the closing job line are again read as PJL. The row buffers
// are sized from the page width, counted as 1 when there is no band description or the width is
// not positive. Row output itself is left to rdo_pcl3gui_rows.
int rdo_pcl3gui_reserve(swr_output_ctx* ctx, rdo_data* o) {
    const std::size_t width = static_cast<std::size_t>(std::max(ctx->desc ? ctx->desc->page_width : 0, 1));
    return rdo_buffers_reserve(o, rdo_rle_color_max(width));
}

int rdo_pcl3gui_configure(rdo_data* o, long first, long second) {
    // The characters *g12W promise twelve data bytes, so the count must change with the list. Both
    // resolutions go high byte first: 600 is sent as 02 58. Values above 65535 would lose their
    // upper bits.
    return rdo_put_bytes(
        o, {0x1B, 0x2A, 0x67, 0x31, 0x32, 0x57, 0x06, 0x1F, 0x00, 0x01,
            static_cast<std::uint8_t>((first >> 8) & 0xFF), static_cast<std::uint8_t>(first & 0xFF),
            static_cast<std::uint8_t>((second >> 8) & 0xFF), static_cast<std::uint8_t>(second & 0xFF), 0x0A,
            0x01, 0x20, 0x01});
}

int rdo_rtlX00_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->raster_model != 0) {
        log_report(300, "Illegal raster model type for RTLX00 (%ld)\n", m->raster_model);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type != 0 && m->colour_type != 4) {
        log_report(300, "Illegal color type for RTLX00 (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0 && m->compression != 1) {
        log_report(300, "Compression mode %d not valid for RTLX00!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    const long q = m->quality;
    // The quality field doubles as a model number: 0 to 3, 500 to 503 and 800 to 803 are taken,
    // and begin_page reads the last digit as the print quality.
    if (!((q >= 0 && q <= 3) || (q >= 500 && q <= 503) || (q >= 800 && q <= 803))) {
        log_report(300, "Output quality mode %d not valid for RTLX00!\n", static_cast<int>(q));
        return RDO_PARAMS_REJECTED;
    }
    return 0;
}

int rdo_rtlX00_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    if (rdo_pcl3gui_reserve(ctx, o) != 0) {
        log_report(300, "Couldn't allocate RTL output buffer!\n");
        return RDO_NO_MEMORY;
    }
    // The cleaned name is built once because two PJL lines carry it, each inside quotation marks.
    const std::string name = rdo_header_text(o->job_name, kRdoPjlNameChars);
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_putf(o, "@PJL JOB NAME=\"%s\"\r\n", name.c_str()));
    RDO_TRY(rdo_put_text(o, "@PJL SET STRINGCODESET = UTF8\r\n"));
    return rdo_putf(o, "@PJL SET JOBNAME = \"%s\"\r\n", name.c_str());
}

int rdo_rtlX00_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    RDO_TRY(rdo_put_text(o, "@PJL SET RENDERMODE = COLOR\r\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET COLORSPACE = DEVICERGB\r\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET COLORSPACE = DEVICE\r\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET RET = OFF\r\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET MAXDETAIL = OFF\r\n"));
    // This must stay the last PJL line, since the device reads what follows as PCL3GUI.
    RDO_TRY(rdo_put_text(o, "@PJL ENTER LANGUAGE=PCL3GUI\r\n"));
    // The print quality: from option word 1 when set, else from the model number.
    const long model = m->quality;
    // All sources end up on the scale -1 to 1: option word 0 gives -1, model 2 gives 0 and model
    // 503 gives 503 - 502 = 1. Models 0, 500 and 800 with the word unset send no quality command,
    // leaving the device's own setting.
    const std::int32_t w1 = rdo_option(m, 1);
    bool quality = true;
    long q = 0;
    if (w1 >= 0 && w1 <= 2)
        q = w1 - 1;
    else if (model >= 1 && model <= 3)
        q = model - 2;
    else if (model >= 501 && model <= 503)
        q = model - 502;
    else if (model >= 801 && model <= 803)
        q = model - 802;
    else
        quality = false;
    if (quality) RDO_TRY(rdo_putf(o, "\x1B*o%ldM", q));
    RDO_TRY(rdo_putf(o, "\x1B&u%ldD", m->res_along));
    RDO_TRY(rdo_pcl3gui_configure(o, m->res_along, m->res_across));
    RDO_TRY(rdo_putf(o, "\x1B*p%dX", rdo_hp_x_offset(m)));
    RDO_TRY(rdo_putf(o, "\x1B*p%dY", rdo_hp_y_offset(m)));
    return rdo_put_text(o, "\x1B*r1A");
}

int rdo_rtlX00_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_pcl3gui_rows(
        ctx, o, [](int) { return true; }, [] { return 0; });
}

int rdo_rtlX00_end_page(swr_output_ctx*, rdo_data* o) {
    // The raster is closed before the language is left; the last sequence returns to PJL, which
    // both begin_page and end_raster expect.
    RDO_TRY(rdo_put_text(o, "\x1B*b0Y"));
    RDO_TRY(rdo_put_text(o, "\x1B*rC"));
    return rdo_put_text(o, "\x1B%-12345X");
}

int rdo_rtlX00_end_raster(swr_output_ctx*, rdo_data* o) {
    return rdo_put_text(o, "@PJL EOJ NAME=\"TVR Raster\"\r\n");
}

namespace {

// The free slot uses another driver's function, so a change to how that one releases memory
// affects this driver as well.
void fill(rdo_jumptable* t) {
    *t = {rdo_rtlX00_begin_raster, rdo_rtlX00_begin_page,       rdo_rtlX00_write,        rdo_rtlX00_end_page,
          rdo_rtlX00_end_raster,   rdo_isys_ij1800_free_memory, rdo_rtlX00_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_rtlx00 = {"HP DesignJet 500/800", fill, kRdoBothResolutions};
