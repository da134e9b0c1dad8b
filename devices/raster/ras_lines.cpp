// Polylines and disjoint polylines of "RAS", and the point lists the slots share.
#include <cstring>

#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "devices/screen/emulation/em_fill.h"
#include "interpreter/attributes/dara_attr.h"
#include "raster/swr_display_list.h"

ras_points::ras_points(ras_state* s, const dara_point* points, int count, int extra, const char* source) {
    const std::int64_t room = static_cast<std::int64_t>(count < 0 ? 0 : count) + (extra < 0 ? 0 : extra);
    if (room <= kRasFixedPoints / 4 && s && s->work) {
        rows_ = s->work;
        cols_ = s->work + kRasFixedPoints;
    } else {
        block_ = Dara_aloc(source, __LINE__, static_cast<std::size_t>(room) * 8);
        if (!block_) return;
        rows_ = static_cast<std::int32_t*>(block_);
        cols_ = rows_ + room;
    }
    if (!points || count <= 0) return;
    // Through locals: the stores to the lists could otherwise stand for the count.
    std::int32_t* rows = rows_;
    std::int32_t* cols = cols_;
    for (int i = 0; i < count; i++) {
        rows[i] = points[i].x;
        cols[i] = points[i].y;
    }
    count_ = count;
}

ras_points::~ras_points() {
    if (block_) DARA_FREE(block_);
}

namespace {

// A thin solid grey line is drawn as a black dashed line whose duty follows
// the grey. The copy `out` is used when the rule applies. The spans of the
// fill emulation are not lines: they keep their colour.
const dara_line_attr* grey_rule(const ras_state* s, const dara_line_attr* a, dara_line_attr* out,
                                int dashes[2]) {
    if (a->type != 1 || a->colour == 0 || s->model.colour_type == 4 || a->width >= 200 ||
        em_fill.sending_spans)
        return a;
    const int r = static_cast<int>(a->colour >> 24), g = static_cast<int>(a->colour >> 16 & 0xFF),
              b = static_cast<int>(a->colour >> 8 & 0xFF);
    if (r != g || g != b || g == 255 || g == 0) return a;
    const double dark = 256.0 / g - 1;
    if (dark > 1) {
        dashes[0] = static_cast<int>(dark);
        dashes[1] = 1;
    } else {
        dashes[0] = 1;
        dashes[1] = static_cast<int>(256.0 / (256 - g) - 1);
    }
    if (dashes[0] < 1) dashes[0] = 1;
    if (dashes[1] < 1) dashes[1] = 1;
    *out = *a;
    out->type = -1;
    out->colour = 0;
    out->dash_count = 2;
    out->dashes = dashes;
    out->dash_scale = 1.0f;
    return out;
}

}  // namespace

int ras_polyline(void* device, void* argument, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* attr = static_cast<const dara_line_attr*>(argument);
    const auto* p = static_cast<const dara_primitive*>(record);
    if (!s || !attr || !p) return DARA_ST_REFUSED;
    if (p->count < 1 || !p->points) return 0;
    ras_points pts(s, p->points, p->count, 0, "ras_polyline.c");
    if (!pts.ok()) return DARA_ST_NO_MEMORY;
    dara_line_attr copy;
    int dashes[2];
    ras_set_line_attr(s, grey_rule(s, attr, &copy, dashes));
    swr_set_aux_color(static_cast<std::int32_t>(attr->aux_colour), attr->h.transparency);
    ras_set_draw_mode(s, attr->h.drawing_mode, ras_mode_value());
    swr_draw_polylines(pts.count(), pts.rows(), pts.cols());
    return 0;
}

int ras_vectors(void* device, void* argument, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* attr = static_cast<const dara_line_attr*>(argument);
    const auto* p = static_cast<const dara_primitive*>(record);
    if (!s || !attr || !p) return DARA_ST_REFUSED;
    if (p->count < 2 || !p->points) return 0;
    dara_line_attr copy;
    int dashes[2];
    ras_set_line_attr(s, grey_rule(s, attr, &copy, dashes));
    const int* c = s->clip;
    for (int i = 0; i + 1 < p->count; i += 2) {
        const dara_point a = p->points[i], b = p->points[i + 1];
        // Only pairs that touch the clip rectangle.
        if ((a.x < c[0] && b.x < c[0]) || (a.x > c[2] && b.x > c[2])) continue;
        if ((a.y < c[1] && b.y < c[1]) || (a.y > c[3] && b.y > c[3])) continue;
        const std::int32_t rows[2] = {a.x, b.x}, cols[2] = {a.y, b.y};
        swr_draw_polylines(2, rows, cols);
    }
    return 0;
}
