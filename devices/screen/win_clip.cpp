// The clip of the screen device: protection regions (clip and shield), the
// host's clip polygons and the clip rectangle, rebuilt whole at each change.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/dara_mem.h"
#include "devices/screen/win_device.h"
#include "devices/screen/win_state.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Rebuilds the target's clip from the stored state whenever part of that state changes. The slots
// at the end store a region or the rectangle with y already flipped, then call win_set_clip. That
// function works in a fixed order: active clip regions are united, the host's inside polygons and
// the rectangle narrow the result, and the host's cut-outs and the shields are taken away last. A
// flag passed from step to step makes the first selection replace what the context had before.
// Status 999 reports a bad argument or a failed GDI step.
void add_region_polygons(gdi_dc* dc, const win_region& r) {
    std::int64_t offset = 0;
    for (int i = 0; i < r.polygon_count; i++) {
        const int n = r.lengths[i];
        // A length of zero or less takes no points from the array, just as win_protection_region
        // adds nothing for it to the number of points it copies, so offset stays in step.
        if (n <= 0) continue;
        const dara_point* p = r.points + offset;
        if (n == 1) {
            gdi_move_to(dc, p[0].x, p[0].y, nullptr);
            gdi_line_to(dc, p[0].x, p[0].y);
        } else {
            // dara_point and gdi_point are both {int32 x, int32 y}.
            gdi_polygon(dc, reinterpret_cast<const gdi_point*>(p), n);
        }
        gdi_close_figure(dc);
        offset += n;
    }
}

void add_host_polygons(gdi_dc* dc, const win_host_clip* hc) {
    std::int64_t offset = 0;
    for (int i = 0; i < hc->polygon_count; i++) {
        const int n = hc->lengths[i];
        if (n <= 0) continue;
        gdi_polygon(dc, hc->points + offset, n);
        gdi_close_figure(dc);
        offset += n;
    }
}

bool region_has_polygons(const win_region& r) {
    return r.polygon_count > 0 && r.points && r.lengths;
}

bool host_clip_of_type(const win_host_clip* hc, int type) {
    // Bits above the low byte do not count: a type of 0x0102 acts as 2.
    return hc && (hc->type & 0xFF) == type && hc->polygon_count > 0 && hc->points && hc->lengths;
}

// Selects the path just built; the first selection replaces the clip.
bool select_path(win_state* s, int mode, bool* selected) {
    gdi_end_path(s->target);
    // Intersecting with the clip of an earlier call could only shrink it: a rectangle 200 wide set
    // after one 100 wide would stay at 100.
    const int m = *selected ? mode : GDI_RGN_COPY;
    if (!gdi_select_clip_path(s->target, m)) {
        gdi_abort_path(s->target);
        return false;
    }
    *selected = true;
    return true;
}

}  // namespace

int win_set_clip(win_state* s) {
    gdi_dc* dc = s->target;
    // A path becomes a region under the current fill mode, so the mode is set before any path is
    // selected.
    win_set_fill_mode(s, GDI_ALTERNATE);
    bool selected = false;
    for (const win_region& r : s->regions) {
        if (r.indicator != 1 || !region_has_polygons(r)) continue;
        gdi_begin_path(dc);
        add_region_polygons(dc, r);
        if (!select_path(s, GDI_RGN_OR, &selected)) return 999;
    }
    if (host_clip_of_type(s->host_clip, 1)) {
        gdi_begin_path(dc);
        add_host_polygons(dc, s->host_clip);
        if (!select_path(s, GDI_RGN_AND, &selected)) return 999;
    }
    const int x1 = s->clip[0], y1 = s->clip[1], x2 = s->clip[2], y2 = s->clip[3];
    // Advanced mode allows a rotating world transform, under which the rectangle need not be
    // upright on the device; it then goes through a path like the polygons.
    if (gdi_get_graphics_mode(dc) == GDI_GM_ADVANCED) {
        const gdi_point corners[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        gdi_begin_path(dc);
        gdi_polygon(dc, corners, 4);
        if (!select_path(s, GDI_RGN_AND, &selected)) return 999;
    } else {
        // Region coordinates are device pixels, so the corners are converted, then sorted because
        // the mapping may reverse an axis. A region leaves out its right and bottom edge: corners
        // at 10 and 20 need 10 to 21 to include pixel 20.
        gdi_point corners[2] = {{x1, y1}, {x2, y2}};
        gdi_lp_to_dp(dc, corners, 2);
        const int left = std::min(corners[0].x, corners[1].x), right = std::max(corners[0].x, corners[1].x);
        const int top = std::min(corners[0].y, corners[1].y), bottom = std::max(corners[0].y, corners[1].y);
        const gdi_obj rgn = gdi_create_rect_rgn(left, top, right == INT32_MAX ? right : right + 1,
                                                bottom == INT32_MAX ? bottom : bottom + 1);
        if (!rgn) return 999;
        const int kind = gdi_ext_select_clip_rgn(dc, rgn, selected ? GDI_RGN_AND : GDI_RGN_COPY);
        gdi_delete_object(rgn);
        if (kind == GDI_REGION_ERROR) return 999;
        selected = true;
    }
    if (host_clip_of_type(s->host_clip, 2)) {
        gdi_begin_path(dc);
        add_host_polygons(dc, s->host_clip);
        if (!select_path(s, GDI_RGN_DIFF, &selected)) return 999;
    }
    for (const win_region& r : s->regions) {
        if (r.indicator != 2 || !region_has_polygons(r)) continue;
        gdi_begin_path(dc);
        add_region_polygons(dc, r);
        if (!select_path(s, GDI_RGN_DIFF, &selected)) return 999;
    }
    return 0;
}

int win_protection_region(void* device, void*, void* record) {
    auto* s = static_cast<win_state*>(device);
    const auto* rec = static_cast<const dara_protection_record*>(record);
    if (!s || !rec) return 999;
    if (rec->region_index == -1 && rec->indicator == 1) {
        // Every region off at once (the page border asks for this).
        for (win_region& r : s->regions) r.indicator = 0;
        return win_set_clip(s);
    }
    if (rec->region_index < 1 || rec->region_index > WIN_REGIONS) return 999;
    win_region& r = s->regions[rec->region_index - 1];
    // Record values 1, 2 and 3 become 0 (off), 1 (clip) and 2 (shield). Switching off keeps the
    // stored polygons, but win_set_clip passes over them.
    r.indicator = rec->indicator - 1;
    if (r.indicator != 0) {
        if (r.points) DARA_FREE(r.points);
        r.lengths = nullptr;
        r.polygon_count = 0;
        std::int64_t total = 0;
        const int polygons = rec->points && rec->lengths ? std::max(rec->polygon_count, 0) : 0;
        for (int i = 0; i < polygons; i++) total += std::max(rec->lengths[i], 0);
        if (total > 0) {
            if (total > (static_cast<std::int64_t>(1) << 28)) return DARA_ST_NO_MEMORY;
            r.points =
                static_cast<dara_point*>(DARA_ALOC(static_cast<std::size_t>(total) * sizeof(dara_point)));
            if (!r.points) return DARA_ST_NO_MEMORY;
            for (std::int64_t i = 0; i < total; i++)
                r.points[i] = dara_point{rec->points[i].x, win_flip_y(s, rec->points[i].y)};
            // The points are copied, the lengths are not: the record's array must live as long as
            // the region is active, for each rebuild of the clip reads it.
            r.lengths = rec->lengths;
            r.polygon_count = polygons;
        }
    }
    return win_set_clip(s);
}

int win_clip_rectangle(void* device, void*, void* record) {
    auto* s = static_cast<win_state*>(device);
    const auto* rec = static_cast<const dara_clip_record*>(record);
    if (!s || !rec) return 999;
    s->clip[0] = rec->xmin;
    s->clip[1] = win_flip_y(s, rec->ymin);
    s->clip[2] = rec->xmax;
    s->clip[3] = win_flip_y(s, rec->ymax);
    const int status = win_set_clip(s);
    if (status != 0 || rec->caller != 1 || !dara_cur_state) return status;
    // A refresh: the box is painted in the picture background, so that what
    // is drawn again into it (segments redrawn around one made invisible,
    // deleted or moved) stands on a clean page.
    const int* rgb = dara_cur_state->resolved_background;
    // Red goes into the top byte and the lowest byte stays zero: 255, 128, 0 gives 0xFF800000.
    dara_background_arg arg = {(static_cast<std::uint32_t>(rgb[0] & 0xFF) << 24) |
                                   (static_cast<std::uint32_t>(rgb[1] & 0xFF) << 16) |
                                   (static_cast<std::uint32_t>(rgb[2] & 0xFF) << 8),
                               3};
    return win_background(s, &arg, nullptr);
}
