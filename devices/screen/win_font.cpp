// Metafile font names as system faces: the weight and slant words at the end
// of a name, the aliases of the common PostScript and Hershey names, and the
// character set of the text's character set designation.
#include <cstring>
#include <string>

#include "devices/screen/win_text.h"
#include "interpreter/manager/dara_state.h"
#include "platform/fonts/fnt_font.h"

namespace {

struct weight_word {
    const char16_t* word;
    int weight;
};
const weight_word kWeights[] = {
    {u"thin", 100},   {u"extralight", 200}, {u"ultralight", 200}, {u"semilight", 200}, {u"light", 300},
    {u"normal", 400}, {u"regular", 400},    {u"medium", 500},     {u"semibold", 600},  {u"demibold", 600},
    {u"bold", 700},   {u"extrabold", 800},  {u"ultrabold", 800},  {u"heavy", 900},     {u"black", 900},
};

struct face_alias {
    const char16_t* prefix;
    const char16_t* face;
};
const face_alias kAliases[] = {
    {u"helvetica", u"Arial"},
    {u"courier", u"Courier New"},
    {u"timesroman", u"Times New Roman"},
    {u"times", u"Times New Roman"},
    {u"symbol", u"Symbol"},
    {u"ocrb", u"Ocr B"},
    {u"pipmonosansserif", u"Ocr B"},
    {u"hersheycartographicgreek", u"Hershey Cartographic Greek"},
    {u"hersheycartographicroman", u"Hershey Cartographic Roman"},
    {u"hersheycomplexcyrillic", u"Hershey Complex Cyrillic"},
    {u"hersheycomplexgreek", u"Hershey Complex Greek"},
    {u"hersheycomplexitalic", u"Hershey Complex Italic"},
    {u"hersheycomplexroman", u"Hershey Complex Roman"},
    {u"hersheycomplexscript", u"Hershey Complex Script"},
    {u"hersheyduplexroman", u"Hershey Duplex Roman"},
    {u"hersheygothicenglish", u"Hershey Gothic English"},
    {u"hersheygothicgerman", u"Hershey Gothic German"},
    {u"hersheygothicitalian", u"Hershey Gothic Italian"},
    {u"hersheysimplexgreek", u"Hershey Simplex Greek"},
    {u"hersheysimplexroman", u"Hershey Simplex Roman"},
    {u"hersheysimplexscript", u"Hershey Simplex Script"},
    {u"hersheytriplexitalic", u"Hershey Triplex Italic"},
    {u"hersheytriplexroman", u"Hershey Triplex Roman"},
};

bool is_alnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
bool starts_with_nocase(const char16_t* s, const char* prefix) {
    for (; *prefix; ++prefix, ++s)
        if (lower(*s) != static_cast<char16_t>(*prefix)) return false;
    return true;
}
bool ends_with(const std::u16string& s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
void copy_face(char16_t* out, const char16_t* face) {
    std::size_t i = 0;
    for (; face[i] && i + 1 < WIN_FACESIZE; i++) out[i] = face[i];
    out[i] = 0;
}

}  // namespace

int win_parse_font_name(const char16_t* name, char16_t* face, int* weight, int* italic) {
    *weight = 0;
    *italic = 0;
    face[0] = 0;
    if (!name) name = u"";
    // The part of the name that is matched.
    const char16_t* colon = name;
    while (*colon && *colon != u':') ++colon;
    const char16_t* part = name;
    if (*colon) {
        if (starts_with_nocase(name, "hershey"))
            part = colon;
        else if (starts_with_nocase(name, "nbs"))
            part = name + 3;
        else
            part = colon + 1;
    }
    std::u16string norm;
    for (const char16_t* p = part; *p; ++p)
        if (is_alnum(*p)) norm += lower(*p);

    std::size_t suffix = 0;
    if (norm.size() > 6 && ends_with(norm, u"italic")) {
        *italic = 1;
        suffix = 6;
    } else if (norm.size() > 7 && ends_with(norm, u"oblique")) {
        *italic = 1;
        suffix = 7;
    }
    // The weight word: of the words the text ends with, the longest (so that
    // "extrabold" is not read as "bold"); never the whole name.
    const std::u16string stem = norm.substr(0, norm.size() - suffix);
    std::size_t best = 0;
    for (const weight_word& w : kWeights) {
        const std::u16string_view word(w.word);
        if (word.size() < stem.size() && word.size() > best && ends_with(stem, word)) {
            best = word.size();
            *weight = w.weight;
        }
    }
    suffix += best;

    for (const face_alias& a : kAliases) {
        if (norm.rfind(a.prefix, 0) == 0) {
            copy_face(face, a.face);
            return 0;
        }
    }
    // The face from the name itself: letters and digits lower-cased, blanks,
    // '-' and '_' as blanks, up to the letters and digits of the stem.
    const std::size_t wanted = norm.size() - suffix;
    const char16_t* from = *colon ? colon + 1 : name;
    std::size_t kept = 0, n = 0;
    for (const char16_t* p = from; *p && kept < wanted && n + 1 < WIN_FACESIZE; ++p) {
        if (is_alnum(*p)) {
            face[n++] = lower(*p);
            kept++;
        } else if (*p == u' ' || *p == u'-' || *p == u'_') {
            face[n++] = u' ';
        }
    }
    face[n] = 0;
    return 0;
}

int win_charset(int type, const char16_t* designation) {
    if (!designation) return FNT_DEFAULT_CHARSET;
    const std::u16string_view d(designation);
    if (type == 0) {
        if (d == u"B") return FNT_ANSI_CHARSET;
        if (d == u"/0") return FNT_GREEK_CHARSET;
        if (d == u"/S" || d == u"*" || d == u"&") return FNT_SYMBOL_CHARSET;
        if (d == u"/1") return FNT_RUSSIAN_CHARSET;
    } else if (type == 1) {
        if (d == u"A") return FNT_ANSI_CHARSET;
    }
    return FNT_DEFAULT_CHARSET;
}

const char16_t* win_font_name(const dara_text_attr* rec) {
    // The name the text's font had when the text was made: a piece of a text
    // that APPEND TEXT completes keeps it when a FONT LIST comes in between.
    if (rec->font >= 1 && rec->font_entry) return rec->font_entry;
    const dara_attr_state* a = dara_cur_attr;
    if (!a || a->font_count <= 0) return rec->font_entry;
    return a->font_names[win_font_index(rec)];
}

int win_font_index(const dara_text_attr* rec) {
    const long index = rec->font >= 1 ? rec->font - 1L : 1L - rec->font;
    const int count = dara_cur_attr ? dara_cur_attr->font_count : 0;
    return index < count ? static_cast<int>(index) : 0;
}

int win_font_face(const dara_text_attr* rec, char16_t* face, int* weight, int* italic, int* char_set) {
    const char16_t* name = win_font_name(rec);
    *weight = 0;
    *italic = 0;
    if (!name || !name[0]) {
        copy_face(face, u"Arial");
    } else {
        const int status = win_parse_font_name(name, face, weight, italic);
        if (status != 0) return status;
        if (!face[0]) copy_face(face, u"Arial");
    }
    *char_set = win_charset(rec->charset_type, rec->charset_designation);
    return rec->charset_type == 4 ? 1 : 0;
}
