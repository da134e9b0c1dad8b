// The raster device "RAS" as a printer sees it.
//
// BM_RasterPage/0..3: the benchmark inputs (dense surface, long polylines,
// clear-text plot, markers) drawn by "RAS" onto a 300 dpi letter page of
// 32-bit colour in one band, beside BM_ScreenPage.
//
// BM_RasterPlot/0 and /4: gnuplot's pm3d surface as CGM drawn by "RAS" at
// 300 dpi on a 36 x 48 inch page (10,800 x 14,400 pixels; /0 colour type 0
// on bit planes, /4 32-bit colour), every band written into a PackBits TIFF
// by the output callback, against the same splot as PostScript through
// Ghostscript (tiffpack, tiff24nc with PackBits), and against Ghostscript
// drawing this product's own vector PDF of the CGM (cgmrender's), fitted to
// the same canvas. Each is a child process started by lumbrel_child_cost (ours
// the small program lumbrel_bench_child, bench_children.cpp): CPU
// time and peak resident memory from wait4, medians of 5 rounds, the three
// taken in turn. The TIFFs of "RAS" and of the PostScript are read back and
// compared at 1/40 scale as grey density.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_child.h"
#include "bench/bench_front.h"
#include "bench/bench_inputs.h"
#include "bench/bench_pipeline.h"
#include "bench/bench_ras_page.h"
#include "interpreter/front/dara_front.h"
#include "platform/shell/shell_temp.h"
#include "raster/swr_lines.h"
#include "raster/swr_state.h"
#include "tests/support/open_files.h"

namespace {

constexpr int kPlotWidth = kBenchPlotWidth;
constexpr int kPlotLength = kBenchPlotLength;
constexpr int kScale = 40;

int quiet_log(int, const char*) {
    return 0;
}

// The bands' pixels summed (FNV-1a over 64-bit words) instead of written.
std::uint64_t g_sum = 0;
int g_bands = 0;
std::string g_band_folder;
std::int64_t g_band_bytes = 0;

int sum_band(void* context) {
    const auto* d = static_cast<const swr_output_ctx*>(context)->desc;
    if (d->band_count != 0 && swr_page.next_replay_band == 0) return 1;
    // The band files as the recording left them, at the first band's replay.
    if (g_bands == 0) g_band_bytes = open_file_bytes(g_band_folder);
    g_bands++;
    const std::size_t words = std::size_t(d->rows) * d->page_width / 2;
    const auto* p = reinterpret_cast<const std::uint64_t*>(d->band32);
    std::uint64_t h = g_sum ? g_sum : 1469598103934665603ull;
    for (std::size_t i = 0; i < words; i++) h = (h ^ p[i]) * 1099511628211ull;
    g_sum = h;
    return 0;
}

// `cgm` drawn by "RAS" (see bench_ras_page.h), handed to the interpreter from memory.
int raster_page(const std::vector<std::uint8_t>& cgm, int length, int width, int dpi, int ct, const char* tif,
                const char* folder, bool turn, int (*output)(void*) = nullptr) {
    bench_memory_source(cgm.data(), cgm.size(), 65536);
    const dataSource source = bench_data_source();
    return bench_ras_page(&source, length, width, dpi, ct, tif, folder, turn, output);
}

// The TIFF's darkness (0 white .. 1 black) over cells of kScale x kScale pixels.
bool density(const std::string& path, std::vector<double>* cells, int* cols, int* rows) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    *cols = static_cast<int>(w) / kScale;
    *rows = static_cast<int>(h) / kScale;
    cells->assign(std::size_t(*cols) * *rows, 0.0);
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
    for (std::uint32_t y = 0; y < h && int(y / kScale) < *rows; y++) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) break;
        for (std::uint32_t x = 0; x < w && int(x / kScale) < *cols; x++) {
            double dark;
            if (bps == 1) {
                const bool bit = (line[x / 8] >> (7 - x % 8)) & 1;
                dark = (photometric == PHOTOMETRIC_MINISWHITE) == bit ? 1.0 : 0.0;
            } else {
                const unsigned char* p = &line[std::size_t(x) * spp];
                dark = spp >= 3 ? 1.0 - (p[0] + p[1] + p[2]) / 765.0 : 1.0 - p[0] / 255.0;
            }
            (*cells)[std::size_t(y / kScale) * *cols + x / kScale] += dark / (kScale * kScale);
        }
    }
    TIFFClose(t);
    return true;
}

std::string g_self_exe() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void BM_RasterPlot(benchmark::State& state) {
    const int ct = static_cast<int>(state.range(0));
    const BenchInputs& in = bench_inputs_current();
    if (in.dense_origin.find("gnuplot") == std::string::npos || !have("gs")) {
        state.SkipWithError("needs gnuplot and Ghostscript");
        return;
    }
    const std::string cgm = in.folder + "/plot.cgm", ps = in.folder + "/plot.ps";
    const std::string ras_tif = in.folder + "/ras.tif", gs_tif = in.folder + "/gs.tif";
    if (std::FILE* f = std::fopen(cgm.c_str(), "wb")) {
        std::fwrite(in.dense.data(), 1, in.dense.size(), f);
        std::fclose(f);
    }
    const std::string cmd =
        "gnuplot -e \"set terminal postscript color portrait size 36in,48in; set output '" + ps +
        "'; set pm3d at s; set samples 400; set isosamples 400; "
        "splot sin(x)*cos(y) with pm3d\" >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("gnuplot could not write the PostScript plot");
        return;
    }
    const std::string geometry = "-g" + std::to_string(kPlotWidth) + "x" + std::to_string(kPlotLength);
    std::vector<std::string> gs = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", ct == 0 ? "-sDEVICE=tiffpack" : "-sDEVICE=tiff24nc"};
    if (ct != 0) gs.push_back("-sCompression=pack");
    for (const char* a : {"-r300", "-dFIXEDMEDIA"}) gs.push_back(a);
    gs.push_back(geometry);
    gs.push_back("-sOutputFile=" + gs_tif);
    gs.push_back(ps);
    // The child is a small program of its own, linking only what the page needs (as Ghostscript is
    // started whole on the other side), not this benchmark program started again.
    const std::vector<std::string> ras = {LUMBREL_BENCH_CHILD, "--raster-child", cgm, ras_tif,
                                          std::to_string(ct)};
    // Ghostscript on this product's own vector PDF of the same CGM, its page (the
    // picture's proportions) fitted to the same canvas: the picture as large as
    // the page holds it, as "RAS" draws it.
    const std::string pdf = in.folder + "/plot.pdf", gs_pdf_tif = in.folder + "/gs_pdf.tif";
    std::vector<std::string> gs_pdf;
    if (bench_child_cost({LUMBREL_CGMRENDER, "-q", "-o", pdf, cgm}).ok) {
        gs_pdf = gs;
        gs_pdf.pop_back();  // the PostScript file
        gs_pdf.pop_back();  // its output
        gs_pdf.push_back("-dPDFFitPage");
        gs_pdf.push_back("-sOutputFile=" + gs_pdf_tif);
        gs_pdf.push_back(pdf);
    }
    ChildCost r, g, gp;
    for (auto _ : state) {
        // Five rounds, the three taken in turn: the machine is shared.
        const std::vector<ChildCost> c = bench_child_cost_interleaved({ras, gs, gs_pdf}, 5);
        r = c[0];
        g = c[1];
        gp = c[2];
    }
    if (!r.ok || !g.ok) {
        state.SkipWithError(!r.ok ? "the RAS child failed" : "Ghostscript failed");
        return;
    }
    state.counters["ras_cpu_s"] = r.cpu_s;
    state.counters["gs_cpu_s"] = g.cpu_s;
    state.counters["cpu_ratio"] = r.cpu_s / g.cpu_s;
    state.counters["ras_peak_MB"] = r.peak_mb;
    state.counters["gs_peak_MB"] = g.peak_mb;
    if (gp.ok) {
        state.counters["gs_pdf_cpu_s"] = gp.cpu_s;
        state.counters["gs_pdf_peak_MB"] = gp.peak_mb;
        state.counters["cpu_ratio_pdf"] = r.cpu_s / gp.cpu_s;
    }
    std::vector<double> a, b;
    int ac = 0, ar = 0, bc = 0, br = 0;
    if (density(ras_tif, &a, &ac, &ar) && density(gs_tif, &b, &bc, &br) && ac == bc && ar == br) {
        double diff = 0, ink_a = 0, ink_b = 0;
        for (std::size_t i = 0; i < a.size(); i++)
            diff += std::fabs(a[i] - b[i]), ink_a += a[i], ink_b += b[i];
        state.counters["density_diff"] = diff / static_cast<double>(a.size());
        state.counters["ras_ink"] = ink_a / static_cast<double>(a.size());
        state.counters["gs_ink"] = ink_b / static_cast<double>(b.size());
    }
    std::remove(ras_tif.c_str());
    std::remove(gs_tif.c_str());
    std::remove(gs_pdf_tif.c_str());
    std::remove(pdf.c_str());
}
BENCHMARK(BM_RasterPlot)->Arg(0)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The counters of a page drawn in few and in many bands, each by a child that wrote its band
// count, the pixels' checksum and its band files' bytes into sums[k].
void report_band_pair(benchmark::State& state, const std::string (&sums)[2], const ChildCost (&c)[2]) {
    int bands[2] = {0, 0};
    unsigned long long sum[2] = {0, 0};
    long long band_bytes[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
        const std::vector<std::uint8_t> b = bench_read_file(sums[k]);
        const std::string text(b.begin(), b.end());
        std::sscanf(text.c_str(), "%d %llx %lld", &bands[k], &sum[k], &band_bytes[k]);
    }
    state.counters["band_files_few_MB"] = static_cast<double>(band_bytes[0]) / 1e6;
    state.counters["band_files_many_MB"] = static_cast<double>(band_bytes[1]) / 1e6;
    state.counters["bands_few"] = bands[0];
    state.counters["bands_many"] = bands[1];
    state.counters["cpu_few_s"] = c[0].cpu_s;
    state.counters["cpu_many_s"] = c[1].cpu_s;
    state.counters["ratio"] = c[1].cpu_s / c[0].cpu_s;
    state.counters["same_pixels"] = sum[0] == sum[1] && sum[0] != 0 ? 1 : 0;
    state.counters["peak_many_MB"] = c[1].peak_mb;
}

// The metafile drawn on the 36 x 48 inch page in 19 bands (the default
// budget) and in 900 bands of 16 rows, each in a child, the two taken in turn
// (medians of `rounds`), reported as a pair.
void draw_in_19_and_900_bands(benchmark::State& state, const std::string& cgm, const std::string (&sums)[2],
                              int rounds = 3) {
    const std::string budgets[2] = {"0", std::to_string(16LL * kPlotWidth * 4)};
    ChildCost c[2];
    for (auto _ : state) {
        const std::vector<ChildCost> r =
            bench_child_cost_interleaved({{g_self_exe(), "--bands-child", cgm, budgets[0], sums[0]},
                                          {g_self_exe(), "--bands-child", cgm, budgets[1], sums[1]}},
                                         rounds);
        c[0] = r[0];
        c[1] = r[1];
    }
    if (!c[0].ok || !c[1].ok) return state.SkipWithError("a child failed");
    report_band_pair(state, sums, c);
}

// The scatter plot drawn by "RAS" on the 36 x 48 inch page in 32-bit colour,
// in 19 bands (the default budget) and in 900 bands of 16 rows, each in a
// child; CPU time (medians of 3) and the pixels' checksums.
void BM_BandCount(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string cgm = in.folder + "/scatter.cgm";
    const std::vector<std::uint8_t> data = bench_scatter_make();
    if (std::FILE* f = std::fopen(cgm.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    const std::string sums[2] = {in.folder + "/sum19.txt", in.folder + "/sum900.txt"};
    draw_in_19_and_900_bands(state, cgm, sums);
}
BENCHMARK(BM_BandCount)->Iterations(1)->Unit(benchmark::kMillisecond);

// Six flat ellipses of 65,537 points each (conjugate diameters of a billion
// units and of a few), their edges 20 units wide, crossing a picture of 100 x
// 100 units: about 2 MB of prepared points each and far more of outline, most
// of it far off the page.
std::vector<std::uint8_t> flat_ellipses_cgm() {
    std::string t =
        "BEGMF \"e\"; MFVERSION 1; BEGPIC \"p\"; VDCEXT (0,0) (100,100); LINEWIDTHMODE SCALED; BEGPICBODY;\n"
        "VDCINTEGERPREC -2147483648, 2147483647; EDGEVIS ON; EDGEWIDTH 20.0; INTSTYLE HOLLOW;\n";
    for (int k = 0; k < 6; k++)
        t += "ELLIPSE (50,50) (1000000050,1000000050) (" + std::to_string(32 + 7 * k) + "," +
             std::to_string(68 - 7 * k) + ");\n";
    t += "ENDPIC; ENDMF;\n";
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

// The flat ellipses drawn by "RAS" on a 300 x 200 page at 100 dpi in 32-bit
// colour, once in one band (the default budget) and once in 13 bands of 16
// rows (a budget of 12,800 bytes), each in a child; CPU time, medians of 3,
// and the pixels' checksums (target: ratio at most 1.5).
void BM_BandCountFlatEllipses(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string cgm = in.folder + "/flat_ellipses.cgm";
    const std::vector<std::uint8_t> data = flat_ellipses_cgm();
    if (std::FILE* f = std::fopen(cgm.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    const std::string sums[2] = {in.folder + "/ellipses_one.txt", in.folder + "/ellipses_many.txt"};
    const std::string budgets[2] = {"0", "12800"};
    ChildCost c[2];
    for (auto _ : state)
        for (int k = 0; k < 2; k++)
            c[k] = bench_child_cost_median3(
                {g_self_exe(), "--bands-child", cgm, budgets[k], sums[k], "200", "300", "100"});
    if (!c[0].ok || !c[1].ok) return state.SkipWithError("a child failed");
    report_band_pair(state, sums, c);
}
BENCHMARK(BM_BandCountFlatEllipses)->Iterations(1)->Unit(benchmark::kMillisecond);

// One polyline of 1,000,000 points, W pixels wide (a wave across the page that
// sweeps up and down its whole length every 630 points, so that every part of
// it reaches every band), drawn by "RAS" on the 36 x 48 inch page at
// 300 dpi in 32-bit colour, in 19 bands (the default budget) and in 900 bands
// of 16 rows, each in a child; CPU time, medians of 5 taken in turn (on a shared
// machine a child of either side now and then takes half as much CPU again for
// its whole life; with three rounds two such children set the median), and the
// pixels' checksums (target: ratio at most 1.5).
void BM_BandCountThinLine(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const BenchInputs& in = bench_inputs_current();
    const std::string cgm = in.folder + "/thin_line.cgm";
    if (std::FILE* f = std::fopen(cgm.c_str(), "wb")) {
        std::fprintf(f,
                     "BEGMF \"thin\"; MFVERSION 1; BEGPIC \"p\"; VDCEXT (0,0) (%d,%d); LINEWIDTHMODE ABS;\n"
                     "BEGPICBODY; LINEWIDTH %d; LINE",
                     kPlotWidth, kPlotLength, width);
        for (int i = 0; i < 1000000; i++)
            std::fprintf(f, " %d,%d", static_cast<int>(static_cast<long long>(i) * (kPlotWidth - 1) / 999999),
                         static_cast<int>(kPlotLength / 2 + 7000 * std::sin(i * 0.01)));
        std::fputs(";\nENDPIC; ENDMF;\n", f);
        std::fclose(f);
    }
    const std::string sums[2] = {in.folder + "/thin_few.txt", in.folder + "/thin_many.txt"};
    draw_in_19_and_900_bands(state, cgm, sums, 5);
    std::remove(cgm.c_str());
}
BENCHMARK(BM_BandCountThinLine)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The inputs drawn by "RAS" onto a 300 dpi letter page of 32-bit colour (one band).
void BM_RasterPage(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const int which = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t>& data = which == 0   ? in.dense
                                            : which == 1 ? in.lines
                                            : which == 3 ? in.markers
                                                         : in.text;
    int status = 0;
    for (auto _ : state) status = raster_page(data, 3300, 2550, 300, 4, nullptr, in.folder.c_str(), false);
    if (status != 0) state.SkipWithError(("status " + std::to_string(status)).c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_RasterPage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// One clear-text polyline of 8,000 points, 1,500 pixels wide on the letter
// page at 300 dpi (VDC = page pixels), in the default join and cap: shape 0 a
// wave across the page, 1 a random walk that turns back on itself; shape 2
// a dashed zigzag 300 pixels wide of 2,000 points, up and down the page a
// pixel apart (as zigzag_dashed.cgm draws it on a 36 x 48 inch page).
std::vector<std::uint8_t> dashed_zigzag_cgm() {
    std::string t =
        "BEGMF \"dashed zigzag\";\nMFVERSION 1;\nVDCTYPE INTEGER;\nBEGPIC \"p\";\nLINEWIDTHMODE ABS;\n"
        "VDCEXT (0,0) (2550,3300);\nBACKCOLR 255 255 255;\nBEGPICBODY;\nLINETYPE 2;\nLINEWIDTH 300;\n"
        "LINECOLR 20 60 160;\nLINE";
    for (int i = 0; i < 2000; i++)
        t += " (" + std::to_string(400 + i) + "," + std::to_string(i % 2 ? 600 : 2700) + ")";
    t += ";\nENDPIC;\nENDMF;\n";
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

std::vector<std::uint8_t> wide_line_cgm(int shape) {
    if (shape == 2) return dashed_zigzag_cgm();
    std::string t =
        "BEGMF \"wide line\";\nMFVERSION 1;\nVDCTYPE INTEGER;\nBEGPIC \"p\";\nLINEWIDTHMODE ABS;\n"
        "VDCEXT (0,0) (2550,3300);\nBACKCOLR 255 255 255;\nBEGPICBODY;\nLINEWIDTH 1500;\nLINE";
    constexpr int kPoints = 8000;
    std::uint32_t seed = 81;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    double x = 1275, y = 1650;
    for (int i = 0; i < kPoints; i++) {
        const double u = static_cast<double>(i) / (kPoints - 1);
        if (shape == 0) {
            x = 1275 + 800 * std::sin(20 * 3.14159265358979 * u);
            y = 100 + 3100 * u;
        } else {
            x = std::clamp(x + 30 * next() - 15, 100.0, 2450.0);
            y = std::clamp(y + 30 * next() - 15, 100.0, 3200.0);
        }
        t += " (" + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)) + ")";
    }
    t += ";\nENDPIC;\nENDMF;\n";
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

// The wide polyline drawn by "RAS" onto the 300 dpi letter page of 32-bit
// colour (BM_WideLineRaster/shape/0; /shape/1 with each piece, join and disc
// of the outline, or each dash, filled on its own, as the renderer did before
// it wrote their union once) and by the screen device "WIN" onto the same page
// (BM_WideLineScreen).
void BM_WideLineRaster(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::vector<std::uint8_t> data = wide_line_cgm(static_cast<int>(state.range(0)));
    swr_outline_union(state.range(1) == 0);
    int status = 0;
    for (auto _ : state) status = raster_page(data, 3300, 2550, 300, 4, nullptr, in.folder.c_str(), false);
    swr_outline_union(true);
    if (status != 0) state.SkipWithError(("status " + std::to_string(status)).c_str());
}
void BM_WideLineScreen(benchmark::State& state) {
    const std::vector<std::uint8_t> data = wide_line_cgm(static_cast<int>(state.range(0)));
    ScreenPage* page = bench_screen_page_open();
    if (!page) {
        state.SkipWithError("no page context");
        return;
    }
    FrontResult r{};
    for (auto _ : state) {
        bench_memory_source(data.data(), data.size(), 65536);
        dataSource source = bench_data_source();
        r = bench_front_screen(page, &source);
    }
    bench_screen_page_close(page);
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
}
BENCHMARK(BM_WideLineRaster)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideLineScreen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The child of BM_BandCount: CGM, band budget (0: the default), the file that
// gets "bands checksum"; the page's length, width and resolution when given
// (else the plot's page, the picture turned).
int bands_child(const char* cgm, const char* budget, const char* out, const char* length, const char* width,
                const char* dpi) {
    Dara_mem_init();
    log_set_hook(&quiet_log);
    const std::vector<std::uint8_t> data = bench_read_file(cgm);
    std::string folder;
    if (data.empty() || shell_private_temp_folder(&folder) != 0) return 2;
    const long long b = std::atoll(budget);
    swr_set_band_budget(b, b);
    g_sum = 0;
    g_bands = 0;
    g_band_bytes = 0;
    g_band_folder = folder;
    const bool plot = !length;
    if (raster_page(data, plot ? kPlotLength : std::atoi(length), plot ? kPlotWidth : std::atoi(width),
                    plot ? 300 : std::atoi(dpi), 4, nullptr, folder.c_str(), plot, sum_band) != 0)
        return 1;
    std::FILE* f = std::fopen(out, "w");
    if (!f) return 3;
    std::fprintf(f, "%d %llx %lld\n", g_bands, static_cast<unsigned long long>(g_sum),
                 static_cast<long long>(g_band_bytes));

    std::fclose(f);
    return 0;
}
