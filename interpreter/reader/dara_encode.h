// Element encoder: builds a binary element in memory with the precisions of an
// encoding descriptor, for the interpreter to feed to its own element
// handlers. Read it back with dara_decode_header (interpreter/reader/dara_reader.h)
// and the parameter decoders (interpreter/reader/dara_decode.h).
//
// The element is written in long form: the command header with length field
// 31, then partitions of at most 32,767 bytes, each behind a big-endian length
// word (bit 15: another partition follows). Each append writes behind the data
// of the current partition and rewrites its length word; a value that does
// not fit closes the partition and starts the next. The buffer grows as needed.
#pragma once

#include "interpreter/reader/dara_ds.h"

struct dara_ebuf {
    unsigned char* data;  // tracked block; null before the first element
    long capacity;        // bytes allocated
    long length;          // bytes of the element so far (header and length words included)
    long part;            // offset of the current partition's length word
};

// Statuses of the append operations.
constexpr int DARA_ENC_OK = 0;
constexpr int DARA_ENC_UNSUPPORTED = -1;  // width, precision or mode (the value is not written)
constexpr int DARA_ENC_NO_MEMORY = 301;

// Starts an element of class 0..15 and id 0..63 (the buffer may be zeroed,
// or hold an earlier element, which is replaced). -1 for another class or id.
int dara_e_begin(dara_ebuf* buf, int cls, int id);
// Releases the buffer's block.
void dara_e_free(dara_ebuf* buf);

// Integers: the low bits / 8 bytes of each value (bits 8, 16, 24 or 32).
int dara_e_ui(const unsigned* values, dara_ebuf* buf, int count, int bits);
int dara_e_i(const int* values, dara_ebuf* buf, int count, int bits);
// Reals: floating {9, 23} (IEEE single) or {12, 52} (IEEE double); fixed
// {16, 16} (value x 65,536, saturating) or {32, 32} (floor(value), then the
// fraction value - floor(value) as an unsigned 32-bit number of 2^-32 units).
int dara_e_r_float(const double* values, dara_ebuf* buf, int count, const int* prec);
int dara_e_r_fixed(const double* values, dara_ebuf* buf, int count, const int* prec);
// A string parameter of `length` bytes: short form up to 254 bytes, else the
// long form in pieces.
int dara_e_s(const unsigned char* bytes, dara_ebuf* buf, long length);
// Colours by the colour selection mode: indexed (count values at the colour
// index precision) or direct (count x ds.color_comps values at the colour precision).
int dara_e_co(const unsigned* values, dara_ebuf* buf, int count, const dara_ds_t& ds);
// Reals by the real precision form.
int dara_e_r(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds);
// VDC values by the VDC type: integer VDC rounds each value half away from
// zero (saturating) and writes it at the VDC integer precision; real VDC by
// the VDC real precision.
int dara_e_vdc(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds);
// A marker size or edge width: VDC in absolute mode, else a real.
int dara_e_ms(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds);
int dara_e_ew(const double* values, dara_ebuf* buf, int count, const dara_ds_t& ds);
