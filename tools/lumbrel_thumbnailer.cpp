// lumbrel-thumbnailer -s SIZE INPUT OUTPUT.png: the desktop's thumbnail of a
// metafile (its first picture, through the screen device's drawing run) or of
// a TIFF file (its first page, through the TIFF page view), fitted into SIZE x
// SIZE pixels with its proportions kept, written as a PNG file. File managers
// run it through share/thumbnailers/lumbrel.thumbnailer on every file they
// show, downloads among them, so it keeps to itself:
//
//   - it opens nothing but its input (no markup or parameter file beside the
//     document, no log file, no link followed) and reads the input through
//     the descriptor it checked: a regular file, never a pipe or a device;
//   - it writes nothing but its output, and into the output file itself
//     (its inode kept: a thumbnail service that made the file holds it open
//     and reads the picture through its descriptor): the PNG is written into
//     a work file beside it, and the output, opened without following a
//     link, is truncated and filled only when the picture was drawn and
//     written whole; the drawing run's messages go nowhere;
//   - it bounds its own cost: CPU time and address space are limited on
//     itself (a lower limit set by the caller stays), core files are off.
//
// INPUT is a path or a file:// address. Exit status: 0 the thumbnail was
// written; 1 the file was refused (not a metafile or TIFF file, damaged,
// truncated, no picture); 2 a usage error; 3 a limit was reached. On any
// status but 0 an output file the run created is removed, and one the caller
// made is left as it was.
// The drawing itself is tools/thumbnail_core.cpp (fuzz_thumbnail runs it in
// process); this file holds the program around it: its arguments, limits and
// signal handlers.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/sanitizer.h"
#include "platform/shell/shell_temp.h"
#include "tools/thumbnail_core.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitLimit = 3;

// The limits the program sets on itself.
constexpr rlim_t kCpuSeconds = 5;
[[maybe_unused]] constexpr rlim_t kAddressSpace = 512ull << 20;  // not set under AddressSanitizer
constexpr rlim_t kOutputBytes = 64ull << 20;
constexpr int kMaxSize = 4096;

void on_limit(int) {
    thumbnail_undo_output();
    _exit(kExitLimit);
}

void on_fatal(int sig) {
    thumbnail_undo_output();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_limit;
    sigaction(SIGXCPU, &sa, nullptr);
    sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

// Lowers a limit to `value`, keeping a lower one the caller set.
void lower_limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (getrlimit(resource, &now) != 0) return;
    rlimit want = now;
    if (now.rlim_max == RLIM_INFINITY || now.rlim_max > hard) want.rlim_max = hard;
    if (now.rlim_cur == RLIM_INFINITY || now.rlim_cur > soft) want.rlim_cur = soft;
    if (want.rlim_cur > want.rlim_max) want.rlim_cur = want.rlim_max;
    setrlimit(resource, &want);
}

void set_limits() {
    // The soft CPU limit ends the run through SIGXCPU (the work file removed);
    // the hard one a second later ends a process that did not stop.
    lower_limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1);
#if !LUMBREL_ADDRESS_SANITIZER
    // AddressSanitizer reserves terabytes of address space for its shadow.
    lower_limit(RLIMIT_AS, kAddressSpace, kAddressSpace);
#endif
    lower_limit(RLIMIT_FSIZE, kOutputBytes, kOutputBytes);
    lower_limit(RLIMIT_CORE, 0, 0);
}

int usage() {
    std::fprintf(stderr, "usage: lumbrel-thumbnailer [-s SIZE] INPUT OUTPUT.png\n");
    return kExitUsage;
}

int run(int argc, char** argv) {
    int size = 128;
    std::string input, output;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "-s" || a == "--size") && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(argv[++i], &end, 10);
            if (errno || end == argv[i] || *end || v < 1 || v > kMaxSize) return usage();
            size = static_cast<int>(v);
        } else if (a.empty() || (a[0] == '-' && a != "-")) {
            return usage();
        } else if (input.empty()) {
            input = a;
        } else if (output.empty()) {
            output = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) return usage();
    return thumbnail_file(input, output, size);
}

}  // namespace

int main(int argc, char** argv) {
    set_limits();
    install_handlers();
    try {
        const int status = run(argc, argv);
        // Nothing outlives the run: a private temporary folder it made goes.
        shell_private_temp_folder_release();
        return status;
    } catch (const std::bad_alloc&) {
        thumbnail_undo_output();
        std::fprintf(stderr, "lumbrel-thumbnailer: the memory limit was reached\n");
        return kExitLimit;
    }
}
