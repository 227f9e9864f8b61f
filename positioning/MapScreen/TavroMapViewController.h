/*
 * Joins an indoor map view to a positioning engine and holds the state of the screen between them.
 * Callers set options and the layout hook first; loading the view fills the outlets, and the load
 * methods deal with site data that reaches the screen through engine overrides such as
 * onNodeLoaded. Position, compass and floor events arrive through the same kind of override and
 * concern the camera, marker and route methods. These groups meet in shared public fields with no
 * lock or atomic among them, so the main-thread rule is what keeps one group from seeing another's
 * half-finished update.
 */
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/location/Location.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Color.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/MapScreen/CustomAlertView.h"
#include "positioning/Scanner/ScannerInterfaces.h"

namespace tavro {

// Forward declarations are enough here because the class holds these types only through shared_ptr
// or passes them by reference to one. A source file that creates one or reaches into its members
// needs the full definition. Inside this namespace the plain name Location means the class
// declared here.
class AutoTableViewDecorator;
class GeofenceData;
class Location;
class TavroPresenceMonService;

// The positioning library's indoor map screen: the floor plan of one floor on a map view,
// the floor buttons, the patient's position, the route with turn-by-turn guidance, the
// start and destination fields and the map controls. From view load until close it is the
// engine's map-side listener; every call runs on the main thread.
//
// Its views come from the "TavroBleMap" storyboard's layout (see TavroBleMapStoryboards).
// The outlets are filled by that layout before the view loads; a screen made by hand may
// leave any of them empty and the code skips what is missing.
class TavroMapViewController : public platform::ViewController,
                               public platform::MapViewDelegate,
                               public NodeInfoDelegate,
                               public BeaconInfoDelegate,
                               public FloorDetectedDelegate,
                               public GeofenceInfoDelegate,
                               public StatusListenerDelegate,
                               public LocationListenerDelegate,
                               public CustomAlertViewDelegate,
                               public platform::AlertViewDelegate {
public:
    static constexpr const char* kClassName = "TavroMapViewController";
    // Every image of the screen is named with this prefix.
    static constexpr const char* kImagePrefix = "TavroBleMap.bundle/";
    // Korean for "Find my seat"; the next constant means "current position". Both are narrow
    // literals outside ASCII, so their bytes depend on the encoding the compiler assumes. Saving
    // or building this header with another encoding would change the text at run time.
    static constexpr const char* kDefaultTitle = "내좌석 찾기";
    static constexpr const char* kCurrentPositionName = "현재위치";

    // The in-class initialisers further down run before the constructor body, and initMemberVars
    // then covers initial values again. A changed default therefore has to agree in both places,
    // or the later assignment wins.
    TavroMapViewController();
    ~TavroMapViewController() override;
    // Fields at their initial values (both initialisers call it).
    void initMemberVars();

    // The class-level auto-move delay in milliseconds, shared by every screen (5000 at start).
    static int64_t autoMoveDelay();
    // Takes a double while the getter returns int64_t, so a fraction of a millisecond cannot be
    // read back: 1500.5 comes back as a whole number. As the value belongs to the class, setting
    // it for one screen changes what the others read too.
    static void setAutoMoveDelay(double milliseconds);

    // --- options (map wrapper and facade) ---
    void setCurrentPresenceService(const std::shared_ptr<TavroPresenceMonService>& engine);
    bool provideAPIKey(const std::optional<std::string>& key);
    // An optional tells an absent text from an empty one. navi_start and navi_dest are plain
    // strings and cannot keep that difference; startNEndMap can, because a key such as "dest0" may
    // simply be missing. Look keys up with find there, since operator[] would insert an empty
    // text.
    void setNaviInfo(const std::optional<std::string>& start, const std::optional<std::string>& dest);
    void setNaviInfo(const std::optional<std::string>& start, const std::optional<std::string>& dest,
                     bool isShowNaviPathImmediately);
    void setTitleInfo(const std::optional<std::string>& title);
    void setNaviFloor(int64_t floor);
    void setAutoRotation(bool on);
    void setNaviPathStrokeWidth(double width);
    // Background comes first, then text. Both parameters have the same type, so swapped arguments
    // compile without a warning; the two button colour setters below use the same order.
    void setNaviTitleColor(const std::optional<platform::Color>& background, const std::optional<platform::Color>& text);
    void setNaviBtnNormalColor(const std::optional<platform::Color>& background,
                               const std::optional<platform::Color>& text);
    void setNaviBtnHighlightedColor(const std::optional<platform::Color>& background,
                                    const std::optional<platform::Color>& text);
    // The argument may be absent but popupTitleText is a plain string, so absence has to be turned
    // into some text before it is stored. The popup colours differ: their fields are optionals and
    // can stay unset.
    void setPopupTitleText(const std::optional<std::string>& text);
    void setPopupBgColor(const std::optional<platform::Color>& c);
    void setPopupMsgTxtColor(const std::optional<platform::Color>& c);
    void setPopupTitleTxtColor(const std::optional<platform::Color>& c);
    void setPopupTitleBgColor(const std::optional<platform::Color>& c);
    void setPopupBtnNormalTextColor(const std::optional<platform::Color>& c);
    void setPopupBtnHighlightedTextColor(const std::optional<platform::Color>& c);
    void setPopupBtnNormalBgColor(const std::optional<platform::Color>& c);
    void setPopupBtnHighlightedBgColor(const std::optional<platform::Color>& c);
    void setFloorBtnBgColor(const std::optional<platform::Color>& c);
    void setMapType(const std::optional<std::string>& type);
    void setShowGeofenceToast(bool on);
    void setMapTestMode(bool on);
    // The name differs from the field useAppNavigationController because a class cannot have a
    // method and a data member with the same name. Renaming either to match the other will not
    // compile.
    void useAppNavigationControllerOption(bool on);
    void setLocationInfo(const std::optional<std::string>& siteCode);

    // --- life cycle ---
    // The layout of the screen's storyboard scene, run when the view loads to fill the
    // outlets; none: a plain view and no outlets.
    std::function<void(TavroMapViewController&)> sceneLayout;
    // sceneLayout has to be assigned before this runs, since it is what fills the outlets. Test it
    // first: calling an empty std::function throws std::bad_function_call instead of doing
    // nothing.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // In the UIKit life cycle that these method names follow, layout can run many times for one
    // load of the view. Work placed here must bear repeating; one-time set-up belongs in
    // viewDidLoad.
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The sender is type-erased, so reading it needs any_cast with the exact stored type. The
    // reference form throws on a mismatch, while the pointer form gives null and can be tested.
    void prepareForSegue(const platform::StoryboardSegue& segue, const std::any& sender) override;
    // Not an override: the notice comes through the NotificationCenter observation whose token is
    // kept in backgroundObserver_. That optional holds a single token, so observing again without
    // first removing the earlier one would lose the means to remove it.
    void handleApplicationDidEnterBackground();

    // --- site and floors ---
    bool loadMapAndSetMapInfo();
    // Shares its name with the overload that takes a coordinate. The argument list alone picks
    // between them, so dropping the argument from a call still compiles but runs the other method.
    void updateLocation();
    void setLocationData();
    void setLocationUI();
    void updateNodeInfo(bool refreshMarkers);
    // The parameter hides the field of the same name. In a body that keeps this parameter name,
    // the stored site must be written as this->location, or an assignment touches only the
    // argument.
    void changeLocation(const std::shared_ptr<Location>& location);
    // Returns nothing, so a caller cannot expect nodes on the next line; the graph is handed to
    // the screen as the argument of onNodeLoaded. The beacon loader below pairs with
    // onPresenceBeaconLoaded in the same way.
    void loadNodeInfo();
    void loadPresenceBeaconInfo(bool fromServer);
    void loadMapFile();
    bool checkFloorException(int64_t floor) const;
    // The flag has no default, so every caller must say whether the floor came from the engine or
    // from elsewhere. The bool result lets the caller learn the outcome without comparing floor
    // fields.
    bool changeFloor(int64_t floor, bool fromPresenceMonService);
    void clearMarkerAndPoly();
    void clearPath();
    void clearPreviousOverlay();
    void initializeForMap();
    void initialize();
    void showNaviPath();
    void resumeLocationUpdate();
    void closeMapView();

    // --- camera and position marker ---
    std::shared_ptr<NaviMarkerImageInfo> getCurrentPositionMarker();
    std::shared_ptr<platform::MapMarker> createLocationMarker();
    void moveToCurrentPosition(platform::CLLocationCoordinate2D coordinate);
    void setCurrentMarkerImg();
    static std::shared_ptr<platform::Image> resizeImage(const std::shared_ptr<platform::Image>& image,
                                                        platform::Size newSize);
    double getCurrentOverlayBearing() const;
    // The direction may be absent, yet the result is a plain double with no empty state. A
    // returned 0 therefore cannot by itself tell a missing word from a bearing of zero.
    double getDegreeFromDirection(const std::optional<std::string>& direction) const;
    double getAdjustDegree(double degree) const;
    void handleDegree3(double degree);
    void updateCameraForSensor(double degree);
    void updateBearing(double degree);
    void updateZoom(float zoom);
    void updateLocation(platform::CLLocationCoordinate2D coordinate);
    // Zoom comes before bearing, and a double converts silently to float. Passing (true, pos,
    // 90.0, 20.3) compiles and asks for zoom 90 with bearing 20.3.
    void updateCamera(bool animate, platform::CLLocationCoordinate2D pos, float zoom, double bearing);
    void moveToCenterCamera(platform::CLLocationCoordinate2D coordinate);
    void setInitialMap(bool toOverlay, float zoomLevel);

    // --- navigation display ---
    void setVisiblityForDistanceNDirection(bool visible);
    void clearNaviPathInfo();
    void clearPolyLineForNavi();
    void clearArrowMarker();
    void drawShortestPath();
    void changeToNaviMode();

    // --- engine events ---
    void onNodeLoaded(const std::shared_ptr<Graph>& graph) override;
    void onPresenceBeaconLoaded(const std::shared_ptr<BeaconMap>& beacons) override;
    void onFloorChangedDetected(int64_t floor) override;
    void onGeofenceDataLoaded(const std::shared_ptr<GeofenceData>& data) override;
    // The info reference is only guaranteed for the length of the call, so copy it if it is needed
    // later. The content is a shared_ptr: copying it keeps the object alive, and its type allows
    // null, so test it before use.
    void onGeofenceEntered(const GeofenceInfo& info, const std::shared_ptr<ContentInfo>& content) override;
    void onGeofenceOuted(const GeofenceInfo& info, const std::shared_ptr<ContentInfo>& content) override;
    void onGeofenceStayed(const GeofenceInfo& info, int64_t stayedSeconds,
                          const std::shared_ptr<ContentInfo>& content) override;
    void onGeofenceSeatAlarmDetected(const GeofenceInfo& info, int64_t stayedSeconds) override;
    void onStatusChanged(const std::shared_ptr<StatusInfo>& status) override;
    void onChangeServiceSettingsFinished(bool success) override;
    void onLocationChanged(const Pos& pos, int64_t idx, bool isOutOfPath) override;
    // Either side may be empty, so the pair can express coming from no area or leaving for none.
    // Check both optionals before dereferencing them.
    void onAreaChanged(const std::optional<AreaInfo>& previous, const std::optional<AreaInfo>& current) override;
    // The list is borrowed for the call. Work deferred to a timer or a queue must capture a copy,
    // not the reference.
    void onBeaconListReceived(const std::vector<platform::CLBeacon>& beacons) override;
    // Carries the heading both as a word and as degrees, which matches the two modes of
    // rotationMapOption: mode 3 follows each reading, mode 2 reacts to the word. Going from 10 to
    // 12 degrees under the same word "N" moves the bearing in mode 3 only.
    void onOrientationChanged(const std::string& direction, double degree) override;
    void onOrientationAccuracyChanged(int64_t level) override;

    // --- controls ---
    // Map view delegate (camera gestures, marker taps).
    bool didTapMarker(platform::MapView& mapView, platform::MapMarker& marker) override;
    // In these delegate methods the parameter mapView hides the outlet of the same name. The
    // parameter is a reference to the map that sent the event; the outlet is a shared_ptr that may
    // be null and needs this->mapView.
    void didTapAtCoordinate(platform::MapView& mapView, platform::CLLocationCoordinate2D coordinate) override;
    void willMove(platform::MapView& mapView, bool gesture) override;
    void didChangeCameraPosition(platform::MapView& mapView, const platform::MapCameraPosition& position) override;
    void idleAtCameraPosition(platform::MapView& mapView, const platform::MapCameraPosition& position) override;
    // Alert answers (the screen's own alerts and the standard ones).
    void alertView(CustomAlertView& alertView, int buttonIndex) override;
    void clickedButtonAtIndex(platform::AlertView& alertView, int buttonIndex) override;
    void onclearPosNaviBtnClick(const std::shared_ptr<platform::Control>& sender);
    void adjustAreaLabelWidthToTextWith();
    void dismissEditingMode();
    void toggleAutoRotateMode();
    void moveToCenterCameraImmediately();

    // --- floor buttons ---
    void addFloorBtnsScrollView();
    // Buttons are found through floor_btn_map by the floor number as text, so floor 3 is under
    // "3". Use find for a floor that may have no button, because operator[] would add a null
    // entry.
    void updateFloorBtnsBGImages();
    // Do not take the button order from iterating floor_btn_map: its keys sort as text, so "10"
    // comes before "2" and "-1" before "1". Ordering by floor needs the numeric value.
    void rearrangeFloorScrollView();

    // --- markers and drawings ---
    void removeNodeMarkers();
    void removeBeaconMarkers();
    void clearEdge();
    void showGeofence(bool show);

    // --- labels ---
    void addDestinationMarker();
    void drawCalcPointPolyline(platform::CLLocationCoordinate2D coordinate);
    void addSelectedBeaconMarkers();

    // --- destination search ---
    void setAutoCompleteNodeList();

    // ------------------------------------------------------------------------------------
    // Data model, in the screen's declaration order.
    bool autoMoveCamera = true;
    // This flag belongs to one screen, while the auto-move delay is shared by the class. Two
    // screens can thus differ in whether a move is pending but not in how long the delay is.
    bool pendingAutoMove = false;
    bool isOnUserGestures = false;
    std::shared_ptr<platform::TableView> startAutoCpltTableView;
    std::shared_ptr<platform::TableView> endAutoCpltTableView;
    std::vector<std::string> positionNameDatas;
    std::shared_ptr<AutoTableViewDecorator> startAutoCpltDecorator;
    std::shared_ptr<AutoTableViewDecorator> endAutoCpltDecorator;
    std::shared_ptr<Location> location;
    std::shared_ptr<platform::MapMarker> locMarker;
    std::shared_ptr<platform::MapMarker> defaultMarker;
    std::shared_ptr<platform::MapGroundOverlay> currentOverlay;
    int64_t currentNodeIdx = 0;
    std::optional<std::string> mapType;
    std::shared_ptr<platform::CLLocationManager> locationManager;
    std::shared_ptr<platform::AlertController> mainActionSheet;
    std::vector<std::shared_ptr<Node>> nodeArray;
    // Drawings are kept in one list per kind, so a method such as clearArrowMarker can work
    // without touching node or beacon markers. Nothing in the types ties nodeMarkers[i] to
    // nodeArray[i]; code that relies on matching positions must keep them matched itself.
    std::vector<std::shared_ptr<platform::MapMarker>> nodeMarkers;
    std::vector<std::shared_ptr<platform::MapMarker>> arrowMarkers;
    std::vector<std::shared_ptr<platform::MapMarker>> destMarkers;
    std::vector<std::shared_ptr<platform::MapMarker>> selectedBeaconMarkers;
    std::vector<std::shared_ptr<platform::MapPolyline>> edgePolyArray;
    std::vector<std::shared_ptr<platform::MapPolyline>> pathPolyArray;
    double tilt = 0;
    double controlledZoomLevel = 0;
    std::vector<std::shared_ptr<TavroBeacon>> beaconArray;
    std::vector<std::shared_ptr<platform::MapMarker>> beaconMarkers;
    std::vector<std::shared_ptr<platform::MapPolygon>> geofencePolygonArray;
    std::vector<std::shared_ptr<platform::MapPolygon>> geofenceBoundaryPolygonArray;
    std::vector<std::shared_ptr<platform::MapMarker>> geofenceMarkerArray;
    std::shared_ptr<GeofenceData> currentGeofenceData;
    int64_t currentFloor = 0;
    int64_t lastChangedFloor = 0;
    bool wheelChairPathFlag = false;
    bool autoRotateFlag = true;
    bool isShowNaviPathImmediately = false;
    // "start" -> start text, "dest0" -> destination text, as the caller handed them.
    std::map<std::string, std::string> startNEndMap;
    bool testMode = false;
    bool menuEnable = false;
    int32_t menuEnableCount = 0;
    bool isCallFromOtherView = false;
    std::optional<std::string> prevUUID;
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<platform::AlertController> inOutAlert;
    // 3: the bearing follows every compass reading; 2: only a changed direction word.
    int64_t rotationMapOption = 3;
    // Starts at "N", so a first reading of "N" compares equal and counts as no change, while a
    // first "E" differs.
    std::string prev_direction = "N";
    std::string navi_start;
    std::string navi_dest;
    std::string navi_title;
    int64_t navi_floor = 0;
    // These colours start empty, meaning that no caller has chosen one. Dereferencing an empty
    // optional is undefined behaviour, so code that applies a colour must test it or supply a
    // fallback with value_or.
    std::optional<platform::Color> naviTitleBgColor;
    std::optional<platform::Color> naviTitleTextColor;
    std::optional<platform::Color> naviBtnNormalBgColor;
    std::optional<platform::Color> naviBtnHighlightedBgColor;
    std::optional<platform::Color> naviBtnNormalTextColor;
    std::optional<platform::Color> naviBtnHighlightedTextColor;
    double naviPathStrokeWidth = 5.0;
    std::string popupTitleText;
    std::optional<platform::Color> popupBgColor;
    std::optional<platform::Color> popupMsgTxtColor;
    std::optional<platform::Color> popupTitleTxtColor;
    std::optional<platform::Color> popupTitleBgColor;
    std::optional<platform::Color> popupBtnNormalTextColor;
    std::optional<platform::Color> popupBtnHighlightedTextColor;
    std::optional<platform::Color> popupBtnNormalBgColor;
    std::optional<platform::Color> popupBtnHighlightedBgColor;
    std::optional<platform::Color> floorBtnBgColor;
    std::vector<std::string> iconList;
    int64_t lastNum = 0;
    double mMarkerTime = 0;
    // Despite the capitals, this is an ordinary member and not a constant: each screen has its own
    // copy and code can change it. The same holds for the other capitalised fields below.
    double MARKER_TERM = 900.0;
    int32_t initLocation = 2;
    // Floor number text ("%d") -> that floor's button.
    std::map<std::string, std::shared_ptr<platform::Button>> floor_btn_map;
    int32_t btnFlagFloorStart = 0;
    int32_t btnFlagFloorArrival = 0;
    std::string lastDirectionBySensor = "N";
    double lastDegreeBySensor = 0;
    bool isNavigating = false;
    double lastNaviDegree = 0;
    bool firstAutoZoomFinished = false;
    // The start value 0, 0 is itself a valid coordinate, so it cannot prove on its own that no
    // position has arrived yet. The same applies to prevLatLng.
    platform::CLLocationCoordinate2D currentLatLng{0, 0};
    bool isMenuOn = true;
    bool showGeofenceToast = false;
    std::shared_ptr<platform::MapPolyline> calcPointPolyline;
    bool useAppNavigationController = true;
    double lastRefreshCamTime = 0;
    int64_t zoomCount = 0;
    // Differs from zoomCount only in letter case. The counter starts at 0 and this value at 5, so
    // mixing them up compiles and changes the behaviour silently.
    int64_t ZOOM_COUNT = 5;
    int64_t DEFAULT_REFRESH_CAM_TERM = 0;
    int64_t REFRESH_CAM_TERM = 0;
    platform::CLLocationCoordinate2D prevLatLng{0, 0};
    // A float, whereas controlledZoomLevel is a double. 20.3f widens to about 20.2999992, so
    // testing it for equality with the double 20.3 fails; compare zoom levels with a tolerance.
    float BASE_ZOOM = 20.3f;
    double FLOOR_VIEW_BOTTOM_MARGIN = 30.0;
    // Starts at -1 while currentFloor starts at 0, so the two differ on a fresh screen. It is 32
    // bits wide and the engine reports floors as int64_t, so storing one here narrows it.
    int32_t lastFloor = -1;
    bool firstEnter = true;
    double lastLaunchedTiem = 0;

    // Outlets, filled by the layout.
    std::shared_ptr<platform::Label> directionLabel;
    std::shared_ptr<platform::ImageView> directionImg;
    std::shared_ptr<platform::MapView> mapView;
    std::shared_ptr<platform::Label> startLabel;
    std::shared_ptr<platform::Label> arriveLabel;
    std::shared_ptr<platform::TextField> startPosTxtEdit;
    std::shared_ptr<platform::TextField> endPosTxtEdit;
    std::shared_ptr<platform::Button> clearPosNaviBtn;
    std::shared_ptr<platform::Button> startNaviBtn;
    std::shared_ptr<platform::ScrollView> floorScrollView;
    std::shared_ptr<platform::Button> wheelchairBtn;
    std::shared_ptr<platform::LayoutConstraint> floorBtnTopMargin;
    std::shared_ptr<platform::View> naviContainView;
    std::shared_ptr<platform::Label> naviDestLabel;
    std::shared_ptr<platform::View> directionContainView;
    std::shared_ptr<platform::Button> autoRotateBtn;
    std::shared_ptr<platform::Button> tiltCtlUpBtn;
    std::shared_ptr<platform::Button> tiltCtlDownBtn;
    std::shared_ptr<platform::Button> prevBtn;
    std::shared_ptr<platform::View> titleView;
    std::shared_ptr<platform::Label> titleLabel;
    std::shared_ptr<platform::Button> menuBtn;
    std::shared_ptr<platform::Label> toastMsgLabel;
    std::shared_ptr<platform::Button> curLocationBtn;
    std::shared_ptr<platform::Button> zoomLevelCtlUpBtn;
    std::shared_ptr<platform::Button> zoomLevelCtlDownBtn;
    std::shared_ptr<platform::View> zoomLevelCtlContainView;
    std::shared_ptr<platform::Label> areaInfoLabel;
    // The engine, held strongly from the option until the screen goes.
    std::shared_ptr<TavroPresenceMonService> presenceMonSvc;

    // --- navigation display: further declarations ---
    // --- engine events: further declarations ---
    // --- controls: further declarations ---
    // --- floor buttons: further declarations ---
    // --- markers and drawings: further declarations ---
    // --- labels: further declarations ---

protected:
    // A shared_ptr that shares ownership of this screen can exist only once another one owns it,
    // so the constructor is too early to call this. A callback that captures the result keeps the
    // screen alive until the callback is released; capture a weak_ptr made from it where the
    // screen should be free to go.
    std::shared_ptr<TavroMapViewController> self();
    // A bundle image of the screen ("TavroBleMap.bundle/" + name); none when missing.
    static std::shared_ptr<platform::Image> bundleImage(const std::string& name);
    // Now, in milliseconds since 1970, on the platform clock.
    static double nowMs();

private:
    // The observation of the background notice made before appearing.
    std::optional<platform::NotificationCenter::Token> backgroundObserver_;
};

}  // namespace tavro
