#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace fidoclient {

class ZOR_FIDO_UafRequestDataItem;

// Name of the notification that carries every answer of the client. Its object is the
// result URL text as a std::string (none when the request named no "x-success").
inline constexpr const char kFidoNotificationCallback[] = "fidoNotificationCallback";

// The busy flag of the whole client and the one way out for answers.
class ZOR_FIDO_ReturnCallback {
public:
    static ZOR_FIDO_ReturnCallback& sharedObject();

    bool isProcessing() const { return isProcessing_.load(); }
    void setIsProcessing(bool value) { isProcessing_.store(value); }
    void setOperationProcessing() { setIsProcessing(true); }
    bool isOperationProcessing() const { return isProcessing(); }

    // Sets the flag to keepProcessing first, so that an observer may hand over its next
    // request from inside the notification, then posts the result URL.
    void returnFidoCallback(const std::optional<std::string>& resultUrl, bool keepProcessing);

private:
    std::atomic<bool> isProcessing_{false};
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

    // Puts every slot and the busy flag back to their start values.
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
