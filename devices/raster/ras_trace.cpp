// Slot 26 of "RAS": whole seismic traces, the variable-area fill drawn by the
// renderer and the wiggle line as polylines of at most 1,025 points.
#include <algorithm>
#include <cmath>

#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/attributes/dara_attr.h"
#include "raster/swr_display_list.h"

namespace {

// Turns a trace of integer amplitudes into page rows and columns. The renderer fills the area in
// one call first, and the wiggle is then built here point by point and laid over it, both from the
// same geometry record. Wiggle points gather in one block that is flushed when a batch is full,
// its last point staying behind to start the next.
constexpr int kBatch = 1025;

// Casting NaN or a value outside int's range is undefined, so both are settled before the cast:
// NaN gives 0, 3e9 gives INT32_MAX. Other values lose their fraction toward zero, 2.9 to 2 and
// -2.9 to -2.
int trunc_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

int sat_add(int a, int b) {
    const std::int64_t v = static_cast<std::int64_t>(a) + b;
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int ras_trace(void* device, void* argument, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* style = static_cast<const em_pip_trace_style*>(argument);
    const auto* geo = static_cast<const em_pip_trace_geometry*>(record);
    if (!s || !style || !geo) return DARA_ST_REFUSED;
    ras_set_draw_mode(s, style->drawing_mode, ras_mode_value());
    const int n = geo->count;
    if (n < 1 || !geo->amplitudes) return 0;
    const bool along_x = geo->orientation == 0 || geo->orientation == 2;

    if (style->fill_mode != 0 && style->colours) {
        const auto [lo, hi] = std::minmax_element(geo->amplitudes, geo->amplitudes + n);
        swr_draw_trace(0, style->line_width, static_cast<std::int32_t>(style->line_colour),
                       (style->fill_mode & 2) != 0, geo->baseline_x, geo->baseline_y, geo->sample_step,
                       geo->orientation, *hi, *lo, n, geo->amplitudes, style->colours);
    }

    if (style->wiggle) {
        dara_line_attr line{};
        line.h.drawing_mode = style->drawing_mode;
        line.type = 1;
        line.width = style->line_width;
        line.colour = style->line_colour;
        line.cap = s->line_cap;
        line.dash_cap = s->dash_cap;
        line.join = s->line_join;
        line.mitre_limit = s->miter_limit;
        ras_set_line_attr(s, &line);
        // 8224 bytes are 2056 ints: rows take the first 1028 and cols the rest, room enough for a
        // batch in each.
        auto* block = static_cast<std::int32_t*>(Dara_aloc("ras_trace.c", __LINE__, 8224));
        if (!block) return DARA_ST_NO_MEMORY;
        std::int32_t* rows = block;
        std::int32_t* cols = block + 1028;
        int count = 0;
        auto point = [&](int i, int* r, int* c) {
            // Multiplied afresh from i, not summed step by step, so rounding errors do not pile up
            // along a long trace.
            const int along = trunc_int(i * static_cast<double>(geo->sample_step) +
                                        (along_x ? geo->baseline_x : geo->baseline_y));
            if (along_x) {
                *r = along;
                *c = sat_add(geo->amplitudes[i], geo->baseline_y);
            } else {
                *r = sat_add(geo->amplitudes[i], geo->baseline_x);
                *c = along;
            }
        };
        for (int i = 0; i < n; i++) {
            int r, c;
            point(i, &r, &c);
            // Of three points in a row on one line along the sample axis the middle one goes.
            if (count >= 2) {
                const bool same = along_x ? (cols[count - 1] == c && cols[count - 2] == c)
                                          : (rows[count - 1] == r && rows[count - 2] == r);
                // Columns 7, 7, 7 at rows 0, 1, 2 leave rows 0 and 2, as the new point overwrites
                // the middle one. Entry 0 is never dropped, which keeps the join between batches.
                if (same) count--;
            }
            rows[count] = r;
            cols[count] = c;
            count++;
            if (count == kBatch) {
                swr_draw_polylines(count, rows, cols);
                rows[0] = rows[count - 1];
                cols[0] = cols[count - 1];
                count = 1;
            }
        }
        // A single point left here is the end of a batch already drawn, or a one-sample trace,
        // which draws no line.
        if (count >= 2) swr_draw_polylines(count, rows, cols);
        DARA_FREE(block);
    }
    return 0;
}
