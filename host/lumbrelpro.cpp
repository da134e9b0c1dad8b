// lumbrelpro: the desktop program. Shows one CGM or TIFF file at a time in a
// file window that hosts the viewer control; a second start with a file
// hands it to the running one.
//
//   lumbrelpro [FILE] [/p | /pt PRINTER DRIVER PORT] [/pr] [/only] [/s TEXT]
//   lumbrelpro --grab out.png FILE     waits for the first drawing, saves the
//                                      main window's picture and ends
//   lumbrelpro --grab out.png [--answer yes|no] [--command ID] [--drag X1,Y1,X2,Y2] ... FILE
//                                      after the first drawing runs the commands
//                                      (the main frame's, as a menu sends them) and
//                                      drags (left button, in the control's window)
//                                      in order, then saves the picture
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dara_cvt.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/host_doc.h"
#include "host/host_frame.h"
#include "host/host_rules.h"
#include "platform/com/com_loader.h"
#include "platform/ui/ui_message.h"

namespace {

int g_signal_pipe[2] = {-1, -1};
// Set by SIGTERM and SIGINT: a wait on the print system (made by the control
// while the event loop cannot run) looks at it and gives up, so the loop
// gets to close the window.
volatile std::sig_atomic_t g_end_asked = 0;

void on_signal(int) {
    g_end_asked = 1;
    char c = 1;
    if (write(g_signal_pipe[1], &c, 1) < 0) {
    }
}

// While grabbing, message boxes are answered (with their first button) on
// standard error and no dialog is shown.
class stderr_backend final : public ui_backend {
public:
    int message_box(const std::u16string& text, const std::u16string& caption, int buttons) override {
        std::fprintf(stderr, "lumbrelpro: %s%s%s\n", cvt_to_utf8(caption).c_str(),
                     caption.empty() ? "" : ": ", cvt_to_utf8(text).c_str());
        if (buttons == UI_MB_YESNO || buttons == UI_MB_YESNOCANCEL) return answer_no ? UI_IDNO : UI_IDYES;
        return UI_IDOK;
    }
    bool answer_no = false;  // --answer no
    std::vector<std::u16string> open_files(ui_open_request*) override { return {}; }
};

stderr_backend g_quiet;
// Set once a signal closed the main window: a close reached before the event
// loop started (a box of the start-up) leaves no loop to run.
bool g_ended = false;

// Whether the questions are answered on standard error for good.
bool g_quiet_on = false;

void use_quiet_backend() {
    ui_set_backend(&g_quiet);
    g_quiet_on = true;
}

// The desktop session is ending and its manager asks the program to keep its
// data: changed markups go beside their document, as on SIGTERM, and that
// save's questions are answered on standard error, for no one may be there to
// answer a box. The window stays: the manager ends the program afterwards (its
// close then has nothing to ask), or the session goes on.
void save_for_session_end() {
    CFennickApp* a = host_app();
    if (!a || !a->document()) return;
    const bool was_quiet = g_quiet_on;
    ui_set_backend(&g_quiet);
    a->document()->SaveForSessionEnd();
    if (!was_quiet) ui_set_backend(nullptr);
}

// Closes the modal dialogs and pop-up menus that are up: each one's loop
// returns to its caller. Answers whether there was one.
bool close_modal_windows() {
    bool found = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            menu->close();
            found = true;
        } else if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isModal()) {
            dialog->reject();
            found = true;
        }
    }
    return found;
}

// SIGTERM and SIGINT: no further box is shown (their questions are answered
// on standard error), the dialogs that are up are closed, and once their
// loops have returned the main window closes as File Exit does.
void end_on_signal() {
    use_quiet_backend();
    if (close_modal_windows() || QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        QTimer::singleShot(10, qApp, &end_on_signal);
        return;
    }
    CFennickApp* a = host_app();
    if (a && a->main_frame()) {
        a->closing_unattended = true;
        if (a->main_frame()->close()) g_ended = true;
    } else {
        g_ended = true;
        QApplication::quit();
    }
}

// One step of the test instrument after the first drawing.
struct GrabStep {
    int command = 0;   // a command id, or 0 for a drag
    int drag[4] = {};  // from x, y to x, y in the control's client pixels
};

// Presses the left button at the first point, moves there in ten steps and releases.
void drag_in(QWidget* w, const int d[4]) {
    if (!w) return;
    auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const QPoint a(d[0], d[1]), b(d[2], d[3]);
    send(QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 10; ++i) send(QEvent::MouseMove, a + (b - a) * i / 10, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> args;
    std::string grab_file;
    std::vector<GrabStep> steps;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--command" || a == "--drag" || a == "--answer") && i + 1 >= argc) {
            std::fprintf(stderr, "lumbrelpro: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--command") {
            GrabStep s;
            s.command = std::atoi(argv[++i]);
            if (s.command <= 0) {
                std::fprintf(stderr, "lumbrelpro: --command %s: not a command id\n", argv[i]);
                return 2;
            }
            steps.push_back(s);
        } else if (a == "--drag") {
            GrabStep s;
            if (std::sscanf(argv[++i], "%d,%d,%d,%d", &s.drag[0], &s.drag[1], &s.drag[2], &s.drag[3]) != 4) {
                std::fprintf(stderr, "lumbrelpro: --drag %s: give X1,Y1,X2,Y2\n", argv[i]);
                return 2;
            }
            steps.push_back(s);
        } else if (a == "--answer") {
            const std::string v = argv[++i];
            if (v != "yes" && v != "no") {
                std::fprintf(stderr, "lumbrelpro: --answer %s: give yes or no\n", v.c_str());
                return 2;
            }
            g_quiet.answer_no = v == "no";
        } else if (a == "--grab") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "usage: lumbrelpro --grab out.png FILE\n");
                return 2;
            }
            grab_file = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // SIGTERM and SIGINT close the main window as File Exit does.
    QSocketNotifier* notifier = nullptr;
    ui_set_end_flag(&g_end_asked);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char c;
            if (read(g_signal_pipe[0], &c, 1) < 0) return;
            end_on_signal();
        });
    }

    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [](QSessionManager&) { save_for_session_end(); });

    host_options options;
    options.program_folder = QCoreApplication::applicationDirPath().toStdString() + "/";
    options.grab = !grab_file.empty();
    // One backend for the program and the control it loads. A print of the
    // command line without a display tells its messages on standard error
    // instead of waiting on boxes that no one can see.
    const QString platform = QGuiApplication::platformName();
    const bool no_display = platform == "offscreen" || platform == "minimal";
    const int command = host_parse_command_line(args, std::string()).command;
    const bool prints = command == HOST_CMD_PRINT || command == HOST_CMD_PRINT_TO;
    if (options.grab || (no_display && prints)) use_quiet_backend();

    char cwd[4096];
    std::string here = getcwd(cwd, sizeof cwd) ? cwd : "";
    int status = 0;
    {
        CFennickApp theApp(options);
        if (theApp.InitInstance(args, here)) {
            QTimer wait;
            QElapsedTimer since;
            since.start();
            int waited = 0;
            if (options.grab) {
                // Looked at often: the grab follows the first drawing within a
                // few milliseconds instead of at the next of coarse steps.
                QObject::connect(&wait, &QTimer::timeout, [&] {
                    waited = static_cast<int>(std::min<qint64>(since.elapsed(), 30000));
                    CFennickDoc* doc = theApp.document();
                    bool drawn = doc && doc->view && doc->view->first_draw_done();
                    bool failed = !doc || !doc->view || doc->view->open_failed();
                    if (!drawn && !failed && waited < 30000) return;
                    // The picture is taken after the run: the paints that
                    // are due run theirs first, so the grab shows the kept
                    // picture.
                    if (ui_run_in_progress() && waited < 30000) return;
                    wait.stop();
                    if (drawn) QApplication::processEvents();
                    // The steps, in order; a command that ends the program ends them.
                    bool exited = false;
                    for (const GrabStep& step : steps) {
                        CFennickDoc* d = theApp.document();
                        if (step.command) {
                            if (step.command == ID_APP_EXIT) {
                                theApp.main_frame()->close();
                                exited = true;
                                break;
                            }
                            theApp.main_frame()->OnCommand(step.command);
                        } else if (d && d->view) {
                            drag_in(d->view->control().window(), step.drag);
                        }
                        QApplication::processEvents();
                    }
                    if (exited) {
                        QApplication::quit();
                        return;
                    }
                    // The drawing the steps caused is finished before the
                    // picture is taken (a busy machine may still be in it).
                    if (!steps.empty()) {
                        QElapsedTimer settle;
                        settle.start();
                        do {
                            QApplication::processEvents(QEventLoop::AllEvents, 20);
                        } while ((ui_run_in_progress() || settle.elapsed() < 100) &&
                                 settle.elapsed() < 20000);
                    }
                    QPixmap shot = theApp.main_frame()->grab();
                    if (!drawn) {
                        std::fprintf(stderr, "lumbrelpro: nothing was drawn\n");
                        theApp.exit_status = 1;
                    } else if (!shot.save(QString::fromStdString(grab_file), "PNG")) {
                        std::fprintf(stderr, "lumbrelpro: %s cannot be written\n", grab_file.c_str());
                        theApp.exit_status = 1;
                    } else {
                        std::printf("grabbed %dx%d %s\n", shot.width(), shot.height(), grab_file.c_str());
                    }
                    QApplication::quit();
                });
                wait.start(2);
            }
            if (!g_ended) QApplication::exec();
        }
        status = theApp.ExitInstance();
    }
    ui_set_backend(nullptr);
    // Libraries end their modules while the GUI is still there.
    com_unload_libraries();
    return status;
}
