// The in-memory one-strip TIFF behind the PDF and CALS encoders.
#include "printing/rdo/raslib_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A growing memory file for libtiff's client procedures.
struct MemFile {
    std::vector<unsigned char> bytes;
    toff_t pos = 0;
};

// Returns fewer bytes than asked near the end of the buffer and 0 at or past it, like a read at
// the end of a file.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n <= 0 || m->pos >= m->bytes.size()) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - m->pos);
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}

// Writes at pos, over existing bytes or past the end. With 10 bytes held, writing 4 at position 8
// grows the buffer to 12. If pos lies beyond the end, resize fills the gap with zeros.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n <= 0) return 0;
    const std::size_t end = static_cast<std::size_t>(m->pos) + static_cast<std::size_t>(n);
    try {
        if (end > m->bytes.size()) m->bytes.resize(end);
    } catch (const std::bad_alloc&) {
        // A count of 0 is a short write to libtiff, which then fails the call. The exception must
        // not pass through its C code.
        return 0;
    }
    std::memcpy(m->bytes.data() + m->pos, buf, static_cast<std::size_t>(n));
    m->pos = end;
    return n;
}

// A position past the end is allowed; the buffer grows only when something is written there. A
// whence other than SEEK_CUR or SEEK_END counts from the start.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = m->bytes.size();
    m->pos = base + off;
    return m->pos;
}

// Nothing is released here: the bytes belong to raslib_codec and must outlive TIFFClose, because
// raslib_codec_finish opens them again for reading.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemFile*>(h)->bytes.size();
}
// Returning 0 says that mapping is not available, so libtiff goes through mem_read instead.
int no_map(thandle_t, void**, toff_t*) {
    return 0;
}
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's messages are not ours to print: the status says what failed.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    // A nonzero result tells libtiff the message is dealt with, so its global handler is not
    // called as well.
    return 1;
}

// The handlers are set for this one handle, which leaves libtiff's global ones untouched for other
// users in the process. The options can be freed once the open call returns.
TIFF* open_mem(MemFile* m, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFF* t = TIFFClientOpenExt("memory", mode, m, mem_read, mem_write, mem_seek, mem_close, mem_size, no_map,
                                no_unmap, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

}  // namespace

// libtiff holds the address of file while tif is open, so the object must stay where it was
// allocated and must not be copied or moved.
struct raslib_codec {
    MemFile file;
    TIFF* tif = nullptr;
    std::uint32_t row = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> row_copy;  // libtiff may change the row it encodes
    std::vector<unsigned char> strip;
};

raslib_codec* raslib_codec_open(int compression, int width, int height, int bits, int samples, int quality,
                                int* status) {
    *status = 0;
    if (width < 1 || height < 1 || bits < 1 || samples < 1) {
        *status = -1;
        return nullptr;
    }
    auto* c = new (std::nothrow) raslib_codec;
    if (!c) {
        *status = -1;
        return nullptr;
    }
    // Rounded up to whole bytes: 1725 bilevel pixels need 216 bytes, and 10 pixels of three 8-bit
    // samples need 30.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(samples) *
                                       static_cast<std::size_t>(bits) +
                                   7) /
                                  8;
    try {
        c->row_copy.resize(row_bytes);
    } catch (const std::bad_alloc&) {
        delete c;
        *status = -1;
        return nullptr;
    }
    c->height = static_cast<std::uint32_t>(height);
    c->tif = open_mem(&c->file, "w");
    if (!c->tif) {
        delete c;
        *status = -1;
        return nullptr;
    }
    TIFF* t = c->tif;
    // With as many rows to a strip as the image has, the encoded image is a single strip, which
    // raslib_codec_finish counts on. The compression must be set before the tags that belong to
    // one codec, such as the JPEG quality.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples)) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height)) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
    if (ok) {
        std::uint16_t photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
            compression == COMPRESSION_CCITTFAX4)
            photometric = PHOTOMETRIC_MINISWHITE;
        if (compression == COMPRESSION_JPEG && samples == 3) photometric = PHOTOMETRIC_YCBCR;
        ok = TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        if (ok && compression == COMPRESSION_CCITTFAX3) ok = TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0u);
        if (ok && compression == COMPRESSION_JPEG) {
            // Table mode 0 keeps the JPEG tables inside the strip, so that the data can be decoded
            // without the TIFF tags around them.
            ok = TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(quality, 1, 100)) &&
                 TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
            // The caller's rows are RGB; this setting has libtiff convert them to the YCbCr
            // declared above.
            if (ok && samples == 3) ok = TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    if (!ok) {
        // The handle is closed before the object is deleted, since TIFFClose may still write
        // through the MemFile inside it.
        TIFFClose(t);
        delete c;
        *status = -1;
        return nullptr;
    }
    return c;
}

// Rows go in from the top, one a call. The counter moves only on success, and a row beyond the
// height is refused.
int raslib_codec_row(raslib_codec* c, const unsigned char* row) {
    if (!c || !c->tif || c->row >= c->height) return -7;
    std::memcpy(c->row_copy.data(), row, c->row_copy.size());
    if (TIFFWriteScanline(c->tif, c->row_copy.data(), c->row, 0) != 1) return -7;
    ++c->row;
    return 0;
}

int raslib_codec_finish(raslib_codec* c, const unsigned char** data, std::size_t* size) {
    *data = nullptr;
    *size = 0;
    if (!c || !c->tif) return -7;
    // Rows never handed over are encoded as zero bytes, so the strip is whole.
    std::fill(c->row_copy.begin(), c->row_copy.end(), 0);
    while (c->row < c->height) {
        if (TIFFWriteScanline(c->tif, c->row_copy.data(), c->row, 0) != 1) break;
        ++c->row;
    }
    // Flushes the last encoded data and stores the strip's offset and length, without which the
    // file could not be read back.
    const bool written = TIFFWriteDirectory(c->tif) == 1;
    TIFFClose(c->tif);
    // From here on raslib_codec_row refuses rows, and raslib_codec_free does not close the handle
    // a second time.
    c->tif = nullptr;
    if (!written) return -7;
    c->file.pos = 0;
    TIFF* r = open_mem(&c->file, "r");
    if (!r) return -7;
    int rc = -7;
    if (TIFFNumberOfStrips(r) == 1) {
        // The raw strip is read without decoding. An empty strip or a short read leaves rc at -7.
        const tmsize_t n = static_cast<tmsize_t>(TIFFGetStrileByteCount(r, 0));
        try {
            c->strip.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            if (n > 0 && TIFFReadRawStrip(r, 0, c->strip.data(), n) == n) rc = 0;
        } catch (const std::bad_alloc&) {
        }
    }
    TIFFClose(r);
    if (rc == 0) {
        *data = c->strip.data();
        *size = c->strip.size();
    }
    return rc;
}

void raslib_codec_free(raslib_codec* c) {
    if (!c) return;
    // A handle still open means the encoder was abandoned; it must be closed while the memory file
    // exists.
    if (c->tif) TIFFClose(c->tif);
    delete c;
}
