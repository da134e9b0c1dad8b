/*
 * Checks how the application object's settings travel through the registry store. A test puts
 * values there with a RegKey or with SaveSettings, lets InitInstance load them, and compares the
 * loaded fields with what the store or the defaults should give. Most tests work on the shared
 * qelvon_app(), and those that load more than once call ExitInstance between loads. ExitInstance
 * writes the settings back only when controls_created is set, so the tests that plant values by
 * hand do not have them overwritten.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "control/testing/qelvon_test_env.h"
#include "platform/registry/reg_store.h"
#include "platform/ui/ui_message.h"

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kKey = u"Software\\Tavrin Software Technology\\Tavrin Rovik Pro\\Settings";

class QelvonSettings : public QelvonTest {
protected:
    // Passing true creates the key when it is absent, which FailingSaveShowsOneMessage uses to
    // bring the store into being. A failed open is recorded but the object is still returned, so
    // the caller's next ASSERT on it stops the test.
    RegKey key() {
        RegKey k;
        EXPECT_EQ(k.open(REG_ROOT_CURRENT_USER, kKey, true), REG_OK);
        return k;
    }
    // Gives n bytes of a stored markup record whose line_width is 5, not the default 1, so a test
    // can tell whether the record was taken.
    std::vector<std::uint8_t> markup_bytes(std::size_t n) {
        QelvonMarkupSettings s{};
        qelvon_markup_defaults(&s, true);
        s.line_width = 5;
        // The buffer is never shorter than a whole record, because the writer fills one regardless
        // of n. The later resize cuts it: 415 loses the last byte, 0 leaves nothing, and 417 keeps
        // one byte beyond the record.
        std::vector<std::uint8_t> b(std::max(n, kMarkupSettingsSize));
        qelvon_markup_write(s, b.data());
        b.resize(n);
        return b;
    }
};

// Sets every stored value away from its default.
void change_everything(CQelvonApp& a) {
    a.Toolbar = 0;
    a.ToolbarDocked = 0;
    a.Rotation = 270.0f;
    a.ScaleOption = 1;
    a.ToolbarPos = {10, -20, 300, 400};
    a.MarkupSettings.fill_color = 0x00123456;
    a.MarkupSettings.text_rotation = 45.0f;
    a.MarkupSettings.calibration_real = 2.5;
    a.MarkupSettings.measure_show_angle = 1;
    // The line break, the accented letter and the character outside the 16-bit range, which takes
    // two UTF-16 units, show that the text is stored unit by unit.
    a.TextStampStrings = u"Approved\nChecked \u00e9 \U0001D11E";
    a.UserUnits = 0;
    a.Mono = 2;
    a.Color1 = 7;
    a.Color0 = 8;
    a.MediaColor = 1;
    a.ColorConv = 3;
    a.ShowHotspots = 1;
    a.FontMapOpt2 = 1;
    a.FilterIndex = 4;
    a.TiffViewMode = 2;
    a.TiffQuantize = 1;
    a.TiffScrollingOpt = 1;
    a.TiffEnhMono = 1;
    a.PrintRIPOption = 1;
    a.PrintCutLines = 1;
    a.PrintStamp = 1;
    a.DefaultPrinterName = u"\\\\srv\\Plotter 1";
    a.ImplicitRegions = 1;
}

}  // namespace

TEST_F(QelvonSettings, DefaultsWithoutAKey) {
    CQelvonApp& a = qelvon_app();
    a.InitInstance();
    EXPECT_EQ(a.Toolbar, 1);
    EXPECT_EQ(a.ToolbarDocked, 1);
    EXPECT_EQ(a.Rotation, 0.0f);
    EXPECT_EQ(a.ScaleOption, 0);
    EXPECT_EQ(a.UserUnits, 1);
    EXPECT_EQ(a.ColorConv, 2);
    EXPECT_EQ(a.FontMapOpt2, 2);
    EXPECT_EQ(a.FilterIndex, 1);
    EXPECT_EQ(a.MarkupSettings.line_width, 1);
    EXPECT_EQ(a.MarkupSettings.text_font.height, 0);
    EXPECT_EQ(a.DefaultPrinterName, u"");  // asked for when a print needs it
    // Loading must only read: had InitInstance opened the key for creation, it would exist by now.
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, kKey));
}

TEST_F(QelvonSettings, EverySettingRoundTrips) {
    CQelvonApp& a = qelvon_app();
    a.InitInstance();
    change_everything(a);
    a.SaveSettings();
    // A second object does the loading, so the values compared below can only have come through
    // the store, not from fields left in memory.
    CQelvonApp b;
    qelvon_set_host_path(u"/usr/bin/lumbrel-test-host");
    b.InitInstance();
    EXPECT_EQ(b.Toolbar, 1);  // always shown at start
    EXPECT_EQ(b.ToolbarDocked, 0);
    EXPECT_EQ(b.Rotation, 270.0f);
    EXPECT_EQ(b.ScaleOption, 1);
    EXPECT_EQ(b.ToolbarPos.left, 10);
    EXPECT_EQ(b.ToolbarPos.top, -20);
    EXPECT_EQ(b.ToolbarPos.right, 300);
    EXPECT_EQ(b.ToolbarPos.bottom, 400);
    EXPECT_EQ(b.MarkupSettings.fill_color, 0x00123456u);
    EXPECT_EQ(b.MarkupSettings.text_rotation, 45.0f);
    EXPECT_EQ(b.MarkupSettings.calibration_real, 2.5);
    EXPECT_EQ(b.MarkupSettings.measure_show_angle, 1);
    EXPECT_EQ(b.TextStampStrings, a.TextStampStrings);
    EXPECT_EQ(b.UserUnits, 0);
    EXPECT_EQ(b.Mono, 2);
    EXPECT_EQ(b.Color1, 7);
    EXPECT_EQ(b.Color0, 8);
    EXPECT_EQ(b.MediaColor, 1);
    EXPECT_EQ(b.ColorConv, 3);
    EXPECT_EQ(b.ShowHotspots, 1);
    EXPECT_EQ(b.FontMapOpt2, 1);
    EXPECT_EQ(b.FilterIndex, 4);
    EXPECT_EQ(b.TiffViewMode, 2);
    EXPECT_EQ(b.TiffQuantize, 1);
    EXPECT_EQ(b.TiffScrollingOpt, 1);
    EXPECT_EQ(b.TiffEnhMono, 0);     // read, never written
    EXPECT_EQ(b.PrintRIPOption, 0);  // reset at start
    EXPECT_EQ(b.PrintCutLines, 1);
    EXPECT_EQ(b.PrintStamp, 1);
    EXPECT_EQ(b.DefaultPrinterName, u"\\\\srv\\Plotter 1");
    EXPECT_EQ(b.ImplicitRegions, 1);
    EXPECT_EQ(b.EnableLogging, 0);
    // b holds 0 for PrintRIPOption, so the 1 read from the store below also shows that this exit
    // wrote nothing over what a saved.
    b.ExitInstance();
    // Stored types and lengths.
    RegKey k = key();
    std::uint32_t v = 0;
    EXPECT_EQ(k.query_dword(u"Rotation", &v), REG_OK);
    // The dword carries the float's bit pattern, not a whole number: exponent field 135 gives 2^8,
    // and 256 times 1.0546875 is 270.
    EXPECT_EQ(v, 0x43870000u);  // 270 as float bits
    EXPECT_EQ(k.query_dword(u"PrintRIPOption", &v), REG_OK);
    EXPECT_EQ(v, 1u);  // written as it stood
    std::vector<std::uint8_t> data;
    std::uint32_t type = 0;
    ASSERT_EQ(k.query(u"MarkupSettings", &type, &data), REG_OK);
    EXPECT_EQ(type, REG_TYPE_BINARY);
    EXPECT_EQ(data.size(), 416u);
    ASSERT_EQ(k.query(u"ToolbarPos", &type, &data), REG_OK);
    EXPECT_EQ(data.size(), 16u);
    EXPECT_EQ(k.query(u"LastOpenType", &type, &data), REG_ERR_NOT_FOUND);
    EXPECT_EQ(k.query(u"TiffEnhMono", &type, &data), REG_ERR_NOT_FOUND);
    EXPECT_EQ(k.query(u"EnableLogging", &type, &data), REG_ERR_NOT_FOUND);
    ASSERT_EQ(k.query(u"TextStampStrings", &type, &data), REG_OK);
    EXPECT_EQ(type, REG_TYPE_SZ);
    // Two bytes for each UTF-16 unit plus a two-byte terminator. The text has 21 units, counting
    // the last character as two, so 44 bytes.
    EXPECT_EQ(data.size(), a.TextStampStrings.size() * 2 + 2);
}

// Only the rotations and scaling modes the viewer has are taken; any other
// stored value leaves the default.
TEST_F(QelvonSettings, UnknownRotationsAndScalingModesKeepTheDefault) {
    // Rotation is given as raw bits so that NaN and negative angles can be planted exactly; the
    // last two members are what the load must give.
    struct Case {
        std::uint32_t rotation_bits;
        std::uint32_t scale;
        float rotation;
        std::int32_t mapping;
    };
    // The scaling values above the range and those that are negative when read as signed must both
    // fall back to 0, so a check of the upper bound alone would not pass.
    const Case cases[] = {
        {0x42340000u, 7, 0.0f, 0},            // 45 degrees, 7
        {0x42B40000u, 3, 90.0f, 3},           // 90
        {0x43340000u, 2, 180.0f, 2},          // 180
        {0x43870000u, 1, 270.0f, 1},          // 270
        {0x43B40000u, 4, 0.0f, 0},            // 360
        {0xC2B40000u, 0xFFFFFFFFu, 0.0f, 0},  // -90, -1
        {0x7FC00000u, 0x80000000u, 0.0f, 0},  // NaN
        {0x42B50000u, 0, 0.0f, 0},            // 90.5
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rotation_bits);
        {
            // The inner block ends the RegKey's life before InitInstance reads the values.
            RegKey s = key();
            ASSERT_EQ(s.set_dword(u"Rotation", k.rotation_bits), REG_OK);
            ASSERT_EQ(s.set_dword(u"ScaleOption", k.scale), REG_OK);
        }
        CQelvonApp& a = qelvon_app();
        a.InitInstance();
        EXPECT_EQ(a.Rotation, k.rotation);
        EXPECT_EQ(a.ScaleOption, k.mapping);
        a.ExitInstance();
    }
}

// Three stored values meet three rules: Toolbar is forced to 1, PrintRIPOption is forced to 0, and
// TiffEnhMono is taken as stored although SaveSettings does not write it.
TEST_F(QelvonSettings, ToolbarAndRipOptionAtStart) {
    RegKey k = key();
    ASSERT_EQ(k.set_dword(u"Toolbar", 0), REG_OK);
    ASSERT_EQ(k.set_dword(u"PrintRIPOption", 1), REG_OK);
    ASSERT_EQ(k.set_dword(u"TiffEnhMono", 1), REG_OK);
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_app().Toolbar, 1);
    EXPECT_EQ(qelvon_app().PrintRIPOption, 0);
    EXPECT_EQ(qelvon_app().TiffEnhMono, 1);
}

TEST_F(QelvonSettings, MarkupSettingsTakenOnlyAt416Bytes) {
    // 417 follows the accepted 416, so the load must also go back to the default 1 and not keep
    // the 5 of the round before.
    for (std::size_t n : {0u, 415u, 416u, 417u}) {
        RegKey k = key();
        auto bytes = markup_bytes(n);
        ASSERT_EQ(k.set_binary(u"MarkupSettings", bytes.data(), bytes.size()), REG_OK);
        qelvon_app().InitInstance();
        EXPECT_EQ(qelvon_app().MarkupSettings.line_width, n == 416 ? 5 : 1) << n;
        qelvon_app().ExitInstance();
    }
}

TEST_F(QelvonSettings, StoredMarkupSettingsAreRepaired) {
    QelvonMarkupSettings s{};
    qelvon_markup_defaults(&s, true);
    s.line_width = 0;
    s.text_size = 0;
    s.text_font.height = 0;
    s.text_rotation = 400;
    s.calibration_picture = 0;
    // Fills the whole array, leaving no terminator; the load has to put a zero at index 7.
    for (auto& c : s.picture_unit) c = u'x';
    std::uint8_t b[kMarkupSettingsSize];
    qelvon_markup_write(s, b);
    RegKey k = key();
    ASSERT_EQ(k.set_binary(u"MarkupSettings", b, sizeof b), REG_OK);
    qelvon_app().InitInstance();
    const auto& m = qelvon_app().MarkupSettings;
    EXPECT_EQ(m.line_width, 1);
    EXPECT_EQ(m.text_size, 12);
    // The repair belongs to stored records: without a key the height stays 0, as
    // DefaultsWithoutAKey expects.
    EXPECT_EQ(m.text_font.height, 16);
    EXPECT_EQ(m.text_rotation, 0.0f);
    EXPECT_EQ(m.calibration_picture, 1.0);
    EXPECT_EQ(m.picture_unit[7], 0);
}

TEST_F(QelvonSettings, LongTextsAreCut) {
    RegKey k = key();
    std::u16string longer(2000, u'w');
    ASSERT_EQ(k.set_string(u"TextStampStrings", longer), REG_OK);
    ASSERT_EQ(k.set_string(u"DefaultPrinterName", longer), REG_OK);
    // A value of the wrong type keeps the default.
    ASSERT_EQ(k.set_string(u"UserUnits", u"0"), REG_OK);
    // SaveSettings stores this rectangle in 16 bytes, so 8 bytes are refused whole and no side is
    // filled from them.
    ASSERT_EQ(k.set_binary(u"ToolbarPos", "12345678", 8), REG_OK);
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_app().TextStampStrings.size(), 1023u);
    EXPECT_EQ(qelvon_app().DefaultPrinterName.size(), 1023u);
    EXPECT_EQ(qelvon_app().UserUnits, 1);
    EXPECT_EQ(qelvon_app().ToolbarPos.right, 0);
}

TEST_F(QelvonSettings, FailingSaveShowsOneMessage) {
    ui_scripted_backend ui;
    // The backend lives on this stack frame and collects message texts. It is taken out again at
    // the end, since the pointer would dangle after the test returns.
    ui_set_backend(&ui);
    qelvon_app().InitInstance();
    // The store's folder is a file: the key cannot be made.
    fs::create_directories(dir.file("config"));
    std::ofstream(dir.file("config/lumbrel")) << "not a folder";
    qelvon_app().SaveSettings();
    EXPECT_EQ(ui.texts, std::vector<std::u16string>{u"[201]: Unable to save Rovik Registry Settings."});
    // The key exists but the store cannot be replaced.
    fs::remove(dir.file("config/lumbrel"));
    { RegKey k = key(); }
    // Root writes to a folder whatever its permissions, so this half can only fail as wanted for
    // other users.
    if (geteuid() != 0) {
        fs::permissions(dir.file("config/lumbrel"), fs::perms::owner_read | fs::perms::owner_exec);
        ui.texts.clear();
        qelvon_app().SaveSettings();
        EXPECT_EQ(ui.texts.size(), 1u);
        // Write permission is given back so that the folder's contents can be removed afterwards.
        fs::permissions(dir.file("config/lumbrel"), fs::perms::owner_all);
    }
    ui_set_backend(nullptr);
}

TEST_F(QelvonSettings, ModuleEndSavesOnlyAfterAControl) {
    qelvon_app().InitInstance();
    qelvon_app().ExitInstance();
    EXPECT_FALSE(reg_key_exists(REG_ROOT_CURRENT_USER, kKey));
    qelvon_app().InitInstance();
    qelvon_app().controls_created = 1;
    qelvon_app().ExitInstance();
    EXPECT_TRUE(reg_key_exists(REG_ROOT_CURRENT_USER, kKey));
}

// The child has its own copy of memory, so its changes can reach the parent only through the
// store.
TEST_F(QelvonSettings, SavedAtModuleEndReadByTheNextProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CQelvonApp& a = qelvon_app();
        a.InitInstance();
        a.Mono = 2;
        a.Rotation = 180.0f;
        a.FilterIndex = 3;
        a.controls_created = 1;
        a.ExitInstance();
        // Leaves at once, without running the test framework's remaining work or exit handlers a
        // second time in the child.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    qelvon_app().InitInstance();
    EXPECT_EQ(qelvon_app().Mono, 2);
    EXPECT_EQ(qelvon_app().Rotation, 180.0f);
    EXPECT_EQ(qelvon_app().FilterIndex, 3);
}
