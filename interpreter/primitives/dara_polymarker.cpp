// POLYMARKER: marker positions culled against the clip box in locus mode,
// then drawn whole with device clipping switched off around the slot call.
#include <algorithm>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/primitives/dara_prim_util.h"
#include "interpreter/reader/dara_decode.h"

using namespace dara_prim_detail;

namespace {

// Switches the clip indicator off for the life of the object when markers
// are clipped by their positions only, and puts it back (with the device's
// clip) on every way out.
class LocusClip {
public:
    LocusClip() {
        dara_attr_state* a = dara_cur_attr;
        if (a && a->clip_indicator == 1 && dara_ds.marker_clip == 0) {
            a->clip_indicator = 0;
            dara_update_clip(0);
            active_ = true;
        }
    }
    ~LocusClip() {
        if (!active_) return;
        if (dara_cur_attr) dara_cur_attr->clip_indicator = 1;
        dara_update_clip(0);
    }
    LocusClip(const LocusClip&) = delete;
    LocusClip& operator=(const LocusClip&) = delete;

private:
    bool active_ = false;
};

}  // namespace

int dara_polymarker(dara_item* item, int length, dara_primitive* rec) {
    dara_marker_attr ma;
    dara_attr_marker(&ma);
    if (ma.type == 1) ma.size = 200;
    const dara_ds_t& ds = dara_ds;
    const long n = point_count(item, length, 2L * ds.vdc_bytes, 0, 2);
    const bool cull = dara_cur_attr && dara_cur_attr->clip_indicator == 1 && ds.marker_clip != 1;
    const Box clip = clip_box();
    const int half = std::max(ma.size / 200, 0);
    dara_point* buf = dara_prim_buffer.points;
    int nb = 0;
    bool have_last = false;
    dara_point last = {0, 0};
    Box extent;

    auto send = [&]() {
        dara_primitive p = *rec;
        p.count = nb;
        p.points = buf;
        p.edge_flags = nullptr;
        int status;
        {
            LocusClip locus;
            status = dara_call_slot(DARA_SLOT_POLYMARKER, &ma, &p);
        }
        copy_head(rec, p);
        nb = 0;
        return status;
    };

    dara_item* cursor = item;
    double v[256];
    long done = 0;
    while (done < n) {
        const int k = static_cast<int>(std::min<long>(128, n - done));
        if (!dara_d_vdc(&cursor, v, 2 * k, ds)) break;
        for (int i = 0; i < k; i++) {
            const dara_point p = round_point(v[2 * i], v[2 * i + 1]);
            if (cull && (p.x < clip.x0 || p.x > clip.x1 || p.y < clip.y0 || p.y > clip.y1)) continue;
            if (have_last && p.x == last.x && p.y == last.y) continue;
            if (nb == DARA_PRIM_BUFFER_POINTS) {
                const int s = send();
                if (s != 0) return s;
            }
            buf[nb++] = p;
            last = p;
            have_last = true;
            Box b;
            b.add(p.x, p.y);
            b.widen(half);
            if (b.set) extent.add(b.x0, b.y0), extent.add(b.x1, b.y1);
        }
        done += k;
    }
    merge_extent(rec, extent);
    if (nb > 0) return send();
    return 0;
}
