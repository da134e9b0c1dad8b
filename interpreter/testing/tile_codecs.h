// Encoders of tile cells for tests, through the libraries themselves: PNG
// (libpng, any filter set and interlacing), baseline JPEG (libjpeg) and CCITT
// fax strips (libtiff's own encoder), and the parameters of the tile
// elements under the start precisions (16-bit integers, indexes and VDC,
// 8-bit colour indices, 16.16 fixed reals).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interpreter/testing/cgm_builder.h"

using Bytes = std::vector<std::uint8_t>;

// A PNG of `width` x `height` pixels from rows of packed samples (row after
// row, (width x channels x depth + 7) / 8 bytes each). `colour` is the PNG
// colour type; `filters` libpng's PNG_FILTER_* mask (0: the library's choice).
Bytes tile_png(int width, int height, int colour, int depth, const Bytes& rows, int filters = 0,
               bool interlaced = false, const Bytes& palette_rgb = {});
// A baseline JPEG of RGB rows (width x 3 bytes each).
Bytes tile_jpeg(int width, int height, const Bytes& rgb, int quality = 95);
// The data of one strip of a 1-bit min-is-white TIFF written by libtiff with
// `compression` (COMPRESSION_CCITTFAX4 or _CCITTFAX3) and T.4 options, from
// rows of (width + 7) / 8 bytes, read back with libtiff's raw strip read.
Bytes tile_fax(int width, int height, const Bytes& bits, int compression, std::uint32_t t4_options,
               const std::string& scratch_file);

// A PNG split as the tile elements carry it: the chunks before the first
// IDAT as structured data members (data type, byte count, chunk, a pad byte
// after an odd count), the rest of the chunk stream as the cells.
struct PngTile {
    Bytes record;  // the structured data record's contents
    Bytes cells;
};
PngTile tile_png_split(const Bytes& png);

// BEGIN TILE ARRAY parameters.
CgmParams tile_array(int x, int y, int path, int line, int tiles_path, int tiles_line, int cells_path,
                     int cells_line, double size_path, double size_line, int off_path, int off_line,
                     int image_path, int image_line);
// BITONAL TILE parameters: compression, padding, background and foreground
// indices, the structured data record and the cells.
CgmParams bitonal_tile(int type, int padding, int background, int foreground, const Bytes& record,
                       const Bytes& cells);
// TILE parameters: compression, padding, cell colour precision, record, cells.
CgmParams colour_tile(int type, int padding, int precision, const Bytes& record, const Bytes& cells);
