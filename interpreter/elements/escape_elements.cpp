// Escapes (class 6): the ESCAPE element becomes an escape record, offered
// first to the current device's own handlers for its identifier, then to the
// interpreter's built-in escapes, and last to the device's escape_element slot.
#include <cstdint>
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"

namespace {

bool is_quote(unsigned char c) {
    return c == '\'' || c == '"';
}
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

// The data of the element behind its identifier: binary, the bytes of the
// current partition behind the data record's length prefix; clear text, the
// rest of the parameter text behind the data parameter's first character
// (its opening quote). Called behind a decoded identifier, so in clear text
// the character before the cursor belongs to the element.
void locate_data(dara_item* item, unsigned char** start, long* length) {
    *start = nullptr;
    *length = 0;
    if (!item || !item->cursor) return;
    unsigned char* limit = item->end ? item->end : item->cursor + (item->remaining > 0 ? item->remaining : 0);
    if (item->encoding == DARA_CLEAR_TEXT) {
        unsigned char* c = item->cursor;
        // The identifier's value may have ended on the opening quote itself.
        if (!is_quote(c[-1])) {
            while (c < limit && *c && is_blank(*c)) c++;
            if (c < limit && *c) c++;
        }
        long n = 0;
        while (c + n < limit && c[n]) n++;
        *start = c;
        *length = n;
        return;
    }
    dara_item* it = item;
    int prefix[2];
    if (!dara_d_ui(&it, prefix, 1, 8)) return;
    if (prefix[0] == 255 && !dara_d_ui(&it, prefix, 2, 8)) return;
    limit = item->end ? item->end : item->cursor + (item->remaining > 0 ? item->remaining : 0);
    long n = item->remaining;
    if (n > limit - item->cursor) n = static_cast<long>(limit - item->cursor);
    if (n > 0) {
        *start = item->cursor;
        *length = n;
    }
}

}  // namespace

int dara_c06(dara_item* item, int id, int length) {
    (void)length;
    dara_item* it = item;
    int identifier = 0;
    if (!dara_d_i(&it, &identifier, 1, dara_ds.int_prec)) return DARA_ST_BAD_ESCAPE_DATA;

    unsigned char* start = nullptr;
    long count = 0;
    locate_data(item, &start, &count);
    dara_escape_record rec = {};
    rec.id = identifier;
    rec.clear_text = item->encoding == DARA_CLEAR_TEXT ? 1 : 0;
    if (count > 0) {
        if (count > INT32_MAX - 1) count = INT32_MAX - 1;
        rec.data = static_cast<char*>(DARA_ALOC(static_cast<std::size_t>(count) + 1));
        if (!rec.data) return DARA_ST_NO_MEMORY;
        std::memcpy(rec.data, start, static_cast<std::size_t>(count));
        rec.data[count] = 0;
        rec.length = static_cast<int>(count);
    }

    void* handle = dara_cur_state ? dara_cur_state->device_handle : nullptr;
    dara_slot_fn handler = nullptr;
    if (const dara_device_desc* desc = dara_cur_desc)
        handler =
            dara_id_lookup(identifier < 0 ? &desc->escape_negative : &desc->escape_positive, identifier);
    int status;
    if (handler) {
        status = handler(handle, nullptr, &rec);
    } else {
        status = dara_builtin_escape(handle, nullptr, &rec);
        if (status == DARA_ST_NOT_SUPPORTED)
            status = dara_call_slot(DARA_SLOT_ESCAPE_ELEMENT,
                                    reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), &rec);
    }
    DARA_FREE(rec.data);
    return status;
}
