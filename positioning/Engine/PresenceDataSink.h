#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "positioning/BaseUtil/Pos.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

class GeofenceData;

using GraphMap = std::map<int64_t, std::shared_ptr<Graph>>;
using ContentMap = std::map<int64_t, std::shared_ptr<ContentInfo>>;
using GeofenceDataMap = std::map<int64_t, std::shared_ptr<GeofenceData>>;

// What the site-data sync hands the positioning engine: the data entry points its parsers
// call (on their own threads unless noted) and the site's tuning parameters.
class PresenceDataSink {
public:
    virtual ~PresenceDataSink() = default;

    virtual std::optional<std::string> getPresenceUUID() const = 0;

    // Presence beacons: cleared before a new list, one call per beacon, then (on the main
    // queue) the list is complete.
    virtual void clearWholeBeaconsMap() = 0;
    virtual void addBeacon(const std::string& key, int64_t major, double lat, double lng, int64_t rssiWeight) = 0;
    virtual void beaconUpdateCompleted() = 0;
    // Route graphs per floor and the whole site's graph.
    virtual void setGraphs(const GraphMap& graphs, const std::shared_ptr<Graph>& totalGraph) = 0;
    virtual void setContents(const ContentMap& contents) = 0;
    virtual void setGeofenceDataMap(const GeofenceDataMap& map) = 0;
    // Every floor image is stored.
    virtual void mapDownloadCompleted() = 0;

    // Site parameters.
    virtual void setNumOfBeaconForCalculation(int value) = 0;
    virtual void setMovingSpeed(int value) = 0;
    virtual void setExcludeMeter(double metres) = 0;
    virtual void setSoleRssi(int value) = 0;
    virtual void setJumpOffSet(double degrees) = 0;
    virtual void setDeadEndExitOffSet(double degrees) = 0;
    virtual void setDirectionMeter(double metres) = 0;
    virtual void useRawGPS(bool on) = 0;
    virtual void setWelcomeByeStayTerm(int ms) = 0;
    virtual void setWelcomeTerm(int ms) = 0;
    virtual void setGOODBYE_TERM(double ms) = 0;
    virtual void setIN_TERM(int ms) = 0;
    virtual void setOUT_TERM(int ms) = 0;
    virtual void setCouponNotiTerm(int value) = 0;
    virtual void setArrivalMeter(int metres) = 0;
};

}  // namespace tavro
