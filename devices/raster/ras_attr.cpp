// The interpreter's attribute records turned into the renderer's setters,
// each handed over only when it differs from what the device handed last.
#include <cmath>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_state.h"
#include "raster/swr_display_list.h"

namespace {

// Slot 0 only fills the array, since set_cap swaps a cap outside 1..5 for 2 before indexing. The
// two tables differ for cap 1 alone: a line gets 2, an edge gets 0.
const int kCapMap[6] = {2, 2, 2, 3, 0, 1};      // line caps 1..5
const int kEdgeCapMap[6] = {2, 0, 2, 3, 0, 1};  // edge caps 1..5
// Joins 1..4 onto the renderer's 0 mitre, 1 round, 2 bevel, as the screen
// draws them: 2 mitre, 3 round, 4 bevel, and 1 (unspecified) bevel.
const int kJoinMap[5] = {2, 2, 0, 1, 2};

// Line type to dash index; a type without a row in the dash table is drawn
// solid, reported once a page.
void set_type(ras_state* s, int type, int dash_count, const int* dashes, float scale, bool define) {
    // A negative type is handed on even when repeated, because its dash lengths arrive with the
    // record and may differ under the same number.
    if (type == s->line_type && type >= 0) return;
    s->line_type = type;
    // Positive types map to one less than themselves, so 1 gives index 0; negative ones start at
    // 100, so -1 becomes 101 and then index 100. With the limit of 256, types from -157 to 257 are
    // accepted, and 0 shares index 0 with type 1.
    const long t = type < 0 ? 100L - type : type;
    const long index = t == 0 ? 0 : t - 1;
    if (index < 0 || index > 256) {
        if (!s->bad_dash_warned) log_report(100, "ras: line type %d has no dash style, drawn solid\n", type);
        s->bad_dash_warned = 1;
        swr_set_dash(0);
        return;
    }
    // The style is defined before it is selected below. Index 0, the one used for solid, is left
    // out so that no record can redefine it.
    if (define && dash_count > 0 && dashes && index > 0) {
        std::int32_t lengths[64];
        const int n = dash_count > 64 ? 64 : dash_count;
        for (int i = 0; i < n; i++) {
            // Scaled lengths are cut to whole numbers and kept at 1 or more: 5 at scale 1.5 gives
            // 7, and 1 at 0.5 gives 1. The upper test comes before the cast because converting an
            // out-of-range double is undefined.
            const double v = static_cast<double>(dashes[i]) * static_cast<double>(scale);
            std::int32_t l = v >= 2147483647.0 ? INT32_MAX : (v > 1 ? static_cast<std::int32_t>(v) : 1);
            lengths[i] = l < 1 ? 1 : l;
        }
        swr_define_dash_style(static_cast<std::int32_t>(index), n, lengths);
    }
    swr_set_dash(static_cast<std::int32_t>(index));
}

void set_cap(ras_state* s, int cap, int dash_cap, const int* map) {
    if (cap == s->line_cap && dash_cap == s->dash_cap) return;
    s->line_cap = cap;
    s->dash_cap = dash_cap;
    const int c = cap >= 1 && cap <= 5 ? cap : 2;
    // Dash caps 1..3 become 0..2; anything else becomes 1, the same as dash cap 2.
    const int d = dash_cap >= 1 && dash_cap <= 3 ? dash_cap - 1 : 1;
    swr_set_line_cap(map[c], d);
}

void hand_join(ras_state* s) {
    const int j = s->line_join >= 1 && s->line_join <= 4 ? s->line_join : 1;
    // The limit as given: a join is mitred when 1 / sin of half its angle is at most the limit.
    swr_set_line_join(kJoinMap[j], s->miter_limit);
}

// The renderer takes join and limit in one call, so when both change hand_join runs twice: first
// with the new join and the old limit, then with both new.
void set_join(ras_state* s, int join, float miter) {
    if (join != s->line_join) {
        s->line_join = join;
        hand_join(s);
    }
    if (miter != s->miter_limit) {
        s->miter_limit = miter;
        hand_join(s);
    }
}

// The width is remembered in hundredths but handed over whole: 250 is 2.5 and goes out as 3.
void set_width(ras_state* s, int hundredths) {
    if (hundredths == s->line_width) return;
    s->line_width = hundredths;
    swr_set_line_width(ras_round(hundredths / 100.0));
}

void set_line_colour(ras_state* s, std::uint32_t colour) {
    // Every 32-bit value can be a real colour, so line_valid, not a reserved colour, tells that
    // none has been handed over yet.
    if (s->line_valid && colour == s->line_colour) return;
    s->line_valid = true;
    s->line_colour = colour;
    swr_set_line_color(static_cast<std::int32_t>(colour));
}

}  // namespace

float ras_mode_value() {
    return dara_cur_state ? dara_cur_state->alpha : 1.0f;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values beyond int are
// pinned to its ends before the cast.
int ras_round(double v) {
    if (!(v == v)) return 0;
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(r);
}

// Adapts the mode to the colour type, taken as 4 without a state: mode 1 becomes 7 for types 0, 1
// and 3, and 7 becomes 1 for types 2 and 4. Nothing is remembered here, so each call reaches the
// renderer, with the value in hundredths: 0.5 goes out as 50.
void ras_set_draw_mode(ras_state* s, int mode, float value) {
    const long ct = s ? s->model.colour_type : 4;
    if (ct == 0 || ct == 1) {
        if (mode == 1)
            mode = 7;
        else if (mode == 6)
            mode = 9;
    } else if (ct == 3) {
        if (mode == 1) mode = 7;
    } else if (ct == 2 || ct == 4) {
        if (mode == 7) mode = 1;
    }
    const float v = value * 100.0f;
    swr_set_draw_mode(mode, v >= 2147483647.0f
                                ? INT32_MAX
                                : (v <= -2147483648.0f ? INT32_MIN : static_cast<std::int32_t>(v)));
}

void ras_set_line_attr(ras_state* s, const dara_line_attr* a) {
    if (!s || !a) return;
    ras_set_draw_mode(s, a->h.drawing_mode, ras_mode_value());
    set_line_colour(s, a->colour);
    set_type(s, a->type, a->dash_count, a->dashes, a->dash_scale, true);
    set_cap(s, a->cap, a->dash_cap, kCapMap);
    set_join(s, a->join, a->mitre_limit);
    set_width(s, a->width);
}

void ras_set_fill_attr(ras_state* s, const dara_fill_attr* f) {
    if (!s || !f) return;
    // Edges use the same remembered pen fields as ras_set_line_attr, so a line drawn afterwards is
    // compared with what the edge left behind. Only a negative edge type brings its own dash
    // lengths; a positive one selects the style already held at its index.
    if (f->edge_visible) {
        set_type(s, f->edge_type, f->edge_dash_count, f->edge_dashes, f->edge_dash_scale, f->edge_type < 0);
        set_cap(s, f->edge_cap, f->edge_dash_cap, kEdgeCapMap);
        set_join(s, f->edge_join, f->mitre_limit);
        set_width(s, f->edge_width);
        set_line_colour(s, f->edge_colour);
        // Caps and joins outside their ranges reach the renderer as given too
        // (it keeps what it knows and passes over the rest).
        if (f->edge_cap < 1 || f->edge_cap > 5 || f->edge_dash_cap < 1 || f->edge_dash_cap > 3)
            swr_set_line_cap(f->edge_cap, f->edge_dash_cap);
        if (f->edge_join < 1 || f->edge_join > 4) swr_set_line_join(f->edge_join, s->miter_limit);
    } else if (f->interior_style == 0) {
        if (s->line_type != 1) {
            s->line_type = 1;
            swr_set_dash(0);
        }
        // The cap of 21474836 keeps px * 100 within int, as line_width is held in hundredths. A
        // fraction is dropped, so 1.7 gives px 1 and a stored width of 100.
        const double min_width = dara_cur_state ? dara_cur_state->min_line_width : 1.0;
        const int px =
            min_width >= 2147483647.0 / 100 ? 21474836 : (min_width > 0 ? static_cast<int>(min_width) : 0);
        if (px * 100 != s->line_width) {
            s->line_width = px * 100;
            swr_set_line_width(px);
        }
        set_line_colour(s, f->fill_colour);
    }
    if (!s->fill_valid || f->fill_colour != s->fill_colour) {
        s->fill_valid = true;
        s->fill_colour = f->fill_colour;
        swr_set_fill_color(static_cast<std::int32_t>(f->fill_colour));
    }
    ras_set_draw_mode(s, f->h.drawing_mode, ras_mode_value());
}
