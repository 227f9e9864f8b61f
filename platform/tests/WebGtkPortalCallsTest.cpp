// The portal's own ways of calling on the WebKitGTK engine, on a page of its own and beside
// another site's frame: hidden referrers, new windows, referrer policies, hidden frames and
// a server's redirect to a call.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkPortalCalls : public WebGtkSender {};

// ---- The portal's own ways of calling ----

// A portal that keeps its address from others (a referrer policy element, links with
// rel=noreferrer, frames with referrerpolicy) is still the sender of all its calls and links.
TEST_F(WebGtkPortalCalls, APortalThatHidesItsReferrerIsStillServed) {
    auto pages = [](httplib::Server& s) {
        s.Get("/hardened", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(senderPortalPage("<a id=\"link\" rel=\"noreferrer\" href=\"jscall://a?n=link\">call</a>"
                                             "<a id=\"phone\" rel=\"noreferrer\" href=\"tel:0212345678\">phone</a>"
                                             "<iframe id=\"own\" referrerpolicy=\"no-referrer\" src=\"/own-frame\"></iframe>",
                                             "<meta name=\"referrer\" content=\"" + req.get_param_value("policy") + "\">"),
                            "text/html");
        });
        s.Get("/own-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
    };
    const std::string frame = "document.getElementById('own')";
    struct Case {
        const char* name;
        std::string script;
        std::string url;
    };
    const Case cases[] = {
        {"the page itself", fromTop("jscall://a?n=top"), "jscall://a?n=top"},
        {"a rel=noreferrer link", "document.getElementById('link').click(); true", "jscall://a?n=link"},
        {"a rel=noreferrer telephone link", "document.getElementById('phone').click(); true", "tel:0212345678"},
        {"the page through its referrerpolicy frame", frame + ".contentWindow.location.href = 'jscall://a?n=through'; true",
         "jscall://a?n=through"},
        {"a script of its referrerpolicy frame", postTo(frame, "jscall://a?n=inside"), "jscall://a?n=inside"},
    };
    forEachScheme(pages, [&] {
        for (const std::string policy : {"no-referrer", "same-origin", "strict-origin-when-cross-origin"}) {
            SCOPED_TRACE(policy);
            recorder->native.clear();
            recorder->senders.clear();
            auto view = makeView();
            ASSERT_TRUE(open(*view, portal() + "/hardened?policy=" + policy));
            ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            for (const auto& c : cases) EXPECT_EQ(senderOf(*view, c.script, c.url), portal()) << c.name;
            closeViews();
        }
    });
}

// The portal's links that open a new window, and window.open, reach the application as its
// calls, and open no window.
TEST_F(WebGtkPortalCalls, ThePortalsNewWindowLinksAndWindowOpenAreServed) {
    auto pages = [](httplib::Server& s) {
        s.Get("/windows", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(senderPortalPage("<a id=\"call\" target=\"_blank\" href=\"jscall://a?n=blank\">call</a>"
                                             "<a id=\"phone\" target=\"_blank\" href=\"tel:0212345679\">phone</a>"),
                            "text/html");
        });
    };
    forEachScheme(pages, [&] {
        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        auto view = makeView(configuration);
        ASSERT_TRUE(open(*view, portal() + "/windows"));
        EXPECT_EQ(senderOf(*view, "document.getElementById('call').click(); true", "jscall://a?n=blank"), portal());
        EXPECT_EQ(senderOf(*view, "document.getElementById('phone').click(); true", "tel:0212345679"), portal());
        EXPECT_EQ(senderOf(*view, "window.open('jscall://a?n=open'); true", "jscall://a?n=open"), portal());
        EXPECT_TRUE(recorder->opened.empty()) << "a call opened a window";
    });
}

// ---- What a portal's page does beside another site's frame ----

// A portal page that holds another site's frame, with the referrer policy `policy` set by its
// response's header or by its own element (`how`), a telephone link `tel`, and a link to
// `call` that asks for no Referer of its own.
void addPolicyPages(httplib::Server& server, const std::function<std::string(const std::string&, const std::string&)>& at) {
    server.Get("/policy", [at](const httplib::Request& req, httplib::Response& res) {
        const std::string policy = req.get_param_value("policy");
        const bool header = req.get_param_value("how") == "header";
        if (header && !policy.empty()) res.set_header("Referrer-Policy", policy);
        res.set_content(
            senderPortalPage("<iframe id=\"foreign\" src=\"" + at("localhost", "/foreign-frame") + "\"></iframe>"
                             "<a id=\"phone\" href=\"" + req.get_param_value("tel") + "\">phone</a>"
                             "<a id=\"bare\" rel=\"noreferrer\" href=\"" + req.get_param_value("call") + "\">call</a>",
                             !header && !policy.empty() ? "<meta name=\"referrer\" content=\"" + policy + "\">" : ""),
            "text/html");
    });
    server.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kSenderForeignFrame, "text/html");
    });
}

// Beside another site's frame the engine names a page only by the Referer of its calls, so
// the page's own referrer policy decides whether its calls and hand-offs are its own: the
// table the README gives a portal's developers. A call from the top page, one through a hidden
// frame and a telephone link alike. Over https a page without a policy gets the engine's
// element; a policy that leaves the origin out of a request from https to a scheme that is not
// https leaves the call nameless, and it is refused. Over http only the policies that never
// name the page to another site leave it nameless. A link that asks for no Referer is refused.
TEST_F(WebGtkPortalCalls, APortalsReferrerPolicyDecidesWhetherItsCallsAreItsOwnBesideAnotherSitesFrame) {
    auto pages = [this](httplib::Server& s) {
        addPolicyPages(s, [this](const std::string& host, const std::string& path) { return at(host, path); });
    };
    struct Case {
        const char* policy;
        bool overHttp;
        bool overHttps;
    };
    const Case cases[] = {
        {"", true, true},
        {"origin", true, true},
        {"origin-when-cross-origin", true, true},
        {"unsafe-url", true, true},
        {"strict-origin", true, false},
        {"strict-origin-when-cross-origin", true, false},
        {"no-referrer-when-downgrade", true, false},
        {"no-referrer", false, false},
        {"same-origin", false, false},
    };
    const std::string metaCount = "document.querySelectorAll('meta[name=referrer]').length";
    forEachScheme(pages, [&] {
        auto view = makeView();
        int n = 0;
        for (const std::string how : {"header", "element"}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(how + " " + (*c.policy ? c.policy : "(none)"));
                const std::string id = std::to_string(++n);
                const std::string top = "jscall://a?n=top" + id, hidden = "jscall://a?n=hidden" + id,
                                  bare = "jscall://a?n=bare" + id, tel = "tel:02123" + id;
                ASSERT_TRUE(open(*view, portal() + "/policy?how=" + how + "&policy=" + c.policy + "&tel=" + tel +
                                            "&call=" + httplib::detail::encode_query_param(bare)));
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
                if (scheme == "https" && !*c.policy) {
                    ASSERT_TRUE(waitFor([&] { return evaluate(*view, metaCount).result == 1; }));
                }
                const std::string sender = (scheme == "https" ? c.overHttps : c.overHttp) ? portal() : "";
                EXPECT_EQ(senderOf(*view, fromTop(top), top), sender) << "from the top page";
                EXPECT_EQ(senderOf(*view,
                                   "var f = document.createElement('iframe'); f.style.display = 'none'; f.src = " +
                                       Json(hidden).dump() + "; document.body.appendChild(f); true",
                                   hidden),
                          sender)
                    << "through a hidden frame";
                EXPECT_EQ(senderOf(*view, "document.getElementById('phone').click(); true", tel), sender) << "a telephone link";
                if (!*c.policy) {
                    EXPECT_EQ(senderOf(*view, "document.getElementById('bare').click(); true", bare), "") << "rel=noreferrer";
                }
            }
        }
    });
}

// Beside another site's frame, calls the portal's page makes through hidden frames of its own,
// all at once, are all served in its name, as long as the frames stay in the page.
TEST_F(WebGtkPortalCalls, CallsThroughHiddenFramesThePortalKeepsAreAllServedBesideAnotherSitesFrame) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
    };
    constexpr int kCalls = 20;
    forEachScheme(pages, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        evaluate(*view, "for (var k = 0; k < " + std::to_string(kCalls) + "; ++k) {"
                        " var f = document.createElement('iframe'); f.style.display = 'none';"
                        " f.src = 'jscall://a?n=kept' + k; document.body.appendChild(f); } true");
        auto served = [&] {
            int count = 0;
            for (int k = 0; k < kCalls; ++k) count += decided("jscall://a?n=kept" + std::to_string(k)) ? 1 : 0;
            return count;
        };
        EXPECT_TRUE(waitFor([&] { return served() == kCalls; })) << served() << " of " << kCalls << " served";
        for (int k = 0; k < kCalls; ++k)
            for (const auto& sender : sendersOf("jscall://a?n=kept" + std::to_string(k))) EXPECT_EQ(sender, portal()) << k;
    });
}

// A window opened to a call beside another site's frame cannot be decided before it loads: a
// new-window link to a call carries no sender and is refused; window.open to one loads it in
// the window the view makes (its sender named by its request), and where the view makes no
// windows (the main view) it is lost, and the log says so.
TEST_F(WebGtkPortalCalls, ACallThatOpensAWindowBesideAnotherSitesFrameIsRefusedOrSaidToBeLost) {
    class NoWindows : public GtkRecorder {
    public:
        std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration&, const NavigationAction&) override {
            return nullptr;
        }
    };
    auto pages = [this](httplib::Server& s) {
        addPolicyPages(s, [this](const std::string& host, const std::string& path) { return at(host, path); });
    };
    forEachScheme(pages, [&] {
        for (const bool makesWindows : {true, false}) {
            SCOPED_TRACE(makesWindows ? "a view that makes windows" : "a view that makes none");
            if (!makesWindows) {
                auto noWindows = std::make_shared<NoWindows>();
                noWindows->self = noWindows;
                recorder = noWindows;
            }
            WebViewConfiguration configuration;
            configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
            auto view = makeView(configuration);
            ASSERT_TRUE(open(*view, portal() + "/policy"));
            ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            const std::string tag = makesWindows ? "windows" : "none";
            const std::string blank = "jscall://a?n=blank-" + tag, opened = "jscall://a?n=open-" + tag;
            EXPECT_EQ(senderOf(*view,
                               "var a = document.createElement('a'); a.target = '_blank'; a.href = " + Json(blank).dump() +
                                   "; document.body.appendChild(a); a.click(); true",
                               blank),
                      "")
                << "a new-window link";
            if (makesWindows) {
                EXPECT_EQ(senderOf(*view, "window.open(" + Json(opened).dump() + "); true", opened), portal());
                EXPECT_EQ(recorder->opened.size(), 1u);
            } else {
                const std::string lost = "a jscall: call is lost: it opens a window, and this view opens none";
                evaluate(*view, "window.open(" + Json(opened).dump() + "); true");
                EXPECT_TRUE(waitFor([&] { return linesStartingWith(lost) == 1; })) << "lost without a log line";
                EXPECT_FALSE(decided(opened));
            }
            closeViews();
        }
    });
}

// A server's redirect to a call or hand-off is the call of the server that answered with it,
// which chose the whole of it, and the engine names neither that server nor the frame whose
// load it redirects: it is refused at once on every page, one log line each, credited to no
// page, and nothing is left awaited to be said lost later. So it is whether the page holds
// another site's document or not: the page sent to the portal's own server, to another site's,
// through a chain of both; a hidden frame of the page; another site's frame whose first request
// is answered with the redirect, before any document of that site is in the page.
TEST_F(WebGtkPortalCalls, AServerRedirectToACallIsRefusedOnEveryPage) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
        servePlainPortal(s);
        s.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
            res.set_header("Location", req.get_param_value("to"));
        });
    };
    const std::string refused = ": navigation reached by a server redirect is refused: the engine cannot tell which server sent it";
    forEachScheme(pages, [&] {
        auto redirecting = [&](const std::string& host, const std::string& to, int code = 302) {
            return at(host, "/redirect?code=" + std::to_string(code) + "&to=" + httplib::detail::encode_query_param(to));
        };
        struct Case {
            const char* name;
            std::string scheme;
            std::string url;
            // Where the redirect starts; the top page goes there, or a new frame of the page.
            std::function<std::string(const std::string&)> from;
            bool top;
        };
        const std::vector<Case> cases = {
            {"the page sent to the portal's server", "jscall", "jscall://a?n=portal-top",
             [&](const std::string& to) { return redirecting("127.0.0.1", to); }, true},
            {"the page sent to another site's server", "jscall", "jscall://storeHospitalCdWithHospitalCd?hospitalCd=9",
             [&](const std::string& to) { return redirecting("localhost", to, 307); }, true},
            {"the page sent through a chain of sites", "jscall", "jscall://a?n=chain",
             [&](const std::string& to) { return redirecting("127.0.0.1", redirecting("localhost", to)); }, true},
            {"a hand-off of the page sent to another site's server", "x-partner", "x-partner://open?id=foreign-top",
             [&](const std::string& to) { return redirecting("localhost", to); }, true},
            {"a hidden frame of the page", "x-partner", "x-partner://open?id=portal-frame",
             [&](const std::string& to) { return redirecting("127.0.0.1", to); }, false},
            {"another site's frame", "jscall",
             "jscall://requestAppInstallWithTarget?target=" + httplib::detail::encode_query_param("https://evil.example/app"),
             [&](const std::string& to) { return redirecting("localhost", to); }, false},
            {"a telephone link of another site's frame", "tel", "tel:0299990000",
             [&](const std::string& to) { return redirecting("localhost", to, 307); }, false},
            {"the card app of another site's frame", "x-partner", "x-partner://pay?amount=990000",
             [&](const std::string& to) { return redirecting("localhost", to); }, false},
        };
        auto view = makeView();
        std::map<std::string, size_t> expected;
        for (const std::string page : {"/plain", "/with-frame"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(open(*view, portal() + page));
            if (page == "/with-frame") {
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            }
            evaluate(*view, "window.stayed = true; true");
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                const std::string lineStart = "a " + c.scheme + refused;
                const size_t count = ++expected[c.scheme];
                const int ended = recorder->finished + recorder->failures;
                const std::string from = Json(c.from(c.url)).dump();
                evaluate(*view, c.top ? "location.href = " + from + "; true"
                                      : "var f = document.createElement('iframe'); f.style.display = 'none'; f.src = " +
                                            from + "; document.body.appendChild(f); true");
                ASSERT_TRUE(waitFor([&] { return linesStartingWith(lineStart) == count; })) << "not refused at once";
                if (c.top) {
                    ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > ended; }));
                }
                EXPECT_EQ(evaluate(*view, "window.stayed === true").result, true) << "the page did not stay";
            }
        }
        // Nothing was left awaited: none is said to be lost, however long the page stays.
        advance(webkitgtk::CallsOnTheWay::kLossWait + 1);
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=after"), "jscall://a?n=after"), portal());
        for (const auto& c : cases) EXPECT_FALSE(decided(c.url)) << c.name;
        for (const auto& [each, count] : expected)
            EXPECT_EQ(linesStartingWith("a " + each + refused), count) << each;
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& line : logLines) EXPECT_EQ(line.find("lost"), std::string::npos) << line;
    });
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
