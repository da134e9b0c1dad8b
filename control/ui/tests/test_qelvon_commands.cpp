// The context menu with its configuration and update rules, the commands'
// dialogs through the UI seam, and the dialogs' rules as plain functions.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QWidget>

#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/ui/qelvon_dialogs.h"
#include "control/render/app_structures.h"
#include "control/testing/qelvon_test_env.h"
#include "platform/com/com_dispatch.h"
#include "platform/ui/ui_message.h"

namespace {

const std::string kTiff = (std::string(LUMBREL_CORPUS_DIR) + "/tiff/libtiff/palette-1c-8b.tiff");
// The corpus's drawing where the corpus is, else a bundled sample.
const std::string kCgm = std::filesystem::exists((std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm"))
                             ? (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm")
                             : (std::string(LUMBREL_SAMPLES_DIR) + "/shapes.cgm");

// Shared setup for the control tests: show() builds a control inside a real widget, the other
// helpers drive it, and the scripted backend stands in for the user. A test queues answers or
// dialog scripts first, triggers the command, then reads what the backend recorded. c and top stay
// null until show() has run.
class QelvonCommandsTest : public QelvonTest {
protected:
    // The backend is installed before a control exists, so menus, message boxes and dialogs reach
    // the script and not a real user.
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        ui_set_backend(&ui);
    }
    // The control goes first, while its parent widget and the backend are still there. The backend
    // pointer is cleared because ui is a member and dies with the fixture.
    void TearDown() override {
        c.reset();
        top.reset();
        ui_set_backend(nullptr);
        QelvonTest::TearDown();
    }
    // The widget's address serves as the window handle, and the activation rectangle matches the
    // widget's size, so paint() later covers the whole control. Tests that scan pixels rely on the
    // w and h given here.
    void show(int w = 320, int h = 240) {
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        top = std::make_unique<QWidget>();
        top->resize(w, h);
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, w, h});
        top->show();
    }
    // Opens by a late-bound put of the FileName property, which bypasses the file dialog. The
    // result goes back to the caller, so a test can stop early when the load fails.
    com_result open(const std::string& path) {
        com_args args{com_variant::string(cvt_to_utf16(path))};
        com_error_info e;
        return com_invoke_by_name(c.get(), u"FileName", DISPATCH_PROPERTYPUT, args, nullptr, &e);
    }
    // The invoke result is dropped; callers judge the returned variant alone. The tests use 30 for
    // colour management, 31 for markups, 33 for properties and 36 for layers.
    com_variant dialogs(int n) {
        com_args args{com_variant::i4(n)};
        com_variant v;
        com_error_info e;
        com_invoke_by_name(c.get(), u"Dialogs", DISPATCH_METHOD, args, &v, &e);
        return v;
    }
    // Renders at the widget's current size. Callers check the result for null before they read
    // pixels from it.
    gdi_dc* paint() { return c->PaintWindow({0, 0, top->width(), top->height()}); }

    ui_scripted_backend ui;
    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
};

// Every item of a menu, flattened, as "text" with "-" for disabled and "*"
// for checked.
void flatten(const std::vector<ui_menu_item>& items, std::vector<std::string>* out) {
    for (const ui_menu_item& i : items) {
        if (i.separator) continue;
        std::string s = QString::fromStdU16String(i.text).toStdString();
        // A submenu leaves its title with ">" and then its items at the same level, so a nested
        // item is looked up just like a top one. The title carries no disabled or checked mark.
        if (!i.submenu.empty()) {
            out->push_back(s + ">");
            flatten(i.submenu, out);
            continue;
        }
        // The disabled mark comes before the checked one, so an item that is both reads "text-*".
        if (!i.enabled) s += "-";
        if (i.checked) s += "*";
        out->push_back(s);
    }
}

// The match is exact: looking for "Zoom Mode" does not find "Zoom Mode*". The tests use this to
// tell an unchecked item from a checked one.
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Object names are the contract between the dialogs and these tests. Callers use the pointer at
// once, so the name and widget type must match what the dialog creates.
template <typename T>
T* child(QDialog* d, const char* name) {
    return d->findChild<T*>(QString::fromUtf8(name));
}

}  // namespace

TEST_F(QelvonCommandsTest, ContextMenuFollowsConfigKindAndState) {
    show();
    struct Case {
        const char16_t* config;
        bool tiff;
        std::vector<std::string> present, absent;
    };
    // The empty string gives the default menu. "1,3" takes out Pan Mode and Print and brings in
    // the Toolbar submenu; "0, 0", with a space and a repeated number, takes out Zoom Mode but
    // keeps the other two.
    const Case cases[] = {
        {u"",
         false,
         {"Zoom Mode*", "Pan Mode", "Print", "Color Management", "Layers", "Properties", "Open"},
         {"Toolbar>", "Plot Submit", "Mono TIFF Enhancement"}},
        {u"", true, {"Zoom Mode*", "Print"}, {"Color Management", "Layers", "Toolbar>", "Plot Submit"}},
        {u"1,3", false, {"Zoom Mode*", "Toolbar>", "About"}, {"Pan Mode", "Print"}},
        {u"0, 0", false, {"Pan Mode", "Print"}, {"Zoom Mode"}},
    };
    // One control serves all rows, so each row sets both fields; no file has to be opened, since
    // the TIFF flag is set by hand.
    for (const Case& k : cases) {
        c->m_strConfigMenu = k.config;
        c->m_bTiff = k.tiff;
        std::vector<std::string> items;
        flatten(c->ContextMenuItems(), &items);
        for (const std::string& s : k.present) EXPECT_TRUE(has(items, s)) << s;
        for (const std::string& s : k.absent) {
            // An absent item must not turn up greyed out either, hence the second lookup with "-".
            EXPECT_FALSE(has(items, s)) << s;
            EXPECT_FALSE(has(items, s + "-")) << s;
        }
        // The markup items are there; Cut and Copy wait for markups or an area.
        for (const char* s : {"Arrow", "Save Markups", "Undo\tCtrl+Z", "Rectagular area to copy",
                              "Measurement Settings", "Cut\tCtrl+X-", "Copy\tCtrl+C-"}) {
            EXPECT_TRUE(has(items, s)) << s;
        }
    }
    c->m_bTiff = 0;
    c->m_strConfigMenu = u"all";
    EXPECT_TRUE(c->ContextMenuItems().empty());
    // Check marks follow the mode, rotation, hotspots and TIFF view mode.
    c->m_strConfigMenu.clear();
    // These are asserted because the check marks below mean nothing if a command was not handled.
    ASSERT_TRUE(c->OnCommand(32770));
    ASSERT_TRUE(c->OnCommand(32783));
    ASSERT_TRUE(c->OnCommand(32801));
    std::vector<std::string> items;
    flatten(c->ContextMenuItems(), &items);
    EXPECT_TRUE(has(items, "Pan Mode*"));
    // No star here: choosing Pan Mode must also clear the mark that Zoom Mode carried at the
    // start.
    EXPECT_TRUE(has(items, "Zoom Mode"));
    EXPECT_TRUE(has(items, "Left 90*"));
    EXPECT_TRUE(has(items, "0"));
    EXPECT_TRUE(has(items, "Show Hotspots*"));
    bool enabled = false, checked = false;
    c->OnCommand(32860);
    c->CommandState(32860, &enabled, &checked);
    EXPECT_TRUE(checked);
    // A right click shows the menu through the seam and runs the choice.
    ui.menu_answers.push_back(32769);
    c->OnRButtonUp({10, 10});
    ASSERT_EQ(ui.menus.size(), 1u);
    EXPECT_EQ(c->m_nMouseMode, 1);
    c->m_strConfigMenu = u"all";
    c->OnRButtonUp({10, 10});
    // The count stays at 1 because an empty item list must not open a menu at all.
    EXPECT_EQ(ui.menus.size(), 1u);
}

TEST_F(QelvonCommandsTest, OpenRemembersFilterFolderAndViewAndReportsRefusals) {
    if (!std::filesystem::exists(kTiff)) GTEST_SKIP() << "missing the corpus file " << kTiff;
    show();
    ASSERT_EQ(open(kTiff), COM_S_OK);
    // Taken after the first open, so the later check counts only the entry added by the dialog.
    const std::size_t history = qelvon_app().view_history().size();
    // The answer holds the chosen path and filter 3. The request must still show filter 1, the
    // value from before, and only afterwards is 3 remembered.
    ui.open_answers.push_back({{cvt_to_utf16(kTiff)}, 3});
    EXPECT_EQ(c->OpenFileDialog(), 1);
    ASSERT_EQ(ui.open_requests.size(), 1u);
    EXPECT_EQ(ui.open_requests[0].filter_index, 1);
    // The closing "||" ends the filter string, so this also pins the TIFF entry as the last one.
    EXPECT_NE(ui.open_requests[0].filter.find(u"TIFF Files (*.tif;*.tiff)|*.tif;*.tiff||"),
              std::u16string::npos);
    EXPECT_EQ(qelvon_app().FilterIndex, 3);
    EXPECT_EQ(qelvon_app().last_open_folder, cvt_to_utf16((std::string(LUMBREL_CORPUS_DIR) + "/tiff/libtiff")));
    ASSERT_EQ(qelvon_app().view_history().size(), history + 1);
    EXPECT_EQ(qelvon_app().view_history().back().file_name, cvt_to_utf16(kTiff));
    EXPECT_EQ(c->m_strFileName, cvt_to_utf16(kTiff));
    // 157 belongs to this corpus file; another file needs another number.
    EXPECT_EQ(c->m_extent.x1, 157);
    // A file the loader refuses: its text in a message box, no crash.
    const std::string bad = dir.file("bad.tif");
    // The length 8 is explicit because the literal contains a zero byte that would otherwise end
    // it. After the little-endian TIFF signature, the directory offset reads 0x7fffffff, far past
    // the end of an 8-byte file. The temporary stream closes with the statement, so the bytes are
    // on disk before the open.
    std::ofstream(bad, std::ios::binary) << std::string("II*\0\xff\xff\xff\x7f", 8);
    ui.open_answers.push_back({{cvt_to_utf16(bad)}, 1});
    ui.texts.clear();
    EXPECT_EQ(c->OpenFileDialog(), 0);
    // The refusal is the second text recorded; clearing the list first keeps the earlier open out
    // of the count.
    ASSERT_EQ(ui.texts.size(), 2u);
    EXPECT_EQ(ui.texts[1], u"Open: Unable to open Tiff file");
    // Cancelled: nothing changes.
    EXPECT_EQ(c->OpenFileDialog(), 0);
}

TEST_F(QelvonCommandsTest, OpenAsksTheTeardownQuestionsFirst) {
    show();
    // Both pending states are faked by filling the strings, with no cropping or editing done.
    c->m_strCroppedFile = cvt_to_utf16(dir.file("crop.cgm"));
    c->m_strModifiedFrom = u"x.cgm";
    // Two answers for two questions, used in order: the cropped file, then the modified CGM.
    ui.answers = {UI_IDNO, UI_IDNO};
    ui.open_answers.push_back({{cvt_to_utf16(dir.file("missing.cgm"))}, 1});
    c->OpenFileDialog();
    // At least three, not exactly three, which leaves room for a message about the file that does
    // not exist.
    ASSERT_GE(ui.texts.size(), 3u);
    EXPECT_NE(ui.texts[1].find(u"cropped"), std::u16string::npos);
    EXPECT_NE(ui.texts[2].find(u"modified CGM"), std::u16string::npos);
    // Answering No still drops the cropped file's name, so the question does not come back for it.
    EXPECT_TRUE(c->m_strCroppedFile.empty());
}

TEST(QelvonDialogRules, PicturePropertiesText) {
    QelvonPictureFacts f;
    f.file_name = u"a.cgm";
    f.x1 = 0, f.y1 = 0, f.x2 = 200, f.y2 = 100;
    f.scale = 0.5;
    f.description = u"desc";
    const std::u16string t = qelvon_picture_properties_text(f);
    // The extent is 200 by 100 units at 0.5 mm each, so 100 by 50 mm; divided by 25.4 that is 3.94
    // by 1.97 inches after rounding.
    EXPECT_NE(t.find(u"Width: 100.00 mm  3.94 inches\nHeight: 50.00 mm  1.97 inches"), std::u16string::npos);
    // The second corner is printed before the first.
    EXPECT_NE(t.find(u"Vdc Extents (vdc): 200.000000, 100.000000 \t0.000000, 0.000000"),
              std::u16string::npos);
    EXPECT_NE(t.find(u"Scale factor (mm/vdc): 0.500000\n\nDescription:\n\tdesc"), std::u16string::npos);
}

TEST_F(QelvonCommandsTest, TiffPropertiesAgreeWithLibtiff) {
    if (!std::filesystem::exists(kTiff)) GTEST_SKIP() << "missing the corpus file " << kTiff;
    show();
    ASSERT_EQ(open(kTiff), COM_S_OK);
    // The expected values come from libtiff directly, so the dialog is checked against an
    // independent reading of the same file.
    TIFF* tif = TIFFOpen(kTiff.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 0, spp = 1;
    char* software = nullptr;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    // The samples tag may be left out of a TIFF; the defaulted call then supplies 1, which keeps
    // the product below right.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_SOFTWARE, &software);
    // A zero return means the file has no such tag, and then the dialog has to say "(defaulted)".
    const bool has_res = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 0;
    const std::string expected = "Width: " + std::to_string(w) + " pixels";
    const std::string height = "Height " + std::to_string(h) + " pixels";
    // software points into memory owned by the TIFF handle, so the string has to be built before
    // TIFFClose. One 8-bit sample gives 8 bits per pixel.
    const std::string bits = "Bits per pixel: " + std::to_string(bps * spp) + "\nSoftware=" + software;
    TIFFClose(tif);
    // The script runs inside the dialogs(33) call below, so capturing locals by reference is fine.
    // Returning 1 closes the dialog as accepted.
    ui.dialog_scripts.push_back([&](QDialog* d) {
        const std::string text = child<QLabel>(d, "PropertiesText")->text().toStdString();
        EXPECT_NE(text.find("File name: " + kTiff + "\ntype: TIFF"), std::string::npos);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_NE(text.find(height), std::string::npos) << text;
        EXPECT_NE(text.find(bits), std::string::npos) << text;
        // Comparing two booleans checks both directions: the word must appear without a resolution
        // tag and must not appear with one.
        EXPECT_EQ(text.find("(defaulted)") != std::string::npos, !has_res) << text;
        return 1;
    });
    EXPECT_TRUE(dialogs(33).as_bool());
    EXPECT_EQ(ui.dialogs, std::vector<std::string>{"PictureProperties"});
}

TEST(QelvonDialogRules, ColorManagement) {
    // For a TIFF the stored conversion 3 is not offered, so the choice starts at 0; only
    // conversions 0 and 1 are enabled, and no media option is.
    QelvonColorChoice c = qelvon_color_start(3, 1, 0, true);
    EXPECT_EQ(c.convert, 0);
    QelvonColorEnabled e = qelvon_color_enabled(c);
    EXPECT_EQ(e.convert, (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(e.media, (std::array<bool, 3>{false, false, false}));
    // Mono 2 forces media 2 although 0 was stored, and locks all four conversions. Setting mono to
    // 1 below unlocks them.
    c = qelvon_color_start(2, 0, 2, false);
    EXPECT_EQ(c.media, 2);
    e = qelvon_color_enabled(c);
    EXPECT_EQ(e.convert, (std::array<bool, 4>{false, false, false, false}));
    c.mono = 1;
    e = qelvon_color_enabled(c);
    EXPECT_EQ(e.convert, (std::array<bool, 4>{true, true, true, true}));
    // Values outside the range, such as 9, fall back to 0.
    EXPECT_EQ(qelvon_color_start(9, -4, 7, false).convert, 0);
}

TEST_F(QelvonCommandsTest, ColorManagementDialogStoresOrKeeps) {
    if (!std::filesystem::exists(kTiff)) GTEST_SKIP() << "missing the corpus file " << kTiff;
    show();
    ASSERT_EQ(open(kTiff), COM_S_OK);
    CQelvonApp& app = qelvon_app();
    app.ColorConv = 3, app.MediaColor = 1, app.Mono = 0;
    // Cancel keeps all.
    EXPECT_FALSE(dialogs(30).as_bool());
    EXPECT_EQ(app.ColorConv, 3);
    // A TIFF opens on "None" with the options disabled; OK stores 0.
    ui.dialog_scripts.push_back([](QDialog* d) {
        EXPECT_TRUE(child<QRadioButton>(d, "Convert0")->isChecked());
        EXPECT_FALSE(child<QRadioButton>(d, "Convert3")->isEnabled());
        EXPECT_FALSE(child<QRadioButton>(d, "Media1")->isEnabled());
        EXPECT_TRUE(child<QRadioButton>(d, "Convert1")->isEnabled());
        return 1;
    });
    EXPECT_TRUE(dialogs(30).as_bool());
    EXPECT_EQ(app.ColorConv, 0);
    // Optimise for black and white printing: White, and the rest disabled.
    c->m_bTiff = 0;
    ui.dialog_scripts.push_back([](QDialog* d) {
        // click() emits clicked as a user's press does; setChecked() would not, and the linked
        // choices might not follow.
        child<QRadioButton>(d, "Mono2")->click();
        EXPECT_TRUE(child<QRadioButton>(d, "Media2")->isChecked());
        EXPECT_FALSE(child<QRadioButton>(d, "Convert0")->isEnabled());
        return 1;
    });
    EXPECT_TRUE(dialogs(30).as_bool());
    EXPECT_EQ(app.Mono, 2);
    EXPECT_EQ(app.MediaColor, 2);
}

TEST_F(QelvonCommandsTest, ReverseVideoDrawsABlackBackground) {
    if (!std::filesystem::exists(kCgm)) GTEST_SKIP() << "missing " << kCgm;
    show(200, 150);
    ASSERT_EQ(open(kCgm), COM_S_OK);
    // These options live in the application object, not the control, so the starting point is
    // fixed here.
    qelvon_app().ColorConv = 0, qelvon_app().Mono = 0;
    // The share of white pixels inside the picture, before and after.
    auto white_share = [&] {
        gdi_dc* dc = paint();
        // Both corners of the extent are mapped to pixels. Either may end up lower or further
        // left, so the scan below sorts them with min and max.
        const QelvonPoint a =
            c->VdcPointToClient(static_cast<float>(c->m_extent.x1), static_cast<float>(c->m_extent.y1));
        const QelvonPoint b =
            c->VdcPointToClient(static_cast<float>(c->m_extent.x2), static_cast<float>(c->m_extent.y2));
        int white = 0, all = 0;
        // Two pixels are cut from each side to keep edges out, and the limits are clamped to the
        // 200 by 150 window. Corners at y 10 and 140 give rows 12 to 137.
        for (int y = std::max(0, std::min(a.y, b.y) + 2); y < std::min(150, std::max(a.y, b.y) - 2); ++y)
            for (int x = std::max(0, std::min(a.x, b.x) + 2); x < std::min(200, std::max(a.x, b.x) - 2);
                 ++x, ++all)
                if (dc && gdi_get_pixel(dc, x, y) == gdi_rgb(255, 255, 255)) ++white;
        // An empty scan gives -1, which cannot pass the check on the first share.
        return all ? double(white) / all : -1.0;
    };
    const double before = white_share();
    ui.dialog_scripts.push_back([](QDialog* d) {
        child<QRadioButton>(d, "Convert1")->click();
        return 1;
    });
    ASSERT_EQ(c->ShowColorManagement(), 1);
    const double after = white_share();
    // The picture must be mostly white at first, or the drop would prove nothing.
    EXPECT_GT(before, 0.5);
    EXPECT_LT(after, 0.3) << before;  // the dark drawing turned light
}

TEST(QelvonDialogRules, LayerRowsByName) {
    const std::vector<LAYERINFO> layers = {{u"a", u""}, {u"b", u""}, {u"c", u""}, {u"d", u""}};
    // Fewer records than layers, names out of order.
    std::vector<LAYERVIS> vis = {{u"c", 0}, {u"a", 1}};
    // States follow the layer order and match records by name. "b" and "d" have no record and
    // count as On; only "c" is recorded as hidden.
    EXPECT_EQ(qelvon_layer_states(layers, vis), (std::vector<std::u16string>{u"On", u"On", u"Off", u"On"}));
    // Existing records are updated where they stand, so "c" stays first and turns visible while
    // "a" is hidden. Layers without a record are then appended in layer order, "b" before "d".
    qelvon_apply_layer_states(layers, {u"Off", u"Off", u"On", u"On"}, &vis);
    ASSERT_EQ(vis.size(), 4u);
    EXPECT_EQ(vis[0].name, u"c");
    EXPECT_EQ(vis[0].visible, 1);
    EXPECT_EQ(vis[1].visible, 0);
    // "b" (row 1, below the record count) keeps the user's choice.
    EXPECT_EQ(vis[2].name, u"b");
    EXPECT_EQ(vis[2].visible, 0);
    EXPECT_EQ(vis[3].name, u"d");
}

TEST_F(QelvonCommandsTest, LayersDialogTogglesARow) {
    show();
    // The layers are planted with no visibility records, so both rows start as On.
    c->m_pAppStructures->m_layers = {{u"walls", u"outer"}, {u"text", u"labels"}};
    ui.dialog_scripts.push_back([](QDialog* d) {
        auto* list = child<QTreeWidget>(d, "LayerList");
        EXPECT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("labels"));
        // The signal is emitted directly, with no mouse event; the dialog's handler flips row 1
        // from On to Off.
        Q_EMIT list->itemClicked(list->topLevelItem(1), 0);
        return 1;
    });
    EXPECT_TRUE(dialogs(36).as_bool());
    ASSERT_EQ(c->m_pAppStructures->m_layerVis.size(), 2u);
    EXPECT_EQ(c->m_pAppStructures->m_layerVis[1].visible, 0);
    // Cancel changes nothing.
    dialogs(36);
    EXPECT_EQ(c->m_pAppStructures->m_layerVis[1].visible, 0);
}

TEST_F(QelvonCommandsTest, SelectPageAboutAndMessageWindow) {
    show();
    struct Case {
        const char* typed;
        std::int32_t picture;
    };
    // The rows build on each other. " 7 " is trimmed and sets 7; 99999999999 does not fit in 32
    // bits and "x" is no number, so both leave 7 in place.
    for (const Case& k : {Case{"3", 3}, Case{" 7 ", 7}, Case{"99999999999", 7}, Case{"x", 7}}) {
        ui.dialog_scripts.push_back([&](QDialog* d) {
            child<QLineEdit>(d, "PictureNumber")->setText(QString::fromUtf8(k.typed));
            return 1;
        });
        c->OnCommand(32834);
        EXPECT_EQ(c->m_nPicture, k.picture) << k.typed;
    }
    std::string caption;
    ui.dialog_scripts.push_back([&](QDialog* d) {
        caption = d->windowTitle().toStdString();
        return 1;
    });
    c->OnCommand(57664);
    EXPECT_EQ(caption, QString::fromStdU16String(qelvon_about_caption()).toStdString());
    // rfind with position 0 tests only the start, so this is a prefix check that leaves the
    // version open.
    EXPECT_EQ(caption.rfind("Dunmerra Log Viewer v", 0), 0u);
    auto* message = new CMessage(top.get(), u"Printing...");
    // The window shows itself on construction; the test never calls show() on it.
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
              QStringLiteral("Printing..."));
    delete message;
    // Markups wait for their editor: nothing done, Dialogs(31) answers 0.
    EXPECT_FALSE(dialogs(31).as_bool());
    // Starts at 5 so that the 0 below proves the output was written even though the call returns
    // -1.
    std::int32_t count = 5;
    EXPECT_EQ(c->CountMarkups(&count), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(QelvonCommandsTest, LayersSwitchedOffAreNotDrawn) {
    const std::string path = (std::string(LUMBREL_CORPUS_DIR) + "/jcgm/utf16-japanese-v10.cgm");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "missing the corpus file " << path;
    show(300, 300);
    ASSERT_EQ(open(path), COM_S_OK);
    auto inked = [&] {
        gdi_dc* dc = paint();
        int n = 0;
        // Every second pixel in both directions is enough: 150 by 150 samples. With no device
        // context the count stays 0.
        for (int y = 0; dc && y < 300; y += 2)
            for (int x = 0; x < 300; x += 2)
                if (gdi_get_pixel(dc, x, y) != gdi_rgb(255, 255, 255)) ++n;
        return n;
    };
    const int before = inked();
    // Without layers the script below would click nothing.
    ASSERT_FALSE(c->m_pAppStructures->m_layers.empty());
    ui.dialog_scripts.push_back([](QDialog* d) {
        auto* list = child<QTreeWidget>(d, "LayerList");
        // One click per row turns each layer from On to Off.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            Q_EMIT list->itemClicked(list->topLevelItem(i), 0);
        return 1;
    });
    c->OnCommand(32867);
    for (const LAYERVIS& v : c->m_pAppStructures->m_layerVis) EXPECT_EQ(v.visible, 0);
    // Less ink is required, not none, since content outside the layers may still be drawn.
    EXPECT_LT(inked(), before);
}
