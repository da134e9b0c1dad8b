// The PNG writer of the image-file driver (libpng). Every libpng call runs
// under its own jump point: a libpng error closes the file, destroys the
// structures and answers -1 (-7 while rows are written or the file is finished).
#include <png.h>

#include <cmath>
#include <csetjmp>

#include "base/dara_log.h"
#include "printing/rdo/raslib.h"

namespace {

// Writes an image as a PNG through libpng, one row a call. png_open creates the file, writes the
// header with any palette and resolution, and keeps the libpng structures and the stream in the
// image record; png_write_one then passes on img->row, and png_finish writes the end and closes. A
// libpng error after the header setup begins lands in the running step's setjmp branch, where
// png_drop frees everything and nulls the fields. Later rows or a finish then see a null png and
// return RDO_WRITE_FAILED, and png_release finds nothing left to free.
void png_drop(raslib_image* img) {
    auto* png = static_cast<png_structp>(img->png);
    auto* info = static_cast<png_infop>(img->png_info);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    img->png = img->png_info = nullptr;
    if (img->out) std::fclose(img->out);
    img->out = nullptr;
}

// Without a handler of its own libpng prints warnings to stderr; this one drops them and writing
// goes on.
void png_quiet_warning(png_structp, png_const_charp) {}

// libpng's errors are reported through the message log and jump back to the
// writer's call.
void png_report_error(png_structp png, png_const_charp text) {
    log_report(300, "libpng error: %s\n", text ? text : "");
    // libpng requires that an error handler never returns, so control leaves through the jump
    // buffer set last.
    png_longjmp(png, 1);
}

int png_open(raslib_image* img, const char* path) {
    img->out = raslib_open_file(path);
    if (!img->out) return RDO_OPEN_FAILED;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_report_error, png_quiet_warning);
    if (!png) {
        png_drop(img);
        return RDO_NO_MEMORY;
    }
    // Recorded at once, so that png_drop can free it if the next allocation fails.
    img->png = png;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_drop(img);
        return RDO_NO_MEMORY;
    }
    img->png_info = info;
    if (setjmp(png_jmpbuf(png))) {
        png_drop(img);
        return RDO_NO_MEMORY;
    }
    png_init_io(png, img->out);
    const bool palette = img->palette_size > 0;
    png_set_IHDR(png, info, static_cast<png_uint_32>(img->width), static_cast<png_uint_32>(img->height),
                 palette ? img->bits : 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color colours[256];
        for (int k = 0; k < img->palette_size; k++)
            colours[k] = {img->palette[k * 3], img->palette[k * 3 + 1], img->palette[k * 3 + 2]};
        png_set_PLTE(png, info, colours, img->palette_size);
    }
    // PNG counts pixels per metre, and a metre is 39.37 inches: 300 per inch gives 11811.
    png_uint_32 ppm = static_cast<png_uint_32>(std::lround(img->resolution * 39.37));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return 0;
}

int png_write_one(raslib_image* img) {
    auto* png = static_cast<png_structp>(img->png);
    if (!png) return RDO_WRITE_FAILED;
    if (setjmp(png_jmpbuf(png))) {
        png_drop(img);
        return RDO_WRITE_FAILED;
    }
    png_bytep rows[1] = {img->row};
    png_write_rows(png, rows, 1);
    return 0;
}

int png_finish(raslib_image* img) {
    auto* png = static_cast<png_structp>(img->png);
    if (!png) return RDO_WRITE_FAILED;
    if (setjmp(png_jmpbuf(png))) {
        png_drop(img);
        return RDO_WRITE_FAILED;
    }
    png_write_end(png, static_cast<png_infop>(img->png_info));
    auto* info = static_cast<png_infop>(img->png_info);
    png_destroy_write_struct(&png, &info);
    img->png = img->png_info = nullptr;
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
    int closed = std::fclose(img->out);
    img->out = nullptr;
    return closed == 0 ? 0 : RDO_WRITE_FAILED;
}

void png_release(raslib_image* img) {
    if (img->png || img->out) png_drop(img);
}

}  // namespace

const raslib_writer raslib_writer_png = {RASLIB_TYPE_PNG, RASLIB_PNG, "PNG",      png_open,
                                         png_write_one,   png_finish, png_release};
