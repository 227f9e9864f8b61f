#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform::testing {

// Base fixture for tests of anything on the platform: a manual clock, an empty main
// queue bound to the test thread, and (once the foundation has it) a fresh application home.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainQueue& main() { return MainQueue::shared(); }
    void pump() { MainQueue::shared().runUntilIdle(); }
    void advance(double seconds) { MainQueue::shared().advance(seconds); }

    std::shared_ptr<ManualClock> clock;
};

}  // namespace platform::testing
