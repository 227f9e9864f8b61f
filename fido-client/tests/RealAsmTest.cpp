/*
 * Runs the client's operations through to the real ASM layer and its authenticators, with no fakes
 * between. The fixture resets the simulated device, installs both sets of operations and collects
 * what comes back: each answer is opened and kept under a lock, and presented screens are
 * recorded. Requests go in through UafClient, and the tests then run the main loop until an answer
 * or a log line shows up. The second test chains its steps: the key from registration verifies the
 * authentication signature, and its key id names the registration to delete.
 */
#include <memory>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/crypto/Crypto.h"
#include "fido-client/ClientEntry.h"
#include "fido-client/ClientOperationStarter.h"
#include "fido-client/tests/FakeAsm.h"
#include "platform/foundation/Bundle.h"
#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoclient::testing {
namespace {

// Takes answers straight from an ASM operation, without the client. A failure also counts as one
// answer, so it passes a size check and shows up only when its text, which is not JSON, is parsed.
class Collector : public fidoasm::ZOR_FIDO_ASMResultDelegate {
public:
    void onSucceeded(const platform::Bytes& response) override { answers.push_back(platform::textOf(response)); }
    void onFailed(int32_t, uint32_t) override { answers.push_back("failed"); }
    std::vector<std::string> answers;
};

// The client operations over the real ASM, authenticator and key store of this device
// (Touch ID, the recognition engine, PIN and OTP authenticators), with a key window for screens.
class RealAsm : public FidoCoreTest {
protected:
    // The resets come before the window and the observer are set up, so both belong to the fresh
    // user interface state.
    void SetUp() override {
        FidoCoreTest::SetUp();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
        platform::LocalAuthDevice::resetForTesting();
        platform::resetUserInterfaceForTesting();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        installClientOperations();
        fidoasm::installAsmOperations();
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
        // The observer captures this, so it must not be called once the fixture is gone.
        platform::Application::shared().addObserver([this](const platform::UiEvent& event) {
            if (event.kind == platform::UiEvent::Kind::Present) presented_.push_back(event.source);
        });
        onAnswer = [this](const std::optional<std::string>& url) {
            // An answer that cannot be opened is stored as a null document. It still counts, so a
            // wait ends and the test fails on the content instead of running into the time limit.
            Json document = openAnswer(url).value_or(Json());
            std::lock_guard<std::mutex> lock(documentsMutex_);
            documents_.push_back(document);
        };
    }
    void TearDown() override {
        platform::resetUserInterfaceForTesting();
        platform::LocalAuthDevice::resetForTesting();
        FidoCoreTest::TearDown();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
    }
    // The accepted policy is a list of alternatives, each a list of criteria that must hold
    // together. One alternative with one AAID leaves a single authenticator to use, so there is
    // nothing for a user to select.
    static std::string registration(const std::string& appID, const std::string& aaid) {
        Json op{{"header", header("Reg", kUpv10, Json{{"appID", appID}})},
                {"challenge", "Y2hhbGxlbmdl"},
                {"username", "patient"},
                {"policy", {{"accepted", Json::array({Json::array({Json{{"aaid", Json::array({aaid})}}})})}}}};
        return uafMessage(Json::array({op}));
    }
    static std::string authentication(const std::string& appID, const std::string& aaid) {
        Json op{{"header", header("Auth", kUpv10, Json{{"appID", appID}})},
                {"challenge", "YXV0aC1jaGFsbGVuZ2U"},
                {"policy", {{"accepted", Json::array({Json::array({Json{{"aaid", Json::array({aaid})}}})})}}}};
        return uafMessage(Json::array({op}));
    }
    // keyID is the base64url text of the key id, not its raw bytes; the caller takes it from the
    // registration assertion.
    static std::string deregistration(const std::string& appID, const std::string& aaid, const std::string& keyID) {
        Json op{{"header", header("Dereg", kUpv10, Json{{"appID", appID}})},
                {"authenticators", Json::array({Json{{"aaid", aaid}, {"keyID", keyID}}})}};
        return uafMessage(Json::array({op}));
    }
    // The one protocol message inside an answer's "message".
    static Json uafResponse(const Json& document) {
        // Two parses are needed because JSON is nested as text: "message" is a string holding an
        // object, whose "uafProtocolMessage" is again a string holding an array. A failure at
        // either step, or an empty array, gives a null Json.
        auto message = platform::json::parseObject(document.value("message", ""));
        if (!message) return Json();
        auto list = platform::json::parse(message->value("uafProtocolMessage", ""));
        return list && list->is_array() && !list->empty() ? (*list)[0] : Json();
    }
    // The count covers the whole test, so the second operation of a test waits for 2, not for 1.
    bool waitForAnswers(size_t n) {
        return main().runUntil([&] { return documents().size() >= n; }, 90.0);
    }
    // A missing tag gives empty bytes instead of an error, so calls can be nested to walk down the
    // TLV tree.
    static platform::Bytes item(const platform::Bytes& data, uint16_t tag) {
        return fidoasm::TlvDecoder::newDecoder(data).getValue(tag).value_or(platform::Bytes{});
    }

    // Returns a copy made under the lock. An element of the result lives only as long as that
    // temporary, so tests copy the parts they keep.
    std::vector<Json> documents() {
        std::lock_guard<std::mutex> lock(documentsMutex_);
        return documents_;
    }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;

    std::vector<std::shared_ptr<platform::ViewController>> presentedOn() { return presented_; }

private:
    std::vector<std::shared_ptr<platform::ViewController>> presented_;
    std::mutex documentsMutex_;
    std::vector<Json> documents_;
};

TEST_F(RealAsm, DiscoveryListsTheAvailableAuthenticators) {
    ASSERT_TRUE(UafClient::discover("pemblo"));
    // The wait is for the log line, not the answer; by then exactly one answer must have been
    // collected.
    ASSERT_TRUE(main().runUntil([&] { return logged("ZOR_FIDO_Discovery dispatch_async success"); }, 90.0));
    ASSERT_EQ(documents().size(), 1u);
    const Json list = documents()[0]["discoveryData"]["availableAuthenticators"];
    // Touch ID, the recognition engine's face, voice and combined modules, PIN and OTP.
    std::vector<std::string> aaids;
    for (const Json& entry : list) aaids.push_back(entry["aaid"].get<std::string>());
    // Comparing whole vectors checks the order as well as the contents.
    EXPECT_EQ(aaids, (std::vector<std::string>{"7E2A#2300", "7E2A#2322", "7E2A#2331", "7E2A#2341", "7E2A#2350",
                                               "7E2A#2360"}));
    ASSERT_FALSE(list.empty());
    // The index is not the position in the list: the last of the six entries is at position 5 but
    // has index 7. The GetRegistrations request in the next test uses the same 7.
    EXPECT_EQ(list.back()["authenticatorIndex"], 7);
    EXPECT_FALSE(busy());
}

TEST_F(RealAsm, RegisterAuthenticateAndDeregisterThroughTheOtpAuthenticator) {
    ASSERT_TRUE(UafClient::processRegistrationRequest(registration(kCaller, "7E2A#2360"), "pemblo"));
    ASSERT_TRUE(waitForAnswers(1));
    Json registered = uafResponse(documents()[0]);
    ASSERT_EQ(documents()[0]["errorCode"], 0) << documents()[0].dump();
    ASSERT_EQ(registered["assertions"].size(), 1u);
    EXPECT_EQ(registered["assertions"][0]["assertionScheme"], "UAFV1TLV");
    auto regAssertion = platform::base64UrlDecode(registered["assertions"][0]["assertion"].get<std::string>());
    ASSERT_TRUE(regAssertion);
    // The path down is 0x3E01, then 0x3E03, whose children include the public key (0x2E0C) and the
    // key id (0x2E09).
    const platform::Bytes krd = item(item(*regAssertion, 0x3E01), 0x3E03);
    const platform::Bytes publicKey = item(krd, 0x2E0C);
    const std::string keyId = platform::base64UrlEncode(item(krd, 0x2E09));
    EXPECT_FALSE(busy());

    ASSERT_TRUE(UafClient::processAuthenticationRequest(authentication(kCaller, "7E2A#2360"), "pemblo"));
    ASSERT_TRUE(waitForAnswers(2));
    ASSERT_EQ(documents()[1]["errorCode"], 0) << documents()[1].dump();
    Json authenticated = uafResponse(documents()[1]);
    auto authAssertion = platform::base64UrlDecode(authenticated["assertions"][0]["assertion"].get<std::string>());
    ASSERT_TRUE(authAssertion);
    const platform::Bytes authValue = item(*authAssertion, 0x3E02);
    // getTlv keeps the tag and length in front of the value, unlike item(). The signature covers
    // the element with that header, so hashing the bare value would not verify.
    const platform::Bytes signedItem = *fidoasm::TlvDecoder::newDecoder(authValue).getTlv(0x3E04);
    // The public key comes from the registration answer, so this also shows that both operations
    // used the same key pair.
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(publicKey, platform::crypto::sha256(signedItem),
                                                             item(authValue, 0x2E06)));
    // Neither registration nor authentication may have put up a screen.
    EXPECT_TRUE(presentedOn().empty());

    ASSERT_TRUE(UafClient::processDeregistrationRequest(deregistration(kCaller, "7E2A#2360", keyId), "pemblo"));
    // Waiting for either outcome lets a failed deregistration end the wait early; the next check
    // then decides which one it was.
    ASSERT_TRUE(main().runUntil([&] { return logged("Regi dispatch_async success") || logged("dispatch_async fail"); }, 90.0));
    EXPECT_TRUE(logged("Regi dispatch_async success"));

    // Asks the ASM directly, so the result shows what the authenticator still holds and not what
    // the client reports.
    auto registrations = fidoasm::makeAsmOperation("GetRegistrations");
    auto collector = std::make_shared<Collector>();
    registrations->setDelegate(collector);
    registrations->doOperation(platform::bytesOf(R"({"requestType":"GetRegistrations","authenticatorIndex":7})"), kCaller);
    // There is no wait here: the delegate has to be called before doOperation returns.
    ASSERT_EQ(collector->answers.size(), 1u);
    // The list must be present and empty; a missing appRegs would read as null and not match.
    EXPECT_EQ(Json::parse(collector->answers[0])["responseData"]["appRegs"], Json::array());
}

}  // namespace
}  // namespace fidoclient::testing
