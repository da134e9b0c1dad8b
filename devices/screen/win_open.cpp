// Open and close of the screen device, and the helpers that talk to the host:
// comment records, the geometry hook, releasing what an open made.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/win_state.h"
#include "platform/emf/emf_comment.h"

namespace {

int clamp_extent(long v) {
    if (v < 0) return 0;
    if (v > (1L << 30)) return 1 << 30;
    return static_cast<int>(v);
}

// Adds the polygons of a host clip to the path being built.
void add_host_polygons(gdi_dc* dc, const win_host_clip* hc) {
    if (!hc->points || !hc->lengths) return;
    std::int64_t offset = 0;
    for (int i = 0; i < hc->polygon_count; i++) {
        const int n = hc->lengths[i];
        if (n <= 0) continue;
        gdi_polygon(dc, hc->points + offset, n);
        offset += n;
    }
}

// Gives the host its objects back and deletes the device's.
void release_objects(win_state* s) {
    if (s->host_pen) gdi_select_object(s->target, s->host_pen);
    if (s->host_brush) gdi_select_object(s->target, s->host_brush);
    s->host_pen = s->host_brush = 0;
    if (s->edge_pen && s->edge_pen != s->line_pen) gdi_delete_object(s->edge_pen);
    if (s->line_pen) gdi_delete_object(s->line_pen);
    if (s->brush && !s->brush_kept) gdi_delete_object(s->brush);
    for (int i = 0; i < s->brushes.count; i++) gdi_delete_object(s->brushes.entries[i].handle);
    s->brushes.count = 0;
    if (s->font) gdi_delete_object(s->font);
    s->edge_pen = s->line_pen = s->brush = s->font = 0;
}

// A failed open leaves nothing behind: the interpreter never closes it.
// The box of the host's clip polygons (a host that draws only part of its
// target, such as the strip a scroll uncovers), outside which primitives are
// left out. Raster targets without a world transform only, where logical
// boxes are exact; grown by eight device pixels in logical units on either
// axis. Without a host clip nothing is left out here: leaving out what lies
// beyond the target's pixels was tried and gained nothing on a view zoomed in.
void win_cull_box(win_state* s) {
    s->cull_valid = 0;
    const win_host_clip* hc = s->host_clip;
    if (!hc || (hc->type & 0xFF) != 1 || hc->polygon_count <= 0 || !hc->points || !hc->lengths) return;
    std::int64_t total = 0;
    for (int i = 0; i < hc->polygon_count; i++) total += std::max(hc->lengths[i], 0);
    int w = 0, h = 0, stride = 0;
    if (total <= 0 || !gdi_dc_pixels(s->target, &w, &h, &stride) ||
        gdi_get_graphics_mode(s->target) == GDI_GM_ADVANCED)
        return;
    std::int64_t cx0 = hc->points[0].x, cx1 = cx0, cy0 = hc->points[0].y, cy1 = cy0;
    for (std::int64_t i = 1; i < total; i++) {
        cx0 = std::min<std::int64_t>(cx0, hc->points[i].x);
        cx1 = std::max<std::int64_t>(cx1, hc->points[i].x);
        cy0 = std::min<std::int64_t>(cy0, hc->points[i].y);
        cy1 = std::max<std::int64_t>(cy1, hc->points[i].y);
    }
    gdi_point px[2] = {{0, 0}, {8, 8}};
    if (!gdi_dp_to_lp(s->target, px, 2)) return;
    const std::int64_t pixels =
        std::max(std::abs(std::int64_t{px[1].x} - px[0].x), std::abs(std::int64_t{px[1].y} - px[0].y)) + 1;
    s->cull_box[0] = cx0 - pixels;
    s->cull_box[1] = cy0 - pixels;
    s->cull_box[2] = cx1 + pixels;
    s->cull_box[3] = cy1 + pixels;
    s->cull_valid = 1;
}

int abandon(win_state* s, dara_open_request* req, int status) {
    release_objects(s);
    win_release_caches(s);
    DARA_FREE(s);
    req->handle = nullptr;
    return status;
}

}  // namespace

bool win_is_metafile(const win_state* s) {
    return s->target_type == GDI_OBJ_ENHMETADC;
}

void win_comment(win_state* s, const std::int32_t* words, int count) {
    unsigned char bytes[64];
    if (count <= 0 || count > 16) return;
    for (int i = 0; i < count; i++) {
        const auto v = static_cast<std::uint32_t>(words[i]);
        for (int b = 0; b < 4; b++) bytes[i * 4 + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    gdi_comment(s->target, static_cast<std::uint32_t>(count * 4), bytes);
}

bool win_has_hook(const win_state* s) {
    return s->callbacks && s->callbacks->geometryHook;
}

void win_report(win_state* s, int kind, const int* points, int count) {
    if (win_has_hook(s)) s->callbacks->geometryHook(kind, points, count);
}

void win_release_caches(win_state* s) {
    for (win_region& r : s->regions) {
        if (r.points) DARA_FREE(r.points);
        r = win_region{};
    }
    for (int i = 0; i < s->pattern_count; i++)
        if (s->patterns[i].bitmap) gdi_delete_object(s->patterns[i].bitmap);
    if (s->patterns) DARA_FREE(s->patterns);
    s->pattern_count = s->pattern_capacity = 0;
    if (s->driver_name) DARA_FREE(s->driver_name);
}

int win_open(void*, void*, void* record) {
    auto* req = static_cast<dara_open_request*>(record);
    if (!req) return DARA_ST_DEVICE_IO;
    const win_host* host = req->model ? static_cast<const win_host*>(req->model->win_host) : nullptr;
    if (!host || !host->target) {
        log_report(200, "win_open: no target context in the host block\n");
        return DARA_ST_DEVICE_IO;
    }
    auto* s = static_cast<win_state*>(DARA_ALOC(sizeof(win_state)));
    if (!s) return DARA_ST_NO_MEMORY;
    std::memset(static_cast<void*>(s), 0, sizeof *s);

    // The device in pixels and the page in tenths of a millimetre.
    const modelInfo* m = req->model;
    const int width = clamp_extent(m->horizontal_extent);
    const int height = clamp_extent(m->vertical_extent);
    req->out_width_units = width;
    req->out_height_units = height;
    req->out_width_tenths =
        m->res_horizontal > 0 ? static_cast<float>(width) / m->res_horizontal * 254.0f : 0.0f;
    req->out_height_tenths =
        m->res_vertical > 0 ? static_cast<float>(height) / m->res_vertical * 254.0f : 0.0f;
    req->handle = s;
    s->width1 = width - 1;
    s->height1 = height - 1;

    s->target = host->target;
    s->reference = host->reference;
    s->host_flags = host->flags;
    s->text_mode = host->text_mode >= 0 && host->text_mode <= 2 ? host->text_mode : 0;
    s->host_clip = host->host_clip;
    s->cell_array_option = host->cell_array_option;
    s->printer_name = host->printer_name;
    if (s->printer_name && s->printer_name[0] && host->printer_driver && host->printer_driver[0]) {
        s->driver_name = static_cast<char16_t*>(DARA_ALOC(WIN_DRIVER_UNITS * sizeof(char16_t)));
        if (s->driver_name) {
            std::size_t n = 0;
            for (; n + 1 < static_cast<std::size_t>(WIN_DRIVER_UNITS) && host->printer_driver[n]; n++)
                s->driver_name[n] = host->printer_driver[n];
            s->driver_name[n] = 0;
        }
    }

    s->drawing_mode = 3;
    const gdi_pen_desc first{
        GDI_PEN_GEOMETRIC, GDI_PS_SOLID, GDI_CAP_SQUARE, GDI_JOIN_BEVEL, 1, 0, nullptr, 0};
    s->line_pen = gdi_ext_create_pen(&first);
    if (!s->line_pen) return abandon(s, req, DARA_ST_DEVICE_IO);
    s->edge_pen = s->line_pen;
    s->host_pen = gdi_select_object(s->target, s->line_pen);
    if (!s->host_pen) return abandon(s, req, DARA_ST_DEVICE_IO);
    s->selected_pen = 1;
    s->nt_family = 1;

    // Seeds that make the first selection create its objects.
    s->line_width = 100;
    s->edge_visible = 0;
    s->brush_style = 0;
    s->bk_mode = -1;
    s->bk_colour = GDI_INVALID_COLOR;
    s->text_colour = -1;
    s->brush_hatch = -1;
    s->brush_pattern = -1;
    s->nominal_font_index = -1;
    win_set_background(s);

    s->brush = gdi_create_hollow_brush();
    if (!s->brush) return abandon(s, req, DARA_ST_DEVICE_IO);
    s->logbrush = win_brush_desc{GDI_BS_HOLLOW, 0, 0, 0};
    s->host_brush = gdi_select_object(s->target, s->brush);
    if (!s->host_brush) return abandon(s, req, DARA_ST_DEVICE_IO);
    s->fill_mode = -1;
    win_set_fill_mode(s, GDI_ALTERNATE);

    // Scale and direction of the host's mapping, from the measuring context when there is one.
    gdi_dc* measure = s->reference ? s->reference : s->target;
    gdi_size window{1, 1}, viewport{1, 1};
    gdi_get_window_ext(measure, &window);
    gdi_get_viewport_ext(measure, &viewport);
    if (window.cx == 0) window.cx = 1;
    if (window.cy == 0) window.cy = 1;
    if (viewport.cx == 0) viewport.cx = 1;
    if (viewport.cy == 0) viewport.cy = 1;
    s->sx = static_cast<float>(viewport.cx) / static_cast<float>(window.cx);
    s->sy = static_cast<float>(viewport.cy) / static_cast<float>(window.cy);
    s->flip = static_cast<double>(window.cy) / viewport.cy > 0 ? 1 : 0;

    // Until the interpreter sets one, the clip rectangle is the whole device.
    s->clip[0] = 0;
    s->clip[1] = win_flip_y(s, 0);
    s->clip[2] = s->width1;
    s->clip[3] = win_flip_y(s, s->height1);

    const win_host_clip* hc = s->host_clip;
    if (hc && (hc->type & 0xFF) == 1) {
        gdi_begin_path(s->target);
        add_host_polygons(s->target, hc);
        gdi_end_path(s->target);
        if (!gdi_select_clip_path(s->target, GDI_RGN_COPY)) {
            gdi_abort_path(s->target);
            return abandon(s, req, 999);
        }
    }

    win_cull_box(s);

    gdi_set_arc_direction(s->target, GDI_AD_COUNTERCLOCKWISE);
    if (s->reference) gdi_set_arc_direction(s->reference, GDI_AD_COUNTERCLOCKWISE);
    s->target_type = gdi_dc_object_type(s->target);
    gdi_set_rop2(s->target, GDI_R2_COPYPEN);
    s->callbacks = req->callbacks;
    return 0;
}

int win_close(void* device, void*, void*) {
    auto* s = static_cast<win_state*>(device);
    if (!s) return 0;
    win_set_rop(s, 3);
    if (win_is_metafile(s)) {
        const std::int32_t words[4] = {EMF_COMMENT_RESTRICTED_TEXT, 0, 0, 0};
        win_comment(s, words, 4);
    }
    release_objects(s);
    win_release_caches(s);
    DARA_FREE(s);
    return 0;
}
