#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_temp.h"

namespace {

const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;
std::size_t g_chunk = 0;
std::size_t g_given = 0;

void read_chunk(const unsigned char** chunk, long* length) {
    const std::size_t left = g_size - g_given;
    const std::size_t n = left < g_chunk ? left : g_chunk;
    *chunk = n > 0 ? g_data + g_given : nullptr;
    *length = static_cast<long>(n);
    g_given += n;
}

std::string g_scratch;
bool g_scratch_tried = false;

// A process that ends by a finding does not run its exit handlers: the scratch
// folders of processes that are gone ("fuzz-PID-...") are removed at start.
void remove_stale_scratch(const std::string& base) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("fuzz-", 0) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 5, &end, 10);
        if (pid <= 0 || *end != '-') continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

// fontconfig loses a few blocks while it parses its configuration files, once
// per configuration loaded (the fonts module tells the leak checker so under
// g++'s sanitizer macro only); the same suppression for the targets.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Every undefined-behaviour report ends the run as a finding, unless a
// suppression file (UBSAN_OPTIONS=suppressions=FILE) sets aside one of the
// checks the build left recoverable.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

int fuzz_drop_message(int, const char*) {
    return 0;
}

void fuzz_quiet_log() {
    log_set_file("/dev/null");  // where messages go should a caller remove the hook
    log_set_hook(&fuzz_drop_message);
}

void fuzz_memory_source(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    g_data = data;
    g_size = data ? size : 0;
    g_chunk = chunk > 0 ? chunk : 1;
    g_given = 0;
}

dataSource fuzz_data_source() {
    return dataSource{nullptr, read_chunk};
}

std::size_t fuzz_chunk_length(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;  // FNV-1a over at most the first 64 bytes and the size
    for (std::size_t i = 0; i < size && i < 64; ++i) h = (h ^ data[i]) * 16777619u;
    h = (h ^ static_cast<std::uint32_t>(size)) * 16777619u;
    return 64 + h % 1024;
}

const std::string& fuzz_scratch_folder() {
    if (!g_scratch_tried) {
        g_scratch_tried = true;
        std::string base;
        if (shell_private_temp_folder(&base) == SHELL_OK) {
            remove_stale_scratch(base);
            std::string pattern = base + "/fuzz-" + std::to_string(getpid()) + "-XXXXXX";
            if (mkdtemp(pattern.data())) {
                g_scratch = pattern;
                std::atexit(remove_scratch);
            }
        }
    }
    return g_scratch;
}

std::string fuzz_write_scratch(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::string& folder = fuzz_scratch_folder();
    if (folder.empty()) return {};
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    return std::fclose(f) == 0 && ok ? path : std::string();
}

std::size_t fuzz_files_in_scratch() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(fuzz_scratch_folder(), ec), end; !ec && it != end;
         it.increment(ec))
        n++;
    return n;
}

int fuzz_lowest_free_descriptor() {
    const int fd = dup(2);
    if (fd >= 0) close(fd);
    return fd;
}

std::size_t fuzz_tracked_blocks() {
    return Dara_mem_stats().live_blocks;
}

void fuzz_expect_same(std::size_t before, std::size_t now, const char* what, const char* target) {
    if (before == now) return;
    std::fprintf(stderr, "==fuzz== %s: %zu %s before the input, %zu after\n", target, before, what, now);
    if (now > before && std::strcmp(what, "tracked blocks") == 0)
        Dara_mem_each_live(
            [](const char* file, int line, std::size_t size, void*) {
                std::fprintf(stderr, "==fuzz== live block: %s:%d, %zu bytes\n", file ? file : "?", line,
                             size);
            },
            nullptr);
    std::abort();
}
