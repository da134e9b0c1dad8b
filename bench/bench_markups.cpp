// lumbrel_markup_bench: 1,000 markups of mixed classes (lines, rectangles,
// polylines of 50 vertices, texts, symbols) spread over a 1600 x 1200 raster
// context of the fake markup host: drawn all, and hit-tested at one pointer
// position newest first, as a mouse move of the editor does; and a hundred
// wavy lines 3.5 million units long drawn over the same page. Each case is
// held to its bound in the same run (one frame of 16 ms for the drawing,
// 1 ms for the hit test): the counters say whether it was kept.
//
//   lumbrel_markup_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_markup_scene.h"
#include "markups/objects/markup_obj.h"
#include "markups/testing/fake_host.h"
#include "platform/gdi/gdi.h"

namespace {

using namespace bench_markups;

Scene& scene() {
    // Kept to the program's end: its symbols keep images in memory contexts made after the scene,
    // whose list goes at exit before a static made earlier.
    static Scene& s = *new Scene;
    return s;
}

// The calling thread's CPU time in milliseconds: the bound is held on the work
// done, not on the time a busy machine leaves the thread waiting.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Holds the mean CPU time of the case's iterations to its bound: the counters
// give both and whether it was kept, and a mean above it is said on stderr.
void Bound(benchmark::State& state, double total_ms, double bound_ms) {
    const double mean = state.iterations() ? total_ms / static_cast<double>(state.iterations()) : 0;
    state.counters["mean_ms"] = mean;
    state.counters["bound_ms"] = bound_ms;
    state.counters["within_bound"] = mean <= bound_ms ? 1 : 0;
    if (mean > bound_ms)
        std::fprintf(stderr, "lumbrel_markup_bench: %.3f ms a pass, over the bound of %.0f ms\n", mean,
                     bound_ms);
}

void BM_MarkupDrawAll(benchmark::State& state) {
    Scene& s = scene();
    const gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    for (const auto& m : s.markups) m->Draw(s.host, dc, false);  // text extents measured once, as on screen
    double total = 0;
    int drawn = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        drawn = 0;
        for (const auto& m : s.markups) drawn += m->Draw(s.host, dc, false) ? 1 : 0;
        total += thread_cpu_ms() - t0;
    }
    // A bare redraw of the document in the same run: the page alone (a white
    // picture) painted and copied to a window, as a repaint without markups does.
    gdi_dc* window = gdi_create_image_dc(&d);
    const gdi_rect all{0, 0, kWidth, kHeight};
    const double b0 = thread_cpu_ms();
    for (int i = 0; i < 20; ++i) {
        gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
        gdi_bit_blt(window, 0, 0, kWidth, kHeight, dc, 0, 0, GDI_SRCCOPY);
    }
    const double bare = (thread_cpu_ms() - b0) / 20;
    gdi_delete_dc(window);
    gdi_delete_dc(dc);
    state.counters["markups"] = kCount;
    state.counters["drawn"] = drawn;
    state.counters["texts"] = s.texts;
    state.counters["symbols"] = s.symbols;
    state.counters["bare_redraw_ms"] = bare;
    state.counters["x_bare"] =
        bare > 0 && state.iterations() ? total / static_cast<double>(state.iterations()) / bare : 0;
    Bound(state, total, 16.0);
}
BENCHMARK(BM_MarkupDrawAll)->Unit(benchmark::kMillisecond);

// The list drawn again as the editor's window does it (MarkupLayer), its
// wide lines' spans kept from the drawing before in a span memo: after a pan
// by one pixel, every markup new to the view, without the memo (range 0) and
// with it (range 1: nothing kept is met again, the memo's own cost, which the
// layer pays at the first drawing at a new view after a still one, not at the
// next drawings of a view that keeps moving); and after an edit, one markup
// moved by a millimetre between drawings, a different one each time, as a
// drag of it ends (range 2).
void BM_MarkupDrawAgain(benchmark::State& state) {
    Scene& s = scene();
    const bool edit = state.range(0) == 2;
    const gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    gdi_span_memo* memo = gdi_create_span_memo(std::size_t{16} << 20);  // as the layer's
    if (state.range(0) > 0) gdi_set_span_memo(dc, memo);
    for (const auto& m : s.markups) m->Draw(s.host, dc, false);  // text extents measured once, as on screen
    double total = 0;
    int drawn = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const bool odd = turn % 2 == 1;
        if (edit) {
            // Moved there on one round of the list, back on the next.
            const float by = (turn / kCount) % 2 == 0 ? 1.0f : -1.0f;
            s.markups[turn % kCount]->MoveBy(s.host, nullptr, by, by);
        } else {
            s.host.SetView(odd ? 0.25 : 0, 0, odd ? 400.25 : 400, 300);
        }
        ++turn;
        const double t0 = thread_cpu_ms();
        drawn = 0;
        gdi_span_memo_next_drawing(memo);
        for (const auto& m : s.markups) drawn += m->Draw(s.host, dc, false) ? 1 : 0;
        total += thread_cpu_ms() - t0;
    }
    if (edit) {  // the scene as it was
        for (std::size_t k = turn; k % (2 * kCount) != 0; ++k) {
            const float by = (k / kCount) % 2 == 0 ? 1.0f : -1.0f;
            s.markups[k % kCount]->MoveBy(s.host, nullptr, by, by);
        }
    }
    s.host.SetView(0, 0, 400, 300);
    state.counters["kept_bytes"] = static_cast<double>(gdi_span_memo_bytes(memo));
    state.counters["kept_lines_a_drawing"] =
        state.iterations()
            ? static_cast<double>(gdi_span_memo_hits(memo)) / static_cast<double>(state.iterations())
            : 0;
    gdi_set_span_memo(dc, nullptr);
    gdi_delete_span_memo(memo);
    gdi_delete_dc(dc);
    state.counters["markups"] = kCount;
    state.counters["drawn"] = drawn;
    Bound(state, total, 16.0);
}
BENCHMARK(BM_MarkupDrawAgain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_MarkupHitTestAll(benchmark::State& state) {
    Scene& s = scene();
    for (const auto& m : s.markups) m->HitTest(s.host, {800, 600});  // text extents measured once
    double total = 0;
    int hits = 0;
    const gdi_point pointers[4] = {{800, 600}, {123, 456}, {1500, 100}, {640, 1100}};
    int turn = 0;
    for (auto _ : state) {
        const gdi_point p = pointers[turn++ % 4];
        const double t0 = thread_cpu_ms();
        hits = 0;
        // Newest first, every markup asked (a pointer over empty paper asks them all).
        for (auto it = s.markups.rbegin(); it != s.markups.rend(); ++it)
            hits += (*it)->HitTest(s.host, p) ? 1 : 0;
        total += thread_cpu_ms() - t0;
    }
    state.counters["markups"] = kCount;
    state.counters["hits"] = hits;
    Bound(state, total, 1.0);
}
BENCHMARK(BM_MarkupHitTestAll)->Unit(benchmark::kMicrosecond);

// The worst of the long wavy lines from markup files: a hundred wavy lines,
// each 3.5 million units long (14 million pixels, 875,000 waves), across the
// page one above another. Only the waves that meet the page are made.
void BM_MarkupDrawLongWaves(benchmark::State& state) {
    FakeMarkupHost host{kWidth, kHeight};
    host.SetView(0, 0, 400, 300);
    std::vector<std::unique_ptr<CMarkupRectObj>> lines;
    for (int i = 0; i < 100; ++i) {
        auto r = std::make_unique<CMarkupRectObj>();
        r->shape = CMarkupRectObj::kLine;
        r->line_type = 5;
        r->line_width = 3;
        r->x0 = 0;
        r->y0 = r->y1 = 10.0f * static_cast<float>(i % 30) + 1.0f;
        r->x1 = 3.5e6f;
        lines.push_back(std::move(r));
    }
    const gdi_surface_desc d{kWidth, kHeight, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    double total = 0;
    int drawn = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        drawn = 0;
        for (const auto& m : lines) drawn += m->Draw(host, dc, false) ? 1 : 0;
        total += thread_cpu_ms() - t0;
    }
    gdi_delete_dc(dc);
    state.counters["lines"] = 100;
    state.counters["drawn"] = drawn;
    // The waves that meet the page are about 10,000 Bezier arcs: a tenth of
    // a second, where the whole lines took minutes.
    Bound(state, total, 100.0);
}
BENCHMARK(BM_MarkupDrawLongWaves)->Unit(benchmark::kMillisecond);

// Wide wavy lines at the bound on outlines: 1,990 lines with a pen 4 mm wide
// (line width 20), each as long as the picture's diagonal, at random places
// and angles over a 600 x 600 picture drawn on 2400 x 2400 pixels; drawn
// whole (range 0) and into a 200 x 200 clip in the middle of the page, as a
// repaint of a small part of the window (range 1).
void BM_MarkupDrawWideWaves(benchmark::State& state) {
    constexpr int kSide = 2400, kLines = 1990;
    FakeMarkupHost host{kSide, kSide};
    host.SetView(0, 0, 600, 600);
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> at(0, 600), turn(0, 6.2831853f);
    const float diagonal = 600 * 1.41421356f;
    std::vector<std::unique_ptr<CMarkupRectObj>> lines;
    for (int i = 0; i < kLines; ++i) {
        auto r = std::make_unique<CMarkupRectObj>();
        r->shape = CMarkupRectObj::kLine;
        r->line_type = 5;
        r->line_width = 20;
        const float a = turn(rng);
        r->x0 = at(rng), r->y0 = at(rng);
        r->x1 = r->x0 + diagonal * std::cos(a), r->y1 = r->y0 + diagonal * std::sin(a);
        lines.push_back(std::move(r));
    }
    const gdi_surface_desc d{kSide, kSide, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&d);
    if (state.range(0) == 1) {
        const gdi_obj clip = gdi_create_rect_rgn(1100, 1100, 1300, 1300);
        gdi_select_clip_rgn(dc, clip);
        gdi_delete_object(clip);
    }
    double total = 0;
    int drawn = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        drawn = 0;
        for (const auto& m : lines) drawn += m->Draw(host, dc, false) ? 1 : 0;
        total += thread_cpu_ms() - t0;
    }
    gdi_delete_dc(dc);
    state.counters["lines"] = kLines;
    state.counters["drawn"] = drawn;
    Bound(state, total, state.range(0) == 1 ? 16.0 : 1000.0);
}
BENCHMARK(BM_MarkupDrawWideWaves)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
