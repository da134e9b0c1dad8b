// Cell arrays (images) in the band: recorded as band record 8 on a banded
// page, drawn into the band at once otherwise and on replay. The cells are
// given in page pixels by the parallelogram's first corner and its two axes:
// rows run from `first_row` over `row_extent` rows (negative: upwards) and
// columns from `first_col` over `col_extent` columns.
#pragma once

#include <cstdint>

struct swr_record;

// Records or draws a cell array. `cells`: with `one_bit` 0, cells_per_row x
// cell_rows colour words 0xRRGGBB00, row after row; with `one_bit` 1, rows of
// swr_cell_bit_row_bytes(cells_per_row) bytes, the first cell in the most
// significant bit, 1 bits in `colour1` and 0 bits in `colour0`. With the
// transparency flag set, cells of `transparent` colour are not drawn. 0; -1
// when nothing could be recorded or drawn (no page, no cells, no memory,
// counts too large).
int swr_draw_cell_array(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                        std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                        std::int32_t transparency, std::int32_t transparent, std::int32_t one_bit,
                        std::int32_t colour0, std::int32_t colour1, const void* cells);

// Bytes of one one-bit row: the cells' bits padded to a multiple of 4 bytes.
inline std::int64_t swr_cell_bit_row_bytes(std::int64_t cells_per_row) {
    return ((cells_per_row + 7) / 8 + 3) / 4 * 4;
}

// Records or draws a cell array of indexed cells: rows of
// swr_cell_index_row_bytes(cells_per_row) bytes, one a cell, each the index of
// its colour in `palette` (`colours` words 0xRRGGBB00, 1 to 256); a cell whose
// index has no colour is not drawn. The other arguments, the pixels and the
// answers as for swr_draw_cell_array given each cell's colour: a glyph's
// coverage (a byte a pixel and a colour for each value) is recorded in a
// quarter of the 32-bit cells' bytes, and a cell array of one cell a pixel is
// written to bit planes a word of 16 pixels at a time.
int swr_draw_cell_indexed(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                          std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                          std::int32_t transparency, std::int32_t transparent, const std::uint32_t* palette,
                          std::int32_t colours, const unsigned char* cells);

// Bytes of one row of indexed cells: a byte a cell padded to a multiple of 4 bytes.
inline std::int64_t swr_cell_index_row_bytes(std::int64_t cells_per_row) {
    return (cells_per_row + 3) / 4 * 4;
}

// Cells drawn at band time: a cell array whose cells are not recorded (only
// its corner, axes, counts and the source's id for it) but asked for from the
// page's cell source whenever a band draws it: the cell rows from those the
// band shows up to those the next band starts with (the last band to the array's
// end), so that over the bands every cell row is asked for, shown or not. So a
// banded page of large images writes no file the size of its images, and the
// pixels are those of swr_draw_cell_array given the same cells.
struct swr_cell_source {
    // Cell rows [first, first + count) of the source's cell array `id`:
    // count x cells_per_row colour words 0xRRGGBB00, row after row, valid
    // until the next call; null when they cannot be had (the page fails).
    const std::uint32_t* (*rows)(void* user, std::int32_t id, std::int64_t first, std::int64_t count);
    void* user;
};
// The source the cell arrays of swr_draw_cell_rows take their cells from
// (null: none). The caller keeps it alive until its pages are closed.
void swr_set_cell_source(const swr_cell_source* source);
// Records or draws a cell array of 32-bit cells (no transparency) whose cells
// come from the cell source under `id`; the other arguments as for
// swr_draw_cell_array. 0; -1 as swr_draw_cell_array, or when no source is set
// or the source fails while the page is drawn at once. A source that fails on
// a band of a banded page makes the page fail (swr_page_failed).
int swr_draw_cell_rows(std::int32_t first_row, std::int32_t first_col, std::int32_t row_extent,
                       std::int32_t col_extent, std::int32_t cells_per_row, std::int32_t cell_rows,
                       std::int32_t id);

// The plane writer of one run of a cell row: columns first_col .. last_col
// (inclusive) of band row `band_row` with the patterns selected for the
// current cell colour, under the drawing mode and the protection mask. 0, or
// -1 when the run leaves the band. (The first argument is reserved: 0.)
int swr_put_cell_image(int reserved, std::int32_t first_col, std::int32_t last_col, std::int32_t band_row);

// The replay row of record 8.
int swr_rec_cell_array(const swr_record* r);
