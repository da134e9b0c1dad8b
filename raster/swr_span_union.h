// The union of many overlapping shapes written once: the outline of a wide
// line comes as pieces, joins, caps and discs that overlap one another over
// most of their area; their spans are gathered row by row and each pixel of
// the union is written once, instead of once per shape that covers it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// Spans (inclusive column ranges) gathered for the rows first..last of a
// window. A span that meets or touches the row's latest one is merged into it
// at once, so a chain of overlapping shapes keeps few spans a row.
class SwrSpanUnion {
public:
    // Starts a gathering over rows first..last; false without memory.
    bool begin(std::int32_t first_row, std::int32_t last_row);
    // Adds columns x0..x1 (x0 <= x1) of a row inside the rows of begin().
    void add(std::int32_t row, std::int32_t x0, std::int32_t x1);
    // The gathered spans are many: the caller writes them out (flush) and goes on.
    bool full() const { return spans_.size() >= kMaxSpans; }
    // At least n spans are kept.
    bool holds(std::size_t n) const { return spans_.size() >= n; }
    bool empty() const { return spans_.empty(); }
    // A span could not be kept (no memory): the union misses it.
    bool lost() const { return lost_; }
    // Hands each row's union, as spans sorted by column that neither overlap
    // nor touch, to write(row, x0, x1), then forgets them.
    template <class Write>
    void flush(Write&& write) {
        for (std::size_t k = 0; k < head_.size(); ++k) {
            if (head_[k] == 0) continue;
            head_[k] = gather_row(head_[k]);
            if (row_.empty()) continue;
            const std::int32_t row = first_ + static_cast<std::int32_t>(k);
            std::int64_t a = row_[0].x0, b = row_[0].x1;
            for (std::size_t i = 1; i < row_.size(); ++i) {
                if (row_[i].x0 <= b + 1) {
                    if (row_[i].x1 > b) b = row_[i].x1;
                    continue;
                }
                write(row, static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
                a = row_[i].x0, b = row_[i].x1;
            }
            write(row, static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
        }
        spans_.clear();
    }

    // Releases the storage of a large gathering (one kept between calls
    // holds only what small ones need).
    void trim() {
        if (spans_.capacity() > kKeptSpans) std::vector<Span>().swap(spans_);
        if (head_.capacity() > kKeptSpans) std::vector<std::int32_t>().swap(head_);
        if (row_.capacity() > kKeptSpans) std::vector<Span>().swap(row_);
    }

    // Kept spans before the caller is asked to flush (about 24 MB).
    static constexpr std::size_t kMaxSpans = std::size_t{1} << 21;
    static constexpr std::size_t kKeptSpans = std::size_t{1} << 16;

private:
    struct Span {
        std::int32_t x0, x1;
        std::int32_t next;  // the row's earlier span + 1, 0 at its first
    };
    // The spans of the row whose latest is `head` - 1 into row_, sorted by
    // column (row_ left empty without memory); answers 0.
    std::int32_t gather_row(std::int32_t head);

    std::int32_t first_ = 0;
    std::vector<std::int32_t> head_;  // a row's latest span + 1, 0 for none
    std::vector<Span> spans_;
    std::vector<Span> row_;
    bool lost_ = false;
};

// The spans of a disc polygon around (0, 0) row by row, made by the polygon
// fill itself a stretch of 256 rows at a time as rows are asked for: the disc
// around (cr, cc) has on row cr + k the span of row k moved by cc. Kept
// between calls for the same disc (at most 4,096 stretches).
class SwrDiscRows {
public:
    // Takes the disc's `count` points (rows, cols around 0) and the rule; the
    // rows made so far are kept when the disc and the rule are those of the
    // last call. False when the disc cannot be taken this way.
    bool make(const std::int64_t* rows, const std::int64_t* cols, int count, bool nonzero);
    // Rows of the disc the fill scans (its points' row extent).
    std::int64_t top() const { return top_; }
    std::int64_t bottom() const { return bottom_; }
    // The span of relative row k (top <= k <= bottom): 1 with the span, 0 for
    // an empty row, -1 when the row's spans are not one span (or no memory):
    // the caller fills that disc as a polygon.
    int span(std::int64_t k, std::int32_t* x0, std::int32_t* x1);
    void clear();

private:
    struct Span {
        std::int32_t x0 = 1, x1 = 0;
        bool broken = false;
    };
    static constexpr std::int64_t kStretch = 256;
    static constexpr std::size_t kStretches = 4096;
    static void take(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1);
    bool made_stretch(std::int64_t first);

    std::vector<std::int32_t> r_, c_;
    std::vector<std::int64_t> key_;  // the points and rule the rows belong to
    std::int64_t top_ = 0, bottom_ = -1, cmin_ = 0, cmax_ = 0;
    bool nonzero_ = false;
    std::unordered_map<std::int64_t, std::vector<Span>> stretches_;
    std::vector<Span>* filling_ = nullptr;
    std::int64_t filling_first_ = 0;
};
