// CCITT fax tiles (T.6 and T.4) through the TIFF library's fax codec: the
// cells are wrapped in a minimal TIFF in memory (one strip) and read back row
// by row. The library's messages go to the message log; nothing is printed.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/primitives/dara_tile.h"

namespace {

// The in-memory file the codec reads.
struct memory_file {
    // Borrowed: it points into the byte vector built by dara_ccitt_decode, which has to stay alive
    // and unresized until the TIFF handle is closed.
    const unsigned char* data;
    std::int64_t size;
    // Read position in bytes. mem_seek may leave it beyond size; mem_read then reports end of
    // data.
    std::int64_t at;
};

// Short reads are allowed: with 10 bytes left, a request for 64 copies 10 and returns 10, and the
// next one returns 0.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<memory_file*>(h);
    if (n <= 0 || f->at >= f->size) return 0;
    const std::int64_t take = std::min<std::int64_t>(n, f->size - f->at);
    std::memcpy(buf, f->data + f->at, static_cast<std::size_t>(take));
    f->at += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return 0;
}
// The offset type is unsigned, so a backward move arrives as a huge value; the cast to a signed
// 64-bit number turns it back into a negative step. A target before byte 0 is refused and leaves
// the position as it was.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<memory_file*>(h);
    std::int64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
    const std::int64_t to = base + static_cast<std::int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    f->at = to;
    return static_cast<toff_t>(to);
}
// Nothing to release, since the vector in dara_ccitt_decode owns the bytes.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<toff_t>(static_cast<memory_file*>(h)->size);
}
// Returning 0 tells the library that no mapping is available, so it fetches the data through
// mem_read.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

// Library messages: counted, and the first few logged.
struct codec_messages {
    // Both counters go on rising after logging stops, because the row loop compares their sum
    // before and after each row to notice a complaint.
    int errors = 0;
    int warnings = 0;
};
int on_message(TIFF*, void* user, const char* module, const char* fmt, va_list ap, bool error) {
    auto* m = static_cast<codec_messages*>(user);
    int& n = error ? m->errors : m->warnings;
    // Errors and warnings have separate limits, so at most three of each are logged per decode.
    if (n++ < 3) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        log_report(200, "dara_ccitt_decode: %s: %s\n", module ? module : "fax", text);
    }
    return 1;  // handled: the library prints nothing
}
int on_error(TIFF* t, void* user, const char* module, const char* fmt, va_list ap) {
    return on_message(t, user, module, fmt, ap, true);
}
int on_warning(TIFF* t, void* user, const char* module, const char* fmt, va_list ap) {
    return on_message(t, user, module, fmt, ap, false);
}

// A little-endian TIFF of one strip: header, one directory, then the data.
void put16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
// Writes one 12-byte directory entry with a count of 1. A 16-bit value (type 3) fills the first
// half of the four-byte value field and zeros fill the rest, as TIFF wants short values
// left-aligned.
void entry(std::vector<unsigned char>& b, unsigned tag, unsigned type, std::uint32_t value) {
    put16(b, tag);
    put16(b, type);
    put32(b, 1);
    if (type == 3) {
        put16(b, value);
        put16(b, 0);
    } else {
        put32(b, value);
    }
}

}  // namespace

int dara_ccitt_decode(int type, int photometric, int width, int rows, int bits, int resolution, int samples,
                      const unsigned char* data, std::int64_t length, unsigned char* output,
                      std::int64_t* output_length) {
    if (output_length) *output_length = 0;
    if (type < 2 || type > 4) return -1;
    // The upper limit on length leaves room for the header and directory, so offsets and the
    // strip's byte count fit their 32-bit fields.
    if (width <= 0 || rows <= 0 || bits != 1 || samples != 1 || !output || length < 0 ||
        length > 0x7FFFFFFF - 1024)
        return -2;
    // Has to equal the number of entry() calls that run, options entry included: both the reserved
    // size and data_at are computed from it.
    constexpr int kEntries = 11;
    std::vector<unsigned char> file;
    try {
        // Reserves the exact final size, so the appends below never reallocate and only this step
        // needs the catch.
        file.reserve(static_cast<std::size_t>(8 + 2 + kEntries * 12 + 4 + 16 + length));
    } catch (...) {
        return -2;
    }
    file.insert(file.end(), {'I', 'I', 42, 0});
    put32(file, 8);
    // 8 header bytes, 2 for the entry count, 11 x 12 = 132 of entries, 4 for the next-directory
    // offset and 16 of resolution values: the strip starts at byte 162. Anything added before the
    // data must be counted here too.
    const std::uint32_t data_at = 8 + 2 + kEntries * 12 + 4 + 16;
    put16(file, kEntries);
    // Entries follow in ascending tag order, as TIFF requires; a new one has to go in at its
    // sorted place.
    entry(file, TIFFTAG_IMAGEWIDTH, 4, static_cast<std::uint32_t>(width));
    entry(file, TIFFTAG_IMAGELENGTH, 4, static_cast<std::uint32_t>(rows));
    entry(file, TIFFTAG_BITSPERSAMPLE, 3, static_cast<std::uint32_t>(bits));
    entry(file, TIFFTAG_COMPRESSION, 3, type == 2 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    entry(file, TIFFTAG_PHOTOMETRIC, 3, static_cast<std::uint32_t>(photometric));
    entry(file, TIFFTAG_FILLORDER, 3, FILLORDER_MSB2LSB);
    entry(file, TIFFTAG_STRIPOFFSETS, 4, data_at);
    entry(file, TIFFTAG_SAMPLESPERPIXEL, 3, static_cast<std::uint32_t>(samples));
    entry(file, TIFFTAG_ROWSPERSTRIP, 4, static_cast<std::uint32_t>(rows));
    entry(file, TIFFTAG_STRIPBYTECOUNTS, 4, static_cast<std::uint32_t>(length));
    // Types 3 and 4 share one compression value, so only the two-dimensional bit in the options
    // tells them apart.
    if (type == 2)
        entry(file, TIFFTAG_GROUP4OPTIONS, 4, 0);
    else
        entry(file, TIFFTAG_GROUP3OPTIONS, 4,
              type == 3 ? GROUP3OPT_FILLBITS : GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING);
    put32(file, 0);  // no further directory
    // Resolution values (not tagged: the codec does not need them) keep the layout fixed.
    put32(file, static_cast<std::uint32_t>(resolution));
    put32(file, 1);
    put32(file, static_cast<std::uint32_t>(resolution));
    put32(file, 1);
    file.insert(file.end(), data, data + length);

    codec_messages messages;
    memory_file mem = {file.data(), static_cast<std::int64_t>(file.size()), 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return -2;
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &messages);
    TIFF* tif = TIFFClientOpenExt("dumyx.tif", "rm", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                  mem_map, mem_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return -2;
    const std::int64_t row_bytes = (std::int64_t(width) * bits + 7) / 8;
    // The library writes a whole scanline by its own reckoning, so a size different from row_bytes
    // would overrun the row buffer or misplace rows in the output.
    if (static_cast<std::int64_t>(TIFFScanlineSize64(tif)) != row_bytes) {
        TIFFClose(tif);
        return -2;
    }
    auto* row = static_cast<unsigned char*>(DARA_ALOC(static_cast<std::size_t>(row_bytes)));
    auto* good = static_cast<unsigned char*>(DARA_ALOC(static_cast<std::size_t>(row_bytes)));
    if (!row || !good) {
        DARA_FREE(row);
        DARA_FREE(good);
        TIFFClose(tif);
        return -2;
    }
    // Rows that fail before any good one are thus delivered as zero bits.
    std::memset(good, 0, static_cast<std::size_t>(row_bytes));
    int decoded = 0;
    bool broken = false;  // once the codec gives up, the remaining rows repeat the last good one
    for (int r = 0; r < rows; r++) {
        // A row during which the codec complains (a premature end is only a warning) is not good.
        const int complaints = messages.errors + messages.warnings;
        bool ok = false;
        if (!broken) {
            ok = TIFFReadScanline(tif, row, static_cast<std::uint32_t>(r), 0) == 1 &&
                 messages.errors + messages.warnings == complaints;
            // Failure is final: with 5 rows and a fault in the third, rows 3 to 5 repeat row 2 and
            // the result is 2.
            if (!ok) broken = true;
        }
        if (ok) {
            std::memcpy(good, row, static_cast<std::size_t>(row_bytes));
            decoded++;
        }
        std::memcpy(output + std::int64_t(r) * row_bytes, good, static_cast<std::size_t>(row_bytes));
        // Counts repeated rows as well, so the length ends at rows x row_bytes however few rows
        // decoded.
        if (output_length) *output_length += row_bytes;
    }
    DARA_FREE(row);
    DARA_FREE(good);
    TIFFClose(tif);
    return decoded;
}

int dara_tile_decode_ccitt(const dara_tile_job& job, const unsigned char* data, std::int64_t length,
                           dara_tile_out* out) {
    if (job.bits != 1 || job.comps != 1) {
        out->reason = "fax cells are one bit";
        return -1;
    }
    // Rounds up to whole bytes to match the packed rows that dara_ccitt_decode writes: 1,001 cells
    // give 1,008 bits, which is its 126 bytes a row.
    const std::int64_t stride = (std::int64_t(job.row_cells) + 7) / 8 * 8;
    if (!dara_tile_out_alloc(out, stride, job.rows)) return DARA_ST_NO_MEMORY;
    out->cells = job.row_cells;
    out->bits = 1;
    out->samples = 1;
    out->kind = DARA_TILE_SAMPLES_VALUE;
    std::int64_t written = 0;
    // Photometric 0 is TIFF's white-is-zero, so black runs arrive as 1 bits, the foreground in a
    // bit raster.
    const int status =
        dara_ccitt_decode(job.type, 0, job.row_cells, job.rows, 1, 200, 1, data, length, out->data, &written);
    if (status < 0) {
        out->reason = status == -2 ? "the fax codec could not be set up" : "not a fax type";
        return -1;
    }
    // Without a single good row the raster is all zero, so this counts as a failed decode instead
    // of an empty picture.
    if (status == 0) {
        out->reason = "no row decodes";
        return -1;
    }
    // A partial decode still succeeds; the shortfall shows only in the log.
    if (status < job.rows)
        log_report(200, "dara_tile: %d of %d fax rows decode; the others repeat the last good row\n", status,
                   job.rows);
    return 0;
}
