// Picture set-up at BEGIN PICTURE BODY: the pictureInfo offered to the caller
// and the answer taken back, the colour level tables, the device open, the
// synthetic window, viewport and clip, and the page frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "geometry/gpc.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_run.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_encode.h"
#include "interpreter/reader/dara_reader.h"

namespace {

// The one saved copy of dara_ds, taken while a synthetic element is built with wider reals;
// g_ds_saved tells whether it holds anything.
dara_ds_t g_saved_ds;
bool g_ds_saved = false;

// Only the first switch saves dara_ds. A second switch before the restore changes the formats
// again but keeps the outermost copy, so dara_ds_restore goes back to the settings from before the
// first.
void switch_ds(int exponent, int fraction) {
    if (!g_ds_saved) {
        g_saved_ds = dara_ds;
        g_ds_saved = true;
    }
    // The integer division drops the extra 1: 9 + 23 + 1 = 33 gives 4 bytes, 12 + 52 + 1 = 65
    // gives 8.
    const int bytes = (exponent + fraction + 1) / 8;
    dara_ds.real_form = 0;
    dara_ds.real_whole = exponent;
    dara_ds.real_frac = fraction;
    dara_ds.real_bytes = bytes;
    // VDC become real as well, so dara_e_vdc can write fractional window and clip corners even
    // when the metafile itself uses integer VDC.
    dara_ds.vdc_type = 1;
    dara_ds.vdc_real_form = 0;
    dara_ds.vdc_real_whole = exponent;
    dara_ds.vdc_real_frac = fraction;
    dara_ds.vdc_bytes = bytes;
}

// Four zeros stand for "not given" in clip and extent arrays; callers then fall back to another
// rectangle or leave the cut out.
bool all_zero(const double v[4]) {
    return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

bool box_zero(const dara_box& b) {
    return b.x1 == 0 && b.x2 == 0 && b.y1 == 0 && b.y2 == 0;
}

// The refused status and 7 pass without a log line. The format must take exactly one long.
void report(int status, const char* format) {
    if (status != 0 && status != DARA_ST_REFUSED && status != 7)
        log_report(100, format, static_cast<long>(status));
}

// Device inches from dots and dots per inch; letter size when the model gives
// no resolution. A device that gives its resolution but no extent on an axis
// (a roll of unlimited length) has no size there: an abstract picture is then
// offered without a viewport, and the caller sizes it.
double inches(long dots, long dpi, double fallback) {
    if (dpi <= 0) return fallback;
    // For example, 5100 dots at 600 dots per inch give 8.5.
    return dots > 0 ? static_cast<double>(dots) / static_cast<double>(dpi) : 0.0;
}

int clamp_int(double v) {
    // NaN would pass through std::clamp, and casting it to int is undefined, so it becomes 0
    // first. The lower limit lies one above the smallest int, so the "- 1" in set_frame still
    // fits.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Corners run counter-clockwise from the minimum. The caller checks *status before using the
// polygon and releases it with gpc_free_polygon.
gpc_polygon rectangle(double xmin, double ymin, double xmax, double ymax, int* status) {
    gpc_vertex v[4] = {{xmin, ymin}, {xmax, ymin}, {xmax, ymax}, {xmin, ymax}};
    gpc_vertex_list list = {4, v};
    gpc_polygon p = {0, nullptr, nullptr};
    *status = gpc_add_contour(&p, &list, 0);
    return p;
}

// Sorts the corners so that a mirrored window or extent still yields xmin, ymin, xmax, ymax, the
// order in which rectangle takes them.
void normalise(double x1, double y1, double x2, double y2, double out[4]) {
    out[0] = std::min(x1, x2);
    out[1] = std::min(y1, y2);
    out[2] = std::max(x1, x2);
    out[3] = std::max(y1, y2);
}

// Packs the inverted colour with red in the top byte and the lowest byte left at 0: white {255,
// 255, 255} gives 0, black gives 0xFFFFFF00.
std::uint32_t complement(const int rgb[3]) {
    return (static_cast<std::uint32_t>(255 - (rgb[0] & 0xFF)) << 24) |
           (static_cast<std::uint32_t>(255 - (rgb[1] & 0xFF)) << 16) |
           (static_cast<std::uint32_t>(255 - (rgb[2] & 0xFF)) << 8);
}

void unpack(std::uint32_t c, int rgb[3]) {
    rgb[0] = static_cast<int>(c >> 24);
    rgb[1] = static_cast<int>((c >> 16) & 0xFF);
    rgb[2] = static_cast<int>((c >> 8) & 0xFF);
}

// Switching an override off clears only the flag and leaves the stored colour. Switching it on
// stores the colour and also sends it as a COLOUR TABLE element (class 5, id 34) starting at this
// entry.
void override_colour(DARaCtrl* ctrl, cgmState* st, int entry, int on, std::uint32_t colour) {
    st->forced_colour_flag[entry] = on ? 1 : 0;
    if (!on) return;
    int rgb[3];
    unpack(colour, rgb);
    std::memcpy(st->forced_colour[entry], rgb, sizeof rgb);
    const int values[4] = {entry, rgb[0], rgb[1], rgb[2]};
    dara_send_element(ctrl, 5, 34, values);
}

// The page frame (device dots) of the current page.
dara_point g_frame[5];
// Last dot column and row of the page, without the stamp band. They keep their former values when
// set_frame meets a page unit it has no case for.
int g_frame_right = 0, g_frame_top = 0;

// Builds a closed outline whose fifth point repeats the first. The left edge follows
// viewport_box.x1, so any shift for the stamp must be applied to the viewport before this call.
void set_frame(const DARaCtrl* ctrl, const pictureInfo& pi, int stamp_flag) {
    const modelInfo* m = ctrl->model;
    const double xres = static_cast<double>(m->res_horizontal), yres = static_cast<double>(m->res_vertical);
    int x0 = 0;
    switch (pi.viewport_unit) {
        case DARA_UNIT_INCHES:
            x0 = clamp_int(pi.viewport_box.x1 * xres);
            break;
        case DARA_UNIT_MM:
            x0 = clamp_int(pi.viewport_box.x1 / 25.4 * xres);
            break;
        case DARA_UNIT_DOTS:
            x0 = clamp_int(pi.viewport_box.x1);
            break;
        default:
            break;
    }
    const double w = ctrl->page_width, h = ctrl->page_height;
    switch (ctrl->page_unit) {
        case DARA_UNIT_INCHES:
            // Dots count from 0, hence the minus 1: 8.5 inches at 600 dots per inch are 5100 dots,
            // and the last one is 5099.
            g_frame_right = clamp_int(w * xres) - 1;
            g_frame_top = clamp_int(h * yres) - 1;
            break;
        case DARA_UNIT_MM:
            g_frame_right = clamp_int(w / 25.4 * xres) - 1;
            g_frame_top = clamp_int(h / 25.4 * yres) - 1;
            break;
        case DARA_UNIT_DOTS:
            g_frame_right = clamp_int(w) - 1;
            g_frame_top = clamp_int(h) - 1;
            break;
        default:
            break;
    }
    int xr = g_frame_right;
    if (stamp_flag) xr += clamp_int(xres * dara_page_stamp_band_inches(ctrl));
    g_frame[0] = {x0, 0};
    g_frame[1] = {xr, 0};
    g_frame[2] = {xr, g_frame_top};
    g_frame[3] = {x0, g_frame_top};
    g_frame[4] = {x0, 0};
}

void line_patterns(DARaCtrl* ctrl, double scale) {
    const char* given = ctrl->line_pattern_file;
    // Only an absolute path is read: never a file of the working folder.
    if (!given || given[0] != '/') return;
    // With an error_code the filesystem calls return false on failure instead of throwing, and the
    // patterns in force then stay.
    std::error_code ec;
    std::filesystem::path path(given);
    if (!std::filesystem::exists(path, ec)) return;
    if (std::filesystem::is_directory(path, ec)) path /= "line_pattern.cfg";
    dara_lepattern_redefine(path.string().c_str(), ctrl, scale);
}

// Step 20: the picture body is announced to the structure callback, which
// may hand back a geometry hook and the picture's object id.
void notify_body(DARaCtrl* ctrl, const pictureInfo& pi) {
    // Without a callback nothing changes here: the geometry hook and the current object id stay as
    // they were.
    if (!ctrl->callbacks->structureNotify) return;
    cgmState* st = dara_cur_state;
    apsInfo aps = {};
    aps.code = -2;
    // Filled in before the call, so a callback that touches neither field leaves no hook and the
    // picture's base object id.
    aps.word1.geometry_hook = nullptr;
    aps.word2.object_id = pi.base_object_id;
    aps.window_flag = 0;
    ctrl->callbacks->structureNotify(&aps, st ? st->device_handle : nullptr);
    // Overwritten for each picture announced, so a hook from an earlier picture lasts only if the
    // callback hands it back again.
    ctrl->callbacks->geometryHook = aps.word1.geometry_hook;
    if (st) {
        dara_object_id_push(st);
        st->current_object_id = static_cast<int>(aps.word2.object_id);
    }
}

}  // namespace

// ---------------------------------------------------------------------------

int dara_send_built(DARaCtrl* ctrl, dara_ebuf* buf, int encode_status) {
    // The result when encoding failed: lack of memory keeps its own status, any other encoder
    // error counts as refused, and nothing is dispatched.
    int status = encode_status == DARA_ENC_NO_MEMORY ? DARA_ST_NO_MEMORY : DARA_ST_REFUSED;
    if (encode_status == 0) {
        long total, length;
        int cls, id;
        // The finished bytes are decoded again so that a built element reaches dara_man as an item
        // with class, id and length. They are decoded under the dara_ds in force, which must
        // therefore match the one used for encoding.
        dara_item* item = dara_decode_header(buf->data, buf->length, &total, &cls, &id, &length);
        status = item ? dara_man(ctrl, cls, id, static_cast<int>(length), item) : DARA_ST_REFUSED;
    }
    // Freed on every path, but only after dara_man has returned, since the item was made from this
    // data. Callers may begin a new element in the same buffer afterwards.
    dara_e_free(buf);
    return status;
}

// Converts a band width in inches to the given unit. As a fraction it is measured against the
// device width: 0.5 inch at 600 dots per inch on 5100 dots is 300 / 5100, about 0.059. An unknown
// width or unit gives 0.
double dara_stamp_band(int unit, const modelInfo* m, double inches) {
    switch (unit) {
        case DARA_UNIT_INCHES:
            return inches;
        case DARA_UNIT_MM:
            return inches * 25.4;
        case DARA_UNIT_DOTS:
            return inches * static_cast<double>(m->res_horizontal);
        case DARA_UNIT_FRACTION:
            return m->horizontal_extent > 0
                       ? inches * static_cast<double>(m->res_horizontal) / static_cast<double>(m->horizontal_extent)
                       : 0.0;
        default:
            return 0.0;
    }
}

// The stamp text of the open page wins over the one in ctrl, so a page kept open keeps its band
// width. ctrl may be null.
double dara_page_stamp_band_inches(const DARaCtrl* ctrl) {
    return dara_stamp_band_inches(dara_page.stamp_text ? dara_page.stamp_text
                                                       : (ctrl ? ctrl->stamp_text : nullptr));
}

// The 9 counts the sign bit with the eight exponent bits of a 32-bit float; the 12 for 64 bits
// does the same with eleven. Each switch needs a dara_ds_restore once the element has been sent.
void dara_ds_float32() {
    switch_ds(9, 23);
}
void dara_ds_float64() {
    switch_ds(12, 52);
}
void dara_ds_restore() {
    if (!g_ds_saved) return;
    dara_ds = g_saved_ds;
    g_ds_saved = false;
}

// Builds an ESCAPE element (class 6, id 1) without sending it. The first failing step stops the
// later ones, and its code is returned; the buffer then still has to be released, as
// dara_send_built does.
int dara_encode_escape(dara_ebuf* buf, int value) {
    int rc = dara_e_begin(buf, 6, 1);
    const int id = -109;
    if (rc == 0) rc = dara_e_i(&id, buf, 1, dara_ds.int_prec);
    // Only the low 16 bits travel, low byte first: 0x0102 becomes the bytes 02, 01.
    const unsigned char data[2] = {static_cast<unsigned char>(value & 0xFF),
                                   static_cast<unsigned char>((value >> 8) & 0xFF)};
    if (rc == 0) rc = dara_e_s(data, buf, 2);
    return rc;
}

int dara_send_escape(DARaCtrl* ctrl, long, int value) {
    dara_ebuf buf = {};
    const int rc = dara_encode_escape(&buf, value);
    return dara_send_built(ctrl, &buf, rc);
}

// Leaves a given extent alone. Otherwise the clip rectangle takes its place, and if that is all
// zero too, the square 0 to 1 for real VDC or 0 to 32767 for integer VDC.
void dara_default_vdc_extent(double extent[4], const double clip[4]) {
    if (!all_zero(extent)) return;
    if (!all_zero(clip)) {
        std::memcpy(extent, clip, 4 * sizeof(double));
        return;
    }
    const double top = dara_ds.vdc_type == 1 ? 1.0 : 32767.0;
    extent[0] = extent[1] = 0.0;
    extent[2] = extent[3] = top;
}

// Gives the picture's size in tenths of a millimetre with its corner at 0, 0. Scaling mode 1 uses
// the metric scale as millimetres per VDC; otherwise the extent is fitted to the device, given in
// inches.
void dara_picture_size(double out[4], const double extent[4], int scaling_mode, double metric_scale,
                       double width_in, double height_in, double, int vdc_type) {
    double x1, y1, x2, y2;
    if (scaling_mode == 1) {
        // An extent of 200 units at a scale of 0.5 is 100 mm, so 1000 tenths.
        x1 = extent[0] * metric_scale * 10;
        y1 = extent[1] * metric_scale * 10;
        x2 = extent[2] * metric_scale * 10;
        y2 = extent[3] * metric_scale * 10;
    } else {
        double dx = extent[2] - extent[0], dy = extent[3] - extent[1];
        if (vdc_type == 0) {
            // Integer VDC count both end points: 0 to 32767 spans 32768 units. The sign is kept so
            // that a reversed extent grows by one as well.
            dx += dx >= 0 ? 1 : -1;
            dy += dy >= 0 ? 1 : -1;
        }
        const double W = width_in * 254, H = height_in * 254;
        dx = std::fabs(dx);
        dy = std::fabs(dy);
        x1 = y1 = 0;
        // Written as !(dx > 0) so that NaN lands here too; the ratio tests catch extents so thin
        // that the division overflows.
        if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx / dy) || !std::isfinite(dy / dx)) {
            x2 = W;  // an extent without area: the whole device
            y2 = H;
        } else {
            // The extent's own aspect: as wide as the device, or as high.
            x2 = W;
            y2 = W * dy / dx;
            // On 8.5 by 11 inches, W is 2159 and H 2794. An extent of 1 by 2 would be 4318 high at
            // full width, so the height is held at 2794 and the width becomes 1397. If either
            // device size is 0, both results are 0.
            if (H < y2) {
                x2 = H * dx / dy;
                y2 = H;
            }
        }
    }
    const double w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    out[0] = 0;
    out[1] = 0;
    out[2] = w;
    out[3] = h;
}

// Inverts the curve 255 * (i / 255) ^ (percentage / 100): entry j receives the smallest i whose
// rounded curve value reaches j. A percentage that is zero, negative, NaN or infinite gives the
// identity table.
void dara_level_table(int table[256], double percentage) {
    if (!(percentage > 0) || !std::isfinite(percentage)) {
        for (int i = 0; i < 256; i++) table[i] = i;
        return;
    }
    const double g = percentage / 100.0;
    int j = 0;
    for (int i = 0; i < 256 && j < 256; i++) {
        // At 200 percent, i = 127 yields 63 and i = 128 yields 64, so table[64] becomes 128.
        // Percentages above 100 thus raise the middle entries and those below lower them.
        int v = static_cast<int>(std::min(std::pow(i / 255.0, g) * 255.0 + 0.5, 255.0));
        while (j <= v && j < 256) table[j++] = i;
    }
    while (j < 256) table[j++] = 255;
    // The ends are pinned so that full black and full white survive. At 25 percent the loop alone
    // would leave 254 in the last entry.
    table[0] = 0;
    table[255] = 255;
}

// Sends a VDC EXTENT element (class 2, id 6). The 64-bit formats stay in force until
// dara_send_built has returned, because the element is decoded with them too.
int dara_set_window(DARaCtrl* ctrl, const dara_box* window) {
    dara_ebuf buf = {};
    dara_ds_float64();
    int rc = dara_e_begin(&buf, 2, 6);
    const double v[4] = {window->x1, window->y1, window->x2, window->y2};
    if (rc == 0) rc = dara_e_vdc(v, &buf, 4, dara_ds);
    const int status = dara_send_built(ctrl, &buf, rc);
    dara_ds_restore();
    report(status, "error setting the window (%ld)\n");
    return status;
}

// Sends three elements in turn: clip indicator on, viewport unit, viewport corners. A failure in
// the first two is reported but does not stop the rest; the returned status is that of the
// corners.
int dara_set_viewport(DARaCtrl* ctrl, const dara_box* viewport, int unit) {
    dara_ds_float64();
    dara_ebuf buf = {};
    const int one = 1;
    int rc = dara_e_begin(&buf, 3, 6);
    // Enumerated values take 16 bits in the binary encoding, whatever the integer precision.
    if (rc == 0) rc = dara_e_i(&one, &buf, 1, 16);
    int status = dara_send_built(ctrl, &buf, rc);
    report(status, "error turning clipping on (%ld)\n");

    // The unit goes ahead of the corners, since it says how their numbers are to be read.
    rc = dara_e_begin(&buf, 2, 9);
    const double scale = 1.0;
    if (rc == 0) rc = dara_e_i(&unit, &buf, 1, 16);
    if (rc == 0) rc = dara_e_r(&scale, &buf, 1, dara_ds);
    status = dara_send_built(ctrl, &buf, rc);
    report(status, "error setting the viewport (%ld)\n");

    rc = dara_e_begin(&buf, 2, 8);
    const double v[4] = {viewport->x1, viewport->y1, viewport->x2, viewport->y2};
    // Written as plain reals, not VDC, because the corners are in the viewport unit.
    if (rc == 0) rc = dara_e_r(v, &buf, 4, dara_ds);
    status = dara_send_built(ctrl, &buf, rc);
    report(status, "error setting the viewport (%ld)\n");
    dara_ds_restore();
    return status;
}

// Intersects extent, window and clip and returns the bounding box. With an extent of 0 to 100, a
// window of 10 to 60 and a clip of 40 to 200 on an axis, 40 to 60 remains. An empty intersection
// gives four zeros and status 0; a failure gives zeros and a non-zero status.
int dara_clip_box(const dara_box* window, const double clip[4], const double extent[4], int indicator,
                  double out[4]) {
    double W[4], C[4], E[4];
    normalise(window->x1, window->y1, window->x2, window->y2, W);
    normalise(clip[0], clip[1], clip[2], clip[3], C);
    normalise(extent[0], extent[1], extent[2], extent[3], E);
    int rc = 0;
    gpc_polygon area =
        all_zero(E) ? rectangle(0, 0, 32767, 32767, &rc) : rectangle(E[0], E[1], E[2], E[3], &rc);
    // Shares rc with the enclosing function: after the first error later cuts do nothing, and the
    // vertex loop below is skipped.
    auto cut = [&](const double r[4]) {
        if (rc != 0) return;
        gpc_polygon other = rectangle(r[0], r[1], r[2], r[3], &rc);
        if (rc == 0) rc = gpc_polygon_clip(GPC_INT, &area, &other, &area);
        gpc_free_polygon(&other);
    };
    if (!box_zero(*window)) cut(W);
    // The clip rectangle counts only with the indicator on; extent and window limit the result in
    // either case.
    if (indicator && !all_zero(C)) cut(C);
    double box[4] = {0, 0, 0, 0};
    // The box starts from the first vertex, since starting from 0 would stretch it to the origin:
    // 40 to 60 would become 0 to 60.
    bool first = true;
    for (int c = 0; rc == 0 && c < area.num_contours; c++) {
        const gpc_vertex_list& list = area.contour[c];
        for (int k = 0; k < list.num_vertices; k++) {
            const gpc_vertex& v = list.vertex[k];
            if (first) {
                box[0] = box[2] = v.x;
                box[1] = box[3] = v.y;
                first = false;
            }
            box[0] = std::min(box[0], v.x);
            box[1] = std::min(box[1], v.y);
            box[2] = std::max(box[2], v.x);
            box[3] = std::max(box[3], v.y);
        }
    }
    gpc_free_polygon(&area);
    std::memcpy(out, box, sizeof box);
    if (rc != 0) return rc == GPC_ERR_NOMEM ? DARA_ST_NO_MEMORY : DARA_ST_REFUSED;
    return 0;
}

int dara_set_clip(DARaCtrl* ctrl, const dara_box* window, const double clip[4], const double extent[4],
                  int indicator) {
    double box[4];
    // Leaves before the formats are switched, so no restore is due, and the clip already in force
    // stays.
    if (const int failed = dara_clip_box(window, clip, extent, indicator, box)) {
        log_report(100, "error setting the clip rectangle (%ld)\n", static_cast<long>(failed));
        return failed;
    }
    dara_ds_float64();
    dara_ebuf buf = {};
    int enc = dara_e_begin(&buf, 3, 5);
    if (enc == 0) enc = dara_e_vdc(box, &buf, 4, dara_ds);
    const int status = dara_send_built(ctrl, &buf, enc);
    dara_ds_restore();
    report(status, "error setting the clip rectangle (%ld)\n");
    return status;
}

// The five points are rewritten in place by the next set_frame, so a caller that needs them longer
// has to copy them.
const dara_point* dara_page_frame() {
    return g_frame;
}

// Fills run->info, lets the callback change it, then carries the answer into ctrl, the page, the
// state and the device. The order matters: stamp before band width, device open before window and
// viewport, viewport shift before the frame.
void dara_picture_body(dara_run* run) {
    DARaCtrl* ctrl = run->ctrl;
    cgmGlobal* g = ctrl->global;
    const modelInfo* m = ctrl->model;
    cgmState* st = dara_cur_state;
    dara_attr_state* at = dara_cur_attr;

    // 1-4: what the caller is offered.
    DARA_FREE(run->picture_stamp);
    // A reference into run, so the caller's changes persist and dara_current_picture can point at
    // it after this function returns.
    pictureInfo& pi = run->info;
    pi = pictureInfo{};
    pi.source_handle = run->source_handle;
    pi.run_count = ctrl->run_count;
    pi.picture_id = run->picture_id;
    pi.picture_number = run->pictures;
    pi.user_data = ctrl->user_data;
    dara_default_vdc_extent(run->extent, run->clip);
    double size[4];
    dara_picture_size(size, run->extent, run->scaling_mode, run->metric_scale,
                      inches(m->horizontal_extent, m->res_horizontal, 8.5),
                      inches(m->vertical_extent, m->res_vertical, 11.0), 0.0, dara_ds.vdc_type);
    pi.model = ctrl->model;
    pi.scaling_mode = run->scaling_mode;
    pi.metric_scale = run->metric_scale;
    // The box lists x1, x2, y1, y2 while the arrays hold x1, y1, x2, y2, hence the indices 0, 2,
    // 1, 3.
    pi.clip_box = {run->clip[0], run->clip[2], run->clip[1], run->clip[3]};
    pi.window_box = {run->extent[0], run->extent[2], run->extent[1], run->extent[3]};
    // From tenths of a millimetre to millimetres: 2159 becomes 215.9.
    pi.viewport_box = {size[0] / 10, size[2] / 10, size[1] / 10, size[3] / 10};
    pi.viewport_unit = DARA_UNIT_MM;
    pi.rotation = 0.0;
    pi.level_percentage = 100.0;
    if (st) {
        pi.darkness_limit = st->darkness_limit;
        pi.darkness_includes_black = st->include_black;
        pi.brightness = st->brightness;
        pi.min_line_width = st->min_line_width;
        pi.max_line_width = st->max_line_width;
        pi.line_width_scale = st->line_width_scale;
        pi.scaled_size_reference = st->scaled_size_reference;
        pi.lighten_thin_lines = st->lighten_thin_lines;
        pi.inversion_mode = st->inversion_mode;
    }
    pi.marker_size_scale = 1.0;
    pi.background_colour = 0xFFFFFF00u;
    pi.foreground_colour = 0;
    pi.picture_background = 0xFFFFFF00u;
    const char16_t* offered = ctrl->page_kept_open ? dara_page.stamp_text : ctrl->stamp_text;
    pi.stamp_flag = ctrl->page_kept_open ? dara_page.stamp_flag : ctrl->stamp_flag;
    // The run owns this copy, and its address later shows whether the caller put another text in
    // its place.
    run->picture_stamp = offered ? DARA_WCSDUP(offered) : nullptr;
    pi.stamp_text = run->picture_stamp;
    pi.restricted_text_type = at ? at->restricted_text_type : dara_default_restricted_text_type;
    pi.page_kept_open = ctrl->page_kept_open;
    pi.requested_width = ctrl->open_width;
    pi.requested_height = ctrl->open_height;
    pi.requested_unit = ctrl->open_unit;
    pi.base_object_id = 1;
    pi.metafile_description = at ? at->description : nullptr;
    pi.option_word = ctrl->option_word;
    pi.mitre_limit_override = ctrl->mitre_limit_override;

    // 5: the caller's answer.
    run->flags = ctrl->callbacks->beginPictureBody ? ctrl->callbacks->beginPictureBody(&pi) : DARA_CB_DRAW;
    // Without the draw flag this whole block is skipped: page, stamp, state and device stay as
    // they are, and only the steps after it run.
    if (run->flags & DARA_CB_DRAW) {
        // 6-8: the page and the stamp.
        dara_current_picture = &pi;
        if (st) st->base_object_id = pi.base_object_id;
        ctrl->page_width = pi.requested_width;
        ctrl->page_height = pi.requested_height;
        ctrl->page_unit = pi.requested_unit;
        ctrl->option_word = pi.option_word;
        ctrl->mitre_limit_override = pi.mitre_limit_override;
        // Without a full page size the page reaches from the origin to the far corner of the
        // viewport, in the viewport's unit. Both dimensions are replaced even if just one was 0.
        if (ctrl->page_width == 0 || ctrl->page_height == 0) {
            ctrl->page_width = std::max(pi.viewport_box.x2, pi.viewport_box.x1);
            ctrl->page_height = std::max(pi.viewport_box.y2, pi.viewport_box.y1);
            ctrl->page_unit = pi.viewport_unit;
            if (pi.stamp_flag)
                ctrl->page_width +=
                    dara_stamp_band(ctrl->page_unit, m,
                                    dara_stamp_band_inches(pi.stamp_text ? pi.stamp_text : ctrl->stamp_text));
        }
        // A different pointer means the caller chose its own text or none; it is copied so that
        // the run does not depend on the caller's buffer.
        if (pi.stamp_text != run->picture_stamp) {
            DARA_FREE(run->picture_stamp);
            run->picture_stamp = pi.stamp_text ? DARA_WCSDUP(pi.stamp_text) : nullptr;
        }
        if (pi.stamp_flag && !run->picture_stamp && ctrl->stamp_text)
            run->picture_stamp = DARA_WCSDUP(ctrl->stamp_text);
        if (!pi.stamp_flag) DARA_FREE(run->picture_stamp);
        // The pointer in pi may refer to a copy just freed or to the caller's buffer, so it is set
        // to the text the run now owns.
        pi.stamp_text = run->picture_stamp;
        // A page kept open keeps the stamp it began with; only a new page takes over this
        // picture's.
        if (!ctrl->page_kept_open) {
            DARA_FREE(dara_page.stamp_text);
            dara_page.stamp_flag = pi.stamp_flag;
            dara_page.stamp_text = run->picture_stamp ? DARA_WCSDUP(run->picture_stamp) : nullptr;
        }
        // Must follow the update of dara_page, whose text decides the width.
        ctrl->stamp_band = dara_page_stamp_band_inches(ctrl);

        // 9-15: the picture's colour and rendering settings.
        if (st) {
            st->rotation = static_cast<float>(pi.rotation);
            st->inversion_mode = pi.inversion_mode;
            st->background_forced = pi.picture_background_override ? 1 : 0;
            if (pi.picture_background_override) unpack(pi.picture_background, st->background);
            override_colour(ctrl, st, 0, pi.background_override, pi.background_colour);
            override_colour(ctrl, st, 1, pi.foreground_override, pi.foreground_colour);
            dara_level_table(st->levels[0], pi.level_percentage);
            // Green and blue start at 0 in the offer, which means "same as the first level"; the
            // finished table is then copied instead of computed again.
            const double green = pi.green_level_percentage, blue = pi.blue_level_percentage;
            if (green == 0 || green == pi.level_percentage)
                std::memcpy(st->levels[1], st->levels[0], sizeof st->levels[0]);
            else
                dara_level_table(st->levels[1], green);
            if (blue == 0 || blue == pi.level_percentage)
                std::memcpy(st->levels[2], st->levels[0], sizeof st->levels[0]);
            else
                dara_level_table(st->levels[2], blue);
            st->darkness_limit = static_cast<float>(pi.darkness_limit);
            st->include_black = pi.darkness_includes_black;
            st->brightness = static_cast<float>(pi.brightness);
            if (ctrl->halftone) {
                st->halftone = 1;
                dara_send_escape(ctrl, 0, ctrl->halftone);
            }
        }
        // Both pointers are read again because the elements sent above ran handlers that can
        // change the current state.
        if ((at = dara_cur_attr) != nullptr && (st = dara_cur_state) != nullptr) {
            at->drawing_mode = ctrl->drawing_mode;
            // Default drawing colours are the complement of the background, so a white background
            // gets black ink.
            const std::uint32_t ink = complement(st->background);
            for (dara_color* c : {&at->line_colour, &at->marker_colour, &at->text_colour, &at->fill_colour,
                                  &at->edge_colour, &at->interp_colours[0]}) {
                c->mode = dara_ds.color_mode;
                c->packed = ink;
            }
            // Zero means no override; the sign of any other value is dropped.
            if (ctrl->mitre_limit_override != 0) at->mitre_limit = std::fabs(ctrl->mitre_limit_override);
        }

        // 16: the device opens for a new page.
        if (!g->device_open) {
            dara_item empty;
            dara_item_init(&empty, nullptr, 0, DARA_BINARY);
            // Dispatches BEGIN PICTURE BODY (class 0, id 4) with no parameters.
            const int status = dara_man(ctrl, 0, 4, 0, &empty);
            // A non-zero status alone does not stop the picture; it is given up only if the device
            // is still closed.
            if (status != 0 && !g->device_open) {
                log_report(200, "Error opening workstation device - skipping picture.\n");
                // Giving up clears the draw flag and ends the run. The early return also skips the
                // structure callback, and dara_current_picture is cleared so that it does not
                // point at a picture that was not begun.
                run->flags = (run->flags & ~DARA_CB_DRAW) | 2;
                run->status = status;
                run->ended = true;
                dara_current_picture = nullptr;
                return;
            }
        }
        // Opening the device may have changed the current state and attributes, so the pointers
        // are fetched afresh.
        st = dara_cur_state;
        at = dara_cur_attr;

        // 17-18: window, viewport and clip.
        if (!ctrl->stamp_band_flag && dara_page.stamp_flag) {
            // The band is converted to the viewport's unit and both x values move by it, which
            // shifts the picture right without changing its width.
            const double band = dara_stamp_band(pi.viewport_unit, m, dara_page_stamp_band_inches(ctrl));
            pi.viewport_box.x1 += band;
            pi.viewport_box.x2 += band;
        }
        g->picture_state = DARA_PS_BODY;
        dara_set_window(ctrl, &pi.window_box);
        dara_set_viewport(ctrl, &pi.viewport_box, pi.viewport_unit);
        if (st) {
            st->min_line_width = static_cast<float>(pi.min_line_width);
            st->max_line_width = static_cast<float>(pi.max_line_width);
            st->line_width_scale = static_cast<float>(pi.line_width_scale);
            st->scaled_size_reference = static_cast<float>(pi.scaled_size_reference);
            st->lighten_thin_lines = pi.lighten_thin_lines;
            st->marker_size_scale = static_cast<float>(pi.marker_size_scale);
            st->trace_level = static_cast<std::int16_t>(pi.trace_level);
            st->char_height_cap = static_cast<float>(pi.char_height_cap);
        }
        // Values outside 1 to 8 are ignored and the type in force stays.
        if (at && pi.restricted_text_type >= 1 && pi.restricted_text_type <= 8)
            at->restricted_text_type = pi.restricted_text_type;
        run->clip[0] = pi.clip_box.x1;
        run->clip[1] = pi.clip_box.y1;
        run->clip[2] = pi.clip_box.x2;
        run->clip[3] = pi.clip_box.y2;
        // A clip of four zeros is replaced by the extent, so the clip indicator cannot cut the
        // picture away for lack of a rectangle.
        run->status = dara_set_clip(ctrl, &pi.window_box, all_zero(run->clip) ? run->extent : run->clip,
                                    run->extent, run->clip_indicator);

        // 19: the page frame and the line patterns.
        set_frame(ctrl, pi, dara_page.stamp_flag);
        line_patterns(ctrl, run->metric_scale);
    }
    // A picture that is not drawn is read and dropped up to END PICTURE.
    run->dropping = !(run->flags & DARA_CB_DRAW);
    // 20-21.
    notify_body(ctrl, pi);
    // Ending the run also finishes the page. This holds for pictures that are not drawn as well.
    if (run->flags & DARA_CB_END_RUN) {
        run->flags |= DARA_CB_FINISH_PAGE;
        run->ended = true;
    }
}
