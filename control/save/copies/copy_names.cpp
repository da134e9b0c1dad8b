/*
 * Finds a free numbered name for a copy by testing names in the folder one after the other, and
 * takes the extension off a path. Nothing is created, so the answer is a name and not a reserved
 * file.
 */
#include "control/save/copies/copy_names.h"

#include <filesystem>
#include <system_error>

#include "base/dara_cvt.h"

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as taken.
bool exists_in(const std::u16string& folder, const std::u16string& name) {
    std::error_code ec;
    std::filesystem::path p = folder.empty() ? std::filesystem::path(cvt_to_utf8(name))
                                             : std::filesystem::path(cvt_to_utf8(folder)) / cvt_to_utf8(name);
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::u16string copy_extension(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::size_t dot = path.rfind(u'.');
    // In a.b/c the last dot lies before the slash, so the answer is empty.
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::u16string MakeTileFileName(const std::u16string& path, const std::u16string& extension,
                                const std::u16string& folder, bool* all_taken) {
    std::u16string base = path;
    const std::size_t slash = base.find_last_of(u"\\/");
    if (slash != std::u16string::npos) base.erase(0, slash + 1);
    const std::size_t dot = base.rfind(u'.');
    // Only the last extension goes: plans/site.v2.tif leaves site.v2, and the first name tried for
    // cgm is site.v2_1.cgm.
    if (dot != std::u16string::npos) base.erase(dot);
    if (all_taken) *all_taken = false;
    std::u16string candidate;
    for (int n = 1; n <= 999; ++n) {
        const std::u16string stem = base + u"_" + cvt_to_utf16(std::to_string(n));
        if (!extension.empty()) {
            candidate = stem + u"." + extension;
            if (!exists_in(folder, candidate)) return candidate;
        } else {
            candidate = stem + u".cgm";
            if (!exists_in(folder, stem + u".tif") && !exists_in(folder, candidate)) return candidate;
        }
    }
    if (all_taken) *all_taken = true;
    return candidate;
}
