// Application structures: BEGIN APPLICATION STRUCTURE, its BODY, END
// APPLICATION STRUCTURE and APPLICATION STRUCTURE ATTRIBUTE (class 9 id 1)
// go to the caller's structureNotify, through which a viewer learns layers,
// object names, links, view contexts and regions; at a body the callee may
// hand back an object id (0 hides the body's primitives), a geometry hook
// and a window box to move the view onto.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"

namespace {

constexpr int kStackDepth = 128;
constexpr int kMaxText = 1024;       // identifier and type of a structure
constexpr int kMaxType = 511;        // attribute type
// At two reals a point, this allows 16,384 region points.
constexpr int kMaxReals = 32768;     // region coordinates
constexpr int kMemberUnits = 65536;  // UTF-16 units of one string member

// Object ids of bodies nested deeper than the stack holds.
std::vector<int> g_deeper_ids;

callBacks* callbacks() {
    return dara_current_ctrl ? dara_current_ctrl->callbacks : nullptr;
}

int notify(apsInfo* info) {
    callBacks* cb = callbacks();
    if (!cb || !cb->structureNotify) return 0;
    return cb->structureNotify(info, dara_cur_state ? dara_cur_state->device_handle : nullptr);
}

// Lets the element handlers skip decoding and object id stacking when nobody listens. BODY and END
// both ask it, so that pushes and pops stay paired.
bool has_notify() {
    callBacks* cb = callbacks();
    return cb && cb->structureNotify;
}

// One string parameter of at most `max_chars` characters; false when it
// cannot be decoded or is longer.
bool read_string(dara_item** it, std::u16string* out, int max_chars) {
    if (!*it || !(*it)->cursor) return false;
    // Room for one character over the limit and an ending zero. The extra character is what shows
    // that a string is too long: for a limit of 511, a decoded length of 512 is refused instead of
    // being cut short.
    std::u16string text(static_cast<std::size_t>(max_chars) + 2, u'\0');
    // A local copy, so the decoder cannot change the metafile's own string coding through the
    // pointer.
    int coding = dara_ds.str_coding;
    if (dara_d_s(it, text.data(), max_chars + 1, &coding) != 0) return false;
    text.resize(std::char_traits<char16_t>::length(text.data()));
    if (static_cast<int>(text.size()) > max_chars) return false;
    *out = std::move(text);
    return true;
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and turns NaN into 0. The limits are
// tested before the cast because converting an out-of-range double to int is undefined.
int saturate_round(double v) {
    if (!(v == v)) return 0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// The attribute codes by their lower-cased WebCGM names.
int attribute_code(const std::u16string& type) {
    // The order is the code: index plus one, so region is 1, viewcontext 2 and linkuri 3.
    // dara_aps_attr tests these numbers, so a new name belongs at the end, with the loop bound
    // below raised.
    static const char* const names[] = {"region",    "viewcontext", "linkuri", "layername",
                                        "layerdesc", "screentip",   "name",    "content"};
    std::string lower;
    for (char16_t c : type) {
        // Tested before narrowing to char, where U+0172 would otherwise lose its high byte and
        // pass for the letter r.
        if (c >= 0x80) return -1;
        lower.push_back(static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c));
    }
    for (int i = 0; i < 8; i++)
        if (lower == names[i]) return i + 1;
    return -1;
}

// A binary structured data record starts with its length: one byte, or 255
// and a 16-bit length.
void skip_record_length(dara_item* item) {
    if (item->encoding != DARA_BINARY || !item->cursor || item->remaining < 1) return;
    long step = item->cursor[0] == 255 ? 3 : 1;
    // Keeps the remaining count from going negative: a first byte of 255 with only two bytes left
    // steps over two, not three.
    if (step > item->remaining) step = item->remaining;
    item->cursor += step;
    item->remaining -= step;
}

// Up to `wanted` strings from the record's string members; the missing ones
// stay empty. Members the attribute does not use are left unread.
void read_strings(dara_item** it, std::u16string* out, int wanted) {
    std::vector<char16_t> buffer(kMemberUnits);
    int got = 0;
    // At most 64 members are looked at, counting those of other types, so a long record without
    // the wanted strings still ends the loop.
    for (int guard = 0; got < wanted && guard < 64; guard++) {
        // Set anew for each member, since the decoder gets both by address and may change them.
        int max = kMemberUnits;
        void* target = buffer.data();
        int type = 0;
        const int n = dara_d_sdr_member(it, &max, &target, DARA_REP_INT, &type);
        if (n < 1) break;
        if (type != 13 && type != 14) continue;
        const char16_t* p = buffer.data();
        const char16_t* end = buffer.data() + buffer.size();
        // One member can hold several strings, laid end to end with a zero after each: for "ab"
        // and "c" the second starts at unit 3.
        for (int k = 0; k < n && got < wanted && p < end; k++) {
            const std::size_t len = std::char_traits<char16_t>::length(p);
            out[got++].assign(p, len);
            p += len + 1;
        }
    }
}

}  // namespace

// Saves the current object id; the caller sets the new one afterwards. The first 128 levels go
// into the state's own array, deeper ones into g_deeper_ids at depth - 128.
void dara_object_id_push(cgmState* st) {
    if (!st) return;
    if (st->object_id_depth < kStackDepth) {
        st->object_ids[st->object_id_depth] = st->current_object_id;
    } else {
        // Sizing first makes the new entry land at its own index: at depth 130 the vector is
        // brought to two entries and the push fills index 2, where the pop looks for it.
        g_deeper_ids.resize(static_cast<std::size_t>(st->object_id_depth - kStackDepth));
        g_deeper_ids.push_back(st->current_object_id);
    }
    if (st->object_id_depth < std::numeric_limits<int>::max()) st->object_id_depth++;
}

// Refuses when nothing is stacked, which is how an END without a body shows up in dara_end_aps.
int dara_object_id_pop(cgmState* st) {
    if (!st || st->object_id_depth <= 0) return DARA_ST_REFUSED;
    const int depth = --st->object_id_depth;
    if (depth < kStackDepth) {
        st->current_object_id = st->object_ids[depth];
        g_deeper_ids.clear();
    } else {
        const auto at = static_cast<std::size_t>(depth - kStackDepth);
        // If no id was stored for this depth, the current one stays.
        if (at < g_deeper_ids.size()) st->current_object_id = g_deeper_ids[at];
        g_deeper_ids.resize(at);
    }
    return 0;
}

void dara_aps_end_picture() {
    cgmState* st = dara_cur_state;
    g_deeper_ids.clear();
    if (!st) return;
    // Entry 0 holds the id from before the outermost body, so structures left open by the picture
    // unwind in one step.
    if (st->object_id_depth > 0) st->current_object_id = st->object_ids[0];
    st->object_id_depth = 0;
    st->aps_state = 0;
}

int dara_begin_aps(dara_item* item, int) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    // aps_state is 1 after BEGIN, 2 after BODY and 0 after END. It is kept up even without a
    // listener, because BODY and END check it either way.
    st->aps_state = 1;
    if (!has_notify()) return 0;
    dara_item* it = item;
    std::u16string id, type;
    if (!read_string(&it, &id, kMaxText) || !read_string(&it, &type, kMaxText)) return DARA_ST_REFUSED;
    int inherit = 0;
    // The inheritance flag may be absent and then stays 0. An empty partition still counts as
    // having data if more follow.
    if (it && it->cursor && (it->remaining > 0 || it->more)) dara_d_e(&it, &inherit, 1, 0);
    apsInfo info = {};
    // Negative codes mark the structure elements (-1 begin, -2 body, -3 end); attributes use 1 to
    // 8.
    info.code = -1;
    info.word1.id_text = id.c_str();
    info.word2.type_text = type.c_str();
    info.word3.inherit = inherit;
    return notify(&info);
}

int dara_begin_aps_body(dara_item*, int) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (st->aps_state != 1) return DARA_ST_REFUSED;
    st->aps_state = 2;
    if (!has_notify()) return 0;
    apsInfo info = {};
    info.code = -2;
    // Preset, so a callee that leaves the id alone gets the base object id for this body.
    info.word2.object_id = st->base_object_id;
    const int result = notify(&info);
    // The callbacks are fetched again because the callee has run in between and may have changed
    // them.
    if (callBacks* cb = callbacks()) cb->geometryHook = info.word1.geometry_hook;
    // Pushed before the window box is checked, so a refused box still leaves an entry for END to
    // pop.
    dara_object_id_push(st);
    st->current_object_id = static_cast<int>(std::clamp<long>(
        info.word2.object_id, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    if (!info.window_flag) return result;

    // The view moves onto the box handed back.
    const float* box = info.word3.window;
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(box[i])) return DARA_ST_REFUSED;
    // A box without width or height is refused; one with its corners swapped passes.
    if (box[0] == box[2] || box[1] == box[3]) return DARA_ST_REFUSED;
    // Flushed while the old extent still holds. Then the order is extent, transform, clip, each
    // step building on the one before.
    em_pip_flush(st->device_handle, nullptr, nullptr);
    for (int i = 0; i < 4; i++) st->vdc_extent[i] = box[i];
    dara_update_transform();
    std::memcpy(st->vdc_clip, st->window, sizeof st->vdc_clip);
    return dara_update_clip(0);
}

int dara_end_aps(dara_item*, int) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    // Only state 1, a BEGIN without its BODY, is refused. State 0 must pass: after a nested
    // structure ends, the outer END finds 0 left by the inner one.
    if (st->aps_state == 1) return DARA_ST_REFUSED;
    st->aps_state = 0;
    if (!has_notify()) return 0;
    apsInfo info = {};
    info.code = -3;
    const int result = notify(&info);
    if (callBacks* cb = callbacks()) cb->geometryHook = nullptr;
    return dara_object_id_pop(st) == 0 ? result : DARA_ST_REFUSED;
}

int dara_c09(dara_item* item, int id, int length) {
    return id == 1 ? dara_aps_attr(item, length) : DARA_ST_REFUSED;
}

int dara_aps_attr(dara_item* item, int) {
    cgmState* st = dara_cur_state;
    if (!st) return DARA_ST_NOT_OPEN;
    if (!has_notify()) return 0;
    dara_item* it = item;
    std::u16string type;
    if (!read_string(&it, &type, kMaxType)) return DARA_ST_REFUSED;
    const int code = attribute_code(type);
    if (code < 0) return DARA_ST_REFUSED;
    if (!it || !it->cursor) return DARA_ST_REFUSED;
    skip_record_length(it);

    apsInfo info = {};
    info.code = code;
    std::u16string texts[3];
    std::vector<float> vdc;
    std::vector<int> device;
    if (code == 1) {
        int region_type = 0, max = 1;
        void* target = &region_type;
        // The target points at a local int, so the value is written there. The reals below start
        // from a null target instead, and the block that comes back is freed here.
        if (dara_d_sdr(&it, &max, &target, DARA_REP_INT) < 1) return DARA_ST_REFUSED;
        max = kMaxReals;
        void* reals = nullptr;
        const int n = dara_d_sdr(&it, &max, &reals, DARA_REP_F64);
        // An odd real at the end is dropped: 7 reals make 3 points. A count below 2, or a negative
        // one, gives no points and is refused once the block is freed.
        const int points = n / 2;
        if (points >= 1) {
            const auto* values = static_cast<const double*>(reals);
            vdc.resize(static_cast<std::size_t>(points) * 2);
            device.resize(vdc.size());
            const double* t = st->transform;
            for (int i = 0; i < points; i++) {
                const double x = values[2 * i], y = values[2 * i + 1];
                vdc[2 * i] = static_cast<float>(x);
                vdc[2 * i + 1] = static_cast<float>(y);
                // Worked out from the doubles, not the floats stored above. With t = {2, 0, 10, 0,
                // -2, 100}, the point (3, 4) lands on (16, 92).
                device[2 * i] = saturate_round(t[0] * x + t[1] * y + t[2]);
                device[2 * i + 1] = saturate_round(t[3] * x + t[4] * y + t[5]);
            }
        }
        DARA_FREE(reals);
        if (points < 1) return DARA_ST_REFUSED;
        info.region_type = region_type;
        info.point_count = points;
        // Both arrays belong to this call, so the callee must copy what it wants to keep.
        info.vdc_points = vdc.data();
        info.device_points = device.data();
    } else if (code == 2) {
        // Exactly four reals make the box.
        int max = 0;
        void* reals = nullptr;
        const int n = dara_d_sdr(&it, &max, &reals, DARA_REP_F64);
        if (n == 4 && reals)
            for (int i = 0; i < 4; i++)
                info.view[i] = static_cast<float>(static_cast<const double*>(reals)[i]);
        DARA_FREE(reals);
        if (n != 4) return DARA_ST_REFUSED;
    } else {
        // A linkuri takes up to three strings, the other names one. Missing strings are passed on
        // as empty, not refused.
        read_strings(&it, texts, code == 3 ? 3 : 1);
    }
    // Set for each code, so a region or view context hands over empty strings here, not null
    // pointers.
    for (int i = 0; i < 3; i++) info.text[i] = texts[i].c_str();
    return notify(&info);
}
