// The drawing run: placement of a picture for every fit mode, alignment and
// quarter turn; runs on a raster context choosing pictures by number and by
// name, the picture count, Esc, the log file and the progress arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/render/render_run.h"
#include "devices/screen/win_device.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/scan/cgm_scan.h"
#include "platform/gdi/gdi.h"
#include "tests/support/tmpdir.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture record as the interpreter offers it: extent (0,0)-(200,100),
// picture width 50 mm.
struct FakePicture {
    modelInfo model{};
    pictureInfo info{};
    RenderParams params{};
    double ext[4] = {};
    double win[4] = {};
    FakePicture(long width, long height, long dpi_x, long dpi_y) {
        model.horizontal_extent = width;
        model.vertical_extent = height;
        model.res_horizontal = dpi_x;
        model.res_vertical = dpi_y;
        info.model = &model;
        info.picture_number = 1;
        info.window_box = dara_box{0, 200, 0, 100};
        info.viewport_box = dara_box{0, 50, 0, 25};
        info.user_data = &params;
        params.zoom = 1.0;
        params.extent_out = ext;
        params.window_out = win;
        params.window_right = 200;
        params.window_top = 100;
    }
    ~FakePicture() { std::free(const_cast<char16_t*>(params.picture_name)); }
};

struct Box {
    double r, t, l, b;
};

void expect_box(const double* got, Box want, const char* what) {
    EXPECT_NEAR(got[0], want.r, 1e-9) << what << " right";
    EXPECT_NEAR(got[1], want.t, 1e-9) << what << " top";
    EXPECT_NEAR(got[2], want.l, 1e-9) << what << " left";
    EXPECT_NEAR(got[3], want.b, 1e-9) << what << " bottom";
}

TEST(RenderPlacement, FitModesAlignmentsAndQuarterTurns) {
    // Upright: a 100 x 100 pixel output at 254 dpi is 100 x 100 tenths of a
    // millimetre; the 200 x 100 window is wider, so the extent grows in height.
    const Box extent_by_valign[3] = {{200, 100, 0, -100}, {200, 150, 0, -50}, {200, 200, 0, 0}};
    const Box height_fit_by_halign[3] = {{100, 100, 0, 0}, {150, 100, 50, 0}, {200, 100, 100, 0}};
    // True size: 4 VDC units per millimetre, a 10 mm output shows 40 units.
    const double true_cx[3] = {20, 100, 180}, true_cy[3] = {80, 50, 20};
    for (int fit = 0; fit <= 4; fit++) {
        for (int align = 0; align <= 2; align++) {
            SCOPED_TRACE("fit " + std::to_string(fit) + " align " + std::to_string(align));
            FakePicture pic(100, 100, 254, 254);
            pic.params.fit_mode = fit;
            pic.params.h_align = pic.params.v_align = align;
            ASSERT_EQ(render_begin_picture_body(&pic.info), DARA_CB_DRAW);
            expect_box(pic.ext, extent_by_valign[align], "extent");
            Box want{};
            switch (fit) {
                case 2:
                    want = height_fit_by_halign[align];
                    break;
                case 3:
                    want = {true_cx[align] + 20, true_cy[align] + 20, true_cx[align] - 20,
                            true_cy[align] - 20};
                    break;
                case 4:
                    want = {200, 100, 0, 0};
                    break;
                default:  // 0 and 1: the width fills the output
                    want = extent_by_valign[align];
                    break;
            }
            expect_box(pic.win, want, "window");
            const dara_box& w = pic.info.window_box;
            EXPECT_DOUBLE_EQ(w.x1, want.l);
            EXPECT_DOUBLE_EQ(w.x2, want.r);
            EXPECT_DOUBLE_EQ(w.y1, want.b);
            EXPECT_DOUBLE_EQ(w.y2, want.t);
            EXPECT_DOUBLE_EQ(pic.info.viewport_box.x2, 10.0);
            EXPECT_DOUBLE_EQ(pic.info.viewport_box.y2, 10.0);
            EXPECT_EQ(pic.info.viewport_unit, DARA_UNIT_MM);
            EXPECT_DOUBLE_EQ(pic.info.rotation, 0.0);
        }
    }
    // A quarter turn: the device width comes from the output's height and the
    // vertical resolution (200 px at 508 dpi: 100), its height from the width
    // (50 px at 254 dpi: 50): the 200 x 100 window fits as it is.
    for (int fit = 0; fit <= 4; fit++) {
        for (int align = 0; align <= 2; align++) {
            SCOPED_TRACE("turned, fit " + std::to_string(fit) + " align " + std::to_string(align));
            FakePicture pic(50, 200, 254, 508);
            pic.params.fit_mode = fit;
            pic.params.h_align = pic.params.v_align = align;
            pic.params.rotation = 90;
            ASSERT_EQ(render_begin_picture_body(&pic.info), DARA_CB_DRAW);
            expect_box(pic.ext, {200, 100, 0, 0}, "extent");
            Box want{200, 100, 0, 0};
            if (fit == 3) {  // 40 x 20 units around the aligned centre
                const double cx = align == 0 ? 20 : align == 2 ? 180 : 100;
                const double cy = align == 0 ? 90 : align == 2 ? 10 : 50;
                want = {cx + 20, cy + 10, cx - 20, cy - 10};
            }
            expect_box(pic.win, want, "window");
            // The device viewport is the output as it stands.
            EXPECT_DOUBLE_EQ(pic.info.viewport_box.x2, 5.0);
            EXPECT_DOUBLE_EQ(pic.info.viewport_box.y2, 10.0);
            EXPECT_DOUBLE_EQ(pic.info.rotation, 90.0);
        }
    }
}

TEST(RenderPlacement, RelativeWindowTrueSizeZoomAndRefusals) {
    {  // The whole relative window with fit 4 is the picture's extent.
        FakePicture pic(100, 100, 96, 96);
        pic.params.fit_mode = RENDER_FIT_WINDOW;
        pic.params.relative = 1;
        pic.params.window_right = pic.params.window_top = 1;
        ASSERT_EQ(render_begin_picture_body(&pic.info), DARA_CB_DRAW);
        expect_box(pic.win, {200, 100, 0, 0}, "window");
    }
    {  // Zoom 2 in true size shows half as much around the same centre.
        FakePicture pic(100, 100, 254, 254);
        pic.params.fit_mode = RENDER_FIT_TRUE_SIZE;
        pic.params.h_align = pic.params.v_align = 1;
        pic.params.zoom = 2;
        ASSERT_EQ(render_begin_picture_body(&pic.info), DARA_CB_DRAW);
        expect_box(pic.win, {110, 60, 90, 40}, "window");
    }
    {  // Colours, the option words and the name copy.
        FakePicture pic(100, 100, 96, 96);
        pic.params.media_colour = 2;
        pic.params.colour0 = 1;
        pic.params.colour1 = 5;
        const char16_t id[] = u"Main";
        pic.info.picture_id = const_cast<char16_t*>(id);
        ASSERT_EQ(render_begin_picture_body(&pic.info), DARA_CB_DRAW);
        EXPECT_EQ(pic.info.picture_background_override, 1);
        EXPECT_EQ(pic.info.picture_background, 0xFFFFFF00u);
        EXPECT_EQ(pic.info.background_override, 1);
        EXPECT_EQ(pic.info.background_colour, 0u);
        EXPECT_EQ(pic.info.foreground_override, 1);
        EXPECT_EQ(pic.info.foreground_colour, 0xFFFFFF00u);
        ASSERT_NE(pic.params.picture_name, nullptr);
        EXPECT_EQ(std::u16string(pic.params.picture_name), u"Main");
    }
    // Nothing to divide by: the picture is skipped, the outputs untouched.
    struct Case {
        const char* what;
        long width, height, dpi;
        int fit;
        double right, mm;
    };
    const Case cases[] = {
        {"zero output width", 0, 100, 96, 0, 200, 50},
        {"zero resolution", 100, 100, 0, 0, 200, 50},
        {"window of no width", 100, 100, 96, 4, 0, 50},
        {"true size of a picture without width", 100, 100, 96, 3, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePicture pic(c.width, c.height, c.dpi, c.dpi);
        pic.params.fit_mode = c.fit;
        pic.params.window_right = c.right;
        pic.info.viewport_box.x2 = c.mm;
        pic.win[0] = 12345;
        EXPECT_EQ(render_begin_picture_body(&pic.info), 2);
        EXPECT_EQ(pic.win[0], 12345);
        EXPECT_EQ(pic.info.window_box.x2, 200);
    }
}

TEST(RenderPlacement, PictureNames) {
    struct Case {
        const char16_t* id;
        const char16_t* wanted;
        bool drawn;
    };
    const Case cases[] = {
        {u"Detail", u"detail", true},     // only the case differs
        {u"Detailed", u"detail", false},  // the id goes on beyond the name
        {u"Detail", u"detailed", true},   // the name goes on beyond the id
        {u"Detail", u"DETAIL", false},    // the name is not lower-cased
        {u"Other", u"detail", false},
    };
    for (const Case& c : cases) {
        FakePicture pic(100, 100, 96, 96);
        pic.info.picture_id = const_cast<char16_t*>(c.id);
        pic.params.picture_name = c.wanted;
        EXPECT_EQ(render_begin_picture_body(&pic.info) == DARA_CB_DRAW, c.drawn)
            << std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id));
        pic.params.picture_name = nullptr;
    }
    FakePicture pic(100, 100, 96, 96);
    pic.params.picture_number = 2;
    EXPECT_EQ(render_begin_picture_body(&pic.info), 2);
}

// ---- runs on a raster context ----

struct RasterRun {
    TestDir dir;
    gdi_dc* dc = nullptr;
    win_host host{};
    RenderParams params{};
    long count = -1;
    std::vector<long> drawn;  // picture numbers chosen
    int size[2] = {100, 100};
    int dpi[2] = {96, 96};
    RasterRun() {
        const gdi_surface_desc desc{100, 100, 96, 96, 0, 0};
        dc = gdi_create_image_dc(&desc);
        host.target = dc;
        params.host = &host;
        params.background = 1;
        params.zoom = 1.0;
        params.relative = 1;  // the whole picture
        params.window_right = params.window_top = 1;
        params.picture_count_out = &count;
        params.user = this;
        params.begin_page = [](pictureInfo* info, RenderParams* p) {
            static_cast<RasterRun*>(p->user)->drawn.push_back(info->picture_number);
            return 0;
        };
    }
    ~RasterRun() {
        gdi_delete_dc(dc);
        std::free(const_cast<char16_t*>(owned_name));
    }
    int run(const std::string& text) {
        write_text(dir.file("in.cgm"), text);
        return run_file(dir.file("in.cgm"));
    }
    int run_file(const std::string& path) {
        const bool given = params.picture_name != nullptr;
        const int rc = render_run(path.c_str(), dir.path().c_str(), "", size, dpi, nullptr, &params);
        if (!given) owned_name = params.picture_name;
        return rc;
    }
    bool dark(int x, int y) { return (gdi_get_pixel(dc, x, y) & 0xFFFFFF) == 0; }
    const char16_t* owned_name = nullptr;
};

// Three pictures, each a black box in its own third of a 300 x 100 extent.
std::string three_pictures(const char* a = "one", const char* b = "two", const char* c = "three") {
    std::string text = "BEGMF 'three'; MFVERSION 1; ";
    const char* names[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        const int x = i * 100;
        text += std::string("BEGPIC '") + names[i] +
                "'; VDCEXT (0,0) (300,300); BEGPICBODY; INTSTYLE SOLID; " + "FILLCOLR 1; RECT (" +
                std::to_string(x + 10) + ",10) (" + std::to_string(x + 90) + ",90); ENDPIC; ";
    }
    return text + "ENDMF;";
}

TEST(RenderRun, ChoosesPicturesByNumberAndName) {
    {
        RasterRun r;
        r.params.picture_number = 3;
        EXPECT_EQ(
            r.run("BEGMF 'two'; BEGPIC 'a'; BEGPICBODY; ENDPIC; BEGPIC 'b'; BEGPICBODY; ENDPIC; ENDMF;"),
            RENDER_OK);
        EXPECT_EQ(r.params.picture_drawn, 0);
        EXPECT_EQ(r.count, 2);
        EXPECT_TRUE(r.drawn.empty());
    }
    {  // Number 0 and no name: every picture, drawn over each other.
        RasterRun r;
        r.params.background = 0;
        EXPECT_EQ(r.run(three_pictures()), RENDER_OK);
        EXPECT_EQ(r.drawn, (std::vector<long>{1, 2, 3}));
        EXPECT_EQ(r.count, 3);
        EXPECT_EQ(r.params.picture_drawn, 1);
        // The boxes lie in the lowest third of the extent: x thirds, y 10-90 of 300.
        EXPECT_TRUE(r.dark(16, 84));
        EXPECT_TRUE(r.dark(50, 84));
        EXPECT_TRUE(r.dark(83, 84));
        ASSERT_NE(r.params.picture_name, nullptr);
        EXPECT_EQ(std::u16string(r.params.picture_name), u"one");
    }
    struct Case {
        const char16_t* wanted;
        std::vector<long> drawn;
    };
    const Case cases[] = {{u"two", {2}}, {u"t", {}}, {u"threefold", {3}}, {u"one", {1}}};
    for (const Case& c : cases) {
        RasterRun r;
        r.params.picture_name = c.wanted;
        EXPECT_EQ(r.run(three_pictures("One", "two", "three")), RENDER_OK);
        EXPECT_EQ(r.drawn, c.drawn);
        EXPECT_EQ(r.count, 3);
    }
}

// Ending after the first picture drawn: the pictures behind it are not read,
// so a file cut short in a later picture ends normally with the first drawn.
TEST(RenderRun, EndsAfterTheFirstPictureWhenAsked) {
    const std::string cut = three_pictures().substr(0, three_pictures().size() - 40);
    for (const int end_after : {0, 1}) {
        RasterRun r;
        r.params.background = 0;
        r.params.end_after_picture = end_after;
        EXPECT_EQ(r.run(cut), end_after ? RENDER_OK : RENDER_ENDED_EARLY);
        EXPECT_EQ(r.drawn, (end_after ? std::vector<long>{1} : std::vector<long>{1, 2, 3}));
        EXPECT_TRUE(r.dark(16, 84));
        EXPECT_EQ(r.dark(50, 84), !end_after);
    }
}

TEST(RenderRun, RefusesWhatCannotBeDrawn) {
    RasterRun r;
    EXPECT_EQ(
        render_run(r.dir.file("missing.cgm").c_str(), nullptr, nullptr, r.size, r.dpi, nullptr, &r.params),
        RENDER_NOT_OPENED);
    write_text(r.dir.file("in.cgm"), three_pictures());
    const int zero[2] = {0, 100};
    EXPECT_EQ(render_run(r.dir.file("in.cgm").c_str(), nullptr, nullptr, zero, r.dpi, nullptr, &r.params),
              RENDER_NOT_OPENED);
    EXPECT_EQ(render_run(r.dir.file("in.cgm").c_str(), nullptr, nullptr, r.size, zero, nullptr, &r.params),
              RENDER_NOT_OPENED);
    // A window of no width draws nothing and the run goes on.
    r.params.fit_mode = RENDER_FIT_WINDOW;
    r.params.relative = 0;
    r.params.window_left = r.params.window_right = 5;
    r.params.window_top = 100;
    EXPECT_EQ(r.run_file(r.dir.file("in.cgm")), RENDER_OK);
    EXPECT_EQ(r.params.picture_drawn, 0);
    EXPECT_EQ(r.count, 3);
    // Input cut short ends the run early.
    write_text(r.dir.file("cut.cgm"), "BEGMF 'cut'; BEGPIC 'a'; BEGPICBODY; LINE (0,0) (1,1);");
    RasterRun cut;
    EXPECT_EQ(cut.run_file(r.dir.file("cut.cgm")), RENDER_ENDED_EARLY);
}

struct Probe {
    int calls = 0;
    int fire_at = 0;  // the call that answers yes; 0 never
};

TEST(RenderRun, EscStopsOnlyAnInteractiveRun) {
    std::string text = "BEGMF 'long'; BEGPIC 'p'; VDCEXT (0,0) (1000,1000); BEGPICBODY; ";
    for (int i = 0; i < 2000; i++) text += "LINE (0," + std::to_string(i % 1000) + ") (1000,0); ";
    text += "ENDPIC; ENDMF;";
    for (int interactive = 0; interactive <= 1; interactive++) {
        SCOPED_TRACE(interactive);
        RasterRun r;
        Probe probe;
        probe.fire_at = 4;  // the first question discards a press from before the run
        r.host.interactive = interactive;
        r.params.escape_context = &probe;
        r.params.escape_probe = [](void* c) {
            auto* p = static_cast<Probe*>(c);
            return ++p->calls == p->fire_at ? 1 : 0;
        };
        EXPECT_EQ(r.run(text), interactive ? RENDER_ENDED_EARLY : RENDER_OK);
        EXPECT_EQ(render_aborted(), interactive == 1);
        // Once aborted, the rest of the chunk in hand is read and no more.
        if (interactive) {
            EXPECT_GE(probe.calls, 4);
            EXPECT_LT(probe.calls, 2000 / 50);
        } else {
            EXPECT_EQ(probe.calls, 1);
        }
    }
    // A press noted before the run is discarded.
    RasterRun r;
    r.host.interactive = 1;
    Probe probe;
    probe.fire_at = 1;
    r.params.escape_context = &probe;
    r.params.escape_probe = [](void* c) {
        auto* p = static_cast<Probe*>(c);
        return ++p->calls == p->fire_at ? 1 : 0;
    };
    EXPECT_EQ(r.run(text), RENDER_OK);
}

TEST(RenderRun, EscapeProbeAskedAtMostOncePerInterval) {
    RenderParams p{};
    EXPECT_TRUE(render_escape_due(&p, false, 5));  // no interval: at every report
    EXPECT_TRUE(render_escape_due(&p, false, 6));
    p.escape_interval_ms = 10;
    p.last_escape_ns = 1'000'000'000;
    EXPECT_FALSE(render_escape_due(&p, false, 1'000'000'000 + 9'999'999));
    EXPECT_TRUE(render_escape_due(&p, true, 1'000'000'000 + 9'999'999));  // progress was reported
    EXPECT_TRUE(render_escape_due(&p, false, 1'000'000'000 + 10'000'000));
    EXPECT_EQ(p.last_escape_ns, 1'000'000'000 + 10'000'000);
    EXPECT_FALSE(render_escape_due(&p, false, 1'000'000'000 + 19'000'000));
    EXPECT_TRUE(render_escape_due(&p, false, 5));  // a clock that went back asks at once
    EXPECT_EQ(p.last_escape_ns, 5);
    // An interval of days does not overflow.
    p.escape_interval_ms = INT32_MAX;
    EXPECT_FALSE(render_escape_due(&p, false, 6));
}

TEST(RenderRun, LogStartsAfreshAtEachRun) {
    RasterRun r;
    const std::string log = r.dir.file(kRenderLogName);
    write_text(log, "a line of an earlier run\n");
    // A picture without a picture body: the interpreter complains.
    const std::string bad = "BEGMF 'x'; BEGPIC 'p'; LINE (0,0) (1,1); BEGPICBODY; ENDPIC; ENDMF;";
    r.run(bad);
    std::string first = read_text(log);
    EXPECT_EQ(first.find("earlier"), std::string::npos);
    ASSERT_FALSE(first.empty());
    r.run(bad);
    EXPECT_EQ(read_text(log), first);

    // Colour conversion 4 reads "colormap.crm" from the module folder (the
    // last folder of the font path); without it the picture is drawn as it is.
    RasterRun c;
    c.params.colour_conversion = 4;
    const std::string module = c.dir.file("module folder");
    std::filesystem::create_directory(module);
    const std::string fonts = "/nowhere;" + module;
    write_text(c.dir.file("in.cgm"), three_pictures());
    EXPECT_EQ(render_run(c.dir.file("in.cgm").c_str(), c.dir.path().c_str(), fonts.c_str(), c.size, c.dpi,
                         nullptr, &c.params),
              RENDER_OK);
    EXPECT_NE(read_text(c.dir.file(kRenderLogName)).find("Failed to build color map."), std::string::npos);
    EXPECT_TRUE(c.dark(83, 84));  // the last picture, drawn over the others
    std::free(const_cast<char16_t*>(c.params.picture_name));
}

TEST(RenderRun, ProgressPercentageIn64Bits) {
    std::vector<int> seen;
    static std::vector<int>* sink;
    sink = &seen;
    RenderParams p{};
    p.progress = [](int percent) { sink->push_back(percent); };
    p.file_size = 5'000'000'000LL;
    progressInfo info{&p, 4'500'000'000L, 1};
    render_progress(&info);  // a jump of more than 500 bytes reports at once
    info.bytes_read = 4'500'000'100L;
    for (int i = 0; i < 49; i++) render_progress(&info);  // 49 small steps: nothing yet
    render_progress(&info);                               // the 50th
    ASSERT_EQ(seen, (std::vector<int>{90, 90}));
    p.file_size = 0;  // an empty file reports nothing
    info.bytes_read = 9'000'000'000L;
    render_progress(&info);
    EXPECT_EQ(seen.size(), 2u);
    p.file_size = 100;  // a position beyond the size stays at 100
    info.bytes_read = 20'000'000'000L;
    render_progress(&info);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), 100);
}

// A call that stands for a batch of elements counts them all.
TEST(RenderRun, ProgressCountsBatchesOfElements) {
    std::vector<int> seen;
    static std::vector<int>* sink;
    sink = &seen;
    RenderParams p{};
    p.progress = [](int percent) { sink->push_back(percent); };
    p.file_size = 1000;
    progressInfo info{&p, 600, 1};
    render_progress(&info);  // a jump of more than 500 bytes reports at once
    ASSERT_EQ(seen.size(), 1u);
    info.bytes_read = 700;
    info.elements = 20;
    render_progress(&info);
    EXPECT_EQ(seen.size(), 1u);  // 20 of 50
    info.bytes_read = 800;
    info.elements = 30;
    render_progress(&info);  // 50
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 80);
    info.bytes_read = 810;
    info.elements = 49;
    render_progress(&info);
    EXPECT_EQ(seen.size(), 2u);
    info.bytes_read = 820;
    info.elements = 1;
    render_progress(&info);  // 50 again
    EXPECT_EQ(seen.size(), 3u);
}

TEST(RenderRun, NoDrawReportsStructuresOnly) {
    RasterRun r;
    r.params.no_draw = 1;
    write_text(r.dir.file("in.cgm"), three_pictures());
    static int bodies;
    bodies = 0;
    const int rc = render_run(
        r.dir.file("in.cgm").c_str(), nullptr, nullptr, r.size, r.dpi,
        [](apsInfo* info, void*) {
            if (info->code == -2) bodies++;
            return 0;
        },
        &r.params);
    EXPECT_EQ(rc, RENDER_OK);
    EXPECT_EQ(bodies, 3);
    for (int x = 0; x < 100; x += 5)
        for (int y = 0; y < 100; y += 5) EXPECT_FALSE(r.dark(x, y)) << x << "," << y;
    // The run's copy of the first picture's name is the caller's to free.
    r.owned_name = r.params.picture_name;
}

// pic2plot writes one picture per .PS/.PE block.
TEST(RenderRun, ChoosesOnePictureOfAPlotutilsFile) {
    if (std::system("command -v pic2plot >/dev/null 2>&1") != 0) GTEST_SKIP() << "pic2plot is not installed";
    RasterRun r;
    write_text(r.dir.file("three.pic"),
               ".PS\nbox \"one\"\n.PE\n.PS\ncircle \"two\"\n.PE\n.PS\nellipse \"three\"\n.PE\n");
    const std::string cmd = "cd '" + r.dir.path().string() +
                            "' && CGM_ENCODING=clear_text pic2plot -T cgm three.pic > three.cgm 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    r.params.picture_number = 2;
    EXPECT_EQ(r.run_file(r.dir.file("three.cgm")), RENDER_OK);
    EXPECT_EQ(r.drawn, (std::vector<long>{2}));
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.params.picture_drawn, 1);
    int dark = 0;
    for (int x = 0; x < 100; x++)
        for (int y = 0; y < 100; y++) dark += r.dark(x, y) ? 1 : 0;
    EXPECT_GT(dark, 10);
}

// ---- pictures read alone through their places ----

std::vector<std::uint32_t> pixels_of(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* p = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<std::uint32_t> out;
    for (int y = 0; p && y < h; y++) out.insert(out.end(), p + y * stride, p + y * stride + w);
    return out;
}

// `n` pictures in clear text, each with its own extent, colours and box.
std::string many_pictures(int n, const std::string& between = "") {
    std::string text = "BEGMF 'many'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS'; COLRPREC 255; ";
    for (int i = 0; i < n; i++) {
        const int x = (i * 7) % 200, y = (i * 13) % 200;
        if (i > 0) text += between;
        text += "BEGPIC 'p" + std::to_string(i + 1) + "'; VDCEXT (0,0) (" + std::to_string(300 + i) +
                ",300); BEGPICBODY; INTSTYLE SOLID; FILLCOLR " + std::to_string(1 + i % 5) + "; LINECOLR " +
                std::to_string(2 + i % 3) + "; LINEWIDTH " + std::to_string(1 + i % 4) + "; RECT (" +
                std::to_string(x) + "," + std::to_string(y) + ") (" + std::to_string(x + 90) + "," +
                std::to_string(y + 60) + "); LINE (0,0) (" + std::to_string(300 - x) + ",300); ENDPIC;\n";
    }
    return text + "ENDMF;\n";
}

// Pictures 1 to `pictures` drawn through the places equal the pictures drawn
// by runs that read the whole file: the same result, number, pixels and
// count. Answers the count the whole reads reported.
long expect_places_match_whole_reads(const std::string& path, long pictures) {
    long count = -1;
    for (long n = 1; n <= pictures; n++) {
        std::vector<std::uint32_t> pixels[2];
        std::vector<long> drawn[2];
        long counts[2] = {-1, -1};
        int results[2] = {};
        for (const int places : {0, 1}) {
            const bool before = render_use_picture_places(places == 1);
            RasterRun r;
            r.params.picture_number = static_cast<std::int32_t>(n);
            results[places] = r.run_file(path);
            render_use_picture_places(before);
            pixels[places] = pixels_of(r.dc);
            drawn[places] = r.drawn;
            counts[places] = r.count;
        }
        EXPECT_EQ(results[0], results[1]) << path << " picture " << n;
        EXPECT_EQ(drawn[0], drawn[1]) << path << " picture " << n;
        EXPECT_TRUE(pixels[0] == pixels[1]) << path << " picture " << n;
        EXPECT_EQ(counts[0], counts[1]) << path << " picture " << n;
        count = counts[0];
    }
    return count;
}

TEST(RenderRun, PicturesReadAloneMatchWholeReads) {
    TestDir dir;
    struct Case {
        const char* name;
        std::string text;
        long pictures;
    };
    const Case cases[] = {
        {"fifty.cgm", many_pictures(50), 50},
        // A defaults replacement between pictures reaches the pictures that
        // follow: those are read with the whole file.
        {"between.cgm", many_pictures(6, "BEGMFDEFAULTS; LINECOLR 4; ENDMFDEFAULTS; "), 6},
        // No END METAFILE: the count is not known, every run reads it all.
        {"unended.cgm", many_pictures(4).substr(0, many_pictures(4).size() - 7), 4},
        // Metafiles joined end to end (gnuplot's pages), each with a
        // descriptor of its own: the pictures of the second are read after
        // its own descriptor.
        {"joined.cgm",
         many_pictures(3) +
             "\nBEGMF 'second'; MFVERSION 1; COLRPREC 255; VDCTYPE REAL;\n"
             "BEGMFDEFAULTS; COLRMODE DIRECT; ENDMFDEFAULTS;\n"
             "BEGPIC 'q1'; VDCEXT (0,0) (1,1); BEGPICBODY; INTSTYLE SOLID; FILLCOLR 0 128 255; "
             "RECT (0.2,0.2) (0.7,0.9); ENDPIC;\n"
             "BEGPIC 'q2'; VDCEXT (0,0) (2,1); BEGPICBODY; LINECOLR 255 0 0; LINEWIDTH 3; "
             "LINE (0,0) (2,1); ENDPIC;\nENDMF;\n",
         5},
    };
    for (const Case& c : cases) {
        write_text(dir.file(c.name), c.text);
        const bool ended = c.name != std::string("unended.cgm");
        EXPECT_EQ(expect_places_match_whole_reads(dir.file(c.name), c.pictures), ended ? c.pictures : -1);
    }
    // The places of the fifty: a run reads the descriptor and its picture,
    // not the pictures before and after it.
    std::int64_t read[2] = {};
    for (const int places : {0, 1}) {
        const bool before = render_use_picture_places(places == 1);
        RasterRun r;
        r.params.picture_number = 25;
        EXPECT_EQ(r.run_file(dir.file("fifty.cgm")), RENDER_OK);
        render_use_picture_places(before);
        read[places] = r.params.last_position;
    }
    EXPECT_GT(read[1], 0);
    EXPECT_LT(read[1] * 20, read[0]);
    cgm_picture_places places;
    ASSERT_EQ(cgm_scan_picture_places(dir.file("fifty.cgm").c_str(), &places), CGM_SCAN_OK);
    EXPECT_TRUE(places.complete);
    EXPECT_EQ(places.pictures.size(), 50u);
    EXPECT_EQ(places.ended_pictures, 50);
    ASSERT_EQ(cgm_scan_picture_places(dir.file("between.cgm").c_str(), &places), CGM_SCAN_OK);
    EXPECT_FALSE(places.complete);
    EXPECT_EQ(places.pictures.size(), 1u);
    // The joined file's pictures are all placed, the last two behind the
    // second metafile's own descriptor.
    ASSERT_EQ(cgm_scan_picture_places(dir.file("joined.cgm").c_str(), &places), CGM_SCAN_OK);
    EXPECT_TRUE(places.complete);
    ASSERT_EQ(places.pictures.size(), 5u);
    EXPECT_EQ(places.pictures[2].header_begin, 0);
    EXPECT_GT(places.pictures[3].header_begin, places.pictures[2].begin);
    EXPECT_EQ(places.pictures[4].header_begin, places.pictures[3].header_begin);
}

// Binary pictures of outside writers, when they are installed: pic2plot
// (50 pages), plot (two GNU metafiles as two pages) and gnuplot (three plots).
TEST(RenderRun, PicturesReadAloneMatchWholeReadsOfOutsideWriters) {
    TestDir dir;
    const std::string at = "cd '" + dir.path().string() + "' && ";
    int made = 0;
    if (std::system("command -v pic2plot >/dev/null 2>&1") == 0) {
        std::string pic;
        for (int i = 0; i < 50; i++)
            pic += ".PS\nbox wid " + std::to_string(0.5 + i * 0.05) + " \"" + std::to_string(i) + "\"\n.PE\n";
        write_text(dir.file("fifty.pic"), pic);
        ASSERT_EQ(std::system((at + "pic2plot -T cgm fifty.pic > fifty.cgm 2>/dev/null").c_str()), 0);
        EXPECT_EQ(expect_places_match_whole_reads(dir.file("fifty.cgm"), 50), 50);
        ++made;
    }
    if (std::system("command -v graph >/dev/null 2>&1 && command -v plot >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system((at + "echo '0 0 1 1 2 0' | graph -T meta > a.meta 2>/dev/null && "
                                    "echo '0 1 1 0 2 2' | graph -T meta > b.meta 2>/dev/null && "
                                    "plot -T cgm a.meta b.meta > plot_2pages.cgm 2>/dev/null")
                                  .c_str()),
                  0);
        EXPECT_EQ(expect_places_match_whole_reads(dir.file("plot_2pages.cgm"), 2), 2);
        ++made;
    }
    if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system((at + "gnuplot -e \"set terminal cgm; set output 'pages.cgm'; plot sin(x); "
                                    "plot cos(x) with points; splot x*y\" 2>/dev/null")
                                  .c_str()),
                  0);
        // gnuplot writes each plot as a metafile of its own, joined end to
        // end: the three are the document's three pictures.
        EXPECT_EQ(expect_places_match_whole_reads(dir.file("pages.cgm"), 3), 3);
        ++made;
    }
    if (made == 0) GTEST_SKIP() << "none of pic2plot, plot and gnuplot is installed";
}

}  // namespace

namespace {

// gnuplot's multi-page output, three plots written as three metafiles joined
// end to end: each page draws as the plot written alone draws.
TEST(RenderRun, GnuplotPagesDrawAsEachPlotAlone) {
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    TestDir dir;
    const char* plots[3] = {"plot sin(x)", "plot cos(x) with points", "splot x*y"};
    std::string all = "set terminal cgm; set output 'pages.cgm'";
    for (int i = 0; i < 3; i++) {
        all += std::string("; ") + plots[i];
        const std::string alone =
            "set terminal cgm; set output 'p" + std::to_string(i + 1) + ".cgm'; " + plots[i];
        ASSERT_EQ(
            std::system(
                ("cd '" + dir.path().string() + "' && gnuplot -e \"" + alone + "\" 2>/dev/null").c_str()),
            0);
    }
    ASSERT_EQ(
        std::system(("cd '" + dir.path().string() + "' && gnuplot -e \"" + all + "\" 2>/dev/null").c_str()),
        0);
    std::vector<std::uint32_t> pages[3];
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        RasterRun page, alone;
        page.params.picture_number = n;
        alone.params.picture_number = 1;
        EXPECT_EQ(page.run_file(dir.file("pages.cgm")), RENDER_OK);
        EXPECT_EQ(alone.run_file(dir.file("p" + std::to_string(n) + ".cgm")), RENDER_OK);
        EXPECT_EQ(page.drawn, std::vector<long>{n});
        EXPECT_EQ(page.count, 3);
        pages[n - 1] = pixels_of(page.dc);
        EXPECT_TRUE(pages[n - 1] == pixels_of(alone.dc));
    }
    EXPECT_FALSE(pages[0] == pages[1]);
    EXPECT_FALSE(pages[1] == pages[2]);
}

}  // namespace
