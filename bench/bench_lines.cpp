// BM_SwrLines: the polylines of the benchmark's inputs drawn by the raster
// renderer's line writers, against the drawing facade on a raster context
// with the same pens. The polylines are collected once, in device
// coordinates of a 300 dpi letter page, through the recording device with a
// collector in its polyline slot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "bench/bench_pipeline.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_device.h"
#include "interpreter/manager/dara_man.h"
#include "interpreter/testing/rec_device.h"
#include "platform/gdi/gdi.h"
#include "raster/swr_display_list.h"
#include "raster/swr_open.h"
#include "raster/swr_state.h"

namespace {

constexpr int kPageWidth = 2550, kPageRows = 3300;

struct Line {
    int width = 1;  // pixels
    int dash = 0;   // dash style of the renderer, 0 solid
    std::uint32_t colour = 0;
    std::vector<std::int32_t> rows, cols;
};

// The raster device's built-in dash styles 1 to 4 at 300 dpi (three times the
// lengths at 100 dpi).
const std::vector<std::int32_t> kDashes[5] = {{}, {12, 12}, {3, 12}, {12, 12, 3, 12}, {12, 12, 3, 12, 3, 12}};

std::vector<Line>* g_collect = nullptr;

int collect_polyline(void*, void* argument, void* record) {
    auto* prim = static_cast<dara_primitive*>(record);
    if (!g_collect || !prim || prim->count < 2 || !prim->points) return 0;
    Line l;
    if (auto* a = static_cast<dara_line_attr*>(argument)) {
        l.width = std::max(1, (a->width + 50) / 100);
        l.dash = (a->type >= 2 && a->type <= 5) ? a->type - 1 : 0;
        l.colour = a->colour;
    }
    for (int i = 0; i < prim->count; ++i) {
        l.cols.push_back(prim->points[i].x);
        l.rows.push_back(prim->points[i].y);
    }
    g_collect->push_back(std::move(l));
    return 0;
}

int draw_every_picture(pictureInfo*) {
    return DARA_CB_DRAW;
}

// The input's polylines on the letter page, collected once per input.
const std::vector<Line>& lines_of(int which) {
    static std::vector<Line> cache[2];
    static bool done[2] = {false, false};
    if (done[which]) return cache[which];
    static dara_device_desc desc;
    static bool registered = false;
    if (!registered) {
        desc = *rec_device();
        desc.name = "RECLINES";
        desc.slots[DARA_SLOT_POLYLINE] = collect_polyline;
        dara_device_table_add(&desc);
        registered = true;
    }
    const BenchInputs& in = bench_inputs_current();
    const std::vector<std::uint8_t>& data = which == 0 ? in.lines : in.text;
    DARaParams p;
    dara_init_params(&p);
    p.device_name = "RECLINES";
    p.model.res_horizontal = p.model.res_vertical = 300;
    p.model.horizontal_extent = kPageWidth;
    p.model.vertical_extent = kPageRows;
    p.requested_width = 8.5;
    p.requested_height = 11;
    p.requested_unit = DARA_UNIT_INCHES;
    p.callbacks.beginPictureBody = draw_every_picture;
    p.callbacks.abortTest = dara_no_abort;
    g_collect = &cache[which];
    bench_memory_source(data.data(), data.size(), 65536);
    dataSource source = bench_data_source();
    if (DARaCtrl* ctrl = dara_init(&p)) {
        dara_interpret(ctrl, &source);
        dara_fini(ctrl);
    }
    g_collect = nullptr;
    rec_reset();
    // Points outside the page are kept: both sides clip them.
    if (which == 0)
        for (Line& l : cache[which]) l.width = std::max(l.width, 6);  // the wide pen
    done[which] = true;
    return cache[which];
}

std::size_t point_count(const std::vector<Line>& lines) {
    std::size_t n = 0;
    for (const Line& l : lines) n += l.rows.size();
    return n;
}

// Takes the finished bands; the first call of a banded page asks for the replay.
int g_band_calls = 0;
int take_band(void* context) {
    auto* ctx = static_cast<swr_output_ctx*>(context);
    if (ctx->desc->band_count != 0 && g_band_calls++ == 0) return DARA_CB_DRAW;
    return 0;
}

modelInfo letter_model() {
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.format = 1;
    m.res_horizontal = m.res_vertical = 300;
    m.horizontal_extent = 200000;
    m.vertical_extent = 200000;
    m.colour_type = 4;
    m.raster_model = 0;
    return m;
}

void define_dashes() {
    for (int k = 1; k <= 4; ++k)
        swr_define_dash_style(k, static_cast<std::int32_t>(kDashes[k].size()), kDashes[k].data());
}

void draw_lines(const std::vector<Line>& lines) {
    for (const Line& l : lines) {
        swr_set_line_width(l.width);
        swr_set_dash(l.dash);
        swr_set_line_color(static_cast<std::int32_t>(l.colour & 0xFFFFFF00u));
        swr_draw_polylines(static_cast<std::int32_t>(l.rows.size()), l.rows.data(), l.cols.data());
    }
}

// (a) the renderer's line writers on a single-band 32-bit page.
void BM_SwrLines(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<Line>& lines = lines_of(which);
    state.SetLabel(which == 0 ? "4 polylines of 1e6 points, wide pen" : "clear-text plot, dashed curves");
    swr_set_band_budget(static_cast<std::int64_t>(kPageWidth) * kPageRows * 4 + 1024, 0);
    modelInfo m = letter_model();
    const unsigned char background[4] = {0, 0, 0, 0};
    if (swr_open("/tmp", kPageRows, kPageWidth, &m, background) != 0 || swr_page.band_count != 0) {
        state.SkipWithError("page not opened in one band");
        swr_set_band_budget(0, 0);
        return;
    }
    define_dashes();
    for (auto _ : state) draw_lines(lines);
    callBacks cb{};
    cb.rasterOutput = take_band;
    swr_close(&m, &cb, nullptr);
    swr_set_band_budget(0, 0);
    state.counters["points"] = static_cast<double>(point_count(lines));
}

// (a) on the page forced into bands of 16 rows: recorded, then replayed.
void BM_SwrLinesBanded(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<Line>& lines = lines_of(which);
    swr_set_band_budget(static_cast<std::int64_t>(kPageWidth) * 4 * 16, 0);
    modelInfo m = letter_model();
    const unsigned char background[4] = {0, 0, 0, 0};
    int bands = 0;
    for (auto _ : state) {
        if (swr_open("/tmp", kPageRows, kPageWidth, &m, background) != 0) {
            state.SkipWithError("page not opened");
            break;
        }
        bands = swr_page.band_count;
        define_dashes();
        draw_lines(lines);
        g_band_calls = 0;
        callBacks cb{};
        cb.rasterOutput = take_band;
        swr_close(&m, &cb, nullptr);
    }
    swr_set_band_budget(0, 0);
    state.counters["bands"] = bands;
}

// (b) the facade on a raster context, pens of the same widths and dashes.
void BM_FacadeLines(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<Line>& lines = lines_of(which);
    gdi_surface_desc d{kPageWidth, kPageRows, 300, 300, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    if (!dc) {
        state.SkipWithError("no page context");
        return;
    }
    std::vector<std::vector<gdi_point>> pts(lines.size());
    std::vector<gdi_obj> pens(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        for (std::size_t k = 0; k < l.rows.size(); ++k) pts[i].push_back(gdi_point{l.cols[k], l.rows[k]});
        std::vector<std::uint32_t> dashes(kDashes[l.dash].begin(), kDashes[l.dash].end());
        gdi_pen_desc pen{};
        pen.kind = (l.width > 1 || l.dash) ? GDI_PEN_GEOMETRIC : GDI_PEN_COSMETIC;
        pen.style = l.dash ? GDI_PS_USERSTYLE : GDI_PS_SOLID;
        pen.cap = GDI_CAP_FLAT;
        pen.join = GDI_JOIN_BEVEL;
        pen.width = l.width;
        pen.color = gdi_rgb(l.colour >> 24 & 255, l.colour >> 16 & 255, l.colour >> 8 & 255);
        pen.dashes = dashes.empty() ? nullptr : dashes.data();
        pen.dash_count = static_cast<int>(dashes.size());
        pens[i] = gdi_ext_create_pen(&pen);
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            gdi_obj old = gdi_select_object(dc, pens[i]);
            gdi_polyline(dc, pts[i].data(), static_cast<int>(pts[i].size()));
            gdi_select_object(dc, old);
        }
    }
    for (gdi_obj p : pens) gdi_delete_object(p);
    gdi_delete_dc(dc);
    state.counters["points"] = static_cast<double>(point_count(lines));
}

}  // namespace

// Argument 0: the four polylines of a million points (wide pen); 1: the
// clear-text plot of 800 curves.
BENCHMARK(BM_SwrLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwrLinesBanded)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
