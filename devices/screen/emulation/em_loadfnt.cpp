// The .fnt file of the stroke-font text: loading (byte order, descrambling,
// checks of every count and index against the file) and writing, for the
// font converter and the tests.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_stroke.h"

namespace {

// Counts on across the calls of one load and appears in the fileRead message: reads 1 to 12 are
// the header fields, later ones the tables that are not empty.
long g_reads = 0;  // fileRead calls since the load began

// The result is sign-extended, so FF FE gives -2 and a count stored above 32767 comes out
// negative, which loadfnt refuses.
int be16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
}
// Each shifted byte is widened to unsigned first, as a top byte of 80 or more would otherwise be
// shifted into the sign bit of an int.
std::int32_t be32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 24 |
                                     static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
}
// Keeps the low 16 bits only, so it serves signed fields and the unsigned kern keys alike.
void put16(unsigned char* p, int v) {
    p[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}
void put32(unsigned char* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

// Needs glyphs and glyph_count already set. A code without a glyph stays -1, and when two glyphs
// share a code the first one wins.
void build_lookup(em_font* f) {
    for (short& e : f->lookup) e = -1;
    f->has_lower = f->has_upper = false;
    for (int i = 0; i < f->glyph_count; i++) {
        const unsigned char c = f->glyphs[i].code;
        if (f->lookup[c] < 0) f->lookup[c] = static_cast<short>(i);
        if (c >= 'a' && c <= 'z') f->has_lower = true;
        if (c >= 'A' && c <= 'Z') f->has_upper = true;
    }
}

// Leaves the file at its start, where the header reads begin. A failed seek or tell gives -1.
long file_size(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long n = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return n;
}

}  // namespace

// Computes 16807 * s mod 2147483647 without leaving 32 bits, since 2147483647 = 16807 * 127773 +
// 2836. For s = 127773, hi is 1 and lo is 0, so t is -2836 and becomes 2147480811. The state must
// start from 1 to 2147483646: 0 would give 2147483647 on every call.
std::int32_t em_fnt_random(std::int32_t* state) {
    const std::int32_t s = *state;
    const std::int32_t hi = s / 127773, lo = s % 127773;
    std::int32_t t = 16807 * lo - 2836 * hi;
    if (t <= 0) t += 2147483647;
    *state = t;
    return t;
}

// All or nothing: returns count, or 0 after a short read. A count of 0 also returns 0, so callers
// skip the call for an empty table.
long fileRead(void* buffer, std::size_t size, long count, std::FILE* file) {
    g_reads++;
    const std::size_t n = count > 0 ? std::fread(buffer, size, static_cast<std::size_t>(count), file) : 0;
    if (count >= 0 && n == static_cast<std::size_t>(count) && !std::ferror(file)) return count;
    log_report(100, "fileRead: Read error for read number %ld, i=%ld, n=%d.\n", g_reads, static_cast<long>(n),
               static_cast<int>(count));
    return 0;
}

// Zeroing the struct clears the pointers and counts together, but leaves lookup at 0 rather than
// the -1 that build_lookup uses for "no glyph".
void em_font_free(em_font* f) {
    DARA_FREE(f->kerns);
    DARA_FREE(f->glyphs);
    DARA_FREE(f->words);
    std::memset(f, 0, sizeof *f);
}

// Returns 0 when loaded, 1 when the file cannot be opened and 2 when its content is refused or
// memory runs out. The row's earlier font is dropped first, so after a failure the row holds an
// empty font.
int loadfnt(em_alias_row* row, const char* path) {
    // The sequence restarts for each file and must match the one em_fnt_write starts.
    std::int32_t seed = EM_FNT_SEED;
    em_font* f = &row->font;
    em_font_free(f);
    g_reads = 0;
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return 1;
    const auto fail = [&]() {
        em_font_free(f);
        std::fclose(file);
        return 2;
    };
    const long size = file_size(file);
    unsigned char h[EM_FNT_HEADER_BYTES];
    // Header as its twelve fields.
    static const int widths[12] = {2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int at = 0;
    for (int w : widths) {
        if (fileRead(h + at, static_cast<std::size_t>(w), 1, file) != 1) return fail();
        at += w;
    }
    const int glyphs = be16(h), kerns = be16(h + 2);
    const std::int32_t words = be32(h + 4);
    // Counts against what the file holds: a negative count, or one that
    // reaches past the end, refuses the file.
    const std::int64_t need = EM_FNT_HEADER_BYTES + std::int64_t{glyphs} * EM_FNT_GLYPH_BYTES +
                              std::int64_t{words} * 2 + std::int64_t{kerns} * EM_FNT_KERN_BYTES;
    // The sum is 64-bit, so a huge word count cannot wrap and pass. Bytes left over after the
    // tables are accepted.
    if (glyphs < 0 || kerns < 0 || words < 0 || size < 0 || need > size) {
        log_report(100, "loadfnt: %s: counts do not fit the file\n", path);
        return fail();
    }
    f->flags = static_cast<short>(be16(h + 8));
    f->cell_left = static_cast<short>(be16(h + 10));
    f->bottom_line = static_cast<short>(be16(h + 12));
    f->cell_right = static_cast<short>(be16(h + 14));
    f->top_line = static_cast<short>(be16(h + 16));
    f->cap_height = static_cast<short>(be16(h + 18));
    f->unused = static_cast<short>(be16(h + 20));
    f->pitch_top = static_cast<short>(be16(h + 22));
    f->pitch_bottom = static_cast<short>(be16(h + 24));

    // The extra byte keeps the request above zero for a font without glyphs, so a null result can
    // be taken as failure.
    f->glyphs = static_cast<em_glyph*>(DARA_ALOC(sizeof(em_glyph) * static_cast<std::size_t>(glyphs) + 1));
    if (!f->glyphs) {
        log_report(100, "loadfnt: malloc letter failed\n");
        return fail();
    }
    f->words = static_cast<short*>(DARA_ALOC(sizeof(short) * static_cast<std::size_t>(words) + 1));
    if (!f->words) {
        log_report(100, "loadfnt: malloc font failed\n");
        return fail();
    }
    if (kerns) {
        f->kerns = static_cast<em_kern*>(DARA_ALOC(sizeof(em_kern) * static_cast<std::size_t>(kerns)));
        if (!f->kerns) {
            log_report(100, "loadfnt: malloc kern failed\n");
            return fail();
        }
    }
    // One buffer serves the three tables in turn, sized for the largest.
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::max<std::int64_t>(
        {std::int64_t{glyphs} * EM_FNT_GLYPH_BYTES, std::int64_t{words} * 2, std::int64_t{kerns} * 4, 1})));

    if (glyphs && fileRead(raw.data(), EM_FNT_GLYPH_BYTES, glyphs, file) != glyphs) return fail();
    // Starting from 0 also refuses a negative first index. With 50 words, starts of 0, 20, 20, 50
    // pass, while 20 followed by 10 is refused.
    int previous = 0;
    for (int i = 0; i < glyphs; i++) {
        const unsigned char* p = raw.data() + std::size_t{12} * static_cast<std::size_t>(i);
        em_glyph& g = f->glyphs[i];
        g.code = p[0];
        g.unused = p[1];
        g.advance = static_cast<short>(be16(p + 2));
        g.unused2 = static_cast<short>(be16(p + 4));
        g.first_word = be32(p + 8);
        // The glyph's words run to the next glyph's first word: the indexes
        // must rise and stay inside the stroke words.
        if (g.first_word < previous || g.first_word > words) {
            log_report(100, "loadfnt: %s: glyph %d starts outside the stroke words\n", path, i);
            return fail();
        }
        previous = g.first_word;
    }
    if (words && fileRead(raw.data(), 2, words, file) != words) return fail();
    // Words must be taken in file order, as each uses up one random number. XOR undoes itself:
    // 0005 with 41A7 is stored as 41A2, and 41A2 with 41A7 gives 0005 again.
    for (std::int32_t i = 0; i < words; i++) {
        const int w = be16(raw.data() + std::size_t{2} * static_cast<std::size_t>(i));
        f->words[i] = static_cast<short>(w ^ (em_fnt_random(&seed) & 0xFFFF));
    }
    if (kerns && fileRead(raw.data(), 4, kerns, file) != kerns) return fail();
    for (int i = 0; i < kerns; i++) {
        const unsigned char* p = raw.data() + std::size_t{4} * static_cast<std::size_t>(i);
        // Kept unsigned, unlike be16: FF 01 is key 65281.
        f->kerns[i].key = static_cast<unsigned short>(p[0] << 8 | p[1]);
        f->kerns[i].advance = static_cast<short>(be16(p + 2));
    }
    // The counts are set once every table is filled, and before build_lookup, which loops over
    // glyph_count.
    f->glyph_count = glyphs;
    f->kern_count = kerns;
    f->word_count = words;
    build_lookup(f);
    std::fclose(file);
    return 0;
}

// Counts stop at 32767 because loadfnt reads them as signed 16-bit values.
int em_fnt_write(const char* path, const em_font* f) {
    if (!path || !f || f->glyph_count < 0 || f->glyph_count > 32767 || f->kern_count < 0 ||
        f->kern_count > 32767 || f->word_count < 0 || (f->glyph_count && !f->glyphs) ||
        (f->word_count && !f->words) || (f->kern_count && !f->kerns))
        return 1;
    std::vector<unsigned char> out;
    out.resize(EM_FNT_HEADER_BYTES + std::size_t{12} * static_cast<std::size_t>(f->glyph_count) +
               std::size_t{2} * static_cast<std::size_t>(f->word_count) +
               std::size_t{4} * static_cast<std::size_t>(f->kern_count));
    unsigned char* p = out.data();
    put16(p, f->glyph_count);
    put16(p + 2, f->kern_count);
    put32(p + 4, f->word_count);
    // The order must match the offsets loadfnt reads, from flags at byte 8 to pitch_bottom at byte
    // 24.
    const short header[9] = {f->flags,      f->cell_left, f->bottom_line, f->cell_right,  f->top_line,
                             f->cap_height, f->unused,    f->pitch_top,   f->pitch_bottom};
    for (int i = 0; i < 9; i++) put16(p + 8 + 2 * i, header[i]);
    p += EM_FNT_HEADER_BYTES;
    for (int i = 0; i < f->glyph_count; i++, p += 12) {
        const em_glyph& g = f->glyphs[i];
        p[0] = g.code;
        p[1] = g.unused;
        put16(p + 2, g.advance);
        put16(p + 4, g.unused2);
        p[6] = p[7] = 0;
        put32(p + 8, g.first_word);
    }
    std::int32_t seed = EM_FNT_SEED;
    for (int i = 0; i < f->word_count; i++, p += 2) put16(p, f->words[i] ^ (em_fnt_random(&seed) & 0xFFFF));
    for (int i = 0; i < f->kern_count; i++, p += 4) {
        put16(p, f->kerns[i].key);
        put16(p + 2, f->kerns[i].advance);
    }
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return 1;
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // The close comes before the test of ok, so the file is closed even after a short write. Its
    // result counts too, as buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && ok ? 0 : 1;
}
