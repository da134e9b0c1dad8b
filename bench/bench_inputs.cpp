/*
 * Makes the metafiles that the benchmarks feed to the interpreter. Dense and clear-text inputs
 * come from gnuplot and plotutils when these are installed and give enough data, and otherwise
 * from writers here; the polyline, marker, scatter and page inputs are always written here. Binary
 * ones are built element by element in a Writer, whose byte vector is the finished file. A long
 * stream is made by repeating the pictures of the dense input between its own opening and ending.
 * bench_inputs_make gathers the set in a temporary folder, which bench_inputs_remove deletes
 * afterwards.
 */
#include "bench/bench_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bench/bench_walk.h"
#include "interpreter/reader/dara_ds.h"
#include "interpreter/reader/dara_encode.h"

namespace {

// Smallest size accepted from an outside program. A missing program or a failed run returns an
// empty vector, which falls below the limit too, so one size test covers every reason to use the
// writers here.
constexpr std::size_t kDenseMin = 4u << 20;
constexpr std::size_t kTextMin = 10u << 20;

// The shell looks the name up and its exit status is the answer. The name goes into the command
// unquoted, so pass plain program names.
bool have_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// --- binary elements of our own ------------------------------------------------

struct Writer {
    std::vector<std::uint8_t> out;

    // One element in short form (parameters under 31 bytes) or long form.
    void element(int cls, int id, const std::vector<std::uint8_t>& p) {
        // The class sits in the top four bits, the id in the next seven and the length in the low
        // five. A polygon of four points (class 4, id 7, 16 bytes) gives 0x4000 + 0xE0 + 0x10 =
        // 0x40F0.
        const unsigned head = (static_cast<unsigned>(cls) << 12) | (static_cast<unsigned>(id) << 5);
        if (p.size() < 31) {
            put16(head | static_cast<unsigned>(p.size()));
            out.insert(out.end(), p.begin(), p.end());
        } else {
            // A length field of 31 says that the real length follows in partition words, which is
            // why the short form stops at 30 bytes.
            put16(head | 31);
            std::size_t done = 0;
            do {
                // The cap is even, so only the last partition can have an odd length and one pad
                // byte after the loop is enough. The top bit of the length word says that another
                // partition follows: 40,000 bytes go out as 32,766 with the bit set, then 7,234
                // without it.
                std::size_t part = std::min<std::size_t>(p.size() - done, 32766);
                bool more = done + part < p.size();
                put16((more ? 0x8000u : 0) | static_cast<unsigned>(part));
                out.insert(out.end(), p.begin() + static_cast<long>(done),
                           p.begin() + static_cast<long>(done + part));
                done += part;
            } while (done < p.size());
        }
        // Elements start on even offsets. The pad byte isn't counted in the length: a one-byte
        // fill colour has length 1 but takes 4 bytes in all.
        if (p.size() & 1) out.push_back(0);
    }
    // An element built by the interpreter's encoder (long form, partitions).
    void encoded(const dara_ebuf& buf) {
        // The bytes are copied, so the caller can refill the same buffer for its next element.
        out.insert(out.end(), buf.data, buf.data + buf.length);
        if (buf.length & 1) out.push_back(0);
    }
    void put16(unsigned v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
};

// High byte first, negative values in two's complement. Anything outside -32768 to 32767 loses its
// upper bits without notice.
std::vector<std::uint8_t> i16s(std::initializer_list<int> values) {
    std::vector<std::uint8_t> p;
    for (int v : values) {
        p.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        p.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return p;
}

// The length goes into a single byte ahead of the characters, so keep the strings short; the ones
// used here are a few characters long.
std::vector<std::uint8_t> str(const std::string& s) {
    std::vector<std::uint8_t> p(s.size() + 1);
    p[0] = static_cast<std::uint8_t>(s.size());
    std::memcpy(p.data() + 1, s.data(), s.size());
    return p;
}

// Leaves the picture body open for drawing elements; end must follow once they are written.
void begin(Writer& w, const char* name) {
    w.element(0, 1, str(name));                   // BEGIN METAFILE
    w.element(1, 1, i16s({1}));                   // METAFILE VERSION
    w.element(0, 3, str("p1"));                   // BEGIN PICTURE
    w.element(2, 6, i16s({0, 0, 32767, 32767}));  // VDC EXTENT
    w.element(0, 4, {});                          // BEGIN PICTURE BODY
}

void end(Writer& w) {
    w.element(0, 5, {});  // END PICTURE
    w.element(0, 2, {});  // END METAFILE
}

// A surface of quadrilaterals, each with its own fill colour, in the shape
// of a plotted colour surface: 420 x 420 cells.
std::vector<std::uint8_t> own_dense() {
    Writer w;
    begin(w, "dense");
    w.element(5, 22, i16s({1}));  // INTERIOR STYLE solid
    // Each cell takes 4 + 4 + 18 bytes, so 176,400 cells give about 4.59 million bytes, just over
    // kDenseMin. A smaller n would drop the fallback below the size asked of gnuplot.
    const int n = 420;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // The last cell starts at 1000 + 419 * 70 = 30330 and ends at 30400, inside the extent
            // of 32767.
            int x0 = 1000 + c * 70, y0 = 1000 + r * 70;
            int colour = (r * 7 + c * 3) & 0xFF;
            w.element(5, 23, {static_cast<std::uint8_t>(colour)});                        // FILL COLOUR
            w.element(5, 4, {static_cast<std::uint8_t>(colour)});                         // LINE COLOUR
            w.element(4, 7, i16s({x0, y0, x0 + 70, y0, x0 + 70, y0 + 70, x0, y0 + 70}));  // POLYGON
        }
    }
    end(w);
    return w.out;
}

}  // namespace

// With only above 0 just that picture is written, with the same name, position and colours it has
// in the full file, so the two can be compared. A number beyond pictures gives a metafile without
// any picture.
std::vector<std::uint8_t> bench_pages_make(int pictures, int only) {
    Writer w;
    w.element(0, 1, str("pages"));  // BEGIN METAFILE
    w.element(1, 1, i16s({1}));     // METAFILE VERSION
    for (int p = 1; p <= pictures; ++p) {
        if (only > 0 && p != only) continue;
        w.element(0, 3, str("p" + std::to_string(p)));  // BEGIN PICTURE
        w.element(2, 6, i16s({0, 0, 32767, 32767}));    // VDC EXTENT
        w.element(0, 4, {});                            // BEGIN PICTURE BODY
        w.element(5, 22, i16s({1}));                    // INTERIOR STYLE solid
        const int n = 120;
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                // Each picture is shifted 40 units right of the one before. The right edge is
                // 29800 + 40 * p, so up to picture 74 (32760) it stays within the extent; from 75
                // on it passes 32767 and wraps in 16 bits.
                const int x0 = 1000 + p * 40 + c * 240, y0 = 1000 + r * 240;
                const int colour = (r * 7 + c * 3 + p * 11) & 0xFF;
                w.element(5, 23, {static_cast<std::uint8_t>(colour)});  // FILL COLOUR
                w.element(4, 7, i16s({x0, y0, x0 + 240, y0, x0 + 240, y0 + 240, x0, y0 + 240}));
            }
        }
        w.element(0, 5, {});  // END PICTURE
    }
    w.element(0, 2, {});  // END METAFILE
    return w.out;
}

namespace {

// Polylines of a million points each, written through the element encoder.
std::vector<std::uint8_t> own_lines(int polylines, int points) {
    Writer w;
    begin(w, "lines");
    // dara_e_vdc below encodes by the shared dara_ds, so it is reset before the first polyline.
    dara_reset_ds();
    dara_ebuf buf{};
    std::vector<double> xy(static_cast<std::size_t>(points) * 2);
    for (int l = 0; l < polylines; ++l) {
        for (int k = 0; k < points; ++k) {
            // A million points reach just under 30000, so x doesn't wrap back to 0 in the middle
            // of a line; that would take over 1,066,000 points.
            xy[2 * k] = std::fmod(k * 0.03, 32000.0);
            xy[2 * k + 1] = 16000 + 12000 * std::sin(k * 0.001 + l);
        }
        dara_e_begin(&buf, 4, 1);
        // One buffer serves all the polylines: begun afresh for each, copied out by encoded, and
        // freed once after the loop. The count passed to dara_e_vdc is of coordinates, twice the
        // number of points.
        dara_e_vdc(xy.data(), &buf, points * 2, dara_ds);
        w.encoded(buf);
    }
    dara_e_free(&buf);
    end(w);
    return w.out;
}

// 100,000 markers as a plot has them: 100 series of 1,000 data points along
// curves across the page, one POLYMARKER each, the marker types 1 to 5 in
// turn, at the default (scaled) size.
std::vector<std::uint8_t> own_markers() {
    Writer w;
    begin(w, "markers");
    for (int e = 0; e < 100; ++e) {
        w.element(5, 6, i16s({1 + e % 5}));  // MARKER TYPE
        std::vector<std::uint8_t> p;
        for (int k = 0; k < 1000; ++k) {
            // x ends at 400 + 999 * 32 = 32368 and y stays between 2000 and 30000, so both fit the
            // 16-bit coordinates.
            const int x = 400 + k * 32;
            const int y =
                static_cast<int>(16000 + 14000 * std::sin(k * 0.006 + e * 0.37) * std::cos(e * 0.11));
            for (int v : {x, y}) {
                p.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                p.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
        w.element(4, 3, p);  // POLYMARKER
    }
    end(w);
    return w.out;
}

}  // namespace

std::vector<std::uint8_t> bench_scatter_make() {
    Writer w;
    w.element(0, 1, str("scatter"));              // BEGIN METAFILE
    w.element(1, 1, i16s({1}));                   // METAFILE VERSION
    w.element(0, 3, str("p1"));                   // BEGIN PICTURE
    w.element(2, 2, i16s({1}));                   // COLOUR SELECTION MODE direct
    w.element(2, 6, i16s({0, 0, 24000, 32000}));  // VDC EXTENT, 3 x 4 like 36 x 48 inches
    w.element(0, 4, {});                          // BEGIN PICTURE BODY
    // A fixed seed makes the file the same on every run, so timings can be compared. Adding,
    // dropping or reordering a call of next changes everything after it.
    std::uint32_t seed = 12345;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the lowest eight are
        // dropped before the remainder is taken.
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    const auto colour = [&](int cls, int id) {
        // Braces evaluate their items from left to right, which fixes the order of the three
        // draws; as plain function arguments their order would be up to the compiler.
        w.element(cls, id,
                  {static_cast<std::uint8_t>(next(256)), static_cast<std::uint8_t>(next(256)),
                   static_cast<std::uint8_t>(next(256))});
    };
    // 9,000 short polylines anywhere on the page, each after its own line
    // type, width and colour; and 25,000 markers in groups of 10 along the
    // page, each group after its own marker type, size and colour.
    for (int i = 0; i < 9000; ++i) {
        w.element(5, 2, i16s({1 + next(4)}));  // LINE TYPE
        w.element(5, 3, i16s({1 + next(3)}));  // LINE WIDTH (scaled)
        colour(5, 4);                          // LINE COLOUR
        // The start stays 1000 units short of the right and lower limits, room enough for the 420
        // units across and up to 299 in y that a polyline adds.
        const int x = next(23000), y = next(31000);
        std::vector<std::uint8_t> p;
        for (int k = 0; k < 8; ++k) {
            const int px = std::min(23999, x + k * 60), py = std::min(31999, y + next(300));
            for (int v : {px, py}) {
                p.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                p.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
        w.element(4, 1, p);  // POLYLINE
        // Five of every 18 polylines are followed by a group: 9000 / 18 = 500 rounds of 5.
        if (i % 18 < 5) {
            // 2,500 groups of markers between the lines
            w.element(5, 6, i16s({1 + next(5)}));  // MARKER TYPE
            w.element(5, 7, i16s({1 + next(3)}));  // MARKER SIZE (scaled)
            colour(5, 8);                          // MARKER COLOUR
            std::vector<std::uint8_t> m;
            const int mx = next(23000), my = next(31000);
            for (int k = 0; k < 10; ++k)
                for (int v : {std::min(23999, mx + k * 90), std::min(31999, my + k * 40)}) {
                    m.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                    m.push_back(static_cast<std::uint8_t>(v & 0xFF));
                }
            w.element(4, 3, m);  // POLYMARKER
        }
    }
    end(w);
    return w.out;
}

namespace {

// A clear-text plot of many curves, in the form plotting programs write.
std::vector<std::uint8_t> own_text() {
    std::string t =
        "BEGMF \"bench\";\nMFVERSION 1;\nVDCTYPE integer;\nBEGPIC \"p1\";\nVDCEXT 0 0 32767 32767;\n"
        "BEGPICBODY;\nLINEWIDTH 1.5;\n";
    char line[64];
    // The size is tested only between curves, so every curve is complete and the text ends a
    // little over 11 MiB, clear of kTextMin.
    for (int c = 0; t.size() < kTextMin + (1u << 20); ++c) {
        // The LINE element is left open here; its points follow and the semicolon after the inner
        // loop closes it.
        std::snprintf(line, sizeof line, "LINECOLR %d;\nLINE", c & 0xFF);
        t += line;
        for (int k = 0; k < 1000; ++k) {
            int y = 16000 + static_cast<int>(10000 * std::sin(k / 50.0 + c));
            std::snprintf(line, sizeof line, " (%d, %d)", k * 30, y);
            t += line;
        }
        t += ";\n";
    }
    t += "ENDPIC;\nENDMF;\n";
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

std::vector<std::uint8_t> gnuplot_dense(const std::string& folder) {
    if (!have_program("gnuplot")) return {};
    std::string out = folder + "/surface.cgm";
    // The path stands in single quotes for gnuplot inside double quotes for the shell, so the
    // folder name must contain neither.
    std::string cmd = "gnuplot -e \"set terminal cgm; set output '" + out +
                      "'; set pm3d at s; set samples 400; set isosamples 400; "
                      "splot sin(x)*cos(y) with pm3d\" >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return bench_read_file(out);
}

std::vector<std::uint8_t> plotutils_text(const std::string& folder) {
    if (!have_program("graph")) return {};
    std::string data = folder + "/curves.txt", out = folder + "/curves.cgm";
    {
        // The inner block closes the stream, and so flushes it, before graph reads the file.
        std::ofstream f(data);
        char line[64];
        for (int c = 0; c < 800; ++c) {
            for (int i = 0; i < 1000; ++i) {
                std::snprintf(line, sizeof line, "%d %.3f\n", i, std::sin(i / 50.0 + c) * 100 + c);
                f << line;
            }
            f << "\n";  // a blank line starts the next curve
        }
    }
    std::string cmd = "CGM_ENCODING=clear_text graph -T cgm '" + data + "' > '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return bench_read_file(out);
}

// The metafile's opening (up to BEGIN PICTURE), its pictures and its END
// METAFILE, so that the pictures can be repeated.
bool split(const std::vector<std::uint8_t>& mf, std::size_t* picture_start, std::size_t* picture_end) {
    // On success the offsets bracket everything from the start of the first BEGIN PICTURE to the
    // end of the last END PICTURE, as one block. The outputs are left untouched when the walk
    // fails or no such block exists.
    std::size_t first = 0, last = 0;
    bool seen = false;
    bool ok =
        bench_for_each_element(mf.data(), mf.size(), [&](std::size_t at, std::size_t size, int cls, int id) {
            if (cls == 0 && id == 3 && !seen) {
                first = at;
                seen = true;
            }
            // Overwritten at each END PICTURE, so the last one stands.
            if (cls == 0 && id == 5) last = at + size;
        });
    if (!ok || !seen || last <= first) return false;
    *picture_start = first;
    *picture_end = last;
    return true;
}

bool write_stream(const std::vector<std::uint8_t>& mf, const std::string& path, std::int64_t target,
                  std::int64_t* written) {
    std::size_t a, b;
    if (!split(mf, &a, &b)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::int64_t n = 0;
    bool ok = std::fwrite(mf.data(), 1, a, f) == a;
    n += static_cast<std::int64_t>(a);
    // A block is added only if the total stays within the target, and the ending comes on top.
    // With an opening of 100 bytes, pictures of 1000, an ending of 2 and a target of 3500, three
    // blocks are written and the file has 3102 bytes. A target too small for one block gives a
    // file without pictures.
    while (ok && n + static_cast<std::int64_t>(b - a) <= target) {
        ok = std::fwrite(mf.data() + a, 1, b - a, f) == b - a;
        n += static_cast<std::int64_t>(b - a);
    }
    ok = ok && std::fwrite(mf.data() + b, 1, mf.size() - b, f) == mf.size() - b;
    n += static_cast<std::int64_t>(mf.size() - b);
    // fclose comes first in the expression so that the file is closed even after a failed write;
    // its result counts because buffered data may only fail to reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    *written = n;
    return ok;
}

}  // namespace

// Repeats the whole picture block count times, so a source with three pictures gives 3 * count. On
// failure a partial file may remain at path.
bool bench_write_pictures(const std::vector<std::uint8_t>& mf, const std::string& path, int count) {
    std::size_t a, b;
    if (!split(mf, &a, &b)) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(mf.data(), 1, a, f) == a;
    for (int i = 0; ok && i < count; ++i) ok = std::fwrite(mf.data() + a, 1, b - a, f) == b - a;
    ok = ok && std::fwrite(mf.data() + b, 1, mf.size() - b, f) == mf.size() - b;
    return std::fclose(f) == 0 && ok;
}

std::vector<std::uint8_t> bench_read_file(const std::string& path) {
    // Read whole at its size: a child's own cost is then the drawing's, not
    // a vector grown byte by byte.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const std::streamoff size = f.tellg();
    // An empty file and a failed tellg (-1) end up like a file that can't be opened: the caller
    // sees an empty vector for all of them.
    if (size <= 0) return {};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(data.data()), size)) return {};
    return data;
}

// The origin must point to a string, as it is written on either path and names the source actually
// used.
std::vector<std::uint8_t> bench_dense_make(const std::string& folder, std::string* origin) {
    std::vector<std::uint8_t> dense = gnuplot_dense(folder);
    *origin = "gnuplot pm3d surface, 400 x 400 samples";
    if (dense.size() < kDenseMin) {
        dense = own_dense();
        *origin = "own writer, 420 x 420 filled quadrilaterals";
    }
    return dense;
}

BenchInputs bench_inputs_make(std::int64_t stream_target) {
    BenchInputs in;
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
    // mkdtemp fills in the X characters in place, hence the writable string. If it fails, the
    // folder name stays empty and no stream is written below.
    if (char* made = mkdtemp(tmpl.data())) in.folder = made;

    in.dense = bench_dense_make(in.folder, &in.dense_origin);
    in.text = plotutils_text(in.folder);
    in.text_origin = "plotutils graph, 800 curves of 1000 points";
    if (in.text.size() < kTextMin) {
        in.text = own_text();
        in.text_origin = "own writer, curves of 1000 points";
    }
    in.lines = own_lines(4, 1000000);
    in.markers = own_markers();
    if (stream_target > 0 && !in.folder.empty()) {
        in.stream_path = in.folder + "/stream.cgm";
        if (!write_stream(in.dense, in.stream_path, stream_target, &in.stream_bytes)) {
            // A partial stream is deleted and its path and size cleared, so an empty path tells
            // the caller that there is no stream.
            std::remove(in.stream_path.c_str());
            in.stream_path.clear();
            in.stream_bytes = 0;
        }
    }
    std::fprintf(stderr,
                 "inputs: dense %.2f MB (%s), clear text %.2f MB (%s), polylines %.2f MB, stream %.1f MB\n",
                 in.dense.size() / 1048576.0, in.dense_origin.c_str(), in.text.size() / 1048576.0,
                 in.text_origin.c_str(), in.lines.size() / 1048576.0, in.stream_bytes / 1048576.0);
    return in;
}

// Deletes everything in the folder, the stream included. Clearing the name makes a second call
// harmless, and the error code keeps a failed deletion from throwing.
void bench_inputs_remove(BenchInputs& inputs) {
    std::error_code ec;
    if (!inputs.folder.empty()) std::filesystem::remove_all(inputs.folder, ec);
    inputs.folder.clear();
}
