// The composite window: layout, Undo, Paste, Save As to TIFF and CGM, the
// files it deletes, and the tiling that counts it.
#include <QClipboard>
#include <QImage>
#include <QMdiArea>
#include <QMimeData>

#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_composite.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_emf.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_composite {

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(LUMBREL_BIN_DIR) + "/";
const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";
const fs::path kDamaged =
    fs::path(LUMBREL_SOURCE_DIR) / ".." / "shared" / "corpus" / "emf" / "libemf2svg" / "corrupted";

// A picture of w x h device pixels filled with one colour; `scale` (0: none)
// goes into the description as the clip metafiles carry it.
std::vector<std::uint8_t> picture(int w, int h, gdi_color colour, double scale,
                                  const std::string& path = {}) {
    std::u16string description(1, u'\0');
    if (scale > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "scale %f", scale);
        description += cvt_to_utf16(text);
    }
    description.append(2, u'\0');
    gdi_dc* emf = gdi_create_enh_metafile(nullptr, path.empty() ? nullptr : path.c_str(), nullptr,
                                          description.data(), static_cast<std::uint32_t>(description.size()));
    EXPECT_NE(emf, nullptr);
    if (!emf) return {};
    const gdi_obj brush = gdi_create_solid_brush(colour);
    const gdi_obj pen = gdi_create_pen(GDI_PS_NULL, 0, 0);
    gdi_select_object(emf, brush);
    gdi_select_object(emf, pen);
    gdi_rectangle(emf, 0, 0, w + 1, h + 1);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(gdi_close_enh_metafile(emf, &bytes), 1);
    gdi_delete_object(brush);
    gdi_delete_object(pen);
    return bytes;
}

struct TiffFacts {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, photometric = 0, compression = 0;
    float x_resolution = 0;
    std::vector<std::uint32_t> raster;  // ABGR, top row first
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return raster[y * width + x] & 0xFFFFFFu; }
};

bool read_tiff(const std::string& path, TiffFacts* f) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f->width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f->height);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &f->samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f->photometric);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &f->compression);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &f->x_resolution);
    f->raster.resize(static_cast<std::size_t>(f->width) * f->height);
    const bool ok =
        TIFFReadRGBAImageOriented(t, f->width, f->height, f->raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    return ok;
}

// TIFFReadRGBA gives 0xAABBGGRR: the colours as gdi_rgb makes them.
constexpr gdi_color kRed = gdi_rgb(255, 0, 0), kGreen = gdi_rgb(0, 255, 0), kBlue = gdi_rgb(0, 0, 255);

class CompositeTest : public HostTest {
protected:
    void TearDown() override {
        app.reset();
        com_unload_libraries();
        RasterWriter::set_band_limit(0);
        CCompositeView::set_save_chooser(nullptr);
        HostTest::TearDown();
    }
    bool start(std::vector<std::string> args) {
        host_options o;
        o.program_folder = kBin;
        app = std::make_unique<CFennickApp>(o);
        return app->InitInstance(args, dir.path().string());
    }
    // Three pictures 1000, 2000 and 500 pixels high, red, green and blue.
    std::vector<std::string> three() {
        const struct {
            int w, h;
            gdi_color c;
            double scale;
        } specs[] = {{400, 1000, kRed, 0.1}, {300, 2000, kGreen, 0.254}, {500, 500, kBlue, 0.2}};
        std::vector<std::string> paths;
        int n = 0;
        for (const auto& s : specs) {
            paths.push_back(dir.file("p" + std::to_string(n++) + ".emf"));
            picture(s.w, s.h, s.c, s.scale, paths.back());
        }
        return paths;
    }
    std::unique_ptr<CFennickApp> app;
};

}  // namespace

TEST(CompositeLayout, TheTallestOrWidestPictureDecidesAndTheRestFollow) {
    const std::vector<composite_picture> pictures = {
        {"a", 400, 1000, 0}, {"b", 300, 2000, 0}, {"c", 500, 500, 0}};
    // Landscape: side by side, each scaled to the common height.
    const std::vector<host_rect> land = composite_layout(pictures, 600, true);
    ASSERT_EQ(land.size(), 3u);
    EXPECT_EQ(land[0].left, 0);
    EXPECT_EQ(land[0].right, 240);
    EXPECT_EQ(land[1].right, 240 + 90);
    EXPECT_EQ(land[2].right, 240 + 90 + 600);
    for (const host_rect& r : land) EXPECT_EQ(r.bottom - r.top, 600);
    // Portrait: stacked, each scaled to the common width.
    const std::vector<host_rect> port = composite_layout(pictures, 600, false);
    EXPECT_EQ(port[0].bottom, 1500);
    EXPECT_EQ(port[1].top, 1500);
    EXPECT_EQ(port[1].bottom, 1500 + 4000);
    EXPECT_EQ(port[2].bottom, 1500 + 4000 + 600);
    for (const host_rect& r : port) EXPECT_EQ(r.right - r.left, 600);
}

TEST(CompositeLayout, TheDescriptionScanIsBoundedAndAScaleMustBeUsable) {
    const std::u16string far = std::u16string(1, u'\0') + std::u16string(600, u' ') + u"scale 0.5";
    const struct {
        std::u16string text;
        double scale;
    } cases[] = {
        {std::u16string(u"\0scale 0.500000\0\0", 17), 0.5},
        {std::u16string(u"App\0scale 0.254\0\0", 17), 0.254},
        {std::u16string(700, u'x'), 0},  // no terminator within the scanned part
        {far, 0},                        // the number lies past the scanned part
        {std::u16string(u"\0scale 0\0", 9), 0},
        {std::u16string(u"\0scale -2\0", 10), 0},
        {std::u16string(u"\0zoom 2\0", 8), 0},
        {u"", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(composite_description_scale(c.text), c.scale);
    EXPECT_DOUBLE_EQ(composite_resolution(0.254), 100.0);
    EXPECT_DOUBLE_EQ(composite_resolution(0), 96.0);  // no scale: 96 dpi, not a division by 0
    EXPECT_DOUBLE_EQ(composite_resolution(-1), 96.0);
}

TEST_F(CompositeTest, SaveAsTiffTurnsALandscapeCompositeAndStacksAPortraitOne) {
    const std::vector<std::string> paths = three();
    std::vector<composite_picture> p(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(composite_read_picture(paths[i], &p[i]));
    const int common = p[1].height;  // the 2000-pixel picture decides
    const int w0 = p[0].width * common / p[0].height, w1 = p[1].width, w2 = p[2].width * common / p[2].height;
    RasterWriter::set_band_limit(std::int64_t{common} * 300);  // several bands
    {
        RasterWriter writer;
        std::string reason;
        ASSERT_EQ(writer.ExportComposite(paths, dir.file("land.tif"), true, &reason), 1) << reason;
        TiffFacts f;
        ASSERT_TRUE(read_tiff(dir.file("land.tif"), &f));
        EXPECT_EQ(f.width, static_cast<std::uint32_t>(common));  // turned: a tall image
        EXPECT_EQ(f.height, static_cast<std::uint32_t>(w0 + w1 + w2));
        EXPECT_EQ(f.samples, 3);
        EXPECT_EQ(f.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(f.compression, COMPRESSION_LZW);
        EXPECT_NEAR(f.x_resolution, 100.0f, 0.01f);  // 25.4 / the deciding picture's scale
        EXPECT_EQ(f.at(common / 2, w0 / 2), kRed);
        EXPECT_EQ(f.at(common / 2, w0 + w1 / 2), kGreen);
        EXPECT_EQ(f.at(common / 2, w0 + w1 + w2 / 2), kBlue);
        // Clockwise: the composite's first column is the image's first row.
        EXPECT_EQ(f.at(common - 10, 10), kRed);
        EXPECT_EQ(f.at(10, w0 + w1 + w2 - 10), kBlue);
    }
    {
        RasterWriter writer;
        std::string reason;
        ASSERT_EQ(writer.ExportComposite(paths, dir.file("port.tif"), false, &reason), 1) << reason;
        TiffFacts f;
        ASSERT_TRUE(read_tiff(dir.file("port.tif"), &f));
        const int wide = p[2].width;  // the widest picture decides
        EXPECT_EQ(f.width, static_cast<std::uint32_t>(wide));
        const int h0 = p[0].height * wide / p[0].width, h1 = p[1].height * wide / p[1].width;
        EXPECT_EQ(f.height, static_cast<std::uint32_t>(h0 + h1 + p[2].height));
        EXPECT_NEAR(f.x_resolution, 127.0f, 0.01f);
        EXPECT_EQ(f.at(wide / 2, h0 / 2), kRed);
        EXPECT_EQ(f.at(wide / 2, h0 + h1 / 2), kGreen);
        EXPECT_EQ(f.at(wide / 2, h0 + h1 + p[2].height / 2), kBlue);
    }
}

TEST_F(CompositeTest, AnExportThatCannotWriteSaysSoAndLeavesNoFile) {
    const std::vector<std::string> paths = three();
    ASSERT_TRUE(start({}));
    CMainFrame* frame = app->main_frame();
    frame->ShowCompositeWindow();
    ASSERT_NE(frame->composite_view, nullptr);
    for (const std::string& p : paths) frame->composite_view->AddPicture(p);
    const std::string bad = dir.file("no/such/folder/out.tif");
    EXPECT_FALSE(frame->composite_view->SaveTo(bad));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(cvt_to_utf8(boxes.texts[0]).find("Unable to save"), std::string::npos);
    EXPECT_FALSE(fs::exists(bad));
    // No band can be made: said, and no file.
    RasterWriter::set_band_limit(1);
    EXPECT_FALSE(frame->composite_view->SaveTo(dir.file("band.tif")));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(cvt_to_utf8(boxes.texts[1]).find("no band"), std::string::npos) << cvt_to_utf8(boxes.texts[1]);
    EXPECT_FALSE(fs::exists(dir.file("band.tif")));
    RasterWriter::set_band_limit(0);
    // An empty composite has nothing to save: said, and no file.
    RasterWriter writer;
    std::string reason;
    EXPECT_EQ(writer.ExportComposite({}, dir.file("empty.tif"), true, &reason), 0);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(fs::exists(dir.file("empty.tif")));
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().extension() == ".tif", false);
}

TEST_F(CompositeTest, SaveAsCgmInAnyCaseIsConvertedAndDraws) {
    const std::vector<std::string> paths = three();
    ASSERT_TRUE(start({}));
    CMainFrame* frame = app->main_frame();
    frame->resize(800, 600);
    frame->show();
    frame->ShowCompositeWindow();
    CCompositeView* view = frame->composite_view;
    for (const std::string& p : paths) view->AddPicture(p);
    static std::string target;
    target = dir.file("out.CGM");
    CCompositeView::set_save_chooser([](const std::u16string& name) {
        EXPECT_EQ(name.substr(0, 4), u"Comp");
        return cvt_to_utf16(target);
    });
    view->OnFileSaveAs();
    EXPECT_TRUE(boxes.texts.empty()) << (boxes.texts.empty() ? "" : cvt_to_utf8(boxes.texts[0]));
    EXPECT_EQ(view->save_path, target);
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_NE(bytes.substr(0, 2), "II");                    // not TIFF data
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);  // BEGIN METAFILE
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]) & 0xE0, 0x20);
    // Drawn by our interpreter: not blank.
    const std::string png = dir.file("out.png");
    const std::string cmd =
        std::string("'") + CGMRENDER + "' --size 200 -o '" + png + "' '" + target + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(ink, 100);
}

TEST_F(CompositeTest, PasteUndoAndClosingDeleteTheWindowsFiles) {
    ASSERT_TRUE(start({}));
    CMainFrame* frame = app->main_frame();
    frame->ShowCompositeWindow();
    CCompositeView* view = frame->composite_view;
    ASSERT_NE(view, nullptr);
    // An EMF on the clipboard, under either type name.
    for (const char* type : {"image/x-emf", "image/emf"}) {
        const std::vector<std::uint8_t> bytes = picture(50, 80, kRed, 0);
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(type), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<qsizetype>(bytes.size())));
        QGuiApplication::clipboard()->setMimeData(data);
        view->OnEditPaste();
    }
    ASSERT_EQ(view->pictures().size(), 2u);
    EXPECT_NE(view->pictures()[0], view->pictures()[1]);  // two pastes within a second: two files
    for (const std::string& p : view->pictures()) EXPECT_TRUE(fs::exists(p));
    EXPECT_TRUE(boxes.texts.empty());
    // Damaged metafiles: the message, nothing added.
    int damaged = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kDamaged, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/x-emf"),
                      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        QGuiApplication::clipboard()->setMimeData(data);
        view->OnEditPaste();
        ++damaged;
    }
    {  // and one cut short
        const std::vector<std::uint8_t> bytes = picture(50, 80, kRed, 0);
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/x-emf"),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), 60));
        QGuiApplication::clipboard()->setMimeData(data);
        view->OnEditPaste();
        ++damaged;
    }
    EXPECT_EQ(view->pictures().size(), 2u);
    ASSERT_EQ(boxes.texts.size(), static_cast<std::size_t>(damaged));
    for (const std::u16string& t : boxes.texts)
        EXPECT_EQ(t, std::u16string(kHostAppName) + u": Unable to Open Clipboard EMF file\nplease try again");
    // Undo: the newest first, one at a time; then nothing.
    const std::vector<std::string> files = view->pictures();
    view->AddPicture(dir.file("missing.emf"));  // unreadable: kept, passed over when drawn
    view->OnEditUndo();
    EXPECT_EQ(view->pictures(), files);
    view->OnEditUndo();
    ASSERT_EQ(view->pictures().size(), 1u);
    EXPECT_EQ(view->pictures()[0], files[0]);
    view->OnEditUndo();
    view->OnEditUndo();
    EXPECT_TRUE(view->pictures().empty());
    // Closing deletes every file it was given, undone ones too.
    frame->composite_frame->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frame->composite_view, nullptr);
    for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(CompositeTest, TilingCountsTheCompositeWindowAndCopyToCompositeAddsThePicture) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    frame->resize(800, 600);
    frame->show();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app->orientation = 1;
    frame->OnCommand(ID_LANDSCAPE_TILE);
    const QRect alone = frame->view_list.front().frame->geometry();
    // Copy to Composite makes the window, lays it out and adds the clip metafile.
    frame->OnCommand(ID_COPY_TO_COMPOSITE);
    ASSERT_NE(frame->composite_view, nullptr);
    ASSERT_EQ(frame->composite_view->pictures().size(), 1u);
    const std::string clip = frame->composite_view->pictures()[0];
    EXPECT_TRUE(fs::exists(clip));
    const QRect file = frame->view_list.front().frame->geometry();
    const QRect comp = frame->composite_frame->geometry();
    EXPECT_EQ(file.height(), alone.height() / 2);
    EXPECT_EQ(comp.top(), file.bottom() + 1);
    EXPECT_EQ(comp.height(), file.height());
    // A second file's picture joins the first: the user's view of both.
    ASSERT_TRUE(app->OpenDocumentFile(kSamples + "lines.cgm"));
    QApplication::processEvents();
    frame->OnCommand(ID_COPY_TO_COMPOSITE);
    ASSERT_EQ(frame->composite_view->pictures().size(), 2u);
    frame->OnCommand(ID_LANDSCAPE_TILE);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame->OnCommand(ID_PORTRAIT_TILE);
    EXPECT_EQ(frame->composite_frame->geometry().left(),
              frame->view_list.front().frame->geometry().right() + 1);
    // Closing the file window: the composite alone takes the area; closing it removes the clip.
    const std::string clip2 = frame->composite_view->pictures()[1];
    frame->view_list.front().frame->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame->view_list.empty());
    frame->composite_frame->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_FALSE(fs::exists(clip2));
    // With no window at all, tiling moves nothing and does not fail.
    frame->OnCommand(ID_PORTRAIT_TILE);
    EXPECT_EQ(frame->composite_frame, nullptr);
}

TEST_F(CompositeTest, AnEmptyCopyToCompositeSaysSo) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    // A control that cannot write its clip metafile answers an empty path: a temporary
    // folder that cannot be made.
    const std::string blocked = dir.file("blocked");
    { std::ofstream(blocked) << "x"; }
    ScopedEnv no_temp{"TMPDIR", blocked};
    ScopedEnv no_data{"XDG_DATA_HOME", blocked + "/data"};
    frame->OnCommand(ID_COPY_TO_COMPOSITE);
    if (frame->composite_view) GTEST_SKIP() << "the control found a temporary folder";
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.back(), u"Copy To Composite: Failed, try reducing the area");
}

}  // namespace test_host_composite
