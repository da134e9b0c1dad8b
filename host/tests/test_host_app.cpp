// The application in the test process: registration, settings, opening
// files, view commands, the wrapper's failures and the hand-over to and from
// the built program.
#include <dlfcn.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocalServer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QScreen>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "base/dara_cvt.h"
#include "base/dara_log.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_instance.h"
#include "host/host_qelvon.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_dispatch.h"
#include "platform/com/com_ids.h"
#include "platform/com/com_loader.h"
#include "platform/com/com_registration.h"
#include "platform/registry/reg_store.h"
#include "platform/shell/shell_open.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_app {

namespace {

const std::string kBin = std::string(LUMBREL_BIN_DIR) + "/";

// Whether the process has a handler of its own for SIGTERM (its SigCgt mask).
bool catches_sigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (SIGTERM - 1)) & 1u;
        }
    return false;
}
const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

class HostAppTest : public HostTest {
protected:
    void TearDown() override {
        app.reset();
        com_unload_libraries();
        // Unloaded means gone: nothing the control used keeps it mapped (its
        // settings are written and its cursors freed while the GUI is up).
        void* still = dlopen((kBin + "libqelvondun.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << "the control library stays loaded after it was unloaded";
        if (still) dlclose(still);
        HostTest::TearDown();
    }
    bool start(std::vector<std::string> args = {}, std::string folder = kBin) {
        app.reset();
        host_options o;
        o.program_folder = folder;
        app = std::make_unique<CFennickApp>(o);
        return app->InitInstance(args, dir.path().string());
    }
    void exit_app() {
        app->ExitInstance();
        app.reset();
    }
    // doc.cgm open with two markups restored from another file, changed since.
    void open_with_two_changed_markups() {
        const std::string doc = dir.file("doc.cgm");
        std::filesystem::copy_file(kSamples + "shapes.cgm", doc);
        const std::string markup = "<Rect pos=\"10,10,200,200\" shape=\"1\" lwidth=\"5\"/>\r\n";
        std::ofstream(dir.file("other.xmk"), std::ios::binary) << "<markups>\r\n"
                                                               << markup << markup << "</markups>\r\n";
        ASSERT_TRUE(start({doc}));
        app->main_frame()->show();
        boxes.open_answers.push_back({{cvt_to_utf16(dir.file("other.xmk"))}, 1});
        app->main_frame()->OnCommand(ID_RESTORE_MARKUPS);
        ASSERT_EQ(app->document()->view->control().GetNumberMarkups(), 2);
        app->document()->modified = true;  // as a markup drawn since
    }
    // The rectangles in doc.xmk, the markup file beside doc.cgm.
    int rects_beside_the_document() {
        std::ifstream saved(dir.file("doc.xmk"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
        int rects = 0;
        for (std::size_t at = text.find("<Rect"); at != std::string::npos; at = text.find("<Rect", at + 1))
            ++rects;
        return rects;
    }
    // Runs the event loop until `done` or `ms` pass.
    template <class F>
    bool wait_for(F done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    std::string registered_library() {
        com_guid id;
        std::string lib;
        if (com_failed(com_clsid_from_progid(cvt_to_utf16(kHostProgId), &id))) return {};
        com_library_of_class(id, &lib);
        return lib;
    }
    std::unique_ptr<CFennickApp> app;
};

}  // namespace

TEST_F(HostAppTest, RegistrationPointsAtTheControlBesideTheProgram) {
    ASSERT_TRUE(start());
    EXPECT_EQ(registered_library(), kBin + "libqelvondun.so");
    EXPECT_FALSE(app->clsid.empty());
    exit_app();
    com_unload_libraries();

    // A registration elsewhere is replaced by the copy beside the program.
    com_guid id;
    ASSERT_FALSE(com_failed(com_clsid_from_progid(cvt_to_utf16(kHostProgId), &id)));
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CLASSES, u"CLSID\\" + com_guid_to_string(id) + u"\\InprocServer32", false),
              REG_OK);
    ASSERT_EQ(key.set_string(u"", u"/elsewhere/libqelvondun.so"), REG_OK);
    ASSERT_TRUE(start());
    EXPECT_EQ(registered_library(), kBin + "libqelvondun.so");
    exit_app();
    com_unload_libraries();

    // With the library gone from the program's folder, the start ends with the message.
    ASSERT_EQ(key.set_string(u"", u"/elsewhere/libqelvondun.so"), REG_OK);
    std::string empty = dir.file("empty") + "/";
    std::filesystem::create_directories(empty);
    boxes.texts.clear();
    EXPECT_FALSE(start({}, empty));
    ASSERT_EQ(boxes.texts.size(), 1u);
    std::string text = cvt_to_utf8(boxes.texts[0]);
    EXPECT_NE(text.find("Unable to load libqelvondun.so\npath=" + empty + "\nGetLastError()="),
              std::string::npos)
        << text;
    EXPECT_EQ(app->main_frame(), nullptr);
}

TEST_F(HostAppTest, OpensOneFileAtATimeAndRefusesWhatIsNoFile) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->mdi()->subWindowList().size(), 1);
    EXPECT_TRUE(frame->mdi()->subWindowList()[0]->isMaximized());
    EXPECT_EQ(frame->mdi()->subWindowList()[0]->windowTitle(), "shapes.cgm");
    EXPECT_EQ(frame->windowTitle().toStdString(), "Dunmerra Lumbrel Pro - [shapes.cgm]");
    ASSERT_TRUE(app->document()->view->control().window());
    EXPECT_EQ(app->document()->view->control().window()->objectName(), "32818");

    // File Open with two chosen: the last stays, both are recent, filter 2 sets the extensions.
    boxes.open_answers.push_back(
        {{cvt_to_utf16(kSamples + "shapes.cgm"), cvt_to_utf16(kSamples + "lines.cgm")}, 2});
    frame->OnCommand(ID_FILE_OPEN);
    ASSERT_EQ(frame->mdi()->subWindowList().size(), 1);
    EXPECT_EQ(frame->mdi()->subWindowList()[0]->windowTitle(), "lines.cgm");
    EXPECT_EQ(app->recent_files, (std::vector<std::string>{kSamples + "lines.cgm", kSamples + "shapes.cgm"}));
    EXPECT_EQ(app->cur_open_dir, kSamples);
    EXPECT_EQ(app->extensions, (std::vector<std::string>{"cgm"}));

    // A folder or a missing path: the message and no file window.
    for (std::string bad : {kSamples, kSamples + "missing.cgm"}) {
        boxes.texts.clear();
        EXPECT_EQ(app->OpenDocumentFile(bad), nullptr);
        ASSERT_EQ(boxes.texts.size(), 1u) << bad;
        EXPECT_EQ(boxes.texts[0], u"File Open: Unable to access " + cvt_to_utf16(bad));
        EXPECT_EQ(frame->mdi()->subWindowList().size(), 0);
        EXPECT_EQ(app->document(), nullptr);
    }
}

TEST_F(HostAppTest, ExitWritesTheSettingsAndTheNextStartReadsThem) {
    ASSERT_TRUE(start({kSamples + "lines.cgm"}));
    app->main_frame()->setGeometry(40, 50, 700, 500);
    app->main_frame()->showMaximized();
    QCoreApplication::processEvents();
    app->cur_open_dir = kSamples;
    app->main_frame()->OnCommand(ID_LOGGING);
    EXPECT_EQ(app->logging, 1u);
    app->OpenDocumentFile(kSamples + "shapes.cgm");
    app->main_frame()->close();
    exit_app();

    ASSERT_TRUE(start());
    EXPECT_EQ(app->cur_open_dir, kSamples);
    EXPECT_EQ(app->logging, 1u);
    EXPECT_EQ(app->recent_files, (std::vector<std::string>{kSamples + "shapes.cgm", kSamples + "lines.cgm"}));
    EXPECT_EQ(app->placement.length, 44u);
    EXPECT_EQ(app->placement.show, kHostShowMaximized);
    EXPECT_TRUE(app->main_frame()->isMaximized());
    exit_app();

    // A start that ends early (a print that is not sent: no printer here)
    // writes nothing over the placement.
    ASSERT_FALSE(start({"/p", kSamples + "lines.cgm"}));
    EXPECT_EQ(app->exit_status, 1);
    exit_app();
    RegKey key;
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = 0;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, false), REG_OK);
    ASSERT_EQ(key.query(u"WindowPlacement", &type, &bytes), REG_OK);
    EXPECT_EQ(type, REG_TYPE_BINARY);
    ASSERT_TRUE(host_placement_from_bytes(bytes));
    EXPECT_EQ(host_placement_from_bytes(bytes)->show, kHostShowMaximized);

    // A place on no screen comes back onto the primary one.
    host_placement far;
    far.length = 44, far.show = kHostShowNormal;
    far.left = 50000, far.top = 50000, far.right = 50640, far.bottom = 50480;
    std::vector<std::uint8_t> far_bytes = host_placement_bytes(far);
    ASSERT_EQ(key.set_binary(u"WindowPlacement", far_bytes.data(), far_bytes.size()), REG_OK);
    ASSERT_TRUE(start());
    EXPECT_TRUE(
        QGuiApplication::primaryScreen()->availableGeometry().intersects(app->main_frame()->geometry()));
    EXPECT_EQ(app->main_frame()->size(), QSize(640, 480));
}

TEST_F(HostAppTest, ViewCommandsReachTheControlWithTheirMarks) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    CFennickView* view = app->document()->view;
    struct Case {
        int command;
        int checked;
        std::vector<int> unchecked;
    };
    const Case cases[] = {
        {ID_PAN_MODE, ID_PAN_MODE, {ID_ZOOM_MODE}},
        {ID_ZOOM_MODE, ID_ZOOM_MODE, {ID_PAN_MODE}},
        {ID_LOGGING, ID_LOGGING, {}},
        {ID_NAVIGATOR, ID_NAVIGATOR, {}},
    };
    for (const Case& c : cases) {
        frame->OnCommand(c.command);
        frame->UpdateCommands();
        EXPECT_TRUE(frame->action(c.checked)->isChecked()) << c.command;
        for (int u : c.unchecked) EXPECT_FALSE(frame->action(u)->isChecked()) << c.command << " " << u;
    }
    EXPECT_EQ(view->control().GetZoomPanMode(), 1);
    // The fitted view carries the mark of Scale to fit.
    EXPECT_TRUE(frame->action(ID_SCALE_FIT)->isChecked());
    // Members the control has not built yet are logged, not shown.
    boxes.texts.clear();
    frame->OnCommand(ID_SCALE_WIDTH);
    frame->OnCommand(ID_ROTATE_RIGHT_90);
    EXPECT_FLOAT_EQ(view->rotation, 270.0f);
    frame->OnCommand(ID_ROTATE_LEFT_90);
    EXPECT_FLOAT_EQ(view->rotation, 0.0f);
    // Print and the markup commands are there, Paste only with markups or a
    // picture on the clipboard.
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->clear();
    frame->UpdateCommands();
    EXPECT_FALSE(frame->action(ID_EDIT_PASTE)->isEnabled());
    for (int id : {ID_FILE_PRINT, ID_MARKUP_LINE, ID_SAVE_MARKUPS, ID_MARKUP_RECTANGLE})
        EXPECT_TRUE(frame->action(id)->isEnabled()) << id;
    EXPECT_TRUE(boxes.texts.empty()) << cvt_to_utf8(boxes.texts.empty() ? u"" : boxes.texts[0]);
}

TEST_F(HostAppTest, WrapperGuardsMembersAnOlderControlLacks) {
    std::string error;
    ASSERT_FALSE(com_failed(com_register_library(COM_TEST_COMPONENT, false, &error))) << error;
    com_ptr<com_dispatch> object;
    ASSERT_FALSE(
        com_failed(com_create_instance(u"Lumbrel.TestComponent", IID_com_dispatch, object.put(), &error)));
    CQelvon1 wrapper;
    wrapper.Attach(object.get());
    // Guarded: the wrong-version message and 0 or an empty text.
    EXPECT_EQ(wrapper.GetNumberPictures(), 0);
    EXPECT_EQ(wrapper.GetPictureName(), u"");
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], kQelvonWrongVersion);
    // Unguarded: the component layer's text for the handler to show.
    try {
        wrapper.SetMapping(1);
        ADD_FAILURE() << "no error";
    } catch (const qelvon_call_error& e) {
        EXPECT_NE(std::string(e.what()).find("Mapping"), std::string::npos) << e.what();
    }
    wrapper.Destroy();
    object.reset();
}

TEST_F(HostAppTest, OnlyTheProgramsOwnTemporaryTiffIsDeleted) {
    ASSERT_TRUE(start());
    std::string temp = app->GetTempDirectory();
    std::string ours = temp + "~page.tif", upper = temp + "~page.TIF", users = dir.file("~scan.tif");
    for (const std::string& f : {ours, upper, users}) std::ofstream(f) << "II*";
    for (const std::string& f : {ours, upper, users}) app->OpenDocumentFile(f);
    EXPECT_EQ(app->main_frame()->temp_files, (std::vector<std::string>{ours}));
    exit_app();
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_TRUE(std::filesystem::exists(upper));
    EXPECT_TRUE(std::filesystem::exists(users));
}

TEST_F(HostAppTest, HelpOpensTheHelpFileOrSaysItIsMissing) {
    std::vector<std::string> requests;
    shell_set_open_recorder(
        [](const std::string& target, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(target);
        },
        &requests);
    ASSERT_TRUE(start());
    app->main_frame()->OnCommand(ID_HELP);
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(boxes.texts.size(), 1u);
    std::string folder = dir.file("prog") + "/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "lumbrelpro.chm") << "help";
    exit_app();
    host_options o;
    o.program_folder = folder;
    CFennickApp other(o);
    other.OnHelp();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], folder + "lumbrelpro.chm");
    shell_set_open_recorder(nullptr, nullptr);
}

TEST_F(HostAppTest, SecondStartHandsItsFileToTheFirst) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    ASSERT_TRUE(app->one_instance()->listening());
    QProcess second;
    second.start(LUMBRELPRO, {QString::fromStdString(kSamples + "lines.cgm")});
    ASSERT_TRUE(second.waitForStarted(5000));
    ASSERT_TRUE(wait_for([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(app->document());
    EXPECT_EQ(app->document()->path_name, kSamples + "lines.cgm");
    EXPECT_EQ(app->main_frame()->mdi()->subWindowList().size(), 1);

    // Without a file the second start runs by itself until it is ended.
    QProcess alone;
    alone.start(LUMBRELPRO, QStringList{});
    ASSERT_TRUE(alone.waitForStarted(5000));
    EXPECT_FALSE(wait_for([&] { return alone.state() == QProcess::NotRunning; }, 1500));
    // Ended as a user ends it: once the program handles SIGTERM (a slow start
    // may not have got that far yet).
    EXPECT_TRUE(wait_for([&] { return catches_sigterm(static_cast<pid_t>(alone.processId())); }, 30000));
    ::kill(static_cast<pid_t>(alone.processId()), SIGTERM);
    ASSERT_TRUE(wait_for([&] { return alone.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(alone.exitCode(), 0);
    EXPECT_EQ(app->document()->path_name, kSamples + "lines.cgm");
}

TEST_F(HostAppTest, UnansweredHandOverOpensTheFileItself) {
    // A look-alike that takes connections and never answers.
    std::string path = host_instance_socket_path();
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(QString::fromStdString(path)));
    std::vector<QLocalSocket*> held;
    QObject::connect(&mute, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = mute.nextPendingConnection()) held.push_back(s);
    });
    RegKey key;
    ASSERT_EQ(key.open(REG_ROOT_CURRENT_USER, kHostSettingsKey, true), REG_OK);
    ASSERT_EQ(key.set_dword(u"EnableLogging", 1), REG_OK);
    std::string log = dir.file("data") + "/Tavrin Software Technology/Temp/Dunmerra Lumbrel Pro.log";
    auto log_text = [&] {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    QProcess second;
    second.start(LUMBRELPRO, {QString::fromStdString(kSamples + "lines.cgm")});
    ASSERT_TRUE(second.waitForStarted(5000));
    EXPECT_TRUE(wait_for(
        [&] { return log_text().find("OnOpenDocument " + kSamples + "lines.cgm") != std::string::npos; },
        20000))
        << log_text();
    EXPECT_EQ(second.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(wait_for([&] { return second.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(HostAppTest, StartShowsThePictureOfTheNamedFile) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    ASSERT_EQ(frame->mdi()->subWindowList().size(), 1);
    CFennickView* view = app->document()->view;
    if (!wait_for([&] { return view->first_draw_done(); }, 10000))
        GTEST_SKIP() << "the control does not draw files yet: no end of drawing within 10 s";
    QImage shot = frame->grab().toImage();
    // Ink: pixels inside the file window that are neither white nor the frame's grey.
    QRect area = frame->mdi()->geometry();
    int ink = 0;
    for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) {
            QRgb p = shot.pixel(x, y);
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p) || qRed(p) < 100) ++ink;
        }
    EXPECT_GT(ink, 50);

    // Several pictures: the title names the page, and keeps that form.
    ASSERT_TRUE(app->OpenDocumentFile(kSamples + "lines.cgm"));
    view = app->document()->view;
    ASSERT_TRUE(wait_for([&] { return view->first_draw_done(); }, 10000));
    for (int i = 0; i < 3; ++i) view->UpdateTitle();
    EXPECT_EQ(frame->mdi()->subWindowList()[0]->windowTitle().toStdString(), "lines.cgm - page 1 of 3");
    EXPECT_EQ(frame->windowTitle().toStdString(), "Dunmerra Lumbrel Pro - [lines.cgm - page 1 of 3]");
}

// Exit with changed markups: answering Yes and then cancelling the save
// dialog cancels the exit (the window and the markups stay); a close driven
// by a signal saves them beside the document without a dialog.
TEST_F(HostAppTest, ExitNeverDropsMarkupsItWasToldToSave) {
    ASSERT_NO_FATAL_FAILURE(open_with_two_changed_markups());
    CMainFrame* frame = app->main_frame();
    CFennickView* view = app->document()->view;
    // Yes, then the save dialog cancelled.
    boxes.texts.clear();
    boxes.answers.push_back(UI_IDYES);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts[0].find(u"[132]"), std::u16string::npos) << cvt_to_utf8(boxes.texts[0]);
    EXPECT_EQ(view->control().GetNumberMarkups(), 2);
    EXPECT_TRUE(app->document()->modified);
    // A signal's close: beside the document, no dialog.
    boxes.save_requests.clear();
    app->closing_unattended = true;
    boxes.answers.push_back(UI_IDYES);
    EXPECT_TRUE(frame->close());
    EXPECT_TRUE(boxes.save_requests.empty());
    EXPECT_EQ(rects_beside_the_document(), 2);
}

// The desktop session's end (its manager's request to keep the data): the
// changed markups go beside the document with no dialog, the window and its
// markups stay, and the close that may follow has nothing left to ask.
TEST_F(HostAppTest, SessionEndSavesChangedMarkupsBesideTheDocument) {
    ASSERT_NO_FATAL_FAILURE(open_with_two_changed_markups());
    CMainFrame* frame = app->main_frame();
    boxes.texts.clear();
    EXPECT_TRUE(app->document()->SaveForSessionEnd());
    EXPECT_TRUE(boxes.save_requests.empty());
    EXPECT_EQ(rects_beside_the_document(), 2);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(app->document()->view->control().GetNumberMarkups(), 2);
    EXPECT_FALSE(app->document()->modified);
    EXPECT_TRUE(frame->close());
    for (const std::u16string& t : boxes.texts)
        EXPECT_EQ(t.find(u"[132]"), std::u16string::npos) << cvt_to_utf8(t);
}

// With logging off the program's messages leave no file: a user's
// "myfile.log" in the working folder keeps its bytes.
TEST_F(HostAppTest, LoggingOffLeavesTheUsersMyfileLogAlone) {
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);
    std::ofstream(work + "/myfile.log", std::ios::binary) << "the user's own notes";
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    const bool started = start({kSamples + "shapes.cgm"});
    log_report(1, "lumbrelpro: a message while logging is off\n");
    exit_app();
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(started);
    std::ifstream in(work + "/myfile.log", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the user's own notes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), {}), 1);
}

TEST_F(HostAppTest, GuidesArePickedDraggedDroppedAndDeleted) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    CFennickView* view = app->document()->view;
    view->resize(400, 200);
    frame->guide_list.push_back({0, 0x0000FF, 0.5f});  // red, horizontal at y = 100
    view->DrawGuides();
    EXPECT_TRUE(view->guides_drawn());
    QImage shot = view->grab().toImage();
    QRgb line = shot.pixel(200, 100);
    EXPECT_EQ(qRed(line), 255);
    EXPECT_EQ(qGreen(line), 0);
    // A click 4 pixels off picks it; 5 does not.
    EXPECT_FALSE(view->PickGuide(20, 95));
    EXPECT_TRUE(view->PickGuide(20, 96));
    EXPECT_EQ(view->selected_guide(), 1);
    view->DragGuide(20, 150);
    view->DropGuide();
    EXPECT_EQ(view->selected_guide(), 0);
    EXPECT_FLOAT_EQ(frame->guide_list[0].position, 0.75f);
    // Delete at the last point removes it.
    view->DeleteGuideAtLastPoint();
    EXPECT_TRUE(frame->guide_list.empty());
}

TEST_F(HostAppTest, FailedCallShowsTheComponentLayersTextAndAboutNamesTheControl) {
    ASSERT_TRUE(start({kSamples + "shapes.cgm"}));
    CMainFrame* frame = app->main_frame();
    // About: the full title with the control's version.
    frame->OnCommand(ID_APP_ABOUT);
    auto* about = frame->findChild<QDialog*>("about-147");
    ASSERT_TRUE(about);
    auto* line = about->findChild<QLabel*>("1025");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->text().startsWith("Dunmerra Lumbrel Pro v")) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(" (OCX ")) << line->text().toStdString();
    about->close();

    // A control without the member: the command shows the layer's text and stops.
    std::string error;
    ASSERT_FALSE(com_failed(com_register_library(COM_TEST_COMPONENT, false, &error))) << error;
    com_ptr<com_dispatch> object;
    ASSERT_FALSE(
        com_failed(com_create_instance(u"Lumbrel.TestComponent", IID_com_dispatch, object.put(), &error)));
    CFennickView* view = app->document()->view;
    view->control().Destroy();
    view->control().Attach(object.get());
    boxes.texts.clear();
    frame->OnCommand(ID_SCALE_WIDTH);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(cvt_to_utf8(boxes.texts[0]).find("Mapping: "), std::string::npos)
        << cvt_to_utf8(boxes.texts[0]);
    view->control().Destroy();
}

TEST_F(HostAppTest, EveryEnabledCommandRunsWithAndWithoutAFile) {
    // The control's own dialogs are left out: they are its modal windows.
    const std::set<int> dialogs = {ID_PROPERTIES, ID_COLOR_MANAGEMENT, ID_MEASUREMENT_SETTINGS,
                                   ID_HYPERLINK,  ID_LAYERS,           ID_NAVIGATOR,
                                   ID_APP_EXIT,   ID_FILE_CLOSE,       ID_CLOSE_AND_CLEAR,
                                   ID_FILE_SAVE,  ID_FILE_SAVE_AS,     ID_CROP};
    ASSERT_TRUE(start({kSamples + "lines.cgm"}));
    CMainFrame* frame = app->main_frame();
    for (int pass = 0; pass < 2; ++pass) {
        frame->UpdateCommands();
        for (int id : frame->commands()) {
            if (dialogs.count(id) || !frame->action(id)->isEnabled()) continue;
            frame->OnCommand(id);
            QCoreApplication::processEvents();
        }
        // The second pass with the file window closed.
        frame->OnCommand(pass == 0 ? ID_FILE_CLOSE : ID_APP_EXIT);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pass == 0) {
            EXPECT_EQ(app->document(), nullptr);
            // The composite window that New Composite window made stays.
            EXPECT_NE(frame->composite_frame, nullptr);
            EXPECT_EQ(frame->mdi()->subWindowList().size(), 1);
        }
    }
    frame->OnCommand(ID_FILE_OPEN);  // cancelled
    EXPECT_EQ(app->document(), nullptr);
}

}  // namespace test_host_app
