// A web view keeps only its latest journal lines; observers still see every line.
#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/testing/PlatformTest.h"
#include "platform/web/WebView.h"

namespace platform {
namespace {

class WebViewJournalLimitTest : public testing::PlatformTest {
protected:
    void TearDown() override {
        resetWebForTesting();
        PlatformTest::TearDown();
    }
};

TEST_F(WebViewJournalLimitTest, TheLatestLinesStayAtTheLimit) {
    WebView::setJournalLimit(8);
    int observed = 0;
    WebView::addObserver([&](WebView&, const WebJournalEntry&) { ++observed; });
    auto web = WebView::make(Rect(0, 0, 375, 700));
    for (int i = 0; i < 21; ++i) web->evaluateJavaScript("step(" + std::to_string(i) + ")");
    MainQueue::shared().runUntilIdle();

    EXPECT_EQ(observed, 21);
    // What is kept is the latest lines, in order.
    EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"step(13)", "step(14)", "step(15)", "step(16)",
                                                                 "step(17)", "step(18)", "step(19)", "step(20)"}));

    // Without a limit every line stays.
    WebView::setJournalLimit(0);
    auto keeper = WebView::make(Rect(0, 0, 375, 700));
    for (int i = 0; i < 50; ++i) keeper->evaluateJavaScript("x");
    EXPECT_EQ(keeper->evaluatedScripts().size(), 50u);
}

}  // namespace
}  // namespace platform
