// Polymarkers as disjoint segments through the vectors slot: a dot is a
// filled disc of horizontal spans, a circle its outline, the plus, asterisk
// and cross scaled from their shape tables; as many markers of a shape go
// into one vectors call as fit in 256 points.
#include <algorithm>
#include <cstdint>

#include "devices/screen/emulation/em_curves.h"
#include "devices/screen/emulation/em_draw.h"
#include "interpreter/primitives/dara_prim.h"

using namespace em_detail;

namespace {

constexpr int kBatchPoints = 256;
// The largest dot and circle radius drawn, in device units (about 35 cm at
// 300 dpi); larger markers are drawn at this radius.
constexpr int kMaxMarkerRadius = 4096;

struct ShapePoint {
    int x, y;
};
const ShapePoint kPlus[] = {{-6, 0}, {6, 0}, {0, 7}, {0, -7}};
const ShapePoint kAsterisk[] = {{0, 7}, {0, -7}, {-5, 5}, {5, -5}, {5, 5}, {-5, -5}};
const ShapePoint kCross[] = {{-5, 6}, {5, -6}, {5, 6}, {-5, -6}};
const ShapePoint kPolygon24[] = {{-4, 20},  {4, 20},   {7, 19},   {11, 17},   {17, 11},   {19, 7},
                                 {20, 4},   {20, -4},  {19, -7},  {17, -11},  {11, -17},  {7, -19},
                                 {4, -20},  {-4, -20}, {-7, -19}, {-11, -17}, {-17, -11}, {-19, -7},
                                 {-20, -4}, {-20, 4},  {-19, 7},  {-17, 11},  {-11, 17},  {-7, 19}};

// The line attributes of a marker's segments.
dara_line_attr marker_line(const dara_marker_attr& m, double scale) {
    dara_line_attr l = {};
    l.h = m.h;
    l.width = dara_trunc(scale);
    l.type = 1;
    l.mitre_limit = 1.0f;
    l.colour = m.colour;
    return l;
}

// A shape of segment end points (device offsets from the marker position).
struct Shape {
    Points<kBatchPoints> pts;
    double scale = 100;
};

// A table shape scaled to the marker size: S = size over the mean of its
// width and height.
void table_shape(const ShapePoint* table, int n, int size, Shape* shape) {
    int x0 = table[0].x, x1 = x0, y0 = table[0].y, y1 = y0;
    for (int i = 1; i < n; i++) {
        x0 = std::min(x0, table[i].x), x1 = std::max(x1, table[i].x);
        y0 = std::min(y0, table[i].y), y1 = std::max(y1, table[i].y);
    }
    const double S = size / (0.5 * ((x1 - x0) + (y1 - y0)));
    shape->scale = S;
    for (int i = 0; i < n; i++)
        shape->pts.push(dara_trunc(table[i].x * S / 100), dara_trunc(table[i].y * S / 100));
}

// The 24-gon as 24 segments round its points.
void polygon_shape(int size, Shape* shape) {
    ShapePoint seg[48];
    for (int i = 0; i < 24; i++) seg[2 * i] = kPolygon24[i], seg[2 * i + 1] = kPolygon24[(i + 1) % 24];
    table_shape(seg, 48, size, shape);
}

// The outline of a circle of radius r from the integer circle routine's
// quadrant, mirrored so that the points run round, as segments from point
// to point. False when its work arrays cannot be had.
bool circle_shape(int r, Shape* shape) {
    const int capacity = 2 * r + 2;
    int* xs = static_cast<int*>(EM_ALOC(static_cast<std::size_t>(capacity) * 2 * sizeof(int)));
    if (!xs) return false;
    int* ys = xs + capacity;
    int q = capacity;
    dara_circle_points(r, xs, ys, &q);
    Points<kBatchPoints> ring;
    bool ok = ring.reserve(4 * std::int64_t{q});
    if (ok) {
        for (int i = 0; i < q; i++) ring.push(xs[i], ys[i]);
        for (int i = q - 2; i >= 0; i--) ring.push(xs[i], -ys[i]);
        for (int i = 1; i < q; i++) ring.push(-xs[i], -ys[i]);
        for (int i = q - 2; i >= 1; i--) ring.push(-xs[i], ys[i]);
    }
    DARA_FREE(xs);
    if (!ok) return false;
    const int n = ring.size();
    if (n < 2) {
        shape->pts.push(0, 0), shape->pts.push(0, 0);
        return shape->pts.ok();
    }
    // Steps that go on the same way make one segment: the same pixels in
    // fewer segments.
    if (!shape->pts.reserve(2 * std::int64_t{n})) return false;
    int from = 0;
    for (int i = 1; i <= n; i++) {
        const dara_point a = ring[i - 1], b = ring[i % n], c = ring[(i + 1) % n];
        if (i < n && c.x - b.x == b.x - a.x && c.y - b.y == b.y - a.y) continue;
        shape->pts.push(ring[from].x, ring[from].y), shape->pts.push(b.x, b.y);
        from = i % n;
    }
    return true;
}

}  // namespace

int em_polymarker_dot_points(int radius) {
    if (radius < 0) return 0;
    // The quadrant has at most 2 r + 1 points; each but the last gives two spans.
    return static_cast<int>(std::min<std::int64_t>(4 * (2 * std::int64_t{radius} + 1), INT32_MAX));
}

int em_polymarker_dot(int max_points, int radius, int cx, int cy, dara_point* out, int* count) {
    if (count) *count = 0;
    if (!out || !count || radius < 0) return 0;
    if (radius > (1 << 24)) return -2;  // work arrays beyond any page
    constexpr int kLocal = 1024;
    int local_x[kLocal], local_y[kLocal];
    int *xs = local_x, *ys = local_y;
    const std::int64_t capacity = 2 * std::int64_t{radius} + 2;
    int* block = nullptr;
    if (radius > 512) {
        block = static_cast<int*>(EM_ALOC(static_cast<std::size_t>(capacity) * 2 * sizeof(int)));
        if (!block) return -2;
        xs = block, ys = block + capacity;
    }
    int q = static_cast<int>(std::min<std::int64_t>(capacity, radius > 512 ? capacity : kLocal));
    dara_circle_points(radius, xs, ys, &q);
    int n = 0;
    int status = 0;
    const auto span = [&](int i, int sign) {
        if (n + 2 > max_points) return false;
        const int y = sat_int(std::int64_t{cy} + sign * std::int64_t{ys[i]});
        out[n++] = {sat_int(std::int64_t{cx} - xs[i]), y};
        out[n++] = {sat_int(std::int64_t{cx} + xs[i]), y};
        return true;
    };
    // A point followed by one on the same row gives a span inside the next
    // one's: it is left out (the same pixels, fewer segments).
    const auto covered = [&](int i) { return i + 1 < q && ys[i + 1] == ys[i]; };
    for (int i = 0; i < q && status == 0; i++)
        if (!covered(i) && !span(i, 1)) status = -3;
    for (int i = q - 2; i >= 0 && status == 0; i--)
        if (!covered(i) && !span(i, -1)) status = -3;
    DARA_FREE(block);
    *count = n;
    return status;
}

int em_polymarker(void* device, void* argument, void* record) {
    auto* m = static_cast<dara_marker_attr*>(argument);
    auto* rec = static_cast<dara_primitive*>(record);
    if (!m || !rec) return DARA_ST_REFUSED;
    if (m->type < 1 || m->type > 5) return DARA_ST_REFUSED;
    if (rec->count <= 0 || !rec->points) return 0;
    const int size = std::max(m->size, 0);

    Shape shape;
    switch (m->type) {
        case 1: {
            const int r = std::min(size / 100, kMaxMarkerRadius);
            const int need = em_polymarker_dot_points(r);
            int n = 0;
            if (shape.pts.reserve(need) && em_polymarker_dot(need, r, 0, 0, shape.pts.data(), &n) == 0) {
                shape.pts.set_size(n);
            } else {
                // No room for the spans: a single zero-length segment.
                shape.pts.reset();
                shape.pts.push(0, 0), shape.pts.push(0, 0);
            }
            break;
        }
        case 2:
            table_shape(kPlus, 4, size, &shape);
            break;
        case 3:
            table_shape(kAsterisk, 6, size, &shape);
            break;
        case 4:
            if (!circle_shape(std::min(size / 200, kMaxMarkerRadius), &shape)) {
                shape.pts.reset();
                polygon_shape(size, &shape);
            }
            break;
        default:
            table_shape(kCross, 4, size, &shape);
            break;
    }
    if (!shape.pts.ok()) return DARA_ST_NO_MEMORY;
    dara_line_attr line = marker_line(*m, shape.scale);
    const int k = shape.pts.size();
    Head head = head_of(rec);
    Points<kBatchPoints> batch;
    int status = 0;
    const int per_call = kBatchPoints / (2 * k) - 1;
    if (per_call >= 2) {
        int held = 0;
        for (int j = 0; j < rec->count && status == 0; j++) {
            const dara_point at = rec->points[j];
            for (int i = 0; i < k; i++) {
                const dara_point p = shape.pts[i];
                batch.push(sat_int(std::int64_t{at.x} + p.x), sat_int(std::int64_t{at.y} + p.y));
            }
            if (++held == per_call) {
                status = call_points(DARA_SLOT_VECTORS, device, &line, batch.data(), batch.size(), &head);
                batch.clear();
                held = 0;
            }
        }
        if (status == 0 && held > 0)
            status = call_points(DARA_SLOT_VECTORS, device, &line, batch.data(), batch.size(), &head);
    } else {
        // One marker a call; a shape of more than 256 points takes several calls. Its segments
        // that lie beyond one side of the device's clip limits (widened by the pen's reach) draw
        // nothing there and are left out: a dot as large as a marker may be has 8,193 rows, of
        // which a window shows a few. Where the extent is tracked, every segment goes.
        double box[4];
        const bool cull = !head.track_extent && far_box(line.width / 100.0 + 1, box);
        Points<kBatchPoints> moved;
        for (int j = 0; j < rec->count && status == 0; j++) {
            const dara_point at = rec->points[j];
            moved.clear();
            for (int i = 0; i + 1 < k && status == 0; i += 2) {
                const dara_point p = {sat_int(std::int64_t{at.x} + shape.pts[i].x),
                                      sat_int(std::int64_t{at.y} + shape.pts[i].y)};
                const dara_point q = {sat_int(std::int64_t{at.x} + shape.pts[i + 1].x),
                                      sat_int(std::int64_t{at.y} + shape.pts[i + 1].y)};
                if (cull && (beyond(p, box) & beyond(q, box)) != 0) continue;
                moved.push(p.x, p.y);
                moved.push(q.x, q.y);
                if (moved.size() == kBatchPoints) {
                    status = call_points(DARA_SLOT_VECTORS, device, &line, moved.data(), moved.size(), &head);
                    moved.clear();
                }
            }
            if (status == 0 && moved.size() > 0)
                status = call_points(DARA_SLOT_VECTORS, device, &line, moved.data(), moved.size(), &head);
        }
    }
    copy_back(rec, head);
    return status;
}
