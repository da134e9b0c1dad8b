// Old-style trace runs: GDP -4 sets up a run, each GDP -5 carries one trace.
#include "devices/screen/emulation/em_pip.h"

void em_pip_oldstyle_final(void*) {}
int em_pip_gdp4(void*, void*, void*) {
    return -1;
}
int em_oldpipt(void*, void*, void*) {
    return -1;
}
