/*
 * Stands between the host's facade and the map screen: it picks a storyboard name, loads the
 * initial controller and keeps the map screen found in it. The option calls are then passed
 * straight to that screen. A load therefore has to come before the options, and since another load
 * brings a new screen, options held by the screen itself must be sent again after it. The minimum
 * movement is kept apart from this, as one value for the whole process.
 */
#include "positioning/MapScreen/TavroBleMapWrapper.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Storyboard.h"
#include "positioning/MapScreen/TavroBleMapStoryboards.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

namespace {

// The value lives inside the function, so it is ready at first use whatever the order of static
// set-up. The reference lets the setter write to the same value that the getter reads.
double& mapMinMove() {
    static double value = 0.000002;
    return value;
}

}  // namespace

double TavroBleMapConfig::MIN_MOVE() { return mapMinMove(); }
void TavroBleMapConfig::setMIN_MOVE(double value) { mapMinMove() = value; }

void TavroBleMapWrapper::install() {
    // The storyboards are registered before the loader is put in place, so a wrapper made by the
    // factory finds them. The factory makes a new wrapper, with no screen yet, on each call.
    TavroBleMapStoryboards::registerStoryboards();
    MapScreenLoader::install([] { return std::make_shared<TavroBleMapWrapper>(); });
}

std::string TavroBleMapWrapper::storyboardName() const {
    // A name set by the host wins over the built one, and an empty one counts as not set.
    // Otherwise "TavroBleMap" with the suffix "HLDN" gives "TavroBleMap_HLDN", and with no suffix
    // the base name stands alone.
    if (gmSetSbName && !gmSetSbName->empty()) return *gmSetSbName;
    if (!gmSbNameSuffix.empty()) return gmSbName + "_" + gmSbNameSuffix;
    return gmSbName;
}

std::shared_ptr<platform::ViewController> TavroBleMapWrapper::fromStoryboardNamed(const std::string& name,
                                                                                  const std::string&) {
    // The registry holds the main bundle's storyboards only.
    auto storyboard = platform::Storyboard::named(name);
    return storyboard ? storyboard->instantiateInitialViewController() : nullptr;
}

std::shared_ptr<platform::ViewController> TavroBleMapWrapper::fromStoryboardNamed(const std::string& name,
                                                                                  const std::string&,
                                                                                  const std::string& viewIdentifier) {
    auto storyboard = platform::Storyboard::named(name);
    return storyboard ? storyboard->instantiateViewController(viewIdentifier) : nullptr;
}

std::shared_ptr<platform::ViewController> TavroBleMapWrapper::getMapNavigationController() {
    auto initial = fromStoryboardNamed(storyboardName(), platform::Bundle::main().identifier());
    // The initial controller may be the map screen itself or a navigation controller with the map
    // screen on top. In other cases, and when the load gives null, the remembered screen stays as
    // it was.
    if (auto screen = std::dynamic_pointer_cast<TavroMapViewController>(initial)) {
        gmMapViewController = screen;
    } else if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(initial)) {
        if (auto top = std::dynamic_pointer_cast<TavroMapViewController>(navigation->topViewController())) {
            gmMapViewController = top;
        }
    }
    return initial;
}

void TavroBleMapWrapper::setStoryboardName(const std::optional<std::string>& name) { gmSetSbName = name; }

// This is a load and not a plain getter: each call makes a new controller through
// getMapNavigationController. Ask once, keep the result and send the options to that one.
std::shared_ptr<platform::ViewController> TavroBleMapWrapper::getMapViewController() {
    (void)getMapNavigationController();
    return gmMapViewController;
}

void TavroBleMapWrapper::provideAPIKey(const std::optional<std::string>& key) {
    // The key is handed over once. A refused or absent key leaves the flag false, so a later call
    // may try again; after a success further keys are ignored.
    if (!gmMapViewController || provideGMSAPIKey) return;
    provideGMSAPIKey = gmMapViewController->provideAPIKey(key);
}

void TavroBleMapWrapper::setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>& engine) {
    if (gmMapViewController) gmMapViewController->setCurrentPresenceService(engine);
}

void TavroBleMapWrapper::setMapType(const std::optional<std::string>& type) {
    if (gmMapViewController) gmMapViewController->setMapType(type);
}

void TavroBleMapWrapper::setTitleInfo(const std::optional<std::string>& title) {
    if (gmMapViewController) gmMapViewController->setTitleInfo(title);
}

void TavroBleMapWrapper::setNaviInfo(const std::optional<std::string>& start, const std::optional<std::string>& dest) {
    // The last argument asks the screen to show the route as soon as its view has loaded. It
    // counts only if a destination is given and the site's map information could be loaded.
    if (gmMapViewController) gmMapViewController->setNaviInfo(start, dest, true);
}

void TavroBleMapWrapper::setNaviFloor(int64_t floor) {
    // Floor 0 means no wish to the screen, which then starts on the site's own floor.
    if (gmMapViewController) gmMapViewController->setNaviFloor(floor);
}

void TavroBleMapWrapper::setNaviPathStrokeWidth(double width) {
    if (gmMapViewController) gmMapViewController->setNaviPathStrokeWidth(width);
}

void TavroBleMapWrapper::setAutoMoveDelay(double milliseconds) {
    // The screen keeps this delay for the whole class, so unlike the other options it also holds
    // for screens loaded later.
    if (gmMapViewController) gmMapViewController->setAutoMoveDelay(milliseconds);
}

void TavroBleMapWrapper::setAutoRotation(bool on) {
    if (gmMapViewController) gmMapViewController->setAutoRotation(on);
}

void TavroBleMapWrapper::setNaviTitleColor(const Colour& background, const Colour& text) {
    if (gmMapViewController) gmMapViewController->setNaviTitleColor(background, text);
}

void TavroBleMapWrapper::setNaviBtnNormalColor(const Colour& background, const Colour& text) {
    if (gmMapViewController) gmMapViewController->setNaviBtnNormalColor(background, text);
}

void TavroBleMapWrapper::setNaviBtnHighlightedColor(const Colour& background, const Colour& text) {
    if (gmMapViewController) gmMapViewController->setNaviBtnHighlightedColor(background, text);
}

void TavroBleMapWrapper::setPopupTitleText(const std::optional<std::string>& text) {
    if (gmMapViewController) gmMapViewController->setPopupTitleText(text);
}

void TavroBleMapWrapper::setPopupBgColor(const Colour& c) {
    if (gmMapViewController) gmMapViewController->setPopupBgColor(c);
}

void TavroBleMapWrapper::setPopupMsgTxtColor(const Colour& c) {
    if (gmMapViewController) gmMapViewController->setPopupMsgTxtColor(c);
}

void TavroBleMapWrapper::setPopupTitleTxtColor(const Colour& c) {
    if (gmMapViewController) gmMapViewController->setPopupTitleTxtColor(c);
}

void TavroBleMapWrapper::setPopupTitleBgColor(const Colour& c) {
    if (gmMapViewController) gmMapViewController->setPopupTitleBgColor(c);
}

void TavroBleMapWrapper::setPopupBtnNormalColor(const Colour& background, const Colour& text) {
    if (!gmMapViewController) return;
    // The screen has a separate setter for each part and keeps the former colour where it receives
    // none, so one part can change without the other.
    gmMapViewController->setPopupBtnNormalBgColor(background);
    gmMapViewController->setPopupBtnNormalTextColor(text);
}

void TavroBleMapWrapper::setPopupBtnHighlightedColor(const Colour& background, const Colour& text) {
    if (!gmMapViewController) return;
    gmMapViewController->setPopupBtnHighlightedBgColor(background);
    gmMapViewController->setPopupBtnHighlightedTextColor(text);
}

void TavroBleMapWrapper::setFloorBtnBgColor(const Colour& c) {
    if (gmMapViewController) gmMapViewController->setFloorBtnBgColor(c);
}

void TavroBleMapWrapper::setLocationInfo(const std::optional<std::string>& siteCode) {
    if (gmMapViewController) gmMapViewController->setLocationInfo(siteCode);
}

void TavroBleMapWrapper::setShowGeofenceToast(bool on) {
    if (gmMapViewController) gmMapViewController->setShowGeofenceToast(on);
}

}  // namespace tavro
