#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/mfile.h"
#include "base/noop_ok.h"
#include "base/noop_unsupported.h"
#include "tests/support/tmpdir.h"

namespace {

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return v;
}

TEST(Mfile, SmallWriteRewindRead) {
    TestDir dir;
    int h = mopen(dir.file("a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h, 3);
    EXPECT_EQ(mwrite(h, "0123456789", 10), 10);
    EXPECT_EQ(mrewind(h), 0);
    char buf[16] = {};
    EXPECT_EQ(mread(h, buf, 16), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(mtell64(h), 10);
    EXPECT_EQ(mread(h, buf, 16), 0);
    EXPECT_EQ(mseek(h, 0, 3), -1);  // unknown whence moves nothing
    EXPECT_EQ(mtell64(h), 10);
    EXPECT_EQ(mclose(h), 0);
}

// A device that takes no bytes: the write-back at the rewind fails and says so.
TEST(Mfile, RewindThatCannotWriteItsPendingBytesFails) {
    int h = mopen("/dev/full", O_RDWR, 0);
    if (h < 0) GTEST_SKIP() << "no /dev/full";
    // Bytes pending in the second block, which only the rewind writes.
    ASSERT_EQ(mseek_to(h, kMfileBlockSize + 5, 0), kMfileBlockSize + 5);
    ASSERT_EQ(mwrite(h, "abc", 3), 3);
    EXPECT_EQ(mrewind(h), -1);
    mclose(h);
}

TEST(Mfile, ThreeMegabytesWithSeeksAcrossBlocks) {
    TestDir dir;
    std::string path = dir.file("big");
    auto data = pattern(3 * kMfileBlockSize + 123);
    int h = mopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h, 0);
    // Writes of odd sizes that straddle the block boundaries.
    std::size_t off = 0;
    while (off < data.size()) {
        std::size_t n = std::min<std::size_t>(77777, data.size() - off);
        ASSERT_EQ(mwrite(h, data.data() + off, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
        off += n;
    }
    EXPECT_EQ(mtell64(h), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(mseek(h, 0, 2), static_cast<std::int64_t>(data.size()));
    mrewind(h);

    struct Seek {
        std::int64_t at;
        std::int64_t len;
    } seeks[] = {{2000000, 100},
                 {kMfileBlockSize - 5, 10},
                 {10, 2 * kMfileBlockSize},
                 {3 * kMfileBlockSize, 123},
                 {1, 1},
                 {3 * kMfileBlockSize + 100, 1000}};
    for (const auto& s : seeks) {
        ASSERT_EQ(mseek_to(h, s.at, 0), s.at);
        std::vector<unsigned char> got(static_cast<std::size_t>(s.len));
        std::int64_t want = std::min<std::int64_t>(s.len, static_cast<std::int64_t>(data.size()) - s.at);
        ASSERT_EQ(mread(h, got.data(), s.len), want) << s.at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, data.begin() + s.at)) << s.at;
        EXPECT_EQ(mtell64(h), s.at + want);
    }

    // Overwrite across a boundary in the middle of the file, then read it back.
    ASSERT_EQ(mseek_to(h, kMfileBlockSize - 3, 0), kMfileBlockSize - 3);
    ASSERT_EQ(mwrite(h, "ABCDEF", 6), 6);
    ASSERT_EQ(mseek(h, -8, 1), kMfileBlockSize - 5);
    unsigned char back[10];
    ASSERT_EQ(mread(h, back, 10), 10);
    EXPECT_EQ(back[0], data[kMfileBlockSize - 5]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 2, 6), "ABCDEF");
    EXPECT_EQ(back[8], data[kMfileBlockSize + 3]);
    EXPECT_EQ(mclose(h), 0);
    EXPECT_EQ(std::filesystem::file_size(path), data.size());
}

TEST(Mfile, ExactBlockAndWriteOnlyFiles) {
    TestDir dir;
    std::string path = dir.file("w");
    auto data = pattern(static_cast<std::size_t>(kMfileBlockSize));
    int h = mopen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h, 0);
    ASSERT_EQ(mwrite(h, data.data(), kMfileBlockSize), kMfileBlockSize);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(kMfileBlockSize));
    EXPECT_EQ(mtell64(h), kMfileBlockSize);
    // Patch the first bytes of a write-only file: nothing else may change.
    ASSERT_EQ(mseek(h, 4, 0), 4);
    ASSERT_EQ(mwrite(h, "zz", 2), 2);
    EXPECT_EQ(mclose(h), 0);
    int r = mopen(path.c_str(), O_RDONLY, 0);
    std::vector<unsigned char> got(data.size());
    ASSERT_EQ(mread(r, got.data(), kMfileBlockSize + 5), kMfileBlockSize);
    data[4] = 'z';
    data[5] = 'z';
    EXPECT_EQ(got, data);
    mclose(r);
}

TEST(Mfile, StandardStreamsAndFailures) {
    EXPECT_EQ(mopen("stdout", O_WRONLY, 0), 1);
    EXPECT_EQ(mopen("stdout", O_WRONLY, 0), 1);
    EXPECT_EQ(mclose(1), 0);
    EXPECT_EQ(mseek(1, 100, 0), 0);
    EXPECT_EQ(mtell64(1), 0);
    EXPECT_EQ(mopen("stdin", O_RDONLY, 0), 0);

    const std::string log_before = log_file_name();
    log_set_file(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mopen("/nonexistent-folder/x", O_RDONLY, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warn:   unable to open /nonexistent-folder/x\n");
    log_set_file(log_before.c_str());  // as the test found it
    EXPECT_EQ(mread(12345, nullptr, 1), -1);
    EXPECT_EQ(mwrite(12345, "x", 1), -1);
}

TEST(Mfile, ManyHandlesAndTemporaryFiles) {
    TestDir dir;
    std::vector<int> handles;
    for (int i = 0; i < 100; i++) {
        int h = mopen(dir.file("f" + std::to_string(i)).c_str(),
                      O_RDWR | O_CREAT | O_TRUNC | (i % 2 ? MOPEN_TEMPORARY : 0), 0600);
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(mwrite(handles[99], "t", 1), 1);
    mrewind(handles[99]);
    char c = 0;
    EXPECT_EQ(mread(handles[99], &c, 1), 1);
    EXPECT_EQ(c, 't');
    EXPECT_FALSE(std::filesystem::exists(dir.file("f99")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("f98")));
    for (int h : handles) EXPECT_EQ(mclose(h), 0);
}

TEST(NoopSlots, Answers) {
    EXPECT_EQ(noop_ok(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(noop_unsupported(nullptr, nullptr, nullptr), -1);
}

// Overwriting parts of an existing file: a write that does not join the
// bytes already pending in the block, or lies beyond what the buffer holds of
// the block, must not carry stale buffer bytes into the file.
TEST(Mfile, ScatteredWritesInsideABlockKeepTheFileIntact) {
    TestDir dir;
    std::string path = dir.file("scatter");
    auto original = pattern(2 * kMfileBlockSize + 500);
    {
        int h = mopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(h, 0);
        ASSERT_EQ(mwrite(h, original.data(), static_cast<std::int64_t>(original.size())),
                  static_cast<std::int64_t>(original.size()));
        ASSERT_EQ(mclose(h), 0);
    }
    auto expected = original;
    int h = mopen(path.c_str(), O_RDWR, 0);
    ASSERT_GE(h, 0);
    // Sequential writes run into block 1 (whose file bytes were never loaded),
    // then a seek inside that block past the written part and another write.
    std::vector<unsigned char> first(kMfileBlockSize + 10, 0xAA);
    ASSERT_EQ(mwrite(h, first.data(), static_cast<std::int64_t>(first.size())),
              static_cast<std::int64_t>(first.size()));
    std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(first.size()), 0xAA);
    ASSERT_EQ(mseek_to(h, kMfileBlockSize + 100, 0), kMfileBlockSize + 100);
    ASSERT_EQ(mwrite(h, "BBBBB", 5), 5);
    std::memset(expected.data() + kMfileBlockSize + 100, 'B', 5);
    // Back to an earlier place of the same block, then far behind it.
    ASSERT_EQ(mseek_to(h, kMfileBlockSize + 50, 0), kMfileBlockSize + 50);
    ASSERT_EQ(mwrite(h, "C", 1), 1);
    expected[kMfileBlockSize + 50] = 'C';
    ASSERT_EQ(mseek_to(h, kMfileBlockSize + 9000, 0), kMfileBlockSize + 9000);
    ASSERT_EQ(mwrite(h, "D", 1), 1);
    expected[kMfileBlockSize + 9000] = 'D';
    // Reading the block back through the layer sees the file as it now is.
    ASSERT_EQ(mseek_to(h, kMfileBlockSize, 0), kMfileBlockSize);
    std::vector<unsigned char> back(10000);
    ASSERT_EQ(mread(h, back.data(), 10000), 10000);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + kMfileBlockSize));
    ASSERT_EQ(mclose(h), 0);

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<unsigned char> disk(expected.size() + 1);
    EXPECT_EQ(std::fread(disk.data(), 1, disk.size(), f), expected.size());
    std::fclose(f);
    disk.resize(expected.size());
    EXPECT_TRUE(disk == expected);
}

// Writing behind the end of the file leaves a gap that reads back as zeros.
TEST(Mfile, GapBehindTheEndReadsAsZeros) {
    TestDir dir;
    std::string path = dir.file("gap");
    int h = mopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h, 0);
    auto data = pattern(kMfileBlockSize + 20);
    ASSERT_EQ(mwrite(h, data.data(), static_cast<std::int64_t>(data.size())),
              static_cast<std::int64_t>(data.size()));
    ASSERT_EQ(mseek_to(h, kMfileBlockSize + 200, 0), kMfileBlockSize + 200);
    ASSERT_EQ(mwrite(h, "Z", 1), 1);
    mrewind(h);
    std::vector<unsigned char> back(kMfileBlockSize + 201);
    ASSERT_EQ(mread(h, back.data(), static_cast<std::int64_t>(back.size())),
              static_cast<std::int64_t>(back.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    for (std::size_t i = data.size(); i < kMfileBlockSize + 200; i++) ASSERT_EQ(back[i], 0) << i;
    EXPECT_EQ(back[kMfileBlockSize + 200], 'Z');
    ASSERT_EQ(mclose(h), 0);
}

// A read at an offset takes pending writes into account, delivers only what
// the file holds, and leaves the position where it was.
TEST(Mfile, ReadAtLeavesThePosition) {
    TestDir dir;
    int h = mopen(dir.file("at").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h, 0);
    auto data = pattern(2 * kMfileBlockSize + 100);
    ASSERT_EQ(mwrite(h, data.data(), static_cast<std::int64_t>(data.size())),
              static_cast<std::int64_t>(data.size()));
    const std::int64_t end = mtell64(h);
    std::vector<unsigned char> back(300);
    struct Case {
        std::int64_t at, length, expect;
    } cases[] = {{0, 300, 300},
                 {kMfileBlockSize - 150, 300, 300},
                 {2 * kMfileBlockSize + 50, 300, 50},  // the last bytes are still pending
                 {2 * kMfileBlockSize + 100, 10, 0},
                 {-1, 10, -1}};
    for (const Case& c : cases) {
        ASSERT_EQ(mread_at(h, c.at, back.data(), c.length), c.expect) << c.at;
        for (std::int64_t i = 0; i < c.expect; i++)
            ASSERT_EQ(back[static_cast<std::size_t>(i)], data[static_cast<std::size_t>(c.at + i)])
                << c.at + i;
        EXPECT_EQ(mtell64(h), end);
    }
    ASSERT_EQ(mwrite(h, "Z", 1), 1);
    ASSERT_EQ(mread_at(h, end, back.data(), 5), 1);
    EXPECT_EQ(back[0], 'Z');
    EXPECT_EQ(mread_at(0, 0, back.data(), 1), -1);
    ASSERT_EQ(mclose(h), 0);
}

}  // namespace
