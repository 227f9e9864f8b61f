// The engine: each reading's floor decision and the presence beacons of the floor.
#include "positioning/Engine/PresenceEngineInternal.h"

#include "positioning/Scanner/TavroBleService.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- readings and floor decision

void TavroPresenceMonService::handleScanResult(const std::string& key, int64_t avrRssi, int64_t rssi, double) {
    // A reading is handled in two locked stages with an unlocked gap between them. The first
    // decides the floor and finds the beacon, the gap ages out old signals, and the second stores
    // the strength and calculates the position.
    std::shared_ptr<PresenceBeacon> pb;
    double now = 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!decideFloor(key, rssi, now, pb)) return;
        // The floor decision has already used the raw strength; a zero average or a key outside
        // the current beacon table adds nothing to the position.
        if (avrRssi == 0 || !pb) return;
        // Remembered under the lock so the second stage can tell whether clearAllBeacons ran
        // during the gap.
        generation = beaconGeneration_;
    }
    // The in/out machine decides on the aged table before this reading joins it. It stores its
    // state in the user defaults (a disk flush) and calls back into this engine and geofencing:
    // not under the engine lock, which main's events and queries wait for.
    removeOldSignals();
    std::lock_guard lock(mutex_);
    // A stop, a site or a floor change emptied the table meanwhile: the reading is stale.
    if (generation != beaconGeneration_ || pausePresenceService) return;
    pb->setRSSI(avrRssi);
    setPresenceBeacon(*pb);
    Pos p = calcNPosition();
    Util::log([&] { return "[IMP]pos: " + loggedPosition(p.x, p.y); });
    acceptPosition(p, now);
}

// False ends the handling of this reading: the engine is paused or the floor has just been
// switched. On true, pb may still be null, which means the key is no presence beacon of the loaded
// floor.
bool TavroPresenceMonService::decideFloor(const std::string& key, int64_t rssi, double& now,
                                          std::shared_ptr<PresenceBeacon>& pb) {
    std::lock_guard lock(mutex_);
    if (pausePresenceService) return false;
    now = Util::now();
    pb = checkIfPresenceBeacon(key);
    auto strongest = bleService_->getStrongestBeacon();
    if (strongest) {
        std::string copy = *strongest;
        toSlot(&TavroPresenceMonService::strongestListenerDelegate_,
               [copy](StrongestListenerDelegate& d) { d.onStrongestChanged(copy); });
    } else {
        // With no strongest beacon the current floor loses its average, so an old strong value
        // cannot keep holding the floor.
        floorChangeList[mSettingFloor] = kNoAverage;
    }

    // Floor decision.
    int32_t f = getFloor(key);
    int32_t fs = getFloor(strongest);
    if (new_floor_candidate == 0) new_floor_candidate = mSettingFloor;
    // On the strongest beacon's own floor only that beacon feeds the average, so its weaker
    // neighbours do not drag the floor down. Beacons of other floors count in any case.
    if (checkValidFloor(f) && (!strongest || f != fs || sameIgnoringCase(key, *strongest))) {
        auto found = floorChangeList.find(f);
        // The newest reading weighs half: -60, then -80, then -90 gives averages of -60, -70 and
        // -80.
        floorChangeList[f] = found == floorChangeList.end() ? static_cast<double>(rssi)
                                                            : (found->second + static_cast<double>(rssi)) / 2;
        int32_t leader = findStrongestFloor(mSettingFloor);
        // Only an unbroken run for one other floor counts. If floor 3 leads three times while
        // floor 1 is set, the count goes 0, 1, 2; a single lead by floor 1 or another floor starts
        // it over.
        if (leader == mSettingFloor || leader != new_floor_candidate) {
            new_floor_candidate = leader;
            mChangeFloorCount = 0;
            pendingStartTime = now;
        } else {
            mChangeFloorCount += 1;
        }
        Util::log(Util::DEBUG_FLOOR(), [&] {
            return sformat("mChangeFloorCount: %d, Util.now() - pendingStartTime: %f", mChangeFloorCount,
                           now - pendingStartTime);
        });
        // Both the count and the time must be met, so neither a quick burst of readings nor a few
        // sparse ones can switch the floor.
        if (mChangeFloorCount >= gFloorChangeCount && now - pendingStartTime > kFloorChangeMinMs) {
            pendingStartTime = 0;
            if (checkFloor2(new_floor_candidate)) return false;
            mChangeFloorCount = 0;
        }
    }
    return true;
}

std::shared_ptr<PresenceBeacon> TavroPresenceMonService::checkIfPresenceBeacon(const std::string& key) const {
    Util::log([&] { return "checkIfPresenceBeacon: " + key; });
    std::lock_guard lock(mutex_);
    // addLocation stores keys in upper case, so the lookup has to convert as well.
    auto found = presenceDictionary.find(upperText(key));
    return found == presenceDictionary.end() ? nullptr : found->second;
}

int32_t TavroPresenceMonService::getFloor(const std::optional<std::string>& key) const {
    if (!key) return 0;
    std::lock_guard lock(mutex_);
    // The major number carries the floor: FLOOR_BASE + 3 means floor 3. changeFloorBeacon does the
    // reverse sum.
    auto floor = static_cast<int32_t>(Util::toInt(Versatile::getMajor(*key)) - PresenceConfig::FLOOR_BASE());
    auto uuid = Versatile::getUuid(*key);
    // A foreign or missing uuid yields -10000 in place of the floor from its major. While
    // uuidForPresence is unset, the major alone decides.
    if (uuidForPresence && (!uuid || !sameIgnoringCase(*uuid, *uuidForPresence))) floor = -10000;
    Util::log(Util::DEBUG_STRONGEST(), [&] { return sformat("[StrongestID_floor] getFloor = %d", floor); });
    return floor;
}

bool TavroPresenceMonService::checkUuidForPresence(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto uuid = Versatile::getUuid(key);
    Util::log(Util::DEBUG_STRONGEST(), [&] {
        return "[StrongestID_floor] checkUuidForPresence:id = " + key + " , uuidForPresence = " +
               uuidForPresence.value_or("(null)");
    });
    // Unlike getFloor, this answers false while no presence uuid is set.
    return uuid && uuidForPresence && upperText(*uuid) == upperText(*uuidForPresence);
}

bool TavroPresenceMonService::checkValidFloor(int32_t floor) { return PresenceConfig::isValidFloor(floor); }

bool TavroPresenceMonService::checkPendingFloor(int32_t floor) const {
    std::lock_guard lock(mutex_);
    return floor == mPendingFloor;
}

int32_t TavroPresenceMonService::findStrongestFloor(int32_t currentFloor) const {
    std::lock_guard lock(mutex_);
    auto current = floorChangeList.find(currentFloor);
    double max = current == floorChangeList.end() ? -400.0 : current->second;
    int32_t leader = currentFloor;
    double margin = gFloorChangeMargin;
    // Another floor must lead by at least the margin. With a margin of 5 and the current floor at
    // -70, -66 is not enough but -65 is; a further floor must then beat -65 by 5 as well.
    for (const auto& [floor, average] : floorChangeList)
        if (average - margin >= max) {
            leader = floor;
            max = average;
        }
    return leader;
}

bool TavroPresenceMonService::checkFloor2(int32_t floor) {
    say(sformat("checkFloor(%d))", floor));
    std::lock_guard lock(mutex_);
    // False here or below means no switch took place, so the caller goes on using the reading for
    // the position.
    if (!checkValidFloor(floor) || floor == mPendingFloor) return false;
    mPendingFloor = 0;
    if (floor == mDetectFloor) return false;
    changeFloor(floor);
    return true;
}

void TavroPresenceMonService::changeFloor(int32_t floor) {
    std::lock_guard lock(mutex_);
    mPendingFloor = floor;
    inOut_->setLastInOut(Util::now());
    say(sformat("StrongestID_floor , Change floor to : %d", floor));
    mDetectFloor = floor;
    mPendingFloor = 0;
    setCurrentFloor(floor);
    // The new floor keeps the average that won it, while the others have to build theirs up again.
    clearOtherFloor(floor);
    // Host first, then the map screen, in one block.
    int64_t detected = mDetectFloor;
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, detected] {
        auto self = weak.lock();
        if (!self) return;
        if (auto host = self->floorDetectedDelegate()) host->onFloorChangedDetected(detected);
        if (auto map = self->floorDetectedDelegateForMap()) map->onFloorChangedDetected(detected);
    });
}

void TavroPresenceMonService::clearOtherFloor(int32_t floor) {
    say("clearOtherFloor");
    std::lock_guard lock(mutex_);
    for (auto& [f, average] : floorChangeList)
        if (f != floor) average = kNoAverage;
}

void TavroPresenceMonService::ClearAllFloor() {
    say("ClearAllFloor");
    std::lock_guard lock(mutex_);
    for (auto& entry : floorChangeList) entry.second = kNoAverage;
}

// ---------------------------------------------------------------- presence beacons of a floor

void TavroPresenceMonService::changeFloorBeacon(int32_t floor) {
    std::lock_guard lock(mutex_);
    // Done even when the new floor has no beacons, so positions are not calculated from those of
    // the old floor.
    clearAllBeacons();
    if (wholeBeaconsMap.empty()) return;
    auto found = wholeBeaconsMap.find(floor + PresenceConfig::FLOOR_BASE());
    if (found == wholeBeaconsMap.end()) return;
    for (const auto& [key, beacon] : found->second) addLocation(key, beacon->lat, beacon->lng, beacon->rssi_weight);
    // The delegate gets its own copy of the map, unaffected when wholeBeaconsMap is reloaded.
    auto copy = std::make_shared<BeaconMap>(found->second);
    toSlot(&TavroPresenceMonService::beaconInfoDelegate_, [copy](BeaconInfoDelegate& d) { d.onPresenceBeaconLoaded(copy); });
}

void TavroPresenceMonService::addLocation(const std::string& key, double x, double y, int64_t rssiWeight) {
    std::string k = upperText(key);
    std::lock_guard lock(mutex_);
    auto found = presenceDictionary.find(k);
    // A known beacon is updated in place, so holders of its pointer see the new coordinates and
    // its strength is not reset here.
    if (found != presenceDictionary.end()) {
        found->second->x = x;
        found->second->y = y;
        found->second->rssi_weight = rssiWeight;
    } else {
        presenceDictionary[k] = std::make_shared<PresenceBeacon>(k, x, y, rssiWeight);
        // The first beacon after a clear serves as the previous position until a real one is
        // calculated.
        if (presenceDictionary.size() == 1) prevPos_ = Pos(x, y);
    }
    // Removing the key first means the scanner registers it afresh, even if it was already there.
    bleService_->deleteBeacon(k);
    bleService_->insertBeacon(k);
    Util::log([&] { return "addLocation: " + k; });
}

void TavroPresenceMonService::clearAllBeacons() {
    std::lock_guard lock(mutex_);
    // Makes a reading caught between the two stages of handleScanResult stale, so it cannot refill
    // the emptied table.
    ++beaconGeneration_;
    bleService_->cancelAllOperations();
    // Has to come before the dictionary is cleared, since its keys tell the scanner what to drop.
    for (const auto& entry : presenceDictionary) bleService_->deleteBeacon(entry.first);
    {
        // presenceMutex_ is taken inside mutex_; taking them in the opposite order elsewhere could
        // deadlock.
        std::lock_guard table(presenceMutex_);
        presenceArray.clear();
    }
    inOut_->setLastInOut(Util::now());
    presenceDictionary.clear();
}

void TavroPresenceMonService::clearPresenceMap() { clearAllBeacons(); }

}  // namespace tavro
