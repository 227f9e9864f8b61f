#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"

namespace fidoclient {

class ZOR_FIDO_UafRequestDataItem;

// Name of the notification that carries every answer of the client. Its object is the
// result URL text as a std::string (none when the request named no "x-success").
inline constexpr const char kFidoNotificationCallback[] = "fidoNotificationCallback";

// Each request the client takes is one operation with a number of its own. Work done for it,
// on whatever thread, runs inside its scope, so that what an operation that has ended (or was
// given up) still sends can never pass for the answer of the one after it.
class ZOR_FIDO_OperationScope {
public:
    explicit ZOR_FIDO_OperationScope(uint64_t operation);
    ~ZOR_FIDO_OperationScope();
    ZOR_FIDO_OperationScope(const ZOR_FIDO_OperationScope&) = delete;
    ZOR_FIDO_OperationScope& operator=(const ZOR_FIDO_OperationScope&) = delete;

    // The operation the calling thread works for; 0 outside every scope.
    static uint64_t current();
    // The block, to run later on any thread inside the calling thread's scope.
    static std::function<void()> bind(std::function<void()> block);

private:
    uint64_t previous_;
};

// The busy flag of the whole client and the one way out for answers.
class ZOR_FIDO_ReturnCallback {
public:
    static ZOR_FIDO_ReturnCallback& sharedObject();

    bool isProcessing() const { return isProcessing_.load(); }
    void setIsProcessing(bool value) { isProcessing_.store(value); }
    void setOperationProcessing() { setIsProcessing(true); }
    bool isOperationProcessing() const { return isProcessing(); }

    // Takes the free client for a new operation: its number, or 0 when the client is busy.
    uint64_t beginOperation();
    // The operation the client works for; 0 when none.
    uint64_t activeOperation() const;
    // Whether what the calling thread does still counts: it works for the active operation,
    // or for none in particular. False for everyone once the process is exiting or the
    // program's end has begun.
    bool isCurrent() const;
    // Frees the client from the operation while it is still the active one. Its answers are
    // dropped from now on and its waits give up. False when it had ended already.
    bool abandon(uint64_t operation);
    // At exit the active operation is given up, so that none of its waits holds a worker
    // the exit joins. Armed by the first background work.
    static void releaseAtExit();

    // Sets the flag to keepProcessing first, so that an observer may hand over its next
    // request from inside the notification, then posts the result URL. An answer of an
    // operation that is no longer the active one is dropped.
    void returnFidoCallback(const std::optional<std::string>& resultUrl, bool keepProcessing);

private:
    mutable std::mutex mutex_;
    std::atomic<bool> isProcessing_{false};
    uint64_t active_ = 0;
    uint64_t lastOperation_ = 0;
};

// Background work of the client's operations: on the global queue, inside the scope of the
// operation that starts it.
class ZOR_FIDO_BackgroundWork {
public:
    static void start(std::function<void()> work);
    // Waits for the semaphore while the calling thread's operation still counts. False, with
    // the signal left alone, once the operation has been given up, the process is exiting or
    // the program's end has begun (which ends the wait at once).
    static bool waitWhileCurrent(platform::Semaphore& semaphore);
    // Waits at most `seconds` of real time until no work is running; true when none is.
    static bool waitUntilIdle(double seconds);
    // Test surface: while held, a wait whose operation has been given up goes on waiting as if
    // it had not looked yet (a wait looks only between its slices), until the release.
    static void holdGivenUpWaitsForTesting();
    static void releaseGivenUpWaitsForTesting();
};

// The request in progress, as taken from its transport URL. Replaced by every accepted
// request and read by every answer writer; the busy flag keeps it single-user.
struct ZOR_FIDO_CurrentRequest {
    std::optional<std::string> xSuccess;
    std::optional<std::string> state;
    std::optional<std::string> answerKey;
    std::optional<std::string> callerId;
};

class ZOR_FIDO_ClientState {
public:
    static ZOR_FIDO_CurrentRequest currentRequest();
    static void setCurrentRequest(const ZOR_FIDO_CurrentRequest& request);
    static void setCallerId(const std::string& callerId);
    static std::string callerId();

    // The request item of the last decoded UAF operation.
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> currentRequestItem();
    static void setCurrentRequestItem(std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item);

    // On for an authentication whose message asks for the next policy on failure.
    static bool nextPolicyMode();
    static void setNextPolicyMode(bool on);

    // Gives up the active operation, waits for its background work to end, and puts every
    // slot and the busy flag back to their start values.
    static void resetForTesting();
};

// Writes an answer of the client: the document as compact JSON, protected under the current
// request's answer key, base64url-encoded and appended to x-success as
// "&state=<state>&json=<text>", then handed to the return callback.
class ZOR_FIDO_ClientAnswer {
public:
    static std::optional<std::string> resultUrl(const platform::Json& document);
    static void post(const platform::Json& document, bool keepProcessing = false);

    static platform::Json failureDocument(int16_t errorCode, uint32_t vantrellStatusCode);
    // Logs "onFailed" and sends the failure answer; a 0x30303 failure keeps the client busy.
    static void onFailed(int16_t errorCode, uint32_t vantrellStatusCode);
    // Sends the same answer without a log line and always frees the client.
    static void sendErrorCode(int16_t errorCode, uint32_t vantrellStatusCode);
};

}  // namespace fidoclient
