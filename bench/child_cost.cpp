// lumbrel_child_cost COMMAND [ARGS...]: runs COMMAND with its standard output
// sent to /dev/null and prints "CPU_SECONDS PEAK_KB EXIT_STATUS" on one line.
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

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumbrel_child_cost COMMAND [ARGS...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execvp(argv[1], argv + 1);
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
