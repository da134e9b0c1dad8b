// Markup files: saving 10,000 markups (texts, polylines of 50 vertices, a few
// 64 x 64 symbols) as XML, and the automatic restore of that file when its
// document is opened (the search beside the document, the read, the list
// replaced). The restore should take at most twice as long as the save.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <filesystem>
#include <memory>
#include <random>

#include "base/dara_cvt.h"
#include "markups/archive/markup_limits.h"
#include "markups/editor/markup_layer.h"
#include "markups/editor/markup_tool.h"
#include "markups/files/markup_files.h"
#include "markups/objects/markup_symbol.h"
#include "markups/objects/markup_text.h"
#include "markups/testing/fake_host.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"

namespace {

// To compare the painting threads under a load: LUMBREL_BENCH_PAINT_THREADS=n
// paints with n threads whatever the load (0: nothing put off), and
// LUMBREL_BENCH_BANDS_PER_THREAD=n cuts a batch into n bands a thread, for
// every benchmark of the program.
const bool kPaintingSet = [] {
    if (const char* n = std::getenv("LUMBREL_BENCH_PAINT_THREADS")) gdi_impl::set_paint_threads(std::atoi(n));
    if (const char* n = std::getenv("LUMBREL_BENCH_BANDS_PER_THREAD"))
        gdi_impl::set_paint_bands_per_thread(std::atoi(n));
    return true;
}();

constexpr int kMarkups = 10000, kSymbols = 8;

struct Folder {
    std::string path;
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "markup-bench-XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

struct Markups {
    Folder folder;
    FakeMarkupHost host{1600, 1200, folder.path};
    MarkupList list;
    std::int32_t modified = 0;
    MarkupFileEditor editor;
    std::u16string document = cvt_to_utf16(folder.path + "/well.cgm");

    Markups() {
        editor.markups = &list;
        editor.modified = &modified;
        editor.replace_list = [this](MarkupList&& l) { list = std::move(l); };
        std::mt19937 rng(53);
        // Steps of the polylines up to 15 units each way: the 5,000 polylines'
        // sides add up to about 1,400 times the page's diagonal, within the
        // bound on outlines (2,000), so that the file is saved and restored.
        std::uniform_real_distribution<float> x(0, 1500), y(0, 1100), d(-15, 15);
        for (int i = 0; i < kMarkups; ++i) {
            const MarkupPoint at{x(rng), y(rng)};
            if (i < kSymbols) {
                auto b = std::make_unique<MarkupBitmap>();
                b->width = b->height = 64, b->bits_per_pixel = 32, b->row_bytes = 256;
                b->bits.resize(64 * 256);
                for (auto& v : b->bits) v = static_cast<std::uint8_t>(rng());
                list.push_back(std::make_unique<CMarkupSymbolObj>(at, std::move(b)));
            } else if (i % 2) {
                auto t = std::make_unique<CMarkupTextObj>(
                    at, u"Formation top " + cvt_to_utf16(std::to_string(i)) + u"\r\nGamma ray 85 API");
                t->font.SetFace(u"DejaVu Sans");
                list.push_back(std::move(t));
            } else {
                auto p = std::make_unique<CMarkupPolyObj>(at);
                MarkupPoint v = at;
                for (int k = 0; k < 50; ++k) {
                    v = {v.x + d(rng), v.y + d(rng)};
                    p->AddPoint(v);
                }
                list.push_back(std::move(p));
            }
        }
    }
};

void MarkupSaveXmlBench(benchmark::State& state) {
    Markups m;
    const std::u16string path = cvt_to_utf16(m.folder.path + "/well.xmk");
    for (auto _ : state) {
        if (MarkupSaveXml(m.host, m.editor, path) != 0) state.SkipWithError("the save failed");
    }
    state.counters["markups"] = static_cast<double>(m.list.size());
}
BENCHMARK(MarkupSaveXmlBench)->Unit(benchmark::kMillisecond);

void MarkupRestoreXmlBench(benchmark::State& state) {
    Markups m;
    const std::u16string path = cvt_to_utf16(m.folder.path + "/well.xmk");
    if (MarkupSaveXml(m.host, m.editor, path) != 0) state.SkipWithError("the save failed");
    for (auto _ : state) {
        if (MarkupRestoreMarkups(m.host, m.editor, m.document, false) != 0 || m.list.size() != kMarkups)
            state.SkipWithError("the restore failed");
    }
    state.counters["markups"] = static_cast<double>(m.list.size());
}
BENCHMARK(MarkupRestoreXmlBench)->Unit(benchmark::kMillisecond);

// ---- the worst file a restore accepts ----

// The markup files at the bounds of markups/archive/markup_limits.h, each the
// worst of its kind. Markups of the sizes people draw (`MarkupWorstAcceptedFileBench`):
// (0) the most markups, every one a hyperlinked rectangle; (1) the most
// vertices, in figures of the most vertices, each a short walk; (2) the most
// characters, in one-line texts of the most characters (most of each line
// beyond the page); (3) the most characters in the most texts; (4) the most
// characters in texts of the most characters, in lines of 40 over the page;
// (5) the most texts of the most characters at the largest size the covered
// area allows (10,000 texts of 20 characters at 87 points), each turned by
// its own angle over 0 to 360 degrees.
// Markups as large as the page, at the bounds of their drawn size
// (`MarkupWorstPageSizedFileBench`): (0) polylines whose every side crosses
// the page, with a pen 10 mm wide (line width 50), their sides as long as the
// outlines may be; (1) filled polygons of such sides, as many as the covered
// area allows, sharing that outline; (2) translucent filled rectangles over
// the whole page, as many as the covered area allows; (3) the same number of
// symbols stretched over the whole page with their white left out.
// Each is restored beside its document and drawn once onto a 1600 x 1200
// raster context through the editor's kept drawing (MarkupLayer), as the
// control's window does when it opens the document, in a child process: wall
// time and the growth of its peak resident memory (target: under 1 s and
// 200 MB). Then one editor action (target: under 100 ms): a click that
// selects the newest markup (hit-tested among all, newest first) and the
// repaint it asks for, or a refresh with nothing changed, whichever is the
// slower; and, for comparison, a whole drawing again (what every repaint
// cost before the drawing was kept).
void fill_worst(int kind, MarkupList* list) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> x(0, 1500), y(0, 1100), d(-3, 3), px(0, 1600), py(0, 1200);
    switch (kind) {
        case 0:
            for (std::size_t i = 0; i < kMarkupMaxCount; ++i) {
                auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{x(rng), y(rng)});
                r->x1 = r->x0 + 40, r->y1 = r->y0 + 20, r->shape = CMarkupRectObj::kRectangle;
                r->hyperlink = std::make_unique<CMarkupHyperlinkObj>();
                r->hyperlink->link_target = u"http://example.org/" + cvt_to_utf16(std::to_string(i));
                list->push_back(std::move(r));
            }
            return;
        case 1:
            for (std::size_t i = 0; i < kMarkupMaxTotalVertices / kMarkupMaxVertices; ++i) {
                auto p = std::make_unique<CMarkupPolyObj>(MarkupPoint{x(rng), y(rng)});
                MarkupPoint v{p->x0, p->y0};
                while (static_cast<std::size_t>(p->count) < kMarkupMaxVertices) {
                    v = {std::clamp(v.x + d(rng), 0.0f, 1600.0f), std::clamp(v.y + d(rng), 0.0f, 1200.0f)};
                    p->AddPoint(v);
                }
                p->line_width = 5;
                list->push_back(std::move(p));
            }
            return;
        case 10:
        case 11: {
            // Sides across the page until the outlines reach their bound: polylines
            // of 1,000 vertices; filled polygons as many as the covered area allows,
            // each with an equal share of the outline.
            const double diagonal = std::hypot(1600.0, 1200.0);
            const double budget = (kMarkupMaxOutlineDiagonals - 1) * diagonal;
            const int figures = kind == 11 ? static_cast<int>(kMarkupMaxCoveredPictures) - 1 : 1 << 30;
            const double share = kind == 11 ? budget / figures : budget;
            double total = 0;
            for (int f = 0; f < figures && total < budget; ++f) {
                auto p = std::make_unique<CMarkupPolyObj>(MarkupPoint{px(rng), py(rng)});
                std::vector<MarkupPoint> v;
                double sides = 0;
                MarkupPoint last{px(rng), py(rng)};
                v.push_back(last);
                while (v.size() < kMarkupMaxVertices) {
                    const MarkupPoint q{px(rng), py(rng)};
                    const double side = std::hypot(q.x - last.x, q.y - last.y);
                    // a polygon's closing side is counted too: keep room for one diagonal
                    if (total + sides + side + diagonal > budget ||
                        (kind == 11 && sides + side + diagonal > share))
                        break;
                    sides += side, last = q;
                    v.push_back(q);
                }
                if (v.size() < 3) break;
                total += sides + (kind == 11 ? std::hypot(v.back().x - v[0].x, v.back().y - v[0].y) : 0);
                p->count = static_cast<std::int32_t>(v.size());
                p->vertices = std::move(v);
                p->UpdateBounds();
                p->line_width = 50;
                if (kind == 11) p->fill_flags = 1, p->closed = 1;
                list->push_back(std::move(p));
            }
            return;
        }
        case 12:
            for (std::size_t i = 0; i < static_cast<std::size_t>(kMarkupMaxCoveredPictures); ++i) {
                auto r = std::make_unique<CMarkupRectObj>(MarkupPoint{0, 0});
                r->x1 = 1600, r->y1 = 1200, r->shape = CMarkupRectObj::kRectangle;
                r->fill_flags = 3;  // filled, translucent
                r->line_width = 5;
                list->push_back(std::move(r));
            }
            return;
        case 13:
            for (std::size_t i = 0; i < static_cast<std::size_t>(kMarkupMaxCoveredPictures); ++i) {
                auto b = std::make_unique<MarkupBitmap>();
                b->width = b->height = 2, b->bits_per_pixel = 32, b->row_bytes = 8;
                b->bits.assign(16, static_cast<std::uint8_t>(i * 37));
                b->bits[0] = b->bits[1] = b->bits[2] = 255;  // one white pixel
                auto s = std::make_unique<CMarkupSymbolObj>(MarkupPoint{0, 0}, std::move(b));
                s->x1 = 1600, s->y1 = 1200, s->transparent = 1;
                list->push_back(std::move(s));
            }
            return;
        default:
            break;
    }
    const std::size_t length =
        kind == 3 || kind == 5 ? kMarkupMaxTotalText / kMarkupMaxCount : kMarkupMaxTextLength;
    // The size whose cells cover the bound's area with every character (1 mm a unit).
    const double cell = std::sqrt(kMarkupMaxCoveredPictures * 1600 * 1200 / kMarkupMaxTotalText);
    const int largest = static_cast<int>(std::floor(cell * 72 / 25.4));
    std::uniform_real_distribution<float> turn(0, 360);
    const std::size_t count = kMarkupMaxTotalText / length;
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string text;
        for (std::size_t k = 0; k < length; ++k)
            text += kind == 4 && k % 40 == 39 ? u'\n' : static_cast<char16_t>(u'a' + (k * 7 + i) % 26);
        auto t = std::make_unique<CMarkupTextObj>(MarkupPoint{x(rng), y(rng)}, text);
        t->font.SetFace(u"DejaVu Sans");
        t->flags = 1;
        if (kind == 5) t->font_size = largest, t->rotation = turn(rng);
        list->push_back(std::move(t));
    }
}

long rss_kib(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long v = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) v = std::atol(line + n);
    std::fclose(f);
    return v;
}

// The calling process's CPU time: what the work costs whatever else the machine runs.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// With LUMBREL_BENCH_PAGE_SUM set, a child prints a checksum of the drawn page
// (FNV-1a over the pixels' words) after each drawing, to check that a change
// made for speed draws the same pixels.
void print_page_sum(gdi_dc* dc, int kind, const char* what) {
    if (!std::getenv("LUMBREL_BENCH_PAGE_SUM")) return;
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    std::uint64_t sum = 0xCBF29CE484222325ull;
    for (int y = 0; px && y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum = (sum ^ px[static_cast<std::size_t>(y) * stride + x]) * 0x100000001B3ull;
    std::fprintf(stderr, "file %d, %s: pixels %016llx\n", kind, what, static_cast<unsigned long long>(sum));
}

// Whether the whole list is within the bounds a save and a restore hold it to.
bool within_bounds(const MarkupHost& host, const MarkupList& list) {
    try {
        MarkupLimits limits(&host);
        for (const auto& markup : list) limits.Add(*markup);
        limits.Finish();
        return true;
    } catch (const MarkupLimitException&) {
        return false;
    }
}

void restore_and_draw(benchmark::State& state, int kind) {
    Markups m;  // the folder, the host and the editor; its list is replaced
    m.list.clear();
    fill_worst(kind, &m.list);
    // The covered area counts what the pens draw as well as the fills: the
    // last figures go until the list is one a save writes.
    while (!m.list.empty() && !within_bounds(m.host, m.list)) m.list.pop_back();
    const std::size_t count = m.list.size();
    const std::u16string path = cvt_to_utf16(m.folder.path + "/well.xmk");
    if (MarkupSaveXml(m.host, m.editor, path) != 0) {
        state.SkipWithError("the save failed");
        return;
    }
    m.list.clear();
    ::malloc_trim(0);  // the child's memory is counted from what it takes, not from what was freed here
    double seconds = 0, cpu = 0, peak_mb = 0, action = 0, whole = 0, bare = 0, selected = 1;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const long before = rss_kib("VmRSS:");
            const auto t0 = std::chrono::steady_clock::now();
            double result[7] = {-1, 0, 0, 0, 0, 0, 0};
            const double cpu0 = cpu_seconds();
            if (MarkupRestoreMarkups(m.host, m.editor, m.document, false) == 0 && m.list.size() == count) {
                m.host.SetView(0, 0, 1600, 1200);
                // The editor's window: the picture (a white page) with the markups drawn
                // over it and kept, as the control's first paint does.
                CMarkupTool tool(&m.host);
                tool.markups = std::move(m.list);
                MarkupToolMode = kToolSelect;
                MarkupLayer layer;
                const gdi_surface_desc d{1600, 1200, 96, 96, 0, 0};
                gdi_dc* dc = gdi_create_image_dc(&d);
                const gdi_rect all{0, 0, 1600, 1200};
                const auto paint = [&] {
                    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                    layer.Draw(tool, m.host, dc);
                };
                paint();
                result[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                result[5] = cpu_seconds() - cpu0;
                result[1] = static_cast<double>(rss_kib("VmHWM:") - before) / 1024.0;
                print_page_sum(dc, kind, "first drawing");
                // An editor action over it: a click that selects the newest markup (every
                // markup above the point hit-tested, newest first) and the repaint it asks for.
                CMarkupObj* newest = tool.markups.back().get();
                const gdi_rect box = newest->GetBoundingRect(m.host);
                gdi_point at{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
                if (!newest->HitTest(m.host, at)) at = newest->GetHandlePoint(m.host, 1);
                const auto t1 = std::chrono::steady_clock::now();
                tool.OnLButtonDown(m.host, kMarkupKeyLButton, at);
                tool.OnLButtonUp(m.host, 0, at);
                paint();
                result[2] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
                result[3] = static_cast<double>(tool.selection.size());
                print_page_sum(dc, kind, "after a click");
                // A refresh with nothing changed, then a whole drawing again, as every repaint was before.
                const auto t2 = std::chrono::steady_clock::now();
                paint();
                const auto t3 = std::chrono::steady_clock::now();
                gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                tool.Draw(m.host, dc, true);
                const auto t4 = std::chrono::steady_clock::now();
                print_page_sum(dc, kind, "whole drawing again");
                result[2] = std::max(result[2], std::chrono::duration<double>(t3 - t2).count());
                result[4] = std::chrono::duration<double>(t4 - t3).count();
                // A bare redraw of the document in the same minute: the page alone (a white
                // picture) painted and copied to a window, as a repaint without markups does.
                gdi_dc* window = gdi_create_image_dc(&d);
                const auto t5 = std::chrono::steady_clock::now();
                for (int i = 0; i < 10; ++i) {
                    gdi_fill_rect(dc, &all, gdi_get_stock_object(GDI_WHITE_BRUSH));
                    gdi_bit_blt(window, 0, 0, 1600, 1200, dc, 0, 0, GDI_SRCCOPY);
                }
                result[6] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t5).count() / 10;
                gdi_delete_dc(window);
                gdi_delete_dc(dc);
            }
            (void)!::write(fds[1], result, sizeof result);
            ::_exit(0);
        }
        ::close(fds[1]);
        double result[7] = {-1, 0, 0, 0, 0, 0, 0};
        const bool got = ::read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!got || result[0] < 0) {
            state.SkipWithError("the restore failed");
            return;
        }
        seconds = std::max(seconds, result[0]);
        peak_mb = std::max(peak_mb, result[1]);
        action = std::max(action, result[2]);
        whole = std::max(whole, result[4]);
        bare = std::max(bare, result[6]);
        cpu = std::max(cpu, result[5]);
        selected = std::min(selected, result[3]);
        state.SetIterationTime(result[0]);
    }
    state.counters["markups"] = static_cast<double>(count);
    state.counters["restore_draw_s"] = seconds;
    state.counters["restore_draw_cpu_s"] = cpu;
    state.counters["peak_MB"] = peak_mb;
    state.counters["action_ms"] = action * 1000;
    state.counters["whole_redraw_ms"] = whole * 1000;
    // The same as multiples of a bare redraw of the document (the slowest of the runs'), which a
    // loaded machine slows alike.
    state.counters["bare_redraw_ms"] = bare * 1000;
    state.counters["restore_draw_x_bare"] = bare > 0 ? seconds / bare : 0;
    state.counters["action_x_bare"] = bare > 0 ? action / bare : 0;
    state.counters["selected"] = selected;
    state.counters["within_target"] = seconds < 1.0 && peak_mb < 200.0 ? 1 : 0;
    state.counters["action_within_target"] = action < 0.1 && selected == 1 ? 1 : 0;
}
void MarkupWorstAcceptedFileBench(benchmark::State& state) {
    restore_and_draw(state, static_cast<int>(state.range(0)));
}
BENCHMARK(MarkupWorstAcceptedFileBench)
    ->DenseRange(0, 5)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void MarkupWorstPageSizedFileBench(benchmark::State& state) {
    restore_and_draw(state, 10 + static_cast<int>(state.range(0)));
}
BENCHMARK(MarkupWorstPageSizedFileBench)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
