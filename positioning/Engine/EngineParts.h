#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "positioning/Engine/ContentServices.h"
#include "positioning/Engine/GeofenceDetector.h"
#include "positioning/Engine/InOutTracker.h"
#include "positioning/Engine/PresenceDataSink.h"
#include "positioning/Engine/SiteDataSync.h"
#include "positioning/Scanner/ScannerInterfaces.h"

namespace tavro {

// How the engine obtains the parts it owns or binds at creation. Each part installs its
// maker here; a part not installed yet is an inert stand-in that does nothing and answers
// nothing. Tests pass their own set to the engine.
struct EngineParts {
    std::function<std::shared_ptr<SiteDataSync>(PresenceDataSink& engine, const std::optional<std::string>& deviceId)>
        makeServerSync;
    // The process-wide geofencing manager, bound to the engine.
    std::function<std::shared_ptr<GeofenceDetector>(GeofenceHost& engine)> geofencingInstance;
    std::function<std::shared_ptr<InOutTracker>(InOutHost& engine)> makeInOut;
    // The shared content table.
    std::function<std::shared_ptr<SiteContentTable>()> contentProvider;
    // Content delivery, given the scanning service's strongest-beacon tracker.
    std::function<std::shared_ptr<BeaconContentService>(std::weak_ptr<StrongestBeaconTracker> tracker)> contentService;

    // The process-wide set the engine uses when it is given none.
    static EngineParts& installed();
    // Every maker the inert stand-in.
    static EngineParts inert();
};

}  // namespace tavro
