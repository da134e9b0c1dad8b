// cgmconv reencode keeps the names and texts of a metafile as they were,
// UTF-16 ones included (the jcgm sample of the corpus; skips without it),
// and writes every metafile of a file that joins several end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interpreter/reader/dara_decode.h"
#include "interpreter/reader/dara_reader.h"
#include "tests/support/tmpdir.h"

namespace {

using Bytes = std::vector<unsigned char>;

int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The elements of a file whose class * 100 + id is in `keys`, as that key and
// their parameter bytes, in order.
std::vector<std::pair<int, Bytes>> elements_of(const std::string& path, const std::vector<int>& keys) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long size = static_cast<long>(data.size());
    data.resize(data.size() + 4, 0);
    std::vector<std::pair<int, Bytes>> out;
    long off = 0;
    while (off + 2 <= size) {
        long total = 0, length = 0;
        int cls = 0, id = 0;
        dara_item* it = dara_decode_header(data.data() + off, size - off, &total, &cls, &id, &length);
        if (!it || total <= 0) break;
        const int k = cls * 100 + id;
        if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
            std::vector<int> b(static_cast<std::size_t>(length));
            if (length > 0) dara_d_ui(&it, b.data(), static_cast<int>(length), 8);
            out.emplace_back(k, Bytes(b.begin(), b.end()));
        }
        off += total + (total & 1);
    }
    return out;
}

// The parameter bytes of the elements that carry names and texts, in order.
std::vector<Bytes> strings_of(const std::string& path) {
    std::vector<Bytes> out;
    for (auto& [key, bytes] : elements_of(path, {1, 3, 102, 113, 404, 405})) out.push_back(std::move(bytes));
    return out;
}

TEST(Cgmconv, Utf16NamesAndTextsSurvive) {
    const std::string source = std::string(LUMBREL_CORPUS_DIR) + "/jcgm/utf16-japanese-v10.cgm";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "missing the corpus file " << source;
    TestDir dir;
    const std::string out = dir.file("copy.cgm");
    ASSERT_EQ(run({LUMBREL_CGMCONV, "reencode", source, out}), 0);
    const std::vector<Bytes> before = strings_of(source), after = strings_of(out);
    ASSERT_GE(before.size(), 5u);
    EXPECT_EQ(after, before);
}

// A binary element: its header word and parameters, padded to a word.
Bytes element(int cls, int id, const Bytes& params) {
    const int word = (cls << 12) | (id << 5) | static_cast<int>(params.size());
    Bytes e{static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word & 0xFF)};
    e.insert(e.end(), params.begin(), params.end());
    if (e.size() % 2) e.push_back(0);
    return e;
}

// A metafile named `name` with one picture holding one polyline from (0,0) to (x,y).
Bytes small_metafile(char name, unsigned char x, unsigned char y) {
    Bytes m;
    for (const Bytes& e : {element(0, 1, {1, static_cast<unsigned char>(name)}), element(1, 1, {0, 1}),
                           element(0, 3, {1, 'p'}), element(0, 4, {}),
                           element(4, 1, {0, 0, 0, 0, 0, x, 0, y}), element(0, 5, {}), element(0, 2, {})})
        m.insert(m.end(), e.begin(), e.end());
    return m;
}

// The BEGIN METAFILE and POLYLINE elements of a file.
std::vector<std::pair<int, Bytes>> names_and_lines(const std::string& path) {
    return elements_of(path, {1, 401});
}

// Metafiles joined end to end (gnuplot writes each page so) are each written:
// no page is lost. What follows END METAFILE and is no metafile is left out.
TEST(Cgmconv, JoinedMetafilesAreEachWritten) {
    TestDir dir;
    const Bytes a = small_metafile('a', 10, 20), b = small_metafile('b', 30, 40);
    const std::pair<int, Bytes> name_a{1, {1, 'a'}}, line_a{401, {0, 0, 0, 0, 0, 10, 0, 20}};
    const std::pair<int, Bytes> name_b{1, {1, 'b'}}, line_b{401, {0, 0, 0, 0, 0, 30, 0, 40}};
    struct Case {
        const char* what;
        Bytes data;
        std::vector<std::pair<int, Bytes>> expected;
    };
    Bytes joined = a, padded = a, garbage = a;
    joined.insert(joined.end(), b.begin(), b.end());
    padded.insert(padded.end(), {0, 0, 0, 0});
    padded.insert(padded.end(), b.begin(), b.end());
    padded.insert(padded.end(), a.begin(), a.end());
    garbage.insert(garbage.end(), {0x40, 0x22, 0, 0, 0, 0});  // a polyline behind END METAFILE
    const Case cases[] = {
        {"one", a, {name_a, line_a}},
        {"two joined", joined, {name_a, line_a, name_b, line_b}},
        {"three with zero words between", padded, {name_a, line_a, name_b, line_b, name_a, line_a}},
        {"no metafile behind the end", garbage, {name_a, line_a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
        ASSERT_EQ(run({LUMBREL_CGMCONV, "reencode", in, out}), 0);
        EXPECT_EQ(names_and_lines(out), c.expected);
        // Nothing left beside the output.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 2u);
    }
}

// Hostile files the re-encoding cannot write whole end with the element it
// refused (status 1, no output left), instead of a crash or a damaged copy: a VDC INTEGER
// PRECISION below zero, then a text; an element whose header counts more
// bytes than the file has (copied as it stood, it took the END METAFILE
// written after it as its own data).
TEST(Cgmconv, HostileFilesEndAtTheElementRefused) {
    const Bytes begin = element(0, 1, {1, 'h'}), end = element(0, 2, {});
    Bytes negative = begin;
    for (const Bytes& e :
         {element(1, 1, {0, 1}), element(0, 3, {1, 'p'}), element(0, 4, {}),
          element(3, 1, {0x84, 0x70}),  // -31632
          element(4, 5, {0, 10, 0, 10, 0, 1, 0, 1, 0, 1, 3, 'a', 'b', 'c'}), element(0, 5, {}), end})
        negative.insert(negative.end(), e.begin(), e.end());
    Bytes cut = begin;
    cut.insert(cut.end(), {0x9C, 0xE3});  // a private element of 3 bytes, none of them in the file
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {{"a text after a negative VDC precision", negative}, {"an element cut short", cut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
        EXPECT_EQ(run({LUMBREL_CGMCONV, "reencode", in, out}), 1);
        EXPECT_FALSE(std::filesystem::exists(out));  // no partial copy left
    }
}

// A cell array that declares 8,192 x 8,192 packed cells and holds four bytes of them is copied as
// it stands at once: the re-encoding decoded every declared cell past its data first (1.2 s of
// CPU and 256 MB for this file of 60 bytes). Its CPU is held to that of the same file with a cell
// array of four cells (twice, and 0.3 s: the program's own start takes a third of a second under
// the sanitizers).
TEST(Cgmconv, CellArrayDeclaringMoreCellsThanItHoldsIsCopiedAtOnce) {
    const Bytes declared = {0, 0, 0, 100, 0, 100, 0, 0, 0, 100, 0, 100, 0x20, 0, 0x20, 0, 0, 8, 0, 1, 1, 2, 3, 4};
    Bytes small = declared;
    small[13] = small[15] = 2;  // 2 x 2 cells
    small[12] = small[14] = 0;
    TestDir dir;
    const auto reencode = [&dir](const Bytes& cells, double* cpu) {
        Bytes file = element(0, 1, {1, 'h'});
        for (const Bytes& e : {element(1, 1, {0, 1}), element(0, 3, {1, 'p'}), element(0, 4, {}),
                               element(4, 9, cells), element(0, 5, {}), element(0, 2, {})})
            file.insert(file.end(), e.begin(), e.end());
        const std::string in = dir.file("in.cgm"), out = dir.file("out.cgm");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const auto seconds = [] {
            rusage u{};
            getrusage(RUSAGE_CHILDREN, &u);
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double before = seconds();
        EXPECT_EQ(run({LUMBREL_CGMCONV, "reencode", in, out}), 0);
        *cpu = seconds() - before;
        return elements_of(out, {409});
    };
    double plain = 0, hostile = 0;
    EXPECT_EQ(reencode(small, &plain).size(), 1u);
    const auto cells = reencode(declared, &hostile);
    EXPECT_LT(hostile, 2 * plain + 0.3) << plain;
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].second, declared);
}
}  // namespace

namespace {

// cgmconv emf: converts, or prints the reason and exits 1 without an output file.
TEST(Cgmconv, EmfConvertsOrRefuses) {
    const std::string root = std::string(LUMBREL_CORPUS_DIR) + "/emf/libemf2svg/";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus at " << root;
    TestDir dir;
    struct Case {
        std::string in;
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {root + "test-014.emf", {}, 0},
        {root + "test-014.emf", {"--v4", "--profile", "4", "--background", "FF8000", "--source", "x"}, 0},
        {root + "corrupted/bad_corrupted_2014-12-02-215425.emf", {}, 1},
        {dir.file("missing.emf"), {}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.in);
        const std::string out = dir.file("out.cgm");
        std::filesystem::remove(out);
        std::vector<std::string> args = {LUMBREL_CGMCONV, "emf", k.in, out};
        args.insert(args.end(), k.options.begin(), k.options.end());
        EXPECT_EQ(run(args), k.status);
        EXPECT_EQ(std::filesystem::exists(out), k.status == 0);
    }
}

}  // namespace
