// The NeuraLog Laser Color driver (format id 25): a Lexmark PJL job with the
// user and host names, an HP-GL/2 comment and PCL set-up, PackBits KCMY planes
// cut into 10.24-inch pages by the driver.
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "base/dara_cvt.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_led.h"

namespace {

constexpr std::size_t kInfoChars = 80;

// The computer's name as a header text.
std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string kept;
    for (const char* p = name; *p && kept.size() < kInfoChars; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != 0x7F) kept.push_back(*p);
    return kept;
}

// The width every page announces (the first and those after the driver's own
// page breaks): the printable width across the paper, the band's width when
// none is set.
long announced_width(swr_output_ctx* ctx) {
    if (ctx->model->max_width > 0) return ctx->model->max_width;
    return ctx->desc ? ctx->desc->page_width : 0;
}

}  // namespace

// The user's login name from the password database (empty when unknown).
std::string rdo_login_name() {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

int rdo_neuralasercolor_verify_params(swr_output_ctx* ctx, rdo_data*) {
    return rdo_led_verify(ctx, "NeuraLog Laser Color");
}

int rdo_neuralasercolor_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    if (rdo_led_reserve(ctx, o) != 0) return RDO_NO_MEMORY;
    RDO_TRY(rdo_put_text(o, "\x1B%-12345X"));
    RDO_TRY(rdo_putf(o, "@PJL SET JOBNAME = \"%s\"\n", rdo_header_text(o->job_name, kInfoChars).c_str()));
    // The user: the login name of the password database, else the job's user name.
    std::string user = rdo_header_text(cvt_to_utf16(rdo_login_name()).c_str(), kInfoChars);
    if (user.empty()) user = rdo_header_text(o->user_name, kInfoChars);
    RDO_TRY(
        rdo_putf(o, "@PJL LJOBINFO USERID = \"%s\" HOSTID = \"%s\"\n", user.c_str(), host_name().c_str()));
    RDO_TRY(rdo_put_text(o,
                         "@PJL SET LCOLORMODEL=CMYK\n"
                         "@PJL SET RENDERMODE=COLOR\n"
                         "@PJL SET LPARM:PCL LFONTPRIORITY=NORESOLUTION\n"
                         "@PJL SET TIMEOUT=0\n"
                         "@PJL SET LCUSTOMPAPERUNITS=MILLIMETERS\n"
                         "@PJL SET LCUSTOMPAPERHEIGHT=260\n"
                         "@PJL SET LCUSTOMPAPERWIDTH=215\n"
                         "@PJL SET LPAGEMODE=EDGETOEDGE\n"
                         "@PJL SET LMULTIPAGEPRINT=OFF\n"
                         "@PJL SET LCOLLATION=OFF\n"
                         "@PJL SET LPUNCH=OFF\n"
                         "@PJL SET LSTAPLE=OFF\n"
                         "@PJL SET JOBOFFSET=OFF\n"));
    RDO_TRY(rdo_putf(o, "@PJL SET RESOLUTION=%ld\n", m->res_along == 600 ? 600L : 300L));
    RDO_TRY(rdo_put_text(o, "@PJL SET LIMAGEENHANCE=OFF\n"));
    RDO_TRY(rdo_put_text(o, "@PJL SET ENTER LANGUAGE=PCL\n\r"));
    RDO_TRY(rdo_put_text(o, "\x1B%1B"));
    RDO_TRY(rdo_put_text(o, "CO\"Lexmark Enhanced GL/2\""));
    RDO_TRY(
        rdo_put_text(o,
                     "\x1B%0A\x1B*t300R\x1B&l0O\x1B&l8H\x1B&l101A\x1B&f6120g7373F\x1B&l90U"
                     "\x1B&l0.04c0e12288F\x1B&k0.1H\x1B*p0x0Y\x1B*c0t5940x7373Y\x1B&u600D\x1B*r0F\x1B&l1X"));
    rdo_buffers_of(o)->word1 = 1;  // the first page is set up here
    RDO_TRY(rdo_put_text(o, "\x1B*b0M\x1B*v1N\x1B*v1O\x1B*l184O"));
    RDO_TRY(rdo_putf(o, "\x1B*t%ldR", m->res_along));
    RDO_TRY(rdo_put_text(o, "\x1B*r-4U"));
    RDO_TRY(rdo_put_bytes(o, {0x1B, 0x2A, 0x6F, 0x33, 0x57, 0x06, 0x04, 0x00}));
    RDO_TRY(rdo_putf(o, "\x1B*r%ldS", announced_width(ctx)));
    return rdo_put_text(o, "\x1B*r1A");
}

int rdo_neuralasercolor_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    rdo_buffers* b = rdo_buffers_of(o);
    if (b && b->word1) {
        b->word1 = 0;
        return 0;
    }
    RDO_TRY(rdo_put_text(o, "\x1B*b0M\r\x1B*v1N\x1B*v1O\x1B*l184O"));
    RDO_TRY(rdo_putf(o, "\x1B*r%ldS", announced_width(ctx)));
    return rdo_put_text(o, "\x1B*r1A");
}

int rdo_neuralasercolor_write(swr_output_ctx* ctx, rdo_data* o) {
    return rdo_led_write(ctx, o, RdoLed::NeuraLog);
}

int rdo_neuralasercolor_end_page(swr_output_ctx*, rdo_data* o) {
    return rdo_put_text(o, "\f");
}

int rdo_neuralasercolor_end_raster(swr_output_ctx*, rdo_data* o) {
    return rdo_put_text(o,
                        "\x1B"
                        "E\x1B%-12345X@PJL LPORTROTATE\n\x1B%-12345X");
}

namespace {

void fill(rdo_jumptable* t) {
    *t = {rdo_neuralasercolor_begin_raster, rdo_neuralasercolor_begin_page, rdo_neuralasercolor_write,
          rdo_neuralasercolor_end_page,     rdo_neuralasercolor_end_raster, rdo_free_driver_data,
          rdo_neuralasercolor_verify_params};
}

}  // namespace

const rdo_driver rdo_driver_neuralog = {"NeuraLog Laser Color", fill, kRdoOneResolution};
