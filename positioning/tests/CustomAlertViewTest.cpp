/*
 * Checks the alert box on a simulated screen: its layout, its show and hide animations, its window
 * and the index it hands to its delegate. The fixture registers blank images of known sizes before
 * an alert is built, so the expected frames can be worked out by arithmetic. A test builds its
 * alert through the alert helper, shows it, then taps a button or posts the close notification.
 * Removal is delayed after an answer, so tests move the simulated clock with advance before they
 * look for it. All alerts of one test answer into the same recorder, which is why later checks
 * read its last entry or its count.
 */
#include <gtest/gtest.h>

#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "positioning/MapScreen/CustomAlertView.h"

namespace tavro {
namespace {

using platform::Rect;

// Keeps the answers in the order they arrive. The raw pointer is there for identity comparison
// only; the screen reader test compares one after it has dropped its own reference to the alert.
class AlertAnswers : public CustomAlertViewDelegate {
public:
    void alertView(CustomAlertView& alert, int index) override { answers.push_back({&alert, index}); }
    std::vector<std::pair<CustomAlertView*, int>> answers;
};

class CustomAlertViewTest : public platform::testing::PlatformTest {
protected:
    // The resets come before the images and the window, so that each test starts from an empty
    // interface. An ordinary key window has to exist as well, or there would be none to take the
    // key status back when an alert's own window goes.
    void SetUp() override {
        PlatformTest::SetUp();
        platform::resetUserInterfaceForTesting();
        platform::AlertView::resetForTesting();
        // The picture's image is three times its size on screen: 40 x 50 points.
        bundleImage("pop_beacon_def", {120, 150});
        bundleImage("popup_bg_body", {276, 174});
        bundleImage("popup_bg_title", {276, 50});
        bundleImage("popup_btn_o_n", {127, 28});
        bundleImage("popup_btn_o_p", {127, 28});
        mainWindow = platform::Window::makeKeyWindow(std::make_shared<platform::ViewController>());
    }
    // Pumps first, so that work still queued by an alert runs before the interface state it uses
    // is reset.
    void TearDown() override {
        pump();
        platform::AlertView::resetForTesting();
        platform::resetUserInterfaceForTesting();
        PlatformTest::TearDown();
    }
    // The prefix must match the one the alert puts before its image names; a picture registered
    // under the bare name would not be found.
    static void bundleImage(const std::string& name, platform::Size size) {
        platform::Image::registerNamed(std::string(CustomAlertView::kImagePrefix) + name, platform::Image::blank(size));
    }
    // Title comes last with a default because most tests don't care about it. Passing nullopt for
    // it asks for the alert's own default title, while nullopt for message or cancel leaves that
    // part out of the box.
    std::shared_ptr<CustomAlertView> alert(std::optional<std::string> message, std::optional<std::string> cancel,
                                           std::vector<std::string> others,
                                           std::optional<std::string> title = std::string("경로 안내 종료")) {
        return CustomAlertView::initWithTitle(title, message, answers, cancel, others);
    }

    std::shared_ptr<AlertAnswers> answers = std::make_shared<AlertAnswers>();
    std::shared_ptr<platform::Window> mainWindow;
};

TEST_F(CustomAlertViewTest, TwoButtonsStandConfirmFirstAndReportTheirIndices) {
    // The box has room for one other button, which takes the first string of the list; "unused"
    // shows that further strings bring no further button.
    auto a = alert("경로 안내를 종료하시겠습니까?", "취소", {"확인", "unused"});
    ASSERT_TRUE(a->m_btnOther && a->m_btnCancel);
    // A short message (two lines, 36 points): the scroll area is as high as the picture (50),
    // so the buttons sit at 58 + 50 + 20 + 3.
    EXPECT_EQ(a->m_messageScroll->frame(), Rect(50, 58, 216, 50));
    // The label fills the 50 points of the scroll area although its two lines need 36.
    EXPECT_DOUBLE_EQ(a->m_labelMessage->frame().height(), 50);
    // Across the box of 276 points: margin 7, button to 134, gap 8, second button from 142 to 269,
    // margin 7.
    EXPECT_EQ(a->m_btnOther->frame(), Rect(7, 131, 127, 28));
    EXPECT_EQ(a->m_btnCancel->frame(), Rect(142, 131, 127, 28));
    EXPECT_EQ(a->m_btnOther->currentTitle(), "확인");
    // A tap reports the tag less 1000, so these tags give index 0 for cancel and 1 for the other
    // button, whatever their order on screen.
    EXPECT_EQ(a->m_btnCancel->tag(), 1000);
    EXPECT_EQ(a->m_btnOther->tag(), 1001);
    // The box is 58 + 50 + 20 + 40 = 168 high and centred on the 375 x 812 screen: y is (812 -
    // 168) / 2 = 322, and x is (375 - 276) / 2 = 49.5, cut to 49.
    EXPECT_EQ(a->m_viewAlertBg->frame(), Rect(49, 322, 276, 168));
    // The body starts at 45, above the message at 58, and ends at 123, which is 15 below the
    // message and 8 above the buttons.
    EXPECT_EQ(a->m_viewAlertBodyBg->frame(), Rect(1, 45, 274, 78));
    EXPECT_EQ(a->m_labelTitle->frame(), Rect(10, 8, 256, 30));
    EXPECT_EQ(a->m_labelTitle->textAlignment, platform::TextAlignment::Center);
    EXPECT_EQ(a->frame(), Rect(0, 0, 375, 812));

    a->show();
    // Held in a local so that the window can still be examined once the alert has let go of it.
    auto window = a->ownWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowLevel, platform::Window::kLevelAlert);
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(a->superview(), window);

    // Show: scale 0.5, 1.2, 0.9, 1.0 over 0.2 s, kept when done.
    auto& layer = a->m_viewAlertBg->layer();
    ASSERT_EQ(layer.keyframeAnimations.count("show"), 1u);
    const auto shown = layer.keyframeAnimations.at("show");
    EXPECT_EQ(shown.keyPath, "transform");
    EXPECT_EQ(shown.values, (std::vector<platform::ScaleTransform3D>{{0.5, 0.5, 1}, {1.2, 1.2, 1}, {0.9, 0.9, 1}, {1, 1, 1}}));
    EXPECT_EQ(shown.keyTimes, (std::vector<double>{0, 0.5, 0.9, 1.0}));
    EXPECT_DOUBLE_EQ(shown.duration, 0.2);
    EXPECT_EQ(shown.fillMode, platform::AnimationFillMode::Forwards);
    advance(0.2);
    EXPECT_EQ(layer.keyframeAnimations.count("show"), 1u);

    ASSERT_TRUE(a->m_btnOther->tap());
    ASSERT_EQ(answers->answers.size(), 1u);
    // The delegate hears at the tap itself, before the hide animation has run: tag 1001 less 1000
    // gives 1.
    EXPECT_EQ(answers->answers[0], std::make_pair(a.get(), 1));
    // Hide: scale 1.0, 0.5, 0.0 over 0.1 s; the alert leaves 0.105 s after the answer.
    ASSERT_EQ(layer.keyframeAnimations.count("hide"), 1u);
    const auto hidden = layer.keyframeAnimations.at("hide");
    EXPECT_EQ(hidden.values, (std::vector<platform::ScaleTransform3D>{{1, 1, 1}, {0.5, 0.5, 1}, {0, 0, 1}}));
    EXPECT_EQ(hidden.keyTimes, (std::vector<double>{0, 0.5, 0.9}));
    EXPECT_DOUBLE_EQ(hidden.duration, 0.1);
    // The two steps close in on the 0.105 s delay from both sides: at 0.104 s the alert still
    // stands in its window, at 0.106 s it has left.
    advance(0.104);
    EXPECT_EQ(a->superview(), window);
    advance(0.002);
    EXPECT_FALSE(a->superview());
    EXPECT_FALSE(a->ownWindow());
    // Hiding the alert's window has to give the key status back, otherwise the main window would
    // stay without it after every alert.
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(mainWindow->isKeyWindow());

    auto b = alert("메시지", "취소", {"확인"});
    b->show();
    ASSERT_TRUE(b->m_btnCancel->tap());
    EXPECT_EQ(answers->answers.back(), std::make_pair(b.get(), 0));
    advance(0.105);
    EXPECT_FALSE(b->ownWindow());
}

TEST_F(CustomAlertViewTest, OneButtonIsCentredAndWide) {
    struct Case {
        const char* what;
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        int index;
    };
    // The index follows from which button it is and not from how many there are: a lone other
    // button still reports 1.
    const Case cases[] = {{"cancel only", "확인", {}, 0}, {"other only", std::nullopt, {"확인"}, 1}};
    for (const auto& c : cases) {
        // The leading line break counts as a line of its own, which makes three lines out of two
        // sentences and lifts the text above the picture's 50 points.
        auto a = alert("\n목적지에 도착하였습니다.\n안내를 종료합니다.", c.cancel, c.others);
        auto button = c.cancel ? a->m_btnCancel : a->m_btnOther;
        ASSERT_TRUE(button) << c.what;
        EXPECT_FALSE(c.cancel ? a->m_btnOther : a->m_btnCancel) << c.what;
        // Three lines of 18 points is 54, more than the picture: buttons at 58 + 54 + 20 + 3.
        EXPECT_EQ(button->frame(), Rect(60, 135, 156, 28)) << c.what;
        a->show();
        ASSERT_TRUE(button->tap());
        EXPECT_EQ(answers->answers.back().second, c.index) << c.what;
        // Goes past the 0.105 s removal delay, so that the alert is gone before the next case
        // shows its own.
        advance(0.2);
    }
}

TEST_F(CustomAlertViewTest, TheBoxNeverOutgrowsItsMaximumHeight) {
    std::string longMessage;
    // Forty repeats make the text higher than every area in the table, so that the limit and not
    // the text decides the height.
    for (int i = 0; i < 40; ++i) longMessage += "안내를 종료하시겠습니까? ";
    // An unset maxHeight goes through the helper, which passes no height, so the default applies:
    // 184 + 58 + 58 means 300. A height of zero is passed explicitly and counts as 360, giving 360
    // - 116 = 244.
    struct Case {
        const char* what;
        std::optional<float> maxHeight;
        std::optional<std::string> cancel;
        double area;
    };
    // Area = maximum - 58 - 58 with buttons, - 30 without.
    const Case cases[] = {{"default, two buttons", std::nullopt, "취소", 184},
                          {"zero means 360", 0.0f, "취소", 244},
                          {"no buttons", 250.0f, std::nullopt, 162}};
    for (const auto& c : cases) {
        auto a = c.maxHeight ? CustomAlertView::initWithTitle("t", longMessage, answers, c.cancel,
                                                              c.cancel ? std::vector<std::string>{"확인"}
                                                                       : std::vector<std::string>{},
                                                              *c.maxHeight)
                             : alert(longMessage, c.cancel, {"확인"});
        EXPECT_DOUBLE_EQ(a->m_messageScroll->frame().height(), c.area) << c.what;
        EXPECT_GT(a->m_messageScroll->contentSize.height, c.area) << c.what;
        // The content is exactly the label, so scrolling reaches the end of the text and no empty
        // space behind it.
        EXPECT_EQ(a->m_messageScroll->contentSize, a->m_labelMessage->frame().size) << c.what;
        const double buttons = c.cancel ? 40 : 12;
        EXPECT_DOUBLE_EQ(a->m_viewAlertBg->frame().height(), 58 + c.area + 20 + buttons) << c.what;
    }

    // Without a message the picture keeps its full frame and the body has no height.
    auto bare = alert(std::nullopt, "취소", {"확인"});
    // No message means no scroll view at all, so code that touches m_messageScroll has to allow
    // for null.
    EXPECT_FALSE(bare->m_messageScroll);
    EXPECT_EQ(bare->m_imgView->frame(), Rect(0, 0, 276, 174));
    EXPECT_DOUBLE_EQ(bare->m_viewAlertBodyBg->frame().height(), 0);
    EXPECT_DOUBLE_EQ(bare->m_viewAlertBg->frame().height(), 58 + 20 + 40);
}

TEST_F(CustomAlertViewTest, TitleIconDefaultTitleAndLandscape) {
    // The icon is optional and shows up when its picture is in the bundle. It has to be registered
    // before the alert is built; the other tests leave it out and get the centred title.
    bundleImage("popup_title_icon", {30, 30});
    // Set before the alert is built, because the frame is taken from the orientation at that
    // moment: 812 x 375 is expected below without a call to show.
    platform::Application::shared().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    auto a = alert("메시지", "취소", {"확인"}, std::nullopt);
    ASSERT_TRUE(a->m_imgTitleIcon);
    EXPECT_EQ(a->m_imgTitleIcon->frame(), Rect(10, 8, 30, 30));
    // The title starts at 10 + 30 + 10 = 50 behind the icon and still ends at 266, so its width
    // falls from 256 to 216.
    EXPECT_EQ(a->m_labelTitle->frame(), Rect(50, 8, 216, 30));
    EXPECT_EQ(a->m_labelTitle->textAlignment, platform::TextAlignment::Left);
    EXPECT_EQ(a->m_labelTitle->text(), CustomAlertView::kDefaultTitle);
    EXPECT_EQ(a->frame(), Rect(0, 0, 812, 375));
    // Subviews of the box, back to front.
    const auto& parts = a->m_viewAlertBg->subviews();
    ASSERT_EQ(parts.size(), 9u);
    EXPECT_EQ(parts[0], a->m_imgViewAlertBg);
    EXPECT_EQ(parts[3], a->m_labelTitle);
    EXPECT_EQ(parts[8], a->m_btnOther);
}

TEST_F(CustomAlertViewTest, StyleColoursApplyWhenShown) {
    auto a = alert("메시지", "취소", {"확인"});
    const auto red = platform::Color::rgba(1, 0, 0), blue = platform::Color::rgba(0, 0, 1);
    a->setPopupBgColor(red);
    a->setPopupTitleBgColor(blue);
    a->setPopupMsgTxtColor(blue);
    a->setPopupBtnNormalTextColor(red);
    a->setPopupBtnHighlightedBgColor(blue);
    // The setters only store the colours. Until show applies them the box keeps its pictures, so a
    // colour set before show is not visible in the views yet.
    EXPECT_TRUE(a->m_imgViewAlertBg->image());
    a->show();
    // A picture would cover the colour behind it, so show removes it where a background colour was
    // given.
    EXPECT_FALSE(a->m_imgViewAlertBg->image());
    EXPECT_FALSE(a->m_viewAlertBodyBg->image());
    EXPECT_EQ(a->m_viewAlertBodyBg->backgroundColor(), red);
    EXPECT_DOUBLE_EQ(a->m_viewAlertBg->layer().cornerRadius, 5.0);
    EXPECT_TRUE(a->m_viewAlertBg->clipsToBounds());
    EXPECT_FALSE(a->m_viewAlertTitleBg->image());
    EXPECT_EQ(a->m_viewAlertTitleBg->backgroundColor(), blue);
    EXPECT_EQ(a->m_labelMessage->textColor, blue);
    // No title colour was set, so the title keeps white; each style value stands on its own.
    EXPECT_EQ(a->m_labelTitle->textColor, platform::Color::white());
    for (const auto& button : {a->m_btnCancel, a->m_btnOther}) {
        EXPECT_EQ(button->titleColor(platform::ControlState::kNormal), red);
        auto background = button->backgroundImage(platform::ControlState::kHighlighted);
        ASSERT_TRUE(background);
        // A button takes an image per state and not a colour, so the colour is wrapped in an image
        // of one point that can be stretched over the button.
        EXPECT_EQ(background->size(), (platform::Size{1, 1}));
        ASSERT_EQ(background->drawings().size(), 1u);
        EXPECT_EQ(background->drawings()[0].fill, blue);
    }
    // Only the highlighted background was given a colour, so the normal state still shows the
    // bundled picture.
    EXPECT_EQ(a->m_btnCancel->backgroundImage(platform::ControlState::kNormal)->name(),
              std::string(CustomAlertView::kImagePrefix) + "popup_btn_o_n");
    ASSERT_TRUE(a->m_btnCancel->tap());
    advance(0.105);
}

TEST_F(CustomAlertViewTest, QuickTapsWhileItFadesOutAnswerOnce) {
    auto a = alert("맵을 종료하시겠습니까?", "취소", {"확인"});
    a->show();
    ASSERT_TRUE(a->m_btnOther->tap());
    // Half way through the hide animation the buttons are still there, which is the moment a
    // second tap could add an answer.
    advance(0.05);
    // The results of these taps are left unchecked: what counts is that neither they nor the
    // notification reach the delegate.
    a->m_btnOther->tap();
    a->m_btnCancel->tap();
    platform::NotificationCenter::defaultCenter().post(CustomAlertView::kCloseNotification);
    ASSERT_EQ(answers->answers.size(), 1u);
    EXPECT_EQ(answers->answers[0].second, 1);
    advance(0.105);
    EXPECT_FALSE(a->superview());
}

TEST_F(CustomAlertViewTest, CloseNotificationReportsTheRawTag) {
    auto a = alert("메시지", "취소", {"확인"});
    a->show();
    platform::NotificationCenter::defaultCenter().post(CustomAlertView::kCloseNotification);
    ASSERT_EQ(answers->answers.size(), 1u);
    // This way of closing hands over the cancel button's tag as it is, 1000, whereas a tap on that
    // button reports 0. A delegate sees both values.
    EXPECT_EQ(answers->answers[0].second, 1000);
    // Heard once only: the alert stopped observing.
    platform::NotificationCenter::defaultCenter().post(CustomAlertView::kCloseNotification);
    EXPECT_EQ(answers->answers.size(), 1u);
    advance(0.105);
    EXPECT_FALSE(a->superview());
}

TEST_F(CustomAlertViewTest, ScreenReaderGetsTheStandardAlert) {
    // Must be set before the alert is built: the choice between the custom box and the standard
    // alert is already made when isStandardAlert is asked, before show.
    platform::Application::shared().setVoiceOverRunning(true);
    {
        auto a = alert("경로 안내를 종료하시겠습니까?", "취소", {"확인"});
        ASSERT_TRUE(a->isStandardAlert());
        // The standard alert has none of the custom views, so a style setter has to cope with
        // their absence.
        a->setPopupBgColor(platform::Color::black());
        a->show();
        EXPECT_FALSE(a->ownWindow());
        const auto shown = platform::AlertView::visibleAlerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->title(), "경로 안내 종료");
        EXPECT_EQ(shown[0]->message(), "경로 안내를 종료하시겠습니까?");
        // Cancel comes first here although the custom box puts it on the right, so the standard
        // button index equals the index the delegate expects.
        EXPECT_EQ(shown[0]->buttonTitles(), (std::vector<std::string>{"취소", "확인"}));
        EXPECT_EQ(shown[0]->cancelButtonIndex(), 0);
        CustomAlertView* raw = a.get();
        a.reset();  // the shown alert keeps itself until answered
        ASSERT_TRUE(shown[0]->tapButton(1));
        // The answer arrives through the main queue, so nothing is recorded until it is pumped.
        pump();
        ASSERT_EQ(answers->answers.size(), 1u);
        EXPECT_EQ(answers->answers[0], std::make_pair(raw, 1));
    }
    auto b = alert("메시지", "취소", {"확인"});
    b->show();
    ASSERT_TRUE(platform::AlertView::visibleAlerts().back()->tapButton(0));
    pump();
    EXPECT_EQ(answers->answers.back(), std::make_pair(b.get(), 0));
}

}  // namespace
}  // namespace tavro
