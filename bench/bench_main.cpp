// lumbrel_bench: speed of the element reader, the parameter decoders and the
// element manager, each as a ratio to the bare walker measured in the same run.
//
//   lumbrel_bench [--stream-mb=N] [Google Benchmark options]
//
// The inputs are made at start in a private temporary folder and removed at
// the end. The streaming case runs in a child process (this program started
// again with --stream-child FILE) so that its peak memory is its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "bench/bench_front.h"
#include "bench/bench_inputs.h"
#include "bench/bench_pipeline.h"
#include "bench/bench_walk.h"
#include "bench/bench_write.h"
#include "cgmwriter/cgmlib.h"

namespace {

// Filled once by bench_inputs_make in main, before a benchmark runs, and read by the benchmarks
// here and, through bench_inputs_current, in other sources. The child processes never fill it:
// they get the paths they need as arguments.
BenchInputs g_in;
constexpr std::size_t kChunk = 65536;  // what a file-reading data source hands out at a time

// Peak resident memory of the calling process in kB, from the VmHWM line of /proc/self/status;
// strtol skips the blanks before the number and stops at the unit. Gives -1 when the file cannot
// be opened or has no such line.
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

// Log hook that drops its message, so that log lines do not mix with the benchmark table or with
// the single result line a child prints for its parent.
int quiet(int, const char*) {
    return 0;
}

// --- in-memory inputs -------------------------------------------------------------

const std::vector<std::uint8_t>& input(int which) {
    // Maps a benchmark argument to its input: 0 dense, 1 polylines, 3 markers, and any other
    // value, 2 included, the clear text. The order must agree with the names in
    // RatioReporter::Finalize.
    return which == 0 ? g_in.dense : which == 1 ? g_in.lines : which == 3 ? g_in.markers : g_in.text;
}

// Turns a failed run into a benchmark error, which also keeps it out of the closing table, since
// ReportRuns passes over runs with an error. It is called after the timing loop and so sees the
// last iteration's result.
void check(benchmark::State& state, const PipelineResult& r) {
    if (r.status != 0 || r.failures != 0) {
        std::string msg = "status " + std::to_string(r.status) + ", failures " + std::to_string(r.failures) +
                          ", first: class " + std::to_string(r.first_failure[0]) + " id " +
                          std::to_string(r.first_failure[1]) + " status " +
                          std::to_string(r.first_failure[2]);
        state.SkipWithError(msg.c_str());
    }
}

// Sets the two rates from totals over all iterations. The library publishes the bytes as the
// counter bytes_per_second, which the closing table looks up by that name; kIsRate makes it divide
// the element total by the measured time.
void finish(benchmark::State& state, const std::vector<std::uint8_t>& data, long elements) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(elements) * state.iterations(), benchmark::Counter::kIsRate);
}

// Elements the manager refused (descriptor elements not interpreted yet, for
// example) are counted, not treated as errors.
void refused(benchmark::State& state, const PipelineResult& r) {
    if (r.refused > 0) state.counters["refused"] = static_cast<double>(r.refused);
}

// The yardstick for the ratios in the closing table. The sum is handed to DoNotOptimize because
// otherwise the compiler could drop a walk whose result is not used.
void BM_BareWalker(benchmark::State& state) {
    const auto& data = input(static_cast<int>(state.range(0)));
    WalkResult r{};
    for (auto _ : state) {
        r = bench_walk(data.data(), data.size());
        benchmark::DoNotOptimize(r.sum);
    }
    // An incomplete walk has covered only part of the data, while finish counts every byte, so its
    // rate would be too high and would distort the ratios built on it.
    if (!r.complete) state.SkipWithError("the walker stopped inside an element");
    finish(state, data, r.elements);
}

// One timing loop for the three pipeline depths. Run is a template argument, so each depth is its
// own instantiation, and the plain functions below give each a short name for registration and for
// the closing table.
template <PipelineResult (*Run)()>
void BM_Pipeline(benchmark::State& state) {
    const auto& data = input(static_cast<int>(state.range(0)));
    PipelineResult r{};
    for (auto _ : state) {
        // Set up again inside the loop because a run reads the source to its end; this small cost
        // is part of the measured time.
        bench_memory_source(data.data(), data.size(), kChunk);
        r = Run();
        benchmark::DoNotOptimize(r.checksum);
    }
    check(state, r);
    refused(state, r);
    finish(state, data, r.elements);
}

void BM_ReadOnly(benchmark::State& s) {
    BM_Pipeline<bench_read_only>(s);
}
void BM_ReadDecode(benchmark::State& s) {
    BM_Pipeline<bench_read_decode>(s);
}
void BM_ManagerNullDevice(benchmark::State& s) {
    BM_Pipeline<bench_manager>(s);
}

// The whole front door onto the null device: dara_init, dara_interpret, dara_fini.
void BM_FrontDoorNull(benchmark::State& state) {
    const auto& data = input(static_cast<int>(state.range(0)));
    FrontResult r{};
    for (auto _ : state) {
        bench_memory_source(data.data(), data.size(), kChunk);
        dataSource source = bench_data_source();
        r = bench_front_null(&source);
    }
    // A good status alone is not enough: a run that reported no page has not interpreted a
    // picture, and its time would mean nothing.
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    finish(state, data, 0);
    // FrontResult is not read for an element count here, so finish gets 0 and the resulting zero
    // rate is taken out again.
    state.counters.erase("elements/s");
}

// Drawn by the screen device onto a 300 dpi letter page held in memory.
void BM_ScreenPage(benchmark::State& state) {
    const auto& data = input(static_cast<int>(state.range(0)));
    // The page is opened once, outside the timing, and reused by every iteration, so the figure
    // covers the drawing and not the allocation of the page.
    ScreenPage* page = bench_screen_page_open();
    if (!page) {
        state.SkipWithError("no page context");
        return;
    }
    FrontResult r{};
    long pages = 0;
    for (auto _ : state) {
        bench_memory_source(data.data(), data.size(), kChunk);
        dataSource source = bench_data_source();
        r = bench_front_screen(page, &source);
        // Summed over the iterations because pages/s is a rate over the whole measured time,
        // whereas r holds only the last iteration's count.
        pages += r.pages;
    }
    bench_screen_page_close(page);
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    finish(state, data, 0);
    state.counters.erase("elements/s");
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// Argument 0: the dense surface; 1: the long polylines; 2: the clear-text plot.
BENCHMARK(BM_BareWalker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// The elements decoded before timing, written through the CGM writer into the
// private temporary folder; bytes/s counts the source's bytes.
void BM_Write(benchmark::State& state) {
    const auto& data = input(static_cast<int>(state.range(0)));
    // Decoding happens once, before the loop, so that only the writer is timed. The operations are
    // reused unchanged, and every iteration writes to the same path.
    const WriteOps ops = bench_write_ops(data);
    const std::string path = g_in.folder + "/write.cgm";
    int status = 0;
    long buffer = 0;
    for (auto _ : state) status = bench_write_run(ops, path, &buffer);
    if (status != 0) state.SkipWithError(("writer status " + std::to_string(status)).c_str());
    finish(state, data, static_cast<long>(ops.ops.size()));
    state.counters["buffer_bytes"] = static_cast<double>(buffer);
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ReadDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerNullDevice)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontDoorNull)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// Argument 3 adds the markers. The walker is not run on them, so this row of the closing table
// shows a dash in place of a ratio.
BENCHMARK(BM_ScreenPage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// --- the tracked allocator -----------------------------------------------------------

// Frees and allocations with `range(0)` blocks live, oldest freed first (as
// a picture's records are released while the next ones are made).
void BM_TrackedAllocator(benchmark::State& state) {
    // The vector serves as a ring: next is the oldest block, and its slot takes the new one. With
    // 100 live blocks, iteration 0 replaces slot 0, iteration 99 slot 99, and iteration 100 frees
    // the block made in iteration 0. The number of live blocks at the start of each iteration thus
    // stays constant.
    const std::size_t live = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(live);
    for (auto& b : blocks) b = DARA_ALOC(48);
    std::size_t next = 0;
    for (auto _ : state) {
        DARA_FREE(blocks[next]);
        blocks[next] = DARA_ALOC(48);
        benchmark::DoNotOptimize(blocks[next]);
        next = next + 1 == live ? 0 : next + 1;
    }
    for (auto& b : blocks) DARA_FREE(b);
    // One item is one free together with one allocation; filling and emptying the ring lie outside
    // the loop.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackedAllocator)->Arg(100)->Arg(10000)->Arg(100000);

// --- streaming ---------------------------------------------------------------------

// The child: the file through a chunked data source and the front door onto
// the null device; prints pictures, status, 0 and VmHWM.
int stream_child(const char* path) {
    Dara_mem_init();
    log_set_hook(&quiet);
    bench_null_device_register();
    if (!bench_file_source(path, kChunk)) return 2;
    dataSource source = bench_data_source();
    FrontResult r = bench_front_null(&source);
    bench_file_source_close();
    // The parent parses exactly these four numbers, in this order, so the format here and the
    // sscanf in BM_Stream must change together.
    std::printf("%ld %d %ld %ld\n", r.pages, r.status, 0L, vm_hwm_kb());
    return 0;
}

// Path of this executable for execl, set in main before the benchmarks run.
std::string g_self;

void BM_Stream(benchmark::State& state) {
    if (g_in.stream_path.empty()) {
        state.SkipWithError("no streaming file");
        return;
    }
    long pages = 0, peak_kb = 0, refused_count = 0;
    // Stays -1 when no iteration gets as far as a child's result, so that case is reported as a
    // failed run too.
    int status = -1;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) break;
        // Forking alone would not do: the child would begin with the parent's inputs in its
        // memory. The execl that follows replaces the image, so the peak it reports is that of
        // streaming only.
        pid_t pid = fork();
        if (pid == 0) {
            // The child's standard output becomes the pipe. Both original descriptors are then
            // closed, as descriptor 1 alone must keep the write end open.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(g_self.c_str(), g_self.c_str(), "--stream-child", g_in.stream_path.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and the flushing of
            // stdio buffers copied from the parent, which could otherwise print pending output
            // twice; the parent takes the code 127 as a failure.
            _exit(127);
        }
        // The parent must give up its own write end, or read would never see the end of the pipe
        // and the loop below would hang.
        close(fds[1]);
        char buf[256] = {};
        std::size_t got = 0;
        ssize_t n;
        // A pipe may deliver the line in pieces, so reading goes on until the end or until 255
        // bytes are in. The last byte stays zero from the initialisation and terminates the text
        // for sscanf.
        while (got + 1 < sizeof buf && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0)
            got += static_cast<std::size_t>(n);
        close(fds[0]);
        int ws = 0;
        waitpid(pid, &ws, 0);
        // A result counts only when all four numbers were read and the child exited normally with
        // 0; otherwise -99 replaces whatever sscanf may have stored.
        if (std::sscanf(buf, "%ld %d %ld %ld", &pages, &status, &refused_count, &peak_kb) != 4 ||
            !WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
            status = -99;
    }
    if (status != 0) state.SkipWithError("the streaming run failed");
    if (refused_count > 0) state.counters["refused"] = static_cast<double>(refused_count);
    state.SetBytesProcessed(state.iterations() * g_in.stream_bytes);
    state.counters["pictures"] = static_cast<double>(pages);
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
    state.counters["file_MB"] = static_cast<double>(g_in.stream_bytes) / 1048576.0;
}
// The work is done in another process, so this process's CPU time would miss it; real time is what
// the rate has to rest on.
BENCHMARK(BM_Stream)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- append mode ---------------------------------------------------------------------

// The children: one rectangle appended to picture 1 of the streaming file
// through the writer's append mode, or the same file copied block by block
// into the same folder with the same final sync; each prints its status and
// VmHWM.
int append_child(const char* path, const char* out) {
    cgmlib_context* c = gen_lib_init(4, "None", 0);
    // With these values unchanged by the open call, the rectangle below runs from (0, 0) to (0.5,
    // 0.5): one corner of the extent to its centre.
    double extent[4] = {0, 0, 1, 1};
    int status = open_metafile_for_append_ex(c, path, out, 1, extent, nullptr, nullptr, nullptr, 0, 0, 0,
                                             nullptr, 0, 0, nullptr, 0, nullptr, nullptr, CGMLIB_FLOAT64);
    // Drawing and closing need an opened metafile; the context is freed in either case, and the
    // status of the last step taken is what gets printed.
    if (status == 0) {
        rectangle(c, extent[0], extent[1], (extent[0] + extent[2]) / 2, (extent[1] + extent[3]) / 2);
        status = close_metafile_for_append(c);
    }
    gen_lib_free(c);
    std::printf("%d %ld\n", status, vm_hwm_kb());
    return 0;
}

int copy_child(const char* path, const char* out) {
    std::FILE* in = std::fopen(path, "rb");
    std::FILE* o = std::fopen(out, "wb");
    // Status 0 is success, 1 a file that could not be opened, 2 a failed write or sync. The parent
    // gets it through the printed line, as the exit code is 0 throughout.
    int status = in && o ? 0 : 1;
    std::vector<unsigned char> block(32768);
    std::size_t n;
    while (status == 0 && (n = std::fread(block.data(), 1, block.size(), in)) > 0)
        if (std::fwrite(block.data(), 1, n, o) != n) status = 2;
    // fflush has to come first: it moves the stdio buffer to the kernel, and fsync can only bring
    // to disk what the kernel already holds.
    if (o && (std::fflush(o) != 0 || fsync(fileno(o)) != 0)) status = 2;
    if (in) std::fclose(in);
    if (o) std::fclose(o);
    std::printf("%d %ld\n", status, vm_hwm_kb());
    return 0;
}

// Runs this program with `mode` on the streaming file; its status and peak.
bool run_child(const char* mode, const std::string& out, int* status, long* peak_kb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(g_self.c_str(), g_self.c_str(), mode, g_in.stream_path.c_str(), out.c_str(),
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

// Arg 0: append mode; arg 1: the plain copy it is measured against.
void BM_Append(benchmark::State& state) {
    if (g_in.stream_path.empty()) {
        state.SkipWithError("no streaming file");
        return;
    }
    const std::string out = g_in.folder + (state.range(0) == 0 ? "/appended.cgm" : "/copied.cgm");
    int status = -1;
    long peak_kb = 0;
    for (auto _ : state)
        if (!run_child(state.range(0) == 0 ? "--append-child" : "--copy-child", out, &status, &peak_kb))
            status = -99;
    // The output is as large as the streaming file, so it is deleted after each repetition,
    // outside the timed loop.
    std::remove(out.c_str());
    if (status != 0) state.SkipWithError("the run failed");
    state.SetBytesProcessed(state.iterations() * g_in.stream_bytes);
    state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}
// One append or copy per repetition, three repetitions: the library then also reports aggregates,
// and the closing table takes their median.
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// --- the closing table: every figure as a ratio to the walker ---------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only when standard output is a terminal, so that redirected output holds no escape
    // codes.
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    // Prints the usual rows, then stores the figures by plain name for Finalize. Single
    // repetitions overwrite one another until the median arrives: with 100, 110 and 130 MB/s the
    // entry ends at 130 and the median then sets it to 110. Mean and deviation are passed over.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the figure; else the run itself.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = plain_name(run.run_name.str());
            // Once a median is stored, a later single run of the same name may not replace it.
            if (!median && medians_.count(name)) continue;
            if (median) medians_.insert(name);
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_[name] = it->second.value;
            auto peak = run.counters.find("peak_MB");
            if (peak != run.counters.end()) peak_mb_ = peak->second.value;
            auto pages = run.counters.find("pages/s");
            if (pages != run.counters.end()) pages_[name] = pages->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const char* inputs[] = {"dense binary", "polylines", "clear text"};
        std::printf("\n%-34s %12s %10s\n", "figure", "MB/s", "of walker");
        // Only benchmarks that set bytes have a row here, so the allocator has none. The part
        // after the last slash picks the walker run to compare with: BM_ReadOnly/1 is set against
        // BM_BareWalker/1.
        for (const auto& [name, rate] : rates_) {
            std::size_t slash = name.rfind('/');
            std::string arg = slash == std::string::npos ? "" : name.substr(slash + 1);
            double walker = 0;
            int which = -1;
            std::string label_arg;
            // Tested before the numbers because the argument of BM_Append selects a mode, not an
            // input; without this, 0 would be labelled as the dense binary and given a ratio.
            if (name.find("Append") != std::string::npos) {
                label_arg = arg == "0" ? " (append mode)" : " (plain copy)";
            } else if (arg == "0" || arg == "1") {
                which = arg[0] - '0';
                auto w = rates_.find("BM_BareWalker/" + arg);
                if (w != rates_.end()) walker = w->second;
            } else if (arg == "2") {
                which = 2;
                auto w = rates_.find("BM_BareWalker/0");  // clear text: beside the binary bound
                if (w != rates_.end()) walker = w->second;
            } else if (name.find("Stream") != std::string::npos) {
                // The streaming file is the dense picture repeated, so the walker's rate on the
                // dense input is the matching one.
                auto w = rates_.find("BM_BareWalker/0");
                if (w != rates_.end()) walker = w->second;
            }
            std::string label = name.substr(0, slash == std::string::npos ? name.size() : slash);
            if (which >= 0) label += std::string(" (") + inputs[which] + ")";
            label += label_arg;
            // The walker rate stays 0 when that benchmark was filtered out or failed, and the row
            // then shows a dash instead of dividing by zero. For example, 500e6 bytes/s against
            // 2.5e9 prints 500.0 and 20.0%.
            if (walker > 0)
                std::printf("%-34s %12.1f %9.1f%%\n", label.c_str(), rate / 1e6, 100.0 * rate / walker);
            else
                std::printf("%-34s %12.1f %10s\n", label.c_str(), rate / 1e6, "-");
        }
        for (const auto& [name, rate] : pages_) std::printf("%s: %.2f pages/s\n", name.c_str(), rate);
        if (peak_mb_ >= 0) std::printf("streaming peak memory: %.1f MB\n", peak_mb_);
        std::printf("cores: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    }

private:
    // The name without the run options ("/repeats:3", "/iterations:1", "/real_time").
    static std::string plain_name(std::string name) {
        // Each option is cut from its slash up to the next slash or the end.
        // BM_Append/0/iterations:1/repeats:3/real_time becomes BM_Append/0, which leaves the
        // argument last, where Finalize looks for it.
        for (const char* option : {"/repeats:", "/iterations:", "/real_time", "/min_time:"}) {
            std::size_t at = name.find(option);
            if (at != std::string::npos) {
                std::size_t end = name.find('/', at + 1);
                name.erase(at, end == std::string::npos ? std::string::npos : end - at);
            }
        }
        return name;
    }
    // Names whose stored figures come from a median.
    std::set<std::string> medians_;
    std::map<std::string, double> pages_;
    std::map<std::string, double> rates_;
    // Negative until a run reports a peak; Finalize then leaves the line out.
    double peak_mb_ = -1;
};

}  // namespace

// The reference is to the global itself, so it may be kept, but its contents are there only
// between bench_inputs_make and bench_inputs_remove in main.
const BenchInputs& bench_inputs_current() {
    return g_in;
}

// The last three arguments may be null: main passes null for them in the shorter form of the
// command.
int bands_child(const char* cgm, const char* budget, const char* out, const char* length, const char* width,
                const char* dpi);  // bench_raster.cpp
#ifdef LUMBREL_BENCH_PRINT
void bench_print_set_self(const std::string& self);
int bench_tiffprint_child(const char* in, const char* out);  // bench_print.cpp
int bench_tiffprint_beside_child(const char* in, const char* out, const char* quarters,
                                 const char* io);  // bench_print.cpp
#endif

int main(int argc, char** argv) {
    // The child modes come before everything else: they must not parse benchmark options or make
    // the inputs again, which would cost time and raise the peak memory they are there to measure.
    // Each is recognised by its name and its exact number of arguments.
    if (argc == 3 && std::strcmp(argv[1], "--stream-child") == 0) return stream_child(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--bands-child") == 0)
        return bands_child(argv[2], argv[3], argv[4], nullptr, nullptr, nullptr);
    if (argc == 8 && std::strcmp(argv[1], "--bands-child") == 0)
        return bands_child(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
#ifdef LUMBREL_BENCH_PRINT
    if (argc == 4 && std::strcmp(argv[1], "--tiffprint-child") == 0)
        return bench_tiffprint_child(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "--tiffprint-child") == 0)
        return bench_tiffprint_beside_child(argv[2], argv[3], argv[4], argv[5]);
#endif
    if (argc == 4 && std::strcmp(argv[1], "--append-child") == 0) return append_child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--copy-child") == 0) return copy_child(argv[2], argv[3]);

    // Size of the streaming file in units of 1048576 bytes, so the default gives 419430400 bytes.
    // With 0 no file is made, and the streaming and append benchmarks report an error instead of
    // running.
    std::int64_t stream_mb = 400;
    // The closing table of ratios goes with the console's table; another format
    // (--benchmark_format=json or csv) is the library's own, whole.
    bool console = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream-mb=", 12) == 0) {
            stream_mb = std::strtoll(argv[i] + 12, nullptr, 10);
            // Kept out of args because the library does not know this option and
            // ReportUnrecognizedArguments would end the program over it. The format option below
            // is only looked at and still passed on.
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0)
            console = std::strcmp(argv[i] + 19, "console") == 0;
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    // Removes the options it knows from args and lowers count; what is left over is an error. This
    // comes before the inputs are made, so a mistyped option leaves no temporary folder behind.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    char self[4096];
    // readlink does not terminate the text, so the string is built from the returned length. The
    // link gives a full path, which execl needs since it does not search PATH; argv[0] is only the
    // fallback.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_self = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
#ifdef LUMBREL_BENCH_PRINT
    bench_print_set_self(g_self);
#endif

    Dara_mem_init();
    log_set_hook(&quiet);
    bench_null_device_register();
    // Has to precede the run, as the benchmarks read g_in without checking that it is filled.
    g_in = bench_inputs_make(stream_mb * 1048576);
    if (console) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    // Last, because the streaming file and the outputs of the write and append benchmarks lie in
    // the folder this removes.
    bench_inputs_remove(g_in);
    return 0;
}
