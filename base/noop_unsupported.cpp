/*
 * Ignores its three pointers, so null is fine for each.
 */
#include "base/noop_unsupported.h"

int noop_unsupported(void*, void*, void*) { return -1; }
