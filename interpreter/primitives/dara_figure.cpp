// Closed figures (BEGIN FIGURE ... END FIGURE with NEW REGION and CONNECTING
// EDGE inside) and the slot redirection shared by figures, compound lines,
// compound text paths and protection regions.
//
// Every BEGIN pushes the slot table in force and points the construct's slots
// at its collectors; its END pops exactly that table back, so constructs nest
// (a figure inside a compound line, a region inside a figure) and the table
// below is whole again after the outermost END.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_figures.h"
#include "interpreter/primitives/dara_prim.h"

namespace {

constexpr int kStep = 512;                                  // points and edge entries per growth
constexpr std::int64_t kMaxPoints = std::int64_t{1} << 26;  // a figure's point limit

void install(int kind) {
    dara_slot_fn* t = dara_cur_slots;
    const bool figure = kind == DARA_CONSTRUCT_FIGURE;
    if (kind == DARA_CONSTRUCT_FIGURE || kind == DARA_CONSTRUCT_REGION) {
        t[DARA_SLOT_POLYLINE] = figure ? dara_figure_polyline : dara_region_polyline;
        t[DARA_SLOT_FILL_AREA] = figure ? dara_figure_fill_area : dara_region_fill_area;
        t[DARA_SLOT_VECTORS] = figure ? dara_figure_polyline : dara_region_polyline;
        t[DARA_SLOT_POLYGON_SETS] = figure ? dara_figure_polygon_set : dara_region_polygon_set;
        t[DARA_SLOT_NUBSPLINE] = em_nubspline_slot;
        t[DARA_SLOT_NURBSPLINE] = em_nurbspline_slot;
        t[DARA_SLOT_POLYBEZIER] = em_polybezier;
        t[DARA_SLOT_RECTANGLE] = em_rectangle;
        t[DARA_SLOT_CIRCLE] = em_circle;
        // Every circular arc slot takes the arc record, closed or not.
        t[DARA_SLOT_CIRCULAR_ARC_3PT] = em_arcs;
        t[DARA_SLOT_CIRCULAR_ARC_3PT_CLOSE] = em_arcs;
        t[DARA_SLOT_CIRCULAR_ARC_CENTRE] = em_arcs;
        t[DARA_SLOT_CIRCULAR_ARC_CENTRE_CLOSE] = em_arcs;
        t[DARA_SLOT_CIRCULAR_ARC_CENTRE_REVERSED] = em_arcs;
        t[DARA_SLOT_ELLIPSE] = em_ellipse;
        t[DARA_SLOT_ELLIPTICAL_ARC] = em_ellipse;
        t[DARA_SLOT_ELLIPTICAL_ARC_CLOSE] = em_ellipse;
        return;
    }
    // Compound line and compound text path: lines, Beziers and open arcs are
    // gathered, closed shapes drawn at once, fills dropped.
    t[DARA_SLOT_POLYLINE] = dara_path_polyline;
    t[DARA_SLOT_FILL_AREA] = dara_slot_nothing;
    t[DARA_SLOT_VECTORS] = dara_path_polyline;
    t[DARA_SLOT_POLYGON_SETS] = dara_slot_nothing;
    t[DARA_SLOT_NUBSPLINE] = dara_slot_nothing;
    t[DARA_SLOT_NURBSPLINE] = dara_slot_nothing;
    t[DARA_SLOT_POLYBEZIER] = dara_path_polybezier;
    t[DARA_SLOT_CIRCULAR_ARC_3PT] = dara_path_circular_arc;
    t[DARA_SLOT_CIRCULAR_ARC_CENTRE] = dara_path_circular_arc;
    t[DARA_SLOT_CIRCULAR_ARC_CENTRE_REVERSED] = dara_path_circular_arc;
    t[DARA_SLOT_ELLIPSE] = dara_path_elliptical_arc;
    t[DARA_SLOT_ELLIPTICAL_ARC] = dara_path_elliptical_arc;
}

void free_figure(dara_figure_state* f) {
    DARA_FREE(f->points);
    DARA_FREE(f->flags);
    DARA_FREE(f->entries);
    f->point_count = f->free_points = 0;
    f->entry_count = f->free_entries = 0;
}

// Room for n more points and one spare (the third point of a two-point
// figure); the arrays grow by n rounded up to whole steps.
bool room(dara_figure_state* f, std::int64_t n) {
    if (f->free_points > n) return true;
    const std::int64_t grow = (n + 1 - f->free_points + kStep - 1) / kStep * kStep;
    const std::int64_t capacity = std::int64_t{f->point_count} + f->free_points + grow;
    if (capacity > kMaxPoints) return false;
    auto* p = static_cast<dara_point*>(
        DARA_RALOC(f->points, static_cast<std::size_t>(capacity) * sizeof(dara_point)));
    if (!p) return false;
    f->points = p;
    auto* fl = static_cast<int*>(DARA_RALOC(f->flags, static_cast<std::size_t>(capacity) * sizeof(int)));
    if (!fl) return false;  // the larger point block is kept; the capacity stays as it was
    f->flags = fl;
    f->free_points = static_cast<int>(capacity - f->point_count);
    return true;
}

// Appends the record's points with the flag `flag_of(i)`; 301 when only part
// of them fit. *first receives the index of the first new point.
template <class FlagOf>
int append(dara_figure_state* f, const dara_primitive* rec, FlagOf flag_of, int* added) {
    *added = 0;
    if (!rec || !rec->points || rec->count <= 0) return 0;
    const int n = rec->count;
    int status = 0;
    int fit = n;
    if (!room(f, n)) {
        status = DARA_ST_NO_MEMORY;
        fit = std::max(0, f->free_points - 1);
        fit = std::min(fit, n);
    }
    for (int i = 0; i < fit; i++) {
        f->points[f->point_count + i] = rec->points[i];
        f->flags[f->point_count + i] = flag_of(i);
    }
    f->point_count += fit;
    f->free_points -= fit;
    *added = fit;
    return status;
}

int edge_visible() {
    return dara_cur_attr && dara_cur_attr->edge_visibility == 1 ? 1 : 0;
}

bool figure_open() {
    return dara_cur_attr && dara_cur_attr->figure_open;
}

// Marks the last point as closing its region; the next region's edges take
// the attributes in force from its first point on.
void new_region(dara_figure_state* f) {
    if (f->point_count <= 0) return;
    f->flags[f->point_count - 1] |= 2;
    dara_figure_note_edge_attrs(f->point_count);
}

// Draws points first..last as one edge run with the attributes of entry e;
// with `close`, the region's start point follows the last point.
int draw_run(const dara_figure_state* f, int first, int last, const dara_edge_entry& e, bool close,
             int start) {
    dara_line_attr line;
    dara_attr_line_with(&line, e.type, e.width, e.colour);
    line.join = 3;
    dara_primitive rec = {};
    rec.points = f->points + first;
    rec.count = last - first + 1;
    std::vector<dara_point> closed;
    const dara_point& end = f->points[last];
    if (close && (end.x != f->points[start].x || end.y != f->points[start].y)) {
        // the region's start point stands in after the last point
        closed.assign(f->points + first, f->points + last + 1);
        closed.push_back(f->points[start]);
        rec.points = closed.data();
        rec.count = static_cast<int>(closed.size());
    }
    const int status = dara_call_slot(DARA_SLOT_POLYLINE, &line, &rec);
    return status;
}

// The edge runs of a figure whose edge attributes changed: one polyline per
// run of visible edges in the attributes of its entry, closing edges
// included. The entries end with a marker past the last point.
int draw_edges(dara_figure_state* f) {
    const int count = f->point_count;
    const int entries = f->entry_count - 1;  // without the end marker
    const dara_edge_entry* E = f->entries;
    int status = 0;
    int run = -1, m = 0, start = 0;
    for (int i = 0; i < count; i++) {
        const int flag = f->flags[i] & 3;
        if (run < 0) {
            if (!(flag & 1)) {
                if (flag & 2) start = i + 1;
                continue;
            }
            run = i;
            while (m + 1 < entries && E[m + 1].first <= i) m++;
        }
        const bool next_starts = E[m + 1].first <= i;
        if ((flag & 1) && !(flag & 2) && !next_starts) continue;
        const bool closing = flag == 3;
        status = draw_run(f, run, i, E[m], closing && !next_starts, start);
        const bool closed_already =
            f->points[i].x == f->points[start].x && f->points[i].y == f->points[start].y;
        if (closing && next_starts && !closed_already) {
            dara_line_attr line;
            dara_attr_line_with(&line, E[m + 1].type, E[m + 1].width, E[m + 1].colour);
            line.join = 3;
            dara_point two[2] = {f->points[i], f->points[start]};
            dara_primitive rec = {};
            rec.points = two;
            rec.count = 2;
            status = dara_call_slot(DARA_SLOT_POLYLINE, &line, &rec);
        }
        run = -1;
        if (flag & 2) {
            start = i + 1;
        } else if ((flag & 1) && next_starts) {
            // The edge from this point on belongs to the next entry's run.
            run = i;
            while (m + 1 < entries && E[m + 1].first <= i) m++;
        }
    }
    return status;
}

}  // namespace

dara_figure_state* dara_figures() {
    return dara_cur_attr ? &dara_cur_attr->figures : nullptr;
}

int dara_slot_nothing(void*, void*, void*) {
    return 0;
}

int dara_construct_push(int kind) {
    dara_figure_state* f = dara_figures();
    if (!f || !dara_cur_slots) return DARA_ST_NOT_OPEN;
    if (f->depth >= DARA_MAX_CONSTRUCTS) return 5;
    std::memcpy(f->saved[f->depth], dara_cur_slots, sizeof f->saved[0]);
    f->kinds[f->depth] = kind;
    f->depth++;
    install(kind);
    dara_cur_attr->figure_redirect = 1;
    return 0;
}

int dara_construct_pop(int kind) {
    dara_figure_state* f = dara_figures();
    if (!f || f->depth <= 0 || f->kinds[f->depth - 1] != kind) return 5;
    f->depth--;
    if (dara_cur_slots) std::memcpy(dara_cur_slots, f->saved[f->depth], sizeof f->saved[0]);
    dara_cur_attr->figure_redirect = f->depth > 0 ? 1 : 0;
    return 0;
}

int dara_construct_innermost() {
    const dara_figure_state* f = dara_figures();
    return f && f->depth > 0 ? f->kinds[f->depth - 1] : 0;
}

void dara_figure_edge_attrs(int* type, int* width, unsigned* colour) {
    std::uint32_t c = 0;
    dara_attr_edge(type, width, &c);
    *colour = c;
}

void dara_figure_note_edge_attrs(int index) {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open() || !edge_visible()) return;
    dara_edge_entry e{index, 0, 0, 0};
    unsigned colour = 0;
    dara_figure_edge_attrs(&e.type, &e.width, &colour);
    e.colour = colour;
    auto same = [](const dara_edge_entry& a, const dara_edge_entry& b) {
        return a.type == b.type && a.width == b.width && a.colour == b.colour;
    };
    if (f->entry_count > 0) {
        dara_edge_entry& last = f->entries[f->entry_count - 1];
        if (same(last, e)) return;
        if (last.first == index) {  // nothing was drawn with the last one
            if (f->entry_count > 1 && same(f->entries[f->entry_count - 2], e)) {
                f->entry_count--;
                f->free_entries++;
            } else {
                last = e;
            }
            return;
        }
    }
    // One entry is always kept free for the end marker of END FIGURE.
    if (f->free_entries <= 1) {
        const std::size_t capacity = static_cast<std::size_t>(f->entry_count) + f->free_entries + kStep;
        if (capacity > static_cast<std::size_t>(kMaxPoints)) return;
        auto* p = static_cast<dara_edge_entry*>(DARA_RALOC(f->entries, capacity * sizeof(dara_edge_entry)));
        if (!p) return;
        f->entries = p;
        f->free_entries += kStep;
    }
    f->entries[f->entry_count++] = e;
    f->free_entries--;
}

int dara_figure_polyline(void*, void*, void* record) {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open()) return 10;
    const auto* rec = static_cast<const dara_primitive*>(record);
    dara_figure_note_edge_attrs(f->point_count);
    const int vis = edge_visible();
    int added = 0;
    const int status = append(
        f, rec, [vis](int) { return vis; }, &added);
    if (added > 0) f->flags[f->point_count - 1] = 0;
    return status;
}

int dara_figure_fill_area(void*, void*, void* record) {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open()) return 10;
    const auto* rec = static_cast<const dara_primitive*>(record);
    new_region(f);
    dara_figure_note_edge_attrs(f->point_count);
    const int vis = edge_visible();
    int added = 0;
    const int status = append(
        f, rec, [vis](int) { return vis; }, &added);
    // The closing edge carries the fill area's edge visibility.
    if (added > 0) f->flags[f->point_count - 1] |= 2;
    return status;
}

int dara_figure_polygon_set(void*, void*, void* record) {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open()) return 10;
    const auto* rec = static_cast<const dara_primitive*>(record);
    new_region(f);
    dara_figure_note_edge_attrs(f->point_count);
    const int* flags = rec ? rec->edge_flags : nullptr;
    int added = 0;
    const int status = append(
        f, rec, [flags](int i) { return flags ? flags[i] & 3 : 0; }, &added);
    if (added > 0) f->flags[f->point_count - 1] |= 2;
    return status;
}

int dara_begin_figure() {
    dara_figure_state* f = dara_figures();
    if (!f) return DARA_ST_NOT_OPEN;
    if (dara_cur_attr->figure_open) return 9;
    auto* points = static_cast<dara_point*>(DARA_ALOC(kStep * sizeof(dara_point)));
    auto* flags = static_cast<int*>(DARA_ALOC(kStep * sizeof(int)));
    auto* entries = static_cast<dara_edge_entry*>(DARA_ALOC(kStep * sizeof(dara_edge_entry)));
    if (!points || !flags || !entries) {
        DARA_FREE(points);
        DARA_FREE(flags);
        DARA_FREE(entries);
        return DARA_ST_NO_MEMORY;
    }
    const int status = dara_construct_push(DARA_CONSTRUCT_FIGURE);
    if (status != 0) {
        DARA_FREE(points);
        DARA_FREE(flags);
        DARA_FREE(entries);
        return status;
    }
    f->points = points;
    f->flags = flags;
    f->entries = entries;
    f->point_count = f->entry_count = 0;
    f->free_points = f->free_entries = kStep;
    dara_cur_attr->figure_open = 1;
    return 0;
}

int dara_end_figure() {
    dara_figure_state* f = dara_figures();
    if (!f || !dara_cur_attr->figure_open) return 10;
    if (dara_construct_pop(DARA_CONSTRUCT_FIGURE) != 0) return 5;
    int status = 0;
    if (f->point_count >= 2) {
        if (f->point_count == 2) {  // a line is filled as a thin triangle
            f->points[2] = f->points[1];
            f->flags[2] = 0;
            f->point_count = 3;
            f->free_points--;
        }
        f->flags[f->point_count - 1] |= 2;
        dara_fill_attr fill;
        dara_attr_fill(&fill);
        dara_primitive rec = {};
        rec.count = f->point_count;
        rec.points = f->points;
        rec.edge_flags = f->flags;
        int* copy = nullptr;
        if (f->entry_count == 1) {
            const dara_edge_entry& e = f->entries[0];
            fill.edge_visible = 1;
            dara_attr_fill_edge(&fill, e.type, e.width, e.colour);
            fill.edge_join = 3;
        } else if (f->entry_count >= 2) {
            copy = static_cast<int*>(DARA_ALOC(static_cast<std::size_t>(f->point_count) * sizeof(int)));
            if (copy) {
                for (int i = 0; i < f->point_count; i++) copy[i] = f->flags[i] & 2;
                rec.edge_flags = copy;
            }
        }
        status = dara_call_slot(DARA_SLOT_POLYGON_SETS, &fill, &rec);
        DARA_FREE(fill.pattern_colours);
        DARA_FREE(copy);
        if (f->entry_count >= 2) {
            // The end marker (a slot is always kept free for it).
            f->entries[f->entry_count++] = dara_edge_entry{f->point_count + 1, 0, 0, 0};
            f->free_entries--;
            const int edges = draw_edges(f);
            if (edges != 0 || status == 0) status = edges;
        }
    }
    free_figure(f);
    dara_cur_attr->figure_open = 0;
    return status;
}

int dara_new_region() {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open()) return 10;
    new_region(f);
    return 0;
}

int dara_connecting_edge(dara_item*, int, dara_primitive*) {
    dara_figure_state* f = dara_figures();
    if (!f || !figure_open()) return 0;  // outside a figure it does nothing
    if (f->point_count > 0) {
        f->flags[f->point_count - 1] |= 1;
        dara_figure_note_edge_attrs(f->point_count - 1);
    }
    return 0;
}

int dara_end_open_figure() {
    dara_figure_state* f = dara_figures();
    if (!f) return 0;
    const bool draw = dara_cur_state && dara_cur_state->device_handle;
    int status = 0;
    while (f->depth > 0) {
        const int depth = f->depth;
        const int kind = f->kinds[depth - 1];
        if (draw) {
            switch (kind) {
                case DARA_CONSTRUCT_FIGURE:
                    status = dara_end_figure();
                    break;
                case DARA_CONSTRUCT_REGION:
                    status = dara_end_protection_region();
                    break;
                case DARA_CONSTRUCT_LINE:
                    status = dara_end_compound_line();
                    break;
                default:
                    status = dara_end_compound_text_path();
                    break;
            }
        }
        if (f->depth == depth) {  // not drawn, or its END could not finish: put it away
            dara_construct_pop(kind);
            if (kind == DARA_CONSTRUCT_FIGURE) {
                free_figure(f);
                dara_cur_attr->figure_open = 0;
            } else if (kind == DARA_CONSTRUCT_REGION) {
                f->region_open = 0;
            } else if (kind == DARA_CONSTRUCT_LINE) {
                f->line_open = 0;
            } else {
                f->text_open = 0;
            }
        }
    }
    return status;
}

void dara_figure_release(dara_attr_state* list) {
    if (!list) return;
    dara_figure_state* f = &list->figures;
    free_figure(f);
    dara_path_release(&f->line_path);
    dara_path_release(&f->text_path);
    DARA_FREE(f->segments);
    f->segment_count = 0;
    for (int i = 0; i < DARA_REGIONS; i++) {
        DARA_FREE(f->region_points[i]);
        DARA_FREE(f->region_sizes[i]);
        f->region_point_count[i] = f->region_polygon_count[i] = 0;
    }
    f->depth = 0;
    f->region_open = f->line_open = f->text_open = 0;
    list->figure_open = list->figure_redirect = 0;
}
