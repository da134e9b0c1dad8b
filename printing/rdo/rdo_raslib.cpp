// The image-file driver (format 23): verify, and the rows of each page handed
// to the writer of the image type as the bands arrive (the file is opened at
// the page's first band and finished at its end). A palette of 16 or 256
// colours is built from every pixel of the page before the first row can be
// written: from the print run's first look at the page's bands (or from the
// page's one band); a banded page without that first look keeps its rows in
// a temporary row file until the page ends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/raslib.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"

namespace {

raslib_image* image_of(rdo_data* o) {
    return static_cast<raslib_image*>(o->driver_data);
}

// The first set colour-space bit and its pixel format.
struct ColourSpace {
    int bit, bits, samples;
};
constexpr ColourSpace kColourSpaces[] = {{RASLIB_CS_BILEVEL, 1, 1},
                                         {RASLIB_CS_16, 4, 1},
                                         {RASLIB_CS_256, 8, 1},
                                         {RASLIB_CS_RGB15, 5, 3},
                                         {RASLIB_CS_RGB24, 8, 3}};

const char* type_name(int image_type) {
    const raslib_writer* w = raslib_writer_for(image_type);
    return w ? w->name : "image";
}

// Bytes of one input row (as taken from the band, and as stored in the row
// file): bilevel rows of 1 bit, others 3 bytes a pixel, padded to 32 bits.
std::int64_t stored_row_bytes(int colour_space, std::int64_t width) {
    if (colour_space == RASLIB_CS_BILEVEL) return (width + 31) / 32 * 4;
    return (width * 24 + 31) / 32 * 4;
}

// A palette of 16 or 256 colours is made from the whole page before its
// first row is written (JPEG takes 256 colours as RGB and needs none).
bool needs_palette(const raslib_image* img) {
    return (img->colour_space == RASLIB_CS_16 || img->colour_space == RASLIB_CS_256) &&
           img->kind != RASLIB_JPEG;
}

int read_all(int fd, void* buf, std::int64_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    std::int64_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, static_cast<std::size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got == n ? 0 : -1;
}

int write_all(int fd, const void* buf, std::int64_t n) {
    auto* p = static_cast<const unsigned char*>(buf);
    std::int64_t put = 0;
    while (put < n) {
        ssize_t w = ::write(fd, p + put, static_cast<std::size_t>(n - put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        put += w;
    }
    return 0;
}

// The pixel format handed to the writer: 15-bit RGB is packed only for the
// writers that store it (BMP, PDF); PNG, TIFF and JPEG take 8-bit RGB, and
// JPEG takes 256 colours as 8-bit RGB too.
void output_format(raslib_image* img) {
    switch (img->colour_space) {
        case RASLIB_CS_BILEVEL:
            img->bits = 1, img->samples = 1;
            break;
        case RASLIB_CS_16:
            img->bits = 4, img->samples = 1;
            break;
        case RASLIB_CS_256:
            img->bits = 8, img->samples = img->kind == RASLIB_JPEG ? 3 : 1;
            break;
        case RASLIB_CS_RGB15:
            if (img->kind == RASLIB_BMP || img->kind == RASLIB_PDF)
                img->bits = 5, img->samples = 3;
            else
                img->bits = 8, img->samples = 3;
            break;
        default:
            img->bits = 8, img->samples = 3;
            break;
    }
}

// Row r of the band as an input row: the plane-0 row for bilevel images
// (zero beyond it), else R, G, B of each 32-bit pixel (zero padding).
int band_row(raslib_image* img, rdo_data* o, const swr_band_desc* d, std::int64_t r, unsigned char* out) {
    const std::int64_t w = img->width;
    const std::int64_t row_bytes = stored_row_bytes(img->colour_space, w);
    if (img->colour_space == RASLIB_CS_BILEVEL) {
        const auto* plane = reinterpret_cast<const unsigned char*>(d->planes[0]);
        if (!plane) return -1;
        o->planes[0] = d->planes[0];
        std::int64_t stride = static_cast<std::int64_t>(d->words_per_row) * 2;
        const std::int64_t n = std::min(stride, row_bytes);
        if (d->words_as_drawn)
            swr_copy_plane_row_in_output_order(out, plane + r * stride, n);
        else
            std::memcpy(out, plane + r * stride, static_cast<std::size_t>(n));
        if (n < row_bytes) std::memset(out + n, 0, static_cast<std::size_t>(row_bytes - n));
        return 0;
    }
    const std::uint32_t* px = d->band32;
    if (!px) return -1;
    px += r * w;
    std::memset(out + w * 3, 0, static_cast<std::size_t>(row_bytes - w * 3));
    for (std::int64_t x = 0; x < w; x++) {
        const std::uint32_t p = px[x];
        out[x * 3] = static_cast<unsigned char>(p >> 24);
        out[x * 3 + 1] = static_cast<unsigned char>(p >> 16);
        out[x * 3 + 2] = static_cast<unsigned char>(p >> 8);
    }
    return 0;
}

// Converts an input row into the output row (img->row) and hands it to the writer.
int hand_over(raslib_image* img, const raslib_writer* writer, const unsigned char* in) {
    unsigned char* out = img->row;
    const int w = img->width;
    if (img->colour_space == RASLIB_CS_BILEVEL || (img->bits == 8 && img->samples == 3)) {
        const std::int64_t n = std::min(stored_row_bytes(img->colour_space, w), img->row_bytes);
        std::memcpy(out, in, static_cast<std::size_t>(n));
        if (n < img->row_bytes) std::memset(out + n, 0, static_cast<std::size_t>(img->row_bytes - n));
    } else if (img->bits == 5) {
        std::memset(out, 0, static_cast<std::size_t>(img->row_bytes));
        raslib_pack_rgb15(in, w, img->kind == RASLIB_BMP, out);
    } else if (img->bits == 8) {
        for (int x = 0; x < w; x++)
            out[x] = static_cast<unsigned char>(
                raslib_wu_index(img->quantizer, in[x * 3], in[x * 3 + 1], in[x * 3 + 2]));
    } else {
        std::memset(out, 0, static_cast<std::size_t>(img->row_bytes));
        for (int x = 0; x < w; x++) {
            int k = raslib_wu_index(img->quantizer, in[x * 3], in[x * 3 + 1], in[x * 3 + 2]) & 0x0F;
            out[x / 2] |= static_cast<unsigned char>(x % 2 ? k : k << 4);
        }
    }
    return raslib_write_row(img, writer);
}

// The (re)sized input row buffer.
int alloc_in_row(raslib_image* img) {
    const std::int64_t bytes = std::max<std::int64_t>(4, stored_row_bytes(img->colour_space, img->width));
    if (img->in_row && img->in_row_bytes == bytes) return 0;
    void* p = std::realloc(img->in_row, static_cast<std::size_t>(bytes));
    if (!p) return RDO_NO_MEMORY;
    img->in_row = static_cast<unsigned char*>(p);
    img->in_row_bytes = bytes;
    return 0;
}

// The file of the next page: the output path, numbered when the job has more than one page.
std::string page_path(const rdo_data* o, const raslib_image* img) {
    std::string path = o->output_path ? o->output_path : "";
    if (o->pages_expected > 1 || img->pages_written > 0)
        path = rdo_page_path(path.c_str(), img->pages_written + 1);
    return path;
}

// Opens the writer on the current page (img->width x img->height): the pixel
// format, the palette (16 and 256 colours: from the rows the first look gave
// the quantizer, else from the row file), the header and the output row
// buffer. The writer is released on a failure.
int open_page(raslib_image* img, const char* path) {
    const raslib_writer* writer = raslib_writer_for(img->image_type);
    if (!writer || !writer->open) return RDO_NO_WRITER;
    img->path = path;
    output_format(img);
    if (alloc_in_row(img) != 0) return RDO_NO_MEMORY;
    const bool indexed = img->samples == 1 && img->bits > 1;
    img->palette_size = 0;
    if (img->colour_space == RASLIB_CS_BILEVEL) {
        img->palette_size = 2;
        std::memset(img->palette, 0, sizeof img->palette);
        img->palette[0] = img->palette[1] = img->palette[2] = 0xFF;
    } else if (indexed && img->rows_scanned > 0) {
        img->rows_scanned = 0;
        img->palette_size = img->bits == 4 ? 16 : 256;
        raslib_wu_build(img->quantizer, img->palette_size, img->palette);
    } else if (indexed) {
        if (img->row_fd < 0 || ::lseek(img->row_fd, 0, SEEK_SET) != 0) return RDO_END_FAILED;
        raslib_wu_free(img->quantizer);
        img->quantizer = raslib_wu_new();
        if (!img->quantizer) return RDO_NO_MEMORY;
        for (std::int64_t r = 0; r < img->rows_stored; r++) {
            if (read_all(img->row_fd, img->in_row, img->in_row_bytes) != 0) return RDO_END_FAILED;
            raslib_wu_add(img->quantizer, img->in_row, img->width);
        }
        img->palette_size = img->bits == 4 ? 16 : 256;
        raslib_wu_build(img->quantizer, img->palette_size, img->palette);
        if (::lseek(img->row_fd, 0, SEEK_SET) != 0) return RDO_END_FAILED;
    }
    int status = writer->open(img, path);
    img->path = nullptr;
    if (status == 0 && raslib_alloc_row(img) != 0) status = RDO_NO_MEMORY;
    if (status != 0) {
        if (writer->release) writer->release(img);
        return status;
    }
    img->rows_done = 0;
    img->page_open = 1;
    return 0;
}

// Ends the open page: rows the bands did not cover are handed over blank
// (white), then the writer finishes its file.
int finish_page(raslib_image* img) {
    const raslib_writer* writer = raslib_writer_for(img->image_type);
    img->page_open = 0;
    img->pages_written++;
    int status = 0;
    if (img->rows_done < img->height) {
        const unsigned char blank = img->colour_space == RASLIB_CS_BILEVEL ? 0x00 : 0xFF;
        std::memset(img->in_row, blank, static_cast<std::size_t>(img->in_row_bytes));
        while (status == 0 && img->rows_done < img->height) status = hand_over(img, writer, img->in_row);
    }
    if (status != 0) {
        if (writer->release) writer->release(img);
        return status;
    }
    return writer->finish(img);
}

// The page kept in the row file (16 and 256 colours) written as one image file.
int write_stored_page(raslib_image* img, const char* path) {
    const raslib_writer* writer = raslib_writer_for(img->image_type);
    img->height = static_cast<int>(img->rows_stored);
    int status = open_page(img, path);
    if (status != 0) return status;
    for (std::int64_t r = 0; r < img->rows_stored && status == 0; r++) {
        if (read_all(img->row_fd, img->in_row, img->in_row_bytes) != 0) {
            status = RDO_END_FAILED;  // a partial row
            break;
        }
        status = hand_over(img, writer, img->in_row);
    }
    if (status != 0) {
        img->page_open = 0;
        img->pages_written++;
        if (writer->release) writer->release(img);
        return status;
    }
    return finish_page(img);
}

// Empties the row file for the next page.
int reset_rows(raslib_image* img) {
    img->rows_stored = 0;
    if (img->row_fd < 0) return 0;
    if (::ftruncate(img->row_fd, 0) != 0 || ::lseek(img->row_fd, 0, SEEK_SET) != 0) return RDO_WRITE_FAILED;
    return 0;
}

// The first look at a band: its rows given to the quantizer of the next
// page (a new one at the page's first band).
int scan_band(raslib_image* img, rdo_data* o, const swr_band_desc* d) {
    if (img->rows_scanned == 0) {
        img->width = d->page_width;
        raslib_wu_free(img->quantizer);
        img->quantizer = raslib_wu_new();
        if (!img->quantizer) return RDO_NO_MEMORY;
        if (alloc_in_row(img) != 0) return RDO_NO_MEMORY;
    }
    if (d->page_width != img->width || d->rows < 0) return RDO_WRITE_FAILED;
    for (std::int64_t r = 0; r < d->rows; r++) {
        if (band_row(img, o, d, r, img->in_row) != 0) return RDO_WRITE_FAILED;
        raslib_wu_add(img->quantizer, img->in_row, img->width);
    }
    img->rows_scanned += std::max(1, d->rows);
    return 0;
}

// The row file: made exclusively in the work folder and unlinked at once.
int open_row_file(raslib_image* img, rdo_data* o, const swr_band_desc* d) {
    const char* folder = o->temp_folder;
    if (!folder || !*folder) folder = d->band_folder;
    std::string base = folder && *folder ? folder : "/tmp";
    std::string name = base + "/imgXXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return RDO_OPEN_FAILED;
    ::unlink(name.c_str());
    img->row_fd = fd;
    return 0;
}

// Appends the band's rows to the row file, gathered up to about 1 MiB a write.
int store_band(raslib_image* img, rdo_data* o, const swr_band_desc* d) {
    if (img->rows_stored == 0) img->width = d->page_width;
    if (d->page_width != img->width || d->rows < 0) return RDO_WRITE_FAILED;
    const std::int64_t row_bytes = stored_row_bytes(img->colour_space, img->width);
    const std::int64_t batch_rows = std::max<std::int64_t>(1, (1 << 20) / row_bytes);
    std::vector<unsigned char> buf;
    try {
        buf.resize(
            static_cast<std::size_t>(std::min<std::int64_t>(batch_rows, std::max(1, d->rows)) * row_bytes));
    } catch (...) {
        return RDO_NO_MEMORY;
    }
    std::int64_t held = 0;
    auto flush = [&]() {
        if (held == 0) return 0;
        int s = write_all(img->row_fd, buf.data(), held * row_bytes);
        img->rows_stored += s == 0 ? held : 0;
        held = 0;
        return s;
    };
    for (std::int64_t r = 0; r < d->rows; r++) {
        if (band_row(img, o, d, r, buf.data() + held * row_bytes) != 0) return RDO_WRITE_FAILED;
        if (++held == batch_rows && flush() != 0) return RDO_WRITE_FAILED;
    }
    return flush() == 0 ? 0 : RDO_WRITE_FAILED;
}

// Hands the band's rows to the writer, opening the page's file at its first band.
int stream_band(raslib_image* img, rdo_data* o, const swr_band_desc* d) {
    const raslib_writer* writer = raslib_writer_for(img->image_type);
    if (!writer) return RDO_NO_WRITER;
    if (!img->page_open) {
        if (d->page_width < 1 || d->page_length < 1) return RDO_WRITE_FAILED;
        img->width = d->page_width;
        img->height = d->page_length;
        const std::string path = page_path(o, img);
        rdo_note_page_file(o, path.c_str());
        const int status = open_page(img, path.c_str());
        rdo_page_file_opened(o);
        if (status != 0) {
            img->pages_written++;
            return status;
        }
    }
    if (d->page_width != img->width || d->rows < 0 || d->rows > img->height - img->rows_done)
        return RDO_WRITE_FAILED;
    // Bilevel and 8-bit RGB band rows are the writer's rows as they are.
    const bool as_is = (img->colour_space == RASLIB_CS_BILEVEL || (img->bits == 8 && img->samples == 3)) &&
                       img->row_bytes == img->in_row_bytes;
    for (std::int64_t r = 0; r < d->rows; r++) {
        int status;
        // The row is read once: it is cleared for the next band while still in the cache.
        if (as_is) {
            status = band_row(img, o, d, r, img->row) != 0 ? RDO_WRITE_FAILED : 0;
            swr_band_row_done(r);
            if (status == 0) status = raslib_write_row(img, writer);
        } else {
            status = band_row(img, o, d, r, img->in_row) != 0 ? RDO_WRITE_FAILED : 0;
            swr_band_row_done(r);
            if (status == 0) status = hand_over(img, writer, img->in_row);
        }
        if (status != 0) {
            img->page_open = 0;
            img->pages_written++;
            if (writer->release) writer->release(img);
            return status;
        }
    }
    return 0;
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------------

std::FILE* raslib_open_file(const char* path) {
    if (!path || !*path) return nullptr;
    return std::fopen(path, "wb");
}

int raslib_write_row(raslib_image* img, const raslib_writer* writer) {
    int status = writer->write_row(img);
    if (status == 0) img->rows_done++;
    return status;
}

int raslib_alloc_row(raslib_image* img) {
    std::int64_t bits = img->bits == 5 ? 16 : static_cast<std::int64_t>(img->samples) * img->bits;
    std::int64_t bytes = (static_cast<std::int64_t>(img->width) * bits + 31) / 32 * 4;
    if (bytes <= 0) bytes = 4;
    void* p = std::realloc(img->row, static_cast<std::size_t>(bytes));
    if (!p) return RDO_NO_MEMORY;
    img->row = static_cast<unsigned char*>(p);
    img->row_bytes = bytes;
    return 0;
}

void raslib_pack_rgb15(const unsigned char* rgb, int pixels, int little_endian, unsigned char* out) {
    for (int i = 0; i < pixels; i++, rgb += 3, out += 2) {
        unsigned r = rgb[0] >> 3, g = rgb[1] >> 3, b = rgb[2] >> 3;
        if (little_endian) {
            unsigned v = (r << 10) | (g << 5) | b;  // 0RRRRRGG GGGBBBBB
            out[0] = static_cast<unsigned char>(v & 0xFF);
            out[1] = static_cast<unsigned char>(v >> 8);
        } else {
            unsigned g6 = rgb[1] >> 2;
            unsigned v = (r << 11) | (g6 << 5) | b;  // RRRRRGGG GGGBBBBB
            out[0] = static_cast<unsigned char>(v >> 8);
            out[1] = static_cast<unsigned char>(v & 0xFF);
        }
    }
}

// ---- The slots ---------------------------------------------------------------------

int rdo_raslib_verify_params(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    raslib_image* img = image_of(o);
    if (!img) {
        img = static_cast<raslib_image*>(DARA_ALOC(sizeof(raslib_image)));
        if (!img) {
            log_report(300, "Dara_aloc failure code 1 in rdo_raslib_begin_raster()!\n");
            return RDO_NO_MEMORY;
        }
        std::memset(img, 0, sizeof *img);
        img->row_fd = -1;
        o->driver_data = img;
    }
    if (m->colour_type != 0 && m->colour_type != 4) {
        log_report(300, "Illegal color type for IMG (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    img->width = ctx->desc ? ctx->desc->page_width : 0;
    img->height = ctx->desc ? ctx->desc->page_length : 0;
    const int cs_word = static_cast<int>(m->quality);
    img->colour_space = 0;
    for (const ColourSpace& cs : kColourSpaces)
        if (cs_word & cs.bit) {
            img->colour_space = cs.bit, img->bits = cs.bits, img->samples = cs.samples;
            break;
        }
    if (!img->colour_space) return RDO_BAD_COLOUR_SPACE;
    // The renderer delivers bit planes for bilevel images and 32-bit pixels for the others.
    const long want_model = img->colour_space == RASLIB_CS_BILEVEL ? 1 : 0;
    if (m->raster_model != want_model) {
        log_report(300, "Illegal raster model type (%ld) for IMG color space (%d)\n", m->raster_model,
                   cs_word);
        return RDO_PARAMS_REJECTED;
    }
    const int type = static_cast<int>(m->page_code);
    img->image_type = type;
    const long comp = m->compression;
    const bool palette_cs = img->colour_space == RASLIB_CS_BILEVEL || img->colour_space == RASLIB_CS_16 ||
                            img->colour_space == RASLIB_CS_256;
    const std::int64_t w = img->width, h = img->height;
    int result = 0;
    switch (type) {
        case RASLIB_TYPE_GIF:
            img->kind = RASLIB_GIF;
            if (comp != 0 && comp != 1) return RDO_PARAMS_REJECTED;
            if (!palette_cs) return RDO_BAD_COLOUR_SPACE;
            // The logical screen counts in 16 bits.
            if (w > 65535 || h > 65535) result = RDO_TOO_LARGE;
            break;
        case RASLIB_TYPE_CALS:
            img->kind = RASLIB_CALS;
            if (comp != 0) return RDO_PARAMS_REJECTED;
            if (img->colour_space != RASLIB_CS_BILEVEL) return RDO_BAD_COLOUR_SPACE;
            break;
        case RASLIB_TYPE_JPEG:
            img->kind = RASLIB_JPEG;
            if (comp < 0 || comp > 100)
                result = RDO_PARAMS_REJECTED;
            else
                img->jpeg_quality = static_cast<int>(comp);
            img->jpeg_smoothing = 0;
            if (w > 65500 || h > 65500) result = RDO_TOO_LARGE;
            if (img->bits != 8) result = RDO_BAD_COLOUR_SPACE;
            break;
        case RASLIB_TYPE_TIFF: {
            img->kind = RASLIB_TIFF;
            static const int kCodes[] = {1, 5, 32773, 3, 4, 2};
            if (comp < 0 || comp > 5) {
                result = RDO_PARAMS_REJECTED;
                img->code = 1;
            } else if (comp >= 3 && img->colour_space != RASLIB_CS_BILEVEL) {
                // The fax codings take bilevel images only.
                result = RDO_PARAMS_REJECTED;
                img->code = 1;
            } else {
                img->code = kCodes[comp];
            }
            if (w * h * img->samples * img->bits / 8 > 4294967296LL) result = RDO_TOO_LARGE;
            break;
        }
        case RASLIB_TYPE_PDF: {
            img->kind = RASLIB_PDF;
            long c = comp;
            img->pdf_flag = 0;
            if (c >= 10) {
                img->pdf_flag = 1;
                c -= 10;
            }
            static const int kCodes[] = {1, 2, 5, 3, 4, 7, 7, 7};
            static const int kQuality[] = {0, 0, 0, 0, 0, 1, 50, 100};
            if (c < 0 || c > 7) {
                result = RDO_PARAMS_REJECTED;
                img->code = 1;
            } else {
                img->code = kCodes[c];
                if (img->code == 7) img->jpeg_quality = kQuality[c];
            }
            break;
        }
        case RASLIB_TYPE_PNG:
            img->kind = RASLIB_PNG;
            if (comp == 5)
                ctx->model->compression = 9;
            else if (comp == 15)
                ctx->model->compression = 19;
            else if (!((comp >= 0 && comp <= 4) || (comp >= 9 && comp <= 14) || comp == 19))
                result = RDO_PARAMS_REJECTED;
            img->code = static_cast<int>(ctx->model->compression);
            if (w > 2147483648LL || h > 2147483648LL) result = RDO_TOO_LARGE;
            break;
        case RASLIB_TYPE_BMP:
            img->kind = RASLIB_BMP;
            if (comp != 0 && comp != 1)
                result = RDO_PARAMS_REJECTED;
            else
                img->code = comp == 1 && img->colour_space == RASLIB_CS_256 ? 1 : 0;
            {
                // The file's sizes are signed 32-bit: headers, palette and padded rows.
                std::int64_t bpp = static_cast<std::int64_t>(img->bits) * img->samples;
                if (bpp == 15) bpp = 16;
                const std::int64_t row = ((bpp * w + 7) / 8 + 3) / 4 * 4;
                const std::int64_t entries = palette_cs ? std::int64_t{1} << img->bits : 0;
                if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || row * h + 54 + 4 * entries > 0x7FFFFFFF)
                    result = RDO_TOO_LARGE;
            }
            break;
        default:
            result = RDO_NO_WRITER;
            break;
    }
    const raslib_writer* writer = raslib_writer_for(type);
    if (result == 0 && (!writer || !writer->open)) result = RDO_NO_WRITER;
    const char* name = type_name(type);
    switch (result) {
        case RDO_TOO_LARGE:
            log_report(300, "Image width and/or height exceeds the limits for this image format\n");
            break;
        case RDO_BAD_COLOUR_SPACE:
            log_report(300, "%d is not a valid colorspace in %s outputs.\n", cs_word, name);
            break;
        case RDO_NO_WRITER:
            log_report(300, "Unknown output format requested: %s!\n", name);
            break;
        case RDO_PARAMS_REJECTED:
            log_report(300, "%d is not a valid type of %s output\n", static_cast<int>(comp), name);
            break;
        default:
            break;
    }
    if (result != 0) return result;
    img->resolution = static_cast<int>(m->res_along);
    return 0;
}

int rdo_raslib_begin_raster(swr_output_ctx*, rdo_data* o) {
    raslib_image* img = image_of(o);
    if (!img) return RDO_OPEN_FAILED;
    if (o->job_name && !img->job_name) {
        std::string name = cvt_to_utf8(o->job_name);
        img->job_name = DARA_STRDUP(name.c_str());
    }
    img->rows_stored = 0;
    img->pages_written = 0;
    img->page_open = 0;
    if (img->row_fd >= 0) ::close(img->row_fd);
    img->row_fd = -1;
    img->rows_scanned = 0;
    // The print run looks at a banded page's bands before it writes them.
    o->scan_first = needs_palette(img) ? 1 : 0;
    return 0;
}

int rdo_raslib_write(swr_output_ctx* ctx, rdo_data* o) {
    raslib_image* img = image_of(o);
    const swr_band_desc* d = ctx->desc;
    if (!img || !d) return RDO_WRITE_FAILED;
    if (!needs_palette(img) || img->page_open) return stream_band(img, o, d);
    if (o->band_replay == 2) return scan_band(img, o, d);
    // A band that is the whole page is its own first look.
    if (img->rows_scanned == 0 && d->rows == d->page_length) {
        const int status = scan_band(img, o, d);
        if (status != 0) return status;
    }
    if (img->rows_scanned > 0) return stream_band(img, o, d);
    // Bands given without a first look wait in the row file for the page's end.
    if (img->row_fd < 0 && open_row_file(img, o, d) != 0) return RDO_OPEN_FAILED;
    return store_band(img, o, d);
}

int rdo_raslib_end_page(swr_output_ctx*, rdo_data* o) {
    raslib_image* img = image_of(o);
    if (!img) return RDO_END_FAILED;
    if (img->page_open) return finish_page(img);
    if (!needs_palette(img) || img->rows_stored == 0) return 0;
    if (img->row_fd < 0) return RDO_END_FAILED;
    const std::string path = page_path(o, img);
    rdo_note_page_file(o, path.c_str());
    int status = write_stored_page(img, path.c_str());
    rdo_page_file_opened(o);
    int reset = reset_rows(img);
    return status != 0 ? status : reset;
}

int rdo_raslib_end_raster(swr_output_ctx* ctx, rdo_data* o) {
    raslib_image* img = image_of(o);
    if (!img) return RDO_END_FAILED;
    // The rows of a page that was never ended still make their file.
    int status = img->page_open || img->rows_stored ? rdo_raslib_end_page(ctx, o) : 0;
    if (img->row_fd >= 0) ::close(img->row_fd);
    img->row_fd = -1;
    return status;
}

int rdo_raslib_free_memory(swr_output_ctx*, rdo_data* o) {
    raslib_image* img = image_of(o);
    if (!img) return 0;
    const raslib_writer* writer = raslib_writer_for(img->image_type);
    if (writer && writer->release) writer->release(img);
    if (img->out) std::fclose(img->out);
    if (img->row_fd >= 0) ::close(img->row_fd);
    if (img->job_name) DARA_FREE(img->job_name);
    std::free(img->row);
    std::free(img->in_row);
    raslib_wu_free(img->quantizer);
    DARA_FREE(o->driver_data);
    return 0;
}

namespace {
void raslib_fill(rdo_jumptable* t) {
    *t = {rdo_raslib_begin_raster, rdo_noop,
          rdo_raslib_write,        rdo_raslib_end_page,
          rdo_raslib_end_raster,   rdo_raslib_free_memory,
          rdo_raslib_verify_params};
}
}  // namespace

const rdo_driver rdo_driver_raslib = {"image files", raslib_fill, kRdoBothResolutions};

const raslib_writer* raslib_writer_for(int image_type) {
    static const raslib_writer* const kWriters[] = {
        &raslib_writer_gif,  &raslib_writer_jpeg, &raslib_writer_tiff, &raslib_writer_pdf,
        &raslib_writer_cals, &raslib_writer_png,  &raslib_writer_bmp};
    for (const raslib_writer* w : kWriters)
        if (w->image_type == image_type) return w;
    return nullptr;
}
