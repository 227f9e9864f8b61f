/*
 * Queues location and geofence records in memory and posts them as JSON batches on a repeating
 * timer. A tick leads to sendData, which copies the queue, notes its size in lastSendIndex_ and
 * posts it; the answer comes back through postCallback, which removes that many records on success
 * or counts a failure. The mutex guards the queue, URL, timer and device id, while flags and
 * counters are atomic. Senders must be owned by a shared_ptr, because timer and network callbacks
 * reach them through weak pointers.
 */
#include "positioning/ServerSync/LogSenders.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

namespace {

constexpr const char kLogSendersTag[] = "Tavro";
// One limit for the whole process, not one per sender. Constructing a BatchLogSender sets it to
// -1, which turns dropping off for all of them.
std::atomic<int32_t> failLimit{5};

void senderLog(const std::string& message) { Util::log(Util::DEBUG_LOGSENDER(), message); }

void addFloor(platform::Json& record, int64_t floor) {
    // Floor 0 counts as no floor and leaves both keys out; any other value is written as text
    // under both.
    if (floor == 0) return;
    record[PresenceConfig::JSONOBJ_PLACEID()] = std::to_string(floor);
    record[PresenceConfig::JSONOBJ_FLOOR()] = std::to_string(floor);
}

}  // namespace

// --- LogRecordSenderBase ---

LogRecordSenderBase::~LogRecordSenderBase() {
    if (timer_) timer_->invalidate();
}

int32_t LogRecordSenderBase::FAIL_LIMIT() { return failLimit.load(); }
void LogRecordSenderBase::setFAIL_LIMIT(int32_t limit) { failLimit = limit; }

void LogRecordSenderBase::setPostUrl(const Text& url) {
    // An absent URL keeps the one already set.
    if (!url) return;
    std::lock_guard lock(mutex_);
    requestUrl_ = *url;
}

std::string LogRecordSenderBase::requestUrl() const {
    std::lock_guard lock(mutex_);
    return requestUrl_;
}

void LogRecordSenderBase::setLogEnable(bool enabled) {
    // Set before the timer is touched, so a tick that still arrives after disabling finds the flag
    // off and sends nothing.
    logingEnabled_ = enabled;
    if (enabled) {
        startTimerForSenddingLog();
    } else {
        clearLogs();
        stopTimerForSenddingLog();
    }
}

void LogRecordSenderBase::changeLogTermAndRestart(int64_t seconds) {
    if (seconds <= 0) {
        // A period of zero would make the timer fire without end.
        platform::logWarning(kLogSendersTag, "log send term " + std::to_string(seconds) + " s taken as 1 s");
        seconds = 1;
    }
    // Stored before the restart, because the new timer reads its period from logTerm_ when the
    // main queue gets to it.
    logTerm_ = seconds;
    if (getLogEnable()) {
        stopTimerForSenddingLog();
        startTimerForSenddingLog();
    }
}

void LogRecordSenderBase::addLogRecord(const std::optional<platform::Json>& record) {
    if (!record) return;
    std::lock_guard lock(mutex_);
    records_.push_back(*record);
}

void LogRecordSenderBase::startTimerForSenddingLog() {
    // Empty unless a shared_ptr owns the object, in which case the queued step would do nothing.
    // This is why a start can't be made from a constructor.
    std::weak_ptr<LogRecordSenderBase> weak = weak_from_this();
    platform::dispatchMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->timer_) self->timer_->invalidate();
        // setLogTerm and the initial value of 0 bypass the check in changeLogTermAndRestart, so
        // the period is raised to at least 1 s here too.
        self->timer_ = platform::MainQueue::shared().scheduleTimer(
            static_cast<double>(std::max<int64_t>(1, self->logTerm_.load())), true, [weak](platform::Timer&) {
                // The sender owns the timer, so a strong pointer in this callback would form a
                // cycle and keep both alive.
                if (auto sender = weak.lock()) sender->timerForSenddingLogExpired();
            });
    });
}

void LogRecordSenderBase::stopTimerForSenddingLog() {
    std::weak_ptr<LogRecordSenderBase> weak = weak_from_this();
    platform::dispatchMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->timer_) {
            self->timer_->invalidate();
            self->timer_.reset();
        }
    });
}

std::shared_ptr<platform::Timer> LogRecordSenderBase::mTimer() const {
    std::lock_guard lock(mutex_);
    return timer_;
}

void LogRecordSenderBase::timerForSenddingLogExpired() { senderLog("LogRecordSenderBase.timerForSenddingLogExpired"); }

int32_t LogRecordSenderBase::getLogRecordCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(records_.size());
}

std::vector<platform::Json> LogRecordSenderBase::logRecords() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void LogRecordSenderBase::clearLogs() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

void LogRecordSenderBase::removeFirst(size_t count) {
    std::lock_guard lock(mutex_);
    // The queue may have been emptied by clearLogs while a request was out. The cap keeps erase in
    // range: a count of 5 on an empty queue removes nothing.
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(std::min(count, records_.size())));
}

void LogRecordSenderBase::HTTPPostJSON(const std::string& url, const platform::Json& value) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    if (auto body = jsonBody(value)) request.body = std::move(*body);
    senderLog(" PostUrl : " + url);
    if (Util::DEBUG_LOGSENDER()) {
        std::string text(request.body.begin(), request.body.end());
        // Long bodies are logged in pieces cut after each "},", which stays with the piece before
        // it: [{"a":1},{"b":2}] gives [{"a":1}, and then {"b":2}]. Without a further match the
        // rest goes out as one piece.
        if (text.size() < 901) {
            senderLog(" PostData : " + text);
        } else {
            size_t start = 0;
            while (start < text.size()) {
                size_t cut = text.find("},", start);
                size_t end = cut == std::string::npos ? text.size() : cut + 2;
                senderLog(" PostData : " + text.substr(start, end - start));
                start = end;
            }
        }
    }
    std::weak_ptr<LogRecordSenderBase> weak = weak_from_this();
    platform::HttpSession::shared().dataTask(std::move(request), [weak](const platform::HttpResponse& response) {
        // Moves the answer to the main queue, where the timer ticks also run. If the sender is
        // gone by then, the answer is ignored.
        platform::dispatchMain([weak, response] {
            auto self = weak.lock();
            if (!self) return;
            if (!response.ok()) {
                // A failed request passes no answer, which parseResponseData treats as not
                // confirmed.
                self->postCallback(std::nullopt, response.errorDescription);
                return;
            }
            senderLog("HTTPSendRequest result: datastr: " + std::string(response.body.begin(), response.body.end()));
            self->postCallback(Util::JSONSerializationFromData(response.body), std::nullopt);
        });
    });
}

void LogRecordSenderBase::postCallback(const Answer&, const Text&) {}

bool LogRecordSenderBase::parseResponseData(const Answer& answer) {
    // The type checks come before find and get, since get would throw on a value that isn't a
    // string.
    if (!answer || !answer->is_object()) return false;
    auto it = answer->find(PresenceConfig::JSONOBJ_RESULT());
    return it != answer->end() && it->is_string() && it->get<std::string>() == PresenceConfig::JSONVAL_SUCCESS();
}

// --- BatchLogSender ---

BatchLogSender::BatchLogSender(std::string recordName, std::string senderName)
    : recordName_(std::move(recordName)), senderName_(std::move(senderName)) {
    // Records are never dropped in this system.
    setFAIL_LIMIT(-1);
    deviceInfo_ = Util::getDeviceId();
}

void BatchLogSender::setDeviceId(const Text& deviceId) {
    std::lock_guard lock(mutex_);
    deviceInfo_ = deviceId;
}

Text BatchLogSender::deviceInfo() const {
    std::lock_guard lock(mutex_);
    return deviceInfo_;
}

void BatchLogSender::timerForSenddingLogExpired() {
    senderLog(senderName_ + ".timerForSenddingLogExpired ");
    if (getLogEnable()) sendData();
}

void BatchLogSender::sendData() {
    platform::Json batch = platform::Json::array();
    {
        // The lock lasts only for this block. HTTPPostJSON is called after it because requestUrl()
        // takes the same mutex, and a std::mutex locked twice by one thread can deadlock.
        std::lock_guard lock(mutex_);
        senderLog(recordName_ + ".sendData getLogRecordCount() : " + std::to_string(records_.size()));
        if (records_.empty()) return;
        for (const auto& record : records_) batch.push_back(record);
        // The records stay queued until confirmed. If 3 are sent and 2 more arrive meanwhile,
        // success removes the first 3 and leaves the 2 new ones for the next tick.
        lastSendIndex_ = static_cast<int64_t>(records_.size());
    }
    HTTPPostJSON(requestUrl(), batch);
}

void BatchLogSender::postCallback(const Answer& answer, const Text& error) {
    senderLog(" " + recordName_ + ".postCallback");
    senderLog("data: " + (answer ? answer->dump() : std::string("(null)")) + " , " + error.value_or("(null)"));
    const int64_t inFlight = lastSendIndex_.load();
    // Negative means the last batch has already been answered, so there is nothing to remove or
    // count.
    if (inFlight < 0) return;
    if (parseResponseData(answer)) {
        senderLog(recordName_ + ": send data success lastSendIndex:: " + std::to_string(inFlight));
        removeFirst(static_cast<size_t>(inFlight));
        // Success resets the count, so the limit applies to failures in a row.
        failedCount_ = 0;
    } else {
        const int32_t failed = ++failedCount_;
        senderLog(recordName_ + ": send data failed!  failedcount:" + std::to_string(failed));
        const int32_t limit = FAIL_LIMIT();
        // With a limit of 5 the fifth failure in a row empties the queue; with -1 the records wait
        // for the next tick however often sending fails.
        if (limit != -1 && failed >= limit) {
            senderLog(recordName_ + " : lost log datas count :" + std::to_string(getLogRecordCount()));
            clearLogs();
            failedCount_ = 0;
        }
    }
    lastSendIndex_ = -1;
}

// --- LocationLogSender ---

LocationLogSender::LocationLogSender() : BatchLogSender("LocationLogRecordSender", "LocationLogSender") {
    // Written without the lock, as no other thread can know the object during construction.
    requestUrl_ = PresenceConfig::LOCATION_SEND_HOSTURL();
    logTerm_ = PresenceConfig::SEND_LOCATION_LOG_TERM();
}

std::shared_ptr<LocationLogSender> LocationLogSender::create() {
    // The constructor is private, so std::make_shared can't call it. The shared_ptr also gives
    // weak_from_this an owner to refer to.
    return std::shared_ptr<LocationLogSender>(new LocationLogSender());
}

void LocationLogSender::addLocationLogRecord(const Text& uuid, const std::optional<Pos>& pos, int64_t floor,
                                             int64_t nodeIdx, const GeofenceInfo* geofenceInfo) {
    senderLog("LocationLogRecordSender.addLocationLogRecord");
    if (!pos) return;
    platform::Json record = platform::Json::object();
    // Whole seconds, rounded down: 1000.9 is stored as 1000.
    record[PresenceConfig::JSONOBJ_REGDATE()] = static_cast<int64_t>(std::floor(Util::nowAsSeconds()));
    // Absent texts leave their key out instead of writing a null.
    if (uuid) record[PresenceConfig::JSONOBJ_UUID()] = *uuid;
    record[PresenceConfig::JSONOBJ_PHONE_NUMBER()] = Util::getPhoneNumber();
    if (auto device = deviceInfo()) record[PresenceConfig::JSONOBJ_DEVICE_INFO()] = *device;
    // x carries the latitude and y the longitude.
    record[PresenceConfig::JSONOBJ_LATITUDE()] = pos->x;
    record[PresenceConfig::JSONOBJ_LONGITUDE()] = pos->y;
    record[PresenceConfig::JSONOBJ_NODE_ID()] = nodeIdx;
    // The fence is optional and is only read during this call; its values are put into the record,
    // not the pointer.
    if (geofenceInfo) {
        record[PresenceConfig::JSONOBJ_FCNUM()] = geofenceInfo->fcNum;
        if (geofenceInfo->fcName) record[PresenceConfig::JSONOBJ_FCNAME()] = *geofenceInfo->fcName;
    }
    addFloor(record, floor);
    addLogRecord(record);
}

// --- GeofenceLogSender ---

GeofenceLogSender::GeofenceLogSender() : BatchLogSender("GeofenceLogRecordSender", "GeofenceLogSender") {
    requestUrl_ = PresenceConfig::GEOFENCE_INFO_SEND_HOSTURL();
    logTerm_ = PresenceConfig::SEND_FENCE_LOG_TERM();
}

std::shared_ptr<GeofenceLogSender> GeofenceLogSender::create() {
    return std::shared_ptr<GeofenceLogSender>(new GeofenceLogSender());
}

void GeofenceLogSender::addGeofenceLogRecord(const Text& uuid, int64_t fcNum, const Text& evtType, int64_t conNum,
                                             int64_t floor) {
    senderLog("GeofenceLogRecordSender.addGeofenceLogRecord");
    platform::Json record = platform::Json::object();
    record[PresenceConfig::JSONOBJ_REGDATE()] = static_cast<int32_t>(static_cast<int64_t>(std::floor(Util::nowAsSeconds())));
    if (uuid) record[PresenceConfig::JSONOBJ_UUID()] = *uuid;
    record[PresenceConfig::JSONOBJ_CON_NUM()] = conNum;
    record[PresenceConfig::JSONOBJ_FCNUM()] = fcNum;
    // This method is given no position, so both coordinates are written as 0.
    record[PresenceConfig::JSONOBJ_LATITUDE()] = 0;
    record[PresenceConfig::JSONOBJ_LONGITUDE()] = 0;
    if (evtType) record[PresenceConfig::JSONOBJ_EVT_TYPE()] = *evtType;
    record[PresenceConfig::JSONOBJ_PHONE_NUMBER()] = Util::getPhoneNumber();
    // deviceInfo() locks and releases the mutex itself, so this method must not hold it while
    // building the record.
    if (auto device = deviceInfo()) record[PresenceConfig::JSONOBJ_DEVICE_INFO()] = *device;
    addFloor(record, floor);
    addLogRecord(record);
}

}  // namespace tavro
