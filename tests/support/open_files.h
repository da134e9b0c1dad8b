// The bytes of this process's open files in a folder: the band files and
// other private temporaries, whose names are gone once they are open.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

inline std::int64_t open_file_bytes(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lc;
        const std::string target = std::filesystem::read_symlink(e.path(), lc).string();
        struct stat st;
        if (!lc && target.rfind(folder + "/", 0) == 0 && ::stat(e.path().c_str(), &st) == 0)
            total += st.st_size;
    }
    return total;
}
