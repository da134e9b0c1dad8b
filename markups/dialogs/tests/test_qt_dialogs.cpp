// The markup dialogs on the offscreen platform: their controls, ranges and
// defaults, their rules, the service through the UI seam, and the symbols
// palette. Each dialog is grabbed whole and its picture saved as PNG into a
// private folder that is removed again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "markups/dialogs/markup_qt_dialogs.h"
#include "markups/testing/fake_host.h"
#include "platform/ui/ui_message.h"
#include "tests/support/tmpdir.h"

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        CSymbolsDlg::ClosePalette();
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[24] = "markups_dialogs_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

template <typename W>
W* find(QWidget* d, const char* name) {
    W* w = d->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The dialog paints whole and its picture can be saved; nothing is left
// behind.
void grab(QDialog* d) {
    d->adjustSize();
    const QPixmap shot = d->grab();
    const std::string name = "markup-dialog-" + d->objectName().toStdString() + ".png";
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_EQ(shot.deviceIndependentSize().toSize(), d->size()) << name;
    TestDir dir;
    EXPECT_TRUE(shot.save(QString::fromStdString(dir.file(name)))) << name;
}

// The scripted backend for one test.
struct Scripted {
    ui_scripted_backend ui;
    Scripted() { ui_set_backend(&ui); }
    ~Scripted() { ui_set_backend(nullptr); }
};

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

TEST(MarkupQtDialogs, LineAttributes) {
    Scripted s;
    MarkupLineAttrValues v;
    v.line_color = 0x0000FF;
    v.line_width = 3;
    v.line_type = 6;
    v.arrow_type = 2;
    CLineAttrDlg d(v, nullptr);
    EXPECT_EQ(d.property("template").toInt(), 316);
    EXPECT_EQ(d.windowTitle(), "Line Attributes");
    auto* spin = find<QSpinBox>(&d, "116");
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 20);
    auto* types = find<QComboBox>(&d, "711");
    auto* arrows = find<QComboBox>(&d, "712");
    EXPECT_EQ(types->count(), 7);
    EXPECT_EQ(arrows->count(), 5);
    EXPECT_EQ(types->iconSize(), QSize(64, 15));
    // Line type 6 shows the seventh picture, the zig-zag.
    EXPECT_EQ(types->currentIndex(), 6);
    const QImage shown = types->itemIcon(types->currentIndex()).pixmap(64, 15).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              MarkupLineTypePicture(6).convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(MarkupLineTypePicture(6), MarkupLineTypePicture(5));
    EXPECT_TRUE(MarkupLineTypePicture(7).isNull());
    EXPECT_TRUE(MarkupArrowTypePicture(5).isNull());
    grab(&d);

    // Width 21 is refused and the dialog stays; 20 is taken.
    d.show();
    find<QLineEdit>(&d, "111")->setText("21");
    d.accept();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    ASSERT_EQ(s.ui.texts.size(), 1u);
    EXPECT_EQ(s.ui.texts[0], u"Please enter an integer between 1 and 20.");
    find<QLineEdit>(&d, "111")->setText("20");
    arrows->setCurrentIndex(4);
    s.ui.color_answers = {0x00FF00};
    find<QPushButton>(&d, "132")->click();
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.values().line_width, 20);
    EXPECT_EQ(d.values().arrow_type, 4);
    EXPECT_EQ(d.values().line_color, 0x00FF00u);

    // Defaults: no selection in either list.
    CLineAttrDlg blank(MarkupLineAttrValues{}, nullptr);
    EXPECT_EQ(find<QComboBox>(&blank, "711")->currentIndex(), -1);
}

TEST(MarkupQtDialogs, LineFillAndSymbolAndFormationTop) {
    Scripted s;
    MarkupLineFillAttrValues v;
    v.line_width = 2;
    v.fill = 1;
    CLineFillAttrDlg d(v, nullptr);
    EXPECT_EQ(d.property("template").toInt(), 180);
    EXPECT_TRUE(find<QCheckBox>(&d, "163")->isChecked());
    EXPECT_FALSE(find<QCheckBox>(&d, "165")->isChecked());
    EXPECT_EQ(find<QSpinBox>(&d, "116")->maximum(), 20);
    find<QPushButton>(&d, "162");
    grab(&d);
    find<QCheckBox>(&d, "165")->setChecked(true);
    d.accept();
    EXPECT_EQ(d.values().translucent, 1);
    EXPECT_EQ(d.values().fill, 1);

    CSymbolAttrDlg sym(MarkupSymbolAttrValues{}, nullptr);
    EXPECT_EQ(sym.windowTitle(), "Symbol Atrributes");
    EXPECT_FALSE(find<QCheckBox>(&sym, "150")->isChecked());
    grab(&sym);

    CFormationTopDlg top(MarkupFormationTopValues{}, nullptr);
    EXPECT_EQ(top.windowTitle(), "Formation Top Properties");
    find<QLineEdit>(&top, "619")->setText("Brent");
    find<QLineEdit>(&top, "620")->setText("2450");
    find<QLineEdit>(&top, "621")->setText("2301");
    grab(&top);
    EXPECT_EQ(top.values().name, u"Brent");
    EXPECT_EQ(top.values().measured_depth, u"2450");
    EXPECT_EQ(top.values().vertical_depth, u"2301");
}

TEST(MarkupQtDialogs, TextDialogRules) {
    Scripted s;
    MarkupTextValues v;
    v.size = u"30";
    v.text = u"Casing shoe";
    v.line_only = 1;
    CTextDlg d(v, nullptr);
    EXPECT_EQ(d.property("template").toInt(), 199);
    // Size 30 is appended and selected.
    auto* sizes = find<QComboBox>(&d, "191");
    EXPECT_EQ(sizes->count(), 15);
    EXPECT_EQ(sizes->itemText(14), "30");
    EXPECT_EQ(sizes->currentIndex(), 14);
    EXPECT_EQ(find<QPlainTextEdit>(&d, "176")->toPlainText(), "Casing shoe");
    for (const QString& f : items(find<QComboBox>(&d, "149"))) EXPECT_FALSE(f.startsWith('@'));
    // A face the screen does not list stays the text's face.
    MarkupTextValues odd;
    odd.face = u"No Such Face 42";
    CTextDlg other(odd, nullptr);
    EXPECT_EQ(find<QComboBox>(&other, "149")->currentText(), "No Such Face 42");
    EXPECT_EQ(find<QSpinBox>(&d, "116")->minimum(), 1);
    EXPECT_EQ(find<QLineEdit>(&d, "111")->text(), "2");  // the default line width
    EXPECT_EQ(find<QLineEdit>(&d, "710")->text(), "0");
    // Arrow turns Line only off.
    auto* line_only = find<QCheckBox>(&d, "167");
    auto* arrow = find<QCheckBox>(&d, "168");
    EXPECT_TRUE(line_only->isChecked());
    arrow->click();
    EXPECT_TRUE(arrow->isChecked());
    EXPECT_FALSE(line_only->isChecked());
    // Rectangle and Circle toggle each other.
    auto* rectangle = find<QCheckBox>(&d, "113");
    auto* circle = find<QCheckBox>(&d, "115");
    rectangle->click();
    EXPECT_TRUE(rectangle->isChecked());
    EXPECT_FALSE(circle->isChecked());
    circle->click();
    EXPECT_TRUE(circle->isChecked());
    EXPECT_FALSE(rectangle->isChecked());
    circle->click();
    EXPECT_FALSE(circle->isChecked());
    EXPECT_TRUE(rectangle->isChecked());
    find<QToolButton>(&d, "195")->click();
    find<QToolButton>(&d, "200")->click();
    find<QToolButton>(&d, "192");
    grab(&d);
    // Rotation above 360 is refused.
    d.show();
    find<QLineEdit>(&d, "710")->setText("361");
    d.accept();
    EXPECT_TRUE(d.isVisible());
    find<QLineEdit>(&d, "710")->setText("45");
    d.accept();
    EXPECT_FALSE(d.isVisible());
    const MarkupTextValues out = d.values();
    EXPECT_EQ(out.bold, 1);
    EXPECT_EQ(out.justification, 2);
    EXPECT_EQ(out.rotation, 45);
    EXPECT_EQ(out.arrow, 1);
    EXPECT_EQ(out.line_only, 0);
    EXPECT_EQ(out.rectangle, 1);
    EXPECT_EQ(out.circle, 0);
    EXPECT_EQ(out.size, u"30");
    EXPECT_EQ(out.background_color, 0x00FFFFFFu);
}

TEST(MarkupQtDialogs, StampDialogThroughTheService) {
    Scripted s;
    MarkupQtDialogs service;
    MarkupTextStampValues v;
    v.face = u"Courier New";  // the stamp dialog always starts at "Arial"
    v.size = u"24";
    std::u16string user;
    s.ui.dialog_scripts.push_back([](QDialog* d) {
        EXPECT_EQ(d->property("template").toInt(), 311);
        auto* faces = d->findChild<QComboBox*>("149");
        EXPECT_EQ(faces->currentText(), "Arial");
        EXPECT_EQ(items(faces), (QStringList{"Arial", "Courier New", "Times New Roman"}));
        auto* stamps = d->findChild<QComboBox*>("152");
        EXPECT_EQ(stamps->count(), 5);
        EXPECT_EQ(stamps->currentText(), "Approved");
        EXPECT_FALSE(d->findChild<QCheckBox*>("171")->isChecked());
        grab(d);
        stamps->lineEdit()->clear();
        QTest::keyClicks(stamps->lineEdit(), "Checked by QA");
        d->findChild<QCheckBox*>("153")->setChecked(true);
        d->accept();
        return d->result();
    });
    ASSERT_TRUE(service.TextStamp(v, user));
    EXPECT_EQ(v.stamp, u"Checked by QA");
    EXPECT_EQ(v.face, u"Arial");
    EXPECT_EQ(v.date, 1);
    EXPECT_EQ(user, u"Checked by QA");
    // The next stamp dialog lists it after the five defaults, with the current stamp selected.
    s.ui.dialog_scripts.push_back([](QDialog* d) {
        auto* stamps = d->findChild<QComboBox*>("152");
        EXPECT_EQ(stamps->count(), 6);
        EXPECT_EQ(stamps->itemText(5), "Checked by QA");
        EXPECT_EQ(stamps->currentIndex(), 5);
        stamps->setCurrentIndex(1);
        Q_EMIT stamps->activated(1);
        d->accept();
        return d->result();
    });
    ASSERT_TRUE(service.TextStamp(v, user));
    EXPECT_EQ(v.stamp, u"Confidential");
    EXPECT_EQ(user, u"Checked by QA");
    // Cancel changes nothing.
    v.stamp = u"Approved";
    EXPECT_FALSE(service.TextStamp(v, user));
    EXPECT_EQ(v.stamp, u"Approved");
    EXPECT_EQ(s.ui.dialogs, (std::vector<std::string>{"CTextStampDlg", "CTextStampDlg", "CTextStampDlg"}));
}

TEST(MarkupQtDialogs, HyperlinkDialog) {
    Scripted s;
    MarkupHyperlinkValues v;
    v.id = u"hotspot1";
    v.name = u"name1";
    v.document_path = u"/data/plots/a.cgm";
    v.fragment_object = u"valve";
    CHyperlinkPropertiesDlg d(v, nullptr);
    EXPECT_EQ(d.property("template").toInt(), 280);
    auto* behaviour = find<QComboBox>(&d, "145");
    EXPECT_EQ(items(behaviour), (QStringList{"new window", "same window"}));
    EXPECT_EQ(behaviour->currentIndex(), 0);
    EXPECT_EQ(find<QLineEdit>(&d, "141")->text(), "hotspot1");
    EXPECT_EQ(find<QLineEdit>(&d, "140")->text(), "name1");
    grab(&d);
    // Browse: the link from the document's folder.
    s.ui.open_answers.push_back({{u"/data/other/c.cgm"}, 1});
    find<QPushButton>(&d, "143")->click();
    ASSERT_EQ(s.ui.open_requests.size(), 1u);
    EXPECT_EQ(s.ui.open_requests[0].caption, u"Link");
    EXPECT_EQ(find<QLineEdit>(&d, "137")->text(), "../other/c.cgm");
    behaviour->setCurrentIndex(1);
    // An empty screen tip takes the URL on OK.
    d.accept();
    EXPECT_EQ(d.values().url, u"../other/c.cgm");
    EXPECT_EQ(d.values().screen_tip, u"../other/c.cgm");
    EXPECT_EQ(d.values().viewer_behaviour, u"_replace");
    EXPECT_EQ(d.values().fragment_object, u"valve");
    EXPECT_EQ(find<QLineEdit>(&d, "142")->text(), "../other/c.cgm");
}

// The arrows of the width and precision fields step from a number typed in
// the field, not from the arrows' own last value; a number beyond the range
// steps from the range's end nearest to it.
TEST(MarkupQtDialogs, ArrowsStepFromATypedNumber) {
    Scripted s;
    MarkupLineAttrValues lv;
    lv.line_width = 3;
    CLineAttrDlg line(lv, nullptr);
    MarkupMeasurementValues mv;
    CMeasurementSettings measure(mv, nullptr);
    const struct {
        QDialog* dialog;
        const char *edit, *spin;
        const char* typed;
        int step;
        const char* after;
    } cases[] = {{&line, "111", "116", "7", 1, "8"},
                 {&line, "111", "116", "50", -1, "19"},
                 {&line, "111", "116", "0", 1, "2"},
                 {&measure, "726", "725", "2", 1, "3"},
                 {&measure, "726", "725", "99", -1, "9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        auto* edit = find<QLineEdit>(c.dialog, c.edit);
        auto* spin = find<QSpinBox>(c.dialog, c.spin);
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.typed);
        spin->stepBy(c.step);
        EXPECT_EQ(edit->text(), c.after);
    }
}

TEST(MarkupQtDialogs, MeasurementSettings) {
    Scripted s;
    MarkupMeasurementValues v;
    CMeasurementSettings d(v, nullptr);
    EXPECT_EQ(d.property("template").toInt(), 378);
    EXPECT_EQ(items(find<QComboBox>(&d, "655")),
              (QStringList{"mm", "cm", "meters", "km", "inches", "feet", "miles"}));
    EXPECT_EQ(items(find<QComboBox>(&d, "657")),
              (QStringList{"mm", "cm", "meters", "km", "inches", "feet", "miles", "cubits"}));
    EXPECT_EQ(find<QLineEdit>(&d, "726")->text(), "5");  // precision 5 at construction
    EXPECT_EQ(find<QSpinBox>(&d, "725")->maximum(), 10);
    EXPECT_FALSE(find<QCheckBox>(&d, "660")->isChecked());
    EXPECT_FALSE(find<QCheckBox>(&d, "661")->isChecked());
    grab(&d);
    d.show();
    // A first value of 0 is refused (it would divide by zero), as is precision 11.
    d.accept();
    EXPECT_TRUE(d.isVisible());
    find<QLineEdit>(&d, "656")->setText("1");
    find<QComboBox>(&d, "655")->setCurrentIndex(4);
    find<QLineEdit>(&d, "658")->setText("100");
    find<QComboBox>(&d, "657")->setCurrentIndex(5);
    find<QLineEdit>(&d, "726")->setText("11");
    d.accept();
    EXPECT_TRUE(d.isVisible());
    find<QLineEdit>(&d, "726")->setText("0");
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(s.ui.texts.size(), 2u);
    EXPECT_NEAR(d.values().factor, 100 / 25.4, 1e-5);
    EXPECT_EQ(d.values().second_unit, u"feet");
    EXPECT_EQ(d.values().precision, 0);
}

TEST(MarkupQtDialogs, ChooseFont) {
    Scripted s;
    MarkupQtDialogs service;
    MarkupLogFont font;
    font.SetFace(u"Arial");
    font.height = -16;
    std::uint32_t colour = 0xFF;
    EXPECT_FALSE(service.ChooseFont(font, colour));  // cancelled
    FntLogFont chosen{};
    chosen.height = -20;
    chosen.weight = 700;
    const std::u16string face = u"Courier New";
    std::copy(face.begin(), face.end(), chosen.face_name);
    s.ui.font_answers.push_back({chosen, 0x00FF00});
    ASSERT_TRUE(service.ChooseFont(font, colour));
    EXPECT_EQ(font.Face(), u"Courier New");
    EXPECT_EQ(font.weight, 700);
    EXPECT_EQ(font.height, -20);
    EXPECT_EQ(colour, 0x00FF00u);
    ASSERT_EQ(s.ui.font_requests.size(), 2u);
    EXPECT_EQ(s.ui.font_requests[0].height, -16);
}

// The palette lists the symbols of the folder beside the control's library
// and hands a clicked one to the host.
TEST(MarkupQtDialogs, SymbolsPalette) {
    if (std::system("convert -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is missing";
    Scripted s;
    TestDir dir;
    const std::string folder = dir.file("Symbols");
    std::filesystem::create_directories(folder);
    const std::string commands[] = {
        "convert -size 32x32 xc:white -fill black -draw 'rectangle 8,8 23,23' -type truecolor BMP3:" +
            folder + "/valve.bmp",
        "convert -size 16x8 xc:gray -type truecolor BMP3:" + folder + "/pipe-t.bmp",
        "convert -size 16x16 xc:red " + folder + "/flag.ico",
        "convert -size 13x9 xc:white -fill black -draw 'point 3,3' -type bilevel BMP3:" + folder +
            "/mono.bmp",
        "convert -size 7x5 xc:blue -type truecolor BMP3:" + folder + "/odd.bmp",
    };
    for (const std::string& c : commands) ASSERT_EQ(std::system(c.c_str()), 0) << c;
    std::ofstream(folder + "/notes.txt") << "not a symbol";

    FakeMarkupHost host;
    host.module_directory = QString::fromStdString(dir.path().string()).toStdU16String();
    CSymbolsDlg::ClosePalette();
    CSymbolsDlg* palette = CSymbolsDlg::Open(&host, nullptr);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(CSymbolsDlg::Open(&host, nullptr), palette);  // one a process
    EXPECT_EQ(palette->property("template").toInt(), 285);
    auto* list = find<QListWidget>(palette, "169");
    EXPECT_EQ(list->iconSize(), QSize(48, 48));
    EXPECT_EQ(list->gridSize(), QSize(64, 88));
    QStringList labels;
    for (int i = 0; i < list->count(); ++i) labels << list->item(i)->text();
    EXPECT_EQ(labels, (QStringList{"flag", "mono", "odd", "pipe", "valve"}));
    auto* transparent = find<QCheckBox>(palette, "150");
    EXPECT_TRUE(transparent->isChecked());
    grab(palette);

    ASSERT_TRUE(palette->OnClickSymbol(3));  // pipe: tiled, as the file is
    ASSERT_TRUE(palette->OnClickSymbol(0));  // flag: an icon on white, 32 x 30
    transparent->setChecked(false);
    ASSERT_TRUE(palette->OnClickSymbol(2));  // odd: 7 x 5 as it is
    ASSERT_TRUE(palette->OnClickSymbol(1));  // mono
    ASSERT_EQ(host.symbol_picks.size(), 4u);
    EXPECT_TRUE(host.symbol_picks[0].tiled);
    EXPECT_EQ(host.symbol_picks[0].index, 3);
    EXPECT_TRUE(host.symbol_picks[0].transparent);
    EXPECT_EQ(host.symbol_picks[0].bitmap->width, 16);
    const MarkupBitmap& flag = *host.symbol_picks[1].bitmap;
    EXPECT_FALSE(host.symbol_picks[1].tiled);
    EXPECT_EQ(flag.width, 32);
    EXPECT_EQ(flag.height, 30);
    EXPECT_EQ(flag.bits[2], 255);  // red: B, G, R, 0
    EXPECT_EQ(flag.bits[0], 0);
    const MarkupBitmap& odd = *host.symbol_picks[2].bitmap;
    EXPECT_FALSE(host.symbol_picks[2].transparent);
    EXPECT_EQ(odd.width, 7);
    EXPECT_EQ(odd.height, 5);
    EXPECT_EQ(odd.row_bytes, 28);
    EXPECT_EQ(odd.bits.size(), 140u);
    EXPECT_EQ(odd.bits[0], 255);  // blue
    const MarkupBitmap& mono = *host.symbol_picks[3].bitmap;
    EXPECT_EQ(mono.width, 13);
    EXPECT_EQ(mono.bits[(3 * 13 + 3) * 4], 0);  // the black point
    EXPECT_EQ(mono.bits[0], 255);
    EXPECT_FALSE(palette->OnClickSymbol(9));
    EXPECT_TRUE(s.ui.texts.empty());

    // The folder gone: message 273 at the click, and at the next opening.
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(palette->OnClickSymbol(0));
    CSymbolsDlg::ClosePalette();
    EXPECT_EQ(CSymbolsDlg::Instance(), nullptr);
    palette = CSymbolsDlg::Open(&host, nullptr);
    EXPECT_EQ(find<QListWidget>(palette, "169")->count(), 0);
    EXPECT_EQ(s.ui.texts, (std::vector<std::u16string>{kMarkupNoSymbolsText, kMarkupNoSymbolsText}));
    CSymbolsDlg::ClosePalette();
}

// The symbols the build puts beside the control's library.
TEST(MarkupQtDialogs, BuiltSymbolsFolder) {
    bool found = false;
    const std::vector<MarkupSymbolFile> files = MarkupScanSymbols(LUMBREL_SYMBOLS_DIR, &found);
    EXPECT_TRUE(found);
    EXPECT_GE(files.size(), 2u);
    for (const MarkupSymbolFile& f : files) EXPECT_NE(CSymbolsDlg::LoadSymbol(f), nullptr) << f.path;
}

// The host's clipboard on the offscreen platform: the bytes under a MIME type, exactly.
TEST(MarkupQtDialogs, ClipboardAndDate) {
    const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x0A, 0x00};
    ASSERT_TRUE(MarkupQtSetClipboard(kMarkupClipboardMime, bytes));
    EXPECT_TRUE(MarkupQtClipboardHas("application/x-rovik"));
    EXPECT_FALSE(MarkupQtClipboardHas("image/emf"));
    EXPECT_EQ(MarkupQtClipboardData(kMarkupClipboardMime), bytes);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("application/x-rovik").size(), 10);
    ASSERT_TRUE(MarkupQtSetClipboard(kMarkupEmfMimeTypes[1], {7, 7}));
    EXPECT_FALSE(MarkupQtClipboardHas(kMarkupClipboardMime));
    EXPECT_EQ(MarkupQtClipboardData("image/emf"), (std::vector<std::uint8_t>{7, 7}));

    const MarkupLocalTime t{2009, 7, 3, 14, 5, 9};
    EXPECT_EQ(MarkupQtShortDate(t),
              QLocale::system().toString(QDate(2009, 7, 3), QLocale::ShortFormat).toStdU16String());
    const MarkupLocalTime now = MarkupQtLocalTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
}
