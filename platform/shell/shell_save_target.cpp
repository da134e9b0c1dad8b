#include "platform/shell/shell_save_target.h"

#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::atomic<SaveFault> g_fault{SaveFault::kNone};

std::string errno_text(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// The file a path really names: links followed as far as they lead, also
// when the last one names a file that does not exist yet.
std::string real_target(const std::string& target) {
    std::error_code ec;
    fs::path p(target);
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) break;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    fs::path canon = fs::weakly_canonical(p, ec);
    return ec ? p.string() : canon.string();
}

// The name a target has when a link at it is replaced rather than followed:
// the folder's links followed, the last name kept.
std::string own_target(const std::string& target) {
    std::error_code ec;
    const fs::path p(target);
    if (!p.has_parent_path()) return target;
    const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    return ec ? target : (folder / p.filename()).string();
}

bool sync_path(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || (directory && errno == EINVAL);
    ::close(fd);
    return ok;
}

// The longest file name the folders take, and the work name of a target
// whose own name is too long to carry the work file's 8 bytes more.
constexpr std::size_t kFileNameLimit = 255;
constexpr const char* kShortWorkName = "lumbrel-save";

// Removes the work files earlier saves of the same name left in `folder`
// (".NAME.XXXXXX": the process ended before its rename).
void remove_stale_work_files(const fs::path& folder, const std::string& name) {
    save_remove_stale_work_files(folder.string(), [&name](const std::string& n) { return n == name; });
}

}  // namespace

void save_remove_stale_work_files(const std::string& folder,
                                  const std::function<bool(const std::string& name)>& of_target) {
    // A live save holds a lock on its work file; a file whose lock can be
    // had is no one's.
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() < 9 || file[0] != '.' || file[file.size() - 7] != '.') continue;
        bool made_by_mkstemp = true;
        for (std::size_t i = file.size() - 6; i < file.size(); ++i)
            made_by_mkstemp = made_by_mkstemp && std::isalnum(static_cast<unsigned char>(file[i]));
        if (!made_by_mkstemp || !of_target(file.substr(1, file.size() - 8))) continue;
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

void save_set_fault(SaveFault fault) {
    g_fault = fault;
}
SaveFault save_fault() {
    return g_fault;
}

bool save_write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (g_fault == SaveFault::kShortWrite && size > 1) {
        // A device that took half the block and then no more.
        (void)!::write(fd, p, size / 2);
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

SaveTarget::SaveTarget(std::string target, SaveLinks links) : target_(std::move(target)), links_(links) {}

SaveTarget::~SaveTarget() {
    if (!committed_) Abandon();
}

bool SaveTarget::Begin(std::string* reason) {
    Abandon();
    committed_ = false;
    if (target_.empty()) {
        if (reason) *reason = "no file name";
        return false;
    }
    real_ = links_ == SaveLinks::kFollow ? real_target(target_) : own_target(target_);
    fs::path real(real_);
    std::error_code ec;
    const fs::file_status status =
        links_ == SaveLinks::kFollow ? fs::status(real, ec) : fs::symlink_status(real, ec);
    if (fs::is_directory(status)) {
        if (reason) *reason = "a folder has that name";
        return false;
    }
    if (links_ == SaveLinks::kInPlace && !open_in_place(reason)) return false;
    fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
    // A device the user named (/dev/null, a tape, a printer's port) takes the bytes as they come:
    // the work file is made in the private temporary folder, never beside the device, and copied
    // into the device at the commit; nothing at the device's name is ever removed.
    if (links_ == SaveLinks::kFollow && fs::is_character_file(status)) {
        std::string temp;
        if (shell_private_temp_folder(&temp) != SHELL_OK) {
            if (reason) *reason = "no private temporary folder for the copy";
            return false;
        }
        const int fd = ::open(real_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (reason) *reason = errno_text("cannot open the device", errno);
            return false;
        }
        target_fd_ = fd;
        device_ = true;
        folder = temp;
    }
    // The work file is named after the target, 8 bytes longer; a target
    // whose name leaves no room for that gets a short work name.
    const std::string name = real.filename().string();
    const std::string work_name = name.size() + 8 > kFileNameLimit ? std::string(kShortWorkName) : name;
    remove_stale_work_files(folder, work_name);
    std::string pattern = (folder / ("." + work_name + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        if (reason) *reason = errno_text("cannot create a file in the folder", errno);
        Abandon();
        return false;
    }
    // Held while the file is written and renamed: the next save's cleaning
    // leaves a work file in use alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    fd_ = fd;
    work_ = buf.data();
    return true;
}

bool SaveTarget::Commit(std::string* reason) {
    if (work_.empty()) {
        if (reason) *reason = "nothing was written";
        return false;
    }
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        Abandon();
        return false;
    };
    // The name must give a regular file: the one made, or one a writer that
    // works by name made anew in its place (then flushed and given its
    // permissions through a descriptor of its own); never a link.
    struct stat made {
    }, named{};
    if (fd_ < 0 || ::fstat(fd_, &made) != 0 || ::lstat(work_.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return fail("the new file was replaced while it was written");
    if (made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
        const int again = ::open(work_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (again < 0 || ::fstat(again, &opened) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            if (again >= 0) ::close(again);
            return fail("the new file was replaced while it was written");
        }
        ::close(fd_);
        fd_ = again;
    }
    if (::fsync(fd_) != 0) return fail(errno_text("cannot flush the new file", errno));
    if (links_ == SaveLinks::kInPlace || device_) {
        if (!copy_in_place(reason)) {
            // Nothing half written stays: the file is empty again (removed, when made here).
            if (!device_) (void)!::ftruncate(target_fd_, 0);
            Abandon();
            return false;
        }
        ::unlink(work_.c_str());
        work_.clear();
        ::close(fd_);
        fd_ = -1;
        ::close(target_fd_);
        target_fd_ = -1;
        committed_ = true;
        return true;
    }
    struct stat old {};
    mode_t mode;
    const bool follow = links_ == SaveLinks::kFollow;
    if ((follow ? ::stat(real_.c_str(), &old) : ::lstat(real_.c_str(), &old)) == 0 && !S_ISLNK(old.st_mode)) {
        if (!S_ISREG(old.st_mode)) return fail("the target is not a regular file");
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) return fail(errno_text("cannot set the permissions", errno));
    if (g_fault == SaveFault::kRename) return fail(errno_text("cannot rename the new file", EACCES));
    if (::rename(work_.c_str(), real_.c_str()) != 0)
        return fail(errno_text("cannot rename the new file", errno));
    work_.clear();
    ::close(fd_);
    fd_ = -1;
    committed_ = true;
    const fs::path real(real_);
    sync_path(real.has_parent_path() ? real.parent_path().string() : std::string("."), true);
    return true;
}

void SaveTarget::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!work_.empty()) {
        ::unlink(work_.c_str());
        work_.clear();
    }
    if (target_fd_ >= 0) {
        // A file this save created goes, while the name still gives it.
        struct stat made {
        }, named{};
        if (created_ && ::fstat(target_fd_, &made) == 0 && ::lstat(real_.c_str(), &named) == 0 &&
            made.st_dev == named.st_dev && made.st_ino == named.st_ino)
            ::unlink(real_.c_str());
        ::close(target_fd_);
        target_fd_ = -1;
    }
    created_ = false;
    device_ = false;
}

bool SaveTarget::open_in_place(std::string* reason) {
    // No link followed, no wait on a pipe, never truncated here.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(real_.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(real_.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created_ = fd >= 0;
    }
    if (fd < 0) {
        if (reason)
            *reason = errno == ELOOP ? "a link has that name" : errno_text("cannot open the file", errno);
        return false;
    }
    target_fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (reason) *reason = "the target is not a regular file";
        Abandon();
        return false;
    }
    return true;
}

bool SaveTarget::copy_in_place(std::string* reason) {
    if (::lseek(fd_, 0, SEEK_SET) != 0 ||
        (!device_ && (::ftruncate(target_fd_, 0) != 0 || ::lseek(target_fd_, 0, SEEK_SET) != 0))) {
        if (reason) *reason = errno_text("cannot write the file", errno);
        return false;
    }
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (reason) *reason = errno_text("cannot read the new file", errno);
            return false;
        }
        if (n == 0) break;
        errno = 0;
        if (!save_write_all(target_fd_, block, static_cast<std::size_t>(n))) {
            if (reason) *reason = errno_text("cannot write the file", errno ? errno : EIO);
            return false;
        }
    }
    // A device that keeps nothing to flush (/dev/null) answers EINVAL.
    if (::fsync(target_fd_) != 0 && !(device_ && (errno == EINVAL || errno == EROFS))) {
        if (reason) *reason = errno_text("cannot flush the file", errno);
        return false;
    }
    return true;
}

bool save_through(const std::string& target, const std::function<bool(const std::string& work)>& writer,
                  std::string* reason) {
    SaveTarget save(target);
    if (!save.Begin(reason)) return false;
    if (!writer(save.WorkPath())) {
        if (reason && reason->empty()) *reason = "the file could not be written";
        save.Abandon();
        return false;
    }
    return save.Commit(reason);
}

bool save_through_descriptor(const std::string& target, SaveLinks links,
                             const std::function<bool(int fd)>& writer, std::string* reason) {
    SaveTarget save(target, links);
    if (!save.Begin(reason)) return false;
    if (!writer(save.Descriptor())) {
        if (reason && reason->empty()) *reason = "the file could not be written";
        save.Abandon();
        return false;
    }
    return save.Commit(reason);
}
