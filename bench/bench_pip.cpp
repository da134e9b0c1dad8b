// PIP seismic sections on a 300 dpi letter page through the screen device:
// a trace group of 200 and of 2,000 traces (the tracked memory while the
// group waits and while it is drawn), and one group of up to 100,000 short
// traces (time per trace).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_mem.h"
#include "bench/bench_front.h"
#include "bench/bench_pipeline.h"
#include "devices/screen/emulation/em_pip.h"
#include "devices/screen/win_device.h"
#include "interpreter/manager/dara_man.h"

namespace {

// A small binary writer: elements in the long form where needed, strings
// with partitions.
struct Writer {
    std::vector<std::uint8_t> out;
    // Words go out high byte first, and a negative value keeps its two's complement bits: -3001
    // becomes the bytes F4 47, which is how the escape ids below are written.
    static void i16(std::vector<std::uint8_t>& b, int v) {
        b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    static void f32(std::vector<std::uint8_t>& b, float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        for (int k = 3; k >= 0; k--) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
    // Up to 254 bytes the length fits in one byte. From 255 on, the byte 255 announces partitions,
    // each led by a word whose top bit says that another follows. A string of 40,000 bytes goes
    // out as FFFF plus 32,767 bytes, then 1C41 plus the remaining 7,233.
    static void str(std::vector<std::uint8_t>& b, const std::vector<std::uint8_t>& s) {
        if (s.size() < 255) {
            b.push_back(static_cast<std::uint8_t>(s.size()));
            b.insert(b.end(), s.begin(), s.end());
            return;
        }
        b.push_back(255);
        std::size_t at = 0;
        do {
            const std::size_t n = std::min<std::size_t>(s.size() - at, 0x7FFF);
            const bool more = at + n < s.size();
            i16(b, static_cast<int>(n | (more ? 0x8000u : 0u)));
            b.insert(b.end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
            at += n;
        } while (at < s.size());
    }
    // The header word packs class, id and length as 4, 7 and 5 bits: class 0, id 1 with 2 bytes of
    // parameters gives 0022. A length field of 31 marks the long form, so 30 bytes is the most the
    // short form can carry.
    void element(int cls, int id, const std::vector<std::uint8_t>& p) {
        if (p.size() < 31) {
            i16(out, (cls << 12) | (id << 5) | static_cast<int>(p.size()));
            out.insert(out.end(), p.begin(), p.end());
        } else {
            i16(out, (cls << 12) | (id << 5) | 31);
            std::size_t at = 0;
            do {
                // The limit is even, so a partition with another one after it needs no padding of
                // its own. The parity of the whole length then equals that of the last partition,
                // and the single pad byte after the branches is enough.
                const std::size_t n = std::min<std::size_t>(p.size() - at, 32766);
                const bool more = at + n < p.size();
                i16(out, static_cast<int>(n | (more ? 0x8000u : 0u)));
                out.insert(out.end(), p.begin() + static_cast<long>(at),
                           p.begin() + static_cast<long>(at + n));
                at += n;
            } while (at < p.size());
        }
        if (p.size() % 2) out.push_back(0);
    }
    void escape(int id, const std::vector<std::uint8_t>& sdr) {
        std::vector<std::uint8_t> p;
        i16(p, id);
        str(p, sdr);
        element(6, 1, p);
    }
};

// Gives each value a member of its own, three words long with a count of 1, so {1, 0, 1} becomes
// 18 bytes. sdr_reals below puts its values into one member instead.
std::vector<std::uint8_t> sdr_ints(std::initializer_list<int> members) {
    std::vector<std::uint8_t> b;
    for (int v : members) {
        Writer::i16(b, 6);
        Writer::i16(b, 1);
        Writer::i16(b, v);
    }
    return b;
}

std::vector<std::uint8_t> sdr_reals(std::initializer_list<float> values) {
    std::vector<std::uint8_t> b;
    Writer::i16(b, 12);
    Writer::i16(b, static_cast<int>(values.size()));
    for (float v : values) Writer::f32(b, v);
    return b;
}

// One group of `traces` traces of `samples` samples across the page; with
// `all_modes` each trace is a wiggle with a positive fill over an
// interpolated density background of colours derived from the amplitudes.
std::vector<std::uint8_t> section(int traces, int samples, bool all_modes = false) {
    Writer w;
    std::vector<std::uint8_t> p;
    Writer::str(p, {'p'});
    w.element(0, 1, p);
    w.element(1, 1, {0, 3});
    // Writer::f32 copies the bits of a 32-bit float, so this declaration has to come before the
    // first real value in the metafile.
    w.element(1, 5, {0, 0, 0, 9, 0, 23});  // REAL PRECISION floating 32
    w.element(0, 3, p);
    p.clear();
    for (int v : {0, 0, 30000, 30000}) Writer::i16(p, v);
    w.element(2, 6, p);  // VDC EXTENT
    w.element(0, 4, {});
    std::vector<std::uint8_t> scale;
    Writer::i16(scale, 12);
    Writer::i16(scale, 2);
    // Both factors shrink as the counts grow, which keeps the section inside the 30,000 unit
    // extent: 400 samples give 62.5 units per sample, or 25,000 in total, and 200 traces give 40.
    Writer::f32(scale, 25000.0f / static_cast<float>(samples));
    Writer::f32(scale, 8000.0f / static_cast<float>(traces));
    w.escape(-3001, scale);
    if (all_modes) {
        std::vector<std::uint8_t> modes;
        // One member with a count of 3 and the values 4, 1, 2, which sdr_ints could not build
        // because it starts a new member for each value.
        for (int v : {6, 3, 4, 1, 2}) Writer::i16(modes, v);
        w.escape(-3002, modes);
        w.escape(-3031, sdr_ints({1}));
        w.escape(-3032, sdr_ints({1}));
        w.escape(-3036, sdr_ints({1}));
        std::vector<std::uint8_t> derive = sdr_reals({20, 36});
        // Appended to the record that already holds the two reals, so this escape carries two
        // members of different types.
        for (int v : {6, 2, 4, 67}) Writer::i16(derive, v);
        w.escape(-3037, derive);
    }
    // Opens the group. The traces written by the loop belong to it until the -3041 escape closes
    // it, and that escape is the one the listening device hooks.
    w.escape(-3040, sdr_ints({1, 0, 1}));
    for (int i = 0; i < traces; i++) {
        std::vector<std::uint8_t> d;
        for (int v : {6, 1, 1}) Writer::i16(d, v);
        Writer::i16(d, 12), Writer::i16(d, 1), Writer::f32(d, 1.0f);
        // The sample count goes into one 16-bit word, so samples has to stay below 32,768; the
        // benchmarks here use 2,000 at most.
        Writer::i16(d, 12), Writer::i16(d, samples);
        for (int s = 0; s < samples; s++)
            Writer::f32(d, static_cast<float>(std::sin(0.2 * s + 0.01 * i) * std::exp(-0.002 * s)));
        std::vector<std::uint8_t> e;
        Writer::i16(e, -3000);
        Writer::i16(e, 1);
        // The product is taken in double because 28,000 times 99,999 would overflow an int. With
        // 200 traces the spacing is 140 units and the last trace sits at 28,860; with 100,000
        // traces three or four share a coordinate.
        Writer::i16(e, 1000 + static_cast<int>(28000.0 * i / traces));
        Writer::i16(e, 28000);
        Writer::str(e, d);
        w.element(4, 10, e);
    }
    w.escape(-3041, {});
    w.element(0, 5, {});
    w.element(0, 2, {});
    return w.out;
}

// "WIN" with two listeners: the tracked memory when the group ends (all its
// traces queued) and the most at any polyline while it is drawn.
std::size_t g_queued_words = 0, g_peak_words = 0;
// Reads the counter before passing the call on, while the group is still untouched by it. The
// value is overwritten at each group end, so the last iteration's figure remains.
int end_group_listener(void* device, void* argument, void* record) {
    g_queued_words = Dara_mem_stats().words_in_use;
    return em_pip_escapes(device, argument, record);
}
int polyline_listener(void* device, void* argument, void* record) {
    g_peak_words = std::max(g_peak_words, Dara_mem_stats().words_in_use);
    // Forwards through the original descriptor. The copy's slot holds this very function, so
    // calling through the copy would recurse without end.
    return win_device_descriptor.slots[DARA_SLOT_POLYLINE](device, argument, record);
}
void register_listening_device() {
    // The copied descriptor points into this vector and the device table is handed the
    // descriptor's address, so both are static and must not change size or move after
    // registration.
    static std::vector<dara_id_entry> escapes;
    static dara_device_desc desc;
    static bool done = false;
    if (done) return;
    desc = win_device_descriptor;
    const dara_id_list& list = win_device_descriptor.escape_negative;
    escapes.assign(list.entries, list.entries + list.count);
    for (dara_id_entry& e : escapes)
        if (e.id == -3041) e.handler = end_group_listener;
    desc.name = "WINPIP";
    desc.escape_negative = dara_id_list{static_cast<int>(escapes.size()), escapes.data()};
    desc.slots[DARA_SLOT_POLYLINE] = polyline_listener;
    dara_device_table_add(&desc);
    done = true;
}

void run(benchmark::State& state, int traces, int samples, bool all_modes = false) {
    register_listening_device();
    const std::vector<std::uint8_t> bytes = section(traces, samples, all_modes);
    ScreenPage* page = bench_screen_page_open();
    if (!page) {
        state.SkipWithError("no page context");
        return;
    }
    FrontResult r{};
    const std::size_t base = Dara_mem_stats().words_in_use;
    g_queued_words = g_peak_words = 0;
    for (auto _ : state) {
        // Reading uses up the source, so it is set again for each iteration; the whole metafile is
        // one chunk.
        bench_memory_source(bytes.data(), bytes.size(), bytes.size());
        dataSource source = bench_data_source();
        r = bench_front_screen_on(page, &source, "WINPIP");
    }
    bench_screen_page_close(page);
    if (r.status != 0 || r.pages < 1) state.SkipWithError(("status " + std::to_string(r.status)).c_str());
    const double word = sizeof(void*);
    // Converted to double before subtracting, since an unsigned difference would wrap if the count
    // were below the base.
    state.counters["queued KB"] =
        (static_cast<double>(g_queued_words) - static_cast<double>(base)) * word / 1024;
    state.counters["drawing KB"] =
        (static_cast<double>(g_peak_words) - static_cast<double>(base)) * word / 1024;
    state.counters["traces/s"] = benchmark::Counter(
        static_cast<double>(traces) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PipGroup(benchmark::State& state) {
    state.SetLabel(std::to_string(state.range(0)) + " traces of 400 samples in one group");
    run(state, static_cast<int>(state.range(0)), 400);
}

void BM_PipShortTraces(benchmark::State& state) {
    state.SetLabel(std::to_string(state.range(0)) + " traces of 8 samples in one group");
    run(state, static_cast<int>(state.range(0)), 8);
}

void BM_PipAllModes(benchmark::State& state) {
    state.SetLabel(std::to_string(state.range(0)) +
                   " traces of 2,000 samples: wiggle, positive fill, interpolated density");
    run(state, static_cast<int>(state.range(0)), 2000, true);
}

}  // namespace

BENCHMARK(BM_PipAllModes)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PipGroup)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipShortTraces)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
