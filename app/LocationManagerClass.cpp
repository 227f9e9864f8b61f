/*
 * Sets up and renews the single holder of location state. The constructor and resetForTesting both
 * go through reset, which replaces the manager, forgets the last request and reads the site's
 * geometry again from the edition settings, with built-in coordinates where a setting is absent or
 * malformed.
 */
#include "app/LocationManagerClass.h"

#include "platform/foundation/Settings.h"

namespace app {
namespace {

// A [latitude, longitude] pair of the settings, or the fallback.
platform::CLLocation pointOf(const platform::Json& value, double latitude, double longitude) {
    if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number()) {
        latitude = value[0].get<double>();
        longitude = value[1].get<double>();
    }
    platform::CLLocation location;
    location.coordinate = {latitude, longitude};
    return location;
}

}  // namespace

LocationManagerClass::LocationManagerClass() { reset(); }

LocationManagerClass& LocationManagerClass::shared() {
    static LocationManagerClass instance;
    return instance;
}

void LocationManagerClass::resetForTesting() { shared().reset(); }

void LocationManagerClass::reset() {
    // The pointer is null on the first run, from the constructor. Later the old manager is stopped
    // before it is replaced, since another owner could still keep it alive.
    if (locationManager) locationManager->stopUpdatingLocation();
    locationManager = platform::CLLocationManager::make();
    locValue.reset();
    callbackFn.reset();
    delegate_.reset();

    auto& settings = platform::EditionSettings::shared();
    fixedLocataion = pointOf(settings.value("sitePoint", platform::Json()), 37.5796, 126.9990);
    // Corners: north-west, north-east, south-east, south-west.
    const double fallback[4][2] = {
        {37.5810, 126.9975}, {37.5810, 127.0005}, {37.5782, 127.0005}, {37.5782, 126.9975}};
    auto outline = settings.value("siteOutline", platform::Json());
    // Without clearing, a second reset would leave eight corners instead of four.
    listFixedLoc.clear();
    polygons.clear();
    for (size_t i = 0; i < 4; ++i) {
        // An outline without exactly four entries is dropped whole; in one with four, a malformed
        // corner alone takes its fallback.
        platform::Json corner = outline.is_array() && outline.size() == 4 ? outline[i] : platform::Json();
        auto location = pointOf(corner, fallback[i][0], fallback[i][1]);
        listFixedLoc.push_back(location);
        // x holds the latitude and y the longitude.
        polygons.push_back(Point3D{location.coordinate.latitude, location.coordinate.longitude, 0});
    }
}

void LocationManagerClass::setLocationDelegate(std::shared_ptr<platform::CLLocationManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
    locationManager->setDelegate(delegate_);
}

}  // namespace app
