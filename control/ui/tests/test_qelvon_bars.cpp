// The control's bars: the toolbar's positions and tooltips, removal lists,
// the shared floating window, the page bar's rules and a three-page TIFF,
// and the navigator's arithmetic and window.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QToolBar>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/dara_cvt.h"
#include "control/ui/qelvon_bars.h"
#include "control/object/qelvon_ctrl.h"
#include "control/markups/qelvon_markup_host.h"
#include "control/testing/qelvon_test_env.h"
#include "markups/editor/markup_tool.h"
#include "platform/com/com_dispatch.h"
#include "platform/ui/ui_message.h"

namespace {

// Delivers the press through sendEvent, so the widget has handled it before this returns. Qt's
// digit key codes equal the characters' codes, so Qt::Key_2 carries the text "2"; other keys, such
// as Return, carry no text.
void key(QWidget* w, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier,
                    k >= Qt::Key_0 && k <= Qt::Key_9 ? QString(QChar(k)) : QString());
    QApplication::sendEvent(w, &press);
}

// Builds the expected command list for the removal tests. The positions index the full, untouched
// table, so a test of successive removals must first translate its numbers into original
// positions. Separators stay in the list as command 0, so the comparison covers them too.
std::vector<int> without(std::initializer_list<int> positions) {
    std::vector<int> all;
    for (const QelvonToolbarButton& b : kQelvonToolbar) all.push_back(b.command);
    std::vector<int> out;
    for (int i = 0; i < kQelvonToolbarButtons; ++i)
        if (std::find(positions.begin(), positions.end(), i) == positions.end()) out.push_back(all[i]);
    return out;
}

}  // namespace

TEST(QelvonBars, ToolbarPositionsAndTooltips) {
    struct Case {
        int pos, command;
        const char16_t *docked, *floating;
    };
    // Position 3 is a separator: its command is 0, and its two texts are placeholders that the
    // loop doesn't compare.
    const Case cases[] = {
        {0, 57601, u"Open CGM/TIFF file", u"Open CGM/TIFF file"},
        {3, 0, u"", u""},
        {4, 32799, u"Scale to fit", u"Scale picture to fit window"},
        {9, 32769, u"Zoom Selection Mode", u"Zoom"},
        {14, 57634, u"Copy the selection and put it in paste buffer", u"Copy (Ctrl+C)"},
        {16, 57643, u"Undo the last action", u"Undo (Ctrl+Z)"},
        {27, 32861, u"Draw Filled Polygon", u"Draw Polygon"},
        {31, 32862, u"Formation top annotation", u"Formation top annotation"},
        {34, 32801, u"Show or hide all hotspots", u"Show or Hide all hotspots"},
        {36, 32796, u"Restore markups", u"Restore markups"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pos);
        EXPECT_EQ(kQelvonToolbar[k.pos].command, k.command);
        std::u16string d, f;
        // A separator has no tooltip, and the lookup returns false for command 0, so asking here
        // would fail the ASSERT.
        if (k.command) {
            ASSERT_TRUE(qelvon_docked_tooltip(k.command, &d));
            ASSERT_TRUE(qelvon_floating_tooltip(k.command, &f));
            EXPECT_EQ(d, k.docked);
            EXPECT_EQ(f, k.floating);
        }
    }
    int separators = 0;
    for (const QelvonToolbarButton& b : kQelvonToolbar) separators += b.command == 0;
    EXPECT_EQ(separators, 5);
    std::u16string t;
    // The two lookups treat an unknown command differently: the docked one succeeds with an empty
    // text and refuses only the separator here, while the floating one reports failure.
    EXPECT_FALSE(qelvon_docked_tooltip(0, &t));
    EXPECT_TRUE(qelvon_docked_tooltip(12345, &t));  // no string: an empty text
    EXPECT_EQ(t, u"");
    EXPECT_FALSE(qelvon_floating_tooltip(12345, &t));
}

// Every button has a picture of the shared set; distinct commands distinct pictures.
TEST(QelvonBars, EveryButtonHasItsPicture) {
    std::vector<int> commands{ID_PREV_PICTURE, ID_NEXT_PICTURE};
    for (const QelvonToolbarButton& b : kQelvonToolbar)
        if (b.command) commands.push_back(b.command);
    // Maps a picture to the first command seen with it. emplace leaves an existing entry alone, so
    // a command listed twice passes, while a second command with the same picture fails and both
    // ids are printed.
    std::map<int, int> owner;
    for (int id : commands) {
        const ui_picture p = qelvon_button_picture(id);
        EXPECT_NE(p, UI_PICTURE_NONE) << id;
        auto [it, added] = owner.emplace(p, id);
        EXPECT_TRUE(added || it->second == id) << id << " and " << it->second;
    }
    EXPECT_EQ(qelvon_button_picture(0), UI_PICTURE_NONE);
}

TEST(QelvonBars, RemovalLists) {
    EXPECT_EQ(qelvon_toolbar_commands(u""), without({}));
    // The expected lists fit a rule where a number is lowered by the count of earlier removals and
    // then indexes the shortened toolbar. Here 14, 15 and 16 become 14 three times over, which
    // takes out the original buttons 14, 15 and 16.
    EXPECT_EQ(qelvon_toolbar_commands(u"14,15,16"), without({14, 15, 16}));
    EXPECT_TRUE(qelvon_toolbar_commands(u"all").empty());
    // Positions count in the toolbar as it is after the removals before.
    EXPECT_EQ(qelvon_toolbar_commands(u"2,5"), without({2, 5}));
    // Order matters: 5 goes first, then 2 is lowered to 1 and takes the original button 1, not 2.
    EXPECT_EQ(qelvon_toolbar_commands(u"5,2"), without({5, 1}));
    EXPECT_EQ(qelvon_toolbar_commands(u" x"), without({0}));  // no number counts as 0
    // Numbers outside the toolbar, above or below, remove nothing.
    EXPECT_EQ(qelvon_toolbar_commands(u"99,-4"), without({}));
}

TEST(QelvonBars, PageRules) {
    struct Typed {
        const char16_t* text;
        bool tiff;
        int count, page;
    };
    // A result of 0 means there is no page to go to. With a TIFF the number must lie within the
    // page count, yet 1000 is refused even with 3000 pages. Without a TIFF the count is ignored,
    // so 999 passes with a count of 0. Leading blanks are skipped; negative, non-numeric and
    // overflowing texts give 0.
    const Typed typed[] = {
        {u"0", true, 3, 0},       {u"1", true, 3, 1},
        {u"3", true, 3, 3},       {u"4", true, 3, 0},
        {u"1000", true, 3000, 0}, {u"999", false, 0, 999},
        {u" 12", false, 0, 12},   {u"-2", false, 0, 0},
        {u"abc", false, 0, 0},    {u"99999999999999999999", false, 0, 0},
    };
    for (const Typed& k : typed)
        EXPECT_EQ(qelvon_typed_page(k.text, k.tiff, k.count), k.page) << cvt_to_utf8(k.text);
    struct Step {
        int page;
        bool tiff;
        int count, next, prev;
    };
    // A TIFF wraps at both ends: after page 3 of 3 comes 1, and before 1 comes 3. Without a TIFF
    // the last page is unknown, so next just counts up and prev stops at 1.
    const Step steps[] = {
        {3, true, 3, 1, 2}, {1, true, 3, 2, 3}, {1, false, 0, 2, 1}, {40, false, 0, 41, 39}};
    for (const Step& s : steps) {
        EXPECT_EQ(qelvon_next_page(s.page, s.tiff, s.count), s.next);
        EXPECT_EQ(qelvon_prev_page(s.page, s.tiff, s.count), s.prev);
    }
}

TEST(QelvonBars, FloatingPlacementAndNavigatorArithmetic) {
    // Centred over the owner and resting on its top edge: the middle is (100 + 900) / 2 = 500, so
    // left is 500 - 150 = 350, and top is 200 - 40 = 160.
    const QelvonRect p = qelvon_floating_place({100, 200, 900, 800}, 300, 40);
    EXPECT_EQ(p.left, 350);
    EXPECT_EQ(p.top, 160);
    EXPECT_EQ(p.right, 650);
    EXPECT_EQ(p.bottom, 200);
    // The top would be 10 - 40 = -30 and is held at 0. The window gets shorter and isn't pushed
    // down over the owner.
    const QelvonRect q = qelvon_floating_place({0, 10, 800, 600}, 300, 40);
    EXPECT_EQ(q.top, 0);
    EXPECT_EQ(q.bottom, 10);  // the bottom stays

    // Extent (x1, y1, x2, y2) = (1000, 500, 0, 0) on a 200 x 100 thumbnail.
    const double extent[4] = {1000, 500, 0, 0};
    const double view[4] = {600, 400, 100, 150};
    // The corners may come in either order. Horizontally 100 and 600 of 1000 fall on 20 and 120 of
    // 200 pixels. Vertically the picture's y grows upwards, so 400 lies (500 - 400) / 500 * 100 =
    // 20 pixels from the top and 150 lies 70 from it.
    const QelvonRect r = qelvon_navigator_view_rect(200, 100, extent, view);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 70);
    // A thin rectangle is widened for the hit test.
    const QelvonRect thin{10, 10, 11, 40};
    EXPECT_TRUE(qelvon_navigator_hit(thin, 0, 6, 20));
    EXPECT_FALSE(qelvon_navigator_hit(thin, 0, 4, 20));
    // The second argument offsets the rectangle horizontally: with 100, x = 106 hits just as 6
    // does with 0.
    EXPECT_TRUE(qelvon_navigator_hit(thin, 100, 106, 20));
    std::int32_t px = 0, py = 0;
    // A drag of two pixels on both axes is too small to pan. For (3, 4) the shift is 3 * 1000 /
    // 200 = 15 and 4 * 500 / 100 = 20, negated because the picture's y runs against the screen's.
    EXPECT_FALSE(qelvon_navigator_pan(2, -2, 1000, 500, 200, 100, &px, &py));
    ASSERT_TRUE(qelvon_navigator_pan(3, 4, 1000, 500, 200, 100, &px, &py));
    EXPECT_EQ(px, 15);
    EXPECT_EQ(py, -20);
}

namespace {

class QelvonBarsTest : public QelvonTest {
protected:
    // One control with the window it is activated in. Members are destroyed in reverse order, so
    // on clear() the window goes before this reference to the control is released.
    struct Shown {
        com_ptr<CQelvonCtrl> c;
        std::unique_ptr<QWidget> top;
    };
    void SetUp() override {
        QelvonTest::SetUp();
        ui_set_backend(&ui);
        qelvon_module_start();
    }
    void TearDown() override {
        // The controls must go while the scripted backend is still installed, because their
        // destruction may still reach the user interface layer.
        shown.clear();
        ui_set_backend(nullptr);
        QelvonTest::TearDown();
    }
    // Brings up a control in its own window and returns a raw pointer, which is good only while
    // its entry stays in shown. Adding further controls moves the entries but not the controls
    // themselves, so earlier pointers survive. Flags in qelvon_app() that should shape the toolbar
    // must be set before the call.
    CQelvonCtrl* show(int w = 400, int h = 300, const char16_t* config = u"") {
        Shown s;
        s.c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        s.c->init_new();
        // Must precede activate(), since the tests expect the toolbar to reflect the removal list
        // as soon as show() returns.
        s.c->m_strConfigToolbar = config;
        s.top = std::make_unique<QWidget>();
        s.top->resize(w, h);
        // Leaves room above the window, where an unplaced floating toolbar goes, so that its top
        // need not be held at 0.
        s.top->move(200, 300);
        s.c->activate(reinterpret_cast<std::uintptr_t>(s.top.get()), {0, 0, w, h});
        s.top->show();
        QApplication::processEvents();
        shown.push_back(std::move(s));
        return shown.back().c.get();
    }
    static QString tip(QToolBar* bar, int command) {
        for (QAction* a : bar->actions())
            if (a->data().toInt() == command) return a->toolTip();
        return QStringLiteral("<none>");
    }
    ui_scripted_backend ui;
    std::vector<Shown> shown;
};

}  // namespace

TEST_F(QelvonBarsTest, DockedToolbarAndRemovals) {
    CQelvonCtrl* c = show(400, 300, u"14,15,16");
    ASSERT_TRUE(c->m_wndToolBar);
    EXPECT_EQ(tip(c->m_wndToolBar, 32769), QStringLiteral("Zoom Selection Mode"));
    EXPECT_EQ(tip(c->m_wndToolBar, 57634), QStringLiteral("<none>"));
    EXPECT_EQ(tip(c->m_wndToolBar, 57643), QStringLiteral("<none>"));
    EXPECT_EQ(c->m_wndToolBar->pos(), QPoint(0, 0));
    // The docked toolbar waits for the window state to be shown.
    c->ShowToolbarFrame();
    EXPECT_TRUE(c->m_wndToolBar->isVisible());
    c->OnShowHideToolbar();
    EXPECT_FALSE(c->m_wndToolBar->isVisible());
    EXPECT_EQ(qelvon_app().Toolbar, 0);
    c->OnShowHideToolbar();
    EXPECT_TRUE(c->m_wndToolBar->isVisible());
    // A button runs its command on the control.
    for (QAction* a : c->m_wndToolBar->actions())
        if (a->data().toInt() == ID_PAN_MODE) a->trigger();
    EXPECT_EQ(c->m_nMouseMode, 2);

    // With all buttons removed no toolbar is created, and the application-wide flags for shown and
    // docked both drop to 0, although the first control still has its toolbar.
    CQelvonCtrl* none = show(400, 300, u"all");
    EXPECT_FALSE(none->m_wndToolBar);
    EXPECT_EQ(qelvon_app().Toolbar, 0);
    EXPECT_EQ(qelvon_app().ToolbarDocked, 0);
}

// Copy, Paste and Undo on the toolbar are enabled as the Edit menu's entries
// are, and follow them after each action once the control is idle: Copy
// with a markup to copy, Paste with markups on the clipboard.
TEST_F(QelvonBarsTest, CopyPasteAndUndoFollowTheEditMenu) {
    // The clipboard outlives a single test, and markups left on it would enable Paste before
    // anything is copied.
    QGuiApplication::clipboard()->clear();
    CQelvonCtrl* c = show();
    ASSERT_TRUE(c->m_wndToolBar);
    // Runs the event loop until it would wait: the control is idle.
    const auto idle = [] {
        QEventLoop loop;
        // Passing the loop as the receiver ends the connection when the loop is destroyed, so a
        // later call isn't tied to a dead one.
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                         &QEventLoop::quit);
        loop.exec();
    };
    const auto button = [&](int id) -> QAction* {
        for (QAction* a : c->m_wndToolBar->actions())
            if (a->data().toInt() == id) return a;
        return nullptr;
    };
    // The Edit menu's state of a command, as the context menu shows it.
    const auto menu = [&](int id) {
        bool found = false, enabled = false;
        // A lambda can't name itself, so it receives itself as the first argument in order to
        // descend into submenus.
        const auto find = [&](auto&& self, const std::vector<ui_menu_item>& items) -> void {
            for (const ui_menu_item& i : items) {
                self(self, i.submenu);
                if (i.command == id) found = true, enabled = i.enabled;
            }
        };
        find(find, c->ContextMenuItems());
        // Without this check a command absent from the menu would pass for a disabled one.
        EXPECT_TRUE(found) << id;
        return enabled;
    };
    const int copy = 57634, paste = 57637, undo = 57643;
    for (const int id : {copy, paste, undo}) ASSERT_NE(button(id), nullptr) << id;
    const auto same_as_the_menu = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const int id : {copy, paste, undo}) EXPECT_EQ(button(id)->isEnabled(), menu(id)) << id;
    };
    c->OnCommand(32790);  // the rectangle tool: markup mode with an editor
    ASSERT_TRUE(c->m_pMarkupTool);
    idle();
    same_as_the_menu("no markups");
    EXPECT_FALSE(button(copy)->isEnabled());
    EXPECT_FALSE(button(paste)->isEnabled());
    // Undo is already enabled with no markups drawn, so its state can't be used to tell whether
    // any exist.
    EXPECT_TRUE(button(undo)->isEnabled());

    // Markups are kept in picture coordinates, so both corners are converted from client pixels by
    // the host.
    auto r = std::make_unique<CMarkupRectObj>(c->m_pMarkupHost->ClientToVdc({50, 50}));
    const MarkupPoint far = c->m_pMarkupHost->ClientToVdc({150, 120});
    r->x1 = far.x, r->y1 = far.y;
    // The tool takes over the object; the returned pointer is only borrowed, for the selection
    // that enables Copy.
    CMarkupObj* m = c->m_pMarkupTool->AddMarkup(*c->m_pMarkupHost, std::move(r));
    c->m_pMarkupTool->Select(*c->m_pMarkupHost, m);
    idle();
    same_as_the_menu("a selected markup");
    EXPECT_TRUE(button(copy)->isEnabled());
    EXPECT_FALSE(button(paste)->isEnabled());

    button(copy)->trigger();  // the toolbar's Copy runs the Edit menu's
    idle();
    same_as_the_menu("after a copy");
    EXPECT_TRUE(button(paste)->isEnabled());
    button(paste)->trigger();
    // Paste adds a second markup beside the original, and Undo takes back just that one, leaving
    // 1.
    EXPECT_EQ(c->m_pMarkupTool->markups.size(), 2u);
    button(undo)->trigger();
    EXPECT_EQ(c->m_pMarkupTool->markups.size(), 1u);
    idle();
    same_as_the_menu("after an undo");
}

TEST_F(QelvonBarsTest, FloatingWindowIsSharedAndFollowsTheFocus) {
    // Set before the controls come up, so that both use the floating window; the empty position
    // marks it as not yet placed.
    qelvon_app().ToolbarDocked = 0;
    qelvon_app().ToolbarPos = {};
    CQelvonCtrl* a = show(400, 300);
    CQelvonCtrl* b = show(400, 300);
    EXPECT_EQ(qelvon_app().floating_toolbar_users, 2);
    CMiniFrame* frame = qelvon_floating_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(),
              QString::fromStdU16String(u"Dunmerra Log Viewer " + qelvon_app().version_text));
    EXPECT_EQ(tip(frame->toolbar(), 32769), QStringLiteral("Zoom"));
    EXPECT_EQ(tip(frame->toolbar(), 57634), QStringLiteral("Copy (Ctrl+C)"));
    EXPECT_TRUE(frame->isVisible());
    // Unplaced: centred 40 pixels above the top-level window's client area.
    const QPoint tl = shown[0].top->mapToGlobal(QPoint(0, 0));
    const QelvonRect want =
        qelvon_floating_place({tl.x(), tl.y(), tl.x() + 400, tl.y() + 300}, frame->width(), frame->height());
    // (The offscreen platform adds its window frame once the window shows.)
    EXPECT_NEAR(qelvon_app().ToolbarPos.left, want.left, 8);
    EXPECT_NEAR(qelvon_app().ToolbarPos.top, want.top, 8);

    // The window is shared, so a command goes to the control that last took the focus: a changes
    // to mode 2 while b stays in 1.
    a->OnSetFocus();
    frame->OnCommand(ID_PAN_MODE);
    EXPECT_EQ(a->m_nMouseMode, 2);
    EXPECT_EQ(b->m_nMouseMode, 1);
    // The focused control goes: the window works for the other.
    shown.erase(shown.begin());
    ASSERT_EQ(qelvon_floating_frame(), frame);
    EXPECT_EQ(qelvon_app().floating_toolbar_users, 1);
    frame->OnCommand(ID_PAN_MODE);
    EXPECT_EQ(b->m_nMouseMode, 2);
    // Its close box clears Toolbar; Show/Hide finds no window to show.
    frame->close();
    EXPECT_EQ(qelvon_app().Toolbar, 0);
    b->OnShowHideToolbar();
    EXPECT_FALSE(frame->isVisible());
    // Docking by the last user deletes the window; floating makes it anew.
    b->OnFloatDockToolbar();
    EXPECT_EQ(qelvon_floating_frame(), nullptr);
    EXPECT_TRUE(b->m_wndToolBar && b->m_wndToolBar->isVisible());
    b->OnFloatDockToolbar();
    ASSERT_NE(qelvon_floating_frame(), nullptr);
    EXPECT_FALSE(b->m_wndToolBar->isVisible());
    shown.clear();
    EXPECT_EQ(qelvon_floating_frame(), nullptr);
}

TEST_F(QelvonBarsTest, PageBarOfAThreePageTiff) {
    const std::filesystem::path src = std::filesystem::path(LUMBREL_CORPUS_DIR) / "tiff/libtiff";
    // The test needs sample images and an external tool, so a machine without them skips it and
    // doesn't fail.
    if (!std::filesystem::exists(src) || std::system("command -v tiffcp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "missing the corpus folder " << src << " or tiffcp (libtiff-tools)";
    const std::string out = dir.file("three.tif");
    // Joins three images of different pixel formats into one file; the quotes keep paths with
    // blanks whole in the shell.
    const std::string cmd = "tiffcp '" + (src / "miniswhite-1c-1b.tiff").string() + "' '" +
                            (src / "palette-1c-8b.tiff").string() + "' '" +
                            (src / "minisblack-1c-16b.tiff").string() + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CQelvonCtrl* c = show(500, 400);
    com_error_info e;
    ASSERT_EQ(c->OpenDocument(cvt_to_utf16(out), &e), COM_S_OK) << cvt_to_utf8(e.description);
    ASSERT_TRUE(c->m_wndPageBar);
    c->PopUpPageBar();
    ASSERT_TRUE(c->m_bPageBarShown);
    EXPECT_TRUE(c->m_wndPageBar->isVisible());
    EXPECT_EQ(c->m_wndPageLabel->text(), QStringLiteral("of 3"));
    EXPECT_EQ(c->m_wndPageEdit->text(), QStringLiteral("1"));
    // QRect::bottom() is top + height - 1, hence the + 1. The bar rests on the lower edge of the
    // drawing area: 400 without a horizontal scroll bar, otherwise the client height, which ends
    // above it.
    EXPECT_EQ(c->m_wndPageBar->geometry().bottom() + 1,
              400 - (c->m_bHScroll ? 400 - c->ClientRectSize().cy : 0));
    // Typing: the first key replaces the text, Enter goes there.
    c->m_wndPageEdit->setText(QStringLiteral("1"));
    // Were the 2 added to the old text, it would read 12, beyond the three pages, and the picture
    // would not change to 2.
    key(c->m_wndPageEdit, Qt::Key_2);
    key(c->m_wndPageEdit, Qt::Key_Return);
    EXPECT_EQ(c->m_nPicture, 2);
    key(c->m_wndPageEdit, Qt::Key_1);
    key(c->m_wndPageEdit, Qt::Key_0);
    key(c->m_wndPageEdit, Qt::Key_0);
    key(c->m_wndPageEdit, Qt::Key_0);
    key(c->m_wndPageEdit, Qt::Key_Return);
    EXPECT_EQ(c->m_nPicture, 2);  // 1000 is ignored
    // From page 2 the first step reaches 3 and the second wraps to 1; the step back then wraps to
    // 3.
    c->OnNextPicture();
    c->OnNextPicture();
    EXPECT_EQ(c->m_nPicture, 1);
    c->OnPrevPicture();
    EXPECT_EQ(c->m_nPicture, 3);
    // Leaving the control for anything but the bar hides it.
    c->OnMouseLeave(QPoint(-5000, -5000));
    EXPECT_FALSE(c->m_wndPageBar->isVisible());
    EXPECT_FALSE(c->m_bPageBarShown);

    // The navigator: the whole page with the view's rectangle.
    EXPECT_EQ(c->m_pNavigator, nullptr);
    // Method Dialogs with 37 works as a toggle: it opens the navigator when there is none and
    // closes an open one, as the last call below shows.
    com_args args{com_variant::i4(37)};
    com_variant r;
    ASSERT_EQ(com_invoke_by_name(c, u"Dialogs", DISPATCH_METHOD, args, &r, &e), COM_S_OK);
    ASSERT_NE(c->m_pNavigator, nullptr);
    EXPECT_FALSE(c->m_pNavigator->thumbnail().isNull());
    const QelvonRect v = c->m_pNavigator->view_rect();
    EXPECT_LE(v.left, v.right);
    EXPECT_LE(v.top, v.bottom);
    // Closing it and calling again opens it anew.
    c->m_pNavigator->reject();
    EXPECT_EQ(c->m_pNavigator, nullptr);
    ASSERT_EQ(com_invoke_by_name(c, u"Dialogs", DISPATCH_METHOD, args, &r, &e), COM_S_OK);
    EXPECT_NE(c->m_pNavigator, nullptr);
    com_invoke_by_name(c, u"Dialogs", DISPATCH_METHOD, args, &r, &e);
    EXPECT_EQ(c->m_pNavigator, nullptr);
}

TEST_F(QelvonBarsTest, PageBarNeedsADockedToolbarAndPages) {
    CQelvonCtrl* c = show(300, 200);
    c->PopUpPageBar();  // no TIFF
    EXPECT_FALSE(c->m_bPageBarShown);
    // Affects only controls brought up from here on. The first has a docked toolbar but no TIFF,
    // so its bar stays hidden; the second floats its toolbar and gets no page bar at all, and
    // PopUpPageBar must cope with that.
    qelvon_app().ToolbarDocked = 0;
    CQelvonCtrl* f = show(300, 200);
    EXPECT_FALSE(f->m_wndPageBar);
    f->PopUpPageBar();
    EXPECT_FALSE(f->m_bPageBarShown);
}
