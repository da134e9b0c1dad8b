// lumbrel_child_cost [--cpu-limit SECONDS] COMMAND [ARGS...]: runs COMMAND with
// its standard output sent to /dev/null and prints "CPU_SECONDS PEAK_KB
// EXIT_STATUS" on one line. With --cpu-limit, every process of the command is
// stopped by the system once it has used that much CPU time (the status is
// then 128 plus the signal's number).
//
// The benchmarks start their children through this small program so that a
// child's peak resident memory is its own. Linux carries the peak of the
// memory a process had before an exec into the peak that wait4 reports, and
// a child forked (or spawned: posix_spawn shares the memory until the exec)
// by the benchmark starts out with the benchmark's own; a child forked by this
// launcher starts out with the launcher's few pages.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int first = 1;
    long limit = 0;
    if (argc > 2 && std::strcmp(argv[1], "--cpu-limit") == 0) {
        limit = std::atol(argv[2]);
        first = 3;
    }
    if (argc <= first || (first == 3 && limit <= 0)) {
        std::fprintf(stderr, "usage: lumbrel_child_cost [--cpu-limit SECONDS] COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        if (limit > 0) {
            const struct rlimit cpu { static_cast<rlim_t>(limit), static_cast<rlim_t>(limit + 1) };
            setrlimit(RLIMIT_CPU, &cpu);
        }
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    if (wait4(pid, &ws, 0, &ru) != pid) return 2;
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("%.3f %ld %d\n", cpu, ru.ru_maxrss, WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
    return 0;
}
