// The writer's own machinery: the permission check, the element buffer and
// its partitions, the parameter encoders and the status report. Every element
// is built at the start of the context's buffer; `part` (the cursor) points at
// the current partition's length word. A value that does not fit the
// partition sends the element so far to the output and opens a new partition
// at the buffer's start, so an element of any length needs at most one
// partition of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cgmwriter/cgmlib.h"

// Element codes the writers use (the permission table covers 0..171).
enum {
    CGMLIB_E_BEGIN_METAFILE = 0,
    CGMLIB_E_END_METAFILE = 1,
    CGMLIB_E_BEGIN_PICTURE = 2,
    CGMLIB_E_BEGIN_PICTURE_BODY = 3,
    CGMLIB_E_END_PICTURE = 4,
    CGMLIB_E_BEGIN_FIGURE = 8,
    CGMLIB_E_END_FIGURE = 9,
    CGMLIB_E_BEGIN_PROTECTION = 10,
    CGMLIB_E_END_PROTECTION = 11,
    CGMLIB_E_BEGIN_TILE_ARRAY = 16,
    CGMLIB_E_END_TILE_ARRAY = 17,
    CGMLIB_E_END_COMPOUND_LINE = 13,
    CGMLIB_E_END_COMPOUND_TEXT_PATH = 15,
    CGMLIB_E_METAFILE_VERSION = 18,
    CGMLIB_E_METAFILE_DESCRIPTION = 19,
    CGMLIB_E_VDC_TYPE = 20,
    CGMLIB_E_INTEGER_PRECISION = 21,
    CGMLIB_E_REAL_PRECISION = 22,
    CGMLIB_E_INDEX_PRECISION = 23,
    CGMLIB_E_COLOR_PRECISION = 24,
    CGMLIB_E_COLOR_INDEX_PRECISION = 25,
    CGMLIB_E_MAXIMUM_COLOR_INDEX = 26,
    CGMLIB_E_COLOR_VALUE_EXTENT = 27,
    CGMLIB_E_ELEMENT_LIST = 28,
    CGMLIB_E_DEFAULTS_REPLACEMENT = 29,
    CGMLIB_E_FONT_LIST = 30,
    CGMLIB_E_CHARACTER_SET_LIST = 31,
    CGMLIB_E_CODING_ANNOUNCER = 32,
    CGMLIB_E_MAXIMUM_VDC_EXTENT = 34,
    CGMLIB_E_SCALING_MODE = 41,
    CGMLIB_E_COLOR_SELECTION_MODE = 42,
    CGMLIB_E_LINE_WIDTH_MODE = 44,
    CGMLIB_E_MARKER_SIZE_MODE = 46,
    CGMLIB_E_EDGE_WIDTH_MODE = 48,
    CGMLIB_E_VDC_EXTENT = 50,
    CGMLIB_E_BACKGROUND_COLOR = 51,
    CGMLIB_E_INTERIOR_STYLE_MODE = 60,
    CGMLIB_E_LINE_EDGE_TYPE_DEFINITION = 61,
    CGMLIB_E_VDC_INTEGER_PRECISION = 64,
    CGMLIB_E_VDC_REAL_PRECISION = 65,
    CGMLIB_E_AUXILIARY_COLOR = 66,
    CGMLIB_E_TRANSPARENCY = 67,
    CGMLIB_E_CLIP_RECTANGLE = 68,
    CGMLIB_E_CLIP_INDICATOR = 69,
    CGMLIB_E_NEW_REGION = 73,
    CGMLIB_E_PROTECTION_INDICATOR = 76,
    CGMLIB_E_MITRE_LIMIT = 78,
    CGMLIB_E_TRANSPARENT_CELL_COLOR = 79,
    CGMLIB_E_POLYLINE = 80,
    CGMLIB_E_DISJOINT_POLYLINE = 81,
    CGMLIB_E_TEXT = 83,
    CGMLIB_E_RESTRICTED_TEXT = 84,
    CGMLIB_E_POLYGON = 86,
    CGMLIB_E_RECTANGLE = 90,
    CGMLIB_E_CIRCLE = 91,
    CGMLIB_E_CELL_ARRAY = 88,
    CGMLIB_E_GDP = 89,
    CGMLIB_E_ELLIPSE = 96,
    CGMLIB_E_ELLIPTICAL_ARC = 97,
    CGMLIB_E_ELLIPTICAL_ARC_CLOSE = 98,
    CGMLIB_E_CONNECTING_EDGE = 100,
    CGMLIB_E_POLYBEZIER = 105,
    CGMLIB_E_BITONAL_TILE = 107,
    CGMLIB_E_TILE = 108,
    CGMLIB_E_LINE_TYPE = 110,
    CGMLIB_E_LINE_WIDTH = 111,
    CGMLIB_E_LINE_COLOR = 112,
    CGMLIB_E_FONT_INDEX = 118,
    CGMLIB_E_EXPANSION = 120,
    CGMLIB_E_SPACING = 121,
    CGMLIB_E_TEXT_COLOR = 122,
    CGMLIB_E_CHARACTER_HEIGHT = 123,
    CGMLIB_E_ORIENTATION = 124,
    CGMLIB_E_TEXT_PATH = 125,
    CGMLIB_E_TEXT_ALIGNMENT = 126,
    CGMLIB_E_CHARACTER_SET_INDEX = 127,
    CGMLIB_E_ALT_CHARACTER_SET = 128,
    CGMLIB_E_INTERIOR_STYLE = 130,
    CGMLIB_E_FILL_COLOR = 131,
    CGMLIB_E_HATCH_INDEX = 132,
    CGMLIB_E_PATTERN_INDEX = 133,
    CGMLIB_E_EDGE_TYPE = 135,
    CGMLIB_E_EDGE_WIDTH = 136,
    CGMLIB_E_EDGE_COLOR = 137,
    CGMLIB_E_EDGE_VISIBILITY = 138,
    CGMLIB_E_FILL_REFERENCE = 139,
    CGMLIB_E_PATTERN_TABLE = 140,
    CGMLIB_E_PATTERN_SIZE = 142,
    CGMLIB_E_COLOR_TABLE = 143,
    CGMLIB_E_LINE_CAP = 147,
    CGMLIB_E_LINE_JOIN = 148,
    CGMLIB_E_TEXT_SCORE_TYPE = 151,
    CGMLIB_E_RESTRICTED_TEXT_TYPE = 152,
    CGMLIB_E_INTERPOLATED_INTERIOR = 153,
    CGMLIB_E_EDGE_CAP = 154,
    CGMLIB_E_EDGE_JOIN = 155,
    CGMLIB_E_ESCAPE = 162,
};
constexpr int CGMLIB_CODES = 172;

// Constant tables by element code: minimum version and states 1..7; nesting
// columns figure, unfinished text, compound, protection region, tile array.
extern const int (&cgmlib_permission)[CGMLIB_CODES][8];
extern const int (&cgmlib_nesting)[CGMLIB_CODES][5];
// By version (1, 2, 3 and later) and code: bit s set when state s admits
// the code outside figures, texts, compounds, protection regions and tile arrays.
extern const unsigned char (&cgmlib_state_masks)[3][CGMLIB_CODES];

// The longest string one partition holds (its three count bytes included, 32,767).
constexpr long CGMLIB_STRING_MAX = 32764;
constexpr int CGMLIB_BUFFER_CAP = 32800;  // units of 16 bits

// The permission check with every rule: 0 or the status refusing the element.
int cgmlib_check_element_fully(cgmlib_context* c, int code);
// Grows the element buffer to `units` (at most the cap; a count that came out
// negative, from precisions no encoding has, takes the cap).
int cgmlib_reserve_grow(cgmlib_context* c, int units);
// Gives the element buffer back (the metafile ended, or the context goes).
void cgmlib_release_buffer(cgmlib_context* c);
int cgmlib_write(cgmlib_context* c, const unsigned char* bytes, long count);
// Calls the error hook.
void cgmlib_call_hook(cgmlib_context* c, const char* source, int status);

// The bytes of a real of these widths in bits (whole or exponent, fraction):
// a caller or a file may give any integers, so they are added in 64 bits.
inline int cgmlib_real_bytes(int first, int second) {
    return static_cast<int>((std::int64_t{first} + second) / 8);
}

// The steps every element takes are inline: as calls into the core they
// cost more than their work.
// The permission check: the usual case (a known code in a state admitting
// it, nothing open that restricts elements) answers 0 from one table; any
// other takes every rule.
inline int cgmlib_check_element(cgmlib_context* c, int code) {
    if (static_cast<unsigned>(code) < CGMLIB_CODES && c->version >= 1 &&
        static_cast<unsigned>(c->state) < 8 &&
        ((cgmlib_state_masks[c->version >= 3 ? 2 : c->version - 1][code] >> c->state) & 1) &&
        !(c->in_figure | c->in_unfinished_text | c->in_protection_region | c->in_compound_line |
          c->in_compound_text_path | c->in_tile_array))
        return 0;
    return cgmlib_check_element_fully(c, code);
}

inline int cgmlib_reserve(cgmlib_context* c, int units) {
    if (units >= 0 && c->buffer && c->buffer_units >= (units > CGMLIB_BUFFER_CAP ? CGMLIB_BUFFER_CAP : units))
        return 0;
    return cgmlib_reserve_grow(c, units);
}

inline int cgmlib_report_status(cgmlib_context* c, const char* source, int status) {
    if (status != 0) cgmlib_call_hook(c, source, status);
    return status;
}

inline unsigned char* cgmlib_begin_element(unsigned char* start, int cls, int id) {
    if (!start || cls < 0 || cls > 15 || id < 0 || id > 63) return nullptr;
    const unsigned header = static_cast<unsigned>(cls) * 4096u + static_cast<unsigned>(id) * 32u + 31u;
    start[0] = static_cast<unsigned char>(header >> 8);
    start[1] = static_cast<unsigned char>(header & 0xFF);
    start[2] = 0;
    start[3] = 0;
    return start + 2;
}

inline int cgmlib_element_words(const unsigned char* start, const unsigned char* part) {
    const int length = ((part[0] & 0x7F) << 8) | part[1];
    return (length + static_cast<int>(part - start) + 1) / 2 + 1;
}

// Sends the bytes gathered in the output buffer to the output stream: 0, or
// 1 when they could not be written (they are dropped; the stream keeps the
// error for cgmlib_flush).
int cgmlib_drain(cgmlib_context* c);
// Gives the context an output buffer of `bytes` bytes (0: none), after
// draining the one it has; 0, or 1 when memory is short (no buffer then).
int cgmlib_set_output_buffer(cgmlib_context* c, long bytes);
// The output buffer's size for an output the writer opens.
constexpr long CGMLIB_OUTPUT_BUFFER = 1 << 16;

// The free room of the output buffer when it holds more than `bytes` bytes,
// else null. An element built there straight away (without the element
// buffer) is written by cgmlib_stream_advance; left unadvanced, the bytes are
// free room again.
inline unsigned char* cgmlib_stream_room(cgmlib_context* c, long bytes) {
    if (!c->output || c->out_capacity <= bytes) return nullptr;
    if (c->out_capacity - c->out_used <= bytes && cgmlib_drain(c) != 0) return nullptr;
    return c->out_buffer + c->out_used;
}
inline void cgmlib_stream_advance(cgmlib_context* c, long bytes) {
    c->out_used += bytes;
}
// An element written by the stream's room: the element state as the
// element buffer's steps leave it after a successful write.
inline void cgmlib_written_directly(cgmlib_context* c) {
    c->overflow_count = 0;
    c->partition_write_failed = 0;
    c->encode_failed = 0;
    c->spilled = 0;
}

// Starts an element at the buffer's start (clears the overflow count and the
// partition failure); returns the cursor.
inline unsigned char* cgmlib_start(cgmlib_context* c, int cls, int id) {
    c->overflow_count = 0;
    c->partition_write_failed = 0;
    c->encode_failed = 0;
    c->spilled = 0;
    return cgmlib_begin_element(c->buffer, cls, id);
}
// Writes the element ending in the cursor's partition: 0, or CGMLIB_WRITE when
// this or an earlier partition of it failed to be written.
inline int cgmlib_finish(cgmlib_context* c, unsigned char* part) {
    // A value without an encoding: nothing is written, unless part of the
    // element already went out, which leaves the output damaged.
    if (c->encode_failed) return c->spilled ? CGMLIB_WRITE : CGMLIB_PARAMETER;
    const int length = ((part[0] & 0x7F) << 8) | part[1];
    if (length & 1) part[2 + length] = 0;  // the filler byte
    const int words = cgmlib_element_words(c->buffer, part);
    // A short element (most are) goes into the room left in the output
    // buffer as 32 bytes copied whole: the element buffer holds at least that
    // many, and the bytes past the element lie in the free room, where the
    // next bytes written replace them.
    if (words <= 16 && c->output && c->out_capacity - c->out_used > 32 && c->buffer_units >= 16) {
        std::memcpy(c->out_buffer + c->out_used, c->buffer, 32);
        c->out_used += 2 * words;
        return c->partition_write_failed ? CGMLIB_WRITE : 0;
    }
    const int failed = cgmlib_write(c, c->buffer, 2L * words);
    return failed || c->partition_write_failed ? CGMLIB_WRITE : 0;
}

// Encoders: append to the element, return the overflow count (or -1 for an
// unsupported width or form).
long cgmlib_e_ui(cgmlib_context* c, const std::uint32_t* values, unsigned char** part, int count, int bits);
long cgmlib_e_i(cgmlib_context* c, const void* values, unsigned char** part, int count, int bits,
                double scale);
long cgmlib_e_float(cgmlib_context* c, const void* values, unsigned char** part, int count, const int* prec);
long cgmlib_e_fixed(cgmlib_context* c, const void* values, unsigned char** part, int count, const int* prec);
long cgmlib_e_real(cgmlib_context* c, const double* values, unsigned char** part, int count);
long cgmlib_e_vdc(cgmlib_context* c, const void* values, unsigned char** part, int count);
// VDC values given as doubles holding values of the caller number type.
long cgmlib_e_vdc_d(cgmlib_context* c, const double* values, unsigned char** part, int count);
long cgmlib_e_ci(cgmlib_context* c, const int* values, unsigned char** part, int count);
long cgmlib_e_cd(cgmlib_context* c, const int* rgb, unsigned char** part, int count);
// index, red, green, blue; -8 for a selection mode other than 0 and 1.
long cgmlib_e_co(cgmlib_context* c, const int* colour, unsigned char** part);
long cgmlib_e_enum(cgmlib_context* c, const int* values, unsigned char** part, int count);
long cgmlib_e_int(cgmlib_context* c, const int* values, unsigned char** part, int count);
long cgmlib_e_index(cgmlib_context* c, const int* values, unsigned char** part, int count);
// A width or size by its specification mode (VDC in mode 0, else a real).
long cgmlib_e_width(cgmlib_context* c, const double* values, unsigned char** part, int count, int mode);
long cgmlib_e_string(cgmlib_context* c, const unsigned char* bytes, unsigned char** part, long length);
long cgmlib_e_raw(cgmlib_context* c, const unsigned char* bytes, unsigned char** part, long length);
// Bytes of any length as they are: each partition is filled to 32,766 bytes
// (an even length) and the rest continues in the next.
long cgmlib_e_bytes(cgmlib_context* c, const unsigned char* bytes, unsigned char** part, std::int64_t length);
// The length of the cursor's partition, and closing it (the element so far
// goes to the output; a new partition opens).
long cgmlib_partition_length(const unsigned char* part);
// Doubles times `scale`, rounded half away from zero, stored as 16-bit
// big-endian integers at `out`; answers how many did not fit.
long cgmlib_put_doubles16(const double* values, int count, double scale, unsigned char* out);
void cgmlib_close_partition(cgmlib_context* c, unsigned char** part);

// The bytes of a string for encoding: big-endian UTF-16 from a 16-bit string
// with option 1, else the 8-bit bytes.
std::string cgmlib_convert_string(cgmlib_context* c, const void* text, int option);
// A path for opening: a new zero-terminated 16-bit string (release with
// free()), or null. Malformed sequences become U+FFFD; 4-byte ones surrogate pairs.
char16_t* cgmlib_utf8_to_utf16(const char* path);
void cgmlib_copy_bits(cgmlib_context* c, const unsigned char* source, long source_offset,
                      unsigned char* target, long target_offset, long count);

// Shared steps of the writers.
// The pattern's common tail: report 11 for overflowing values, write, report.
inline int cgmlib_end(cgmlib_context* c, const char* source, unsigned char* part,
                      bool report_overflow = true) {
    if (report_overflow && c->overflow_count > 0) cgmlib_report_status(c, source, CGMLIB_OVERFLOW);
    return cgmlib_finish(c, part);
}
// Picture flag and cache comparison.
inline bool cgmlib_cache_equal(const cgmlib_context* c, int slot, const double* values, int count) {
    if (!c->picture_flags[slot]) return false;
    for (int i = 0; i < count; ++i)
        if (!(c->cache[slot][i] == values[i])) return false;
    return true;
}

inline void cgmlib_cache_store(cgmlib_context* c, int slot, const double* values, int count) {
    for (int i = 0; i < count && i < CGMLIB_CACHE_VALUES; ++i) c->cache[slot][i] = values[i];
    c->picture_flags[slot] = 1;
}
// Units a string needs in a reservation.
int cgmlib_string_units(std::size_t bytes);

// An element without parameters after its permission check (no state change).
int cgmlib_empty_element(cgmlib_context* c, int code, int cls, int id, const char* source,
                         bool checked = true);
// The defaults of the encoding record.
void cgmlib_default_encoding(cgmlib_encoding* e);
// Closes the append files of the context and removes an unrenamed temporary.
void cgmlib_append_release(cgmlib_context* c);
// Clears every picture flag and restarts the comparisons of a picture.
void cgmlib_clear_picture_flags(cgmlib_context* c);

// No value to cache.
constexpr int CGMLIB_NO_CACHE = -1;

// One element by the writer pattern: permission check; cache comparison
// (`slot`, `key`; with `reserve_first` the reservation comes before it);
// `checks` (reports its warnings, answers 0 or a status that ends the call
// with nothing written); reservation of `units`; the element with `encode`'s
// parameters (a negative answer -8 refuses with 8, nothing written); the
// write; the cache on success; the report. Returns the status.
template <class Checks, class Encode>
int cgmlib_element(cgmlib_context* c, const char* source, int code, int cls, int id, int units, int slot,
                   std::initializer_list<double> key, bool reserve_first, Checks checks, Encode encode) {
    if (!c) return CGMLIB_NO_MEMORY;
    int status = cgmlib_check_element(c, code);
    if (status != 0) return cgmlib_report_status(c, source, status);
    if (reserve_first && cgmlib_reserve(c, units) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    if (slot >= 0 && cgmlib_cache_equal(c, slot, key.begin(), static_cast<int>(key.size())))
        return cgmlib_report_status(c, source, CGMLIB_REDUNDANT);
    status = checks();
    if (status != 0) return cgmlib_report_status(c, source, status);
    if (!reserve_first && cgmlib_reserve(c, units) != 0)
        return cgmlib_report_status(c, source, CGMLIB_NO_MEMORY);
    unsigned char* part = cgmlib_start(c, cls, id);
    if (encode(&part) == -8) return cgmlib_report_status(c, source, CGMLIB_PARAMETER);
    status = cgmlib_end(c, source, part);
    if (status == 0 && slot >= 0) cgmlib_cache_store(c, slot, key.begin(), static_cast<int>(key.size()));
    return cgmlib_report_status(c, source, status);
}

inline auto cgmlib_no_checks() {
    return [] { return 0; };
}

// Reports a profile warning when `violated`.
inline void cgmlib_warn(cgmlib_context* c, const char* source, bool violated) {
    if (violated) cgmlib_report_status(c, source, CGMLIB_PROFILE);
}
void cgmlib_font_list_checks(cgmlib_context* c, const char* source, int count);
long cgmlib_scaling_parameters(cgmlib_context* c, int mode, double factor, unsigned char** part);
void cgmlib_colour_key(const cgmlib_context* c, const int* colour, double key[3]);
// A colour writer: reserves before comparing; 8 for a selection mode other than 0 and 1.
int cgmlib_colour_element(cgmlib_context* c, const char* source, int code, int cls, int id, int slot,
                          const int* colour);
