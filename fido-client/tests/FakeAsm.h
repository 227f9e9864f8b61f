/*
 * Replaces the ASM for tests of the client and provides the fixture that uses it. Once installed,
 * the fake hands out an operation for each request type it does not refuse; starting that
 * operation brings its JSON back to the fake, which records it and either answers through the
 * operation's delegate or keeps it pending. For a pending request the test first waits for its
 * arrival and then answers it by its number. The factory hook and the operations hold plain
 * pointers to the fake, so it must be uninstalled before it is destroyed and must outlive the
 * operations in use.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmOperationInterface.h"
#include "fido-client/AsmBridge.h"
#include "fido-client/OperationBase.h"
#include "fido-client/TrustedFacets.h"
#include "fido-client/UafJson.h"
#include "fido-client/tests/FidoClientTestSupport.h"

namespace fidoclient::testing {

// An ASM behind the operation factory that answers in the ASM's JSON. GetInfo,
// GetRegistrations and Deregister answer before doOperation returns, as the module does;
// Register and Authenticate wait until the test answers them (from the test thread, standing
// in for the thread that ends user verification).
class FakeAsm {
public:
    // Holds the operation as well as its parsed JSON, so a recorded operation stays alive as long
    // as the record. Text that does not parse as an object is recorded as an empty object with an
    // empty type.
    struct Request {
        std::string requestType;
        Json json;
        std::string callerId;
        std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation> operation;
    };

    // GetInfo: the "Authenticators" entries, or a raw body, or silence, or a failure.
    Json authenticators = Json::array();
    // Sent as it stands, so a test can supply a malformed document; the authenticators, status and
    // detail are then ignored.
    std::optional<std::string> getInfoBody;
    // Silence wins over a failure, and a failure wins over either kind of body. These settings are
    // read without the lock, so set them before the request is sent.
    bool getInfoSilent = false;
    std::optional<std::pair<int32_t, uint32_t>> getInfoFailure;
    int16_t getInfoStatus = 0;
    uint32_t getInfoDetail = 0;
    // GetRegistrations: per authenticator index, the "appRegs" list.
    std::map<int, Json> appRegs;
    // Deregister answers {"statusCode": deregisterStatus, "vantrellStatusCode": deregisterDetail}.
    int16_t deregisterStatus = 0;
    uint32_t deregisterDetail = 0;
    // Request types the factory has no operation for.
    std::vector<std::string> refused;

    // The maker is global and captures this object, so uninstall() must run before the fake goes
    // away.
    void install() {
        fidoasm::ZOR_FIDO_AsmOperationFactory::setOperationMaker(
            [this](const std::string& type) -> std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation> {
                for (const auto& name : refused) {
                    // A refused type yields no operation, so nothing reaches handle() and
                    // requests() does not show it.
                    if (name == type) return nullptr;
                }
                return std::make_shared<Operation>(this);
            });
    }
    static void uninstall() { fidoasm::ZOR_FIDO_AsmOperationFactory::setOperationMaker(nullptr); }

    // An empty type selects all requests. The result is a copy, so it does not change when more
    // arrive.
    std::vector<Request> requests(const std::string& type = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Request> out;
        for (const auto& request : requests_) {
            if (type.empty() || request.requestType == type) out.push_back(request);
        }
        return out;
    }
    size_t count(const std::string& type) { return requests(type).size(); }
    // Counts arrivals, not open requests: answering one does not remove it.
    size_t pendingCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size();
    }

    // Waits (real time, bounded) until n Register/Authenticate requests have arrived.
    bool waitForPending(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers requests that arrived before the wait began as well as spurious
        // wake-ups. The result is false if the time runs out first.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return pending_.size() >= n; });
    }
    // Answers the pending request number k (arrival order) with an assertion, or a failure.
    void succeed(size_t k, const std::string& assertion, const std::string& scheme = "UAFV1TLV", Json exts = nullptr) {
        Json data{{"assertion", assertion}, {"assertionScheme", scheme}};
        Json response{{"statusCode", 0}, {"responseData", data}};
        // Without extensions the key is left out altogether instead of being sent as null.
        if (!exts.is_null()) response["exts"] = exts;
        response["vantrellStatusCode"] = 0;
        answerPending(k, platform::json::compact(response));
    }
    // Sends any body, including one that is no valid answer. If k has not arrived or has no
    // delegate, nothing happens and nothing is reported, so call waitForPending(k + 1) first.
    void answerPending(size_t k, const std::string& body) {
        // The lock is released again before the delegate is called. The callback may start another
        // request, which enters handle() and takes the same non-recursive mutex.
        auto delegate = pendingDelegate(k);
        if (delegate) delegate->onSucceeded(platform::bytesOf(body));
    }
    void fail(size_t k, int32_t status, uint32_t detail) {
        auto delegate = pendingDelegate(k);
        if (delegate) delegate->onFailed(status, detail);
    }

private:
    // Must be owned by a shared_ptr, as the maker ensures with make_shared; otherwise
    // shared_from_this() throws.
    class Operation : public fidoasm::ZOR_FIDO_AsmOperation, public std::enable_shared_from_this<Operation> {
    public:
        explicit Operation(FakeAsm* owner) : owner_(owner) {}
        void doOperation(const Bytes& jsonData, const std::string& callerID) override {
            owner_->handle(shared_from_this(), jsonData, callerID);
        }

    private:
        FakeAsm* owner_;
    };

    std::shared_ptr<fidoasm::ZOR_FIDO_ASMResultDelegate> pendingDelegate(size_t k) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (k >= pending_.size()) return nullptr;
        // The delegate is read when the answer is given, not when the request arrived.
        return pending_[k]->delegate();
    }

    void handle(std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation> operation, const Bytes& jsonData,
                const std::string& callerId) {
        Json request = platform::json::parseObject(platform::textOf(jsonData)).value_or(Json::object());
        std::string type = request.value("requestType", "");
        {
            // The request is recorded before any answer goes out, so a callback already finds it
            // in requests(). The block ends the lock before the delegates run, because their
            // callbacks may come back here.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({type, request, callerId, operation});
            if (type == "Register" || type == "Authenticate") pending_.push_back(operation);
        }
        changed_.notify_all();
        auto delegate = operation->delegate();
        // Without a delegate the request stays recorded but gets no answer.
        if (!delegate) return;
        if (type == "GetInfo") {
            if (getInfoSilent) return;
            if (getInfoFailure) return delegate->onFailed(getInfoFailure->first, getInfoFailure->second);
            std::string body = getInfoBody.value_or(platform::json::compact(
                Json{{"statusCode", getInfoStatus},
                     {"responseData", Json{{"Authenticators", authenticators}}},
                     {"vantrellStatusCode", getInfoDetail}}));
            delegate->onSucceeded(platform::bytesOf(body));
        } else if (type == "GetRegistrations") {
            // A request without an index is treated as index 0, and an index missing from the
            // table gets an empty list, not a failure. Register and Authenticate match no branch
            // here and so remain unanswered.
            int index = request.value("authenticatorIndex", 0);
            Json regs = appRegs.count(index) ? appRegs[index] : Json::array();
            delegate->onSucceeded(platform::bytesOf(platform::json::compact(
                Json{{"statusCode", 0}, {"responseData", Json{{"appRegs", regs}}}, {"vantrellStatusCode", 0}})));
        } else if (type == "Deregister") {
            delegate->onSucceeded(platform::bytesOf(platform::json::compact(
                Json{{"statusCode", deregisterStatus}, {"vantrellStatusCode", deregisterDetail}})));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    // Entries are never removed, so k keeps naming the same request after earlier ones are
    // answered. After one answered request, wait for 2 to catch the next.
    std::vector<std::shared_ptr<fidoasm::ZOR_FIDO_AsmOperation>> pending_;
};

// One authenticator entry of a GetInfo answer.
inline Json authenticatorJson(int index, const std::string& aaid, Json extra = Json::object()) {
    Json entry{{"authenticatorIndex", index},
               {"asmVersions", Json::array({Json{{"major", 1}, {"minor", 0}}})},
               {"isUserEnrolled", true},
               {"hasSettings", false},
               {"aaid", aaid},
               {"assertionScheme", "UAFV1TLV"},
               {"authenticationAlgorithm", 1},
               {"attestationTypes", Json::array({0x3E07})},
               {"userVerification", 2},
               {"keyProtection", 2},
               {"matcherProtection", 2},
               {"attachmentHint", 1},
               {"isSecondFactorOnly", false},
               {"isRoamingAuthenticator", false},
               {"supportedExtensionIDs", Json::array()},
               {"tcDisplay", 0}};
    // Replaces whole top-level values: an extra of {"asmVersions": [...]} supplants the default
    // array and is not merged into it. Unknown keys are added.
    entry.update(extra);
    return entry;
}

// Passes the same entry through the production builder, so tests get the object that the client
// would make from a GetInfo answer.
inline std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> authenticator(int index, const std::string& aaid,
                                                                 Json extra = Json::object()) {
    return fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(authenticatorJson(index, aaid, extra));
}

// The client fixture plus a fresh ASM fake, bridge, operation state and facet cache, and a
// request in progress whose answers the test can open.
class FidoCoreTest : public FidoClientTest {
protected:
    // Has the full "ios:bundle-id:" prefix, which the facet filter requires; an id without it
    // would be dropped from a list.
    static constexpr const char* kCaller = "ios:bundle-id:com.halvik.velmora";
    static constexpr const char* kXSuccess = "pemblo://x-callback-url/UAF_OPERATION_RESULT";

    // The fake is installed after the resets, so none of them can remove its hook.
    void SetUp() override {
        FidoClientTest::SetUp();
        ZOR_FIDO_OperationState::resetForTesting();
        ZOR_FIDO_AsmOperations::resetForTesting();
        ZOR_FIDO_UafTrustedFacetAgent::resetForTesting();
        asm_.install();
    }
    // The hook goes first because it points into this fixture, and the base teardown runs last.
    void TearDown() override {
        FakeAsm::uninstall();
        ZOR_FIDO_OperationState::resetForTesting();
        ZOR_FIDO_AsmOperations::resetForTesting();
        ZOR_FIDO_UafTrustedFacetAgent::resetForTesting();
        FidoClientTest::TearDown();
    }

    // A taken request: slots filled, client busy, the answer key known to the opener.
    void beginRequest(const std::string& state, const std::optional<std::string>& op = std::nullopt) {
        // The key is kept here as well as in the request, so that answerDocument() can open the
        // answer later.
        key_ = ZOR_FIDO_SeckeyManager::generateRandomNumber();
        ZOR_FIDO_ClientState::setCurrentRequest({std::string(kXSuccess), state, key_, std::string(kCaller)});
        ZOR_FIDO_ReturnCallback::sharedObject().setIsProcessing(true);
        // Without an op the client is busy but this call sets no request item. With one, the item
        // has major version 1 and a fixed app id.
        if (op) {
            auto item = std::make_shared<ZOR_FIDO_UafRequestDataItem>();
            ZOR_FIDO_UafRequestDataItem::Fields fields;
            fields.major = 1;
            fields.op = op;
            fields.appID = "https://rp.example/app";
            item->overwrite(fields);
            ZOR_FIDO_ClientState::setCurrentRequestItem(item);
        }
    }
    bool busy() { return ZOR_FIDO_ReturnCallback::sharedObject().isProcessing(); }

    // The answer document of the k-th answer posted.
    std::optional<Json> answerDocument(size_t k = 0) {
        auto all = answers();
        // No such answer gives no value, so a test can tell a missing answer from one with the
        // wrong content.
        if (k >= all.size()) return std::nullopt;
        // Sets the key again so that opening does not depend on what the tested code left in the
        // slot. This changes global state, so call it once that code no longer needs the slot.
        ZOR_FIDO_AnswerKeySlot::set(key_);
        return openAnswer(all[k]);
    }

    FakeAsm asm_;
    std::string key_;
};

}  // namespace fidoclient::testing
