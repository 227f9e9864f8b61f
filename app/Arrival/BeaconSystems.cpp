#include "app/Arrival/BeaconSystems.h"

#include "platform/providers/StandInRecorder.h"

namespace app {
namespace {
void recordBeaconCall(std::string entry) { platform::StandInRecorder::shared().record(std::move(entry)); }
}  // namespace

TavroSDKManager& TavroSDKManager::sharedInstance() {
    static TavroSDKManager instance;
    return instance;
}

bool TavroSDKManager::startTavroLBSServiceWithParam(const std::shared_ptr<TavroLBSParams>& params) {
    if (!params) {
        recordBeaconCall("tavro.start (none)");
        return false;
    }
    recordBeaconCall("tavro.start uuid=" + params->uuid + " apiDomain=" + params->apiDomain +
                     " coupon=" + (params->useBeaconCoupon ? "YES" : "NO") +
                     " floor=" + std::to_string(params->defaultFloor));
    return !params->uuid.empty() && !params->apiDomain.empty();
}

void TavroSDKManager::stopTavroLBSService() { recordBeaconCall("tavro.stop"); }
void TavroSDKManager::setCouponNotiTerm(int term) { recordBeaconCall("tavro.couponNotiTerm=" + std::to_string(term)); }
void TavroSDKManager::setGMSApiKey(const std::string& key) {
    recordBeaconCall("tavro.mapApiKey (" + std::to_string(key.size()) + ")");
}

void ZVBeaconManager::setDelegate(std::weak_ptr<VelmoraViewController> delegate) {
    delegate_ = std::move(delegate);
    recordBeaconCall("zv.setDelegate");
}
void ZVBeaconManager::setScanOffset(int offset) { recordBeaconCall("zv.scanOffset=" + std::to_string(offset)); }
void ZVBeaconManager::addTargetUUID(const std::string& uuid) { recordBeaconCall("zv.addTargetUUID=" + uuid); }
void ZVBeaconManager::setIsThereBeaconOffset(int offset) {
    recordBeaconCall("zv.isThereBeaconOffset=" + std::to_string(offset));
}
void ZVBeaconManager::setCmsURL(const std::string& url) { recordBeaconCall("zv.cmsURL=" + url); }
void ZVBeaconManager::managerSwitftStart() { recordBeaconCall("zv.start"); }

}  // namespace app
