// CELL ARRAY: decoding the cells (packed or run-length, binary or clear
// text), reducing arrays with more cells than device units to the device's
// resolution, and drawing the raster through slot 15, in blocks when large.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/primitives/dara_cell.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"
#include "interpreter/reader/dara_ds.h"

namespace {

constexpr const char* kMissingData = "dara_cell_array: insufficient/invalid data\n";
// Output rasters above this size are refused (the cell limit keeps them far below it).
constexpr std::int64_t kMaxOutputBytes = std::int64_t(1) << 31;
// A list ending in more cells than this of one value keeps those cells out of the raster: their
// blocks are drawn as one value each. A shorter end is kept like the rest.
constexpr std::int64_t kTailFloorCells = std::int64_t(1) << 20;

bool supported_bits(int bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Frees a tracked block when it goes out of scope.
struct tracked_block {
    void* p = nullptr;
    ~tracked_block() {
        if (p) DARA_FREE(p);
    }
};

// The values of the cell list, one at a time, in either encoding.
struct cell_source {
    bool clear_text = false;
    dara_item* item = nullptr;
    const unsigned char* data = nullptr;  // binary
    std::int64_t length = 0;
    std::int64_t bit = 0;
    int bits = 8;
    int report = 1;
    int error = 0;

    std::uint32_t next() {
        if (error) return 0;
        if (clear_text) {
            int v = 0;
            if (!dara_d_ui(&item, &v, 1, 32)) {
                error = 1;
                if (report) log_report(200, "%s", kMissingData);
                report = 0;
                return 0;
            }
            return static_cast<std::uint32_t>(v);
        }
        const std::uint32_t v = dara_cell_array(bit, bits, data, length, &report, &error);
        bit += bits;
        return v;
    }
    // A run count of `count_bits` bits (8, 16, 24 or 32) from the current bit,
    // most significant first, whatever the cell precision.
    std::uint32_t count(int count_bits) {
        if (error) return 0;
        if (bit % 8 == 0) {
            const std::uint32_t v = dara_cell_array(bit, count_bits, data, length, &report, &error);
            bit += count_bits;
            return v;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < count_bits; k++, bit++)
            v = (v << 1) | dara_cell_array(bit, 1, data, length, &report, &error);
        return v;
    }
    // Rows begin on 16-bit boundaries.
    void end_row() {
        if (!clear_text) bit = (bit + 15) / 16 * 16;
    }
};

// The interpreter's device point of a VDC point taken to single precision.
dara_point device_point(double x, double y) {
    return dara_vdc_to_point(static_cast<float>(x), static_cast<float>(y));
}

// Columns (or rows) at the device's resolution: `n` cells over `span` device units.
int reduced(int n, int span, int threshold) {
    if (span <= 0) return 1;  // a zero divisor means one column
    int out = n;
    if (span < n && (threshold == 0 || n / span > threshold)) out = span;
    return out <= 0 ? 1 : out;
}

std::uint32_t packed_direct(const std::uint32_t comp[3]) {
    int in[3], out[3];
    for (int k = 0; k < 3; k++) in[k] = static_cast<int>(std::min<std::uint32_t>(comp[k], INT32_MAX));
    dara_color_extent(in, out);
    const std::uint32_t packed = (static_cast<std::uint32_t>(out[0] & 0xFF) << 24) |
                                 (static_cast<std::uint32_t>(out[1] & 0xFF) << 16) |
                                 (static_cast<std::uint32_t>(out[2] & 0xFF) << 8);
    return dara_attr_color(0, packed, 1, DARA_COLOUR_FOREGROUND);
}

bool device_is(const char* name) {
    return dara_cur_desc && dara_cur_desc->name && std::strcmp(dara_cur_desc->name, name) == 0;
}

void widen_extent(dara_primitive* rec, const dara_point* pts, int count) {
    if (!rec || !rec->track_extent) return;
    for (int i = 0; i < count; i++) {
        rec->xmin = std::min(rec->xmin, pts[i].x);
        rec->ymin = std::min(rec->ymin, pts[i].y);
        rec->xmax = std::max(rec->xmax, pts[i].x);
        rec->ymax = std::max(rec->ymax, pts[i].y);
    }
}

int sat_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::uint32_t dara_cell_array(std::int64_t bit_offset, int bits, const unsigned char* data,
                              std::int64_t length, int* report_once, int* error) {
    if (!supported_bits(bits) || bit_offset < 0) {
        if (error) *error = 1;
        return 0;
    }
    const std::int64_t byte = bit_offset / 8;
    if (!data || byte + (bits + 7) / 8 - 1 >= length) {
        if (error) *error = 1;
        if (report_once && *report_once) {
            log_report(200, "%s", kMissingData);
            *report_once = 0;
        }
        return 0;
    }
    const unsigned char* p = data + byte;
    switch (bits) {
        case 1:
        case 2:
        case 4:
            return (static_cast<unsigned>(*p) >> (8 - bit_offset % 8 - bits)) & ((1u << bits) - 1);
        case 8:
            return *p;
        case 16:
            return (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
        case 24:
            return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        default:
            return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                   (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    }
}

int dara_color_bits(long max_value) {
    if (max_value <= 0) return 0;
    if (max_value == 1) return 1;
    if (max_value <= 256) return 8;
    if (max_value <= 65535) return 16;
    if (max_value <= 16777215) return 24;
    return 32;
}

namespace {

// A raster's place: its corner P, the row vector to R and the column vector from R to Q.
void place(dara_prim_cell* c, dara_point p, dara_point r, dara_point q) {
    c->px = p.x;
    c->py = p.y;
    c->row_x = sat_int(std::int64_t(r.x) - p.x);
    c->row_y = sat_int(std::int64_t(r.y) - p.y);
    c->col_x = sat_int(std::int64_t(q.x) - r.x);
    c->col_y = sat_int(std::int64_t(q.y) - r.y);
}

// The blocks a raster of `columns` cells a row goes to the slot in.
void block_shape(std::int64_t columns, bool bit_raster, std::int64_t* block_columns,
                 std::int64_t* block_rows) {
    const bool split_rows = columns > DARA_CELL_BLOCK_CELLS;
    // Blocks of part of a row start on whole bytes of a bit raster.
    *block_columns =
        split_rows ? (bit_raster ? DARA_CELL_BLOCK_CELLS / 8 * 8 : DARA_CELL_BLOCK_CELLS) : columns;
    *block_rows = std::max<std::int64_t>(1, DARA_CELL_BLOCK_CELLS / columns);
}

}  // namespace

dara_cell_window dara_cell_visible_window(const dara_prim_cell& whole, bool bit_raster, const int clip[4]) {
    const std::int64_t columns = std::max(whole.columns, 1), rows = std::max(whole.rows, 1);
    std::int64_t bc = 0, br = 0;
    block_shape(columns, bit_raster, &bc, &br);
    const dara_cell_window all = {0, columns, 0, rows};
    // Cell (c, r) lies at P + c / columns x row vector + r / rows x column vector: the box's
    // corners, two units out, taken back to cells.
    const double ux = whole.row_x, uy = whole.row_y, wx = whole.col_x, wy = whole.col_y;
    const double det = ux * wy - uy * wx;
    if (!(std::fabs(det) >= 1e-6)) return all;
    double s0 = HUGE_VAL, s1 = -HUGE_VAL, t0 = HUGE_VAL, t1 = -HUGE_VAL;
    for (int k = 0; k < 4; k++) {
        const double x = (k & 1 ? double(clip[2]) + 2 : double(clip[0]) - 2) - whole.px;
        const double y = (k & 2 ? double(clip[3]) + 2 : double(clip[1]) - 2) - whole.py;
        const double s = (x * wy - y * wx) / det, t = (ux * y - uy * x) / det;
        s0 = std::min(s0, s), s1 = std::max(s1, s), t0 = std::min(t0, t), t1 = std::max(t1, t);
    }
    // Whole cells, one more each side, then whole blocks.
    const auto first = [](double f, std::int64_t n, std::int64_t step) {
        const double v = std::floor(f * double(n)) - 1;
        const std::int64_t i = v <= 0 ? 0 : v >= double(n) ? n : static_cast<std::int64_t>(v);
        return i / step * step;
    };
    const auto past = [](double f, std::int64_t n, std::int64_t step) {
        const double v = std::ceil(f * double(n)) + 1;
        const std::int64_t i = v <= 0 ? 0 : v >= double(n) ? n : static_cast<std::int64_t>(v);
        return std::min(n, (i + step - 1) / step * step);
    };
    if (!(std::isfinite(s0) && std::isfinite(s1) && std::isfinite(t0) && std::isfinite(t1))) return all;
    dara_cell_window w = {first(s0, columns, bc), past(s1, columns, bc), first(t0, rows, br),
                          past(t1, rows, br)};
    if (w.c1 <= w.c0 || w.r1 <= w.r0) w = {0, std::min(columns, bc), 0, std::min(rows, br)};
    return w;
}

int dara_cell_array_draw(dara_cell_attr* attr, dara_prim_cell* rec, std::int64_t block_threshold,
                         const dara_cell_window* held, const dara_cell_tail* tail) {
    const std::int64_t columns = rec->columns, rows = rec->rows;
    if (columns <= 0 || rows <= 0) return DARA_ST_CELL_DIMENSION;
    if (!held && (columns * rows < block_threshold || device_is("EDT")))
        return dara_call_slot(DARA_SLOT_CELL_ARRAY, attr, rec);

    const bool bit_raster = attr && attr->bitonal;
    const bool split_rows = columns > DARA_CELL_BLOCK_CELLS;
    std::int64_t block_columns = 0, block_rows = 0;
    block_shape(columns, bit_raster, &block_columns, &block_rows);
    const dara_cell_window w = held ? *held : dara_cell_window{0, columns, 0, rows};
    const std::int64_t row_bytes = bit_raster ? dara_cell_bit_row_bytes(w.c1 - w.c0) : (w.c1 - w.c0) * 4;
    const auto* base = static_cast<const unsigned char*>(rec->values);

    tracked_block buffer;  // the cells of a block that is part of a row
    if (split_rows) {
        const std::int64_t bytes = bit_raster ? dara_cell_bit_row_bytes(block_columns) : block_columns * 4;
        buffer.p = DARA_ALOC(static_cast<std::size_t>(bytes));
        if (!buffer.p) return DARA_ST_NO_MEMORY;
    }
    // The blocks of the rows of one value: a raster of one column, its rows the block's, each the
    // value; it lies on the block's corners, so the device fills the same parallelogram.
    tracked_block uniform;
    if (tail && tail->row < w.r1) {
        const std::int64_t bytes = bit_raster ? dara_cell_bit_row_bytes(1) * block_rows : block_rows * 4;
        uniform.p = DARA_ALOC(static_cast<std::size_t>(bytes));
        if (!uniform.p) return DARA_ST_NO_MEMORY;
        if (bit_raster) {
            auto* bits = static_cast<unsigned char*>(uniform.p);
            std::memset(bits, 0, static_cast<std::size_t>(bytes));
            for (std::int64_t r = 0; r < block_rows; r++)
                bits[r * dara_cell_bit_row_bytes(1)] = tail->value & 1u ? 0x80 : 0;
        } else {
            std::fill_n(static_cast<std::uint32_t*>(uniform.p), block_rows, tail->value);
        }
    }

    const dara_prim_cell whole = *rec;
    auto corner = [&](std::int64_t c, std::int64_t r) {
        const double x = whole.px + static_cast<double>(c) * whole.row_x / columns +
                         static_cast<double>(r) * whole.col_x / rows;
        const double y = whole.py + static_cast<double>(c) * whole.row_y / columns +
                         static_cast<double>(r) * whole.col_y / rows;
        return dara_point{dara_round(x), dara_round(y)};
    };

    int status = 0;
    for (std::int64_t r0 = w.r0; r0 < w.r1; r0 += block_rows) {
        const std::int64_t nr = std::min(block_rows, rows - r0);
        for (std::int64_t c0 = w.c0; c0 < w.c1; c0 += block_columns) {
            const std::int64_t nc = std::min(block_columns, columns - c0);
            const dara_point a = corner(c0, r0), b = corner(c0 + nc, r0), q = corner(c0 + nc, r0 + nr);
            dara_prim_cell block = whole;
            place(&block, a, b, q);
            block.columns = static_cast<int>(nc);
            block.rows = static_cast<int>(nr);
            const std::int64_t held_c0 = c0 - w.c0;  // a multiple of 8 in a bit raster
            if (uniform.p && r0 >= tail->row) {
                block.columns = 1;
                block.values = uniform.p;
            } else if (!split_rows) {
                const unsigned char* row = base + (r0 - w.r0) * row_bytes;
                block.values = row;
            } else if (bit_raster) {
                const unsigned char* row = base + (r0 - w.r0) * row_bytes;
                const std::int64_t bytes = dara_cell_bit_row_bytes(nc);
                auto* out = static_cast<unsigned char*>(buffer.p);
                std::memset(out, 0, static_cast<std::size_t>(bytes));
                std::memcpy(out, row + held_c0 / 8, static_cast<std::size_t>((nc + 7) / 8));
                if (nc % 8) out[nc / 8] &= static_cast<unsigned char>(0xFF00u >> (nc % 8));
                block.values = out;
            } else {
                const unsigned char* row = base + (r0 - w.r0) * row_bytes;
                std::memcpy(buffer.p, row + held_c0 * 4, static_cast<std::size_t>(nc * 4));
                block.values = buffer.p;
            }
            status = dara_call_slot(DARA_SLOT_CELL_ARRAY, attr, &block);
            rec->xmin = block.xmin, rec->ymin = block.ymin, rec->xmax = block.xmax, rec->ymax = block.ymax;
        }
    }
    return status;
}

int dara_cell_array_element(dara_item* item, dara_primitive* rec) {
    cgmState* st = dara_cur_state;
    if (!st || !item) return DARA_ST_NOT_OPEN;
    const dara_ds_t ds = dara_ds;
    dara_item* cur = item;
    const bool clear_text = item->encoding == DARA_CLEAR_TEXT;

    // P, Q and R.
    double v[6];
    if (!dara_d_vdc(&cur, v, 6, ds)) {
        log_report(200, "%s", kMissingData);
        return DARA_ST_REFUSED;
    }
    const dara_point p = device_point(v[0], v[1]), q = device_point(v[2], v[3]), r = device_point(v[4], v[5]);
    // The fourth corner lies at P + (Q - R).
    const dara_point s = {sat_int(std::int64_t(p.x) + q.x - r.x), sat_int(std::int64_t(p.y) + q.y - r.y)};
    const dara_point corners[4] = {p, r, q, s};
    int bx0 = p.x, by0 = p.y, bx1 = p.x, by1 = p.y;
    for (const dara_point& c : corners) {
        bx0 = std::min(bx0, c.x), by0 = std::min(by0, c.y);
        bx1 = std::max(bx1, c.x), by1 = std::max(by1, c.y);
    }
    const int* lim = st->clip_limits;
    if (bx1 < lim[0] || by1 < lim[1] || bx0 > lim[2] || by0 > lim[3]) return 0;

    // nx, ny and the local colour precision.
    int n[3];
    if (!dara_d_i(&cur, n, 3, ds.int_prec)) {
        log_report(200, "%s", kMissingData);
        return DARA_ST_REFUSED;
    }
    const int nx = n[0], ny = n[1];
    int prec = clear_text ? dara_color_bits(n[2]) : n[2];
    if (nx <= 0 || ny <= 0) return DARA_ST_CELL_DIMENSION;
    if (static_cast<std::int64_t>(nx) * ny > DARA_CELL_MAX_CELLS) return DARA_ST_NO_MEMORY;
    if (prec <= 0) prec = ds.color_mode == 1 ? ds.col_prec : ds.cix_prec;
    if (std::bit_width(static_cast<unsigned>(nx)) + std::bit_width(static_cast<unsigned>(ny)) +
            std::bit_width(static_cast<unsigned>(prec)) >
        32)
        return DARA_ST_NO_MEMORY;
    // A binary precision other than 1, 2, 4, 8, 16, 24 or 32 bits is not read: the extractor
    // answers 0 for every cell without reading, so a packed list draws value 0 throughout, and a
    // run-length list is refused at its first count (161).

    // Cell representation mode: binary 0 run-length list, otherwise packed.
    bool run_length = false;
    if (!clear_text) {
        int mode = 1;
        if (!dara_d_e(&cur, &mode, 1, 0)) {
            log_report(200, "%s", kMissingData);
            return DARA_ST_REFUSED;
        }
        run_length = mode == 0;
    }
    const bool direct = ds.color_mode == 1;
    const int comps = direct ? 3 : 1;

    // Size on the device.
    const double ux = double(r.x) - p.x, uy = double(r.y) - p.y;  // row vector
    const double wx = double(q.x) - r.x, wy = double(q.y) - r.y;  // column vector
    const int l1 =
        static_cast<int>(std::min(std::trunc(std::max(std::fabs(ux), std::fabs(uy))), 2147483647.0));
    const int l2 =
        static_cast<int>(std::min(std::trunc(std::max(std::fabs(wx), std::fabs(wy))), 2147483647.0));
    const int threshold = dara_current_ctrl ? dara_current_ctrl->cell_reduction_threshold : 0;
    const int columns = reduced(nx, l1, threshold);
    const int rows = reduced(ny, l2, threshold);

    dara_cell_attr attr;
    dara_attr_cell(&attr);

    // The cell data: the rest of the element (binary), gathered across partitions when needed.
    std::vector<unsigned char> gathered;
    cell_source src;
    src.clear_text = clear_text;
    src.item = cur;
    src.bits = prec;
    if (!clear_text) {
        const long left = dara_data_left(cur);
        if (cur->more) {
            gathered.resize(static_cast<std::size_t>(left));
            if (left > 0 && !dara_take(cur, gathered.data(), left)) gathered.clear();
            src.data = gathered.data();
            src.length = static_cast<std::int64_t>(gathered.size());
        } else {
            src.data = cur->cursor;
            src.length = left;
        }
    }

    const bool bit_raster = !direct && prec == 1;
    dara_prim_cell cell = {};
    place(&cell, p, r, q);
    cell.columns = columns;
    cell.rows = rows;
    // A raster drawn in blocks keeps only the blocks that can reach the clip: an array
    // reaching far past the page (a few bytes can declare 134 million cells over it)
    // costs what its part on the page costs.
    const bool cropped = std::int64_t(columns) * rows >= DARA_CELL_BLOCK_CELLS && !device_is("EDT");
    const dara_cell_window held =
        cropped ? dara_cell_visible_window(cell, bit_raster, lim) : dara_cell_window{0, columns, 0, rows};
    const std::int64_t held_columns = held.c1 - held.c0, held_rows = held.r1 - held.r0;
    const std::int64_t row_bytes = bit_raster ? dara_cell_bit_row_bytes(held_columns) : held_columns * 4;
    const std::int64_t out_bytes = row_bytes * held_rows;
    if (out_bytes <= 0 || out_bytes > kMaxOutputBytes) return DARA_ST_NO_MEMORY;
    // The raster keeps its rows as the cells reach them, cleared. Where the list ends in cells
    // of one value (its data run out, or its last run reaches the end), the rows of that value
    // past the last block the cells reached are not kept: their blocks are drawn as one value
    // each. So a few bytes declaring millions of cells cost what the bytes fill.
    std::int64_t block_columns = 0, block_rows = 0;
    block_shape(columns, bit_raster, &block_columns, &block_rows);
    tracked_block out;
    std::int64_t kept = 0;
    auto keep = [&](std::int64_t want) {
        want = std::min(want, held_rows);
        if (want <= kept) return true;
        const std::int64_t grown = std::min(held_rows, std::max(want, kept * 2));
        void* p = DARA_RALOC(out.p, static_cast<std::size_t>(grown * row_bytes));
        if (!p) return false;
        out.p = p;
        std::memset(static_cast<unsigned char*>(p) + kept * row_bytes, 0,
                    static_cast<std::size_t>((grown - kept) * row_bytes));
        kept = grown;
        return true;
    };
    auto cells = [&]() { return static_cast<std::uint32_t*>(out.p); };
    // The rows from `reached` on hold one value, `tail`: a colour, or a bit of a bit raster.
    std::int64_t reached = held_rows;
    std::uint32_t tail = 0;
    // The cells before `unwritten` (counted in the held window) are written.
    std::int64_t unwritten = 0;
    auto written_rows = [&]() {
        return held_columns > 0 ? (unwritten + held_columns - 1) / held_columns : 0;
    };

    if (!clear_text && !run_length && !direct && prec == 32 && columns == nx && rows == ny) {
        // 32-bit cells taken as packed colours as they stand (bytes R, G, B, unused); copied,
        // the element data are left as they are. The unused byte is dropped, so that a cell
        // compares equal to a packed colour such as the transparent one. Cells past the data are 0.
        const std::int64_t count = std::int64_t(nx) * ny;
        const std::int64_t whole = std::min<std::int64_t>(count, src.length / 4);
        const std::int64_t backed = std::clamp<std::int64_t>((whole + nx - 1) / nx - held.r0, 0, held_rows);
        if (!keep(backed)) return DARA_ST_NO_MEMORY;
        std::uint32_t* out_cell = cells();
        for (std::int64_t row = held.r0; row < held.r0 + backed; row++)
            for (std::int64_t col = held.c0; col < held.c1; col++) {
                const std::int64_t i = row * nx + col;
                std::uint32_t v = 0;
                if (i < whole) {
                    const unsigned char* c = src.data + i * 4;
                    v = (std::uint32_t(c[0]) << 24) | (std::uint32_t(c[1]) << 16) |
                        (std::uint32_t(c[2]) << 8);
                }
                *out_cell++ = v;
            }
        unwritten = backed * held_columns;
        if (whole < count) {
            log_report(200, "%s", kMissingData);
            reached = backed;
        }
    } else {
        if (bit_raster) {
            attr.bitonal = 1;
            attr.colour0 = dara_attr_color(0, 0, 0, DARA_COLOUR_FOREGROUND);
            attr.colour1 = dara_attr_color(1, 0, 0, DARA_COLOUR_FOREGROUND);
        }
        auto colour_of = [&](const std::uint32_t c[3]) {
            if (bit_raster) return c[0] & 1u;
            return direct ? packed_direct(c)
                          : dara_attr_color(static_cast<int>(c[0]), 0, 0, DARA_COLOUR_FOREGROUND);
        };
        // Run counts are integers of the integer precision, read whole whatever the cell precision.
        const int int_bits = ds.int_prec;
        const bool counts_ok = supported_bits(prec) && int_bits >= 8 && int_bits <= 32 && int_bits % 8 == 0;
        const std::int64_t count = std::int64_t(nx) * ny;
        std::uint32_t comp[3] = {0, 0, 0};
        std::int64_t run_left = 0;
        std::int64_t last_row = -1;
        // The colour of the last stored cell, to spare resolving runs of equal cells.
        std::uint32_t last_comp[3] = {0, 0, 0};
        std::uint32_t last_colour = 0;
        bool have_last = false;
        bool ended = false, last_run = false;
        // A binary packed list that holds all its cells fills the raster: kept whole at once.
        if (!clear_text && !run_length) {
            const std::int64_t row_bits = (std::int64_t(nx) * prec * comps + 15) / 16 * 16;
            if (src.length / 2 >= row_bits / 16 * ny && !keep(held_rows)) return DARA_ST_NO_MEMORY;
        }
        for (int row = 0; row < ny && !ended; row++) {
            const std::int64_t dr = std::int64_t(row) * rows / ny;
            const bool row_sampled = dr > last_row;
            if (row_sampled) last_row = dr;
            // The held row this row's cells go to, kept before its first cell.
            const bool row_held = row_sampled && dr >= held.r0 && dr < held.r1;
            const std::int64_t hr = dr - held.r0;
            if (row_held && hr >= kept && !keep(hr + 1)) return DARA_ST_NO_MEMORY;
            unsigned char* const row_bits =
                row_held ? static_cast<unsigned char*>(out.p) + hr * row_bytes : nullptr;
            std::uint32_t* const row_cells = row_held ? cells() + hr * held_columns : nullptr;
            std::int64_t last_col = -1;
            for (int col = 0; col < nx; col++) {
                // Once the data have run out (or their precision is not read), every cell left
                // of a packed list is value 0.
                if (!run_length && src.error) {
                    const std::uint32_t zero[3] = {0, 0, 0};
                    tail = colour_of(zero);
                    reached = written_rows();
                    ended = true;
                    break;
                }
                if (!run_length) {
                    for (int k = 0; k < comps; k++) comp[k] = src.next();
                } else {
                    if (run_left <= 0) {
                        // An integer of the integer precision, signed.
                        if (!counts_ok) return DARA_ST_CELL_RUN;
                        const std::uint32_t n_run = src.count(int_bits);
                        std::int64_t value = n_run;
                        if ((n_run >> (int_bits - 1)) & 1u) value -= std::int64_t(1) << int_bits;
                        if (src.error || value < 1) return DARA_ST_CELL_RUN;
                        run_left = value;
                        for (int k = 0; k < comps; k++) comp[k] = src.next();
                        // A run to the end of the list: this row is finished, the rest is its value.
                        if (std::int64_t(row) * nx + col + value >= count) {
                            last_run = true;
                            tail = colour_of(comp);
                        }
                    }
                    run_left--;
                }
                const std::int64_t dc = std::int64_t(col) * columns / nx;
                const bool col_sampled = dc > last_col;
                if (col_sampled) last_col = dc;
                if (!row_held || !col_sampled || dc < held.c0 || dc >= held.c1) continue;
                const std::int64_t hc = dc - held.c0;
                unwritten = hr * held_columns + hc + 1;
                if (bit_raster) {
                    if (comp[0] & 1u) row_bits[hc / 8] |= static_cast<unsigned char>(0x80u >> (hc % 8));
                    continue;
                }
                if (!have_last || std::memcmp(comp, last_comp, sizeof comp) != 0) {
                    last_colour = colour_of(comp);
                    std::memcpy(last_comp, comp, sizeof comp);
                    have_last = true;
                }
                row_cells[hc] = last_colour;
            }
            if (!ended) src.end_row();
            if (last_run) {
                reached = written_rows();
                ended = true;
            }
        }
    }
    // Rows of the tail are kept up to a block's end; all of them when the raster goes whole or the
    // tail is short.
    if (reached < held_rows) {
        std::int64_t from = std::min(held_rows, (reached + block_rows - 1) / block_rows * block_rows);
        if (!cropped || (held_rows - from) * held_columns <= kTailFloorCells) from = held_rows;
        if (!keep(from)) return DARA_ST_NO_MEMORY;
        reached = from;
        if (bit_raster) {
            if (tail)
                for (std::int64_t r = unwritten / std::max<std::int64_t>(held_columns, 1); r < reached; r++)
                    for (std::int64_t c = 0; c < held_columns; c++)
                        if (r * held_columns + c >= unwritten)
                            static_cast<unsigned char*>(out.p)[r * row_bytes + c / 8] |=
                                static_cast<unsigned char>(0x80u >> (c % 8));
        } else if (unwritten < reached * held_columns) {
            std::fill(cells() + unwritten, cells() + reached * held_columns, tail);
        }
    } else if (!keep(held_rows)) {
        return DARA_ST_NO_MEMORY;
    }
    widen_extent(rec, corners, 4);
    cell.track_extent = rec ? rec->track_extent : 0;
    if (rec) cell.xmin = rec->xmin, cell.ymin = rec->ymin, cell.xmax = rec->xmax, cell.ymax = rec->ymax;
    cell.values = out.p;
    const dara_cell_tail uniform = {held.r0 + reached, tail};
    const int status = dara_cell_array_draw(&attr, &cell, DARA_CELL_BLOCK_CELLS, cropped ? &held : nullptr,
                                            cropped && reached < held_rows ? &uniform : nullptr);
    if (rec) rec->xmin = cell.xmin, rec->ymin = cell.ymin, rec->xmax = cell.xmax, rec->ymax = cell.ymax;
    return status;
}
