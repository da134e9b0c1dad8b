// The kept fill record taken inline by the primitives that take it most.
#pragma once

#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_state.h"

// What dara_attr_fill_ref returns, without the call when the kept record
// stands and its fill colour is the one last resolved or an individual
// colour by index already resolved for it; dara_attr_fill_ref otherwise.
inline const dara_fill_attr* dara_attr_fill_take(dara_fill_attr* scratch) {
    dara_kept_fill& k = dara_kept_fill_record;
    const dara_attr_state* a = dara_cur_attr;
    const cgmState* st = dara_cur_state;
    const DARaCtrl* ctrl = dara_current_ctrl;
    if (a && st && ctrl && k.valid && k.changes == dara_attr_changes && k.attrs == a && k.state == st &&
        k.ctrl == ctrl && k.colour_mode == ctrl->colour_mode && k.highlight == st->segment_highlight) {
        const dara_color& c = a->fill_colour;
        if (c.index == k.fill.index && c.packed == k.fill.packed && c.mode == k.fill.mode) return &k.rec;
        if (!a->asf[DARA_ASF_FILL_COLOUR] && c.mode == 0 && c.index >= 0 && c.index < 256) {
            const auto i = static_cast<std::size_t>(c.index);
            if (k.index_stamp[i] == k.stamp) {
                k.rec.fill_colour = k.index_colour[i];
                k.fill = c;
                return &k.rec;
            }
        }
    }
    return dara_attr_fill_ref(scratch);
}
