// The PostScript driver (formats 3 and 19): each page one Level 2 image with
// a DSC 3.0 header and prologue. Compression word: bit 0 the ASCII encoding
// (0 ASCII85, 1 ASCIIHex), bit 1 the data filter (0 RunLength, 1 Flate);
// 0, 1 and 3 are accepted. Colour type 4 pages are 8-bit DeviceRGB; colour
// type 0 pages are 1-bit DeviceGray from plane 0 with the bit-plane model, and
// 8-bit DeviceGray (the luminance of each pixel) with the 32-bit model.
//
// modelInfo words: the resolution along (word 2), the maximum length (word
// 4), the colour type, raster model and compression, and the placement
// offsets X and Y (words 11 and 12; both -1: no placement).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "printing/rdo/rdo_ps_encode.h"
#include "raster/swr_state.h"

namespace {

// The driver's state, held in o->driver_data from rdo_ps_begin_raster to rdo_ps_free_memory. The
// buffers and the two encoders are set up anew for each page. Image bytes go from rows through rl
// or flate into ascii, which writes them out by sink.
struct PsData {
    rdo_ps_ascii ascii;
    rdo_ps_flate flate;
    unsigned char* rows;  // the band's image bytes
    std::size_t rows_size;
    unsigned char* rl;  // one run-length row
    std::size_t rl_size;
};

// The ASCII encoder's way out: data is the rdo_data that was given to rdo_ps_ascii_init.
int sink(void* data, const unsigned char* bytes, std::size_t n) {
    return rdo_put(static_cast<rdo_data*>(data), bytes, static_cast<std::int64_t>(n));
}

// The attribute lets the compiler check the arguments against the format. As the text is a printf
// format, each percent sign meant for the file is doubled: four of them write the two that begin a
// DSC comment.
int put_line(rdo_data* o, const char* format, ...) __attribute__((format(printf, 2, 3)));
int put_line(rdo_data* o, const char* format, ...) {
    char buf[600];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf - 1, format, ap);
    va_end(ap);
    if (n < 0) return RDO_WRITE_FAILED;
    // vsnprintf returns the length the text would have had, so it is cut to the 598 characters
    // stored, which leaves room for the line end. A 700-character line goes out as 599 bytes with
    // its newline.
    if (n > static_cast<int>(sizeof buf) - 2) n = static_cast<int>(sizeof buf) - 2;
    buf[n++] = '\n';
    return rdo_put(o, buf, n);
}

// Only both words at -1 switch the placement off. If one is -1 and the other is not, -1 counts as
// a real offset of one pixel.
bool placement(const modelInfo* m) {
    return !(m->setting11 == -1 && m->setting12 == -1);
}

// Bytes per pixel row of the page's image: 1-bit rows from plane 0, 8-bit grey
// or RGB from 32-bit pixels.
enum class Layout { kBits, kGrey, kRgb };

Layout layout(const modelInfo* m) {
    if (m->colour_type == 4) return Layout::kRgb;
    return m->raster_model == SWR_MODEL_PLANES ? Layout::kBits : Layout::kGrey;
}

std::size_t row_bytes(Layout l, std::int64_t width) {
    switch (l) {
        case Layout::kBits:
            // Bits are rounded up to whole bytes: a width of 1001 takes 126 bytes here, 1001 as
            // grey and 3003 as RGB.
            return static_cast<std::size_t>((width + 7) / 8);
        case Layout::kGrey:
            return static_cast<std::size_t>(width);
        case Layout::kRgb:
            return static_cast<std::size_t>(width) * 3;
    }
    return 0;
}

// Releases what belongs to one page and leaves the PsData itself alone.
void free_page_buffers(PsData* ps) {
    if (ps->rows) DARA_FREE(ps->rows);
    if (ps->rl) DARA_FREE(ps->rl);
    rdo_ps_flate_release(&ps->flate);
}

}  // namespace

int rdo_ps_verify_params(swr_output_ctx* ctx, rdo_data*) {
    const modelInfo* m = ctx->model;
    if (m->colour_type != 0 && m->colour_type != 4) {
        log_report(300, "Illegal color type for PS (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    // Value 2, Flate with ASCII85, is refused, so bit 1 is only ever set together with bit 0.
    if (m->compression != 0 && m->compression != 1 && m->compression != 3) {
        log_report(300, "Illegal compression type for PS (%ld)\n", m->compression);
        return RDO_PARAMS_REJECTED;
    }
    return RDO_OK;
}

int rdo_ps_begin_raster(swr_output_ctx* ctx, rdo_data* o) {
    auto* ps = static_cast<PsData*>(DARA_ALOC(sizeof(PsData)));
    if (!ps) {
        log_report(300, "Couldn't allocate PS data structure!\n");
        return RDO_NO_MEMORY;
    }
    // Stored at once, so that rdo_ps_free_memory can release it even if a header line below fails.
    o->driver_data = ps;
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    const double w = d->page_width, h = d->page_length;
    const double r = m->res_along > 0 ? static_cast<double>(m->res_along) : 1.0;
    // Without a maximum length (0: no limit) the page itself is the length.
    const double lmax = m->max_length > 0 ? static_cast<double>(m->max_length) : h;
    const double x = static_cast<double>(m->setting11), y = static_cast<double>(m->setting12);

    // The converted title belongs to this function and is freed as soon as its line is written. A
    // job without a name gets an empty title.
    char* title = o->job_name ? cvt_wide_to_mb(o->job_name) : nullptr;
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // From here on rc holds the first failure; the lines after it are skipped and it is returned.
    int rc = put_line(o, "%%!PS-Adobe-3.0");
    if (!rc) rc = put_line(o, "%%%%Title: %s", title ? title : "");
    std::free(title);
    if (!rc) rc = put_line(o, "%%%%Creator: Tavrin Software Technology");
    if (!rc)
        rc = put_line(o, "%%%%CreationDate: %2.2d-%s-%4.4d  %2.2d:%2.2d", t.tm_mday, kMonths[t.tm_mon % 12],
                      t.tm_year + 1900, t.tm_hour, t.tm_min);
    if (!rc) rc = put_line(o, "%%%%Pages: %d", o->pages_expected);
    // Pixels become points by 72 / r, with the lower left corner rounded down and the upper right
    // one up, so the box covers the whole image. At 300 dpi, 2550 by 3300 pixels give 612 by 792.
    // With offsets 150 and 0 and a maximum length of 3600, the box is 36 72 648 864.
    if (!rc) {
        if (placement(m))
            rc = put_line(o, "%%%%BoundingBox: %ld %ld %ld %ld", static_cast<long>(std::floor(x * 72 / r)),
                          static_cast<long>(std::floor((lmax - h + y) * 72 / r)),
                          static_cast<long>(std::ceil((w + x) * 72 / r)),
                          static_cast<long>(std::ceil((lmax + y) * 72 / r)));
        else
            rc = put_line(o, "%%%%BoundingBox: 0 0 %ld %ld", static_cast<long>(std::ceil(w * 72 / r)),
                          static_cast<long>(std::ceil(h * 72 / r)));
    }
    if (!rc) rc = put_line(o, "%%%%EndComments");
    if (!rc) rc = put_line(o, "/pix_inch { 72 mul %ld div } def", m->res_along);
    // PLT takes its operands from the stack from the top down: the offsets for translate, the size
    // for scale, the dictionary for image. rdo_ps_begin_page therefore pushes them in the reverse
    // order.
    if (!rc)
        rc = put_line(
            o, placement(m) ? "/PLT { translate scale image } bind def" : "/PLT { scale image } bind def");
    if (!rc) rc = put_line(o, "%%%%EndProlog");
    return rc;
}

int rdo_ps_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    auto* ps = static_cast<PsData*>(o->driver_data);
    if (!ps) return RDO_NO_MEMORY;
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    const Layout l = layout(m);
    const std::int64_t width = d->page_width;
    const std::size_t rb = row_bytes(l, width);
    free_page_buffers(ps);
    // The band's row count at page start fixes the buffer size, and rdo_ps_write refuses a larger
    // band. At least one row is reserved.
    ps->rows_size = rb * static_cast<std::size_t>(d->rows > 0 ? d->rows : 1);
    ps->rl_size = rdo_ps_runlength_bound(rb);
    ps->rows = static_cast<unsigned char*>(DARA_ALOC(ps->rows_size));
    if (ps->rows) ps->rl = static_cast<unsigned char*>(DARA_ALOC(ps->rl_size));
    if (!ps->rows || !ps->rl) {
        if (ps->rows) DARA_FREE(ps->rows);
        log_report(300, "Unable to allocate output buffer!\n");
        return RDO_NO_MEMORY;
    }
    const bool flate = (m->compression & 2) != 0;
    if (flate) {
        const int zr = rdo_ps_flate_begin(&ps->flate, ps->rows_size);
        if (zr != 0) {
            free_page_buffers(ps);
            return zr;
        }
    }
    // Must come before any image data; sink and o tell the encoder where its text goes.
    rdo_ps_ascii_init(&ps->ascii, static_cast<int>(m->compression & 1), sink, o);

    const long w = d->page_width, h = d->page_length;
    int rc = put_line(o, "%%%%Page: %d", o->pages_done + 1);
    if (!rc) rc = put_line(o, l == Layout::kRgb ? "/DeviceRGB setcolorspace" : "/DeviceGray setcolorspace");
    if (!rc) rc = put_line(o, "<<");
    if (!rc) rc = put_line(o, "  /ImageType 1");
    if (!rc) rc = put_line(o, "  /Width %ld /Height %ld", w, h);
    if (!rc) rc = put_line(o, l == Layout::kBits ? "  /BitsPerComponent 1" : "  /BitsPerComponent 8");
    // In DeviceGray 0 is black, so [1 0] makes a set bit of the plane print black.
    if (!rc)
        rc = put_line(o, l == Layout::kRgb    ? "  /Decode [0 1 0 1 0 1]"
                         : l == Layout::kBits ? "  /Decode [1 0]"
                                              : "  /Decode [0 1]");
    // The matrix turns the unit square upside down, so the first row of data lies at the top: y =
    // 1 maps to -h + h = 0.
    if (!rc) rc = put_line(o, "  /ImageMatrix [ %ld %ld %ld %ld %ld %ld ]", w, 0L, 0L, -h, 0L, h);
    // The filters are named in decoding order, ASCII first. Writing runs the other way: the bytes
    // are compressed and then turned into ASCII.
    if (!rc)
        rc = put_line(o, "  /DataSource currentfile %s%s",
                      (m->compression & 1) ? "/ASCIIHexDecode filter" : "/ASCII85Decode filter",
                      flate ? " /FlateDecode filter" : " /RunLengthDecode filter");
    if (!rc) rc = put_line(o, ">>");
    if (!rc) rc = put_line(o, "%ld pix_inch %ld pix_inch", w, h);
    // The vertical offset counts from the maximum length, in step with the bounding box: 3600 -
    // 3300 + 0 moves the image up 300 pixels, one inch at 300 dpi.
    if (!rc && placement(ctx->model))
        rc = put_line(o, "%ld pix_inch %ld pix_inch", static_cast<long>(m->setting11),
                      static_cast<long>((m->max_length > 0 ? m->max_length : h) - h + m->setting12));
    // Has to be the last line before the data, since image starts to read from the current file
    // right after it.
    if (!rc) rc = put_line(o, "PLT");
    return rc;
}

int rdo_ps_write(swr_output_ctx* ctx, rdo_data* o) {
    auto* ps = static_cast<PsData*>(o->driver_data);
    if (!ps || !ps->rows) return RDO_NO_MEMORY;
    const modelInfo* m = ctx->model;
    const swr_band_desc* d = ctx->desc;
    const Layout l = layout(m);
    const std::int64_t width = d->page_width;
    const std::size_t rb = row_bytes(l, width);
    const std::int64_t rows = d->rows;
    // The sign is tested first, as a negative count would turn into a huge one in the cast.
    if (rows < 0 || rb * static_cast<std::size_t>(rows) > ps->rows_size) return RDO_WRITE_FAILED;
    // The band's image bytes.
    if (l == Layout::kBits) {
        const auto* plane = reinterpret_cast<const unsigned char*>(d->planes[0]);
        if (!plane) return RDO_WRITE_FAILED;
        o->planes[0] = d->planes[0];
        // The plane's rows are counted in 16-bit words, so the stride may be longer than rb. Only
        // rb bytes are copied, which drops the padding.
        const std::size_t stride = static_cast<std::size_t>(d->words_per_row) * 2;
        for (std::int64_t r = 0; r < rows; ++r) std::memcpy(ps->rows + r * rb, plane + r * stride, rb);
    } else {
        const std::uint32_t* px = d->band32;
        if (!px) return RDO_WRITE_FAILED;
        for (std::int64_t r = 0; r < rows; ++r) {
            unsigned char* out = ps->rows + r * rb;
            for (std::int64_t c = 0; c < width; ++c) {
                // Unlike the planes, the 32-bit rows follow one another without padding.
                const std::uint32_t p = px[r * width + c];
                const unsigned red = p >> 24, green = (p >> 16) & 255, blue = (p >> 8) & 255;
                if (l == Layout::kRgb) {
                    out[3 * c] = static_cast<unsigned char>(red);
                    out[3 * c + 1] = static_cast<unsigned char>(green);
                    out[3 * c + 2] = static_cast<unsigned char>(blue);
                } else {
                    // The weights add up to 1000 and the 500 rounds to nearest: white stays 255,
                    // and pure red gives 76745 / 1000 = 76.
                    out[c] = static_cast<unsigned char>((299 * red + 587 * green + 114 * blue + 500) / 1000);
                }
            }
        }
    }
    // Flate takes the whole band in one call, whereas run-length coding below goes row by row and
    // reuses rl for each.
    if (m->compression & 2)
        return rdo_ps_flate_put(&ps->flate, ps->rows, rb * static_cast<std::size_t>(rows), &ps->ascii);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::size_t n = rdo_ps_runlength(ps->rows + r * rb, rb, ps->rl);
        const int rc = rdo_ps_ascii_put(&ps->ascii, ps->rl, n);
        if (rc != 0) {
            free_page_buffers(ps);
            return rc;
        }
    }
    return RDO_OK;
}

int rdo_ps_end_page(swr_output_ctx* ctx, rdo_data* o) {
    auto* ps = static_cast<PsData*>(o->driver_data);
    if (!ps) return RDO_NO_MEMORY;
    int rc = 0;
    // The order matters: finishing Flate still sends bytes into the ASCII encoder, so that one is
    // closed after it, and showpage may follow only when the data has ended. The page buffers are
    // released whether or not a step failed.
    if (ctx->model->compression & 2) rc = rdo_ps_flate_finish(&ps->flate, &ps->ascii);
    if (!rc) rc = rdo_ps_ascii_finish(&ps->ascii);
    if (!rc) rc = put_line(o, "showpage");
    free_page_buffers(ps);
    return rc;
}

int rdo_ps_end_raster(swr_output_ctx*, rdo_data* o) {
    // The trailer line as the prologue's readers know it (Ghostscript takes it).
    return put_line(o, "%%%%EOF%%%%");
}

int rdo_ps_free_memory(swr_output_ctx*, rdo_data* o) {
    auto* ps = static_cast<PsData*>(o->driver_data);
    if (ps) {
        free_page_buffers(ps);
        DARA_FREE(ps);
        // With the pointer cleared, a second call does nothing, and the page functions return
        // RDO_NO_MEMORY instead of using freed memory.
        o->driver_data = nullptr;
    }
    return RDO_OK;
}

namespace {
// Entries go by position, so they must keep the slot order of rdo_jumptable.
void ps_fill(rdo_jumptable* t) {
    *t = {rdo_ps_begin_raster, rdo_ps_begin_page,  rdo_ps_write,        rdo_ps_end_page,
          rdo_ps_end_raster,   rdo_ps_free_memory, rdo_ps_verify_params};
}
}  // namespace

const rdo_driver rdo_driver_ps = {"PostScript", ps_fill, kRdoBothResolutions};
