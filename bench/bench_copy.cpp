// lumbrel_copy_bench: the viewer control's raster copy (Save As TIFF) of the
// dense gnuplot surface, drawn at 300 dpi on a letter-size page (the picture
// scaled to fit 11 x 8.5 inches), band by band under the band memory budget.
//
//   lumbrel_copy_bench [Google Benchmark options]
//
// BM_RasterCopy/0 takes the budget of the machine's memory (a sixteenth of
// the free memory), /16 and /4 a budget of that many MiB. Each case reports
// the budget, the band height it gives, the process's peak resident memory
// above its resident memory before the copy (the kernel's peak is reset
// first; large blocks are mapped on their own so that freed bands leave it),
// and the size of the TIFF written.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/dara_cvt.h"
#include "bench/bench_inputs.h"
#include "control/save/copies/raster_output.h"
#include "control/save/copies/raster_plan.h"
#include "control/object/qelvon_app.h"
#include "control/save/qelvon_copies.h"
#include "control/object/qelvon_ctrl.h"

namespace {

CQelvonCtrl* g_control = nullptr;
std::string g_output;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Gives freed memory back and resets the kernel's peak to the resident memory now.
void reset_peak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_RasterCopy(benchmark::State& state) {
    CQelvonCtrl* c = g_control;
    const std::int64_t budget_mib = state.range(0);
    qelvon_set_band_budget(budget_mib * 1024 * 1024);
    // The picture scaled to fit a letter page, landscape when it is wider than high.
    const double w = std::fabs(c->m_extent.x1 - c->m_extent.x2),
                 h = std::fabs(c->m_extent.y1 - c->m_extent.y2);
    const double long_mm = 279.4, short_mm = 215.9;
    const double saved_scale = c->m_dScale;
    c->m_dScale = w >= h ? std::min(long_mm / w, short_mm / h) : std::min(short_mm / w, long_mm / h);
    RasterSizeIn in;
    in.width = w;
    in.height = h;
    in.scale = c->m_dScale;
    in.dpi = 300;
    RasterSize size;
    raster_copy_size(in, &size);
    const std::int64_t budget = budget_mib > 0 ? budget_mib * 1024 * 1024 : raster_free_memory() / 16;
    const std::int64_t band = raster_band_rows(size.height, size.width * 4, budget);
    long peak_kb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(g_output);
        reset_peak();
        const long before = status_kb("VmRSS");
        state.ResumeTiming();
        CCopyToRaster copy;
        if (copy.Render(c, false, true, g_output, kCopyTiff, 300, kCompressLzw, nullptr, 0, false)) {
            state.SkipWithError("the copy failed");
            break;
        }
        state.PauseTiming();
        peak_kb = std::max(peak_kb, status_kb("VmHWM") - before);
        state.ResumeTiming();
    }
    c->m_dScale = saved_scale;
    qelvon_set_band_budget(0);
    state.counters["width"] = static_cast<double>(size.width);
    state.counters["height"] = static_cast<double>(size.height);
    state.counters["budget_MB"] = static_cast<double>(budget) / 1e6;
    state.counters["band_rows"] = static_cast<double>(band);
    state.counters["band_MB"] = static_cast<double>(band * size.width * 4) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak_kb) * 1024 / 1e6;
    std::error_code ec;
    state.counters["tiff_MB"] = static_cast<double>(std::filesystem::file_size(g_output, ec)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Large blocks always mapped on their own, so that a copy's bands leave
    // the resident memory when they are freed and each copy's peak is its own.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string folder = (std::filesystem::temp_directory_path() / "lumbrel-copy-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "lumbrel_copy_bench: no temporary folder\n");
        return 1;
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        const std::string sub = folder + "/" + name;
        std::filesystem::create_directories(sub);
        setenv(name, sub.c_str(), 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        qelvon_set_host_path(u"/usr/bin/lumbrel-copy-bench");
        qelvon_module_start();
        std::string origin;
        const std::vector<std::uint8_t> dense = bench_dense_make(folder, &origin);
        const std::string surface = folder + "/surface-input.cgm";
        std::ofstream(surface, std::ios::binary)
            .write(reinterpret_cast<const char*>(dense.data()), static_cast<std::streamsize>(dense.size()));
        std::fprintf(stderr, "surface: %s, %zu bytes\n", origin.c_str(), dense.size());
        g_output = folder + "/copy.tif";
        {
            com_ptr<CQelvonCtrl> control(new CQelvonCtrl(), false);
            control->init_new();
            auto top = std::make_unique<QWidget>();
            top->resize(800, 600);
            control->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, 800, 600});
            std::u16string error;
            if (control->LoadFile(cvt_to_utf16(surface), &error) != 0) {
                std::fprintf(stderr, "lumbrel_copy_bench: the surface does not open: %s\n",
                             cvt_to_utf8(error).c_str());
                status = 1;
            } else {
                g_control = control.get();
                benchmark::RegisterBenchmark("BM_RasterCopy", BM_RasterCopy)
                    ->Arg(0)
                    ->Arg(16)
                    ->Arg(4)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RunSpecifiedBenchmarks();
                g_control = nullptr;
            }
            control.reset();
            top.reset();
        }
        if (qelvon_app().started()) qelvon_app().ExitInstance();
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
