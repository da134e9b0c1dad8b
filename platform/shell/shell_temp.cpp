#include "platform/shell/shell_temp.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/shell/shell_folders.h"

namespace {

// The folder may be made by another process of the same user at the same
// moment; mkdir(2) with the final mode makes creation atomic, so a folder that
// is there afterwards is checked, never trusted.
int check_private(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return SHELL_ERR_CREATE;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return SHELL_ERR_UNSAFE;
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return SHELL_ERR_UNSAFE;
    return SHELL_OK;
}

}  // namespace

int shell_private_temp_folder(std::string* path) {
    if (!path) return SHELL_ERR_CREATE;
    std::string base = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && env[0] == '/') base = env;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/lumbrel-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SHELL_ERR_CREATE;
    int status = check_private(folder);
    if (status == SHELL_OK) *path = folder;
    return status;
}
