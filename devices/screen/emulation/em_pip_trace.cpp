// The trace GDP (-3000): one trace decoded from its element, placed on the
// device, and drawn at once, queued with its trace group, or reduced to its
// baseline; the display modes a trace needs and the test of its box
// against the clip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_prim.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_ds.h"

// Takes one trace element from encoded parameters to device output, with em_pip_trace as the entry
// and the other functions serving it. It reads the points and the data record, settles the colour
// arrays, turns scales and axes into device steps, then draws or queues. The state is em_pip_group
// or em_pip_display, depending on the open group. em_pip_display_flags must run before drawing,
// since it picks the parts and the sample range the drawing routines get. The sample and colour
// arrays belong to the local trace record and are released on each exit after they are read.
// Conversions to int go through em_pip_trunc, which maps NaN to 0 and saturates.
int em_pip_trunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN and out-of-range values get
// the treatment of em_pip_trunc.
int em_pip_round(double v) {
    return em_pip_trunc(v >= 0 ? v + 0.5 : v - 0.5);
}

namespace {

// Plain substring search, case-sensitive. A null argument or an empty word counts as not found, so
// an empty word does not match every text.
bool contains(const char16_t* text, const char* word) {
    if (!text || !word || !word[0]) return false;
    for (const char16_t* p = text; *p; p++) {
        const char16_t* a = p;
        // The cast keeps a char above 127 from turning negative, which could never equal a
        // char16_t.
        const char* b = word;
        while (*a && *b && *a == static_cast<unsigned char>(*b)) a++, b++;
        if (!*b) return true;
    }
    return false;
}

// Clear text: whether the next parameter is a point in parentheses.
bool next_is_point(const dara_item* it) {
    // Works on a copy of the cursor, so looking ahead consumes nothing and the decoder still sees
    // the separators and the parenthesis.
    const unsigned char* c = it->cursor;
    const unsigned char* limit = it->end ? it->end : c + (it->remaining > 0 ? it->remaining : 0);
    if (!c) return false;
    while (c < limit && *c && (*c == ' ' || *c == ',' || *c == '\t' || *c == '\r' || *c == '\n')) c++;
    return c < limit && *c == '(';
}

// Converting a double beyond the float range is undefined in C++, so the value is first cut to a
// bound just inside that range. Infinity becomes 3.4e38 and NaN becomes 0.
float to_float(double v) {
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -3.4e38, 3.4e38));
}

// The trace's data record, copied out of the element into a buffer of its
// own. Binary: a string whose partitions (a first byte of 255, then a 15-bit
// length whose top bit announces another partition) are joined in the copy,
// each length cut to the bytes that are there. Clear text: the rest of the
// parameter text, the quoted record.
std::vector<unsigned char> data_record(dara_item* it) {
    std::vector<unsigned char> out;
    if (!it) return out;
    if (it->encoding == DARA_CLEAR_TEXT) {
        unsigned char* c = it->cursor;
        unsigned char* limit = it->end ? it->end : c + (it->remaining > 0 ? it->remaining : 0);
        if (c && limit > c) out.assign(c, limit);
        // Stop at a terminator inside the text.
        auto nul = std::find(out.begin(), out.end(), 0);
        // When no zero byte is found, nul equals end() and the erase removes nothing.
        out.erase(nul, out.end());
        return out;
    }
    int b[2];
    // From here on a failed read returns the bytes gathered so far, so a truncated record still
    // yields its leading members.
    if (!dara_d_ui(&it, b, 1, 8)) return out;
    long length = b[0];
    bool more = false;
    if (length == 255) {
        if (!dara_d_ui(&it, b, 2, 8)) return out;
        // The bytes 0x81 0x00 give length 256 with another partition to follow; 0x01 0x00 gives
        // the same length as the last partition.
        length = ((b[0] << 8) | b[1]) & 0x7FFF;
        more = (b[0] & 0x80) != 0;
    }
    for (;;) {
        for (long k = 0; k < length; k++) {
            if (!dara_d_ui(&it, b, 1, 8)) return out;
            out.push_back(static_cast<unsigned char>(b[0]));
        }
        if (!more) break;
        if (!dara_d_ui(&it, b, 2, 8)) break;
        length = ((b[0] << 8) | b[1]) & 0x7FFF;
        more = (b[0] & 0x80) != 0;
    }
    return out;
}

// The next member of the record: at most `max` values into a tracked array.
template <typename T>
int member_array(dara_item** cursor, T** out, int rep) {
    // max goes in as the capacity and is read back as the number of values. target starts null and
    // comes back as an array that the caller then owns.
    int max = EM_PIP_MAX_VALUES;
    void* target = nullptr;
    const int got = dara_d_sdr(cursor, &max, &target, rep);
    // Every failure ends as a null pointer with count 0, so callers can store both results without
    // a check. An array handed over alongside a failure is freed here.
    if (got <= 0 || max <= 0 || !target) {
        DARA_FREE(target);
        *out = nullptr;
        return 0;
    }
    *out = static_cast<T*>(target);
    return std::min(max, EM_PIP_MAX_VALUES);
}

// Each exit of em_pip_trace after the sample array is read must pass through here, including the
// error returns of the colour derivation.
void release_arrays(em_pip_trace_rec* t) {
    em_pip_queue_release(t);
}

// Draws back to front: the density background first, then the fills, then the wiggle line, so that
// later parts stay visible over earlier ones.
void draw_at_once(void* device, em_pip_trace_rec* t, em_pip_state* s, bool may_use_trace_slot) {
    em_pip_flags f{};
    em_pip_display_flags(&f, t, *s);
    if (f.density) em_pip_bg(device, t, -1);
    // A device with a trace slot gets fills and wiggle in a single call, which replaces the
    // separate calls below. It needs at least one fill; a trace with only a wiggle takes the
    // ordinary route.
    if (may_use_trace_slot && s->fill_style != 2 && (f.negative_fill || f.positive_fill) && dara_cur_slots &&
        dara_cur_slots[DARA_SLOT_TRACE]) {
        em_pip_va_wig(device, t, s, f.first, f.end);
        return;
    }
    if (f.negative_fill) em_pip_va_negative(device, t, s, f.first, f.end);
    if (f.positive_fill) em_pip_va_positive(device, t, s, f.first, f.end);
    if (f.negative_wiggle || f.positive_wiggle) em_pip_wiggle(device, t, s, f.first, f.end);
}

}  // namespace

// Returns 0 when the trace is drawn, queued or suppressed, 100 when the item is missing or its
// count or first point can't be read, and otherwise the status of the colour derivation or of the
// baseline polyline.
int em_pip_trace(void* device, void* argument, void* record) {
    if (!em_pip_defaults_set) em_pip_defaults();
    const cgmState* st = dara_cur_state;
    // Level 1 drops the trace before anything is decoded, so neither the queue nor the group state
    // changes.
    if (st && st->trace_level == 1) return 0;
    auto* g = static_cast<dara_prim_gdp*>(record);
    const auto* request = static_cast<const dara_gdp_request*>(argument);
    if (!g || !g->item) return 100;
    // A cursor of our own: the element's record stays where it was.
    dara_item copy = *g->item;
    dara_item* it = &copy;
    int points = 0;
    double position[2] = {0, 0};
    if (it->encoding == DARA_CLEAR_TEXT && next_is_point(it)) {
        // Clear text may leave the count out: the points stand in parentheses.
        if (!dara_d_vdc(&it, position, 2, dara_ds)) return 100;
        // Only the first point places the trace. The others are read and thrown away because the
        // data record starts after them.
        while (next_is_point(it)) {
            double skip[2];
            if (!dara_d_vdc(&it, skip, 2, dara_ds)) break;
        }
    } else {
        if (!dara_d_i(&it, &points, 1, dara_ds.int_prec) || points < 1) return 100;
        if (!dara_d_vdc(&it, position, 2, dara_ds)) return 100;
        for (int k = 1; k < points; k++) {
            double skip[2];
            if (!dara_d_vdc(&it, skip, 2, dara_ds)) break;
        }
    }

    em_pip_trace_rec t{};
    t.position_x = to_float(position[0]);
    t.position_y = to_float(position[1]);
    std::vector<unsigned char> data = data_record(it);
    // The extra zero terminates the buffer but is left out of the length given to rec_item. An
    // empty record therefore has size 1 here, and r becomes null below. data must outlive r, which
    // reads from its storage.
    data.push_back(0);
    dara_item rec_item;
    dara_item_init(&rec_item, data.data(), static_cast<long>(data.size() - 1),
                   it->encoding == DARA_CLEAR_TEXT ? DARA_CLEAR_TEXT : DARA_BINARY);
    dara_item* r = data.size() > 1 ? &rec_item : nullptr;
    {
        // Members are read strictly in sequence: group id, m, samples, fill colours, density
        // colours. For the first two, target points at a local, so a single value lands there and
        // nothing needs freeing.
        int id = 0, max = 1;
        void* target = &id;
        if (r && dara_d_sdr(&r, &max, &target, DARA_REP_INT) > 0) t.group_id = id;
        double m = 1;
        max = 1;
        target = &m;
        if (r && dara_d_sdr(&r, &max, &target, DARA_REP_F64) > 0 && max > 0) t.m = to_float(m);
        // Written as a negated comparison so that NaN is caught as well as zero and negatives. m
        // is a divisor below, and 1 leaves the amplitudes unscaled.
        if (!(t.m > 0) || !std::isfinite(t.m)) t.m = 1;
    }
    if (r) t.sample_count = member_array(&r, &t.samples, DARA_REP_F32);

    const bool in_group = em_pip_open_group != 0;
    em_pip_state* s = in_group ? &em_pip_group : &em_pip_display;
    s->fill.h.drawing_mode = request ? request->drawing_mode : 3;
    // Read even when the colours are derived, because the density colours come after them in the
    // record. The decoded array is then discarded in favour of the derived one.
    if (r) t.fill_colour_count = member_array(&r, &t.fill_colours, DARA_REP_INT);
    if (s->fill_colours_derived) {
        DARA_FREE(t.fill_colours);
        t.fill_colours = nullptr;
        t.fill_colour_count = 0;
        const int status =
            em_pip_derive_colors(s->fill_slope, s->fill_offset, s->fill_min_index, s->fill_max_index,
                                 t.samples, t.sample_count, t.m, &t.fill_colours, &t.fill_colour_count);
        if (status != 0) {
            release_arrays(&t);
            return status;
        }
    }
    if (s->density_colours_derived) {
        const int status = em_pip_derive_colors(s->density_slope, s->density_offset, s->density_min_index,
                                                s->density_max_index, t.samples, t.sample_count, t.m,
                                                &t.density_colours, &t.density_colour_count);
        if (status != 0) {
            release_arrays(&t);
            return status;
        }
    } else if (r) {
        t.density_colour_count = member_array(&r, &t.density_colours, DARA_REP_INT);
    }

    // Id 0 stands for no open group, so a trace with group id 0 is never taken as a member.
    const bool of_group = em_pip_open_group != 0 && em_pip_open_group == t.group_id;
    // While the group's queue is still empty, a metafile whose description names this producer has
    // its group state replaced by the display state. This must come before geo is used, since the
    // placement reads the scales and axes from it.
    if (of_group && em_pip_queued == 0 && dara_cur_attr &&
        contains(dara_cur_attr->description, EM_PIP_PRODUCER))
        em_pip_state_copy(&em_pip_group, em_pip_display);
    em_pip_state* geo = of_group ? &em_pip_group : &em_pip_display;

    // Placement through the VDC-to-device transform.
    const double* x = st ? st->transform : nullptr;
    // The transform is x' = a*x + b*y + e and y' = c*x + d*y + f. Without a state it is the
    // identity.
    const double a = x ? x[0] : 1, b = x ? x[1] : 0, e = x ? x[2] : 0;
    const double c = x ? x[3] : 0, d = x ? x[4] : 1, f = x ? x[5] : 0;
    // Dividing by m here lets the stored samples be used raw. With scale 10, axis (1, 0), m 2 and
    // the identity transform the step is 5, so a sample of 4 lies 20 units from the baseline.
    const double ax = static_cast<double>(geo->amplitude_scale) * geo->amplitude_axis_x / t.m;
    const double ay = static_cast<double>(geo->amplitude_scale) * geo->amplitude_axis_y / t.m;
    const double sx = static_cast<double>(geo->sample_scale) * geo->sample_axis_x;
    const double sy = static_cast<double>(geo->sample_scale) * geo->sample_axis_y;
    // Steps are directions, not positions, so the translation e and f is applied to the origin
    // alone.
    t.amplitude_step_x = to_float(a * ax + b * ay);
    t.amplitude_step_y = to_float(c * ax + d * ay);
    t.sample_step_x = to_float(a * sx + b * sy);
    t.sample_step_y = to_float(c * sx + d * sy);
    t.origin_x = to_float(a * position[0] + b * position[1] + e);
    t.origin_y = to_float(c * position[0] + d * position[1] + f);

    // Level 2 replaces the trace by a straight line from its origin along the sample direction.
    // With origin x 10, step 0.5 and 1000 samples it ends at x 510.
    if (st && st->trace_level == 2) {
        dara_attr_line(&em_pip_display.line);
        dara_point pts[2] = {
            {em_pip_trunc(t.origin_x), em_pip_trunc(t.origin_y)},
            {em_pip_trunc(t.origin_x + static_cast<double>(t.sample_count) * t.sample_step_x),
             em_pip_trunc(t.origin_y + static_cast<double>(t.sample_count) * t.sample_step_y)}};
        dara_primitive p{};
        p.count = 2;
        p.points = pts;
        int status = 0;
        if (dara_cur_slots && dara_cur_slots[DARA_SLOT_POLYLINE])
            status = dara_cur_slots[DARA_SLOT_POLYLINE](device, &em_pip_display.line, &p);
        release_arrays(&t);
        return status;
    }

    if (!of_group) {
        dara_attr_line(&em_pip_display.line);
        dara_attr_fill(&em_pip_display.fill);
        DARA_FREE(em_pip_display.fill.pattern_colours);
        // Cleared right after the free, so the state, which outlives this trace, keeps no pointer
        // to released memory.
        em_pip_display.fill.pattern_colours = nullptr;
        draw_at_once(device, &t, &em_pip_display, false);
    } else if (em_pip_queue(EM_PIP_STORE, em_pip_queued + 1, &t) == 0) {
        em_pip_queued++;
    } else {
        draw_at_once(device, &t, &em_pip_group, true);
    }
    release_arrays(&t);
    return 0;
}

// Only ever clears *flag, so the caller sets it beforehand. lo and hi are in raw sample units,
// like the amplitude steps.
void em_pip_trace_box(const em_pip_trace_rec& t, double lo, double hi, int count, int* flag) {
    if (!flag) return;
    const double last = count > 0 ? count - 1 : 0;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool first = true;
    // All four corners are needed because either step may be slanted or negative. With origin
    // (100, 0), sample step (0, 1), amplitude step (5, 0), amplitudes -2 to 3 and 11 samples, the
    // box is x 90 to 115, y 0 to 10.
    for (double amp : {lo, hi})
        for (double s : {0.0, last}) {
            const double x = t.origin_x + s * t.sample_step_x + amp * t.amplitude_step_x;
            const double y = t.origin_y + s * t.sample_step_y + amp * t.amplitude_step_y;
            if (first) {
                xmin = xmax = x, ymin = ymax = y, first = false;
            } else {
                xmin = std::min(xmin, x), xmax = std::max(xmax, x);
                ymin = std::min(ymin, y), ymax = std::max(ymax, y);
            }
        }
    const int* clip = em_pip_group_clip;
    const bool group_clip =
        em_pip_display.density_null_mode == -1 || (em_pip_open_group != 0 && t.group_id == em_pip_open_group);
    if (!group_clip) {
        static const int none[4] = {0, 0, 0, 0};
        clip = dara_cur_state ? dara_cur_state->clip_box : none;
    }
    // The comparisons are strict, so a box that just touches the clip edge still counts as
    // visible.
    if (xmax < clip[0] || xmin > clip[2] || ymax < clip[1] || ymin > clip[3]) *flag = 0;
}

// Starts from what the state asks for and then only takes parts away: those without data, those
// whose amplitudes miss their limits and those outside the clip. t is not const because its
// amplitude step is flipped for a while below.
void em_pip_display_flags(em_pip_flags* out, em_pip_trace_rec* t, const em_pip_state& s) {
    em_pip_flags f{};
    f.density = s.density_position != 0;
    f.negative_fill = s.negative_fill_position != 0;
    f.positive_fill = s.positive_fill_position != 0;
    f.negative_wiggle = f.positive_wiggle = s.wiggle_position != 0;
    const bool has_samples = t->sample_count >= 1 && t->samples;
    if (!has_samples) f.negative_fill = f.positive_fill = f.negative_wiggle = f.positive_wiggle = 0;
    if (s.fill_style == 1 && !s.fill_colours_derived && (t->fill_colour_count < 1 || !t->fill_colours))
        f.negative_fill = f.positive_fill = 0;
    if (s.density_style == 1 && !s.density_colours_derived &&
        (t->density_colour_count < 1 || !t->density_colours))
        f.density = 0;
    const double m = t->m;
    const int limit = std::max(0, s.maximum_samples);
    // Samples past maximum_samples are ignored; a negative maximum counts as 0.
    const int n = has_samples ? std::min(t->sample_count, limit) : 0;
    auto any_line_or_fill = [&] {
        return f.negative_fill || f.positive_fill || f.negative_wiggle || f.positive_wiggle;
    };
    if (any_line_or_fill()) {
        double mn = 0, mx = 0;
        for (int i = 0; i < n; i++) {
            const double v = t->samples[i];
            if (i == 0 || v < mn) mn = v;
            if (i == 0 || v > mx) mx = v;
        }
        // The limits are given relative to m while the samples are raw, so the limits are scaled
        // up: 1.5 with m 200 means 300.
        const double wl = s.wiggle_lower * m, wu = s.wiggle_upper * m;
        if (f.positive_wiggle) {
            const double hi = std::min(mx, wu);
            if (hi < 0)
                f.positive_wiggle = 0;
            else
                em_pip_trace_box(*t, std::max(mn, wl), hi, n, &f.positive_wiggle);
        }
        if (f.negative_wiggle) {
            const double lo = std::max(mn, wl);
            if (lo >= 0)
                f.negative_wiggle = 0;
            else
                em_pip_trace_box(*t, lo, std::min(mx, wu), n, &f.negative_wiggle);
        }
        if (f.positive_fill)
            em_pip_trace_box(*t, std::max(mn, s.positive_fill_lower * m),
                             std::min(mx, s.positive_fill_upper * m), n, &f.positive_fill);
        if (f.negative_fill) {
            const float step_x = t->amplitude_step_x, step_y = t->amplitude_step_y;
            // A mirrored negative fill lies on the other side of the baseline, so its box is
            // tested with the step reversed. The step is restored afterwards because the drawing
            // routines use the same record.
            if (s.negative_fill_mirror == 1) t->amplitude_step_x = -step_x, t->amplitude_step_y = -step_y;
            em_pip_trace_box(*t, std::max(mn, s.negative_fill_lower * m),
                             std::min(mx, s.negative_fill_upper * m), n, &f.negative_fill);
            t->amplitude_step_x = step_x, t->amplitude_step_y = step_y;
        }
    }
    // Asked again because the box tests may have cleared the last flag; the range then stays 0 to
    // 0.
    if (any_line_or_fill()) {
        // With no vertical advance the clip's y range can't select samples, and the division below
        // would be by zero, so the whole trace is kept.
        if (t->sample_step_y == 0) {
            f.first = 0;
            f.end = n;
        } else {
            const int* clip = dara_cur_state ? dara_cur_state->clip_box : nullptr;
            const double y1 = clip ? clip[1] : 0, y2 = clip ? clip[3] : 0;
            // Solves the baseline's y for the sample index at both clip edges. With origin y 100,
            // step 2 and clip y 200 to 300 this gives 50 and 100, widened to 45 and 105 when there
            // are enough samples. A negative step yields them in reverse, hence the swap.
            int first = em_pip_trunc((y1 - t->origin_y) / t->sample_step_y);
            int end = em_pip_trunc((y2 - t->origin_y) / t->sample_step_y);
            if (end < first) std::swap(first, end);
            f.first = first > 5 ? first - 5 : 0;
            f.end = end < n - 5 ? end + 5 : n;
        }
    }
    // The density box runs over the colour count, not the sample count, because the background is
    // painted from the colours.
    if (f.density && s.density_interpolation == 0)
        em_pip_trace_box(*t, s.density_lower * m, s.density_upper * m,
                         std::min(t->density_colour_count, std::max(0, s.maximum_samples)), &f.density);
    *out = f;
}
