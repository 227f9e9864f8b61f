/*
 * Provides the delegate and the fixture with which the ASM operation tests send requests and
 * collect answers. A test builds a request as JSON, the fixture lets the factory choose the
 * operation and runs it, and the delegate records each success or failure under a lock. Some
 * operations answer before doOperation returns and others later, so a test either reads the
 * delegate at once or waits on it first. The request builders and the access token helper keep the
 * inputs equal between tests.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fido-authenticator/asm/AsmDatabase.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/tests/AuthenticatorTestSupport.h"
#include "platform/foundation/Json.h"

namespace fidoasm::testing {

// The one answer of an ASM operation.
class RecordingAsmDelegate : public ZOR_FIDO_ASMResultDelegate {
public:
    // May run on a thread other than the test's, so the list changes under the lock and waiters
    // are woken to count again.
    void onSucceeded(const Bytes& response) override {
        std::lock_guard<std::mutex> lock(mutex_);
        responses.push_back(platform::textOf(response));
        cv_.notify_all();
    }
    void onFailed(int32_t status, uint32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        failures.push_back({status, code});
        cv_.notify_all();
    }
    // Counts successes and failures together, so a test can show that an operation answered once
    // and not twice.
    size_t answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return responses.size() + failures.size();
    }
    // Returns true at once if enough answers are already in, so one given before this call is not
    // missed. Returns false after 90 seconds without them.
    bool wait(size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(90), [&] { return responses.size() + failures.size() >= count; });
    }
    // at() throws when there is no such success, for example after a failure.
    platform::Json json(size_t at = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        return platform::Json::parse(responses.at(at));
    }
    // Tests read these two lists directly and without the lock, so they should do so once wait()
    // or answers() has shown the answer, or when the operation answers inside doOperation.
    std::vector<std::string> responses;
    std::vector<std::pair<int32_t, uint32_t>> failures;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class AsmOperationTest : public AuthenticatorTest {
protected:
    void SetUp() override {
        AuthenticatorTest::SetUp();
        installAsmOperations();
    }
    void TearDown() override {
        // The maker is static and would outlast this test, so it is cleared before the base
        // fixture is taken down.
        ZOR_FIDO_AsmOperationFactory::setOperationMaker(nullptr);
        AuthenticatorTest::TearDown();
    }
    // Runs one request through the factory; the delegate holds the answer.
    std::shared_ptr<ZOR_FIDO_AsmOperation> request(const platform::Json& json, std::shared_ptr<RecordingAsmDelegate> delegate,
                                                   const std::string& callerId = "caller") {
        const Bytes bytes = platform::bytesOf(json.dump());
        auto operation = ZOR_FIDO_AsmOperationFactory::createFactory(bytes);
        // With no operation the delegate gets no answer, so waiting on it would run into the
        // timeout.
        if (!operation) return nullptr;
        // Must come before doOperation, which may already give the answer.
        operation->setDelegate(delegate);
        operation->doOperation(bytes, callerId);
        return operation;
    }
    // attestationType 15880 is 0x3E08 and reaches the register command as the bytes 08 3E.
    static platform::Json registerRequest(int index, const std::string& appId, const std::string& userName,
                                          platform::Json exts = platform::Json()) {
        platform::Json json = {{"requestType", "Register"},
                               {"asmVersion", {{"major", 1}, {"minor", 0}}},
                               {"authenticatorIndex", index},
                               {"args",
                                {{"appID", appId},
                                 {"username", userName},
                                 {"finalChallenge", "challenge-text"},
                                 {"attestationType", 15880}}}};
        // A null Json leaves the key out of the request, while Json::array() would send an empty
        // list.
        if (!exts.is_null()) json["exts"] = exts;
        return json;
    }
    // The transaction goes inside args, while exts stands beside args. An empty keyIDs array asks
    // for the registrations of the app without naming a key.
    static platform::Json authenticateRequest(int index, const std::string& appId, platform::Json keyIDs,
                                              platform::Json transaction = platform::Json(),
                                              platform::Json exts = platform::Json()) {
        platform::Json args = {{"appID", appId}, {"finalChallenge", "auth-challenge"}, {"keyIDs", keyIDs}};
        if (!transaction.is_null()) args["transaction"] = transaction;
        platform::Json json = {{"requestType", "Authenticate"},
                               {"asmVersion", {{"major", 1}, {"minor", 0}}},
                               {"authenticatorIndex", index},
                               {"args", args}};
        if (!exts.is_null()) json["exts"] = exts;
        return json;
    }
    static platform::Json deregisterRequest(int index, const std::string& appId, const std::string& keyId) {
        return {{"requestType", "Deregister"},
                {"asmVersion", {{"major", 1}, {"minor", 0}}},
                {"authenticatorIndex", index},
                {"args", {{"appID", appId}, {"keyID", keyId}}}};
    }
    // The KHAccessToken the ASM computes for an app and caller.
    static Bytes accessTokenFor(const std::string& appId, const std::string& callerId = "caller") {
        // Uses the same token and persona id as the operations, making the token if there is none
        // yet. A key registered directly with this value is therefore accepted when the same app
        // and caller deregister it.
        return *ZOR_FIDO_KHAccessTokenManager::getKHAccessToken(appId, ZOR_FIDO_AsmTokenManager().getAsmToken(),
                                                                ZOR_FIDO_KHAccessTokenManager::personaId(), callerId);
    }
};

}  // namespace fidoasm::testing
