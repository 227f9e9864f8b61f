/*
 * Carries a beacon detection from the wayfinding facade to two outcomes. Each detection queues a
 * check of the notice window, which at most once per window sends a push request or shows the
 * welcome alert. The same detection is compared with the held spot: a repeated one met while the
 * countdown stands at checkTime is stored in arrivalItem and announced by a notification.
 * startScan needs a facade, and the timer it starts drives that countdown. The registry holds the
 * shared manager and the call observer under one mutex; the manager's own fields have no lock.
 */
#include "app/Arrival/WayvellManager.h"

#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Settings.h"
#include "platform/maker/UserDefaultKey.h"

namespace app {
namespace {

constexpr const char kWayvellManagerTag[] = "Arrival";
constexpr const char kActiveSpotStatus[] = "활성";
constexpr const char kWelcomeIcon[] = "iconImage-dalvo";

struct ManagerRegistry {
    std::mutex mutex;
    std::shared_ptr<wayvellManager> instance;
    wayvellManager::DelegateCallObserver observer;
};

ManagerRegistry& managerRegistry() {
    static ManagerRegistry* registry = new ManagerRegistry;  // outlives every static user
    return *registry;
}

// A spot's "minor" as text: the text itself, or the decimal text of a whole number (the spot
// list may carry either); none for anything else.
std::optional<std::string> minorText(const platform::Json& spot) {
    if (!spot.is_object()) return std::nullopt;
    auto it = spot.find("minor");
    if (it == spot.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A number and its text compare equal later: 7 becomes "7". A text is not normalised, so "07"
    // and 7 stay different.
    if (it->is_number_integer()) return it->dump();
    return std::nullopt;
}

// Entry i here names the JSON key for entry i of kMrvFields; both lists must keep one order, since
// fromJson and toJson pair them by index.
const char* const kMrvFieldNames[] = {
    "major",        "minor",      "service_code", "target_code", "battery",   "beacon_kind_code",
    "building_name", "buinding_code", "floor_code", "floor_name", "latitude",  "longitude",
    "mac",          "mountType",  "multi_dept_code_yn", "name",  "period",    "rssi",
    "service_name", "service_type", "status",     "target_name", "tx",        "uuid"};

std::optional<std::string> MRVBeaconInfo::*const kMrvFields[] = {
    &MRVBeaconInfo::major,        &MRVBeaconInfo::minor,         &MRVBeaconInfo::service_code,
    &MRVBeaconInfo::target_code,  &MRVBeaconInfo::battery,       &MRVBeaconInfo::beacon_kind_code,
    &MRVBeaconInfo::building_name, &MRVBeaconInfo::buinding_code, &MRVBeaconInfo::floor_code,
    &MRVBeaconInfo::floor_name,   &MRVBeaconInfo::latitude,      &MRVBeaconInfo::longitude,
    &MRVBeaconInfo::mac,          &MRVBeaconInfo::mountType,     &MRVBeaconInfo::multi_dept_code_yn,
    &MRVBeaconInfo::name,         &MRVBeaconInfo::period,        &MRVBeaconInfo::rssi,
    &MRVBeaconInfo::service_name, &MRVBeaconInfo::service_type,  &MRVBeaconInfo::status,
    &MRVBeaconInfo::target_name,  &MRVBeaconInfo::tx,            &MRVBeaconInfo::uuid};

// Catches a missing entry, not a swapped one: two exchanged names still compile and would put
// values into the wrong fields.
static_assert(std::size(kMrvFieldNames) == std::size(kMrvFields));

}  // namespace

// ---------------------------------------------------------------- activity

namespace {
std::atomic<int> arrivalRequestsPending{0};
}

double arrivalExchangeDeadlineSeconds() {
    constexpr int64_t kDefaultSeconds = 120;
    auto value = platform::EditionSettings::shared().value("arrivalExchangeDeadlineSeconds", kDefaultSeconds);
    // A stored 45 gives 45.0; 0, -5 or the text "45" gives 120.
    if (value.is_number_integer() && value.get<int64_t>() > 0) return static_cast<double>(value.get<int64_t>());
    return static_cast<double>(kDefaultSeconds);
}

void ArrivalActivity::begin() { ++arrivalRequestsPending; }
void ArrivalActivity::endOnMain() {
    // The answer must queue its own handling first; then the count drops after that handling has
    // run. Each begin needs one matching end, or pending stays above zero.
    platform::dispatchMain([] { --arrivalRequestsPending; });
}
int ArrivalActivity::pending() { return arrivalRequestsPending.load(); }

// ---------------------------------------------------------------- the notice window

std::string ArrivalNoticeWindow::patientId() const {
    auto value = defaults_.object("loginPatient");
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<double> ArrivalNoticeWindow::nextAllowed() const {
    const std::string id = patientId();
    // The prefixed entry wins whenever it holds a date. closeWindow writes there and nowhere else,
    // so an entry under the bare id stops counting after that patient's first close.
    if (auto entry = defaults_.date(storageKey(id))) return entry;
    // An earlier version kept the entry under the bare id; anything but a date there is
    // another setting's value.
    return defaults_.date(id);
}

bool ArrivalNoticeWindow::isDue() const {
    auto next = nextAllowed();
    if (!next) return true;
    // An equal time is not yet due: with 1000 stored, a clock at 1000 gives 0 and waits, and 1001
    // gives -1 and is due.
    return *next - platform::Clock::current().wallSeconds() < 0;
}

void ArrivalNoticeWindow::closeWindow() {
    defaults_.setDate(storageKey(patientId()), platform::Clock::current().wallSeconds() + kWindowSeconds);
}

// ---------------------------------------------------------------- the spot record

std::optional<MRVBeaconInfo> MRVBeaconInfo::fromJson(const platform::Json& value) {
    if (!value.is_object()) return std::nullopt;
    MRVBeaconInfo info;
    for (size_t i = 0; i < std::size(kMrvFields); ++i) {
        auto it = value.find(kMrvFieldNames[i]);
        if (it == value.end() || it->is_null()) continue;
        // One value of another type rejects the whole record: "minor": 7 fails here although
        // minorText accepts it. Null counts as absent, and unknown keys are ignored.
        if (!it->is_string()) return std::nullopt;
        info.*kMrvFields[i] = it->get<std::string>();
    }
    return info;
}

platform::Json MRVBeaconInfo::toJson() const {
    platform::Json j = platform::Json::object();
    for (size_t i = 0; i < std::size(kMrvFields); ++i)
        if (const auto& field = this->*kMrvFields[i]) j[kMrvFieldNames[i]] = *field;
    return j;
}

// ---------------------------------------------------------------- the manager

std::shared_ptr<wayvellManager> wayvellManager::shared() {
    auto& registry = managerRegistry();
    std::lock_guard lock(registry.mutex);
    // A shared pointer must own the manager, or weak_from_this would be empty for the timer and
    // the facade. Creation stays under the lock so two first callers get one instance.
    if (!registry.instance) registry.instance = std::make_shared<wayvellManager>();
    return registry.instance;
}

void wayvellManager::resetForTesting() {
    std::shared_ptr<wayvellManager> old;
    auto& registry = managerRegistry();
    {
        std::lock_guard lock(registry.mutex);
        // Moved out so that the watch is stopped, and the manager possibly destroyed, after the
        // lock is released.
        old = std::move(registry.instance);
        registry.observer = nullptr;
    }
    if (old) old->invalidateWatch();
}

wayvellManager::wayvellManager()
    : logger(std::make_shared<platform::VelmoraLogger>()), userDefault(platform::UserDefaults::standard()) {}

wayvellManager::~wayvellManager() {
    if (stopWatch.timer) stopWatch.timer->invalidate();
}

void wayvellManager::setDelegateCallObserver(DelegateCallObserver observer) {
    auto& registry = managerRegistry();
    std::lock_guard lock(registry.mutex);
    registry.observer = std::move(observer);
}

void wayvellManager::noteDelegateCall(const std::string& call, const platform::Json& argument) {
    DelegateCallObserver observer;
    {
        auto& registry = managerRegistry();
        std::lock_guard lock(registry.mutex);
        // Copied so the call happens without the lock: an observer may then call
        // setDelegateCallObserver, which would otherwise lock the same mutex twice.
        observer = registry.observer;
    }
    if (observer) observer(call, argument);
}

void wayvellManager::setUpBeacon(int versionCode) {
    APP_LOG(logger, "setUpBeacon(versionCode:)", versionCode);
    // The previous facade is let go, not stopped.
    _beacon = wayvell::Wayvell::init();
    _beacon->setDelegate(weak_from_this());
    // Both the delegate and this flag are set before checkVersion. If loading were reported during
    // that call, setting the flag afterwards would leave it true with nothing left to clear it.
    loadingResources_ = true;
    _beacon->checkVersion(versionCode);
}

bool wayvellManager::startScan() {
    APP_LOG(logger, "startScan()");
    // Without a facade the call creates one and returns false, with no scan or timer started; the
    // caller has to call again to scan.
    if (!_beacon) {
        platform::logDebug(kWayvellManagerTag, "비콘이 존재하지 않습니다. 인스턴스를 새로 생성합니다.");
        _beacon = wayvell::Wayvell::init();
        _beacon->setDelegate(weak_from_this());
        loadingResources_ = true;
        _beacon->checkVersion(39);
        return false;
    }
    _beacon->startScan();
    if (stopWatch.intervalTime == StopWatch::DEFAULT_VALIDTIME) {
        // One countdown at a time.
        if (stopWatch.timer && stopWatch.timer->isValid()) stopWatch.timer->invalidate();
        // Each tick lowers the count: 6, 5, 4, 3, 2, 1, 0, then 6 again. From 6 the fourth tick
        // reaches checkTime, and it comes round every seven ticks. The manager owns the timer, so
        // a strong capture would keep both alive.
        std::weak_ptr<wayvellManager> weak = weak_from_this();
        stopWatch.timer = platform::MainQueue::shared().scheduleTimer(1.0, true, [weak](platform::Timer&) {
            if (auto self = weak.lock()) self->stopWatch.timeLimit();
        });
    }
    return true;
}

void wayvellManager::sendRequestArriveList(const platform::Json& arrivalBeacon) {
    APP_LOG(logger, "sendRequestArriveList(arrivalBeacon:)");
    // Replaces the previous record even when parsing fails, leaving none; the notification is
    // posted 3 seconds later in both cases, so its receivers must allow for an empty arrivalItem.
    arrivalItem = MRVBeaconInfo::fromJson(arrivalBeacon);
    if (!arrivalItem) platform::logDebug(kWayvellManagerTag, "parsing error occured..");
    platform::MainQueue::shared().asyncAfter(3.0, [] {
        platform::NotificationCenter::defaultCenter().post(kArrivalNotification);
    });
}

bool wayvellManager::arrivalListContains(const std::string& code) const {
    if (!arrivalItem) return false;
    const std::string codes = arrivalItem->target_code.value_or("");
    size_t start = 0;
    while (true) {
        size_t comma = codes.find(',', start);
        // Compares whole pieces without trimming. With "12,345" the first piece is "12" and start
        // moves to 3, giving "345": the code "345" is found, "34" is not. An empty list is one
        // empty piece, which matches an empty code.
        if (codes.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == code) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

void wayvellManager::resetWatch() {
    APP_LOG(logger, "resetWatch()", "reset timer..");
    // A running timer keeps running, so its next tick, perhaps under a second away, brings the
    // count to 5. invalidateWatch also stops the timer, and a new startScan is needed to count
    // again.
    stopWatch.intervalTime = StopWatch::DEFAULT_VALIDTIME;
}

void wayvellManager::invalidateWatch() {
    APP_LOG(logger, "invalidateWatch()", "invaildate timer..");
    if (stopWatch.timer) stopWatch.timer->invalidate();
    stopWatch.intervalTime = StopWatch::DEFAULT_VALIDTIME;
}

// ---------------------------------------------------------------- facade events

void wayvellManager::wayvellDidLoad(const std::shared_ptr<void>& object) {
    noteDelegateCall("wayvellDidLoad", nullptr);
    // Cleared for a null object too: a failed load also ends the loading state.
    loadingResources_ = false;
    platform::logDebug(kWayvellManagerTag, object ? "wayvellDidLoad" : "wayvellDidLoad: the framework did not load");
}

void wayvellManager::wayvellDidUnload(const std::shared_ptr<void>&) {
    noteDelegateCall("wayvellDidUnload", nullptr);
    platform::logDebug(kWayvellManagerTag, "wayvellDidUnload");
}

void wayvellManager::versionDidCheck(const platform::Json& info) {
    noteDelegateCall("versionDidCheck", info);
    platform::logDebug(kWayvellManagerTag, "versionDidCheck " + platform::json::compact(info));
}

void wayvellManager::fileDidDownload(const platform::Json& info) {
    noteDelegateCall("fileDidDownload", info);
    platform::logDebug(kWayvellManagerTag, "fileDidDownload " + platform::json::compact(info));
}

void wayvellManager::beaconDidDetect(int seconds, const platform::Json& spots) {
    noteDelegateCall("beaconDidDetect", platform::Json{{"seconds", seconds}, {"spots", spots}});
    // The notice runs once per detection, after this callback has returned.
    std::weak_ptr<wayvellManager> weak = weak_from_this();
    platform::MainQueue::shared().async([weak] {
        if (auto self = weak.lock()) self->checkArrivalPush();
    });

    // The framework lists the spots strongest first: the first active one is the strongest.
    const platform::Json* strongest = nullptr;
    if (spots.is_array()) {
        for (const auto& spot : spots) {
            if (!spot.is_object()) continue;
            auto status = spot.find("status");
            if (status != spot.end() && status->is_string() && status->get_ref<const std::string&>() == kActiveSpotStatus) {
                strongest = &spot;
                break;
            }
        }
    }
    // With no active spot the held one and the countdown stay as they are; the notice check above
    // is queued regardless.
    if (!strongest) return;

    if (detectedBeacon.empty()) {
        // Copied because strongest points into the caller's list. The first spot is just held,
        // without touching the countdown; later detections are compared with it.
        detectedBeacon = *strongest;
        return;
    }
    auto newMinor = minorText(*strongest);
    auto heldMinor = minorText(detectedBeacon);
    // Two spots without a readable minor count as different, so they restart the countdown. The
    // major is not compared.
    const bool sameBeacon = newMinor && heldMinor && *newMinor == *heldMinor;
    if (sameBeacon && AppConfig::ARRIVAL_SERVICE_TYPE() == 0) {
        // Detections at other counts send nothing. After a reset, four ticks bring 6 down to 2,
        // and a different leading spot in between starts the count over. Since the count wraps, a
        // longer stay can send again seven ticks later.
        if (stopWatch.intervalTime == checkTime) sendRequestArriveList(*strongest);
        return;
    }
    // Reached for another beacon, and for the same one when the service type is not 0; then no
    // arrival is sent from here.
    resetWatch();
    detectedBeacon = *strongest;
}

// ---------------------------------------------------------------- the arrival notice

void wayvellManager::checkArrivalPush() {
    ArrivalNoticeWindow window(userDefault);
    if (!window.isDue()) return;
    // The window closes before anything is sent: a notice that fails still waits 8 hours.
    window.closeWindow();
    auto name = platform::Bundle::main().object("CFBundleName");
    const std::string bundleName = name && name->is_string() ? name->get<std::string>() : std::string();
    for (const auto& word : AppConfig::ARRIVAL_PUSH_EDITION_WORDS()) {
        if (bundleName.find(word) != std::string::npos) {
            sendArrivalPushNotice();
            return;
        }
    }
    showWelcomeAlert();
}

void wayvellManager::sendArrivalPushNotice() {
    auto stored = userDefault.object(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD);
    auto device = userDefault.object(platform::USER_DEFAULT_KEY::UUID);
    platform::Json body = {
        {"hospitalCd", stored && stored->is_string() ? stored->get<std::string>() : AppConfig::BUILTIN_HOSPITAL_CD()},
        {"deviceId", device && device->is_string() ? device->get<std::string>() : std::string()}};
    platform::HttpRequest request;
    request.method = "POST";
    request.url = AppConfig::ARRIVAL_PUSH_URL();
    request.deadlineSeconds = arrivalExchangeDeadlineSeconds();
    request.setHeader("Content-Type", "application/json;charset=UTF-8");
    request.setHeader("Accept", "application/json");
    const std::string text = platform::json::compact(body);
    request.body.assign(text.begin(), text.end());
    APP_LOG(logger, "checkArrivalPush()", request.url);
    std::weak_ptr<wayvellManager> weak = weak_from_this();
    ArrivalActivity::begin();
    platform::HttpSession::shared().dataTask(std::move(request), [weak](const platform::HttpResponse& response) {
        std::string answer(response.body.begin(), response.body.end());
        int status = response.status, errorCode = response.errorCode;
        std::string description = response.errorDescription;
        platform::dispatchMain([weak, status, errorCode, description, answer] {
            if (auto self = weak.lock()) self->handleArrivalPushAnswer(status, errorCode, description, answer);
        });
        ArrivalActivity::endOnMain();
    });
}

void wayvellManager::handleArrivalPushAnswer(int status, int errorCode, const std::string& errorDescription,
                                             const std::string& body) {
    // A transport error leaves the body unparsed. This test comes before the status: a 500 with an
    // HTML body greets, whereas a 500 with JSON is just logged at the end.
    auto answer = errorCode == 0 ? platform::json::parse(body, true) : std::nullopt;
    if (!answer) {
        platform::logDebug(kWayvellManagerTag, errorCode != 0 ? "arrival push failed: " + errorDescription
                                                               : std::string("arrival push answer is not JSON"));
        showWelcomeAlert();
        return;
    }
    if (status == 0) return;
    if (status >= 200 && status <= 399) {
        platform::logDebug(kWayvellManagerTag, "**********\n" + std::to_string(status) + "\n**********");
        std::optional<std::string> message;
        if (answer->is_object()) {
            // Expects {"body": [{"returnMsg": "..."}]} and reads the first element alone; the
            // empty test must precede front(), which is undefined on an empty list.
            auto list = answer->find("body");
            if (list != answer->end() && list->is_array() && !list->empty() && list->front().is_object())
                message = platform::json::textAt(list->front(), "returnMsg");
        }
        if (!message) {
            // Another shape than the notice answer: greet as the failures do.
            platform::logWarning(kWayvellManagerTag, "arrival push answer without a message (" +
                                                         std::to_string(answer->size()) + " fields)");
            showWelcomeAlert();
            return;
        }
        auto& bundle = platform::Bundle::main();
        VelmoraUtil::shared().showCustomAlertOnView(0, std::nullopt, *message, bundle.localizedString("AlertOK", "확인"),
                                                    std::nullopt, kWelcomeIcon, {}, {}, nullptr);
        return;
    }
    // Among the remaining statuses 400 alone greets; 404 or 500, for instance, goes to the log
    // below.
    if (status == 400) {
        showWelcomeAlert();
        return;
    }
    platform::logDebug(kWayvellManagerTag, "arrival push status " + std::to_string(status));
}

void wayvellManager::showWelcomeAlert() {
    auto& bundle = platform::Bundle::main();
    VelmoraUtil::shared().showCustomAlert(0, std::nullopt, bundle.localizedString("AlertWelcomeMSG", "내원해 주셔서 감사합니다."),
                                          bundle.localizedString("AlertOK", "확인"), std::nullopt, kWelcomeIcon);
}

}  // namespace app
