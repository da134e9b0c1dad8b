// Installed faces: names resolved through fontconfig to a font file and face
// index, and the faces opened with FreeType, cached and shared by the fonts
// made on them.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "platform/fonts/fnt_internal.h"

namespace fnt_detail {
namespace {

constexpr std::size_t kMaxResolved = 256;  // remembered name look-ups
constexpr std::size_t kMaxIdleFaces = 16;  // opened faces kept without a user

const char* const kGenericFamilies[] = {"sans-serif", "serif",     "monospace", "cursive",
                                        "fantasy",    "system-ui", "emoji",     "math"};

struct Engine {
    bool started = false;
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    // The first family each generic name expands to: where the fallbacks
    // that any name gets begin in a substituted family list.
    std::unordered_set<std::string> generic_heads;
    std::unordered_map<std::string, FntFaceInfo> resolved;
    // The last name looked up, as asked (a text drawn makes a font or two of
    // one name after another): its answer without the key of the map.
    struct LastResolve {
        bool valid = false;
        char16_t name[FNT_FACESIZE];
        int weight = 0, italic = 0, char_set = 0;
        FntFaceInfo info;
    } last;
    // The face found last, and what it was found by.
    Face* last_face = nullptr;
    std::string last_file;
    std::int32_t last_index = 0;
    std::map<std::string, std::unique_ptr<Face>> faces;
    std::uint64_t clock = 0;
    int fonts = 0;
    // The engine goes with the image that holds it: at the process's end, or
    // when a library carrying this module is unloaded, after which nothing
    // could reach the configuration to destroy it. Under fonts still alive the
    // engine is left as it is.
    ~Engine() {
        // The fonts kept after their release go first: they hold faces, and nothing else would free them.
        fnt_detail::drop_spare_fonts_locked();
        if (!started || fonts > 0) return;
        faces.clear();
        FT_Done_FreeType(library);  // also closes the faces still open
        FcConfigDestroy(config);
    }
};

Engine& engine() {
    static Engine e;
    return e;
}

// Family names compare as fontconfig compares them: without regard to ASCII
// case and blanks.
std::string family_key(const std::string& name) {
    std::string k;
    for (unsigned char c : name) {
        if (c == ' ') continue;
        k.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    }
    return k;
}

bool is_generic(const std::string& key) {
    for (const char* g : kGenericFamilies)
        if (key == family_key(g)) return true;
    return false;
}

// The family list of a pattern after the configuration's substitutions.
std::vector<std::string> families_of(FcPattern* p) {
    std::vector<std::string> out;
    FcChar8* s = nullptr;
    for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &s) == FcResultMatch; ++i)
        out.emplace_back(reinterpret_cast<const char*>(s));
    return out;
}

}  // namespace

int start_locked() {
    Engine& e = engine();
    if (e.started) return FNT_OK;
    if (FT_Init_FreeType(&e.library) != 0) {
        e.library = nullptr;
        log_report(300, "The font engine could not be started.\n");
        return FNT_ERR_ENGINE;
    }
    e.config = FcInitLoadConfigAndFonts();
    if (!e.config) {
        FT_Done_FreeType(e.library);
        e.library = nullptr;
        log_report(300, "The font configuration could not be loaded.\n");
        return FNT_ERR_ENGINE;
    }
    for (const char* g : kGenericFamilies) {
        FcPattern* p = FcPatternCreate();
        if (!p) continue;
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(g));
        FcConfigSubstitute(e.config, p, FcMatchPattern);
        for (const std::string& f : families_of(p)) {
            std::string k = family_key(f);
            if (!is_generic(k)) {
                e.generic_heads.insert(k);
                break;
            }
        }
        FcPatternDestroy(p);
    }
    e.started = true;
    return FNT_OK;
}

FcConfig* engine_config() {
    return engine().config;
}

namespace {

void copy16(char16_t* dst, std::size_t cap, const std::u16string& src) {
    std::size_t n = std::min(src.size(), cap - 1);
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst);
    dst[n] = 0;
}

const char* lang_for(int char_set) {
    switch (char_set) {
        case FNT_GREEK_CHARSET:
            return "el";
        case FNT_RUSSIAN_CHARSET:
            return "ru";
        case FNT_EASTEUROPE_CHARSET:
            return "pl";
        default:
            return nullptr;
    }
}

// The weight and slant of an installed face as fontconfig lists it (the
// matched pattern carries those asked for when the configuration simulates
// a style the face lacks).
void installed_style(const char* file, int index, int* weight, int* slant) {
    for (FcSetName which : {FcSetSystem, FcSetApplication}) {
        FcFontSet* set = FcConfigGetFonts(engine().config, which);
        for (int i = 0; set && i < set->nfont; ++i) {
            FcChar8* f = nullptr;
            int fi = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &f) != FcResultMatch ||
                std::strcmp(reinterpret_cast<const char*>(f), file) != 0)
                continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &fi);
            if (fi != index) continue;
            FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, slant);
            return;
        }
    }
}

// One look-up through fontconfig. `name` may be empty (the default face).
int match_locked(const std::string& name, const std::u16string& name16, int weight, bool italic, int char_set,
                 FntFaceInfo* out) {
    Engine& e = engine();
    FcPattern* p = FcPatternCreate();
    if (!p) return FNT_ERR_NOMEM;
    if (!name.empty()) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    if (const char* lang = lang_for(char_set))
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    FcConfigSubstitute(e.config, p, FcMatchPattern);
    FcDefaultSubstitute(p);

    // The families that stand for the name asked for: those before the
    // fallbacks that every name of its kind gets, and any the configuration
    // binds to it strongly (its metric-compatible aliases come first).
    std::unordered_set<std::string> same;
    std::string want = family_key(name);
    bool generic = want.empty() || is_generic(want);
    {
        FcPatternIter it;
        FcPatternIterStart(p, &it);
        bool in_head = true;
        std::size_t index = 0;
        for (bool ok = FcPatternIterIsValid(p, &it); ok; ok = FcPatternIterNext(p, &it)) {
            if (std::strcmp(FcPatternIterGetObject(p, &it), FC_FAMILY) != 0) continue;
            int n = FcPatternIterValueCount(p, &it);
            for (int i = 0; i < n; ++i, ++index) {
                FcValue v;
                FcValueBinding b;
                if (FcPatternIterGetValue(p, &it, i, &v, &b) != FcResultMatch || v.type != FcTypeString)
                    continue;
                std::string k = family_key(reinterpret_cast<const char*>(v.u.s));
                if (index > 0 && (is_generic(k) || e.generic_heads.count(k))) in_head = false;
                if (in_head || b != FcValueBindingWeak) same.insert(k);
            }
            break;
        }
    }

    FcResult r = FcResultNoMatch;
    FcPattern* m = FcFontMatch(e.config, p, &r);
    FcPatternDestroy(p);
    if (!m) return FNT_ERR_NOFACE;

    FcChar8* file = nullptr;
    int index = 0, fcweight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    int st = FNT_OK;
    if (FcPatternGetString(m, FC_FILE, 0, &file) != FcResultMatch ||
        std::strlen(reinterpret_cast<const char*>(file)) >= FNT_PATHSIZE) {
        st = FNT_ERR_NOFACE;
    } else {
        FcPatternGetInteger(m, FC_INDEX, 0, &index);
        FcPatternGetInteger(m, FC_WEIGHT, 0, &fcweight);
        FcPatternGetInteger(m, FC_SLANT, 0, &slant);
        installed_style(reinterpret_cast<const char*>(file), index, &fcweight, &slant);
        std::memset(out, 0, sizeof *out);
        std::strcpy(out->file, reinterpret_cast<const char*>(file));
        out->face_index = index;
        out->weight = FcWeightToOpenType(fcweight);
        if (out->weight <= 0) out->weight = FNT_FW_NORMAL;
        out->italic = slant != FC_SLANT_ROMAN;
        std::vector<std::string> fams = families_of(m);
        std::u16string family = fams.empty() ? std::u16string() : cvt_to_utf16(fams[0]);
        copy16(out->family, FNT_FAMILYSIZE, family);
        bool matches = !want.empty() && generic;
        if (!want.empty())
            for (const std::string& f : fams)
                if (same.count(family_key(f))) matches = true;
        out->matches_request = matches;
        copy16(out->face_name, FNT_FACESIZE, matches ? name16 : family);
        out->synthetic_bold = weight >= FNT_FW_SEMIBOLD && out->weight < FNT_FW_SEMIBOLD;
        out->synthetic_italic = italic && !out->italic;
    }
    FcPatternDestroy(m);
    return st;
}

std::u16string bounded16(const char16_t* s, std::size_t cap) {
    std::u16string out;
    if (s)
        for (std::size_t i = 0; i < cap && s[i]; ++i) out.push_back(s[i]);
    // Blanks around a face name are not part of it.
    std::size_t b = out.find_first_not_of(u' ');
    if (b == std::u16string::npos) return {};
    std::size_t t = out.find_last_not_of(u' ');
    return out.substr(b, t - b + 1);
}

void close_face(Face* f) {
    if (f->face) FT_Done_Face(f->face);
    f->face = nullptr;
}

// Closes idle faces beyond the allowance, least recently used first.
void trim_idle_locked(std::size_t keep) {
    Engine& e = engine();
    for (;;) {
        std::size_t idle = 0;
        auto oldest = e.faces.end();
        for (auto it = e.faces.begin(); it != e.faces.end(); ++it) {
            if (it->second->users > 0) continue;
            ++idle;
            if (oldest == e.faces.end() || it->second->last_use < oldest->second->last_use) oldest = it;
        }
        if (idle <= keep) return;
        if (e.last_face == oldest->second.get()) e.last_face = nullptr;
        close_face(oldest->second.get());
        e.faces.erase(oldest);
    }
}

}  // namespace

std::mutex& module_lock() {
    static std::mutex m;
    return m;
}

void font_count_locked(int delta) {
    engine().fonts += delta;
}

int resolve_locked(const char16_t* face_name, int weight, int italic, int char_set, FntFaceInfo* out) {
    if (!out) return FNT_ERR_ARG;
    int st = start_locked();
    if (st != FNT_OK) return st;
    Engine& e = engine();
    if (weight <= 0) weight = FNT_FW_NORMAL;
    weight = std::clamp(weight, 1, 1000);
    italic = italic ? 1 : 0;
    // The name as asked, up to its terminator or the end of the array, the rest zero.
    char16_t asked[FNT_FACESIZE] = {};
    for (std::size_t i = 0; face_name && i < FNT_FACESIZE && face_name[i]; ++i) asked[i] = face_name[i];
    Engine::LastResolve& last = e.last;
    if (face_name && last.valid && last.weight == weight && last.italic == italic &&
        last.char_set == char_set && std::memcmp(last.name, asked, sizeof asked) == 0) {
        *out = last.info;
        return FNT_OK;
    }
    const auto remember = [&](const FntFaceInfo& info) {
        if (!face_name) return;
        std::memcpy(last.name, asked, sizeof asked);
        last.weight = weight, last.italic = italic, last.char_set = char_set;
        last.info = info;
        last.valid = true;
    };
    std::u16string name16 = bounded16(face_name, FNT_FACESIZE);
    std::string name = cvt_to_utf8(name16);
    const char* lang = lang_for(char_set);
    std::string key = name + '\n' + std::to_string(weight) + (italic ? "i" : "r") + (lang ? lang : "");
    auto hit = e.resolved.find(key);
    if (hit != e.resolved.end()) {
        *out = hit->second;
        remember(*out);
        return FNT_OK;
    }
    st = match_locked(name, name16, weight, italic != 0, char_set, out);
    if (st != FNT_OK) return st;
    if (e.resolved.size() >= kMaxResolved) e.resolved.clear();
    e.resolved.emplace(key, *out);
    remember(*out);
    return FNT_OK;
}

int face_acquire_locked(const FntFaceInfo& info, Face** out) {
    int st = start_locked();
    if (st != FNT_OK) return st;
    Engine& e = engine();
    if (e.last_face && e.last_index == info.face_index && e.last_file == info.file) {
        Face* f = e.last_face;
        f->users++;
        f->last_use = ++e.clock;
        *out = f;
        return FNT_OK;
    }
    std::string key = std::string(info.file) + '\n' + std::to_string(info.face_index);
    auto it = e.faces.find(key);
    if (it == e.faces.end()) {
        FT_Face face = nullptr;
        if (FT_New_Face(e.library, info.file, info.face_index, &face) != 0) return FNT_ERR_NOFACE;
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
            FT_Done_Face(face);
            return FNT_ERR_NOFACE;
        }
        auto f = std::make_unique<Face>();
        static std::uint64_t serials = 0;
        f->face = face;
        f->key = key;
        f->serial = ++serials;
        f->os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        f->hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        f->post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
        for (int i = 0; i < face->num_charmaps; ++i) {
            FT_CharMap cm = face->charmaps[i];
            if (cm->encoding == FT_ENCODING_UNICODE) {
                // The full-range table (encoding 10) wins over the 16-bit one.
                if (!f->unicode || cm->encoding_id == 10) f->unicode = cm;
            } else if (cm->encoding == FT_ENCODING_MS_SYMBOL) {
                if (!f->symbol) f->symbol = cm;
            }
        }
        trim_idle_locked(kMaxIdleFaces - 1);
        it = e.faces.emplace(key, std::move(f)).first;
    }
    Face* f = it->second.get();
    f->users++;
    f->last_use = ++e.clock;
    e.last_face = f;
    e.last_file = info.file;
    e.last_index = info.face_index;
    *out = f;
    return FNT_OK;
}

void face_release_locked(Face* face) {
    if (!face) return;
    if (face->users > 0) face->users--;
    trim_idle_locked(kMaxIdleFaces);
}

}  // namespace fnt_detail

#if defined(__SANITIZE_ADDRESS__)
// fontconfig 2.14 loses a few blocks while it parses its configuration files,
// once per configuration loaded; the leak checker is told to let them be.
// Weak, so that a program with suppressions of its own keeps them.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

int fnt_resolve(const char16_t* face_name, int weight, int italic, int char_set, FntFaceInfo* out) {
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return fnt_detail::resolve_locked(face_name, weight, italic, char_set, out);
}

void fnt_release_all() {
    using namespace fnt_detail;
    std::lock_guard<std::mutex> g(module_lock());
    Engine& e = engine();
    drop_spare_fonts_locked();
    e.resolved.clear();
    e.last.valid = false;
    trim_idle_locked(0);
    if (e.fonts > 0 || !e.faces.empty() || !e.started) return;
    FT_Done_FreeType(e.library);
    e.library = nullptr;
    FcConfigDestroy(e.config);
    e.config = nullptr;
    e.generic_heads.clear();
    e.started = false;
}

int fnt_live_fonts() {
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return fnt_detail::engine().fonts;
}

int fnt_open_faces() {
    std::lock_guard<std::mutex> g(fnt_detail::module_lock());
    return static_cast<int>(fnt_detail::engine().faces.size());
}
