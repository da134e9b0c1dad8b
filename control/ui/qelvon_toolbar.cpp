// The view toolbar, docked in the control's window or floating in the
// process's one floating window, and the page bar of a multi-page TIFF.
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <limits>

#include "base/dara_log.h"
#include "control/ui/qelvon_bars.h"
#include "control/object/qelvon_config_list.h"
#include "control/object/qelvon_ctrl.h"
#include "control/tiffview/tiff_view.h"
#include "platform/ui/ui_message.h"
#include "platform/ui/ui_pictures.h"

// The row order is the button order, and qelvon_toolbar_commands removes buttons by their position
// here, separators (command 0) included: position 0 is Open, 3 the first separator and 4 "Scale to
// fit". Inserting a row therefore shifts the meaning of existing configurations. Each row has the
// command, the docked tip and the floating tip.
const QelvonToolbarButton kQelvonToolbar[kQelvonToolbarButtons] = {
    {57601, u"Open CGM/TIFF file", u"Open CGM/TIFF file"},
    {57604, u"Save CGM/TIFF File", u"Save CGM/TIFF File"},
    {32857, u"Print picture per current scaling", u"Print picture per current scaling"},
    {0, u"", u""},
    {32799, u"Scale to fit", u"Scale picture to fit window"},
    {32840, u"Scale to width", u"Scale picture width to fit window"},
    {32850, u"Scale to height", u"Scale picture height to fit window"},
    {32800, u"Scale to 100%", u"Scale picture to 100%"},
    {0, u"", u""},
    {32769, u"Zoom Selection Mode", u"Zoom"},
    {32805, u"Zoom in", u"Zoom in"},
    {32806, u"Zoom out", u"Zoom out"},
    {32770, u"Pan Mode", u"Pan Mode"},
    {0, u"", u""},
    {57634, u"Copy the selection and put it in paste buffer", u"Copy (Ctrl+C)"},
    {57637, u"Copy contents of paste buffer onto current layer", u"Paste (Ctrl+V)"},
    {57643, u"Undo the last action", u"Undo (Ctrl+Z)"},
    {32848, u"Select rectangular area to copy or print", u"Select rectangular area to copy or print"},
    {32849, u"Select section to copy or print", u"Select section to copy or print"},
    {32859, u"Crop picture", u"Crop picture to selected area"},
    {0, u"", u""},
    {32807, u"Selects markup", u"Selects markup to move or delete"},
    {32787, u"Draw Line", u"Draw Line"},
    {32790, u"Draw Rectangle", u"Draw Rectangle"},
    {32791, u"Draw Text", u"Draw Text"},
    {32786, u"Paste picture", u"Paste picture"},
    {32788, u"Draw Ellipse", u"Draw Ellipse"},
    {32861, u"Draw Filled Polygon", u"Draw Polygon"},
    {32789, u"Draw Polyline", u"Draw Polyline"},
    {32847, u"Draw Symbols", u"Draw Symbols"},
    {32862, u"Formation top annotation", u"Formation top annotation"},
    {32862, u"Formation top annotation", u"Formation top annotation"},
    {32842, u"Transform selected markup to hyperlink", u"Transform markup to hyperlink"},
    {0, u"", u""},
    {32801, u"Show or hide all hotspots", u"Show or Hide all hotspots"},
    {32795, u"Save markups", u"Save markups"},
    {32796, u"Restore markups", u"Restore markups"},
};

namespace {

// The two texts of a command's string (docked, then floating), or null.
const QelvonToolbarButton* command_texts(int id) {
    // The page bar's two buttons are not in kQelvonToolbar, so their texts are kept here.
    static const QelvonToolbarButton page_bar[] = {
        {ID_PREV_PICTURE, u"Previous picture", u"Previous picture"},
        {ID_NEXT_PICTURE, u"Next picture", u"Next picture"},
    };
    // Separators carry command 0; without this test the first separator row would match.
    if (id == 0) return nullptr;
    for (const QelvonToolbarButton& b : kQelvonToolbar)
        if (b.command == id) return &b;
    for (const QelvonToolbarButton& b : page_bar)
        if (b.command == id) return &b;
    return nullptr;
}

}  // namespace

// Gives the icon for a command. One without a case still gets its button from fill_toolbar, with
// UI_PICTURE_NONE as the picture.
ui_picture qelvon_button_picture(int id) {
    switch (id) {
        case 57601:
            return UI_PICTURE_OPEN;
        case 57604:
            return UI_PICTURE_SAVE;
        case 32857:
            return UI_PICTURE_PRINT;
        case ID_SCALE_FIT:
            return UI_PICTURE_SCALE_FIT;
        case ID_SCALE_WIDTH:
            return UI_PICTURE_SCALE_WIDTH;
        case ID_SCALE_HEIGHT:
            return UI_PICTURE_SCALE_HEIGHT;
        case ID_SCALE_100:
            return UI_PICTURE_SCALE_100;
        case ID_ZOOM_MODE:
            return UI_PICTURE_ZOOM_MODE;
        case ID_ZOOM_IN:
            return UI_PICTURE_ZOOM_IN;
        case ID_ZOOM_OUT:
            return UI_PICTURE_ZOOM_OUT;
        case ID_PAN_MODE:
            return UI_PICTURE_PAN_MODE;
        case 57634:
            return UI_PICTURE_COPY;
        case 57637:
            return UI_PICTURE_PASTE;
        case 57643:
            return UI_PICTURE_UNDO;
        case 32848:
            return UI_PICTURE_SELECT_RECTANGLE;
        case 32849:
            return UI_PICTURE_SELECT_SECTION;
        case ID_CROP:
            return UI_PICTURE_CROP;
        case 32807:
            return UI_PICTURE_SELECT_MARKUP;
        case 32787:
            return UI_PICTURE_LINE;
        case 32790:
            return UI_PICTURE_RECTANGLE;
        case 32791:
            return UI_PICTURE_TEXT;
        case 32786:
            return UI_PICTURE_PASTE_PICTURE;
        case 32788:
            return UI_PICTURE_ELLIPSE;
        case 32861:
            return UI_PICTURE_POLYGON;
        case 32789:
            return UI_PICTURE_POLYLINE;
        case 32847:
            return UI_PICTURE_SYMBOLS;
        case 32862:
            return UI_PICTURE_FORMATION_TOP;
        case 32842:
            return UI_PICTURE_HYPERLINK;
        case ID_SHOW_HOTSPOTS:
            return UI_PICTURE_SHOW_HOTSPOTS;
        case 32795:
            return UI_PICTURE_SAVE_MARKUPS;
        case 32796:
            return UI_PICTURE_RESTORE_MARKUPS;
        case ID_PREV_PICTURE:
            return UI_PICTURE_PREVIOUS;
        case ID_NEXT_PICTURE:
            return UI_PICTURE_NEXT;
        default:
            return UI_PICTURE_NONE;
    }
}

namespace {

// Fills a toolbar with the buttons `commands` lists; each runs `run`.
template <class Run>
void fill_toolbar(QToolBar* bar, const std::vector<int>& commands, bool floating, Run run) {
    for (int id : commands) {
        if (id == 0) {
            bar->addSeparator();
            continue;
        }
        std::u16string tip;
        // For a command without texts both calls leave the tip empty here, and the button is added
        // all the same.
        if (floating)
            qelvon_floating_tooltip(id, &tip);
        else
            qelvon_docked_tooltip(id, &tip);
        QAction* a =
            bar->addAction(ui_button_icon(qelvon_button_picture(id)), QString::fromStdU16String(tip));
        a->setToolTip(QString::fromStdU16String(tip));
        // The id travels with the action, which is how update_buttons recognises it later.
        a->setData(id);
        // A command that is not available keeps its place but is disabled. That applies to Open
        // (57601) and Save (57604), for instance.
        a->setEnabled(qelvon_toolbar_command_available(id));
        // With the bar as context the connection ends when the bar is deleted. run and id are
        // captured by value because both outlive this call.
        QObject::connect(a, &QAction::triggered, bar, [run, id] { run(id); });
    }
}

// The process's one floating window, shared by the controls. CMiniFrame's destructor resets it, so
// a plain delete leaves no dangling pointer.
CMiniFrame* g_frame = nullptr;

// The buttons whose state follows the document, as the Edit menu's entries do.
bool follows_the_document(int id) {
    return id == 57634 || id == 57637 || id == 57643;  // Copy, Paste, Undo
}

void update_buttons(QToolBar* bar, const CQelvonCtrl& control) {
    if (!bar) return;
    for (QAction* a : bar->actions()) {
        // Separators and added widgets carry no id; their empty data reads as 0 and is skipped
        // below.
        const int id = a->data().toInt();
        if (!follows_the_document(id)) continue;
        bool enabled = false, checked = false;
        control.CommandState(id, &enabled, &checked);
        a->setEnabled(enabled);
    }
}

// Runs `update` whenever the event loop is about to wait, as long as `owner` lives.
template <class Update>
void update_when_idle(QObject* owner, Update update) {
    // Naming owner as context drops the connection when the owner is deleted, so update cannot run
    // on a bar that is gone. Without an event dispatcher no updates are set up.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, owner, update);
}

std::int32_t page_count(const CTiffView* view) {
    return view ? view->PageCount() : 0;
}

}  // namespace

// Differs from the floating version for an unknown command: this one answers true with an empty
// text, the other answers false and leaves the text untouched. Only 0 is refused here.
bool qelvon_docked_tooltip(int id, std::u16string* text) {
    if (id == 0) return false;
    const QelvonToolbarButton* b = command_texts(id);
    *text = b ? b->docked : u"";
    return true;
}

bool qelvon_floating_tooltip(int id, std::u16string* text) {
    const QelvonToolbarButton* b = command_texts(id);
    if (!b) return false;
    *text = b->floating;
    return true;
}

// Decides which buttons fill_toolbar enables. Keep it in step with OnBarCommand: a command allowed
// here without a case there only produces a log line. ID_HIDE_FLOATING is the floating window's
// own and is handled in CMiniFrame::OnCommand.
bool qelvon_toolbar_command_available(int id) {
    switch (id) {
        case ID_ZOOM_MODE:
        case ID_PAN_MODE:
        case ID_SHOW_HIDE_TOOLBAR:
        case ID_HIDE_FLOATING:
        case ID_SCALE_FIT:
        case ID_SCALE_100:
        case ID_SCALE_WIDTH:
        case ID_SCALE_HEIGHT:
        case ID_SHOW_HOTSPOTS:
        case ID_ZOOM_IN:
        case ID_ZOOM_OUT:
        case ID_FLOAT_DOCK:
        case ID_CROP:
        case ID_PREV_PICTURE:
        case ID_NEXT_PICTURE:
        case ID_GOTO_PAGE:
        case 32857:  // Print
        case 57634:  // Copy, Paste and Undo: as the Edit menu's (UpdateToolbarButtons)
        case 57637:
        case 57643:
            return true;
        default:
            // Beyond the markup tools these are the commands OnBarCommand passes to EditMarkupFile
            // and TransformToHyperlink.
            return qelvon_toolbar_markup_tool(id) >= 0 || id == 32795 || id == 32796 || id == 32798 ||
                   id == 32842;
    }
}

// Translates a command into the number SetMarkupTool takes. 0 is a valid tool, so callers must
// test for >= 0 and not for non-zero.
int qelvon_toolbar_markup_tool(int id) {
    static const int kTools[][2] = {{32786, 0},  {32807, 1},  {32787, 2},  {32788, 3}, {32790, 4},
                                    {32789, 5},  {32847, 6},  {32791, 7},  {32848, 8}, {32849, 9},
                                    {32855, 10}, {32861, 11}, {32862, 12}, {32864, 13}};
    for (const auto& t : kTools)
        if (t[0] == id) return t[1];
    return -1;
}

// Builds the button list for a configuration text; one that parses as "none" gives an empty list.
std::vector<int> qelvon_toolbar_commands(const std::u16string& config) {
    const QelvonConfigList list = qelvon_parse_config_list(config);
    if (list.none) return {};
    std::vector<int> commands;
    for (const QelvonToolbarButton& b : kQelvonToolbar) commands.push_back(b.command);
    // Each erase moves the later entries down, so a position refers to the list as already
    // shortened and the order of removals matters. Removing 0 and then 1 takes out Open (57601)
    // and Print (32857), not Save. Positions outside the list are ignored.
    for (std::int32_t at : list.removals)
        if (at >= 0 && static_cast<std::size_t>(at) < commands.size()) commands.erase(commands.begin() + at);
    return commands;
}

// Reads a page number the way atoi does: leading blanks, an optional sign, then digits up to the
// first other character, so " 12x" gives 12. The answer 0 means "no page to go to".
std::int32_t qelvon_typed_page(const std::u16string& text, bool tiff, std::int32_t count) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::int64_t n = 0;
    // n stops growing once it reaches 100000, so a long run of digits cannot overflow: 1234567
    // stops at 123456, which the limit of 999 below refuses anyway.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        if (n < 100000) n = n * 10 + (text[i] - u'0');
    // The page count limits the number only for a TIFF; other pictures have just the range 1 to
    // 999.
    if (negative || n <= 0 || n > 999 || (tiff && n > count)) return 0;
    return static_cast<std::int32_t>(n);
}

std::int32_t qelvon_next_page(std::int32_t page, bool tiff, std::int32_t count) {
    // Added in 64 bits so that the largest page number does not overflow; the result is capped at
    // the 32-bit maximum.
    const std::int64_t next = std::int64_t{page} + 1;
    // A TIFF wraps round: after page 5 of 5 the next is 6, which is above the count, so page 1
    // follows.
    if (tiff && next > count) return 1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t qelvon_prev_page(std::int32_t page, bool tiff, std::int32_t count) {
    // A TIFF wraps backwards from page 1 to the last page. Other pictures stop at 1, and a number
    // already below 1 is returned as it is.
    if (tiff) return page - 1 < 1 ? count : page - 1;
    return page <= 1 ? page : page - 1;
}

QelvonRect qelvon_floating_place(const QelvonRect& c, int width, int height) {
    QelvonRect r;
    // Centres the window over the client area: edges 100 and 900 with a width of 300 give 500 -
    // 150 = 350.
    r.left = (c.left + c.right) / 2 - width / 2;
    r.top = c.top - 40;
    r.right = r.left + width;
    r.bottom = r.top + height;
    // The window goes 40 above the client area, so a client top below 40 would put it off the
    // screen's upper edge; it then starts at 0.
    if (r.top < 0) r.top = 0;
    return r;
}

// ---- The floating window ----

CMiniFrame::CMiniFrame(CQelvonCtrl* control)
    : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("QelvonFloatingToolbar"));
    setWindowTitle(QString::fromStdU16String(u"Dunmerra Log Viewer " + qelvon_app().version_text));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("QelvonToolbar"));
    toolbar_->setIconSize(QSize(16, 16));
    layout->addWidget(toolbar_);
    SetControl(control);
    // The buttons follow the configuration of the control that creates the window. SetControl
    // later changes who receives the commands, not which buttons there are.
    fill_toolbar(toolbar_, qelvon_toolbar_commands(control ? control->m_strConfigToolbar : u""), true,
                 [this](int id) { OnCommand(id); });
    // Reads control_ at each idle moment, so the buttons follow whichever control the window
    // serves by then.
    update_when_idle(this, [this] {
        if (control_) control_->UpdateToolbarButtons();
    });
    adjustSize();
}

CMiniFrame::~CMiniFrame() {
    // Clears the shared pointers whoever deletes the window; callers that write "delete g_frame"
    // count on this.
    if (g_frame == this) g_frame = nullptr;
    qelvon_app().floating_toolbar = g_frame;
}

// Makes a control the receiver of the commands and records it once as a user. Null is ignored, so
// the current receiver stays.
void CMiniFrame::SetControl(CQelvonCtrl* control) {
    if (!control) return;
    control_ = control;
    if (std::find(users_.begin(), users_.end(), control) == users_.end()) users_.push_back(control);
}

void CMiniFrame::DropControl(CQelvonCtrl* control) {
    std::erase(users_, control);
    // When the receiver itself leaves, the most recently added remaining user takes over. With
    // none left control_ is null and the buttons do nothing.
    if (control_ == control) control_ = users_.empty() ? nullptr : users_.back();
}

void CMiniFrame::OnCommand(int id) {
    if (!control_) return;
    if (id == ID_HIDE_FLOATING) {
        // The flag is cleared along with hiding, so the next OnShowHideToolbar shows the window
        // instead of hiding it again.
        qelvon_app().Toolbar = 0;
        control_->HideToolbarFrame();
        return;
    }
    control_->OnBarCommand(id);
}

void CMiniFrame::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    CQelvonApp& app = qelvon_app();
    // Only a floating toolbar's place is worth keeping; a move while the bar is docked must not
    // overwrite it.
    if (app.ToolbarDocked == 0) {
        const QRect g = frameGeometry();
        // Right and bottom are computed as left + width and top + height, because QRect's own
        // right() and bottom() are one less.
        app.ToolbarPos = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
}

void CMiniFrame::closeEvent(QCloseEvent* event) {
    // Closing counts as hiding, so the flag is cleared just as for ID_HIDE_FLOATING.
    qelvon_app().Toolbar = 0;
    if (control_) control_->HideToolbarFrame();
    // The window is gone for its users until the toolbar floats again; the
    // object stays with the module so that no deletion is left pending.
    closed_ = true;
    event->accept();
}

bool CMiniFrame::event(QEvent* event) {
    // Repaints the control's window when the floating window stops being the active one.
    if (event->type() == QEvent::WindowDeactivate && control_ && control_->m_window)
        control_->m_window->update();
    return QWidget::event(event);
}

CMiniFrame* qelvon_floating_frame() {
    return g_frame;
}

void qelvon_delete_floating_toolbar() {
    // Without an application the window cannot be deleted any more.
    if (g_frame && QCoreApplication::instance()) delete g_frame;
    // The destructor has done this if the window was deleted; these lines also cover the case
    // where it could not be, and they reset the user count.
    g_frame = nullptr;
    qelvon_app().floating_toolbar = nullptr;
    qelvon_app().floating_toolbar_users = 0;
}

// ---- The picture-number box ----

CPageNumberEdit::CPageNumberEdit(CQelvonCtrl* control, QWidget* parent)
    : QLineEdit(parent), control_(control) {}

// Counts the keys since the box was last left or confirmed. The first key clears the old number,
// so typing replaces it and does not append to it.
void CPageNumberEdit::keyPressEvent(QKeyEvent* event) {
    ++keys_;
    if (keys_ == 1) clear();
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (control_) control_->OnGoToPage();
        keys_ = 0;
        // Returning here keeps Enter from QLineEdit. The count is back at 0, so the next key
        // starts a new number.
        return;
    }
    // Backspace and Delete both remove the last character, wherever the cursor is. As the first
    // key they find the box already cleared.
    if (keys_ > 1 && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        QString t = text();
        t.chop(1);
        setText(t);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CPageNumberEdit::focusOutEvent(QFocusEvent* event) {
    // Leaving the box confirms the number as Enter does; an empty or refused one changes nothing,
    // because OnGoToPage ignores 0.
    if (control_) control_->OnGoToPage();
    keys_ = 0;
    QLineEdit::focusOutEvent(event);
}

// ---- The control's side ----

int CQelvonCtrl::CreateToolbar() {
    // Builds the docked bar or joins the floating window, depending on the shared ToolbarDocked
    // flag. Answers 0, or -1 when a docked bar has no window to sit in.
    CQelvonApp& app = qelvon_app();
    // A "none" configuration clears both flags, and these belong to the application and not to
    // this control alone.
    if (qelvon_parse_config_list(m_strConfigToolbar).none) {
        app.ToolbarDocked = 0;
        app.Toolbar = 0;
        return 0;
    }
    if (app.ToolbarDocked) {
        if (!m_window) return -1;
        // The docked bar is rebuilt on each call, so the old one goes first. The page bar below is
        // made once and then kept.
        delete m_wndToolBar.data();
        m_wndToolBar = new QToolBar(m_window);
        m_wndToolBar->setObjectName(QStringLiteral("QelvonToolbar"));
        m_wndToolBar->setIconSize(QSize(16, 16));
        m_wndToolBar->setContentsMargins(3, 2, 3, 2);
        fill_toolbar(m_wndToolBar, qelvon_toolbar_commands(m_strConfigToolbar), false,
                     [this](int id) { OnBarCommand(id); });
        // The bar owns the connection, so deleting it on a rebuild also ends its idle updates.
        update_when_idle(m_wndToolBar, [this] { UpdateToolbarButtons(); });
        UpdateToolbarButtons();
        m_wndToolBar->adjustSize();
        m_wndToolBar->move(0, 0);
        m_wndToolBar->resize(m_wndToolBar->sizeHint());
        if (!m_wndPageBar) {
            m_wndPageBar = new QToolBar(m_window);
            m_wndPageBar->setObjectName(QStringLiteral("QelvonPageBar"));
            m_wndPageBar->setIconSize(QSize(16, 15));
            // Stays hidden until PopUpPageBar shows it for a TIFF with several pages.
            m_wndPageBar->hide();
            m_bPageBarShown = 0;
            fill_toolbar(m_wndPageBar, {ID_PREV_PICTURE, ID_NEXT_PICTURE}, false,
                         [this](int id) { OnBarCommand(id); });
            m_wndPageEdit = new CPageNumberEdit(this, m_wndPageBar);
            m_wndPageEdit->setObjectName(QStringLiteral("PageNumber"));
            m_wndPageEdit->setFixedWidth(30);
            m_wndPageBar->addWidget(m_wndPageEdit);
            m_wndPageLabel = new QLabel(m_wndPageBar);
            m_wndPageLabel->setObjectName(QStringLiteral("PageMax"));
            m_wndPageLabel->setFixedWidth(60);
            m_wndPageBar->addWidget(m_wndPageLabel);
        }
    } else {
        if (g_frame) {
            // The existing window is taken over rather than duplicated, and this control becomes
            // the receiver of its commands.
            g_frame->SetControl(this);
            g_frame->Reopen();
        } else {
            g_frame = new CMiniFrame(this);
            app.floating_toolbar = g_frame;
            // Others may use the window already (counted at their construction).
            if (app.floating_toolbar_users < 1) app.floating_toolbar_users = 1;
            const QelvonRect& r = app.ToolbarPos;
            // Uses the remembered place only if the rectangle has an area. An all-zero one means
            // "not placed yet" and is dealt with in ShowToolbarFrame.
            if (r.right > r.left && r.bottom > r.top) g_frame->move(r.left, r.top);
        }
    }
    if (app.Toolbar) {
        if (!app.ToolbarDocked)
            ShowToolbarFrame();
        else if (m_wndToolBar)
            m_wndToolBar->hide();
    }
    return 0;
}

void CQelvonCtrl::ShowToolbarFrame() {
    CQelvonApp& app = qelvon_app();
    if (app.ToolbarDocked) {
        if (m_wndToolBar) m_wndToolBar->show();
        return;
    }
    // A window that was closed is not brought back from here; CreateToolbar reopens it first.
    if (!g_frame || g_frame->closed()) return;
    QelvonRect& pos = app.ToolbarPos;
    // An all-zero rectangle means that the window has had no place so far, so it is put above the
    // main window. pos refers to app.ToolbarPos itself, so assigning to it stores the place.
    if (pos.left == 0 && pos.top == 0 && pos.right == 0 && pos.bottom == 0) {
        QWidget* main = m_window ? m_window->window() : nullptr;
        if (main) {
            const QPoint tl = main->mapToGlobal(QPoint(0, 0));
            const QelvonRect client{tl.x(), tl.y(), tl.x() + main->width(), tl.y() + main->height()};
            // The size has to be settled first, because the placement is computed from the width
            // and height.
            g_frame->adjustSize();
            pos = qelvon_floating_place(client, g_frame->width(), g_frame->height());
            g_frame->move(pos.left, pos.top);
            // The move stores the frame's rectangle; the placement stays.
            pos = qelvon_floating_place(client, g_frame->width(), g_frame->height());
        }
    }
    g_frame->show();
}

// Hides whichever bar is in use but leaves app.Toolbar alone; callers that want the choice
// remembered clear the flag themselves.
void CQelvonCtrl::HideToolbarFrame() {
    if (qelvon_app().ToolbarDocked) {
        if (m_wndToolBar) m_wndToolBar->hide();
    } else if (g_frame) {
        g_frame->hide();
    }
}

void CQelvonCtrl::OnShowHideToolbar() {
    CQelvonApp& app = qelvon_app();
    if (app.Toolbar) {
        app.Toolbar = 0;
        HideToolbarFrame();
    } else {
        app.Toolbar = 1;
        ShowToolbarFrame();
    }
}

void CQelvonCtrl::OnFloatDockToolbar() {
    CQelvonApp& app = qelvon_app();
    // Flipped first, because CreateToolbar and ShowToolbarFrame read the flag to decide which bar
    // they deal with.
    app.ToolbarDocked = app.ToolbarDocked ? 0 : 1;
    if (app.ToolbarDocked) {
        // This control must leave the user list first, so that a window which lives on for others
        // does not send it commands.
        if (g_frame) g_frame->DropControl(this);
        // The window goes only with its last user: a count of 2 drops to 1 and the window stays,
        // while a count of 1 drops to 0 and it is deleted.
        if (app.floating_toolbar_users > 0 && app.floating_toolbar_users-- == 1) delete g_frame;
        // Floating only hides the docked bar, so an existing one is reused here.
        if (!m_wndToolBar) CreateToolbar();
        if (m_wndToolBar) m_wndToolBar->show();
    } else {
        if (m_wndToolBar) m_wndToolBar->hide();
        CreateToolbar();
    }
    Redraw();
}

void CQelvonCtrl::ReleaseToolbars() {
    CQelvonApp& app = qelvon_app();
    // Done in either state, so that the shared window keeps no pointer to this control. The user
    // count below is lowered only while the toolbar floats.
    if (g_frame) g_frame->DropControl(this);
    if (app.ToolbarDocked == 0 && app.floating_toolbar_users > 0 && --app.floating_toolbar_users == 0)
        delete g_frame;
}

void CQelvonCtrl::OnSetFocus() {
    // The control that gets the focus takes over the shared floating toolbar, so its buttons act
    // on the window the user is working in.
    if (g_frame && qelvon_app().ToolbarDocked == 0) g_frame->SetControl(this);
}

// Carries out a command from either bar. True means that it was handled; Copy, Paste and Undo
// return what OnCommand answers, and an unknown command is logged and returns false.
bool CQelvonCtrl::OnBarCommand(int id) {
    CQelvonApp& app = qelvon_app();
    switch (id) {
        case 32857:  // Print
            OnPrintDlg(false, 0.0f);
            return true;
        case ID_ZOOM_MODE:
            m_nMouseMode = 1;
            return true;
        case ID_PAN_MODE:
            m_nMouseMode = 2;
            return true;
        case ID_SCALE_FIT:
            // The four scale commands differ only in the number they pass: 0 fit, 1 width, 2
            // height, 3 for 100%.
            ApplyMapping(0);
            return true;
        case ID_SCALE_WIDTH:
            ApplyMapping(1);
            return true;
        case ID_SCALE_HEIGHT:
            ApplyMapping(2);
            return true;
        case ID_SCALE_100:
            ApplyMapping(3);
            return true;
        case ID_ZOOM_IN:
            ZoomIn();
            return true;
        case ID_ZOOM_OUT:
            ZoomOut();
            return true;
        case ID_SHOW_HOTSPOTS:
            // The switch is shared by the application, but only this control's window is repainted
            // here.
            app.ShowHotspots = app.ShowHotspots ? 0 : 1;
            if (m_window) m_window->update();
            return true;
        case ID_CROP:
            CropToSelection();
            return true;
        case 32795:
            EditMarkupFile(1);
            return true;
        case 32796:
            EditMarkupFile(0);
            return true;
        case 32798:
            EditMarkupFile(-1);
            return true;
        case 32842:
            TransformToHyperlink();
            return true;
        case ID_SHOW_HIDE_TOOLBAR:
            OnShowHideToolbar();
            return true;
        case ID_FLOAT_DOCK:
            OnFloatDockToolbar();
            return true;
        case ID_PREV_PICTURE:
            OnPrevPicture();
            return true;
        case ID_NEXT_PICTURE:
            OnNextPicture();
            return true;
        case ID_GOTO_PAGE:
            OnGoToPage();
            return true;
        case 57634:  // Copy, Paste and Undo run as the Edit menu's entries do
        case 57637:
        case 57643:
            return OnCommand(id);
        default:
            // Markup tools are looked up last, so a command with its own case above never reaches
            // the table.
            if (const int tool = qelvon_toolbar_markup_tool(id); tool >= 0) {
                SetMarkupTool(tool);
                return true;
            }
            log_report(1, "toolbar command %d is not handled", id);
            return false;
    }
}

void CQelvonCtrl::UpdateToolbarButtons() {
    update_buttons(m_wndToolBar, *this);
    // Only the control that the floating window currently serves may set its buttons; otherwise
    // another control's document would decide whether Copy, Paste and Undo are enabled.
    if (g_frame && g_frame->control() == this) update_buttons(g_frame->toolbar(), *this);
}

// ---- The page bar ----

void CQelvonCtrl::UpdatePageControls() {
    // While the user is typing in the box it is left alone, so a refresh does not overwrite a
    // half-entered number.
    if (!m_wndPageEdit || m_wndPageEdit->hasFocus()) return;
    m_wndPageEdit->setText(QString::number(m_nPicture));
    if (m_pTiffView && m_wndPageLabel)
        m_wndPageLabel->setText(QStringLiteral("of %1").arg(m_pTiffView->PageCount()));
}

// Does not check n: its callers bring it into range first through qelvon_typed_page,
// qelvon_next_page and qelvon_prev_page.
void CQelvonCtrl::GoToPicture(std::int32_t n) {
    // Stored before the calls below, since UpdatePageControls prints this number.
    m_nPicture = n;
    if (m_pTiffView) ShowTiffPage();
    Redraw();
    UpdatePageControls();
}

void CQelvonCtrl::OnGoToPage() {
    if (!m_wndPageEdit) return;
    const std::int32_t n = qelvon_typed_page(m_wndPageEdit->text().toStdU16String(), m_pTiffView != nullptr,
                                             page_count(m_pTiffView));
    // 0 stands for text that gives no valid page, and the current picture then stays.
    if (n > 0) GoToPicture(n);
}

void CQelvonCtrl::OnNextPicture() {
    GoToPicture(qelvon_next_page(m_nPicture, m_pTiffView != nullptr, page_count(m_pTiffView)));
}

void CQelvonCtrl::OnPrevPicture() {
    GoToPicture(qelvon_prev_page(m_nPicture, m_pTiffView != nullptr, page_count(m_pTiffView)));
}

void CQelvonCtrl::PopUpPageBar() {
    // The bar appears only for a TIFF with at least two pages, and it is not laid out again while
    // it counts as shown.
    if (!m_wndPageBar || m_bPageBarShown || !m_pTiffView || page_count(m_pTiffView) < 2 || !m_window) return;
    UpdatePageControls();
    QWidget* button = m_wndPageBar->widgetForAction(m_wndPageBar->actions().value(0));
    const QSize b = button ? button->sizeHint() : QSize(23, 22);
    // Room for two buttons plus 90, the sum of the fixed widths 30 for the number box and 60 for
    // the label: a button width of 23 gives 46 + 90 = 136.
    const int w = 2 * b.width() + 90;
    const QelvonSize client = ClientRectSize();
    const int h = std::max(b.height(), m_wndPageEdit ? m_wndPageEdit->sizeHint().height() : 0) + 2;
    // Centred along the lower edge: in an 800 by 600 client area, a bar 136 wide and 24 high
    // starts at 400 - 68 = 332 and 600 - 24 = 576.
    m_wndPageBar->setGeometry(client.cx / 2 - w / 2, client.cy - h, w, h);
    m_wndPageBar->show();
    // Puts the bar above its sibling widgets, which might otherwise cover it.
    m_wndPageBar->raise();
    m_bPageBarShown = 1;
}

void CQelvonCtrl::OnMouseLeave(QPoint global) {
    if (m_bPageBarShown && m_wndPageBar) {
        const QRect bar(m_wndPageBar->mapToGlobal(QPoint(0, 0)), m_wndPageBar->size());
        // Both the pointer and the bar are compared in screen coordinates. A bar with the pointer
        // over it stays visible, so its buttons can be used.
        if (!bar.contains(global)) m_wndPageBar->hide();
    }
    // Cleared even if the bar stays visible, so PopUpPageBar can update and place it again.
    m_bPageBarShown = 0;
}

void CQelvonCtrl::OnKillFocus(QWidget* next) {
    // The page bar's own box taking the focus keeps the bar.
    if (next && m_wndPageBar && m_wndPageBar->isAncestorOf(next)) return;
    if (m_bPageBarShown && m_wndPageBar) m_wndPageBar->hide();
    m_bPageBarShown = 0;
    // Also hides a bar that OnMouseLeave left visible after clearing its flag; the test above
    // would miss that one.
    if (m_wndPageBar) m_wndPageBar->hide();
}

// ---- The window's focus and leave events ----

void QelvonWindow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (control_) control_->OnSetFocus();
}

void QelvonWindow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (control_) control_->OnKillFocus(QApplication::focusWidget());
}

void QelvonWindow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // A leave event carries no position, so the pointer's place is asked for here.
    if (control_) control_->OnMouseLeave(QCursor::pos());
}
