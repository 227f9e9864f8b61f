/*
 * Puts a thin layer over the positioning library's facade: a start call checks its parameters,
 * hands them to the facade in a fixed order and registers the host for the event interfaces it
 * implements, and a stop call takes those registrations away. The map call configures and styles
 * the facade's screen and returns it. Each call reaches the library through facade(), so the
 * wrapper object carries the service state between calls, while the manager itself keeps just the
 * map key and an optional replacement facade. The key must be set before the map is requested,
 * since it is read at that moment.
 */
#include "app/Arrival/BeaconSystems.h"

#include <memory>

#include "app/AppConfig.h"
#include "app/Arrival/ArrivalServices.h"
#include "platform/foundation/Log.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"

namespace app {
namespace {

constexpr const char kGlueTag[] = "TavroSDKManager";
constexpr const char kStartFailed[] = "[ERROR] startTavroLBSServiceWithParam() FAILED !!! : ";
constexpr const char kMapStoryboard[] = "TavroBleMap_HLDN";

void glueSay(const std::string& line) { platform::logInfo(kGlueTag, line); }

// Holds a pointer rather than the object itself, so that resetForTesting() can drop the manager
// and the next sharedInstance() builds a new one. A reference taken before a reset dangles after
// it.
std::unique_ptr<TavroSDKManager>& tavroManagerInstance() {
    static std::unique_ptr<TavroSDKManager> instance;
    return instance;
}

std::string missingInterfaceWarning(const char* name) {
    return std::string("[WARN] startTavroLBSServiceWithParam() : tavroLBSServiceDelegate did not implement ") + name +
           ". You Wouldn't get any event From " + name;
}

// Registers the host with one facade setter when it implements that interface; warns when not.
template <typename Interface>
void wireHost(const std::shared_ptr<TavroLBSServiceDelegate>& host, const char* name,
              void (tavro::TavroBleWrapperInternal::*setter)(std::shared_ptr<Interface>),
              tavro::TavroBleWrapperInternal& facade) {
    // The host's base has a virtual destructor, which lets this cast ask the real object whether
    // it also derives from Interface. The result shares ownership with host. On a failed cast the
    // setter is not called, so a delegate registered earlier stays until stopTavroLBSService()
    // clears it.
    if (auto wired = std::dynamic_pointer_cast<Interface>(host))
        (facade.*setter)(wired);
    else
        glueSay(missingInterfaceWarning(name));
}

// Dividing by 255.0 keeps the arithmetic in floating point: rgb255(0, 122, 255) gives about 0,
// 0.478 and 1, where integer division would turn 122 into 0.
platform::Color rgb255(int r, int g, int b) { return platform::Color::rgba(r / 255.0, g / 255.0, b / 255.0); }

}  // namespace

TavroSDKManager& TavroSDKManager::sharedInstance() {
    auto& instance = tavroManagerInstance();
    if (!instance) instance = std::make_unique<TavroSDKManager>();
    return *instance;
}

void TavroSDKManager::resetForTesting() { tavroManagerInstance().reset(); }

tavro::TavroBleWrapperInternal& TavroSDKManager::facade() {
    return facade_ ? *facade_ : tavro::TavroBleWrapperInternal::sharedInstance();
}

bool TavroSDKManager::startTavroLBSServiceWithParam(const std::shared_ptr<TavroLBSParams>& params) {
    // The checks all come before the facade is touched, so a refused start leaves a running
    // service as it was. They also make the dereferences of apiDomain and siteUUID further down
    // valid.
    if (!params) {
        glueSay(std::string(kStartFailed) + "TavroBLSParams cannot be NULL");
        return false;
    }
    if (!params->siteUUID || params->siteUUID->empty()) {
        glueSay(std::string(kStartFailed) + "TavroBLSParams.siteUUID cannot be NULL");
        return false;
    }
    if (!params->apiDomain || params->apiDomain->empty()) {
        glueSay(std::string(kStartFailed) + "TavroBLSParams.apiDomain cannot be NULL");
        return false;
    }
    if (!params->tavroLBSServiceDelegate) {
        glueSay(std::string(kStartFailed) + "TavroBLSParams.tavroLBSServiceDelegate cannot be NULL");
        return false;
    }
    if (params->defaultFloor == 0) {
        glueSay(std::string(kStartFailed) + "TavroBLSParams.defaultFloor cannot be 0 -> default floor changed to : 1 ");
        // Floor 0 does not refuse the start. The correction is written into the caller's own
        // object, so the caller sees 1 there afterwards.
        params->defaultFloor = 1;
    }
    auto& wrapper = facade();
    wrapper.setConfigInfoUrls(*params->apiDomain);
    wrapper.startPresenceService();
    wrapper.setEnableAdService(params->useBeaconCoupon);
    const auto& host = params->tavroLBSServiceDelegate;
    using W = tavro::TavroBleWrapperInternal;
    wireHost<tavro::LocationListenerDelegate>(host, "LocationListenerDelegate", &W::setLocationListenerDelegate, wrapper);
    wireHost<tavro::InOutDelegate>(host, "InOutDelegate", &W::setInOutDelegate, wrapper);
    wireHost<tavro::FloorDetectedDelegate>(host, "FloorDetectedDelegate", &W::setFloorDetectedDelegate, wrapper);
    wireHost<tavro::GeofenceInfoDelegate>(host, "GeofenceInfoDelegate", &W::setGeofenceInfoDelegate, wrapper);
    wireHost<tavro::BeaconContentDetectDelegate>(host, "BeaconContentDetectDelegate",
                                                 &W::setBeaconContentDetectDelegate, wrapper);
    // Comes after the registrations, so an event raised by the change of branch finds its
    // listeners in place. The true returned below says that the parameters were accepted; no
    // facade call's outcome is examined.
    wrapper.changeBranch(*params->siteUUID, params->defaultFloor);
    return true;
}

void TavroSDKManager::stopTavroLBSService() {
    auto& wrapper = facade();
    wrapper.stopPresenceService();
    // Clears the same five registrations that the start makes, which lets go of the host they
    // hold. An interface added to the start needs its counterpart here.
    wrapper.setLocationListenerDelegate(nullptr);
    wrapper.setInOutDelegate(nullptr);
    wrapper.setFloorDetectedDelegate(nullptr);
    wrapper.setGeofenceInfoDelegate(nullptr);
    wrapper.setBeaconContentDetectDelegate(nullptr);
}

std::shared_ptr<platform::ViewController> TavroSDKManager::getTavroLBSMapViewControllerWithParam(
    const std::shared_ptr<TavroLBSMapParams>& params) {
    auto& wrapper = facade();
    // getMapViewController() takes no argument, so the storyboard name has to be set before it is
    // called.
    wrapper.setStoryboardName(std::string(kMapStoryboard));
    auto screen = wrapper.getMapViewController();
    if (!screen) {
        glueSay("[FAIL] : getTavroLBSMapViewControllerWithParam() .. Couldn't get TavroLBSMapViewController.!");
        return nullptr;
    }
    // The key is handed over, never written anywhere.
    wrapper.provideAPIKey(gmsApiKey && !gmsApiKey->empty() ? *gmsApiKey : AppConfig::TAVRO_DEFAULT_MAP_API_KEY());
    wrapper.setCurrentPresenceService();

    const std::optional<std::string> title = params ? std::optional<std::string>(params->mapTitle) : std::nullopt;
    const auto start = params ? params->startPOI : std::nullopt;
    const auto dest = params ? params->destPOI : std::nullopt;
    glueSay("Title = " + title.value_or("(null)") + ", Source = " + start.value_or("(null)") +
            ", Dest = " + dest.value_or("(null)"));

    const auto white = platform::Color::white();
    // These values are the defaults. The caller's colours are applied after them, and that order
    // is what lets the caller's choice win.
    wrapper.setMapType(std::string("normal"));
    wrapper.setAutoMoveDelay(10000.0);
    wrapper.setAutoRotation(false);
    wrapper.setNaviTitleColor(rgb255(4, 161, 213), white);
    wrapper.setNaviBtnNormalColor(rgb255(88, 181, 49), white);
    wrapper.setNaviBtnHighlightedColor(rgb255(62, 118, 38), platform::Color::gray());
    wrapper.setPopupTitleText(std::string("알 림"));
    wrapper.setPopupBgColor(white);
    wrapper.setPopupTitleBgColor(rgb255(0, 122, 255));
    wrapper.setPopupTitleTxtColor(white);
    wrapper.setPopupMsgTxtColor(platform::Color::black());
    wrapper.setPopupBtnNormalColor(rgb255(56, 151, 245), white);
    wrapper.setPopupBtnHighlightedColor(rgb255(56, 151, 245), white);
    wrapper.setNaviPathStrokeWidth(7.0);
    wrapper.setTitleInfo(title);
    wrapper.setNaviInfo(start, dest);
    wrapper.setNaviFloor(params ? params->floor : 0);

    if (params) {
        for (const auto& [key, value] : params->extraParams) {
            // The pointer form of any_cast gives null for a value of another type, where the
            // reference form would throw.
            const auto* colour = std::any_cast<platform::Color>(&value);
            if (!colour) continue;  // only colours style the screen
            if (key == "title_BgColor") {
                wrapper.setNaviTitleColor(*colour, white);
                wrapper.setPopupTitleBgColor(*colour);
            } else if (key == "naviBtn_nor_BgColor") {
                // One colour given by the caller sets two states: the normal one as given, the
                // highlighted one as the same colour at half opacity. Without this second call the
                // highlight would keep its default green.
                wrapper.setNaviBtnNormalColor(*colour, white);
                wrapper.setNaviBtnHighlightedColor(colour->withAlpha(0.5), platform::Color::gray());
            } else if (key == "dialogBtn_nor_BgColor") {
                wrapper.setPopupBtnNormalColor(*colour, white);
                wrapper.setPopupBtnHighlightedColor(colour->withAlpha(0.5), white);
            } else if (key == "floorBtn_sel_BgColor") {
                wrapper.setFloorBtnBgColor(*colour);
            }
        }
    }
    return screen;
}

// Just remembers the key. It reaches the library at the next map request, so a screen built
// earlier is not affected.
void TavroSDKManager::setGMSApiKey(const std::optional<std::string>& key) { gmsApiKey = key; }
void TavroSDKManager::setCouponNotiTerm(int32_t term) { facade().setCouponNotiTerm(term); }
bool TavroSDKManager::IsThereBeacon() { return facade().IsThereBeacon(); }
std::optional<std::string> TavroSDKManager::getCurrentAreaName() { return facade().getCurrentAreaName(); }
tavro::AreaInfo TavroSDKManager::getCurrentAreaInfo() { return facade().getCurrentAreaInfo(); }

}  // namespace app
