// The file bar's rules: name order, folder scan, position and step.
#include "host/host_bars.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QString>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_prompts.h"
#include "host/host_qelvon.h"
#include "platform/ui/ui_message.h"

namespace {

// Orders a folder's picture files by name with numbers taken by value, and drives the bars that
// step through files, pictures and zoom levels. The file bar rescans the folder, finds the open
// document in it and asks the application to open its neighbour. The picture bar and the zoom box
// act on the active view's control and do nothing without one. CreateBars builds the toolbar and
// status bar once and starts a timer; from then on UpdateBars copies the view's state into the
// boxes twice a second, except into a box that has the focus.
bool digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

// Walks both names together and compares runs of digits by value, other characters by code unit.
// So "log2" comes before "log10", because a run of one digit is a smaller number than a run of
// two. Nothing is converted to an integer, so long runs cannot overflow. Case counts here;
// host_scan_folder lowers the names beforehand.
int host_compare_file_names(const std::u16string& a, const std::u16string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Leading zeros are skipped, but the last digit of a run stays: "000" is compared as
            // "0", not as an empty run.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == u'0') ++is;
            while (js + 1 < je && b[js] == u'0') ++js;
            // Without leading zeros the longer run is the larger number; at equal length the first
            // differing digit decides.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (std::size_t k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k] ? -1 : 1;
            // The two runs may differ in length, so each index jumps to its own end: for "007"
            // against "7" one moves by three, the other by one.
            i = ie, j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i, ++j;
    }
    const bool a_end = i >= a.size(), b_end = j >= b.size();
    // Both ended without a difference in value, so only leading zeros can differ. The shorter name
    // goes first: "a1" before "a01". Zero is returned only for identical names, which keeps the
    // order definite.
    if (a_end && b_end) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    return a_end ? -1 : 1;
}

// Fills `names` with the lower-cased, sorted names whose extension is in the list, which must
// itself be in lower case. An empty folder text means the working folder. False is returned only
// when the folder cannot be opened, and `names` is empty then; an error part way through keeps
// what was found so far.
bool host_scan_folder(const std::string& folder, const std::vector<std::string>& extensions,
                      std::vector<std::u16string>* names) {
    names->clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const QString name = QString::fromStdString(it->path().filename().string()).toLower();
        // The text after the last dot counts, so "a.old.cgm" has the extension "cgm"; a name
        // without a dot is passed over.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0) continue;
        const std::string ext = name.mid(dot + 1).toStdString();
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
            names->push_back(name.toStdU16String());
    }
    std::stable_sort(names->begin(), names->end(), [](const std::u16string& x, const std::u16string& y) {
        return host_compare_file_names(x, y) < 0;
    });
    return true;
}

// Gives a one-based place such as "2/5". A name that is not listed gets the place after the last
// one, so "6/5" among five names.
std::u16string host_file_position(const std::vector<std::u16string>& names, const std::u16string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    const std::size_t k = static_cast<std::size_t>(at - names.begin()) + 1;
    return QStringLiteral("%1/%2").arg(k).arg(names.size()).toStdU16String();
}

// Returns the index of the neighbour, or nothing for an unlisted name and at either end: stepping
// does not wrap around. The test for k > 0 also keeps the unsigned subtraction from running below
// zero.
std::optional<std::size_t> host_step_file(const std::vector<std::u16string>& names,
                                          const std::u16string& name, bool next) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) return std::nullopt;
    const std::size_t k = static_cast<std::size_t>(at - names.begin());
    if (next) return k + 1 < names.size() ? std::optional<std::size_t>(k + 1) : std::nullopt;
    return k > 0 ? std::optional<std::size_t>(k - 1) : std::nullopt;
}

// ---- The widgets ----

namespace {

QToolButton* icon_button(QWidget* parent, const char* text, const char* tip, int id,
                         std::function<void(int)> run) {
    auto* b = new QToolButton(parent);
    b->setText(QString::fromLatin1(text));
    b->setToolTip(QString::fromLatin1(tip));
    b->setObjectName(QStringLiteral("b%1").arg(id));
    b->setAutoRaise(true);
    // `run` and `id` are copied into the connection, so one handler can serve several buttons.
    // With `parent` as context the connection ends when the parent goes.
    QObject::connect(b, &QToolButton::clicked, parent, [run, id] { run(id); });
    return b;
}

// The separator stays in the result, so folder plus name gives the path back: "/w/a.cgm" yields
// "/w/". A backslash is looked for only when there is no slash; without either the result is
// empty.
std::string folder_of(const std::string& path) {
    std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Lowered in the same way as the names in host_scan_folder, so that the exact comparison with that
// list can match.
std::u16string lower_name(const std::string& path) {
    const std::string folder = folder_of(path);
    return QString::fromStdString(path.substr(folder.size())).toLower().toStdU16String();
}

}  // namespace

CFileNextPrevDlg::CFileNextPrevDlg(CMainFrame* frame, QWidget* parent) : QWidget(parent), frame_(frame) {
    setObjectName(QStringLiteral("FileNextPrev"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    // Both buttons ignore the id passed to them, since each lambda already fixes its direction.
    row->addWidget(icon_button(this, "<", "Previous File in folder", 1038, [this](int) { Step(false); }));
    row->addWidget(icon_button(this, ">", "Next File in folder", 1037, [this](int) { Step(true); }));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("FilePosition"));
    label_->setMinimumWidth(45);
    row->addWidget(label_);
}

// Replaces `files_` and leaves the label alone; SetCurrentFile or Step updates that. Without an
// application the three standard extensions serve.
void CFileNextPrevDlg::SetFolder(const std::string& path) {
    const std::string folder = folder_of(path);
    CFennickApp* app = frame_ ? frame_->app() : nullptr;
    const std::vector<std::string> extensions =
        app ? app->extensions : std::vector<std::string>{"cgm", "tif", "tiff"};
    if (!host_scan_folder(folder, extensions, &files_))
        ui_message_box(cvt_to_utf16(" Invalid File Handle " + folder + "*.*\n"), u"", UI_MB_OK);
}

// Looks the name up in the list of the last SetFolder, so that call has to come first.
void CFileNextPrevDlg::SetCurrentFile(const std::string& path) {
    label_->setText(QString::fromStdU16String(host_file_position(files_, lower_name(path))));
}

void CFileNextPrevDlg::Step(bool next) {
    // The next file replaces the document once a drawing run on the stack has returned.
    if (ui_defer_while_running(this, [this, next] { Step(next); })) return;
    CFennickApp* app = frame_ ? frame_->app() : nullptr;
    CFennickDoc* doc = app ? app->document() : nullptr;
    if (!doc || !doc->view || doc->path_name.empty()) return;
    const std::string path = doc->path_name;
    // The folder is read anew at each step, so files that came or went since the last one are
    // taken into account.
    SetFolder(path);
    const std::u16string name = lower_name(path);
    // The open file can be missing from the list, for instance when the filter last chosen in the
    // Open dialog has other extensions. There is no neighbour to go to then, and just the position
    // is shown.
    if (std::find(files_.begin(), files_.end(), name) == files_.end()) {
        label_->setText(QString::fromStdU16String(host_file_position(files_, name)));
        return;
    }
    const std::optional<std::size_t> target = host_step_file(files_, name, next);
    if (!target) return;
    // The index counts from 0 and the label from 1: from the second of five files, next gives
    // index 2 and "3/5".
    label_->setText(QStringLiteral("%1/%2").arg(*target + 1).arg(files_.size()));
    const std::string open = folder_of(path) + cvt_to_utf8(files_[*target]);
    // This closes the current document first, so `doc` must not be used after the call.
    app->OpenDocumentFile(open);
}

CPageDialog::CPageDialog(CMainFrame* frame, QWidget* parent) : QWidget(parent), frame_(frame) {
    setObjectName(QStringLiteral("PageDialog"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    auto run = [this](int id) { OnButton(id); };
    row->addWidget(icon_button(this, "|<", "First Picture", 1034, run));
    row->addWidget(icon_button(this, "<", "Previous Picture (Page Up)", 1031, run));
    row->addWidget(icon_button(this, ">", "Next Picture (Page Down)", 1032, run));
    row->addWidget(icon_button(this, ">|", "Last Picture", 1035, run));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("PageEdit"));
    edit_->setToolTip(QStringLiteral("Curent Picture"));
    edit_->setFixedWidth(120);
    // Keys pass through eventFilter before the line edit sees them; that is how digits reach
    // `typed_` and not the text of the box.
    edit_->installEventFilter(this);
    row->addWidget(edit_);
    // Kept in a member because CStatusPlus hides the button at first and UpdateBars shows or hides
    // it by the kind of document.
    delete_ = icon_button(this, "X", "Delete Current Picture", 1033, run);
    row->addWidget(delete_);
}

// Fills the box, for example with "3 of 12 (Main)", leaving out the brackets when the picture has
// no name. Whatever was typed is dropped, and the next digit begins a new number.
void CPageDialog::SetPageInfo(long number, long count, const std::u16string& name) {
    number_ = number;
    QString text = QStringLiteral("%1 of %2").arg(number).arg(count);
    if (!name.empty()) text += QStringLiteral(" (%1)").arg(QString::fromStdU16String(name));
    edit_->setText(text);
    typed_.clear();
    keys_ = 0;
}

namespace {

// Checks the whole chain from frame to control, so callers have a single null test to make before
// they use the control.
CFennickView* active_view(CMainFrame* frame) {
    CFennickApp* app = frame ? frame->app() : nullptr;
    CFennickDoc* doc = app ? app->document() : nullptr;
    CFennickView* view = doc ? doc->view : nullptr;
    return view && view->control().exists() ? view : nullptr;
}

void report(const qelvon_call_error& e) {
    ui_message_box(cvt_to_utf16(e.what()), u"", UI_MB_OK);
}

}  // namespace

// Pictures count from 1 to m, and a number outside that range is ignored, so callers need not
// check it. Errors of the control are reported here and do not reach the caller.
void CPageDialog::GoToPicture(CFennickView* view, long n) {
    if (!view) return;
    try {
        CQelvon1& c = view->control();
        const long m = c.GetNumberPictures();
        if (n > m || n < 1) return;
        // The page's markups go with it, on the user's word when changed;
        // the new page shows its own.
        const bool other_page = n != c.GetPictureNum();
        if (other_page) {
            // A refusal returns before the control has been changed, so the old page stays with
            // its markups.
            if (view->document() && !view->document()->KeepChangedMarkups()) return;
            // Has to run while the old page is still current; its counterpart after SetPictureNum
            // acts on the new one.
            c.SaveMarkups(-1);
            if (view->document()) view->document()->modified = false;
        }
        c.SetPictureNum(n);
        if (other_page) c.SaveMarkups(3);
        c.Refresh();
        if (m > 1) view->UpdateTitle();
        SetPageInfo(n, m, c.GetPictureName());
    } catch (const qelvon_call_error& e) {
        report(e);
    }
}

void CPageDialog::OnButton(int id) {
    // Delete replaces the file a drawing run on the stack reads: it waits for the run.
    if (id == 1033 && ui_defer_while_running(this, [this, id] { OnButton(id); })) return;
    CFennickView* view = active_view(frame_);
    if (!view) return;
    try {
        CQelvon1& c = view->control();
        const long current = c.GetPictureNum(), m = c.GetNumberPictures();
        switch (id) {
            case 1034:
                GoToPicture(view, 1);
                break;
            case 1031:
                if (current >= 2) GoToPicture(view, current - 1);
                break;
            case 1032:
                // No test for the last picture is needed: GoToPicture ignores a number beyond the
                // count.
                GoToPicture(view, current + 1);
                break;
            case 1035:
                GoToPicture(view, m);
                break;
            case 1033:
                c.DeletePicture(current);
                SetPageInfo(current - 1, c.GetNumberPictures(), c.GetPictureName());
                break;
            default:
                break;
        }
    } catch (const qelvon_call_error& e) {
        // GoToPicture handles its own errors, so this covers the calls made here directly, such as
        // reading the numbers and deleting.
        report(e);
    }
}

// Gathers the typed digits in `typed_`, apart from the box, whose text may read "3 of 12 (Main)"
// and is no number. Returning true keeps the key from the line edit; keys not handled here go on
// to it.
bool CPageDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int k = key->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        keys_ = 0;
        bool ok = false;
        // With nothing typed the conversion fails and `ok` stays false, so Enter on an untouched
        // box does nothing.
        const long n = QString::fromStdU16String(typed_).trimmed().toLong(&ok);
        if (CFennickView* view = active_view(frame_); view && ok && n > 0) {
            GoToPicture(view, n);
            typed_.clear();
        }
        return true;
    }
    if (k == Qt::Key_Backspace || k == Qt::Key_Delete) {
        // Both keys drop the last digit, wherever the cursor stands. When nothing has been typed,
        // the box is just emptied.
        if (!typed_.empty()) typed_.pop_back();
        edit_->setText(QString::fromStdU16String(typed_));
        return true;
    }
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        // The first key since the box was filled starts a new number.
        if (++keys_ == 1) typed_.clear();
        // Nine digits at most: 999999999 still fits a 32-bit long, while ten digits might not.
        if (typed_.size() < 9) typed_ += static_cast<char16_t>(u'0' + (k - Qt::Key_0));
        edit_->setText(QString::fromStdU16String(typed_));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

CZoomSelect::CZoomSelect(CMainFrame* frame, QWidget* parent) : QComboBox(parent), frame_(frame) {
    setObjectName(QStringLiteral("ZoomSelect"));
    setEditable(true);
    setFixedWidth(70);
    // Typed zoom values are applied but do not join the list, which keeps its fixed levels.
    setInsertPolicy(QComboBox::NoInsert);
    setToolTip(QString::fromStdString(host_prompt_tip(ID_ZOOM_COMBO)));
    setStatusTip(QString::fromStdString(host_prompt_status(ID_ZOOM_COMBO)));
    for (const char* text : kHostZoomLevelStrings) addItem(QString::fromLatin1(text));
    setCurrentIndex(2);
    // `activated` is sent for the user's choice only, so the text that UpdateBars puts into the
    // box does not set the zoom again.
    QObject::connect(this, qOverload<int>(&QComboBox::activated), this,
                     [this](int index) { Apply(itemText(index < 0 ? 0 : index)); });
    QObject::connect(lineEdit(), &QLineEdit::returnPressed, this, [this] { Apply(currentText()); });
}

void CZoomSelect::Apply(const QString& text) {
    if (CFennickView* view = active_view(frame_)) view->ApplyZoom(text.toStdU16String());
}

CStatusPlus::CStatusPlus(CMainFrame* frame) : QStatusBar(frame) {
    setObjectName(QStringLiteral("StatusPlus"));
    files_ = new CFileNextPrevDlg(frame, this);
    page_ = new CPageDialog(frame, this);
    // Hidden until UpdateBars finds an open document that may show it.
    page_->delete_button()->hide();
    // Permanent widgets stay visible while the status bar shows a message, so the prompts do not
    // cover the two bars.
    addPermanentWidget(files_);
    addPermanentWidget(page_);
}

// ---- The frame's bars ----

ui_picture host_button_picture(int id) {
    // CreateBars takes its toolbar icons from here, so a command added to the toolbar needs a case
    // of its own; otherwise it gets the picture for none.
    switch (id) {
        case ID_FILE_CLOSE:
            return UI_PICTURE_CLOSE;
        case ID_FILE_OPEN:
            return UI_PICTURE_OPEN;
        case ID_FILE_SAVE_AS:
            return UI_PICTURE_SAVE;
        case ID_FILE_PRINT:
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
        case ID_ROTATE_LEFT_90:
            return UI_PICTURE_ROTATE_LEFT;
        case ID_ROTATE_RIGHT_90:
            return UI_PICTURE_ROTATE_RIGHT;
        case ID_EDIT_COPY:
            return UI_PICTURE_COPY;
        case ID_EDIT_PASTE:
            return UI_PICTURE_PASTE;
        case ID_EDIT_UNDO:
            return UI_PICTURE_UNDO;
        case ID_SELECT_RECTANGLE:
            return UI_PICTURE_SELECT_RECTANGLE;
        case ID_SELECT_SECTION:
            return UI_PICTURE_SELECT_SECTION;
        case ID_CROP:
            return UI_PICTURE_CROP;
        case ID_MARKUP_SELECT:
            return UI_PICTURE_SELECT_MARKUP;
        case ID_MARKUP_LINE:
            return UI_PICTURE_LINE;
        case ID_MARKUP_RECTANGLE:
            return UI_PICTURE_RECTANGLE;
        case ID_MARKUP_TEXT:
            return UI_PICTURE_TEXT;
        case ID_MARKUP_ARROW:
            return UI_PICTURE_ARROW;
        case ID_MARKUP_ELLIPSE:
            return UI_PICTURE_ELLIPSE;
        case ID_MARKUP_POLYGON:
            return UI_PICTURE_POLYGON;
        case ID_MARKUP_POLYLINE:
            return UI_PICTURE_POLYLINE;
        case ID_MARKUP_SYMBOLS:
            return UI_PICTURE_SYMBOLS;
        case ID_MEASUREMENT:
            return UI_PICTURE_MEASUREMENT;
        case ID_FORMATION_TOP:
            return UI_PICTURE_FORMATION_TOP;
        case ID_HYPERLINK:
            return UI_PICTURE_HYPERLINK;
        case ID_SAVE_MARKUPS:
            return UI_PICTURE_SAVE_MARKUPS;
        case ID_RESTORE_MARKUPS:
            return UI_PICTURE_RESTORE_MARKUPS;
        case ID_COLOR_MANAGEMENT:
            return UI_PICTURE_COLOR_MANAGEMENT;
        case ID_SHOW_HOTSPOTS:
            return UI_PICTURE_SHOW_HOTSPOTS;
        default:
            return UI_PICTURE_NONE;
    }
}

// Expects the menus to exist already: the first loop reaches only the actions present now, and the
// toolbar takes its commands from them.
void CMainFrame::CreateBars() {
    // Each menu item and toolbar button shows its command's prompt in the
    // status bar while hovered, and its tip; "Ready" comes back after.
    for (QAction* a : findChildren<QAction*>()) host_apply_prompt(a);
    // Toolbar 123: the menus' commands as 16 x 16 buttons; the zoom box in
    // place of 32814.
    static const int kToolbar[] = {
        57602, 57601, 57604, 57607, 0,     32772, 32774, 32775, 0,     32771, 32777, 32778, 32814, 32770,
        0,     32810, 32811, 0,     57634, 57637, 57643, 32802, 32803, 0,     32789, 32784, 0,     32790,
        32791, 32792, 32793, 32794, 32800, 32795, 32796, 32839, 32859, 32854, 0,     32799, 32801, 32821};
    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("Toolbar123"));
    toolbar_->setIconSize(QSize(16, 16));
    // A 0 in the table stands for a separator, and the zoom box takes the place of its id. The
    // table's order is the order on screen.
    for (int id : kToolbar) {
        if (id == 0) {
            toolbar_->addSeparator();
        } else if (id == 32814) {
            zoom_box = new CZoomSelect(this, toolbar_);
            toolbar_->addWidget(zoom_box);
        } else {
            // Sharing the menu's action keeps button and menu item alike, for instance when the
            // command is disabled.
            QAction* a = action(id);
            if (!a) {
                // A command of the toolbar alone (the quarter turns).
                a = new QAction(QString::fromStdString(host_prompt_tip(id)), this);
                a->setData(id);
                a->setObjectName(QStringLiteral("Toolbar123:%1").arg(id));
                host_apply_prompt(a);
                QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
                // Entered under its id next to the menu commands. Its prompt was set just above
                // because the loop at the start ran before this action existed.
                actions_[id] = a;
            }
            // The button shows the picture; the menus keep their texts alone.
            a->setIcon(ui_button_icon(host_button_picture(id)));
            a->setIconVisibleInMenu(false);
            toolbar_->addAction(a);
        }
    }
    status_plus = new CStatusPlus(this);
    setStatusBar(status_plus);
    // An empty text means that a prompt has ended. Showing the idle text sends this signal again,
    // but with a text, so it does not go round in circles.
    QObject::connect(status_plus, &QStatusBar::messageChanged, status_plus, [this](const QString& text) {
        if (text.isEmpty()) status_plus->showMessage(QString::fromLatin1(kHostIdleText));
    });
    status_plus->showMessage(QString::fromLatin1(kHostIdleText));
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] { UpdateBars(); });
    // The bars are polled every half second, so changes of page, zoom or document show up without
    // the view having to report them.
    timer->start(500);
}

// Runs at each tick of the timer and changes a box only when its text differs. Without a view and
// control it returns at once, and the bars keep what they last showed.
void CMainFrame::UpdateBars() {
    CFennickDoc* doc = app_ ? app_->document() : nullptr;
    CFennickView* view = doc ? doc->view : nullptr;
    if (!view || !view->control().exists()) return;
    // The folder is read only when the document's path changes, not at every tick. The path is
    // remembered even if the scan fails, so the failure is not reported again half a second later.
    if (doc->path_name != bars_path_) {
        bars_path_ = doc->path_name;
        status_plus->file_bar()->SetFolder(bars_path_);
        status_plus->file_bar()->SetCurrentFile(bars_path_);
    }
    try {
        // A box with the focus is left alone, or the text would be replaced while the user types.
        if (zoom_box && !zoom_box->hasFocus()) {
            const std::string text = view->UpdateZoomText();
            if (!text.empty() && zoom_box->currentText() != QString::fromStdString(text))
                zoom_box->setEditText(QString::fromStdString(text));
        }
        CPageDialog* page = status_plus->page_bar();
        if (!page->edit()->hasFocus()) {
            CQelvon1& c = view->control();
            const long n = c.GetPictureNum(), m = c.GetNumberPictures();
            const std::u16string name = c.GetPictureName();
            // Must be built exactly as in SetPageInfo. If the two differed, the box would be
            // refilled at every tick.
            QString want = QStringLiteral("%1 of %2").arg(n).arg(m);
            if (!name.empty()) want += QStringLiteral(" (%1)").arg(QString::fromStdU16String(name));
            if (page->edit()->text() != want) page->SetPageInfo(n, m, name);
            page->delete_button()->setVisible(!doc->not_cgm);
        }
    } catch (const qelvon_call_error& e) {
        // Written to the log and not shown in a message, because an error that lasts would come
        // back with each tick.
        log_report(1, "lumbrelpro: %s\n", e.what());
    }
}
