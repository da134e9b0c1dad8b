// Cell arrays on the screen device: the slot (win_cell_array, declared with the
// other slots in win_device.h) and the conversion of cells to pixels.
#pragma once

#include "interpreter/attributes/dara_attr.h"
#include "interpreter/primitives/dara_cell.h"

// Whether the bitmap of an axis-aligned array is turned: the rows of cells run
// along the device's y axis (no x part in the row vector), so the bitmap is
// `rows` pixels wide and `columns` rows high. Skewed arrays are never turned
// (their parallelogram blit places the rows itself).
bool win_cell_transposed(const dara_prim_cell* rec);

// Writes the cells as 24-bit pixel rows (blue, green, red) into `dest`:
// `pixels` pixels per row, `rows` rows, each followed by `padding` zero bytes.
// Pixel (r, c) is cell (r, c) of the record, or cell (c, r) of a transposed
// array; mirror_x takes the columns from the right, mirror_y the rows from the
// bottom. A bitonal record's cells are bits (rows of
// dara_cell_bit_row_bytes(cells_per_row) bytes) that pick colour1 or colour0.
void win_cells_to_rgb(const dara_prim_cell* rec, const dara_cell_attr* attr, int pixels, int rows,
                      int padding, unsigned char* dest, int cells_per_row, int mirror_x, int mirror_y);

// The colour (packed 0xRRGGBB00) of the cell of row r and column c.
std::uint32_t win_cell_colour(const dara_prim_cell* rec, const dara_cell_attr* attr, int r, int c);
