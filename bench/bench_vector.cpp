// BM_VectorExport/N: a metafile written as a vector PDF by cgmrender (the
// screen device onto the facade's vector backend), against the office suite a
// user would pick for it, LibreOffice (soffice --headless --convert-to pdf),
// in the same run: CPU time, peak memory and the PDF's size of each side,
// each side a child process measured by lumbrel_child_cost (medians of 3; the
// peer once when its first run takes over 30 s, and stopped at 300 s of CPU).
// N 0: the dense pm3d surface (at least 4 MB); N 1: the corpus's technical
// drawing grexchange/techdraw.cgm; N 2: every metafile of the corpus, once
// each, counting the files each side converts (1 and 2 skipped without the
// corpus). The peer's side is skipped without soffice; its CGM import is
// Impress's (Debian's libreoffice-impress-nogui). BM_VectorPages/N: the dense
// surface on N pages of one PDF, for the memory that must not grow with them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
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

constexpr long kPeerCpuLimit = 300;  // seconds of CPU after which the peer is stopped

// The peer's command for one metafile: a private profile, so that a user's running office suite is
// not asked to do the work.
std::vector<std::string> peer_command(const std::string& folder, const std::string& cgm,
                                      const std::string& out) {
    return {"soffice",    "-env:UserInstallation=file://" + folder + "/profile",
            "--headless", "--convert-to",
            "pdf",        "--outdir",
            out,          cgm};
}

bool have_peer() {
    return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// Every metafile of the corpus, written by each side once: the files each converts (a PDF written
// and its exit status 0) and the CPU time and PDF sizes summed over them.
void corpus_row(benchmark::State& state, const std::string& folder) {
    const std::filesystem::path corpus(LUMBREL_CORPUS_DIR);
    std::error_code ec;
    if (!std::filesystem::is_directory(corpus, ec))
        return state.SkipWithError(("missing " + corpus.string()).c_str());
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus, ec)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() && ext == ".cgm") files.push_back(e.path());
    }
    const bool peer = have_peer();
    int ours_done = 0, peer_done = 0;
    double ours_cpu = 0, peer_cpu = 0, ours_mb = 0, peer_mb = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string stem = files[i].stem().string(), dir = folder + "/corpus" + std::to_string(i);
            std::filesystem::create_directories(dir);
            const std::string ours = dir + "/" + stem + "-ours.pdf";
            const ChildCost o = bench_child_cost({LUMBREL_CGMRENDER, "-q", "-o", ours, files[i].string()});
            ours_cpu += o.cpu_s;
            if (o.ok && megabytes(ours) > 0) ++ours_done, ours_mb += megabytes(ours);
            if (!peer) continue;
            const ChildCost p = bench_child_cost(peer_command(folder, files[i].string(), dir), kPeerCpuLimit);
            peer_cpu += p.cpu_s;
            const double got = megabytes(dir + "/" + stem + ".pdf");
            if (p.ok && got > 0) ++peer_done, peer_mb += got;
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["converted"] = ours_done;
    state.counters["cpu_s"] = ours_cpu;
    state.counters["pdf_MB"] = ours_mb;
    if (!peer) return state.SetLabel("without LibreOffice (soffice missing)");
    state.counters["soffice_converted"] = peer_done;
    state.counters["soffice_cpu_s"] = peer_cpu;
    state.counters["soffice_pdf_MB"] = peer_mb;
}

void BM_VectorExport(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    const std::string folder = in.folder + "/vector";
    std::filesystem::create_directories(folder);
    if (state.range(0) == 2) return corpus_row(state, folder);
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
    const bool peer_here = have_peer();
    const std::vector<std::string> peer = peer_command(folder, cgm, peer_dir);
    ChildCost o, p;
    bool peer_once = false;
    for (auto _ : state) {
        o = bench_child_cost_median3(render);
        if (!peer_here) continue;
        // A peer that takes minutes is run once, and stopped at the limit.
        p = bench_child_cost(peer, kPeerCpuLimit);
        peer_once = !p.ok || p.cpu_s > 30;
        if (!peer_once) {
            std::vector<ChildCost> runs = {p, bench_child_cost(peer, kPeerCpuLimit),
                                           bench_child_cost(peer, kPeerCpuLimit)};
            std::sort(runs.begin(), runs.end(),
                      [](const ChildCost& a, const ChildCost& b) { return a.cpu_s < b.cpu_s; });
            p = runs[1];
            p.ok = std::all_of(runs.begin(), runs.end(), [](const ChildCost& c) { return c.ok; });
        }
    }
    if (!o.ok) return state.SkipWithError("cgmrender failed");
    state.counters["cpu_s"] = o.cpu_s;
    state.counters["peak_MB"] = o.peak_mb;
    state.counters["pdf_MB"] = megabytes(ours);
    state.counters["cgm_MB"] = megabytes(cgm);
    if (!peer_here) {
        state.SetLabel("without LibreOffice (soffice missing)");
        return;
    }
    const double peer_pdf = megabytes(peer_dir + "/" + stem + ".pdf");
    if (p.cpu_s >= kPeerCpuLimit - 1) {
        // Stopped unfinished: its time is at least the limit.
        state.counters["soffice_cpu_s"] = p.cpu_s;
        state.counters["cpu_ratio"] = o.cpu_s / p.cpu_s;
        state.SetLabel("LibreOffice stopped unfinished at its CPU limit (its time and the ratio are bounds)");
        return;
    }
    if (!p.ok || peer_pdf < 0) {
        state.SetLabel("LibreOffice failed to convert it");
        return;
    }
    if (peer_once) state.SetLabel("LibreOffice once");
    state.counters["soffice_cpu_s"] = p.cpu_s;
    state.counters["soffice_peak_MB"] = p.peak_mb;
    state.counters["soffice_pdf_MB"] = peer_pdf;
    state.counters["cpu_ratio"] = o.cpu_s / p.cpu_s;
    state.counters["size_ratio"] = megabytes(ours) / peer_pdf;
}
BENCHMARK(BM_VectorExport)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// BM_VectorPages/N: the dense surface N times over, a PDF of N pages written by cgmrender (medians
// of 3): its CPU time and peak memory, which must not grow with the pages (each page's own streams
// go to a scratch file as the page is drawn, and the splice streams the document).
void BM_VectorPages(benchmark::State& state) {
    const BenchInputs& in = bench_inputs_current();
    if (in.dense.empty()) return state.SkipWithError("no dense surface");
    const std::string folder = in.folder + "/vector";
    std::filesystem::create_directories(folder);
    const int pages = static_cast<int>(state.range(0));
    const std::string cgm = folder + "/pages" + std::to_string(pages) + ".cgm";
    const std::string pdf = folder + "/pages" + std::to_string(pages) + ".pdf";
    if (!bench_write_pictures(in.dense, cgm, pages)) return state.SkipWithError("cannot write the pages");
    ChildCost o;
    for (auto _ : state) o = bench_child_cost_median3({LUMBREL_CGMRENDER, "-q", "-o", pdf, cgm});
    std::filesystem::remove(cgm);
    if (!o.ok) return state.SkipWithError("cgmrender failed");
    state.counters["pages"] = pages;
    state.counters["cpu_s"] = o.cpu_s;
    state.counters["cpu_s_per_page"] = o.cpu_s / pages;
    state.counters["peak_MB"] = o.peak_mb;
    state.counters["pdf_MB"] = megabytes(pdf);
}
BENCHMARK(BM_VectorPages)
    ->Arg(1)
    ->Arg(10)
    ->Arg(25)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
