// The facets of a control that a host activates: its client site with a
// service lookup, in-place activation in a parent window, property-bag load
// and save, ready state and the modified flag.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/com/com_dispatch.h"
#include "platform/com/com_variant.h"

// {5B0C84D2-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_control = {
    0x5B0C84D2, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
// {5B0C84D3-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_client_site = {
    0x5B0C84D3, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
// The service of a hosting web browser (com_browser).
// {5B0C84D4-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid SID_com_browser = {
    0x5B0C84D4, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};

// Names with variant values, in the order written.
class com_property_bag {
public:
    virtual ~com_property_bag() = default;
    // COM_E_INVALIDARG when the name is missing.
    virtual com_result read(std::u16string_view name, com_variant* value) = 0;
    virtual com_result write(std::u16string_view name, const com_variant& value) = 0;
};

// A bag in memory; names compared without case, as the original's bags do.
class com_memory_bag final : public com_property_bag {
public:
    com_result read(std::u16string_view name, com_variant* value) override;
    com_result write(std::u16string_view name, const com_variant& value) override;
    std::vector<std::pair<std::u16string, com_variant>> values;
};

// What a host gives its control: a lookup of the services it offers.
class com_client_site : public com_unknown {
public:
    // COM_E_NOINTERFACE when the service is not offered.
    virtual com_result query_service(const com_guid& service, const com_guid& iid, void** out) = 0;

protected:
    ~com_client_site() = default;
};

// A hosting web browser, as a site may offer it (SID_com_browser with this
// id). Browser events reach the sink given to `advise` by DISPID.
// {5B0C84D5-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_browser = {
    0x5B0C84D5, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_browser : public com_unknown {
public:
    virtual std::u16string page_address() = 0;
    virtual com_result get_property(std::u16string_view name, com_variant* value) = 0;
    virtual com_result set_status_text(const std::u16string& text) = 0;
    virtual com_result navigate(const std::u16string& address) = 0;
    virtual com_result advise(com_dispatch* sink, std::uint32_t* cookie) = 0;
    virtual com_result unadvise(std::uint32_t cookie) = 0;

protected:
    ~com_browser() = default;
};

// A host that opens documents itself, as a site may offer it
// (SID_com_document_opener with this id): the desktop program and the test
// host open CGM and TIFF targets of links in the same process, so that the
// next load applies the pending fragment. Answers COM_S_OK when the host took
// the address.
// {5B0C84D6-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid SID_com_document_opener = {
    0x5B0C84D6, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
// {5B0C84D7-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_document_opener = {
    0x5B0C84D7, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_document_opener : public com_unknown {
public:
    virtual com_result open_document(const std::u16string& address) = 0;

protected:
    ~com_document_opener() = default;
};

// What a host asks of the prints it starts on its control, as a site may
// offer it (SID_com_print_ticket with this id): the desktop program's
// print-to command names a printer for that run, and its printer settings
// text a copy count and a paper size. The control's own printer setting is
// left as it is.
// {5B0C84D8-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid SID_com_print_ticket = {
    0x5B0C84D8, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
// {5B0C84D9-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_print_ticket = {
    0x5B0C84D9, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_print_ticket : public com_unknown {
public:
    // The printer to print on; empty: the control's own.
    virtual std::u16string printer() = 0;
    // The number of copies; 0: the control's own.
    virtual std::int32_t copies() = 0;
    // The paper's width and length in tenths of a millimetre; 0: the printer's.
    virtual std::int32_t paper_width() = 0;
    virtual std::int32_t paper_length() = 0;

protected:
    ~com_print_ticket() = default;
};

// DISPIDs of the browser events a control listens to.
enum com_browser_event : std::int32_t {
    COM_BROWSER_QUIT = 253,
    COM_BROWSER_WINDOW_STATE_CHANGED = 283,
};

struct com_rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Ready states.
enum com_ready_state : std::int32_t {
    COM_READYSTATE_UNINITIALIZED = 0,
    COM_READYSTATE_LOADING = 1,
    COM_READYSTATE_COMPLETE = 4,
};

class com_control : public com_unknown {
public:
    virtual com_result set_client_site(com_client_site* site) = 0;
    // A new control: its reset state.
    virtual com_result init_new() = 0;
    virtual com_result load(com_property_bag* bag) = 0;
    virtual com_result save(com_property_bag* bag, bool clear_dirty) = 0;
    // `parent` is the host's window as an opaque handle (a QWidget*); the
    // control makes its window there and follows `set_rect`.
    virtual com_result activate(std::uintptr_t parent, const com_rect& rect) = 0;
    virtual com_result set_rect(const com_rect& rect) = 0;
    // The control's window (a QWidget*), 0 when not active.
    virtual std::uintptr_t window() = 0;
    // Closes the window; the object stays until released.
    virtual com_result close() = 0;
    virtual bool is_dirty() = 0;
    virtual std::int32_t ready_state() = 0;
    virtual std::uint32_t misc_status() = 0;
    virtual std::uint32_t control_flags() = 0;
    virtual std::vector<com_guid> property_pages() = 0;

protected:
    ~com_control() = default;
};

// A sink on an object's property changes: told after a property changed,
// asked before one changes (COM_S_OK allows it).
// {5B0C84D6-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_property_notify_sink = {
    0x5B0C84D6, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_property_notify_sink : public com_unknown {
public:
    virtual com_result on_changed(std::int32_t dispid) = 0;
    virtual com_result on_request_edit(std::int32_t dispid) = 0;

protected:
    ~com_property_notify_sink() = default;
};

// An object that tells its property changes to the sinks connected to it.
// {5B0C84D7-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_property_notify_source = {
    0x5B0C84D7, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_property_notify_source : public com_unknown {
public:
    // Connects `sink` (held until unadvised); answers a cookie from 1.
    virtual com_result advise_property_notify(com_property_notify_sink* sink, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual com_result unadvise_property_notify(std::uint32_t cookie) = 0;

protected:
    ~com_property_notify_source() = default;
};

// The property-notification sinks an object keeps; `changed` tells each
// sink, synchronously and in advise order.
class com_property_notifications {
public:
    ~com_property_notifications();
    com_result advise(com_property_notify_sink* sink, std::uint32_t* cookie);
    com_result unadvise(std::uint32_t cookie);
    void changed(std::int32_t dispid);
    void clear();

private:
    struct entry {
        std::uint32_t cookie;
        com_ptr<com_property_notify_sink> sink;
    };
    std::mutex mutex_;
    std::vector<entry> sinks_;
    std::uint32_t next_ = 1;
};

// A property page object: it edits the properties of the objects it is
// given, in a window it makes inside the host's.
// {5B0C84D8-3D5E-4F0B-9C61-2E7A0A4D1F11}
inline constexpr com_guid IID_com_property_page = {
    0x5B0C84D8, 0x3D5E, 0x4F0B, {0x9C, 0x61, 0x2E, 0x7A, 0x0A, 0x4D, 0x1F, 0x11}};
class com_property_page : public com_unknown {
public:
    // The page's caption.
    virtual std::u16string title() = 0;
    // The objects to edit (none: forget them); the page edits the first.
    virtual com_result set_objects(com_unknown* const* objects, std::size_t count) = 0;
    // `parent` as in com_control::activate; the page's window is made there.
    virtual com_result activate(std::uintptr_t parent, const com_rect& rect) = 0;
    virtual com_result deactivate() = 0;
    // The page's window (a QWidget*), 0 when not active.
    virtual std::uintptr_t window() = 0;
    // Edits not yet applied.
    virtual bool is_dirty() = 0;
    // Writes the edits to the object; COM_E_FAIL when it refused one.
    virtual com_result apply() = 0;

protected:
    ~com_property_page() = default;
};
