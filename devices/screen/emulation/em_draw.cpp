// The work-block test instrument of the curve and marker emulation.
#include "devices/screen/emulation/em_draw.h"

int em_test_refuse_block = 0;
