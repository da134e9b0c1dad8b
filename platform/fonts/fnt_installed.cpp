// The list of installed faces: fontconfig's TrueType and OpenType fonts, in
// place of the system's register of installed fonts.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "platform/fonts/fnt_internal.h"

namespace {

// Takes the pattern's first value of `object`, cut to cap - 1 units so that the terminator fits;
// `cap` must be at least 1, since cap - 1 would wrap at 0. A property the pattern lacks gives an
// empty name.
void copy_name(char16_t* dst, std::size_t cap, FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    std::u16string name;
    if (FcPatternGetString(p, object, 0, &s) == FcResultMatch)
        name = cvt_to_utf16(reinterpret_cast<const char*>(s));
    const std::size_t n = std::min(name.size(), cap - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), dst);
    dst[n] = 0;
}

}  // namespace

// Gathers the faces into a vector under the module lock, then sorts and visits them once the lock
// is gone: it is a plain std::mutex, so a visitor calling back into the module would otherwise
// block on it. The face handed to `visit` lives in that local vector and must be copied to be
// kept.
int fnt_installed_faces(int (*visit)(const FntInstalledFace* face, void* context), void* context) {
    if (!visit) return FNT_ERR_ARG;
    std::vector<FntInstalledFace> faces;
    {
        std::lock_guard<std::mutex> g(fnt_detail::module_lock());
        const int st = fnt_detail::start_locked();
        if (st != FNT_OK) return st;
        // An empty pattern matches every font; the object set names the properties the listed
        // patterns carry.
        FcPattern* all = FcPatternCreate();
        FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_FONTFORMAT, nullptr);
        FcFontSet* set = all && os ? FcFontList(fnt_detail::engine_config(), all, os) : nullptr;
        if (os) FcObjectSetDestroy(os);
        if (all) FcPatternDestroy(all);
        if (!set) return FNT_ERR_NOMEM;
        try {
            for (int i = 0; i < set->nfont; ++i) {
                FcPattern* p = set->fonts[i];
                FcChar8* file = nullptr;
                FcChar8* format = nullptr;
                int index = 0;
                if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
                if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
                const char* fmt = reinterpret_cast<const char*>(format);
                // TrueType outlines, and OpenType files with PostScript outlines.
                if (std::strcmp(fmt, "TrueType") != 0 && std::strcmp(fmt, "CFF") != 0) continue;
                FcPatternGetInteger(p, FC_INDEX, 0, &index);
                // The upper 16 bits name an instance of a variable font.
                if (index < 0 || index > 0xFFFF) continue;
                // Skipped rather than cut, as a shortened path would not name this file; 4095
                // bytes is the longest that fits.
                if (std::strlen(reinterpret_cast<const char*>(file)) >= FNT_PATHSIZE) continue;
                FntInstalledFace f;
                std::memset(&f, 0, sizeof f);
                std::strcpy(f.file, reinterpret_cast<const char*>(file));
                f.face_index = index;
                copy_name(f.family, FNT_FAMILYSIZE, p, FC_FAMILY);
                copy_name(f.style, FNT_FAMILYSIZE, p, FC_STYLE);
                faces.push_back(f);
            }
        } catch (...) {
            // The set is a plain C object that no destructor frees, so an exception from the loop
            // must release it here.
            FcFontSetDestroy(set);
            return FNT_ERR_NOMEM;
        }
        FcFontSetDestroy(set);
    }
    std::sort(faces.begin(), faces.end(), [](const FntInstalledFace& a, const FntInstalledFace& b) {
        const int c = std::strcmp(a.file, b.file);
        return c != 0 ? c < 0 : a.face_index < b.face_index;
    });
    for (const FntInstalledFace& f : faces)
        if (visit(&f, context) != 0) break;
    return FNT_OK;
}
