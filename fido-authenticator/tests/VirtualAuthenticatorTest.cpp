/*
 * Taps the three buttons of the virtual authenticator screen and checks what reaches its delegate.
 * The pumping done by show() puts the screen up, and another pump() after a tap lets the dismissal
 * finish. The result must be absent before that second pump and present after it.
 */
#include <gtest/gtest.h>

#include "fido-authenticator/tests/PinTestSupport.h"
#include "fido-authenticator/ui/VirtualAuthenticatorViewController.h"

namespace fidoasm {
namespace {

using testing::RecordingConnectorDelegate;

class VirtualAuthenticatorTest : public testing::PinTest {
protected:
    // Presents without animation and pumps, so the screen is up before a test taps a button. The
    // delegate may be null, which the second test relies on.
    std::shared_ptr<ZOR_FIDO_VirtualAuthenticatorViewController> show(ZOR_FIDO_AuthenticatorConnectorDelegate* delegate) {
        auto screen = std::make_shared<ZOR_FIDO_VirtualAuthenticatorViewController>();
        screen->setDelegate(delegate);
        root->present(screen, false);
        pump();
        return screen;
    }
};

TEST_F(VirtualAuthenticatorTest, EachButtonReportsAfterTheDismissal) {
    struct Case {
        const char* button;
        bool success;
        int32_t status;
        uint32_t code;
    };
    for (const Case& c : {Case{"Success", true, 0, 0}, Case{"Fail", false, 2, 0x10002}, Case{"Cancel", false, 5, 0x10003}}) {
        SCOPED_TRACE(c.button);
        RecordingConnectorDelegate delegate;
        auto screen = show(&delegate);
        const double w = screen->view()->frame().width();
        auto button = std::string(c.button) == "Success" ? screen->successButton
                      : std::string(c.button) == "Fail"  ? screen->failButton
                                                         : screen->cancelButton;
        EXPECT_EQ(button->currentTitle(), c.button);
        EXPECT_DOUBLE_EQ(button->frame().width(), w / 3);
        EXPECT_DOUBLE_EQ(button->frame().y(), screen->view()->frame().height() - 80);
        ASSERT_TRUE(button->tap());
        EXPECT_FALSE(delegate.now()) << "not before the dismissal";
        // A second tap while the dismissal is pending must change nothing: in the Fail case the
        // delegate still gets status 2 and 0x10002, and the count stays 1.
        screen->successButton->tap();
        pump();
        EXPECT_FALSE(root->presentedViewController());
        ASSERT_TRUE(delegate.now());
        EXPECT_EQ(delegate.count(), 1);
        EXPECT_EQ(delegate.now()->success, c.success);
        EXPECT_EQ(delegate.now()->status, c.status);
        EXPECT_EQ(delegate.now()->code, c.code);
    }
}

TEST_F(VirtualAuthenticatorTest, NoDelegateLeavesTheScreenUpAndBackgroundHidesIt) {
    auto screen = show(nullptr);
    ASSERT_TRUE(screen->failButton->tap());
    pump();
    // The tap was accepted, yet without a delegate the screen is still presented, so the
    // background check below can use it.
    EXPECT_EQ(root->presentedViewController(), screen);
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(screen->view()->isHidden());
    platform::Application::shared().enterForeground();
    EXPECT_FALSE(screen->view()->isHidden());
}

}  // namespace
}  // namespace fidoasm
