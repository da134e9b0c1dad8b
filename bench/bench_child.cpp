#include "bench/bench_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

ChildCost bench_child_cost(const std::vector<std::string>& argv, long cpu_limit) {
    ChildCost c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return c;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        args.push_back(const_cast<char*>(LUMBREL_CHILD_COST));
        const std::string limit = std::to_string(cpu_limit);
        if (cpu_limit > 0) {
            args.push_back(const_cast<char*>("--cpu-limit"));
            args.push_back(const_cast<char*>(limit.c_str()));
        }
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[128] = {};
    std::size_t got = 0;
    ssize_t n;
    while (got + 1 < sizeof buf && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0)
        got += static_cast<std::size_t>(n);
    close(fds[0]);
    int ws = 0;
    if (waitpid(pid, &ws, 0) != pid || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return c;
    long peak_kb = 0;
    int status = -1;
    if (std::sscanf(buf, "%lf %ld %d", &c.cpu_s, &peak_kb, &status) != 3) return c;
    c.peak_mb = static_cast<double>(peak_kb) / 1024.0;
    c.ok = status == 0;
    return c;
}

namespace {

// The median of an odd number of runs (ok when every run was).
ChildCost median_of(const std::vector<ChildCost>& runs) {
    ChildCost m;
    m.ok = runs.size() % 2 == 1 &&
           std::all_of(runs.begin(), runs.end(), [](const ChildCost& c) { return c.ok; });
    if (runs.size() % 2 != 1) return m;
    std::vector<double> cpu, peak;
    for (const auto& r : runs) cpu.push_back(r.cpu_s), peak.push_back(r.peak_mb);
    std::sort(cpu.begin(), cpu.end());
    std::sort(peak.begin(), peak.end());
    m.cpu_s = cpu[cpu.size() / 2];
    m.peak_mb = peak[peak.size() / 2];
    return m;
}

}  // namespace

std::vector<ChildCost> bench_child_cost_interleaved(const std::vector<std::vector<std::string>>& commands,
                                                    int rounds) {
    std::vector<std::vector<ChildCost>> runs(commands.size());
    for (int round = 0; round < rounds; round++)
        for (std::size_t k = 0; k < commands.size(); k++)
            if (!commands[k].empty()) runs[k].push_back(bench_child_cost(commands[k]));
    std::vector<ChildCost> out;
    for (const auto& r : runs) out.push_back(median_of(r));
    return out;
}

ChildCost bench_child_cost_median3(const std::vector<std::string>& argv) {
    std::vector<ChildCost> runs;
    for (int i = 0; i < 3; i++) runs.push_back(bench_child_cost(argv));
    return median_of(runs);
}

long long bench_proc_value(const char* file, const char* name) {
    std::FILE* f = std::fopen(file, "r");
    if (!f) return -1;
    char line[256];
    long long v = -1;
    const std::size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0) v = std::strtoll(line + n, nullptr, 10);
    std::fclose(f);
    return v;
}
