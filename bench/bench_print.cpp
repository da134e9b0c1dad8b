// BM_PrintPlot/C/K: the dense pm3d surface printed on a 36 x 48 inch page at
// 300 dpi through the raster device "RAS" in bands into a TIFF by the
// image-file driver (format 23), against Ghostscript rasterising gnuplot's
// encapsulated PostScript of the same surface fitted to the same page at the
// same resolution, in the same run (Ghostscript's side is skipped without gs
// and gnuplot). C 0: bilevel, against the tiffpack device; C 4: 24-bit RGB,
// against tiff24nc; C 8: 256 colours, against the same print in 24-bit RGB
// (counters rgb_cpu_s, rgb_peak_MB, rgb_written_MB, cpu_ratio_to_rgb). K:
// the TIFF compression of both sides, 2 PackBits, 0 none. C 0 and 4 also against Ghostscript drawing this
// product's own vector PDF of the same CGM fitted to the page (counters gs_pdf_cpu_s, gs_pdf_peak_MB,
// cpu_ratio_pdf); medians of 5 rounds, the sides taken in turn. Both sides draw the plot 34.7 x 48 inches;
// each runs as a child process whose CPU time and peak memory are its own (lumbrel_child_cost). The print
// child also tells the bytes it wrote (/proc/self/io), so that what it wrote beside the image shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_child.h"
#include "bench/bench_inputs.h"
#include "printing/hrender/hrender.h"
#include "printing/rdo/raslib.h"
#include "printing/tiffprint/tiffprint.h"

#include <tiffio.h>

namespace {

constexpr int kDpi = 300;
constexpr int kWidthInches = 36, kLengthInches = 48;

int quiet(int, const char*) {
    return 0;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string g_self;

// The bytes a print child wrote, as it told them in the file `io`, or -1.
long long written_bytes(const std::string& io) {
    long long written = -1;
    if (std::FILE* f = std::fopen(io.c_str(), "r")) {
        if (std::fscanf(f, "%lld", &written) != 1) written = -1;
        std::fclose(f);
    }
    return written;
}

// Each side is a child started by the launcher lumbrel_child_cost: its CPU
// time and peak resident memory, medians of 3 rounds taken in turn with Ghostscript's.
void BM_PrintPlot(benchmark::State& state) {
    const int colour = static_cast<int>(state.range(0));
    const int compression = static_cast<int>(state.range(1));
    const BenchInputs& in = bench_inputs_current();
    if (in.dense.empty()) return state.SkipWithError("no dense surface");
    const std::string cgm = in.folder + "/print_surface.cgm", eps = in.folder + "/print_surface.eps",
                      out = in.folder + "/print_surface.tif", gs_out = in.folder + "/print_surface_gs.tif",
                      io = in.folder + "/print_surface.io";
    std::ofstream(cgm, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.dense.data()), static_cast<std::streamsize>(in.dense.size()));
    // The print child is the small program lumbrel_bench_child (bench_children.cpp), which links only
    // what the print needs, as Ghostscript is started whole on the other side.
    const std::vector<std::string> print = {LUMBREL_BENCH_CHILD,
                                            "--print-child",
                                            cgm,
                                            out,
                                            std::to_string(colour),
                                            std::to_string(compression),
                                            io};
    std::vector<std::string> gs;
    const std::string rgb_out = in.folder + "/print_surface_rgb.tif",
                      rgb_io = in.folder + "/print_surface_rgb.io";
    if (colour == 8) {
        // The peer: the same print in 24-bit RGB, whose rows stream to the file as the bands come.
        gs = {LUMBREL_BENCH_CHILD, "--print-child", cgm, rgb_out, "4", std::to_string(compression), rgb_io};
    } else if (have("gs") && have("gnuplot")) {
        // The same splot as the dense surface, on a canvas of the CGM's proportions
        // (gnuplot's CGM: VDC extent 32767 x 23660). The print run draws the picture
        // as large as the page holds it, its long side along the paper (34.7 x 48
        // inches); -dEPSFitPage gives the EPS's bounding box the same size and turn.
        std::string make = std::string("gnuplot -e \"set terminal postscript eps ") +
                           (colour ? "color " : "") + "size 10in,7.2206in; set output '" + eps +
                           "'; set pm3d at s; set samples 400; set isosamples 400; "
                           "splot sin(x)*cos(y) with pm3d\" >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            gs = {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH"};
            if (colour == 0) {
                gs.push_back("-sDEVICE=tiffpack");
            } else {
                gs.push_back("-sDEVICE=tiff24nc");
                gs.push_back(compression == 2 ? "-sCompression=pack" : "-sCompression=none");
            }
            for (const std::string& a :
                 {"-r" + std::to_string(kDpi),
                  "-g" + std::to_string(kWidthInches * kDpi) + "x" + std::to_string(kLengthInches * kDpi),
                  std::string("-dFIXEDMEDIA"), std::string("-dEPSFitPage"), "-sOutputFile=" + gs_out, eps})
                gs.push_back(a);
        }
    }
    // Ghostscript on this product's own vector PDF of the same CGM (cgmrender's),
    // fitted to the page (-dPDFFitPage: as large as the page holds it, turned to
    // fit, as the print run draws it).
    const std::string pdf = in.folder + "/print_surface.pdf",
                      gs_pdf_out = in.folder + "/print_surface_gs_pdf.tif";
    std::vector<std::string> gs_pdf;
    if (colour != 8 && !gs.empty() && bench_child_cost({LUMBREL_CGMRENDER, "-q", "-o", pdf, cgm}).ok) {
        gs_pdf.assign(gs.begin(), gs.end() - 3);  // without -dEPSFitPage, the output and the EPS
        for (const std::string& a : {std::string("-dPDFFitPage"), "-sOutputFile=" + gs_pdf_out, pdf})
            gs_pdf.push_back(a);
    }
    ChildCost p, g, gp;
    for (auto _ : state) {
        // Five rounds, the sides taken in turn: the machine is shared.
        const std::vector<ChildCost> c = bench_child_cost_interleaved({print, gs, gs_pdf}, 5);
        p = c[0];
        g = c[1];
        gp = c[2];
    }
    if (gp.ok) {
        state.counters["gs_pdf_cpu_s"] = gp.cpu_s;
        state.counters["gs_pdf_peak_MB"] = gp.peak_mb;
        if (p.ok) state.counters["cpu_ratio_pdf"] = p.cpu_s / gp.cpu_s;
    }
    if (!p.ok) return state.SkipWithError("the print run failed");
    state.counters["print_cpu_s"] = p.cpu_s;
    state.counters["print_peak_MB"] = p.peak_mb;
    const long long written = written_bytes(io);
    std::error_code ec;
    const auto tiff_bytes = std::filesystem::file_size(out, ec);
    if (!ec) state.counters["tiff_MB"] = static_cast<double>(tiff_bytes) / 1e6;
    if (written >= 0) state.counters["written_MB"] = static_cast<double>(written) / 1e6;
    if (colour == 8) {
        if (g.ok) {
            state.counters["rgb_cpu_s"] = g.cpu_s;
            state.counters["rgb_peak_MB"] = g.peak_mb;
            state.counters["cpu_ratio_to_rgb"] = p.cpu_s / g.cpu_s;
            const long long rgb_written = written_bytes(rgb_io);
            if (rgb_written >= 0) state.counters["rgb_written_MB"] = static_cast<double>(rgb_written) / 1e6;
        } else {
            state.SetLabel("the RGB print failed");
        }
    } else if (gs.empty()) {
        state.SetLabel("without Ghostscript (gs or gnuplot missing)");
    } else if (!g.ok) {
        state.SetLabel("Ghostscript failed");
    } else {
        state.counters["gs_cpu_s"] = g.cpu_s;
        state.counters["gs_peak_MB"] = g.peak_mb;
        state.counters["cpu_ratio"] = p.cpu_s / g.cpu_s;
    }
    std::remove(out.c_str());
    std::remove(gs_out.c_str());
    std::remove(gs_pdf_out.c_str());
    std::remove(pdf.c_str());
    std::remove(io.c_str());
    std::remove(rgb_out.c_str());
    std::remove(rgb_io.c_str());
}
BENCHMARK(BM_PrintPlot)
    ->Args({0, 2})
    ->Args({4, 2})
    ->Args({4, 0})
    ->Args({8, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A grey image of 6,000 x 9,000 pixels (a 20 x 30 inch scan at 300 dpi),
// Deflate-compressed, in `rows_per_strip` rows a strip (0: one strip).
bool write_grey_scan(const std::string& path, std::uint32_t rows_per_strip) {
    constexpr std::uint32_t kW = 6000, kH = 9000;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip ? rows_per_strip : kH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<unsigned char> row(kW);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) row[x] = static_cast<unsigned char>((x / 40 + y / 60) * 37);
        ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

// The same scan printed from one strip and from strips of 16 rows, each in a
// child: CPU time and peak memory, medians of 3.
void BM_TiffPrintStrips(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string tif[2] = {in.folder + "/scan_one_strip.tif", in.folder + "/scan_16_rows.tif"};
    const std::string out = in.folder + "/scan.pnm";
    if (!write_grey_scan(tif[0], 0) || !write_grey_scan(tif[1], 16))
        return state.SkipWithError("the scans were not written");
    ChildCost c[2];
    for (auto _ : state)
        for (int k = 0; k < 2; ++k)
            c[k] = bench_child_cost_median3({g_self, "--tiffprint-child", tif[k], out});
    if (!c[0].ok || !c[1].ok) return state.SkipWithError("a print failed");
    state.counters["cpu_one_strip_s"] = c[0].cpu_s;
    state.counters["cpu_16_rows_s"] = c[1].cpu_s;
    state.counters["ratio"] = c[0].cpu_s / c[1].cpu_s;
    state.counters["peak_one_strip_MB"] = c[0].peak_mb;
    state.counters["peak_16_rows_MB"] = c[1].peak_mb;
    for (const std::string& f : {tif[0], tif[1], out}) std::remove(f.c_str());
}
BENCHMARK(BM_TiffPrintStrips)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a TIFF print writes beside its image: the grey scan in strips of 16
// rows printed at 300 dpi, its true size, into an uncompressed 24-bit RGB TIFF
// (162 MB) turned by Q quarter turns, in a child that tells the bytes it wrote
// (/proc/self/io). Counters tiff_MB, written_MB, beside_MB (written less the
// TIFF), beside_to_band (beside_MB against the renderer's band of 32 MiB: at
// most 1), cpu_s and peak_MB, medians of 3.
void BM_TiffPrintBeside(benchmark::State& state) {
    const int quarters = static_cast<int>(state.range(0));
    const BenchInputs& in = bench_inputs_current();
    const std::string tif = in.folder + "/scan_beside.tif", out = in.folder + "/scan_beside_out.tif",
                      io = in.folder + "/scan_beside.io";
    if (!write_grey_scan(tif, 16)) return state.SkipWithError("the scan was not written");
    ChildCost c;
    for (auto _ : state)
        c = bench_child_cost_median3({g_self, "--tiffprint-child", tif, out, std::to_string(quarters), io});
    const long long written = written_bytes(io);
    std::error_code ec;
    const auto tiff_bytes = std::filesystem::file_size(out, ec);
    for (const std::string& f : {tif, out, io}) std::remove(f.c_str());
    if (!c.ok || ec || written < 0) return state.SkipWithError("the print failed");
    const double beside = static_cast<double>(written) - static_cast<double>(tiff_bytes);
    state.counters["tiff_MB"] = static_cast<double>(tiff_bytes) / 1e6;
    state.counters["written_MB"] = static_cast<double>(written) / 1e6;
    state.counters["beside_MB"] = beside / 1e6;
    state.counters["beside_to_band"] = beside / static_cast<double>(std::int64_t{32} << 20);
    state.counters["cpu_s"] = c.cpu_s;
    state.counters["peak_MB"] = c.peak_mb;
}
BENCHMARK(BM_TiffPrintBeside)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

void bench_print_set_self(const std::string& self) {
    g_self = self;
}

// The TIFF print child: IN printed into the PNM file OUT at 50 dpi on a roll
// 36 inches wide.
int bench_tiffprint_child(const char* in, const char* out) {
    Dara_mem_init();
    log_set_hook(quiet);
    hrender_request q;
    q.format = 8;
    q.colour_type = 4;
    q.res_across = q.res_along = 50;
    q.max_width = 36 * 50;
    q.quarter_turn = 1;
    std::string folder = std::string(out);
    folder = folder.substr(0, folder.find_last_of('/'));
    const int status = tiffprint_print(in, nullptr, out, folder.c_str(), &q, 1, 1, 1, 1, nullptr);
    return status == 0 ? 0 : 1;
}

// The TIFF print child of BM_TiffPrintBeside: IN printed at 300 dpi into the
// uncompressed 24-bit RGB TIFF OUT on a roll 36 inches wide, turned by
// QUARTERS quarter turns; the bytes it wrote go to IO.
int bench_tiffprint_beside_child(const char* in, const char* out, const char* quarters, const char* io) {
    Dara_mem_init();
    log_set_hook(quiet);
    hrender_request q;
    q.format = 23;
    q.image_type = RASLIB_TYPE_TIFF;
    q.colour_space = RASLIB_CS_RGB24;
    q.image_compression = 0;
    q.colour_type = 4;
    q.res_across = q.res_along = kDpi;
    q.max_width = kWidthInches * kDpi;
    q.quarter_turn = 1;
    q.rotation = static_cast<float>(90 * std::atoi(quarters));
    // The image words of format 23 are the caller's.
    modelInfo m;
    std::memset(&m, 0, sizeof m);
    m.setting11 = m.setting12 = -1;  // no placement
    m.colour_type = 4;
    m.compression = q.image_compression;
    m.page_code = q.image_type;
    m.quality = q.colour_space;
    std::string folder = std::string(out);
    folder = folder.substr(0, folder.find_last_of('/'));
    const int status = tiffprint_print(in, &m, out, folder.c_str(), &q, 1, 1, 1, 1, nullptr);
    const long long written = bench_proc_value("/proc/self/io", "wchar:");
    if (std::FILE* f = std::fopen(io, "w")) {
        std::fprintf(f, "%lld\n", written);
        std::fclose(f);
    }
    return status == 0 ? 0 : 1;
}
