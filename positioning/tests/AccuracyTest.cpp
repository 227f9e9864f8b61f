#include <gtest/gtest.h>

#include <cstdio>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/motion/Motion.h"
#include "positioning/tests/AccuracyWalk.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using namespace accuracy;

class AccuracyTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
        platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
        platform::MotionDevice::shared().setAccelerometerAvailable(true);
    }
    static void print(const char* name, const Figures& f) {
        std::printf("%s: standing median %.2f m, p90 %.2f m; walking median %.2f m, p90 %.2f m; lag %.2f s\n", name,
                    f.standingMedian(), f.standingP90(), f.walkingMedian(), f.walkingP90(), f.lagMedian());
    }
};

// The bounds are the figures of today's filtering, estimation and snapping plus a margin: a
// change that makes positions worse fails here (the benchmark prints the same figures).
TEST_F(AccuracyTest, TheCorridorWalkStaysWithinTodaysErrorAndLag) {
    const auto legs = corridorWalk();
    const WalkRun run = runWalk(legs, {1});
    const Figures f = figures(legs, run);
    print("corridor", f);
    ASSERT_GE(f.standing.size(), 20u);
    ASSERT_GE(f.walking.size(), 30u);
    // Today: standing 1.0 m median and p90 (the nearest route node), walking 2.5 m median,
    // 4.5 m p90, 2.5 s lag.
    EXPECT_LE(f.standingMedian(), 1.5);
    EXPECT_LE(f.standingP90(), 2.0);
    EXPECT_LE(f.walkingMedian(), 3.5);
    EXPECT_LE(f.walkingP90(), 6.0);
    EXPECT_LE(f.lagMedian(), 3.5);
}

TEST_F(AccuracyTest, TheTwoFloorWalkFindsTheNewFloorAndStaysWithinTodaysError) {
    const auto legs = twoFloorWalk();
    const WalkRun run = runWalk(legs, {1, 2});
    const Figures f = figures(legs, run);
    print("two floors", f);
    // The lift ride ends at 65 s.
    std::printf("two floors: floor 2 reported from %.1f s\n", run.floorChangeSeconds);
    ASSERT_GE(run.floorChangeSeconds, 0);
    // Today: floor 2 is reported 27.5 s after the ride (half-way along its corridor); on the
    // right floor the errors are those of the corridor walk.
    EXPECT_LE(run.floorChangeSeconds - 65, 35.0);
    ASSERT_GE(f.walking.size(), 40u);
    EXPECT_LE(f.standingMedian(), 1.5);
    EXPECT_LE(f.walkingMedian(), 3.5);
    EXPECT_LE(f.walkingP90(), 6.0);
}

}  // namespace
}  // namespace tavro
