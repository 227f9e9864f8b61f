/*
 * Carries a registration or authentication from the caller's facet check to the requests handed to
 * the ASM, and ends it with a failure answer when a step fails. prepareMatchedGroups runs first
 * and leaves the matched groups in shared slots; chooseGroup then yields an index, asmRequestFrame
 * turns that index back into a group, and requestEachAuthenticator sends the requests one after
 * another. The slots are process-wide and sit behind one mutex, because the thread running the
 * operation and the selection screen both reach them. A failing step logs its status, sends the
 * answer itself and returns nothing, so a caller that gets nothing just stops and must not answer
 * again.
 */
#include "fido-client/OperationBase.h"

#include "platform/foundation/Dispatch.h"

#include <map>

#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-client/AsmBridge.h"
#include "fido-client/AuthenticatorSelector.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/FinalChallenge.h"
#include "fido-client/TrustedFacets.h"

namespace fidoclient {

namespace {

// One pending question to the patient. Registration and authentication have separate slots, so a
// screen for one cannot overwrite the index of the other.
struct ChoiceSlot {
    // Set by makeChoiceSemaphore and moved out by the first accepted answer; while it is null,
    // answerChoice refuses.
    std::shared_ptr<platform::Semaphore> semaphore;
    // Stays negative until a group is picked, which lets chooseGroup treat any negative value as a
    // cancel.
    int64_t index = -1;
    uint64_t operation = 0;  // whose screen may answer
};

// The mutex guards every member except moreRequests. It is not recursive, so code holding it must
// not call a ZOR_FIDO_OperationState accessor that locks it again.
struct OperationSlots {
    std::mutex mutex;
    std::shared_ptr<ZOR_FIDO_RegistrationRequest> registration;
    std::shared_ptr<ZOR_FIDO_AuthenticationRequest> authentication;
    std::shared_ptr<ZOR_FIDO_DeregistrationRequest> deregistration;
    // Kept between filtering and sending, because asmRequestFrame receives just an index and looks
    // the group up here.
    MatchedAuthenticatorsList matched;
    AuthenticatorInfoList available;
    std::map<std::string, AuthenticatorInfoList> descriptions;  // at most one AppID
    // Unlike the choice semaphores this one is not replaced for a new operation; resetForTesting
    // alone drops it.
    std::shared_ptr<platform::Semaphore> nextPolicy;
    ChoiceSlot registrationChoice;
    ChoiceSlot authenticationChoice;
    // Atomic, so that the sending loop and result handling can read and write it without taking
    // the mutex.
    std::atomic<bool> moreRequests{false};
};

// A function-local static is constructed once, on first use, even when several threads arrive
// together.
OperationSlots& operationSlots() {
    static OperationSlots instance;
    return instance;
}

// Returns a reference into the shared slots without locking, so the caller must hold the mutex for
// as long as it uses the reference.
ChoiceSlot& choiceSlot(ZOR_FIDO_OperationState::Choice which) {
    return which == ZOR_FIDO_OperationState::Choice::Registration ? operationSlots().registrationChoice
                                                                   : operationSlots().authenticationChoice;
}

// A description of our own, made afresh from the ASM's record, so that nothing the ASM
// keeps is shared with the operation.
std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> description(const ZOR_FIDO_AuthenticatorInfo& info) {
    // The arguments are matched by position alone, and several neighbours have the same kind of
    // value, so a field added or moved in the builder has to be moved here too.
    return fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builder(
        info.authenticatorIndex(), info.asmVersions(), info.isUserEnrolled(), info.hasSettings(), info.aaid(),
        info.assertionScheme(), info.authenticationAlgorithm(), info.attestationTypes(), info.userVerification(),
        info.keyProtection(), info.matcherProtection(), info.attachmentHint(), info.isSecondFactorOnly(),
        info.isRoamingAuthenticator(), info.supportedExtensionIDs(), info.tcDisplay(), info.tcDisplayContentType(),
        info.tcDisplayPNGCharacteristics(), info.title(), info.description(), info.icon());
}

}  // namespace

// --- ZOR_FIDO_AsmDelegate -------------------------------------------------------------------

void ZOR_FIDO_AsmDelegate::onSucceeded(const Bytes& response) {
    // The lock covers both fields, so a reader on another thread never sees a half-written
    // response.
    std::lock_guard<std::mutex> lock(mutex_);
    requestOut_ = response;
    errorCode_ = 0;
}

// Leaves a response stored earlier in place, which is why readers test errorCode as well as
// requestOut.
void ZOR_FIDO_AsmDelegate::onFailed(int32_t statusCode, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    errorCode_ = statusCode;
}

std::optional<Bytes> ZOR_FIDO_AsmDelegate::requestOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestOut_;
}

// Zero is also the value before any result has arrived, so it proves success only together with a
// response in requestOut.
int32_t ZOR_FIDO_AsmDelegate::errorCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorCode_;
}

// The result is meaningful only for operations that report to the delegate before doOperation
// returns; a later result would reach the collector after the caller has already read it.
std::shared_ptr<ZOR_FIDO_AsmDelegate> ZOR_FIDO_AsmDelegate::runSynchronously(
    const fidoasm::ZOR_FIDO_AsmRequest& request, const std::string& callerId) {
    auto collector = std::make_shared<ZOR_FIDO_AsmDelegate>();
    // Capturing by reference is sound because sync does not return until the block has finished,
    // so request, callerId and collector outlive it.
    platform::DispatchQueue::global().sync([&] {
        std::optional<Bytes> json = request.toJson();
        // Both early returns leave the collector untouched, with no response and error code 0.
        // Callers therefore recognise this case by the absent response.
        if (!json) return;
        auto operation = fidoasm::ZOR_FIDO_AsmOperationFactory::createFactory(json);
        if (!operation) return;
        operation->setDelegate(collector);
        operation->doOperation(*json, callerId);
    });
    return collector;
}

// --- ZOR_FIDO_OperationState ----------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_RegistrationRequest> ZOR_FIDO_OperationState::registrationRequest() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().registration;
}

// Replaces the previous operation's request. A thread that fetched the old one keeps it alive
// through its own shared pointer.
void ZOR_FIDO_OperationState::setRegistrationRequest(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().registration = std::move(request);
}

std::shared_ptr<ZOR_FIDO_AuthenticationRequest> ZOR_FIDO_OperationState::authenticationRequest() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().authentication;
}

void ZOR_FIDO_OperationState::setAuthenticationRequest(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().authentication = std::move(request);
}

std::shared_ptr<ZOR_FIDO_DeregistrationRequest> ZOR_FIDO_OperationState::deregistrationRequest() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().deregistration;
}

void ZOR_FIDO_OperationState::setDeregistrationRequest(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().deregistration = std::move(request);
}

// The list is copied under the lock, so the caller can walk it while another thread replaces the
// slot; the groups themselves are still shared.
MatchedAuthenticatorsList ZOR_FIDO_OperationState::matchedList() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().matched;
}

void ZOR_FIDO_OperationState::setMatchedList(MatchedAuthenticatorsList list) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().matched = std::move(list);
}

// As with the matched list, the copy is of the pointers, so the descriptions behind them must not
// be altered by the caller.
AuthenticatorInfoList ZOR_FIDO_OperationState::availableList() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().available;
}

void ZOR_FIDO_OperationState::setAvailableList(AuthenticatorInfoList list) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().available = std::move(list);
}

bool ZOR_FIDO_OperationState::moreRequests() { return operationSlots().moreRequests.load(); }

void ZOR_FIDO_OperationState::setMoreRequests(bool value) { operationSlots().moreRequests.store(value); }

std::shared_ptr<platform::Semaphore> ZOR_FIDO_OperationState::nextPolicySemaphore() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return operationSlots().nextPolicy;
}

// Later calls return the same semaphore, including any signal it has already counted; the check
// and the creation share one lock so that two callers cannot make two.
std::shared_ptr<platform::Semaphore> ZOR_FIDO_OperationState::makeNextPolicySemaphore() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    if (!operationSlots().nextPolicy) operationSlots().nextPolicy = std::make_shared<platform::Semaphore>(0);
    return operationSlots().nextPolicy;
}

// Must run on the operation's own thread, since the owner is taken from the current scope.
// Replacing the semaphore also discards a question still open in that slot: its waiter keeps the
// old semaphore, but no answer can reach it any more.
std::shared_ptr<platform::Semaphore> ZOR_FIDO_OperationState::makeChoiceSemaphore(Choice which) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    auto& slot = choiceSlot(which);
    slot.semaphore = std::make_shared<platform::Semaphore>(0);
    slot.index = -1;
    slot.operation = ZOR_FIDO_OperationScope::current();
    return slot.semaphore;
}

// Accepts one answer per question. For example, if operation 7 waits, an answer from 6 gets false
// and changes nothing; the first from 7 stores its index and wakes the waiter, and a second from 7
// gets false because the semaphore is gone.
bool ZOR_FIDO_OperationState::answerChoice(Choice which, uint64_t operation, int64_t index) {
    std::shared_ptr<platform::Semaphore> waiting;
    {
        std::lock_guard<std::mutex> lock(operationSlots().mutex);
        auto& slot = choiceSlot(which);
        if (!slot.semaphore || slot.operation != operation) return false;
        // Stored before the signal, so the woken thread cannot read the old index.
        slot.index = index;
        waiting = std::move(slot.semaphore);
    }
    // Signalled after the lock is released, because the woken thread goes straight on to take the
    // same mutex in chosenIndex.
    waiting->signal();
    return true;
}

// The index outlives the answer and is reset by the next makeChoiceSemaphore, so it should be read
// only after a wait that was answered.
int64_t ZOR_FIDO_OperationState::chosenIndex(Choice which) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    return choiceSlot(which).index;
}

// Changes the index without waking anyone; an answer to a waiting screen has to go through
// answerChoice.
void ZOR_FIDO_OperationState::setChosenIndex(Choice which, int64_t index) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    choiceSlot(which).index = index;
}

// Clears member by member because a struct holding a mutex and an atomic cannot be assigned as a
// whole. A thread still waiting on a dropped semaphore is not woken.
void ZOR_FIDO_OperationState::resetForTesting() {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    operationSlots().registration.reset();
    operationSlots().authentication.reset();
    operationSlots().deregistration.reset();
    operationSlots().matched.clear();
    operationSlots().available.clear();
    operationSlots().descriptions.clear();
    operationSlots().nextPolicy.reset();
    operationSlots().registrationChoice = ChoiceSlot{};
    operationSlots().authenticationChoice = ChoiceSlot{};
    operationSlots().moreRequests.store(false);
}

// --- ZOR_FIDO_UafClientOperation --------------------------------------------------------------

std::optional<std::string> ZOR_FIDO_UafClientOperation::getValidatedFacetID(
    const std::optional<std::string>& appID, const std::string& callerId,
    const std::shared_ptr<ZOR_FIDO_AsmVersion>& version) {
    return ZOR_FIDO_TrustedFacetManager::getInstance().determineFacetId(
        appID, callerId, version, &ZOR_FIDO_UafTrustedFacetAgent::getInstance());
}

std::optional<std::string> ZOR_FIDO_UafClientOperation::createFinalChallenge(
    const std::optional<std::string>& appID, const std::optional<std::string>& challenge,
    const std::optional<std::string>& facetId) {
    std::optional<std::string> text;
    // finalChallengeText sends no answer of its own, so a missing AppID, a missing challenge and a
    // failed build all meet in the one failure branch below. A missing facet id passes this test
    // but fails inside, since the parameters need all four values.
    if (appID && challenge) text = finalChallengeText(appID, challenge, facetId);
    if (!text) {
        logOccurredError(kStatusFinalChallengeFailed);
        onFailed(kUafUnknown, kStatusFinalChallengeFailed);
        return std::nullopt;
    }
    return text;
}

// Asks the ASM every time and does not look in the cache. Failures return before the cache is
// written, so an earlier entry survives them and the next filtering without an entry asks again.
std::optional<AuthenticatorInfoList> ZOR_FIDO_UafClientOperation::getAuthenticatorInfo(const std::string& appID) {
    auto request = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder("GetInfo", nullptr, 0, nullptr, std::nullopt,
                                                                std::nullopt);
    auto collector = ZOR_FIDO_AsmDelegate::runSynchronously(*request, ZOR_FIDO_ClientState::callerId());
    std::optional<Bytes> out = collector->requestOut();
    // Either test alone is not enough: a request that never ran has error code 0, and a failure
    // may leave an earlier response in the collector.
    if (!out || collector->errorCode() != 0) {
        logOccurredError(kStatusGetInfoFailed);
        onFailed(kUafUnknown, kStatusGetInfoFailed);
        return std::nullopt;
    }
    fidoasm::ZOR_FIDO_AsmResponse response;
    if (!response.fromJson(out, std::string("GetInfo"))) {
        logOccurredError(kStatusAsmResponseUnreadable);
        onFailed(kUafUnknown, kStatusAsmResponseUnreadable);
        return std::nullopt;
    }
    AuthenticatorInfoList list;
    // A readable response without GetInfo data counts as no authenticators rather than as an
    // error, and prepareMatchedGroups then finds nothing to match.
    if (auto getInfo = std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_GetInfoOut>(response.responseData())) {
        for (const auto& info : getInfo->Authenticators().value_or(AuthenticatorInfoList{})) {
            if (info) list.push_back(description(*info));
        }
    }
    // An empty list is cached too, so later lookups for this AppID find it and do not ask the ASM
    // again.
    cacheAuthenticatorInfoList(appID, list);
    return list;
}

void ZOR_FIDO_UafClientOperation::cacheAuthenticatorInfoList(const std::string& appID,
                                                             const std::optional<AuthenticatorInfoList>& list) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    // Clearing before the insert keeps the map to one entry. After caching for A and then B, a
    // lookup for A finds nothing; passing no list just empties the cache.
    operationSlots().descriptions.clear();
    if (list) {
        operationSlots().descriptions[appID] = *list;
    } else {
        logFido("cacheAuthenticatorInfoList is nil");
    }
}

// None means not cached, whereas an empty list means the ASM was asked and reported no
// authenticator.
std::optional<AuthenticatorInfoList> ZOR_FIDO_UafClientOperation::getCachedAuthenticatorInfoList(
    const std::string& appID) {
    std::lock_guard<std::mutex> lock(operationSlots().mutex);
    auto it = operationSlots().descriptions.find(appID);
    if (it == operationSlots().descriptions.end()) return std::nullopt;
    return it->second;
}

std::optional<MatchedAuthenticatorsList> ZOR_FIDO_UafClientOperation::filterMatchedAuthenticators(
    const std::shared_ptr<ZOR_FIDO_Policy>& policy, const std::string& appID,
    const std::optional<Json>& transactionList) {
    std::optional<AuthenticatorInfoList> available = getCachedAuthenticatorInfoList(appID);
    if (!available) available = getAuthenticatorInfo(appID);
    // Set before the failure return, so that a failed GetInfo leaves an empty list instead of the
    // previous operation's descriptions.
    ZOR_FIDO_OperationState::setAvailableList(available.value_or(AuthenticatorInfoList{}));
    if (!available) return std::nullopt;
    ZOR_FIDO_PolicyEngine engine(appID, transactionList);
    return engine.getAvailableAuthenticators(*available, policy);
}

// The order matters: the facet is checked before anything is asked of the ASM, its id may become
// the AppID, and both the final challenge and the description cache use that AppID.
std::optional<ZOR_FIDO_UafClientOperation::PreparedOperation> ZOR_FIDO_UafClientOperation::prepareMatchedGroups(
    const std::shared_ptr<ZOR_FIDO_OperationHeader>& header, const std::optional<std::string>& challenge,
    const std::shared_ptr<ZOR_FIDO_Policy>& policy, const std::optional<Json>& transactionList) {
    std::optional<std::string> appID = header ? header->appID() : std::nullopt;
    auto facetId = getValidatedFacetID(appID, ZOR_FIDO_ClientState::callerId(),
                                       header ? header->upv() : std::shared_ptr<ZOR_FIDO_AsmVersion>());
    if (!facetId) {
        logFido("Facet ID was not found in the trusted list");
        logOccurredError(kStatusUntrustedFacetId);
        onFailed(kUafUntrustedFacetId, kStatusUntrustedFacetId);
        return std::nullopt;
    }
    PreparedOperation prepared;
    // A missing and an empty AppID are treated alike from here on.
    prepared.appID = appID.value_or("");
    if (prepared.appID.empty()) {
        // The header is the one the response is written from, so the response names it too.
        prepared.appID = *facetId;
        // asmRequestFrame also takes the AppID from the header, so without this the ASM request
        // would carry a different AppID from the one in the final challenge.
        if (header) header->setAppID(prepared.appID);
    }
    auto finalChallenge = createFinalChallenge(prepared.appID, challenge, facetId);
    if (!finalChallenge) return std::nullopt;
    prepared.finalChallenge = *finalChallenge;

    auto groups = filterMatchedAuthenticators(policy, prepared.appID, transactionList);
    if (!groups) return std::nullopt;
    // Stored even when empty, so an index can no longer resolve to a group of the previous
    // operation.
    ZOR_FIDO_OperationState::setMatchedList(*groups);
    if (groups->empty()) {
        logOccurredError(kStatusNoSuitableAuthenticator);
        onFailed(kUafNoSuitableAuthenticator, kStatusNoSuitableAuthenticator);
        return std::nullopt;
    }
    prepared.groups = std::move(*groups);
    return prepared;
}

// None and an empty list differ: none means the header had no extension array, while an array
// whose entries are all unreadable gives an empty list. Unreadable entries are dropped without
// failing the operation.
std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> ZOR_FIDO_UafClientOperation::asmExtensions(
    const std::optional<Json>& exts) {
    if (!exts || !exts->is_array()) return std::nullopt;
    std::vector<std::shared_ptr<ZOR_FIDO_Extension>> list;
    for (const auto& entry : *exts) {
        if (auto extension = fidoasm::ZOR_FIDO_ExtensionBuilder::builderFromDictionary(entry)) {
            list.push_back(std::move(extension));
        }
    }
    return list;
}

AuthenticatorInfoList ZOR_FIDO_UafClientOperation::getAvailableAuthenticatorInfo() {
    return ZOR_FIDO_OperationState::availableList();
}

std::optional<int64_t> ZOR_FIDO_UafClientOperation::chooseGroup(size_t groupCount,
                                                                ZOR_FIDO_OperationState::Choice which,
                                                                const std::function<void()>& show,
                                                                const std::function<void(bool answered)>& closed) {
    // No screen and no semaphore are used here, and the stored index is left as it was, so callers
    // must use the returned value and not chosenIndex.
    if (groupCount == 1) return 0;
    // Made before the screen is shown, so that an answer given at once finds a semaphore to
    // signal.
    auto choice = ZOR_FIDO_OperationState::makeChoiceSemaphore(which);
    show();
    const bool answered = ZOR_FIDO_BackgroundWork::waitWhileCurrent(*choice);
    // Runs before the index is examined, so the screen is let go after a choice, a cancel and a
    // giving up alike.
    closed(answered);
    // Given up while the screen was up: the operation ends here, unanswered.
    if (!answered) return std::nullopt;
    // Only the sign is tested here; asmRequestFrame checks the upper bound against the matched
    // list.
    const int64_t chosen = ZOR_FIDO_OperationState::chosenIndex(which);
    if (chosen < 0) {
        logOccurredError(kStatusUserCancelled);
        onFailed(kUafUserCancelled, kStatusUserCancelled);
        return std::nullopt;
    }
    return chosen;
}

// A screen that has answered is merely released, as it needs no removal from here; the caller's
// pointer is null afterwards in both cases.
void ZOR_FIDO_UafClientOperation::closeSelector(std::shared_ptr<AuthenticatorSelectorViewController>& screen,
                                                bool answered) {
    if (!answered) takeAwayAuthenticatorSelector(screen);
    screen.reset();
}

void ZOR_FIDO_UafClientOperation::noteGroupChoice(ZOR_FIDO_OperationState::Choice which, bool accepted,
                                                  int64_t index) {
    // A screen of an operation that was given up answers nobody.
    if (!ZOR_FIDO_OperationState::answerChoice(which, operation_, accepted ? index : -1)) {
        logFido("A choice for an operation that has ended is ignored");
    }
}

std::optional<ZOR_FIDO_UafClientOperation::AsmRequestFrame> ZOR_FIDO_UafClientOperation::asmRequestFrame(
    int64_t index, const std::shared_ptr<ZOR_FIDO_OperationHeader>& header, const Json& working) {
    auto groups = ZOR_FIDO_OperationState::matchedList();
    AsmRequestFrame frame;
    // The sign is tested before the cast because size_t cannot hold a negative index. With two
    // groups, 0 and 1 resolve, while -1 and 2 leave the group null and take the failure branch, as
    // does a null entry in the list.
    if (index >= 0 && static_cast<size_t>(index) < groups.size()) frame.group = groups[static_cast<size_t>(index)];
    if (!frame.group) {
        logOccurredError(kStatusChosenGroupMissing);
        onFailed(kUafUnknown, kStatusChosenGroupMissing);
        return std::nullopt;
    }
    frame.header = header;
    frame.appID = header ? header->appID() : std::nullopt;
    // An absent entry leaves the final challenge unset and is not answered as a failure here.
    if (working.contains("fcp")) frame.finalChallenge = working["fcp"].get<std::string>();
    frame.exts = asmExtensions(header ? header->exts() : std::nullopt);
    frame.callerId = ZOR_FIDO_ClientState::callerId();
    return frame;
}

void ZOR_FIDO_UafClientOperation::requestEachAuthenticator(
    const std::shared_ptr<ZOR_FIDO_MatchedAuthenticators>& group,
    const std::function<void(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>&)>& send) {
    // Null entries are removed first, because the test for the last request counts positions; a
    // null at the end would otherwise leave the real last request waiting as if another followed.
    AuthenticatorInfoList infos;
    for (const auto& info : group->getAuthenticatorInfoSet()) {
        if (info) infos.push_back(info);
    }
    auto& bridge = ZOR_FIDO_AsmOperations::getInstance();
    // With three authenticators, requests 0 and 1 go out with the flag set and a wait after each;
    // before request 2 the flag is cleared, so its result is taken as the final one and this loop
    // does not wait for it.
    ZOR_FIDO_OperationState::setMoreRequests(true);
    for (size_t k = 0; k < infos.size(); ++k) {
        // Read again on every round, so clearing the flag elsewhere while a request is pending
        // stops the remaining ones.
        if (!ZOR_FIDO_OperationState::moreRequests()) break;
        // The semaphore and the flag are in place before the request goes out, so that a
        // result that comes back at once is neither lost nor taken for the last one.
        const bool more = k + 1 < infos.size();
        std::shared_ptr<platform::Semaphore> wait;
        if (more) {
            // A new semaphore starts at zero, so a count left over from an earlier request cannot
            // let this wait pass early.
            wait = std::make_shared<platform::Semaphore>(0);
            bridge.setOpSema(wait);
        } else {
            ZOR_FIDO_OperationState::setMoreRequests(false);
        }
        send(infos[k]);
        // Given up while the ASM waits for the patient: no further request goes out.
        if (wait && !ZOR_FIDO_BackgroundWork::waitWhileCurrent(*wait)) break;
    }
}

// True means only that the work was handed over; its outcome arrives later as the operation's
// answer. On false the answer has already been sent, so the caller must not send another.
bool ZOR_FIDO_UafClientOperation::startInBackground(bool hasRequest, std::function<void()> work) {
    if (!hasRequest) {
        logOccurredError(kStatusBadRequest);
        onFailed(kUafUnknown, kStatusBadRequest);
        return false;
    }
    ZOR_FIDO_BackgroundWork::start(std::move(work));
    return true;
}

void ZOR_FIDO_UafClientOperation::onFailed(int16_t errorCode, uint32_t vantrellStatusCode) {
    ZOR_FIDO_ClientAnswer::onFailed(errorCode, vantrellStatusCode);
}

void ZOR_FIDO_UafClientOperation::sendErrorCode(int16_t errorCode, uint32_t vantrellStatusCode) {
    ZOR_FIDO_ClientAnswer::sendErrorCode(errorCode, vantrellStatusCode);
}

// --- ZOR_FIDO_ClientOperationStarterBase -------------------------------------------------------

std::optional<AuthenticatorInfoList> ZOR_FIDO_ClientOperationStarterBase::getAuthenticatorInfo(
    const std::string& appID) {
    // A temporary operation object is enough because the cache lives in the shared slots, not in
    // the object. A failure here also sends the client's failure answer.
    return ZOR_FIDO_UafClientOperation().getAuthenticatorInfo(appID);
}

// In contrast to getAuthenticatorInfo, a failure is neither logged nor answered here, so the
// caller decides what it means for the operation.
std::optional<Bytes> ZOR_FIDO_ClientOperationStarterBase::runAsmRequestSynchronously(
    const fidoasm::ZOR_FIDO_AsmRequest& request, const std::string& callerId) {
    auto collector = ZOR_FIDO_AsmDelegate::runSynchronously(request, callerId);
    std::optional<Bytes> out = collector->requestOut();
    if (!out || collector->errorCode() != 0) return std::nullopt;
    return out;
}

}  // namespace fidoclient
