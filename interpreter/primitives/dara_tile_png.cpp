// PNG tiles: the chunks of the method-specific parameters and the cells make
// one chunk stream, read by the PNG library's progressive reader into the
// tile's layout (the library's own transforms bring other layouts to it).
// When the library reports damaged data, the image data are inflated
// directly and their row filters undone. The library leaves by longjmp on
// errors: the code between setjmp and the library calls holds no C++ objects
// with destructors.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/primitives/dara_tile.h"
#include "interpreter/reader/dara_ds.h"

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Largest image side and decoded image the reader takes on.
constexpr std::uint32_t kMaxSide = 1u << 20;
constexpr std::int64_t kMaxImageBytes = std::int64_t(1) << 28;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// The reader state handed to the progressive reader.
struct dara_png_reader {
    unsigned char* output;  // the decoded image: rows of row_bytes (tracked)
    std::int64_t capacity;  // bytes of output
    std::int64_t offset;    // bytes delivered
    std::int64_t row_bytes;
    int done;
    int interlaced;
    int errors;
    int warnings;
    // The tile's wishes and what the header said.
    int want;
    int rows;             // image rows kept: at most the tile's rows
    std::uint32_t width;  // image width
    int bits;             // bits a sample after the transforms
    int samples;          // samples a pixel after the transforms
    int kind;             // DARA_TILE_SAMPLES_*
    const char* refused;  // set when the image cannot be brought to the tile's layout
};

void dara_png_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<dara_png_reader*>(png_get_error_ptr(png));
    if (r && r->errors++ < 3) log_report(200, "dara_png: %s\n", message ? message : "error");
    png_longjmp(png, 1);
}

void dara_png_warning(png_structp png, png_const_charp message) {
    auto* r = static_cast<dara_png_reader*>(png_get_error_ptr(png));
    if (r && r->warnings++ < 3) log_report(100, "dara_png: %s\n", message ? message : "warning");
}

// The header: the transforms that bring the image to the tile's layout, then
// the image buffer. The library starts the image read itself once the
// information is updated.
void dara_png_info(png_structp png, png_infop info) {
    auto* r = static_cast<dara_png_reader*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const bool indexed_source = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE;
    if (r->want == DARA_TILE_WANT_RGB) {
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_strip_alpha(png);
        r->kind = DARA_TILE_SAMPLES_RGB8;
    } else {
        // Indices (or bits): grey levels or palette indices of at most 8 bits, as they stand.
        if (!indexed_source || depth > 8) {
            r->refused = "the PNG image holds no colour indices";
            png_error(png, r->refused);
        }
        if (!(r->want == DARA_TILE_WANT_BITS && depth == 1)) png_set_packing(png);
        r->kind = DARA_TILE_SAMPLES_VALUE;
    }
    r->interlaced = interlace != PNG_INTERLACE_NONE;
    // An interlaced image is read whole: its size is bounded.
    if (r->interlaced && std::int64_t(width) * height > kMaxImageBytes / 8) {
        r->refused = "the interlaced PNG image is too large";
        png_error(png, r->refused);
    }
    if (r->interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r->width = png_get_image_width(png, info);
    r->samples = png_get_channels(png, info);
    r->bits = png_get_bit_depth(png, info);
    r->row_bytes = static_cast<std::int64_t>(png_get_rowbytes(png, info));
    r->rows = static_cast<int>(std::min<std::uint32_t>(height, static_cast<std::uint32_t>(r->rows)));
    if ((r->want == DARA_TILE_WANT_RGB && (r->samples != 3 || r->bits != 8)) || r->row_bytes <= 0 ||
        r->rows <= 0 || r->row_bytes > kMaxImageBytes / r->rows) {
        r->refused = "the PNG image cannot take the tile's layout";
        png_error(png, r->refused);
    }
    r->capacity = r->row_bytes * r->rows + 4;
    r->output = static_cast<unsigned char*>(DARA_ALOC(static_cast<std::size_t>(r->capacity)));
    if (!r->output) {
        r->refused = "no memory for the PNG image";
        png_error(png, r->refused);
    }
    std::memset(r->output, 0, static_cast<std::size_t>(r->capacity));
}

// A row, or a pass's part of a row: combined into the image (rows beyond the tile are dropped).
void dara_png_row(png_structp png, png_bytep row, png_uint_32 number, int) {
    auto* r = static_cast<dara_png_reader*>(png_get_progressive_ptr(png));
    if (!row || !r->output || number >= static_cast<png_uint_32>(r->rows)) return;
    unsigned char* at = r->output + std::int64_t(number) * r->row_bytes;
    if (r->interlaced)
        png_progressive_combine_row(png, at, row);
    else
        std::memcpy(at, row, static_cast<std::size_t>(r->row_bytes));
    r->offset = std::max(r->offset, (std::int64_t(number) + 1) * r->row_bytes);
}

void dara_png_end(png_structp png, png_infop) {
    auto* r = static_cast<dara_png_reader*>(png_get_progressive_ptr(png));
    r->done = 1;
}

namespace {

// The progressive read: 0 when the library read the stream without error,
// 146 without an information structure, 1 on a library error.
int png_progressive(dara_png_reader* r, const unsigned char* stream, std::int64_t length) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, dara_png_error, dara_png_warning);
    if (!png) return DARA_ST_TILE_NO_PNG_INFO;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return DARA_ST_TILE_NO_PNG_INFO;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_progressive_read_fn(png, r, dara_png_info, dara_png_row, dara_png_end);
    // Fed in pieces, so that the reading stops once a plain image has given the tile's rows.
    constexpr std::int64_t kPiece = 1 << 16;
    for (std::int64_t at = 0; at < length && !r->done; at += kPiece) {
        png_process_data(png, info, const_cast<png_bytep>(stream + at),
                         static_cast<std::size_t>(std::min(kPiece, length - at)));
        if (r->output && !r->interlaced && r->offset >= r->row_bytes * r->rows) r->done = 1;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// Channels of a PNG colour type, 0 for an unknown one.
int channels_of(int colour) {
    switch (colour) {
        case 0:
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 0;
    }
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Damaged data: every IDAT chunk gathered with bounds checks, inflated to the
// size the header gives, and the row filters undone. True with *r filled in
// the image's own layout when that layout suits the tile.
bool png_inflate_fallback(const unsigned char* stream, std::int64_t length, int tile_rows, dara_png_reader* r,
                          const char** reason) {
    std::int64_t at = 8;
    bool have_header = false;
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    std::vector<unsigned char> idat;
    while (at + 12 <= length) {
        const std::uint32_t n = be32(stream + at);
        if (n > static_cast<std::uint64_t>(length - at - 12)) break;
        const unsigned char* type = stream + at + 4;
        const unsigned char* data = stream + at + 8;
        if (std::memcmp(type, "IHDR", 4) == 0 && n >= 13) {
            width = be32(data), height = be32(data + 4);
            depth = data[8], colour = data[9], interlace = data[12];
            have_header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idat.insert(idat.end(), data, data + n);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + std::int64_t(n);
    }
    const int channels = channels_of(colour);
    if (!have_header || idat.empty() || channels == 0 || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide || interlace != 0 ||
        !(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) {
        *reason = "no usable PNG header or image data";
        return false;
    }
    // The layouts that suit the tile without the library's transforms.
    if (r->want == DARA_TILE_WANT_RGB) {
        if (colour == 3 || depth < 8) {
            *reason = "a palette or low-depth PNG image cannot be read without the PNG library";
            return false;
        }
        r->kind = channels >= 3 ? DARA_TILE_SAMPLES_RGB8 : DARA_TILE_SAMPLES_GREY8;
    } else {
        if (!(colour == 0 || colour == 3) || depth > 8) {
            *reason = "the PNG image holds no colour indices";
            return false;
        }
        r->kind = DARA_TILE_SAMPLES_VALUE;
    }
    const std::int64_t bits_per_pixel = std::int64_t(channels) * depth;
    const std::int64_t row_bytes = (std::int64_t(width) * bits_per_pixel + 7) / 8;
    const int rows = static_cast<int>(std::min<std::uint32_t>(height, static_cast<std::uint32_t>(tile_rows)));
    const std::int64_t expected = (row_bytes + 1) * rows;
    if (rows <= 0 || expected > kMaxImageBytes) {
        *reason = "the PNG image is too large";
        return false;
    }
    std::vector<unsigned char> raw(static_cast<std::size_t>(expected));
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) {
        *reason = "zlib could not start";
        return false;
    }
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(idat.size(), 0xFFFFFFFFu));
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(expected);
    int zs = inflate(&z, Z_SYNC_FLUSH);
    while (zs == Z_OK && z.avail_out > 0 && z.avail_in > 0) zs = inflate(&z, Z_SYNC_FLUSH);
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (!full) {
        *reason = "the PNG image data do not inflate to the image's size";
        return false;
    }
    r->capacity = row_bytes * rows + 4;
    r->output = static_cast<unsigned char*>(DARA_ALOC(static_cast<std::size_t>(r->capacity)));
    if (!r->output) {
        *reason = "no memory for the PNG image";
        return false;
    }
    std::memset(r->output, 0, static_cast<std::size_t>(r->capacity));
    const int bpp = static_cast<int>(std::max<std::int64_t>(1, bits_per_pixel / 8));
    for (int y = 0; y < rows; y++) {
        const unsigned char* in = raw.data() + std::int64_t(y) * (row_bytes + 1);
        unsigned char* cur = r->output + std::int64_t(y) * row_bytes;
        const unsigned char* prev = y > 0 ? cur - row_bytes : nullptr;
        const int filter = in[0];
        if (filter > 4) {
            *reason = "a PNG row filter is unknown";
            return false;
        }
        for (std::int64_t x = 0; x < row_bytes; x++) {
            const int a = x >= bpp ? cur[x - bpp] : 0;
            const int b = prev ? prev[x] : 0;
            const int c = prev && x >= bpp ? prev[x - bpp] : 0;
            int v = in[1 + x];
            switch (filter) {
                case 1:
                    v += a;
                    break;
                case 2:
                    v += b;
                    break;
                case 3:
                    v += (a + b) / 2;
                    break;
                case 4:
                    v += paeth(a, b, c);
                    break;
                default:
                    break;
            }
            cur[x] = static_cast<unsigned char>(v);
        }
    }
    r->row_bytes = row_bytes;
    r->rows = rows;
    r->width = width;
    r->bits = depth;
    r->samples = channels;
    r->offset = row_bytes * rows;
    return true;
}

// The chunk stream: the signature, the chunks of the structured data record
// (each member one chunk, its length checked against the member), then the
// cells. Built in a buffer of its own.
bool png_stream(const dara_tile_job& job, const unsigned char* data, std::int64_t length,
                std::vector<unsigned char>* stream) {
    stream->assign(kSignature, kSignature + 8);
    if (job.clear_text) {
        // Clear text carries the chunk stream in the cells, with or without the signature.
        if (length >= 8 && std::memcmp(data, kSignature, 8) == 0) stream->clear();
    } else {
        const int index_bytes = std::clamp(dara_ds.idx_prec / 8, 1, 4);
        const int int_bytes = std::clamp(dara_ds.int_prec / 8, 1, 4);
        const unsigned char* p = job.params;
        std::int64_t left = job.params_length;
        while (left > 0) {
            // Member header: a data type (index precision) and a count (integer precision).
            if (left < index_bytes + int_bytes) {
                log_report(200, "dara_png: a structured data member is cut short\n");
                break;
            }
            std::int64_t count = 0;
            for (int k = 0; k < int_bytes; k++) count = (count << 8) | p[index_bytes + k];
            if (int_bytes < 4 && (count >> (8 * int_bytes - 1)) & 1)
                count -= std::int64_t(1) << (8 * int_bytes);
            p += index_bytes + int_bytes;
            left -= index_bytes + int_bytes;
            // The member's values are the chunk's bytes: length, type, data, CRC.
            if (count < 12 || count > left) {
                log_report(200, "dara_png: a chunk member of %lld bytes does not fit its record\n",
                           static_cast<long long>(count));
                break;
            }
            const std::uint32_t n = be32(p);
            if (n > static_cast<std::uint64_t>(count - 12)) {
                log_report(200, "dara_png: a chunk length of %lu runs beyond its member\n",
                           static_cast<unsigned long>(n));
                break;
            }
            stream->insert(stream->end(), p, p + 12 + n);
            const std::int64_t step = count + (count & 1);  // an odd member is followed by a pad byte
            p += std::min(step, left);
            left -= std::min(step, left);
        }
    }
    if (length > 0) stream->insert(stream->end(), data, data + length);
    return true;
}

}  // namespace

int dara_tile_decode_png(const dara_tile_job& job, const unsigned char* data, std::int64_t length,
                         dara_tile_out* out) {
    std::vector<unsigned char> stream;
    png_stream(job, data, length, &stream);
    dara_png_reader r = {};
    r.want = job.want;
    r.rows = job.rows;
    const int status = png_progressive(&r, stream.data(), static_cast<std::int64_t>(stream.size()));
    if (status == DARA_ST_TILE_NO_PNG_INFO) return status;
    if (r.refused) {
        DARA_FREE(r.output);
        out->reason = r.refused;
        return -1;
    }
    if (status != 0) {
        DARA_FREE(r.output);
        dara_png_reader f = {};
        f.want = job.want;
        const char* reason = nullptr;
        if (!png_inflate_fallback(stream.data(), static_cast<std::int64_t>(stream.size()), job.rows, &f,
                                  &reason)) {
            DARA_FREE(f.output);
            out->reason = reason;
            return -1;
        }
        log_report(200, "dara_png: damaged PNG data read by inflating the image data\n");
        r = f;
    } else if (!r.output) {
        out->reason = "the PNG stream holds no image";
        return -1;
    } else if (!r.done) {
        log_report(200, "dara_png: the PNG stream ends early; the missing rows are 0\n");
    }
    out->data = r.output;
    out->length = r.capacity;
    out->stride_bits = r.row_bytes * 8;
    out->rows = r.rows;
    out->cells = static_cast<int>(std::min<std::uint32_t>(r.width, kMaxSide));
    out->bits = r.bits;
    out->samples = r.samples;
    out->kind = r.kind;
    return 0;
}
