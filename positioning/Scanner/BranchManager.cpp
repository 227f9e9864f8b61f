/*
 * Keeps one process-wide table of sites keyed by beacon UUID, along with the current and the
 * previous site. Sites are registered first, then their UUIDs go to the scanning service as one
 * list. A change of strongest UUID is only passed on to the delegate; the current site moves when
 * setCurrentBranchInfoWithNewUUID is called. A non-recursive mutex guards this state, so the
 * service and the delegate are called after it is released.
 */
#include "positioning/Scanner/BranchManager.h"

#include "positioning/BaseUtil/Util.h"
#include "positioning/Scanner/TavroBleService.h"

namespace tavro {
namespace {
void branchLog(const std::string& line) { Util::log(Util::DEBUG_TRANSFORM_BRANCH(), line); }
}  // namespace

BranchManager& BranchManager::sharedInstance() {
    static BranchManager manager;
    return manager;
}

// The singleton itself lives on, so references already obtained from sharedInstance stay valid and
// see the emptied state.
void BranchManager::resetForTesting() {
    auto& m = sharedInstance();
    std::lock_guard lock(m.mutex_);
    m.bleServiceInstance.reset();
    m.wrapperDelegate.reset();
    m.branchUUIDInfoDic.clear();
    m.prevBranchInfo_.reset();
    m.currentBranchInfo_.reset();
}

void BranchManager::setTavroBleServiceInstance(std::shared_ptr<TavroBleService> service) {
    std::lock_guard lock(mutex_);
    bleServiceInstance = std::move(service);
}

void BranchManager::setBranchManagerBleWrapperDelegate(std::shared_ptr<BranchManagerBleWrapperDelegate> delegate) {
    std::lock_guard lock(mutex_);
    wrapperDelegate = std::move(delegate);
}

void BranchManager::addBranchUUIDInfoFor(const std::shared_ptr<TavroBranchInfo>& info) {
    // Refusing null records here is what lets printBranchUUIDSet dereference each entry unchecked.
    if (!info || !info->uuid) return;
    std::lock_guard lock(mutex_);
    // A later record with the same UUID replaces the earlier one, but prev and current keep
    // pointing at the old record until the next switch.
    branchUUIDInfoDic[*info->uuid] = info;
}

std::shared_ptr<TavroBranchInfo> BranchManager::getBranchInfoForUUID(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    auto it = branchUUIDInfoDic.find(uuid);
    return it == branchUUIDInfoDic.end() ? nullptr : it->second;
}

bool BranchManager::contains(const std::string& uuid) const {
    std::lock_guard lock(mutex_);
    return branchUUIDInfoDic.count(uuid) > 0;
}

void BranchManager::addScanListToBleService() {
    branchLog("[BranchManager] addScanListToBleService");
    std::shared_ptr<TavroBleService> service;
    std::vector<std::string> uuids;
    {
        // Copied under the lock and used after it, so addScanList can call back into this class
        // without deadlock.
        std::lock_guard lock(mutex_);
        service = bleServiceInstance;
        for (const auto& [uuid, info] : branchUUIDInfoDic) uuids.push_back(uuid);
    }
    if (service && !uuids.empty()) service->addScanList(uuids);
}

void BranchManager::setCurrentBranchInfoWithNewUUID(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    // Shifted on each call, even when the UUID is already current, so repeating a UUID loses the
    // earlier previous site. An unknown UUID leaves current null.
    prevBranchInfo_ = currentBranchInfo_;
    auto it = branchUUIDInfoDic.find(uuid);
    currentBranchInfo_ = it == branchUUIDInfoDic.end() ? nullptr : it->second;
    auto name = [](const std::shared_ptr<TavroBranchInfo>& info) {
        return info && info->uuid ? *info->uuid : std::string("nil");
    };
    branchLog("[BranchManager] setCurrentBranchInfoWithNewUUID : prev[" + name(prevBranchInfo_) + "] , current[" +
              name(currentBranchInfo_) + "]");
}

void BranchManager::printBranchUUIDSet() const {
    std::lock_guard lock(mutex_);
    for (const auto& [uuid, info] : branchUUIDInfoDic) branchLog("    [" + uuid + " : " + info->toString() + " ]");
}

void BranchManager::onStrongestUUIDChanged(const std::string& oldUUID, const std::string& newUUID) {
    Util::log(Util::DEBUG_STRONGEST_UUID(), "[BranchManager] onStrongestUUIDChanged : " + oldUUID + " -> " + newUUID);
    std::shared_ptr<BranchManagerBleWrapperDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The local copy also keeps the delegate alive through the call if another thread replaces
        // it meanwhile.
        delegate = wrapperDelegate;
    }
    if (delegate) delegate->onShouldChangeBranch(newUUID);
}

std::shared_ptr<TavroBranchInfo> BranchManager::prevBranchInfo() const {
    std::lock_guard lock(mutex_);
    return prevBranchInfo_;
}

std::shared_ptr<TavroBranchInfo> BranchManager::currentBranchInfo() const {
    std::lock_guard lock(mutex_);
    return currentBranchInfo_;
}

}  // namespace tavro
