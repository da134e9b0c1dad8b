// The control wrapper: dispatch calls by member name.
#include "host/host_qelvon.h"

#include <QWidget>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/ui/ui_message.h"

// Drives a viewer control through late-bound calls: a typed method packs its arguments into
// variants, names the member and hands both to one shared call routine, which sorts the failures
// into logged, shown and thrown. Create builds the control, gives it a site if there is a print
// ticket, activates it in the parent widget and then attaches for events. Events come back through
// a sink object that forwards them to the handler the view has set. Destroy undoes all this in a
// fixed order and also runs before a new Create and on destruction.
const char16_t* const kQelvonWrongVersion =
    u"Incorrect version of Qelvon Control installed, try re-installing";

// Hands the control's events to the view.
class CQelvon1::sink final : public com_dispatch, private com_refcount {
public:
    // The owner is held as a plain pointer, without a reference. Destroy clears it through detach
    // before the wrapper goes away.
    explicit sink(CQelvon1* owner) : owner_(owner) {}
    COM_REFCOUNT_METHODS
    com_result query_interface(const com_guid& iid, void** out) override {
        if (iid == IID_com_unknown || iid == IID_com_dispatch) {
            *out = static_cast<com_dispatch*>(this);
            // The caller receives a counted reference and has to release it.
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result get_ids_of_names(const std::u16string*, std::size_t, std::int32_t*) override {
        // Events arrive by number through invoke, so there are no names to look up.
        return DISP_E_UNKNOWNNAME;
    }
    com_result invoke(std::int32_t dispid, std::uint16_t, com_args& args, com_variant*, com_error_info*,
                      std::size_t*) override {
        // After detach, or while no handler is set, the event is dropped and the control still
        // gets a success answer.
        if (owner_ && owner_->handler_) owner_->handler_(dispid, args);
        return COM_S_OK;
    }
    const com_member_table& members() const override {
        static const com_member_table none = {u"CQelvon1Events", {}};
        return none;
    }
    // The control may keep its reference to the sink longer than the wrapper lives. With the owner
    // cleared, a late event ends in invoke instead of reaching a destroyed object.
    void detach() { owner_ = nullptr; }

private:
    CQelvon1* owner_;
};

// The control's site: offers the print ticket when there is one.
class CQelvon1::site final : public com_client_site, public com_print_ticket, private com_refcount {
public:
    // Takes a copy, so a ticket set on the wrapper later does not change what this site answers.
    explicit site(const print_ticket& ticket) : ticket_(ticket) {}
    std::uint32_t add_ref() override { return add_ref_impl(); }
    std::uint32_t release() override { return release_impl(); }
    // The print ticket is not offered here. A control reaches it through query_service.
    com_result query_interface(const com_guid& iid, void** out) override {
        if (iid == IID_com_unknown || iid == IID_com_client_site) {
            *out = static_cast<com_client_site*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    com_result query_service(const com_guid& service, const com_guid& iid, void** out) override {
        // Both the service and the interface id must match, and an empty ticket is answered as if
        // the service did not exist.
        if (service == SID_com_print_ticket && iid == IID_com_print_ticket && !ticket_.empty()) {
            *out = static_cast<com_print_ticket*>(this);
            add_ref();
            return COM_S_OK;
        }
        *out = nullptr;
        return COM_E_NOINTERFACE;
    }
    std::u16string printer() override { return ticket_.printer; }
    std::int32_t copies() override { return ticket_.copies; }
    std::int32_t paper_width() override { return ticket_.paper_width; }
    std::int32_t paper_length() override { return ticket_.paper_length; }

private:
    print_ticket ticket_;
};

CQelvon1::CQelvon1() = default;

CQelvon1::~CQelvon1() {
    Destroy();
}

bool CQelvon1::Create(const std::u16string& clsid, QWidget* parent, int width, int height,
                      std::string* error) {
    // A second Create first closes the control of the previous one.
    Destroy();
    // The new object stays in locals until it has a window, so a failed Create leaves exists()
    // false.
    com_ptr<com_dispatch> object;
    com_result r = com_create_instance(clsid, IID_com_dispatch, object.put(), error);
    if (com_failed(r)) return false;
    com_ptr<com_control> control;
    if (object->query_interface(IID_com_control, control.put()) != COM_S_OK) {
        if (error) *error = "the class is not a control";
        return false;
    }
    if (!ticket_.empty()) {
        site_ = com_ptr<com_client_site>(new site(ticket_), false);
        // The site is handed over before init_new and activate, so the control can already ask for
        // the ticket during those steps.
        control->set_client_site(site_.get());
    }
    r = control->init_new();
    if (!com_failed(r))
        r = control->activate(reinterpret_cast<std::uintptr_t>(parent), {0, 0, width, height});
    // A control that activates without error but has no window counts as a failure too, since the
    // view would have nothing to show. It is closed before the reference is dropped.
    if (com_failed(r) || !control->window()) {
        if (error) *error = com_result_text(r);
        control->close();
        return false;
    }
    control_ = control;
    // Comes last, so events raised during activation do not reach the handler.
    Attach(object.get());
    return true;
}

void CQelvon1::Attach(com_dispatch* object) {
    object_ = com_ptr<com_dispatch>(object);
    // Events are optional: an object without an event source is still usable for calls.
    if (object_->query_interface(IID_com_event_source, events_.put()) == COM_S_OK) {
        sink_ = com_ptr<com_dispatch>(new sink(this), false);
        // A cookie of 0 means that no connection exists, and Destroy then skips unadvise.
        if (com_failed(events_->advise(sink_.get(), &cookie_))) cookie_ = 0;
    }
}

// The event connection goes first, so that closing the control cannot call back into the view,
// then the control is closed while references to it are still held. Each step tests its own
// pointer, which makes a repeated call harmless. The handler, the ticket and the set of unbuilt
// members are kept for a following Create.
void CQelvon1::Destroy() {
    if (events_ && cookie_) events_->unadvise(cookie_);
    if (sink_) static_cast<sink*>(sink_.get())->detach();
    cookie_ = 0;
    events_.reset();
    sink_.reset();
    if (control_) control_->close();
    control_.reset();
    site_.reset();
    object_.reset();
}

QWidget* CQelvon1::window() const {
    // An object taken through Attach alone has no control_, so this is null although exists() is
    // true.
    return control_ ? reinterpret_cast<QWidget*>(control_->window()) : nullptr;
}

void CQelvon1::SetRect(int width, int height) {
    if (control_) control_->set_rect({0, 0, width, height});
}

void CQelvon1::SetEventHandler(event_handler handler) {
    handler_ = std::move(handler);
}

// Returns true when the member answered. With no object it returns false at once, without a
// message or an exception, so the typed methods give their zero or empty defaults before Create
// and after Destroy.
bool CQelvon1::call(const char16_t* name, std::uint16_t flags, com_args args, com_variant* result,
                    bool guarded) {
    com_variant ignored;
    // Callers that do not need the answer pass null, and the invocation still gets a place to
    // write to.
    if (!result) result = &ignored;
    if (!object_) return false;
    com_error_info error;
    com_result r = com_invoke_by_name(object_.get(), name, flags, args, result, &error);
    if (!com_failed(r)) return true;
    // When the member itself raised the error, r merely says so and the real code is in the error
    // record.
    com_result status = r == DISP_E_EXCEPTION ? error.status : r;
    // Tested before the guarded case, so a guarded member that is not built yet is logged and does
    // not bring up the wrong-version message.
    if (status == COM_E_NOTIMPL) {
        // insert reports true for a new name only, which limits the log to one line per member.
        if (not_built_.insert(name).second)
            log_report(1, "lumbrelpro: the control does not answer %s yet\n", cvt_to_utf8(name).c_str());
        return false;
    }
    if (guarded) {
        ui_message_box(kQelvonWrongVersion);
        return false;
    }
    // The member's own description is preferred. Without one the text is made from the status
    // code.
    std::string text = r == DISP_E_EXCEPTION && !error.description.empty() ? cvt_to_utf8(error.description)
                                                                           : com_result_text(status);
    throw qelvon_call_error(cvt_to_utf8(name) + ": " + text);
}

// A result of 0 can be a real zero, a handled failure or an answer that does not convert to a
// 32-bit integer; callers cannot tell these apart.
long CQelvon1::call_long(const char16_t* name, std::uint16_t flags, com_args args, bool guarded) {
    com_variant v;
    if (!call(name, flags, std::move(args), &v, guarded)) return 0;
    com_variant out;
    if (com_failed(com_variant_convert(v, VT_I4, &out))) return 0;
    return out.as_i4();
}

namespace {
constexpr std::uint16_t GET = DISPATCH_PROPERTYGET, PUT = DISPATCH_PROPERTYPUT, METHOD = DISPATCH_METHOD;
com_variant I4(long v) {
    return com_variant::i4(static_cast<std::int32_t>(v));
}
float as_float(const com_variant& v) {
    com_variant out;
    return com_failed(com_variant_convert(v, VT_R4, &out)) ? 0.0f : out.as_r4();
}
// Other variant types are not converted: a number answered where a text is expected becomes an
// empty text.
std::u16string as_text(const com_variant& v) {
    return v.type() == VT_BSTR ? v.as_string() : std::u16string();
}
}  // namespace

long CQelvon1::GetPictureNum() {
    return call_long(u"PictureNum", GET, {});
}
void CQelvon1::SetPictureNum(long n) {
    call(u"PictureNum", PUT, {I4(n)}, nullptr, true);
}
void CQelvon1::SetCgmPath(const std::u16string& path) {
    call(u"CgmPath", PUT, {com_variant::string(path)}, nullptr, false);
}
long CQelvon1::GetNumberMarkups() {
    return call_long(u"NumberMarkups", GET, {});
}
void CQelvon1::SetNumberMarkups(long n) {
    call(u"NumberMarkups", PUT, {I4(n)}, nullptr, false);
}
long CQelvon1::GetPrintScale() {
    return call_long(u"PrintScale", GET, {});
}
float CQelvon1::GetPictureRotation() {
    com_variant v;
    // A handled failure reads as 0 degrees, the same as an unrotated picture.
    return call(u"PictureRotation", GET, {}, &v, false) ? as_float(v) : 0.0f;
}
void CQelvon1::SetPictureRotation(float degrees) {
    call(u"PictureRotation", PUT, {com_variant::r4(degrees)}, nullptr, false);
}
bool CQelvon1::SaveMarkups(long how) {
    com_variant v;
    if (!call(u"SaveMarkups", METHOD, {I4(how)}, &v, false)) return false;
    com_variant out;
    // An empty answer carries no verdict, and one that does not convert to an integer is treated
    // alike: the call itself succeeded, so the save counts as done.
    if (v.type() == VT_EMPTY || com_failed(com_variant_convert(v, VT_I4, &out))) return true;
    return out.as_i4() != 0;
}
bool CQelvon1::GetMarkupsModified() {
    // The call is unguarded and the exception is caught here, so a control without this member
    // causes a log line and no message box.
    try {
        com_variant v;
        if (!call(u"MarkupsModified", GET, {}, &v, false)) return false;
        com_variant out;
        return !com_failed(com_variant_convert(v, VT_I4, &out)) && out.as_i4() != 0;
    } catch (const qelvon_call_error& e) {
        // An older control: the program's own marks stand alone.
        log_report(1, "lumbrelpro: %s\n", e.what());
        return false;
    }
}
void CQelvon1::Zoom(const std::u16string& how) {
    call(u"Zoom", METHOD, {com_variant::string(how)}, nullptr, false);
}
void CQelvon1::Markup(long tool) {
    call(u"Markup", METHOD, {I4(tool)}, nullptr, false);
}
bool CQelvon1::PrintAt(long setup, float scale, long print_scale, bool* answered) {
    com_variant v;
    const bool ok = call(u"PrintAt", METHOD, {I4(setup), com_variant::r4(scale), I4(print_scale)}, &v, false);
    // Separates "the control said no" from "the control did not answer", which both return false.
    // An unguarded failure throws before this line and leaves the caller's flag untouched.
    if (answered) *answered = ok;
    com_variant out;
    if (!ok || com_failed(com_variant_convert(v, VT_I4, &out))) return false;
    return out.as_i4() != 0;
}
std::u16string CQelvon1::CopyTo(long what) {
    com_variant v;
    return call(u"CopyTo", METHOD, {I4(what)}, &v, false) ? as_text(v) : std::u16string();
}
void CQelvon1::Edit(long what) {
    call(u"Edit", METHOD, {I4(what)}, nullptr, false);
}
std::u16string CQelvon1::FileSaveAs(long prompt, long a, long b) {
    com_variant v;
    return call(u"FileSaveAs", METHOD, {I4(prompt), I4(a), I4(b)}, &v, false) ? as_text(v) : std::u16string();
}
void CQelvon1::Print() {
    call(u"Print", METHOD, {}, nullptr, false);
}
long CQelvon1::ScrollTo(long flag, long pos) {
    return call_long(u"ScrollTo", METHOD, {I4(flag), I4(pos)});
}
bool CQelvon1::Dialogs(long which) {
    return call_long(u"Dialogs", METHOD, {I4(which)}) != 0;
}
void CQelvon1::ResetDefaults() {
    call(u"ResetDefaults", METHOD, {}, nullptr, false);
}
long CQelvon1::GetOption(long index) {
    return call_long(u"Option", GET, {I4(index)});
}
void CQelvon1::SetOption(long index, long value) {
    // The index goes first and the new value last, matching the single index argument that
    // GetOption passes.
    call(u"Option", PUT, {I4(index), I4(value)}, nullptr, false);
}
long CQelvon1::GetMapping() {
    return call_long(u"Mapping", GET, {});
}
void CQelvon1::SetMapping(long mapping) {
    call(u"Mapping", PUT, {I4(mapping)}, nullptr, false);
}
long CQelvon1::GetZoomPanMode() {
    return call_long(u"ZoomPanMode", GET, {});
}
void CQelvon1::SetZoomPanMode(long mode) {
    call(u"ZoomPanMode", PUT, {I4(mode)}, nullptr, false);
}
void CQelvon1::SetConfigToolbar(const std::u16string& text) {
    call(u"ConfigToolbar", PUT, {com_variant::string(text)}, nullptr, false);
}
long CQelvon1::GetScrollPos(long which) {
    // The guard makes a failure show the message and give 0 here, where ScrollTo would throw.
    return call_long(u"ScrollPos", GET, {I4(which)}, true);
}
float CQelvon1::GetZoomFactor() {
    com_variant v;
    return call(u"ZoomFactor", GET, {}, &v, true) ? as_float(v) : 0.0f;
}
std::u16string CQelvon1::GetVersionInfo() {
    com_variant v;
    return call(u"VersionInfo", GET, {}, &v, true) ? as_text(v) : std::u16string();
}
std::u16string CQelvon1::GetPictureName() {
    com_variant v;
    return call(u"PictureName", GET, {}, &v, true) ? as_text(v) : std::u16string();
}
long CQelvon1::DeletePicture(long which) {
    return call_long(u"DeletePicture", METHOD, {I4(which)}, true);
}
long CQelvon1::GetNumberPictures() {
    return call_long(u"NumberPictures", GET, {}, true);
}
void CQelvon1::Refresh() {
    call(u"Refresh", METHOD, {}, nullptr, false);
}
