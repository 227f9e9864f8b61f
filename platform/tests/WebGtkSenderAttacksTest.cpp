// Another site acting in the portal's name on the WebKitGTK engine: every call is credited to
// the origin of the document that sent it, whatever frames, windows and loads surround it.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkSenderAttacks : public WebGtkSender {};

// ---- Attacks ----

// Pages of the attacks: a portal page holding a foreign frame, a foreign widget in a closed
// shadow root and an empty frame; the foreign page navigates to whatever it is sent, or calls
// and at once goes to a portal page; a foreign window calls through its opener once it has
// closed itself.
void addSenderAttackPages(httplib::Server& server, const std::function<std::string(const std::string&, const std::string&)>& at) {
    server.Get("/portal", [at](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>var loaded = 0;"
                        "window.onmessage = function (e) { if (e.data === 'inner loaded') ++loaded; };</script>"
                        "<iframe id=\"foreign\" src=\"" + at("localhost", "/widget") + "\"></iframe>"
                        "<iframe id=\"empty\"></iframe><div id=\"host\"></div><script>"
                        "var widget = document.createElement('iframe');"
                        "widget.src = '" + at("localhost", "/widget") + "';"
                        "document.getElementById('host').attachShadow({ mode: 'closed' }).appendChild(widget);"
                        "</script></body></html>",
                        "text/html");
    });
    server.Get("/widget", [at](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>window.onmessage = function (e) {"
                        "  if (e.data.indexOf('then-portal:') === 0) {"
                        "    location.href = e.data.substring(12);"
                        "    setTimeout(function () { location.href = '" + at("127.0.0.1", "/landing") + "'; }, 0);"
                        "  } else location.href = e.data; };"
                        "(window.opener || parent).postMessage('inner loaded', '*');</script></body></html>",
                        "text/html");
    });
    server.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>parent.postMessage('landed', '*');</script></body></html>", "text/html");
    });
    server.Get("/closer", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("<html><body><script>window.close(); opener.location.href = " +
                            Json(req.get_param_value("call")).dump() + ";</script></body></html>",
                        "text/html");
    });
}

// Where the page holds another site's document, the engine names the sender of a URL it does
// not load by the origin of the document that started the navigation: a foreign frame, a
// foreign widget in a closed shadow root and a foreign window that closed itself are foreign
// whatever the page around them; the portal's own calls are the portal's with empty frames in
// the page and through a hidden frame. A call that carries no sender, and a scheme the
// application did not name, have a sender the engine cannot tell. The calls leave the page as
// it was.
TEST_F(WebGtkSenderAttacks, CallsAreCreditedToTheOriginOfTheDocumentThatSentThem) {
    auto pages = [this](httplib::Server& s) {
        addSenderAttackPages(s, [this](const std::string& host, const std::string& path) { return at(host, path); });
    };
    forEachScheme(pages, [&] {
        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        auto view = makeView(configuration);
        const std::string portalOrigin = portal();
        const std::string foreignOrigin = foreign();
        auto loadPortal = [&](const std::vector<std::string>& origins) {
            setNavigationSenderSettings([origins] {
                return NavigationSenderSettings{{"jscall", "tel", "sms", "x-partner"}, origins};
            });
            EXPECT_TRUE(open(*view, portalOrigin + "/portal"));
            EXPECT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 2; }));
        };
        // Sends a URL by a script of the page and waits for it to reach the delegate.
        auto sentBy = [&](const std::string& script, const std::string& url) -> std::optional<FrameInfo> {
            const size_t before = recorder->native.size();
            evaluate(*view, script);
            if (!waitFor([&] { return recorder->native.size() > before && recorder->native.back() == url; })) return {};
            return recorder->senders.back();
        };
        auto fromForeign = [](const std::string& frame, const std::string& url) {
            return frame + ".contentWindow.postMessage('" + url + "', '*'); true";
        };
        const std::string foreignFrame = "document.getElementById('foreign')";

        // The page names itself whatever origins the application allows (it decides).
        loadPortal({});
        auto unnamed = sentBy(fromTop("jscall://a?n=unnamed"), "jscall://a?n=unnamed");
        ASSERT_TRUE(unnamed);
        EXPECT_EQ(unnamed->request.url, portalOrigin);
        loadPortal({portalOrigin + "/"});
        const size_t loadReports = recorder->calls.size();

        struct Case {
            const char* name;
            std::string script;
            std::string url;
            std::string sender;
        };
        const Case cases[] = {
            {"the portal page", fromTop("jscall://a?n=top"), "jscall://a?n=top", portalOrigin},
            {"a foreign frame", fromForeign(foreignFrame, "jscall://a?n=frame"), "jscall://a?n=frame", foreignOrigin},
            {"a foreign widget in a closed shadow root", fromForeign("widget", "jscall://a?n=widget"), "jscall://a?n=widget",
             foreignOrigin},
            {"the portal page through its empty frame",
             "document.getElementById('empty').contentWindow.location.href = 'jscall://a?n=empty'; true",
             "jscall://a?n=empty", portalOrigin},
            {"a script in the empty frame itself (no Referer)",
             "document.getElementById('empty').contentWindow.eval(\"location.href = 'jscall://a?n=inside'\"); true",
             "jscall://a?n=inside", ""},
            {"the portal page through a hidden frame",
             "var hidden = document.createElement('iframe'); hidden.style.display = 'none';"
             "hidden.src = 'jscall://a?n=hidden'; document.body.appendChild(hidden); true",
             "jscall://a?n=hidden", portalOrigin},
            {"the portal page with the hidden frame left behind", fromTop("jscall://a?n=after"), "jscall://a?n=after",
             portalOrigin},
            {"a telephone link of the portal page", fromTop("tel:0212345678"), "tel:0212345678", portalOrigin},
            {"a telephone link of a foreign frame", fromForeign(foreignFrame, "tel:0299999999"), "tel:0299999999",
             foreignOrigin},
            {"a text message link of a foreign frame", fromForeign(foreignFrame, "sms:0299999999"), "sms:0299999999",
             foreignOrigin},
            {"a partner link of a foreign widget", fromForeign("widget", "x-partner://open?id=1"), "x-partner://open?id=1",
             foreignOrigin},
            {"a scheme the application did not name", fromTop("x-unnamed://open"), "x-unnamed://open", ""},
        };
        auto check = [&](const Case& c) {
            SCOPED_TRACE(c.name);
            auto sender = sentBy(c.script, c.url);
            ASSERT_TRUE(sender);
            EXPECT_FALSE(sender->isMainFrame);
            EXPECT_EQ(sender->request.url, c.sender);
        };
        for (const auto& c : cases) check(c);

        // A foreign frame that goes to a portal page right after calling: its call, if the
        // engine still makes it, is the foreign frame's. Which of the two loads the engine
        // lets finish depends on timing, so the wait is for either.
        evaluate(*view, "window.onmessage = function (e) { if (e.data === 'landed') document.title = 'landed'; }; true");
        evaluate(*view, fromForeign(foreignFrame, "then-portal:jscall://a?n=then"));
        waitFor([&] { return view->title() == "landed" || decided("jscall://a?n=then"); });
        auto last = sentBy(fromTop("jscall://a?n=last"), "jscall://a?n=last");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->request.url, portalOrigin);
        for (const auto& sender : sendersOf("jscall://a?n=then")) EXPECT_EQ(sender, foreignOrigin);

        // None of it was the page's navigation (only the frames' and the window's pages had
        // responses), and the page is where it was.
        for (size_t i = loadReports; i < recorder->calls.size(); ++i) EXPECT_EQ(recorder->calls[i], "response 200");
        EXPECT_EQ(view->url(), portalOrigin + "/portal");

        check({"a foreign window that closed itself",
               "window.open('" + foreignOrigin + "/closer?call=' + encodeURIComponent('jscall://a?n=window')); true",
               "jscall://a?n=window", foreignOrigin});
    });
}

// A window that another site's frame opens is of that site until it holds a page of its own:
// the frame can script its first, blank document while the page it asked for is on its way.
// Once the page that held the frame is replaced by one of the portal's alone, a call from that
// document is still not the portal's.
TEST_F(WebGtkSenderAttacks, AWindowAnotherSitesFrameOpensIsNotThePortals) {
    auto pages = [this](httplib::Server& s) {
        s.Get("/opener-frame", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("<html><body><script>window.onmessage = function (e) {"
                            "  if (e.data !== 'open') return;"
                            "  window.open(" + Json(req.get_param_value("window")).dump() + ");"
                            "  parent.postMessage('opened', '*'); };"
                            "parent.postMessage('frame loaded', '*');</script></body></html>",
                            "text/html");
        });
        s.Get("/framing", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(senderPortalPage("<iframe id=\"foreign\" src=\"" + req.get_param_value("frame") + "\"></iframe>"),
                            "text/html");
        });
        s.Get("/held-window", [this](const httplib::Request&, httplib::Response& res) {
            gates.pass("window");
            res.set_content(senderPortalPage(""), "text/html");
        });
        servePlainPortal(s);
    };
    forEachScheme(pages, [&] {
        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        auto view = makeView(configuration);
        const std::string frame = foreign() + "/opener-frame?window=" + portal() + "/held-window";
        ASSERT_TRUE(open(*view, portal() + "/framing?frame=" + httplib::detail::encode_query_param(frame)));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        evaluate(*view, postTo("document.getElementById('foreign')", "open"));
        ASSERT_TRUE(waitForMessage(*view, "opened"));
        ASSERT_EQ(recorder->opened.size(), 1u);
        auto& window = *recorder->opened[0];
        ASSERT_TRUE(waitFor([&] { return gates.arrivals("window") == 1; }));

        ASSERT_TRUE(open(*view, portal() + "/plain"));
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=page"), "jscall://a?n=page"), portal());
        auto sender = senderOf(window, fromTop("jscall://a?n=window"), "jscall://a?n=window");
        ASSERT_TRUE(sender);
        EXPECT_NE(*sender, portal()) << "the other site's window called in the portal's name";
    });
}

// Another site's page whose frame calls without pause while the view loads a portal page (or
// goes back to one) gets none of the portal's credit before the portal's page is in place,
// however long the portal's response takes.
TEST_F(WebGtkSenderAttacks, AnotherSitesCallsGetNoCreditWhileAPortalPageLoads) {
    std::atomic<int> ticks{0};
    auto pages = [this, &ticks](httplib::Server& s) {
        s.Get("/calling", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><iframe src=\"/calling-frame\"></iframe></body></html>", "text/html");
        });
        // Calls every 5 ms and tells the server after every tenth.
        s.Get("/calling-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>var n = 0; setInterval(function () {"
                            " location.href = 'jscall://a?n=calling' + (n++);"
                            " if (n % 10 === 0) new Image().src = '/tick?n=' + n; }, 5);</script></body></html>",
                            "text/html");
        });
        s.Get("/tick", [&ticks](const httplib::Request&, httplib::Response& res) {
            ++ticks;
            res.set_content(senderPixel(), "image/gif");
        });
        s.Get("/held-portal", [this](const httplib::Request&, httplib::Response& res) {
            gates.pass("portal");
            // Asked for again on the way back, not taken from the engine's cache.
            res.set_header("Cache-Control", "no-store");
            res.set_content("<html><head><title>portal</title></head><body>portal</body></html>", "text/html");
        });
    };
    forEachScheme(pages, [&] {
        auto view = makeView();
        auto callsMade = [&](int more) {
            const int from = ticks.load();
            return waitFor([&] { return ticks.load() >= from + more; });
        };
        // While the portal's response is held back, the other site's frame makes 50 calls
        // and more; then the portal's page comes.
        auto portalArrives = [&](int request) {
            ASSERT_TRUE(waitFor([&] { return gates.arrivals("portal") == request || view->title() == "portal"; }));
            if (gates.arrivals("portal") == request) {
                ASSERT_TRUE(callsMade(5));
                gates.letThrough("portal", request);
            }
            ASSERT_TRUE(main().runUntil([&] { return view->title() == "portal"; }, 2 * kWait))
                << "request " << request << " of the portal page, " << gates.arrivals("portal") << " arrived; title \""
                << view->title() << "\", last report " << (recorder->calls.empty() ? "" : recorder->calls.back());
        };
        load(*view, foreign() + "/calling");
        ASSERT_TRUE(callsMade(2));
        load(*view, portal() + "/held-portal");
        portalArrives(1);

        load(*view, foreign() + "/calling");
        ASSERT_TRUE(waitFor([&] { return view->title() != "portal"; }));
        ASSERT_TRUE(callsMade(2));
        view->goBack();
        portalArrives(2);

        size_t calls = 0;
        Strings credited;
        for (size_t i = 0; i < recorder->native.size(); ++i) {
            if (recorder->native[i].find("n=calling") == std::string::npos) continue;
            ++calls;
            if (recorder->senders[i].request.url == portal()) credited.push_back(recorder->native[i]);
        }
        EXPECT_GT(calls, 0u);
        EXPECT_TRUE(credited.empty()) << credited.size() << " of the other site's " << calls
                                      << " calls credited to the portal, the first " << (credited.empty() ? "" : credited.front());
    });
}

// Going back to a portal page that held another site's frame makes its page anew (no page kept
// as it was left), and that frame's calls are still the other site's.
TEST_F(WebGtkSenderAttacks, GoingBackToAPortalPageWithAnotherSitesFrameStillCreditsThatSite) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
        servePlainPortal(s);
    };
    const std::string frame = "document.getElementById('foreign')";
    forEachScheme(pages, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        EXPECT_EQ(senderOf(*view, postTo(frame, "jscall://a?n=before"), "jscall://a?n=before"), foreign());
        evaluate(*view, "window.left = true");
        ASSERT_TRUE(open(*view, portal() + "/plain"));

        view->goBack();
        ASSERT_TRUE(waitFor([&] {
            return evaluate(*view, "location.pathname === '/with-frame' && messages.indexOf('frame loaded') >= 0").result == true;
        }));
        EXPECT_EQ(evaluate(*view, "window.left === undefined").result, true)
            << "the page came back as it was left, its frames unasked";
        EXPECT_EQ(senderOf(*view, postTo(frame, "jscall://a?n=back"), "jscall://a?n=back"), foreign());
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=back-top"), "jscall://a?n=back-top"), portal());
    });
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
