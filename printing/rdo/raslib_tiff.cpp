// The TIFF writer of the image-file driver (libtiff).
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "base/mfile.h"
#include "printing/rdo/raslib.h"
#include "printing/rdo/rdo_compress.h"

namespace {

// Rows a strip: about 256 KiB of uncompressed pixels and at least 8 rows (at
// most the image). libtiff encodes the rows of a strip as they come and
// writes the strip when it is full, so a page costs a write a strip.
std::uint32_t strip_rows(const raslib_image* img) {
    constexpr std::int64_t kStripBytes = 256 * 1024;
    const std::int64_t row_bytes =
        std::max<std::int64_t>(1, (static_cast<std::int64_t>(img->width) * img->samples * img->bits + 7) / 8);
    const std::int64_t rows = std::max<std::int64_t>(8, kStripBytes / row_bytes);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(rows, 1, std::max(1, img->height)));
}

// The file libtiff writes, through calls of our own that keep its size: a
// device that takes the bytes and tells no size (/dev/null answers every seek
// with 0) still gets the strips before the directory and a directory that
// says where they are, and a failed write (/dev/full) is an error.
struct TiffOut {
    int fd = -1;
    toff_t size = 0, at = 0;
    bool failed = false;
    // PackBits strips are made here (libtiff's bytes, rdo_packbits_tiff, with
    // long repeats found eight bytes at a time) and handed over raw when full.
    bool packbits = false;
    std::uint32_t strip_rows = 1;
    std::vector<std::uint8_t> strip;
    std::size_t strip_bytes = 0;
};

tmsize_t out_read(thandle_t h, void* buf, tmsize_t n) {
    auto* o = static_cast<TiffOut*>(h);
    const ssize_t got = ::pread(o->fd, buf, static_cast<std::size_t>(n), static_cast<off_t>(o->at));
    if (got > 0) o->at += static_cast<toff_t>(got);
    return got;
}

tmsize_t out_write(thandle_t h, void* buf, tmsize_t n) {
    auto* o = static_cast<TiffOut*>(h);
    if (!fd_write_at(o->fd, buf, n, static_cast<std::int64_t>(o->at))) {
        o->failed = true;
        return -1;
    }
    o->at += static_cast<toff_t>(n);
    o->size = std::max(o->size, o->at);
    return n;
}

toff_t out_seek(thandle_t h, toff_t off, int whence) {
    auto* o = static_cast<TiffOut*>(h);
    o->at = whence == SEEK_END ? o->size + off : whence == SEEK_CUR ? o->at + off : off;
    return o->at;
}

int out_close(thandle_t h) {
    auto* o = static_cast<TiffOut*>(h);
    const int closed = ::close(o->fd);
    delete o;
    return closed;
}

toff_t out_size(thandle_t h) {
    return static_cast<TiffOut*>(h)->size;
}

int out_map(thandle_t, void**, toff_t*) {
    return 0;
}
void out_unmap(thandle_t, void*, toff_t) {}

int tiff_open(raslib_image* img, const char* path) {
    auto* out = new (std::nothrow) TiffOut;
    if (!out) return RDO_NO_MEMORY;
    out->fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out->fd < 0) {
        delete out;
        return RDO_OPEN_FAILED;
    }
    TIFF* tif = TIFFClientOpen(path, "w", out, out_read, out_write, out_seek, out_close, out_size, out_map,
                               out_unmap);
    if (!tif) {
        // A failed open leaves the file to its caller.
        out_close(out);
        return RDO_OPEN_FAILED;
    }
    img->writer_state = tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img->height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(img->bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(img->samples));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img->resolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img->resolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (img->job_name && *img->job_name) TIFFSetField(tif, TIFFTAG_SOFTWARE, img->job_name);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(img->code));
    if (img->palette_size == 0) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else if (img->palette_size == 2) {
        bool white_first = img->palette[0] == 0xFF && img->palette[1] == 0xFF && img->palette[2] == 0xFF;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, white_first ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        int n = 1 << img->bits;
        std::vector<std::uint16_t> r(n), g(n), b(n);
        for (int k = 0; k < n && k < 256; k++) {
            r[k] = static_cast<std::uint16_t>(img->palette[k * 3] * 257);
            g[k] = static_cast<std::uint16_t>(img->palette[k * 3 + 1] * 257);
            b[k] = static_cast<std::uint16_t>(img->palette[k * 3 + 2] * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    out->strip_rows = strip_rows(img);
    out->packbits = img->code == COMPRESSION_PACKBITS;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, out->strip_rows);
    return 0;
}

// The PackBits strip made so far, handed to libtiff as strip `index`.
bool end_strip(TIFF* tif, TiffOut* out, std::uint32_t index) {
    if (out->strip_bytes == 0) return true;
    const auto bytes = static_cast<tmsize_t>(out->strip_bytes);
    out->strip_bytes = 0;
    return TIFFWriteRawStrip(tif, index, out->strip.data(), bytes) == bytes;
}

int tiff_write_row(raslib_image* img) {
    auto* tif = static_cast<TIFF*>(img->writer_state);
    if (!tif) return RDO_WRITE_FAILED;
    auto* out = static_cast<TiffOut*>(TIFFClientdata(tif));
    const auto row = static_cast<std::uint32_t>(img->rows_done);
    if (!out->packbits) return TIFFWriteScanline(tif, img->row, row, 0) == 1 ? 0 : RDO_WRITE_FAILED;
    const auto bytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    const std::size_t room = out->strip_bytes + rdo_packbits_tiff_max(bytes);
    if (out->strip.size() < room) out->strip.resize(room);
    out->strip_bytes += static_cast<std::size_t>(
        rdo_packbits_tiff(out->strip.data() + out->strip_bytes, img->row, static_cast<int>(bytes)));
    if ((row + 1) % out->strip_rows != 0) return 0;
    return end_strip(tif, out, row / out->strip_rows) ? 0 : RDO_WRITE_FAILED;
}

int tiff_finish(raslib_image* img) {
    auto* tif = static_cast<TIFF*>(img->writer_state);
    if (!tif) return RDO_WRITE_FAILED;
    auto* out = static_cast<TiffOut*>(TIFFClientdata(tif));
    // The last strip, shorter than the others.
    const bool last = img->rows_done <= 0 ||
                      end_strip(tif, out, static_cast<std::uint32_t>(img->rows_done - 1) / out->strip_rows);
    int ok = last && TIFFFlush(tif) == 1 && !out->failed ? 1 : 0;
    TIFFClose(tif);
    img->writer_state = nullptr;
    return ok == 1 ? 0 : RDO_WRITE_FAILED;
}

void tiff_release(raslib_image* img) {
    if (img->writer_state && img->kind == RASLIB_TIFF) TIFFClose(static_cast<TIFF*>(img->writer_state));
    img->writer_state = nullptr;
}

}  // namespace

const raslib_writer raslib_writer_tiff = {RASLIB_TYPE_TIFF, RASLIB_TIFF, "TIFF",      tiff_open,
                                          tiff_write_row,   tiff_finish, tiff_release};
