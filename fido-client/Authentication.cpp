#include "fido-client/Authentication.h"

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/AsmBridge.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "platform/foundation/Dispatch.h"

namespace fidoclient {

namespace {

// The request's transactions for the ASM: all of them, in request order, when there are
// any; otherwise an empty list.
std::vector<std::shared_ptr<fidoasm::ZOR_FIDO_Transaction>> asmTransactions(const std::optional<Json>& transactions) {
    std::vector<std::shared_ptr<fidoasm::ZOR_FIDO_Transaction>> list;
    if (!transactions || !transactions->is_array() || transactions->empty()) return list;
    for (const auto& entry : *transactions) {
        if (auto transaction = fidoasm::ZOR_FIDO_TransactionBuilder::builderFromDictionary(entry)) {
            list.push_back(std::move(transaction));
        }
    }
    return list;
}

}  // namespace

bool ZOR_FIDO_Authentication::run(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) {
    logFido("Auth run");
    ZOR_FIDO_OperationState::setAuthenticationRequest(request);
    auto self = shared_from_this();
    return startInBackground(request != nullptr, [self] { self->runInBackground(); });
}

void ZOR_FIDO_Authentication::runInBackground() {
    logFido("Auth dispatch_async background");
    auto request = ZOR_FIDO_OperationState::authenticationRequest();
    if (!request) return;
    auto prepared = ZOR_FIDO_UafClientOperation().prepareMatchedGroups(request->header(), request->challenge(),
                                                                       request->policy(), request->transaction());
    if (!prepared) return;
    Json working{{"fcp", prepared->finalChallenge}};

    if (prepared->groups.size() > 1 && ZOR_FIDO_ClientState::nextPolicyMode()) {
        processNextPolicyAuthenticators(working);
        return;
    }
    // Next-policy mode only means something while groups are tried one after another. Left
    // on, the bridge would keep an ASM failure of this single group to itself and signal a
    // semaphore nobody waits on, and the operation would never be answered.
    ZOR_FIDO_ClientState::setNextPolicyMode(false);
    if (prepared->groups.size() == 1) {
        processSelectedAuthenticators(0, working);
        return;
    }
    using Choice = ZOR_FIDO_OperationState::Choice;
    auto choice = ZOR_FIDO_OperationState::makeChoiceSemaphore(Choice::Authentication);
    showAuthenticatorSelector();
    choice->wait();
    viewController.reset();
    const int64_t chosen = ZOR_FIDO_OperationState::chosenIndex(Choice::Authentication);
    if (chosen < 0) {
        logOccurredError(kStatusUserCancelled);
        onFailed(kUafUserCancelled, kStatusUserCancelled);
        return;
    }
    processSelectedAuthenticators(chosen, working);
}

bool ZOR_FIDO_Authentication::processSelectedAuthenticators(int64_t index, Json& working) {
    return executeASMOperations(index, working);
}

bool ZOR_FIDO_Authentication::executeASMOperations(int64_t index, Json& working) {
    logFido("executeASMOperations");
    auto request = ZOR_FIDO_OperationState::authenticationRequest();
    const auto transactions = asmTransactions(request ? request->transaction() : std::nullopt);

    auto groups = ZOR_FIDO_OperationState::matchedList();
    std::shared_ptr<ZOR_FIDO_MatchedAuthenticators> group;
    if (index >= 0 && static_cast<size_t>(index) < groups.size()) group = groups[static_cast<size_t>(index)];
    if (!group) {
        logOccurredError(kStatusChosenGroupMissing);
        onFailed(kUafUnknown, kStatusChosenGroupMissing);
        return true;
    }
    auto header = request ? request->header() : nullptr;
    const std::optional<std::string> appID = header ? header->appID() : std::nullopt;
    const std::optional<std::string> finalChallenge =
        working.contains("fcp") ? std::optional<std::string>(working["fcp"].get<std::string>()) : std::nullopt;
    const auto exts = asmExtensions(header ? header->exts() : std::nullopt);
    const std::string callerId = ZOR_FIDO_ClientState::callerId();

    AuthenticatorInfoList infos;
    for (const auto& info : group->getAuthenticatorInfoSet()) {
        if (info) infos.push_back(info);
    }
    auto& bridge = ZOR_FIDO_AsmOperations::getInstance();
    ZOR_FIDO_OperationState::setMoreRequests(true);
    for (size_t k = 0; k < infos.size(); ++k) {
        if (!ZOR_FIDO_OperationState::moreRequests()) break;
        const auto& info = infos[k];
        if (auto keyIds = group->getkeIdList(*info)) {
            working["KeyIdList"] = *keyIds;
        } else {
            working.erase("KeyIdList");
        }
        std::vector<std::string> keyIDs;
        if (working.contains("KeyIdList")) keyIDs = working["KeyIdList"].get<std::vector<std::string>>();
        auto args = fidoasm::ZOR_FIDO_AuthenticateInBuilder::builder(appID, keyIDs, finalChallenge, transactions);
        auto asmRequest = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Authenticate", header ? header->upv() : nullptr, info->authenticatorIndex(), args, exts, callerId);
        const bool more = k + 1 < infos.size();
        std::shared_ptr<platform::Semaphore> wait;
        if (more) {
            wait = std::make_shared<platform::Semaphore>(0);
            bridge.setOpSema(wait);
        } else {
            ZOR_FIDO_OperationState::setMoreRequests(false);
        }
        bridge.newAuthenticate(asmRequest);
        if (wait) wait->wait();
    }
    return true;
}

bool ZOR_FIDO_Authentication::processNextPolicyAuthenticators(Json& working) {
    const size_t count = ZOR_FIDO_OperationState::matchedList().size();
    for (size_t index = 0; index < count; ++index) {
        // Made before the group goes out: its result may come back before the wait.
        auto semaphore = ZOR_FIDO_OperationState::makeNextPolicySemaphore();
        processSelectedAuthenticators(static_cast<int64_t>(index), working);
        semaphore->wait();
        // The bridge turns the mode off on the first success and answers itself.
        if (!ZOR_FIDO_ClientState::nextPolicyMode()) return true;
    }
    // Off again, so that the bridge answers the failures of whatever runs next.
    ZOR_FIDO_ClientState::setNextPolicyMode(false);
    logOccurredError(kStatusNextPolicyExhausted);
    onFailed(kUafUnknown, kStatusNextPolicyExhausted);
    return false;
}

bool ZOR_FIDO_Authentication::showAuthenticatorSelector() {
    viewController = presentAuthenticatorSelector(ZOR_FIDO_OperationState::matchedList(), weak_from_this());
    return true;
}

void ZOR_FIDO_Authentication::onAuthenticatorSelectCompleted(bool accepted, int64_t index) {
    using Choice = ZOR_FIDO_OperationState::Choice;
    ZOR_FIDO_OperationState::setChosenIndex(Choice::Authentication, accepted ? index : -1);
    ZOR_FIDO_OperationState::makeChoiceSemaphore(Choice::Authentication)->signal();
}

}  // namespace fidoclient
