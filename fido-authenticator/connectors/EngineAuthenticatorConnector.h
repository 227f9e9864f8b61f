#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "fido-authenticator/connectors/BiometricsManager.h"

namespace fidoasm {

// What the four engine connectors share: Register enrols a template bound to the AppID, key
// id and user name, Sign verifies against it, deregistration deletes it. The result arrives
// on the engine's callback thread (a refused start: on the caller's thread).
class EngineAuthenticatorConnector : public ZOR_FIDO_MetadataConnector, public OperationDelegate {
public:
    int32_t recognizeBiometric() override;
    bool deleteTemplate() override;
    std::optional<std::vector<std::string>> getAuthenticationIdList() override;
    void onOperationFinished(uint16_t result, const std::optional<std::vector<std::string>>& idList) override;

    const std::string& engineType() const { return type_; }
    std::shared_ptr<BiometricsOperator> pOperator() const { return operator_; }
    // The request handed to the engine wrapper: "keyId" (base64url without "="), "appId"
    // and, for Register, "userName" (base64url without "=" of the SHA-256 of the user name).
    platform::Json request(bool withUserName) const;

protected:
    EngineAuthenticatorConnector(int index, std::string type, std::string vendor, uint16_t highestStatus);
    // Makes the connector's operator; false when the engine has no module for the type.
    bool attachOperator();

private:
    const std::string type_;
    const std::string vendor_;
    const uint16_t highestStatus_;
    std::shared_ptr<BiometricsOperator> operator_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> idList_;
};

// Index 1, face.
class ZOR_FIDO_FaceAuthenticatorConnector : public EngineAuthenticatorConnector {
public:
    static std::shared_ptr<ZOR_FIDO_FaceAuthenticatorConnector> create();
    ZOR_FIDO_FaceAuthenticatorConnector() : EngineAuthenticatorConnector(1, "face", "quibron", 7) {}
};

// Index 2, voice.
class ZOR_FIDO_VoiceAuthenticatorConnector : public EngineAuthenticatorConnector {
public:
    static std::shared_ptr<ZOR_FIDO_VoiceAuthenticatorConnector> create();
    ZOR_FIDO_VoiceAuthenticatorConnector() : EngineAuthenticatorConnector(2, "voice", "quibron", 7) {}
};

// Index 3, face and voice together.
class ZOR_FIDO_FaceVoiceAuthenticatorConnector : public EngineAuthenticatorConnector {
public:
    static std::shared_ptr<ZOR_FIDO_FaceVoiceAuthenticatorConnector> create();
    ZOR_FIDO_FaceVoiceAuthenticatorConnector() : EngineAuthenticatorConnector(3, "faceandvoice", "quibron", 7) {}
};

// Index 5, face through the second face engine.
class ZOR_FIDO_FaceVeskAuthenticatorConnector : public EngineAuthenticatorConnector {
public:
    static std::shared_ptr<ZOR_FIDO_FaceVeskAuthenticatorConnector> create();
    ZOR_FIDO_FaceVeskAuthenticatorConnector() : EngineAuthenticatorConnector(5, "facevesk", "kvl", 5) {}
};

}  // namespace fidoasm
