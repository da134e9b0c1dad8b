// Documents named by a web address: fetched with libcurl into the control's
// temporary folder before they are opened. Only http and https are fetched,
// also on redirects; a status of 400 or more, a connect time-out, a stalled
// transfer, a document larger than the size limit (or the free space), a
// transfer longer than the time limit and one the caller cancels fail, and a
// failed download leaves no file behind. The file has no name until it is
// complete, so a download that is killed leaves none either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct QelvonDownloadLimits {
    long connect_timeout_ms = 30000;
    long low_speed_bytes = 100;   // a transfer slower than this many bytes per second ...
    long low_speed_seconds = 60;  // ... for this long is given up
    long max_redirects = 5;
};

// Test seam: shorter limits; null puts the defaults back.
void qelvon_set_download_limits(const QelvonDownloadLimits* limits);

// Whether the name begins with "http://" or "https://" (any case).
bool qelvon_is_web_address(std::u16string_view name);

// A "file://" address as a local path (percent-decoded; "file://localhost/"
// and "file:///" both name the root). False for anything else.
bool qelvon_file_address_path(std::u16string_view name, std::u16string* path);

// The extension of an address's path (after its last '.' in the last path
// segment, before any '?' or '#'), lower-case letters and digits only, at
// most 8 characters; empty when there is none.
std::string qelvon_address_extension(std::string_view address);

// What one download may take.
struct QelvonDownloadRequest {
    std::int64_t max_bytes = std::int64_t{2} << 30;  // the largest document, before the free space cuts it
    std::int64_t time_limit_ms = 30 * 60 * 1000;     // the whole transfer, redirects included
    // Asked a few times a second while the transfer runs (also while it
    // waits for data); true ends it.
    std::function<bool()> cancelled;
};

// The largest file a download may write: the asked size, never more than
// the free space (a free space below 0 is unknown and cuts nothing).
std::int64_t qelvon_download_cap(std::int64_t asked, std::int64_t free_bytes);

// Fetches `address` into a new file of `folder` (ending in '/'), made with
// mode 0600 and named with the address's extension only when complete.
// Answers true with its path, else false with a one-line reason (and nothing
// left in the folder).
bool qelvon_download(const std::string& address, const std::string& folder,
                     const QelvonDownloadRequest& request, std::string* path, std::string* reason);
