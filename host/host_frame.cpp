// The main frame and the child frame.
#include "host/host_frame.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>

#include <cstdio>
#include <functional>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_composite.h"
#include "host/host_doc.h"
#include "platform/ui/ui_message.h"

namespace {

// One menu entry: text and command, a submenu (id 0 with items), or a
// separator (null text).
struct menu_item {
    const char* text;
    int id;
    // A leaf entry gives only text and id; the empty default leaves it without a submenu.
    std::vector<menu_item> items = {};
};

// The menu shown while no file is open. The table is built on the first call and kept, so the
// returned reference stays valid.
const std::vector<menu_item>& menu_123() {
    static const std::vector<menu_item> m = {
        {"&File",
         0,
         {{"&Open...\tCtrl+O", ID_FILE_OPEN},
          {"Recent File", ID_FILE_MRU_FIRST},
          {nullptr, 0},
          {"E&xit", ID_APP_EXIT}}},
        {"&View", 0, {{"&Toolbar", ID_VIEW_TOOLBAR}, {"&Status Bar", ID_VIEW_STATUS_BAR}}},
        {"&Help", 0, {{"&About Dunmerra Lumbrel Pro...", ID_APP_ABOUT}}},
    };
    return m;
}

// The menu shown while a file is open. Some ids, such as ID_FILE_OPEN and ID_APP_EXIT, are in the
// other table too; build_menu then makes a second action for them, which UpdateCommands keeps in
// step with the first.
const std::vector<menu_item>& menu_135() {
    static const std::vector<menu_item> m = {
        {"&File",
         0,
         {{"&Open...\tCtrl+O", ID_FILE_OPEN},
          {"&Close", ID_FILE_CLOSE},
          {"&Save\tCtrl+S", ID_FILE_SAVE},
          {"Save &As...", ID_FILE_SAVE_AS},
          {"Properties", ID_PROPERTIES},
          {nullptr, 0},
          {"&Print...\tCtrl+P", ID_FILE_PRINT},
          {"Reset defaults", ID_RESET_DEFAULTS},
          {nullptr, 0},
          {"Recent File", ID_FILE_MRU_FIRST},
          {nullptr, 0},
          {"E&xit", ID_APP_EXIT}}},
        {"&Edit",
         0,
         {{"Crop", ID_CROP},
          {"Select", 0, {{"Rectangle", ID_SELECT_RECTANGLE}, {"Section", ID_SELECT_SECTION}}},
          {nullptr, 0},
          {"Cut\tCtrl+X", ID_EDIT_CUT},
          {"Copy\tCtrl+C", ID_EDIT_COPY},
          {"Paste\tCtrl+V", ID_EDIT_PASTE},
          {"Undo\tCtrl+Z", ID_EDIT_UNDO}}},
        {"Markup",
         0,
         {{"Select", ID_MARKUP_SELECT},
          {"Arrow", ID_MARKUP_ARROW},
          {"Ellipse", ID_MARKUP_ELLIPSE},
          {"Hyperlink", ID_HYPERLINK},
          {"Line", ID_MARKUP_LINE},
          {"Measurement", ID_MEASUREMENT},
          {"Polygon", ID_MARKUP_POLYGON},
          {"Polyline", ID_MARKUP_POLYLINE},
          {"Rectangle", ID_MARKUP_RECTANGLE},
          {"Text", ID_MARKUP_TEXT},
          {nullptr, 0},
          {"Measurement Settings", ID_MEASUREMENT_SETTINGS},
          {nullptr, 0},
          {"Save Markups", ID_SAVE_MARKUPS},
          {"Restore Markups", ID_RESTORE_MARKUPS},
          {"Delete all Markups", ID_DELETE_MARKUPS}}},
        {"&View",
         0,
         {{"Refresh", ID_REFRESH},
          {"Rotation",
           0,
           {{"0", ID_ROTATION_0},
            {"Left 90", ID_ROTATION_LEFT},
            {"180", ID_ROTATION_180},
            {"Right 90", ID_ROTATION_RIGHT}}},
          {"Scaling",
           0,
           {{"Scale to fit", ID_SCALE_FIT},
            {"Scale to 100%", ID_SCALE_100},
            {"Scale to height", ID_SCALE_HEIGHT},
            {"Scale to width", ID_SCALE_WIDTH}}},
          {"Zoom", 0, {{"In", ID_ZOOM_IN}, {"Out", ID_ZOOM_OUT}}},
          {"Zoom mode", ID_ZOOM_MODE},
          {"Pan mode", ID_PAN_MODE},
          {nullptr, 0},
          {"Color Management", ID_COLOR_MANAGEMENT},
          {"Show Hotspots", ID_SHOW_HOTSPOTS},
          {"Viewer options",
           0,
           {{"Tiff Quantize", ID_TIFF_QUANTIZE},
            {"Tiff Disk Mode", ID_TIFF_DISK_MODE},
            {"Hi-Res Tiff Scrolling Opt", ID_TIFF_HIRES_SCROLL}}},
          {nullptr, 0},
          {"&Toolbar", ID_VIEW_TOOLBAR},
          {"&Status Bar", ID_VIEW_STATUS_BAR}}},
        {"&Window",
         0,
         {{"Navigator Window", ID_NAVIGATOR},
          {"Layers", ID_LAYERS},
          {"Logging", ID_LOGGING},
          {"Close file and clear screen", ID_CLOSE_AND_CLEAR},
          {nullptr, 0},
          {"Landscape Tile", ID_LANDSCAPE_TILE},
          {"Portrait Tile", ID_PORTRAIT_TILE},
          {"Cascade", ID_WINDOW_CASCADE},
          {"Lock window functions", ID_LOCK_WINDOWS},
          {"New Composite window", ID_NEW_COMPOSITE},
          {"Copy to Composite Window", ID_COPY_TO_COMPOSITE},
          {"Add Guide Line", ID_ADD_GUIDE},
          {"Guide Settings", ID_GUIDE_SETTINGS},
          {"Print Main Window", ID_PRINT_MAIN_WINDOW}}},
        {"&Help", 0, {{"&About ...", ID_APP_ABOUT}, {"Help", ID_HELP}}},
    };
    return m;
}

// Accelerators 123.
struct accelerator {
    const char* keys;
    int id;
};
// Several keys may lead to one command, but a key sequence may stand here only once, or Qt finds
// it ambiguous and runs neither shortcut.
const accelerator kAccelerators[] = {
    {"Ctrl+A", ID_FILE_SAVE_AS},     {"Ctrl+C", ID_EDIT_COPY},  {"Ctrl+Ins", ID_EDIT_COPY},
    {"Ctrl+N", ID_FILE_NEW},         {"Ctrl+O", ID_FILE_OPEN},  {"Ctrl+P", ID_FILE_PRINT},
    {"Ctrl+S", ID_FILE_SAVE},        {"Ctrl+V", ID_EDIT_PASTE}, {"Shift+Ins", ID_EDIT_PASTE},
    {"Alt+Backspace", ID_EDIT_UNDO}, {"Ctrl+Z", ID_EDIT_UNDO},  {"Shift+Del", ID_EDIT_CUT},
    {"Ctrl+X", ID_EDIT_CUT},         {"F6", ID_NEXT_PANE},      {"Shift+F6", ID_PREV_PANE},
};

// Commands that wait for work of later builds (the toolbar command): shown,
// never enabled.
bool not_available(int id) {
    // An id listed here is disabled by UpdateCommand and dropped by OnCommand, so a shortcut or
    // toolbar button cannot reach it either.
    switch (id) {
        case ID_VIEW_TOOLBAR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- Child frame ------------------------------------------------------------

CChildFrame::CChildFrame(CMainFrame* main) : main_(main) {
    // An accepted close deletes the window, so the destructor is where the view and document are
    // torn down.
    setAttribute(Qt::WA_DeleteOnClose);
    // The entry starts with a null view, so code walking view_list must test the view before using
    // it.
    main_->view_list.push_back({this, nullptr});
}

CChildFrame::~CChildFrame() {
    // The view goes first (it closes its control), then the document.
    QWidget* view = widget();
    // Detaching the view first keeps the subwindow from holding a pointer to it once it is
    // deleted.
    setWidget(nullptr);
    delete view;
    // Matching by frame pointer drops this window's entry, so RefreshAllViews cannot reach a
    // destroyed frame.
    std::erase_if(main_->view_list, [this](const VIEWINFO& v) { return v.frame == this; });
    CFennickApp* app = host_app();
    // Only the window the application holds as its current child takes the document with it. The
    // document is deleted after the view, which keeps a pointer to it, and both pointers are
    // cleared before ShowDocumentMenu, because that call updates the commands from the
    // application's current document.
    if (app && app->child_ == this) {
        app->child_ = nullptr;
        delete app->doc_;
        app->doc_ = nullptr;
        main_->ShowDocumentMenu(false);
    }
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    // A drawing run on the stack draws into this window's control: the
    // window closes once the run has returned.
    if (ui_run_in_progress()) {
        event->ignore();
        // The deferred close() comes back through this handler, so the question about changed
        // markups is still asked then.
        ui_defer_while_running(this, [this] { close(); });
        return;
    }
    CFennickApp* app = host_app();
    // SaveModified answers false when the close must not go on; ignoring the event keeps the
    // window and its document.
    if (app && app->child_ == this && app->doc_ && !app->doc_->SaveModified()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

// ---- Main frame -------------------------------------------------------------

CMainFrame::CMainFrame(CFennickApp* app) : app_(app), mdi_(new QMdiArea(this)) {
    setObjectName("FennickMainframe");
    layout_mode = static_cast<int>(app->orientation);
    // The frame's title; a maximised file window adds " - [its title]".
    setWindowTitle(QString::fromLatin1(kHostFrameString).section('\n', 0, 0));
    setCentralWidget(mdi_);
    resize(1024, 768);
    // Both menus must exist before ShowDocumentMenu picks one. The order also matters: the first
    // action built for an id is the one kept in actions_, so shared commands are represented by
    // the action of menu 123.
    menu_none_ = build_menu(123);
    menu_doc_ = build_menu(135);
    CreateBars();
    // The toolbar's buttons follow the document whenever the event loop is
    // about to wait (a markup drawn, selected or copied, a file opened), as
    // the menus do when they open.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, this,
                         &CMainFrame::UpdateToolbarCommands);
    StartColourTimer();
    ShowDocumentMenu(false);
    for (const accelerator& a : kAccelerators) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(a.keys)), this);
        int id = a.id;
        QObject::connect(shortcut, &QShortcut::activated, this, [this, id] {
            // The composite window gets the key first, since its paste, undo and save must not
            // depend on whether the document's view has those commands enabled.
            if (OnCompositeCommand(id)) return;
            // A shortcut can fire without any menu having been opened, so the enabled states are
            // brought up to date before they are tested.
            UpdateCommands();
            QAction* act = action(id);
            // A command with no menu entry, such as ID_NEXT_PANE on F6, has no action here and
            // goes straight to OnCommand.
            if (act && !act->isEnabled()) return;
            OnCommand(id);
        });
    }
    // This has to follow build_menu, which collects the recent-file submenus filled here.
    RebuildRecentMenu();
}

CMainFrame::~CMainFrame() {
    // The file and composite windows go before the frame's own members.
    for (QMdiSubWindow* w : mdi_->subWindowList()) delete w;
    // The files are removed only after the windows that may show them are gone.
    DeleteTempFiles();
}

// Builds one menu tree under a holder that is never popped up itself; ShowDocumentMenu puts the
// holder's top-level entries on the menu bar.
QMenu* CMainFrame::build_menu(int resource) {
    auto* bar = new QMenu(this);  // holder of the top-level menus
    // A named std::function lets the lambda call itself for submenus, to whatever depth the table
    // has.
    std::function<void(QMenu*, const std::vector<menu_item>&)> fill =
        [&](QMenu* menu, const std::vector<menu_item>& items) {
            for (const menu_item& item : items) {
                if (!item.text) {
                    menu->addSeparator();
                } else if (item.id == 0) {
                    QMenu* sub = menu->addMenu(QString::fromUtf8(item.text));
                    // Each submenu refreshes the command states just before it opens, so they
                    // match the document at that moment.
                    QObject::connect(sub, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
                    fill(sub, item.items);
                } else if (item.id == ID_FILE_MRU_FIRST) {
                    // The single table entry becomes an empty submenu; RebuildRecentMenu fills it
                    // with one action per file.
                    QMenu* sub = menu->addMenu("Recent File");
                    sub->setObjectName("recent");
                    recent_menus_.push_back(sub);
                } else {
                    // The keys after the tab are shown in the menu's key
                    // column; the accelerator table alone registers them, so
                    // that no key has two registrations (Qt then ignores it
                    // as ambiguous).
                    auto* act = menu->addAction(QString::fromUtf8(item.text));
                    act->setData(item.id);
                    int id = item.id;
                    QObject::connect(act, &QAction::triggered, this, [this, id] { OnCommand(id); });
                    // Only the first action for an id is registered; later ones copy its state in
                    // UpdateCommands.
                    if (!actions_.count(id)) actions_[id] = act;
                    // The resource number in the name tells apart the two menus' actions for the
                    // same command.
                    act->setObjectName(QString::number(resource) + ":" + QString::number(id));
                }
            }
        };
    fill(bar, resource == 123 ? menu_123() : menu_135());
    return bar;
}

// Returns the registered action for a command, or null when no menu entry has that id.
QAction* CMainFrame::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

std::vector<int> CMainFrame::commands() const {
    std::vector<int> ids;
    // Recent files are not among these ids, as their actions are never entered in actions_.
    for (const auto& [id, act] : actions_) ids.push_back(id);
    return ids;
}

void CMainFrame::ShowDocumentMenu(bool open) {
    QMenuBar* bar = menuBar();
    // Clearing the bar only takes the entries off; they belong to the submenus under the two
    // holders, so they can be put back on the next switch.
    bar->clear();
    for (QAction* a : (open ? menu_doc_ : menu_none_)->actions()) bar->addAction(a);
    UpdateCommands();
}

void CMainFrame::RebuildRecentMenu() {
    for (QMenu* menu : recent_menus_) {
        // The menu owns the actions added below, so clearing it also deletes the previous list.
        menu->clear();
        const auto& files = app_->recent_files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The id carries the file's position: the first file gets ID_FILE_MRU_FIRST, the third
            // ID_FILE_MRU_FIRST + 2, while the shown numbers start at 1. OnCommand recognises this
            // range as replacing the document.
            int id = ID_FILE_MRU_FIRST + static_cast<int>(i);
            auto* act = menu->addAction(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(files[i])));
            act->setData(id);
            QObject::connect(act, &QAction::triggered, this, [this, id] { OnCommand(id); });
        }
        menu->setEnabled(!files.empty());
    }
}

void CMainFrame::UpdateCommand(int id, QAction* act) {
    CFennickView* view = app_->document() ? app_->document()->view : nullptr;
    // Each update starts from an unchecked, enabled state, so nothing lingers from an earlier
    // document; the view then narrows it. Without a view, every available command stays enabled.
    act->setCheckable(false);
    act->setEnabled(!not_available(id));
    if (not_available(id)) return;
    if (view) view->OnUpdateCommand(id, act);
    if (id == ID_VIEW_STATUS_BAR) {
        act->setCheckable(true);
        act->setChecked(statusBar()->isVisible());
    }
}

void CMainFrame::UpdateToolbarCommands() {
    if (!toolbar_) return;
    // Toolbar actions without data, such as separators, carry no command and are skipped.
    for (QAction* a : toolbar_->actions())
        if (a->data().isValid()) UpdateCommand(a->data().toInt(), a);
}

void CMainFrame::UpdateCommands() {
    // Several menus may hold one command: every action of it is updated.
    for (auto& [id, act] : actions_) UpdateCommand(id, act);
    // The search goes down through nested submenus. ID_FILE_OPEN, for example, has its registered
    // action in menu 123, and the one in menu 135 copies its state here. Submenu titles have no
    // data, and recent files have no registered action, so both are left alone.
    for (QMenu* holder : {menu_none_, menu_doc_})
        for (QAction* a : holder->findChildren<QAction*>()) {
            if (!a->data().isValid()) continue;
            QAction* main = action(a->data().toInt());
            if (main && main != a) {
                a->setEnabled(main->isEnabled());
                a->setCheckable(main->isCheckable());
                a->setChecked(main->isChecked());
            }
        }
}

void CMainFrame::OnCommand(int id) {
    // A command is offered in turn to the active composite window, the layout commands, the view,
    // the document and the application, and the first to accept it ends the search. The switch
    // below handles only what all of them declined.
    if (OnCompositeCommand(id)) return;
    if (not_available(id)) return;
    // Commands that close or replace the document wait for the end of a
    // drawing run on the stack (reached from a modal box shown during it).
    const bool closes = id == ID_FILE_OPEN || id == ID_FILE_CLOSE || id == ID_CLOSE_AND_CLEAR ||
                        id == ID_APP_EXIT || (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST);
    // When the command is put off, the same id is sent through OnCommand again after the run, and
    // is then dispatched against the document of that moment.
    if (closes && ui_defer_while_running(this, [this, id] { OnCommand(id); })) return;
    try {
        if (id == ID_NEW_COMPOSITE) {
            ShowCompositeWindow();
            return;
        }
        if (OnLayoutCommand(id)) return;
        CFennickDoc* doc = app_->document();
        if (doc && doc->view && doc->view->OnCommand(id)) return;
        if (doc && doc->OnCommand(id)) return;
        if (app_->OnCommand(id)) return;
        switch (id) {
            case ID_VIEW_STATUS_BAR:
                statusBar()->setVisible(!statusBar()->isVisible());
                break;
            case ID_NEXT_PANE:
                mdi_->activateNextSubWindow();
                break;
            case ID_PREV_PANE:
                mdi_->activatePreviousSubWindow();
                break;
            case ID_PRINT_MAIN_WINDOW:
                OnPrintMainWindow();
                break;
            default:
                break;
        }
    } catch (const qelvon_call_error& e) {
        ui_message_box(cvt_to_utf16(e.what()), kHostAppName);
    }
}

void CMainFrame::RefreshAllViews() {
    for (VIEWINFO& v : view_list) {
        if (!v.view || !v.view->control().exists()) continue;
        v.frame->hide();
        v.frame->show();
        // The try is inside the loop so that one control's failure does not keep the remaining
        // views from being refreshed.
        try {
            v.view->control().Refresh();
        } catch (const qelvon_call_error& e) {
            ui_message_box(cvt_to_utf16(e.what()), kHostAppName);
        }
    }
}

void CMainFrame::ShowCompositeWindow() {
    // There is one composite window at a time; asking again only shows the existing one.
    if (composite_view) {
        composite_frame->show();
        return;
    }
    auto* frame = new CCompositeFrame(this);
    mdi_->addSubWindow(frame);
    frame->show();
    int windows = 0;
    for (const VIEWINFO& v : view_list) windows += v.frame != nullptr;
    // With no file window open there is nothing to arrange the new window beside, so it keeps its
    // default place.
    if (windows == 0) return;
    // Orientation 1 and 0 select the two tilings; any other value cascades.
    if (app_->orientation == 1)
        OnTile(true);
    else if (app_->orientation == 0)
        OnTile(false);
    else
        OnCascade();
}

bool CMainFrame::OnCompositeCommand(int id) {
    // Ids are taken only while the composite window is the active one; otherwise, and for ids not
    // listed, false lets the normal dispatch go on.
    if (!composite_frame || mdi_->activeSubWindow() != composite_frame) return false;
    switch (id) {
        case ID_EDIT_PASTE:
            composite_view->OnEditPaste();
            return true;
        case ID_EDIT_UNDO:
            composite_view->OnEditUndo();
            return true;
        case ID_FILE_SAVE_AS:
            composite_view->OnFileSaveAs();
            return true;
        default:
            return false;
    }
}

void CMainFrame::DeleteTempFiles() {
    // A file that cannot be removed is passed over, and the cleared list makes a second call
    // harmless.
    for (const std::string& f : temp_files) std::remove(f.c_str());
    temp_files.clear();
}

void CMainFrame::StorePlacement() {
    // Until the window has been shown, sized or placed, its geometry is only a default and must
    // not overwrite the saved placement.
    if (!placed_) return;
    host_placement& p = app_->placement;
    // A maximised or minimised window records the rectangle it would return to, not the one it
    // fills now.
    QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    if (normal.width() < 1 || normal.height() < 1) return;
    p.length = kHostPlacementSize;
    p.flags = 0;
    p.show = isMaximized() ? kHostShowMaximized : isMinimized() ? kHostShowMinimized : kHostShowNormal;
    p.min_x = p.min_y = p.max_x = p.max_y = -1;
    p.left = normal.left(), p.top = normal.top();
    // Right and bottom lie one past the last pixel, unlike QRect::right(): left 100 and width 1024
    // give 1124, and ApplyPlacement gets 1024 back by subtracting.
    p.right = normal.left() + normal.width(), p.bottom = normal.top() + normal.height();
}

void CMainFrame::ApplyPlacement() {
    const host_placement p = app_->placement;  // the moves below store anew
    // The length doubles as a mark that a placement was stored; any other value leaves the window
    // where it is.
    if (p.length != kHostPlacementSize) return;
    QRect normal(p.left, p.top, p.right - p.left, p.bottom - p.top);
    // A place on no screen of this desktop (a screen since removed) is moved
    // onto the primary one.
    bool seen = false;
    for (QScreen* screen : QGuiApplication::screens())
        seen = seen || screen->availableGeometry().intersects(normal);
    if (!seen && QGuiApplication::primaryScreen())
        normal.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    // The normal rectangle is set before the window is maximised, so restoring it later returns to
    // the saved place.
    setGeometry(normal);
    if (p.show == kHostShowMaximized)
        showMaximized();
    else if (p.show == kHostShowNormal)
        showNormal();
    placed_ = true;
    StorePlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (width() == 0 || height() == 0 || !isVisible()) return;
    // Child windows are rearranged only when the size really changed.
    if (size() != last_size_) Retile();
    last_size_ = size();
    placed_ = true;
    StorePlacement();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    placed_ = true;
    StorePlacement();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The comma joins both steps under the if, so moves of a hidden window neither mark it as
    // placed nor store anything.
    if (isVisible()) placed_ = true, StorePlacement();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Maximising or restoring is recorded here as well, so the stored show state follows the
    // window.
    if (event->type() == QEvent::WindowStateChange && isVisible()) placed_ = true, StorePlacement();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (ui_run_in_progress()) {
        event->ignore();
        ui_defer_while_running(this, [this] { close(); });
        return;
    }
    CFennickDoc* doc = app_->document();
    if (doc && !doc->SaveModified()) {
        event->ignore();
        return;
    }
    // Stored once the close is certain but before the base class handles it, while the window
    // still has its final state.
    StorePlacement();
    QMainWindow::closeEvent(event);
    QApplication::quit();
}
