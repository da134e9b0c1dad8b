/*
 * Puts questions to the user, such as message boxes, menus and file, font, colour and print
 * dialogs, through one replaceable backend. Each question goes to current(), which picks the
 * backend stored on the application object, then the one stored in this copy, then the Qt one; the
 * scripted backend answers from queues instead. Apart from that, the code counts drawing runs and
 * holds commands back until none is under way. Backend, run count and end flag are properties of
 * the QCoreApplication, so a program and its libraries see the same values.
 */
#include "platform/ui/ui_message.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariant>

#ifdef LUMBREL_HAVE_XCB
#include <qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

#include <cstdlib>
#endif

#include <algorithm>
#include <cmath>

#include "base/dara_cvt.h"
#include "base/dara_log.h"

namespace {

// The answer given when nobody can be asked: Yes where the box has a Yes button, otherwise OK.
// Both backends fall back on it.
int default_answer(int buttons) {
    return buttons == UI_MB_YESNO || buttons == UI_MB_YESNOCANCEL ? UI_IDYES : UI_IDOK;
}

class qt_backend final : public ui_backend {
public:
    bool choose_color(std::uint32_t* colour) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
        // The colour is packed with red in the lowest byte and blue in the third: 0xFF is red and
        // 0x00FF00 is green. The line that packs the answer has to mirror this one.
        const QColor start(*colour & 0xFF, (*colour >> 8) & 0xFF, (*colour >> 16) & 0xFF);
        const QColor c = QColorDialog::getColor(start, QApplication::activeWindow());
        if (!c.isValid()) return false;
        *colour = static_cast<std::uint32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
        return true;
    }
    // The colour parameter has no name because QFontDialog does not ask for one; the caller's
    // colour stays as it was.
    bool choose_font(FntLogFont* font, std::uint32_t*) override {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app) return false;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        std::size_t n = 0;
        while (n < FNT_FACESIZE && font->face_name[n]) ++n;
        QFont start(QString::fromStdU16String(std::u16string(font->face_name, n)));
        // Only the size of height counts, not its sign: -16 and 16 both start the dialog at 16
        // pixels. Zero leaves Qt's default size, since setPixelSize needs a value above 0.
        if (font->height != 0) start.setPixelSize(font->height < 0 ? -font->height : font->height);
        if (font->weight > 0) start.setWeight(static_cast<QFont::Weight>(std::clamp(font->weight, 100, 900)));
        start.setItalic(font->italic != 0);
        start.setUnderline(font->underline != 0);
        start.setStrikeOut(font->strike_out != 0);
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, start, QApplication::activeWindow());
        if (!ok) return false;
        // A font set in points has a pixelSize() of -1 and is converted with the screen's
        // resolution: 12 points at 96 dpi are 12 * 96 / 72 = 16 pixels, stored as -16.
        const int pixels =
            f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(std::lround(f.pointSizeF() * dpi / 72.0));
        font->height = -pixels;
        font->weight = f.weight();
        font->italic = f.italic();
        font->underline = f.underline();
        font->strike_out = f.strikeOut();
        const std::u16string face = f.family().toStdU16String();
        // Clearing the array first and copying at most FNT_FACESIZE - 1 units keeps the name
        // zero-terminated; a longer name is cut.
        std::fill(std::begin(font->face_name), std::end(font->face_name), u'\0');
        std::copy_n(face.begin(), std::min<std::size_t>(face.size(), FNT_FACESIZE - 1), font->face_name);
        return true;
    }
    bool print_dialog(QPrinter* printer, const ui_print_request& request) override {
        if (!printer || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            log_report(1, "print dialog without a window system\n");
            return false;
        }
        QPrintDialog dialog(printer, QApplication::activeWindow());
        // setOptions replaces the whole set, so whatever the request does not ask for, print to
        // file among them, is switched off rather than left at Qt's default.
        QAbstractPrintDialog::PrintDialogOptions options =
            QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintCollateCopies;
        if (request.selection) options |= QAbstractPrintDialog::PrintSelection;
        if (request.page_numbers) options |= QAbstractPrintDialog::PrintPageRange;
        if (request.print_to_file) options |= QAbstractPrintDialog::PrintToFile;
        dialog.setOptions(options);
        if (request.max_page > 0) dialog.setMinMax(std::max(1, request.min_page), request.max_page);
        QCheckBox* stamp = nullptr;
        if (request.stamp) {
            stamp = new QCheckBox(QStringLiteral("Print Stamp"), &dialog);
            stamp->setObjectName(QStringLiteral("728"));
            stamp->setChecked(*request.stamp != 0);
            // The stamp box joins the dialog's row of buttons, beside
            // "Options >>", so that the layout keeps the two apart.
            if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
                buttons->addButton(stamp, QDialogButtonBox::ActionRole);
            } else {
                dialog.adjustSize();
                stamp->setGeometry(22, dialog.height() - 40, 98, 28);
            }
        }
        const bool ok = dialog.exec() == QDialog::Accepted;
        if (ok && stamp) *request.stamp = stamp->isChecked() ? 1 : 0;
        return ok;
    }
    int message_box(const std::u16string& text, const std::u16string& caption, int buttons) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            log_report(1, "message box without a window system: %s", cvt_to_utf8(text).c_str());
            return default_answer(buttons);
        }
        QMessageBox::StandardButtons set = QMessageBox::Ok;
        switch (buttons) {
            case UI_MB_OKCANCEL:
                set = QMessageBox::Ok | QMessageBox::Cancel;
                break;
            case UI_MB_YESNOCANCEL:
                set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
                break;
            case UI_MB_YESNO:
                set = QMessageBox::Yes | QMessageBox::No;
                break;
            default:
                break;
        }
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdU16String(caption),
                        QString::fromStdU16String(text), set);
        switch (box.exec()) {
            case QMessageBox::Cancel:
                return UI_IDCANCEL;
            case QMessageBox::Yes:
                return UI_IDYES;
            case QMessageBox::No:
                return UI_IDNO;
            default:
                return UI_IDOK;
        }
    }
    // "Name (*.a;*.b)|*.a;*.b|...||" becomes Qt's "Name (*.a *.b);;...":
    // the shown name with the entry's own patterns, blank-separated.
    static QStringList name_filters(const std::u16string& filter) {
        // Splitting at '|' gives names and patterns in pairs; the closing "||" adds an empty pair,
        // which is passed over. For "TIFF Files (*.tif;*.tiff)|*.tif;*.tiff||" the name is cut at
        // the bracket and the result is "TIFF Files (*.tif *.tiff)".
        QStringList names;
        QStringList parts = QString::fromStdU16String(filter).split('|');
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i].trimmed().isEmpty()) continue;
            QString name = parts[i].section('(', 0, 0).trimmed();
            names << name + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
        }
        return names;
    }
    std::u16string save_file(ui_save_request* request) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            log_report(1, "save dialog without a window system\n");
            return {};
        }
        const QStringList names = name_filters(request->filter);
        QFileDialog dialog(QApplication::activeWindow(), request->caption.empty()
                                                             ? QStringLiteral("Save As")
                                                             : QString::fromStdU16String(request->caption));
        dialog.setObjectName("QelvonSaveFileDialog");
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request->overwrite_prompt);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(names);
        if (request->filter_index >= 1 && request->filter_index <= names.size())
            dialog.selectNameFilter(names[request->filter_index - 1]);
        dialog.setDefaultSuffix(QString::fromStdU16String(request->default_extension));
        // The dialog starts in the folder of the proposed name.
        const QFileInfo proposed(QString::fromStdU16String(request->file_name));
        if (!request->file_name.empty()) {
            dialog.setDirectory(proposed.absolutePath());
            dialog.selectFile(proposed.fileName());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        // filter_index counts from 1, the list from 0. indexOf gives -1 for a filter that is not
        // in the list, so the caller then gets 0.
        request->filter_index = static_cast<int>(names.indexOf(dialog.selectedNameFilter())) + 1;
        return dialog.selectedFiles().first().toStdU16String();
    }
    std::vector<std::u16string> open_files(ui_open_request* request) override {
        std::vector<std::u16string> out;
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return out;
        const QStringList names = name_filters(request->filter);
        QFileDialog dialog(nullptr, QString::fromStdU16String(request->caption),
                           QString::fromStdU16String(request->folder), names.join(";;"));
        dialog.setFileMode(request->multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!request->file_name.empty()) dialog.selectFile(QString::fromStdU16String(request->file_name));
        if (request->filter_index >= 1 && request->filter_index <= names.size())
            dialog.selectNameFilter(names[request->filter_index - 1]);
        if (dialog.exec() != QDialog::Accepted) return out;
        request->filter_index = static_cast<int>(names.indexOf(dialog.selectedNameFilter())) + 1;
        for (const QString& f : dialog.selectedFiles()) out.push_back(f.toStdU16String());
        return out;
    }

    int track_menu(const std::vector<ui_menu_item>& items, int x, int y) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            log_report(1, "menu without a window system\n");
            return 0;
        }
        QMenu menu;
        fill_menu(&menu, items);
        // exec blocks until the menu closes and returns null when nothing was chosen. The actions
        // belong to menu, so the command is read before it goes out of scope.
        QAction* chosen = menu.exec(QPoint(x, y));
        return chosen ? chosen->data().toInt() : 0;
    }

private:
    // The order of the checks decides what counts: a separator uses nothing else of its item, and
    // an item with a submenu gives only its text, so its own command is never returned.
    static void fill_menu(QMenu* menu, const std::vector<ui_menu_item>& items) {
        for (const ui_menu_item& item : items) {
            if (item.separator) {
                menu->addSeparator();
                continue;
            }
            if (!item.submenu.empty()) {
                QMenu* sub = menu->addMenu(QString::fromStdU16String(item.text));
                fill_menu(sub, item.submenu);
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdU16String(item.text));
            action->setData(item.command);
            // Command 0 is also the result for no choice, so an item that carries it is shown but
            // cannot be picked.
            action->setEnabled(item.command != 0 && item.enabled);
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
    }
};

qt_backend g_qt;
// Not owned: whoever sets a backend must set null again before destroying it. Null stands for
// g_qt.
ui_backend* g_backend = nullptr;

// The process-wide values live on the application object, which the
// program and its libraries share; without one, in this copy.
constexpr char kBackendProperty[] = "lumbrel_ui_backend";
constexpr char kRunsProperty[] = "lumbrel_ui_runs";
constexpr char kEndFlagProperty[] = "lumbrel_ui_end_flag";
volatile std::sig_atomic_t* g_end_flag = nullptr;

// The property wins over g_backend, because the backend may have been set by another copy of this
// code in the same process. It is looked up for each question, so a change takes effect with the
// next one.
ui_backend* current() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property(kBackendProperty);
        if (v.isValid()) {
            if (auto* b = static_cast<ui_backend*>(v.value<void*>())) return b;
        }
    }
    return g_backend ? g_backend : &g_qt;
}

// The application's thread: only its runs are counted.
QCoreApplication* gui_app() {
    // Null on other threads as well as without an application. A QObject's properties have no
    // lock, so the run count may be touched on the application's own thread only.
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() ? app : nullptr;
}

// Without an application there is no event loop to deliver a command.
int runs() {
    QCoreApplication* app = gui_app();
    return app ? app->property(kRunsProperty).toInt() : 0;
}

void add_runs(int delta) {
    if (QCoreApplication* app = gui_app()) {
        const int n = app->property(kRunsProperty).toInt() + delta;
        // Setting an invalid QVariant removes the property, so a count that returns to 0 leaves
        // nothing behind, and toInt() of the missing property reads as 0 again.
        app->setProperty(kRunsProperty, n > 0 ? QVariant(n) : QVariant());
    }
}

// The timer is tied to target: if context is destroyed first, Qt drops the call, which keeps the
// captured pointer from being used afterwards. Without a context the application is the target,
// and without either the action runs at once. While a run is under way the action is moved into a
// new timer and tried again after 10 ms.
void call_when_idle(QObject* context, std::function<void()> action, int delay_ms) {
    QObject* target = context ? context : QCoreApplication::instance();
    if (!target) {
        action();
        return;
    }
    QTimer::singleShot(delay_ms, target, [context, action = std::move(action)]() mutable {
        // A modal box of a run that is still on the stack runs this loop.
        if (ui_run_in_progress())
            call_when_idle(context, std::move(action), 10);
        else
            action();
    });
}

}  // namespace

// The pointer is stored, not the value, so the flag must live as long as it is set here. The
// volatile is cast away only because the QVariant carries a plain void*; ui_end_requested puts it
// back before reading. A null flag removes the property.
void ui_set_end_flag(volatile std::sig_atomic_t* flag) {
    g_end_flag = flag;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kEndFlagProperty,
                         flag ? QVariant::fromValue(static_cast<void*>(const_cast<std::sig_atomic_t*>(flag)))
                              : QVariant());
}

bool ui_end_requested() {
    volatile std::sig_atomic_t* flag = g_end_flag;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property(kEndFlagProperty);
        if (v.isValid()) flag = static_cast<volatile std::sig_atomic_t*>(v.value<void*>());
    }
    return flag && *flag != 0;
}

int ui_message_box(const std::u16string& text, const std::u16string& caption, int buttons) {
    return current()->message_box(text, caption, buttons);
}

std::vector<std::u16string> ui_open_files(ui_open_request* request) {
    return current()->open_files(request);
}

std::u16string ui_save_file(ui_save_request* request) {
    return current()->save_file(request);
}

int ui_track_menu(const std::vector<ui_menu_item>& items, int screen_x, int screen_y) {
    return current()->track_menu(items, screen_x, screen_y);
}

// The base version, which qt_backend does not override. The 0 for a missing dialog or a missing
// QApplication is the value of QDialog::Rejected, so callers see a cancelled dialog.
int ui_backend::run_dialog(QDialog* dialog) {
    if (!dialog) return 0;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        log_report(1, "dialog without a window system: %s\n", dialog->objectName().toUtf8().constData());
        return 0;
    }
    return dialog->exec();
}

int ui_run_dialog(QDialog* dialog) {
    return current()->run_dialog(dialog);
}

bool ui_choose_color(std::uint32_t* colour) {
    return current()->choose_color(colour);
}

bool ui_choose_font(FntLogFont* font, std::uint32_t* colour) {
    return font && colour && current()->choose_font(font, colour);
}

bool ui_print_dialog(QPrinter* printer, const ui_print_request& request) {
    return current()->print_dialog(printer, request);
}

// Stored twice: g_backend serves while there is no application, so a backend set before the
// QApplication is created is still found. Null clears both places.
void ui_set_backend(ui_backend* backend) {
    g_backend = backend;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(kBackendProperty,
                         backend ? QVariant::fromValue(static_cast<void*>(backend)) : QVariant());
}

// counted_ remembers whether this scope raised the count. A scope opened on another thread or
// before the application existed must not lower it, or it could end a run that is still going.
ui_run_scope::ui_run_scope() : counted_(gui_app() != nullptr) {
    if (counted_) add_runs(1);
}

ui_run_scope::~ui_run_scope() {
    if (counted_) add_runs(-1);
}

bool ui_run_in_progress() {
    return runs() > 0;
}

// False means that action was not called and will not be: the caller goes on with it itself. True
// means it was handed over, to run later from the event loop or to be dropped if context is
// destroyed first.
bool ui_defer_while_running(QObject* context, std::function<void()> action) {
    if (!ui_run_in_progress()) return false;
    call_when_idle(context, std::move(action), 0);
    return true;
}

bool ui_escape_key_down() {
#ifdef LUMBREL_HAVE_XCB
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c)) return false;
    // The key codes that give Esc, looked up once for the connection.
    static xcb_connection_t* mapped = nullptr;
    static std::vector<std::uint8_t> codes;
    if (mapped != c) {
        mapped = c;
        codes.clear();
        const xcb_setup_t* setup = xcb_get_setup(c);
        // X key codes start at 8 or above and end at 255 at most, so the count is at most 248 and
        // fits the byte it is cast to.
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
        if (map) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            const int n = xcb_get_keyboard_mapping_keysyms_length(map);
            const int per = map->keysyms_per_keycode;
            // The reply lists per symbols for each key code in turn. With first = 8 and per = 7,
            // entries 7 to 13 belong to code 8 + 1 = 9. A code with the symbol in several columns
            // is entered more than once, which does not change the result.
            for (int i = 0; per > 0 && i < n; ++i)
                if (syms[i] == 0xff1b) codes.push_back(static_cast<std::uint8_t>(first + i / per));
            std::free(map);
        }
    }
    if (codes.empty()) return false;
    xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!keys) return false;
    bool down = false;
    // The key map holds one bit for each key code: code 9 is bit 1 of byte 1.
    for (std::uint8_t k : codes) down = down || (keys->keys[k / 8] >> (k % 8) & 1) != 0;
    std::free(keys);
    return down;
#else
    return false;
#endif
}

int ui_scripted_backend::message_box(const std::u16string& text, const std::u16string& caption, int buttons) {
    // Recorded before the answer is chosen, so questions without a queued answer are in the list
    // too. A caption goes in front, as in "Viewer: Save?".
    texts.push_back(caption.empty() ? text : caption + u": " + text);
    if (answers.empty()) return default_answer(buttons);
    int a = answers.front();
    answers.pop_front();
    return a;
}

std::vector<std::u16string> ui_scripted_backend::open_files(ui_open_request* request) {
    texts.push_back(u"open: " + request->caption);
    // The copy is taken before filter_index is overwritten and so shows the request as it was
    // asked. An empty queue stands for a cancelled dialog.
    open_requests.push_back(*request);
    if (open_answers.empty()) return {};
    open_answer a = std::move(open_answers.front());
    open_answers.pop_front();
    request->filter_index = a.filter_index;
    return a.files;
}

std::u16string ui_scripted_backend::save_file(ui_save_request* request) {
    texts.push_back(u"save: " + request->caption);
    save_requests.push_back(*request);
    if (save_answers.empty()) return {};
    open_answer a = std::move(save_answers.front());
    save_answers.pop_front();
    request->filter_index = a.filter_index;
    return a.files.empty() ? std::u16string() : a.files.front();
}

int ui_scripted_backend::track_menu(const std::vector<ui_menu_item>& items, int, int) {
    menus.push_back(items);
    if (menu_answers.empty()) return 0;
    const int a = menu_answers.front();
    menu_answers.pop_front();
    return a;
}

int ui_scripted_backend::run_dialog(QDialog* dialog) {
    if (!dialog) return 0;
    dialogs.push_back(dialog->objectName().toStdString());
    if (dialog_scripts.empty()) return 0;
    // Taken out of the queue before it runs, so a script whose dialog opens another one finds the
    // next script at the front. An empty function gives 0.
    auto script = std::move(dialog_scripts.front());
    dialog_scripts.pop_front();
    return script ? script(dialog) : 0;
}

bool ui_scripted_backend::choose_color(std::uint32_t* colour) {
    if (color_answers.empty()) return false;
    *colour = color_answers.front();
    color_answers.pop_front();
    return true;
}

bool ui_scripted_backend::choose_font(FntLogFont* font, std::uint32_t* colour) {
    font_requests.push_back(*font);
    if (font_answers.empty()) return false;
    *font = font_answers.front().first;
    *colour = font_answers.front().second;
    font_answers.pop_front();
    return true;
}

bool ui_scripted_backend::print_dialog(QPrinter* printer, const ui_print_request& request) {
    // The stamp is a pointer in the request, so the record shares the caller's value and shows it
    // as changed below.
    print_requests.push_back(request);
    if (!printer || print_answers.empty()) return false;
    const print_answer a = std::move(print_answers.front());
    print_answers.pop_front();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(a.pdf_file));
    if (request.max_page > 0 && a.from_page > 0 && a.to_page >= a.from_page) {
        printer->setPrintRange(QPrinter::PageRange);
        printer->setFromTo(a.from_page, a.to_page);
    }
    if (request.stamp && a.stamp >= 0) *request.stamp = a.stamp;
    // Without both sizes the printer keeps its page. The fuzzy match turns 210 by 297 mm into the
    // standard A4 size, which the print test asks for by its id.
    if (a.page_width_mm > 0.0 && a.page_height_mm > 0.0) {
        printer->setPageOrientation(QPageLayout::Portrait);
        printer->setPageSize(QPageSize(QSizeF(a.page_width_mm, a.page_height_mm), QPageSize::Millimeter,
                                       QString(), QPageSize::FuzzyOrientationMatch));
    }
    return true;
}
