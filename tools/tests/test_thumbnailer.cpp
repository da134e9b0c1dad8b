// The thumbnailer as a file manager runs it: the Exec line of its entry with
// %s, %i, %u and %o replaced, the program found on PATH, in a private working
// folder and home. The samples give PNG files of the asked size with the
// pictures' ink; hostile and damaged files end by themselves within the
// limits, with a non-zero status and no output file; nothing but the input is
// opened and nothing but the output written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/screen/win_text.h"
#include "interpreter/testing/cgm_builder.h"
#include "interpreter/testing/tile_codecs.h"
#include "platform/gdi/gdi.h"
#include "tests/support/huge_row_tiff.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"
#include "tools/render_core.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = LUMBREL_SOURCE_DIR;
const std::string kEntry = kSource + "/packaging/lumbrel.thumbnailer";

// The keys of the entry's [Thumbnailer Entry] group.
std::map<std::string, std::string> read_entry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool group = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line == "[Thumbnailer Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::string file_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

struct Outcome {
    bool exited = false;  // ended by itself (not by a signal)
    int status = -1;
    int signal = 0;
    std::string err;  // what it wrote on standard error
};

// A private home, working folder, temporary folder and output folder for one run.
struct Desk {
    TestDir dir;
    std::string home, work, out, tmp;
    Desk() {
        home = dir.file("home");
        work = dir.file("work");
        out = dir.file("out");
        tmp = dir.file("tmp");
        for (const auto& d : {home, work, out, tmp}) fs::create_directories(d);
    }
};

// Runs the entry's Exec line as a file manager does: the words split, the
// codes replaced, the program found on PATH (the built program's folder).
// `cpu_seconds` lowers the CPU limit the program inherits (0: as it is);
// `tracer` runs the line under another program (strace).
Outcome run_entry(const Desk& desk, const std::string& input, int size, const std::string& output,
                  rlim_t cpu_seconds = 0, const std::vector<std::string>& tracer = {}) {
    const auto entry = read_entry(kEntry);
    const auto exec = entry.find("Exec");
    EXPECT_NE(exec, entry.end()) << kEntry;
    if (exec == entry.end()) return {};
    std::vector<std::string> words = tracer;
    std::istringstream split(exec->second);
    for (std::string word; split >> word;) {
        std::string w;
        for (std::size_t i = 0; i < word.size(); i++) {
            if (word[i] != '%' || i + 1 == word.size()) {
                w += word[i];
                continue;
            }
            const char code = word[++i];
            if (code == 's')
                w += std::to_string(size);
            else if (code == 'i')
                w += input;
            else if (code == 'u')
                w += input.rfind("file://", 0) == 0 ? input : file_uri(input);
            else if (code == 'o')
                w += output;
            else if (code == '%')
                w += '%';
        }
        words.push_back(w);
    }
    const std::string folder = fs::path(LUMBREL_THUMBNAILER).parent_path().string();
    std::vector<std::string> env = {"PATH=" + folder + ":/usr/bin:/bin", "HOME=" + desk.home,
                                    "XDG_CACHE_HOME=" + desk.home + "/.cache",
                                    "XDG_CONFIG_HOME=" + desk.home + "/.config", "TMPDIR=" + desk.tmp};
    for (const char* name : {"FONTCONFIG_FILE", "LUMBREL_TEST_TMP", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = desk.dir.file("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(desk.work.c_str()) != 0) _exit(127);
        const int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (to < 0 || dup2(to, 2) < 0) _exit(127);
        if (cpu_seconds) {
            const rlimit limit{cpu_seconds, cpu_seconds + 1};
            setrlimit(RLIMIT_CPU, &limit);
        }
        // PATH of the child's own environment finds the program.
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Outcome o;
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return o;
    o.exited = WIFEXITED(st);
    o.status = o.exited ? WEXITSTATUS(st) : -1;
    o.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    std::ifstream in(err);
    o.err.assign(std::istreambuf_iterator<char>(in), {});
    std::cerr << o.err;
    return o;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Image {
    std::vector<std::uint32_t> px;
    int w = 0, h = 0;
};

bool load(const std::string& file, Image* img) {
    return gdi_read_png(file.c_str(), &img->px, &img->w, &img->h) != 0;
}

// Pixels clearly away from white.
long ink(const Image& img) {
    return std::count_if(img.px.begin(), img.px.end(), [](std::uint32_t c) {
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        return r + g + b < 3 * 200;
    });
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ThumbnailerEntry, NamesTheProgramAndTheMetafileType) {
    const auto entry = read_entry(kEntry);
    EXPECT_EQ(entry.count("TryExec") ? entry.at("TryExec") : "", "lumbrel-thumbnailer");
    EXPECT_EQ(entry.count("Exec") ? entry.at("Exec") : "", "lumbrel-thumbnailer -s %s %i %o");
    EXPECT_EQ(entry.count("MimeType") ? entry.at("MimeType") : "", "image/cgm;");
}

// A file manager starts the program for every file it shows: what it loads
// is what drawing a picture needs, without Qt, the print system or D-Bus
// (the dynamic loader's work was most of a thumbnail's cost).
TEST(ThumbnailerEntry, LoadsNoQtPrintSystemOrBus) {
    if (std::system("ldd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ldd is not installed";
    const std::string command = std::string("ldd '") + LUMBREL_THUMBNAILER + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << listing;
    EXPECT_NE(listing.find("libpng"), std::string::npos) << listing;
    for (const char* library : {"libQt", "libcups", "libdbus", "libGL", "libX11"})
        EXPECT_EQ(listing.find(library), std::string::npos) << library << " in\n" << listing;
}

// The samples at the sizes the desktops ask for: the longer side is the
// size, the metafiles' pictures are cgmrender's through the raster device
// with the stroke fonts at that size, and the well log's page has its ink.
TEST(Thumbnailer, DrawsTheSamplesAtTheAskedSize) {
    for (const char* sample : {"shapes.cgm", "lines.cgm", "seismic.cgm", "welllog.tif"}) {
        for (int size : {128, 256}) {
            SCOPED_TRACE(std::string(sample) + " at " + std::to_string(size));
            Desk desk;
            const std::string input = kSource + "/samples/" + sample, output = desk.out + "/thumb.png";
            const Outcome o = run_entry(desk, input, size, output);
            ASSERT_TRUE(o.exited) << "signal " << o.signal;
            ASSERT_EQ(o.status, 0);
            Image img;
            ASSERT_TRUE(load(output, &img));
            EXPECT_EQ(std::max(img.w, img.h), size);
            EXPECT_GT(ink(img), static_cast<long>(img.w) * img.h / 200) << "a blank thumbnail";
            EXPECT_EQ(names_in(desk.out), std::vector<std::string>{"thumb.png"});
            if (fs::path(sample).extension() != ".cgm") continue;
            // The first picture as cgmrender's run draws it at that size through the raster device.
            render_options options;
            options.longer_side = size;
            options.quiet = true;
            options.raster = true;
            options.text_mode = WIN_TEXT_STROKE;
            options.pattern = desk.dir.file("render-%d.png");
            std::vector<render_page> pages;
            ASSERT_EQ(render_metafile(input.c_str(), options, &pages, nullptr), 0);
            Image want;
            ASSERT_TRUE(load(pages.at(0).file, &want));
            ASSERT_EQ(want.w, img.w);
            ASSERT_EQ(want.h, img.h);
            long differ = 0;
            for (std::size_t i = 0; i < img.px.size(); i++) differ += img.px[i] != want.px[i];
            EXPECT_LE(differ, static_cast<long>(img.px.size()) / 100);
        }
    }
}

// A TIFF page's thumbnail is the page as the TIFF page view draws it at the
// thumbnail's size (tiffrender), within a mean difference of 2% a channel:
// each thumbnail pixel is the mean of the page's pixels under it.
TEST(Thumbnailer, DrawsATiffPageAsTheViewShowsIt) {
    Desk desk;
    const std::string input = kSource + "/samples/welllog.tif", output = desk.out + "/thumb.png";
    const Outcome o = run_entry(desk, input, 128, output);
    ASSERT_TRUE(o.exited);
    ASSERT_EQ(o.status, 0);
    Image img, want;
    ASSERT_TRUE(load(output, &img));
    const std::string view = desk.dir.file("view.png");
    const std::string command = std::string("'") + LUMBREL_TIFFRENDER + "' --size " + std::to_string(img.w) + "x" +
                                std::to_string(img.h) + " '" + input + "' '" + view + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(load(view, &want));
    ASSERT_EQ(want.w, img.w);
    ASSERT_EQ(want.h, img.h);
    double difference = 0;
    for (std::size_t i = 0; i < img.px.size(); i++)
        for (int shift : {0, 8, 16})
            difference += std::abs(static_cast<int>((img.px[i] >> shift) & 0xFF) -
                                   static_cast<int>((want.px[i] >> shift) & 0xFF));
    EXPECT_LE(difference / (img.px.size() * 3.0 * 255), 0.02);
}

// Nothing outlives a run of the thumbnailer or of cgmrender in the temporary
// folder: a metafile with PIP traces (seismic.cgm) spills them into a scratch
// file, the raster device its bands.
TEST(Thumbnailer, LeavesNothingInTheTemporaryFolder) {
    const std::string seismic = kSource + "/samples/seismic.cgm";
    Desk desk;
    const Outcome o = run_entry(desk, seismic, 256, desk.out + "/thumb.png");
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(names_in(desk.tmp), std::vector<std::string>{});
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--raster"}}) {
        std::string command = "TMPDIR='" + desk.tmp + "' '" + LUMBREL_CGMRENDER + "' --quiet --size 256";
        for (const auto& option : options) command += " " + option;
        command += " -o '" + desk.out + "/render-%d.png' '" + seismic + "' >/dev/null";
        SCOPED_TRACE(command);
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(names_in(desk.tmp), std::vector<std::string>{});
    }
}

// %u: a file:// address of a name with blanks and escapes; another scheme,
// a folder and a pipe are refused without an output.
TEST(Thumbnailer, TakesFileAddressesAndRefusesWhatIsNoFile) {
    Desk desk;
    const std::string odd = desk.dir.file("a b#1%x.cgm");
    fs::copy_file(kSource + "/samples/shapes.cgm", odd);
    const std::string output = desk.out + "/thumb.png";
    const Outcome o = run_entry(desk, file_uri(odd), 128, output);
    ASSERT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    Image img;
    ASSERT_TRUE(load(output, &img));
    EXPECT_EQ(std::max(img.w, img.h), 128);
    fs::remove(output);

    const std::string fifo = desk.dir.file("pipe.cgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& input : {std::string("http://example.invalid/a.cgm"), desk.dir.path().string(),
                                     fifo, desk.dir.file("missing.cgm")}) {
        SCOPED_TRACE(input);
        const Outcome r = run_entry(desk, input, 128, output);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(names_in(desk.out).empty());
    }
}

// The bytes of an open file, read through its descriptor from the start.
std::string read_through(int fd) {
    std::string bytes;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, block, sizeof block, at);
        if (n <= 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

// A thumbnail service makes the output file, keeps it open and reads the
// picture back through its descriptor (tumbler does): the PNG goes into that
// very file. A refused input leaves the caller's file as it was made; a
// link, a folder or a pipe at the output's name is refused and left alone.
TEST(Thumbnailer, WritesIntoTheFileTheCallerHolds) {
    const std::string seismic = read_bytes(kSource + "/samples/seismic.cgm");
    for (const bool good : {true, false}) {
        SCOPED_TRACE(good ? "a sample" : "a sample cut short");
        Desk desk;
        const std::string input = desk.dir.file("in.cgm"), output = desk.out + "/thumb.png";
        write_bytes(input, good ? seismic : seismic.substr(0, seismic.size() / 2));
        const int fd = open(output.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        struct stat made {};
        ASSERT_EQ(fstat(fd, &made), 0);
        const Outcome o = run_entry(desk, input, 128, output);
        ASSERT_TRUE(o.exited);
        const std::string held = read_through(fd);
        close(fd);
        EXPECT_EQ(names_in(desk.out), std::vector<std::string>{"thumb.png"});
        struct stat now {};
        ASSERT_EQ(stat(output.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, made.st_ino);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        if (!good) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(held, "");
            continue;
        }
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(held, read_bytes(output));
        Image img;
        ASSERT_TRUE(load(output, &img));
        EXPECT_EQ(std::max(img.w, img.h), 128);
        EXPECT_GT(ink(img), static_cast<long>(img.w) * img.h / 200);
    }

    Desk desk;
    const std::string input = kSource + "/samples/shapes.cgm", output = desk.out + "/thumb.png";
    const std::string kept = desk.dir.file("kept.png");
    write_bytes(kept, "the caller's bytes");
    const std::string fifo = desk.dir.file("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& at : {kept, fifo, desk.dir.file("missing/x.png")}) {
        SCOPED_TRACE(at);
        fs::create_symlink(at, output);
        const Outcome o = run_entry(desk, input, 128, output);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 1);
        // The message names the program and the output.
        EXPECT_NE(o.err.find("lumbrel-thumbnailer: cannot write " + output), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("cgmrender"), std::string::npos) << o.err;
        EXPECT_TRUE(fs::is_symlink(output));
        EXPECT_EQ(std::distance(fs::directory_iterator(desk.out), fs::directory_iterator()), 1);
        fs::remove(output);
    }
    EXPECT_EQ(read_bytes(kept), "the caller's bytes");
    EXPECT_FALSE(fs::exists(desk.dir.file("missing")));
    for (const std::string& at : {fifo, desk.out + "/folder.png"}) {
        SCOPED_TRACE(at);
        fs::create_directories(desk.out + "/folder.png");
        const Outcome o = run_entry(desk, input, 128, at);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 1);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(desk.out), std::vector<std::string>{"folder.png"});
}

// The first picture is the thumbnail: a file whose later pictures are cut
// off still gives it, and the run does not read on.
TEST(Thumbnailer, DrawsTheFirstPictureOfAFileDamagedAfterIt) {
    Desk desk;
    const std::string input = desk.dir.file("two.cgm"), output = desk.out + "/thumb.png";
    write_bytes(input,
                "BEGMF \"two\";\nMFVERSION 1;\nBEGPIC \"one\";\nVDCEXT (0,0) (200,100);\nBEGPICBODY;\n"
                "FILLCOLR 1;\nINTSTYLE SOLID;\nPOLYGON (20,20) (180,20) (180,80) (20,80);\nENDPIC;\n"
                "BEGPIC \"two\";\nVDCEXT (0,0) (100,100);\nBEGPICBODY;\nLINE (0,0) (100,");
    const Outcome o = run_entry(desk, input, 128, output);
    ASSERT_TRUE(o.exited);
    ASSERT_EQ(o.status, 0);
    Image img;
    ASSERT_TRUE(load(output, &img));
    EXPECT_EQ(img.w, 128);
    EXPECT_EQ(img.h, 64);
    EXPECT_GT(ink(img), 128 * 64 / 3);
}

// A file written in a folder with a markup file, a parameter file, a log
// and colour and pattern files beside it: the run opens none of them (seen
// through strace when it is installed), writes nothing in the working folder,
// the home or the document's folder, and leaves only its output.
TEST(Thumbnailer, OpensOnlyItsInputAndWritesOnlyItsOutput) {
    Desk desk;
    const std::string docs = desk.dir.file("docs");
    fs::create_directories(docs);
    const std::string input = docs + "/doc.cgm", output = desk.out + "/thumb.png";
    // A first picture without a width is passed over with a line in the run's log.
    write_bytes(
        input,
        "BEGMF \"doc\";\nMFVERSION 1;\nBEGPIC \"flat\";\nVDCEXT (0,0) (100,0);\nBEGPICBODY;\nENDPIC;\n"
        "BEGPIC \"drawn\";\nVDCEXT (0,0) (100,100);\nBEGPICBODY;\nLINEWIDTH 5;\nLINE (0,0) (100,100);\n"
        "ENDPIC;\nENDMF;\n");
    for (const char* beside :
         {"doc.mrk", "doc.xml", "doc.par", "doc.cgm.par", "colormap.crm", "color_map.cfg", "line_pattern.cfg",
          "font_subs.cfg", "Tavrin Viewer.log", "myfile.log"})
        write_bytes(docs + "/" + beside, "x\n");
    const std::vector<std::string> before = names_in(docs);

    const bool traced = std::system("strace -V >/dev/null 2>&1") == 0;
    const std::string trace = desk.dir.file("trace.txt");
    std::vector<std::string> tracer;
    if (traced) tracer = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=%file"};
    // The leak checker of a sanitized build cannot run under a tracer; the
    // other tests run the program without one.
    const ScopedEnv no_leak_check("ASAN_OPTIONS", traced ? "detect_leaks=0" : std::getenv("ASAN_OPTIONS"));
    const Outcome o = run_entry(desk, input, 128, output, 0, tracer);
    ASSERT_TRUE(o.exited);
    ASSERT_EQ(o.status, 0);
    Image img;
    ASSERT_TRUE(load(output, &img));
    EXPECT_GT(ink(img), 100);

    EXPECT_EQ(names_in(desk.out), std::vector<std::string>{"thumb.png"});
    EXPECT_EQ(names_in(docs), before);
    EXPECT_TRUE(names_in(desk.work).empty());
    // The home may hold only the font cache.
    for (const auto& name : names_in(desk.home))
        EXPECT_TRUE(name == ".cache" || name.rfind(".cache/fontconfig", 0) == 0) << name;
    if (!traced) GTEST_SKIP() << "strace is not installed: the files opened are not checked";
    // Every path the run named inside the document's folder is the input's,
    // and no path is relative to the working folder.
    std::ifstream in(trace);
    std::string line;
    int named_input = 0;
    while (std::getline(in, line)) {
        const auto quote = line.find('"');
        if (quote == std::string::npos || line.find("execve(") != std::string::npos) continue;
        const auto end = line.find('"', quote + 1);
        const std::string path = line.substr(quote + 1, end - quote - 1);
        if (path == input) {
            named_input++;
            continue;
        }
        EXPECT_NE(path.rfind(docs, 0), 0u) << line;
        if (line.find("AT_FDCWD") != std::string::npos || line.find("open(") != std::string::npos) {
            EXPECT_EQ(path.rfind('/', 0), 0u) << "a path in the working folder: " << line;
        }
    }
    EXPECT_GE(named_input, 1);
}

// Hostile and damaged files: the reproducers of earlier faults in the
// modules' test data (markup files, enhanced metafiles and images among
// them) and the fuzzers' seeds each end by themselves with a thumbnail or a
// refusal, never a signal, and a refusal leaves no file.
TEST(Thumbnailer, ReproducersAndSeedsEndWithinTheLimits) {
    std::vector<std::string> inputs;
    for (const char* folder : {"fuzz/seeds/cgm", "fuzz/seeds/tiff"})
        for (const auto& e : fs::directory_iterator(kSource + "/" + folder))
            inputs.push_back(e.path().string());
    // Every module's tests/data folder (the build trees and the history passed over).
    for (auto it = fs::recursive_directory_iterator(kSource); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().parent_path().filename() == "data" &&
                   it->path().parent_path().parent_path().filename() == "tests") {
            inputs.push_back(it->path().string());
        }
    }
    ASSERT_GT(inputs.size(), 10u);
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        Desk desk;
        const std::string output = desk.out + "/thumb.png";
        const Outcome o = run_entry(desk, input, 256, output);
        ASSERT_TRUE(o.exited) << "signal " << o.signal;
        if (o.status == 0) {
            Image img;
            ASSERT_TRUE(load(output, &img));
            EXPECT_EQ(std::max(img.w, img.h), 256);
            EXPECT_EQ(names_in(desk.out), std::vector<std::string>{"thumb.png"});
        } else {
            EXPECT_TRUE(o.status == 1 || o.status == 3) << o.status;
            EXPECT_TRUE(names_in(desk.out).empty());
        }
    }
}

// A polyline whose partition announces more than the file holds.
std::string huge_polyline() {
    CgmBuilder b;
    b.begin_metafile("polyline").begin_picture("polyline").begin_picture_body();
    b.raw({0x40, 0x3F, 0xFF, 0xFE});  // POLYLINE, a partition of 32766 bytes with more to come
    std::vector<std::uint8_t> points;
    for (int i = 0; i < 4000; i++) points.push_back(static_cast<std::uint8_t>(i * 7));
    b.raw(points);
    return std::string(b.bytes().begin(), b.bytes().end());
}

// A tile bomb: a few hundred kilobytes of run-length tiles that unpack into
// 49 tiles of 4,096 x 4,096 direct-colour cells, each the largest tile the
// reader takes.
std::string tile_bomb() {
    constexpr int kTiles = 7, kCells = 4096;
    CgmBuilder b;
    b.begin_metafile("bomb");
    b.element(1, 1, CgmParams().i16(4));  // METAFILE VERSION
    b.begin_picture("bomb");
    b.element(2, 2, CgmParams().i16(1));                                 // COLOUR SELECTION MODE direct
    b.element(2, 6, CgmParams().i16(0).i16(0).i16(kTiles).i16(kTiles));  // VDC EXTENT
    b.begin_picture_body();
    b.element(0, 19,
              tile_array(0, kTiles, 0, 1, kTiles, kTiles, kCells, kCells, kCells, kCells, 0, 0,
                         kTiles * kCells, kTiles * kCells));
    Bytes runs;
    for (long left = long(kCells) * kCells; left > 0; left -= 32767) {
        const long n = std::min(left, 32767L);
        runs.insert(runs.end(), {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 200,
                                 static_cast<std::uint8_t>(left & 0xFF), 40});
    }
    CgmParams record;
    record.i16(6).i16(1).i16(16);  // the run count precision
    for (int t = 0; t < kTiles * kTiles; t++) b.element(4, 29, colour_tile(6, 0, 8, record.data(), runs));
    b.element(0, 20);  // END TILE ARRAY
    b.end_picture().end_metafile();
    return std::string(b.bytes().begin(), b.bytes().end());
}

// The fuzzed samples: a TIFF page of rows of four billion pixels, a polyline
// announcing more than the file holds and a sample cut short are refused
// (status 1); the tile bomb runs into the CPU limit (status 3). None leaves
// an output or a work file. The caller's lower CPU limit of two seconds
// stays, so the bomb is cut then.
TEST(Thumbnailer, RefusesFuzzedSamplesWithoutOutput) {
    const std::string seismic = read_bytes(kSource + "/samples/seismic.cgm");
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } samples[] = {
        {"huge_rows.tif", huge_row_tiff(1), 1},
        {"huge_polyline.cgm", huge_polyline(), 1},
        {"truncated.cgm", seismic.substr(0, seismic.size() / 2), 1},
        {"tile_bomb.cgm", tile_bomb(), 3},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        Desk desk;
        const std::string input = desk.dir.file(sample.name), output = desk.out + "/thumb.png";
        write_bytes(input, sample.bytes);
        const Outcome o = run_entry(desk, input, 256, output, 2);
        ASSERT_TRUE(o.exited) << "signal " << o.signal;
        EXPECT_EQ(o.status, sample.status);
        EXPECT_TRUE(names_in(desk.out).empty());
    }
}

}  // namespace
