// TrueType text on the screen device's 300 dpi letter page: the first text of
// a metafile with the font list's cache file in place (the font engine, the
// list read from the cache, the face opened, the glyphs drawn), and a page of
// 5,000 skewed characters. The cache file lives in a private folder of its own
// for the run (XDG_CACHE_HOME), made by the first run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "bench/bench_front.h"
#include "bench/bench_pipeline.h"

namespace {

// The cache folder of the run, in place while a TrueType benchmark runs.
class CacheFolder {
public:
    CacheFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumbrel-bench-ttf-XXXXXX").string();
        if (char* made = mkdtemp(tmpl.data())) folder_ = made;
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
        if (!folder_.empty()) setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    }
    ~CacheFolder() {
        if (old_)
            setenv("XDG_CACHE_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    bool ok() const { return !folder_.empty(); }

private:
    std::string folder_;
    std::optional<std::string> old_;
};

const char kHead[] =
    "BEGMF 'text'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; FONTLIST 'Helvetica'; BEGPIC 'p'; BEGPICBODY; "
    "TEXTFONTINDEX 1; ";

// One skewed label; without it the same picture (to take the page itself out).
std::string one_label(bool with_text) {
    return std::string(kHead) +
           (with_text ? "CHARHEIGHT 400; CHARORI 1 1 1 0; TEXT (2000,16000) final 'Depth (m)';" : "") +
           " ENDPIC; ENDMF;";
}

// 100 lines of 50 characters, up vectors leaning 30 degrees, about 23 pixels high.
std::string skewed_page() {
    std::string text = std::string(kHead) + "CHARHEIGHT 300; CHARORI 5 10 10 0; ";
    const std::string line = "Sandstone 2145.5 m, porosity 0.23, gamma 45 API AB";
    for (int i = 0; i < 100; i++)
        text += "TEXT (1000," + std::to_string(32000 - i * 320) + ") final '" + line + "'; ";
    return text + "ENDPIC; ENDMF;";
}

void run(benchmark::State& state, const std::string& text) {
    CacheFolder cache;
    ScreenPage* page = bench_screen_page_open();
    if (!cache.ok() || !page) {
        if (page) bench_screen_page_close(page);
        state.SkipWithError("no cache folder or page context");
        return;
    }
    auto once = [&]() {
        bench_memory_source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size());
        dataSource source = bench_data_source();
        return bench_front_screen(page, &source);
    };
    FrontResult r = once();  // scans the fonts and writes the cache file
    for (auto _ : state) r = once();
    bench_screen_page_close(page);
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
}

void BM_TrueTypeFirstText(benchmark::State& state) {
    state.SetLabel(state.range(0) ? "one skewed label" : "the same page without it");
    run(state, one_label(state.range(0) != 0));
}

void BM_TrueTypeSkewedPage(benchmark::State& state) {
    state.SetLabel("5,000 skewed characters");
    run(state, skewed_page());
    state.counters["chars/s"] =
        benchmark::Counter(5000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_TrueTypeFirstText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrueTypeSkewedPage)->Unit(benchmark::kMillisecond);
