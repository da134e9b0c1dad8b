#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/install_paths.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

TEST(InstallPaths, ProgramFolderIsThisTestsFolder) {
    const std::string folder = dara_program_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(fs::exists(fs::path(folder) / "base_tests"));
}

// The stroke-font folder of a program, for the layouts of an installed tree
// and of the build tree.
TEST(InstallPaths, StrokeFontFolderOfEachLayout) {
    TestDir dir;
    const std::string root = dir.path().string();
    for (const char* made : {"usr/bin", "usr/lib/lumbrel", "usr/share/lumbrel/fonts", "build/bin",
                             "build/tools", "build/fonts", "bare/bin", "bare/lib/lumbrel"})
        fs::create_directories(dir.path() / made);
    struct Case {
        const char* folder;  // under the test's folder
        const char* fonts;   // under the test's folder; "" none
    };
    const std::vector<Case> cases = {
        {"usr/bin", "usr/share/lumbrel/fonts"},          // a tool, the lumbrelpro link
        {"usr/bin/", "usr/share/lumbrel/fonts"},         // a trailing '/'
        {"usr/lib/lumbrel", "usr/share/lumbrel/fonts"},  // lumbrelpro and the control
        {"build/bin", "build/fonts"},
        {"build/tools", "build/fonts"},
        {"bare/bin", ""},  // installed without the fonts
        {"bare/lib/lumbrel", ""},
    };
    for (const Case& c : cases) {
        const std::string expected = *c.fonts ? root + "/" + c.fonts : "";
        EXPECT_EQ(dara_stroke_font_folder(root + "/" + c.folder), expected) << c.folder;
    }
    EXPECT_EQ(dara_stroke_font_folder(""), "");
    EXPECT_EQ(dara_stroke_font_folder("usr/bin"), "");  // not absolute

    // A folder with a ';' cannot stand in a font path's list.
    fs::create_directories(dir.path() / "a;b/bin");
    fs::create_directories(dir.path() / "a;b/share/lumbrel/fonts");
    EXPECT_EQ(dara_stroke_font_folder(root + "/a;b/bin"), "");
}
