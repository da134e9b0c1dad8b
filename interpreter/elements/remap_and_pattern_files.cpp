// The interpreter's configuration files: the colour remap file (a count, then
// one "from to" colour pair a line) and the line pattern file (line type,
// scale and dash lengths a line). Either may be named directly or by the
// folder that holds it under its default name.
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/dara_mem.h"
#include "interpreter/front/dara_front.h"
#include "interpreter/manager/dara_handlers.h"
#include "interpreter/manager/dara_state.h"

namespace {

// Largest number of entries a colour remap file may announce.
constexpr long kMaxRemapEntries = 65536;

std::string file_or_default(const char* path, const char* default_name) {
    std::string name(path);
    struct stat info;
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (!name.empty() && name.back() != '/') name.push_back('/');
        name += default_name;
    }
    return name;
}

// Reads one line into `line` (at most capacity - 1 characters, the rest of a
// longer line is passed over); false at the end of the file.
bool read_line(std::FILE* f, char* line, int capacity) {
    if (!std::fgets(line, capacity, f)) return false;
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') return true;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
    return true;
}

struct File {
    std::FILE* f;
    explicit File(const std::string& name) : f(std::fopen(name.c_str(), "r")) {}
    ~File() {
        if (f) std::fclose(f);
    }
};

}  // namespace

int dara_colorremap(const char* path, DARaCtrl* ctrl) {
    if (!path || !*path || !ctrl) return 0;
    File file(file_or_default(path, "color_map.cfg"));
    if (!file.f) return 0;
    char line[80];
    long count = -1;
    if (!read_line(file.f, line, sizeof line) || std::sscanf(line, "%ld", &count) != 1) return 0;
    // The count is checked before anything is allocated.
    if (count < 1 || count > kMaxRemapEntries) return 0;
    auto* table =
        static_cast<dara_remap_entry*>(DARA_ALOC(sizeof(dara_remap_entry) * static_cast<std::size_t>(count)));
    if (!table) return 0;
    std::memset(table, 0, sizeof(dara_remap_entry) * static_cast<std::size_t>(count));
    for (long n = 0; n < count && read_line(file.f, line, sizeof line); n++) {
        dara_remap_entry& e = table[n];
        int v[8];
        if (std::sscanf(line, "%d,%d,%d,%d %d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                        &v[7]) == 8) {
            for (int k = 0; k < 4; k++) {
                e.from[k] = v[k];
                e.to[k] = v[4 + k];
            }
        } else {
            // Three components a side; a shorter line keeps what it gave.
            std::sscanf(line, "%d,%d,%d %d,%d,%d", &e.from[0], &e.from[1], &e.from[2], &e.to[0], &e.to[1],
                        &e.to[2]);
        }
    }
    if (ctrl->remap_table) {
        dara_set_color_remap(nullptr, 0);
        DARA_FREE(ctrl->remap_table);
    }
    ctrl->remap_table = table;
    ctrl->remap_count = static_cast<int>(count);
    dara_set_color_remap(table, count);
    return static_cast<int>(count);
}

void dara_lepattern_redefine(const char* path, DARaCtrl* ctrl, double divisor) {
    (void)ctrl;
    cgmState* st = dara_cur_state;
    if (!path || !*path || !st) return;
    File file(file_or_default(path, "line_pattern.cfg"));
    if (!file.f) return;
    // A divisor that would make the scale meaningless leaves it as given.
    if (!(divisor != 0) || !std::isfinite(divisor)) divisor = 1.0;
    char line[160];
    while (read_line(file.f, line, sizeof line)) {
        std::size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        if (len == 0 || line[0] == '#') continue;
        int type = 0;
        float scale = 0;
        int d[16];
        const int got = std::sscanf(line, "%d,%f,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", &type,
                                    &scale, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8],
                                    &d[9], &d[10], &d[11], &d[12], &d[13], &d[14], &d[15]);
        const int dashes = got >= 2 ? (got - 2) & ~1 : 0;
        if (dashes < 2) continue;
        int slot;
        if (type >= -32 && type <= -1)
            slot = 15 - type;
        else if (type >= 1 && type <= 15)
            slot = type;
        else
            continue;
        dara_line_type_record* rec = st->line_types[slot];
        if (!rec) {
            rec = static_cast<dara_line_type_record*>(DARA_ALOC(sizeof(dara_line_type_record)));
            if (!rec) continue;
            st->line_types[slot] = rec;
        }
        std::memset(rec, 0, sizeof *rec);
        rec->cycle_scale = static_cast<float>(scale / divisor);
        rec->count = dashes;
        long total = 0;
        for (int i = 0; i < dashes; i++) {
            rec->elements[i] = d[i];
            total += d[i];
        }
        rec->total = static_cast<int>(std::clamp<long>(total, INT32_MIN, INT32_MAX));
    }
}
