#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/beaconscanner/BeaconScanner.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Location.h"
#include "platform/ui/Image.h"
#include "wayfinding-framework/WayvellExport.h"

namespace wayvell {

class WVHttpRequest;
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
    virtual void naviModeDidFinish(const platform::Json& /*info*/) {}
};

// The wayfinding framework's facade: resource version check and download, beacon scanning and
// spot matching. Made and used on the main thread.
class WAYVELL_EXPORT Wayvell : public std::enable_shared_from_this<Wayvell>,
                               public platform::CLLocationManagerDelegate,
                               public platform::BeaconScannerDelegate {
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

    // --- scanning ---
    void startScan();
    void stopScan();
    bool isThereBeacon() const;
    bool isThereBeaconWithCode(const std::string& code) const;
    void setBeaconManager();

    // --- images ---
    void setCustomImage(const std::optional<std::vector<std::shared_ptr<platform::Image>>>& images);

    void printLog() {}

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
    std::shared_ptr<platform::Image> myImage_, startImage_, endImage_;
};

}  // namespace wayvell
