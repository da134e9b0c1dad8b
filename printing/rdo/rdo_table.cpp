// The format-to-driver table and rdo_init_jumptable.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"

namespace {

// Maps an output format id and model number to a driver row, and gives an output job its own table
// of driver calls. A lookup asks g_override first, which holds borrowed pointers, then the
// model-number rules, then kRows. rdo_fit_resolution uses that lookup to even out a model's two
// resolutions, and rdo_init_jumptable uses it to fill o->table.
const rdo_driver* g_override[kRdoFormatCount];

// By format id; 0, 16 and 27 are decided by the model number, 5 has no row.
const rdo_driver* const kRows[kRdoFormatCount] = {
    &rdo_driver_rtl,            // 0
    &rdo_driver_pcl,            // 1
    &rdo_driver_vtec,           // 2
    &rdo_driver_ps,             // 3
    &rdo_driver_printrex,       // 4
    nullptr,                    // 5: refused
    &rdo_driver_ccrf,           // 6
    &rdo_driver_oyo,            // 7
    &rdo_driver_pnm,            // 8
    &rdo_driver_escp2,          // 9
    &rdo_driver_isys_thermal,   // 10
    &rdo_driver_isys_colorled,  // 11
    &rdo_driver_stylus_pro,     // 12
    &rdo_driver_rtlx00,         // 13
    &rdo_driver_rtl650,         // 14
    &rdo_driver_oyo,            // 15
    &rdo_driver_rtl,            // 16
    &rdo_driver_pcl,            // 17
    &rdo_driver_pcl,            // 18
    &rdo_driver_ps,             // 19
    &rdo_driver_escp2,          // 20
    &rdo_driver_isys_lite,      // 21
    &rdo_driver_rtl,            // 22
    &rdo_driver_raslib,         // 23
    &rdo_driver_isys_ij1800,    // 24
    &rdo_driver_neuralog,       // 25
    &rdo_driver_isys_tl1290,    // 26
    &rdo_driver_rtl,            // 27
    &rdo_driver_rtl,            // 28
};

}  // namespace

// An override wins even over the model number. Without one, format 16 with model 502 gives
// rdo_driver_rtlx00, with 650 rdo_driver_rtl650, and with 504 its kRows entry. The result is
// nullptr for an id out of range.
const rdo_driver* rdo_driver_for(long format, long model_number) {
    if (format < 0 || format >= kRdoFormatCount) return nullptr;
    if (g_override[format]) return g_override[format];
    if (format == 0 || format == 16 || format == 27) {
        if ((model_number >= 500 && model_number <= 503) || (model_number >= 800 && model_number <= 803))
            return &rdo_driver_rtlx00;
        if (model_number == 650) return &rdo_driver_rtl650;
    }
    return kRows[format];
}

// Keeps the pointer itself, so the row must outlive its use here. Passing nullptr brings the
// built-in choice back, and passing the returned pointer restores the earlier state.
const rdo_driver* rdo_set_driver_override(long format, const rdo_driver* row) {
    if (format < 0 || format >= kRdoFormatCount) return nullptr;
    const rdo_driver* old = g_override[format];
    g_override[format] = row;
    return old;
}

int rdo_fit_resolution(modelInfo* m) {
    if (!m || m->res_across == m->res_along || m->res_across <= 0 || m->res_along <= 0) return 0;
    const rdo_driver* row = rdo_driver_for(m->format, m->quality);
    if (!row || row->resolutions != kRdoOneResolution) return 0;
    const long res = std::max(m->res_across, m->res_along);
    auto scaled = [res](long pixels, long from) {
        return static_cast<long>(std::llround(static_cast<double>(pixels) * res / from));
    };
    log_report(0, "The %s stream carries one resolution: printing at %ld dpi, not %ld x %ld dpi\n",
               row->name ? row->name : "printer", res, m->res_across, m->res_along);
    // The pixel limits grow with the resolution so that the size on paper stays the same: at 200 x
    // 100 dpi a max_length of 500 becomes 1000 and max_width is unchanged. Both need the old
    // resolutions, so they are scaled before those are overwritten.
    m->max_width = scaled(m->max_width, m->res_across);
    m->max_length = scaled(m->max_length, m->res_along);
    m->res_across = m->res_along = res;
    return 1;
}

int rdo_init_jumptable(swr_output_ctx* ctx, rdo_data* o) {
    if (!o || !ctx || !ctx->model) return RDO_NO_DRIVER;
    modelInfo* m = ctx->model;
    long format = m->format;
    // Checked before the lookup, so an override for this format has no effect here.
    if (format == kRdoFormatRefused) {
        log_report(300, "Image output formats are not supported!\n");
        return RDO_NO_DRIVER;
    }
    if (format < 0 || format >= kRdoFormatCount) {
        log_report(300, "Unknown output format %ld!\n", format);
        return RDO_NO_DRIVER;
    }
    // Written into the caller's model, so the forced value outlasts this call.
    if (format == 15) m->quality = 6000;
    if (format == 14) m->quality = 650;
    const rdo_driver* row = rdo_driver_for(format, m->quality);
    if (!row || !row->fill) {
        log_report(300, "No driver for output format %ld (%s) in this build!\n", format,
                   row && row->name ? row->name : "?");
        return RDO_NO_DRIVER;
    }
    auto* table =
        static_cast<rdo_jumptable*>(Dara_aloc("common\\rdo_begin_raster", __LINE__, sizeof(rdo_jumptable)));
    if (!table) {
        log_report(300, "Dara_aloc failure code 1 in rdo_init_jumptable()!\n");
        return RDO_NO_DRIVER;
    }
    // Each slot starts as a no-op, so one that fill leaves alone can still be called.
    rdo_jumptable filled{rdo_noop, rdo_noop, rdo_noop, rdo_noop, rdo_noop, rdo_noop, rdo_noop};
    row->fill(&filled);
    std::memcpy(table, &filled, sizeof filled);
    // The old table is freed only once the new one is complete; the failure returns above leave
    // o->table as it was.
    if (o->table) DARA_FREE(o->table);
    o->table = table;
    return RDO_OK;
}
