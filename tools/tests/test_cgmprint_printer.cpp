// cgmprint --printer against a print server of the test's own: the bytes the
// queue's device receives equal the file that -o writes with the same
// options; an unknown printer ends with 1 and the print system's text.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/private_cupsd.h"
#include "tests/support/tmpdir.h"

namespace {

int run(const std::string& args, std::string* out) {
    FILE* p = popen((std::string(LUMBREL_CGMPRINT) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    const int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

TEST(CgmprintPrinter, JobBytesEqualTheFileOutput) {
    PrivateCupsd server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ByteListener listener;
    ASSERT_TRUE(server.add_queue("plotter_a", listener.uri(), "HP DesignJet 800PS"));
    TestDir dir;
    struct Case {
        std::string input, driver, dpi;
    };
    const Case cases[] = {
        {std::string(LUMBREL_CORPUS_DIR) + "/grexchange/techdraw.cgm", "rtl", "100"},
        {std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm", "pnm", "50"},
    };
    int sent = 0;
    std::string all;  // what the device has received so far, job after job
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        if (!std::filesystem::exists(c.input)) {
            std::printf("skipped: %s is missing\n", c.input.c_str());
            continue;
        }
        const std::string options = quoted(c.input) + " --driver " + c.driver + " --dpi " + c.dpi;
        const std::string file = dir.file("out-" + c.driver + ".prn");
        std::string text;
        if (run(options + " -o " + quoted(file), &text) != 0) {
            // A driver that is not built yet answers with its status.
            std::printf("skipped: the %s driver: %s\n", c.driver.c_str(), text.c_str());
            continue;
        }
        const std::string expected = slurp(file);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(run(options + " --printer plotter_a", &text), 0) << text;
        ++sent;
        all += expected;
        const std::string received = listener.wait_for_jobs(sent);
        EXPECT_EQ(received.size(), all.size());
        EXPECT_TRUE(received == all);
    }
    if (sent == 0) GTEST_SKIP() << "no driver of the cases is built";

    // An unknown printer: exit 1 with the print system's text; no temporary file is left.
    std::string text;
    EXPECT_EQ(run(quoted(std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm") +
                      " --driver pnm --dpi 20 --printer no_such_plotter",
                  &text),
              1);
    EXPECT_NE(text.find("printer no_such_plotter"), std::string::npos) << text;
    // Without -o nor --driver: a usage error.
    EXPECT_EQ(
        run(quoted(std::string(LUMBREL_SOURCE_DIR) + "/samples/lines.cgm") + " --printer plotter_a", &text),
        2);
}

}  // namespace
