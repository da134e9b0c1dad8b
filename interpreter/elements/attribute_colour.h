// LINE, TEXT and FILL COLOUR by an 8- or 16-bit index standing in the
// record's current partition, the usual colour element: shared by the
// attribute elements' handler and the element manager's usual path.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_item.h"

// The bytes of the index the usual colour element carries under the current
// encoding (indexed colour of 8 or 16 bits): 1 or 2; 0 for any other.
inline int dara_colour_index_bytes() {
    const dara_ds_t& cur = dara_ds;
    if (cur.color_mode != 0 || cur.color_comps > 4 || (cur.cix_prec != 8 && cur.cix_prec != 16)) return 0;
    return cur.cix_prec / 8;
}

// Reads and checks the index of LINE, TEXT or FILL COLOUR (`bytes` as
// dara_colour_index_bytes gives it for the current encoding, not 0) as the
// decoder and dara_color_set would (an index past the table is index 1) and
// stores it: true, the element's status being 0. False, with nothing read or
// stored, for any other element or an index not standing in the record's
// current partition.
inline bool dara_colour_index_stored(dara_item* item, int id, int bytes, dara_attr_state* a,
                                     const cgmState* st) {
    dara_color* target = id == 23   ? &a->fill_colour
                         : id == 4  ? &a->line_colour
                         : id == 14 ? &a->text_colour
                                    : nullptr;
    if (!target) return false;
    dara_item* it = item;
    const unsigned char* raw = dara_decode_fast::run(&it, bytes);
    if (!raw) return false;
    int index = static_cast<int>(bytes == 1 ? raw[0] : dara_decode_fast::be16(raw));
    if (index >= st->colour_table_size) index = 1;
    target->index = index;
    target->mode = 0;
    return true;
}

// Reads and checks the index as the decoder and dara_color_set would (an
// index past the table is index 1) and stores it: true, the element's status
// being 0. False, with nothing read or stored, for any other element or case.
inline bool dara_colour_index_taken(dara_item* item, int id, dara_attr_state* a, const cgmState* st) {
    const int bytes = dara_colour_index_bytes();
    return bytes != 0 && dara_colour_index_stored(item, id, bytes, a, st);
}
