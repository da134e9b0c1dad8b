/*
 * Encodes one image at a time through libtiff, libpng or libjpeg, from pixel rows the caller puts
 * in a single shared buffer. The caller sets the pixel format members, opens one format, then
 * fills the buffer and calls WriteRow for the rows in ascending order, and finally calls Close
 * with the same format number. Opening sizes the buffer from those members, so changing them
 * afterwards leaves buffer and file header out of step. libpng and libjpeg report failure by
 * longjmp, which a setjmp near the call turns into a false result.
 */
#include "control/save/copies/raster_output.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstring>
#include <limits>

#include "base/dara_log.h"
#include "platform/ui/ui_message.h"

namespace {

// libjpeg's own JPEG_MAX_DIMENSION is 65500, a little below the 65535 the file format could hold.
constexpr std::uint32_t kJpegLimit = 65500;
// A row buffer larger than this is refused: no format reader takes it.
constexpr std::int64_t kRowLimit = std::int64_t{1} << 30;

}  // namespace

struct CRasterOutput::Png {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // As a member it is freed with Png even when libpng jumps out of OpenPng; a longjmp runs no
    // destructors.
    std::vector<png_color> palette;
};

namespace {
// libjpeg's error manager with the jump back into the copy (the manager first).
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
}  // namespace

struct CRasterOutput::Jpeg {
    jpeg_compress_struct cinfo{};
    JpegErr err{};
    // Set once jpeg_create_compress has returned; CloseJpeg destroys the compressor only then.
    bool created = false;
    // True from a successful jpeg_start_compress until a row fails or the file is closed; only in
    // that span may jpeg_finish_compress run.
    bool started = false;
};

namespace {

// libjpeg requires that this handler does not return, and its default one ends the process. The
// jump lands in the setjmp armed last on this buffer, so the function that armed it must still be
// running.
void jpeg_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErr*>(cinfo->err);  // the manager is its first member
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    log_report(1, "JPEG copy: %s", text);
    std::longjmp(err->jump, 1);
}

// Replaces the library's default, which prints to stderr.
void jpeg_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    log_report(2, "JPEG copy: %s", text);
}

// libpng must not get control back after an error either; the jump goes to the latest setjmp on
// png_jmpbuf.
void png_error_fn(png_structp png, png_const_charp text) {
    log_report(1, "PNG copy: %s", text ? text : "error");
    png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp text) {
    log_report(2, "PNG copy: %s", text ? text : "");
}

// Each libpng or libjpeg call that may jump back runs in a function of its own.
bool png_finish(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

bool jpeg_finish(jpeg_compress_struct* cinfo, std::jmp_buf* jump) {
    if (setjmp(*jump)) return false;
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

// Rounds up to whole 32-bit words: 10 pixels of 1 bit give (10 + 31) / 32 * 4 = 4 bytes, 101
// pixels of 24 bits give 2455 / 32 * 4 = 304.
std::int64_t raster_row_bytes(std::int64_t width, int bits) {
    if (width <= 0 || bits <= 0 || bits > 64) return -1;
    // Divides instead of multiplying, so the test itself cannot overflow and width * bits + 31
    // below fits.
    if (width > (std::numeric_limits<std::int64_t>::max() - 31) / bits) return -1;
    const std::int64_t bytes = (width * bits + 31) / 32 * 4;
    return bytes > kRowLimit ? -1 : bytes;
}

CRasterOutput::CRasterOutput() = default;

CRasterOutput::~CRasterOutput() {
    if (m_tif) CloseTiff();
    if (m_png || m_fp) FreeBuffers();
    if (m_jpeg) CloseJpeg();
}

// Uses the pixel format members as they stand now. Both refusals leave a reason in m_error, which
// the openers check before putting in their own.
bool CRasterOutput::AllocRow(std::uint32_t width) {
    const std::int64_t bytes = raster_row_bytes(width, m_nSamples * m_nBitsPerSample);
    if (bytes < 0 || width == 0) {
        m_error = "the row does not fit";
        return false;
    }
    try {
        m_pRow.assign(static_cast<std::size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        m_error = "no memory for a row";
        return false;
    }
    return true;
}

bool CRasterOutput::OpenTiff(const std::string& path, double xres, double yres, int compression,
                             std::uint32_t width, std::uint32_t height) {
    m_error.clear();
    // The row is allocated before the file is created, so a refused size does not truncate a file
    // already at the path.
    if (width == 0 || height == 0 || !AllocRow(width)) {
        if (m_error.empty()) m_error = "an image of no size";
        return false;
    }
    m_tif = TIFFOpen(path.c_str(), "w");
    if (!m_tif) {
        m_error = "cannot create the TIFF file";
        return false;
    }
    m_width = width;
    m_height = height;
    const int samples = m_nSamples == 4 ? 3 : m_nSamples;
    TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, m_nBitsPerSample);
    if (height > 2048) TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, 1024);
    TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // Provisional; the tag is set again below once the palette has been examined.
    TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, static_cast<float>(xres));
    TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, static_cast<float>(yres));
    TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(m_tif, TIFFTAG_SOFTWARE, "Dunmerra");
    // -1 and Group 4 both mean a choice by depth: 1 bit gives Group 4, anything deeper LZW. Other
    // codes pass through this step as they are.
    if (compression == -1 || compression == kCompressGroup4)
        compression = m_nBitsPerSample == 1 ? kCompressGroup4 : kCompressLzw;
    // Group 4 takes bilevel pages only.
    if (compression == kCompressGroup4 && (m_nBitsPerSample != 1 || samples != 1)) compression = kCompressLzw;
    m_compression = compression;
    if (!TIFFSetField(m_tif, TIFFTAG_COMPRESSION, compression)) {
        m_error = "the compression is not available";
        CloseTiff();
        return false;
    }
    int photometric = PHOTOMETRIC_RGB;
    // Without a palette, a 1-bit image takes the page's interpretation when one is given, another
    // single-sample image counts 0 as black, and the rest is RGB. A two-colour palette starting
    // with pure white or black gets no colour map, because the photometric tag alone says what 0
    // means.
    if (m_pColors.empty()) {
        if (m_nBitsPerSample == 1 && m_nPagePhotometric >= 0)
            photometric = m_nPagePhotometric;
        else if (samples == 1)
            photometric = PHOTOMETRIC_MINISBLACK;
    } else if (m_pColors.size() == 2 && m_pColors[0].red == 255 && m_pColors[0].green == 255 &&
               m_pColors[0].blue == 255) {
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if (m_pColors.size() == 2 && m_pColors[0].red == 0 && m_pColors[0].green == 0 &&
               m_pColors[0].blue == 0) {
        photometric = PHOTOMETRIC_MINISBLACK;
    } else {
        photometric = PHOTOMETRIC_PALETTE;
    }
    TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A TIFF colour map has 2^bits entries per channel whatever the palette's length: 16 for 4
        // bits. Missing entries stay black and surplus colours are dropped.
        const std::size_t n = std::size_t{1} << m_nBitsPerSample;
        std::vector<std::uint16_t> r(n, 0), g(n, 0), b(n, 0);
        for (std::size_t i = 0; i < n && i < m_pColors.size(); ++i) {
            // The factor 257 spreads 8 bits over 16: 0 stays 0, 128 becomes 32896 and 255 becomes
            // 65535.
            r[i] = static_cast<std::uint16_t>(m_pColors[i].red * 257);
            g[i] = static_cast<std::uint16_t>(m_pColors[i].green * 257);
            b[i] = static_cast<std::uint16_t>(m_pColors[i].blue * 257);
        }
        // libtiff copies the arrays, so the local vectors may go out of scope.
        TIFFSetField(m_tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    // The tag belongs to the JPEG codec, so libtiff knows it only after the compression has been
    // set.
    if (compression == COMPRESSION_JPEG) TIFFSetField(m_tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return true;
}

bool CRasterOutput::OpenPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
    m_error.clear();
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX ||
        !AllocRow(width)) {
        if (m_error.empty()) m_error = "the size is outside what PNG takes";
        return false;
    }
    m_fp = std::fopen(path.c_str(), "wb");
    if (!m_fp) {
        m_error = "cannot create the PNG file";
        return false;
    }
    m_png = std::make_unique<Png>();
    m_png->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_fn, png_warning_fn);
    if (m_png->png) m_png->info = png_create_info_struct(m_png->png);
    if (!m_png->png || !m_png->info) {
        m_error = "no memory for PNG";
        FreeBuffers();
        return false;
    }
    png_structp png = m_png->png;
    png_infop info = m_png->info;
    // Errors in the libpng calls from here to the end of the function come back to this point.
    if (setjmp(png_jmpbuf(png))) {
        m_error = "the PNG header could not be written";
        // Nothing was written that the end would complete.
        png_destroy_write_struct(&m_png->png, &m_png->info);
        // With m_png gone, FreeBuffers skips png_finish and only clears the row and closes the
        // file.
        m_png.reset();
        FreeBuffers();
        return false;
    }
    png_init_io(png, m_fp);
    // A palette counts only for one-sample pixels; with three samples it is ignored and the file
    // is RGB.
    const bool palette = m_nSamples == 1 && !m_pColors.empty();
    const int type =
        palette ? PNG_COLOR_TYPE_PALETTE : (m_nSamples == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, width, height, m_nBitsPerSample, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        for (const RasterColor& c : m_pColors)
            m_png->palette.push_back(png_color{static_cast<png_byte>(c.red), static_cast<png_byte>(c.green),
                                               static_cast<png_byte>(c.blue)});
        png_set_PLTE(png, info, m_png->palette.data(), static_cast<int>(m_png->palette.size()));
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first; the swap lets the rows hold them low byte first.
    // libpng expects this setting after the header has been written.
    if (m_nBitsPerSample == 16) png_set_swap(png);
    m_width = width;
    m_height = height;
    return true;
}

bool CRasterOutput::OpenJpeg(const std::string& path, double xres, double yres, std::uint32_t width,
                             std::uint32_t height) {
    m_error.clear();
    const char16_t* limit = nullptr;
    if (width > kJpegLimit)
        limit = u"[706]: Destination image width exceeds JPEG limitations, try reducing the DPI value.";
    else if (height > kJpegLimit)
        limit = u"[7067: Destination image height exceeds JPEG limitations, try reducing the DPI value.";
    else if (m_nBitsPerSample != 8 || m_nSamples != 3)
        limit = u"[708]: JPEG must be converted at 24-bits per pixel";
    // The limits are tested before fopen, so a refusal leaves an existing file at the path
    // untouched.
    if (limit) {
        ui_message_box(limit, u"Info", UI_MB_OK);
        m_error = "outside what JPEG takes";
        return false;
    }
    if (width == 0 || height == 0 || !AllocRow(width)) {
        if (m_error.empty()) m_error = "an image of no size";
        return false;
    }
    m_fp = std::fopen(path.c_str(), "wb");
    if (!m_fp) {
        ui_message_box(u"[709]: Unable to open output JPEG file!", u"Info", UI_MB_OK);
        m_error = "cannot create the JPEG file";
        return false;
    }
    m_jpeg = std::make_unique<Jpeg>();
    jpeg_compress_struct& c = m_jpeg->cinfo;
    // jpeg_std_error fills in the whole manager, so the two handlers have to be put in after it.
    c.err = jpeg_std_error(&m_jpeg->err.mgr);
    m_jpeg->err.mgr.error_exit = jpeg_error_exit;
    m_jpeg->err.mgr.output_message = jpeg_output_message;
    // Armed before jpeg_create_compress, which can itself fail. CloseJpeg reads from created and
    // started how far the opening got.
    if (setjmp(m_jpeg->err.jump)) {
        m_error = "the JPEG header could not be written";
        CloseJpeg();
        return false;
    }
    jpeg_create_compress(&c);
    m_jpeg->created = true;
    jpeg_stdio_dest(&c, m_fp);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Takes its settings from in_color_space, so the colour space has to be set before it and the
    // quality after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    c.density_unit = 1;
    // The field has 16 bits: 300.7 is stored as 300, and a value outside the range as 0. Unit 1
    // above means dots per inch.
    c.X_density = static_cast<UINT16>(xres > 0 && xres < 65535 ? xres : 0);
    c.Y_density = static_cast<UINT16>(yres > 0 && yres < 65535 ? yres : 0);
    jpeg_start_compress(&c, TRUE);
    m_jpeg->started = true;
    m_width = width;
    m_height = height;
    return true;
}

// The setjmp made while opening is dead once that function has returned, so each PNG and JPEG row
// arms its own.
bool CRasterOutput::WriteRow(int format, std::uint32_t row) {
    switch (format) {
        case kCopyTiff:
        case kCopyFax:
            if (!m_tif || row >= m_height) return false;
            // Only libtiff is told the row number; the PNG and JPEG branches append the next row
            // and use the number just for the bounds check.
            return TIFFWriteScanline(m_tif, m_pRow.data(), row, 0) == 1;
        case kCopyPng: {
            if (!m_png || !m_png->png || row >= m_height) return false;
            if (setjmp(png_jmpbuf(m_png->png))) return false;
            png_bytep rows[1] = {m_pRow.data()};
            png_write_rows(m_png->png, rows, 1);
            return std::ferror(m_fp) == 0;
        }
        case kCopyJpeg: {
            if (!m_jpeg || !m_jpeg->started || row >= m_height) return false;
            if (setjmp(m_jpeg->err.jump)) {
                // Makes CloseJpeg skip jpeg_finish_compress on the broken compressor and answer
                // false.
                m_jpeg->started = false;
                return false;
            }
            JSAMPROW rows[1] = {m_pRow.data()};
            return jpeg_write_scanlines(&m_jpeg->cinfo, rows, 1) == 1 && std::ferror(m_fp) == 0;
        }
        default:
            return true;
    }
}

bool CRasterOutput::Close(int format) {
    switch (format) {
        case kCopyTiff:
        case kCopyFax:
            return CloseTiff();
        case kCopyPng:
            return FreeBuffers();
        case kCopyJpeg:
            return CloseJpeg();
        default:
            return true;
    }
}

bool CRasterOutput::CloseTiff() {
    m_pRow.clear();
    if (!m_tif) return true;
    // TIFFClose returns nothing, so flushing first is how a failed write becomes visible.
    const bool ok = TIFFFlush(m_tif) == 1;
    TIFFClose(m_tif);
    m_tif = nullptr;
    return ok;
}

bool CRasterOutput::FreeBuffers() {
    bool ok = true;
    // The closing chunks go out through m_fp, so this comes before the structs are destroyed and
    // the file is closed.
    if (m_png && m_png->png && m_png->info && m_fp) ok = png_finish(m_png->png, m_png->info);
    m_pRow.clear();
    if (m_png) {
        if (m_png->png) png_destroy_write_struct(&m_png->png, m_png->info ? &m_png->info : nullptr);
        m_png.reset();
    }
    if (m_fp) {
        if (std::ferror(m_fp)) ok = false;
        // fclose writes out what stdio still buffers, so a full disk may show only here.
        if (std::fclose(m_fp) != 0) ok = false;
        m_fp = nullptr;
    }
    return ok;
}

bool CRasterOutput::CloseJpeg() {
    bool ok = true;
    m_pRow.clear();
    if (m_jpeg) {
        if (m_jpeg->created) {
            // libjpeg raises an error when fewer rows than image_height were written, so an
            // incomplete image ends here as false.
            ok = m_jpeg->started && jpeg_finish(&m_jpeg->cinfo, &m_jpeg->err.jump);
            m_jpeg->started = false;
            jpeg_destroy_compress(&m_jpeg->cinfo);
        }
        m_jpeg.reset();
    }
    if (m_fp) {
        if (std::ferror(m_fp)) ok = false;
        if (std::fclose(m_fp) != 0) ok = false;
        m_fp = nullptr;
    }
    return ok;
}
