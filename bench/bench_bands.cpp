// The band manager's record and replay path: small polygon payloads recorded
// over a page of 19 bands and replayed band by band through the directory,
// against writing and reading the same bytes sequentially through the
// buffered file layer in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "base/mfile.h"
#include "interpreter/front/dara_front.h"
#include "raster/swr_bands.h"
#include "raster/swr_open.h"
#include "raster/swr_records.h"

namespace {

constexpr int kWidth = 256;
constexpr int kRowsPerBand = 64;
constexpr int kBands = 19;
constexpr int kPoints = 4;  // a small polygon: rows[4], columns[4], fill colour
constexpr int kWords = 2 * kPoints + 1;

// The thread's CPU time in seconds: on a busy machine it moves far less than
// the wall clock, and the files live in the page cache.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string bench_folder() {
    std::filesystem::path p = std::filesystem::temp_directory_path() / "lumbrel-bench-bands";
    std::filesystem::create_directories(p);
    return p.string();
}

int quiet(int, const char*) {
    return 0;
}

std::size_t g_peak_words = 0;
std::uint64_t g_checksum = 0;

void sample_memory() {
    g_peak_words = std::max(g_peak_words, Dara_mem_stats().words_in_use);
}

int count_polygon(const swr_record* r) {
    if (r->word_count < kWords) return SWR_RECORD_DAMAGED;
    g_checksum += static_cast<std::uint32_t>(r->words[kWords - 1]);
    return 0;
}

int hand_off(void* context) {
    auto* ctx = static_cast<swr_output_ctx*>(context);
    sample_memory();
    return ctx->desc->band_count && swr_page.next_replay_band == 0 ? 1 : 0;
}

// The payloads: polygons a few rows high, spread over the page: in page
// order (drawn down the page, as a log is plotted) or in random order (every
// band's records spread over the whole data file).
std::vector<std::int32_t> make_polygons(std::int64_t count, bool random_order) {
    std::vector<std::int32_t> all(static_cast<std::size_t>(count) * kWords);
    std::mt19937 rng(7);
    for (std::int64_t i = 0; i < count; i++) {
        std::int32_t* p = &all[static_cast<std::size_t>(i) * kWords];
        const int row = random_order ? static_cast<int>(rng() % (kBands * kRowsPerBand - 8))
                                     : static_cast<int>(i * (kBands * kRowsPerBand - 8) / count);
        const int col = static_cast<int>(rng() % (kWidth - 8));
        const int dr[kPoints] = {0, 0, 7, 7}, dc[kPoints] = {0, 7, 7, 0};
        for (int k = 0; k < kPoints; k++) {
            p[k] = row + dr[k];
            p[kPoints + k] = col + dc[k];
        }
        p[2 * kPoints] = static_cast<std::int32_t>(i);
    }
    return all;
}

// The same bytes written and read back once, sequentially, through the
// buffered file layer: false when the file could not be opened.
bool sequential_pass(const std::vector<std::int32_t>& polygons, std::int64_t count, const std::string& path,
                     std::uint64_t* sum) {
    int h = mopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | MOPEN_TEMPORARY, 0600);
    if (h < 0) return false;
    for (std::int64_t i = 0; i < count; i++)
        mwrite(h, &polygons[static_cast<std::size_t>(i) * kWords], kWords * 4);
    mrewind(h);
    std::int32_t back[kWords];
    *sum = 0;
    for (std::int64_t i = 0; i < count; i++) {
        mread(h, back, kWords * 4);
        *sum += static_cast<std::uint32_t>(back[kWords - 1]);
    }
    mclose(h);
    return true;
}

// The fastest of three sequential passes, in seconds of CPU time (0 when one failed).
double sequential_seconds(const std::vector<std::int32_t>& polygons, std::int64_t count) {
    const std::string path = bench_folder() + "/baseline";
    double best = 0;
    for (int round = 0; round < 3; round++) {
        const double t0 = cpu_seconds();
        std::uint64_t sum = 0;
        if (!sequential_pass(polygons, count, path, &sum)) return 0;
        benchmark::DoNotOptimize(sum);
        const double t = cpu_seconds() - t0;
        if (round == 0 || t < best) best = t;
    }
    return best;
}

void BM_BandRecordReplay(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::vector<std::int32_t> polygons = make_polygons(count, state.range(1) != 0);
    const std::string folder = bench_folder();
    log_set_hook(&quiet);
    swr_init_globals();
    swr_set_band_budget(std::int64_t{kWidth} * 4 * kRowsPerBand, 0);
    swr_record_fn old = swr_set_record_handler(SWR_REC_IGNORED, &count_polygon);
    modelInfo m{};
    m.format = 1;
    m.res_across = m.res_along = 300;
    m.max_width = kWidth;
    m.max_length = 100000;
    m.colour_type = 4;
    callBacks cb{};
    cb.rasterOutput = &hand_off;
    std::size_t above_band = 0;
    // The sequential pass of the same bytes is timed in this run, beside the
    // band path, so that the ratio holds on a busy machine.
    const double sequential = sequential_seconds(polygons, count);
    double fastest = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        const std::size_t before = Dara_mem_stats().words_in_use;
        g_peak_words = before;
        g_checksum = 0;
        if (swr_open(folder.c_str(), kBands * kRowsPerBand, kWidth, &m, nullptr) != 0) {
            state.SkipWithError("swr_open failed");
            break;
        }
        const std::size_t band_bytes = static_cast<std::size_t>(swr_page.band32_bytes);
        for (std::int64_t i = 0; i < count; i++) {
            const std::int32_t* p = &polygons[static_cast<std::size_t>(i) * kWords];
            std::int32_t lo, hi;
            int first, last;
            swr_min_max(kPoints, p, &lo, &hi);
            swr_band_range(lo, hi, &first, &last);
            swr_sav_dat(first, last, SWR_REC_IGNORED, kWords, 4, p);
        }
        sample_memory();
        if (swr_close(&m, &cb, nullptr) != 0) state.SkipWithError("swr_close failed");
        above_band = (g_peak_words - before) * 4 - band_bytes;
        benchmark::DoNotOptimize(g_checksum);
        const double t = cpu_seconds() - t0;
        if (fastest == 0 || t < fastest) fastest = t;
    }
    swr_set_record_handler(SWR_REC_IGNORED, old);
    swr_set_band_budget(0, 0);
    log_set_hook(nullptr);
    state.SetBytesProcessed(state.iterations() * count * kWords * 4);
    state.counters["tracked_KiB_above_band"] = static_cast<double>(above_band) / 1024.0;
    // The fastest recording and replay against the fastest sequential pass, in CPU
    // time (target: at most 2).
    state.counters["x_sequential"] = sequential > 0 ? fastest / sequential : 0;
}

// The same bytes written and read back once, sequentially, through the buffered file layer.
void BM_BandSequentialBaseline(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::vector<std::int32_t> polygons = make_polygons(count, false);
    const std::string path = bench_folder() + "/baseline";
    for (auto _ : state) {
        std::uint64_t sum = 0;
        if (!sequential_pass(polygons, count, path, &sum)) {
            state.SkipWithError("mopen failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * count * kWords * 4);
}

}  // namespace

BENCHMARK(BM_BandSequentialBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Arguments: payloads, and 0 page order or 1 random order.
BENCHMARK(BM_BandRecordReplay)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);
