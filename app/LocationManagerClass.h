#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Location.h"

namespace app {

struct Point3D {
    double x = 0;
    double y = 0;
    double z = 0;
};

// The process-wide holder of the device location used by the location operation: the
// platform's location manager, the last fix and the page callback of the latest request.
// Main thread only.
class LocationManagerClass {
public:
    static LocationManagerClass& shared();
    // Fresh fields (a new manager, no fix, no callback) in the same instance, so that
    // controllers that keep a reference to it stay valid.
    static void resetForTesting();

    std::shared_ptr<platform::CLLocationManager> locationManager;
    std::optional<platform::CLLocationCoordinate2D> locValue;
    std::optional<std::string> callbackFn;
    // The hospital site's reference point and outline (edition settings "sitePoint" and
    // "siteOutline", [latitude, longitude] pairs).
    platform::CLLocation fixedLocataion;
    std::vector<platform::CLLocation> listFixedLoc;
    std::vector<Point3D> polygons;

    // The manager keeps its delegate weakly; the holder keeps the one that the latest
    // requesting screen installed.
    void setLocationDelegate(std::shared_ptr<platform::CLLocationManagerDelegate> delegate);
    std::shared_ptr<platform::CLLocationManagerDelegate> locationDelegate() const { return delegate_; }

private:
    LocationManagerClass();
    void reset();

    std::shared_ptr<platform::CLLocationManagerDelegate> delegate_;
};

}  // namespace app
