// The PNM driver (format 8): P4 for bilevel planes, P5 grey for 32-bit pixels
// of colour type 0, P6 for colour type 4. Pages follow one another in the
// output file, or with separate pages go to numbered files (rdo_page_path);
// a job of one page keeps its own name.
#include <fcntl.h>

#include <cstdio>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "interpreter/front/dara_front.h"
#include "printing/rdo/rdo_drivers.h"
#include "raster/swr_state.h"

namespace {

// The PNM kind of the job: 4, 5 or 6.
long pnm_kind(const modelInfo* m) {
    if (m->colour_type == 4) return 6;
    return m->raster_model == 1 ? 4 : 5;
}

// The grey of a pixel: the weights as single-precision values in extended
// precision, so that white gives 254.
int pnm_grey(unsigned r, unsigned g, unsigned b) {
    long double v =
        255.0L * (static_cast<long double>(0.59f) * g / 255.0L + static_cast<long double>(0.3f) * r / 255.0L +
                  static_cast<long double>(0.11f) * b / 255.0L);
    return static_cast<int>(v);
}

// Pixels gathered before they go to the output file.
struct Gather {
    explicit Gather(rdo_data* out) : o(out) {}
    rdo_data* o;
    unsigned char buf[1024] = {};
    int used = 0;
    int status = 0;
    void flush() {
        if (used && status == 0) status = rdo_put(o, buf, used);
        used = 0;
    }
    void put(unsigned char v) {
        buf[used++] = v;
        if (sizeof buf - used <= 3) flush();
    }
};

}  // namespace

int rdo_pnm_verify_params(swr_output_ctx* ctx, rdo_data* o) {
    const modelInfo* m = ctx->model;
    if (m->colour_type != 0 && m->colour_type != 4) {
        log_report(300, "Illegal color type for PNM (%ld)\n", m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->colour_type == 4 && m->raster_model != 0) {
        log_report(300, "Illegal raster model type (%ld) for PNM color type (%ld)\n", m->raster_model,
                   m->colour_type);
        return RDO_PARAMS_REJECTED;
    }
    if (m->compression != 0) {
        log_report(300, "Compression mode %d not valid for PNM!\n", static_cast<int>(m->compression));
        return RDO_PARAMS_REJECTED;
    }
    if (o->separate_pages && o->pages_expected > 1 && o->output_path && !o->driver_data) {
        // The job's own path is kept while the pages go to numbered files.
        std::string first = rdo_page_path(o->output_path, 1);
        char* numbered = DARA_STRDUP(first.c_str());
        if (!numbered) return RDO_NO_MEMORY;
        o->driver_data = o->output_path;
        o->output_path = numbered;
    }
    return RDO_OK;
}

int rdo_pnm_begin_page(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    long kind = pnm_kind(ctx->model);
    char head[96];
    int n = std::snprintf(head, sizeof head, "P%ld\n%ld %ld\n%s", kind, static_cast<long>(d->page_width),
                          static_cast<long>(d->page_length), kind == 4 ? "" : "255\n");
    return rdo_put(o, head, n);
}

int rdo_pnm_write(swr_output_ctx* ctx, rdo_data* o) {
    const swr_band_desc* d = ctx->desc;
    long kind = pnm_kind(ctx->model);
    long width = d->page_width;
    if (kind == 4) {
        const auto* plane = reinterpret_cast<const unsigned char*>(d->planes[0]);
        if (!plane) return RDO_WRITE_FAILED;
        o->planes[0] = d->planes[0];
        std::int64_t n = (width + 7) / 8, stride = static_cast<std::int64_t>(d->words_per_row) * 2;
        for (long row = 0; row < d->rows; row++) {
            int status = rdo_put(o, plane + row * stride, n);
            if (status) return status;
        }
        return RDO_OK;
    }
    const std::uint32_t* px = d->band32;
    if (!px) return RDO_WRITE_FAILED;
    const bool marked = d->background[0] != 0;
    const unsigned br = d->background[1], bg = d->background[2], bb = d->background[3];
    Gather out(o);
    for (long row = 0; row < d->rows; row++) {
        for (long col = 0; col < width; col++) {
            std::uint32_t p = px[row * width + col];
            unsigned r = (p >> 24) & 0xFF, g = (p >> 16) & 0xFF, b = (p >> 8) & 0xFF;
            bool background = marked && (p & 0xFF) != 0;
            if (kind == 6) {
                if (background) {
                    r = br, g = bg, b = bb;
                } else if (marked && r == br && g == bg && b == bb) {
                    b = b ? b - 1 : b;  // a painted pixel is kept apart from the background
                }
                out.put(static_cast<unsigned char>(r));
                out.put(static_cast<unsigned char>(g));
                out.put(static_cast<unsigned char>(b));
            } else {
                int grey = background ? static_cast<int>(br) : pnm_grey(r, g, b);
                if (!background && marked && grey == static_cast<int>(br) && grey > 0) grey--;
                out.put(static_cast<unsigned char>(grey));
            }
        }
    }
    out.flush();
    return out.status;
}

int rdo_pnm_end_page(swr_output_ctx*, rdo_data* o) {
    if (!o->driver_data) return RDO_OK;  // one file for all pages
    if (o->pages_done + 1 < o->pages_expected) {
        // The next page goes to the next numbered file.
        if (rdo_close_output(o->output_file) != 0) {
            o->output_file = -1;
            o->raster_open = 0;
            return RDO_WRITE_FAILED;
        }
        std::string next = rdo_page_path(static_cast<const char*>(o->driver_data), o->pages_done + 2);
        char* numbered = DARA_STRDUP(next.c_str());
        if (!numbered) return RDO_NO_MEMORY;
        DARA_FREE(o->output_path);
        o->output_path = numbered;
        rdo_note_page_file(o, numbered);
        int handle = rdo_open_output(numbered);
        if (handle < 0) {
            o->raster_open = 0;  // nothing left open for the layer to close
            return RDO_OPEN_FAILED;
        }
        o->output_file = handle;
        rdo_page_file_opened(o);
        return RDO_OK;
    }
    // The last page: the job's own path comes back.
    DARA_FREE(o->output_path);
    o->output_path = static_cast<char*>(o->driver_data);
    o->driver_data = nullptr;
    return RDO_OK;
}

// The job's own path, when it is still held while the pages are numbered.
int rdo_pnm_free_memory(swr_output_ctx*, rdo_data* o) {
    if (o->driver_data) {
        DARA_FREE(o->output_path);
        o->output_path = static_cast<char*>(o->driver_data);
        o->driver_data = nullptr;
    }
    return RDO_OK;
}

namespace {
void pnm_fill(rdo_jumptable* t) {
    *t = {rdo_noop, rdo_pnm_begin_page,  rdo_pnm_write,        rdo_pnm_end_page,
          rdo_noop, rdo_pnm_free_memory, rdo_pnm_verify_params};
}
}  // namespace

const rdo_driver rdo_driver_pnm = {"PNM", pnm_fill, kRdoBothResolutions};
