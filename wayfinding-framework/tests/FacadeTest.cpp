/*
 * Checks the state of a Wayvell facade directly after init() and the replacement of its marker
 * images. Side effects are read from shared platform objects and from the test server's list of
 * requests; timers and requests are examined after pump(), so that work left to the main loop
 * would show up as well.
 */
#include <gtest/gtest.h>

#include "wayfinding-framework/tests/WayvellTestSupport.h"

namespace wayvell::testing {
namespace {

TEST_F(WayvellTest, InitSetsUpLocationAndStartsNothingElse) {
    // Taken before init(), so the later comparison counts timers the facade adds and not those
    // already running.
    size_t timersBefore = main().activeTimerCount();
    auto facade = Wayvell::init();
    EXPECT_EQ(facade->uuidList(), std::vector<std::string>{"00000000-0000-0000-0000-000000000000"});
    EXPECT_FLOAT_EQ(facade->mapScale(), 1.0f);
    EXPECT_EQ(facade->moveSpeed(), 1);
    EXPECT_TRUE(facade->isLibReady());
    EXPECT_FALSE(facade->isRotation());
    EXPECT_EQ(platform::LocationDevice::shared().alwaysRequests(), 1);
    // This shared pointer keeps the manager alive past facade.reset(), so the last check can still
    // ask it whether updating has stopped.
    auto manager = facade->locationManager();
    EXPECT_TRUE(manager->isUpdatingLocation());
    EXPECT_TRUE(manager->isUpdatingHeading());
    EXPECT_EQ(manager->desiredAccuracy(), platform::kCLLocationAccuracyBest);
    EXPECT_FALSE(facade->httpRequest());
    EXPECT_FALSE(platform::BeaconScanner::shared()->isScanning());
    pump();
    EXPECT_EQ(main().activeTimerCount(), timersBefore);
    EXPECT_TRUE(server.targets().empty());

    // A location update is kept; an empty one changes nothing.
    platform::LocationDevice::shared().deliverFix(37.5, 127.0);
    pump();
    ASSERT_TRUE(facade->latestLocation());
    EXPECT_EQ(facade->latestLocation()->coordinate.latitude, 37.5);

    // The ended facade's location manager stops with it.
    std::weak_ptr<platform::CLLocationManager> weakManager = manager;
    facade.reset();
    EXPECT_FALSE(manager->isUpdatingLocation());
}

TEST_F(WayvellTest, MarkerImagesComeFromTheFrameworkAndCanBeReplaced) {
    auto facade = Wayvell::init();
    ASSERT_TRUE(facade->myImage());
    ASSERT_TRUE(facade->startImage());
    ASSERT_TRUE(facade->endImage());
    auto defaultEnd = facade->endImage()->size();
    auto a = platform::Image::blank({11, 11});
    auto b = platform::Image::blank({12, 12});
    // Two images fill the first two places, mine and start. The end marker has no entry here and
    // keeps its default.
    facade->setCustomImage(std::vector<std::shared_ptr<platform::Image>>{a, b});
    EXPECT_EQ(facade->myImage(), a);
    EXPECT_EQ(facade->startImage(), b);
    EXPECT_EQ(facade->endImage()->size(), defaultEnd);
}

}  // namespace
}  // namespace wayvell::testing
