#include "tools/thumbnail_core.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/dara_mem.h"
#include "devices/screen/win_text.h"
#include "platform/shell/shell_save_target.h"
#include "printing/tiffprint/tiffprint.h"
#include "tools/render_raster.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitRefused = 1;
// The most pixels of a TIFF page read at a time (16 MB of them).
constexpr long kReadPixels = 1l << 22;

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
    explicit Output(const std::string& path) : target_name(path), target(path, SaveLinks::kInPlace) {}
    // Opens the output and answers the work file the page is written into
    // (empty when the output cannot be opened); the output is filled by commit().
    std::string begin() {
        std::string why;
        if (!target.Begin(&why)) {
            std::fprintf(stderr, "lumbrel-thumbnailer: cannot write %s: %s\n", target_name.c_str(),
                         why.c_str());
            return std::string();
        }
        const std::string& work = target.WorkPath();
        const std::string& made = target.RealTarget();
        if (work.size() >= sizeof g_work || made.size() >= sizeof g_made) return std::string();
        std::memcpy(g_work, work.c_str(), work.size() + 1);
        g_work_set = 1;
        if (target.CreatedTarget()) {
            std::memcpy(g_made, made.c_str(), made.size() + 1);
            g_made_set = 1;
        }
        return work;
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
    std::string target_name;
    SaveTarget target;
};

// A picture of w x h RGB pixels written as a PNG file.
bool write_png(const std::string& file, int w, int h, const std::vector<unsigned char>& rgb) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; y++)
            png_write_row(png, const_cast<unsigned char*>(rgb.data()) + static_cast<std::size_t>(y) * w * 3);
        png_write_end(png, nullptr);
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// The first page of a TIFF file, fitted into size x size: each thumbnail
// pixel the mean of the image's pixels it covers, the image read through
// the TIFF print's reader band after band (a damaged or unreadable band
// refuses the file).
int draw_tiff(const std::string& input, const std::string& path, int size, Output* out) {
    tiffprint_desc desc{};
    double mm_per_pixel = 0;
    TIFF* tif = tiffprint_open(&desc, path.c_str(), 96, &mm_per_pixel);
    if (!tif) return refuse(input, "not a TIFF file the reader takes");
    struct Closer {
        TIFF* tif;
        tiffprint_desc* desc;
        ~Closer() { tiffprint_close(tif, desc); }
    } closer{tif, &desc};
    const long width = desc.width, rows = desc.length;
    if (width <= 0 || rows <= 0) return refuse(input, "the page has no pixels");
    if (width > kReadPixels) return refuse(input, "the page's rows are too long for a thumbnail");
    // The page's proportions on paper: pixels over the resolution of each direction.
    double across = width, along = rows;
    if (desc.x_resolution > 0 && desc.y_resolution > 0) {
        across /= desc.x_resolution;
        along /= desc.y_resolution;
    }
    const int w = std::max(1, static_cast<int>(std::lround(across >= along ? size : size * across / along)));
    const int h = std::max(1, static_cast<int>(std::lround(across >= along ? size * along / across : size)));
    const int gamma[3] = {100, 100, 100};
    int tables[3][256];
    tiffprint_gamma_tables(gamma, tables);
    g_warnings = 0;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; y++) {
        // The image's rows under thumbnail row y, at least one.
        const long r0 = static_cast<long>(static_cast<double>(y) * rows / h);
        const long r1 = std::max(r0 + 1, static_cast<long>(static_cast<double>(y + 1) * rows / h));
        std::fill(sums.begin(), sums.end(), 0);
        // Read a few rows at a time: a band holds at most kReadPixels pixels.
        for (long first = r0, step = std::max(1l, kReadPixels / width); first < r1; first += step) {
            const long last = std::min(r1, first + step);
            int failure = 0;
            std::uint32_t* band =
                tiffprint_read_band(tif, &desc, 0, first, width, last, 0, gamma, tables, 1.0, 0, &failure);
            if (!band) return refuse(input, "the page could not be read");
            for (long r = 0; r < last - first; r++) {
                const std::uint32_t* px = band + r * width;
                for (int x = 0; x < w; x++) {
                    const long c0 = static_cast<long>(static_cast<double>(x) * width / w);
                    const long c1 = std::max(c0 + 1, static_cast<long>(static_cast<double>(x + 1) * width / w));
                    std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 4];
                    for (long c = c0; c < c1; c++) {
                        sum[0] += px[c] >> 24;
                        sum[1] += (px[c] >> 16) & 0xFF;
                        sum[2] += (px[c] >> 8) & 0xFF;
                        sum[3]++;
                    }
                }
            }
            DARA_FREE(band);
        }
        unsigned char* line = &rgb[static_cast<std::size_t>(y) * w * 3];
        for (int x = 0; x < w; x++) {
            const std::uint64_t* sum = &sums[static_cast<std::size_t>(x) * 4];
            for (int k = 0; k < 3; k++)
                line[x * 3 + k] = static_cast<unsigned char>((sum[k] + sum[3] / 2) / sum[3]);
        }
    }
    if (g_warnings != 0) return refuse(input, "the page could not be read");
    const std::string work = out->begin();
    if (work.empty() || !write_png(work, w, h, rgb) || !out->commit())
        return refuse(input, "the thumbnail could not be written");
    return kExitWritten;
}

// The first picture of a metafile, fitted into size x size, drawn through
// the raster device with the stroke fonts: their thin strokes look at a
// thumbnail's size much as the screen's text does, and they are read from
// the program's own font folder, where TrueType text would first load the
// system's font configuration (about half of a thumbnail's time).
int draw_metafile(const std::string& input, const std::string& path, int size, Output* out) {
    const std::string work = out->begin();
    if (work.empty()) return refuse(input, "the thumbnail could not be written");
    render_options options;
    options.longer_side = size;
    options.quiet = true;
    options.first_picture_only = true;
    options.program = "lumbrel-thumbnailer";
    options.raster = true;
    options.text_mode = WIN_TEXT_STROKE;
    options.pattern = work;  // the first picture's file
    std::string why;
    if (render_raster_metafile(path.c_str(), options, nullptr, &why) != 0) return refuse(input, why);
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
                           : draw_metafile(input, reading, size, &out);
    close(fd);
    return status;
}
