#include "platform/testing/PlatformTest.h"

namespace platform::testing {

void PlatformTest::SetUp() {
    clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    MainQueue::resetForTesting();
}

void PlatformTest::TearDown() {
    MainQueue::shared().runUntilIdle();
    MainQueue::resetForTesting();
    Clock::setCurrent(nullptr);
}

}  // namespace platform::testing
