// Segments: 100,000 of them, named one after the other, each holding one
// line, created by BEGIN and END SEGMENT, then replayed in priority order and
// deleted at the end of the picture, through the front door onto the null
// device.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_pipeline.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/letter_page.h"

namespace {

constexpr int kSegments = 100000;

std::string metafile() {
    std::string m = "BEGMF 'segments'; MFVERSION 1; BEGPIC 'p'; BEGPICBODY;\n";
    m.reserve(static_cast<std::size_t>(kSegments) * 48);
    for (int i = 0; i < kSegments; i++) {
        const std::string x = std::to_string(i % 30000);
        m += "BEGSEG " + std::to_string(i) + "; LINE (" + x + ",100) (" + x + ",900); ENDSEG;\n";
    }
    return m + "ENDPIC; ENDMF;";
}

int g_status = 0;

int draw(pictureInfo*) {
    return DARA_CB_DRAW;
}
// The picture's segments are replayed and deleted before the page ends.
int replay_and_delete(endInfo*) {
    g_status = dara_seg_replay_all(nullptr);
    if (g_status == 0 && !dara_seg_find(kSegments - 1)) g_status = -2;
    if (g_status == 0) g_status = dara_seg_delete_all();
    return 0;
}

void BM_Segments(benchmark::State& state) {
    bench_null_device_register();
    const std::string text = metafile();
    int status = 0;
    for (auto _ : state) {
        bench_memory_source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 1 << 16);
        dataSource source = bench_data_source();
        DARaParams params;
        dara_letter_page_params(&params, "NULL");
        params.callbacks.beginPictureBody = draw;
        params.callbacks.endPicture = replay_and_delete;
        params.callbacks.abortTest = dara_no_abort;
        g_status = -1;
        DARaCtrl* ctrl = dara_init(&params);
        status = ctrl ? dara_interpret(ctrl, &source) : -100;
        if (ctrl) dara_fini(ctrl);
    }
    if (status != 0 || g_status != 0)
        state.SkipWithError(("status " + std::to_string(status) + "/" + std::to_string(g_status)).c_str());
    state.counters["segments"] = kSegments;
}

}  // namespace

BENCHMARK(BM_Segments)->Unit(benchmark::kMillisecond);
