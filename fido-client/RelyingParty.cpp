/*
 * Builds FIDO UAF transport URLs and passes them to the in-process client, then reads what comes
 * back. A request goes from UafClient to ZOR_FIDO_ClientConnector, which takes the hand-over lock
 * and asks whether the client is ready. Only then does a ZOR_FIDO_Operations builder put a new key
 * in the answer-key slot and write the same key into the URL that sendOpenURL delivers. On the way
 * back, handleOpenURL splits the result URL into parameters, and the response readers judge the
 * opened document by its result code. The key slot, the last registration sender and the server
 * time-out are shared by the whole process, each independent of the others.
 */
#include "fido-client/RelyingParty.h"

#include <atomic>
#include <mutex>

#include "fido-client/Base64Url.h"
#include "fido-client/ClientEntry.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/ProtectedAnswer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace fidoclient {

namespace {

constexpr const char kTransportPrefix[] = "FidoUAFClient1://x-callback-url/";
constexpr const char kCallbackHost[] = "://x-callback-url/";
constexpr double kDefaultTimeoutSeconds = 60;
constexpr int64_t kDefaultBioLevel = 2;

// The answer-key slot and the client's busy flag make one request at a time the rule;
// handing over under one lock keeps two callers from overwriting each other's answer key.
std::recursive_mutex& handOverMutex() {
    // A function-local static is built on first use, so a caller running during static
    // initialisation still finds a constructed mutex.
    static std::recursive_mutex mutex;
    return mutex;
}

// Holds the hand-over for one caller. A policy check or a deregistration runs while it is
// held (a facet fetch can take a minute): another caller is answered NO at once instead of
// waiting for it. The holder's own thread may hand over again from inside an answer.
class HandOver {
public:
    // The attempt does not block. The same thread succeeds again because the mutex is recursive,
    // so for a nested call it is the client's readiness check, not this lock, that can refuse.
    HandOver() : lock_(handOverMutex(), std::try_to_lock) {
        if (!lock_.owns_lock()) logOccurredError(kStatusRelyingPartyBusy);
    }
    bool taken() const { return lock_.owns_lock(); }

private:
    // Released by the destructor. Callers keep the HandOver as a named local until sendOpenURL has
    // returned, so making the key and delivering the URL that carries it happen under one hold.
    std::unique_lock<std::recursive_mutex> lock_;
};

std::mutex& senderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and written only under senderMutex. Empty until the first registration request.
std::optional<std::string>& lastSender() {
    static std::optional<std::string> sender;
    return sender;
}

// Atomic because the setter and the requests that read it may run on different threads. No other
// state depends on it, so no lock is needed.
std::atomic<double>& serverConnectorTimeout() {
    static std::atomic<double> seconds{kDefaultTimeoutSeconds};
    return seconds;
}

std::string type(int index) { return ZOR_FIDO_UAFxTypeMessage::getUAFxType(index); }

// Overwrites the key of any earlier request, whose answer could then no longer be matched to the
// slot. Call it only with the hand-over held, the client ready and the input accepted.
std::string newAnswerKey() {
    std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
    ZOR_FIDO_AnswerKeySlot::set(key);
    return key;
}

// "FidoUAFClient1://x-callback-url/<type>?x-success=<sender>://x-callback-url/<answer>&key=..."
std::string transportUrl(int requestType, const std::string& sender, int answerType, const std::string& key,
                         const std::string& state, const std::string& json) {
    return kTransportPrefix + type(requestType) + "?x-success=" + sender + kCallbackHost + type(answerType) +
           "&key=" + key + "&state=" + state + "&json=" + json;
}

}  // namespace

// --- UafClient ------------------------------------------------------------------------------

bool UafClient::processRegistrationRequest(const std::optional<std::string>& message, const std::string& sender) {
    {
        // The inner block frees this non-recursive mutex before the client runs. If it were still
        // held, an answer handler calling lastRegistrationSender on the same thread would lock it
        // twice. The sender is stored before the hand-over, so it can already be read during it,
        // and it stays stored when the request is refused.
        std::lock_guard<std::mutex> lock(senderMutex());
        lastSender() = sender;
    }
    return ZOR_FIDO_ClientConnector::processUafRequest(message, sender, "Reg", false);
}

bool UafClient::processAuthenticationRequest(const std::optional<std::string>& message, const std::string& sender) {
    return ZOR_FIDO_ClientConnector::processUafRequest(message, sender, "Auth", false);
}

// Differs from the plain authentication request only in the last flag, which adds
// kNextPolicyEnabled to the message as "additionalData".
bool UafClient::processAuthenticationRequestWithNextPolicy(const std::optional<std::string>& message,
                                                           const std::string& sender) {
    return ZOR_FIDO_ClientConnector::processUafRequest(message, sender, "Auth", true);
}

bool UafClient::processDeregistrationRequest(const std::optional<std::string>& message, const std::string& sender) {
    return ZOR_FIDO_ClientConnector::processUafRequest(message, sender, "Dereg", false);
}

bool UafClient::discover(const std::string& sender) { return ZOR_FIDO_ClientConnector::discover(sender); }

bool UafClient::checkPolicy(const std::optional<std::string>& message, const std::string& sender) {
    return ZOR_FIDO_ClientConnector::checkPolicy(message, sender);
}

int64_t UafClient::getResultCode(const std::optional<Json>& document) {
    // No document at all is reported apart from a document that holds no numeric "errorCode",
    // which gives 0 below.
    if (!document) return kUafUnknown;
    if (!document->is_object()) return 0;
    auto it = document->find("errorCode");
    if (it == document->end() || !it->is_number()) return 0;
    // A code that was parsed as a floating-point number is cut to its whole part, so 3.0 gives 3.
    return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

std::shared_ptr<ZOR_FIDO_DiscoveryData> UafClient::getDiscoverResponse(const std::optional<Json>& document) {
    return ZOR_FIDO_ClientConnector::getDiscoverResponse(document);
}

bool UafClient::getCheckPolicyResponse(const std::optional<Json>& document) {
    return ZOR_FIDO_ClientConnector::getCheckPolicyResponse(document);
}

// Success is read from the result code alone; a missing document gives kUafUnknown and therefore
// false.
bool UafClient::getDeregistrationResponse(const std::optional<Json>& document) {
    return getResultCode(document) == kUafNoError;
}

bool UafClient::setBiometricsSecurityLevel(const std::string& type, int64_t securityLevel) {
    platform::UserDefaults::standard().set(type + "_bioLevel", Json(securityLevel));
    return true;
}

int64_t UafClient::getBiometricsSecurityLevel(const std::string& type) {
    auto& defaults = platform::UserDefaults::standard();
    std::string key = type + "_bioLevel";
    // Asking for the object first tells "nothing stored" from a stored 0: the first gives the
    // default 2, the second is returned as 0.
    if (!defaults.object(key)) return kDefaultBioLevel;
    return defaults.integer(key);
}

std::optional<std::string> UafClient::lastRegistrationSender() {
    std::lock_guard<std::mutex> lock(senderMutex());
    return lastSender();
}

// --- UafUtil --------------------------------------------------------------------------------

void UafUtil::setTimeout(double seconds) { serverConnectorTimeout().store(seconds); }

// Drops the fraction, so a time-out of 2.5 reads as 2 here while timeoutSeconds still gives 2.5.
int64_t UafUtil::getTimeout() { return static_cast<int64_t>(serverConnectorTimeout().load()); }

double UafUtil::timeoutSeconds() { return serverConnectorTimeout().load(); }

std::optional<UrlParams> UafUtil::handleOpenURL(const std::optional<platform::Url>& url) {
    return ZOR_FIDO_URLManager::handleOpenURL(url);
}

std::optional<Json> UafUtil::parseSecuredClientData(const std::optional<std::string>& json) {
    return ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(json);
}

Json UafUtil::parseSecuredClientDataWithErrorCode(const std::optional<std::string>& json) {
    return ZOR_FIDO_SeckeyManager::getDecriptedClientResponseWithErrorCode(json);
}

// --- Hand-over ------------------------------------------------------------------------------

bool ZOR_FIDO_ClientConnector::processUafRequest(const std::optional<std::string>& message, const std::string& sender,
                                                 const std::string& operation, bool isNextPolicy) {
    // The checks on the message come before the lock, so a missing or unparsable message is
    // refused without logging a busy status and without touching the answer key of a request in
    // progress.
    if (!message) return false;
    // Neither call looks into the text. The next-policy variant only attaches the extra value,
    // which toJson merges in later.
    auto uafMessage = isNextPolicy ? ZOR_FIDO_UafMessage::newBuilder(message, Json(kNextPolicyEnabled))
                                   : ZOR_FIDO_UafMessage::fromJson(message);
    if (!platform::json::parse(*message)) return false;
    HandOver lock;
    // Readiness must be known before the URL is built, because building replaces the answer key.
    // Asking afterwards would cost the request still running in the client its key.
    if (!lock.taken() || !isFidoClientReady()) return false;
    auto url = ZOR_FIDO_Operations::processUafOperation(uafMessage, sender, operation);
    // No URL means the text parsed as JSON but did not yield an object. The builder stops before
    // making a key in that case, so the slot is unchanged.
    if (!url) return false;
    return sendOpenURL(url);
}

bool ZOR_FIDO_ClientConnector::discover(const std::string& sender) {
    HandOver lock;
    if (!lock.taken() || !isFidoClientReady()) return false;
    // This builder takes no message and so cannot fail, which is why there is no empty-URL check
    // as in the other hand-overs.
    return sendOpenURL(ZOR_FIDO_Operations::discover(sender));
}

bool ZOR_FIDO_ClientConnector::checkPolicy(const std::optional<std::string>& message, const std::string& sender) {
    HandOver lock;
    if (!lock.taken() || !isFidoClientReady()) return false;
    auto url = ZOR_FIDO_Operations::checkPolicy(message, sender);
    // Empty only for a missing message, which the builder refuses before it makes a key.
    if (!url) return false;
    return sendOpenURL(url);
}

// Reports the outcome of an operation to the client. It follows the same lock, readiness, build
// and send order as a request, since its URL carries a new answer key too.
bool ZOR_FIDO_ClientConnector::notifyUafResult(const std::optional<std::string>& message, int64_t responseCode) {
    HandOver lock;
    if (!lock.taken() || !isFidoClientReady()) return false;
    auto url = ZOR_FIDO_Operations::notifyUafResult(message, responseCode);
    if (!url) return false;
    return sendOpenURL(url);
}

// Takes no lock and does not ask for readiness; the hand-over methods above do both first. Text
// that does not parse is passed on as an empty URL, and the result is whatever the client answers.
bool ZOR_FIDO_ClientConnector::sendOpenURL(const std::optional<std::string>& url) {
    KVLFidoClient* client = getFidoClientInstance();
    if (!client) {
        platform::logError(kFidoLogTag, "FidoClient is not availabe.");
        return false;
    }
    std::optional<platform::Url> parsed = url ? platform::Url::parse(*url) : std::nullopt;
    return client->callFidoClient(nullptr, parsed, platform::Bundle::main().identifier(), nullptr);
}

// Unlike sendOpenURL, it ignores the client's own answer: true means only that there was a client
// to call.
bool ZOR_FIDO_ClientConnector::sendOpenURLforRegCancel(const std::optional<std::string>& url) {
    KVLFidoClient* client = getFidoClientInstance();
    if (!client) {
        platform::logError(kFidoLogTag, "FidoClient is not availabe.");
        return false;
    }
    std::optional<platform::Url> parsed = url ? platform::Url::parse(*url) : std::nullopt;
    client->callFidoClient(nullptr, parsed, platform::Bundle::main().identifier(), nullptr);
    return true;
}

KVLFidoClient* ZOR_FIDO_ClientConnector::getFidoClientInstance() {
    // The language runs this initialiser once even when several threads arrive together. The
    // object is never deleted, so threads still running at process exit do not find it destroyed.
    static KVLFidoClient* instance = new KVLFidoClient();  // kept for the life of the process
    return instance;
}

bool ZOR_FIDO_ClientConnector::isFidoClientReady() {
    KVLFidoClient* client = getFidoClientInstance();
    if (!client) {
        logOccurredError(kStatusNoClientInstance);
        return false;
    }
    if (!client->isFidoClientReady()) {
        // The same status that HandOver logs when another thread holds the lock, so the log does
        // not tell these two causes of refusal apart.
        logOccurredError(kStatusRelyingPartyBusy);
        return false;
    }
    return true;
}

std::shared_ptr<ZOR_FIDO_DiscoveryData> ZOR_FIDO_ClientConnector::getDiscoverResponse(
    const std::optional<Json>& document) {
    // This also turns away a missing document, whose code is kUafUnknown, so the dereference below
    // is reached only when there is one.
    if (UafClient::getResultCode(document) != kUafNoError) return nullptr;
    auto data = document->find("discoveryData");
    // A successful answer without a "discoveryData" object still gives null, so callers must check
    // the pointer even when the result code is fine.
    if (data == document->end() || !data->is_object()) return nullptr;
    return ZOR_FIDO_DiscoveryData::fromJson(*data);
}

bool ZOR_FIDO_ClientConnector::getCheckPolicyResponse(const std::optional<Json>& document) {
    return UafClient::getResultCode(document) == kUafNoError;
}

// --- URL builders ---------------------------------------------------------------------------

std::optional<std::string> ZOR_FIDO_Operations::processUafOperation(const std::shared_ptr<ZOR_FIDO_UafMessage>& message,
                                                                    const std::string& sender,
                                                                    const std::string& operation) {
    return ZOR_FIDO_ProcessUafOperation::execute(message, sender, operation);
}

std::optional<std::string> ZOR_FIDO_Operations::checkPolicy(const std::optional<std::string>& message,
                                                            const std::string& sender) {
    return ZOR_FIDO_CheckPolicy::execute(message, sender);
}

std::string ZOR_FIDO_Operations::discover(const std::string& sender) { return ZOR_FIDO_Discover::execute(sender); }

std::optional<std::string> ZOR_FIDO_Operations::notifyUafResult(const std::optional<std::string>& message,
                                                                int64_t responseCode) {
    return ZOR_FIDO_NotifyUafResult::execute(message, responseCode);
}

std::optional<std::string> ZOR_FIDO_ProcessUafOperation::execute(const std::shared_ptr<ZOR_FIDO_UafMessage>& message,
                                                                 const std::string& sender,
                                                                 const std::string& operation) {
    // Converted before the key is made, so a message that cannot be written out leaves the slot as
    // it was.
    auto uafJson = ZOR_FIDO_UafMessage::toJson(message);
    if (!uafJson) return std::nullopt;
    std::string key = newAnswerKey();
    // The operation name ("Reg", "Auth" or "Dereg" from UafClient) travels as the state.
    return transportUrl(ZOR_FIDO_UAFxTypeMessage::kUafOperation, sender, ZOR_FIDO_UAFxTypeMessage::kUafOperationResult,
                        key, operation, base64UrlEncodeText(ZOR_FIDO_ClientConnectParser::toUafOperationJson(*uafJson)));
}

std::optional<std::string> ZOR_FIDO_CheckPolicy::execute(const std::optional<std::string>& message,
                                                         const std::string& sender) {
    if (!message) return std::nullopt;
    std::string key = newAnswerKey();
    return transportUrl(ZOR_FIDO_UAFxTypeMessage::kCheckPolicy, sender, ZOR_FIDO_UAFxTypeMessage::kCheckPolicyResult,
                        key, "CheckPolicy", base64UrlEncodeText(ZOR_FIDO_ClientConnectParser::toCheckPolicyJson(*message)));
}

std::string ZOR_FIDO_Discover::execute(const std::string& sender) {
    std::string key = newAnswerKey();
    return transportUrl(ZOR_FIDO_UAFxTypeMessage::kDiscover, sender, ZOR_FIDO_UAFxTypeMessage::kDiscoverResult, key,
                        "Discover", base64UrlEncodeText(ZOR_FIDO_ClientConnectParser::toDiscoveryJson()));
}

std::optional<std::string> ZOR_FIDO_NotifyUafResult::execute(const std::optional<std::string>& message,
                                                             int64_t responseCode) {
    if (!message) return std::nullopt;
    std::string key = newAnswerKey();
    // Not built by transportUrl, because a completion status has no "x-success" address to answer
    // to; its query starts directly with the key.
    return kTransportPrefix + type(ZOR_FIDO_UAFxTypeMessage::kUafOperationCompletionStatus) + "?key=" + key +
           "&state=Notify&json=" +
           base64UrlEncodeText(ZOR_FIDO_ClientConnectParser::toUafNotifyResultJson(*message, responseCode));
}

// --- Transport documents ----------------------------------------------------------------------

std::string ZOR_FIDO_ClientConnectParser::toUafOperationJson(const std::string& uafMessageJson) {
    // The UAF message goes in as a string, not as a nested object, so {"a":1} becomes
    // "message":"{\"a\":1}" and the receiver must parse twice. The channel binding is the
    // four-letter text "null", not a JSON null.
    return createUafJson(Json{{"message", uafMessageJson}, {"channelBindings", "null"}});
}

std::string ZOR_FIDO_ClientConnectParser::toCheckPolicyJson(const std::string& message) {
    return createUafJson(Json{{"message", message}});
}

std::string ZOR_FIDO_ClientConnectParser::toUafNotifyResultJson(const std::string& message, int64_t responseCode) {
    return createUafJson(Json{{"message", message}, {"responseCode", responseCode}});
}

std::string ZOR_FIDO_ClientConnectParser::createUafJson(const Json& dictionary) {
    return platform::json::compact(dictionary);
}

// --- Result URLs ------------------------------------------------------------------------------

std::optional<UrlParams> ZOR_FIDO_URLManager::handleOpenURL(const std::optional<platform::Url>& url) {
    if (!url || url->host != "x-callback-url") return std::nullopt;
    // Drops the leading slash. The empty case needs its own branch because substr(1) on an empty
    // string throws.
    std::string path = url->path.empty() ? "" : url->path.substr(1);
    // Result URLs carry their parameters in the path, joined by "&" without a "?". For
    // "/T&state=Reg&json=abc" the type is "T"; with no "&" in the path, the whole of it is taken
    // as the type.
    std::string first = path.substr(0, path.find('&'));
    if (first != type(ZOR_FIDO_UAFxTypeMessage::kUafOperationResult) &&
        first != type(ZOR_FIDO_UAFxTypeMessage::kCheckPolicyResult) &&
        first != type(ZOR_FIDO_UAFxTypeMessage::kDiscoverResult) &&
        first != type(ZOR_FIDO_UAFxTypeMessage::kUafOperationCompletionStatus)) {
        platform::logError(kFidoLogTag, "\n url isn't matched with UAFxType");
        return std::nullopt;
    }
    // The type piece is passed along too, but it drops out because it holds no "=", which leaves
    // "state" and "json" in the example above.
    return parseURLParams(path);
}

UrlParams ZOR_FIDO_URLManager::parseURLParams(const std::string& text) { return KVLFidoClient::parseURLParams(text); }

}  // namespace fidoclient
