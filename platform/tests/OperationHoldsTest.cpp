// What a page's call may hold of the program: one table every call of the bridge passes, with a row
// for each operation; the calls on their way, the values, the deadline of a call's requests and
// the program's end, as every call meets them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/CallWork.h"
#include "platform/foundation/Cause.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/MessageProcessor.h"
#include "platform/maker/OperationHolds.h"
#include "platform/testing/PlatformTest.h"
#include "platform/testing/TestServer.h"

namespace platform {
namespace {

// Every name the bridge answers, as the page writes it.
const std::vector<std::string> kOperations = {
    "sendDeviceTokenWithCallBackFn", "goMainWithStrUrl", "showBrowsingUrlWithStrUrl", "showPopupUrlWithStrUrl",
    "showPopupBrowsingUrlWithStrUrl", "closePopupWithCallbackFn", "closeAndCallbackWithCallbackFn",
    "executeScreenRotateWithOrientation", "showSystemBrowsingWithUrlWithStrUrl", "showOpenMapWithMapInfoDic",
    "sendIsInHospitalWithCallBackFn", "sendCurrentAreaWithCallBackFn", "sendRecentMessageWithCallBackFn",
    "addReservationDatetimeWithDateTime", "addIcalWithTitle", "sendExecuteDBWithCallBackFn",
    "closePopupReturnUrlWithStrUrl", "sendVelmoraVersionInfoWithCallBackFn", "sendVelmoraVersionInfo2WithCallBackFn",
    "sendRecentDomainWithCallBackFn", "managementPaymentWithPaymentType", "sendRequestPaymentWithCallBackFn",
    "requestSpeakOutWithSpeakMessage", "exitVelmora", "textDataShareWithTextData", "requestAppCheckWithCallBackFn",
    "requestAppInstallWithTarget", "sendAppActionWithCallBackFn", "sendReauthWithCallBackFn", "sendShadowWithCallBackFn",
    "fidoLoginWithCallBackFn", "snsLoginWithCallBackFn", "kakaoSignup", "snsLogoutWithCallBackFn",
    "snsDisconnectWithCallBackFn", "fidoAuthWithCallBackFn", "sendAlarmScheduleWithCallBackFn",
    "addAlarmScheduleWithCallBackFn", "invalidFunctionWithFunctionType", "logoutWithCallBackFn",
    "parkingWithCallBackFn", "requestOpenAppWithTarget", "sendInfomationWithInfoDic", "showHtmlPopupWithHtmlString",
    "sendWifiStateWithCallBackFn", "prescriptionWithInfoDic", "healthScreeningWithInfoDic",
    "sendBrightnessWithBrightness", "openSettingsWithCallBackFn", "clovaSpeechSynthesisWithText",
    "clovaSpeechRecognitionResultWithSuccess", "showChatbotButtonWithEnable", "sendZORFidoWithCallBackFn",
    "sendAvailableBioTypesWithFidoId", "sendAvailableBioCertWithType", "changeBioTypesWithFidoId",
    "sendAuthenticatorsWithFidoId", "checkFidoLoginWithCallBackFn", "storeHospitalCdWithHospitalCd",
    "removeHospitalCd", "nativeCertificationWithCertType", "requestGPSLocationWithCallBackFn",
    "fileDownAndSendFaxWithParams", "managementPaymentCardWithPaymentType", "requestPaymentCertWithCallBackFn",
    "requestPaymentWithCallBackFn", "cancelPaymentWithPaymentType", "invalidPaymentActionWithPaymentType"};

TEST(OperationHoldsTableTest, EveryOperationOfTheBridgeHasOneRowWithItsBounds) {
    std::set<std::string> named;
    for (const auto& row : OperationHolds::table()) {
        EXPECT_TRUE(named.insert(row.operation).second) << row.operation << " has two rows";
        EXPECT_GE(row.atOnce, 1u) << row.operation;
        EXPECT_GT(row.valueBytes, 0u) << row.operation;
        EXPECT_NE(std::string(row.keeps), "") << row.operation;
        EXPECT_NE(std::string(row.threads), "") << row.operation;
    }
    EXPECT_EQ(named, std::set<std::string>(kOperations.begin(), kOperations.end()));
}

// A page's calls as the operations that start work keep them: the fax's download and the speech
// service's request keep their call's hold until they end; their end is recorded.
class Holder : public messageDelegate {
public:
    std::vector<std::shared_ptr<CallHold>> held;
    std::vector<std::string> calls;
    std::vector<std::string> ended;
    void keep(const std::string& call) {
        calls.push_back(call);
        auto hold = CallHold::current();
        if (!hold) return;
        hold->setEnd([this, call] { ended.push_back(call); });
        held.push_back(std::move(hold));
    }
    void fileDownAndSendFaxWithParams(const Json& params) override { keep("fax " + params.value("n", "")); }
    void clovaSpeechSynthesisWithText(const std::string& text, const std::string&, int64_t,
                                      const std::optional<std::string>&) override {
        keep("speech " + text);
    }
    void requestSpeakOutWithSpeakMessage(const std::string& text) override { calls.push_back("speak " + text); }
};

class OperationHoldsTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        holder = std::make_shared<Holder>();
        processor.setMessageDelegate(std::weak_ptr<messageDelegate>(holder));
    }
    void TearDown() override {
        holder->held.clear();
        PlatformTest::TearDown();
    }
    bool call(const std::string& url) { return processor.handleUrl(url); }
    std::shared_ptr<Holder> holder;
    MessageProcessor processor;
};

// Past its two documents on their way, a fax call calls nothing and its own failure handling runs
// on the main thread, with the refused call's arguments (none of a call whose value is past its
// bound); once a document's work lets its hold go, the next call is served.
TEST_F(OperationHoldsTest, ACallPastItsBoundCallsNothingAndTheOperationsRefusalRuns) {
    std::vector<OperationHolds::Arguments> refused;
    OperationHolds::setRefusal("fileDownAndSendFaxWithParams",
                               [&refused](const OperationHolds::Arguments& arguments) { refused.push_back(arguments); });
    const std::string fax = "jscall://fileDownAndSendFaxWithParams?params=%7B%22n%22%3A%22";
    EXPECT_TRUE(call(fax + "1%22%7D"));
    EXPECT_TRUE(call(fax + "2%22%7D"));
    EXPECT_FALSE(call(fax + "3%22%7D"));
    EXPECT_FALSE(call(fax + std::string(64 * 1024, 'x') + "%22%7D"));
    EXPECT_EQ(OperationHolds::onTheirWay("fileDownAndSendFaxWithParams"), 2u);
    EXPECT_TRUE(refused.empty());
    MainQueue::shared().runUntilIdle();
    EXPECT_EQ(refused, (std::vector<OperationHolds::Arguments>{{{"params", R"({"n":"3"})"}}, {}}));
    holder->held.erase(holder->held.begin());
    EXPECT_EQ(OperationHolds::onTheirWay("fileDownAndSendFaxWithParams"), 1u);
    EXPECT_TRUE(call(fax + "4%22%7D"));
    EXPECT_EQ(holder->calls, (std::vector<std::string>{"fax 1", "fax 2", "fax 4"}));
    OperationHolds::setRefusal("fileDownAndSendFaxWithParams", nullptr);
}

// The speech service plays one audio at a time: a newer call ends the one on its way (its request
// cancelled) and goes on.
TEST_F(OperationHoldsTest, ANewerCallReplacesTheOneOnItsWay) {
    const std::string speak = "jscall://clovaSpeechSynthesisWithText?speaker=v&speed=0&text=";
    EXPECT_TRUE(call(speak + "a"));
    EXPECT_TRUE(call(speak + "b"));
    EXPECT_TRUE(call(speak + "c"));
    EXPECT_EQ(holder->calls, (std::vector<std::string>{"speech a", "speech b", "speech c"}));
    EXPECT_EQ(holder->ended, (std::vector<std::string>{"speech a", "speech b"}));
    holder->held.erase(holder->held.begin(), holder->held.begin() + 2);
    EXPECT_EQ(OperationHolds::onTheirWay("clovaSpeechSynthesisWithText"), 1u);
}

// A value larger than its row allows calls nothing, whatever the operation would do with it.
TEST_F(OperationHoldsTest, AValueLargerThanItsRowAllowsCallsNothing) {
    const size_t bound = OperationHolds::rowOf("requestSpeakOutWithSpeakMessage")->valueBytes;
    EXPECT_EQ(bound, 16u * 1024);
    EXPECT_TRUE(call("jscall://requestSpeakOutWithSpeakMessage?speakMessage=" + std::string(16 * 1024, 'a')));
    EXPECT_FALSE(call("jscall://requestSpeakOutWithSpeakMessage?speakMessage=" + std::string(16 * 1024 + 1, 'a')));
    ASSERT_EQ(holder->calls.size(), 1u);
    // Percent-encoded, a value is measured as decoded: 16 KiB of "%41" is 16 KiB.
    std::string encoded;
    for (int i = 0; i < 16 * 1024; ++i) encoded += "%41";
    EXPECT_TRUE(call("jscall://requestSpeakOutWithSpeakMessage?speakMessage=" + encoded));
    EXPECT_EQ(holder->calls.size(), 2u);
}

// The program's end ends every call on its way.
TEST_F(OperationHoldsTest, TheProgramsEndEndsEveryCallOnItsWay) {
    EXPECT_TRUE(call("jscall://fileDownAndSendFaxWithParams?params=%7B%22n%22%3A%22x%22%7D"));
    EXPECT_TRUE(call("jscall://clovaSpeechSynthesisWithText?speaker=v&speed=0&text=y"));
    OperationHolds::endAll();
    std::set<std::string> ended(holder->ended.begin(), holder->ended.end());
    EXPECT_EQ(ended, (std::set<std::string>{"fax x", "speech y"}));
}

// The work a call starts runs as the call's, wherever it runs: on the main queue, on a dispatch
// queue, in a request's completion; and each line it writes is its site's.
TEST_F(OperationHoldsTest, WorkACallStartsRunsAsTheCallsWhereverItRuns) {
    auto hold = std::make_shared<CallHold>("fileDownAndSendFaxWithParams", 60);
    std::promise<std::pair<std::string, bool>> onQueue;
    std::string onMain;
    bool mainHeld = false;
    {
        Cause::Scope scope(Cause{"pages.example", hold});
        MainQueue::shared().async([&] {
            onMain = Log::site();
            mainHeld = CallHold::current() == hold;
        });
        DispatchQueue::global().async(
            [&] { onQueue.set_value({Log::site(), CallHold::current() == hold}); });
    }
    EXPECT_EQ(Log::site(), "");
    EXPECT_EQ(CallHold::current(), nullptr);
    auto queued = onQueue.get_future();
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(queued.get(), std::make_pair(std::string("pages.example"), true));
    MainQueue::shared().runUntilIdle();
    EXPECT_EQ(onMain, "pages.example");
    EXPECT_TRUE(mainHeld);
}

// Work a call leaves behind (forTheCall) keeps the call on its way until its first run has ended,
// whoever keeps a copy of it, and runs as the call's; work dropped unrun lets its call go too.
TEST_F(OperationHoldsTest, WorkLeftBehindKeepsItsCallUntilItHasRun) {
    const std::string operation = "sendWifiStateWithCallBackFn";
    struct LeftBehind : messageDelegate {
        std::vector<std::function<void()>> work;
        std::vector<std::string> ranAs;
        void sendWifiStateWithCallBackFn(const std::string& fn) override {
            work.push_back(forTheCall([this, fn] {
                auto call = CallHold::current();
                ranAs.push_back(fn + " " + (call ? call->operation() : "none") + " " + Log::site());
            }));
        }
    };
    auto leftBehind = std::make_shared<LeftBehind>();
    processor.setMessageDelegate(std::weak_ptr<messageDelegate>(leftBehind));
    {
        Log::OfSite site("pages.example");
        EXPECT_TRUE(call("jscall://sendWifiStateWithCallBackFn?callBackFn=a"));
        EXPECT_TRUE(call("jscall://sendWifiStateWithCallBackFn?callBackFn=b"));
    }
    EXPECT_EQ(OperationHolds::onTheirWay(operation), 2u);
    const std::function<void()> kept = leftBehind->work[0];
    leftBehind->work[0]();
    EXPECT_EQ(OperationHolds::onTheirWay(operation), 1u);
    leftBehind->work.clear();
    EXPECT_EQ(OperationHolds::onTheirWay(operation), 0u);
    kept();
    EXPECT_EQ(leftBehind->ranAs, (std::vector<std::string>{"a sendWifiStateWithCallBackFn pages.example", "a none "}));
}

// A request a call's work starts ends by the call's deadline, however steadily its server
// trickles (a byte every 50 ms keeps the idle time-out from ever firing); one with a shorter
// deadline of its own keeps it.
TEST_F(OperationHoldsTest, ARequestOfACallEndsByTheCallsDeadline) {
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    httplib::Server slow;
    slow.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(m);
            if (wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; })) return false;
            sink.write("x", 1);
            return true;
        });
    });
    LocalServerLoop loop;
    const int port = testing::startTestServer(slow, loop);
    ASSERT_GT(port, 0);
    auto hold = std::make_shared<CallHold>("a call", 1);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/trickle";
    request.timeoutSeconds = 600;
    std::promise<HttpResponse> done;
    {
        Cause::Scope scope(Cause{"pages.example", hold});
        HttpSession::shared().dataTask(request, [&](const HttpResponse& r) { done.set_value(r); });
    }
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answer.get().errorCode, HttpError::kTimedOut);
    {
        std::lock_guard lock(m);
        stop = true;
    }
    wake.notify_all();
    loop.stop();
}

}  // namespace
}  // namespace platform
