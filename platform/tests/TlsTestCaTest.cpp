// The test authority outlives no test process, however that ends: a suite that ctest kills at
// its time-out (SIGKILL) leaves none of its private keys, nor anything else, in TMPDIR.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/TlsTestCa.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kKilledCaChild = "VELMORA_TEST_CA_KILLED_OUTRIGHT";

// A copy of this program, with a temporary folder of its own, makes the authority, serves with
// its key, and is killed outright; its temporary folder is then as empty as it was.
TEST(TlsTestCaLeavesNothing, NothingOfItOutlivesATestKilledOutright) {
    if (std::getenv(kKilledCaChild)) {
        const auto& ca = testing::TlsTestCa::shared();
        httplib::SSLServer server(ca.certPath.c_str(), ca.keyPath.c_str());
        ASSERT_TRUE(server.is_valid());
        raise(SIGKILL);
    }
    std::error_code noTemporaryFolder;
    std::filesystem::path base = std::filesystem::temp_directory_path(noTemporaryFolder);
    if (noTemporaryFolder) base = "/tmp";
    std::string folder = (base / "velmora-ca-killed-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};

    // Made before the fork: the child only calls exec.
    std::vector<std::string> settings{"TMPDIR=" + folder, std::string(kKilledCaChild) + "=1"};
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("TMPDIR=", 0) != 0) settings.emplace_back(*entry);
    std::vector<char*> environment;
    for (auto& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=TlsTestCaLeavesNothing.NothingOfItOutlivesATestKilledOutright";
    char* arguments[] = {self.data(), filter.data(), nullptr};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self.c_str(), arguments, environment.data());
        _exit(127);
    }
    // A sanitizer build's start on a loaded machine takes seconds; a child that never ends is
    // killed after two minutes, and the test fails.
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child that makes the authority did not end within two minutes";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child did not get as far as serving with the authority's key (status " << status << ")";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << "a test process killed outright left " << left.size() << " entries, the first "
                              << (left.empty() ? std::string() : left.front());
}

}  // namespace
}  // namespace platform
