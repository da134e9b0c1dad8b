// Tile arrays: BEGIN TILE ARRAY, BITONAL TILE, TILE and END TILE ARRAY. The
// state of the open array, the decoders of the compressed cells (one row of
// the codec table per compression type) and the bit helpers they share.
#pragma once

#include <cstdint>

#include "interpreter/manager/dara_device.h"

// The open tile array (one per interpreter, cleared by dara_tile_array_reset).
struct dara_tile_state {
    double position[2];     // VDC point where the image starts
    int path_direction;     // cell path direction: 0, 1, 2, 3 for 0, 90, 180, 270 degrees
    int line_direction;     // line progression: 0 for +90 degrees from the path, 1 for +270
    int tiles_path;         // tiles in the path direction
    int tiles_line;         // tiles in the line direction
    int cells_path;         // cells per tile in the path direction
    int cells_line;         // cells per tile in the line direction
    double cell_size_path;  // cells per VDC unit along the path
    double cell_size_line;  // cells per VDC unit along the line
    int offset_path;        // cells of the first tile column that lie before the image
    int offset_line;        // cells of the first tile row that lie before the image
    int image_path;         // image size in cells along the path
    int image_line;         // ... along the line
    int current_path;       // the tile that the next tile element fills
    int current_line;
    int open;           // 1 between BEGIN and END TILE ARRAY
    void* raster;       // the current tile's cells while a tile is drawn (tracked)
    int bitonal;        // the current tile raster is a bit raster
    int trailing_path;  // tiles x cells per tile - image offset - image cells
    int trailing_line;
    std::int64_t unbacked;  // cells of this array's decoded tiles that their data could not fill
};
extern dara_tile_state dara_tile_array;

// Statuses of the tile handling besides the slot's own.
constexpr int DARA_ST_TILE_NO_PNG_INFO = 146;  // the PNG library gave no information structure
constexpr int DARA_ST_TILE_COMPRESSION = 312;  // a compression type this reader does not decode
// Tiles larger than this many cells (4,096 x 4,096) are refused by BEGIN TILE
// ARRAY: producers write tiles of 256 to 1,024 cells a side, and a tile's
// raster is allocated and walked whole.
constexpr std::int64_t DARA_TILE_MAX_CELLS = std::int64_t(1) << 24;

// ---- decoders ----

// What a decoder is asked for.
constexpr int DARA_TILE_WANT_BITS = 0;   // a bit raster (one bit a cell: 1 the foreground colour)
constexpr int DARA_TILE_WANT_INDEX = 1;  // colour indices
constexpr int DARA_TILE_WANT_RGB = 2;    // direct colour

struct dara_tile_job {
    int type;                     // the compression type
    int cells;                    // cells per tile row (the tile's full width, as producers write it)
    int rows;                     // rows to deliver: the tile's rows up to its last drawn one
    int row_cells;                // cells of a row padded by the row padding indicator (CCITT, uncompressed)
    int bits;                     // bits per component of the tile's cells
    int comps;                    // components per cell: 1 (bits, index) or 3 (direct colour)
    int want;                     // DARA_TILE_WANT_*
    int run_bits;                 // run count precision (run-length)
    const unsigned char* params;  // the method-specific parameters (binary structured data record)
    std::int64_t params_length;
    int clear_text;  // the element was clear text (no structured data members)
};

// How the samples of a decoded raster become colours.
constexpr int DARA_TILE_SAMPLES_VALUE = 0;  // the tile's own values: indices, or direct colour in the
                                            // colour value extent, or bits
constexpr int DARA_TILE_SAMPLES_RGB8 = 1;   // red, green, blue from 0 to 255 (16-bit: the high byte)
constexpr int DARA_TILE_SAMPLES_GREY8 = 2;  // one grey level from 0 to 255 (16-bit: the high byte)

// A decoded raster: rows of `samples` samples of `bits` bits a cell, each row
// starting `stride_bits` after the previous one. The data are a tracked block
// that the caller frees.
struct dara_tile_out {
    unsigned char* data;
    std::int64_t length;       // bytes
    std::int64_t stride_bits;  // bits from one row to the next
    int rows;                  // rows delivered
    int cells;                 // cells a row holds
    int bits;                  // 1, 2, 4, 8 or 16
    int samples;               // samples a cell (the first one or three are used)
    int kind;                  // DARA_TILE_SAMPLES_*
    const char* reason;        // why a decode failed (static text)
};

// A decoder: 0 with *out filled; a negative value when the cells do not
// decode (the tile is then drawn in one colour, black); a status above 0
// (161, 301, 146) that the tile element returns without drawing.
using dara_tile_decoder = int (*)(const dara_tile_job& job, const unsigned char* data, std::int64_t length,
                                  dara_tile_out* out);

// The codec table: one row per compression type that has cells to decode.
struct dara_tile_codec {
    int type;
    const char* name;
    dara_tile_decoder decode;
};
// The row of a compression type, or null.
const dara_tile_codec* dara_tile_codec_find(int type);

// Allocates a zero-filled tracked block for a decoded raster of `rows` rows
// of `stride_bits` bits; false (301 for the caller) when it is too large or
// memory is short.
bool dara_tile_out_alloc(dara_tile_out* out, std::int64_t stride_bits, int rows);

// CCITT fax data through the TIFF library's codec, in memory: type 2 T.6
// (Group 4), 3 T.4 one-dimensional, 4 T.4 two-dimensional, both with fill
// bits. Decodes `rows` rows of `width` cells of `bits` bits into `output`
// (rows x ((width x bits + 7) / 8) bytes); a row that fails takes the last
// good one (zero before the first); stops after the tile's rows. Returns the
// rows that decoded, -1 for another type, -2 when the codec cannot be set up.
int dara_ccitt_decode(int type, int photometric, int width, int rows, int bits, int resolution, int samples,
                      const unsigned char* data, std::int64_t length, unsigned char* output,
                      std::int64_t* output_length);

// Baseline JPEG through the JPEG library, into `rows` rows of `width` x
// `components` bytes (red, green, blue for 3 components). A JPEG of another
// size is cut or padded with zero to the rows; grey images are expanded by
// the library. 0 on success, 1 on a library error or a header that is not
// whole (the library's message goes to the message log).
int dara_decomp(int width, int rows, int bits, int components, const unsigned char* data, std::int64_t length,
                unsigned char* output, std::int64_t* output_length);

// The decoders of the table.
int dara_tile_decode_ccitt(const dara_tile_job&, const unsigned char*, std::int64_t, dara_tile_out*);
int dara_tile_decode_plain(const dara_tile_job&, const unsigned char*, std::int64_t, dara_tile_out*);
int dara_tile_decode_runs(const dara_tile_job&, const unsigned char*, std::int64_t, dara_tile_out*);
int dara_tile_decode_jpeg(const dara_tile_job&, const unsigned char*, std::int64_t, dara_tile_out*);
int dara_tile_decode_png(const dara_tile_job&, const unsigned char*, std::int64_t, dara_tile_out*);

// Copies `count` bits from bit `src_bit` of `src` to bit `dst_bit` of `dst`,
// most significant bit first.
void dara_bits_set(std::int64_t dst_bit, std::int64_t src_bit, const unsigned char* src, unsigned char* dst,
                   std::int64_t count);
// Clears `count` bits from bit `bit` of `data`.
void dara_bits_clear(std::int64_t bit, std::int64_t count, unsigned char* data);
