// FONT LIST with the substitution file, CHARACTER SET LIST, and the release
// of the font names at END METAFILE.
#include <fstream>
#include <string>

#include "interpreter/manager/dara_handlers.h"
#include "interpreter/testing/manager_fixture.h"
#include "tests/support/tmpdir.h"

namespace {

class FontListTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        inst_ = new Instance();
        ASSERT_EQ(inst_->begin_metafile(), 0);
    }
    void TearDown() override {
        delete inst_;
        ManagerTest::TearDown();
    }
    void use_font_path(const std::string& folders) {
        DARA_FREE(dara_cur_attr->font_path);
        dara_cur_attr->font_path = DARA_STRDUP(folders.c_str());
    }
    int fontlist(const CgmParams& p) {
        data_ = p.data();
        dara_item item;
        dara_item_init(&item, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
        return dara_fontlist(&item, static_cast<int>(data_.size()));
    }
    int charsetlist(const CgmParams& p) {
        data_ = p.data();
        dara_item item;
        dara_item_init(&item, data_.data(), static_cast<long>(data_.size()), DARA_BINARY);
        int coding = DARA_CODING_BYTE;
        return dara_charsetlist(&item, static_cast<int>(data_.size()), dara_cur_attr->charsets, &coding);
    }
    static std::u16string name(int i) {
        const char16_t* n = dara_cur_attr->font_names[i];
        return n ? std::u16string(n) : std::u16string(u"<null>");
    }
    Instance* inst_ = nullptr;
    std::vector<std::uint8_t> data_;
};

const char kSubs[] =
    "# face names first\n"
    "Name = Sub\n"
    "Long Name = Sub\r\n"
    "no equals sign here\n"
    "   \n"
    "familynames:\n"
    "Other = Family-Name\n"
    "facenames:\n"
    "Helvetica-Bold=Liberation Sans:bold  \n";

TEST_F(FontListTest, NamesAreSubstitutedFromTheFile) {
    TestDir dir;
    std::ofstream(dir.file("font_subs.cfg")) << kSubs;
    use_font_path("/nonexistent;" + dir.path().string());
    ASSERT_EQ(
        fontlist(CgmParams().str("NAME").str("Name2").str("long-name").str("helvetica bold").str("Other")),
        0);
    ASSERT_EQ(dara_cur_attr->font_count, 5);
    EXPECT_EQ(name(0), u"Sub");
    EXPECT_EQ(name(1), u"Name2");
    EXPECT_EQ(name(2), u" Sub");  // the blank after '=' stays when the key lost characters
    EXPECT_EQ(name(3), u"Liberation Sans:bold");
    EXPECT_EQ(name(4), u"Other");  // family names take no part
    bool syntax = false;
    for (const std::string& m : messages())
        syntax |= m.find("Syntax error in \"font_subs.cfg\" (missing =) at no equals sign here\n") != m.npos;
    EXPECT_TRUE(syntax);
}

TEST_F(FontListTest, Utf16LittleEndianFile) {
    TestDir dir;
    std::u16string text = u"\uFEFFArial=Liberation Sans\r\nGr\u00FC\u00DF = \u0394elta\r\n";
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    std::ofstream(dir.file("font_subs.cfg"), std::ios::binary) << bytes;
    use_font_path(dir.path().string());
    ASSERT_EQ(fontlist(CgmParams().str("ARIAL").str("GR\xDC\xDF").str("Gr")), 0);
    EXPECT_EQ(name(0), u"Liberation Sans");
    EXPECT_EQ(name(1), u"\u0394elta");  // keys compare letters without regard to case
    EXPECT_EQ(name(2), u"Gr");
}

TEST_F(FontListTest, TooManySubstitutionsStopTheReading) {
    TestDir dir;
    {
        std::ofstream f(dir.file("font_subs.cfg"));
        for (int i = 0; i < 258; i++) f << "f" << i << "=s" << i << "\n";
    }
    use_font_path(dir.path().string());
    ASSERT_EQ(fontlist(CgmParams().str("F255").str("F256")), 0);
    EXPECT_EQ(name(0), u"s255");
    EXPECT_EQ(name(1), u"F256");
    int exceeded = 0;
    for (const std::string& m : messages())
        exceeded += m.find("Max font substitions exceeded \"font_subs.cfg\" at f256=s256") != m.npos;
    EXPECT_EQ(exceeded, 1);
}

TEST_F(FontListTest, EmptyNamesKeepTheirIndexAndTheListIsBounded) {
    use_font_path("");
    ASSERT_EQ(fontlist(CgmParams().str("A").str("").str("C")), 0);
    EXPECT_EQ(dara_cur_attr->font_count, 3);
    EXPECT_EQ(name(0), u"A");
    EXPECT_EQ(name(1), u"<null>");
    EXPECT_EQ(name(2), u"C");
    // A second list replaces the first; more than 256 names keep the first 256.
    CgmParams many;
    for (int i = 0; i < 300; i++) many.str("n" + std::to_string(i));
    ASSERT_EQ(fontlist(many), 0);
    EXPECT_EQ(dara_cur_attr->font_count, 256);
    EXPECT_EQ(name(255), u"n255");
    // A long name is cut to 511 characters.
    ASSERT_EQ(fontlist(CgmParams().str(std::string(600, 'x'))), 0);
    EXPECT_EQ(name(0).size(), 511u);
}

TEST_F(FontListTest, FontNamesGoAtEndMetafile) {
    ASSERT_EQ(fontlist(CgmParams().str("A")), 0);
    dara_release_fonts();
    EXPECT_EQ(dara_cur_attr->font_count, 0);
    EXPECT_EQ(dara_cur_attr->font_names[0], nullptr);
}

TEST_F(FontListTest, CharacterSets) {
    CgmParams p;
    p.i16(0).str("B").i16(4).str("\x1b%/I").i16(4).str("\x1b%/L").i16(1).str("A").i16(9).str("x");
    ASSERT_EQ(charsetlist(p), 0);
    const dara_charset* t = dara_cur_attr->charsets;
    EXPECT_EQ(t[0].type, 0);
    EXPECT_EQ(std::u16string(t[0].designation), u"B");
    EXPECT_EQ(t[0].coding, 1);
    EXPECT_EQ(t[1].type, 4);
    EXPECT_EQ(t[1].coding, 2);
    EXPECT_EQ(t[2].coding, 3);
    EXPECT_EQ(t[3].type, 1);
    EXPECT_EQ(t[3].coding, 1);
    EXPECT_EQ(t[4].type, 0);  // out of range
    EXPECT_EQ(t[5].type, -1);
    // More than eight sets: the first eight.
    CgmParams nine;
    for (int i = 0; i < 9; i++) nine.i16(0).str(std::string(1, static_cast<char>('a' + i)));
    ASSERT_EQ(charsetlist(nine), 0);
    EXPECT_EQ(std::u16string(t[7].designation), u"h");
}

}  // namespace
