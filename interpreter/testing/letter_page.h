// The open request of a 300 dpi letter page (8.5 x 11 inches, 2550 x 3300
// pixels) on the named device, everything else at its defaults: the page the
// tests, benchmarks and fuzzing targets run the front door on.
#pragma once

#include "interpreter/front/dara_front.h"

inline void dara_letter_page_params(DARaParams* p, const char* device) {
    dara_init_params(p);
    p->device_name = device;
    p->model.res_horizontal = p->model.res_vertical = 300;
    p->model.horizontal_extent = 2550;
    p->model.vertical_extent = 3300;
    p->requested_width = 8.5;
    p->requested_height = 11;
    p->requested_unit = DARA_UNIT_INCHES;
}
