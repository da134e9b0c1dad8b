// FONT LIST with the font substitution file "font_subs.cfg", CHARACTER SET
// LIST, and the release of the font names and the font engine at END
// METAFILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_findfile.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "interpreter/attributes/dara_attr.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"
#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_decode_util.h"

namespace {

// The limit applies to each section separately, so 256 face names and 256 family names can be
// held.
constexpr int kMaxSubstitutions = 256;
constexpr int kLineUnits = 256;

// Clear text is judged by remaining items and data, and the byte count asked for is ignored; in
// the other encodings at least that many bytes must be left.
bool more_data(const dara_item* item, long bytes) {
    if (!item || !item->cursor) return false;
    if (item->encoding == DARA_CLEAR_TEXT) return item->count > 0 && dara_data_left(item) > 0;
    return dara_data_left(item) >= bytes;
}

// Letters and digits: ASCII, and the letters of the Latin, Greek and
// Cyrillic blocks (everything from U+00C0 below U+2000 but the two signs).
bool is_key_char(char16_t c) {
    if (c < 0x80) return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7;
}
// Shifts ASCII and Latin-1 capitals only, so U+00C9 becomes U+00E9. Greek and Cyrillic letters
// keep their case and match only when written alike.
char16_t lower(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    return c;
}

// Letters and digits only, lower-cased: the key under which names are compared.
std::u16string name_key(const char16_t* s) {
    std::u16string k;
    for (; s && *s; ++s)
        if (is_key_char(*s)) k += lower(*s);
    return k;
}

std::string narrow(const std::u16string& s) {
    return cvt_to_utf8(s);
}

struct substitutions {
    std::vector<std::pair<std::u16string, std::u16string>> faces;
    std::vector<std::pair<std::u16string, std::u16string>> families;
};

// One line of the file: false when the reading is to stop.
bool parse_line(std::u16string line, substitutions* subs, bool* family_section) {
    // Only the end of the line is trimmed, so a '#' or a section heading counts only in the first
    // column.
    while (!line.empty() &&
           (line.back() == u'\n' || line.back() == u'\r' || line.back() == u' ' || line.back() == u'\t'))
        line.pop_back();
    if (line.empty() || line[0] == u'#') return true;
    if (line.rfind(u"facenames:", 0) == 0) {
        *family_section = false;
        return true;
    }
    if (line.rfind(u"familynames:", 0) == 0) {
        *family_section = true;
        return true;
    }
    // The first '=' divides the line; any later one belongs to the value.
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) {
        log_report(300, "Syntax error in \"font_subs.cfg\" (missing =) at %s\n", narrow(line).c_str());
        return true;
    }
    auto& section = *family_section ? subs->families : subs->faces;
    if (section.size() >= kMaxSubstitutions) {
        log_report(300, "Max font substitions exceeded \"font_subs.cfg\" at %s\n", narrow(line).c_str());
        // A full section ends the reading of the whole file, whereas a line without '=' is merely
        // reported and passed over.
        return false;
    }
    std::u16string key = name_key(line.substr(0, eq).c_str());
    std::u16string value;
    if (*family_section) {
        value = name_key(line.substr(eq + 1).c_str());
    } else {
        // A blank right after the '=' is dropped while the key and its
        // separator are as long as the text before the '='.
        std::size_t written = key.size() + 1;
        // In "Arial = Helvetica" the '=' is at 6 and the key "arial" makes written 6, so the blank
        // is dropped. Dropping does not advance written, so further blanks there go too; 'H' makes
        // it 7 and later blanks stay.
        for (std::size_t i = eq + 1; i < line.size(); i++) {
            if (line[i] == u' ' && written == eq) continue;
            value += line[i];
            written++;
        }
    }
    section.emplace_back(std::move(key), std::move(value));
    return true;
}

// Reads "font_subs.cfg": UTF-16 little-endian after the byte order mark
// FF FE, otherwise 8-bit text in the current multibyte coding.
void read_substitutions(const char* path, substitutions* subs) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return;
    bool family = false;
    // A file shorter than two bytes gives EOF here and takes the 8-bit branch.
    int c0 = std::fgetc(f), c1 = std::fgetc(f);
    if (c0 == 0xFF && c1 == 0xFE) {
        std::u16string line;
        bool going = true;
        while (going) {
            const int lo = std::fgetc(f);
            const int hi = lo == EOF ? EOF : std::fgetc(f);
            if (hi == EOF) {
                // The last line may lack its line feed. A single odd byte at the end of the file
                // is discarded.
                if (!line.empty()) parse_line(line, subs, &family);
                break;
            }
            const auto ch = static_cast<char16_t>(lo | (hi << 8));
            line += ch;
            // A line that reaches 255 units is parsed as it stands, and the rest is treated as a
            // new line, much as fgets does in the other branch.
            if (ch == u'\n' || line.size() >= kLineUnits - 1) {
                going = parse_line(line, subs, &family);
                line.clear();
            }
        }
    } else {
        // Returns the two bytes taken for the byte order mark test to the text.
        std::rewind(f);
        char buf[kLineUnits];
        while (std::fgets(buf, sizeof buf, f)) {
            std::u16string line;
            // The converted string belongs to this function, which copies it and releases it with
            // free.
            if (char16_t* wide = cvt_mb_to_wide(buf)) {
                line = wide;
                std::free(wide);
            } else {
                // Not valid in the current coding: one character per byte.
                for (const char* s = buf; *s; ++s)
                    line += static_cast<char16_t>(static_cast<unsigned char>(*s));
            }
            if (!parse_line(line, subs, &family)) break;
        }
    }
    std::fclose(f);
}

}  // namespace

int dara_fontlist(dara_item* item, int length) {
    (void)length;
    dara_attr_state* a = dara_cur_attr;
    if (!a) return DARA_ST_NOT_OPEN;
    // The new list replaces the old one entirely, so the old names go first, even if the item then
    // yields none.
    for (char16_t*& name : a->font_names) DARA_FREE(name);
    a->font_count = 0;

    substitutions subs;
    // The file is read anew for each FONT LIST. If it is not found, the substitutions stay empty
    // and the names are used as given.
    if (a->font_path && a->font_path[0]) {
        char path[4096];
        if (find_file_on_path("font_subs.cfg", a->font_path, path, sizeof path))
            read_substitutions(path, &subs);
    }

    std::vector<char16_t> buffer(512);
    int n = 0;
    dara_item* cursor = item;
    while (n < DARA_MAX_FONTS && more_data(cursor, 1)) {
        buffer[0] = 0;
        const int status = dara_d_s(&cursor, buffer.data(), 511, &dara_ds.str_coding);
        // These two statuses end the list without counting an entry. Any other nonzero status
        // still keeps the name just read and stops after it.
        if (status == -1 || status == -2) break;
        const char16_t* name = buffer.data();
        if (name[0]) {
            const std::u16string key = name_key(name);
            // The first entry in file order wins, so a later duplicate has no effect. The
            // replacement name is taken as written in the file, not as a key.
            for (const auto& entry : subs.faces) {
                if (entry.first == key) {
                    name = entry.second.c_str();
                    break;
                }
            }
            // Without memory for the copy the index keeps an empty entry.
            a->font_names[n] = DARA_WCSDUP(name);
        }
        // Counts empty names as well, so that the position in the array stays the position in the
        // list.
        n++;
        if (status != 0) break;
    }
    a->font_count = n;
    return 0;
}

int dara_charsetlist(dara_item* item, int length, dara_charset* table, int* coding) {
    (void)length;
    if (!table) return 0;
    // The table must have 8 entries. All are cleared first, and type -1 marks those the list does
    // not fill.
    for (int i = 0; i < 8; i++) {
        DARA_FREE(table[i].designation);
        table[i].type = -1;
        table[i].coding = 0;
    }
    std::vector<char16_t> buffer(257);
    dara_item* cursor = item;
    for (int n = 0; n < 8 && more_data(cursor, 2); n++) {
        int type = 0;
        if (!dara_d_e(&cursor, &type, 1, 0)) break;
        // An entry needs both its type and its string; a type with nothing after it leaves the
        // entry at -1.
        if (!more_data(cursor, 1)) break;
        buffer[0] = 0;
        const int status = dara_d_s(&cursor, buffer.data(), 256, coding);
        if (status == -1 || status == -2) break;
        dara_charset& e = table[n];
        // An unknown type is taken as 0 and its designation is still stored.
        e.type = type >= 0 && type <= 4 ? type : 0;
        e.designation = DARA_WCSDUP(buffer.data());
        e.coding = DARA_CODING_BYTE;
        // For type 4 the last character of the designation selects the coding: 'I' gives UTF-8,
        // 'L' or 'E' gives UTF-16 big-endian, and anything else stays with bytes.
        if (e.type == 4 && e.designation && e.designation[0]) {
            std::size_t len = 0;
            while (e.designation[len]) len++;
            const char16_t last = e.designation[len - 1];
            if (last == u'L' || last == u'E') e.coding = DARA_CODING_UTF16BE;
            if (last == u'I') e.coding = DARA_CODING_UTF8;
        }
        if (status != 0) break;
    }
    return 0;
}

// Pending text is dropped first, then the names, then the font engine. Without a current attribute
// state the first and last steps still run.
void dara_release_fonts() {
    dara_text_drop_pending(nullptr);
    if (dara_attr_state* a = dara_cur_attr) {
        for (char16_t*& name : a->font_names) DARA_FREE(name);
        a->font_count = 0;
    }
    em_ttf_release();
}
