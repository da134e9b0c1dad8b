// The TIFF print: the image cut into panels that fit the device, each panel
// drawn by the raster renderer as cell arrays of at most 512 image rows whose
// cells are read from the file when a band draws them, and the renderer's
// bands handed to the output layer.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "printing/rdo/rdo.h"
#include "printing/tiffprint/tiffprint.h"
#include "raster/swr_bands.h"
#include "raster/swr_cell.h"
#include "raster/swr_display_list.h"
#include "raster/swr_dither.h"
#include "raster/swr_open.h"
#include "raster/swr_state.h"

namespace {

constexpr long kBandRows = 512;  // image rows a cell array at most
constexpr double kTrim = 1.75;   // device pixels a side may exceed its maximum and be trimmed

// The output is released; the file of a page that failed is removed when
// the run made it (pages finished before it stay).
void release(swr_output_ctx* ctx, tiffprint_job* job) {
    const std::string page_file = job->out.page_file ? job->out.page_file : "";
    const output_note note = job->out.page_note;
    const int rc = rdo_free_memory(ctx, &job->out);
    if (!page_file.empty() && output_remove_made(&note, page_file.c_str()))
        log_report(100, "%s was removed: its page failed\n", page_file.c_str());
    if (rc != 0) log_report(300, "rdo_free_memory() failed (%ld)\n", static_cast<long>(rc));
    job->output_failed = 1;
    job->output_begun = 0;
}

// The cells of a page's cell arrays, read from the TIFF when a band draws
// them (nothing of the image is recorded): cell array k holds the image rows
// [y0 + k x kBandRows, ...) of the page's columns [x0, x1), turned as the page
// lays them. The cells given last are kept, so a cell row that two bands
// share is read once and the rows go on forward.
struct band_cells {
    TIFF* tif;
    const tiffprint_desc* desc;
    long x0, x1, y0, y1;
    int turn;
    const int* gamma;
    const int (*tables)[256];
    double lightness;
    int include_black;
    int* failure;                    // the job's: the first failure to read, RDO_READ_FAILED or RDO_NO_MEMORY
    std::uint32_t* block = nullptr;  // cell rows [first, first + count) of cell array id
    std::int32_t id = -1;
    std::int64_t first = 0, count = 0, per_row = 0;

    band_cells() = default;
    band_cells(const band_cells&) = delete;
    band_cells& operator=(const band_cells&) = delete;
    ~band_cells() {
        if (block) DARA_FREE(block);
    }

    // The pixels of cell rows [a, a + n) of cell array k: the image rectangle
    // they show, turned. Null after a failure (told once).
    std::uint32_t* read(std::int32_t k, std::int64_t a, std::int64_t n) {
        const long r = y0 + static_cast<long>(k) * kBandRows, rows = std::min(kBandRows, y1 - r);
        const long cols = x1 - x0;
        const std::int64_t cell_rows = turn % 2 == 0 ? rows : cols;
        if (k < 0 || rows < 1 || a < 0 || n < 1 || a + n > cell_rows) {
            *failure = RDO_READ_FAILED;
            return nullptr;
        }
        long c0 = x0, c1 = x1, r0 = r, r1 = r + rows;
        switch (turn) {
            case 0:  // cell row i: image row r + i
                r0 = r + static_cast<long>(a), r1 = r0 + static_cast<long>(n);
                break;
            case 2:  // image row r + rows - 1 - i
                r1 = r + rows - static_cast<long>(a), r0 = r1 - static_cast<long>(n);
                break;
            case 1:  // image column x0 + cols - 1 - i
                c1 = x0 + cols - static_cast<long>(a), c0 = c1 - static_cast<long>(n);
                break;
            default:  // image column x0 + i
                c0 = x0 + static_cast<long>(a), c1 = c0 + static_cast<long>(n);
                break;
        }
        int why = 0;
        std::uint32_t* cells = tiffprint_read_band(tif, desc, c0, r0, c1, r1, turn, gamma, tables, lightness,
                                                   include_black, &why);
        if (!cells) {
            log_report(300, "TIFF rows %ld to %ld could not be %s\n", r0, r1 - 1,
                       why == RDO_NO_MEMORY ? "held (no memory)" : "read");
            *failure = why;
        }
        return cells;
    }

    const std::uint32_t* rows(std::int32_t k, std::int64_t a, std::int64_t n) {
        if (*failure != 0) return nullptr;
        const long r = y0 + static_cast<long>(k) * kBandRows;
        const std::int64_t width = turn % 2 == 0 ? x1 - x0 : std::min(kBandRows, y1 - r);
        // Rows of the cells kept: the rest is read.
        std::int64_t kept = 0;
        if (k == id && a >= first && a < first + count) {
            if (a + n <= first + count) return block + (a - first) * per_row;
            kept = first + count - a;
        }
        // Nothing kept: the block goes before the next is made (so that the
        // allocator takes the same place again).
        if (kept == 0 && block) {
            DARA_FREE(block);
            block = nullptr;
            id = -1;
        }
        std::uint32_t* more = read(k, a + kept, n - kept);
        if (!more) return nullptr;
        std::uint32_t* cells = more;
        if (kept > 0) {
            cells = static_cast<std::uint32_t*>(DARA_ALOC(static_cast<std::size_t>(n * width) * 4));
            if (!cells) {
                DARA_FREE(more);
                log_report(300, "TIFF rows could not be held (no memory)\n");
                *failure = RDO_NO_MEMORY;
                return nullptr;
            }
            std::memcpy(cells, block + (a - first) * width, static_cast<std::size_t>(kept * width) * 4);
            std::memcpy(cells + kept * width, more, static_cast<std::size_t>((n - kept) * width) * 4);
            DARA_FREE(more);
        }
        if (block) DARA_FREE(block);
        block = cells, id = k, first = a, count = n, per_row = width;
        return block;
    }
};

const std::uint32_t* band_cell_rows(void* user, std::int32_t id, std::int64_t first, std::int64_t count) {
    return static_cast<band_cells*>(user)->rows(id, first, count);
}

// The output layer failed in `call`: told, kept as the print's status (the
// first failure), the output released; the renderer is answered -1.
int output_failed(swr_output_ctx* ctx, tiffprint_job* job, const char* call, int rc) {
    // A failure the system gave a reason for is told by the status alone.
    if (!rdo_system_error()) log_report(300, "%s() failed (%ld)\n", call, static_cast<long>(rc));
    if (job->status == 0) job->status = rc;
    release(ctx, job);
    return -1;
}

}  // namespace

void tiffprint_fill_model(modelInfo* m, const hrender_request* r) {
    m->format = r->format;
    m->res_across = r->res_across;
    m->res_along = r->res_along;
    m->max_width = r->max_width;
    m->max_length = r->max_length;
    static_assert(sizeof m->options == sizeof r->options);
    std::memcpy(m->options, r->options, sizeof m->options);
    const long ct = r->colour_type;
    const long quality = r->options[1];
    switch (r->format) {
        case 0:
        case 22:
        case 27:
        case 28:
            m->colour_type = ct;
            m->raster_model = ct == 4 ? 0 : 1;
            m->compression = ct == 4 ? 3 : 2;
            if (m->quality >= 4 && m->quality != 650) m->compression = 1;
            break;
        case 1:
        case 17:
        case 18:
            m->colour_type = ct, m->raster_model = 1, m->compression = 2;
            break;
        case 2:
        case 6:
        case 10:
        case 25:
        case 5:
        case 11:
        case 26:
            m->colour_type = ct, m->raster_model = 1, m->compression = 0;
            break;
        case 3:
            m->colour_type = ct, m->raster_model = 0, m->compression = 3;
            break;
        case 4:
            m->colour_type = ct, m->raster_model = ct == 4 ? 0 : 1, m->compression = 0;
            break;
        case 7:
            m->colour_type = ct, m->raster_model = 1, m->compression = 0;
            m->quality = quality < 0 ? 600 : quality >= 11 ? 699 : 600 + quality;
            break;
        case 15:
            m->colour_type = ct, m->raster_model = 1, m->compression = 0;
            m->quality = quality < 0 ? 6000 : quality >= 4 ? 6003 : 6000 + quality;
            break;
        case 8:
            m->colour_type = ct, m->raster_model = 0, m->compression = 0;
            break;
        case 9:
        case 12:
        case 20:
            m->colour_type = ct, m->raster_model = 1, m->compression = 1;
            break;
        case 13:
            m->colour_type = 4, m->raster_model = 0, m->compression = 1;
            if (m->quality <= 0) m->quality = 500;
            break;
        case 14:
            m->colour_type = 2, m->raster_model = 1, m->compression = 2;
            if (m->quality <= 0) m->quality = 650;
            break;
        case 16:
            m->colour_type = 0, m->raster_model = 1, m->compression = 0;
            break;
        case 19:
            m->colour_type = 0, m->raster_model = 1, m->compression = 3;
            break;
        case 21:
        case 24:
            m->colour_type = 4, m->raster_model = 0, m->compression = 1;
            break;
        default:
            break;  // 23: the image words are the caller's
    }
}

int tiffprint_output_raster(void* output_context) {
    auto* ctx = static_cast<swr_output_ctx*>(output_context);
    auto* job = static_cast<tiffprint_job*>(ctx->user_data);
    rdo_data* o = &job->out;
    if (job->output_failed) return -1;
    // A band being replayed.
    if (o->band_replay) {
        // A band that misses cells (the file could not be read) is not
        // written: the page fails.
        if (job->cells_failed || swr_page_failed()) {
            if (job->status == 0) job->status = job->cells_failed ? job->cells_failed : RDO_PAGE_NOT_DRAWN;
            release(ctx, job);
            return -1;
        }
        const int rc = rdo_write(ctx, o);
        if (rc != 0) {
            return output_failed(ctx, job, "rdo_write", rc);
        }
        return 0;
    }
    if (!job->output_begun) {
        o->output_path = DARA_STRDUP(job->output_path.c_str());
        const char* folder = ctx->desc->band_folder ? ctx->desc->band_folder : job->band_folder.c_str();
        o->temp_folder = DARA_STRDUP(folder);
        o->pages_done = 0;
        const int rc = o->output_path && o->temp_folder ? rdo_begin_raster(ctx, o) : RDO_NO_MEMORY;
        if (rc != 0) {
            job->x_count = job->y_count = 0;
            return output_failed(ctx, job, "rdo_begin_raster", rc);
        }
        job->output_begun = 1;
    }
    if (!o->page_open) {
        const int rc = rdo_begin_page(ctx, o);
        if (rc != 0) {
            return output_failed(ctx, job, "rdo_begin_page", rc);
        }
    }
    if (ctx->desc->band_count == 0) {
        const int rc = rdo_write(ctx, o);
        if (rc != 0) {
            return output_failed(ctx, job, "rdo_write", rc);
        }
    } else {
        // A driver that makes its palette from the whole page looks at every band first.
        if (rdo_scan_bands(ctx, o) < 0 || job->output_failed) {
            log_report(300, "swr_output_band() failed\n");
            if (!job->output_failed) release(ctx, job);
            return -1;
        }
        o->band_replay = 1;
        for (int band = 0; band < ctx->desc->band_count; ++band) {
            if (swr_output_bands(band, ctx->model, ctx->callbacks, ctx->user_data) < 0 ||
                job->output_failed) {
                o->band_replay = 0;
                // Reported where it is seen: a failed replay is an error of the print.
                log_report(300, "swr_output_band() failed\n");
                if (!job->output_failed) release(ctx, job);
                return -1;
            }
        }
        o->band_replay = 0;
    }
    const int rc = rdo_end_page(ctx, o);
    if (rc != 0) {
        return output_failed(ctx, job, "rdo_end_page", rc);
    }
    if (o->pages_done >= o->pages_expected) {
        const int end = rdo_end_raster(ctx, o);
        if (end != 0) {
            return output_failed(ctx, job, "rdo_end_raster", end);
        }
        const int freed = rdo_free_memory(ctx, o);
        if (freed != 0) log_report(300, "rdo_free_memory() failed (%ld)\n", static_cast<long>(freed));
        job->output_begun = 0;
    }
    return 0;
}

int tiffprint_print(const char* tiff_path, modelInfo* model, const char* output, const char* band_folder,
                    const hrender_request* request, double y_scale, double x_scale, int first_page,
                    int last_page, const char* profile_path) {
    modelInfo local;
    std::memset(&local, 0, sizeof local);
    local.setting11 = local.setting12 = -1;  // no placement
    modelInfo* m = model ? model : &local;
    tiffprint_fill_model(m, request);
    // A driver that announces one resolution prints at it: the page is laid
    // out at the resolution the model was given.
    hrender_request fitted;
    if (rdo_fit_resolution(m)) {
        fitted = *request;
        fitted.res_across = static_cast<std::int32_t>(m->res_across);
        fitted.res_along = static_cast<std::int32_t>(m->res_along);
        fitted.max_width = static_cast<std::int32_t>(m->max_width);
        fitted.max_length = static_cast<std::int32_t>(m->max_length);
        request = &fitted;
    }
    if (request->format == 4 && request->colour_type == 4 && profile_path) m->output_profile = profile_path;

    tiffprint_job job;
    job.output_path = output ? output : "";
    job.band_folder = band_folder ? band_folder : "";
    callBacks callbacks{};
    callbacks.rasterOutput = tiffprint_output_raster;

    tiffprint_desc desc{};
    double mm = 0;
    TIFF* tif = tiffprint_open(&desc, tiff_path, request->res_across, &mm);
    if (!tif) return 1;
    int tables[3][256];
    // A first percentage of 0 (a request that sets none) is the neutral 100.
    const int gamma[3] = {request->gamma[0] > 0 ? request->gamma[0] : 100, request->gamma[1],
                          request->gamma[2]};
    tiffprint_gamma_tables(gamma, tables);
    if (x_scale <= 0) x_scale = 1;
    if (y_scale <= 0) y_scale = 1;

    // The image's turn on the paper: the request's rotation, and a quarter
    // turn more when the quarter-turn flag is clear (landscape), the way the
    // print run turns a metafile for landscape: three quarters of the
    // rotation's sense, so that a drawing and its scanned image face alike. Sizes in inches; the
    // image width runs along the paper's length when the image lies turned
    // by a quarter.
    const double degrees = std::isfinite(request->rotation) ? request->rotation : 0.0;
    const int turn =
        (static_cast<int>(std::lround(degrees / 90.0)) % 4 + (request->quarter_turn == 0 ? 3 : 0) + 4) % 4;
    const bool along = turn % 2 == 1;
    const double res_across = request->res_across > 0 ? request->res_across : 1;
    const double res_along = request->res_along > 0 ? request->res_along : 1;
    double size_w = (desc.width - 1.0) * mm / 25.4 * x_scale;
    double size_l = (desc.length - 1.0) * mm / 25.4 * y_scale;
    const double max_across = request->max_width > 0 ? request->max_width / res_across : 0;
    const double max_along = request->max_length > 0 ? request->max_length / res_along : 0;
    const double max_w = along ? max_along : max_across, res_w = along ? res_along : res_across;
    const double max_l = along ? max_across : max_along, res_l = along ? res_across : res_along;
    if (max_w > 0 && size_w > max_w && (size_w - max_w) * res_w < kTrim) size_w = max_w;
    if (max_l > 0 && size_l > max_l && (size_l - max_l) * res_l < kTrim) size_l = max_l;
    // Counted in doubles: a page of a few pixels and an image of billions
    // would pass an int.
    const double across = max_w > 0 ? std::max(1.0, std::ceil(size_w / max_w)) : 1;
    const double down = max_l > 0 ? std::max(1.0, std::ceil(size_l / max_l)) : 1;
    const double step_w = max_w > 0 ? max_w * 25.4 / mm / x_scale : desc.width;
    const double step_l = max_l > 0 ? max_l * 25.4 / mm / y_scale : desc.length;

    // The pages of the range are the pages expected, so a range that leaves
    // panels out still ends its output.
    // A print of more pages than the bound is refused with its count before
    // anything is printed.
    const double panels = across * down;
    first_page = std::max(1, first_page);
    if (first_page > panels || last_page < first_page) {
        log_report(300, "Pages %d to %d select none of the %.0f pages of the print\n", first_page, last_page,
                   panels);
        tiffprint_close(tif, &desc);
        return TIFFPRINT_NO_PAGE;
    }
    const double pages = std::min<double>(last_page, panels) - first_page + 1;
    if (pages > kTiffPrintMaxPages || panels > INT32_MAX) {
        log_report(300, "The print would take %.0f pages, more than the %d a TIFF print may make\n",
                   pages > kTiffPrintMaxPages ? pages : panels, kTiffPrintMaxPages);
        tiffprint_close(tif, &desc);
        return 1;
    }
    job.y_count = static_cast<int>(across);
    job.x_count = static_cast<int>(down);
    last_page = static_cast<int>(std::min<double>(last_page, panels));
    job.out.pages_expected = last_page - first_page + 1;

    swr_init_globals();
    swr_mem_chk_wva_reset();
    const double dev_per_px_w = mm / 25.4 * x_scale * res_w;  // device pixels per image column
    const double dev_per_px_l = mm / 25.4 * y_scale * res_l;  // device pixels per image row
    int status = 0;
    // The columns [x0, x1) and rows [y0, y1) of the image on a page. Panels
    // follow the turned image on the paper: where the turn lays the image's
    // columns (a quarter and a half turn) or rows (a half and three quarters)
    // from the paper's far end, the first panel takes the image's last ones,
    // so that the first panel holds the near side and the last, cut short,
    // the far side.
    const bool columns_from_end = turn == 1 || turn == 2, rows_from_end = turn >= 2;
    auto span = [](int index, double step, long size, bool from_end) {
        const long a = std::lround(index * step), b = std::min<long>(std::lround((index + 1) * step), size);
        if (!from_end) return std::pair<long, long>(a, b);
        return std::pair<long, long>(std::max(0L, size - std::lround((index + 1) * step)), size - a);
    };
    auto columns = [&](int y_index) { return span(y_index, step_w, desc.width, columns_from_end); };
    auto rows = [&](int x_index) { return span(x_index, step_l, desc.length, rows_from_end); };
    // Only the rows of panels that hold pages of the range are gone through.
    for (job.x_index = (first_page - 1) / job.y_count;
         status == 0 && job.x_index < job.x_count && job.x_index <= (last_page - 1) / job.y_count;
         ++job.x_index) {
        // The pages across these rows after the first one printed take its
        // decoded rows: each strip is decoded once for all of them.
        const int row_first = job.x_index * job.y_count + 1;
        std::vector<std::pair<long, long>> later;
        for (int page = std::max(first_page, row_first) + 1;
             page <= std::min(last_page, row_first + job.y_count - 1); ++page)
            later.push_back(columns(page - row_first));
        const auto [y0, y1] = rows(job.x_index);
        tiffprint_keep_rows(&desc, y0, y1, later);
        for (job.y_index = std::max(0, first_page - row_first); status == 0 && job.y_index < job.y_count;
             ++job.y_index) {
            const int page = job.x_index * job.y_count + job.y_index + 1;
            if (page > last_page) break;
            if (page < first_page) continue;
            const auto [x0, x1] = columns(job.y_index);
            if (x1 <= x0 || y1 <= y0) continue;
            const long dev_w = std::max(1L, std::lround(std::fabs((x1 - x0) * dev_per_px_w)));
            const long dev_l = std::max(1L, std::lround(std::fabs((y1 - y0) * dev_per_px_l)));
            long page_length = along ? dev_w : dev_l;  // rows along the paper feed
            long page_width = along ? dev_l : dev_w;
            if (request->max_length > 0) page_length = std::min<long>(page_length, request->max_length);
            if (request->max_width > 0) page_width = std::min<long>(page_width, request->max_width);
            m->max_length = page_length;
            m->max_width = page_width;
            if (request->halftone) swr_set_dual_mode(1);
            const unsigned char background[4] = {0, 0, 0, 0};
            status = swr_open(job.band_folder.c_str(), static_cast<std::int32_t>(page_length),
                              static_cast<std::int32_t>(page_width), m, background);
            if (status != 0) break;
            for (int k = 0; k < SWR_DITHER_PATTERNS; ++k)
                swr_define_pattern(k, 16, 16, swr_dither_pattern(k));
            swr_set_clip_rectangle(0, 0, static_cast<std::int32_t>(page_length - 1),
                                   static_cast<std::int32_t>(page_width - 1));
            const long cols = x1 - x0;
            // The cells are read when the bands draw them (at once on a page
            // drawn in one band).
            band_cells source;
            source.tif = tif, source.desc = &desc, source.x0 = x0, source.x1 = x1, source.y0 = y0,
            source.y1 = y1, source.turn = turn, source.gamma = gamma, source.tables = tables,
            source.lightness = request->lightness, source.include_black = request->include_black,
            source.failure = &job.cells_failed;
            const swr_cell_source hook{band_cell_rows, &source};
            swr_set_cell_source(&hook);
            int band_status = 0;
            for (long r = y0; r < y1; r += kBandRows) {
                const long n = std::min(kBandRows, y1 - r);
                const auto id = static_cast<std::int32_t>((r - y0) / kBandRows);
                long p0 = std::lround((r - y0) * dev_per_px_l), p1 = std::lround((r + n - y0) * dev_per_px_l);
                // Turned by a half turn or by three quarters, the image's rows
                // run from the page's far end.
                if (turn >= 2) {
                    const long end = along ? page_width : page_length;
                    const long q0 = end - p1, q1 = end - p0;
                    p0 = q0, p1 = q1;
                }
                if (along)
                    swr_draw_cell_rows(0, static_cast<std::int32_t>(p0),
                                       static_cast<std::int32_t>(page_length),
                                       static_cast<std::int32_t>(p1 - p0), static_cast<std::int32_t>(n),
                                       static_cast<std::int32_t>(cols), id);
                else
                    swr_draw_cell_rows(static_cast<std::int32_t>(p0), 0, static_cast<std::int32_t>(p1 - p0),
                                       static_cast<std::int32_t>(page_width), static_cast<std::int32_t>(cols),
                                       static_cast<std::int32_t>(n), id);
                if (job.cells_failed != 0) {
                    band_status = job.cells_failed;
                    break;
                }
            }
            if (band_status != 0) {
                // The page ends with the error: nothing more reaches the output.
                job.output_failed = 1;
                status = band_status;
            }
            const int closed = swr_close(m, &callbacks, &job);
            swr_set_cell_source(nullptr);
            if (status == 0) status = closed;
        }
    }
    if (job.output_begun) {
        // An output left begun by a failure: released, its page's file gone
        // when the run made it.
        swr_output_ctx ctx{&callbacks, &job, m, nullptr};
        release(&ctx, &job);
    }
    tiffprint_close(tif, &desc);
    if (m == &local) m->output_profile = nullptr;
    // The renderer answers -1 for a band its callback refused: the output
    // layer's own status says why.
    if (status != 0 && job.status != 0) status = job.status;
    return status;
}
