/*
 * Gives a host one object that owns an engine and a map-screen loader and forwards calls to them.
 * Site, delegate and settings calls go to presenceMonSvc, screen options to tavroBleMap, and
 * setCurrentPresenceService joins the two by handing the engine to the loader. Little is decided
 * here: floors are clamped to the engine's range, server addresses are built from a base, and
 * startPresenceService with a uuid applies a fixed tuning. That start also has an order to keep:
 * addresses, start, tuning, floor.
 */
#include "positioning/Facade/TavroBleWrapperInternal.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "positioning/Engine/TavroPresenceMonService.h"

namespace tavro {

namespace {

constexpr const char kFacadeTag[] = "TavroBleWrapperInternal";

// Returns a reference to the owning pointer itself, so sharedInstance can fill it and the test
// reset can empty it. As a function-local static it is built on first use and doesn't depend on
// initialisation order across source files.
std::unique_ptr<TavroBleWrapperInternal>& facadeInstance() {
    static std::unique_ptr<TavroBleWrapperInternal> instance;
    return instance;
}

// The engine keeps floors in 32 bits; a host's floor beyond that is held at the edge.
int32_t facadeFloor(int64_t floor) {
    // A floor of 3000000000 becomes 2147483647, where a bare cast would typically wrap it to
    // -1294967296, a quite different floor. The explicit int64_t is needed because the limits are
    // int32_t and the template couldn't deduce one common type.
    return static_cast<int32_t>(
        std::clamp<int64_t>(floor, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void facadeSay(const std::string& operation) { platform::logInfo(kFacadeTag, ">>>>>> " + operation); }

}  // namespace

// The position of each path is a contract with setConfigInfoUrls, which picks entries 0 to 11 by
// number and without a bounds check. Add new paths at the end; one inserted in the middle would
// shift every later address to the wrong setter.
const std::vector<std::string>& TavroBleWrapperInternal::endpointPaths() {
    static const std::vector<std::string> paths = {
        "/sdk/parameter/",          "/beacon/contents/PRE/",      "/beacon/node/",         "/geofencing/info/",
        "/sync/info/",              "/floor/info/",               "/beacon/chaosarea/",    "/log/presence/exhibition/",
        "/log/presence/interaction/", "/log/presence/beacon/",    "/beacon/info/",         "/contents/info/",
    };
    return paths;
}

// Builds the facade on first call, with the constructor's default parts and loader. Later calls
// return the same object.
TavroBleWrapperInternal& TavroBleWrapperInternal::sharedInstance() {
    auto& instance = facadeInstance();
    if (!instance) instance = std::make_unique<TavroBleWrapperInternal>();
    return *instance;
}

// Destroys the shared facade, so references obtained from sharedInstance are dangling afterwards.
// The next sharedInstance call builds a new one.
void TavroBleWrapperInternal::resetSharedInstanceForTesting() { facadeInstance().reset(); }

// A null loader is replaced by MapScreenLoader::make(), which returns the installed maker's loader
// or the base one that drops everything. The choice is made once here, so a maker installed later
// has no effect on this facade.
TavroBleWrapperInternal::TavroBleWrapperInternal(const EngineParts& parts, std::shared_ptr<MapScreenLoader> loader)
    : presenceMonSvc(TavroPresenceMonService::make(parts)),
      tavroBleMap(loader ? std::move(loader) : MapScreenLoader::make()) {}

TavroBleWrapperInternal::~TavroBleWrapperInternal() = default;

// ---------------------------------------------------------------- life cycle and site

void TavroBleWrapperInternal::setConfigInfoUrls(const std::string& base) {
    auto& e = *presenceMonSvc;
    const auto& p = endpointPaths();
    // Each address is plain concatenation, and the paths begin with a slash, so the base should
    // not end in one: base "B" gives "B/floor/info/" for p[5], whereas "B/" would give
    // "B//floor/info/".
    e.setPresenceParameterInfoURL(base + p[0]);
    e.setPresenceBeaconInfoURL(base + p[1]);
    e.setNodeInfoURL(base + p[2]);
    e.setGeofenceInfoURL(base + p[3]);
    e.setLastModifiedURL(base + p[4]);
    e.setMapInfoURL(base + p[5]);
    e.setChaosInfoURL(base + p[6]);
    e.setTrackingFenceContentURL(base + p[7]);
    e.setTrackingWBIOURL(base + p[8]);
    e.setLocationSendURL(base + p[9]);
    e.setBeaconInfoURL(base + p[10]);
    e.setContentInfoURL(base + p[11]);
}

void TavroBleWrapperInternal::setInitConfigInfoUrls() {
    // The base is looked up on each call and not kept, so a changed setting takes effect at the
    // next start with a uuid.
    setConfigInfoUrls(platform::EditionSettings::shared().string(kStagingBaseSetting, kDefaultStagingBase));
}

// Unlike the overload with a uuid, sets no addresses, tuning or floor, so the engine runs with
// whatever it already holds.
void TavroBleWrapperInternal::startPresenceService() {
    facadeSay("-[TavroBleWrapperInternal startPresenceService]");
    presenceMonSvc->startPresenceService();
}

void TavroBleWrapperInternal::stopPresenceService() {
    facadeSay("-[TavroBleWrapperInternal stopPresenceService]");
    presenceMonSvc->stopPresenceService();
}

void TavroBleWrapperInternal::startPresenceService(const std::string& uuid, int64_t floor) {
    facadeSay("-[TavroBleWrapperInternal startPresenceService:floor:]");
    // The addresses go in before the start, so an exchange begun by the start already has them.
    setInitConfigInfoUrls();
    auto& e = *presenceMonSvc;
    e.startPresenceService(uuid);
    // Margin 3.0, then count 6. Both are process-wide, so this start changes them for every engine
    // in the process. The values from here down are applied on each such start and replace what
    // was set earlier.
    e.setChangeFloorParams(3.0, 6);
    e.setNaviParams(10.0, 10.0);
    e.setSigRemoveTime(4000.0);
    e.setArrivalMeter(5);
    // In degrees: at about 111 km per degree of latitude, 0.000002 is roughly 0.22 m. The same
    // figure in longitude covers less ground away from the equator.
    e.setJumpOffSet(0.000002);
    changeFloor(floor);
    // Both switches are turned off on each start, so one that was turned on earlier has to be
    // turned on again afterwards.
    e.setUploadLocationToServer(false);
    e.setTrackingFenceContentOn(false);
}

void TavroBleWrapperInternal::stopPresenceService(const std::string& uuid) { presenceMonSvc->stopPresenceService(uuid); }

void TavroBleWrapperInternal::changeBranch(const std::string& uuid, int64_t floor) {
    facadeSay("-[TavroBleWrapperInternal changeBranch:floor:]");
    // The site changes first because a site change clears the site's state; a floor set before it
    // could be lost. Addresses and tuning aren't applied again here.
    presenceMonSvc->changePresenceBranch(uuid);
    changeFloor(floor);
}

void TavroBleWrapperInternal::changeFloor(int64_t floor) { presenceMonSvc->setCurrentFloor(facadeFloor(floor)); }

void TavroBleWrapperInternal::registerBranchUUIDs(const std::vector<std::string>& uuids) {
    presenceMonSvc->registerBranchUUIDs(uuids);
}

std::optional<std::string> TavroBleWrapperInternal::findNearestBranchUUID() {
    return presenceMonSvc->findNearestBranchUUID();
}

void TavroBleWrapperInternal::runNextApprovalStep() { presenceMonSvc->runNextApprovalStep(); }

// ---------------------------------------------------------------- delegates

void TavroBleWrapperInternal::setLocationListenerDelegate(std::shared_ptr<LocationListenerDelegate> delegate) {
    // Taken by value and moved on, so the facade keeps no reference of its own and the engine's
    // slot becomes the owner. The other delegate setters work the same way.
    presenceMonSvc->setLocationDelegate(std::move(delegate));
}

void TavroBleWrapperInternal::setInOutDelegate(std::shared_ptr<InOutDelegate> delegate) {
    presenceMonSvc->setInOutDelegate(std::move(delegate));
}

void TavroBleWrapperInternal::setFloorDetectedDelegate(std::shared_ptr<FloorDetectedDelegate> delegate) {
    presenceMonSvc->setFloorDetectedDelegate(std::move(delegate));
}

void TavroBleWrapperInternal::setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate) {
    presenceMonSvc->setGeofenceinfoDelegate(std::move(delegate));
}

void TavroBleWrapperInternal::setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate) {
    facadeSay("-[TavroBleWrapperInternal setBeaconContentDetectDelegate:]");
    presenceMonSvc->setBeaconContentDetectDelegate(std::move(delegate));
}

void TavroBleWrapperInternal::setStatusListenerDelegate(std::shared_ptr<StatusListenerDelegate> delegate) {
    presenceMonSvc->setStatusListenerDelegate(std::move(delegate));
}

// ---------------------------------------------------------------- settings and queries

void TavroBleWrapperInternal::setEnableAdService(bool on) { presenceMonSvc->setEnableAdService(on); }

void TavroBleWrapperInternal::setCouponNotiTerm(int32_t term) {
    facadeSay("-[TavroBleWrapperInternal setCouponNotiTerm:]");
    presenceMonSvc->setCouponNotiTerm(term);
}

void TavroBleWrapperInternal::setWelcomeTerm(int32_t term) { presenceMonSvc->setWelcomeTerm(term); }
void TavroBleWrapperInternal::setWelcomeByeStayTerm(int32_t term) { presenceMonSvc->setWelcomeByeStayTerm(term); }
void TavroBleWrapperInternal::setParkingNotiTerm(int32_t term) { presenceMonSvc->setParkingNotiTerm(term); }
void TavroBleWrapperInternal::setPhoneNumber(const std::string& number) { presenceMonSvc->setPhoneNumber(number); }
void TavroBleWrapperInternal::setSdkTestMode(bool on) { presenceMonSvc->setTestMode(on); }
void TavroBleWrapperInternal::setDistinguishEsUpNDown(bool on) { presenceMonSvc->setDistinguishEsUpNDown(on); }
bool TavroBleWrapperInternal::IsThereBeacon() { return presenceMonSvc->isDetectedBeaconAround(); }
std::optional<std::string> TavroBleWrapperInternal::getCurrentAreaName() { return presenceMonSvc->getCurrentAreaName(); }
AreaInfo TavroBleWrapperInternal::getCurrentAreaInfo() { return presenceMonSvc->getCurrentAreaInfo(); }
std::optional<GeofenceInfo> TavroBleWrapperInternal::getCurrentGeofenceInfo() {
    return presenceMonSvc->getCurrentGeofenceInfo();
}

// ---------------------------------------------------------------- map screen

void TavroBleWrapperInternal::setStoryboardName(const std::optional<std::string>& name) {
    // With the base loader this call and the other screen options are dropped. The facade stores
    // none of them, so they can't be replayed to a different loader later.
    tavroBleMap->setStoryboardName(name);
}
std::shared_ptr<platform::ViewController> TavroBleWrapperInternal::getMapViewController() {
    // The base loader returns nullptr, so the host must check the result before it presents the
    // screen.
    return tavroBleMap->getMapViewController();
}
void TavroBleWrapperInternal::provideAPIKey(const std::optional<std::string>& key) { tavroBleMap->provideAPIKey(key); }
// The constructor doesn't make this link, so the host has to call it for the loader to receive the
// engine. It passes a shared pointer, so a loader that keeps it also keeps the engine alive.
void TavroBleWrapperInternal::setCurrentPresenceService() { tavroBleMap->setCurrentPresenceService(presenceMonSvc); }
void TavroBleWrapperInternal::setMapType(const std::optional<std::string>& type) { tavroBleMap->setMapType(type); }
void TavroBleWrapperInternal::setTitleInfo(const std::optional<std::string>& title) { tavroBleMap->setTitleInfo(title); }
void TavroBleWrapperInternal::setNaviInfo(const std::optional<std::string>& navi_start,
                                          const std::optional<std::string>& navi_dest) {
    tavroBleMap->setNaviInfo(navi_start, navi_dest);
}
// Passed on in full 64 bits, without the clamping that changeFloor applies.
void TavroBleWrapperInternal::setNaviFloor(int64_t floor) { tavroBleMap->setNaviFloor(floor); }
void TavroBleWrapperInternal::setNaviPathStrokeWidth(double width) { tavroBleMap->setNaviPathStrokeWidth(width); }
void TavroBleWrapperInternal::setAutoMoveDelay(double delay) { tavroBleMap->setAutoMoveDelay(delay); }
void TavroBleWrapperInternal::setAutoRotation(bool on) { tavroBleMap->setAutoRotation(on); }
// Background comes first, then text; both have the same type, so a swap compiles unnoticed. A
// colour may be nullopt, which reaches the loader as "none given" and not as some default colour.
void TavroBleWrapperInternal::setNaviTitleColor(const MapScreenLoader::Colour& background,
                                                const MapScreenLoader::Colour& text) {
    tavroBleMap->setNaviTitleColor(background, text);
}
void TavroBleWrapperInternal::setNaviBtnNormalColor(const MapScreenLoader::Colour& background,
                                                    const MapScreenLoader::Colour& text) {
    tavroBleMap->setNaviBtnNormalColor(background, text);
}
void TavroBleWrapperInternal::setNaviBtnHighlightedColor(const MapScreenLoader::Colour& background,
                                                         const MapScreenLoader::Colour& text) {
    tavroBleMap->setNaviBtnHighlightedColor(background, text);
}
void TavroBleWrapperInternal::setPopupTitleText(const std::optional<std::string>& text) {
    tavroBleMap->setPopupTitleText(text);
}
void TavroBleWrapperInternal::setPopupBgColor(const MapScreenLoader::Colour& c) { tavroBleMap->setPopupBgColor(c); }
void TavroBleWrapperInternal::setPopupMsgTxtColor(const MapScreenLoader::Colour& c) { tavroBleMap->setPopupMsgTxtColor(c); }
void TavroBleWrapperInternal::setPopupTitleTxtColor(const MapScreenLoader::Colour& c) {
    tavroBleMap->setPopupTitleTxtColor(c);
}
void TavroBleWrapperInternal::setPopupTitleBgColor(const MapScreenLoader::Colour& c) { tavroBleMap->setPopupTitleBgColor(c); }
void TavroBleWrapperInternal::setPopupBtnNormalColor(const MapScreenLoader::Colour& background,
                                                     const MapScreenLoader::Colour& text) {
    tavroBleMap->setPopupBtnNormalColor(background, text);
}
void TavroBleWrapperInternal::setPopupBtnHighlightedColor(const MapScreenLoader::Colour& background,
                                                          const MapScreenLoader::Colour& text) {
    tavroBleMap->setPopupBtnHighlightedColor(background, text);
}
void TavroBleWrapperInternal::setFloorBtnBgColor(const MapScreenLoader::Colour& c) { tavroBleMap->setFloorBtnBgColor(c); }
void TavroBleWrapperInternal::setLocationInfo(const std::optional<std::string>& siteCode) {
    tavroBleMap->setLocationInfo(siteCode);
}
// Forwarded without a range check, so the loader has to cope with any value it receives.
void TavroBleWrapperInternal::setParkingOption(int64_t option) { tavroBleMap->setParkingOption(option); }
void TavroBleWrapperInternal::setShowGeofenceToast(bool on) { tavroBleMap->setShowGeofenceToast(on); }

}  // namespace tavro
