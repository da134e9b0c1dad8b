// BM_VectorExport/N: a metafile written as a vector PDF by cgmrender (the
// screen device onto the facade's vector backend), against the office suite a
// user would pick for it, LibreOffice (soffice --headless --convert-to pdf),
// in the same run: CPU time, peak memory and the PDF's size of each side,
// each side a child process measured by lumbrel_child_cost (medians of 3).
// N 0: the dense pm3d surface (at least 4 MB); N 1: the corpus's technical
// drawing grexchange/techdraw.cgm (skipped without the corpus). The peer's
// side is skipped without soffice (Debian's libreoffice-draw-nogui).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_child.h"
#include "bench/bench_inputs.h"

namespace {

double megabytes(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<double>(n) / 1e6;
}

void BM_VectorExport(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string folder = in.folder + "/vector";
    std::filesystem::create_directories(folder);
    std::string cgm;
    if (state.range(0) == 0) {
        if (in.dense.empty()) return state.SkipWithError("no dense surface");
        cgm = folder + "/surface.cgm";
        std::ofstream(cgm, std::ios::binary)
            .write(reinterpret_cast<const char*>(in.dense.data()),
                   static_cast<std::streamsize>(in.dense.size()));
    } else {
        const std::string techdraw = std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm";
        if (!std::filesystem::exists(techdraw)) return state.SkipWithError(("missing " + techdraw).c_str());
        cgm = folder + "/techdraw.cgm";
        std::filesystem::copy_file(techdraw, cgm, std::filesystem::copy_options::overwrite_existing);
    }
    const std::string stem = std::filesystem::path(cgm).stem().string();
    const std::string ours = folder + "/" + stem + "-ours.pdf", peer_dir = folder + "/peer";
    const std::vector<std::string> render = {LUMBREL_CGMRENDER, "-q", "-o", ours, cgm};
    const bool have_peer = std::system("command -v soffice >/dev/null 2>&1") == 0;
    // A private profile, so that a user's running office suite is not asked to do the work.
    const std::vector<std::string> peer = {
        "soffice",    "-env:UserInstallation=file://" + folder + "/profile",
        "--headless", "--convert-to",
        "pdf",        "--outdir",
        peer_dir,     cgm};
    ChildCost o, p;
    for (auto _ : state) {
        o = bench_child_cost_median3(render);
        if (have_peer) p = bench_child_cost_median3(peer);
    }
    if (!o.ok) return state.SkipWithError("cgmrender failed");
    state.counters["cpu_s"] = o.cpu_s;
    state.counters["peak_MB"] = o.peak_mb;
    state.counters["pdf_MB"] = megabytes(ours);
    state.counters["cgm_MB"] = megabytes(cgm);
    if (!have_peer) {
        state.SetLabel("without LibreOffice (soffice missing)");
        return;
    }
    const double peer_pdf = megabytes(peer_dir + "/" + stem + ".pdf");
    if (!p.ok || peer_pdf < 0) {
        state.SetLabel("LibreOffice failed to convert it");
        return;
    }
    state.counters["soffice_cpu_s"] = p.cpu_s;
    state.counters["soffice_peak_MB"] = p.peak_mb;
    state.counters["soffice_pdf_MB"] = peer_pdf;
    state.counters["cpu_ratio"] = o.cpu_s / p.cpu_s;
    state.counters["size_ratio"] = megabytes(ours) / peer_pdf;
}
BENCHMARK(BM_VectorExport)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
