// The rendering run of cgmrender: the viewer's drawing run (control/render)
// with the screen device drawing into one raster page per picture, and the
// hotspot store listed and outlined on request.
#include "tools/render_core.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dara_cvt.h"
#include "control/render/app_structures.h"
#include "control/render/render_run.h"
#include "devices/screen/win_device.h"
#include "devices/screen/win_text.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/scan/cgm_scan.h"
#include "markups/objects/markup_obj.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/gdi/gdi_vector.h"
#include "raster/swr_colour.h"
#include "raster/swr_state.h"
#include "tools/render_markups.h"
#include "tools/render_raster.h"

namespace {

// The run's process-wide state (one run at a time, as the interpreter's own).
const render_options* g_opt = nullptr;
std::vector<render_page>* g_pages = nullptr;
win_host g_host;
gdi_dc* g_page = nullptr;       // the page being drawn or just finished
gdi_dc* g_reference = nullptr;  // the device a metafile page is made for
int g_failed = 0;
int g_skipped = 0;                          // pictures the run did not draw
RenderMarkupHost* g_markup_host = nullptr;  // with the markups to draw over each picture, or null
const std::vector<std::unique_ptr<CMarkupObj>>* g_markups = nullptr;
std::string g_markups_refused;  // why the markups were refused over a picture, once they were

// Vector output: the document being written (a PDF's across pictures) and whether g_page is its page.
gdi_vector_doc* g_vector_doc = nullptr;
bool g_vector_page = false;

// Closes the vector document; false (with the reason on standard error) when it was not written.
bool close_vector_doc() {
    if (!g_vector_doc) return true;
    const std::string note = gdi_vector_note(g_vector_doc);
    if (!note.empty() && !g_opt->quiet) std::fprintf(stderr, "# %s\n", note.c_str());
    std::string why;
    const bool ok = gdi_vector_close(g_vector_doc, &why) != 0;
    g_vector_doc = nullptr;
    if (!ok) std::fprintf(stderr, "%s: %s\n", g_opt->program.c_str(), why.c_str());
    return ok;
}

bool g_raster_page = false;  // a page of the raster device is being written

// Writes the finished page and lets go of its context.
void write_page() {
    if (g_raster_page) {
        g_raster_page = false;
        const int ended = render_raster_end_page(*g_opt, &g_pages->back());
        if (ended == 0) g_pages->pop_back();
        if (ended < 0) g_failed++;
        return;
    }
    if (!g_page) return;
    render_page& page = g_pages->back();
    if (g_vector_page) {
        g_vector_page = false;
        page.written = gdi_vector_end_page(g_page) != 0;
        if (g_opt->vector != GDI_VECTOR_PDF) page.written = close_vector_doc() && page.written;
    } else if (g_reference) {
        page.written = gdi_close_enh_metafile(g_page, nullptr) != 0;
        gdi_delete_dc(g_reference);
        g_reference = nullptr;
    } else {
        page.written = g_opt->write_png ? g_opt->write_png(g_page, page)
                                        : gdi_save_png(g_page, page.file.c_str(), GDI_PNG_FAST) != 0;
        gdi_delete_dc(g_page);
    }
    if (!page.written) {
        std::fprintf(stderr, "%s: cannot write %s\n", g_opt->program.c_str(), page.file.c_str());
        g_failed++;
    }
    g_page = nullptr;
}

// The store's view of the page being drawn: the window the run placed and
// the page's pixels.
struct PageSite final : CAppStructuresSite {
    double window[4] = {1, 1, 0, 0};
    double extent[4] = {1, 1, 0, 0};
    int width = 0, height = 0;
    QelvonViewGeometry view_geometry() override {
        QelvonViewGeometry g;
        std::copy(window, window + 4, g.view);
        g.width = width;
        g.height = height;
        g.client_height = height;
        return g;
    }
    void run_extent(double e[4]) override { std::copy(extent, extent + 4, e); }
    gdi_dc* client_dc() override { return g_page; }
    int show_hotspots() override { return g_opt->hotspots ? 1 : 0; }
    int implicit_regions() override { return g_opt->implicit_regions ? 1 : 0; }
    std::u16string document_path() override { return std::u16string(); }
};
PageSite g_site;
double g_mm_per_unit = 1.0;  // the picture's millimetres per VDC unit, as the viewer control takes it
CAppStructures* g_store = nullptr;
long g_store_picture = 0;

std::string quoted(const std::u16string& text) {
    std::string out = "\"";
    for (char c : cvt_to_utf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The layers and objects the store collected for the picture just drawn.
void report_structures() {
    if (!g_store || !g_opt->report || g_store_picture == 0) return;
    FILE* out = g_opt->report;
    std::fprintf(out, "picture %ld\n", g_store_picture);
    for (const LAYERINFO& l : g_store->m_layers)
        std::fprintf(out, "  layer %s %s\n", quoted(l.name).c_str(), quoted(l.description).c_str());
    for (const CGrObject* o : g_store->m_objects) {
        std::fprintf(out, "  %s %s name %s", cvt_to_utf8(o->type).c_str(), quoted(o->id).c_str(),
                     quoted(o->name).c_str());
        if (!o->screen_tip.empty()) std::fprintf(out, " tip %s", quoted(o->screen_tip).c_str());
        if (!o->content.empty()) std::fprintf(out, " content %s", quoted(o->content).c_str());
        std::fprintf(out, "\n");
        if (o->has_view_context)
            std::fprintf(out, "    viewcontext %g %g %g %g\n", o->view_context[0], o->view_context[1],
                         o->view_context[2], o->view_context[3]);
        for (const CGrLink& k : o->links)
            std::fprintf(out, "    link %s %s %s\n", quoted(k.address).c_str(), quoted(k.title).c_str(),
                         quoted(k.behaviour).c_str());
        for (const CGrShape& sh : o->shapes) {
            std::fprintf(out, "    shape %d:", sh.kind);
            for (const gdi_point& pt : sh.points) std::fprintf(out, " %d,%d", pt.x, pt.y);
            std::fprintf(out, "\n");
        }
    }
}

// The links of the picture's objects over their shapes on the vector page.
void add_vector_links() {
    for (const CGrObject* o : g_store->m_objects) {
        for (const CGrLink& k : o->links) {
            if (k.address.empty()) continue;
            const std::string uri = cvt_to_utf8(k.address), title = cvt_to_utf8(k.title);
            for (const CGrShape& sh : o->shapes) {
                if (sh.pending || sh.points.empty()) continue;
                std::vector<gdi_point> area = sh.points;
                if (sh.kind != APS_SHAPE_POLYGON || area.size() < 3) {
                    // Other shapes: their box (a line's widened by the hit tolerance).
                    const int grow = sh.kind == APS_SHAPE_POLYLINE ? 5 : 0;
                    gdi_point lo = area[0], hi = area[0];
                    for (const gdi_point& q : area) {
                        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)};
                        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
                    }
                    lo = {lo.x - grow, lo.y - grow};
                    hi = {hi.x + grow, hi.y + grow};
                    area = {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
                }
                gdi_vector_link(g_page, area.data(), static_cast<int>(area.size()), uri, title);
            }
        }
    }
}

// The run made a page for a picture and then did not draw it (its window has
// no size): the page is let go and nothing is written for it; the reason is said.
void skipped_page(RenderParams*, long picture, const char* why) {
    std::fprintf(stderr, "%s: picture %ld is not drawn (%s): no file written for it\n", g_opt->program.c_str(),
                 picture, why);
    g_skipped++;
    if (g_raster_page) {
        g_raster_page = false;
        render_raster_finish();  // no row was written: the file is removed
        g_pages->pop_back();
        return;
    }
    if (!g_page || g_vector_page) return;  // a vector page stays in its document
    const std::string file = g_pages->back().file;
    if (g_reference) {
        gdi_close_enh_metafile(g_page, nullptr);
        gdi_delete_dc(g_reference);
        g_reference = nullptr;
        std::remove(file.c_str());
    } else {
        gdi_delete_dc(g_page);
    }
    g_page = nullptr;
    g_pages->pop_back();
}

// The finished picture: its structures listed, its hotspots outlined, the
// page written.
void finish_picture() {
    if (g_store && g_page && g_opt->hotspots) g_store->DrawAllObjects(&g_site);
    if (g_store && g_page && g_vector_page) add_vector_links();
    if (g_page && !g_pages->empty()) std::copy(g_site.window, g_site.window + 4, g_pages->back().window);
    if (g_markup_host && g_markups && g_page) {
        // The page's own view: the window drawn, the extent, the page and the rotation.
        QelvonViewGeometry& g = g_markup_host->geometry;
        g = g_site.view_geometry();
        std::copy(g_site.extent, g_site.extent + 4, g.extent);
        g.rotation = static_cast<float>(g_opt->rotation);
        g.scale = g_mm_per_unit;
        g_markup_host->mouse_mode = g_opt->markup_mode ? 3 : 1;
        render_draw_markups(g_page, *g_markup_host, *g_markups);
    }
    report_structures();
    g_store_picture = 0;
    write_page();
}

// A page for each picture the run draws, sized by the tool's own rule; the
// run then places the picture on it.
int begin_page(pictureInfo* p, RenderParams* params) {
    finish_picture();
    const dara_box& win = p->window_box;
    const double dx = win.x2 - win.x1, dy = win.y2 - win.y1;
    const double extent[4] = {win.x1, win.y1, win.x2, win.y2};
    g_mm_per_unit = cgm_scan_mm_per_vdc(extent, p->scaling_mode, p->metric_scale);
    // The markups are measured on each picture they go over, as the viewer
    // measures them on its picture; once refused, no page follows.
    if (g_markup_host && g_markups &&
        (!g_markups_refused.empty() ||
         !render_check_markups(g_opt->markups, extent, *g_markup_host, *g_markups, &g_markups_refused)))
        return 1;
    int w = 0, h = 0;
    render_page_pixels(*g_opt, dx, dy, &w, &h);

    const gdi_surface_desc desc{w, h, g_opt->dpi, g_opt->dpi, 0, 0};
    const std::string file = render_file_name(g_opt->pattern, p->picture_number);
    if (g_opt->raster) {
        // The raster device's rows run along the interpreter's x: the picture
        // is turned a quarter (params->rotation) so that its rows are the
        // screen page's rows, h of them, each w pixels across.
        if (!render_raster_page(p, *g_opt, file, w, h)) {
            g_failed++;
            return 1;
        }
        g_raster_page = true;
        g_pages->push_back(render_page{p->picture_number, file, w, h, false, {1, 1, 0, 0}});
        g_site.width = w;
        g_site.height = h;
        if (g_store) {
            g_store->Reset(&g_site);
            g_store_picture = p->picture_number;
        }
        return 0;
    }
    if (g_opt->vector) {
        // The page: the picture's metric size (unless a page was asked), else its pixels at the resolution.
        double wpt = 0, hpt = 0;
        const double mm = std::fabs(g_mm_per_unit);
        if (p->scaling_mode == 1 && mm == std::fabs(p->metric_scale) && !(g_opt->page_width > 0) &&
            std::isfinite(mm) && mm > 0) {
            const double k = std::min(std::fabs(dx) * mm / w, std::fabs(dy) * mm / h) * 72 / 25.4;
            wpt = w * k;
            hpt = h * k;
        }
        std::string why;
        if (!g_vector_doc) {
            const std::string doc_file =
                g_opt->vector == GDI_VECTOR_PDF ? render_file_name(g_opt->pattern, 1) : file;
            g_vector_doc = gdi_vector_open(g_opt->vector, doc_file.c_str(), &why);
        }
        g_page = g_vector_doc ? gdi_vector_begin_page(g_vector_doc, &desc, wpt, hpt, &why) : nullptr;
        if (!g_page) {
            std::fprintf(stderr, "%s: %s\n", g_opt->program.c_str(), why.c_str());
            if (g_opt->vector != GDI_VECTOR_PDF) close_vector_doc();
        }
        g_vector_page = g_page != nullptr;
    } else if (g_opt->emf) {
        // The page's frame in 0.01 mm on a reference device of the page's pixels,
        // whose size a metafile keeps in whole millimetres.
        g_reference = gdi_create_recording_dc(&desc);
        const gdi_rect frame{0, 0, static_cast<int>(std::lround(w * 25.4 / g_opt->dpi)) * 100,
                             static_cast<int>(std::lround(h * 25.4 / g_opt->dpi)) * 100};
        g_page =
            g_reference ? gdi_create_enh_metafile(g_reference, file.c_str(), &frame, nullptr, 0) : nullptr;
        if (!g_page && g_reference) {
            gdi_delete_dc(g_reference);
            g_reference = nullptr;
        }
    } else {
        g_page = gdi_create_image_dc(&desc);
    }
    if (!g_page) {
        std::fprintf(stderr, "%s: no %dx%d page for picture %ld\n", g_opt->program.c_str(), w, h,
                     p->picture_number);
        g_failed++;
        return 1;  // skip the picture
    }
    g_pages->push_back(
        render_page{p->picture_number,
                    g_opt->vector == GDI_VECTOR_PDF ? render_file_name(g_opt->pattern, 1) : file,
                    w,
                    h,
                    false,
                    {1, 1, 0, 0}});
    g_host = win_host{};
    g_host.target = g_page;
    g_host.reference = g_reference;
    g_host.text_mode = g_opt->text_mode;
    params->host = &g_host;
    g_host.cell_array_option = g_opt->emf ? 1 : 0;
    modelInfo* m = p->model;
    m->win_host = &g_host;
    m->res_horizontal = m->res_vertical = g_opt->dpi;
    m->horizontal_extent = w;
    m->vertical_extent = h;
    g_site.width = w;
    g_site.height = h;
    if (g_store) {
        g_store->Reset(&g_site);
        g_store_picture = p->picture_number;
    }
    return 0;
}

int message(int, const char* text) {
    render_print_message(*g_opt, text);
    return 0;
}

bool parse_int(const char* s, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool render_parse_size(const char* s, render_options* o) {
    if (!s) return false;
    const char* x = std::strchr(s, 'x');
    if (!x) {
        if (!parse_int(s, 1, RENDER_MAX_PIXELS, &o->longer_side)) return false;
        o->width = o->height = 0;
    } else {
        const std::string w(s, x);
        int width = 0, height = 0;
        if (!parse_int(w.c_str(), 1, RENDER_MAX_PIXELS, &width) ||
            !parse_int(x + 1, 1, RENDER_MAX_PIXELS, &height))
            return false;
        o->width = width;
        o->height = height;
    }
    o->page_width = o->page_height = 0;
    return true;
}

bool render_parse_page(const char* s, render_options* o) {
    if (!s) return false;
    std::string t = s;
    double unit = 1;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "mm") == 0) {
        unit = 1 / 25.4;
        t.resize(t.size() - 2);
    } else if (t.size() > 2 && t.compare(t.size() - 2, 2, "in") == 0) {
        t.resize(t.size() - 2);
    }
    char* end = nullptr;
    const double w = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != 'x') return false;
    const char* hs = end + 1;
    const double h = std::strtod(hs, &end);
    if (end == hs || *end) return false;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
    o->page_width = w * unit;
    o->page_height = h * unit;
    o->width = o->height = 0;
    return true;
}

bool render_parse_rotation(const char* s, render_options* o) {
    int r = 0;
    if (!s || !parse_int(s, 0, 270, &r) || r % 90 != 0) return false;
    o->rotation = r;
    return true;
}

bool render_parse_text_mode(const char* s, render_options* o) {
    if (!s) return false;
    if (std::strcmp(s, "gdi") == 0) {
        o->text_mode = WIN_TEXT_GDI;
    } else if (std::strcmp(s, "stroke") == 0) {
        o->text_mode = WIN_TEXT_STROKE;
    } else if (std::strcmp(s, "truetype") == 0) {
        o->text_mode = WIN_TEXT_TRUETYPE;
    } else {
        return false;
    }
    return true;
}

int render_metafile(const char* path, const render_options& options, std::vector<render_page>* pages,
                    std::string* error) {
    std::vector<render_page> local;
    g_pages = pages ? pages : &local;
    g_pages->clear();
    g_opt = &options;
    g_failed = 0;
    g_skipped = 0;
    g_markups_refused.clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return 1;
    };
    if (const std::string why = render_refused_options(options, path); !why.empty()) return fail(why);

    // The markups to draw over each picture, read before the run.
    RenderMarkupHost markup_host;
    std::vector<std::unique_ptr<CMarkupObj>> markups;
    if (!options.markups.empty()) {
        std::string why;
        if (!render_read_markups(options.markups, markup_host, &markups, &why)) return fail(why);
    }
    struct MarkupsInUse {
        MarkupsInUse(RenderMarkupHost* h, const std::vector<std::unique_ptr<CMarkupObj>>* m) {
            g_markup_host = h;
            g_markups = m;
        }
        ~MarkupsInUse() {
            g_markup_host = nullptr;
            g_markups = nullptr;
        }
    } in_use(options.markups.empty() ? nullptr : &markup_host, &markups);

    RenderParams params{};
    render_fit_params(options, &params);
    params.extent_out = g_site.extent;
    params.window_out = g_site.window;
    params.host = &g_host;
    params.begin_page = begin_page;
    params.skipped_page = skipped_page;
    params.message = message;
    const std::string fonts = render_font_path(options);
    const int size[2] = {options.longer_side, options.longer_side};
    const int dpi[2] = {options.dpi, options.dpi};
    // A vector page takes the links of the picture's objects from the store.
    const bool collect = options.structures || options.hotspots || options.vector != 0;
    CAppStructures store(&g_site);
    g_store = collect ? &store : nullptr;
    CAppStructures::SetCurrent(g_store);
    const int status = render_run(path, nullptr, fonts.c_str(), size, dpi,
                                  collect ? AppStructureCallback : nullptr, &params);
    finish_picture();
    if (!close_vector_doc()) {
        g_failed++;
        for (render_page& pg : *g_pages) pg.written = false;
    }
    if (options.raster) {
        swr_set_band_budget(0, 0);
        swr_set_profile_optional(false);
    }
    CAppStructures::SetCurrent(nullptr);
    g_store = nullptr;
    std::free(const_cast<char16_t*>(params.picture_name));
    g_host = win_host{};
    // A page that failed has said why; the close that fails after it adds nothing.
    if (status == RENDER_CLOSE_FAILED && g_failed) return fail("not every picture was written");
    if (status != RENDER_OK) return fail(render_status_reason(status, path));
    if (!g_markups_refused.empty()) return fail(g_markups_refused);
    if (g_failed) return fail("not every picture was written");
    if (g_pages->empty())
        return fail(g_skipped ? "no picture of the metafile could be drawn" : "the metafile holds no picture");
    return 0;
}
