/*
 * Prints the stack of each thread in the running process by starting gdb as a child and attaching
 * it to this process's own id. The steps are to flush our output, look for gdb on the path, spawn
 * it, then poll until it exits or a deadline passes. A false result comes with a note on standard
 * error, except when gdb itself ends with a failure.
 */
#include "platform/testing/ThreadStacks.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testing {

namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // With "/usr/bin:/bin" (13 characters) the first pass tries "/usr/bin/gdb" and moves start
        // to 9, the second tries "/bin/gdb" and moves it to 14, which ends the loop.
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool printAllThreadStacks() {
    // gdb writes straight to the descriptor, so text still buffered here would otherwise appear
    // after its stacks.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!onPath("gdb")) {
        std::fprintf(stderr, "(no gdb on this machine: the threads' stacks cannot be shown)\n");
        return false;
    }
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> args = {"gdb", "-p", pid, "-batch", "-nx",
                                     "-ex", "set pagination off",
                                     "-ex", "set print thread-events off",
                                     "-ex", "thread apply all bt"};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn;
    // the list has to end with a null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // gdb's own output goes to our standard error, where the test's report is read.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    int failed = posix_spawnp(&child, "gdb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "(gdb could not be started: the threads' stacks cannot be shown)\n");
        return false;
    }
    // A gdb that cannot attach or hangs itself must not keep the run from ending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    for (;;) {
        // WNOHANG makes this return 0 while gdb still runs, so the loop can check the deadline
        // between sleeps.
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "(gdb did not finish: the threads' stacks may be incomplete)\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The exit code has meaning only after a normal exit; a gdb ended by a signal counts as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::testing
