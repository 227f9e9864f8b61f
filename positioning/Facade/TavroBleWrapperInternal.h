#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/Facade/MapScreenLoader.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/PresenceRecords.h"

namespace tavro {

class TavroPresenceMonService;

// The positioning library's single entry point for its host: it owns the engine and the
// map-screen loader and forwards every operation to one of them; beyond building the
// server endpoints it keeps no state and decides nothing. Main thread only.
class TavroBleWrapperInternal {
public:
    // The endpoint paths, in the order the engine's setters are called.
    static const std::vector<std::string>& endpointPaths();
    // Edition setting naming the library vendor's staging server base, used only by the
    // tuned start.
    static constexpr const char* kStagingBaseSetting = "tavroStagingBase";
    static constexpr const char* kDefaultStagingBase = "https://stage.tavro.example:8401";

    static TavroBleWrapperInternal& sharedInstance();
    // The next sharedInstance() makes a new facade (tests).
    static void resetSharedInstanceForTesting();

    // A facade on the given engine parts and map-screen loader (none: the installed one).
    explicit TavroBleWrapperInternal(const EngineParts& parts = EngineParts::installed(),
                                     std::shared_ptr<MapScreenLoader> loader = nullptr);
    ~TavroBleWrapperInternal();
    TavroBleWrapperInternal(const TavroBleWrapperInternal&) = delete;
    TavroBleWrapperInternal& operator=(const TavroBleWrapperInternal&) = delete;

    std::shared_ptr<TavroPresenceMonService> presenceMonSvc;
    std::shared_ptr<MapScreenLoader> tavroBleMap;

    // --- Life cycle and site ---
    // Each endpoint is the base immediately followed by its path (no separator added).
    void setConfigInfoUrls(const std::string& base);
    void setInitConfigInfoUrls();
    void startPresenceService();
    void stopPresenceService();
    // The tuned start on the vendor's staging server.
    void startPresenceService(const std::string& uuid, int64_t floor);
    void stopPresenceService(const std::string& uuid);
    // The site, then its floor (also when the floor is the one already set).
    void changeBranch(const std::string& uuid, int64_t floor);
    void changeFloor(int64_t floor);
    void registerBranchUUIDs(const std::vector<std::string>& uuids);
    std::optional<std::string> findNearestBranchUUID();
    void runNextApprovalStep();

    // --- Delegates (none clears the slot) ---
    void setLocationListenerDelegate(std::shared_ptr<LocationListenerDelegate> delegate);
    void setInOutDelegate(std::shared_ptr<InOutDelegate> delegate);
    void setFloorDetectedDelegate(std::shared_ptr<FloorDetectedDelegate> delegate);
    void setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate);
    void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate);
    void setStatusListenerDelegate(std::shared_ptr<StatusListenerDelegate> delegate);

    // --- Service settings and queries ---
    void setEnableAdService(bool on);
    void setCouponNotiTerm(int32_t term);
    void setWelcomeTerm(int32_t term);
    void setWelcomeByeStayTerm(int32_t term);
    void setParkingNotiTerm(int32_t term);
    void setPhoneNumber(const std::string& number);
    void setSdkTestMode(bool on);
    void setDistinguishEsUpNDown(bool on);
    bool IsThereBeacon();
    std::optional<std::string> getCurrentAreaName();
    AreaInfo getCurrentAreaInfo();
    std::optional<GeofenceInfo> getCurrentGeofenceInfo();

    // --- Map screen (forwarded to the loader) ---
    void setStoryboardName(const std::optional<std::string>& name);
    std::shared_ptr<platform::ViewController> getMapViewController();
    void provideAPIKey(const std::optional<std::string>& key);
    // Hands this facade's engine to the loader.
    void setCurrentPresenceService();
    void setMapType(const std::optional<std::string>& type);
    void setTitleInfo(const std::optional<std::string>& title);
    void setNaviInfo(const std::optional<std::string>& navi_start, const std::optional<std::string>& navi_dest);
    void setNaviFloor(int64_t floor);
    void setNaviPathStrokeWidth(double width);
    void setAutoMoveDelay(double delay);
    void setAutoRotation(bool on);
    void setNaviTitleColor(const MapScreenLoader::Colour& background, const MapScreenLoader::Colour& text);
    void setNaviBtnNormalColor(const MapScreenLoader::Colour& background, const MapScreenLoader::Colour& text);
    void setNaviBtnHighlightedColor(const MapScreenLoader::Colour& background, const MapScreenLoader::Colour& text);
    void setPopupTitleText(const std::optional<std::string>& text);
    void setPopupBgColor(const MapScreenLoader::Colour& colour);
    void setPopupMsgTxtColor(const MapScreenLoader::Colour& colour);
    void setPopupTitleTxtColor(const MapScreenLoader::Colour& colour);
    void setPopupTitleBgColor(const MapScreenLoader::Colour& colour);
    void setPopupBtnNormalColor(const MapScreenLoader::Colour& background, const MapScreenLoader::Colour& text);
    void setPopupBtnHighlightedColor(const MapScreenLoader::Colour& background, const MapScreenLoader::Colour& text);
    void setFloorBtnBgColor(const MapScreenLoader::Colour& colour);
    void setLocationInfo(const std::optional<std::string>& siteCode);
    void setParkingOption(int64_t option);
    void setShowGeofenceToast(bool on);
};

}  // namespace tavro
