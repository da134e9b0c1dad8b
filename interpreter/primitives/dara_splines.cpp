// NON-UNIFORM B-SPLINE, NON-UNIFORM RATIONAL B-SPLINE, POLYBEZIER and
// POLYSYMBOL. Point arrays live in the primitive point buffer while they fit,
// else in tracked blocks freed after the slot call.
#include <cstring>

#include "base/dara_mem.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"

using namespace dara_prim_detail;

namespace {

constexpr long kBufferBytes = sizeof(dara_prim_buffer);

// Room for `values` doubles at `offset` bytes into the point buffer when they
// fit below `limit`, else a tracked block (recorded in *block).
double* place(long offset, long values, bool fits, double** block) {
    // The buffer is indexed as doubles, so the offset has to be a multiple of 8. On this path
    // *block is left as it was, so callers start it at null and can tell from it later whether a
    // block was needed.
    if (fits && offset % 8 == 0 && offset + values * 8 <= kBufferBytes)
        return dara_prim_buffer.values + offset / 8;
    *block = static_cast<double*>(DARA_ALOC(static_cast<std::size_t>(values > 0 ? values : 1) * 8));
    return *block;
}

// The curve's visibility: its rounded device points against the picture's
// viewport; every curve is kept while a figure or path collects primitives.
bool visible(const Box& b) {
    // Off-screen curves must still pass while primitives are redirected, hence that test comes
    // first.
    return dara_prim_redirected() || b.meets(viewport_box());
}

// Maps `count` VDC points (decoded in batches) into device doubles and their
// rounded box; false when the element runs short.
bool map_points(dara_item** cursor, long count, double* out, Box* box) {
    // Holds 128 points of two values; a count of 300 is decoded as 128, 128 and 44.
    double v[256];
    long done = 0;
    while (done < count) {
        const int k = static_cast<int>(std::min<long>(128, count - done));
        if (!dara_d_vdc(cursor, v, 2 * k, dara_ds)) return false;
        for (int i = 0; i < k; i++) {
            double* o = out + 2 * (done + i);
            dara_vdc_to_device(v[2 * i], v[2 * i + 1], &o[0], &o[1]);
            // Only the box uses rounded coordinates; the points in out keep their fractions for
            // the slot.
            box->add(dara_round(o[0]), dara_round(o[1]));
        }
        done += k;
    }
    return true;
}

// The parameters are consumed in element order: order, count, points, knots, range and, for the
// rational form, weights. Points, knots and weights are packed one after another in the shared
// buffer, so none of them outlives the slot call.
int spline(dara_item* item, dara_primitive* rec, bool rational) {
    dara_line_attr la;
    dara_attr_line(&la);
    la.join = 3;
    dara_item* cursor = item;
    int order = 0, n = 0;
    // These limits come before any size arithmetic: at most 4096 points and 4100 knots are ever
    // placed.
    if (!dara_d_i(&cursor, &order, 1, dara_ds.int_prec) || order < 1 || order > 4) return DARA_ST_REFUSED;
    if (!dara_d_i(&cursor, &n, 1, dara_ds.int_prec) || n < 1 || n > 4096) return DARA_ST_REFUSED;
    double *pblock = nullptr, *kblock = nullptr, *wblock = nullptr;
    // Keeps the addresses of the three pointers, not their values, because the blocks are assigned
    // later; each return below then frees what was allocated.
    struct Release {
        double **a, **b, **c;
        ~Release() {
            DARA_FREE(*a);
            DARA_FREE(*b);
            DARA_FREE(*c);
        }
    } release{&pblock, &kblock, &wblock};
    // With 10 points of order 4 there are 14 knots: points take bytes 0 to 159, knots 160 to 271
    // and weights 272 to 351.
    const long nl = n, kl = nl + order;
    double* points = place(0, 2 * nl, 16 * nl < kBufferBytes, &pblock);
    if (!points) return DARA_ST_NO_MEMORY;
    Box box;
    if (!map_points(&cursor, nl, points, &box)) return DARA_ST_REFUSED;
    // Knots stay in the buffer only if the points do.
    double* knots = place(16 * nl, kl, 24 * nl + 8 * order < kBufferBytes && !pblock, &kblock);
    if (!knots) return DARA_ST_NO_MEMORY;
    double range[2];
    if (!dara_d_r(&cursor, knots, static_cast<int>(kl), dara_ds) || !dara_d_r(&cursor, range, 2, dara_ds))
        return DARA_ST_REFUSED;
    double* weights = nullptr;
    if (rational) {
        weights =
            place(16 * nl + 8 * kl, nl, 16 * (2 * nl + order) < kBufferBytes && !pblock && !kblock, &wblock);
        if (!weights) return DARA_ST_NO_MEMORY;
        if (!dara_d_r(&cursor, weights, n, dara_ds)) return DARA_ST_REFUSED;
    }
    // Tested after all decoding, so a curve off screen with missing parameters is still refused.
    if (!visible(box)) return 0;
    dara_prim_spline s = {};
    copy_head(&s, *rec);
    s.order = order;
    s.count = n;
    s.points = points;
    s.knots = knots;
    s.start = range[0];
    s.end = range[1];
    // Null for the non-rational form.
    s.weights = weights;
    merge_extent(&s, box);
    const int status = ok100(dara_call_slot(rational ? DARA_SLOT_NURBSPLINE : DARA_SLOT_NUBSPLINE, &la, &s));
    // Hands the head, with the extent merged above, back to the caller's record.
    copy_head(rec, s);
    return status;
}

}  // namespace

int dara_nubspline(dara_item* item, int, dara_primitive* rec) {
    return spline(item, rec, false);
}

int dara_nurbspline(dara_item* item, int, dara_primitive* rec) {
    return spline(item, rec, true);
}

int dara_polybezier(dara_item* item, int length, dara_primitive* rec) {
    dara_item* cursor = item;
    int continuity = 0;
    if (!dara_d_i(&cursor, &continuity, 1, dara_ds.idx_prec) || (continuity != 1 && continuity != 2))
        return DARA_ST_REFUSED;
    const long n = point_count(cursor, length, 2L * dara_ds.vdc_bytes, dara_ds.idx_bytes, 2);
    long curves = 0;
    int status = 0;
    if (continuity == 1) {
        // Separate curves of four points each: 10 points give 2 curves and 2 points over.
        // Leftovers set the status but do not stop the whole curves from being drawn.
        curves = n / 4;
        if (n % 4) status = DARA_ST_REFUSED;
    } else if (n > 0) {
        // Neighbouring curves share an end point, so each one after the first adds three: 10
        // points give 3 curves.
        curves = (n - 1) / 3;
        if ((n - 1) % 3) status = DARA_ST_REFUSED;
    }
    dara_line_attr la;
    dara_attr_line(&la);
    if (dara_prim_producer_hides(la)) return status;
    la.join = 3;
    if (curves <= 0) return status;
    // Leaves out leftover points, so only whole curves are mapped and counted in the box.
    const long used = continuity == 1 ? 4 * curves : 3 * curves + 1;
    double* block = nullptr;
    double* points = place(0, 2 * used, 16 * used < kBufferBytes, &block);
    if (!points) return DARA_ST_NO_MEMORY;
    Box box;
    // There is no scope guard here, so this early return has to free the block itself.
    if (!map_points(&cursor, used, points, &box)) {
        DARA_FREE(block);
        return DARA_ST_REFUSED;
    }
    if (visible(box)) {
        dara_prim_bezier b = {};
        copy_head(&b, *rec);
        b.continuity = continuity;
        b.curves = static_cast<int>(std::min<long>(curves, INT32_MAX));
        b.points = points;
        merge_extent(&b, box);
        status = ok100(dara_call_slot(DARA_SLOT_POLYBEZIER, &la, &b));
        copy_head(rec, b);
    }
    DARA_FREE(block);
    return status;
}

int dara_polysymbol(dara_item* item, int length, dara_primitive* rec) {
    dara_item* cursor = item;
    int symbol = 0;
    if (!dara_d_i(&cursor, &symbol, 1, dara_ds.idx_prec)) return DARA_ST_REFUSED;
    const long n = point_count(cursor, length, 2L * dara_ds.vdc_bytes, dara_ds.idx_bytes, 2);
    dara_symbol_attr sa;
    dara_attr_symbol(&sa);
    dara_point* buf = dara_prim_buffer.points;
    int nb = 0;
    Box box;
    // Sends the gathered points and empties the buffer for the next batch. It fills a copy of the
    // record so that the caller's count and points stay unchanged. The box is not reset, so a
    // later batch's extent also covers the earlier ones.
    auto send = [&] {
        dara_primitive p = *rec;
        p.count = nb;
        p.points = buf;
        p.edge_flags = nullptr;
        merge_extent(&p, box);
        const int s = ok100(dara_call_slot(DARA_SLOT_POLYSYMBOL, &sa, &p));
        copy_head(rec, p);
        nb = 0;
        return s;
    };
    double v[256];
    long done = 0;
    while (done < n) {
        const int k = static_cast<int>(std::min<long>(128, n - done));
        // A short element ends the loop without an error; points from earlier batches are still
        // sent below.
        if (!dara_d_vdc(&cursor, v, 2 * k, dara_ds)) break;
        for (int i = 0; i < k; i++) {
            const dara_point p = round_point(v[2 * i], v[2 * i + 1]);
            // Drops a point equal to the one just before it after rounding; a repeat further back
            // is kept. Testing before the flush means a full buffer's last point is still
            // compared.
            if (nb > 0 && buf[nb - 1].x == p.x && buf[nb - 1].y == p.y) continue;
            if (nb == DARA_PRIM_BUFFER_POINTS) {
                const int s = send();
                if (s != 0) return s;
            }
            buf[nb++] = p;
            box.add(p.x, p.y);
        }
        done += k;
    }
    return nb > 0 ? send() : 0;
}
