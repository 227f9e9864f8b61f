/*
 * Feeds jscall URLs to a `MessageProcessor` and checks which delegate operation runs and with
 * which decoded arguments. A `Recorder` serves as both the message and the payment delegate and
 * turns each call into one line of text, so the tests compare strings. A URL handled on the main
 * thread has made its call by the time `handleUrl` returns; one handled on another thread waits in
 * the main queue until `pump` runs it. The processor is given weak pointers only, so the fixture
 * has to keep the recorder alive.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/maker/MessageProcessor.h"
#include "platform/ui/Application.h"
#include "platform/testing/PlatformTest.h"

namespace app::testing {
namespace {

using platform::Json;
using OptText = std::optional<std::string>;

// Keeps an absent argument apart from an empty one: no value gives none, an empty string gives ''.
std::string show(const OptText& text) { return text ? "'" + *text + "'" : "none"; }

// Writes each call it receives as one line.
class Recorder : public platform::messageDelegate, public platform::paymentDelegate {
public:
    using Text = std::string;
    using OptText = std::optional<std::string>;

    std::vector<std::string> calls;
    // Parallel to `calls`: `note` appends to both, so `onMain[0]` tells which thread made
    // `calls[0]` in a test that clears neither.
    std::vector<bool> onMain;

    // Takes no lock. Calls are expected on the main thread, and tests that start a second thread
    // join it before they read the lists.
    void note(std::string call) {
        calls.push_back(std::move(call));
        onMain.push_back(platform::isMainThread());
    }

    void sendDeviceTokenWithCallBackFn(const Text& fn) override { note("sendDeviceToken " + fn); }
    // The digit in the recorded name tells the two overloads apart, so a case can prove which one
    // was chosen even when the optional arguments are all absent.
    void showPopupUrlWithStrUrl(const Text& url, const OptText& method, const OptText& parameters) override {
        note("showPopupUrl3 " + url + " " + show(method) + " " + show(parameters));
    }
    void showPopupUrlWithStrUrl(const Text& url, const OptText& method, const OptText& parameters,
                                const OptText& color) override {
        note("showPopupUrl4 " + url + " " + show(method) + " " + show(parameters) + " " + show(color));
    }
    void addIcalWithTitle(const Text& title, const Text& note_, const Text& start, const Text& end,
                          const Text& location) override {
        note("addIcal " + title + "|" + note_ + "|" + start + "|" + end + "|" + location);
    }
    // The JSON argument is recorded as its compact dump, so the decoded object is compared and not
    // the escaped text of the URL.
    void sendExecuteDBWithCallBackFn(const Text& fn, const Text& name, const Json& value) override {
        note("sendExecuteDB " + fn + " " + name + " " + value.dump());
    }
    void exitVelmora() override { note("exitVelmora"); }
    void addAlarmScheduleWithCallBackFn(const Text& fn, const Text& start, const Text& end, int64_t count,
                                        const Json& values, const Text& pId, const Text& key) override {
        note("addAlarmSchedule " + fn + " " + start + " " + end + " " + std::to_string(count) + " " + values.dump() +
             " " + pId + " " + key);
    }
    // Brightness passes through as text, so 0.5 is recorded exactly as sent; only `restore` is
    // decoded, to a Boolean.
    void sendBrightnessWithBrightness(const Text& brightness, bool restore) override {
        note("sendBrightness " + brightness + " " + (restore ? "true" : "false"));
    }
    void openSettingsWithCallBackFn(const OptText& fn) override { note("openSettings " + show(fn)); }
    void invalidPaymentActionWithPaymentType(const OptText& type, const OptText& fn) override {
        note("invalidPaymentAction " + show(type) + " " + show(fn));
    }
    void requestPaymentCertWithCallBackFn(const Text& fn, const Text& type, const Text& name,
                                          const Json& value) override {
        note("requestPaymentCert " + fn + " " + type + " " + name + " " + value.dump());
    }
};

class BridgeDecodingTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        recorder = std::make_shared<Recorder>();
        processor.setMessageDelegate(std::weak_ptr<platform::messageDelegate>(recorder));
        // The same object is registered under both interfaces, so payment calls land in the same
        // list as the others.
        processor.setPaymentDelegate(std::weak_ptr<platform::paymentDelegate>(recorder));
    }

    // The strong reference that keeps the delegate alive; resetting it is how a test makes the
    // delegate go away.
    std::shared_ptr<Recorder> recorder;
    platform::MessageProcessor processor;
};

TEST_F(BridgeDecodingTest, UrlsThatCallOneOperation) {
    struct Case {
        std::string url;
        std::string call;
    };
    // The query has to be split before it is percent-decoded: in note=a%26b+c the escaped
    // ampersand does not end the argument, and the value becomes a&b+c. An empty value is still
    // present, so location= satisfies a required text argument. With strUrl and navigationColor
    // given, the four-argument popup form is chosen and the two missing arguments arrive as none.
    const Case cases[] = {
        {"jscall://sendDeviceTokenWithCallBackFn?callBackFn=onToken", "sendDeviceToken onToken"},
        {"jscall:sendDeviceTokenWithCallBackFn?callBackFn=app.cb", "sendDeviceToken app.cb"},
        // Percent-decoded UTF-8; "+" stays; "&" and "=" travel escaped.
        {"jscall://addIcalWithTitle?title=%EC%A7%84%EB%A3%8C&note=a%26b+c&dtStart=2026-01-02%2010%3A00"
         "&dtEnd=x%3Dy&location=",
         "addIcal 진료|a&b+c|2026-01-02 10:00|x=y|"},
        // Labels in any order; the present labels choose between the two popup forms.
        {"jscall://showPopupUrlWithStrUrl?strParameters=a%3D1&strUrl=https%3A%2F%2Fh%2Fp&strMethod=POST",
         "showPopupUrl3 https://h/p 'POST' 'a=1'"},
        {"jscall://showPopupUrlWithStrUrl?strUrl=u", "showPopupUrl3 u none none"},
        {"jscall://showPopupUrlWithStrUrl?strUrl=u&navigationColor=%23ffffff", "showPopupUrl4 u none none '#ffffff'"},
        {"jscall://sendExecuteDBWithCallBackFn?callBackFn=f&actionName=select&actionValue=%7B%22a%22%3A1%7D",
         "sendExecuteDB f select {\"a\":1}"},
        {"jscall://exitVelmora", "exitVelmora"},
        {"jscall://exitVelmora?", "exitVelmora"},
        {"jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=-3"
         "&actionValues=%5B%7B%22t%22%3A%221%22%7D%5D&pId=p&cipherKey=k",
         "addAlarmSchedule f s e -3 [{\"t\":\"1\"}] p k"},
        {"jscall://sendBrightnessWithBrightness?brightness=0.5&restore=true", "sendBrightness 0.5 true"},
        {"jscall://openSettingsWithCallBackFn", "openSettings none"},
        {"jscall://openSettingsWithCallBackFn?callBackFn=", "openSettings ''"},
        // Payment operations take the same form and reach the payment delegate.
        {"jscall://invalidPaymentActionWithPaymentType?paymentType=card", "invalidPaymentAction 'card' none"},
        {"jscall://requestPaymentCertWithCallBackFn?callBackFn=f&paymentType=t&actionName=n&actionValue=%7B%7D",
         "requestPaymentCert f t n {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // All cases share one recorder, so it is emptied to leave only this case's call.
        recorder->calls.clear();
        EXPECT_TRUE(processor.handleUrl(c.url));
        // Comparing the whole list also catches a call made twice. No `pump` is needed, as the
        // test runs on the main thread.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{c.call}));
    }
}

TEST_F(BridgeDecodingTest, UrlsThatCallNothing) {
    // Scheme and labels are case-sensitive: JSCALL and callbackFn both fail. Decoded values must
    // also have the right JSON kind: %5B1%5D is the list [1] where an object is required, and
    // %7B%7D is an object where a list is required. The count must be a whole number that fits 64
    // bits; 99999999999999999999 is above the maximum of 9223372036854775807. %E0%80 is an
    // incomplete UTF-8 sequence and %zz is not hexadecimal.
    const std::string urls[] = {
        "jscall://noSuchOperation?callBackFn=f",
        "jscall://",
        "jscall:?callBackFn=f",
        "http://sendDeviceTokenWithCallBackFn?callBackFn=f",
        "JSCALL://sendDeviceTokenWithCallBackFn?callBackFn=f",
        // Missing, unknown, repeated and unlabelled arguments.
        "jscall://sendDeviceTokenWithCallBackFn",
        "jscall://sendDeviceTokenWithCallBackFn?callbackFn=f",
        "jscall://sendDeviceTokenWithCallBackFn?callBackFn=f&extra=1",
        "jscall://sendDeviceTokenWithCallBackFn?callBackFn=f&callBackFn=g",
        "jscall://sendDeviceTokenWithCallBackFn?callBackFn",
        // A required argument that is not text left out: an object, a list, an integer, a Boolean.
        "jscall://sendExecuteDBWithCallBackFn?callBackFn=f&actionName=n",
        "jscall://requestPaymentCertWithCallBackFn?callBackFn=f&paymentType=t&actionName=n",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=1&pId=p&cipherKey=k",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&actionValues=%5B%5D&pId=p"
        "&cipherKey=k",
        "jscall://sendBrightnessWithBrightness?brightness=1",
        // Undecodable values.
        "jscall://sendDeviceTokenWithCallBackFn?callBackFn=%E0%80",
        "jscall://sendDeviceTokenWithCallBackFn?callBackFn=%zz",
        "jscall://sendExecuteDBWithCallBackFn?callBackFn=f&actionName=n&actionValue=%5B1%5D",
        "jscall://sendExecuteDBWithCallBackFn?callBackFn=f&actionName=n&actionValue=%7Bbad",
        "jscall://sendBrightnessWithBrightness?brightness=1&restore=yes",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=3.5"
        "&actionValues=%5B%5D&pId=p&cipherKey=k",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=99999999999999999999"
        "&actionValues=%5B%5D&pId=p&cipherKey=k",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=1"
        "&actionValues=%7B%7D&pId=p&cipherKey=k",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(processor.handleUrl(url));
    }
    // A refused URL must not leave a call queued either, so the main queue is run before the list
    // is checked.
    pump();
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(BridgeDecodingTest, CallsFromAnotherThreadRunOnTheMainThread) {
    std::thread page([this] { processor.handleUrl("jscall://exitVelmora"); });
    page.join();
    // The other thread has ended and nothing is recorded yet, so the call was queued and not run
    // on that thread.
    EXPECT_TRUE(recorder->calls.empty());
    pump();
    ASSERT_EQ(recorder->calls, (std::vector<std::string>{"exitVelmora"}));
    EXPECT_TRUE(recorder->onMain[0]);
}

// Once the program's end has begun, a call starts nothing the end would wait for: one the page
// makes then, and one it made off the main thread before, which comes to the main thread after.
TEST_F(BridgeDecodingTest, CallsOnceTheProgramsEndBeganCallNothing) {
    struct Case {
        const char* end;
        // A plain function pointer, so the lambdas in the table capture nothing and reach the
        // program through its shared objects.
        void (*begin)();
    };
    const Case cases[] = {
        {"the terminate step", [] { platform::Application::shared().terminate(); }},
        {"the main loop stopped", [] { platform::MainQueue::shared().stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        // True here means the call was accepted, not that it ran. It must be queued before the end
        // begins, so that `pump` brings it to the main thread afterwards and shows it being
        // dropped.
        std::thread page([this] { EXPECT_TRUE(processor.handleUrl("jscall://exitVelmora")); });
        page.join();
        c.begin();
        // Made on the main thread after the end began, so it is refused at once instead of being
        // accepted and dropped.
        EXPECT_FALSE(processor.handleUrl("jscall://sendDeviceTokenWithCallBackFn?callBackFn=cb"));
        pump();
        EXPECT_EQ(recorder->calls, std::vector<std::string>{});
        // Both ends change shared state, so both are reset; otherwise the second case would start
        // in a program that is already ending.
        platform::Application::resetForTesting();
        platform::MainQueue::resetForTesting();
    }
}

TEST_F(BridgeDecodingTest, GoneDelegateIsNotCalled) {
    recorder.reset();
    // The URL is still well formed, so it counts as handled although no delegate is left to
    // receive the call.
    EXPECT_TRUE(processor.handleUrl("jscall://exitVelmora"));
    EXPECT_EQ(processor.getMessageDelegate(), nullptr);
}

}  // namespace
}  // namespace app::testing
