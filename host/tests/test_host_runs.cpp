// The program and the control's drawing runs: commands that close or replace
// the document wait for a run on the stack, the control's message boxes go
// through the program's backend, `--grab` takes the picture after the run,
// and SIGTERM ends the program also while a dialog is up.
#include <QElapsedTimer>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <tiffio.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "host/host_bars.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_runs {

namespace {

namespace fs = std::filesystem;

const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";
const fs::path kCorpus = fs::path(LUMBREL_SOURCE_DIR) / ".." / "shared" / "corpus";

class HostRunsTest : public HostTest {
protected:
    void TearDown() override {
        app.reset();
        com_unload_libraries();
        HostTest::TearDown();
    }
    bool start(std::vector<std::string> args) {
        app.reset();
        host_options o;
        o.program_folder = std::string(LUMBREL_BIN_DIR) + "/";
        app = std::make_unique<CFennickApp>(o);
        return app->InitInstance(args, dir.path().string());
    }
    template <class F>
    bool wait_for(F done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    std::string path() const { return app->document() ? app->document()->path_name : std::string(); }
    // A page the TIFF view refuses with a message box: three samples in
    // separate planes.
    std::string separate_planes_tiff() {
        const std::string file = dir.file("planes.tif");
        TIFF* t = TIFFOpen(file.c_str(), "w");
        EXPECT_NE(t, nullptr);
        if (!t) return file;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        std::uint8_t plane[16] = {};
        for (tstrip_t s = 0; s < 3; ++s) TIFFWriteEncodedStrip(t, s, plane, sizeof plane);
        TIFFClose(t);
        return file;
    }
    std::unique_ptr<CFennickApp> app;
};

// Closes any message box that is up after a while, so that a box shown by a
// backend other than the test's fails the test instead of blocking it.
struct BoxBreaker {
    bool found = false;
    QTimer timer;
    BoxBreaker() {
        timer.setInterval(3000);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    found = true;
                    box->reject();
                }
        });
        timer.start();
    }
};

std::string stderr_of(QProcess& p) {
    return p.readAllStandardError().toStdString();
}

}  // namespace

// Every command that closes or replaces the document, reached while a run is
// on the stack (a modal box of the run delivers it), acts once no run is.
TEST_F(HostRunsTest, CommandsThatCloseOrReplaceTheDocumentWaitForTheRun) {
    const std::string lines = kSamples + "lines.cgm", shapes = kSamples + "shapes.cgm";
    struct Case {
        const char* name;
        std::function<void(CMainFrame*)> command;
        std::function<bool()> done;
    };
    const std::vector<Case> cases = {
        {"Close", [](CMainFrame* f) { f->OnCommand(ID_FILE_CLOSE); },
         [&] { return app->document() == nullptr; }},
        {"close box", [](CMainFrame* f) { f->mdi()->subWindowList().value(0)->close(); },
         [&] { return app->document() == nullptr; }},
        {"recent file", [](CMainFrame* f) { f->OnCommand(ID_FILE_MRU_FIRST + 1); },
         [&] { return path() == shapes; }},
        {"file bar", [](CMainFrame* f) { f->status_plus->file_bar()->Step(true); },
         [&] { return path() == kSamples + "seismic.cgm"; }},
        {"page Delete", [](CMainFrame* f) { f->status_plus->page_bar()->OnButton(1033); },
         [&] { return app->document() && app->document()->view->control().GetNumberPictures() == 2; }},
        {"Close and clear", [](CMainFrame* f) { f->OnCommand(ID_CLOSE_AND_CLEAR); },
         [&] { return app->document() && app->document()->path_name.empty(); }},
        {"Exit", [](CMainFrame* f) { f->OnCommand(ID_APP_EXIT); },
         [&] { return !app->main_frame()->isVisible(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(start({shapes}));
        ASSERT_TRUE(app->OpenDocumentFile(lines));  // shapes second in the recent list
        CFennickView* view = app->document()->view;
        ASSERT_TRUE(wait_for([&] { return view->first_draw_done(); }, 20000));
        ASSERT_EQ(view->control().GetNumberPictures(), 3);
        {
            const ui_run_scope run;
            k.command(app->main_frame());
            QCoreApplication::processEvents();
            EXPECT_EQ(path(), lines);
            EXPECT_EQ(app->document()->view->control().GetNumberPictures(), 3);
            EXPECT_TRUE(app->main_frame()->isVisible());
        }
        EXPECT_TRUE(wait_for(k.done, 10000));
        boxes.answers.assign(4, UI_IDNO);  // the changed file is not saved
        app->ExitInstance();
        app.reset();
    }
}

// The control's message boxes are answered by the program's backend.
TEST_F(HostRunsTest, TheControlsMessagesGoThroughTheProgramsBackend) {
    const std::string file = separate_planes_tiff();
    ASSERT_TRUE(start({}));
    BoxBreaker breaker;
    app->OpenDocumentFile(file);
    EXPECT_FALSE(breaker.found) << "the control showed a box of its own";
    bool recorded = false;
    for (const std::u16string& t : boxes.texts)
        recorded = recorded || t.find(u"PLANARCONFIG") != std::u16string::npos;
    EXPECT_TRUE(recorded);
}

// A grab of a file whose loading shows a message box ends, the box's text on
// standard error.
TEST_F(HostRunsTest, GrabOfAFileThatShowsAMessageEnds) {
    const std::string file = separate_planes_tiff();
    QProcess grab;
    grab.start(LUMBRELPRO,
               {"--grab", QString::fromStdString(dir.file("out.png")), QString::fromStdString(file)});
    ASSERT_TRUE(grab.waitForStarted(5000));
    const bool ended = grab.waitForFinished(60000);
    if (!ended) grab.kill(), grab.waitForFinished(5000);
    ASSERT_TRUE(ended) << "the grab did not end";
    EXPECT_NE(stderr_of(grab).find("PLANARCONFIG"), std::string::npos);
}

// SIGTERM while a modal box is up: the box is closed and the program ends as
// File Exit ends it.
TEST_F(HostRunsTest, SigtermEndsTheProgramWithADialogUp) {
    const std::string file = separate_planes_tiff();
    QProcess program;
    program.start(LUMBRELPRO, {QString::fromStdString(file)});
    ASSERT_TRUE(program.waitForStarted(5000));
    // The box is up once the program stops using the processor.
    const std::string stat = "/proc/" + std::to_string(program.processId()) + "/stat";
    auto cpu = [&] {
        std::ifstream in(stat);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(s.substr(s.rfind(')') + 2));
        std::string f;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
            if (i == 14 || i == 15) ticks += std::stoll(f);
        return ticks;
    };
    long long last = -1;
    int still = 0;
    QElapsedTimer t;
    t.start();
    while (still < 5 && t.elapsed() < 30000 && program.state() == QProcess::Running) {
        program.waitForFinished(200);
        const long long now = cpu();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    ASSERT_EQ(program.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(20000);
    if (!ended) program.kill(), program.waitForFinished(5000);
    ASSERT_TRUE(ended) << "SIGTERM did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << stderr_of(program);
}

// Grabs of the same files again and again: never a black picture area, never
// a paint started inside another.
TEST_F(HostRunsTest, GrabsShowThePictureEveryTime) {
    std::vector<std::string> files = {kSamples + "seismic.cgm", kSamples + "shapes.cgm"};
    for (const char* name : {"grexchange", "s1000d-bike"}) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(kCorpus / name, ec)) {
            files.push_back(e.path().string());
            break;
        }
    }
    for (const std::string& file : files) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(file + " round " + std::to_string(round));
            const std::string out = dir.file("grab.png");
            fs::remove(out);
            QProcess grab;
            grab.start(LUMBRELPRO, {"--grab", QString::fromStdString(out), QString::fromStdString(file)});
            ASSERT_TRUE(grab.waitForFinished(60000));
            const std::string err = stderr_of(grab);
            EXPECT_EQ(grab.exitCode(), 0) << err;
            EXPECT_EQ(err.find("Recursive repaint"), std::string::npos) << err;
            EXPECT_EQ(err.find("engine == 0"), std::string::npos) << err;
            QImage shot(QString::fromStdString(out));
            ASSERT_FALSE(shot.isNull());
            // The middle of the window is the picture: mostly not black.
            long black = 0, all = 0;
            for (int y = shot.height() / 4; y < shot.height() * 3 / 4; y += 3)
                for (int x = shot.width() / 4; x < shot.width() * 3 / 4; x += 3, ++all)
                    if ((shot.pixel(x, y) & 0xFFFFFF) == 0) ++black;
            EXPECT_LT(black * 2, all) << "a black picture area";
        }
    }
}

// Markups drawn with the mouse in the desktop program: a Markup menu
// command (32790 Line, 32791 Rectangle) and a drag put the markup where the
// mouse went, and nothing else changes; ending the program then asks about
// the markups.
TEST_F(HostRunsTest, DragDrawsAMarkupInTheProgram) {
    const std::string file = kSamples + "lines.cgm";
    auto run = [&](const QStringList& steps, const std::string& out, std::string* err) {
        QStringList args = {"--grab", QString::fromStdString(out)};
        args += steps;
        args += QString::fromStdString(file);
        QProcess grab;
        grab.start(LUMBRELPRO, args);
        if (!grab.waitForFinished(60000)) grab.kill(), grab.waitForFinished(5000);
        *err = stderr_of(grab);
        return grab.exitStatus() == QProcess::NormalExit ? grab.exitCode() : -1;
    };
    std::string err;
    const std::string plain = dir.file("plain.png");
    ASSERT_EQ(run({}, plain, &err), 0) << err;
    EXPECT_EQ(err.find("[132]"), std::string::npos) << err;  // nothing to ask about
    const QImage a(QString::fromStdString(plain));
    ASSERT_FALSE(a.isNull());
    const struct {
        const char* command;
        long least, most;  // changed pixels: a line, or a (filled) rectangle
    } cases[] = {{"32790", 150, 600}, {"32791", 600, 212L * 162}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        const std::string drawn = dir.file(std::string("drawn") + k.command + ".png");
        ASSERT_EQ(run({"--answer", "no", "--command", k.command, "--drag", "100,100,300,250"}, drawn, &err),
                  0)
            << err;
        EXPECT_NE(err.find("[132]"), std::string::npos) << err;
        const QImage b(QString::fromStdString(drawn));
        ASSERT_EQ(a.size(), b.size());
        // The pixels that changed span the drag (and its end handles). The
        // menu, tool and status bars (their texts follow at idle times) are
        // left out.
        int left = b.width(), top = b.height(), right = -1, bottom = -1;
        long changed = 0;
        for (int y = 60; y < b.height() - 30; ++y)
            for (int x = 0; x < b.width(); ++x)
                if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) {
                    ++changed;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_GE(changed, k.least);
        EXPECT_LE(changed, k.most);
        EXPECT_NEAR(right - left, 200, 12);
        EXPECT_NEAR(bottom - top, 150, 12);
    }
}

}  // namespace test_host_runs
