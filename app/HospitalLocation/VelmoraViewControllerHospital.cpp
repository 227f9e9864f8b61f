// The hospital code and the device location, as the page asks for them.

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/HospitalLocation/HospitalLocationRules.h"
#include "app/VelmoraViewController.h"
#include "platform/maker/UserDefaultKey.h"

namespace app {
namespace {

const char kNoLocationPermission[] = "위치정보를 사용할 권한이 없습니다.";

platform::Json locationFailure() { return platform::Json{{"success", "false"}, {"message", kNoLocationPermission}}; }

// Receives the location manager's reports for the screen that asked for a fix. The screen
// is held weakly: a screen that has gone gets no answer.
class ControllerLocationDelegate : public platform::CLLocationManagerDelegate {
public:
    explicit ControllerLocationDelegate(std::weak_ptr<VelmoraViewController> controller)
        : controller_(std::move(controller)) {}

    void didUpdateLocations(platform::CLLocationManager& manager,
                            const std::vector<platform::CLLocation>& locations) override {
        auto controller = controller_.lock();
        if (!controller) return;
        APP_LOG(controller->logger, "locationManager(_:didUpdateLocations:)", static_cast<int>(locations.size()));
        auto& holder = controller->locationManagerClass;
        // The manager's own current fix is the answer; should it have none, the newest
        // reported one serves.
        auto current = manager.location();
        if (!current && !locations.empty()) current = locations.back();
        if (!current) return;
        holder.locValue = current->coordinate;
        manager.stopUpdatingLocation();
        if (!holder.callbackFn) return;
        controller->callBackFuncWithDictionary(
            *holder.callbackFn, platform::Json{{"success", "true"},
                                               {"latitude", coordinateText(current->coordinate.latitude)},
                                               {"longitude", coordinateText(current->coordinate.longitude)}});
    }

    void didFailWithError(platform::CLLocationManager& manager, const platform::CLError& error) override {
        APP_PRINT("locations = eeee");
        auto controller = controller_.lock();
        if (!controller) return;
        APP_LOG(controller->logger, "locationManager(_:didFailWithError:)", error.code, error.localizedDescription);
        // Position unknown is usually brief (indoors, at start): the next fix still answers.
        if (error.code == platform::kCLErrorLocationUnknown) return;
        // A failed fix ends the request: updates stop and the page hears of the failure
        // instead of waiting for an answer that never comes.
        bool wasUpdating = manager.isUpdatingLocation();
        manager.stopUpdatingLocation();
        auto& holder = controller->locationManagerClass;
        if (wasUpdating && holder.callbackFn) controller->callBackFuncWithDictionary(*holder.callbackFn, locationFailure());
    }

private:
    std::weak_ptr<VelmoraViewController> controller_;
};

}  // namespace

void VelmoraViewController::storeHospitalCdWithHospitalCd(const std::string& hospitalCd) {
    APP_LOG(logger, "storeHospitalCd(hospitalCd:)", hospitalCd);
    userDefault.set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, platform::Json(hospitalCd));
    // Only the third beacon detector takes the preset's UUID; the table is read only when
    // the rule needs it.
    auto manufacturer = AppConfig::BEACON_MANUFACTURER();
    auto builtin = AppConfig::BUILTIN_HOSPITAL_CD();
    std::vector<std::shared_ptr<BeaconInfo>> presets;
    if (manufacturer != BeaconManufacturer::TAVRO && hospitalCd != builtin) presets = BeaconDB().hospitalInfo;
    startTavroService(beaconUuidForHospital(hospitalCd, manufacturer, builtin, presets));
}

void VelmoraViewController::removeHospitalCd() {
    APP_LOG(logger, "removeHospitalCd()");
    // The key stays, with the empty text; running beacon detection is left alone.
    userDefault.set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, platform::Json(""));
    requestVelmoraIndexPage();
}

void VelmoraViewController::requestGPSLocationWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "requestGPSLocation(callBackFn:)", callBackFn);
    bool enabled = platform::CLLocationManager::locationServicesEnabled();
    auto& holder = locationManagerClass;
    holder.callbackFn = callBackFn;
    if (!enabled) {
        callBackFuncWithDictionary(callBackFn, locationFailure());
        return;
    }
    holder.setLocationDelegate(std::make_shared<ControllerLocationDelegate>(selfPointer()));
    auto& manager = *holder.locationManager;
    manager.setDesiredAccuracy(platform::kCLLocationAccuracyBest);
    manager.requestWhenInUseAuthorization();
    manager.startUpdatingLocation();
}

}  // namespace app
