// Print Main Window: the fit rectangle on the page and one printed page
// through the print dialog of the UI seam (a PDF file in the tests).
#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <filesystem>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_print.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"
#include "platform/spool/spool.h"
#include "tests/support/private_cupsd.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_print {

namespace {

const std::string kBin = std::string(LUMBREL_BIN_DIR) + "/";
const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

struct fit_case {
    const char* what;
    int width, height, page_width, page_height;
    host_rect want;
};

}  // namespace

TEST(HostPrintFit, FitRectangleOnThePage) {
    const fit_case cases[] = {
        {"wide frame, portrait page: full width, centred vertically",
         800,
         400,
         1000,
         1400,
         {0, 450, 1000, 950}},
        {"tall frame, portrait page: full height, centred across", 300, 900, 1000, 1400, {267, 0, 733, 1400}},
        {"same shape as the page: full height", 500, 700, 1000, 1400, {0, 0, 1000, 1400}},
        {"wide frame, landscape page", 800, 400, 1400, 1000, {0, 150, 1400, 850}},
        {"frame larger than the page", 2000, 1000, 1000, 1400, {0, 450, 1000, 950}},
        {"odd page: halves truncated", 800, 400, 1001, 1401, {0, 450, 1001, 950}},
        {"empty client area", 0, 400, 1000, 1400, {}},
        {"empty page", 800, 400, 1000, 0, {}},
        {"negative page", 800, 400, -1000, 1400, {}},
    };
    for (const fit_case& c : cases) {
        const host_rect r = host_print_fit_rect(c.width, c.height, c.page_width, c.page_height);
        EXPECT_EQ(r.left, c.want.left) << c.what;
        EXPECT_EQ(r.top, c.want.top) << c.what;
        EXPECT_EQ(r.right, c.want.right) << c.what;
        EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
    }
}

namespace {

class HostPrintTest : public HostTest {
protected:
    void TearDown() override {
        app.reset();
        com_unload_libraries();
        HostTest::TearDown();
    }
    template <class F>
    bool wait_for(F done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Runs a poppler tool; its standard output, or nothing when it failed.
    static QByteArray run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        return p.readAllStandardOutput();
    }
    // The program with shapes.cgm open and drawn in a 900 x 450 window, or null.
    CMainFrame* open_shapes() {
        host_options o;
        o.program_folder = kBin;
        app = std::make_unique<CFennickApp>(o);
        if (!app->InitInstance({kSamples + "shapes.cgm"}, dir.path().string())) return nullptr;
        CMainFrame* frame = app->main_frame();
        frame->showNormal();
        frame->resize(900, 450);
        CFennickView* view = app->document()->view;
        wait_for([&] { return view->first_draw_done(); }, 10000);
        return frame;
    }
    std::unique_ptr<CFennickApp> app;
};

}  // namespace

// A print server that takes connections and never answers: Print Main
// Window says so within the spooler's limit and opens no print dialog (Qt's
// would wait on the server without a bound).
TEST_F(HostPrintTest, PrintMainWindowOpensNoDialogOnASilentServer) {
    CMainFrame* frame = open_shapes();
    ASSERT_NE(frame, nullptr);
    SilentPrintServer silent;
    ASSERT_TRUE(silent.ok());
    spool_set_timeout(300);
    frame->UpdateCommands();
    QAction* print = frame->action(ID_PRINT_MAIN_WINDOW);
    ASSERT_NE(print, nullptr);
    boxes.texts.clear();
    print->trigger();
    spool_set_timeout(10000);
    EXPECT_TRUE(boxes.print_requests.empty());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(u"The print dialog was not opened: "), std::u16string::npos);
    EXPECT_NE(boxes.texts[0].find(cvt_to_utf16(silent.server())), std::u16string::npos);
}

TEST_F(HostPrintTest, PrintMainWindowWritesOnePage) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
        GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed: the printed page cannot be checked";
    CMainFrame* frame = open_shapes();
    ASSERT_NE(frame, nullptr);

    // Cancelled: nothing is printed.
    const std::string pdf = dir.file("main.pdf");
    frame->UpdateCommands();
    QAction* print = frame->action(ID_PRINT_MAIN_WINDOW);
    ASSERT_NE(print, nullptr);
    ASSERT_TRUE(print->isEnabled());
    print->trigger();
    ASSERT_EQ(boxes.print_requests.size(), 1u);
    EXPECT_FALSE(boxes.print_requests[0].print_to_file);
    EXPECT_FALSE(boxes.print_requests[0].page_numbers);
    EXPECT_FALSE(boxes.print_requests[0].selection);
    EXPECT_FALSE(std::filesystem::exists(pdf));

    // An A4 portrait page: one page, the wide frame across its full width.
    boxes.print_answers.push_back({pdf, 210.0, 297.0});
    print->trigger();
    ASSERT_TRUE(std::filesystem::exists(pdf));
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf)}));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(
        QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Print Main Window"))))
        << info.toStdString();

    // Drawn at a low resolution: ink in the middle band, none at the top and
    // the bottom of the page.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) return;
    const QByteArray png =
        run(QStringLiteral("pdftoppm"), {"-r", "20", "-png", "-singlefile", QString::fromStdString(pdf)});
    QImage page;
    ASSERT_TRUE(page.loadFromData(png, "PNG"));
    auto ink_rows = [&](int from, int to) {
        int rows = 0;
        for (int y = from; y < to; ++y) {
            bool ink = false;
            for (int x = 0; x < page.width() && !ink; ++x) ink = page.pixelColor(x, y) != QColor(Qt::white);
            rows += ink;
        }
        return rows;
    };
    const int h = page.height();
    EXPECT_EQ(ink_rows(0, h / 4), 0);
    EXPECT_EQ(ink_rows(h * 3 / 4, h), 0);
    EXPECT_GT(ink_rows(h * 2 / 5, h * 3 / 5), 0);
}

}  // namespace test_host_print
