// The readers of the positioning server's site data: envelope, modification dates, presence
// beacons, route data, SDK parameters, contents, beacon mapping, floor information and
// geofences. They run on the workers' operation threads.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Url.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofenceDetector.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/SdkCommon/PresenceConfig.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

namespace tavro {

namespace {

// Turns the positioning server's JSON answers into engine settings, route graphs, beacon and
// content tables, geofences and floor image downloads. Every answer goes through readEnvelope,
// which picks out the result and the data. The date readers put a pending date per kind in shared
// state and start the next step through runNextStep; the data reader of that kind then hands its
// records over and moves the date to the user defaults with storePendingDate. A refused answer
// returns before that call, so its date stays pending. Floor information instead compares the
// pending date with each floor's stored image date. Work for the main thread goes through
// dispatchMain.
void syncLog(const std::string& message) { Util::log(Util::DEBUG_SERVER_SYNC(), message); }

// A server number as a 64-bit integer, fraction dropped; out-of-range values saturate, so
// that no answer can make the conversion undefined.
int64_t wholeNumber(double value) {
    // NaN must be caught first: it compares false with both bounds below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value)) return 0;
    // The bound is 2^63. The largest int64_t, 2^63 - 1, has no exact double, so the test is >=
    // against the next power of two; a plain comparison with max() would let 2^63 itself through
    // to the cast.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    // The cast cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(value);
}

// 32-bit settings saturate like the others: a wrapped value would turn a long term short.
int32_t narrow32(int64_t value) {
    // For example 3000000000 becomes 2147483647; a bare cast would give -1294967296. The template
    // argument is spelled out because clamp needs one type for the value and both bounds.
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
// The engine's integer settings are ints: values beyond its range are held at the ends.
int toInt(int64_t value) {
    // Same clamping as narrow32, but to whatever int is on the platform, so the engine setters
    // that take an int get a value in range.
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// What the readers need from an answer. data points into the answer's own JSON and owns nothing,
// so an Envelope must not be used after the Answer it was read from is gone. A null data means
// that the answer had no such key, which some readers treat differently from data of the wrong
// shape.
struct Envelope {
    Text result;
    const platform::Json* data = nullptr;
    // A missing result, or one that does not read as text, counts as failure just like a different
    // word.
    bool success() const { return result && *result == PresenceConfig::JSONVAL_SUCCESS(); }
};

// Gives back an empty envelope for an absent answer or one that is not a JSON object, so success()
// is false and callers need no check of their own. With logKeys each key is logged with its full
// value; the date readers and parseResponseData ask for that, the data readers do not.
Envelope readEnvelope(const Answer& answer, bool logKeys) {
    Envelope envelope;
    if (!answer || !answer->is_object()) return envelope;
    for (auto it = answer->begin(); it != answer->end(); ++it) {
        // The replace handler matters: with the default strict one, dump throws on text that is
        // not valid UTF-8, and a log line would end the parse.
        if (logKeys) syncLog("key :" + it.key() + " " + it.value().dump(-1, ' ', false, platform::Json::error_handler_t::replace));
        if (it.key() == PresenceConfig::JSONOBJ_RESULT()) {
            envelope.result = Util::getStringFromJsonObject(it.value());
        } else if (it.key() == PresenceConfig::JSONOBJ_DATA()) {
            envelope.data = &it.value();
        }
    }
    return envelope;
}

// Null for a missing key and also for a value that is not an object, so the readers can pass array
// elements in unchecked. The pointer leads into the given object and lives no longer than it does.
const platform::Json* field(const platform::Json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value that cannot be read as text both give none; callers cannot tell the
// two apart.
Text textField(const platform::Json& object, const std::string& key) {
    auto value = field(object, key);
    return value ? Util::getStringFromJsonObject(*value) : std::nullopt;
}

// None for a missing key or an unreadable number, never a default: each caller decides whether to
// skip the record, refuse the answer or fall back to 0.
std::optional<double> numberField(const platform::Json& object, const std::string& key) {
    auto value = field(object, key);
    return value ? Util::getNumberFromJsonObject(*value) : std::nullopt;
}

// "r12_34" (every "r" removed) → (12, 34); none unless two whole numbers stand around "_".
std::optional<std::pair<int64_t, int64_t>> edgePair(std::string text) {
    // For "r12_r34_7" this leaves "12_34_7". The first "_" then splits it into "12" and "34_7",
    // and the second part is cut again at its own "_", so the result is (12, 34) and the tail is
    // ignored.
    std::erase(text, 'r');
    const size_t cut = text.find('_');
    if (cut == std::string::npos) return std::nullopt;
    // Accepts an optional minus followed by digits and nothing else. stoll alone would also take
    // leading spaces, a plus sign or trailing text such as "12abc".
    auto whole = [](const std::string& part) -> std::optional<int64_t> {
        // At most 18 characters: the largest such value, 999999999999999999, is below the int64_t
        // limit of about 9.2e18, so stoll below cannot throw for range.
        if (part.empty() || part.size() > 18) return std::nullopt;
        size_t i = part[0] == '-' ? 1 : 0;
        // A lone "-" has no digits; stoll would throw on it.
        if (i == part.size()) return std::nullopt;
        for (size_t k = i; k < part.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(part[k]))) return std::nullopt;
        return std::stoll(part);
    };
    std::string rest = text.substr(cut + 1);
    const size_t secondCut = rest.find('_');
    if (secondCut != std::string::npos) rest = rest.substr(0, secondCut);
    auto from = whole(text.substr(0, cut));
    auto to = whole(rest);
    if (!from || !to) return std::nullopt;
    return std::make_pair(*from, *to);
}

// Works byte by byte, for comparing UUIDs without regard to case. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Last step of a successful data parse: writes the kind's pending date to the user defaults under
// its prefix plus the site UUID, then clears it. Call it only once the data has been read, because
// the stored date states which version the device holds. Without a uid or a pending date nothing
// is written, and a pending date is then kept.
void TavroBleServerSync::storePendingDate(Kind kind, const Text& uid, const std::string& logPattern) {
    if (!uid) return;
    auto date = pendingDate(kind);
    if (!date) return;
    const std::string key = info(kind).prefix + *uid;
    platform::UserDefaults::standard().set(key, platform::Json(*date));
    syncLog(logPattern + key + " value: " + *date);
    // Cleared after the write, so the same date is not stored again by a later answer of this kind
    // that came without a new date.
    setPendingDate(kind, std::nullopt);
}

// True means that the answer carried a readable result, whatever its word: a result that reports
// failure gives true as well.
bool TavroBleServerSync::parseResponseData(const Answer& answer, const Text&) {
    syncLog("parseResponseData");
    return readEnvelope(answer, true).result.has_value();
}

// --- Modification dates ---

void TavroBleServerSync::parseLastModified(Kind kind, const Answer& answer, const Text& uid) {
    syncLog("parse " + info(kind).pendingName + " answer");
    Envelope envelope = readEnvelope(answer, true);
    if (!envelope.success()) return;
    if (envelope.data && envelope.data->is_object()) {
        // A missing or unreadable date leaves the earlier pending date as it is, and the code
        // below then carries on with that one.
        if (auto date = textField(*envelope.data, PresenceConfig::JSONOBJ_MODDATE())) setPendingDate(kind, date);
    }
    auto pending = pendingDate(kind);
    syncLog(info(kind).pendingName + ": " + pending.value_or("(null)"));
    // Without a uid the date is still remembered, but nothing is started, since the next step
    // works for one site.
    if (uid && pending) runNextStep(kind, uid);
}

// Chooses what follows a new date. Most kinds hand the pending date to checkUpdate, so the date
// has to be set before this is called. Kind::Map skips that comparison and loads the floor
// information at once on the main thread; its pending date is used later, floor by floor, in
// parseMapData.
void TavroBleServerSync::runNextStep(Kind kind, const Text& uid) {
    if (kind == Kind::Map) {
        // Floor information is always reloaded: each floor decides on its own image.
        auto self = shared_from_this();
        platform::dispatchMain([self, uid] { self->loadMapInfo(uid); });
        return;
    }
    checkUpdate(kind, pendingDate(kind), uid);
}

// These eight differ only in the Kind they pass on; parseLastModified does the work, and the
// special case for Map sits in runNextStep.
void TavroBleServerSync::parseServerNodeLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::Node, a, u); }
void TavroBleServerSync::parseServerPresenceBeaconLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::PresenceBeacon, a, u); }
void TavroBleServerSync::parseServerContentsLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::Contents, a, u); }
void TavroBleServerSync::parseServerBeaconLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::BeaconMapping, a, u); }
void TavroBleServerSync::parseServerMapLastModified(const Answer& a, const Text& u) { parseLastModified(Kind::Map, a, u); }
void TavroBleServerSync::parseChaosLastModified(const Answer& a, const Text& u) { parseLastModified(Kind::Chaos, a, u); }
void TavroBleServerSync::parseServerGeofencingLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::Geofencing, a, u); }
void TavroBleServerSync::parseServerPresenceParamLastMidified(const Answer& a, const Text& u) { parseLastModified(Kind::PresenceParam, a, u); }

// Reads the dates of several kinds from one answer: an array of entries with a syncType word and a
// date. The dates are collected by word first and applied afterwards, so the order of the entries
// in the answer has no effect on the order of the next steps.
void TavroBleServerSync::parseServerLastModifiedAll(const Answer& answer, const Text& uid) {
    syncLog("parseServerLastModifiedAll");
    Envelope envelope = readEnvelope(answer, true);
    if (!envelope.success()) return;
    std::map<std::string, std::string> dates = {{"BEACON", ""}, {"NODE", ""},     {"GEOFENCING", ""},
                                                {"FLOOR", ""},  {"SDKPARAM", ""}, {"CONTENTS", ""}};
    if (envelope.data && envelope.data->is_array()) {
        for (const auto& entry : *envelope.data) {
            auto type = textField(entry, "syncType");
            auto date = textField(entry, PresenceConfig::JSONOBJ_MODDATE());
            // An entry lacking either part is passed over, and so is a word that is not in the
            // map. If a word comes twice, the later date wins.
            if (!type || !date) continue;
            auto it = dates.find(*type);
            if (it != dates.end()) it->second = *date;
        }
    }
    // Fixed order; chaos areas are not part of this answer.
    const std::pair<Kind, const char*> order[] = {
        {Kind::PresenceBeacon, "BEACON"}, {Kind::BeaconMapping, "BEACON"}, {Kind::Node, "NODE"},
        {Kind::Geofencing, "GEOFENCING"}, {Kind::Map, "FLOOR"},            {Kind::PresenceParam, "SDKPARAM"},
        {Kind::Contents, "CONTENTS"}};
    // The word BEACON serves two kinds: its one date becomes pending for the presence beacons and
    // for the beacon mapping, and each of them runs its own next step.
    for (const auto& [kind, word] : order) {
        // Set before runNextStep, which reads the date back through pendingDate(kind).
        setPendingDate(kind, dates[word]);
        syncLog(info(kind).pendingName + ": " + dates[word]);
        if (uid) runNextStep(kind, uid);
    }
}

// --- Presence beacons ---

void TavroBleServerSync::parsePresenceBeaconData(const Answer& answer, const Text& uid) {
    syncLog("parsePresenceBeaconData");
    auto presence = engine();
    // Without an engine there is nowhere to put the beacons. Leaving here keeps the date pending,
    // so it is not recorded for data that was never used.
    if (!answer || !presence) return;
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success()) return;
    presence->clearWholeBeaconsMap();
    if (envelope.data && envelope.data->is_array()) {
        for (const auto& beacon : *envelope.data) {
            auto uuid = textField(beacon, PresenceConfig::JSONOBJ_UUID_SMALL());
            auto major = numberField(beacon, PresenceConfig::JSONOBJ_MAJOR());
            auto minor = numberField(beacon, PresenceConfig::JSONOBJ_MINOR());
            auto lat = numberField(beacon, PresenceConfig::JSONOBJ_LAT());
            auto lng = numberField(beacon, PresenceConfig::JSONOBJ_LNG());
            // A beacon needs all five values; one that lacks any of them is left out and the rest
            // go on. A coordinate of 0 is a value and passes, because the test is for presence.
            if (!uuid || !major || !minor || !lat || !lng) continue;
            auto txPower = numberField(beacon, PresenceConfig::JSONOBJ_TX_POWER());
            auto rssiWeight = numberField(beacon, PresenceConfig::JSONOBJ_RSSI_WEIGHT());
            // The server's weight goes first, then the transmit power, then 0. With a weight of
            // 3.7 and a power of -59 the result is 3; with the power alone it is -59.
            const int64_t weight = rssiWeight ? wholeNumber(*rssiWeight) : txPower ? wholeNumber(*txPower) : 0;
            const int64_t majorNumber = wholeNumber(*major);
            presence->addBeacon(Util::getFullId(*uuid, majorNumber, wholeNumber(*minor)), majorNumber, *lat, *lng,
                                weight);
        }
    }
    storePendingDate(Kind::PresenceBeacon, uid, "key ");
    // The closure holds its own reference to the engine, so the engine still exists when the main
    // thread gets to the call.
    platform::dispatchMain([presence] { presence->beaconUpdateCompleted(); });
}

void TavroBleServerSync::parseChaosData(const Answer&, const Text&) { syncLog("parseChaosData"); }

// --- Route data ---

std::shared_ptr<Graph> TavroBleServerSync::getFloorGraph(int64_t floor, GraphMap& graphMap) {
    // The index operator adds an empty slot for a new floor, and because graph is a reference, the
    // assignment below fills that slot in the map. Later nodes of the same floor get the same
    // graph.
    auto& graph = graphMap[floor];
    if (!graph) {
        graph = std::make_shared<Graph>();
        graph->setFloor(floor);
    }
    return graph;
}

// Null only when no map is given. For a floor without edges the lookup adds an empty list and
// returns that, so the caller's loop simply does nothing.
std::vector<std::pair<int64_t, int64_t>>* TavroBleServerSync::getFloorEdgeList(int64_t floor, EdgePairs* pairsMap) {
    if (!pairsMap) return nullptr;
    return &(*pairsMap)[floor];
}

void TavroBleServerSync::addFloorEdgeToList(int64_t floor, std::pair<int64_t, int64_t> pair, EdgePairs& pairsMap) {
    pairsMap[floor].push_back(pair);
}

// Builds two views of the routes: one graph per floor and one for the whole site. Edges are first
// kept as number pairs, since the Edge objects are made against a graph that must already hold its
// nodes. Everything stays in local variables until setGraphs near the end, so each early return
// leaves the engine's current graphs and the pending date untouched.
void TavroBleServerSync::parseNodeData(const Answer& answer, const Text& uid) {
    syncLog("parseNodeData");
    auto presence = engine();
    if (!answer || !presence) return;
    auto total = std::make_shared<Graph>();
    std::vector<std::shared_ptr<Edge>> totalEdges;
    GraphMap floorGraphs;
    EdgePairs pairs;
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success()) return;

    // Stands in when the answer has no edge or node array, so both loops below run over nothing.
    // It is never destroyed, as a worker may still be parsing while the program ends.
    static const auto& kEmpty = *new platform::Json(platform::Json::array());
    const platform::Json* edges = &kEmpty;
    const platform::Json* nodes = &kEmpty;
    if (envelope.data && envelope.data->is_object()) {
        if (auto e = field(*envelope.data, PresenceConfig::JSONOBJ_EDGE()); e && e->is_array()) edges = e;
        if (auto n = field(*envelope.data, PresenceConfig::JSONOBJ_NODE()); n && n->is_array()) nodes = n;
    }

    for (const auto& edge : *edges) {
        auto floor = numberField(edge, PresenceConfig::JSONOBJ_FLOOR());
        auto text = textField(edge, PresenceConfig::JSONOBJ_EDGE());
        auto pair = text ? edgePair(*text) : std::nullopt;
        if (!floor || !pair) {
            // One unreadable edge does not spoil the others.
            syncLog("skipped an edge without floor or end nodes");
            continue;
        }
        addFloorEdgeToList(wholeNumber(*floor), *pair, pairs);
    }

    for (const auto& node : *nodes) {
        auto id = numberField(node, PresenceConfig::JSONOBJ_NODE_ID());
        auto floor = numberField(node, PresenceConfig::JSONOBJ_FLOOR());
        if (!id || !floor) {
            // A node missing would leave its edges pointing nowhere: refuse the whole answer.
            syncLog("FAILED in getting node info : node error");
            // Nothing has reached the engine yet, so the refusal costs only the local graphs.
            return;
        }
        const int64_t floorNumber = wholeNumber(*floor);
        auto graph = getFloorGraph(floorNumber, floorGraphs);
        // Unlike the id and the floor, a position is optional here: a missing latitude or
        // longitude becomes 0.0 and the node is kept, because edges may refer to it.
        auto lat = numberField(node, PresenceConfig::JSONOBJ_LAT());
        auto lng = numberField(node, PresenceConfig::JSONOBJ_LNG());
        auto category = numberField(node, PresenceConfig::JSONOBJ_CATEGORY_NUM());
        Text area = textField(node, PresenceConfig::JSONOBJ_AREA_NAME());
        // An empty area name is turned into none, so the graphs see one form of "no area". The
        // other texts are passed on as read.
        if (area && area->empty()) area.reset();
        const Text name = textField(node, PresenceConfig::JSONOBJ_NODE_NAME());
        const Text categoryName = textField(node, PresenceConfig::JSONOBJ_CATEGORY_NAME());
        const Text joint = textField(node, PresenceConfig::JSONOBJ_JOINT_NAME());
        const int64_t nodeId = wholeNumber(*id);
        const int64_t categoryNumber = category ? wholeNumber(*category) : 0;
        // The node is made twice, once for its floor's graph and once for the site's, with the
        // same number and values. Both are needed because each edge is also built once against
        // either graph.
        graph->makeNode(nodeId, Pos(lat.value_or(0.0), lng.value_or(0.0)), name, floorNumber, categoryNumber,
                        categoryName, joint, area);
        total->makeNode(nodeId, Pos(lat.value_or(0.0), lng.value_or(0.0)), name, floorNumber, categoryNumber,
                        categoryName, joint, area);
    }

    // Runs only after all nodes are in place. It goes over the floors that have at least one node,
    // so edges listed under a floor without nodes enter neither the floor graphs nor the site
    // graph.
    for (auto& [floor, graph] : floorGraphs) {
        std::vector<std::shared_ptr<Edge>> floorEdges;
        if (auto list = getFloorEdgeList(graph->getFloor(), &pairs)) {
            for (const auto& [from, to] : *list) {
                floorEdges.push_back(std::make_shared<Edge>(*graph, from, to));
                // The whole site's copy measures in the whole site's graph: an edge between
                // two floors gets its real length there, where the floor graph lacks one end.
                totalEdges.push_back(std::make_shared<Edge>(*total, from, to));
            }
        }
        graph->setEdges(floorEdges);
    }
    total->setEdges(totalEdges);

    auto presenceUuid = presence->getPresenceUUID();
    // The answer must belong to the site the engine is working with now, which may have changed
    // since the request. Letter case is ignored, so "ab12" matches "AB12". On a mismatch the
    // graphs are dropped and the date is not stored.
    if (!uid || !presenceUuid || upper(*uid) != upper(*presenceUuid)) {
        syncLog("The uuid of received node data is invalid.");
        return;
    }
    // The graphs are handed over before the date is stored, so a stored date stands for routes the
    // engine has been given.
    presence->setGraphs(floorGraphs, total);
    storePendingDate(Kind::Node, uid, "key ");
    syncLog("succeeded in getting node info");
}

// --- SDK parameters ---

void TavroBleServerSync::parsePresenceParamData(const Answer& answer, const Text& uid) {
    syncLog("parsePresenceParamData");
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success() || !envelope.data || !envelope.data->is_object()) return;
    auto presence = engine();
    // Only Boolean and Dropped change what the loop does. Double, Integer and Int32 are handled
    // alike there: the real conversion, with its truncation and clamping, is written in each row's
    // apply function, so the two must be kept in step by hand.
    enum class Read { Double, Integer, Int32, Boolean, Dropped };
    struct Param {
        std::string key;
        Read read;
        std::function<bool(double, bool)> apply;  // false: the target is absent
        std::string line;
    };
    // Wraps a setter that needs the engine, so that it reports false when there is none. Settings
    // kept in PresenceConfig, Config or the log senders do not use it and are applied even without
    // an engine. The inner lambda copies presence and apply, as the parameter apply is gone once
    // onEngine returns.
    auto onEngine = [&](auto apply) {
        return [presence, apply](double n, bool b) {
            if (!presence) return false;
            apply(*presence, n, b);
            return true;
        };
    };
    // Built anew on each call because rows capture this and the engine of this call. An Integer
    // row cuts the fraction, so 12.9 is set as 12; the rows ending in toInt or narrow32 also
    // clamp.
    const Param table[] = {
        {"sig_amp_ios", Read::Double, [](double n, bool) { PresenceConfig::setSIG_AMP(n); return true; }, "setSIG_AMP"},
        {"sig_max", Read::Double, [](double n, bool) { PresenceConfig::setSIG_MAX_VAR(n); return true; }, "setSIG_MAX_VAR"},
        {"noise_ios", Read::Double, [](double n, bool) { PresenceConfig::setNOISE(n); return true; }, "setNOISE"},
        {"num_of_beacon_for_calculation", Read::Integer,
         onEngine([](PresenceDataSink& e, double n, bool) { e.setNumOfBeaconForCalculation(toInt(wholeNumber(n))); }),
         "setNumOfBeaconForCalculation"},
        {"moving_speed", Read::Integer, onEngine([](PresenceDataSink& e, double n, bool) { e.setMovingSpeed(toInt(wholeNumber(n))); }),
         "setMovingSpeed"},
        {"exclude_meter", Read::Double, onEngine([](PresenceDataSink& e, double n, bool) { e.setExcludeMeter(n); }),
         "setExcludeMeter"},
        {"ble_count_ios", Read::Integer, [](double n, bool) { Config::setBLE_COUNT(wholeNumber(n)); return true; },
         "setBLE_COUNT"},
        {"sig_max_num_ios", Read::Integer,
         [](double n, bool) { PresenceConfig::setSIG_MAX(static_cast<double>(wholeNumber(n))); return true; }, "setSIG_MAX"},
        {"sig_remove_time", Read::Int32,
         [](double n, bool) { PresenceConfig::setSIG_REMOVE_TIME(narrow32(wholeNumber(n))); return true; },
         "setSIG_REMOVE_TIME"},
        {"welcome_bye_stay_term", Read::Integer,
         onEngine([](PresenceDataSink& e, double n, bool) { e.setWelcomeByeStayTerm(toInt(wholeNumber(n))); }),
         "setWelcomeByeStayTerm"},
        {"jump_offset", Read::Double, onEngine([](PresenceDataSink& e, double n, bool) { e.setJumpOffSet(n); }),
         "setJumpOffSet"},
        {"deadend_exit_offset", Read::Double, onEngine([](PresenceDataSink& e, double n, bool) { e.setDeadEndExitOffSet(n); }),
         "setDeadEndExitOffSet"},
        {"sole_rssi_ios", Read::Integer, onEngine([](PresenceDataSink& e, double n, bool) { e.setSoleRssi(toInt(wholeNumber(n))); }),
         "setSoleRssi"},
        {"direction_meter", Read::Double, onEngine([](PresenceDataSink& e, double n, bool) { e.setDirectionMeter(n); }),
         "setDirectionMeter"},
        {"use_raw_gps", Read::Boolean, onEngine([](PresenceDataSink& e, double, bool b) { e.useRawGPS(b); }), "useRawGPS"},
        {"server_send_term", Read::Int32,
         [](double n, bool) { PresenceConfig::setSERVER_SEND_TERM(narrow32(wholeNumber(n))); return true; },
         "setSERVER_SEND_TERM"},
        {"send_location_log_term", Read::Integer,
         [this](double n, bool) { mLocationLogSender->changeLogTermAndRestart(wholeNumber(n)); return true; },
         "mLocationLogSender changeLogTermAndRestart"},
        {"send_fence_log_term", Read::Integer,
         [this](double n, bool) { mGeofenceLogSender->changeLogTermAndRestart(wholeNumber(n)); return true; },
         "mGeofenceLogSender changeLogTermAndRestart"},
        {"min_move", Read::Dropped, nullptr, ""},
        {"welcome_term", Read::Integer, onEngine([](PresenceDataSink& e, double n, bool) { e.setWelcomeTerm(toInt(wholeNumber(n))); }),
         "mPresenceMon setWelcomeTerm"},
        {"goodbye_term", Read::Double, onEngine([](PresenceDataSink& e, double n, bool) { e.setGOODBYE_TERM(n); }),
         "mPresenceMon setGOODBYE_TERM"},
        {"in_term", Read::Int32, onEngine([](PresenceDataSink& e, double n, bool) { e.setIN_TERM(narrow32(wholeNumber(n))); }),
         "mPresenceMon setIN_TERM"},
        {"out_term", Read::Int32, onEngine([](PresenceDataSink& e, double n, bool) { e.setOUT_TERM(narrow32(wholeNumber(n))); }),
         "mPresenceMon setOUT_TERM"},
        {"beacon_content_noti_term", Read::Integer,
         onEngine([](PresenceDataSink& e, double n, bool) { e.setCouponNotiTerm(toInt(wholeNumber(n))); }),
         "mPresenceMon setCouponNotiTerm"},
        {"shortest_path_threshold", Read::Int32,
         onEngine([](PresenceDataSink& e, double n, bool) { e.setArrivalMeter(narrow32(wholeNumber(n))); }),
         "mPresenceMon setArrivalMeter"},
    };
    for (auto it = envelope.data->begin(); it != envelope.data->end(); ++it) {
        for (const Param& param : table) {
            if (param.key != it.key()) continue;
            auto number = Util::getNumberFromJsonObject(it.value());
            // A dropped key is known but has no setter. The branch must come before apply is used,
            // because that row's function is empty and calling it would throw.
            if (param.read == Read::Dropped) {
                if (!number) syncLog("Fail to set SDK param: " + it.key());
                break;
            }
            // A flag may arrive as text, number or boolean, so its JSON type is tested; the other
            // rows need a value that reads as a number.
            const bool readable = param.read == Read::Boolean
                                      ? it.value().is_string() || it.value().is_number() || it.value().is_boolean()
                                      : number.has_value();
            const bool flag = Util::getBooleanFromJsonObject(it.value());
            // The order matters: an unreadable value stops at the first test and the setter is not
            // called. The fallback 0 is therefore passed only to a Boolean row, which ignores the
            // number and uses flag.
            if (!readable || !param.apply(number.value_or(0), flag)) {
                platform::logWarning("Tavro", "Fail to set SDK param: " + it.key());
                break;
            }
            syncLog("set SDK Param : [" + param.line + " = " +
                    (param.read == Read::Boolean ? std::to_string(flag) : Util::getStringFromJsonObject(it.value()).value_or("")));
            break;
        }
    }
    storePendingDate(Kind::PresenceParam, uid, "key :");
}

// --- Contents, beacon mapping, floor information, geofences ---

namespace {

constexpr const char kSiteDataParsersTag[] = "Tavro";

// Callers log this and return before storePendingDate, so a refused answer leaves the date
// pending.
void refused(const std::string& what) { platform::logWarning(kSiteDataParsersTag, "refused the " + what + " answer"); }

// The reading rules of these four kinds: a number field is set only when its value reads as
// a number; a text field becomes the value read as text (none for anything else).
void readInt(const platform::Json& object, const char* key, int64_t& target) {
    // The target keeps its earlier value when the key is missing or unreadable, so a record's own
    // initial values act as the defaults.
    if (auto number = numberField(object, key)) target = wholeNumber(*number);
}
void readDouble(const platform::Json& object, const char* key, double& target) {
    if (auto number = numberField(object, key)) target = *number;
}
void readText(const platform::Json& object, const char* key, Text& target) { target = textField(object, key); }

// Each kind's table is made once and never destroyed: a parse may still run on a worker's
// thread while the program ends.
template <class Record>
struct Keys {
    // Pairs of a JSON key and the member it fills. The list a key stands in decides how its value
    // is read: integers lose their fraction, doubles keep it. The initialisers below give the
    // lists in this order, so an empty middle list has to be written as {}.
    std::vector<std::pair<const char*, int64_t Record::*>> integers;
    std::vector<std::pair<const char*, double Record::*>> doubles;
    std::vector<std::pair<const char*, Text Record::*>> texts;
    void fill(const platform::Json& object, Record& record) const {
        for (const auto& [key, member] : integers) readInt(object, key, record.*member);
        for (const auto& [key, member] : doubles) readDouble(object, key, record.*member);
        for (const auto& [key, member] : texts) readText(object, key, record.*member);
    }
};

const Keys<ContentInfo>& contentKeys() {
    // A function-local static is initialised once even if two worker threads arrive together;
    // afterwards the table is only read. The same holds for the other key tables below.
    static const auto& keys = *new Keys<ContentInfo>{
        {{"comNum", &ContentInfo::comNum}, {"conNum", &ContentInfo::conNum}, {"acNum", &ContentInfo::acNum},
         {"rssi", &ContentInfo::rssi}},
        {{"sDate", &ContentInfo::sDate}, {"eDate", &ContentInfo::eDate}, {"modDate", &ContentInfo::modDate},
         {"regDate", &ContentInfo::regDate}},
        {{"conType", &ContentInfo::conType},     {"conName", &ContentInfo::conName},
         {"userID", &ContentInfo::userID},       {"expFlag", &ContentInfo::expFlag},
         {"conDesc", &ContentInfo::conDesc},     {"text1", &ContentInfo::text1},
         {"text2", &ContentInfo::text2},         {"text3", &ContentInfo::text3},
         {"url1", &ContentInfo::url1},           {"url2", &ContentInfo::url2},
         {"url3", &ContentInfo::url3},           {"imgURL1", &ContentInfo::imgURL1},
         {"imgURL2", &ContentInfo::imgURL2},     {"imgURL3", &ContentInfo::imgURL3},
         {"imgURL4", &ContentInfo::imgURL4},     {"imgURL5", &ContentInfo::imgURL5},
         {"soundURL1", &ContentInfo::soundURL1}, {"soundURL2", &ContentInfo::soundURL2},
         {"soundURL3", &ContentInfo::soundURL3}, {"acName", &ContentInfo::acName}}};
    return keys;
}

const Keys<BeaconInfo>& beaconKeys() {
    // Some JSON keys differ from the member names: majorVer and minorVer fill major and minor, and
    // lat fills ltt. The floor is read as text here, not as a number.
    static const auto& keys = *new Keys<BeaconInfo>{
        {{"majorVer", &BeaconInfo::major},
         {"minorVer", &BeaconInfo::minor},
         {"beaconNum", &BeaconInfo::beaconNum},
         {"comNum", &BeaconInfo::comNum},
         {"txPower", &BeaconInfo::txPower},
         {"battery", &BeaconInfo::battery}},
        {{"lat", &BeaconInfo::ltt},
         {"lng", &BeaconInfo::lng},
         {"lastDate", &BeaconInfo::lastDate},
         {"modDate", &BeaconInfo::modDate},
         {"regDate", &BeaconInfo::regDate}},
        {{"uuid", &BeaconInfo::uuid},
         {"macAddr", &BeaconInfo::macAddr},
         {"beaconName", &BeaconInfo::beaconName},
         {"beaconDesc", &BeaconInfo::beaconDesc},
         {"floor", &BeaconInfo::floor}}};
    return keys;
}

const Keys<CodeAction>& codeActionKeys() {
    static const auto& keys = *new Keys<CodeAction>{
        {{"codeNum", &CodeAction::codeNum}, {"refNum", &CodeAction::refNum}},
        {{"modDate", &CodeAction::modDate}, {"regDate", &CodeAction::regDate}},
        {{"codeType", &CodeAction::codeType},
         {"code", &CodeAction::code},
         {"codeName", &CodeAction::codeName},
         {"refType", &CodeAction::refType},
         {"refSubType", &CodeAction::refSubType}}};
    return keys;
}

const Keys<ContentsMappingInfo>& mappingKeys() {
    static const auto& keys = *new Keys<ContentsMappingInfo>{
        {{"conNum", &ContentsMappingInfo::conNum}, {"evtNum", &ContentsMappingInfo::evtNum}},
        {},
        {{"conType", &ContentsMappingInfo::conType}}};
    return keys;
}

const Keys<GeofenceInfo>& geofenceKeys() {
    // Holds the single-valued fields only. The numbered stay times, the polygon points and the
    // contents are read separately in parseGeofenceInfoFromDic.
    static const auto& keys = *new Keys<GeofenceInfo>{
        {{"fcNum", &GeofenceInfo::fcNum},
         {"comNum", &GeofenceInfo::comNum},
         {"evtEnter", &GeofenceInfo::evtEnter},
         {"evtLeave", &GeofenceInfo::evtLeave},
         {"evtStay", &GeofenceInfo::evtStay},
         {"numEnter", &GeofenceInfo::numEnter},
         {"numLeave", &GeofenceInfo::numLeave},
         {"numStay", &GeofenceInfo::numStay}},
        {},
        {{"fcName", &GeofenceInfo::fcName},
         {"fcType", &GeofenceInfo::fcType},
         {"fcShape", &GeofenceInfo::fcShape},
         {"floor", &GeofenceInfo::floor},
         {"userID", &GeofenceInfo::userID},
         {"zoneType", &GeofenceInfo::zoneType},
         {"field1", &GeofenceInfo::field1},
         {"field2", &GeofenceInfo::field2},
         {"field3", &GeofenceInfo::field3},
         {"field4", &GeofenceInfo::field4},
         {"field5", &GeofenceInfo::field5}}};
    return keys;
}

const Keys<GeofenceContent>& geofenceContentKeys() {
    static const auto& keys = *new Keys<GeofenceContent>{
        {{"conNum", &GeofenceContent::conNum},
         {"codeNum", &GeofenceContent::codeNum},
         {"refNum", &GeofenceContent::refNum},
         {"evtNum", &GeofenceContent::evtNum}},
        {},
        {{"conType", &GeofenceContent::conType},
         {"conName", &GeofenceContent::conName},
         {"code", &GeofenceContent::code},
         {"codeType", &GeofenceContent::codeType},
         {"codeName", &GeofenceContent::codeName},
         {"refType", &GeofenceContent::refType},
         {"refSubType", &GeofenceContent::refSubType}}};
    return keys;
}

// An image address the device may fetch: an absolute http(s) URL with a host.
bool fetchableAddress(const std::string& text) {
    auto url = platform::Url::parse(text);
    // Relative addresses and other schemes such as file or data are turned down, so parseMapData
    // logs the floor and does not queue a download for it.
    return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

}  // namespace

// Builds the whole content map first and gives it to the engine in one call. An element that is
// not an object is skipped; data that is not an array refuses the answer. The listener is told
// last, after the engine has the new contents, and only when a site UUID is known.
void TavroBleServerSync::parseContentsData(const Answer& answer, const Text& uid) {
    syncLog("parseContentsData");
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success() || !envelope.data || !envelope.data->is_array()) {
        refused("contents");
        return;
    }
    ContentMap contents;
    for (const auto& object : *envelope.data) {
        if (!object.is_object()) {
            syncLog("skipped a content that is not an object");
            continue;
        }
        auto content = std::make_shared<ContentInfo>();
        contentKeys().fill(object, *content);
        if (Util::DEBUG_CONTENTS()) Util::log(true, "parsed Contentinfo : " + content->toString());
        // Contents are keyed by conNum, so of two with the same number the later one stays.
        // std::move is only a cast here: the key is read through content before the assignment
        // empties it.
        contents[content->conNum] = std::move(content);
    }
    storePendingDate(Kind::Contents, uid, "key ");
    auto presence = engine();
    if (contents.empty() || !presence) return;
    presence->setContents(contents);
    if (!uid) return;
    if (auto listener = updateListener()) listener->onContentDBUpdateCompleted(*uid);
}

// Returns null unless there is an object to read and a complete beacon identity; a major or minor
// of 0 counts as missing. The identity comes from the caller, since the element itself does not
// carry it.
std::shared_ptr<CodeAction> TavroBleServerSync::parseCodeActionInfo(const platform::Json* object, const Text& uuid,
                                                                    int64_t major, int64_t minor) {
    if (!object || !object->is_object() || !uuid || major == 0 || minor == 0) return nullptr;
    auto action = std::make_shared<CodeAction>(uuid, major, minor);
    codeActionKeys().fill(*object, *action);
    return action;
}

// The same conditions as parseCodeActionInfo, for a link between a beacon and a content.
std::shared_ptr<ContentsMappingInfo> TavroBleServerSync::parseContentsMappingInfo(const platform::Json* object,
                                                                                  const Text& uuid, int64_t major,
                                                                                  int64_t minor) {
    if (!object || !object->is_object() || !uuid || major == 0 || minor == 0) return nullptr;
    auto link = std::make_shared<ContentsMappingInfo>(uuid, major, minor);
    mappingKeys().fill(*object, *link);
    return link;
}

// One pass over the beacons fills three tables that share the beacon's full id as key: the
// beacons, their code actions and their content links. They reach the ContentProvider only after
// the loop, so a refused answer changes none of them.
void TavroBleServerSync::parseBeaconMappingData(const Answer& answer, const Text& uid) {
    syncLog("parseBeaconMappingData");
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success() || !envelope.data || !envelope.data->is_array()) {
        refused("beacon mapping");
        return;
    }
    ContentProvider::BeaconTable beacons;
    ContentProvider::CodeActionTable actions;
    ContentProvider::MappingTable links;
    for (const auto& object : *envelope.data) {
        if (!object.is_object()) {
            syncLog("skipped a beacon that is not an object");
            continue;
        }
        auto beacon = std::make_shared<BeaconInfo>();
        beaconKeys().fill(object, *beacon);
        // Without uuid, major and minor a beacon has no key: it and its lists are left out.
        const bool keyed = beacon->uuid && beacon->major != 0 && beacon->minor != 0;
        // The empty id of a beacon without a key is never used: every write to the tables below is
        // guarded by keyed.
        const std::string fullId = keyed ? Util::getFullId(*beacon->uuid, beacon->major, beacon->minor) : "";
        if (auto list = field(object, "codeActions"); keyed && list && list->is_array()) {
            for (const auto& element : *list) {
                auto action = parseCodeActionInfo(&element, beacon->uuid, beacon->major, beacon->minor);
                if (!action) continue;
                if (Util::DEBUG_CONTENTS()) action->print();
                // One action per beacon: with several in the list, the last one stays. Content
                // links are different and are collected in a list under the same id.
                actions[fullId] = std::move(action);
            }
        }
        if (auto list = field(object, "contents"); keyed && list && list->is_array()) {
            for (const auto& element : *list) {
                auto link = parseContentsMappingInfo(&element, beacon->uuid, beacon->major, beacon->minor);
                if (!link) continue;
                if (Util::DEBUG_CONTENTS()) link->print();
                links[fullId].push_back(std::move(link));
            }
        }
        if (Util::DEBUG_CONTENTS()) beacon->print();
        // Must come after both lists, because the move empties beacon and the lists still need its
        // uuid, major and minor.
        if (keyed) beacons[fullId] = std::move(beacon);
    }
    storePendingDate(Kind::BeaconMapping, uid, "key ");
    auto provider = ContentProvider::sharedInstance();
    // All three tables are replaced before the listener is called, so it finds them up to date.
    provider->updateAllBeacons(beacons);
    provider->updateAllCodeAction(actions);
    provider->updateAllContentsMap(links);
    if (uid) {
        if (auto listener = updateListener()) listener->onBeaconDBUpdateCompleted(*uid);
    }
    syncLog("parseBeaconMappingData finished");
}

// Decides which floor images to download. Each floor passes a chain of tests: a valid floor
// number, a usable address and file name, a place under the image limit, and a stored date that
// differs from the pending one. A floor that fails is skipped and the others go on. The downloads
// themselves start on the main thread.
void TavroBleServerSync::parseMapData(const Answer& answer, const Text& uid) {
    syncLog("parseMapData");
    Envelope envelope = readEnvelope(answer, false);
    if (!envelope.success() || !envelope.data || !envelope.data->is_array()) {
        refused("floor information");
        return;
    }
    auto id = getId(uid);
    if (!id) {
        refused("floor information (no usable site UUID)");
        return;
    }
    const Text pending = pendingDate(Kind::Map);
    // Without a pending date the floors are compared with "0".
    const std::string reference = pending.value_or("0");
    auto& defaults = platform::UserDefaults::standard();
    std::vector<FloorImage> images;
    // Each image is a download and a large decode: a site has so many floor images and no
    // more, counted over the floors it lists with an image, current or not.
    const size_t maxImages = ExchangeLimits::current().floorImageCount;
    size_t listedImages = 0;
    size_t refusedImages = 0;
    for (const auto& object : *envelope.data) {
        auto floorValue = field(object, PresenceConfig::JSONOBJ_MAP_FLOOR());
        if (!floorValue) {
            syncLog("a floor without a number gets no image");
            continue;
        }
        // Read as the map screen reads it, so that no image is stored for a floor it refuses.
        auto wholeFloor = Util::buildingFloorFromJsonObject(*floorValue);
        if (!wholeFloor) {
            platform::logWarning(kSiteDataParsersTag, "floor information: refused a floor that is not a whole number from " +
                                                          std::to_string(Util::kLowestBuildingFloor) + " to " +
                                                          std::to_string(Util::kHighestBuildingFloor) + "; it gets no image");
            continue;
        }
        const int64_t floor = *wholeFloor;
        auto address = textField(object, PresenceConfig::JSONOBJ_MAP_IMG_URL());
        auto file = floorImageFileName(*id, floor);
        if (!address || !fetchableAddress(*address) || !file) {
            // Nothing to fetch: this floor keeps what it has and is not waited for.
            platform::logWarning(kSiteDataParsersTag, "floor " + std::to_string(floor) + " has no usable image address");
            continue;
        }
        // With a limit of 3 and five floors that have a usable image, the first three go on to the
        // date test and the last two are counted as refused, so the order of the list decides
        // which floors get one.
        if (++listedImages > maxImages) {
            ++refusedImages;
            continue;
        }
        const std::string dateKey = Util::createKeyStrForMapFileModDate(*id, floor);
        auto stored = defaults.object(dateKey);
        Text storedDate = stored ? Util::getStringFromJsonObject(*stored) : std::nullopt;
        // The date is kept per floor, not per site, so one floor whose image is missing or old is
        // fetched again while the current ones are left alone. No stored date means that the image
        // is wanted.
        if (storedDate && sameDate(*storedDate, reference)) {
            syncLog("floor image is current: " + std::to_string(floor));
            continue;
        }
        // The date key travels with the image, because this reader does not call storePendingDate
        // for the floor information.
        images.push_back({floor, *address, *file, Util::createKeyStrForMapFile(*id, floor), dateKey});
    }
    if (refusedImages > 0) {
        platform::logWarning(kSiteDataParsersTag, "refused " + std::to_string(refusedImages) +
                                                      " floor images over the site's " + std::to_string(maxImages) +
                                                      " (positioningFloorImageMaxCount)");
    }
    if (images.empty()) {
        syncLog("no floor image to download");
        return;
    }
    auto self = shared_from_this();
    // The closure takes copies of the list and the site id, since both are locals that are gone
    // when the main thread runs it, and self keeps this object alive until then.
    platform::dispatchMain([self, images, site = *id] { self->startFloorImageDownloads(images, site); });
}

std::shared_ptr<GeofenceContent> TavroBleServerSync::parseGeofenceContentFromDic(const platform::Json* object) {
    if (!object || !object->is_object()) return nullptr;
    auto content = std::make_shared<GeofenceContent>();
    geofenceContentKeys().fill(*object, *content);
    return content;
}

// Reads one geofence: the plain fields through the key table, then the numbered stay times, the
// polygon and the contents. Each of these parts is optional, and a missing one leaves the fence
// without it. Null is returned only when there is no object to read.
std::shared_ptr<GeofenceInfo> TavroBleServerSync::parseGeofenceInfoFromDic(const platform::Json* object) {
    if (!object || !object->is_object()) return nullptr;
    auto info = std::make_shared<GeofenceInfo>();
    geofenceKeys().fill(*object, *info);
    for (int i = 1; i <= 5; ++i) {
        const std::string number = std::to_string(i);
        // For i = 3 the key "evtStay3" is stored under the name "STAY3". A missing key adds
        // nothing; a key whose value is not a number is still added, with none as its time.
        auto value = field(*object, "evtStay" + number);
        if (value) info->addExtStaySec("STAY" + number, Util::getNumberFromJsonObject(*value));
    }
    if (auto points = field(*object, PresenceConfig::JSONOBJ_LATLNGS()); points && points->is_array()) {
        for (const auto& point : *points) {
            if (point.is_null()) continue;
            const double lat = numberField(point, PresenceConfig::JSONOBJ_LAT()).value_or(0.0);
            const double lng = numberField(point, PresenceConfig::JSONOBJ_LNG()).value_or(0.0);
            // A missing or unreadable coordinate became 0 above, so this test leaves out
            // incomplete points as well.
            if (lat != 0 && lng != 0) info->addPolygonPoint(lat, lng);
        }
        // Called once, after the last point has been added, since it works on the collected
        // polygon.
        info->checkoutaddPoplygonPoints();
    }
    if (auto contents = field(*object, PresenceConfig::JSONOBJ_CONTENTS()); contents && contents->is_array()) {
        for (const auto& element : *contents) {
            auto content = parseGeofenceContentFromDic(&element);
            // A content is filed under its refSubType, so one without it has no place in the fence
            // and is left out.
            if (content && content->refSubType) info->addContent(content->refSubType, content);
        }
    }
    return info;
}

// Groups the geofences by floor and hands the engine the complete map in one call. With no data,
// or an empty array, the map is empty and is passed on all the same, which tells the engine that
// the site has no geofences.
void TavroBleServerSync::parseGeofenceData(const Answer& answer, const Text& uid) {
    syncLog("parseGeofenceData");
    Envelope envelope = readEnvelope(answer, false);
    // No "data" is the server's word for no geofences; "data" of another shape is unreadable.
    if (!envelope.success() || (envelope.data && !envelope.data->is_array())) {
        refused("geofence");
        return;
    }
    GeofenceDataMap map;
    if (envelope.data) {
        for (const auto& object : *envelope.data) {
            auto floorNumber = numberField(object, PresenceConfig::JSONOBJ_FLOOR());
            if (!floorNumber) {
                syncLog("skipped a geofence without a floor");
                continue;
            }
            // data is a reference to the map's slot, so creating the object below also puts it in
            // the map. The fraction is cut: floors given as 2 and 2.9 share the entry for 2.
            auto& data = map[wholeNumber(*floorNumber)];
            if (!data) {
                data = std::make_shared<GeofenceData>();
                syncLog("geofenceData created for  " + std::to_string(wholeNumber(*floorNumber)));
            }
            // The result is not null here: an element that is not an object has no readable floor
            // and was skipped above.
            data->addGeofenceInfo(parseGeofenceInfoFromDic(&object));
        }
    }
    if (auto presence = engine()) presence->setGeofenceDataMap(map);
    storePendingDate(Kind::Geofencing, uid, "key ");
    syncLog("geofence data parsing completed");
}

}  // namespace tavro
