// Variants: the values that members take and answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_base.h"

// Variant types, numbered as the original numbers them.
enum com_vartype : std::uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,      // UTF-16 string
    VT_DISPATCH = 9,  // an object (com_dispatch)
    VT_BOOL = 11,     // -1 true, 0 false
    VT_VARIANT = 12,
    VT_BYREF = 0x4000,  // with VT_VARIANT: an out value the member fills
};

class com_dispatch;

class com_variant {
public:
    com_variant() = default;
    com_variant(const com_variant& o);
    com_variant(com_variant&& o) noexcept;
    com_variant& operator=(const com_variant& o);
    com_variant& operator=(com_variant&& o) noexcept;
    ~com_variant();

    static com_variant i2(std::int16_t v);
    static com_variant i4(std::int32_t v);
    static com_variant r4(float v);
    static com_variant r8(double v);
    static com_variant boolean(bool v);
    static com_variant string(std::u16string v);
    // Holds a reference to the object.
    static com_variant object(com_dispatch* v);
    // An out value: the member writes into *target.
    static com_variant out(com_variant* target);

    std::uint16_t type() const { return vt_; }
    std::int16_t as_i2() const { return static_cast<std::int16_t>(i_); }
    std::int32_t as_i4() const { return static_cast<std::int32_t>(i_); }
    float as_r4() const { return static_cast<float>(d_); }
    double as_r8() const { return d_; }
    bool as_bool() const { return i_ != 0; }
    const std::u16string& as_string() const { return s_; }
    com_dispatch* as_object() const { return obj_; }
    com_variant* out_target() const { return ref_; }

    void clear();

private:
    std::uint16_t vt_ = VT_EMPTY;
    std::int64_t i_ = 0;  // I2, I4, BOOL
    double d_ = 0;        // R4, R8
    std::u16string s_;
    com_dispatch* obj_ = nullptr;
    com_variant* ref_ = nullptr;
};

// Converts as the original dispatch does between EMPTY, I2, I4, R4, R8 and
// BOOL (numbers to integers round half to even; any non-zero number is true,
// true is -1); a string only to a string. DISP_E_OVERFLOW when the number
// does not fit, DISP_E_TYPEMISMATCH otherwise.
com_result com_variant_convert(const com_variant& from, std::uint16_t to, com_variant* result);

// A readable form for hosts and logs: "I4 12", "BSTR \"text\"".
std::string com_variant_describe(const com_variant& v);
// The type's name: "I4", "BSTR", "BOOL"...
const char* com_vartype_name(std::uint16_t type);
