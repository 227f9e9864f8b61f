/*
 * Declares a lock-guarded registry of sites, the callback that tells a host to switch site, and a
 * small pair of category texts. The registry only reports a wanted switch; recording the new
 * current site takes a separate call.
 */
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

// A forward declaration is enough, since the header only passes and stores shared pointers to it.
class TavroBleService;

class BranchManagerBleWrapperDelegate {
public:
    virtual ~BranchManagerBleWrapperDelegate() = default;
    // The empty default body lets a delegate ignore the event.
    virtual void onShouldChangeBranch(const std::string& /*newUUID*/) {}
};

// The sites a host could switch between, by beacon UUID.
class BranchManager {
public:
    static BranchManager& sharedInstance();
    static void resetForTesting();

    void setTavroBleServiceInstance(std::shared_ptr<TavroBleService> service);
    void setBranchManagerBleWrapperDelegate(std::shared_ptr<BranchManagerBleWrapperDelegate> delegate);
    void addBranchUUIDInfoFor(const std::shared_ptr<TavroBranchInfo>& info);
    std::shared_ptr<TavroBranchInfo> getBranchInfoForUUID(const std::string& uuid) const;
    // Exact, case-sensitive.
    bool contains(const std::string& uuid) const;
    void addScanListToBleService();
    void setCurrentBranchInfoWithNewUUID(const std::string& uuid);
    void printBranchUUIDSet() const;
    void onStrongestUUIDChanged(const std::string& oldUUID, const std::string& newUUID);
    std::shared_ptr<TavroBranchInfo> prevBranchInfo() const;
    std::shared_ptr<TavroBranchInfo> currentBranchInfo() const;

private:
    BranchManager() = default;
    // Mutable so that the const getters can lock it. The records handed out are shared, and this
    // lock does not cover their contents.
    mutable std::mutex mutex_;
    std::shared_ptr<TavroBleService> bleServiceInstance;
    std::shared_ptr<BranchManagerBleWrapperDelegate> wrapperDelegate;
    std::map<std::string, std::shared_ptr<TavroBranchInfo>> branchUUIDInfoDic;
    // Null until a second switch has been made from a known site.
    std::shared_ptr<TavroBranchInfo> prevBranchInfo_;
    std::shared_ptr<TavroBranchInfo> currentBranchInfo_;
};

class FacilityCategoryInfo {
public:
    // Inside the initialisers the moved names are the parameters, which hide the members of the
    // same name.
    FacilityCategoryInfo(Text categoryCode, Text categoryLabel)
        : categoryCode(std::move(categoryCode)), categoryLabel(std::move(categoryLabel)) {}
    Text categoryCode;
    Text categoryLabel;
};

}  // namespace tavro
