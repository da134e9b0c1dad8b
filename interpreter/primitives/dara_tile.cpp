// Tile arrays. Not built yet: refused with -1 and a warning.
#include "base/dara_log.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

int dara_begin_tile_array(dara_item*, int) {
    log_report(100, "dara_begin_tile_array: tile arrays are not available\n");
    return DARA_ST_REFUSED;
}
int dara_end_tile_array() {
    log_report(100, "dara_end_tile_array: tile arrays are not available\n");
    return DARA_ST_REFUSED;
}
void dara_tile_array_reset() {}
