#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "positioning/BaseUtil/Pos.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"

namespace tavro {

class GeofenceInfo;

// Collects records in memory and posts them in one batch per timer period, keeping them
// until the server confirms them. Timer and answers run on the main queue.
class LogRecordSenderBase : public std::enable_shared_from_this<LogRecordSenderBase> {
public:
    LogRecordSenderBase() = default;
    virtual ~LogRecordSenderBase();
    LogRecordSenderBase(const LogRecordSenderBase&) = delete;
    LogRecordSenderBase& operator=(const LogRecordSenderBase&) = delete;

    void setPostUrl(const Text& url);
    // YES starts the timer; NO empties the queue and stops the timer.
    void setLogEnable(bool enabled);
    bool getLogEnable() const { return logingEnabled_.load(); }
    // A period of 0 or less is taken as 1 s (logged); restarts the timer while enabled.
    void changeLogTermAndRestart(int64_t seconds);
    void addLogRecord(const std::optional<platform::Json>& record);
    // Both hop to the main queue, in the order they are called. Starting replaces a running
    // timer (stopped first), so there is never more than one.
    void startTimerForSenddingLog();
    void stopTimerForSenddingLog();
    virtual void timerForSenddingLogExpired();
    int32_t getLogRecordCount() const;
    void clearLogs();
    void HTTPPostJSON(const std::string& url, const platform::Json& value);
    virtual void postCallback(const Answer& answer, const Text& error);
    // YES exactly when "result" is the text "success".
    static bool parseResponseData(const Answer& answer);

    static int32_t FAIL_LIMIT();
    static void setFAIL_LIMIT(int32_t limit);

    std::vector<platform::Json> logRecords() const;
    std::shared_ptr<platform::Timer> mTimer() const;
    std::string requestUrl() const;
    int64_t logTerm() const { return logTerm_.load(); }
    void setLogTerm(int64_t seconds) { logTerm_ = seconds; }
    int64_t lastSendIndex() const { return lastSendIndex_.load(); }
    void setLastSendIndex(int64_t index) { lastSendIndex_ = index; }

protected:
    // Removes the first `count` records (those of the confirmed batch).
    void removeFirst(size_t count);

    mutable std::mutex mutex_;
    std::vector<platform::Json> records_;
    std::shared_ptr<platform::Timer> timer_;
    std::string requestUrl_;
    std::atomic<bool> logingEnabled_{false};
    std::atomic<int64_t> logTerm_{0};
    std::atomic<int64_t> lastSendIndex_{0};
};

// The send step and answer handling shared by the two record kinds.
class BatchLogSender : public LogRecordSenderBase {
public:
    void setDeviceId(const Text& deviceId);
    Text deviceInfo() const;
    int32_t failedCount() const { return failedCount_.load(); }
    void setFailedCount(int32_t count) { failedCount_ = count; }
    void sendData();
    void postCallback(const Answer& answer, const Text& error) override;
    void timerForSenddingLogExpired() override;

protected:
    BatchLogSender(std::string recordName, std::string senderName);
    std::string recordName_;  // "LocationLogRecordSender" / "GeofenceLogRecordSender"
    std::string senderName_;  // "LocationLogSender" / "GeofenceLogSender"
    std::atomic<int32_t> failedCount_{0};
    Text deviceInfo_;
};

class LocationLogSender : public BatchLogSender {
public:
    static std::shared_ptr<LocationLogSender> create();
    // Without a position, nothing.
    void addLocationLogRecord(const Text& uuid, const std::optional<Pos>& pos, int64_t floor, int64_t nodeIdx,
                              const GeofenceInfo* geofenceInfo);

private:
    LocationLogSender();
};

class GeofenceLogSender : public BatchLogSender {
public:
    static std::shared_ptr<GeofenceLogSender> create();
    void addGeofenceLogRecord(const Text& uuid, int64_t fcNum, const Text& evtType, int64_t conNum, int64_t floor);

private:
    GeofenceLogSender();
};

}  // namespace tavro
