// lumbrel_bench_child: the benchmarks' raster children, a small program of its
// own that links only what a page needs (the interpreter, the raster device,
// the print run, libtiff), so that its start costs what a printing program's
// does, as Ghostscript's is counted on the other side.
//
//   lumbrel_bench_child --raster-child CGM TIF COLOUR_TYPE
//       the plot's page (36 x 48 inches at 300 dpi, the picture turned) drawn
//       by "RAS" into a PackBits TIFF (BM_RasterPlot)
//   lumbrel_bench_child --print-child IN OUT COLOUR COMPRESSION IO
//       the print run into the TIFF OUT; the bytes it wrote go to IO (BM_PrintPlot)
//
// The metafile is read in chunks of 64 KB (cgmrender reads 16 KiB at a time, the print run 2 MiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_child.h"
#include "bench/bench_ras_page.h"
#include "platform/shell/shell_temp.h"
#ifdef LUMBREL_BENCH_PRINT
#include "printing/hrender/hrender.h"
#include "printing/rdo/raslib.h"
#endif

namespace {

int quiet(int, const char*) {
    return 0;
}

std::FILE* g_input = nullptr;
unsigned char g_chunk[65536];

void read_chunk(const unsigned char** chunk, long* length) {
    const std::size_t got = g_input ? std::fread(g_chunk, 1, sizeof g_chunk, g_input) : 0;
    *chunk = got ? g_chunk : nullptr;
    *length = static_cast<long>(got);
}

// The plot's page through "RAS" into the TIFF.
int raster_child(const char* cgm, const char* tif, const char* ct) {
    Dara_mem_init();
    log_set_hook(&quiet);
    std::string folder;
    g_input = std::fopen(cgm, "rb");
    if (!g_input || shell_private_temp_folder(&folder) != 0) return 2;
    const dataSource source{nullptr, read_chunk};
    const int status = bench_ras_page(&source, kBenchPlotLength, kBenchPlotWidth, 300, std::atoi(ct), tif,
                                      folder.c_str(), true);
    std::fclose(g_input);
    return status == 0 ? 0 : 1;
}

#ifdef LUMBREL_BENCH_PRINT
// The print run: IN into the TIFF OUT, bilevel (colour 0), 24-bit RGB (4) or
// 256 colours (8), with the TIFF compression word, on a 36 x 48 inch page at
// 300 dpi; the bytes it wrote go to IO.
int print_child(const char* in, const char* out, const char* colour, const char* compression,
                const char* io) {
    constexpr int kDpi = 300;
    Dara_mem_init();
    const bool bilevel = std::atoi(colour) == 0;
    hrender_request q;
    q.format = 23;
    q.image_type = RASLIB_TYPE_TIFF;
    q.colour_space = bilevel ? RASLIB_CS_BILEVEL : std::atoi(colour) == 8 ? RASLIB_CS_256 : RASLIB_CS_RGB24;
    q.image_compression = std::atoi(compression);
    q.colour_type = bilevel ? 0 : 4;
    q.res_across = q.res_along = kDpi;
    q.max_width = kBenchPlotWidth;
    q.max_length = kBenchPlotLength;
    std::string folder = std::string(out);
    folder = folder.substr(0, folder.find_last_of('/'));
    const int status = hrender_print_files(in, out, folder.c_str(), "", 0.1, &q, 1, 1, 1, nullptr, 0, nullptr,
                                           nullptr, quiet, nullptr);
    const long long written = bench_proc_value("/proc/self/io", "wchar:");
    if (std::FILE* f = std::fopen(io, "w")) {
        std::fprintf(f, "%lld\n", written);
        std::fclose(f);
    }
    std::printf("%d %lld\n", status, bench_proc_value("/proc/self/status", "VmHWM:"));
    return status == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--raster-child") == 0)
        return raster_child(argv[2], argv[3], argv[4]);
#ifdef LUMBREL_BENCH_PRINT
    if (argc == 7 && std::strcmp(argv[1], "--print-child") == 0)
        return print_child(argv[2], argv[3], argv[4], argv[5], argv[6]);
#endif
    std::fprintf(stderr,
                 "usage: lumbrel_bench_child --raster-child CGM TIF COLOUR_TYPE\n"
                 "       lumbrel_bench_child --print-child IN OUT COLOUR COMPRESSION IO\n");
    return 2;
}
