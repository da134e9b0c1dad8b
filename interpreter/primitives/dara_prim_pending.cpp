// Class-4 elements whose handlers belong to other element families
// (connecting edges), until those families are linked in:
// the elements are handed to the device's primitive_element slot with their
// cursor, as for an element the interpreter does not handle itself.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"

namespace {
int to_device(int id, dara_item* item) {
    return dara_call_slot(DARA_SLOT_PRIMITIVE_ELEMENT,
                          reinterpret_cast<void*>(static_cast<std::intptr_t>(id)), item);
}
}  // namespace

int dara_connecting_edge(dara_item* item, int, dara_primitive*) {
    return to_device(21, item);
}
