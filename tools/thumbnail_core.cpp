#include "tools/thumbnail_core.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/dara_log.h"
#include "control/tiffview/tiff_view.h"
#include "platform/gdi/gdi.h"
#include "platform/shell/shell_memory.h"
#include "platform/shell/shell_save_target.h"
#include "tools/render_core.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitRefused = 1;
// The memory the TIFF page view may plan with: pages larger than this are
// read region by region (its file mode), well inside the program's address space.
constexpr std::int64_t kViewMemory = 192ll << 20;

// For the signal handlers: the work file beside the output while it exists,
// the output while it is a file this run created, and the output's
// descriptor while the picture is copied into it.
char g_work[4096];
volatile sig_atomic_t g_work_set = 0;
char g_made[4096];
volatile sig_atomic_t g_made_set = 0;
volatile sig_atomic_t g_copying_fd = -1;

}  // namespace

// A run that ends before its output is whole leaves no part of a picture.
void thumbnail_undo_output() {
    if (g_work_set) unlink(g_work);
    if (g_made_set)
        unlink(g_made);
    else if (g_copying_fd >= 0)
        (void)!ftruncate(g_copying_fd, 0);
}

namespace {

// Where a refusal's reason goes: standard error, or the caller's string.
std::string* g_reason = nullptr;

int refuse(const std::string& input, const std::string& why) {
    if (g_reason)
        *g_reason = why;
    else
        std::fprintf(stderr, "lumbrel-thumbnailer: %s: %s\n", input.c_str(), why.c_str());
    return kExitRefused;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file:// address (empty or "localhost" host, %XX escapes
// decoded), or the argument itself when it is no address; false for an
// address of any other kind or a path with a NUL escape.
bool input_path(const std::string& argument, std::string* path) {
    const std::string scheme = "file://";
    if (argument.compare(0, scheme.size(), scheme) != 0) {
        if (argument.find("://") != std::string::npos) return false;
        *path = argument;
        return true;
    }
    std::string rest = argument.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;
    path->clear();
    for (std::size_t i = 0; i < rest.size(); i++) {
        if (rest[i] == '%') {
            const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
            const int lo = hi >= 0 ? hex_value(rest[i + 2]) : -1;
            if (lo < 0 || (hi == 0 && lo == 0)) return false;
            *path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            return false;
        } else {
            *path += rest[i];
        }
    }
    return true;
}

bool is_tiff(const unsigned char* b, std::size_t n) {
    if (n < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

// The drawing run's log: warnings counted, nothing written anywhere.
int g_warnings = 0;
int count_log(int level, const char*) {
    if (level >= 100) g_warnings++;
    return 0;
}

// The output, written in place through a work file made beside it.
struct Output {
    explicit Output(const std::string& path) : target(path, SaveLinks::kInPlace) {}
    // Opens the output and writes the page into the work file; the output
    // is filled by commit().
    bool write(gdi_dc* page) {
        std::string why;
        if (!target.Begin(&why)) {
            std::fprintf(stderr, "lumbrel-thumbnailer: %s\n", why.c_str());
            return false;
        }
        const std::string& work = target.WorkPath();
        const std::string& made = target.RealTarget();
        if (work.size() >= sizeof g_work || made.size() >= sizeof g_made) return false;
        std::memcpy(g_work, work.c_str(), work.size() + 1);
        g_work_set = 1;
        if (target.CreatedTarget()) {
            std::memcpy(g_made, made.c_str(), made.size() + 1);
            g_made_set = 1;
        }
        return gdi_save_png(page, work.c_str()) != 0;
    }
    bool commit() {
        std::string why;
        g_copying_fd = target.TargetDescriptor();
        const bool ok = target.Commit(&why);
        forget();
        if (!ok) std::fprintf(stderr, "lumbrel-thumbnailer: %s\n", why.c_str());
        return ok;
    }
    static void forget() {
        g_work_set = 0;
        g_made_set = 0;
        g_copying_fd = -1;
    }
    ~Output() { forget(); }  // the target undoes an uncommitted save
    SaveTarget target;
};

// The first page of a TIFF file, fitted into size x size.
int draw_tiff(const std::string& input, const std::string& path, int size, Output* out) {
    double scale = 0;
    TiffViewSettings settings;
    CTiffView view(96, &scale, false, settings, [](const std::string&) { g_warnings++; });
    shell_set_available_memory(kViewMemory);
    if (!view.Open(0, path) || view.PageCount() < 1) return refuse(input, "not a TIFF file the view opens");
    const TiffPageInfo& info = view.PageInfo();
    if (info.width == 0 || info.height == 0) return refuse(input, "the page has no pixels");
    // The page's proportions on paper: pixels over the resolution of each direction.
    double across = info.width, along = info.height;
    if (info.xResolution > 0 && info.yResolution > 0) {
        across /= info.xResolution;
        along /= info.yResolution;
    }
    const int w = std::max(1, static_cast<int>(std::lround(across >= along ? size : size * across / along)));
    const int h = std::max(1, static_cast<int>(std::lround(across >= along ? size * along / across : size)));
    const gdi_surface_desc desc{w, h, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    if (!dc) return refuse(input, "no page for the thumbnail");
    const double window[4] = {static_cast<double>(info.width), static_cast<double>(info.height), 0, 0};
    const gdi_rect target{0, 0, w, h};
    g_warnings = 0;
    view.Draw(path, dc, 0, window, target, target, 1, false);
    const bool shown = g_warnings == 0;
    const bool written = shown && out->write(dc);
    gdi_delete_dc(dc);
    if (!shown) return refuse(input, "the page could not be shown");
    if (!written || !out->commit()) return refuse(input, "the thumbnail could not be written");
    return kExitWritten;
}

// The first picture of a metafile, fitted into size x size.
int draw_metafile(const std::string& input, const std::string& path, const std::string& output, int size,
                  Output* out) {
    render_options options;
    options.longer_side = size;
    options.quiet = true;
    options.first_picture_only = true;
    options.program = "lumbrel-thumbnailer";
    // The name the run's messages give the page, which goes to write_png
    // (the first picture's name is the pattern itself, but for a "%d" in it).
    options.pattern = output;
    options.write_png = [out](gdi_dc* page, const render_page&) { return out->write(page); };
    std::string why;
    if (render_metafile(path.c_str(), options, nullptr, &why) != 0) return refuse(input, why);
    if (!out->commit()) return refuse(input, "the thumbnail could not be written");
    return kExitWritten;
}

}  // namespace

int thumbnail_file(const std::string& input, const std::string& output, int size, std::string* reason) {
    // The drawing run's messages and the views' log lines go nowhere: no log file.
    log_set_hook(count_log);
    g_reason = reason;
    std::string path;
    if (!input_path(input, &path)) return refuse(input, "not a local file");
    // The input opened once and checked: a regular file (a pipe or a device
    // would block or never end). The run reads it again through the
    // descriptor, so that it is the file checked, whatever the name holds now.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return refuse(input, std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(input, "not a regular file");
    }
    unsigned char magic[4] = {};
    const ssize_t got = pread(fd, magic, sizeof magic, 0);
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    struct stat again {};
    const std::string& reading =
        stat(by_descriptor.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev
            ? by_descriptor
            : path;
    Output out(output);
    const int status = got > 0 && is_tiff(magic, static_cast<std::size_t>(got))
                           ? draw_tiff(input, reading, size, &out)
                           : draw_metafile(input, reading, output, size, &out);
    close(fd);
    return status;
}
