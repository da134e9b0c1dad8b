// The document and the view that hosts the viewer control.
#include "host/host_doc.h"

#include <QAction>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_composite.h"
#include "host/host_frame.h"
#include "host/host_rules.h"
#include "platform/ui/ui_message.h"

namespace {

// Text is dropped without an error while there is no application object, so callers need no test
// of their own.
void trace(const std::string& text) {
    if (CFennickApp* app = host_app()) app->Trace(text);
}

void report(const qelvon_call_error& e) {
    ui_message_box(cvt_to_utf16(e.what()), kHostAppName);
}

// Null while there is no application, and it passes on whatever the application holds as its main
// frame, so each caller tests the result.
CMainFrame* main_frame() {
    CFennickApp* app = host_app();
    return app ? app->main_frame() : nullptr;
}

// Both paths are made canonical first, so links and ".." do not make one folder look like two.
// weakly_canonical accepts a path whose tail does not exist; if either path fails to resolve, the
// folders count as different.
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

// The control's option behind each option command of the View menu.
long option_index(int id) {
    // Any id not named here falls through to 12, so callers must pass only the five option
    // commands that share this mapping.
    return id == ID_SHOW_HOTSPOTS       ? 5
           : id == ID_TIFF_DISK_MODE    ? 7
           : id == ID_TIFF_HIRES_SCROLL ? 8
           : id == ID_TIFF_QUANTIZE     ? 9
                                        : 12;
}

}  // namespace

// ---- Document ---------------------------------------------------------------

bool CFennickDoc::OnOpenDocument(const std::string& path) {
    // State left from an earlier document is reset before the path is tested, so a failed open
    // also leaves no old save name or changed flag behind.
    modified = false;
    saved_file_name.clear();
    trace("OnOpenDocument " + path.substr(0, 2047) + "\n");
    struct stat st {};
    // The path must name an existing regular file; a folder or a device is refused with the same
    // message as a missing file.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        char text[4200];
        // The cut to 4096 bytes keeps the message inside the buffer: 17 for the words, 4096 for
        // the path and 1 for the terminator make 4114 of 4200.
        std::snprintf(text, sizeof text, "Unable to access %s", path.substr(0, 4096).c_str());
        ui_message_box(cvt_to_utf16(text), u"File Open");
        return false;
    }
    // A '~*.tif' that this program made in its temporary folder is deleted
    // at the end; a user's file of that name is not.
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (!name.empty() && name[0] == '~' && path.size() >= 4 &&
        path.compare(path.size() - 4, 4, ".tif") == 0) {
        CFennickApp* app = host_app();
        // A path without a slash was given the folder ".", so it is compared as a file of the
        // current directory. Only a match with the temporary folder puts the file on the main
        // frame's temp_files list.
        if (app && app->main_frame() && same_folder(folder, app->GetTempDirectory()))
            app->main_frame()->temp_files.push_back(path);
    }
    // The extension is compared on a lower-case copy, so "plot.CGM" and "plot.cgm" both leave
    // not_cgm false, while "plot.tif" or a name shorter than four characters sets it.
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    not_cgm = !(lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".cgm") == 0);
    trace("OnOpenDocument complete\n");
    return true;
}

// Returns true for each command it knows, even when there is no control and nothing is done; false
// means that the id is not a document command. Errors of the control are not caught here and reach
// the caller.
bool CFennickDoc::OnCommand(int id) {
    CQelvon1* c = view && view->control().exists() ? &view->control() : nullptr;
    switch (id) {
        case ID_FILE_SAVE:
            if (c) saved_file_name = c->FileSaveAs(saved_file_name.empty() ? 1 : 0, 1, -1);
            return true;
        case ID_FILE_SAVE_AS:
            if (c) saved_file_name = c->FileSaveAs(1, 1, -1);
            return true;
        case ID_PROPERTIES:
            if (c) c->Dialogs(33);
            return true;
        case ID_FILE_PRINT:
            if (c) c->Print();
            return true;
        case ID_FILE_PRINT_DIRECT:
            OnFilePrintDirect();
            return true;
        case ID_RESTORE_MARKUPS:
        case ID_SAVE_MARKUPS:
            // A cancelled save leaves the markups changed: the close still asks.
            if (c && c->SaveMarkups(id == ID_SAVE_MARKUPS ? 1 : 0)) modified = false;
            return true;
        case ID_DELETE_MARKUPS:
            if (c && c->GetNumberMarkups() != 0 &&
                ui_message_box(u"[133]: Remove markups?", kHostAppName, UI_MB_YESNO) == UI_IDYES) {
                c->SaveMarkups(-1);
                modified = false;
            }
            return true;
        case ID_RESET_DEFAULTS:
            if (c) c->ResetDefaults();
            return true;
        case ID_CLOSE_AND_CLEAR:
            // Only the control goes; the view and its window stay. With path_name emptied as well,
            // OnInitialUpdate does nothing until a new path is set, and then it makes a fresh
            // control.
            if (view) {
                view->control().Destroy();
                view->update();
            }
            path_name.clear();
            title.clear();
            if (CMainFrame* f = main_frame()) {
                for (VIEWINFO& v : f->view_list)
                    if (v.view == view) v.frame->setWindowTitle(QString());
            }
            return true;
        case ID_FILE_CLOSE:
            if (CMainFrame* f = main_frame())
                for (VIEWINFO& v : f->view_list)
                    if (v.view == view) {
                        // The loop ends right after the close and does not step on through
                        // view_list, which is the frame's list and not the document's.
                        v.frame->close();
                        break;
                    }
            return true;
        default:
            return false;
    }
}

// Two flags are joined: the document's own, set by the view's markup commands, and the one the
// control keeps. Neither counts when there are no markups, so an emptied picture raises no
// question. Control errors pass to the caller.
bool CFennickDoc::MarkupsChanged() {
    if (!view || !view->control().exists()) return false;
    CQelvon1& c = view->control();
    return c.GetNumberMarkups() != 0 && (modified || c.GetMarkupsModified());
}

// Asks about changed markups without closing anything: true means go on, false means stay. Unlike
// SaveModified it offers Cancel and leaves the markups in the control. After a No the changed flag
// is cleared although nothing was written.
bool CFennickDoc::KeepChangedMarkups() {
    try {
        if (!MarkupsChanged()) return true;
        const int answer =
            ui_message_box(u"[132]: Would you like to save your markups?", kHostAppName, UI_MB_YESNOCANCEL);
        if (answer == UI_IDCANCEL) return false;
        if (answer == UI_IDYES) {
            const CFennickApp* app = host_app();
            if (!view->control().SaveMarkups(app && app->closing_unattended ? 2 : 1)) return false;
        }
        modified = false;
        return true;
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
        // An error from the control counts like Cancel, so the caller does not go on with markups
        // in an unknown state.
        return false;
    }
}

// Called for a close: the question has only Yes and No, and No discards the markups. False is
// returned only when the user wanted a save and it did not succeed.
bool CFennickDoc::SaveModified() {
    if (view && view->control().exists()) {
        try {
            CQelvon1& c = view->control();
            if (MarkupsChanged() && ui_message_box(u"[132]: Would you like to save your markups?",
                                                   kHostAppName, UI_MB_YESNO) == UI_IDYES) {
                // A close no one watches (a signal) saves beside the document,
                // never through a dialog; a save that is cancelled or fails
                // cancels the close, and the markups stay.
                const CFennickApp* app = host_app();
                if (!c.SaveMarkups(app && app->closing_unattended ? 2 : 1)) return false;
            }
            // Reached after a save, after a No or when nothing had changed. With the count at 0
            // MarkupsChanged answers false, so a second pass through the close does not ask again.
            c.SetNumberMarkups(0);
        } catch (const qelvon_call_error& e) {
            log_report(1, "lumbrelpro: %s\n", e.what());
        }
    }
    modified = false;
    return true;
}

// Saves without asking, using the same mode 2 as an unattended close. The changed flag is cleared
// only after the save succeeded, so a failure leaves the markups marked as changed.
bool CFennickDoc::SaveForSessionEnd() {
    try {
        if (!MarkupsChanged()) return true;
        if (!view->control().SaveMarkups(2)) return false;
        modified = false;
        return true;
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
        return false;
    }
}

// The result is 0 only when the control really answered and its answer was false. A missing view,
// control or application gives 1, and so does a call that throws.
int CFennickDoc::OnFilePrintDirect() {
    CFennickApp* app = host_app();
    if (!view || !view->control().exists() || !app) return 1;
    const host_command_line& cl = app->command_line;
    if (cl.has_settings && !cl.settings.valid) {
        // A text that does not parse changes nothing of the print.
        app->Trace("printer settings \"" + cl.settings_text.substr(0, 256) +
                   "\" ignored: not %d,%d,%d,%s,%s,%s\n");
        log_report(1, "lumbrelpro: the printer settings text does not parse and is ignored\n");
    }
    CQelvon1& c = view->control();
    try {
        // Tells a false that the control returned from a false that merely stands for no answer;
        // without it the two could not be told apart below.
        bool answered = false;
        const bool result = c.PrintAt(cl.print_setup ? 1 : 0, 0.0f, c.GetPrintScale(), &answered);
        return answered && !result ? 0 : 1;
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
        ui_message_box(cvt_to_utf16(e.what()), kHostAppName);
        return 1;
    }
}

// ---- Guides' overlay --------------------------------------------------------

// Draws the guides over the control in their colours and pen styles, 2 pixels
// wide, and the focus rectangle of the selected one; mouse input passes through.
class CFennickView::guide_overlay : public QWidget {
public:
    // Being a child of the view, the overlay shares its coordinates and is deleted with it. It
    // starts hidden and is shown by DrawGuides once there are guides.
    explicit guide_overlay(CFennickView* view) : QWidget(view), view_(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        CMainFrame* f = main_frame();
        if (!f) return;
        QPainter p(this);
        static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                               Qt::DashDotDotLine};
        // Counts from 1 to match selected_guide, where 0 means that no guide is selected.
        int n = 0;
        for (const GUIDE& g : f->guide_list) {
            ++n;
            // The place is worked out anew at each paint from the stored position and the present
            // size, so guides keep their relative place when the window is resized. PickGuide uses
            // the same mode and size, which keeps the hit test in step with the drawing.
            host_rect r = host_guide_rect(g.position, f->layout_mode, width(), height());
            // The lowest byte is red, then green, then blue: 0x00FF8000 gives red 0, green 128 and
            // blue 255.
            QColor colour(static_cast<int>(g.color & 0xFF), static_cast<int>((g.color >> 8) & 0xFF),
                          static_cast<int>((g.color >> 16) & 0xFF));
            // Keeps the index inside the five pen styles; a line type of 7 or -1 is drawn solid.
            int style = g.line_type >= 0 && g.line_type <= 4 ? g.line_type : 0;
            p.setPen(QPen(colour, 2, kStyles[style], Qt::FlatCap));
            if (f->layout_mode == 1)
                p.drawLine(r.left, r.top, r.left, r.bottom);
            else
                p.drawLine(r.left, r.top, r.right, r.top);
            if (view_->selected_guide() == n) {
                p.setPen(QPen(Qt::black, 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.left - 1, r.top - 1, r.right - r.left + 1, r.bottom - r.top + 1);
            }
        }
    }

private:
    CFennickView* view_;
};

// ---- View -------------------------------------------------------------------

CFennickView::CFennickView(CFennickDoc* doc, CMainFrame* frame, QWidget* parent)
    : QWidget(parent), doc_(doc), frame_(frame) {
    trace("OnCreate\n");
    setFocusPolicy(Qt::StrongFocus);
    overlay_ = new guide_overlay(this);
    // The frame's entry must already be in view_list when the view is made. Otherwise no entry
    // points to this view, and titles, locked commands and locked scrolling pass it by.
    for (VIEWINFO& v : frame_->view_list)
        if (v.frame == parent) v.view = this;
}

CFennickView::~CFennickView() {
    // The control is destroyed first, while the view that hosts it is still whole.
    control_.Destroy();
    // The drag bar is a child of the MDI area and not of this view, so Qt would not delete it
    // along with the view.
    delete drag_bar_;
    // Entries can outlive the view; with the pointer cleared, the loops that test v.view skip them
    // instead of using a deleted object.
    for (VIEWINFO& v : frame_->view_list)
        if (v.view == this) v.view = nullptr;
}

namespace {
CQelvon1::print_ticket host_print_ticket(const host_command_line& cl) {
    const host_ticket_values v = host_print_ticket_values(cl);
    CQelvon1::print_ticket t;
    t.printer = v.printer;
    t.copies = v.copies;
    t.paper_width = v.paper_width;
    t.paper_length = v.paper_length;
    return t;
}
}  // namespace

// Makes the control on the first call and reuses it later, then loads the document's path into it.
// Without a path nothing is made. A failure to create ends here, before the title timer is
// started.
void CFennickView::OnInitialUpdate() {
    if (!doc_ || doc_->path_name.empty()) return;
    CFennickApp* app = host_app();
    try {
        if (!control_.exists()) {
            trace("Create Control\n");
            std::string error;
            // The ticket from the command line is handed over before Create, so the control has it
            // from the start.
            if (app) control_.SetPrintTicket(host_print_ticket(app->command_line));
            if (!app || !control_.Create(app->clsid, this, width(), height(), &error)) {
                log_report(1, "lumbrelpro: the control cannot be made: %s\n", error.c_str());
                ui_message_box(u"Unable to Create Control", kHostAppName);
                return;
            }
            trace("Create success\n");
            control_.window()->setObjectName(QString::number(ID_CONTROL));
            control_.SetEventHandler([this](std::int32_t id, const com_args& args) { on_event(id, args); });
            control_.SetConfigToolbar(u"all");
        }
        overlay_->raise();
        rotation = control_.GetPictureRotation();
        // Set before the call and cleared after it, so that an exception from SetCgmPath leaves
        // the flag true.
        open_failed_ = true;
        control_.SetCgmPath(cvt_to_utf16(doc_->path_name));
        open_failed_ = false;
    } catch (const qelvon_call_error& e) {
        report(e);
    }
    // The timer is made once and only restarted by later calls; a second one would update the
    // title twice. Each second it refreshes the title, but only for the view that has the focus,
    // itself or through its control.
    if (!title_timer_) {
        title_timer_ = new QTimer(this);
        QObject::connect(title_timer_, &QTimer::timeout, this, [this] {
            if (hasFocus() || (control_.window() && control_.window()->hasFocus())) UpdateTitle();
        });
    }
    title_timer_->start(1000);
}

// Runs one action on this view's control and, while the windows are locked together, on the
// control of each other view. With this_view false the others are still served. An error thrown by
// one control ends the round, and the views after it are not reached.
template <class F>
void CFennickView::locked(F act, bool this_view) {
    if (this_view && control_.exists()) act(control_);
    if (!frame_->lock) return;
    for (VIEWINFO& v : frame_->view_list)
        if (v.view && v.view != this && v.view->control_.exists()) act(v.view->control_);
}

// As in the document, true means that the id is known, not that something was done. Errors of the
// control are left to the caller.
bool CFennickView::OnCommand(int id) {
    bool has = control_.exists();
    auto mark_modified = [this] { doc_->modified = true; };
    switch (id) {
        case ID_SCALE_FIT:
        case ID_SCALE_WIDTH:
        case ID_SCALE_HEIGHT: {
            long m = id == ID_SCALE_FIT ? 0 : id == ID_SCALE_WIDTH ? 1 : 2;
            if (has) locked([m](CQelvon1& c) { c.SetMapping(m); });
            return true;
        }
        case ID_SCALE_100:
            // Goes to this view alone, even when the windows are locked, unlike the three fitting
            // commands above.
            if (has) control_.SetMapping(3);
            return true;
        case ID_ZOOM_IN:
        case ID_ZOOM_OUT: {
            std::u16string how = id == ID_ZOOM_IN ? u"up" : u"down";
            if (has) locked([&how](CQelvon1& c) { c.Zoom(how); });
            return true;
        }
        case ID_ZOOM_MODE:
        case ID_PAN_MODE: {
            long m = id == ID_ZOOM_MODE ? 1 : 2;
            // Whether this view has a control is passed on and not tested first, so the locked
            // views change mode even when this one has no control.
            locked([m](CQelvon1& c) { c.SetZoomPanMode(m); }, has);
            return true;
        }
        case ID_MARKUP_SELECT:
            locked([](CQelvon1& c) { c.Markup(1); }, has);
            return true;
        case ID_SELECT_RECTANGLE:
        case ID_SELECT_SECTION:
            if (has) control_.Markup(id == ID_SELECT_RECTANGLE ? 8 : 9);
            return true;
        case ID_MARKUP_ARROW:
        case ID_MARKUP_LINE:
        case ID_MARKUP_ELLIPSE:
        case ID_MARKUP_RECTANGLE:
        case ID_MARKUP_POLYLINE:
        case ID_MARKUP_SYMBOLS:
        case ID_MARKUP_TEXT:
        case ID_MARKUP_STAMP:
        case ID_MARKUP_POLYGON:
        case ID_FORMATION_TOP:
        case ID_MEASUREMENT: {
            // Pairs each command with the number Markup expects; the numbers have gaps, so they
            // cannot be computed from the command ids.
            static const std::pair<int, long> kTools[] = {
                {ID_MARKUP_ARROW, 0},     {ID_MARKUP_LINE, 2},     {ID_MARKUP_ELLIPSE, 3},
                {ID_MARKUP_RECTANGLE, 4}, {ID_MARKUP_POLYLINE, 5}, {ID_MARKUP_SYMBOLS, 6},
                {ID_MARKUP_TEXT, 7},      {ID_MARKUP_STAMP, 10},   {ID_MARKUP_POLYGON, 11},
                {ID_FORMATION_TOP, 12},   {ID_MEASUREMENT, 13}};
            for (auto [cmd, tool] : kTools)
                if (cmd == id && has) control_.Markup(tool);
            mark_modified();
            return true;
        }
        case ID_EDIT_COPY:
        case ID_EDIT_CUT:
            if (has) control_.Edit(id == ID_EDIT_COPY ? 10 : 11);
            return true;
        case ID_EDIT_PASTE:
        case ID_EDIT_UNDO:
        case ID_CROP:
            if (has) control_.Edit(id == ID_EDIT_PASTE ? 12 : id == ID_EDIT_UNDO ? 13 : 14);
            mark_modified();
            return true;
        case ID_REFRESH:
            if (has) control_.Refresh();
            return true;
        case ID_ROTATION_0:
        case ID_ROTATION_LEFT:
        case ID_ROTATION_180:
        case ID_ROTATION_RIGHT:
        case ID_ROTATE_LEFT_90:
        case ID_ROTATE_RIGHT_90:
        case ID_ROTATION_AGAIN:
            if (!has) return true;
            // Left and right turn the stored angle, and ID_ROTATION_AGAIN sends it unchanged. The
            // fixed angles are computed from the id, so the four commands must stay consecutive in
            // this order: two past ID_ROTATION_0 gives 180.
            if (id == ID_ROTATE_LEFT_90)
                rotation = host_rotate_left(rotation);
            else if (id == ID_ROTATE_RIGHT_90)
                rotation = host_rotate_right(rotation);
            else if (id != ID_ROTATION_AGAIN)
                rotation = static_cast<float>((id - ID_ROTATION_0) * 90);
            control_.SetPictureRotation(rotation);
            return true;
        case ID_COLOR_MANAGEMENT:
        case ID_MEASUREMENT_SETTINGS:
        case ID_HYPERLINK:
        case ID_LAYERS:
        case ID_NAVIGATOR: {
            if (id == ID_NAVIGATOR) navigator = !navigator;
            long which = id == ID_COLOR_MANAGEMENT       ? 30
                         : id == ID_MEASUREMENT_SETTINGS ? 31
                         : id == ID_HYPERLINK            ? 35
                         : id == ID_LAYERS               ? 36
                                                         : 37;
            if (has) control_.Dialogs(which);
            return true;
        }
        case ID_SHOW_HOTSPOTS:
        case ID_TIFF_DISK_MODE:
        case ID_TIFF_HIRES_SCROLL:
        case ID_TIFF_QUANTIZE:
        case ID_OPTION_12: {
            const long index = option_index(id);
            // Reads the present value and writes its opposite; any nonzero value counts as on and
            // becomes 0.
            if (has) control_.SetOption(index, control_.GetOption(index) ? 0 : 1);
            return true;
        }
        case ID_LOGGING:
            if (CFennickApp* app = host_app()) app->logging = !app->logging;
            return true;
        case ID_COPY_TO_COMPOSITE: {
            if (!has) return true;
            // The control writes the picture (or the selection) as a clip metafile.
            const std::u16string path = control_.CopyTo(21);
            if (path.empty()) {
                ui_message_box(u"Failed, try reducing the area", u"Copy To Composite", UI_MB_OK);
                return true;
            }
            // The window has to be shown before composite_view is read, and the pointer is still
            // tested afterwards. The file then belongs to the composite view, whose destructor
            // deletes it.
            frame_->ShowCompositeWindow();
            if (frame_->composite_view) frame_->composite_view->AddPicture(cvt_to_utf8(path));
            return true;
        }
        default:
            return false;
    }
}

// Sets the tick or the enabled state of one menu action. True means that the state was settled
// here, false leaves the action to others.
bool CFennickView::OnUpdateCommand(int id, QAction* action) {
    auto check = [action](bool on) {
        action->setCheckable(true);
        action->setChecked(on);
    };
    CFennickApp* app = host_app();
    // These three depend on the application, view or frame and not on the control, so they are
    // answered before the test for its window.
    if (id == ID_LOGGING) return check(app && app->logging), true;
    if (id == ID_NAVIGATOR) return check(navigator), true;
    if (id == ID_LOCK_WINDOWS) return check(frame_->lock), true;
    if (!control_.window()) return false;
    try {
        switch (id) {
            case ID_SCALE_FIT:
            case ID_SCALE_WIDTH:
            case ID_SCALE_HEIGHT:
                check(control_.GetMapping() == (id == ID_SCALE_FIT ? 0 : id == ID_SCALE_WIDTH ? 1 : 2));
                return true;
            case ID_ZOOM_MODE:
            case ID_PAN_MODE:
                check(control_.GetZoomPanMode() == (id == ID_ZOOM_MODE ? 1 : 2));
                return true;
            case ID_ROTATION_0:
            case ID_ROTATION_LEFT:
            case ID_ROTATION_180:
            case ID_ROTATION_RIGHT:
                // An exact comparison of floats works here because the fixed angles are whole
                // multiples of 90; an angle in between ticks none of the four.
                check(control_.GetPictureRotation() == static_cast<float>((id - ID_ROTATION_0) * 90));
                return true;
            case ID_SHOW_HOTSPOTS:
            case ID_TIFF_DISK_MODE:
            case ID_TIFF_HIRES_SCROLL:
            case ID_TIFF_QUANTIZE:
            case ID_OPTION_12: {
                check(control_.GetOption(option_index(id)) != 0);
                return true;
            }
            case ID_EDIT_COPY:
            case ID_EDIT_CUT:
                action->setEnabled(control_.GetNumberMarkups() != 0);
                return true;
            case ID_EDIT_PASTE:
                action->setEnabled(host_clipboard_has_markups());
                return true;
            default:
                return false;
        }
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
        // The command is one of this view's even though the control failed, so the action keeps
        // its former state and is not passed on.
        return true;
    }
}

void CFennickView::UpdateTitle() {
    if (!control_.exists() || !doc_ || doc_->path_name.empty()) return;
    try {
        long num = control_.GetPictureNum();
        control_.GetPictureName();
        long count = control_.GetNumberPictures();
        // A document with a single picture keeps its title. With several, the new title is built
        // from the old one, so host_page_title is given its own earlier result on the next update.
        if (count > 1) doc_->title = host_page_title(doc_->title, num, count);
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
        return;
    }
    for (VIEWINFO& v : frame_->view_list)
        if (v.view == this) v.frame->setWindowTitle(QString::fromStdU16String(doc_->title));
}

std::string CFennickView::UpdateZoomText() {
    if (!control_.exists()) return {};
    return host_zoom_text(control_.GetZoomFactor());
}

void CFennickView::ApplyZoom(const std::u16string& text) {
    try {
        locked([&text](CQelvon1& c) { c.Zoom(text); });
    } catch (const qelvon_call_error& e) {
        report(e);
    }
}

void CFennickView::on_event(std::int32_t dispid, const com_args& args) {
    // Reads an event argument as a 32-bit integer; one that is missing or cannot be converted
    // becomes 0, so a short argument list does no harm.
    auto arg = [&args](std::size_t i) -> long {
        com_variant v;
        return i < args.size() && !com_failed(com_variant_convert(args[i], VT_I4, &v)) ? v.as_i4() : 0;
    };
    try {
        switch (dispid) {
            case 6:
                OnUserScrollControl(arg(0), arg(1));
                break;
            case 8:
                OnEndDrawControl();
                break;
            case 9:
                OnLButtonDownControl(static_cast<int>(arg(0)), static_cast<int>(arg(1)));
                break;
            case 12:
                OnKeyUpControl(static_cast<int>(arg(0)));
                break;
            case 13:
                OnPreScrollControl();
                break;
            default:
                break;
        }
    } catch (const qelvon_call_error& e) {
        log_report(1, "lumbrelpro: %s\n", e.what());
    }
}

void CFennickView::OnEndDrawControl() {
    ++draws_;
    DrawGuides();
    // The first drawing sets the title even without the focus, so a window opened in the
    // background does not have to wait for it.
    if (hasFocus() || (control_.window() && control_.window()->hasFocus()) || draws_ == 1) UpdateTitle();
}

// The overlay would stand still while the picture moves beneath it, so it is hidden before a
// scroll; OnEndDrawControl shows it again after the drawing.
void CFennickView::OnPreScrollControl() {
    if (guides_drawn_) overlay_->hide();
    guides_drawn_ = false;
}

void CFennickView::OnUserScrollControl(long flag, long pos) {
    if (!frame_->lock) return;
    for (VIEWINFO& v : frame_->view_list) {
        if (!v.view || v.view == this || !v.view->control_.exists()) continue;
        // Keeps the distance between the windows instead of moving them to the same place. The low
        // bit of the flag selects the vertical axis. With this view at 100, the other at 130 and a
        // new position of 150, the other goes to 180.
        long d = (flag & 1) ? v.view->scroll_y - scroll_y : v.view->scroll_x - scroll_x;
        v.view->control_.ScrollTo(flag, pos + d);
    }
}

void CFennickView::DrawGuides() {
    if (frame_->guide_list.empty()) {
        overlay_->hide();
        return;
    }
    overlay_->setGeometry(rect());
    // The control's window is a sibling of the overlay and could cover it, so the overlay is
    // brought to the front each time.
    overlay_->raise();
    overlay_->show();
    overlay_->update();
    guides_drawn_ = true;
}

bool CFennickView::PickGuide(int x, int y) {
    std::vector<float> positions;
    for (const GUIDE& g : frame_->guide_list) positions.push_back(g.position);
    int i = host_guide_pick(positions, frame_->layout_mode, width(), height(), x, y);
    if (i < 0) return false;
    last_x_ = x, last_y_ = y;
    // The pick counts from 0 and the selection from 1, so guide 0 is stored as 1 and 0 stays free
    // for no selection.
    selected_guide_ = i + 1;
    // The press arrived as an event from the control. The grab sends the following moves and the
    // release to this view, where they become DragGuide and DropGuide, which must let the mouse
    // go.
    grabMouse();
    overlay_->update();
    return true;
}

bool CFennickView::OnLButtonDownControl(int x, int y) {
    return PickGuide(x, y);
}

// Only moves a grey bar and remembers the point; the guide itself changes in DropGuide.
void CFennickView::DragGuide(int x, int y) {
    if (selected_guide_ == 0) return;
    dragging_ = true;
    last_x_ = x, last_y_ = y;
    QWidget* area = frame_->mdi();
    // The bar belongs to the MDI area, so it can run across all the document windows and not just
    // this one. It is made at the first drag, then hidden and reused.
    if (!drag_bar_) {
        drag_bar_ = new QWidget(area);
        drag_bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
        drag_bar_->setAutoFillBackground(true);
        QPalette pal = drag_bar_->palette();
        pal.setColor(QPalette::Window, Qt::gray);
        drag_bar_->setPalette(pal);
    }
    // Both points are mapped to the main frame as their common ancestor and subtracted. A point at
    // (300, 200) in the frame with the area starting at (0, 60) gives (300, 140) in the area.
    QPoint at = mapTo(frame_, QPoint(x, y)) - area->mapTo(frame_, QPoint(0, 0));
    if (frame_->layout_mode == 1)
        drag_bar_->setGeometry(at.x(), 2, 2, std::max(0, area->height() - 4));
    else
        drag_bar_->setGeometry(2, at.y(), std::max(0, area->width() - 4), 2);
    drag_bar_->raise();
    drag_bar_->show();
}

// The list is the frame's and may have become shorter since the pick, so the index is checked
// again. A click without a drag changes no position and keeps the guide selected.
void CFennickView::DropGuide() {
    if (dragging_ && selected_guide_ > 0 &&
        static_cast<std::size_t>(selected_guide_) <= frame_->guide_list.size()) {
        GUIDE& g = frame_->guide_list[static_cast<std::size_t>(selected_guide_) - 1];
        // The position is stored as a fraction of the view, so it fits windows of other sizes: x
        // 200 in a width of 800 gives 0.25. The lower limit of 1 prevents a division by zero.
        g.position = frame_->layout_mode == 1
                         ? static_cast<float>(last_x_) / static_cast<float>(std::max(1, width()))
                         : static_cast<float>(last_y_) / static_cast<float>(std::max(1, height()));
        dragging_ = false;
        selected_guide_ = 0;
        if (drag_bar_) drag_bar_->hide();
        frame_->RefreshAllViews();
        DrawGuides();
    }
    // Done on each path, also when nothing was dragged, or the grab taken in PickGuide would hold
    // the mouse.
    releaseMouse();
}

void CFennickView::DeleteGuideAtLastPoint() {
    std::vector<float> positions;
    for (const GUIDE& g : frame_->guide_list) positions.push_back(g.position);
    // The guide is looked up again at the last point picked or dragged to, not taken from the
    // selection. After a drop that point is where the guide now lies.
    int i = host_guide_pick(positions, frame_->layout_mode, width(), height(), last_x_, last_y_);
    if (i < 0) return;
    frame_->guide_list.erase(frame_->guide_list.begin() + i);
    // Erasing shifts the numbers of the guides behind it, so an old selection would point to a
    // different guide.
    selected_guide_ = 0;
    frame_->RefreshAllViews();
    DrawGuides();
}

void CFennickView::OnKeyUpControl(int key) {
    if (key == 46) DeleteGuideAtLastPoint();
}

void CFennickView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    control_.SetRect(width(), height());
    // The overlay must cover the same area as the view, because guide positions are scaled by its
    // width and height.
    overlay_->setGeometry(rect());
}

void CFennickView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    UpdateTitle();
}

void CFennickView::mouseMoveEvent(QMouseEvent* event) {
    // A move counts as a drag only after PickGuide has selected a guide and while the left button
    // is down.
    if (selected_guide_ > 0 && (event->buttons() & Qt::LeftButton))
        DragGuide(event->position().toPoint().x(), event->position().toPoint().y());
    QWidget::mouseMoveEvent(event);
}

void CFennickView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) DropGuide();
    QWidget::mouseReleaseEvent(event);
}
