// The module object: start and end, the host path and product word, the view
// history, the module and temporary folders, narrow texts and the unit names.
#include "control/object/qelvon_app.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/render/render_run.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"

// Each factor is millimetres per unit, so 2 inches are 50.8. The last two rows have factor 1,
// which leaves a millimetre value as it is. The header declares the same bound of 9, so a new row
// needs both changed.
const QelvonUnit kQelvonUnits[9] = {
    {u"mm", 1},       {u"cm", 10},         {u"meters", 1000}, {u"km", 1000000}, {u"inches", 25.4},
    {u"feet", 304.8}, {u"miles", 1609344}, {u"cubits", 1},    {u"", 1},
};
const char16_t* const kLinkHighlight = u"highlight";
const char16_t* const kLinkViewContext = u"view_context";
const char16_t* const kLinkHighlightAll = u"highlight_all";

namespace {

// Read only when choose_product runs, so a path set after the module has started counts from the
// next InitInstance.
std::u16string g_host_path_override;
std::mutex g_start_mutex;

// Changes A to Z only and leaves other characters alone, whatever the locale. The product tests
// compare with lower-case words and rely on this.
std::u16string lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return text;
}

std::u16string read_host_path() {
    if (!g_host_path_override.empty()) return g_host_path_override.substr(0, kQelvonTextCapacity - 1);
    char buf[PATH_MAX];
    // readlink writes no terminator, so the text is built from the returned length. A failure
    // gives an empty path, which qelvon_product_word turns into its last, default answer.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::u16string path = cvt_to_utf16(std::string_view(buf, static_cast<std::size_t>(n)));
    return path.substr(0, kQelvonTextCapacity - 1);
}

bool contains(const std::u16string& text, const char16_t* word) {
    return text.find(word) != std::u16string::npos;
}

}  // namespace

void qelvon_set_host_path(const std::u16string& path) {
    g_host_path_override = path;
}

// The words are looked for in the whole path, folders included, and the first match wins:
// "/opt/corvane/rovikreader" gives "Corvane". An empty path falls through to the last line.
std::u16string qelvon_product_word(const std::u16string& p) {
    if (contains(p, u"corvane")) return u"Corvane";
    if (contains(p, u"pendral")) return u"Pendral";
    if (contains(p, u"rovikreader")) return u"Tavrin Rovik Reader";
    if (contains(p, u"rovikgt")) return u"Tavrin Rovik GT";
    return u"Tavrin Rovik Pro";
}

std::int32_t qelvon_default_scale_option(const std::u16string& p) {
    return contains(p, u"pendral") || contains(p, u"corvane") ? 1 : 0;
}

bool qelvon_registers_categories(const std::u16string& p) {
    // "rovik" covers both reader and GT hosts. A path with none of the three words answers true,
    // although its product word is still "Tavrin Rovik Pro".
    return !(contains(p, u"corvane") || contains(p, u"pendral") || contains(p, u"rovik"));
}

void CQelvonApp::choose_product() {
    // The order matters: the product word comes from the lower-cased path, and the settings key
    // from the product word.
    host_path_ = lower(read_host_path());
    product_word_ = qelvon_product_word(host_path_);
    registry_key_ = (u"Software\\Tavrin Software Technology\\" + product_word_ + u"\\Settings")
                        .substr(0, kQelvonTextCapacity - 1);
}

int CQelvonApp::InitInstance() {
    print_flags = 0;
    ImplicitRegions = 0;
    EnableLogging = 0;
    Toolbar = 1;
    // Must come before the log file name is built below, which uses the product word.
    choose_product();
    // A library writes nothing into its host's working folder: unless the
    // host has a log of its own, messages go to the standard error stream,
    // the settings' own checks among them, until logging (when the settings
    // turn it on) names the control's log below.
    if (std::strcmp(log_file_name(), "myfile.log") == 0) log_set_file(nullptr);
    LoadSettings();
    symbols_window = nullptr;
    load_cursors();
    floating_toolbar = nullptr;
    floating_toolbar_users = 0;
    if (EnableLogging) {
        std::u16string log = GetTempDirectory() + product_word_ + u".log";
        log_set_file_w(log.c_str());
        log_set_append(1);
    }
    qelvon_remove_dead_temp_files();
    view_history_.clear();
    paper_width = paper_height = 0;
    last_link_folder.clear();
    last_open_folder.clear();
    g_strPendingLink.clear();
    save_as_filter = -1;
    // Set after LoadSettings, so a value loaded into this word does not outlast the start.
    PrintRIPOption = 0;
    controls_created = 0;
    // Set last, because qelvon_module_start and ExitInstance take it to mean that all of the above
    // is done.
    started_ = true;
    return 1;
}

int CQelvonApp::ExitInstance() {
    if (!started_) return 1;
    release_cursors();
    qelvon_delete_floating_toolbar();
    symbols_window = nullptr;
    // A process that loaded the library but counted no control since the start leaves the stored
    // settings alone.
    if (controls_created > 0) SaveSettings();
    view_history_.clear();
    view_history_.shrink_to_fit();
    started_ = false;
    return 1;
}

std::u16string CQelvonApp::GetModuleDirectory() const {
    Dl_info info{};
    // Looking up the address of a function of this library finds the file that holds it, not the
    // host's executable. An empty text is answered when the lookup fails.
    if (!dladdr(reinterpret_cast<const void*>(&qelvon_app), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Links are resolved so that the folder is that of the real file; if that fails, the name the
    // loader used serves.
    const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    std::string text(path);
    std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    return cvt_to_utf16(text.substr(0, slash));
}

void CQelvonApp::RememberView(const VIEWINFO& view) {
    // The oldest view goes first. Views of the same file are not merged, so a name can occur
    // several times.
    if (view_history_.size() > kQelvonViewHistoryLimit) view_history_.erase(view_history_.begin());
    view_history_.push_back(view);
}

int CQelvonApp::FindViewInfo(const std::u16string& file_name, VIEWINFO* view) const {
    // Walks from the back, so the latest of several views of one file is found. Without a match
    // `view` is left untouched.
    for (auto it = view_history_.rbegin(); it != view_history_.rend(); ++it) {
        if (it->file_name != file_name) continue;
        view->x1 = it->x1, view->y1 = it->y1, view->x2 = it->x2, view->y2 = it->y2;
        view->percent = it->percent;
        view->mapping = it->mapping;
        return 1;
    }
    return 0;
}

CQelvonApp& qelvon_app() {
    // Built at the first call; the language makes that construction happen once even when threads
    // race to it.
    static CQelvonApp app;
    return app;
}

void qelvon_take_colour_settings(RenderParams* params) {
    const CQelvonApp& app = qelvon_app();
    params->colour_conversion = app.ColorConv;
    params->media_colour = app.MediaColor;
    params->colour0 = app.Color0;
    params->colour1 = app.Color1;
    params->colour_mode = app.Mono;
}

namespace {

// Ends the module when the library is unloaded (or the process ends without
// unloading it). Constructed after the module object, so destroyed before it.
struct ModuleEnd {
    ModuleEnd() { qelvon_app(); }
    ~ModuleEnd() {
        if (qelvon_app().started()) qelvon_app().ExitInstance();
    }
} g_module_end;

}  // namespace

void qelvon_module_start() {
    // Held through InitInstance, so a second thread waits until the module is fully started. The
    // mutex is not recursive: nothing InitInstance calls may come back here.
    std::lock_guard<std::mutex> lock(g_start_mutex);
    if (!qelvon_app().started()) qelvon_app().InitInstance();
}

void qelvon_trace(const char* text) {
    if (qelvon_app().EnableLogging && text) log_report_text(0, text);
}

std::u16string GetTempDirectory() {
    std::string data;
    const bool have_data = shell_folder_path(SHELL_FOLDER_COMMON_APPDATA, 1, &data) == SHELL_OK;
    if (have_data) {
        const std::string maker = data + "/Tavrin Software Technology";
        const std::string temp = maker + "/Temp";
        struct stat st {};
        bool ok = false;
        // lstat does not follow a link, so a link named Temp fails the folder test and the private
        // folder is used instead. An existing folder must belong to the effective user and is set
        // back to mode 0700.
        if (lstat(temp.c_str(), &st) == 0) {
            ok = S_ISDIR(st.st_mode) && st.st_uid == geteuid() && chmod(temp.c_str(), 0700) == 0;
        } else if (shell_make_folders(maker) == SHELL_OK) {
            // EEXIST means that another process made the folder after the lstat above; it is then
            // accepted under the same type and owner tests.
            ok = mkdir(temp.c_str(), 0700) == 0 || (errno == EEXIST && lstat(temp.c_str(), &st) == 0 &&
                                                    S_ISDIR(st.st_mode) && st.st_uid == geteuid());
        }
        if (ok) return cvt_to_utf16(temp + "/");
    }
    std::string fallback;
    if (shell_private_temp_folder(&fallback) == SHELL_OK) return cvt_to_utf16(fallback + "/");
    log_report(1, "no temporary folder can be had");
    return {};
}

int CStringToNarrowBuffer(const std::u16string& text, char* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return 0;
    // One byte is kept for the terminator: "abcd" with capacity 4 copies "abc" and answers 0, with
    // capacity 5 it copies everything and answers 1.
    const std::size_t n = std::min(text.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(text[i] & 0xFF);
    buffer[n] = 0;
    return n == text.size() ? 1 : 0;
}

char* CStringToNewNarrow(const std::u16string& text) {
    bool wide = false;
    // One character above 255 switches the whole text to UTF-8: "é" alone is the byte E9, but
    // beside such a character it takes two bytes.
    for (char16_t c : text) wide = wide || c > 255;
    if (wide) {
        char* utf8 = cvt_utf16_to_utf8(text.c_str());
        if (!utf8) return nullptr;
        const std::size_t n = std::strlen(utf8);
        // Copied because the converter's buffer is released with free, while callers release the
        // result with delete[].
        char* out = new (std::nothrow) char[n + 1];
        if (out) std::memcpy(out, utf8, n + 1);
        std::free(utf8);
        return out;
    }
    // Room for every character and the terminator, so the copy is never cut and its answer can be
    // ignored.
    char* out = new (std::nothrow) char[text.size() + 1];
    if (out) CStringToNarrowBuffer(text, out, text.size() + 1);
    return out;
}
