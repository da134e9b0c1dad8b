// Slot 15 of "RAS": cell arrays. Axis-parallel ones are copied (turned when
// their rows run along the page) and drawn by the renderer; any other becomes
// one filled quadrilateral per run of equal cells of a row.
#include <algorithm>
#include <cstring>

#include "base/dara_mem.h"
#include "devices/raster/ras_internal.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/primitives/dara_cell.h"
#include "raster/swr_cell.h"
#include "raster/swr_display_list.h"

namespace {

// Gives a cell's final colour for either layout. Bitonal rows start on a byte boundary with the
// leftmost cell in the highest bit: column 10 is in byte 1, shifted down by 5.
std::uint32_t cell_at(const dara_prim_cell* rec, const dara_cell_attr* a, std::int64_t row,
                      std::int64_t col) {
    if (a->bitonal) {
        const auto* bytes = static_cast<const unsigned char*>(rec->values);
        const unsigned char b = bytes[row * dara_cell_bit_row_bytes(rec->columns) + col / 8];
        return b >> (7 - col % 8) & 1 ? a->colour1 : a->colour0;
    }
    return static_cast<const std::uint32_t*>(rec->values)[row * rec->columns + col];
}

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A cell array on an axis-parallel rectangle.
int draw_parallel(const dara_prim_cell* rec, const dara_cell_attr* a) {
    const std::int64_t nx = rec->columns, ny = rec->rows;
    // Rows of cells run along the renderer's rows when the row vector runs across the page.
    const bool turned = rec->row_y == 0 && rec->row_x != 0;
    // Turning swaps the counts as well as the extents: 3 columns by 2 rows are handed over as 3
    // rows of 2 cells. The extents keep their sign, so the direction of the array is passed on.
    const std::int64_t per_row = turned ? ny : nx, cell_rows = turned ? nx : ny;
    const std::int64_t row_extent = turned ? rec->row_x : rec->col_x;
    const std::int64_t col_extent = turned ? rec->col_y : rec->row_y;
    const bool bits = a->bitonal != 0;
    const std::int64_t row_bytes = bits ? swr_cell_bit_row_bytes(per_row) : per_row * 4;
    // Dividing the limit of 2^34 bytes avoids overflow in the product formed on the next line.
    // cell_rows is at least 1 here because ras_cell_array has already turned empty arrays away.
    if (row_bytes > (INT64_C(1) << 34) / cell_rows) return DARA_ST_NO_MEMORY;
    const std::int64_t bytes = row_bytes * cell_rows;
    auto draw = [&](const void* cells) {
        swr_draw_cell_array(
            rec->px, rec->py, clamp32(row_extent), clamp32(col_extent), clamp32(per_row), clamp32(cell_rows),
            a->h.transparency, static_cast<std::int32_t>(a->transparent_colour), bits ? 1 : 0,
            static_cast<std::int32_t>(a->colour0), static_cast<std::int32_t>(a->colour1), cells);
    };
    // Rows along the renderer's rows: the cells as they are (the renderer
    // copies what it keeps).
    if (!turned) {
        draw(rec->values);
        return 0;
    }
    // Not cleared: every cell is written below (the bit rows cleared first).
    auto* copy = static_cast<unsigned char*>(
        Dara_raloc("ras_cell_array.c", __LINE__, nullptr, static_cast<std::size_t>(bytes)));
    if (!copy) return DARA_ST_NO_MEMORY;
    if (bits) {
        // The loop below only sets bits, so cells that are 0, and any padding at the row ends,
        // depend on this clearing.
        std::memset(copy, 0, static_cast<std::size_t>(bytes));
        const auto* in = static_cast<const unsigned char*>(rec->values);
        const std::int64_t in_row = dara_cell_bit_row_bytes(nx);
        // Input column becomes output row, and each side uses its own row length in bytes. The
        // cell at r 1, c 10 is read from byte 1 of input row 1 and written to output row 10, byte
        // 0, mask 0x40.
        for (std::int64_t r = 0; r < ny; r++)
            for (std::int64_t c = 0; c < nx; c++)
                if (in[r * in_row + c / 8] >> (7 - c % 8) & 1)
                    copy[c * row_bytes + r / 8] |= static_cast<unsigned char>(0x80 >> (r % 8));
    } else {
        const auto* in = static_cast<const std::uint32_t*>(rec->values);
        auto* out = reinterpret_cast<std::uint32_t*>(copy);
        // The same swap for whole colours: with 3 columns and 2 rows, the cell at r 1, c 0 moves
        // from index 3 to index 1.
        for (std::int64_t r = 0; r < ny; r++)
            for (std::int64_t c = 0; c < nx; c++) out[c * ny + r] = in[r * nx + c];
    }
    draw(copy);
    DARA_FREE(copy);
    return 0;
}

// Any other parallelogram: a quadrilateral for each run of equal cells.
int draw_runs(ras_state* s, const dara_prim_cell* rec, const dara_cell_attr* a) {
    const std::int64_t nx = rec->columns, ny = rec->rows;
    // Finds grid point k, j, with k up to nx and j up to ny, straight from the origin rather than
    // by adding steps. Neighbouring quadrilaterals thus get identical corners and rounding does
    // not build up: an extent of 10 over 4 columns puts the borders at 0, 2, 5, 7 and 10. The
    // products are formed in 64 bits.
    auto corner = [&](std::int64_t k, std::int64_t j, std::int32_t* row, std::int32_t* col) {
        *row = clamp32(rec->px + std::int64_t(rec->row_x) * k / nx + std::int64_t(rec->col_x) * j / ny);
        *col = clamp32(rec->py + std::int64_t(rec->row_y) * k / nx + std::int64_t(rec->col_y) * j / ny);
    };
    ras_area_sides();
    for (std::int64_t j = 0; j < ny; j++) {
        std::int64_t k0 = 0;
        while (k0 < nx) {
            // Runs compare final colours, so bitonal cells also join up when colour0 equals
            // colour1. k1 is one past the run: colours A A B give the runs 0 to 2 and 2 to 3.
            const std::uint32_t colour = cell_at(rec, a, j, k0);
            std::int64_t k1 = k0 + 1;
            while (k1 < nx && cell_at(rec, a, j, k1) == colour) k1++;
            // Transparent runs are left out here, whereas draw_parallel passes the transparent
            // colour on to the renderer.
            if (!(a->h.transparency && colour == a->transparent_colour)) {
                // These are the fields ras_set_fill_attr compares against. If they were not
                // updated here, a later fill could skip its setter and be drawn in a cell's
                // colour.
                if (!s->fill_valid || colour != s->fill_colour) {
                    s->fill_valid = true;
                    s->fill_colour = colour;
                    swr_set_fill_color(static_cast<std::int32_t>(colour));
                }
                std::int32_t rows[4], cols[4];
                // The corners go round the outline in order; exchanging the last two would make
                // the sides cross.
                corner(k0, j, &rows[0], &cols[0]);
                corner(k1, j, &rows[1], &cols[1]);
                corner(k1, j + 1, &rows[2], &cols[2]);
                corner(k0, j + 1, &rows[3], &cols[3]);
                swr_draw_polygon(4, rows, cols);
            }
            k0 = k1;
        }
    }
    return 0;
}

}  // namespace

int ras_cell_array(void* device, void* argument, void* record) {
    auto* s = static_cast<ras_state*>(device);
    const auto* a = static_cast<const dara_cell_attr*>(argument);
    const auto* rec = static_cast<const dara_prim_cell*>(record);
    if (!s || !a || !rec) return DARA_ST_REFUSED;
    // Set before the test for an empty array, so a record without cells still changes the draw
    // mode and returns 0.
    ras_set_draw_mode(s, a->h.drawing_mode, ras_mode_value());
    // Both drawing paths divide by the column or row count and rely on this test.
    if (rec->columns < 1 || rec->rows < 1 || !rec->values) return 0;
    // Each vector needs at least one zero component; a vector of zero length therefore counts as
    // parallel too.
    const bool parallel = (rec->row_x == 0 || rec->row_y == 0) && (rec->col_x == 0 || rec->col_y == 0);
    return parallel ? draw_parallel(rec, a) : draw_runs(s, rec, a);
}
