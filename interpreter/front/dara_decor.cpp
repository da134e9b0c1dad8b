// Page decorations drawn when a page is finished: the border along the page
// frame and the stamp text in a band beside the picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/front/dara_run.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/reader/dara_encode.h"

namespace {

constexpr int kStampLines = 22;

// Does nothing while no slot table is current or the slot has no handler, so callers need no test
// of their own.
void protection_off() {
    if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_PROTECTION_REGION]) return;
    dara_protection_record rec = {nullptr, nullptr, 0, -1, 1};
    dara_call_slot(DARA_SLOT_PROTECTION_REGION, nullptr, &rec);
}

// NaN becomes 0 and large values are clamped first, because casting an out-of-range double to int
// is undefined. The cast truncates toward zero: -3.7 gives -3.
int trunc_int(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Tenths of a millimetre on the page to VDC, turned with the picture.
struct Placement {
    double bx1, bx2, by1, by2;  // the viewport box in tenths of a millimetre
    double wx1, wx2, wy1, wy2;  // the VDC window
    double rotation;
    // Turns the point into fractions of the box, rotates those, then scales them to the window.
    // With rotation 90, fractions (0.25, 0) become (0, 0.75). A box without width or height gives
    // fraction 0 instead of a division by zero, and a rotation other than exactly 90, 180 or 270
    // leaves the point unturned.
    void map(double x, double y, double* vx, double* vy) const {
        double u = bx2 != bx1 ? (x - bx1) / (bx2 - bx1) : 0.0;
        double v = by2 != by1 ? (y - by1) / (by2 - by1) : 0.0;
        double ru = u, rv = v;
        if (rotation == 90) {
            ru = v;
            rv = 1 - u;
        } else if (rotation == 180) {
            ru = 1 - u;
            rv = 1 - v;
        } else if (rotation == 270) {
            ru = 1 - v;
            rv = u;
        }
        *vx = wx1 + ru * (wx2 - wx1);
        *vy = wy1 + rv * (wy2 - wy1);
    }
};

// The lines of a stamp text: split at line feeds, ended by an empty line,
// at most 22.
std::vector<std::u16string> stamp_lines(const char16_t* text) {
    // The text must not be null. "a\nb\n\nc" yields "a" and "b": the empty line ends the stamp and
    // "c" is dropped. A text that starts with a line feed yields no lines.
    std::vector<std::u16string> lines;
    std::u16string line;
    for (const char16_t* p = text;; ++p) {
        if (*p == u'\n' || *p == 0) {
            if (line.empty()) break;
            lines.push_back(line);
            line.clear();
            if (*p == 0 || static_cast<int>(lines.size()) == kStampLines) break;
        } else {
            line.push_back(*p);
        }
    }
    return lines;
}

}  // namespace

double dara_stamp_band_inches(const char16_t* text) {
    const std::size_t lines = text ? stamp_lines(text).size() : 0;
    // Up to 4 lines share the minimum of 0.6 inches, and 8 lines need 1.0. A null text also gets
    // the minimum.
    return std::max(0.6, 0.2 + 0.1 * static_cast<double>(lines));
}

int dara_draw_border() {
    const dara_point* frame = dara_page_frame();
    dara_set_device_clip(0, 0, frame[1].x, frame[2].y);
    protection_off();
    dara_line_attr attr = {};
    attr.h.transparency = 1;
    attr.h.drawing_mode = 3;
    attr.width = 200;
    attr.colour = 0x00000000;
    dara_point points[5];
    // The page frame must hold five points. The handler is given a copy, so the page's own frame
    // keeps its values.
    std::memcpy(points, frame, sizeof points);
    dara_primitive prim = {};
    prim.track_extent = 0;
    prim.count = 5;
    prim.points = points;
    return dara_call_slot(DARA_SLOT_POLYLINE, &attr, &prim);
}

int dara_draw_stamp(const char16_t* text, const pictureInfo* info, DARaCtrl* ctrl) {
    // The attribute list is changed directly here, not through an element, so dara_attr_touch must
    // follow to invalidate what was kept from it. Both happen even when there turns out to be no
    // text to draw.
    if (dara_cur_attr) dara_cur_attr->transparency = 1;
    dara_attr_touch();
    protection_off();
    if (!text || !*text || !info || !ctrl || !ctrl->model) return 0;
    const modelInfo* m = ctrl->model;
    const double xres = static_cast<double>(m->res_horizontal), yres = static_cast<double>(m->res_vertical);
    // Both resolutions are divisors below, and dara_init_params presets them to -1. The negated
    // form rejects NaN too.
    if (!(xres > 0) || !(yres > 0)) return 0;

    // The viewport box in tenths of a millimetre.
    dara_box b = info->viewport_box;
    // An inch is 254 tenths of a millimetre. 600 dots at 300 per inch give 508, and fraction 0.5
    // of a 3000-dot extent at 300 per inch gives 1270. A unit not listed is taken to be in tenths
    // already.
    switch (info->viewport_unit) {
        case DARA_UNIT_INCHES:
            b = {b.x1 * 254, b.x2 * 254, b.y1 * 254, b.y2 * 254};
            break;
        case DARA_UNIT_MM:
            b = {b.x1 * 10, b.x2 * 10, b.y1 * 10, b.y2 * 10};
            break;
        case DARA_UNIT_DOTS:
            b = {b.x1 / xres * 254, b.x2 / xres * 254, b.y1 / yres * 254, b.y2 / yres * 254};
            break;
        case DARA_UNIT_FRACTION:
            b = {b.x1 * m->horizontal_extent / xres * 254, b.x2 * m->horizontal_extent / xres * 254,
                 b.y1 * m->vertical_extent / yres * 254, b.y2 * m->vertical_extent / yres * 254};
            break;
        default:
            break;
    }
    // The corners may come in either order, so the right and top edges are the larger values.
    const double R = std::max(b.x1, b.x2), T = std::max(b.y1, b.y2);

    const int font = 1;
    dara_ebuf buf = {};
    int rc = dara_e_begin(&buf, 5, 10);
    if (rc == 0) rc = dara_e_i(&font, &buf, 1, dara_ds.idx_prec);
    dara_send_built(ctrl, &buf, rc);

    dara_text_attr ta = {};
    dara_attr_text(&ta);
    ta.h.highlight = 0;
    ta.h.transparency = 1;
    ta.h.drawing_mode = 3;
    ta.expansion = 1.0f;
    ta.spacing = 0;
    ta.path = 0;
    ta.height = static_cast<float>(0.08 * yres);
    const int* bg = dara_cur_state ? dara_cur_state->resolved_background : nullptr;
    const int grey = bg ? ((30 * bg[0] + 59 * bg[1] + 11 * bg[2] + 50) / 100) & 0xFF : 255;
    ta.colour = grey > 127 ? 0x00000000u : 0xFFFFFF00u;
    // True when both flags are set or both are clear. Comparing with 0 first makes any two
    // non-zero values count as equal.
    const bool up_the_page = (ctrl->stamp_band_flag != 0) == (ctrl->stamp_direction_flag != 0);
    if (up_the_page) {
        ta.halign = 1;
        ta.valign = 1;
        ta.up[0] = -1024;
        ta.up[1] = 0;
        ta.base[0] = 0;
        ta.base[1] = 1024;
    } else {
        ta.halign = 3;
        ta.valign = 5;
        ta.up[0] = 1024;
        ta.up[1] = 0;
        ta.base[0] = 0;
        ta.base[1] = -1024;
    }
    Placement place = {b.x1,
                       b.x2,
                       b.y1,
                       b.y2,
                       info->window_box.x1,
                       info->window_box.x2,
                       info->window_box.y1,
                       info->window_box.y2,
                       info->rotation};

    // Clipping off for the band.
    const int off = 0;
    rc = dara_e_begin(&buf, 3, 6);
    if (rc == 0) rc = dara_e_i(&off, &buf, 1, 16);
    dara_send_built(ctrl, &buf, rc);

    const double band_inches = dara_stamp_band_inches(text);
    const int xr = trunc_int((R / 254 + band_inches) * xres);
    // The band is at least 1270 tenths, or 5 inches, high, however low the picture is.
    const int height = trunc_int(std::max(T, 1270.0) / 254 * yres);
    // The device clip has to take in the band, which can lie to the right of the viewport box.
    dara_set_device_clip(0, 0, xr, height);
    // With R = 2540, 300 dots per inch and 8 lines, the band runs from 3000 to 3300 when
    // stamp_band_flag is set, otherwise from 0 to 300.
    const int left = ctrl->stamp_band_flag ? trunc_int(R / 254 * xres) : 0;
    const int right = ctrl->stamp_band_flag ? xr : trunc_int(band_inches * xres);
    dara_point band[5] = {{left, 0}, {right, 0}, {right, height}, {left, height}, {left, 0}};
    dara_fill_attr fa = {};
    fa.h.transparency = 1;
    fa.h.drawing_mode = 3;
    fa.interior_style = 1;
    fa.edge_width = 100;
    fa.edge_type = 1;
    fa.fill_colour = 0xFFFFFF00u;
    dara_primitive prim = {};
    prim.count = 5;
    prim.points = band;
    dara_call_slot(DARA_SLOT_FILL_AREA, &fa, &prim);

    const dara_point* frame = dara_page_frame();
    // Stays 0 when the text yields no lines; the band has been filled by then all the same.
    int status = 0;
    const std::vector<std::u16string> lines = stamp_lines(text);
    for (std::size_t k = 0; k < lines.size(); k++) {
        // The lines are stacked against the text's up direction, so that the
        // first reads at the top: the last line sits at the first offset.
        const double step = 0.1 * static_cast<double>(lines.size() - 1 - k);
        const int x = ctrl->stamp_band_flag ? trunc_int(frame[1].x + (0.12 + step) * xres)
                                            : trunc_int(frame[0].x - (0.22 + step) * xres);
        const int y = trunc_int(frame[0].y + 0.1 * yres);
        double vx, vy;
        // Placement expects tenths of a millimetre, so the dots are converted back first. The
        // record carries the position in both systems.
        place.map(x / xres * 254, y / yres * 254, &vx, &vy);
        dara_text_record rec = {};
        rec.device_x = x;
        rec.device_y = y;
        rec.x = rec.start_x = rec.end_x = static_cast<float>(vx);
        rec.y = rec.start_y = rec.end_y = static_cast<float>(vy);
        rec.count = static_cast<int>(lines[k].size());
        rec.string = DARA_WCSDUP(lines[k].c_str());
        rec.final_flag = 1;
        // Lines already drawn stay on the page when a copy fails.
        if (!rec.string) return DARA_ST_NO_MEMORY;
        status = dara_call_slot(DARA_SLOT_TEXT, &ta, &rec);
        DARA_FREE(rec.string);
    }
    return status;
}

// Border and stamp must come before dara_end_picture, while the page is still open. Their results
// are ignored; only the status of ending the picture counts.
int dara_finish_page(DARaCtrl* ctrl, dara_run* run) {
    ctrl->page_kept_open = 0;
    if (ctrl->border_flag) dara_draw_border();
    if (dara_page.stamp_flag && run) dara_draw_stamp(dara_page.stamp_text, &run->info, ctrl);
    DARA_FREE(dara_page.stamp_text);
    // Cleared with the text, so the stamp is not repeated on the next page unless it is set again.
    dara_page.stamp_flag = 0;
    const int status = dara_end_picture(ctrl);
    // A non-zero value here stops element_loop before its next element and makes later calls of
    // dara_interpret return at once.
    ctrl->pending_stop = status;
    ctrl->page_width = ctrl->open_width;
    ctrl->page_height = ctrl->open_height;
    ctrl->page_unit = ctrl->open_unit;
    return status;
}
