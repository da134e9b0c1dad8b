#include "raster/swr_line_runs.h"

#include <algorithm>
#include <new>
#include <vector>

#include "raster/swr_bands.h"
#include "raster/swr_display_list.h"
#include "raster/swr_lines.h"
#include "raster/swr_state.h"

using i64 = std::int64_t;

bool swr_line_runs_pending = false;

namespace {

// Lines of fewer points are recorded whole: their bands walk them quickly.
constexpr std::int32_t kRunsMinPoints = 256;
// The runs of all bands together may hold at most this many times the words
// of the line's own record; a line whose segments each reach many bands is
// recorded whole, once.
constexpr i64 kRunsMaxGrowth = 16;
// The pending runs of all bands are written once they hold this many words.
constexpr i64 kPendingWords = i64{1} << 20;
constexpr i64 kRecordHead = 4, kLineHead = 4;
constexpr int kStepsFlag = 1;
// A run's first word: its point count and, from bit 29 on, its ends.
constexpr int kLineStart = 1, kLineEnd = 2;
constexpr int kEndsShift = 29;
constexpr std::int32_t kPointsMask = (1 << kEndsShift) - 1;

std::int32_t clamp32(i64 v) {
    return static_cast<std::int32_t>(std::clamp<i64>(v, INT32_MIN, INT32_MAX));
}

void put64(std::int32_t* at, i64 v) {
    at[0] = static_cast<std::int32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
    at[1] = static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
}

i64 get64(const std::int32_t* at) {
    return static_cast<i64>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(at[1])) << 32) |
                            static_cast<std::uint32_t>(at[0]));
}

// A band's pending record and its share of the line being recorded.
struct BandRuns {
    std::vector<std::int32_t> words;  // the record: head, then lines
    std::int32_t lines = 0;           // lines in the record
    // The line being recorded (valid while `touched`).
    bool touched = false;
    std::size_t undo = 0;     // the record's size before the line
    std::size_t line_at = 0;  // the line's head
    std::size_t run_at = 0;   // the head of the line's last run
    std::int32_t runs = 0;
    std::int32_t first = 0;  // the last run's first and last points
    std::int32_t last = -1;
};

struct Pending {
    std::vector<BandRuns> bands;
    std::vector<int> touched;  // bands the line being recorded reached
    std::vector<int> holding;  // bands with a pending record
    std::int32_t colour = 0, width = 0, flags = 0;
    i64 words = 0;  // pending words of all bands
    i64 serial = 0;  // the next line's number on the page
};
Pending g_pending;

// The bands segment i (points i - 1 and i) can reach: its rows and the
// reach of the widest polygon a thin line makes (width + 2).
void segment_bands(const std::int32_t* rows, std::int32_t i, i64 reach, int* first, int* last) {
    const i64 lo = std::min(rows[i - 1], rows[i]) - reach, hi = i64{std::max(rows[i - 1], rows[i])} + reach;
    swr_band_range(clamp32(lo), clamp32(hi), first, last);
}

// Closes a band's last run of the line: its point count and ends.
void close_run(BandRuns& b, std::int32_t count) {
    const int ends = (b.first == 0 ? kLineStart : 0) | (b.last == count - 1 ? kLineEnd : 0);
    b.words[b.run_at] = (b.last - b.first + 1) | ends << kEndsShift;
}

// The line being recorded given up: each band's record as it was before it.
void undo_line() {
    Pending& g = g_pending;
    for (int band : g.touched) {
        BandRuns& b = g.bands[static_cast<std::size_t>(band)];
        b.words.resize(b.undo);
        b.touched = false;
    }
    g.touched.clear();
}

}  // namespace

void swr_flush_polyline_runs() {
    Pending& g = g_pending;
    swr_line_runs_pending = false;  // the records below are written, not held
    for (int band : g.holding) {
        BandRuns& b = g.bands[static_cast<std::size_t>(band)];
        if (b.lines > 0) {
            b.words[0] = g.colour;
            b.words[1] = g.width;
            b.words[2] = g.flags;
            b.words[3] = b.lines;
            swr_sav_dat(band, band, SWR_REC_POLYLINE_RUNS, static_cast<i64>(b.words.size()), 4,
                        b.words.data());
        }
        b.words.clear();
        b.lines = 0;
    }
    g.holding.clear();
    g.words = 0;
}

void swr_forget_polyline_runs() {
    swr_line_runs_pending = false;
    g_pending = Pending{};
}

int swr_record_polyline_runs(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    const swr_page_state& s = swr_page;
    if (s.band_count < 2 || count < kRunsMinPoints || count > kPointsMask || !rows || !cols ||
        !swr_line_is_thin())
        return 1;
    Pending& g = g_pending;
    const int flags = s.dash_index > 0 ? kStepsFlag : 0;
    // The pending records hold lines of one colour, width and layout.
    if (swr_line_runs_pending && (g.colour != s.line_colour || g.width != s.line_width || g.flags != flags))
        swr_flush_polyline_runs();
    const i64 reach = i64{s.line_width < 1 ? 1 : s.line_width} + 2;
    const i64 whole = 2 * i64{count} + 2;
    // A band's record stays within the larger of the pending limit and the line.
    if (swr_line_runs_pending && g.words + whole > kPendingWords) swr_flush_polyline_runs();
    try {
        if (g.bands.size() != static_cast<std::size_t>(s.band_count)) {
            if (!g.holding.empty()) swr_flush_polyline_runs();
            g.bands.assign(static_cast<std::size_t>(s.band_count), BandRuns{});
        }
        g.touched.clear();
        i64 added = 0;
        i64 before = 0;  // the line's pixel steps before point i - 1
        for (std::int32_t i = 1; i < count; ++i) {
            int b0 = 0, b1 = -1;
            segment_bands(rows, i, reach, &b0, &b1);
            for (int band = b0; band <= b1; ++band) {
                BandRuns& b = g.bands[static_cast<std::size_t>(band)];
                const std::size_t size0 = b.words.size();
                if (!b.touched) {
                    b.touched = true;
                    g.touched.push_back(band);
                    b.undo = size0;
                    if (size0 == 0) b.words.resize(kRecordHead);
                    b.line_at = b.words.size();
                    b.words.resize(b.line_at + kLineHead);
                    b.runs = 0;
                    b.last = -1;
                }
                auto point = [&b](std::int32_t row, std::int32_t col) {
                    b.words.push_back(row);
                    b.words.push_back(col);
                };
                if (b.last == i - 1) {
                    // The run goes on.
                    point(rows[i], cols[i]);
                } else if (b.last >= 0 && b.last == i - 2) {
                    // One segment between did not reach the band: taken
                    // along (no dearer than a new run).
                    point(rows[i - 1], cols[i - 1]);
                    point(rows[i], cols[i]);
                } else {
                    if (b.last >= 0) close_run(b, count);
                    b.run_at = b.words.size();
                    b.words.push_back(0);
                    if (flags) {
                        b.words.resize(b.words.size() + 2);
                        put64(b.words.data() + b.run_at + 1, before);
                    }
                    point(rows[i - 1], cols[i - 1]);
                    point(rows[i], cols[i]);
                    b.runs++;
                    b.first = i - 1;
                }
                b.last = i;
                added += static_cast<i64>(b.words.size() - size0);
                if (static_cast<i64>(b.words.size() - b.undo) >= whole) {
                    undo_line();
                    return 1;
                }
            }
            if (added > kRunsMaxGrowth * whole) {
                undo_line();
                return 1;
            }
            before += swr_segment_major(rows[i - 1], cols[i - 1], rows[i], cols[i]) + 1;
        }
        const i64 total = before - (count - 1);  // the sum of the segments' major lengths
        for (int band : g.touched) {
            BandRuns& b = g.bands[static_cast<std::size_t>(band)];
            close_run(b, count);
            put64(b.words.data() + b.line_at, total);
            b.words[b.line_at + 2] = b.runs;
            b.words[b.line_at + 3] = g.serial <= INT32_MAX ? static_cast<std::int32_t>(g.serial) : -1;
            b.touched = false;
            if (b.lines++ == 0) g.holding.push_back(band);
        }
        g.touched.clear();
        g.colour = s.line_colour;
        g.width = s.line_width;
        g.flags = flags;
        g.words += added;
        g.serial++;
        swr_line_runs_pending = !g.holding.empty();
    } catch (const std::bad_alloc&) {
        undo_line();
        return 1;
    }
    if (g.words > kPendingWords) swr_flush_polyline_runs();
    return 0;
}

namespace {

// The replay's point copies and lines, kept between records.
std::vector<i64> g_rows, g_cols;
std::vector<SwrPolylineRun> g_runs;
std::vector<SwrThinLine> g_lines;

}  // namespace

int swr_rec_polyline_runs(const swr_record* r) {
    const i64 words = r->word_count;
    const std::int32_t* w = r->words;
    if (words < kRecordHead) return SWR_RECORD_DAMAGED;
    const i64 run_head = (w[2] & kStepsFlag) ? 3 : 1;
    const std::int32_t line_count = w[3];
    if (line_count < 1 || line_count > words) return SWR_RECORD_DAMAGED;
    // The counts must account for the whole payload.
    i64 at = kRecordHead, points = 0, run_total = 0;
    for (std::int32_t l = 0; l < line_count; ++l) {
        if (at + kLineHead > words) return SWR_RECORD_DAMAGED;
        const std::int32_t runs = w[at + 2];
        if (get64(w + at) < 0 || runs < 1 || runs > words) return SWR_RECORD_DAMAGED;
        at += kLineHead;
        for (std::int32_t k = 0; k < runs; ++k) {
            if (at + run_head > words || w[at] < 0) return SWR_RECORD_DAMAGED;
            const i64 n = w[at] & kPointsMask;
            if (n < 2 || n > (words - at - run_head) / 2) return SWR_RECORD_DAMAGED;
            points += n;
            at += run_head + 2 * n;
        }
        run_total += runs;
    }
    if (at != words) return SWR_RECORD_DAMAGED;
    swr_set_line_width(w[1]);
    swr_set_line_color_raw(w[0]);
    if (static_cast<i64>(g_rows.size()) < points) {
        g_rows.resize(static_cast<std::size_t>(points));
        g_cols.resize(static_cast<std::size_t>(points));
    }
    g_runs.resize(static_cast<std::size_t>(run_total));
    g_lines.resize(static_cast<std::size_t>(line_count));
    at = kRecordHead;
    i64 p = 0;
    SwrPolylineRun* run = g_runs.data();
    for (std::int32_t l = 0; l < line_count; ++l) {
        SwrThinLine& line = g_lines[static_cast<std::size_t>(l)];
        line.total_steps = get64(w + at);
        line.run_count = w[at + 2];
        line.serial = w[at + 3] >= 0 ? w[at + 3] : -1;
        line.runs = run;
        at += kLineHead;
        for (std::int32_t k = 0; k < line.run_count; ++k, ++run) {
            const std::int32_t n = w[at] & kPointsMask;
            const int ends = w[at] >> kEndsShift;
            run->n = n;
            run->line_start = (ends & kLineStart) != 0;
            run->line_end = (ends & kLineEnd) != 0;
            run->steps_before = run_head > 1 ? get64(w + at + 1) : 0;
            at += run_head;
            i64* rr = g_rows.data() + p;
            i64* cc = g_cols.data() + p;
            for (std::int32_t j = 0; j < n; ++j) {
                rr[j] = w[at + 2 * j];
                cc[j] = w[at + 2 * j + 1];
            }
            run->rows = rr;
            run->cols = cc;
            at += 2 * i64{n};
            p += n;
        }
    }
    swr_draw_thin_line_runs(g_lines.data(), line_count);
    return 0;
}
