// Old-style trace runs: GDP -4 sets up a whole run (positions, axes, scales,
// bounds, display modes, sample format) in the display state, and each GDP
// -5 carries the raw big-endian samples of the next trace. With a density
// background the traces wait in the trace queue, so that the bands around a
// trace are drawn before its fills and wiggle.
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

namespace {

// The run parameters of the last GDP -4.
struct Run {
    // Stays false until a complete GDP -4 has been read; em_oldpipt does nothing before that.
    bool set = false;
    double origin_x = 0, origin_y = 0;
    double step_x = 0, step_y = 0;
    int samples = 0;
    int format = 0;
    bool colour_values = false;
    // Index of the position the next trace is placed at, counted in steps from the origin.
    int position = 0;
    int per_position_reload = 0, per_position_counter = 0;
    int skip_counter = 0;
    bool first_trace = false;
};
// Written whole by em_pip_gdp4; em_oldpipt then advances the position and both counters with each
// trace, so the order of the calls matters.
Run g_run;

// The layout of one sample in the data, and the divisor that brings a full-scale sample to about
// 1.
struct Format {
    int bytes;         // of one sample
    double m;          // amplitude normaliser
    int colour_bytes;  // of the colour value after each sample
};
// Formats 0 to 5; any other reads as format 0.
constexpr Format kFormats[6] = {{2, 32767, 0}, {4, 2147483648.0, 0}, {4, 1, 0},
                                {1, 127, 0},   {2, 32767, 2},        {1, 127, 1}};

// The returned entry fixes how many bytes each sample takes, so the decoding must fall back to
// format 0 in the same cases.
const Format& format_of(int f) {
    return kFormats[f >= 0 && f <= 5 ? f : 0];
}

// Converting a double beyond the float range is undefined, so values are held just inside it; NaN
// becomes 0 because clamp would pass it through.
float to_float(double v) {
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -3.4e38, 3.4e38));
}

bool any_line_or_fill(const em_pip_state& s) {
    return s.negative_fill_position != 0 || s.wiggle_position != 0 || s.positive_fill_position != 0;
}

// A queued trace drawn complete: fills and wiggle, through the trace slot
// when the device has one (never for a pattern fill, which it cannot carry).
void draw_trace(void* device, em_pip_trace_rec* t) {
    // Negative fill, positive fill and wiggle are drawn in that order, so the wiggle lies on top.
    // On the trace slot path one call carries them all, since the style record has its own wiggle
    // flag.
    em_pip_state* s = &em_pip_display;
    em_pip_flags f{};
    em_pip_display_flags(&f, t, *s);
    // A trace with a wiggle but no fill takes the vector path even if the device has a trace slot.
    if ((f.negative_fill || f.positive_fill) && s->fill_style != 2 && dara_cur_slots &&
        dara_cur_slots[DARA_SLOT_TRACE]) {
        em_pip_va_wig(device, t, s, f.first, f.end);
        return;
    }
    if (f.negative_fill) em_pip_va_negative(device, t, s, f.first, f.end);
    if (f.positive_fill) em_pip_va_positive(device, t, s, f.first, f.end);
    if (f.negative_wiggle || f.positive_wiggle) em_pip_wiggle(device, t, s, f.first, f.end);
}

// The bytes of the GDP's data, copied: the element itself is never changed,
// so a replay reads the same samples.
std::vector<unsigned char> data_bytes(const dara_prim_gdp* g) {
    // Reads bytes_left bytes one at a time and stops at the first failed read, so the result may
    // be shorter than bytes_left. A null record, a null item or no bytes left gives an empty
    // vector.
    std::vector<unsigned char> out;
    if (!g || !g->item || g->bytes_left <= 0) return out;
    dara_item copy = *g->item;
    dara_item* it = &copy;
    out.reserve(static_cast<std::size_t>(g->bytes_left));
    for (int k = 0; k < g->bytes_left; k++) {
        int b = 0;
        if (!dara_d_ui(&it, &b, 1, 8)) break;
        out.push_back(static_cast<unsigned char>(b));
    }
    return out;
}

// A big-endian value of `bytes` bytes at p, signed or unsigned.
long long read_be(const unsigned char* p, int bytes, bool is_signed) {
    // The bytes are shifted in from the most significant end. For a signed value with its top bit
    // set the upper bits are then filled with ones: FF FE gives 0xFFFE and becomes -2. The test
    // for fewer than 8 bytes avoids a shift by the full width.
    unsigned long long v = 0;
    for (int k = 0; k < bytes; k++) v = (v << 8) | p[k];
    if (is_signed && bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~0ULL << (8 * bytes);
    return static_cast<long long>(v);
}

// Formats 0 and 4 share the default branch, a signed 16-bit value. The caller must have at least
// the format's sample bytes at p.
double sample_value(const unsigned char* p, int format) {
    switch (format) {
        case 1:
            return static_cast<double>(read_be(p, 4, true));
        case 2: {
            const auto bits = static_cast<std::uint32_t>(read_be(p, 4, false));
            // The bit pattern is copied into a float; infinities and NaN become 0, so they cannot
            // spread into the drawing coordinates.
            float f;
            std::memcpy(&f, &bits, 4);
            return std::isfinite(f) ? f : 0.0;
        }
        case 3:
        case 5:
            return static_cast<double>(read_be(p, 1, true));
        default:
            return static_cast<double>(read_be(p, 2, true));
    }
}

}  // namespace

// Reads the whole parameter list into locals, then fills the display state and g_run, copies the
// display state to em_pip_group and restarts the trace queue. A null record or a short list
// returns 103 with the settings kept. An empty mode mask also returns 103, but the run is set up
// with the wiggle alone.
int em_pip_gdp4(void* device, void* argument, void* record) {
    (void)argument;
    // The flush comes before the record is checked, so it happens even when the record is
    // rejected; its result is what a good record returns.
    int result = em_pip_flush(device, nullptr, nullptr);
    auto* g = static_cast<dara_prim_gdp*>(record);
    if (!g || !g->item) return 103;
    dara_item copy = *g->item;
    dara_item* it = &copy;
    double origin[2], sample_axis[2], amplitude_axis[2], step_dir[2];
    int dropped = 0, bits = 0, format = 0, n = 0, d17 = 0, d18 = 0, null_index = 0, per_position = 0;
    double sample_scale, amplitude_scale, step_factor, bias, wiggle_upper, wiggle_lower, density_upper,
        density_lower;
    // The order of the calls is the order of the values in the record. The chain stops at the
    // first failure, and the uninitialised locals are used only after ok has been tested.
    const bool ok =
        dara_d_vdc(&it, origin, 2, dara_ds) && dara_d_vdc(&it, sample_axis, 2, dara_ds) &&
        dara_d_vdc(&it, amplitude_axis, 2, dara_ds) && dara_d_vdc(&it, step_dir, 2, dara_ds) &&
        dara_d_i(&it, &dropped, 1, dara_ds.int_prec) && dara_d_r(&it, &sample_scale, 1, dara_ds) &&
        dara_d_r(&it, &amplitude_scale, 1, dara_ds) && dara_d_r(&it, &step_factor, 1, dara_ds) &&
        dara_d_r(&it, &bias, 1, dara_ds) && dara_d_r(&it, &wiggle_upper, 1, dara_ds) &&
        dara_d_r(&it, &wiggle_lower, 1, dara_ds) && dara_d_i(&it, &bits, 1, dara_ds.int_prec) &&
        dara_d_e(&it, &format, 1, 0) && dara_d_i(&it, &n, 1, dara_ds.int_prec) &&
        dara_d_r(&it, &density_upper, 1, dara_ds) && dara_d_r(&it, &density_lower, 1, dara_ds) &&
        dara_d_i(&it, &d17, 1, dara_ds.int_prec) && dara_d_i(&it, &d18, 1, dara_ds.int_prec) &&
        dara_d_i(&it, &null_index, 1, dara_ds.int_prec) && dara_d_i(&it, &per_position, 1, dara_ds.int_prec);
    if (!ok) return 103;  // a list that ends early changes no setting

    // The defaults are loaded first, because the assignments below would otherwise be overwritten.
    em_pip_defaults();
    em_pip_state& s = em_pip_display;
    const bool colour_values = format == 4 || format == 5;
    s.sample_axis_x = to_float(sample_axis[0]), s.sample_axis_y = to_float(sample_axis[1]);
    s.amplitude_axis_x = to_float(amplitude_axis[0]), s.amplitude_axis_y = to_float(amplitude_axis[1]);
    s.sample_scale = to_float(sample_scale);
    s.amplitude_scale = to_float(amplitude_scale);
    // Only the low seven bits select a display, so a mask of 0x80 counts as empty.
    if ((bits & 0x7F) == 0) {
        result = 103;
        bits = 0x01;
    }
    s.density_interpolation = (bits & 0x10) ? 1 : 0;
    // Interpolated density implies density, so bit 0x10 also turns on 0x08 before density_position
    // is derived.
    if (bits & 0x10) bits |= 0x08;
    s.wiggle_position = (bits & 0x01) ? 1 : 0;
    s.positive_fill_position = (bits & 0x22) ? 2 : 0;
    s.negative_fill_position = (bits & 0x44) ? 3 : 0;
    s.density_position = (bits & 0x08) ? 4 : 0;
    // Bits 0x20 and 0x40 switch on the positive and negative fill like 0x02 and 0x04, but ask for
    // a colour per sample. That needs format 4 or 5; with format 0 a mask of 0x61 still fills both
    // sides, in the constant colour. The style is shared by both sides.
    s.fill_style = (bits & 0x60) && colour_values ? 1 : 0;
    s.density_style = s.density_position != 0 && colour_values ? 1 : 0;
    s.maximum_samples = n;
    s.negative_fill_mirror = 0;
    s.wiggle_upper = to_float(std::fabs(wiggle_upper));
    s.wiggle_lower = to_float(wiggle_lower);
    // The bias is the common base of both fills: the positive one reaches from it up to the
    // wiggle's upper bound, the negative one from it down to the lower bound.
    s.positive_fill_lower = to_float(bias), s.positive_fill_upper = to_float(std::fabs(wiggle_upper));
    s.negative_fill_lower = to_float(wiggle_lower), s.negative_fill_upper = to_float(bias);
    // The density band reaches at most half-way to the next trace.
    const double axis_sum = amplitude_scale * (amplitude_axis[0] + amplitude_axis[1]);
    double upper = std::fabs(density_upper), lower = density_lower;
    if (axis_sum != 0 && std::isfinite(axis_sum)) {
        // With a step factor of 10 along (1, 0) and an axis sum of 2, v is 2.5: an upper bound of
        // 4 is cut to 2.5 and a lower bound of -1 stays.
        const double v = std::fabs(step_factor * 0.5 * (step_dir[0] + step_dir[1]) / axis_sum);
        upper = std::min(upper, v);
        lower = std::max(lower, -v);
    }
    s.density_upper = to_float(upper), s.density_lower = to_float(lower);
    s.negative_fill_pattern = s.positive_fill_pattern = 1;
    s.half_sample_boundaries = 0;
    s.density_null_mode = -1;
    s.density_null_colour = {null_index, 0, 0};
    s.spare_colour = {1, 0, 0};
    s.density_alignment = 0;

    g_run.set = true;
    g_run.origin_x = origin[0], g_run.origin_y = origin[1];
    g_run.step_x = step_dir[0] * step_factor, g_run.step_y = step_dir[1] * step_factor;
    g_run.samples = n;
    g_run.format = format;
    g_run.colour_values = colour_values;
    g_run.position = 0;
    // The counter runs from the reload value down to 0, so k traces per position need k - 1;
    // values of 0 and 1 both advance with every trace.
    g_run.per_position_reload = std::max(per_position - 1, 0);
    g_run.per_position_counter = 0;
    g_run.skip_counter = 0;
    g_run.first_trace = true;

    // em_oldpipt takes scales and axes from em_pip_group but modes and bounds from em_pip_display,
    // so the copy must follow the last assignment above.
    em_pip_state_copy(&em_pip_group, em_pip_display);
    em_pip_order_pos = em_pip_order_neg = 0;
    em_pip_queued = 0;
    em_pip_open_group = -9999;
    return result;
}

// Handles one trace: fixes the line and fill attributes on the first, advances the position,
// thins, and computes the device geometry. The trace then becomes a plain baseline, is drawn
// directly, or goes to the queue when density is on. The result is 0 except on the baseline path,
// which returns the polyline slot's status.
int em_oldpipt(void* device, void* argument, void* record) {
    const cgmState* st = dara_cur_state;
    // One thousandth of the viewport width; amplitudes no larger than this count as flat below.
    const double threshold = st ? std::fabs(st->viewport[2] - st->viewport[0]) / 1000 : 0;
    if (!em_pip_defaults_set || !g_run.set) return 0;
    em_pip_state& s = em_pip_display;
    const auto* request = static_cast<const dara_gdp_request*>(argument);
    // The current attributes are read once, at the first trace, and then hold for the run.
    if (g_run.first_trace) {
        dara_attr_line(&s.line);
        dara_attr_fill(&s.fill);
        DARA_FREE(s.fill.pattern_colours);
        // The pointer is cleared because the fill code frees pattern_colours again before it sets
        // up each fill.
        s.fill.pattern_colours = nullptr;
        if (request) {
            s.line.h = s.fill.h = {request->highlight, request->transparency, request->drawing_mode};
        }
        s.line.type = 1;
        s.line.width = 100;
        s.line.dash_count = 0;
        s.fill.interior_style = 1;
        // Index -1 makes em_pip_state_colour return the packed colour as it is, without a colour
        // table lookup.
        s.positive_fill_colour = s.negative_fill_colour = {-1, s.fill.fill_colour, 0};
        s.density_style = em_pip_group.density_style = 1;
        if (st)
            for (int k = 0; k < 4; k++) em_pip_group_clip[k] = st->clip_box[k];
        g_run.first_trace = false;
    }
    const int level = st ? st->trace_level : 0;
    // At this level the call returns before the position advances.
    if (level == 1) return 0;

    // Position: the first trace at 0, then k traces at each following position.
    const double px = g_run.origin_x + g_run.position * g_run.step_x;
    const double py = g_run.origin_y + g_run.position * g_run.step_y;
    // With three traces per position the reload is 2: trace 1 lies at position 0, traces 2 to 4 at
    // position 1, and trace 5 at position 2.
    if (g_run.per_position_counter == 0) {
        // The index stops at the largest int instead of overflowing.
        if (g_run.position < 2147483647) g_run.position++;
        g_run.per_position_counter = g_run.per_position_reload;
    } else {
        g_run.per_position_counter--;
    }

    // Decimation: traces closer than about two device units are thinned.
    const double* x = st ? st->transform : nullptr;
    // The transform maps x to a*x + b*y + e and y to c*x + d*y + f; without a state it is the
    // identity.
    const double a = x ? x[0] : 1, b = x ? x[1] : 0, e = x ? x[2] : 0;
    const double c = x ? x[3] : 0, d = x ? x[4] : 1, f = x ? x[5] : 0;
    // w is half the device distance that the x step contributes. A distance of 0.5 gives w 0.25
    // and skip 4, so one trace in five is drawn; a distance of 3 gives skip 0.
    const double w = std::fabs(0.5 * g_run.step_x * (a + c));
    const int skip = w > 0 ? em_pip_trunc(1 / w) : 0;
    // The position has already advanced, so a thinned trace still takes up its place and the
    // others do not shift.
    if (level == 0) {
        if (g_run.skip_counter > 0) {
            g_run.skip_counter--;
            return 0;
        }
        g_run.skip_counter = skip;
    }

    const Format& fmt = format_of(g_run.format);
    const em_pip_state& geo = em_pip_group;
    em_pip_trace_rec t{};
    t.m = static_cast<float>(fmt.m);
    t.position_x = to_float(px), t.position_y = to_float(py);
    // Dividing by m lets raw samples be used directly: a full-scale sample of 32767 in format 0
    // moves the curve by amplitude_scale times the axis.
    const double ax = static_cast<double>(geo.amplitude_scale) * geo.amplitude_axis_x / t.m;
    const double ay = static_cast<double>(geo.amplitude_scale) * geo.amplitude_axis_y / t.m;
    const double sx = static_cast<double>(geo.sample_scale) * geo.sample_axis_x;
    const double sy = static_cast<double>(geo.sample_scale) * geo.sample_axis_y;
    // Steps are directions and take only the linear part of the transform; the origin also takes
    // the offsets e and f.
    t.amplitude_step_x = to_float(a * ax + b * ay);
    t.amplitude_step_y = to_float(c * ax + d * ay);
    t.sample_step_x = to_float(a * sx + b * sy);
    t.sample_step_y = to_float(c * sx + d * sy);
    t.origin_x = to_float(a * px + b * py + e);
    t.origin_y = to_float(c * px + d * py + f);

    double hi = 2, lo = 2;
    if (level == 0 && any_line_or_fill(s)) {
        const float bounds[4] = {s.positive_fill_lower, s.positive_fill_upper, s.negative_fill_lower,
                                 s.negative_fill_upper};
        // Multiplying by m undoes the division in the steps, which gives the device length of a
        // bound of 1.
        const double unit = t.m * (static_cast<double>(t.amplitude_step_x) + t.amplitude_step_y);
        hi = std::fabs(*std::max_element(bounds, bounds + 4) * unit);
        lo = std::fabs(*std::min_element(bounds, bounds + 4) * unit);
    }
    const int n = std::max(g_run.samples, 0);
    // Level 2 draws baselines only. Otherwise a trace is reduced to its baseline when its bounds
    // stay within the threshold, unless density or colours per sample would still show something:
    // in a viewport 1000 wide, bounds reaching 0.5 units give a line.
    if (level == 2 || (s.density_position == 0 && s.fill_style != 1 && hi <= threshold && lo <= threshold)) {
        // A copy is changed, so the run's own line attributes stay as they are for later wiggles.
        dara_line_attr line = s.line;
        line.colour = 0x80808000u;
        line.type = s.wiggle_position != 0 ? 1 : 3;
        // The data is not decoded on this path, so the length comes from the sample count of the
        // run, not from the bytes present.
        dara_point pts[2] = {{em_pip_trunc(t.origin_x), em_pip_trunc(t.origin_y)},
                             {em_pip_trunc(t.origin_x + static_cast<double>(n) * t.sample_step_x),
                              em_pip_trunc(t.origin_y + static_cast<double>(n) * t.sample_step_y)}};
        dara_primitive p{};
        p.count = 2;
        p.points = pts;
        if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_POLYLINE]) return 0;
        return dara_cur_slots[DARA_SLOT_POLYLINE](device, &line, &p);
    }

    // The samples present, at most n of them.
    const std::vector<unsigned char> data = data_bytes(static_cast<dara_prim_gdp*>(record));
    // In format 4 a sample and its colour take 2 + 2 bytes, so unit is 4.
    const int unit = fmt.bytes + (g_run.colour_values ? fmt.colour_bytes : 0);
    // The division drops an incomplete last sample: 10 bytes of format 4 hold two samples.
    const int count =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), data.size() / unit));
    const bool fills = s.positive_fill_position != 0 || s.negative_fill_position != 0;
    if (count > 0) {
        const std::size_t bytes = static_cast<std::size_t>(count) * 4;
        // Each array is allocated only when a display mode uses it. One that is not allocated
        // stays null, and the loop below tests for that before writing.
        if (any_line_or_fill(s))
            t.samples = static_cast<float*>(Dara_raloc("em_oldpipt", 338, nullptr, bytes));
        if (fills && s.fill_style == 1)
            t.fill_colours = static_cast<int*>(Dara_raloc("em_oldpipt", 359, nullptr, bytes));
        if (s.density_position != 0 && s.density_style == 1)
            t.density_colours = static_cast<int*>(Dara_raloc("em_oldpipt", 379, nullptr, bytes));
    }
    // Mirrors the fallback in format_of, so the decoder reads the width that unit was computed
    // from.
    const int fmt_index = g_run.format >= 0 && g_run.format <= 5 ? g_run.format : 0;
    for (int i = 0; i < count; i++) {
        const unsigned char* p = data.data() + static_cast<std::size_t>(i) * unit;
        if (t.samples) t.samples[i] = static_cast<float>(sample_value(p, fmt_index));
        if (g_run.colour_values && fmt.colour_bytes > 0) {
            const long long v = read_be(p + fmt.bytes, fmt.colour_bytes, false);
            // The largest colour value, 65535 in format 4 or 255 in format 5, becomes -1, which
            // the fills treat as no fill.
            const int colour = v == (fmt.colour_bytes == 2 ? 0xFFFF : 0xFF) ? -1 : static_cast<int>(v);
            if (t.fill_colours) t.fill_colours[i] = colour;
            if (t.density_colours) t.density_colours[i] = colour;
        }
    }
    if (t.samples) t.sample_count = count;
    if (t.fill_colours) t.fill_colour_count = count;
    if (t.density_colours) t.density_colour_count = count;

    // Without density, or when the queue does not take the trace, it is drawn at once: density,
    // both fills, then the wiggle. em_pip_queued is left unchanged in that case.
    if (s.density_position == 0 || em_pip_queue(EM_PIP_STORE, em_pip_queued + 1, &t) != 0) {
        em_pip_flags fl{};
        em_pip_display_flags(&fl, &t, s);
        if (fl.density) em_pip_bg(device, &t, -1);
        if (fl.negative_fill) em_pip_va_negative(device, &t, &s, fl.first, fl.end);
        if (fl.positive_fill) em_pip_va_positive(device, &t, &s, fl.first, fl.end);
        if (fl.negative_wiggle || fl.positive_wiggle) em_pip_wiggle(device, &t, &s, fl.first, fl.end);
    } else {
        const int queued = ++em_pip_queued;
        // The background lags one trace behind, so trace n - 1 gets its bands once trace n is
        // stored.
        if (queued > 1) {
            em_pip_trace_rec q{};
            if (em_pip_queue(EM_PIP_FETCH, queued - 1, &q) == 0) {
                em_pip_flags fl{};
                em_pip_display_flags(&fl, &q, s);
                if (fl.density) em_pip_bg(device, &q, queued - 1);
                em_pip_queue_release(&q);
            }
        }
        // Fills and wiggle lag three traces behind, so that no later band covers them. Storing
        // trace 5 draws the background of 4 and then the curves of 2, whose neighbours 1 and 3
        // already have their bands.
        if (queued > 3 && any_line_or_fill(s)) {
            em_pip_trace_rec q{};
            if (em_pip_queue(EM_PIP_FETCH, queued - 3, &q) == 0) {
                draw_trace(device, &q);
                em_pip_queue_release(&q);
            }
        }
    }
    // Both the direct and the queued path end here, so the arrays allocated above are released
    // once per call.
    em_pip_queue_release(&t);
    return 0;
}

// Finishes what em_oldpipt still holds back at the end of a run: the background of the last trace,
// then the fills and wiggles of the last three.
void em_pip_oldstyle_final(void* device) {
    const int n = em_pip_queued;
    em_pip_state* s = &em_pip_display;
    if (n < 1) return;
    if (s->density_position != 0) {
        em_pip_trace_rec q{};
        // This background must come before the loop below, or it would paint over the curves.
        if (em_pip_queue(EM_PIP_FETCH, n, &q) == 0) {
            em_pip_flags fl{};
            em_pip_display_flags(&fl, &q, *s);
            if (fl.density) em_pip_bg(device, &q, n);
            em_pip_queue_release(&q);
        }
    }
    if (!any_line_or_fill(*s)) return;
    // With five traces, 1 and 2 were drawn when 4 and 5 were stored, so 3 to 5 remain. The lower
    // limit of 1 covers runs of fewer than three traces.
    for (int id = std::max(n - 2, 1); id <= n; id++) {
        em_pip_trace_rec q{};
        // A trace that cannot be fetched is passed over and the others are still drawn.
        if (em_pip_queue(EM_PIP_FETCH, id, &q) != 0) continue;
        em_pip_flags fl{};
        em_pip_display_flags(&fl, &q, *s);
        // Each side's wiggle follows its own fill here, so the positive fill is drawn after the
        // negative wiggle, unlike in draw_trace.
        if (fl.negative_fill) em_pip_va_negative(device, &q, s, fl.first, fl.end);
        if (fl.negative_wiggle) em_pip_wiggle_neg(device, &q, s, fl.first, fl.end);
        if (fl.positive_fill) em_pip_va_positive(device, &q, s, fl.first, fl.end);
        if (fl.positive_wiggle) em_pip_wiggle_pos(device, &q, s, fl.first, fl.end);
        em_pip_queue_release(&q);
    }
}
