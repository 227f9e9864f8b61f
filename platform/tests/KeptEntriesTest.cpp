// What the program keeps of what pages send (the links handed to the system, the maker
// logger's history, a web view's journal, the utterances the device spoke) is bounded in count
// and in bytes, its texts cut on a whole character with a mark of their length; what happens is
// still seen whole as it happens. So are the records the platform's stand-ins keep of each call
// for tests to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/avfoundation/AVFoundation.h"
#include "platform/foundation/KeptEntries.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/localauth/LAContext.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Banner.h"
#include "platform/ui/SystemSound.h"
#include "platform/web/WebView.h"

namespace platform {
namespace {

class KeptEntriesTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Thousands of lines: the log is not what these rows read.
        Log::setSink([](LogLevel, const std::string&, const std::string&) {});
    }
    void TearDown() override {
        AudioSession::resetForTesting();
        NotificationBanner::resetForTesting();
        SystemSounds::resetForTesting();
        LocalAuthDevice::resetForTesting();
        Application::resetForTesting();
        VelmoraLogger::resetForTesting();
        SpeechSynthesizer::resetForTesting();
        resetWebForTesting();
        Log::setSink({});
        PlatformTest::TearDown();
    }

    // A keeper: how a text is given to it, and what it keeps, oldest first.
    struct Keeper {
        std::string name;
        size_t count;
        size_t bytes;  // 0: kept in count only
        std::function<void(const std::string&)> keep;
        std::function<std::vector<std::string>()> kept;
    };

    // In count: the latest, in order. In bytes: of texts of 10,000 bytes, three budgets' worth, as
    // many of the latest as fit, in bytes and in count.
    static void expectLatestKept(const Keeper& keeper) {
        for (size_t i = 0; i < keeper.count + 5; ++i) keeper.keep("line " + std::to_string(i));
        std::vector<std::string> wanted;
        for (size_t i = 5; i < keeper.count + 5; ++i) wanted.push_back("line " + std::to_string(i));
        EXPECT_EQ(keeper.kept(), wanted);
        if (keeper.bytes == 0) return;
        const size_t fit = std::min(keeper.count, keeper.bytes / 10000);
        std::vector<std::string> texts;
        for (size_t i = 0; i < 3 * fit; ++i) {
            std::string number = std::to_string(i);
            texts.push_back(number + std::string(10000 - number.size(), '.'));
            keeper.keep(texts.back());
        }
        EXPECT_EQ(keeper.kept(), std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(fit), texts.end()));
    }

    std::vector<Keeper> keepers() {
        auto view = WebView::make(Rect(0, 0, 375, 700));
        auto logger = std::make_shared<VelmoraLogger>();
        return {
            {"the links handed to the system", 256, 1048576, [](const std::string& text) { Application::shared().openURL(text); },
             [] {
                 std::vector<std::string> urls;
                 for (const auto& opened : Application::shared().openedUrls()) urls.push_back(opened.url);
                 return urls;
             }},
            {"the maker logger's history", 2000, 2097152,
             [logger](const std::string& text) { logger->log(__FILE__, __LINE__, text.c_str()); },
             [] { return VelmoraLogger::recentLines(); }},
            {"a web view's journal", 2048, 4194304, [view](const std::string& text) { view->evaluateJavaScript(text); },
             [view] { return view->evaluatedScripts(); }},
            // A page's every request to speak a text makes a synthesiser of its own.
            {"the utterances the device spoke", 16, 262144,
             [](const std::string& text) { std::make_shared<SpeechSynthesizer>()->speak(SpeechUtterance{text, 0.5, {}}); },
             [] {
                 std::vector<std::string> texts;
                 for (const auto& spoken : SpeechSynthesizer::spoken()) texts.push_back(spoken.utterance.text);
                 return texts;
             }},
        };
    }
};

TEST_F(KeptEntriesTest, EachKeepsItsLatestEntriesInCountAndInBytes) {
    for (const auto& keeper : keepers()) {
        SCOPED_TRACE(keeper.name);
        expectLatestKept(keeper);
    }
}

TEST_F(KeptEntriesTest, EachCutsALongTextOnAWholeCharacterWithItsLength) {
    std::string korean;
    for (int i = 0; i < 400000; ++i) korean += "가";
    std::string wholeKorean;
    for (int i = 0; i < 5461; ++i) wholeKorean += "가";
    for (const auto& keeper : keepers()) {
        SCOPED_TRACE(keeper.name);
        keeper.keep(std::string(1048576, 'x'));
        ASSERT_FALSE(keeper.kept().empty());
        EXPECT_EQ(keeper.kept().back(), std::string(16384, 'x') + "... (1048576 bytes)");
        // 16,384 bytes fall inside the 5,462nd character of three bytes.
        keeper.keep(korean);
        EXPECT_EQ(keeper.kept().back(), wholeKorean + "... (1200000 bytes)");
        EXPECT_TRUE(isValidUtf8(keeper.kept().back()));
        // A routine value stays whole.
        keeper.keep("cb('{\"name\":\"홍길동\"}')");
        EXPECT_EQ(keeper.kept().back(), "cb('{\"name\":\"홍길동\"}')");
    }
}

// Observers get each line whole as it happens, before it is cut to be kept.
TEST_F(KeptEntriesTest, ObserversSeeTheLinksAndScriptsWhole) {
    const std::string longText = "tel:" + std::string(1048576, '1');
    std::vector<std::string> opened, scripts;
    Application::shared().addObserver([&](const UiEvent& event) {
        if (event.kind == UiEvent::Kind::OpenUrl) opened.push_back(event.text);
    });
    WebView::addObserver([&](WebView&, const WebJournalEntry& entry) {
        if (entry.kind == WebJournalEntry::Kind::Script) scripts.push_back(entry.script);
    });
    Application::shared().openURL(longText);
    auto view = WebView::make(Rect(0, 0, 375, 700));
    view->evaluateJavaScript(longText);
    EXPECT_EQ(opened, std::vector<std::string>{longText});
    EXPECT_EQ(scripts, std::vector<std::string>{longText});
}

// The stand-ins' records of each call (what tests read) keep the latest in count, and those that
// hold outside texts in bytes too, however many calls a program makes: the audio session's
// category changes, the banners shown, the system sounds played, the biometric evaluations.
TEST_F(KeptEntriesTest, StandInsKeepTheirLatestRecords) {
    const Keeper records[] = {
        {"the audio session's category changes", 64, 0,
         [](const std::string& text) { AudioSession::shared().setCategory(text, AudioSession::kModeDefault); },
         [] {
             std::vector<std::string> categories;
             for (const auto& [category, mode] : AudioSession::shared().categoryChanges()) categories.push_back(category);
             return categories;
         }},
        {"the banners shown", 64, 262144, [](const std::string& text) { NotificationBanner::make("t", text)->show(); },
         [] {
             std::vector<std::string> messages;
             for (const auto& banner : NotificationBanner::shownBanners()) messages.push_back(banner->message());
             return messages;
         }},
        {"the system sounds played", 256, 0,
         [](const std::string& text) { AudioServicesPlaySystemSound(SystemSoundID(std::stoul(text.substr(5)))); },
         [] {
             std::vector<std::string> sounds;
             for (SystemSoundID sound : SystemSounds::played()) sounds.push_back("line " + std::to_string(sound));
             return sounds;
         }},
        {"the biometric evaluations", 256, 262144,
         [](const std::string& text) {
             LAContext().evaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics, text, nullptr);
         },
         [] {
             std::vector<std::string> reasons;
             for (const auto& evaluation : LocalAuthDevice::shared().evaluations()) reasons.push_back(evaluation.reason);
             return reasons;
         }},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.name);
        expectLatestKept(record);
    }
    // The evaluation that went on to the passcode is the one marked, however many came before.
    LocalAuthDevice::resetForTesting();
    for (int i = 0; i < 300; ++i) LAContext().evaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "scan", nullptr);
    LocalAuthDevice::shared().pushBiometricOutcome(LocalAuthDevice::Outcome::error(LAErrorAuthenticationFailed));
    LAContext().evaluatePolicy(LAPolicyDeviceOwnerAuthentication, "passcode", nullptr);
    LAContext().evaluatePolicy(LAPolicyDeviceOwnerAuthenticationWithBiometrics, "scan", nullptr);
    const auto evaluations = LocalAuthDevice::shared().evaluations();
    ASSERT_EQ(evaluations.size(), 256u);
    for (size_t i = 0; i < evaluations.size(); ++i)
        EXPECT_EQ(evaluations[i].passcodePrompted, i == 254) << i << " " << evaluations[i].reason;
    EXPECT_EQ(evaluations[254].reason, "passcode");
}

// The newest entry stays whatever its size, so that a reader finds the last thing that happened;
// the next one takes its place.
TEST_F(KeptEntriesTest, TheNewestEntryStaysWhateverItsSize) {
    KeptEntries<int> entries(3, 10);
    entries.push(1, 4);
    entries.push(2, 4);
    EXPECT_EQ(entries.entries(), (std::deque<int>{1, 2}));
    entries.push(3, 4);
    EXPECT_EQ(entries.entries(), (std::deque<int>{2, 3}));
    EXPECT_EQ(entries.bytes(), 8u);
    entries.push(4, 20);
    EXPECT_EQ(entries.entries(), (std::deque<int>{4}));
    entries.push(5, 1);
    EXPECT_EQ(entries.entries(), (std::deque<int>{5}));
    for (int i = 6; i < 10; ++i) entries.push(i, 1);
    EXPECT_EQ(entries.entries(), (std::deque<int>{7, 8, 9}));
    EXPECT_EQ(entries.bytes(), 3u);

    // A load's body is counted whole: a view keeps the one that came last.
    auto view = WebView::make(Rect(0, 0, 375, 700));
    const std::string page(5 * 1048576, 'p');
    view->loadHTMLString(page, std::string("https://portal.example/"));
    ASSERT_EQ(view->journal().size(), 1u);
    EXPECT_EQ(view->journal().back().body.size(), page.size());
    view->evaluateJavaScript("next()");
    EXPECT_EQ(view->evaluatedScripts(), std::vector<std::string>{"next()"});
    EXPECT_EQ(view->journal().size(), 1u);
}

}  // namespace
}  // namespace platform
