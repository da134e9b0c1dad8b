/*
 * Sends messages through the log's outlets, a hook function, a file and the standard error stream,
 * and compares what arrives. The hook and the file name outlive a single test, so the fixture
 * clears the hook and sets a file in a temporary folder first, and puts the former name back
 * afterwards. Tests of the hook install a recording function and read what it kept; tests of the
 * file read it back whole. The standard error stream is the fallback when no file can be used, and
 * is captured just around the calls concerned.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dara_log.h"
#include "base/tests/failing_new.h"
#include "tests/support/tmpdir.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> g_hooked;
int record(int, const char* text) {
    g_hooked.push_back(text);
    return 0;
}
// Logs from inside the hook. If the nested message were hooked as well, the two functions would
// call each other without end.
int record_and_nest(int level, const char* text) {
    g_hooked.push_back(text);
    log_report(level, "nested\n");
    return 0;
}

// Keeps the last hooked message without allocating.
char g_fixed[2048];
// The expected message has to fit in 2047 characters, or the copy is cut short.
int record_fixed(int, const char* text) {
    std::snprintf(g_fixed, sizeof g_fixed, "%s", text);
    return 0;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_hooked.clear();
        log_set_hook(nullptr);
        // Must be taken before the next line replaces the name.
        before_ = log_file_name();
        log_set_file(dir.file("myfile.log").c_str());
    }
    // The log's file as the test found it, whatever runs next.
    void TearDown() override {
        log_set_hook(nullptr);
        log_set_file(before_.c_str());
    }
    TestDir dir;
    std::string before_;
};

// Stands outside the fixture, whose SetUp sets another name. Fixture tests that ran earlier do no
// harm, as TearDown restores the name they found.
TEST(LogDefaults, FileNameStartsAsMyfileLog) {
    EXPECT_STREQ(log_file_name(), "myfile.log");
}

TEST_F(LogTest, LevelPrefixes) {
    log_set_hook(&record);
    // The values sit at both ends of the ranges: 99 is still Info and 100 is Warn, 299 is Severe
    // and 300 is Fatal. The prefixes are padded to 8 characters so that the texts line up.
    struct Case {
        int level;
        const char* expected;
    } cases[] = {{0, "Info:   m"},   {99, "Info:   m"},  {100, "Warn:   m"}, {199, "Warn:   m"},
                 {200, "Severe: m"}, {299, "Severe: m"}, {300, "Fatal:  m"}, {1000, "Fatal:  m"}};
    for (const auto& c : cases) {
        g_hooked.clear();
        log_report(c.level, "m");
        ASSERT_EQ(g_hooked.size(), 1u) << c.level;
        EXPECT_EQ(g_hooked[0], c.expected) << c.level;
    }
    g_hooked.clear();
    // A level below zero is dropped before it reaches the hook.
    log_report(-1, "never");
    EXPECT_TRUE(g_hooked.empty());
}

TEST_F(LogTest, FirstMessageTruncatesLaterOnesAppend) {
    std::string path = dir.file("myfile.log");
    { std::ofstream(path) << "old content\n"; }
    // Setting a name makes the next message start the file afresh, so "old content" goes with the
    // first message and the second is added behind it.
    log_set_file(path.c_str());
    log_report(100, "first %d\n", 1);
    log_report(10, "second\n");
    EXPECT_EQ(slurp(path), "Warn:   first 1\nInfo:   second\n");

    // Setting the name again starts the file afresh; append mode keeps it.
    log_set_file(path.c_str());
    // Has to follow the setting of the name, which ends append mode: the next log_set_file makes
    // "fresh" replace all three lines.
    log_set_append(1);
    log_report(200, "third\n");
    EXPECT_EQ(slurp(path), "Warn:   first 1\nInfo:   second\nSevere: third\n");
    log_set_file(path.c_str());
    log_report(200, "fresh\n");
    EXPECT_EQ(slurp(path), "Severe: fresh\n");
}

// A symbolic link at the log's name is never followed: the file it points
// at stays as it was, and the message goes to the standard error stream.
TEST_F(LogTest, ALinkAtTheNameIsNotFollowed) {
    const std::string target = dir.file("target.txt"), link = dir.file("link.log");
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    log_set_file(link.c_str());
    ::testing::internal::CaptureStderr();
    log_report(100, "planted\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_NE(err.find("Warn:   planted"), std::string::npos) << err;
}

TEST_F(LogTest, HookReentryGoesToTheFile) {
    std::string path = dir.file("hook.log");
    log_set_file(path.c_str());
    log_set_hook(&record_and_nest);
    // The outer message reaches the hook and the nested one the file; neither shows up in both.
    log_report(100, "outer\n");
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], "Warn:   outer\n");
    EXPECT_EQ(slurp(path), "Warn:   nested\n");

    log_set_hook(&log_report);  // the log itself as the hook means none
    log_report(0, "to file\n");
    EXPECT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(slurp(path), "Warn:   nested\nInfo:   to file\n");
}

TEST_F(LogTest, ReadyTextIsNotAFormatAndLongTextsAreBounded) {
    log_set_hook(&record);
    // Used as a format, this text would make %s and %n reach for arguments that were not passed.
    log_report_text(0, "http://x/a%20b%s%n");
    EXPECT_EQ(g_hooked.back(), "Info:   http://x/a%20b%s%n");

    std::string long_text(5000, 'y');
    log_report(0, "%s", long_text.c_str());
    // The 8 is the length of the prefix "Info:   ", which the limit does not count.
    EXPECT_EQ(g_hooked.back().size(), 8 + kLogHookTextLimit);

    log_set_hook(nullptr);
    std::string path = dir.file("long.log");
    log_set_file(path.c_str());
    // The limit is for the hook; the file receives all 5000 characters.
    log_report(0, "%s", long_text.c_str());
    EXPECT_EQ(slurp(path), "Info:   " + long_text);
}

TEST_F(LogTest, RefusedAllocationNeitherThrowsNorLosesTheMessage) {
    const std::string long_text(2000, 'y');
    // record would allocate in push_back while allocation is refused, so the hook here writes to a
    // fixed buffer.
    log_set_hook(&record_fixed);
    {
        // Lives in a block of its own because the checks after it build strings and need
        // allocation to work again.
        FailingNew failing;
        log_report(0, "%s", long_text.c_str());
    }
    EXPECT_EQ(std::string(g_fixed), "Info:   " + long_text.substr(0, kLogHookTextLimit));

    log_set_hook(nullptr);
    std::string path = dir.file("short.log");
    log_set_file(path.c_str());
    {
        FailingNew failing;
        log_report(0, "%s", long_text.c_str());
    }
    EXPECT_EQ(slurp(path), "Info:   " + long_text);

    const std::u16string wide_name(40, u'w');
    int answer = -1;
    {
        FailingNew failing;
        // A name that cannot be converted for lack of memory is refused with 0, and the name set
        // before stays in use.
        answer = log_set_file_w(wide_name.c_str());
    }
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(log_file_name(), path);
}

TEST_F(LogTest, FileNameRules) {
    std::string keep = dir.file("keep.log");
    ASSERT_EQ(log_set_file(keep.c_str()), 1);
    std::string too_long(600, 'n');
    // A name that is too long is refused whole, not cut, and the former one stays.
    EXPECT_EQ(log_set_file(too_long.c_str()), 0);
    EXPECT_EQ(log_file_name(), keep);

    std::u16string wide = u"/tmp/caf\u00e9.log";
    ASSERT_EQ(log_set_file_w(wide.c_str()), 1);
    // The wide name is kept as UTF-8, where U+00E9 takes the two bytes C3 A9.
    EXPECT_STREQ(log_file_name(), "/tmp/caf\xC3\xA9.log");
    std::u16string wide_long(300, u'\u20ac');  // 900 bytes in UTF-8
    EXPECT_EQ(log_set_file_w(wide_long.c_str()), 0);
    EXPECT_STREQ(log_file_name(), "/tmp/caf\xC3\xA9.log");

    log_set_file(nullptr);
    EXPECT_STREQ(log_file_name(), "");
    testing::internal::CaptureStderr();
    log_report(100, "to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warn:   to stderr\n");

    // The folder does not exist, so opening fails: the stream must show both the error with its
    // code and the message itself.
    log_set_file(dir.file("no/such/folder/x.log").c_str());
    testing::internal::CaptureStderr();
    log_report(0, "fallback\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error opening log file! (code "), std::string::npos);
    EXPECT_NE(err.find("Info:   fallback\n"), std::string::npos);
}

}  // namespace
