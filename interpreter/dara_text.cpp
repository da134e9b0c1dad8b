// Text elements and fonts. Only the END METAFILE release exists yet: the
// FONT LIST names go with the attribute state list, and no font engine
// state is held.
#include "interpreter/dara_handlers.h"

void dara_release_fonts() {}
