#include "raster/swr_span_union.h"

#include <algorithm>
#include <limits>

#include "raster/swr_fill.h"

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
    head = static_cast<std::int32_t>(spans_.size());
}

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

void SwrDiscRows::take(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1) {
    auto* self = static_cast<SwrDiscRows*>(context);
    const std::int64_t k = static_cast<std::int64_t>(row) - self->lo_;
    if (k < 0 || k >= static_cast<std::int64_t>(self->spans_.size())) {
        self->broken_ = true;
        return;
    }
    Span& s = self->spans_[static_cast<std::size_t>(k)];
    if (s.x0 > s.x1) {
        s.x0 = x0, s.x1 = x1;
    } else if (static_cast<std::int64_t>(x0) <= static_cast<std::int64_t>(s.x1) + 1 &&
               static_cast<std::int64_t>(x1) + 1 >= s.x0) {
        s.x0 = std::min(s.x0, x0), s.x1 = std::max(s.x1, x1);
    } else {
        self->broken_ = true;  // two separate spans on one row: not a table's business
    }
}

bool SwrDiscRows::make(const std::int64_t* rows, const std::int64_t* cols, int count, std::int64_t lo,
                       std::int64_t hi, bool nonzero) {
    spans_.clear();
    broken_ = false;
    if (count < 3 || !rows || !cols) return false;
    std::int64_t rmin = rows[0], rmax = rows[0], cmin = cols[0], cmax = cols[0];
    for (int i = 1; i < count; ++i) {
        rmin = std::min(rmin, rows[i]), rmax = std::max(rmax, rows[i]);
        cmin = std::min(cmin, cols[i]), cmax = std::max(cmax, cols[i]);
    }
    constexpr std::int64_t kRange = std::int64_t{1} << 28;
    if (rmin < -kRange || rmax > kRange || cmin < -kRange || cmax > kRange) return false;
    top_ = rmin, bottom_ = rmax;
    lo = std::max(lo, rmin), hi = std::min(hi, rmax);
    lo_ = lo, hi_ = hi;
    if (hi < lo) return true;  // no row of the disc is wanted
    if (hi - lo + 1 > kMaxRows) return false;
    std::vector<std::int32_t> r, c;
    try {
        spans_.assign(static_cast<std::size_t>(hi - lo + 1), Span{});
        r.resize(static_cast<std::size_t>(count));
        c.resize(static_cast<std::size_t>(count));
    } catch (...) {
        spans_.clear();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        r[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(rows[i]);
        c[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(cols[i]);
    }
    swr_fill_window w;
    w.first_row = static_cast<std::int32_t>(lo);
    w.last_row = static_cast<std::int32_t>(hi);
    w.first_col = static_cast<std::int32_t>(cmin - 2);
    w.last_col = static_cast<std::int32_t>(cmax + 2);
    w.band_first_row = w.first_row;
    const std::int32_t ends[1] = {count - 1};
    bool touched = false;
    if (swr_polygon_fill_spans(w, r.data(), c.data(), ends, 1, nonzero, &SwrDiscRows::take, this, &touched) !=
            0 ||
        broken_) {
        spans_.clear();
        return false;
    }
    return true;
}
