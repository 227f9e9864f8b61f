// The application on the real engine, over http and https, against a portal page that sends
// megabytes with every call for as long as it likes: what the program keeps of it (the links
// handed to the system, the maker logger's history, the views' journals) is bounded, so its
// resident memory stays within a bound however long the page goes on. Needs a display: ctest
// runs each scheme on one of its own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/DemoPortal.h"
#include "app/Operations/PartnerSettings.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/RealEnginePortal.h"
#include "app/tests/ProcessMemory.h"
#include "platform/foundation/Log.h"
#include "platform/testing/TestServer.h"

namespace app {
namespace {

constexpr double kKeptWait = 120.0;  // real seconds; every wait below is bounded by it


// The portal's login page, with a frame of its own site, each of which calls native code when
// told, in turn, with values of a megabyte (the largest the bridge takes for these operations): a
// health screening's hand-off, whose link to the partner app carries the patient's values, and a
// health record's request whose callback name is a megabyte (answered by a script that calls it).
class AppWebGtkKept : public testing::RealEnginePortal {
protected:
    void serve(httplib::Server& server) override {
        static const std::string calls =
            "<script>"
            "var big = 'a'.repeat(1048500);"
            "function openApp(n) { location.href = 'jscall://healthScreeningWithInfoDic?infoDic=' +"
            " encodeURIComponent(JSON.stringify({name: '홍길동', mobileNo: '01012345678', record: big + n})); }"
            "function checkApp(n) { location.href = 'jscall://sendExecuteDBWithCallBackFn?callBackFn=' + big + n +"
            " '&actionName=none&actionValue=%7B%7D'; }"
            "</script>";
        server.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>login</title>" + calls +
                                "</head><body><iframe src=\"/mobile/calls\"></iframe></body></html>",
                            "text/html; charset=utf-8");
        });
        server.Get("/mobile/calls", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>calls</title>" + calls + "</head><body></body></html>",
                            "text/html; charset=utf-8");
        });
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kKeptWait); }
};

// Before, each link and each callback name was kept whole for the run's life (the link handed
// to the system; in the maker logger's history and the view's journal each call's address, its
// log lines and the answer's script): the resident memory grew by about 7 MB a pair of calls,
// about 70 MB over the ten pairs the row measures. Now it grows by what the bounded containers
// hold at most (about 7 MB in all) and what the allocator keeps for reuse: it stays within 15 MB
// of where it was (the sanitizer build, over 150 pairs; 11 MB over 20), under the row's bound
// of 32 MB.
//
// Half of the calls come from a frame of the page's site, whose calls take the same way: the
// program keeps no more of a frame's call than of its page's. (The engine itself keeps each
// megabyte call that a page or a frame sends while its one before is still on its way, see
// the README's "What the system does not do": that shape is the engine's alone.)
TEST_P(AppWebGtkKept, APagesMegabyteTargetsAndCallbackNamesKeepTheResidentMemoryBounded) {
    auto web = launchToLoginPage(base, kKeptWait);
    ASSERT_TRUE(web);
    platform::Application::shared().setOpenableSchemes({"http", "https", partner::kDefaultHealthScreeningScheme});
    // The page's load is over once its frame's is.
    ASSERT_EQ(evaluateIn(*web, "typeof frames[0].checkApp", kKeptWait), platform::Json("function"));
    size_t targets = 0, answers = 0;
    platform::Application::shared().addObserver([&](const platform::UiEvent& event) {
        if (event.kind == platform::UiEvent::Kind::OpenUrl && event.text.size() > 1048500) ++targets;
    });
    platform::WebView::addObserver([&](platform::WebView&, const platform::WebJournalEntry& entry) {
        if (entry.kind == platform::WebJournalEntry::Kind::Script && entry.script.size() > 1048500) ++answers;
    });
    // The page calls as fast as the program serves it: each call once the one before is served,
    // from its own script and its frame's in turn.
    auto call = [&](const std::string& function, size_t n, const size_t& count) {
        const size_t before = count;
        const std::string caller = n % 2 ? "frames[0]." : "";
        evaluateIn(*web, caller + function + "(" + std::to_string(n) + "); true", kKeptWait);
        return waitFor([&] { return count > before; });
    };
    long before = 0, after = 0;
    // The row ends as soon as the memory is past its bound: it fails within that much.
    constexpr long kBoundKiB = 32L * 1024;
    constexpr size_t kPairs = 15;
    for (size_t n = 0; n < kPairs && after - before <= kBoundKiB; ++n) {
        ASSERT_TRUE(call("openApp", n, targets)) << n << " links served";
        ASSERT_TRUE(call("checkApp", n, answers)) << n << " answers";
        // Once the program's own working memory has settled (the allocator's and the
        // sanitizer's reuse of what a call frees), from the 5th call of each kind on.
        if (n == 4) before = after = testing::residentKiB();
        if (n > 4) after = testing::residentKiB();
    }
    std::printf("[%s] resident memory %ld MiB, then %ld MiB after %zu links and %zu answers of a megabyte\n",
                GetParam().c_str(), before / 1024, after / 1024, targets, answers);
    EXPECT_LE(after - before, kBoundKiB) << "grew by " << (after - before) / 1024 << " MiB";
    EXPECT_EQ(targets, kPairs);
    EXPECT_EQ(answers, kPairs);
    // What stayed of them is the latest, cut.
    const auto opened = platform::Application::shared().openedUrls();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().url.rfind(partner::healthScreeningPrefix(), 0), 0u);
    // A value larger than the bridge takes calls nothing.
    evaluateIn(*web, "big = 'a'.repeat(1048577); checkApp(1); true", kKeptWait);
    const size_t served = answers;
    ASSERT_TRUE(call("openApp", kPairs, targets)) << "the portal's next call";
    EXPECT_EQ(answers, served);
    EXPECT_LE(opened.back().url.size(), 16384u + 40u);
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkKept, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
