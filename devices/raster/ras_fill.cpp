// Fill areas of "RAS": solid fills and opaque hatches drawn by the renderer,
// every other interior through the emulation's fill.
#include <cmath>
#include <cstring>

#include "devices/raster/ras_internal.h"
#include "devices/screen/emulation/em_fill.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_man.h"
#include "raster/swr_display_list.h"
#include "raster/swr_fill.h"

void ras_area_sides() {
    std::int32_t sides = 0;
    if (const cgmState* st = dara_cur_state) {
        const double* t = st->transform;
        // The picture's own directions: its x from the window's left side to
        // its right, its y from the bottom up (a VDC extent may run either way).
        const double px = st->window[2] < st->window[0] ? -1 : 1;
        const double py = st->window[3] < st->window[1] ? -1 : 1;
        // Rows: the picture's right edge lies at their low end when its x runs
        // against them; its bottom edge when its y runs with them.
        if (std::fabs(t[0]) >= std::fabs(t[1]) ? t[0] * px < 0 : t[1] * py > 0) sides |= SWR_AREA_ROWS_UP;
        // Columns, the same from the interpreter's y.
        if (std::fabs(t[4]) >= std::fabs(t[3]) ? t[4] * py > 0 : t[3] * px < 0) sides |= SWR_AREA_COLS_BACK;
    }
    swr_set_area_sides(sides);
}

int ras_fill_area(void* device, void* argument, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* f = static_cast<const dara_fill_attr*>(argument);
    const auto* p = static_cast<const dara_primitive*>(record);
    if (!s || !f || !p) return DARA_ST_REFUSED;
    if (p->count < 3 || !p->points) return DARA_ST_TOO_FEW_POINTS;
    const bool hatch = f->interior_style == 3;
    if ((f->interior_style != 1 && !hatch) || (hatch && f->h.transparency))
        return em_fill_area(device, argument, record);
    ras_points pts(s, p->points, p->count, 1, "ras_fill_area.c");
    if (!pts.ok()) return DARA_ST_NO_MEMORY;
    ras_area_sides();
    if (hatch) {
        // The gaps of an opaque hatch take the auxiliary colour, the hatch is drawn over them.
        dara_fill_attr under = *f;
        under.interior_style = 1;
        under.fill_colour = f->aux_colour;
        ras_set_fill_attr(s, &under);
        swr_draw_polygon(pts.count(), pts.rows(), pts.cols());
        return em_fill_area(device, argument, record);
    }
    ras_set_fill_attr(s, f);
    swr_draw_polygon(pts.count(), pts.rows(), pts.cols());
    if (f->edge_visible) {
        const int n = pts.count();
        if (pts.rows()[n - 1] != pts.rows()[0] || pts.cols()[n - 1] != pts.cols()[0])
            pts.append(pts.rows()[0], pts.cols()[0]);
        swr_draw_polylines(pts.count(), pts.rows(), pts.cols());
    }
    return 0;
}
