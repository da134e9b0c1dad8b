// Escapes (class 6). Not interpreted yet: each element is handed to the
// device's slot for its class, as for an element the interpreter does not
// handle itself.
#include <cstdint>

#include "interpreter/dara_handlers.h"
#include "interpreter/dara_state.h"

int dara_c06(dara_item* item, int id, int length) {
    (void)length;
    return dara_call_slot(DARA_SLOT_ESCAPE_ELEMENT, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)),
                          item);
}
