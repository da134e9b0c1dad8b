// The font alias table of the stroke-font text: "alias.fnt" from the font
// path or the built-in rows, metafile font names scored against the rows'
// names, and the per-picture font index cache.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/dara_findfile.h"
#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_stroke.h"

namespace {

struct builtin_row {
    const char* font_name;
    const char* file_name;
};

// Row 0 holds the decoration words, which count less when names are
// compared; it is never selected. Row 1 is the default font.
const builtin_row kBuiltin[] = {
    {"nbs hershey adobe italic bold oblique bolditalic boldoblique", "dummy.fnt"},
    {"NBS HERSHEY:SIMPLEX_ROMAN", "hsimpr.fnt"},
    {"Times-Roman", "time.fnt"},
    {"Times-Italic", "timei.fnt"},
    {"Times-Bold", "timeb.fnt"},
    {"Times-BoldItalic", "timebi.fnt"},
    {"Times-Bold-Italic", "timebi.fnt"},
    {"Helvetica", "helv.fnt"},
    {"Helvetica-Oblique", "helvi.fnt"},
    {"Helvetica-Italic", "helvi.fnt"},
    {"Helvetica-Bold", "helvb.fnt"},
    {"Helvetica-BoldOblique", "helvbi.fnt"},
    {"Helvetica-Bold-Oblique", "helvbi.fnt"},
    {"Helvetica-BoldItalic", "helvbi.fnt"},
    {"Helvetica-Bold-Italic", "helvbi.fnt"},
    {"Courier", "cour.fnt"},
    {"Courier-Bold", "courb.fnt"},
    {"Courier-Italic", "couri.fnt"},
    {"Courier-BoldItalic", "courbi.fnt"},
    {"Courier-Bold-Italic", "courbi.fnt"},
    {"Symbol", "symb.fnt"},
    {"NBS HERSHEY:CARTOGRAPHIC_ROMAN", "hcartr.fnt"},
    {"NBS HERSHEY:CARTOGRAPHIC_GREEK", "hcartg.fnt"},
    {"NBS HERSHEY:SIMPLEX_GREEK", "hsimpg.fnt"},
    {"NBS HERSHEY:SIMPLEX_SCRIPT", "hsimps.fnt"},
    {"NBS HERSHEY:COMPLEX_ROMAN", "hcompr.fnt"},
    {"NBS HERSHEY:COMPLEX_GREEK", "hcompg.fnt"},
    {"NBS HERSHEY:COMPLEX_SCRIPT", "hcomps.fnt"},
    {"NBS HERSHEY:COMPLEX_ITALIC", "hcompi.fnt"},
    {"NBS HERSHEY:COMPLEX_CYRILLIC", "hcompc.fnt"},
    {"NBS HERSHEY:DUPLEX_ROMAN", "hdupr.fnt"},
    {"NBS HERSHEY:TRIPLEX_ROMAN", "htripr.fnt"},
    {"NBS HERSHEY:TRIPLEX_ITALIC", "htripi.fnt"},
    {"NBS HERSHEY:GOTHIC_GERMAN", "hgothg.fnt"},
    {"NBS HERSHEY:GOTHIC_ENGLISH", "hgothe.fnt"},
    {"NBS HERSHEY:GOTHIC_ITALIAN", "hgothi.fnt"},
    {"OCRB", "ocrb.fnt"},
    {"PipMonoSansSerif", "mono.fnt"},
    {"pip_mono_sans_serif", "mono.fnt"},
};
constexpr int kBuiltinLast = static_cast<int>(sizeof kBuiltin / sizeof kBuiltin[0]) - 1;

constexpr int kMaxWords = 10;
constexpr std::size_t kMaxWordLength = 99;
constexpr std::size_t kMaxLine = 65536;  // longer "alias.fnt" lines are cut there
constexpr int kMaxRows = 1024;           // "alias.fnt" rows past this are not read
constexpr int kCacheSize = 256;

em_alias_row* g_table = nullptr;
int g_last = 0;                                  // 0: not loaded
em_alias_row g_in_place[kBuiltinLast + 1] = {};  // when even the built-in copy fails
int g_cache[kCacheSize + 1] = {};                // row of font index 1 to 256
// Indexes outside 1 to 256 (0 among them, the interpreter's "not set") are
// kept beside the table, a few per picture, so that they too are mapped and
// warned about once.
constexpr std::size_t kOtherIndexes = 16;
struct other_index {
    int index;
    int row;
};
other_index g_other[kOtherIndexes] = {};
std::size_t g_other_count = 0;
bool g_path_warning = true;

void free_rows(em_alias_row* rows, int count) {
    for (int i = 0; i < count; i++) {
        DARA_FREE(rows[i].font_name);
        DARA_FREE(rows[i].file_name);
        em_font_free(&rows[i].font);
    }
}

void use_builtin() {
    const std::size_t n = kBuiltinLast + 1;
    g_table = static_cast<em_alias_row*>(DARA_ALOC(sizeof(em_alias_row) * n));
    bool ok = g_table != nullptr;
    if (ok) {
        std::memset(g_table, 0, sizeof(em_alias_row) * n);
        for (std::size_t i = 0; i < n && ok; i++) {
            g_table[i].font_name = DARA_STRDUP(kBuiltin[i].font_name);
            g_table[i].file_name = DARA_STRDUP(kBuiltin[i].file_name);
            ok = g_table[i].font_name && g_table[i].file_name;
        }
        if (!ok) {
            free_rows(g_table, static_cast<int>(n));
            DARA_FREE(g_table);
        }
    }
    if (!ok) {
        log_report(300,
                   "*** Warning: cannot allocated any memory for the font alias table,\n"
                   "             using internal default font alias table.\n");
        for (std::size_t i = 0; i < n; i++) {
            em_font_free(&g_in_place[i].font);
            g_in_place[i].font_name = const_cast<char*>(kBuiltin[i].font_name);
            g_in_place[i].file_name = const_cast<char*>(kBuiltin[i].file_name);
        }
        g_table = g_in_place;
    }
    g_last = kBuiltinLast;
}

// One whole line (without its line feed) into `line`; false at the end of
// the file or at a line that begins with a NUL character.
bool read_line(std::FILE* f, std::string* line) {
    line->clear();
    int c = std::fgetc(f);
    if (c == EOF || c == 0) return false;
    while (c != EOF && c != '\n') {
        if (line->size() < kMaxLine) line->push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    return true;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads "alias.fnt": each line that is not a comment or blank is a row, up
// to kMaxRows rows. The rows grow by doubling, so that a long file is read in
// time linear in its length.
void read_alias_file(std::FILE* f) {
    em_alias_row* rows = nullptr;
    int count = 0, capacity = 0;
    std::string line;
    while (count < kMaxRows && read_line(f, &line)) {
        if (!line.empty() && line[0] == '#') continue;
        while (!line.empty() && blank(line.back())) line.pop_back();
        std::size_t i = 0;
        while (i < line.size() && blank(line[i])) i++;
        if (i == line.size()) continue;  // blank
        const std::size_t name_end = line.find_first_of(" \t", i);
        const std::string file =
            line.substr(i, name_end == std::string::npos ? std::string::npos : name_end - i);
        std::size_t j = name_end == std::string::npos ? line.size() : name_end;
        while (j < line.size() && blank(line[j])) j++;
        const std::string font = line.substr(j);

        if (count == capacity) {
            const int more = std::min(capacity ? 2 * capacity : 8, kMaxRows);
            const std::size_t bytes = sizeof(em_alias_row) * static_cast<std::size_t>(more);
            auto* grown = static_cast<em_alias_row*>(rows ? DARA_RALOC(rows, bytes) : DARA_ALOC(bytes));
            if (!grown) {
                if (!rows) {
                    log_report(100,
                               "*** Warning: cannot allocated any memory for the font alias table,\n"
                               "             using internal default font alias table.\n");
                } else {
                    log_report(100,
                               "*** Warning: cannot allocate additional memory for the font alias table,\n"
                               "             last entry stored \"%s\", continuing with partial table.\n",
                               rows[count - 1].font_name ? rows[count - 1].font_name : "");
                }
                break;
            }
            rows = grown;
            capacity = more;
        }
        em_alias_row& r = rows[count];
        std::memset(&r, 0, sizeof r);
        count++;
        r.font_name = DARA_STRDUP(font.c_str());
        r.file_name = DARA_STRDUP(file.c_str());
        if (!r.font_name || !r.file_name) {
            free_rows(&r, 1);
            count--;
            break;
        }
    }
    if (count == kMaxRows && read_line(f, &line))
        log_report(100, "*** Warning: the font alias table holds more than %d rows: the rest are not read.\n",
                   kMaxRows);
    if (count >= 2) {
        g_table = rows;
        g_last = count - 1;
        return;
    }
    free_rows(rows, count);
    DARA_FREE(rows);
}

void load_table(const char* font_path) {
    char path[4096];
    if (font_path && *font_path && find_file_on_path("alias.fnt", font_path, path, sizeof path)) {
        if (std::FILE* f = std::fopen(path, "r")) {
            read_alias_file(f);
            std::fclose(f);
        }
    }
    if (g_last < 1) use_builtin();
    for (int i = 0; i <= g_last; i++) std::memset(&g_table[i].font, 0, sizeof g_table[i].font);
}

// Splits a name into at most kMaxWords words of at most kMaxWordLength
// letters and digits, lower-cased. A separator opens a new word after a
// non-empty one, so a trailing separator leaves an empty last word and an
// empty name is one empty word.
int split_words(const char* name, std::string words[kMaxWords]) {
    int n = 0;
    std::string cur;
    for (const char* p = name ? name : ""; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 128 && std::isalnum(c)) {
            if (cur.size() < kMaxWordLength) cur.push_back(static_cast<char>(std::tolower(c)));
        } else if (!cur.empty()) {
            if (n < kMaxWords) words[n++] = cur;
            cur.clear();
        }
    }
    if (n < kMaxWords) words[n++] = cur;
    return n;
}

}  // namespace

std::string em_narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; p && *p; p++) out.push_back(*p > 255 ? '?' : static_cast<char>(*p));
    return out;
}

int em_font_name_score(const char* a, const char* b) {
    std::string wa[kMaxWords], wb[kMaxWords];
    const int na = split_words(a, wa), nb = split_words(b, wb);
    const char* decoration =
        g_table && g_last >= 1 && g_table[0].font_name ? g_table[0].font_name : kBuiltin[0].font_name;
    int common = 0, in_place = 0, decorations = 0;
    for (int k = 0; k < na; k++) {
        for (int m = 0; m < nb; m++) {
            if (wa[k] != wb[m]) continue;
            common++;
            if (m == k) in_place++;
            if (std::strstr(decoration, wa[k].c_str())) decorations++;
            break;
        }
    }
    if (na == nb && in_place == na) return 0x7FFFFFFF;
    if (na == nb && common == na) return 0x7FFFFFFE;
    if (common - decorations > 0) return 100 * common - 99 * decorations;
    return 0;
}

int em_mapfnts(const char* font_path, const char16_t* name) {
    const std::string wanted = em_narrow(name);
    if (g_last < 1) load_table(font_path);
    if (wanted.empty()) return 1;
    int best = 0, best_row = 0;
    for (int row = 1; row <= g_last; row++) {
        const int score = em_font_name_score(wanted.c_str(), g_table[row].font_name);
        if (score > best) {
            best = score;
            best_row = row;
        }
        if (score == 0x7FFFFFFF) break;
    }
    return best > 0 ? best_row : 0;
}

em_alias_row* em_alias_table_row(int row) {
    return g_table && row >= 0 && row <= g_last ? &g_table[row] : nullptr;
}

int em_alias_table_last() {
    return g_last;
}

void em_mapfnts_reset() {
    em_gentext_free_buffer();
    if (g_table == g_in_place) {
        for (em_alias_row& r : g_in_place) em_font_free(&r.font);
    } else if (g_table) {
        free_rows(g_table, g_last + 1);
        DARA_FREE(g_table);
    }
    g_table = nullptr;
    g_last = 0;
    for (int& e : g_cache) e = 0;
    g_other_count = 0;
    g_path_warning = true;
}

int em_font_cache_get(int index) {
    if (index >= 1 && index <= kCacheSize) return g_cache[index];
    for (std::size_t i = 0; i < g_other_count; i++)
        if (g_other[i].index == index) return g_other[i].row;
    return 0;
}

void em_font_cache_set(int index, int row) {
    if (index >= 1 && index <= kCacheSize) {
        g_cache[index] = row;
        return;
    }
    for (std::size_t i = 0; i < g_other_count; i++)
        if (g_other[i].index == index) {
            g_other[i].row = row;
            return;
        }
    if (g_other_count < kOtherIndexes) g_other[g_other_count++] = {index, row};
}

bool em_font_path_warning_take() {
    const bool was = g_path_warning;
    g_path_warning = false;
    return was;
}
