/*
 * Turns batches of ranged beacons into smoothed readings and picks the strongest beacon.
 * ScanFilter owns two tables keyed by beacon, one of smoothing filters and one of strongest-beacon
 * windows, and runs a short-lived MyOperation over each batch. An accepted reading passes through
 * its filter, then into its window, then to the engine and to content delivery. Beacons must be
 * registered beforehand to be smoothed or to compete for strongest; unregistered ones are still
 * delivered, with their raw RSSI. Each table has its own lock, which protects the table but not a
 * SignalManager taken from it.
 */
#include "platform/foundation/TextEncoding.h"
#include "positioning/Scanner/ScanFiltering.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Scanner/Sensors.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

// Needs exactly two underscores. For "AB_10_7" they are at 2 and 5, so index 1 takes two
// characters from position 3, "10", and index 2 takes the rest from position 6, "7". Parts may be
// empty, and any index above 1 gives the third part.
std::optional<std::string> keyPart(const std::string& key, size_t index) {
    const size_t first = key.find('_');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = key.find('_', first + 1);
    if (second == std::string::npos || key.find('_', second + 1) != std::string::npos) return std::nullopt;
    if (index == 0) return key.substr(0, first);
    if (index == 1) return key.substr(first + 1, second - first - 1);
    return key.substr(second + 1);
}

}  // namespace

// --- Versatile ---

std::optional<std::string> Versatile::getUuid(const std::string& key) { return keyPart(key, 0); }
std::optional<std::string> Versatile::getMajor(const std::string& key) { return keyPart(key, 1); }
std::optional<std::string> Versatile::getMinor(const std::string& key) { return keyPart(key, 2); }

std::string Versatile::makeID2(const std::string& uuid, const std::string& major, const std::string& minor) {
    return uuid + "_" + major + "_" + minor;
}

std::string Versatile::makeID(const std::string& uuid, int64_t major, int64_t minor) {
    return sformat("%s_%ld_%ld", uuid.c_str(), static_cast<long>(major), static_cast<long>(minor));
}

// Overload chosen by its four arguments, of which the last two are ignored. An RSSI of 0 counts as
// no reading and gives -1.
double Versatile::getDistance(int64_t rssi, int64_t txPower, int64_t, int64_t) {
    if (rssi == 0) return -1.0;
    double factor = 1.0;
    // Integer division truncates toward zero, so -50 to -59 all give -5. With txPower -59 and rssi
    // -79 the factor is 0.8, the exponent 0.8 * 20 / 20 = 0.8, and the result about 6.3.
    switch (txPower / 10) {
        case -9: factor = 1.1; break;
        case -8:
        case -7: factor = 1.15; break;
        case -6:
        case -5: factor = 0.8; break;
        default: break;
    }
    return std::pow(10.0, factor * static_cast<double>(txPower - rssi) / 20.0);
}

double Versatile::getDistance(int64_t rssi, int64_t txPower, int64_t correction) {
    // The ratio flattens the curve as the signal weakens. With txPower -60, rssi -75 and no
    // correction it is 1.25, so the exponent is 15 / 12.5 = 1.2 and the result about 15.8.
    double ratio = static_cast<double>(rssi) / static_cast<double>(txPower);
    return std::pow(10.0, static_cast<double>(txPower - rssi - correction) / (ratio * 10.0));
}

// --- SignalManager ---

SignalManager::SignalManager(std::string id) : max_var(PresenceConfig::SIG_MAX_VAR()), beaconId(std::move(id)) {}

// Sets the allowed step from the movement, limits the sample to that step from the previous value,
// then stores it. Without a list of at least three axes the step is simply SIG_MAX_VAR.
void SignalManager::addData(int64_t rssi, const std::optional<std::vector<double>>& move) {
    if (rssi == 0) return;
    double v = static_cast<double>(rssi);
    if (move && move->size() >= 3) {
        const auto& m = *move;
        Util::log(Util::DEBUG_SENSOR(), [&] { return sformat("move: %f, %f, %f", m[0], m[1], m[2]); });
        double t = (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2])) * PresenceConfig::SIG_AMP();
        Util::log(Util::DEBUG_SENSOR(), [&] { return sformat("addData2:sensor sum=%f ,v=%f, prev=%f", t, v, prevValue); });
        if (t > 0) {
            // Any movement restarts the count of still samples, and a small but non-zero movement
            // is replaced by SIG_MIN_VAR.
            count = 0;
            if (t < 1.0) t = PresenceConfig::SIG_MIN_VAR();
        }
        // Movement can only widen the bound here. Narrowing waits until count reaches SIG_MAX, so
        // a short pause does not tighten the filter at once.
        if (max_var < t) max_var = t;
        count += 1;
        if (count >= PresenceConfig::SIG_MAX()) {
            max_var = t;
            count = 0;
        }
        // After a long still spell t is 0, and this lifts the bound back to SIG_MIN_VAR. The inner
        // max keeps the upper limit from falling below the lower one, which std::clamp requires.
        max_var = std::clamp(max_var, PresenceConfig::SIG_MIN_VAR(), std::max(PresenceConfig::SIG_MIN_VAR(), PresenceConfig::SIG_MAX_VAR()));
    } else {
        max_var = PresenceConfig::SIG_MAX_VAR();
    }
    Util::log(Util::DEBUG_SENSOR(),
              [&] { return sformat("addData2:beaconId=%s , max_var=%f, count=%d", beaconId.c_str(), max_var, count); });
    // The first sample passes unlimited. After that, with a previous value of -70 and a bound of
    // 5, a reading of -85 is stored as -75. The limited value becomes the next reference, so a
    // lasting change is followed over several samples.
    if (prevValue != NO_PREV && std::fabs(v - prevValue) > max_var) v = v > prevValue ? prevValue + max_var : prevValue - max_var;
    prevValue = v;
    while (static_cast<int64_t>(signalArray.size()) > std::max(PresenceConfig::SIG_MAX(), 0)) signalArray.pop_front();
    // The trim runs before this push, so with SIG_MAX at 4 up to five samples remain. Its floor of
    // 0 stops a negative setting from popping an empty deque.
    signalArray.push_back(v);
}

double SignalManager::getAverageSignal() const {
    // An empty window gives 0, the same value that addData refuses as a sample.
    if (signalArray.empty()) return 0;
    double sum = 0;
    for (double value : signalArray) {
        sum += value;
        Util::log(Util::DEBUG_SENSOR(), [&] { return sformat("value: %f, sum: %f", value, sum); });
    }
    double average = sum / static_cast<double>(signalArray.size());
    Util::log([&] { return sformat("beaconId: %s, average: %f", beaconId.c_str(), average); });
    return average;
}

// --- SignalManagerFactory ---

std::shared_ptr<SignalManager> SignalManagerFactory::getSM(const std::string& key) const {
    // The returned pointer keeps the filter alive even if removeSM drops it from the table while a
    // batch is using it.
    std::lock_guard lock(mutex_);
    auto found = smDictionary.find(key);
    return found == smDictionary.end() ? nullptr : found->second;
}

void SignalManagerFactory::addSM(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Registering a beacon again keeps its filter and the history in it.
    if (!smDictionary.count(key)) smDictionary[key] = std::make_shared<SignalManager>(key);
}

void SignalManagerFactory::removeSM(const std::string& key) {
    std::lock_guard lock(mutex_);
    smDictionary.erase(key);
}

void SignalManagerFactory::removeAllSM() {
    std::lock_guard lock(mutex_);
    smDictionary.clear();
}

size_t SignalManagerFactory::size() const {
    std::lock_guard lock(mutex_);
    return smDictionary.size();
}

// --- StrongestBeacon ---

StrongestBeacon::StrongestBeacon(const std::string& key) : id(key), major(Util::toInt(Versatile::getMajor(key))) {
    Util::log(Util::DEBUG_STRONGEST(), [&] { return "initWithId of StrongestBeacon: " + key; });
}

void StrongestBeacon::addData(int64_t rssi) {
    // Majors from 65000 up get the longer window. Trimming stops one short of the limit, leaving
    // room for the new value.
    size_t limit = static_cast<size_t>(major >= 65000 ? Config::SUPER_STRONGEST_MAX() : Config::STRONGEST_MAX());
    while (!rssi_array.empty() && rssi_array.size() >= limit) rssi_array.pop_front();
    Util::log(Util::DEBUG_STRONGEST(),
              [&] { return sformat("StrongestID addData[%s]: rssi=%ld,", id.c_str(), static_cast<long>(rssi)); });
    rssi_array.push_back(rssi);
    // This time drives the idle test in GetStrongestID, where 0 means the window was never fed.
    lastAddTime = Util::now();
}

// Weighted mean in integers, with later values counting more. For -80 then -70 the weights are 1
// and 3, so -290 / 4 gives -72, truncated toward zero.
int64_t StrongestBeacon::getProximity() const {
    if (rssi_array.empty()) return 0;
    int64_t sum = 0;
    int64_t weights = 0;
    const size_t last = static_cast<size_t>(Config::STRONGEST_MAX() - 1);
    for (size_t i = 0; i < rssi_array.size(); ++i) {
        // Positions past the last weight reuse it, which matters for major 65000: it has the long
        // window but is still weighted. Above 65000 the mean is plain.
        int64_t weight = major <= 65000 ? reflect[std::min(i, last)] : 1;
        sum += weight * rssi_array[i];
        weights += weight;
        Util::log(Util::DEBUG_STRONGEST(), [&] {
            return sformat("StrongestID: %d:[%s]=%ld,", static_cast<int>(i + 1), id.c_str(), static_cast<long>(rssi_array[i]));
        });
    }
    int64_t proximity = sum / weights;
    Util::log(Util::DEBUG_STRONGEST(), [&] {
        return sformat("StrongestID: getProximity[appname][%s]=%ld, sum=%ld", id.c_str(), static_cast<long>(proximity),
                       static_cast<long>(sum));
    });
    return proximity;
}

// --- StrongestBeaconFactory ---

std::shared_ptr<StrongestBeacon> StrongestBeaconFactory::find(const std::string& key) const {
    // A linear search, because the vector keeps insertion order. The callers already hold the
    // mutex, and locking it again here would deadlock.
    for (const auto& [k, window] : map_)
        if (k == key) return window;
    return nullptr;
}

std::shared_ptr<StrongestBeacon> StrongestBeaconFactory::GetSB(const std::string& key) {
    std::shared_ptr<StrongestBeacon> found;
    {
        std::lock_guard lock(mutex_);
        found = find(key);
    }
    Util::log(Util::DEBUG_STRONGEST(), [&] { return (found ? "GetSB id: " : "GetSB nil: ") + key; });
    return found;
}

bool StrongestBeaconFactory::AddSB(const std::string& key) {
    std::lock_guard lock(mutex_);
    // An existing window keeps its samples and its place in the order. The result is true either
    // way.
    if (find(key)) return true;
    map_.emplace_back(key, std::make_shared<StrongestBeacon>(key));
    Util::log(Util::DEBUG_STRONGEST(), [&] { return "AddSB1: id=" + key; });
    return true;
}

bool StrongestBeaconFactory::RemoveSB(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto at = std::find_if(map_.begin(), map_.end(), [&](const auto& entry) { return entry.first == key; });
    if (at == map_.end()) return false;
    map_.erase(at);
    return true;
}

size_t StrongestBeaconFactory::RemoveAllSB() {
    std::lock_guard lock(mutex_);
    Util::log(Util::DEBUG_STRONGEST(), "RemoveAllSB");
    size_t count = map_.size();
    map_.clear();
    return count;
}

void StrongestBeaconFactory::addData(const std::string& key, int64_t rssi) {
    std::lock_guard lock(mutex_);
    // Without a window for the key the sample is dropped; feeding never registers a beacon.
    for (const auto& [k, window] : map_)
        if (k == key) window->addData(rssi);
}

// Walks the windows in insertion order, comparing each with the leader so far. With a guard of 3
// and a leader at -70, a later -68 loses because -71 is below -70, while -67 wins because -70
// equals it. The order of registration can therefore change the winner. If no window has recent
// data the result is none.
std::optional<std::string> StrongestBeaconFactory::GetStrongestID() {
    std::optional<std::string> winner;
    int64_t best = StrongestBeacon::MIN_RSSI;
    {
        std::lock_guard lock(mutex_);
        double now = Util::now();
        for (const auto& entry : map_) {
            const std::string& key = entry.first;
            const std::shared_ptr<StrongestBeacon>& window = entry.second;
            Util::log(Util::DEBUG_STRONGEST(), [&] {
                return sformat("id: %s, sb.getProximity(): %ld, Util.now() - sb.lastAddTime: %f", key.c_str(),
                               static_cast<long>(window->getProximity()), now - window->lastAddTime);
            });
            // A window that was never fed would report 0, which would beat any negative RSSI.
            if (window->lastAddTime == 0) continue;
            if (now - window->lastAddTime > 10000) {
                // lastAddTime stays old, so the emptied window is skipped on each pass until a new
                // sample arrives.
                window->clearData();
                continue;
            }
            int64_t p = window->getProximity();
            // Guard against overflow when nothing has led yet.
            if (p != StrongestBeacon::MIN_RSSI &&
                (best == StrongestBeacon::MIN_RSSI || p - Config::STRONGEST_GUARD_VALUE() >= best)) {
                winner = key;
                best = p;
                Util::log(Util::DEBUG_STRONGEST(),
                          [&] { return sformat("id = %s , calc_rssi = %ld", key.c_str(), static_cast<long>(p)); });
            }
        }
    }
    Util::log(Util::DEBUG_STRONGEST(), [&] {
        return sformat("GetStrongestID: id = %s, max_rssi: %ld", winner.value_or("(null)").c_str(), static_cast<long>(best));
    });
    return winner;
}

// --- MyOperation ---

MyOperation::MyOperation(std::vector<platform::CLBeacon> beacons, std::shared_ptr<SignalManagerFactory> signals,
                         std::shared_ptr<StrongestBeaconFactory> strongest, PresenceEngine* engine,
                         std::shared_ptr<TavroBleService> service, std::shared_ptr<BeaconContentService> content)
    : clBeacons(std::move(beacons)), smf(std::move(signals)), sbf(std::move(strongest)), presenceMonSvc(engine),
      bleService(std::move(service)), adService(std::move(content)) {}

// Runs the whole batch on the calling thread. Cancelling is tested only here at the start, so it
// cannot stop a batch already under way.
void MyOperation::main() {
    if (!smf || cancelled_) return;
    Util::log([&] { return sformat("clbeaconcount: %ld", static_cast<long>(clBeacons.size())); });
    Util::log([&] { return sformat("smcount: %ld", static_cast<long>(smf->size())); });
    // Taken once before the loop, so all beacons of the batch share the same movement. Without a
    // service it counts as no movement.
    std::vector<double> movement = bleService ? bleService->sensorMgr().takeMovement() : std::vector<double>{0, 0, 0};
    sensorValue = 0;
    for (double axis : movement) sensorValue += std::fabs(axis);

    bool anyNonCoupon = false;
    // When the engine names a site, beacons with another UUID are skipped; otherwise any UUID is
    // accepted.
    std::optional<std::string> site = presenceMonSvc ? presenceMonSvc->getPresenceUUID() : std::nullopt;
    for (const auto& beacon : clBeacons) {
        // The tables are searched by exact text, so a beacon registered under a key with a
        // lower-case UUID would not be found here.
        std::string uuid = platform::asciiUpper(beacon.proximityUUID);
        std::string key = uuid + "_" + std::to_string(beacon.major) + "_" + std::to_string(beacon.minor);
        if (site && !platform::equalsIgnoringAsciiCase(*site, uuid)) {
            Util::log([&] {
                std::string a = *site, b = uuid;
                // The unsigned char parameter matters, as std::tolower is undefined for negative
                // values.
                auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
                std::transform(a.begin(), a.end(), a.begin(), lower);
                std::transform(b.begin(), b.end(), b.begin(), lower);
                return "continue because uuid is invalid: " + a + ", " + b;
            });
            continue;
        }
        // A reading of 0 would otherwise pass for a very strong signal. Beacons skipped here also
        // do not count towards the broadcast at the end.
        if (beacon.rssi == 0) continue;
        if (auto sm = smf->getSM(key)) {
            bool useSensor = bleService && bleService->isUsingSensorManager();
            Util::log(Util::DEBUG_SENSOR(), useSensor ? "Using SensorManager" : "NOT Using SensorManager");
            // Passing no list makes the filter use its widest step. The summed movement is still
            // delivered with the reading.
            sm->addData(beacon.rssi, useSensor ? std::optional<std::vector<double>>(movement) : std::nullopt);
            sm_rssi = sm->getAverageSignal();
            Util::log([&] { return sformat("[IMP]id: %s, avr_rssi: %f", key.c_str(), sm_rssi); });
        } else {
            sm_rssi = beacon.rssi;
        }
        // Fed before delivery, so a strongest-beacon query made while the reading is being
        // delivered already includes it. The cast truncates, so -70.8 enters as -70.
        if (sbf) sbf->addData(key, static_cast<int64_t>(sm_rssi));
        lastBroadcast = Util::now();
        // The key is already the full one: upper-cased UUID, major and minor.
        deliver(key, uuid, beacon.major, beacon.minor, beacon.rssi, sm_rssi, sensorValue);
        if (!Util::checkIfCouponBeacon(beacon.major, beacon.minor)) anyNonCoupon = true;
    }
    // Sent once after the loop, when the engine has received the accepted readings of the batch. A
    // batch of coupon beacons alone does not trigger it.
    if (anyNonCoupon && presenceMonSvc) presenceMonSvc->processBroadcastAndSend();
}

// Delivers a reading directly, without touching the filters or the windows.
void MyOperation::broadcastUpdate(const std::string& uuid, int64_t major, int64_t minor, int64_t rssi, double avrRssi,
                                  double movement) {
    deliver(Util::getFullId(uuid, major, minor), uuid, major, minor, rssi, avrRssi, movement);
}

void MyOperation::deliver(const std::string& fullKey, const std::string& uuid, int64_t major, int64_t minor,
                          int64_t rssi, double avrRssi, double movement) {
    // Both receivers get the same truncated average, and either may be absent.
    auto smoothed = static_cast<int64_t>(avrRssi);
    if (presenceMonSvc) presenceMonSvc->handleScanResult(fullKey, smoothed, rssi, movement);
    if (adService) adService->handleScanResult(fullKey, uuid, major, minor, smoothed, rssi, movement);
}

// --- ScanFilter ---

ScanFilter::ScanFilter(PresenceEngine* engine, std::weak_ptr<TavroBleService> bleService,
                       std::shared_ptr<BeaconContentService> adService)
    : engine_(engine), bleService_(std::move(bleService)), adService_(std::move(adService)) {}

void ScanFilter::filterBatch(const std::vector<platform::CLBeacon>& batch) {
    // The tables carry the history from batch to batch, while the operation is new each time.
    // Locking the weak pointer keeps the service alive for this batch; if it is gone, the batch
    // runs without movement data.
    MyOperation operation(batch, smf_, sbf_, engine_, bleService_.lock(), adService_);
    operation.main();
}

// The two tables are locked in turn, not together. A batch running in between may find a filter
// without a window, which main tolerates.
void ScanFilter::insertBeacon(const std::string& beaconId) {
    smf_->addSM(beaconId);
    sbf_->AddSB(beaconId);
}

// With no signal filter, this window receives the raw RSSI.
void ScanFilter::runStrongestBeacon(const std::string& beaconId) { sbf_->AddSB(beaconId); }

void ScanFilter::deleteBeacon(const std::string& beaconId) {
    smf_->removeSM(beaconId);
    sbf_->RemoveSB(beaconId);
}

void ScanFilter::stopAll() {
    smf_->removeAllSM();
    sbf_->RemoveAllSB();
}

// Although const, this may empty idle windows, since constness covers the pointer and not the
// table behind it.
std::optional<std::string> ScanFilter::getStrongestBeacon() const { return sbf_->GetStrongestID(); }

}  // namespace tavro
