#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/Arrival/ZVBeaconController.h"
#include "positioning/SdkCommon/PresenceRecords.h"

namespace platform {
class ViewController;
}
namespace tavro {
class TavroBleWrapperInternal;
}

namespace app {

class TavroLBSMapParams;

// The host side of the positioning library: an object that implements any of the library's
// delegate interfaces (location, in/out, floor, geofence, beacon content) besides this one.
class TavroLBSServiceDelegate {
public:
    virtual ~TavroLBSServiceDelegate() = default;
};

// What the positioning service needs to start.
class TavroLBSParams {
public:
    TavroLBSParams() = default;
    TavroLBSParams(std::optional<std::string> uuid, std::optional<std::string> apiDomain, bool useBeaconCoupon,
                   int64_t defaultFloor, std::shared_ptr<TavroLBSServiceDelegate> tavroLBSServiceDelegate)
        : siteUUID(std::move(uuid)), apiDomain(std::move(apiDomain)), useBeaconCoupon(useBeaconCoupon),
          defaultFloor(defaultFloor), tavroLBSServiceDelegate(std::move(tavroLBSServiceDelegate)) {}

    std::optional<std::string> siteUUID;
    // The positioning server's base (scheme, host and port, no trailing "/").
    std::optional<std::string> apiDomain;
    bool useBeaconCoupon = true;
    int64_t defaultFloor = 0;
    // Held strongly, as the library holds it while the service runs.
    std::shared_ptr<TavroLBSServiceDelegate> tavroLBSServiceDelegate;
};

// The application's only door to the positioning library: checks the start parameters,
// starts and stops the service through the library's facade in a fixed order, wires the
// host's delegate interfaces, and builds the styled indoor map screen. Main thread only.
class TavroSDKManager {
public:
    static TavroSDKManager& sharedInstance();
    // A fresh manager on the library's own facade (tests).
    static void resetForTesting();

    bool startTavroLBSServiceWithParam(const std::shared_ptr<TavroLBSParams>& params);
    void stopTavroLBSService();
    std::shared_ptr<platform::ViewController> getTavroLBSMapViewControllerWithParam(
        const std::shared_ptr<TavroLBSMapParams>& params);
    // The map service key (never logged); empty or none falls back to the built-in one.
    void setGMSApiKey(const std::optional<std::string>& key);
    void setCouponNotiTerm(int32_t term);
    bool IsThereBeacon();
    std::optional<std::string> getCurrentAreaName();
    tavro::AreaInfo getCurrentAreaInfo();

    std::optional<std::string> gmsApiKey;

    // The facade driven; the library's shared one unless a test hands in another (kept
    // alive by the test).
    tavro::TavroBleWrapperInternal& facade();
    void setFacadeForTesting(tavro::TavroBleWrapperInternal* facade) { facade_ = facade; }

private:
    tavro::TavroBleWrapperInternal* facade_ = nullptr;
};

}  // namespace app
