/*
 * Draws a metafile's pictures through the raster device "RAS" and streams the rows of each into an
 * RGB PNG. render_raster_metafile fills the run's parameters and hands its callbacks to
 * render_run_device: begin_raster_page opens the PNG and sets up the device page, then
 * render_raster_band converts and writes rows as bands arrive. A page is finished when the next
 * one begins or when the run returns. The page being written and the run's bookkeeping are
 * process-wide, so one run and one page can be under way at a time. The helpers for file names,
 * page sizes, fitting, messages and failure reasons work from their arguments alone.
 */
#include "tools/render_raster.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/install_paths.h"
#include "base/output_file.h"
#include "control/render/render_run.h"
#include "devices/screen/win_text.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_colour.h"
#include "raster/swr_state.h"

namespace {

// The one page being written. It is whole when `written` reaches `rows` with `failed` unset.
// `failed` stays set until the next page begins and turns away further bands; `page_failed` is set
// along with it when the renderer is the cause, which selects the message.
struct raster_png {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int width = 0;
    int rows = 0;
    std::int64_t written = 0;
    bool failed = false;
    bool page_failed = false;  // the renderer could not draw the page whole
    std::string name;
    output_note note;  // a failed picture removes only a file made here
};
raster_png g_out;
// One RGB row, sized for the page's width when the page begins and reused for each row of it.
std::vector<unsigned char> g_row;

// Releases the writer and the file without completing the PNG. The pointers are cleared so that a
// second call does nothing, while the counters, name and note stay for the caller.
void drop() {
    if (g_out.png) png_destroy_write_struct(&g_out.png, &g_out.info);
    if (g_out.file) std::fclose(g_out.file);
    g_out.png = nullptr;
    g_out.info = nullptr;
    g_out.file = nullptr;
}

// Bit c of a plane row in the output byte order (most significant bit leftmost).
inline bool bit(const std::uint16_t* plane, std::int64_t row_bytes, std::int64_t row, std::int64_t c) {
    const auto* b = reinterpret_cast<const unsigned char*>(plane) + row * row_bytes;
    // Column 10 is in byte 1 and is shifted down by 7 - 2 = 5.
    return (b[c / 8] >> (7 - c % 8)) & 1;
}

// One band row as RGB bytes.
void band_row(const swr_band_desc* d, std::int64_t r, unsigned char* out) {
    const std::int64_t width = d->page_width;
    if (d->raster_model == SWR_MODEL_32BIT) {
        const auto* px = reinterpret_cast<const unsigned char*>(d->band32) + r * width * 4;
        for (std::int64_t c = 0; c < width; c++) {
            std::uint32_t w;
            // Copied as a whole word, so the shifts work on its value whatever the byte order:
            // 0xFF804000 gives 255, 128, 64. The lowest byte is not used.
            __builtin_memcpy(&w, px + 4 * c, 4);
            out[3 * c] = static_cast<unsigned char>(w >> 24);
            out[3 * c + 1] = static_cast<unsigned char>(w >> 16);
            out[3 * c + 2] = static_cast<unsigned char>(w >> 8);
        }
        return;
    }
    // The row length counts 16-bit words, so 5 words make a stride of 10 bytes.
    const std::int64_t row_bytes = std::int64_t(d->words_per_row) * 2;
    for (std::int64_t c = 0; c < width; c++) {
        unsigned char rgb[3] = {255, 255, 255};
        // Pixels start white. In types 0, 1 and 3 a set bit takes light away: plane 0 blackens all
        // three channels, planes 1 to 3 clear one channel each. Type 2 works the other way, a set
        // bit lighting its channel, so a pixel with no bits is black there. A null plane counts as
        // all zeros, and any other type leaves the row white.
        switch (d->colour_type) {
            case 0:
                if (d->planes[0] && bit(d->planes[0], row_bytes, r, c)) rgb[0] = rgb[1] = rgb[2] = 0;
                break;
            case 1:
                for (int k = 0; k < 3; k++)
                    if (d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c)) rgb[k] = 0;
                break;
            case 2:
                for (int k = 0; k < 3; k++)
                    rgb[k] = d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c) ? 255 : 0;
                break;
            case 3:
                // Plane 0 wins: where its bit is set, the other planes are not looked at.
                if (d->planes[0] && bit(d->planes[0], row_bytes, r, c)) {
                    rgb[0] = rgb[1] = rgb[2] = 0;
                } else {
                    for (int k = 0; k < 3; k++)
                        if (d->planes[k + 1] && bit(d->planes[k + 1], row_bytes, r, c)) rgb[k] = 0;
                }
                break;
            default:
                break;
        }
        out[3 * c] = rgb[0];
        out[3 * c + 1] = rgb[1];
        out[3 * c + 2] = rgb[2];
    }
}

bool write_rows(const swr_band_desc* d) {
    // libpng reports an error by jumping back to the last setjmp, whose frame must still be
    // active. Each function here that writes through libpng therefore sets its own.
    if (setjmp(png_jmpbuf(g_out.png))) return false;
    const std::int64_t rows = d->rows;
    // Rows beyond the height given in the PNG header are ignored, so a last band that overshoots
    // the page does no harm to the count.
    for (std::int64_t r = 0; r < rows && g_out.written < g_out.rows; r++) {
        band_row(d, r, g_row.data());
        swr_band_row_done(r);  // read for the last time: cleared for the next band while in the cache
        png_write_row(g_out.png, g_row.data());
        g_out.written++;
    }
    return true;
}

}  // namespace

bool render_raster_begin(const std::string& file, int width, int rows) {
    drop();
    g_out = raster_png{};
    g_out.name = file;
    g_out.width = width;
    g_out.rows = rows;
    g_out.file = output_fopen(file.c_str(), &g_out.note);
    if (!g_out.file) return false;
    g_out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    g_out.info = g_out.png ? png_create_info_struct(g_out.png) : nullptr;
    // A null info covers both failures, since it is also null when the writer could not be made.
    if (!g_out.info) {
        drop();
        output_remove_made(&g_out.note, file.c_str());
        return false;
    }
    if (setjmp(png_jmpbuf(g_out.png))) {
        drop();
        output_remove_made(&g_out.note, file.c_str());
        return false;
    }
    png_init_io(g_out.png, g_out.file);
    // Level 1 is zlib's fastest, trading file size for speed.
    png_set_compression_level(g_out.png, 1);
    png_set_IHDR(g_out.png, g_out.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(g_out.png, g_out.info);
    g_row.assign(static_cast<std::size_t>(width) * 3, 255);
    return true;
}

// Called by the renderer with each band. Returns 1 to ask for the replay of a banded page, 0 when
// the band's rows were taken and -1 to refuse it; after one failure each later band of the page is
// refused.
int render_raster_band(void* context) {
    const auto* ctx = static_cast<const swr_output_ctx*>(context);
    if (!ctx || !ctx->desc || !g_out.png || g_out.failed) return -1;
    const swr_band_desc* d = ctx->desc;
    // The first call of a banded page comes before its replay, with no rows
    // drawn yet: bit 0 asks the renderer to replay the bands.
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;
    // A page whose records could not all be kept is given up, not written.
    if (swr_page_failed()) {
        g_out.failed = g_out.page_failed = true;
        return -1;
    }
    // g_row holds g_out.width pixels while band_row writes page_width of them, so the two must
    // agree before any row is converted.
    if (d->page_width != g_out.width) {
        g_out.failed = true;
        return -1;
    }
    if (!write_rows(d)) {
        g_out.failed = true;
        return -1;
    }
    return 0;
}

bool render_raster_finish() {
    if (!g_out.png) return false;
    // A page short of even one row counts as failed. volatile keeps the value defined after a jump
    // out of libpng.
    volatile bool ok = !g_out.failed && g_out.written == g_out.rows;
    if (ok) {
        if (setjmp(png_jmpbuf(g_out.png)))
            ok = false;
        else
            png_write_end(g_out.png, nullptr);
    }
    if (g_out.png) png_destroy_write_struct(&g_out.png, &g_out.info);
    g_out.png = nullptr;
    g_out.info = nullptr;
    // Closing flushes what is still buffered, so a full disk may show only here and must count as
    // a failure.
    if (g_out.file && std::fclose(g_out.file) != 0) ok = false;
    g_out.file = nullptr;
    // A picture not written whole is removed, when this run made its file.
    if (!ok) output_remove_made(&g_out.note, g_out.name.c_str());
    return ok;
}

void render_raster_drop() {
    drop();
}

bool render_raster_page_failed() {
    return g_out.page_failed;
}

// The count outlives the finish and is reset only by the next begin, so that a failure message can
// still report it.
std::int64_t render_raster_rows() {
    return g_out.written;
}

std::string render_file_name(const std::string& pattern, long number) {
    const std::string n = std::to_string(number);
    const auto at = pattern.find("%d");
    if (at != std::string::npos) return pattern.substr(0, at) + n + pattern.substr(at + 2);
    if (number == 1) return pattern;
    const auto slash = pattern.rfind('/');
    const auto dot = pattern.rfind('.');
    // These cases have no extension to insert before. "a.b/out" has its last dot in the folder
    // name and becomes "a.b/out-2"; in "dir/.png" the dot starts the name, giving "dir/.png-2". A
    // plain "out.png" becomes "out-2.png".
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1))
        return pattern + "-" + n;
    return pattern.substr(0, dot) + "-" + n + pattern.substr(dot);
}

namespace {

// The quarter turn that lays the raster device's rows along the screen page's rows.
constexpr int kRasterTurn = 90;

int clamp_pixels(double v) {
    // Written as a negation so that NaN also yields 1; no side is ever zero.
    if (!(v >= 1)) return 1;
    return v > RENDER_MAX_PIXELS ? RENDER_MAX_PIXELS : static_cast<int>(std::lround(v));
}

}  // namespace

// A page size in inches comes first, then a pixel size with both sides given, then the picture's
// proportions. An extent of 200 by 100 with a longer side of 1024 gives 1024 by 512.
void render_page_pixels(const render_options& o, double dx, double dy, int* w, int* h) {
    if (o.page_width > 0 && o.page_height > 0) {
        *w = clamp_pixels(o.page_width * o.dpi);
        *h = clamp_pixels(o.page_height * o.dpi);
        return;
    }
    if (o.width > 0 && o.height > 0) {
        *w = std::min(o.width, RENDER_MAX_PIXELS);
        *h = std::min(o.height, RENDER_MAX_PIXELS);
        return;
    }
    dx = std::fabs(dx);
    dy = std::fabs(dy);
    // An empty or non-finite extent has no proportions to keep, so the page becomes a square.
    if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy)) dx = dy = 1;
    const double n = std::clamp(o.longer_side, 1, RENDER_MAX_PIXELS);
    *w = clamp_pixels(dx >= dy ? n : n * dx / dy);
    *h = clamp_pixels(dx >= dy ? n * dy / dx : n);
}

bool render_raster_page(pictureInfo* p, const render_options& o, const std::string& file, int w, int h) {
    // The raster device's rows run along the interpreter's x: the picture is
    // turned a quarter (render_raster_params) so that its rows are the
    // screen page's rows, h of them, each w pixels across.
    if (!render_raster_begin(file, w, h)) {
        std::fprintf(stderr, "%s: cannot write %s\n", o.program.c_str(), file.c_str());
        return false;
    }
    modelInfo* m = p->model;
    m->format = 0;
    m->res_along = m->res_across = o.dpi;
    m->max_length = h;
    m->max_width = w;
    m->colour_type = o.colour_type;
    m->raster_model = o.raster_model;
    m->compression = 0;
    m->page_code = 0;
    // The pointer is borrowed from the options, which must therefore outlive the run.
    m->output_profile = o.profile.empty() ? nullptr : o.profile.c_str();
    return true;
}

// Returns 1 for a written page, 0 for a picture passed over without a row or an error, and -1 for
// a failure, which it reports on standard error.
int render_raster_end_page(const render_options& o, render_page* page) {
    page->written = false;
    if (render_raster_rows() == 0 && !render_raster_page_failed() && !g_out.failed) {
        // No rows against a height of at least 1 makes the finish fail, and that is what removes
        // the file.
        render_raster_finish();  // a picture passed over: no row, and no file left of it
        return 0;
    }
    page->written = render_raster_finish();
    if (page->written) return 1;
    if (render_raster_page_failed())
        std::fprintf(stderr, "%s: %s not written: the page could not be drawn whole\n", o.program.c_str(),
                     page->file.c_str());
    else if (render_raster_rows() == 0)
        std::fprintf(stderr, "%s: %s not written: the page was not drawn\n", o.program.c_str(),
                     page->file.c_str());
    else
        std::fprintf(stderr, "%s: cannot write %s (%lld of %d rows)\n", o.program.c_str(), page->file.c_str(),
                     static_cast<long long>(render_raster_rows()), page->height);
    return -1;
}

void render_raster_params(const render_options& o, RenderParams* params) {
    // The sum wraps within a full turn: a view turned by 270 gives 360, which is 0.
    params->rotation = (o.rotation + kRasterTurn) % 360;
    params->device_name = "RAS";
    params->raster_output = render_raster_band;
    params->halftone = o.halftone ? 1 : 0;
    // The raster device's text mode: 1 the stroke fonts only, else TrueType first.
    params->picture_option = o.text_mode == WIN_TEXT_STROKE ? 1 : 0;
    // The budget and the profile setting live in the renderer, not in params, so they last beyond
    // the run until render_raster_metafile resets them.
    swr_set_band_budget(o.band_budget, o.band_budget);
    swr_set_profile_optional(o.profile_optional);
}

// An empty string means the run may start. The page is tested before any clamping, so 200 inches
// at 96 dpi, 19200 pixels, is refused instead of being cut to 16384.
std::string render_refused_options(const render_options& o, const char* path) {
    if (o.page_width > 0 &&
        (o.page_width * o.dpi > RENDER_MAX_PIXELS || o.page_height * o.dpi > RENDER_MAX_PIXELS))
        return "the page is too large at this resolution";
    if (!path) return "cannot open (null)";
    return std::string();
}

void render_fit_params(const render_options& o, RenderParams* params) {
    // The viewer's run: the whole picture, fitted and centred on each page.
    params->fit_mode = RENDER_FIT_WHOLE;
    params->h_align = params->v_align = 1;
    params->relative = 1;
    params->window_right = params->window_top = 1;
    params->background = 1;
    params->zoom = 1.0;
    params->end_after_picture = o.first_picture_only ? 1 : 0;
    params->rotation = o.rotation;
    // Must come last, as it replaces the rotation set just above with the one that includes the
    // raster quarter turn.
    if (o.raster) render_raster_params(o, params);
}

void render_print_message(const render_options& o, const char* text) {
    if (o.quiet || !text) return;
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    std::fprintf(stderr, "# %s\n", t.c_str());
}

std::string render_font_path(const render_options& o) {
    return o.font_path.empty() ? dara_stroke_font_folder(dara_program_folder()) : o.font_path;
}

std::string render_status_reason(int status, const char* path) {
    if (status == RENDER_NOT_OPENED) return std::string("cannot open ") + (path ? path : "(null)");
    char line[128];
    std::snprintf(line, sizeof line, "run ended with status %d (%s)", status,
                  status == RENDER_ENDED_EARLY    ? "the input ended early"
                  : status == RENDER_CLOSE_FAILED ? "the interpreter did not close"
                                                  : "the interpreter reported an error");
    return line;
}

namespace {

// The raster run's process-wide state (one run at a time, as the interpreter's own).
const render_options* g_ropt = nullptr;
// The caller's list or a local one. While g_rpage_open is set, its last entry is the page under
// way.
std::vector<render_page>* g_rpages = nullptr;
bool g_rpage_open = false;
int g_rfailed = 0;
double g_rwindow[4] = {1, 1, 0, 0};
double g_rextent[4] = {1, 1, 0, 0};

// Does nothing when no page is open, so it can be called before each picture and again after the
// run. A picture passed over loses its entry; a failed one keeps it with `written` false and is
// counted.
void end_raster_page() {
    if (!g_rpage_open) return;
    g_rpage_open = false;
    render_page& page = g_rpages->back();
    std::copy(g_rwindow, g_rwindow + 4, page.window);
    const int ended = render_raster_end_page(*g_ropt, &page);
    if (ended == 0) g_rpages->pop_back();
    if (ended < 0) g_rfailed++;
}

int begin_raster_page(pictureInfo* p, RenderParams*) {
    // The previous page must be finished first: g_out holds a single page, and opening the next
    // would discard it.
    end_raster_page();
    const dara_box& win = p->window_box;
    int w = 0, h = 0;
    render_page_pixels(*g_ropt, win.x2 - win.x1, win.y2 - win.y1, &w, &h);
    // A run of the first picture alone writes the pattern itself, whatever it holds.
    const std::string file =
        g_ropt->first_picture_only ? g_ropt->pattern : render_file_name(g_ropt->pattern, p->picture_number);
    if (!render_raster_page(p, *g_ropt, file, w, h)) {
        g_rfailed++;
        return 1;  // skip the picture
    }
    g_rpage_open = true;
    g_rpages->push_back(render_page{p->picture_number, file, w, h, false, {1, 1, 0, 0}});
    return 0;
}

int raster_message(int, const char* text) {
    render_print_message(*g_ropt, text);
    return 0;
}

}  // namespace

int render_raster_metafile(const char* path, const render_options& options, std::vector<render_page>* pages,
                           std::string* error) {
    std::vector<render_page> local;
    // The local list stands in when the caller wants none, so the callbacks need no null test.
    g_rpages = pages ? pages : &local;
    g_rpages->clear();
    g_ropt = &options;
    g_rfailed = 0;
    g_rpage_open = false;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return 1;
    };
    if (const std::string why = render_refused_options(options, path); !why.empty()) return fail(why);
    RenderParams params{};
    render_fit_params(options, &params);
    // render_fit_params sets these only when options.raster is on; this call covers the other
    // case.
    if (!options.raster) render_raster_params(options, &params);  // implied here
    params.extent_out = g_rextent;
    params.window_out = g_rwindow;
    params.begin_page = begin_raster_page;
    params.message = raster_message;
    const std::string fonts = render_font_path(options);
    const int size[2] = {options.longer_side, options.longer_side};
    const int dpi[2] = {options.dpi, options.dpi};
    const int status = render_run_device(path, nullptr, fonts.c_str(), size, dpi, nullptr, &params, nullptr);
    // The last picture has no successor to end it.
    end_raster_page();
    swr_set_band_budget(0, 0);
    swr_set_profile_optional(false);
    // The name is released here after the run; free accepts null when none was set.
    std::free(const_cast<char16_t*>(params.picture_name));
    if (status != RENDER_OK) return fail(render_status_reason(status, path));
    // Tested before the empty list: a picture whose file could not be opened has no entry, so a
    // run where every open failed would otherwise be reported as holding no picture.
    if (g_rfailed) return fail("not every picture was written");
    if (g_rpages->empty()) return fail("the metafile holds no picture");
    return 0;
}
