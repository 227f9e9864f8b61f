// Every operation of the bridge, called again and again by the portal's page with the largest
// values the bridge takes for it, on the real engine over http and https: no operation has more
// calls on their way than its row allows, and what the program holds once the calls are over
// (its resident memory, its threads, the calls on their way) is bounded, while the portal's own
// call every 500 ms is answered in time. Needs a display: ctest runs each scheme on one of its
// own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <dirent.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DemoPortal.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/RealEnginePortal.h"
#include "app/tests/ProcessMemory.h"
#include "platform/foundation/Log.h"
#include "platform/maker/OperationHolds.h"
#include "platform/providers/StandInRecorder.h"
#include "platform/testing/TestServer.h"

namespace app {
namespace {

constexpr double kOperationFloodWait = 120.0;  // real seconds; every wait below is bounded by it
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

// A value of a call: its label, how the page writes it (t: text, d: a JSON object, l: a JSON
// list, i: a whole number, b: a Boolean) and its size in bytes, as decoded.
struct Value {
    const char* label;
    char kind;
    size_t bytes;
};
// An operation flooded: the values of its call, how many calls the page makes (2, and 3
// where the row lets one or two be on their way at once; 1 where the values come to megabytes, each
// such call taking seconds in the sanitizer build), and how many may be on their way at once.
struct Flooded {
    const char* operation;
    std::vector<Value> values;
    size_t atOnce;
    int calls = 2;
};

// The largest values each operation takes: 64 KiB, unless its row says otherwise. (Left out: the
// program's own end, exitVelmora; removeHospitalCd, which loads the login page in the portal's
// place.)
const std::vector<Flooded>& flooded() {
    constexpr size_t k64 = 64 * kKiB;
    static const std::vector<Flooded> table = {
        {"sendDeviceTokenWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"goMainWithStrUrl", {{"strUrl", 't', k64}}, 8},
        {"showBrowsingUrlWithStrUrl", {{"strUrl", 't', k64}}, 8},
        {"showPopupUrlWithStrUrl", {{"strUrl", 't', kMiB}, {"strMethod", 't', kMiB}, {"strParameters", 't', kMiB}}, 8, 1},
        {"showPopupBrowsingUrlWithStrUrl", {{"strUrl", 't', kMiB}, {"strMethod", 't', kMiB}, {"strParameters", 't', kMiB}}, 8, 1},
        {"closePopupWithCallbackFn", {{"callbackFn", 't', kMiB}, {"params", 'd', kMiB}}, 8, 1},
        {"closeAndCallbackWithCallbackFn", {{"callbackFn", 't', kMiB}, {"params", 'd', kMiB}}, 8, 1},
        {"executeScreenRotateWithOrientation", {{"orientation", 't', k64}}, 8},
        {"showSystemBrowsingWithUrlWithStrUrl", {{"strUrl", 't', k64}}, 8},
        {"showOpenMapWithMapInfoDic", {{"mapInfoDic", 'd', k64}}, 8},
        {"sendIsInHospitalWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"sendCurrentAreaWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"sendRecentMessageWithCallBackFn", {{"callBackFn", 't', k64}, {"pId", 't', k64}}, 8},
        {"addReservationDatetimeWithDateTime",
         {{"dateTime", 't', k64}, {"deptName", 't', k64}, {"doctorName", 't', k64}, {"hospitalName", 't', k64}}, 2, 3},
        {"addIcalWithTitle",
         {{"title", 't', k64}, {"note", 't', k64}, {"dtStart", 't', k64}, {"dtEnd", 't', k64}, {"location", 't', k64}}, 2, 3},
        {"sendExecuteDBWithCallBackFn", {{"callBackFn", 't', kMiB}, {"actionName", 't', kMiB}, {"actionValue", 'd', kMiB}}, 8, 1},
        {"closePopupReturnUrlWithStrUrl", {{"strUrl", 't', k64}}, 8},
        {"sendVelmoraVersionInfoWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"sendVelmoraVersionInfo2WithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"sendRecentDomainWithCallBackFn", {{"callBackFn", 't', k64}, {"domainName", 't', k64}}, 8},
        {"managementPaymentWithPaymentType", {{"paymentType", 't', k64}, {"actionName", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"sendRequestPaymentWithCallBackFn", {{"callBackFn", 't', k64}, {"paymentType", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"requestSpeakOutWithSpeakMessage", {{"speakMessage", 't', 16 * kKiB}}, 8},
        {"textDataShareWithTextData", {{"textData", 't', kMiB}}, 8, 1},
        {"requestAppCheckWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}}, 8},
        {"requestAppInstallWithTarget", {{"target", 't', k64}}, 8},
        {"sendAppActionWithCallBackFn", {{"callBackFn", 't', k64}, {"actionName", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"sendReauthWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}, {"externalId", 't', k64}}, 8},
        {"sendShadowWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}, {"externalId", 't', k64}}, 8},
        {"fidoLoginWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}}, 8},
        {"snsLoginWithCallBackFn", {{"callBackFn", 't', k64}, {"snsType", 't', k64}}, 2, 3},
        {"kakaoSignup", {}, 2, 3},
        {"snsLogoutWithCallBackFn", {{"callBackFn", 't', k64}, {"snsType", 't', k64}}, 2, 3},
        {"snsDisconnectWithCallBackFn", {{"callBackFn", 't', k64}, {"snsType", 't', k64}}, 2, 3},
        {"fidoAuthWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}, {"externalId", 't', k64}}, 8},
        {"sendAlarmScheduleWithCallBackFn", {{"callBackFn", 't', k64}, {"pId", 't', k64}, {"cipherKey", 't', k64}}, 8},
        {"addAlarmScheduleWithCallBackFn",
         {{"callBackFn", 't', k64},
          {"startDate", 't', k64},
          {"endDate", 't', k64},
          {"count", 'i', 1},
          {"actionValues", 'l', k64},
          {"pId", 't', 64},
          {"cipherKey", 't', k64}},
         8},
        {"invalidFunctionWithFunctionType", {{"functionType", 't', k64}, {"callBack", 't', k64}}, 8},
        {"logoutWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"parkingWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"requestOpenAppWithTarget", {{"target", 't', k64}, {"callBackArgs", 'd', k64}}, 8},
        {"sendInfomationWithInfoDic", {{"infoDic", 'd', k64}}, 8},
        {"showHtmlPopupWithHtmlString", {{"htmlString", 't', kMiB}}, 8, 1},
        {"sendWifiStateWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"prescriptionWithInfoDic", {{"infoDic", 'd', 8 * kMiB}}, 8, 1},
        {"healthScreeningWithInfoDic", {{"infoDic", 'd', kMiB}}, 8, 1},
        {"sendBrightnessWithBrightness", {{"brightness", 't', k64}, {"restore", 'b', 4}}, 8},
        {"openSettingsWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"clovaSpeechSynthesisWithText", {{"text", 't', 16 * kKiB}, {"speaker", 't', 16 * kKiB}, {"speed", 'i', 1}, {"stop", 't', 16 * kKiB}}, 1, 3},
        {"clovaSpeechRecognitionResultWithSuccess", {{"success", 't', k64}, {"message", 't', k64}}, 8},
        {"showChatbotButtonWithEnable", {{"enable", 'b', 4}}, 8},
        {"sendZORFidoWithCallBackFn", {{"callBackFn", 't', k64}, {"target", 't', k64}, {"type", 't', k64}, {"fidoId", 't', k64}}, 1, 3},
        {"sendAvailableBioTypesWithFidoId", {{"fidoId", 't', k64}, {"callBackFn", 't', k64}}, 8},
        {"sendAvailableBioCertWithType", {{"type", 't', k64}, {"callBackFn", 't', k64}}, 8},
        {"changeBioTypesWithFidoId",
         {{"fidoId", 't', k64}, {"enable", 't', k64}, {"disable", 't', k64}, {"callBackFn", 't', k64}}, 8},
        {"sendAuthenticatorsWithFidoId", {{"fidoId", 't', k64}, {"callBackFn", 't', k64}}, 1, 3},
        {"checkFidoLoginWithCallBackFn", {{"callBackFn", 't', k64}}, 1, 3},
        {"storeHospitalCdWithHospitalCd", {{"hospitalCd", 't', k64}}, 8},
        {"nativeCertificationWithCertType",
         {{"certType", 't', k64}, {"id", 't', k64}, {"redirectYn", 't', k64}, {"redirectUrl", 't', k64}}, 8},
        {"requestGPSLocationWithCallBackFn", {{"callBackFn", 't', k64}}, 8},
        {"fileDownAndSendFaxWithParams", {{"params", 'd', k64}}, 2, 3},
        {"managementPaymentCardWithPaymentType", {{"paymentType", 't', k64}, {"actionName", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"requestPaymentCertWithCallBackFn",
         {{"callBackFn", 't', k64}, {"paymentType", 't', k64}, {"actionName", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"requestPaymentWithCallBackFn", {{"callBackFn", 't', k64}, {"paymentType", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"cancelPaymentWithPaymentType", {{"paymentType", 't', k64}, {"actionValue", 'd', k64}}, 8},
        {"invalidPaymentActionWithPaymentType", {{"paymentType", 't', k64}, {"callBackFn", 't', k64}}, 8},
    };
    return table;
}


// The page writes each call: its values made by the page's own script (a text of n bytes, an
// object or a list of n bytes of JSON), each call from a hidden frame of its own; and the
// portal's own call every 500 ms, noting how long each answer took.
class AppWebGtkOperationFlood : public testing::RealEnginePortal {
protected:
    void SetUp() override {
        RealEnginePortal::SetUp();
        // Nor does the row read what the stand-ins were asked.
        platform::StandInRecorder::shared().setEnabled(false);
    }

    void serve(httplib::Server& server) override {
        server.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>login</title><script>"
                "var sent = [], took = [], ticking = 0;"
                "function t(n) { return 'a'.repeat(n); }"
                "function d(n) { return '{\"v\":\"' + t(n - 8) + '\"}'; }"
                "function l(n) { return '[\"' + t(n - 4) + '\"]'; }"
                "function q(label, value) { return label + '=' + encodeURIComponent(value); }"
                "function frameCall(address) { var f = document.createElement('iframe');"
                " f.style.display = 'none'; f.src = address; document.body.appendChild(f);"
                " setTimeout(function () { f.remove(); }, 2000); }"
                "function tick(n) { sent[n] = performance.now();"
                " window['answered' + n] = function () { took[n] = performance.now() - sent[n]; };"
                " frameCall('jscall://sendVelmoraVersionInfoWithCallBackFn?callBackFn=answered' + n); }"
                "function startTicks() { var n = 0; tick(n++); ticking = setInterval(function () { tick(n++); }, 500); }"
                "</script></head><body></body></html>",
                "text/html; charset=utf-8");
        });
        server.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1024, 'F'), "application/pdf");
        });
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kOperationFloodWait); }

    // The page's script for a call of the operation with its largest values.
    std::string callScript(const Flooded& op, int n) const {
        std::string script = "frameCall('jscall://" + std::string(op.operation) + "?'";
        bool first = true;
        for (const auto& value : op.values) {
            script += first ? " + " : " + '&' + ";
            first = false;
            std::string text;
            switch (value.kind) {
                case 't': text = "t(" + std::to_string(value.bytes) + ")"; break;
                case 'd': text = "d(" + std::to_string(value.bytes) + ")"; break;
                case 'l': text = "l(" + std::to_string(value.bytes) + ")"; break;
                case 'i': text = "'" + std::to_string(n % 10) + "'"; break;
                case 'b': text = "'true'"; break;
            }
            // The fax's document is one the server has, its other values at their largest.
            if (std::string(op.operation) == "fileDownAndSendFaxWithParams")
                text = "JSON.stringify({filePath: location.origin + '/doc', fileName: 'f" + std::to_string(n) +
                       ".pdf', pad: t(" + std::to_string(value.bytes - 200) + ")})";
            script += "q('" + std::string(value.label) + "', " + text + ")";
        }
        return script + "); true";
    }

};

TEST_P(AppWebGtkOperationFlood, EveryOperationFloodedWithItsLargestValuesKeepsToItsBounds) {
    auto web = launchToLoginPage(base, kOperationFloodWait);
    ASSERT_TRUE(web);
    // Each call the engine hands over, by operation.
    std::map<std::string, size_t> handed;
    platform::WebView::addObserver([&](platform::WebView&, const platform::WebJournalEntry& entry) {
        if (entry.kind == platform::WebJournalEntry::Kind::ActionPolicy && entry.url.rfind("jscall://", 0) == 0) {
            const std::string name = entry.url.substr(9, entry.url.find('?') == std::string::npos
                                                             ? std::string::npos
                                                             : entry.url.find('?') - 9);
            ++handed[name];
        }
    });
    // A first round of calls, so that what the program makes once (its stores, its caches, the
    // engine's frames) is made before the row measures.
    ASSERT_EQ(evaluateIn(*web, "startTicks(); true", kOperationFloodWait), true);
    const long before = testing::heldKiB();
    const size_t threadsBefore = testing::ownThreadCount();
    std::map<std::string, size_t> mostOnTheirWay;
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& op : flooded()) {
        SCOPED_TRACE(op.operation);
        const auto opStart = std::chrono::steady_clock::now();
        for (int n = 0; n < op.calls; ++n) {
            const size_t handedBefore = handed[op.operation];
            evaluateIn(*web, callScript(op, n), kOperationFloodWait);
            // The page calls as fast as the program takes its calls: each once the one before
            // was handed over.
            ASSERT_TRUE(waitFor([&] { return handed[op.operation] > handedBefore; })) << n << " calls handed over";
            for (const auto& other : flooded())
                mostOnTheirWay[other.operation] =
                    std::max(mostOnTheirWay[other.operation], platform::OperationHolds::onTheirWay(other.operation));
        }
        slowest.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - opStart).count(),
                             op.operation);
    }
    std::sort(slowest.rbegin(), slowest.rend());
    for (size_t i = 0; i < 6 && i < slowest.size(); ++i)
        std::printf("[%s] %s: %.1f s for its calls\n", GetParam().c_str(), slowest[i].second.c_str(), slowest[i].first);
    // Once the calls are over: none on its way for long.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& op : flooded())
            if (platform::OperationHolds::onTheirWay(op.operation) > 0) return false;
        return true;
    })) << "calls still on their way";
    // What the engine's work still holds as the calls end (their frames' requests, the script
    // results not yet collected) is let go as its loop runs: the row waits for the bound, and
    // what stays past its deadline is kept.
    constexpr long kHeldBoundKiB = 160L * 1024;
    const auto settling = std::chrono::steady_clock::now();
    main().runUntil([&] { return testing::heldKiB() - before <= kHeldBoundKiB; }, kOperationFloodWait);
    const double settled = std::chrono::duration<double>(std::chrono::steady_clock::now() - settling).count();
    const long after = testing::heldKiB();

    const size_t threadsAfter = testing::ownThreadCount();
    auto took = evaluateIn(*web,
                           "clearInterval(ticking); var now = performance.now();"
                           " sent.map(function (t, n) { return n in took ? took[n] : now - t; })",
                           kOperationFloodWait);
    for (const auto& op : flooded())
        EXPECT_LE(mostOnTheirWay[op.operation], op.atOnce) << op.operation << ": calls on their way at once";
    ASSERT_TRUE(took.is_array());
    double latest = 0;
    size_t answered = 0;
    for (size_t n = 0; n + 1 < took.size(); ++n, ++answered) latest = std::max(latest, took[n].get<double>());
    std::printf("[%s] memory held %ld MiB, then %ld MiB (%.1f s after the calls); the program's threads %zu, then "
                "%zu; %zu of the portal's calls, the latest answered after %.0f ms\n",
                GetParam().c_str(), before / 1024, after / 1024, settled, threadsBefore, threadsAfter, answered, latest);
    EXPECT_GE(answered, 10u);
    // The portal's call waits behind one flooded call at most (the largest, 8 MiB, parsed and
    // handed in some tens of milliseconds in the optimised program, "bridge call of the largest
    // value" in the benchmarks; in the sanitizer build at -O0 some seconds, up to 10 s were seen
    // beside the real-engine tests at a load of 20).
    EXPECT_LE(latest, 30000.0);
    // What the program holds once the calls are over: the bounded keeping of what pages send
    // (journals, histories, opened links), the latest popup's request, the engine's script
    // results not yet collected (some 40 MiB of the 53-78 MiB seen); before the bounds, a megabyte
    // call kept some 7 MB.
    EXPECT_LE(after - before, kHeldBoundKiB) << "grew by " << (after - before) / 1024 << " MiB";
    // The program's own threads: the global queue's workers it keeps for what comes next.
    EXPECT_LE(threadsAfter, threadsBefore + 8);
    if (HasFailure()) {
        testing::printHeldProfile();
        std::map<std::string, int> names;
        if (DIR* tasks = ::opendir("/proc/self/task")) {
            while (const dirent* entry = ::readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                ++names[name];
            }
            ::closedir(tasks);
        }
        for (const auto& [name, count] : names) std::printf("thread %s: %d\n", name.c_str(), count);
    }
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkOperationFlood, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
