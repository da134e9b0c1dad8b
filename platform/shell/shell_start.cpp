// Starting a program through posix_spawn with an argument vector.
#include "platform/shell/shell_start.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/dara_log.h"

extern char** environ;

namespace {

shell_start_recorder g_recorder = nullptr;
void* g_context = nullptr;

}  // namespace

int shell_start(const std::vector<std::string>& argv, std::string* error) {
    if (error) error->clear();
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "no program named";
        return SHELL_START_BAD;
    }
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) {
            if (error) *error = "an argument holds a zero byte";
            return SHELL_START_BAD;
        }
    if (g_recorder) return g_recorder(argv, g_context);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        if (error) *error = "out of memory";
        return SHELL_START_FAILED;
    }
    // Only standard input, output and error reach the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    const bool search = argv[0].find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ)
                          : posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        const std::string why = argv[0] + ": " + std::strerror(rc);
        log_report(100, "cannot start %s\n", why.c_str());
        if (error) *error = why;
        return SHELL_START_FAILED;
    }
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return SHELL_START_DONE;
}

void shell_set_start_recorder(shell_start_recorder recorder, void* context) {
    g_recorder = recorder;
    g_context = recorder ? context : nullptr;
}
