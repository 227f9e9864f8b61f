// Log lines to standard error are buffered: when they go out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

// Standard error goes to a file for the test.
class LogBufferTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Log::setSink({});
        Log::flush();
        path = fs::joinPath(testRoot, "stderr.txt");
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    void TearDown() override {
        Log::flush();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        PlatformTest::TearDown();
    }
    std::string written() const { return textOf(fs::readFile(path).value_or(Bytes{})); }

    std::string path;
    int saved = -1;
};

TEST_F(LogBufferTest, LinesWaitForTheLoopTurnAnErrorOrAFlush) {
    logInfo("T", "first");
    logWarning("T", "second");
    EXPECT_EQ(written(), "");
    // An error line takes the waiting lines with it, in order.
    logError("T", "third");
    EXPECT_EQ(written(), "[I] T: first\n[W] T: second\n[E] T: third\n");

    logInfo("T", "fourth");
    EXPECT_EQ(written().find("fourth"), std::string::npos);
    MainQueue::shared().runOnce(0);
    EXPECT_NE(written().find("[I] T: fourth\n"), std::string::npos);

    logInfo("T", "fifth");
    Log::flush();
    EXPECT_NE(written().find("[I] T: fifth\n"), std::string::npos);
}

// A program's own words, from whichever thread (a signal's watcher), come after what was
// logged before them, and at once.
TEST_F(LogBufferTest, RawTextGoesOutAtOnceAfterTheLinesBeforeIt) {
    logInfo("T", "launched");
    std::thread([] { Log::writeRaw("program: Terminated, stopping\n"); }).join();
    EXPECT_EQ(written(), "[I] T: launched\nprogram: Terminated, stopping\n");
    logInfo("T", "terminating");
    Log::writeRaw("printed\n");
    EXPECT_EQ(written(), "[I] T: launched\nprogram: Terminated, stopping\n[I] T: terminating\nprinted\n");
}

TEST_F(LogBufferTest, AFullBufferIsWrittenWithoutWaiting) {
    const std::string line(1000, 'x');
    for (int i = 0; i < 40; ++i) logInfo("T", line);
    EXPECT_GE(written().size(), 16u * 1024);
}

// A redacted value shows no more than two plain characters at each end, and never a part of
// a Korean character (a department a patient walks to is health information).
TEST(LogRedactTest, EdgesShowOnlyWhenTheyArePlainAscii) {
    struct Case {
        std::string value;
        std::string shown;
    } cases[] = {
        {"short", "(hidden 5)"},
        {"de0123456789ab42", "de...42 (16)"},
        {"정신건강의학과", "... (21)"},
        {"ab정신건강cd", "ab...cd (16)"},
        {"a정신건강의학과", "... (22)"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact(c.value), c.shown) << c.value;
}

}  // namespace
// What a page chose is cut to a bound, on a whole character, with how long it was.
TEST(LogCutTextTest, LongTextKeepsItsFirstWholeCharactersAndSaysHowLongItWas) {
    struct Case {
        std::string text;
        size_t most;
        std::string shown;
    } cases[] = {
        {"openCamera", 10, "openCamera"},
        {"openCamera!", 10, "openCamera... (11 bytes)"},
        {"", 0, ""},
        // "정" is three bytes: a cut at 4 or 5 keeps the first character only.
        {"정신과", 4, "정... (9 bytes)"},
        {"정신과", 5, "정... (9 bytes)"},
        {"정신과", 6, "정신... (9 bytes)"},
        {std::string(1048576, 'x'), 3, "xxx... (1048576 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cutText(c.text, c.most), c.shown) << c.text.substr(0, 20) << " " << c.most;
}

}  // namespace platform
