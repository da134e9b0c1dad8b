// Protection regions: BEGIN PROTECTION REGION gathers the primitives up to
// END PROTECTION REGION as polygons of region 1 to 32; PROTECTION REGION
// INDICATOR hands a region to the device's protection_region slot, which
// clips to it (2) or shields it (3), or switches it off (1). The regions
// outlive pictures; a region's lists live until it is begun again.
#include <algorithm>
#include <cstdint>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_figures.h"

namespace {

constexpr int kPointStep = 512;
constexpr int kPolygonStep = 32;
constexpr std::int64_t kMaxRegionPoints = std::int64_t{1} << 26;

dara_figure_state* open_region() {
    dara_figure_state* f = dara_figures();
    return f && f->region_open && f->region_index >= 0 && f->region_index < DARA_REGIONS ? f : nullptr;
}

bool point_room(dara_figure_state* f) {
    if (f->region_free_points > 0) return true;
    const int i = f->region_index;
    const std::int64_t capacity = std::int64_t{f->region_point_count[i]} + kPointStep;
    if (capacity > kMaxRegionPoints) return false;
    auto* p = static_cast<dara_point*>(
        DARA_RALOC(f->region_points[i], static_cast<std::size_t>(capacity) * sizeof(dara_point)));
    if (!p) return false;
    f->region_points[i] = p;
    f->region_free_points = kPointStep;
    return true;
}

// The size list keeps the entry of the polygon being filled and one more.
bool polygon_room(dara_figure_state* f) {
    if (f->region_free_polygons > 1) return true;
    const int i = f->region_index;
    const std::int64_t capacity =
        std::int64_t{f->region_polygon_count[i]} + f->region_free_polygons + kPolygonStep;
    if (capacity > kMaxRegionPoints) return false;
    auto* s =
        static_cast<int*>(DARA_RALOC(f->region_sizes[i], static_cast<std::size_t>(capacity) * sizeof(int)));
    if (!s) return false;
    f->region_sizes[i] = s;
    f->region_free_polygons += kPolygonStep;
    return true;
}

int add_point(dara_figure_state* f, const dara_point& p) {
    if (!point_room(f)) return DARA_ST_NO_MEMORY;
    const int i = f->region_index;
    f->region_points[i][f->region_point_count[i]++] = p;
    f->region_free_points--;
    f->region_sizes[i][f->region_polygon_count[i]]++;
    return 0;
}

// Closes the polygon being filled when it holds points.
int close_polygon(dara_figure_state* f) {
    const int i = f->region_index;
    if (f->region_sizes[i][f->region_polygon_count[i]] <= 0) return 0;
    if (!polygon_room(f)) return DARA_ST_NO_MEMORY;
    f->region_polygon_count[i]++;
    f->region_sizes[i][f->region_polygon_count[i]] = 0;
    f->region_free_polygons--;
    return 0;
}

}  // namespace

void dara_region_release(int index, bool tell_device) {
    dara_figure_state* f = dara_figures();
    if (!f || index < 0 || index >= DARA_REGIONS) return;
    if (tell_device && f->region_points[index] && dara_cur_slots &&
        dara_cur_slots[DARA_SLOT_PROTECTION_REGION] && dara_cur_state && dara_cur_state->device_handle) {
        // The device may still hold these lists: switch the region off first.
        dara_protection_record off = {nullptr, nullptr, 0, index + 1, 1};
        dara_call_slot(DARA_SLOT_PROTECTION_REGION, nullptr, &off);
    }
    DARA_FREE(f->region_points[index]);
    DARA_FREE(f->region_sizes[index]);
    f->region_point_count[index] = 0;
    f->region_polygon_count[index] = 0;
}

int dara_region_polyline(void*, void*, void* record) {
    dara_figure_state* f = open_region();
    const auto* rec = static_cast<const dara_primitive*>(record);
    if (!f) return 5;
    if (!rec || !rec->points) return 0;
    for (int k = 0; k < rec->count; k++)
        if (const int status = add_point(f, rec->points[k]); status != 0) return status;
    return 0;
}

int dara_region_fill_area(void*, void*, void* record) {
    dara_figure_state* f = open_region();
    const auto* rec = static_cast<const dara_primitive*>(record);
    if (!f) return 5;
    if (!rec || !rec->points) return 0;
    if (!polygon_room(f)) return DARA_ST_NO_MEMORY;
    for (int k = 0; k < rec->count; k++)
        if (const int status = add_point(f, rec->points[k]); status != 0) return status;
    return close_polygon(f);
}

int dara_region_polygon_set(void*, void*, void* record) {
    dara_figure_state* f = open_region();
    const auto* rec = static_cast<const dara_primitive*>(record);
    if (!f) return 5;
    if (!rec || !rec->points) return 0;
    for (int k = 0; k < rec->count; k++) {
        if (const int status = add_point(f, rec->points[k]); status != 0) return status;
        if (rec->edge_flags && (rec->edge_flags[k] & 2))
            if (const int status = close_polygon(f); status != 0) return status;
    }
    return close_polygon(f);
}

int dara_begin_protection_region(int index) {
    dara_figure_state* f = dara_figures();
    if (!f) return DARA_ST_NOT_OPEN;
    if (index < 1 || index > DARA_REGIONS) return 75;
    if (f->region_open) return 5;
    const int i = index - 1;
    auto* points = static_cast<dara_point*>(DARA_ALOC(kPointStep * sizeof(dara_point)));
    auto* sizes = static_cast<int*>(DARA_ALOC(kPolygonStep * sizeof(int)));
    int status = points && sizes ? 0 : DARA_ST_NO_MEMORY;
    if (status == 0) status = dara_construct_push(DARA_CONSTRUCT_REGION);
    if (status != 0) {
        DARA_FREE(points);
        DARA_FREE(sizes);
        return status;
    }
    dara_region_release(i, true);
    f->region_points[i] = points;
    f->region_sizes[i] = sizes;
    sizes[0] = 0;
    f->region_point_count[i] = 0;
    f->region_polygon_count[i] = 0;
    f->region_index = i;
    f->region_free_points = kPointStep;
    f->region_free_polygons = kPolygonStep;
    f->region_open = 1;
    return 0;
}

int dara_end_protection_region() {
    dara_figure_state* f = open_region();
    if (!f) return 5;
    if (dara_construct_innermost() != DARA_CONSTRUCT_REGION) return 5;
    const int status = close_polygon(f);
    dara_construct_pop(DARA_CONSTRUCT_REGION);
    f->region_open = 0;
    return status;
}

// Region 1 to 32 as the metafile numbers it; the indicator as read (1 off,
// 2 clip, 3 shield).
int dara_protection_indicator(int index, int indicator) {
    dara_figure_state* f = dara_figures();
    if (index < 1 || index > DARA_REGIONS) return 75;
    if (indicator < 1 || indicator > 3) return 100;
    if (!f) return DARA_ST_NOT_OPEN;
    const int i = index - 1;
    if (indicator != 1 && !f->region_points[i]) return 100;
    // A region still being gathered may move its lists: it is handed over
    // after its END.
    if (f->region_open && f->region_index == i) return 5;
    if (!dara_cur_slots || !dara_cur_slots[DARA_SLOT_PROTECTION_REGION]) return 0;
    dara_protection_record rec = {f->region_points[i], f->region_sizes[i], f->region_polygon_count[i], index,
                                  indicator};
    return dara_call_slot(DARA_SLOT_PROTECTION_REGION, nullptr, &rec);
}
