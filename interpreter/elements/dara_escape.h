// The ESCAPE element as its handlers see it, and the interpreter's own
// escapes. dara_c06 (interpreter/manager/dara_handlers.h) builds one escape record
// per element and offers it to the device's escape handlers, then to
// dara_builtin_escape, then to the device's escape_element slot.
#pragma once

// What every escape handler receives as its record. The data are a
// NUL-terminated copy that lives only during the call.
struct dara_escape_record {
    int id;          // the escape identifier
    int length;      // data bytes (0: no data)
    int reserved1;   // 0
    char* data;      // null when there are no data
    int reserved2;   // 0
    int clear_text;  // 1: the element came from clear text (data are its text), 0 binary
};

// The interpreter's own escapes, in the shape of a device slot: (device
// handle, ignored word, escape record). 0 when handled, 180 for an identifier
// it does not know, 181 when a known identifier's data do not decode.
int dara_builtin_escape(void* device, void* ignored, void* record);

// Status of escape data that do not decode.
constexpr int DARA_ST_BAD_ESCAPE_DATA = 181;
