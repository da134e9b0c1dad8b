// Stroke-font text on the 300 dpi letter page: 5,000 characters in 50 lines
// through the front door onto "WIN", whose host asks for stroke fonts; the
// fonts are those the build makes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_front.h"
#include "bench/bench_pipeline.h"

namespace {

constexpr int kLines = 50;
constexpr int kPerLine = 100;

std::string metafile() {
    std::string m = "BEGMF 'text'; MFVERSION 1; BEGPIC 'p'; BEGPICBODY; CHARHEIGHT 300; TEXTFONTINDEX 1; ";
    const std::string alphabet = "Well log depth 1250.5 m GR API Sandstone shale ";
    for (int line = 0; line < kLines; line++) {
        std::string s;
        while (static_cast<int>(s.size()) < kPerLine) s += alphabet;
        // The 47-character phrase is appended three times, giving 141 characters, and cut to
        // exactly 100. It holds no apostrophe, which would end the quoted TEXT string early.
        s.resize(kPerLine);
        m += "TEXT 200 " + std::to_string(32000 - 640 * line) + " FINAL '" + s + "'; ";
    }
    return m + "ENDPIC; ENDMF;";
}

void BM_StrokeText(benchmark::State& state) {
    if (!std::filesystem::exists(std::string(LUMBREL_FONT_DIR) + "/hsimpr.fnt")) {
        state.SkipWithError("the stroke fonts are not built");
        return;
    }
    const std::string text = metafile();
    ScreenPage* page = bench_screen_page_open();
    if (!page) {
        state.SkipWithError("no page context");
        return;
    }
    FrontResult r{};
    for (auto _ : state) {
        bench_memory_source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size());
        dataSource source = bench_data_source();
        r = bench_front_screen_text(page, &source, 1, LUMBREL_FONT_DIR);
    }
    bench_screen_page_close(page);
    // r keeps the last iteration's result. It starts with zero pages, so a loop that never ran is
    // reported as an error too.
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    // An iteration counts as 50 * 100 = 5,000 characters; kIsRate divides the total by the elapsed
    // time.
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kLines * kPerLine, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_StrokeText)->Unit(benchmark::kMillisecond);
