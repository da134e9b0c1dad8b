/*
 * Looks at none of its pointers, so each may be null.
 */
#include "base/noop_ok.h"

int noop_ok(void*, void*, void*) { return 0; }
