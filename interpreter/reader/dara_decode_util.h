// Internal helpers that the decoder files share: bounded byte access across
// partitions and the clear-text cursor rules. Not for use outside the decoders.
#pragma once

#include "interpreter/reader/dara_item.h"

// Checks the record and gives it a limit when it has none; null without one.
inline dara_item* dara_entry(dara_item** item) {
    if (!item || !*item || !(*item)->cursor) return nullptr;
    dara_item* it = *item;
    if (!it->end) {  // a record made without a limit: its current partition is all there is
        it->end = it->cursor + (it->remaining > 0 ? it->remaining : 0);
        it->more = 0;
    }
    if (it->cursor > it->end) it->cursor = it->end;
    return it;
}
// The record's hard limit (its end, or cursor + remaining when it has none).
unsigned char* dara_limit(const dara_item* it);
// Crosses partition headers until a byte is available; false at the end.
bool dara_step_partition(dara_item* it);
// Copies `count` bytes across partitions; false (part consumed) when short.
bool dara_take(dara_item* it, unsigned char* target, long count);
// Bytes (binary, across partitions) or characters (clear text) left.
long dara_data_left(const dara_item* item);
// Leaves the record with nothing more to read.
void dara_exhaust(dara_item* it);

bool dara_is_alnum(int c);
// Clear text: the cursor stands at the end of the text (limit or NUL).
bool dara_ct_at_end(const dara_item* it);
// Clear text: remaining := characters behind the cursor.
void dara_ct_sync(dara_item* it);
