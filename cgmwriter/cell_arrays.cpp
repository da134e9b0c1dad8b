// CELL ARRAY: colour cells row by row, packed or run-length encoded, at a
// local colour precision of 1 to 32 bits.
#include <cstring>
#include <vector>

#include "base/be_numbers.h"
#include "cgmwriter/cell_data.h"
#include "cgmwriter/cgmlib_internal.h"

namespace {

constexpr long kPartitionRoom = 32766;

// Closes the partition at an even length when `ahead` more bytes would pass
// the room (values then start whole in the next partition).
void make_room(cgmlib_context* c, unsigned char** part, long ahead) {
    const long length = cgmlib_partition_length(*part);
    if ((length & 1) == 0 && length > 0 && length + ahead > kPartitionRoom) cgmlib_close_partition(c, part);
}

// Rows of 8 bits and more: packed values, or runs of equal cells whose
// lengths are integers at the integer precision (split at its largest value).
void byte_rows(cgmlib_context* c, unsigned char** part, const cgmlib_cells& cells, bool run_length) {
    const int bytes = cells.bits / 8, comps = cells.comps;
    const int cell_bytes = bytes * comps;
    const int count_bytes = c->encoding.integer_bits / 8;
    const std::int64_t max_run = (std::int64_t{1} << (c->encoding.integer_bits - 1)) - 1;
    unsigned char value[16];
    for (std::int64_t r = 0; r < cells.rows; ++r) {
        std::int64_t row_bytes = 0;
        std::int64_t i = 0;
        while (i < cells.per_row) {
            if (!run_length) {
                make_room(c, part, 2L * cell_bytes);
                cells.encode(r, i, value);
                cgmlib_e_bytes(c, value, part, cell_bytes);
                row_bytes += cell_bytes;
                ++i;
                continue;
            }
            std::int64_t n = 1;
            while (i + n < cells.per_row && n < max_run && cells.equal(r, i, i + n)) ++n;
            make_room(c, part, 3L * cell_bytes + 6);
            be_store(value, static_cast<std::uint64_t>(n), count_bytes);
            cells.encode(r, i, value + count_bytes);
            cgmlib_e_bytes(c, value, part, count_bytes + cell_bytes);
            row_bytes += count_bytes + cell_bytes;
            i += n;
        }
        if (row_bytes & 1) {
            const unsigned char zero = 0;
            cgmlib_e_bytes(c, &zero, part, 1);
        }
    }
}

// Rows of 1, 2 and 4 bits: the caller's bits, each row padded to 16 bits.
void bit_rows(cgmlib_context* c, unsigned char** part, const cgmlib_cells& cells) {
    const std::int64_t row_bits = cells.per_row * cells.comps * cells.bits;
    const std::int64_t padded = (row_bits + 15) / 16 * 2;
    std::vector<unsigned char> row(static_cast<std::size_t>(padded));
    for (std::int64_t r = 0; r < cells.rows; ++r) {
        std::memset(row.data(), 0, row.size());
        cgmlib_copy_bits(c, static_cast<const unsigned char*>(cells.data), r * row_bits, row.data(), 0,
                         row_bits);
        cgmlib_e_bytes(c, row.data(), part, padded);
    }
}

}  // namespace

int cell_array(cgmlib_context* c, const void* points3, int nx, int ny, int local_precision, int mode,
               const void* cells) {
    const char* source = "source\\cell_array";
    if (!c) return CGMLIB_NO_MEMORY;
    int status = cgmlib_check_element(c, CGMLIB_E_CELL_ARRAY);
    if (status != 0) return cgmlib_report_status(c, source, status);
    const bool direct = c->encoding.selection_mode == 1;
    const int bits = local_precision != 0 ? local_precision
                     : direct             ? c->encoding.color_bits
                                          : c->encoding.color_index_bits;
    // Counts below 1 would address the caller's data backwards: refused, as
    // are precisions without an encoding and sizes beyond 64-bit arithmetic.
    cgmlib_cells data;
    if (!points3 || !cells || nx < 1 || ny < 1 || (mode != 0 && mode != 1) ||
        !data.set(cells, bits, direct ? 3 : 1, nx, ny) || !c->encoding.integer_bits ||
        (c->encoding.integer_bits % 8) != 0)
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    const int p = c->profile;
    cgmlib_warn(c, source,
                (p == CGMLIB_MODEL && (nx > 2048 || ny > 2048)) ||
                    ((p == CGMLIB_ATA || p == CGMLIB_CALS) && (nx > 4096 || ny > 4096)) ||
                    (p == CGMLIB_PIP && std::int64_t{nx} * ny > 16777216) || (mode == 0 && bits < 8));
    const std::int64_t cells_count = std::int64_t{nx} * ny;
    const std::int64_t units =
        cells_count > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : 4 * cells_count + 4 * (cells_count / 32767 + 1);
    if (cgmlib_reserve(c, units > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : static_cast<int>(units)) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    // Rows below 8 bits are always packed, and say so: a run-length mode over
    // packed bits would misread.
    const int written_mode = bits < 8 ? 1 : mode;
    unsigned char* part = cgmlib_start(c, 4, 9);
    double corners[6];
    for (int i = 0; i < 6; ++i) {
        if (c->number_type == CGMLIB_INT32)
            corners[i] = static_cast<const std::int32_t*>(points3)[i];
        else if (c->number_type == CGMLIB_FLOAT32)
            corners[i] = static_cast<const float*>(points3)[i];
        else
            corners[i] = static_cast<const double*>(points3)[i];
    }
    cgmlib_e_vdc_d(c, corners, &part, 6);
    const int fixed[3] = {nx, ny, local_precision};
    cgmlib_e_int(c, fixed, &part, 3);
    cgmlib_e_enum(c, &written_mode, &part, 1);
    if (bits < 8)
        bit_rows(c, &part, data);
    else
        byte_rows(c, &part, data, written_mode == 0);
    status = cgmlib_end(c, source, part);
    if (status == 0 && c->output && cgmlib_flush(c) != 0) status = CGMLIB_WRITE;
    return cgmlib_report_status(c, source, status);
}
