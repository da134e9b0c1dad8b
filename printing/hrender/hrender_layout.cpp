// The page layout of the print run: the picture body callback picks the
// requested picture, sets up the page geometry once per run (stamp header,
// effective printable area, window, viewport, output size, panel counts and
// the device-to-VDC transform) and places the picture on the current panel.
// The picture's x runs along the paper feed (X panels, resolution along,
// maximum length), its y across the paper (Y panels).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "geometry/gpc.h"
#include "printing/hrender/hrender_job.h"

namespace {

constexpr double kOverlapInches = 0.25;
constexpr double kUnlimitedLength = 306783378;
const char* const kSeparator = "-----------------------------------------------------\n";

bool all_zero(double a, double b, double c, double d) {
    return a == 0 && b == 0 && c == 0 && d == 0;
}
bool box_zero(const dara_box& b) {
    return all_zero(b.x1, b.x2, b.y1, b.y2);
}
bool has_window(const PrintParamRecord* r) {
    return !all_zero(r->window_x1, r->window_x2, r->window_y1, r->window_y2);
}
bool has_viewport(const PrintParamRecord* r) {
    return !all_zero(r->viewport_x1, r->viewport_x2, r->viewport_y1, r->viewport_y2);
}

// The window of an area record: VDC, or fractions of the picture's window.
dara_box record_window(const PrintParamRecord* r, const dara_box& picture) {
    dara_box w{r->window_x1, r->window_x2, r->window_y1, r->window_y2};
    if (r->window_unit == PARAM_WINDOW_FRACTION) return hrender_fraction_window(w, picture);
    return w;
}

struct Axes {
    double res_along, res_across, max_length, max_width;
};

void box_to_pixels(dara_box* b, int* unit, const Axes& a) {
    if (*unit == DARA_UNIT_DOTS) return;
    b->x1 = hrender_to_pixels(b->x1, *unit, a.res_along, a.max_length);
    b->x2 = hrender_to_pixels(b->x2, *unit, a.res_along, a.max_length);
    b->y1 = hrender_to_pixels(b->y1, *unit, a.res_across, a.max_width);
    b->y2 = hrender_to_pixels(b->y2, *unit, a.res_across, a.max_width);
    *unit = DARA_UNIT_DOTS;
}

void record_to_pixels(PrintParamRecord* r, const Axes& a) {
    dara_box v{r->viewport_x1, r->viewport_x2, r->viewport_y1, r->viewport_y2};
    int unit = r->viewport_unit;
    box_to_pixels(&v, &unit, a);
    r->viewport_x1 = v.x1, r->viewport_x2 = v.x2, r->viewport_y1 = v.y1, r->viewport_y2 = v.y2;
    r->viewport_unit = unit;
    if (r->abstract_max_unit != PARAM_UNIT_DOTS) {
        r->abstract_max_height = static_cast<std::int32_t>(
            hrender_to_pixels(r->abstract_max_height, r->abstract_max_unit, a.res_along, a.max_length));
        r->abstract_max_width = static_cast<std::int32_t>(
            hrender_to_pixels(r->abstract_max_width, r->abstract_max_unit, a.res_across, a.max_width));
        r->abstract_max_unit = PARAM_UNIT_DOTS;
    }
}

void map_point(const double m[6], double x, double y, double* ox, double* oy) {
    *ox = m[0] * x + m[1] * y + m[2];
    *oy = m[3] * x + m[4] * y + m[5];
}

bool quarter(double rotation) {
    return rotation == 90 || rotation == 270;
}

// Step 3: the page geometry of the run.
void set_up(hrender_job* job, pictureInfo* pi, PrintParamRecord* r, const Axes& a) {
    modelInfo* m = pi->model;
    if (pi->stamp_flag) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        job->header = hrender_stamp_header(job->input_path, local);
    }
    job->eff_width = static_cast<double>(m->max_width);
    job->eff_length = m->max_length > 0 ? static_cast<double>(m->max_length) : kUnlimitedLength;
    if (r->label_on) {
        // The band holds the header, the panel line and the user's lines:
        // 0.6 inch, wider when they are more than four.
        std::u16string lines = job->header;
        if (lines.empty() || lines.back() != u'\n') lines += u'\n';
        lines += hrender_panel_line(0, 1, 0, 1, r->paneling);
        if (job->tmpl.label_text && *job->tmpl.label_text) {
            lines += u'\n';
            lines += job->tmpl.label_text;
        }
        job->stamp_inches = dara_stamp_band_inches(lines.c_str());
        job->eff_length -= job->stamp_inches * a.res_along;
        m->max_length = static_cast<long>(job->eff_length);
    }
    log_report_text(0, kSeparator);
    log_report(0, "Effective Plotting Width  %.2f inches\n",
               a.res_across > 0 ? job->eff_width / a.res_across : 0.0);
    log_report(0, "Effective Plotting Length %.2f inches\n",
               a.res_along > 0 ? job->eff_length / a.res_along : 0.0);

    // Window.
    if (!has_window(r)) {
        job->window = box_zero(pi->window_box) ? dara_box{0, 32767, 0, 32767} : pi->window_box;
    } else {
        job->window = record_window(r, pi->window_box);
        pi->window_box = job->window;
    }
    // Viewport.
    if (has_viewport(r)) {
        job->viewport = {r->viewport_x1, r->viewport_x2, r->viewport_y1, r->viewport_y2};
        job->viewport_unit = DARA_UNIT_DOTS;
    } else if (!box_zero(pi->viewport_box) && !(quarter(r->rotation) && pi->scaling_mode != 1)) {
        // The picture's own size (metric), or the interpreter's fit of an
        // abstract picture into the page as it lies; an abstract picture
        // turned a quarter is fitted below into the page turned.
        job->viewport = pi->viewport_box;
        if (quarter(r->rotation))
            job->viewport = {pi->viewport_box.y1, pi->viewport_box.y2, pi->viewport_box.x1,
                             pi->viewport_box.x2};
        job->viewport_unit = DARA_UNIT_DOTS;
    } else {
        double w = r->abstract_max_width, l = r->abstract_max_height;
        if (w == 0 || l == 0) w = job->eff_width, l = job->eff_length;
        // The fit is made in inches: the picture's x bounded by the length
        // along (across for a quarter turn), its y by the other side; then
        // each side takes the resolution of the axis it lies on.
        const double ra = a.res_along > 0 ? a.res_along : 1, rc = a.res_across > 0 ? a.res_across : 1;
        const bool turned = quarter(r->rotation);
        double A = l / ra, B = w / rc;
        if (turned) A = w / rc, B = l / ra;
        double ww = job->window.x2 - job->window.x1, wh = job->window.y2 - job->window.y1;
        double ratio = wh != 0 ? std::fabs(ww / wh) : 1.0;
        double vw, vh;
        hrender_abstract_viewport(ratio, A, B, &vw, &vh);
        job->viewport = turned ? dara_box{0, vh * ra, 0, vw * rc} : dara_box{0, vw * ra, 0, vh * rc};
        vw = job->viewport.x2, vh = job->viewport.y2;
        job->viewport_unit = DARA_UNIT_DOTS;
        log_report(0, "Abstract CGM's size being forced to %.0f x %.0f\n", vw, vh);
        log_report(0, "because no size was specified.\n");
    }
    job->rotation = hrender_rotation_sum(pi->rotation, r->rotation);
    // Bounds.
    job->win_bounds[0] = std::min(job->window.x1, job->window.x2);
    job->win_bounds[1] = std::max(job->window.x1, job->window.x2);
    job->win_bounds[2] = std::min(job->window.y1, job->window.y2);
    job->win_bounds[3] = std::max(job->window.y1, job->window.y2);
    job->vp_bounds[0] = std::min(job->viewport.x1, job->viewport.x2);
    job->vp_bounds[1] = std::max(job->viewport.x1, job->viewport.x2);
    job->vp_bounds[2] = std::min(job->viewport.y1, job->viewport.y2);
    job->vp_bounds[3] = std::max(job->viewport.y1, job->viewport.y2);
    job->vp_bounds_unit = job->viewport_unit;
    const bool no_size = pi->requested_width == 0 || pi->requested_height == 0;
    if (!(r->hold_or_flush & PARAM_HOLD) && no_size) {
        job->vp_bounds[1] -= job->vp_bounds[0];
        job->vp_bounds[0] = 0;
        job->vp_bounds[3] -= job->vp_bounds[2];
        job->vp_bounds[2] = 0;
    }
    // Output size.
    if (no_size) {
        job->out_size_x = job->vp_bounds[1];
        job->out_size_y = job->vp_bounds[3];
        job->out_size_unit = job->vp_bounds_unit;
    } else {
        job->out_size_x =
            hrender_to_pixels(pi->requested_width, pi->requested_unit, a.res_along, a.max_length);
        job->out_size_y =
            hrender_to_pixels(pi->requested_height, pi->requested_unit, a.res_across, a.max_width);
        job->out_size_unit = DARA_UNIT_DOTS;
    }
    // Panels.
    job->y_count = hrender_panel_count(job->out_size_y, static_cast<double>(m->max_width),
                                       kOverlapInches * a.res_across);
    job->x_count = hrender_panel_count(job->out_size_x, static_cast<double>(m->max_length),
                                       kOverlapInches * a.res_along);
    log_report_text(0, kSeparator);
    log_report(0, "Number of Panels along Y-direction %ld\n", static_cast<long>(job->y_count));
    log_report(0, "Number of Panels along X-direction %ld\n", static_cast<long>(job->x_count));
    if (r->paneling == 0)
        log_report(0, "Processing only the first panel as directed via the 'paneling' flag\n");
    // Device to VDC: the viewport bounds to 0..1, x and y exchanged for a
    // quarter turn, then 0..1 to the window bounds.
    double vw = job->vp_bounds[1] - job->vp_bounds[0], vh = job->vp_bounds[3] - job->vp_bounds[2];
    double sx = vw != 0 ? 1 / vw : 0, sy = vh != 0 ? 1 / vh : 0;
    double ox = -job->vp_bounds[0] * sx, oy = -job->vp_bounds[2] * sy;
    double u[6] = {sx, 0, ox, 0, sy, oy};
    if (quarter(job->rotation)) {
        double t[6] = {u[3], u[4], u[5], u[0], u[1], u[2]};
        std::memcpy(u, t, sizeof u);
    }
    double wx = job->win_bounds[1] - job->win_bounds[0], wy = job->win_bounds[3] - job->win_bounds[2];
    double* d = job->dev_to_vdc;
    d[0] = u[0] * wx, d[1] = u[1] * wx, d[2] = u[2] * wx + job->win_bounds[0];
    d[3] = u[3] * wy, d[4] = u[4] * wy, d[5] = u[5] * wy + job->win_bounds[2];
    // Panels start on whole pixels, so that neighbours share a strip of
    // identical pixels (at least the 0.25 inch overlap).
    job->step_x = std::floor(job->eff_length - kOverlapInches * a.res_along);
    job->step_y = std::floor(job->eff_width - kOverlapInches * a.res_across);
    job->x_index = job->y_index = 0;
    job->setup_pending = 0;
}

// The page length (or width) of the current panel.
long panel_extent(double eff, double out_size, double step, bool last) {
    double v = std::trunc(eff);
    if (last && out_size != eff) {
        double s = std::trunc(out_size);
        double st = std::trunc(step);
        if (st > 0)
            while (s > eff) s -= st;
        v = s;
    }
    return static_cast<long>(v);
}

}  // namespace

double hrender_to_pixels(double v, int unit, double resolution, double max) {
    switch (unit) {
        case DARA_UNIT_INCHES:
            return v * resolution;
        case DARA_UNIT_MM:
            return v / 25.4 * resolution;
        case DARA_UNIT_FRACTION:
            return v * max;
        default:
            return v;
    }
}

double hrender_rotation_sum(double a, double b) {
    double r = a + b;
    if (!std::isfinite(r)) return 0;
    r = std::fmod(r, 360.0);
    if (r < 0) r += 360;
    if (r >= 360) r -= 360;
    return r;
}

int hrender_panel_count(double size, double max, double overlap) {
    if (!(max > 0) || !std::isfinite(size)) return 1;
    if (std::trunc(size) <= max) return 1;
    // Panels start a whole step apart; the last one ends at or beyond the size.
    double step = std::floor(max - overlap);
    if (!(step >= 1)) step = 1;
    double n = std::ceil((std::trunc(size) - max) / step) + 1;
    return n > 1e6 ? 1000000 : static_cast<int>(n);
}

void hrender_abstract_viewport(double r, double a, double b, double* width, double* height) {
    if (a == 0 || r * b <= a) {
        *width = r * b;
        *height = b;
    } else {
        *width = a;
        *height = r != 0 ? a / r : a;
    }
}

dara_box hrender_fraction_window(const dara_box& f, const dara_box& p) {
    return {p.x1 + f.x1 * (p.x2 - p.x1), p.x1 + f.x2 * (p.x2 - p.x1), p.y1 + f.y1 * (p.y2 - p.y1),
            p.y1 + f.y2 * (p.y2 - p.y1)};
}

std::u16string hrender_stamp_header(const std::string& input_path, const std::tm& t) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t slash = input_path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? input_path : input_path.substr(slash + 1);
    char date[96];
    std::snprintf(date, sizeof date, "\nDate: %2.2d-%s-%4.4d  %2.2d:%2.2d\n", t.tm_mday,
                  kMonths[std::clamp(t.tm_mon, 0, 11)], t.tm_year + 1900, t.tm_hour, t.tm_min);
    return u"Filename: " + cvt_to_utf16(name) + cvt_to_utf16(date);
}

std::u16string hrender_panel_line(int xi, int xc, int yi, int yc, int paneling) {
    if (xc < 2 && yc < 2) return u"Panel 1 of 1";
    char text[128];
    std::snprintf(text, sizeof text, "%sPanel X=%d of %d  Y=%d of %d", paneling ? "" : "Single-", xi + 1, xc,
                  yi + 1, yc);
    return cvt_to_utf16(text);
}

int hrender_begin_picture_body(pictureInfo* pi) {
    auto* job = static_cast<hrender_job*>(pi->user_data);
    if (!job || !pi->model) return DARA_CB_END_RUN;
    modelInfo* m = pi->model;
    // 1: the picture of the current area.
    if (job->area_index >= job->area_count) return DARA_CB_END_RUN;
    PrintParamRecord* r = job->areas[job->area_index];
    const char* source = static_cast<const char*>(pi->source_handle);
    if (r->picture_name && *r->picture_name && source && std::strcmp(source, r->picture_name) != 0)
        return DARA_CB_END_RUN;
    if (pi->picture_number < 1 || pi->picture_number < r->picture_number) return 2;
    if (pi->picture_number > r->picture_number) return DARA_CB_END_RUN;

    // 2: sizes in pixels.
    const Axes a{static_cast<double>(m->res_along), static_cast<double>(m->res_across),
                 static_cast<double>(m->max_length), static_cast<double>(m->max_width)};
    // The picture's own size: a quarter turn lays its x across the paper and
    // its y along it, so each side takes the resolution of the axis it lands
    // on (the sides are exchanged in pixels at step 3).
    const Axes turned{a.res_across, a.res_along, a.max_width, a.max_length};
    box_to_pixels(&pi->viewport_box, &pi->viewport_unit,
                  quarter(hrender_rotation_sum(pi->rotation, r->rotation)) ? turned : a);
    record_to_pixels(r, a);

    // 3: once per run.
    if (job->setup_pending) set_up(job, pi, r, a);

    const double offset_x = job->x_index * job->step_x, offset_y = job->y_index * job->step_y;
    if (!pi->page_kept_open) {
        // 4: the first picture of a page.
        if (has_window(r)) pi->window_box = job->window;
        pi->rotation = job->rotation;
        double px1 = offset_x, px2 = px1 + job->eff_length;
        if (job->vp_bounds[1] < px2) px2 = job->vp_bounds[1];
        double py1 = offset_y, py2 = py1 + job->eff_width;
        if (job->vp_bounds[3] < py2) py2 = job->vp_bounds[3];
        m->max_length =
            panel_extent(job->eff_length, job->out_size_x, job->step_x, job->x_index == job->x_count - 1);
        // Across the roll the panels of a picture cut into several keep the
        // roll's width: the last one's band is white beside the picture. A
        // plotter fills a row shorter than the roll out with zeros, which
        // print black in red, green and blue planes.
        m->max_width = panel_extent(job->eff_width, job->out_size_y, job->step_y,
                                    job->y_count == 1 && job->y_index == job->y_count - 1);
        dara_box vp{px1, px2, py1, py2};
        if (has_viewport(r)) {
            gpc_vertex pv[4] = {{px1, py1}, {px2, py1}, {px2, py2}, {px1, py2}};
            double rx1 = std::min(r->viewport_x1, r->viewport_x2),
                   rx2 = std::max(r->viewport_x1, r->viewport_x2);
            double ry1 = std::min(r->viewport_y1, r->viewport_y2),
                   ry2 = std::max(r->viewport_y1, r->viewport_y2);
            gpc_vertex rv[4] = {{rx1, ry1}, {rx2, ry1}, {rx2, ry2}, {rx1, ry2}};
            gpc_vertex_list pl{4, pv}, rl{4, rv};
            gpc_polygon panel{1, nullptr, &pl}, area{1, nullptr, &rl}, result{0, nullptr, nullptr};
            if (gpc_polygon_clip(GPC_INT, &panel, &area, &result) == GPC_OK && result.num_contours > 0) {
                double bx1 = 1e300, bx2 = -1e300, by1 = 1e300, by2 = -1e300;
                for (int c = 0; c < result.num_contours; c++)
                    for (int v = 0; v < result.contour[c].num_vertices; v++) {
                        const gpc_vertex& p = result.contour[c].vertex[v];
                        bx1 = std::min(bx1, p.x), bx2 = std::max(bx2, p.x);
                        by1 = std::min(by1, p.y), by2 = std::max(by2, p.y);
                    }
                vp = {bx1, bx2, by1, by2};
            } else {
                vp = {0, 0, 0, 0};
            }
            gpc_free_polygon(&result);
        }
        pi->viewport_box = vp;
        pi->viewport_unit = DARA_UNIT_DOTS;
        // The window: the viewport's corners mapped to VDC, in the job
        // window's direction.
        dara_box w;
        map_point(job->dev_to_vdc, vp.x1, vp.y1, &w.x1, &w.y1);
        map_point(job->dev_to_vdc, vp.x2, vp.y2, &w.x2, &w.y2);
        if ((job->window.x1 > job->window.x2) != (w.x1 > w.x2)) std::swap(w.x1, w.x2);
        if ((job->window.y1 > job->window.y2) != (w.y1 > w.y2)) std::swap(w.y1, w.y2);
        pi->window_box = w;
        if (!has_viewport(r)) {
            pi->viewport_box.x2 -= pi->viewport_box.x1, pi->viewport_box.x1 = 0;
            pi->viewport_box.y2 -= pi->viewport_box.y1, pi->viewport_box.y1 = 0;
        }
        if ((job->viewport.x1 > job->viewport.x2) && !(pi->viewport_box.x1 > pi->viewport_box.x2))
            std::swap(pi->viewport_box.x1, pi->viewport_box.x2);
        if ((job->viewport.y1 > job->viewport.y2) && !(pi->viewport_box.y1 > pi->viewport_box.y2))
            std::swap(pi->viewport_box.y1, pi->viewport_box.y2);
    } else {
        // 5: a further area on the open page.
        double rot = hrender_rotation_sum(pi->rotation, r->rotation);
        pi->rotation = rot;
        if (has_window(r)) pi->window_box = record_window(r, pi->window_box);
        if (has_viewport(r)) {
            pi->viewport_box = {r->viewport_x1, r->viewport_x2, r->viewport_y1, r->viewport_y2};
            pi->viewport_unit = DARA_UNIT_DOTS;
        }
        bool exchange = rot != r->rotation && (has_viewport(r) || rot != 0);
        if (exchange) {
            dara_box v = pi->viewport_box;
            pi->viewport_box = {v.y1, v.y2, v.x1, v.x2};
        }
    }
    // 6: the viewport on the panel's page.
    auto move = [](double* v1, double* v2, double off) {
        if (*v1 - off < 0) {
            *v2 -= *v1;
            *v1 = 0;
        } else {
            *v1 -= off;
            *v2 -= off;
        }
    };
    move(&pi->viewport_box.x1, &pi->viewport_box.x2, offset_x);
    move(&pi->viewport_box.y1, &pi->viewport_box.y2, offset_y);

    // 7.
    const double ra = a.res_along > 0 ? a.res_along : 1, rc = a.res_across > 0 ? a.res_across : 1;
    log_report(0, "*** Processing Panel %ld ***\n",
               static_cast<long>(job->y_index) * job->x_count + job->x_index + 1);
    log_report(0, "VDC Extent (x,y)(x,y): %.2f %.2f %.2f %.2f\n", pi->window_box.x1, pi->window_box.y1,
               pi->window_box.x2, pi->window_box.y2);
    log_report(0, "Viewport X-Min: %.2f\n", pi->viewport_box.x1 / ra);
    log_report(0, "Viewport Y-Min: %.2f\n", pi->viewport_box.y1 / rc);
    log_report(0, "Viewport X-Max: %.2f\n", pi->viewport_box.x2 / ra);
    log_report(0, "Viewport Y-Max: %.2f\n", pi->viewport_box.y2 / rc);
    log_report_text(0, "\n");
    log_report_text(0, kSeparator);

    // 8: the stamp text with the panel line.
    if (pi->stamp_flag) {
        std::u16string text = job->header;
        if (text.empty() || text.back() != u'\n') text += u'\n';
        text += hrender_panel_line(job->x_index, job->x_count, job->y_index, job->y_count, r->paneling);
        if (job->tmpl.label_text && *job->tmpl.label_text) {
            text += u'\n';
            text += job->tmpl.label_text;
        }
        // The interpreter owns the offered text; it takes a copy of ours.
        static thread_local std::u16string held;
        held = text;
        pi->stamp_text = held.data();
    }
    // 9: the colour values.
    const hrender_request& q = job->request;
    pi->level_percentage = q.gamma[0];
    pi->green_level_percentage = q.gamma[1];
    pi->blue_level_percentage = q.gamma[2];
    pi->darkness_limit = q.ink_limit;
    pi->darkness_includes_black = q.include_black;
    if (q.lightness != 0) pi->brightness = q.lightness;
    pi->background_override = r->background_color_given;
    pi->background_colour = r->background_color;
    pi->option_word = q.text_mode;
    // 10-11: the page size.
    if (r->label_on) m->max_length += static_cast<long>(job->stamp_inches * a.res_along);
    pi->requested_width = static_cast<double>(m->max_length);
    pi->requested_height = static_cast<double>(m->max_width);
    pi->requested_unit = DARA_UNIT_DOTS;
    job->picture_drawn = 1;
    return DARA_CB_DRAW;
}
