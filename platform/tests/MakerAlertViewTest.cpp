/*
 * Shows alerts in a view tree and presses their buttons by number, checking which handler runs and
 * whether the alert leaves the screen. The fixture makes a key window with a root controller
 * first, since show() without a view puts the alert into that controller's view. The application's
 * state is reset before and after a test, so that no window passes from one test to the next.
 */
#include <gtest/gtest.h>

#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

class MakerAlertViewTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Application::resetForTesting();
        root = std::make_shared<ViewController>("RootController");
        window = Window::makeKeyWindow(root);
        pump();
    }
    void TearDown() override {
        window.reset();
        root.reset();
        Application::resetForTesting();
        PlatformTest::TearDown();
    }

    std::shared_ptr<ViewController> root;
    std::shared_ptr<Window> window;
};

TEST_F(MakerAlertViewTest, ShownAlertCarriesItsTagInTheRootViewUntilPressed) {
    int firstRuns = 0, secondRuns = 0;
    auto alert = std::make_shared<VelmoraCustomAlerview>(
        7, "제목", "본문", "보기", std::string("닫기"), "iconImage-dalvo", [&] { ++firstRuns; }, [&] { ++secondRuns; });
    alert->setColor(Color::fromRGB(0x2762bb));
    alert->show();
    ASSERT_TRUE(alert->isShown());
    EXPECT_EQ(root->view()->viewWithTag(7), alert);
    EXPECT_EQ(alert->superview(), root->view());
    EXPECT_EQ(VelmoraCustomAlerview::shownAlerts().size(), 1u);

    // A press does two things: it runs that button's handler, and it takes the alert out of its
    // superview, so its tag is no longer found there.
    EXPECT_TRUE(alert->pressButton(2));
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(firstRuns, 0);
    EXPECT_FALSE(alert->isShown());
    EXPECT_EQ(root->view()->viewWithTag(7), nullptr);
    // Gone from the screen: a second press does nothing.
    EXPECT_FALSE(alert->pressButton(2));
    EXPECT_EQ(secondRuns, 1);
}

TEST_F(MakerAlertViewTest, OneButtonAlertHasNoSecondButton) {
    int secondRuns = 0;
    // The missing second title decides that there is no second button, even though a second
    // handler is given. Button 1 has a null handler and still closes the alert.
    auto alert = std::make_shared<VelmoraCustomAlerview>(0, std::nullopt, "m", "확인", std::nullopt, "icon", nullptr,
                                                         [&] { ++secondRuns; });
    alert->show();
    EXPECT_EQ(alert->secondButtonTitle(), std::nullopt);
    EXPECT_FALSE(alert->pressButton(2));
    EXPECT_TRUE(alert->pressButton(1));
    EXPECT_EQ(secondRuns, 0);
    EXPECT_FALSE(alert->isShown());
}

TEST_F(MakerAlertViewTest, ShowInAGivenView) {
    auto host = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto alert = std::make_shared<VelmoraCustomAlerview>(3, "t", "m", "확인", std::nullopt, "icon", nullptr, nullptr);
    // An alert shown in a view of the caller's choice is found by its tag there but does not join
    // shownAlerts().
    alert->show(host);
    EXPECT_EQ(host->viewWithTag(3), alert);
    EXPECT_TRUE(VelmoraCustomAlerview::shownAlerts().empty());
}

}  // namespace
}  // namespace platform
