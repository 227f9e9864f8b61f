#include "fido-client/Registration.h"

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/AsmBridge.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "platform/foundation/Dispatch.h"

namespace fidoclient {

bool ZOR_FIDO_Registration::run(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) {
    logFido("Reg run");
    ZOR_FIDO_OperationState::setRegistrationRequest(request);
    auto self = shared_from_this();
    return startInBackground(request != nullptr, [self] { self->runInBackground(); });
}

void ZOR_FIDO_Registration::runInBackground() {
    logFido("Regi dispatch_async background");
    auto request = ZOR_FIDO_OperationState::registrationRequest();
    if (!request) return;
    auto prepared = ZOR_FIDO_UafClientOperation().prepareMatchedGroups(request->header(), request->challenge(),
                                                                       request->policy(), std::nullopt);
    if (!prepared) return;
    const Json working{{"fcp", prepared->finalChallenge}};

    if (prepared->groups.size() == 1) {
        processSelectedAuthenticators(0, working);
        return;
    }
    using Choice = ZOR_FIDO_OperationState::Choice;
    auto choice = ZOR_FIDO_OperationState::makeChoiceSemaphore(Choice::Registration);
    showAuthenticatorSelector();
    choice->wait();
    viewController.reset();
    const int64_t chosen = ZOR_FIDO_OperationState::chosenIndex(Choice::Registration);
    if (chosen < 0) {
        logOccurredError(kStatusUserCancelled);
        onFailed(kUafUserCancelled, kStatusUserCancelled);
        return;
    }
    processSelectedAuthenticators(chosen, working);
}

bool ZOR_FIDO_Registration::processSelectedAuthenticators(int64_t index, const Json& working) {
    return executeASMOperations(index, working);
}

bool ZOR_FIDO_Registration::executeASMOperations(int64_t index, const Json& working) {
    logFido("executeASMOperations");
    auto groups = ZOR_FIDO_OperationState::matchedList();
    std::shared_ptr<ZOR_FIDO_MatchedAuthenticators> group;
    if (index >= 0 && static_cast<size_t>(index) < groups.size()) group = groups[static_cast<size_t>(index)];
    if (!group) {
        logOccurredError(kStatusChosenGroupMissing);
        onFailed(kUafUnknown, kStatusChosenGroupMissing);
        return true;
    }
    auto request = ZOR_FIDO_OperationState::registrationRequest();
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
        auto args = fidoasm::ZOR_FIDO_RegisterInBuilder::builder(
            appID, request ? request->username() : std::nullopt, finalChallenge,
            static_cast<uint16_t>(group->getAttestationType(*info)));
        auto asmRequest = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Register", header ? header->upv() : nullptr, info->authenticatorIndex(), args, exts, callerId);
        // The semaphore and the flag are in place before the request goes out, so that a
        // result that comes back at once is neither lost nor taken for the last one.
        const bool more = k + 1 < infos.size();
        std::shared_ptr<platform::Semaphore> wait;
        if (more) {
            wait = std::make_shared<platform::Semaphore>(0);
            bridge.setOpSema(wait);
        } else {
            ZOR_FIDO_OperationState::setMoreRequests(false);
        }
        bridge.newRegister(asmRequest);
        if (wait) wait->wait();
    }
    return true;
}

bool ZOR_FIDO_Registration::showAuthenticatorSelector() {
    viewController = presentAuthenticatorSelector(ZOR_FIDO_OperationState::matchedList(), weak_from_this());
    return true;
}

void ZOR_FIDO_Registration::onAuthenticatorSelectCompleted(bool accepted, int64_t index) {
    using Choice = ZOR_FIDO_OperationState::Choice;
    ZOR_FIDO_OperationState::setChosenIndex(Choice::Registration, accepted ? index : -1);
    ZOR_FIDO_OperationState::makeChoiceSemaphore(Choice::Registration)->signal();
}

}  // namespace fidoclient
