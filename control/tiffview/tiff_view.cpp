// The TIFF page view: opening, page directories, loading the page image.
// The painters are in tiff_view_draw.cpp.
#include "control/tiffview/tiff_view.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dara_log.h"
#include "base/tiff_compression.h"
#include "base/zeroed_bytes.h"
#include "control/tiffview/tiff_quantize.h"
#include "platform/shell/shell_memory.h"

namespace {

// AllocImageBuffer subtracts this from the available memory before granting a block, and Open uses
// it to decide between loading the page and file mode.
constexpr std::int64_t kReserve = 32 * 1024 * 1024;           // memory kept free for everything else
// Tested against the scanline size or the whole tile size, in ReadDirectory and again in
// LoadRegion before the read buffer is allocated.
constexpr std::int64_t kRowLimit = 256 * 1024 * 1024;         // largest row or tile read
// Compared as 64-bit values, since the limit itself does not fit a 32-bit int.
constexpr std::int64_t kBufferLimit = std::int64_t{1} << 31;  // largest image buffer (one bitmap)

// libtiff reports nothing of its own: the view says what went wrong. Its
// errors are counted (a decoder that meets damaged data says so).
int count_error(TIFF*, void* count, const char*, const char*, va_list) {
    // The count points at m_nTiffErrors of the view that opened the handle, so the view has to
    // outlive the handle. The destructor keeps to that by closing the handle itself.
    if (count) ++*static_cast<int*>(count);
    // A non-zero result tells libtiff the error is handled, so its global handler is not called as
    // well.
    return 1;
}
// libjpeg's warnings are about the data (a strip cut short, entropy codes
// that do not decode): counted as errors.
int count_jpeg_warning(TIFF*, void* count, const char* module, const char*, va_list) {
    // Warnings from other modules, such as those about unknown tags, say nothing about the pixels
    // and must not make LoadRegion fail the page.
    if (count && module && std::strcmp(module, "JPEGLib") == 0) ++*static_cast<int*>(count);
    return 1;
}

// The string libtiff returns belongs to the handle and goes away with the directory, so a copy is
// made. At most `limit` characters are looked at and kept; an absent tag gives an empty string.
std::string text_field(TIFF* tif, ttag_t tag, std::size_t limit) {
    char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) != 1 || !value) return {};
    const std::size_t n = strnlen(value, limit);
    return std::string(value, n);
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, which vsnprintf does by itself while keeping the
// terminating zero.
std::string format(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Copied bytewise because a sample inside a row need not lie on an even address. libtiff has
// already put 16-bit samples into the machine's byte order.
std::uint16_t u16_at(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

// How a page's samples become buffer pixels.
struct CTiffView::Layout {
    // PageLayout fills this from the tags and is the single place that decides which pages can be
    // shown. ReadDirectory uses it to refuse a page, LoadRegion to size the buffer and choose the
    // conversion.
    int bits = 1;       // bits per sample as read
    int samples = 1;    // samples per pixel as read
    int bufferBpp = 1;  // bits per buffer pixel
    bool cmyk = false;  // four samples C, M, Y, K
    bool quantized = false;
};

// The match is exact: a width of 2440 gives 300, 2441 falls back to 203. The caller passes the
// width rounded up to whole bytes, so a 1-bit page of 2435 pixels (305 bytes) is looked up as
// 2440.
void GuessTiffResolution(int pixel_width, float* resolution) {
    static const struct {
        int width;
        float ppi;
    } kTable[] = {{675, 75},    {720, 90},    {1260, 90},  {1020, 120}, {1350, 150}, {1376, 150},
                  {1440, 180},  {2112, 200},  {2440, 300}, {2496, 300}, {2811, 300}, {4200, 300},
                  {10440, 300}, {10830, 300}, {2976, 360}, {4896, 360}};
    float r = 203;
    for (const auto& e : kTable)
        if (e.width == pixel_width) r = e.ppi;
    if (resolution) *resolution = r;
}

// `scale` stays the caller's: the view keeps the pointer, may be given null, and writes through it
// whenever ReadDirectory accepts a page's resolution. It therefore has to stay valid as long as
// the view is used.
CTiffView::CTiffView(int dpi, double* scale, bool file_mode, const TiffViewSettings& settings,
                     TiffMessageFn message)
    : m_pScale(scale),
      m_dpi(dpi),
      m_bFileMode(file_mode),
      m_settings(settings),
      m_message(std::move(message)) {}

CTiffView::~CTiffView() {
    FreeImageBuffer();
    if (m_tif) TIFFClose(m_tif);
    m_tif = nullptr;
}

void CTiffView::Message(const std::string& text) const {
    if (m_message) m_message(text);
}

// Each handle reports into m_nTiffErrors, including the short-lived ones ReadDirectory opens for
// itself. The count is therefore meaningful only from the point where LoadRegion sets it to zero.
TIFF* CTiffView::OpenHandle(const std::string& path) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, count_error, &m_nTiffErrors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, count_jpeg_warning, &m_nTiffErrors);
    // No single block of libtiff's own above the row limit, whatever a file claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kRowLimit * 2);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Returns 1 when the first page can be shown, even if its image was not loaded: callers tell the
// two apart by m_bImageLoaded and m_bFileMode. A damaged page or a failed quantiser run closes the
// file again and gives 0.
int CTiffView::Open(float rotation, const std::string& path) {
    m_info = TiffPageInfo{};
    if (m_tif) TIFFClose(m_tif);
    m_tif = OpenHandle(path);
    if (!m_tif) return 0;
    m_path = path;
    const int count = TIFFNumberOfDirectories(m_tif);
    m_nReportedPage = m_nLoggedPage = m_nDamagedPage = 0;
    m_bImageLoaded = false;
    FreeImageBuffer();
    if (!ReadDirectory(m_tif, 1, &m_info)) {
        // The first page cannot be shown: the file does not open.
        Close();
        return 0;
    }
    // Set after ReadDirectory, which carries over the page count it finds in the record, here
    // still 0 from the reset above.
    m_info.pageCount = count;
    m_nCurPage = 1;
    // A quantiser belongs to the file it was built for.
    m_pQuantize.reset();
    // The old quantiser has to be gone before this call, otherwise PageLayout could report an
    // 8-bit quantised buffer for a file that has no palette yet.
    Layout layout;
    PageLayout(m_info, &layout);
    // The quantiser reads whole scanlines of three 8-bit samples, hence no tiles and no fourth
    // channel. One palette serves one page, so files with several pages keep their 24-bit buffer.
    if (m_settings.TiffQuantize && count <= 1 && m_info.bitsPerSample == 8 && layout.samples == 3 &&
        !m_info.tiled) {
        m_pQuantize =
            std::make_unique<CQuantize>(static_cast<int>(m_info.width), static_cast<int>(m_info.height));
        // Reads the handle's current directory, which ReadDirectory has just set to page 1. For
        // YCbCr JPEG it has also switched the decoder to RGB by then.
        if (m_pQuantize->Quantize(m_tif) != 0) {
            m_pQuantize.reset();
            Close();
            return 0;
        }
    }
    m_bImageLoaded = false;
    const std::int64_t avail = shell_available_memory();
    // Worked out in double so that huge declared sizes cannot overflow. A page of 2480 x 3508
    // pixels with three 8-bit samples needs 26,099,520 bytes.
    const double need =
        double(m_info.width) * m_info.height * m_info.bitsPerSample * m_info.samplesPerPixel / 8;
    // When less than the reserve is available this test is passed over, but AllocImageBuffer then
    // refuses the block and m_bNoMemory leads to file mode below.
    if (avail > kReserve && need > double(avail - kReserve)) m_bFileMode = true;
    if (!m_bFileMode) {
        // The zero rectangle means the whole page. m_nCurPage is already 1, so LoadImage goes
        // straight to LoadRegion without reading the directory again.
        if (LoadImage(path, 0, 0, 0, 0, 1, rotation, 1) != 0) {
            if (m_bDamaged) {
                // The page cannot be shown as it is: the file is refused.
                Close();
                return 0;
            }
            if (m_bNoMemory) m_bFileMode = true;
        } else {
            m_bImageLoaded = true;
        }
    }
    return 1;
}

// Gives false for any combination the converters cannot handle, leaving `out` untouched. `out` may
// be null when just the answer matters. The result depends on m_pQuantize too, so the same page
// can have a 24-bit or an 8-bit buffer.
bool CTiffView::PageLayout(const TiffPageInfo& info, Layout* out) const {
    Layout l;
    l.bits = info.bitsPerSample;
    l.samples = info.samplesPerPixel;
    const int photo = info.photometric;
    bool ok = false;
    // Signed and floating point samples would come out as wrong shades if their bits were taken as
    // unsigned values.
    if (info.sampleFormat != SAMPLEFORMAT_UINT) {
        ok = false;
    } else if ((photo == PHOTOMETRIC_MINISWHITE || photo == PHOTOMETRIC_MINISBLACK) && l.samples == 1) {
        ok = l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16;
    } else if (photo == PHOTOMETRIC_PALETTE && l.samples == 1) {
        // 16-bit palette indices are refused: the buffer holds at most 8 bits per index.
        ok = l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8;
    } else if (photo == PHOTOMETRIC_RGB && (l.samples == 3 || l.samples == 4)) {
        // A fourth sample is accepted and then skipped: RowConverter steps over it without reading
        // it.
        ok = l.bits == 8 || l.bits == 16;
    } else if (photo == PHOTOMETRIC_SEPARATED && l.samples == 4) {
        ok = l.bits == 8 || l.bits == 16;
        l.cmyk = true;
    } else if (photo == PHOTOMETRIC_YCBCR && info.compression == COMPRESSION_JPEG && l.samples == 3) {
        // libtiff hands the rows over as RGB (JPEGCOLORMODE_RGB).
        ok = l.bits == 8;
    }
    if (!ok) return false;
    // Single-sample pages keep their depth, so their rows are copied as they are and the palette
    // gives the colours. Of 16-bit grey just the high byte is kept, hence 8 bits.
    if (l.samples == 1)
        l.bufferBpp = l.bits == 16 ? 8 : l.bits;
    else
        l.bufferBpp = 24;
    // The same conditions under which Open builds the quantiser. MapRow turns three bytes into one
    // palette index, so the buffer shrinks from 24 to 8 bits per pixel.
    if (m_pQuantize && l.samples == 3 && l.bits == 8 && !info.tiled) {
        l.quantized = true;
        l.bufferBpp = 8;
    }
    if (out) *out = l;
    return true;
}

// Colormap entries are 16-bit by the standard, but some files store 0 to 255 in them. One value
// above 255 settles it as 16-bit; without one the map is used unscaled, as scaling would turn it
// almost black.
int CTiffView::ColormapDepth(int count, const std::uint16_t* red, const std::uint16_t* green,
                             const std::uint16_t* blue) {
    for (int i = 0; i < count; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) return 16;
    return 8;
}

// Pages count from 1. With `page` 0 or less the handle's current directory is read and a handle
// must be given; with a page and no handle, one is opened on m_path for this call. Returns 1 when
// the page can be shown. On success it also updates *m_pScale, so a call for another page changes
// the scale.
int CTiffView::ReadDirectory(TIFF* tif, int page, TiffPageInfo* info) {
    if (!info) return 0;
    TIFF* own = nullptr;
    if (page > 0) {
        if (!tif) {
            if (m_path.empty()) return 0;
            tif = own = OpenHandle(m_path);
            if (!tif) return 0;
        }
        // Skipping the call when the directory is already current keeps libtiff's state and saves
        // reading the tags again.
        if (static_cast<int>(TIFFCurrentDirectory(tif)) + 1 != page &&
            !TIFFSetDirectory(tif, static_cast<tdir_t>(page - 1))) {
            if (own) TIFFClose(own);
            return 0;
        }
    }
    if (!tif) return 0;
    // Closes the handle this call opened on each return below. A handle passed in stays open, as
    // `own` is then null.
    struct Closer {
        TIFF* t;
        ~Closer() {
            if (t) TIFFClose(t);
        }
    } closer{own};

    // The number of pages is not a tag of the page, so it is carried over into the fresh record.
    const int page_count = info->pageCount;
    TiffPageInfo r;
    r.pageCount = page_count;
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    float f = 0;
    // A tag that is missing leaves the default of TiffPageInfo. The Defaulted calls further down
    // take the value the TIFF standard prescribes instead.
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32) == 1) r.width = u32;
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &u32) == 1) r.height = u32;
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &u16) == 1) r.bitsPerSample = u16;
    if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &u16) == 1) r.samplesPerPixel = u16;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &u16) == 1) r.planarConfig = u16;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16) == 1) r.photometric = u16;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &u16) == 1) r.resolutionUnit = u16;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f) == 1) r.xResolution = f;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f) == 1) r.yResolution = f;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &u16) == 1) r.compression = u16;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &u16) == 1) r.sampleFormat = u16;
    r.software = text_field(tif, TIFFTAG_SOFTWARE, 255);
    r.imageDescription = text_field(tif, TIFFTAG_IMAGEDESCRIPTION, 65535);
    r.documentName = text_field(tif, TIFFTAG_DOCUMENTNAME, 65535);
    r.tiled = TIFFIsTiled(tif) != 0;
    if (r.tiled) {
        // Clamped because the record holds int; a tile that large fails the size test below
        // anyway.
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &u32) == 1)
            r.tileWidth = static_cast<int>(std::min<std::uint32_t>(u32, INT32_MAX));
        if (TIFFGetField(tif, TIFFTAG_TILELENGTH, &u32) == 1)
            r.tileLength = static_cast<int>(std::min<std::uint32_t>(u32, INT32_MAX));
    }
    // Bit value 2 marks one page of a multi-page document.
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &u32) == 1) r.pageFlag = (u32 & 2) != 0;
    *info = r;  // the tags as read, also for a page that is refused below

    if (!tiff_compression_decoded(r.compression)) {
        Message(
            format("Rovik: Tiff compression %s not supported", tiff_compression_name(r.compression).c_str()));
        return 0;
    }
    // The converters expect the samples of a pixel side by side, which separate planes do not
    // give.
    if (r.planarConfig != PLANARCONFIG_CONTIG) {
        Message("[265]: Rovik: Tiff PLANARCONFIG_SEPARATE not supported");
        return 0;
    }
    // Later code casts both to int, and a zero size would leave nothing to load.
    if (r.width == 0 || r.height == 0 || r.width > INT32_MAX || r.height > INT32_MAX) {
        Message(format("Rovik: Tiff page of %u x %u pixels not supported", r.width, r.height));
        return 0;
    }
    // Has to come before the size queries below: the decoder then hands over three full samples
    // per pixel, and the scanline and tile sizes are computed for that form.
    if (r.photometric == PHOTOMETRIC_YCBCR && r.compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Missing or zero values become 1 so that the divisions for the pixel width below are defined.
    if (r.bitsPerSample < 1) r.bitsPerSample = 1;
    if (r.samplesPerPixel < 1) r.samplesPerPixel = 1;
    if (!PageLayout(r, nullptr)) {
        *info = r;
        const std::string kind = r.sampleFormat == SAMPLEFORMAT_IEEEFP ? " (floating point)"
                                 : r.sampleFormat != SAMPLEFORMAT_UINT
                                     ? format(" (sample format %u)", r.sampleFormat)
                                     : std::string();
        Message(format("Rovik: Tiff PHOTOMETRIC %u with %u samples of %u bits%s not supported", r.photometric,
                       r.samplesPerPixel, r.bitsPerSample, kind.c_str()));
        return 0;
    }
    // A tile is read whole, so its full size counts; otherwise one row does. libtiff gives 0 when
    // the size overflows or cannot be computed, which the test refuses.
    const std::int64_t row = r.tiled ? static_cast<std::int64_t>(TIFFTileSize64(tif))
                                     : static_cast<std::int64_t>(TIFFScanlineSize64(tif));
    if (row <= 0 || row > kRowLimit) {
        *info = r;
        Message(format("Rovik: Tiff %s of %lld bytes (%u x %u pixels) not supported",
                       r.tiled ? "tile" : "row", static_cast<long long>(row), r.width, r.height));
        return 0;
    }
    // The resolution, guessed from the pixel width when it is not believable.
    const std::int64_t scan = static_cast<std::int64_t>(TIFFScanlineSize64(tif));
    // Turns the row's bytes back into pixels, including the bits that fill up the last byte. The
    // clamp above guarantees non-zero divisors.
    const std::int64_t pixel_width = scan * 8 / r.bitsPerSample / r.samplesPerPixel;
    float guess = 203;
    GuessTiffResolution(static_cast<int>(std::min<std::int64_t>(pixel_width, INT32_MAX)), &guess);
    bool x_guessed = false;
    // Written as a negated range so that a NaN, for which both comparisons are false, is replaced
    // as well.
    if (!(r.xResolution >= 1 && r.xResolution <= 600)) {
        r.xResolution = guess;
        r.resolutionGuessed = x_guessed = true;
    }
    if (!(r.yResolution >= 1 && r.yResolution <= 600)) {
        r.yResolution = guess;
        r.resolutionGuessed = true;
    }
    // The scale is millimetres per pixel along x: 300 per inch gives 25.4 / 300 = 0.0847. Without
    // a unit the page is taken at the screen's resolution, 96 when m_dpi is not positive.
    if (m_pScale) {
        if (r.resolutionUnit == RESUNIT_NONE)
            *m_pScale = 25.4 / (m_dpi > 0 ? m_dpi : 96);
        else if (r.resolutionUnit == RESUNIT_CENTIMETER && !x_guessed)
            *m_pScale = 10.0 / r.xResolution;
        else
            *m_pScale = 25.4 / r.xResolution;  // inches, or a guess, which is per inch
    }
    // The palette.
    r.palette.clear();
    r.paletteEntries = 0;
    if (r.photometric == PHOTOMETRIC_MINISWHITE || r.photometric == PHOTOMETRIC_MINISBLACK) {
        if (r.samplesPerPixel == 1) {
            // 16-bit grey is shown by its high byte through a ramp of 256.
            const int shown = r.bitsPerSample == 16 ? 8 : r.bitsPerSample;
            const int n = 1 << shown;
            // The ramp reaches 255 exactly at each depth: the step is 255, 85, 17 or 1 for 1, 2, 4
            // or 8 bits. With 2 bits the greys are 0, 85, 170 and 255, and reversed for
            // MINISWHITE.
            const int step = 255 / (n - 1);
            for (int i = 0; i < n; ++i) {
                int v = (i * step) % 256;
                if (r.photometric == PHOTOMETRIC_MINISWHITE) v = (255 - i * step) % 256;
                const std::uint32_t c = static_cast<std::uint32_t>(v);
                r.palette.push_back(c | (c << 8) | (c << 16));
            }
        }
    } else if (r.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) {
            *info = r;
            Message("[266]: Rovik Info: TIFF is missing required \"Colormap\" tag");
            return 0;
        }
        // Each of the three colormap arrays holds one entry per possible index, so the loop stays
        // inside them whatever indices the pixels use.
        const int n = 1 << r.bitsPerSample;
        const bool wide = ColormapDepth(n, red, green, blue) == 16;
        for (int i = 0; i < n; ++i) {
            // Wide entries are scaled by 255 / 65535, so 65535 becomes 255 and 32768 becomes 127.
            // The colour is packed with red in the lowest byte, then green, then blue.
            auto v = [wide](std::uint16_t x) { return (wide ? x * 255u / 65535u : x) & 0xFFu; };
            r.palette.push_back(v(red[i]) | (v(green[i]) << 8) | (v(blue[i]) << 16));
        }
    }
    r.paletteEntries = static_cast<int>(r.palette.size());
    *info = std::move(r);
    return 1;
}

// Bit 0 is the highest bit of the first byte, as in TIFF rows and in bitmaps. Bits of `dst`
// outside the run keep their value, so neighbouring tiles can share a byte. The buffers must not
// overlap.
void CTiffView::CopyBitRun(const std::uint8_t* src, std::int64_t src_bit, std::uint8_t* dst,
                           std::int64_t dst_bit, std::int64_t count) {
    if (count <= 0) return;
    // Whole bytes go by memcpy when both ends start on a byte; the rest follows bit by bit. A run
    // of 20 bits from bit 0 copies 2 bytes and then 4 bits.
    if (src_bit % 8 == 0 && dst_bit % 8 == 0 && count >= 8) {
        const std::int64_t bytes = count / 8;
        std::memcpy(dst + dst_bit / 8, src + src_bit / 8, static_cast<std::size_t>(bytes));
        src_bit += bytes * 8;
        dst_bit += bytes * 8;
        count -= bytes * 8;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t s = src_bit + i, d = dst_bit + i;
        const int bit = (src[s >> 3] >> (7 - (s & 7))) & 1;
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (d & 7));
        if (bit)
            dst[d >> 3] |= mask;
        else
            dst[d >> 3] &= static_cast<std::uint8_t>(~mask);
    }
}

// Returns 1 with at least `bytes` available in m_pImage. m_bNoMemory tells a refusal for lack of
// memory from a size of zero or less. m_bZeroed tells the caller whether it still has to clear the
// block.
int CTiffView::AllocImageBuffer(std::int64_t bytes) {
    m_bNoMemory = false;
    if (bytes <= 0) return 0;
    // A larger block from an earlier load is kept, so stepping through pages of similar size does
    // not allocate each time.
    if (m_pImage && m_nCapacity >= bytes) {
        m_bZeroed = false;  // what an earlier load left
        return 1;
    }
    // Freed before the memory is measured, so that the old block's memory can count as available
    // for the new one.
    FreeImageBuffer();
    // A block above what the system can back counts as not granted: Linux
    // would hand it out and fail later, when its pages are touched.
    const std::int64_t avail = shell_available_memory();
    // A negative figure for the available memory switches off that part of the test; the fixed
    // limit still applies.
    if (bytes > kBufferLimit || (avail >= 0 && bytes > avail - kReserve)) {
        m_bNoMemory = true;
        return 0;
    }
    // Granted zeroed: a large block comes as fresh pages, which cost nothing
    // until a row is written into them.
    m_pImage = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (!m_pImage) {
        m_bNoMemory = true;
        return 0;
    }
    m_bZeroed = true;
    m_bSystemPages = false;
    m_nCapacity = bytes;
    return 1;
}

void CTiffView::FreeImageBuffer() {
    std::free(m_pImage);
    m_pImage = nullptr;
    m_nCapacity = 0;
    m_bZeroed = false;
}

// m_path, m_info and the quantiser are kept: ReadPageAgain reopens the file from m_path. Page 0
// makes the next LoadImage read the directory before anything is loaded.
void CTiffView::Close() {
    if (m_tif) TIFFClose(m_tif);
    m_tif = nullptr;
    FreeImageBuffer();
    m_bImageLoaded = false;
    m_nCurPage = 0;
}

// Reopens the file and reads the tags of `page`, without loading pixels; that is left to a later
// LoadImage. A page the file no longer has becomes page 1.
int CTiffView::ReadPageAgain(int page) {
    Close();
    if (m_path.empty()) return 0;
    m_tif = OpenHandle(m_path);
    if (!m_tif) return 0;
    const int count = TIFFNumberOfDirectories(m_tif);
    if (page < 1 || page > count) page = 1;
    // Read into a local record so that m_info keeps its earlier contents when the page is refused.
    TiffPageInfo info;
    if (!ReadDirectory(m_tif, page, &info)) {
        Close();
        return 0;
    }
    info.pageCount = count;
    m_info = std::move(info);
    m_nCurPage = page;
    m_nReportedPage = m_nLoggedPage = 0;
    return 1;
}

// One row of converted pixels: `count` page pixels from column `src_col` of a
// row as libtiff hands it over, to buffer column `dst_col`.
namespace {

// The settings are fixed once per load and the call is then made per row, or per pixel when
// columns are skipped. Columns are in pixels, so the byte or bit offsets are derived inside from
// the sample layout.
struct RowConverter {
    int bits, samples, bpp;
    bool cmyk, invert;
    const CQuantize* quantizer;
    std::vector<std::uint8_t>* scratch;

    void operator()(const std::uint8_t* src, int src_col, int count, std::uint8_t* dst, int dst_col) const {
        if (count <= 0) return;
        if (samples == 1) {
            // Takes the high byte of each sample: 0xABCD becomes 0xAB, an index into the ramp of
            // 256 greys.
            if (bits == 16) {
                for (int i = 0; i < count; ++i)
                    dst[dst_col + i] =
                        static_cast<std::uint8_t>(u16_at(src + 2 * (std::int64_t{src_col} + i)) >> 8);
            } else if (bits == 8) {
                std::memcpy(dst + dst_col, src + src_col, static_cast<std::size_t>(count));
            } else {
                // Depths of 1, 2 and 4 bits have the same pixel size on both sides, so columns
                // turn into bit positions by one factor. At 4 bits, column 3 starts at bit 12, the
                // middle of a byte.
                CTiffView::CopyBitRun(src, std::int64_t{src_col} * bits, dst, std::int64_t{dst_col} * bits,
                                      std::int64_t{count} * bits);
            }
            return;
        }
        const int bytes = bits / 8;
        // The step covers all samples of the pixel, also a fourth one that is not used.
        const std::int64_t pixel = std::int64_t{samples} * bytes;
        if (quantizer) {
            // The quantiser is present just for three 8-bit samples, the form MapRow expects. It
            // writes one index byte per pixel, so the destination offset is the column itself.
            quantizer->MapRow(src + pixel * src_col, dst + dst_col, count);
            return;
        }
        auto sample = [&](const std::uint8_t* p, int s) -> int {
            return bytes == 2 ? u16_at(p + 2 * s) >> 8 : p[s];
        };
        std::uint8_t* out = dst + 3 * std::int64_t{dst_col};
        const std::uint8_t* in = src + pixel * src_col;
        for (int i = 0; i < count; ++i, in += pixel, out += 3) {
            int r, g, b;
            if (cmyk) {
                const int c = sample(in, 0), m = sample(in, 1), y = sample(in, 2), k = sample(in, 3);
                // Ink reduces light and black scales what is left: c = 0 and k = 51 give 255 * 204
                // / 255 = 204. The products stay within 65025.
                r = (255 - c) * (255 - k) / 255;
                g = (255 - m) * (255 - k) / 255;
                b = (255 - y) * (255 - k) / 255;
            } else {
                r = sample(in, 0);
                g = sample(in, 1);
                b = sample(in, 2);
            }
            // Applied to the finished RGB values, so CMYK pages are inverted as they look and not
            // ink by ink.
            if (invert) {
                r = 255 - r;
                g = 255 - g;
                b = 255 - b;
            }
            // 24-bit bitmaps store blue first.
            out[0] = static_cast<std::uint8_t>(b);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(r);
        }
    }
};

}  // namespace

// Returns 0 on success and 1 on failure, with m_bNoMemory or m_bDamaged set for those two causes.
// `path` counts only while no handle is open; otherwise the open file is used. The page's tags are
// brought up to date before LoadRegion, which relies on m_info describing `page`.
int CTiffView::LoadImage(const std::string& path, int left, int top, int right, int bottom, int step,
                         float rotation, int page) {
    m_bNoMemory = false;
    m_bDamaged = false;
    if (!m_tif) {
        const std::string& p = path.empty() ? m_path : path;
        m_tif = OpenHandle(p);
        if (!m_tif) return 1;
        m_path = p;
        m_nCurPage = 0;
    }
    if (page != m_nCurPage) {
        if (page < 1 || (m_info.pageCount > 0 && page > m_info.pageCount) ||
            !ReadDirectory(m_tif, page, &m_info)) {
            // ReadDirectory may have moved the handle and overwritten m_info by now. Page 0 forces
            // the next load to read the directory again, even for the page that was current
            // before.
            m_nCurPage = 0;
            m_bImageLoaded = false;
            return 1;
        }
        m_nCurPage = page;
    }
    return LoadRegion(left, top, right, bottom, step, rotation, page);
}

// Loads every `step`-th row and every `col_step`-th column of the rectangle, with right and bottom
// exclusive, into a buffer from the top row down. The handle must already stand at `page`; the
// number itself is used just for the damage message.
int CTiffView::LoadRegion(int left, int top, int right, int bottom, int step, float rotation, int page,
                          int col_step) {
    m_bDamaged = false;
    const TiffPageInfo& info = m_info;
    Layout layout;
    if (!PageLayout(info, &layout)) return 1;
    const int width = static_cast<int>(info.width), height = static_cast<int>(info.height);
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        right = width;
        bottom = height;
    }
    // Clipped to the page, which also keeps the column and row counts below positive.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (right <= left || bottom <= top || step < 1 || col_step < 1) return 1;

    // The buffer is about to change: the callers that load the whole page say when it holds it.
    m_bImageLoaded = false;
    const int bpp = layout.bufferBpp;
    // Buffer column i holds page column left + i * col_step.
    const std::int64_t cols = (std::int64_t{right} - left + col_step - 1) / col_step;
    const std::int64_t row_bytes = (cols * bpp + 7) / 8;
    // Bitmap rows start on 4-byte boundaries: 10 pixels of 1 bit take 2 bytes and a stride of 4.
    const std::int64_t stride = (row_bytes + 3) / 4 * 4;
    const std::int64_t rows = (std::int64_t{bottom} - top + step - 1) / step;
    // Dividing the limit avoids the product rows * stride before it is known to be small enough.
    // The stride is at least 4 here.
    if (stride > kBufferLimit || rows > kBufferLimit / stride) {
        m_bNoMemory = true;
        return 1;
    }
    if (!AllocImageBuffer(rows * stride)) return 1;
    // The rows start cleared. A block just granted is so already: a page the
    // file does not hold is then refused at its first row without a pass
    // over the whole buffer first.
    if (!m_bZeroed) std::memset(m_pImage, 0, static_cast<std::size_t>(rows * stride));
    // The rows are about to be written, so a later load that reuses the block has to clear it.
    m_bZeroed = false;
    m_nBitsPerPixel = bpp;
    m_nRowBytes = static_cast<int>(row_bytes);
    m_nRows = static_cast<int>(rows);
    m_nBufferWidth = static_cast<int>(cols);
    m_bRotated = false;

    // The palette of this load: with a quantiser its colour map; ColorConv 1
    // inverts the page's own palette, never an inverted one.
    if (layout.quantized) {
        m_loadPalette.assign(256, 0);
        for (int i = 0; i < 256; ++i)
            m_loadPalette[i] = static_cast<std::uint32_t>(m_pQuantize->m_blue[i] & 0xFF) << 16 |
                               static_cast<std::uint32_t>(m_pQuantize->m_green[i] & 0xFF) << 8 |
                               static_cast<std::uint32_t>(m_pQuantize->m_red[i] & 0xFF);
    } else {
        // A copy, so that inverting it leaves m_info.palette as read and repeated loads do not
        // flip the colours back and forth.
        m_loadPalette = info.palette;
        if (m_settings.ColorConv == 1 && layout.samples == 1)
            for (std::uint32_t& c : m_loadPalette) c = ~c & 0xFFFFFFu;
    }

    std::vector<std::uint8_t> scratch;
    const RowConverter convert{layout.bits,
                               layout.samples,
                               bpp,
                               layout.cmyk,
                               m_settings.ColorConv == 1 && layout.samples > 1,
                               layout.quantized ? m_pQuantize.get() : nullptr,
                               &scratch};
    // Null for rows that are decoded but not wanted: those ahead of `top` in a strip or tile,
    // those past `bottom`, and those between steps.
    auto buffer_row = [&](std::int64_t y) -> std::uint8_t* {
        if (y < top || y >= bottom || (y - top) % step != 0) return nullptr;
        const std::int64_t r = (y - top) / step;
        return r < rows ? m_pImage + r * stride : nullptr;
    };
    // The taken columns of page columns from to to - 1 of a row whose first
    // pixel is page column `origin`, into their buffer columns.
    auto put_columns = [&](const RowConverter& conv, const std::uint8_t* src, std::int64_t origin,
                           std::int64_t from, std::int64_t to, std::uint8_t* out) {
        // Without skipping the whole run goes to the converter in one call, which lets it use
        // memcpy for 8-bit samples and aligned bits.
        if (col_step == 1) {
            conv(src, static_cast<int>(from - origin), static_cast<int>(to - from), out,
                 static_cast<int>(from - left));
            return;
        }
        // The first buffer column whose page column is not before `from`. With left = 10, a step
        // of 4 and from = 17, i is 2 and x is 18.
        std::int64_t i = (from - left + col_step - 1) / col_step;
        for (std::int64_t x = left + i * col_step; x < to && i < cols; ++i, x += col_step)
            conv(src, static_cast<int>(x - origin), 1, out, static_cast<int>(i));
    };
    // The first taken row or column at or after `at`.
    auto first_taken = [](std::int64_t start, std::int64_t every, std::int64_t at) {
        // With start = 10, every = 4 and at = 17 this gives 10 + 8 = 18.
        return at <= start ? start : start + (at - start + every - 1) / every * every;
    };

    // Pixels that cannot be read fail the load: a strip or tile the file
    // does not hold, or one its decoder found damaged (a read that failed, or
    // an error libtiff reported while decoding).
    m_nTiffErrors = 0;
    bool damaged = false;
    if (!info.tiled) {
        const std::int64_t scan = static_cast<std::int64_t>(TIFFScanlineSize64(m_tif));
        const std::int64_t needed = (std::int64_t{width} * layout.samples * layout.bits + 7) / 8;
        // The converters read up to `needed` bytes of the row, so a shorter scanline would make
        // them run past its end.
        if (scan < needed || scan > kRowLimit) return 1;
        // A row a damaged file declares huge costs nothing until read into.
        const ZeroedBytes line(scan);
        if (!line.data()) {
            m_bNoMemory = true;
            return 1;
        }
        // Uncompressed rows are read where they lie, only the taken ones. A
        // compressed strip can only be decoded from its first row: reading
        // starts at the first row of the strip that holds top.
        const bool any_row = info.compression == COMPRESSION_NONE;
        std::uint32_t per_strip = 0;
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
        // An absent tag defaults to the largest 32-bit value, meaning one strip for the page. Zero
        // would break the division below.
        if (per_strip == 0 || per_strip > static_cast<std::uint32_t>(height))
            per_strip = static_cast<std::uint32_t>(height);
        // With strips of 64 rows and top = 100, a compressed page is read from row 64; the 36 rows
        // before top are decoded and dropped.
        const std::int64_t first = any_row ? top : std::int64_t{top} / per_strip * per_strip;
        const std::int64_t every = any_row ? step : 1;
        for (std::int64_t y = first; y < bottom; y += every) {
            std::uint8_t* out = buffer_row(y);
            if (TIFFReadScanline(m_tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0) {
                damaged = true;
                break;
            }
            if (out) put_columns(convert, line.data(), 0, left, right, out);
        }
    } else {
        const int tw = info.tileWidth, tl = info.tileLength;
        const std::int64_t tile = static_cast<std::int64_t>(TIFFTileSize64(m_tif));
        const std::int64_t tile_row = static_cast<std::int64_t>(TIFFTileRowSize64(m_tif));
        const std::int64_t needed = (std::int64_t{tw} * layout.samples * layout.bits + 7) / 8;
        // Ensures that each row of a tile holds the pixels the converters read and that `tl` such
        // rows fit in the buffer, since rows are addressed as r * tile_row.
        if (tw <= 0 || tl <= 0 || tile <= 0 || tile > kRowLimit || tile_row < needed || tile_row * tl > tile)
            return 1;
        const ZeroedBytes buf(tile);
        if (!buf.data()) {
            m_bNoMemory = true;
            return 1;
        }
        for (std::int64_t ty = top / tl; !damaged && ty * tl < bottom; ++ty) {
            // A tile row or column that holds no taken row or column is not read.
            if (first_taken(top, step, ty * tl) >= std::min<std::int64_t>(bottom, ty * tl + tl)) continue;
            for (std::int64_t tx = left / tw; tx * tw < right; ++tx) {
                // The part of the tile inside the rectangle. Tiles at the right and bottom edges
                // of the page are stored full size, and their filling is cut off here and by
                // buffer_row.
                const std::int64_t x0 = std::max<std::int64_t>(left, tx * tw);
                const std::int64_t x1 = std::min<std::int64_t>(right, tx * tw + tw);
                if (first_taken(left, col_step, x0) >= x1) continue;
                if (TIFFReadTile(m_tif, buf.data(), static_cast<std::uint32_t>(tx * tw),
                                 static_cast<std::uint32_t>(ty * tl), 0, 0) < 0) {
                    damaged = true;
                    // Leaves the row of tiles; the outer loop then ends on its test of `damaged`.
                    break;
                }
                for (int r = 0; r < tl; ++r)
                    if (std::uint8_t* out = buffer_row(ty * tl + r))
                        put_columns(convert, buf.data() + r * tile_row, tx * tw, x0, x1, out);
            }
        }
    }

    // The error count matters on its own: a decoder can report damaged data and still return
    // success for the row or tile.
    if (damaged || m_nTiffErrors > 0) {
        m_bDamaged = true;
        // Repeated loads of the same damaged page, for instance on each repaint, give one message.
        if (m_nDamagedPage != page)
            Message(format("Rovik: Tiff page %d: its pixels could not be read (the file is damaged)", page));
        m_nDamagedPage = page;
        return 1;
    }
    // The fraction is dropped and full turns removed, so 450 counts as 90. Angles other than 90
    // and 270 leave the buffer upright.
    const int turn = static_cast<int>(rotation) % 360;
    m_nLoadedTurn = turn / 90;
    if (turn == 90 || turn == 270) {
        std::uint8_t* turned =
            RotateDib90(static_cast<int>(cols), static_cast<int>(rows), bpp, m_pImage, true);
        // When no turned copy can be had the upright buffer stays and the load still succeeds;
        // m_bRotated tells which of the two the buffer holds.
        if (turned) {
            FreeImageBuffer();
            m_pImage = turned;
            // The copy's own size: a later load that needs more takes a new block.
            m_nCapacity = PaddedRowBytes(rows, bpp) * cols;
            m_bSystemPages = true;
            m_bRotated = true;
            // Width and height change places: 100 columns by 50 rows at 24 bits become 100 rows of
            // 50 pixels, 150 bytes each before padding.
            m_nRowBytes = static_cast<int>((rows * bpp + 7) / 8);
            m_nRows = static_cast<int>(cols);
            m_nBufferWidth = static_cast<int>(rows);
        }
    }
    return 0;
}
