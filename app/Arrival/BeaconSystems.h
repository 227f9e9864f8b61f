#pragma once
#include <memory>
#include <optional>
#include <string>

namespace app {

class VelmoraViewController;

// The positioning library's start parameters as the application hands them over.
class TavroLBSParams {
public:
    TavroLBSParams(std::string uuid, std::string apiDomain, bool useBeaconCoupon, int defaultFloor,
                   std::weak_ptr<VelmoraViewController> tavroLBSServiceDelegate)
        : uuid(std::move(uuid)), apiDomain(std::move(apiDomain)), useBeaconCoupon(useBeaconCoupon),
          defaultFloor(defaultFloor), tavroLBSServiceDelegate(std::move(tavroLBSServiceDelegate)) {}

    std::string uuid;
    std::string apiDomain;
    bool useBeaconCoupon;
    int defaultFloor;
    std::weak_ptr<VelmoraViewController> tavroLBSServiceDelegate;
};

// The application's door to the positioning library. Until its glue is built it only records
// what it is asked (platform::StandInRecorder); a start with a site and an API base succeeds.
class TavroSDKManager {
public:
    static TavroSDKManager& sharedInstance();
    bool startTavroLBSServiceWithParam(const std::shared_ptr<TavroLBSParams>& params);
    void stopTavroLBSService();
    void setCouponNotiTerm(int term);
    // The key itself is never recorded.
    void setGMSApiKey(const std::string& key);
};

// The third beacon detector's facade. Until the detector is built it only records what it
// is asked (platform::StandInRecorder).
class ZVBeaconManager {
public:
    void setDelegate(std::weak_ptr<VelmoraViewController> delegate);
    void setScanOffset(int offset);
    void addTargetUUID(const std::string& uuid);
    void setIsThereBeaconOffset(int offset);
    void setCmsURL(const std::string& url);
    void managerSwitftStart();

private:
    std::weak_ptr<VelmoraViewController> delegate_;
};

}  // namespace app
