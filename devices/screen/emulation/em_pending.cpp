// The emulation layer's entry points that the interpreter calls at fixed
// points, before the emulation itself is built: no PIP trace is ever queued,
// so there is nothing to do. The fill state's reset is em_fill_area_init,
// beside the fill-area emulation; the stroke-font text's resets are in
// em_mapfnts and em_gentext.
#include "interpreter/manager/dara_handlers.h"

int em_pip_flush(void*, void*, void*) {
    return 0;
}
void em_pip_queue_dir(const char*) {}
// No trace group is ever open, so no trace waits.
int em_pip_queue_active() {
    return 0;
}
