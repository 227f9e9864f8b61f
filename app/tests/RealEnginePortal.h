#pragma once
// A row on the real engine whose portal is a test server on 127.0.0.1, over the scheme the row is
// given (http or https): the row serves its pages (serve), the fixture starts the server, makes
// it the portal and stops it after the program. Most such rows read what the page and the servers
// saw, not the log: the log's lines go nowhere unless the row says it reads them. Needs a
// display: elsewhere the row skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <memory>
#include <string>

#include "app/DemoPortal.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "platform/testing/TestServer.h"

namespace app::testing {

class RealEnginePortal : public AppTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The portal's pages.
    virtual void serve(httplib::Server& server) = 0;
    virtual bool readsTheLog() const { return false; }

    void SetUp() override {
        AppTest::SetUp();
        if (!useRealEngine()) GTEST_SKIP() << "no display: run under xvfb-run";
        if (!readsTheLog()) platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
        server = platform::testing::makeTestServer(GetParam());
        serve(*server);
        port = platform::testing::startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(usesEmbeddedPortalHost());
        usePortalAt(base);
    }

    void TearDown() override {
        AppTest::TearDown();
        platform::Log::setSink({});
        loop.stop();
    }

    // Whether the fixture's set-up went through (a row's own set-up goes on only then).
    bool portalServed() const { return !IsSkipped() && !HasFatalFailure(); }

    std::unique_ptr<httplib::Server> server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::string base;
};

}  // namespace app::testing

#endif  // VELMORA_HAVE_WEBKITGTK
