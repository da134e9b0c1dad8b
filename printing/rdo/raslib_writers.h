// The PDF, GIF, CALS type 1 and BMP writers of the image-file driver. Each is
// a row of steps: open (create the file and write what precedes the pixels),
// row (take one output row), finish (write what follows and close the file)
// and discard (release after a failure, closing what is open).
#pragma once

#include <cstdint>
#include <string>

// The image a writer makes, as the image-file driver describes it.
struct raslib_out_image {
    const char* path;  // output path (UTF-8)
    int width;
    int height;
    int bits;     // bits per sample: 1, 4, 8, or 5 (15-bit RGB) / 8 with 3 samples
    int samples;  // samples per pixel: 1 or 3
    int resolution;
    const unsigned char* palette;  // R, G, B per entry (null without a palette)
    int palette_size;              // 0, 2, 16 or 256
    int code;                      // the writer's compression code
    int pdf_flag;                  // PDF: image data written raw, not as hexadecimal digits
    int quality;                   // PDF JPEG quality
};

// Output rows as the writers take them: (width x samples x bits + 7) / 8
// bytes; 1-bit pixels most significant bit first, 4-bit pixels high half
// first; 15-bit RGB as two bytes a pixel, for BMP the little-endian word
// 0RRRRRGG GGGBBBBB, for every other writer the big-endian word RRRRRGGG
// GGGBBBBB (six bits of green).
struct raslib_writer_ops {
    const char* name;
    // 0, -5 file not created, -1 memory, -7 encoder not started or header not written.
    int (*open)(const raslib_out_image* image, void** state);
    // 0, -7 the row was refused, -1 memory.
    int (*row)(void* state, const unsigned char* row);
    // Writes the end and closes the file; 0, -7 when anything of the file was
    // not written. The state is released.
    int (*finish)(void* state);
    // Releases the state after a failure (closes the file; safe with null).
    void (*discard)(void* state);
};

extern const raslib_writer_ops raslib_pdf_writer;
extern const raslib_writer_ops raslib_gif_writer;
extern const raslib_writer_ops raslib_cals_writer;
extern const raslib_writer_ops raslib_bmp_writer;

// The PDF file identifier comes from this generator: seeded from the clock at
// first use unless a seed is given, so tests can pin it.
void raslib_pdf_seed_id(std::uint32_t seed);
// A PDF string "(...)" of the text: bytes below 0x20, 0x7F and above as a
// backslash and three octal digits; "(", ")" and the backslash escaped.
std::string raslib_pdf_string(const char* text);

// ---- The rows of the image-file driver's writer table ----

#include "printing/rdo/raslib.h"

// The image the driver's record describes, written at `path`.
inline raslib_out_image raslib_describe(const raslib_image* img, const char* path) {
    raslib_out_image d{};
    d.path = path;
    d.width = img->width;
    d.height = img->height;
    d.bits = img->bits;
    d.samples = img->samples;
    d.resolution = img->resolution;
    d.palette = img->palette_size > 0 ? img->palette : nullptr;
    d.palette_size = img->palette_size;
    d.code = img->code;
    d.pdf_flag = img->pdf_flag;
    d.quality = img->jpeg_quality;
    return d;
}

// The four slots of a writer row over a writer's steps.
template <const raslib_writer_ops* Ops>
struct raslib_writer_slots {
    static int open(raslib_image* img, const char* path) {
        const raslib_out_image d = raslib_describe(img, path);
        img->writer_state = nullptr;
        return Ops->open(&d, &img->writer_state);
    }
    static int write_row(raslib_image* img) { return Ops->row(img->writer_state, img->row); }
    static int finish(raslib_image* img) {
        void* s = img->writer_state;
        img->writer_state = nullptr;
        return Ops->finish(s);
    }
    static void release(raslib_image* img) {
        void* s = img->writer_state;
        img->writer_state = nullptr;
        Ops->discard(s);
    }
};
