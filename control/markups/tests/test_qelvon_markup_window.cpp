// The markup editor in the control's window as the user sees it: the pixels
// that reached the window's backing store after each action (not a fresh
// grab, which would draw everything again), tool changes in the middle of a
// gesture, and the status text of a measurement.
#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QStatusBar>
#include <QWidget>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/testing/qelvon_test_env.h"
#include "markups/editor/markup_layer.h"
#include "markups/editor/markup_tool.h"
#include "markups/objects/markup_text.h"
#include "platform/com/com_dispatch.h"
#include "platform/ui/ui_message.h"

namespace {

// An empty white picture, 400 by 300 units.
const char kBlank[] =
    "BEGMF 'blank';\nMFVERSION 1;\nMFELEMLIST 'DRAWINGPLUS';\nBEGPIC 'one';\nVDCEXT 0 0 400 300;\n"
    "BEGPICBODY;\nENDPIC;\nENDMF;\n";

class QelvonMarkupWindowTest : public QelvonTest {
protected:
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        qelvon_app().automatic_markup_files = 0;
        ui_set_backend(&ui);
    }
    void TearDown() override {
        c.reset();
        top.reset();
        ui_set_backend(nullptr);
        QelvonTest::TearDown();
    }
    // The control in `holder` (a plain widget unless given), showing a blank picture.
    void open(std::unique_ptr<QWidget> holder = nullptr) {
        top = holder ? std::move(holder) : std::make_unique<QWidget>();
        top->resize(400, 300);
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        QWidget* parent = top.get();
        if (auto* main = qobject_cast<QMainWindow*>(top.get())) {
            parent = new QWidget(main);
            main->setCentralWidget(parent);
        }
        c->activate(reinterpret_cast<std::uintptr_t>(parent), {0, 0, 400, 300});
        top->show();
        const std::string doc = dir.file("blank.cgm");
        std::ofstream(doc, std::ios::binary) << kBlank;
        com_args args{com_variant::string(cvt_to_utf16(doc))};
        com_error_info e;
        ASSERT_EQ(com_invoke_by_name(c.get(), u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, &e),
                  COM_S_OK);
        settle();
    }
    void markup(int tool) {
        com_args args{com_variant::i4(tool)};
        com_variant v;
        com_error_info e;
        com_invoke_by_name(c.get(), u"Markup", DISPATCH_METHOD, args, &v, &e);
        settle();
    }
    QWidget* window() { return reinterpret_cast<QWidget*>(c->window()); }
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* w = window();
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void click(QPoint at) {
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        settle();
    }
    void right(QPoint at) {
        send(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
        send(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
        settle();
    }
    void drag(QPoint a, QPoint b) {
        send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 5; ++i)
            send(QEvent::MouseMove, a + (b - a) * i / 5, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
        settle();
    }
    // What the event loop has to deliver (queued paints among it).
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // The control window's pixels in the top-level window's backing store:
    // what the screen shows, painted by whatever paints happened.
    QImage screen() {
        QWidget* w = window();
        QBackingStore* store = w->window()->backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) return {};
        const QImage* image = static_cast<QImage*>(device);
        return image->copy(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()));
    }
    // Black pixels in a box of 13 by 13 around a point (a handle is an 8 by 8 black square).
    static int black_near(const QImage& image, QPoint p) {
        int n = 0;
        for (int y = p.y() - 6; y <= p.y() + 6; ++y)
            for (int x = p.x() - 6; x <= p.x() + 6; ++x)
                if (image.rect().contains(x, y) && (image.pixel(x, y) & 0xFFFFFF) == 0) ++n;
        return n;
    }

    // The window's pixels after a whole drawing: the kept markups given up, the picture drawn again.
    QImage whole() {
        delete std::exchange(c->m_pMarkupLayer, nullptr);
        c->m_bDirty = 1;
        window()->repaint();
        settle();
        return screen();
    }

    ui_scripted_backend ui;
    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
};

}  // namespace

// A new rectangle shows its handles at once; a click beside it takes them
// away again: the editor's invalidations are painted, not swallowed by the
// showing of its feedback.
TEST_F(QelvonMarkupWindowTest, HandlesComeAndGoWithTheSelection) {
    open();
    markup(4);
    drag({100, 100}, {200, 180});
    ASSERT_EQ(c->m_pMarkupTool->markups.size(), 1u);
    ASSERT_EQ(c->m_pMarkupTool->selection.size(), 1u);
    QImage shown = screen();
    ASSERT_FALSE(shown.isNull());
    const QPoint corners[] = {{100, 100}, {200, 100}, {100, 180}, {200, 180}};
    for (const QPoint& p : corners) EXPECT_GE(black_near(shown, p), 20) << p.x() << "," << p.y();
    click({320, 250});  // nothing there: the selection is cleared
    EXPECT_TRUE(c->m_pMarkupTool->selection.empty());
    shown = screen();
    for (const QPoint& p : corners) EXPECT_EQ(black_near(shown, p), 0) << p.x() << "," << p.y();
}

// A finished polygon is drawn in its own colours (and selected), not left as
// the XOR outline of its making.
TEST_F(QelvonMarkupWindowTest, AFinishedPolygonIsDrawnAsItIs) {
    open();
    markup(11);
    click({100, 100});
    click({250, 100});
    click({250, 220});
    right({250, 220});
    ASSERT_EQ(c->m_pMarkupTool->markups.size(), 1u);
    const CMarkupObj& m = *c->m_pMarkupTool->markups[0];
    const QImage shown = screen();
    ASSERT_FALSE(shown.isNull());
    const gdi_color line = m.line_color;
    const QRgb want = qRgb(static_cast<int>(gdi_red(line)), static_cast<int>(gdi_green(line)),
                           static_cast<int>(gdi_blue(line)));
    int own = 0;
    for (int x = 130; x < 220; ++x) own += (shown.pixel(x, 100) & 0xFFFFFF) == (want & 0xFFFFFF);
    EXPECT_GT(own, 80);                            // the top edge in the line colour, solid
    EXPECT_GE(black_near(shown, {100, 100}), 20);  // and its handles
}

// Changing the tool in the middle of a polyline keeps the polyline as drawn
// (a copy area's click cannot take it for its own); a print section with one
// corner goes with its tool, and Undo then undoes what came before it.
TEST_F(QelvonMarkupWindowTest, AToolChangeEndsTheGestureUnderWay) {
    open();
    CMarkupTool& editor = *c->m_pMarkupTool;
    markup(5);
    click({100, 100});
    click({150, 120});
    markup(8);
    click({300, 200});
    ASSERT_EQ(editor.markups.size(), 2u);
    auto* poly = dynamic_cast<CMarkupPolyObj*>(editor.markups[0].get());
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->count, 2);
    markup(1);  // the copy area with one corner goes
    ASSERT_EQ(editor.markups.size(), 1u);
    // Its handles are drawn where its vertices are.
    click({100, 100});
    ASSERT_EQ(editor.selection.size(), 1u);
    EXPECT_GE(black_near(screen(), {150, 120}), 20);

    markup(9);
    click({200, 60});
    ASSERT_EQ(editor.markups.size(), 2u);
    markup(4);  // the section goes, and with it its undo record
    ASSERT_EQ(editor.markups.size(), 1u);
    c->UndoMarkup();
    settle();
    EXPECT_TRUE(editor.markups.empty());  // the polyline's addition was undone
}

// A measurement's distance goes to the host's status bar; the main window's
// caption stays the host's.
TEST_F(QelvonMarkupWindowTest, MeasurementDistanceInTheStatusBar) {
    auto main = std::make_unique<QMainWindow>();
    main->setWindowTitle("Host");
    QStatusBar* bar = main->statusBar();
    open(std::move(main));
    markup(13);
    drag({100, 150}, {300, 150});
    EXPECT_EQ(top->windowTitle(), QString("Host"));
    EXPECT_TRUE(bar->currentMessage().startsWith("Distance = ")) << bar->currentMessage().toStdString();
}

// Over many turned texts an action draws the markups from what the window
// kept of them (see MarkupLayer): after a click that selects, a click beside
// them all and a drag, the window shows what a whole drawing shows.
TEST_F(QelvonMarkupWindowTest, ActionsShowTheWholeDrawingOverManyTexts) {
    open();
    markup(4);
    drag({100, 100}, {200, 180});
    CMarkupTool& editor = *c->m_pMarkupTool;
    ASSERT_EQ(editor.markups.size(), 1u);
    editor.markups[0]->fill_flags = kFillOn | kFillTranslucent;
    editor.markups[0]->fill_color = gdi_rgb(0, 160, 255);
    for (int i = 0; i < 40; ++i) {
        auto t = std::make_unique<CMarkupTextObj>(c->m_pMarkupHost->ClientToVdc({20 + 9 * i, 40 + 6 * i}),
                                                  u"Gamma ray " + std::u16string(1, u'a' + i % 26));
        t->rotation = 9.5f * static_cast<float>(i);
        t->font_size = 14;
        t->flags = 1;
        editor.AddMarkup(*c->m_pMarkupHost, std::move(t));
    }
    markup(1);
    c->InvalidateMarkups();
    settle();
    const struct {
        const char* action;
        std::function<void()> act;
        std::size_t selected;
    } steps[] = {
        {"a click that selects",
         [&] {
             click({190, 110});
         },
         1},
        {"a click beside them all",
         [&] {
             click({390, 290});
         },
         0},
        {"a drag",
         [&] {
             drag({190, 110}, {240, 150});
         },
         1},
        {"a refresh",
         [&] {
             window()->update();
             settle();
         },
         1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        step.act();
        EXPECT_EQ(editor.selection.size(), step.selected);
        const QImage shown = screen();
        ASSERT_FALSE(shown.isNull());
        EXPECT_NE(c->m_pMarkupLayer, nullptr);  // the action drew through the kept markups
        const QImage want = whole();
        ASSERT_EQ(shown.size(), want.size());
        int differ = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                differ += (shown.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differ, 0);
    }
}
