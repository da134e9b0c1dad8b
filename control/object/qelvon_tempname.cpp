// Temporary file names of the control:
// "<folder><base>_<process>_<time>_<counter>.<ext>" in the control's
// temporary folder. Each name is taken by creating the file
// exclusively (mode 0600), so two processes that start within the same
// second never share a file: a name that exists moves on to the next counter.
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"

namespace {

// Shared by the whole process, so two calls within one second still get different numbers.
std::atomic<std::uint32_t> g_counter{0};
// Bounds the retries when name after name is already taken.
constexpr int kAttempts = 10000;

}  // namespace

// The returned name already exists as an empty file that the caller must fill or delete; an empty
// string means failure. Pass the extension without its dot, and a base of letters only, or
// qelvon_remove_dead_temp_files will not recognise the file.
std::u16string CQelvonCtrl::MakeTempFileName(const std::u16string& base, const std::u16string& extension) {
    const std::u16string folder = GetTempDirectory();
    if (folder.empty()) {
        log_report(1, "MakeTempFileName: no temporary folder");
        return {};
    }
    // The remainder has at most ten digits, the longest number the cleanup accepts.
    const std::uint64_t seconds = static_cast<std::uint64_t>(std::time(nullptr)) % 4294967295u;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::uint32_t n = g_counter.fetch_add(1);
        const std::u16string name = folder + base + u"_" + cvt_to_utf16(std::to_string(::getpid())) + u"_" +
                                    cvt_to_utf16(std::to_string(seconds)) + u"_" +
                                    cvt_to_utf16(std::to_string(n)) + u"." + extension;
        // O_EXCL makes the test for an existing name and the creation one step.
        const int fd = ::open(cvt_to_utf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Another counter only helps against a taken name; other errors end the search at once.
        if (errno != EEXIST) {
            log_report(1, "MakeTempFileName: \"%s\" cannot be created (errno %d)", cvt_to_utf8(name).c_str(),
                       errno);
            return {};
        }
    }
    log_report(1, "MakeTempFileName: no free name in the temporary folder");
    return {};
}

// Parses each name back into its parts and deletes the file only when the process that made it is
// gone.
void qelvon_remove_dead_temp_files() {
    const std::u16string folder = GetTempDirectory();
    if (folder.empty()) return;
    std::error_code ec;
    // The error_code overloads end the loop on a folder error instead of throwing.
    for (std::filesystem::directory_iterator it(cvt_to_utf8(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        // "<letters>_<process>_<digits>_<digits>.<ext>": the names made above.
        const std::string name = it->path().filename().string();
        // For "Clp_4711_1700000000_3.emf", p stops at 3, the fields become 4711, 1700000000 and 3,
        // and p ends on the dot.
        std::size_t p = 0;
        while (p < name.size() && std::isalpha(static_cast<unsigned char>(name[p]))) ++p;
        long fields[3] = {};
        bool ok = p > 0;
        for (long& f : fields) {
            if (!ok || p >= name.size() || name[p] != '_') {
                ok = false;
                break;
            }
            const std::size_t from = ++p;
            while (p < name.size() && std::isdigit(static_cast<unsigned char>(name[p]))) ++p;
            // The limit of ten digits keeps std::stol within a 64-bit long.
            ok = p > from && p - from <= 10;
            if (ok) f = std::stol(name.substr(from, p - from));
        }
        if (!ok || p >= name.size() || name[p] != '.') continue;
        const long pid = fields[0];
        // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH proves it
        // gone; EPERM means it lives under another user. Values of 0 or below would address
        // process groups, so they are skipped first.
        if (pid <= 0 || pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
            errno != ESRCH)
            continue;
        // lstat judges a symbolic link itself, not its target, so links are left alone.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(it->path().c_str());
    }
}
