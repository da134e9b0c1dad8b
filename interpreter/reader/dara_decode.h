// Parameter decoders: read the parameters of the current element from its
// dara_item, in either encoding, and advance the record.
//
// Common rules:
// - Every decoder takes the address of the caller's record pointer first and
//   an output array second. Integers, indexes, enumerations and colours come
//   out as ints (a direct colour is `components` ints), reals, VDC values,
//   widths and sizes as doubles, strings as NUL-terminated UTF-16.
// - Array decoders return the output array, or null when they cannot decode:
//   no record, an unsupported precision or mode (the record is left as it
//   was), or data that run out before `count` values (all `count` outputs are
//   set to 0 and the record is left exhausted). A loop over the parameters
//   must stop at the first null: an unsupported precision does not advance
//   the record. No decoder reads past the element.
// - In binary, values are big-endian at the width the precision gives and may
//   straddle partitions; in clear text they are read as text, and every
//   decoder lowers the record's parameter count by the values it took and
//   keeps `remaining` equal to the characters left behind the cursor.
// - Those that need the encoding descriptor take it by const reference
//   (usually `dara_ds`, interpreter/reader/dara_ds.h).
#pragma once

#include <cstdint>

#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_item.h"

// Integers of `bits` bits (8, 16, 24 or 32): unsigned (zero-extended) and
// signed (sign-extended). Clear text: decimal or based ("16#FF") integers; for
// the signed form a '-' before the value negates it.
int* dara_d_ui(dara_item** item, int* out, int count, int bits);
int* dara_d_i(dara_item** item, int* out, int count, int bits);
int* dara_d_ui_general(dara_item** item, int* out, int count, int bits);
int* dara_d_i_general(dara_item** item, int* out, int count, int bits);

// count direct colours of `components` unsigned values each at `bits` bits,
// then each colour looked up in the colour remap table (when it has entries).
int* dara_d_cd(dara_item** item, int* out, int count, int bits, int components);

// Enumerations: binary signed 16-bit; clear text keywords matched without
// regard to case (a count of 0 reads one). An unknown keyword leaves its
// output as it was. `context` is DARA_ENUM_* or 0.
constexpr int DARA_ENUM_VIEWPORT_MODE = 209;   // "MM" is 1
constexpr int DARA_ENUM_TEXT_PATH = 517;       // "LEFT" 1, "RIGHT" 0
constexpr int DARA_ENUM_TEXT_ALIGN = 518;      // "LEFT" 1, "CTR" 2, "RIGHT" 3, "TOP" 1, "BOTTOM" 5
constexpr int DARA_ENUM_TILE_DIRECTION = 193;  // "90" 0, "270" 1
int* dara_d_e(dara_item** item, int* out, int count, int context);

// Reals. `prec` points at {exponent bits, fraction bits} (floating: 9/23 or
// 12/52) or {whole bits, fraction bits} (fixed: 16/16 or 32/32). In clear text
// both read any real ("-2.5e-1"); a huge exponent saturates.
double* dara_d_r_float(dara_item** item, double* out, int count, const int* prec);
double* dara_d_r_fixed(dara_item** item, double* out, int count, const int* prec);
// True for a real precision that the decoders and the encoder support: form 0
// (floating) with 9/23 or 12/52 bits, form 1 (fixed) with 16/16 or 32/32.
bool dara_real_prec_ok(int form, int whole, int frac);
// The precision in bits that a clear-text range value needs: |value| up to
// 256 gives 8, up to 65,536 16, up to 16,777,216 24, anything larger 32.
int dara_prec_bits(double value);
// Reals by the descriptor's real precision form and precision.
double* dara_d_r(dara_item** item, double* out, int count, const dara_ds_t& ds);
// SCALING MODE's parameters: the mode (enumeration) and, for metric scaling,
// the factor in millimetres per VDC unit. In binary the factor is always a
// 32-bit IEEE float, whatever the real precision; in clear text a real. A mode
// other than 1 (metric), or a factor that is missing, 0 or not finite, gives
// mode 0 (abstract) and factor 1.0. False, with the outputs as they were, when
// the element holds no mode.
bool dara_d_scaling(dara_item** item, int* mode, double* factor);

// Colours by the colour selection mode: indexed (one int per colour, colour
// index precision) or direct (ds.color_comps ints per colour, colour precision).
int* dara_d_co(dara_item** item, int* out, int count, const dara_ds_t& ds);
int* dara_d_co_general(dara_item** item, int* out, int count, const dara_ds_t& ds);

// VDC values by the VDC type and precision, as doubles.
double* dara_d_vdc(dara_item** item, double* out, int count, const dara_ds_t& ds);
double* dara_d_vdc_general(dara_item** item, double* out, int count, const dara_ds_t& ds);

// A line width, marker size or edge width: VDC when its specification mode is
// 0 (absolute), else a real.
double* dara_d_lw(dara_item** item, double* out, int count, const dara_ds_t& ds);
double* dara_d_ms(dara_item** item, double* out, int count, const dara_ds_t& ds);
double* dara_d_ew(dara_item** item, double* out, int count, const dara_ds_t& ds);

// One string into `out`, which holds max_chars + 1 units (max_chars of 0 or
// less means 32,767). At most max_chars characters are stored, the rest is
// stepped over; the output is always terminated. `coding` points at a string
// coding state (DARA_CODING_*), which an unknown state (-1) has decided from
// the string's first bytes: ESC % / L gives UTF-16BE, ESC % / I UTF-8, else
// one byte per character. With DARA_CODING_RAW the bytes are copied unchanged
// (max_chars units hold 2 x max_chars bytes) and followed by a zero unit.
// Returns 0; -1 without a record (logged); -2 for an unknown coding state;
// -3 when the string runs past the element (what was there is delivered).
int dara_d_s(dara_item** item, char16_t* out, int max_chars, int* coding);

// Clear-text hexadecimal digit pairs into `out`, at most `capacity` bytes; a
// final unpaired digit gives a byte of its own (as its high half). Returns the
// number of bytes written; the cursor stays behind the last digit taken.
// Binary records give 0.
long dara_d_hex(dara_item** item, unsigned char* out, long capacity);

// Wanted representation of structured-data-record values.
constexpr int DARA_REP_I16 = 0;
constexpr int DARA_REP_I32 = 1;
constexpr int DARA_REP_F32 = 2;
constexpr int DARA_REP_F64 = 3;
constexpr int DARA_REP_INT = 6;  // 32-bit int as well

// The next member of a structured data record: its data type goes to *type
// (1 nested record, 2 colour index, 3 direct colour, 4 name, 5 enumeration,
// 6 integer, 8-10 signed 8/16/32-bit, 11 index, 12 real, 13 string, 14 fixed
// string, 16 VDC, 18 unsigned 8-bit, 19 unsigned 32-bit, 22 unsigned 16-bit),
// decoded with the precisions of dara_ds.
// - Values: *max holds the capacity of the caller's output in values (a direct
//   colour is one value of three ints) and gets the number delivered, which
//   is also returned. With *out null, *out receives a tracked array (release
//   with DARA_FREE) of all values, or of at most *max when *max is above 0.
//   Values arrive in the wanted representation (DARA_REP_*); reals become
//   integers by truncation, saturating.
// - Strings (13, 14): the strings one behind the other, each NUL-terminated;
//   *max is the capacity in UTF-16 units (the last one stays a terminator).
//   Returns and sets *max to the number of strings.
// - Nested record (1): its bytes, NUL-terminated (capacity *max bytes); *max
//   gets the bytes delivered and 1 is returned.
// Returns 0 when the member is empty, unknown, cut short, or counts more
// values than there are data; types 7, 15, 17, 20 and 21 are not decoded.
// In clear text the record is a quoted string; a string member inside it
// stands between doubled quotes. The decoder writes into the element text to
// find its way (as it always has): the next call finds the record again.
// A binary record's string-length prefix is the caller's to step over.
int dara_d_sdr_member(dara_item** item, int* max, void** out, int representation, int* type);
int dara_d_sdr(dara_item** item, int* max, void** out, int representation);

// The byte length of the next string parameter, without decoding it; -1
// without a record (logged).
long dara_sulen(dara_item* item);
// Characters in a string of `bytes` bytes: half of them for UTF-16, else all.
long dara_char_count(long bytes, int coding);

// Scales a direct colour from the descriptor's colour value extent to 0..255
// (a component below black gives 0, above white 255).
void dara_color_extent(const int in[3], int out[3]);

// base to the power exponent, saturating; 1 for an exponent below 1.
std::int64_t dara_ipow(std::int64_t base, int exponent);
// 10 to the n-th power, or to the minus n-th when `negative` is set.
double dara_pow10(int n, int negative);
// The digit when it is below the base; otherwise logs and gives base - 1.
int dara_digit_check(int base, int digit);

// The colour remap table that direct colours are looked up in: an entry maps
// a red, green, blue (fourth value unused) to another colour. The table stays
// the caller's (the interpreter's control record owns it); a count of 0
// switches the remap off.
struct dara_remap_entry {
    int from[4];
    int to[4];
};
void dara_set_color_remap(const dara_remap_entry* table, long count);
// Switches the remap off (non-zero) and on again (zero, as often as it was
// switched off) without changing the table: a colour table inside an escape is
// decoded without it.
void dara_pause_color_remap(int paused);
// The table and count in force (null and 0 while the remap is off).
void dara_get_color_remap(const dara_remap_entry** table, long* count);

// --- the common cases, inline ------------------------------------------------------
// dara_d_ui, dara_d_i, dara_d_co and dara_d_vdc are called for nearly every
// element. Their usual case - a binary record whose values all lie in its
// current partition, at 8 or 16 bits - is decoded here; any other goes to the
// general decoder (the _general functions, which take every case).

namespace dara_decode_fast {

// The next `need` bytes of a binary record with a limit, when they all lie in
// its current partition: their address, with the record advanced past them.
// Null, with nothing consumed, otherwise.
inline const unsigned char* run(dara_item** item, long need) {
    dara_item* it = item ? *item : nullptr;
    if (!it || it->encoding != DARA_BINARY || !it->cursor || it->remaining < need) return nullptr;
    // The bytes to the limit, taken as addresses: a record without a limit
    // (a null end) has a negative count and is refused like a short one.
    const auto left = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(it->end) -
                                                 reinterpret_cast<std::uintptr_t>(it->cursor));
    if (left < need) return nullptr;
    const unsigned char* p = it->cursor;
    it->cursor += need;
    it->remaining -= need;
    return p;
}

inline unsigned be16(const unsigned char* p) {
    return (static_cast<unsigned>(p[0]) << 8) | p[1];
}

}  // namespace dara_decode_fast

inline int* dara_d_ui(dara_item** item, int* out, int count, int bits) {
    if (out && count == 1 && (bits == 8 || bits == 16)) {
        if (const unsigned char* p = dara_decode_fast::run(item, bits / 8)) {
            out[0] = static_cast<int>(bits == 8 ? p[0] : dara_decode_fast::be16(p));
            return out;
        }
    }
    return dara_d_ui_general(item, out, count, bits);
}

inline int* dara_d_i(dara_item** item, int* out, int count, int bits) {
    if (out && count == 1 && (bits == 8 || bits == 16)) {
        if (const unsigned char* p = dara_decode_fast::run(item, bits / 8)) {
            out[0] = bits == 8 ? static_cast<int>(static_cast<signed char>(p[0]))
                               : static_cast<int>(static_cast<std::int16_t>(dara_decode_fast::be16(p)));
            return out;
        }
    }
    return dara_d_i_general(item, out, count, bits);
}

inline int* dara_d_co(dara_item** item, int* out, int count, const dara_ds_t& ds) {
    if (ds.color_mode == 0) return dara_d_ui(item, out, count, ds.cix_prec);
    return dara_d_co_general(item, out, count, ds);
}

inline double* dara_d_vdc(dara_item** item, double* out, int count, const dara_ds_t& ds) {
    if (out && count > 0 && ds.vdc_type == 0 && ds.vdc_int_prec == 16) {
        if (const unsigned char* p = dara_decode_fast::run(item, 2L * count)) {
            for (int n = 0; n < count; ++n, p += 2)
                out[n] = static_cast<double>(static_cast<std::int16_t>(dara_decode_fast::be16(p)));
            return out;
        }
    }
    return dara_d_vdc_general(item, out, count, ds);
}
