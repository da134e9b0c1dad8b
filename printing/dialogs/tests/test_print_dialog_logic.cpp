// The print dialog's logic: custom scale, size boxes, aspect, sheets, page
// length by device, OK, the request by format, the properties' rules.
#include <gtest/gtest.h>

#include <cmath>

#include "base/dara_cvt.h"
#include "print_dialog_fixture.h"
#include "printing/dialogs/rip_properties_logic.h"

namespace {

struct Dialog {
    PrintDialogEnv env;
    FakePrintBackend printers;
    print_viewer_settings settings;
    CMyPrintDialogLogic d{printers, settings, test_picture()};
    Dialog() {
        printers.add("plotter_a", "HP DesignJet 800PS");
        printers.add("laser", "HP LaserJet 4000 PCL");
        settings.DefaultPrinterName = u"plotter_a";
    }
};

TEST(PrintDialogLogic, CustomScaleTable) {
    struct Case {
        std::u16string text;
        bool ok;
        float factor;
    };
    const Case cases[] = {
        {u"50%", true, 0.5f},         {u"50", true, 0.5f},    {u"0.5", true, 0.005f},
        {u"1:2", true, 0.5f},         {u"1:2%", true, 0.01f}, {u"1000", true, 10.0f},
        {u"0.0001", true, 0.000001f}, {u"1000.1", false, 0},  {u"0.00009%", false, 0},
        {u"1:0", false, 0},           {u"", false, 0},        {u"abc", false, 0},
        {u"1:2000000", false, 0},     {u"1:", false, 0},
    };
    for (const Case& c : cases) {
        float f = -1;
        bool ratio = false;
        EXPECT_EQ(CMyPrintDialogLogic::parse_custom_scale(c.text, &f, &ratio), c.ok);
        if (c.ok) {
            EXPECT_NEAR(f, c.factor, c.factor * 1e-5);
        }
    }
    // Out of range: message 269 with the bounds of its kind, "100%", the factor kept.
    Dialog t;
    t.d.custom_factor = 0.25f;
    t.d.custom_scale_text = u"1:0";
    EXPECT_FALSE(t.d.ValidateCustomScale());
    EXPECT_EQ(t.d.custom_scale_text, u"100%");
    EXPECT_EQ(t.d.custom_factor, 0.25f);
    t.d.custom_scale_text = u"1000.1";
    EXPECT_FALSE(t.d.ValidateCustomScale());
    ASSERT_EQ(t.env.ui.texts.size(), 2u);
    EXPECT_NE(t.env.ui.texts[0].find(u"Scale Factor must be between .000001 and 100"), std::u16string::npos);
    EXPECT_NE(t.env.ui.texts[1].find(u"Scale Factor must be between .0001% and 1000%"), std::u16string::npos);
}

TEST(PrintDialogLogic, SizeBoxesUnitsAndAspect) {
    for (const char16_t* t : {u"12.5", u".5", u"", u"12."}) EXPECT_TRUE(CMyPrintDialogLogic::size_text_ok(t));
    for (const char16_t* t : {u"12.5.3", u"1e3", u"-1", u"1,5"})
        EXPECT_FALSE(CMyPrintDialogLogic::size_text_ok(t));

    Dialog t;
    t.d.OnInitDialog();
    t.d.maintain_aspect = 0;
    t.d.portrait = 1;
    t.d.units = 1;
    EXPECT_TRUE(t.d.OnChangeSize(true, u"12.5"));
    EXPECT_NEAR(t.d.width, 317.5, 1e-9);
    EXPECT_EQ(t.d.scale_mode, 9);
    EXPECT_EQ(t.d.scale_entries.size(), 8u);
    EXPECT_EQ(t.d.scale_entries[7], u"User Input");
    const double before = t.d.width;
    EXPECT_FALSE(t.d.OnChangeSize(true, u"12.5.3"));
    EXPECT_EQ(t.d.width, before);

    // Maintain aspect with an aspect of 2, millimetres.
    t.d.units = 0;
    t.d.maintain_aspect = 1;
    t.d.aspect = 2;
    t.d.portrait = 1;
    EXPECT_TRUE(t.d.OnChangeSize(true, u"100"));
    EXPECT_NEAR(t.d.height, 50, 1e-9);
    EXPECT_EQ(t.d.size_down_text, u"50.000");
    t.d.portrait = 0;  // the across box shows the height
    EXPECT_TRUE(t.d.OnChangeSize(true, u"100"));
    EXPECT_NEAR(t.d.width, 200, 1e-9);
    EXPECT_EQ(t.d.size_down_text, u"200.000");
    // Choosing another scale takes "User Input" away; choosing it changes nothing.
    t.d.OnScale(7);
    EXPECT_EQ(t.d.scale_entries.size(), 8u);
    t.d.OnScale(3);
    EXPECT_EQ(t.d.scale_entries.size(), 7u);
    EXPECT_EQ(t.d.scale_mode, 3);
}

TEST(PrintDialogLogic, PanelsCountSheetsWithTheSmallFractionRule) {
    Dialog t;
    t.d.OnInitDialog();
    t.d.continuous = 0;
    t.d.portrait = 1;
    t.d.page_width = 100;
    t.d.page_length = 100;
    t.d.height = 50;
    struct Case {
        double width;
        std::u16string across;
        int preview;
    };
    const Case cases[] = {{200, u"2", 748}, {200.000000001, u"2", 748}, {200.2, u"3", 748}, {100, u"1", 744}};
    for (const Case& c : cases) {
        t.d.width = c.width;
        t.d.UpdatePanels();
        EXPECT_EQ(t.d.panels_across_text, c.across);
        EXPECT_EQ(t.d.panels_down_text, u"1");
        EXPECT_EQ(t.d.preview_id, c.preview);
    }
    t.d.portrait = 0;
    t.d.width = 300;
    t.d.height = 300;
    t.d.UpdatePanels();
    EXPECT_EQ(t.d.preview_id, 718);
    EXPECT_EQ(t.d.preview_bitmap, 433);
}

TEST(PrintDialogLogic, ContinuousPageLengthForDeskJetAndLaserJetFollowsBannerMode) {
    Dialog t;
    t.settings.DefaultPrinterName = u"laser";
    printer_key k(u"laser");
    k.set_int(u"PLindex", 7);
    t.d.OnInitDialog();
    ASSERT_EQ(t.d.device_index, 7);
    ASSERT_EQ(t.d.format_id, 18);
    ASSERT_EQ(t.d.continuous, 1);
    // The family's defaults were created: AdvOpt1 (banner mode) 0.
    EXPECT_NEAR(t.d.metrics.page_length_in, 2970 / 254.0, 1e-6);
    k.set_int(u"AdvOpt1", 1);
    t.d.UpdatePrinterSettings(false);
    EXPECT_NEAR(t.d.metrics.page_length_in, 3600, 1e-9);
}

TEST(PrintDialogLogic, EachSideOfThePageKeepsItsInchesWhateverTheResolutionOfItsAxis) {
    // A sheet printer at 300 dpi across and 600 along, on A4 (210 x 297 mm):
    // landscape turns the page's inches, and "Fit to Height and Width" of the
    // 400 x 200 mm picture fills the turned page's width.
    Dialog t;
    t.printers.printers[u"laser"].x_resolution = 300;
    t.printers.printers[u"laser"].y_resolution = 600;
    t.settings.DefaultPrinterName = u"laser";
    printer_key(u"laser").set_int(u"Orvelenabled", 0);
    t.d.OnInitDialog();
    ASSERT_EQ(t.d.continuous, 0);
    t.d.scale_mode = 0;
    for (int portrait : {1, 0}) {
        t.d.portrait = portrait;
        t.d.UpdatePrinterSettings(true);
        const double across = portrait ? 210 : 297, along = portrait ? 297 : 210;
        EXPECT_NEAR(t.d.metrics.page_width_in, across / 25.4, 1e-6) << portrait;
        EXPECT_NEAR(t.d.metrics.page_length_in, along / 25.4, 1e-6) << portrait;
        EXPECT_NEAR(t.d.width, across, 1e-6) << portrait;
        EXPECT_NEAR(t.d.height, across / 2, 1e-6) << portrait;
    }
}

TEST(PrintDialogLogic, PresetsFromTheViewerSettingsAndThePrintersOrientation) {
    Dialog t;
    t.settings.PrintCutLines = 1;
    t.settings.UserUnits = 1;
    t.settings.PrintStamp = 1;
    t.d.preset_from_settings();
    EXPECT_EQ(t.d.portrait, 0);
    EXPECT_EQ(printer_key(u"plotter_a").int_value(u"Portrait", 7, false), 0);  // created
    EXPECT_EQ(t.d.cut_lines, 1);
    EXPECT_EQ(t.d.print_stamp, 1);
    printer_key(u"plotter_a").set_int(u"Portrait", 1);
    t.d.preset_from_settings();
    t.d.OnInitDialog();
    EXPECT_EQ(t.d.portrait, 1);
    EXPECT_EQ(t.d.units, 1);
    EXPECT_EQ(t.d.continuous, 1);  // Orvelenabled, default 1, for an identified printer
}

TEST(PrintDialogLogic, OkNeedsAPositiveSize) {
    Dialog t;
    t.d.OnInitDialog();
    t.d.width = 0;
    EXPECT_FALSE(t.d.OnOK());
    ASSERT_EQ(t.env.ui.texts.size(), 1u);
    EXPECT_NE(t.env.ui.texts[0].find(u"positive values greater than 0"), std::u16string::npos);
    t.d.width = 10;
    t.d.height = 10;
    t.d.scale_mode = 3;
    EXPECT_TRUE(t.d.OnOK());
    EXPECT_EQ(t.settings.DefaultPrinterName, u"plotter_a");
    EXPECT_EQ(t.settings.PrintRIPOption, 1);
}

TEST(PrintDialogLogic, RequestFieldsByFormat) {
    struct Case {
        int device;
        std::vector<std::pair<const char16_t*, int>> options;
        int res, colour_type;
        int word0, word5, word8;
    };
    const Case cases[] = {
        {0, {{u"AdvOpt3", 1}}, 600, 2, 0, 0, -1},  // format 0
        {0, {{u"AdvOpt3", 0}}, 300, 2, 0, 0, -1},
        {16, {{u"AdvOpt2", 2}}, 720, 3, 0, 2, -1},  // format 12: word 5 is 2
        {16, {{u"AdvOpt2", 0}}, 180, 3, 0, 2, -1},
        {16, {{u"AdvOpt2", 1}}, 360, 3, 0, 2, -1},
        {18, {{u"AdvOpt1", 1}}, 600, 3, 1, 0, 3},   // format 11: copies in word 8
        {22, {{u"AdvOpt1", 1}}, 600, 3, 1, 0, -1},  // format 25
        {19, {{u"AdvOpt1", 0}}, 300, 4, 0, 0, -1},  // format 21
        {13, {{u"AdvOpt3", 1}}, 600, 2, 0, 0, -1},  // format 15 on device 13
        {12, {{u"AdvOpt3", 1}}, 400, 0, 0, 0, -1},  // format 7
        {7, {{u"AdvOpt1", 0}}, 300, 2, 42, 0, -1},  // page code in word 0
        {7, {{u"AdvOpt1", 1}}, 300, 2, 1, 0, -1},
    };
    for (const Case& c : cases) {
        Dialog t;
        printer_key k(u"plotter_a");
        k.set_int(u"PLindex", c.device);
        for (auto& o : c.options) k.set_int(o.first, o.second);
        t.d.OnInitDialog();
        t.d.colour = 1;
        t.d.copies = 3;
        t.d.print_stamp = 1;
        hrender_request r;
        std::u16string pin;
        t.d.BuildRequest(&r, &pin, u"User: anna\n", 42);
        SCOPED_TRACE(c.device);
        EXPECT_EQ(r.format, printer_model_format_for_index(c.device));
        EXPECT_EQ(r.res_across, c.res);
        EXPECT_EQ(r.res_along, c.res);
        EXPECT_EQ(r.colour_type, c.colour_type);
        EXPECT_EQ(r.options[0], c.word0);
        if (c.word5) {
            EXPECT_EQ(r.options[5], c.word5);
        }
        EXPECT_EQ(r.options[8], c.word8);
        EXPECT_EQ(r.stamp_text, u"User: anna\n");
        EXPECT_EQ(r.max_length, static_cast<int>(c.res * t.d.metrics.page_length_in));
        EXPECT_EQ(pin, u"7193");
        EXPECT_EQ(r.text_mode, 1);
    }
    // Job name and PIN texts for formats 11, 25 and 26; the stored default PIN.
    Dialog t;
    printer_key k(u"plotter_a");
    k.set_int(u"PLindex", 23);
    t.d.OnInitDialog();
    k.set_string(u"AdvOpt2", u"Survey sheet 12");
    k.set_string(u"AdvOpt4", u"1234");
    k.set_string(u"DefaultPIN", u"4455");
    t.d.colour = 0;
    hrender_request r;
    std::u16string pin;
    t.d.BuildRequest(&r, &pin, u"", 0);
    EXPECT_EQ(r.format, 26);
    EXPECT_EQ(r.colour_type, 0);
    EXPECT_EQ(r.option_job_name, u"Survey sheet 12");
    EXPECT_EQ(r.option_pin, u"1234");
    EXPECT_EQ(r.options[1], -1);
    EXPECT_EQ(r.options[3], -1);
    EXPECT_EQ(pin, u"4455");
}

TEST(RipProperties, LockClampSpinAndReset) {
    rip_values in;
    in.gamma = 100;
    in.gamma1 = 101;
    in.gamma2 = 101;
    in.device_index = 0;
    in.ink = 5.0f;
    in.lightness = 0;
    std::vector<spool_paper> papers = {
        {"A4", "", 9, 2100, 2970}, {"A0", "", 256, 8410, 11890}, {"Custom Size", "", 300, 0, 0}};
    CRipPropertiesLogic p(in, papers, 0);
    p.OnInitDialog();
    EXPECT_EQ(p.v.ink, 3.0f);
    EXPECT_EQ(p.v.lightness, 1);
    EXPECT_EQ(p.media_names.size(), 2u);  // the trailing "Custom" left out
    p.OnLock(true);
    EXPECT_EQ(p.v.gamma, 101);
    EXPECT_EQ(p.v.gamma2, 101);
    p.OnChangeText(349, u"300");
    EXPECT_EQ(p.v.gamma, 300);
    EXPECT_EQ(p.gamma_text, u"300");
    p.OnChangeText(349, u"1000");
    EXPECT_EQ(p.v.gamma2, 900);
    p.OnChangeText(349, u"");
    EXPECT_EQ(p.v.gamma1, 1);
    p.OnHScroll(339, CRipPropertiesLogic::RIGHT_END, 0);
    EXPECT_EQ(p.v.lightness, 300);
    EXPECT_EQ(p.v.gamma, 1);  // lightness does not follow the lock

    struct Spin {
        const char16_t* text;
        int delta;
        float expected;
    };
    for (const Spin& s : {Spin{u"1.5", -1, 1.6f}, Spin{u"2.95", -1, 3.0f}, Spin{u"0.05", 1, 0.049f},
                          Spin{u"0", -1, 0.1f}, Spin{u"0.0", 1, 0.0f}}) {
        p.ink_text = s.text;
        p.OnDeltaPosInkSaturation(s.delta);
        EXPECT_NEAR(p.v.ink, s.expected, 1e-6) << s.delta;
    }
    p.OnSelChangeWidth(1);
    EXPECT_EQ(p.v.paper_size, 256);
    EXPECT_TRUE(p.v.width_text.empty());
    p.OnReset();
    EXPECT_EQ(p.v.gamma1, 250);
    EXPECT_EQ(p.ink_text, u"1.5");
    EXPECT_EQ(p.lock, 1);
}

TEST(RipProperties, DeviceElevenIsForcedToBlackAndWhiteUntilReset) {
    rip_values in;
    in.device_index = 11;
    in.colour = 1;
    CRipPropertiesLogic p(in, {}, 1);
    p.OnInitDialog();
    EXPECT_EQ(p.v.colour, 0);
    EXPECT_FALSE(p.colour_enabled);
    p.OnReset();
    EXPECT_EQ(p.v.colour, 1);
}

TEST(RipProperties, OkStoresWidthAndInkAsFloatBits) {
    PrintDialogEnv env;
    printer_key k(u"plotter_a");
    rip_values in;
    CRipPropertiesLogic p(in, {}, 1);
    p.OnInitDialog();
    p.OnEditChangeWidth(u"42");
    p.OnKillFocusInkSaturation(u"1.5");
    p.OnOK(k);
    EXPECT_EQ(k.string(u"CustomWidth", u"x", 511, false), u"42");
    EXPECT_EQ(k.dword(u"InkSat", 0, false), 0x3FC00000u);
    EXPECT_FALSE(k.has(u"PLindex"));  // storing a text made the key, nothing else
}

// An ink saturation typed outside 0.0 to 3.0 is held to it, stored so, and
// the user is told; one inside is taken as typed.
TEST(RipProperties, OkHoldsTheTypedInkSaturationAndSaysSo) {
    PrintDialogEnv env;
    printer_key k(u"plotter_a");
    const struct {
        const char16_t* typed;
        std::uint32_t stored;  // float bits
        bool told;
    } cases[] = {{u"-2", 0x00000000u, true},
                 {u"7.5", 0x40400000u, true},
                 {u"nan", 0x00000000u, true},
                 {u"0.1", 0x3DCCCCCDu, false},
                 {u"3", 0x40400000u, false}};
    for (const auto& c : cases) {
        rip_values in;
        CRipPropertiesLogic p(in, {}, 1);
        p.OnInitDialog();
        p.OnKillFocusInkSaturation(c.typed);
        const std::u16string note = p.OnOK(k);
        EXPECT_EQ(k.dword(u"InkSat", 1, false), c.stored) << cvt_to_utf8(c.typed);
        EXPECT_EQ(!note.empty(), c.told) << cvt_to_utf8(c.typed);
        if (c.told) {
            EXPECT_NE(note.find(c.typed), std::u16string::npos) << cvt_to_utf8(note);
        }
    }
}

// Stored tone values out of range (a hand-edited or damaged store) reach
// the print held to their ranges: lightness 1 to 300, ink saturation 0.0 to
// 3.0, gammas 1 to 900.
TEST(PrintDialogLogic, StoredToneValuesAreHeldToTheirRanges) {
    const struct {
        std::uint32_t lightness, ink_bits;
        int gamma;
        float want_lightness, want_ink;
        int want_gamma;
    } cases[] = {{0x7fffffffu, 0xC0000000u /* -2.0 */, 0, 3.0f, 0.0f, 1},
                 {0x80000000u, 0x7FC00000u /* NaN */, 100000, 0.01f, 0.0f, 900},
                 {150, 0x3FC00000u /* 1.5 */, 250, 1.5f, 1.5f, 250}};
    for (const auto& c : cases) {
        Dialog t;
        printer_key k(u"plotter_a");
        k.set_dword(u"Lightness", c.lightness);
        k.set_dword(u"InkSat", c.ink_bits);
        k.set_int(u"Gamma", c.gamma);
        k.set_int(u"Gamma1", c.gamma);
        k.set_int(u"Gamma2", c.gamma);
        t.d.OnInitDialog();
        ASSERT_EQ(t.d.continuous, 1);
        hrender_request r;
        std::u16string pin;
        t.d.BuildRequest(&r, &pin, u"", 0);
        SCOPED_TRACE(c.lightness);
        EXPECT_FLOAT_EQ(r.lightness, c.want_lightness);
        EXPECT_FLOAT_EQ(r.ink_limit, c.want_ink);
        for (int g : r.gamma) EXPECT_EQ(g, c.want_gamma);
    }
}

// The media width text (CustomWidth, inches) of a continuous print: a
// roll's width is taken; what no roll is (not positive, no number, wider
// than the widest roll) is refused with a reason, in the properties dialog
// and when the print dialog's OK would print on it.
TEST(PrintDialogLogic, MediaWidthOutOfRangeIsRefused) {
    const struct {
        const char16_t* text;
        bool taken;
    } cases[] = {{u"34.8", true}, {u" 42 ", true}, {u"120", true},  {u"348", false},  {u"1e9", false},
                 {u"0", false},   {u"-3", false},  {u"abc", false}, {u"36in", false}, {u"inf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(cvt_to_utf8(c.text));
        double inches = -1;
        std::u16string why;
        EXPECT_EQ(rip_media_width(c.text, 600, &inches, &why), c.taken);
        EXPECT_EQ(why.empty(), c.taken);

        rip_values in;
        in.width_text = c.text;
        CRipPropertiesLogic p(in, {}, 1);
        EXPECT_EQ(p.width_refused().empty(), c.taken);

        Dialog t;
        printer_key(u"plotter_a").set_string(u"CustomWidth", c.text);
        t.d.OnInitDialog();
        ASSERT_EQ(t.d.continuous, 1);
        t.d.width = t.d.height = 10;
        t.d.scale_mode = 3;
        EXPECT_EQ(t.d.OnOK(), c.taken);
        if (c.taken) {
            EXPECT_NEAR(t.d.metrics.page_width_in, inches, 1e-9);
            EXPECT_TRUE(t.env.ui.texts.empty());
        } else {
            ASSERT_EQ(t.env.ui.texts.size(), 1u);
            EXPECT_NE(t.env.ui.texts[0].find(u"media width"), std::u16string::npos);
            // The page stays the driver's: no raster wider than the paper.
            hrender_request r;
            std::u16string pin;
            t.d.BuildRequest(&r, &pin, u"", 0);
            EXPECT_GT(r.max_width, 0);
            EXPECT_LE(r.max_width, static_cast<int>(r.res_across * kRipWidestRollInches));
        }
    }
}

TEST(AdvRipProperties, LanguageChangeRewritesTheFamilyDefaultsAtOnce) {
    PrintDialogEnv env;
    printer_key k(u"plotter_a");
    k.set_int(u"PLindex", 0);
    CAdvRipProperitiesLogic a(k, 0);
    a.OnInitDialog();
    ASSERT_TRUE(a.has_family);
    EXPECT_EQ(a.values, (std::vector<int>{0, 1, 0}));
    a.OnChangePrinterLanguage([](int kind, int* index) {
        EXPECT_EQ(kind, PRINTER_LANGUAGE_OVERRIDE);
        EXPECT_EQ(*index, 0);
        *index = 16;
        return true;
    });
    EXPECT_EQ(a.device_index, 16);
    EXPECT_EQ(k.int_value(u"PLindex", -1, false), 16);
    const int expected[5] = {0, 1, 2, 0, 2};
    for (int i = 0; i < 5; ++i) {
        const std::u16string name = u"AdvOpt" + std::u16string(1, static_cast<char16_t>(u'1' + i));
        EXPECT_EQ(k.int_value(name.c_str(), -1, false), expected[i]);
    }
    // The properties dialog then shows the new device's defaults.
    rip_values in;
    in.device_index = 0;
    CRipPropertiesLogic p(in, {}, 1);
    p.OnAdvancedResult(16);
    EXPECT_EQ(p.v.gamma, 250);
    EXPECT_EQ(p.v.ink, 1.5f);
    // The PIN family keeps its texts, cut to 24 and 4 characters.
    CAdvRipProperitiesLogic led(k, 18);
    led.OnInitDialog();
    led.texts[1] = u"a job name longer than twenty-four";
    led.texts[3] = u"123456";
    led.OnOK();
    EXPECT_EQ(k.string(u"AdvOpt2", u"", 64, false), u"a job name longer than t");
    EXPECT_EQ(k.string(u"AdvOpt4", u"", 64, false), u"1234");
}

}  // namespace

namespace {

// A printer whose model matches no row: the language dialog is shown at most
// once for the dialog, however often its settings are refreshed (the printer
// list, the orientation, OK) and also where the settings cannot be stored,
// and continuous printing stays off.
TEST(PrintDialogLogic, UnknownLanguageIsAskedOnceAndContinuousStaysOff) {
    for (bool stored : {true, false})
        for (bool answer : {false, true}) {
            SCOPED_TRACE(std::string(stored ? "stored" : "no settings store") +
                         (answer ? ", chosen" : ", cancelled"));
            Dialog t;
            if (!stored) reg_set_base_key(nullptr);
            t.printers.add("odd", "Canon iPF605");
            t.settings.DefaultPrinterName = u"odd";
            // A choice that names no driver leaves the printer unidentified too.
            t.printers.language_ok = answer;
            t.printers.language_answer = -1;
            t.d.OnInitDialog();
            for (int refresh = 0; refresh < 5; ++refresh) t.d.UpdatePrinterSettings(refresh % 2 == 0);
            t.d.OnPortrait();
            t.d.OnLandscape();
            EXPECT_TRUE(t.d.OnOK());
            EXPECT_EQ(t.printers.language_dialogs, 1);
            EXPECT_EQ(t.d.continuous, 0);
            EXPECT_EQ(t.d.format_id, -1);
            EXPECT_EQ(t.settings.PrintRIPOption, 0);
            if (stored) {
                EXPECT_EQ(printer_key(u"odd").int_value(u"Orvelenabled", 1, false), 0);
            }
        }
}

// Switching printers: the sizes shown are those a dialog opened on the new
// printer shows (and the job prints), and the orientation chosen before the
// switch is stored for the new printer.
TEST(PrintDialogLogic, SwitchedPrinterShowsItsOwnSizesAndKeepsTheOrientation) {
    Dialog t;
    printer_key(u"laser").set_int(u"PLindex", 7);
    t.d.OnInitDialog();
    t.d.OnLandscape();
    t.d.OnScale(0);
    t.d.select_printer(u"laser");
    print_viewer_settings on_laser;
    on_laser.DefaultPrinterName = u"laser";
    CMyPrintDialogLogic fresh{t.printers, on_laser, test_picture()};
    fresh.OnInitDialog();
    fresh.OnLandscape();
    fresh.OnScale(0);
    EXPECT_EQ(t.d.format_id, 18);
    EXPECT_EQ(t.d.format_id, fresh.format_id);
    EXPECT_EQ(t.d.continuous, fresh.continuous);
    EXPECT_NEAR(t.d.metrics.page_width_in, fresh.metrics.page_width_in, 1e-9);
    EXPECT_NEAR(t.d.metrics.page_length_in, fresh.metrics.page_length_in, 1e-9);
    EXPECT_NEAR(t.d.width, fresh.width, 1e-9);
    EXPECT_NEAR(t.d.height, fresh.height, 1e-9);
    // Portrait chosen, then another printer: portrait is that printer's too.
    t.d.OnPortrait();
    t.d.select_printer(u"plotter_a");
    EXPECT_EQ(t.d.portrait, 1);
    EXPECT_EQ(printer_key(u"plotter_a").int_value(u"Portrait", 0, false), 1);
}

// The scale label and the stamp box say what prints: "Vertical Scale" only
// for the logs' mode; "RIP Stamp" only while continuous printing is on (not
// for a printer that stays unidentified when Enable is ticked).
TEST(PrintDialogLogic, LabelsFollowTheScaleModeAndTheContinuousChoice) {
    Dialog t;
    t.printers.add("odd", "Canon iPF605");
    t.d.OnInitDialog();
    t.d.OnScale(2);
    EXPECT_EQ(t.d.scale_label, u"Vertical Scale");
    t.d.OnScale(3);
    EXPECT_EQ(t.d.scale_label, u"Custom");
    EXPECT_EQ(t.d.enables.custom_172, false);
    t.d.select_printer(u"odd");
    t.d.OnEnableContinuousPrint(true);
    EXPECT_EQ(t.d.continuous, 0);
    EXPECT_EQ(t.d.stamp_check_text, u"Print Stamp");
    t.d.select_printer(u"plotter_a");
    t.d.OnEnableContinuousPrint(true);
    EXPECT_EQ(t.d.continuous, 1);
    EXPECT_EQ(t.d.stamp_check_text, u"RIP Stamp");
}

}  // namespace
