// Page open and close, the clip rectangle, escapes, the picture background
// and protection regions of "RAS".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/elements/dara_escape.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "platform/shell/shell_temp.h"
#include "raster/swr_display_list.h"
#include "raster/swr_dither.h"
#include "raster/swr_fill.h"
#include "raster/swr_open.h"

namespace {

// Built-in dash styles: dash index, lengths in pixels at 100 dpi.
struct builtin_dash {
    // The number under which swr_define_dash_style registers the style.
    int index;
    // How many of the lengths are used; the rest are 0 and are not read. It may not exceed 6, the
    // size of the array here and of the scaled copy in ras_open.
    int count;
    int lengths[6];
};
// Indices 5 to 7 are not defined here. Styles 8 and 11 have the same lengths.
const builtin_dash kDashes[] = {
    {1, 2, {4, 4}},
    {2, 2, {1, 4}},
    {3, 4, {4, 4, 1, 4}},
    {4, 6, {4, 4, 1, 4, 1, 4}},
    {8, 2, {4, 8}},
    {9, 4, {8, 8, 4, 8}},
    {10, 4, {16, 8, 4, 8}},
    {11, 2, {4, 8}},
    {12, 6, {8, 8, 4, 8, 4, 8}},
};

// Converts towards zero and saturates, because casting a NaN or an out-of-range double to int is
// undefined. NaN gives 0. page_size adds 0.5 beforehand, so sizes that are not negative come out
// rounded to nearest.
int trunc_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

// The page's length and width in pixels from the requested size and unit.
void page_size(const ras_state* s, const dara_open_request* rq, long* length, long* width) {
    // The requested width runs along the paper and the height across it, so L is paired with
    // res_along and W with res_across.
    const double L = rq->page_width, W = rq->page_height;
    const long max_length = s->model.max_length, max_width = s->model.max_width;
    // Only when both are 0 does the request mean the largest page. A single 0 goes on through the
    // unit conversion and gives 0 pixels, since 0.5 truncates to 0.
    if (L == 0 && W == 0) {
        *length = max_length;
        *width = max_width;
        return;
    }
    const double along = static_cast<double>(s->model.res_along);    // word 2
    const double across = static_cast<double>(s->model.res_across);  // word 1
    double l, w;
    // Each case yields pixels plus 0.5 for the rounding. For example, 210 mm at 600 dpi is 210 /
    // 25.4 * 600 = 4960.6, plus 0.5, truncated to 4961. The default case multiplies by the
    // resolution directly, so it reads the size in inches.
    switch (rq->size_unit) {
        case DARA_UNIT_MM:
            l = L / 25.4 * along + 0.5, w = W / 25.4 * across + 0.5;
            break;
        case DARA_UNIT_DOTS:
            l = L + 0.5, w = W + 0.5;
            break;
        case DARA_UNIT_FRACTION:
            l = L * static_cast<double>(max_length) + 0.5, w = W * static_cast<double>(max_width) + 0.5;
            break;
        default:
            l = L * along + 0.5, w = W * across + 0.5;
            break;
    }
    *length = std::min<long>(trunc_int(l), max_length);
    *width = std::min<long>(trunc_int(w), max_width);
}

}  // namespace

// Builds the page state, opens the renderer and reports the page's size through the request. The
// handle is written last, so on a failure the request gets none and everything allocated here is
// released before the return.
int ras_open(void*, void*, void* record) {
    auto* rq = static_cast<dara_open_request*>(record);
    if (!rq || !rq->model) return DARA_ST_NO_MEMORY;
    auto* s = static_cast<ras_state*>(Dara_aloc("ras_open.c", __LINE__, sizeof(ras_state)));
    if (!s) return DARA_ST_NO_MEMORY;
    // Later code relies on the zeros: line_valid and fill_valid start false, the clip rectangle's
    // minimum is 0, and the per-page failure counters start at none.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    // 8192 bytes are two lists of kRasFixedPoints (1024) four-byte values. ras_points puts the
    // columns 1024 values after the rows, so the size and that constant have to change together.
    s->work = static_cast<std::int32_t*>(Dara_aloc("ras_open.c", __LINE__, 8192));
    if (!s->work) {
        DARA_FREE(s);
        return DARA_ST_NO_MEMORY;
    }
    s->text_mode = rq->option_word;
    std::memcpy(s->background, rq->background_bytes, 4);
    // Copied by value, as they are first needed in ras_close; without callbacks in the request the
    // members stay zero.
    if (rq->callbacks) s->callbacks = *rq->callbacks;
    s->user_data = rq->user_data;
    s->model = *rq->model;
    // Has to come before page_size, which caps the length at this word: a 0 left in place would
    // cut each page of positive length to 0 rows.
    if (s->model.max_length == 0) s->model.max_length = kRasUnlimitedLength;

    long length = 0, width = 0;
    page_size(s, rq, &length, &width);

    // Band files go to the working folder, or to the private temporary folder.
    std::string folder = rq->working_dir ? rq->working_dir : "";
    // Falls back to the current directory when no temporary folder can be had.
    if (folder.empty() && shell_private_temp_folder(&folder) != 0) folder.assign(1, '.');
    const int opened = swr_open(
        folder.c_str(), static_cast<std::int32_t>(std::clamp<long>(length, INT32_MIN, INT32_MAX)),
        static_cast<std::int32_t>(std::clamp<long>(width, INT32_MIN, INT32_MAX)), &s->model, s->background);
    // The request has no handle yet, so ras_close cannot do this cleanup.
    if (opened != 0) {
        DARA_FREE(s->work);
        DARA_FREE(s);
        return DARA_ST_NO_MEMORY;
    }

    // Grey dither patterns.
    for (int k = 0; k < SWR_DITHER_PATTERNS; k++) swr_define_pattern(k, 16, 16, swr_dither_pattern(k));
    // One tile more than 16 * 16, 257 in all: the same width * height + 1 that user_pattern
    // computes for a user's own set.
    s->pattern_count = SWR_DITHER_PATTERNS;
    s->pattern_size = 16;

    // Dash styles at the page's resolution along the paper.
    const float factor = std::max(1.0f, static_cast<float>(s->model.res_along) / 100.0f);
    // At 600 dpi the factor is 6, so {1, 4} becomes {6, 24}. Below 100 dpi it stays at 1; a
    // smaller factor would truncate the one-pixel dots to 0.
    for (const builtin_dash& d : kDashes) {
        std::int32_t lengths[6];
        for (int i = 0; i < d.count; i++)
            lengths[i] = static_cast<std::int32_t>(factor * static_cast<float>(d.lengths[i]));
        swr_define_dash_style(d.index, d.count, lengths);
    }

    swr_set_line_cap(2, 1);
    // Join 1 (unspecified) is the renderer's bevel, 2.
    swr_set_line_join(2, 10);
    // These fields record what the renderer holds. The join is kept in the interpreter's
    // numbering, 1, although the renderer was given 2. The width of 100 is in hundredths, so one
    // pixel.
    s->line_cap = 2;
    s->dash_cap = 1;
    s->line_join = 1;
    s->miter_limit = 10.0f;
    s->line_width = 100;
    s->line_type = 1;
    // Until the interpreter sets one, the clip rectangle is the whole page.
    s->clip[2] = static_cast<int>(std::min<long>(s->model.max_length, INT32_MAX)) - 1;
    // The maxima are inclusive, hence the minus one. ras_vectors tests against these values even
    // if no clip rectangle is ever set.
    s->clip[3] = static_cast<int>(std::min<long>(s->model.max_width, INT32_MAX)) - 1;

    rq->out_width_units = static_cast<int>(std::min<long>(s->model.max_length, INT32_MAX));
    rq->out_height_units = static_cast<int>(std::min<long>(s->model.max_width, INT32_MAX));
    const float mm = 25.4f;
    // Pixels over dots per inch, times 25.4 and 10, gives tenths of a millimetre: 6000 rows at 600
    // dpi are 10 inches, or 2540.
    rq->out_width_tenths = static_cast<float>(static_cast<double>(s->model.max_length) /
                                              static_cast<double>(s->model.res_along) * mm * 10);
    rq->out_height_tenths = static_cast<float>(static_cast<double>(s->model.max_width) /
                                               static_cast<double>(s->model.res_across) * mm * 10);
    // From here the caller holds the state, and ras_close releases it.
    rq->handle = s;
    return 0;
}

// swr_close runs first because it works on the model and callbacks inside the state. Its result is
// returned only after both blocks are freed, so the handle is gone even when closing failed.
int ras_close(void* device, void*, void*) {
    auto* s = static_cast<ras_state*>(device);
    if (!s) return 0;
    const int result = swr_close(&s->model, &s->callbacks, s->user_data);
    DARA_FREE(s->work);
    DARA_FREE(s);
    return result;
}

// Status 1000 has two outcomes: an inverted rectangle is refused and the previous one stays in
// force, while one reaching off the page is clamped and applied. With 5000 columns, ymin 100 and
// ymax 6000 become 100 and 4999.
int ras_clip_rectangle(void* device, void*, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* r = static_cast<const dara_clip_record*>(record);
    if (!s || !r) return DARA_ST_REFUSED;
    if (r->xmax < r->xmin || r->ymax < r->ymin) return 1000;
    const long max_x = std::min<long>(s->model.max_length, INT32_MAX) - 1;
    const long max_y = std::min<long>(s->model.max_width, INT32_MAX) - 1;
    bool clamped = false;
    auto clamp = [&](long v, long hi) {
        // The inner max keeps the upper bound at 0 or above: std::clamp needs its bounds in order,
        // and a size of 0 would make hi -1.
        const long c = std::clamp<long>(v, 0, std::max<long>(hi, 0));
        if (c != v) clamped = true;
        return static_cast<int>(c);
    };
    int xmin = clamp(r->xmin, max_x), xmax = clamp(r->xmax, max_x);
    int ymin = clamp(r->ymin, max_y), ymax = clamp(r->ymax, max_y);
    // A maximum moved below its minimum pulls the minimum with it.
    if (xmax < xmin) xmin = xmax;
    if (ymax < ymin) ymin = ymax;
    // Kept besides being sent to the renderer, because ras_vectors uses it to skip pairs lying
    // wholly off one side.
    s->clip[0] = xmin, s->clip[1] = ymin, s->clip[2] = xmax, s->clip[3] = ymax, s->clip[4] = r->caller;
    swr_set_clip_rectangle(xmin, ymin, xmax, ymax);
    return clamped ? 1000 : 0;
}

namespace {

// The 16-bit value i of escape data (little-endian, as the data record holds
// them); 0 beyond the data.
int escape_half(const dara_escape_record* e, int i) {
    // Both bytes have to be inside the data: with a length of 7, values 0 to 2 are read and value
    // 3 gives 0.
    if (!e->data || i < 0 || 2 * static_cast<long>(i) + 2 > e->length) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(e->data);
    // The cast restores the sign, so the bytes FF FF read as -1 and not 65535; the range checks in
    // user_pattern depend on that.
    return static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

// The data holds index, width and height, then one 16-bit value per row. When several checks fail,
// the last one decides the code: a bad index overrides a bad size.
int user_pattern(ras_state* s, const dara_escape_record* e) {
    const int index = escape_half(e, 0), width = escape_half(e, 1), height = escape_half(e, 2);
    int error = 0;
    if (width < 0 || width > 16)
        error = 2;
    else if (height < 0 || height > 16)
        error = 3;
    if (width != height) error = 3;
    // The upper end is included, as a tile of n cells has n + 1 levels: an 8 by 8 set takes
    // indices 0 to 64 and sets pattern_count to 65.
    if (index < 0 || index > width * height) error = 1;
    if (error == 0 && s) {
        s->pattern_count = width * height + 1;
        s->pattern_size = width;
    }
    // Rows the record lacks are empty; an index the table has no room for,
    // or more rows than a tile holds, are not handed on.
    if (index >= 0 && index < SWR_DITHER_PATTERNS && height >= 0 && height <= 16) {
        std::uint16_t rows[16] = {};
        // The cast back to unsigned undoes the sign extension, so a row of 0x8000 keeps its bit
        // pattern.
        for (int r = 0; r < height; r++) rows[r] = static_cast<std::uint16_t>(escape_half(e, 3 + r));
        swr_define_pattern(index, height, width, rows);
    }
    // The error sits in the second byte above a fixed 4: 1, 2 and 3 return as 260, 516 and 772.
    return error ? (error << 8) | 4 : 0;
}

}  // namespace

int ras_escape(void* device, void*, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* e = static_cast<const dara_escape_record*>(record);
    if (!e) return 0;  // the clear slot: nothing to do
    switch (e->id) {
        case -109:
            swr_set_dual_mode(1);
            return 0;
        case -11:
            return user_pattern(s, e);
        case -22:
            if (s) s->escape22_flag = 1;
            return 0;
        default:
            return 0;
    }
}

// Paints the picture's VDC extent as a solid polygon without edges, or the whole page when there
// is no current interpreter state.
int ras_background(void* device, void* argument, void*) {
    auto* s = static_cast<ras_state*>(device);
    const auto* arg = static_cast<const dara_background_arg*>(argument);
    if (!s || !arg) return DARA_ST_REFUSED;
    dara_fill_attr f;
    // Zeroes every attribute not set below, so ras_set_fill_attr does not read indeterminate
    // values.
    std::memset(&f, 0, sizeof f);
    f.h.drawing_mode = 3;
    f.interior_style = 1;
    f.fill_colour = f.edge_colour = arg->colour;
    f.edge_visible = 0;
    ras_set_fill_attr(s, &f);
    ras_set_draw_mode(s, 3, ras_mode_value());
    int x1 = 0, y1 = 0, x2 = static_cast<int>(std::min<long>(s->model.max_length, INT32_MAX)) - 1,
        y2 = static_cast<int>(std::min<long>(s->model.max_width, INT32_MAX)) - 1;
    if (dara_cur_state) {
        double dx, dy;
        const double* v = dara_cur_state->vdc_extent;
        dara_vdc_to_device(v[0], v[1], &dx, &dy);
        x1 = ras_round(dx), y1 = ras_round(dy);
        dara_vdc_to_device(v[2], v[3], &dx, &dy);
        x2 = ras_round(dx), y2 = ras_round(dy);
    }
    // Every pixel of the extent's rows and columns, its edges included: an
    // area leaves out the pixel centres on two of its sides
    // (ras_area_sides), so the extent reaches a pixel further there.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Must precede the query below, which reads back the sides just derived from the current
    // transform.
    ras_area_sides();
    const std::int32_t sides = swr_area_sides();
    // For rows 0 to 999 the polygon runs to 1000, or starts at -1 when the low end is the side
    // left out. The INT32 tests keep the extra pixel from overflowing.
    if (sides & SWR_AREA_ROWS_UP)
        x1 = x1 > INT32_MIN ? x1 - 1 : x1;
    else
        x2 = x2 < INT32_MAX ? x2 + 1 : x2;
    if (sides & SWR_AREA_COLS_BACK)
        y1 = y1 > INT32_MIN ? y1 - 1 : y1;
    else
        y2 = y2 < INT32_MAX ? y2 + 1 : y2;
    const std::int32_t rows[5] = {x1, x2, x2, x1, x1};
    const std::int32_t cols[5] = {y1, y1, y2, y2, y1};
    swr_draw_polygon(5, rows, cols);
    return 0;
}

// Flattens the polygons' points into one list of alternating x and y for the renderer.
int ras_protection_region(void*, void*, void* record) {
    const auto* r = static_cast<const dara_protection_record*>(record);
    if (!r) return 0;
    std::int64_t total = 0;
    // Negative lengths count as 0, and a null length list leaves the total at 0. The sum is
    // 64-bit, so many long polygons cannot overflow it.
    for (int i = 0; r->lengths && i < r->polygon_count; i++) total += std::max(0, r->lengths[i]);
    std::vector<std::int32_t> vertices;
    try {
        vertices.resize(static_cast<std::size_t>(total) * 2);
    } catch (...) {
        // The allocation failure becomes a status here, so no exception leaves the slot.
        return DARA_ST_NO_MEMORY;
    }
    for (std::int64_t i = 0; r->points && i < total; i++) {
        vertices[2 * i] = r->points[i].x;
        vertices[2 * i + 1] = r->points[i].y;
    }
    // Region numbers start at 1 in the record and at 0 in the renderer's call.
    swr_set_protection_region(r->indicator, r->region_index - 1, r->polygon_count, r->lengths,
                              vertices.data());
    return 0;
}
