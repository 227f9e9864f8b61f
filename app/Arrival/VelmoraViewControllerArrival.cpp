// The arrival detection's part of the main controller: the start of the beacon system, the
// page's two fixed beacon questions, the arrival-target road with its reception request and
// the greeting.
#include <memory>
#include <vector>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/Arrival/ArrivalMessages.h"
#include "app/Arrival/BeaconSystems.h"
#include "app/Arrival/WayvellManager.h"
#include "app/VelmoraUtil.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/Application.h"
#include "platform/ui/Banner.h"
#include "platform/ui/RandomInteger.h"

namespace app {
namespace {

constexpr const char kArrivalRoadTag[] = "Arrival";
constexpr const char kArrivalIcon[] = "iconImage-dalvo";
constexpr int kWayfindingResourceVersion = 50;
constexpr int kCouponNotificationTerm = 5000;
constexpr int kDetectorScanOffset = 2;
constexpr int kDetectorPresenceOffset = 30;
// Both requests use this limit for timeoutSeconds; deadlineSeconds is set beside it from
// arrivalExchangeDeadlineSeconds().
constexpr double kArrivalRequestTimeout = 60;

// A stored value of another type counts as absent, so callers have one case to handle and get() is
// called on text alone.
std::optional<std::string> arrivalStoredText(platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Cookie values are session secrets: a log shows their names only.
// The request carries the cookie fields built here; the session must not add them again.
void addCookieFields(platform::HttpRequest& request, const std::vector<platform::Cookie>& cookies) {
    for (const auto& [name, value] : platform::HTTPCookieStorage::requestHeaderFields(cookies))
        request.setHeader(name, value);
    request.handleCookies = false;
}

// Answer bodies carry the patient's visits: only a redacted form, and only at debug level.
void logArrivalBody(const std::string& what, const platform::Bytes& body) {
    platform::logDebug(kArrivalRoadTag, what + platform::redact(std::string(body.begin(), body.end())));
}

// The logger and the texts are captured by copy, because the queued work may run after the answer
// they came from is gone.
void logArrivalErrorsOnMain(std::shared_ptr<platform::VelmoraLogger> logger, std::vector<std::string> errors) {
    platform::dispatchMain([logger, errors] {
        for (const auto& error : errors) APP_LOG(logger, "arrival errors", hidden(error));
    });
}

// The envelope of an arrival answer; none after a transport failure or a bad answer (each
// logged).
template <typename Envelope>
std::optional<Envelope> readArrivalAnswer(const std::shared_ptr<platform::VelmoraLogger>& logger,
                                          const platform::HttpResponse& response, const char* function) {
    // A successful exchange with an empty body ends here too; it is then logged by its size alone,
    // without an error description.
    if (!response.ok() || response.body.empty()) {
        if (!response.ok()) APP_LOG(logger, function, "error :::: ", response.errorDescription);
        APP_LOG(logger, function, "error :::: resultData : ", static_cast<int64_t>(response.body.size()));
        return std::nullopt;
    }
    APP_LOG(logger, function, "[API Response]");
    logArrivalBody("Result String : ", response.body);
    std::string error;
    // The view borrows the response's bytes without copying them, so it is good only while
    // response lives.
    auto envelope = Envelope::decode(std::string_view(reinterpret_cast<const char*>(response.body.data()),
                                                      response.body.size()),
                                     &error);
    if (!envelope) {
        APP_LOG(logger, function, "decoding failed", error);
        return std::nullopt;
    }
    // A size of -1 marks an answer without a body, which keeps it apart from a body with an empty
    // list, logged as 0.
    APP_LOG(logger, function, "status", envelope->status, "body",
            envelope->body ? static_cast<int64_t>(envelope->body->size()) : int64_t(-1));
    // Any status but "OK" is treated as no answer. An envelope that passes may still lack a body,
    // so callers check for that themselves.
    if (envelope->status != "OK") {
        logArrivalErrorsOnMain(logger, envelope->errors);
        return std::nullopt;
    }
    return envelope;
}

// The preset of the stored hospital code (the empty text when none is stored).
std::shared_ptr<BeaconInfo> presetOfStoredCode(platform::UserDefaults& defaults) {
    const std::string code = arrivalStoredText(defaults, platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD).value_or("");
    // The loop binds to a member of the temporary BeaconDB, which keeps that object alive until
    // the loop ends. The first preset with the code wins, and the returned shared pointer keeps it
    // alive afterwards.
    for (const auto& preset : BeaconDB().hospitalInfo)
        if (preset->hospitalCd == code) return preset;
    return nullptr;
}

// Ends an arrival request's activity once what its answer queued on main has run.
struct ArrivalActivityScope {
    ArrivalActivityScope() = default;
    // Each destroyed scope ends one activity, so a copy would end the same activity twice.
    ArrivalActivityScope(const ArrivalActivityScope&) = delete;
    ArrivalActivityScope& operator=(const ArrivalActivityScope&) = delete;
    // Runs on every way out of an answer handler, early returns included, and so matches the
    // begin() made before the request. The scope must stay the handler's first local: it is then
    // destroyed after the handler has queued its work on main.
    ~ArrivalActivityScope() { ArrivalActivity::endOnMain(); }
};

bool spotTextMatches(const std::optional<std::string>& spotText, const std::string& targetText) {
    // An absent spot text matches nothing, not even an empty target text. The comparison is exact,
    // with no trimming or change of case.
    return spotText && *spotText == targetText;
}

// The targets of an answer that are handled: the first ones up to the bound; the rest are
// counted in the log (an answer of thousands would otherwise mean thousands of dialogs).
std::vector<APIResponseArrivalTargetList> boundedTargets(const std::shared_ptr<platform::VelmoraLogger>& logger,
                                                         std::vector<APIResponseArrivalTargetList> targets,
                                                         const char* function) {
    // With three targets more than the bound, the log says 3 and the earlier ones stay in the
    // server's order. The list comes by value, so callers move theirs in and it is trimmed without
    // a copy.
    if (targets.size() > kMaxArrivalTargetsPerAnswer) {
        APP_LOG(logger, function, "targets left unhandled",
                static_cast<int64_t>(targets.size() - kMaxArrivalTargetsPerAnswer));
        targets.resize(kMaxArrivalTargetsPerAnswer);
    }
    return targets;
}

// A visit date as the arrival server writes it: eight digits, maybe with separators.
bool looksLikeVisitDate(const std::string& text) {
    // Counts digits and ignores where the separators stand. "20240115" and "2024-01-15" both give
    // eight and pass; "2024-1-15" gives seven and fails, and a space or letter fails at once.
    size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c != '-' && c != '.' && c != '/') return false;
    }
    return digits == 8;
}

// The content variant's "already asked" marks (visit date and reservation time joined), in one
// dictionary of their own: a server's texts name a mark there, never another setting. Read
// and changed in memory; one answer's marks reach the disk in one write.
class ContentAskedMarks {
public:
    static constexpr const char kKey[] = "arrivalContentAsked";
    // Marks are never cleared; past this many the oldest go, long-past visits by then.
    static constexpr size_t kMaxMarks = 1000;
    // A visit date and a time take a few bytes; a longer mark is no visit of the patient's,
    // and would be stored for good and read back at every start.
    static constexpr size_t kMaxMarkBytes = 64;

    explicit ContentAskedMarks(platform::UserDefaults& defaults) : defaults_(defaults) {
        if (auto stored = defaults.dictionary(kKey)) marks_ = std::move(*stored);
    }
    // The two texts are joined without a separator: "2024-01-15" and "0930" give "2024-01-150930".
    // The date must come first, because store() trims from the front and relies on key order
    // following the date.
    static std::string markOf(const APIResponseArrivalTargetList& target) { return target.visitDt + target.reservationTm; }
    static bool fits(const std::string& mark) { return mark.size() <= kMaxMarkBytes; }
    bool asked(const APIResponseArrivalTargetList& target) const {
        const std::string mark = markOf(target);
        if (marks_.contains(mark)) return true;
        // An earlier version kept the mark under the bare text: read there only for a
        // visit date's mark, and only a Boolean counts.
        if (!looksLikeVisitDate(target.visitDt)) return false;
        auto bare = defaults_.object(mark);
        return bare && bare->is_boolean() && bare->get<bool>();
    }
    // Changes memory alone. The destructor writes nothing, so marks are lost unless store() is
    // called afterwards.
    void mark(const APIResponseArrivalTargetList& target) {
        marks_[markOf(target)] = true;
        changed_ = true;
    }
    // Without a new mark there is no write and no trimming. Otherwise the surplus goes first, so
    // 1003 marks lose three from the front before the dictionary is saved. Clearing the flag makes
    // a second call do nothing.
    void store() {
        if (!changed_) return;
        while (marks_.size() > kMaxMarks) marks_.erase(marks_.begin());
        defaults_.set(kKey, marks_);
        changed_ = false;
    }

private:
    // Borrowed, so the defaults must outlive this object. The content road meets this by holding
    // the controller for as long as its marks exist.
    platform::UserDefaults& defaults_;
    platform::Json marks_ = platform::Json::object();
    bool changed_ = false;
};

}  // namespace

// ---------------------------------------------------------------- beacon system start

void VelmoraViewController::startTavroService(const std::optional<std::string>& uuid) {
    const auto manufacturer = AppConfig::BEACON_MANUFACTURER();
    APP_LOG(logger, "startTavroService(_:)", static_cast<int>(manufacturer), logValue(uuid));
    switch (manufacturer) {
        case BeaconManufacturer::TAVRO: {
            auto& manager = TavroSDKManager::sharedInstance();
            // Stopping first clears the delegates of an earlier start. The start registers just
            // the interfaces the host implements and would leave any other old registration in
            // place.
            manager.stopTavroLBSService();
            // The argument is not used: the stored code and the edition choose the site.
            auto stored = arrivalStoredText(userDefault, platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD);
            const std::string word = AppConfig::BEACON_EDITION_SITE_WORD();
            std::string site = AppConfig::BEACON_DEFAULT_SITE_UUID();
            // The edition's site needs three things: a stored code that is not the built-in one
            // (no stored code counts as such), a configured word, and a bundle identifier
            // containing it. The test for an empty word matters because find() reports an empty
            // text as present in any identifier.
            if (!(stored && *stored == AppConfig::BUILTIN_HOSPITAL_CD()) && !word.empty() &&
                bundleIdentifier().find(word) != std::string::npos)
                site = AppConfig::BEACON_EDITION_SITE_UUID();
            // The fixed arguments switch coupons on and choose floor 1, so the manager's
            // correction of floor 0 does not come into play. The controller is handed over as a
            // strong reference to serve as host.
            auto params = std::make_shared<TavroLBSParams>(site, AppConfig::BEACON_SERVER_BASE(), true, 1,
                                                           std::static_pointer_cast<TavroLBSServiceDelegate>(selfPointer()));
            isServiceStarted = manager.startTavroLBSServiceWithParam(params);
            // A refused start leaves the coupon interval and map key untouched. The key is just
            // stored in the manager here and goes to the library when a map is requested.
            if (isServiceStarted) {
                manager.setCouponNotiTerm(kCouponNotificationTerm);
                manager.setGMSApiKey(AppConfig::BEACON_MAP_API_KEY());
            }
            break;
        }
        case BeaconManufacturer::MRV:
            // The manager is fetched once and kept, since decideArrivalReception() later asks it
            // which departments have been reached.
            if (!wayvell) wayvell = wayvellManager::shared();
            // Every start makes a fresh facade that checks the resources again.
            wayvell->setUpBeacon(kWayfindingResourceVersion);
            wayvell->startScan();
            break;
        case BeaconManufacturer::NONE:
            break;
        case BeaconManufacturer::JZK:
            // Created at the first start and reused after that. The delegate, the target and the
            // offsets are all set before managerSwitftStart() begins the work.
            if (!zvBeaconManager) zvBeaconManager = std::make_shared<ZVBeaconManager>();
            zvBeaconManager->setDelegate(selfPointer());
            zvBeaconManager->setScanOffset(kDetectorScanOffset);
            // Unlike the TAVRO case, this one does use the argument. The default replaces an
            // absent value, while an empty text is passed on as it is.
            zvBeaconManager->addTargetUUID(uuid.value_or(AppConfig::BEACON_DEFAULT_SITE_UUID()));
            zvBeaconManager->setIsThereBeaconOffset(kDetectorPresenceOffset);
            zvBeaconManager->setCmsURL(AppConfig::BEACON_SERVER_BASE());
            zvBeaconManager->managerSwitftStart();
            break;
    }
}

// Acts on the positioning library alone, whatever manufacturer is configured; wayvell and
// zvBeaconManager are not touched.
void VelmoraViewController::stopTavroService() { TavroSDKManager::sharedInstance().stopTavroLBSService(); }

// The page gets a fixed answer and no beacon state is read. The "success" field carries a message
// text here, not a flag, so the page cannot treat it as a Boolean.
void VelmoraViewController::sendIsInHospitalWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendIsInHospital(callBackFn:)", callBackFn);
    callBackFuncWithDictionary(callBackFn,
                               platform::Json{{"success", "비콘이 설정되지 않았습니다."}, {"result", "IOException"}});
}

// Answers in the same two-field form as sendIsInHospitalWithCallBackFn(), again without asking any
// beacon system, so the page's callback still runs.
void VelmoraViewController::sendCurrentAreaWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(logger, "sendCurrentArea(callBackFn:)", callBackFn);
    callBackFuncWithDictionary(callBackFn, platform::Json{{"success", "notSupported"}, {"result", "IOException"}});
}

// ---------------------------------------------------------------- arrival targets

void VelmoraViewController::processArrivalEvent(const platform::Notification&) {
    APP_LOG(logger, "processArrivalEvent(_:)");
    requestArrivalTargets();
}

namespace {

// The arrival-target query as both roads send it; none when it cannot go out (the reason
// logged).
std::optional<platform::HttpRequest> arrivalTargetQuery(const std::shared_ptr<platform::VelmoraLogger>& logger,
                                                        platform::UserDefaults& defaults) {
    std::string address = AppConfig::ARRIVAL_TARGET_URL();
    if (auto device = arrivalStoredText(defaults, platform::USER_DEFAULT_KEY::UUID)) {
        address += *device;
        APP_LOG(logger, "requestArrivalTargets", "uuid : ", hidden(*device));
    }
    // These lines are logged before the address and the session are checked, so they do not prove
    // that a request went out.
    APP_LOG(logger, "requestArrivalTargets", "[API Request]");
    // Logs the fixed part of the address and an ellipsis, which keeps the device's id out of the
    // log.
    APP_LOG(logger, "requestArrivalTargets", "API URL : ", AppConfig::ARRIVAL_TARGET_URL() + "…");
    APP_LOG(logger, "requestArrivalTargets", "Description : 도착확인 대상 조회 API");
    // The check comes after the stored id has been appended as it is, so an id that makes the
    // address unusable stops the query here.
    if (!platform::Url::parse(address)) return std::nullopt;

    platform::HttpRequest request;
    request.url = address;
    request.timeoutSeconds = kArrivalRequestTimeout;
    request.deadlineSeconds = arrivalExchangeDeadlineSeconds();
    request.setHeader("Content-Type", "application/json");
    // Only a signed-in session (its "accessToken" cookie) asks.
    auto cookies = platform::HTTPCookieStorage::shared().cookiesForUrl(address);
    APP_LOG(logger, "requestArrivalTargets", "cookies", static_cast<int64_t>(cookies.size()));
    bool signedIn = false;
    for (const auto& cookie : cookies)
        if (cookie.name == "accessToken") {
            signedIn = true;
            break;
        }
    if (!signedIn) return std::nullopt;
    addCookieFields(request, cookies);
    return request;
}

}  // namespace

void VelmoraViewController::requestArrivalTargets(const std::optional<Item_ZVSpotData>& spot) {
    auto request = arrivalTargetQuery(logger, userDefault);
    if (!request) return;
    // The handler holds the controller weakly, so a pending request does not keep it alive. The
    // logger is captured on its own, which lets the answer be logged even when the controller is
    // gone.
    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    auto log = logger;
    // A caller without a spot still needs something to hand to the decision, so a
    // default-constructed one stands in for it.
    Item_ZVSpotData handedSpot = spot.value_or(Item_ZVSpotData());
    // Begun only once a request exists: the early return above then has nothing to end, and the
    // scope in the handler ends exactly this one.
    ArrivalActivity::begin();
    platform::HttpSession::shared().dataTask(
        std::move(*request), [weak, log, handedSpot](const platform::HttpResponse& response) {
            ArrivalActivityScope activity;
            auto envelope = readArrivalAnswer<ArrivalTargetsResponse>(log, response, "handleArrivalTargets");
            if (!envelope) return;
            if (!envelope->body) {
                APP_LOG(log, "handleArrivalTargets", "도착확인 대상이 없다");
                return;
            }
            // The decisions read the main thread's state (the wayfinding manager, the
            // stored code): each target is decided there.
            for (const auto& target : boundedTargets(log, std::move(*envelope->body), "handleArrivalTargets"))
                platform::dispatchMain([weak, target, handedSpot] {
                    // The controller is looked up anew for each target, so if it goes away between
                    // two of them the remaining ones are dropped.
                    if (auto self = weak.lock()) self->decideArrivalReception(target, handedSpot);
                });
        });
}

// Sends the same query as requestArrivalTargets() but does not go through
// decideArrivalReception(): each waiting target not yet marked leads to a dialog, whatever service
// type is configured. The whole answer is handled in one piece of main-thread work, so the marks
// are read once and written once.
void VelmoraViewController::requestContentArrivalTargets() {
    auto request = arrivalTargetQuery(logger, userDefault);
    if (!request) return;
    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    auto log = logger;
    ArrivalActivity::begin();
    platform::HttpSession::shared().dataTask(std::move(*request), [weak, log](const platform::HttpResponse& response) {
        ArrivalActivityScope activity;
        auto envelope = readArrivalAnswer<ArrivalTargetsResponse>(log, response, "requestContentArrivalTargets");
        if (!envelope) return;
        if (!envelope->body) {
            APP_LOG(log, "requestContentArrivalTargets", "도착확인 대상이 없다");
            return;
        }
        auto targets = boundedTargets(log, std::move(*envelope->body), "requestContentArrivalTargets");
        platform::dispatchMain([weak, targets] {
            auto self = weak.lock();
            if (!self) return;
            ContentAskedMarks marks(self->userDefault);
            for (const auto& target : targets) {
                // A target skipped here gets no mark, so if a later answer gives it the status "R"
                // it can still be asked about.
                if (target.visitStatusCd != "R") continue;
                // A target whose mark cannot be kept is not asked about: unmarked, it would
                // be asked again at every answer.
                if (const auto mark = ContentAskedMarks::markOf(target); !ContentAskedMarks::fits(mark)) {
                    APP_LOG(self->logger, "requestContentArrivalTargets", "visit mark refused, bytes:", mark.size());
                    continue;
                }
                // This also sees the marks made earlier in the same loop, so a target repeated
                // within one answer is asked about once.
                if (marks.asked(target)) continue;
                // Marked as asked at once, whatever the patient answers.
                self->confirmArrivalReception(target, true);
                marks.mark(target);
            }
            // Must follow the loop, since the marks exist only in memory until now. It writes
            // nothing when no target was asked about.
            marks.store();
        });
    });
}

// Mode 0 sends the reception without asking, mode 1 asks when the configured rule fits the spot,
// and mode 3 follows the rule in the stored hospital's preset; any other mode does nothing. Asking
// leads through the dialog and scheduleArrivalReception() to sendArrivalReception(). Must run on
// the main thread, whose state it reads.
void VelmoraViewController::decideArrivalReception(const APIResponseArrivalTargetList& target,
                                                   const Item_ZVSpotData& spot) {
    if (target.visitStatusCd != "R") return;
    const auto mode = AppConfig::ARRIVAL_SERVICE_TYPE();
    const auto rule = AppConfig::ARRIVAL_SERVICE_SUBTYPE();
    const auto manufacturer = AppConfig::BEACON_MANUFACTURER();
    switch (mode) {
        case 0:
            // Without MRV beacons neither the rule nor the spot is looked at. With them, the rule
            // must be AA and the target's department must be in the manager's arrival list.
            if (manufacturer != BeaconManufacturer::MRV) {
                sendArrivalReception(target);
            } else if (rule != ReservationType::AA) {
                APP_LOG(logger, "decideArrivalReception", "현재는 진료과별 자동 접수 기능만 가능합니다.");
            } else if (wayvell && wayvell->arrivalListContains(target.deptCd)) {
                sendArrivalReception(target);
                // The watch is reset whatever becomes of the request, because
                // sendArrivalReception() reports no result.
                wayvell->resetWatch();
            }
            return;
        case 1:
            switch (rule) {
                case ReservationType::MANUAL:
                    confirmArrivalReception(target);
                    return;
                case ReservationType::AA:
                    // Under mode 1 this rule also requires the JZK detector, while AS below makes
                    // the same comparison for any manufacturer.
                    if (manufacturer == BeaconManufacturer::JZK && spotTextMatches(spot.spot_building, target.deptCd))
                        confirmArrivalReception(target);
                    return;
                case ReservationType::DA:
                    if (spotTextMatches(spot.spot_building, target.centerCd.value_or(""))) confirmArrivalReception(target);
                    return;
                case ReservationType::AS:
                    if (spotTextMatches(spot.spot_building, target.deptCd)) confirmArrivalReception(target);
                    return;
                // The spot's list of departments, which this rule works on, is read only under
                // mode 3.
                case ReservationType::DS:
                    return;
            }
            return;
        case 3: {
            auto preset = presetOfStoredCode(userDefault);
            // A stored code without a preset leaves no rule to follow, so the target is passed
            // over.
            if (!preset) return;
            switch (preset->serviceType) {
                // The same rule names act differently from mode 1: here AA sends without a dialog,
                // and AS asks without comparing the spot.
                case ReservationType::AA:
                    sendArrivalReception(target);
                    return;
                case ReservationType::AS:
                    confirmArrivalReception(target);
                    return;
                case ReservationType::DS: {
                    const std::string codes = spot.dept_code.value_or("");
                    size_t start = 0;
                    // Splits the list at commas and skips empty pieces. For "A01,,B02" start goes
                    // 0, 4, 5 and then 9, past the length of 8, which ends the loop after "A01"
                    // and "B02". Pieces are not trimmed, so " B02" would not match the department
                    // "B02".
                    while (start <= codes.size()) {
                        size_t comma = codes.find(',', start);
                        if (comma == std::string::npos) comma = codes.size();
                        std::string piece = codes.substr(start, comma - start);
                        start = comma + 1;
                        if (piece.empty()) continue;
                        APP_LOG(logger, "decideArrivalReception", piece);
                        if (piece == target.deptCd) confirmArrivalReception(target);
                    }
                    return;
                }
                case ReservationType::MANUAL:
                case ReservationType::DA:
                    return;
            }
            return;
        }
        default:
            return;
    }
}

void VelmoraViewController::confirmArrivalReception(const APIResponseArrivalTargetList& target,
                                                    bool withReservationTime) {
    auto& bundle = platform::Bundle::main();
    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    // Each dialog its own tag, so that the dialogs of several targets are not taken for one.
    const int tag = static_cast<int>(platform::randomInteger(0, 99999));
    // The one handler passed belongs to the OK button. Cancelling therefore sends nothing, and no
    // code here is told of it.
    VelmoraUtil::shared().showCustomAlert(
        tag, std::nullopt, target.deptNm + " 접수를 진행하시겠습니까?", bundle.localizedString("AlertOK", "확인"),
        bundle.localizedString("AlertCancel", "취소"), kArrivalIcon,
        [weak, target, withReservationTime] {
            if (auto self = weak.lock()) self->scheduleArrivalReception(target, withReservationTime);
        });
}

// Queues the sending as main-thread work of its own, so that it does not run inside the dialog's
// handler. The controller is looked up again because it may be gone by then.
void VelmoraViewController::scheduleArrivalReception(const APIResponseArrivalTargetList& target,
                                                     bool withReservationTime) {
    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    platform::dispatchMain([weak, target, withReservationTime] {
        if (auto self = weak.lock()) self->sendArrivalReception(target, withReservationTime);
    });
}

void VelmoraViewController::sendArrivalReception(const APIResponseArrivalTargetList& target,
                                                 bool withReservationTime) {
    const std::string address = AppConfig::ARRIVAL_RECEPTION_URL();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = address;
    request.timeoutSeconds = kArrivalRequestTimeout;
    request.deadlineSeconds = arrivalExchangeDeadlineSeconds();
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    auto cookies = platform::HTTPCookieStorage::shared().cookiesForUrl(address);
    // Unlike the target query, this request goes out even when there are no cookies. Both branches
    // switch off the session's own cookie handling, so the header holds what was chosen here or
    // nothing.
    if (!cookies.empty()) addCookieFields(request, cookies);
    else request.handleCookies = false;

    auto device = arrivalStoredText(userDefault, platform::USER_DEFAULT_KEY::UUID);
    // Without a device id nothing is sent. The return stands before ArrivalActivity::begin(), so
    // no activity is left open.
    if (!device) {
        APP_LOG(logger, "sendArrivalReception", "진료접수 요청할 때 UUID가 없습니다.!!");
        return;
    }
    // The edition's own code, never the stored one.
    platform::Json body = {{"hospitalCd", AppConfig::BUILTIN_HOSPITAL_CD()},
                           {"deviceId", *device},
                           {"deptCd", target.deptCd},
                           {"visitDt", target.visitDt},
                           {"arrivalStatusCd", "A"},
                           {"doctorId", target.doctorId.value_or("")},
                           {"receiptNo", target.receiptNo.value_or("")}};
    // The field is left out altogether unless asked for, as the content road does. A missing
    // doctor or receipt number, by contrast, is sent as an empty text.
    if (withReservationTime) body["reservationTm"] = target.reservationTm;
    const std::string text = platform::json::pretty(body);
    request.body.assign(text.begin(), text.end());
    // Logs the number of fields and not their values: seven, or eight with the reservation time.
    APP_LOG(logger, "sendArrivalReception", "request fields", static_cast<int64_t>(body.size()));
    logArrivalBody("requestBody ::::::: ", request.body);

    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    auto log = logger;
    ArrivalActivity::begin();
    platform::HttpSession::shared().dataTask(
        std::move(request), [weak, log, target](const platform::HttpResponse& response) {
            ArrivalActivityScope activity;
            auto envelope = readArrivalAnswer<ConfirmArrivalResponse>(log, response, "handleArrivalReceptionResult");
            // A failed or empty answer ends without any message to the patient. The check for an
            // empty list is also what makes front() valid below, where the first entry alone
            // supplies the message.
            if (!envelope || !envelope->body || envelope->body->empty()) return;
            const std::string message = envelope->body->front().returnMsg;
            const std::string title = target.deptNm + " 도착확인";
            // The result is shown even if the controller has gone in the meantime. Only opening
            // the waiting page needs it, so the weak pointer is first locked in the OK handler.
            platform::dispatchMain([weak, title, message] {
                platform::NotificationBanner::make(title, message)->show();
                auto& bundle = platform::Bundle::main();
                VelmoraUtil::shared().showCustomAlert(0, title, message, bundle.localizedString("AlertOK", "확인"),
                                                      std::nullopt, kArrivalIcon, [weak] {
                                                          if (auto self = weak.lock()) self->openWaitingOrderPage();
                                                      });
            });
        });
}

void VelmoraViewController::openWaitingOrderPage() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    // The cast gives null when the application's delegate is of another type or not set, and then
    // no page is opened.
    if (!delegate) return;
    const std::string key = "진료대기순서";
    std::string encoded = platform::percentEncode(key, platform::CharSet::UrlFragmentAllowed);
    // If encoding yields nothing, the plain key is used, so the page is not opened with an empty
    // name.
    if (encoded.empty()) encoded = key;
    delegate->openPushPage(encoded, false);
}

// ---------------------------------------------------------------- the greeting

bool VelmoraViewController::isWelcomeDue() {
    ArrivalNoticeWindow window(userDefault);
    auto next = window.nextAllowed();
    // With no time stored there is nothing to wait for, so the greeting is due.
    if (!next) return true;
    const double now = platform::Clock::current().wallSeconds();
    platform::DateFormatter format("yyyy-MM-dd HH:mm:ss Z");
    APP_LOG(logger, "isWelcomeDue", "차이: ", *next - now);
    APP_LOG(logger, "isWelcomeDue", "저장된시간: ", format.format(*next));
    APP_LOG(logger, "isWelcomeDue", "현재시간: ", format.format(now));
    // The stored moment itself does not count yet: with next at 1000, a now of 1000 gives 0 and is
    // too early, while 1001 gives -1 and is due.
    return *next - now < 0;
}

void VelmoraViewController::storeNextWelcomeTime() { ArrivalNoticeWindow(userDefault).closeWindow(); }

void VelmoraViewController::showWelcomeMessage() {
    if (!isWelcomeDue()) return;
    // The next time is stored before the alert goes up and not on its OK, so the greeting counts
    // as given even if the patient never answers it.
    storeNextWelcomeTime();
    auto& bundle = platform::Bundle::main();
    std::string message = bundle.localizedString("AlertWelcomeMSG", "내원해 주셔서 감사합니다.");
    const std::string edition = AppConfig::WELCOME_GREETING_BUNDLE_ID();
    // An empty setting has to be ruled out first, because find() would report it as present in
    // every bundle identifier and replace the standard text everywhere.
    if (!edition.empty() && bundleIdentifier().find(edition) != std::string::npos) message = AppConfig::WELCOME_GREETING();
    VelmoraUtil::shared().showCustomAlert(0, std::nullopt, message, bundle.localizedString("AlertOK", "확인"),
                                          std::nullopt, kArrivalIcon);
}

}  // namespace app
