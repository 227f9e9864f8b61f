#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/beaconscanner/BeaconScanner.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Location.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "wayfinding-framework/WayvellExport.h"

namespace wayvell {

class WVHttpRequest;
class WVMap;
class WVMyPos;
class WV_MapViewController;
struct DownloadRun;

// Resource and detection events. The facade sends each only when the delegate is still there.
class WAYVELL_EXPORT WayvellDelegate {
public:
    virtual ~WayvellDelegate();
    // The site files are ready (the argument is always absent).
    virtual void wayvellDidLoad(const std::shared_ptr<void>& object) = 0;
    virtual void wayvellDidUnload(const std::shared_ptr<void>& object) = 0;
    // Seconds since the previous report; the matched spot records, strongest signal first.
    virtual void beaconDidDetect(int /*seconds*/, const platform::Json& /*spots*/) {}
    // {"isNewVersion": "Y"|"N"} with "version", "link", "jsonlink" for a new version.
    virtual void versionDidCheck(const platform::Json& /*info*/) {}
    // {"filenm", "downloadCount", "totalCount"} as texts, on the download completion thread.
    virtual void fileDidDownload(const platform::Json& /*info*/) {}
};

// Map events, all on the main thread.
class WAYVELL_EXPORT WayvellMapDelegate {
public:
    virtual ~WayvellMapDelegate();
    virtual void mapDidChange(int /*mapId*/) {}
    virtual void locationDidUpdate(const platform::Json& /*info*/) {}
    // A delegate that does not override this is not sent the end of a guidance, and the
    // built-in screen then shows no arrival alert.
    virtual void naviModeDidFinish(const platform::Json& /*info*/) { naviModeDidFinishMissing_ = true; }

private:
    friend class Wayvell;
    bool naviModeDidFinishMissing_ = false;
};

// The wayfinding framework's facade: resource version check and download, beacon scanning and
// spot matching, a zoomable floor map with a position marker, a simulated guidance along a
// planned route, and the built-in wayfinding screen. Made and used on the main thread.
class WAYVELL_EXPORT Wayvell : public std::enable_shared_from_this<Wayvell>,
                               public platform::CLLocationManagerDelegate,
                               public platform::BeaconScannerDelegate,
                               public platform::ScrollViewDelegate {
public:
    static constexpr const char* kNoneUuid = "00000000-0000-0000-0000-000000000000";
    static constexpr const char* kCurrentVersionKey = "WV_CurrentVersion";

    static std::shared_ptr<Wayvell> init();
    // A facade on the spot list shipped in the application's resources ("oskvi_beacon.json").
    static std::shared_ptr<Wayvell> initWithData();
    ~Wayvell() override;

    std::shared_ptr<WayvellDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WayvellDelegate> delegate);
    std::shared_ptr<WayvellMapDelegate> mapDelegate() const;
    void setMapDelegate(std::weak_ptr<WayvellMapDelegate> delegate);

    // --- resources ---
    void checkVersion(int projectIdx);
    // The version request's completion.
    void requestDone(platform::Json answer);
    // Records {"originFilenm", "targetFilenm"} of the version announced last; resets the count.
    platform::Json createDownloadList();
    void downloadResource();
    void setResourceInfo();

    // The steps of a version switch. A test's hook hears each as it completes and, by answering
    // true, stops the switch there as a killed process would.
    enum class SwitchStep { FilesStored = 1, PointerWritten };
    static void setSwitchHookForTesting(std::function<bool(SwitchStep)> stopAfter);

    // --- scanning ---
    void startScan();
    void stopScan();
    bool isThereBeacon() const;
    bool isThereBeaconWithCode(const std::string& code) const;
    void setBeaconManager();

    // --- images ---
    void setCustomImage(const std::optional<std::vector<std::shared_ptr<platform::Image>>>& images);

    // --- built-in screen (presented by the map delegate, which must be a view controller) ---
    void startWayvellUI();
    void startWayvellUIWithInfo(int startIdx, int endIdx, bool startNow);
    void startWayvellUIWithName(const std::string& startName, const std::string& endName, bool startNow);
    void dismissWayvellUI();
    void test();
    void printLog() {}

    // --- map view and positioning ---
    void initMap(int mapId);
    void addMapView(const std::shared_ptr<platform::ViewController>& controller, platform::Rect frame);
    void setMapFrame(platform::Rect frame);
    void changeMap(int mapId);
    void releaseMap();
    std::optional<platform::Json> getMapInfo(int mapId) const;
    platform::Json getMapList() const { return mapList(); }
    platform::Json searchPlace(const std::string& text) const;
    platform::Json getNode(int nodeIdx) const;
    int getMyPosNode() const;
    void setCurrentLocation();
    // A floor image of the Documents folder; none when missing.
    static std::shared_ptr<platform::Image> getOriginalImage(const std::string& fileName);
    void mapTimer();
    void drawMapWithLocation();

    // --- simulated guidance ---
    void startNavi(int startIdx, int endIdx);
    void startNaviFromMyPos(int endIdx);
    void stopNavi();
    void finishNavi(bool arrived);
    void setRotation(bool rotation);
    void setHandicapped(bool handicapped);
    void setSpeed(int step);
    platform::Json getCurrentPath() const { return pathList_; }
    void naviTimer();
    void drawTimer();
    void drawMapWithLoad(const platform::Json& route);
    void drawLoad2(const platform::Json& route);
    void moveOffset();

    // ScrollViewDelegate of the map view
    std::shared_ptr<platform::View> viewForZooming(platform::ScrollView&) override;
    void scrollViewDidZoom(platform::ScrollView& view) override;

    // --- state (read by clients and tests) ---
    std::vector<std::string> uuidList() const;
    platform::Json beaconList() const;
    platform::Json mapList() const;
    platform::Json versionMapList() const;
    std::optional<platform::Json> currentVersion() const;
    int downloadCount() const;
    int projectIdx() const;
    float mapScale() const { return mapScale_; }
    int moveSpeed() const { return moveSpeed_; }
    bool isLibReady() const { return isLibReady_; }
    bool isRotation() const { return isRotation_; }
    bool isHandicapped() const { return isHandicapped_; }
    std::shared_ptr<WVHttpRequest> httpRequest() const { return httpRequest_; }
    std::shared_ptr<platform::CLLocationManager> locationManager() const { return locationMgr_; }
    std::optional<platform::CLLocation> latestLocation() const { return latestLocation_; }
    std::vector<std::shared_ptr<const platform::ScannedBeacon>> scannedDevice() const;
    std::shared_ptr<platform::Image> myImage() const { return myImage_; }
    std::shared_ptr<platform::Image> startImage() const { return startImage_; }
    std::shared_ptr<platform::Image> endImage() const { return endImage_; }
    bool isNaviMode() const { return isNaviMode_; }
    int angle() const { return angle_; }
    int dmCount() const { return dmCount_; }
    int drawCount() const { return drawCount_; }
    int mindistidx() const { return mindistidx_; }
    std::shared_ptr<WVMap> mapInfo() const { return mapInfo_; }
    std::shared_ptr<WVMyPos> myPos() const { return myPos_; }
    std::shared_ptr<WVMyPos> oldPos() const { return oldPos_; }
    std::shared_ptr<platform::ScrollView> mapView() const { return mapView_; }
    std::shared_ptr<platform::ImageView> ivMap() const { return ivMap_; }
    std::shared_ptr<platform::Image> mapImage() const { return mapImage_; }
    std::shared_ptr<WV_MapViewController> mapViewController() const { return mapViewController_; }
    bool hasMapTimer() const;

    // CLLocationManagerDelegate
    void didUpdateLocations(platform::CLLocationManager&, const std::vector<platform::CLLocation>& locations) override;
    // BeaconScannerDelegate
    void beaconScannerDidRangeBeacons(platform::BeaconScanner&,
                                      const std::vector<std::shared_ptr<const platform::ScannedBeacon>>& beacons) override;
    void beaconScannerDidUpdateState(platform::BeaconScanner&, int state) override;

protected:
    Wayvell();

private:
    friend struct DownloadRun;
    void setUpLocation();
    void startScanningSoon();
    // Loads the stored files of the saved version (engine, spot list, map list).
    void loadLocalResources();
    void loadResources(const std::optional<std::string>& versionName);
    void finishDownload(const std::shared_ptr<DownloadRun>& run);
    // Cancels the run's transfers; what it has stored goes with its folder.
    static void endRun(const std::shared_ptr<DownloadRun>& run);
    static void startNextDownload(const std::shared_ptr<DownloadRun>& run);
    static void downloadEnded(const std::shared_ptr<DownloadRun>& run, size_t index, bool stored);
    std::shared_ptr<WV_MapViewController> makeScreen();
    bool screenLoaded() const;
    void feedEngine();
    void setPosition(WVMyPos& pos, const platform::Json& point);
    void addMarker(platform::Point bottomCentre);
    void renderFloorImage();
    static void stopTimer(std::shared_ptr<platform::Timer>& timer);

    mutable std::recursive_mutex lock_;
    std::shared_ptr<platform::BeaconScanner> dm_;
    int dmCount_ = 0;
    int naviCount_ = 0;
    double latestTime_ = 0;
    std::vector<std::shared_ptr<const platform::ScannedBeacon>> scannedDevice_;
    std::shared_ptr<std::vector<std::string>> uuidList_;
    platform::Json mapList_;
    platform::Json beaconList_;
    std::shared_ptr<platform::CLLocationManager> locationMgr_;
    std::optional<platform::CLLocation> latestLocation_;
    float mapScale_ = 0;
    bool isLibReady_ = false;
    bool isRotation_ = false;
    bool isHandicapped_ = false;
    std::optional<platform::Json> currentVersion_;
    platform::Json versionMapList_;
    int moveSpeed_ = 0;
    // Wall milliseconds of the latest match (0: none yet).
    int64_t thereTimeMs_ = 0;
    // Shared with the running download, whose transfers count on their own thread.
    std::shared_ptr<std::atomic<int>> downloadCount_ = std::make_shared<std::atomic<int>>(0);
    int projectIdx_ = 0;
    std::weak_ptr<WayvellDelegate> delegate_;
    std::weak_ptr<WayvellMapDelegate> mapDelegate_;
    std::shared_ptr<WVHttpRequest> httpRequest_;
    // The resource download on its way, if any (main thread).
    std::shared_ptr<DownloadRun> run_;
    std::shared_ptr<platform::Image> myImage_, startImage_, endImage_;

    bool isNaviMode_ = false;
    int angle_ = 0;
    int drawCount_ = 0;
    int mindistidx_ = 0;
    int naviStartIdx_ = 0;
    int naviEndIdx_ = 0;
    std::shared_ptr<platform::Timer> mapTimer_, naviTimer_, drawTimer_;
    std::shared_ptr<WV_MapViewController> mapViewController_;
    std::shared_ptr<WVMap> mapInfo_;
    std::shared_ptr<WVMyPos> myPos_, oldPos_;
    std::shared_ptr<platform::ScrollView> mapView_;
    std::shared_ptr<platform::ImageView> ivMap_;
    std::shared_ptr<platform::Image> mapImage_;
    platform::Json pathList_ = platform::Json::array();
};

}  // namespace wayvell
