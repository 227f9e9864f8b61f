/*
 * Takes a registration request from its start to the Register commands for the authenticators of
 * one matched group. The request is kept in the shared operation state, from which the background
 * step and the ASM step read it back. The background step prepares the matched groups and the
 * final challenge, obtains a choice of group and sends the commands. A selector's answer comes in
 * separately through onAuthenticatorSelectCompleted.
 */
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
    // The captured pointer keeps the operation alive until the background work is done. It
    // requires that the object is already owned by a shared_ptr; otherwise shared_from_this
    // throws.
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

    auto chosen = chooseGroup(
        prepared->groups.size(), ZOR_FIDO_OperationState::Choice::Registration, [this] { showAuthenticatorSelector(); },
        [this](bool answered) { closeSelector(viewController, answered); });
    // Without a chosen group no Register command is sent.
    if (chosen) processSelectedAuthenticators(*chosen, working);
}

bool ZOR_FIDO_Registration::processSelectedAuthenticators(int64_t index, const Json& working) {
    return executeASMOperations(index, working);
}

bool ZOR_FIDO_Registration::executeASMOperations(int64_t index, const Json& working) {
    logFido("executeASMOperations");
    auto request = ZOR_FIDO_OperationState::registrationRequest();
    auto frame = asmRequestFrame(index, request ? request->header() : nullptr, working);
    if (!frame) return true;
    requestEachAuthenticator(frame->group, [&](const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info) {
        // The attestation type is looked up per authenticator, so each command carries what its
        // own match recorded. The cast turns the stored int16_t back into the unsigned 16-bit
        // form; 0x3E07 stays 0x3E07.
        auto args = fidoasm::ZOR_FIDO_RegisterInBuilder::builder(
            frame->appID, request ? request->username() : std::nullopt, frame->finalChallenge,
            static_cast<uint16_t>(frame->group->getAttestationType(*info)));
        ZOR_FIDO_AsmOperations::getInstance().newRegister(fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Register", frame->header ? frame->header->upv() : nullptr, info->authenticatorIndex(), args, frame->exts,
            frame->callerId));
    });
    return true;
}

bool ZOR_FIDO_Registration::showAuthenticatorSelector() {
    // The selector receives a weak reference, so holding it does not prolong the operation's life.
    viewController = presentAuthenticatorSelector(ZOR_FIDO_OperationState::matchedList(), weak_from_this());
    return true;
}

void ZOR_FIDO_Registration::onAuthenticatorSelectCompleted(bool accepted, int64_t index) {
    noteGroupChoice(ZOR_FIDO_OperationState::Choice::Registration, accepted, index);
}

}  // namespace fidoclient
