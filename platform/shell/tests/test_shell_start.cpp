// Starting a program: the arguments arrive one by one as given, no descriptor
// beyond 0 to 2 is inherited, and a failure to start is answered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell_start.h"
#include "tests/support/tmpdir.h"

namespace {

// Runs a generated shell script through shell_start and reads back what the script saw, then
// checks the failure statuses and the recorder hook. The script's report counts as complete once
// it holds the END line. The wait polls up to 500 times, 10 ms apart (about 5 s), and returns an
// empty string when the line never comes, so the searches for expected text then fail.
std::string wait_for(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find("END\n") != std::string::npos) return s.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(ShellStart, PassesEachArgumentWholeAndNoExtraDescriptors) {
    TestDir dir;
    const std::string out = dir.file("args.txt");
    const std::string tool = dir.file("record tool.sh");
    // The report is built under a .tmp name and renamed last, so a poll cannot read half of it.
    // The temporary stream closes at the end of this statement, before the script is run.
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\"; done > '" << out
                        << ".tmp'\nls /proc/$$/fd | sed 's/^/FD /' >> '" << out << ".tmp'\necho END >> '"
                        << out << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    // A descriptor without close-on-exec that the program must not see.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 leaves close-on-exec off on the copy, so 47 would reach the program unless the start
    // closes it.
    ASSERT_EQ(dup2(fd, 47), 47);
    std::string error;
    // Blanks, & $ and ; would be split or expanded if a shell parsed the line; the empty last
    // argument must survive too.
    ASSERT_EQ(shell_start({tool, "-c", "/a folder/with blanks & $x;.cgm", ""}, &error), SHELL_START_DONE)
        << error;
    const std::string got = wait_for(out);
    close(47);
    close(fd);
    EXPECT_NE(got.find("ARG[-c]\nARG[/a folder/with blanks & $x;.cgm]\nARG[]\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("FD 47\n"), std::string::npos) << got;
}

TEST(ShellStart, FailureIsAnsweredWithItsReason) {
    std::string error;
    EXPECT_EQ(shell_start({"/nonexistent/program", "x"}, &error), SHELL_START_FAILED);
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
    EXPECT_EQ(shell_start({"no-such-program-lumbrel-test"}, &error), SHELL_START_FAILED);
    EXPECT_EQ(shell_start({}, &error), SHELL_START_BAD);
    // The explicit length 3 keeps the NUL inside the string; as a C string the argument would end
    // after "a".
    EXPECT_EQ(shell_start({std::string("a\0b", 3)}, &error), SHELL_START_BAD);
}

TEST(ShellStart, RecorderTakesTheVector) {
    std::vector<std::vector<std::string>> seen;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through the context pointer.
    shell_set_start_recorder(
        [](const std::vector<std::string>& a, void* c) {
            static_cast<std::vector<std::vector<std::string>>*>(c)->push_back(a);
            return int(SHELL_START_DONE);
        },
        &seen);
    EXPECT_EQ(shell_start({"editor", "a b"}), SHELL_START_DONE);
    // Taken out before the assertions, since a failed ASSERT returns early and would leave the
    // recorder pointing at the dead local vector.
    shell_set_start_recorder(nullptr, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"editor", "a b"}));
}

}  // namespace
