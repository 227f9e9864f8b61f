/*
 * Lets a test put requests to the FIDO client and read back what it posts, with no real
 * authenticator operation behind it. The fixture installs a starter that notes each registration,
 * authentication, deregistration or discovery and posts a preset answer before it returns. An
 * observer registered during setup collects the resulting notifications, and the tests read them
 * through a locked copy. The static builders make request texts whose AppID, AAID and key id match
 * the one authenticator that the starter pretends to have.
 */
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth-service-client/tests/AuthTestSupport.h"
#include "fido-authenticator/asm/AsmValues.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/ProtectedAnswer.h"
#include "fido-client/RelyingParty.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

namespace pemblo::testing {

// Stands in for the FIDO client's operations: records what it was asked to run and answers
// at once with `answer`, so that the client is free for the next request.
class RecordingStarter : public fidoclient::ZOR_FIDO_ClientOperationStarter {
public:
    bool runRegistration(std::shared_ptr<fidoclient::ZOR_FIDO_RegistrationRequest>) override {
        ++registrations;
        return reply();
    }
    bool runAuthentication(std::shared_ptr<fidoclient::ZOR_FIDO_AuthenticationRequest>) override {
        ++authentications;
        return reply();
    }
    // Keeps the request itself, where registrations and authentications are only counted, so a
    // test can look into what was to be deregistered. The shared pointer keeps it alive after the
    // client has dropped it.
    bool runDeregistration(std::shared_ptr<fidoclient::ZOR_FIDO_DeregistrationRequest> request) override {
        deregistrations.push_back(request);
        return reply();
    }
    bool runDiscovery() override {
        ++discoveries;
        return reply();
    }
    bool runCheckPolicy(const std::optional<std::string>&) override { return reply(); }
    // One authenticator holding the key "a2V5" of the test AppID, so that deregistrations
    // reach runDeregistration.
    std::optional<fidoclient::AuthenticatorInfoList> getAuthenticatorInfo(const std::string&) override {
        return fidoclient::AuthenticatorInfoList{fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
            Json{{"authenticatorIndex", 0}, {"aaid", "0012#0001"}})};
    }
    // Ignores the request and gives the same registration list for every call. The key id has to
    // stay equal to the one in deregistration(), since that pairing is what lets such a message
    // through.
    std::optional<platform::Bytes> runAsmRequestSynchronously(const fidoasm::ZOR_FIDO_AsmRequest&,
                                                              const std::string&) override {
        Json regs{{"statusCode", 0},
                  {"responseData",
                   {{"appRegs", Json::array({{{"appID", "https://auth.example/app"}, {"keyIDs", {"a2V5"}}}})}}}};
        return platform::bytesOf(platform::json::compact(regs));
    }
    // Posts before returning, so a test has to set the answer before it starts the request that
    // should receive it.
    bool reply() {
        fidoclient::ZOR_FIDO_ClientAnswer::post(answer);
        return true;
    }

    Json answer = Json{{"errorCode", 0}};
    int registrations = 0, authentications = 0, discoveries = 0;
    std::vector<std::shared_ptr<fidoclient::ZOR_FIDO_DeregistrationRequest>> deregistrations;
};

// A free FIDO client with the recording starter; the result URLs it posts are kept.
class FidoBridgeTest : public AuthServiceTest {
protected:
    void SetUp() override {
        AuthServiceTest::SetUp();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        fidoclient::ZOR_FIDO_AnswerKeySlot::set("");
        starter = std::make_shared<RecordingStarter>();
        fidoclient::ZOR_FIDO_ClientOperationStarter::install(starter);
        platform::NotificationCenter::defaultCenter().addObserver(
            fidoclient::kFidoNotificationCallback, [this](const platform::Notification& note) {
                // Guards the list against a notification posted from another thread while the test
                // reads it.
                std::lock_guard<std::mutex> lock(mutex_);
                // A notification without an object is kept as an empty optional, so a test can
                // tell a result without a URL from no result at all.
                results_.push_back(note.object ? std::optional<std::string>(*std::static_pointer_cast<std::string>(note.object))
                                               : std::nullopt);
            });
    }
    void TearDown() override {
        fidoclient::ZOR_FIDO_ClientOperationStarter::install(nullptr);
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        AuthServiceTest::TearDown();
    }
    std::vector<std::optional<std::string>> results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    // {"uafProtocolMessage": "[{header, ...}]"} for the operation.
    static std::string uafMessage(const std::string& op, const std::string& serverData, Json body = Json::object()) {
        // The header is written into a copy of the body, and replaces a "header" the body may
        // already hold.
        Json operation = body;
        operation["header"] = Json{{"upv", {{"major", 1}, {"minor", 0}}},
                                   {"op", op},
                                   {"appID", "https://auth.example/app"},
                                   {"serverData", serverData}};
        // The operation array is first turned into text and then stored as a string value, so a
        // reader has to parse twice: the outer object, then the text in it.
        return platform::json::compact(
            Json{{"uafProtocolMessage", platform::json::compact(Json::array({operation}))}});
    }
    static std::string deregistration(const std::string& serverData) {
        return uafMessage("Dereg", serverData,
                          Json{{"authenticators", Json::array({{{"aaid", "0012#0001"}, {"keyID", "a2V5"}}})}});
    }

    std::shared_ptr<RecordingStarter> starter;

private:
    std::mutex mutex_;
    std::vector<std::optional<std::string>> results_;
};

}  // namespace pemblo::testing
