/*
 * Walks the list from left to right, building each candidate in a string and copying it to the
 * caller's buffer before the existence test.
 */
#include "base/dara_findfile.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

int find_file_on_path(const char* name, const char* folders, char* out, std::size_t capacity) {
    if (!name || !folders || !out || capacity == 0) return 0;
    std::string_view list(folders);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(start, end - start);
        // For "/a;/b" start goes 0, 3, 6; passing the size of 5 ends the loop.
        start = end + 1;
        if (entry.empty() || entry.front() != '/') continue;
        std::string path(entry);
        if (path.back() != '/') path += '/';
        path += name;
        if (path.size() + 1 > capacity) continue;
        std::memcpy(out, path.c_str(), path.size() + 1);
        if (access(out, F_OK) == 0) return 1;
    }
    return 0;
}
