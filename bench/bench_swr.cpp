// The raster renderer's polygon fill against the drawing facade's: the dense
// pm3d surface is run once through a copy of the screen device whose
// fill-area slot only collects each polygon in device pixels of a 300 dpi
// letter page (2,550 x 3,300), then the same polygons are filled
//   0: through swr_draw_polygon into a single-band 32-bit renderer page,
//   1: through the facade onto a raster context of the same size, a solid
//      brush per polygon,
//   2: through swr_draw_polygon on the page forced into 16-row bands
//      (recorded, then replayed band by band).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_front.h"
#include "bench/bench_inputs.h"
#include "bench/bench_pipeline.h"
#include "devices/screen/win_device.h"
#include "devices/screen/win_state.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_man.h"
#include "platform/gdi/gdi.h"
#include "raster/swr_display_list.h"
#include "raster/swr_open.h"
#include "raster/swr_state.h"

namespace {

constexpr int kWidth = 2550, kLength = 3300;

struct Polygons {
    std::vector<std::int32_t> rows, cols;  // all points, one polygon after the other
    std::vector<std::int32_t> starts;      // first point of each polygon, and the end
    std::vector<std::uint32_t> colours;    // 0xRRGGBB00
    std::string origin;
    bool made = false;
};
Polygons g_polys;

int collect_fill(void* device, void* argument, void* record) {
    auto* s = static_cast<win_state*>(device);
    auto* attr = static_cast<dara_fill_attr*>(argument);
    auto* prim = static_cast<dara_primitive*>(record);
    if (!prim || prim->count < 3 || !prim->points) return 0;
    g_polys.starts.push_back(static_cast<std::int32_t>(g_polys.rows.size()));
    for (int i = 0; i < prim->count; ++i) {
        g_polys.rows.push_back(win_flip_y(s, prim->points[i].y));
        g_polys.cols.push_back(prim->points[i].x);
    }
    g_polys.colours.push_back(attr ? attr->fill_colour : 0);
    return 0;
}

const Polygons& polygons() {
    if (g_polys.made) return g_polys;
    g_polys.made = true;
    std::string folder = (std::filesystem::temp_directory_path() / "lumbrel-swr-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return g_polys;
    const std::vector<std::uint8_t> dense = bench_dense_make(folder, &g_polys.origin);
    static dara_device_desc desc;
    desc = win_device_descriptor;
    desc.name = "WINPOLY";
    desc.slots[DARA_SLOT_FILL_AREA] = collect_fill;
    dara_device_table_add(&desc);
    ScreenPage* page = bench_screen_page_open();
    if (page) {
        bench_memory_source(dense.data(), dense.size(), dense.size());
        dataSource source = bench_data_source();
        bench_front_screen_on(page, &source, "WINPOLY");
        bench_screen_page_close(page);
    }
    g_polys.starts.push_back(static_cast<std::int32_t>(g_polys.rows.size()));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return g_polys;
}

bool g_before_replay = false;

int discard_band(void* context) {
    const auto* ctx = static_cast<swr_output_ctx*>(context);
    // The first call of a banded page comes before its replay, and asks for it.
    if (g_before_replay) {
        g_before_replay = false;
        return 1;
    }
    benchmark::DoNotOptimize(ctx->desc->band32[0]);
    return 0;
}

modelInfo page_model() {
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.format = 1;
    m.res_across = m.res_along = 300;
    m.max_width = kWidth;
    m.max_length = kLength;
    m.colour_type = 4;
    m.raster_model = 0;
    return m;
}

bool open_page(modelInfo* m, bool banded) {
    const std::int64_t row = static_cast<std::int64_t>(kWidth) * 4;
    swr_set_band_budget(banded ? row * 16 : row * kLength, 0);
    const unsigned char background[4] = {0, 0, 0, 0};
    const std::string folder = std::filesystem::temp_directory_path().string();
    return swr_open(folder.c_str(), kLength, kWidth, m, background) == 0;
}

void close_page(modelInfo* m, bool banded) {
    callBacks cb{};
    cb.rasterOutput = discard_band;
    g_before_replay = banded;
    swr_close(m, &cb, nullptr);
    swr_set_band_budget(0, 0);
}

void renderer_polygons(const Polygons& p) {
    const std::size_t n = p.colours.size();
    for (std::size_t i = 0; i < n; ++i) {
        swr_set_fill_color(static_cast<std::int32_t>(p.colours[i]));
        const std::int32_t a = p.starts[i];
        swr_draw_polygon(p.starts[i + 1] - a, p.rows.data() + a, p.cols.data() + a);
    }
}

void facade_page(const Polygons& p, gdi_dc* dc) {
    std::vector<gdi_point> pts;
    const std::size_t n = p.colours.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t a = p.starts[i], count = p.starts[i + 1] - a;
        pts.resize(static_cast<std::size_t>(count));
        for (std::int32_t k = 0; k < count; ++k) pts[k] = gdi_point{p.cols[a + k], p.rows[a + k]};
        const std::uint32_t c = p.colours[i];
        gdi_obj brush = gdi_create_solid_brush(gdi_rgb(c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF));
        gdi_obj old = gdi_select_object(dc, brush);
        gdi_polygon(dc, pts.data(), count);
        gdi_select_object(dc, old);
        gdi_delete_object(brush);
    }
}

void BM_SwrPolygons(benchmark::State& state) {
    const Polygons& p = polygons();
    const int which = static_cast<int>(state.range(0));
    static const char* kNames[] = {"renderer, one band", "facade", "renderer, 16-row bands"};
    state.SetLabel(std::string(kNames[which]) + ", " + std::to_string(p.colours.size()) + " polygons of " +
                   p.origin);
    if (p.colours.empty()) {
        state.SkipWithError("no polygons collected");
        return;
    }
    // The single-band page and the facade's context are made once; each
    // iteration fills every polygon into them. The banded page is recorded,
    // replayed and handed over band by band in every iteration.
    gdi_dc* dc = nullptr;
    modelInfo m = page_model();
    if (which == 1) {
        gdi_surface_desc d{kWidth, kLength, 300, 300, 0, 0};
        dc = gdi_create_image_dc(&d);
        gdi_select_object(dc, gdi_create_pen(GDI_PS_NULL, 0, 0));
    } else if (which == 0 && !open_page(&m, false)) {
        state.SkipWithError("page not opened");
        return;
    }
    for (auto _ : state) {
        if (which == 1) {
            facade_page(p, dc);
        } else if (which == 0) {
            renderer_polygons(p);
        } else {
            if (!open_page(&m, true)) break;
            renderer_polygons(p);
            close_page(&m, true);
        }
    }
    if (which == 0) close_page(&m, false);
    if (dc) gdi_delete_dc(dc);
    state.counters["polygons/s"] = benchmark::Counter(
        static_cast<double>(p.colours.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SwrPolygons)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
