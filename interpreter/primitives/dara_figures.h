// Figures, compound lines, compound text paths and protection regions: the
// collectors that stand in for the device's slots while one of them is open,
// and what the three files of the family share. The state lives in the
// attribute state list (dara_figure_state, interpreter/attributes/dara_attr.h).
#pragma once

#include "interpreter/attributes/dara_attr.h"

// The four constructs, as kept on the stack of saved slot tables.
enum dara_construct : int {
    DARA_CONSTRUCT_FIGURE = 1,
    DARA_CONSTRUCT_REGION = 2,
    DARA_CONSTRUCT_LINE = 3,
    DARA_CONSTRUCT_TEXT_PATH = 4,
};

// The live state, null without an attribute state list.
dara_figure_state* dara_figures();

// Redirection (dara_figure.cpp). dara_construct_push saves the slot table in
// force for `kind`, points the construct's slots at its collectors and sets
// the redirect word; 5 when the stack is full. dara_construct_pop puts back
// the table saved for the innermost construct, which must be `kind` (5
// otherwise, nothing changes); the redirect word stays set while any
// construct is open. The innermost open construct, 0 when none.
int dara_construct_push(int kind);
int dara_construct_pop(int kind);
int dara_construct_innermost();

// Figure collectors and helpers.
int dara_figure_polyline(void* device, void* argument, void* record);
int dara_figure_fill_area(void* device, void* argument, void* record);
int dara_figure_polygon_set(void* device, void* argument, void* record);
void dara_figure_note_edge_attrs(int index);
void dara_figure_edge_attrs(int* type, int* width, unsigned* colour);

// Paths (dara_path.cpp).
int dara_path_open(dara_path_record* path, int kind);
int dara_path_close(int kind);
int dara_path_reserve(dara_path_record* path, int n);
void dara_path_release(dara_path_record* path);
int dara_path_polyline(void* device, void* argument, void* record);
int dara_path_polybezier(void* device, void* argument, void* record);
int dara_path_circular_arc(void* device, void* argument, void* record);
int dara_path_elliptical_arc(void* device, void* argument, void* record);

// Protection region collectors (dara_protection_region.cpp).
int dara_region_polyline(void* device, void* argument, void* record);
int dara_region_fill_area(void* device, void* argument, void* record);
int dara_region_polygon_set(void* device, void* argument, void* record);
// Frees a region's lists, switching it off on the device first when the
// device may hold them (index 0 to 31).
void dara_region_release(int index, bool tell_device);

// A slot that keeps nothing and answers 0.
int dara_slot_nothing(void* device, void* argument, void* record);
