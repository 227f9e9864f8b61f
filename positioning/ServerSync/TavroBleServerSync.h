#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"
#include "positioning/Engine/PresenceDataSink.h"
#include "positioning/Engine/SiteDataSync.h"
#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/SiteRecords.h"
#include "positioning/ServerSync/LogSenders.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"

namespace tavro {


// Keeps a site's data in step with the positioning server: per kind of site data, the
// server's modification date against the stored one, then the saved answer in Documents or
// a fresh download; on failure the saved answer and then the fallback resource. Also sends
// single uploads and owns the two periodic log senders. One per engine.
class TavroBleServerSync : public SiteDataSync, public std::enable_shared_from_this<TavroBleServerSync> {
public:
    // The kinds of site data; the index into the kind table.
    enum class Kind { PresenceBeacon, Node, Contents, BeaconMapping, Map, Chaos, PresenceParam, Geofencing };

    // The engine is held weakly: parsers that run after it is gone hand nothing over.
    static std::shared_ptr<TavroBleServerSync> create(std::weak_ptr<PresenceDataSink> engine = {},
                                                      const Text& deviceId = std::nullopt);
    // For an engine that is not shared: it must outlive the sync's exchanges.
    static std::shared_ptr<TavroBleServerSync> createUnowned(PresenceDataSink& engine, const Text& deviceId);
    ~TavroBleServerSync() override;

    // --- The engine's view (SiteDataSync) ---
    void setLastModifiedURL(const std::string& url) override { setLastModifiedURL(Text(url)); }
    void setMapInfoURL(const std::string& url) override { setMapInfoURL(Text(url)); }
    void setChaosInfoURL(const std::string& url) override { setChaosInfoURL(Text(url)); }
    void setPresenceBeaconInfoURL(const std::string& url) override { setPresenceBeaconInfoURL(Text(url)); }
    void setNodeInfoURL(const std::string& url) override { setNodeInfoURL(Text(url)); }
    void setGeofenceInfoURL(const std::string& url) override { setGeofenceInfoURL(Text(url)); }
    void setBeaconInfoURL(const std::string& url) override { setBeaconInfoURL(Text(url)); }
    void setContentInfoURL(const std::string& url) override { setContentInfoURL(Text(url)); }
    void setLocationSendURL(const std::string& url) override { setLocationSendURL(Text(url)); }
    void setTrackingFenceContentURL(const std::string& url) override { setTrackingFenceContentURL(Text(url)); }
    void setTrackingWBIOURL(const std::string& url) override { setTrackingWBIOURL(Text(url)); }
    void setPresenceParameterInfoURL(const std::string& url) override { setPresenceParameterInfoURL(Text(url)); }
    void checkServerLastModified(const std::string& uuid, int which) override {
        checkServerLastModified(Text(uuid), static_cast<int64_t>(which));
    }
    void loadPresenceBeaconInfo(const std::string& uuid) override { loadPresenceBeaconInfo(Text(uuid)); }
    void loadNodeInfo(const std::string& uuid) override { loadNodeInfo(Text(uuid)); }
    void loadGeofenceInfo(const std::string& uuid) override { loadGeofenceInfo(Text(uuid)); }
    void loadPresenceBeaconInfoFromFile(const std::string& path, const std::string& uuid) override {
        loadPresenceBeaconInfoFromFile(Text(uuid), Text(path));
    }
    void loadNodeInfoFromFile(const std::string& path, const std::string& uuid) override {
        loadNodeInfoFromFile(Text(uuid), Text(path));
    }
    void sendLocation(const std::string& uuid, const Pos& pos, int64_t floor, int64_t nodeIdx,
                      const std::optional<GeofenceInfo>& geofence) override {
        sendLocation(Text(uuid), std::optional<Pos>(pos), std::optional<int64_t>(floor), std::optional<int64_t>(nodeIdx),
                     geofence ? &*geofence : nullptr);
    }
    void sendGeofenceInfo(const std::string& uuid, int64_t fcNum, const std::string& evtType, int64_t conNum,
                          int64_t floor) override {
        sendGeofenceInfo(Text(uuid), std::optional<int64_t>(fcNum), Text(evtType), std::optional<int64_t>(conNum),
                         std::optional<int64_t>(floor));
    }
    void sendInOutInfo(const std::string& uuid, const std::string& intType) override {
        sendInOutInfo(Text(uuid), Text(intType));
    }

    // --- Settings: a none text leaves the field as it was ---
    void setPresenceParameterInfoURL(const Text& url);
    void setPresenceBeaconInfoURL(const Text& url);
    void setNodeInfoURL(const Text& url);
    void setGeofenceInfoURL(const Text& url);
    void setLastModifiedURL(const Text& url);
    void setMapInfoURL(const Text& url);
    void setChaosInfoURL(const Text& url);
    void setTrackingFenceContentURL(const Text& url);
    void setTrackingWBIOURL(const Text& url);
    void setLocationSendURL(const Text& url);
    void setBeaconInfoURL(const Text& url);
    void setContentInfoURL(const Text& url);
    std::string getPresenceParameterInfoURL() const;
    std::string getPresenceBeaconInfoURL() const;
    std::string getNodeInfoURL() const;
    std::string getGeofenceInfoURL() const;
    std::string getLastModifiedURL() const;
    std::string getMapInfoURL() const;
    std::string getChaosInfoURL() const;
    std::string getTrackingFenceContentURL() const;
    std::string getTrackingWBIOURL() const;
    std::string getLocationSendURL() const;
    std::string getBeaconInfoURL() const;
    std::string getContentInfoURL() const;

    void setDeviceId(const Text& deviceId);
    void setSyncCompletedListener(std::shared_ptr<BeaconUpdateListenerDelegate> listener) override;
    // Kept; the sync tells it nothing.
    void setDataLoadCompletedListener(StatusListenerDelegate* listener) override;
    void setTrackingFenceContentOn(bool on);
    void setUploadLocationToServer(bool on);
    void setEngine(std::weak_ptr<PresenceDataSink> engine);

    // --- Checks and loads (main thread) ---
    void checkServerLastModified(const Text& uuid, int64_t which);
    void loadPresenceBeaconInfo(const Text& uuid);
    void loadNodeInfo(const Text& uuid);
    void loadContentsInfo(const Text& uuid);
    void loadBeaconMappingInfo(const Text& uuid);
    void loadMapInfo(const Text& uuid);
    void loadChaosInfo(const Text& uuid);
    void loadPresenceParamInfo(const Text& uuid);
    void loadGeofenceInfo(const Text& uuid);

    // Cache checks: NO without a date or a site UUID; YES once the next step is queued.
    bool checkServerPresenceBeaconUpdate(const Text& date, const Text& uuid);
    bool checkServerNodeUpdate(const Text& date, const Text& uuid);
    bool checkServerContentsUpdate(const Text& date, const Text& uuid);
    bool checkServerBeaconMappingUpdate(const Text& date, const Text& uuid);
    bool checkServerChaosUpdate(const Text& date, const Text& uuid);
    bool checkServerPresenceParamUpdate(const Text& date, const Text& uuid);
    bool checkServerGeofencingUpdate(const Text& date, const Text& uuid);

    // File loads: the saved answer, else the fallback resource of "TavroBleMap.bundle".
    void loadPresenceBeaconInfoFromFile(const Text& uuid, const Text& path);
    void loadNodeInfoFromFile(const Text& uuid, const Text& path);
    void loadContentsInfoFromFile(const Text& uuid, const Text& path);
    void loadBeaconMappingInfoFromFile(const Text& uuid, const Text& path);
    void loadChaosInfoFromFile(const Text& uuid, const Text& path);
    void loadPresenceParamInfoFromFile(const Text& uuid, const Text& path);
    void loadGeofenceInfoFromFile(const Text& uuid, const Text& path);

    // Error handler of checks and downloads (main thread).
    void serverErrorHandle(int64_t type, const Text& uid);
    // One floor-image exchange of the current round has ended (stored or not).
    void notifyMapDownload(const Answer& ignored, const Text& uid);
    // The site UUID as it goes into URLs and file names: none (logged) when it holds
    // anything but hexadecimal digits and "-".
    Text getId(const Text& uuid) const;
    static std::string getRequestTypeString(int64_t type);
    // Stops every registered exchange and file parse.
    void stopAllServerSync() override;

    // --- Uploads ---
    void sendLocation(const Text& uuid, const std::optional<Pos>& pos, const std::optional<int64_t>& floor,
                      const std::optional<int64_t>& nodeIdx, const GeofenceInfo* geofenceInfo);
    void sendGeofenceInfo(const Text& uuid, const std::optional<int64_t>& fcNum, const Text& evtType,
                          const std::optional<int64_t>& conNum, const std::optional<int64_t>& floor);
    void sendInOutInfo(const Text& uuid, const Text& intType);
    platform::Json makeLocationSenderRequest(const Text& uuid, const std::optional<Pos>& pos,
                                             const std::optional<int64_t>& floor,
                                             const std::optional<int64_t>& nodeIdx,
                                             const GeofenceInfo* geofenceInfo) const;
    platform::Json makeGeofenceInfoSendRequest(const Text& uuid, const std::optional<int64_t>& fcNum,
                                               const Text& evtType, const std::optional<int64_t>& conNum,
                                               const std::optional<int64_t>& floor) const;
    platform::Json makeInOutInfoSendRequest(const Text& uuid, const Text& intType) const;

    // --- Parsers (operation threads): (answer, site UUID) ---
    bool parseResponseData(const Answer& answer, const Text& uid);
    void parseServerNodeLastMidified(const Answer& answer, const Text& uid);
    void parseServerPresenceBeaconLastMidified(const Answer& answer, const Text& uid);
    void parseServerContentsLastMidified(const Answer& answer, const Text& uid);
    void parseServerBeaconLastMidified(const Answer& answer, const Text& uid);
    void parseServerMapLastModified(const Answer& answer, const Text& uid);
    void parseChaosLastModified(const Answer& answer, const Text& uid);
    void parseServerGeofencingLastMidified(const Answer& answer, const Text& uid);
    void parseServerPresenceParamLastMidified(const Answer& answer, const Text& uid);
    void parseServerLastModifiedAll(const Answer& answer, const Text& uid);
    void parsePresenceBeaconData(const Answer& answer, const Text& uid);
    void parseChaosData(const Answer& answer, const Text& uid);
    void parseNodeData(const Answer& answer, const Text& uid);
    void parsePresenceParamData(const Answer& answer, const Text& uid);
    // Contents → the engine; beacon mapping → the content provider's three tables; floor
    // information → one image download per floor whose stored date differs from the pending
    // floor-map date; geofences → the engine's per-floor geofence map. Each replaces its
    // receiver's tables whole; an unreadable answer changes nothing and is logged.
    virtual void parseContentsData(const Answer& answer, const Text& uid);
    virtual void parseBeaconMappingData(const Answer& answer, const Text& uid);
    virtual void parseMapData(const Answer& answer, const Text& uid);
    virtual void parseGeofenceData(const Answer& answer, const Text& uid);
    // None unless the object is a JSON object, the UUID is set and major and minor are both
    // non-zero.
    static std::shared_ptr<CodeAction> parseCodeActionInfo(const platform::Json* object, const Text& uuid,
                                                           int64_t major, int64_t minor);
    static std::shared_ptr<ContentsMappingInfo> parseContentsMappingInfo(const platform::Json* object,
                                                                         const Text& uuid, int64_t major,
                                                                         int64_t minor);
    // None for anything but a JSON object.
    static std::shared_ptr<GeofenceInfo> parseGeofenceInfoFromDic(const platform::Json* object);
    static std::shared_ptr<GeofenceContent> parseGeofenceContentFromDic(const platform::Json* object);

    using GraphMap = std::map<int64_t, std::shared_ptr<Graph>>;
    using EdgePairs = std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>>;
    static std::shared_ptr<Graph> getFloorGraph(int64_t floor, GraphMap& graphMap);
    static std::vector<std::pair<int64_t, int64_t>>* getFloorEdgeList(int64_t floor, EdgePairs* pairsMap);
    static void addFloorEdgeToList(int64_t floor, std::pair<int64_t, int64_t> pair, EdgePairs& pairsMap);

    // Pending modification dates (none: not pending).
    Text pendingDate(Kind kind) const;
    void setPendingDate(Kind kind, const Text& date);
    // Floor-image counters: downloads started in the current round, and those ended.
    // Setting the count starts a new round.
    void setMapImageCount(int32_t expected);
    std::pair<int32_t, int32_t> mapImageCounts() const;

    std::shared_ptr<LocationLogSender> locationLogSender() const { return mLocationLogSender; }
    std::shared_ptr<GeofenceLogSender> geofenceLogSender() const { return mGeofenceLogSender; }

    // A text that is wholly a number, read as one; none otherwise.
    static std::optional<double> numericDate(const std::string& text);
    // Whether a stored date matches the server's: as numbers when both are wholly numbers,
    // else as exact texts.
    static bool sameDate(const std::string& stored, const std::string& server);

protected:
    TavroBleServerSync();

private:
    // One row of the kind table: where a kind is fetched, how it is checked and cached, and
    // the names its log lines use.
    struct KindInfo {
        std::string TavroBleServerSync::*urlField;
        int downloadType;
        int checkCode;
        int checkType;
        std::string word;
        std::string prefix;
        std::string suffix;
        std::string resource;
        void (TavroBleServerSync::*parser)(const Answer&, const Text&);
        void (TavroBleServerSync::*dateParser)(const Answer&, const Text&);
        std::string loadName;     // "loadNodeInfo"
        std::string pendingName;  // "modDate_Node"
        std::string savedName;    // "savedModDate_Node"
        bool hasErrorHandler;
    };
    static const KindInfo& info(Kind kind);
    std::string url(std::string TavroBleServerSync::*field) const;
    void setUrl(std::string TavroBleServerSync::*field, const Text& url);

    void download(Kind kind, const Text& uuid);
    bool checkUpdate(Kind kind, const Text& date, const Text& uuid);
    void loadFromFile(Kind kind, const Text& uuid, const Text& path);
    void parseLastModified(Kind kind, const Answer& answer, const Text& uid);
    void runNextStep(Kind kind, const Text& uid);
    void storePendingDate(Kind kind, const Text& uid, const std::string& logPattern);
    ParseCallback parserOf(Kind kind);
    ParseCallback bind(void (TavroBleServerSync::*parser)(const Answer&, const Text&));
    ErrorHandler errorHandler();
    void startWorker(const std::shared_ptr<ServerConnectionWorker>& worker);
    void post(int64_t type, const std::string& url, const platform::Json& body, bool parseAnswer);
    std::shared_ptr<PresenceDataSink> engine() const;
    struct FloorImage {
        int64_t floor;
        std::string url;
        std::string file;
        std::string key;
        std::string dateKey;
    };
    // Main thread: one round of floor-image downloads.
    void startFloorImageDownloads(const std::vector<FloorImage>& images, const std::string& uid);
    void floorImageEnded(uint64_t round);
    std::shared_ptr<BeaconUpdateListenerDelegate> updateListener() const;

    mutable std::mutex mutex_;
    std::string PRESENCE_BEACON_INFO_HOSTURL;
    std::string NODE_INFO_HOSTURL;
    std::string GEOFENCE_INFO_HOSTURL;
    std::string LAST_MODIFIED_HOSTURL;
    std::string MAP_INFO_HOSTURL;
    std::string CONTENT_INFO_HOSTURL;
    std::string BEACON_INFO_HOSTURL;
    std::string CHAOS_INFO_HOSTURL;
    std::string PRESENCEPARAM_INFO_HOSTURL;
    std::string GEOFENCE_INFO_SEND_HOSTURL;
    std::string LOCATION_SEND_HOSTURL;
    std::string INOUT_SEND_HOSTURL;
    std::weak_ptr<PresenceDataSink> mPresenceMon;
    PresenceDataSink* unownedEngine_ = nullptr;
    Text mDeviceInfo;
    std::map<Kind, std::string> pending_;
    std::shared_ptr<BeaconUpdateListenerDelegate> mBeaconUpdateListenerDelegate;
    StatusListenerDelegate* mDataLoadListenerDelegate = nullptr;
    std::vector<std::weak_ptr<ServerConnectionWorker>> mWorkers;
    std::vector<std::weak_ptr<LoadFromFileWorker>> mFileWorkers;
    std::shared_ptr<GeofenceLogSender> mGeofenceLogSender;
    std::shared_ptr<LocationLogSender> mLocationLogSender;
    int32_t mMapImgCount = 0;
    int32_t mDownloadedMapImgCount = 0;
    // Exchanges of an earlier round count for nothing; a round reports at most once.
    uint64_t mMapRound = 0;
    bool mMapReported = false;
};

}  // namespace tavro
