/*
 * Connects the authenticator to the recognition engine: an operator made for the connector's type
 * starts enrolment, verification or deletion, and the engine's result number is translated for the
 * delegate. create() attaches the operator before handing a connector out. Results come back
 * through onOperationFinished, which stores the ids under mutex_ before it announces success.
 */
#include "fido-authenticator/connectors/EngineAuthenticatorConnector.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>

#include "fido-authenticator/tlv/Tags.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

namespace {

const char* const kEngineAuthenticatorConnectorTag = "EngineAuthenticatorConnector";
constexpr uint32_t kEngineFailure = 0x10130;

void logConnectorCode(uint32_t code) { platform::logError(kEngineAuthenticatorConnectorTag, occurredError(code)); }

// The code is logged even when no delegate is left to hear it.
void fail(ZOR_FIDO_AuthenticatorConnectorDelegate* target, int32_t status, uint32_t code) {
    logConnectorCode(code);
    if (target) target->authenticationFailed(status, code);
}

}  // namespace

// highestStatus is the largest result number this connector translates. It must not exceed 7, the
// last index of the table in onOperationFinished.
EngineAuthenticatorConnector::EngineAuthenticatorConnector(int index, std::string type, std::string vendor,
                                                           uint16_t highestStatus)
    : ZOR_FIDO_MetadataConnector(connectorMetadata(index)),
      type_(std::move(type)),
      vendor_(std::move(vendor)),
      highestStatus_(highestStatus) {}

bool EngineAuthenticatorConnector::attachOperator() {
    operator_ = BiometricsOperator::initWithType(type_);
    return operator_ != nullptr;
}

// Defines create() for one class. It is a member, so it may call the protected attachOperator, and
// make_shared is needed because recognizeBiometric calls shared_from_this(). A connector without
// an operator is dropped and null returned.
#define FIDOASM_ENGINE_CREATE(Class)                               \
    std::shared_ptr<Class> Class::create() {                       \
        auto connector = std::make_shared<Class>();                \
        return connector->attachOperator() ? connector : nullptr;  \
    }
FIDOASM_ENGINE_CREATE(ZOR_FIDO_FaceAuthenticatorConnector)
FIDOASM_ENGINE_CREATE(ZOR_FIDO_VoiceAuthenticatorConnector)
FIDOASM_ENGINE_CREATE(ZOR_FIDO_FaceVoiceAuthenticatorConnector)
FIDOASM_ENGINE_CREATE(ZOR_FIDO_FaceVeskAuthenticatorConnector)
#undef FIDOASM_ENGINE_CREATE

platform::Json EngineAuthenticatorConnector::request(bool withUserName) const {
    // A missing key id or AppID becomes an empty text, so both keys are present in every request.
    platform::Json extra{{"keyId", platform::base64UrlEncode(keyId().value_or(Bytes{}))},
                         {"appId", platform::textOf(appId().value_or(Bytes{}))}};
    if (withUserName) {
        extra["userName"] = platform::base64UrlEncode(platform::crypto::sha256(userName().value_or(Bytes{})));
    }
    return extra;
}

int32_t EngineAuthenticatorConnector::recognizeBiometric() {
    if (!operator_) {
        fail(delegate(), kUafStatusAccessDenied, kEngineFailure);
        return -1;
    }
    const uint16_t operation = operationType();
    if (operation != TagRegisterCmd::TAG && operation != TagSignCmd::TAG) return -1;
    // Passing the connector itself as the delegate shares its ownership, which keeps it alive
    // while the operation holds that pointer.
    auto self = std::static_pointer_cast<EngineAuthenticatorConnector>(shared_from_this());
    const bool started =
        operator_->operate(operation == TagRegisterCmd::TAG ? "enroll_for_register" : "verify_for_authenticate", type_,
                           vendor_, request(operation == TagRegisterCmd::TAG),
                           std::static_pointer_cast<OperationDelegate>(self));
    if (!started) fail(delegate(), kUafStatusAccessDenied, kEngineFailure);
    return -1;
}

// A failed deletion is only logged and the answer stays true, so the caller cannot tell the
// difference. No delegate is passed, so no result comes back to this connector.
bool EngineAuthenticatorConnector::deleteTemplate() {
    if (!operator_ || !operator_->operate("delete_template", type_, vendor_, request(false), nullptr)) {
        platform::logError(kEngineAuthenticatorConnectorTag, "Failed to delete template.");
    }
    return true;
}

std::optional<std::vector<std::string>> EngineAuthenticatorConnector::getAuthenticationIdList() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idList_;
}

void EngineAuthenticatorConnector::onOperationFinished(uint16_t result,
                                                       const std::optional<std::vector<std::string>>& idList) {
    ZOR_FIDO_AuthenticatorConnectorDelegate* target = delegate();
    if (result == 1) {
        {
            // Stored before the delegate is called, so it can already fetch the new ids from
            // inside the callback. A success without ids leaves an empty list rather than none;
            // failures keep the earlier list.
            std::lock_guard<std::mutex> lock(mutex_);
            idList_ = idList.value_or(std::vector<std::string>{});
        }
        if (target) target->authenticationSucceeded();
        return;
    }
    if (!target) return;
    struct Mapping {
        int32_t status;
        uint32_t code;
    };
    // Indexed by the result number: 0 gives 2 with 0x10002, and 2 gives 5 with 0x10003. Slot 1 is
    // a placeholder that keeps the positions right, since success has already returned. With a
    // limit of 5, result 6 gets the general failure although the table has an entry for it.
    static const Mapping kTable[] = {{2, 0x10002}, {0, 0},       {5, 0x10003}, {5, 0x10304},
                                     {5, 0x10302}, {5, 0x10080}, {5, 0x10305}, {5, 0x10309}};
    // A status the table does not know for this connector still ends the operation, once.
    if (result > highestStatus_) {
        fail(target, kUafStatusAccessDenied, kEngineFailure);
        return;
    }
    fail(target, kTable[result].status, kTable[result].code);
}

}  // namespace fidoasm
