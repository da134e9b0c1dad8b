// Routines the device's id lists name that come with later work: the
// old-style PIP traces (GDP -4 and -5). Until then each one refuses the call
// with -1 (not supported) and draws nothing.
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
