/*
 * Drives the custom pass code connector, which shows no screen of its own, purely through
 * notifications. run() configures and starts a connector, event() posts the app's input, and the
 * fixture's observer gathers the connector's announcements in sent. Those announcements travel
 * over the main queue, so pump() has to run before a check can see them. take() empties sent, so
 * each comparison covers just the steps since the previous take(). The outcome itself arrives
 * separately, through the recording delegate.
 */
#include <gtest/gtest.h>

#include "fido-authenticator/connectors/PinCodeCustomAuthenticatorConnector.h"
#include "fido-authenticator/tests/PinTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

namespace fidoasm {
namespace {

using platform::Json;
using testing::RecordingConnectorDelegate;

class PinCustomTest : public testing::PinTest {
protected:
    void SetUp() override {
        PinTest::SetUp();
        platform::NotificationCenter::defaultCenter().addObserver(
            kBiometricsNotification, [this](const platform::Notification& n) { sent.push_back(n.userInfo); });
    }

    std::shared_ptr<ZOR_FIDO_PinCodeCustomAuthenticatorConnector> run(RecordingConnectorDelegate& delegate,
                                                                      uint16_t operation) {
        auto connector = std::make_shared<ZOR_FIDO_PinCodeCustomAuthenticatorConnector>();
        // Results reach the delegate after run() has returned, so a test declares its delegate
        // before the connector and thereby destroys it last.
        connector->setDelegate(&delegate);
        connector->setOperationType(operation);
        connector->setAppId(appId());
        connector->setKeyId(keyId());
        EXPECT_EQ(connector->recognizeBiometric(), -1);
        // This holds only if sent is empty on entry, so a test must take() whatever an earlier
        // connector announced.
        EXPECT_TRUE(sent.empty()) << "announced on the main queue, later";
        pump();
        return connector;
    }
    void event(Json info) {
        platform::NotificationCenter::defaultCenter().post(kBiometricsEvent, nullptr, std::move(info));
        pump();
    }
    static Json finished(int state, int count) {
        return Json{{"biometrics_event", 3}, {"BioErrorCode", state}, {"failCount", count}};
    }
    // What was announced since the last look.
    std::vector<Json> take() { return std::exchange(sent, {}); }

    std::vector<Json> sent;
    const Json ready{{"biometrics_event", 1}};
    const Json started{{"biometrics_event", 2}};
    const Json completed{{"biometrics_event", 4}};
};

TEST_F(PinCustomTest, RegistrationTakesOnePassCodeThatThePinScreenAccepts) {
    RecordingConnectorDelegate delegate;
    auto connector = run(delegate, 0x3402);
    EXPECT_EQ(take(), (std::vector<Json>{ready, started}));
    // The pass code is a JSON number here and a string in the other tests; both forms are
    // accepted.
    event({{"passcode", 482913}});
    ASSERT_TRUE(delegate.now() && delegate.now()->success);
    EXPECT_EQ(take(), (std::vector<Json>{finished(0, 0), completed}));
    auto ids = connector->getAuthenticationIdList();
    ASSERT_TRUE(ids && ids->size() == 1);
    EXPECT_EQ(ids->front().size(), 44u);

    // The PIN screen opens the same record with the same digits.
    RecordingConnectorDelegate screenDelegate;
    auto pinConnector = start(screenDelegate, 0x3403);
    enter("482913");
    ASSERT_TRUE(screenDelegate.now() && screenDelegate.now()->success);
    EXPECT_EQ(pinConnector->getAuthenticationIdList(), ids);
}

TEST_F(PinCustomTest, WrongPassCodesAreCountedUntilTheRightOne) {
    const std::string id = registerPin("135790");
    take();
    RecordingConnectorDelegate delegate;
    auto connector = run(delegate, 0x3403);
    take();
    event({{"passcode", "000000"}});
    event({{"passcode", "111111"}, {"cancel", true}});  // the pass code wins
    EXPECT_FALSE(delegate.now());
    // Each miss reports state 22 with the running count and then announces a new start, without
    // completed, because the entry stays open.
    EXPECT_EQ(take(), (std::vector<Json>{finished(22, 1), started, finished(22, 2), started}));
    // Each try gets a fresh minute.
    advance(59);
    event({{"passcode", "135790"}});
    ASSERT_TRUE(delegate.now() && delegate.now()->success);
    // Success reports a count of 0 even though two misses came before it.
    EXPECT_EQ(take(), (std::vector<Json>{finished(0, 0), completed}));
    EXPECT_EQ(connector->getAuthenticationIdList(), std::vector<std::string>{id});
    advance(120);
    // Once a result is delivered, neither elapsed time nor another correct code may produce a
    // second one.
    event({{"passcode", "135790"}});
    EXPECT_EQ(delegate.count(), 1);
    EXPECT_TRUE(take().empty());
}

TEST_F(PinCustomTest, TimeOutAndCancelEndTheEntry) {
    registerPin("135790");
    {
        RecordingConnectorDelegate delegate;
        auto connector = run(delegate, 0x3403);
        take();
        event({{"passcode", "000000"}});
        take();
        advance(60);
        pump();
        ASSERT_TRUE(delegate.now());
        EXPECT_EQ(delegate.now()->status, 2);
        EXPECT_EQ(delegate.now()->code, 0x10002u);
        // The time-out counts as a failure too: one wrong code makes 1, and running out of time
        // makes 2.
        EXPECT_EQ(take(), (std::vector<Json>{finished(9, 2), completed}));
    }
    {
        RecordingConnectorDelegate delegate;
        auto connector = run(delegate, 0x3403);
        take();
        // The value is null, so the presence of the cancel key is what ends the entry.
        event({{"cancel", nullptr}});
        ASSERT_TRUE(delegate.now());
        EXPECT_EQ(delegate.now()->status, 5);
        EXPECT_EQ(delegate.now()->code, 0x10003u);
        EXPECT_EQ(take(), (std::vector<Json>{finished(10, 0)})) << "no completed after a cancel";
        // The minute that was running when the cancel came must not deliver a time-out on top.
        advance(60);
        EXPECT_EQ(delegate.count(), 1);
    }
}

}  // namespace
}  // namespace fidoasm
