// LINE, TEXT and FILL COLOUR by an 8- or 16-bit index standing in the
// record's current partition, the usual colour element: shared by the
// attribute elements' handler and the element manager's usual path.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_item.h"

// Reads and checks the index as the decoder and dara_color_set would (an
// index past the table is index 1) and stores it: true, the element's status
// being 0. False, with nothing read or stored, for any other element or case.
inline bool dara_colour_index_taken(dara_item* item, int id, dara_attr_state* a, const cgmState* st) {
    const dara_ds_t& cur = dara_ds;
    if ((id == 4 || id == 14 || id == 23) && cur.color_mode == 0 && cur.color_comps <= 4 &&
        (cur.cix_prec == 8 || cur.cix_prec == 16)) {
        dara_item* it = item;
        if (const unsigned char* raw = dara_decode_fast::run(&it, cur.cix_prec / 8)) {
            int index = static_cast<int>(cur.cix_prec == 8 ? raw[0] : dara_decode_fast::be16(raw));
            if (index >= st->colour_table_size) index = 1;
            dara_color* target = id == 4 ? &a->line_colour : id == 14 ? &a->text_colour : &a->fill_colour;
            target->index = index;
            target->mode = 0;
            return true;
        }
    }
    return false;
}
