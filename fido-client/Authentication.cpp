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
    auto chosen = chooseGroup(
        prepared->groups.size(), ZOR_FIDO_OperationState::Choice::Authentication,
        [this] { showAuthenticatorSelector(); }, [this](bool answered) { closeSelector(viewController, answered); });
    if (chosen) processSelectedAuthenticators(*chosen, working);
}

bool ZOR_FIDO_Authentication::processSelectedAuthenticators(int64_t index, Json& working) {
    return executeASMOperations(index, working);
}

bool ZOR_FIDO_Authentication::executeASMOperations(int64_t index, Json& working) {
    logFido("executeASMOperations");
    auto request = ZOR_FIDO_OperationState::authenticationRequest();
    const auto transactions = asmTransactions(request ? request->transaction() : std::nullopt);
    auto frame = asmRequestFrame(index, request ? request->header() : nullptr, working);
    if (!frame) return true;
    requestEachAuthenticator(frame->group, [&](const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info) {
        if (auto keyIds = frame->group->getkeIdList(*info)) {
            working["KeyIdList"] = *keyIds;
        } else {
            working.erase("KeyIdList");
        }
        std::vector<std::string> keyIDs;
        if (working.contains("KeyIdList")) keyIDs = working["KeyIdList"].get<std::vector<std::string>>();
        auto args = fidoasm::ZOR_FIDO_AuthenticateInBuilder::builder(frame->appID, keyIDs, frame->finalChallenge,
                                                                     transactions);
        ZOR_FIDO_AsmOperations::getInstance().newAuthenticate(fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Authenticate", frame->header ? frame->header->upv() : nullptr, info->authenticatorIndex(), args,
            frame->exts, frame->callerId));
    });
    return true;
}

bool ZOR_FIDO_Authentication::processNextPolicyAuthenticators(Json& working) {
    const size_t count = ZOR_FIDO_OperationState::matchedList().size();
    for (size_t index = 0; index < count; ++index) {
        // Made before the group goes out: its result may come back before the wait.
        auto semaphore = ZOR_FIDO_OperationState::makeNextPolicySemaphore();
        processSelectedAuthenticators(static_cast<int64_t>(index), working);
        if (!ZOR_FIDO_BackgroundWork::waitWhileCurrent(*semaphore)) return false;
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
    noteGroupChoice(ZOR_FIDO_OperationState::Choice::Authentication, accepted, index);
}

}  // namespace fidoclient
