/*
 * Gives tests a fixture that resets process-wide state around each one and collects the log
 * messages written meanwhile. SetUp and TearDown both clear the shared operation data, so nothing
 * passes from one test to the next, and derived fixtures must call them.
 */
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "auth-service-client/parameters/PembloSharedData.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/testing/PlatformTest.h"

namespace pemblo::testing {

using platform::Bytes;
using platform::Json;

// A fresh home, clock and shared operation state per test; log lines are recorded.
class AuthServiceTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        PembloSharedData::sharedData().reset();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            // Log lines may come from other threads than the test's, so the sink and logs() share
            // this mutex.
            std::lock_guard<std::mutex> lock(logMutex_);
            logs_.push_back(message);
        });
    }
    void TearDown() override {
        // The sink captures this, so it has to go before the fixture is destroyed.
        platform::Log::setSink({});
        platform::TimeZone::setDefault(std::nullopt);
        PembloSharedData::sharedData().reset();
        PlatformTest::TearDown();
    }
    std::vector<std::string> logs() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return logs_;
    }
    bool loggedContaining(const std::string& part) {
        // Searches a copy, so the lock is not held during the search.
        for (const auto& line : logs()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::mutex logMutex_;
    std::vector<std::string> logs_;
};

}  // namespace pemblo::testing
