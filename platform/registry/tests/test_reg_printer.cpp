/*
 * Tests the settings kept per printer: numbers and strings read and written by name in a subkey of
 * a base key that is set for the whole process. The fixture points the configuration folder at a
 * test directory and sets the base key before each test. The cases check the status together with
 * what the caller's variable holds afterwards, since a failed read still delivers the default.
 * They also fix which calls create a printer's key: writing a number does, writing a string does
 * not, so several tests write a number first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry/reg_printer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmpdir.h"

namespace {

constexpr const char16_t* kBase = u"Software\\Tavrin Software Technology\\Tavrin Rovik Pro\\Settings";

class RegPrinter : public ::testing::Test {
protected:
    TestDir dir;
    // Must stay below dir, whose path it takes: members are initialised in the order of their
    // declaration.
    ScopedEnv config{"XDG_CONFIG_HOME", dir.path().string()};
    void SetUp() override { reg_set_base_key(kBase); }
    // The base key is not part of the fixture object, so it would otherwise carry over into the
    // next test.
    void TearDown() override { reg_set_base_key(nullptr); }
};

}  // namespace

TEST_F(RegPrinter, NoBaseKeyLeavesDefault) {
    // An empty base key counts as none. The last argument of 1, which allows creation in the next
    // test, does not help here.
    reg_set_base_key(u"");
    std::uint32_t v = 0;
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"P", u"Gamma", &v, 100, 1), REG_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(v, 100u);
    char16_t text[16];
    EXPECT_EQ(reg_get_string(REG_ROOT_CURRENT_USER, u"P", u"CustomScale", text, sizeof text, u"100", 1),
              REG_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(std::u16string(text), u"100");
    EXPECT_EQ(reg_set_dword(REG_ROOT_CURRENT_USER, u"P", u"Gamma", 1), REG_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"P", u"X", u"y"), REG_ERR_PATH_NOT_FOUND);
}

// The first read finds nothing, returns its default of 250 and stores it. That is why the later
// read, with a default of 100, still gives 250.
TEST_F(RegPrinter, ReadWithCreateMakesKeyAndValue) {
    std::uint32_t v = 0;
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"Plotter", u"Gamma", &v, 250, 1), REG_OK);
    EXPECT_EQ(v, 250u);
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, std::u16string(kBase) + u"\\Plotter", false), REG_OK);
    std::uint32_t stored = 0;
    EXPECT_EQ(key.query_dword(u"Gamma", &stored), REG_OK);
    EXPECT_EQ(stored, 250u);
    // Read again: the stored value, not the new default.
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"Plotter", u"Gamma", &v, 100, 1), REG_OK);
    EXPECT_EQ(v, 250u);
}

// Unlike the number read above, a string read makes no key even with a last argument of 1. The
// closing number read passes 0 and so must not create one either.
TEST_F(RegPrinter, StringOfMissingKeyIsNotFoundAndCreatesNothing) {
    char16_t text[260];
    EXPECT_EQ(reg_get_string(REG_ROOT_CURRENT_USER, u"Nobody", u"CustomWidth", text, sizeof text, u"34.8", 1),
              REG_ERR_NOT_FOUND);
    EXPECT_EQ(std::u16string(text), u"34.8");
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, std::u16string(kBase) + u"\\Nobody"));
    EXPECT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"Nobody", u"CustomWidth", u"1"), REG_ERR_NOT_FOUND);
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, std::u16string(kBase) + u"\\Nobody"));
    std::uint32_t v = 0;
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"Nobody", u"Gamma", &v, 7, 0), REG_ERR_NOT_FOUND);
    EXPECT_EQ(v, 7u);
}

TEST_F(RegPrinter, NetworkPrinterIsOneSubkey) {
    // Each backslash becomes a comma. Left as they were, they would split the name into several
    // keys, and the leading pair would make the path invalid.
    std::u16string sub = reg_printer_subkey(u"\\\\srv\\Plotter 1");
    EXPECT_EQ(sub, u",,srv,Plotter 1");
    EXPECT_EQ(reg_set_dword(REG_ROOT_CURRENT_USER, sub.c_str(), u"PrintScale", 3), REG_OK);
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CURRENT_USER, std::u16string(kBase) + u"\\,,srv,Plotter 1"));
    EXPECT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, sub.c_str(), u"CustomScale", u"250"), REG_OK);
    char16_t text[130];
    EXPECT_EQ(
        reg_get_string(REG_ROOT_CURRENT_USER, sub.c_str(), u"CustomScale", text, sizeof text, u"100", 0),
        REG_OK);
    EXPECT_EQ(std::u16string(text), u"250");
    std::uint32_t v = 0;
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, sub.c_str(), u"PrintScale", &v, 0, 0), REG_OK);
    EXPECT_EQ(v, 3u);
}

// A number read takes whatever bytes fit into its 4, without looking at the type. "1" is stored as
// 31 00 00 00 and reads as 0x31; "12" needs 6 bytes, so the status is REG_ERR_MORE_DATA and the
// default comes back.
TEST_F(RegPrinter, ShortStringReadsAsRawBytesLongerAsMissing) {
    ASSERT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, nullptr, u"x", u""), REG_ERR_NOT_FOUND);
    ASSERT_EQ(reg_set_dword(REG_ROOT_CURRENT_USER, u"P", u"PLindex", 0), REG_OK);
    ASSERT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"P", u"PLindex", u"1"), REG_OK);  // 4 bytes
    std::uint32_t v = 0;
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"P", u"PLindex", &v, 0xFFFFFFFFu, 0), REG_OK);
    EXPECT_EQ(v, 0x31u);
    ASSERT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"P", u"PLindex", u"12"), REG_OK);  // 6 bytes
    EXPECT_EQ(reg_get_dword(REG_ROOT_CURRENT_USER, u"P", u"PLindex", &v, 0xFFFFFFFFu, 0), REG_ERR_MORE_DATA);
    EXPECT_EQ(v, 0xFFFFFFFFu);
}

TEST_F(RegPrinter, StringLongerThanRoomReadsAsDefault) {
    ASSERT_EQ(reg_set_dword(REG_ROOT_CURRENT_USER, u"P", u"Portrait", 1), REG_OK);
    ASSERT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"P", u"AdvOpt2", u"12345"), REG_OK);
    char16_t text[5];  // four characters and the terminator
    // The room is counted in bytes, 10 here. "12345" takes 12 with its terminator and is replaced
    // by the default as a whole, not cut; "1234" takes exactly 10 and fits.
    EXPECT_EQ(reg_get_string(REG_ROOT_CURRENT_USER, u"P", u"AdvOpt2", text, sizeof text, u"0", 0),
              REG_ERR_MORE_DATA);
    EXPECT_EQ(std::u16string(text), u"0");
    ASSERT_EQ(reg_set_string(REG_ROOT_CURRENT_USER, u"P", u"AdvOpt2", u"1234"), REG_OK);
    EXPECT_EQ(reg_get_string(REG_ROOT_CURRENT_USER, u"P", u"AdvOpt2", text, sizeof text, u"0", 0), REG_OK);
    EXPECT_EQ(std::u16string(text), u"1234");
}

TEST_F(RegPrinter, OtherDefaultTypesAreRefused) {
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, kBase, true), REG_OK);
    std::uint8_t buf[8];
    const std::uint8_t def[8] = {};
    // The key is open and creation is allowed, so the binary type is what gets refused.
    EXPECT_EQ(reg_query_or_default(8, buf, def, key, u"X", REG_TYPE_BINARY, 1), REG_ERR_BAD_TYPE);
}

TEST_F(RegPrinter, BaseKeyIsCutTo259Characters) {
    std::u16string longer(300, u'k');
    reg_set_base_key(longer.c_str());
    EXPECT_EQ(std::u16string(reg_base_key()).size(), 259u);
}
