// Cell arrays: the CELL ARRAY element decoded into a device-resolution raster
// (packed colours, or a bit raster for two-colour arrays) and the record that
// carries a raster to slot 15 (cell_array). Tiles build their own rasters and
// draw them through dara_cell_array_draw as well.
#pragma once

#include <cstdint>

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_device.h"
#include "interpreter/reader/dara_item.h"

// The record of slot 15. It begins like dara_primitive (the extent header); a
// device may widen the extent while the flag is set.
struct dara_prim_cell {
    int track_extent;
    int xmin, ymin, xmax, ymax;
    int px, py;          // P: the outer corner of the first cell, device units
    int row_x, row_y;    // the row vector R - P: along the first row, across all columns
    int col_x, col_y;    // the column vector Q - R: from the first row's end to the last row's
    int columns;         // cells per row
    int rows;            // rows of cells
    const void* values;  // valid only during the call: columns x rows packed 0xRRGGBB00 colours (one
                         // std::uint32_t per cell, row after row), or, when the cell attributes' bitonal
                         // indicator is set, rows of dara_cell_bit_row_bytes(columns) bytes, the cell
                         // of column c at bit 7 - c % 8 of byte c / 8 (1: colour1, 0: colour0)
};

// Bytes of one bit-raster row: the columns' bits padded to a multiple of four bytes.
inline std::int64_t dara_cell_bit_row_bytes(std::int64_t columns) {
    return ((columns + 7) / 8 + 3) / 4 * 4;
}

// Statuses of the cell-array handling besides the slot's own.
constexpr int DARA_ST_CELL_DIMENSION = 81;  // nx or ny is 0 or below
constexpr int DARA_ST_CELL_RUN = 161;       // a run-length count below 1

// Rasters of this many cells or more go to the slot in blocks of at most 65,535 cells.
constexpr std::int64_t DARA_CELL_BLOCK_CELLS = 65535;
// Arrays of more cells than this are refused with 301.
constexpr std::int64_t DARA_CELL_MAX_CELLS = 0x7FFFFFF;

// CELL ARRAY (class 4, id 9): called by the class-4 dispatcher with the
// element's cursor (positioned at its first parameter) and the dispatcher's
// primitive record, whose extent header it uses and widens. Returns 0, the
// slot's status, 81 (nx or ny of 0 or below), 161 (a run-length count below
// 1), 301 (too large or out of memory) or -1 (parameters that do not decode).
int dara_cell_array_element(dara_item* item, dara_primitive* rec);

// The cell extractor: one value of `bits` bits (1, 2, 4, 8, 16, 24 or 32) at
// `bit_offset` of `data` (`length` bytes), most significant bit first; 16 to
// 32 bits are big-endian from the byte at bit_offset / 8. A read past the data
// answers 0 and sets *error to 1, logging "dara_cell_array: insufficient/
// invalid data" at level 200 when *report_once is set (which it then clears);
// another bit size answers 0 with *error set and no message.
std::uint32_t dara_cell_array(std::int64_t bit_offset, int bits, const unsigned char* data,
                              std::int64_t length, int* report_once, int* error);

// Clear text: the bits of a local colour precision given as a largest value:
// 1 stays 1, up to 256 gives 8, up to 65,535 16, up to 16,777,215 24, above 32;
// 0 or below gives 0 (the metafile's precision).
int dara_color_bits(long max_value);

// Hands a raster to slot 15 of the current table. When it has at least
// `block_threshold` cells and the current device is not "EDT", it goes in
// blocks: each of min(columns, 65,535) columns (65,528 for a bit raster wider
// than that) and max(1, 65,535 / columns) rows, placed on the parallelogram
// at P + c / columns x row vector + r / rows x column vector. Blocks of part
// of a row are copied into buffers of their own. Returns the status of the
// last call (a failing block does not stop the others), or 301 when a block
// buffer cannot be had.
//
// With `held`, the raster's values are only the cells of columns [c0, c1) and
// rows [r0, r1) of the whole (rows of c1 - c0 cells), and only the blocks
// among them are drawn, where they lie in the whole.
//
// With `tail`, the rows of the whole from `row` on (the start of a block) are
// all `value` (a packed colour, or the bit of a bit raster) and are not among
// the values: each of their blocks goes to the slot as one column of that
// value on the block's corners.
struct dara_cell_window {
    std::int64_t c0, c1, r0, r1;
};
struct dara_cell_tail {
    std::int64_t row;
    std::uint32_t value;
};
int dara_cell_array_draw(dara_cell_attr* attr, dara_prim_cell* rec, std::int64_t block_threshold,
                         const dara_cell_window* held = nullptr, const dara_cell_tail* tail = nullptr);

// The cells of a raster drawn in blocks (as above) that can reach the device
// box `clip` (x min, y min, x max, y max), out to whole blocks: at least one
// block, all of the raster when its place cannot be inverted.
dara_cell_window dara_cell_visible_window(const dara_prim_cell& whole, bool bit_raster, const int clip[4]);
