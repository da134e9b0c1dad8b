// The variable-area fills, the colour-density background, the native trace
// slot and the old-style final drawing come with later work. Until then each
// draws nothing and says so once per picture in the message log.
#include "base/dara_log.h"
#include "devices/screen/emulation/em_pip.h"

namespace {

bool g_noted = false;

void note() {
    if (g_noted) return;
    g_noted = true;
    log_report(100, "PIP trace fills and density backgrounds are not built yet: drawn as wiggles only\n");
}

}  // namespace

void em_pip_pending_reset() {
    g_noted = false;
}

int em_pip_va_positive(void*, em_pip_trace_rec*, em_pip_state*, int, int) {
    note();
    return 0;
}
int em_pip_va_negative(void*, em_pip_trace_rec*, em_pip_state*, int, int) {
    note();
    return 0;
}
int em_pip_va_wig(void*, em_pip_trace_rec*, em_pip_state*, int, int) {
    note();
    return 0;
}
int em_pip_bg(void*, em_pip_trace_rec*, int) {
    note();
    return 0;
}
void em_pip_oldstyle_final(void*) {
    note();
}
