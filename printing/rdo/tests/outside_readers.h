// The independent readers of the printing tests (Ghostscript, poppler, qpdf,
// giflib's tools, ImageMagick): running one on a file the test made, and
// reading the PPM pictures they give back. A test whose reader is missing
// skips with a message.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace printtest {

// True when the program is on the search path.
inline bool have(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// The standard output of a command made by the test from its own file names
// (never from data), with *ok = the command succeeded.
inline std::string run(const std::string& cmd, bool* ok = nullptr) {
    std::FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) {
        if (ok) *ok = false;
        return {};
    }
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (ok) *ok = rc == 0;
    return out;
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> px;  // R, G, B per pixel
    const unsigned char* at(int x, int y) const {
        return px.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// A binary PPM (P6, maxval 255) or PGM (P5) or PBM (P4) as RGB; width 0 when it cannot be read.
inline Rgb parse_pnm(const std::string& data) {
    Rgb img;
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
        std::string t;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) t += data[pos++];
        return t;
    };
    const std::string magic = token();
    if (magic != "P6" && magic != "P5" && magic != "P4") return img;
    const int w = std::atoi(token().c_str());
    const int h = std::atoi(token().c_str());
    const int maxval = magic == "P4" ? 1 : std::atoi(token().c_str());
    ++pos;
    if (w <= 0 || h <= 0 || maxval != (magic == "P4" ? 1 : 255)) return img;
    const std::size_t row = magic == "P6" ? 3u * w : magic == "P5" ? w : (w + 7u) / 8;
    if (data.size() < pos + row * h) return img;
    img.width = w;
    img.height = h;
    img.px.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* r = reinterpret_cast<const unsigned char*>(data.data()) + pos + row * y;
            unsigned char* o = img.px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            if (magic == "P6") {
                o[0] = r[3 * x], o[1] = r[3 * x + 1], o[2] = r[3 * x + 2];
            } else if (magic == "P5") {
                o[0] = o[1] = o[2] = r[x];
            } else {
                o[0] = o[1] = o[2] = ((r[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
            }
        }
    return img;
}

// ImageMagick's reading of an image file, as RGB.
inline Rgb magick_read(const std::string& file) {
    bool ok = false;
    const std::string out = run("convert '" + file + "' -depth 8 ppm:-", &ok);
    return ok ? parse_pnm(out) : Rgb{};
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace printtest
