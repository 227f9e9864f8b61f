#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

// --- Values ---

struct CLLocationCoordinate2D {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const CLLocationCoordinate2D&) const = default;
};

// Latitude within ±90 and longitude within ±180 degrees.
PLATFORM_EXPORT bool CLLocationCoordinate2DIsValid(const CLLocationCoordinate2D& coordinate);

// Metres along the WGS-84 ellipsoid between two coordinates (the inverse geodesic problem,
// solved iteratively; nearly antipodal points that do not converge fall back to the mean
// Earth sphere).
PLATFORM_EXPORT double geodesicDistance(const CLLocationCoordinate2D& from, const CLLocationCoordinate2D& to);

// Initial great-circle bearing from one coordinate towards another, degrees clockwise from
// north in [0, 360) (atan2 form on the sphere; 360 added to a negative result).
PLATFORM_EXPORT double geodesicBearing(const CLLocationCoordinate2D& from, const CLLocationCoordinate2D& to);

// One position fix.
class CLLocation {
public:
    CLLocation() = default;
    // A fix now (the platform clock's wall time), 5 m horizontal accuracy, no altitude.
    CLLocation(double latitude, double longitude);

    CLLocationCoordinate2D coordinate;
    double altitude = 0;
    // Negative: the coordinate is invalid.
    double horizontalAccuracy = 5;
    // Negative: the altitude is invalid.
    double verticalAccuracy = -1;
    // Degrees from true north; negative when unknown.
    double course = -1;
    // Metres per second; negative when unknown.
    double speed = -1;
    // Wall seconds since 1970.
    double timestamp = 0;

    // Metres to another fix, along the ellipsoid.
    double distanceFromLocation(const CLLocation& other) const;
};

struct CLHeading {
    double trueHeading = 0;
    double magneticHeading = 0;
    // Degrees of possible error; negative: the heading is invalid.
    double headingAccuracy = 0;
    double timestamp = 0;
};

enum class CLAuthorizationStatus : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

enum class CLProximity : int { Unknown = 0, Immediate = 1, Near = 2, Far = 3 };

enum class CLRegionState : int { Unknown = 0, Inside = 1, Outside = 2 };

enum CLErrorCode : int {
    kCLErrorLocationUnknown = 0,
    kCLErrorDenied = 1,
    kCLErrorNetwork = 2,
    kCLErrorHeadingFailure = 3,
    kCLErrorRegionMonitoringDenied = 4,
    kCLErrorRegionMonitoringFailure = 5,
    kCLErrorRangingUnavailable = 16,
    kCLErrorRangingFailure = 17,
};

struct PLATFORM_EXPORT CLError {
    int code = kCLErrorLocationUnknown;
    std::string domain = "kCLErrorDomain";
    std::string localizedDescription;
    // The platform's description for a code.
    static CLError make(int code);
};

// Desired accuracy values (metres; the two best ones are markers).
inline constexpr double kCLLocationAccuracyBestForNavigation = -2;
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyNearestTenMeters = 10;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;
inline constexpr double kCLLocationAccuracyKilometer = 1000;
inline constexpr double kCLLocationAccuracyThreeKilometers = 3000;
// Distance and heading filters: every change is reported.
inline constexpr double kCLDistanceFilterNone = -1;
inline constexpr double kCLHeadingFilterNone = -1;

// A region around beacons of one proximity UUID, optionally narrowed to a major and a minor
// value. Regions are equal when their identifiers are.
class PLATFORM_EXPORT CLBeaconRegion {
public:
    // None for a text that is not a UUID (8-4-4-4-12 hexadecimal digits).
    static std::shared_ptr<CLBeaconRegion> make(const std::string& proximityUUID, const std::string& identifier);
    static std::shared_ptr<CLBeaconRegion> make(const std::string& proximityUUID, uint16_t major,
                                                const std::string& identifier);
    static std::shared_ptr<CLBeaconRegion> make(const std::string& proximityUUID, uint16_t major, uint16_t minor,
                                                const std::string& identifier);

    // Upper-case UUID text.
    const std::string& proximityUUID() const { return uuid_; }
    std::optional<uint16_t> major() const { return major_; }
    std::optional<uint16_t> minor() const { return minor_; }
    const std::string& identifier() const { return identifier_; }

    bool notifyEntryStateOnDisplay = false;
    bool notifyOnEntry = true;
    bool notifyOnExit = true;

    bool operator==(const CLBeaconRegion& other) const { return identifier_ == other.identifier_; }

    // Whether a beacon with these values belongs to the region.
    bool matches(const std::string& uuid, uint16_t major, uint16_t minor) const;

private:
    CLBeaconRegion(std::string uuid, std::optional<uint16_t> major, std::optional<uint16_t> minor,
                   std::string identifier)
        : uuid_(std::move(uuid)), major_(major), minor_(minor), identifier_(std::move(identifier)) {}

    std::string uuid_;
    std::optional<uint16_t> major_;
    std::optional<uint16_t> minor_;
    std::string identifier_;
};

// A beacon heard while ranging.
struct CLBeacon {
    std::string proximityUUID;
    uint16_t major = 0;
    uint16_t minor = 0;
    // dBm; 0 when unknown.
    int rssi = 0;
    CLProximity proximity = CLProximity::Unknown;
    // Metres; negative when unknown.
    double accuracy = -1;
    // The beacon's calibrated signal at one metre (dBm); 0 when it does not say.
    int power = 0;
};

// Upper-case form of a UUID text, or none when it is not one.
std::optional<std::string> normalizedUUID(const std::string& text);

class CLLocationManager;

// Every call arrives on the main queue.
class CLLocationManagerDelegate {
public:
    virtual ~CLLocationManagerDelegate() = default;
    virtual void didUpdateLocations(CLLocationManager&, const std::vector<CLLocation>& /*locations*/) {}
    virtual void didFailWithError(CLLocationManager&, const CLError&) {}
    virtual void didUpdateHeading(CLLocationManager&, const CLHeading&) {}
    virtual void didChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus) {}
    virtual void didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>&, const CLBeaconRegion&) {}
    virtual void rangingBeaconsDidFailForRegion(CLLocationManager&, const CLBeaconRegion&, const CLError&) {}
    virtual void didStartMonitoringForRegion(CLLocationManager&, const CLBeaconRegion&) {}
    virtual void monitoringDidFailForRegion(CLLocationManager&, const CLBeaconRegion&, const CLError&) {}
    virtual void didEnterRegion(CLLocationManager&, const CLBeaconRegion&) {}
    virtual void didExitRegion(CLLocationManager&, const CLBeaconRegion&) {}
    virtual void didDetermineState(CLLocationManager&, CLRegionState, const CLBeaconRegion&) {}
};

// The platform's location manager. Made on the main thread; its delegate (held weakly) is
// called on the main queue. What it reports comes from the simulated device below.
class PLATFORM_EXPORT CLLocationManager : public std::enable_shared_from_this<CLLocationManager> {
public:
    static std::shared_ptr<CLLocationManager> make();
    ~CLLocationManager();

    // The device's location services switch.
    static bool locationServicesEnabled();
    static CLAuthorizationStatus authorizationStatus();
    static bool headingAvailable();
    static bool isRangingAvailable();
    static bool isMonitoringAvailable();

    std::shared_ptr<CLLocationManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CLLocationManagerDelegate> delegate);

    double desiredAccuracy() const;
    void setDesiredAccuracy(double accuracy);
    double distanceFilter() const;
    void setDistanceFilter(double metres);
    bool pausesLocationUpdatesAutomatically() const;
    void setPausesLocationUpdatesAutomatically(bool pauses);
    // Stays false unless the bundle's "UIBackgroundModes" lists "location".
    bool allowsBackgroundLocationUpdates() const;
    void setAllowsBackgroundLocationUpdates(bool allows);
    double headingFilter() const;
    void setHeadingFilter(double degrees);

    // Asks the patient when the status is not determined (always may also be asked once
    // when only when-in-use was given); the scripted answer arrives as an authorisation
    // change on every manager.
    void requestWhenInUseAuthorization();
    void requestAlwaysAuthorization();

    // Fixes are reported while updating, location services are on and the application is
    // authorised; starting without permission reports kCLErrorDenied.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;
    // The latest fix of the device, none before the first.
    std::optional<CLLocation> location() const;

    void startUpdatingHeading();
    void stopUpdatingHeading();
    bool isUpdatingHeading() const;
    // The latest heading reported to this manager, none before the first.
    std::optional<CLHeading> heading() const;

    // Monitored regions belong to the application, not to one manager, and are kept by
    // the device across launches.
    void startMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopMonitoringForRegion(const std::shared_ptr<CLBeaconRegion>& region);
    std::vector<std::shared_ptr<CLBeaconRegion>> monitoredRegions() const;
    void requestStateForRegion(const std::shared_ptr<CLBeaconRegion>& region);

    void startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    std::vector<std::shared_ptr<CLBeaconRegion>> rangedRegions() const;

private:
    friend class LocationDevice;
    CLLocationManager() = default;

    // Runs the block on the main queue with this manager's delegate, when both still exist.
    void toDelegate(std::function<void(CLLocationManager&, CLLocationManagerDelegate&)> call);

    mutable std::mutex mutex_;
    std::weak_ptr<CLLocationManagerDelegate> delegate_;
    double desiredAccuracy_ = kCLLocationAccuracyBest;
    double distanceFilter_ = kCLDistanceFilterNone;
    bool pausesAutomatically_ = true;
    bool allowsBackground_ = false;
    double headingFilter_ = 1;
    bool updatingLocation_ = false;
    bool updatingHeading_ = false;
    std::optional<CLLocation> lastReported_;
    std::optional<CLHeading> heading_;
    std::optional<CLHeading> lastReportedHeading_;
    std::vector<std::shared_ptr<CLBeaconRegion>> ranged_;
};

// The simulated device and the world around it: the location services switch, the
// application's authorisation, the patient's answer to a permission request, and the
// feeds of fixes, errors, headings, beacons and region crossings. A test (or a scenario,
// or a replay) sets these; managers report them on the main queue.
class PLATFORM_EXPORT LocationDevice {
public:
    static LocationDevice& shared();
    // Services on, not determined, permission requests granted, no fix, no monitored
    // regions; managers still alive stay connected with their own state.
    static void resetForTesting();

    bool servicesEnabled() const;
    // Switching services off while updating reports kCLErrorDenied to updating managers.
    void setServicesEnabled(bool enabled);

    CLAuthorizationStatus authorizationStatus() const;
    // Changes the status as the settings screen would; every manager hears of it.
    void setAuthorizationStatus(CLAuthorizationStatus status);
    // What the patient answers to a when-in-use and an always request (granted by default).
    void setAuthorizationAnswers(CLAuthorizationStatus whenInUse, CLAuthorizationStatus always);
    int whenInUseRequests() const;
    int alwaysRequests() const;

    bool headingAvailable() const;
    void setHeadingAvailable(bool available);
    bool rangingAvailable() const;
    void setRangingAvailable(bool available);

    // A fix (or several, the newest last) becomes the device's location and is reported to
    // every manager that is updating, when services are on and the application is
    // authorised. Answers how many managers it was reported to.
    int deliverLocations(const std::vector<CLLocation>& locations);
    int deliverFix(double latitude, double longitude);
    std::optional<CLLocation> currentLocation() const;
    // Forgets the device's location (managers' location() answers none).
    void clearCurrentLocation();
    // Reports the error to every manager that is updating.
    int failLocation(const CLError& error);

    // Reported to every manager updating headings, subject to its heading filter.
    int deliverHeading(const CLHeading& heading);

    // One ranging round: each manager gets, for every region it ranges, the beacons that
    // belong to it (possibly none).
    int deliverBeacons(const std::vector<CLBeacon>& beacons);
    int failRanging(const CLError& error);

    // The device enters or leaves a monitored region (by identifier); every manager hears
    // of it when the region is monitored and permits that notice.
    int enterRegion(const std::string& identifier);
    int exitRegion(const std::string& identifier);
    CLRegionState regionState(const std::string& identifier) const;

    // Plays timed events on the main queue, each at its offset (seconds) from now. One JSON
    // object per line, blank lines and lines starting with "#" skipped:
    //   {"t":0,"fix":[lat,lon]}  {"t":1,"error":code}  {"t":2,"heading":[true,magnetic,accuracy]}
    //   {"t":3,"beacons":[[uuid,major,minor,rssi,proximity,accuracy,power],...]}
    //   {"t":4,"enter":"id"}  {"t":5,"exit":"id"}  {"t":6,"services":true}
    //   {"t":7,"authorization":4}
    // The same feed also carries Bluetooth and motion events (platform/replay/FeedReplay.h
    // lists every kind); this forwards to that one player.
    // Answers false (and schedules nothing) when a line does not read.
    bool scheduleReplay(const std::string& text, std::string* problem = nullptr);

    // Managers alive now (for tests).
    std::vector<std::shared_ptr<CLLocationManager>> managers() const;

private:
    friend class CLLocationManager;
    LocationDevice() = default;

    void registerManager(const std::shared_ptr<CLLocationManager>& manager);
    void authorizationChanged(CLAuthorizationStatus status);
    bool authorizedLocked() const;
    friend void applyLocationFeedEvent(const Json& event);
    void applyReplayEvent(const Json& event);

    mutable std::mutex mutex_;
    bool servicesEnabled_ = true;
    CLAuthorizationStatus status_ = CLAuthorizationStatus::NotDetermined;
    CLAuthorizationStatus whenInUseAnswer_ = CLAuthorizationStatus::AuthorizedWhenInUse;
    CLAuthorizationStatus alwaysAnswer_ = CLAuthorizationStatus::AuthorizedAlways;
    bool alwaysAsked_ = false;
    int whenInUseRequests_ = 0;
    int alwaysRequests_ = 0;
    bool headingAvailable_ = true;
    bool rangingAvailable_ = true;
    std::optional<CLLocation> current_;
    std::vector<std::shared_ptr<CLBeaconRegion>> monitored_;
    std::set<std::string> inside_;
    std::vector<std::weak_ptr<CLLocationManager>> managers_;
};

}  // namespace platform
