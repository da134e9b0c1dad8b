/*
 * Tests the store through its public calls and, where the file format matters, through the text of
 * the file itself. A test typically writes with one RegKey and reads with a second one opened
 * afterwards, because a key answers from its own snapshot and only a new open shows what reached
 * the file. Some cases put a prepared file in place first, to see how damaged lines are read and
 * carried through later writes. Others fork processes to check a write that is killed halfway and
 * two writers at once, or use the hook before the rename to count writes.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry/reg_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own directory as configuration folder. config takes its value from dir, so
// dir must be declared first.
class RegStore : public ::testing::Test {
protected:
    TestDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
    // Repeats the path that reg_store_path builds below the configuration folder; the two must
    // change together, or the tests with prepared files would write where nobody reads.
    std::string store() const { return dir.file("lumbrel/registry"); }
};

struct BinaryCase {
    std::size_t size;
};

// Gives 5, 42, 79 and so on, modulo 256. As 37 is odd, no byte repeats within 256 positions, so a
// shifted or shortened block does not compare equal.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return v;
}

}  // namespace

TEST_F(RegStore, TypedValuesRoundTrip) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Software\\Maker\\Product\\Settings", true), REG_OK);
    // Includes the top bit alone and all bits set, which would show a sign or width mistake in the
    // byte order code.
    const std::uint32_t dwords[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
    for (std::uint32_t d : dwords) {
        ASSERT_EQ(key.set_dword(u"Number", d), REG_OK);
        RegKey again;
        ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Software\\Maker\\Product\\Settings", false), REG_OK);
        // Starts at 7, which is not among the numbers written, so a query that leaves it alone is
        // noticed.
        std::uint32_t read = 7;
        EXPECT_EQ(again.query_dword(u"Number", &read), REG_OK);
        EXPECT_EQ(read, d);
    }
    // With 0 bytes the vector's data() may be null; set accepts that because the size is 0 too,
    // and the value must exist with no data rather than be missing.
    for (std::size_t n : {0u, 15u, 416u, 417u}) {
        auto bytes = pattern(n);
        ASSERT_EQ(key.set_binary(u"Block", bytes.data(), bytes.size()), REG_OK);
        RegKey again;
        ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Software\\Maker\\Product\\Settings", false), REG_OK);
        std::uint32_t type = 0;
        std::vector<std::uint8_t> read;
        EXPECT_EQ(again.query(u"Block", &type, &read), REG_OK);
        EXPECT_EQ(type, REG_TYPE_BINARY);
        EXPECT_EQ(read, bytes) << n;
    }
    // Covers the empty text, units beyond ASCII, a surrogate pair, and quotes, a backslash and a
    // line break, which have a meaning of their own in a file of quoted lines.
    const std::u16string texts[] = {u"",
                                    u"plain",
                                    u"caf\u00e9 \u00fcber \u20ac",
                                    u"clef \U0001D11E!",
                                    u"quote \" back \\ line\nnext",
                                    u"K \"x\""};
    for (const auto& t : texts) {
        ASSERT_EQ(key.set_string(u"Text", t), REG_OK);
        RegKey again;
        ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Software\\Maker\\Product\\Settings", false), REG_OK);
        std::u16string read;
        EXPECT_EQ(again.query_string(u"Text", &read), REG_OK);
        EXPECT_EQ(read, t);
        // The raw length counts units, not characters, plus the terminator. The clef text has 8
        // units, as the clef takes two, so it is stored in 18 bytes.
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(again.query(u"Text", nullptr, &raw), REG_OK);
        EXPECT_EQ(raw.size(), t.size() * 2 + 2);
    }
    // A string value that is not plain text keeps its bytes.
    const std::uint8_t odd[] = {0x41, 0x00, 0x00, 0xD8, 0x42};
    // Five bytes that cannot be whole UTF-16 text: 0x0041, the lone surrogate 0xD800 and half a
    // unit. Type and bytes must both come back unchanged, so the store may not pass them through a
    // text conversion.
    ASSERT_EQ(key.set(u"Odd", REG_TYPE_SZ, odd, sizeof odd), REG_OK);
    RegKey again;
    ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Software\\Maker\\Product\\Settings", false), REG_OK);
    std::vector<std::uint8_t> raw;
    std::uint32_t type = 0;
    ASSERT_EQ(again.query(u"Odd", &type, &raw), REG_OK);
    EXPECT_EQ(type, REG_TYPE_SZ);
    EXPECT_EQ(raw, std::vector<std::uint8_t>(odd, odd + sizeof odd));
    std::uint32_t d = 0;
    // The value exists with another type, which must be told apart from the missing one on the
    // next line.
    EXPECT_EQ(again.query_dword(u"Odd", &d), REG_ERR_BAD_TYPE);
    EXPECT_EQ(again.query_dword(u"Missing", &d), REG_ERR_NOT_FOUND);
}

TEST_F(RegStore, BufferReadsAnswerLengthAndMoreData) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"A", true), REG_OK);
    auto bytes = pattern(16);
    ASSERT_EQ(key.set_binary(u"Pos", bytes.data(), 16), REG_OK);
    std::uint8_t buf[16] = {};
    std::size_t size = 15;
    // One byte short: the status says so, and size changes from 15 to the full 16, which a caller
    // can use to make room and ask again.
    EXPECT_EQ(key.query(u"Pos", nullptr, buf, &size), REG_ERR_MORE_DATA);
    EXPECT_EQ(size, 16u);
    size = 16;
    EXPECT_EQ(key.query(u"Pos", nullptr, buf, &size), REG_OK);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 16), bytes);
}

TEST_F(RegStore, NamesWithoutCaseKeptAsWritten) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Software\\Caf\u00c9\\Settings", true), REG_OK);
    ASSERT_EQ(key.set_dword(u"ToolBar", 5), REG_OK);
    // Hits the value written as ToolBar: the number becomes 6, while the list below still shows
    // one value under its first spelling.
    ASSERT_EQ(key.set_dword(u"TOOLBAR", 6), REG_OK);
    RegKey other;
    // Differs from the stored path in ASCII case and in the accented letter, so folding has to
    // reach beyond ASCII.
    ASSERT_EQ(other.open(REG_ROOT_CURRENT_USER, u"software\\caf\u00e9\\SETTINGS", false), REG_OK);
    std::uint32_t v = 0;
    EXPECT_EQ(other.query_dword(u"toolbar", &v), REG_OK);
    EXPECT_EQ(v, 6u);
    std::vector<reg_value_record> values;
    ASSERT_EQ(other.values(&values), REG_OK);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"ToolBar");
    EXPECT_EQ(other.path(), u"Software\\Caf\u00c9\\Settings");
    RegKey parent;
    ASSERT_EQ(parent.open(REG_ROOT_CURRENT_USER, u"SOFTWARE", false), REG_OK);
    std::vector<std::u16string> names;
    ASSERT_EQ(parent.subkeys(&names), REG_OK);
    // Only the direct child is listed; the Settings key below it is not.
    EXPECT_EQ(names, std::vector<std::u16string>{u"Caf\u00c9"});
    EXPECT_EQ(other.delete_value(u"TOOLBAR"), REG_OK);
    // The first deletion has already removed the value from the store, so the second reports it
    // missing instead of succeeding again.
    EXPECT_EQ(other.delete_value(u"TOOLBAR"), REG_ERR_NOT_FOUND);
}

TEST_F(RegStore, OpenWithoutCreateAndBadPaths) {
    RegKey key;
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Nothing\\Here", false), REG_ERR_NOT_FOUND);
    // A failed open without create must not leave an empty store file behind.
    EXPECT_FALSE(fs::exists(store()));
    // These three pass create as true, to show that a malformed path is refused before anything is
    // made.
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, u"", true), REG_ERR_INVALID_PARAM);
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, u"A\\\\B", true), REG_ERR_INVALID_PARAM);
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, u"\\A", true), REG_ERR_INVALID_PARAM);
}

TEST_F(RegStore, ClassesRootLiesUnderSoftwareClasses) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CLASSES, u"My.Thing\\CLSID", true), REG_OK);
    // An empty value name is accepted, although an empty key path under the user root is not.
    ASSERT_EQ(key.set_string(u"", u"{1}"), REG_OK);
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CURRENT_USER, u"Software\\Classes\\my.thing\\clsid"));
}

// Midway and Topper begin with the letters of the deleted key and its parent but lie outside the
// deleted tree. They would go as well if the prefix were compared without its closing separator.
// The deletion uses another case than the creation did.
TEST_F(RegStore, DeleteTreeTakesSubkeys) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Top\\Mid\\Leaf", true), REG_OK);
    ASSERT_EQ(key.set_dword(u"x", 1), REG_OK);
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Top\\Midway", true), REG_OK);
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Topper", true), REG_OK);
    EXPECT_EQ(reg_delete_tree(REG_ROOT_CURRENT_USER, u"top\\MID"), REG_OK);
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, u"Top\\Mid"));
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, u"Top\\Mid\\Leaf"));
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CURRENT_USER, u"Top\\Midway"));
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CURRENT_USER, u"Topper"));
    EXPECT_EQ(reg_delete_tree(REG_ROOT_CURRENT_USER, u"Top\\Mid"), REG_ERR_NOT_FOUND);
}

TEST_F(RegStore, DamagedLinesAreSkipped) {
    fs::create_directories(dir.path() / "lumbrel");
    {
        // The inner scope closes the stream, so the whole text is in the file before the key is
        // opened.
        std::ofstream out(store());
        out << "# lumbrel registry 1\n"
            << "K \"Good\"\n"
            << "V \"a\" dword 00000001\n"
            << "V \"b\" dword 0000zz02\n"
            << "V \"c\" sz \"unterminated\n"
            << "garbage\n"
            << "V \"d\" hex 3 0a0\n"
            << "K \"broken\n"
            << "V \"lost\" dword 00000009\n"
            << "K \"Other\"\n"
            << "V \"e\" hex 3 0a0b\n"
            << "V \"f\" sz \"\\xff\\xfe\"\n";
    }
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Good", false), REG_OK);
    std::uint32_t v = 0;
    EXPECT_EQ(key.query_dword(u"a", &v), REG_OK);
    EXPECT_EQ(v, 1u);
    // The line for b has letters that are no hex digits, c lacks its closing quote and d has an
    // odd number of hex digits. Each reads as a missing value, while a on the line before stays
    // readable.
    EXPECT_EQ(key.query_dword(u"b", &v), REG_ERR_NOT_FOUND);
    EXPECT_EQ(key.query(u"c", nullptr, nullptr), REG_ERR_NOT_FOUND);
    EXPECT_EQ(key.query(u"d", nullptr, nullptr), REG_ERR_NOT_FOUND);
    // This value follows a damaged key line. It must not fall to Good, the last key that could be
    // read.
    EXPECT_EQ(key.query(u"lost", nullptr, nullptr), REG_ERR_NOT_FOUND);
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Other", false), REG_OK);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(key.query(u"e", nullptr, &data), REG_OK);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x0a, 0x0b}));
    // The file holds the escapes as text, a backslash followed by xff, since the literal doubles
    // the backslash. The parser refuses the line, but e just above it is still read.
    EXPECT_EQ(key.query(u"f", nullptr, &data), REG_ERR_NOT_FOUND);
    // A change keeps the damaged lines.
    ASSERT_EQ(key.set_dword(u"g", 2), REG_OK);
    // Opened after the write to Other, so it reads the rewritten file: a is still there and b
    // still counts as missing.
    RegKey good;
    ASSERT_EQ(good.open(REG_ROOT_CURRENT_USER, u"Good", false), REG_OK);
    EXPECT_EQ(good.query_dword(u"a", &v), REG_OK);
    EXPECT_EQ(good.query_dword(u"b", &v), REG_ERR_NOT_FOUND);
}

namespace {

// Reads the bytes as they are, so that a carriage return or a byte such as 0xFF takes part in the
// comparison. A file that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One row of the table below: the file's text before, a change made through the public calls, and
// the exact text expected after it. The functions return the first status that is not REG_OK, so a
// failed open is not mistaken for a failed change.
struct KeptCase {
    const char* what;
    const char* before;
    int (*change)();
    const char* after;
};

int set_other_g() {
    RegKey key;
    int status = key.open(REG_ROOT_CURRENT_USER, u"Other", false);
    return status ? status : key.set_dword(u"g", 2);
}

int delete_good_a() {
    RegKey key;
    int status = key.open(REG_ROOT_CURRENT_USER, u"Good", false);
    // Asks for A while the file says a, so the deletion also depends on names being compared
    // without case.
    return status ? status : key.delete_value(u"A");
}

int delete_good() {
    return reg_delete_tree(REG_ROOT_CURRENT_USER, u"good");
}

// The three keys sort before Good, directly below it and after Other, so new lines have to be
// placed around the damaged ones. On a second run the keys exist and opening them changes nothing.
int add_keys_around() {
    RegKey key;
    int status = key.open(REG_ROOT_CURRENT_USER, u"Aa", true);
    if (!status) status = key.open(REG_ROOT_CURRENT_USER, u"Good\\Sub", true);
    return status ? status : key.open(REG_ROOT_CURRENT_USER, u"Zz", true);
}

}  // namespace

// What the parser cannot take stays in the file, in its place, through
// writes by this or any other program.
TEST_F(RegStore, DamagedLinesSurviveWrites) {
    // Has damage in several places: a value before the first key, bad lines between two good
    // values, a key line without its closing quote followed by a value, and a bad last line. The
    // garbage line holds a raw 0xFF and a carriage return, which must come back byte for byte.
    const char* const damaged =
        "# lumbrel registry 1\n"
        "# a note\n"
        "V \"loose\" dword 00000003\n"
        "K \"Good\"\n"
        "V \"a\" dword 00000001\n"
        "V \"b\" dword 0000zz02\n"
        "garbage \xff\r\n"
        "V \"c\" dword 00000005\n"
        "K \"broken\n"
        "V \"lost\" dword 00000009\n"
        "K \"Other\"\n"
        "V \"e\" hex 3 0a0b\n"
        "V \"f\" sz \"\\xff\\xfe\"\n";
    // Where damaged lines end up depends on what is left around them. With a deleted, c moves up
    // and the bad lines that followed a now follow c. With Good deleted, the bad lines among its
    // values go too, but the broken key line and the value after it stay. Good\Sub is written
    // after those two, not directly after Good's last value.
    const KeptCase cases[] = {
        {"a value set in another key", damaged, set_other_g,
         "# lumbrel registry 1\n"
         "# a note\n"
         "V \"loose\" dword 00000003\n"
         "K \"Good\"\n"
         "V \"a\" dword 00000001\n"
         "V \"b\" dword 0000zz02\n"
         "garbage \xff\r\n"
         "V \"c\" dword 00000005\n"
         "K \"broken\n"
         "V \"lost\" dword 00000009\n"
         "K \"Other\"\n"
         "V \"e\" hex 3 0a0b\n"
         "V \"f\" sz \"\\xff\\xfe\"\n"
         "V \"g\" dword 00000002\n"},
        {"the value before them deleted", damaged, delete_good_a,
         "# lumbrel registry 1\n"
         "# a note\n"
         "V \"loose\" dword 00000003\n"
         "K \"Good\"\n"
         "V \"c\" dword 00000005\n"
         "V \"b\" dword 0000zz02\n"
         "garbage \xff\r\n"
         "K \"broken\n"
         "V \"lost\" dword 00000009\n"
         "K \"Other\"\n"
         "V \"e\" hex 3 0a0b\n"
         "V \"f\" sz \"\\xff\\xfe\"\n"},
        {"their key deleted, the damaged key after it kept", damaged, delete_good,
         "# lumbrel registry 1\n"
         "# a note\n"
         "V \"loose\" dword 00000003\n"
         "K \"broken\n"
         "V \"lost\" dword 00000009\n"
         "K \"Other\"\n"
         "V \"e\" hex 3 0a0b\n"
         "V \"f\" sz \"\\xff\\xfe\"\n"},
        {"keys added before, among and after them", damaged, add_keys_around,
         "# lumbrel registry 1\n"
         "# a note\n"
         "V \"loose\" dword 00000003\n"
         "K \"Aa\"\n"
         "K \"Good\"\n"
         "V \"a\" dword 00000001\n"
         "V \"b\" dword 0000zz02\n"
         "garbage \xff\r\n"
         "V \"c\" dword 00000005\n"
         "K \"broken\n"
         "V \"lost\" dword 00000009\n"
         "K \"Good\\\\Sub\"\n"
         "K \"Other\"\n"
         "V \"e\" hex 3 0a0b\n"
         "V \"f\" sz \"\\xff\\xfe\"\n"
         "K \"Zz\"\n"},
    };
    fs::create_directories(dir.path() / "lumbrel");
    // Each row starts from its own text, written over the result of the row before. The change
    // then runs twice: the second time the deletions find nothing and the others set what is
    // already there, so the file must stay the same.
    for (const auto& c : cases) {
        {
            std::ofstream out(store(), std::ios::binary | std::ios::trunc);
            out << c.before;
        }
        ASSERT_EQ(c.change(), REG_OK) << c.what;
        EXPECT_EQ(read_text(store()), c.after) << c.what;
        // And again: a second write changes nothing more.
        ASSERT_EQ(c.change(),
                  c.change == delete_good || c.change == delete_good_a ? REG_ERR_NOT_FOUND : REG_OK);
        EXPECT_EQ(read_text(store()), c.after) << c.what;
    }
}

TEST_F(RegStore, UnreadableStoreGivesAStatus) {
    // Makes a directory where the store file belongs, so reading fails. Even with create set, the
    // open has to report this rather than take the store for an empty one and start afresh.
    fs::create_directories(dir.path() / "lumbrel" / "registry");
    RegKey key;
    EXPECT_EQ(key.open(REG_ROOT_CURRENT_USER, u"A", true), REG_ERR_BADDB);
}

// A child process is killed after its new file is written but before the rename. The parent then
// checks three things: the old contents still read whole, the leftover file does no harm, and the
// next write clears it away.
TEST_F(RegStore, ChildKilledBeforeRenameLeavesOldStoreWhole) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Keep", true), REG_OK);
    ASSERT_EQ(key.set_dword(u"old", 1), REG_OK);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child only; the parent's copy of the hook is untouched, so its own writes
        // below go through. SIGKILL cannot be handled, so nothing gets a chance to tidy up.
        reg_set_before_rename_hook([] { raise(SIGKILL); });
        RegKey k;
        if (k.open(REG_ROOT_CURRENT_USER, u"Keep", false) == REG_OK) k.set_dword(u"new", 2);
        // Reached only if the kill did not happen. The parent then sees a normal exit and fails at
        // WIFSIGNALED.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The temporary file stays beside the store and is never read.
    int stale = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "lumbrel"))
        if (e.path().filename().string().rfind("registry.new-", 0) == 0) ++stale;
    // Proves that the child got as far as writing its new file; without it, the checks on the old
    // values would say little.
    EXPECT_EQ(stale, 1);
    RegKey again;
    ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Keep", false), REG_OK);
    std::uint32_t v = 0;
    EXPECT_EQ(again.query_dword(u"old", &v), REG_OK);
    EXPECT_EQ(again.query_dword(u"new", &v), REG_ERR_NOT_FOUND);
    // The next change goes on over the stale file.
    ASSERT_EQ(again.set_dword(u"new", 3), REG_OK);
    RegKey third;
    ASSERT_EQ(third.open(REG_ROOT_CURRENT_USER, u"Keep", false), REG_OK);
    // Both values have to be there: the write after the crash built on the old contents and did
    // not replace them.
    EXPECT_EQ(third.query_dword(u"new", &v), REG_OK);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(third.query_dword(u"old", &v), REG_OK);
    // The writer that holds the lock removed the dead writer's file.
    stale = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "lumbrel"))
        if (e.path().filename().string().rfind("registry.new-", 0) == 0) ++stale;
    EXPECT_EQ(stale, 0);
}

// Two children write to the same file at the same time, each under its own key. If one wrote back
// a store it had read before the other's change, values would be lost and the counts at the end
// would fall short.
TEST_F(RegStore, TwoProcessesSavingDifferentKeysKeepBoth) {
    constexpr int kWrites = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            RegKey k;
            // The first child, with c at 0, takes First, the other Second. Both inherit the test's
            // configuration folder through fork.
            std::u16string path = c ? u"Second" : u"First";
            if (k.open(REG_ROOT_CURRENT_USER, path, true) != REG_OK) _exit(2);
            for (int i = 0; i < kWrites; ++i) {
                // The names run from v0 up to vW, as '0' + 39 is 'W'. The range stops before the
                // small letters, so no two names differ only in case and 40 distinct values are
                // expected.
                std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i));
                if (k.set_dword(name, static_cast<std::uint32_t>(i)) != REG_OK) _exit(3);
            }
            // _exit ends the child without running destructors or the test runner's own ending,
            // which belong to the parent. The codes 2 and 3 tell a failed open from a failed
            // write.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (const char16_t* path : {u"First", u"Second"}) {
        RegKey k;
        ASSERT_EQ(k.open(REG_ROOT_CURRENT_USER, path, false), REG_OK);
        std::vector<reg_value_record> values;
        ASSERT_EQ(k.values(&values), REG_OK);
        EXPECT_EQ(values.size(), static_cast<std::size_t>(kWrites));
    }
}

TEST_F(RegStore, StoreFileIsPrivate) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"A", true), REG_OK);
    auto perms = fs::status(store()).permissions();
    // Requires that group and others have no permission bit at all; the owner's bits are not
    // looked at.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(RegStore, SeveralValuesInOneChange) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Many", true), REG_OK);
    std::vector<reg_value_record> records(3);
    records[0] = {u"a", REG_TYPE_DWORD, {1, 0, 0, 0}};
    records[1] = {u"b", REG_TYPE_BINARY, {9}};
    // Names the same value as the first record in another case. Records apply in order, so a ends
    // up as 2 and only two values exist.
    records[2] = {u"A", REG_TYPE_DWORD, {2, 0, 0, 0}};
    ASSERT_EQ(key.set_many(records), REG_OK);
    RegKey again;
    ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Many", false), REG_OK);
    std::uint32_t v = 0;
    EXPECT_EQ(again.query_dword(u"a", &v), REG_OK);
    EXPECT_EQ(v, 2u);
    std::vector<reg_value_record> values;
    ASSERT_EQ(again.values(&values), REG_OK);
    EXPECT_EQ(values.size(), 2u);
}

// A change that leaves the store as it stands (a value set again to what it
// holds, a key opened that is there) writes no new file: nothing is synced or
// renamed. A change that alters it writes as before.
TEST_F(RegStore, ChangesThatAlterNothingWriteNothing) {
    // Static because the hook is a plain function pointer, and a lambda that captures cannot
    // become one. It is set to 0 again below, since a static keeps its count if the test runs more
    // than once in a process.
    static int renames = 0;
    renames = 0;
    reg_set_before_rename_hook([] { ++renames; });
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, u"Same\\Place", true), REG_OK);
    ASSERT_EQ(key.set_dword(u"Count", 5), REG_OK);
    ASSERT_EQ(key.set_string(u"Name", u"surface"), REG_OK);
    const int written = renames;
    // Shows that the hook is called at all; otherwise an unchanged count in the steps would prove
    // nothing.
    EXPECT_GT(written, 0);
    struct Step {
        const char* what;
        int (*run)(RegKey&);
        bool alters;
    };
    // The steps share one key and run in order. Opening it again leaves it on the same path, so
    // the last step can still write through it, and that step shows that the count does rise for a
    // real change.
    const Step steps[] = {
        {"the same number", [](RegKey& k) { return k.set_dword(u"Count", 5); }, false},
        {"the same text", [](RegKey& k) { return k.set_string(u"Name", u"surface"); }, false},
        {"the key opened again",
         [](RegKey& k) { return k.open(REG_ROOT_CURRENT_USER, u"Same\\Place", true); }, false},
        {"another number", [](RegKey& k) { return k.set_dword(u"Count", 6); }, true},
    };
    int expected = written;
    for (const Step& s : steps) {
        ASSERT_EQ(s.run(key), REG_OK) << s.what;
        if (s.alters) ++expected;
        // The expected count grows along with the steps, so a needless write is reported at the
        // step that caused it.
        EXPECT_EQ(renames, expected) << s.what;
    }
    std::uint32_t v = 0;
    RegKey again;
    ASSERT_EQ(again.open(REG_ROOT_CURRENT_USER, u"Same\\Place", false), REG_OK);
    EXPECT_EQ(again.query_dword(u"Count", &v), REG_OK);
    EXPECT_EQ(v, 6u);
    // The hook applies to the whole process, so it is taken out again before other tests write.
    reg_set_before_rename_hook(nullptr);
}
