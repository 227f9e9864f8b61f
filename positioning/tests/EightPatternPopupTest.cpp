/*
 * These tests check when the rotation popup may appear and what its view sets up. The fixture
 * registers a blank picture and a plain map controller, then puts the map in a key window so that
 * a popup can be presented over it. The tests drive a fake clock, offer the popup through the map
 * and compare the date kept in user defaults. UI work is queued, so pump() must run before a test
 * looks at what is presented.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "positioning/MapScreen/EightPatternPopup.h"

namespace tavro {
namespace {

constexpr const char* kMapBoard = "TavroBleMapTest";

class EightPatternPopupTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::resetUserInterfaceForTesting();
        platform::Storyboard::resetForTesting();
        platform::Image::registerNamed(EightPatternPopup::kPatternImage, platform::Image::blank({200, 200}));
        platform::Storyboard::registerScene(kMapBoard, "Map", [] { return std::make_shared<platform::ViewController>(); });
        map = platform::Storyboard::named(kMapBoard)->instantiateViewController("Map");
        window = platform::Window::makeKeyWindow(map);
    }
    void TearDown() override {
        // Queued UI work runs while the registered scenes still exist; only then are the scenes
        // and the interface reset.
        pump();
        platform::Storyboard::resetForTesting();
        platform::resetUserInterfaceForTesting();
        PlatformTest::TearDown();
    }
    std::optional<double> storedDate() {
        return platform::UserDefaults::standard().date(EightPatternPopup::kConfirmTimeKey);
    }
    // Switches rotation on; answers whether the popup came up, and closes it again.
    bool switchOnShowsPopup() {
        // The offer answers true even when the popup stays quiet, so only the presented controller
        // tells the two cases apart.
        EXPECT_TRUE(EightPatternPopup::offerOnRotationSwitchOn(*map));
        pump();
        auto popup = std::dynamic_pointer_cast<EightPatternPopup>(map->presentedViewController());
        if (!popup) return false;
        EXPECT_TRUE(popup->okButton()->tap());
        // The dismissal has to finish here, since the next offer starts from a map with nothing
        // presented.
        pump();
        EXPECT_FALSE(map->presentedViewController());
        return true;
    }

    std::shared_ptr<platform::ViewController> map;
    std::shared_ptr<platform::Window> window;
};

TEST_F(EightPatternPopupTest, ShownAtMostOnceInTwelveHours) {
    EightPatternPopup::registerScene(kMapBoard);
    ASSERT_FALSE(storedDate());

    EXPECT_TRUE(switchOnShowsPopup());
    // The clock moves only when the test moves it, so this is still the moment at which the popup
    // stored its date.
    const double firstShown = clock->wallSeconds();
    EXPECT_EQ(storedDate(), firstShown);

    clock->advance(3600);
    EXPECT_FALSE(switchOnShowsPopup());
    EXPECT_EQ(storedDate(), firstShown);

    // Exactly 43200 seconds, twelve hours, after the first showing is still too early; one second
    // more, 43201, is enough.
    clock->setWallMs(static_cast<int64_t>((firstShown + 43200) * 1000));
    EXPECT_FALSE(switchOnShowsPopup());
    clock->advance(1);
    EXPECT_TRUE(switchOnShowsPopup());
    EXPECT_EQ(storedDate(), firstShown + 43201);
}

TEST_F(EightPatternPopupTest, ADateAheadOfTheClockKeepsItQuietUntilTwelveHoursPastThatDate) {
    const double ahead = clock->wallSeconds() + 7200;
    platform::UserDefaults::standard().setDate(EightPatternPopup::kConfirmTimeKey, ahead);
    EightPatternPopup popup;
    EXPECT_FALSE(popup.isPopupAvailable());
    // The clock now stands exactly at the stored date plus 43200 seconds. The limit is strict, so
    // another half second is needed.
    clock->advance(7200 + 43200);
    EXPECT_FALSE(popup.isPopupAvailable());
    clock->advance(0.5);
    EXPECT_TRUE(popup.isPopupAvailable());
}

TEST_F(EightPatternPopupTest, LoadingStylesTheBoxAndShowsThePicture) {
    auto popup = std::make_shared<EightPatternPopup>();
    popup->loadViewIfNeeded();
    EXPECT_EQ(popup->view()->backgroundColor(), platform::Color::black().withAlpha(0.6));
    auto box = popup->popUpView();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->layer().cornerRadius, 5.0);
    EXPECT_FLOAT_EQ(box->layer().shadowOpacity, 0.8f);
    EXPECT_EQ(box->layer().shadowOffset, (platform::Size{0, 0}));
    ASSERT_TRUE(popup->eightPatternImage());
    EXPECT_EQ(popup->eightPatternImage()->image(), platform::Image::named(EightPatternPopup::kPatternImage));
    // Loading the view alone stores the date, with no tap on OK.
    EXPECT_EQ(storedDate(), clock->wallSeconds());
}

TEST_F(EightPatternPopupTest, ASceneThatMakesNoPopupLeavesRotationOff) {
    // The popup's identifier now yields a plain controller, so the offer must fail without
    // presenting it or storing a date.
    platform::Storyboard::registerScene(kMapBoard, EightPatternPopup::kStoryboardIdentifier,
                                        [] { return std::make_shared<platform::ViewController>(); });
    EXPECT_FALSE(EightPatternPopup::offerOnRotationSwitchOn(*map));
    pump();
    EXPECT_FALSE(map->presentedViewController());
    EXPECT_FALSE(storedDate());
}

}  // namespace
}  // namespace tavro
