// Starting a program: an argument vector handed to posix_spawn, never a shell
// string. The program inherits only descriptors 0 to 2 and runs on its own; a
// thread of ours reaps it when it ends.
#pragma once

#include <string>
#include <vector>

enum : int {
    SHELL_START_DONE = 0,    // the program runs
    SHELL_START_BAD = 1,     // no program named, or an argument holds a zero
    SHELL_START_FAILED = 2,  // it could not be started (the reason is in *error)
};

// argv[0] is the program: a path when it holds a "/", else looked up in PATH.
// The other entries reach it each as one argument, as they stand. `error`
// (may be null) receives the reason of a failure.
int shell_start(const std::vector<std::string>& argv, std::string* error = nullptr);

// Test seam: while set, the argument vectors go to the recorder instead of
// being started (the recorder answers the status). Null puts starting back.
using shell_start_recorder = int (*)(const std::vector<std::string>& argv, void* context);
void shell_set_start_recorder(shell_start_recorder recorder, void* context);
