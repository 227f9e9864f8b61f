/*
 * Stands in for the engine at the receiving end of the synchronisation and keeps what it is
 * handed, so that a test can look at it afterwards. Calls may come from several threads, so the
 * recorded data is guarded by one mutex, apart from an atomic counter. Beacons, graphs and
 * parameters show the latest state, while contents and geofence maps are kept as a history, one
 * entry per delivery.
 */
#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/Engine/PresenceDataSink.h"

namespace tavro::testing {

// Records what the synchronisation hands to the engine (from any thread).
class FakeSyncEngine : public PresenceDataSink {
public:
    using Beacon = std::tuple<std::string, int64_t, double, double, int64_t>;

    // Counted as well as carried out, since an empty list alone would not tell a clear from a list
    // that was never filled.
    void clearWholeBeaconsMap() override {
        std::lock_guard lock(mutex);
        beacons.clear();
        ++clears;
    }
    void addBeacon(const std::string& id, int64_t major, double lat, double lng, int64_t weight) override {
        std::lock_guard lock(mutex);
        beacons.emplace_back(id, major, lat, lng, weight);
    }
    // Notes for each completion whether it came on the main thread, so its size is also the number
    // of completions.
    void beaconUpdateCompleted() override {
        std::lock_guard lock(mutex);
        completedOnMain.push_back(platform::isMainThread());
    }
    std::optional<std::string> getPresenceUUID() const override {
        std::lock_guard lock(mutex);
        return presenceUuid;
    }
    void setGraphs(const std::map<int64_t, std::shared_ptr<Graph>>& floors, const std::shared_ptr<Graph>& total) override {
        std::lock_guard lock(mutex);
        floorGraphs = floors;
        totalGraph = total;
        ++graphSets;
    }
    // The atomic counter needs no lock.
    void mapDownloadCompleted() override { ++mapCompletions; }
    void setContents(const ContentMap& table) override {
        std::lock_guard lock(mutex);
        contents.push_back(table);
    }
    void setGeofenceDataMap(const GeofenceDataMap& map) override {
        std::lock_guard lock(mutex);
        geofenceMaps.push_back(map);
    }

    // Each setter below files its value under a parameter key, with numbers widened to double and
    // the switch stored as 1 or 0, so one map can hold them all. They must not take the mutex
    // themselves: set() does, and locking it twice on one thread is undefined.
    void setNumOfBeaconForCalculation(int v) override { set("num_of_beacon_for_calculation", double(v)); }
    void setMovingSpeed(int v) override { set("moving_speed", double(v)); }
    void setExcludeMeter(double v) override { set("exclude_meter", v); }
    void setWelcomeByeStayTerm(int v) override { set("welcome_bye_stay_term", double(v)); }
    void setJumpOffSet(double v) override { set("jump_offset", v); }
    void setDeadEndExitOffSet(double v) override { set("deadend_exit_offset", v); }
    void setSoleRssi(int v) override { set("sole_rssi_ios", double(v)); }
    void setDirectionMeter(double v) override { set("direction_meter", v); }
    void useRawGPS(bool on) override { set("use_raw_gps", on ? 1 : 0); }
    void setWelcomeTerm(int v) override { set("welcome_term", double(v)); }
    void setGOODBYE_TERM(double v) override { set("goodbye_term", v); }
    void setIN_TERM(int v) override { set("in_term", v); }
    void setOUT_TERM(int v) override { set("out_term", v); }
    void setCouponNotiTerm(int v) override { set("beacon_content_noti_term", double(v)); }
    void setArrivalMeter(int v) override { set("shortest_path_threshold", v); }

    // A repeated key overwrites, so only the last value remains.
    void set(const std::string& key, double value) {
        std::lock_guard lock(mutex);
        params[key] = value;
    }
    // For use while deliveries may still be arriving; reading graphSets directly would skip the
    // lock.
    int graphSetCount() {
        std::lock_guard lock(mutex);
        return graphSets;
    }

    // Mutable because the const getPresenceUUID() has to lock it.
    mutable std::mutex mutex;
    std::optional<std::string> presenceUuid = std::string("ABC");
    std::vector<Beacon> beacons;
    int clears = 0;
    std::vector<bool> completedOnMain;
    std::map<int64_t, std::shared_ptr<Graph>> floorGraphs;
    std::shared_ptr<Graph> totalGraph;
    int graphSets = 0;
    std::atomic<int> mapCompletions{0};
    std::map<std::string, double> params;
    std::vector<ContentMap> contents;
    std::vector<GeofenceDataMap> geofenceMaps;
};

}  // namespace tavro::testing
