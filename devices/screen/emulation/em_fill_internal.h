// Shared by the fill-area emulation's files.
#pragma once

// Calls a slot of the interpreter's current table with the interpreter's
// device handle; -1 when the table or the slot is missing.
int em_fill_slot(int slot, void* argument, void* record);
