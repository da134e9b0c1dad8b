// The drawing side of the polyline primitive: the band's line writers (thin,
// dashed and wide lines) take the polyline from here.
#include "raster/swr_display_list.h"
#include "raster/swr_state.h"

int swr_draw_polylines_now(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    if (swr_page.band_empty || count < 1 || !rows || !cols) return 0;
    // The line writers are not part of the renderer yet: polylines are
    // recorded and replayed, but draw no pixels.
    return 0;
}
