// The ISys ColorLED driver (format id 11): the OKI PJL job of TL1290 with the
// continuous-form settings, PackBits KCMY planes, 11-inch pages.
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_led.h"

// The rules are those of the shared LED code; this driver only adds its name for the messages.
int rdo_isys_colorled_verify_params(swr_output_ctx* ctx, rdo_data*) {
    return rdo_led_verify(ctx, "ISys ColorLED");
}

// The order matters: the PJL settings must all come before ENTER LANGUAGE, and the PCL commands
// after it. Buffers are reserved first, so a failure there writes nothing.
int rdo_isys_colorled_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    if (rdo_led_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_put_text(o, "@PJL\r\n"));
    RDO_TRY(rdo_led_oki_job(ctx, o));
    RDO_TRY(rdo_put_text(o, "@PJL SET OKISUPERLONGPRINT=DISKONTHEFLY\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET OKIPAGEENDWHITEMARGINE=0\n"));
    // Word 5 turns the cut on for any value but 0 and -1; not set therefore means OFF.
    RDO_TRY(rdo_put_text(o, rdo_option(m, 5) != 0 && rdo_option(m, 5) != -1 ? "@PJL SET OKIPAGECUT=ON\n"
                                                                            : "@PJL SET OKIPAGECUT=OFF\n"));
    RDO_TRY(rdo_put_text(o,
                         "@PJL SET LPARM:PCL OKIPRINTMARGIN=INCH1D8\n"
                         "@PJL SET DUPLEX=OFF\n"
                         "@PJL SET OKIUNITOFMEASURE=INCH\n"
                         "@PJL SET OKIXDIMENSIONINCH=8.5\n"
                         "@PJL SET OKIYDIMENSIONINCH=11.0\n"
                         "@PJL SET PAPER=CONTINUOUSFORM\n"
                         "@PJL SET OKIPAPERFEED=FRONTTRAY\n"
                         "@PJL SET INTRAY1SIZE=CONTINUOUSFORM\n"
                         "@PJL SET OKIMEDIATYPEINTRAY1=FOLD\n"));
    RDO_TRY(rdo_putf(o, "@PJL SET RESOLUTION=%d\n", static_cast<int>(m->res_along)));
    RDO_TRY(rdo_put_text(o, "@PJL SET BITSPERPIXEL=1\n"));
    // Copies: option word 8; one when it is not set.
    const std::int32_t copies = rdo_option(m, 8);
    // Zero and negative values also give one copy.
    RDO_TRY(rdo_putf(o, "@PJL SET COPIES=%d\n", copies >= 1 ? copies : 1));
    RDO_TRY(rdo_put_text(o, "@PJL SET ENTER LANGUAGE=PCL\n"));
    // The 5 counts the bytes after W, "dFold"; a changed name needs a changed count.
    RDO_TRY(rdo_put_text(o, "\x1B&n5WdFold"));
    // The literal is split after \x1B because E is a hex digit and would otherwise be read as part
    // of the escape.
    RDO_TRY(rdo_put_text(o,
                         "\x1B"
                         "E\x1B&l0L\x1B&l0O\x1B*r0B"));
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", m->res_along));
    // Four planes in the order black, cyan, magenta, yellow, which the rows must follow.
    RDO_TRY(rdo_put_text(o, "\x1B*r-4U"));
    // The raster width in dots for the 8.5 inches set above: 600 dpi gives 5100. Multiplying
    // before halving keeps the half inch in whole-number arithmetic.
    RDO_TRY(rdo_putf(o, "\x1B*r%ldS", m->res_along * 17 / 2));  // trunc(along x 8.5)
    // Raster graphics start here, so resolution, planes and width have to be set by now.
    return rdo_put_text(o, "\x1B*r0A");
}

int rdo_isys_colorled_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_led_write(ctx, o, RdoLed::ColorLed);
}

namespace {

// Page start and end of raster are the TL1290 functions; the page-end slot does nothing.
void fill(rdo_jumptable* t) {
    *t = {
        rdo_isys_colorled_begin_raster, rdo_isys_tl1290_begin_page, rdo_isys_colorled_write,        rdo_noop,
        rdo_isys_tl1290_end_raster,     rdo_free_driver_data,       rdo_isys_colorled_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_isys_colorled = {"ISys ColorLED", fill, kRdoOneResolution};
