#pragma once

// The "not supported" slot routine: reads nothing, does nothing, answers -1.
int noop_unsupported(void* device, void* argument, void* record);
