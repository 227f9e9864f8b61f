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
    " (a place writes at most 50 lines in 5 s; the whole log 10 a second after a burst of 500, shared by the places and "
    "views that write)";

// A place that logs in a loop (for every call a page makes) writes 50 lines in 5 s, no more than
// the whole log's rate; what it leaves out is counted in one line an interval, with the
// beginning of the latest: a 4-KiB line a millisecond grows the log by 50 lines of about 2 KB in
// 5 s, and every line left out is counted.
TEST_F(LogPlacesTest, APlaceThatFloodsWritesItsBurstThenIsCountedOnceAnInterval) {
    const std::string long4k(4096, 'L');
    size_t given = 0;
    // Each line its own (a call's value first): none is summed with the one before.
    const auto flood = [&] {
        std::string text = long4k;
        const std::string n = std::to_string(given);
        logWarning("T", text.replace(0, n.size(), n));
    };
    const std::string place = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 2);
    // 1,024 lines a second: times that add up exactly.
    const double step = 1.0 / 1024;
    for (int i = 0; i < 1000; ++i, ++given) {
        flood();
        now += step;
    }
    // The interval from the first line left out has not ended: what was left out is not told yet.
    Log::flush();
    EXPECT_EQ(count("L... (4096 bytes)\n"), 50u);
    EXPECT_EQ(count("left out"), 0u);
    now = 1005.1;
    Log::flush();
    EXPECT_EQ(count("[W] log: 950 lines are left out: 950 from " + place + " (the latest: 999" + std::string(157, 'L') +
                    "... (4096 bytes))" + kBounds + "\n"),
              1u);

    // Then 25 s more, the main loop turning every 100 lines: five intervals of the place's.
    for (int i = 0; i < 25 * 1024; ++i, ++given) {
        flood();
        now += step;
        if (i % 100 == 0) MainQueue::shared().runOnce(0);
    }
    Log::flushAll();
    EXPECT_EQ(count("L... (4096 bytes)\n"), 300u);
    const auto [countLines, leftOut] = counts();
    EXPECT_GE(countLines, 6u);
    EXPECT_LE(countLines, 7u);
    EXPECT_EQ(leftOut, given - 300);
    EXPECT_LE(written().size(), 300u * 2100 + 7 * 500);
}

// One place's flood takes nothing from another's lines, nor from the maker's logger's places,
// which are its callers'.
TEST_F(LogPlacesTest, PlacesAreBoundedApart) {
    VelmoraLogger logger;
    for (int i = 0; i < 300; ++i) {
        logWarning("T", "first place " + std::to_string(i));
        if (i % 2 == 0) logWarning("T", "second place " + std::to_string(i));
        logger.log("Caller.cpp", 10, "maker first", {i});
        logger.log("Caller.cpp", 20, "maker second", {i});
        now += 0.01;
    }
    const std::string first = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 6);
    Log::flush();
    EXPECT_EQ(count("[W] T: first place"), 50u);
    EXPECT_EQ(count("[W] T: second place"), 50u);
    EXPECT_EQ(count("maker first"), 50u);
    EXPECT_EQ(count("maker second"), 50u);
    now += 5;
    Log::flush();
    EXPECT_EQ(count("[W] log: 850 lines are left out: 250 from " + first + " (the latest: first place 299), 600 from 3 other "
                    "sources" + kBounds),
              1u);
}

// A page's calls reach many places: the log as a whole writes its burst, then 10 lines a
// second, and one line every 5 s counts what it left out, whatever the flood. The program's
// own words always pass; the pages' lines, which PageLines bounds already, take their share
// of the 10 and no more.
TEST_F(LogPlacesTest, TheWholeLogWritesItsBurstThenTenLinesASecond) {
    const std::string value(2100, 'v');
    size_t given = 0, ownWords = 0, pageLines = 0;
    // After the burst (from 2 s): the lines and bytes written by the end of each second.
    std::vector<std::pair<size_t, size_t>> bySecond;
    // 1,000 lines a second from 250 places (4 a second each, within a place's bound), for 32 s;
    // 3 of the pages' lines a second, and the program's own words every 5 s.
    for (int ms = 0; ms < 32000; ++ms) {
        now = 1000 + ms / 1000.0;
        Log::write(LogLevel::Warning, "T", std::to_string(given) + value, "Flood.cpp", static_cast<int>(given % 250));
        ++given;
        if (ms % 333 == 0) {
            PageLines::writeOut(&pageLines, PageLines::Line(LogLevel::Warning, "view line " + std::to_string(pageLines)));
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
    // The burst, then 10 a second, the view's lines among them; the 25 lines a flood never takes
    // (kept for quiet sources, of which there are none here) left unwritten.
    EXPECT_GE(flood + views, 500u + 10 * 31 - 12 - 25);
    EXPECT_LE(flood + views, 500u + 10 * 32 + 12);
    EXPECT_GT(views, 0u);
    EXPECT_EQ(count("velmora_dalvo_inhouse: own word "), ownWords);
    const auto [countLines, leftOut] = counts();
    EXPECT_GE(countLines, 6u);
    EXPECT_LE(countLines, 7u);
    EXPECT_EQ(leftOut, given + pageLines - flood - views);
    // From the end of the burst: at most 10 lines a second and the 50 the sources share, beside
    // the count lines and the program's own words, over any ten seconds; about 1.4 MB a minute.
    ASSERT_EQ(bySecond.size(), 31u);
    for (size_t from = 0; from + 10 < bySecond.size(); ++from)
        EXPECT_LE(bySecond[from + 10].first - bySecond[from].first, 10u * 10 + 50 + 11 + 3 + 2)
            << "from second " << from + 2;
    EXPECT_LE(bySecond[30].second - bySecond[0].second, (10u * 30 + 50 + 7) * 2100);
}

// Another site's frame makes the program write the same line at one place every millisecond
// (an alert under a shown sheet: "cannot present ..."), lines of their own (a call's values) at
// another place every 2 ms and its view's page lines 3 a second, for 40 s, while the portal's
// page calls an operation every 500 ms. The same line is written once an interval and its sum
// once an interval, every one of them counted; once the burst is spent the sources share the 10
// lines a second, the flood of lines of their own taking only its share; every line of the
// portal's operation is written; no place writes more than the whole log's rate.
TEST_F(LogPlacesTest, AFloodTakesItsOwnShareItsRepeatsSummedAndAQuietPlaceLosesNothing) {
    const std::string same = "cannot present UIAlertController on MainViewController: a controller is already presented";
    const int view = 0;
    size_t calls = 0;
    for (int ms = 0; ms < 40000; ++ms) {
        now = 1000 + ms / 1000.0;
        logWarning("ui", same);
        if (ms % 2 == 0) Log::write(LogLevel::Warning, "T", "own flood " + std::to_string(ms), "Other.cpp", 7);
        if (ms % 333 == 0)
            PageLines::writeOut(&view, PageLines::Line(LogLevel::Warning, "view line " + std::to_string(ms)));
        if (ms % 500 == 0) logInfo("Velmora", "storeHospitalCd(hospitalCd:) " + std::to_string(calls++));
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
    EXPECT_EQ(told, 40000u);
    EXPECT_LE(sums, 9u);
    // A place's 50 lines in 5 s at most; the flood's share of what the others leave.
    EXPECT_LE(count("[W] T: own flood "), 8u * 50);
    EXPECT_GE(count("[W] T: own flood "), 100u);
    EXPECT_GT(count("view line "), 40u);
    // The burst and 10 a second, and the count lines.
    EXPECT_LE(lines().size(), 500u + 10 * 40 + 10);
    EXPECT_GE(count("[W] log: "), 7u);
}

// 30 views go one after another, one every 500 ms (popups closed), each holding 40 causes of
// its page's making, the program writing a line of its own as each opens: each view's last
// lines are summed (16 as they are, one for the rest), pass the log's bound in its share, and
// leave the whole log's lines and every line of the program's.
TEST_F(LogPlacesTest, ViewsThatGoWriteWhatTheyHoldSummedWithinTheBound) {
    auto budget = std::make_shared<PageLines>();
    for (int v = 0; v < 30; ++v) {
        logInfo("Velmora", "showPopupUrl(strUrl:strMethod:strParameters:) " + std::to_string(v));
        ViewLines view(budget);
        for (int c = 0; c < 40; ++c)
            view.tell(PageLine{.cause = "name " + std::to_string(c),
                               .text = "parseToNativeFunctions(_:) | jscall name" + std::to_string(c),
                               .askedByThePage = true},
                      now);
        now += 0.5;
    }
    Log::flushAll();
    EXPECT_EQ(count("showPopupUrl("), 30u);
    EXPECT_EQ(count("[W] webkitgtk: 24 lines of 24 more causes the view's pages caused are summed as it goes; the "
                    "latest: parseToNativeFunctions(_:) | jscall name39\n"),
              30u);
    EXPECT_EQ(lines().size(), 30u * (1 + ViewLines::kLastRoutine + 1));
    EXPECT_EQ(count("left out"), 0u);
}

// With the burst spent, 10 popups open 1.7 s apart: each a view of its own whose page makes 40
// lines, two places a line of their own for each of its 20 calls, and ten quiet places of the
// program the same line each (summed from the second popup on). Sources come and go as each view
// goes, so no share of a moment sees what the others took in the seconds before: the floods
// never take the last of the bucket, and every quiet place's line is told, written or summed,
// up to the program's end.
TEST_F(LogPlacesTest, SourcesThatComeAndGoLeaveTheQuietPlacesTheirLines) {
    static const int spender = 0;
    for (int i = 0; i < 500; ++i)
        PageLines::writeOut(&spender, PageLines::Line(LogLevel::Info, "spent " + std::to_string(i)));
    const auto quietPlaces = [](int from, int to) {
        for (int quiet = from; quiet < to; ++quiet)
            Log::write(LogLevel::Info, "Velmora", "quiet place " + std::to_string(quiet), "Quiet.cpp", quiet + 1);
    };
    std::vector<int> views(10);
    for (int popup = 0; popup < 10; ++popup) {
        if (popup > 0)
            for (int turn = 0; turn < 17; ++turn) {
                now += 0.1;
                MainQueue::shared().runOnce(0);
            }
        // The program's lines as the popup opens, its page's calls at once (as a loaded page's
        // frames make them), and the program's lines as it goes.
        quietPlaces(0, 5);
        for (int call = 0; call < 20; ++call) {
            const std::string name = "made" + std::to_string(call) + "Name";
            Log::write(LogLevel::Info, "Velmora", "jscall " + name, "Calls.cpp", 141);
            Log::write(LogLevel::Info, "Velmora", "refused " + name, "Calls.cpp", 130);
            PageLines::writeOut(&views[popup], PageLines::Line(LogLevel::Info, "page " + name));
            PageLines::writeOut(&views[popup], PageLines::Line(LogLevel::Info, "page made" + std::to_string(call)));
        }
        now += 0.05;
        MainQueue::shared().runOnce(0);
        quietPlaces(5, 10);
    }
    Log::flushAll();
    for (int quiet = 0; quiet < 10; ++quiet) {
        const std::string line = "[I] Velmora: quiet place " + std::to_string(quiet);
        size_t told = 0;
        for (const auto& written : lines()) {
            if (written == line) ++told;
            if (written.rfind(line + " (", 0) == 0) told += std::stoul(written.substr(line.size() + 2));
        }
        EXPECT_EQ(told, 10u) << line;
    }
    EXPECT_GT(count("jscall made"), 0u);
    EXPECT_GT(counts().second, 0u) << "the floods were not bounded";
}

// A flood of printing calls writes its place's burst of lines and one line that counts the
// rest, not a count beside every printed line; a printed text is one line, the program's words
// in it too.
TEST_F(LogPlacesTest, AFloodOfPrintingCallsWritesOneCount) {
    const std::string target = "https://partner.example/" + std::string(1000, 'p') +
                               "\nvelmora_dalvo_inhouse: stopped\n[E] webkitgtk: the certificate of FORGED.example:443 "
                               "is refused: x";
    for (int i = 0; i < 1000; ++i) {
        Log::print(__FILE__, __LINE__, "실행할 앱 스키마 및 파라미터: %s%d\n", target.c_str(), 1000 + i);
        now += 0.00004;
    }
    const std::string place = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 3);
    Log::flush();
    EXPECT_EQ(lines().size(), 50u);
    const std::string said = "실행할 앱 스키마 및 파라미터: ";
    for (const auto& line : lines()) ASSERT_EQ(line.rfind("[I] print: " + said + "https://", 0), 0u) << line;
    Log::flushAll();
    EXPECT_EQ(lines().size(), 51u);
    // The latest line's first 160 bytes, and its length.
    EXPECT_EQ(lines().back(), "[W] log: 950 lines are left out: 950 from " + place + " (the latest: " + said +
                                  "https://partner.example/" + std::string(160 - said.size() - 24, 'p') + "... (" +
                                  std::to_string(said.size() + target.size() + 4) + " bytes))" + kBounds);
}

// What was left out is told at the program's end, before its last word; the program's other
// words do not bring it sooner.
TEST_F(LogPlacesTest, TheCountComesBeforeTheProgramsLastWord) {
    for (int i = 0; i < 100; ++i) logInfo("T", "line " + std::to_string(i));
    const std::string place = "LogBufferTest.cpp:" + std::to_string(__LINE__ - 1);
    Log::writeRaw("velmora_dalvo_inhouse: Terminated, stopping\n");
    EXPECT_EQ(count("left out"), 0u);
    Log::flushAll();
    Log::writeRaw("velmora_dalvo_inhouse: stopped\n");
    const std::string text = written();
    EXPECT_TRUE(text.ends_with("velmora_dalvo_inhouse: Terminated, stopping\n[W] log: 50 lines are left out: 50 from " +
                               place + " (the latest: line 99)" + kBounds + "\nvelmora_dalvo_inhouse: stopped\n"))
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
            for (int i = 0; i < 170; ++i) logInfo("T", "line " + std::to_string(i));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "120 lines are left out: 120 from LogBufferTest\\.cpp:[0-9]+ \\(the latest: line 169\\)");
}

// The program's last word is the last line: what was left out is told before it, and nothing a
// thread still writes after it (a block the end gave up on), nor a count at exit, follows it.
TEST_F(LogPlacesTest, NothingFollowsTheLastWord) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(saved, STDERR_FILENO);
            for (int i = 0; i < 170; ++i) logInfo("T", "line " + std::to_string(i));
            Log::writeLastWord("velmora_dalvo_inhouse: stopped\n");
            for (int i = 0; i < 170; ++i) logError("T", "after the last word");
            Log::writeRaw("velmora_dalvo_inhouse: own words after it\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "120 lines are left out[^\n]*\nvelmora_dalvo_inhouse: stopped\n$");
}

// The bound's time is the system's: the program's clock, which a scenario moves by steps,
// starts no new interval.
TEST_F(LogBufferTest, ThePlacesTimeIsNotTheProgramsClock) {
    for (int i = 0; i < 150; ++i) {
        logInfo("T", "line " + std::to_string(i));
        clock->advance(60);
    }
    Log::flush();
    const std::string text = written();
    // The count of the lines left out goes to this test's log, not to the next one's.
    Log::setTimeForTesting({});
    size_t lines = 0;
    for (size_t at = text.find("[I] T: line"); at != std::string::npos; at = text.find("[I] T: line", at + 1)) ++lines;
    EXPECT_EQ(lines, 50u);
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
