// The save helper: a file replaced only by a whole new one, with the old
// one's permissions, beside the real target of a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/shell/shell_save_target.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::size_t files_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct FaultGuard {
    explicit FaultGuard(SaveFault f) { save_set_fault(f); }
    ~FaultGuard() { save_set_fault(SaveFault::kNone); }
};

}  // namespace

TEST(SaveTarget, ReplacesOnlyAfterSuccessAndKeepsPermissions) {
    TestDir dir;
    const std::string target = dir.file("plan.tif");
    spit(target, "old contents");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::string reason;
    std::string seen_work;
    ASSERT_TRUE(save_through(
        target,
        [&](const std::string& work) {
            seen_work = work;
            EXPECT_EQ(fs::path(work).parent_path(), dir.path());
            EXPECT_EQ(slurp(target), "old contents");  // untouched while writing
            spit(work, "new");
            return true;
        },
        &reason))
        << reason;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(seen_work));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(SaveTarget, FailuresLeaveTheOldFileByteForByte) {
    struct Case {
        const char* name;
        SaveFault fault;
        bool writer_ok;
    } cases[] = {{"writer fails", SaveFault::kNone, false}, {"rename fails", SaveFault::kRename, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const std::string target = dir.file("doc.cgm");
        spit(target, std::string("BEGMF\0old", 9));
        FaultGuard fault(c.fault);
        std::string reason;
        EXPECT_FALSE(save_through(
            target,
            [&](const std::string& work) {
                spit(work, "partial");
                return c.writer_ok;
            },
            &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(slurp(target), std::string("BEGMF\0old", 9));
        EXPECT_EQ(files_in(dir.path()), 1u);  // the work file is gone
    }
}

TEST(SaveTarget, FollowsALinkToTheRealFolder) {
    TestDir dir;
    fs::create_directory(dir.path() / "real");
    spit(dir.file("real/a.png"), "old");
    fs::create_symlink("real/a.png", dir.path() / "link.png");
    ASSERT_TRUE(save_through(
        dir.file("link.png"),
        [](const std::string& work) {
            spit(work, "new");
            return true;
        },
        nullptr));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
    EXPECT_EQ(slurp(dir.file("real/a.png")), "new");
}

// A save that replaces links: the link at the name becomes the new file and
// the file it named keeps every byte and its permissions; the new file gets
// the process's default permissions, not those of the link's target.
TEST(SaveTarget, ReplacesALinkInsteadOfWritingThroughIt) {
    TestDir dir;
    spit(dir.file("important.txt"), "keep me");
    ASSERT_EQ(::chmod(dir.file("important.txt").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "shared");
    fs::create_symlink(dir.file("important.txt"), dir.path() / "shared" / "doc.xmk");
    std::string reason;
    ASSERT_TRUE(save_through_descriptor(
        dir.file("shared/doc.xmk"), SaveLinks::kReplace,
        [](int fd) { return save_write_all(fd, "<markups/>", 10); }, &reason))
        << reason;
    EXPECT_EQ(slurp(dir.file("important.txt")), "keep me");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "shared" / "doc.xmk"));
    EXPECT_EQ(slurp(dir.file("shared/doc.xmk")), "<markups/>");
    EXPECT_EQ(files_in(dir.path() / "shared"), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("important.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A link to a folder is replaced the same way.
    fs::create_directory(dir.path() / "elsewhere");
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "shared" / "d2.xmk");
    ASSERT_TRUE(save_through_descriptor(
        dir.file("shared/d2.xmk"), SaveLinks::kReplace, [](int fd) { return save_write_all(fd, "x", 1); },
        &reason))
        << reason;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / "shared" / "d2.xmk")));
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

// The work file put aside and a link planted in its place while the writer
// ran: nothing is renamed, the link's target keeps its bytes.
TEST(SaveTarget, RefusesAWorkFileReplacedWhileWriting) {
    TestDir dir;
    spit(dir.file("important.txt"), "keep me");
    spit(dir.file("doc.xmk"), "old");
    std::string reason;
    EXPECT_FALSE(save_through(
        dir.file("doc.xmk"),
        [&](const std::string& work) {
            fs::remove(work);
            fs::create_symlink(dir.file("important.txt"), work);
            return true;
        },
        &reason));
    EXPECT_NE(reason.find("replaced"), std::string::npos) << reason;
    EXPECT_EQ(slurp(dir.file("doc.xmk")), "old");
    EXPECT_EQ(slurp(dir.file("important.txt")), "keep me");
}

// Work files a killed save left beside the target (".NAME.XXXXXX") are
// removed by the next save of that name; one a live save holds, and names
// of another form, stay.
TEST(SaveTarget, TheNextSaveRemovesTheWorkFilesKilledSavesLeft) {
    TestDir dir;
    const std::string target = dir.file("doc.xmk");
    spit(target, "old");
    spit(dir.file(".doc.xmk.aB3xY9"), "left by a killed save");
    spit(dir.file(".doc.xmk.Qw12er"), "in use");
    spit(dir.file(".doc.xmk.long123"), "another form");
    spit(dir.file(".other.xmk.aB3xY9"), "another target's");
    const int held = ::open(dir.file(".doc.xmk.Qw12er").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::string reason;
    ASSERT_TRUE(save_through(
        target,
        [&](const std::string& work) {
            spit(work, "new");
            return true;
        },
        &reason))
        << reason;
    ::close(held);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(dir.file(".doc.xmk.aB3xY9")));
    EXPECT_TRUE(fs::exists(dir.file(".doc.xmk.Qw12er")));
    EXPECT_TRUE(fs::exists(dir.file(".doc.xmk.long123")));
    EXPECT_TRUE(fs::exists(dir.file(".other.xmk.aB3xY9")));
}

// The in-place save: the bytes go into the file at the name, which keeps its
// inode and permissions, so a caller that holds it open reads them through
// its descriptor; the file is truncated only when the writer succeeded.
TEST(SaveTarget, InPlaceFillsTheFileTheCallerHolds) {
    TestDir dir;
    const std::string target = dir.file("thumb.png");
    const int held = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "the caller's long bytes", 23), 23);
    struct stat made {};
    ASSERT_EQ(::fstat(held, &made), 0);
    std::string reason;
    ASSERT_TRUE(save_through_descriptor(
        target, SaveLinks::kInPlace,
        [&](int fd) {
            EXPECT_EQ(slurp(target), "the caller's long bytes");  // untouched while writing
            return save_write_all(fd, "PNG", 3);
        },
        &reason))
        << reason;
    char back[32] = {};
    EXPECT_EQ(::pread(held, back, sizeof back, 0), 3);
    EXPECT_STREQ(back, "PNG");
    ::close(held);
    struct stat now {};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(files_in(dir.path()), 1u);
    // A name nothing has yet: the file is made there.
    ASSERT_TRUE(save_through_descriptor(
        dir.file("new.png"), SaveLinks::kInPlace, [](int fd) { return save_write_all(fd, "new", 3); },
        &reason))
        << reason;
    EXPECT_EQ(slurp(dir.file("new.png")), "new");
    EXPECT_EQ(files_in(dir.path()), 2u);
}

// A failing writer leaves the caller's file byte for byte and removes a file
// the save made; a copy that fails halfway leaves the file empty, never half
// a picture; a link, a folder or a pipe at the name is refused and left alone.
TEST(SaveTarget, InPlaceFailuresLeaveTheFileAsTheCallerMadeIt) {
    const struct {
        const char* name;
        bool there;
        bool writer_ok;
        SaveFault fault;
        const char* after;  // nullptr: no file
    } cases[] = {
        {"writer fails", true, false, SaveFault::kNone, "old"},
        {"writer fails, no file", false, false, SaveFault::kNone, nullptr},
        {"copy fails", true, true, SaveFault::kShortWrite, ""},
        {"copy fails, no file", false, true, SaveFault::kShortWrite, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const std::string target = dir.file("thumb.png");
        if (c.there) spit(target, "old");
        std::string reason;
        EXPECT_FALSE(save_through_descriptor(
            target, SaveLinks::kInPlace,
            [&](int fd) {
                const bool written = save_write_all(fd, "new bytes", 9);
                save_set_fault(c.fault);
                return written && c.writer_ok;
            },
            &reason));
        save_set_fault(SaveFault::kNone);
        EXPECT_FALSE(reason.empty());
        if (c.after) {
            EXPECT_EQ(slurp(target), c.after);
            EXPECT_EQ(files_in(dir.path()), 1u);
        } else {
            EXPECT_EQ(files_in(dir.path()), 0u);
        }
    }

    TestDir dir;
    spit(dir.file("important.txt"), "keep me");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.file("important.txt"), dir.path() / "link.png");
    fs::create_symlink(dir.file("missing.png"), dir.path() / "dangling.png");
    for (const char* name : {"link.png", "dangling.png", "pipe", "folder"}) {
        SCOPED_TRACE(name);
        std::string reason;
        EXPECT_FALSE(save_through_descriptor(
            dir.file(name), SaveLinks::kInPlace, [](int fd) { return save_write_all(fd, "x", 1); }, &reason));
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(slurp(dir.file("important.txt")), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.png"));
    EXPECT_FALSE(fs::exists(dir.file("missing.png")));
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    EXPECT_EQ(files_in(dir.path()), 5u);
}

// A target whose name leaves no room for the work file's 8 bytes more is
// saved through a short work name, and the next save removes such work files
// a killed save left.
TEST(SaveTarget, ALongNameIsSavedThroughAShortWorkName) {
    TestDir dir;
    const std::string target = dir.file(std::string(250, 'n') + ".xmk");
    spit(target, "old");
    spit(dir.file(".lumbrel-save.aB3xY9"), "left by a killed save");
    std::string reason;
    std::string work_used;
    ASSERT_TRUE(save_through(
        target,
        [&](const std::string& work) {
            work_used = fs::path(work).filename().string();
            spit(work, "new");
            return true;
        },
        &reason))
        << reason;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(work_used.rfind(".lumbrel-save.", 0), 0u) << work_used;
    EXPECT_FALSE(fs::exists(dir.file(".lumbrel-save.aB3xY9")));
    EXPECT_EQ(files_in(dir.path()), 1u);
}

// A device the user named takes the bytes (/dev/null), or refuses them with the
// system's reason (/dev/full); neither is removed or replaced, and no work file
// is made beside it or left behind.
TEST(SaveTarget, ADeviceTakesTheBytesAndIsNeverRemoved) {
    for (const char* device : {"/dev/null", "/dev/full"}) {
        SCOPED_TRACE(device);
        if (::access(device, W_OK) != 0) {
            GTEST_SKIP() << device << " cannot be written here";
        }
        const bool takes = std::string(device) == "/dev/null";
        std::string work_used, reason;
        const bool saved = save_through(
            device,
            [&](const std::string& work) {
                work_used = work;
                spit(work, std::string(100000, 'x'));
                return true;
            },
            &reason);
        EXPECT_EQ(saved, takes) << reason;
        if (!takes) {
            EXPECT_NE(reason.find("space"), std::string::npos) << reason;
        }
        EXPECT_EQ(fs::path(work_used).parent_path().string().rfind("/dev", 0), std::string::npos)
            << work_used;
        EXPECT_FALSE(fs::exists(work_used));
        EXPECT_TRUE(fs::is_character_file(device));
    }
}
