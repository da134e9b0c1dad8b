// The element manager's usual path, inline for the front door's loop and
// dara_man alike.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/elements/attribute_colour.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"

// The usual element of a picture body - a drawing primitive or a colour that
// leaves the kept records standing - while the metafile and its output are
// open and no segment is: made current and run with every test the general
// path would make, its status in *status (and in the error list). False, with
// nothing done, for any other element or state: dara_man takes it then.
// This one is for an element the caller knows dara_attr_keeps to take (class
// 4 or 5); dara_man_usual below asks it first.
[[gnu::always_inline]] inline bool dara_man_usual_kept(DARaCtrl* ctrl, int cls, int id, int length,
                                                       dara_item* item, int* status) {
    if (!ctrl || !ctrl->global) return false;
    cgmGlobal* g = ctrl->global;
    cgmState* st = g->state;
    if (!g->metafile_open || !g->output_open || !st || st->open_segment ||
        (cls == 4 && g->picture_state != DARA_PS_BODY))
        return false;
    dara_cur_desc = g->descriptor;
    dara_cur_wdt = g->wdt;
    dara_cur_state = st;
    dara_cur_attr = g->attrs;
    dara_cur_errors = g->errors;
    st->track_extent = 0;
    // A colour by index is taken here as its class handler takes it.
    if (cls == 4)
        *status = id == 7 ? dara_c04_polygon(item, length) : dara_c04(item, id, length);
    else if (g->attrs && dara_colour_index_taken(item, id, g->attrs, st))
        *status = 0;
    else
        *status = dara_c05(item, id, length);
    if (*status != 0 && dara_cur_errors) dara_error_list_add(dara_cur_errors, *status);
    return true;
}

inline bool dara_man_usual(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item, int* status) {
    return dara_attr_keeps(cls, id) && dara_man_usual_kept(ctrl, cls, id, length, item, status);
}
