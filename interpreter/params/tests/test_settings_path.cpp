/*
 * Checks how a settings path is joined from a shell folder, a fixed vendor folder, a sub-folder
 * and an optional file name, and which folders are made on the way. The tests that expect a path
 * point XDG_DATA_HOME into a test directory first, so that both the expected strings and the disk
 * checks rest on that directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_log.h"
#include "interpreter/params/settings_path.h"
#include "platform/shell/shell_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

TEST(SettingsPath, BuildsAndMakesTheFolders) {
    TestDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    std::string path;
    ASSERT_EQ(get_settings_path(SHELL_FOLDER_LOCAL_APPDATA, "Tavrin Rovik GT", 1, "printstamp.cfg", &path),
              SETTINGS_PATH_OK);
    EXPECT_EQ(path, dir.file("data") + "/Tavrin Software Technology/Tavrin Rovik GT/printstamp.cfg");
    EXPECT_TRUE(fs::is_directory(dir.file("data/Tavrin Software Technology/Tavrin Rovik GT")));
    EXPECT_FALSE(fs::exists(path)) << "only folders are made";
    // The folders exist by now, so this second call shows that finding them in place counts as
    // success.
    EXPECT_EQ(get_settings_path(SHELL_FOLDER_LOCAL_APPDATA, "Tavrin Rovik GT", 1, "ripstamp.cfg", &path),
              SETTINGS_PATH_OK);
}

TEST(SettingsPath, WithoutCreateNothingIsMade) {
    TestDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    std::string path;
    // With a null file name the path ends at the sub-folder, without a trailing slash.
    ASSERT_EQ(get_settings_path(SHELL_FOLDER_COMMON_APPDATA, "Sub", 0, nullptr, &path), SETTINGS_PATH_OK);
    EXPECT_EQ(path, dir.file("data") + "/Tavrin Software Technology/Sub");
    // Looks at the data root itself, so a folder made at a higher level would be caught too.
    EXPECT_FALSE(fs::exists(dir.file("data")));
}

TEST(SettingsPath, FolderThatCannotBeMadeIsAnError) {
    TestDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    // A plain file holds the vendor folder's name, so no directory can be made beneath it,
    // whatever rights the test runs with.
    std::ofstream(dir.file("Tavrin Software Technology")) << "in the way";
    log_set_hook([](int, const char*) { return 0; });
    std::string path;
    EXPECT_EQ(get_settings_path(SHELL_FOLDER_DATA, "Tavrin Rovik GT", 1, "printstamp.cfg", &path),
              SETTINGS_PATH_NO_CREATE);
    log_set_hook(nullptr);
    // The path is filled in even though making the folders failed, unlike the unknown folder case
    // below.
    EXPECT_EQ(path, dir.file("Tavrin Software Technology/Tavrin Rovik GT/printstamp.cfg"));
}

TEST(SettingsPath, UnknownShellFolderGivesNoPath) {
    std::string path = "untouched";
    EXPECT_EQ(get_settings_path(42, "Sub", 1, "f.cfg", &path), SETTINGS_PATH_NO_FOLDER);
    EXPECT_EQ(path, "untouched");
}

TEST(SettingsPath, LongAndOddNamesAreTakenAsTheyStand) {
    TestDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    // Each 200-character name fits the usual 255-byte limit for one name, while the whole path
    // passes 400. The quote, $( ) and backticks would run touch if the path ever went through a
    // shell.
    std::string sub = std::string(200, 's') + "/q\"$(touch pwned)`touch pwned2`";
    std::string file = std::string(200, 'f') + ".cfg";
    std::string path;
    ASSERT_EQ(get_settings_path(SHELL_FOLDER_DATA, sub.c_str(), 1, file.c_str(), &path), SETTINGS_PATH_OK);
    EXPECT_GT(path.size(), 400u);
    EXPECT_EQ(path, dir.file("data") + "/Tavrin Software Technology/" + sub + "/" + file);
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}
