// Save As of the control: raster copies of a CGM drawn band by band, the
// dialog's logic, whole-file copies of TIFF documents, and saves that fail
// leaving the document as it was.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/dara_cvt.h"
#include "control/object/qelvon_ctrl.h"
#include "control/save/qelvon_copies.h"
#include "control/testing/qelvon_test_env.h"
#include "control/ui/qelvon_dialogs.h"
#include "control/ui/qelvon_save_dialog.h"
#include "interpreter/testing/cgm_builder.h"
#include "markups/editor/markup_tool.h"
#include "platform/com/com_dispatch.h"
#include "platform/emf/emf_reader.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"
#include "platform/shell/shell_memory.h"
#include "platform/shell/shell_save_target.h"
#include "platform/ui/ui_message.h"
#include "tests/support/vector_readback.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string here, not an error, so a comparison of two
// slurped files proves something once at least one of them is known to exist. Binary mode keeps
// the bytes exactly as they lie on disk.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the scripted dialog answers.
struct DialogAnswer {
    // An empty path makes the scripted dialog answer as a cancelled one would, and the save call
    // under test then returns an empty string as well.
    std::u16string path;
    // Counts from 1 in the order of the dialog's filter list. With the full Save As list that is 1
    // CGM, 2 TIFF, 3 FAX, 4 PNG, 5 JPEG, 6 PDF and 7 SVG.
    int filter = 1;
    int dpi = 0;  // 0: as offered
    // Zero keeps the compression the dialog arrived at. Other values are TIFF compression tag
    // numbers, for example 5 for LZW.
    int compression = 0;
    // Here -1 leaves the monochrome box as the dialog set it, since 0 is a real answer: box off.
    int mono = -1;
    // A copy of the dialog taken after its initialisation and before the answer changes it, so
    // tests can check what the user was offered, even when the dialog is then cancelled.
    CSaveAsDlg seen{u"", u"", u"", 0};
};
// Shared between a test, which fills it before a save, and scripted_dialog, which reads it during
// the save. SetUp replaces it with a fresh one. Within a test the values stay from one save to the
// next unless the test changes them.
DialogAnswer g_answer;

// Plays the user's part in the order a user would: the dialog initialises, its offer is recorded,
// the type is chosen, and then the options are set. The type has to come before the options
// because a type change resets some of them; choosing FAX, for instance, sets compression 4 and
// monochrome.
bool scripted_dialog(CSaveAsDlg& dlg) {
    dlg.OnInitDialog();
    g_answer.seen = dlg;
    if (g_answer.path.empty()) return false;
    const std::vector<std::u16string> texts = dlg.FilterTexts();
    // A list with a single type has nothing to switch, and an index outside the list leaves the
    // dialog's own choice. The filter counts from 1 while the vector counts from 0, hence the
    // subtraction.
    if (g_answer.filter >= 1 && g_answer.filter <= static_cast<int>(texts.size()) && texts.size() > 1)
        dlg.OnTypeChange(texts[static_cast<std::size_t>(g_answer.filter - 1)]);
    if (g_answer.dpi) dlg.m_nDpi = g_answer.dpi;
    if (g_answer.compression) dlg.m_nCompression = g_answer.compression;
    // OnMonochrome is told no wanted state, so it is called just when the wanted state differs
    // from the one the type change left.
    if (g_answer.mono >= 0 && g_answer.mono != dlg.m_bMono) dlg.OnMonochrome();
    // SaveAs, CopyViewToTiff and CopyToEmfFile read the chosen file from this member and treat an
    // empty one as a cancel, even if the dialog call returned true.
    dlg.m_strPathName = g_answer.path;
    return true;
}

// Filled by first_pass_hook with the path of the intermediate file, so that the test can look for
// that file again after the save.
std::string g_first_pass;
bool g_first_pass_existed = false;
// Existence has to be noted at the moment of the call: the test expects the file to be gone by the
// time SaveAs returns, when it could no longer tell a deleted file from one that was not made.
void first_pass_hook(const std::string& path) {
    g_first_pass = path;
    g_first_pass_existed = fs::exists(path);
}

// Reads a TIFF's first page as RGBA and a few tags.
struct TiffRead {
    std::uint32_t w = 0, h = 0;
    // Zero stands for a tag the file does not carry, since TIFFGetField leaves its argument
    // untouched then.
    std::uint16_t compression = 0, bits = 0, photometric = 0;
    std::string software;
    int pages = 0;
    // Row by row from the top left, w pixels a row, so pixel (x, y) is px[y * w + x]. The channels
    // are packed as libtiff does it, red in the low byte, and are taken out with TIFFGetR,
    // TIFFGetG and TIFFGetB.
    std::vector<std::uint32_t> px;
};
bool read_tiff(const std::string& path, TiffRead* r) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    // Points into memory that belongs to the open TIFF, so the text is copied into r->software
    // before TIFFClose.
    char* sw = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r->w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r->h);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r->compression);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r->bits);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r->photometric);
    if (TIFFGetField(t, TIFFTAG_SOFTWARE, &sw) && sw) r->software = sw;
    r->pages = TIFFNumberOfDirectories(t);
    r->px.resize(static_cast<std::size_t>(r->w) * r->h);
    // The orientation is asked for explicitly because libtiff's plain RGBA read puts the bottom
    // row first. The final 0 tells it to go on after a decoding error instead of stopping there.
    const bool ok = TIFFReadRGBAImageOriented(t, r->w, r->h, r->px.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    return ok;
}

// Draws pages whose position and number can be read from their colours. Red fills the left half,
// blue the bottom half, and green is 60 times the page index. Page 0 is thus red at top left,
// black at top right, magenta at bottom left and blue at bottom right; page 2 has green 120
// throughout.
bool write_rgb_tiff(const std::string& path, int pages, std::uint32_t w, std::uint32_t h) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    std::vector<std::uint8_t> row(w * 3);
    // TIFFWriteDirectory starts the next page with an empty set of tags, so size, depth,
    // compression and resolution are set again inside the loop.
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        // PackBits differs from the Deflate and LZW that the tests expect of rendered copies, so
        // finding it in an output shows that the pages were copied and not drawn anew.
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        // At 100 pixels per inch a 60 pixel page is 0.6 inch wide. The expected sizes in the tests
        // follow from this: saved at 50 dpi the page becomes 1 + trunc(50 * 0.6) = 31 pixels wide.
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                row[x * 3] = static_cast<std::uint8_t>(x < w / 2 ? 255 : 0);
                row[x * 3 + 1] = static_cast<std::uint8_t>(p * 60);
                row[x * 3 + 2] = static_cast<std::uint8_t>(y < h / 2 ? 0 : 255);
            }
            if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return false;
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

// Gives the share of pixels, from 0 to 1, in which one of the three low bytes is off by more than
// the tolerance; the top byte, alpha, is not compared. Pictures of unequal size or without pixels
// give 1.0, so a test asking for a small share fails on them instead of passing by accident.
double differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int tolerance) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((a[i] >> s) & 0xFF) - static_cast<int>((b[i] >> s) & 0xFF)) >
                tolerance) {
                ++bad;
                // One channel out of tolerance is enough. Leaving the channel loop here keeps a
                // pixel from being counted up to three times, which could push the share above 1.
                break;
            }
    return static_cast<double>(bad) / static_cast<double>(a.size());
}

class QelvonSaveTest : public QelvonTest {
protected:
    // The application object, the dialog hook and the message backend are shared by the whole
    // process, so they are put into a known state before a test runs.
    void SetUp() override {
        QelvonTest::SetUp();
        qelvon_module_start();
        fs::create_directories(docs);
        // SaveAs stores the last format in this field. A value outside 2 to 7 makes it choose by
        // the document, so the outcome does not depend on which test ran before.
        qelvon_app().save_as_filter = -1;
        // Message boxes now go to the scripted backend, which keeps them in ui.texts as the
        // caption, a colon and the text. Tests count them as well as read them.
        ui_set_backend(&ui);
        qelvon_set_save_dialog(scripted_dialog);
        g_answer = DialogAnswer{};
    }
    // Takes back the process-wide hooks, band budget and fault setting, also when a test stopped
    // half way, so that they do not reach the next test.
    void TearDown() override {
        qelvon_set_save_dialog(nullptr);
        qelvon_set_first_pass_hook(nullptr);
        qelvon_set_band_budget(0);
        save_set_fault(SaveFault::kNone);
        ui_set_backend(nullptr);
        // The control was activated inside the window top, so it is released before that window is
        // destroyed.
        c.reset();
        top.reset();
        QelvonTest::TearDown();
    }
    // May be called several times in a test. Assigning c first lets go of the fixture's hold on
    // the previous control before the window it was placed in is replaced.
    void open(const std::string& path, int w = 200, int h = 150) {
        c = com_ptr<CQelvonCtrl>(new CQelvonCtrl(), false);
        c->init_new();
        top = std::make_unique<QWidget>();
        top->resize(w, h);
        c->activate(reinterpret_cast<std::uintptr_t>(top.get()), {0, 0, w, h});
        std::u16string error;
        // A fatal failure here returns from open and not from the calling test, which goes on with
        // a control that has no document. The first failure reported is then the one to look at.
        ASSERT_EQ(c->LoadFile(cvt_to_utf16(path), &error), 0) << cvt_to_utf8(error);
    }
    std::string docs = dir.file("docs");
    // Must stay below docs, because members are initialised in the order they are declared and
    // this one reads docs. SaveAs without a prompt then writes into the test's own folder instead
    // of the user's documents folder; the folder itself is made in SetUp.
    ScopedEnv docs_env{"XDG_DOCUMENTS_DIR", docs};
    ui_scripted_backend ui;
    com_ptr<CQelvonCtrl> c;
    std::unique_ptr<QWidget> top;
};

// This sample belongs to the source tree. A test that may leave files beside its document copies
// it into its own folder first.
const std::string kShapes = (std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.cgm");

}  // namespace

// Works on the dialog object alone, with no window and no control, so it covers the rules that
// link file type, extension and options.
TEST(QelvonSaveDialog, InitialisationAndTypeChanges) {
    const std::u16string all =
        u"CGM Files (*.cgm)|*.cgm|TIFF Files (*.tif;*.tiff)|*.tif;*.tiff|FAX Files (*.tif)|*.tif|"
        u"PNG Files (*.png)|*.png|JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|"
        u"PDF document (*.pdf)|*.pdf|SVG drawing (*.svg)|*.svg||";
    // The last argument is the starting filter, here 2 for TIFF. SaveAs passes the remembered
    // format in the same place.
    CSaveAsDlg dlg(u"tif", u"/d/plan_1.tif", all, 2);
    // The monochrome default moves Group4 to the front of the compressions and selects it, tag
    // value 4, but it does not tick the monochrome box, as the checks below confirm.
    dlg.m_bMonoDefault = 1;
    dlg.m_nDpi = 120;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.m_compressionItems.front(), u"Group4");
    EXPECT_EQ(dlg.m_nCompression, 4);
    // The document's own resolution is offered as the last entry of the list.
    EXPECT_EQ(dlg.m_resolutionItems.back(), u"120");
    EXPECT_TRUE(dlg.m_compressionEnabled && dlg.m_resolutionEnabled && dlg.m_monoEnabled);
    EXPECT_EQ(dlg.m_bMono, 0);
    struct Row {
        const char16_t* type;
        int index;
        const char16_t* ext;
        int mono;
        bool comp, res, monobox;
    } rows[] = {
        {u"FAX Files (*.tif)", 3, u"tif", 1, false, false, false},
        {u"PNG Files (*.png)", 4, u"png", 0, false, true, true},
        {u"JPEG Files (*.jpg;*.jpeg)", 5, u"jpg", 0, false, true, false},
        {u"CGM Files (*.cgm)", 1, u"cgm", 0, false, false, false},
        {u"TIFF Files (*.tif;*.tiff)", 2, u"tif", 0, true, true, true},
        {u"PDF document (*.pdf)", 6, u"pdf", 0, false, true, false},
        {u"SVG drawing (*.svg)", 7, u"svg", 0, false, true, false},
    };
    // The rows run on one and the same dialog, so their order matters: PNG straight after FAX
    // shows that monochrome is switched off again, and TIFF after CGM shows that the disabled
    // controls come back.
    for (const Row& r : rows) {
        dlg.OnTypeChange(r.type);
        EXPECT_EQ(dlg.m_nFilterIndex, r.index);
        EXPECT_EQ(dlg.m_strDefExt, r.ext);
        EXPECT_EQ(dlg.m_bMono, r.mono) << r.index;
        EXPECT_EQ(dlg.m_compressionEnabled, r.comp) << r.index;
        EXPECT_EQ(dlg.m_resolutionEnabled, r.res) << r.index;
        EXPECT_EQ(dlg.m_monoEnabled, r.monobox) << r.index;
        // Just the extension of the proposed name follows the type. The folder and the number are
        // kept, so /d/plan_1.tif becomes /d/plan_1.png when PNG is chosen.
        EXPECT_EQ(dlg.m_strFileName, std::u16string(u"/d/plan_1.") + r.ext);
        // FAX fixes both options itself, Group 4 and 200 dpi, which is why its three controls are
        // disabled.
        if (r.index == 3) {
            EXPECT_EQ(dlg.m_nCompression, 4);
            EXPECT_EQ(dlg.m_resolutionItems[static_cast<std::size_t>(dlg.m_resolutionSel)], u"200");
        }
    }
    dlg.OnSelchangeCompression(u"Packbits");
    // 32773 is the TIFF tag value of PackBits; the dialog turns the chosen text into the number
    // that is written to the file.
    EXPECT_EQ(dlg.m_nCompression, 32773);
    dlg.OnEditchangeResolution(u"600");
    EXPECT_EQ(dlg.m_nDpi, 600);
    // The default format.
    EXPECT_EQ(qelvon_default_save_format(-1, false), 1);
    // A remembered format counts from 2 to 7. Otherwise the document decides: -1 gives 2 for a
    // TIFF and 1 for a CGM document. A remembered 1 falls under the same rule, so after a CGM save
    // a TIFF document still starts on TIFF.
    EXPECT_EQ(qelvon_default_save_format(-1, true), 2);
    // Inside the range the remembered format wins whatever the document is, here FAX for a CGM.
    EXPECT_EQ(qelvon_default_save_format(3, false), 3);
    EXPECT_EQ(qelvon_default_save_format(6, true), 6);
}

// Saves without a prompt and checks the result against the control's own drawing on an image
// device of the same size and resolution. That ties the raster writer to what the screen shows
// without keeping a reference picture.
TEST_F(QelvonSaveTest, PngTiffAndJpegOfACgmIntoTheDocumentsFolder) {
    open(kShapes);
    // The extent is in the picture's own units and m_dScale gives millimetres per unit. The
    // absolute value is needed because an extent may run in either direction.
    const double width_mm = std::fabs(c->m_extent.x1 - c->m_extent.x2) * c->m_dScale;
    const double height_mm = std::fabs(c->m_extent.y1 - c->m_extent.y2) * c->m_dScale;
    const std::u16string png = c->SaveAs(false, true, 2);
    EXPECT_EQ(png, cvt_to_utf16(docs + "/shapes_1.png"));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, cvt_to_utf8(png).c_str()));
    // Without a TIFF page the resolution is 150 dpi. The size is one more than the whole pixels
    // that fit: a picture 100 mm wide gives 1 + trunc(590.55) = 591.
    const auto W = static_cast<std::uint32_t>(1 + std::trunc(150 * width_mm / 25.4));
    const auto H = static_cast<std::uint32_t>(1 + std::trunc(150 * height_mm / 25.4));
    EXPECT_EQ(image.width, W);
    EXPECT_EQ(image.height, H);
    // BGRA bytes read as 32-bit words on a little-endian machine have blue in the low byte, the
    // same layout as gdi_dc_pixels, so the two pictures can be compared word by word.
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint32_t> saved(static_cast<std::size_t>(W) * H);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, saved.data(), 0, nullptr));
    // The screen device's own drawing at that size.
    const gdi_surface_desc desc{static_cast<int>(W), static_cast<int>(H), 150, 150, 0, 0};
    QelvonDcPtr dc(gdi_create_image_dc(&desc));
    // The view is saved because the direct drawing below replaces it, and later saves in this test
    // use the same control.
    const QelvonBox view = c->m_view;
    const int percent = c->m_bViewPercent;
    c->m_view = c->m_extent;
    // Zero means that m_view holds picture coordinates and not fractions of the extent. Without it
    // the extent assigned just above would be read as a percentage view.
    c->m_bViewPercent = 0;
    c->m_bOffscreen = 1;
    c->m_sizePage = {static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
    ASSERT_EQ(c->DrawCgm(dc.get(), {0, 0, static_cast<int>(W), static_cast<int>(H)},
                         {0, 0, static_cast<int>(W), static_cast<int>(H)}, false),
              1);
    c->m_view = view;
    c->m_bViewPercent = percent;
    c->m_bOffscreen = 0;
    int pw = 0, ph = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc.get(), &pw, &ph, &stride);
    std::vector<std::uint32_t> direct;
    // Rows are copied one at a time because the stride, counted in pixels, may be larger than the
    // width. A single block copy would take the padding along.
    for (int y = 0; y < ph; ++y) direct.insert(direct.end(), px + y * stride, px + y * stride + pw);
    // The top byte is cleared in both pictures, as alpha says nothing about the drawing.
    for (auto& p : saved) p &= 0xFFFFFF;
    for (auto& p : direct) p &= 0xFFFFFF;
    EXPECT_LT(differing(saved, direct, 8), 0.01);

    // The second PNG takes the next number; TIFF is Deflate by Dunmerra; JPEG opens.
    EXPECT_EQ(c->SaveAs(false, true, 2), cvt_to_utf16(docs + "/shapes_2.png"));
    const std::u16string tif = c->SaveAs(false, true, 1);
    TiffRead t;
    ASSERT_TRUE(read_tiff(cvt_to_utf8(tif), &t));
    // Without a prompt there is no dialog to choose a compression, and SaveAs falls back to
    // Deflate.
    EXPECT_EQ(t.compression, COMPRESSION_DEFLATE);
    EXPECT_EQ(t.software, "Dunmerra");
    EXPECT_EQ(t.w, W);
    const std::u16string jpg = c->SaveAs(false, true, 3);
    EXPECT_EQ(jpg, cvt_to_utf16(docs + "/shapes_1.jpg"));
    EXPECT_GT(fs::file_size(cvt_to_utf8(jpg)), 100u);
    EXPECT_TRUE(ui.texts.empty());
}

// Draws the same picture with the normal band budget and with a tiny one. A seam, a shifted band
// or a lost row would show up as differing pixels or as another height.
TEST_F(QelvonSaveTest, SmallBandsGiveTheSameFileAsOneBand) {
    open(kShapes);
    g_answer.path = cvt_to_utf16(dir.file("one.tif"));
    g_answer.filter = 2;
    g_answer.dpi = 100;
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // Set after the first save so that just the second is cut into small bands. TearDown puts the
    // budget back to 0.
    qelvon_set_band_budget(4000);  // a few rows a band
    g_answer.path = cvt_to_utf16(dir.file("many.tif"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    TiffRead one, many;
    ASSERT_TRUE(read_tiff(dir.file("one.tif"), &one));
    ASSERT_TRUE(read_tiff(dir.file("many.tif"), &many));
    ASSERT_EQ(one.w, many.w);
    ASSERT_EQ(one.h, many.h);
    EXPECT_LT(differing(one.px, many.px, 8), 0.01);
}

TEST_F(QelvonSaveTest, MonochromePngIsMadeInTwoPasses) {
    open(kShapes);
    qelvon_set_first_pass_hook(first_pass_hook);
    g_answer.path = cvt_to_utf16(dir.file("mono.png"));
    g_answer.filter = 4;
    g_answer.mono = 1;
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // Both checks are needed: the intermediate file was there when the hook ran, and it has been
    // deleted by the end of the save.
    EXPECT_TRUE(g_first_pass_existed);
    EXPECT_FALSE(fs::exists(g_first_pass));
    const std::string bytes = slurp(dir.file("mono.png"));
    ASSERT_GT(bytes.size(), 26u);
    // A PNG starts with 8 signature bytes, then the length and type of its header chunk (8 bytes),
    // then width and height (8 bytes). Bit depth is therefore byte 24 and colour type byte 25.
    EXPECT_EQ(bytes[24], 1);  // bit depth
    EXPECT_EQ(bytes[25], 3);  // palette
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("mono.png").c_str()));
    EXPECT_EQ(image.colormap_entries, 2u);
    // The picture is opened for its header and not read to the end, so the reader's memory has to
    // be released by hand.
    png_image_free(&image);
    // Only the output is left in the folder besides the document's own files.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("tmp", e.path().filename().string().size() - 3),
                  std::string::npos)
            << e.path();
}

TEST_F(QelvonSaveTest, FaxIsGroup4At200DpiAtMostLetterWide) {
    open(kShapes);
    g_answer.path = cvt_to_utf16(dir.file("fax.tif"));
    g_answer.filter = 3;
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    TiffRead t;
    ASSERT_TRUE(read_tiff(dir.file("fax.tif"), &t));
    EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(t.bits, 1);
    // Letter paper is 8.5 inches wide. At 200 dpi that is 1700 pixels, and the size rule adds one.
    EXPECT_LE(t.w, 1701u);
    EXPECT_EQ(qelvon_app().save_as_filter, 3);
    // The next Save As starts on FAX: 200 dpi, monochrome.
    g_answer.path.clear();
    // A cancelled save is enough to see the defaults, since g_answer.seen is recorded before the
    // scripted dialog looks at the path.
    EXPECT_EQ(c->SaveAs(true, true, -1), u"");
    EXPECT_EQ(g_answer.seen.m_nDpi, 200);
    EXPECT_EQ(g_answer.seen.m_bMono, 1);
    EXPECT_EQ(g_answer.seen.m_nFilterIndex, 3);
}

// The control has the focus back after the Save As dialog, whether it was
// cancelled or answered.
TEST_F(QelvonSaveTest, SaveAsGivesTheFocusBackAfterTheDialog) {
    open(kShapes);
    // A second widget in the same window takes the focus before the save. Without it the control
    // might have the focus from the start and the test would prove nothing.
    QLineEdit other(top.get());
    top->show();
    QApplication::setActiveWindow(top.get());
    const QWidget* control = c->m_window.data();
    // The empty name is the cancelled round and the other one the answered round. In both cases
    // SaveAs returns exactly g_answer.path, so one expectation covers the two.
    for (const std::string& name : {std::string(), dir.file("focus.png")}) {
        SCOPED_TRACE(name);
        other.setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), &other);
        g_answer.path = cvt_to_utf16(name);
        g_answer.filter = 4;
        EXPECT_EQ(c->SaveAs(true, true, -1), g_answer.path);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), control);
    }
    EXPECT_TRUE(fs::exists(dir.file("focus.png")));
}

TEST_F(QelvonSaveTest, MultiPageTiffIsCopiedWhole) {
    const std::string path = dir.file("three.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 3, 60, 40));
    open(path);
    g_answer.path = cvt_to_utf16(dir.file("copy.tif"));
    g_answer.filter = 2;
    // Shows the flag is 0 before the save, so the 1 found afterwards was set by SaveAs, which
    // copies a TIFF of several pages whole when there are no markups to draw.
    EXPECT_EQ(g_answer.seen.m_bWholeFile, 0);
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    EXPECT_EQ(g_answer.seen.m_bWholeFile, 1);
    EXPECT_EQ(g_answer.seen.m_nFilterIndex, 2);  // a TIFF document starts on TIFF
    TiffRead t;
    ASSERT_TRUE(read_tiff(dir.file("copy.tif"), &t));
    EXPECT_EQ(t.pages, 3);
    // The source's compression survives, and the software tag differs from the one on rendered
    // copies. Together they show that the whole-file path was taken.
    EXPECT_EQ(t.compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(t.software, "Tavrin Software Technology");
}

TEST_F(QelvonSaveTest, WholeFileCopyThatCannotBeWrittenSaysSo) {
    const std::string path = dir.file("three.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 3, 60, 40));
    const std::string before = slurp(path);
    const std::string other = dir.file("copy.tif");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the save looks at the file.
    std::ofstream(other, std::ios::binary) << "what was there";
    open(path);
    g_answer.filter = 2;
    // A device that takes part of a block and no more: onto another file and
    // onto the document itself, the file there stays and the user is told.
    for (const std::string& target : {other, path}) {
        SCOPED_TRACE(target);
        const std::string was = slurp(target);
        g_answer.path = cvt_to_utf16(target);
        ui.texts.clear();
        save_set_fault(SaveFault::kShortWrite);
        EXPECT_EQ(c->SaveAs(true, true, -1), u"");
        // The fault is cleared before the checks, so that it is in force for the save and nothing
        // else.
        save_set_fault(SaveFault::kNone);
        EXPECT_EQ(g_answer.seen.m_bWholeFile, 1);
        // Exactly one message: the failed write is reported by SaveAs as the writer's failure,
        // which keeps the later message about a target that could not be replaced from appearing
        // too.
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_EQ(ui.texts[0], u"Info: Unable to save " + g_answer.path);
        EXPECT_EQ(slurp(target), was);
    }
    EXPECT_EQ(slurp(path), before);
    // Names that begin with a dot are what an unfinished save would leave beside its target.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // Without the fault the same save works.
    ui.texts.clear();
    // Repeating the save onto the same target shows that the injected fault, and not the target or
    // the document, was the reason for the failure.
    g_answer.path = cvt_to_utf16(other);
    EXPECT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    EXPECT_TRUE(ui.texts.empty());
    TiffRead t;
    ASSERT_TRUE(read_tiff(other, &t));
    EXPECT_EQ(t.pages, 3);
}

// Covers the step after a save in which the output is the open document: SaveAs reads the page
// again, takes over its size and fits the view, so the facts shown must be those of the new file.
TEST_F(QelvonSaveTest, SaveOntoTheDocumentReadsItsPageAgain) {
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 1, 60, 40));
    open(path);
    ASSERT_EQ(c->PictureFacts().info.width, 60u);
    g_answer.path = cvt_to_utf16(path);
    g_answer.filter = 2;
    // Half of the page's 100 dpi, so 60 x 40 pixels become 1 + 30 by 1 + 20, that is 31 x 21.
    g_answer.dpi = 50;
    g_answer.compression = 5;
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // Picture Properties tell of the file now there: half the pixels, LZW, 50 per inch.
    const QelvonPictureFacts f = c->PictureFacts();
    EXPECT_NEAR(f.info.width, 31.0, 1.0);
    EXPECT_NEAR(f.info.height, 21.0, 1.0);
    EXPECT_EQ(f.info.compression, COMPRESSION_LZW);
    EXPECT_FLOAT_EQ(f.info.xResolution, 50.0f);
    EXPECT_EQ(f.x1, f.info.width);
    EXPECT_EQ(f.y1, f.info.height);
    // The scale is millimetres per pixel and follows the new resolution: 25.4 / 50 = 0.508, where
    // it was 0.254 before the save.
    EXPECT_NEAR(f.scale, 25.4 / 50, 1e-9);
}

// Takes one document through two failures of different kinds and then a success. The messages are
// not cleared in between, so their running count also shows that a failure is reported once.
TEST_F(QelvonSaveTest, FailedSavesOntoTheDocumentLeaveItAsItWas) {
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 1, 60, 40));
    const std::string before = slurp(path);
    open(path);
    g_answer.path = cvt_to_utf16(path);
    g_answer.filter = 2;
    // The rename fails: message 318 with the path.
    save_set_fault(SaveFault::kRename);
    EXPECT_EQ(c->SaveAs(true, true, -1), u"");
    save_set_fault(SaveFault::kNone);
    // The writer had finished its file and just the rename failed. SaveAs tells this from a writer
    // failure by its flags and shows message 319 with the output path.
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Info: [319]: Unable to remove:\n\n" + g_answer.path);
    EXPECT_EQ(slurp(path), before);
    // The writer fails (a resolution no file takes).
    g_answer.dpi = 2000000000;
    EXPECT_EQ(c->SaveAs(true, true, -1), u"");
    ASSERT_EQ(ui.texts.size(), 2u);
    // This message names the document and not the output. The two are the same file here, so
    // g_answer.path fits both.
    EXPECT_EQ(ui.texts[1], u"Info: Unable to save " + g_answer.path + u", try reducing DPI");
    EXPECT_EQ(slurp(path), before);
    // A save that works replaces it and the document still draws.
    g_answer.dpi = 50;
    g_answer.compression = 5;
    EXPECT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    TiffRead t;
    ASSERT_TRUE(read_tiff(path, &t));
    EXPECT_EQ(t.compression, COMPRESSION_LZW);
    EXPECT_NEAR(t.w, 31.0, 1.0);  // 1 + trunc(50 x 60 px / 100 dpi)
    // No work files are left beside it.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(QelvonSaveTest, CopyOfTheViewIsAnLzwTiffAtThePagesResolution) {
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 1, 60, 40));
    open(path);
    g_answer.path.clear();
    EXPECT_EQ(c->CopyViewToTiff(), u"");  // cancelled
    g_answer.path = cvt_to_utf16(dir.file("view.tif"));
    ASSERT_EQ(c->CopyViewToTiff(), g_answer.path);
    TiffRead t;
    ASSERT_TRUE(read_tiff(dir.file("view.tif"), &t));
    EXPECT_EQ(t.compression, COMPRESSION_LZW);
    // CopyViewToTiff passes -1 as the resolution, and the copy comes out at the page's own 100
    // dpi: 1 + trunc(60) = 61 pixels wide and 41 high.
    EXPECT_NEAR(t.w, 61.0, 1.0);
    EXPECT_NEAR(t.h, 41.0, 1.0);
    // Red on the left half of the top rows, as in the page.
    EXPECT_EQ(TIFFGetR(t.px[5]), 255u);
    EXPECT_EQ(TIFFGetB(t.px[5]), 0u);
    EXPECT_EQ(TIFFGetR(t.px[t.w - 5]), 0u);
}

namespace {

// A 40 x 30 page of `bits` bits (1 sample): a palette page whose quadrants are
// entries 1 to 4 (red, green, blue, yellow; other entries distinct greys and
// tints), or for 1 bit a min-is-white page black on its left half.
bool write_index_tiff(const std::string& path, int bits, std::vector<std::uint16_t>* map) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    const std::uint32_t w = 40, h = 30;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The number of palette entries: 256 for 8 bits and 16 for 4 bits. For 1 bit the map is sized
    // too, but it stays zero and is not written to the file.
    const int n = 1 << bits;
    map->assign(static_cast<std::size_t>(3 * n), 0);
    if (bits == 1) {
        // In a min-is-white page a set bit is black, so index 1 on the left half gives the black
        // side.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else {
        const int quads[5][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                // The first five entries are the fixed colours. The rest come from a formula that
                // keeps the channels apart, for example entry 5 is (185, 235, 29). TIFF palettes
                // hold 16-bit values, and multiplying by 257 maps 0 to 255 onto 0 to 65535
                // exactly.
                const int v = i < 5 ? quads[i][k] : (i * 37 + k * 50) % 256;
                (*map)[static_cast<std::size_t>(k * n + i)] = static_cast<std::uint16_t>(v * 257);
            }
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        // The map is stored as n reds, then n greens, then n blues, and libtiff takes one pointer
        // to each run.
        TIFFSetField(t, TIFFTAG_COLORMAP, map->data(), map->data() + n, map->data() + 2 * n);
    }
    std::vector<std::uint8_t> row(w);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Pixels are or-ed into their bytes below, so bits left over from the previous row would
        // mix with the new ones.
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < w; ++x) {
            // Numbers the quadrants 1 to 4 by adding 1 for the right half and 2 for the bottom
            // half. At x = 30, y = 22 that is 1 + 1 + 2 = 4, yellow.
            const int index = bits == 1 ? (x < w / 2) : 1 + (x >= w / 2) + 2 * (y >= h / 2);
            const std::uint32_t bit = x * static_cast<std::uint32_t>(bits);
            // Packs pixels from the high bits down. With 4 bits, x = 3 starts at bit 12, which is
            // byte 1 with a shift of 8 - 4 - 4 = 0, the low half; x = 2 gets a shift of 4, the
            // high half.
            row[bit / 8] |= static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
        }
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return false;
    }
    TIFFClose(t);
    return true;
}

}  // namespace

// A palette or bilevel page saved as a TIFF or PNG keeps its depth and
// palette, its pixels the page's own entries.
TEST_F(QelvonSaveTest, PalettePagesKeepTheirDepthAndPalette) {
    for (int bits : {8, 4, 1}) {
        SCOPED_TRACE(bits);
        const std::string path = dir.file("index" + std::to_string(bits) + ".tif");
        std::vector<std::uint16_t> map;
        ASSERT_TRUE(write_index_tiff(path, bits, &map));
        open(path);
        g_answer.path = cvt_to_utf16(dir.file("copy" + std::to_string(bits) + ".tif"));
        g_answer.filter = 2;
        // The page's own resolution, so a copied pixel stands where it stood in the page and the
        // probe positions below hold for both.
        g_answer.dpi = 100;
        ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
        const std::string out = cvt_to_utf8(g_answer.path);
        TIFF* t = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint16_t got_bits = 0, spp = 0, photometric = 0;
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &got_bits);
        // The defaulted form is used because a file may leave this tag out when it has one sample,
        // and it then gives the standard value 1.
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(got_bits, bits);
        EXPECT_EQ(spp, 1);
        if (bits == 1) {
            EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        } else {
            EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
            std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            // The three pointers lead into the open TIFF's memory, so the comparisons come before
            // TIFFClose.
            ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b));
            const std::size_t n = map.size() / 3;
            EXPECT_EQ(std::vector<std::uint16_t>(r, r + n),
                      std::vector<std::uint16_t>(map.begin(), map.begin() + n));
            EXPECT_EQ(std::vector<std::uint16_t>(b, b + n),
                      std::vector<std::uint16_t>(map.end() - n, map.end()));
        }
        TIFFClose(t);
        TiffRead read;
        ASSERT_TRUE(read_tiff(out, &read));
        // The middle of each quadrant.
        const struct {
            std::uint32_t x, y;
            std::uint32_t rgb;  // 0xRRGGBB
        } probes[] = {
            {10, 7, bits == 1 ? 0x000000u : 0xFF0000u},
            {30, 7, bits == 1 ? 0xFFFFFFu : 0x00FF00u},
            {10, 22, bits == 1 ? 0x000000u : 0x0000FFu},
            {30, 22, bits == 1 ? 0xFFFFFFu : 0xFFFF00u},
        };
        for (const auto& p : probes) {
            const std::uint32_t px = read.px[p.y * read.w + p.x];
            // Libtiff packs red lowest, so the channels are put together again as 0xRRGGBB to
            // match the probe values.
            EXPECT_EQ((TIFFGetR(px) << 16) | (TIFFGetG(px) << 8) | TIFFGetB(px), p.rgb) << p.x << "," << p.y;
        }
    }
}

// CheckWebCgmProfile is static and needs no document. The rows cover mixed case, text after the
// value, the two words that share the start "ata ", and the fallback to 4 both for an unknown
// value and for a description without the tag.
TEST(QelvonMetafileCopy, CheckWebCgmProfile) {
    const struct {
        const char16_t* text;
        int profile;
    } rows[] = {
        {u"no profile here", 4},
        {u"'ProfileId:CALS'", 6},
        {u"'profileid:ATA GREXCHANGE' more", 3},
        {u"'PROFILEID:ata igexchange'", 5},
        {u"'ProfileId:PIP'", 1},
        {u"'ProfileId:SAE J2008'", 7},
        {u"'ProfileId:WebCGM'", 4},
        {u"'ProfileId:Other'", 4},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CQelvonCtrl::CheckWebCgmProfile(r.text), r.profile) << cvt_to_utf8(r.text);
}

TEST_F(QelvonSaveTest, MetafileCopiesCarryTheScaleAndReadBack) {
    open(kShapes);
    const std::string path = dir.file("clip.emf");
    ASSERT_TRUE(c->RenderToEmf(path, true));
    EmfReader reader;
    ASSERT_EQ(emf_reader_open_file(&reader, path.c_str()), EMF_OK) << reader.message;
    // Copied out so that the checks on the header can follow after the reader has been closed.
    const EmfHeader header = reader.header;
    EXPECT_GT(emf_reader_walk(&reader), 2);
    emf_reader_close(&reader);
    char expect[64];
    // The same format as in RenderToEmf, so the scale is compared with the same six decimals.
    std::snprintf(expect, sizeof expect, "scale %f", c->m_dScale);
    EXPECT_NE(header.description.find(cvt_to_utf16(expect)), std::u16string::npos);
    // The description starts with an empty application name, hence a zero character first. The
    // scale text follows it.
    EXPECT_EQ(header.description[0], u'\0');
    EXPECT_GT(header.bounds.right, header.bounds.left);
    // Another EMF reader takes it.
    if (fs::exists("/usr/bin/emf2svg-conv")) {
        // The converter is optional on a test machine; without it this part is passed over and the
        // checks above still stand.
        QProcess conv;
        conv.start(QStringLiteral("/usr/bin/emf2svg-conv"),
                   {QStringLiteral("-i"), QString::fromStdString(path), QStringLiteral("-o"),
                    QString::fromStdString(dir.file("clip.svg"))});
        ASSERT_TRUE(conv.waitForFinished(30000));
        EXPECT_EQ(conv.exitCode(), 0);
        const std::string svg = slurp(dir.file("clip.svg"));
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        EXPECT_GT(svg.size(), 500u);
    }
    // The file command writes where the dialog says.
    g_answer.path = cvt_to_utf16(dir.file("picture.emf"));
    EXPECT_EQ(c->CopyToEmfFile(), g_answer.path);
    EXPECT_GT(fs::file_size(dir.file("picture.emf")), 100u);
    // The proposed name is the document's path with its extension exchanged, so the dialog opens
    // in the document's folder. The answer sends the file elsewhere, and nothing is written into
    // the source tree.
    EXPECT_EQ(g_answer.seen.m_strFileName, cvt_to_utf16((std::string(LUMBREL_SOURCE_DIR) + "/samples/shapes.emf")));
}

// Command 32835 "Copy picture data to EMF" is enabled by the update pass and
// writes the metafile where the dialog says, for a CGM and a TIFF document.
TEST_F(QelvonSaveTest, CopyToEmfCommandWritesWhereTheDialogSays) {
    const std::string tiff = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(tiff, 1, 60, 40));
    for (const std::string& document : {kShapes, tiff}) {
        SCOPED_TRACE(document);
        open(document);
        // Both values start as the opposite of what is expected, so the checks fail if
        // CommandState leaves one of them unwritten.
        bool enabled = false, checked = true;
        c->CommandState(32835, &enabled, &checked);
        EXPECT_TRUE(enabled);
        EXPECT_FALSE(checked);
        // Cancelled: nothing is written, and the control has the focus back.
        QLineEdit other(top.get());
        top->show();
        QApplication::setActiveWindow(top.get());
        other.setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), &other);
        g_answer.path.clear();
        // A cancelled dialog still counts as a handled command.
        ASSERT_TRUE(c->OnCommand(32835));
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(c->m_window.data()));
        const std::string stem = document.substr(0, document.rfind('.'));
        EXPECT_EQ(g_answer.seen.m_strFileName, cvt_to_utf16(stem + ".emf"));
        const std::string out = dir.file("command.emf");
        // Both documents write to the same name. Without the removal the second round could pass
        // on the file left by the first.
        fs::remove(out);
        g_answer.path = cvt_to_utf16(out);
        ASSERT_TRUE(c->OnCommand(32835));
        EmfReader reader;
        ASSERT_EQ(emf_reader_open_file(&reader, out.c_str()), EMF_OK) << reader.message;
        EXPECT_GT(emf_reader_walk(&reader), 2);
        EXPECT_GT(reader.header.bounds.right, reader.header.bounds.left);
        emf_reader_close(&reader);
        EXPECT_TRUE(ui.texts.empty()) << cvt_to_utf8(ui.texts.front());
    }
}

namespace {

// Copy areas drawn with the markup editor's tool.
void set_areas(CQelvonCtrl* c, const std::vector<QelvonBox>& boxes) {
    // As in open, a fatal failure here ends this helper and not the test that called it.
    ASSERT_TRUE(c->CreateMarkupTool());
    for (const QelvonBox& b : boxes) {
        // The box's x2, y2 corner becomes the start point and x1, y1 the end.
        // qelvon_selection_rects sorts the corners by the direction of the extent, so which one
        // comes first does not matter to the copy.
        auto r = std::make_unique<CMarkupSelRectObj>(
            MarkupPoint{static_cast<float>(b.x2), static_cast<float>(b.y2)});
        r->x1 = static_cast<float>(b.x1);
        r->y1 = static_cast<float>(b.y1);
        r->kind = CMarkupSelRectObj::kCopyArea;
        c->m_pMarkupTool->markups.push_back(std::move(r));
    }
}

}  // namespace

TEST_F(QelvonSaveTest, CropMakesANewDocumentOfTheArea) {
    open(kShapes);
    // Without a selection: the message, nothing else.
    EXPECT_EQ(c->CropToSelection(), 0);
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_EQ(ui.texts[0], u"Info: [222]: Select an area to crop");
    // The left half of the picture.
    const QelvonBox e = c->m_extent;
    set_areas(c.get(), {{(e.x1 + e.x2) / 2, e.y1, e.x2, e.y2}});
    const int cropped = c->CropToSelection();
    ASSERT_EQ(cropped, 1) << (ui.texts.size() > 1 ? cvt_to_utf8(ui.texts.back()) : "");
    EXPECT_EQ(c->m_bTiff, 0);
    // Equal names mark the open document as a crop that has not been saved yet. SaveAs looks at
    // this member to decide whether the copy becomes the document.
    EXPECT_EQ(c->m_strCroppedFile, c->m_strFileName);
    EXPECT_NE(c->m_strFileName, cvt_to_utf16(kShapes));
    // Noted before SaveAs, which replaces m_strFileName with the output path.
    const std::string work = cvt_to_utf8(c->m_strFileName);
    ASSERT_TRUE(fs::exists(work));
    EXPECT_FALSE(fs::exists(work + ".emf"));
    // Saving the crop as CGM makes the saved file the document.
    g_answer.path = cvt_to_utf16(dir.file("half.cgm"));
    g_answer.filter = 1;
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // The copy is of the document's own kind, so SaveAs takes it as the document and clears the
    // crop mark. The work file's name also leaves the list of temporary files, and the work file
    // can still be compared below.
    EXPECT_EQ(c->m_strFileName, g_answer.path);
    EXPECT_TRUE(c->m_strCroppedFile.empty());
    EXPECT_EQ(slurp(dir.file("half.cgm")), slurp(work));
}

TEST_F(QelvonSaveTest, CropOfATiffIsAnLzwTiffAtThePagesResolution) {
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 1, 60, 40));
    open(path);
    // The extent of a TIFF page runs from (0, 0) at bottom left to (60, 40) at top right, so y
    // from 20 to 40 is the upper half.
    set_areas(c.get(), {{30, 40, 0, 20}});  // the top-left quarter (red)
    const int cropped = c->CropToSelection();
    ASSERT_EQ(cropped, 1);
    EXPECT_EQ(c->m_bTiff, 1);
    TiffRead t;
    ASSERT_TRUE(read_tiff(cvt_to_utf8(c->m_strFileName), &t));
    EXPECT_EQ(t.compression, COMPRESSION_LZW);
    EXPECT_NEAR(t.w, 31.0, 1.0);
    EXPECT_NEAR(t.h, 21.0, 1.0);
    // Row 5, column 5 of the crop lies in the page's red quarter. A crop taken from the wrong half
    // vertically would still have red 255 but blue as well.
    EXPECT_EQ(TIFFGetR(t.px[t.w * 5 + 5]), 255u);
    // Closing the document deletes the work file.
    const std::string work = cvt_to_utf8(c->m_strFileName);
    c->CloseDocument();
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(QelvonSaveTest, MembersSaveCopyAndCrop) {
    open(kShapes);
    // Calls a member by name through the dispatch interface, as a script would, checks that the
    // call itself succeeded, and hands back the result as text.
    auto call = [&](const char16_t* name, com_args args) {
        com_variant r;
        com_error_info e;
        EXPECT_EQ(com_invoke_by_name(c.get(), name, DISPATCH_METHOD, args, &r, &e), COM_S_OK);
        return r.as_string();
    };
    EXPECT_EQ(
        call(u"FileSaveAs", {com_variant::boolean(false), com_variant::boolean(true), com_variant::i4(2)}),
        cvt_to_utf16(docs + "/shapes_1.png"));
    // The clip metafile: a new file in the temporary folder, left for the caller.
    const std::u16string clip = call(u"CopyTo", {com_variant::i4(21)});
    ASSERT_FALSE(clip.empty());
    EXPECT_NE(clip.find(u"Clp_"), std::u16string::npos);
    EXPECT_GT(fs::file_size(cvt_to_utf8(clip)), 100u);
    g_answer.path = cvt_to_utf16(dir.file("view.tif"));
    // This CopyTo value ends in CopyViewToTiff, so the answer's path comes back as the result.
    EXPECT_EQ(call(u"CopyTo", {com_variant::i4(22)}), g_answer.path);
    // Edit 14 without a selection: the crop's message.
    call(u"Edit", {com_variant::i4(14)});
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_EQ(ui.texts.back(), u"Info: [222]: Select an area to crop");
}

// Print sections carry into copies one below the other: the top-left
// quarter of a page (red) above its bottom-right quarter (blue), in the
// TIFF of the view and in the metafile copy.
TEST_F(QelvonSaveTest, PrintSectionsAreStackedInCopies) {
    const std::string path = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(path, 1, 60, 40));
    open(path);
    ASSERT_TRUE(c->CreateMarkupTool());
    const QelvonBox e = c->m_extent;  // right, top, left, bottom
    const double mx = (e.x1 + e.x2) / 2, my = (e.y1 + e.y2) / 2;
    auto section = [&](double x0, double y0, double x1, double y1) {
        auto r =
            std::make_unique<CMarkupSelRectObj>(MarkupPoint{static_cast<float>(x0), static_cast<float>(y0)});
        r->x1 = static_cast<float>(x1);
        r->y1 = static_cast<float>(y1);
        // The tool keeps copy areas and print sections in the same list and tells them apart by
        // kind. RenderToEmf uses the sections when there is no copy area.
        r->kind = 1;
        c->m_pMarkupTool->markups.push_back(std::move(r));
    };
    // With a 60 x 40 page this section covers x 0 to 30 and y 20 to 40, and the next one x 30 to
    // 60 and y 0 to 20. Stacked they are 30 wide and 20 + 20 = 40 high, plus the one pixel the
    // size rule adds.
    section(e.x2, e.y1, mx, my);  // top left
    section(mx, my, e.x1, e.y2);  // bottom right
    auto colour = [](std::uint32_t px) { return (TIFFGetR(px) << 16) | (TIFFGetG(px) << 8) | TIFFGetB(px); };
    g_answer.path = cvt_to_utf16(dir.file("sections.tif"));
    ASSERT_EQ(c->CopyViewToTiff(), g_answer.path);
    TiffRead t;
    ASSERT_TRUE(read_tiff(dir.file("sections.tif"), &t));
    EXPECT_NEAR(t.w, 31.0, 1.0);  // as wide as a section
    EXPECT_NEAR(t.h, 41.0, 1.0);  // as tall as both
    EXPECT_EQ(colour(t.px[10 * t.w + t.w / 2]), 0xFF0000u);
    // Ten rows up from the bottom lies in the second section. The colour there is pure blue, since
    // the bottom-right quarter of the page has no red.
    EXPECT_EQ(colour(t.px[(t.h - 10) * t.w + t.w / 2]), 0x0000FFu);
    // The metafile: the same two parts, one below the other.
    const std::string emf = dir.file("sections.emf");
    ASSERT_TRUE(c->RenderToEmf(emf, true));
    const gdi_surface_desc desc{40, 60, 96, 96, 0, 0};
    gdi_dc* dc = gdi_create_image_dc(&desc);
    ASSERT_NE(dc, nullptr);
    // The device is larger than the metafile and is painted white first, so the probe at row 50
    // can tell untouched ground from drawing.
    gdi_bit_blt(dc, 0, 0, 40, 60, nullptr, 0, 0, GDI_WHITENESS);
    std::string message;
    EXPECT_EQ(gdi_play_enh_metafile_file(dc, emf.c_str(), &message), 1) << message;
    int w = 0, h = 0, stride = 0;
    const std::uint32_t* px = gdi_dc_pixels(dc, &w, &h, &stride);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[10 * stride + 15] & 0xFFFFFF, 0xFF0000u);
    // Row 32 is past the first section's height of about 20 rows, so blue here shows that the
    // second part was placed below the first and not over it.
    EXPECT_EQ(px[32 * stride + 15] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[50 * stride + 15] & 0xFFFFFF, 0xFFFFFFu);  // nothing below
    gdi_delete_dc(dc);
}

// Save As to a CGM with the markups made permanent, on a drawing, a plot
// (when gnuplot is there) and a WebCGM illustration: the copy holds the
// "markups" layer named after the user and the marker once; the document
// is unchanged; cgmrender draws the copy with the markup (and the
// document without it).
TEST_F(QelvonSaveTest, SaveAsCgmMakesTheMarkupsPermanentInTheCopy) {
    std::vector<std::string> files;
    const std::string techdraw = (std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm");
    if (fs::exists(techdraw)) files.push_back(techdraw);
    // With an error code the directory iterator gives an empty range when the folder is not there,
    // where the plain form would throw.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator((std::string(LUMBREL_CORPUS_DIR) + "/s1000d-bike"), ec)) {
        std::string ext = e.path().extension().string();
        if (ext == ".CGM" || ext == ".cgm") {
            files.push_back(e.path().string());
            break;
        }
    }
    const std::string plot = dir.file("plot.cgm");
    if (std::system(("gnuplot -e \"set terminal cgm; set output '" + plot + "'; plot sin(x)\" 2>/dev/null")
                        .c_str()) == 0 &&
        fs::exists(plot) && fs::file_size(plot) > 0)
        files.push_back(plot);
    if (files.empty())
        GTEST_SKIP() << "missing " << techdraw << ", the corpus's s1000d-bike drawings and gnuplot";
    int n = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The test draws on a copy in its own folder, so the corpus files stay as they are and a
        // later comparison can prove the document unchanged.
        const std::string doc = dir.file("doc" + std::to_string(++n) + ".cgm");
        fs::copy_file(file, doc, fs::copy_options::overwrite_existing);
        open(doc, 400, 300);
        top->show();
        c->PaintWindow({0, 0, 400, 300});
        com_variant v;
        com_error_info e;
        com_args tool{com_variant::i4(4)};
        com_invoke_by_name(c.get(), u"Markup", DISPATCH_METHOD, tool, &v, &e);
        QWidget* w = reinterpret_cast<QWidget*>(c->window());
        // Delivers the event straight to the control's widget and returns when it has been
        // handled, so no event loop has to run between the steps of a drag.
        auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent m(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
            QApplication::sendEvent(w, &m);
        };
        send(QEvent::MouseButtonPress, {100, 80}, Qt::LeftButton, Qt::LeftButton);
        // Five moves of 40 x 28 pixels lead from (100, 80) to (300, 220). A move carries no button
        // of its own, just the left one held down.
        for (int i = 1; i <= 5; ++i)
            send(QEvent::MouseMove, QPoint(100, 80) + QPoint(200, 140) * i / 5, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, {300, 220}, Qt::LeftButton, Qt::NoButton);
        std::int32_t count = 0;
        c->CountMarkups(&count);
        ASSERT_EQ(count, 1);
        const std::string before = slurp(doc);
        // Types 0 selects the CGM list and markperm is true, so no question is asked and the
        // markups are appended to the copy in the documents folder.
        const std::u16string saved = c->SaveAs(false, true, 0);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(slurp(doc), before);
        const std::string copy = slurp(cvt_to_utf8(saved));
        auto occurrences = [&](const std::string& text) {
            int k = 0;
            // The search goes on one character after a hit, so overlapping matches would be
            // counted as well. An exact count of 1 therefore rules out a second marker.
            for (std::size_t at = copy.find(text); at != std::string::npos; at = copy.find(text, at + 1)) ++k;
            return k;
        };
        EXPECT_EQ(occurrences("Appended by Rovik"), 1);
        EXPECT_EQ(occurrences("markups"), 1);
        EXPECT_GE(occurrences("layername"), 1);
        // Another reader draws the markup into the copy.
        auto render = [&](const std::string& in, const std::string& out, std::vector<std::uint32_t>* px) {
            QProcess r;
            r.start(QString::fromUtf8(CGMRENDER),
                    {QStringLiteral("--size"), QStringLiteral("400x300"), QStringLiteral("-o"),
                     QString::fromStdString(out), QString::fromStdString(in)});
            if (!r.waitForFinished(30000) || r.exitCode() != 0) return false;
            int pw = 0, ph = 0;
            return gdi_read_png(out.c_str(), px, &pw, &ph) != 0;
        };
        std::vector<std::uint32_t> a, b;
        // The document is rendered as well as the copy, by the same program at the same size, so
        // the difference between the two comes from the appended markup.
        ASSERT_TRUE(render(doc, dir.file("doc.png"), &a));
        ASSERT_TRUE(render(cvt_to_utf8(saved), dir.file("copy.png"), &b));
        ASSERT_EQ(a.size(), b.size());
        long changed = 0;
        for (std::size_t i = 0; i < a.size(); ++i) changed += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
        EXPECT_GT(changed, 100);
        c.reset();  // the markups are not kept beside the document
    }
}

// A TIFF page with a markup saved as TIFF, PNG and CGM: each copy shows the
// markup (other readers take the files), where the same copies made before
// the markup was drawn do not.
TEST_F(QelvonSaveTest, TiffPageCopiesCarryTheMarkups) {
    const std::string page = dir.file("page.tif");
    ASSERT_TRUE(write_rgb_tiff(page, 1, 200, 150));
    open(page, 400, 300);
    top->show();
    c->PaintWindow({0, 0, 400, 300});
    struct Kind {
        int types;
        const char* checker;  // another reader, when installed
    } kinds[] = {{1, "tiffinfo"}, {2, "pngcheck"}, {0, nullptr}};
    // Reads a saved copy into plain pixels whatever its type. The packing of the channels differs
    // between the readers, which does no harm because a copy is compared with an earlier one of
    // the same type.
    auto pixels = [&](const std::u16string& saved, int types, std::vector<std::uint32_t>* px) {
        const std::string path = cvt_to_utf8(saved);
        int w = 0, h = 0;
        if (types == 2) return gdi_read_png(path.c_str(), px, &w, &h) != 0;
        if (types == 1) {
            TiffRead t;
            if (!read_tiff(path, &t)) return false;
            *px = t.px;
            return true;
        }
        const std::string png = path + ".png";
        QProcess r;
        r.start(QString::fromUtf8(CGMRENDER),
                {QStringLiteral("--size"), QStringLiteral("200x150"), QStringLiteral("-o"),
                 QString::fromStdString(png), QString::fromStdString(path)});
        return r.waitForFinished(30000) && r.exitCode() == 0 && gdi_read_png(png.c_str(), px, &w, &h) != 0;
    };
    // Made before the markup is drawn. The later saves take the next free numbers, so they do not
    // overwrite these.
    std::vector<std::vector<std::uint32_t>> plain;
    for (const Kind& k : kinds) {
        std::vector<std::uint32_t> px;
        ASSERT_TRUE(pixels(c->SaveAs(false, true, k.types), k.types, &px)) << k.types;
        plain.push_back(px);
    }
    com_variant v;
    com_error_info e;
    com_args tool{com_variant::i4(4)};
    com_invoke_by_name(c.get(), u"Markup", DISPATCH_METHOD, tool, &v, &e);
    QWidget* w = reinterpret_cast<QWidget*>(c->window());
    auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent m(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &m);
    };
    send(QEvent::MouseButtonPress, {150, 100}, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        send(QEvent::MouseMove, QPoint(150, 100) + QPoint(100, 80) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {250, 180}, Qt::LeftButton, Qt::NoButton);
    std::int32_t count = 0;
    c->CountMarkups(&count);
    ASSERT_EQ(count, 1);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(kinds[i].types);
        const std::u16string saved = c->SaveAs(false, true, kinds[i].types);
        std::vector<std::uint32_t> px;
        ASSERT_TRUE(pixels(saved, kinds[i].types, &px));
        // A markup must change pixels but not the size of the copy, and the loop below relies on
        // equal lengths.
        ASSERT_EQ(px.size(), plain[i].size());
        long changed = 0;
        for (std::size_t j = 0; j < px.size(); ++j) changed += (px[j] & 0xFFFFFF) != (plain[i][j] & 0xFFFFFF);
        EXPECT_GT(changed, 50);
        if (kinds[i].checker &&
            std::system(("command -v " + std::string(kinds[i].checker) + " >/dev/null 2>&1").c_str()) == 0) {
            EXPECT_EQ(
                std::system((std::string(kinds[i].checker) + " '" + cvt_to_utf8(saved) + "' >/dev/null 2>&1")
                                .c_str()),
                0);
        }
    }
    c.reset();
}

// Save As offers a PDF document and an SVG drawing beside the raster types: the page drawn as the
// screen draws it, with a markup the user drew, read back by poppler and librsvg as the PNG copy
// of the same resolution; the PDF's text is text.
TEST_F(QelvonSaveTest, PdfAndSvgCopiesAreThePageAsDrawn) {
    const std::string lines = (std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm");
    open(lines, 400, 300);
    top->show();
    c->PaintWindow({0, 0, 400, 300});
    com_variant v;
    com_error_info e;
    com_args tool{com_variant::i4(4)};
    com_invoke_by_name(c.get(), u"Markup", DISPATCH_METHOD, tool, &v, &e);
    QWidget* w = reinterpret_cast<QWidget*>(c->window());
    auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent m(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &m);
    };
    send(QEvent::MouseButtonPress, {120, 90}, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        send(QEvent::MouseMove, QPoint(120, 90) + QPoint(150, 110) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {270, 200}, Qt::LeftButton, Qt::NoButton);
    std::int32_t count = 0;
    c->CountMarkups(&count);
    ASSERT_EQ(count, 1);
    g_answer.dpi = 100;
    g_answer.filter = 4;
    g_answer.path = cvt_to_utf16(dir.file("page.png"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // The offer recorded during the PNG save holds the full list of seven types, with PDF and SVG
    // at the end.
    const std::vector<std::u16string> offered = g_answer.seen.FilterTexts();
    ASSERT_EQ(offered.size(), 7u);
    EXPECT_EQ(offered[5], u"PDF document (*.pdf)");
    EXPECT_EQ(offered[6], u"SVG drawing (*.svg)");
    vector_readback::Picture png;
    ASSERT_TRUE(gdi_read_png(dir.file("page.png").c_str(), &png.px, &png.width, &png.height));
    for (int filter : {6, 7}) {
        const std::string ext = filter == 6 ? "pdf" : "svg";
        SCOPED_TRACE(ext);
        g_answer.filter = filter;
        g_answer.path = cvt_to_utf16(dir.file("page." + ext));
        ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
        EXPECT_TRUE(ui.texts.empty());
        // Without a reader for the type the save itself has still been checked, and just the
        // comparison of pictures is left out.
        if (!vector_readback::have(vector_readback::reader_of(ext))) continue;
        vector_readback::Picture got;
        const std::string back = dir.file(ext + "-back.png");
        // The vector file is drawn at exactly the PNG's width and height, so the two can be
        // compared pixel by pixel.
        ASSERT_TRUE(vector_readback::read_back(dir.file("page." + ext), ext, 1, png.width, png.height, back));
        ASSERT_TRUE(gdi_read_png(back.c_str(), &got.px, &got.width, &got.height));
        EXPECT_LT(vector_readback::ink_mismatch(png, got), 0.05);
    }
    // Finding the words with a text extractor shows that the PDF holds them as text and not as
    // outlines.
    if (vector_readback::have("pdftotext")) {
        EXPECT_NE(
            vector_readback::output_of("pdftotext " + dir.file("page.pdf") + " -").find("Two diagonals"),
            std::string::npos);
    }
    EXPECT_EQ(qelvon_app().save_as_filter, 7);  // offered first next time
}

// A copy area pasted back is a picture of the area's size, showing what the
// area showed: the metafile copy's bounds are the area's (the run's drawing
// of the rest of the page is clipped away), not the whole page's.
TEST_F(QelvonSaveTest, APastedCopyAreaHasTheAreasSize) {
    // A copy of its own: the pasted markup is saved beside it at the end.
    const std::string doc = dir.file("shapes.cgm");
    fs::copy_file(kShapes, doc);
    open(doc, 400, 300);
    ASSERT_TRUE(c->CreateMarkupTool());
    const QelvonBox e = c->m_extent;  // right, top, left, bottom
    const double w = e.x1 - e.x2, h = e.y1 - e.y2;
    // An area of 24 % x 14 % of the page, a little off its middle.
    const float x0 = static_cast<float>(e.x2 + 0.30 * w), x1 = static_cast<float>(e.x2 + 0.54 * w);
    const float y0 = static_cast<float>(e.y2 + 0.40 * h), y1 = static_cast<float>(e.y2 + 0.54 * h);
    auto area = std::make_unique<CMarkupSelRectObj>(MarkupPoint{x0, y0});
    area->x1 = x1, area->y1 = y1;
    area->kind = CMarkupSelRectObj::kCopyArea;
    c->m_pMarkupTool->markups.push_back(std::move(area));
    // RenderToEmf takes the copy area as its view and clips to it. The metafile's bounds, which
    // size the pasted picture, then cover the area alone.
    c->CopyPictureToClipboard();
    // The area's markup goes before the paste, as the user's next tool takes it.
    c->m_pMarkupTool->markups.clear();
    c->PasteMarkups();
    ASSERT_EQ(c->m_pMarkupTool->markups.size(), 1u);
    const CMarkupObj& p = *c->m_pMarkupTool->markups.front();
    ASSERT_NE(dynamic_cast<const CMarkupPictureObj*>(&p), nullptr);
    // The pasted picture may be off by one per cent of the page, which leaves room for rounding to
    // whole pixels. A copy with the whole page's bounds would be about four times too wide and
    // fail clearly.
    EXPECT_NEAR(std::fabs(p.x1 - p.x0), x1 - x0, std::fabs(w) * 0.01);
    EXPECT_NEAR(std::fabs(p.y1 - p.y0), y1 - y0, std::fabs(h) * 0.01);
}
namespace {

// A metafile of two metric pictures, 200 x 100 mm and 100 x 150 mm, each with a frame.
std::string metric_pictures(const TestDir& dir) {
    // Builds its own file because the expected page sizes need a known metric scale: 20000 units
    // of 0.01 mm are 200 mm.
    CgmBuilder b;
    b.begin_metafile("m");
    for (const auto& [w, h] : {std::pair{20000, 10000}, std::pair{10000, 15000}}) {
        b.begin_picture("p");
        b.element(2, 1, CgmParams().i16(1).float32(0.01));  // the metric factor: a floating point real
        b.element(2, 6, CgmParams().i16(0).i16(0).i16(w).i16(h));
        b.begin_picture_body();
        b.element(4, 1,
                  CgmParams()
                      .i16(100)
                      .i16(100)
                      .i16(w - 100)
                      .i16(100)
                      .i16(w - 100)
                      .i16(h - 100)
                      .i16(100)
                      .i16(h - 100)
                      .i16(100)
                      .i16(100));
        b.end_picture();
    }
    b.end_metafile();
    const std::string path = dir.file("metric.cgm");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.bytes().data()),
               static_cast<std::streamsize>(b.bytes().size()));
    return path;
}

// The size in points of each page of a PDF, by pdfinfo.
std::vector<std::pair<double, double>> pdf_page_sizes(const std::string& pdf) {
    std::vector<std::pair<double, double>> sizes;
    const std::string info = vector_readback::output_of("pdfinfo -f 1 -l 1000 " + pdf);
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        int page = 0;
        double w = 0, h = 0;
        // A blank in the pattern matches any run of spaces, so the padded page numbers of pdfinfo
        // are read too. Lines without all three numbers, such as the title or the page count, are
        // passed over.
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3)
            sizes.emplace_back(w, h);
    }
    return sizes;
}

// Save As PDF and SVG of a zoomed and scrolled view: the whole picture, not the part shown, at its
// metric size; a PDF holds every picture of the document as its pages.
TEST_F(QelvonSaveTest, VectorCopiesHoldTheWholePictureWhateverTheView) {
    if (!vector_readback::have("pdfinfo") || !vector_readback::have("pdftoppm"))
        GTEST_SKIP() << "poppler-utils is not installed";
    const std::string lines = (std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm");
    open(lines, 400, 300);
    top->show();
    c->PaintWindow({0, 0, 400, 300});
    g_answer.dpi = 100;
    g_answer.filter = 6;
    g_answer.path = cvt_to_utf16(dir.file("whole.pdf"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // The sample has to hold several pictures, or the check that a PDF takes them all as pages
    // would say nothing.
    const std::int32_t pictures = c->m_nPictures;
    ASSERT_GT(pictures, 1);
    c->Zoom(u"up");
    c->Zoom(u"up");
    c->Page(u"right");
    c->PaintWindow({0, 0, 400, 300});
    const QelvonBox view = c->m_view;
    g_answer.path = cvt_to_utf16(dir.file("zoomed.pdf"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    // The view is the user's still.
    EXPECT_EQ(c->m_view.x1, view.x1);
    EXPECT_EQ(c->m_view.y2, view.y2);
    EXPECT_EQ(c->m_nPicture, 1);
    // Every picture a page, each drawn the same whatever the view.
    const std::vector<std::pair<double, double>> sizes = pdf_page_sizes(dir.file("zoomed.pdf"));
    EXPECT_EQ(sizes.size(), static_cast<std::size_t>(pictures));
    EXPECT_EQ(sizes, pdf_page_sizes(dir.file("whole.pdf")));
    for (int page = 1; page <= pictures; ++page) {
        SCOPED_TRACE(page);
        vector_readback::Picture a, b;
        ASSERT_TRUE(
            vector_readback::read_back(dir.file("whole.pdf"), "pdf", page, 400, 280, dir.file("a.png")));
        ASSERT_TRUE(
            vector_readback::read_back(dir.file("zoomed.pdf"), "pdf", page, 400, 280, dir.file("b.png")));
        ASSERT_TRUE(gdi_read_png(dir.file("a.png").c_str(), &a.px, &a.width, &a.height));
        ASSERT_TRUE(gdi_read_png(dir.file("b.png").c_str(), &b.px, &b.width, &b.height));
        // Two blank pages would also match each other, so the page must first show that something
        // is drawn on it.
        EXPECT_GT(std::count_if(a.px.begin(), a.px.end(),
                                [](std::uint32_t p) { return vector_readback::inked(p); }),
                  100);
        EXPECT_LT(vector_readback::ink_mismatch(a, b), 0.01);
    }

    // Metric pictures: each page the picture's size.
    open(metric_pictures(dir), 400, 300);
    top->show();
    c->PaintWindow({0, 0, 400, 300});
    c->Zoom(u"up");
    c->PaintWindow({0, 0, 400, 300});
    g_answer.path = cvt_to_utf16(dir.file("metric.pdf"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    const std::vector<std::pair<double, double>> metric = pdf_page_sizes(dir.file("metric.pdf"));
    ASSERT_EQ(metric.size(), 2u);
    // Millimetres divided by 25.4 and multiplied by 72 give points: 200 mm is 566.93 and 100 mm is
    // 283.46.
    EXPECT_NEAR(metric[0].first, 200 / 25.4 * 72, 0.5);
    EXPECT_NEAR(metric[0].second, 100 / 25.4 * 72, 0.5);
    EXPECT_NEAR(metric[1].first, 100 / 25.4 * 72, 0.5);
    EXPECT_NEAR(metric[1].second, 150 / 25.4 * 72, 0.5);
    g_answer.filter = 7;
    g_answer.path = cvt_to_utf16(dir.file("metric.svg"));
    ASSERT_EQ(c->SaveAs(true, true, -1), g_answer.path);
    const std::string svg = slurp(dir.file("metric.svg"));
    // The SVG has the width of the first picture, 200 mm or 566.929 points. The second picture,
    // 100 mm wide, would give 283.465.
    EXPECT_NE(svg.find("width=\"566.929"), std::string::npos) << svg.substr(0, 300);
}

}  // namespace
