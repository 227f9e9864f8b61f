// The engine: its delegate slots.
#include "positioning/Engine/PresenceEngineInternal.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- delegate slots

#define SLOT(setter, getter, field, type)                                                \
    void TavroPresenceMonService::setter(std::shared_ptr<type> d) {                      \
        std::lock_guard lock(slotsMutex_);                                               \
        field = std::move(d);                                                            \
    }                                                                                    \
    std::shared_ptr<type> TavroPresenceMonService::getter() const {                      \
        std::lock_guard lock(slotsMutex_);                                               \
        return field;                                                                    \
    }
// Each line defines a setter and a getter for one slot. The slot owns its delegate until another
// one, or null, replaces it. The getter returns a strong copy, so a caller can run the callback
// after slotsMutex_ is released and the delegate survives a replacement in the meantime. This
// mutex is separate from the engine's, so changing a delegate does not wait for a position
// calculation.
SLOT(setLocationDelegate, locationDelegate, locationDelegate_, LocationListenerDelegate)
SLOT(setLocationDelegateForMap, locationDelegateForMap, locationDelegateForMap_, LocationListenerDelegate)
SLOT(setFloorDetectedDelegate, floorDetectedDelegate, floorDetectedDelegate_, FloorDetectedDelegate)
SLOT(setFloorDetectedDelegateForMap, floorDetectedDelegateForMap, floorDetectedDelegateForMap_, FloorDetectedDelegate)
SLOT(setInOutDelegate, inOutDelegate, inOutDelegate_, InOutDelegate)
SLOT(setStatusListenerDelegate, statusListenerDelegate, statusListenerDelegate_, StatusListenerDelegate)
SLOT(setStatusListenerDelegateForMap, statusListenerDelegateForMap, statusListenerDelegateForMap_, StatusListenerDelegate)
SLOT(setBeaconInfoDelegate, beaconInfoDelegate, beaconInfoDelegate_, BeaconInfoDelegate)
SLOT(setNodeInfoDelegate, nodeInfoDelegate, nodeInfoDelegate_, NodeInfoDelegate)
SLOT(setStrongestListenerDelegate, strongestListenerDelegate, strongestListenerDelegate_, StrongestListenerDelegate)
SLOT(setBranchInfoDelegate, branchInfoDelegate, branchInfoDelegate_, BranchInfoDelegate)
SLOT(setBranchInfoDelegateForMap, branchInfoDelegateForMap, branchInfoDelegateForMap_, BranchInfoDelegate)
#undef SLOT

std::shared_ptr<BeaconContentDetectDelegate> TavroPresenceMonService::contentDetectDelegate() const {
    // Only the getter is here: the setter is written out by hand because it must also pass the
    // delegate to adService_.
    std::lock_guard lock(slotsMutex_);
    return contentDetectDelegate_;
}

void TavroPresenceMonService::sendInOutEvent(const std::string& type, const std::shared_ptr<ContentInfo>& content) {
    // Type and content are captured by value, so the callback does not depend on the caller's
    // references still being valid. The event goes to the host's slot; in/out events have no map
    // slot.
    toSlot(&TavroPresenceMonService::inOutDelegate_,
           [type, content](InOutDelegate& d) { d.onInOutDetected(type, content); });
}

}  // namespace tavro
