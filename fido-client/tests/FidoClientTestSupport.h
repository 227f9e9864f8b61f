/*
 * Builds UAF request texts and provides the fixture on which the client tests stand. A request
 * handled by the client reaches the fake starter, which records it and by default posts an answer
 * at once. The answer comes back as a notification whose URL the fixture stores, and a test can
 * then open that URL to read the document. Logs and answers share one mutex because the callbacks
 * may run on other threads than the test.
 */
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-client/Base64Url.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/ProtectedAnswer.h"
#include "fido-client/RelyingParty.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/PlatformTest.h"

namespace fidoclient::testing {

using platform::Json;

// UAF protocol version 1.0, as headers and ASM requests name it.
inline const Json kUpv10{{"major", 1}, {"minor", 0}};

// A UAF message text {"uafProtocolMessage": "<operations>"}.
inline std::string uafMessage(const Json& operations, std::optional<Json> additionalData = std::nullopt) {
    // The operations are nested as text, not as JSON, so an empty array gives
    // {"uafProtocolMessage":"[]"}. The additional data, by contrast, is embedded as a JSON value.
    Json message{{"uafProtocolMessage", platform::json::compact(operations)}};
    if (additionalData) message["additionalData"] = *additionalData;
    return platform::json::compact(message);
}

// The "json" value of a UAF_OPERATION transport URL for the message.
inline std::string transportJson(const std::string& message) {
    // The channel bindings are the four-letter string "null", not a JSON null.
    return base64UrlEncodeText(platform::json::compact(Json{{"message", message}, {"channelBindings", "null"}}));
}

// Extra members replace defaults of the same name, so a test can change the app id or server data
// by passing {"appID": ...} in extra.
inline Json header(const std::string& op, Json upv = Json{{"major", 1}, {"minor", 0}}, Json extra = Json::object()) {
    Json h{{"upv", upv}, {"op", op}, {"appID", "https://rp.example/app"}, {"serverData", "sd-1"}};
    h.update(extra);
    return h;
}

// Stands in for the client operations: records what it was asked to start and answers like
// an operation would.
class FakeStarter : public ZOR_FIDO_ClientOperationStarter {
public:
    // The request is recorded before the answer is posted, so an answer hook already sees it. The
    // other operations keep the same order.
    bool runRegistration(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) override {
        registrations.push_back(request);
        return answer();
    }
    bool runAuthentication(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) override {
        authentications.push_back(request);
        return answer();
    }
    bool runDeregistration(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) override {
        deregistrations.push_back(request);
        return answer();
    }
    bool runDiscovery() override {
        ++discoveries;
        return answer();
    }
    bool runCheckPolicy(const std::optional<std::string>& json) override {
        policyChecks.push_back(json);
        // Runs after the check is recorded and before its answer is posted, so a test can act
        // while the check is still open.
        if (duringPolicyCheck) duringPolicyCheck();
        return answer();
    }
    std::optional<AuthenticatorInfoList> getAuthenticatorInfo(const std::string& appID) override {
        infoRequests.push_back(appID);
        // With no infos the fake posts the error answer itself and then returns no value, so the
        // error is already out when the caller sees the result.
        if (!infos) ZOR_FIDO_ClientAnswer::sendErrorCode(255, 0x30052);
        return infos;
    }

    // Answers GetRegistrations from the table of registrations per authenticator index.
    std::optional<Bytes> runAsmRequestSynchronously(const fidoasm::ZOR_FIDO_AsmRequest& request,
                                                    const std::string& callerId) override {
        // Both results are dereferenced unchecked, so the request must serialise to text that
        // parses as a JSON object.
        Json json = *platform::json::parseObject(platform::textOf(*request.toJson()));
        asmRequests.push_back(json);
        asmCallerIds.push_back(callerId);
        // A request without an index looks up -1. An index missing from the table gives no answer
        // at all, which differs from an entry holding an empty list.
        auto it = heldKeys.find(json.value("authenticatorIndex", -1));
        if (it == heldKeys.end()) return std::nullopt;
        return platform::bytesOf(platform::json::compact(it->second));
    }

    // Returns true either way. With answerAtOnce off the operation counts as started but stays
    // unanswered, and the test has to finish it.
    bool answer() {
        if (answerAtOnce) ZOR_FIDO_ClientAnswer::post(answerDocument);
        return true;
    }

    bool answerAtOnce = true;
    // Runs inside a policy check, while its caller holds the hand-over (a slow facet fetch).
    std::function<void()> duringPolicyCheck;
    Json answerDocument = Json{{"errorCode", 0}};
    // The default is an empty list, a successful answer with no authenticators; std::nullopt makes
    // the lookup fail.
    std::optional<AuthenticatorInfoList> infos = AuthenticatorInfoList{};
    std::vector<std::shared_ptr<ZOR_FIDO_RegistrationRequest>> registrations;
    std::vector<std::shared_ptr<ZOR_FIDO_AuthenticationRequest>> authentications;
    std::vector<std::shared_ptr<ZOR_FIDO_DeregistrationRequest>> deregistrations;
    std::vector<std::optional<std::string>> policyChecks;
    std::vector<std::string> infoRequests;
    std::map<int, Json> heldKeys;  // GetRegistrations answer per authenticator index
    std::vector<Json> asmRequests;
    std::vector<std::string> asmCallerIds;
    int discoveries = 0;
};

// Every test starts from a free client with empty slots, records the log lines and the
// result URLs of "fidoNotificationCallback", and has fake operations installed.
class FidoClientTest : public platform::testing::PlatformTest {
protected:
    // The client state and key slot are global, so they are cleared here in case an earlier test
    // left something behind. The starter is new for each test, so its records start empty.
    void SetUp() override {
        PlatformTest::SetUp();
        ZOR_FIDO_ClientState::resetForTesting();
        ZOR_FIDO_AnswerKeySlot::set("");
        starter = std::make_shared<FakeStarter>();
        ZOR_FIDO_ClientOperationStarter::install(starter);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_.clear();
            answers_.clear();
        }
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_.push_back(message);
        });
        platform::NotificationCenter::defaultCenter().addObserver(
            kFidoNotificationCallback, [this](const platform::Notification& note) {
                std::optional<std::string> url;
                // The object is untyped and the cast is unchecked, so whoever posts this
                // notification must pass a std::string. A notification without an object is stored
                // as an answer without URL.
                if (note.object) url = *std::static_pointer_cast<std::string>(note.object);
                std::function<void(const std::optional<std::string>&)> hook;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    answers_.push_back(url);
                    // The hook is copied under the lock and called after it is released, so it may
                    // call answers() or cause a further answer without a deadlock. Its own answer
                    // is already stored by then.
                    hook = onAnswer;
                }
                if (hook) hook(url);
            });
    }

    void TearDown() override {
        // The sink captures this fixture, so it is removed before anything else is taken down.
        platform::Log::setSink({});
        // Removes a random source that a test may have set, so later tests do not inherit it.
        platform::crypto::setRandomHookForTesting({});
        ZOR_FIDO_ClientOperationStarter::install(nullptr);
        ZOR_FIDO_ClientState::resetForTesting();
        PlatformTest::TearDown();
    }

    std::vector<std::string> logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    // Compares whole lines, so part of a message does not match. It does not tell how often or
    // when the line was logged.
    bool logged(const std::string& line) {
        for (const auto& entry : logs()) {
            if (entry == line) return true;
        }
        return false;
    }
    std::vector<std::optional<std::string>> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

    // The answer document of a result URL, opened the way the caller does.
    std::optional<Json> openAnswer(const std::optional<std::string>& resultUrl) {
        if (!resultUrl) return std::nullopt;
        auto params = UafUtil::handleOpenURL(platform::Url::parse(*resultUrl));
        // A URL that cannot be handled or has no "json" parameter gives no value, the same result
        // as for a missing URL.
        if (!params || !params->count("json")) return std::nullopt;
        return UafUtil::parseSecuredClientData(params->at("json"));
    }

    // The same object that is installed globally, so a test can change its settings and read its
    // records while the client uses it.
    std::shared_ptr<FakeStarter> starter;
    std::function<void(const std::optional<std::string>&)> onAnswer;

private:
    std::mutex mutex_;
    std::vector<std::string> logs_;
    std::vector<std::optional<std::string>> answers_;
};

}  // namespace fidoclient::testing
