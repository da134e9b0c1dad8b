// The application object: start-up, settings, opening files, exit.
#include "host/host_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMdiArea>
#include <QMimeData>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "base/version_texts.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_instance.h"
#include "markups/markup_clipboard.h"
#include "platform/com/com_registration.h"
#include "platform/registry/reg_store.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_open.h"
#include "platform/shell/shell_temp.h"
#include "platform/ui/ui_message.h"

// Runs the program around one application object that holds the main frame, the open document and
// the single-instance link. InitInstance works in a fixed order: the control's registration,
// settings, log, command line, hand-over to a running instance, frame, named file, then a print or
// the shown window. Files from the dialog, the recent list, the command line and another instance
// meet in OpenDocumentFile, which closes the old document before it reads the new one. Settings
// live in public fields between read_settings and write_settings. ExitInstance stores them and
// takes the objects down, and the destructor calls it if nobody did.
const char16_t* const kHostAppName = u"Dunmerra Lumbrel Pro";
const char16_t* const kHostSettingsKey =
    u"Software\\Tavrin Software Technology\\Dunmerra Lumbrel Pro\\Settings";
const char16_t* const kHostRecentKey =
    u"Software\\Tavrin Software Technology\\Dunmerra Lumbrel Pro\\Recent File List";
// check_registration looks this name up twice: first to see whether the control is known, and
// again after registering to fetch its class id.
const char* const kHostProgId = "Tavrin Viewer Control for Dunmerra";
// The order matters: CZoomSelect fills its list from this array and preselects index 2, which is
// "100%".
const char* const kHostZoomLevelStrings[7] = {"200%", "150%", "100%", "75%", "50%", "25%", "10%"};
const char* const kHostClipboardFormat = kMarkupClipboardMime;

// Looks for the program's own format first and then for each metafile type. A missing clipboard or
// one without data counts as holding nothing.
bool host_clipboard_has_markups() {
    const QClipboard* clip = QGuiApplication::clipboard();
    const QMimeData* data = clip ? clip->mimeData() : nullptr;
    if (!data) return false;
    if (data->hasFormat(QString::fromLatin1(kHostClipboardFormat))) return true;
    for (const char* emf : kMarkupEmfMimeTypes)
        if (data->hasFormat(QString::fromLatin1(emf))) return true;
    return false;
}
// Newlines separate the fields, and empty fields keep the later ones in place: the filter is the
// fourth field here and in the template string below.
const char* const kHostFrameString =
    "Dunmerra Lumbrel Pro\n\n\nCGM Files(*.cgm)|TIFF Files(*.tif)\n.cgm|.tif\n\nTIFF";
const char* const kHostTemplateString =
    "\nDunmerra Lumbrel Pro\n\nCGM Files(*.cgm)|TIFF Files(*.tif)\n.cgm|.tif\nFennick.Document\nFennick "
    "Document";

namespace {

// Set by the constructor and read through host_app().
CFennickApp* g_app = nullptr;
// Bounds the list in three places: the values read at start, the trimming in add_recent and the
// values written or deleted at exit.
constexpr std::size_t kRecentCount = 4;
// Counted in UTF-16 units, since it is compared before the conversion to UTF-8.
constexpr std::size_t kMaxPathChars = 4096;

std::u16string u16(const std::string& s) {
    return cvt_to_utf16(s);
}
std::string u8(const std::u16string& s) {
    return cvt_to_utf8(s);
}

// The text is built in a fixed buffer, so anything beyond 8191 bytes is cut off rather than
// written past its end.
std::u16string format_message(const char* format, const std::string& a, const std::string& b, int n) {
    char buf[8192];
    std::snprintf(buf, sizeof buf, format, a.c_str(), b.c_str(), n);
    return u16(buf);
}

// stat follows symbolic links, so a link to a regular file counts; a folder or a missing path does
// not.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CFennickApp* host_app() {
    return g_app;
}

// Gives a non-empty program folder its closing slash, because check_registration and OnHelp append
// file names to it directly. An empty folder stays empty, which makes those names relative.
CFennickApp::CFennickApp(host_options options) : options_(std::move(options)) {
    if (!options_.program_folder.empty() && options_.program_folder.back() != '/')
        options_.program_folder += '/';
    g_app = this;
}

// Ends a run that the caller did not end. ExitInstance comes first, so host_app() still answers
// while the frame and document are taken down. The pointer is cleared only if it still points to
// this object.
CFennickApp::~CFennickApp() {
    if (started_) ExitInstance();
    if (g_app == this) g_app = nullptr;
}

// Since `logging` is 0 until read_settings has run, lines traced before that are dropped.
void CFennickApp::Trace(const std::string& text) const {
    if (logging) log_report_text(0, text.c_str());
}

// Collects what the registry says about the control, lets host_registration_needed judge it
// against the program folder, and if needed loads the library and calls its own registration
// entry. On success `clsid` is filled; each failure shows a message and returns false, which ends
// the start-up.
bool CFennickApp::check_registration() {
    const std::u16string progid = u16(kHostProgId);
    host_registration_state state;
    com_guid id;
    state.class_resolved = !com_failed(com_clsid_from_progid(progid, &id));
    if (state.class_resolved) {
        RegKey key;
        std::u16string path = u"CLSID\\" + com_guid_to_string(id) + u"\\InprocServer32";
        if (key.open(REG_ROOT_CLASSES, path, false) == REG_OK) {
            state.key_readable = true;
            std::u16string library;
            // The empty name asks for the key's default value, where the library path is kept. A
            // path of 2048 units or more is left out, so the library then counts as not existing.
            if (key.query_string(u"", &library) == REG_OK && library.size() < 2048)
                state.library = u8(library);
            state.library_exists = !state.library.empty() && is_regular_file(state.library);
        }
    }
    if (host_registration_needed(state, options_.program_folder)) {
        const std::string file = kHostControlFile;
        std::string path = options_.program_folder + file;
        char real[PATH_MAX];
        errno = 0;
        // realpath gives dlopen an absolute path, so this very file is loaded and the system's
        // library search is not used. When realpath fails nothing is loaded, and errno tells why.
        void* module = realpath(path.c_str(), real) ? dlopen(real, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!module) {
            // errno is saved before dlerror and the text building, which may change it.
            int err = errno;
            const char* why = dlerror();
            std::u16string text = format_message("Unable to load %s\npath=%s\nGetLastError()=%d", file,
                                                 options_.program_folder, err);
            if (why) text += u"\n" + u16(why);
            ui_message_box(text, kHostAppName);
            return false;
        }
        auto reg = reinterpret_cast<com_result (*)()>(dlsym(module, "DllRegisterServer"));
        if (!reg) {
            ui_message_box(u"Unable to get Control DLL entry point", kHostAppName);
            dlclose(module);
            return false;
        }
        errno = 0;
        com_result r = reg();
        if (r != 0) {
            ui_message_box(format_message("Unable to register %s\nGetLastError()=%d%s", file, "", errno),
                           kHostAppName);
            return false;  // the library stays loaded
        }
        dlclose(module);
        // The first lookup may have failed and left no usable id, so the id is fetched again now
        // that the control has registered itself.
        if (com_failed(com_clsid_from_progid(progid, &id))) {
            ui_message_box(u"Unable to get Control ClassID", kHostAppName);
            return false;
        }
    }
    clsid = com_guid_to_string(id);
    return true;
}

// Values that are missing or out of range leave the fields at their defaults, so a first run
// without a settings key works too.
void CFennickApp::read_settings() {
    RegKey key;
    if (key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, false) == REG_OK) {
        std::uint32_t v = 0;
        if (key.query_dword(u"Orientation", &v) == REG_OK && v <= 2) orientation = v;
        std::u16string dir;
        // The limit is in bytes: 1023 UTF-16 units make 2046 and are accepted, 1024 make 2048 and
        // are not.
        if (key.query_string(u"CurOpenDir", &dir) == REG_OK && dir.size() * 2 < 2048) cur_open_dir = u8(dir);
        if (key.query_dword(u"EnableLogging", &v) == REG_OK) logging = v;
    }
    RegKey recent;
    if (recent.open(REG_ROOT_CURRENT_USER, kHostRecentKey, false) == REG_OK) {
        // Gaps close up here: with File1 and File3 present, the list gets two entries, and
        // write_settings later stores them as File1 and File2.
        for (std::size_t i = 1; i <= kRecentCount; ++i) {
            std::u16string file;
            if (recent.query_string(u"File" + u16(std::to_string(i)), &file) == REG_OK && !file.empty() &&
                file.size() <= kMaxPathChars)
                recent_files.push_back(u8(file));
        }
    }
}

// Separate from read_settings because InitInstance needs the colours last, after the window is
// shown. write_settings does not store these three values.
void CFennickApp::LoadColorSettings() {
    RegKey key;
    if (key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, false) != REG_OK) return;
    key.query_dword(u"Mono", &mono);
    key.query_dword(u"MediaColor", &media_color);
    key.query_dword(u"ColorConv", &color_conv);
}

// Needs `placement` to be current, so ExitInstance calls the frame's StorePlacement first. A
// settings key that cannot be opened ends the method, and the recent list is then not written
// either.
void CFennickApp::write_settings() {
    RegKey key;
    if (key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, true) != REG_OK) {
        log_report(1, "lumbrelpro: the settings cannot be written\n");
        return;
    }
    auto dword = [](std::uint32_t v) {
        std::vector<std::uint8_t> b;
        // Lowest byte first, as the registry stores a DWORD: 2 becomes 02 00 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    std::vector<reg_value_record> values;
    values.push_back({u"Orientation", REG_TYPE_DWORD, dword(orientation)});
    std::u16string dir = u16(cur_open_dir);
    std::vector<std::uint8_t> text;
    // UTF-16 units go out low byte first, so "A" becomes 41 00; the two zero bytes added after the
    // loop end the string.
    for (char16_t c : dir)
        text.push_back(static_cast<std::uint8_t>(c)), text.push_back(static_cast<std::uint8_t>(c >> 8));
    text.push_back(0), text.push_back(0);
    values.push_back({u"CurOpenDir", REG_TYPE_SZ, text});
    // Only a frame that was placed leaves its placement.
    if (placement.length == kHostPlacementSize)
        values.push_back({u"WindowPlacement", REG_TYPE_BINARY, host_placement_bytes(placement)});
    values.push_back({u"EnableLogging", REG_TYPE_DWORD, dword(logging)});
    if (key.set_many(values) != REG_OK) log_report(1, "lumbrelpro: the settings cannot be written\n");
    RegKey recent;
    if (recent.open(REG_ROOT_CURRENT_USER, kHostRecentKey, true) == REG_OK) {
        // Runs over all four names, not just the filled ones: with two files, File3 and File4 are
        // deleted so that older entries do not come back at the next start.
        for (std::size_t i = 1; i <= kRecentCount; ++i) {
            std::u16string name = u"File" + u16(std::to_string(i));
            if (i <= recent_files.size())
                recent.set_string(name, u16(recent_files[i - 1]));
            else
                recent.delete_value(name);
        }
    }
}

// Moves a known path to the front instead of listing it twice. From a, b, c, d, adding c gives c,
// a, b, d, while adding e gives e, a, b, c. Paths are compared as exact text.
void CFennickApp::add_recent(const std::string& path) {
    std::erase(recent_files, path);
    recent_files.insert(recent_files.begin(), path);
    if (recent_files.size() > kRecentCount) recent_files.resize(kRecentCount);
    if (frame_) frame_->RebuildRecentMenu();
}

// Prefers a folder below the shared application data and falls back to a private temporary one.
// Both results end in a slash, so callers append a name directly; an empty string means that
// neither could be had.
std::string CFennickApp::GetTempDirectory() {
    std::string data;
    if (shell_folder_path(SHELL_FOLDER_COMMON_APPDATA, 1, &data) == SHELL_OK) {
        std::string temp = data + "/Tavrin Software Technology/Temp/";
        if (shell_make_folders(temp) == SHELL_OK) {
            struct stat st {};
            // The mask picks the rights of group and others: a mode of 0755 leaves 0055, so the
            // folder is narrowed to 0700. Folders of another user are not touched.
            if (lstat(temp.c_str(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 0077) != 0)
                chmod(temp.c_str(), 0700);
            return temp;
        }
    }
    std::string temp;
    if (shell_private_temp_folder(&temp) == SHELL_OK) return temp + "/";
    return {};
}

// True means that the event loop should run. False covers a failure, a finished hand-over and a
// finished print alike, told apart by `exit_status`: it matters later too, since ExitInstance
// writes the settings only when it is 0.
bool CFennickApp::InitInstance(const std::vector<std::string>& args, const std::string& cwd) {
    started_ = true;
    // The program's own log writes no file unless logging is on: not a
    // "myfile.log" in the working folder, which may be the user's.
    log_set_file(nullptr);
    // 1-4: the control, registered from beside the program when needed.
    if (!check_registration()) {
        exit_status = 1;
        return false;
    }
    // 5-7: settings and the log.
    read_settings();
    if (logging) {
        std::u16string log = u16(GetTempDirectory()) + kHostAppName + u".log";
        log_set_file_w(log.c_str());
        log_set_append(1);
    }
    // 9: the command line.
    command_line = host_parse_command_line(args, cwd);
    for (const std::string& s : command_line.ignored) Trace("ignored switch " + s + "\n");
    const bool printing = command_line.command == HOST_CMD_PRINT || command_line.command == HOST_CMD_PRINT_TO;
    // 10: hand the file to a running instance.
    instance_ = std::make_unique<COneInstance>([this](const std::u16string& path) {
        // A drawing run on the stack: the file is opened once it has returned.
        if (ui_defer_while_running(frame_, [this, path] { OpenDocumentFile(u8(path)); })) return true;
        bool ok = OpenDocumentFile(u8(path)) != nullptr;
        if (frame_) {
            if (frame_->isMinimized()) frame_->showNormal();
            frame_->raise();
            frame_->activateWindow();
        }
        return ok;
    });
    // A print is made here: handing the file over would end without printing.
    if (!options_.grab && !printing && !command_line.file.empty() && !command_line.stay_here &&
        instance_->OpenInOtherInstance(u16(command_line.file))) {
        Trace("Found other instance, opening file\n");
        exit_status = 0;
        return false;
    }
    // 11: the main frame, hooked by the single instance.
    frame_ = new CMainFrame(this);
    instance_->HookWnd(frame_);
    if (!options_.grab) instance_->Listen(frame_);
    // 12: version texts.
    version = u"v" + u16(get_version_number());
    version_build = u"v" + u16(get_version_string());
    // 13: the named file.
    if (!command_line.file.empty() && !OpenDocumentFile(command_line.file)) {
        exit_status = 1;
        return false;
    }
    // The command line's print: the file opened with the main window hidden,
    // the direct print (57608), then the end: 0 when the print was sent, 1
    // when it was cancelled or failed.
    if (printing) {
        if (command_line.file.empty()) {
            std::fprintf(stderr, "lumbrelpro: no file to print\n");
            exit_status = 1;
        } else {
            exit_status = doc_ ? doc_->OnFilePrintDirect() : 1;
            Trace(exit_status == 0 ? "Print sent\n" : "Print not sent\n");
        }
        return false;
    }
    // 14-16: title, show, placement, colours.
    title = std::u16string(kHostAppName) + u" " + version;
    full_title = std::u16string(kHostAppName) + u" " + version_build;
    frame_->show();
    if (!options_.grab) {
        RegKey key;
        std::vector<std::uint8_t> bytes;
        std::uint32_t type = 0;
        if (key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, false) == REG_OK &&
            key.query(u"WindowPlacement", &type, &bytes) == REG_OK) {
            // Bytes that do not form a valid placement are ignored, and the frame stays where
            // show() put it.
            if (auto p = host_placement_from_bytes(bytes)) {
                placement = *p;
                frame_->ApplyPlacement();
            }
        }
    }
    LoadColorSettings();
    return true;
}

// The order counts: the placement is taken while the frame exists and before the settings are
// written, listening stops before the document goes, and the document goes before the frame.
// Clearing `started_` turns a second call, such as the destructor's, into a plain return of the
// status.
int CFennickApp::ExitInstance() {
    if (!started_) return exit_status;
    started_ = false;
    if (frame_) frame_->StorePlacement();
    if (!options_.grab && exit_status == 0) write_settings();
    if (instance_) instance_->StopListening();
    CloseDocument();
    delete frame_;
    frame_ = nullptr;
    instance_.reset();
    if (logging) log_set_file(nullptr);
    return exit_status;
}

void CFennickApp::CloseDocument() {
    if (!doc_) return;
    delete child_;  // takes the view and the document
}

// Returns null when there is no frame or the file cannot be read. The old document is closed
// beforehand, so a failed open does not bring it back, and pointers to it must not be used after
// this call.
CFennickDoc* CFennickApp::OpenDocumentFile(const std::string& path) {
    if (!frame_) return nullptr;
    CloseDocument();
    auto* doc = new CFennickDoc();
    auto* child = new CChildFrame(frame_);
    if (!doc->OnOpenDocument(path)) {
        Trace("CDocument::OnOpenDocument returned FALSE\n");
        // Neither object has been handed to the frame or stored in the members yet, so both are
        // deleted by hand.
        delete doc;
        delete child;
        return nullptr;
    }
    doc_ = doc;
    child_ = child;
    doc->path_name = path;
    std::size_t slash = path.rfind('/');
    // The title is the part after the last slash: "/wells/a.cgm" gives "a.cgm", and a path without
    // a slash is taken whole.
    doc->title = u16(slash == std::string::npos ? path : path.substr(slash + 1));
    auto* view = new CFennickView(doc, frame_, child);
    doc->view = view;
    child->setWidget(view);
    child->setWindowTitle(QString::fromStdU16String(doc->title));
    frame_->mdi()->addSubWindow(child);
    child->showMaximized();
    frame_->ShowDocumentMenu(true);
    add_recent(path);
    // Comes last, when document, view and child window are linked and the child is already shown.
    view->OnInitialUpdate();
    return doc;
}

void CFennickApp::OnFileOpen() {
    ui_open_request request;
    request.caption = u"Open";
    request.folder = u16(cur_open_dir);
    request.filter = u16(kHostOpenFilter);
    request.filter_index = 1;
    request.multiple = true;
    std::vector<std::u16string> files = ui_open_files(&request);
    if (files.empty()) return;
    // Each opening closes the document before it, so of several chosen files the last one that is
    // tried decides what stays open. The folder is remembered even for a file that failed to open.
    for (const std::u16string& f : files) {
        std::string path = u8(f);
        OpenDocumentFile(path);
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) cur_open_dir = path.substr(0, slash + 1);
    }
    // `filter_index` is read after the dialog, which got the request by pointer. The chosen
    // filter's extensions then decide which files the file bar steps through; an empty result
    // keeps the former ones.
    std::vector<std::string> ext = host_filter_extensions(kHostOpenFilter, request.filter_index);
    if (!ext.empty()) extensions = ext;
}

void CFennickApp::OnHelp() {
    std::string help = options_.program_folder + "lumbrelpro.chm";
    if (shell_open(help) != SHELL_OPEN_DONE)
        ui_message_box(u"Unable to open the help file " + u16(help), kHostAppName);
}

void CFennickApp::OnAppAbout() {
    std::u16string control_version;
    if (doc_ && doc_->view && doc_->view->control().exists())
        control_version = doc_->view->control().GetVersionInfo();
    auto* dialog = new QDialog(frame_);
    dialog->setObjectName("about-147");
    dialog->setWindowTitle("About");
    // open() returns at once, so the dialog cannot live on the stack; this attribute frees it when
    // it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    // `full_title` is filled late in InitInstance, so the bare name stands in until then.
    std::u16string line = full_title.empty() ? std::u16string(kHostAppName) : full_title;
    if (!control_version.empty()) line += u" (OCX " + control_version + u")";
    auto* title_label = new QLabel(QString::fromStdU16String(line), dialog);
    title_label->setObjectName("1025");
    layout->addWidget(title_label);
    layout->addWidget(
        new QLabel("The interpretation of log data is an opinion drawn from the data as recorded;\n"
                   "no interpretation is guaranteed to be accurate or correct.",
                   dialog));
    layout->addWidget(
        new QLabel("The user accepts full responsibility for any decision made on the strength\n"
                   "of an interpretation shown by this program.",
                   dialog));
    std::string date = get_build_date();
    // The year is taken as the last four characters of the build date; a shorter text is used
    // whole.
    std::string year = date.size() >= 4 ? date.substr(date.size() - 4) : date;
    auto* notice =
        new QLabel(QString::fromStdString("Copyright (C) Tavrin Software Technology " + year), dialog);
    notice->setObjectName("1026");
    layout->addWidget(notice);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->open();
}

// Returns true when the command belongs to the application, even if it had nothing to do, and
// false so that the caller can try elsewhere.
bool CFennickApp::OnCommand(int id) {
    switch (id) {
        case ID_FILE_NEW:
            return true;  // no document is ever made empty
        case ID_FILE_OPEN:
            OnFileOpen();
            return true;
        case ID_APP_ABOUT:
            OnAppAbout();
            return true;
        case ID_HELP:
            OnHelp();
            return true;
        case ID_APP_EXIT:
            // Goes through the window's own closing, so its close event is handled as when the
            // user closes it.
            if (frame_) frame_->close();
            return true;
        default:
            if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
                std::size_t i = static_cast<std::size_t>(id - ID_FILE_MRU_FIRST);
                if (i < recent_files.size()) {
                    // A copy is needed: a successful opening calls add_recent, which erases and
                    // inserts in this same list and would invalidate a reference.
                    std::string path = recent_files[i];
                    if (!OpenDocumentFile(path)) {
                        // A file that no longer opens leaves the list, and the menu is rebuilt to
                        // match.
                        std::erase(recent_files, path);
                        if (frame_) frame_->RebuildRecentMenu();
                    }
                }
                return true;
            }
            return false;
    }
}
