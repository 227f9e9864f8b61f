/*
 * Turns ranging rounds into a once-a-second report of known beacons. Starting a scan sets up one
 * region per distinct UUID and a repeating timer; didRangeBeacons then updates the entries in
 * known_, and tick() ages them, copies them and hands the copies to the delegate. Changes of the
 * Bluetooth state take a separate path to the same delegate and also start the peripheral scan
 * when power comes on late. One recursive mutex guards the scanner's state, and the delegate is
 * called after that function's lock is released.
 */
#include "platform/beaconscanner/BeaconScanner.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

namespace platform {
namespace {

constexpr const char* kBeaconScannerTag = "BeaconScanner";
// What a ranging round does not carry; the engine reads them all the same.
constexpr int kDefaultBattery = 100;
constexpr int kDefaultTxPower = -59;

std::shared_ptr<BeaconScanner>& instance() {
    static std::shared_ptr<BeaconScanner> scanner;
    return scanner;
}
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

int packageState(CBManagerState state) {
    switch (state) {
    case CBManagerState::PoweredOn:
        return 1;
    case CBManagerState::PoweredOff:
    case CBManagerState::Resetting:
        return 2;
    default:
        return 0;
    }
}

}  // namespace

std::shared_ptr<BeaconScanner> BeaconScanner::shared() {
    std::lock_guard lock(instanceMutex());
    auto& scanner = instance();
    if (!scanner) {
        scanner = std::shared_ptr<BeaconScanner>(new BeaconScanner());
        // Kept out of the constructor because setUp() calls shared_from_this(), which throws until
        // a shared_ptr owns the object.
        scanner->setUp();
    }
    return scanner;
}

void BeaconScanner::resetForTesting() {
    std::shared_ptr<BeaconScanner> old;
    {
        std::lock_guard lock(instanceMutex());
        // Moved out first, so the scanner is stopped without holding the instance lock.
        old = std::move(instance());
    }
    if (old) {
        std::lock_guard lock(old->mutex_);
        old->stopLocked();
        old->delegate_.reset();
    }
}

void BeaconScanner::setUp() {
    // Read before the central manager exists, so a first notification that carries this same state
    // is not reported as a change.
    lastState_ = BluetoothDevice::shared().state();
    central_ = CBCentralManager::make(std::weak_ptr<CBCentralManagerDelegate>(shared_from_this()));
    location_ = CLLocationManager::make();
    location_->setDelegate(std::weak_ptr<CLLocationManagerDelegate>(shared_from_this()));
}

std::shared_ptr<BeaconScannerDelegate> BeaconScanner::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void BeaconScanner::setDelegate(std::weak_ptr<BeaconScannerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

int BeaconScanner::bluetoothState() const { return packageState(BluetoothDevice::shared().state()); }

void BeaconScanner::startScanning(UuidList uuids, bool backgroundSupport) {
    std::lock_guard lock(mutex_);
    // A restart begins afresh: old regions, timer and known beacons go before the new list is
    // applied.
    stopLocked();
    // A null list becomes an empty one, so the loop below can dereference it; nothing is ranged
    // then.
    uuids_ = uuids ? std::move(uuids) : std::make_shared<std::vector<std::string>>();
    background_ = backgroundSupport;
    // Set before ranging starts, since didRangeBeacons drops rounds that arrive while this is
    // false.
    scanning_ = true;
    location_->requestWhenInUseAuthorization();
    for (const auto& uuid : *uuids_) {
        auto region = CLBeaconRegion::make(uuid, uuid);
        if (!region) {
            logWarning(kBeaconScannerTag, "not a UUID, not ranged");
            continue;
        }
        bool already = false;
        // A UUID listed twice gets one region, which also keeps the stop calls matched to the
        // starts.
        for (const auto& r : regions_) already = already || *r == *region;
        if (already) continue;
        regions_.push_back(region);
        location_->startRangingBeaconsInRegion(region);
    }
    // With Bluetooth not on yet, the scan is started later by centralManagerDidUpdateState.
    if (central_->state() == CBManagerState::PoweredOn) central_->scanForPeripherals({}, true);
    // Weak, so that the repeating timer does not keep the scanner alive.
    std::weak_ptr<BeaconScanner> weak = weak_from_this();
    timer_ = MainQueue::shared().scheduleTimer(kReportInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->tick();
    });
    ticks_ = 0;
}

void BeaconScanner::stopScanning() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

// The caller holds mutex_. It can be called when nothing is running; uuids_ and background_ are
// left as they were.
void BeaconScanner::stopLocked() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    for (const auto& region : regions_)
        if (location_) location_->stopRangingBeaconsInRegion(region);
    regions_.clear();
    if (central_) central_->stopScan();
    known_.clear();
    scanning_ = false;
}

bool BeaconScanner::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

std::vector<std::string> BeaconScanner::rangedUUIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : regions_) out.push_back(r->proximityUUID());
    return out;
}

std::vector<std::shared_ptr<const ScannedBeacon>> BeaconScanner::knownBeacons() const {
    std::lock_guard lock(mutex_);
    return snapshotLocked();
}

BeaconScanner::UuidList BeaconScanner::uuidList() const {
    std::lock_guard lock(mutex_);
    return uuids_;
}

std::vector<std::shared_ptr<const ScannedBeacon>> BeaconScanner::snapshotLocked() const {
    std::vector<std::shared_ptr<const ScannedBeacon>> out;
    out.reserve(known_.size());
    // Each beacon is copied, so a receiver on any thread can keep the report while didRangeBeacons
    // goes on changing the originals.
    for (const auto& [key, beacon] : known_) out.push_back(std::make_shared<const ScannedBeacon>(*beacon));
    return out;
}

void BeaconScanner::didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion&) {
    std::lock_guard lock(mutex_);
    // A round delivered after the stop must not refill known_.
    if (!scanning_) return;
    const double now = Clock::current().monotonicSeconds();
    for (const auto& b : beacons) {
        Key key{b.proximityUUID, b.major, b.minor};
        // Inserts a null pointer for a beacon not heard before; the block below fills it.
        auto& entry = known_[key];
        if (!entry) {
            entry = std::make_shared<ScannedBeacon>();
            entry->proximityUUID = b.proximityUUID;
            entry->values[ScannedBeacon::Major] = b.major;
            entry->values[ScannedBeacon::Minor] = b.minor;
            entry->values[ScannedBeacon::Battery] = kDefaultBattery;
            entry->values[ScannedBeacon::TxPower] = kDefaultTxPower;
        }
        entry->values[ScannedBeacon::Proximity] = int(b.proximity);
        // Metres to whole centimetres: 1.234 becomes 123. A negative accuracy becomes -1, and the
        // cap at 1e6 metres keeps the result, 100,000,000, within an int.
        entry->values[ScannedBeacon::AccuracyCm] = b.accuracy < 0 ? -1 : int(std::lround(std::min(b.accuracy, 1e6) * 100));
        entry->values[ScannedBeacon::Rssi] = b.rssi;
        entry->lastSeen = now;
    }
}

void BeaconScanner::tick() {
    std::shared_ptr<BeaconScannerDelegate> delegate;
    std::vector<std::shared_ptr<const ScannedBeacon>> report;
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) return;
        const double now = Clock::current().monotonicSeconds();
        // Runs on ticks 10, 20 and so on, so silent beacons outlive the limit: one last heard at
        // second 5 stays at second 10 (5 seconds silent) and goes at second 20 (15 seconds).
        if (++ticks_ % kCleanupEvery == 0) {
            for (auto it = known_.begin(); it != known_.end();) {
                if (now - it->second->lastSeen > kForgetAfter) {
                    it = known_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // In range: heard within the last report interval.
        for (auto& [key, beacon] : known_)
            beacon->values[ScannedBeacon::InRange] = now - beacon->lastSeen <= kReportInterval + 1e-9 ? 1 : 0;
        if (known_.empty()) return;
        // Checked after the clean-up and the in-range marks, so those go on in the background and
        // only the report is withheld.
        if (!background_ && Application::shared().applicationState() == ApplicationState::Background) return;
        report = snapshotLocked();
        // Locking the weak pointer here keeps the delegate alive for the call made after mutex_ is
        // released.
        delegate = delegate_.lock();
    }
    if (delegate) delegate->beaconScannerDidRangeBeacons(*this, report);
}

void BeaconScanner::centralManagerDidUpdateState(CBCentralManager& central) {
    std::shared_ptr<BeaconScannerDelegate> delegate;
    const CBManagerState state = central.state();
    {
        std::lock_guard lock(mutex_);
        // A repeated notification of the same state stops here, without a second scan or report.
        if (state == lastState_) return;
        lastState_ = state;
        // Picks up a scan that was started while Bluetooth was not on.
        if (scanning_ && state == CBManagerState::PoweredOn) central.scanForPeripherals({}, true);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->beaconScannerDidUpdateState(*this, packageState(state));
}

}  // namespace platform
