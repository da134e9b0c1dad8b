// The markup editor's drag steps with 1,000 markups over a 1600 x 1200 page:
// one step of dragging a selected markup (hit test, outline erased and
// drawn, MoveBy, invalidation, and the redraw of the invalidated rectangle
// with every markup) and one step of a selection rubber band.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "markups/editor/markup_tool.h"
#include "markups/testing/fake_host.h"

namespace {

constexpr int kWidth = 1600, kHeight = 1200, kMarkups = 1000;

// 1,000 lines, rectangles, ellipses and polylines scattered over the page, one selected.
struct Page {
    FakeMarkupHost host{kWidth, kHeight};
    CMarkupTool tool{&host};
    CMarkupObj* dragged = nullptr;

    Page() {
        std::mt19937 rng(51);
        std::uniform_real_distribution<float> x(0, kWidth - 100), y(0, kHeight - 100), d(5, 60);
        for (int i = 0; i < kMarkups; ++i) {
            const MarkupPoint at{x(rng), y(rng)};
            std::unique_ptr<CMarkupObj> m;
            if (i % 4 == 3) {
                auto p = std::make_unique<CMarkupPolyObj>(at);
                for (int k = 0; k < 6; ++k) p->AddPoint({at.x + d(rng), at.y + d(rng)});
                m = std::move(p);
            } else {
                auto r = std::make_unique<CMarkupRectObj>(at);
                r->shape = i % 4;
                r->x1 = at.x + d(rng);
                r->y1 = at.y + d(rng);
                m = std::move(r);
            }
            m->line_color = 0xFF0000;
            dragged = tool.AddMarkup(host, std::move(m));
        }
        auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{800, 600});
        r->shape = CMarkupRectObj::kRectangle;
        r->fill_flags = kFillOn;
        r->x1 = 900;
        r->y1 = 500;
        dragged = tool.AddMarkup(host, std::move(r));
        tool.Select(host, dragged);
    }

    // The control's paint of the invalidated rectangles: cleared and every markup drawn.
    void Repaint() {
        gdi_dc* dc = host.GetClientDC();
        for (const gdi_rect& r : host.invalidated) {
            gdi_save_dc(dc);
            gdi_obj clip = gdi_create_rect_rgn(r.left, r.top, r.right, r.bottom);
            gdi_select_clip_rgn(dc, clip);
            gdi_delete_object(clip);
            gdi_fill_rect(dc, &r, gdi_get_stock_object(GDI_WHITE_BRUSH));
            tool.Draw(host, dc, true);
            gdi_restore_dc(dc, -1);
        }
        host.ReleaseClientDC(dc);
        host.invalidated.clear();
    }
};

void BM_MarkupDragStep(benchmark::State& state) {
    Page page;
    const gdi_point start = page.host.VdcToClient(850, 550);
    page.tool.OnLButtonDown(page.host, kMarkupKeyLButton, start);
    page.Repaint();
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 40) < 20 ? 1 : -1;
        const gdi_point to{page.tool.last_point.x + dx, page.tool.last_point.y};
        benchmark::DoNotOptimize(page.dragged->HitTest(page.host, to));
        page.dragged->Invalidate(page.host);  // where it was
        page.tool.OnMouseMove(page.host, kMarkupKeyLButton, to);
        page.dragged->Invalidate(page.host);  // where it is
        page.Repaint();
    }
    page.tool.OnLButtonUp(page.host, 0, page.tool.last_point);
}
BENCHMARK(BM_MarkupDragStep)->Unit(benchmark::kMillisecond);

void BM_MarkupRubberBandStep(benchmark::State& state) {
    Page page;
    page.tool.ClearSelection(page.host);
    page.host.invalidated.clear();
    page.tool.OnLButtonDown(page.host, kMarkupKeyLButton, {1599, 1199});
    if (page.tool.drag_state != kDragBand) {
        state.SkipWithError("the press hit a markup");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const int k = step++ % 200;
        page.tool.OnMouseMove(page.host, kMarkupKeyLButton, {1500 - 5 * k, 1100 - 4 * k});
    }
    page.tool.OnLButtonUp(page.host, 0, page.tool.last_point);
}
BENCHMARK(BM_MarkupRubberBandStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
