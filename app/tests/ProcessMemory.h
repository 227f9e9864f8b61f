#pragma once
// The test process's own memory as the kernel counts it, for rows that bound what a page's
// requests cost: read from /proc/self/status, in KiB, or -1 when it cannot be read.
#include <fstream>
#include <string>

namespace app::testing {

// `field` is the status file's name of the figure, with its colon: "VmRSS:" (resident now),
// "VmHWM:" (the peak since the counter was last reset).
inline long processStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == field) {
            long kib = -1;
            status >> kib;
            return kib;
        }
    return -1;
}

}  // namespace app::testing
