// Entry points that the front door calls in element families built beside it.
// This weak definition stands until the text family provides its own (the
// linker then takes theirs): no text is pending when nothing lays text out.
#include "interpreter/dara_handlers.h"

__attribute__((weak)) void dara_text_reset() {}
