// Segments: BEGIN and END SEGMENT and the private segment functions of
// class 10. While a segment is open the element manager records every
// element into it (manager/dara_man.cpp); here the segments are kept in name
// order and in display priority order (equal priorities in creation order),
// replayed, and redrawn when an attribute changes.
//
// Every replay runs with the segment's own context snapshot and puts the
// context that was in force back afterwards, so the elements that follow a
// replay keep their own colours and widths.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_ds.h"

namespace {

constexpr int kTopPriority = 32767;

// The entries of the device's segment redraw policy (workstation words 103
// to 108): 1 when the device shows that change by redrawing the box alone.
enum Policy { kMoved = 0, kShown = 1, kHidden = 2, kHighlighted = 3, kRaised = 4, kDeleted = 5 };

using PriorityKey = std::pair<int, long>;  // priority, creation order

struct Store {
    std::map<int, dara_segment*> names;
    std::map<PriorityKey, dara_segment*> priorities;
    long next_order = 0;
    // Segments begun in the same context share one snapshot of it.
    std::map<dara_saved_context*, long> snapshot_users;
    dara_saved_context* last_snapshot = nullptr;
};

Store* store(cgmState* st, bool create) {
    if (!st) return nullptr;
    if (!st->segment_names && create) st->segment_names = new (std::nothrow) Store;
    return static_cast<Store*>(st->segment_names);
}

void free_segment(Store* s, dara_segment* seg);

// Releases every segment of the store, in name order, without recursion.
void dara_seg_free_tree(Store* s) {
    for (auto& entry : s->names) free_segment(s, entry.second);
    s->names.clear();
    s->priorities.clear();
}

PriorityKey key(const dara_segment* seg) {
    return {seg->priority, seg->order};
}

// The current context as a snapshot: the newest one again when nothing
// changed since it was taken.
dara_saved_context* take_snapshot(Store* s) {
    if (s->last_snapshot && dara_context_matches(s->last_snapshot)) {
        s->snapshot_users[s->last_snapshot]++;
        return s->last_snapshot;
    }
    dara_saved_context* saved = dara_context_snapshot();
    if (!saved) return nullptr;
    try {
        s->snapshot_users[saved] = 1;
    } catch (const std::bad_alloc&) {
        dara_context_free(saved);
        return nullptr;
    }
    s->last_snapshot = saved;
    return saved;
}

void drop_snapshot(Store* s, dara_saved_context* saved) {
    if (!saved) return;
    auto it = s ? s->snapshot_users.find(saved) : decltype(s->snapshot_users.end()){};
    if (s && it != s->snapshot_users.end()) {
        if (--it->second > 0) return;
        s->snapshot_users.erase(it);
        if (s->last_snapshot == saved) s->last_snapshot = nullptr;
    }
    dara_context_free(saved);
}

void free_segment(Store* s, dara_segment* seg) {
    if (!seg) return;
    for (dara_seg_node* node = seg->head; node;) {
        dara_seg_node* next = node->next;
        DARA_FREE(node->data);
        DARA_FREE(node);
        node = next;
    }
    drop_snapshot(s, seg->snapshot);
    DARA_FREE(seg);
}

void empty_extent(const cgmState* st, int* box) {
    box[0] = st->device_width - 1;
    box[1] = 0;
    box[2] = st->device_height - 1;
    box[3] = 0;
}

// Does a box (xmin, xmax, ymin, ymax) meet the device clip box?
bool meets_clip(const cgmState* st, const int* box) {
    const int* c = st->clip_box;  // xmin, ymin, xmax, ymax
    return box[2] <= c[3] && box[3] >= c[1] && box[0] <= c[2] && box[1] >= c[0];
}

bool boxes_meet(const int* a, const int* b) {
    return a[0] <= b[1] && a[1] >= b[0] && a[2] <= b[3] && a[3] >= b[2];
}

int clip_to(const int* box, int refresh) {
    return dara_set_device_clip(box[0], box[2], box[1], box[3], refresh);
}

int clip_whole() {
    const cgmState* st = dara_cur_state;
    return st ? dara_set_device_clip(0, 0, st->device_width - 1, st->device_height - 1, 0) : 0;
}

void set_segment_transform(cgmState* st, const float* t) {
    if (std::memcmp(st->segment_transform, t, sizeof st->segment_transform) == 0) return;
    std::memcpy(st->segment_transform, t, sizeof st->segment_transform);
    dara_update_transform();
}

void identity(float* t) {
    const float id[6] = {1, 0, 0, 0, 1, 0};
    std::memcpy(t, id, sizeof id);
}

// One recorded element back through the class dispatch. The parameters are
// handed over as they were recorded; clear text is copied first, since its
// decoders may write into the text they read.
void dispatch(dara_seg_node* node) {
    std::vector<unsigned char> text;
    unsigned char* data = node->data;
    if (node->encoding == DARA_CLEAR_TEXT && node->data && node->length > 0) {
        text.assign(node->data, node->data + node->length);
        text.push_back(0);
        data = text.data();
    }
    dara_item item;
    dara_item_init(&item, data, node->length, node->encoding);
    item.count = node->parameter_count;
    dara_dispatch_class(&item, node->cls, node->id, node->length);
}

// Replays one segment with its own context, highlighting and transformation;
// a segment whose extent is dirty is measured again on the way.
int dara_seg_replay(dara_segment* seg) {
    cgmState* st = dara_cur_state;
    if (!seg || !st) return DARA_ST_REFUSED;
    if (seg->invisible) return 0;
    if (seg->snapshot) dara_restore_context(seg->snapshot);
    float kept_transform[6];
    std::memcpy(kept_transform, st->segment_transform, sizeof kept_transform);
    set_segment_transform(st, seg->transform);
    const int kept_highlight = st->segment_highlight;
    st->segment_highlight = seg->highlighting ? 1 : 0;
    const int kept_track = st->track_extent;
    int* kept_target = st->extent_target;
    const bool dirty = seg->extent_dirty != 0;
    if (dirty) empty_extent(st, seg->extent);
    for (dara_seg_node* node = seg->head; node; node = node->next) {
        if (node->cls == 4) {
            if (!dirty && !meets_clip(st, node->extent)) continue;
            if (dirty) {
                st->track_extent = 1;
                empty_extent(st, node->extent);
                st->extent_target = node->extent;
            } else {
                st->track_extent = 0;
            }
            dispatch(node);
            if (dirty) {
                seg->extent[0] = std::min(seg->extent[0], node->extent[0]);
                seg->extent[1] = std::max(seg->extent[1], node->extent[1]);
                seg->extent[2] = std::min(seg->extent[2], node->extent[2]);
                seg->extent[3] = std::max(seg->extent[3], node->extent[3]);
            }
        } else {
            st->track_extent = 0;
            dispatch(node);
        }
    }
    st->track_extent = kept_track;
    st->extent_target = kept_target;
    st->segment_highlight = kept_highlight;
    set_segment_transform(st, kept_transform);
    seg->extent_dirty = 0;
    return 0;
}

// An in-order walk over the priorities low..high: records before `start` are
// passed over, `skip` is not replayed, the others are replayed when their
// extent meets the device clip box or is dirty; the walk ends after `stop`.
int dara_seg_replay_range(dara_segment* start, int low, dara_segment* stop, int high, dara_segment* skip) {
    Store* s = store(dara_cur_state, false);
    if (!s) return 0;
    cgmState* st = dara_cur_state;
    auto it = start ? s->priorities.find(key(start)) : s->priorities.lower_bound({low, LONG_MIN});
    if (it == s->priorities.end()) it = s->priorities.lower_bound({low, LONG_MIN});
    // Replays do not change the store, so the walk's iterator stays valid.
    for (; it != s->priorities.end() && it->first.first <= high; ++it) {
        dara_segment* seg = it->second;
        if (seg->priority >= low && seg != skip && (seg->extent_dirty || meets_clip(st, seg->extent)))
            dara_seg_replay(seg);
        if (seg == stop) break;
    }
    return 0;
}

int dara_seg_replay_every() {
    Store* s = store(dara_cur_state, false);
    if (!s) return 0;
    for (auto& entry : s->priorities) dara_seg_replay(entry.second);
    return 0;
}

// The slot's status of the clear, then every segment again.
int full_regeneration() {
    const int status = dara_call_slot(DARA_SLOT_CLEAR, nullptr, nullptr);
    dara_seg_replay_every();
    return status;
}

int policy(int which) {
    const dara_wdt* w = dara_cur_state ? dara_cur_state->wdt : nullptr;
    return w ? w->segment_policy[which] : 0;
}

// The common redraw after an attribute change; returns the clear slot's
// status when a full regeneration ran, else 0.
int common_redraw(bool visible, int which, const int* box, int refresh, dara_segment* start, int low) {
    cgmState* st = dara_cur_state;
    if (!visible || st->regeneration == 1) return 0;
    int status = 0;
    const bool saved = dara_save_context() == 0;
    if (policy(which) != 1) {
        status = full_regeneration();
    } else {
        clip_to(box, refresh);
        dara_seg_replay_range(start, low, nullptr, kTopPriority, nullptr);
        clip_whole();
    }
    if (saved) dara_restore_context(nullptr);
    return status;
}

// Keeps its place in priority order with the new priority: the order of
// (priority, creation) pairs around it does not change.
bool dara_seg_priority_in_place(Store* s, dara_segment* seg, int priority) {
    if (priority == seg->priority) return true;
    auto it = s->priorities.find(key(seg));
    if (it == s->priorities.end()) return false;
    const PriorityKey moved{priority, seg->order};
    if (it != s->priorities.begin() && !(std::prev(it)->first < moved)) return false;
    auto next = std::next(it);
    if (next != s->priorities.end() && !(moved < next->first)) return false;
    s->priorities.erase(it);
    seg->priority = priority;
    s->priorities.emplace(key(seg), seg);
    return true;
}

// Re-inserted records go behind the others of their priority.
bool reinsert_priority(Store* s, dara_segment* seg, int priority) {
    s->priorities.erase(key(seg));
    seg->priority = priority;
    seg->order = s->next_order++;
    try {
        s->priorities.emplace(key(seg), seg);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The recorded cost of the visible, displayed segments from `seg` upward
// (itself left out) that meet the old box, the new box, and either or their union.
void dara_seg_cost(Store* s, const dara_segment* seg, const int* old_box, const int* new_box, const int* both,
                   long* cost_old, long* cost_new, long* cost_both) {
    if (!s) return;
    for (auto it = s->priorities.find(key(seg)); it != s->priorities.end(); ++it) {
        const dara_segment* other = it->second;
        if (other == seg || other->invisible || !other->has_primitives) continue;
        const bool in_old = boxes_meet(other->extent, old_box), in_new = boxes_meet(other->extent, new_box);
        if (in_old) *cost_old += other->cost;
        if (in_new) *cost_new += other->cost;
        if (in_old || in_new || boxes_meet(other->extent, both)) *cost_both += other->cost;
    }
}

// The redraw of a segment that moved: the old box and the new one apart when
// the segments above cost less that way, else their union.
int dara_seg_redraw_moved(dara_segment* seg) {
    cgmState* st = dara_cur_state;
    Store* s = store(st, false);
    int old_box[4];
    std::memcpy(old_box, seg->extent, sizeof old_box);
    const bool saved = dara_save_context() == 0;
    clip_to(old_box, 1);
    dara_seg_replay_range(nullptr, 0, seg, seg->priority, seg);
    clip_whole();
    dara_seg_replay(seg);
    const int* new_box = seg->extent;
    const int both[4] = {std::min(old_box[0], new_box[0]), std::max(old_box[1], new_box[1]),
                         std::min(old_box[2], new_box[2]), std::max(old_box[3], new_box[3])};
    long cost_old = 0, cost_new = 0, cost_both = 0;
    dara_seg_cost(s, seg, old_box, new_box, both, &cost_old, &cost_new, &cost_both);
    if (cost_new + cost_old < cost_both) {
        clip_to(old_box, 0);
        dara_seg_replay_range(seg, seg->priority, nullptr, kTopPriority, seg);
        clip_to(new_box, 0);
    } else {
        clip_to(both, 0);
    }
    dara_seg_replay_range(seg, seg->priority, nullptr, kTopPriority, seg);
    clip_whole();
    if (saved) dara_restore_context(nullptr);
    return 0;
}

// Runs a replay with the primitive context saved around it.
template <typename F>
int with_context_kept(F&& body) {
    const bool saved = dara_save_context() == 0;
    const int status = body();
    if (saved) dara_restore_context(nullptr);
    return status;
}

// The name precision in force, 16 when it is none a name can have.
int name_bits(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 ? bits : 16;
}

int read_ints(dara_item* item, int length, int* out, int count) {
    const int bytes = 4 * count;
    if (!item || !item->cursor || length < bytes || item->remaining < bytes) return 0;
    std::memcpy(out, item->cursor, static_cast<std::size_t>(bytes));
    return 1;
}

}  // namespace

float dara_fixed_to_float(std::int16_t whole, std::uint16_t fraction) {
    return static_cast<float>(whole + fraction / 65536.0);
}

int dara_seg_open(dara_item* item, int) {
    int name = 0;
    dara_item* it = item;
    // A segment name: binary, a signed integer at the name precision in
    // force; clear text, a number.
    if (!item) return DARA_ST_REFUSED;
    const int bits = item->encoding == DARA_CLEAR_TEXT ? 32 : name_bits(dara_ds.name_prec);
    const bool decoded = dara_d_i(&it, &name, 1, bits) != nullptr;
    if (!decoded) return DARA_ST_REFUSED;
    return dara_seg_open_name(name);
}

int dara_seg_open_name(int name) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (st->open_segment) return DARA_ST_SEGMENT_REFUSED;
    Store* s = store(st, true);
    if (!s) return DARA_ST_NO_MEMORY;
    if (s->names.count(name)) return DARA_ST_REFUSED;
    auto* seg = static_cast<dara_segment*>(DARA_ALOC(sizeof(dara_segment)));
    if (!seg) return DARA_ST_NO_MEMORY;
    std::memset(seg, 0, sizeof *seg);
    seg->name = name;
    empty_extent(st, seg->extent);
    identity(seg->transform);
    seg->extent_dirty = 1;
    seg->order = s->next_order++;
    seg->snapshot = take_snapshot(s);
    if (!seg->snapshot) {
        free_segment(s, seg);
        return DARA_ST_NO_MEMORY;
    }
    try {
        s->names.emplace(name, seg);
        try {
            s->priorities.emplace(key(seg), seg);
        } catch (const std::bad_alloc&) {
            s->names.erase(name);
            throw;
        }
    } catch (const std::bad_alloc&) {
        free_segment(s, seg);
        return DARA_ST_NO_MEMORY;
    }
    st->open_segment = seg;
    return 0;
}

int dara_seg_close() {
    cgmState* st = dara_cur_state;
    if (!st || !st->open_segment) return DARA_ST_REFUSED;
    dara_segment* seg = st->open_segment;
    seg->extent_dirty = 0;
    st->open_segment = nullptr;
    float id[6];
    identity(id);
    set_segment_transform(st, id);
    st->segment_highlight = 0;
    if (st->regeneration == 1) return 0;
    return with_context_kept([&] {
        clip_to(seg->extent, 0);
        dara_seg_replay_range(seg, seg->priority, nullptr, kTopPriority, seg);
        clip_whole();
        return 0;
    });
}

int dara_seg_delete(int name) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (st->open_segment) return DARA_ST_SEGMENT_REFUSED;
    Store* s = store(st, false);
    dara_segment* seg = dara_seg_find(name);
    if (!s || !seg) return DARA_ST_REFUSED;
    const bool on_screen = !seg->invisible && seg->has_primitives;
    s->names.erase(name);
    s->priorities.erase(key(seg));
    int status = 0;
    if (on_screen && st->regeneration != 1) {
        status = with_context_kept([&] {
            if (policy(kDeleted) == 1) {
                clip_to(seg->extent, 1);
                dara_seg_replay_range(nullptr, 0, nullptr, kTopPriority, nullptr);
                clip_whole();
                return 0;
            }
            return full_regeneration();
        });
    }
    free_segment(s, seg);
    return status;
}

int dara_seg_delete_all() {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (st->open_segment) return DARA_ST_SEGMENT_REFUSED;
    Store* s = store(st, false);
    if (!s) return 0;
    dara_seg_free_tree(s);
    return 0;
}

void dara_seg_release(cgmState* state) {
    if (!state) return;
    Store* s = static_cast<Store*>(state->segment_names);
    if (s) {
        dara_seg_free_tree(s);
        delete s;
        state->segment_names = nullptr;
    }
    state->open_segment = nullptr;
}

int dara_seg_rename(int old_name, int new_name) {
    Store* s = store(dara_cur_state, false);
    if (!s) return DARA_ST_REFUSED;
    auto it = s->names.find(old_name);
    if (it == s->names.end() || (new_name != old_name && s->names.count(new_name))) return DARA_ST_REFUSED;
    dara_segment* seg = it->second;
    s->names.erase(it);
    seg->name = new_name;
    try {
        s->names.emplace(new_name, seg);
    } catch (const std::bad_alloc&) {
        return DARA_ST_NO_MEMORY;
    }
    return 0;
}

dara_segment* dara_seg_find(int name) {
    Store* s = store(dara_cur_state, false);
    if (!s) return nullptr;
    auto it = s->names.find(name);
    return it == s->names.end() ? nullptr : it->second;
}

int dara_seg_draw(DARaCtrl*, int name) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (st->open_segment) return DARA_ST_SEGMENT_REFUSED;
    dara_segment* seg = dara_seg_find(name);
    if (!seg) return DARA_ST_REFUSED;
    if (seg->invisible) return 0;
    return with_context_kept([&] {
        clip_to(seg->extent, 0);
        dara_seg_replay_range(seg, seg->priority, nullptr, kTopPriority, nullptr);
        clip_whole();
        return 0;
    });
}

int dara_seg_replay_all(DARaCtrl*) {
    if (!dara_cur_state) return DARA_ST_NOT_OPEN;
    return with_context_kept([] { return dara_seg_replay_every(); });
}

int dara_seg_regeneration(DARaCtrl* ctrl, int mode) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (mode != st->regeneration && mode != 1) dara_seg_replay_all(ctrl);
    st->regeneration = mode;
    return 0;
}

int dara_seg_set_attr(dara_item* item, int id, int length) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    int name = 0;
    if (!read_ints(item, length, &name, 1)) return DARA_ST_REFUSED;
    dara_segment* seg = dara_seg_find(name);
    Store* s = store(st, false);
    if (!seg || !s) return DARA_ST_REFUSED;
    int old_box[4];
    std::memcpy(old_box, seg->extent, sizeof old_box);
    const bool deferred = st->regeneration == 1;

    if (id == 13) {
        if (length < 4 + 24 || item->remaining < 4 + 24) return DARA_ST_REFUSED;
        float t[6];
        for (int i = 0; i < 6; i++) {
            std::int16_t whole;
            std::uint16_t fraction;
            std::memcpy(&whole, item->cursor + 4 + 4 * i, 2);
            std::memcpy(&fraction, item->cursor + 6 + 4 * i, 2);
            t[i] = dara_fixed_to_float(whole, fraction);
        }
        const bool counts = std::memcmp(t, seg->transform, sizeof t) != 0 && seg->has_primitives;
        std::memcpy(seg->transform, t, sizeof t);
        int status = 0;
        if (counts) {
            seg->extent_dirty = 1;
            if (!deferred) {
                if (policy(kMoved) == 1)
                    status = dara_seg_redraw_moved(seg);
                else
                    status = with_context_kept([] { return full_regeneration(); });
            }
        }
        if (seg == st->open_segment && !(deferred && counts)) set_segment_transform(st, t);
        return status;
    }

    int value = 0;
    if (!read_ints(item, length, &name, 1) || length < 8 || item->remaining < 8) return DARA_ST_REFUSED;
    std::memcpy(&value, item->cursor + 4, 4);
    switch (id) {
        case 14: {
            // One invisible value for another changes nothing on screen.
            const bool was_invisible = seg->invisible != 0;
            if ((value != 0) == was_invisible) {
                seg->invisible = value;
                return 0;
            }
            const bool visible = was_invisible || seg->has_primitives;
            seg->invisible = value;
            if (value != 0) {
                if (!deferred) seg->has_primitives = 0;
                return common_redraw(visible, kHidden, old_box, 1, nullptr, 0);
            }
            seg->extent_dirty = 1;
            if (!deferred) seg->has_primitives = 1;
            if (policy(kShown) == 1) {
                return with_context_kept([&] {
                    clip_whole();
                    dara_seg_replay(seg);
                    clip_to(seg->extent, 0);
                    dara_seg_replay_range(seg, seg->priority, nullptr, kTopPriority, seg);
                    clip_whole();
                    return 0;
                });
            }
            return common_redraw(visible, kShown, old_box, 0, nullptr, 0);
        }
        case 15: {
            const bool visible = value != seg->highlighting && seg->has_primitives;
            seg->highlighting = value;
            if (seg == st->open_segment && (!visible || !deferred)) st->segment_highlight = value ? 1 : 0;
            return common_redraw(visible, kHighlighted, old_box, 0, seg, seg->priority);
        }
        case 16: {
            const int priority = std::clamp(value, 0, kTopPriority);
            if (dara_seg_priority_in_place(s, seg, priority)) return 0;
            const bool visible = seg->has_primitives != 0;
            if (!reinsert_priority(s, seg, priority)) return DARA_ST_NO_MEMORY;
            return common_redraw(visible, kRaised, old_box, 0, seg, priority);
        }
        case 17:
            seg->detectability = value;
            return 0;
        default:
            return DARA_ST_REFUSED;
    }
}
