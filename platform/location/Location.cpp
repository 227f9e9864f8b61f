/*
 * Simulates a location service: geometry helpers, beacon region matching, the managers a program
 * uses and one shared device behind them. Events enter through the device's setters and deliver
 * functions, or as JSON through applyReplayEvent; the device picks the managers concerned, and
 * toDelegate queues the delegate calls on the main queue. Update flags, filters and ranged regions
 * belong to each manager, while authorization, the current fix, monitored regions and the set of
 * regions entered belong to the device. Device and manager mutexes are taken one after the other,
 * not nested, and are released before a delegate call is queued.
 */
#include "platform/location/Location.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/replay/FeedReplay.h"

namespace platform {
namespace {

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

bool isAuthorized(CLAuthorizationStatus status) {
    return status == CLAuthorizationStatus::AuthorizedAlways || status == CLAuthorizationStatus::AuthorizedWhenInUse;
}

bool isRefused(CLAuthorizationStatus status) {
    return status == CLAuthorizationStatus::Denied || status == CLAuthorizationStatus::Restricted;
}

// Smallest angle between two compass directions, in degrees.
double headingChange(double a, double b) {
    // Directions 350 and 10 differ by 340, which is over half a turn, so the result is 360 - 340 =
    // 20. fmod first removes whole turns from values outside 0 to 360.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// Great-circle distance in metres on a sphere of mean earth radius. It is less exact than the
// ellipsoid formula but needs no iteration, so it can answer where geodesicDistance does not
// converge.
double haversine(const CLLocationCoordinate2D& from, const CLLocationCoordinate2D& to) {
    constexpr double kMeanRadius = 6371008.8;
    double dLat = radians(to.latitude - from.latitude);
    double dLon = radians(to.longitude - from.longitude);
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(radians(from.latitude)) * std::cos(radians(to.latitude)) * std::sin(dLon / 2) *
                   std::sin(dLon / 2);
    // Rounding can push the root slightly above 1 for nearly opposite points, and asin would then
    // return NaN; min prevents that.
    return 2 * kMeanRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

}  // namespace

bool CLLocationCoordinate2DIsValid(const CLLocationCoordinate2D& c) {
    // NaN and infinity are refused before the range tests. The limits themselves are valid, so
    // latitude 90 and longitude -180 pass.
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90.0 &&
           std::fabs(c.longitude) <= 180.0;
}

// Distance in metres on the ellipsoid by Vincenty's inverse formula: lambda, the longitude
// difference on an auxiliary sphere, is refined until it stops changing, then a series turns the
// angular distance sigma into a length.
double geodesicDistance(const CLLocationCoordinate2D& from, const CLLocationCoordinate2D& to) {
    // WGS-84.
    constexpr double a = 6378137.0;
    constexpr double f = 1 / 298.257223563;
    constexpr double b = a * (1 - f);
    if (from == to) return 0;

    double L = radians(to.longitude - from.longitude);
    // Reduced latitudes: flattening the tangent by (1 - f) maps each point from the ellipsoid to
    // the auxiliary sphere.
    double U1 = std::atan((1 - f) * std::tan(radians(from.latitude)));
    double U2 = std::atan((1 - f) * std::tan(radians(to.latitude)));
    double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    // The true longitude difference is the first guess. The flattening is small, so for most pairs
    // a few rounds are enough.
    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        double t1 = cosU2 * sinLambda;
        double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(t1 * t1 + t2 * t2);
        // Leaving here also keeps the division by sinSigma below from dividing by zero.
        if (sinSigma == 0) return 0;  // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cos2Alpha = 1 - sinAlpha * sinAlpha;
        // A path along the equator has cos2Alpha equal to 0, so the general expression would
        // divide by zero; the term is then taken as 0.
        cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;  // equatorial line
        double C = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
        double previous = lambda;
        lambda = L + (1 - C) * f * sinAlpha *
                         (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // A change of 1e-12 radians is about 6 micrometres on the earth's surface (1e-12 * 6378137
        // m), so further rounds would not alter the distance noticeably.
        if (std::fabs(lambda - previous) < 1e-12) {
            // u2 measures how far the path's ellipse departs from a circle. A and B are series in
            // it: A scales the length and B feeds the correction deltaSigma. On the equator u2 is
            // 0, so A is 1 and B is 0.
            double u2 = cos2Alpha * (a * a - b * b) / (b * b);
            double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
            double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
            double deltaSigma =
                B * sinSigma *
                (cos2SigmaM + B / 4 *
                                  (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                   B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                       (-3 + 4 * cos2SigmaM * cos2SigmaM)));
            return b * A * (sigma - deltaSigma);
        }
    }
    // Nearly opposite points can keep lambda from settling within 200 rounds; the spherical
    // distance then stands in, so a caller still gets a usable number.
    return haversine(from, to);
}

// Initial course from one point to the other, in degrees clockwise from true north, within 0 up to
// but not including 360. It is worked out on a sphere, unlike the distance above. From (0, 0) to
// (0, 1) atan2 gives 90; towards (0, -1) it gives -90, which becomes 270.
double geodesicBearing(const CLLocationCoordinate2D& from, const CLLocationCoordinate2D& to) {
    double phi1 = radians(from.latitude), phi2 = radians(to.latitude);
    double dLambda = radians(to.longitude - from.longitude);
    double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                              std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    double degrees = theta * 180.0 / kPi;
    if (degrees < 0) degrees += 360.0;
    // A tiny negative angle rounds up to exactly 360; that is north.
    return degrees >= 360.0 ? 0.0 : degrees;
}

// The timestamp is read from Clock when the object is built, so a location made in advance and
// delivered later carries its creation time.
CLLocation::CLLocation(double latitude, double longitude)
    : coordinate{latitude, longitude}, timestamp(Clock::current().wallSeconds()) {}

double CLLocation::distanceFromLocation(const CLLocation& other) const {
    return geodesicDistance(coordinate, other.coordinate);
}

CLError CLError::make(int code) {
    CLError error;
    error.code = code;
    error.localizedDescription =
        "The operation couldn\u2019t be completed. (kCLErrorDomain error " + std::to_string(code) + ".)";
    return error;
}

// Checks the 8-4-4-4-12 layout of a UUID and returns it in upper case, so that two spellings of
// one UUID compare equal as plain strings. Other lengths, misplaced dashes and non-hex characters
// give nullopt.
std::optional<std::string> normalizedUUID(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    std::string upper;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters: passing a negative char to isxdigit or toupper is undefined behaviour.
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// --- Beacon regions ---

std::shared_ptr<CLBeaconRegion> CLBeaconRegion::make(const std::string& proximityUUID,
                                                     const std::string& identifier) {
    // A malformed UUID yields a null region instead of an exception, so callers must test the
    // result. The other overloads do the same and differ only in how far they narrow the region.
    auto uuid = normalizedUUID(proximityUUID);
    if (!uuid) return nullptr;
    return std::shared_ptr<CLBeaconRegion>(new CLBeaconRegion(*uuid, std::nullopt, std::nullopt, identifier));
}

std::shared_ptr<CLBeaconRegion> CLBeaconRegion::make(const std::string& proximityUUID, uint16_t major,
                                                     const std::string& identifier) {
    auto uuid = normalizedUUID(proximityUUID);
    if (!uuid) return nullptr;
    return std::shared_ptr<CLBeaconRegion>(new CLBeaconRegion(*uuid, major, std::nullopt, identifier));
}

std::shared_ptr<CLBeaconRegion> CLBeaconRegion::make(const std::string& proximityUUID, uint16_t major,
                                                     uint16_t minor, const std::string& identifier) {
    auto uuid = normalizedUUID(proximityUUID);
    if (!uuid) return nullptr;
    return std::shared_ptr<CLBeaconRegion>(new CLBeaconRegion(*uuid, major, minor, identifier));
}

// A major or minor the region leaves out acts as a wildcard. A region with major 1 and no minor
// matches 1/7 and 1/8 but not 2/7. An unreadable UUID matches nothing.
bool CLBeaconRegion::matches(const std::string& uuid, uint16_t major, uint16_t minor) const {
    auto normal = normalizedUUID(uuid);
    if (!normal || *normal != uuid_) return false;
    if (major_ && *major_ != major) return false;
    if (minor_ && *minor_ != minor) return false;
    return true;
}

// --- Manager ---

std::shared_ptr<CLLocationManager> CLLocationManager::make() {
    auto manager = std::shared_ptr<CLLocationManager>(new CLLocationManager());
    // Without this registration the device could not find the manager, and none of its events
    // would arrive. The device's entry is weak, so the caller remains the owner.
    LocationDevice::shared().registerManager(manager);
    return manager;
}

CLLocationManager::~CLLocationManager() = default;

bool CLLocationManager::locationServicesEnabled() { return LocationDevice::shared().servicesEnabled(); }
CLAuthorizationStatus CLLocationManager::authorizationStatus() { return LocationDevice::shared().authorizationStatus(); }
bool CLLocationManager::headingAvailable() { return LocationDevice::shared().headingAvailable(); }
bool CLLocationManager::isRangingAvailable() { return LocationDevice::shared().rangingAvailable(); }
bool CLLocationManager::isMonitoringAvailable() { return true; }

std::shared_ptr<CLLocationManagerDelegate> CLLocationManager::delegate() const {
    std::lock_guard lock(mutex_);
    // Returning a strong reference keeps the delegate alive for the length of the caller's use,
    // even if its owner lets go meanwhile. Null means none was set or it is gone.
    return delegate_.lock();
}

void CLLocationManager::setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

double CLLocationManager::desiredAccuracy() const {
    std::lock_guard lock(mutex_);
    return desiredAccuracy_;
}
void CLLocationManager::setDesiredAccuracy(double accuracy) {
    std::lock_guard lock(mutex_);
    desiredAccuracy_ = accuracy;
}
double CLLocationManager::distanceFilter() const {
    std::lock_guard lock(mutex_);
    return distanceFilter_;
}
void CLLocationManager::setDistanceFilter(double metres) {
    std::lock_guard lock(mutex_);
    distanceFilter_ = metres;
}
bool CLLocationManager::pausesLocationUpdatesAutomatically() const {
    std::lock_guard lock(mutex_);
    return pausesAutomatically_;
}
void CLLocationManager::setPausesLocationUpdatesAutomatically(bool pauses) {
    std::lock_guard lock(mutex_);
    pausesAutomatically_ = pauses;
}
bool CLLocationManager::allowsBackgroundLocationUpdates() const {
    std::lock_guard lock(mutex_);
    return allowsBackground_;
}
void CLLocationManager::setAllowsBackgroundLocationUpdates(bool allows) {
    // Background updates take effect only if the bundle lists "location" under UIBackgroundModes.
    // Without that entry a request for true is quietly stored as false, so the getter may differ
    // from what was set.
    bool permitted = false;
    if (auto modes = Bundle::main().object("UIBackgroundModes"); modes && modes->is_array())
        permitted = std::find(modes->begin(), modes->end(), Json("location")) != modes->end();
    std::lock_guard lock(mutex_);
    allowsBackground_ = allows && permitted;
}
double CLLocationManager::headingFilter() const {
    std::lock_guard lock(mutex_);
    return headingFilter_;
}
void CLLocationManager::setHeadingFilter(double degrees) {
    std::lock_guard lock(mutex_);
    headingFilter_ = degrees;
}

// Plays the permission prompt with the device's scripted answer. Only an undetermined status can
// be changed this way; the new status is applied later on the main queue, not before this call
// returns.
void CLLocationManager::requestWhenInUseAuthorization() {
    auto& device = LocationDevice::shared();
    CLAuthorizationStatus answer;
    {
        std::lock_guard lock(device.mutex_);
        // Counted before the status test, so requests that show no prompt are included.
        ++device.whenInUseRequests_;
        if (device.status_ != CLAuthorizationStatus::NotDetermined) return;
        answer = device.whenInUseAnswer_;
    }
    if (answer == CLAuthorizationStatus::NotDetermined) return;  // the patient has not answered
    dispatchMain([answer] {
        auto& d = LocationDevice::shared();
        {
            std::lock_guard lock(d.mutex_);
            // The status is tested again because it may have been settled while this block waited:
            // of two requests queued together, the second finds an answer and does nothing. The
            // lock ends with this scope since setAuthorizationStatus takes it again.
            if (d.status_ != CLAuthorizationStatus::NotDetermined) return;
        }
        d.setAuthorizationStatus(answer);
    });
}

void CLLocationManager::requestAlwaysAuthorization() {
    auto& device = LocationDevice::shared();
    CLAuthorizationStatus answer;
    {
        std::lock_guard lock(device.mutex_);
        ++device.alwaysRequests_;
        // The prompt appears while nothing is decided, or once as an upgrade from when-in-use.
        // After that upgrade was asked, further calls are only counted until the status returns to
        // NotDetermined.
        bool ask = device.status_ == CLAuthorizationStatus::NotDetermined ||
                   (device.status_ == CLAuthorizationStatus::AuthorizedWhenInUse && !device.alwaysAsked_);
        if (!ask) return;
        // Noted before the answer is examined, so an upgrade that is turned down still uses up the
        // one chance to ask.
        device.alwaysAsked_ = true;
        answer = device.alwaysAnswer_;
        // Asked to upgrade, the patient can only keep when-in-use or give always.
        if (device.status_ == CLAuthorizationStatus::AuthorizedWhenInUse &&
            answer != CLAuthorizationStatus::AuthorizedAlways)
            return;
    }
    if (answer == CLAuthorizationStatus::NotDetermined) return;
    dispatchMain([answer] { LocationDevice::shared().setAuthorizationStatus(answer); });
}

void CLLocationManager::startUpdatingLocation() {
    bool refused;
    {
        auto& device = LocationDevice::shared();
        std::lock_guard deviceLock(device.mutex_);
        // NotDetermined is not a refusal: the manager starts without an error and simply receives
        // nothing until authorization is granted.
        refused = !device.servicesEnabled_ || isRefused(device.status_);
    }
    {
        std::lock_guard lock(mutex_);
        // Set even when refused, so that fixes begin to arrive if access is granted later without
        // a second start call.
        updatingLocation_ = true;
    }
    if (refused)
        toDelegate([](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didFailWithError(m, CLError::make(kCLErrorDenied));
        });
}

void CLLocationManager::stopUpdatingLocation() {
    std::lock_guard lock(mutex_);
    updatingLocation_ = false;
    // Forgetting the last report lets the first fix after a restart through, however close it is
    // to the old one.
    lastReported_.reset();
}

bool CLLocationManager::isUpdatingLocation() const {
    std::lock_guard lock(mutex_);
    return updatingLocation_;
}

// Returns the device's latest fix, whether or not this manager is updating, and ignores the
// distance filter. Without authorization or with services off it is nullopt, even though the
// device may hold a fix.
std::optional<CLLocation> CLLocationManager::location() const {
    auto& device = LocationDevice::shared();
    std::lock_guard lock(device.mutex_);
    if (!device.authorizedLocked()) return std::nullopt;
    return device.current_;
}

void CLLocationManager::startUpdatingHeading() {
    std::lock_guard lock(mutex_);
    updatingHeading_ = true;
}

void CLLocationManager::stopUpdatingHeading() {
    std::lock_guard lock(mutex_);
    updatingHeading_ = false;
    lastReportedHeading_.reset();
}

bool CLLocationManager::isUpdatingHeading() const {
    std::lock_guard lock(mutex_);
    return updatingHeading_;
}

std::optional<CLHeading> CLLocationManager::heading() const {
    std::lock_guard lock(mutex_);
    // The last heading reported to this manager; stopUpdatingHeading leaves it in place, so it may
    // be old.
    return heading_;
}

// Adds the region to the device's list, which all managers share: a region started by one manager
// shows up in monitoredRegions of the others. The outcome, started or failed, is reported through
// the delegate.
void CLLocationManager::startMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    auto& device = LocationDevice::shared();
    bool refused;
    {
        std::lock_guard lock(device.mutex_);
        refused = isRefused(device.status_);
        if (!refused) {
            auto& list = device.monitored_;
            // An equal region is replaced, not duplicated. The comparison is by value, so a
            // separately built region that equals the old one takes its place.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return *r == *region; }),
                       list.end());
            list.push_back(region);
        }
    }
    // The queued call holds its own share of the region, which keeps it alive until the main queue
    // gets there.
    auto copy = region;
    if (refused)
        toDelegate([copy](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.monitoringDidFailForRegion(m, *copy, CLError::make(kCLErrorRegionMonitoringDenied));
        });
    else
        toDelegate([copy](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didStartMonitoringForRegion(m, *copy);
        });
}

void CLLocationManager::stopMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    auto& device = LocationDevice::shared();
    std::lock_guard lock(device.mutex_);
    auto& list = device.monitored_;
    // Compares by value, so the caller need not keep the pointer it started with. A region that is
    // not in the list changes nothing.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return *r == *region; }), list.end());
}

std::vector<std::shared_ptr<CLBeaconRegion>> CLLocationManager::monitoredRegions() const {
    auto& device = LocationDevice::shared();
    std::lock_guard lock(device.mutex_);
    return device.monitored_;
}

void CLLocationManager::requestStateForRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    // The state is read at the time of the request; an entry or exit before the queued call runs
    // is not reflected in it. The region need not be monitored.
    auto state = LocationDevice::shared().regionState(region->identifier());
    auto copy = region;
    toDelegate([copy, state](CLLocationManager& m, CLLocationManagerDelegate& d) {
        d.didDetermineState(m, state, *copy);
    });
}

void CLLocationManager::startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    auto copy = region;
    // Checked before this manager's lock is taken, because the answer needs the device's lock.
    // When ranging is unavailable the region is not added, so it must be started again later.
    if (!isRangingAvailable()) {
        toDelegate([copy](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.rangingBeaconsDidFailForRegion(m, *copy, CLError::make(kCLErrorRangingUnavailable));
        });
        return;
    }
    std::lock_guard lock(mutex_);
    // Removing an equal region first keeps one entry per region, otherwise each round of beacons
    // would be reported twice for it.
    ranged_.erase(std::remove_if(ranged_.begin(), ranged_.end(), [&](const auto& r) { return *r == *region; }),
                  ranged_.end());
    ranged_.push_back(region);
}

void CLLocationManager::stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    if (!region) return;
    std::lock_guard lock(mutex_);
    ranged_.erase(std::remove_if(ranged_.begin(), ranged_.end(), [&](const auto& r) { return *r == *region; }),
                  ranged_.end());
}

std::vector<std::shared_ptr<CLBeaconRegion>> CLLocationManager::rangedRegions() const {
    std::lock_guard lock(mutex_);
    return ranged_;
}

// The one path by which delegate calls leave this code. It holds the manager weakly while queued,
// so a manager destroyed in between drops its pending calls. The delegate is looked up when the
// call runs: one replaced after queueing does not get it, its successor does.
void CLLocationManager::toDelegate(std::function<void(CLLocationManager&, CLLocationManagerDelegate&)> call) {
    std::weak_ptr<CLLocationManager> weakSelf = weak_from_this();
    dispatchMain([weakSelf, call = std::move(call)] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto delegate = self->delegate();
        if (delegate) call(*self, *delegate);
    });
}

// --- Device ---

LocationDevice& LocationDevice::shared() {
    // Built on first use; the language makes this initialization thread-safe.
    static LocationDevice device;
    return device;
}

void LocationDevice::resetForTesting() {
    auto& d = shared();
    std::lock_guard lock(d.mutex_);
    d.servicesEnabled_ = true;
    d.status_ = CLAuthorizationStatus::NotDetermined;
    d.whenInUseAnswer_ = CLAuthorizationStatus::AuthorizedWhenInUse;
    d.alwaysAnswer_ = CLAuthorizationStatus::AuthorizedAlways;
    d.alwaysAsked_ = false;
    d.whenInUseRequests_ = 0;
    d.alwaysRequests_ = 0;
    d.headingAvailable_ = true;
    d.rangingAvailable_ = true;
    d.current_.reset();
    d.monitored_.clear();
    d.inside_.clear();
    // Managers that are still alive stay known: their owners may outlive a test.
    d.managers_.erase(std::remove_if(d.managers_.begin(), d.managers_.end(), [](const auto& w) { return w.expired(); }),
                      d.managers_.end());
}

void LocationDevice::registerManager(const std::shared_ptr<CLLocationManager>& manager) {
    std::lock_guard lock(mutex_);
    // Entries of destroyed managers are swept out here, which keeps the list from growing as
    // managers come and go.
    managers_.erase(std::remove_if(managers_.begin(), managers_.end(), [](const auto& w) { return w.expired(); }),
                    managers_.end());
    managers_.push_back(manager);
}

// Takes a snapshot of strong references, so the managers stay alive while the caller walks them
// and the device lock is free during that walk. It locks the mutex itself, so callers release
// theirs first.
std::vector<std::shared_ptr<CLLocationManager>> LocationDevice::managers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CLLocationManager>> alive;
    for (const auto& weak : managers_)
        if (auto m = weak.lock()) alive.push_back(m);
    return alive;
}

// The caller must already hold mutex_; nothing is locked here.
bool LocationDevice::authorizedLocked() const { return servicesEnabled_ && isAuthorized(status_); }

bool LocationDevice::servicesEnabled() const {
    std::lock_guard lock(mutex_);
    return servicesEnabled_;
}

void LocationDevice::setServicesEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same value again stops here, so no second error goes out.
        if (servicesEnabled_ == enabled) return;
        servicesEnabled_ = enabled;
    }
    if (enabled) return;
    // Turning services off is reported as a denial to the managers that are updating. Their update
    // flag stays set, so fixes resume once services are back on.
    for (auto& manager : managers())
        if (manager->isUpdatingLocation())
            manager->toDelegate([](CLLocationManager& m, CLLocationManagerDelegate& d) {
                d.didFailWithError(m, CLError::make(kCLErrorDenied));
            });
}

CLAuthorizationStatus LocationDevice::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void LocationDevice::setAuthorizationStatus(CLAuthorizationStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == status) return;
        status_ = status;
        // Back at the undecided state, the one-time upgrade prompt becomes available again.
        if (status == CLAuthorizationStatus::NotDetermined) alwaysAsked_ = false;
    }
    // Called outside the lock, because managers() takes the same mutex.
    authorizationChanged(status);
}

void LocationDevice::authorizationChanged(CLAuthorizationStatus status) {
    for (auto& manager : managers()) {
        // The status change is queued ahead of any denial error, and goes to every living manager,
        // updating or not.
        manager->toDelegate([status](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didChangeAuthorizationStatus(m, status);
        });
        if (isRefused(status) && manager->isUpdatingLocation())
            manager->toDelegate([](CLLocationManager& m, CLLocationManagerDelegate& d) {
                d.didFailWithError(m, CLError::make(kCLErrorDenied));
            });
    }
}

void LocationDevice::setAuthorizationAnswers(CLAuthorizationStatus whenInUse, CLAuthorizationStatus always) {
    std::lock_guard lock(mutex_);
    whenInUseAnswer_ = whenInUse;
    alwaysAnswer_ = always;
}

int LocationDevice::whenInUseRequests() const {
    std::lock_guard lock(mutex_);
    return whenInUseRequests_;
}

int LocationDevice::alwaysRequests() const {
    std::lock_guard lock(mutex_);
    return alwaysRequests_;
}

bool LocationDevice::headingAvailable() const {
    std::lock_guard lock(mutex_);
    return headingAvailable_;
}
void LocationDevice::setHeadingAvailable(bool available) {
    std::lock_guard lock(mutex_);
    headingAvailable_ = available;
}
bool LocationDevice::rangingAvailable() const {
    std::lock_guard lock(mutex_);
    return rangingAvailable_;
}
void LocationDevice::setRangingAvailable(bool available) {
    std::lock_guard lock(mutex_);
    rangingAvailable_ = available;
}

// Records the newest location and queues the batch for each updating manager whose filter lets it
// through. The result counts the managers for which a call was queued; their delegates may not
// have run yet, or may be absent. Locations are expected oldest first, since the last one is taken
// as current.
int LocationDevice::deliverLocations(const std::vector<CLLocation>& locations) {
    if (locations.empty()) return 0;
    bool authorized;
    {
        std::lock_guard lock(mutex_);
        // Stored before the authorization check, so location() can return this fix once access is
        // granted.
        current_ = locations.back();
        authorized = authorizedLocked();
    }
    if (!authorized) return 0;
    int reached = 0;
    for (auto& manager : managers()) {
        {
            std::lock_guard lock(manager->mutex_);
            if (!manager->updatingLocation_) continue;
            double filter = manager->distanceFilter_;
            // Distance is measured from the last reported fix, not the last received one, so small
            // steps add up. With a filter of 10 and fixes at 0, 6 and 12 metres along a line, the
            // first is reported, the second dropped and the third reported. A filter of 0 or less
            // lets everything through.
            if (manager->lastReported_ && filter > 0 &&
                manager->lastReported_->distanceFromLocation(locations.back()) < filter)
                continue;
            manager->lastReported_ = locations.back();
        }
        ++reached;
        // The filter looks at the newest location alone, but the delegate gets the whole batch.
        manager->toDelegate([locations](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didUpdateLocations(m, locations);
        });
    }
    return reached;
}

int LocationDevice::deliverFix(double latitude, double longitude) {
    return deliverLocations({CLLocation(latitude, longitude)});
}

std::optional<CLLocation> LocationDevice::currentLocation() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void LocationDevice::clearCurrentLocation() {
    std::lock_guard lock(mutex_);
    current_.reset();
}

// Sends an error to the managers that are updating, whatever the authorization, and leaves them
// updating. Returns how many were addressed.
int LocationDevice::failLocation(const CLError& error) {
    int reached = 0;
    for (auto& manager : managers()) {
        if (!manager->isUpdatingLocation()) continue;
        ++reached;
        manager->toDelegate([error](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didFailWithError(m, error);
        });
    }
    return reached;
}

int LocationDevice::deliverHeading(const CLHeading& heading) {
    if (!headingAvailable()) return 0;
    int reached = 0;
    for (auto& manager : managers()) {
        {
            std::lock_guard lock(manager->mutex_);
            if (!manager->updatingHeading_) continue;
            double filter = manager->headingFilter_;
            // Only the true heading is compared. With a filter of 5 and 358 last reported, a
            // heading of 2 is a change of 4 and is dropped, while 4 is a change of 6 and goes out.
            if (manager->lastReportedHeading_ && filter > 0 &&
                headingChange(manager->lastReportedHeading_->trueHeading, heading.trueHeading) < filter)
                continue;
            manager->lastReportedHeading_ = heading;
            // Written only for headings that pass the filter, so heading() agrees with what the
            // delegate was sent.
            manager->heading_ = heading;
        }
        ++reached;
        manager->toDelegate([heading](CLLocationManager& m, CLLocationManagerDelegate& d) {
            d.didUpdateHeading(m, heading);
        });
    }
    return reached;
}

int LocationDevice::deliverBeacons(const std::vector<CLBeacon>& beacons) {
    {
        std::lock_guard lock(mutex_);
        if (!authorizedLocked() || !rangingAvailable_) return 0;
    }
    int reached = 0;
    for (auto& manager : managers()) {
        // Each ranged region gets its own report, so one beacon can appear in several when regions
        // overlap. The result counts regions, not managers: one manager with two regions and
        // another with one give 3.
        for (const auto& region : manager->rangedRegions()) {
            std::vector<CLBeacon> heard;
            for (const auto& beacon : beacons)
                if (region->matches(beacon.proximityUUID, beacon.major, beacon.minor)) {
                    heard.push_back(beacon);
                    // Beacons are passed on with the UUID in the same upper-case form the regions
                    // use, so a delegate can compare the two as strings.
                    if (auto normal = normalizedUUID(beacon.proximityUUID)) heard.back().proximityUUID = *normal;
                }
            // Reached even if heard is empty: a round without beacons is reported as an empty
            // list, which tells the delegate that nothing is in range.
            ++reached;
            manager->toDelegate([heard, region](CLLocationManager& m, CLLocationManagerDelegate& d) {
                d.didRangeBeacons(m, heard, *region);
            });
        }
    }
    return reached;
}

int LocationDevice::failRanging(const CLError& error) {
    int reached = 0;
    for (auto& manager : managers())
        for (const auto& region : manager->rangedRegions()) {
            ++reached;
            manager->toDelegate([error, region](CLLocationManager& m, CLLocationManagerDelegate& d) {
                d.rangingBeaconsDidFailForRegion(m, *region, error);
            });
        }
    return reached;
}

int LocationDevice::enterRegion(const std::string& identifier) {
    std::shared_ptr<CLBeaconRegion> region;
    {
        std::lock_guard lock(mutex_);
        // insert reports whether the identifier was new, so entering twice without leaving gives
        // one event. The entry is recorded even without authorization; after access is granted, a
        // repeated entry is therefore still not announced until an exit came between.
        bool wasInside = !inside_.insert(identifier).second;
        if (wasInside || !authorizedLocked()) return 0;
        // Only a monitored region causes a report. If several share the identifier, the loop runs
        // on and the one added last is used.
        for (const auto& r : monitored_)
            if (r->identifier() == identifier) region = r;
    }
    if (!region || !region->notifyOnEntry) return 0;
    int reached = 0;
    // The monitored list does not record which manager added a region, so every living manager is
    // told.
    for (auto& manager : managers()) {
        ++reached;
        manager->toDelegate([region](CLLocationManager& m, CLLocationManagerDelegate& d) { d.didEnterRegion(m, *region); });
    }
    return reached;
}

int LocationDevice::exitRegion(const std::string& identifier) {
    std::shared_ptr<CLBeaconRegion> region;
    {
        std::lock_guard lock(mutex_);
        // The order of the tests matters: erase runs first, so the region is left even when
        // authorization is missing and no report goes out. Leaving a region that was not entered
        // does nothing.
        if (inside_.erase(identifier) == 0 || !authorizedLocked()) return 0;
        for (const auto& r : monitored_)
            if (r->identifier() == identifier) region = r;
    }
    if (!region || !region->notifyOnExit) return 0;
    int reached = 0;
    for (auto& manager : managers()) {
        ++reached;
        manager->toDelegate([region](CLLocationManager& m, CLLocationManagerDelegate& d) { d.didExitRegion(m, *region); });
    }
    return reached;
}

// Knows only inside and outside: an identifier that was never entered, or is not known at all,
// counts as Outside.
CLRegionState LocationDevice::regionState(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    return inside_.count(identifier) ? CLRegionState::Inside : CLRegionState::Outside;
}

bool LocationDevice::scheduleReplay(const std::string& text, std::string* problem) {
    return replay::schedule(text, problem);
}

void applyLocationFeedEvent(const Json& event) { LocationDevice::shared().applyReplayEvent(event); }

void LocationDevice::applyReplayEvent(const Json& event) {
    // A malformed value inside a known key is dropped rather than stopping the replay.
    try {
        // The first key found in this chain decides, and the rest of the event is ignored: one
        // holding both "fix" and "error" delivers only the fix. An event with none of the keys
        // does nothing.
        if (event.contains("fix")) {
            const auto& fix = event["fix"];
            // Latitude comes first, then longitude. A short array makes at() throw, and a wrong
            // type makes get() throw; both end in the catch below.
            deliverFix(fix.at(0).get<double>(), fix.at(1).get<double>());
        } else if (event.contains("error")) {
            failLocation(CLError::make(event["error"].get<int>()));
        } else if (event.contains("heading")) {
            const auto& h = event["heading"];
            CLHeading heading;
            heading.trueHeading = h.at(0).get<double>();
            // Later elements are optional: [90] gives a true and magnetic heading of 90 with
            // accuracy 5, and [90, 87] sets the magnetic heading to 87.
            heading.magneticHeading = h.size() > 1 ? h.at(1).get<double>() : heading.trueHeading;
            heading.headingAccuracy = h.size() > 2 ? h.at(2).get<double>() : 5;
            heading.timestamp = Clock::current().wallSeconds();
            deliverHeading(heading);
        } else if (event.contains("beacons")) {
            std::vector<CLBeacon> beacons;
            for (const auto& b : event["beacons"]) {
                CLBeacon beacon;
                // UUID, major and minor are required, the rest have defaults: a three-element
                // entry gets RSSI 0, proximity 0, accuracy -1 and power 0.
                beacon.proximityUUID = b.at(0).get<std::string>();
                beacon.major = b.at(1).get<uint16_t>();
                beacon.minor = b.at(2).get<uint16_t>();
                beacon.rssi = b.size() > 3 ? b.at(3).get<int>() : 0;
                beacon.proximity = static_cast<CLProximity>(b.size() > 4 ? b.at(4).get<int>() : 0);
                beacon.accuracy = b.size() > 5 ? b.at(5).get<double>() : -1;
                beacon.power = b.size() > 6 ? b.at(6).get<int>() : 0;
                beacons.push_back(beacon);
            }
            // Delivered only after the whole list has been read, so one malformed beacon drops the
            // entire round instead of reporting part of it.
            deliverBeacons(beacons);
        } else if (event.contains("enter")) {
            enterRegion(event["enter"].get<std::string>());
        } else if (event.contains("exit")) {
            exitRegion(event["exit"].get<std::string>());
        } else if (event.contains("services")) {
            setServicesEnabled(event["services"].get<bool>());
        } else if (event.contains("authorization")) {
            int raw = event["authorization"].get<int>();
            // The range is checked before the cast so that other numbers are ignored instead of
            // becoming a status with no named value.
            if (raw >= 0 && raw <= 4) setAuthorizationStatus(static_cast<CLAuthorizationStatus>(raw));
        }
    } catch (const Json::exception&) {
    }
}

}  // namespace platform
