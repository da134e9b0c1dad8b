// A whole trace handed to a device's own trace slot (26): the style record
// (line and fill colours) and the geometry record (baseline, orientation,
// the clamped amplitudes as device offsets).
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/manager/dara_state.h"

// Clamps the samples from first up to end, turns them into device offsets and passes them with the
// style record to the trace slot, whose status is returned. With no samples in range or no trace
// slot it returns 0 and draws nothing; a failed allocation returns 301.
int em_pip_va_wig(void* device, em_pip_trace_rec* t, em_pip_state* s, int first, int end) {
    if (!t || !s || !t->samples || t->sample_count < 1) return 0;
    if (first < 0) first = 0;
    if (end > t->sample_count) end = t->sample_count;
    if (first >= end) return 0;
    if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_TRACE]) return 0;

    em_pip_trace_style style{};
    style.header0 = s->line.h.highlight;
    style.header1 = s->line.h.transparency;
    style.drawing_mode = s->line.h.drawing_mode;
    style.wiggle = s->wiggle_position != 0 ? 1 : 0;
    style.line_width = s->line.width;
    style.line_colour = s->line.colour;
    // Mode 3 means one constant colour per side, mode 1 a colour per sample; mode 0, with both
    // fills off, leaves the colour array null.
    style.fill_mode = s->fill_style == 0 ? 3 : 1;
    if (s->positive_fill_position == 0 && s->negative_fill_position == 0) style.fill_mode = 0;

    em_pip_trace_geometry geo{};
    geo.baseline_x = em_pip_trunc(t->origin_x + first * static_cast<double>(t->sample_step_x));
    geo.baseline_y = em_pip_trunc(t->origin_y + first * static_cast<double>(t->sample_step_y));
    if (t->sample_step_x > 0)
        geo.orientation = 0;
    else if (t->sample_step_x < 0)
        geo.orientation = 2;
    else
        geo.orientation = t->sample_step_y > 0 ? 1 : 3;
    // For a trace along one device axis the other component is zero, so the sum is the signed
    // step.
    geo.sample_step = t->sample_step_x + t->sample_step_y;
    const double unit = static_cast<double>(t->amplitude_step_x) + t->amplitude_step_y;

    const int count = end - first;
    const std::size_t bytes = (static_cast<std::size_t>(count) + 1) * sizeof(int);
    int* amplitudes = static_cast<int*>(Dara_aloc("em_pip_va_wig", 111, bytes));
    if (!amplitudes) return 301;
    int* colours = nullptr;
    if (style.fill_mode != 0) {
        colours = static_cast<int*>(Dara_aloc("em_pip_va_wig", 120, bytes));
        if (!colours) {
            DARA_FREE(amplitudes);
            return 301;
        }
    }
    // The bounds are scaled by m into raw sample units: an upper bound of 1.5 with m 32767 clamps
    // at 49150.5.
    const double m = t->m;
    const double lo = s->wiggle_lower * m, hi = s->wiggle_upper * m;
    const std::uint32_t positive = em_pip_state_colour(s->positive_fill_colour, s);
    const std::uint32_t negative = em_pip_state_colour(s->negative_fill_colour, s);
    for (int i = first; i < end; i++) {
        double v = t->samples[i];
        if (v < lo) v = lo;
        if (v > hi) v = hi;
        amplitudes[i - first] = em_pip_round(v * unit);
        if (!colours) continue;
        int c;
        // A sample on a side whose fill is off gets -1, which em_pip_resolve_colors leaves
        // untouched.
        if ((v < 0 && s->negative_fill_position == 0) || (v > 0 && s->positive_fill_position == 0))
            c = -1;
        else if (style.fill_mode == 3)
            c = static_cast<int>(v >= 0 ? positive : negative);
        else  // beyond a short colour array the samples take index 0, as the vector fills do
            c = i < t->fill_colour_count && t->fill_colours ? t->fill_colours[i] : 0;
        colours[i - first] = c;
    }
    if (style.fill_mode == 1) em_pip_resolve_colors(colours, count);
    // In mode 3 the first two entries carry the positive and negative colours. The spare element
    // in bytes keeps colours[1] in bounds even for a single sample.
    if (style.fill_mode == 3) {
        colours[0] = s->positive_fill_position == 0 ? -1 : static_cast<int>(positive);
        colours[1] = s->negative_fill_position == 0 ? -1 : static_cast<int>(negative);
    }
    style.colours = colours;
    geo.count = count;
    geo.amplitudes = amplitudes;
    // Both arrays are freed right after the call, so the device must not keep the pointers.
    const int status = dara_cur_slots[DARA_SLOT_TRACE](device, &style, &geo);
    DARA_FREE(amplitudes);
    DARA_FREE(colours);
    return status;
}
