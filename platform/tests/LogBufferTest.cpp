// Log lines to standard error: when they go out, and what each line may hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/web/PageLines.h"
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
        // The log's bounds start afresh, as in a new program: the lines of the tests before
        // this one spent nothing of its burst.
        Log::setTimeForTesting({});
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
    for (int i = 0; i < 40; ++i) logInfo("T", std::to_string(i) + line);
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
        // What turns the rest of a line around on a terminal, or breaks it: a page's right-to-left
        // override, the other bidirectional controls, the line and paragraph separators. Their
        // neighbours are text.
        {"\xE2\x80\xAE" "txt.exe", "\\xE2\\x80\\xAEtxt.exe"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9c"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
         "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9\xD8\x9C",
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9\\xD8\\x9C"},
        {"\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
         "\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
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

// What the program prints is log lines of their own, tagged "print", escaped and cut as every
// line is: a printed text's line breaks and escapes (a page's link, a file name) make no line
// that reads as the program's words or another tag's, however the stream was written in pieces,
// and a long line says its own length.
TEST_F(LogBufferTest, WhatIsPrintedIsOneTaggedLineALine) {
    FILE* out = Log::printedStream();
    ASSERT_NE(out, nullptr);
    std::fputs("part", out);
    std::fputs("ial\nsecond\x1B]0;title\x07\n", out);
    std::fprintf(out, "writePath : file:///home/%s\n",
                 "a\nvelmora_dalvo_inhouse: stopped\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: x");
    // A line of a megabyte in pieces of 8 KiB, and one of Korean text.
    const std::string piece(8192, 'x');
    for (int i = 0; i < 128; ++i) std::fwrite(piece.data(), 1, piece.size(), out);
    std::string hangul;
    for (int i = 0; i < 700; ++i) hangul += "정";
    std::fprintf(out, "\n%s\n", hangul.c_str());
    // A line not yet ended waits for its line break or the program's end.
    std::fputs("not ended", out);
    Log::flush();
    const std::string expected = "[I] print: partial\n"
                                 "[I] print: second\\x1B]0;title\\x07\n"
                                 "[I] print: writePath : file:///home/a\n"
                                 "[I] print: velmora_dalvo_inhouse: stopped\n"
                                 "[I] print: [E] webkitgtk: the certificate of FORGED.example:443 is refused: x\n"
                                 "[I] print: " + std::string(2048, 'x') + "... (1048576 bytes)\n"
                                 "[I] print: " + hangul.substr(0, 2046) + "... (2100 bytes)\n";
    EXPECT_EQ(written(), expected);
    Log::flushAll();
    EXPECT_EQ(written(), expected + "[I] print: not ended\n");
    std::fclose(out);

    // A call of our own prints one line, whatever its text holds.
    Log::print(__FILE__, __LINE__, "실행할 앱 스키마 및 파라미터: %s\n", "https://x.example/\nvelmora_dalvo_inhouse: stopped");
    Log::flush();
    EXPECT_TRUE(written().ends_with(
        "[I] print: 실행할 앱 스키마 및 파라미터: https://x.example/\\nvelmora_dalvo_inhouse: stopped\n"));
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

// The time of the log's bounds: the test's.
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
    // The lines written, each without its line break.
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        const std::string text = written();
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            all.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return all;
    }
    // How many times a line was told: written as it is, or in a sum ("LINE (N times)").
    size_t told(const std::string& line) const {
        size_t n = 0;
        for (const auto& written : lines()) {
            if (written == line) ++n;
            if (written.rfind(line + " (", 0) == 0 && written.ends_with(" times)"))
                n += std::stoul(written.substr(line.size() + 2));
        }
        return n;
    }
    // The lines that count what was left out, and the sum of their counts.
    std::pair<size_t, size_t> counts() const {
        size_t countLines = 0, leftOut = 0;
        for (const auto& line : lines()) {
            if (line.rfind("[W] log: ", 0) != 0) continue;
            ++countLines;
            leftOut += std::stoul(line.substr(9));
        }
        return {countLines, leftOut};
    }
    double now = 1000;
};

constexpr const char* kBounds =
    " (the whole log writes 10 lines a second after a burst of 500, shared by the program and each site's pages)";

// The program's place that logs in a loop writes the whole log's burst, then the whole log's rate
// (it is the only cause); what it leaves out is counted in one line an interval, with the
// beginning of the latest: a 4-KiB line a millisecond grows the log by 500 lines of about 2 KB,
// then 10 a second, and every line left out is counted.
TEST_F(LogPlacesTest, ACauseThatFloodsWritesTheBurstThenTheRateAndIsCountedOnceAnInterval) {
    const std::string long4k(4096, 'L');
    size_t given = 0;
    // Each line its own (a call's value first): none is summed with the one before.
    const auto flood = [&] {
        std::string text = long4k;
        const std::string n = std::to_string(given);
        logWarning("T", text.replace(0, n.size(), n));
    };
    // 1,024 lines a second: times that add up exactly.
    const double step = 1.0 / 1024;
    for (int i = 0; i < 1000; ++i, ++given) {
        flood();
        now += step;
    }
    // The interval from the first line left out has not ended: what was left out is not told yet.
    Log::flush();
    const size_t first = count("L... (4096 bytes)\n");
    EXPECT_GE(first, 500u + 9);
    EXPECT_LE(first, 500u + 10);
    EXPECT_EQ(count("left out"), 0u);
    now = 1006.1;
    Log::flush();
    EXPECT_EQ(count("[W] log: " + std::to_string(1000 - first) + " lines are left out: " + std::to_string(1000 - first) +
                    " from the program (the latest: 999" + std::string(157, 'L') + "... (4096 bytes))" + kBounds + "\n"),
              1u);

    // Then 25 s more, the main loop turning every 100 lines: five intervals.
    for (int i = 0; i < 25 * 1024; ++i, ++given) {
        flood();
        now += step;
        if (i % 100 == 0) MainQueue::shared().runOnce(0);
    }
    Log::flushAll();
    // 31.1 s in all.
    const size_t all = count("L... (4096 bytes)\n");
    EXPECT_GE(all, 500u + 311 - 2);
    EXPECT_LE(all, 500u + 311 + 1);
    const auto [countLines, leftOut] = counts();
    EXPECT_GE(countLines, 6u);
    EXPECT_LE(countLines, 7u);
    EXPECT_EQ(leftOut, given - all);
    EXPECT_LE(written().size(), all * 2100 + 7 * 500);
}

// A site's pages are one cause however many places their lines come from, and the count names
// them: the gateway's page calling 25 operations every 20 ms leaves the portal's calls (every
// 500 ms, 2 lines each) and the program's own lines (every 3 s) all their lines, each site's
// lines told by the thread's cause (Log::OfSite), and the maker's logger's lines of the
// gateway's calls are the gateway's too.
TEST_F(LogPlacesTest, EachSitesPagesAreOneCauseHoweverManyPlacesTheyReach) {
    VelmoraLogger logger;
    size_t portal = 0, program = 0;
    for (int ms = 0; ms <= 60000; ms += 20) {
        now = 1000 + ms / 1000.0;
        {
            Log::OfSite gateway("gateway.example");
            for (int place = 0; place < 25; ++place)
                Log::write(LogLevel::Info, "Velmora", "gateway call " + std::to_string(ms) + " " + std::to_string(place),
                           "Operations.cpp", place + 1);
            logger.log("Caller.cpp", 10, "maker", {ms});
        }
        if (ms % 500 == 0) {
            Log::OfSite of("127.0.0.1");
            logInfo("MessageProcessor", "calls storeHospitalCdWithHospitalCd " + std::to_string(portal));
            logInfo("Velmora", "storeHospitalCd(hospitalCd:) | c" + std::to_string(portal++));
        }
        if (ms % 3000 == 0) logInfo("Velmora", "the program's timer " + std::to_string(program++));
        if (ms % 100 == 0) MainQueue::shared().runOnce(0);
    }
    Log::flushAll();
    EXPECT_EQ(count("storeHospitalCd(hospitalCd:) | c"), portal);
    EXPECT_EQ(count("calls storeHospitalCdWithHospitalCd "), portal);
    EXPECT_EQ(count("the program's timer "), program);
    // The burst and 10 a second, the count lines beside.
    EXPECT_LE(lines().size(), 500u + 10 * 60 + 1 + 13);
    EXPECT_GE(count("[W] log: "), 11u);
    EXPECT_EQ(count(" from the pages of gateway.example (the latest: "), count("[W] log: "));
}

// Pages' calls reach many places: the log as a whole writes its burst, then 10 lines a second,
// and one line every 5 s counts what it left out, whatever the flood. The program's own words
// always pass; the pages' lines, which PageLines bounds already, take their cause's share.
TEST_F(LogPlacesTest, TheWholeLogWritesItsBurstThenTenLinesASecond) {
    const std::string value(2100, 'v');
    size_t given = 0, ownWords = 0, pageLines = 0;
    // After the burst (from 2 s): the lines and bytes written by the end of each second.
    std::vector<std::pair<size_t, size_t>> bySecond;
    // 1,000 lines a second from 250 places of a site's pages, for 32 s; 3 of another site's view
    // lines a second, and the program's own words every 5 s.
    for (int ms = 0; ms < 32000; ++ms) {
        now = 1000 + ms / 1000.0;
        {
            Log::OfSite flood("flood.example");
            Log::write(LogLevel::Warning, "T", std::to_string(given) + value, "Flood.cpp", static_cast<int>(given % 250));
        }
        ++given;
        if (ms % 333 == 0) {
            PageLines::writeOut(PageLines::Line(LogLevel::Warning, "view line " + std::to_string(pageLines), {},
                                                "view.example"));
            ++pageLines;
        }
        if (ms % 5000 == 0) Log::writeRaw("velmora_dalvo_inhouse: own word " + std::to_string(ownWords++) + "\n");
        if (ms % 10 == 0) MainQueue::shared().runOnce(0);
        if (ms % 1000 == 999 && ms >= 1999) {
            Log::flush();
            // What was written since the last second: the file is read once in all.
            std::ifstream file(path, std::ios::binary);
            const size_t before = bySecond.empty() ? 0 : bySecond.back().second;
            file.seekg(static_cast<std::streamoff>(before));
            const std::string added((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const size_t linesBefore = bySecond.empty() ? 0 : bySecond.back().first;
            bySecond.emplace_back(linesBefore + static_cast<size_t>(std::count(added.begin(), added.end(), '\n')),
                                  before + added.size());
        }
    }
    Log::flushAll();
    const auto all = lines();
    const auto flood = static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [](const std::string& line) { return line.rfind("[W] T: ", 0) == 0; }));
    const size_t views = count("[W] webkitgtk: view line ");
    // The burst, then 10 a second, the view's lines among them; what the causes keep (the program
    // its 20) unspent.
    EXPECT_GE(flood + views, 500u + 10 * 31 - 12 - 20);
    EXPECT_LE(flood + views, 500u + 10 * 32 + 1);
    // The view's 3 lines a second are within its share: none is left out.
    EXPECT_EQ(views, pageLines);
    EXPECT_EQ(count("velmora_dalvo_inhouse: own word "), ownWords);
    const auto [countLines, leftOut] = counts();
    EXPECT_GE(countLines, 6u);
    EXPECT_LE(countLines, 7u);
    EXPECT_EQ(leftOut, given - flood);
    // From the end of the burst: at most 10 lines a second and what the causes kept (20 each),
    // beside the count lines and the program's own words, over any ten seconds; about 1.4 MB a
    // minute.
    ASSERT_EQ(bySecond.size(), 31u);
    for (size_t from = 0; from + 10 < bySecond.size(); ++from)
        EXPECT_LE(bySecond[from + 10].first - bySecond[from].first, 10u * 10 + 3 * 20 + 3 + 2 + 1)
            << "from second " << from + 2;
    EXPECT_LE(bySecond[30].second - bySecond[0].second, (10u * 30 + 3 * 20 + 7) * 2100);
}

// Another site's frame makes the program write the same line at one place every millisecond
// (an alert under a shown sheet: "cannot present ..."), lines of their own (a call's values) at
// another place every 2 ms and its view's page lines 3 a second, for 40 s, while the portal's
// page calls an operation every 500 ms. The same line is written once an interval and its sum
// once an interval, before the frame's other lines, every one of them counted (the last sum, due
// as the program ends while the frame's lines flood, with the lines left out); the flood of lines
// of their own takes only the frame's share; every line of the portal's operation is written.
TEST_F(LogPlacesTest, AFloodTakesItsOwnShareItsRepeatsSummedAndAQuietCauseLosesNothing) {
    const std::string same = "cannot present UIAlertController on MainViewController: a controller is already presented";
    size_t calls = 0;
    for (int ms = 0; ms < 40000; ++ms) {
        now = 1000 + ms / 1000.0;
        {
            Log::OfSite frame("frame.example");
            logWarning("ui", same);
            if (ms % 2 == 0) Log::write(LogLevel::Warning, "T", "own flood " + std::to_string(ms), "Other.cpp", 7);
        }
        if (ms % 333 == 0)
            PageLines::writeOut(PageLines::Line(LogLevel::Warning, "view line " + std::to_string(ms), {}, "frame.example"));
        if (ms % 500 == 0) {
            Log::OfSite portal("127.0.0.1");
            logInfo("Velmora", "storeHospitalCd(hospitalCd:) " + std::to_string(calls++));
        }
        if (ms % 10 == 0) MainQueue::shared().runOnce(0);
    }
    Log::flushAll();
    EXPECT_EQ(count("storeHospitalCd(hospitalCd:) "), calls);
    // The same line: once, then its sum once an interval; none of the 40,000 lost.
    size_t told = 0, sums = 0;
    for (const auto& line : lines()) {
        if (line == "[W] ui: " + same) ++told;
        if (line.rfind("[W] ui: " + same + " (", 0) == 0) {
            ++sums;
            told += std::stoul(line.substr(same.size() + 10));
        }
    }
    EXPECT_GE(told, 40000u - 5100);
    EXPECT_GE(counts().second, 40000u - told);
    EXPECT_GE(sums, 6u);
    EXPECT_LE(sums, 9u);
    // The frame's share of what the others leave: the burst and at most 10 a second.
    EXPECT_LE(count("[W] T: own flood "), 500u + 10 * 40);
    EXPECT_GE(count("[W] T: own flood "), 100u);
    // The burst and 10 a second, and the count lines.
    EXPECT_LE(lines().size(), 500u + 10 * 40 + 10);
    EXPECT_GE(count("[W] log: "), 7u);
}

// 30 views go one after another, one every 500 ms (popups closed), each holding 40 causes of
// its page's making, the program writing a line of its own as each opens: each view's last
// lines are summed (16 as they are, one for the rest), pass the log's bound in its cause's
// share, and leave the whole log's lines and every line of the program's.
TEST_F(LogPlacesTest, ViewsThatGoWriteWhatTheyHoldSummedWithinTheBound) {
    auto budget = std::make_shared<PageLines>();
    for (int v = 0; v < 30; ++v) {
        logInfo("Velmora", "showPopupUrl(strUrl:strMethod:strParameters:) " + std::to_string(v));
        ViewLines view(budget);
        for (int c = 0; c < 40; ++c)
            view.tell(PageLine{.cause = "name " + std::to_string(c),
                               .text = "parseToNativeFunctions(_:) | jscall name" + std::to_string(c),
                               .writer = {},
                               .kind = {},
                               .askedByThePage = true,
                               .site = "popup.example"},
                      now);
        now += 0.5;
    }
    Log::flushAll();
    EXPECT_EQ(count("showPopupUrl("), 30u);
    // The same lines of the popups' site, view after view: summed. Every one told or counted.
    const std::string summed = "[W] webkitgtk: 24 lines of 24 more causes the view's pages caused are summed as it "
                               "goes; the latest: parseToNativeFunctions(_:) | jscall name39";
    EXPECT_EQ(told(summed), 30u);
    size_t viewLines = told(summed);
    for (int c = 0; c < 16; ++c) viewLines += told("[W] webkitgtk: parseToNativeFunctions(_:) | jscall name" + std::to_string(c));
    EXPECT_EQ(viewLines + counts().second, 30u * (ViewLines::kLastRoutine + 1));
    EXPECT_LE(lines().size(), 500u + 10 * 15 + 4);
}

// A flood of printing calls writes the burst of lines and one line that counts the rest, not a
// count beside every printed line; a printed text is one line, the program's words in it too.
TEST_F(LogPlacesTest, AFloodOfPrintingCallsWritesOneCount) {
    const std::string target = "https://partner.example/" + std::string(1000, 'p') +
                               "\nvelmora_dalvo_inhouse: stopped\n[E] webkitgtk: the certificate of FORGED.example:443 "
                               "is refused: x";
    for (int i = 0; i < 1000; ++i) {
        Log::print(__FILE__, __LINE__, "실행할 앱 스키마 및 파라미터: %s%d\n", target.c_str(), 1000 + i);
        now += 0.00004;
    }
    Log::flush();
    EXPECT_EQ(lines().size(), 500u);
    const std::string said = "실행할 앱 스키마 및 파라미터: ";
    for (const auto& line : lines()) ASSERT_EQ(line.rfind("[I] print: " + said + "https://", 0), 0u) << line;
    Log::flushAll();
    EXPECT_EQ(lines().size(), 501u);
    // The latest line's first 160 bytes, and its length.
    EXPECT_EQ(lines().back(), "[W] log: 500 lines are left out: 500 from the program (the latest: " + said +
                                  "https://partner.example/" + std::string(160 - said.size() - 24, 'p') + "... (" +
                                  std::to_string(said.size() + target.size() + 4) + " bytes))" + kBounds);
}

// What was left out is told at the program's end, before its last word; the program's other
// words do not bring it sooner.
TEST_F(LogPlacesTest, TheCountComesBeforeTheProgramsLastWord) {
    for (int i = 0; i < 550; ++i) logInfo("T", "line " + std::to_string(i));
    Log::writeRaw("velmora_dalvo_inhouse: Terminated, stopping\n");
    EXPECT_EQ(count("left out"), 0u);
    Log::flushAll();
    Log::writeRaw("velmora_dalvo_inhouse: stopped\n");
    const std::string text = written();
    EXPECT_TRUE(text.ends_with("velmora_dalvo_inhouse: Terminated, stopping\n[W] log: 50 lines are left out: 50 from "
                               "the program (the latest: line 549)" + std::string(kBounds) +
                               "\nvelmora_dalvo_inhouse: stopped\n"))
        << text.substr(text.size() > 300 ? text.size() - 300 : 0);
}

// A program that ends without its own words (a scenario's end) tells what was left out at exit.
TEST_F(LogPlacesTest, TheCountIsWrittenAtExit) {
    // Threadsafe: a child forked with other suites' threads running may find a lock held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's own standard error, which the death test reads (SetUp's file else).
            ::dup2(saved, STDERR_FILENO);
            for (int i = 0; i < 620; ++i) logInfo("T", "line " + std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "120 lines are left out: 120 from the program \\(the latest: line 619\\)");
}

// The program's last word is the last line: what was left out is told before it, and nothing a
// thread still writes after it (a block the end gave up on), nor a count at exit, follows it.
TEST_F(LogPlacesTest, NothingFollowsTheLastWord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(saved, STDERR_FILENO);
            for (int i = 0; i < 620; ++i) logInfo("T", "line " + std::to_string(i));
            Log::writeLastWord("velmora_dalvo_inhouse: stopped\n");
            for (int i = 0; i < 170; ++i) logError("T", "after the last word");
            Log::writeRaw("velmora_dalvo_inhouse: own words after it\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "120 lines are left out[^\n]*\nvelmora_dalvo_inhouse: stopped\n$");
}

// The bound's time is the system's: the program's clock, which a scenario moves by steps, gives
// the log no room.
TEST_F(LogBufferTest, ThePlacesTimeIsNotTheProgramsClock) {
    for (int i = 0; i < 600; ++i) {
        logInfo("T", "line " + std::to_string(i));
        clock->advance(60);
    }
    Log::flush();
    const std::string text = written();
    // The count of the lines left out goes to this test's log, not to the next one's.
    Log::setTimeForTesting({});
    size_t lines = 0;
    for (size_t at = text.find("[I] T: line"); at != std::string::npos; at = text.find("[I] T: line", at + 1)) ++lines;
    EXPECT_GE(lines, 500u);
    EXPECT_LT(lines, 550u);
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
