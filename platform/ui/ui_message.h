// The seam for message boxes, pop-up menus, the open-file, colour and print
// dialogs: text, caption and buttons in, the answer out.
// The Qt backend shows a QMessageBox when a QApplication runs (otherwise it
// logs the text and answers the default); the scripted backend answers as
// told and records the texts, so that no test blocks on a modal box.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fonts/fnt_font.h"

class QDialog;
class QObject;
class QPrinter;

// Buttons and answers, numbered as the original numbers them.
enum ui_buttons { UI_MB_OK = 0, UI_MB_OKCANCEL = 1, UI_MB_YESNOCANCEL = 3, UI_MB_YESNO = 4 };
enum ui_answer { UI_IDOK = 1, UI_IDCANCEL = 2, UI_IDYES = 6, UI_IDNO = 7 };

// What an open-file dialog was asked and answered.
struct ui_open_request {
    std::u16string caption;
    std::u16string folder;  // where it starts
    std::u16string filter;  // "Name (*.a;*.b)|*.a;*.b|...||"
    int filter_index = 1;   // 1-based, in and out
    bool multiple = false;
    std::u16string file_name;  // the name proposed (empty: none)
};

// What a save-file dialog was asked: the proposed path (its folder is where
// the dialog starts), the extension added to a name chosen without one, the
// filter and whether replacing a file that exists is asked first.
struct ui_save_request {
    std::u16string caption;            // empty: "Save As"
    std::u16string file_name;          // the proposed path
    std::u16string default_extension;  // without the dot: "xmk"
    std::u16string filter;             // "Name (*.a)|*.a|...||"
    int filter_index = 1;              // 1-based, in and out
    bool overwrite_prompt = true;
};

// One item of a pop-up menu: a command of 0 shows the text without being
// choosable; a disabled item is shown grey; an item with a submenu opens it;
// a separator is a line.
// What a print dialog offers besides the printer, its page and the copies:
// a selection choice, page numbers and a print-to-file box, each only when
// asked for.
struct ui_print_request {
    bool selection = false;
    bool page_numbers = false;
    bool print_to_file = false;
    // The pages offered when above 0 (the printer's from and to pages are
    // the preset range and, after OK, the chosen one).
    int min_page = 0, max_page = 0;
    // Not null: a "Print Stamp" check box at the lower left (object name
    // "728") shows it and, after OK, sets it; after cancel it is left.
    int* stamp = nullptr;
};

struct ui_menu_item {
    ui_menu_item() = default;
    ui_menu_item(std::u16string t, int c) : text(std::move(t)), command(c) {}
    std::u16string text;
    int command = 0;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    std::vector<ui_menu_item> submenu;
};

class ui_backend {
public:
    virtual ~ui_backend() = default;
    virtual int message_box(const std::u16string& text, const std::u16string& caption, int buttons) = 0;
    // The chosen files (empty: cancelled); sets the request's filter index.
    virtual std::vector<std::u16string> open_files(ui_open_request*) { return {}; }
    // Shows a pop-up menu at a screen point; answers the chosen command, 0 for none.
    virtual int track_menu(const std::vector<ui_menu_item>&, int /*screen_x*/, int /*screen_y*/) { return 0; }
    // Runs a modal dialog; answers its result (QDialog::Accepted is 1).
    virtual int run_dialog(QDialog* dialog);
    // A colour dialog (full open) on *colour (0x00BBGGRR); false: cancelled.
    virtual bool choose_color(std::uint32_t* /*colour*/) { return false; }
    // A font dialog on *font (and *colour, which the Qt dialog leaves as it
    // is); false: cancelled.
    virtual bool choose_font(FntLogFont* /*font*/, std::uint32_t* /*colour*/) { return false; }
    // A print dialog that sets up *printer; false: cancelled.
    virtual bool print_dialog(QPrinter* /*printer*/, const ui_print_request& /*request*/) { return false; }
    // A save-file dialog: the chosen path (empty: cancelled); sets the
    // request's filter index. Last, so that the slots before it keep their
    // places for libraries built before it.
    virtual std::u16string save_file(ui_save_request*) { return {}; }
};

// Shows a message box through the current backend (Qt unless set).
int ui_message_box(const std::u16string& text, const std::u16string& caption = u"", int buttons = UI_MB_OK);
// An open-file dialog through the current backend.
std::vector<std::u16string> ui_open_files(ui_open_request* request);
// A save-file dialog through the current backend (the Qt backend: a
// QFileDialog named "QelvonSaveFileDialog"); the path, empty when cancelled.
std::u16string ui_save_file(ui_save_request* request);
// Shows a pop-up menu (the Qt backend: a QMenu) and answers the chosen command, or 0.
int ui_track_menu(const std::vector<ui_menu_item>& items, int screen_x, int screen_y);
// Runs a modal dialog through the current backend (the Qt backend: exec).
int ui_run_dialog(QDialog* dialog);
// A colour dialog through the current backend; false when cancelled.
bool ui_choose_color(std::uint32_t* colour);
// A font dialog through the current backend (the Qt backend: a QFontDialog
// with the font's face, size, weight, slant, underline and strike-out; the
// height is kept as an em height in pixels of the screen); false when cancelled.
bool ui_choose_font(FntLogFont* font, std::uint32_t* colour);
// A print dialog through the current backend (the Qt backend: a
// QPrintDialog); false when cancelled, and then the printer is not to be used.
bool ui_print_dialog(QPrinter* printer, const ui_print_request& request = {});
// Null puts the Qt backend back. The caller keeps the backend alive.
// The program and every library loaded into it (each with its own copy of
// this seam) answer through the one backend set last: it is kept on the
// application object while one runs.
void ui_set_backend(ui_backend* backend);

// ---- Ending the process ----
// A program's signal handler sets a flag of its own (a sig_atomic_t) when
// the process is asked to end; the flag is made known on the application
// object, so that a wait inside a library of the program (a print server
// that does not answer) can look at it and give up.
void ui_set_end_flag(volatile std::sig_atomic_t* flag);
// True once the program's end flag is set; false without one.
bool ui_end_requested();

// ---- Drawing runs ----
// A drawing run dispatches no event, but a modal box shown during it does:
// a command that would close, replace or destroy what the run draws waits
// until no run is under way. The count is kept for the whole process (on
// the application object), so the program sees the runs of the libraries
// it loaded; runs of other threads than the application's are not counted.

// Held by a drawing run for its length.
class ui_run_scope {
public:
    ui_run_scope();
    ~ui_run_scope();
    ui_run_scope(const ui_run_scope&) = delete;
    ui_run_scope& operator=(const ui_run_scope&) = delete;

private:
    bool counted_;
};
// True while a drawing run of this process is on the application thread's stack.
bool ui_run_in_progress();
// Answers false when no run is under way (the caller goes on at once);
// otherwise answers true and calls `action` from the event loop once no run
// is under way, unless `context` (not null) was destroyed first.
bool ui_defer_while_running(QObject* context, std::function<void()> action);

// The window system's present state of the Esc key, read without
// dispatching any event (X11: the server's key map); false where the window
// system tells none (offscreen, Wayland).
bool ui_escape_key_down();

// Answers from its queue (then the first button: OK or YES) and records
// every box as "caption: text"; menus answer from their own queue (then 0)
// and are recorded item by item.
class ui_scripted_backend final : public ui_backend {
public:
    int message_box(const std::u16string& text, const std::u16string& caption, int buttons) override;
    int track_menu(const std::vector<ui_menu_item>& items, int screen_x, int screen_y) override;
    // Colour dialogs answer from their queue (then cancel).
    bool choose_color(std::uint32_t* colour) override;
    std::deque<std::uint32_t> color_answers;
    // Font dialogs answer from their queue (then cancel): the font and the colour chosen.
    // The fonts asked about are kept.
    bool choose_font(FntLogFont* font, std::uint32_t* colour) override;
    std::deque<std::pair<FntLogFont, std::uint32_t>> font_answers;
    std::vector<FntLogFont> font_requests;
    std::deque<int> answers;
    std::vector<std::u16string> texts;
    std::deque<int> menu_answers;
    std::vector<std::vector<ui_menu_item>> menus;
    // Open-file dialogs: each answer is the files and the filter index
    // chosen; with none left the dialog is cancelled. Requests are kept.
    struct open_answer {
        std::vector<std::u16string> files;
        int filter_index = 1;
    };
    std::vector<std::u16string> open_files(ui_open_request* request) override;
    std::deque<open_answer> open_answers;
    std::vector<ui_open_request> open_requests;
    // Save-file dialogs: each answer is the path and the filter index chosen
    // (the path as it stands: no extension is added); with none left the
    // dialog is cancelled. Requests are kept.
    std::u16string save_file(ui_save_request* request) override;
    std::deque<open_answer> save_answers;  // one file each
    std::vector<ui_save_request> save_requests;
    // Modal dialogs: each script is given the shown dialog (its controls
    // found by object name) and answers its result; with none left the
    // dialog is cancelled (0). The object names are recorded.
    int run_dialog(QDialog* dialog) override;
    std::deque<std::function<int(QDialog*)>> dialog_scripts;
    std::vector<std::string> dialogs;
    // Print dialogs: each answer makes the printer write a PDF file, on a
    // page of the given size in millimetres (0: the printer's own); with
    // none left the dialog is cancelled. Requests are kept.
    struct print_answer {
        std::string pdf_file;
        double page_width_mm = 0.0, page_height_mm = 0.0;
        int from_page = 0, to_page = 0;  // 0: the preset range
        int stamp = -1;                  // the stamp box's answer, -1: as shown
    };
    bool print_dialog(QPrinter* printer, const ui_print_request& request) override;
    std::deque<print_answer> print_answers;
    std::vector<ui_print_request> print_requests;
};
