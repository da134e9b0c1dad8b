#include "platform/shell/shell_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

struct FolderRow {
    const char* variable;  // the XDG variable that names the folder
    const char* fallback;  // below the home folder when the variable is not usable
};

// Indexed by shell_folder.
constexpr FolderRow kFolders[] = {
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_CACHE_HOME", ".cache"},
};

bool usable(const char* value) {
    return value && value[0] == '/';
}

bool home_folder(std::string* home) {
    if (const char* env = std::getenv("HOME"); usable(env)) {
        *home = env;
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    if (!usable(found->pw_dir)) return false;
    *home = found->pw_dir;
    return true;
}

void drop_trailing_slashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

int shell_folder_path(int folder, int create, std::string* path) {
    if (!path || folder < 0 || folder >= static_cast<int>(std::size(kFolders))) return SHELL_ERR_NO_FOLDER;
    const FolderRow& row = kFolders[folder];
    std::string result;
    if (const char* env = std::getenv(row.variable); usable(env)) {
        result = env;
    } else {
        std::string home;
        if (!home_folder(&home)) return SHELL_ERR_NO_FOLDER;
        drop_trailing_slashes(home);
        result = home + "/" + row.fallback;
    }
    drop_trailing_slashes(result);
    *path = result;
    return create ? shell_make_folders(result) : SHELL_OK;
}

int shell_make_folders(const std::string& path) {
    if (path.empty()) return SHELL_ERR_CREATE;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return SHELL_ERR_CREATE;
    return std::filesystem::is_directory(path, ec) ? SHELL_OK : SHELL_ERR_CREATE;
}
