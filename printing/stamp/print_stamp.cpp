// Print stamp files and their expansion.
#include "printing/stamp/print_stamp.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/dara_cvt.h"
#include "interpreter/params/settings_path.h"
#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_open.h"
#include "platform/shell/shell_start.h"

namespace {

// Bound on how much of a stamp file is read, 1 MiB. It is tested before each chunk, so the text
// can pass it by less than one chunk.
constexpr std::size_t kMaxStampFile = 1u << 20;

// Writes `contents` into a new file; nothing when the file exists.
void create_new(const std::string& path, const char* contents) {
    // O_EXCL makes the test for an existing file and the creation a single step, so a stamp that
    // the user has edited is never overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::size_t n = std::strlen(contents);
    std::size_t done = 0;
    // write() may take only part of the data or be interrupted by a signal, so the loop goes on
    // from what is done; any other error, or a write of nothing, ends it.
    while (done < n) {
        const ssize_t w = write(fd, contents + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    close(fd);
}

}  // namespace

// Fills in the date, time and user; file and page are left as the caller set them.
void print_stamp_now(print_stamp_context* c) {
    if (!c) return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // When the clock or the conversion fails, has_date is false, and &d and &t then expand to
    // nothing.
    if (now > 0 && localtime_r(&now, &t)) {
        c->has_date = true;
        c->day = t.tm_mday;
        c->month = t.tm_mon + 1;
        c->year = t.tm_year + 1900;
        c->hour = t.tm_hour;
        c->minute = t.tm_min;
        c->second = t.tm_sec;
    } else {
        c->has_date = false;
    }
    c->user.clear();
    char buf[4096];
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 and still find no entry, hence the test of `found`. USER is only the
    // fallback, and with neither the name stays empty. The name lies in buf, so it is converted
    // before the function returns.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        c->user = cvt_to_utf16(found->pw_name);
    else if (const char* u = std::getenv("USER"))
        c->user = cvt_to_utf16(u);
}

// Copies the text and replaces each "&" code. Alignment codes add no text and hold for the whole
// stamp, the last one winning: "&cPage &p" on page 3 gives "Page 3", centred.
std::u16string PrintStampExpand(const std::string& text, const print_stamp_context& c, int* alignment) {
    std::string out;  // UTF-8, turned into UTF-16 at the end
    int align = PRINT_STAMP_LEFT;
    char number[64];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch != '&') {
            out.push_back(ch);
            continue;
        }
        if (i + 1 >= text.size()) break;  // a lone "&" at the end gives nothing
        const char code = text[++i];
        switch (code) {
            case 'f':
                // Inserted text is not scanned again, so an "&" in a file name stays as it is.
                out += cvt_to_utf8(c.file);
                break;
            case 'd':
                if (c.has_date) {
                    std::snprintf(number, sizeof number, "%2.2d-%2.2d-%4.4d", c.day, c.month, c.year);
                    out += number;
                }
                break;
            case 't':
                if (c.has_date) {
                    std::snprintf(number, sizeof number, "%2.2d:%2.2d:%2.2d", c.hour, c.minute, c.second);
                    out += number;
                }
                break;
            case 'u':
                out += cvt_to_utf8(c.user);
                break;
            case 'p':
                std::snprintf(number, sizeof number, "%d", c.page);
                out += number;
                break;
            case 'l':
                align = PRINT_STAMP_LEFT;
                break;
            case 'c':
                align = PRINT_STAMP_CENTRE;
                break;
            case 'r':
                align = PRINT_STAMP_RIGHT;
                break;
            default:
                // An unknown code gives the character itself, so "&&" prints one "&". If it is the
                // first byte of a longer UTF-8 character, the loop copies the remaining bytes
                // after it.
                out.push_back(code);
                break;
        }
    }
    if (alignment) *alignment = align;
    return cvt_to_utf16(out);  // bytes that are not UTF-8 become U+FFFD
}

int print_stamp_folder(bool create, std::string* folder) {
    if (!folder) return PRINT_STAMP_NO_FOLDER;
    const int rc =
        get_settings_path(SHELL_FOLDER_LOCAL_APPDATA, kStampSettingsFolder, create ? 1 : 0, nullptr, folder);
    if (rc == SETTINGS_PATH_NO_FOLDER) return PRINT_STAMP_NO_FOLDER;
    // Without `create`, other failures still count as OK, and the caller finds out when it opens
    // the file.
    if (rc != SETTINGS_PATH_OK && create) return PRINT_STAMP_NO_FOLDER;
    return PRINT_STAMP_OK;
}

int print_stamp_path(bool continuous, std::string* path) {
    if (!path) return PRINT_STAMP_NO_FOLDER;
    std::string folder;
    if (int rc = print_stamp_folder(false, &folder); rc != PRINT_STAMP_OK) return rc;
    *path = folder + "/" + (continuous ? kRipStampFile : kPrintStampFile);
    return PRINT_STAMP_OK;
}

// Reports only a missing folder; a stamp file that already exists or cannot be created does not
// change the result.
int print_stamp_create_defaults() {
    std::string folder;
    if (int rc = print_stamp_folder(true, &folder); rc != PRINT_STAMP_OK) return rc;
    create_new(folder + "/" + kRipStampFile, kRipStampDefault);
    create_new(folder + "/" + kPrintStampFile, kPrintStampDefault);
    return PRINT_STAMP_OK;
}

std::FILE* print_stamp_open(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for ever when the path is a pipe with no writer. The
    // check that follows is made on the open descriptor, so it concerns the very file that will be
    // read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open, so it is cleared before reading.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here the stream owns the descriptor, and the caller must fclose it; if fdopen fails,
    // the descriptor has to be closed by hand.
    std::FILE* f = fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

int print_stamp_read(bool continuous, const print_stamp_context& context, std::u16string* text,
                     int* alignment) {
    // Both results are reset first, so after a failure the caller has empty text and left
    // alignment.
    if (text) text->clear();
    if (alignment) *alignment = PRINT_STAMP_LEFT;
    std::string path;
    if (int rc = print_stamp_path(continuous, &path); rc != PRINT_STAMP_OK) return PRINT_STAMP_NO_FILE;
    std::FILE* f = print_stamp_open(path);
    if (!f) return PRINT_STAMP_NO_FILE;
    std::string all;
    char chunk[1024];
    std::size_t n = 0;
    while (all.size() < kMaxStampFile && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        all.append(chunk, strnlen(chunk, n));  // each chunk up to its first zero byte
    std::fclose(f);
    const std::u16string expanded = PrintStampExpand(all, context, alignment);
    if (text) *text = expanded;
    return PRINT_STAMP_OK;
}

// Builds the command from VISUAL, or from EDITOR when VISUAL is unset or blank. Words are split at
// spaces and tabs without regard to quotes: "ed -s" gives ed, -s and then the path as one
// argument, even if it contains spaces. An empty result means that no editor is named.
std::vector<std::string> print_stamp_editor_argv(const std::string& path) {
    std::vector<std::string> argv;
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(var);
        if (!value) continue;
        std::string word;
        for (const char* p = value;; ++p) {
            if (*p == 0 || *p == ' ' || *p == '\t') {
                if (!word.empty()) argv.push_back(word);
                word.clear();
                if (*p == 0) break;
            } else {
                word.push_back(*p);
            }
        }
        if (!argv.empty()) break;
    }
    if (!argv.empty()) argv.push_back(path);
    return argv;
}

int print_stamp_edit(bool continuous, std::string* error) {
    if (error) error->clear();
    // The result can be ignored, because print_stamp_path below reports a missing folder.
    print_stamp_create_defaults();
    std::string path;
    if (print_stamp_path(continuous, &path) != PRINT_STAMP_OK) {
        if (error) *error = "the settings folder cannot be found";
        return PRINT_STAMP_NO_FOLDER;
    }
    const std::vector<std::string> argv = print_stamp_editor_argv(path);
    if (!argv.empty()) {
        std::string why;
        // An editor that the user named but that does not start is an error; the desktop's own
        // opener is tried only when none is named.
        if (shell_start(argv, &why) == SHELL_START_DONE) return PRINT_STAMP_OK;
        if (error) *error = why;
        return PRINT_STAMP_NO_EDITOR;
    }
    if (shell_open(path) == SHELL_OPEN_DONE) return PRINT_STAMP_OK;
    if (error) *error = "no text editor could be started for " + path + " (set VISUAL or EDITOR)";
    return PRINT_STAMP_NO_EDITOR;
}
