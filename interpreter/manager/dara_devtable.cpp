// The device table: the raster device's writable entry, then the screen
// device, then descriptors added by test instruments and tools.
#include <cstdint>

#include "base/dara_mem.h"
#include "interpreter/manager/dara_man.h"

// Keeps a process-wide, null-terminated array of pointers to device descriptors and finds one by
// name, with small lookups for slot names and id handlers beside it. Adding and removing keep the
// entries packed from the front, because the name search stops at the first null. The array holds
// the callers' pointers, not copies, so a descriptor must stay alive until it is removed. The
// raster entry starts zeroed, so a search by name passes over it until its name is set.
dara_device_desc dara_raster_descriptor = {};

namespace {

// Most descriptors held at once, the raster entry included; the array has one element more, so a
// full table still ends in null.
constexpr int kTableSize = 8;
// Null-terminated; entry 0 is the raster entry. The screen device's
// descriptor takes entry 1 when that device is linked in.
const dara_device_desc* g_table[kTableSize + 1] = {&dara_raster_descriptor};

// Matched to dara_slot by position alone: index 16 must be "clip_rectangle". A swapped pair would
// still compile and mislabel slots, and a name left out would shift the later ones and leave a
// null at the end.
const char* const kSlotNames[DARA_SLOT_COUNT] = {"delimiter_element",
                                                 "metafile_descriptor_element",
                                                 "picture_descriptor_element",
                                                 "control_element",
                                                 "primitive_element",
                                                 "attribute_element",
                                                 "escape_element",
                                                 "external_element",
                                                 "reserved_8",
                                                 "reserved_9",
                                                 "segment_function",
                                                 "polyline",
                                                 "polymarker",
                                                 "text",
                                                 "fill_area",
                                                 "cell_array",
                                                 "clip_rectangle",
                                                 "clear",
                                                 "open",
                                                 "close",
                                                 "after_open",
                                                 "background",
                                                 "end_picture",
                                                 "vectors",
                                                 "polygon_sets",
                                                 "other_element",
                                                 "trace",
                                                 "polysymbol",
                                                 "nubspline",
                                                 "nurbspline",
                                                 "polybezier",
                                                 "rectangle",
                                                 "circle",
                                                 "circular_arc_3pt",
                                                 "circular_arc_3pt_close",
                                                 "circular_arc_centre",
                                                 "circular_arc_centre_close",
                                                 "ellipse",
                                                 "elliptical_arc",
                                                 "elliptical_arc_close",
                                                 "circular_arc_centre_reversed",
                                                 "hyperbolic_arc",
                                                 "parabolic_arc",
                                                 "text_extent",
                                                 "protection_region"};

}  // namespace

const char* dara_slot_name(int slot) {
    return slot >= 0 && slot < DARA_SLOT_COUNT ? kSlotNames[slot] : "?";
}

// A linear search in which the first entry with the id wins. A count of zero or less finds
// nothing.
dara_slot_fn dara_id_lookup(const dara_id_list* list, int id) {
    if (!list || !list->entries) return nullptr;
    for (int i = 0; i < list->count; i++)
        if (list->entries[i].id == id) return list->entries[i].handler;
    return nullptr;
}

int dara_device_table_add(const dara_device_desc* desc) {
    if (!desc || !desc->name || !desc->name[0]) return -1;
    for (int i = 0; i < kTableSize; i++) {
        // Adding the same descriptor again succeeds without a second entry. Only pointers are
        // compared, so another descriptor with an equal name still gets its own.
        if (g_table[i] == desc) return 0;
        if (!g_table[i]) {
            g_table[i] = desc;
            // With i at most 7 this writes index 8 at the furthest, the extra element kept for the
            // terminator.
            g_table[i + 1] = nullptr;
            return 0;
        }
    }
    return -1;
}

void dara_device_table_remove(const dara_device_desc* desc) {
    // The raster entry is permanent, which is why the search below starts at 1.
    if (!desc || desc == &dara_raster_descriptor) return;
    for (int i = 1; i < kTableSize; i++) {
        if (g_table[i] == desc) {
            // Closes the gap and keeps the order: removing entry 1 of three moves entry 2 to 1 and
            // the null to 2.
            for (int j = i; j < kTableSize; j++) g_table[j] = g_table[j + 1];
            g_table[kTableSize] = nullptr;
            return;
        }
    }
}

const dara_device_desc* dara_find_device(const char* name) {
    // An empty name would match an entry that is not filled yet: refused.
    if (!name || !name[0]) return nullptr;
    for (int i = 0; g_table[i]; i++) {
        const char* entry = g_table[i]->name;
        // Entries are tried in table order, so of two with equal names the earlier one is
        // returned.
        if (entry && entry[0] && dara_strcmp(entry, name) == 0) return g_table[i];
    }
    return nullptr;
}
