// Rectangle: its two corners as a closed polygon through the fill_area slot.
#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

int em_rectangle(void* device, void* argument, void* record) {
    auto* r = static_cast<dara_prim_rect*>(record);
    if (!r) return DARA_ST_REFUSED;
    const dara_point pts[5] = {
        {r->x1, r->y1}, {r->x2, r->y1}, {r->x2, r->y2}, {r->x1, r->y2}, {r->x1, r->y1}};
    Head head = head_of(r);
    const int status = call_points(DARA_SLOT_FILL_AREA, device, argument, pts, 5, &head);
    copy_back(r, head);
    return status;
}
