// Log lines to standard error: when they go out, and what each line may hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/VelmoraLogger.h"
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

// Whatever a caller gives, each line of the log is one line: no control character, no line
// break, nothing but valid UTF-8; a page's text cannot end a line and start one of its own, or
// act on a terminal that shows the log.
TEST_F(LogBufferTest, EachLineIsOneLineOfVisibleText) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        // A page's argument that would forge a line of the engine's.
        {"retry\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: x",
         "retry\\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: x"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1B[2J\x1B]0;title\x07" "bell", "\\x1B[2J\\x1B]0;title\\x07bell"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"del\x7F", "del\\x7F"},
        // The C1 controls, in UTF-8: a terminal's CSI and a next line.
        {"\xC2\x9B" "31mred\xC2\x85", "\\xC2\\x9B31mred\\xC2\\x85"},
        // The first character past them is text.
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
        {"정신건강의학과 3층 진료실", "정신건강의학과 3층 진료실"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Bytes that are no UTF-8: alone, a stray continuation, an overlong "/", a surrogate,
        // past U+10FFFF, a character cut short.
        {"\xFF", "\\xFF"},
        {"\x80x", "\\x80x"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xEC\xA0", "\\xEC\\xA0"},
        // A backslash stays: the log's own words keep theirs, and no line break gets through.
        {"C:\\x1B\\n", "C:\\x1B\\n"},
        {"", ""},
    };
    std::string expected;
    for (const auto& c : cases) {
        logWarning("T", c.message);
        expected += "[W] T: " + c.written + "\n";
    }
    logWarning("T\nX\x1B", "tag");
    expected += "[W] T\\nX\\x1B: tag\n";
    Log::flush();
    EXPECT_EQ(written(), expected);
}

// The program's own words keep their line breaks, and nothing else of the kind.
TEST_F(LogBufferTest, RawTextKeepsItsLineBreaksOnly) {
    Log::writeRaw("velmora_dalvo_inhouse: stopped\n\x1B[2Jcleared\r\xC2\x9B\n");
    EXPECT_EQ(written(), "velmora_dalvo_inhouse: stopped\n\\x1B[2Jcleared\\r\\xC2\\x9B\n");
}

// A message is cut to 2,048 bytes of what is written, on a whole character or escape, and says
// how long it was; so is each line of the program's own words.
TEST_F(LogBufferTest, ALongLineIsCutWithItsLength) {
    const std::string hangul = [] {
        std::string text;
        for (int i = 0; i < 700; ++i) text += "정";
        return text;
    }();
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {std::string(2048, 'x'), std::string(2048, 'x')},
        {std::string(2049, 'x'), std::string(2048, 'x') + "... (2049 bytes)"},
        {std::string(1048576, 'x'), std::string(2048, 'x') + "... (1048576 bytes)"},
        // 682 characters of three bytes fit, the 683rd would not.
        {hangul, hangul.substr(0, 2046) + "... (2100 bytes)"},
        // Each escape counts as written: 512 of four bytes.
        {std::string(600, '\x1B'), [] {
             std::string escapes;
             for (int i = 0; i < 512; ++i) escapes += "\\x1B";
             return escapes + "... (600 bytes)";
         }()},
        {std::string(2047, 'x') + "\n", std::string(2047, 'x') + "... (2048 bytes)"},
    };
    std::string expected;
    for (const auto& c : cases) {
        logInfo("T", c.message);
        expected += "[I] T: " + c.written + "\n";
    }
    Log::writeRaw(std::string(3000, 'r') + "\nend\n");
    expected += std::string(2048, 'r') + "... (3000 bytes)\nend\n";
    EXPECT_EQ(written(), expected);
}

// The time of the bound of each place: the test's.
class LogPlacesTest : public LogBufferTest {
protected:
    void SetUp() override {
        LogBufferTest::SetUp();
        Log::setTimeForTesting([this] { return now; });
    }
    void TearDown() override {
        Log::setTimeForTesting({});
        LogBufferTest::TearDown();
    }
    // Written lines that hold this text.
    size_t count(const std::string& what) const {
        const std::string text = written();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
    double now = 1000;
};

// A place that logs in a loop (for every call a page makes) writes 100 lines in 5 s, then one
// line a 5 s that says how many it left out: a 4-KiB line a millisecond for a minute grows the
// log by less than 42 KB a second.
TEST_F(LogPlacesTest, APlaceThatFloodsWritesItsBurstThenOneCountAnInterval) {
    const std::string long4k(4096, 'L');
    const auto flood = [&] { logWarning("T", long4k); };
    const std::string place = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 1);
    // 1,024 lines a second: times that add up exactly.
    const double step = 1.0 / 1024;
    for (int i = 0; i < 1000; ++i) {
        flood();
        now += step;
    }
    // The interval has not ended: what was left out is not told yet.
    Log::flush();
    EXPECT_EQ(count("[W] T: LLL"), 100u);
    EXPECT_EQ(count("left out"), 0u);
    now = 1005;
    Log::flush();
    EXPECT_EQ(count("[W] log: 900 lines from " + place + " are left out: more than 100 from one place in 5 s\n"), 1u);

    // Then 55 s more: eleven intervals of 5,120 lines.
    for (int i = 0; i < 55 * 1024; ++i) {
        flood();
        now += step;
        if (i % 100 == 0) MainQueue::shared().runOnce(0);
    }
    now += 5;
    Log::flush();
    EXPECT_EQ(count("[W] T: LLL"), 1200u);
    EXPECT_EQ(count("[W] log: 5020 lines from " + place + " are left out"), 11u);
    EXPECT_EQ(count("left out"), 12u);
    EXPECT_LE(written().size(), 60u * 42000);
}

// One place's flood takes nothing from another's lines, nor from the maker's logger's places,
// which are its callers'.
TEST_F(LogPlacesTest, PlacesAreBoundedApart) {
    VelmoraLogger logger;
    for (int i = 0; i < 300; ++i) {
        logWarning("T", "first place");
        if (i % 2 == 0) logWarning("T", "second place");
        logger.log("Caller.cpp", 10, "maker first", {i});
        logger.log("Caller.cpp", 20, "maker second", {i});
        now += 0.01;
    }
    Log::flush();
    EXPECT_EQ(count("first place"), 100u);
    EXPECT_EQ(count("second place"), 100u);
    EXPECT_EQ(count("maker first"), 100u);
    EXPECT_EQ(count("maker second"), 100u);
    now += 5;
    Log::flush();
    EXPECT_EQ(count("200 lines from LogBufferTest.cpp:"), 1u);
    EXPECT_EQ(count("50 lines from LogBufferTest.cpp:"), 1u);
    EXPECT_EQ(count("200 lines from Caller.cpp:10 are left out"), 1u);
    EXPECT_EQ(count("200 lines from Caller.cpp:20 are left out"), 1u);
}

// What was left out is told before the program's own words, its last word among them, at once.
TEST_F(LogPlacesTest, TheCountComesBeforeTheProgramsOwnWords) {
    for (int i = 0; i < 150; ++i) logInfo("T", "line");
    const std::string place = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 1);
    Log::writeRaw("velmora_dalvo_inhouse: stopped\n");
    const std::string text = written();
    EXPECT_TRUE(text.ends_with("[W] log: 50 lines from " + place +
                               " are left out: more than 100 from one place in 5 s\nvelmora_dalvo_inhouse: stopped\n"))
        << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

// A program that ends without its own words (a scenario's end) tells what was left out at exit.
TEST_F(LogPlacesTest, TheCountIsWrittenAtExit) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 170; ++i) logInfo("T", "line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "70 lines from LogBufferTest\\.cpp:[0-9]+ are left out");
}

// The bound's time is the system's: the program's clock, which a scenario moves by steps,
// starts no new interval.
TEST_F(LogBufferTest, ThePlacesTimeIsNotTheProgramsClock) {
    for (int i = 0; i < 150; ++i) {
        logInfo("T", "line");
        clock->advance(60);
    }
    Log::flush();
    const std::string text = written();
    // The count of the lines left out goes to this test's log, not to the next one's.
    Log::setTimeForTesting({});
    size_t lines = 0;
    for (size_t at = text.find("[I] T: line"); at != std::string::npos; at = text.find("[I] T: line", at + 1)) ++lines;
    EXPECT_EQ(lines, 100u);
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
