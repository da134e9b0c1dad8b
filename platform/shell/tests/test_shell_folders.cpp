#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/shell/shell_folders.h"
#include "platform/shell/shell_memory.h"
#include "platform/shell/shell_temp.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

struct FolderCase {
    int folder;
    const char* variable;
    const char* fallback;
};
constexpr FolderCase kCases[] = {
    {SHELL_FOLDER_DATA, "XDG_DATA_HOME", "/.local/share"},
    {SHELL_FOLDER_CONFIG, "XDG_CONFIG_HOME", "/.config"},
    {SHELL_FOLDER_CACHE, "XDG_CACHE_HOME", "/.cache"},
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST(ShellFolders, ApplicationDataFoldersAreTheUsersDataFolder) {
    EXPECT_EQ(SHELL_FOLDER_COMMON_APPDATA, SHELL_FOLDER_DATA);
    EXPECT_EQ(SHELL_FOLDER_LOCAL_APPDATA, SHELL_FOLDER_DATA);
    EXPECT_EQ(SHELL_FOLDER_APPDATA, SHELL_FOLDER_DATA);
}

TEST(ShellFolders, VariableNamesTheFolder) {
    TestDir dir;
    for (const auto& c : kCases) {
        std::string want = dir.file(c.variable);
        ScopedEnv env(c.variable, want + "//");
        std::string path;
        EXPECT_EQ(shell_folder_path(c.folder, 0, &path), SHELL_OK) << c.variable;
        EXPECT_EQ(path, want) << c.variable;
        EXPECT_FALSE(fs::exists(want)) << "made without the create flag";
    }
}

TEST(ShellFolders, UnsetEmptyOrRelativeVariableFallsBackToHome) {
    TestDir dir;
    ScopedEnv home("HOME", dir.path().string());
    for (const auto& c : kCases) {
        for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
            ScopedEnv env(c.variable, value);
            std::string path;
            ASSERT_EQ(shell_folder_path(c.folder, 0, &path), SHELL_OK);
            EXPECT_EQ(path, dir.path().string() + c.fallback)
                << c.variable << " = " << (value ? value : "unset");
        }
    }
}

TEST(ShellFolders, UnknownFolderIsRefused) {
    std::string path = "untouched";
    EXPECT_EQ(shell_folder_path(3, 0, &path), SHELL_ERR_NO_FOLDER);
    EXPECT_EQ(shell_folder_path(-1, 0, &path), SHELL_ERR_NO_FOLDER);
    EXPECT_EQ(path, "untouched");
    EXPECT_EQ(shell_folder_path(SHELL_FOLDER_DATA, 0, nullptr), SHELL_ERR_NO_FOLDER);
}

TEST(ShellFolders, CreateMakesTheFolderAndItsParents) {
    TestDir dir;
    std::string want = dir.file("a/b/data");
    ScopedEnv env("XDG_DATA_HOME", want);
    std::string path;
    EXPECT_EQ(shell_folder_path(SHELL_FOLDER_DATA, 1, &path), SHELL_OK);
    EXPECT_TRUE(fs::is_directory(want));
    EXPECT_EQ(shell_folder_path(SHELL_FOLDER_DATA, 1, &path), SHELL_OK) << "an existing folder is fine";
}

TEST(ShellFolders, FailureToCreateIsAnError) {
    TestDir dir;
    std::ofstream(dir.file("plain")) << "x";
    ScopedEnv env("XDG_CACHE_HOME", dir.file("plain/cache"));
    std::string path;
    EXPECT_EQ(shell_folder_path(SHELL_FOLDER_CACHE, 1, &path), SHELL_ERR_CREATE);
    EXPECT_EQ(path, dir.file("plain/cache"));
    EXPECT_EQ(shell_make_folders(dir.file("plain")), SHELL_ERR_CREATE) << "a file is not a folder";
    EXPECT_EQ(shell_make_folders(""), SHELL_ERR_CREATE);
}

TEST(ShellFolders, PathIsTakenAsItStands) {
    TestDir dir;
    std::string odd = dir.file("q\" $(touch pwned) `touch pwned2`; touch pwned3 &");
    EXPECT_EQ(shell_make_folders(odd), SHELL_OK);
    EXPECT_TRUE(fs::is_directory(odd));
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(name));
        EXPECT_FALSE(fs::exists(dir.file(name)));
    }
}

TEST(ShellTemp, PrivateFolderIsMadeWithMode0700AndReused) {
    TestDir dir;
    ScopedEnv env("TMPDIR", dir.path().string() + "/");
    std::string path;
    ASSERT_EQ(shell_private_temp_folder(&path), SHELL_OK);
    EXPECT_EQ(path, dir.file("lumbrel-" + std::to_string(getuid())));
    EXPECT_EQ(mode_of(path), 0700u);
    std::string again;
    EXPECT_EQ(shell_private_temp_folder(&again), SHELL_OK);
    EXPECT_EQ(again, path);
}

TEST(ShellTemp, OpenModeOfOurOwnFolderIsNarrowed) {
    TestDir dir;
    ScopedEnv env("TMPDIR", dir.path().string());
    std::string mine = dir.file("lumbrel-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(chmod(mine.c_str(), 0777), 0);
    std::string path;
    EXPECT_EQ(shell_private_temp_folder(&path), SHELL_OK);
    EXPECT_EQ(mode_of(mine), 0700u);
}

TEST(ShellTemp, LinkOrFileInThePlaceIsRefused) {
    TestDir dir;
    ScopedEnv env("TMPDIR", dir.path().string());
    std::string mine = dir.file("lumbrel-" + std::to_string(getuid()));
    fs::create_directory(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), mine);
    std::string path = "untouched";
    EXPECT_EQ(shell_private_temp_folder(&path), SHELL_ERR_UNSAFE);
    EXPECT_EQ(path, "untouched");
    fs::remove(mine);
    std::ofstream(mine) << "x";
    EXPECT_EQ(shell_private_temp_folder(&path), SHELL_ERR_UNSAFE);
}

TEST(ShellTemp, TmpdirUnderAFileFails) {
    TestDir dir;
    std::ofstream(dir.file("plain")) << "x";
    ScopedEnv env("TMPDIR", dir.file("plain"));
    std::string path;
    EXPECT_EQ(shell_private_temp_folder(&path), SHELL_ERR_CREATE);
}

// A scratch file has no name in the temporary folder; the private folder goes
// at the release when this process made it and left it empty, and stays when
// it holds a file or was there before.
TEST(ShellTemp, ScratchFilesHaveNoNameAndAFolderMadeGoes) {
    TestDir dir;
    ScopedEnv env("TMPDIR", dir.path().string());
    const int fd = shell_scratch_file();
    ASSERT_GE(fd, 0);
    char back[4] = {};
    EXPECT_EQ(pwrite(fd, "abc", 3, 0), 3);
    EXPECT_EQ(pread(fd, back, 3, 0), 3);
    EXPECT_STREQ(back, "abc");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    close(fd);

    std::string path;
    ASSERT_EQ(shell_private_temp_folder(&path), SHELL_OK);
    shell_private_temp_folder_release();
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(shell_private_temp_folder(&path), SHELL_OK);
    std::ofstream(path + "/band") << "x";
    shell_private_temp_folder_release();
    EXPECT_TRUE(fs::exists(path + "/band"));
    fs::remove(path + "/band");
    ASSERT_EQ(shell_private_temp_folder(&path), SHELL_OK);  // there before: not this call's
    shell_private_temp_folder_release();
    EXPECT_TRUE(fs::exists(path));
}

TEST(ShellMemory, SystemFigureAndTestAnswer) {
    const std::int64_t real = shell_available_memory();
    EXPECT_GT(real, 0);  // Linux has MemAvailable since 3.14
    shell_set_available_memory(123456789);
    EXPECT_EQ(shell_available_memory(), 123456789);
    shell_set_available_memory(-1);
    EXPECT_GT(shell_available_memory(), 0);
}
