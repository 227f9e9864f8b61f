#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fido-client/AuthenticatorSelector.h"
#include "fido-client/ClientEntry.h"
#include "fido-client/ClientOperationStarter.h"
#include "fido-client/tests/FakeAsm.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoclient::testing {
namespace {

// accepted: one group per inner list, one criterion {"aaid": [a]} per AAID.
Json acceptedGroups(const std::vector<std::vector<std::string>>& groups) {
    Json accepted = Json::array();
    for (const auto& group : groups) {
        Json criteria = Json::array();
        for (const auto& aaid : group) criteria.push_back(Json{{"aaid", Json::array({aaid})}});
        accepted.push_back(criteria);
    }
    return accepted;
}

// The real client operations behind the entry, the fake ASM behind them, and a key window
// whose root the selection screen can be presented over.
class ClientOperations : public FidoCoreTest {
protected:
    void SetUp() override {
        FidoCoreTest::SetUp();
        platform::resetUserInterfaceForTesting();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        installClientOperations();
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
        platform::Application::shared().addObserver([this](const platform::UiEvent& event) {
            if (event.kind == platform::UiEvent::Kind::Present) presentedOn.push_back(event.source);
        });
        // Each answer is opened as it arrives, with the key of the request it answers.
        onAnswer = [this](const std::optional<std::string>& url) {
            Json document = openAnswer(url).value_or(Json());
            std::lock_guard<std::mutex> lock(documentsMutex_);
            documents_.push_back(document);
        };
    }
    void TearDown() override {
        platform::resetUserInterfaceForTesting();
        FidoCoreTest::TearDown();
    }

    static std::string registration(const std::string& appID, const Json& accepted, Json disallowed = nullptr) {
        Json policy{{"accepted", accepted}};
        if (!disallowed.is_null()) policy["disallowed"] = disallowed;
        Json op{{"header", header("Reg", kUpv10, Json{{"appID", appID}})},
                {"challenge", "Y2hhbGxlbmdl"},
                {"username", "patient"},
                {"policy", policy}};
        return uafMessage(Json::array({op}));
    }
    static std::string authentication(const std::string& appID, const Json& accepted, Json transaction = nullptr) {
        Json op{{"header", header("Auth", kUpv10, Json{{"appID", appID}})},
                {"challenge", "YXV0aC1jaGFsbGVuZ2U"},
                {"policy", {{"accepted", accepted}}}};
        if (!transaction.is_null()) op["transaction"] = transaction;
        return uafMessage(Json::array({op}));
    }

    // The answer documents so far, in order.
    std::vector<Json> documents() {
        std::lock_guard<std::mutex> lock(documentsMutex_);
        return documents_;
    }
    bool waitForAnswers(size_t n) {
        return main().runUntil([&] { return documents().size() >= n; }, 60);
    }
    // Pumps the main queue until the background operation has put the screen up.
    std::shared_ptr<AuthenticatorSelectorViewController> waitForScreen(
        const std::shared_ptr<platform::ViewController>& on) {
        main().runUntil([&] { return on->presentedViewController() != nullptr; }, 60);
        return std::dynamic_pointer_cast<AuthenticatorSelectorViewController>(on->presentedViewController());
    }
    bool waitForPending(size_t n) {
        return main().runUntil([&] { return asm_.pendingCount() >= n; }, 60);
    }
    // The screen's second group is chosen; its authentication is the first request and the
    // one answer, a success.
    void chooseTheSecondGroupAndSucceed(const std::shared_ptr<AuthenticatorSelectorViewController>& screen) {
        ASSERT_TRUE(screen->authenticatorSelectView->tapRow({0, 1}));
        ASSERT_TRUE(screen->buttonsView->buttonAccept->tap());
        ASSERT_TRUE(waitForPending(1));
        EXPECT_EQ(asm_.requests("Authenticate")[0].json["authenticatorIndex"], 1);
        asm_.succeed(0, "signed-1");
        ASSERT_EQ(answers().size(), 1u);
        EXPECT_EQ(documents()[0]["errorCode"], 0);
    }

    // An authentication that asks the patient to choose between two groups of one
    // authenticator each on the selection screen.
    static bool startAChoiceOfTwo() {
        return UafClient::processAuthenticationRequest(
            authentication(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}})), "pemblo");
    }
    // The two authenticators, a choice of two started, and its screen once it is up (none
    // when it does not come).
    std::shared_ptr<AuthenticatorSelectorViewController> aChoiceOfTwoOnItsScreen() {
        asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
        if (!startAChoiceOfTwo()) {
            ADD_FAILURE() << "the authentication did not start";
            return nullptr;
        }
        return waitForScreen(root);
    }
    static bool giveUpTheActiveOperation() {
        auto& client = ZOR_FIDO_ReturnCallback::sharedObject();
        return client.abandon(client.activeOperation());
    }
    // A choice of two given up on its screen, whose worker is held before it looks whether
    // the operation still counts (releaseGivenUpWaitsForTesting lets it look); none when the
    // screen does not come or the operation is not given up.
    std::shared_ptr<AuthenticatorSelectorViewController> givenUpOnItsScreenWithItsWorkerHeld() {
        auto screen = aChoiceOfTwoOnItsScreen();
        if (!screen) return nullptr;
        pump();
        ZOR_FIDO_BackgroundWork::holdGivenUpWaitsForTesting();
        if (giveUpTheActiveOperation()) return screen;
        ADD_FAILURE() << "the operation was not given up";
        return nullptr;
    }
    // Waits for another thread to give the main queue work; how much it holds then.
    size_t waitForMainWork() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (main().pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return main().pendingCount();
    }
    // Where each screen so far was put up: "root", "old screen" (on the given-up one) or "?".
    std::vector<std::string> presentedOnNames(const std::shared_ptr<platform::ViewController>& oldScreen) const {
        std::vector<std::string> names;
        for (const auto& on : presentedOn) names.push_back(on == root ? "root" : on == oldScreen ? "old screen" : "?");
        return names;
    }

    // The one protocol message inside an answer's "message".
    static Json uafResponse(const Json& document) {
        auto message = platform::json::parseObject(document.value("message", ""));
        EXPECT_TRUE(message);
        if (!message) return Json();
        auto list = platform::json::parse(message->value("uafProtocolMessage", ""));
        EXPECT_TRUE(list && list->is_array() && list->size() == 1);
        return list && list->is_array() && !list->empty() ? (*list)[0] : Json();
    }
    static Json failure(int code, uint32_t status) { return Json{{"errorCode", code}, {"vantrellStatusCode", status}}; }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;
    std::vector<std::shared_ptr<platform::ViewController>> presentedOn;

private:
    std::mutex documentsMutex_;
    std::vector<Json> documents_;
};

// --- Registration -----------------------------------------------------------------------------

TEST_F(ClientOperations, OneGroupOfTwoRegistersInTurnAndAnswersOnce) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300", "7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    EXPECT_EQ(asm_.count("Register"), 1u) << "the second request waits for the first result";
    const Json first = asm_.requests("Register")[0].json;
    EXPECT_EQ(asm_.requests("Register")[0].callerId, kCaller);
    EXPECT_EQ(first["asmVersion"], kUpv10);
    EXPECT_EQ(first["authenticatorIndex"], 0);
    EXPECT_EQ(first["args"]["appID"], kCaller);
    EXPECT_EQ(first["args"]["username"], "patient");
    EXPECT_EQ(first["args"]["attestationType"], 0x3E07);
    auto fc = platform::json::parseObject(*base64UrlDecodeText(first["args"]["finalChallenge"].get<std::string>()));
    ASSERT_TRUE(fc);
    EXPECT_EQ((*fc)["appID"], kCaller);
    EXPECT_EQ((*fc)["challenge"], "Y2hhbGxlbmdl");
    EXPECT_EQ((*fc)["facetID"], kCaller);

    asm_.succeed(0, "assertion-0");
    ASSERT_TRUE(waitForPending(2));
    EXPECT_EQ(asm_.requests("Register")[1].json["authenticatorIndex"], 1);
    EXPECT_TRUE(answers().empty());
    asm_.succeed(1, "assertion-1");

    ASSERT_EQ(answers().size(), 1u);
    Json document = documents()[0];
    EXPECT_EQ(document["errorCode"], 0);
    Json response = uafResponse(document);
    EXPECT_EQ(response["header"]["op"], "Reg");
    EXPECT_EQ(response["fcParams"], first["args"]["finalChallenge"]);
    ASSERT_EQ(response["assertions"].size(), 2u);
    EXPECT_EQ(response["assertions"][0]["assertion"], "assertion-0");
    EXPECT_EQ(response["assertions"][1]["assertion"], "assertion-1");
    EXPECT_TRUE(presentedOn.empty()) << "one group needs no choice";
    EXPECT_FALSE(busy());
}

TEST_F(ClientOperations, CancelAtTheSecondAuthenticatorDiscardsTheFirstAssertion) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300", "7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    asm_.succeed(0, "assertion-0");
    ASSERT_TRUE(waitForPending(2));
    asm_.fail(1, 3, 0x10003);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0], failure(3, 0x10003));
    EXPECT_TRUE(ZOR_FIDO_AsmOperations::getInstance().assertions().empty());
    EXPECT_FALSE(busy());
}

TEST_F(ClientOperations, SeveralGroupsAskThePatientOnTheTopMostScreen) {
    asm_.authenticators = Json::array(
        {authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350"), authenticatorJson(2, "7E2A#2320")});
    auto middle = std::make_shared<platform::ViewController>("Middle");
    root->present(middle, false);
    pump();
    presentedOn.clear();

    // Cancel: 3 / 0x30003 and nothing for the ASM.
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}})), "pemblo"));
    auto screen = waitForScreen(middle);
    ASSERT_TRUE(screen);
    ASSERT_EQ(presentedOn, (std::vector<std::shared_ptr<platform::ViewController>>{middle}));
    EXPECT_EQ(screen->authenticatorSelectView->numberOfRows(0), 3u);
    EXPECT_TRUE(answers().empty());
    ASSERT_TRUE(screen->buttonsView->buttonCancel->tap());
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(documents()[0], failure(3, 0x30003));
    EXPECT_TRUE(logged("Occurred an error : 0x30003"));
    EXPECT_EQ(asm_.count("Register"), 0u);
    EXPECT_EQ(middle->presentedViewController(), nullptr);
    EXPECT_FALSE(busy());

    // Accept with row 2: the group of row 2 is registered.
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}})), "pemblo"));
    screen = waitForScreen(middle);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->authenticatorSelectView->tapRow({0, 2}));
    ASSERT_TRUE(screen->buttonsView->buttonAccept->tap());
    ASSERT_TRUE(waitForPending(1));
    ASSERT_EQ(asm_.count("Register"), 1u);
    EXPECT_EQ(asm_.requests("Register")[0].json["authenticatorIndex"], 2);
    asm_.succeed(0, "assertion-2");
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(documents()[1]["errorCode"], 0);
}

TEST_F(ClientOperations, WithNothingToShowTheScreenOnTheChoiceCountsAsCancelled) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    window->setHidden(true);
    platform::Application::shared().setKeyWindow(nullptr);
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(documents()[0], failure(3, 0x30003));
    EXPECT_FALSE(busy());
}

TEST_F(ClientOperations, RegistrationFailuresBeforeTheAsm) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300")});

    // A caller the AppID does not trust.
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration("http://rp.example/app", acceptedGroups({{"7E2A#2300"}})), "pemblo"));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(documents()[0], failure(7, 0x30007));
    EXPECT_TRUE(logged("Facet ID was not found in the trusted list"));
    EXPECT_TRUE(logged("Occurred an error : 0x30007"));
    EXPECT_EQ(asm_.count("GetInfo"), 0u);

    // The only acceptable authenticator is disallowed.
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300"}}), Json::array({Json{{"aaid", {"7E2A#2300"}}}})),
        "pemblo"));
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(documents()[1], failure(5, 0x30005));
    EXPECT_TRUE(logged("Occurred an error : 0x30005"));

    // The ASM cannot describe its authenticators (and nothing is cached for the AppID).
    ZOR_FIDO_OperationState::resetForTesting();
    asm_.getInfoFailure = std::make_pair(1, 0x10001u);
    ASSERT_TRUE(UafClient::processRegistrationRequest(registration("", acceptedGroups({{"7E2A#2300"}})), "pemblo"));
    ASSERT_TRUE(waitForAnswers(3));
    EXPECT_EQ(documents()[2], failure(255, 0x30052));
    EXPECT_EQ(asm_.count("Register"), 0u);
    EXPECT_FALSE(busy());
}

TEST_F(ClientOperations, AnEmptyAppIdIsReplacedByTheFacetId) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300")});
    ASSERT_TRUE(UafClient::processRegistrationRequest(registration("", acceptedGroups({{"7E2A#2300"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    EXPECT_EQ(asm_.requests("Register")[0].json["args"]["appID"], kCaller);
    asm_.succeed(0, "assertion-0");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(uafResponse(documents()[0])["header"]["appID"], kCaller);
}

// --- Authentication ---------------------------------------------------------------------------

TEST_F(ClientOperations, NextPolicyModeTriesGroupsUntilOneSucceeds) {
    asm_.authenticators = Json::array(
        {authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350"), authenticatorJson(2, "7E2A#2320")});
    ASSERT_TRUE(UafClient::processAuthenticationRequestWithNextPolicy(
        authentication(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    EXPECT_EQ(asm_.requests("Authenticate")[0].json["authenticatorIndex"], 0);
    asm_.fail(0, 1, 0x10001);
    ASSERT_TRUE(waitForPending(2));
    EXPECT_TRUE(answers().empty()) << "a failed group is not answered";
    EXPECT_EQ(asm_.requests("Authenticate")[1].json["authenticatorIndex"], 1);
    asm_.succeed(1, "signed-1");

    ASSERT_EQ(answers().size(), 1u);
    Json document = documents()[0];
    EXPECT_EQ(document["errorCode"], 0);
    Json response = uafResponse(document);
    EXPECT_EQ(response["header"]["op"], "Auth");
    ASSERT_EQ(response["assertions"].size(), 1u);
    EXPECT_EQ(response["assertions"][0]["assertion"], "signed-1");
    EXPECT_EQ(asm_.count("Authenticate"), 2u);
    EXPECT_TRUE(presentedOn.empty());
    EXPECT_FALSE(busy());
}

TEST_F(ClientOperations, NextPolicyModeAnswersOnceWhenEveryGroupFailsAndEndsWithItsRequest) {
    asm_.authenticators = Json::array(
        {authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350"), authenticatorJson(2, "7E2A#2320")});
    const Json threeGroups = acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}});
    ASSERT_TRUE(UafClient::processAuthenticationRequestWithNextPolicy(authentication(kCaller, threeGroups), "pemblo"));
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(waitForPending(k + 1));
        asm_.fail(k, 1, 0x10001);
    }
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(documents()[0], failure(255, 0x30206));
    EXPECT_TRUE(logged("Occurred an error : 0x30206"));
    EXPECT_FALSE(busy());

    // The mode belongs to that request: a next-policy request served by one group, and a
    // registration after it, are answered when their ASM request fails.
    ASSERT_TRUE(UafClient::processAuthenticationRequestWithNextPolicy(
        authentication(kCaller, acceptedGroups({{"7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(4));
    asm_.fail(3, 1, 0x10002);
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(documents()[1], failure(255, 0x10002));

    ASSERT_TRUE(
        UafClient::processRegistrationRequest(registration(kCaller, acceptedGroups({{"7E2A#2300"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(5));
    asm_.fail(4, 1, 0x10004);
    ASSERT_TRUE(waitForAnswers(3));
    EXPECT_EQ(documents()[2], failure(255, 0x10004));
    EXPECT_EQ(answers().size(), 3u);
}

TEST_F(ClientOperations, AnUnreadableResultInNextPolicyModeMovesOnToTheNextGroup) {
    asm_.authenticators = Json::array(
        {authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350"), authenticatorJson(2, "7E2A#2320")});
    ASSERT_TRUE(UafClient::processAuthenticationRequestWithNextPolicy(
        authentication(kCaller, acceptedGroups({{"7E2A#2300", "7E2A#2350"}, {"7E2A#2320"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    asm_.answerPending(0, "not json");
    ASSERT_TRUE(waitForPending(2));
    EXPECT_EQ(asm_.requests("Authenticate")[1].json["authenticatorIndex"], 2) << "the rest of the group is skipped";
    asm_.succeed(1, "signed-2");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0]["errorCode"], 0);
}

TEST_F(ClientOperations, TransactionsNarrowTheAuthenticatorsAndTravelWithEachRequest) {
    const Json text{{"contentType", "text/plain"}, {"content", "UGF5IDEwMDAgS1JX"}};
    asm_.authenticators =
        Json::array({authenticatorJson(0, "7E2A#2300", Json{{"tcDisplayContentType", "image/png"}}),
                     authenticatorJson(1, "7E2A#2350", Json{{"tcDisplayContentType", ""}}),
                     authenticatorJson(2, "7E2A#2320", Json{{"tcDisplayContentType", "text/plain"}})});
    const Json all = acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}, {"7E2A#2320"}});
    ASSERT_TRUE(UafClient::processAuthenticationRequest(authentication(kCaller, all, Json::array({text})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    EXPECT_TRUE(presentedOn.empty()) << "only one group can show the transaction";
    const Json request = asm_.requests("Authenticate")[0].json;
    EXPECT_EQ(request["authenticatorIndex"], 2);
    EXPECT_EQ(request["args"]["transaction"], Json::array({text}));
    EXPECT_EQ(request["args"]["keyIDs"], Json::array());
    asm_.succeed(0, "signed-tc");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0]["errorCode"], 0);

    // Nobody left to show it.
    ASSERT_TRUE(UafClient::processAuthenticationRequest(
        authentication(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}}), Json::array({text})), "pemblo"));
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(documents()[1], failure(5, 0x30005));
}

TEST_F(ClientOperations, AuthenticateCarriesTheKeyIdsItsGroupRecorded) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    asm_.appRegs[0] = Json::array({Json{{"appID", kCaller}, {"keyIDs", {"key-A", "key-B"}}}});
    Json accepted = Json::array(
        {Json::array({Json{{"aaid", {"7E2A#2300"}}, {"keyIDs", {"key-B"}}}, Json{{"aaid", {"7E2A#2350"}}}})});
    ASSERT_TRUE(UafClient::processAuthenticationRequest(authentication(kCaller, accepted), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    EXPECT_EQ(asm_.requests("Authenticate")[0].json["args"]["keyIDs"], Json::array({"key-B"}));
    asm_.succeed(0, "signed-0");
    ASSERT_TRUE(waitForPending(2));
    EXPECT_EQ(asm_.requests("Authenticate")[1].json["args"]["keyIDs"], Json::array());
    asm_.succeed(1, "signed-1");
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(uafResponse(documents()[0])["assertions"].size(), 2u);
}

TEST_F(ClientOperations, AuthenticationChoiceOnTheScreen) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    ASSERT_TRUE(UafClient::processAuthenticationRequest(
        authentication(kCaller, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}})), "pemblo"));
    auto screen = waitForScreen(root);
    ASSERT_TRUE(screen);
    screen->authenticatorSelectView->tapRow({0, 1});
    screen->buttonsView->buttonAccept->tap();
    ASSERT_TRUE(waitForPending(1));
    EXPECT_EQ(asm_.requests("Authenticate")[0].json["authenticatorIndex"], 1);
    asm_.fail(0, 3, 0x10003);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0], failure(3, 0x10003));
}

// --- Operations given up -------------------------------------------------------------------------

TEST_F(ClientOperations, AnOperationGivenUpOnItsScreenFreesTheClientAndTakesTheScreenAway) {
    auto forgotten = aChoiceOfTwoOnItsScreen();
    ASSERT_TRUE(forgotten);
    ASSERT_TRUE(giveUpTheActiveOperation());
    EXPECT_FALSE(busy());
    EXPECT_TRUE(ZOR_FIDO_BackgroundWork::waitUntilIdle(60)) << "the given-up operation still waits on its screen";

    // Its screen, whose buttons would reach nobody, goes away as a cancel that counts for
    // nothing: no ASM request, no answer, nothing left for the next operation.
    ASSERT_TRUE(main().runUntil([&] { return root->presentedViewController() == nullptr; }, 60));
    pump();
    EXPECT_EQ(asm_.count("Authenticate"), 0u);
    EXPECT_TRUE(answers().empty());

    // The next authentication waits for its own screen and takes its own choice.
    ASSERT_TRUE(startAChoiceOfTwo());
    auto screen = waitForScreen(root);
    ASSERT_TRUE(screen);
    EXPECT_EQ(asm_.count("Authenticate"), 0u);
    chooseTheSecondGroupAndSucceed(screen);
}

// The next operation may ask for its screen while the given-up one's is still going away. The
// old screen's going is held half-way and ends only right behind that ask: nothing is put up
// before it has gone, so the next screen does not go with it, and the old screen's going (a
// cancel) and a late tap on it pick nothing and cancel nothing for the next operation.
TEST_F(ClientOperations, AGivenUpOperationsScreenAnswersNobodyOnceTheNextIsUp) {
    auto forgotten = aChoiceOfTwoOnItsScreen();
    ASSERT_TRUE(forgotten);
    // A tap in flight holds the screen's operation as it reaches it.
    auto tapReaches = forgotten->delegate();
    ASSERT_TRUE(tapReaches);

    platform::ViewController::holdDismissalsForTesting();
    ASSERT_TRUE(giveUpTheActiveOperation());
    ASSERT_TRUE(ZOR_FIDO_BackgroundWork::waitUntilIdle(60));
    ASSERT_TRUE(main().runUntil([&] { return forgotten->isBeingDismissed(); }, 60));
    ASSERT_EQ(root->presentedViewController(), forgotten) << "the old screen's going is not held";
    ASSERT_EQ(main().pendingCount(), 0u);

    // The next operation's ask for its screen is the only work main is given.
    ASSERT_TRUE(startAChoiceOfTwo());
    ASSERT_EQ(waitForMainWork(), 1u);
    // Right behind the ask: what it put up while the old screen was still going, then the end
    // of that going.
    bool stillGoing = false;
    std::vector<std::string> presentedWhileGoing;
    main().async([&] {
        stillGoing = forgotten->isBeingDismissed() && root->presentedViewController() == forgotten;
        presentedWhileGoing = presentedOnNames(forgotten);
        platform::ViewController::finishHeldDismissalsForTesting();
    });
    ASSERT_TRUE(main().runUntil([&] { return presentedOn.size() == 2; }, 60)) << "the next screen is not up";
    EXPECT_TRUE(stillGoing);
    EXPECT_EQ(presentedWhileGoing, std::vector<std::string>{"root"}) << "a screen was put up on one going away";
    EXPECT_EQ(presentedOnNames(forgotten), (std::vector<std::string>{"root", "root"}));
    auto screen = std::dynamic_pointer_cast<AuthenticatorSelectorViewController>(root->presentedViewController());
    ASSERT_TRUE(screen) << "the next screen went with the old one";
    ASSERT_NE(screen, forgotten);
    EXPECT_FALSE(forgotten->presentingViewController());

    ASSERT_TRUE(forgotten->authenticatorSelectView->tapRow({0, 0}));
    forgotten->buttonsView->buttonAccept->tap();
    forgotten->buttonsView->buttonCancel->tap();
    pump();
    EXPECT_EQ(asm_.count("Authenticate"), 0u) << "the old screen chose for the next operation";
    EXPECT_TRUE(answers().empty()) << "the old screen ended the next operation";
    EXPECT_EQ(root->presentedViewController(), screen);
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    chooseTheSecondGroupAndSucceed(screen);
}

// A given-up operation's worker looks whether it still counts only between the slices of its
// wait, so the next operation may put its screen up before the old one's is taken away. Held in
// that gap step by step: the next screen goes up on the root, and the old worker's late
// take-away, when it comes, touches nothing but its own screen.
TEST_F(ClientOperations, AGivenUpOperationsLateTakeAwayLeavesTheNextScreenUp) {
    // Given up; its worker has not looked yet.
    auto forgotten = givenUpOnItsScreenWithItsWorkerHeld();
    ASSERT_TRUE(forgotten);

    // The next operation puts its screen up in the gap.
    ASSERT_TRUE(startAChoiceOfTwo());
    auto topSelector = [&]() -> std::shared_ptr<AuthenticatorSelectorViewController> {
        std::shared_ptr<platform::ViewController> top = root;
        while (top->presentedViewController()) top = top->presentedViewController();
        return std::dynamic_pointer_cast<AuthenticatorSelectorViewController>(top);
    };
    std::shared_ptr<AuthenticatorSelectorViewController> screen;
    ASSERT_TRUE(main().runUntil(
        [&] {
            screen = topSelector();
            return screen && screen != forgotten && screen->appearance() ==
                                                         platform::ViewController::Appearance::Appeared;
        },
        60))
        << "the next screen is not up";
    pump();
    ASSERT_EQ(main().pendingCount(), 0u);
    EXPECT_FALSE(ZOR_FIDO_BackgroundWork::waitUntilIdle(0)) << "the given-up worker is not held in its wait";
    EXPECT_EQ(presentedOnNames(forgotten), (std::vector<std::string>{"root", "root"}))
        << "the next screen was put up on the given-up one";

    // The old worker looks now; its take-away is the only work main is given.
    ZOR_FIDO_BackgroundWork::releaseGivenUpWaitsForTesting();
    ASSERT_EQ(waitForMainWork(), 1u) << "the given-up worker queued no take-away";
    pump();

    ASSERT_TRUE(screen->presentingViewController()) << "the late take-away took the next screen";
    EXPECT_FALSE(screen->isBeingDismissed());
    EXPECT_FALSE(forgotten->presentingViewController()) << "the given-up screen stays up";
    EXPECT_EQ(asm_.count("Authenticate"), 0u);
    EXPECT_TRUE(answers().empty()) << "the next operation ended before its choice";
    chooseTheSecondGroupAndSucceed(screen);
}

// Something of the application's own put up over a given-up operation's screen in the same gap
// is not taken by the late take-away; the screen goes once that has gone.
TEST_F(ClientOperations, AGivenUpOperationsLateTakeAwayWaitsForWhatCoversItsScreen) {
    auto forgotten = givenUpOnItsScreenWithItsWorkerHeld();
    ASSERT_TRUE(forgotten);
    auto notice = std::make_shared<platform::ViewController>("Notice");
    forgotten->present(notice, true);
    pump();
    ASSERT_TRUE(forgotten->presentedViewController() == notice);

    ZOR_FIDO_BackgroundWork::releaseGivenUpWaitsForTesting();
    ASSERT_TRUE(ZOR_FIDO_BackgroundWork::waitUntilIdle(60));
    pump();
    EXPECT_TRUE(forgotten->presentedViewController() == notice) << "the take-away took what covers its screen";
    EXPECT_FALSE(notice->isBeingDismissed());
    EXPECT_TRUE(root->presentedViewController() == forgotten);

    notice->dismiss(true);
    pump();
    ASSERT_TRUE(root->presentedViewController() == forgotten);
    advance(1);
    pump();
    EXPECT_FALSE(root->presentedViewController()) << "the given-up screen stays up once uncovered";
    EXPECT_EQ(asm_.count("Authenticate"), 0u);
    EXPECT_TRUE(answers().empty());
}

TEST_F(ClientOperations, AnOperationGivenUpWhileTheAsmWaitsDropsItsLateResult) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    // One group of two: the second request waits for the first result.
    ASSERT_TRUE(UafClient::processRegistrationRequest(
        registration(kCaller, acceptedGroups({{"7E2A#2300", "7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(1));
    ASSERT_TRUE(giveUpTheActiveOperation());
    EXPECT_TRUE(ZOR_FIDO_BackgroundWork::waitUntilIdle(60));

    ASSERT_TRUE(
        UafClient::processRegistrationRequest(registration(kCaller, acceptedGroups({{"7E2A#2350"}})), "pemblo"));
    ASSERT_TRUE(waitForPending(2));
    // The given-up request's result comes now: it is neither an answer nor part of the next one's.
    asm_.succeed(0, "late-assertion");
    pump();
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(asm_.count("Register"), 2u);
    asm_.succeed(1, "own-assertion");
    ASSERT_EQ(answers().size(), 1u);
    Json response = uafResponse(documents()[0]);
    ASSERT_EQ(response["assertions"].size(), 1u);
    EXPECT_EQ(response["assertions"][0]["assertion"], "own-assertion");
}

// The process ends while an authentication still waits on its screen: the exit does not wait
// for it (a worker of the background queue that the exit joins holds the wait).
TEST_F(ClientOperations, ExitDoesNotWaitForAnOperationOnItsScreen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);  // a hang ends the child with SIGALRM, which fails the expectation
            std::exit(aChoiceOfTwoOnItsScreen() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The program's end while an authentication waits on its screen for the patient: the wait ends
// as the end begins, and the end step finds none of the client's work still running (its bound
// is ten minutes here).
TEST_F(ClientOperations, TheProgramsEndEndsAnOperationsWaitOnItsScreen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            if (!aChoiceOfTwoOnItsScreen()) std::exit(1);
            const auto began = std::chrono::steady_clock::now();
            const size_t running = platform::ProgramEnd::finish(600);
            std::exit(running == 0 && std::chrono::steady_clock::now() - began < std::chrono::seconds(5) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- Deregistration and discovery ------------------------------------------------------------------

class Deregistrations : public ClientOperations {
protected:
    static std::string deregistration(const Json& keys) {
        Json op{{"header", header("Dereg", kUpv10, Json{{"appID", kCaller}})}, {"authenticators", keys}};
        return uafMessage(Json::array({op}));
    }
    static Json key(const std::string& aaid, const std::string& keyID) {
        return Json{{"aaid", aaid}, {"keyID", keyID}};
    }
    bool waitUntilDone() {
        return main().runUntil([&] { return logged("Regi dispatch_async success") || logged("dispatch_async fail"); }, 60);
    }
};

TEST_F(Deregistrations, TwoKeysAreAnsweredOnceAfterTheSecond) {
    asm_.authenticators = Json::array({authenticatorJson(3, "7E2A#2300")});
    asm_.appRegs[3] = Json::array({Json{{"appID", kCaller}, {"keyIDs", {"k1", "k2"}}}});
    ASSERT_TRUE(UafClient::processDeregistrationRequest(
        deregistration(Json::array({key("7E2A#2300", "k1"), key("7E2A#2300", "k2")})), "pemblo"));
    ASSERT_TRUE(waitUntilDone());
    EXPECT_TRUE(logged("Regi dispatch_async success"));
    auto requests = asm_.requests("Deregister");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json["args"], (Json{{"appID", kCaller}, {"keyID", "k1"}}));
    EXPECT_EQ(requests[1].json["args"], (Json{{"appID", kCaller}, {"keyID", "k2"}}));
    EXPECT_EQ(requests[1].json["authenticatorIndex"], 3);
    EXPECT_EQ(requests[1].callerId, kCaller);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0], (Json{{"errorCode", 0}}));
    EXPECT_FALSE(busy());
}

TEST_F(Deregistrations, AnAaidTheAsmDoesNotOfferIsRefused) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300")});
    asm_.appRegs[0] = Json::array({Json{{"appID", kCaller}, {"keyIDs", {"k1"}}}});
    ASSERT_TRUE(
        UafClient::processDeregistrationRequest(deregistration(Json::array({key("FFFF#0001", "k1")})), "pemblo"));
    ASSERT_TRUE(waitUntilDone());
    EXPECT_TRUE(logged("dispatch_async fail"));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0], failure(255, 0x30032));
    EXPECT_TRUE(logged("Occurred an error : 0x30032"));
    EXPECT_EQ(asm_.count("Deregister"), 0u);
}

TEST_F(Deregistrations, AFailedKeyEndsTheOperationWithOneAnswer) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300")});
    asm_.appRegs[0] = Json::array({Json{{"appID", kCaller}, {"keyIDs", {"k1", "k2"}}}});
    asm_.deregisterStatus = 1;
    asm_.deregisterDetail = 0x10009;
    ASSERT_TRUE(UafClient::processDeregistrationRequest(
        deregistration(Json::array({key("7E2A#2300", "k1"), key("7E2A#2300", "k2")})), "pemblo"));
    ASSERT_TRUE(waitUntilDone());
    EXPECT_EQ(asm_.count("Deregister"), 1u);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(documents()[0], failure(255, 0x10009));
}

TEST_F(Deregistrations, DiscoveryAnswersWithTheAuthenticators) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    ASSERT_TRUE(UafClient::discover("pemblo"));
    ASSERT_TRUE(main().runUntil([&] { return logged("ZOR_FIDO_Discovery dispatch_async success"); }, 60));
    ASSERT_EQ(answers().size(), 1u);
    auto data = UafClient::getDiscoverResponse(documents()[0]);
    ASSERT_TRUE(data);
    EXPECT_EQ(documents()[0]["discoveryData"]["availableAuthenticators"], asm_.authenticators);
    EXPECT_FALSE(busy());
}

// --- Policy check ------------------------------------------------------------------------------------

class PolicyChecks : public ClientOperations {
protected:
    // Hands a CHECK_POLICY transport URL to the client with the given "json" (none: left out).
    bool checkPolicy(const std::optional<std::string>& json) {
        std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
        ZOR_FIDO_AnswerKeySlot::set(key);
        std::string url =
            "FidoUAFClient1://x-callback-url/CHECK_POLICY?x-success=pemblo://x-callback-url/"
            "CHECK_POLICY_RESULT&key=" +
            key + "&state=CheckPolicy";
        if (json) url += "&json=" + *json;
        return ZOR_FIDO_ClientConnector::getFidoClientInstance()->callFidoClient(nullptr, platform::Url::parse(url),
                                                                                 "com.halvik.velmora", nullptr);
    }
};

TEST_F(PolicyChecks, EveryCheckIsAnsweredOnceOnTheCallersThread) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    auto op = [](const std::string& kind, const std::string& appID, Json upv, Json accepted) {
        Json operation{{"header", header(kind, upv, Json{{"appID", appID}})}, {"challenge", "Y2g"}};
        if (!accepted.is_null()) operation["policy"] = Json{{"accepted", accepted}};
        return operation;
    };
    const Json v11{{"major", 1}, {"minor", 1}};
    struct Case {
        const char* name;
        std::optional<std::string> json;
        Json answer;
        size_t getInfos;  // GetInfo requests the check makes
    };
    const std::vector<Case> cases = {
        {"Dereg needs neither facet nor authenticators",
         transportJson(uafMessage(Json::array({op("Dereg", "http://untrusted.example", kUpv10, nullptr)}))),
         failure(0, 0x30000), 0},
        {"only version 1.1",
         transportJson(uafMessage(Json::array({op("Reg", kCaller, v11, acceptedGroups({{"7E2A#2300"}}))}))),
         failure(4, 0x30006), 0},
        {"json is not JSON", base64UrlEncodeText("not json"), failure(255, 0x30232), 0},
        {"message is not JSON", transportJson("{broken"), failure(255, 0x30232), 0},
        {"no message", base64UrlEncodeText(R"({"other":1})"), failure(255, 0x30200), 0},
        {"json does not decode", std::string("@@@@"), failure(255, 0x30200), 0},
        {"no json at all", std::nullopt, failure(255, 0x30200), 0},
        {"untrusted facet",
         transportJson(
             uafMessage(Json::array({op("Reg", "http://untrusted.example", kUpv10, acceptedGroups({{"7E2A#2300"}}))}))),
         failure(7, 0x30007), 0},
        {"satisfiable among several groups",
         transportJson(
             uafMessage(Json::array({op("Auth", kCaller, kUpv10, acceptedGroups({{"7E2A#2300"}, {"7E2A#2350"}}))}))),
         failure(0, 0x30000), 1},
        {"nobody can serve it",
         transportJson(uafMessage(Json::array({op("Reg", "", kUpv10, acceptedGroups({{"7E2A#2399"}}))}))),
         failure(5, 0x30005), 1},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        ZOR_FIDO_OperationState::resetForTesting();  // no cached descriptions
        const size_t getInfos = asm_.count("GetInfo");
        ASSERT_TRUE(checkPolicy(c.json)) << c.name;
        // Answered before the hand-over returned.
        ASSERT_EQ(answers().size(), k + 1) << c.name;
        EXPECT_EQ(documents()[k], c.answer) << c.name;
        EXPECT_EQ(asm_.count("GetInfo") - getInfos, c.getInfos) << c.name;
        EXPECT_FALSE(busy()) << c.name;
    }
    EXPECT_TRUE(logged("uafmessage is nil"));
    EXPECT_TRUE(logged("messageDic is nil"));
    pump();
    EXPECT_TRUE(presentedOn.empty());
    EXPECT_EQ(asm_.count("Register") + asm_.count("Authenticate"), 0u);
}

}  // namespace
}  // namespace fidoclient::testing
