// A child process's cost, measured by the launcher lumbrel_child_cost
// (bench/child_cost.cpp) so that its peak resident memory is its own.
#pragma once

#include <string>
#include <vector>

struct ChildCost {
    double cpu_s = -1;    // user and system time
    double peak_mb = -1;  // peak resident memory (wait4's ru_maxrss)
    bool ok = false;      // exit status 0
};

// Runs `argv` (its standard output to /dev/null) and waits for it; with a
// `cpu_limit` in seconds, each of its processes is stopped at that much CPU
// time (the cost is then not ok).
ChildCost bench_child_cost(const std::vector<std::string>& argv, long cpu_limit = 0);
// Three runs: the median of each figure; ok when all three were.
ChildCost bench_child_cost_median3(const std::vector<std::string>& argv);
// `rounds` rounds of each command (an odd number), taken in turn (a, b, a, b,
// ...), so that a change of the machine's load between rounds moves both sides
// alike: the median of each figure for each command, in the order given (a
// command that is empty gets a cost that is not ok).
std::vector<ChildCost> bench_child_cost_interleaved(const std::vector<std::vector<std::string>>& commands,
                                                    int rounds);
// A "name: value" line of a /proc/self file (as "wchar:" of /proc/self/io), or -1.
long long bench_proc_value(const char* file, const char* name);
