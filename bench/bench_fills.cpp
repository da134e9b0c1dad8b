// Page-sized fills drawn by the fill-area emulation on a 300 dpi letter page:
// user hatches and gradients as the screen device hands them over, and
// standard hatches and patterns on a copy of the screen device whose fill
// slots are the emulation's (as a device without fills of its own uses it).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_front.h"
#include "bench/bench_pipeline.h"
#include "devices/screen/emulation/em_fill.h"
#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_man.h"

namespace {

struct FillCase {
    const char* name;
    const char* device;
    const char* elements;  // attributes before the page-sized square
};
const FillCase kCases[] = {
    {"user hatch", "WIN",
     "HATCHSTYLEDEF -1 PARALLEL 1 1 -1 1 200 1 200 1; INTSTYLE HATCH; HATCHINDEX -1; FILLCOLR 2;"},
    {"user cross-hatch, gaps filled", "WIN",
     "HATCHSTYLEDEF -1 CROSSHATCH 1 2 -2 1 200 1 200 1; INTSTYLE HATCH; HATCHINDEX -1; FILLCOLR 2; "
     "TRANSPARENCY OFF; AUXCOLR 7;"},
    {"hatch 6 through the emulation", "WINEMU", "INTSTYLE HATCH; HATCHINDEX 6; FILLCOLR 4;"},
    {"4 x 4 pattern through the emulation", "WINEMU",
     "PATTABLE 1 4 4 0 2 3 4 5 3 4 5 6 4 5 6 7 5 6 7 2; INTSTYLE PAT; PATINDEX 1; PATSIZE 0 800 800 0;"},
    {"parallel gradient", "WIN", "INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 1 32767 32767 2 0.5 1 2 3 4;"},
    {"elliptical gradient", "WIN",
     "INTSTYLE INTERP; FILLREFPT 16384 16384; INTERPINT 2 16384 0 0 12000 1 1 7 4;"},
    {"triangular gradient", "WIN", "INTSTYLE INTERP; FILLREFPT 0 0; INTERPINT 3 32767 0 0 32767 0 2 3 4;"},
};

std::string metafile(const FillCase& c) {
    return std::string("BEGMF 'fills'; MFVERSION 3; MFELEMLIST 'DRAWINGPLUS'; BEGPIC 'p'; BEGPICBODY; ") +
           c.elements + " POLYGON (0,0) (32767,0) (32767,32767) (0,32767); ENDPIC; ENDMF;";
}

// "WIN" with the emulation in its fill-area and polygon-set slots.
void register_emulating_device() {
    static dara_device_desc desc;
    static bool done = false;
    if (done) return;
    desc = win_device_descriptor;
    desc.name = "WINEMU";
    desc.slots[DARA_SLOT_FILL_AREA] = em_fill_area;
    desc.slots[DARA_SLOT_POLYGON_SETS] = em_polygon_set;
    dara_device_table_add(&desc);
    done = true;
}

void BM_EmulatedFill(benchmark::State& state) {
    const FillCase& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    register_emulating_device();
    const std::string text = metafile(c);
    ScreenPage* page = bench_screen_page_open();
    if (!page) {
        state.SkipWithError("no page context");
        return;
    }
    FrontResult r{};
    long pages = 0;
    for (auto _ : state) {
        bench_memory_source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size());
        dataSource source = bench_data_source();
        r = bench_front_screen_on(page, &source, c.device);
        pages += r.pages;
    }
    bench_screen_page_close(page);
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_EmulatedFill)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
