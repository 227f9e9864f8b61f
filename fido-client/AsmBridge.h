#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmOperationInterface.h"
#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Dispatch.h"

// Between the client operations and the ASM: hands ASM requests over, receives their
// results, collects the assertions of one UAF operation and writes its answer.
namespace fidoclient {

using platform::Bytes;

inline constexpr const char kClientVendor[] = "Halvik KVL";

class ZOR_FIDO_AsmOperations : public fidoasm::ZOR_FIDO_ASMResultDelegate,
                               public std::enable_shared_from_this<ZOR_FIDO_AsmOperations> {
public:
    static ZOR_FIDO_AsmOperations& getInstance();

    // Each answers whether the request was handed to the ASM; a request that was not has
    // already been answered with its failure.
    bool newGetInfo();
    bool newRegister(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request);
    bool newAuthenticate(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request);
    bool newDeregistrate(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request);

    void onSucceeded(const Bytes& response) override;
    // Also ends the operation for the bridge's own failures. Error code 3 for a user
    // cancel (ASM status 3), 255 otherwise; silent in next-policy mode.
    void onFailed(int32_t statusCode, uint32_t vantrellStatusCode) override;

    void AsmRegister(fidoasm::ZOR_FIDO_AsmResponse& response, const Bytes& requestOut);
    void AsmAuthenticate(fidoasm::ZOR_FIDO_AsmResponse& response, const Bytes& requestOut);

    std::vector<std::shared_ptr<ZOR_FIDO_Message>> assertions() const;
    void setAssertions(std::vector<std::shared_ptr<ZOR_FIDO_Message>> assertions);
    // Set by the deregistration while further Deregister results of the operation follow.
    bool mIsContinued() const { return mIsContinued_.load(); }
    void setMIsContinued(bool value) { mIsContinued_.store(value); }
    // Set by registration and authentication before a request after which they wait; the
    // bridge signals it when the ASM has answered that request.
    std::shared_ptr<platform::Semaphore> opSema() const;
    void setOpSema(std::shared_ptr<platform::Semaphore> semaphore);

    // How many answers the bridge has posted since the process started. A deregistration
    // compares it around each request: while further results follow, only a failure posts.
    uint64_t answersPosted() const { return answersPosted_.load(); }

    // The final challenge of the running registration or authentication.
    static std::optional<std::string> currentFinalChallenge();

    // "+", "/", "=" and "&" escaped on top of the URL escaping; "" for no text.
    static std::string rawurlencode(const std::optional<std::string>& text);

    // Hands one serialised request to the ASM with the bridge as result delegate and keeps the
    // operation until the next request of the same kind. False (after the failure answer)
    // when the request cannot be written or the ASM has no operation for it.
    bool execute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request, const std::string& kind);

    // A fresh instance with no assertions, no semaphore and no kept operations.
    static void resetForTesting();

private:
    void post(const platform::Json& document);
    // Takes the collected assertions out, leaving none behind.
    std::vector<std::shared_ptr<ZOR_FIDO_Message>> takeAssertions();
    // Appends the assertion, signals a waiting operation and, after the last request, writes
    // the UAF response of the operation.
    void collect(std::shared_ptr<ZOR_FIDO_Message> assertion, bool registration);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ZOR_FIDO_Message>> assertions_;
    std::atomic<bool> mIsContinued_{false};
    std::atomic<uint64_t> answersPosted_{0};
    std::shared_ptr<platform::Semaphore> opSema_;
    std::map<std::string, std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation>> operations_;
};

// The request classes. Each hands its request to the ASM through the bridge.
class ZOR_FIDO_UafAsmOperation {
public:
    virtual ~ZOR_FIDO_UafAsmOperation() = default;
    virtual bool Regexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>&) { return false; }
    virtual bool Authexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>&) { return false; }
    virtual bool Deregiexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>&) { return false; }
    virtual bool GetInfoexecute() { return false; }
};

class ZOR_FIDO_GetInfo : public ZOR_FIDO_UafAsmOperation {
public:
    bool GetInfoexecute() override;
};

class ZOR_FIDO_Register : public ZOR_FIDO_UafAsmOperation {
public:
    bool Regexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) override;
};

class ZOR_FIDO_Authenticate : public ZOR_FIDO_UafAsmOperation {
public:
    bool Authexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) override;
};

class ZOR_FIDO_Deregister : public ZOR_FIDO_UafAsmOperation {
public:
    bool Deregiexecute(const std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest>& request) override;
};

}  // namespace fidoclient
