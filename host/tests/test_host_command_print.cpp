// Printing from the command line, as a user runs it: "/p" prints one sheet
// on the control's printer and ends with 0, "/pt" prints on the printer it
// names and leaves the control's printer setting as it was. Against a print
// server of the test's own. (A print that is not sent ends with 1: see the
// application's tests.)
#include <QProcess>

#include <string>

#include "host/tests/host_test_env.h"
#include "platform/registry/reg_store.h"
#include "tests/support/private_cupsd.h"

namespace {

const std::string kSamples = std::string(LUMBREL_SOURCE_DIR) + "/samples/";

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

TEST_F(HostTest, CommandLinePrintsAndEndsWithTheStatus) {
    PrivateCupsd server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ByteListener a, b;
    ASSERT_TRUE(server.add_queue("plotter_a", a.uri()) && server.add_queue("plotter_b", b.uri()) &&
                server.set_default("plotter_a"));
    const QString shapes = QString::fromStdString(kSamples + "shapes.cgm");
    int code = -1;
    std::string err = run({"/p", shapes}, &code);
    EXPECT_EQ(code, 0) << err;
    const std::string job = a.wait_for_jobs(1);
    EXPECT_EQ(job.rfind("%PDF", 0), 0u) << job.substr(0, 16);
    EXPECT_EQ(a.jobs(), 1);
    EXPECT_EQ(stored_printer(), u"plotter_a");

    // "/pt": that printer for this print, the setting unchanged.
    err = run({"/pt", "plotter_b", "x", "y", shapes, "/s", "2970,2100,1,A4,,"}, &code);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(b.wait_for_jobs(1).rfind("%PDF", 0), 0u);
    EXPECT_EQ(a.jobs(), 1);
    EXPECT_EQ(stored_printer(), u"plotter_a");
}
