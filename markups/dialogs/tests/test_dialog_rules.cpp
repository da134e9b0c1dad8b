// The window-free rules of the markup dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "markups/markup_dialog_rules.h"
#include "tests/support/tmpdir.h"

TEST(MarkupDialogRules, MakeLinkText) {
    const std::u16string long_name(kMarkupMaxPath, u'a');
    struct Case {
        std::u16string folder, path, link;
    } cases[] = {
        {u"/data/plots", u"/data/plots/sub/b.cgm", u"sub/b.cgm"},   // below the folder
        {u"/data/plots", u"/data/plots/b.cgm", u"b.cgm"},           // in it
        {u"/data/plots", u"/data/other/c.cgm", u"../other/c.cgm"},  // beside it
        {u"/data/plots/deep", u"/data/other/c.cgm", u"../../other/c.cgm"},
        {u"/data/plots", u"/data/plots2/c.cgm", u"../plots2/c.cgm"},   // a name that only begins alike
        {u"/data/plots", u"/mnt/x.cgm", u"/mnt/x.cgm"},                // another top folder
        {u"/data/plots", u"/Data/plots/x.cgm", u"/Data/plots/x.cgm"},  // case matters
        {u"/data/plots", u"relative/x.cgm", u"relative/x.cgm"},
        {u"/", u"/data/x.cgm", u""},  // too short
        {u"/data", u"x", u""},
        {u"/data", u"/data/" + long_name, u""},                                         // too long
        {u"/data/a/b/c/d", u"/data/" + std::u16string(kMarkupMaxPath - 8, u'c'), u""},  // the link too long
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder.begin(), c.folder.end()));
        EXPECT_EQ(MakeLinkText(c.folder, c.path), c.link);
    }
    // Browse: the document's folder, or the chosen path when the document names none.
    EXPECT_EQ(MarkupBrowseLink(u"/data/plots/a.cgm", u"/data/plots/sub/b.cgm"), u"sub/b.cgm");
    EXPECT_EQ(MarkupBrowseLink(u"", u"/data/plots/sub/b.cgm"), u"/data/plots/sub/b.cgm");
}

TEST(MarkupDialogRules, HotspotAddress) {
    EXPECT_EQ(MarkupHotspotAddress(u"plan.CGM", u"valve", u"view_context"),
              u"plan.CGM#name(valve,view_context)");
    EXPECT_EQ(MarkupHotspotAddress(u"plan.cgm", u"valve", u""), u"plan.cgm#name(valve)");
    EXPECT_EQ(MarkupHotspotAddress(u"page.html", u"valve", u"view_context"), u"page.html");
    EXPECT_EQ(MarkupHotspotAddress(u"plan.cgm", u"", u"view_context"), u"plan.cgm");
    EXPECT_EQ(MarkupHotspotAddress(u"gm", u"valve", u""), u"gm");
}

TEST(MarkupDialogRules, ListsAndToggles) {
    int selected = -1;
    std::vector<std::u16string> sizes = MarkupSizeList(u"30", &selected);
    ASSERT_EQ(sizes.size(), 15u);
    EXPECT_EQ(sizes.back(), u"30");
    EXPECT_EQ(selected, 14);
    sizes = MarkupSizeList(u"12", &selected);
    EXPECT_EQ(sizes.size(), 14u);
    EXPECT_EQ(selected, 2);

    std::int32_t line_only = 1, arrow = 0;
    MarkupSetConnector(2, true, &line_only, &arrow);
    EXPECT_EQ(line_only, 0);
    EXPECT_EQ(arrow, 1);
    MarkupSetConnector(2, false, &line_only, &arrow);
    EXPECT_EQ(line_only + arrow, 0);

    std::int32_t rectangle = 0, circle = 0;
    MarkupToggleShape(0, &rectangle, &circle);
    EXPECT_EQ(rectangle, 1);
    EXPECT_EQ(circle, 0);
    MarkupToggleShape(1, &rectangle, &circle);
    EXPECT_EQ(rectangle, 0);
    EXPECT_EQ(circle, 1);

    std::u16string user;
    MarkupTextStampValues v;
    v.stamp = u"Approved";
    MarkupStampDialogOk(v, user);  // nothing typed
    EXPECT_EQ(user, u"");
    v.typed = u"Checked";
    MarkupStampDialogOk(v, user);
    v.typed = u"Void";
    MarkupStampDialogOk(v, user);
    EXPECT_EQ(user, u"Checked\nVoid");
    EXPECT_EQ(v.stamp, u"Void");
    const std::vector<std::u16string> list = MarkupStampList(user);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"Approved", u"Confidential", u"Received", u"Reviewed",
                                                 u"Revised", u"Checked", u"Void"}));

    EXPECT_EQ(MarkupBehaviourIndex(u"_replace"), 1);
    EXPECT_EQ(MarkupBehaviourIndex(u"_self"), 0);
    EXPECT_EQ(MarkupBehaviourAt(7), u"_blank");
    MarkupHyperlinkValues h;
    h.url = u"plan.cgm";
    MarkupHyperlinkSettleTip(h);
    EXPECT_EQ(h.screen_tip, u"plan.cgm");
    h.screen_tip = u"Plan";
    MarkupHyperlinkSettleTip(h);
    EXPECT_EQ(h.screen_tip, u"Plan");
}

TEST(MarkupDialogRules, MeasurementFactor) {
    struct Case {
        double first;
        std::u16string unit;
        double second;
        double factor;
    } cases[] = {
        {1, u"cm", 10, 1.0},               // 1 cm = 10 meters
        {1, u"inches", 100, 3.937007874},  // 1 inch = 100 feet
        {2, u"furlongs", 4, 2.0},          // not in the table: millimetres
        {1, u"", 5, 5.0},
        {0, u"mm", 10, 1.0},  // a first value of 0 keeps the factor at 1
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MarkupMeasurementFactor(c.first, c.unit, c.second), c.factor, 1e-6);

    MarkupMeasurementValues v;
    v.first_value = 1;
    v.second_value = 10;
    v.precision = 10;
    EXPECT_EQ(MarkupMeasurementCheck(v), u"");
    v.precision = 11;
    EXPECT_NE(MarkupMeasurementCheck(v), u"");
    v.precision = 0;
    v.first_value = 0;
    EXPECT_NE(MarkupMeasurementCheck(v), u"");
    v.first_value = 1001;
    EXPECT_NE(MarkupMeasurementCheck(v), u"");

    // Into the settings and back.
    MarkupSettings s;
    v = {};
    v.first_value = 1;
    v.first_unit = u"cm";
    v.second_value = 10;
    v.second_unit = u"meters";
    v.precision = 0;
    MarkupMeasurementToSettings(v, &s);
    const MarkupMeasurementValues back = MarkupMeasurementFromSettings(s);
    EXPECT_EQ(back.first_unit, u"cm");
    EXPECT_EQ(back.second_unit, u"meters");
    EXPECT_EQ(back.precision, 0);
    EXPECT_DOUBLE_EQ(back.factor, 1.0);
}

TEST(MarkupDialogRules, SymbolsFolder) {
    TestDir dir;
    const std::string folder = dir.file("Symbols");
    bool found = true;
    EXPECT_TRUE(MarkupScanSymbols(folder, &found).empty());
    EXPECT_FALSE(found);
    std::filesystem::create_directories(folder + "/sub.bmp");  // a folder is no symbol
    for (const char* name : {"valve.bmp", "pipe-t.bmp", "notes.txt", "flag.ico", "mark-t.ico", "Big.BMP"})
        std::ofstream(folder + "/" + name) << "x";
    const std::vector<MarkupSymbolFile> files = MarkupScanSymbols(folder, &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].label, u"flag");
    EXPECT_TRUE(files[0].icon);
    EXPECT_EQ(files[1].label, u"mark");  // "-t" cut, but an icon is never tiled
    EXPECT_FALSE(files[1].tiled);
    EXPECT_EQ(files[2].label, u"pipe");
    EXPECT_TRUE(files[2].tiled);
    EXPECT_EQ(files[3].label, u"valve");
    EXPECT_FALSE(files[3].tiled);
    EXPECT_EQ(MarkupSymbolsFolder(u"/opt/lib"), "/opt/lib/Symbols");
}
