// The application on the real engine, over http and https, against a portal page that asks for
// two dozen fax documents at once, each of the largest size a fax document may have, while it
// calls an operation every 500 ms: the documents on their way are bounded in number, so the
// process's resident memory stays within a bound, and a hand-off holds the main thread no more
// than a moment, so every call of the portal is answered in time. Needs a display: ctest runs
// each scheme on one of its own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/DemoPortal.h"
#include "app/Operations/PartnerSettings.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/RealEnginePortal.h"
#include "app/tests/ProcessMemory.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace app {
namespace {

constexpr double kFaxWait = 120.0;  // real seconds; every wait below is bounded by it
// The largest fax document the program takes, and how many it has on their way at once.
constexpr size_t kDocumentBytes = 4 * 1024 * 1024;
constexpr size_t kInFlight = 2;
constexpr int kRequests = 24;

long peakResidentKiB() { return testing::processStatusKiB("VmHWM:"); }

// The portal's login page, with what the row has it do: call for the version every 500 ms
// through a hidden frame of its own, noting how long each answer took, and ask for fax
// documents, each through a hidden frame of its own. The document server holds every document
// until the row lets them go, so that all the requests the program took are on their way
// together.
class AppWebGtkFax : public testing::RealEnginePortal {
protected:
    void SetUp() override {
        RealEnginePortal::SetUp();
        // The program fetches the documents itself, trusting the test authority's server too.
        if (portalServed()) platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
    }

    void serve(httplib::Server& server) override {
        server.set_keep_alive_max_count(1);
        server.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><title>login</title><script>"
                "var sent = [], took = [], ticking = 0;"
                "function frameCall(address) { var f = document.createElement('iframe');"
                " f.style.display = 'none'; f.src = address; document.body.appendChild(f); }"
                "function tick(n) { sent[n] = performance.now();"
                " window['answered' + n] = function () { took[n] = performance.now() - sent[n]; };"
                " frameCall('jscall://sendVelmoraVersionInfoWithCallBackFn?callBackFn=answered' + n); }"
                "function startTicks() { var n = 0; tick(n++); ticking = setInterval(function () { tick(n++); }, 500); }"
                "function faxes(count) { for (var i = 0; i < count; i++)"
                " frameCall('jscall://fileDownAndSendFaxWithParams?params=' + encodeURIComponent(JSON.stringify("
                "{ filePath: location.origin + '/fax.pdf', fileName: 'fax' + i + '.pdf', toNumber: '0212345678',"
                " customerCode: 'C9' }))); }"
                "</script></head><body></body></html>",
                "text/html; charset=utf-8");
        });
        server.Get("/fax.pdf", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            ++documentsAsked;
            released.wait_for(lock, std::chrono::seconds(60), [this] { return letGo; });
            res.set_content(std::string(kDocumentBytes, 'F'), "application/pdf");
        });
    }

    void TearDown() override {
        letDocumentsGo();
        RealEnginePortal::TearDown();
        platform::HttpSession::setCaBundle("");
    }

    void letDocumentsGo() {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        released.notify_all();
    }
    int asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return documentsAsked;
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kFaxWait); }

    std::mutex mutex;
    std::condition_variable released;
    bool letGo = false;
    int documentsAsked = 0;
};

// Before, the program took every request: 24 documents of 4 MiB held whole in memory at once,
// each then read again, encoded and its link of 5.6 MB parsed on the main thread, one after the
// other, while the portal's calls waited. Now two are on their way and the rest are refused;
// the link is made off the main thread.
TEST_P(AppWebGtkFax, TwoDozenLargestFaxDocumentsKeepMemoryBoundedAndThePortalAnswered) {
    auto web = launchToLoginPage(base, kFaxWait);
    ASSERT_TRUE(web);
    platform::Application::shared().setOpenableSchemes({"http", "https", partner::kDefaultFaxScheme});
    size_t faxLinks = 0, faxCalls = 0, answers = 0;
    platform::Application::shared().addObserver([&](const platform::UiEvent& event) {
        if (event.kind == platform::UiEvent::Kind::OpenUrl && event.text.rfind(partner::faxPrefix(), 0) == 0) ++faxLinks;
    });
    platform::WebView::addObserver([&](platform::WebView&, const platform::WebJournalEntry& entry) {
        if (entry.kind == platform::WebJournalEntry::Kind::ActionPolicy &&
            entry.url.rfind("jscall://fileDownAndSendFaxWithParams", 0) == 0)
            ++faxCalls;
        if (entry.kind == platform::WebJournalEntry::Kind::Script && entry.script.find("answered") != std::string::npos)
            ++answers;
    });
    // The peak from here on (the kernel's high-water mark, reset; where it cannot be, the
    // peak so far is the base).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = peakResidentKiB();
    ASSERT_GT(before, 0);

    ASSERT_EQ(evaluateIn(*web, "startTicks(); faxes(" + std::to_string(kRequests) + "); true", kFaxWait), true);
    // Every request reached the program, the documents it took were asked for, and two more of
    // the portal's calls were served after.
    ASSERT_TRUE(waitFor([&] { return faxCalls >= static_cast<size_t>(kRequests); })) << faxCalls << " fax calls";
    ASSERT_TRUE(waitFor([&] { return asked() >= static_cast<int>(kInFlight); })) << asked() << " documents asked for";
    size_t settled = answers + 2;
    ASSERT_TRUE(waitFor([&] { return answers >= settled; })) << answers << " answers";
    EXPECT_EQ(asked(), static_cast<int>(kInFlight)) << "documents asked for at once";

    letDocumentsGo();
    ASSERT_TRUE(waitFor([&] { return faxLinks >= kInFlight; })) << faxLinks << " fax links";
    // Four more calls once the hand-offs are over: none late, and no further document.
    settled = answers + 4;
    ASSERT_TRUE(waitFor([&] { return answers >= settled; })) << answers << " answers";
    // Each call's time to its answer; one still unanswered counts from its start until now.
    auto took = evaluateIn(*web,
                           "clearInterval(ticking); var now = performance.now();"
                           " sent.map(function (t, n) { return n in took ? took[n] : now - t; })",
                           kFaxWait);
    const long peak = peakResidentKiB();

    EXPECT_EQ(faxLinks, kInFlight);
    EXPECT_EQ(asked(), static_cast<int>(kInFlight));
    ASSERT_TRUE(took.is_array());
    double latest = 0;
    size_t calls = 0;
    // The last call may have been made a moment ago.
    for (size_t n = 0; n + 1 < took.size(); ++n, ++calls) latest = std::max(latest, took[n].get<double>());
    std::printf("[%s] peak resident memory %ld MiB, then %ld MiB; %zu of the portal's calls made, the latest "
                "answered after %.0f ms\n",
                GetParam().c_str(), before / 1024, peak / 1024, calls, latest);
    EXPECT_GE(calls, 6u);
    // A call is answered in some milliseconds (up to 0.45 s was seen with both rows beside two
    // busy loops on two cores, 2.5 s beside the whole test suite at sixteen programs at once);
    // 10 s leave room for a busier machine, and are far below what the hand-offs held the main
    // thread before: the latest answer came after 74-96 s.
    EXPECT_LE(latest, 10000.0);
    // Two documents and their links, with all that the sanitizer's allocator keeps of what their
    // road freed (some 150 MiB were seen in the test build, far less in a plain one); two dozen
    // took the peak past 350 MiB.
    EXPECT_LE(peak - before, 224L * 1024) << "peak grew by " << (peak - before) / 1024 << " MiB";
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkFax, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
