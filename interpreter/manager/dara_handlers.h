// The element handlers and helpers that the element manager calls out to.
// Each family lives in a file of its own; a family that is not built yet
// answers as the manager expects for "not handled yet" (see each file).
#pragma once

#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_item.h"

struct DARaCtrl;
struct dara_segment;
struct dara_charset;
struct cgmState;

// Classes 1 to 3: descriptor and control elements (elements/:
// descriptor_elements.cpp, picture_descriptor_elements.cpp,
// control_elements.cpp). Each returns the element's status.
int dara_c01(dara_item* item, int id, int length);
int dara_c02(dara_item* item, int id, int length);
int dara_c03(dara_item* item, int id);
// The clip update: the clip rectangle (when the clip indicator is on) or the
// device clip limits become the device clip box; while a picture body is open
// the box goes to the device's clip_rectangle slot, whose status is returned
// (0 otherwise). `caller` is handed to the device as the record's fifth word.
int dara_update_clip(int caller);
// Stores (xmin, ymin, xmax, ymax) as the device clip limits and runs the clip
// update as if the clip indicator were off. Segments use it around replays.
int dara_set_device_clip(double xmin, double ymin, double xmax, double ymax, int caller = 0);
// Value checks shared with the attribute elements.
int dara_valid_region_indicator(int value);  // 1, 2 or 3, else 1
int dara_valid_color_model(int model);       // a model the device lists, else 1 (RGB)

// Interpreter configuration files (elements/remap_and_pattern_files.cpp).
// The colour remap file ("color_map.cfg" inside a folder): its table goes to
// the control record and into the colour decoder. Returns the entry count,
// 0 when the file cannot be read or its count is out of range.
int dara_colorremap(const char* path, DARaCtrl* ctrl);
// The line pattern file ("line_pattern.cfg" inside a folder): each line
// (re)defines a line type of the current metafile; the dash cycle scale is
// divided by `divisor`.
void dara_lepattern_redefine(const char* path, DARaCtrl* ctrl, double divisor);

// Parts of other families that the descriptor and control elements call.
// Text (text/dara_text.cpp, text/dara_fontlist.cpp): FONT LIST and CHARACTER SET LIST.
int dara_fontlist(dara_item* item, int length);
int dara_charsetlist(dara_item* item, int length, dara_charset* table, int* coding);
// Primitive context stack (elements/primitive_context.cpp): SAVE / RESTORE PRIMITIVE CONTEXT.
struct dara_saved_context;
int dara_save_context();
// A snapshot off the stack (segments): null without memory; freed by
// dara_context_free.
dara_saved_context* dara_context_snapshot();
void dara_context_free(dara_saved_context* saved);
// True when the snapshot holds the current context, byte for byte.
bool dara_context_matches(const dara_saved_context* saved);
// Restores `saved` without touching the stack, or with null pops the stack's
// top (-1 when it is empty); then the clip update.
int dara_restore_context(dara_saved_context* saved);
// Frees the metafile's context stack (END METAFILE).
void dara_context_release(cgmState* state);
// Figures and protection regions (primitives/dara_figure.cpp).
int dara_new_region();
int dara_protection_indicator(int index, int indicator);

// Class 4: graphical primitives (primitives/graphical_primitives.cpp).
int dara_c04(dara_item* item, int id, int length);
// POLYGON (class 4, id 7) as dara_c04 takes it.
int dara_c04_polygon(dara_item* item, int length);
// CELL ARRAY (primitives/dara_cellarray.cpp, declared with its record in
// interpreter/primitives/dara_cell.h): the class-4 dispatcher calls it for id 9 with the
// cursor and its primitive record and passes its status on.
struct dara_primitive;
int dara_cell_array_element(dara_item* item, dara_primitive* rec);
// Class 5: attribute elements (elements/attribute_elements.cpp).
int dara_c05(dara_item* item, int id, int length);
// Class 6: escapes (elements/escape_elements.cpp).
int dara_c06(dara_item* item, int id, int length);

// Class 9, segments and application structures (primitives/dara_seg.cpp).
int dara_c09(dara_item* item, int id, int length);
// Statuses: 0, -1 (unknown name, name in use, nothing open), 125 (a
// segment is open and the operation needs none), 301 (no memory) or a slot's.
// BEGIN SEGMENT from the element (0/6: the name as one enumeration-sized
// value) or by name (class 10 id 2).
int dara_seg_open(dara_item* item, int length);
int dara_seg_open_name(int name);
int dara_seg_close();
int dara_seg_delete(int name);
int dara_seg_delete_all();
int dara_seg_rename(int old_name, int new_name);
// The segment of that name, or null.
dara_segment* dara_seg_find(int name);
// DRAW SEGMENT, REDRAW ALL SEGMENTS, SET REGENERATION MODE (class 10 ids 8 to 10).
int dara_seg_draw(DARaCtrl* ctrl, int name);
int dara_seg_replay_all(DARaCtrl* ctrl);
int dara_seg_regeneration(DARaCtrl* ctrl, int mode);
// Class 10 ids 13 to 17: the name (native int32) and the value (13: six
// fixed-point values, each a signed 16-bit whole part and an unsigned 16-bit
// fraction; else one native int32).
int dara_seg_set_attr(dara_item* item, int id, int length);
// Frees every segment of the state and the segment store (END METAFILE).
void dara_seg_release(cgmState* state);
// Application structures (primitives/dara_app_struct.cpp): 0/21 to 0/23 and
// APPLICATION STRUCTURE ATTRIBUTE (class 9 id 1), each handed to the
// caller's structureNotify.
int dara_begin_aps(dara_item* item, int length);
int dara_begin_aps_body(dara_item* item, int length);
int dara_end_aps(dara_item* item, int length);
int dara_aps_attr(dara_item* item, int length);
// The object id stack: pushes the current object id (deeper than 128 bodies
// the ids are kept aside, so every END finds its own); the pop sets the
// current object id and fails (-1) on an empty stack.
void dara_object_id_push(cgmState* st);
int dara_object_id_pop(cgmState* st);
// END PICTURE: structures left open end with it; the picture's own object
// id stack entry is popped.
void dara_aps_end_picture();

// Figures, paths, compound elements and protection regions (primitives/dara_figure.cpp).
int dara_begin_figure();
int dara_end_figure();
// Ends every open figure, compound line, compound text path and protection
// region, innermost first (END PICTURE); 0 or the last status.
int dara_end_open_figure();
// Frees what the figures, paths and regions of an attribute state list hold.
struct dara_attr_state;
void dara_figure_release(dara_attr_state* list);
// The length of one cubic (four x, y pairs) as the Bezier emulation flattens
// it (mode 0, into *result); with mode 1 result[0] holds a distance and
// receives the point there (result[0], result[1]) and the direction
// (result[2], generalized text path mode 2). The emulation's status.
int dara_bezier_length(double* result, const double* points, int mode);
int dara_begin_protection_region(int index);
int dara_end_protection_region();
int dara_begin_compound_line();
int dara_end_compound_line();
int dara_begin_compound_text_path();
int dara_end_compound_text_path();

// Tile arrays (primitives/dara_tile.cpp).
int dara_begin_tile_array(dara_item* item, int length);
int dara_end_tile_array();

// Text elements (dara_text.cpp): TEXT, RESTRICTED TEXT and APPEND TEXT
// (class 4 ids 4, 5, 6), the layout reset at open and the dropping of
// incomplete text at END PICTURE.
struct dara_primitive;
int dara_text(DARaCtrl* ctrl, dara_item* item, int id, dara_primitive* rec);
void dara_text_reset();
void dara_text_drop_pending(const char* where);
// Font and character set lists (dara_fontlist.cpp): FONT LIST, CHARACTER SET
// LIST and the END METAFILE release of the font names and font engine state.
struct dara_charset;
int dara_fontlist(dara_item* item, int length);
int dara_charsetlist(dara_item* item, int length, dara_charset* table, int* coding);
void dara_release_fonts();
// Text layout state reset when the interpreter opens (dara_text.cpp).
void dara_text_reset();

// Tile array state reset when the interpreter opens (primitives/dara_tile.cpp).
void dara_tile_array_reset();

// Emulation layer entry points called at fixed points; the screen device's
// emulation layer defines them (devices/screen/emulation/).
int em_pip_flush(void* device, void* argument, void* record);
void em_mapfnts_reset();
// Called once when the interpreter opens.
int em_gentext_init();
void em_fill_area_init();
void em_pip_queue_dir(const char* directory);
// The abort hook and the trace density step (0: the device's own cell size)
// of the interpreter being opened, for the PIP density backgrounds.
void em_pip_run_settings(int (*abort_test)(int), int trace_density_step);
// Non-zero while PIP traces wait to be drawn: the defaults are set, a trace
// group is open (positive identifier) and traces are queued.
int em_pip_queue_active();
// The producer whose metafiles have a waiting trace group drawn at any other
// primitive, and a group's settings refreshed at its first trace.
inline constexpr char DARA_PIP_PRODUCER[] = "Zeh Graphic Systems, CGM Editor";
// Releases the faces and the font list of the TrueType text at END METAFILE.
void em_ttf_release();
// The polybezier emulation, also the compound text path's measure: with the
// argument 0 the double at `result` receives the length of the curve of the
// record (a dara_prim_bezier); with 1 the double there is a distance, and the
// point at that distance (x, y, and the direction when the generalized text
// path mode is 2) is stored there. Otherwise a slot: polyline status.
int em_polybezier(void* result, void* argument, void* record);
// Curve slots of the emulation that figures and protection regions install:
// they draw through the polyline and fill_area slots of the current table.
int em_nubspline_slot(void* device, void* argument, void* record);
int em_nurbspline_slot(void* device, void* argument, void* record);
int em_rectangle(void* device, void* argument, void* record);
int em_circle(void* device, void* argument, void* record);
int em_arcs(void* device, void* argument, void* record);
int em_ellipse(void* device, void* argument, void* record);
