// The raster print run: the entry, its 2 MiB data source, the abort flag, and
// the callbacks of the interpreter (end picture, end metafile) and of the
// renderer (the band callback that drives the output layer).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/huge_pages.h"
#include "devices/raster/ras_device.h"
#include "interpreter/reader/dara_reader.h"
#include "printing/hrender/hrender_job.h"
#include "raster/swr_bands.h"
#include "raster/swr_state.h"

namespace {

constexpr long kReadChunk = 2097152;  // 2 MiB
const char* const kSeparator = "-----------------------------------------------------\n";

int g_abort = 0;
std::FILE* g_input = nullptr;
// One block of kReadChunk bytes, kept for the process: a large page, which the
// first chunk read fills in one fault instead of 512.
unsigned char* g_buffer = nullptr;

char* heap_dup(const char* s) {
    return s ? strdup(s) : nullptr;
}
char16_t* heap_wdup(const char16_t* s) {
    if (!s) return nullptr;
    std::size_t n = std::char_traits<char16_t>::length(s) + 1;
    auto* d = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
    if (d) std::memcpy(d, s, n * sizeof(char16_t));
    return d;
}

// ---- The data source ----

int hrender_open_file(const char* path) {
    if (!path) return 0;
    if (std::strcmp(path, "stdin") == 0) {
        g_input = stdin;
    } else {
        g_input = std::fopen(path, "rb");
        if (!g_input) {
            log_report(300, "Can not open %s with read access!\n", path);
            return 0;
        }
    }
    if (!g_buffer) g_buffer = static_cast<unsigned char*>(huge_block_alloc(kReadChunk));
    if (!g_buffer) {
        if (g_input != stdin) std::fclose(g_input);
        g_input = nullptr;
        log_report(300, "Can not open %s with read access!\n", path);
        return 0;
    }
    return 1;
}

void hrender_read_file(const unsigned char** chunk, long* length) {
    *chunk = nullptr;
    *length = 0;
    if (!g_input || !g_buffer) return;
    std::size_t got = std::fread(g_buffer, 1, kReadChunk, g_input);
    if (got == 0) return;
    *chunk = g_buffer;
    *length = static_cast<long>(got);
}

void hrender_close_file() {
    if (g_input && g_input != stdin) std::fclose(g_input);
    g_input = nullptr;
}

// ---- modelInfo from the request ----

void fill_model(modelInfo* m, const hrender_request& q, const char* profile) {
    m->format = q.format;
    m->res_across = q.res_across;
    m->res_along = q.res_along;
    m->max_width = q.max_width;
    m->max_length = q.max_length;
    long ct = q.colour_type, model = 0, comp = 0;
    switch (q.format) {
        case 0:
        case 1:
        case 17:
        case 18:
            model = 1, comp = 2;
            break;
        case 2:
        case 5:
        case 11:
        case 26:
        case 6:
        case 10:
        case 25:
            model = 1;
            break;
        case 8:
            // PNM writes colour (P6) from 32-bit pixels only.
            model = ct == 4 ? 0 : 1;
            break;
        case 3:
            model = 0, comp = 3;
            break;
        case 4:
            model = ct == 4 ? 0 : 1;
            if (ct == 4) m->output_profile = profile;
            break;
        case 7:
        case 15: {
            model = 1;
            std::int32_t quality = q.options[1];
            if (q.format == 7)
                m->quality = quality < 0 ? 600 : quality >= 11 ? 699 : 600 + quality;
            else
                m->quality = quality < 0 ? 6000 : quality >= 4 ? 6003 : 6000 + quality;
            break;
        }
        case 9:
        case 12:
        case 20:
            model = 1, comp = 1;
            break;
        case 13:
        case 21:
        case 24:
            ct = 4, model = 0, comp = 1;
            break;
        case 14:
            ct = 2, model = 1, comp = 2;
            break;
        case 16:
            ct = 0, model = 1;
            break;
        case 19:
            ct = 0, model = 1, comp = 3;
            break;
        case 22:
            ct = 4, model = 0, comp = 3;
            break;
        case 23: {
            // The image-file driver: bit planes for bilevel images, 32-bit
            // colour pixels for the others.
            bool bilevel = (q.colour_space & 0x02) != 0;
            ct = bilevel ? 0 : 4, model = bilevel ? 1 : 0, comp = q.image_compression;
            m->page_code = q.image_type;
            m->quality = q.colour_space;
            break;
        }
        default:
            ct = 0, model = 0, comp = 0;
            break;
    }
    m->colour_type = ct;
    m->raster_model = model;
    m->compression = comp;
    if (q.model_number >= 0 && q.format != 7 && q.format != 15 && q.format != 23) m->quality = q.model_number;
    std::memcpy(m->options, q.options, sizeof m->options);
}

// ---- The band callback's helpers ----

void note_failure(hrender_job* job, int status) {
    if (job->status == 0) job->status = status != 0 ? status : HRENDER_INCOMPLETE;
}

void release_output(swr_output_ctx* ctx, hrender_job* job) {
    int s = rdo_free_memory(ctx, &job->out);
    if (s != 0) log_report(300, "rdo_free_memory() failed (%ld)\n", static_cast<long>(s));
}

// The output has failed: nothing reaches it any more, and the run ends. The
// file of the page that failed is removed (pages finished before it stay).
int output_failed(swr_output_ctx* ctx, hrender_job* job, const char* call, int status) {
    // A failure the system gave a reason for (a full disk) is told once, by
    // the run's status, in the system's words.
    if (!rdo_system_error()) log_report(300, "%s() failed (%ld)\n", call, static_cast<long>(status));
    note_failure(job, status);
    const std::string page_file = job->out.page_file ? job->out.page_file : "";
    const output_note note = job->out.page_note;
    release_output(ctx, job);
    // Only a regular file this run made is removed: an output that is a
    // device, a pipe, a link (/dev/full, /dev/stdout) or a file that was there
    // is left as it is.
    if (!page_file.empty() && output_remove_made(&note, page_file.c_str()))
        log_report(100, "%s was removed: its page failed\n", page_file.c_str());
    job->output_failed = 1;
    job->x_count = job->y_count = 0;
    return -1;
}

int write_band(swr_output_ctx* ctx, hrender_job* job) {
    int s = job->fail_write_page && job->pages_begun == job->fail_write_page ? RDO_WRITE_FAILED
                                                                             : rdo_write(ctx, &job->out);
    return s == 0 ? 0 : output_failed(ctx, job, "rdo_write", s);
}

int hrender_output_raster(void* arg) {
    auto* ctx = static_cast<swr_output_ctx*>(arg);
    if (!ctx || !ctx->desc) return -1;
    auto* job = static_cast<hrender_job*>(ctx->user_data);
    // After a failure, or once the output has been ended, nothing more reaches the layer.
    if (!job || job->output_failed || job->output_ended) return -1;
    rdo_data* o = &job->out;
    // 1: a band of a page being replayed.
    if (o->band_replay) return write_band(ctx, job);
    // 2: the output begins before the first page.
    if (!o->raster_open && !o->table) {
        const int paneling = job->tmpl.paneling;
        o->pages_expected = paneling ? job->x_count * job->y_count : 1;
        o->pages_done = 0;
        if (job->tmpl.job_name && *job->tmpl.job_name) o->job_name = DARA_WCSDUP(job->tmpl.job_name);
        if (job->tmpl.user_name && *job->tmpl.user_name) o->user_name = DARA_WCSDUP(job->tmpl.user_name);
        o->output_path = DARA_STRDUP(job->tmpl.output ? job->tmpl.output : "");
        if (job->tmpl.work_list_file && *job->tmpl.work_list_file)
            o->temp_folder = DARA_STRDUP(job->tmpl.work_list_file);
        if (!job->request.option_job_name.empty())
            o->option_job_name = DARA_WCSDUP(job->request.option_job_name.c_str());
        if (!job->request.option_pin.empty()) o->option_pin = DARA_WCSDUP(job->request.option_pin.c_str());
        if (!job->request.default_pin.empty())
            o->option_default_pin = DARA_WCSDUP(job->request.default_pin.c_str());
        int s = rdo_begin_raster(ctx, o);
        if (s != 0) {
            output_failed(ctx, job, "rdo_begin_raster", s);
            return -2;
        }
    }
    // 3: the page.
    if (!o->page_open) {
        int s = rdo_begin_page(ctx, o);
        if (s != 0) return output_failed(ctx, job, "rdo_begin_page", s);
        job->pages_begun++;
    }
    // 4: the bands: one, or every recorded band replayed in order.
    if (ctx->desc->band_count == 0) {
        if (write_band(ctx, job) != 0) return -1;
    } else {
        // A page whose records could not all be kept is not written at all.
        if (swr_page_failed()) return output_failed(ctx, job, "swr_close", RDO_PAGE_NOT_DRAWN);
        // A driver that makes its palette from the whole page looks at every band first.
        const int scanned = rdo_scan_bands(ctx, o);
        if (scanned < 0) {
            if (!job->output_failed)
                output_failed(ctx, job, "swr_output_bands", swr_page_failed() ? RDO_PAGE_NOT_DRAWN : scanned);
            return -1;
        }
        o->band_replay = 1;
        int bands = ctx->desc->band_count;
        for (int band = 0; band < bands && !job->output_failed; band++) {
            int r = swr_output_bands(band, ctx->model, ctx->callbacks, ctx->user_data);
            if (r < 0) {
                if (!job->output_failed)
                    output_failed(ctx, job, "swr_output_bands", swr_page_failed() ? RDO_PAGE_NOT_DRAWN : r);
                break;
            }
        }
        o->band_replay = 0;
        if (job->output_failed) return -1;
    }
    // 5.
    int s = rdo_end_page(ctx, o);
    if (s != 0) return output_failed(ctx, job, "rdo_end_page", s);
    // 6: more pages follow, or the run ends after this one.
    if (job->tmpl.paneling && o->pages_done < o->pages_expected) return 0;
    if (!job->tmpl.paneling) job->x_count = job->y_count = 0;
    // 7.
    s = rdo_end_raster(ctx, o);
    if (s != 0) return output_failed(ctx, job, "rdo_end_raster", s);
    release_output(ctx, job);
    job->output_ended = 1;
    return 0;
}

int hrender_end_picture(endInfo* e) {
    auto* job = static_cast<hrender_job*>(e->user_data);
    if (!job || job->area_index >= job->area_count) return DARA_CB_END_RUN;
    PrintParamRecord* r = job->areas[job->area_index];
    const char* source = static_cast<const char*>(e->source_handle);
    bool named = r->picture_name && *r->picture_name;
    if (!named ||
        (source && std::strcmp(source, r->picture_name) == 0 && e->picture_number == r->picture_number))
        job->area_index++;
    if (job->area_index >= job->area_count) return DARA_CB_END_RUN;
    return r->hold_or_flush ? r->hold_or_flush : DARA_CB_FINISH_PAGE;
}

int hrender_end_metafile(endInfo* e) {
    auto* job = static_cast<hrender_job*>(e->user_data);
    if (!job) return DARA_CB_FINISH_PAGE;
    if (job->area_index < job->area_count) return DARA_CB_KEEP_PAGE;
    return job->tmpl.hold_or_flush ? job->tmpl.hold_or_flush : DARA_CB_FINISH_PAGE;
}

bool zero_area(const hrender_area& a) {
    return a.x1 == 0 && a.x2 == 0 && a.y1 == 0 && a.y2 == 0;
}

}  // namespace

const char* hrender_status_text(int status) {
    switch (status) {
        case HRENDER_NO_INTERPRETER:
            return "the metafile interpreter could not be started";
        case HRENDER_NO_INPUT:
            return "the input file cannot be opened for reading";
        case HRENDER_NO_PICTURE:
            return "the requested picture is not in the file";
        case HRENDER_INCOMPLETE:
            return "the print was not completed (no page was made)";
        case HRENDER_NOT_METAFILE:
            return "the input is not a metafile (neither binary nor clear-text CGM)";
        case HRENDER_NO_WORK_FOLDER:
            return "the working folder (the output's folder) does not exist";
        default:
            break;
    }
    if (status > 0) {
        // The interpreter's own statuses are positive.
        const char* text = nullptr;
        dara_error_text(status, &text);
        return text && *text ? text : "the metafile could not be interpreted";
    }
    return rdo_status_text(status);
}

int hrender_check_abort(int clear) {
    int v = g_abort;
    if (clear) g_abort = 0;
    return v;
}

void hrender_request_abort() {
    g_abort = 1;
}

int hrender_print_files(const char* input, const char* output, const char* work_dir, const char* font_path,
                        double mm_per_vdc, const hrender_request* request, int rotation_flag, double y_scale,
                        double x_scale, const hrender_area* areas, int area_count, void*,
                        const char* profile_path, hrender_message_fn message,
                        const hrender_options* options) {
    if (!input || !output || !request) return -1;
    // The page's band files are made in the working folder: one that is not
    // there is named, not left to the renderer's failure.
    if (work_dir && *work_dir) {
        struct stat st {};
        if (stat(work_dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            log_set_hook(message);
            log_report(300, "The working folder %s does not exist\n", work_dir);
            log_set_hook(nullptr);
            return HRENDER_NO_WORK_FOLDER;
        }
    }
    const hrender_options opts = options ? *options : hrender_options{};
    const hrender_request& q = *request;
    // 1-2.
    g_abort = 0;
    DARaParams p;
    dara_init_params(&p);
    std::memset(&p.model, 0, sizeof p.model);
    std::memset(p.model.options, 0xFF, sizeof p.model.options);
    p.callbacks = callBacks{};
    hrender_job job;
    job.request = q;
    job.fail_write_page = opts.fail_write_page;
    param_file_init_record(&job.tmpl);
    fill_model(&p.model, q, profile_path);
    if (opts.compression >= 0 && q.format != 23) p.model.compression = opts.compression;
    // 3.
    job.input_path = input;
    job.setup_pending = 1;
    job.tmpl.paneling = opts.paneling;
    job.tmpl.separate_pages = opts.separate_pages;
    job.out.separate_pages = opts.separate_pages ? 1 : 0;
    log_set_file(nullptr);
    log_set_hook(message);
    rdo_fit_resolution(&p.model);
    // 4: the template.
    PrintParamRecord& t = job.tmpl;
    t.label_on = q.stamp;
    t.cut_lines = q.border;
    t.label_text = q.stamp_text.empty() ? nullptr : heap_wdup(q.stamp_text.c_str());
    t.background_color_given = q.background_mode == 1 || q.background_mode == 2;
    t.background_color = q.background_mode == 2 ? static_cast<std::uint32_t>(-256) : 0;
    t.diffuse = q.halftone;
    t.text_type = q.text_mode;
    t.rotation = static_cast<float>(hrender_rotation_sum(q.rotation, rotation_flag == 0 ? 90 : 0));
    t.font_list_file = heap_dup(font_path);
    t.work_list_file = heap_dup(work_dir);
    t.output = heap_dup(output);
    // 5: the area records (in reverse order for a quarter turn).
    std::vector<hrender_area> list;
    if (areas && area_count > 0) list.assign(areas, areas + area_count);
    const bool whole_picture = list.empty();
    if (whole_picture) list.push_back({0, 0, 0, 0});
    const int n = static_cast<int>(list.size());
    // The areas lie on the page as the picture turns: by the template's
    // rotation, the request's with the quarter turn added.
    const bool quarter = t.rotation == 90 || t.rotation == 270;
    std::vector<PrintParamRecord*> records(n, nullptr);
    double prev_y2 = 0;
    for (int k = 0; k < n; k++) {
        const hrender_area& a0 = list[quarter ? n - 1 - k : k];
        auto* r = static_cast<PrintParamRecord*>(std::malloc(sizeof(PrintParamRecord)));
        if (!r) break;
        *r = t;
        r->label_text = heap_wdup(t.label_text);
        r->font_list_file = heap_dup(t.font_list_file);
        r->work_list_file = heap_dup(t.work_list_file);
        r->output = heap_dup(t.output);
        r->picture_name = heap_dup(input);
        r->picture_number = q.picture;
        r->hold_or_flush = k == n - 1 ? PARAM_FLUSH : PARAM_HOLD;
        records[k] = r;
        if (whole_picture) {
            // No area: the whole picture at its own size.
            r->window_x1 = r->window_x2 = r->window_y1 = r->window_y2 = 0;
            r->viewport_x1 = r->viewport_x2 = r->viewport_y1 = r->viewport_y2 = 0;
            continue;
        }
        hrender_area a = zero_area(a0) ? hrender_area{100, 100, 0, 0} : a0;
        double sx = std::fabs(a.x2 - a.x1) * x_scale * mm_per_vdc / 25.4;
        double sy = std::fabs(a.y2 - a.y1) * y_scale * mm_per_vdc / 25.4;
        r->window_x1 = a.x1, r->window_x2 = a.x2, r->window_y1 = a.y1, r->window_y2 = a.y2;
        r->window_unit = PARAM_WINDOW_VDC;
        r->viewport_x1 = 0, r->viewport_x2 = sx;
        r->viewport_y1 = prev_y2, r->viewport_y2 = prev_y2 + sy;
        r->viewport_unit = PARAM_UNIT_INCHES;
        prev_y2 = r->viewport_y2;
    }
    int made = 0;
    while (made < n && records[made]) made++;
    job.areas = records.data();
    job.area_count = made;
    if (made == n && !whole_picture) {
        // 7: stacking: the first area on top for rotation 0 or 180; for a
        // quarter turn the areas' x and y ranges are exchanged.
        double h = 0;
        for (const PrintParamRecord* r : records) h = std::max(h, r->viewport_y2);
        double total_x = 0, total_y = 0;
        for (PrintParamRecord* r : records) {
            if (!quarter) {
                double y1 = h - r->viewport_y2, y2 = h - r->viewport_y1;
                r->viewport_y1 = y1, r->viewport_y2 = y2;
            } else {
                std::swap(r->viewport_x1, r->viewport_y1);
                std::swap(r->viewport_x2, r->viewport_y2);
            }
            total_x = std::max(total_x, r->viewport_x2);
            total_y = std::max(total_y, r->viewport_y2);
        }
        const bool mirror_x = t.rotation == 90;
        const bool mirror_y = t.rotation == 180;
        for (PrintParamRecord* r : records) {
            if (mirror_x) {
                double x1 = total_x - r->viewport_x2, x2 = total_x - r->viewport_x1;
                r->viewport_x1 = x1, r->viewport_x2 = x2;
            }
            if (mirror_y) {
                double y1 = total_y - r->viewport_y2, y2 = total_y - r->viewport_y1;
                r->viewport_y1 = y1, r->viewport_y2 = y2;
            }
        }
        // 6: the requested size covers the stacked areas as they lie on the
        // page: its width runs along the feed (the layout's x), its height
        // across.
        p.requested_width = total_x;
        p.requested_height = total_y;
        p.requested_unit = DARA_UNIT_INCHES;
    }
    // 8: the interpreter on "RAS".
    log_report_text(0, kSeparator);
    DARaCtrl* ctrl = nullptr;
    if (made == n) {
        ras_init_device();
        // The image-file driver copies each plane row once and orders its bytes
        // as it copies: the bands need not be put in output order first.
        swr_set_planes_as_drawn(q.format == 23);
        p.device_name = "RAS";
        p.font_path = t.font_list_file;
        p.working_dir = t.work_list_file;
        p.stamp_flag = t.label_on;
        p.stamp_text = t.label_text;
        p.border_flag = t.cut_lines;
        p.drawing_mode = t.draw_mode;
        p.colour_mode = q.colour_mode;
        p.halftone = q.halftone;
        p.option_word = q.text_mode;
        p.user_data = &job;
        p.callbacks = {hrender_begin_picture_body,
                       hrender_end_picture,
                       hrender_end_metafile,
                       hrender_output_raster,
                       nullptr,
                       message,
                       hrender_check_abort,
                       nullptr,
                       nullptr};
        ctrl = dara_init(&p);
        if (!ctrl) log_report(300, "Failed to Initialize DARa\n");
    } else {
        log_report(300, "Failed to Initialize DARa\n");
    }
    if (!ctrl) note_failure(&job, HRENDER_NO_INTERPRETER);
    // 9: every panel, every area.
    for (int xi = 0; ctrl && xi < job.x_count; xi++) {
        for (int yi = 0; yi < job.y_count; yi++) {
            if (g_abort) {
                log_report(100, "user abort processed...\n");
                break;
            }
            job.x_index = xi;
            job.y_index = yi;
            job.area_index = 0;
            while (job.area_index < job.area_count) {
                PrintParamRecord* r = job.areas[job.area_index];
                const char* path = r->picture_name && *r->picture_name ? r->picture_name : input;
                if (!hrender_open_file(path)) {
                    note_failure(&job, HRENDER_NO_INPUT);
                    g_abort = 1;
                    break;
                }
                const int before = job.area_index;
                dataSource src{const_cast<char*>(path), hrender_read_file};
                int rc = dara_interpret(ctrl, &src);
                hrender_close_file();
                if (rc != 0) {
                    // After a failed output the interpreter's status only follows from it.
                    if (!job.output_failed) log_report(100, "error in DARa File (%d)\n", rc);
                    // The interpreter's negative statuses share their numbers
                    // with the output layer's: a file that is not a metafile
                    // is the run's own status.
                    note_failure(&job, rc == DARA_ST_NOT_CGM ? HRENDER_NOT_METAFILE : rc);
                    g_abort = 1;
                    break;
                }
                if (job.area_index == before) {
                    // The file ended without the requested picture.
                    if (!job.output_failed)
                        log_report(300, "Picture %d was not found in %s\n",
                                   static_cast<int>(r->picture_number), path);
                    note_failure(&job, HRENDER_NO_PICTURE);
                    g_abort = 1;
                    break;
                }
            }
        }
    }
    // 10.
    if (ctrl) {
        int rc = dara_fini(ctrl);
        log_set_hook(message);
        if (rc != 0 && rc != 25) {
            if (!job.output_failed) log_report(300, "error DARa fini (%d)\n", rc);
            note_failure(&job, rc);
        }
    }
    // The planes as drawn were this job's request: a later page in this process
    // gets them in output order unless it asks again.
    swr_set_planes_as_drawn(0);
    // An output begun and never ended is released; the print is incomplete.
    if (job.out.table || job.out.output_path) {
        swr_output_ctx ctx{nullptr, &job, &p.model, nullptr};
        release_output(&ctx, &job);
        note_failure(&job, HRENDER_INCOMPLETE);
    } else if (ctrl && !job.output_ended && job.status == 0) {
        log_report(300, "No page was printed\n");
        note_failure(&job, HRENDER_INCOMPLETE);
    }
    // 11.
    for (PrintParamRecord* r : records)
        if (r) {
            param_file_release_record(r);
            std::free(r);
        }
    param_file_release_record(&job.tmpl);
    if (ctrl) g_abort = 0;
    log_set_hook(nullptr);
    return job.status;
}
