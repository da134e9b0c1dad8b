// The main frame's bars in the test process: the zoom box, the file bar
// stepping through a folder, the page bar and the command prompts.
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_bars.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_layout.h"
#include "host/host_prompts.h"
#include "host/host_qelvon.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"

namespace {

// Both paths end in a slash, so a bare file name can be appended to them directly.
const std::string kBin = std::string(LUMBREL_BIN_DIR) + "/";
const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

// Fixture for the tests that need a running program. Each of them calls start first, then drives
// the frame through its members and commands instead of real input. The boxes and dir used below
// come from HostTest.
class HostBarsTest : public HostTest {
protected:
    void TearDown() override {
        // The app is destroyed before the libraries are unloaded, so nothing it owns can still
        // call into them while it shuts down. A test may already have reset app itself; a second
        // reset on an empty pointer does nothing.
        app.reset();
        com_unload_libraries();
        HostTest::TearDown();
    }
    // Builds the app and passes InitInstance the files to open plus the test's own temporary
    // folder. The result has to be asserted, since the tests use main_frame() and document()
    // straight afterwards.
    bool start(std::vector<std::string> args) {
        host_options o;
        o.program_folder = kBin;
        app = std::make_unique<CFennickApp>(o);
        return app->InitInstance(args, dir.path().string());
    }
    // Sends a key press without a release, directly to the widget, so the effect is visible as
    // soon as this returns and keyboard focus plays no part.
    static void type(QWidget* w, int key) {
        // Qt's digit key codes equal the character codes, so Key_7 becomes the text "7". Return
        // and Backspace go out with empty text and are recognised by their key code alone.
        const QString text = key >= Qt::Key_0 && key <= Qt::Key_9 ? QString(QChar(key)) : QString();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
    }
    // Runs the event loop in slices of at most 20 ms until done() holds or ms have passed. The
    // final call to done() decides the result, so a condition met in the last slice still counts.
    // done() is called repeatedly and must tolerate that.
    template <class F>
    bool wait_for(F done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    std::unique_ptr<CFennickApp> app;
};

}  // namespace

TEST_F(HostBarsTest, ZoomBoxFileBarAndPageBar) {
    const std::filesystem::path folder = dir.file("logs");
    std::filesystem::create_directories(folder);
    // The names tell a numeric order from a plain text order: log10 would come before log2 as
    // text, but has to be last here. The capitals in Log3.TIF check that case does not affect its
    // place.
    for (const char* name : {"log1.cgm", "log2.cgm", "log10.cgm"})
        std::filesystem::copy_file(kSamples + "shapes.cgm", folder / name);
    std::filesystem::copy_file(kSamples + "lines.cgm", folder / "Log3.TIF");
    ASSERT_TRUE(start({(folder / "log1.cgm").string()}));
    CMainFrame* frame = app->main_frame();
    ASSERT_NE(frame->zoom_box, nullptr);
    EXPECT_EQ(frame->zoom_box->currentText(), QStringLiteral("100%"));
    EXPECT_EQ(frame->zoom_box->width(), 70);
    CFennickView* view = app->document()->view;
    frame->zoom_box->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is raised by hand. The first entry of the list must give a factor of 2.
    Q_EMIT frame->zoom_box->activated(0);
    EXPECT_FLOAT_EQ(view->control().GetZoomFactor(), 2.0f);
    frame->zoom_box->setEditText(QStringLiteral("150%"));
    // Setting the edit text does not submit it either; returnPressed stands for the Enter key.
    // 150% becomes the factor 1.5.
    Q_EMIT frame->zoom_box->lineEdit()->returnPressed();
    EXPECT_FLOAT_EQ(view->control().GetZoomFactor(), 1.5f);
    frame->UpdateBars();

    // The file bar: log1, log2, log3.tif, log10, without wrap.
    CFileNextPrevDlg* files = frame->status_plus->file_bar();
    EXPECT_EQ(files->label(), QStringLiteral("1/4"));
    boxes.texts.clear();
    files->Step(false);
    EXPECT_EQ(files->label(), QStringLiteral("1/4"));
    files->Step(true);
    EXPECT_EQ(app->document()->path_name, (folder / "log2.cgm").string());
    EXPECT_EQ(files->label(), QStringLiteral("2/4"));
    // The label still moves to 3/4 although no document opens, so the bar keeps its own place in
    // the folder and one bad file does not stop the stepping.
    files->Step(true);  // log3.tif is no TIFF: its open fails
    EXPECT_EQ(files->label(), QStringLiteral("3/4"));

    // The page bar: 0 does nothing, 1 goes to picture 1.
    ASSERT_TRUE(app->OpenDocumentFile((folder / "log10.cgm").string()));
    frame->UpdateBars();
    EXPECT_EQ(files->label(), QStringLiteral("4/4"));
    files->Step(true);
    EXPECT_EQ(files->label(), QStringLiteral("4/4"));
    CPageDialog* page = frame->status_plus->page_bar();
    // Opening log10 changed the current document, so the view has to be fetched again before its
    // control is used.
    view = app->document()->view;
    const long count = view->control().GetNumberPictures();
    const QString filled = QStringLiteral("1 of %1").arg(count);
    EXPECT_EQ(page->edit()->text(), filled);
    type(page->edit(), Qt::Key_0);
    type(page->edit(), Qt::Key_Return);
    EXPECT_EQ(page->edit()->text(), QStringLiteral("0"));  // nothing happens
    // The rejected 0 is still in the box here. The text must end as "1" and not "01", which shows
    // that the old entry does not stay in front of newly typed digits.
    type(page->edit(), Qt::Key_1);
    type(page->edit(), Qt::Key_Backspace);
    type(page->edit(), Qt::Key_1);
    EXPECT_EQ(page->edit()->text(), QStringLiteral("1"));
    if (count >= 1) {
        type(page->edit(), Qt::Key_Return);
        EXPECT_EQ(page->edit()->text(), filled);
    }
}

TEST_F(HostBarsTest, TilingGuidesLockAndColourOptions) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    frame->resize(800, 600);
    frame->show();
    QApplication::processEvents();
    CFennickView* view = app->document()->view;
    // Starts from portrait so that the landscape command has a change to make: orientation goes to
    // 1 and the view turns by 90 degrees.
    app->orientation = 0;
    frame->OnCommand(ID_LANDSCAPE_TILE);
    EXPECT_EQ(frame->layout_mode, 1);
    EXPECT_EQ(app->orientation, 1u);
    EXPECT_FLOAT_EQ(view->rotation, 90.0f);
    const QSize area = frame->mdi()->viewport()->size();
    const QRect g = frame->view_list.front().frame->geometry();
    EXPECT_EQ(g.topLeft(), QPoint(0, 0));
    // A tiled window starts at the top left corner and must be narrower than the whole area; a
    // maximised one would fail this.
    EXPECT_LT(g.width(), area.width());
    frame->OnCommand(ID_PORTRAIT_TILE);
    EXPECT_FLOAT_EQ(view->rotation, 0.0f);
    frame->OnCommand(ID_PORTRAIT_TILE);
    EXPECT_FLOAT_EQ(view->rotation, 0.0f);  // already portrait: no turn
    EXPECT_EQ(frame->layout_mode, 0);

    // These three guides are made with the default settings. After the settings change below,
    // guide 0 must keep its old line type, while the fourth one, index 3, takes the new values.
    for (int i = 0; i < 3; ++i) frame->OnCommand(ID_ADD_GUIDE);
    ASSERT_EQ(frame->guide_list.size(), 3u);
    EXPECT_FLOAT_EQ(frame->guide_list[2].position, 0.875f);

    // Guide Settings: a colour from the colour dialog and "Dot" for the
    // guides added later.
    boxes.color_answers = {0x00FF00};
    // The runner takes the place of showing the dialog: it gets the dialog, operates its controls
    // and returns Accepted as if OK had been pressed. The cast holds only because the next command
    // opens the guide settings; another dialog reaching this runner would be misread.
    host_set_dialog_runner([](QDialog* d) {
        auto* dlg = static_cast<CGuideSettingsDlg*>(d);
        EXPECT_EQ(dlg->line_types()->count(), 5);
        dlg->colour_button()->click();
        dlg->line_types()->setCurrentIndex(2);
        return static_cast<int>(QDialog::Accepted);
    });
    frame->OnCommand(ID_GUIDE_SETTINGS);
    EXPECT_EQ(frame->guide_color, 0x00FF00u);
    EXPECT_EQ(frame->guide_line_type, 2);
    EXPECT_EQ(frame->guide_list[0].line_type, 0);
    frame->OnCommand(ID_ADD_GUIDE);
    EXPECT_EQ(frame->guide_list[3].line_type, 2);
    EXPECT_EQ(frame->guide_list[3].color, 0x00FF00u);

    frame->OnCommand(ID_LOCK_WINDOWS);
    EXPECT_TRUE(frame->lock);

    // A colour option changed in the first view reaches the mirror.
    const long mono = view->control().GetOption(2);
    view->control().SetOption(2, mono ? 0 : 1);
    // Calling the timer's handler directly avoids waiting for the timer. It is this call that
    // copies the view's option into app->mono.
    frame->OnColourTimer();
    EXPECT_EQ(app->mono, mono ? 0u : 1u);
}

// Needs no fixture, because the prompts are looked up by command id without a running app.
TEST(HostPrompts, StatusPromptAndTip) {
    struct prompt_case {
        int id;
        const char* status;
        const char* tip;
    };
    // The rows cover the ways a prompt can be split: the status text stands before the first line
    // break and the tip between that and the next one. Without a break the tip is empty, and
    // without a prompt both are.
    const prompt_case cases[] = {
        {ID_FILE_OPEN, "Open file", "Open"},
        {ID_SCALE_FIT, "Scale picture to fit window", "Scale to fit"},
        {ID_ZOOM_COMBO, "Zoom factor in percent(select value)", "Zoom factor"},
        {ID_ROTATION_0, "No rotation", ""},                  // no line break: no tip
        {ID_ADD_GUIDE, "Add Guide Line", "Add Guide Line"},  // the tip ends at the next break
        {ID_WINDOW_CASCADE, "Arrange windows so they overlap", "Cascade Windows"},
        {ID_VIEW_STATUS_BAR, "Show or hide the status bar", "Toggle StatusBar"},
        {ID_PRINT_MAIN_WINDOW, "", ""},  // no prompt
    };
    for (const prompt_case& c : cases) {
        EXPECT_EQ(host_prompt_status(c.id), c.status) << c.id;
        EXPECT_EQ(host_prompt_tip(c.id), c.tip) << c.id;
    }
    EXPECT_STREQ(kHostIdleText, "Ready");
}

TEST_F(HostBarsTest, HoveredButtonShowsItsPromptThenReady) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    frame->show();
    QApplication::processEvents();
    EXPECT_EQ(frame->status_plus->currentMessage(), QStringLiteral("Ready"));
    auto* bar = frame->findChild<QToolBar*>(QStringLiteral("Toolbar123"));
    ASSERT_NE(bar, nullptr);
    // This is the widget the toolbar made for the action, or null if the action is not on this
    // bar.
    QWidget* button = bar->widgetForAction(frame->action(ID_SCALE_FIT));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Scale to fit"));
    // The events are sent straight to the button, so the test does not depend on where the real
    // mouse pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(frame->status_plus->currentMessage(), QStringLiteral("Scale picture to fit window"));
    // Leaving has to bring back the idle text, not just clear the message and leave the status bar
    // empty.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(frame->status_plus->currentMessage(), QStringLiteral("Ready"));
    // The menus' actions carry the same prompts.
    EXPECT_EQ(frame->action(ID_WINDOW_CASCADE)->statusTip(),
              QStringLiteral("Arrange windows so they overlap"));
}

// Toolbar 123 at the frame's default width: every command a 16 x 16 button
// with its picture, all of them on the bar (nothing behind the overflow mark),
// each button drawn in a grab of the frame.
TEST_F(HostBarsTest, ToolbarButtonsAllFitAtTheDefaultWidth) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    frame->show();
    QApplication::processEvents();
    // Whether all the buttons fit depends on the width, so the test stops here if the frame opens
    // at another size.
    ASSERT_EQ(frame->width(), 1024);
    auto* bar = frame->findChild<QToolBar*>(QStringLiteral("Toolbar123"));
    ASSERT_NE(bar, nullptr);
    // The ids stand in bar order. The comparison below is between whole vectors, so a missing,
    // extra or moved button fails it; a new toolbar command has to be added here in its place.
    const int kCommands[] = {57602, 57601, 57604, 57607, 32772, 32774, 32775, 32771, 32777,
                             32778, 32770, 32810, 32811, 57634, 57637, 57643, 32802, 32803,
                             32789, 32784, 32790, 32791, 32792, 32793, 32794, 32800, 32795,
                             32796, 32839, 32859, 32854, 32799, 32801, 32821};
    std::vector<int> shown;
    // Separators and actions without data are left out; toInt() on missing data would give 0 and
    // put a false id into the list.
    for (QAction* a : bar->actions())
        if (!a->isSeparator() && a->data().isValid()) shown.push_back(a->data().toInt());
    EXPECT_EQ(shown, std::vector<int>(std::begin(kCommands), std::end(kCommands)));

    // RGB32 has no alpha, so the pixel comparisons below see colour differences only.
    const QImage shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // This is the object name Qt gives the toolbar's own extension button, which it shows when
    // some actions do not fit.
    for (auto* ext : bar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(ext->isVisible()) << "commands behind the overflow mark";
    std::set<int> pictures;
    for (int id : kCommands) {
        SCOPED_TRACE(id);
        QAction* a = frame->action(id);
        ASSERT_NE(a, nullptr);
        const ui_picture picture = host_button_picture(id);
        EXPECT_NE(picture, UI_PICTURE_NONE);
        // insert reports false in second when the picture is already in the set, which means an
        // earlier command uses it too.
        EXPECT_TRUE(pictures.insert(picture).second) << "two commands share a picture";
        EXPECT_FALSE(a->isIconVisibleInMenu());
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
        const QRect box(button->mapTo(frame, QPoint(0, 0)), button->size());
        // Asserted before any pixel is read, because reading outside the image gives no valid
        // colour.
        ASSERT_TRUE(shot.rect().contains(box)) << box.x() << "," << box.y();
        EXPECT_LE(box.width(), 32);
        // The picture is drawn: the button's pixels are not all of one colour.
        bool drawn = false;
        // The corner pixel is the reference, and the scan stops at the first pixel that differs
        // from it. bottom() and right() are the last row and column inside the box, hence the <=
        // in both loops.
        const QRgb first = shot.pixel(box.topLeft());
        for (int y = box.top(); y <= box.bottom() && !drawn; ++y)
            for (int x = box.left(); x <= box.right() && !drawn; ++x) drawn = shot.pixel(x, y) != first;
        EXPECT_TRUE(drawn);
    }
    // The zoom box is on the bar too.
    EXPECT_TRUE(frame->zoom_box->isVisible());
    // The mapped point lies one past the box's last column, so being equal to the frame width
    // still means fully inside.
    EXPECT_LE(frame->zoom_box->mapTo(frame, QPoint(frame->zoom_box->width(), 0)).x(), frame->width());
}

TEST_F(HostBarsTest, PageBarOnTwelvePictures) {
    const std::string path = dir.file("twelve.cgm");
    {
        // The inner block closes the stream, so the whole file is on disk before the program opens
        // it.
        std::ofstream out(path);
        out << "BEGMF \"twelve\";\nMFVERSION 1;\nMFELEMLIST \"DRAWINGPLUS\";\nVDCTYPE INTEGER;\n";
        // Each picture has a line of its own slope, ending at x = 8 for the first and x = 96 for
        // the twelfth, all within the extent of 100.
        for (int i = 1; i <= 12; ++i)
            out << "BEGPIC \"\";\nVDCEXT (0,0) (100,100);\nBEGPICBODY;\nLINE (0,0) (" << i * 8
                << ",100);\nENDPIC;\n";
        out << "ENDMF;\n";
    }
    ASSERT_TRUE(start({path}));
    CMainFrame* frame = app->main_frame();
    frame->show();
    CFennickView* view = app->document()->view;
    // The control is driven only after its first draw has finished, with up to ten seconds allowed
    // for it.
    ASSERT_TRUE(wait_for([&] { return view->first_draw_done(); }, 10000));
    frame->UpdateBars();
    CPageDialog* page = frame->status_plus->page_bar();
    EXPECT_EQ(page->edit()->text(), QStringLiteral("1 of 12"));
    EXPECT_FALSE(page->delete_button()->isHidden());  // a CGM document

    // The buttons.
    auto click = [&](int id) {
        auto* b = page->findChild<QToolButton*>(QStringLiteral("b%1").arg(id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    };
    struct step {
        int button;
        long picture;
    };
    // The steps run from picture 1: back stays at 1, forward goes to 2 and 3, last goes to 12,
    // forward stays at 12, back gives 11 and first returns to 1. Both ends are covered, so a bar
    // that wrapped round would fail.
    const step steps[] = {{1031, 1}, {1032, 2}, {1032, 3}, {1035, 12}, {1032, 12}, {1031, 11}, {1034, 1}};
    for (const step& s : steps) {
        click(s.button);
        EXPECT_EQ(view->control().GetPictureNum(), s.picture) << s.button;
        EXPECT_EQ(page->edit()->text(), QStringLiteral("%1 of 12").arg(s.picture)) << s.button;
    }

    // Typing 1, 2 and Enter goes to picture 12; 0 and Enter do nothing.
    type(page->edit(), Qt::Key_1);
    type(page->edit(), Qt::Key_2);
    EXPECT_EQ(page->edit()->text(), QStringLiteral("12"));
    type(page->edit(), Qt::Key_Return);
    EXPECT_EQ(view->control().GetPictureNum(), 12);
    EXPECT_EQ(page->edit()->text(), QStringLiteral("12 of 12"));
    EXPECT_EQ(frame->view_list.front().frame->windowTitle(), QStringLiteral("twelve.cgm - page 12 of 12"));
    type(page->edit(), Qt::Key_0);
    type(page->edit(), Qt::Key_Return);
    EXPECT_EQ(view->control().GetPictureNum(), 12);
    EXPECT_EQ(page->edit()->text(), QStringLiteral("0"));

    // Delete removes the current picture: picture 11 of the 11 left.
    click(1033);
    EXPECT_EQ(view->control().GetPictureNum(), 11);
    // Only the start of the text is checked yet, as the total may still be the old one; the wait
    // below refreshes the bar until the control counts 11 pictures.
    EXPECT_TRUE(page->edit()->text().startsWith(QStringLiteral("11 of ")))
        << page->edit()->text().toStdString();
    ASSERT_TRUE(wait_for(
        [&] {
            frame->UpdateBars();
            return view->control().GetNumberPictures() == 11;
        },
        10000));
    EXPECT_EQ(page->edit()->text(), QStringLiteral("11 of 11"));

    // Closing asks (the control's box, through the program's backend)
    // whether to save the changed metafile: answered No here.
    boxes.texts.clear();
    // The answer has to be in place before the reset, because the question is asked while the app
    // is being destroyed.
    boxes.answers = {UI_IDNO};
    // From here on frame, view and page point to destroyed objects and must not be used.
    app.reset();
    EXPECT_EQ(boxes.texts,
              std::vector<std::u16string>{
                  u"Save Modifed CGM File: [203]: Would you like to save your modified CGM file?"});
}

// Each accelerator key has one registration in the frame: a second one (a
// menu action's own shortcut) would make Qt take the key as ambiguous and
// do nothing. The menus still show the keys beside their commands.
TEST_F(HostBarsTest, OneRegistrationPerKey) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    // Counts every key from both sources, shortcut objects and action shortcuts, so a key
    // registered once in each comes out as 2.
    std::map<QString, int> registrations;
    for (const QShortcut* s : frame->findChildren<QShortcut*>())
        if (!s->key().isEmpty()) ++registrations[s->key().toString()];
    for (const QAction* a : frame->findChildren<QAction*>())
        for (const QKeySequence& k : a->shortcuts()) ++registrations[k.toString()];
    // The named keys are checked on their own because the map only holds keys that were found. A
    // missing one is created by [] with a count of 0 and fails here.
    for (const char* key : {"Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+Z", "Ctrl+O", "Ctrl+S", "Ctrl+P"})
        EXPECT_EQ(registrations[QString::fromLatin1(key)], 1) << key;
    for (const auto& [key, n] : registrations) EXPECT_EQ(n, 1) << key.toStdString();
    bool shown = false;
    // Qt shows the text after the tab in the menu's shortcut column without registering a key for
    // it.
    for (const QAction* a : frame->findChildren<QAction*>())
        shown |= a->text() == QStringLiteral("Copy\tCtrl+C");
    EXPECT_TRUE(shown);
}

// The toolbar's Copy, Paste and Undo follow the document without a menu
// being opened: after a file opens there is nothing to copy or paste; a
// rectangle drawn and selected can be copied; once copied it can be pasted,
// and a click on Paste pastes it.
TEST_F(HostBarsTest, ToolbarCopyPasteFollowTheEditor) {
    // The clipboard outlives a single test, and content left in it could enable Paste from the
    // start.
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->clear();
    // A copy of its own: the markups are saved beside it at the end.
    const std::string doc = dir.file("shapes.cgm");
    std::filesystem::copy_file(kSamples + "shapes.cgm", doc);
    ASSERT_TRUE(start({doc}));
    CMainFrame* frame = app->main_frame();
    QToolBar* bar = frame->findChild<QToolBar*>(QStringLiteral("Toolbar123"));
    ASSERT_NE(bar, nullptr);
    // Searches the bar's own actions, so what is tested is the state of the toolbar buttons. The
    // return type is spelled out because the two returns have different types.
    auto button = [&](int id) -> QAction* {
        for (QAction* a : bar->actions())
            if (a->data().toInt() == id) return a;
        return nullptr;
    };
    QAction* copy = button(ID_EDIT_COPY);
    QAction* paste = button(ID_EDIT_PASTE);
    QAction* undo = button(ID_EDIT_UNDO);
    ASSERT_TRUE(copy && paste && undo);
    CFennickView* view = app->document()->view;
    ASSERT_NE(view, nullptr);
    frame->show();
    // Runs the event loop until it would wait: the program is idle.
    const auto idle = [] {
        QEventLoop loop;
        // The dispatcher emits aboutToBlock when no events are left to handle. The loop is the
        // receiver, so the connection ends with it and each call starts afresh.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                         &QEventLoop::quit);
        loop.exec();
    };
    idle();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    // Undo is expected to be enabled even though nothing has been drawn yet, unlike Copy and
    // Paste.
    EXPECT_TRUE(undo->isEnabled());
    // A rectangle drawn on the control's window (the editor selects it).
    view->control().Markup(4);
    QWidget* w = view->control().window();
    ASSERT_NE(w, nullptr);
    // Qt separates the button that caused an event from those held after it: a move has no causing
    // button but the left one held, and a release names the left one with none held.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), b, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const QPoint a(w->width() / 4, w->height() / 4), b(w->width() / 2, w->height() / 2);
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // Five moves make it a drag rather than a jump. In a window 800 wide, x goes from 200 through
    // 240, 280, 320 and 360 to 400, so the last move ends exactly at b.
    for (int i = 1; i <= 5; ++i) send(QEvent::MouseMove, a + (b - a) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(view->control().GetNumberMarkups(), 1);
    idle();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    // Triggering a disabled action does nothing, so this works only because Copy has just become
    // enabled. The idle run after it lets Paste notice the new clipboard content.
    copy->trigger();
    idle();
    EXPECT_TRUE(paste->isEnabled());
    paste->trigger();
    // The count is read without another idle run, so the paste must be complete when trigger()
    // returns.
    EXPECT_EQ(view->control().GetNumberMarkups(), 2);
}
