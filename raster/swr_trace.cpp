// The variable-area and density fill of a seismic trace: one run a pixel
// position along the sample axis, from the baseline to baseline + amplitude.
#include <cmath>
#include <cstring>

#include "base/dara_log.h"
#include "raster/swr_bands.h"
#include "raster/swr_display_list.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_state.h"

namespace {

std::int32_t sat32(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v));
}

// NaN becomes 0 and the limits are tested before the cast, because casting a NaN or an
// out-of-range double to an integer is undefined.
std::int32_t sat32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

// Works in two modes: while drawing is 0 the call is recorded with its rows, otherwise the part
// inside the current band is painted. Both arrays need n entries even with two_colour set, since
// recording copies them whole. Returns -1 for refused arguments and 0 otherwise, also when nothing
// falls in the band.
int swr_draw_trace(int kind, std::int32_t width, std::int32_t trace_colour, int two_colour,
                   std::int32_t origin_row, std::int32_t origin_col, float spacing, int orientation,
                   std::int32_t maximum, std::int32_t minimum, std::int32_t n, const std::int32_t* amplitudes,
                   const std::int32_t* colours) {
    if (!swr_page_is_open() || n < 1 || !amplitudes || !colours) return -1;
    if (orientation < 0 || orientation > 3) return -1;
    if (!std::isfinite(spacing) || spacing <= 0.0f) {
        log_report(100, "swr_draw_trace: sample spacing %g is not usable, trace not drawn\n",
                   static_cast<double>(spacing));
        return -1;
    }
    swr_page_state& s = swr_page;
    // The extent along the sample axis, in pixels from the origin.
    const std::int32_t h = sat32(static_cast<double>(spacing) * (n - 1) + 0.5);
    // Orientations 0 and 2 run the samples down the rows with amplitudes across the columns; 1 and
    // 3 do the reverse.
    const bool along_rows = orientation == 0 || orientation == 2;

    // The recorded range must cover the rows the trace touches. Across the rows it comes from
    // minimum and maximum, not from the samples: origin row 500 with -40 and 60 gives 460 to 560.
    // The 64-bit sums can't overflow before sat32 clamps them.
    if (s.drawing == 0) {
        std::int64_t low, high;
        if (along_rows) {
            low = origin_row;
            high = static_cast<std::int64_t>(origin_row) + h;
        } else {
            low = static_cast<std::int64_t>(origin_row) + minimum;
            high = static_cast<std::int64_t>(origin_row) + maximum;
            if (low > high) std::swap(low, high);
        }
        // The record holds 32-bit integers, so the float's bits are copied; a conversion would
        // lose the fraction.
        std::int32_t spacing_word = 0;
        std::memcpy(&spacing_word, &spacing, 4);
        // Hundredths rounded up, and at least 1 in the record: 250 gives 3, 300 gives 3, 0 gives
        // 1.
        const std::int32_t pixels = width / 100 + (width % 100 > 0 ? 1 : 0);
        const std::int32_t head[11] = {kind,
                                       pixels < 1 ? 1 : pixels,
                                       trace_colour,
                                       two_colour,
                                       origin_row,
                                       origin_col,
                                       spacing_word,
                                       orientation,
                                       maximum,
                                       minimum,
                                       n};
        const std::int32_t* parts[3] = {head, amplitudes, colours};
        const std::int64_t counts[3] = {11, n, n};
        swr_record_rows(SWR_REC_TRACE, sat32(low), sat32(high), parts, counts, 3);
        return 0;
    }
    if (s.band_empty) return 0;

    const swr_fill_window w = swr_band_window();
    swr_span_target t = swr_band_target();
    // The window along the sample axis and across it (the amplitude axis).
    const std::int64_t axis_lo = along_rows ? w.first_row : w.first_col;
    const std::int64_t axis_hi = along_rows ? w.last_row : w.last_col;
    const std::int64_t amp_lo = along_rows ? w.first_col : w.first_row;
    const std::int64_t amp_hi = along_rows ? w.last_col : w.last_row;
    const std::int64_t origin = along_rows ? origin_row : origin_col;
    const std::int64_t baseline = along_rows ? origin_col : origin_row;
    // Positions count from the origin: origin 100 and window rows 160 to 175 give p from 60 to 75.
    // A trace outside the window leaves p0 above p1 and the loop does not run.
    std::int64_t p0 = axis_lo - origin, p1 = axis_hi - origin;
    if (p0 < 0) p0 = 0;
    if (p1 > h) p1 = h;
    const bool step_samples = 1.0 / spacing > 1.0;  // a sample covers less than one pixel
    std::int32_t selected = 0;
    bool have_selection = false;
    for (std::int64_t p = p0; p <= p1; ++p) {
        const double f = static_cast<double>(p) / spacing;
        std::int64_t i = static_cast<std::int64_t>(f);
        // Rounding the extent can put the last pixel past the last sample: 3 samples at spacing
        // 0.3 reach p = 1, where f is 3.33, so i is held at 2.
        if (i >= n) i = n - 1;
        std::int32_t amp;
        if (step_samples || i + 1 >= n) {
            amp = amplitudes[i];
        } else {
            // Linear between neighbours, cut toward zero: 10 and 20 at f = 3.25 give 12. The
            // difference is taken in double because two 32-bit amplitudes can differ by more than
            // 32 bits hold.
            const double frac = f - static_cast<double>(i);
            amp = sat32(amplitudes[i] + (static_cast<double>(amplitudes[i + 1]) - amplitudes[i]) * frac);
        }
        std::int32_t colour;
        if (two_colour) {
            // Orientations 0 and 3 give positive amplitudes the first colour, 1 and 2 the negative
            // ones. With a single sample there is no second colour, and -1 leaves that side
            // unpainted.
            const bool first_side = (orientation == 0 || orientation == 3) ? amp >= 0 : amp <= 0;
            colour = first_side ? colours[0] : (n > 1 ? colours[1] : -1);
        } else {
            colour = colours[i];
        }
        if (colour == -1 || amp == 0) continue;
        // Both ends belong to the run: baseline 100 and amplitude 5 paint 100 to 105, six pixels,
        // hence b - a + 1 below.
        std::int64_t a = baseline, b = baseline + amp;
        if (a > b) std::swap(a, b);
        if (b < amp_lo || a > amp_hi) continue;
        if (a < amp_lo) a = amp_lo;
        if (b > amp_hi) b = amp_hi;
        const std::int64_t at = origin + p;  // the row (or column) of this position
        if (s.raster_model == SWR_MODEL_32BIT) {
            if (along_rows) {
                swr_target_spans_32(t, b - a + 1, 1, (at - w.band_first_row) * t.width + a,
                                    static_cast<std::uint32_t>(colour));
            } else {
                // The stride of one page width steps down a row per pixel, starting at row a
                // counted from the band's first row.
                swr_target_spans_32(t, b - a + 1, t.width, (a - w.band_first_row) * t.width + at,
                                    static_cast<std::uint32_t>(colour));
            }
        } else {
            // Patterns are selected again just when the colour changes. The flag is needed because
            // selected starts at 0, which a first colour may equal. The target is then fetched
            // anew, so the spans use one taken after the selection.
            if (!have_selection || colour != selected) {
                swr_select_colour_patterns(static_cast<std::uint32_t>(colour));
                selected = colour;
                have_selection = true;
                t = swr_band_target();
            }
            if (along_rows) {
                swr_target_spans_planes(t, SWR_RUN_ROW, 0, static_cast<int>(a), static_cast<int>(b),
                                        static_cast<int>(at - w.band_first_row));
            } else {
                swr_target_spans_planes(t, SWR_RUN_COLUMN, b - a + 1, static_cast<int>(a - w.band_first_row),
                                        0, static_cast<int>(at));
            }
        }
        // Reached after a run was painted; skipped positions leave the band's blank mark as it
        // was.
        s.band_blank = 0;
    }
    return 0;
}
