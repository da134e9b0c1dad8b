/*
 * Gathers overlapping column spans per row so that shapes covering the same pixels can be written
 * once. SwrSpanUnion chains a row's spans through indices into one shared array; begin() sets the
 * rows, add() merges or chains, and flush() sorts and joins what is left. SwrDiscRows instead
 * caches the rows of one disc: make() must accept the disc first, then span() has missing
 * stretches filled by the polygon fill, which reports back through take().
 */
#include "raster/swr_span_union.h"

#include <algorithm>
#include <limits>

#include "raster/swr_fill.h"

// An empty range leaves no row heads, so add() then ignores every row and flush() writes nothing.
// The row count is worked out in 64 bits because the difference of two 32-bit rows can overflow.
bool SwrSpanUnion::begin(std::int32_t first_row, std::int32_t last_row) {
    spans_.clear();
    head_.clear();
    if (last_row < first_row) return true;
    first_ = first_row;
    try {
        head_.assign(static_cast<std::size_t>(static_cast<std::int64_t>(last_row) - first_row + 1), 0);
    } catch (...) {
        head_.clear();
        return false;
    }
    lost_ = false;
    return true;
}

// Only the row's latest span is tried for a merge. With 10..20 held, 21..25 touches it and gives
// 10..25, while 22..25 leaves column 21 free and becomes a new span. A merged span may now overlap
// older ones; flush() joins those after sorting.
void SwrSpanUnion::add(std::int32_t row, std::int32_t x0, std::int32_t x1) {
    const std::int64_t k = static_cast<std::int64_t>(row) - first_;
    if (k < 0 || k >= static_cast<std::int64_t>(head_.size()) || x0 > x1) return;
    std::int32_t& head = head_[static_cast<std::size_t>(k)];
    if (head != 0) {
        Span& s = spans_[static_cast<std::size_t>(head - 1)];
        if (static_cast<std::int64_t>(x0) <= static_cast<std::int64_t>(s.x1) + 1 &&
            static_cast<std::int64_t>(x1) + 1 >= s.x0) {
            s.x0 = std::min(s.x0, x0);
            s.x1 = std::max(s.x1, x1);
            return;
        }
    }
    // The caller flushes at kMaxSpans, well within the index range.
    try {
        spans_.push_back({x0, x1, head});
    } catch (...) {
        lost_ = true;
        return;
    }
    // The size after the push is the new span's index plus 1, which keeps 0 free to mean an empty
    // row.
    head = static_cast<std::int32_t>(spans_.size());
}

// Follows the chain from the latest span back to the first. flush() stores the answer as the row's
// new head, so the constant 0 is what empties the row, also when memory runs out and its spans are
// lost.
std::int32_t SwrSpanUnion::gather_row(std::int32_t head) {
    row_.clear();
    try {
        for (std::int32_t i = head; i != 0; i = spans_[static_cast<std::size_t>(i - 1)].next)
            row_.push_back(spans_[static_cast<std::size_t>(i - 1)]);
    } catch (...) {
        lost_ = true;
        row_.clear();
        return 0;
    }
    if (row_.size() > 1)
        std::sort(row_.begin(), row_.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    return 0;
}

// Called by the polygon fill during made_stretch(), with the object passed as the context. A fresh
// Span has x0 > x1 and simply takes the first span; later ones must overlap or touch it, or the
// row is marked broken and span() answers -1 for it.
void SwrDiscRows::take(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1) {
    auto* self = static_cast<SwrDiscRows*>(context);
    const std::int64_t k = static_cast<std::int64_t>(row) - self->filling_first_;
    if (!self->filling_ || k < 0 || k >= static_cast<std::int64_t>(self->filling_->size())) return;
    Span& s = (*self->filling_)[static_cast<std::size_t>(k)];
    if (s.x0 > s.x1) {
        s.x0 = x0, s.x1 = x1;
    } else if (static_cast<std::int64_t>(x0) <= static_cast<std::int64_t>(s.x1) + 1 &&
               static_cast<std::int64_t>(x1) + 1 >= s.x0) {
        s.x0 = std::min(s.x0, x0), s.x1 = std::max(s.x1, x1);
    } else {
        s.broken = true;  // two separate spans on one row
    }
}

void SwrDiscRows::clear() {
    stretches_.clear();
    key_.clear();
    r_.clear();
    c_.clear();
}

// The key is the rule followed by all points, so an equal key means the cached rows still hold. It
// is stored last: a failure after clear() leaves it empty, and span() then answers 0 for every
// row.
bool SwrDiscRows::make(const std::int64_t* rows, const std::int64_t* cols, int count, bool nonzero) {
    if (count < 3 || !rows || !cols) return false;
    std::vector<std::int64_t> key;
    try {
        key.reserve(static_cast<std::size_t>(count) * 2 + 1);
        key.push_back(nonzero ? 1 : 0);
        key.insert(key.end(), rows, rows + count);
        key.insert(key.end(), cols, cols + count);
    } catch (...) {
        return false;
    }
    if (key == key_) return true;
    clear();
    std::int64_t rmin = rows[0], rmax = rows[0], cmin = cols[0], cmax = cols[0];
    for (int i = 1; i < count; ++i) {
        rmin = std::min(rmin, rows[i]), rmax = std::max(rmax, rows[i]);
        cmin = std::min(cmin, cols[i]), cmax = std::max(cmax, cols[i]);
    }
    // Within 2^28 either way the points fit 32 bits, with room for the two-column margin and for
    // rounding rows out to whole stretches.
    constexpr std::int64_t kRange = std::int64_t{1} << 28;
    if (rmin < -kRange || rmax > kRange || cmin < -kRange || cmax > kRange) return false;
    try {
        r_.resize(static_cast<std::size_t>(count));
        c_.resize(static_cast<std::size_t>(count));
    } catch (...) {
        clear();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        r_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rows[i]);
        c_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(cols[i]);
    }
    top_ = rmin, bottom_ = rmax, cmin_ = cmin, cmax_ = cmax;
    nonzero_ = nonzero;
    key_.swap(key);
    return true;
}

bool SwrDiscRows::made_stretch(std::int64_t first) {
    // At the limit the whole cache is dropped rather than one entry; later requests make the rows
    // again.
    if (stretches_.size() >= kStretches) stretches_.clear();
    std::vector<Span>* rows = nullptr;
    try {
        rows = &stretches_[first];
        rows->assign(static_cast<std::size_t>(kStretch), Span{});
    } catch (...) {
        stretches_.erase(first);
        return false;
    }
    swr_fill_window w;
    w.first_row = static_cast<std::int32_t>(first);
    w.last_row = static_cast<std::int32_t>(first + kStretch - 1);
    w.first_col = static_cast<std::int32_t>(cmin_ - 2);
    w.last_col = static_cast<std::int32_t>(cmax_ + 2);
    w.band_first_row = w.first_row;
    const std::int32_t ends[1] = {static_cast<std::int32_t>(r_.size() - 1)};
    filling_ = rows;
    filling_first_ = first;
    bool touched = false;
    const int r = swr_polygon_fill_spans(w, r_.data(), c_.data(), ends, 1, nonzero_, &SwrDiscRows::take, this,
                                         &touched);
    filling_ = nullptr;
    // A half-filled stretch must not stay in the map, or span() would find it and take its rows as
    // complete.
    if (r != 0) {
        stretches_.erase(first);
        return false;
    }
    return true;
}

int SwrDiscRows::span(std::int64_t k, std::int32_t* x0, std::int32_t* x1) {
    if (key_.empty() || k < top_ || k > bottom_) return 0;
    // Rounds down to a multiple of 256 for negative rows too, where plain division would round
    // towards zero. Row 300 gives 256, row -1 gives -256 and row -257 gives -512, so k - first
    // lies in 0..255.
    const std::int64_t first = (k >= 0 ? k / kStretch : -((-k + kStretch - 1) / kStretch)) * kStretch;
    auto it = stretches_.find(first);
    if (it == stretches_.end()) {
        if (!made_stretch(first)) return -1;
        it = stretches_.find(first);
        if (it == stretches_.end()) return -1;
    }
    const Span& s = it->second[static_cast<std::size_t>(k - first)];
    if (s.broken) return -1;
    if (s.x0 > s.x1) return 0;
    *x0 = s.x0;
    *x1 = s.x1;
    return 1;
}
