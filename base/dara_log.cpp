/*
 * Filters, formats and delivers log messages, with all settings held in the single g_log.
 * log_report turns its arguments into text and log_report_text takes text as given; both end in
 * deliver, which picks the hook, the file or the standard error stream. The append flag links the
 * messages: the first one written to a newly named file truncates it and sets the flag, so later
 * ones add to it.
 */
#include "base/dara_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/dara_cvt.h"

namespace {

struct LogState {
    int threshold = 0;
    log_hook_fn hook = nullptr;
    bool hook_busy = false;
    char file_name[kLogNameCapacity] = "myfile.log";
    bool append = false;
};
LogState g_log;

constexpr std::size_t kPrefixLength = 8;  // every level prefix has eight characters

const char* prefix_for(int level) {
    if (level >= 300) return "Fatal:  ";
    if (level >= 200) return "Severe: ";
    if (level >= 100) return "Warn:   ";
    return "Info:   ";
}

void deliver(int level, const char* text) {
    if (level < g_log.threshold) return;
    const char* prefix = prefix_for(level);
    // A hook that logs from within its own call finds hook_busy set, so its message goes to the
    // file or stream instead of calling the hook again without end.
    if (g_log.hook && !g_log.hook_busy) {
        // The hook gets its own copy, built without the heap.
        char line[kPrefixLength + kLogHookTextLimit + 1];
        // Longer text is cut here, so prefix, text and terminator fill at most 8 + 1015 + 1 = 1024
        // bytes.
        const std::size_t n = strnlen(text, kLogHookTextLimit);
        std::memcpy(line, prefix, kPrefixLength);
        std::memcpy(line + kPrefixLength, text, n);
        line[kPrefixLength + n] = 0;
        g_log.hook_busy = true;
        g_log.hook(level, line);
        g_log.hook_busy = false;
        return;
    }
    FILE* out = stderr;
    if (g_log.file_name[0]) {
        // Never through a symbolic link planted at the name.
        const int fd =
            ::open(g_log.file_name,
                   O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (g_log.append ? O_APPEND : O_TRUNC), 0666);
        FILE* f = fd >= 0 ? ::fdopen(fd, g_log.append ? "a" : "w") : nullptr;
        // fdopen did not take over the descriptor, so it must be closed here or it would leak.
        if (!f && fd >= 0) ::close(fd);
        if (f) {
            out = f;
            g_log.append = true;
        } else {
            std::fprintf(stderr, "error opening log file! (code %.2f)\n", static_cast<double>(errno));
        }
    }
    std::fputs(prefix, out);
    std::fputs(text, out);
    if (out != stderr) std::fclose(out);
}

}  // namespace

void log_report(int level, const char* format, ...) {
    if (level < g_log.threshold) return;
    if (!format) format = "\n";
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass over a long message needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminator: 1023 characters still fit the buffer, 1024 do not.
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(copy);
        deliver(level, small);
        return;
    }
    // A longer message is formatted again in full; when memory is short for it,
    // the part that fitted is delivered.
    char* big = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
    if (big) std::vsnprintf(big, static_cast<std::size_t>(n) + 1, format, copy);
    va_end(copy);
    deliver(level, big ? big : small);
    std::free(big);
}

void log_report_text(int level, const char* text) {
    deliver(level, text ? text : "");
}

void log_set_hook(log_hook_fn hook) {
    g_log.hook = hook;
}

// Handing the log its own entry point means "no hook": messages go to the file.
void log_set_hook(void (*report)(int, const char*, ...)) {
    if (report == &log_report || !report) g_log.hook = nullptr;
}

int log_set_file(const char* name) {
    if (name && std::strlen(name) >= kLogNameCapacity) return 0;
    g_log.append = false;
    if (!name)
        g_log.file_name[0] = 0;
    else
        std::strcpy(g_log.file_name, name);
    return 1;
}

int log_set_file_w(const char16_t* name) {
    if (!name) {
        g_log.append = false;
        g_log.file_name[0] = 0;
        return 1;
    }
    char converted[kLogNameCapacity];
    // Converts into a local buffer first, so a refused name leaves the current name and flag
    // alone.
    if (!cvt_utf16_to_utf8_into(converted, sizeof converted, name)) return 0;
    g_log.append = false;
    std::strcpy(g_log.file_name, converted);
    return 1;
}

void log_set_hook(std::nullptr_t) {
    g_log.hook = nullptr;
}

// Call this after naming the file, since both file setters clear the flag; a nonzero value then
// keeps the file's existing content.
void log_set_append(int flag) {
    g_log.append = flag != 0;
}

const char* log_file_name() {
    return g_log.file_name;
}
