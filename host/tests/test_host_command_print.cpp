// Printing from the command line, as a user runs it: "/p" prints one sheet
// on the control's printer and ends with 0, "/pt" prints on the printer it
// names and leaves the control's printer setting as it was. Against a print
// server of the test's own. (A print that is not sent ends with 1: see the
// application's tests.)
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_app.h"
#include "host/tests/host_test_env.h"
#include "platform/com/com_loader.h"
#include "platform/registry/reg_store.h"
#include "tests/support/private_cupsd.h"

// This source's own names, apart from those of the sources its program compiles with it.
namespace test_host_command_print {

namespace {

const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

// What pdfinfo says of a PDF (empty when it is not installed).
std::string pdfinfo(const std::string& pdf, const std::string& path) {
    if (!std::filesystem::exists("/usr/bin/pdfinfo")) return {};
    {
        std::ofstream out(path, std::ios::binary);
        out << pdf;
    }
    QProcess p;
    p.start("/usr/bin/pdfinfo", {QString::fromStdString(path)});
    if (!p.waitForFinished(20000)) return {};
    return p.readAllStandardOutput().toStdString();
}

// One field of pdfinfo's answer, without the blanks before it.
std::string field(const std::string& info, const std::string& name) {
    const std::size_t at = info.find(name + ":");
    if (at == std::string::npos) return {};
    std::size_t from = info.find_first_not_of(' ', at + name.size() + 1);
    return info.substr(from, info.find('\n', from) - from);
}

std::string run(const QStringList& args, int* code) {
    QProcess program;
    program.start(LUMBRELPRO, args);
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(5000);
        *code = -1;
        return "timed out";
    }
    *code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    return program.readAllStandardError().toStdString();
}

// The control's printer setting as the store holds it after a run.
std::u16string stored_printer() {
    RegKey key;
    std::u16string s = u"(none)";
    if (key.open(REG_ROOT_CURRENT_USER, u"Software\\Tavrin Software Technology\\Tavrin Rovik Pro\\Settings",
                 false) == REG_OK)
        key.query_string(u"DefaultPrinterName", &s);
    return s;
}

}  // namespace

// The server is made before a test's own temporary folder is set: the print
// system's backends run as another user, who must reach its spool.
class HostCommandPrintTest : public HostTest {
protected:
    static void SetUpTestSuite() {
        cupsd_ = new PrivateCupsd;
        a_ = new ByteListener;
        b_ = new ByteListener;
        ok_ = cupsd_->ok() && cupsd_->add_queue("plotter_a", a_->uri()) &&
              cupsd_->add_queue("plotter_b", b_->uri()) && cupsd_->set_default("plotter_a") &&
              cupsd_->add_queue("raw_plotter", b_->uri(), "Test Plotter", {}, true) &&
              cupsd_->add_queue("closed", b_->uri()) && cupsd_->reject("closed");
    }
    static void TearDownTestSuite() {
        delete a_;
        delete b_;
        delete cupsd_;
    }
    static PrivateCupsd* cupsd_;
    static ByteListener *a_, *b_;
    static bool ok_;
};
PrivateCupsd* HostCommandPrintTest::cupsd_ = nullptr;
ByteListener* HostCommandPrintTest::a_ = nullptr;
ByteListener* HostCommandPrintTest::b_ = nullptr;
bool HostCommandPrintTest::ok_ = false;

TEST_F(HostCommandPrintTest, PrintsAndEndsWithTheStatus) {
    if (!cupsd_->ok()) GTEST_SKIP() << cupsd_->reason();
    ASSERT_TRUE(ok_) << "lpadmin failed; see " << cupsd_->root() << "/log";
    ByteListener& a = *a_;
    ByteListener& b = *b_;
    const QString shapes = QString::fromStdString(kSamples + "shapes.cgm");
    int code = -1;
    std::string err = run({"/p", shapes}, &code);
    EXPECT_EQ(code, 0) << err;
    const std::string job = a.wait_for_jobs(1);
    EXPECT_EQ(job.rfind("%PDF", 0), 0u) << job.substr(0, 16);
    EXPECT_EQ(a.jobs(), 1);
    const std::string info = pdfinfo(job, dir.file("a.pdf"));
    if (!info.empty()) {
        EXPECT_EQ(field(info, "Pages"), "1") << info;
    }
    EXPECT_EQ(stored_printer(), u"plotter_a");

    // "/pt": that printer for this print, the setting unchanged.
    err = run({"/pt", "plotter_b", "x", "y", shapes, "/s", "4200,2970,1,A3,,"}, &code);
    EXPECT_EQ(code, 0) << err;
    const std::string job_b = b.wait_for_jobs(1);
    EXPECT_EQ(job_b.rfind("%PDF", 0), 0u);
    // The "/s" paper: A3, 297 by 420 millimetres.
    const std::string info_b = pdfinfo(job_b, dir.file("b.pdf"));
    if (!info_b.empty()) {
        EXPECT_EQ(field(info_b, "Page size").substr(0, 10), "842 x 1191") << info_b;
    }
    EXPECT_EQ(a.jobs(), 1);
    EXPECT_EQ(stored_printer(), u"plotter_a");
}

// "/pt" with a queue the print system does not know: the program ends with 1
// at once (no message box waits without a display) and says which printer
// and why.
TEST_F(HostCommandPrintTest, UnknownQueueIsNamedWithItsReason) {
    if (!cupsd_->ok()) GTEST_SKIP() << cupsd_->reason();
    ASSERT_TRUE(ok_);
    const int sent = a_->jobs() + b_->jobs();
    int code = -1;
    const std::string err =
        run({"/pt", "no_such_queue", "x", "y", QString::fromStdString(kSamples + "shapes.cgm")}, &code);
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("Unable to create printer dc for \"no_such_queue\": "), std::string::npos) << err;
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    EXPECT_EQ(a_->jobs() + b_->jobs(), sent);
}

// "/pt" on a queue the print system refuses the sheets on (one of raw
// streams only, one that does not accept jobs): the program ends with 1 and
// says the print system's words; the server was given no job.
TEST_F(HostCommandPrintTest, RefusedPrintEndsWithOneAndThePrintSystemsWords) {
    if (!cupsd_->ok()) GTEST_SKIP() << cupsd_->reason();
    ASSERT_TRUE(ok_);
    const int sent = a_->jobs() + b_->jobs();
    for (const auto& [queue, words] :
         {std::pair<const char*, const char*>{"raw_plotter", "document-format-not-supported"},
          {"closed", "is not accepting jobs"}}) {
        int code = -1;
        const std::string err =
            run({"/pt", queue, "x", "y", QString::fromStdString(kSamples + "shapes.cgm")}, &code);
        EXPECT_EQ(code, 1) << queue << ": " << err;
        EXPECT_NE(err.find("The print was not sent: "), std::string::npos) << err;
        EXPECT_NE(err.find(words), std::string::npos) << err;
        EXPECT_EQ(cupsd_->job_count(queue), 0) << queue;
    }
    EXPECT_EQ(a_->jobs() + b_->jobs(), sent);
}

// "/pr" with a print command: the control's print dialog first (cancelled
// here: nothing sent, status 1).
TEST_F(HostCommandPrintTest, SetupSwitchShowsThePrintDialogFirst) {
    if (!cupsd_->ok()) GTEST_SKIP() << cupsd_->reason();
    ASSERT_TRUE(ok_);
    {
        host_options o;
        o.program_folder = std::string(LUMBREL_BIN_DIR) + "/";
        CFennickApp app(o);
        EXPECT_FALSE(app.InitInstance({"/pr", "/p", kSamples + "shapes.cgm"}, dir.path().string()));
        EXPECT_EQ(app.exit_status, 1);
        // (The printer's language is asked first when its model is not known.)
        ASSERT_FALSE(boxes.dialogs.empty());
        EXPECT_EQ(boxes.dialogs.back(), "CMyPrintDialog");
        app.ExitInstance();
    }
    com_unload_libraries();
}

// A print server that takes connections and never answers (a stopped
// cupsd): "/pt" waits on it, and SIGTERM ends the program at once: the wait
// gives up, the print is reported as stopped and the program ends with 1.
class HostSilentServerTest : public HostTest {};

TEST_F(HostSilentServerTest, TermEndsAPrintThatWaitsOnTheServer) {
    SilentPrintServer silent;
    ASSERT_TRUE(silent.ok());
    QProcess program;
    program.start(LUMBRELPRO,
                  {"/pt", "plotter_a", "x", "y", QString::fromStdString(kSamples + "shapes.cgm")});
    ASSERT_TRUE(program.waitForStarted(20000));
    // The print is waiting on the server once the server took its connection.
    for (int i = 0; i < 6000 && silent.connections() == 0 && program.state() == QProcess::Running; ++i)
        program.waitForFinished(10);
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ASSERT_GT(silent.connections(), 0);
    program.terminate();
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << err;
    EXPECT_NE(err.find("the print was stopped"), std::string::npos) << err;
}

}  // namespace test_host_command_print
