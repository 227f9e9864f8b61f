#pragma once
// What the tests of the WebKitGTK engine share: a delegate that writes down what the engine
// tells it, and a fixture that starts the engine (or skips without a display) and makes views.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <arpa/inet.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/testing/PlatformTest.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/web/WebView.h"
#include "platform/web/gtk/WebKitGtkContext.h"
#include "platform/web/gtk/WebKitGtkEngine.h"

namespace platform::testing {

using Strings = std::vector<std::string>;
// Real seconds; every wait below is bounded by it. Generous: a web process starts slowly on
// a machine that is busy compiling.
constexpr double kWait = 60.0;

// Lets only web pages load, hands every other URL to onNative, and writes down each call.
class GtkRecorder : public NavigationDelegate, public UIDelegate {
public:
    Strings calls;
    Strings native;
    // The frame the engine names as the sender of each URL in native.
    std::vector<FrameInfo> senders;
    std::vector<NavigationType> types;
    std::function<void(WebView&, const std::string&)> onNative;
    NavigationResponsePolicy responsePolicy = NavigationResponsePolicy::Allow;
    enum class Panels { Accept, Decline, Drop } panels = Panels::Accept;
    Strings panelMessages;
    int finished = 0;
    int failures = 0;

    void decidePolicyForNavigationAction(WebView& view, const NavigationAction& action, WebpagePreferences&,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        const std::string url = action.url().value_or("");
        types.push_back(action.navigationType);
        if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url == "about:blank") {
            decide(NavigationActionPolicy::Allow);
            return;
        }
        native.push_back(url);
        senders.push_back(action.sourceFrame);
        decide(NavigationActionPolicy::Cancel);
        if (onNative) onNative(view, url);
    }
    void decidePolicyForNavigationResponse(WebView&, const NavigationResponse& r,
                                           std::function<void(NavigationResponsePolicy)> decide) override {
        calls.push_back("response " + std::to_string(r.response.statusCode));
        decide(responsePolicy);
    }
    void didStartProvisionalNavigation(WebView&, const Navigation&) override { calls.push_back("start"); }
    void didCommitNavigation(WebView&, const Navigation&) override { calls.push_back("commit"); }
    void didFinishNavigation(WebView&, const Navigation&) override {
        calls.push_back("finish");
        ++finished;
    }
    void didFailNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("fail " + std::to_string(e.code) + (e.stoppedByCall ? " by call" : ""));
        ++failures;
    }
    void didFailProvisionalNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("failProvisional " + std::to_string(e.code) + (e.stoppedByCall ? " by call" : ""));
        ++failures;
    }
    // Windows a page opens, made beside it with the same delegates.
    std::vector<std::shared_ptr<WebView>> opened;
    std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration& configuration,
                                           const NavigationAction&) override {
        auto child = WebView::make(Rect(0, 0, 390, 844), configuration);
        child->setNavigationDelegate(self.lock());
        child->setUIDelegate(self.lock());
        opened.push_back(child);
        return child;
    }
    std::weak_ptr<GtkRecorder> self;
    // Answered later from the main queue, the way the application presents its panels.
    void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&,
                                 std::function<void()> done) override {
        panelMessages.push_back("alert " + message);
        if (panels != Panels::Drop) MainQueue::shared().async(done);
    }
    void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&,
                                   std::function<void(bool)> done) override {
        panelMessages.push_back("confirm " + message);
        if (panels == Panels::Drop) return;
        const bool ok = panels == Panels::Accept;
        MainQueue::shared().async([done, ok] {
            done(ok);
            done(!ok);  // a second answer is ignored
        });
    }
};

// A port of 127.0.0.1 that refuses connections: bound and never listened on, and kept so
// until the program ends, so that no other test's server (the real-engine tests run side by
// side) can take it in the meantime.
inline int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Starts the engine (the test skips without a display) and makes views that report to one
// recorder. Subclasses serve their pages and close their views (closeViews) before they stop
// their servers.
class WebGtkFixture : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        HTTPCookieStorage::resetForTesting();
        resetWebForTesting();
        setenv("NO_AT_BRIDGE", "1", 0);  // no accessibility bus on a test display
        if (!WebKitGtkEngine::install()) GTEST_SKIP() << "no display: run under xvfb-run";
        recorder = std::make_shared<GtkRecorder>();
        recorder->self = recorder;
    }

    void TearDown() override {
        closeViews();
        trustingContext.reset();
        resetWebForTesting();
        HTTPCookieStorage::resetForTesting();
        PlatformTest::TearDown();
    }

    void closeViews() {
        if (recorder) recorder->opened.clear();
        views.clear();
    }

    std::shared_ptr<WebView> makeView(WebViewConfiguration configuration = WebViewConfiguration()) {
        auto view = WebView::make(Rect(0, 0, 390, 844), std::move(configuration));
        view->setNavigationDelegate(recorder);
        view->setUIDelegate(recorder);
        views.push_back(view);
        return view;
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kWait); }

    struct Outcome {
        Json result;
        std::optional<WebError> error;
        bool done = false;
    };
    Outcome evaluate(WebView& view, const std::string& script) {
        auto outcome = std::make_shared<Outcome>();
        view.evaluateJavaScript(script, [outcome](const Json& r, const std::optional<WebError>& e) {
            outcome->result = r;
            outcome->error = e;
            outcome->done = true;
        });
        EXPECT_TRUE(waitFor([&] { return outcome->done; })) << script;
        return *outcome;
    }

    // The engine's browsing context trusts the test certificate authority's server
    // certificate for both names it carries. The fixture holds the context until the test
    // ends: one that no view holds is let go, and the next view would get a new one.
    bool trustTestCertificate() {
        const auto& ca = TlsTestCa::shared();
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(ca.certPath.c_str(), nullptr);
        if (!certificate) return false;
        trustingContext = webkitgtk::BrowsingContext::forStore(WebsiteDataStore::defaultDataStore());
        for (const char* host : {"127.0.0.1", "localhost"})
            webkit_web_context_allow_tls_certificate_for_host(trustingContext->context(), certificate, host);
        g_object_unref(certificate);
        return true;
    }

    std::shared_ptr<GtkRecorder> recorder;
    std::vector<std::shared_ptr<WebView>> views;
    std::shared_ptr<webkitgtk::BrowsingContext> trustingContext;
};

}  // namespace platform::testing

#endif  // VELMORA_HAVE_WEBKITGTK
