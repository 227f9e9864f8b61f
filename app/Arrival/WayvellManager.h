#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/VelmoraLogger.h"
#include "wayfinding-framework/Wayvell.h"

namespace app {

// The next allowed arrival notice or greeting, one entry per signed-in patient ("loginPatient",
// or the empty text for nobody), shared by the wayfinding road's notice and the detectors'
// greeting. The entries live under one prefix so that a patient id can never overwrite
// another setting; an entry an earlier version kept under the bare id is still honoured
// when it holds a date.
class ArrivalNoticeWindow {
public:
    static constexpr double kWindowSeconds = 28800;
    static constexpr const char kKeyPrefix[] = "arrivalNoticeNextTime.";

    explicit ArrivalNoticeWindow(platform::UserDefaults& defaults) : defaults_(defaults) {}

    std::string patientId() const;
    static std::string storageKey(const std::string& patientId) { return kKeyPrefix + patientId; }
    // The stored next allowed time (seconds since 1970), none when nothing usable is stored.
    std::optional<double> nextAllowed() const;
    // Due when nothing is stored or the stored time lies strictly before now.
    bool isDue() const;
    // Now + 8 hours under the patient's entry.
    void closeWindow();

private:
    platform::UserDefaults& defaults_;
};

// The most targets one arrival answer leads to (dialogs, requests, marks); the rest are
// only counted in the log.
inline constexpr size_t kMaxArrivalTargetsPerAnswer = 50;

// The overall deadline of every arrival exchange (the target query, the reception, the
// notice, the third detector's spot list): edition setting "arrivalExchangeDeadlineSeconds",
// 120 s unless it holds a positive whole number. A server that trickles cannot hold one open.
double arrivalExchangeDeadlineSeconds();

// Arrival requests sent and not yet handled on main (the notice, the target query, the
// reception): what a scenario waits for before its next step.
class ArrivalActivity {
public:
    static void begin();
    // Queues the end on the main queue, after what the answer queued there.
    static void endOnMain();
    static int pending();
};

// The dwell countdown of the wayfinding road: 6 down to 0 once a second, then 6 again.
class StopWatch {
public:
    static constexpr int DEFAULT_VALIDTIME = 6;
    int intervalTime = DEFAULT_VALIDTIME;
    // The timer that drives the countdown; none until the first scan starts.
    std::shared_ptr<platform::Timer> timer;

    void timeLimit() { intervalTime = intervalTime >= 1 && intervalTime <= 10 ? intervalTime - 1 : DEFAULT_VALIDTIME; }
};

// A spot of the wayfinding framework's spot list, as the arrival road reads it: texts only.
struct MRVBeaconInfo {
    using Text = std::optional<std::string>;
    Text major, minor, service_code, target_code, battery, beacon_kind_code, building_name, buinding_code,
        floor_code, floor_name, latitude, longitude, mac, mountType, multi_dept_code_yn, name, period, rssi,
        service_name, service_type, status, target_name, tx, uuid;

    // None when the value is not an object or a known key holds a value that is not text.
    static std::optional<MRVBeaconInfo> fromJson(const platform::Json& value);
    platform::Json toJson() const;
    bool operator==(const MRVBeaconInfo&) const = default;
};

// The application's client of the wayfinding framework: owns the facade, receives its
// events, runs the arrival notice on every detection and the dwell countdown over the
// strongest active spot. One per process, owned by a shared pointer (the facade holds its
// delegate weakly). Main thread only, except the callbacks the framework sends from its
// download thread, which touch no field.
class wayvellManager : public wayvell::WayvellDelegate, public std::enable_shared_from_this<wayvellManager> {
public:
    static constexpr int checkTime = 2;
    static constexpr const char kArrivalNotification[] = "processArrivalEventObserver";

    static std::shared_ptr<wayvellManager> shared();
    static void resetForTesting();

    wayvellManager();
    ~wayvellManager() override;

    platform::Json detectedBeacon = platform::Json::object();
    std::optional<MRVBeaconInfo> arrivalItem;
    std::shared_ptr<platform::VelmoraLogger> logger;
    StopWatch stopWatch;
    std::shared_ptr<wayvell::Wayvell> _beacon;
    platform::UserDefaults& userDefault;

    void setUpBeacon(int versionCode);
    bool startScan();
    void sendRequestArriveList(const platform::Json& arrivalBeacon);
    // Whether the code is one of the comma-separated codes of the last arrived spot; false
    // while no spot has arrived (or its record could not be read).
    bool arrivalListContains(const std::string& code) const;
    void resetWatch();
    void invalidateWatch();
    // The arrival notice: at most once per window and patient, a push request to the
    // hospital server (editions named by the bundle name) or the welcome alert.
    void checkArrivalPush();
    // From a new facade until it reports its resources loaded.
    bool isLoadingResources() const { return loadingResources_; }

    // WayvellDelegate
    void wayvellDidLoad(const std::shared_ptr<void>& object) override;
    void wayvellDidUnload(const std::shared_ptr<void>& object) override;
    void beaconDidDetect(int seconds, const platform::Json& spots) override;
    void versionDidCheck(const platform::Json& info) override;
    void fileDidDownload(const platform::Json& info) override;

    // Told about each call the facade makes to the manager (its name and argument), on the
    // thread it arrives on. The scenario journal shows them.
    using DelegateCallObserver = std::function<void(const std::string& call, const platform::Json& argument)>;
    static void setDelegateCallObserver(DelegateCallObserver observer);

private:
    bool loadingResources_ = false;
    void sendArrivalPushNotice();
    void handleArrivalPushAnswer(int status, int errorCode, const std::string& errorDescription,
                                 const std::string& body);
    static void showWelcomeAlert();
    static void noteDelegateCall(const std::string& call, const platform::Json& argument);
};

}  // namespace app
