// The TrueType font list: every installed face under the names it answers to,
// built by scanning the folders of the font path and the installed fonts, and
// kept between runs in the per-user cache file.
//
// The cache file is UTF-16 little-endian text with a byte-order mark, lines
// ending in a line feed: the time of writing (seconds since 1970), the entry
// count, then one line per entry "family;path;face index". A file without the
// byte-order mark is read as UTF-8 lines.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "devices/screen/emulation/em_ttf.h"
#include "platform/fonts/fnt_font.h"
#include "platform/shell/shell_folders.h"

namespace {

constexpr std::size_t kMaxCacheBytes = std::size_t(64) << 20;  // a cache file beyond this is refused
constexpr long kMaxFacesPerFile = 4096;
constexpr std::size_t kMaxPathBytes = 4095;

std::vector<em_ttf_font> g_fonts;
long g_scans = 0;

bool plain_style(const char* style) {
    return strcasecmp(style, "Regular") == 0 || strcasecmp(style, "Normal") == 0;
}

// A localized family name: big-endian UTF-16, cut to whole units and to the longest name kept.
std::u16string sfnt_name(const FT_SfntName& n) {
    std::u16string out;
    const std::size_t units = std::min<std::size_t>(n.string_len / 2, EM_TTF_MAX_NAME);
    for (std::size_t i = 0; i < units; i++)
        out.push_back(static_cast<char16_t>((n.string[2 * i] << 8) | n.string[2 * i + 1]));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

void add_face(FT_Library lib, const char* path, long index, long* faces) {
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path, index, &face) != 0) return;
    if (faces) *faces = face->num_faces;
    if (face->family_name && face->style_name) {
        std::string name = face->family_name;
        if (!plain_style(face->style_name)) name += std::string(" ") + face->style_name;
        em_ttf_font_add(cvt_to_utf16(name), path, static_cast<std::int32_t>(index));
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count; i++) {
            FT_SfntName n;
            if (FT_Get_Sfnt_Name(face, i, &n) != 0) continue;
            if (n.name_id != TT_NAME_ID_FONT_FAMILY || n.platform_id != TT_PLATFORM_MICROSOFT ||
                n.encoding_id != TT_MS_ID_UNICODE_CS || n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES)
                continue;
            em_ttf_font_add(sfnt_name(n), path, static_cast<std::int32_t>(index));
        }
    }
    FT_Done_Face(face);
}

bool has_extension(const std::string& name, const char* ext) {
    const std::size_t n = std::strlen(ext);
    return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// The font files of one folder of the font path: "*.ttf", then "*.ttc", each in name order.
void scan_folder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const bool slash = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    for (const char* ext : {".ttf", ".ttc"})
        for (const std::string& name : names) {
            if (g_fonts.size() >= static_cast<std::size_t>(EM_TTF_MAX_FONTS)) return;
            if (!has_extension(name, ext)) continue;
            const std::string path = slash ? folder + name : folder + "/" + name;
            if (path.size() <= kMaxPathBytes) em_ttf_add_file(path.c_str(), -1);
        }
}

int add_installed(const FntInstalledFace* face, void*) {
    em_ttf_add_file(face->file, face->face_index);
    return g_fonts.size() >= static_cast<std::size_t>(EM_TTF_MAX_FONTS) ? 1 : 0;
}

std::vector<std::string> path_parts(const char* font_path) {
    std::string list = font_path ? font_path : "";
    bool named = false;
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t semi = list.find(';', from);
        std::string part = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        const std::size_t b = part.find_first_not_of(" \t");
        part = b == std::string::npos ? std::string() : part.substr(b, part.find_last_not_of(" \t") - b + 1);
        if (!part.empty()) {
            if (strcasecmp(part.c_str(), EM_TTF_SYSTEM_FONTS) == 0) named = true;
            parts.push_back(part);
        }
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    if (!named) parts.emplace_back(EM_TTF_SYSTEM_FONTS);
    return parts;
}

// ---- cache file ----

void put16(std::string& out, const std::u16string& text) {
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
}

bool read_whole(const std::string& path, std::string* bytes, int* status) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *status = EM_TTF_CACHE_NO_FILE;
        return false;
    }
    char buffer[65536];
    std::size_t got;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes->size() + got > kMaxCacheBytes) {
            ok = false;
            break;
        }
        bytes->append(buffer, got);
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    if (!ok || bytes->size() < 2) {
        *status = EM_TTF_CACHE_BAD_HEAD;
        return false;
    }
    return true;
}

// The file's lines as UTF-16: after a byte-order mark as little-endian units
// (an odd last byte dropped), else widened from UTF-8. A line ends at a line
// feed; a carriage return before it is dropped.
std::vector<std::u16string> split_lines(const std::string& bytes) {
    std::u16string text;
    if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
        text = cvt_to_utf16(bytes);
    }
    std::vector<std::u16string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(u'\n', from);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

// A whole line as a decimal number.
bool read_number(const std::u16string& line, long long* out) {
    const std::string t = cvt_to_utf8(line);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno || end == t.c_str()) return false;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return false;
    *out = v;
    return true;
}

}  // namespace

int em_ttf_font_count() {
    return static_cast<int>(g_fonts.size());
}

const em_ttf_font* em_ttf_font_at(int i) {
    return i >= 0 && i < static_cast<int>(g_fonts.size()) ? &g_fonts[static_cast<std::size_t>(i)] : nullptr;
}

int em_ttf_font_add(const std::u16string& family, const std::string& path, std::int32_t face_index) {
    // An entry without a name could never be found, and the cache file could not hold it.
    if (family.empty() || g_fonts.size() >= static_cast<std::size_t>(EM_TTF_MAX_FONTS)) return 0;
    for (const em_ttf_font& f : g_fonts)
        if (f.family == family) return 0;
    try {
        g_fonts.push_back(em_ttf_font{family, path, face_index});
    } catch (...) {
        return 0;
    }
    return 1;
}

void em_ttf_font_list_clear() {
    std::vector<em_ttf_font>().swap(g_fonts);
}

long em_ttf_scan_count() {
    return g_scans;
}

void em_ttf_add_file(const char* path, int face_index) {
    FT_Library lib = em_ttf_engine();
    if (!lib || !path) return;
    if (face_index >= 0) {
        add_face(lib, path, face_index, nullptr);
        return;
    }
    // The first face tells how many the file holds.
    long faces = 1;
    for (long i = 0; i < faces && i < kMaxFacesPerFile; i++)
        add_face(lib, path, i, i == 0 ? &faces : nullptr);
}

int em_ttf_font_list(const char* font_path) {
    if (!em_ttf_engine()) return EM_TTF_NO_FACE;
    int rebuild = 0;
    if (em_ttf_cache_read(&rebuild) == EM_TTF_CACHE_OK) return 0;
    g_scans++;
    for (const std::string& part : path_parts(font_path)) {
        if (g_fonts.size() >= static_cast<std::size_t>(EM_TTF_MAX_FONTS)) break;
        if (strcasecmp(part.c_str(), EM_TTF_SYSTEM_FONTS) == 0)
            fnt_installed_faces(add_installed, nullptr);
        else if (part.front() == '/')  // never a folder relative to the working folder
            scan_folder(part);
    }
    const int written = em_ttf_cache_write(1);
    if (written != 0)
        log_report(100, "em_ttf_font_list: the font cache could not be written (%d)\n", written);
    return 0;
}

std::string em_ttf_cache_path() {
    std::string folder;
    if (shell_folder_path(SHELL_FOLDER_CACHE, 0, &folder) != SHELL_OK || folder.empty()) return {};
    return folder + "/" + EM_TTF_CACHE_FILE;
}

int em_ttf_cache_read(int* rebuild) {
    int status = EM_TTF_CACHE_OK;
    std::vector<em_ttf_font> read;
    const std::string path = em_ttf_cache_path();
    std::string bytes;
    if (path.empty()) {
        status = EM_TTF_CACHE_NO_FOLDER;
    } else if (read_whole(path, &bytes, &status)) {
        const std::vector<std::u16string> lines = split_lines(bytes);
        long long written = 0, count = 0;
        const long long now = static_cast<long long>(std::time(nullptr));
        if (lines.size() < 2 || !read_number(lines[0], &written) || !read_number(lines[1], &count) ||
            count < 0) {
            status = EM_TTF_CACHE_BAD_HEAD;
        } else if (written < now - EM_TTF_CACHE_AGE || written > now + EM_TTF_CACHE_AGE) {
            // Older than a day, or written by a clock a day ahead of ours.
            status = EM_TTF_CACHE_TOO_OLD;
        } else {
            for (std::size_t i = 2; i < lines.size() && status == EM_TTF_CACHE_OK; i++) {
                std::u16string line = lines[i];
                if (line.empty() && i + 1 == lines.size()) break;  // the end of the last line
                if (!line.empty() && line[0] == u';') line.insert(0, u"?");
                const std::size_t first = line.find(u';'), last = line.rfind(u';');
                if (first == std::u16string::npos || first == last || first == 0 || first + 1 == last ||
                    last + 1 == line.size() || read.size() >= static_cast<std::size_t>(EM_TTF_MAX_FONTS)) {
                    status = EM_TTF_CACHE_BAD_LINE;
                    break;
                }
                const std::string file = cvt_to_utf8(line.substr(first + 1, last - first - 1));
                const std::string index = cvt_to_utf8(line.substr(last + 1));
                char* end = nullptr;
                errno = 0;
                const long v = std::strtol(index.c_str(), &end, 0);
                if (errno || end == index.c_str() || *end || v < 0 || v > 0x7FFFFFFF ||
                    file.size() > kMaxPathBytes) {
                    status = EM_TTF_CACHE_BAD_INDEX;
                    break;
                }
                read.push_back(em_ttf_font{line.substr(0, first), file, static_cast<std::int32_t>(v)});
            }
            if (status == EM_TTF_CACHE_OK && static_cast<long long>(read.size()) != count)
                status = EM_TTF_CACHE_BAD_COUNT;
        }
    }
    if (status != EM_TTF_CACHE_OK) {
        if (rebuild) *rebuild = 1;
        return status;
    }
    em_ttf_font_list_clear();
    for (em_ttf_font& f : read) em_ttf_font_add(f.family, f.path, f.face_index);
    return EM_TTF_CACHE_OK;
}

int em_ttf_cache_write(int rebuild) {
    if (rebuild != 1) return 0;
    std::string folder;
    if (shell_folder_path(SHELL_FOLDER_CACHE, 0, &folder) != SHELL_OK || folder.empty() ||
        shell_make_folders(folder) != SHELL_OK)
        return EM_TTF_WRITE_NO_FOLDER;
    // An entry whose path does not read back as the same bytes (not UTF-8), or whose
    // name would split its line, is left out and not counted.
    std::string entries;
    std::size_t count = 0;
    for (const em_ttf_font& f : g_fonts) {
        const std::u16string wide = cvt_to_utf16(f.path);
        if (cvt_to_utf8(wide) != f.path || wide.find(u'\n') != std::u16string::npos ||
            f.family.find_first_of(u";\n") != std::u16string::npos)
            continue;
        put16(entries, f.family);
        put16(entries, u";" + wide + u";" + cvt_to_utf16(std::to_string(f.face_index)) + u"\n");
        count++;
    }
    std::string text = "\xFF\xFE";
    put16(text, cvt_to_utf16(std::to_string(static_cast<long long>(std::time(nullptr))) + "\n"));
    put16(text, cvt_to_utf16(std::to_string(count) + "\n"));
    text += entries;
    // Written beside the file and renamed over it: a reader sees the old file or the new one.
    std::string temp = folder + "/." + EM_TTF_CACHE_FILE + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return EM_TTF_WRITE_CANNOT_CREATE;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (done != text.size() || !closed ||
        std::rename(temp.c_str(), (folder + "/" + EM_TTF_CACHE_FILE).c_str())) {
        ::unlink(temp.c_str());
        return EM_TTF_WRITE_FAILED;
    }
    return 0;
}
