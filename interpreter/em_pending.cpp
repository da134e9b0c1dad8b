// The emulation layer's entry points that the interpreter calls at fixed
// points, until the emulation layer is linked in: no PIP trace is ever
// queued and no stroke-font alias is ever set, so there is nothing to do.
#include "interpreter/dara_handlers.h"

int em_pip_flush(void*, void*, void*) {
    return 0;
}
void em_mapfnts_reset() {}

// The TrueType text holds no faces yet.
__attribute__((weak)) void em_ttf_release() {}
