// Class-4 elements whose handlers belong to other element families (text,
// cell arrays, tiles, connecting edges) and the clip update of the control
// elements, until those families are linked in. The elements are handed to
// the device's primitive_element slot with their cursor, as for an element
// the interpreter does not handle itself.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "interpreter/dara_front.h"
#include "interpreter/dara_handlers.h"
#include "interpreter/dara_man.h"
#include "interpreter/dara_prim.h"
#include "interpreter/dara_state.h"

namespace {
int to_device(int id, dara_item* item) {
    return dara_call_slot(DARA_SLOT_PRIMITIVE_ELEMENT,
                          reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), item);
}
}  // namespace

int dara_text(DARaCtrl*, dara_item* item, int id, dara_primitive*) {
    return to_device(id, item);
}
int dara_cell_array_element(dara_item* item, dara_primitive*) {
    return to_device(9, item);
}
int dara_tile(dara_item* item, int id, int, dara_primitive*) {
    return to_device(id, item);
}
int dara_connecting_edge(dara_item* item, int, dara_primitive*) {
    return to_device(21, item);
}

int dara_update_clip(int caller) {
    cgmState* st = dara_cur_state;
    if (!st) return 0;
    const double* lim = nullptr;
    double box[4];
    const int* cl = st->clip_limits;
    if (dara_cur_attr && dara_cur_attr->clip_indicator == 1) {
        double x1, y1, x2, y2;
        dara_vdc_to_device(st->vdc_clip[0], st->vdc_clip[1], &x1, &y1);
        dara_vdc_to_device(st->vdc_clip[2], st->vdc_clip[3], &x2, &y2);
        box[0] = std::clamp(std::min(x1, x2) - 0.5, double(cl[0]), double(cl[2]));
        box[1] = std::clamp(std::min(y1, y2) - 0.5, double(cl[1]), double(cl[3]));
        box[2] = std::clamp(std::max(x1, x2) + 0.5, double(cl[0]), double(cl[2]));
        box[3] = std::clamp(std::max(y1, y2) + 0.5, double(cl[1]), double(cl[3]));
        lim = box;
    } else {
        for (int i = 0; i < 4; i++) box[i] = cl[i];
        lim = box;
    }
    dara_clip_record clip = {dara_trunc(std::floor(lim[0])), dara_trunc(std::floor(lim[1])),
                             dara_trunc(std::ceil(lim[2])), dara_trunc(std::ceil(lim[3]))};
    st->clip_box[0] = clip.xmin;
    st->clip_box[1] = clip.ymin;
    st->clip_box[2] = clip.xmax;
    st->clip_box[3] = clip.ymax;
    (void)caller;
    const DARaCtrl* ctrl = dara_current_ctrl;
    if (!ctrl || !ctrl->global || ctrl->global->picture_state != DARA_PS_BODY) return 0;
    int zero = 0;
    return dara_call_slot(DARA_SLOT_CLIP_RECTANGLE, &zero, &clip);
}
