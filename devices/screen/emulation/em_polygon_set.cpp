// Polygon sets of the fill-area emulation: the interior through the fill-area
// emulation (or the device's own polygon set slot for a solid interior), then
// the visible edges, each chain of consecutive visible edges as one polyline.
#include <cstring>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_fill.h"
#include "devices/screen/emulation/em_fill_internal.h"
#include "interpreter/manager/dara_state.h"

namespace {

bool closes(int flag) {
    return flag == 2 || flag == 3;
}
bool visible(int flag) {
    return flag == 1 || flag == 3;
}

// The edges of one sub-polygon (points f to l): its chains of visible edges.
// The edge that leaves point i is visible when flag i is 1 or 3; the one that
// leaves l goes back to f. A chain that ends at l continues across f into the
// chain that starts there, so a closed outline is one polyline.
int sub_polygon_edges(dara_line_attr* l, const dara_primitive* r, const int* flags, int f, int last,
                      dara_point* run) {
    const dara_point* p = r->points;
    const auto draw = [&](int n) {
        if (n < 2) return 0;
        dara_primitive line = *r;
        line.count = n;
        line.points = run;
        line.edge_flags = nullptr;
        return em_fill_slot(DARA_SLOT_POLYLINE, l, &line);
    };
    if (f == last) return 0;  // a single point has no edge
    // Chains as [a, b]: edges a..b visible (edge b leaves point b).
    const bool first_visible = visible(flags[f]);
    const bool closing_visible = visible(flags[last]);
    bool all = true;
    for (int i = f; i <= last; i++) all = all && visible(flags[i]);
    if (all) {
        int n = 0;
        for (int i = f; i <= last; i++) run[n++] = p[i];
        run[n++] = p[f];
        return draw(n);
    }
    // The chain that starts at f is drawn as the tail of the one ending at l.
    int first_end = -1;
    if (first_visible && closing_visible) {
        first_end = f;
        while (first_end < last && visible(flags[first_end + 1])) first_end++;
    }
    for (int i = first_end >= 0 ? first_end + 1 : f; i <= last;) {
        if (!visible(flags[i])) {
            i++;
            continue;
        }
        int j = i;
        while (j < last && visible(flags[j + 1])) j++;
        int n = 0;
        for (int k = i; k <= j; k++) run[n++] = p[k];
        // Edge j leaves point j for j + 1, or for f when j is the last point.
        if (j == last) {
            run[n++] = p[f];
            if (first_end >= 0)
                for (int k = f + 1; k <= first_end + 1 && k <= last; k++) run[n++] = p[k];
        } else {
            run[n++] = p[j + 1];
        }
        const int status = draw(n);
        if (status != 0) return status;
        i = j + 1;
    }
    return 0;
}

}  // namespace

int em_polygon_set(void* device, void* argument, void* record) {
    auto* f = static_cast<dara_fill_attr*>(argument);
    auto* r = static_cast<dara_primitive*>(record);
    if (!dara_cur_slots || !f) return DARA_ST_REFUSED;
    if (!r || r->count < 3 || !r->points) return DARA_ST_TOO_FEW_POINTS;
    const int n = r->count;
    if (f->interior_style != 0 && f->interior_style != 4) {
        const int edges = f->edge_visible;
        f->edge_visible = 0;
        em_fill.edge_flags = r->edge_flags;
        int status;
        const dara_slot_fn own = dara_cur_slots[DARA_SLOT_POLYGON_SETS];
        if (f->interior_style == 1 && own && own != em_polygon_set) {
            status = em_fill_slot(DARA_SLOT_POLYGON_SETS, f, r);
        } else {
            dara_primitive copy = *r;
            status = em_fill_area(device, f, &copy);
        }
        f->edge_visible = edges;
        em_fill.edge_flags = nullptr;
        if (status != 0) return status;
    }
    if (!f->edge_visible) return 0;
    dara_line_attr l = em_fill_edge_record(f);
    // Without flags every edge is visible and the set is one polygon.
    int* all_visible = nullptr;
    const int* flags = r->edge_flags;
    if (!flags) {
        all_visible = static_cast<int*>(DARA_ALOC(sizeof(int) * static_cast<std::size_t>(n)));
        if (!all_visible) return DARA_ST_NO_MEMORY;
        for (int i = 0; i < n; i++) all_visible[i] = 1;
        flags = all_visible;
    }
    // A chain holds at most every point of the set and the first again.
    auto* run = static_cast<dara_point*>(DARA_ALOC(sizeof(dara_point) * (static_cast<std::size_t>(n) + 2)));
    if (!run) {
        DARA_FREE(all_visible);
        return DARA_ST_NO_MEMORY;
    }
    int status = 0;
    for (int i = 0, start = 0; i < n && status == 0; i++) {
        if (closes(flags[i]) || i == n - 1) {
            status = sub_polygon_edges(&l, r, flags, start, i, run);
            start = i + 1;
        }
    }
    DARA_FREE(run);
    DARA_FREE(all_visible);
    return status;
}
