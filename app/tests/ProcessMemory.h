#pragma once
// The test process's own memory and threads as the kernel counts them, for rows that bound what a
// page's requests cost: memory read from /proc/self/status, in KiB, or -1 when it cannot be read.
#include <dirent.h>

#include <cstddef>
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

// The resident memory now.
inline long residentKiB() { return processStatusKiB("VmRSS:"); }

}  // namespace app::testing

// The sanitizer's count of what the program holds allocated now (none in a build without it).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace app::testing {

// What the program holds allocated now, in KiB: the sanitizer's count where it runs (what its
// allocator keeps of freed memory for a while not counted), else the resident memory.
inline long heldKiB() {
    if (__sanitizer_get_current_allocated_bytes) return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
    return residentKiB();
}

// The threads the program itself runs now: those that carry the process's own name (the engine
// and the toolkits name theirs; the rendering threads the engine makes as it first draws are not
// the program's).
inline size_t ownThreadCount() {
    std::string own;
    std::getline(std::ifstream("/proc/self/comm"), own);
    size_t n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            n += name == own;
        }
        ::closedir(tasks);
    }
    return n;
}

}  // namespace app::testing
