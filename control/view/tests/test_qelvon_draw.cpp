// Painting the control: the kept picture, partial paints, thumb tracking,
// suspended drawing, pictures beyond the count and a busy interpreter, with a
// counting run in place of the interpreter; then real runs on corpus files.
// The device record names a member "slots": read it before Qt's macros.
#include "devices/screen/win_device.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/dara_cvt.h"
#include "base/install_paths.h"
#include "control/document/qelvon_structures.h"
#include "control/object/qelvon_ctrl.h"
#include "control/object/qelvon_lock.h"
#include "control/object/qelvon_members.h"
#include "control/testing/qelvon_test_env.h"
#include "interpreter/testing/cgm_builder.h"
#include "platform/ui/ui_message.h"
#include "tests/support/http_server.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_qelvon_draw {

namespace {

// The counting run: pictures 1 to `pictures` are "drawn" (the target is
// filled black); the run answers `result`.
struct CountingRun {
    int calls = 0;
    int result = 0;
    long pictures = 2;
    RenderParams last{};
    int size[2] = {};
};
CountingRun g_count;

int counting_run(const char16_t*, const char16_t*, const char16_t*, const int size[2], const int[2],
                 render_structure_fn, RenderParams* p) {
    ++g_count.calls;
    g_count.size[0] = size[0], g_count.size[1] = size[1];
    if (p->picture_count_out) *p->picture_count_out = g_count.pictures;
    if (p->picture_number >= 1 && p->picture_number <= g_count.pictures) {
        p->picture_drawn = 1;
        auto* host = static_cast<win_host*>(p->host);
        gdi_bit_blt(host->target, 0, 0, size[0], size[1], nullptr, 0, 0, GDI_BLACKNESS);
        if (!p->picture_name) {
            auto* name = static_cast<char16_t*>(std::malloc(4 * sizeof(char16_t)));
            std::memcpy(name, u"pic", 4 * sizeof(char16_t));
            p->picture_name = name;
        }
    }
    g_count.last = *p;
    return g_count.result;
}

// A run that, once it drew, spins a loop of its own for 40 ms, as a modal box
// shown during a run does, and draws again afterwards: what is due then
// (the test's commands) is delivered while the run is on the stack.
int g_nested_loops = 0;
int nested_loop_run(const char16_t* file, const char16_t* work, const char16_t* fonts, const int size[2],
                    const int dpi[2], render_structure_fn notify, RenderParams* p) {
    const int rc = counting_run(file, work, fonts, size, dpi, notify, p);
    QEventLoop loop;
    QTimer::singleShot(40, &loop, &QEventLoop::quit);
    loop.exec();
    ++g_nested_loops;
    // The run still uses its target and its control.
    auto* host = static_cast<win_host*>(p->host);
    gdi_bit_blt(host->target, 0, 0, size[0], size[1], nullptr, 0, 0, GDI_BLACKNESS);
    if (p->escape_probe) p->escape_probe(p->escape_context);
    return rc;
}

// A run that asks the Esc test what it saw while events of every kind are
// pending: a timer, a posted key press, a posted paint request.
struct EscapeSeen {
    int before_send = -1, after_send = -1;
    bool timer_fired_during_run = false;
};
EscapeSeen g_escape;
bool g_timer_fired = false;
int escape_run(const char16_t* file, const char16_t* work, const char16_t* fonts, const int size[2],
               const int dpi[2], render_structure_fn notify, RenderParams* p) {
    const int rc = counting_run(file, work, fonts, size, dpi, notify, p);
    auto* control = static_cast<CQelvonCtrl*>(p->escape_context);
    QWidget* window = control->m_window;
    QTimer::singleShot(0, [] { g_timer_fired = true; });
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
    window->update();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15) {
    }
    g_escape.before_send = p->escape_probe(p->escape_context);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &esc);
    g_escape.after_send = p->escape_probe(p->escape_context);
    g_escape.timer_fired_during_run = g_timer_fired;
    return rc;
}

class Recorder final : public com_dispatch, private com_refcount {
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
        if (dispid == EVENT_OnBeginDraw || dispid == EVENT_OnEndDraw)
            events += dispid == EVENT_OnBeginDraw ? 'B' : 'E';
        return COM_S_OK;
    }
    const com_member_table& members() const override { return qelvon_member_table(); }
    std::string events;
};

const std::string kSmallCgm =
    "BEGMF 'small';\nMFVERSION 1;\nMFELEMLIST 'DRAWINGPLUS';\nBEGPIC 'one';\nVDCEXT 0 0 200 100;\n"
    "BEGPICBODY;\nLINE 0 0 200 100;\nENDPIC;\nENDMF;\n";

// The colours of a context's pixels, row by row.
std::vector<std::uint32_t> rgb_pixels(gdi_dc* dc) {
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* p = gdi_dc_pixels(dc, &w, &h, &stride);
    std::vector<std::uint32_t> out;
    for (int y = 0; p && y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(p[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
    return out;
}

class QelvonDrawTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        g_count = CountingRun{};
    }
    void TearDown() override {
        qelvon_set_render_run(nullptr);
        if (c) c->unadvise(cookie);
        c.reset();
        top.reset();
        QelvonTest::TearDown();
    }
    // A control activated in a window of w x h, its events recorded.
    void show(int w, int h) {
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        top = std::make_unique<QWidget>();
        top->resize(w, h);
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, w, h});
        top->show();
        rec = com_ptr<Recorder>(new Recorder(), false);
        c->advise(rec.get(), &cookie);
    }
    com_result put(const char16_t* name, com_variant v, com_error_info* error = nullptr) {
        com_args args{std::move(v)};
        com_error_info e;
        return com_invoke_by_name(c.get(), name, DISPATCH_PROPERTYPUT, args, nullptr, error ? error : &e);
    }
    com_variant get(const char16_t* name) {
        com_args args;
        com_variant v;
        com_error_info e;
        com_invoke_by_name(c.get(), name, DISPATCH_PROPERTYGET, args, &v, &e);
        return v;
    }
    void refresh() {
        com_args args;
        com_error_info e;
        com_invoke_by_name(c.get(), u"Refresh", DISPATCH_METHOD, args, nullptr, &e);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    gdi_dc* paint() { return c->PaintWindow({0, 0, top->width(), top->height()}); }
    // Delivers what is due for a while (commands deferred past a run come
    // within a few milliseconds of its end).
    void settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
    com_ptr<Recorder> rec;
    std::uint32_t cookie = 0;
};

}  // namespace

TEST_F(QelvonDrawTest, KeptPictureServesTheUnchangedView) {
    qelvon_set_render_run(&counting_run);
    show(200, 100);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    EXPECT_EQ(g_count.calls, 1);
    EXPECT_EQ(c->m_bDirty, 0);
    // The run fills the window (the output one pixel larger, as the run
    // expects) with the view fitted at the open, in VDC, and fit mode 4.
    EXPECT_EQ(g_count.size[0], 201);
    EXPECT_EQ(g_count.size[1], 101);
    EXPECT_EQ(g_count.last.fit_mode, RENDER_FIT_WINDOW);
    EXPECT_EQ(g_count.last.relative, 0);
    EXPECT_FLOAT_EQ(g_count.last.window_right, static_cast<float>(c->m_view.x1));
    gdi_dc* dc = paint();
    EXPECT_EQ(g_count.calls, 1);  // the second paint runs no interpreter
    EXPECT_EQ(rec->events, "BEBE");
    EXPECT_EQ(gdi_get_pixel(dc, 199, 99), 0u);  // the kept (black) picture
    EXPECT_EQ(com_variant_describe(get(u"PictureName")), "BSTR \"pic\"");
    EXPECT_EQ(get(u"NumberPictures").as_i4(), 2);

    // A paint of part of the window while dirty runs and stays dirty.
    refresh();
    EXPECT_EQ(c->m_bDirty, 1);
    c->PaintWindow({0, 0, 10, 10});
    EXPECT_EQ(g_count.calls, 2);
    EXPECT_EQ(c->m_bDirty, 1);

    // While a thumb is dragged the paint is white and runs nothing; the
    // events still come in pairs.
    c->m_bThumbTracking = 1;
    rec->events.clear();
    dc = paint();
    EXPECT_EQ(g_count.calls, 2);
    EXPECT_EQ(rec->events, "BE");
    EXPECT_EQ(gdi_get_pixel(dc, 5, 5), 0xFFFFFFu);
    c->m_bThumbTracking = 0;
}

TEST_F(QelvonDrawTest, EndedEarlySuspendsUntilRefreshAndPicturesStepBack) {
    qelvon_set_render_run(&counting_run);
    show(120, 80);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    g_count.result = RENDER_ENDED_EARLY;
    paint();
    EXPECT_EQ(c->m_bBusy, 1);
    EXPECT_EQ(c->m_bDirty, 1);  // a picture that ended early is not kept
    rec->events.clear();
    paint();
    EXPECT_EQ(g_count.calls, 1);
    EXPECT_EQ(rec->events, "");
    g_count.result = RENDER_OK;
    refresh();
    EXPECT_EQ(c->m_bBusy, 0);
    paint();
    EXPECT_EQ(g_count.calls, 2);
    EXPECT_EQ(c->m_bDirty, 0);

    // A picture number beyond the count steps back by one per paint until
    // a picture is drawn.
    ASSERT_EQ(put(u"PictureNum", com_variant::i4(4)), COM_S_OK);
    refresh();
    const int want[] = {3, 2, 2, 2};
    for (int n : want) {
        paint();
        EXPECT_EQ(c->m_nPicture, n);
    }
    EXPECT_EQ(g_count.calls, 5);  // the picture drawn at 2 is kept
}

TEST_F(QelvonDrawTest, ABusyInterpreterRunsNothingAndPaintsLater) {
    qelvon_set_render_run(&counting_run);
    show(120, 80);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    ASSERT_TRUE(qelvon_interpreter_lock().acquire());
    rec->events.clear();
    paint();
    EXPECT_EQ(g_count.calls, 0);
    EXPECT_EQ(c->m_bDirty, 1);
    EXPECT_EQ(rec->events, "BE");
    qelvon_interpreter_lock().release();
    // The window is invalidated again once the lock is free.
    QElapsedTimer t;
    t.start();
    while (g_count.calls == 0 && t.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(g_count.calls, 1);
}

TEST_F(QelvonDrawTest, TheEscapeTestDeliversNoEvent) {
    qelvon_set_render_run(&escape_run);
    show(120, 80);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    g_escape = EscapeSeen{};
    g_timer_fired = false;
    paint();
    // Nothing pending was delivered; an Esc sent to the window is seen.
    EXPECT_EQ(g_escape.before_send, 0);
    EXPECT_EQ(g_escape.after_send, 1);
    EXPECT_FALSE(g_escape.timer_fired_during_run);
    QApplication::processEvents();
    EXPECT_TRUE(g_timer_fired);
}

// Commands that close, replace or destroy the document, reached while a run
// of the control is on the stack (from a loop a modal box runs), wait until
// the run has returned.
TEST_F(QelvonDrawTest, CommandsReachedDuringARunWaitForItsEnd) {
    CgmBuilder b;
    b.begin_metafile();
    for (const char* name : {"p1", "p2"}) {
        b.begin_picture(name).begin_picture_body();
        b.element(4, 1, CgmParams().i16(0).i16(100).i16(500).i16(600));
        b.end_picture();
    }
    b.end_metafile();
    const std::string two = write("two.cgm", std::string(b.bytes().begin(), b.bytes().end()));
    const std::string other = write("other.cgm", kSmallCgm);
    // The modified file is not saved at the close.
    ui_scripted_backend boxes;
    boxes.answers.assign(8, UI_IDNO);
    ui_set_backend(&boxes);
    struct Case {
        const char* name;
        std::function<void()> command;
        std::function<void(CQelvonCtrl*)> after;
    };
    const std::vector<Case> cases = {
        {"FileName put", [&] { put(u"FileName", com_variant::string(cvt_to_utf16(other))); },
         [&](CQelvonCtrl* ctl) { EXPECT_EQ(cvt_to_utf8(ctl->m_strFileName), other); }},
        {"DeletePicture",
         [&] {
             com_args args{com_variant::i4(1)};
             com_variant v;
             com_error_info e;
             com_invoke_by_name(c.get(), u"DeletePicture", DISPATCH_METHOD, args, &v, &e);
         },
         [&](CQelvonCtrl* ctl) { EXPECT_NE(cvt_to_utf8(ctl->m_strFileName), two); }},
        {"close", [&] { c->close(); }, [](CQelvonCtrl* ctl) { EXPECT_EQ(ctl->m_window, nullptr); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qelvon_set_render_run(&counting_run);
        show(120, 80);
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(two))), COM_S_OK);
        paint();
        ASSERT_EQ(c->m_nPictures, 2);
        refresh();
        qelvon_set_render_run(&nested_loop_run);
        g_nested_loops = 0;
        CQelvonCtrl* ctl = c.get();
        QTimer::singleShot(0, [&] { k.command(); });
        // While the run is on the stack nothing has changed.
        QTimer::singleShot(20, [&] {
            EXPECT_NE(ctl->m_window, nullptr);
            EXPECT_EQ(cvt_to_utf8(ctl->m_strFileName), two);
        });
        paint();
        EXPECT_EQ(g_nested_loops, 1);
        settle();
        k.after(ctl);
        qelvon_set_render_run(nullptr);
        c->unadvise(cookie);
        c.reset();
        top.reset();
    }

    // The last reference given up during the run: the control goes after it.
    qelvon_set_render_run(&counting_run);
    show(120, 80);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(two))), COM_S_OK);
    c->unadvise(cookie);
    qelvon_set_render_run(&nested_loop_run);
    const long objects = com_module_count();
    CQelvonCtrl* ctl = c.get();
    QTimer::singleShot(0, [&] { c.reset(); });
    ctl->PaintWindow({0, 0, 120, 80});
    EXPECT_EQ(com_module_count(), objects);
    settle();
    EXPECT_EQ(com_module_count(), objects - 1);
    top.reset();
    ui_set_backend(nullptr);
}

// The window closed by a timer that falls due during a slow picture's run:
// the run dispatches nothing, so the close comes after it.
TEST_F(QelvonDrawTest, CloseDueDuringASlowRunComesAfterIt) {
    std::string slow =
        "BEGMF 'slow';\nMFVERSION 1;\nMFELEMLIST 'DRAWINGPLUS';\nBEGPIC 'one';\nVDCEXT 0 0 1000 1000;\n"
        "BEGPICBODY;\n";
    for (int i = 0; i < 40000; ++i)
        slow += "LINE " + std::to_string(i % 1000) + " 0 " + std::to_string(999 - i % 1000) + " 1000;\n";
    slow += "ENDPIC;\nENDMF;\n";
    show(300, 200);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("slow.cgm", slow)))), COM_S_OK);
    QApplication::processEvents();
    rec->events.clear();
    QElapsedTimer t;
    t.start();
    bool closed_during_paint = false;
    QTimer::singleShot(1, [&] {
        closed_during_paint = c->m_bInPaint != 0;
        c->unadvise(cookie);
        c->close();
        c.reset();
        top.reset();
    });
    refresh();
    top->repaint();
    const qint64 run_ms = t.elapsed();
    EXPECT_EQ(rec->events, "BE");
    EXPECT_GT(run_ms, 10) << "the picture drew too fast to have a timer fall due";
    QApplication::processEvents();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_FALSE(closed_during_paint);
}

TEST_F(QelvonDrawTest, ZeroSizesPaintWhiteAndLeaveTheViewAlone) {
    qelvon_set_render_run(&counting_run);
    show(100, 60);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    c->m_view = {0.5, 1, 0.5, 0};  // no width
    gdi_dc* dc = paint();
    EXPECT_EQ(g_count.calls, 0);
    EXPECT_EQ(gdi_get_pixel(dc, 50, 30), 0xFFFFFFu);
    EXPECT_EQ(c->m_view.x1, 0.5);
    EXPECT_EQ(c->m_view.x2, 0.5);
    c->m_view = {1, 1, 0, 0};
    c->set_rect({0, 0, 0, 0});
    EXPECT_EQ(paint(), nullptr);
    EXPECT_EQ(g_count.calls, 0);
}

TEST_F(QelvonDrawTest, KeptPictureIsCopiedWithTheBoundsSize) {
    qelvon_set_render_run(&counting_run);
    show(100, 60);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    const gdi_surface_desc desc{300, 200, 96, 96, 0, 0};
    QelvonDcPtr from(gdi_create_image_dc(&desc)), to(gdi_create_image_dc(&desc));
    const gdi_rect bounds{50, 40, 250, 140};
    gdi_bit_blt(from.get(), 50, 40, 200, 100, nullptr, 0, 0, GDI_BLACKNESS);
    c->SaveScreenBitmap(from.get(), bounds);
    ASSERT_TRUE(c->m_bmpScreen);
    c->m_bDirty = 0;
    c->OnDraw(to.get(), bounds, bounds);
    EXPECT_EQ(gdi_get_pixel(to.get(), 50, 40), 0u);
    EXPECT_EQ(gdi_get_pixel(to.get(), 249, 139), 0u);
    EXPECT_EQ(gdi_get_pixel(to.get(), 250, 140), 0xFFFFFFu);
    EXPECT_EQ(gdi_get_pixel(to.get(), 49, 39), 0xFFFFFFu);
    EXPECT_EQ(g_count.calls, 0);
}

// The picture drawn whole on the window is kept in the window's own pixels;
// it is copied out before anything draws over them, and a scroll of the
// view gives it up without a copy.
TEST_F(QelvonDrawTest, KeptPictureSharesTheWindowUntilDrawnOver) {
    qelvon_set_render_run(&counting_run);
    show(200, 100);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    EXPECT_EQ(c->m_bDirty, 0);
    EXPECT_TRUE(c->m_keptInWindow);
    EXPECT_FALSE(c->m_bmpScreen);  // no copy made

    // The hover, the tip and the outlines draw through the site: a copy first.
    ASSERT_EQ(c->m_pStructureSite->client_dc(), c->m_dcWindow.get());
    EXPECT_FALSE(c->m_keptInWindow);
    ASSERT_TRUE(c->m_bmpScreen);
    gdi_bit_blt(c->m_dcWindow.get(), 0, 0, 200, 100, nullptr, 0, 0, GDI_WHITENESS);
    EXPECT_EQ(gdi_get_pixel(c->m_bmpScreen.get(), 100, 50), 0u);
    // A paint of a window that lost the picture takes it from the copy.
    c->m_windowHoldsPicture = false;
    gdi_dc* dc = paint();
    EXPECT_EQ(g_count.calls, 1);
    EXPECT_EQ(gdi_get_pixel(dc, 100, 50), 0u);

    // Another context gets the picture from the window's pixels while they
    // hold it.
    refresh();
    paint();
    EXPECT_EQ(g_count.calls, 2);
    ASSERT_TRUE(c->m_keptInWindow);
    const gdi_surface_desc desc{200, 100, 96, 96, 0, 0};
    QelvonDcPtr other(gdi_create_image_dc(&desc));
    c->OnDraw(other.get(), {0, 0, 200, 100}, {0, 0, 200, 100});
    EXPECT_EQ(g_count.calls, 2);
    EXPECT_EQ(gdi_get_pixel(other.get(), 100, 50), 0u);

    // A scroll of the view: the picture is of the old view, nothing copied.
    c->m_bmpScreen.reset();
    c->ScrollViewBy(0, 10);
    EXPECT_FALSE(c->m_keptInWindow);
    EXPECT_FALSE(c->m_bmpScreen);
    EXPECT_EQ(c->m_bDirty, 1);
}

// A paint of part of the window while dirty draws that part only; the
// next whole paint draws everything again.
TEST_F(QelvonDrawTest, PartialPaintDrawsOnlyItsPart) {
    qelvon_set_render_run(&counting_run);
    show(200, 100);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    refresh();
    gdi_dc* dc = c->m_dcWindow.get();
    gdi_bit_blt(dc, 0, 0, 200, 100, nullptr, 0, 0, GDI_WHITENESS);
    c->PaintWindow({0, 60, 200, 100});
    EXPECT_EQ(g_count.calls, 2);
    EXPECT_EQ(gdi_get_pixel(dc, 0, 60), 0u);
    EXPECT_EQ(gdi_get_pixel(dc, 199, 99), 0u);
    EXPECT_EQ(gdi_get_pixel(dc, 100, 59), 0xFFFFFFu);
    EXPECT_EQ(gdi_get_pixel(dc, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(c->m_bDirty, 1);
    dc = paint();
    EXPECT_EQ(g_count.calls, 3);
    EXPECT_EQ(gdi_get_pixel(dc, 0, 0), 0u);
    EXPECT_EQ(gdi_get_pixel(dc, 100, 59), 0u);
}

// ---- Real runs ----

namespace {

// A binary metafile of one picture with one object whose view context
// touches x = 0.
std::vector<std::uint8_t> view_context_fixture() {
    CgmBuilder b;
    b.begin_metafile().begin_picture("p1").begin_picture_body();
    b.element(0, 21, CgmParams().str("edge").str("grobject").i16(1));
    CgmParams sdr;
    sdr.i16(16).i16(4).i16(0).i16(100).i16(500).i16(600);
    b.element(9, 1,
              CgmParams().str("viewcontext").u8(static_cast<unsigned>(sdr.data().size())).bytes(sdr.data()));
    b.element(0, 22);
    b.element(4, 1, CgmParams().i16(0).i16(100).i16(500).i16(600));
    b.element(0, 23);
    b.end_picture().end_metafile();
    return b.bytes();
}

// Two pictures of the same extent, each with the object "edge": "p1" a
// line, "p2" the whole extent filled.
std::vector<std::uint8_t> two_picture_fixture() {
    CgmBuilder b;
    b.begin_metafile();
    for (const char* name : {"p1", "p2"}) {
        const bool filled = name[1] == '2';
        b.begin_picture(name);
        b.element(2, 6, CgmParams().i16(0).i16(0).i16(1000).i16(1000));  // VDC EXTENT
        b.begin_picture_body();
        b.element(0, 21, CgmParams().str("edge").str("grobject").i16(1));
        b.element(0, 22);
        if (filled) {
            b.element(5, 22, CgmParams().i16(1));                             // INTERIOR STYLE solid
            b.element(4, 11, CgmParams().i16(0).i16(0).i16(1000).i16(1000));  // RECTANGLE
        } else {
            b.element(4, 1, CgmParams().i16(0).i16(0).i16(1000).i16(1000));  // POLYLINE
        }
        b.element(0, 23);
        b.end_picture();
    }
    b.end_metafile();
    return b.bytes();
}

// The share of pixels of `a` that differ by more than `tolerance` in a
// channel from every pixel of `b` within one pixel of the same place.
double differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int w, int h,
                 int tolerance) {
    auto close = [tolerance](std::uint32_t p, std::uint32_t q) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((p >> s) & 255) - static_cast<int>((q >> s) & 255)) > tolerance)
                return false;
        return true;
    };
    long bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool ok = false;
            for (int dy = -1; dy <= 1 && !ok; ++dy)
                for (int dx = -1; dx <= 1 && !ok; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h) ok = close(a[y * w + x], b[yy * w + xx]);
                }
            bad += !ok;
        }
    return static_cast<double>(bad) / (static_cast<double>(w) * h);
}

}  // namespace

TEST_F(QelvonDrawTest, FindRunFitsTheViewToTheObject) {
    show(400, 300);
    const std::string path = (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/col_disassembly.cgm");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing the corpus file " << path;
    std::u16string error;
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(path), &error), 0);
    const QelvonBox whole = c->m_extent;
    // A followed link leaves its address pending.
    qelvon_app().g_strPendingLink = cvt_to_utf16(path) + u"#id(DETI_B,view_context)";
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(path), &error), 0);
    EXPECT_EQ(c->m_objectSel.kind, QELVON_OBJSEL_ID);
    EXPECT_EQ(c->m_objectSel.id, u"deti_b");
    EXPECT_EQ(c->m_bViewPercent, 0);
    const QelvonBox v = c->m_view;
    EXPECT_EQ(c->m_extent.x1, v.x1);
    EXPECT_EQ(c->m_extent.y2, v.y2);
    // DETI_B's box: smaller than the picture, inside it, in its direction.
    EXPECT_EQ(v.x1 > v.x2, whole.x1 > whole.x2);
    EXPECT_EQ(v.y1 > v.y2, whole.y1 > whole.y2);
    EXPECT_LT(std::fabs(v.x1 - v.x2), std::fabs(whole.x1 - whole.x2));
    EXPECT_GT(std::fabs(v.x1 - v.x2), 0);
    EXPECT_GE(std::min(v.x1, v.x2), std::min(whole.x1, whole.x2));
    EXPECT_LE(std::max(v.y1, v.y2), std::max(whole.y1, whole.y2));
    EXPECT_EQ(c->m_objectRect[0], static_cast<float>(v.x2));  // left, bottom, right, top

    // An object whose box touches x = 0 is found.
    const std::vector<std::uint8_t> bytes = view_context_fixture();
    const std::string edge = write("edge.cgm", std::string(bytes.begin(), bytes.end()));
    qelvon_app().g_strPendingLink = cvt_to_utf16(edge) + u"#id(edge,view_context)";
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(edge), &error), 0);
    EXPECT_EQ(c->m_bViewPercent, 0);
    EXPECT_EQ(c->m_view.x1, 500);
    EXPECT_EQ(c->m_view.y1, 600);
    EXPECT_EQ(c->m_view.x2, 0);
    EXPECT_EQ(c->m_view.y2, 100);
}

// A picture part names a picture by its id or number; an empty one
// (".edge", "pictid()") names none, and the run draws the current picture.
TEST_F(QelvonDrawTest, PicturePartsSelectThePictureAndAnEmptyOneSelectsNone) {
    show(200, 200);
    const std::vector<std::uint8_t> bytes = two_picture_fixture();
    const std::string path = write("two.cgm", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    struct Case {
        const char16_t* fragment;
        const char16_t* drawn;
    };
    const Case cases[] = {
        {u".edge", u"p1"},      {u"p2.edge", u"p2"},     {u"pictid().id(edge)", u"p1"},
        {u"pictid(p2)", u"p2"}, {u"pictseqno()", u"p1"}, {u"pictseqno(2)", u"p2"},
        {u"pictid(p1)", u"p1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(cvt_to_utf8(k.fragment));
        com_args args{com_variant::string(k.fragment)};
        com_variant answer;
        com_error_info e;
        ASSERT_EQ(com_invoke_by_name(c.get(), u"HighlightObject", DISPATCH_METHOD, args, &answer, &e),
                  COM_S_OK);
        refresh();
        gdi_dc* dc = paint();
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(get(u"PictureName").as_string(), k.drawn);
        // "p2" is filled, "p1" a line.
        long black = 0;
        for (int y = 0; y < 200; y += 4)
            for (int x = 0; x < 200; x += 4) black += (gdi_get_pixel(dc, x, y) & 0xFFFFFF) == 0;
        if (std::u16string(k.drawn) == u"p2")
            EXPECT_GT(black, 50 * 50 / 2);
        else
            EXPECT_LT(black, 50 * 50 / 10);
    }
    // A followed link whose picture part is empty looks for its object in the first picture.
    qelvon_app().g_strPendingLink = cvt_to_utf16(path) + u"#pictid().id(edge,view_context)";
    std::u16string error;
    ASSERT_EQ(c->LoadFile(cvt_to_utf16(path), &error), 0);
    EXPECT_EQ(c->m_bViewPercent, 0);
}

TEST_F(QelvonDrawTest, GrabMatchesCgmrender) {
    const std::string path = (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing the corpus file " << path;
    // A client in the picture's proportions.
    show(10, 10);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    const int w = 640;
    const int h = static_cast<int>(
        std::lround(w * std::fabs((c->m_extent.y1 - c->m_extent.y2) / (c->m_extent.x1 - c->m_extent.x2))));
    top->resize(w, h);
    c->set_rect({0, 0, w, h});
    gdi_dc* dc = paint();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(c->m_bBusy, 0);
    const std::string mine = dir.file("control.png"), theirs = dir.file("cgmrender.png");
    ASSERT_TRUE(gdi_save_png(dc, mine.c_str()));
    QProcess render;
    render.start(QString::fromUtf8(CGMRENDER),
                 {QStringLiteral("--size"), QString("%1x%2").arg(w).arg(h), QStringLiteral("-o"),
                  QString::fromStdString(theirs), QString::fromStdString(path)});
    ASSERT_TRUE(render.waitForFinished(30000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
    std::vector<std::uint32_t> a, b;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    ASSERT_TRUE(gdi_read_png(mine.c_str(), &a, &aw, &ah));
    ASSERT_TRUE(gdi_read_png(theirs.c_str(), &b, &bw, &bh));
    ASSERT_EQ(aw, bw);
    ASSERT_EQ(ah, bh);
    EXPECT_LT(differing(a, b, aw, ah, 24), 0.01);
}

// The strip a scroll uncovers is drawn as a whole paint of the new view
// draws it (its run is clipped to the strip, and lines away from it are
// left out).
TEST_F(QelvonDrawTest, ScrolledStripMatchesAWholePaint) {
    int files = 0;
    for (const char* name : {"/grexchange/techdraw.cgm", "/grexchange/col_disassembly.cgm"}) {
        const std::string path = std::string(LUMBREL_CORPUS_DIR) + name;
        if (!std::filesystem::exists(path)) continue;
        ++files;
        show(400, 300);
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
        ASSERT_NE(paint(), nullptr);
        c->Zoom(u"up");
        ASSERT_NE(paint(), nullptr);
        const QelvonSize client = c->ClientRectSize();
        const int w = client.cx, h = client.cy;
        ASSERT_GT(w, 80);
        ASSERT_GT(h, 80);
        const std::pair<int, int> steps[] = {{0, 40}, {0, -40}, {40, 0}, {-40, 0}, {0, 40}};
        for (auto [dx, dy] : steps) {
            c->ScrollViewBy(dx, dy);
            // The strip ScrollViewBy uncovers.
            gdi_rect strip{0, 0, w, h};
            if (dy > 0) strip.bottom = dy;
            if (dy < 0) strip.top = h + dy;
            if (dx > 0) strip.left = w - dx;
            if (dx < 0) strip.right = -dx;
            gdi_dc* dc = c->PaintWindow(strip);
            ASSERT_NE(dc, nullptr);
            std::vector<gdi_color> drawn;
            for (int y = strip.top; y < strip.bottom; ++y)
                for (int x = strip.left; x < strip.right; ++x) drawn.push_back(gdi_get_pixel(dc, x, y));
            refresh();
            dc = paint();
            ASSERT_NE(dc, nullptr);
            long differ = 0;
            std::size_t i = 0;
            for (int y = strip.top; y < strip.bottom; ++y)
                for (int x = strip.left; x < strip.right; ++x, ++i)
                    differ += drawn[i] != gdi_get_pixel(dc, x, y);
            EXPECT_EQ(differ, 0) << name << " scrolled by " << dx << "," << dy;
        }
        c->unadvise(cookie);
        c.reset();
    }
    if (!files)
        GTEST_SKIP() << "missing the corpus files "
                     << (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm and col_disassembly.cgm");
}

namespace {

// A dense surface as the benchmark's, small: n x n quadrilaterals in turning
// colours, each a little skewed, over a VDC extent of 10 n, with a few lines
// across it.
std::vector<std::uint8_t> dense_fixture(int n) {
    CgmBuilder b;
    b.begin_metafile().begin_picture("surface");
    b.element(2, 6, CgmParams().i16(0).i16(0).i16(10 * n).i16(10 * n));  // VDC EXTENT
    b.begin_picture_body();
    b.element(5, 22, CgmParams().i16(1));  // INTERIOR STYLE solid
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            b.element(5, 23, CgmParams().u8(static_cast<unsigned>(1 + (i * 7 + j * 3) % 15)));  // FILL COLOUR
            const int x = 10 * i, y = 10 * j, s = (i + j) % 3;
            b.element(4, 7,
                      CgmParams()
                          .i16(x)
                          .i16(y + s)
                          .i16(x + 10)
                          .i16(y)
                          .i16(x + 10 + s)
                          .i16(y + 10)
                          .i16(x)
                          .i16(y + 10));  // POLYGON
        }
    b.element(5, 3, CgmParams().i16(3));  // LINE WIDTH
    for (int k = 0; k < 4; ++k)
        b.element(4, 1, CgmParams().i16(0).i16(k * 3 * n).i16(10 * n).i16(10 * n - k * 2 * n));  // POLYLINE
    b.end_picture().end_metafile();
    return b.bytes();
}

}  // namespace

// Every view after a sequence of zooms and pans, each drawn as the control
// draws it (a zoom whole, a pan as the strip it uncovers, its run clipped to
// the strip and leaving out what lies away from it, beside the pixels that
// moved), equals a whole redraw of that view.
TEST_F(QelvonDrawTest, ViewsAfterPansAndZoomsMatchAWholeRedraw) {
    std::vector<std::string> files;
    for (const char* dir : {LUMBREL_CORPUS_DIR, LUMBREL_SAMPLES_DIR}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (e.is_regular_file() && ext == ".cgm") files.push_back(e.path().string());
        }
    }
    const std::vector<std::uint8_t> dense = dense_fixture(120);
    files.push_back(write("dense.cgm", std::string(dense.begin(), dense.end())));
    struct Step {
        const char* what;
        int dx, dy;  // a pan, or a zoom when both are 0
    };
    const Step steps[] = {{"up", 0, 0},    {"pan", 0, 40}, {"pan", 40, 0}, {"up", 0, 0},   {"pan", 0, -40},
                          {"pan", -40, 0}, {"pan", 0, 40}, {"down", 0, 0}, {"pan", 40, 0}, {"pan", 0, -40}};
    const auto pixels = rgb_pixels;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        show(400, 300);
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
        ASSERT_NE(paint(), nullptr);
        const std::vector<std::uint32_t> first = pixels(paint());
        EXPECT_GT(std::count_if(first.begin(), first.end(), [](std::uint32_t p) { return p != 0xFFFFFFu; }),
                  static_cast<long>(path.find("dense") != std::string::npos ? first.size() / 2 : 0));
        for (const Step& s : steps) {
            if (!s.dx && !s.dy) c->Zoom(cvt_to_utf16(s.what));  // the bars may come or go
            const QelvonSize client = c->ClientRectSize();
            const int w = client.cx, h = client.cy;
            gdi_dc* dc = nullptr;
            gdi_rect strip{0, 0, w, h};
            if (!s.dx && !s.dy) {
                dc = paint();
            } else {
                c->ScrollViewBy(s.dx, s.dy);
                if (s.dy > 0) strip.bottom = s.dy;
                if (s.dy < 0) strip.top = h + s.dy;
                if (s.dx > 0) strip.left = w - s.dx;
                if (s.dx < 0) strip.right = -s.dx;
                dc = c->PaintWindow(strip);
            }
            ASSERT_NE(dc, nullptr);
            const std::vector<std::uint32_t> stepped = pixels(dc);
            refresh();
            const std::vector<std::uint32_t> whole = pixels(paint());
            ASSERT_EQ(stepped.size(), whole.size());
            long differ = 0;
            // The strip drawn now equals the whole redraw there exactly.
            for (int y = strip.top; y < strip.bottom; ++y)
                for (int x = strip.left; x < strip.right; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    differ += stepped[i] != whole[i];
                }
            EXPECT_EQ(differ, 0) << s.what << " " << s.dx << "," << s.dy;
            // The pixels moved with the view: the redraw places some edges a
            // pixel apart where a point falls on a pixel's half. (The seismic
            // sample's interpolated density background is laid out over the
            // samples in view: the control draws that picture whole.)
            EXPECT_LT(differing(stepped, whole, w, h, 0), 0.001) << s.what << " " << s.dx << "," << s.dy;
        }
        c->unadvise(cookie);
        c.reset();
    }
}

// A zoom shows the pixels of the view before it, stretched to where the new
// view shows them, at once and without a drawing run; the paint that follows
// draws the new view sharp, between OnBeginDraw and OnEndDraw, equal to a
// whole redraw.
TEST_F(QelvonDrawTest, ZoomShowsTheStretchedPictureFirst) {
    const std::vector<std::uint8_t> dense = dense_fixture(60);
    const std::string path = write("dense.cgm", std::string(dense.begin(), dense.end()));
    const auto pixels = [](gdi_dc* dc, int* w, int* h) {
        int stride = 0;
        const std::uint32_t* p = gdi_dc_pixels(dc, w, h, &stride);
        std::vector<std::uint32_t> out;
        for (int y = 0; p && y < *h; ++y)
            for (int x = 0; x < *w; ++x)
                out.push_back(p[static_cast<std::size_t>(y) * stride + x] & 0xFFFFFFu);
        return out;
    };
    for (const char16_t* step : {u"up", u"down", u"150"}) {
        show(400, 300);
        c->m_previewAfterMs = 0;  // however fast this machine draws
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
        ASSERT_NE(paint(), nullptr);
        if (std::u16string(step) == u"down") {  // from a view zoomed in (with bars)
            c->Zoom(u"up");
            ASSERT_NE(paint(), nullptr);
            refresh();  // the fitted view is not one shown before any more
            ASSERT_NE(paint(), nullptr);
        }
        int w0 = 0, h0 = 0;
        const std::vector<std::uint32_t> before = pixels(c->m_dcWindow.get(), &w0, &h0);
        float vx = 0, vy = 0;
        c->ClientToVdc(&vx, &vy, w0 / 2, h0 / 2);
        rec->events.clear();
        c->Zoom(step);
        EXPECT_EQ(rec->events, "");  // no drawing run
        EXPECT_EQ(c->m_bDirty, 1);
        int w = 0, h = 0;
        const std::vector<std::uint32_t> first = pixels(c->m_dcWindow.get(), &w, &h);
        const QelvonSize client = c->ClientRectSize();
        ASSERT_EQ(w, client.cx);
        ASSERT_EQ(h, client.cy);
        // The old centre's pixel is where the new view shows that point.
        QelvonPoint at{};
        c->VdcToClient(&at, vx, vy);
        ASSERT_TRUE(at.x > 0 && at.x < w && at.y > 0 && at.y < h);
        long same = 0, seen = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx, ++seen)
                same += first[static_cast<std::size_t>(at.y + dy) * w + at.x + dx] ==
                        before[static_cast<std::size_t>(h0 / 2) * w0 + w0 / 2];
        EXPECT_GT(same, 0);
        EXPECT_NE(first, std::vector<std::uint32_t>(first.size(), 0xFFFFFFu));
        // The sharp drawing, then a whole redraw of the same view.
        gdi_dc* dc = paint();
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(rec->events, "BE");
        const std::vector<std::uint32_t> sharp = pixels(dc, &w, &h);
        refresh();
        const std::vector<std::uint32_t> whole = pixels(paint(), &w, &h);
        EXPECT_TRUE(sharp == whole);
        c->unadvise(cookie);
        c.reset();
    }
    // A view drawn within a frame gets no stretched picture first.
    show(400, 300);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    c->m_previewAfterMs = 1e9;
    int w = 0, h = 0;
    const std::vector<std::uint32_t> before = pixels(c->m_dcWindow.get(), &w, &h);
    c->Zoom(u"up");
    int w2 = 0, h2 = 0;
    const std::vector<std::uint32_t> after = pixels(c->m_dcWindow.get(), &w2, &h2);
    EXPECT_TRUE(before == after);
}

namespace {

int g_real_runs = 0;
int counted_real_run(const char16_t* file, const char16_t* work, const char16_t* fonts, const int size[2],
                     const int dpi[2], render_structure_fn notify, RenderParams* p) {
    ++g_real_runs;
    return render_run_w(file, work, fonts, size, dpi, notify, p);
}

}  // namespace

// A zoom (or a turn) back to a view shown a moment ago copies its picture
// instead of running the interpreter, at once (no stretched picture first)
// and equal to a whole redraw; a Refresh, a change of the file on disk or of
// a colour setting, and a picture with hotspots are drawn anew.
TEST_F(QelvonDrawTest, AZoomBackToAViewShownBeforeCopiesItsPicture) {
    qelvon_set_render_run(&counted_real_run);
    const std::vector<std::uint8_t> dense = dense_fixture(60);
    const std::string path = write("dense.cgm", std::string(dense.begin(), dense.end()));
    show(400, 300);
    c->m_previewAfterMs = 0;  // however fast this machine draws
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    g_real_runs = 0;
    const std::vector<std::uint32_t> fitted = rgb_pixels(paint());
    c->Zoom(u"up");
    const std::vector<std::uint32_t> zoomed = rgb_pixels(paint());
    ASSERT_EQ(g_real_runs, 2);
    // Back and forth: no run, no stretched picture, the pictures as drawn.
    for (int i = 0; i < 4; ++i) {
        const char16_t* step = i % 2 ? u"up" : u"down";
        rec->events.clear();
        c->Zoom(step);
        const std::vector<std::uint32_t> before_paint = rgb_pixels(c->m_dcWindow.get());
        EXPECT_EQ(rgb_pixels(paint()), i % 2 ? zoomed : fitted) << i;
        EXPECT_EQ(rec->events, "BE");
        EXPECT_NE(before_paint, i % 2 ? zoomed : fitted) << "a stretched picture was shown";
    }
    EXPECT_EQ(g_real_runs, 2);
    EXPECT_EQ(c->m_viewPictures.size(), 2u);
    // A scroll of the view zoomed in there and back draws its strips; the
    // fitted view is still kept.
    const QelvonSize client = c->ClientRectSize();
    c->ScrollViewBy(0, 40);
    c->PaintWindow({0, 0, client.cx, 40});
    c->ScrollViewBy(0, -40);
    c->PaintWindow({0, client.cy - 40, client.cx, client.cy});
    const int after_scrolls = g_real_runs;
    c->Zoom(u"down");
    EXPECT_EQ(rgb_pixels(paint()), fitted);
    EXPECT_EQ(g_real_runs, after_scrolls);
    // A quarter turn and back.
    c->SetRotation(90);
    ASSERT_NE(paint(), nullptr);
    c->SetRotation(0);
    EXPECT_EQ(rgb_pixels(paint()), fitted);
    EXPECT_EQ(g_real_runs, after_scrolls + 1);
    // A picture given up while dirty (the markup editor may clear the flag
    // again without a drawing) is not kept under its view afterwards.
    c->Zoom(u"up");
    ASSERT_NE(paint(), nullptr);
    const std::size_t held = c->m_viewPictures.size();
    c->TakeKeptPicture();  // that picture copied out of the window
    c->Zoom(u"150");       // a view of the same size (with bars)
    ASSERT_NE(paint(), nullptr);
    c->m_bDirty = 1;
    c->TakeKeptPicture();
    c->m_bDirty = 0;
    c->KeepViewPicture();
    EXPECT_EQ(c->m_viewPictures.size(), held);  // the view left for 150 % was kept already
    // Each of these makes the next zoom back run the interpreter again.
    const std::vector<std::uint8_t> other = dense_fixture(30);
    const std::vector<std::function<void()>> changes = {
        [&] { refresh(); },
        [&] { write("dense.cgm", std::string(other.begin(), other.end())); },
        [&] { qelvon_app().Mono = qelvon_app().Mono ? 0 : 2; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        c->Zoom(u"up");
        ASSERT_NE(paint(), nullptr);
        changes[k]();
        const int runs = g_real_runs;
        c->Zoom(u"down");
        const std::vector<std::uint32_t> back = rgb_pixels(paint());
        EXPECT_EQ(g_real_runs, runs + 1) << k;
        refresh();
        EXPECT_EQ(back, rgb_pixels(paint())) << k;
    }
    qelvon_app().Mono = 0;
    c->unadvise(cookie);
    c.reset();

    // A picture whose run fills the hotspot store is drawn each time.
    const std::vector<std::uint8_t> hot = view_context_fixture();
    show(400, 300);
    ASSERT_EQ(put(u"FileName",
                  com_variant::string(cvt_to_utf16(write("hot.cgm", std::string(hot.begin(), hot.end()))))),
              COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    c->Zoom(u"up");
    ASSERT_NE(paint(), nullptr);
    const int runs = g_real_runs;
    c->Zoom(u"down");
    ASSERT_NE(paint(), nullptr);
    EXPECT_EQ(g_real_runs, runs + 1);
    EXPECT_EQ(c->m_viewPictures.size(), 0u);
    c->unadvise(cookie);
    c.reset();
}

// The pictures of views shown before: at most four, the least recently
// used (kept or found) given up first, one kept again for the same inputs
// left as it is, and a picture beyond the byte limit not kept.
TEST(QelvonViewPictures, KeepsTheFourLastUsedAndNoneTooLarge) {
    const gdi_surface_desc desc{8, 4, 96, 96, 0, 0};
    QelvonDcPtr from(gdi_create_image_dc(&desc));
    ASSERT_NE(from, nullptr);
    QelvonViewPictures kept;
    auto inputs = [](int n) {
        QelvonRunInputs in;
        in.file = u"a.cgm";
        in.page = {9, 5, 96, 96};
        in.words[3] = n;  // the picture number
        return in;
    };
    auto colour_of = [](const QelvonViewPictures::Picture* p) {
        return p ? gdi_get_pixel(p->pixels.get(), 3, 2) : 0xDEADu;
    };
    for (int n = 1; n <= 4; ++n) {
        gdi_set_pixel(from.get(), 3, 2, static_cast<gdi_color>(n));
        kept.keep(inputs(n), {}, from.get(), 8, 4);
    }
    EXPECT_EQ(colour_of(kept.find(inputs(1))), 1u);  // 1 used last now, 2 the least
    gdi_set_pixel(from.get(), 3, 2, 99);
    kept.keep(inputs(3), {}, from.get(), 8, 4);  // the same inputs: left as it is
    EXPECT_EQ(colour_of(kept.find(inputs(3))), 3u);
    kept.keep(inputs(5), {}, from.get(), 8, 4);
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.find(inputs(2)), nullptr);
    EXPECT_EQ(colour_of(kept.find(inputs(5))), 99u);
    for (int n : {1, 3, 4}) EXPECT_NE(kept.find(inputs(n)), nullptr) << n;
    QelvonRunInputs other_size = inputs(1);
    other_size.page[0] = 10;
    EXPECT_EQ(kept.find(other_size), nullptr);
    // 64 MB and more: not kept.
    const gdi_surface_desc big_desc{4096, 4097, 96, 96, 0, 0};
    QelvonDcPtr big(gdi_create_image_dc(&big_desc));
    ASSERT_NE(big, nullptr);
    kept.keep(inputs(6), {}, big.get(), 4096, 4097);
    EXPECT_EQ(kept.find(inputs(6)), nullptr);
    EXPECT_EQ(kept.size(), 4u);
    kept.forget();
    EXPECT_EQ(kept.size(), 0u);
}

// A turn of the wheel with Ctrl: each notch shows the stretched picture at
// once without a drawing run; the picture is drawn sharp once, when the
// wheel has rested, equal to a whole redraw of the view the turn ended on;
// a turn without a rest is drawn sharp every so often.
// A picture drawn within a frame is drawn at each notch as before.
TEST_F(QelvonDrawTest, WheelTurnDrawsTheSharpPictureOnceWhenTheWheelRests) {
    const std::vector<std::uint8_t> dense = dense_fixture(60);
    const std::string path = write("dense.cgm", std::string(dense.begin(), dense.end()));
    const auto pixels = rgb_pixels;
    // Every wait below ends on its event; the bound is for a hang only.
    constexpr int kHangMs = 60000;
    show(400, 300);
    c->m_previewAfterMs = 0;  // however fast this machine draws
    // The hand's notches come before the wheel rests, however slowly this
    // machine delivers them: the rest is the wait's end, brought on below.
    c->m_wheelSettleMs = kHangMs;
    c->m_wheelLongestMs = 2 * kHangMs;
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    // From a view zoomed in, whose scroll bars stay through the turn (bars
    // that come or go resize the window, and Qt paints a resized window at once).
    c->Zoom(u"up");
    settle();
    const std::vector<std::uint32_t> fitted = pixels(c->m_dcWindow.get());
    const double zoom = c->m_dZoom;
    rec->events.clear();
    for (int delta : {120, 120, 120, -120}) {
        c->OnMouseWheel(true, delta);
        QApplication::processEvents();
    }
    EXPECT_NEAR(c->m_dZoom, zoom * 1.1 * 1.1 * 1.1 * 0.9, 1e-9);
    EXPECT_EQ(rec->events, "");  // no drawing run yet
    EXPECT_EQ(c->m_bDirty, 1);
    EXPECT_NE(pixels(c->m_dcWindow.get()), fitted);  // the stretched picture is on the screen
    // The wheel rests: the wait ends now.
    auto* wait = c->m_window->findChild<QTimer*>(QStringLiteral("wheel_settle"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(wait, nullptr);
    ASSERT_TRUE(wait->isActive());
    wait->start(0);
    QElapsedTimer t;
    t.start();
    while (rec->events.empty() && t.elapsed() < kHangMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    EXPECT_EQ(rec->events, "BE");  // one drawing for the whole turn
    const std::vector<std::uint32_t> sharp = pixels(c->m_dcWindow.get());
    refresh();
    EXPECT_TRUE(sharp == pixels(paint()));

    // A turn that goes on without a rest is drawn sharp every so often.
    c->m_wheelSettleMs = 60;
    c->m_wheelLongestMs = 150;
    settle();
    rec->events.clear();
    int notches = 0;
    // Half a second of turning, longer on a loaded machine until a second
    // sharp drawing has come (each takes a while there).
    for (t.restart(); t.elapsed() < 500 || (rec->events.size() / 2 < 2 && t.elapsed() < kHangMs); ++notches) {
        c->OnMouseWheel(true, notches % 2 ? -120 : 120);
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < 20) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const std::size_t during = rec->events.size() / 2;
    EXPECT_GE(during, 2u) << notches << " notches";
    EXPECT_LE(during, static_cast<std::size_t>(notches));
    c->unadvise(cookie);
    c.reset();

    // Drawn within a frame: no stretched picture, the notch is drawn at once.
    show(400, 300);
    c->m_previewAfterMs = 1e9;
    c->m_wheelSettleMs = 60000;
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    rec->events.clear();
    c->OnMouseWheel(true, 120);
    t.restart();
    while (rec->events.empty() && t.elapsed() < kHangMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(rec->events, "BE");
    c->unadvise(cookie);
    c.reset();
}

TEST_F(QelvonDrawTest, UsableAfterEveryFailure) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    const std::string good = write("good.cgm", kSmallCgm);
    const std::string cut = write("cut.cgm", kSmallCgm.substr(0, kSmallCgm.find("LINE") + 8));
    const std::string bad = write("bad.cgm", "Hello, world\n");
    const std::string tiff = write("page.tif", std::string("II*\0\x08\0\0\0", 8));
    TestHttpServer server({{"/gone.cgm", TestHttpServer::status_response(404, "Not Found")}});
    ASSERT_TRUE(server.ok());
    struct Case {
        std::string name;
        bool opens;  // the put succeeds (and the drawing ends early)
    };
    const Case cases[] = {{dir.file("missing.cgm"), false},
                          {server.url("/gone.cgm"), false},
                          {bad, false},
                          {cut, true},
                          {tiff, false}};
    show(120, 80);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        com_error_info error;
        EXPECT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(k.name)), &error),
                  k.opens ? COM_S_OK : DISP_E_EXCEPTION);
        gdi_dc* dc = paint();
        EXPECT_EQ(c->m_bBusy, 1);
        // The previous document's picture is gone from the window.
        if (!k.opens) {
            EXPECT_EQ(gdi_get_pixel(dc, 60, 40), 0xFFFFFFu);
        }
        // The lock is free, nothing of the failed document is left.
        ASSERT_TRUE(qelvon_interpreter_lock().acquire());
        qelvon_interpreter_lock().release();
        EXPECT_TRUE(c->m_tempFiles.empty());
        // The next good file draws.
        rec->events.clear();
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(good))), COM_S_OK);
        // The window's own paint (the put invalidated it).
        QApplication::processEvents();
        EXPECT_EQ(rec->events, "BE");
        EXPECT_EQ(c->m_bDirty, 0);
        EXPECT_EQ(c->m_bBusy, 0);
        EXPECT_EQ(c->m_pszPictureName, u"one");
    }
    ui_set_backend(nullptr);
}

TEST_F(QelvonDrawTest, NavigatorThumbnailHoldsTheWholeDocument) {
    show(100, 100);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    c->m_view = {150, 80, 50, 20};  // a part of the picture
    c->m_bViewPercent = 0;
    QelvonDcPtr thumb = c->UpdateNavigator(50);
    ASSERT_TRUE(thumb);
    int w = 0, h = 0, stride = 0;
    ASSERT_NE(gdi_dc_pixels(thumb.get(), &w, &h, &stride), nullptr);
    EXPECT_EQ(w, 100);  // 200 x 100 VDC at 50 pixels high
    EXPECT_EQ(h, 50);
    // The whole diagonal line is there (from the bottom left to the top
    // right); the view is back.
    auto ink_row = [&](int x) {
        for (int y = 0; y < h; ++y)
            if (gdi_get_pixel(thumb.get(), x, y) != 0xFFFFFFu) return y;
        return -1;
    };
    EXPECT_GE(ink_row(3), 40);
    EXPECT_GE(ink_row(96), 0);
    EXPECT_LE(ink_row(96), 10);
    EXPECT_EQ(c->m_view.x1, 150);
    EXPECT_EQ(c->m_bViewPercent, 0);
    c->m_extent = {5, 5, 5, 0};  // no width: no thumbnail
    EXPECT_FALSE(c->UpdateNavigator(50));
}

namespace {

// Writes a TIFF of the given pages (8-bit RGB, one colour each).
bool write_tiff(const std::string& path, const std::vector<std::array<int, 5>>& pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    for (const auto& [w, h, r, g, b] : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
        for (int x = 0; x < w; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
        for (int y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

}  // namespace

TEST_F(QelvonDrawTest, TiffDocumentsOpenAndPageThrough) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    const std::string path = dir.file("pages.tif");
    ASSERT_TRUE(write_tiff(path, {{100, 50, 255, 0, 0}, {40, 80, 0, 0, 255}}));
    show(100, 50);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    EXPECT_EQ(c->m_bTiff, 1);
    EXPECT_EQ(c->m_extent.x1, 100);
    EXPECT_EQ(c->m_extent.y1, 50);
    gdi_dc* dc = paint();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(gdi_get_pixel(dc, 50, 25), gdi_rgb(255, 0, 0));
    EXPECT_EQ(get(u"NumberPictures").as_i4(), 2);
    EXPECT_EQ(c->m_bViewPercent, 0);  // the page's view made absolute
    // Page 2: its size becomes the extent.
    ASSERT_EQ(put(u"PictureNum", com_variant::i4(2)), COM_S_OK);
    EXPECT_EQ(c->m_extent.x1, 40);
    EXPECT_EQ(c->m_extent.y1, 80);
    refresh();
    dc = paint();
    EXPECT_EQ(gdi_get_pixel(dc, 50, 25), gdi_rgb(0, 0, 255));
    // A damaged TIFF fails with the view's text; the next file opens.
    const std::string damaged = write("damaged.tif", std::string("II*\0\xff\xff\xff\x7f", 8));
    com_error_info error;
    EXPECT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(damaged)), &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error.description, u"Unable to open Tiff file");
    EXPECT_EQ(c->m_pTiffView, nullptr);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    EXPECT_NE(c->m_pTiffView, nullptr);
    ui_set_backend(nullptr);
}

TEST_F(QelvonDrawTest, PictureNumberBeyondTheLastPageShowsPageOneInItsOwnExtent) {
    ui_scripted_backend ui;
    ui_set_backend(&ui);
    const std::string path = dir.file("pages.tif");
    ASSERT_TRUE(write_tiff(path, {{100, 50, 255, 0, 0}, {40, 80, 0, 0, 255}}));
    show(100, 50);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
    ASSERT_NE(paint(), nullptr);
    ASSERT_EQ(put(u"PictureNum", com_variant::i4(2)), COM_S_OK);
    refresh();
    ASSERT_NE(paint(), nullptr);
    EXPECT_EQ(c->m_extent.x1, 40);
    // Beyond the last page: page 1, framed by its own extent, fills the window.
    ASSERT_EQ(put(u"PictureNum", com_variant::i4(7)), COM_S_OK);
    EXPECT_EQ(c->m_extent.x1, 100);
    EXPECT_EQ(c->m_extent.y1, 50);
    refresh();
    gdi_dc* dc = paint();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(get(u"PictureNum").as_i4(), 1);
    for (const auto& [x, y] :
         {std::pair{3, 3}, std::pair{96, 3}, std::pair{50, 25}, std::pair{3, 46}, std::pair{96, 46}})
        EXPECT_EQ(gdi_get_pixel(dc, x, y), gdi_rgb(255, 0, 0)) << x << "," << y;
    ui_set_backend(nullptr);
}

// Metafiles joined end to end (as gnuplot writes the pages of a plot) are
// one document: the control counts and pages through the pictures of all of
// them, each drawn with its own metafile's descriptor.
TEST_F(QelvonDrawTest, PagesThroughMetafilesJoinedEndToEnd) {
    const std::string first =
        "BEGMF 'one'; MFVERSION 1; MFELEMLIST 'DRAWINGPLUS';\n"
        "BEGPIC 'a'; VDCEXT 0 0 200 100; BEGPICBODY; LINE 0 0 200 100; ENDPIC;\nENDMF;\n";
    // The second has a defaults replacement of its own; its second picture is red.
    const std::string second =
        "BEGMF 'two'; MFVERSION 1; BEGMFDEFAULTS; COLRMODE DIRECT; ENDMFDEFAULTS;\n"
        "BEGPIC 'b'; VDCEXT 0 0 200 100; BEGPICBODY; LINE 0 100 200 0; ENDPIC;\n"
        "BEGPIC 'c'; VDCEXT 0 0 200 100; BACKCOLR 255 0 0; BEGPICBODY; ENDPIC;\nENDMF;\n";
    std::vector<std::string> files = {write("joined.cgm", first + second)};
    if (std::system(
            ("cd '" + dir.path().string() +
             "' && gnuplot -e \"set terminal cgm; set output 'gnuplot.cgm'; plot sin(x); plot cos(x); "
             "plot x*x\" 2>/dev/null")
                .c_str()) == 0)
        files.push_back(dir.file("gnuplot.cgm"));
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        show(200, 100);
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(path))), COM_S_OK);
        ASSERT_NE(paint(), nullptr);
        EXPECT_EQ(get(u"NumberPictures").as_i4(), 3);
        ASSERT_EQ(put(u"PictureNum", com_variant::i4(3)), COM_S_OK);
        refresh();
        gdi_dc* dc = paint();
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(get(u"PictureNum").as_i4(), 3);
        EXPECT_EQ(get(u"NumberPictures").as_i4(), 3);
        if (path == files[0]) {
            EXPECT_EQ(com_variant_describe(get(u"PictureName")), "BSTR \"c\"");
            EXPECT_EQ(gdi_get_pixel(dc, 100, 50), gdi_rgb(255, 0, 0));
        }
        c->unadvise(cookie);
        c.reset();
        top.reset();
    }
}

TEST_F(QelvonDrawTest, WebAndFileAddressesOpenAndDraw) {
    TestHttpServer server({{"/plan.cgm", TestHttpServer::ok_response(kSmallCgm)}});
    ASSERT_TRUE(server.ok());
    const std::string local = write("plan one.cgm", kSmallCgm);
    std::string file_address = "file://";
    for (char ch : local) file_address += ch == ' ' ? std::string("%20") : std::string(1, ch);
    show(120, 80);
    for (const std::string& address : {server.url("/plan.cgm"), file_address}) {
        SCOPED_TRACE(address);
        rec->events.clear();
        ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(address))), COM_S_OK);
        QApplication::processEvents();
        EXPECT_EQ(rec->events, "BE");
        EXPECT_EQ(c->m_bDirty, 0);
        EXPECT_EQ(c->m_pszPictureName, u"one");
    }
}

// The run's font path: the module folder, then the stroke fonts that lie with
// the control (share/lumbrel/fonts of an installed tree, or the build's).
std::u16string g_fonts_seen;
int font_path_run(const char16_t*, const char16_t*, const char16_t* fonts, const int[2], const int[2],
                  render_structure_fn, RenderParams*) {
    g_fonts_seen = fonts ? fonts : u"(null)";
    return RENDER_OK;
}

TEST_F(QelvonDrawTest, RunsFindTheStrokeFontsInstalledWithTheControl) {
    qelvon_set_render_run(&font_path_run);
    show(120, 80);
    ASSERT_EQ(put(u"FileName", com_variant::string(cvt_to_utf16(write("a.cgm", kSmallCgm)))), COM_S_OK);
    paint();
    const std::u16string module = qelvon_app().GetModuleDirectory();
    const std::string stroke = dara_stroke_font_folder(cvt_to_utf8(module));
    EXPECT_EQ(g_fonts_seen, stroke.empty() ? module : module + u";" + cvt_to_utf16(stroke));
}

}  // namespace test_qelvon_draw
