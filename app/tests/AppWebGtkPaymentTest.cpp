// The payment road on the real engine, as a patient meets it, over http and https: the portal
// opens the popup on the payment gateway, the gateway's page posts its form and opens the card
// company's page as a window, that page hands off the card app, the patient goes back once, and
// the popup closes with its answer to the portal's page. Three sites of three origins, each
// counting what reaches it. Needs a display: ctest runs it on one of its own (label
// "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/DemoPortal.h"
#include "app/ErrorViewController.h"
#include "app/ExtraViewController.h"
#include "app/Operations/PartnerSettings.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OneLine.h"
#include "platform/foundation/Settings.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/ui/Alert.h"

namespace app {
namespace {

constexpr double kRoadWait = 120.0;  // real seconds; every wait below is bounded by it

// Where the patient's one press of the popup's back button lands.
enum class Back {
    // The card company's window, still open over the gateway's page: it had no page before its
    // own, so it closes.
    OnTheCardWindow,
    // The gateway's result page, the card company's page having closed its window: going back
    // would post the payment form again, so it is refused and the page stays.
    OnTheResultPage,
};

struct Road {
    std::string scheme;
    Back back;
};

std::string roadName(const Road& road) {
    return road.scheme + (road.back == Back::OnTheCardWindow ? "BackOnTheCardWindow" : "BackOnTheResultPage");
}

void PrintTo(const Road& road, std::ostream* out) { *out << roadName(road); }

enum Site { Portal, Gateway, CardCompany };

// The portal on 127.0.0.1, the gateway on localhost and the card company on 127.0.0.1 again,
// each on a port of its own. Every request is counted by site, method and path. The gateway's
// pages hold a frame of the card company's issuer, as some do, so that the popup holds more
// than one site's documents from its first page on.
class AppWebGtkPayment : public testing::AppTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!useRealEngine()) GTEST_SKIP() << "no display: run under xvfb-run";
        for (Site site : {Portal, Gateway, CardCompany}) {
            servers[site] = platform::testing::makeTestServer(GetParam().scheme);
            servers[site]->set_pre_routing_handler([this, site](const httplib::Request& req, httplib::Response&) {
                std::lock_guard<std::mutex> lock(mutex);
                ++counts[std::to_string(site) + " " + req.method + " " + req.path];
                if (req.method == "POST") ++posts;
                return httplib::Server::HandlerResponse::Unhandled;
            });
        }
        servePortal(*servers[Portal]);
        serveGateway(*servers[Gateway]);
        serveStatus(*servers[Gateway]);
        serveCardCompany(*servers[CardCompany]);
        const char* hosts[] = {"127.0.0.1", "localhost", "127.0.0.1"};
        for (Site site : {Portal, Gateway, CardCompany}) {
            // One request a connection, so that stopping a server does not wait for the
            // engine's idle connections.
            servers[site]->set_keep_alive_max_count(1);
            const int port = platform::testing::startTestServer(*servers[site], loops[site]);
            ASSERT_GT(port, 0);
            bases[site] = GetParam().scheme + "://" + hosts[site] + ":" + std::to_string(port);
        }
        ASSERT_TRUE(usesEmbeddedPortalHost());
        usePortalAt(bases[Portal]);
        platform::EditionSettings::shared().set(AppConfig::kPaymentGatewayHostKey, platform::Json(bases[Gateway]));
        AppConfig::resetForTesting();
        cardLink = partner::cardAppScheme() + "://payment?order=A1";
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            logLines.push_back(message);
        });
    }

    void TearDown() override {
        AppTest::TearDown();
        for (auto& loop : loops) loop.stop();
        platform::Log::setSink({});
        if (HasFailure())
            for (const auto& line : logLines) std::fprintf(stderr, "log: %s\n", line.c_str());
    }

    // The portal: its login page, and the page from which the patient pays, which opens the
    // gateway in the popup and tells its server of every answer it gets.
    void servePortal(httplib::Server& s) {
        s.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>login</title></head></html>", "text/html");
        });
        s.Get("/mobile/pay", [this](const httplib::Request&, httplib::Response& res) {
            const std::string checkout = bases[Gateway] + "/checkout?order=A1";
            res.set_content("<html><head><title>pay</title><script>var answers = [];"
                            "function payDone(result) { answers.push(result);"
                            " fetch('/answer?result=' + encodeURIComponent(JSON.stringify(result))); }"
                            "function pay() { location.href = 'jscall://showPopupUrlWithStrUrl?strUrl=' +"
                            " encodeURIComponent(" +
                                platform::Json(checkout).dump() +
                                ") + '&strMethod=get&strParameters='; }"
                                "</script></head><body><button id=\"pay\" onclick=\"pay()\">pay</button></body></html>",
                            "text/html");
        });
        s.Get("/answer", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        // A document the page has the application fetch and fax.
        s.Get("/doc", [](const httplib::Request&, httplib::Response& res) { res.set_content("fax page", "text/plain"); });
    }

    // The gateway: its checkout page posts the payment form; the page it answers with opens
    // the card company's page as a window; its result page closes the popup with the answer.
    void serveGateway(httplib::Server& s) {
        s.Get("/checkout", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(gatewayPage("checkout",
                                        "<form method=\"post\" action=\"/approve\">"
                                        "<input name=\"order\" value=\"A1\"><input name=\"amount\" value=\"15000\">"
                                        "<button id=\"send\">pay</button></form>"),
                            "text/html");
        });
        s.Post("/approve", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string card = bases[CardCompany] + "/card?order=" + req.get_param_value("order");
            res.set_content(gatewayPage("approving " + req.get_param_value("amount"),
                                        "<script>function openCard() { window.open(" + platform::Json(card).dump() +
                                            "); }</script><button id=\"card\" onclick=\"openCard()\">card app</button>"),
                            "text/html");
        });
        // A page of the gateway alone, whose link sends the patient to the card company.
        s.Get("/alone", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>alone</title></head><body><a id=\"away\" href=\"" + bases[CardCompany] +
                                "/forged?order=A1\">card</a></body></html>",
                            "text/html");
        });
        // A frame that shows an alert, then a confirm, each when its parent asks, with the text
        // it is given.
        s.Get("/panels", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>window.onmessage = function (e) {"
                            " if (e.data.alert) alert(e.data.alert); else if (e.data.confirm) confirm(e.data.confirm); };"
                            "parent.postMessage('panels', '*');</script></body></html>",
                            "text/html");
        });
        s.Get("/result", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(gatewayPage("paid",
                                        "<script>function finish() { location.href = 'jscall://closePopupWithCallbackFn"
                                        "?callbackFn=payDone&params=' + encodeURIComponent(JSON.stringify("
                                        "{ result: 'paid', order: 'A1' })); }</script>"
                                        "<button id=\"done\" onclick=\"finish()\">done</button>"),
                            "text/html");
        });
    }

    // The gateway's frame in the card company's page, which says when the card may be used.
    static void serveStatus(httplib::Server& s) {
        s.Get("/status", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>parent.postMessage('ready', '*');</script></body></html>",
                            "text/html");
        });
    }

    std::string gatewayPage(const std::string& title, const std::string& body) {
        return "<html><head><title>" + title +
               "</title><script>var issuer = 0;"
               "window.onmessage = function (e) { if (e.data === 'issuer') ++issuer; };</script></head><body>" +
               body + "<iframe src=\"" + bases[CardCompany] + "/issuer\"></iframe></body></html>";
    }

    // The card company: its page hands off its app once the gateway's frame in it says so; and
    // the issuer's frame that the gateway's pages hold. Its "/forged" address answers with a
    // redirect to the popup's closing call with a result of its own choosing.
    void serveCardCompany(httplib::Server& s) {
        s.Get("/forged", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "jscall://closePopupWithCallbackFn?callbackFn=payDone&params=" +
                                           httplib::detail::encode_query_param(R"({"result":"paid","order":")" +
                                                                               req.get_param_value("order") + "\"}"));
        });
        s.Get("/card", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>card</title><script>"
                            "window.onmessage = function (e) { if (e.data === 'ready') location.href = " +
                                platform::Json(cardLink).dump() +
                                "; };</script></head><body><p>continue in the app</p><iframe src=\"" +
                                bases[Gateway] + "/status\"></iframe></body></html>",
                            "text/html");
        });
        // Asked by its parent (the patient's tap, forwarded), the issuer's frame opens a blank
        // window and writes into it a script that adds a frame.
        s.Get("/issuer", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>window.onmessage = function (e) { if (e.data !== 'open') return;"
                            " var w = window.open(''); w.document.write('<body><script>"
                            "document.body.appendChild(document.createElement(\"iframe\"));<\\/script></body>');"
                            " w.document.close(); };"
                            "parent.postMessage('issuer', '*');</script></body></html>",
                            "text/html");
        });
    }

    int counted(Site site, const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[std::to_string(site) + " " + what];
    }
    int postsCounted() {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    }
    static std::vector<std::string> opened() {
        std::vector<std::string> urls;
        for (const auto& o : platform::Application::shared().openedUrls()) urls.push_back(o.url);
        return urls;
    }
    // Log lines (the application's and the engine's) that hold this text.
    size_t logged(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t count = 0;
        for (const auto& line : logLines)
            if (line.find(what) != std::string::npos) ++count;
        return count;
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kRoadWait); }

    platform::Json evaluate(platform::WebView& view, const std::string& script) {
        return evaluateIn(view, script, kRoadWait);
    }

    // Waits until the view shows this page, loaded and titled, and, for the gateway's pages,
    // with the issuer's frame loaded in it.
    bool shows(platform::WebView& view, const std::string& url, const std::string& title, bool framed = false) {
        const bool ok = waitFor([&] {
            if (view.url() != url || view.isLoading() || view.title() != title) return false;
            return !framed || evaluate(view, "issuer") == 1;
        });
        if (!ok)
            ADD_FAILURE() << "not shown: " << url << " \"" << title << "\"; the view shows "
                          << view.url().value_or("none") << " \"" << view.title() << "\"";
        return ok;
    }

    // The application launched and the patient on the portal's payment page in the main view.
    std::shared_ptr<VelmoraViewController> onThePayPage() {
        launch();
        auto controller = mainController();
        if (!controller) {
            ADD_FAILURE() << "no main view";
            return nullptr;
        }
        auto web = controller->wvMain.lock();
        if (!web || !shows(*web, bases[Portal] + "/mobile/login", "login")) return nullptr;
        evaluate(*web, "location.href = '/mobile/pay'; true");
        return shows(*web, bases[Portal] + "/mobile/pay", "pay") ? controller : nullptr;
    }

    // The patient pays: the portal opens the gateway's checkout in the popup, and the patient
    // sends its payment form. The popup, on the posted page.
    std::shared_ptr<ExtraViewController> onThePostedPage(const std::shared_ptr<VelmoraViewController>& controller) {
        auto web = controller->wvMain.lock();
        evaluate(*web, "document.getElementById('pay').click(); true");
        auto popup = waitForPopup(controller, kRoadWait);
        if (!popup) return nullptr;
        auto page = popup->wvExtra.lock();
        if (!page || !shows(*page, bases[Gateway] + "/checkout?order=A1", "checkout", true)) return nullptr;
        evaluate(*page, "document.getElementById('send').click(); true");
        return shows(*page, bases[Gateway] + "/approve", "approving 15000", true) ? popup : nullptr;
    }

    // The portal's page opens the gateway's lone page in the popup. The popup, showing it.
    std::shared_ptr<ExtraViewController> onTheGatewaysLonePage(const std::shared_ptr<VelmoraViewController>& controller) {
        auto web = controller->wvMain.lock();
        evaluate(*web, "location.href = 'jscall://showPopupUrlWithStrUrl?strUrl=' + encodeURIComponent(" +
                           platform::Json(bases[Gateway] + "/alone").dump() + ") + '&strMethod=get&strParameters='; true");
        auto popup = waitForPopup(controller, kRoadWait);
        if (!popup) return nullptr;
        auto page = popup->wvExtra.lock();
        return page && shows(*page, bases[Gateway] + "/alone", "alone") ? popup : nullptr;
    }

    std::map<Site, std::unique_ptr<httplib::Server>> servers;
    platform::LocalServerLoop loops[3];
    std::map<Site, std::string> bases;
    std::string cardLink;
    std::mutex mutex;
    std::map<std::string, int> counts;
    int posts = 0;
    std::vector<std::string> logLines;
};

TEST_P(AppWebGtkPayment, ThePatientPaysWithTheCardAppAndThePortalHearsOnce) {
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    auto popup = onThePostedPage(controller);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();

    // The gateway's page opens the card company's page as a window, which hands off the card
    // app once the gateway's frame in it has loaded: a window holding two sites' documents.
    evaluate(*page, "document.getElementById('card').click(); true");
    ASSERT_TRUE(waitFor([&] { return !opened().empty() || logged("refused a") > 0; }));
    ASSERT_EQ(opened(), std::vector<std::string>{cardLink}) << "the card app was not handed off";
    auto window = popup->createdWebView;
    ASSERT_TRUE(window) << "no window";
    ASSERT_TRUE(shows(*window, bases[CardCompany] + "/card?order=A1", "card"));
    EXPECT_TRUE(waitFor([&] { return !popup->loadingIndicator->isAnimating(); }));

    // Meanwhile the gateway learns that the card app approved, and its page shows the result.
    evaluate(*page, "location.href = '/result?order=A1'; true");
    ASSERT_TRUE(shows(*page, bases[Gateway] + "/result?order=A1", "paid", true));

    // Back from the card app, the patient presses back once.
    if (GetParam().back == Back::OnTheCardWindow) {
        popup->backAction();
        EXPECT_EQ(popup->createdWebView, nullptr) << "the window stays";
        EXPECT_EQ(window->superview(), nullptr);
    } else {
        evaluate(*window, "window.close(); true");
        ASSERT_TRUE(waitFor([&] { return popup->createdWebView == nullptr; }));
        popup->backAction();
        ASSERT_TRUE(waitFor([&] { return logged("would send its form again") > 0 || postsCounted() > 1; }));
        ASSERT_EQ(postsCounted(), 1) << "a form was sent again";
        // The engine moves to the refused page's entry until the page's process puts it back.
        ASSERT_TRUE(waitFor([&] { return page->backItem() && page->backItem()->url == bases[Gateway] + "/approve"; }));
    }
    window.reset();
    EXPECT_TRUE(shows(*page, bases[Gateway] + "/result?order=A1", "paid", true));
    EXPECT_FALSE(popup->loadingIndicator->isAnimating());

    // The result page's button closes the popup with the answer, and the portal's page hears it.
    evaluate(*page, "document.getElementById('done').click(); true");
    ASSERT_TRUE(waitFor([&] { return counted(Portal, "GET /answer") > 0; }));
    ASSERT_TRUE(waitFor([&] { return controller->presentedViewController() == nullptr; }));
    // The engine hands back an object's members in no fixed order.
    EXPECT_EQ(nlohmann::json::parse(evaluate(*web, "JSON.stringify(answers)").get<std::string>()),
              nlohmann::json::parse(R"([{"result":"paid","order":"A1"}])"));
    EXPECT_EQ(web->url(), bases[Portal] + "/mobile/pay");

    // A page loaded after everything else: whatever a refused step had sent has arrived by now.
    evaluate(*web, "location.href = '/mobile/login'; true");
    ASSERT_TRUE(shows(*web, bases[Portal] + "/mobile/login", "login"));

    // One POST, one hand-off, one answer; every page was asked for once.
    EXPECT_EQ(postsCounted(), 1);
    EXPECT_EQ(counted(Gateway, "POST /approve"), 1);
    EXPECT_EQ(opened(), std::vector<std::string>{cardLink});
    EXPECT_EQ(counted(Portal, "GET /answer"), 1);
    EXPECT_EQ(counted(Gateway, "GET /checkout"), 1);
    EXPECT_EQ(counted(Gateway, "GET /result"), 1);
    EXPECT_EQ(counted(CardCompany, "GET /card"), 1);
    EXPECT_EQ(counted(Gateway, "GET /status"), 1);
    EXPECT_EQ(logged("would send its form again"), GetParam().back == Back::OnTheResultPage ? 1u : 0u);
    EXPECT_EQ(logged("refused a"), 0u);
    EXPECT_EQ(logged(" lost"), 0u);
}

// The gateway's posted page, whose issuer frame opens a blank window that the engine ends the
// page's process over: the engine would post the payment form again by itself. It is refused:
// the popup shows the error screen, and the patient's refresh posts the form, once.
class AppWebGtkPaymentProcessEnd : public AppWebGtkPayment {};

TEST_P(AppWebGtkPaymentProcessEnd, ThePaymentFormIsNotSentAgainWhenThePagesProcessEnds) {
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto popup = onThePostedPage(controller);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();

    evaluate(*page, "frames[0].postMessage('open', '*'); true");
    ASSERT_TRUE(waitFor([&] {
        return logged("would send its form again") > 0 &&
               std::dynamic_pointer_cast<ErrorViewController>(popup->presentedViewController()) != nullptr;
    }));
    EXPECT_EQ(logged("again after its process ended would send its form again (POST); refused"), 1u);
    EXPECT_EQ(logged("the page's process ended"), 1u);
    EXPECT_EQ(counted(Gateway, "POST /approve"), 1);

    // The patient closes the window the issuer opened and refreshes the page.
    if (popup->createdWebView) popup->closeAction();
    popup->refreshAction();
    ASSERT_TRUE(shows(*page, bases[Gateway] + "/approve", "approving 15000", true));
    EXPECT_EQ(counted(Gateway, "POST /approve"), 2);
    EXPECT_EQ(logged("would send its form again"), 1u);
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkPaymentProcessEndOverHttpAndHttps, AppWebGtkPaymentProcessEnd,
                         ::testing::Values(Road{"https", Back::OnTheCardWindow}, Road{"http", Back::OnTheCardWindow}),
                         [](const ::testing::TestParamInfo<Road>& info) { return info.param.scheme; });

using AppWebGtkPaymentForgery = AppWebGtkPayment;

// The gateway's page (the popup's only document) sends the patient to another site, whose
// server answers with a redirect to the popup's closing call, a payment result of its own in
// it: the call is that server's, not the gateway page's. It is refused: the popup stays open,
// and the portal's page hears nothing.
TEST_P(AppWebGtkPaymentForgery, AnotherSitesRedirectToThePopupsClosingCallIsRefused) {
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    auto popup = onTheGatewaysLonePage(controller);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();

    evaluate(*page, "document.getElementById('away').click(); true");
    ASSERT_TRUE(waitFor([&] {
        return logged("navigation reached by a server redirect is refused") > 0 || controller->presentedViewController() == nullptr;
    }));
    EXPECT_EQ(logged("a jscall: navigation reached by a server redirect is refused"), 1u);
    EXPECT_TRUE(shows(*page, bases[Gateway] + "/alone", "alone"));
    EXPECT_NE(controller->presentedViewController(), nullptr) << "the popup closed";
    EXPECT_EQ(evaluate(*web, "answers.length"), 0) << "the portal's page heard the other site's result";
    EXPECT_EQ(counted(CardCompany, "GET /forged"), 1);
    EXPECT_EQ(counted(Portal, "GET /answer"), 0);
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkPaymentForgeries, AppWebGtkPaymentForgery,
                         ::testing::Values(Road{"https", Back::OnTheCardWindow}, Road{"http", Back::OnTheCardWindow}),
                         [](const ::testing::TestParamInfo<Road>& info) { return info.param.scheme; });

// Standard error goes to a file while it lives, with no sink and the log's bounds afresh: the
// log as a new program writes it.
class ProgramLog {
public:
    explicit ProgramLog(std::string path) : path_(std::move(path)) {
        platform::Log::setSink({});
        platform::Log::setTimeForTesting({});
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~ProgramLog() {
        platform::Log::flushAll();
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;
    std::string text() const {
        platform::Log::flush();
        const auto bytes = platform::fs::readFile(path_);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // Shows a text on the test's own standard error (a failing row's log).
    void show(const std::string& text) const {
        if (::write(saved_, text.data(), text.size()) < 0) {
            // Nowhere to show it.
        }
    }

private:
    std::string path_;
    int saved_ = -1;
};

// Standard output's place is taken by the log's printed stream while it lives, as the program
// does: what anything prints is in the log.
class PrintedToLog {
public:
    PrintedToLog() : saved_(stdout), printed_(platform::Log::printedStream()) {
        std::fflush(stdout);
        if (printed_) stdout = printed_;
    }
    ~PrintedToLog() {
        stdout = saved_;
        if (printed_) std::fclose(printed_);
    }
    PrintedToLog(const PrintedToLog&) = delete;
    PrintedToLog& operator=(const PrintedToLog&) = delete;

private:
    FILE* saved_;
    FILE* printed_;
};

// The first byte of the log that a terminal would act on or that is no UTF-8 text (a control
// byte but the line break, DEL, a C1 control, a byte of no character), and where; none when
// every byte is text.
std::optional<std::string> controlByteIn(const std::string& log) {
    for (size_t i = 0; i < log.size();) {
        const auto c = static_cast<unsigned char>(log[i]);
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool bad = length == 0 || i + length > log.size() || (c < 0x20 && c != '\n') || c == 0x7F ||
                   (c == 0xC2 && static_cast<unsigned char>(log[i + 1]) < 0xA0);
        for (size_t k = 1; !bad && k < length; ++k) bad = (static_cast<unsigned char>(log[i + k]) & 0xC0) != 0x80;
        if (bad)
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " after \"" +
                   log.substr(i > 80 ? i - 80 : 0, std::min<size_t>(i, 80)) + "\"";
        i += length;
    }
    return std::nullopt;
}

// The lines of the log that begin as the forged ones do: a line of the engine's, or the
// program's last word.
size_t forgedLines(const std::string& log) {
    size_t count = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        if (log.compare(start, 37, "[E] webkitgtk: the certificate of FOR") == 0 ||
            log.compare(start, end - start, "velmora_dalvo_inhouse: stopped") == 0)
            ++count;
        start = end + 1;
    }
    return count;
}

using AppWebGtkPaymentLogInjection = AppWebGtkPayment;

// The portal's own page in the main view, and then the payment gateway's page in the popup,
// call native code with arguments that hold line breaks, a terminal's escape, a bell and a NUL
// byte, forging a line of the engine's. Lines carry those arguments whole (a callback's name, a
// label given twice); the program's log holds them escaped on their own lines: no forged line,
// no control byte.
TEST_P(AppWebGtkPaymentLogInjection, APagesArgumentsForgeNoLineAndReachNoTerminal) {
    ProgramLog log(testRoot + "/program.log");
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    // Each call in a hidden frame of its own: none replaces another.
    const std::string inject =
        "var forged = 'x\\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: "
        "forged\\x1b[31m\\x07\\x00\\n';"
        "function call(url) { var f = document.createElement('iframe'); f.style.display = 'none';"
        " f.src = url; document.body.appendChild(f); }"
        "var p = encodeURIComponent(forged);";
    const auto waitForLog = [&](const std::string& what) {
        const bool seen = waitFor([&] { return log.text().find(what) != std::string::npos; });
        if (!seen) ADD_FAILURE() << "no line holds " << what;
        return seen;
    };
    evaluate(*web, inject +
                       "call('jscall://sendVelmoraVersionInfoWithCallBackFn?callBackFn=' + p);"
                       "call('jscall://sendVelmoraVersionInfoWithCallBackFn?' + p + '=1&' + p + '=2'); true");
    // What comes before the line break: in the log whether the rest is escaped or not.
    ASSERT_TRUE(waitForLog("sendVelmoraVersionInfo(callBackFn:) | x"));
    // A label given twice leaves the operation unread: its line names it "?".
    ASSERT_TRUE(waitForLog("nothing called for \"?\": label \"x"));

    auto popup = onTheGatewaysLonePage(controller);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();
    const size_t before = log.text().size();
    evaluate(*page, inject + "call('jscall://closePopupWithCallbackFn?' + p + '=1&' + p + '=2'); true");
    ASSERT_TRUE(waitFor([&] {
        const std::string now = log.text();
        return now.size() > before &&
               now.find("nothing called for \"?\": label \"x", before) != std::string::npos;
    })) << "the popup's label given twice is not in the log";
    evaluate(*page, inject + "call('jscall://closePopupWithCallbackFn?callbackFn=' + p + '&params=%7B%7D'); true");
    ASSERT_TRUE(waitForLog("closePopup(callbackFn:params:) | x"));
    ASSERT_TRUE(waitFor([&] { return controller->presentedViewController() == nullptr; }));

    const std::string text = log.text();
    EXPECT_EQ(forgedLines(text), 0u);
    EXPECT_EQ(controlByteIn(text), std::nullopt);
    EXPECT_NE(text.find("forged\\x1B[31m\\x07\\x00\\n"), std::string::npos);
    if (HasFailure()) log.show("program's log:\n" + text + "\n");
}

// A page's text with line breaks and escapes, forging a line of the engine's and the program's
// last word.
const std::string kForgedText = "x\\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: forged\\x1b[2J\\x07\\n"
                                "velmora_dalvo_inhouse: stopped\\n";

// What the application prints of a page's arguments (the link it opens from the page's target,
// the file name a fax document is written to) is in the log as the program writes it, on lines
// of its own: no forged line, no control byte.
TEST_P(AppWebGtkPaymentLogInjection, WhatTheApplicationPrintsOfAPagesArgumentsForgesNoLine) {
    ProgramLog log(testRoot + "/program.log");
    std::string text;
    {
        PrintedToLog printed;
        platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
        auto controller = onThePayPage();
        ASSERT_TRUE(controller);
        auto web = controller->wvMain.lock();
        evaluate(*web, "var forged = '" + kForgedText +
                           "';"
                           "function call(url) { var f = document.createElement('iframe'); f.style.display = 'none';"
                           " f.src = url; document.body.appendChild(f); }"
                           "call('jscall://requestOpenAppWithTarget?target=' + encodeURIComponent("
                           "'https://partner.example/app' + forged) + '&callBackArgs=%7B%7D');"
                           "call('jscall://fileDownAndSendFaxWithParams?params=' + encodeURIComponent(JSON.stringify("
                           "{ filePath: location.origin + '/doc', fileName: 'fax' + forged + '.txt',"
                           " toNumber: '0212345678' })));"
                           "true");
        const auto waitForLog = [&](const std::string& what) {
            const bool seen = waitFor([&] { return log.text().find(what) != std::string::npos; });
            if (!seen) ADD_FAILURE() << "no line holds " << what;
            return seen;
        };
        // The link is told by its scheme, host and number of parameters: the page's text in its
        // path is not printed at all.
        EXPECT_TRUE(waitForLog("실행할 앱 스키마 및 파라미터: https://partner.example (0 parameters)"));
        EXPECT_TRUE(waitForLog("writePath : file://"));
        platform::HttpSession::setCaBundle("");
        text = log.text();
    }

    // (Standard output is the test's own again: what it says of a failure shows.)
    EXPECT_EQ(forgedLines(text), 0u);
    EXPECT_EQ(controlByteIn(text), std::nullopt);
    EXPECT_NE(text.find("[I] print: writePath : file://"), std::string::npos);
    EXPECT_NE(text.find("/faxx\\n[E] webkitgtk: the certificate of FORGED.example:443 is refused: forged\\x1B[2J\\x07\\n"
                        "velmora_dalvo_inhouse: stopped\\n.txt"),
              std::string::npos);
    if (HasFailure()) log.show("program's log:\n" + text + "\n");
}

// Any control byte but the line break, DEL, a C1 control or a byte of no character, in a journal
// line, and where; none when it is text.
std::optional<std::string> controlByteInJournal(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (auto found = controlByteIn(line)) return *found + " in \"" + line.substr(0, 200) + "\"";
    return std::nullopt;
}

// Another site's frame in the portal's page shows an alert and a confirm whose texts hold a
// terminal's escapes (a new title, a cleared screen), a bell, DEL and a C1 control:
// the journal, which the program writes to standard output (the terminal of a run), shows them
// escaped.
TEST_P(AppWebGtkPaymentLogInjection, AnotherSitesPanelsReachNoTerminalThroughTheJournal) {
    std::vector<std::string> journal;
    scenario::ScenarioPlayer::setJournalSink([&journal](const std::string& line) { journal.push_back(line); });
    // What the program journals of a panel shown.
    const auto observer = platform::Application::shared().addObserver([](const platform::UiEvent& event) {
        if (event.kind != platform::UiEvent::Kind::Present) return;
        auto alert = std::dynamic_pointer_cast<platform::AlertController>(event.controller);
        if (!alert) return;
        std::string actions;
        for (const auto& title : alert->actionTitles()) actions += (actions.empty() ? "" : " / ") + title;
        scenario::ScenarioPlayer::journal("alert", alert->alertTitle().value_or("") + " | " +
                                                       alert->message().value_or("") + " | " + actions);
    });
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    evaluate(*web, "window.onmessage = function (e) { if (e.data === 'panels') document.title = 'framed'; };"
                   "var f = document.createElement('iframe'); f.src = " +
                       platform::Json(bases[Gateway] + "/panels").dump() + "; document.body.appendChild(f); true");
    ASSERT_TRUE(waitFor([&] { return web->title() == "framed"; }));
    // (No NUL: the engine hands a panel's text on as a C string.)
    const std::string escapes = "\\x1b]0;owned\\x07\\x1b[2J\\x7f\\u009b31m";
    for (const std::string kind : {"alert", "confirm"}) {
        SCOPED_TRACE(kind);
        evaluate(*web, "frames[0].postMessage({ " + kind + ": 'pay now" + escapes + "' }, '*'); true");
        std::shared_ptr<platform::AlertController> panel;
        ASSERT_TRUE(waitFor([&] { return (panel = platform::AlertController::presented()) != nullptr; }));
        EXPECT_TRUE(panel->tapAction(panel->actionTitles().back()));
        ASSERT_TRUE(waitFor([&] { return platform::AlertController::presented() == nullptr; }));
    }
    platform::Application::shared().removeObserver(observer);
    scenario::ScenarioPlayer::setJournalSink({});

    size_t shown = 0;
    for (const auto& line : journal)
        if (line.find("pay now\\x1B]0;owned\\x07\\x1B[2J\\x7F\\xC2\\x9B31m") != std::string::npos) ++shown;
    EXPECT_EQ(shown, 2u);
    EXPECT_EQ(controlByteInJournal(journal), std::nullopt);
    if (HasFailure())
        for (const auto& line : journal) ADD_FAILURE() << "journal: " << platform::oneLine(line, 300);
}

// The portal's page calls 26 operations every 50 ms, each with values of 2,100 bytes: each
// operation's own lines are of places of their own, each within its place's bound, but together
// they are hundreds of lines a second. The log as the program writes it takes its burst and then
// 10 lines a second at most, about 1.3 MB a minute.
TEST_P(AppWebGtkPaymentLogInjection, AFloodOfManyOperationsKeepsTheWholeLogToItsRate) {
    ProgramLog log(testRoot + "/program.log");
    const auto start = std::chrono::steady_clock::now();
    auto controller = onThePayPage();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    // Each round's values begin with its number: the lines of a round are none of the last
    // round's (a line written again is summed), so that the flood spends the burst and the
    // whole log's rate is what holds it.
    evaluate(*web, R"(var round = 0, calls = function (v) { return [
        'sendIsInHospitalWithCallBackFn?callBackFn=' + v,
        'sendCurrentAreaWithCallBackFn?callBackFn=' + v,
        'sendRecentMessageWithCallBackFn?callBackFn=' + v + '&pId=' + v,
        'sendVelmoraVersionInfoWithCallBackFn?callBackFn=' + v,
        'sendVelmoraVersionInfo2WithCallBackFn?callBackFn=' + v,
        'sendRecentDomainWithCallBackFn?callBackFn=' + v + '&domainName=' + v,
        'requestAppCheckWithCallBackFn?callBackFn=' + v + '&target=' + v,
        'requestAppInstallWithTarget?target=' + v,
        'sendAppActionWithCallBackFn?callBackFn=' + v + '&actionName=' + v + '&actionValue=%7B%7D',
        'invalidFunctionWithFunctionType?functionType=' + v + '&callBack=' + v,
        'parkingWithCallBackFn?callBackFn=' + v,
        'sendInfomationWithInfoDic?infoDic=' + encodeURIComponent(JSON.stringify({ v: v })),
        'sendWifiStateWithCallBackFn?callBackFn=' + v,
        'sendAvailableBioTypesWithFidoId?fidoId=' + v + '&callBackFn=' + v,
        'sendAvailableBioCertWithType?type=' + v + '&callBackFn=' + v,
        'sendAuthenticatorsWithFidoId?fidoId=' + v + '&callBackFn=' + v,
        'checkFidoLoginWithCallBackFn?callBackFn=' + v,
        'requestGPSLocationWithCallBackFn?callBackFn=' + v,
        'sendDeviceTokenWithCallBackFn?callBackFn=' + v,
        'executeScreenRotateWithOrientation?orientation=' + v,
        'storeHospitalCdWithHospitalCd?hospitalCd=' + v,
        'clovaSpeechRecognitionResultWithSuccess?success=' + v + '&message=' + v,
        'changeBioTypesWithFidoId?fidoId=' + v + '&enable=' + v + '&disable=' + v + '&callBackFn=' + v,
        'requestSpeakOutWithSpeakMessage?speakMessage=' + v,
        'sendBrightnessWithBrightness?brightness=' + v + '&restore=true',
        'invalidPaymentActionWithPaymentType?paymentType=' + v + '&callBackFn=' + v]; };
        // Each call in a hidden frame of its own (a frame's next call would replace the one it
        // has not made yet), gone a second later.
        setInterval(function () {
            calls(++round + 'a'.repeat(2100)).forEach(function (c) {
                var f = document.createElement('iframe'); f.style.display = 'none'; f.src = 'jscall://' + c;
                document.body.appendChild(f); setTimeout(function () { f.remove(); }, 1000);
            });
        }, 50);
        calls('').length)");
    // The flood is on once a line of it is summed or left out (5 s after the first of them);
    // then ten seconds of it, by the real clock: without the whole log's rate they are thousands
    // of lines, with it what the log's bucket still held as they began and 10 a second. (A
    // loaded machine's page may flood too slowly to spend the burst of 500: the bound is then
    // what the bucket held, and the row can only miss the fault there, never fail by chance.)
    constexpr int kFloodSeconds = 10;
    const std::string counted = " lines are left out: ";
    const std::string summed = " times)";
    ASSERT_TRUE(waitFor([&] {
        const std::string text = log.text();
        return text.find(counted) != std::string::npos || text.find(summed) != std::string::npos;
    })) << "nothing was summed or left out";
    const auto linesOf = [](const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); };
    const std::string atStart = log.text();
    const double secondsAtStart = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kFloodSeconds);
    waitFor([&] { return std::chrono::steady_clock::now() >= until; });
    const std::string atEnd = log.text();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t lines = linesOf(atEnd) - linesOf(atStart);
    const size_t bytes = atEnd.size() - atStart.size();
    // Since the log began: its burst of 500, 10 a second, the sources' share of 5 s taken
    // ahead, and a count line every 5 s.
    EXPECT_LE(linesOf(atEnd), 500 + static_cast<size_t>(10 * seconds + 50 + seconds / 5 + 2)) << seconds << " s";
    // The flood's seconds: what the bucket held as they began (at most the burst, less what was
    // written since the log began, plus 10 a second since then), 10 a second, the sources' share
    // of 5 s taken ahead, a count line every 5 s, and 5 s more of the rate the log may have saved
    // while the engine held the main thread (a turn of its loop on a loaded machine).
    const double held = std::min(500.0, 500.0 + 10 * secondsAtStart - static_cast<double>(linesOf(atStart)));
    const size_t most = static_cast<size_t>(std::max(0.0, held)) + 10u * kFloodSeconds + 50 + 3 + 50;
    EXPECT_LE(lines, most) << lines;
    // Lines of at most about 2.2 KB: 1.4 MB a minute, and those 5 s saved.
    EXPECT_LE(bytes, most * 2250) << bytes;
    // The flood went on: lines were left out or summed in those seconds.
    const std::string later = atEnd.substr(atStart.size());
    EXPECT_TRUE(later.find(counted) != std::string::npos || later.find(summed) != std::string::npos);
    std::printf("[%s] %zu lines, %zu bytes in %d s of the flood; %zu lines in %.1f s in all\n",
                GetParam().scheme.c_str(), lines, bytes, kFloodSeconds, linesOf(atEnd), seconds);
    if (HasFailure()) log.show("program's log from the start of the flood's seconds:\n" + later.substr(0, 40000) + "\n");
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkPaymentLogInjections, AppWebGtkPaymentLogInjection,
                         ::testing::Values(Road{"https", Back::OnTheCardWindow}, Road{"http", Back::OnTheCardWindow}),
                         [](const ::testing::TestParamInfo<Road>& info) { return info.param.scheme; });

INSTANTIATE_TEST_SUITE_P(AppWebGtkPaymentRoad, AppWebGtkPayment,
                         ::testing::Values(Road{"https", Back::OnTheCardWindow}, Road{"https", Back::OnTheResultPage},
                                           Road{"http", Back::OnTheCardWindow}, Road{"http", Back::OnTheResultPage}),
                         [](const ::testing::TestParamInfo<Road>& info) { return roadName(info.param); });

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
