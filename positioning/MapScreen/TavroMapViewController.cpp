/*
 * Runs the indoor map screen: it takes the host's options, dresses the controls, loads the site
 * and draws floor, route and markers from what the presence engine supplies. Options and the
 * engine are plain state until the view loads; viewDidLoad then registers the screen with the
 * engine, loads the map information and goes through updateLocation to the first changeFloor.
 * Later floor changes pass through changeFloor too, which clears the old drawings, keeps the
 * engine in step and moves the camera. The engine, the current site, the overlay and the current
 * floor are shared by nearly all these steps, so their order matters. closeMapView undoes the
 * registration before the map is released.
 */
#include "positioning/MapScreen/TavroMapViewController.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapSite/Location.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

namespace {

// One delay in milliseconds shared by all screens of this class. It is not part of initMemberVars,
// so making a new screen does not bring back the 5000.
int64_t& classAutoMoveDelay() {
    static int64_t delay = 5000;
    return delay;
}

std::string lowerAscii(std::string text) {
    // The character goes in as unsigned because tolower is undefined for negative values, which
    // the bytes of non-ASCII text can have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The part after "node:" of a caller's start or destination: the second piece of the text
// split at ":" (the whole text when it has no such piece).
std::string mapScreenNodePart(const std::string& text) {
    if (text.find("node:") == std::string::npos) return text;
    // For "node:12:3" the colons are at 4 and 7, so two characters from position 5 are taken and
    // the result is "12". For "node:12" there is no second colon and the rest of the text is
    // taken.
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// The developer menu opens only for the bundle identifiers the edition lists
// ("tavroMapMenuBundleIds", compared ignoring case) or that contain its prefix
// ("tavroMapMenuBundleIdPrefix"). Both are empty unless set, so the menu stays closed.
bool mapScreenMenuAllowed(const std::string& bundleId) {
    const auto& settings = platform::EditionSettings::shared();
    const auto ids = settings.value("tavroMapMenuBundleIds", platform::Json::array());
    const auto lowered = lowerAscii(bundleId);
    // A setting that is not an array, or an entry that is not a string, is passed over without an
    // error.
    if (ids.is_array()) {
        for (const auto& id : ids) {
            if (id.is_string() && lowerAscii(id.get<std::string>()) == lowered) return true;
        }
    }
    const auto prefix = settings.string("tavroMapMenuBundleIdPrefix", "");
    // Unlike the list above, this comparison respects case and matches anywhere in the identifier.
    // The test for an empty prefix must come first, because find reports a match for an empty text
    // in any string.
    return !prefix.empty() && bundleId.find(prefix) != std::string::npos;
}

void setResizableBackgrounds(platform::Button& button, const std::shared_ptr<platform::Image>& normal,
                             const std::shared_ptr<platform::Image>& highlighted) {
    // The outer 4 points on each side keep their size while the middle stretches, so one image
    // fits buttons of different widths. A missing image leaves that state's background untouched.
    const platform::EdgeInsets caps{4, 4, 4, 4};
    if (normal) button.setBackgroundImage(normal->resizableImageWithCapInsets(caps), platform::ControlState::kNormal);
    if (highlighted) {
        button.setBackgroundImage(highlighted->resizableImageWithCapInsets(caps), platform::ControlState::kHighlighted);
    }
}

}  // namespace

// Only plain state is set here. Registering as a delegate needs self(), which does not work before
// a shared pointer owns the object, so that waits for viewDidLoad.
TavroMapViewController::TavroMapViewController() : platform::ViewController(kClassName) { initMemberVars(); }

TavroMapViewController::~TavroMapViewController() = default;

// The screen must already be owned by a shared pointer, so do not call this from the constructor
// or the destructor. The cast needs no check because the object is this class.
std::shared_ptr<TavroMapViewController> TavroMapViewController::self() {
    return std::static_pointer_cast<TavroMapViewController>(shared_from_this());
}

std::shared_ptr<platform::Image> TavroMapViewController::bundleImage(const std::string& name) {
    return platform::Image::named(std::string(kImagePrefix) + name);
}

double TavroMapViewController::nowMs() { return static_cast<double>(platform::Clock::current().wallMs()); }

int64_t TavroMapViewController::autoMoveDelay() { return classAutoMoveDelay(); }

void TavroMapViewController::setAutoMoveDelay(double milliseconds) {
    // The fraction is cut off, so 1500.9 becomes 1500. The new delay applies to screens that
    // already exist as well.
    classAutoMoveDelay() = static_cast<int64_t>(milliseconds);
}

// Gives the screen its starting state. The engine, the site, the previous site identifier, the map
// type and the colours are not touched here, so do not rely on this method to clear them.
void TavroMapViewController::initMemberVars() {
    autoMoveCamera = true;
    pendingAutoMove = false;
    isOnUserGestures = false;
    positionNameDatas.clear();
    currentNodeIdx = 0;
    locationManager = platform::CLLocationManager::make();
    nodeArray.clear();
    nodeMarkers.clear();
    arrowMarkers.clear();
    destMarkers.clear();
    selectedBeaconMarkers.clear();
    edgePolyArray.clear();
    pathPolyArray.clear();
    tilt = 0;
    controlledZoomLevel = 0;
    beaconArray.clear();
    beaconMarkers.clear();
    geofencePolygonArray.clear();
    geofenceBoundaryPolygonArray.clear();
    geofenceMarkerArray.clear();
    currentFloor = 0;
    lastChangedFloor = 0;
    wheelChairPathFlag = false;
    autoRotateFlag = true;
    isShowNaviPathImmediately = false;
    startNEndMap.clear();
    testMode = false;
    menuEnableCount = 0;
    isCallFromOtherView = false;
    rotationMapOption = 3;
    prev_direction = "N";
    navi_start.clear();
    navi_dest.clear();
    navi_title.clear();
    // Zero stands for no floor asked for; setLocationData tests for it.
    navi_floor = 0;
    naviPathStrokeWidth = 5.0;
    popupTitleText.clear();
    iconList.clear();
    lastNum = 0;
    mMarkerTime = 0;
    MARKER_TERM = 900.0;
    initLocation = 2;
    floor_btn_map.clear();
    btnFlagFloorStart = 0;
    btnFlagFloorArrival = 0;
    lastDirectionBySensor = "N";
    lastDegreeBySensor = 0;
    isNavigating = false;
    lastNaviDegree = 0;
    firstAutoZoomFinished = false;
    currentLatLng = {0, 0};
    isMenuOn = true;
    showGeofenceToast = false;
    calcPointPolyline = platform::MapPolyline::make();
    useAppNavigationController = true;
    lastRefreshCamTime = 0;
    zoomCount = 0;
    ZOOM_COUNT = 5;
    DEFAULT_REFRESH_CAM_TERM = 0;
    REFRESH_CAM_TERM = 0;
    prevLatLng = {0, 0};
    BASE_ZOOM = 20.3f;
    FLOOR_VIEW_BOTTOM_MARGIN = 30.0;
    // Stands for no floor known yet; resumeLocationUpdate tests for it before going back to a
    // floor.
    lastFloor = -1;
    firstEnter = true;
}

// --- options ---

void TavroMapViewController::setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>& engine) {
    // Set the engine before the view loads. viewDidLoad registers the screen with the engine held
    // at that moment and loads the site from it; a later call stores the engine and starts its
    // next approval step, but registers nothing.
    presenceMonSvc = engine;
    if (engine) engine->runNextApprovalStep();
}

bool TavroMapViewController::provideAPIKey(const std::optional<std::string>& key) {
    // A missing key is reported as not accepted, which lets the wrapper try again with a real one.
    if (!key) return false;
    return platform::MapServices::provideAPIKey(*key);
}

void TavroMapViewController::setNaviInfo(const std::optional<std::string>& start,
                                         const std::optional<std::string>& dest) {
    // Without a destination the call changes nothing, not even the start. An empty destination is
    // accepted and clears navi_dest.
    if (!dest) return;
    navi_start = start.value_or("");
    navi_dest = *dest;
    if (start && !start->empty()) {
        // The map keeps the caller's full text while navi_start keeps only the node part, which is
        // later shown in the text field: "node:12" is stored here as it is and appears as "12". An
        // empty start leaves an earlier map entry in place.
        startNEndMap["start"] = *start;
        navi_start = mapScreenNodePart(*start);
    }
    if (!dest->empty()) {
        // The key becomes "dest0".
        startNEndMap[sformat("dest%d", 0)] = *dest;
        navi_dest = mapScreenNodePart(*dest);
    }
    isCallFromOtherView = true;
}

void TavroMapViewController::setNaviInfo(const std::optional<std::string>& start,
                                         const std::optional<std::string>& dest, bool showImmediately) {
    // The flag follows the same rule as the route itself: with no destination the earlier choice
    // stays.
    if (dest) isShowNaviPathImmediately = showImmediately;
    setNaviInfo(start, dest);
}

// The title is read when the screen appears. An absent or empty one leads to the default title
// there.
void TavroMapViewController::setTitleInfo(const std::optional<std::string>& title) { navi_title = title.value_or(""); }
void TavroMapViewController::setNaviFloor(int64_t floor) { navi_floor = floor; }
// viewDidLoad picks the rotation button's image from this flag, so set it before the view loads.
void TavroMapViewController::setAutoRotation(bool on) { autoRotateFlag = on; }
void TavroMapViewController::setNaviPathStrokeWidth(double width) { naviPathStrokeWidth = width; }

void TavroMapViewController::setNaviTitleColor(const std::optional<platform::Color>& background,
                                               const std::optional<platform::Color>& text) {
    // Both colours are replaced even when one is absent, so passing none removes an earlier
    // colour. The popup and floor setters further down behave differently.
    naviTitleBgColor = background;
    naviTitleTextColor = text;
}

void TavroMapViewController::setNaviBtnNormalColor(const std::optional<platform::Color>& background,
                                                   const std::optional<platform::Color>& text) {
    // An absent normal background makes viewDidLoad use the button images in its place.
    naviBtnNormalBgColor = background;
    naviBtnNormalTextColor = text;
}

void TavroMapViewController::setNaviBtnHighlightedColor(const std::optional<platform::Color>& background,
                                                        const std::optional<platform::Color>& text) {
    naviBtnHighlightedBgColor = background;
    naviBtnHighlightedTextColor = text;
}

void TavroMapViewController::setPopupTitleText(const std::optional<std::string>& text) {
    popupTitleText = text.value_or("");
}

// The popup and floor colours keep the previous value when none is given.
void TavroMapViewController::setPopupBgColor(const std::optional<platform::Color>& c) {
    if (c) popupBgColor = c;
}
void TavroMapViewController::setPopupMsgTxtColor(const std::optional<platform::Color>& c) {
    if (c) popupMsgTxtColor = c;
}
void TavroMapViewController::setPopupTitleTxtColor(const std::optional<platform::Color>& c) {
    if (c) popupTitleTxtColor = c;
}
void TavroMapViewController::setPopupTitleBgColor(const std::optional<platform::Color>& c) {
    if (c) popupTitleBgColor = c;
}
void TavroMapViewController::setPopupBtnNormalTextColor(const std::optional<platform::Color>& c) {
    if (c) popupBtnNormalTextColor = c;
}
void TavroMapViewController::setPopupBtnHighlightedTextColor(const std::optional<platform::Color>& c) {
    if (c) popupBtnHighlightedTextColor = c;
}
void TavroMapViewController::setPopupBtnNormalBgColor(const std::optional<platform::Color>& c) {
    if (c) popupBtnNormalBgColor = c;
}
void TavroMapViewController::setPopupBtnHighlightedBgColor(const std::optional<platform::Color>& c) {
    if (c) popupBtnHighlightedBgColor = c;
}
void TavroMapViewController::setFloorBtnBgColor(const std::optional<platform::Color>& c) {
    if (c) floorBtnBgColor = c;
}

// Read when setLocationUI prepares the map, so a change made afterwards shows at the next site
// set-up.
void TavroMapViewController::setMapType(const std::optional<std::string>& type) { mapType = type; }
void TavroMapViewController::setShowGeofenceToast(bool on) { showGeofenceToast = on; }
void TavroMapViewController::setMapTestMode(bool on) { isMenuOn = on; }
// On means the screen sits in the host's navigation: the bar is left alone and closing pops the
// screen. Off means the bar is hidden on appearing and closing dismisses the screen.
void TavroMapViewController::useAppNavigationControllerOption(bool on) { useAppNavigationController = on; }

void TavroMapViewController::setLocationInfo(const std::optional<std::string>& siteCode) {
    if (!siteCode) return;
    // The maker's own code, the wayfinding partner's, and three customer sites.
    static const std::map<std::string, int32_t> presets = {
        {"tavro", 0}, {"morvane", 1}, {"siteC", 3}, {"siteD", 4}, {"siteE", 5}};
    const auto found = presets.find(*siteCode);
    if (found != presets.end()) initLocation = found->second;
}

// --- life cycle ---

void TavroMapViewController::loadView() {
    // The storyboard factory sets this callback before handing the screen out. A screen made
    // without it falls back to the platform's own view loading.
    if (sceneLayout) {
        sceneLayout(*this);
    } else {
        platform::ViewController::loadView();
    }
}

void TavroMapViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto me = self();
    // The screen registers before the site is loaded below, so that answers from the engine find
    // their receiver. closeMapView takes back the same six registrations, so a new one added here
    // needs its counterpart there.
    if (presenceMonSvc) {
        presenceMonSvc->setNodeInfoDelegate(me);
        presenceMonSvc->setBeaconInfoDelegate(me);
        presenceMonSvc->setFloorDetectedDelegateForMap(me);
        presenceMonSvc->setGeofenceInfoDelegateForMap(me);
        presenceMonSvc->setStatusListenerDelegateForMap(me);
        presenceMonSvc->setLocationListenerForMap(me);
    }

    iconList.push_back("go_01");
    iconList.push_back("go_02");
    setVisiblityForDistanceNDirection(false);

    auto root = view();
    // Makes the hidden list of suggestions right under a text field. The field sits inside a
    // container while the list is added to the root view, so the frame is converted first: a field
    // at y 8, 30 high, in a container at y 70 puts the list at y 108.
    const auto makeSuggestionTable = [&root](const std::shared_ptr<platform::TextField>& field) {
        if (!field) return std::shared_ptr<platform::TableView>();
        const auto frame = field->convertToRoot(field->bounds());
        auto table = std::make_shared<platform::TableView>(
            platform::Rect(frame.x(), frame.y() + frame.height(), frame.width(), 100), platform::TableView::Style::Plain);
        table->isScrollEnabled = true;
        table->setHidden(true);
        root->addSubview(table);
        return table;
    };
    if (startPosTxtEdit) startAutoCpltTableView = makeSuggestionTable(startPosTxtEdit);
    if (endPosTxtEdit) endAutoCpltTableView = makeSuggestionTable(endPosTxtEdit);

    if (curLocationBtn) {
        curLocationBtn->setBackgroundImage(bundleImage("btn_navi_my_position_off"), platform::ControlState::kNormal);
        curLocationBtn->setBackgroundImage(bundleImage("btn_navi_my_position_on"), platform::ControlState::kHighlighted);
    }

    const auto styleRouteButton = [this](const std::shared_ptr<platform::Button>& button, const std::string& normal,
                                         const std::string& highlighted) {
        if (!button) return;
        // A background colour from the host replaces the normal and the highlighted image
        // together. The title colours are separate and apply in either case.
        if (naviBtnNormalBgColor) {
            button->setBackgroundColor(naviBtnNormalBgColor);
        } else {
            setResizableBackgrounds(*button, bundleImage(normal), bundleImage(highlighted));
        }
        if (naviBtnNormalTextColor) button->setTitleColor(naviBtnNormalTextColor, platform::ControlState::kNormal);
        if (naviBtnHighlightedTextColor) {
            button->setTitleColor(naviBtnHighlightedTextColor, platform::ControlState::kHighlighted);
        }
        button->setContentMode(platform::ContentMode::ScaleToFill);
        button->layer().cornerRadius = 2.0;
        button->setClipsToBounds(true);
    };
    styleRouteButton(clearPosNaviBtn, "search_btn_g_n.png", "search_btn_g_p.png");
    styleRouteButton(startNaviBtn, "search_btn_o_n.png", "search_btn_o_p.png");

    if (wheelchairBtn) wheelchairBtn->setBackgroundImage(bundleImage("wheelchair_n"), platform::ControlState::kNormal);
    if (autoRotateBtn) {
        autoRotateBtn->setBackgroundImage(bundleImage(autoRotateFlag ? "rotation_on" : "rotation_off"),
                                          platform::ControlState::kNormal);
    }
    if (tiltCtlUpBtn) {
        tiltCtlUpBtn->setBackgroundImage(bundleImage("navi_btn_view_top_n"), platform::ControlState::kNormal);
        tiltCtlUpBtn->setBackgroundImage(bundleImage("navi_btn_view_top_p"), platform::ControlState::kHighlighted);
    }
    if (tiltCtlDownBtn) {
        tiltCtlDownBtn->setBackgroundImage(bundleImage("navi_btn_view_bottom_n"), platform::ControlState::kNormal);
        tiltCtlDownBtn->setBackgroundImage(bundleImage("navi_btn_view_bottom_p"), platform::ControlState::kHighlighted);
    }

    initLocation = 6;
    location = std::make_shared<Location>();
    if (presenceMonSvc) {
        // The identifier is copied only if the engine has one, so the new site otherwise keeps its
        // own value.
        if (auto uuid = presenceMonSvc->getPresenceUUID()) location->uuid = uuid;
    }

    // A failed load does not stop the set-up: the controls, texts and menu are still prepared, but
    // floors, overlay and the immediate route are skipped.
    const bool loaded = loadMapAndSetMapInfo();
    location->setLocationConfig(presenceMonSvc, prevUUID);
    if (loaded) updateLocation();

    if (startPosTxtEdit) startPosTxtEdit->setText(navi_start);
    if (endPosTxtEdit) endPosTxtEdit->setText(navi_dest);

    calcPointPolyline->strokeColor = platform::Color::rgba(1, 0, 0, 1);
    calcPointPolyline->strokeWidth = 1.0;

    // Keeps the display from going dark while the map is in use. viewWillDisappear turns the idle
    // timer on again.
    platform::Application::shared().setIdleTimerDisabled(true);

    menuEnable = mapScreenMenuAllowed(platform::Bundle::main().identifier());
    menuEnableCount = 0;

    // Shows the host's route by calling the route button's own handler with no sender. It stands
    // this late because the site must be loaded and the start and destination fields filled first.
    if (loaded && isShowNaviPathImmediately && !navi_dest.empty()) onclearPosNaviBtnClick(nullptr);

    lastLaunchedTiem = nowMs();
}

void TavroMapViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The screen can appear several times. Removing the former observer first keeps a single
    // registration, so the background handler does not run twice for one event.
    if (backgroundObserver_) center.removeObserver(*backgroundObserver_);
    // The notification centre stores the closure, and a strong pointer in it would keep the screen
    // alive. If the screen is gone, the lock fails and nothing happens.
    std::weak_ptr<TavroMapViewController> weakSelf = self();
    backgroundObserver_ = center.addObserver(platform::kAppDidEnterBackground, weakSelf,
                                             [weakSelf](const platform::Notification&) {
                                                 if (auto me = weakSelf.lock()) me->handleApplicationDidEnterBackground();
                                             });

    if (!useAppNavigationController) {
        if (auto navigation = navigationController()) {
            navigation->setNavigationBarHidden(true, false);
            auto bar = navigation->navigationBar();
            bar->titleTextAttributes.foregroundColor = platform::Color::white();
            bar->barStyle = platform::BarStyle::Black;
            bar->isTranslucent = true;
        }
    }

    if (titleView) {
        if (auto pattern = bundleImage("title_bg.png")) {
            titleView->setBackgroundPatternImage(pattern);
        }
    }
    if (prevBtn) {
        auto prevImage = bundleImage("btn_title_prev_new.png");
        // The second image is a fallback for a bundle that lacks the first.
        if (!prevImage) prevImage = bundleImage("btn_title_prev_nor.png");
        prevBtn->setBackgroundImage(prevImage, platform::ControlState::kNormal);
        prevBtn->setBackgroundImage(bundleImage("btn_title_prev_sel.png"), platform::ControlState::kHighlighted);
    }
    // The host's colours are applied after the pattern image so that they take its place.
    if (naviTitleBgColor && titleView) titleView->setBackgroundColor(naviTitleBgColor);
    if (naviTitleTextColor && titleLabel) titleLabel->textColor = *naviTitleTextColor;

    if (!isMenuOn && menuBtn) menuBtn->setHidden(true);

    std::string title;
    if (!navi_title.empty()) {
        title = platform::Bundle::main().localizedString(navi_title);
        // The given title is used up here. When the screen appears again without another
        // setTitleInfo, it shows the default title.
        navi_title.clear();
    } else {
        title = platform::Bundle::main().localizedString(kDefaultTitle);
    }
    if (titleLabel) titleLabel->setText(title);
}

void TavroMapViewController::viewDidLayoutSubviews() {
    platform::ViewController::viewDidLayoutSubviews();
    // Puts each list back under its field whenever the layout changes, and gives it a height of
    // 180 in place of the 100 it was created with.
    const auto placeBelow = [](const std::shared_ptr<platform::TextField>& field,
                               const std::shared_ptr<platform::TableView>& table) {
        if (!field || !table) return;
        const auto frame = field->convertToRoot(field->bounds());
        table->setFrame(platform::Rect(frame.x(), frame.y() + frame.height(), frame.width(), 180));
    };
    placeBelow(startPosTxtEdit, startAutoCpltTableView);
    placeBelow(endPosTxtEdit, endAutoCpltTableView);
    rearrangeFloorScrollView();
    // A hidden label is skipped, since its width matters only while it can be seen.
    if (areaInfoLabel && !areaInfoLabel->isHidden()) adjustAreaLabelWidthToTextWith();
}

void TavroMapViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    platform::Application::shared().setIdleTimerDisabled(false);
    // Leaving the screen must not leave the engine paused, so the pause is lifted here, as it is
    // when the app goes to the background.
    if (presenceMonSvc) presenceMonSvc->setPausePresenceService(false);
    auto& center = platform::NotificationCenter::defaultCenter();
    if (backgroundObserver_) center.removeObserver(*backgroundObserver_);
    // The token is dropped after removal so that the next appearance does not remove it a second
    // time.
    backgroundObserver_.reset();
    center.removeObservers(static_cast<const void*>(this));
}

void TavroMapViewController::viewDidDisappear(bool animated) { platform::ViewController::viewDidDisappear(animated); }

void TavroMapViewController::prepareForSegue(const platform::StoryboardSegue& segue, const std::any&) {
    if (segue.identifier == "Types Segue") return;
}

void TavroMapViewController::handleApplicationDidEnterBackground() {
    if (presenceMonSvc) presenceMonSvc->setPausePresenceService(false);
}

// --- site and floors ---

bool TavroMapViewController::loadMapAndSetMapInfo() {
    // True means that the site's map information has been read. Without an engine, a site
    // identifier or the map information file the result is false, and viewDidLoad then skips
    // updateLocation.
    if (!presenceMonSvc) return false;
    const auto uuid = presenceMonSvc->getPresenceUUID();
    if (!uuid) return false;
    if (!location) location = std::make_shared<Location>();
    location->uuid = uuid;
    // Old overlay data is reset before the loader fills the site again, so that two loads do not
    // mix.
    location->resetOverlayInfo();
    auto loader = MapInfoLoader::initWithLocation(location, *uuid);
    if (!loader->checkMapInfoFile()) return false;
    loader->loadAndSetMapInfo();
    return true;
}

void TavroMapViewController::updateLocation() {
    // The floor buttons are added first because setLocationData ends in changeFloor, which updates
    // their images.
    addFloorBtnsScrollView();
    rearrangeFloorScrollView();
    setLocationData();
    setLocationUI();
}

void TavroMapViewController::setLocationData() {
    if (!location) return;
    location->setLocationConfig(presenceMonSvc, prevUUID);
    // The previous identifier is replaced only after setLocationConfig has received it. With the
    // two lines swapped, the site would be given its own identifier as the previous one.
    prevUUID = location->uuid;
    // The nodes are refreshed before the floor is set, because changeFloor places destination
    // markers again.
    updateNodeInfo(true);
    int64_t floor = location->getFloor();
    // The floor asked for by the host wins if it is not 0 and the site does not exclude it. With a
    // site floor of 1 and a wish for 3 the map opens on 3, or on 1 if 3 is excluded.
    if (navi_floor != 0 && !location->checkFloorException(navi_floor)) floor = navi_floor;
    changeFloor(floor, false);
}

void TavroMapViewController::setLocationUI() {
    if (!location) return;
    currentOverlay = location->addOverlay();
    const double bearing = getAdjustDegree(0);
    if (currentOverlay) {
        currentOverlay->setMap(mapView);
        // A fully transparent marker at the overlay's centre.
        defaultMarker = platform::MapMarker::make(currentOverlay->position());
        defaultMarker->opacity = 0;
        defaultMarker->setMap(mapView);
        updateCamera(false, currentOverlay->position(), location->zoom, bearing);
    } else {
        // Without an overlay the camera goes to the site's default coordinates at the same zoom.
        updateCamera(false, platform::CLLocationCoordinate2D{location->defaultLat, location->defaultLng},
                     location->zoom, bearing);
    }
    if (mapView) {
        // The base map is off unless the host asked for "normal", in any letter case, so other
        // type names leave just the site's overlay.
        mapView->mapType = platform::MapType::None;
        if (mapType && lowerAscii(*mapType) == "normal") mapView->mapType = platform::MapType::Normal;
        mapView->myLocationEnabled = false;
        mapView->settings.compassButton = false;
        mapView->settings.myLocationButton = false;
        mapView->settings.indoorPicker = false;
        // The map gets a weak pointer, so it does not keep alive the screen that owns it.
        mapView->setDelegate(std::weak_ptr<TavroMapViewController>(self()));
    }
}

void TavroMapViewController::updateNodeInfo(bool refreshMarkers) {
    if (!presenceMonSvc) return;
    auto graph = presenceMonSvc->getGraph();
    // An absent or empty graph leaves the nodes already held in place, and the markers and
    // suggestions are not rebuilt.
    if (!graph || graph->getNodes().empty()) return;
    nodeArray = graph->getNodes();
    if (refreshMarkers) {
        addDestinationMarker();
        setAutoCompleteNodeList();
    }
}

void TavroMapViewController::changeLocation(const std::shared_ptr<Location>& newLocation) {
    // Clearing comes before the new site is stored, so the drawings and engine data of the old one
    // are gone before anything new is placed.
    initialize();
    location = newLocation;
    // A floor asked for earlier belongs to the former site, so the new one opens on its own floor.
    navi_floor = 0;
    if (presenceMonSvc && location) presenceMonSvc->setArrivalMeter(location->arrivalMeter);
    setLocationData();
    setLocationUI();
}

void TavroMapViewController::loadNodeInfo() {
    if (!location || !presenceMonSvc) return;
    // A site without local data asks the server whether the nodes have changed. A site with local
    // data reads them from its resources, and falls back to the engine's general load if that
    // fails.
    if (!location->useLocalData) {
        presenceMonSvc->checkServerLastModified(PresenceConfig::CHECK_SERVER_NODE());
    } else if (!presenceMonSvc->loadNodeInfoFromResource(location->localFilePrefix)) {
        presenceMonSvc->loadNodeInfo();
    }
}

void TavroMapViewController::loadPresenceBeaconInfo(bool fromServer) {
    if (!location || !presenceMonSvc) return;
    // Local data that loads ends the method here. If it fails, or the site has none, the engine
    // loads the beacons and fromServer is passed on to it.
    if (location->useLocalData && presenceMonSvc->loadPresenceBeaconInfoFromResource(location->localFilePrefix)) return;
    presenceMonSvc->loadPresenceBeaconInfo(fromServer);
}

void TavroMapViewController::loadMapFile() {
    if (!location || !presenceMonSvc) return;
    presenceMonSvc->checkServerLastModified(PresenceConfig::CHECK_SERVER_MAP());
}

bool TavroMapViewController::checkFloorException(int64_t floor) const {
    // With no site there are no excluded floors, so changeFloor can still go on.
    if (!location) return false;
    return location->checkFloorException(floor);
}

bool TavroMapViewController::changeFloor(int64_t floor, bool fromPresenceMonService) {
    // An excluded floor is refused before anything is changed: the old floor, its drawings and the
    // camera stay, and the caller gets false.
    if (checkFloorException(floor)) return false;
    firstAutoZoomFinished = true;
    pendingAutoMove = false;
    REFRESH_CAM_TERM = DEFAULT_REFRESH_CAM_TERM;
    currentFloor = floor;

    // The drawings of the old floor go first, because the new ones are added further down and
    // would otherwise be removed with them.
    clearMarkerAndPoly();
    if (locMarker) locMarker->setMap(nullptr);
    locMarker.reset();

    updateFloorBtnsBGImages();
    // A change that came from the engine is not sent back to it. Other callers pass false, so that
    // the engine learns of the new floor.
    if (!fromPresenceMonService && presenceMonSvc) presenceMonSvc->setCurrentFloor(static_cast<int32_t>(floor));
    // Asked for after the engine has been told of the floor, so the order of these two lines
    // matters.
    currentGeofenceData = presenceMonSvc ? presenceMonSvc->getGeofenceData() : nullptr;

    // The camera's goal is the first point of the route on this floor during navigation, otherwise
    // the overlay's centre, and the site's default coordinates if the floor has no overlay.
    // Without a site there is no goal and the camera stays.
    std::optional<platform::CLLocationCoordinate2D> target;
    if (location) {
        currentOverlay = location->changeFloor(floor);
        if (currentOverlay) {
            currentOverlay->setMap(mapView);
            std::optional<PathList> path;
            if (presenceMonSvc && presenceMonSvc->isNaviMode()) path = presenceMonSvc->getPathInfoOnCurrentFloor();
            if (path && !path->empty() && path->front()) {
                MapUtil::log("moveToCenterCamera on Changing Floor");
                target = platform::CLLocationCoordinate2D{path->front()->latitude, path->front()->longitude};
            } else {
                target = currentOverlay->position();
            }
        } else {
            target = platform::CLLocationCoordinate2D{location->defaultLat, location->defaultLng};
        }
    }

    addDestinationMarker();
    const double bearing = getAdjustDegree(0);
    if (target && location) updateCamera(false, *target, location->zoom, bearing);
    drawShortestPath();
    return true;
}

// Removes what is drawn on top of a floor, but not the overlay itself, which clearPreviousOverlay
// takes off.
void TavroMapViewController::clearMarkerAndPoly() {
    removeNodeMarkers();
    removeBeaconMarkers();
    clearEdge();
    showGeofence(false);
    clearPolyLineForNavi();
    clearArrowMarker();
}

void TavroMapViewController::clearPath() {
    removeNodeMarkers();
    clearEdge();
}

void TavroMapViewController::clearPreviousOverlay() {
    // Only takes the overlay off the map. The pointer is kept until the next floor or site
    // replaces it.
    if (currentOverlay) currentOverlay->setMap(nullptr);
}

// Empties the screen's side alone: route, drawings, text fields and overlay. The engine's graph is
// left as it is, which is why closeMapView uses this and changeLocation uses initialize.
void TavroMapViewController::initializeForMap() {
    dismissEditingMode();
    clearNaviPathInfo();
    clearMarkerAndPoly();
    clearPath();
    if (startPosTxtEdit) startPosTxtEdit->setText("");
    if (endPosTxtEdit) endPosTxtEdit->setText("");
    clearPreviousOverlay();
    if (mapView) mapView->clear();
}

void TavroMapViewController::initialize() {
    currentLatLng = {0, 0};
    initializeForMap();
    if (presenceMonSvc) {
        // The engine's graph belongs to the old site and has to go too, or updateNodeInfo would
        // fill the node list from it again.
        presenceMonSvc->initialize();
        presenceMonSvc->clearGraph();
        presenceMonSvc->clearGraphMap();
    }
}

void TavroMapViewController::showNaviPath() {
    // Outside navigation there is no route to show, so the view is left as it is.
    if (!presenceMonSvc || !presenceMonSvc->isNaviMode()) return;
    if (autoRotateFlag) toggleAutoRotateMode();
    // The site's own zoom limit for navigation is used, with 20.5 when no site is set.
    setInitialMap(false, location ? location->naviMaxZoomLevel : 20.5f);
    changeToNaviMode();
    dismissEditingMode();
}

void TavroMapViewController::resumeLocationUpdate() {
    // Returns to the last known floor if another one is on view, for example 3 while the user
    // looks at 1. This comes before the camera moves, because changeFloor sets the camera itself
    // and would undo the centring.
    if (lastFloor != -1 && lastFloor != currentFloor) changeFloor(lastFloor, false);
    moveToCenterCameraImmediately();
    if (presenceMonSvc) presenceMonSvc->setPausePresenceService(false);
}

void TavroMapViewController::closeMapView() {
    if (presenceMonSvc) {
        // The registrations are withdrawn first, so the engine no longer calls a screen whose map
        // is being taken apart.
        presenceMonSvc->setLocationListenerForMap(nullptr);
        presenceMonSvc->setNodeInfoDelegate(nullptr);
        presenceMonSvc->setBeaconInfoDelegate(nullptr);
        presenceMonSvc->setFloorDetectedDelegateForMap(nullptr);
        presenceMonSvc->setGeofenceInfoDelegateForMap(nullptr);
        presenceMonSvc->setStatusListenerDelegateForMap(nullptr);
        presenceMonSvc->endInOut();
    }
    // This still needs the map view in order to clear it, so the view is released only afterwards.
    initializeForMap();
    if (mapView) {
        mapView->setDelegate(std::weak_ptr<platform::MapViewDelegate>());
        mapView.reset();
    }
    // Leaves the way the screen was shown: popped from the host's navigation controller, or
    // dismissed. If the option is on and there is no navigation controller, the screen is not
    // removed here.
    if (useAppNavigationController) {
        if (auto navigation = navigationController()) navigation->popViewController(true);
    } else {
        dismiss(true);
    }
}

}  // namespace tavro
