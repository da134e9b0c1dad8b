// lumbrel_viewer_bench: the viewer control opening and painting documents, as
// a host sees it: the built control registered into private XDG folders,
// created by its ProgID through the component layer and activated at a
// 1600 x 1200 client on Qt's offscreen platform.
//
//   lumbrel_viewer_bench [Google Benchmark options]
//
// Cases, for the dense gnuplot surface and the corpus's techdraw.cgm (skipped
// when absent):
//   BM_ViewerOpen       put FileName and force the paint, up to OnEndDraw
//   BM_ViewerPaintKept  a paint of the unchanged view (the kept picture)
//   BM_BareRun          the drawing run alone onto a 1600 x 1200 raster context
//   BM_ViewerZoom       Zoom("up") and Zoom("down") in turn, up to OnEndDraw:
//                       after the first two, a return to a view shown before
//   BM_ViewerZoomNew    Zoom to a scale not shown before (150 % and on by a
//                       quarter of a percent), up to OnEndDraw
//   BM_ViewerZoomFirst  the same zooms, timed up to the first picture of the
//                       new view on the screen (the Zoom call, which shows
//                       the stretched pixels of the view before); the sharp
//                       drawing that follows is not timed
//   BM_ViewerPanStep    ScrollTo by 40 pixels down and up in turn, up to the
//                       OnEndDraw of the strip it uncovers
//   BM_ViewerWheelTurn/N  a turn of the wheel with Ctrl of N notches (in and
//                       out in turn) from a view zoomed in: the notches sent
//                       to the window one after the other with the event
//                       loop run between them, then the wait for the sharp
//                       drawing (OnEndDraw) once the wheel rests; CPU time of
//                       the turn (the wait for the wheel to rest is idle),
//                       and the counter `cpu_ms_a_notch`
// and for a metafile of 50 pictures made at start ("pages", 120 x 120 filled
// quadrilaterals a picture):
//   BM_ViewerNextPicture  PictureNum put to the next picture (1 after 50) and
//                         Refresh called, as the desktop program's page bar
//                         does, up to OnEndDraw
//   BM_BareRunPicture/N   the drawing run alone of picture 25: N 0 read from
//                         the file's start, 1 through the picture places
//   BM_BareRun/page-alone the drawing run of a file of picture 25 alone
//   BM_ViewerRefresh/page-alone  Refresh of that file in the control, up to
//                         OnEndDraw: the control's redraw of the picture alone
// and the same for gnuplot's multi-page output made at start when gnuplot is
// installed ("gnuplot": three pm3d surfaces of 100 x 100 samples, written as
// three metafiles joined end to end; "gnuplot-alone": the third alone):
// BM_ViewerNextPicture/gnuplot (1, 2, 3 in turn), BM_BareRunPicture/gnuplot
// (picture 3), BM_BareRun/gnuplot-alone and BM_ViewerRefresh/gnuplot-alone.
// The device record names a member "slots": read it before Qt's macros.
#include "devices/screen/win_device.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "base/dara_cvt.h"
#include "bench/bench_inputs.h"
#include "control/render/render_run.h"
#include "platform/com/com_control.h"
#include "platform/com/com_dispatch.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/com/com_registration.h"
#include "platform/gdi/gdi.h"

namespace {

constexpr int kWidth = 1600, kHeight = 1200;
constexpr std::int32_t kOnEndDraw = 8;

// Counts the control's OnEndDraw events.
class EndSink final : public com_dispatch, private com_refcount {
public:
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid&, void** out) override {
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args&, com_variant*, com_error_info*,
                      std::size_t*) override {
        if (dispid == kOnEndDraw) ++ends;
        return COM_S_OK;
    }
    const com_member_table& members() const override {
        static const com_member_table table = {u"EndSink", {}};
        return table;
    }
    long ends = 0;
};

struct Viewer {
    com_ptr<com_dispatch> object;
    com_ptr<com_control> control;
    std::unique_ptr<QWidget> top;
    com_ptr<EndSink> sink;
    QWidget* window = nullptr;
};

Viewer* g_viewer = nullptr;
std::string g_font_path;

// Puts FileName and paints; false with a reason when either failed.
bool open_and_paint(const std::string& path, std::string* why) {
    com_args args{com_variant::string(cvt_to_utf16(path))};
    com_error_info error;
    const com_result r =
        com_invoke_by_name(g_viewer->object.get(), u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, &error);
    if (com_failed(r)) {
        *why = "FileName: " + cvt_to_utf8(error.description);
        return false;
    }
    const long before = g_viewer->sink->ends;
    g_viewer->window->repaint();
    if (g_viewer->sink->ends == before) {
        *why = "no OnEndDraw";
        return false;
    }
    return true;
}

void BM_ViewerOpen(benchmark::State& state, const std::string* path) {
    std::string why;
    for (auto _ : state)
        if (!open_and_paint(*path, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
}

void BM_ViewerPaintKept(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) g_viewer->window->repaint();
}

// Calls a member by name; false when it failed.
bool call(const char16_t* name, com_args args) {
    com_variant result;
    com_error_info error;
    return !com_failed(
        com_invoke_by_name(g_viewer->object.get(), name, DISPATCH_METHOD, args, &result, &error));
}

// Lets the pending paint happen; false when it ended no drawing.
bool paint_pending() {
    const long before = g_viewer->sink->ends;
    QApplication::processEvents();
    return g_viewer->sink->ends != before;
}

void BM_ViewerZoom(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    bool up = true;
    for (auto _ : state) {
        if (!call(u"Zoom", {com_variant::string(up ? u"up" : u"down")}) || !paint_pending()) {
            state.SkipWithError("Zoom drew nothing");
            return;
        }
        up = !up;
    }
}

void BM_ViewerZoomNew(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const std::u16string percent = cvt_to_utf16(std::to_string(150 + 0.25 * (step++ % 2000)));
        if (!call(u"Zoom", {com_variant::string(percent)}) || !paint_pending()) {
            state.SkipWithError("Zoom drew nothing");
            return;
        }
    }
}

void BM_ViewerZoomFirst(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    bool up = true;
    for (auto _ : state) {
        if (!call(u"Zoom", {com_variant::string(up ? u"up" : u"down")})) {
            state.SkipWithError("Zoom refused");
            return;
        }
        state.PauseTiming();
        const bool drawn = paint_pending();
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("Zoom drew nothing");
            return;
        }
        up = !up;
    }
}

void BM_ViewerPanStep(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why) || !call(u"Zoom", {com_variant::string(u"up")}) || !paint_pending()) {
        state.SkipWithError("the zoomed view did not draw");
        return;
    }
    bool down = true;
    for (auto _ : state) {
        if (!call(u"ScrollTo", {com_variant::i4(1), com_variant::i4(down ? 40 : 0)}) || !paint_pending()) {
            state.SkipWithError("the scroll drew nothing");
            return;
        }
        down = !down;
    }
}

// The process's CPU time in seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the event loop, idle between events, until an OnEndDraw comes after
// `before` (false after 10 s without one).
bool wait_for_end(long before) {
    QEventLoop loop;
    QTimer poll, limit;
    bool ended = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (g_viewer->sink->ends != before) {
            ended = true;
            loop.quit();
        }
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.quit(); });
    poll.start(1);
    limit.setSingleShot(true);
    limit.start(10000);
    loop.exec();
    return ended;
}

void BM_ViewerWheelTurn(benchmark::State& state, const std::string* path) {
    std::string why;
    // From a view zoomed in: the scroll bars stay through the turns.
    if (!open_and_paint(*path, &why) || !call(u"Zoom", {com_variant::string(u"up")}) || !paint_pending()) {
        state.SkipWithError(why.empty() ? "Zoom drew nothing" : why.c_str());
        return;
    }
    const int notches = static_cast<int>(state.range(0));
    const QPointF centre(g_viewer->window->width() / 2.0, g_viewer->window->height() / 2.0);
    bool in = true;
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = process_cpu_seconds();
        const long before = g_viewer->sink->ends;
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(centre, g_viewer->window->mapToGlobal(centre), QPoint(),
                              QPoint(0, in ? 120 : -120), Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(g_viewer->window, &wheel);
            QApplication::processEvents();
        }
        if (!wait_for_end(before)) {
            state.SkipWithError("the turn drew nothing");
            return;
        }
        QApplication::processEvents();
        cpu += process_cpu_seconds() - t0;
        in = !in;
    }
    state.counters["cpu_ms_a_notch"] =
        state.iterations() > 0 ? cpu * 1e3 / (static_cast<double>(state.iterations()) * notches) : 0;
}

void BM_ViewerNextPicture(benchmark::State& state, const std::string* path, int pictures) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    int picture = 1;
    for (auto _ : state) {
        picture = picture % pictures + 1;
        com_args args{com_variant::i4(picture)};
        com_error_info error;
        if (com_failed(com_invoke_by_name(g_viewer->object.get(), u"PictureNum", DISPATCH_PROPERTYPUT, args,
                                          nullptr, &error)) ||
            !call(u"Refresh", {}) || !paint_pending()) {
            state.SkipWithError("the picture did not draw");
            return;
        }
    }
}

void BM_ViewerRefresh(benchmark::State& state, const std::string* path) {
    std::string why;
    if (!open_and_paint(*path, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state)
        if (!call(u"Refresh", {}) || !paint_pending()) {
            state.SkipWithError("Refresh drew nothing");
            return;
        }
}

// One drawing run of `picture` onto a 1600 x 1200 raster context.
int bare_run(gdi_dc* dc, const std::string& path, int picture) {
    win_host host{};
    host.target = dc;
    host.reference = dc;
    host.interactive = 1;
    RenderParams params{};
    params.fit_mode = RENDER_FIT_WINDOW;
    params.h_align = params.v_align = 1;
    params.picture_number = picture;
    params.window_right = params.window_top = 1;
    params.relative = 1;
    params.host = &host;
    params.background = 1;
    params.colour_conversion = 2;
    params.zoom = 1.0;
    const int size[2] = {kWidth + 1, kHeight + 1};
    const int dpi[2] = {96, 96};
    const int r = render_run(path.c_str(), nullptr, g_font_path.c_str(), size, dpi, nullptr, &params);
    if (params.picture_name) std::free(const_cast<char16_t*>(params.picture_name));
    return r == RENDER_OK && !params.picture_drawn ? -100 : r;
}

void BM_BareRunPicture(benchmark::State& state, const std::string* path, int picture) {
    const gdi_surface_desc desc{kWidth, kHeight, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    if (!dc) {
        state.SkipWithError("no raster context");
        return;
    }
    const bool before = render_use_picture_places(state.range(0) != 0);
    for (auto _ : state) {
        const int r = bare_run(dc, *path, picture);
        if (r != RENDER_OK) {
            state.SkipWithError(("run result " + std::to_string(r)).c_str());
            break;
        }
    }
    render_use_picture_places(before);
    gdi_delete_dc(dc);
}

void BM_BareRun(benchmark::State& state, const std::string* path) {
    const gdi_surface_desc desc{kWidth, kHeight, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    if (!dc) {
        state.SkipWithError("no raster context");
        return;
    }
    const int size[2] = {kWidth + 1, kHeight + 1};
    const int dpi[2] = {96, 96};
    for (auto _ : state) {
        win_host host{};
        host.target = dc;
        host.reference = dc;
        host.interactive = 1;
        RenderParams params{};
        params.fit_mode = RENDER_FIT_WINDOW;
        params.h_align = params.v_align = 1;
        params.picture_number = 1;
        params.window_right = params.window_top = 1;
        params.relative = 1;
        params.host = &host;
        params.background = 1;
        params.colour_conversion = 2;
        params.zoom = 1.0;
        const int r = render_run(path->c_str(), nullptr, g_font_path.c_str(), size, dpi, nullptr, &params);
        if (params.picture_name) std::free(const_cast<char16_t*>(params.picture_name));
        if (r != RENDER_OK) {
            state.SkipWithError(("run result " + std::to_string(r)).c_str());
            break;
        }
    }
    gdi_delete_dc(dc);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string folder = (std::filesystem::temp_directory_path() / "lumbrel-viewer-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "lumbrel_viewer_bench: no temporary folder\n");
        return 1;
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const std::string sub = folder + "/" + name;
        std::filesystem::create_directories(sub);
        setenv(name, sub.c_str(), 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        std::string error;
        if (com_failed(com_register_library(QELVON_LIBRARY, false, &error))) {
            std::fprintf(stderr, "lumbrel_viewer_bench: cannot register the control: %s\n", error.c_str());
            return 1;
        }
        g_font_path = std::filesystem::path(QELVON_LIBRARY).parent_path().string();
        Viewer viewer;
        if (com_failed(com_create_instance(u"Tavrin Viewer Control for Dunmerra", IID_com_dispatch,
                                           viewer.object.put(), &error)) ||
            com_failed(viewer.object->query_interface(IID_com_control, viewer.control.put()))) {
            std::fprintf(stderr, "lumbrel_viewer_bench: cannot create the control: %s\n", error.c_str());
            return 1;
        }
        viewer.control->init_new();
        viewer.top = std::make_unique<QWidget>();
        viewer.top->resize(kWidth, kHeight);
        viewer.control->activate(reinterpret_cast<std::uintptr_t>(viewer.top.get()), {0, 0, kWidth, kHeight});
        viewer.top->show();
        QApplication::processEvents();
        viewer.window = reinterpret_cast<QWidget*>(viewer.control->window());
        viewer.sink = com_ptr<EndSink>(new EndSink(), false);
        com_ptr<com_event_source> events;
        std::uint32_t cookie = 0;
        if (com_failed(viewer.object->query_interface(IID_com_event_source, events.put())) ||
            !viewer.window || com_failed(events->advise(viewer.sink.get(), &cookie))) {
            std::fprintf(stderr, "lumbrel_viewer_bench: the control has no window or events\n");
            return 1;
        }
        g_viewer = &viewer;

        std::string origin;
        const std::vector<std::uint8_t> dense = bench_dense_make(folder, &origin);
        static std::string surface = folder + "/surface-input.cgm";
        std::ofstream(surface, std::ios::binary)
            .write(reinterpret_cast<const char*>(dense.data()), static_cast<std::streamsize>(dense.size()));
        std::fprintf(stderr, "surface: %s, %zu bytes\n", origin.c_str(), dense.size());
        static std::string techdraw = (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm");
        struct Input {
            const char* name;
            const std::string* path;
        };
        std::vector<Input> inputs = {{"surface", &surface}};
        if (std::filesystem::exists(techdraw))
            inputs.push_back({"techdraw", &techdraw});
        else
            std::fprintf(stderr, "%s is missing: the techdraw cases are skipped\n", techdraw.c_str());
        static std::string pages = folder + "/pages.cgm", alone = folder + "/page-alone.cgm";
        for (const auto& [name, only] : {std::pair{&pages, 0}, std::pair{&alone, 25}}) {
            const std::vector<std::uint8_t> bytes = bench_pages_make(50, only);
            std::ofstream(*name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        benchmark::RegisterBenchmark("BM_ViewerNextPicture/pages", BM_ViewerNextPicture, &pages, 50)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BareRunPicture/pages", BM_BareRunPicture, &pages, 25)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BareRun/page-alone", BM_BareRun, &alone)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ViewerRefresh/page-alone", BM_ViewerRefresh, &alone)
            ->Unit(benchmark::kMillisecond);
        // gnuplot's pages: metafiles joined end to end.
        static std::string gnuplot = folder + "/gnuplot-pages.cgm",
                           gnuplot_alone = folder + "/gnuplot-alone.cgm";
        const std::string surfaces[3] = {"splot sin(x)*cos(y) with pm3d", "splot cos(x)*sin(y) with pm3d",
                                         "splot sin(x*y/4) with pm3d"};
        const std::string setup = "set terminal cgm; set isosamples 100; set output '";
        const std::string made_pages = "gnuplot -e \"" + setup + gnuplot + "'; " + surfaces[0] + "; " +
                                       surfaces[1] + "; " + surfaces[2] + "\" 2>/dev/null";
        const std::string made_alone =
            "gnuplot -e \"" + setup + gnuplot_alone + "'; " + surfaces[2] + "\" 2>/dev/null";
        if (std::system("command -v gnuplot >/dev/null 2>&1") == 0 && std::system(made_pages.c_str()) == 0 &&
            std::system(made_alone.c_str()) == 0) {
            benchmark::RegisterBenchmark("BM_ViewerNextPicture/gnuplot", BM_ViewerNextPicture, &gnuplot, 3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_BareRunPicture/gnuplot", BM_BareRunPicture, &gnuplot, 3)
                ->Arg(0)
                ->Arg(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_BareRun/gnuplot-alone", BM_BareRun, &gnuplot_alone)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_ViewerRefresh/gnuplot-alone", BM_ViewerRefresh, &gnuplot_alone)
                ->Unit(benchmark::kMillisecond);
        } else {
            std::fprintf(stderr, "gnuplot is not installed: its paging cases are skipped\n");
        }
        for (const Input& in : inputs) {
            benchmark::RegisterBenchmark((std::string("BM_ViewerOpen/") + in.name).c_str(), BM_ViewerOpen,
                                         in.path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_ViewerPaintKept/") + in.name).c_str(),
                                         BM_ViewerPaintKept, in.path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_BareRun/") + in.name).c_str(), BM_BareRun, in.path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_ViewerZoom/") + in.name).c_str(), BM_ViewerZoom,
                                         in.path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_ViewerZoomNew/") + in.name).c_str(),
                                         BM_ViewerZoomNew, in.path)
                ->Unit(benchmark::kMillisecond);
            // The untimed sharp drawing outlasts the timed part many times:
            // a fixed count of steps.
            benchmark::RegisterBenchmark((std::string("BM_ViewerZoomFirst/") + in.name).c_str(),
                                         BM_ViewerZoomFirst, in.path)
                ->Iterations(40)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_ViewerPanStep/") + in.name).c_str(),
                                         BM_ViewerPanStep, in.path)
                ->Unit(benchmark::kMillisecond);
            // Each turn waits for the wheel to rest (idle): a fixed count of turns.
            benchmark::RegisterBenchmark((std::string("BM_ViewerWheelTurn/") + in.name).c_str(),
                                         BM_ViewerWheelTurn, in.path)
                ->Arg(1)
                ->Arg(2)
                ->Arg(5)
                ->Iterations(10)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        events->unadvise(cookie);
        events.reset();  // released while the library is still loaded
        g_viewer = nullptr;
        viewer.control->close();
        viewer.control.reset();
        viewer.object.reset();
        viewer.top.reset();
        com_unload_libraries();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
