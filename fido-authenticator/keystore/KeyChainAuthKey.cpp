#include "fido-authenticator/keystore/KeyChainAuthKey.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "fido-authenticator/keystore/EnclaveKeyPair.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

namespace {

const char* const kAuthKeyTag = "KeyChainAuthKey";

std::atomic<double>& waitLimitSlot() {
    static std::atomic<double> limit{30.0};
    return limit;
}

// The one lock of the class: it guards every result slot and the time-out answer.
std::mutex& classLock() {
    static std::mutex lock;
    return lock;
}

struct Outcome {
    std::optional<Bytes> data;
    int32_t code = kKeyChainAuthKeySuccess;
};

struct Slot {
    Outcome outcome;
    bool stored = false;
    bool abandoned = false;
    platform::Semaphore done{0};
};

// Tells enclave work whether its caller has stopped waiting for it.
using Abandoned = std::function<bool()>;

// Runs the enclave work on the global queue and waits for it at most waitLimit() seconds.
// A block that ends after the caller gave up finishes its keychain work; its result is dropped.
// One hop per caller-visible step: the work does every enclave call of the step itself.
Outcome runBounded(std::function<Outcome(const Abandoned&)> work) {
    // An enclave that cannot stall needs no bound: the step runs on the caller's thread,
    // without two thread hand-overs per step.
    if (!platform::DeviceModel::shared().secureEnclaveMayStall()) return work([] { return false; });
    auto slot = std::make_shared<Slot>();
    platform::DispatchQueue::global().async([slot, work = std::move(work)]() {
        const Abandoned abandoned = [&slot] {
            std::lock_guard<std::mutex> lock(classLock());
            return slot->abandoned;
        };
        Outcome outcome = work(abandoned);
        {
            std::lock_guard<std::mutex> lock(classLock());
            if (!slot->abandoned) {
                slot->outcome = std::move(outcome);
                slot->stored = true;
            }
        }
        slot->done.signal();
    });
    if (!slot->done.wait(ZOR_FIDO_KeyChainAuthKey::waitLimit())) {
        std::lock_guard<std::mutex> lock(classLock());
        slot->abandoned = true;
        Outcome late = slot->outcome;
        late.code = kKeyChainAuthKeyTimeout;
        return late;
    }
    std::lock_guard<std::mutex> lock(classLock());
    return slot->outcome;
}

}  // namespace

double ZOR_FIDO_KeyChainAuthKey::waitLimit() { return waitLimitSlot().load(); }

void ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(double seconds) { waitLimitSlot().store(seconds); }

std::optional<Bytes> ZOR_FIDO_KeyChainAuthKey::generateKeyPair(const std::string& label, int32_t* errorCode) {
    Outcome outcome = runBounded([label](const Abandoned& abandoned) {
        Outcome result;
        // The pair replaces any under the label; a removal that did not answer in time stops
        // the generation before it starts.
        ZOR_FIDO_EnclaveKeyPair::removePrivateKey(label);
        if (abandoned()) {
            result.code = kKeyChainAuthKeyTimeout;
            return result;
        }
        if (!ZOR_FIDO_EnclaveKeyPair::generate(label)) {
            result.code = kKeyChainAuthKeyFailure;
            return result;
        }
        result.data = getPublicKey(label);
        return result;
    });
    if (outcome.code == kKeyChainAuthKeyTimeout && errorCode) *errorCode = kKeyChainAuthKeyTimeout;
    return outcome.data;
}

std::optional<Bytes> ZOR_FIDO_KeyChainAuthKey::signData(const std::string& label, const Bytes& data,
                                                        int32_t* errorCode) {
    Outcome outcome = runBounded([label, data](const Abandoned&) {
        Outcome result;
        platform::OSStatus status = platform::errSecSuccess;
        const char* step = "";
        result.data = ZOR_FIDO_EnclaveKeyPair::sign(label, data, &status, &step);
        if (!result.data) {
            platform::logError(kAuthKeyTag, std::string("### [") + step + "] failed. : " + std::to_string(status));
            result.code = kKeyChainAuthKeyFailure;
        }
        return result;
    });
    if (errorCode) *errorCode = outcome.data ? kKeyChainAuthKeySuccess : outcome.code;
    return outcome.data;
}

int32_t ZOR_FIDO_KeyChainAuthKey::removePrivateKey(const std::string& label) {
    return runBounded([label](const Abandoned&) {
               Outcome result;
               result.code = ZOR_FIDO_EnclaveKeyPair::removePrivateKey(label) ? kKeyChainAuthKeySuccess
                                                                              : kKeyChainAuthKeyFailure;
               return result;
           })
        .code;
}

int32_t ZOR_FIDO_KeyChainAuthKey::removePublicKey(const std::string& label) {
    return runBounded([label](const Abandoned&) {
               Outcome result;
               result.code = ZOR_FIDO_EnclaveKeyPair::removePublicKey(label) ? kKeyChainAuthKeySuccess
                                                                             : kKeyChainAuthKeyFailure;
               return result;
           })
        .code;
}

std::optional<Bytes> ZOR_FIDO_KeyChainAuthKey::getPublicKey(const std::string& label) {
    return ZOR_FIDO_EnclaveKeyPair::publicKey(label);
}

std::optional<Bytes> ZOR_FIDO_KeyChainAuthKey::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

}  // namespace fidoasm
