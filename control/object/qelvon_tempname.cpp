// Temporary file names of the control: "<folder><base>_<time>_<counter>.<ext>"
// in the control's temporary folder. Each name is taken by creating the file
// exclusively (mode 0600), so two processes that start within the same
// second never share a file: a name that exists moves on to the next counter.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "control/object/qelvon_ctrl.h"

namespace {

std::atomic<std::uint32_t> g_counter{0};
constexpr int kAttempts = 10000;

}  // namespace

std::u16string CQelvonCtrl::MakeTempFileName(const std::u16string& base, const std::u16string& extension) {
    const std::u16string folder = GetTempDirectory();
    if (folder.empty()) {
        log_report(1, "MakeTempFileName: no temporary folder");
        return {};
    }
    const std::uint64_t seconds = static_cast<std::uint64_t>(std::time(nullptr)) % 4294967295u;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::uint32_t n = g_counter.fetch_add(1);
        const std::u16string name = folder + base + u"_" + cvt_to_utf16(std::to_string(seconds)) + u"_" +
                                    cvt_to_utf16(std::to_string(n)) + u"." + extension;
        const int fd = ::open(cvt_to_utf8(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            log_report(1, "MakeTempFileName: \"%s\" cannot be created (errno %d)", cvt_to_utf8(name).c_str(),
                       errno);
            return {};
        }
    }
    log_report(1, "MakeTempFileName: no free name in the temporary folder");
    return {};
}
