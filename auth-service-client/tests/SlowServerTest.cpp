#include "auth-service-client/tests/OperationTestSupport.h"
#include "auth-service-client/transport/PembloProtocols.h"

namespace pemblo::testing {
namespace {

PembloManager& slowServerManager() { return PembloManager::PembloMSharedManager(); }

// Every phase of every operation against a server that takes the call and never answers in
// time: the operation ends with the transport's status, and nothing reads a reply that never
// came (the sanitizers watch every path).
class SlowServer : public OperationTest {
protected:
    void TearDown() override {
        PembloProtocols::setIdleTimeoutForTesting(0);
        server->releaseHeld();
        OperationTest::TearDown();
    }
    // On a busy machine it may run out before the call reached the server (in the TLS
    // hand-shake): the operation must end the same way either way.
    static constexpr double kShortTimeOut = 2;
    // Holds the phase and runs the operation. Phases before the held one run with the usual
    // time-out (a busy machine must not fail them); the held phase's time-out is short.
    Announced runHeld(const std::string& heldSuffix, bool heldIsFirstPhase, const std::function<bool()>& start) {
        server->hold(heldSuffix);
        const size_t before = announced().size();
        if (heldIsFirstPhase) PembloProtocols::setIdleTimeoutForTesting(kShortTimeOut);
        // Request phases run on the calling thread: when start() returns they are done.
        EXPECT_TRUE(start());
        PembloProtocols::setIdleTimeoutForTesting(kShortTimeOut);
        EXPECT_TRUE(waitForAnnouncements(before + 1)) << heldSuffix;
        PembloProtocols::setIdleTimeoutForTesting(0);
        server->releaseHeld();
        EXPECT_FALSE(PembloManager::isOperationRunning()) << heldSuffix;
        return last();
    }
    void registerOtp() {
        serveRegistration();
        const size_t before = announced().size();
        ASSERT_TRUE(slowServerManager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")));
        ASSERT_TRUE(waitForAnnouncements(before + 1));
        ASSERT_EQ(last().status(), kStatusSuccess) << (last().object ? last().object->dump() : "no object");
    }
};

TEST_F(SlowServer, RequestPhasesEndInTheNoReplyStatus) {
    struct Case {
        const char* held;
        std::function<bool()> start;
    };
    const std::string base = server->baseUrl();
    const Case cases[] = {
        {"/reg/req", [&] { return slowServerManager().registrationRequest(base, parameters("REGISTRATION")); }},
        {"/auth/req", [&] { return slowServerManager().authenticationRequest(base, parameters("AUTHENTICATION")); }},
        {"/dereg/req", [&] { return slowServerManager().deregistrationRequest(base, parameters("DEREGISTRATION")); }},
    };
    for (const Case& c : cases) {
        Announced result = runHeld(c.held, true, c.start);
        ASSERT_TRUE(result.object) << c.held;
        EXPECT_EQ(result.status(), kStatusNoReply) << c.held << ": " << result.object->dump();
    }
}

TEST_F(SlowServer, ResponsePhasesAndTheAuthenticatorListEndInTheNoReplyStatus) {
    const std::string base = server->baseUrl();
    registerOtp();
    serveAuthentication();
    Announced authentication = runHeld(
        "/auth/res", false, [&] { return slowServerManager().authenticationRequest(base, parameters("AUTHENTICATION")); });
    ASSERT_TRUE(authentication.object);
    EXPECT_EQ(authentication.status(), kStatusNoReply) << authentication.object->dump();

    Announced list = runHeld("/authenticators", false, [&] {
        return slowServerManager().getAuthenticatorsRequest(base, parameters("GETAUTHENTICATORS"));
    });
    ASSERT_TRUE(list.object);
    EXPECT_EQ(list.status(), kStatusNoReply) << list.object->dump();

    server->reply("/dereg/req", Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-dereg-1"},
                                     {"nestedRequests", uafRequests(authenticationMessage())}});
    Announced deregistration = runHeld(
        "/dereg/res", false, [&] { return slowServerManager().deregistrationRequest(base, parameters("DEREGISTRATION")); });
    ASSERT_TRUE(deregistration.object);
    EXPECT_EQ(deregistration.status(), kStatusNoReply) << deregistration.object->dump();

    // Last: a registration the server never confirmed leaves its key behind.
    serveRegistration();
    Announced registration =
        runHeld("/reg/res", false, [&] { return slowServerManager().registrationRequest(base, parameters("REGISTRATION")); });
    ASSERT_TRUE(registration.object);
    EXPECT_EQ(registration.status(), kStatusNoReply) << registration.object->dump();
}

}  // namespace
}  // namespace pemblo::testing
