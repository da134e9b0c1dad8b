// Real files from other writers: the good ones walk to their end with every
// record checked, the damaged ones are refused, and the libUEMF reference file
// matches that library's own record dump. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "platform/emf/emf_reader.h"

namespace fs = std::filesystem;

namespace {

// The corpus folder: LUMBREL_CORPUS_DIR in the environment (for a checkout that
// does not sit beside the shared folder), else the build's default.
const fs::path kEmfCorpus = [] {
    // This runs during static initialization, before any test body. A variable that is set but
    // empty counts as unset, so both cases fall back to the path compiled in through the macro of
    // the same name.
    const char* dir = std::getenv("LUMBREL_CORPUS_DIR");
    return fs::path(dir && *dir ? dir : LUMBREL_CORPUS_DIR) / "emf";
}();

// A folder that can't be opened gives an empty list, because the error code overload hands back an
// end iterator where the plain one would throw. The tests below take an empty list as the sign to
// skip.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Subfolders aren't entered, which keeps the files of libemf2svg/corrupted out of the list of
    // good ones.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".emf") out.push_back(e.path());
    // Directory order is unspecified; sorting makes failures and printed lines come in the same
    // order on each run.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(EmfCorpus, GoodFilesWalkToTheirEnd) {
    std::vector<fs::path> files = files_in(kEmfCorpus / "libemf2svg");
    for (const fs::path& p : files_in(kEmfCorpus / "libuemf")) files.push_back(p);
    if (files.empty()) GTEST_SKIP() << "no EMF corpus at " << kEmfCorpus;
    for (const fs::path& p : files) {
        EmfReader rd;
        ASSERT_EQ(emf_reader_open_file(&rd, p.c_str()), EMF_OK) << p << ": " << rd.message;
        EmfRecord r;
        int st;
        std::uint64_t n = 0;
        bool saw_eof = false;
        // The reader answers 1 for a record handed out, 0 at the end and a negative status on
        // damage, so st still tells after the loop how the walk ended.
        while ((st = emf_reader_next(&rd, &r)) == 1) {
            ++n;
            // Overwritten for each record, so after the loop it says whether the last one was the
            // end-of-file record, not merely whether one occurred.
            saw_eof = r.type == EMF_EOF;
            EXPECT_EQ(emf_check_record(r, nullptr), EMF_OK)
                << p << " record " << r.index << " " << emf_record_name(r.type);
        }
        EXPECT_EQ(st, 0) << p << ": " << rd.message;
        EXPECT_TRUE(saw_eof) << p;
        EXPECT_EQ(n, rd.header.records) << p;
        EXPECT_EQ(rd.pos, rd.header.bytes) << p;
    }
}

TEST(EmfCorpus, CorruptedFilesAreRefused) {
    std::vector<fs::path> files = files_in(kEmfCorpus / "libemf2svg" / "corrupted");
    if (files.empty())
        GTEST_SKIP() << "missing the corpus folder " << kEmfCorpus / "libemf2svg" / "corrupted";
    // The count is fixed: a damaged file added to this folder needs a new number here.
    EXPECT_EQ(files.size(), 2u);
    for (const fs::path& p : files) {
        EmfReader rd;
        int st = emf_reader_open_file(&rd, p.c_str());
        // Damage may show at opening or during the walk. The walk returns a record count or a
        // negative status, so one variable serves both.
        if (st == EMF_OK) st = static_cast<int>(emf_reader_walk(&rd));
        EXPECT_LT(st, 0) << p;
        EXPECT_NE(rd.message.find("record"), std::string::npos) << p << ": " << rd.message;
        std::cout << p.filename().string() << ": " << emf_status_text(st) << ": " << rd.message << "\n";
    }
}

TEST(EmfCorpus, ReferenceFileMatchesTheLibuemfDump) {
    fs::path emf = kEmfCorpus / "libuemf" / "test_libuemf_ref.emf";
    fs::path dump = kEmfCorpus / "libuemf" / "test_libuemf_ref_emf.txt";
    if (!fs::exists(emf) || !fs::exists(dump))
        GTEST_SKIP() << "missing the corpus files " << emf << " and " << dump;
    struct Entry {
        std::uint32_t type;
        std::uint64_t offset;
        std::uint32_t size;
    };
    std::vector<Entry> expect;
    std::ifstream in(dump);
    std::string line;
    const std::regex head(R"(^U_EMR_\w+\s+record:\s*(\d+)\s+type:(\d+)\s+offset:\s*(\d+)\s+rsize:\s*(\d+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, head)) continue;
        // The dump numbers its records from 0. A record line the pattern missed would leave a gap
        // and fail here.
        EXPECT_EQ(std::stoull(m[1]), expect.size());
        expect.push_back(Entry{static_cast<std::uint32_t>(std::stoul(m[2])), std::stoull(m[3]),
                               static_cast<std::uint32_t>(std::stoul(m[4]))});
    }
    ASSERT_GT(expect.size(), 2000u);

    EmfReader rd;
    ASSERT_EQ(emf_reader_open_file(&rd, emf.c_str()), EMF_OK) << rd.message;
    std::vector<Entry> got;
    EmfRecord r;
    int st;
    while ((st = emf_reader_next(&rd, &r)) == 1) got.push_back(Entry{r.type, r.offset, r.size});
    ASSERT_EQ(st, 0) << rd.message;
    // Fatal on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expect[i].type) << i;
        EXPECT_EQ(got[i].offset, expect[i].offset) << i;
        EXPECT_EQ(got[i].size, expect[i].size) << i;
    }
    // A few decoded fields the dump shows.
    EXPECT_EQ(rd.header.bounds.right, 14030);
    EXPECT_EQ(rd.header.frame.right, 29699);
    EXPECT_EQ(rd.header.device_pixels.cx, 10205);
    EXPECT_EQ(rd.header.device_micrometres.cy, 279000);
    EXPECT_EQ(rd.header.handles, 6);
}

}  // namespace
