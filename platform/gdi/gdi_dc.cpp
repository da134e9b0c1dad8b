// Drawing contexts: creation, the drawing state, save and restore, mapping and
// object selection.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/gdi_internal.h"

namespace gdi_impl {

namespace {

struct Contexts {
    std::mutex mutex;
    std::unordered_set<gdi_dc*> live;
    int next = 1;
};

Contexts& contexts() {
    static Contexts c;
    return c;
}

// The context this thread found live last; every deletion of a context moves the epoch on.
struct LiveContext {
    std::uint64_t epoch;
    gdi_dc* dc;
};
std::atomic<std::uint64_t> g_deletions{0};
thread_local LiveContext t_live = {0, nullptr};

gdi_dc* new_dc(const Backend* backend, const gdi_surface_desc& desc, bool memory) {
    auto* dc = new gdi_dc;
    dc->backend = backend;
    dc->desc = desc;
    dc->memory = memory;
    dc->st.pen = stock_pen();
    dc->st.brush = stock_brush();
    add_ref(dc->st.pen);
    add_ref(dc->st.brush);
    dc->st.font = stock_font();
    add_ref(dc->st.font);
    if (memory) {
        dc->st.bitmap = stock_bitmap();
        add_ref(dc->st.bitmap);
    }
    Contexts& c = contexts();
    std::lock_guard<std::mutex> lock(c.mutex);
    dc->id = c.next++;
    c.live.insert(dc);
    return dc;
}

void release_state(const DcState& s) {
    release(s.pen);
    release(s.brush);
    release(s.font);
    if (s.bitmap) release(s.bitmap);
}

void ref_state(const DcState& s) {
    add_ref(s.pen);
    add_ref(s.brush);
    add_ref(s.font);
    if (s.bitmap) add_ref(s.bitmap);
}

bool desc_ok(const gdi_surface_desc* d) {
    return d && d->width > 0 && d->height > 0 && d->width <= (1 << 16) && d->height <= (1 << 16) &&
           static_cast<std::int64_t>(d->width) * d->height <= (std::int64_t{1} << 28) && d->dpi_x > 0 &&
           d->dpi_y > 0;
}

double mapped(double v, int org_w, int ext_w, int ext_v, int org_v) {
    return (v - org_w) * ext_v / ext_w + org_v;
}

}  // namespace

gdi_dc* new_context(const Backend* backend, const gdi_surface_desc& desc, bool memory) {
    return new_dc(backend, desc, memory);
}

bool delete_context(gdi_dc* dc) {
    if (!valid(dc)) return false;
    {
        Contexts& c = contexts();
        std::lock_guard<std::mutex> lock(c.mutex);
        g_deletions.fetch_add(1, std::memory_order_acq_rel);
        c.live.erase(dc);
    }
    release_state(dc->st);
    for (const DcState& s : dc->saved) release_state(s);
    if (dc->printer_release) dc->printer_release(dc);
    if (dc->backend->destroy) dc->backend->destroy(dc);
    delete_paint_queue(dc->pending);  // what it held is not painted: the pixels go with the context
    delete dc;
    return true;
}

bool valid(gdi_dc* dc) {
    if (!dc) return false;
    // The fast path: the context this thread found live last, while no context has been deleted
    // since (a thread that owns a context draws into it call after call).
    const std::uint64_t epoch = g_deletions.load(std::memory_order_acquire);
    if (t_live.dc == dc && t_live.epoch == epoch) return true;
    Contexts& c = contexts();
    std::lock_guard<std::mutex> lock(c.mutex);
    const bool live = c.live.count(dc) != 0;
    if (live) t_live = LiveContext{epoch, dc};
    return live;
}

IRect surface_rect(gdi_dc* dc) {
    if (dc->memory) {
        Object* b = find_any(dc->st.bitmap);
        return b ? IRect{0, 0, b->bitmap.pm.width, b->bitmap.pm.height} : IRect{};
    }
    return IRect{0, 0, dc->desc.width, dc->desc.height};
}

gdi_geom::DPoint to_device(gdi_dc* dc, double x, double y) {
    const DcState& s = dc->st;
    if (s.graphics_mode == GDI_GM_ADVANCED) {
        const gdi_xform& w = s.world;
        const double wx = x * w.m11 + y * w.m21 + w.dx;
        const double wy = x * w.m12 + y * w.m22 + w.dy;
        x = wx;
        y = wy;
    }
    double dx = mapped(x, s.win_org.x, s.win_ext.cx, s.vp_ext.cx, s.vp_org.x);
    double dy = mapped(y, s.win_org.y, s.win_ext.cy, s.vp_ext.cy, s.vp_org.y);
    return {std::floor(dx + 0.5), std::floor(dy + 0.5)};
}

gdi_geom::DPoint to_logical(gdi_dc* dc, double x, double y) {
    const DcState& s = dc->st;
    double lx = mapped(x, s.vp_org.x, s.vp_ext.cx, s.win_ext.cx, s.win_org.x);
    double ly = mapped(y, s.vp_org.y, s.vp_ext.cy, s.win_ext.cy, s.win_org.y);
    if (s.graphics_mode == GDI_GM_ADVANCED) {
        const gdi_xform& w = s.world;
        const double det = double(w.m11) * w.m22 - double(w.m12) * w.m21;
        if (det != 0) {
            const double px = lx - w.dx, py = ly - w.dy;
            lx = (px * w.m22 - py * w.m21) / det;
            ly = (py * w.m11 - px * w.m12) / det;
        }
    }
    return {lx, ly};
}

double scale_length(gdi_dc* dc, double logical) {
    const DcState& s = dc->st;
    double sx = std::fabs(double(s.vp_ext.cx) / s.win_ext.cx);
    double sy = std::fabs(double(s.vp_ext.cy) / s.win_ext.cy);
    double k = (sx + sy) / 2;
    if (s.graphics_mode == GDI_GM_ADVANCED)
        k *= std::sqrt(std::fabs(double(s.world.m11) * s.world.m22 - double(s.world.m12) * s.world.m21));
    return logical * k;
}

Region effective_clip(gdi_dc* dc) {
    Region all = Region::from_rect(surface_rect(dc));
    if (!dc->st.clip) return all;
    return gdi_geom::combine(*dc->st.clip, all, gdi_geom::Op::And);
}

}  // namespace gdi_impl

using namespace gdi_impl;

namespace {

// Window extents of the fixed metric mappings: logical units per inch.
int units_per_inch(int mode) {
    switch (mode) {
        case GDI_MM_LOMETRIC:
            return 254;
        case GDI_MM_HIMETRIC:
            return 2540;
        case GDI_MM_LOENGLISH:
            return 100;
        case GDI_MM_HIENGLISH:
            return 1000;
        case GDI_MM_TWIPS:
            return 1440;
    }
    return 0;
}

int device_dpi_x(gdi_dc* dc) {
    return dc->desc.dpi_x;
}
int device_dpi_y(gdi_dc* dc) {
    return dc->desc.dpi_y;
}

void fixed_extents(gdi_dc* dc) {
    DcState& s = dc->st;
    const int upi = units_per_inch(s.map_mode);
    if (s.map_mode == GDI_MM_TEXT) {
        s.win_ext = {1, 1};
        s.vp_ext = {1, 1};
    } else if (upi) {
        const IRect surf = surface_rect(dc);
        const int w = std::max(1, surf.right), h = std::max(1, surf.bottom);
        s.win_ext = {std::max(1, int(std::lround(double(w) * upi / device_dpi_x(dc)))),
                     std::max(1, int(std::lround(double(h) * upi / device_dpi_y(dc))))};
        s.vp_ext = {w, -h};
    }
}

// Isotropic mapping: the viewport extents shrink so that both axes have one scale.
void isotropic_adjust(DcState& s) {
    if (s.map_mode != GDI_MM_ISOTROPIC) return;
    const double sx = std::fabs(double(s.vp_ext.cx) / s.win_ext.cx);
    const double sy = std::fabs(double(s.vp_ext.cy) / s.win_ext.cy);
    if (sx > sy) {
        const int v = int(std::lround(std::fabs(double(s.win_ext.cx)) * sy));
        s.vp_ext.cx = (s.vp_ext.cx < 0) != (s.win_ext.cx < 0) ? -v : v;
    } else if (sy > sx) {
        const int v = int(std::lround(std::fabs(double(s.win_ext.cy)) * sx));
        s.vp_ext.cy = (s.vp_ext.cy < 0) != (s.win_ext.cy < 0) ? -v : v;
    }
    if (s.vp_ext.cx == 0) s.vp_ext.cx = 1;
    if (s.vp_ext.cy == 0) s.vp_ext.cy = 1;
}

}  // namespace

gdi_dc* gdi_create_image_dc(const gdi_surface_desc* desc) {
    GDI_CALL(
        gdi_dc*, "create_image_dc",
        desc ? fmt("%dx%d dpi=%d,%d", desc->width, desc->height, desc->dpi_x, desc->dpi_y) : std::string());
    if (!desc_ok(desc)) GDI_RET(static_cast<gdi_dc*>(nullptr));
    gdi_surface_desc d = *desc;
    d.object_type = GDI_OBJ_DC;
    gdi_dc* dc = new_dc(&kRasterBackend, d, false);
    dc->own.resize(d.width, d.height, 0xFFFFFFFFu);
    GDI_RET(dc);
}

gdi_dc* gdi_create_image_dc_copy(gdi_dc* src) {
    GDI_CALL(gdi_dc*, "create_image_dc_copy", dc_text(src));
    if (!valid(src)) GDI_RET(static_cast<gdi_dc*>(nullptr));
    const Pixmap* from = src->backend->surface(src);  // what was put off is painted first
    if (!from) GDI_RET(static_cast<gdi_dc*>(nullptr));
    if (src->memory)
        if (Object* b = find_any(src->st.bitmap)) bitmap_pull(b->bitmap);
    const gdi_surface_desc d{from->width, from->height, src->desc.dpi_x, src->desc.dpi_y, GDI_OBJ_DC, 0};
    if (!desc_ok(&d)) GDI_RET(static_cast<gdi_dc*>(nullptr));
    gdi_dc* dc = new_dc(&kRasterBackend, d, false);
    Pixmap& pm = dc->own;
    const std::size_t n = from->px.size();
    if (n >= Pixmap::kHugeWords) {
        pm.px.reserve(n);
        advise_huge_pages(pm.px.data(), n * sizeof(std::uint32_t));
    }
    // Copied as they are, then made opaque as a copy by gdi_bit_blt makes them (in place).
    pm.px.assign(from->px.begin(), from->px.end());
    pm.width = from->width;
    pm.height = from->height;
    copy_opaque(pm.px.data(), pm.px.data(), n);
    GDI_RET(dc);
}

gdi_dc* gdi_create_recording_dc(const gdi_surface_desc* desc) {
    GDI_CALL(gdi_dc*, "create_recording_dc",
             desc ? fmt("%dx%d dpi=%d,%d type=%d printer=%d", desc->width, desc->height, desc->dpi_x,
                        desc->dpi_y, desc->object_type, desc->is_printer)
                  : std::string());
    if (!desc_ok(desc)) GDI_RET(static_cast<gdi_dc*>(nullptr));
    gdi_surface_desc d = *desc;
    if (d.object_type != GDI_OBJ_MEMDC && d.object_type != GDI_OBJ_ENHMETADC) d.object_type = GDI_OBJ_DC;
    GDI_RET(new_dc(&kRecordingBackend, d, false));
}

gdi_dc* gdi_create_compatible_dc(gdi_dc* dc) {
    GDI_CALL(gdi_dc*, "create_compatible_dc", dc ? dc_text(dc) : std::string("null"));
    gdi_surface_desc d{1, 1, 96, 96, GDI_OBJ_MEMDC, 0};
    if (dc) {
        if (!valid(dc)) GDI_RET(static_cast<gdi_dc*>(nullptr));
        d.dpi_x = dc->desc.dpi_x;
        d.dpi_y = dc->desc.dpi_y;
    }
    GDI_RET(new_dc(&kRasterBackend, d, true));
}

int gdi_delete_dc(gdi_dc* dc) {
    GDI_CALL(int, "delete_dc", dc_text(dc));
    GDI_RET(delete_context(dc) ? 1 : 0);
}

int gdi_dc_object_type(gdi_dc* dc) {
    GDI_CALL(int, "dc_object_type", dc_text(dc));
    if (!valid(dc)) GDI_RET(0);
    GDI_RET(dc->memory ? GDI_OBJ_MEMDC : dc->desc.object_type);
}

bool gdi_is_metafile(gdi_dc* dc) {
    GDI_CALL(bool, "is_metafile", dc_text(dc));
    GDI_RET(valid(dc) && !dc->memory && dc->desc.object_type == GDI_OBJ_ENHMETADC);
}

int gdi_dc_id(gdi_dc* dc) {
    return valid(dc) ? dc->id : 0;
}

int gdi_get_device_caps(gdi_dc* dc, int index) {
    GDI_CALL(int, "get_device_caps", fmt("%s %d", dc_text(dc).c_str(), index));
    if (!valid(dc)) GDI_RET(0);
    const IRect r = surface_rect(dc);
    switch (index) {
        case GDI_CAP_HORZRES:
            GDI_RET(r.right);
        case GDI_CAP_VERTRES:
            GDI_RET(r.bottom);
        case GDI_CAP_LOGPIXELSX:
            GDI_RET(dc->desc.dpi_x);
        case GDI_CAP_LOGPIXELSY:
            GDI_RET(dc->desc.dpi_y);
        case GDI_CAP_HORZSIZE:
            GDI_RET(int(std::lround(r.right * 25.4 / dc->desc.dpi_x)));
        case GDI_CAP_VERTSIZE:
            GDI_RET(int(std::lround(r.bottom * 25.4 / dc->desc.dpi_y)));
        case GDI_CAP_TECHNOLOGY:
            if (!dc->memory && dc->desc.object_type == GDI_OBJ_ENHMETADC) GDI_RET(GDI_TECH_METAFILE);
            if (!dc->memory && dc->backend->image) GDI_RET(GDI_TECH_VECTOR);
            GDI_RET(dc->desc.is_printer && !dc->memory ? GDI_TECH_RASPRINTER : GDI_TECH_RASDISPLAY);
    }
    GDI_RET(0);
}

const std::uint32_t* gdi_dc_pixels(gdi_dc* dc, int* width, int* height, int* stride_words) {
    if (!valid(dc)) return nullptr;
    Pixmap* pm = dc->backend->surface(dc);
    if (!pm) return nullptr;
    if (dc->memory)
        if (Object* b = find_any(dc->st.bitmap)) bitmap_pull(b->bitmap);
    if (width) *width = pm->width;
    if (height) *height = pm->height;
    if (stride_words) *stride_words = pm->width;
    return pm->px.data();
}

bool gdi_dc_has_pixels(gdi_dc* dc) {
    return valid(dc) && dc->backend == &kRasterBackend && surface_unpainted(dc) != nullptr;
}

gdi_color gdi_get_pixel(gdi_dc* dc, int x, int y) {
    GDI_CALL(gdi_color, "get_pixel", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(GDI_INVALID_COLOR);
    const gdi_geom::DPoint d = to_device(dc, x, y);
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    if (!px || d.x < 0 || d.y < 0 || d.x >= w || d.y >= h) GDI_RET(GDI_INVALID_COLOR);
    const std::uint32_t v = px[static_cast<std::size_t>(d.y) * stride + static_cast<std::size_t>(d.x)];
    GDI_RET(gdi_rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
}

int gdi_save_dc(gdi_dc* dc) {
    GDI_CALL(int, "save_dc", dc_text(dc));
    if (!valid(dc) || dc->saved.size() >= 4096) GDI_RET(0);
    dc->saved.push_back(dc->st);
    ref_state(dc->st);
    GDI_RECORD0(dc, save);
    GDI_RET(static_cast<int>(dc->saved.size()));
}

int gdi_restore_dc(gdi_dc* dc, int level) {
    GDI_CALL(int, "restore_dc", fmt("%s %d", dc_text(dc).c_str(), level));
    if (!valid(dc)) GDI_RET(0);
    const int depth = static_cast<int>(dc->saved.size());
    const int target = level < 0 ? depth + level + 1 : level;  // the save level to return to
    if (level == 0 || target < 1 || target > depth) GDI_RET(0);
    GDI_RECORD(dc, restore, depth - target + 1);
    release_state(dc->st);
    while (static_cast<int>(dc->saved.size()) > target) {
        release_state(dc->saved.back());
        dc->saved.pop_back();
    }
    dc->st = std::move(dc->saved.back());  // its references move with it
    dc->saved.pop_back();
    GDI_RET(1);
}

int gdi_set_map_mode(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_map_mode", fmt("%s %d", dc_text(dc).c_str(), mode));
    if (!valid(dc) || mode < GDI_MM_TEXT || mode > GDI_MM_ANISOTROPIC) GDI_RET(0);
    const int old = dc->st.map_mode;
    dc->st.map_mode = mode;
    if (mode <= GDI_MM_TWIPS) fixed_extents(dc);
    if (mode == GDI_MM_ISOTROPIC) isotropic_adjust(dc->st);
    GDI_RECORD(dc, map_mode, mode);
    GDI_RET(old);
}

int gdi_get_map_mode(gdi_dc* dc) {
    GDI_CALL(int, "get_map_mode", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.map_mode : 0);
}

int gdi_set_window_ext(gdi_dc* dc, int cx, int cy, gdi_size* old) {
    GDI_CALL(int, "set_window_ext", fmt("%s %d %d", dc_text(dc).c_str(), cx, cy));
    if (!valid(dc)) GDI_RET(0);
    if (old) *old = dc->st.win_ext;
    if (dc->st.map_mode < GDI_MM_ISOTROPIC) GDI_RET(1);  // fixed mappings ignore it
    if (cx == 0 || cy == 0) GDI_RET(0);
    dc->st.win_ext = {cx, cy};
    isotropic_adjust(dc->st);
    GDI_RECORD(dc, window_ext, cx, cy);
    GDI_RET(1);
}

int gdi_set_viewport_ext(gdi_dc* dc, int cx, int cy, gdi_size* old) {
    GDI_CALL(int, "set_viewport_ext", fmt("%s %d %d", dc_text(dc).c_str(), cx, cy));
    if (!valid(dc)) GDI_RET(0);
    if (old) *old = dc->st.vp_ext;
    if (dc->st.map_mode < GDI_MM_ISOTROPIC) GDI_RET(1);
    if (cx == 0 || cy == 0) GDI_RET(0);
    dc->st.vp_ext = {cx, cy};
    isotropic_adjust(dc->st);
    GDI_RECORD(dc, viewport_ext, cx, cy);
    GDI_RET(1);
}

int gdi_set_window_org(gdi_dc* dc, int x, int y, gdi_point* old) {
    GDI_CALL(int, "set_window_org", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(0);
    if (old) *old = dc->st.win_org;
    dc->st.win_org = {x, y};
    GDI_RECORD(dc, window_org, x, y);
    GDI_RET(1);
}

int gdi_set_viewport_org(gdi_dc* dc, int x, int y, gdi_point* old) {
    GDI_CALL(int, "set_viewport_org", fmt("%s %d %d", dc_text(dc).c_str(), x, y));
    if (!valid(dc)) GDI_RET(0);
    if (old) *old = dc->st.vp_org;
    dc->st.vp_org = {x, y};
    GDI_RECORD(dc, viewport_org, x, y);
    GDI_RET(1);
}

int gdi_get_window_ext(gdi_dc* dc, gdi_size* ext) {
    GDI_CALL(int, "get_window_ext", dc_text(dc));
    if (!valid(dc) || !ext) GDI_RET(0);
    *ext = dc->st.win_ext;
    GDI_RET(1);
}

int gdi_get_viewport_ext(gdi_dc* dc, gdi_size* ext) {
    GDI_CALL(int, "get_viewport_ext", dc_text(dc));
    if (!valid(dc) || !ext) GDI_RET(0);
    *ext = dc->st.vp_ext;
    GDI_RET(1);
}

int gdi_get_window_org(gdi_dc* dc, gdi_point* org) {
    GDI_CALL(int, "get_window_org", dc_text(dc));
    if (!valid(dc) || !org) GDI_RET(0);
    *org = dc->st.win_org;
    GDI_RET(1);
}

int gdi_get_viewport_org(gdi_dc* dc, gdi_point* org) {
    GDI_CALL(int, "get_viewport_org", dc_text(dc));
    if (!valid(dc) || !org) GDI_RET(0);
    *org = dc->st.vp_org;
    GDI_RET(1);
}

int gdi_lp_to_dp(gdi_dc* dc, gdi_point* points, int count) {
    GDI_CALL(int, "lp_to_dp", fmt("%s %s", dc_text(dc).c_str(), points_text(points, count).c_str()));
    if (!valid(dc) || !points || count < 0) GDI_RET(0);
    for (int i = 0; i < count; ++i) {
        const gdi_geom::DPoint d = to_device(dc, points[i].x, points[i].y);
        points[i] = {static_cast<std::int32_t>(std::clamp(d.x, -2147483648.0, 2147483647.0)),
                     static_cast<std::int32_t>(std::clamp(d.y, -2147483648.0, 2147483647.0))};
    }
    GDI_RET(1);
}

int gdi_dp_to_lp(gdi_dc* dc, gdi_point* points, int count) {
    GDI_CALL(int, "dp_to_lp", fmt("%s %s", dc_text(dc).c_str(), points_text(points, count).c_str()));
    if (!valid(dc) || !points || count < 0) GDI_RET(0);
    for (int i = 0; i < count; ++i) {
        const gdi_geom::DPoint l = to_logical(dc, points[i].x, points[i].y);
        points[i] = {
            static_cast<std::int32_t>(std::clamp(std::floor(l.x + 0.5), -2147483648.0, 2147483647.0)),
            static_cast<std::int32_t>(std::clamp(std::floor(l.y + 0.5), -2147483648.0, 2147483647.0))};
    }
    GDI_RET(1);
}

int gdi_set_graphics_mode(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_graphics_mode", fmt("%s %d", dc_text(dc).c_str(), mode));
    if (!valid(dc) || (mode != GDI_GM_COMPATIBLE && mode != GDI_GM_ADVANCED)) GDI_RET(0);
    const int old = dc->st.graphics_mode;
    dc->st.graphics_mode = mode;
    GDI_RECORD0(dc, world);
    GDI_RET(old);
}

int gdi_get_graphics_mode(gdi_dc* dc) {
    GDI_CALL(int, "get_graphics_mode", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.graphics_mode : 0);
}

int gdi_set_world_transform(gdi_dc* dc, const gdi_xform* xform) {
    GDI_CALL(int, "set_world_transform",
             xform ? fmt("%s %g %g %g %g %g %g", dc_text(dc).c_str(), xform->m11, xform->m12, xform->m21,
                         xform->m22, xform->dx, xform->dy)
                   : dc_text(dc));
    if (!valid(dc) || !xform || dc->st.graphics_mode != GDI_GM_ADVANCED) GDI_RET(0);
    const double det = double(xform->m11) * xform->m22 - double(xform->m12) * xform->m21;
    if (det == 0 || !std::isfinite(det) || !std::isfinite(xform->dx) || !std::isfinite(xform->dy)) GDI_RET(0);
    dc->st.world = *xform;
    GDI_RECORD0(dc, world);
    GDI_RET(1);
}

int gdi_get_world_transform(gdi_dc* dc, gdi_xform* xform) {
    GDI_CALL(int, "get_world_transform", dc_text(dc));
    if (!valid(dc) || !xform) GDI_RET(0);
    *xform = dc->st.world;
    GDI_RET(1);
}

// ---- selection ----

gdi_obj gdi_select_object(gdi_dc* dc, gdi_obj obj) {
    GDI_CALL(gdi_obj, "select_object", fmt("%s #%u", dc_text(dc).c_str(), obj));
    if (!valid(dc)) GDI_RET(gdi_obj{0});
    Object* o = find(obj);
    if (!o) GDI_RET(gdi_obj{0});
    gdi_obj* slot = nullptr;
    switch (o->type) {
        case GDI_OBJ_PEN:
        case GDI_OBJ_EXTPEN:
            slot = &dc->st.pen;
            break;
        case GDI_OBJ_BRUSH:
            slot = &dc->st.brush;
            break;
        case GDI_OBJ_FONT:
            slot = &dc->st.font;
            break;
        case GDI_OBJ_BITMAP:
            if (!dc->memory) GDI_RET(gdi_obj{0});
            slot = &dc->st.bitmap;
            break;
        case GDI_OBJ_REGION:
            set_user_clip(dc->st, o->region);
            GDI_RECORD(dc, clip, &o->region, GDI_RGN_COPY);
            GDI_RET(gdi_obj(region_kind_of(o->region)));
        default:
            GDI_RET(gdi_obj{0});
    }
    const gdi_obj old = *slot;
    if (old == obj) GDI_RET(old);
    o->refs.fetch_add(1, std::memory_order_relaxed);  // as add_ref(obj) counts it, without finding it again
    *slot = obj;
    if (o->type == GDI_OBJ_BITMAP) bitmap_pull(o->bitmap);
    if (o->type != GDI_OBJ_BITMAP) GDI_RECORD(dc, select, *o);
    release(old);
    GDI_RET(old);
}

gdi_obj gdi_get_current_object(gdi_dc* dc, int type) {
    GDI_CALL(gdi_obj, "get_current_object", fmt("%s %d", dc_text(dc).c_str(), type));
    if (!valid(dc)) GDI_RET(gdi_obj{0});
    switch (type) {
        case GDI_OBJ_PEN:
        case GDI_OBJ_EXTPEN:
            GDI_RET(dc->st.pen);
        case GDI_OBJ_BRUSH:
            GDI_RET(dc->st.brush);
        case GDI_OBJ_FONT:
            GDI_RET(dc->st.font);
        case GDI_OBJ_BITMAP:
            GDI_RET(dc->st.bitmap);
    }
    GDI_RET(gdi_obj{0});
}

// ---- drawing state ----

int gdi_set_rop2(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_rop2", fmt("%s %d", dc_text(dc).c_str(), mode));
    if (!valid(dc)) GDI_RET(0);
    switch (mode) {
        case GDI_R2_BLACK:
        case GDI_R2_NOT:
        case GDI_R2_XORPEN:
        case GDI_R2_MASKPEN:
        case GDI_R2_NOP:
        case GDI_R2_MERGEPEN:
        case GDI_R2_COPYPEN:
        case GDI_R2_WHITE:
            break;
        default:
            GDI_RET(0);
    }
    const int old = dc->st.rop2;
    dc->st.rop2 = mode;
    GDI_RECORD(dc, mode, ModeKind::Rop2, static_cast<std::uint32_t>(mode));
    GDI_RET(old);
}

int gdi_get_rop2(gdi_dc* dc) {
    GDI_CALL(int, "get_rop2", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.rop2 : 0);
}

int gdi_set_bk_mode(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_bk_mode",
             fmt("%s %s", dc_text(dc).c_str(),
                 mode == GDI_TRANSPARENT ? "transparent"
                 : mode == GDI_OPAQUE    ? "opaque"
                                         : "?"));
    if (!valid(dc) || (mode != GDI_TRANSPARENT && mode != GDI_OPAQUE)) GDI_RET(0);
    const int old = dc->st.bk_mode;
    dc->st.bk_mode = mode;
    GDI_RECORD(dc, mode, ModeKind::BkMode, static_cast<std::uint32_t>(mode));
    GDI_RET(old);
}

int gdi_get_bk_mode(gdi_dc* dc) {
    GDI_CALL(int, "get_bk_mode", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.bk_mode : 0);
}

gdi_color gdi_set_bk_color(gdi_dc* dc, gdi_color color) {
    GDI_CALL(gdi_color, "set_bk_color", fmt("%s %06x", dc_text(dc).c_str(), color));
    if (!valid(dc)) GDI_RET(GDI_INVALID_COLOR);
    const gdi_color old = dc->st.bk_color;
    dc->st.bk_color = color & 0xFFFFFFu;
    GDI_RECORD(dc, mode, ModeKind::BkColor, color & 0xFFFFFFu);
    GDI_RET(old);
}

gdi_color gdi_get_bk_color(gdi_dc* dc) {
    GDI_CALL(gdi_color, "get_bk_color", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.bk_color : GDI_INVALID_COLOR);
}

gdi_color gdi_set_text_color(gdi_dc* dc, gdi_color color) {
    GDI_CALL(gdi_color, "set_text_color", fmt("%s %06x", dc_text(dc).c_str(), color));
    if (!valid(dc)) GDI_RET(GDI_INVALID_COLOR);
    const gdi_color old = dc->st.text_color;
    dc->st.text_color = color & 0xFFFFFFu;
    GDI_RECORD(dc, mode, ModeKind::TextColor, color & 0xFFFFFFu);
    GDI_RET(old);
}

gdi_color gdi_get_text_color(gdi_dc* dc) {
    GDI_CALL(gdi_color, "get_text_color", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.text_color : GDI_INVALID_COLOR);
}

unsigned gdi_set_text_align(gdi_dc* dc, unsigned align) {
    GDI_CALL(unsigned, "set_text_align", fmt("%s %u", dc_text(dc).c_str(), align));
    if (!valid(dc)) GDI_RET(0xFFFFFFFFu);
    const unsigned old = dc->st.text_align;
    dc->st.text_align = align;
    GDI_RECORD(dc, mode, ModeKind::TextAlign, align);
    GDI_RET(old);
}

unsigned gdi_get_text_align(gdi_dc* dc) {
    GDI_CALL(unsigned, "get_text_align", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.text_align : 0xFFFFFFFFu);
}

int gdi_set_poly_fill_mode(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_poly_fill_mode",
             fmt("%s %s", dc_text(dc).c_str(),
                 mode == GDI_WINDING     ? "winding"
                 : mode == GDI_ALTERNATE ? "alternate"
                                         : "?"));
    if (!valid(dc) || (mode != GDI_ALTERNATE && mode != GDI_WINDING)) GDI_RET(0);
    const int old = dc->st.fill_mode;
    dc->st.fill_mode = mode;
    GDI_RECORD(dc, mode, ModeKind::FillMode, static_cast<std::uint32_t>(mode));
    GDI_RET(old);
}

int gdi_get_poly_fill_mode(gdi_dc* dc) {
    GDI_CALL(int, "get_poly_fill_mode", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.fill_mode : 0);
}

int gdi_set_arc_direction(gdi_dc* dc, int direction) {
    GDI_CALL(int, "set_arc_direction",
             fmt("%s %s", dc_text(dc).c_str(),
                 direction == GDI_AD_CLOCKWISE          ? "clockwise"
                 : direction == GDI_AD_COUNTERCLOCKWISE ? "counterclockwise"
                                                        : "?"));
    if (!valid(dc) || (direction != GDI_AD_COUNTERCLOCKWISE && direction != GDI_AD_CLOCKWISE)) GDI_RET(0);
    const int old = dc->st.arc_direction;
    dc->st.arc_direction = direction;
    GDI_RECORD(dc, mode, ModeKind::ArcDirection, static_cast<std::uint32_t>(direction));
    GDI_RET(old);
}

int gdi_get_arc_direction(gdi_dc* dc) {
    GDI_CALL(int, "get_arc_direction", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.arc_direction : 0);
}

int gdi_set_miter_limit(gdi_dc* dc, float limit, float* old) {
    GDI_CALL(int, "set_miter_limit", fmt("%s %g", dc_text(dc).c_str(), limit));
    if (!valid(dc) || !(limit >= 1.0f)) GDI_RET(0);
    if (old) *old = dc->st.miter_limit;
    dc->st.miter_limit = limit;
    GDI_RECORD(dc, mode, ModeKind::MiterLimit, static_cast<std::uint32_t>(std::lround(limit)));
    GDI_RET(1);
}

int gdi_set_stretch_blt_mode(gdi_dc* dc, int mode) {
    GDI_CALL(int, "set_stretch_blt_mode", fmt("%s %d", dc_text(dc).c_str(), mode));
    if (!valid(dc) || mode < GDI_BLACKONWHITE || mode > GDI_HALFTONE) GDI_RET(0);
    const int old = dc->st.stretch_mode;
    dc->st.stretch_mode = mode;
    GDI_RECORD(dc, mode, ModeKind::StretchMode, static_cast<std::uint32_t>(mode));
    GDI_RET(old);
}

int gdi_get_stretch_blt_mode(gdi_dc* dc) {
    GDI_CALL(int, "get_stretch_blt_mode", dc_text(dc));
    GDI_RET(valid(dc) ? dc->st.stretch_mode : 0);
}

// ---- scaled extents ----

namespace {

int scale_ext(gdi_dc* dc, bool viewport, int x_num, int x_denom, int y_num, int y_denom, gdi_size* old) {
    if (!valid(dc)) return 0;
    DcState& s = dc->st;
    gdi_size& ext = viewport ? s.vp_ext : s.win_ext;
    if (old) *old = ext;
    if (x_denom == 0 || y_denom == 0) return 0;
    if (s.map_mode < GDI_MM_ISOTROPIC) return 1;  // fixed mappings keep their extents
    const std::int64_t cx = std::int64_t{ext.cx} * x_num / x_denom;
    const std::int64_t cy = std::int64_t{ext.cy} * y_num / y_denom;
    if (cx == 0 || cy == 0 || cx < INT32_MIN || cx > INT32_MAX || cy < INT32_MIN || cy > INT32_MAX) return 0;
    ext = gdi_size{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
    isotropic_adjust(s);
    ExtraCall c{viewport ? ExtraKind::ScaleViewportExt : ExtraKind::ScaleWindowExt};
    c.v[0] = x_num;
    c.v[1] = x_denom;
    c.v[2] = y_num;
    c.v[3] = y_denom;
    record_extra(dc, c);
    return 1;
}

}  // namespace

int gdi_scale_window_ext(gdi_dc* dc, int x_num, int x_denom, int y_num, int y_denom, gdi_size* old) {
    GDI_CALL(int, "scale_window_ext",
             fmt("%s %d %d %d %d", dc_text(dc).c_str(), x_num, x_denom, y_num, y_denom));
    GDI_RET(scale_ext(dc, false, x_num, x_denom, y_num, y_denom, old));
}

int gdi_scale_viewport_ext(gdi_dc* dc, int x_num, int x_denom, int y_num, int y_denom, gdi_size* old) {
    GDI_CALL(int, "scale_viewport_ext",
             fmt("%s %d %d %d %d", dc_text(dc).c_str(), x_num, x_denom, y_num, y_denom));
    GDI_RET(scale_ext(dc, true, x_num, x_denom, y_num, y_denom, old));
}
