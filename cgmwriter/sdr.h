// Structured data records (SDR) of escapes, generalized drawing primitives,
// application-structure attributes and tile method parameters: a record is
// built apart, member by member, and goes into its element as one string.
#pragma once

#include <string>

#include "cgmwriter/cgmlib.h"

// Data type codes of the members.
enum {
    SDR_SDR = 1,
    SDR_CI = 2,
    SDR_CD = 3,
    SDR_N = 4,
    SDR_E = 5,
    SDR_I = 6,
    SDR_IF8 = 8,
    SDR_IF16 = 9,
    SDR_IF32 = 10,
    SDR_IX = 11,
    SDR_R = 12,
    SDR_S = 13,
    SDR_SF = 14,
    SDR_VC = 15,
    SDR_VDC = 16,
    SDR_CCO = 17,
    SDR_UI8 = 18,
    SDR_UI32 = 19,
    SDR_BS = 20,
    SDR_CL = 21,
    SDR_UI16 = 22
};

// Input forms of a member's values; -1 for strings the writer converted.
enum {
    SDR_IN_CONVERTED = -1,
    SDR_IN_SHORT = 0,   // int16
    SDR_IN_INT = 1,     // int32
    SDR_IN_FLOAT = 2,   // float32
    SDR_IN_DOUBLE = 3,  // float64
    SDR_IN_CHAR = 4,    // 8-bit characters
    SDR_IN_UTF16 = 5,   // 16-bit characters
    SDR_IN_LONG = 6     // int32
};

// The longest record an element takes (it must fit one partition as a string).
constexpr long SDR_RECORD_MAX = 32764;

// Appends one member of `count` values of data type `type` to `record`.
// Strings (S, SF) are `count` pointers to strings of `lengths[i]` characters
// (zero-terminated when `lengths` is null); characters of the other forms
// are arrays of `count` values. Messages go to the standard error stream;
// answers 0, or -1 when a message was printed (what was appended stays).
// Values their width does not hold are written cut to it and counted in the
// context's `record_overflow` (from the record's first member on), which the
// element that takes the record reports as its overflow.
int vu_e_sdre(cgmlib_context* c, const void* values, int form, std::string* record, int type, int count,
              const cgmlib_encoding* encoding, const int* lengths);
