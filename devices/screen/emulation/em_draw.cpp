// The test instruments of the curve and marker emulation, and the fill
// outline's far runs.
#include "devices/screen/emulation/em_draw.h"

#include <cmath>

#include "interpreter/manager/dara_state.h"

int em_test_refuse_block = 0;
bool em_test_keep_far_runs = false;

namespace em_detail {

namespace {

// How far an edge drawn along the outline reaches from it: half its width
// from its line, a square end's corner and a mitre's tip further; the width
// times the mitre limit covers them all.
double edge_reach(const dara_fill_attr* fill) {
    const double width = std::fabs(static_cast<double>(fill->edge_width)) / 100.0;
    const double limit =
        std::isfinite(fill->mitre_limit) ? std::max(1.0, static_cast<double>(fill->mitre_limit)) : 1.0;
    const double reach = width * limit;
    return std::isfinite(reach) && reach < 1e9 ? reach : -1;
}

}  // namespace

double fill_reach(const dara_fill_attr* fill) {
    if (!fill) return -1;
    // Solid, pattern, hatch and empty interiors only: a hollow one is an
    // outline of its own, and the others are not looked at here.
    if (fill->interior_style < 1 || fill->interior_style > 4) return -1;
    if (fill->edge_visible != 1) return 0;
    // A dashed edge's pattern runs along the outline's length.
    if (fill->edge_type != 1) return -1;
    return edge_reach(fill);
}

double dashed_edge_reach(const dara_fill_attr* fill, FarRuns* keep) {
    if (!fill || fill->interior_style < 1 || fill->interior_style > 4 || fill->edge_visible != 1 ||
        fill->edge_type == 1)
        return -1;
    const dara_device_desc* desc = dara_cur_desc;
    const int measure = desc ? desc->edge_pattern_measure : DARA_EDGE_PATTERN_WHOLE;
    if (measure == DARA_EDGE_PATTERN_LENGTH) {
        *keep = FarRuns::Length;
    } else if (measure == DARA_EDGE_PATTERN_STEPS_AND_SEGMENTS && fill->edge_type != 11 &&
               fill->edge_type != 13) {
        *keep = FarRuns::StepsAndSegments;
    } else {
        return -1;
    }
    // Each dash ends as a line does, so it reaches as far as a solid edge.
    return edge_reach(fill);
}

bool far_box(double reach, double box[4]) {
    const cgmState* st = dara_cur_state;
    if (!st || reach < 0 || em_test_keep_far_runs) return false;
    // The device's clip limits, widened by the edge's reach and a margin.
    const int* c = st->clip_limits;
    const double margin = reach + 8;
    box[0] = std::min(c[0], c[2]) - margin;
    box[1] = std::min(c[1], c[3]) - margin;
    box[2] = std::max(c[0], c[2]) + margin;
    box[3] = std::max(c[1], c[3]) + margin;
    return true;
}

int without_far_runs(const dara_point* pts, int n, double reach, dara_point* out, FarRuns keep) {
    double box[4];
    if (!pts || n < kFarRunPoints || !far_box(reach, box)) return n;
    int kept = 0;
    // The run the points from `first` on make: the sides they all lie beyond,
    // and the points of its extremes in each direction.
    int first = 0, last = 0;
    unsigned run = 0;
    int lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    std::int64_t total = 0;  // the run's steps and segments
    const auto put = [&](const dara_point& p) { out[kept++] = p; };
    const auto close_run = [&] {
        if (last == first) return;
        if (keep == FarRuns::Length) {
            LengthKeepingPath path(pts[first], put);
            for (int j = first + 1; j <= last; ++j) path.add(pts[j]);
            path.end();
            return;
        }
        // The run's extremes in order, then its last point: the box of the
        // shape, which the slot may report as its extent, stays as it was.
        int picks[5] = {lo_x, hi_x, lo_y, hi_y, last};
        std::sort(picks, picks + 4);
        dara_point through[5];
        int count = 0;
        int previous = first;
        for (const int i : picks)
            if (i != previous && i > first) {
                through[count++] = pts[i];
                previous = i;
            }
        if (keep == FarRuns::StepsAndSegments) {
            const int run_box[4] = {pts[lo_x].x, pts[lo_y].y, pts[hi_x].x, pts[hi_y].y};
            if (!steps_keeping_path(pts[first], through, count, total, run_box, last - first, put))
                for (int j = first + 1; j <= last; ++j) put(pts[j]);
            return;
        }
        for (int i = 0; i < count; ++i) put(through[i]);
    };
    for (int i = 0; i < n; ++i) {
        const unsigned b = beyond(pts[i], box);
        if (i > 0 && (run & b)) {
            run &= b;
            last = i;
            total += longer_side(pts[i - 1], pts[i]) + 1;
            const dara_point& p = pts[i];
            if (p.x < pts[lo_x].x) lo_x = i;
            if (p.x > pts[hi_x].x) hi_x = i;
            if (p.y < pts[lo_y].y) lo_y = i;
            if (p.y > pts[hi_y].y) hi_y = i;
            continue;
        }
        if (i > 0) close_run();
        out[kept++] = pts[i];
        first = last = lo_x = hi_x = lo_y = hi_y = i;
        run = b;
        total = 0;
    }
    close_run();
    return kept >= 3 ? kept : n;
}

}  // namespace em_detail
