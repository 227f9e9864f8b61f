#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/DemoPortal.h"

namespace app::testing {
namespace {

// A portal closed right after it opened (the program stopped at once) must not hang its stop.
// ctest runs a few rounds; VELMORA_START_STOP_ROUNDS=1000 runs the full check by hand.
TEST(DemoPortalStartStop, StartThenStopNeverHangs) {
    const char* value = std::getenv("VELMORA_START_STOP_ROUNDS");
    const int rounds = value && std::atoi(value) > 0 ? std::atoi(value) : 20;
    const std::string folder = std::string(VELMORA_APP_RESOURCES) + "/portal";
    for (int round = 0; round < rounds; ++round) {
        DemoPortal portal;
        ASSERT_TRUE(portal.start(folder, false, {})) << "round " << round;
        ASSERT_FALSE(portal.baseUrl().empty());
        portal.stop();
        ASSERT_TRUE(portal.baseUrl().empty());
    }
}

}  // namespace
}  // namespace app::testing
