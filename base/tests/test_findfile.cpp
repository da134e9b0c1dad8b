/*
 * Checks a file search over a ';'-separated folder list with real files in a temporary folder: the
 * folders are tried from left to right, and the caller's buffer receives the joined path. The
 * first test adds files between its calls, so its steps depend on their order. The second moves
 * the process's working folder to its own and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_findfile.h"
#include "tests/support/tmpdir.h"

TEST(FindFile, SearchesFoldersInOrder) {
    TestDir dir;
    std::filesystem::create_directories(dir.path() / "x");
    std::filesystem::create_directories(dir.path() / "y");
    std::ofstream(dir.file("y/a.cfg")) << "1";
    // x has no trailing '/' and y has one, so the expected paths show that a separator is added
    // where it is missing and not doubled.
    std::string x = dir.file("x"), y = dir.file("y") + "/";
    char out[4096];

    std::string list = x + ";" + y;
    ASSERT_EQ(find_file_on_path("a.cfg", list.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), y + "a.cfg");

    std::ofstream(dir.file("x/a.cfg")) << "1";
    ASSERT_EQ(find_file_on_path("a.cfg", list.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), x + "/a.cfg");

    ASSERT_EQ(find_file_on_path("missing.cfg", list.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), y + "missing.cfg");  // the last path tried

    std::filesystem::create_directories(dir.path() / "y" / "sub");
    EXPECT_EQ(find_file_on_path("sub", y.c_str(), out, sizeof out), 1);  // a folder counts

    // A marker: it is still there after the call if a list of empty entries writes nothing.
    out[0] = '#';
    out[1] = 0;
    EXPECT_EQ(find_file_on_path("a.cfg", ";;", out, sizeof out), 0);
    EXPECT_STREQ(out, "#");

    char tiny[8] = "#";
    // The name with its terminator takes 6 of the 8 bytes, so no folder fits before it; the buffer
    // keeps its marker, not a cut path.
    EXPECT_EQ(find_file_on_path("a.cfg", list.c_str(), tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "#");
}

// A relative entry (the word "winfontreg", a folder named from the working
// folder) is passed over, so no file is read from where the program started.
TEST(FindFile, RelativeEntriesArePassedOver) {
    TestDir dir;
    std::filesystem::create_directories(dir.path() / "winfontreg");
    std::ofstream(dir.file("winfontreg/font_subs.cfg")) << "planted";
    std::ofstream(dir.file("font_subs.cfg")) << "planted";
    const std::filesystem::path before = std::filesystem::current_path();
    // From here "." and "winfontreg" both lead to a planted file if relative entries are tried.
    std::filesystem::current_path(dir.path());
    char out[4096] = "#";
    EXPECT_EQ(find_file_on_path("font_subs.cfg", "winfontreg;.;./winfontreg", out, sizeof out), 0);
    EXPECT_STREQ(out, "#");
    const std::string absolute = dir.file("winfontreg");
    EXPECT_EQ(find_file_on_path("font_subs.cfg", ("winfontreg;" + absolute).c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), absolute + "/font_subs.cfg");
    std::filesystem::current_path(before);
}
