/*
 * Keeps eight kinds of site data in step with a server and uploads location, geofence and in/out
 * reports. A per-kind table drives the work: it supplies addresses, request types, file names and
 * parsers, so one date check, one download and one file load serve the kinds. checkUpdate compares
 * a server date with the stored one and then either reads the saved file or downloads; a failed
 * request can also end in the saved file. Exchanges run in workers whose callbacks hold the sync,
 * while the sync lists those workers weakly. Settings, pending dates and the floor image tally are
 * shared between threads under mutex_.
 */
#include "positioning/ServerSync/TavroBleServerSync.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

// Looks up the fixed row for a kind. The row is picked by the numeric value of the enum, so rows
// must stand in enum order and a new kind needs both a row here and an entry in kAllKinds. The
// language makes the first initialisation of the local static thread-safe, and the table is const
// afterwards, so readers need no lock. References to a row stay valid for the life of the program.
const TavroBleServerSync::KindInfo& TavroBleServerSync::info(Kind kind) {
    using S = TavroBleServerSync;
    // Never destroyed: parse threads read it, and one may still run while the program ends.
    static const auto& table = *new std::array<KindInfo, 8>{{
        {&S::PRESENCE_BEACON_INFO_HOSTURL, 1, 2, 23, "BEACON", ServerConfig::PRESENCE_BEACON_PREFIX(),
         ServerConfig::PRESENCE_BEACON_FILE_SUFFIX(), "_presence_beacon_info", &S::parsePresenceBeaconData,
         &S::parseServerPresenceBeaconLastMidified, "loadPresenceBeaconInfo", "mModDate_PresenceBeacon",
         "savedModDate_PresenceBeacon", true},
        {&S::NODE_INFO_HOSTURL, 3, 1, 22, "NODE", ServerConfig::NODE_PREFIX(), ServerConfig::NODE_FILE_SUFFIX(),
         "_route_info", &S::parseNodeData, &S::parseServerNodeLastMidified, "loadNodeInfo", "modDate_Node",
         "savedModDate_Node", true},
        {&S::CONTENT_INFO_HOSTURL, 10, 3, 24, "CONTENTS", ServerConfig::CONTENTS_PREFIX(),
         ServerConfig::CONTENT_FILE_SUFFIX(), "_contents_info", &S::parseContentsData,
         &S::parseServerContentsLastMidified, "loadContentsInfo", "mModDate_Contents", "savedModDate_Contents", true},
        {&S::BEACON_INFO_HOSTURL, 11, 4, 21, "BEACON", ServerConfig::BEACON_PREFIX(), ServerConfig::BEACON_FILE_SUFFIX(),
         "_beacon_info", &S::parseBeaconMappingData, &S::parseServerBeaconLastMidified, "loadBeaconMappingInfo",
         "mModDate_Beacon", "savedModDate_Beacon", true},
        {&S::MAP_INFO_HOSTURL, 14, 5, 25, "FLOOR", ServerConfig::MAP_PREFIX(), ServerConfig::MAP_FILE_SUFFIX(), "",
         &S::parseMapData, &S::parseServerMapLastModified, "loadMapInfo", "mModDate_Map", "", false},
        {&S::CHAOS_INFO_HOSTURL, 16, 6, 26, "CHAOS", ServerConfig::CHAOS_PREFIX(), ServerConfig::CHAOS_FILE_SUFFIX(),
         "_chaos_info", &S::parseChaosData, &S::parseChaosLastModified, "loadChaosInfo", "mModDate_Chaos",
         "savedModDate_Chaos", true},
        {&S::PRESENCEPARAM_INFO_HOSTURL, 6, 7, 27, "SDKPARAM", ServerConfig::PRESENCEPARAM_PREFIX(),
         ServerConfig::PRESENCEPARM_FILE_SUFFIX(), "_presence_param_info", &S::parsePresenceParamData,
         &S::parseServerPresenceParamLastMidified, "loadPresenceParamInfo", "mModDate_PresenceParam",
         "savedModDate_PresenceParam", true},
        {&S::GEOFENCE_INFO_HOSTURL, 4, 8, 28, "GEOFENCING", ServerConfig::GEOFENCING_PREFIX(),
         ServerConfig::GEOFENCING_FILE_SUFFIX(), "_geofencing_info", &S::parseGeofenceData,
         &S::parseServerGeofencingLastMidified, "loadGeofenceInfo", "mModDate_Geofencing", "savedModDate_Geofencing",
         true},
    }};
    // There is no range check: a value outside 0 to 7, cast to Kind, would read past the table.
    return table[static_cast<size_t>(kind)];
}

namespace {
// Searched in order when a check code or request type has to be turned back into a kind, and the
// first match wins. A kind missing from this list could still be downloaded by name but would
// never be found by its code.
constexpr TavroBleServerSync::Kind kAllKinds[] = {
    TavroBleServerSync::Kind::PresenceBeacon, TavroBleServerSync::Kind::Node,
    TavroBleServerSync::Kind::Contents,       TavroBleServerSync::Kind::BeaconMapping,
    TavroBleServerSync::Kind::Map,            TavroBleServerSync::Kind::Chaos,
    TavroBleServerSync::Kind::PresenceParam,  TavroBleServerSync::Kind::Geofencing};
}  // namespace

// Starts every address from PresenceConfig; the setters may replace them later. Both log senders
// are created here because setDeviceId, which the factories call straight after construction, uses
// them without a null check.
TavroBleServerSync::TavroBleServerSync()
    : PRESENCE_BEACON_INFO_HOSTURL(PresenceConfig::PRESENCE_BEACON_INFO_HOSTURL()),
      NODE_INFO_HOSTURL(PresenceConfig::NODE_INFO_HOSTURL()),
      GEOFENCE_INFO_HOSTURL(PresenceConfig::GEOFENCE_INFO_HOSTURL()),
      LAST_MODIFIED_HOSTURL(PresenceConfig::LAST_MODIFIED_HOSTURL()),
      MAP_INFO_HOSTURL(PresenceConfig::MAP_INFO_HOSTURL()),
      CONTENT_INFO_HOSTURL(PresenceConfig::CONTENT_INFO_HOSTURL()),
      BEACON_INFO_HOSTURL(PresenceConfig::BEACON_INFO_HOSTURL()),
      CHAOS_INFO_HOSTURL(PresenceConfig::CHAOS_INFO_HOSTURL()),
      PRESENCEPARAM_INFO_HOSTURL(PresenceConfig::PRESENCEPARAM_INFO_HOSTURL()),
      GEOFENCE_INFO_SEND_HOSTURL(PresenceConfig::GEOFENCE_INFO_SEND_HOSTURL()),
      LOCATION_SEND_HOSTURL(PresenceConfig::LOCATION_SEND_HOSTURL()),
      INOUT_SEND_HOSTURL(PresenceConfig::INOUT_SEND_HOSTURL()),
      mGeofenceLogSender(GeofenceLogSender::create()),
      mLocationLogSender(LocationLogSender::create()) {}

TavroBleServerSync::~TavroBleServerSync() = default;

// The sync has to be owned by a shared_ptr from the start: bind, errorHandler and checkUpdate call
// shared_from_this, which throws on an object that no shared_ptr owns. The engine is held weakly,
// so the sync does not keep it alive.
std::shared_ptr<TavroBleServerSync> TavroBleServerSync::create(std::weak_ptr<PresenceDataSink> engine,
                                                               const Text& deviceId) {
    std::shared_ptr<TavroBleServerSync> sync(new TavroBleServerSync());
    sync->mPresenceMon = std::move(engine);
    sync->setDeviceId(deviceId);
    return sync;
}

// For an engine that no shared_ptr owns. Only its address is kept, so the engine must outlive its
// use by this sync, or be replaced through setEngine first.
std::shared_ptr<TavroBleServerSync> TavroBleServerSync::createUnowned(PresenceDataSink& engine, const Text& deviceId) {
    std::shared_ptr<TavroBleServerSync> sync(new TavroBleServerSync());
    sync->unownedEngine_ = &engine;
    sync->setDeviceId(deviceId);
    return sync;
}

// --- Settings ---

std::string TavroBleServerSync::url(std::string TavroBleServerSync::*field) const {
    // The copy is made under the lock, so a setter on another thread cannot change the string
    // while it is being read. Returning a reference would lose that protection.
    std::lock_guard lock(mutex_);
    return this->*field;
}

void TavroBleServerSync::setUrl(std::string TavroBleServerSync::*field, const Text& url) {
    // A null address leaves the current one in place. An empty string is a value and is stored,
    // and for the location address it makes sendLocation do nothing.
    if (!url) return;
    std::lock_guard lock(mutex_);
    this->*field = *url;
}

// These setters affect requests built afterwards; an exchange already started keeps the address it
// was created with. Two of them are easily confused: setPresenceBeaconInfoURL serves
// Kind::PresenceBeacon, while setBeaconInfoURL serves Kind::BeaconMapping.
void TavroBleServerSync::setPresenceParameterInfoURL(const Text& u) { setUrl(&TavroBleServerSync::PRESENCEPARAM_INFO_HOSTURL, u); }
void TavroBleServerSync::setPresenceBeaconInfoURL(const Text& u) { setUrl(&TavroBleServerSync::PRESENCE_BEACON_INFO_HOSTURL, u); }
void TavroBleServerSync::setNodeInfoURL(const Text& u) { setUrl(&TavroBleServerSync::NODE_INFO_HOSTURL, u); }
void TavroBleServerSync::setGeofenceInfoURL(const Text& u) { setUrl(&TavroBleServerSync::GEOFENCE_INFO_HOSTURL, u); }
void TavroBleServerSync::setLastModifiedURL(const Text& u) { setUrl(&TavroBleServerSync::LAST_MODIFIED_HOSTURL, u); }
void TavroBleServerSync::setMapInfoURL(const Text& u) { setUrl(&TavroBleServerSync::MAP_INFO_HOSTURL, u); }
void TavroBleServerSync::setChaosInfoURL(const Text& u) { setUrl(&TavroBleServerSync::CHAOS_INFO_HOSTURL, u); }
// This address is where sendGeofenceInfo posts, whereas setGeofenceInfoURL sets where geofence
// data is downloaded from.
void TavroBleServerSync::setTrackingFenceContentURL(const Text& u) { setUrl(&TavroBleServerSync::GEOFENCE_INFO_SEND_HOSTURL, u); }
void TavroBleServerSync::setTrackingWBIOURL(const Text& u) { setUrl(&TavroBleServerSync::INOUT_SEND_HOSTURL, u); }
void TavroBleServerSync::setLocationSendURL(const Text& u) { setUrl(&TavroBleServerSync::LOCATION_SEND_HOSTURL, u); }
void TavroBleServerSync::setBeaconInfoURL(const Text& u) { setUrl(&TavroBleServerSync::BEACON_INFO_HOSTURL, u); }
void TavroBleServerSync::setContentInfoURL(const Text& u) { setUrl(&TavroBleServerSync::CONTENT_INFO_HOSTURL, u); }
std::string TavroBleServerSync::getPresenceParameterInfoURL() const { return url(&TavroBleServerSync::PRESENCEPARAM_INFO_HOSTURL); }
std::string TavroBleServerSync::getPresenceBeaconInfoURL() const { return url(&TavroBleServerSync::PRESENCE_BEACON_INFO_HOSTURL); }
std::string TavroBleServerSync::getNodeInfoURL() const { return url(&TavroBleServerSync::NODE_INFO_HOSTURL); }
std::string TavroBleServerSync::getGeofenceInfoURL() const { return url(&TavroBleServerSync::GEOFENCE_INFO_HOSTURL); }
std::string TavroBleServerSync::getLastModifiedURL() const { return url(&TavroBleServerSync::LAST_MODIFIED_HOSTURL); }
std::string TavroBleServerSync::getMapInfoURL() const { return url(&TavroBleServerSync::MAP_INFO_HOSTURL); }
std::string TavroBleServerSync::getChaosInfoURL() const { return url(&TavroBleServerSync::CHAOS_INFO_HOSTURL); }
std::string TavroBleServerSync::getTrackingFenceContentURL() const { return url(&TavroBleServerSync::GEOFENCE_INFO_SEND_HOSTURL); }
std::string TavroBleServerSync::getTrackingWBIOURL() const { return url(&TavroBleServerSync::INOUT_SEND_HOSTURL); }
std::string TavroBleServerSync::getLocationSendURL() const { return url(&TavroBleServerSync::LOCATION_SEND_HOSTURL); }
std::string TavroBleServerSync::getBeaconInfoURL() const { return url(&TavroBleServerSync::BEACON_INFO_HOSTURL); }
std::string TavroBleServerSync::getContentInfoURL() const { return url(&TavroBleServerSync::CONTENT_INFO_HOSTURL); }

// Three places hold the id: this object, for the upload bodies it builds, and the two log senders.
// They must be changed together. A null id clears the local one, and later bodies then carry no
// device entry.
void TavroBleServerSync::setDeviceId(const Text& deviceId) {
    {
        std::lock_guard lock(mutex_);
        mDeviceInfo = deviceId;
    }
    // The senders are called after mutex_ is released, so no call into another object is made
    // while it is held.
    mLocationLogSender->setDeviceId(deviceId);
    mGeofenceLogSender->setDeviceId(deviceId);
}

void TavroBleServerSync::setSyncCompletedListener(std::shared_ptr<BeaconUpdateListenerDelegate> listener) {
    std::lock_guard lock(mutex_);
    mBeaconUpdateListenerDelegate = std::move(listener);
}

void TavroBleServerSync::setDataLoadCompletedListener(StatusListenerDelegate* listener) {
    std::lock_guard lock(mutex_);
    // Kept as a plain pointer with no ownership, unlike the sync-completed listener above. The
    // caller must keep the object alive while it is set, or pass null before destroying it.
    mDataLoadListenerDelegate = listener;
}

// The two switches act on the log senders alone. sendLocation and sendGeofenceInfo do not consult
// them.
void TavroBleServerSync::setTrackingFenceContentOn(bool on) { mGeofenceLogSender->setLogEnable(on); }
void TavroBleServerSync::setUploadLocationToServer(bool on) { mLocationLogSender->setLogEnable(on); }

void TavroBleServerSync::setEngine(std::weak_ptr<PresenceDataSink> engine) {
    std::lock_guard lock(mutex_);
    mPresenceMon = std::move(engine);
    // engine() prefers the unowned pointer, so leaving it set would hide the engine just given.
    unownedEngine_ = nullptr;
}

// Gives callers one type for both ways of holding the engine. The result is null once a weakly
// held engine is gone, so it must be tested before use.
std::shared_ptr<PresenceDataSink> TavroBleServerSync::engine() const {
    std::lock_guard lock(mutex_);
    // Aliasing an empty shared_ptr yields a non-null pointer with no control block: releasing it
    // deletes nothing, and holding it does not prolong the engine's life.
    if (unownedEngine_) return std::shared_ptr<PresenceDataSink>(std::shared_ptr<PresenceDataSink>(), unownedEngine_);
    return mPresenceMon.lock();
}

// Null means that no date is pending for the kind, which differs from a pending date that is an
// empty string.
Text TavroBleServerSync::pendingDate(Kind kind) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(kind);
    return it == pending_.end() ? Text() : Text(it->second);
}

// A null date removes the entry. That is how checkUpdate and serverErrorHandle mark that the file
// about to be parsed brings no new server date.
void TavroBleServerSync::setPendingDate(Kind kind, const Text& date) {
    std::lock_guard lock(mutex_);
    if (date) {
        pending_[kind] = *date;
    } else {
        pending_.erase(kind);
    }
}

// Opens a new round of floor images. Raising the round number makes late endings from the previous
// round count for nothing, since floorImageEnded compares the number it was given with the current
// one. With an expected count of 0, no completion is reported for the round.
void TavroBleServerSync::setMapImageCount(int32_t expected) {
    std::lock_guard lock(mutex_);
    ++mMapRound;
    mMapImgCount = expected;
    mDownloadedMapImgCount = 0;
    mMapReported = false;
}

// Returns expected and ended counts in that order. Both are read under one lock, so they belong to
// the same round.
std::pair<int32_t, int32_t> TavroBleServerSync::mapImageCounts() const {
    std::lock_guard lock(mutex_);
    return {mMapImgCount, mDownloadedMapImgCount};
}

// Turns a uuid into the form used both in request addresses and in file names. Callers treat a
// null result as a reason to stop or to skip the saved file. Stored dates, in contrast, are keyed
// by the uuid as given.
Text TavroBleServerSync::getId(const Text& uuid) const {
    if (!uuid) return std::nullopt;
    return Util::siteUuidForFileName(*uuid);
}

std::string TavroBleServerSync::getRequestTypeString(int64_t type) { return requestTypeName(type); }

// Walks the text once with i and accepts it only if the walk reaches the end. For "1.5E2" it
// counts two digits, takes the exponent, ends at index 5, the length, and returns 150. The casts
// to unsigned char are needed because isspace and isdigit are undefined for negative char values.
std::optional<double> TavroBleServerSync::numericDate(const std::string& text) {
    // A number as the platform reads one, and nothing after it: blanks, a sign, digits with
    // at most one point, an exponent; no hexadecimal, no "inf" or "nan".
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." or a lone
    // sign gives null.
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is tried with a second index and taken only if at least one digit follows.
        // For "1e" or "1e+", i stays on the letter and the end test below rejects the text.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            i = j;
        }
    }
    // Anything left over makes the text not a number, trailing blanks included: "150 " is rejected
    // although " 150" is accepted. "2024-05-01" stops at index 4, where strtod alone would have
    // returned 2024.
    if (i != text.size()) return std::nullopt;
    return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

// Decides whether saved data is still current. It tests equality and not order, so a server date
// older than the stored one also counts as a change.
bool TavroBleServerSync::sameDate(const std::string& stored, const std::string& server) {
    // Numbers only when both texts are wholly numbers ("150" and "1.5E2" are one date);
    // a date such as "2024-05-01" must match as it stands, or a later one of the same year
    // would count as current.
    auto a = numericDate(stored);
    auto b = numericDate(server);
    if (a && b) return *a == *b;
    // Also reached when just one side is a number. The texts then differ for certain, because
    // equal texts would both have parsed.
    return stored == server;
}

// --- Workers ---

ParseCallback TavroBleServerSync::bind(void (TavroBleServerSync::*parser)(const Answer&, const Text&)) {
    // The exchange holds the sync: it outlives every running exchange.
    auto self = shared_from_this();
    // The member pointer is called on the captured shared_ptr, so the callback can run after every
    // outside owner has let go of the sync.
    return [self, parser](const Answer& answer, const Text& uid) { ((*self).*parser)(answer, uid); };
}

// Downloads and file loads both take their parser from here, so a saved file is read by the same
// code as a server answer.
ParseCallback TavroBleServerSync::parserOf(Kind kind) { return bind(info(kind).parser); }

// Passes on only the request type and uid; serverErrorHandle works out the kind from the type.
ErrorHandler TavroBleServerSync::errorHandler() {
    auto self = shared_from_this();
    return [self](int64_t type, const Text& uid) { self->serverErrorHandle(type, uid); };
}

// Callbacks must be set on the worker before it comes here, since the exchange may finish at any
// time once started. The worker is listed before it starts, so stopAllServerSync can reach it from
// the first moment.
void TavroBleServerSync::startWorker(const std::shared_ptr<ServerConnectionWorker>& worker) {
    {
        std::lock_guard lock(mutex_);
        // Clears out finished workers, or the list would grow with each request. The entries are
        // weak because a worker's callbacks hold the sync; strong entries would tie the two
        // together in a cycle.
        std::erase_if(mWorkers, [](const auto& weak) { return weak.expired(); });
        mWorkers.push_back(worker);
    }
    worker->startConnection();
}

// Swaps both lists out under the lock and stops the workers after releasing it, so worker code
// does not run while mutex_ is held. A worker registered after the swap goes into the fresh list
// and is not stopped by this call.
void TavroBleServerSync::stopAllServerSync() {
    std::vector<std::weak_ptr<ServerConnectionWorker>> workers;
    std::vector<std::weak_ptr<LoadFromFileWorker>> fileWorkers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(mWorkers);
        fileWorkers.swap(mFileWorkers);
    }
    for (auto& weak : workers) {
        // A failed lock means the worker has already been destroyed and there is nothing to stop.
        if (auto worker = weak.lock()) worker->stopAllServerSync();
    }
    for (auto& weak : fileWorkers) {
        if (auto worker = weak.lock()) worker->stop();
    }
}

// Asks the server for modification dates, either for everything at once or for the kind whose
// check code equals which. An unknown code matches no row, worker stays null and no request is
// sent. A uuid that yields no id also ends the call silently.
void TavroBleServerSync::checkServerLastModified(const Text& uuid, int64_t which) {
    auto id = getId(uuid);
    if (!id) return;
    std::shared_ptr<ServerConnectionWorker> worker;
    if (which == PresenceConfig::CHECK_SERVER_ALL()) {
        // Nothing is inserted between the base address and the id, so the configured address must
        // bring its own separator. The single-kind form below adds a slash and the kind's word
        // after the id, as in the id followed by /NODE.
        const std::string address = getLastModifiedURL() + *id;
        Util::log(Util::DEBUG_SERVER_SYNC(), "checkServerLastModified: " + address);
        worker = ServerConnectionWorker::create(PresenceConfig::REQUEST_TYPE_IS_SERVER_UPDATED_ALL(), address,
                                                PresenceConfig::TYPE_GET(), std::nullopt, id);
        worker->setParseCallback(bind(&TavroBleServerSync::parseServerLastModifiedAll));
        worker->setErrorHandler(errorHandler());
    } else {
        for (Kind kind : kAllKinds) {
            const KindInfo& k = info(kind);
            if (k.checkCode != which) continue;
            const std::string address = getLastModifiedURL() + *id + "/" + k.word;
            Util::log(Util::DEBUG_SERVER_SYNC(), "checkServerLastModified: " + address);
            worker = ServerConnectionWorker::create(k.checkType, address, PresenceConfig::TYPE_GET(), std::nullopt, id);
            worker->setParseCallback(bind(k.dateParser));
            // The map row has this flag off, so a failed map check does not lead to
            // serverErrorHandle.
            if (k.hasErrorHandler) worker->setErrorHandler(errorHandler());
            break;
        }
    }
    if (worker) startWorker(worker);
}

// Fetches one kind and hands the answer to that kind's parser. It does not touch the pending date,
// so whatever was set before the call is still there when the answer is parsed.
void TavroBleServerSync::download(Kind kind, const Text& uuid) {
    auto id = getId(uuid);
    if (!id) return;
    const KindInfo& k = info(kind);
    const std::string address = url(k.urlField) + *id;
    Util::log(Util::DEBUG_SERVER_SYNC(), k.loadName + ": " + address);
    auto worker = ServerConnectionWorker::create(k.downloadType, address, PresenceConfig::TYPE_GET(), std::nullopt, id);
    worker->setParseCallback(parserOf(kind));
    if (k.hasErrorHandler) worker->setErrorHandler(errorHandler());
    startWorker(worker);
}

void TavroBleServerSync::loadPresenceBeaconInfo(const Text& uuid) { download(Kind::PresenceBeacon, uuid); }
void TavroBleServerSync::loadNodeInfo(const Text& uuid) { download(Kind::Node, uuid); }
void TavroBleServerSync::loadContentsInfo(const Text& uuid) { download(Kind::Contents, uuid); }
void TavroBleServerSync::loadBeaconMappingInfo(const Text& uuid) { download(Kind::BeaconMapping, uuid); }
void TavroBleServerSync::loadMapInfo(const Text& uuid) { download(Kind::Map, uuid); }
void TavroBleServerSync::loadChaosInfo(const Text& uuid) { download(Kind::Chaos, uuid); }
void TavroBleServerSync::loadPresenceParamInfo(const Text& uuid) { download(Kind::PresenceParam, uuid); }
void TavroBleServerSync::loadGeofenceInfo(const Text& uuid) { download(Kind::Geofencing, uuid); }

// Chooses between the saved file and a download. False means only that the date or uuid was
// missing; true means work was queued on the main queue, not that it succeeded or that the data
// changed. With stored "150", a server date of "1.5E2" leads to the file and "151" to a download.
bool TavroBleServerSync::checkUpdate(Kind kind, const Text& date, const Text& uuid) {
    if (!date || !uuid) return false;
    const KindInfo& k = info(kind);
    // The key uses the uuid exactly as passed, while the file path below uses the id from getId.
    // Both forms must stay as they are for earlier saved dates and files to be found.
    auto stored = platform::UserDefaults::standard().object(k.prefix + *uuid);
    Text storedText = stored ? Util::getStringFromJsonObject(*stored) : std::nullopt;
    Util::log(Util::DEBUG_SERVER_SYNC(), k.savedName + ": " + storedText.value_or("(null)"));
    auto self = shared_from_this();
    // No stored date counts as out of date. If the dates agree but the documents folder or the id
    // is missing, control falls through to the download.
    if (storedText && sameDate(*storedText, *date)) {
        auto documents = Util::applicationDocumentDirectory();
        auto id = getId(uuid);
        if (documents && id) {
            const std::string path = *documents + "/" + *id + k.suffix;
            Util::log(Util::DEBUG_SERVER_SYNC(), "fullFilePath: " + path);
            // The stored date already equals the server's, so there is none left to save. It is
            // cleared before the load is queued, so that the parser does not find an old one.
            setPendingDate(kind, std::nullopt);
            // The lambda takes copies and a shared self, because it runs after this method has
            // returned.
            platform::dispatchMain([self, kind, uuid, path] { self->loadFromFile(kind, uuid, path); });
            return true;
        }
    }
    platform::dispatchMain([self, kind, uuid] { self->download(kind, uuid); });
    return true;
}

// The date comes first and the uuid second. Both are Text, so swapping them still compiles.
bool TavroBleServerSync::checkServerPresenceBeaconUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::PresenceBeacon, d, u); }
bool TavroBleServerSync::checkServerNodeUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::Node, d, u); }
bool TavroBleServerSync::checkServerContentsUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::Contents, d, u); }
bool TavroBleServerSync::checkServerBeaconMappingUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::BeaconMapping, d, u); }
bool TavroBleServerSync::checkServerChaosUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::Chaos, d, u); }
bool TavroBleServerSync::checkServerPresenceParamUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::PresenceParam, d, u); }
bool TavroBleServerSync::checkServerGeofencingUpdate(const Text& d, const Text& u) { return checkUpdate(Kind::Geofencing, d, u); }

// Tries the given file first and then a copy shipped in the app bundle. The second step happens
// only if the first file could not be queued; a parse that fails later does not bring control back
// here. A null or empty path ends the call before either attempt.
void TavroBleServerSync::loadFromFile(Kind kind, const Text& uuid, const Text& path) {
    const KindInfo& k = info(kind);
    Util::log(Util::DEBUG_SERVER_SYNC(), k.loadName + "FromFile: " + path.value_or("(null)"));
    if (!path || path->empty()) return;
    auto run = [&](const std::string& file) {
        auto worker = LoadFromFileWorker::create(file, uuid);
        worker->setParseCallback(parserOf(kind));
        const bool queued = worker->doWork();
        // Only a worker that accepted the job is listed for stopAllServerSync. The list is pruned
        // at the same time, as in startWorker.
        if (queued) {
            std::lock_guard lock(mutex_);
            std::erase_if(mFileWorkers, [](const auto& weak) { return weak.expired(); });
            mFileWorkers.push_back(worker);
        }
        return queued;
    };
    if (run(*path)) return;
    auto id = getId(uuid);
    // An empty resource suffix, as in the map row, means the kind has no bundled copy.
    if (!id || k.resource.empty()) return;
    const std::string name = *id + k.resource;
    std::optional<std::string> found;
    // Bundled copies sit in TavroBleMap.bundle inside the main bundle. The name is the id plus the
    // kind's suffix, so node data is looked up as the id followed by _route_info.txt.
    if (auto folder = platform::Bundle::main().pathForResource("TavroBleMap", "bundle")) {
        found = platform::Bundle(*folder).pathForResource(name, "txt");
    }
    Util::log(Util::DEBUG_SERVER_SYNC(), k.loadName + "FromFile useLocalFile : get filepath : " + found.value_or("(null)") + " , name : " + name);
    if (found) run(*found);
}

// Here the uuid comes first and the path second, the reverse position of the uuid compared with
// the update checks above.
void TavroBleServerSync::loadPresenceBeaconInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::PresenceBeacon, u, p); }
void TavroBleServerSync::loadNodeInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::Node, u, p); }
void TavroBleServerSync::loadContentsInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::Contents, u, p); }
void TavroBleServerSync::loadBeaconMappingInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::BeaconMapping, u, p); }
void TavroBleServerSync::loadChaosInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::Chaos, u, p); }
void TavroBleServerSync::loadPresenceParamInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::PresenceParam, u, p); }
void TavroBleServerSync::loadGeofenceInfoFromFile(const Text& u, const Text& p) { loadFromFile(Kind::Geofencing, u, p); }

// Falls back to saved data after a failed request. The type may be that of a download or of a date
// check, and both lead to the same file, so a site seen before can still be loaded without the
// server. If the file cannot be queued, loadFromFile goes on to the bundled copy.
void TavroBleServerSync::serverErrorHandle(int64_t type, const Text& uid) {
    Util::log(Util::DEBUG_SERVER_SYNC(), "serverErrorHandle : " + std::to_string(type) + ", " + uid.value_or("(null)"));
    auto documents = Util::applicationDocumentDirectory();
    auto id = getId(uid);
    if (!id || !documents) return;
    for (Kind kind : kAllKinds) {
        const KindInfo& k = info(kind);
        // Maps are left out even when the type matches. For other kinds the first match is handled
        // and the loop ends.
        if (kind == Kind::Map || (k.downloadType != type && k.checkType != type)) continue;
        // The saved answer is parsed without storing the server's new date.
        setPendingDate(kind, std::nullopt);
        const std::string path = *documents + "/" + *id + k.suffix;
        Util::log(Util::DEBUG_SERVER_SYNC(), "server fail. Use local file : " + path);
        loadFromFile(kind, uid, path);
        return;
    }
}

// Counts one ending toward whichever round is current, whereas the image callbacks carry the round
// they were started in. The lock is dropped first because floorImageEnded takes it again.
void TavroBleServerSync::notifyMapDownload(const Answer&, const Text&) {
    uint64_t round;
    {
        std::lock_guard lock(mutex_);
        round = mMapRound;
    }
    floorImageEnded(round);
}

// Counts one finished image and tells the engine once when the round is complete. With three
// images the first two calls leave the tally at 1 and 2 and return; the third reaches 3 and
// reports. A further call, or one from an older round, stops at the first test.
void TavroBleServerSync::floorImageEnded(uint64_t round) {
    {
        std::lock_guard lock(mutex_);
        if (round != mMapRound || mMapReported) return;
        ++mDownloadedMapImgCount;
        // The count is of downloads started, and a failed one ends too: otherwise a current
        // floor or one bad image would keep the maps from ever being reported.
        if (mMapImgCount == 0 || mDownloadedMapImgCount < mMapImgCount) return;
        // Set under the same lock as the count, so of two threads ending the last images only one
        // gets past this point.
        mMapReported = true;
    }
    Util::log(Util::DEBUG_SERVER_SYNC(), "every floor image of this round has ended");
    // Runs after the lock is released, because engine() locks mutex_ itself and the engine may
    // call back into this object.
    if (auto e = engine()) e->mapDownloadCompleted();
}

// Starts one worker per image as a new round. An empty list returns before the round changes, so
// it neither disturbs a running round nor reports a completed one.
void TavroBleServerSync::startFloorImageDownloads(const std::vector<FloorImage>& images, const std::string& uid) {
    if (images.empty()) return;
    // The date the images are stored with is the pending one as it is now.
    const Text modDate = pendingDate(Kind::Map);
    uint64_t round;
    {
        std::lock_guard lock(mutex_);
        // The new number is taken in the same locked step that resets the counts, and this must
        // come before any worker starts. Otherwise a quick image could be tallied against the
        // previous round's total.
        round = ++mMapRound;
        // Clamped before the cast, since the counter is a signed 32-bit value.
        mMapImgCount = static_cast<int32_t>(std::min<size_t>(images.size(), INT32_MAX));
        mDownloadedMapImgCount = 0;
        mMapReported = false;
    }
    auto self = shared_from_this();
    for (const FloorImage& image : images) {
        auto worker = ServerConnectionWorker::createFloorImage(PresenceConfig::REQUEST_TYPE_LOAD_MAP_IMAGE(), image.url,
                                                               PresenceConfig::TYPE_GET(), image.file, uid, image.key,
                                                               image.dateKey, modDate);
        // Success and failure count alike, so the tally reaches the number of images even if some
        // fail. Both callbacks capture the round by value and keep the sync alive.
        worker->setParseCallback([self, round](const Answer&, const Text&) { self->floorImageEnded(round); });
        worker->setErrorHandler([self, round](int64_t, const Text&) { self->floorImageEnded(round); });
        Util::log(Util::DEBUG_SERVER_SYNC(), "start download image mapFilePath " + image.file);
        startWorker(worker);
    }
}

// Returns a shared copy, so the listener stays alive while a caller uses it even if another thread
// replaces it meanwhile.
std::shared_ptr<BeaconUpdateListenerDelegate> TavroBleServerSync::updateListener() const {
    std::lock_guard lock(mutex_);
    return mBeaconUpdateListenerDelegate;
}

// --- Uploads ---

platform::Json TavroBleServerSync::makeLocationSenderRequest(const Text& uuid, const std::optional<Pos>& pos,
                                                            const std::optional<int64_t>& floor,
                                                            const std::optional<int64_t>& nodeIdx,
                                                            const GeofenceInfo* geofenceInfo) const {
    platform::Json body = platform::Json::object();
    if (uuid) body[PresenceConfig::JSONOBJ_UUID()] = *uuid;
    body[PresenceConfig::JSONOBJ_PHONE_NUMBER()] = Util::getPhoneNumber();
    {
        std::lock_guard lock(mutex_);
        if (mDeviceInfo) body[PresenceConfig::JSONOBJ_DEVICE_INFO()] = *mDeviceInfo;
    }
    if (pos) {
        // x is sent as latitude and y as longitude; the order matters to whoever fills in Pos.
        body[PresenceConfig::JSONOBJ_LATITUDE()] = pos->x;
        body[PresenceConfig::JSONOBJ_LONGITUDE()] = pos->y;
    }
    if (nodeIdx) body[PresenceConfig::JSONOBJ_NODE_ID()] = *nodeIdx;
    if (geofenceInfo && geofenceInfo->fcName) body[PresenceConfig::JSONOBJ_FCNAME()] = *geofenceInfo->fcName;
    if (floor) body[PresenceConfig::JSONOBJ_FLOOR()] = std::to_string(*floor);
    Util::log(Util::DEBUG_SERVER_SYNC(), "makeLocationSenderRequest: " + body.dump());
    return body;
}

platform::Json TavroBleServerSync::makeGeofenceInfoSendRequest(const Text& uuid, const std::optional<int64_t>& fcNum,
                                                              const Text& evtType, const std::optional<int64_t>&,
                                                              const std::optional<int64_t>& floor) const {
    platform::Json body = platform::Json::object();
    if (uuid) body[PresenceConfig::JSONOBJ_UUID()] = *uuid;
    if (fcNum) body[PresenceConfig::JSONOBJ_FCNUM()] = *fcNum;
    // Both coordinates are sent as a constant 0, so the keys are present in every geofence report.
    body[PresenceConfig::JSONOBJ_LATITUDE()] = 0;
    body[PresenceConfig::JSONOBJ_LONGITUDE()] = 0;
    if (floor) body[PresenceConfig::JSONOBJ_FLOOR()] = std::to_string(*floor);
    if (evtType) body[PresenceConfig::JSONOBJ_EVT_TYPE()] = *evtType;
    const std::string phone = Util::getPhoneNumber();
    // An empty phone number leaves the key out here, while the location body writes it regardless.
    if (!phone.empty()) body[PresenceConfig::JSONOBJ_PHONE_NUMBER()] = phone;
    std::lock_guard lock(mutex_);
    if (mDeviceInfo) body[PresenceConfig::JSONOBJ_DEVICE_INFO()] = *mDeviceInfo;
    return body;
}

platform::Json TavroBleServerSync::makeInOutInfoSendRequest(const Text& uuid, const Text& intType) const {
    platform::Json body = platform::Json::object();
    if (uuid) body[PresenceConfig::JSONOBJ_UUID()] = *uuid;
    if (intType) body[PresenceConfig::JSONOBJ_INT_TYPE()] = *intType;
    const std::string phone = Util::getPhoneNumber();
    if (!phone.empty()) body[PresenceConfig::JSONOBJ_PHONE_NUMBER()] = phone;
    // Taken last, so that the phone number is fetched without holding the lock; it guards only the
    // read of mDeviceInfo.
    std::lock_guard lock(mutex_);
    if (mDeviceInfo) body[PresenceConfig::JSONOBJ_DEVICE_INFO()] = *mDeviceInfo;
    return body;
}

// Sends one body to the server. The worker gets no uid and no error handler, so a failed upload
// does not enter the saved-file path of serverErrorHandle. The answer is parsed only on request,
// which sendInOutInfo alone makes.
void TavroBleServerSync::post(int64_t type, const std::string& address, const platform::Json& body, bool parseAnswer) {
    auto worker = ServerConnectionWorker::createUpload(type, address, PresenceConfig::TYPE_POST(), body, std::nullopt);
    if (parseAnswer) {
        auto self = shared_from_this();
        worker->setParseCallback([self](const Answer& answer, const Text& uid) { self->parseResponseData(answer, uid); });
    }
    startWorker(worker);
}

void TavroBleServerSync::sendLocation(const Text& uuid, const std::optional<Pos>& pos,
                                      const std::optional<int64_t>& floor, const std::optional<int64_t>& nodeIdx,
                                      const GeofenceInfo* geofenceInfo) {
    const std::string address = getLocationSendURL();
    // An empty address turns location uploads off. The uuid and position are required and are
    // dereferenced in the log line below; floor, node and geofence may be missing.
    if (address.empty() || !uuid || !pos) return;
    Util::log(Util::DEBUG_SERVER_SYNC(), "sendLocation url: " + *uuid + " , pos: [" + std::to_string(pos->x) + "," + std::to_string(pos->y) + "]]");
    post(PresenceConfig::REQUEST_TYPE_SEND_LOCATION(), address,
         makeLocationSenderRequest(uuid, pos, floor, nodeIdx, geofenceInfo), false);
}

void TavroBleServerSync::sendGeofenceInfo(const Text& uuid, const std::optional<int64_t>& fcNum, const Text& evtType,
                                          const std::optional<int64_t>& conNum,
                                          const std::optional<int64_t>& floor) {
    // Must precede the log line, which dereferences all three values. The floor is optional and is
    // simply left out of the body.
    if (!uuid || !fcNum || !evtType) return;
    Util::log(Util::DEBUG_SERVER_SYNC(), "sendGeofenceInfo url: " + *uuid + " , fcNum: " + std::to_string(*fcNum) + ", evtType : " + *evtType + "]]");
    post(PresenceConfig::REQUEST_TYPE_SEND_GEOFENCEINFO(), getTrackingFenceContentURL(),
         makeGeofenceInfoSendRequest(uuid, fcNum, evtType, conNum, floor), false);
}

void TavroBleServerSync::sendInOutInfo(const Text& uuid, const Text& intType) {
    // Logged before the check, so dropped calls show up too; intType may still be null here, hence
    // the substitute text.
    Util::log(Util::DEBUG_SERVER_SYNC(), "sendInOutInfo url: " + getTrackingWBIOURL() + " , intType: " + intType.value_or("(null)") + "]]");
    if (!uuid || !intType) return;
    post(PresenceConfig::REQUEST_TYPE_SEND_INOUT(), getTrackingWBIOURL(), makeInOutInfoSendRequest(uuid, intType), true);
}

}  // namespace tavro
