// The application object of the desktop program lumbrelpro: start-up with the
// control's registration, settings, the log, the command line and the hand-over
// to a running instance; opening files one at a time; File Open, Help, About;
// and the exit that writes the settings back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_rules.h"

class CMainFrame;
class CFennickDoc;
class CChildFrame;
class COneInstance;

struct host_options {
    std::string program_folder;   // ends in '/'; where libqelvondun.so and lumbrelpro.chm lie
    bool grab = false;            // the test instrument: no hand-over, no listening, no settings written
    int handover_wait_ms = 2000;  // for is-me; the open waits 30 s
};

extern const char16_t* const kHostAppName;          // "Dunmerra Lumbrel Pro"
extern const char16_t* const kHostSettingsKey;      // its Settings key
extern const char16_t* const kHostRecentKey;        // its recent-file list
extern const char* const kHostProgId;               // the control's ProgID
extern const char* const kHostZoomLevelStrings[7];  // "200%" ... "10%"
// Paste's rule: the clipboard holds markups ("application/x-rovik") or an enhanced metafile.
bool host_clipboard_has_markups();
extern const char* const kHostClipboardFormat;  // the markups' clipboard type, "application/x-rovik"
// The resource strings of the main frame (123) and of the document template
// (135): title, document name, filter, extensions, type id and name.
extern const char* const kHostFrameString;
extern const char* const kHostTemplateString;

class CFennickApp {
public:
    explicit CFennickApp(host_options options);
    ~CFennickApp();
    CFennickApp(const CFennickApp&) = delete;
    CFennickApp& operator=(const CFennickApp&) = delete;

    // True to run the event loop; false to end (`exit_status` says how).
    bool InitInstance(const std::vector<std::string>& args, const std::string& cwd);
    // Writes the settings (unless grabbing) and takes the frame down.
    int ExitInstance();
    CFennickDoc* OpenDocumentFile(const std::string& path);
    // Closes the open file window without asking.
    void CloseDocument();
    std::string GetTempDirectory();
    void LoadColorSettings();
    void OnFileOpen();
    void OnAppAbout();
    void OnHelp();
    bool OnCommand(int id);
    // A trace line of the host, written while logging is on.
    void Trace(const std::string& text) const;

    CMainFrame* main_frame() const { return frame_; }
    CFennickDoc* document() const { return doc_; }
    const host_options& options() const { return options_; }
    COneInstance* one_instance() const { return instance_.get(); }

    std::vector<std::string> extensions{"cgm", "tif", "tiff"};
    std::u16string clsid;  // braced
    host_command_line command_line;
    host_placement placement;  // length 0: none
    std::string cur_open_dir;
    std::uint32_t orientation = 0;
    std::uint32_t logging = 0;
    std::uint32_t mono = 0, media_color = 0, color_conv = 0;
    std::vector<std::string> recent_files;  // newest first, at most 4
    std::u16string title, full_title, version, version_build;
    int exit_status = 0;
    // Set when a signal ends the program: no one is there to answer a
    // dialog, so changed markups go beside their document.
    bool closing_unattended = false;

private:
    bool check_registration();
    void read_settings();
    void write_settings();
    void add_recent(const std::string& path);
    friend class CChildFrame;
    host_options options_;
    CMainFrame* frame_ = nullptr;
    CFennickDoc* doc_ = nullptr;
    CChildFrame* child_ = nullptr;
    std::unique_ptr<COneInstance> instance_;
    bool started_ = false;
};

// The application that is running (null outside InitInstance..ExitInstance).
CFennickApp* host_app();
