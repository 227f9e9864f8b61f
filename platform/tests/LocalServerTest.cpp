// Starting and stopping a local server: a stop that comes right after the start (a test that
// makes no call, a portal closed at once) must end the loop every time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/foundation/LocalServer.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace platform {
namespace {

// A thousand rounds take minutes in a sanitizer build (each loop starts and joins its worker
// threads): ctest runs a few, and VELMORA_START_STOP_ROUNDS=1000 the full check, by hand.
int startStopRounds() {
    const char* value = std::getenv("VELMORA_START_STOP_ROUNDS");
    const int rounds = value ? std::atoi(value) : 0;
    return rounds > 0 ? rounds : 20;
}

TEST(LocalServerStartStop, StartThenStopNeverHangs) {
    for (int round = 0; round < startStopRounds(); ++round) {
        httplib::Server server;
        LocalServerLoop loop;
        ASSERT_GT(loop.start(server), 0) << "round " << round;
        ASSERT_TRUE(server.is_running()) << "round " << round;
        loop.stop();
        ASSERT_FALSE(loop.running());
    }
}

TEST(LocalServerStartStop, TlsTestServersStartAndStop) {
    const auto& ca = testing::TlsTestCa::shared();
    for (int round = 0; round < startStopRounds(); ++round) {
        httplib::SSLServer server(ca.certPath.c_str(), ca.keyPath.c_str());
        LocalServerLoop loop;
        ASSERT_GT(testing::startTestServer(server, loop), 0) << "round " << round;
        // The destructor stops it.
    }
}

TEST(LocalServerStartStop, AnswersOnceStartedAndCanStartAgain) {
    httplib::Server server;
    server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    LocalServerLoop loop;
    for (int round = 0; round < 2; ++round) {
        const int port = testing::startTestServer(server, loop);
        ASSERT_GT(port, 0);
        EXPECT_EQ(loop.port(), port);
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(60);
        client.set_read_timeout(60);
        auto answer = client.Get("/ping");
        ASSERT_TRUE(answer) << "round " << round;
        EXPECT_EQ(answer->body, "pong");
        loop.stop();
        EXPECT_EQ(loop.port(), -1);
    }
    // Stopping what never started, or twice, does nothing.
    LocalServerLoop idle;
    idle.stop();
    idle.stop();
    EXPECT_FALSE(idle.running());
}

TEST(LocalServerStartStop, AnAddressThatCannotBeBoundIsAFailure) {
    httplib::Server server;
    LocalServerLoop loop;
    EXPECT_EQ(loop.start(server, "203.0.113.1"), -1);  // no interface of this machine
    EXPECT_FALSE(loop.running());
}

}  // namespace
}  // namespace platform
