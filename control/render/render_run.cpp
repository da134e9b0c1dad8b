// The interpreter run for drawing: the open request built from RenderParams,
// the input read in chunks, the picture chosen and placed, progress and Esc.
#include "control/render/render_run.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "devices/raster/ras_device.h"
#include "devices/screen/win_device.h"  // win_host: the screen device's host, read only
#include "interpreter/front/dara_front.h"
#include "interpreter/scan/cgm_scan.h"

namespace {

// The run's process-wide state: one run at a time, under the interpreter lock.
FILE* g_input = nullptr;
bool g_abort = false;
unsigned char g_buffer[kRenderChunk];
RenderParams* g_params = nullptr;
render_structure_fn g_notify = nullptr;
// The copy of the first drawn picture's id that the run made for a caller
// who named no picture: it never selects the pictures that follow.
const char16_t* g_name_copy = nullptr;

// The picture places of the file drawn last, kept while the file stays the
// same (device, inode, size and modification time). A run that draws a
// picture by number of a file whose places are known reads the descriptor,
// then that picture alone from where it begins, and ends after it.
struct PlacesCache {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long mtime_ns = 0;
    cgm_picture_places places;
};
PlacesCache g_places;
// The run's reading of a placed picture: the descriptor's bytes left to
// hand out (-1 when the run reads the file as it stands), and the offset at
// which the picture begins.
long long g_header_left = -1;
long long g_picture_begin = 0;
// Pictures before the one the run reads first, added to the numbers the
// interpreter counts; and the metafile's picture count when it is known.
long g_number_base = 0;
long g_known_count = -1;
bool g_use_places = true;

// The progress report and the Esc test come at most every this many elements.
constexpr int kRenderProgressEvery = 50;

constexpr std::uint32_t kBlack = 0;
constexpr std::uint32_t kWhite = 0xFFFFFF00u;  // -256: red, green and blue 255

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool interactive(const RenderParams* p) {
    const auto* host = static_cast<const win_host*>(p ? p->host : nullptr);
    return host && host->interactive == 1;
}

char16_t lower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

// Every character of the picture's id, lower-cased, equals the requested
// name's character at the same place; the name may go on beyond the id.
bool name_matches(const char16_t* id, const char16_t* wanted) {
    if (!id) return true;
    for (std::size_t i = 0; id[i]; i++)
        if (lower(id[i]) != wanted[i]) return false;  // a shorter name ends with 0 here
    return true;
}

bool usable(double v) {
    return std::isfinite(v) && v != 0;
}

// Step 7's two one-sided fits.
void fit_width(double sx, double sy, int v_align, double* top, double* bottom) {
    const double dy = *top - *bottom;
    const double h = dy * sx / sy;
    if (v_align == 0) {
        *bottom = *top - h;
    } else if (v_align == 2) {
        *top = *bottom + h;
    } else {
        const double c = (*top + *bottom) / 2;
        *bottom = c - h / 2;
        *top = c + h / 2;
    }
}

void fit_height(double sx, double sy, int h_align, double* right, double* left) {
    const double dx = *right - *left;
    const double w = dx * sy / sx;
    if (h_align == 0) {
        *right = *left + w;
    } else if (h_align == 2) {
        *left = *right - w;
    } else {
        const double c = (*right + *left) / 2;
        *left = c - w / 2;
        *right = c + w / 2;
    }
}

int skip(const char* why, long picture, RenderParams* p) {
    log_report(100, "picture %ld skipped: %s\n", picture, why);
    if (p && p->skipped_page) p->skipped_page(p, picture, why);
    return 2;
}

std::uint32_t colour_for(std::int32_t setting) {
    return setting == 1 ? kBlack : kWhite;
}

// The caller's structure callback; a run that draws nothing hides every body.
int notify_structure(apsInfo* info, void* device) {
    const int rc = g_notify ? g_notify(info, device) : 0;
    if (info && info->code == -2 && g_params && g_params->no_draw) info->word2.object_id = 0;
    return rc;
}

// Prepares the run's reading of the picture asked for by number: when the
// file's picture places are known (found now for a picture after the first,
// kept for later runs), the descriptor is read and then the picture alone.
void place_picture(const char* file, const RenderParams* params) {
    g_header_left = -1;
    g_number_base = 0;
    g_known_count = -1;
    if (params->picture_number < 1 || !g_use_places) return;
    struct stat st {};
    if (fstat(fileno(g_input), &st) != 0) return;
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const bool same = g_places.path == file && g_places.device == st.st_dev && g_places.inode == st.st_ino &&
                      g_places.size == st.st_size && g_places.mtime_ns == mtime;
    if (!same) {
        // A first picture is read from the file's start anyway: nothing to find.
        if (params->picture_number == 1) return;
        g_places = PlacesCache{};
        if (cgm_scan_picture_places(file, &g_places.places) != CGM_SCAN_OK) g_places.places = {};
        g_places.path = file;
        g_places.device = st.st_dev;
        g_places.inode = st.st_ino;
        g_places.size = st.st_size;
        g_places.mtime_ns = mtime;
    }
    const cgm_picture_places& places = g_places.places;
    const auto wanted = static_cast<std::size_t>(params->picture_number);
    if (!places.complete || wanted > places.pictures.size()) return;
    // The descriptor of the picture's own metafile (of metafiles joined end
    // to end, not necessarily the first), then the picture.
    const cgm_picture_place& place = places.pictures[wanted - 1];
    if (place.header_end < place.header_begin || place.begin < place.header_end) return;
    if (fseeko(g_input, static_cast<off_t>(place.header_begin), SEEK_SET) != 0) {
        fseeko(g_input, 0, SEEK_SET);
        return;
    }
    g_header_left = place.header_end - place.header_begin;
    g_picture_begin = place.begin;
    g_number_base = static_cast<long>(wanted - 1);
    g_known_count = places.ended_pictures;
}

}  // namespace

// ---------------------------------------------------------------------------

bool render_use_picture_places(bool on) {
    const bool before = g_use_places;
    g_use_places = on;
    return before;
}

bool render_aborted() {
    return g_abort;
}

void render_clear_abort(RenderParams* params) {
    if (params && params->escape_probe) {
        params->escape_probe(params->escape_context);
        params->last_escape_ns = steady_ns();
    }
    g_abort = false;
}

void render_check_escape(RenderParams* params) {
    if (!interactive(params) || !params->escape_probe) return;
    if (params->escape_probe(params->escape_context)) g_abort = true;
}

bool render_escape_due(RenderParams* params, bool reported, std::int64_t now_ns) {
    if (!params || reported || params->escape_interval_ms <= 0) return true;
    const std::int64_t interval = static_cast<std::int64_t>(params->escape_interval_ms) * 1'000'000;
    // A clock that went back (another run's time) asks at once.
    if (now_ns >= params->last_escape_ns && now_ns - params->last_escape_ns < interval) return false;
    params->last_escape_ns = now_ns;
    return true;
}

void render_read_chunk(const unsigned char** chunk, long* length) {
    std::size_t got = 0;
    if (!g_abort && g_input && g_header_left == 0) {
        // The descriptor has been read: on with the picture.
        g_header_left = -1;
        if (fseeko(g_input, static_cast<off_t>(g_picture_begin), SEEK_SET) != 0) {
            *length = 0;
            *chunk = nullptr;
            return;
        }
    }
    if (!g_abort && g_input) {
        std::size_t want = sizeof g_buffer;
        if (g_header_left > 0 && static_cast<unsigned long long>(g_header_left) < want)
            want = static_cast<std::size_t>(g_header_left);
        got = std::fread(g_buffer, 1, want, g_input);
        if (g_header_left > 0) g_header_left -= static_cast<long long>(got);
    }
    *length = static_cast<long>(got);
    *chunk = got > 0 ? g_buffer : nullptr;
}

int render_progress(progressInfo* info) {
    auto* p = static_cast<RenderParams*>(info ? info->user_data : nullptr);
    if (!p) return 0;
    // A call may stand for a batch of elements (progress_stride).
    p->element_counter += info->elements > 1 ? info->elements : 1;
    const std::int64_t position = info->bytes_read;
    if (position - p->last_position > DARA_PROGRESS_BATCH_BYTES) p->element_counter = kRenderProgressEvery;
    p->last_position = position;
    if (p->element_counter < kRenderProgressEvery) return 0;
    p->element_counter = 0;
    bool reported = false;
    if (p->progress && p->file_size > 0) {
        __int128 percent = static_cast<__int128>(position) * 100 / p->file_size;
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        p->progress(static_cast<int>(percent));
        reported = true;
    }
    if (p->escape_probe && render_escape_due(p, reported, p->escape_interval_ms > 0 ? steady_ns() : 0))
        render_check_escape(p);
    return 0;
}

int render_end_picture(endInfo* info) {
    auto* p = static_cast<RenderParams*>(info ? info->user_data : nullptr);
    if (p) {
        p->picture_drawn = 1;
        if (p->end_page) p->end_page(p);
        if (p->end_after_picture) return DARA_CB_FINISH_PAGE | DARA_CB_END_RUN;
    }
    // A placed picture is the only one the run reads: the count is known.
    if (g_known_count >= 0) {
        if (p && p->picture_count_out) *p->picture_count_out = g_known_count;
        return DARA_CB_FINISH_PAGE | DARA_CB_END_RUN;
    }
    return DARA_CB_FINISH_PAGE;
}

int render_end_metafile(endInfo* info) {
    auto* p = static_cast<RenderParams*>(info ? info->user_data : nullptr);
    if (p && p->picture_count_out)
        *p->picture_count_out = g_known_count >= 0 ? g_known_count : info->picture_number;
    return DARA_CB_FINISH_PAGE;
}

int render_begin_picture_body(pictureInfo* info) {
    auto* p = static_cast<RenderParams*>(info ? info->user_data : nullptr);
    if (!p) return 2;
    info->picture_number += g_number_base;

    // 1: the picture by number, or by name.
    if (p->picture_number != 0) {
        if (info->picture_number != p->picture_number) return 2;
    } else if (p->picture_name && p->picture_name != g_name_copy &&
               !name_matches(info->picture_id, p->picture_name)) {
        return 2;
    }
    if (p->begin_page && p->begin_page(info, p) != 0) return 2;

    // 2: the option word (the draw decision is the answer below).
    info->option_word = p->picture_option;

    // 3: the working window.
    const double x0 = info->window_box.x1, x1 = info->window_box.x2;
    const double y0 = info->window_box.y1, y1 = info->window_box.y2;
    double left = p->window_left, right = p->window_right, bottom = p->window_bottom, top = p->window_top;
    if (p->relative) {
        left = x0 + (x1 - x0) * p->window_left;
        right = x0 + (x1 - x0) * p->window_right;
        bottom = y0 + (y1 - y0) * p->window_bottom;
        top = y0 + (y1 - y0) * p->window_top;
    }

    // 4: the device in tenths of a millimetre, turned with the picture.
    const modelInfo* m = info->model;
    if (!m) return skip("no output", info->picture_number, p);
    const double out_w = static_cast<double>(m->horizontal_extent),
                 out_h = static_cast<double>(m->vertical_extent);
    const double res_x = static_cast<double>(m->res_horizontal), res_y = static_cast<double>(m->res_vertical);
    if (!(out_w > 0) || !(out_h > 0) || !(res_x > 0) || !(res_y > 0))
        return skip("the output has no size", info->picture_number, p);
    const double page_w = out_w / res_x * 254, page_h = out_h / res_y * 254;
    long turn = std::lround(std::fmod(p->rotation, 360.0));
    if (turn < 0) turn += 360;
    const bool sideways = turn == 90 || turn == 270;
    const double W = sideways ? page_h : page_w;
    const double H = sideways ? page_w : page_h;

    // 5: VDC units per tenth of a millimetre.
    const double dx = right - left, dy = top - bottom;
    const double sx = std::fabs(dx / W), sy = std::fabs(dy / H);
    if (!usable(dx) || !usable(dy) || !usable(sx) || !usable(sy))
        return skip("the window has no width or height", info->picture_number, p);

    // 6: the extent widened to the device's proportions.
    double ext[4] = {right, top, left, bottom};
    if (sy > sx) {
        const double add = dx * (sy / sx - 1);
        if (p->h_align == 0) {
            ext[0] += add;
        } else if (p->h_align == 2) {
            ext[2] -= add;
        } else {
            ext[0] += add / 2;
            ext[2] -= add / 2;
        }
    } else {
        const double add = dy * (sx / sy - 1);
        if (p->v_align == 0) {
            ext[3] -= add;
        } else if (p->v_align == 2) {
            ext[1] += add;
        } else {
            ext[1] += add / 2;
            ext[3] -= add / 2;
        }
    }
    if (p->extent_out) std::memcpy(p->extent_out, ext, sizeof ext);

    // 7: the window drawn.
    switch (p->fit_mode) {
        case RENDER_FIT_WIDTH:
            fit_width(sx, sy, p->v_align, &top, &bottom);
            break;
        case RENDER_FIT_HEIGHT:
            fit_height(sx, sy, p->h_align, &right, &left);
            break;
        case RENDER_FIT_TRUE_SIZE: {
            const double mm = info->viewport_box.x2 - info->viewport_box.x1;
            const double per_mm = std::fabs(dx / mm);
            if (!usable(mm) || !usable(per_mm))
                return skip("the picture has no width", info->picture_number, p);
            const double w = std::copysign(W / 10 * per_mm, dx), h = std::copysign(H / 10 * per_mm, dy);
            const double cx = p->h_align == 0   ? left + w / 2
                              : p->h_align == 2 ? right - w / 2
                                                : (left + right) / 2;
            const double cy = p->v_align == 0   ? top - h / 2
                              : p->v_align == 2 ? bottom + h / 2
                                                : (top + bottom) / 2;
            const double zoom = std::isfinite(p->zoom) && p->zoom > 0 ? p->zoom : 1.0;
            left = cx - w / zoom / 2;
            right = cx + w / zoom / 2;
            bottom = cy - h / zoom / 2;
            top = cy + h / zoom / 2;
            break;
        }
        case RENDER_FIT_WINDOW:
            break;
        default:
            if (sy > sx)
                fit_height(sx, sy, p->h_align, &right, &left);
            else
                fit_width(sx, sy, p->v_align, &top, &bottom);
            break;
    }
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom) ||
        left == right || top == bottom)
        return skip("the window has no width or height", info->picture_number, p);
    info->window_box = dara_box{left, right, bottom, top};

    // 8.
    if (p->window_out) {
        const double out[4] = {right, top, left, bottom};
        std::memcpy(p->window_out, out, sizeof out);
    }

    // 9: the whole output whatever the rotation, and the colours.
    info->viewport_box = dara_box{0, page_w / 10, 0, page_h / 10};
    info->viewport_unit = DARA_UNIT_MM;
    info->requested_width = out_w;
    info->requested_height = out_h;
    info->requested_unit = DARA_UNIT_DOTS;
    info->rotation = static_cast<double>(turn == 90 || turn == 180 || turn == 270 ? turn : 0);
    info->inversion_mode = p->colour_conversion >= 0 && p->colour_conversion < 4 ? p->colour_conversion : 0;
    if (p->media_colour != 0) {
        info->picture_background_override = 1;
        info->picture_background = p->media_colour == 1 ? kBlack
                                   : p->media_colour == 2
                                       ? kWhite
                                       : static_cast<std::uint32_t>(p->custom_media_colour);
    }
    if (p->colour0 != 0) {
        info->background_override = 1;
        info->background_colour = colour_for(p->colour0);
    }
    if (p->colour1 != 0) {
        info->foreground_override = 1;
        info->foreground_colour = colour_for(p->colour1);
    }
    info->mitre_limit_override = static_cast<float>(p->picture_option2);

    // 10: the name of the picture drawn.
    if (!p->picture_name)
        p->picture_name = g_name_copy = cvt_utf16_dup(info->picture_id ? info->picture_id : u"");
    return DARA_CB_DRAW;
}

int render_run_device(const char* file, const char* work_folder, const char* font_path, const int size[2],
                      const int dpi[2], render_structure_fn structure_notify, RenderParams* params,
                      void (*start_device)()) {
    if (!params || !file) return RENDER_NOT_OPENED;
    if (!size || !dpi || size[0] <= 0 || size[1] <= 0 || dpi[0] <= 0 || dpi[1] <= 0) {
        log_report(100, "drawing run refused: the output has no size or resolution\n");
        return RENDER_NOT_OPENED;
    }
    // 1.
    render_clear_abort(params);
    g_name_copy = nullptr;

    // 2: the open request.
    DARaParams request;
    dara_init_params(&request);
    request.user_data = params;
    request.model.win_host = params->host;
    request.model.res_vertical = dpi[1];
    request.model.res_horizontal = dpi[0];
    request.model.vertical_extent = size[1];
    request.model.horizontal_extent = size[0];
    request.background_flag = params->background;

    // 3: the run's log, started afresh by its first message.
    const std::string work = work_folder ? work_folder : "";
    if (!work.empty()) {
        std::string log = work;
        if (log.back() != '/') log += '/';
        log += kRenderLogName;
        if (!log_set_file(log.c_str())) {
            log_set_file(nullptr);
            log_report(100, "the drawing log's name is too long; messages go to the error stream\n");
        }
    }

    // 4: the callbacks.
    request.callbacks.beginPictureBody = render_begin_picture_body;
    request.callbacks.endPicture = render_end_picture;
    request.callbacks.endMetafile = render_end_metafile;
    if (params->raster_output)
        request.callbacks.rasterOutput = params->raster_output;
    else
        request.callbacks.rasterOutput = [](void*) { return 0; };
    request.callbacks.progress = render_progress;
    // Progress acts every kRenderProgressEvery elements (or after a long
    // one): the primitives and colours between may be taken in batches.
    request.progress_stride = kRenderProgressEvery;
    request.callbacks.message = params->message;  // none: the message log's file
    request.callbacks.abortTest = dara_abort_hook();
    request.callbacks.structureNotify = structure_notify || params->no_draw ? notify_structure : nullptr;

    // 5-6: the device, the folders and the colour map.
    std::string fonts = font_path ? font_path : "";
    const std::string callers_fonts = fonts;
    fonts += ";winfontreg;";
    request.font_path = fonts.c_str();
    const bool raster = params->device_name && std::strcmp(params->device_name, "RAS") == 0;
    request.device_name = raster ? "RAS" : "WIN";
    request.halftone = raster ? params->halftone : 0;
    request.working_dir = work.c_str();
    request.drawing_mode = params->drawing_mode != 0 ? params->drawing_mode : 3;
    request.colour_mode = params->colour_mode;
    if (params->line_pattern_path) request.line_pattern_file = params->line_pattern_path;
    request.trace_density_step = params->pip_step;
    std::string colour_map;
    if (params->colour_conversion == 4) {
        std::string folder = params->colour_map_folder ? params->colour_map_folder : "";
        if (folder.empty()) {
            // The last folder of the caller's list: the control's module folder.
            std::string list = callers_fonts;
            while (!list.empty() && list.back() == ';') list.pop_back();
            const auto cut = list.rfind(';');
            folder = cut == std::string::npos ? list : list.substr(cut + 1);
        }
        if (!folder.empty() && folder.back() != '/') folder += '/';
        colour_map = folder + "colormap.crm";
        request.colour_remap_file = colour_map.c_str();
    }

    // 7: the input.
    g_input = std::fopen(file, "rb");
    if (!g_input) return RENDER_NOT_OPENED;
    std::int64_t bytes = 0;
    if (fseeko(g_input, 0, SEEK_END) == 0) {
        const off_t end = ftello(g_input);
        if (end > 0) bytes = static_cast<std::int64_t>(end);
    }
    fseeko(g_input, 0, SEEK_SET);
    params->file_size = bytes;
    params->last_position = 0;
    params->element_counter = 0;
    place_picture(file, params);

    // 8.
    if (raster)
        ras_init_device();
    else if (start_device)
        start_device();
    g_params = params;
    g_notify = structure_notify;
    DARaCtrl* ctrl = dara_init(&request);
    if (!ctrl) {
        std::fclose(g_input);
        g_input = nullptr;
        g_header_left = -1;
        g_number_base = 0;
        g_known_count = -1;
        g_params = nullptr;
        g_notify = nullptr;
        return RENDER_NOT_OPENED;
    }
    ctrl->cell_reduction_threshold = 8;

    // 9-10.
    dataSource source = {const_cast<char*>(file), render_read_chunk};
    const int status = dara_interpret(ctrl, &source);
    int result = RENDER_OK;
    if (status != 0) result = status == -1 ? RENDER_ENDED_EARLY : RENDER_ERROR;
    std::fclose(g_input);
    g_input = nullptr;
    g_header_left = -1;
    g_number_base = 0;
    g_known_count = -1;
    if (dara_fini(ctrl) != 0) result = RENDER_CLOSE_FAILED;
    g_params = nullptr;
    g_notify = nullptr;
    return result;
}
