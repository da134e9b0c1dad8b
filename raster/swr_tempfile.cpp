/*
 * Creates temporary files that have no name left once they are handed out. swr_create_temp_file
 * joins folder, prefix and a random tail, opens the path exclusively, tries another tail when the
 * name is taken, and removes the name at once; the storage lasts until the last descriptor closes.
 * The caller owns the descriptor or stream it gets.
 */
#include "raster/swr_tempfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kAttempts = 8;
constexpr int kTailLength = 12;

// A random tail of letters and digits; the clock only as a fallback seed.
std::string random_tail() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTailLength];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long long x =
            static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
            reinterpret_cast<std::uintptr_t>(&got) ^ static_cast<unsigned long long>(getpid());
        for (unsigned char& b : bytes) {
            // The top byte is used because the low bits of such a generator repeat with short
            // periods.
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string tail;
    for (unsigned char b : bytes) tail += kAlphabet[b % (sizeof kAlphabet - 1)];
    return tail;
}

std::string join(const char* folder, const char* name) {
    // A null or empty folder means the current directory; "out" and "out/" lead to the same path.
    std::string path = folder && *folder ? folder : ".";
    if (path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

// At 14:05:09 this gives "SW140509.", which needs ten bytes with its terminator; a smaller buffer
// gets a cut string.
void swr_band_file_prefix(char* out, std::size_t capacity) {
    if (!out || capacity == 0) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::snprintf(out, capacity, "SW%02d%02d%02d.", local.tm_hour, local.tm_min, local.tm_sec);
}

int swr_create_temp_file(const char* folder, const char* prefix, char* name_out, std::size_t name_capacity,
                         int data_flag, std::FILE** stream) {
    if (stream) *stream = nullptr;
    if (!data_flag && !stream) return -1;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        std::string path = join(folder, (std::string(prefix ? prefix : "") + random_tail()).c_str());
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        unlink(path.c_str());
        if (data_flag) {
            if (name_out && name_capacity) std::snprintf(name_out, name_capacity, "%s", path.c_str());
            return fd;
        }
        std::FILE* f = fdopen(fd, "w+b");
        if (!f) {
            // fdopen takes over the descriptor only on success.
            close(fd);
            return -1;
        }
        if (name_out && name_capacity) std::snprintf(name_out, name_capacity, "%s", path.c_str());
        *stream = f;
        // Stream mode returns -1 on success too: the caller tells success by *stream, which is set
        // to null at entry.
        return -1;
    }
    return -1;
}
