#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth-service-client/manager/PembloManager.h"
#include "auth-service-client/testing/TestAuthServer.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "fido-client/ClientOperationStarter.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/ProtectedAnswer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/localauth/LAContext.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace pemblo::testing {

// One announcement of the state machine.
struct Announced {
    std::optional<Json> object;
    uint64_t operationId = 0;
    int64_t status() const {
        if (!object) return -1;
        auto it = object->find("pembloStatusCode");
        return it != object->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
    }
};

// Operations against the test authentication server with the real FIDO client, ASM,
// authenticator and key store of this simulated device (Touch ID and the OTP authenticator),
// sealed response phases, and a key window for screens.
class OperationTest : public AuthServiceTest {
protected:
    static constexpr const char* kAppAaid = "7E2A#2360";  // the OTP authenticator

    void SetUp() override {
        AuthServiceTest::SetUp();
        platform::LocalAuthDevice::resetForTesting();
        platform::resetUserInterfaceForTesting();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        fidoclient::ZOR_FIDO_AnswerKeySlot::set("");
        fidoclient::installClientOperations();
        fidoasm::installAsmOperations();
        window = platform::Window::makeKeyWindow(std::make_shared<platform::ViewController>("Root"));
        platform::HttpSession::resetForTesting();
        platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
        server = std::make_unique<TestAuthServer>();
        installSealMaterial(bundlePath, server->peer().identifier, server->peer().keyFile());
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        PembloManager::releasePembloMSharedManager();
        PembloManager::setIsOperationRunning(false);
        if (recordAnnouncements) {
            platform::NotificationCenter::defaultCenter().addObserver(
                kPembloManagerNotification, [this](const platform::Notification& note) {
                    // As the facade does: the operation is over before anyone hears of it.
                    PembloManager::setIsOperationRunning(false);
                    Announced a;
                    if (const Json* object = note.jsonObject()) a.object = *object;
                    if (note.userInfo.is_object()) a.operationId = note.userInfo.value(kOperationIdKey, uint64_t{0});
                    std::lock_guard<std::mutex> lock(mutex_);
                    announced_.push_back(a);
                });
        }
    }
    void TearDown() override {
        // Let a FIDO run that is still under way finish before its world goes.
        main().runUntil([] { return !fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().isProcessing(); }, 60);
        PembloManager::releasePembloMSharedManager();
        PembloManager::setIsOperationRunning(false);
        server.reset();
        platform::HttpSession::resetForTesting();
        fidoclient::ZOR_FIDO_ClientOperationStarter::install(nullptr);
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        platform::resetUserInterfaceForTesting();
        platform::LocalAuthDevice::resetForTesting();
        AuthServiceTest::TearDown();
    }

    std::vector<Announced> announced() {
        std::lock_guard<std::mutex> lock(mutex_);
        return announced_;
    }
    // Pumps the main queue until n announcements came; fails instead of hanging. The default
    // only catches an announcement that never comes: an end-to-end operation took over a
    // minute beside a build at twice as many jobs as cores.
    bool waitForAnnouncements(size_t n, double seconds = 300.0) {
        return main().runUntil([&] { return announced().size() >= n; }, seconds);
    }
    Announced last() {
        auto all = announced();
        return all.empty() ? Announced{} : all.back();
    }

    // The parameter dictionary of an operation for the test user.
    static Json parameters(const char* operation, Json extra = Json::object()) {
        Json p{{"operation", operation}, {"username", "user1"}, {"serviceId", "svc1"}, {"clientId", "client1"},
               {"deviceId", "dev1"},     {"tenant", "hosp"},    {"app", "app1"}};
        p.update(extra);
        return p;
    }

    // UAF messages with an empty AppID: the client then uses its own facet, without network.
    static std::string uafText(const Json& operation) {
        return platform::json::compact(
            Json{{"uafProtocolMessage", platform::json::compact(Json::array({operation}))}});
    }
    static Json uafHeader(const char* op, const char* serverData) {
        return Json{{"upv", {{"major", 1}, {"minor", 0}}}, {"op", op}, {"appID", ""}, {"serverData", serverData}};
    }
    static Json acceptedPolicy(const std::string& aaid) {
        return Json{{"accepted", Json::array({Json::array({Json{{"aaid", Json::array({aaid})}}})})}};
    }
    static std::string registrationMessage(const std::string& aaid = kAppAaid) {
        return uafText(Json{{"header", uafHeader("Reg", "sd-reg")},
                            {"challenge", "cmVnLWNoYWxsZW5nZQ"},
                            {"username", "user1"},
                            {"policy", acceptedPolicy(aaid)}});
    }
    static std::string authenticationMessage(const std::string& aaid = kAppAaid) {
        return uafText(
            Json{{"header", uafHeader("Auth", "sd-auth")}, {"challenge", "YXV0aC1jaGFsbGVuZ2U"}, {"policy", acceptedPolicy(aaid)}});
    }
    static std::string deregistrationMessage(const std::string& keyId, const std::string& aaid = kAppAaid) {
        return uafText(Json{{"header", uafHeader("Dereg", "sd-dereg")},
                            {"authenticators", Json::array({Json{{"aaid", aaid}, {"keyID", keyId}}})}});
    }
    static Json uafRequests(const std::string& message) {
        return Json::array({Json{{"type", "UAF"}, {"value", message}}});
    }
    // Request-phase replies that hand the client these messages.
    void serveRegistration(Json extension = nullptr, const std::string& aaid = kAppAaid) {
        Json reply{{"pembloStatusCode", 102200}, {"contextId", "ctx-reg-1"}, {"systemGroup", "group-1"},
                   {"pembloPolicy", Json::array({Json::array({"UAF"})})}, {"requests", uafRequests(registrationMessage(aaid))}};
        if (!extension.is_null()) reply["extension"] = extension;
        server->reply("/reg/req", reply);
    }
    void serveAuthentication(const std::string& aaid = kAppAaid) {
        server->reply("/auth/req", Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-auth-1"},
                                        {"systemGroup", "group-1"}, {"pembloPolicy", Json::array({Json::array({"UAF"})})},
                                        {"nestedRequests", uafRequests(authenticationMessage(aaid))}});
    }

    // The UAF response inside a response phase's assertions: the first protocol message.
    static Json uafResponseOf(const Json& body, const char* listKey = "assertions") {
        auto list = body.find(listKey);
        if (list == body.end()) return Json();
        Json entry = list->is_array() && !list->empty() ? (*list)[0] : *list;
        if (!entry.is_object() || !entry.contains("value") || !entry["value"].is_string()) return Json();
        auto message = platform::json::parseObject(entry["value"].get<std::string>());
        if (!message) return Json();
        auto operations = platform::json::parse(message->value("uafProtocolMessage", ""));
        return operations && operations->is_array() && !operations->empty() ? (*operations)[0] : Json();
    }
    static platform::Bytes tlvItem(const platform::Bytes& data, uint16_t tag) {
        return fidoasm::TlvDecoder::newDecoder(data).getValue(tag).value_or(platform::Bytes{});
    }
    // The key id (base64url) that the last sealed registration response carried.
    std::optional<std::string> registeredKeyId() {
        for (const auto& call : server->calls()) {
            if (call.path.size() < 8 || call.path.substr(call.path.size() - 8) != "/reg/res") continue;
            auto body = call.json();
            if (!body) continue;
            Json response = uafResponseOf(*body);
            if (!response.is_object() || !response.contains("assertions")) continue;
            auto assertion = platform::base64UrlDecode(response["assertions"][0].value("assertion", ""));
            if (!assertion) continue;
            platform::Bytes krd = tlvItem(tlvItem(*assertion, 0x3E01), 0x3E03);
            return platform::base64UrlEncode(tlvItem(krd, 0x2E09));
        }
        return std::nullopt;
    }

    std::unique_ptr<TestAuthServer> server;
    std::shared_ptr<platform::Window> window;
    bool recordAnnouncements = true;

private:
    std::mutex mutex_;
    std::vector<Announced> announced_;
};


// A FIDO client whose operations never answer by themselves: the test posts the results.
class QuietStarter : public fidoclient::ZOR_FIDO_ClientOperationStarter {
public:
    bool runRegistration(std::shared_ptr<fidoclient::ZOR_FIDO_RegistrationRequest>) override { return true; }
    bool runAuthentication(std::shared_ptr<fidoclient::ZOR_FIDO_AuthenticationRequest>) override { return true; }
    bool runDeregistration(std::shared_ptr<fidoclient::ZOR_FIDO_DeregistrationRequest>) override { return true; }
    bool runDiscovery() override { return true; }
    bool runCheckPolicy(const std::optional<std::string>&) override { return true; }
    // The OTP authenticator holding the key "a2V5" of this application, so that a
    // deregistration reaches runDeregistration.
    std::optional<fidoclient::AuthenticatorInfoList> getAuthenticatorInfo(const std::string&) override {
        return fidoclient::AuthenticatorInfoList{fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
            Json{{"authenticatorIndex", 7}, {"aaid", "7E2A#2360"}})};
    }
    std::optional<Bytes> runAsmRequestSynchronously(const fidoasm::ZOR_FIDO_AsmRequest&, const std::string&) override {
        Json regs{{"statusCode", 0},
                  {"responseData",
                   {{"appRegs", Json::array({{{"appID", "ios:bundle-id:com.halvik.velmora"}, {"keyIDs", {"a2V5"}}}})}}}};
        return platform::bytesOf(platform::json::compact(regs));
    }

    // The client's result URL for the request it holds, with its state replaced when given.
    static std::string resultUrl(const Json& document, const std::optional<std::string>& state = std::nullopt) {
        auto url = fidoclient::ZOR_FIDO_ClientAnswer::resultUrl(document);
        EXPECT_TRUE(url);
        if (url && state) {
            auto at = url->find("&state=");
            auto end = url->find('&', at + 1);
            url = url->substr(0, at) + "&state=" + *state + url->substr(end);
        }
        return url.value_or("");
    }
    static void post(const std::string& url) {
        fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().returnFidoCallback(url, false);
    }
    static void post(const Json& document, const std::optional<std::string>& state = std::nullopt) {
        post(resultUrl(document, state));
    }
};

}  // namespace pemblo::testing
