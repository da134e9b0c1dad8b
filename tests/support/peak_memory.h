// The process's peak resident memory, reset before a step so that the step's own peak can be read.
#pragma once

#include <cstdio>

// The peak of the process's resident memory, in KiB, since it was last reset (-1: not known).
inline long peak_resident_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Sets the peak back to what the process holds now; false where the system does not allow it.
inline bool reset_peak_resident() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool done = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && done;
}
