// The colour-density background of traces: a band of coloured cells along
// each trace between the density bounds, the bands of a group meeting
// half-way between neighbouring traces; either one cell per sample interval
// (em_pip_bg_cells) or cells interpolated toward the neighbours (em_pip_bg2).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_mem.h"
#include "devices/screen/emulation/em_pip.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_cell.h"

namespace {

// Asked before each further trace is fetched in em_pip_bg; a nonzero answer ends that loop. While
// it is null the loop runs through the whole queue.
int (*g_abort)(int) = nullptr;
// Zero lets the cell size follow the trace's own steps; otherwise its absolute value is both the
// width and the height of an interpolated cell, in device units.
int g_density_step = 0;

constexpr int kStaticCells = 1000;
// Shared by every band, so a block's values hold only until the next block is produced; drawing
// through it is not reentrant.
int g_static[kStaticCells];

// The band being drawn: its trace, state and corner points.
struct Band {
    // A shallow copy: the sample and colour arrays still belong to the record it was copied from,
    // which must not be released until the band is drawn.
    em_pip_trace_rec t;
    // em_pip_display for a trace drawn by itself, em_pip_group for the queued traces.
    em_pip_state* s;
    double px, py;  // lower edge at the first sample
    double qx, qy;  // lower edge at the last sample
    double rx, ry;  // upper edge at the last sample
};

// A null array or a negative count reads as zero, so a positive result means density_colours can
// be indexed below it.
int density_count(const em_pip_trace_rec& t) {
    return t.density_colours && t.density_colour_count > 0 ? t.density_colour_count : 0;
}

// The band's length in samples: its density colours, or in density style 0
// (no colours needed) its samples.
int band_samples(const em_pip_trace_rec& t, const em_pip_state& s) {
    // With density style 1 and no colours this gives 0, and em_pip_bg then skips the band.
    const int n = density_count(t);
    if (n > 0 || s.density_style == 1) return n;
    return std::max(t.sample_count, 0);
}

// The device point of a sample position and amplitude, cut toward zero to whole units: origin
// 10.7, position 2 and step 3.5 give 17.7, hence 17.
void point(const em_pip_trace_rec& t, double pos, double amp, double* x, double* y) {
    *x = std::trunc(t.origin_x + pos * t.sample_step_x + amp * t.amplitude_step_x);
    *y = std::trunc(t.origin_y + pos * t.sample_step_y + amp * t.amplitude_step_y);
}

// A zero row or column vector becomes one device unit across the other.
void fix_vectors(dara_prim_cell* c) {
    // The row is mended before the column, so that the column test sees the mended row. If both
    // are zero, the row becomes (1, 0) and the column (0, 1), a one-unit square.
    if (c->row_x == 0 && c->row_y == 0) {
        if (c->col_x == 0)
            c->row_x = 1;
        else
            c->row_y = 1;
    }
    if (c->col_x == 0 && c->col_y == 0) {
        if (c->row_x == 0)
            c->col_x = 1;
        else
            c->col_y = 1;
    }
}

// Draws a parallelogram of cells through the current slot table: the row vector spans all the
// columns from the corner, the column vector all the rows. Positions and vectors are truncated to
// int first, so a vector shorter than one unit reaches fix_vectors as zero.
void cell_call(void* device, dara_cell_attr* attr, double cx, double cy, double rowx, double rowy,
               double colx, double coly, int columns, int rows, const std::uint32_t* values) {
    // Callers rely on the count test: a one-sample band asks for n - 1 = 0 columns and draws
    // nothing.
    if (columns < 1 || rows < 1 || !dara_cur_slots || !dara_cur_slots[DARA_SLOT_CELL_ARRAY]) return;
    dara_prim_cell rec{};
    rec.px = em_pip_trunc(cx);
    rec.py = em_pip_trunc(cy);
    rec.row_x = em_pip_trunc(rowx);
    rec.row_y = em_pip_trunc(rowy);
    rec.col_x = em_pip_trunc(colx);
    rec.col_y = em_pip_trunc(coly);
    rec.columns = columns;
    rec.rows = rows;
    rec.values = values;
    fix_vectors(&rec);
    dara_cur_slots[DARA_SLOT_CELL_ARRAY](device, attr, &rec);
}

// ---- cells per sample ----

void bg_cells(void* device, Band& b) {
    dara_cell_attr attr{};
    dara_attr_cell(&attr);
    const em_pip_state& s = *b.s;
    // The step from the lower to the upper edge, taken at the last sample and used along the whole
    // band.
    const double colx = b.rx - b.qx, coly = b.ry - b.qy;
    if (s.density_style != 1) {
        // One colour for the band: the spare colour, resolved afresh.
        const std::uint32_t c = em_pip_state_colour(s.spare_colour, &s);
        cell_call(device, &attr, b.px, b.py, b.qx - b.px, b.qy - b.py, colx, coly, 1, 1, &c);
        return;
    }
    const int n = density_count(b.t);
    if (n < 1) return;
    std::vector<std::uint32_t> c(static_cast<std::size_t>(n));
    // Null samples are replaced before the colour lookup. In mode -1 a value of -1 takes the null
    // colour's index; in mode 1 a value equal to that index takes entry 0, so with null index 7 a
    // sample of 7 is drawn as entry 0.
    const int null_index = s.density_null_colour.index;
    for (int i = 0; i < n; i++) {
        int v = b.t.density_colours[i];
        if (s.density_null_mode == -1 && v == -1) v = null_index;
        if (s.density_null_mode == 1 && v == null_index) v = 0;
        c[static_cast<std::size_t>(i)] = em_pip_index_colour(v, &s);
    }
    // Five samples give four cells coloured by the first four values; the last colour is not used.
    if (s.density_alignment == 0 || n < 2) {
        // One cell per interval between samples; a single sample gives none.
        cell_call(device, &attr, b.px, b.py, b.qx - b.px, b.qy - b.py, colx, coly, n - 1, 1, c.data());
        return;
    }
    const double dx = b.qx - b.px, dy = b.qy - b.py;
    // Aligned cells are centred on their samples, so the two end cells are half as long. With n =
    // 5 and dx = 80, hx is 10: the ends take 10 units each and the three middle cells share 60, or
    // 20 each. What truncating hx drops goes to the middle block.
    const double hx = std::trunc(dx / (2.0 * n - 2)), hy = std::trunc(dy / (2.0 * n - 2));
    cell_call(device, &attr, b.px, b.py, hx, hy, colx, coly, 1, 1, &c[0]);
    // With two samples the end cells cover the band, and there is no middle block.
    if (n > 2)
        cell_call(device, &attr, b.px + hx, b.py + hy, dx - 2 * hx, dy - 2 * hy, colx, coly, n - 2, 1, &c[1]);
    cell_call(device, &attr, b.qx - hx, b.qy - hy, hx, hy, colx, coly, 1, 1,
              &c[static_cast<std::size_t>(n) - 1]);
}

}  // namespace

// ---- interpolated cells ----

namespace {

// A neighbouring trace of an interpolated band.
struct Neighbour {
    // Holds the arrays of a queue fetch while present is set; release() gives them back.
    em_pip_trace_rec t{};
    bool present = false;
    double across = 0;  // its origin's across coordinate
    int first = 0;      // its first visible sample
};

// The buffer of one block of cells (em_pip_bg2_alloc).
struct CellBuffer {
    // Either g_static or a tracked allocation; allocated tells draw_cells whether to free it.
    int* cells = nullptr;
    bool allocated = false;
    std::int64_t block_columns = 1;  // columns of one block (the stride)
    std::int64_t block_rows = 1;
};

// Picks the largest block that can be had, so that a shortage of memory costs more calls rather
// than the picture: the whole area, then one column, then a single cell. The returned cells
// pointer is never null.
CellBuffer bg2_alloc(std::int64_t columns, std::int64_t rows) {
    CellBuffer b;
    std::int64_t total;
    // A block of 40 by 25 cells just fits the static buffer; 41 by 25 goes to the allocator.
    if (!__builtin_mul_overflow(columns, rows, &total) && total <= kStaticCells) {
        b.cells = g_static;
        b.block_columns = columns;
        b.block_rows = rows;
        return b;
    }
    if (!__builtin_mul_overflow(total, static_cast<std::int64_t>(sizeof(int)), &total) &&
        static_cast<std::uint64_t>(total) <= SIZE_MAX / 2) {
        b.cells = static_cast<int*>(Dara_aloc("em_pip_bg2", 521, static_cast<std::size_t>(total)));
        if (b.cells) {
            b.allocated = true;
            b.block_columns = columns;
            b.block_rows = rows;
            return b;
        }
    }
    // One column at a time.
    if (rows > kStaticCells) {
        // block_columns keeps its default of 1 from here on, and if this allocation fails too,
        // block_rows also stays 1.
        b.cells =
            static_cast<int*>(Dara_aloc("em_pip_bg2", 531, static_cast<std::size_t>(rows) * sizeof(int)));
        if (b.cells) {
            b.allocated = true;
            b.block_rows = rows;
            return b;
        }
        // One cell at a time.
        b.cells = g_static;
        return b;
    }
    b.cells = g_static;
    b.block_rows = rows;
    return b;
}

// Draws one band as a grid of cells whose values are interpolated along the samples and across
// toward the neighbouring traces. run() fixes the visible samples, the neighbours and the grid, in
// that order, because value() reads all of them. The geometry is reduced to one coordinate along
// the samples and one across them, so it takes the axes as parallel to the device axes.
class Interpolated {
public:
    Interpolated(void* device, Band& b, int index) : device_(device), b_(b), s_(*b.s), index_(index) {}

    void run() {
        const em_pip_trace_rec& t = b_.t;
        n_ = density_count(t);
        if (n_ < 1) return;
        ++em_pip_view_layouts;  // also when out of this view: another one shows it
        // Amplitude that moves in x means the samples run in y: along() then reads y and across()
        // reads x.
        vertical_ = t.amplitude_step_x != 0;
        // Clip: the group's box for a trace of the open group, else the device clip.
        int clip[4] = {0, 0, 0, 0};
        if (em_pip_open_group != 0 && (t.group_id == em_pip_open_group || em_pip_open_group == -9999))
            std::copy(em_pip_group_clip, em_pip_group_clip + 4, clip);
        else if (dara_cur_state)
            std::copy(dara_cur_state->clip_box, dara_cur_state->clip_box + 4, clip);
        const double xs[3] = {b_.px, b_.qx, b_.rx}, ys[3] = {b_.py, b_.qy, b_.ry};
        // The three corners already give the full extent of an axis-parallel band, so the fourth
        // need not be tested.
        if (std::all_of(xs, xs + 3, [&](double v) { return v < clip[0]; }) ||
            std::all_of(xs, xs + 3, [&](double v) { return v > clip[2]; }) ||
            std::all_of(ys, ys + 3, [&](double v) { return v < clip[1]; }) ||
            std::all_of(ys, ys + 3, [&](double v) { return v > clip[3]; }))
            return;
        const double along_lo = vertical_ ? clip[1] : clip[0], along_hi = vertical_ ? clip[3] : clip[2];
        across_lo_ = vertical_ ? clip[0] : clip[1];
        across_hi_ = vertical_ ? clip[2] : clip[3];

        // The visible samples, one more on each side.
        const double a0 = along(b_.px, b_.py), a1 = along(b_.rx, b_.ry);
        // The full range is set first because visible() leaves it untouched for a single sample or
        // a zero step.
        first_ = 0;
        last_ = n_ - 1;
        if (!visible(a0, a1, along_lo, along_hi, &first_, &last_)) return;
        const double step = n_ > 1 ? (a1 - a0) / (n_ - 1) : 0;
        // The grid spans only the samples kept: with a0 = 100, a step of 10 and first_ = 3 it
        // starts at 130.
        l0_ = std::round(a0 + first_ * step);
        l1_ = std::round(a0 + last_ * step);
        c0_ = across(b_.px, b_.py);
        c1_ = across(b_.rx, b_.ry);
        // The line of zero amplitude, where value() changes from the near neighbour to the far
        // one.
        origin_ = across(t.origin_x, t.origin_y);

        // Cell attributes: null cells are transparent.
        dara_attr_cell(&attr_);
        attr_.h.transparency = s_.density_null_mode;
        // A packed colour, since emit() turns the cells into packed colours before they are drawn.
        attr_.transparent_colour = em_pip_state_colour(s_.density_null_colour, &s_);
        // In mode -1 the data marks a null by -1; in the other modes the null colour's own index
        // is the mark.
        null_value_ = s_.density_null_mode == -1 ? -1 : s_.density_null_colour.index;

        // From here on the neighbours may hold queue records, so each way out must go through
        // release().
        fetch_neighbours(along_lo, along_hi);

        // Cell size: the open request's density step, else up to 2 (screen) or 4 units.
        const char* name = dara_cur_desc && dara_cur_desc->name ? dara_cur_desc->name : "";
        const double limit = std::strcmp(name, "WIN") == 0 || std::strcmp(name, "XW") == 0 ? 2 : 4;
        // The sum of the two step components gives the step's size because one of them is zero on
        // parallel axes.
        double width =
            g_density_step != 0
                ? std::fabs(static_cast<double>(g_density_step))
                : std::min(limit, std::fabs(static_cast<double>(t.amplitude_step_x) + t.amplitude_step_y));
        double height =
            g_density_step != 0
                ? std::fabs(static_cast<double>(g_density_step))
                : std::min(limit, std::fabs(static_cast<double>(t.sample_step_x) + t.sample_step_y));
        // Written as a negation so that a NaN width also becomes 1.
        if (!(width >= 1)) width = 1;
        if (!(height >= 1)) height = 1;
        // The count is a whole number and the cells stretch to fill the band: 91 units at width 2
        // give 45 columns of about 2.02. The cap of 1e12 keeps the conversion to 64 bits in range.
        k_ = std::max<std::int64_t>(1,
                                    static_cast<std::int64_t>(std::min(std::fabs(c1_ - c0_) / width, 1e12)));
        rows_ = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::min(std::fabs(l1_ - l0_) / height, 1e12)));
        // Only the columns and rows that meet the clip are produced.
        std::int64_t lo, hi, rlo, rhi;
        // The cell sizes passed here are signed, negative where the band runs toward smaller
        // coordinates.
        if (!clip_range(c0_, (c1_ - c0_) / static_cast<double>(k_), k_, across_lo_, across_hi_, &lo, &hi) ||
            !clip_range(l0_, (l1_ - l0_) / static_cast<double>(rows_), rows_, along_lo, along_hi, &rlo,
                        &rhi)) {
            release();
            return;
        }
        draw_cells(lo, hi, rlo, rhi);
        release();
    }

    // The cells of a row of `count` cells of size `cell` from `origin` that
    // meet [clip_lo, clip_hi]; false when none does.
    static bool clip_range(double origin, double cell, std::int64_t count, double clip_lo, double clip_hi,
                           std::int64_t* lo, std::int64_t* hi) {
        *lo = 0, *hi = count - 1;
        // No cell number can be worked out from such a size, so the whole row is kept.
        if (cell == 0 || !std::isfinite(cell)) return true;
        // The clip edges as cell numbers, swapped for a negative cell. Origin 100, cell -2 and
        // clip 0 to 90 give 50 and 5, so of 40 cells those from 5 to 39 remain.
        double u = (clip_lo - origin) / cell, v = (clip_hi - origin) / cell;
        if (u > v) std::swap(u, v);
        const double max = static_cast<double>(count - 1);
        // The negated tests also turn away NaN.
        if (!(v >= 0) || !(u <= max)) return false;
        *lo = static_cast<std::int64_t>(std::clamp(std::floor(u), 0.0, max));
        *hi = static_cast<std::int64_t>(std::clamp(std::floor(v), 0.0, max));
        return *lo <= *hi;
    }

private:
    double along(double x, double y) const { return vertical_ ? y : x; }
    double across(double x, double y) const { return vertical_ ? x : y; }

    // The first and last visible sample of a band along [a0, a1], widened by one.
    bool visible(double a0, double a1, double lo, double hi, int* first, int* last) const {
        if (n_ < 2) return true;
        const double step = (a1 - a0) / (n_ - 1);
        if (step == 0) return true;
        // With a0 = 0, a step of 10 and a clip of 35 to 62, u is 3.5 and v is 6.2, so samples 3 to
        // 7 are kept. The extra one on each side lets the interpolation run up to the clip edge.
        double u = (lo - a0) / step, v = (hi - a0) / step;
        if (u > v) std::swap(u, v);
        const double f = std::ceil(u) - 1, l = std::floor(v) + 1;
        *first = static_cast<int>(std::clamp(f, 0.0, static_cast<double>(n_ - 1)));
        *last = static_cast<int>(std::clamp(l, 0.0, static_cast<double>(n_ - 1)));
        // The unclamped bounds are tested too, since clamping alone would turn a band wholly
        // outside into its end sample.
        return *first <= *last && f <= n_ - 1 && l >= 0;
    }

    void fetch_neighbours(double along_lo, double along_hi) {
        Neighbour prev, next;
        // An index of -1 stands for a trace without queue neighbours; otherwise ids run from 1 to
        // em_pip_queued.
        if (index_ != -1) {
            if (index_ > 1) fetch(index_ - 1, &prev, along_lo, along_hi);
            if (index_ < em_pip_queued) fetch(index_ + 1, &next, along_lo, along_hi);
        }
        // The neighbour on the far edge's side serves the far half.
        const double dir = c1_ - c0_;
        // Positive when the neighbour lies in the direction from the lower to the upper edge,
        // whichever way that runs on the device.
        auto far_side = [&](const Neighbour& nb) { return (nb.across - origin_) * dir > 0; };
        // The copies into far_ and near_ take over the fetched arrays; prev and next are then
        // dropped without a release, so each record is released once.
        if (prev.present && next.present && far_side(prev) != far_side(next)) {
            if (far_side(prev))
                far_ = prev, near_ = next;
            else
                far_ = next, near_ = prev;
        } else if (prev.present && next.present) {
            // Both neighbours lie on the same side, so position cannot decide and queue order
            // does.
            far_ = next, near_ = prev;
        } else if (prev.present || next.present) {
            Neighbour& one = prev.present ? prev : next;
            if (far_side(one))
                far_ = one;
            else
                near_ = one;
        }
    }

    void fetch(int id, Neighbour* nb, double along_lo, double along_hi) {
        if (em_pip_queue(EM_PIP_FETCH, id, &nb->t) != 0) return;
        nb->across = across(nb->t.origin_x, nb->t.origin_y);
        // The position test also protects value(), which divides by the distance between the two
        // origins.
        const int count = density_count(nb->t);
        // A neighbour at the trace's own across position counts as absent.
        if (count < 1 || nb->across == origin_) {
            em_pip_queue_release(&nb->t);
            return;
        }
        nb->present = true;
        const double a0 = along(nb->t.origin_x, nb->t.origin_y);
        const double a1 = a0 + (count - 1) * along(nb->t.sample_step_x, nb->t.sample_step_y);
        int f = 0, l = count - 1;
        // visible() takes its count from n_, so the neighbour's count stands in for the call and
        // must be put back. Its result is not needed, as value() checks the index it derives from
        // first.
        const int keep = n_;
        n_ = count;
        visible(a0, a1, along_lo, along_hi, &f, &l);
        n_ = keep;
        nb->first = f;
    }

    void release() {
        if (near_.present) em_pip_queue_release(&near_.t);
        if (far_.present) em_pip_queue_release(&far_.t);
        near_.present = far_.present = false;
    }

    // In null mode 0 no value counts as null.
    bool is_null(int v) const { return s_.density_null_mode != 0 && v == null_value_; }

    // The cell value of column c, row r.
    int value(std::int64_t c, std::int64_t r) const {
        // Columns below half run from the lower edge to the origin, the others from the origin to
        // the upper edge. With k_ = 10, c0_ = 80, origin_ = 100 and c1_ = 130, column 2 lies at 88
        // and column 7 at 112. A single column makes half 0 and takes the far branch, which avoids
        // a division by zero.
        const std::int64_t half = k_ / 2;
        const Neighbour* nb;
        double coord;
        if (c < half) {
            nb = &near_;
            coord = c0_ + static_cast<double>(c) * (origin_ - c0_) / static_cast<double>(half);
        } else {
            nb = &far_;
            const std::int64_t j = c - half, count = k_ - half;
            coord = origin_ + static_cast<double>(j) * (c1_ - origin_) / static_cast<double>(count);
        }
        const double span = static_cast<double>(last_ - first_);
        // A fractional sample position: first_ = 3, last_ = 7 and 8 rows put row 3 at 4.5,
        // half-way between samples 4 and 5.
        const double s = first_ + static_cast<double>(r) * span / static_cast<double>(rows_);
        const int k = std::min(static_cast<int>(s), n_ - 1);
        const int* tv = b_.t.density_colours;
        const int tk = tv[k];
        int tk1 = k + 1 < n_ ? tv[k + 1] : tk;
        double a, bv;
        const int nbn = nb->present ? density_count(nb->t) : 0;
        // The traces are matched by distance from their first visible samples, not by sample
        // number: with first_ = 3 and the neighbour's first = 5, sample 4 is paired with 6.
        const int kn = nb->first + (k - first_);
        if (nb->present && kn >= 0 && kn < nbn) {
            // The weight of the trace's own value, 1 at its origin and 0 at the neighbour's. For
            // origin 100, neighbour 140 and coordinate 112 it is 0.7.
            const double w = (coord - nb->across) / (origin_ - nb->across);
            const int* nv = nb->t.density_colours;
            const int nk = nv[kn];
            int nk1 = kn + 1 < nbn ? nv[kn + 1] : nk;
            if (is_null(nk)) return null_value_;
            a = is_null(tk) ? nk : nk + (tk - nk) * w;
            if (is_null(nk1)) {
                nk1 = nk;
                if (is_null(tk1)) tk1 = tk;
            } else if (is_null(tk1)) {
                tk1 = (tk + nk1) / 2;
            }
            if (is_null(tk) && is_null(tk1))
                bv = nk1;
            else
                bv = nk1 + (tk1 - nk1) * w;
        } else {
            // Without a neighbour sample the value varies only along the trace, and a null next
            // sample holds the current value up to it.
            if (is_null(tk)) return null_value_;
            a = tk;
            bv = is_null(tk1) ? a : tk1;
        }
        // Interpolates between the two samples, then rounds: a = 10, bv = 20 and a fraction of
        // 0.25 give 12.5, hence 13. The result is still a colour index, resolved in emit().
        return em_pip_trunc(a + (s - k) * (bv - a) + 0.5);
    }

    // Produces and draws the cells of columns lo..hi and rows rlo..rhi in
    // blocks of the buffer's size.
    void draw_cells(std::int64_t lo, std::int64_t hi, std::int64_t rlo, std::int64_t rhi) {
        // Columns and rows keep their numbers in the full grid, so clipping leaves out cells
        // without moving or recolouring the rest.
        const std::int64_t columns = hi - lo + 1, rows = rhi - rlo + 1;
        CellBuffer buf = bg2_alloc(columns, rows);
        const double cw = (c1_ - c0_) / static_cast<double>(k_);
        const double rh = (l1_ - l0_) / static_cast<double>(rows_);
        for (std::int64_t cb = lo; cb <= hi; cb += buf.block_columns) {
            const std::int64_t bc = std::min(buf.block_columns, hi - cb + 1);
            for (std::int64_t rb = rlo; rb <= rhi; rb += buf.block_rows) {
                const std::int64_t br = std::min(buf.block_rows, rhi - rb + 1);
                // Rows are packed by bc, the width of this block, so a narrower last block is
                // still contiguous as the cell array needs.
                for (std::int64_t r = 0; r < br; r++)
                    for (std::int64_t c = 0; c < bc; c++) buf.cells[r * bc + c] = value(cb + c, rb + r);
                emit(buf.cells, bc, br, c0_ + static_cast<double>(cb) * cw,
                     l0_ + static_cast<double>(rb) * rh, static_cast<double>(bc) * cw,
                     static_cast<double>(br) * rh);
            }
        }
        if (buf.allocated) DARA_FREE(buf.cells);
    }

    // em_pip_bg2_row: one block of cells, resolved through the group's colour
    // table copy when it has one, else the current table.
    void emit(int* cells, std::int64_t columns, std::int64_t rows, double across0, double along0,
              double across_len, double along_len) {
        // The colours overwrite the indices in place, so a block must be filled anew before each
        // call.
        const std::int64_t total = columns * rows;
        for (std::int64_t i = 0; i < total; i++)
            cells[i] = static_cast<int>(em_pip_index_colour(cells[i], &s_));
        double cx, cy, rowx, rowy, colx, coly;
        if (vertical_) {
            cx = across0, cy = along0, rowx = across_len, rowy = 0, colx = 0, coly = along_len;
        } else {
            cx = along0, cy = across0, rowx = 0, rowy = across_len, colx = along_len, coly = 0;
        }
        // The corner and far corner are rounded so that neighbouring blocks join.
        const double ex = std::round(cx + rowx + colx), ey = std::round(cy + rowy + coly);
        // The far corner above had to be taken from the unrounded corner. A block at 10.4 of
        // length 5.3 ends at round(15.7) = 16, where the next one starts, and so is 6 units wide.
        cx = std::round(cx), cy = std::round(cy);
        if (vertical_)
            rowx = ex - cx, coly = ey - cy;
        else
            rowy = ey - cy, colx = ex - cx;
        cell_call(device_, &attr_, cx, cy, rowx, rowy, colx, coly, static_cast<int>(columns),
                  static_cast<int>(rows), reinterpret_cast<const std::uint32_t*>(cells));
    }

    void* device_;
    Band& b_;
    const em_pip_state& s_;
    int index_;
    int n_ = 0;
    bool vertical_ = true;
    int first_ = 0, last_ = 0;
    double l0_ = 0, l1_ = 0;  // along coordinates of the first and last drawn sample
    double c0_ = 0, c1_ = 0;  // across coordinates of the lower and upper edge
    // Across coordinate of the trace's zero amplitude.
    double origin_ = 0;
    double across_lo_ = 0, across_hi_ = 0;
    // Columns over the whole band and rows over the drawn samples, both counted before clipping.
    std::int64_t k_ = 1, rows_ = 1;
    int null_value_ = -1;
    dara_cell_attr attr_{};
    Neighbour near_, far_;
};

void draw_band(void* device, Band& b, int index) {
    if (b.s->density_interpolation != 0)
        Interpolated(device, b, index).run();
    else
        bg_cells(device, b);
}

}  // namespace

// Both settings stay in force for later backgrounds until the next call.
void em_pip_run_settings(int (*abort_test)(int), int trace_density_step) {
    g_abort = abort_test;
    g_density_step = trace_density_step;
}

// Given a trace, draws its band alone with the display settings; given null, draws the bands of
// all queued traces with the group's settings, and index is then not used. The result is 0 in
// every case, also when nothing could be drawn.
int em_pip_bg(void* device, em_pip_trace_rec* t, int index) {
    Band b{};
    if (t) {
        // The arrays stay the caller's; nothing is released on this path.
        b.t = *t;
        b.s = &em_pip_display;
        const int n = band_samples(b.t, *b.s);
        if (n < 1) return 0;
        const double m = b.t.m;
        point(b.t, 0, b.s->density_lower * m, &b.px, &b.py);
        b.qx = b.px + std::trunc((n - 1) * static_cast<double>(b.t.sample_step_x));
        b.qy = b.py + std::trunc((n - 1) * static_cast<double>(b.t.sample_step_y));
        point(b.t, n - 1, b.s->density_upper * m, &b.rx, &b.ry);
        draw_band(device, b, index);
        return 0;
    }
    if (em_pip_queued < 1) return 0;
    b.s = &em_pip_group;
    em_pip_trace_rec current{};
    // From here current holds a fetched record, which is released once: when the next trace
    // replaces it, or at the end.
    if (em_pip_queue(EM_PIP_FETCH, 1, &current) != 0) return 0;
    int current_id = 1;
    int n = band_samples(current, *b.s);
    // Only the outer edges of the group follow the density bounds: the lower one here, the upper
    // one after the loop.
    point(current, 0, b.s->density_lower * current.m, &b.px, &b.py);
    b.qx = b.px + std::trunc((n - 1) * static_cast<double>(current.sample_step_x));
    b.qy = b.py + std::trunc((n - 1) * static_cast<double>(current.sample_step_y));
    for (int id = 2; id <= em_pip_queued; id++) {
        // Stopping early still leaves current to be drawn and released below.
        if (g_abort && g_abort(0) != 0) break;
        em_pip_trace_rec next{};
        // A trace that cannot be fetched is passed over, and current then meets the one after it
        // half-way across the gap. That is why current_id is kept apart from the loop counter.
        if (em_pip_queue(EM_PIP_FETCH, id, &next) != 0) continue;
        const double dx = next.origin_x - current.origin_x, dy = next.origin_y - current.origin_y;
        // Origins at 100 and 140 put the shared edge at 120: the upper edge of current here, and
        // the lower edge of next, 140 - 20, below.
        b.rx = std::trunc(current.origin_x + dx / 2 + (n - 1) * static_cast<double>(current.sample_step_x));
        b.ry = std::trunc(current.origin_y + dy / 2 + (n - 1) * static_cast<double>(current.sample_step_y));
        b.t = current;
        // Must come before the lower edge is overwritten for the next trace, and before current is
        // released, since the band borrows its arrays.
        if (n >= 1) draw_band(device, b, current_id);
        const int n2 = band_samples(next, *b.s);
        b.px = std::trunc(next.origin_x - dx / 2);
        b.py = std::trunc(next.origin_y - dy / 2);
        b.qx = b.px + std::trunc((n2 - 1) * static_cast<double>(next.sample_step_x));
        b.qy = b.py + std::trunc((n2 - 1) * static_cast<double>(next.sample_step_y));
        em_pip_queue_release(&current);
        current = next;
        current_id = id;
        n = n2;
    }
    // The last band ends at the upper density bound; a lone queued trace gets its whole band here,
    // from bound to bound.
    if (n >= 1) {
        point(current, n - 1, b.s->density_upper * current.m, &b.rx, &b.ry);
        b.t = current;
        draw_band(device, b, current_id);
    }
    em_pip_queue_release(&current);
    return 0;
}
