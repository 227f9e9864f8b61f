/*
 * Receives what a server sync parses in place of the real engine: most setters drop their value,
 * while beacon ids and route graphs are checked as they arrive. A failed check traps, so the
 * fuzzer stops and keeps the input that caused it. Targets with more to check derive from this
 * class and override the setter concerned.
 */
#pragma once
// An engine that takes whatever the site-data readers hand it, for the fuzz targets.
#include <memory>

#include "positioning/Navigation/Graph.h"
#include "positioning/Engine/PresenceDataSink.h"

namespace fuzzing {

class NullSyncEngine : public tavro::PresenceDataSink {
public:
    // The count covers additions since the last clear, not distinct ids: the same id added twice
    // counts as two.
    void clearWholeBeaconsMap() override { beacons = 0; }
    void addBeacon(const std::string& id, int64_t, double, double, int64_t) override {
        if (id.empty()) __builtin_trap();
        ++beacons;
    }
    void beaconUpdateCompleted() override {}
    std::optional<std::string> getPresenceUUID() const override { return std::string("abc"); }
    // A node filed under floor 2 whose getFloor() gives 3 traps; an empty map passes.
    void setGraphs(const std::map<int64_t, std::shared_ptr<tavro::Graph>>& floors,
                   const std::shared_ptr<tavro::Graph>& total) override {
        // Every node of a floor graph lies on that floor.
        for (const auto& [floor, graph] : floors)
            for (const auto& node : graph->getNodes())
                if (node->getFloor() != floor) __builtin_trap();
        // Required even when there are no floor graphs.
        if (!total) __builtin_trap();
    }
    void mapDownloadCompleted() override {}
    void setContents(const tavro::ContentMap&) override {}
    void setGeofenceDataMap(const tavro::GeofenceDataMap&) override {}
    void setNumOfBeaconForCalculation(int) override {}
    void setMovingSpeed(int) override {}
    void setExcludeMeter(double) override {}
    void setWelcomeByeStayTerm(int) override {}
    void setJumpOffSet(double) override {}
    void setDeadEndExitOffSet(double) override {}
    void setSoleRssi(int) override {}
    void setDirectionMeter(double) override {}
    void useRawGPS(bool) override {}
    void setWelcomeTerm(int) override {}
    void setGOODBYE_TERM(double) override {}
    void setIN_TERM(int) override {}
    void setOUT_TERM(int) override {}
    void setCouponNotiTerm(int) override {}
    void setArrivalMeter(int) override {}
    int beacons = 0;
};

}  // namespace fuzzing
