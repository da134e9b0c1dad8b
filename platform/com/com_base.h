// The in-process component layer: class and interface ids, results,
// reference-counted objects with interface queries, and class factories.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

// A class, interface or category id.
struct com_guid {
    std::uint32_t d1 = 0;
    std::uint16_t d2 = 0, d3 = 0;
    std::uint8_t d4[8] = {};
    friend bool operator==(const com_guid& a, const com_guid& b) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::u16string com_guid_to_string(const com_guid& id);
// Accepts the braced form in either case; false on anything else.
bool com_guid_from_string(std::u16string_view text, com_guid* id);

// Results, with the numbers the original's callers test.
using com_result = std::int32_t;
constexpr com_result COM_S_OK = 0;
constexpr com_result COM_S_FALSE = 1;
constexpr com_result COM_E_NOTIMPL = static_cast<com_result>(0x80004001u);
constexpr com_result COM_E_NOINTERFACE = static_cast<com_result>(0x80004002u);
constexpr com_result COM_E_POINTER = static_cast<com_result>(0x80004003u);
constexpr com_result COM_E_FAIL = static_cast<com_result>(0x80004005u);
constexpr com_result COM_E_OUTOFMEMORY = static_cast<com_result>(0x8007000Eu);
constexpr com_result COM_E_INVALIDARG = static_cast<com_result>(0x80070057u);
constexpr com_result COM_E_ACCESSDENIED = static_cast<com_result>(0x80070005u);
constexpr com_result CLASS_E_NOAGGREGATION = static_cast<com_result>(0x80040110u);
constexpr com_result CLASS_E_CLASSNOTAVAILABLE = static_cast<com_result>(0x80040111u);
constexpr com_result REGDB_E_CLASSNOTREG = static_cast<com_result>(0x80040154u);
constexpr com_result REGDB_E_WRITEREGDB = static_cast<com_result>(0x80040151u);
constexpr com_result CO_E_CLASSSTRING = static_cast<com_result>(0x800401F3u);  // unknown ProgID
constexpr com_result CO_E_DLLNOTFOUND =
    static_cast<com_result>(0x800401F8u);                                     // library missing or unloadable
constexpr com_result CO_E_ERRORINDLL = static_cast<com_result>(0x800401F9u);  // exports missing
constexpr com_result SELFREG_E_TYPELIB = static_cast<com_result>(0x80040200u);
constexpr com_result SELFREG_E_CLASS = static_cast<com_result>(0x80040201u);
constexpr com_result CONNECT_E_NOCONNECTION = static_cast<com_result>(0x80040200u);
constexpr com_result DISP_E_UNKNOWNINTERFACE = static_cast<com_result>(0x80020001u);
constexpr com_result DISP_E_MEMBERNOTFOUND = static_cast<com_result>(0x80020003u);
constexpr com_result DISP_E_PARAMNOTFOUND = static_cast<com_result>(0x80020004u);
constexpr com_result DISP_E_TYPEMISMATCH = static_cast<com_result>(0x80020005u);
constexpr com_result DISP_E_UNKNOWNNAME = static_cast<com_result>(0x80020006u);
constexpr com_result DISP_E_BADVARTYPE = static_cast<com_result>(0x80020008u);
constexpr com_result DISP_E_EXCEPTION = static_cast<com_result>(0x80020009u);
constexpr com_result DISP_E_OVERFLOW = static_cast<com_result>(0x8002000Au);
constexpr com_result DISP_E_BADPARAMCOUNT = static_cast<com_result>(0x8002000Eu);
// A put on a read-only property (the control error 382).
constexpr com_result CTL_E_SETNOTSUPPORTED = static_cast<com_result>(0x800A017Fu);

inline bool com_failed(com_result r) {
    return r < 0;
}
// A short English text for a result (the error table of com_status.cpp).
const char* com_result_text(com_result r);

// The base of every interface: queries and reference counts.
class com_unknown {
public:
    virtual com_result query_interface(const com_guid& iid, void** out) = 0;
    virtual std::uint32_t add_ref() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~com_unknown() = default;
};

// Makes objects of one class.
class com_class_factory : public com_unknown {
public:
    virtual com_result create_instance(com_unknown* outer, const com_guid& iid, void** out) = 0;
    virtual com_result lock_server(bool lock) = 0;

protected:
    ~com_class_factory() = default;
};

// A counted reference; releases at its end.
template <class T>
class com_ptr {
public:
    com_ptr() = default;
    explicit com_ptr(T* p, bool add = true) : p_(p) {
        if (p_ && add) p_->add_ref();
    }
    com_ptr(const com_ptr& o) : p_(o.p_) {
        if (p_) p_->add_ref();
    }
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    com_ptr& operator=(com_ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~com_ptr() {
        if (p_) p_->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held and answers the slot.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&p_);
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->release();
    }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// Counts the live objects and server locks of a library, for its unload test.
std::atomic<long>& com_module_count();

// A thread-safe reference count for an object; deletes it at zero.
class com_refcount {
public:
    com_refcount() { ++com_module_count(); }
    virtual ~com_refcount() { --com_module_count(); }
    std::uint32_t add_ref_impl() { return ++refs_; }
    std::uint32_t ref_count() const { return refs_.load(); }
    std::uint32_t release_impl() {
        std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
};

#define COM_REFCOUNT_METHODS           \
    std::uint32_t add_ref() override { \
        return add_ref_impl();         \
    }                                  \
    std::uint32_t release() override { \
        return release_impl();         \
    }
