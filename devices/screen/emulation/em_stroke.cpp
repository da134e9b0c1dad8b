// The text slots of the stroke-font text: the font of a text (font index
// cache, alias row, loading over the font path, fallback to the default
// font) and the text split into lines at carriage returns.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/emulation/em_stroke.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Tries the row's file in each absolute folder of the font path, then the
// file name itself when it is absolute (never a name relative to the working
// folder); 0 at the first success, else the status of the last attempt.
int load_row(em_alias_row* row, const char* font_path) {
    if (!row || !row->file_name) return 1;
    const std::string path = font_path ? font_path : "";
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find(';', at);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(at, end - at);
        at = end + 1;
        if (folder.empty() || folder.front() != '/') continue;
        if (folder.back() != '/') folder.push_back('/');
        if (loadfnt(row, (folder + row->file_name).c_str()) == 0) return 0;
    }
    return loadfnt(row, row->file_name[0] == '/' ? row->file_name : nullptr);
}

int stroke_width(const dara_text_attr* t) {
    if (t->font < 0) {
        dara_line_attr l;
        dara_attr_line(&l);
        return l.width;
    }
    const double w = 8.0 * t->height;
    if (!(w >= 100)) return 100;  // NaN too
    return w >= INT_MAX ? INT_MAX : static_cast<int>(w);
}

void not_found(const char* name) {
    const em_alias_row* def = em_alias_table_row(1);
    log_report(100, "Fontname %s not found.\n", name);
    log_report(100, "Using default font %s.\n", def && def->font_name ? def->font_name : "");
}

// The row of the text's font, loaded; 0 when no font could be loaded.
int select_font(const dara_text_attr* t, const std::string& name) {
    const int index = t->font == INT_MIN ? INT_MAX : std::abs(t->font);
    int row = em_font_cache_get(index);
    if (row != 0) return row;
    row = em_mapfnts(t->font_path, t->font_entry);
    if (row < 1) {
        row = 1;
        not_found(name.c_str());
    }
    em_font_cache_set(index, row);
    if ((!t->font_path || !*t->font_path) && em_font_path_warning_take())
        log_report(100, "Font path not defined, might not be able to find '.fnt' files.\n");
    em_alias_row* r = em_alias_table_row(row);
    // An index without a cache entry finds a row loaded by an earlier text.
    if (em_font_cache_get(index) == 0 && r && r->font.words) return row;
    const int status = load_row(r, t->font_path);
    if (status == 0) return row;
    if (status == 2 || row == 1) return 0;
    not_found(r && r->font_name ? r->font_name : "");
    em_font_cache_set(index, 1);
    return load_row(em_alias_table_row(1), t->font_path) == 0 ? 1 : 0;
}

}  // namespace

int em_stroke(void* device, void* argument, void* record) {
    auto* t = static_cast<dara_text_attr*>(argument);
    auto* r = static_cast<dara_text_record*>(record);
    if (!t || !r) return DARA_ST_REFUSED;
    const std::string name = em_narrow(t->font_entry);
    const int width = stroke_width(t);
    const int row = select_font(t, name);
    if (row < 1) return EM_ST_NO_FONT;
    em_alias_row* font = em_alias_table_row(row);
    if (!font || !font->font.words) return 0;

    char16_t* const own = r->string;
    const int own_count = r->count;
    const float own_x = r->x, own_y = r->y;
    int count = 0;
    if (own)
        while (count < own_count && own[count]) count++;
    int status = 0;
    for (int start = 0; start <= count;) {
        int end = start;
        while (end < count && own[end] != 13) end++;
        const int n = end - start;
        auto* line = static_cast<char16_t*>(DARA_ALOC(sizeof(char16_t) * static_cast<std::size_t>(n + 1)));
        if (!line) {
            status = DARA_ST_NO_MEMORY;
            break;
        }
        if (n) std::memcpy(line, own + start, sizeof(char16_t) * static_cast<std::size_t>(n));
        line[n] = 0;
        r->string = line;
        r->count = n;
        status = em_gentext(t, r, width, font, device);
        double ax, ay;
        em_gentext_line_advance(&ax, &ay);
        r->x = static_cast<float>(r->x - ax);
        r->y = static_cast<float>(r->y - ay);
        DARA_FREE(line);
        if (end >= count) break;
        start = end + 1;
        if (start < count && own[start] == 10) start++;
    }
    r->string = own;
    r->count = own_count;
    r->x = own_x;
    r->y = own_y;
    return status;
}

int em_stroke_text_extent(void* device, void* argument, void* record) {
    // A text that finds no font measures as nothing, not as the text before it.
    std::memset(em_gentext_grid(), 0, sizeof(float[18][2]));
    em_gentext_set_measuring(true);
    const int status = em_stroke(device, argument, record);
    em_gentext_set_measuring(false);
    if (auto* r = static_cast<dara_text_record*>(record)) r->extent_box = em_gentext_grid();
    return status;
}
