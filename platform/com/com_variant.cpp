/*
 * Implements a tagged value and its conversions. The tag vt_ says which field counts: i_ for I2,
 * I4 and BOOL, d_ for R4 and R8, s_ for strings, obj_ for objects and ref_ for out values. Only
 * obj_ is owned, through one reference that clear gives back; ref_ is a plain pointer. The static
 * makers set the tag and its field together, and com_variant_convert builds its results through
 * them.
 */
#include "platform/com/com_variant.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/dara_cvt.h"
#include "platform/com/com_dispatch.h"

com_variant::com_variant(const com_variant& o)
    : vt_(o.vt_), i_(o.i_), d_(o.d_), s_(o.s_), obj_(o.obj_), ref_(o.ref_) {
    // The copy needs a reference of its own, because each variant releases its object in clear.
    if (obj_) obj_->add_ref();
}

com_variant::com_variant(com_variant&& o) noexcept
    : vt_(o.vt_), i_(o.i_), d_(o.d_), s_(std::move(o.s_)), obj_(o.obj_), ref_(o.ref_) {
    // The reference moves over without being counted again, so the source must forget the object
    // or its destructor would release it too.
    o.obj_ = nullptr;
    o.vt_ = VT_EMPTY;
}

com_variant& com_variant::operator=(const com_variant& o) {
    if (this != &o) {
        // Copying first takes the new reference before the old one is released, which matters when
        // both variants hold the same object.
        com_variant copy(o);
        *this = std::move(copy);
    }
    return *this;
}

com_variant& com_variant::operator=(com_variant&& o) noexcept {
    // Without this check, moving a variant onto itself would clear the value before reading it.
    if (this != &o) {
        clear();
        vt_ = o.vt_;
        i_ = o.i_;
        d_ = o.d_;
        s_ = std::move(o.s_);
        obj_ = std::exchange(o.obj_, nullptr);
        ref_ = o.ref_;
        o.vt_ = VT_EMPTY;
    }
    return *this;
}

com_variant::~com_variant() {
    clear();
}

void com_variant::clear() {
    // The pointer is set to null before release runs, so code reached from the release cannot
    // release the object a second time through this variant.
    if (obj_) std::exchange(obj_, nullptr)->release();
    vt_ = VT_EMPTY;
    i_ = 0;
    d_ = 0;
    s_.clear();
    ref_ = nullptr;
}

com_variant com_variant::i2(std::int16_t v) {
    com_variant r;
    r.vt_ = VT_I2;
    r.i_ = v;
    return r;
}
com_variant com_variant::i4(std::int32_t v) {
    com_variant r;
    r.vt_ = VT_I4;
    r.i_ = v;
    return r;
}
com_variant com_variant::r4(float v) {
    com_variant r;
    r.vt_ = VT_R4;
    r.d_ = v;
    return r;
}
com_variant com_variant::r8(double v) {
    com_variant r;
    r.vt_ = VT_R8;
    r.d_ = v;
    return r;
}
com_variant com_variant::boolean(bool v) {
    com_variant r;
    r.vt_ = VT_BOOL;
    r.i_ = v ? -1 : 0;
    return r;
}
com_variant com_variant::string(std::u16string v) {
    com_variant r;
    r.vt_ = VT_BSTR;
    r.s_ = std::move(v);
    return r;
}
com_variant com_variant::object(com_dispatch* v) {
    com_variant r;
    r.vt_ = VT_DISPATCH;
    r.obj_ = v;
    // A null object is allowed and keeps the type VT_DISPATCH; com_variant_describe shows it as
    // "DISPATCH nothing".
    if (v) v->add_ref();
    return r;
}
// The target is not owned and must outlive the variant and its copies, which all point at the same
// place.
com_variant com_variant::out(com_variant* target) {
    com_variant r;
    r.vt_ = VT_BYREF | VT_VARIANT;
    r.ref_ = target;
    return r;
}

namespace {

// EMPTY counts as a number here and converts as zero.
bool numeric(std::uint16_t t) {
    return t == VT_EMPTY || t == VT_I2 || t == VT_I4 || t == VT_R4 || t == VT_R8 || t == VT_BOOL;
}

// Rounds half to even, as the original's conversions do.
double round_even(double v) {
    // nearbyint follows the thread's rounding mode; in the default mode 2.5 becomes 2 and 41.5
    // becomes 42.
    return std::nearbyint(v);
}

}  // namespace

// On failure *result keeps its old value. Numbers pass through a double, which holds each I2 and
// I4 exactly.
com_result com_variant_convert(const com_variant& from, std::uint16_t to, com_variant* result) {
    const std::uint16_t ft = from.type();
    if (ft == to) {
        *result = from;
        return COM_S_OK;
    }
    // VT_VARIANT as a target accepts anything, and the value keeps its own type.
    if (to == VT_VARIANT) {
        *result = from;
        return COM_S_OK;
    }
    if (to == VT_BSTR) {
        if (ft == VT_EMPTY) {
            *result = com_variant::string(u"");
            return COM_S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (!numeric(ft) || !numeric(to)) return DISP_E_TYPEMISMATCH;
    double value = 0;
    switch (ft) {
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            value = from.type() == VT_I2 ? from.as_i2() : from.as_i4();
            // Any set flag becomes exactly -1, so true converts to I4 as -1.
            if (ft == VT_BOOL) value = from.as_bool() ? -1 : 0;
            break;
        case VT_R4:
        case VT_R8:
            value = from.as_r8();
            break;
        default:
            value = 0;
    }
    switch (to) {
        case VT_EMPTY:
            result->clear();
            return COM_S_OK;
        case VT_I2:
        case VT_I4: {
            // NaN would pass both range comparisons below and reach the integer cast, which is
            // undefined for it.
            if (!std::isfinite(value)) return DISP_E_OVERFLOW;
            double r = round_even(value);
            double lo = to == VT_I2 ? -32768.0 : -2147483648.0;
            double hi = to == VT_I2 ? 32767.0 : 2147483647.0;
            // The range is checked after rounding: for I2, 32767.4 becomes 32767 and fits, while
            // 32767.5 becomes 32768 and overflows.
            if (r < lo || r > hi) return DISP_E_OVERFLOW;
            *result = to == VT_I2 ? com_variant::i2(static_cast<std::int16_t>(r))
                                  : com_variant::i4(static_cast<std::int32_t>(r));
            return COM_S_OK;
        }
        case VT_R4:
            // Infinities and NaN exist as floats and go through; only finite values beyond the
            // float range are refused.
            if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
                return DISP_E_OVERFLOW;
            *result = com_variant::r4(static_cast<float>(value));
            return COM_S_OK;
        case VT_R8:
            *result = com_variant::r8(value);
            return COM_S_OK;
        case VT_BOOL:
            *result = com_variant::boolean(value != 0);
            return COM_S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

const char* com_vartype_name(std::uint16_t type) {
    switch (type) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_I2:
            return "I2";
        case VT_I4:
            return "I4";
        case VT_R4:
            return "R4";
        case VT_R8:
            return "R8";
        case VT_BSTR:
            return "BSTR";
        case VT_DISPATCH:
            return "DISPATCH";
        case VT_BOOL:
            return "BOOL";
        case VT_VARIANT:
            return "VARIANT";
        case VT_BYREF | VT_VARIANT:
            return "BYREF VARIANT";
    }
    if (type & VT_BYREF) return "BYREF";
    return "?";
}

std::string com_variant_describe(const com_variant& v) {
    char buf[64];
    switch (v.type()) {
        case VT_I2:
        case VT_I4:
            std::snprintf(buf, sizeof buf, "%s %d", com_vartype_name(v.type()), v.as_i4());
            return buf;
        case VT_R4:
        case VT_R8:
            // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%s %.17g", com_vartype_name(v.type()), v.as_r8());
            return buf;
        case VT_BOOL:
            return v.as_bool() ? "BOOL true" : "BOOL false";
        case VT_BSTR:
            return "BSTR \"" + cvt_to_utf8(v.as_string()) + "\"";
        case VT_DISPATCH:
            return v.as_object() ? "DISPATCH object" : "DISPATCH nothing";
        default:
            return com_vartype_name(v.type());
    }
}
