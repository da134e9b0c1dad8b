// cgmconv reencode keeps the names and texts of a metafile as they were,
// UTF-16 ones included (the jcgm sample of the corpus; skips without it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The parameter bytes of the elements that carry names and texts, in order.
std::vector<Bytes> strings_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const long size = static_cast<long>(data.size());
    data.resize(data.size() + 4, 0);
    std::vector<Bytes> out;
    long off = 0;
    while (off + 2 <= size) {
        long total = 0, length = 0;
        int cls = 0, id = 0;
        dara_item* it = dara_decode_header(data.data() + off, size - off, &total, &cls, &id, &length);
        if (!it || total <= 0) break;
        const int k = cls * 100 + id;
        if (k == 1 || k == 3 || k == 102 || k == 113 || k == 404 || k == 405) {
            std::vector<int> b(static_cast<std::size_t>(length));
            if (length > 0) dara_d_ui(&it, b.data(), static_cast<int>(length), 8);
            out.emplace_back(b.begin(), b.end());
        }
        off += total + (total & 1);
    }
    return out;
}

TEST(Cgmconv, Utf16NamesAndTextsSurvive) {
    const std::string source = std::string(LUMBREL_CORPUS_DIR) + "/jcgm/utf16-japanese-v10.cgm";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no corpus folder";
    TestDir dir;
    const std::string out = dir.file("copy.cgm");
    ASSERT_EQ(run({LUMBREL_CGMCONV, "reencode", source, out}), 0);
    const std::vector<Bytes> before = strings_of(source), after = strings_of(out);
    ASSERT_GE(before.size(), 5u);
    EXPECT_EQ(after, before);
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
