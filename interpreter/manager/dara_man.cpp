// The element manager, the class dispatch, the delimiter and private segment
// function dispatchers, and the error state list.
#include "interpreter/manager/dara_man.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man_usual.h"

// Takes metafile elements one at a time and decides whether each is refused, run, or copied into
// the open segment and run. dara_man first offers an element to the inline usual path; whatever
// that declines goes to element(), which loads the instance's words from cgmGlobal into the
// dara_cur_* globals, checks the state and hands on by class. Delimiters go to dara_c00, private
// segment functions to dara_c10, the other classes through dara_dispatch_class. Handlers read the
// dara_cur_* globals rather than take them as parameters, so one instance's element must finish
// before another's starts.
const dara_device_desc* dara_cur_desc = nullptr;
dara_slot_fn* dara_cur_slots = nullptr;
cgmState* dara_cur_state = nullptr;
dara_attr_state* dara_cur_attr = nullptr;
const dara_wdt* dara_cur_wdt = nullptr;
dara_error_state* dara_cur_errors = nullptr;
// Set back to 1 by dara_c00 at BEGIN METAFILE, so a value left by one metafile does not reach the
// next.
int dara_default_restricted_text_type = 1;

// Calls a device function through the current slot table. A missing table, a slot number out of
// range and an empty slot all give DARA_ST_REFUSED, so callers need not test for what a device
// leaves out. The handle is null while no device is open, as it is for the open slot itself.
int dara_call_slot(int slot, void* argument, void* record) {
    if (!dara_cur_slots || slot < 0 || slot >= DARA_SLOT_COUNT || !dara_cur_slots[slot])
        return DARA_ST_REFUSED;
    void* handle = dara_cur_state ? dara_cur_state->device_handle : nullptr;
    return dara_cur_slots[slot](handle, argument, record);
}

// Sets only the capacity: count and overflow are not written here, so the list relies on DARA_ALOC
// handing back a zeroed block.
dara_error_state* dara_error_list(int* status) {
    auto* list = static_cast<dara_error_state*>(DARA_ALOC(sizeof(dara_error_state)));
    if (!list) {
        if (status) *status = DARA_ST_NO_MEMORY;
        return nullptr;
    }
    list->capacity = 2;
    if (status) *status = 0;
    return list;
}

// Keeps the earliest statuses and the latest one. Once the list is full, the last entry is
// overwritten and overflow counts the loss: with capacity 2, adding 5, 7 and 9 leaves 5 and 9 with
// overflow 1.
void dara_error_list_add(dara_error_state* list, int status) {
    if (!list || list->capacity < 1) return;
    if (list->count < list->capacity) {
        list->entries[list->count++] = status;
    } else {
        list->entries[list->capacity - 1] = status;
        list->overflow++;
    }
}

namespace {

// Packs the element id into the pointer value itself. The slot must convert the pointer back to an
// integer and never follow it.
void element_arg(int id, void** out) {
    *out = reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
}

// Clears the metafile words of the instance and the current pointers.
void drop_metafile_words(cgmGlobal* g) {
    // Frees nothing, so a caller that still has to free the error list takes it out of g first.
    // dara_cur_desc and dara_cur_slots keep their values.
    g->metafile_open = 0;
    g->output_open = 0;
    g->descriptor = nullptr;
    g->wdt = nullptr;
    g->state = nullptr;
    g->attrs = nullptr;
    g->errors = nullptr;
    dara_cur_state = nullptr;
    dara_cur_attr = nullptr;
    dara_cur_wdt = nullptr;
    dara_cur_errors = nullptr;
}

// Cost of drawing a recorded primitive, per parameter byte.
int primitive_cost(int id) {
    switch (id) {
        case 1:
            return 2;  // POLYLINE
        case 2:
            return 1;  // DISJOINT POLYLINE
        case 3:
            return 1;  // POLYMARKER
        case 4:
            return 7;  // TEXT
        case 7:
            return 20;  // POLYGON
        case 9:
            return 3;  // CELL ARRAY
        default:
            return 0;
    }
}

// Elements that leave a node in the open segment. One that is neither here nor in
// refused_in_segment, such as class 5 id 37, takes effect at once but is not recorded.
bool copied_into_segment(int cls, int id) {
    return (cls == 5 && !(id >= 36 && id <= 39)) || cls == 4 || cls == 6 || cls == 7 ||
           (cls == 3 && (id == 3 || id == 5 || id == 6)) || (cls == 10 && id == 11) || (cls == 1 && id == 15);
}

// END METAFILE (id 2) and END PICTURE (id 5) are left out on purpose of the class 0 test:
// element() and end_metafile close the open segment for them instead of refusing.
bool refused_in_segment(int cls, int id) {
    return (cls == 0 && (id == 0 || id == 1 || id == 3 || id < 0)) || (cls == 2 && (id == 6 || id == 11)) ||
           (cls == 1 && id == 3) || (cls == 10 && (id == 2 || id == 5 || id == 6 || id == 9 || id == 10));
}

// Class 10 is split off here because its handler needs ctrl, which dara_dispatch_class does not
// take; sent there, it would be refused.
int run_element(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item) {
    return cls == 10 ? dara_c10(item, id, length, ctrl) : dara_dispatch_class(item, cls, id, length);
}

// Appends a copy of the element to the open segment and runs it.
int record_element(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item) {
    cgmState* st = dara_cur_state;
    dara_segment* seg = st->open_segment;
    auto* node = static_cast<dara_seg_node*>(DARA_ALOC(sizeof(dara_seg_node)));
    // The node is linked in only after both allocations succeed, so a failure leaves the segment
    // as it was, and the element is not run either.
    if (!node) return DARA_ST_REFUSED;
    int have = 0;
    if (item && item->cursor && length > 0)
        have = static_cast<int>(std::min<long>(length, std::max<long>(item->remaining, 0)));
    if (have > 0) {
        node->data = static_cast<unsigned char*>(DARA_ALOC(static_cast<std::size_t>(have)));
        if (!node->data) {
            DARA_FREE(node);
            return DARA_ST_REFUSED;
        }
        std::memcpy(node->data, item->cursor, static_cast<std::size_t>(have));
    }
    // The node's length is the number of bytes copied, not the length announced: an element of 100
    // bytes with 40 remaining is stored as 40, so a reader that keeps to it stays inside data.
    node->cls = cls;
    node->id = id;
    node->length = have;
    node->encoding = item ? item->encoding : 0;
    node->parameter_count = item ? item->count : 0;
    if (seg->tail)
        seg->tail->next = node;
    else
        seg->head = node;
    seg->tail = node;

    // The extent starts inside out, minimum at the far edge and maximum at 0, so that any point on
    // the device can widen it. On a device 800 wide it starts as 799 and 0.
    node->extent[0] = st->device_width - 1;
    node->extent[1] = 0;
    node->extent[2] = st->device_height - 1;
    node->extent[3] = 0;
    // The flag stays set on return. element() and the usual path clear it before they run an
    // unrecorded element, so extent_target must be used only while track_extent is 1.
    st->track_extent = 1;
    st->extent_target = node->extent;
    if (cls == 4) {
        // A primitive in an invisible segment is stored but not drawn. As no drawing measures it,
        // its node takes the whole device as its extent, and the segment's own extent and cost
        // stay unchanged.
        if (seg->invisible) {
            node->extent[0] = 0;
            node->extent[1] = st->device_width;
            node->extent[2] = 0;
            node->extent[3] = st->device_height;
            return 0;
        }
        seg->has_primitives = 1;
    }
    // The element also takes effect now, from the caller's item and not from the copy. Its node
    // stays in the segment even when this fails.
    int status = run_element(ctrl, cls, id, length, item);
    if (cls == 4) {
        seg->extent[0] = std::min(seg->extent[0], node->extent[0]);
        seg->extent[1] = std::max(seg->extent[1], node->extent[1]);
        seg->extent[2] = std::min(seg->extent[2], node->extent[2]);
        seg->extent[3] = std::max(seg->extent[3], node->extent[3]);
        // The cost is weighted by the announced length: a polygon of 40 bytes adds 20 * 40 = 800.
        seg->cost += static_cast<long>(primitive_cost(id)) * length;
    }
    return status;
}

// Builds the metafile in dara_cur_state and publishes it to g only when everything exists. Each
// failure frees what was made before it and leaves metafile_open at 0, so BEGIN METAFILE can be
// sent again.
int begin_metafile(DARaCtrl* ctrl, cgmGlobal* g, dara_item* item) {
    const dara_device_desc* desc = nullptr;
    int status = dara_c00(item, 1, &desc, ctrl);
    if (status != 0) return status;
    dara_attr_state* attrs = dara_attr_list(&status);
    if (!attrs) {
        dara_free_state(dara_cur_state);
        dara_cur_state = nullptr;
        return status;
    }
    dara_error_state* errors = dara_error_list(&status);
    if (!errors) {
        dara_attr_list_free(attrs);
        dara_free_state(dara_cur_state);
        dara_cur_state = nullptr;
        return status;
    }
    g->descriptor = desc;
    g->state = dara_cur_state;
    g->wdt = dara_cur_wdt;
    g->attrs = attrs;
    g->errors = errors;
    dara_cur_attr = attrs;
    dara_cur_errors = errors;
    if (g->state) g->output_open = 1;
    g->metafile_open = 1;
    return 0;
}

int end_metafile(DARaCtrl* ctrl, cgmGlobal* g, dara_item* item) {
    // Segments go first, while the state they hang from is still alive; the call to dara_c00 below
    // frees that state.
    if (dara_cur_state && dara_cur_state->open_segment) {
        dara_seg_close();
        dara_seg_delete_all();
    }
    int status = dara_c00(item, 2, nullptr, ctrl);
    // The state and the attribute list were freed by the end of the
    // metafile; the error list goes with them whatever the status.
    dara_error_state* errors = g->errors;
    drop_metafile_words(g);
    DARA_FREE(errors);
    return status;
}

// The general path. The order of the tests matters: the instance is made current before any state
// is read, and the segment rules are worked out before the class branches use them. Returns for a
// metafile that is not open skip the error list.
int element(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item, bool internal) {
    if (!ctrl || !ctrl->global) return DARA_ST_NOT_OPEN;
    cgmGlobal* g = ctrl->global;
    const bool begin_mf = cls == 0 && id == 1;

    // Make the instance's metafile current.
    if (g->metafile_open) {
        dara_cur_desc = g->descriptor;
        dara_cur_wdt = g->wdt;
        dara_cur_state = g->state;
        dara_cur_attr = g->attrs;
        dara_cur_errors = g->errors;
    } else {
        // With no metafile open the pointers are cleared, so that a handler cannot reach the state
        // of an instance that ran before.
        dara_cur_wdt = nullptr;
        dara_cur_state = nullptr;
        dara_cur_attr = nullptr;
        dara_cur_errors = nullptr;
    }
    if (!g->metafile_open && !begin_mf && !(cls == 6 && id == 1)) return DARA_ST_NOT_OPEN;

    // The private class and classes the interpreter does not know go to the
    // device's other_element slot.
    const bool unknown = cls < 0 || cls >= 11 || (cls == 10 && !internal);

    cgmState* st = dara_cur_state;
    bool copy = false, refuse = false;
    // Unknown elements are neither recorded nor refused by an open segment; they go straight to
    // the device.
    if (st && st->open_segment && !unknown) {
        copy = copied_into_segment(cls, id);
        refuse = !copy && refused_in_segment(cls, id);
    }
    if (!g->output_open && !begin_mf) return DARA_ST_NOT_OPEN;

    int status = 0;
    if (unknown) {
        if (dara_cur_slots && st) {
            // The slot gets the address of a pointer to the parameter bytes, not the item. Without
            // an item that pointer is null, and the slot has to expect it.
            unsigned char* data = item ? item->cursor : nullptr;
            status = dara_call_slot(DARA_SLOT_OTHER_ELEMENT, nullptr, &data);
        }
    } else if (cls == 0) {
        if (refuse) {
            status = DARA_ST_SEGMENT_REFUSED;
        } else if (begin_mf) {
            // A second BEGIN METAFILE would lose the open metafile's state.
            if (!g->metafile_open) return begin_metafile(ctrl, g, item);
            status = DARA_ST_REFUSED;
        } else if (id == 2) {
            // Returned directly, since the error list has been freed by then and has nowhere to
            // keep this status.
            return end_metafile(ctrl, g, item);
        } else {
            // A segment still open at END PICTURE ends with its picture (and is
            // drawn into it) rather than taking in the next picture's elements.
            if (id == 5 && st && st->open_segment) dara_seg_close();
            status = dara_c00(item, id, nullptr, ctrl);
            if (id == 4 && status != 0) {
                // The picture cannot be drawn: the metafile is dropped, its
                // blocks freed.
                dara_error_state* errors = g->errors;
                // From here on metafile_open is 0, so later elements of this metafile get
                // DARA_ST_NOT_OPEN until a new BEGIN METAFILE.
                dara_free_state(g->state);
                dara_attr_list_free(g->attrs);
                drop_metafile_words(g);
                DARA_FREE(errors);
                return status;
            }
        }
    } else if (cls == 4 && g->picture_state != DARA_PS_BODY) {
        // Tested ahead of the recording branch, so a primitive outside a picture body is not added
        // to an open segment either.
        status = DARA_ST_OUTSIDE_BODY;
    } else if (refuse) {
        status = DARA_ST_SEGMENT_REFUSED;
    } else if (!copy) {
        if (st) st->track_extent = 0;
        status = run_element(ctrl, cls, id, length, item);
    } else {
        status = record_element(ctrl, cls, id, length, item);
    }

    if (status != 0 && dara_cur_errors) dara_error_list_add(dara_cur_errors, status);
    return status;
}

// Every element but those that change no input of the kept attribute records
// moves the change count on before and after it runs (a record built while it
// runs must not be taken after it).
__attribute__((noinline)) int counted_element(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item,
                                              bool internal) {
    if (dara_attr_keeps(cls, id)) return element(ctrl, cls, id, length, item, internal);
    dara_attr_touch();
    const int status = element(ctrl, cls, id, length, item, internal);
    dara_attr_touch();
    return status;
}

int dispatch(dara_item* item, int cls, int id, int length);

}  // namespace

// The usual path returns false only when it has done nothing, so the general path can then run the
// element from the start without drawing it twice.
int dara_man(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item) {
    int status = 0;
    if (dara_man_usual(ctrl, cls, id, length, item, &status)) return status;
    return counted_element(ctrl, cls, id, length, item, false);
}

int dara_man_internal(DARaCtrl* ctrl, int cls, int id, int length, dara_item* item) {
    return counted_element(ctrl, cls, id, length, item, true);
}

// Moves the change count on by itself because it can be entered without counted_element. An
// element that came through there moves the count on again here.
int dara_dispatch_class(dara_item* item, int cls, int id, int length) {
    if (dara_attr_keeps(cls, id)) return dispatch(item, cls, id, length);
    dara_attr_touch();
    const int status = dispatch(item, cls, id, length);
    dara_attr_touch();
    return status;
}

namespace {

int dispatch(dara_item* item, int cls, int id, int length) {
    switch (cls) {
        case 1:
            return dara_c01(item, id, length);
        case 2:
            return dara_c02(item, id, length);
        case 3:
            return dara_c03(item, id);
        case 4:
            return dara_c04(item, id, length);
        case 5:
            return dara_c05(item, id, length);
        case 6:
            return dara_c06(item, id, length);
        case 7: {
            void* arg;
            element_arg(id, &arg);
            return dara_call_slot(DARA_SLOT_EXTERNAL_ELEMENT, arg, item);
        }
        case 8:
            return 0;
        case 9:
            return dara_c09(item, id, length);
        // Classes 0 and 10 end here if sent this way: they need ctrl and are reached through
        // dara_c00 and dara_c10.
        default:
            return DARA_ST_REFUSED;
    }
}

}  // namespace

int dara_c00(dara_item* item, int id, const dara_device_desc** desc_out, DARaCtrl* ctrl) {
    // Delimiters are given no length by their caller, so it is taken from what remains in the
    // item: a negative rest counts as 0 and a larger one stops at INT32_MAX.
    const int length = item ? static_cast<int>(std::clamp<long>(item->remaining, 0, INT32_MAX)) : 0;
    switch (id) {
        case 0:
            return 0;
        case 1:
            dara_default_restricted_text_type = 1;
            return dara_open(ctrl, desc_out);
        case 2:
            return dara_end_metafile(ctrl);
        case 3:
            return dara_picture_background(item, 3);
        case 4: {
            if (!ctrl) return DARA_ST_NOT_OPEN;
            int status = dara_open_dev(ctrl);
            // pending_stop keeps the status of the device open alone. A failure of the background
            // below is returned but not stored there.
            ctrl->pending_stop = status;
            if (status == 0 && ctrl->background_flag) status = dara_picture_background(item, 4);
            return status;
        }
        case 5: {
            dara_text_drop_pending("END PICTURE");
            dara_end_open_figure();  // what is still open is drawn before the device ends the picture
            int status = dara_end_picture_device();
            // If the device fails to end the picture it is not closed here. device_open then stays
            // set, and dara_end_metafile closes the device later.
            if (status == 0) {
                status = dara_end_picture(ctrl);
                if (ctrl) ctrl->pending_stop = status;
            }
            return status;
        }
        case 6:
            return dara_seg_open(item, length);
        case 7:
            return dara_seg_close();
        case 8:
            return dara_begin_figure();
        case 9:
            return dara_end_figure();
        case 13: {
            int index = 0;
            dara_item* cursor = item;
            if (!dara_d_i(&cursor, &index, 1, dara_ds.idx_prec)) return DARA_ST_REFUSED;
            return dara_begin_protection_region(index);
        }
        case 14:
            return dara_end_protection_region();
        case 15:
            return dara_begin_compound_line();
        case 16:
            return dara_end_compound_line();
        case 17:
            return dara_begin_compound_text_path();
        case 18:
            return dara_end_compound_text_path();
        case 19:
            return dara_begin_tile_array(item, length);
        case 20:
            return dara_end_tile_array();
        case 21:
            return dara_begin_aps(item, length);
        case 22:
            return dara_begin_aps_body(item, length);
        case 23:
            return dara_end_aps(item, length);
        default: {
            void* arg;
            element_arg(id, &arg);
            return dara_call_slot(DARA_SLOT_DELIMITER_ELEMENT, arg, item);
        }
    }
}

int dara_c10(dara_item* item, int id, int length, DARaCtrl* ctrl) {
    cgmState* st = dara_cur_state;
    // The parameters are native 32-bit integers; their length is checked first.
    auto ints = [&](int n, int* out) {
        // Both the announced length and the bytes really left must cover the integers: two of them
        // need 8 bytes, and 7 are refused. The copy avoids an unaligned read and leaves the item's
        // cursor where it was.
        const int bytes = 4 * n;
        if (!item || !item->cursor || length < bytes || item->remaining < bytes) return false;
        std::memcpy(out, item->cursor, static_cast<std::size_t>(bytes));
        return true;
    };
    int v[2];
    switch (id) {
        case 2:
            return ints(1, v) ? dara_seg_open_name(v[0]) : DARA_ST_REFUSED;
        case 3:
            return dara_seg_close();
        case 5:
            return ints(1, v) ? dara_seg_delete(v[0]) : DARA_ST_REFUSED;
        case 6:
            return dara_seg_delete_all();
        case 7:
            return ints(2, v) ? dara_seg_rename(v[0], v[1]) : DARA_ST_REFUSED;
        case 8:
            // refused_in_segment does not list this id, so drawing a segment while another is open
            // is stopped here.
            if (st && st->open_segment) return DARA_ST_SEGMENT_REFUSED;
            return ints(1, v) ? dara_seg_draw(ctrl, v[0]) : DARA_ST_REFUSED;
        case 9:
            return dara_seg_replay_all(ctrl);
        case 10:
            return ints(1, v) ? dara_seg_regeneration(ctrl, v[0]) : DARA_ST_REFUSED;
        case 11:
            // Only checks that a segment is open. What counts is the node record_element has
            // already added for this id.
            return st && st->open_segment ? 0 : DARA_ST_REFUSED;
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
            return dara_seg_set_attr(item, id, length);
        default: {
            unsigned char* data = item ? item->cursor : nullptr;
            return dara_call_slot(DARA_SLOT_SEGMENT_FUNCTION, nullptr, &data);
        }
    }
}
