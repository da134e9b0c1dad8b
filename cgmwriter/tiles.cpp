// Tile arrays: BEGIN and END TILE ARRAY, TILE and BITONAL TILE with their
// method parameter records, run-length rows encoded here.
#include <cstring>
#include <string>
#include <vector>

#include "cgmwriter/cell_data.h"
#include "cgmwriter/cgmlib_internal.h"
#include "cgmwriter/sdr.h"

namespace {

constexpr int kRunMax = 255;

int finish_and_flush(cgmlib_context* c, const char* source, unsigned char* part) {
    int status = cgmlib_end(c, source, part);
    if (status == 0 && c->output && cgmlib_flush(c) != 0) status = CGMLIB_WRITE;
    return cgmlib_report_status(c, source, status);
}

// Runs of at most 255 equal cells, each row on its own: a count byte, then
// the cell (components of 8 bits and more big-endian, smaller ones packed
// into whole bytes).
std::string run_rows(const cgmlib_cells& cells) {
    std::string out;
    const int value_bytes =
        cells.bits >= 8 ? cells.bits / 8 * cells.comps : (cells.bits * cells.comps + 7) / 8;
    unsigned char value[16];
    for (std::int64_t r = 0; r < cells.rows; ++r) {
        std::int64_t i = 0;
        while (i < cells.per_row) {
            std::int64_t n = 1;
            while (i + n < cells.per_row && n < kRunMax && cells.equal(r, i, i + n)) ++n;
            out.push_back(static_cast<char>(n));
            if (cells.bits >= 8) {
                cells.encode(r, i, value);
            } else {
                std::memset(value, 0, sizeof value);
                for (int k = 0; k < cells.comps; ++k) {
                    const std::uint32_t v = cells.value(r, i, k);
                    for (int b = 0; b < cells.bits; ++b)
                        if ((v >> (cells.bits - 1 - b)) & 1) {
                            const int bit = k * cells.bits + b;
                            value[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
                        }
                }
            }
            out.append(reinterpret_cast<const char*>(value), static_cast<std::size_t>(value_bytes));
            i += n;
        }
    }
    return out;
}

struct TileArgs {
    int type, padding, precision;
    const int* background;  // BITONAL TILE's colours, null for TILE
    const int* foreground;
    const void* params;
    const void* data;
    int length, cells_per_row, rows;
};

int tile_element(cgmlib_context* c, const char* source, bool bitonal, const TileArgs& a) {
    if (!c) return CGMLIB_NO_MEMORY;
    int status = cgmlib_check_element(c, bitonal ? CGMLIB_E_BITONAL_TILE : CGMLIB_E_TILE);
    if (status != 0) return cgmlib_report_status(c, source, status);
    if (a.length < 0 || (a.length > 0 && !a.data) || (bitonal && (!a.background || !a.foreground)))
        return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    // The method parameter record by compression type.
    std::string record;
    if (a.type == 6) {
        const int eight = 8;
        vu_e_sdre(c, &eight, SDR_IN_LONG, &record, SDR_I, 1, &c->encoding, nullptr);
    } else if (a.type == 7 && !bitonal) {
        if (!a.params) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
        const int* p = static_cast<const int*>(a.params);
        vu_e_sdre(c, p, SDR_IN_LONG, &record, SDR_IX, 1, &c->encoding, nullptr);
        vu_e_sdre(c, p + 1, SDR_IN_LONG, &record, SDR_IX, 1, &c->encoding, nullptr);
    } else if (a.type == 9) {
        if (!a.params) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
        char ihdr[26] = {};
        std::memcpy(ihdr, a.params, 25);
        vu_e_sdre(c, ihdr, SDR_IN_CHAR, &record, SDR_BS, 26, &c->encoding, nullptr);
    }
    // Run-length cells are encoded from the caller's rows, which must all be there.
    std::string runs;
    if (a.type == 6) {
        cgmlib_cells cells;
        const int comps = !bitonal && c->encoding.selection_mode == 1 ? 3 : 1;
        if (!cells.set(a.data, bitonal ? 1 : a.precision, comps, a.cells_per_row, a.rows))
            return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
        const std::int64_t values = std::int64_t{a.cells_per_row} * a.rows * comps;
        const std::int64_t need =
            cells.bits < 8 ? (values * cells.bits + 7) / 8 : values * cells.caller_size();
        if (a.length < need) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
        try {
            runs = run_rows(cells);
        } catch (const std::bad_alloc&) {
            return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
        }
    }
    cgmlib_warn(c, source, a.type < 0 || a.type > (bitonal ? 6 : 9));
    if (!bitonal && c->in_tile_array) {
        ++c->tile_progress[4];
        cgmlib_warn(
            c, source,
            std::int64_t{c->tile_progress[4]} > std::int64_t{c->tile_progress[0]} * c->tile_progress[1]);
    }
    const std::int64_t units = std::int64_t{a.length} + 100;
    if (cgmlib_reserve(c, units > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : static_cast<int>(units)) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, 4, bitonal ? 28 : 29);
    // The method parameters that did not fit count as the element's.
    if (!record.empty()) c->overflow_count = c->record_overflow;
    c->record_overflow = 0;
    cgmlib_e_index(c, &a.type, &part, 1);
    cgmlib_e_int(c, &a.padding, &part, 1);
    if (bitonal) {
        for (const int* colour : {a.background, a.foreground}) {
            const int co[4] = {colour[0], colour[0], colour[1], colour[2]};
            cgmlib_e_co(c, co, &part);
        }
    } else {
        cgmlib_e_int(c, &a.precision, &part, 1);
    }
    cgmlib_e_string(c, reinterpret_cast<const unsigned char*>(record.data()), &part,
                    static_cast<long>(record.size()));
    if (a.type == 6)
        cgmlib_e_bytes(c, reinterpret_cast<const unsigned char*>(runs.data()), &part,
                       static_cast<std::int64_t>(runs.size()));
    else
        cgmlib_e_bytes(c, static_cast<const unsigned char*>(a.data), &part, a.length);
    return finish_and_flush(c, source, part);
}

}  // namespace

int begin_tile_array(cgmlib_context* c, double x, double y, int cell_path, int line_progression,
                     int tiles_path, int tiles_line, int cells_path, int cells_line, double size_path,
                     double size_line, int offset_path, int offset_line, int image_path, int image_line) {
    const char* source = "source\\begin_tile_array";
    if (!c) return CGMLIB_NO_MEMORY;
    const int status = cgmlib_check_element(c, CGMLIB_E_BEGIN_TILE_ARRAY);
    if (status != 0) return cgmlib_report_status(c, source, status);
    if (c->profile == CGMLIB_ATA || c->profile == CGMLIB_WEBCGM)
        cgmlib_warn(c, source, tiles_path > 64 || tiles_line > 64);
    else
        cgmlib_warn(c, source, cells_path > 1024 || cells_line > 1024);
    c->tile_progress[0] = tiles_path;
    c->tile_progress[1] = tiles_line;
    c->tile_progress[2] = cells_path;
    c->tile_progress[3] = cells_line;
    c->tile_progress[4] = 0;
    c->in_tile_array = 1;
    if (cgmlib_reserve(c, 136) != 0) return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, 0, 19);
    const double position[2] = {x, y};
    cgmlib_e_vdc_d(c, position, &part, 2);
    const int directions[2] = {cell_path, line_progression};
    cgmlib_e_enum(c, directions, &part, 2);
    const int counts[4] = {tiles_path, tiles_line, cells_path, cells_line};
    cgmlib_e_int(c, counts, &part, 4);
    const double sizes[2] = {size_path, size_line};
    cgmlib_e_real(c, sizes, &part, 2);
    const int image[4] = {offset_path, offset_line, image_path, image_line};
    cgmlib_e_int(c, image, &part, 4);
    return cgmlib_report_status(c, source, cgmlib_end(c, source, part));
}

int end_tile_array(cgmlib_context* c) {
    if (!c) return CGMLIB_NO_MEMORY;
    const int status = cgmlib_check_element(c, CGMLIB_E_END_TILE_ARRAY);
    if (status != 0) return cgmlib_report_status(c, "source\\end_tile_array", status);
    c->in_tile_array = 0;
    return cgmlib_empty_element(c, CGMLIB_E_END_TILE_ARRAY, 0, 20, "source\\end_tile_array", false);
}

int tile(cgmlib_context* c, int type, int row_padding, int precision, const void* params, const void* data,
         int length, int cells_per_row, int rows) {
    return tile_element(
        c, "source\\tile", false,
        {type, row_padding, precision, nullptr, nullptr, params, data, length, cells_per_row, rows});
}

int bitonal_tile(cgmlib_context* c, int type, int row_padding, const int* background, const int* foreground,
                 const void* params, const void* data, int length, int cells_per_row, int rows) {
    return tile_element(
        c, "source\\bitonal_tile", true,
        {type, row_padding, 1, background, foreground, params, data, length, cells_per_row, rows});
}

int bitonal_tile_rgb(cgmlib_context* c, int type, int row_padding, const int* background_rgb,
                     const int* foreground_rgb, const void* params, const void* data, int length,
                     int cells_per_row, int rows) {
    if (!background_rgb || !foreground_rgb)
        return cgmlib_report_status(c, "source\\bitonal_tile", c ? CGMLIB_PARAMETER : CGMLIB_NO_MEMORY);
    const int bg[4] = {background_rgb[0], background_rgb[1], background_rgb[2], 255};
    const int fg[4] = {foreground_rgb[0], foreground_rgb[1], foreground_rgb[2], 255};
    return bitonal_tile(c, type, row_padding, bg, fg, params, data, length, cells_per_row, rows);
}
