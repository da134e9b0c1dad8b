// The writer's core: element permissions, the element buffer, partitions and
// the status report.
#include <cstdlib>
#include <cstring>

#include "base/dara_cvt.h"
#include "cgmwriter/cgmlib_internal.h"

namespace {

// Consecutive codes with equal rows: first, last, minimum version, allowed
// states (bit s for state s), allowed nesting (F figure, U unfinished text,
// C compound, P protection region, T tile array).
struct Rows {
    int first, last, version;
    unsigned states;
    const char* inside;
};
constexpr unsigned S(std::initializer_list<int> states) {
    unsigned m = 0;
    for (int s : states) m |= 1u << s;
    return m;
}
constexpr unsigned kAll = S({1, 2, 3, 4, 5, 6, 7});
constexpr Rows kRows[] = {
    {0, 0, 1, 0, ""},
    {1, 2, 1, S({1, 2}), ""},
    {3, 3, 1, S({5}), ""},
    {4, 4, 1, S({6}), ""},
    {5, 5, 2, S({2, 6}), ""},
    {6, 6, 2, S({2, 5, 6}), ""},
    {7, 7, 2, S({4, 7}), ""},
    {8, 8, 2, S({4, 6, 7}), ""},
    {9, 9, 2, S({4, 6, 7}), "F"},
    {10, 10, 3, S({4, 6, 7}), ""},
    {11, 11, 3, S({4, 6, 7}), "P"},
    {12, 12, 3, S({4, 6, 7}), ""},
    {13, 13, 3, S({4, 6, 7}), "C"},
    {14, 14, 3, S({4, 6, 7}), ""},
    {15, 15, 3, S({4, 6, 7}), "C"},
    {16, 16, 3, S({6}), ""},
    {17, 17, 3, S({6}), "T"},
    {18, 32, 1, S({2}), ""},
    {33, 35, 2, S({2}), ""},
    {36, 40, 3, S({2}), ""},
    {41, 42, 1, S({3, 5}), ""},
    {43, 43, 1, S({3, 4, 5, 6, 7}), ""},
    {44, 44, 1, S({3, 5}), ""},
    {45, 45, 1, S({3, 4, 5, 6, 7}), ""},
    {46, 46, 1, S({3, 5}), ""},
    {47, 47, 1, S({3, 4, 5, 6, 7}), ""},
    {48, 48, 1, S({3, 5}), ""},
    {49, 49, 1, S({3, 4, 5, 6, 7}), ""},
    {50, 51, 1, S({3, 5}), ""},
    {52, 59, 2, S({3, 5}), ""},
    {60, 60, 3, S({3, 4, 5, 6, 7}), ""},
    {61, 63, 3, S({3, 5}), ""},
    {64, 65, 1, S({3, 4, 6, 7}), "FCP"},
    {66, 67, 1, S({3, 4, 6, 7}), "FU"},
    {68, 69, 1, S({3, 4, 6, 7}), ""},
    {70, 72, 2, S({3, 4, 6, 7}), ""},
    {73, 73, 2, kAll, "FP"},
    {74, 75, 2, S({4, 6, 7}), ""},
    {76, 78, 3, S({3, 4, 6, 7}), ""},
    {79, 79, 3, S({3, 4, 5, 6, 7}), ""},
    {80, 81, 1, S({4, 6, 7}), "FCP"},
    {82, 84, 1, S({4, 6, 7}), ""},
    {85, 85, 1, S({4, 6, 7}), "U"},
    {86, 87, 1, S({4, 6, 7}), "FP"},
    {88, 88, 1, S({4, 6, 7}), ""},
    {89, 89, 1, S({4, 6, 7}), "FCP"},
    {90, 91, 1, S({4, 6, 7}), "FP"},
    {92, 92, 1, S({4, 6, 7}), "FCP"},
    {93, 93, 1, S({4, 6, 7}), "FP"},
    {94, 94, 1, S({4, 6, 7}), "FCP"},
    {95, 96, 1, S({4, 6, 7}), "FP"},
    {97, 97, 1, S({4, 6, 7}), "FCP"},
    {98, 98, 1, S({4, 6, 7}), "FP"},
    {99, 99, 2, S({4, 6, 7}), "FCP"},
    {100, 100, 2, kAll, "F"},
    {101, 105, 3, S({4, 6, 7}), "FCP"},
    {106, 106, 3, S({4, 6, 7}), ""},
    {107, 108, 3, kAll, "T"},
    {109, 116, 1, S({4, 6, 7}), ""},
    {117, 123, 1, S({4, 6, 7}), "U"},
    {124, 126, 1, S({4, 6, 7}), ""},
    {127, 128, 1, S({4, 6, 7}), "U"},
    {129, 133, 1, S({4, 6, 7}), ""},
    {134, 138, 1, S({4, 6, 7}), "F"},
    {139, 139, 1, S({4, 6, 7}), ""},
    {140, 140, 1, S({3, 6}), ""},
    {141, 141, 2, S({3, 5, 6}), ""},
    {142, 143, 1, S({3, 6}), ""},
    {144, 144, 2, S({3, 5, 6}), ""},
    {145, 145, 1, S({3, 4, 6, 7}), "F"},
    {146, 146, 2, S({3, 4, 6, 7}), ""},
    {147, 150, 3, S({3, 4, 6, 7}), ""},
    {151, 151, 3, S({3, 4, 6, 7}), "U"},
    {152, 161, 3, S({3, 4, 6, 7}), ""},
    {162, 162, 1, kAll, "FUCPT"},
    {163, 164, 1, kAll, "FCPT"},
    {165, 165, 2, S({4, 6, 7}), ""},
    {166, 167, 2, S({3, 4, 6, 7}), ""},
    {168, 171, 2, S({3, 4, 7}), ""},
};

struct Tables {
    int permission[CGMLIB_CODES][8];
    int nesting[CGMLIB_CODES][5];
    unsigned char states[3][CGMLIB_CODES];
};

constexpr bool has(const char* s, char ch) {
    for (; *s; ++s)
        if (*s == ch) return true;
    return false;
}

constexpr Tables build() {
    Tables t{};
    for (const Rows& r : kRows)
        for (int code = r.first; code <= r.last; ++code) {
            t.permission[code][0] = r.version;
            for (int s = 1; s <= 7; ++s) t.permission[code][s] = (r.states >> s) & 1;
            const char cols[5] = {'F', 'U', 'C', 'P', 'T'};
            for (int n = 0; n < 5; ++n) t.nesting[code][n] = has(r.inside, cols[n]) ? 1 : 0;
        }
    // The states admitting each code by version (1, 2, 3 and later), with the
    // rows the full check takes at that version.
    for (int v = 1; v <= 3; ++v)
        for (int code = 0; code < CGMLIB_CODES; ++code) {
            if (v < t.permission[code][0]) continue;
            int row = code;
            if (code == 5 && v >= 3) row = 6;
            if ((code == 42 || code == 44 || code == 46 || code == 48 || code == 140 || code == 143) &&
                v >= 2)
                row = code + 1;
            unsigned m = 0;
            for (int s = 1; s <= 7; ++s)
                if (t.permission[row][s]) m |= 1u << s;
            t.states[v - 1][code] = static_cast<unsigned char>(m);
        }
    return t;
}
constexpr Tables kTables = build();

void no_hook(cgmlib_context*, const char*, int) {}
cgmlib_error_hook g_hook = no_hook;

}  // namespace

const int (&cgmlib_permission)[CGMLIB_CODES][8] = kTables.permission;
const int (&cgmlib_nesting)[CGMLIB_CODES][5] = kTables.nesting;
const unsigned char (&cgmlib_state_masks)[3][CGMLIB_CODES] = kTables.states;

cgmlib_error_hook cgmlib_set_error_hook(cgmlib_error_hook hook) {
    cgmlib_error_hook old = g_hook;
    g_hook = hook ? hook : no_hook;
    return old == no_hook ? nullptr : old;
}

void cgmlib_call_hook(cgmlib_context* c, const char* source, int status) {
    g_hook(c, source, status);
}

int cgmlib_check_element_fully(cgmlib_context* c, int code) {
    if (code < 0 || code >= CGMLIB_CODES) return CGMLIB_CODE;
    if (c->version < cgmlib_permission[code][0]) return CGMLIB_VERSION;
    if (c->state == 0) return code == 0 ? 0 : CGMLIB_STATE;
    int row = code;
    if (code == 5 && c->version >= 3) row = 6;
    if ((code == 42 || code == 44 || code == 46 || code == 48 || code == 140 || code == 143) &&
        c->version >= 2)
        row = code + 1;
    if (c->state < 1 || c->state > 7 || !cgmlib_permission[row][c->state]) return CGMLIB_STATE;
    const int* nest = cgmlib_nesting[row];
    if ((c->in_figure && !nest[0]) || (c->in_unfinished_text && !nest[1])) return CGMLIB_STATE;
    if (c->in_compound_line || c->in_compound_text_path) {
        if (!nest[2]) return CGMLIB_STATE;
        if (c->in_compound_line && code == CGMLIB_E_END_COMPOUND_TEXT_PATH) return CGMLIB_STATE;
        if (c->in_compound_text_path && code == CGMLIB_E_END_COMPOUND_LINE) return CGMLIB_STATE;
    }
    if ((c->in_protection_region && !nest[3]) || (c->in_tile_array && !nest[4])) return CGMLIB_STATE;
    return 0;
}

void cgmlib_release_buffer(cgmlib_context* c) {
    std::free(c->buffer);
    c->buffer = nullptr;
    c->buffer_units = 0;
}

int cgmlib_reserve_grow(cgmlib_context* c, int units) {
    if (units < 0 || units > CGMLIB_BUFFER_CAP) units = CGMLIB_BUFFER_CAP;
    if (c->buffer && c->buffer_units >= units) return 0;
    int capacity = (units / 256 + 1) * 256;
    if (capacity > CGMLIB_BUFFER_CAP) capacity = CGMLIB_BUFFER_CAP;  // 65,600 bytes at most
    auto* grown =
        static_cast<unsigned char*>(std::realloc(c->buffer, static_cast<std::size_t>(capacity) * 2));
    if (!grown) return -1;
    c->buffer = grown;
    c->buffer_units = capacity;
    return 0;
}

int cgmlib_write(cgmlib_context* c, const unsigned char* bytes, long count) {
    if (!c->output || count < 0) return 1;
    // Most elements are a few bytes: they gather in the output buffer; what
    // does not fit an empty buffer goes to the stream as it is.
    if (count <= c->out_capacity - c->out_used) {
        if (count > 0) std::memcpy(c->out_buffer + c->out_used, bytes, static_cast<std::size_t>(count));
        c->out_used += count;
        return 0;
    }
    if (cgmlib_drain(c) != 0) return 1;
    if (count < c->out_capacity) {
        std::memcpy(c->out_buffer, bytes, static_cast<std::size_t>(count));
        c->out_used = count;
        return 0;
    }
    // One thread uses a context at a time: the stream's lock is not needed.
    const auto n = static_cast<std::size_t>(count);
    return fwrite_unlocked(bytes, 1, n, c->output) == n ? 0 : 1;
}

int cgmlib_drain(cgmlib_context* c) {
    const auto n = static_cast<std::size_t>(c->out_used);
    c->out_used = 0;
    if (n == 0) return 0;
    return c->output && fwrite_unlocked(c->out_buffer, 1, n, c->output) == n ? 0 : 1;
}

int cgmlib_flush(cgmlib_context* c) {
    if (!c) return CGMLIB_WRITE;
    if (!c->output) {
        c->out_used = 0;
        return CGMLIB_WRITE;
    }
    const int drained = cgmlib_drain(c);
    const int flushed = std::fflush(c->output);
    return drained != 0 || flushed != 0 || std::ferror(c->output) ? CGMLIB_WRITE : 0;
}

int cgmlib_set_output_buffer(cgmlib_context* c, long bytes) {
    cgmlib_drain(c);
    if (bytes == c->out_capacity && c->out_buffer) return 0;
    std::free(c->out_buffer);
    c->out_buffer = nullptr;
    c->out_capacity = 0;
    if (bytes <= 0) return 0;
    c->out_buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (!c->out_buffer) return 1;
    c->out_capacity = bytes;
    return 0;
}

int cgmlib_string_units(std::size_t bytes) {
    return static_cast<int>((bytes > 65536 ? 65536 : bytes) / 2 + 4);
}

std::string cgmlib_convert_string(cgmlib_context*, const void* text, int option) {
    std::string out;
    if (!text) return out;
    try {
        if (option == 1) {
            const auto* s = static_cast<const char16_t*>(text);
            std::size_t n = 0;
            while (s[n]) ++n;
            out.resize(2 * n);
            for (std::size_t i = 0; i < n; ++i) {
                out[2 * i] = static_cast<char>(s[i] >> 8);
                out[2 * i + 1] = static_cast<char>(s[i] & 0xFF);
            }
        } else {
            out = static_cast<const char*>(text);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

char16_t* cgmlib_utf8_to_utf16(const char* path) {
    return path ? cvt_utf8_to_utf16(path) : nullptr;
}

void cgmlib_copy_bits(cgmlib_context*, const unsigned char* source, long source_offset, unsigned char* target,
                      long target_offset, long count) {
    for (long i = 0; i < count; ++i) {
        const long s = source_offset + i, t = target_offset + i;
        const bool bit = (source[s >> 3] >> (7 - (s & 7))) & 1;
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (t & 7));
        if (bit)
            target[t >> 3] |= mask;
        else
            target[t >> 3] &= static_cast<unsigned char>(~mask);
    }
}
