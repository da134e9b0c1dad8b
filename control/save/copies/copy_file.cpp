/*
 * Copies a document into a work file, either byte for byte or page by page through libtiff.
 * CopyFileForSave picks the way: needs_page_copy looks into a TIFF document, and whatever it does
 * not claim goes to byte_copy. In page_copy libtiff writes through the work_ callbacks onto a
 * descriptor the copy opened itself. WorkFile carries a failed write from those callbacks back to
 * page_copy, which uses it to choose between the read and the write status. Guards close
 * descriptors and TIFF handles on early returns; at the end the output is taken from them so that
 * its last results can be checked.
 */
#include "control/save/copies/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/zeroed_bytes.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"

namespace {

// The largest page read whole (old-style JPEG pages), in bytes.
constexpr std::uint64_t kWholePageLimit = std::uint64_t{1} << 30;

// Callers pass the document's or the destination's name, not the work file's, which the user would
// not know.
void unable_to_open(const std::string& path) {
    ui_message_box(u"Unable to open " + cvt_to_utf16(path), u"Save As", UI_MB_OK);
}

// Owns a descriptor and closes it on every way out. A value of -1 means that nothing is owned,
// which is how a function takes the descriptor back to close it by hand.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies in blocks until read answers 0. The work file must exist already: it is opened with
// O_TRUNC but without O_CREAT, so a missing one ends in kFileCopyNotOpened. An empty source gives
// an empty work file and kFileCopyWhole.
int byte_copy(const std::string& source, const std::string& work, const std::string& shown) {
    FdCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        unable_to_open(source);
        return kFileCopyNotOpened;
    }
    FdCloser out{::open(work.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (out.fd < 0) {
        unable_to_open(shown);
        return kFileCopyNotOpened;
    }
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(in.fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            log_report(1, "CopyFileForSave: reading %s failed (errno %d)", source.c_str(), errno);
            return kFileCopyReadFailed;
        }
        if (n == 0) break;
        if (!save_write_all(out.fd, block, static_cast<std::size_t>(n))) {
            log_report(1, "CopyFileForSave: writing %s failed", shown.c_str());
            return kFileCopyWriteFailed;
        }
    }
    // Closed by hand, because a file system may report a delayed write error only here and
    // FdCloser would drop it. The guard is set to -1 first so that the descriptor is not closed
    // twice.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) == 0) return kFileCopyWhole;
    log_report(1, "CopyFileForSave: closing %s failed (errno %d)", shown.c_str(), errno);
    return kFileCopyWriteFailed;
}

// The work file as libtiff's client file: every write goes through the save
// helper's writer, and a failed write is remembered, so that a full disk is
// told from a page that cannot be read.
struct WorkFile {
    int fd = -1;
    bool write_failed = false;
};

tmsize_t work_read(thandle_t h, void* buf, tmsize_t size) {
    auto* w = static_cast<WorkFile*>(h);
    for (;;) {
        const ssize_t n = ::read(w->fd, buf, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<tmsize_t>(n);
    }
}

tmsize_t work_write(thandle_t h, void* buf, tmsize_t size) {
    auto* w = static_cast<WorkFile*>(h);
    if (size < 0 || !save_write_all(w->fd, buf, static_cast<std::size_t>(size))) {
        w->write_failed = true;
        return -1;
    }
    return size;
}

toff_t work_seek(thandle_t h, toff_t offset, int whence) {
    const off_t at = ::lseek(static_cast<WorkFile*>(h)->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int work_close(thandle_t) {
    return 0;  // the copy closes the descriptor itself
}

toff_t work_size(thandle_t h) {
    struct stat st {};
    return ::fstat(static_cast<WorkFile*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Answering 0 tells libtiff that the file cannot be mapped, so it uses the read and seek callbacks
// instead.
int work_map(thandle_t, void**, toff_t*) {
    return 0;
}

void work_unmap(thandle_t, void*, toff_t) {}

// TIFFClose also writes out what is pending on an output handle, so this guard must run while the
// descriptor is still open.
struct TiffCloser {
    TIFF* tif;
    ~TiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

// T must be the type libtiff uses for the tag, since TIFFGetField writes through an untyped
// variable argument: a 32-bit tag read into a std::uint16_t would run past it. A tag the source
// lacks stays unset in the copy.
template <typename T>
void copy_field(TIFF* in, TIFF* out, ttag_t tag) {
    T value{};
    if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

void copy_text(TIFF* in, TIFF* out, ttag_t tag) {
    const char* text = nullptr;
    if (TIFFGetField(in, tag, &text) && text) TIFFSetField(out, tag, text);
}

// Copies one page's pixels: false when any row, strip or tile failed.
bool copy_old_jpeg(TIFF* in, TIFF* out, std::uint32_t width, std::uint32_t height, std::uint16_t samples) {
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (bytes == 0 || bytes > kWholePageLimit) return false;
    std::vector<std::uint32_t> rgba;
    try {
        rgba.resize(static_cast<std::size_t>(bytes / 4));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!TIFFReadRGBAImage(in, width, height, rgba.data(), 0)) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * samples);
    for (std::uint32_t i = 0; i < height; ++i) {
        // TIFFReadRGBAImage puts the lower left pixel first, so output row i comes from raster row
        // height - 1 - i: in a page of 100 rows, row 0 is raster row 99.
        const std::uint32_t* src = rgba.data() + static_cast<std::size_t>(height - 1 - i) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x) * samples] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
            if (samples == 3) {
                row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
                row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
            }
        }
        if (TIFFWriteScanline(out, row.data(), i, 0) != 1) return false;
    }
    return true;
}

// Tile numbers can be reused as they stand, because copy_page gave the output the same page size,
// tile size and planar layout.
bool copy_tiles(TIFF* in, TIFF* out) {
    // Asked after copy_page has set the JPEG colour mode, which can change the size of a decoded
    // tile.
    const tmsize_t size = TIFFTileSize(in);
    const ZeroedBytes buf(size);
    if (!buf.data()) return false;
    const std::uint32_t tiles = TIFFNumberOfTiles(in);
    for (std::uint32_t t = 0; t < tiles; ++t) {
        if (TIFFReadEncodedTile(in, t, buf.data(), size) < 0) return false;
        if (TIFFWriteEncodedTile(out, t, buf.data(), size) < 0) return false;
    }
    return true;
}

bool copy_scanlines(TIFF* in, TIFF* out, std::uint32_t height, std::uint16_t planar, std::uint16_t samples) {
    const tmsize_t size = TIFFScanlineSize(in);
    const ZeroedBytes buf(size);
    if (!buf.data()) return false;
    // Separate planes are copied one whole plane after the other: 3 samples and 100 rows make 300
    // scanlines. Contiguous samples share a row, so one pass is enough.
    const std::uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    for (std::uint16_t s = 0; s < planes; ++s)
        for (std::uint32_t r = 0; r < height; ++r) {
            if (TIFFReadScanline(in, buf.data(), r, s) != 1) return false;
            if (TIFFWriteScanline(out, buf.data(), r, s) != 1) return false;
        }
    return true;
}

// Copies the current directory of `in` to the current one of `out`, tags first because libtiff
// fixes the layout at the first pixel write. The caller ends the page with TIFFWriteDirectory.
bool copy_page(TIFF* in, TIFF* out) {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, photometric = 0, compression = 1, planar = 1;
    if (!TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0)
        return false;
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool old_jpeg = compression == COMPRESSION_OJPEG;
    // copy_old_jpeg fills one or three bytes a pixel and has no layout for other counts.
    if (old_jpeg && samples != 1 && samples != 3) return false;

    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    if (old_jpeg) {
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    } else {
        copy_field<std::uint16_t>(in, out, TIFFTAG_BITSPERSAMPLE);
        copy_field<std::uint16_t>(in, out, TIFFTAG_SAMPLESPERPIXEL);
    }
    if (old_jpeg) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    } else if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric)) {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    }
    copy_field<float>(in, out, TIFFTAG_XRESOLUTION);
    copy_field<float>(in, out, TIFFTAG_YRESOLUTION);
    copy_field<std::uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    if (!old_jpeg) copy_field<std::uint16_t>(in, out, TIFFTAG_PLANARCONFIG);
    const bool tiled = !old_jpeg && TIFFIsTiled(in);
    if (tiled) {
        copy_field<std::uint32_t>(in, out, TIFFTAG_TILEWIDTH);
        copy_field<std::uint32_t>(in, out, TIFFTAG_TILELENGTH);
    } else if (height > 2048) {
        // A taller page is cut into strips of 1024 rows whatever the source had: 3300 rows make 4
        // strips, the last of 228.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1024);
    } else if (!old_jpeg) {
        copy_field<std::uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    }
    copy_field<std::uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    copy_field<std::uint16_t>(in, out, TIFFTAG_FILLORDER);
    copy_field<std::uint16_t>(in, out, TIFFTAG_ORIENTATION);
    copy_text(in, out, TIFFTAG_IMAGEDESCRIPTION);
    copy_text(in, out, TIFFTAG_DOCUMENTNAME);
    TIFFSetField(out, TIFFTAG_SOFTWARE, "Tavrin Software Technology");
    if (!old_jpeg) {
        // Without these a page with alpha or floating-point samples would be read wrongly.
        copy_field<std::uint16_t>(in, out, TIFFTAG_SAMPLEFORMAT);
        std::uint16_t extra_count = 0;
        std::uint16_t* extra = nullptr;
        if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra)
            TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extra_count, extra);
    }
    if (photometric == PHOTOMETRIC_PALETTE && !old_jpeg) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b)
            TIFFSetField(out, TIFFTAG_COLORMAP, r, g, b);
    }
    if (old_jpeg) {
        TIFFSetField(out, TIFFTAG_COMPRESSION, samples == 3 ? COMPRESSION_JPEG : COMPRESSION_LZW);
        if (samples == 3) TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        return copy_old_jpeg(in, out, width, height, samples);
    }
    // The codec must be chosen before the Group 3, Group 4 and JPEG tags below, since libtiff
    // knows those only once their codec is set up.
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, compression)) return false;
    if (compression == COMPRESSION_CCITTFAX3) copy_field<std::uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4) copy_field<std::uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        // Decoded to RGB and encoded from RGB: the pixels survive the round trip.
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    return tiled ? copy_tiles(in, out) : copy_scanlines(in, out, height, planar, samples);
}

// The order of the locals matters: they are destroyed in reverse, so on an early return TIFFClose
// can still write through `file` before the descriptor is closed.
int page_copy(const std::string& source, const std::string& work, const std::string& shown) {
    TiffCloser in{TIFFOpen(source.c_str(), "r")};
    if (!in.tif) {
        unable_to_open(source);
        return kFileCopyNotOpened;
    }
    // Opened for reading too, as libtiff reads earlier directories back to link a new one to them.
    FdCloser fd{::open(work.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC)};
    if (fd.fd < 0) {
        unable_to_open(shown);
        return kFileCopyNotOpened;
    }
    WorkFile file{fd.fd, false};
    TiffCloser out{TIFFClientOpen(work.c_str(), "w", &file, work_read, work_write, work_seek, work_close,
                                  work_size, work_map, work_unmap)};
    if (!out.tif) {
        // TIFFClientOpen writes the header at once when it opens for writing, so a full disk can
        // show up here already.
        if (file.write_failed) {
            log_report(1, "CopyFileForSave: the header of %s could not be written", shown.c_str());
            return kFileCopyWriteFailed;
        }
        unable_to_open(shown);
        return kFileCopyNotOpened;
    }
    for (int page = 1;; ++page) {
        if (!copy_page(in.tif, out.tif)) {
            log_report(1, "CopyFileForSave: page %d of %s could not be %s", page,
                       file.write_failed ? shown.c_str() : source.c_str(),
                       file.write_failed ? "written" : "copied");
            return file.write_failed ? kFileCopyWriteFailed : kFileCopyReadFailed;
        }
        // Ends the page and leaves a fresh directory, so that no tag of one page reaches the next.
        if (!TIFFWriteDirectory(out.tif)) {
            log_report(1, "CopyFileForSave: page %d of %s could not be written", page, shown.c_str());
            return kFileCopyWriteFailed;
        }
        // Asked before reading on, so that a directory that cannot be read counts as an error and
        // not as the end of the document.
        if (TIFFLastDirectory(in.tif)) break;
        if (!TIFFReadDirectory(in.tif)) {
            log_report(1, "CopyFileForSave: page %d of %s could not be read", page + 1, source.c_str());
            return kFileCopyReadFailed;
        }
    }
    TIFF* t = out.tif;
    out.tif = nullptr;
    // TIFFClose answers nothing, so the flush before it has to tell whether the last data went
    // out.
    const bool flushed = TIFFFlush(t) == 1 && !file.write_failed;
    TIFFClose(t);
    const int descriptor = fd.fd;
    fd.fd = -1;
    const bool closed = ::close(descriptor) == 0;
    if (flushed && closed) return kFileCopyWhole;
    log_report(1, "CopyFileForSave: %s could not be written to its end", shown.c_str());
    return kFileCopyWriteFailed;
}

// A TIFF document is copied page by page when it has several pages or an old-style JPEG page.
bool needs_page_copy(const std::string& source) {
    TiffCloser in{TIFFOpen(source.c_str(), "r")};
    if (!in.tif) return false;  // the byte copy reports what does not open
    std::uint16_t compression = 1;
    // This is the compression of the first page only; with more pages the directory count decides
    // anyway.
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_COMPRESSION, &compression);
    return TIFFNumberOfDirectories(in.tif) > 1 || compression == COMPRESSION_OJPEG;
}

}  // namespace

int CopyFileForSave(const std::string& source, const std::string& work, const std::string& shown,
                    bool tiff_document) {
    if (tiff_document && needs_page_copy(source)) return page_copy(source, work, shown);
    return byte_copy(source, work, shown);
}
