// Calling members by name or DISPID over a member table that stands in for
// the type library, and event sinks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/com/com_variant.h"

enum com_invoke_kind : std::uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

enum com_member_kind : std::uint8_t {
    COM_MEMBER_PROPERTY = 0,
    COM_MEMBER_METHOD = 1,
    COM_MEMBER_EVENT = 2,  // fired to sinks; listed, never invoked
};

// One row of a member table. A property's `params` are its index arguments;
// a put takes them and then the value. A parameter of type VT_BYREF | T is
// an out value: the caller passes com_variant::out(&slot).
struct com_member {
    const char16_t* name;
    std::int32_t dispid;
    com_member_kind kind;
    std::uint16_t type;  // property type or method result (VT_EMPTY: none)
    std::vector<std::uint16_t> params;
    bool read_only = false;
};

struct com_member_table {
    const char16_t* interface_name;
    std::vector<com_member> members;
    const com_member* find(std::int32_t dispid) const;
    // Without case; null when missing.
    const com_member* find(std::u16string_view name) const;
};

// A raised error: the status and description a member raises.
struct com_error_info {
    com_result status = COM_S_OK;
    std::u16string source;
    std::u16string description;
};

// Arguments in their natural order (first argument first).
using com_args = std::vector<com_variant>;

class com_dispatch : public com_unknown {
public:
    // DISP_E_UNKNOWNNAME for a name not in the table (its id -1).
    virtual com_result get_ids_of_names(const std::u16string* names, std::size_t count,
                                        std::int32_t* ids) = 0;
    // DISP_E_EXCEPTION with `error` filled when the member raised an error;
    // `arg_error` is the index of a refused argument.
    virtual com_result invoke(std::int32_t dispid, std::uint16_t flags, com_args& args, com_variant* result,
                              com_error_info* error, std::size_t* arg_error) = 0;
    // The member table that hosts can list.
    virtual const com_member_table& members() const = 0;

protected:
    ~com_dispatch() = default;
};

// An implementation of invoke over a member table: finds the member, checks
// kind, count and read-only, converts each argument to its type, and calls
// the object's `call_member` with the converted arguments. A member raises
// an error by filling `error` and answering its status.
class com_dispatch_impl : public com_dispatch {
public:
    com_result get_ids_of_names(const std::u16string* names, std::size_t count, std::int32_t* ids) override;
    com_result invoke(std::int32_t dispid, std::uint16_t flags, com_args& args, com_variant* result,
                      com_error_info* error, std::size_t* arg_error) override;

protected:
    ~com_dispatch_impl() = default;
    // `put` is true for a property put (its value is the last argument).
    // Out arguments hold com_variant::out targets: write the value there.
    virtual com_result call_member(const com_member& member, bool put, com_args& args, com_variant* result,
                                   com_error_info* error) = 0;
};

// Sinks connected to an object's events.
class com_event_source : public com_unknown {
public:
    // Connects `sink` (held until unadvised); answers a cookie from 1.
    virtual com_result advise(com_dispatch* sink, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual com_result unadvise(std::uint32_t cookie) = 0;

protected:
    ~com_event_source() = default;
};

// The connection list an object keeps: fire calls each sink synchronously, on
// the caller's thread, in advise order, over a snapshot taken when the fire
// starts; a sink unadvised during the fire is not called after that.
class com_connections {
public:
    ~com_connections();
    com_result advise(com_dispatch* sink, std::uint32_t* cookie);
    com_result unadvise(std::uint32_t cookie);
    void fire(std::int32_t dispid, com_args args);
    std::size_t count() const;
    void clear();

private:
    struct entry {
        std::uint32_t cookie;
        com_ptr<com_dispatch> sink;
    };
    mutable std::mutex mutex_;
    std::vector<entry> sinks_;
    std::uint32_t next_ = 1;
};

// Invokes by name: looks the DISPID up and calls.
com_result com_invoke_by_name(com_dispatch* object, std::u16string_view name, std::uint16_t flags,
                              com_args& args, com_variant* result, com_error_info* error);
