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

// Calls `slot` of the current table with a point record carrying the header;
// the extent the slot leaves in the record goes back into the header. A
// missing table or slot answers -1.
inline int call_points(int slot, void* device, void* argument, const dara_point* points, int count,
                       Head* head) {
    if (!dara_cur_slots || !dara_cur_slots[slot]) return DARA_ST_REFUSED;
    dara_primitive rec = {};
    rec.track_extent = head->track_extent;
    rec.xmin = head->xmin, rec.ymin = head->ymin, rec.xmax = head->xmax, rec.ymax = head->ymax;
    rec.count = count;
    rec.points = const_cast<dara_point*>(points);
    const int status = dara_cur_slots[slot](device, argument, &rec);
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
