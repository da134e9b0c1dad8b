// PIP trace display settings: the defaults, the escapes -3000 to -3051 that
// change them, the trace groups they open and close, and the flush that
// draws a waiting group at the interpreter's fixed points.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/attributes/dara_attr_check.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"

// Keeps the trace display settings in two copies and decides when a waiting group is drawn.
// Escapes write em_pip_display; opening a group copies it into em_pip_group together with line,
// fill, clip box and colour table, so later escapes leave the waiting group's own copy alone.
// Drawing starts from the end escape or from em_pip_flush. Both run finish_group, which fetches
// the queued traces by id, draws them, closes the queue and resets the group state. The defaults
// must be in place first, so the first escape sets them.
em_pip_state em_pip_display;
em_pip_state em_pip_group;
int em_pip_open_group = 0;
// Pass direction of the positive parts: 0 walks the traces from the last id to the first, 1 from
// the first to the last. em_pip_order_neg is the same for the negative parts.
int em_pip_order_pos = 0;
int em_pip_order_neg = 1;
// Traces waiting in the queue. pass takes them to have the ids 1 to this count, so the count and
// the stored ids must agree.
int em_pip_queued = 0;
long em_pip_view_layouts = 0;
int em_pip_group_clip[4] = {0, 0, 0, 0};
// Zero makes the next escape run em_pip_defaults, which also resets the queue; em_pip_queue_dir
// clears it for that reason.
int em_pip_defaults_set = 0;

namespace {

// Leaves line, fill and the colour table untouched, so a caller that wants the table gone has to
// release it itself.
void set_defaults(em_pip_state* s) {
    s->sample_axis_x = 0, s->sample_axis_y = -1;
    s->amplitude_axis_x = 1, s->amplitude_axis_y = 0;
    s->sample_scale = 1, s->amplitude_scale = 1;
    s->wiggle_position = 1;
    s->positive_fill_position = s->negative_fill_position = s->density_position = 0;
    s->maximum_samples = EM_PIP_MAX_VALUES;
    s->wiggle_upper = 2, s->wiggle_lower = -2;
    s->positive_fill_lower = 0, s->positive_fill_upper = 1;
    s->negative_fill_lower = -1, s->negative_fill_upper = 0;
    s->negative_fill_mirror = 0;
    s->fill_style = 0;
    s->negative_fill_colour = dara_color{1, 0, 0};
    s->positive_fill_colour = dara_color{1, 0, 0};
    s->negative_fill_pattern = s->positive_fill_pattern = 0;
    s->half_sample_boundaries = 0;
    s->fill_colours_derived = 0;
    s->fill_slope = 1, s->fill_offset = 0;
    s->fill_min_index = 0, s->fill_max_index = 1;
    s->density_lower = -1, s->density_upper = 1;
    s->density_interpolation = 0;
    s->density_style = 0;
    s->density_null_mode = 0;
    s->density_null_colour = dara_color{1, 0, 0};
    s->spare_colour = dara_color{1, 0, 0};
    s->density_alignment = 0;
    s->density_colours_derived = 0;
    s->density_slope = 1, s->density_offset = 0;
    s->density_min_index = 0, s->density_max_index = 1;
}

void release_colour_table(em_pip_state* s) {
    DARA_FREE(s->colour_table);
    s->colour_table = nullptr;
    s->colour_table_count = 0;
}

// A scale or normaliser that is not a positive finite number becomes 1.
float positive_or_one(double v) {
    return std::isfinite(v) && v > 0 && v <= 3.4e38 ? static_cast<float>(v) : 1.0f;
}
// Converting a double outside float's range is undefined, so values are clamped first: 1e39
// becomes 3.4e38, and a NaN becomes 0.
float to_float(double v) {
    if (std::isnan(v)) return 0.0f;
    if (v > 3.4e38) return 3.4e38f;
    if (v < -3.4e38) return -3.4e38f;
    return static_cast<float>(v);
}

// The escape's data as a structured data record, read from a private copy of
// at most EM_PIP_ESCAPE_CAP bytes (the decoder writes into clear text as it
// goes; the element's own bytes are never changed).
class EscapeData {
public:
    explicit EscapeData(const dara_escape_record* rec) {
        long n = rec && rec->data && rec->length > 0 ? rec->length : 0;
        if (n > EM_PIP_ESCAPE_CAP) n = EM_PIP_ESCAPE_CAP;
        const bool clear = rec && rec->clear_text;
        const std::size_t lead = clear ? 1 : 0;
        // One byte in front for the quote in clear text and one zero byte behind; the length given
        // to the decoder leaves out that last zero.
        bytes_.assign(lead + static_cast<std::size_t>(n) + 1, 0);
        if (n > 0) std::memcpy(bytes_.data() + lead, rec->data, static_cast<std::size_t>(n));
        if (clear) {
            // Clear text arrives behind its opening quote: put a quote back.
            bytes_[0] = '"';
            // The last quote character in the data is taken as the closing one, and the opening
            // quote must be of the same kind. For data ending in an apostrophe, bytes_[0] becomes
            // an apostrophe; with no quote found, the double quote stays.
            for (long i = n; i > 0; i--)
                if (rec->data[i - 1] == '\'' || rec->data[i - 1] == '"') {
                    bytes_[0] = static_cast<unsigned char>(rec->data[i - 1]);
                    break;
                }
        }
        dara_item_init(&item_, bytes_.data(), static_cast<long>(bytes_.size() - 1),
                       clear ? DARA_CLEAR_TEXT : DARA_BINARY);
        // With no data the cursor stays null, and every later read yields 0 values without calling
        // the decoder.
        cursor_ = n > 0 ? &item_ : nullptr;
    }
    // The next member's values, at most `count`; how many were taken.
    int ints(int* out, int count) { return take(out, count, DARA_REP_INT); }
    int reals(double* out, int count) { return take(out, count, DARA_REP_F64); }

private:
    // The decoder gets the cursor by address, so each call goes on where the last one stopped and
    // the order of the reads must follow the order of the members. The result never exceeds count,
    // and 0 stands for failure as well as for the end of the data, so callers compare it with the
    // number they need.
    int take(void* out, int count, int rep) {
        if (!cursor_) return 0;
        int max = count;
        void* target = out;
        const int got = dara_d_sdr(&cursor_, &max, &target, rep);
        return got > 0 && max > 0 ? (max < count ? max : count) : 0;
    }
    std::vector<unsigned char> bytes_;
    dara_item item_ = {};
    // Points at item_ inside this same object, so an EscapeData must not be copied or moved: the
    // copy would read through the original's item.
    dara_item* cursor_ = nullptr;
};

// A colour member: one index, or three components in direct colour mode.
bool read_colours(EscapeData& d, dara_color* first, dara_color* second) {
    // Room for two colours of three components. In indexed mode the second colour starts at v[1],
    // in direct mode at v[3]. When too few values arrive, neither colour is changed.
    int v[6] = {0, 0, 0, 0, 0, 0};
    const int want = second ? 2 : 1;
    if (d.ints(v, want) < want) return false;
    const int step = dara_ds.color_mode == 0 ? 1 : 3;
    dara_color_set(v, first);
    if (second) dara_color_set(v + step, second);
    return true;
}

// The flush has to come before anything else here, because finish_group resets the open group and
// overwrites em_pip_group. The id and flags are passed by value and so survive it.
void begin_group(int id, int pos_flag, int neg_flag) {
    // Traces of an earlier group still waiting are drawn first, with their
    // own settings and order.
    if (em_pip_queued > 0)
        em_pip_flush(dara_cur_state ? dara_cur_state->device_handle : nullptr, nullptr, nullptr);
    em_pip_open_group = id;
    em_pip_order_pos = pos_flag;
    em_pip_order_neg = neg_flag;
    em_pip_queued = 0;
    const cgmState* st = dara_cur_state;
    // The clip box in force when the group opens; finish_group sets it again for the drawing,
    // which may happen after the clip has changed.
    for (int k = 0; k < 4; k++) em_pip_group_clip[k] = st ? st->clip_box[k] : 0;
    em_pip_state_copy(&em_pip_group, em_pip_display);
    dara_attr_line(&em_pip_group.line);
    if (dara_cur_attr && dara_cur_attr->metafile_version < 2) em_pip_group.line.type = 1;
    dara_attr_fill(&em_pip_group.fill);
    // The group keeps no pattern colours: the array is freed and the pointer cleared, so that
    // em_pip_state_copy can later overwrite the structure without losing memory.
    DARA_FREE(em_pip_group.fill.pattern_colours);
    em_pip_group.fill.pattern_colours = nullptr;
    // The colour table as it is now; without memory for it the group uses
    // the current table.
    const int count = st && st->colours ? st->colour_table_size : 0;
    if (count > 0) {
        auto* table = static_cast<int(*)[3]>(DARA_ALOC(static_cast<std::size_t>(count) * sizeof(int[3])));
        if (table) {
            // A private copy, so colour table changes made while the traces wait do not reach the
            // group. em_pip_group owns it until release_colour_table frees it.
            std::memcpy(table, st->colours, static_cast<std::size_t>(count) * sizeof(int[3]));
            em_pip_group.colour_table = table;
            em_pip_group.colour_table_count = count;
        }
    }
}

}  // namespace

// The target's own table is freed first, then the pointers brought in by the plain copy are
// cleared. Otherwise both states would own the same memory and it would be freed twice. The
// self-copy test keeps a state from losing its own table.
void em_pip_state_copy(em_pip_state* to, const em_pip_state& from) {
    if (to == &from) return;
    release_colour_table(to);
    *to = from;
    to->colour_table = nullptr;
    to->colour_table_count = 0;
    to->fill.pattern_colours = nullptr;
}

void em_pip_defaults() {
    release_colour_table(&em_pip_group);
    set_defaults(&em_pip_display);
    set_defaults(&em_pip_group);
    em_pip_open_group = 0;
    em_pip_order_pos = 0;
    em_pip_order_neg = 1;
    em_pip_queued = 0;
    // Unlike a plain close, this also clears a failed state, so the next store tries to open a
    // scratch file again.
    em_pip_queue_reset();
    em_pip_defaults_set = 1;
}

// Returns -1 for a null record or an unknown id, else 0. A known escape with too few values still
// returns 0 and leaves the settings concerned as they were, except -3002, which clears all
// positions first.
int em_pip_escapes(void*, void*, void* record) {
    const auto* rec = static_cast<const dara_escape_record*>(record);
    if (!rec) return -1;
    if (!em_pip_defaults_set) em_pip_defaults();
    em_pip_state& s = em_pip_display;
    EscapeData d(rec);
    double r[4];
    int v[4];
    switch (rec->id) {
        case -3000:
            if (d.reals(r, 4) == 4) {
                s.sample_axis_x = to_float(r[0]), s.sample_axis_y = to_float(r[1]);
                s.amplitude_axis_x = to_float(r[2]), s.amplitude_axis_y = to_float(r[3]);
            }
            return 0;
        case -3001:
            if (d.reals(r, 2) == 2)
                s.sample_scale = positive_or_one(r[0]), s.amplitude_scale = positive_or_one(r[1]);
            return 0;
        case -3002: {
            const int n = d.ints(v, 4);
            // Cleared first, so a part missing from the list is off. The values 2, 1 give
            // positive_fill_position 1 and wiggle_position 2, with the other two at 0; an empty
            // list turns everything off.
            s.wiggle_position = s.positive_fill_position = s.negative_fill_position = s.density_position = 0;
            for (int k = 0; k < n; k++) {
                const int pos = k + 1;
                switch (v[k]) {
                    case 2:
                        s.positive_fill_position = pos;
                        break;
                    case 3:
                        s.negative_fill_position = pos;
                        break;
                    case 4:
                        s.density_position = pos;
                        break;
                    default:
                        s.wiggle_position = pos;
                        break;
                }
            }
            return 0;
        }
        case -3003:
            if (d.ints(v, 1) == 1) s.maximum_samples = v[0] < 0 ? 0 : v[0];
            return 0;
        case -3010:
            // The upper limit comes first here and in -3030, while -3020 and -3021 give the lower
            // one first.
            if (d.reals(r, 2) == 2) s.wiggle_upper = to_float(r[0]), s.wiggle_lower = to_float(r[1]);
            return 0;
        case -3020:
            if (d.reals(r, 2) == 2)
                s.positive_fill_lower = to_float(r[0]), s.positive_fill_upper = to_float(r[1]);
            return 0;
        case -3021:
            if (d.reals(r, 2) == 2)
                s.negative_fill_lower = to_float(r[0]), s.negative_fill_upper = to_float(r[1]);
            return 0;
        case -3022:
            if (d.ints(v, 1) == 1) s.negative_fill_mirror = v[0];
            return 0;
        case -3023:
            if (d.ints(v, 1) == 1) s.fill_style = v[0];
            return 0;
        case -3024:
            read_colours(d, &s.positive_fill_colour, &s.negative_fill_colour);
            return 0;
        case -3025:
            // Negative comes before positive here, the reverse of the colours in -3024.
            if (d.ints(v, 2) == 2) s.negative_fill_pattern = v[0], s.positive_fill_pattern = v[1];
            return 0;
        case -3026:
            if (d.ints(v, 1) == 1) s.half_sample_boundaries = v[0];
            return 0;
        case -3027:
            if (d.ints(v, 1) == 1) s.fill_colours_derived = v[0];
            return 0;
        case -3028:
            if (d.reals(r, 2) == 2) {
                s.fill_slope = to_float(r[0]), s.fill_offset = to_float(r[1]);
                // The index range is optional: slope and offset take effect even when these two
                // integers are missing.
                if (d.ints(v, 2) == 2) s.fill_min_index = v[0], s.fill_max_index = v[1];
            }
            return 0;
        case -3030:
            if (d.reals(r, 2) == 2) s.density_upper = to_float(r[0]), s.density_lower = to_float(r[1]);
            return 0;
        case -3031:
            if (d.ints(v, 1) == 1) s.density_interpolation = v[0];
            return 0;
        case -3032:
            if (d.ints(v, 1) == 1) s.density_style = v[0];
            return 0;
        case -3033:
            if (d.ints(v, 1) == 1) {
                // Read into a copy, so mode and colour change together or not at all.
                dara_color c = s.density_null_colour;
                if (read_colours(d, &c, nullptr)) s.density_null_mode = v[0], s.density_null_colour = c;
            }
            return 0;
        case -3034:
            read_colours(d, &s.spare_colour, nullptr);
            return 0;
        case -3035:
            if (d.ints(v, 1) == 1) s.density_alignment = v[0];
            return 0;
        case -3036:
            if (d.ints(v, 1) == 1) s.density_colours_derived = v[0];
            return 0;
        case -3037:
            if (d.reals(r, 2) == 2) {
                s.density_slope = to_float(r[0]), s.density_offset = to_float(r[1]);
                if (d.ints(v, 2) == 2) s.density_min_index = v[0], s.density_max_index = v[1];
            }
            return 0;
        case -3040: {
            // Starting from the current values lets a short record keep the rest: with only an id
            // given, the two order flags stay as they are. Up to five members are read but only
            // the first three are used, and a group is begun even when none is present.
            int id = em_pip_open_group, pos = em_pip_order_pos, neg = em_pip_order_neg;
            int* targets[3] = {&id, &pos, &neg};
            for (int k = 0; k < 5; k++) {
                int value = 0;
                if (d.ints(&value, 1) < 1) break;
                if (k < 3) *targets[k] = value;
            }
            begin_group(id, pos, neg);
            return 0;
        }
        case -3041:
            em_pip_end_group(dara_cur_state ? dara_cur_state->device_handle : nullptr);
            return 0;
        case -3050:
        case -3051:
            return 0;
        default:
            return -1;
    }
}

namespace {

using draw_fn = int (*)(void*, em_pip_trace_rec*, em_pip_state*, int, int);

// One pass over the queued traces: down (N to 1) or up (1 to N), calling the
// routines whose flag is set, in the order given.
enum Part { kNegFill, kNegWiggle, kPosFill, kPosWiggle, kWholeWiggle };
// With three traces, down visits 3, 2, 1 and up visits 1, 2, 3. The flags are worked out anew for
// each trace from the group's settings, and a trace that cannot be fetched is skipped without
// ending the pass.
void pass(void* device, bool down, const Part* parts, int count) {
    const int n = em_pip_queued;
    for (int k = 0; k < n; k++) {
        const int id = down ? n - k : k + 1;
        em_pip_trace_rec t{};
        if (em_pip_queue(EM_PIP_FETCH, id, &t) != 0) continue;
        em_pip_flags f{};
        em_pip_display_flags(&f, &t, em_pip_group);
        for (int p = 0; p < count; p++) {
            switch (parts[p]) {
                case kNegFill:
                    if (f.negative_fill) em_pip_va_negative(device, &t, &em_pip_group, f.first, f.end);
                    break;
                case kPosFill:
                    if (f.positive_fill) em_pip_va_positive(device, &t, &em_pip_group, f.first, f.end);
                    break;
                case kNegWiggle:
                    if (f.negative_wiggle) em_pip_wiggle_neg(device, &t, &em_pip_group, f.first, f.end);
                    break;
                case kPosWiggle:
                    if (f.positive_wiggle) em_pip_wiggle_pos(device, &t, &em_pip_group, f.first, f.end);
                    break;
                case kWholeWiggle:
                    // When both halves are wanted, a single call draws the whole curve; otherwise
                    // just the half whose flag is set.
                    if (f.positive_wiggle && f.negative_wiggle)
                        em_pip_wiggle(device, &t, &em_pip_group, f.first, f.end);
                    else if (f.positive_wiggle)
                        em_pip_wiggle_pos(device, &t, &em_pip_group, f.first, f.end);
                    else if (f.negative_wiggle)
                        em_pip_wiggle_neg(device, &t, &em_pip_group, f.first, f.end);
                    break;
            }
        }
        // Every successful fetch needs this. If the queue still caches the record, the arrays stay
        // with the cache and only t's pointers are cleared; otherwise they are freed here.
        em_pip_queue_release(&t);
    }
}

// Equal flags draw everything in one pass, so a trace is complete before the next begins.
// Different flags take two passes, the downward one first: with the default 0 and 1 and three
// traces, the positive parts go 3, 2, 1 and then the negative parts 1, 2, 3. The end escape draws
// the wiggle after both fills, a flush draws each half after its own fill.
void draw_group(void* device, bool at_end_escape) {
    static const Part kCompleteEnd[] = {kNegFill, kPosFill, kWholeWiggle};
    static const Part kCompleteFlush[] = {kNegFill, kNegWiggle, kPosFill, kPosWiggle};
    static const Part kPositive[] = {kPosFill, kPosWiggle};
    static const Part kNegative[] = {kNegFill, kNegWiggle};
    const Part* complete = at_end_escape ? kCompleteEnd : kCompleteFlush;
    const int complete_n = at_end_escape ? 3 : 4;
    const int a = em_pip_order_pos, b = em_pip_order_neg;
    if (a == 0 && b == 0) {
        pass(device, true, complete, complete_n);
    } else if (a == 1 && b == 1) {
        pass(device, false, complete, complete_n);
    } else if (a == 0 && b == 1) {
        pass(device, true, kPositive, 2);
        pass(device, false, kNegative, 2);
    } else if (a == 1 && b == 0) {
        pass(device, true, kNegative, 2);
        pass(device, false, kPositive, 2);
    }
}

// The order matters: the group's clip is set before drawing and the current one put back after it,
// and em_pip_group is overwritten only at the end because the drawing reads it. The final copy
// also frees the group's colour table.
void finish_group(void* device, bool at_end_escape, bool old_style) {
    if (dara_cur_slots && dara_cur_slots[DARA_SLOT_CLIP_RECTANGLE]) {
        int scratch = 0;
        dara_clip_record clip{em_pip_group_clip[0], em_pip_group_clip[1], em_pip_group_clip[2],
                              em_pip_group_clip[3], 0};
        dara_cur_slots[DARA_SLOT_CLIP_RECTANGLE](device, &scratch, &clip);
    }
    if (old_style) {
        em_pip_oldstyle_final(device);
    } else {
        if (em_pip_group.density_position != 0) em_pip_bg(device, nullptr, -1);
        draw_group(device, at_end_escape);
    }
    if (dara_cur_slots && dara_cur_slots[DARA_SLOT_CLIP_RECTANGLE] && dara_cur_state) {
        int scratch = 0;
        const int* cb = dara_cur_state->clip_box;
        dara_clip_record clip{cb[0], cb[1], cb[2], cb[3], 0};
        dara_cur_slots[DARA_SLOT_CLIP_RECTANGLE](device, &scratch, &clip);
    }
    // Frees the cached records and closes the scratch file, so the traces cannot be fetched again
    // after this.
    em_pip_queue(EM_PIP_CLOSE, 0, nullptr);
    em_pip_queued = 0;
    em_pip_open_group = 0;
    em_pip_state_copy(&em_pip_group, em_pip_display);
}

}  // namespace

void em_pip_end_group(void* device) {
    finish_group(device, true, false);
}

int em_pip_flush(void* device, void*, void*) {
    if (!em_pip_defaults_set || em_pip_queued <= 0) {
        // A group that ends with nothing drawn: its colour table goes with it.
        em_pip_open_group = 0;
        release_colour_table(&em_pip_group);
        return 0;
    }
    // The drawing style is chosen from the live settings in em_pip_display, not from the group's
    // copy.
    finish_group(device, false, em_pip_display.density_null_mode == -1);
    return 0;
}

int em_pip_queue_active() {
    // All three must hold, so a group that is open but has no trace stored yet counts as inactive,
    // as does one whose id is 0 or below.
    return em_pip_defaults_set && em_pip_open_group > 0 && em_pip_queued > 0 ? 1 : 0;
}
