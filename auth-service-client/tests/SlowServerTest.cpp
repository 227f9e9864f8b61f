#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "auth-service-client/tests/OperationTestSupport.h"
#include "auth-service-client/transport/PembloProtocols.h"
#include "platform/foundation/ProgramEnd.h"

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

// The program's end begins (a stop begins it on a thread of its own) while a registration waits
// for the server, which holds the call far past any time-out: the wait ends at once, and the
// operation with the transport's status, whether the calling thread waits (the request phase) or
// the FIDO result's worker (the response phase, the key registered); the end step then finds no
// work still running. Each in a process of its own: the end is for good.
TEST_F(SlowServer, TheProgramsEndEndsARegistrationsWaitForTheServer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* held : {"/reg/req", "/reg/res"}) {
        const auto ends = [&] {
            alarm(120);
            serveRegistration();
            PembloProtocols::setIdleTimeoutForTesting(600);
            std::promise<void> reached;
            server->hold(held, [&](const ReceivedCall&) { reached.set_value(); });
            std::chrono::steady_clock::time_point began;
            std::thread stop([&] {
                reached.get_future().wait();
                began = std::chrono::steady_clock::now();
                platform::ProgramEnd::begin();
            });
            // The request phase runs on this thread: it returns once its wait has ended.
            const bool started = slowServerManager().registrationRequest(server->baseUrl(), parameters("REGISTRATION"));
            const bool announced = started && waitForAnnouncements(1, 60);
            stop.join();
            const bool inMoments = std::chrono::steady_clock::now() - began < std::chrono::seconds(5);
            std::exit(announced && last().status() == kStatusNoReply && inMoments &&
                              platform::ProgramEnd::finish(60) == 0
                          ? 0
                          : 1);
        };
        EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "") << held;
    }
}

}  // namespace
}  // namespace pemblo::testing
