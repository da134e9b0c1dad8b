// The drawing side of the polyline primitive and the page side of the line
// writers: the band window and line attributes taken from the page state, the
// pixels written through the band's span writers, the polygons filled by the
// band's polygon fill.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "raster/swr_display_list.h"
#include "raster/swr_draw_state.h"
#include "raster/swr_fill.h"
#include "raster/swr_lines.h"
#include "raster/swr_span_union.h"
#include "raster/swr_spans.h"
#include "raster/swr_state.h"

using i64 = std::int64_t;

namespace {

SwrLineWindow band_line_window() {
    const swr_page_state& s = swr_page;
    return {s.clip_first_row, s.clip_last_row, s.clip_first_col, s.clip_last_col};
}

SwrLineStyle page_line_style() {
    const swr_page_state& s = swr_page;
    SwrLineStyle st;
    st.width = s.line_width < 1 ? 1 : s.line_width;
    st.cap = s.line_cap;
    st.dash_cap = s.dash_cap;
    st.join = s.line_join;
    st.miter_limit = s.miter_limit;
    st.transparent = s.transparent;
    return st;
}

// The dash style in force, or none.
const swr_dash_style* page_dash_style() {
    const swr_page_state& s = swr_page;
    if (s.dash_index <= 0 || s.dash_index >= kSwrDashStyles || !s.dash_table) return nullptr;
    const swr_dash_style& d = s.dash_table[s.dash_index];
    return (d.count > 0 && d.lengths) ? &d : nullptr;
}

// The band target of the colour being drawn; rebuilt when the colour changes.
struct LinePen {
    swr_span_target target;
    std::uint32_t colour = 0;
    bool valid = false;
    void select(std::uint32_t c) {
        if (valid && c == colour) return;
        swr_select_colour_patterns(c);
        target = swr_band_target();
        // Single line pixels on light-on-white planes: mode 16 is an AND.
        if (target.raster_model != SWR_MODEL_32BIT && target.colour_type == 2 && target.draw_mode == 16)
            target.draw_mode = 1;
        colour = c;
        valid = true;
    }
};
LinePen g_pen;
std::vector<i64> g_thin_rows, g_thin_cols;  // the points of the thin or thick polyline being drawn

void put_pixel(i64 band_row, i64 col) {
    const swr_span_target& t = g_pen.target;
    if (band_row < 0 || band_row >= t.rows || col < 0 || col >= t.width) return;
    int r;
    if (t.raster_model == SWR_MODEL_32BIT) {
        // Line pixels carry no mark byte.
        r = swr_target_spans_32(t, 1, 1, band_row * t.width + col, g_pen.colour & 0xFFFFFF00u);
    } else {
        r = swr_target_spans_planes(t, SWR_RUN_ROW, 1, static_cast<int>(col), static_cast<int>(col),
                                    static_cast<int>(band_row));
    }
    if (r == 0) swr_page.band_blank = 0;
}

// One run of a horizontal or vertical solid width-1 segment, already inside
// the window (page rows).
void put_run(i64 r0, i64 c0, i64 r1, i64 c1) {
    const swr_span_target& t = g_pen.target;
    const i64 first = swr_page.band_first_row;
    int r;
    if (r0 == r1) {
        const i64 a = std::min(c0, c1), b = std::max(c0, c1);
        if (t.raster_model == SWR_MODEL_32BIT)
            r = swr_target_spans_32(t, b - a + 1, 1, (r0 - first) * t.width + a, g_pen.colour & 0xFFFFFF00u);
        else
            r = swr_target_spans_planes(t, SWR_RUN_ROW, b - a + 1, static_cast<int>(a), static_cast<int>(b),
                                        static_cast<int>(r0 - first));
    } else {
        const i64 a = std::min(r0, r1), b = std::max(r0, r1);
        if (t.raster_model == SWR_MODEL_32BIT)
            r = swr_target_spans_32(t, b - a + 1, t.width, (a - first) * t.width + c0,
                                    g_pen.colour & 0xFFFFFF00u);
        else
            r = swr_target_spans_planes(t, SWR_RUN_COLUMN, b - a + 1, static_cast<int>(a - first), 0,
                                        static_cast<int>(c0));
    }
    if (r == 0) swr_page.band_blank = 0;
}

// Fills one dash or outline polygon in the given colour, even-odd unless the
// caller asked for the non-zero rule.
void fill_polygon(const SwrPolygon& p, std::uint32_t colour) {
    const std::size_t n = p.rows.size();
    if (n < 3 || n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
    // Kept between calls: one polygon per dash or segment needs no allocation.
    static std::vector<std::int32_t> rows, cols;
    rows.resize(n);
    cols.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = static_cast<std::int32_t>(p.rows[i]);
        cols[i] = static_cast<std::int32_t>(p.cols[i]);
    }
    swr_page_state& s = swr_page;
    const std::int32_t saved = s.fill_colour;
    s.fill_colour = static_cast<std::int32_t>(colour);
    const std::int32_t ends[1] = {static_cast<std::int32_t>(n - 1)};
    if (swr_polygon_fill(rows.data(), cols.data(), ends, 1) < -1)
        log_report(100, "Memory allocation failure in polygon fill\n");
    s.fill_colour = saved;
}

}  // namespace

int swr_clip_line(std::int32_t* r0, std::int32_t* c0, std::int32_t* r1, std::int32_t* c1) {
    if (!r0 || !c0 || !r1 || !c1) return 1;
    i64 a = *r0, b = *c0, c = *r1, d = *c1;
    const int res = swr_clip_line_window(band_line_window(), &a, &b, &c, &d);
    if (res == 0) {
        *r0 = static_cast<std::int32_t>(a);
        *c0 = static_cast<std::int32_t>(b);
        *r1 = static_cast<std::int32_t>(c);
        *c1 = static_cast<std::int32_t>(d);
    }
    return res;
}

void swr_put_line_pixels(std::int32_t a, std::int32_t b, int swapped) {
    if (!swr_page_is_open()) return;
    g_pen.valid = false;
    g_pen.select(static_cast<std::uint32_t>(swr_page.line_colour));
    if (swapped)
        put_pixel(b, a);
    else
        put_pixel(a, b);
}

namespace {

void add_union_span(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1) {
    static_cast<SwrSpanUnion*>(context)->add(row, x0, x1);
}

// The thick polyline's runs as the union of their segment or dash polygons
// (or, with `gaps`, of their gap polygons), written once in `colour`. False
// when the union cannot be gathered (no memory): the caller fills each polygon.
bool union_thick_polyline(const SwrLineWindow& win, const SwrLineStyle& style, const swr_dash_style* dash,
                          const SwrThinLine* lines, int line_count, std::uint32_t colour, bool gaps);

bool g_outline_union = true;

void draw_thin_runs(const SwrThinLine* lines, int line_count) {
    swr_page_state& s = swr_page;
    if (s.band_empty) return;
    const SwrLineWindow win = band_line_window();
    const SwrLineStyle style = page_line_style();
    const swr_dash_style* dash = page_dash_style();
    const std::uint32_t line = static_cast<std::uint32_t>(s.line_colour);
    const std::uint32_t aux = static_cast<std::uint32_t>(s.aux_colour);
    g_pen.valid = false;
    g_pen.select(line);
    const i64 first = s.band_first_row;
    auto pixel = [&](i64 r, i64 c, int on) {
        g_pen.select(on ? line : aux);
        put_pixel(r - first, c);
    };
    auto polygon = [&](const SwrPolygon& p) { fill_polygon(p, p.aux ? aux : line); };
    // Solid lines (or dashed ones whose gaps are not drawn) of one colour in
    // the copy mode: the lines' unions written one after the other are the
    // union of them all written once.
    if (style.width > 1 && g_outline_union && line_count > 1 && (!dash || style.transparent) &&
        s.draw_mode == 3) {
        if (union_thick_polyline(win, style, dash, lines, line_count, line, false)) {
            g_pen.valid = false;
            swr_select_colour_patterns(line);
            return;
        }
        g_pen.valid = false;
    }
    for (int l = 0; l < line_count; ++l) {
        const SwrPolylineRun* runs = lines[l].runs;
        const int run_count = lines[l].run_count;
        const i64 total_steps = lines[l].total_steps;
        // Wide dashes (and the segments of widths 2 and 3) overlap one another
        // where the line turns or runs back over itself: their spans are
        // gathered and the union written once, as for the outline of a wide
        // solid line. Gaps that are drawn go first, in the auxiliary colour,
        // and the dashes over them (as the screen draws an opaque dashed pen).
        if (style.width > 1 && g_outline_union) {
            const bool gaps = dash && !style.transparent;
            if ((!gaps || union_thick_polyline(win, style, dash, lines + l, 1, aux, true)) &&
                union_thick_polyline(win, style, dash, lines + l, 1, line, false))
                continue;
            g_pen.valid = false;
        }
        if (style.width <= 1 && !dash) {
            // Solid width 1: straight runs through the span writers, others stepped.
            for (int k = 0; k < run_count; ++k) {
                const i64* R = runs[k].rows;
                const i64* C = runs[k].cols;
                for (int i = 1; i < runs[k].n; ++i) {
                    i64 r0 = R[i - 1], c0 = C[i - 1], r1 = R[i], c1 = C[i];
                    if (c0 == c1) {
                        // Down a column (or a point): the rows within the window.
                        const i64 a = std::max(std::min(r0, r1), win.first_row);
                        const i64 b = std::min(std::max(r0, r1), win.last_row);
                        if (c0 >= win.first_col && c0 <= win.last_col && a <= b) put_run(a, c0, b, c0);
                        continue;
                    }
                    if (r0 == r1) {
                        const i64 a = std::max(std::min(c0, c1), win.first_col);
                        const i64 b = std::min(std::max(c0, c1), win.last_col);
                        if (r0 >= win.first_row && r0 <= win.last_row && a <= b) put_run(r0, a, r0, b);
                        continue;
                    }
                    i64 a = r0, b = c0, c = r1, d = c1;
                    if (swr_clip_line_window(win, &a, &b, &c, &d) == 1) continue;
                    swr_walk_solid_segment(win, r0, c0, r1, c1,
                                           [&](i64 r, i64 cc) { put_pixel(r - first, cc); });
                }
            }
        } else {
            swr_thin_polyline_runs(win, style, dash ? s.dash_index : 0, dash ? dash->lengths : nullptr,
                                   dash ? dash->count : 0, total_steps, runs, run_count, pixel, polygon);
        }
    }
    // The line colour is selected again.
    g_pen.valid = false;
    swr_select_colour_patterns(line);
}

}  // namespace

void swr_draw_thin_lines(int count, const std::int32_t* rows, const std::int32_t* cols) {
    if (!swr_page_is_open() || count < 2 || !rows || !cols) return;
    if (swr_page.band_empty) return;
    // Kept between calls: a banded page draws a long line again in every band
    // it touches.
    std::vector<i64>& R = g_thin_rows;
    std::vector<i64>& C = g_thin_cols;
    R.assign(rows, rows + count);
    C.assign(cols, cols + count);
    i64 total = 0;
    for (int i = 1; i < count; ++i) total += swr_segment_major(R[i - 1], C[i - 1], R[i], C[i]);
    SwrPolylineRun run;
    run.n = count;
    run.rows = R.data();
    run.cols = C.data();
    const SwrThinLine whole{&run, 1, total, -1};
    draw_thin_runs(&whole, 1);
}

void swr_draw_thin_line_runs(const SwrThinLine* lines, int line_count) {
    if (!swr_page_is_open() || !lines || line_count < 1) return;
    draw_thin_runs(lines, line_count);
}

bool swr_line_is_thin() {
    return swr_page.line_width <= 3 || page_dash_style() != nullptr;
}

void swr_line_rows(int count, const std::int32_t* rows, const std::int32_t* cols, std::int32_t low,
                   std::int32_t high, std::int64_t* first, std::int64_t* last) {
    const i64 width = swr_page.line_width;
    *first = i64{low} - width;
    *last = i64{high} + width;
    if (count < 1 || !rows || !cols || swr_line_is_thin()) return;
    const SwrLineStyle style = page_line_style();
    const int half_width = style.width / 2;
    const double extent = std::ceil(swr_outline_extent(style, half_width));
    if (!(extent > double(width))) return;
    // The outline itself: the rows of its polygons and discs.
    std::vector<i64> R(rows, rows + count), C(cols, cols + count);
    i64 top = std::numeric_limits<i64>::max(), bottom = std::numeric_limits<i64>::min();
    auto polygon = [&](const SwrPolygon& p) {
        for (i64 r : p.rows) top = std::min(top, r), bottom = std::max(bottom, r);
    };
    const SwrDiscSink disc = [&](i64 cr, i64) {
        top = std::min(top, cr - half_width), bottom = std::max(bottom, cr + half_width);
    };
    if (swr_outline_polyline(count, R.data(), C.data(), half_width, style, polygon, &disc) != 0) {
        // (The outline stops where its cut list could not grow: the rows its
        // extent can reach.)
        constexpr double kMost = double(std::numeric_limits<std::int32_t>::max());
        const i64 reach = static_cast<i64>(std::isfinite(extent) && extent < kMost ? extent : kMost);
        *first = i64{low} - reach, *last = i64{high} + reach;
        return;
    }
    if (top <= bottom) *first = std::min(*first, top), *last = std::max(*last, bottom);
}

namespace {

// The spans of numbered lines' segments made whole by the band that draws
// them first, kept for the later bands' rows (see SwrThinLine), in a ring of
// stores, one for each band to come. A band's lines come in the order of
// their numbers, so the spans one band keeps for another lie in blocks of
// rising keys (a line's number and its pass, gaps before dashes); a store
// holds such a sequence from each band that kept spans in it, and the band
// it is for takes them line by line in the same order.
class CarriedSpans {
public:
    // The most rows a segment carried may reach (those of the page's clip
    // from its polygons' first row on): longer ones are made by each band.
    static constexpr i64 kRows = 128;
    struct Span {
        std::int32_t row, x0, x1;
    };
    struct Block {
        std::uint64_t key;
        std::size_t begin, end;  // its spans
    };
    // The most spans kept, with their blocks and sequences (each counted as
    // a span; 12 MB and more): past it, no segment is carried any more until
    // the replay starts again, and later bands make every segment they reach
    // (taking those carried all the same: the union holds each span once). A
    // store emptied gives its memory back when it holds more than its share.
    static constexpr std::size_t kMaxSpans = std::size_t{1} << 20;
    std::size_t max_spans = kMaxSpans;
    // Tests: the spans kept, the stops at the limit, and the most entries
    // the stores had room for at a band's start, since the limit was set.
    std::size_t kept_in_all = 0, limit_stops = 0, most_room = 0;

    // Forgets the spans kept and gives their memory back.
    void release() { std::vector<Store>().swap(stores_); }

    void reset() {
        for (Store& st : stores_) st.clear(share());
        kept_ = 0;
        band_ = -1;
        rows_ = 0;
        off_ = max_spans == 0;
    }
    bool on() const { return !off_; }
    std::size_t kept() const { return kept_; }
    void stop() { off_ = true; }
    // The band of rows band_first.. (`rows` rows, all but the page's last
    // band) begins or goes on: the stores of the bands passed are emptied.
    void at_band(std::int32_t band_first, std::int32_t rows) {
        if (rows_ == 0) {
            if (rows < 1) {
                off_ = true;
                return;
            }
            try {
                stores_.assign(static_cast<std::size_t>(kRows / rows + 2), Store{});
            } catch (const std::bad_alloc&) {
                off_ = true;
                return;
            }
            rows_ = rows;
        }
        const i64 band = band_first / rows_;
        if (band == band_) return;
        if (band < band_) {
            reset();
            at_band(band_first, rows);
            return;
        }
        if (band_ >= 0)
            for (i64 b = band_; b < band && b < band_ + static_cast<i64>(stores_.size()); ++b) {
                Store& st = store(b);
                kept_ -= st.entries();
                st.clear(share());
            }
        band_ = band;
        std::size_t room = 0;
        for (const Store& st : stores_) room += st.room();
        most_room = std::max(most_room, room);
    }
    // The spans carried to line `key` in the current band, to add(row, x0, x1).
    template <class Add>
    void take(std::uint64_t key, Add&& add) {
        if (band_ < 0) return;
        Store& st = store(band_);
        const Block* blocks = st.blocks.data();
        const Span* spans = st.spans.data();
        for (Sequence& q : st.sequences) {
            std::size_t k = q.cursor;
            while (k < q.end && blocks[k].key < key) ++k;
            for (; k < q.end && blocks[k].key == key; ++k)
                for (const Span *s = spans + blocks[k].begin, *e = spans + blocks[k].end; s < e; ++s)
                    add(s->row, s->x0, s->x1);
            q.cursor = k;
        }
    }
    // Where one line's spans go: the store of a later band (its rows lo..hi)
    // and the line's block there.
    struct Cursor {
        std::vector<Span>* spans = nullptr;
        Block* block = nullptr;
        i64 lo = 1, hi = 0;
    };
    // Keeps a span of a later band's row for line `key`.
    void keep(Cursor& c, std::uint64_t key, std::int32_t row, std::int32_t x0, std::int32_t x1) {
        if (row >= c.lo && row <= c.hi && kept_ < max_spans) {
            try {
                c.spans->push_back({row, x0, x1});
            } catch (const std::bad_alloc&) {
                off_ = true;
                return;
            }
            c.block->end++;
            ++kept_;
            ++kept_in_all;
            return;
        }
        if (off_ || rows_ < 1) return;
        const i64 band = row / rows_;
        if (band <= band_) return;
        if (kept_ >= max_spans || band - band_ >= static_cast<i64>(stores_.size())) {
            if (kept_ >= max_spans) ++limit_stops;
            off_ = true;
            return;
        }
        Store& st = store(band);
        try {
            if (st.sequences.empty() || st.sequences.back().source != band_) {
                st.sequences.push_back({band_, st.blocks.size(), st.blocks.size(), st.blocks.size()});
                ++kept_;
            }
            if (st.sequences.back().end == st.sequences.back().begin || st.blocks.back().key != key) {
                st.blocks.push_back({key, st.spans.size(), st.spans.size()});
                st.sequences.back().end = st.blocks.size();
                ++kept_;
            }
            st.spans.push_back({row, x0, x1});
        } catch (const std::bad_alloc&) {
            off_ = true;
            return;
        }
        st.blocks.back().end = st.spans.size();
        ++kept_;
        ++kept_in_all;
        c.spans = &st.spans;
        c.block = &st.blocks.back();
        c.lo = band * rows_;
        c.hi = c.lo + rows_ - 1;
    }

private:
    struct Sequence {
        i64 source;                      // the band that kept its blocks
        std::size_t begin, end, cursor;  // its blocks, the next to look at
    };
    struct Store {
        std::vector<Span> spans;
        std::vector<Block> blocks;
        std::vector<Sequence> sequences;
        std::size_t entries() const { return spans.size() + blocks.size() + sequences.size(); }
        std::size_t room() const { return spans.capacity() + blocks.capacity() + sequences.capacity(); }
        // Emptied; the memory given back when it has room for more than `most` entries.
        void clear(std::size_t most) {
            if (room() > most) {
                Store().swap_with(*this);
                return;
            }
            spans.clear();
            blocks.clear();
            sequences.clear();
        }
        void swap_with(Store& o) {
            spans.swap(o.spans);
            blocks.swap(o.blocks);
            sequences.swap(o.sequences);
        }
    };
    // A store's share of the limit.
    std::size_t share() const { return stores_.empty() ? max_spans : max_spans / stores_.size(); }
    Store& store(i64 band) { return stores_[static_cast<std::size_t>(band) % stores_.size()]; }

    std::vector<Store> stores_;
    std::size_t kept_ = 0;
    i64 band_ = -1;          // the current band
    std::int32_t rows_ = 0;  // the rows of a band (all but the last)
    bool off_ = false;
};
CarriedSpans g_carried;

// The choice of each segment of a numbered line in the band (SwrSegmentChoice).
struct SegmentChoice {
    i64 reach = 0;                       // how far a segment's polygons reach from its rows
    i64 clip_first = 0, clip_last = -1;  // the clip's rows on the page
    i64 band_first = 0, band_last = -1;  // the band's rows
    i64 last = 0;                        // the last row of the segment's polygons made
};

// A segment whose rows in the page's clip (widened by the reach, as the band
// records are) lie in more than one band and within kRows is made whole by
// the band that holds its first such row, and passed over by the others.
bool choose_segment(void* context, i64 r0, i64 r1, SwrLineWindow* win) {
    SegmentChoice& c = *static_cast<SegmentChoice*>(context);
    c.last = win->last_row;
    const i64 start = std::max(std::min(r0, r1) - c.reach, c.clip_first);
    const i64 end = std::min(std::max(r0, r1) + c.reach, c.clip_last);
    if (start > end || end - start >= CarriedSpans::kRows || !g_carried.on()) return true;
    if (start < c.band_first || start > c.band_last) return false;
    if (end > c.band_last) win->last_row = c.last = end;
    return true;
}

// Where a fill's spans go while a numbered line is drawn: the band's rows
// to the union, later rows kept for their bands.
struct CarrySink {
    SwrSpanUnion* spans;
    std::uint64_t key;
    std::int32_t band_last;
    CarriedSpans::Cursor cursor;
};
void add_carried_span(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1) {
    CarrySink& c = *static_cast<CarrySink*>(context);
    if (row > c.band_last)
        g_carried.keep(c.cursor, c.key, row, x0, x1);
    else
        c.spans->add(row, x0, x1);
}

bool union_thick_polyline(const SwrLineWindow& win, const SwrLineStyle& style, const swr_dash_style* dash,
                          const SwrThinLine* lines, int line_count, std::uint32_t line, bool gaps) {
    swr_page_state& s = swr_page;
    const swr_fill_window w = swr_band_window();
    if (w.first_row > w.last_row || w.first_col > w.last_col) return true;
    // The rows the polygons can reach: the points' rows and the width (caps
    // and dashes of one pixel reach the width along the line).
    i64 rlo = std::numeric_limits<i64>::max(), rhi = std::numeric_limits<i64>::min();
    for (int l = 0; l < line_count; ++l)
        for (int k = 0; k < lines[l].run_count; ++k) {
            const SwrPolylineRun& run = lines[l].runs[k];
            for (int i = 0; i < run.n; ++i)
                rlo = std::min(rlo, run.rows[i]), rhi = std::max(rhi, run.rows[i]);
        }
    if (rlo > rhi) return true;
    const i64 reach = i64{style.width} + 2;
    const i64 first = std::max<i64>(w.first_row, rlo - reach), last = std::min<i64>(w.last_row, rhi + reach);
    // Kept between calls (one thread draws): a band draws many lines.
    static SwrSpanUnion spans;
    if (first > last || !spans.begin(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last))) {
        if (first > last) return true;
        // The caller fills each polygon of the line whole in this band: later
        // bands make every segment they reach.
        g_carried.stop();
        return false;
    }
    bool touched = false, failed = false;
    // The line being made: numbered (its spans carried to this band taken,
    // its segments chosen) or not.
    bool numbered = false;
    SegmentChoice choice;
    choice.reach = reach;
    choice.clip_first = std::max<i64>(s.page_clip_first_row, 0);
    choice.clip_last = std::min<i64>(s.page_clip_last_row, i64{s.page_length} - 1);
    choice.band_first = s.band_first_row;
    choice.band_last = s.band_last_row;
    CarrySink sink{&spans, 0, s.band_last_row, {}};
    auto write = [&]() {
        if (spans.empty()) return;
        if (s.raster_model != SWR_MODEL_32BIT) swr_select_colour_patterns(line);
        const swr_span_target t = swr_band_target();
        spans.flush([&](std::int32_t row, std::int32_t x0, std::int32_t x1) {
            swr_target_write_span(t, w, row, x0, x1, line);
        });
    };
    auto polygon = [&](const SwrPolygon& p) {
        const std::size_t n = p.rows.size();
        if ((p.aux != 0) != gaps || n < 3 ||
            n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            return;
        // A segment made whole here reaches rows below the band (to choice.last).
        const bool whole = numbered && choice.last > w.last_row;
        i64 lo = p.rows[0], hi = p.rows[0];
        for (i64 r : p.rows) lo = std::min(lo, r), hi = std::max(hi, r);
        if (hi < w.first_row || lo > (whole ? choice.last : w.last_row)) return;
        static std::vector<std::int32_t> pr, pc;
        pr.resize(n);
        pc.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            pr[i] = static_cast<std::int32_t>(p.rows[i]);
            pc[i] = static_cast<std::int32_t>(p.cols[i]);
        }
        // Rows outside the gathering are not asked for: the window is narrowed to it.
        swr_fill_window fw = w;
        fw.first_row = static_cast<std::int32_t>(first);
        fw.last_row = static_cast<std::int32_t>(whole ? choice.last : last);
        const std::int32_t ends[1] = {static_cast<std::int32_t>(n - 1)};
        if (swr_polygon_fill_spans(fw, pr.data(), pc.data(), ends, 1, swr_nonzero_fill(),
                                   whole ? add_carried_span : add_union_span,
                                   whole ? static_cast<void*>(&sink) : static_cast<void*>(&spans),
                                   &touched) < -1 &&
            !failed) {
            log_report(100, "Memory allocation failure in polygon fill\n");
            failed = true;
        }
        // Many lines' spans (written in the copy mode) go out before they
        // outgrow the caches; a line's own once they are many.
        if (line_count > 1 ? spans.holds(SwrSpanUnion::kKeptSpans) : spans.full()) write();
    };
    auto pixel = [](i64, i64, int) {};
    for (int l = 0; l < line_count; ++l) {
        numbered = lines[l].serial >= 0;
        choice.last = w.last_row;
        if (numbered) {
            sink.key = static_cast<std::uint64_t>(lines[l].serial) * 2 + (gaps ? 0 : 1);
            sink.cursor = {};
            g_carried.at_band(s.band_first_row, s.rows_per_band);
            g_carried.take(sink.key, [&](std::int32_t row, std::int32_t x0, std::int32_t x1) {
                spans.add(row, x0, x1);
                touched = true;
            });
        }
        // (The sink by reference: a band draws many lines, each taking no memory for it.)
        swr_thin_polyline_runs(win, style, dash ? s.dash_index : 0, dash ? dash->lengths : nullptr,
                               dash ? dash->count : 0, lines[l].total_steps, lines[l].runs,
                               lines[l].run_count, pixel, std::cref(polygon),
                               numbered ? choose_segment : nullptr, numbered ? &choice : nullptr);
    }
    write();
    spans.trim();
    if (spans.lost() && !failed) log_report(100, "Memory allocation failure in polygon fill\n");
    if (touched) s.band_blank = 0;
    g_pen.valid = false;
    swr_select_colour_patterns(line);
    return true;
}

}  // namespace

void swr_thin_line_replay_start() {
    g_carried.reset();
}

void swr_thin_line_stop() {
    g_carried.stop();
}

void swr_thin_line_release() {
    g_carried.reset();
    g_carried.release();
}

void swr_thin_line_carry_limit(std::int64_t spans) {
    g_carried.max_spans = spans < 0 ? CarriedSpans::kMaxSpans : static_cast<std::size_t>(spans);
    g_carried.kept_in_all = g_carried.limit_stops = g_carried.most_room = 0;
    g_carried.reset();
}

SwrCarriedCount swr_thin_line_carried() {
    return {static_cast<std::int64_t>(g_carried.kept()), static_cast<std::int64_t>(g_carried.kept_in_all),
            static_cast<std::int64_t>(g_carried.limit_stops), static_cast<std::int64_t>(g_carried.most_room)};
}

namespace {

// The work lists of wide lines kept between calls (see swr_draw_polylines_now).
struct WorkLists {
    std::int32_t* rows = nullptr;
    std::int32_t* cols = nullptr;
    i64 words = 0;
};
WorkLists g_work;

// The disc of the last wide line's half width around the origin, and its rows.
struct DiscShape {
    int half_width = -1;
    int n = 0;
    i64 rows[1024], cols[1024];
    SwrDiscRows table;
};
DiscShape g_disc;

// Adds the spans the fill hands over to the union.
void add_span(void* context, std::int32_t row, std::int32_t x0, std::int32_t x1) {
    static_cast<SwrSpanUnion*>(context)->add(row, x0, x1);
}

}  // namespace

void swr_line_work_release() {
    if (g_work.rows) DARA_FREE(g_work.rows);
    if (g_work.cols) DARA_FREE(g_work.cols);
    g_work = WorkLists{};
    g_disc.table.clear();
    g_disc.half_width = -1;
}

void swr_outline_union(bool on) {
    g_outline_union = on;
}

void swr_line_to_polygon(int count, const std::int32_t* rows, const std::int32_t* cols, int half_width,
                         std::int64_t work_count, std::int32_t* work_rows, std::int32_t* work_cols) {
    if (!swr_page_is_open() || count < 1 || !rows || !cols) return;
    swr_page_state& s = swr_page;
    // The points go through the caller's work lists when they fit. (The wide
    // copies are kept between calls: a banded page draws a long line again in
    // every band it touches.)
    const bool fits = work_rows && work_cols && work_count >= count;
    if (fits) {
        std::copy(rows, rows + count, work_rows);
        std::copy(cols, cols + count, work_cols);
    }
    static std::vector<i64> R, C;
    R.assign(fits ? work_rows : rows, (fits ? work_rows : rows) + count);
    C.assign(fits ? work_cols : cols, (fits ? work_cols : cols) + count);
    const std::uint32_t line = static_cast<std::uint32_t>(s.line_colour);
    const std::int32_t saved_fill = s.fill_colour;
    const SwrLineStyle style = page_line_style();
    const swr_fill_window w = swr_band_window();
    if (s.drawing != 0 && g_outline_union) {
        // Nothing to do when the outline cannot reach the band window.
        if (w.first_row > w.last_row || w.first_col > w.last_col) return;
        const double margin = swr_outline_reach(style, half_width);
        i64 rlo = R[0], rhi = R[0], clo = C[0], chi = C[0];
        for (std::size_t i = 1; i < R.size(); ++i) {
            rlo = std::min(rlo, R[i]), rhi = std::max(rhi, R[i]);
            clo = std::min(clo, C[i]), chi = std::max(chi, C[i]);
        }
        const double top = double(rlo) - margin, bottom = double(rhi) + margin;
        if (bottom < w.first_row || top > w.last_row || double(chi) + margin < w.first_col ||
            double(clo) - margin > w.last_col)
            return;
        // The pieces, joins, caps and discs of the outline overlap one another
        // over most of their area: their spans are gathered and the union is
        // written once, each pixel of it once.
        const std::int32_t first = static_cast<std::int32_t>(std::max<double>(w.first_row, top));
        const std::int32_t last = static_cast<std::int32_t>(std::min<double>(w.last_row, bottom));
        // Kept between calls (one thread draws): its memory is not fresh for every line.
        static SwrSpanUnion spans;
        if (spans.begin(first, last)) {
            bool touched = false, failed = false;
            // Once a disc covers every column of every row gathered, the union
            // is whole: what the outline's other pieces add merges into it.
            bool whole_union = false;
            auto write = [&]() {
                if (spans.empty()) return;
                if (s.raster_model != SWR_MODEL_32BIT) swr_select_colour_patterns(line);
                const swr_span_target t = swr_band_target();
                spans.flush([&](std::int32_t row, std::int32_t x0, std::int32_t x1) {
                    swr_target_write_span(t, w, row, x0, x1, line);
                });
            };
            auto polygon = [&](const SwrPolygon& p) {
                const std::size_t n = p.rows.size();
                if (whole_union || n < 3 ||
                    n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
                    return;
                i64 lo = p.rows[0], hi = p.rows[0];
                for (i64 r : p.rows) lo = std::min(lo, r), hi = std::max(hi, r);
                if (hi < w.first_row || lo > w.last_row) return;
                static std::vector<std::int32_t> pr, pc;
                pr.resize(n);
                pc.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    pr[i] = static_cast<std::int32_t>(p.rows[i]);
                    pc[i] = static_cast<std::int32_t>(p.cols[i]);
                }
                const std::int32_t ends[1] = {static_cast<std::int32_t>(n - 1)};
                if (swr_polygon_fill_spans(w, pr.data(), pc.data(), ends, 1, swr_nonzero_fill(), add_span,
                                           &spans, &touched) < -1 &&
                    !failed) {
                    log_report(100, "Memory allocation failure in polygon fill\n");
                    failed = true;
                }
                if (spans.full()) write();
            };
            // Discs: the rows of one disc polygon, made by the fill as they are
            // asked for and kept, moved to each centre.
            const int hw = half_width < 0 ? 0 : half_width;
            if (hw != g_disc.half_width) {
                g_disc.n = 1024;
                swr_circle_points(0, 0, hw, &g_disc.n, g_disc.rows, g_disc.cols);
                g_disc.half_width = hw;
            }
            const bool table = g_disc.table.make(g_disc.rows, g_disc.cols, g_disc.n, swr_nonzero_fill());
            auto disc_polygon = [&](i64 cr, i64 cc) {
                SwrPolygon p;
                for (int i = 0; i < g_disc.n; ++i) {
                    p.rows.push_back(cr + g_disc.rows[i]);
                    p.cols.push_back(cc + g_disc.cols[i]);
                }
                polygon(p);
            };
            const SwrDiscSink disc = [&](i64 cr, i64 cc) {
                if (whole_union) return;
                if (!table) {
                    disc_polygon(cr, cc);
                    return;
                }
                // The rows the fill of this disc would scan, within the window.
                const i64 k0 = std::max(g_disc.table.top(), i64{w.first_row} - cr);
                const i64 k1 = std::min(g_disc.table.bottom(), i64{w.last_row} - cr);
                if (k0 > k1) return;
                touched = true;
                bool whole = cr + k0 <= first && cr + k1 >= last;
                for (i64 k = k0; k <= k1; ++k) {
                    std::int32_t x0 = 0, x1 = 0;
                    const int got = g_disc.table.span(k, &x0, &x1);
                    if (got < 0) {
                        disc_polygon(cr, cc);
                        return;
                    }
                    if (got == 0) {
                        whole = false;
                        continue;
                    }
                    const i64 a = std::max<i64>(x0 + cc, w.first_col), b = std::min<i64>(x1 + cc, w.last_col);
                    if (a <= b)
                        spans.add(static_cast<std::int32_t>(cr + k), static_cast<std::int32_t>(a),
                                  static_cast<std::int32_t>(b));
                    const i64 row = cr + k;
                    if (row >= first && row <= last && (a != w.first_col || b != w.last_col)) whole = false;
                }
                if (whole && !spans.lost()) whole_union = true;
                if (spans.full()) write();
            };
            const SwrLineWindow window{w.first_row, w.last_row, w.first_col, w.last_col};
            swr_outline_polyline(count, R.data(), C.data(), half_width, style, polygon, &disc, &window,
                                 s.band_count != 0);
            write();
            if (spans.lost() && !failed) log_report(100, "Memory allocation failure in polygon fill\n");
            spans.trim();
            if (touched) s.band_blank = 0;
            s.fill_colour = saved_fill;
            return;
        }
    }
    swr_outline_polyline(count, R.data(), C.data(), half_width, style,
                         [&](const SwrPolygon& p) { fill_polygon(p, line); });
    s.fill_colour = saved_fill;
}

int swr_draw_polylines_now(std::int32_t count, const std::int32_t* rows, const std::int32_t* cols) {
    if (swr_page.band_empty || count < 1 || !rows || !cols) return 0;
    const swr_page_state& s = swr_page;
    const int width = s.line_width < 1 ? 1 : s.line_width;
    if (width <= 3 || page_dash_style()) {
        swr_draw_thin_lines(count, rows, cols);
        return 0;
    }
    // Work lists: the point copies, max(8n, 4,096) words each, sizes in
    // checked 64 bits. (No lists are taken for the outline's round parts: a
    // list sized by the width, that nothing reads, would be gigabytes for a
    // damaged width.) Lists larger than the call's own storage are kept until
    // the page closes, so that a long line drawn again in every band of a
    // banded page takes them once.
    const i64 n = count;
    const i64 words = std::max<i64>(8 * n, 4096);
    constexpr i64 kOwnInts = 16384 / 4;
    std::int32_t own_rows[kOwnInts], own_cols[kOwnInts];
    std::int32_t *wr = own_rows, *wc = own_cols;
    bool failed = false;
    constexpr i64 kMaxBytes = static_cast<i64>(std::numeric_limits<std::size_t>::max() / 4);
    if (words > kOwnInts) {
        if (words > g_work.words) {
            swr_line_work_release();
            // Not cleared: only the copies are written into them.
            g_work.rows =
                words < kMaxBytes
                    ? static_cast<std::int32_t*>(DARA_RALOC(nullptr, static_cast<std::size_t>(words) * 4))
                    : nullptr;
            g_work.cols =
                g_work.rows && words < kMaxBytes
                    ? static_cast<std::int32_t*>(DARA_RALOC(nullptr, static_cast<std::size_t>(words) * 4))
                    : nullptr;
            if (g_work.rows && g_work.cols) {
                g_work.words = words;
            } else {
                swr_line_work_release();
            }
        }
        wr = g_work.rows, wc = g_work.cols;
        failed = !wr || !wc;
    }
    if (failed) {
        log_report(100, "Malloc failed in swr_draw_polylines, data not displayed.\n");
    } else {
        swr_set_nonzero_fill(true);
        swr_line_to_polygon(count, rows, cols, width / 2, words, wr, wc);
        swr_set_nonzero_fill(false);
    }
    return 0;
}
