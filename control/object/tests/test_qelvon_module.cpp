/*
 * Tests the module object and its text helpers without making a control. The host path is the root
 * of much of it: InitInstance lower-cases it and derives from it the product word, the settings
 * key and the default scaling. The rest covers the bounded view history, narrow string copies, the
 * private temporary folder, cursors and logging. Tests set the host path, registry values or
 * cursor files first and call InitInstance afterwards, because that is when they are read.
 */
#include <QCursor>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "base/dara_log.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/registry/reg_store.h"

namespace fs = std::filesystem;

namespace {

// The initialiser registers the environment before main runs, and GoogleTest takes ownership of
// it. The variable exists only to make that call happen.
[[maybe_unused]] auto* const g_gui = ::testing::AddGlobalTestEnvironment(new QelvonGuiEnvironment);

// Keeps the low byte of each unit, so it suits only the plain ASCII paths used here.
std::string utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += static_cast<char>(c);
    return out;
}

}  // namespace

TEST(QelvonHostPath, ProductWordScaleOptionAndCategories) {
    struct Case {
        const char16_t* path;
        const char16_t* word;
        int scale;
        bool categories;
    };
    // Two paths contain two product words each, and in both the one in the file name wins over the
    // one in the folder. The default word alone does not decide the categories: two rows share it
    // and only one registers them.
    const Case cases[] = {
        {u"/opt/corvane/bin/host", u"Corvane", 1, false},
        {u"/opt/pendral/host", u"Pendral", 1, false},
        {u"/opt/x/rovikreader", u"Tavrin Rovik Reader", 0, false},
        {u"/opt/x/rovikgt", u"Tavrin Rovik GT", 0, false},
        {u"/opt/rovikgt/rovikreader", u"Tavrin Rovik Reader", 0, false},
        {u"/opt/rovik/viewer", u"Tavrin Rovik Pro", 0, false},
        {u"/usr/bin/lumbrelpro", u"Tavrin Rovik Pro", 0, true},
        {u"/opt/pendral/corvane", u"Corvane", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qelvon_product_word(c.path), c.word) << utf8(c.path);
        EXPECT_EQ(qelvon_default_scale_option(c.path), c.scale) << utf8(c.path);
        EXPECT_EQ(qelvon_registers_categories(c.path), c.categories) << utf8(c.path);
    }
}

TEST_F(QelvonTest, HostPathIsLowerCasedAndNamesTheKey) {
    qelvon_set_host_path(u"/Opt/CORVANE/Host");
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_app().host_path(), u"/opt/corvane/host");
    EXPECT_EQ(qelvon_app().product_word(), u"Corvane");
    EXPECT_EQ(qelvon_app().registry_key(), u"Software\\Tavrin Software Technology\\Corvane\\Settings");
    EXPECT_EQ(qelvon_app().ScaleOption, 1);
}

TEST_F(QelvonTest, RealHostPathIsThisProgram) {
    qelvon_set_host_path(u"");
    qelvon_app().InitInstance();
    // Checks for the program's name only, since the folder it was built in can be anywhere.
    EXPECT_NE(qelvon_app().host_path().find(u"control_tests"), std::u16string::npos);
    EXPECT_EQ(qelvon_app().product_word(), u"Tavrin Rovik Pro");
}

TEST_F(QelvonTest, ViewHistoryHoldsAtMost257) {
    CQelvonApp& app = qelvon_app();
    app.InitInstance();
    for (int i = 0; i < 257; ++i) {
        VIEWINFO v;
        // Two letters make 257 different names: i = 30 gives "fileE-b", from 30 % 26 = 4 and 30 /
        // 26 = 1. x1 keeps the position for the order checks.
        v.file_name = u"file" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"-" +
                      std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        v.x1 = i;
        app.RememberView(v);
    }
    ASSERT_EQ(app.view_history().size(), 257u);
    EXPECT_EQ(app.view_history().front().x1, 0);
    VIEWINFO extra;
    extra.file_name = u"Last.cgm";
    extra.x1 = 1, extra.y1 = 2, extra.x2 = 3, extra.y2 = 4, extra.percent = 1, extra.mapping = 2,
    extra.zoom = 9;
    extra.picture = 4;
    app.RememberView(extra);
    ASSERT_EQ(app.view_history().size(), 257u);
    EXPECT_EQ(app.view_history().front().x1, 1);  // the oldest went first
    VIEWINFO found;
    // The record is named "Last.cgm", so the lower-case name must not match.
    EXPECT_EQ(app.FindViewInfo(u"last.cgm", &found), 0);
    ASSERT_EQ(app.FindViewInfo(u"Last.cgm", &found), 1);
    EXPECT_EQ(found.x2, 3);
    EXPECT_EQ(found.y2, 4);
    EXPECT_EQ(found.percent, 1);
    EXPECT_EQ(found.mapping, 2);
    EXPECT_EQ(found.zoom, 0);  // not copied
    EXPECT_EQ(found.picture, 0);
    EXPECT_TRUE(found.file_name.empty());
    // The newest of two records of one name answers.
    extra.x1 = 77;
    app.RememberView(extra);
    ASSERT_EQ(app.FindViewInfo(u"Last.cgm", &found), 1);
    EXPECT_EQ(found.x1, 77);
}

TEST(QelvonText, NarrowCopies) {
    char* a = CStringToNewNarrow(u"caf\u00e9");
    ASSERT_NE(a, nullptr);
    // All characters fit in one byte here, so é becomes the single byte E9. The caller owns the
    // array and frees it with delete[].
    EXPECT_EQ(std::string(a), std::string("caf\xe9"));
    delete[] a;
    char* b = CStringToNewNarrow(u"caf\u00e9 \u20ac");
    ASSERT_NE(b, nullptr);
    // The euro sign does not fit in one byte, so the whole text switches to UTF-8 and é now takes
    // two bytes, C3 A9.
    EXPECT_EQ(std::string(b), std::string("caf\xc3\xa9 \xe2\x82\xac"));
    delete[] b;
    char* c = CStringToNewNarrow(u"");
    // An empty string still gives an allocated array holding just the terminator, never null.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[0], 0);
    delete[] c;
    char buf[4];
    EXPECT_EQ(CStringToNarrowBuffer(u"abc", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abc");
    // Four bytes hold three characters and the terminator. Longer text is cut to fit and still
    // terminated, and the result 0 reports the cut.
    EXPECT_EQ(CStringToNarrowBuffer(u"abcdef", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(CStringToNarrowBuffer(u"\u0141x", buf, sizeof buf), 1);  // the low byte
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x41u);
    // With size 0 there is no room even for the terminator, so the copy fails.
    EXPECT_EQ(CStringToNarrowBuffer(u"x", buf, 0), 0);
}

TEST(QelvonText, UnitsAndLinkWords) {
    EXPECT_EQ(std::u16string(kQelvonUnits[0].name), u"mm");
    // Entries 3 and 6 are the lengths of a kilometre and a mile in millimetres.
    EXPECT_EQ(kQelvonUnits[3].millimetres, 1000000);
    EXPECT_EQ(std::u16string(kQelvonUnits[4].name), u"inches");
    EXPECT_EQ(kQelvonUnits[6].millimetres, 1609344);
    EXPECT_EQ(kQelvonUnits[7].millimetres, 1);
    EXPECT_EQ(std::u16string(kQelvonUnits[8].name), u"");
    EXPECT_EQ(std::u16string(kLinkViewContext), u"view_context");
    EXPECT_EQ(std::u16string(kLinkHighlightAll), u"highlight_all");
}

TEST_F(QelvonTest, TemporaryFolderAndItsFallback) {
    const std::u16string temp = GetTempDirectory();
    const std::string expected = dir.file("data") + "/Tavrin Software Technology/Temp/";
    EXPECT_EQ(utf8(temp), expected);
    struct stat st {};
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file where the folder should be: the private temporary folder.
    fs::remove_all(expected);
    fs::create_directories(dir.file("tmp"));
    // Without its trailing slash the path names a plain file, which then blocks creation of the
    // folder.
    std::ofstream(expected.substr(0, expected.size() - 1)) << "x";
    const std::u16string fallback = GetTempDirectory();
    // Searching backwards from position 0 is a test for the prefix; the rest of the folder name is
    // left open.
    EXPECT_EQ(utf8(fallback).rfind(dir.file("tmp") + "/lumbrel-", 0), 0u) << utf8(fallback);
    EXPECT_EQ(fallback.back(), u'/');
}

TEST_F(QelvonTest, ModuleDirectoryIsThisProgramsFolder) {
    const std::u16string folder = qelvon_app().GetModuleDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), u'/');
    EXPECT_TRUE(fs::exists(utf8(folder) + "/control_tests"));
}

TEST_F(QelvonTest, CursorsMadeAtStartAndAllReleasedAtEnd) {
    const std::string folder = utf8(qelvon_app().GetModuleDirectory());
    const std::string damaged = folder + "/rotate.cur";
    // The length 13 is given because the data contains zero bytes: six header bytes and the seven
    // letters of "garbage". Without it the string would end at the first zero.
    std::ofstream(damaged, std::ios::binary) << std::string("\0\0\2\0\1\0garbage", 13);
    qelvon_app().InitInstance();
    // Removed as soon as the cursors are made, so that no later test finds it in the program's
    // folder.
    fs::remove(damaged);
    for (int id = QELVON_CURSOR_ZOOM; id <= QELVON_CURSOR_LINK; ++id)
        EXPECT_NE(qelvon_app().cursor(static_cast<QelvonCursorId>(id)), nullptr) << id;
    EXPECT_EQ(qelvon_app().cursor(QELVON_CURSOR_RARROW), nullptr);  // missing
    EXPECT_EQ(qelvon_app().cursor(QELVON_CURSOR_ROTATE), nullptr);  // damaged
    qelvon_app().ExitInstance();
    for (int id = 0; id < QELVON_CURSOR_COUNT; ++id)
        EXPECT_EQ(qelvon_app().cursor(static_cast<QelvonCursorId>(id)), nullptr) << id;
}

TEST_F(QelvonTest, LoggingSettingNamesTheLogFile) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER,
                       u"Software\\Tavrin Software Technology\\Tavrin Rovik Pro\\Settings", true),
              REG_OK);
    ASSERT_EQ(key.set_dword(u"EnableLogging", 1), REG_OK);
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_app().EnableLogging, 1);
    EXPECT_EQ(std::string(log_file_name()),
              dir.file("data") + "/Tavrin Software Technology/Temp/Tavrin Rovik Pro.log");
    qelvon_trace("first trace line");
    // The flag is looked at on each trace call, so clearing it stops the output although the log
    // file is still set.
    qelvon_app().EnableLogging = 0;
    qelvon_trace("not written");
    log_set_file(nullptr);
    std::ifstream in(dir.file("data") + "/Tavrin Software Technology/Temp/Tavrin Rovik Pro.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("first trace line"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos) << text;
}

TEST_F(QelvonTest, StartResetsModuleWords) {
    CQelvonApp& app = qelvon_app();
    // These values differ from the start values, so the checks below can only pass if InitInstance
    // really resets them.
    app.save_as_filter = 4;
    app.controls_created = 3;
    app.g_strPendingLink = u"x";
    app.paper_width = 8;
    app.InitInstance();
    EXPECT_EQ(app.save_as_filter, -1);
    EXPECT_EQ(app.controls_created, 0);
    EXPECT_TRUE(app.g_strPendingLink.empty());
    EXPECT_EQ(app.paper_width, 0);
    EXPECT_EQ(app.option6_word, 1);
    EXPECT_EQ(app.automatic_markup_files, 1);
}
