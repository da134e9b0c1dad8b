// BM_PrintPlot: the dense pm3d surface printed on a 36 x 48 inch page at 300
// dpi through the raster device "RAS" in bands into a bilevel PackBits TIFF
// (format 23), against Ghostscript's tiffpack device rasterising gnuplot's
// encapsulated PostScript of the same surface fitted to the same page at the
// same resolution (skipped without gs). Both sides draw the plot 34.7 x 48
// inches; each runs as a child process whose CPU time and peak memory are its
// own (lumbrel_child_cost).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_child.h"
#include "bench/bench_inputs.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/raslib.h"

namespace {

constexpr int kDpi = 300;
constexpr int kWidthInches = 36, kLengthInches = 48;

int quiet(int, const char*) {
    return 0;
}

long vm_hwm_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string g_self;

// Arg 0: our print run (this program as `--print-child IN OUT`); arg 1:
// Ghostscript on gnuplot's PostScript. Each is a child started by the
// launcher lumbrel_child_cost: its CPU time and peak resident memory, medians
// of 3.
void BM_PrintPlot(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string cgm = in.folder + "/print_surface.cgm", eps = in.folder + "/print_surface.eps",
                      out = in.folder + "/print_surface.tif";
    std::vector<std::string> argv;
    if (state.range(0) == 0) {
        if (in.dense.empty()) return state.SkipWithError("no dense surface");
        std::ofstream(cgm, std::ios::binary)
            .write(reinterpret_cast<const char*>(in.dense.data()),
                   static_cast<std::streamsize>(in.dense.size()));
        argv = {g_self, "--print-child", cgm, out};
    } else {
        if (!have("gs") || !have("gnuplot")) return state.SkipWithError("gs or gnuplot is not installed");
        // The same splot as the dense surface, on a canvas of the CGM's proportions
        // (gnuplot's CGM: VDC extent 32767 x 23660). The print run draws the picture
        // as large as the page holds it, its long side along the paper (34.7 x 48
        // inches); -dEPSFitPage gives the EPS's bounding box the same size and turn.
        std::string make = "gnuplot -e \"set terminal postscript eps size 10in,7.2206in; set output '" + eps +
                           "'; set pm3d at s; set samples 400; set isosamples 400; "
                           "splot sin(x)*cos(y) with pm3d\" >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return state.SkipWithError("gnuplot could not write PostScript");
        argv = {"gs",
                "-q",
                "-dSAFER",
                "-dNOPAUSE",
                "-dBATCH",
                "-sDEVICE=tiffpack",
                "-r" + std::to_string(kDpi),
                "-g" + std::to_string(kWidthInches * kDpi) + "x" + std::to_string(kLengthInches * kDpi),
                "-dFIXEDMEDIA",
                "-dEPSFitPage",
                "-sOutputFile=" + out,
                eps};
    }
    ChildCost c;
    for (auto _ : state) c = bench_child_cost_median3(argv);
    if (!c.ok) state.SkipWithError(state.range(0) == 0 ? "the print run failed" : "gs failed");
    state.counters["cpu_s"] = c.cpu_s;
    state.counters["peak_MB"] = c.peak_mb;
    std::remove(out.c_str());
}
BENCHMARK(BM_PrintPlot)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

void bench_print_set_self(const std::string& self) {
    g_self = self;
}

int bench_print_child(const char* in, const char* out) {
    Dara_mem_init();
    hrender_request q;
    q.format = 23;
    q.image_type = RASLIB_TYPE_TIFF;
    q.colour_space = RASLIB_CS_BILEVEL;
    q.image_compression = 2;
    q.colour_type = 0;
    q.res_across = q.res_along = kDpi;
    q.max_width = kWidthInches * kDpi;
    q.max_length = kLengthInches * kDpi;
    std::string folder = std::string(out);
    folder = folder.substr(0, folder.find_last_of('/'));
    int status = hrender_print_files(in, out, folder.c_str(), "", 0.1, &q, 1, 1, 1, nullptr, 0, nullptr,
                                     nullptr, quiet, nullptr);
    std::printf("%d %ld\n", status, vm_hwm_kb());
    return status == 0 ? 0 : 1;
}
