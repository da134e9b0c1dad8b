// Print stamps: the code table, the default files written once, and "Edit".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell/shell_open.h"
#include "platform/shell/shell_start.h"
#include "printing/stamp/print_stamp.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

// Read in binary, so byte counts and "\r\n" compare exactly. A file that cannot be opened gives an
// empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fixed values keep the expected texts independent of the clock and the login. The one-digit day,
// month, minute and second show the zero padding: 05-03-2024 and 14:07:09.
print_stamp_context anna() {
    print_stamp_context c;
    c.file = u"C:\\maps\\a.cgm";
    c.has_date = true;
    c.day = 5;
    c.month = 3;
    c.year = 2024;
    c.hour = 14;
    c.minute = 7;
    c.second = 9;
    c.user = u"anna";
    c.page = 1;
    return c;
}

TEST(PrintStamp, ExpansionTable) {
    struct Case {
        std::string text;
        bool has_date;
        std::u16string expected;
        int align;
    };
    // In "&r&l&cA" the last code wins, so the alignment is 1. A lone & at the end gives nothing.
    // Without a date only the codes vanish: the blanks around them stay, which leaves three after
    // "Date:".
    const Case cases[] = {
        {kPrintStampDefault, true, u"File: C:\\maps\\a.cgm  Date: 05-03-2024  Time: 14:07:09  User: anna\n",
         0},
        {"&cPage &p", true, u"Page 1", 1},
        {"&x", true, u"x", 0},
        {"&&", true, u"&", 0},
        {"&r&l&cA", true, u"A", 1},
        {"a&rb\nc", true, u"ab\nc", 2},
        {kPrintStampDefault, false, u"File: C:\\maps\\a.cgm  Date:   Time:   User: anna\n", 0},
        {"&d&t", false, u"", 0},  // no stamp
        {"end&", true, u"end", 0},
    };
    for (const Case& c : cases) {
        print_stamp_context ctx = anna();
        ctx.has_date = c.has_date;
        // -1 is no alignment, so a call that never sets it fails even where 0 is expected.
        int align = -1;
        EXPECT_EQ(PrintStampExpand(c.text, ctx, &align), c.expected) << c.text;
        EXPECT_EQ(align, c.align) << c.text;
    }
}

class StampFiles : public ::testing::Test {
protected:
    TestDir dir;
    // Declared after dir because its value comes from dir.path(); it is also destroyed first,
    // while the directory object still exists.
    ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
    std::string folder() const { return dir.file("Tavrin Software Technology/Tavrin Rovik GT"); }
};

TEST_F(StampFiles, DefaultsAreWrittenOnceAndExistingFilesLeftByteForByte) {
    ASSERT_EQ(print_stamp_create_defaults(), PRINT_STAMP_OK);
    EXPECT_EQ(slurp(folder() + "/printstamp.cfg"), kPrintStampDefault);
    EXPECT_EQ(slurp(folder() + "/printstamp.cfg").size(), 39u);
    EXPECT_EQ(slurp(folder() + "/ripstamp.cfg"), "User: &u\n");
    struct stat st {};
    ASSERT_EQ(stat((folder() + "/ripstamp.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary stream is closed at the end of this statement, so the new bytes are in the
    // file before the next call looks at it.
    std::ofstream(folder() + "/ripstamp.cfg", std::ios::binary) << "&rRoll &p\r\n";
    ASSERT_EQ(print_stamp_create_defaults(), PRINT_STAMP_OK);
    EXPECT_EQ(slurp(folder() + "/ripstamp.cfg"), "&rRoll &p\r\n");
    std::u16string text;
    int align = 0;
    ASSERT_EQ(print_stamp_read(true, anna(), &text, &align), PRINT_STAMP_OK);
    EXPECT_EQ(text, u"Roll 1\r\n");
    EXPECT_EQ(align, PRINT_STAMP_RIGHT);
}

TEST_F(StampFiles, ReadingStopsEachChunkAtAZeroAndAMissingFileIsReported) {
    std::u16string text;
    // Reading does not create the defaults, so the file is still missing here.
    EXPECT_EQ(print_stamp_read(false, anna(), &text, nullptr), PRINT_STAMP_NO_FILE);
    ASSERT_EQ(print_stamp_create_defaults(), PRINT_STAMP_OK);
    // The length 5 is needed: without it the string would end at the zero byte and "cd" would
    // never reach the file.
    std::ofstream(folder() + "/printstamp.cfg", std::ios::binary) << std::string("ab\0cd", 5);
    ASSERT_EQ(print_stamp_read(false, anna(), &text, nullptr), PRINT_STAMP_OK);
    EXPECT_EQ(text, u"ab");
}

// The recorder callbacks capture nothing and reach this through their void* argument.
struct Recorded {
    std::vector<std::vector<std::string>> started;
    std::vector<std::string> opened;
};

TEST_F(StampFiles, EditStartsTheEditorWithThePathAsOneArgument) {
    Recorded rec;
    shell_set_start_recorder(
        [](const std::vector<std::string>& a, void* c) {
            static_cast<Recorded*>(c)->started.push_back(a);
            return int(SHELL_START_DONE);
        },
        &rec);
    {
        // The blank in the command splits it into two arguments, while the blanks in the settings
        // folder's name must not split the path: four arguments in all.
        ScopedEnv visual("VISUAL", "/usr/bin/my editor --wait");
        std::string error;
        EXPECT_EQ(print_stamp_edit(true, &error), PRINT_STAMP_OK) << error;
        EXPECT_EQ(print_stamp_edit(false, &error), PRINT_STAMP_OK) << error;
    }
    {
        ScopedEnv visual("VISUAL", nullptr);
        ScopedEnv editor("EDITOR", "nano");
        print_stamp_edit(false, nullptr);
    }
    // Cleared before the first ASSERT below, which may return early, because the recorder holds a
    // pointer to the local rec.
    shell_set_start_recorder(nullptr, nullptr);
    ASSERT_EQ(rec.started.size(), 3u);
    EXPECT_EQ(rec.started[0],
              (std::vector<std::string>{"/usr/bin/my", "editor", "--wait", folder() + "/ripstamp.cfg"}));
    EXPECT_EQ(rec.started[1].back(), folder() + "/printstamp.cfg");
    EXPECT_EQ(rec.started[2], (std::vector<std::string>{"nano", folder() + "/printstamp.cfg"}));
    // Both files were made first.
    EXPECT_EQ(slurp(folder() + "/ripstamp.cfg"), kRipStampDefault);
}

TEST_F(StampFiles, EditWithoutAnEditorVariableOpensTheFileAndAFailureIsAnswered) {
    ScopedEnv visual("VISUAL", nullptr);
    ScopedEnv editor("EDITOR", nullptr);
    Recorded rec;
    shell_set_open_recorder(
        [](const std::string& t, void* c) { static_cast<Recorded*>(c)->opened.push_back(t); }, &rec);
    EXPECT_EQ(print_stamp_edit(false, nullptr), PRINT_STAMP_OK);
    shell_set_open_recorder(nullptr, nullptr);
    ASSERT_EQ(rec.opened.size(), 1u);
    EXPECT_EQ(rec.opened[0], folder() + "/printstamp.cfg");

    // No start recorder is set in this test, so the start is really attempted and fails.
    ScopedEnv broken("VISUAL", "/nonexistent/editor");
    std::string error;
    EXPECT_EQ(print_stamp_edit(false, &error), PRINT_STAMP_NO_EDITOR);
    EXPECT_NE(error.find("/nonexistent/editor"), std::string::npos) << error;
}

}  // namespace

// A named pipe (or any file that is not a regular one) in place of a stamp
// file is not waited on: it reads as a missing file.
TEST_F(StampFiles, ANamedPipeReadsAsAMissingFile) {
    ASSERT_EQ(print_stamp_create_defaults(), PRINT_STAMP_OK);
    const std::string path = folder() + "/printstamp.cfg";
    // The pipe needs the name free, since mkfifo fails on an existing path; the defaults were made
    // first so that the folder exists.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Filled beforehand to show that a failed read also empties the text.
    std::u16string text = u"left over";
    EXPECT_EQ(print_stamp_read(false, anna(), &text, nullptr), PRINT_STAMP_NO_FILE);
    EXPECT_EQ(text, u"");
    // A device and a folder can both be opened for reading on POSIX systems, so null depends on
    // the check of the file's type.
    EXPECT_EQ(print_stamp_open("/dev/null"), nullptr);
    EXPECT_EQ(print_stamp_open(folder()), nullptr);
}
