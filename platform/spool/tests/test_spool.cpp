// The spooler against a private cupsd: the printers and the default one,
// make and model, device, papers, a raw job's bytes, an unknown printer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/spool/spool.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/scoped_env.h"

namespace {

// Checks the spool functions against running print servers. The fixture keeps one private cupsd
// and one byte listener for its whole suite: the queue plotter_raw feeds the listener, so a test
// can compare the bytes that came out with those it sent, while plotter_a has a model and papers
// to be asked about. Tests that need exact job counts, or a server that is gone or stays silent,
// set up their own. Calls are judged by their SPOOL_ status and often by words in the error text
// as well.
class SpoolServer : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the suite's first test. When cupsd cannot be started it
    // stops early, with listener_ null and ok_ false, and SetUp reports the reason. The && chain
    // stops at the first step that fails; the default comes last because its queue must exist by
    // then.
    static void SetUpTestSuite() {
        server_ = new PrivateCupsd;
        if (!server_->ok()) return;
        listener_ = new ByteListener;
        ok_ = server_->add_queue("plotter_a", "file:/dev/null", "HP DesignJet 800PS", "Plan room") &&
              server_->add_queue("plotter_raw", listener_->uri()) && server_->set_default("plotter_raw");
    }
    static void TearDownTestSuite() {
        delete listener_;
        delete server_;
        listener_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        // The order matters: ok_ is false in both cases, but a machine without a working cupsd
        // only skips the tests, while a server that runs and refuses its queues fails them.
        if (!server_->ok()) GTEST_SKIP() << server_->reason();
        ASSERT_TRUE(ok_) << "lpadmin failed; see " << server_->root() << "/log";
    }
    static PrivateCupsd* server_;
    static ByteListener* listener_;
    static bool ok_;
};
PrivateCupsd* SpoolServer::server_ = nullptr;
ByteListener* SpoolServer::listener_ = nullptr;
bool SpoolServer::ok_ = false;

TEST_F(SpoolServer, ListsPrintersAndTheDefault) {
    EXPECT_FALSE(spool_server_silent());
    std::vector<std::string> names;
    ASSERT_EQ(spool_printer_names(&names), SPOOL_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"plotter_a", "plotter_raw"}));
    std::string def;
    ASSERT_EQ(spool_default_printer(&def), SPOOL_OK);
    EXPECT_EQ(def, "plotter_raw");
}

TEST_F(SpoolServer, TellsMakeModelDeviceAndPapers) {
    spool_printer p;
    ASSERT_EQ(spool_printer_info("plotter_a", &p), SPOOL_OK);
    EXPECT_EQ(p.make_and_model, "HP DesignJet 800PS");
    EXPECT_EQ(p.device_uri, "file:/dev/null");
    EXPECT_TRUE(spool_port_is_file(p.device_uri));
    EXPECT_EQ(p.info, "Plan room");
    EXPECT_FALSE(p.is_default);
    ASSERT_EQ(p.papers.size(), 3u);
    const spool_paper* a4 = nullptr;
    for (const spool_paper& paper : p.papers) {
        EXPECT_LE(paper.name.size(), 64u);
        if (paper.code == 9) a4 = &paper;
    }
    ASSERT_NE(a4, nullptr);
    // Sizes are in tenths of a millimetre: A4 is 210 by 297 mm. The tolerance leaves room for
    // sizes rounded to whole points, where 595 by 842 points come to about 2099 by 2970.
    EXPECT_NEAR(a4->width, 2100, 2);
    EXPECT_NEAR(a4->length, 2970, 2);
    EXPECT_GE(p.default_paper, 0);
    EXPECT_LT(p.default_paper, 3);
    EXPECT_EQ(p.x_resolution, 300);

    spool_printer raw;
    ASSERT_EQ(spool_printer_info("plotter_raw", &raw), SPOOL_OK);
    EXPECT_TRUE(raw.is_default);
    EXPECT_EQ(raw.device_uri, listener_->uri());
    EXPECT_FALSE(spool_port_is_file(raw.device_uri));
}

TEST_F(SpoolServer, RawJobDeliversItsBytesUnchanged) {
    std::string data;
    // Since 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats: 252 is
    // followed by 259, which gives 3. The data thus holds zero bytes and line ends, which a filter
    // or a string copy on the way would change or cut.
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>((i * 7) & 0xFF));
    data += "\x1b%-12345X@PJL\r\n";
    spool_job* job = nullptr;
    std::string error;
    // Counted before the job starts: the listener is shared by the suite, and jobs of earlier
    // tests must not be taken for this one.
    const int before = listener_->jobs();
    ASSERT_EQ(spool_job_start("plotter_raw", "plot.cgm", &job, &error), SPOOL_OK) << error;
    ASSERT_EQ(spool_job_write(job, data.data(), 1000, &error), SPOOL_OK) << error;
    // Two writes of unequal size, 1000 and then 199015 of the 200015 bytes, must arrive joined
    // without gap or repeat.
    ASSERT_EQ(spool_job_write(job, data.data() + 1000, data.size() - 1000, &error), SPOOL_OK) << error;
    int id = 0;
    ASSERT_EQ(spool_job_finish(job, false, &id, &error), SPOOL_OK) << error;
    EXPECT_GT(id, 0);
    EXPECT_EQ(listener_->wait_for_jobs_after(before, 1), data);
}

TEST_F(SpoolServer, FileIsSentAsOneRawJob) {
    TestDir dir;
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is whole before it is sent.
    std::ofstream(dir.file("plot.rtl"), std::ios::binary) << data;
    std::string error;
    const int before = listener_->jobs();
    ASSERT_EQ(spool_send_file("plotter_raw", "plot.rtl", dir.file("plot.rtl"), &error), SPOOL_OK) << error;
    EXPECT_EQ(listener_->wait_for_jobs_after(before, 1), data);
    EXPECT_EQ(spool_send_file("plotter_raw", "x", dir.file("missing"), &error), SPOOL_ERR_ARGS);
}

// A PDF document goes as it is to a queue that takes it, with the job's
// options; a queue of raw streams only and one that does not accept jobs
// refuse it with the print system's words and are given no job.
TEST(SpoolDocuments, TakenOrRefusedWithThePrintSystemsWords) {
    // A server and a listener of its own rather than the fixture's: the job counts below start
    // from zero and can be compared exactly.
    PrivateCupsd server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ByteListener listener;
    ASSERT_TRUE(server.add_queue("sheets", listener.uri()) &&
                server.add_queue("raw_plotter", listener.uri(), "Test Plotter", {}, true) &&
                server.add_queue("closed", listener.uri()) && server.reject("closed"))
        << "lpadmin failed; see " << server.root() << "/log";
    TestDir dir;
    const std::string pdf = "%PDF-1.4\n% a document of the test's own\n%%EOF\n";
    std::ofstream(dir.file("sheets.pdf"), std::ios::binary) << pdf;
    std::string error;
    ASSERT_EQ(spool_print_file("sheets", "plan", dir.file("sheets.pdf"), "application/pdf",
                               {{"copies", "1"}, {"sides", "one-sided"}}, &error),
              SPOOL_OK)
        << error;
    EXPECT_EQ(listener.wait_for_jobs(1), pdf);

    // Emptied before each refusal, so that the words searched for can only come from the call that
    // follows.
    error.clear();
    EXPECT_EQ(spool_print_file("raw_plotter", "plan", dir.file("sheets.pdf"), "application/pdf", {}, &error),
              SPOOL_ERR_FORMAT);
    EXPECT_NE(error.find("document-format-not-supported"), std::string::npos) << error;
    EXPECT_NE(error.find("raw_plotter"), std::string::npos) << error;
    // The same queue takes the raw stream.
    EXPECT_EQ(spool_send_file("raw_plotter", "plan", dir.file("sheets.pdf"), &error), SPOOL_OK) << error;
    // The bytes of both accepted jobs together: 2 * 46 = 92, with nothing from the refused one.
    EXPECT_EQ(listener.wait_for_jobs(2).size(), 2 * pdf.size());

    error.clear();
    EXPECT_EQ(spool_print_file("closed", "plan", dir.file("sheets.pdf"), "application/pdf", {}, &error),
              SPOOL_ERR_JOB);
    EXPECT_NE(error.find("is not accepting jobs"), std::string::npos) << error;
    EXPECT_EQ(server.job_count("closed"), 0);
    EXPECT_EQ(server.job_count("raw_plotter"), 1);
}

TEST_F(SpoolServer, UnknownPrinterIsAnsweredWithATextNotAJob) {
    spool_printer p;
    std::string error;
    EXPECT_EQ(spool_printer_info("no_such_plotter", &p, &error), SPOOL_ERR_NO_PRINTER);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(spool_raw_job("no_such_plotter", "x", "abc", 3, &error), SPOOL_ERR_NO_PRINTER);
    EXPECT_NE(error.find("no_such_plotter"), std::string::npos) << error;
    spool_job* job = nullptr;
    EXPECT_EQ(spool_job_start("", "x", &job, &error), SPOOL_ERR_ARGS);
    EXPECT_EQ(job, nullptr);
}

}  // namespace

// The colour profile is the PPD's first "cupsICCProfile"; a PPD without one
// and a raw queue answer an empty path.
TEST_F(SpoolServer, ColourProfileFromThePpd) {
    std::string ppd_text;
    {
        std::ifstream in(server_->root() + "/plotter_a.ppd");
        ppd_text.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(ppd_text.empty());
    const std::string ppd = server_->root() + "/with_profile.ppd";
    // The queue is this test's own: gone again at its end, whatever runs next.
    struct Remove {
        // As a destructor this also runs when an ASSERT leaves the test early. Without it the
        // queue would stay on the suite's shared server and upset the exact list in
        // ListsPrintersAndTheDefault.
        ~Remove() {
            private_cupsd_detail::run({"/usr/sbin/lpadmin", "-h", server_->server(), "-x", "with_profile"},
                                      server_->root() + "/log/lpadmin.out");
        }
    } remove;
    std::ofstream(ppd) << ppd_text << "*cupsICCProfile RGB../sRGB: \"/usr/share/color/icc/test.icc\"\n";
    // The place of -E counts: after -p it enables the queue and lets it accept jobs, before it
    // would ask for encryption.
    ASSERT_EQ(private_cupsd_detail::run({"/usr/sbin/lpadmin", "-h", server_->server(), "-p", "with_profile",
                                         "-E", "-v", "file:/dev/null", "-P", ppd},
                                        server_->root() + "/log/lpadmin.out"),
              0);
    const struct {
        const char* printer;
        int status;
        const char* path;
    } cases[] = {{"with_profile", SPOOL_OK, "/usr/share/color/icc/test.icc"},
                 {"plotter_a", SPOOL_ERR_NO_PRINTER, ""},
                 {"plotter_raw", SPOOL_ERR_NO_PRINTER, ""},
                 {"no_such_printer", SPOOL_ERR_NO_PRINTER, ""}};
    for (const auto& c : cases) {
        // Filled beforehand to show that a failing call empties the path and does not just leave
        // it alone.
        std::string path = "left over";
        EXPECT_EQ(spool_printer_colour_profile(c.printer, &path), c.status) << c.printer;
        EXPECT_EQ(path, c.path) << c.printer;
    }
}

// The profile line of a PPD's text: the first whole quoted value; broken,
// empty or unquoted lines are passed over.
TEST(SpoolPpd, ColourProfileLine) {
    // The second text steps over an empty value, a quote that is not closed on its own line and a
    // bare word, then takes a last line that has no line end.
    const struct {
        const char* text;
        const char* profile;
    } cases[] = {
        {"*PPD-Adobe: \"4.3\"\n*cupsICCProfile RGB../x: \"/a.icc\"\n*cupsICCProfile CMYK../y: \"/b.icc\"\n",
         "/a.icc"},
        {"*cupsICCProfile: \"\"\n*cupsICCProfile: \"no end\n*cupsICCProfile: none\n*cupsICCProfile: "
         "\"/c.icc\"",
         "/c.icc"},
        {"*ModelName: \"x\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // The closing zero byte is counted in, so even the empty text gives a stream of one byte;
        // fmemopen may refuse a size of 0. The buffer must live until fclose.
        std::FILE* f = fmemopen(text.data(), text.size() + 1, "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(spool_ppd_colour_profile(f), c.profile) << c.text;
        std::fclose(f);
    }
}

// No print server answers: every call says the print system cannot be
// reached and where it was looked for, never that the printer is unknown.
TEST(SpoolNoServer, SaysThePrintSystemCannotBeReached) {
    // A loopback port that was free a moment ago: nothing listens on it.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0, from the zeroed address, lets the kernel choose a free port; getsockname then tells
    // which.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // The socket never listened, so connections to its port are refused at once and the calls
    // below fail without waiting for a timeout.
    close(s);
    ScopedEnv env("CUPS_SERVER", server);
    std::string error;
    EXPECT_EQ(spool_raw_job("plotter_a", "x", "abc", 3, &error), SPOOL_ERR_UNAVAILABLE);
    EXPECT_NE(error.find("the print system cannot be reached"), std::string::npos) << error;
    EXPECT_NE(error.find(server), std::string::npos) << error;  // the port too
    error.clear();
    spool_printer p;
    EXPECT_EQ(spool_printer_info("plotter_a", &p, &error), SPOOL_ERR_UNAVAILABLE);
    EXPECT_EQ(error.find("does not exist"), std::string::npos) << error;
    // Refused at once: nothing would wait on it.
    EXPECT_FALSE(spool_server_silent());
}

// A server that takes the connection and never answers: every call fails
// within the timeout, says the print system does not answer and names the
// server with its port; a cancel check ends a waiting call at once.
TEST(SpoolSilentServer, EveryCallFailsWithinItsTimeout) {
    SilentPrintServer silent;
    ASSERT_TRUE(silent.ok());
    // Short, so that five unanswered calls take little time. From here on the test uses EXPECT
    // alone: an ASSERT could leave it before the timeout and the cancel check are put back at the
    // end.
    spool_set_timeout(300);
    const std::vector<std::pair<const char*, std::function<int(std::string*)>>> calls = {
        {"names",
         [](std::string* e) {
             std::vector<std::string> n;
             return spool_printer_names(&n, e);
         }},
        {"default",
         [](std::string* e) {
             std::string d;
             return spool_default_printer(&d, e);
         }},
        {"info",
         [](std::string* e) {
             spool_printer p;
             return spool_printer_info("plotter_a", &p, e);
         }},
        {"job", [](std::string* e) { return spool_raw_job("plotter_a", "x", "abc", 3, e); }},
        {"profile",
         [](std::string* e) {
             std::string path;
             return spool_printer_colour_profile("plotter_a", &path, e);
         }},
    };
    for (const auto& [what, call] : calls) {
        std::string error;
        EXPECT_EQ(call(&error), SPOOL_ERR_UNAVAILABLE) << what;
        EXPECT_NE(error.find("does not answer"), std::string::npos) << what << ": " << error;
        EXPECT_NE(error.find(silent.server()), std::string::npos) << what << ": " << error;
    }
    // At least one connection for each of the five calls: none may fail merely because an earlier
    // one did.
    EXPECT_GE(silent.connections(), static_cast<int>(calls.size()));
    std::string why;
    EXPECT_TRUE(spool_server_silent(&why));
    EXPECT_NE(why.find("does not answer"), std::string::npos) << why;

    // A check that returns non-zero asks to stop. The server is still silent, so the status shows
    // that cancelling is told apart from a timeout.
    spool_set_cancel_check([] { return 1; });
    std::string error;
    spool_printer p;
    EXPECT_EQ(spool_printer_info("plotter_a", &p, &error), SPOOL_ERR_CANCELLED);
    spool_set_cancel_check(nullptr);
    spool_set_timeout(10000);
}
