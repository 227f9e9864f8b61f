#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fido-authenticator/asm/AsmJson.h"
#include "platform/foundation/Base64.h"

// The face the ASM shows its caller: an operation made from the request JSON, one result
// delegate per operation, and exactly one answer per request through that delegate.
namespace fidoasm {

using platform::Bytes;

// What the caller of the ASM implements to receive the one answer of a request.
class ZOR_FIDO_ASMResultDelegate {
public:
    virtual ~ZOR_FIDO_ASMResultDelegate() = default;
    // The ASM response JSON bytes.
    virtual void onSucceeded(const Bytes& response) = 0;
    // ASM status (1 error, 2 access denied, 3 user cancelled) and the 32-bit detailed status.
    virtual void onFailed(int32_t statusCode, uint32_t vantrellStatusCode) = 0;
};

// One ASM request. GetInfo, GetRegistrations and Deregister answer before doOperation
// returns, on the calling thread; Register and Authenticate answer later, on the thread that
// ends user verification. The operation holds its delegate until it has answered.
class ZOR_FIDO_AsmOperation {
public:
    virtual ~ZOR_FIDO_AsmOperation() = default;

    void setDelegate(std::shared_ptr<ZOR_FIDO_ASMResultDelegate> delegate) {
        std::lock_guard<std::mutex> lock(delegateMutex_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ZOR_FIDO_ASMResultDelegate> delegate() const {
        std::lock_guard<std::mutex> lock(delegateMutex_);
        return delegate_;
    }

    virtual void doOperation(const Bytes& jsonData, const std::string& callerID) = 0;

    // Every failure answer of the ASM goes through here.
    void sendStatusCode(int16_t statusCode, uint32_t vantrellStatusCode) {
        if (auto target = delegate()) target->onFailed(statusCode, vantrellStatusCode);
    }

private:
    mutable std::mutex delegateMutex_;
    std::shared_ptr<ZOR_FIDO_ASMResultDelegate> delegate_;
};

// Makes the operation for a request's "requestType". The module installs the maker of its
// concrete operations at start-up; tests install a fake ASM the same way.
class ZOR_FIDO_AsmOperationFactory {
public:
    using Maker = std::function<std::shared_ptr<ZOR_FIDO_AsmOperation>(const std::string& requestType)>;

    static void setOperationMaker(Maker maker) {
        std::lock_guard<std::mutex> lock(slot().mutex);
        slot().maker = std::move(maker);
    }

    // None (logged) for no bytes, bytes that are no JSON object, or an object without
    // "requestType"; none without a log for a type the ASM does not know.
    static std::shared_ptr<ZOR_FIDO_AsmOperation> createFactory(const std::optional<Bytes>& jsonData) {
        if (!jsonData) {
            asmjson::log("ZOR_FIDO_AsmOperationFactory createFactory, jsondata is nil!");
            return nullptr;
        }
        std::optional<platform::Json> request = asmjson::parseObject(jsonData);
        if (!request) {
            asmjson::log("ZOR_FIDO_AsmOperationFactory createFactory, invalid jsondata");
            return nullptr;
        }
        std::optional<std::string> requestType = asmjson::text(*request, "requestType");
        if (!requestType) {
            asmjson::log("ZOR_FIDO_AsmOperationFactory createFactory, JSON parsing is failed");
            return nullptr;
        }
        static const char* const kKnown[] = {"GetInfo",          "Register",    "Authenticate", "Deregister",
                                             "GetRegistrations", "OpenSettings"};
        bool known = false;
        for (const char* name : kKnown) known = known || *requestType == name;
        if (!known) return nullptr;
        Maker maker;
        {
            std::lock_guard<std::mutex> lock(slot().mutex);
            maker = slot().maker;
        }
        return maker ? maker(*requestType) : nullptr;
    }

private:
    struct Slot {
        std::mutex mutex;
        Maker maker;
    };
    static Slot& slot() {
        static Slot instance;
        return instance;
    }
};

}  // namespace fidoasm
