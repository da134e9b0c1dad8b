// The control library's module: one per process. It keeps each user's
// settings ("ViewerSettings" under HKEY_CURRENT_USER and the binary value
// "MarkupSettings"), the view history, the temporary and module folders, the
// log file and the cursors. Every control of the process reads and writes it;
// it has no lock of its own (controls on different threads must not use it at
// the same time). Module start runs at the first call into the library,
// module end when the host unloads it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/markups/qelvon_markup_settings.h"

class QCursor;
struct RenderParams;

// A remembered view of a file (the view history), also a view change in the
// undo history.
struct VIEWINFO {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the view window
    std::int32_t percent = 0;
    std::int32_t mapping = 0;
    double zoom = 0;
    std::u16string file_name;
    std::int32_t picture = 0;
};

struct QelvonRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The eight cursors: six drawn by us, two read from the module folder.
enum QelvonCursorId {
    QELVON_CURSOR_ZOOM = 0,     // resource 107
    QELVON_CURSOR_PAN = 1,      // resource 109
    QELVON_CURSOR_ZOOMBOX = 2,  // resource 110
    QELVON_CURSOR_MARKUP = 3,   // resource 127
    QELVON_CURSOR_MEASURE = 4,  // resource 133
    QELVON_CURSOR_LINK = 5,     // resource 166
    QELVON_CURSOR_RARROW = 6,   // "rarrow.cur"
    QELVON_CURSOR_ROTATE = 7,   // "rotate.cur"
    QELVON_CURSOR_COUNT = 8,
};

constexpr std::size_t kQelvonTextCapacity = 1024;  // characters of the stored texts, with the terminator
constexpr std::size_t kQelvonViewHistoryLimit = 256;
// The download limits when the store has none: 2 GiB, half an hour.
constexpr std::int32_t kQelvonDownloadMaxKb = 2 * 1024 * 1024;
constexpr std::int32_t kQelvonDownloadSeconds = 30 * 60;

class CQelvonApp {
public:
    CQelvonApp();
    ~CQelvonApp();

    // Module start and end; both answer 1 (the base's success).
    int InitInstance();
    int ExitInstance();
    bool started() const { return started_; }

    void SetDefaultSettings();
    void LoadSettings();
    // Shows "[201]: Unable to save Rovik Registry Settings." once when the key
    // cannot be made or a value cannot be written.
    void SaveSettings();

    // Folder of the control library without a trailing '/'.
    std::u16string GetModuleDirectory() const;

    void RememberView(const VIEWINFO& view);
    // Newest first; exact (case-sensitive) name. Copies the view window, the
    // percent flag and the mapping.
    int FindViewInfo(const std::u16string& file_name, VIEWINFO* view) const;
    const std::vector<VIEWINFO>& view_history() const { return view_history_; }

    const QCursor* cursor(QelvonCursorId id) const;

    // The host path (lower-cased) decides the product word, the settings key,
    // the default ScaleOption and whether registration adds the categories.
    const std::u16string& host_path() const { return host_path_; }
    const std::u16string& product_word() const { return product_word_; }
    const std::u16string& registry_key() const { return registry_key_; }

    // The settings (ViewerSettings, with the stored names).
    std::int32_t Toolbar = 1, ToolbarDocked = 1;
    float Rotation = 0.0f;
    std::int32_t ScaleOption = 0;
    QelvonRect ToolbarPos;
    QelvonMarkupSettings MarkupSettings{};
    std::u16string TextStampStrings;
    std::int32_t UserUnits = 1, Mono = 0, Color1 = 0, Color0 = 0, MediaColor = 0, ColorConv = 2;
    std::int32_t ShowHotspots = 0, FontMapOpt2 = 2, FilterIndex = 1;
    std::int32_t TiffViewMode = 0, TiffQuantize = 0, TiffScrollingOpt = 0, TiffEnhMono = 0;
    std::int32_t PrintRIPOption = 0, PrintCutLines = 0, PrintStamp = 0;
    std::u16string DefaultPrinterName;
    std::int32_t ImplicitRegions = 0, EnableLogging = 0;
    // Downloads: the largest document in kilobytes, the longest transfer in seconds.
    std::int32_t DownloadMaxSize = kQelvonDownloadMaxKb, DownloadTimeLimit = kQelvonDownloadSeconds;

    // Module words.
    std::u16string printer_port;
    std::u16string g_strPendingLink;
    std::u16string version_text, version_build_text, build_date_text;
    std::int32_t screen_text_mode = 0, screen_flags = 0;  // Option indexes 3 and 4
    std::int32_t option6_word = 1;
    int automatic_markup_files = 1;
    std::u16string last_link_folder, last_open_folder;
    std::int32_t save_as_filter = -1;
    long controls_created = 0;
    std::int32_t print_flags = 0;
    long floating_toolbar_users = 0;
    void* floating_toolbar = nullptr;  // the floating toolbar window (qelvon_toolbar.cpp)
    void* symbols_window = nullptr;
    double paper_width = 0, paper_height = 0;     // the default paper's printable size, inches
    double printer_dpi_x = 0, printer_dpi_y = 0;  // the chosen printer's resolution
    std::uint16_t paper_code = 0;                 // its paper's code
    std::u16string colour_profile;                // its colour profile file name (empty: none)

private:
    void choose_product();
    void load_cursors();
    void release_cursors();

    bool started_ = false;
    std::u16string host_path_, product_word_, registry_key_;
    std::vector<VIEWINFO> view_history_;
    std::array<std::unique_ptr<QCursor>, QELVON_CURSOR_COUNT> cursors_;
};

// The module object of this library.
CQelvonApp& qelvon_app();
// Puts the application's colour settings (conversion, media colour, the two
// colours and the monochrome mode) into a run's parameters.
void qelvon_take_colour_settings(RenderParams* params);
// Deletes the process's floating toolbar window, when there is one.
void qelvon_delete_floating_toolbar();
// Starts the module once (the first call into the library).
void qelvon_module_start();

// Test seam: the host path as the process's executable would give it; empty
// goes back to the real one.
void qelvon_set_host_path(const std::u16string& path);

// The product word for a lower-cased host path, and the default ScaleOption.
std::u16string qelvon_product_word(const std::u16string& lower_host_path);
std::int32_t qelvon_default_scale_option(const std::u16string& lower_host_path);
// Whether registration adds the component categories for this host.
bool qelvon_registers_categories(const std::u16string& lower_host_path);

// A trace line of the control: to the message log at level 0, only while
// EnableLogging is set.
void qelvon_trace(const char* text);

// The application's temporary folder, ending in '/':
// $XDG_DATA_HOME/Tavrin Software Technology/Temp/ (mode 0700), else the
// private temporary folder; empty when neither can be had.
std::u16string GetTempDirectory();
// Removes from it the temporary files of processes that ended (killed ones
// leave theirs): the names of MakeTempFileName, which carry the process id.
void qelvon_remove_dead_temp_files();

// Copies the low byte of each character and a terminator into `buffer` of
// `capacity` bytes; answers 1, or 0 when the text was cut to fit.
int CStringToNarrowBuffer(const std::u16string& text, char* buffer, std::size_t capacity);
// A new 8-bit copy (free with delete[]): the low bytes when every character
// is at most 255, else the UTF-8 form. Null when memory is short.
char* CStringToNewNarrow(const std::u16string& text);

// The measurement units with millimetres per unit, in the stored order.
struct QelvonUnit {
    const char16_t* name;
    double millimetres;
};
extern const QelvonUnit kQelvonUnits[9];
// The words of link behaviour.
extern const char16_t* const kLinkHighlight;
extern const char16_t* const kLinkViewContext;
extern const char16_t* const kLinkHighlightAll;
