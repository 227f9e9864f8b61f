#include "fido-client/ClientState.h"

#include <mutex>

#include "fido-client/Base64Url.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/ProtectedAnswer.h"
#include "platform/foundation/NotificationCenter.h"

namespace fidoclient {

namespace {

struct Slots {
    std::mutex mutex;
    ZOR_FIDO_CurrentRequest request;
    std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item;
    std::atomic<bool> nextPolicy{false};
};

Slots& slots() {
    static Slots instance;
    return instance;
}

}  // namespace

ZOR_FIDO_ReturnCallback& ZOR_FIDO_ReturnCallback::sharedObject() {
    static ZOR_FIDO_ReturnCallback instance;
    return instance;
}

void ZOR_FIDO_ReturnCallback::returnFidoCallback(const std::optional<std::string>& resultUrl, bool keepProcessing) {
    setIsProcessing(keepProcessing);
    std::shared_ptr<void> object;
    if (resultUrl) object = std::make_shared<std::string>(*resultUrl);
    platform::NotificationCenter::defaultCenter().post(kFidoNotificationCallback, object);
}

ZOR_FIDO_CurrentRequest ZOR_FIDO_ClientState::currentRequest() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().request;
}

void ZOR_FIDO_ClientState::setCurrentRequest(const ZOR_FIDO_CurrentRequest& request) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    slots().request = request;
}

void ZOR_FIDO_ClientState::setCallerId(const std::string& callerId) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    slots().request.callerId = callerId;
}

std::string ZOR_FIDO_ClientState::callerId() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().request.callerId.value_or("");
}

std::shared_ptr<ZOR_FIDO_UafRequestDataItem> ZOR_FIDO_ClientState::currentRequestItem() {
    std::lock_guard<std::mutex> lock(slots().mutex);
    return slots().item;
}

void ZOR_FIDO_ClientState::setCurrentRequestItem(std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item) {
    std::lock_guard<std::mutex> lock(slots().mutex);
    slots().item = std::move(item);
}

bool ZOR_FIDO_ClientState::nextPolicyMode() { return slots().nextPolicy.load(); }

void ZOR_FIDO_ClientState::setNextPolicyMode(bool on) { slots().nextPolicy.store(on); }

void ZOR_FIDO_ClientState::resetForTesting() {
    {
        std::lock_guard<std::mutex> lock(slots().mutex);
        slots().request = {};
        slots().item.reset();
    }
    slots().nextPolicy.store(false);
    ZOR_FIDO_ReturnCallback::sharedObject().setIsProcessing(false);
}

std::optional<std::string> ZOR_FIDO_ClientAnswer::resultUrl(const platform::Json& document) {
    ZOR_FIDO_CurrentRequest request = ZOR_FIDO_ClientState::currentRequest();
    if (!request.xSuccess) return std::nullopt;
    Bytes jwe = ZOR_FIDO_JWEncryption::getBase64EncodedJWE(request.answerKey, platform::json::compact(document));
    return *request.xSuccess + "&state=" + request.state.value_or("") + "&json=" + base64UrlEncode(jwe);
}

void ZOR_FIDO_ClientAnswer::post(const platform::Json& document, bool keepProcessing) {
    ZOR_FIDO_ReturnCallback::sharedObject().returnFidoCallback(resultUrl(document), keepProcessing);
}

platform::Json ZOR_FIDO_ClientAnswer::failureDocument(int16_t errorCode, uint32_t vantrellStatusCode) {
    return platform::Json{{"errorCode", errorCode}, {"vantrellStatusCode", vantrellStatusCode}};
}

void ZOR_FIDO_ClientAnswer::onFailed(int16_t errorCode, uint32_t vantrellStatusCode) {
    logFido("onFailed");
    post(failureDocument(errorCode, vantrellStatusCode), vantrellStatusCode == kStatusClientBusy);
}

void ZOR_FIDO_ClientAnswer::sendErrorCode(int16_t errorCode, uint32_t vantrellStatusCode) {
    post(failureDocument(errorCode, vantrellStatusCode), false);
}

}  // namespace fidoclient
