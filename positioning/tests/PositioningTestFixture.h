#pragma once
#include "platform/foundation/UserDefaults.h"
#include "platform/location/Location.h"
#include "platform/testing/PlatformTest.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/BleAdService.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro::testing {

// A fresh platform, tuning values at their start values, and the Korean language list.
class PositioningTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::LocationDevice::resetForTesting();
        PresenceConfig::resetTuningValues();
        Config::resetTuningValues();
        Util::resetForTesting();
        ContentProvider::sharedInstance()->resetForTesting();
        BeaconContentManager::sharedInstance().clear();
        BleAdService::resetForTesting();
        setLanguages({"ko-KR"});
    }
    void TearDown() override {
        PresenceConfig::resetTuningValues();
        Config::resetTuningValues();
        platform::LocationDevice::resetForTesting();
        PlatformTest::TearDown();
    }
    static void setLanguages(const std::vector<std::string>& languages) {
        platform::UserDefaults::standard().set("AppleLanguages", platform::Json(languages));
    }
};

}  // namespace tavro::testing
