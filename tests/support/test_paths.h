// Where a test or benchmark program finds the files and programs it uses.
// The build writes them, one `NAME=path` a line, into `<program>.paths`
// beside the program; an environment variable of the same name takes the
// place of a line. The build makes each name a macro for
// lumbrel_test_path("NAME") (lumbrel_runtime_paths in the top CMakeLists),
// so no path is compiled in and checkouts in other folders compile the same
// objects.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

inline const char* lumbrel_test_path(const char* name) {
    static const std::string list = [] {
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) + ".paths" : std::string();
    }();
    static const std::map<std::string, std::string> lines = [] {
        std::map<std::string, std::string> m;
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }();
    if (const char* e = std::getenv(name); e && *e) return e;
    const auto it = lines.find(name);
    if (it != lines.end()) return it->second.c_str();
    std::fprintf(stderr, "%s: no line for %s and no such environment variable\n", list.c_str(), name);
    return "";
}
