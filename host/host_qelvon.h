// CQelvon1: the desktop program's wrapper of one viewer control. Every
// operation is one dispatch call of the control's member, by name, with the
// member's argument and result types; the control is made through the
// component layer from its class id and lives as a child widget of the view.
//
// Failures: a member that the control has but has not built yet (E_NOTIMPL)
// is logged once and answers 0 or an empty text. A guarded operation (the
// members an older control may lack) shows the wrong-version message and
// answers 0. Any other failure of an unguarded operation throws
// `qelvon_call_error` with the component layer's text; the command handlers
// show it and abandon the command.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/com/com_base.h"
#include "platform/com/com_control.h"
#include "platform/com/com_dispatch.h"

class QWidget;

class qelvon_call_error : public std::runtime_error {
public:
    explicit qelvon_call_error(const std::string& text) : std::runtime_error(text) {}
};

// The text of the guarded operations' message.
extern const char16_t* const kQelvonWrongVersion;

class CQelvon1 {
public:
    // Events by DISPID with their arguments.
    using event_handler = std::function<void(std::int32_t dispid, const com_args& args)>;

    CQelvon1();
    ~CQelvon1();
    CQelvon1(const CQelvon1&) = delete;
    CQelvon1& operator=(const CQelvon1&) = delete;

    // Makes the control of class `clsid` (a braced id or a ProgID), gives it
    // its reset state and activates it in `parent` over (0, 0, w, h). False
    // with `error` filled when no window came of it.
    bool Create(const std::u16string& clsid, QWidget* parent, int width, int height, std::string* error);
    // Takes an object made elsewhere (the tests' components); no window.
    void Attach(com_dispatch* object);
    void Destroy();
    QWidget* window() const;
    bool exists() const { return static_cast<bool>(object_); }
    void SetRect(int width, int height);
    void SetEventHandler(event_handler handler);
    // What the prints of this control are asked to use (the command line's
    // "/pt" printer, "/s" copies and paper), offered to the control through
    // its site; an empty ticket offers nothing. Set before Create.
    struct print_ticket {
        std::u16string printer;
        int copies = 0;
        int paper_width = 0, paper_length = 0;  // tenths of a millimetre
        bool empty() const { return printer.empty() && copies <= 0 && paper_width <= 0 && paper_length <= 0; }
    };
    void SetPrintTicket(const print_ticket& ticket) { ticket_ = ticket; }

    long GetPictureNum();
    void SetPictureNum(long n);  // guarded
    void SetCgmPath(const std::u16string& path);
    long GetNumberMarkups();
    void SetNumberMarkups(long n);
    long GetPrintScale();
    float GetPictureRotation();
    void SetPictureRotation(float degrees);
    // -1 deletes, 0 restores, 1 saves through the dialog, 2 saves beside the
    // document without it, 3 restores the page shown's markups without it;
    // false when it was cancelled or failed (a control that answers nothing
    // is taken as done).
    bool SaveMarkups(long how);
    // Whether the control's markup editor has changes not yet saved (any
    // edit: drawing, moves, resizes, deletions, attributes, texts); false
    // from a control without the member.
    bool GetMarkupsModified();
    void Zoom(const std::u16string& how);
    void Markup(long tool);
    // `answered` (may be null) is false when the control gave no answer (a
    // failed or not yet built call).
    bool PrintAt(long setup, float scale, long print_scale, bool* answered = nullptr);
    std::u16string CopyTo(long what);
    void Edit(long what);
    std::u16string FileSaveAs(long prompt, long a, long b);
    void Print();
    long ScrollTo(long flag, long pos);
    bool Dialogs(long which);
    void ResetDefaults();
    long GetOption(long index);
    void SetOption(long index, long value);
    long GetMapping();
    void SetMapping(long mapping);
    long GetZoomPanMode();
    void SetZoomPanMode(long mode);
    void SetConfigToolbar(const std::u16string& text);
    long GetScrollPos(long which);    // guarded
    float GetZoomFactor();            // guarded
    std::u16string GetVersionInfo();  // guarded
    std::u16string GetPictureName();  // guarded
    long DeletePicture(long which);   // guarded
    long GetNumberPictures();         // guarded
    void Refresh();

    // The members that answered "not built yet", for the log and tests.
    const std::set<std::u16string>& not_built() const { return not_built_; }

private:
    class sink;
    // One call; answers false after a failure that was handled (not built,
    // guarded); throws for an unguarded one.
    bool call(const char16_t* name, std::uint16_t flags, com_args args, com_variant* result, bool guarded);
    long call_long(const char16_t* name, std::uint16_t flags, com_args args, bool guarded = false);

    com_ptr<com_dispatch> object_;
    com_ptr<com_control> control_;
    com_ptr<com_event_source> events_;
    std::uint32_t cookie_ = 0;
    com_ptr<com_dispatch> sink_;
    event_handler handler_;
    std::set<std::u16string> not_built_;
    print_ticket ticket_;
    class site;
    com_ptr<com_client_site> site_;
};
