#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "fido-authenticator/ui/TCDisplayViewController.h"
#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// What the ASM operation implements to receive the one answer of a command.
class ZOR_FIDO_AuthenticatorResultDelegate {
public:
    virtual ~ZOR_FIDO_AuthenticatorResultDelegate() = default;
    virtual void onSucceeded(const Bytes& response) = 0;
    virtual void onFailed(int32_t status, uint32_t vantrellStatusCode) = 0;
};

// Detailed codes of the authenticator layer.
inline constexpr uint32_t kAuthCancelled = 0x10003;
inline constexpr uint32_t kAuthKeyNotRemoved = 0x10005;
inline constexpr uint32_t kAuthEnclaveTimeout = 0x10014;
inline constexpr uint32_t kAuthNoKeyHandleList = 0x10103;
inline constexpr uint32_t kAuthNoConnector = 0x10120;
inline constexpr uint32_t kAuthNoKeyId = 0x10121;
inline constexpr uint32_t kAuthTokenMismatch = 0x10122;
inline constexpr uint32_t kAuthSeveralKeyHandles = 0x10123;
inline constexpr uint32_t kAuthSigningFailed = 0x10124;
inline constexpr uint32_t kAuthAccessTokenMismatch = 0x10125;
// Transaction content that is neither an image nor text, or no screen to show it on.
inline constexpr uint32_t kAuthContentNotShown = 0x10126;

// The embedded UAF authenticator: one per ASM operation, one command at a time. Results
// arrive through the delegate on the thread where user verification ended (GetInfo,
// Deregister, OpenSettings and a Sign with a user-verification token: before
// executeOperation returns). While a verification or a confirmation screen is pending the
// manager keeps itself alive.
class ZOR_FIDO_AuthenticatorManager : public ZOR_FIDO_AuthenticatorConnectorDelegate,
                                      public ZOR_FIDO_TransactionConfirmationDelegate,
                                      public std::enable_shared_from_this<ZOR_FIDO_AuthenticatorManager> {
public:
    static std::shared_ptr<ZOR_FIDO_AuthenticatorManager> create();

    // Not owned: the ASM operation outlives its command.
    void setDelegate(ZOR_FIDO_AuthenticatorResultDelegate* delegate) { delegate_ = delegate; }
    void executeOperation(const Bytes& command);

    void authenticationSucceeded() override;
    void authenticationFailed(int32_t status, uint32_t vantrellStatusCode) override;
    void onTransactionCompleted(bool accepted) override;

    uint32_t vantrellStatusCode() const { return vantrellStatusCode_; }
    const std::shared_ptr<ZOR_FIDO_AuthenticatorInterface>& authenticatorInterface() const { return connector_; }
    const std::optional<Bytes>& pubKey() const { return pubKey_; }

    // Tests: sees every command handed to any manager, before it runs.
    static void setCommandObserverForTesting(std::function<void(const Bytes&)> observer);

    // Removes the key pair and the key-handle item of a registration that cannot be used.
    static void removeKey(const Bytes& keyId);

    // Building blocks, public for the ASM and for tests.
    std::optional<Bytes> execute();
    Bytes makeGetInfoCmdResponse(uint16_t status);

private:
    ZOR_FIDO_AuthenticatorManager() = default;

    void fail(int32_t status, uint32_t code);
    void release();
    void removeRegisteringKey();

    std::optional<Bytes> makePreRegistrationData(const Bytes& command);
    std::optional<Bytes> makeRegAssertion(const Bytes& command);
    std::optional<Bytes> executeRegistration(const Bytes& command);
    Bytes makeRegisterCmdResponse(uint16_t status, const Bytes& assertion);
    bool checkVerification(const Bytes& command, uint16_t operation);
    bool isMultipleKeyHandle(const Bytes& command);
    Bytes makeKeyHandleList(const Bytes& command);
    std::optional<Bytes> executeAuthentication(const Bytes& command);
    std::optional<Bytes> makeAuthAssertion(const Bytes& command);
    std::optional<Bytes> makeSignCmdResponse(uint16_t status, const Bytes& assertion, bool isAssertion);
    void showTransactionData(const Bytes& content);
    std::optional<Bytes> executeDeregistration(const Bytes& command);
    Bytes signedItemWithExtension(const Bytes& items);

    ZOR_FIDO_AuthenticatorResultDelegate* delegate_ = nullptr;
    std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> connector_;
    Bytes command_;
    std::optional<Bytes> pubKey_;
    std::optional<Bytes> keyId_;
    std::optional<Bytes> exTxData_;
    uint32_t vantrellStatusCode_ = 0;

    // A key made for a registration that has not answered yet: removed when it fails.
    std::optional<Bytes> registeringKeyId_;
    // Key handles listed to the user after a verification in this operation: the only ones a
    // user-verification token may stand for.
    std::set<Bytes> listedKeyHandles_;
    std::shared_ptr<ZOR_FIDO_AuthenticatorManager> keepAlive_;
    std::shared_ptr<ZOR_FIDO_TCDisplayViewController> screen_;
};

}  // namespace fidoasm
