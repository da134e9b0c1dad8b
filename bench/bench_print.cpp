// BM_PrintPlot: the dense pm3d surface printed 36 x 48 inches at 300 dpi
// through the raster device "RAS" in bands into a bilevel PackBits TIFF
// (format 23), in a child process that reports its peak resident memory;
// against Ghostscript's tiffpack device rasterising gnuplot's PostScript of
// the same surface at the same size and resolution (skipped without gs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "base/dara_log.h"
#include "base/dara_mem.h"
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

// Runs this program as `--print-child IN OUT`; its status and peak.
bool run_print_child(const std::string& in, const std::string& out, int* status, long* peak_kb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(g_self.c_str(), g_self.c_str(), "--print-child", in.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[128] = {};
    std::size_t got = 0;
    ssize_t n;
    while (got + 1 < sizeof buf && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0)
        got += static_cast<std::size_t>(n);
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return std::sscanf(buf, "%d %ld", status, peak_kb) == 2 && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// Arg 0: our print run; arg 1: Ghostscript on gnuplot's PostScript.
void BM_PrintPlot(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string cgm = in.folder + "/print_surface.cgm", ps = in.folder + "/print_surface.ps",
                      out = in.folder + "/print_surface.tif";
    if (state.range(0) == 0) {
        if (in.dense.empty()) return state.SkipWithError("no dense surface");
        std::ofstream(cgm, std::ios::binary)
            .write(reinterpret_cast<const char*>(in.dense.data()),
                   static_cast<std::streamsize>(in.dense.size()));
        int status = -1;
        long peak_kb = 0;
        for (auto _ : state)
            if (!run_print_child(cgm, out, &status, &peak_kb)) status = -99;
        if (status != 0) state.SkipWithError(("the print run failed: " + std::to_string(status)).c_str());
        state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
    } else {
        if (!have("gs") || !have("gnuplot")) return state.SkipWithError("gs or gnuplot is not installed");
        std::string make = "gnuplot -e \"set terminal postscript; set output '" + ps +
                           "'; set pm3d at s; set samples 400; set isosamples 400; "
                           "splot sin(x)*cos(y) with pm3d\" >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return state.SkipWithError("gnuplot could not write PostScript");
        const std::string gs =
            "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffpack -r" + std::to_string(kDpi) + " -g" +
            std::to_string(kWidthInches * kDpi) + "x" + std::to_string(kLengthInches * kDpi) +
            " -dFIXEDMEDIA -dPSFitPage -sOutputFile='" + out + "' '" + ps + "' >/dev/null 2>&1";
        int rc = 0;
        for (auto _ : state) rc = std::system(gs.c_str());
        if (rc != 0) state.SkipWithError("gs failed");
    }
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
    return 0;
}
