#pragma once

// Accepts a slot call and does nothing else: answers 0.
int noop_ok(void* device, void* argument, void* record);
