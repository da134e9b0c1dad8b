// Vector pages read back into pixels by the programs users read them with
// (pdftoppm, rsvg-convert, Ghostscript), and pictures compared by their ink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vector_readback {

inline bool have(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The program that reads files of this extension ("pdf", "svg", "eps").
inline const char* reader_of(const std::string& ext) {
    return ext == "pdf" ? "pdftoppm" : ext == "svg" ? "rsvg-convert" : "gs";
}

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;  // 0x00RRGGBB
};

// Page `page` (from 1) of `file` drawn at width x height pixels on white into the PNG file `png`.
inline bool read_back(const std::string& file, const std::string& ext, int page, int width, int height,
                      const std::string& png) {
    std::string cmd;
    if (ext == "pdf") {
        const std::string base = png.substr(0, png.size() - 4);
        cmd = "pdftoppm -png -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
              " -scale-to-x " + std::to_string(width) + " -scale-to-y " + std::to_string(height) + " " +
              shell_quoted(file) + " " + shell_quoted(base);
    } else if (ext == "svg") {
        cmd = "rsvg-convert -b white -w " + std::to_string(width) + " -h " + std::to_string(height) + " -o " +
              shell_quoted(png) + " " + shell_quoted(file);
    } else {
        // The EPS's bounding box (the page, whose background is painted) at the page's pixels.
        cmd =
            "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -dEPSFitPage -dTextAlphaBits=4 "
            "-dGraphicsAlphaBits=4 -g" +
            std::to_string(width) + "x" + std::to_string(height) + " -o " + shell_quoted(png) + " " +
            shell_quoted(file);
    }
    cmd += " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool inked(std::uint32_t c) {
    return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 240;
}

inline int channel_gap(std::uint32_t a, std::uint32_t b) {
    int gap = 0;
    for (int s = 0; s <= 16; s += 8) {
        const int d = std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
        gap = d > gap ? d : gap;
    }
    return gap;
}

// The picture under a 3 x 3 box blur: a line a reader smooths over two pixels and the same line
// set in one pixel come out within a sixth of their contrast.
inline Picture blurred(const Picture& p) {
    Picture out = p;
    const int w = p.width, h = p.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned sum[3] = {0, 0, 0}, n = 0;
            for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
                for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u, ++n) {
                    const std::uint32_t c = p.px[static_cast<std::size_t>(v) * w + u];
                    sum[0] += (c >> 16) & 0xFF;
                    sum[1] += (c >> 8) & 0xFF;
                    sum[2] += c & 0xFF;
                }
            out.px[static_cast<std::size_t>(y) * w + x] =
                ((sum[0] / n) << 16) | ((sum[1] / n) << 8) | (sum[2] / n);
        }
    return out;
}

// The share of the inked pixels of both pictures, blurred, with no pixel of nearly the same
// colour within `reach` pixels in the other: what the edges' smoothing and a half-pixel placement
// leave out, while a missing, misplaced or miscoloured element (a line of full contrast) counts.
inline double ink_mismatch(const Picture& a0, const Picture& b0, int reach = 1, int tolerance = 64) {
    if (a0.width != b0.width || a0.height != b0.height || a0.px.empty()) return 1.0;
    const Picture a = blurred(a0), b = blurred(b0);
    const int w = a.width, h = a.height;
    auto missing = [&](const Picture& p, const Picture& q, long* inked_count) {
        long miss = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = p.px[static_cast<std::size_t>(y) * w + x];
                if (!inked(c)) continue;
                ++*inked_count;
                bool found = false;
                for (int v = -reach; v <= reach && !found; ++v)
                    for (int u = -reach; u <= reach && !found; ++u) {
                        const int xx = x + u, yy = y + v;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        found = channel_gap(c, q.px[static_cast<std::size_t>(yy) * w + xx]) <= tolerance;
                    }
                if (!found) ++miss;
            }
        return miss;
    };
    long ink = 0;
    const long miss = missing(a, b, &ink) + missing(b, a, &ink);
    return ink ? double(miss) / double(ink) : 0.0;
}

// The standard output of a command, or empty.
inline std::string output_of(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace vector_readback
