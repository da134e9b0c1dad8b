// The structured data record encoder: one member at a time, values taken
// from the caller's input form into the data type's working form.
#include "cgmwriter/sdr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/be_numbers.h"

namespace {

// Indexed by the SDR_IN_ codes 0 to 6, so the order has to follow that enum: inUTF16 is 5 and
// inLONG is 6.
const char* const kFormNames[] = {"inSHORT", "inINT", "inFLOAT", "inDOUBLE", "inCHAR", "inUTF16", "inLONG"};

const char* form_name(int form) {
    // SDR_IN_CONVERTED is -1 and would index before the table, so it is named "unknown" like other
    // codes out of range.
    return form >= 0 && form <= 6 ? kFormNames[form] : "unknown";
}

// Takes at most 8 bytes, the size of the local array. A value wider than the field loses its high
// bytes: 70,000 is 0x11170 and goes into two bytes as 11 70.
void put(std::string* out, std::uint64_t v, int bytes) {
    unsigned char b[8];
    be_store(b, v, bytes);
    out->append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(bytes));
}

// Converting a double outside the 64-bit range to an integer is undefined in C++, so NaN becomes 0
// and large values stop at the limits. The bound 9.2e18 lies a little below 2^63; in between, the
// fraction is dropped toward zero.
std::int64_t to_int(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Whether v is held by a signed or unsigned integer of `bits` bits.
bool fits_integer(double v, int bits, bool is_signed) {
    // The range is half open: 16 signed bits hold -32,768 up to but not including 32,768, 8
    // unsigned bits 0 up to but not including 256. NaN fails every comparison and so counts as not
    // held.
    const double span = std::ldexp(1.0, is_signed ? bits - 1 : bits);
    return is_signed ? v >= -span && v < span : v >= 0 && v < span;
}

// Whether v is held by the real form (fixed point has a bounded range).
bool fits_real(double v, int form, const int* widths) {
    if (form == 0) return true;
    // A fixed-point number is a signed whole part plus a fraction that counts upward, so the floor
    // decides: -0.5 is -1 + 0.5. With 16 bits 32,767.9 is held, while -32,768.5 has the floor
    // -32,769 and is not.
    return fits_integer(std::floor(v), widths[0] == 32 ? 32 : 16, true);
}

void put_real(std::string* out, double v, int form, const int* widths) {
    // In the floating form a first width of 12 (sign and exponent) means a 64-bit double; other
    // widths are written as a 32-bit single.
    if (form == 0 && widths[0] == 12) {
        put(out, be_double_bits(v), 8);
    } else if (form == 0) {
        put(out, be_single_bits(v), 4);
    } else if (widths[0] == 32) {
        std::uint32_t w, f;
        be_fixed32_parts(v, &w, &f);
        // Whole part in the high word, fraction in the low one. The whole part is widened before
        // the shift, since shifting a 32-bit value by 32 is undefined.
        put(out, (std::uint64_t{w} << 32) | f, 8);
    } else {
        put(out, be_fixed16_bits(v), 4);
    }
}

// Writes a VDC value; false when the encoding does not hold it (the low
// bytes are written all the same, and the caller counts it).
bool put_vdc(std::string* out, double v, const cgmlib_encoding& e) {
    if (e.vdc_kind == 0) {
        // Adding a half with the value's own sign and then cutting rounds halves away from zero:
        // -1.25 at a scale of 10 is -12.5, becomes -13.0 and is written as -13.
        const double d = v * e.vdc_scale, r = d + std::copysign(0.5, d);
        put(out, static_cast<std::uint64_t>(to_int(r)), e.vdc_integer_bits / 8);
        // The test is made on the rounded value. -32,768.4 becomes -32,768.9 with the half added,
        // which is cut to -32,768 and still fits 16 bits; without the cut it would be counted as
        // too small.
        return fits_integer(std::trunc(r), e.vdc_integer_bits, true);
    }
    put_real(out, v, e.vdc_real_form, e.vdc_real_widths);
    return fits_real(v, e.vdc_real_form, e.vdc_real_widths);
}

// The working form of a data type.
int working_form(const cgmlib_context* c, int type) {
    // The context may be null: strings are then 8-bit and VDC values whole numbers.
    switch (type) {
        case SDR_R:
            return SDR_IN_DOUBLE;
        case SDR_S:
            return c && c->text_utf16_active ? SDR_IN_UTF16 : SDR_IN_CHAR;
        case SDR_SF:
            return c && c->names_utf16_active ? SDR_IN_UTF16 : SDR_IN_CHAR;
        case SDR_VDC:
            // VDC values are taken in the caller's number type, so fractions survive to put_vdc
            // for the float types and are dropped for the integer one.
            if (c && c->number_type == CGMLIB_FLOAT32) return SDR_IN_FLOAT;
            if (c && c->number_type == CGMLIB_FLOAT64) return SDR_IN_DOUBLE;
            return SDR_IN_LONG;
        case SDR_BS:
            return SDR_IN_CHAR;
        default:
            return SDR_IN_LONG;
    }
}

// Whether values of form `from` may be taken into form `to`.
bool convertible(int from, int to) {
    // The table is not symmetric: whole numbers of the LONG form may become floats, but a double
    // may not, so double input for VDC is refused when the context's number type is FLOAT32.
    // SDR_IN_CONVERTED ends in the default and is refused for numbers.
    if (from == to) return true;
    const bool to_int32 = to == SDR_IN_LONG || to == SDR_IN_INT;
    switch (from) {
        case SDR_IN_LONG:
            return to == SDR_IN_DOUBLE || to == SDR_IN_FLOAT || to_int32;
        case SDR_IN_FLOAT:
        case SDR_IN_INT:
        case SDR_IN_SHORT:
            return to == SDR_IN_DOUBLE || to_int32;
        case SDR_IN_CHAR:
            return to == SDR_IN_DOUBLE || to == SDR_IN_UTF16 || to_int32;
        case SDR_IN_DOUBLE:
            return to_int32;
        default:
            return false;
    }
}

// Value i of an input form as a double (characters by their signed value).
double input_value(const void* values, int form, int i) {
    // A double holds each of these forms exactly, so passing through it loses nothing.
    switch (form) {
        case SDR_IN_SHORT:
            return static_cast<const std::int16_t*>(values)[i];
        case SDR_IN_INT:
        case SDR_IN_LONG:
            return static_cast<const std::int32_t*>(values)[i];
        case SDR_IN_FLOAT:
            return static_cast<const float*>(values)[i];
        case SDR_IN_DOUBLE:
            return static_cast<const double*>(values)[i];
        case SDR_IN_CHAR:
            return static_cast<const signed char*>(values)[i];
        case SDR_IN_UTF16:
            return static_cast<const char16_t*>(values)[i];
        default:
            return 0;
    }
}

bool known_type(int type) {
    // 7 is the one code between 1 and 22 that the enum leaves out.
    return type >= 1 && type <= 22 && type != 7;
}

bool counted_string(std::string* out, const std::string& bytes) {
    const std::size_t n = bytes.size();
    if (n > 32767) return false;
    // Up to 254 bytes the length takes one byte. From 255 on, a byte 255 announces a 15-bit
    // length: 300 bytes begin with FF 01 2C. The top bit stays clear, as no further partition of
    // the string follows; hence the limit of 32,767.
    if (n < 255) {
        out->push_back(static_cast<char>(n));
    } else {
        out->push_back(static_cast<char>(255));
        out->push_back(static_cast<char>((n >> 8) & 0x7F));
        out->push_back(static_cast<char>(n & 0xFF));
    }
    out->append(bytes);
    return true;
}

}  // namespace

int vu_e_sdre(cgmlib_context* c, const void* values, int form, std::string* record, int type, int count,
              const cgmlib_encoding* encoding, const int* lengths) {
    if (!record || !encoding) return -1;
    // A record's first member starts its count of values that did not fit.
    const bool starts_record = record->empty();
    // The count runs on over all members of a record, so a new record has to start from an empty
    // string; cgmlib_sdr_element takes the count and sets it back to 0.
    if (c && starts_record) c->record_overflow = 0;
    if (count < 0) {
        std::fprintf(stderr, "vu_e_: vu_e_sdre - bad input count\n");
        return -1;
    }
    if (count > 0 && !values) {
        std::fprintf(stderr, "vu_e_: vu_e_sdre - bad input pointer\n");
        return -1;
    }
    const cgmlib_encoding& e = *encoding;
    // These types carry no values here: the member is its type and a count of 0, whatever the
    // caller passed.
    if (type == SDR_SDR || type == SDR_VC || type == SDR_CCO || type == SDR_CL) count = 0;
    const int work = working_form(c, type);
    int status = 0;
    std::vector<std::string> strings;
    std::vector<double> numbers;
    if (type == SDR_S || type == SDR_SF) {
        // Strings are not converted between 8-bit and 16-bit characters. Those marked as converted
        // pass in either case and are copied as bytes.
        if (count > 0 && form != SDR_IN_CONVERTED && form != work) {
            std::fprintf(stderr, "vu_e_: vu_e_sdre - can not reformat string array\n");
            return -1;
        }
        const auto* list = static_cast<const void* const*>(values);
        for (int i = 0; i < count; ++i) {
            std::string s;
            const bool wide = form == SDR_IN_UTF16;
            std::size_t n = 0;
            // Given lengths win over the terminating zero, so a string may hold zeros; a negative
            // length counts as 0. Lengths are in characters, so a UTF-16 string takes twice as
            // many bytes.
            if (lengths) {
                n = lengths[i] > 0 ? static_cast<std::size_t>(lengths[i]) : 0;
            } else if (list[i]) {
                if (wide)
                    while (static_cast<const char16_t*>(list[i])[n]) ++n;
                else
                    n = std::strlen(static_cast<const char*>(list[i]));
            }
            // A null pointer stands for an empty string, even if a length was given for it.
            if (!list[i]) n = 0;
            if (wide) {
                const auto* w = static_cast<const char16_t*>(list[i]);
                for (std::size_t k = 0; k < n; ++k) {
                    // High byte first: U+00FC becomes 00 FC.
                    s.push_back(static_cast<char>(w[k] >> 8));
                    s.push_back(static_cast<char>(w[k] & 0xFF));
                }
            } else if (n) {
                s.assign(static_cast<const char*>(list[i]), n);
            }
            strings.push_back(std::move(s));
        }
    } else if (count > 0 && known_type(type)) {
        if (!convertible(form, work)) {
            std::fprintf(stderr, "vu_e_: vu_e_sdre - conversion error - %s to %s\n", form_name(form),
                         form_name(work));
            // The member is still appended, with a count of 0, so the record stays readable while
            // the caller gets -1.
            count = 0;
            status = -1;
        } else {
            const int n = type == SDR_CD ? 3 * count : count;
            if (type == SDR_CD && count > INT32_MAX / 3) return -1;
            numbers.resize(static_cast<std::size_t>(n));
            const bool integral = work == SDR_IN_LONG || work == SDR_IN_INT;
            for (int i = 0; i < n; ++i) {
                double v = input_value(values, form, i);
                // Cut before the range test, so 255.9 goes into 8 unsigned bits as 255 and is not
                // counted as an overflow.
                if (integral) v = std::trunc(v);
                if (work == SDR_IN_FLOAT) v = static_cast<float>(v);
                numbers[static_cast<std::size_t>(i)] = v;
            }
        }
    }
    // The member's head uses the index precision for the type and the integer precision for the
    // count: with 16 bits each, three IX values start with 00 0B 00 03.
    put(record, static_cast<std::uint64_t>(type), e.index_bits / 8);
    put(record, static_cast<std::uint64_t>(count), e.integer_bits / 8);
    if (count < 1) return status;
    // Values their width does not hold are written cut to it, and counted:
    // the element that takes the record reports them.
    long overflow = 0;
    auto ints = [&](int bits, bool is_signed) {
        for (double v : numbers) {
            if (!fits_integer(v, bits, is_signed)) ++overflow;
            put(record, static_cast<std::uint64_t>(to_int(v)), bits / 8);
        }
    };
    switch (type) {
        case SDR_CI:
            ints(e.color_index_bits, false);
            break;
        case SDR_CD:
            // The list holds three components for each color counted, so a count of 2 writes 6
            // values.
            ints(e.color_bits, false);
            break;
        case SDR_I:
            ints(e.integer_bits, true);
            break;
        case SDR_N:  // the name precision, which the writer leaves at its default of 16 bits
        case SDR_E:
        case SDR_IF16:
            ints(16, true);
            break;
        case SDR_UI16:
            ints(16, false);
            break;
        case SDR_IF8:
            ints(8, true);
            break;
        case SDR_UI8:
            ints(8, false);
            break;
        case SDR_IF32:
            ints(32, true);
            break;
        case SDR_UI32:
            ints(32, false);
            break;
        case SDR_IX:
            ints(e.index_bits, true);
            break;
        case SDR_R:
            for (double v : numbers) {
                if (!fits_real(v, e.real_form, e.real_widths)) ++overflow;
                put_real(record, v, e.real_form, e.real_widths);
            }
            break;
        case SDR_VDC:
            for (double v : numbers)
                if (!put_vdc(record, v, e)) ++overflow;
            break;
        case SDR_S:
        case SDR_SF:
            for (const std::string& s : strings)
                if (!counted_string(record, s)) status = -1;
            break;
        case SDR_BS:
            for (double v : numbers) {
                // Both readings of a byte are accepted: 0xE9 arrives as -23 from characters and as
                // 233 from integers, and both are written as E9.
                if (!(v >= -128 && v < 256)) ++overflow;
                record->push_back(static_cast<char>(to_int(v)));
            }
            break;
        default:
            // Reached with a positive count of an unknown type; its type and count are in the
            // record by then.
            std::fprintf(stderr, "vu_e_: vu_e_sdre - output format error\n");
            return -1;
    }
    // Added rather than set, so the members of one record sum up.
    if (c) c->record_overflow += overflow;
    return status;
}
