/*
 * Carries registration, authentication, deregistration and discovery requests to the ASM and turns
 * what comes back into the answer of the client operation. A request passes a new... method, its
 * request class, runRequest and execute; the result returns through a relay to onSucceeded or
 * onFailed. Registration and authentication results become assertions that pile up in the bridge
 * until the last request of the operation, when collect writes one UAF response from them. The
 * sending operation and the result path share the list, the semaphore and the flags in
 * ZOR_FIDO_OperationState, so flags have to be settled before a semaphore is signalled. The
 * bridge's mutex and the challenge mutex are not held together, and neither is held while a
 * request goes out or an answer is posted.
 */
#include "fido-client/AsmBridge.h"

#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/OperationBase.h"
#include "fido-client/UafJson.h"
#include "platform/foundation/Url.h"

namespace fidoclient {

namespace {

// A function-local static is built on first use, thread-safely, so the lock exists however early a
// caller arrives.
std::mutex& challengeMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference, so callers must hold challengeMutex() for as long as they use it.
std::optional<std::string>& challengeSlot() {
    static std::optional<std::string> slot;
    return slot;
}

// Passing nullopt empties the slot, which keeps an earlier operation's challenge from ending up in
// a later response.
void setCurrentFinalChallenge(std::optional<std::string> challenge) {
    std::lock_guard<std::mutex> lock(challengeMutex());
    challengeSlot() = std::move(challenge);
}

// Hands the ASM's result to the bridge inside the scope of the operation that sent the
// request. The result of an operation that has been given up reaches nothing: its assertion,
// semaphore signal or failure would land in the operation running now.
class ZOR_FIDO_OperationResultRelay : public fidoasm::ZOR_FIDO_ASMResultDelegate {
public:
    // The operation number is fixed when the request is sent; by the time the result arrives, a
    // different operation may be the current one.
    ZOR_FIDO_OperationResultRelay(uint64_t operation, std::shared_ptr<fidoasm::ZOR_FIDO_ASMResultDelegate> bridge)
        : operation_(operation), bridge_(std::move(bridge)) {}

    void onSucceeded(const Bytes& response) override {
        // The scope has to be open before counts() runs, because counts() takes no operation
        // number, and it stays open while the bridge handles the result.
        ZOR_FIDO_OperationScope scope(operation_);
        if (counts()) bridge_->onSucceeded(response);
    }
    void onFailed(int32_t statusCode, uint32_t vantrellStatusCode) override {
        ZOR_FIDO_OperationScope scope(operation_);
        if (counts()) bridge_->onFailed(statusCode, vantrellStatusCode);
    }

private:
    static bool counts() {
        if (ZOR_FIDO_ReturnCallback::sharedObject().isCurrent()) return true;
        logFido("An ASM result for an operation that has ended is dropped");
        return false;
    }
    uint64_t operation_;
    std::shared_ptr<fidoasm::ZOR_FIDO_ASMResultDelegate> bridge_;
};

// The extensions of an ASM response, as the assertions carry them.
ExtensionList extensionsOf(const fidoasm::ZOR_FIDO_AsmResponse& response) {
    // A response without extensions yields an empty list, so the assertion builders need no
    // separate case for it.
    return response.exts().value_or(ExtensionList{});
}

}  // namespace

ZOR_FIDO_AsmOperations& ZOR_FIDO_AsmOperations::getInstance() {
    // Made once and never replaced: ASM operations may still hold it as their delegate.
    static std::shared_ptr<ZOR_FIDO_AsmOperations> instance = std::make_shared<ZOR_FIDO_AsmOperations>();
    // The instance must be owned by a shared_ptr, since execute calls shared_from_this() on it.
    return *instance;
}

// Empties the one existing instance instead of replacing it. answersPosted_ keeps its count, so
// compare differences rather than absolute values across a reset.
void ZOR_FIDO_AsmOperations::resetForTesting() {
    auto& bridge = getInstance();
    {
        std::lock_guard<std::mutex> lock(bridge.mutex_);
        bridge.assertions_.clear();
        bridge.opSema_.reset();
        bridge.operations_.clear();
    }
    bridge.mIsContinued_.store(false);
    setCurrentFinalChallenge(std::nullopt);
}

// Returns a copy of the list made under the lock; the messages themselves are shared with the
// bridge.
std::vector<std::shared_ptr<ZOR_FIDO_Message>> ZOR_FIDO_AsmOperations::assertions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return assertions_;
}

void ZOR_FIDO_AsmOperations::setAssertions(std::vector<std::shared_ptr<ZOR_FIDO_Message>> assertions) {
    std::lock_guard<std::mutex> lock(mutex_);
    assertions_ = std::move(assertions);
}

std::vector<std::shared_ptr<ZOR_FIDO_Message>> ZOR_FIDO_AsmOperations::takeAssertions() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<ZOR_FIDO_Message>> taken;
    // Swapping under the lock gives each collected assertion to a single taker; a second call gets
    // an empty list.
    taken.swap(assertions_);
    return taken;
}

std::shared_ptr<platform::Semaphore> ZOR_FIDO_AsmOperations::opSema() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The returned shared_ptr keeps the semaphore alive while the caller signals it, even if
    // setOpSema replaces it meanwhile.
    return opSema_;
}

void ZOR_FIDO_AsmOperations::setOpSema(std::shared_ptr<platform::Semaphore> semaphore) {
    std::lock_guard<std::mutex> lock(mutex_);
    opSema_ = std::move(semaphore);
}

std::optional<std::string> ZOR_FIDO_AsmOperations::currentFinalChallenge() {
    std::lock_guard<std::mutex> lock(challengeMutex());
    return challengeSlot();
}

// No text and text with a non-ASCII byte both come back as "", so a caller cannot tell them apart.
// The second pass touches just four characters and leaves "%" alone, so escapes made by
// percentEncode are not escaped twice: if that step leaves "a+b=", the result is "a%2Bb%3D".
std::string ZOR_FIDO_AsmOperations::rawurlencode(const std::optional<std::string>& text) {
    if (!text) return "";
    for (unsigned char c : *text) {
        if (c >= 0x80) return "";  // not ASCII: the ASCII escaping gives nothing
    }
    std::string escaped = platform::percentEncode(*text, platform::CharSet::LegacyUrl);
    std::string out;
    for (char c : escaped) {
        switch (c) {
            case '+': out += "%2B"; break;
            case '/': out += "%2F"; break;
            case '=': out += "%3D"; break;
            case '&': out += "%26"; break;
            default: out += c;
        }
    }
    return out;
}

// --- Handing requests over -------------------------------------------------------------------

bool ZOR_FIDO_AsmOperations::execute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request,
                                     const std::string& kind) {
    // A null request and one that cannot be serialised both leave json empty, hence no operation,
    // and end in the same failure below.
    std::optional<Bytes> json = request ? request->toJson() : std::nullopt;
    std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation> operation;
    if (json) operation = fidoasm::ZOR_FIDO_AsmOperationFactory::createFactory(json);
    {
        // The lock covers only the map entry. It must be free again before onFailed or
        // doOperation, because the result path locks the same non-recursive mutex and would
        // deadlock if it ran on this thread.
        std::lock_guard<std::mutex> lock(mutex_);
        operations_[kind] = operation;
    }
    if (!operation) {
        // Through the bridge's own failure path, so that an operation waiting for this
        // request's result is released as it would be by an ASM failure.
        logOccurredError(kStatusAsmRequestUnwritable);
        onFailed(kUafUnknown, kStatusAsmRequestUnwritable);
        return false;
    }
    // The delegate is set before the operation starts, as the result may arrive before doOperation
    // returns. The current operation number is read here, on the sending side.
    operation->setDelegate(
        std::make_shared<ZOR_FIDO_OperationResultRelay>(ZOR_FIDO_OperationScope::current(), shared_from_this()));
    operation->doOperation(*json, ZOR_FIDO_ClientState::callerId());
    // True says only that the request was handed over; its outcome arrives through the relay.
    return true;
}

bool ZOR_FIDO_AsmOperations::newGetInfo() { return ZOR_FIDO_GetInfo().GetInfoexecute(); }

bool ZOR_FIDO_AsmOperations::newRegister(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    logFido("newRegister");
    if (!request) {
        logOccurredError(kStatusAsmRequestMissing);
        onFailed(kUafUnknown, kStatusAsmRequestMissing);
        return false;
    }
    auto args = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_RegisterIn>(request->args());
    // Stored before the request goes out, because collect reads it when the result comes in.
    // Arguments of another type clear the slot, and collect then fails with
    // kStatusResponseUnbuildable.
    setCurrentFinalChallenge(args ? args->finalChallenge() : std::nullopt);
    return ZOR_FIDO_Register().Regexecute(request);
}

bool ZOR_FIDO_AsmOperations::newAuthenticate(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    logFido("newAuthenticate");
    if (!request) {
        logOccurredError(kStatusAsmRequestMissing);
        onFailed(kUafUnknown, kStatusAsmRequestMissing);
        return false;
    }
    auto args = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_AuthenticateIn>(request->args());
    // Same rule as for registration: the challenge must be in place before the result can reach
    // collect.
    setCurrentFinalChallenge(args ? args->finalChallenge() : std::nullopt);
    return ZOR_FIDO_Authenticate().Authexecute(request);
}

bool ZOR_FIDO_AsmOperations::newDeregistrate(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    logFido("newDeregistrate");
    if (!request) {
        logOccurredError(kStatusAsmRequestMissing);
        onFailed(kUafUnknown, kStatusAsmRequestMissing);
        return false;
    }
    // No final challenge is stored here, since deregistration results never go through collect.
    return ZOR_FIDO_Deregister().Deregiexecute(request);
}

namespace {

// Common path of the four request classes. The null check repeats the one in the new... methods
// because the classes can also be called directly.
bool runRequest(const char* logLine, const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request,
                const std::string& kind) {
    logFido(logLine);
    auto& bridge = ZOR_FIDO_AsmOperations::getInstance();
    if (!request) {
        logOccurredError(kStatusAsmRequestMissing);
        bridge.onFailed(kUafUnknown, kStatusAsmRequestMissing);
        return false;
    }
    return bridge.execute(request, kind);
}

}  // namespace

bool ZOR_FIDO_GetInfo::GetInfoexecute() {
    // Discovery addresses no particular authenticator: no version, index 0, and no arguments,
    // extensions or caller id in the request. The caller id is still given to doOperation by
    // execute.
    auto request =
        fidoasm::ZOR_FIDO_AsmRequestBuilder::builder("GetInfo", nullptr, 0, nullptr, std::nullopt, std::nullopt);
    return runRequest("GetInfo: execute", request, "GetInfo");
}

bool ZOR_FIDO_Register::Regexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    // The kind is the key in operations_, so a new Register request displaces the previous
    // Register operation and leaves those of other kinds in place.
    return runRequest("Register: execute", request, "Register");
}

bool ZOR_FIDO_Authenticate::Authexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    return runRequest("Authenticate: execute", request, "Authenticate");
}

bool ZOR_FIDO_Deregister::Deregiexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) {
    return runRequest("Deregister: execute", request, "Deregister");
}

// --- Results -----------------------------------------------------------------------------------

void ZOR_FIDO_AsmOperations::post(const platform::Json& document) {
    // Counted before the answer goes out, so whoever reacts to the answer already sees the new
    // count.
    ++answersPosted_;
    ZOR_FIDO_ClientAnswer::post(document, false);
}

// Being called means that a response arrived, not that the ASM did what was asked. The state and
// the op of the current request decide how the bytes are parsed; discovery is tested first because
// it needs no request item.
void ZOR_FIDO_AsmOperations::onSucceeded(const Bytes& response) {
    if (ZOR_FIDO_ClientState::currentRequest().state == std::string("Discover")) {
        fidoasm::ZOR_FIDO_AsmResponse getInfo;
        if (!getInfo.fromJson(response, std::string("GetInfo"))) {
            logFido("onSucceeded: asmResponse fromJson Discover resultcode not true");
            logOccurredError(kStatusAsmResponseUnreadable);
            onFailed(kUafUnknown, kStatusAsmResponseUnreadable);
            return;
        }
        AuthenticatorInfoList authenticators;
        // Response data of another type, or without a list, leaves the authenticators empty, and
        // discovery is still answered.
        if (auto out = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_GetInfoOut>(getInfo.responseData())) {
            authenticators = out->Authenticators().value_or(AuthenticatorInfoList{});
        }
        auto discovery = ZOR_FIDO_DiscoveryData_Client::newBuilder({std::make_shared<ZOR_FIDO_AsmVersion>()},
                                                                   std::string(kClientVendor),
                                                                   std::make_shared<ZOR_FIDO_AsmVersion>(),
                                                                   std::move(authenticators));
        // The response was readable but reports an error, so its own status is posted directly,
        // without the semaphore handling of onFailed.
        if (getInfo.statusCode() != 0) {
            post(ZOR_FIDO_ClientAnswer::failureDocument(kUafUnknown, getInfo.vantrellStatusCode()));
        } else {
            post(platform::Json{{"errorCode", kUafNoError}, {"discoveryData", discovery->toDictionary()}});
        }
        return;
    }

    auto item = ZOR_FIDO_ClientState::currentRequestItem();
    // A missing item or op becomes "", which matches none of the three operations.
    std::string op = item ? item->getOp().value_or("") : "";
    if (op == "Reg") {
        fidoasm::ZOR_FIDO_AsmResponse parsed;
        AsmRegister(parsed, response);
    } else if (op == "Auth") {
        fidoasm::ZOR_FIDO_AsmResponse parsed;
        AsmAuthenticate(parsed, response);
    } else if (op == "Dereg") {
        fidoasm::ZOR_FIDO_AsmResponse parsed;
        const bool read = parsed.fromJson(response, std::string("GetReigstrations"));
        logFido("onSucceeded: Deregi resultcode= " + std::to_string(read ? 1 : 0));
        if (!read) {
            logOccurredError(kStatusAsmResponseUnreadable);
            onFailed(kUafUnknown, kStatusAsmResponseUnreadable);
        } else if (parsed.statusCode() != 0) {
            // A reported error is posted at once, even while further results follow. Success stays
            // silent until the flag is off: with three requests and the flag set for the first
            // two, only the third success posts.
            post(ZOR_FIDO_ClientAnswer::failureDocument(kUafUnknown, parsed.vantrellStatusCode()));
        } else if (!mIsContinued()) {
            post(platform::Json{{"errorCode", kUafNoError}});
        }
    } else {
        logFido("onSucceeded: No Operation");
    }
}

// Parses into the caller's response object; requestOut holds the bytes the ASM answered with. An
// unreadable response or a missing assertion ends the whole operation through onFailed.
void ZOR_FIDO_AsmOperations::AsmRegister(fidoasm::ZOR_FIDO_AsmResponse& response, const Bytes& requestOut) {
    if (!response.fromJson(requestOut, std::string("Register"))) {
        logOccurredError(kStatusAsmResponseUnreadable);
        onFailed(kUafUnknown, kStatusAsmResponseUnreadable);
        return;
    }
    auto out = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_RegisterOut>(response.responseData());
    if (!out || !out->assertion() || !out->assertionScheme()) {
        logOccurredError(kStatusAssertionUnbuildable);
        onFailed(kUafUnknown, kStatusAssertionUnbuildable);
        return;
    }
    PngList png;
    auto available = ZOR_FIDO_UafClientOperation::getAvailableAuthenticatorInfo();
    // With no available authenticator, or a null first entry, png stays empty and the assertion is
    // built all the same.
    if (!available.empty() && available.front()) png = available.front()->tcDisplayPNGCharacteristics();
    collect(ZOR_FIDO_AuthenticatorRegistrationAssertion::newBuilder(out->assertionScheme(), out->assertion(),
                                                                    std::move(png), extensionsOf(response)),
            true);
}

// Outside next-policy mode this follows AsmRegister. In that mode a second semaphore is involved,
// on which processNextPolicyAuthenticators waits after sending each group: an unreadable response
// moves it on to the next group, a readable one ends the search.
void ZOR_FIDO_AsmOperations::AsmAuthenticate(fidoasm::ZOR_FIDO_AsmResponse& response, const Bytes& requestOut) {
    const bool read = response.fromJson(requestOut, std::string("Authenticate"));
    if (ZOR_FIDO_ClientState::nextPolicyMode()) {
        auto semaphore = ZOR_FIDO_OperationState::nextPolicySemaphore();
        if (!read) {
            // The authentication goes on with its next group; this one gets no answer. An
            // operation waiting to hand over the group's next request is released first, as
            // after an ASM failure, or it would wait for ever.
            if (auto waiting = opSema()) {
                ZOR_FIDO_OperationState::setMoreRequests(false);
                waiting->signal();
            }
            // Assertions already gathered from the failed group are dropped, so they cannot mix
            // with those of the next group.
            takeAssertions();
            if (semaphore) semaphore->signal();
            return;
        }
        // The mode must be off before the signal: the woken loop tests it straight away and would
        // otherwise send the next group although this one has answered.
        ZOR_FIDO_ClientState::setNextPolicyMode(false);
        if (semaphore) semaphore->signal();
    } else if (!read) {
        logOccurredError(kStatusAsmResponseUnreadable);
        onFailed(kUafUnknown, kStatusAsmResponseUnreadable);
        return;
    }
    auto out = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_AuthenticateOut>(response.responseData());
    // Next-policy mode is off by this point, so a failure here is posted as the answer instead of
    // leading to another group.
    if (!out || !out->assertion() || !out->assertionScheme()) {
        logOccurredError(kStatusAssertionUnbuildable);
        onFailed(kUafUnknown, kStatusAssertionUnbuildable);
        return;
    }
    collect(ZOR_FIDO_AuthenticatorSignAssertion::newBuilder(out->assertionScheme(), out->assertion(),
                                                            extensionsOf(response)),
            false);
}

// Runs once per usable result. With two authenticators, the first call finds more set, stores its
// assertion, signals and returns; the second finds it clear and writes one response holding both
// assertions.
void ZOR_FIDO_AsmOperations::collect(std::shared_ptr<ZOR_FIDO_Message> assertion, bool registration) {
    // Read before the waiting operation is released: it clears the flag for its last request.
    const bool more = ZOR_FIDO_OperationState::moreRequests();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        assertions_.push_back(std::move(assertion));
    }
    // Comes after the push and outside its lock, since opSema() locks mutex_ again. The signal
    // precedes the early return because the operation needs it to send its next request.
    if (auto semaphore = opSema()) semaphore->signal();
    if (more) return;

    // Taken before the checks below, so that even a failed operation leaves nothing behind for the
    // next one.
    auto collected = takeAssertions();
    auto header = ZOR_FIDO_OperationHeader::getOperationHeader();
    auto fcParams = currentFinalChallenge();
    if (!header || !fcParams) {
        logOccurredError(kStatusResponseUnbuildable);
        onFailed(kUafUnknown, kStatusResponseUnbuildable);
        return;
    }
    bool written = false;
    if (registration) {
        RegistrationAssertionList list;
        for (const auto& entry : collected) {
            // The collected list holds base-class pointers for both kinds of operation; entries
            // that are not registration assertions are left out.
            if (auto typed = std::dynamic_pointer_cast<ZOR_FIDO_AuthenticatorRegistrationAssertion>(entry)) {
                list.push_back(typed);
            }
        }
        written = ZOR_FIDO_JsonDataEncoding::jsonRegiEncodings(
            ZOR_FIDO_RegistrationResponse::newBuilder(header, fcParams, std::move(list)));
    } else {
        SignAssertionList list;
        for (const auto& entry : collected) {
            // The same filter for sign assertions.
            if (auto typed = std::dynamic_pointer_cast<ZOR_FIDO_AuthenticatorSignAssertion>(entry)) {
                list.push_back(typed);
            }
        }
        written = ZOR_FIDO_JsonDataEncoding::jsonAuthEncodings(
            ZOR_FIDO_AuthenticationResponse::newBuilder(header, fcParams, std::move(list)));
    }
    // A response the JSON writer refused has been answered by the writer; the text slot then
    // still holds an earlier response, which must not go out.
    if (!written) return;
    auto text = ZOR_FIDO_JsonDataEncoding::getserJSON();
    post(platform::Json{{"errorCode", kUafNoError}, {"message", text.value_or("")}});
}

// The order matters: collected assertions are dropped first, then a waiting operation is released,
// and only then is it decided whether to post. The detailed status is passed on unchanged, while
// the error code tells just a user cancel from the rest: status 3 gives kUafUserCancelled, status
// 1 gives kUafUnknown.
void ZOR_FIDO_AsmOperations::onFailed(int32_t statusCode, uint32_t vantrellStatusCode) {
    logFido("onFailed");
    takeAssertions();
    if (auto semaphore = opSema()) {
        // Cleared before the signal, so that a woken thread reading the flag does not find it
        // still set.
        ZOR_FIDO_OperationState::setMoreRequests(false);
        semaphore->signal();
    }
    if (ZOR_FIDO_ClientState::nextPolicyMode()) {
        // The failure is kept quiet only if there is a semaphore to pass it to; the loop behind it
        // then tries the next group. Once the groups run out, the loop turns the mode off and
        // calls onFailed itself, which then reaches the post below.
        if (auto semaphore = ZOR_FIDO_OperationState::nextPolicySemaphore()) {
            semaphore->signal();
            return;
        }
    }
    const int16_t errorCode = statusCode == 3 ? kUafUserCancelled : kUafUnknown;
    post(ZOR_FIDO_ClientAnswer::failureDocument(errorCode, vantrellStatusCode));
}

}  // namespace fidoclient
