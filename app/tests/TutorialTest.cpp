/*
 * Drives the permission guide and the three-page tutorial through their storyboard scenes, as a
 * user would by tapping and swiping, and checks what ends up on screen. The guide's next button
 * swaps the window's root for the tutorial, whose close button appears once the second page is
 * left forwards. Closing stores the TUTORIAL flag first and then presents the main controller. The
 * tests turn the main loop with pump after showing or closing something, before they look at the
 * result.
 */
#include <memory>
#include <string>

#include "app/Tutorial/Tutorial.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace app::testing {
namespace {

using Direction = platform::PageViewController::NavigationDirection;

class TutorialTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Page control colours and named images are held process-wide, so they are reset both
        // before and after each test; otherwise one test's colours or pictures would show up in
        // the next.
        platform::PageControl::resetAppearanceForTesting();
        platform::Image::resetForTesting();
    }
    void TearDown() override {
        // The window goes first, so the fixture no longer holds the controllers and views under it
        // when the shared appearance and images are reset.
        window.reset();
        platform::PageControl::resetAppearanceForTesting();
        platform::Image::resetForTesting();
        AppTest::TearDown();
    }

    template <class T>
    std::shared_ptr<T> scene(const std::string& identifier) {
        // The cast yields null when the scene is of another class, so a wrong storyboard entry
        // shows up as an empty pointer and not as a bad call.
        return std::dynamic_pointer_cast<T>(platform::Storyboard::named("Tutorial")->instantiateViewController(identifier));
    }

    // The tutorial shown as the key window's root.
    std::shared_ptr<TutorialMasterVC> showTutorial() {
        auto master = scene<TutorialMasterVC>("TutorialMasterVC");
        window = platform::Window::makeKeyWindow(master);
        pump();
        return master;
    }

    // Index of the page now on show, read from the first child of the page controller. It is empty
    // if that child is not a tutorial page or carries no index; at(0) throws if there is no child.
    static std::optional<int> shownIndex(const TutorialMasterVC& master) {
        auto page = std::dynamic_pointer_cast<TutorialContentsVC>(master.pageVC->viewControllers().at(0));
        return page ? page->pageIndex : std::nullopt;
    }

    // Kept in the fixture so that the window outlives the helper that makes it and lasts until
    // TearDown.
    std::shared_ptr<platform::Window> window;
};

TEST_F(TutorialTest, GuideShowsBluetoothThenNotifications) {
    auto bluetooth = platform::Image::blank(platform::Size{40, 40}, 3, "authorization_bluetooth");
    // Only the first row's icon is registered, and before the guide is shown, so the two rows
    // cover both a found and a missing image.
    platform::Image::registerNamed("authorization_bluetooth", bluetooth);
    auto guide = scene<PermissionViewController>("PermissionViewController");
    ASSERT_TRUE(guide);
    window = platform::Window::makeKeyWindow(guide);
    pump();
    auto table = guide->permissionTableview.lock();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRows(0), 2u);

    struct Row {
        const char* title;
        const char* desc;
    } rows[] = {{"블루투스", "비콘(블루투스)을 이용하여 병원 내에 있는 진료 관련 서비스를 받을 수 있습니다."},
                {"알림", "진료 서비스와 관련된 알림메시지를 받을 수 있습니다."}};
    for (size_t i = 0; i < 2; ++i) {
        auto cell = std::dynamic_pointer_cast<PermissionCell>(table->cellForRow({0, i}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "permissionCell");
        EXPECT_EQ(cell->authTitle.lock()->text(), rows[i].title);
        EXPECT_EQ(cell->authDesc.lock()->text(), rows[i].desc);
    }
    // The list keeps the icon names whether or not such an image exists; only the cell's image
    // view differs.
    EXPECT_EQ(guide->list[0].icon, "authorization_bluetooth");
    EXPECT_EQ(guide->list[1].icon, "authorization_alert");
    auto icon = std::dynamic_pointer_cast<PermissionCell>(table->cellForRow({0, 0}))->authIcon.lock()->image();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->name(), "authorization_bluetooth");
    // The alert icon is not among the resources: an empty image view.
    EXPECT_FALSE(std::dynamic_pointer_cast<PermissionCell>(table->cellForRow({0, 1}))->authIcon.lock()->image());

    // Selecting does nothing; next makes the tutorial the key window's root.
    EXPECT_TRUE(table->tapRow({0, 1}));
    // The root is compared after the row tap, so that the change seen below can only come from the
    // next button.
    EXPECT_EQ(window->rootViewController(), guide);
    ASSERT_TRUE(guide->nextButton.lock()->tap());
    pump();
    // The same window object gets the new root; no second window is made.
    EXPECT_TRUE(std::dynamic_pointer_cast<TutorialMasterVC>(window->rootViewController()));
    EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(TutorialTest, ThreePagesWithTheirImagesAndIndicator) {
    platform::Image::registerNamed("Page1", platform::Image::blank(platform::Size{375, 812}, 3, "Page1"));
    auto master = showTutorial();
    ASSERT_TRUE(master->pageVC);
    auto& pages = *master->pageVC;
    EXPECT_EQ(pages.parent(), master);
    EXPECT_EQ(pages.view()->frame(), master->view()->bounds());
    // The close button lies above the pages, hidden until the last page.
    auto close = master->closeBtn.lock();
    ASSERT_TRUE(close);
    EXPECT_EQ(master->view()->subviews().back(), close);
    EXPECT_TRUE(close->isHidden());

    // Page indexes count from zero: 0 is the first page and 2 the last.
    EXPECT_EQ(shownIndex(*master), 0);
    auto first = pages.viewControllers()[0];
    EXPECT_FALSE(master->viewControllerBefore(pages, first));
    EXPECT_EQ(master->presentationCount(pages), 3);
    EXPECT_EQ(master->presentationIndex(pages), 0);
    // A swipe with no neighbour on that side returns false, which agrees with the empty
    // viewControllerBefore above.
    EXPECT_FALSE(pages.swipe(Direction::Reverse));

    auto control = pages.pageControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->numberOfPages, 3);
    EXPECT_EQ(control->currentPageIndicatorTintColor, platform::Color::fromRGB(0x00d5b5));
    EXPECT_EQ(control->pageIndicatorTintColor, platform::Color::fromRGB(0xe8e8e8));
    EXPECT_EQ(control->backgroundColor(), platform::Color::white());
    // Page controls elsewhere keep their own colours.
    platform::PageViewController elsewhere;
    platform::PageControl other;
    // The tint is optional and stays empty here, so the colours above were not set for page
    // controls in general but only for those inside the tutorial.
    other.applyAppearance(elsewhere);
    EXPECT_FALSE(other.currentPageIndicatorTintColor);

    // Moving from the first page to the second does not reveal the button.
    ASSERT_TRUE(pages.swipe(Direction::Forward));
    EXPECT_EQ(shownIndex(*master), 1);
    EXPECT_TRUE(close->isHidden());
    auto second = std::dynamic_pointer_cast<TutorialContentsVC>(pages.viewControllers()[0]);
    EXPECT_EQ(second->titleText, "병원도착과 동시에 \n 자동진료접수 완료");
    EXPECT_EQ(second->bgImageView.lock()->image()->name(), "Page1");
    EXPECT_EQ(second->titleLabel.lock()->text(), "");  // the title is held, not shown

    // From the second to the third it does, enabled; there is no page after the third.
    ASSERT_TRUE(pages.swipe(Direction::Forward));
    EXPECT_EQ(shownIndex(*master), 2);
    EXPECT_FALSE(close->isHidden());
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(control->currentPage, 2);
    EXPECT_FALSE(pages.swipe(Direction::Forward));
    // The test still holds the first page, so it is alive, but swiping away must have detached it
    // from the page controller.
    EXPECT_EQ(first->parent(), nullptr);
}

TEST_F(TutorialTest, AnAbandonedSwipeFromTheSecondPageRevealsTheButton) {
    auto master = showTutorial();
    ASSERT_TRUE(master->pageVC->swipe(Direction::Forward));
    auto close = master->closeBtn.lock();
    // The button depends on the page a swipe starts from, not on the one it reaches. Starting at
    // index 1 reveals it even though the swipe is given up and index 1 stays on show, while the
    // move from 0 to 1 in the test above leaves it hidden.
    EXPECT_TRUE(master->pageVC->swipe(Direction::Forward, /*completes=*/false));
    EXPECT_EQ(shownIndex(*master), 1);
    EXPECT_FALSE(close->isHidden());
    EXPECT_TRUE(close->isEnabled());
}

TEST_F(TutorialTest, ContentPagesOnlyWithinTheTitles) {
    auto master = showTutorial();
    // Three titles allow indexes 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(master->contentViewController(3));
    auto last = master->contentViewController(2);
    ASSERT_TRUE(last);
    // The image name carries the zero-based index: the third page uses Page2.
    EXPECT_EQ(last->imageFile, "Page2");
    EXPECT_EQ(last->pageIndex, 2);
    // The limit is the current number of titles, not a fixed three: with none left, even index 0
    // gives no page.
    master->contentTitles.clear();
    EXPECT_FALSE(master->contentViewController(0));
    // A page without an index has no neighbours.
    auto loose = std::make_shared<TutorialContentsVC>();
    EXPECT_FALSE(master->viewControllerAfter(*master->pageVC, loose));
    EXPECT_FALSE(master->viewControllerBefore(*master->pageVC, loose));
}

TEST_F(TutorialTest, CloseRecordsTheTutorialBeforeShowingTheMainControllerFullScreen) {
    bool storedFirst = false;
    // The scene's factory runs at the moment the main controller is created, so reading the flag
    // inside it shows whether the flag was stored before that. A check after the tap could not
    // tell the two orders apart.
    platform::Storyboard::registerScene("Main", "VelmoraViewController", [&storedFirst] {
        storedFirst = platform::UserDefaults::standard().boolean("TUTORIAL");
        return std::make_shared<platform::ViewController>("VelmoraViewController");
    });
    auto master = showTutorial();
    master->pageVC->swipe(Direction::Forward);
    master->pageVC->swipe(Direction::Forward);
    // Reaching the last page is not enough to mark the tutorial as seen; only closing does.
    EXPECT_FALSE(platform::UserDefaults::standard().boolean("TUTORIAL"));
    ASSERT_TRUE(master->closeBtn.lock()->tap());
    pump();
    EXPECT_TRUE(storedFirst);
    auto shown = master->presentedViewController();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->className(), "VelmoraViewController");
    EXPECT_EQ(shown->modalPresentationStyle(), platform::ModalPresentationStyle::FullScreen);
    // Read once more after relaunchDefaults, so the flag has to outlast that call as well.
    relaunchDefaults();
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("TUTORIAL"));
}

TEST_F(TutorialTest, CloseWithoutTheMainControllerStaysOnTheTutorial) {
    // A factory that returns null stands for a main controller that cannot be made.
    platform::Storyboard::registerScene("Main", "VelmoraViewController", [] { return nullptr; });
    auto master = showTutorial();
    std::vector<std::string> printed;
    {
        PrintedLines lines;
        master->closeTutorial();
        // Copied out before the capture ends with its scope, so the comparison below runs on the
        // test's own list.
        printed = lines.lines();
    }
    pump();
    EXPECT_EQ(printed, std::vector<std::string>{"can't get instance of ViewController"});
    EXPECT_FALSE(master->presentedViewController());
    // The flag is stored before the controller is asked for, so it stays set even though nothing
    // was presented.
    EXPECT_TRUE(platform::UserDefaults::standard().boolean("TUTORIAL"));
}

}  // namespace
}  // namespace app::testing
