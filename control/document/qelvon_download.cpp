// The downloader of web documents.
#include "control/document/qelvon_download.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "base/dara_cvt.h"

namespace {

QelvonDownloadLimits g_limits;

bool starts_with_nocase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

struct Sink {
    int fd = -1;
    bool failed = false;
    std::int64_t cap = 0;  // bytes the file may take
    std::int64_t written = 0;
    bool too_large = false;
    const std::function<bool()>* cancelled = nullptr;
    std::chrono::steady_clock::time_point asked{};
    bool was_cancelled = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t total = size * count;  // libcurl keeps each piece small
    if (static_cast<std::int64_t>(total) > sink->cap - sink->written) {
        sink->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    sink->written += static_cast<std::int64_t>(total);
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(sink->fd, data + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->failed = true;
            return 0;  // ends the transfer with a write error
        }
        done += static_cast<std::size_t>(n);
    }
    return total;
}

// libcurl's progress report: the caller's question, at most every 50 ms.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    if (!sink->cancelled || !*sink->cancelled) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (sink->asked != std::chrono::steady_clock::time_point{} &&
        now - sink->asked < std::chrono::milliseconds(50))
        return 0;
    sink->asked = now;
    if (!(*sink->cancelled)()) return 0;
    sink->was_cancelled = true;
    return 1;  // ends the transfer
}

std::int64_t free_space(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

// Named partial files of downloads that ended without cleaning up (killed
// where the folder takes no unnamed file): any older than a day is removed.
// No download lives that long (the time limit ends it first).
void remove_stale_parts(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("download-", 0) != 0 || name.size() < 14 ||
            name.compare(name.size() - 5, 5, ".part") != 0)
            continue;
        struct stat st {};
        const std::string path = folder + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            now - st.st_mtime > 24 * 60 * 60)
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// The file the download writes: unnamed in the folder where the file system
// allows it (a killed download leaves nothing), else named "*.part".
struct DownloadFile {
    int fd = -1;
    std::string partial;  // empty for an unnamed file

    bool create(const std::string& folder, const std::string& ext, std::string* why) {
        remove_stale_parts(folder);
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return true;
        const std::string suffix = (ext.empty() ? std::string() : "." + ext) + ".part";
        const std::string pattern = folder + "download-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));  // O_EXCL, mode 0600
        if (fd < 0) {
            *why = std::string("cannot create the download file: ") + std::strerror(errno);
            return false;
        }
        ::fchmod(fd, 0600);
        partial = name.data();
        return true;
    }
    // Gives the complete file its name (never replacing a file); closes it.
    bool name(const std::string& folder, const std::string& ext, std::string* path, std::string* why) {
        std::random_device seed;
        std::mt19937 random(seed());
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
            const std::string complete = folder + "download-" + tag + (ext.empty() ? "" : "." + ext);
            const int rc = partial.empty()
                               ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD,
                                          complete.c_str(), AT_SYMLINK_FOLLOW)
                               : ::link(partial.c_str(), complete.c_str());
            err = rc == 0 ? 0 : errno;
            if (err == ENOENT && partial.empty())  // no /proc: a link made from the descriptor itself
                err = ::linkat(fd, "", AT_FDCWD, complete.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
            if (err == 0) *path = complete;
        }
        const bool closed = ::close(fd) == 0;
        fd = -1;
        discard();
        if (err != 0) {
            *why = std::string("cannot name the download file: ") + std::strerror(err);
            return false;
        }
        if (!closed) {
            ::unlink(path->c_str());
            path->clear();
            *why = "the download file could not be written";
            return false;
        }
        return true;
    }
    // Closes the file and removes its partial name.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!partial.empty()) ::unlink(partial.c_str());
        partial.clear();
    }
    ~DownloadFile() { discard(); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void qelvon_set_download_limits(const QelvonDownloadLimits* limits) {
    g_limits = limits ? *limits : QelvonDownloadLimits{};
}

bool qelvon_is_web_address(std::u16string_view name) {
    return starts_with_nocase(name, u"http://") || starts_with_nocase(name, u"https://");
}

bool qelvon_file_address_path(std::u16string_view name, std::u16string* path) {
    if (!starts_with_nocase(name, u"file://")) return false;
    std::u16string_view rest = name.substr(7);
    if (starts_with_nocase(rest, u"localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest[0] != u'/') return false;  // another host's file
    const std::size_t cut = rest.find_first_of(u"?#");
    if (cut != std::u16string_view::npos) rest = rest.substr(0, cut);
    // Percent escapes are bytes of the UTF-8 form.
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            i += 2;
        } else {
            bytes += cvt_to_utf8(rest.substr(i, 1));
        }
    }
    if (bytes.find('\0') != std::string::npos) return false;
    *path = cvt_to_utf16(bytes);
    return true;
}

std::string qelvon_address_extension(std::string_view address) {
    std::size_t end = address.find_first_of("?#");
    if (end == std::string_view::npos) end = address.size();
    const std::string_view path = address.substr(0, end);
    const std::size_t scheme = path.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash < start) return {};  // the host alone
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < slash) return {};
    std::string ext;
    for (char c : path.substr(dot + 1)) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
        ext += c;
    }
    return ext.size() <= 8 ? ext : std::string();
}

std::int64_t qelvon_download_cap(std::int64_t asked, std::int64_t free_bytes) {
    const std::int64_t cap = std::max<std::int64_t>(asked, 0);
    return free_bytes >= 0 ? std::min(cap, free_bytes) : cap;
}

bool qelvon_download(const std::string& address, const std::string& folder,
                     const QelvonDownloadRequest& request, std::string* path, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (!qelvon_is_web_address(cvt_to_utf16(address)))
        return fail("only http and https addresses are fetched");
    if (folder.empty()) return fail("no temporary folder");
    const std::string ext = qelvon_address_extension(address);
    DownloadFile file;
    std::string why;
    if (!file.create(folder, ext, &why)) return fail(why);
    const std::int64_t cap = qelvon_download_cap(request.max_bytes, free_space(folder));

    global_init();
    Sink sink;
    sink.fd = file.fd;
    sink.cap = cap;
    sink.cancelled = &request.cancelled;
    CURL* curl = curl_easy_init();
    CURLcode rc = CURLE_FAILED_INIT;
    long status = 0;
    std::int64_t elapsed_ms = 0;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, g_limits.max_redirects);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, g_limits.connect_timeout_ms);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, g_limits.low_speed_bytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_limits.low_speed_seconds);
        // A declared length above the cap fails before any byte is written;
        // an undeclared one is counted as it comes.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::clamp<std::int64_t>(request.time_limit_ms, 1, LONG_MAX)));
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
        const auto start = std::chrono::steady_clock::now();
        rc = curl_easy_perform(curl);
        elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
    }
    if (!curl)
        why = "the downloader could not start";
    else if (sink.was_cancelled)
        why = "cancelled";
    else if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        why = "larger than the " + std::to_string(cap) + " bytes a download may take";
    else if (rc == CURLE_OPERATION_TIMEDOUT && elapsed_ms >= request.time_limit_ms)
        why = "longer than the " + std::to_string(request.time_limit_ms) + " ms a download may take";
    else if (rc == CURLE_HTTP_RETURNED_ERROR)
        why = "HTTP status " + std::to_string(status);
    else if (rc != CURLE_OK)
        why = curl_easy_strerror(rc);
    else if (sink.failed)
        why = "the download file could not be written";
    if (!why.empty()) {
        file.discard();
        return fail(why);
    }
    // The complete file takes its name; an existing file is never replaced.
    if (!file.name(folder, ext, path, &why)) return fail(why);
    return true;
}
