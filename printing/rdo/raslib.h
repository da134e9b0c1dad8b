// The image-file driver (rdo format id 23): each page becomes one image file
// of the image type. The rows are converted to the pixel format that the
// colour-space word asks for and handed row by row to the writer as the bands
// arrive: the file is opened at the page's first band (its height the page
// length) and finished when the page ends. A palette of 16 or 256 colours
// (made by Wu's colour quantization) needs every pixel of the page first:
// those pages are kept in a temporary row file and written when the page
// ends. When the job expects more than one page, every page's file is
// numbered as the PNM driver numbers them (rdo_page_path).
//
// modelInfo words: colour type (word 5: 0 or 4), the image type (word 8,
// RASLIB_TYPE_), the colour-space word (word 9, RASLIB_CS_ bits: the first set
// wins), the compression word (word 7: the writer's option, changed in place
// for PDF and PNG) and the resolution along (word 2).
#pragma once

#include <cstdint>
#include <cstdio>

#include "printing/rdo/rdo.h"

// Image types (the image type word).
constexpr int RASLIB_TYPE_GIF = 1;
constexpr int RASLIB_TYPE_JPEG = 2;
constexpr int RASLIB_TYPE_TIFF = 3;
constexpr int RASLIB_TYPE_PDF = 4;
constexpr int RASLIB_TYPE_CALS = 6;
constexpr int RASLIB_TYPE_PNG = 9;
constexpr int RASLIB_TYPE_BMP = 11;

// Colour-space bits (the colour-space word): the first set bit chooses.
constexpr int RASLIB_CS_BILEVEL = 0x02;
constexpr int RASLIB_CS_16 = 0x04;
constexpr int RASLIB_CS_256 = 0x08;
constexpr int RASLIB_CS_RGB15 = 0x20;
constexpr int RASLIB_CS_RGB24 = 0x40;

// Writer kinds of the image record.
enum raslib_kind {
    RASLIB_BMP = 0,
    RASLIB_CALS = 1,
    RASLIB_GIF = 2,
    RASLIB_JPEG = 3,
    RASLIB_PDF = 4,
    RASLIB_PNG = 5,
    RASLIB_TIFF = 6
};

struct raslib_wu;

// The image record: the driver data of format 23, a tracked block made zeroed
// by verify. The writers read the geometry and palette and write img->row.
struct raslib_image {
    std::FILE* out;              // the writer's output file, when it opens one itself (raslib_open_file)
    int bits;                    // bits per sample: 1, 4, 8, 5 (15-bit RGB) or 8
    int samples;                 // samples per pixel: 1 or 3
    int resolution;              // dots per inch (the resolution along)
    int width;                   // pixels per row of the current page
    int height;                  // rows of the current page
    char* job_name;              // UTF-8 copy of the job name (tracked), or null
    int kind;                    // raslib_kind
    int code;                    // the writer's compression code
    int palette_size;            // 0, 2, 16 or 256
    unsigned char palette[768];  // R, G, B per entry
    int colour_space;            // the chosen RASLIB_CS_ bit
    int image_type;              // RASLIB_TYPE_
    int row_fd;                  // the temporary row file (16 and 256 colours only), -1 when none
    std::int64_t in_row_bytes;   // bytes of one input row: a band row as stored in the row file
    std::int64_t rows_stored;    // rows of the current page in the row file
    unsigned char* in_row;       // one input row (C runtime heap)
    int page_open;               // 1 while the writer holds the current page's file
    unsigned char* row;          // the output row buffer (raslib_alloc_row)
    std::int64_t row_bytes;      // its size: ((width x samples x bits + 31) / 32) x 4
    long rows_done;              // rows handed to the writer
    void* png;                   // libpng write structure
    void* png_info;              // libpng info structure
    void* writer_state;          // JPEG: the compress structure; GIF, PDF, CALS, BMP: their own
    void* jpeg_err;              // the JPEG error manager and its jump buffer
    int jpeg_quality;            // 0 to 100
    int jpeg_smoothing;          // 0
    int pdf_flag;                // the PDF option flag (compression word of 10 or more)
    int pages_written;           // image files finished so far
    raslib_wu* quantizer;        // the colour quantizer of the current page
    std::int64_t rows_scanned;   // rows of the next page given to the quantizer by the first look
    const char* path;            // the path of the file being written (owned by the driver)
};

// A writer: one row per image type, in its own file. A row whose open is null
// is not part of this build (verify answers -13).
struct raslib_writer {
    int image_type;  // RASLIB_TYPE_
    int kind;        // raslib_kind
    const char* name;
    // Opens the output at `path` and writes the header: 0, -5 (not opened),
    // -1, -16 or the writer's own code.
    int (*open)(raslib_image* img, const char* path);
    // Writes img->row (img->row_bytes bytes, the row img->rows_done): 0, -7 or -1.
    int (*write_row)(raslib_image* img);
    // Finishes the file after the last row (0 or a status) and closes it.
    int (*finish)(raslib_image* img);
    // Frees what the writer still holds after a failure (may be null).
    void (*release)(raslib_image* img);
};

extern const raslib_writer raslib_writer_gif;
extern const raslib_writer raslib_writer_jpeg;
extern const raslib_writer raslib_writer_tiff;
extern const raslib_writer raslib_writer_pdf;
extern const raslib_writer raslib_writer_cals;
extern const raslib_writer raslib_writer_png;
extern const raslib_writer raslib_writer_bmp;

// The writer of an image type, or null for a type that has none.
const raslib_writer* raslib_writer_for(int image_type);

// ---- The driver's slots ----
int rdo_raslib_verify_params(swr_output_ctx* ctx, rdo_data* o);
int rdo_raslib_begin_raster(swr_output_ctx* ctx, rdo_data* o);
int rdo_raslib_write(swr_output_ctx* ctx, rdo_data* o);
int rdo_raslib_end_page(swr_output_ctx* ctx, rdo_data* o);
int rdo_raslib_end_raster(swr_output_ctx* ctx, rdo_data* o);
int rdo_raslib_free_memory(swr_output_ctx* ctx, rdo_data* o);

// ---- Helpers shared by the writers ----
// Opens a UTF-8 path with the mode "wb": the file or null.
std::FILE* raslib_open_file(const char* path);
// Hands img->row to the writer and counts it: the writer's status.
int raslib_write_row(raslib_image* img, const raslib_writer* writer);
// (Re)allocates the output row buffer for the image's width, samples and
// bits (C runtime heap): 0 or -1.
int raslib_alloc_row(raslib_image* img);
// Packs 15-bit RGB: the top five bits of each channel; little-endian
// 0RRRRRGG GGGBBBBB for BMP (little_endian != 0), otherwise the big-endian
// RRRRRGGG GGGBBBBB with six bits of green. `rgb` holds `pixels` x 3 bytes.
void raslib_pack_rgb15(const unsigned char* rgb, int pixels, int little_endian, unsigned char* out);

// ---- Wu's colour quantizer ----
// Histogram in 33 x 33 x 33 cumulative moment cells of five bits a channel.
raslib_wu* raslib_wu_new();  // null without memory
void raslib_wu_free(raslib_wu* q);
// Adds `pixels` RGB triples.
void raslib_wu_add(raslib_wu* q, const unsigned char* rgb, std::int64_t pixels);
// Splits into at most `colours` boxes (16 or 256) and fills the palette: the
// rounded mean colour per box, black for an empty box, white beyond the last.
// Answers the number of boxes made.
int raslib_wu_build(raslib_wu* q, int colours, unsigned char palette[768]);
// The palette index of an RGB colour (its cell's box), after raslib_wu_build.
int raslib_wu_index(const raslib_wu* q, unsigned char r, unsigned char g, unsigned char b);
