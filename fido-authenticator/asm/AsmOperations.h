#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmOperationInterface.h"
#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-authenticator/asm/AsmValues.h"
#include "fido-authenticator/authenticator/AuthenticatorManager.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "fido-authenticator/ui/UserSelectorViewController.h"

namespace fidoasm {

// ASM detailed codes.
inline constexpr uint32_t kAsmUserCancelled = 0x20003;
inline constexpr uint32_t kAsmNoAccessToken = 0x20100;
inline constexpr uint32_t kAsmNoKeyHandle = 0x20102;
inline constexpr uint32_t kAsmNoUserList = 0x20103;
inline constexpr uint32_t kAsmQueryFailed = 0x20111;
inline constexpr uint32_t kAsmDeleteFailed = 0x20112;
inline constexpr uint32_t kAsmNoArgs = 0x20203;
inline constexpr uint32_t kAsmUnreadable = 0x20230;
inline constexpr uint32_t kAsmStoreFailed = 20;
// No key window to show the user list on.
inline constexpr uint32_t kAsmNoScreen = 0x20004;

// What every operation that talks to the authenticator shares: a new command processor per
// command, the answer's status, and the operation's failure mapping. While a command is out
// the operation keeps itself alive.
class ZOR_FIDO_AsmCommandOperation : public ZOR_FIDO_AsmOperation,
                                     public ZOR_FIDO_AuthenticatorResultDelegate,
                                     public std::enable_shared_from_this<ZOR_FIDO_AsmCommandOperation> {
public:
    const std::shared_ptr<ZOR_FIDO_AuthenticatorManager>& authenticator() const { return authenticator_; }

    void onFailed(int32_t status, uint32_t vantrellStatusCode) override;

protected:
    // Authenticator status -> ASM status.
    virtual int16_t mapStatus(int32_t status) const = 0;
    void newAuthenticator();
    void send(const Bytes& command);
    // The value of the response item (a view into the response: valid while it lives), its
    // status, and the detailed code it may carry.
    struct Answer {
        ByteView value;
        uint16_t status = 0;
        uint32_t code = 0;
    };
    static std::optional<Answer> readAnswer(const Bytes& response, uint16_t tag);
    void answer(const std::optional<Bytes>& json);
    void fail(int16_t asmStatus, uint32_t code);
    void finish();
    static void logCode(uint32_t code);
    // The ASM token and the KHAccessToken for the request; none (answered 0x20100) when any
    // part is missing.
    std::optional<Bytes> accessToken(const std::optional<std::string>& appId, const std::string& callerId);
    // The request's arguments of the operation's kind, with a fresh authenticator; none
    // (answered) when the request cannot be read or carries other arguments.
    template <class Arguments>
    std::shared_ptr<Arguments> readArguments(const Bytes& jsonData, ZOR_FIDO_AsmRequest& request) {
        if (!request.fromJson(jsonData)) {
            logCode(kAsmUnreadable);
            fail(1, kAsmUnreadable);
            return nullptr;
        }
        newAuthenticator();
        auto args = std::dynamic_pointer_cast<Arguments>(request.args());
        if (!args) {
            logCode(kAsmNoArgs);
            fail(1, kAsmNoArgs);
        }
        return args;
    }

    std::shared_ptr<ZOR_FIDO_AuthenticatorManager> authenticator_;
    std::shared_ptr<ZOR_FIDO_AsmCommandOperation> keepAlive_;
};

class ZOR_FIDO_AsmGetInfo : public ZOR_FIDO_AsmCommandOperation {
public:
    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes& response) override;
    // The authenticators of a GetInfo answer value; items with a short index, metadata or
    // PNG characteristics are skipped.
    static std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>> readAuthenticators(ByteView answerValue);

protected:
    int16_t mapStatus(int32_t) const override { return 1; }
};

class ZOR_FIDO_AsmDeregister : public ZOR_FIDO_AsmCommandOperation {
public:
    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes& response) override;

protected:
    int16_t mapStatus(int32_t status) const override;
};

class ZOR_FIDO_AsmGetRegistration : public ZOR_FIDO_AsmCommandOperation {
public:
    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes&) override {}
    void onFailed(int32_t, uint32_t) override {}

protected:
    int16_t mapStatus(int32_t) const override { return 1; }
};

class ZOR_FIDO_AsmOpenSettings : public ZOR_FIDO_AsmCommandOperation {
public:
    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes& response) override;
    void onFailed(int32_t, uint32_t) override {}

protected:
    int16_t mapStatus(int32_t) const override { return 1; }
};

class ZOR_FIDO_AsmRegister : public ZOR_FIDO_AsmCommandOperation {
public:
    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes& response) override;

protected:
    int16_t mapStatus(int32_t status) const override;

private:
    uint8_t authenticatorIndex_ = 0;
    std::string callerID_;
    std::string appID_;
};

class ZOR_FIDO_AsmAuthenticate : public ZOR_FIDO_AsmCommandOperation, public ZOR_FIDO_UserSelectorDelegate {
public:
    using UserList = ZOR_FIDO_UserSelectorViewController::UserList;

    void doOperation(const Bytes& jsonData, const std::string& callerID) override;
    void onSucceeded(const Bytes& response) override;
    void onUserSelectCompleted(const std::optional<std::string>& userName,
                               const std::optional<Bytes>& keyHandle) override;
    // Completes the Sign command after the given leading items and sends it.
    void excuteAuthTlvCmd(Bytes items);
    // User name -> key handle, the newest registration of each name; none when the lists do
    // not line up or nothing is left.
    static std::optional<UserList> makeUserList(const std::vector<Bytes>& items, const std::vector<int64_t>& stamps);

    const std::shared_ptr<ZOR_FIDO_UserSelectorViewController>& viewController() const { return viewController_; }

protected:
    int16_t mapStatus(int32_t status) const override;

private:
    void sendChoice(const std::string& userName, const Bytes& keyHandle);
    void showUserList(UserList list);

    uint8_t authenticatorIndex_ = 0;
    std::string appID_;
    std::string callerID_;
    std::string finalChallenge_;
    std::vector<std::shared_ptr<ZOR_FIDO_Transaction>> transaction_;
    std::shared_ptr<ZOR_FIDO_UserSelectorViewController> viewController_;
};

// Makes the operation of a request type; none for types the ASM does not serve.
std::shared_ptr<ZOR_FIDO_AsmOperation> makeAsmOperation(const std::string& requestType);
// Installs makeAsmOperation behind the operation factory.
void installAsmOperations();

}  // namespace fidoasm
