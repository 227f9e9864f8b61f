/*
 * Puts the simulated device in a known state around each key-store test and lets a test stall
 * secure-enclave work. The fixture resets the device model and reloads the keychain before and
 * after the test body, and its static helpers query the keychain directly, past the classes under
 * test. The gate places a hook in the shared device model and shares mutex-guarded state with it,
 * so a test can start an operation, see it held, open the gate and wait for the work to pass.
 */
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "platform/crypto/Crypto.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/testing/PlatformTest.h"

namespace fidoasm::testing {

// Fresh device for each test: default device model, the test's own keychain, 30 s enclave
// limit restored afterwards.
class KeyStoreTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
    }
    void TearDown() override {
        platform::DeviceModel::resetForTesting();
        // A random hook may refer to locals of the test body, so it must not outlive the test.
        platform::crypto::setRandomHookForTesting(nullptr);
        ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(30.0);
        platform::Keychain::reloadForTesting();
        PlatformTest::TearDown();
    }

    static void useSystemVersion(const std::string& version) {
        platform::DeviceModel::shared().setSystemVersion(version);
    }

    // The stored key handle of a key id, read without moving its counter.
    static std::optional<Bytes> storedHandle(const Bytes& keyId) {
        platform::SecAttributes query;
        query.secClass = platform::SecClass::Key;
        query.applicationTag = keyId;
        query.keyClass = platform::SecAttrKeyClass::Private;
        query.keyType = platform::SecAttrKeyType::EC;
        query.returnData = true;
        platform::SecItemResult found;
        if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) return std::nullopt;
        return found.data;
    }

    // Overrides the match limit on a copy of the query. A query that fails for whatever reason
    // counts as 0, just like one that finds nothing.
    static size_t countKeys(const platform::SecAttributes& query) {
        std::vector<platform::SecItemResult> results;
        platform::SecAttributes all = query;
        all.matchLimit = platform::SecMatchLimit::All;
        if (platform::SecItemCopyMatching(all, &results) != platform::errSecSuccess) return 0;
        return results.size();
    }
};

// Holds secure-enclave work of one step until opened: the enclave "takes too long".
class EnclaveGate {
public:
    explicit EnclaveGate(std::string step) : state_(std::make_shared<State>()) {
        // The hook owns a share of the state, so work still inside it stays valid after the gate
        // object is gone.
        platform::DeviceModel::shared().setSecureEnclaveHook([state = state_, step](std::string_view current) {
            if (current != step) return;
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->held;
            // Waiting releases the mutex, so the test can still call held() and open() meanwhile.
            state->cv.wait(lock, [&] { return state->open; });
            ++state->passed;
        });
    }
    ~EnclaveGate() {
        // Opening comes first; otherwise held work would block forever once the gate is gone.
        open();
        platform::DeviceModel::shared().setSecureEnclaveHook(nullptr);
    }
    void open() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->cv.notify_all();
    }
    int held() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->held;
    }
    int passed() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->passed;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        int held = 0;
        int passed = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace fidoasm::testing
