// TIFF raster printing, the reading side: the image description from the
// TIFF tags, the resolution guess, the grey and palette maps, the colour
// correction (gamma tables, lightness) and the band reader that turns a
// rectangle of the image into 32-bit pixels 0xRRGGBB00 for the renderer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct tiff TIFF;
struct tiffprint_kept_tiles;
struct tiffprint_row_store;

// The largest image row (or tile) the print decodes, in bytes as stored: an
// image whose one row passes it is refused before anything is printed.
constexpr std::int64_t kTiffPrintRowBytes = std::int64_t{64} << 20;
// The most pages a TIFF print makes: a print of more is refused, with its
// count, before anything is printed.
constexpr int kTiffPrintMaxPages = 1000;
// The most bytes the rows kept for the pages across may take (packed).
constexpr std::int64_t kTiffPrintStoreBytes = std::int64_t{128} << 20;

struct tiffprint_desc {
    std::uint32_t width;
    std::uint32_t length;
    std::uint16_t bits;     // bits per sample as stored (at least 1)
    std::uint16_t samples;  // samples per pixel (at least 1)
    std::uint16_t photometric;
    std::uint16_t resolution_unit;
    float x_resolution;
    float y_resolution;
    std::uint32_t* colour_map;  // 0xRRGGBB00 entries (tracked block), or null
    int colour_map_entries;
    int tiled;
    std::uint32_t tile_width;
    std::uint32_t tile_length;
    int page;  // NewSubfileType has the page bit
    int resolution_guessed;
    tiffprint_kept_tiles* kept_tiles;  // a tiled file's tiles kept between bands (tiffprint_open's)
    tiffprint_row_store* row_store;    // a strip image's rows kept for the pages across (tiffprint_keep_rows)
};

// Opens the TIFF (libtiff's own messages silenced) and reads its tags. A
// compression the product does not decode (base/tiff_compression.h) and a
// layout the band reader cannot take (separate planes, bits per sample other
// than 1, 2, 4, 8 or 16, a palette without ColorMap, an unknown photometric
// or sample count, a row or tile larger than kTiffPrintRowBytes) are refused
// with a message naming them. The open handle, or
// null (not opened or refused). `resolution_across` is the request's, used
// when the file has no resolution unit.
TIFF* tiffprint_open(tiffprint_desc* desc, const char* path, int resolution_across, double* mm_per_pixel);
// Reads the tags into desc (the colour map included): 0, or -1 when the
// layout is refused (logged at level 300).
int tiffprint_read_tags(TIFF* tif, tiffprint_desc* desc, int resolution_across, double* mm_per_pixel);
// Closes the file and frees the colour map and the kept rows and tiles.
void tiffprint_close(TIFF* tif, tiffprint_desc* desc);

// For the pages across one stretch of image rows [y0, y1) of a strip image:
// while the first of them decodes its rows, the columns [x0, x1) of each
// later page's slice are kept, packed, so that the later pages take their
// rows from memory and no strip is decoded again for them. Past
// kTiffPrintStoreBytes the store is given up and the later pages decode
// their rows from the file again. An empty list (or a tiled image) keeps
// nothing. 0, or -1 when no store could be made (nothing is kept).
int tiffprint_keep_rows(tiffprint_desc* desc, long y0, long y1,
                        const std::vector<std::pair<long, long>>& slices);

// Dots per inch for a scanline of so many pixels (203 for an unknown width).
int tiffprint_guess_dpi(long pixels_per_scanline);
// 16 when any entry of the three 16-bit arrays exceeds 255, else 8.
int tiffprint_colormap_depth(int count, const std::uint16_t* red, const std::uint16_t* green,
                             const std::uint16_t* blue);

// The three gamma tables of 256 entries from the gamma percentages.
void tiffprint_gamma_tables(const int gamma[3], int tables[3][256]);
// True when the percentages leave every pixel as it is (100, and 0 or 100).
bool tiffprint_gamma_neutral(const int gamma[3]);
// One pixel through the tables, the lightness and the ink limit.
std::uint32_t tiffprint_adjust_pixel(std::uint32_t pixel, const int tables[3][256], double ink_limit,
                                     int include_black, double lightness);

// Samples of 1 to 8 bits (most significant first) as indexes into the map
// (an index beyond the map takes its last entry): `count` pixels to out.
void tiffprint_expand_rows(const unsigned char* samples, int bits, long first, long count,
                           const std::uint32_t* map, int entries, std::uint32_t* out);

// The pixels of the image rectangle [x0, x1) x [y0, y1): a tracked block of
// (x1 - x0) x (y1 - y0) pixels, turned by `turn` quarter turns: 1 sends
// column c of row r to (columns - 1 - c) x rows + r, 2 to (rows - 1 - r) x
// columns + (columns - 1 - c), 3 to c x rows + (rows - 1 - r); corrected when the gamma
// percentages are not neutral. Null when the rectangle is empty or outside the
// image, its size overflows, memory runs out or a read fails. Strips are
// decoded forward a row at a time: bands read in order decode each strip once,
// and a band that goes back restarts the strip of its first row; rows kept by
// tiffprint_keep_rows for a slice that holds the rectangle's columns are taken
// from memory. The tiles of a tile row that goes on below the band stay
// decoded for the next band (in the description, until tiffprint_close).
// `failure`, when given, gets the reason of a null answer: RDO_NO_MEMORY
// when memory ran out, else RDO_READ_FAILED.
std::uint32_t* tiffprint_read_band(TIFF* tif, const tiffprint_desc* desc, long x0, long y0, long x1, long y1,
                                   int turn, const int gamma[3], const int tables[3][256], double lightness,
                                   int include_black, int* failure = nullptr);

// ---- The print ----

#include "interpreter/front/dara_front.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/rdo.h"

// The state of one TIFF print: the panels, the output and the first failure.
struct tiffprint_job {
    int x_index = 0, x_count = 1;  // panels down the image length
    int y_index = 0, y_count = 1;  // panels across the image width
    int first_page = 1, last_page = 1;
    std::string output_path;
    std::string band_folder;
    rdo_data out{};
    int output_begun = 0;
    int output_failed = 0;  // no later band or page reaches the output layer
    // The image's cells a band draws could not be read: RDO_READ_FAILED or RDO_NO_MEMORY.
    int cells_failed = 0;
    int status = 0;
};

// Fills modelInfo from the request: format id, resolutions, option block, and
// colour type, raster model, compression and model number by format id.
void tiffprint_fill_model(modelInfo* m, const hrender_request* request);

// tiffprint_print's answer when the page range selects none of the pages.
constexpr int TIFFPRINT_NO_PAGE = 2;

// Prints the TIFF at `tiff_path` into `output` through the raster renderer
// and the output layer. `model`: the caller's modelInfo, or null for a local
// one; `band_folder` is the renderer's and the output layer's temporary
// folder; pages are the panels, first_page to last_page (1-based). 0, 1 when
// the TIFF cannot be opened or is refused, TIFFPRINT_NO_PAGE when the range
// selects no page (nothing is written), the renderer's status from opening
// or closing a page, or RDO_READ_FAILED when a band could not be read.
int tiffprint_print(const char* tiff_path, modelInfo* model, const char* output, const char* band_folder,
                    const hrender_request* request, double y_scale, double x_scale, int first_page,
                    int last_page, const char* profile_path);

// The renderer's band callback of the TIFF print (the context's user data is
// the tiffprint_job): 0, or -1 after a failure of the output layer.
int tiffprint_output_raster(void* output_context);
