#include "platform/shell/shell_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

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

// $TMPDIR when it is absolute, else /tmp; no trailing slash.
std::string temp_base() {
    std::string base = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && env[0] == '/') base = env;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

std::string folder_path() {
    return temp_base() + "/lumbrel-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// The folder this process made, while it may still be there.
std::mutex g_made_lock;
std::string g_made;

}  // namespace

int shell_private_temp_folder(std::string* path) {
    if (!path) return SHELL_ERR_CREATE;
    const std::string folder = folder_path();
    if (mkdir(folder.c_str(), 0700) == 0) {
        const std::lock_guard<std::mutex> hold(g_made_lock);
        g_made = folder;
    } else if (errno != EEXIST) {
        return SHELL_ERR_CREATE;
    }
    int status = check_private(folder);
    if (status == SHELL_OK) *path = folder;
    return status;
}

void shell_private_temp_folder_release() {
    const std::lock_guard<std::mutex> hold(g_made_lock);
    if (g_made.empty()) return;
    // rmdir(2) takes only an empty folder.
    rmdir(g_made.c_str());
    g_made.clear();
}

int shell_scratch_file() {
    const int fd = open(temp_base().c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string folder;
    if (shell_private_temp_folder(&folder) != SHELL_OK) return -1;
    std::string path = folder + "/tqXXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    const int made = mkostemp(name.data(), O_CLOEXEC);
    if (made >= 0) unlink(name.data());
    return made;
}
