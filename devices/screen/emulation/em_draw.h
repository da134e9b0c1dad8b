// Helpers shared by the curve and marker emulation: slot calls through the
// interpreter's current slot table with the caller's extent header, and a
// point buffer that starts on the stack and grows in tracked blocks.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_curves.h"
#include "interpreter/manager/dara_device.h"
#include "interpreter/manager/dara_state.h"

namespace em_detail {

// The most points one emulated curve is given (a tracked block of 32 MB).
constexpr std::int64_t kMaxCurvePoints = std::int64_t{1} << 22;

// A tracked work block; the test instrument em_test_refuse_block can make
// the n-th one fail.
#define EM_ALOC(size) ::em_detail::work_block(__FILE__, __LINE__, (size))
inline void* work_block(const char* file, int line, std::size_t size) {
    if (em_test_refuse_block > 0 && --em_test_refuse_block == 0) return nullptr;
    return Dara_aloc(file, line, size);
}

inline int sat_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The extent header of a primitive record variant.
struct Head {
    int track_extent = 0;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};
template <typename Rec>
Head head_of(const Rec* rec) {
    Head h;
    if (rec) h = {rec->track_extent, rec->xmin, rec->ymin, rec->xmax, rec->ymax};
    return h;
}
template <typename Rec>
void copy_back(Rec* rec, const Head& h) {
    if (!rec || !h.track_extent) return;
    rec->xmin = h.xmin, rec->ymin = h.ymin, rec->xmax = h.xmax, rec->ymax = h.ymax;
}

// A closed shape of at least this many points is looked at for far runs.
constexpr int kFarRunPoints = 256;

// How far a fill's edge reaches beyond the outline, in device units: 0 with
// no edge drawn, -1 where the outline must reach the slot as it is (a dashed
// edge, whose pattern runs along the outline's length, a hollow or an
// interpolated interior).
double fill_reach(const dara_fill_attr* fill);

// What a closed shape's runs of far points keep besides the fill inside the
// device (without_far_runs): their box alone (an edge that is solid or not
// drawn); a dashed edge's length, by length and by steps; or its steps and
// segments together (dara_device_desc::edge_pattern_measure).
enum class FarRuns { Box, Length, StepsAndSegments };

// How far a dashed edge reaches beyond the outline, and what its runs must
// keep on the current device; -1 for any other fill, or where the outline
// must reach the device whole.
double dashed_edge_reach(const dara_fill_attr* fill, FarRuns* keep);

// The device's clip limits widened by `reach` and a margin, into box (x0,
// y0, x1, y1): what lies beyond it may be left out of a closed shape (below).
// False where nothing may be (no reach, no state, the test instrument).
bool far_box(double reach, double box[4]);

// Which sides of the box a point lies beyond: 1 left, 2 right, 4 above, 8 below.
inline unsigned beyond(const dara_point& p, const double box[4]) {
    return (p.x < box[0] ? 1u : 0u) | (p.x > box[2] ? 2u : 0u) | (p.y < box[1] ? 4u : 0u) |
           (p.y > box[3] ? 8u : 0u);
}

// Leaves out what lies far off the device: of a run of points that all lie
// beyond one side of the device's clip limits, widened by `reach` and a
// margin, only the first and the last are kept, with the run's extremes in
// each direction (the box of the shape stays as it was). The path through
// the kept points lies beyond that side too, as the run does, so the two
// differ by a closed path that winds round no point within the widened
// limits: a fill, and an edge that reaches no further than `reach`, draw the
// same there either way. A curve far larger than the device (a circle's
// outline seen from close by) is traced with a point a device unit, nearly
// all of them off the device; a figure that gathers many of them keeps a
// few points each. Writes the points kept to `out` (room for n) and answers
// their number, or n when nothing is left out.
//
// A dashed edge's pattern runs on along the outline, so each kept point must
// meet it where it did. With FarRuns::Length a run's segments are gathered:
// where they step along the axes and the diagonals one way in x and one way
// in y, those of each kind become one, so that the path is as long as before
// by the segments' lengths and by their steps. Such a path lies within the
// box of its ends, beyond the same side as the run; a segment of another
// slope is kept as it is. With FarRuns::StepsAndSegments the run becomes the
// path steps_keeping_path makes.
int without_far_runs(const dara_point* pts, int n, double reach, dara_point* out,
                     FarRuns keep = FarRuns::Box);

// The steps along the longer side of the segment from a to b.
inline std::int64_t longer_side(const dara_point& a, const dara_point& b) {
    const std::int64_t dx = std::int64_t{b.x} - a.x, dy = std::int64_t{b.y} - a.y;
    return std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
}

// The path of a far run for FarRuns::StepsAndSegments: after the run's first
// point `first` (already written), through `through` (the run's extremes in
// x and y in the run's order, then its last point), then out from the last
// point and back along the axis with the most room in the run's box `box`
// (x0, y0, x1, y1), and over the last point again (a segment of no length),
// until the steps along the segments' longer sides and the segments come to
// the run's `total`. The path keeps the run's box, and so lies beyond the
// same side. Answers false, writing nothing, where that path would have more
// than `limit` points after the first (the run is then kept as it is).
template <typename Put>
bool steps_keeping_path(const dara_point& first, const dara_point* through, int count, std::int64_t total,
                        const int box[4], std::int64_t limit, Put put) {
    std::int64_t taken = 0;
    dara_point at = first;
    for (int i = 0; i < count; ++i) {
        taken += longer_side(at, through[i]) + 1;
        at = through[i];
    }
    const std::int64_t extra = total - taken;
    if (extra < 0) return false;
    // An out and back of q steps takes 2 q + 2.
    const std::int64_t room[4] = {std::int64_t{at.x} - box[0], std::int64_t{box[2]} - at.x,
                                  std::int64_t{at.y} - box[1], std::int64_t{box[3]} - at.y};
    const int axis = static_cast<int>(std::max_element(room, room + 4) - room);
    const std::int64_t most = std::max<std::int64_t>(room[axis], 0);
    const std::int64_t whole = extra / (2 * most + 2);
    std::int64_t rest = extra - whole * (2 * most + 2);
    const std::int64_t part = rest >= 2 ? (rest - 2) / 2 : -1;
    if (part >= 0) rest -= 2 * part + 2;
    if (count + 2 * whole + (part >= 0 ? 2 : 0) + rest > limit) return false;
    for (int i = 0; i < count; ++i) put(through[i]);
    const auto out_and_back = [&](std::int64_t q) {
        dara_point p = at;
        const int d = static_cast<int>(q);
        if (axis == 0) p.x -= d;
        if (axis == 1) p.x += d;
        if (axis == 2) p.y -= d;
        if (axis == 3) p.y += d;
        put(p);
        put(at);
    };
    for (std::int64_t i = 0; i < whole; ++i) out_and_back(most);
    if (part >= 0) out_and_back(part);
    if (rest > 0) put(at);
    return true;
}

// The gathering of a run for FarRuns::Length above: made with the run's first
// point (already written), given each point after it, and ended after the
// last; the points of the shorter path after the first go to `put`, at most
// one for each point given. A stretch gathers segments along the axes and
// the diagonals that move one way in x and one way in y, and is written as
// its steps along x, then its diagonal steps, then its steps along y.
template <typename Put>
class LengthKeepingPath {
public:
    LengthKeepingPath(const dara_point& first, Put put) : from_(first), last_(first), put_(put) {}
    void add(const dara_point& p) {
        const std::int64_t dx = std::int64_t{p.x} - last_.x, dy = std::int64_t{p.y} - last_.y;
        if (dx == 0 && dy == 0) return;  // no length either way
        const bool gathered = dx == 0 || dy == 0 || dx == dy || dx == -dy;
        const int jx = (dx > 0) - (dx < 0), jy = (dy > 0) - (dy < 0);
        if (!gathered || (jx != 0 && sx_ != 0 && jx != sx_) || (jy != 0 && sy_ != 0 && jy != sy_)) {
            flush();
            if (!gathered) {  // another slope: kept as it is
                put_(p);
                from_ = last_ = p;
                return;
            }
        }
        if (jx != 0) sx_ = jx;
        if (jy != 0) sy_ = jy;
        if (dy == 0)
            along_x_ += dx < 0 ? -dx : dx;
        else if (dx == 0)
            along_y_ += dy < 0 ? -dy : dy;
        else
            diagonal_ += dx < 0 ? -dx : dx;
        last_ = p;
    }
    void end() { flush(); }

private:
    void flush() {
        if (along_x_ == 0 && along_y_ == 0 && diagonal_ == 0) return;
        dara_point p = from_;
        if (along_x_ != 0 && (diagonal_ != 0 || along_y_ != 0)) {
            p.x = static_cast<int>(p.x + sx_ * along_x_);
            put_(p);
        }
        if (diagonal_ != 0 && along_y_ != 0) {
            p.x = static_cast<int>(p.x + sx_ * diagonal_);
            p.y = static_cast<int>(p.y + sy_ * diagonal_);
            put_(p);
        }
        put_(last_);
        from_ = last_;
        along_x_ = along_y_ = diagonal_ = 0;
        sx_ = sy_ = 0;
    }
    dara_point from_, last_;
    Put put_;
    std::int64_t along_x_ = 0, along_y_ = 0, diagonal_ = 0;
    int sx_ = 0, sy_ = 0;
};

// Calls `slot` of the current table with a point record carrying the header;
// the extent the slot leaves in the record goes back into the header. A
// missing table or slot answers -1. A closed shape reaches the fill_area
// slot without its far runs (above).
inline int call_points(int slot, void* device, void* argument, const dara_point* points, int count,
                       Head* head) {
    if (!dara_cur_slots || !dara_cur_slots[slot]) return DARA_ST_REFUSED;
    dara_primitive rec = {};
    rec.track_extent = head->track_extent;
    rec.xmin = head->xmin, rec.ymin = head->ymin, rec.xmax = head->xmax, rec.ymax = head->ymax;
    rec.count = count;
    rec.points = const_cast<dara_point*>(points);
    dara_point* kept = nullptr;
    if (slot == DARA_SLOT_FILL_AREA && count >= kFarRunPoints) {
        const auto* fill = static_cast<const dara_fill_attr*>(argument);
        double reach = fill_reach(fill);
        FarRuns keep = FarRuns::Box;
        if (reach < 0) reach = dashed_edge_reach(fill, &keep);
        double box[4];
        // Not a work block of the instrument above: the blocks it counts stay the same.
        if (far_box(reach, box))
            kept = static_cast<dara_point*>(DARA_ALOC(static_cast<std::size_t>(count) * sizeof(dara_point)));
        if (kept) {
            rec.count = without_far_runs(points, count, reach, kept, keep);
            if (rec.count < count) rec.points = kept;
        }
    }
    const int status = dara_cur_slots[slot](device, argument, &rec);
    if (kept) DARA_FREE(kept);
    if (head->track_extent)
        head->xmin = rec.xmin, head->ymin = rec.ymin, head->xmax = rec.xmax, head->ymax = rec.ymax;
    return status;
}

// Device points: N on the stack, then a tracked block that doubles. Every
// append checks the room; ok() turns false for good once a block cannot be
// had.
template <int N>
class Points {
public:
    Points() = default;
    Points(const Points&) = delete;
    Points& operator=(const Points&) = delete;
    ~Points() {
        if (data_ != local_) DARA_FREE(data_);
    }
    // Room for `n` points in all; false without memory or beyond the limit.
    bool reserve(std::int64_t n) {
        if (!ok_) return false;
        if (n <= capacity_) return true;
        if (n > kMaxCurvePoints) return ok_ = false;
        std::int64_t cap = std::max<std::int64_t>(n, std::min<std::int64_t>(2 * capacity_, kMaxCurvePoints));
        auto* block = static_cast<dara_point*>(EM_ALOC(static_cast<std::size_t>(cap) * sizeof(dara_point)));
        if (!block) return ok_ = false;
        std::copy(data_, data_ + count_, block);
        if (data_ != local_) DARA_FREE(data_);
        data_ = block;
        capacity_ = static_cast<int>(cap);
        return true;
    }
    bool push(int x, int y) {
        if (count_ == capacity_ && !reserve(std::int64_t{count_} + 1)) return false;
        data_[count_++] = {x, y};
        return true;
    }
    // Takes the first n points as written into data() after reserve(n).
    void set_size(int n) { count_ = std::clamp(n, 0, capacity_); }
    void pop() {
        if (count_ > 0) count_--;
    }
    void clear() { count_ = 0; }
    // Empty and usable again after a failed reserve (the room stays).
    void reset() { count_ = 0, ok_ = true; }
    bool ok() const { return ok_; }
    int size() const { return count_; }
    dara_point* data() { return data_; }
    dara_point& operator[](int i) { return data_[i]; }
    dara_point& back() { return data_[count_ - 1]; }

private:
    dara_point local_[N];
    dara_point* data_ = local_;
    int capacity_ = N;
    int count_ = 0;
    bool ok_ = true;
};

}  // namespace em_detail
