// Routines the device's slots and id lists name that come with later work:
// the PIP traces. Until then each one refuses the call with -1 (not
// supported) and draws nothing.
#include "devices/screen/win_state.h"

namespace {
int refused() {
    return -1;
}
}  // namespace

int em_pip_gdp4(void*, void*, void*) {
    return refused();
}
int em_oldpipt(void*, void*, void*) {
    return refused();
}
int em_pip_trace(void*, void*, void*) {
    return refused();
}
int em_pip_escapes(void*, void*, void*) {
    return refused();
}
