#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform::testing {

// Base fixture for tests of anything on the platform: a manual clock, an empty main queue
// bound to the test thread, and a fresh application home (a new folder, removed afterwards)
// with empty user defaults, notification centre, main bundle and edition settings.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    MainQueue& main() { return MainQueue::shared(); }
    void pump() { MainQueue::shared().runUntilIdle(); }
    void advance(double seconds) { MainQueue::shared().advance(seconds); }

    // Points the application home at another folder (a "different device") and reloads the
    // standard user defaults from it. The folder is not removed by the fixture unless it lies
    // inside testRoot.
    void switchHome(const std::string& path);
    // Reloads the standard user defaults from the current home, as a next launch would.
    void relaunchDefaults();

    std::shared_ptr<ManualClock> clock;
    // This test's own folder; the home and the bundle's resource folder live inside it.
    std::string testRoot;
    std::string home;
    std::string bundlePath;
};

}  // namespace platform::testing
