// Descriptor and control elements (classes 1 to 3) and the device clip.
// Not interpreted yet: each element is handed to the device's slot for its
// class, as for an element the interpreter does not handle itself.
#include <cstdint>

#include "interpreter/dara_handlers.h"
#include "interpreter/dara_state.h"

namespace {
void* id_arg(int id) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}
}  // namespace

int dara_c01(dara_item* item, int id, int length) {
    (void)length;
    return dara_call_slot(DARA_SLOT_METAFILE_DESCRIPTOR_ELEMENT, id_arg(id), item);
}

int dara_c02(dara_item* item, int id, int length) {
    (void)length;
    return dara_call_slot(DARA_SLOT_PICTURE_DESCRIPTOR_ELEMENT, id_arg(id), item);
}

int dara_c03(dara_item* item, int id) {
    return dara_call_slot(DARA_SLOT_CONTROL_ELEMENT, id_arg(id), item);
}

int dara_set_device_clip(int xmin, int ymin, int xmax, int ymax) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    st->clip_box[0] = xmin;
    st->clip_box[1] = ymin;
    st->clip_box[2] = xmax;
    st->clip_box[3] = ymax;
    int zero = 0;
    dara_clip_record clip = {xmin, ymin, xmax, ymax};
    return dara_call_slot(DARA_SLOT_CLIP_RECTANGLE, &zero, &clip);
}
