// The element that names a page on its calls, on the WebKitGTK engine: which documents of a
// mixed view get it, which keep their own policy, and what the log says of the view's path.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkReferrerElement : public WebGtkSender {};

// ---- The element that names a page on its calls ----

// On a view that holds another origin's document, every https document that sets no referrer
// policy of its own gets the engine's element, whatever its origin: another site's page
// holding a portal frame, the portal's frames. A document that sets its own, by its response's
// header or by an element of its own, frames included, keeps it: its images on other sites
// learn what it chose, whether the view turned mixed before the document came or after. Over
// http no document needs the element.
TEST_F(WebGtkReferrerElement, TheReferrerElementGoesToEveryDocumentOfAMixedViewThatSetsNoPolicyOfItsOwn) {
    // A portal page that tells its parent (or opener) what it holds and loads an image of
    // another site, named by `from`, once it is asked to.
    auto reporter = [this](const std::string& from) {
        return "<script>function report() {"
               " var meta = document.querySelectorAll('meta[name=referrer]');"
               " (window.opener || parent).postMessage(" + Json(from).dump() + " + ' metas ' + meta.length +"
               "   (meta.length ? ' ' + meta[meta.length - 1].content : ''), '*'); }"
               "function pixel() { var i = new Image(); i.onload = i.onerror = function () {"
               "   (window.opener || parent).postMessage(" + Json(from).dump() + " + ' pixel', '*'); };"
               " i.src = " + Json(at("localhost", "/pixel?from=" + from)).dump() + "; }"
               "window.addEventListener('message', function (e) { if (e.data === 'pixel') pixel(); });"
               "</script>";
    };
    auto pages = [this, reporter](httplib::Server& s) {
        s.Get("/holding-portal", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(senderPortalPage("<iframe src=\"" + at("127.0.0.1", "/plain") + "\"></iframe>"), "text/html");
        });
        servePlainPortal(s);
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
        // A portal page that adds another site's frame once it is asked to, and then frames of
        // its own, each given by its path.
        s.Get("/turning", [](const httplib::Request& req, httplib::Response& res) {
            const std::string policy = req.get_param_value("policy");
            res.set_content(
                senderPortalPage(
                    "<script>function frame(src, id) { var f = document.createElement('iframe'); f.id = id;"
                    " f.src = src; document.body.appendChild(f); }</script>",
                    policy.empty() ? "" : "<meta name=\"referrer\" content=\"" + policy + "\">"),
                "text/html");
        });
        s.Get("/frame-doc", [reporter](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("header")) res.set_header("Referrer-Policy", "no-referrer");
            res.set_content("<html><head></head><body>" + reporter(req.get_param_value("from")) +
                                "<script>report();</script></body></html>",
                            "text/html");
        });
        s.Get("/with-header", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_content(senderPortalPage("<iframe id=\"foreign\" src=\"" + at("localhost", "/header-frame") + "\"></iframe>"
                                             "<img src=\"" + at("localhost", "/pixel?from=header-page") + "\">"),
                            "text/html");
        });
        s.Get("/header-frame", [this](const httplib::Request& req, httplib::Response& res) {
            noteRequest(req);
            res.set_content(kSenderForeignFrame, "text/html");
        });
        servePixel(s);
    };
    const std::string metaCount = "document.querySelectorAll('meta[name=referrer]').length";
    forEachScheme(pages, [&] {
        const bool https = scheme == "https";
        const std::string portalReferer = portal() + "/";
        auto view = makeView();

        // A view of one origin needs no element: neither the portal's page nor its own frame
        // gets one.
        ASSERT_TRUE(open(*view, portal() + "/turning"));
        evaluate(*view, "frame('/frame-doc?from=own-frame', 'own'); true");
        const std::string ownReport = "messages.filter(function (m) { return m.indexOf('own-frame metas') === 0; })";
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, ownReport).result.size() == 1; }));
        EXPECT_EQ(evaluate(*view, ownReport).result, Json::array({"own-frame metas 0"})) << "the portal's own frame";
        EXPECT_EQ(evaluate(*view, metaCount).result, 0) << "the portal's page";

        // Another site's page that holds a portal frame names itself.
        ASSERT_TRUE(open(*view, foreign() + "/holding-portal"));
        if (https) EXPECT_TRUE(waitFor([&] { return evaluate(*view, metaCount).result == 1; })) << "another site's page";
        else EXPECT_EQ(evaluate(*view, metaCount).result, 0);

        // The portal's page turns mixed, then gets two frames of its own: one whose response
        // sets its policy, one that sets none.
        ASSERT_TRUE(open(*view, portal() + "/turning"));
        evaluate(*view, "frame(" + Json(foreign() + "/foreign-frame").dump() + ", 'foreign'); true");
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        evaluate(*view, "frame('/frame-doc?header=1&from=header-frame', 'header'); frame('/frame-doc?from=plain-frame', 'plain'); true");
        const std::string reports = "messages.filter(function (m) { return m.indexOf(' metas ') > 0; }).sort()";
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, reports).result.size() == 2; }));
        EXPECT_EQ(evaluate(*view, reports).result,
                  Json::array({"header-frame metas 0",
                               https ? "plain-frame metas 1 origin-when-cross-origin" : "plain-frame metas 0"}));
        evaluate(*view, postTo("document.getElementById('header')", "pixel") + ";" +
                            postTo("document.getElementById('plain')", "pixel"));
        ASSERT_TRUE(waitFor([&] { return hasMessage(*view, "header-frame pixel") && hasMessage(*view, "plain-frame pixel"); }));
        EXPECT_EQ(pixelReferersFrom("header-frame"), Strings{""}) << "the frame that set its own policy";
        EXPECT_EQ(pixelReferersFrom("plain-frame"), Strings{portalReferer});

        // A portal page with its own element keeps its policy when the view turns mixed.
        for (const std::string policy : {"no-referrer", "same-origin"}) {
            SCOPED_TRACE(policy);
            ASSERT_TRUE(open(*view, portal() + "/turning?policy=" + policy));
            evaluate(*view, "messages = []; frame(" + Json(foreign() + "/foreign-frame").dump() + ", 'foreign'); true");
            ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            // The element, had the engine added one, is in before the frame's document runs.
            EXPECT_EQ(evaluate(*view, metaCount).result, 1);
            const std::string from = "own-" + policy;
            evaluate(*view, "var i = new Image(); i.onload = i.onerror = function () { messages.push('pixel'); };"
                            " i.src = " + Json(at("localhost", "/pixel?from=" + from)).dump() + "; true");
            ASSERT_TRUE(waitForMessage(*view, "pixel"));
            EXPECT_EQ(pixelReferersFrom(from), Strings{""});
        }

        // The portal's page whose response sets its policy gets no element, and neither its
        // images nor its other site's frame learn its address.
        ASSERT_TRUE(open(*view, portal() + "/with-header"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        EXPECT_EQ(evaluate(*view, metaCount).result, 0) << "the portal's page with its own header";
        ASSERT_EQ(requestsFor("/header-frame").size(), 1u);
        EXPECT_EQ(requestsFor("/header-frame")[0].referer, "");
        EXPECT_EQ(pixelReferersFrom("header-page"), Strings{""});
    });
}

// The log says which path a view is on: one line when another origin's frame makes it mixed,
// naming the page's and that origin's host and port (no path), and one when a page of one
// origin brings it back. A frame on another port of the portal's own host is another origin,
// and the line says which port.
TEST_F(WebGtkReferrerElement, TheLogSaysWhenAViewTurnsMixedAndWhenItIsOfOneOriginAgain) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
        servePlainPortal(s);
        s.Get("/port-frame", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(senderPortalPage("<iframe src=\"" + req.get_param_value("frame") + "\"></iframe>"), "text/html");
        });
    };
    forEachScheme(pages, [&] {
        const std::string page = "127.0.0.1:" + std::to_string(sitePort.load());
        const std::string mixed = "a view's page of " + page + " turns mixed: it holds, or held, a document of another origin (localhost:" +
                                  std::to_string(sitePort.load()) + "); ";
        const std::string one = "a view's documents are of one origin again (" + page + "): ";
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/plain"));
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        // The bound on a page's lines may hold each of them a second or more.
        EXPECT_TRUE(waitFor([&] { return linesStartingWith(mixed) > 0; })) << "no line says the view turned mixed";
        EXPECT_EQ(linesStartingWith(one), 0u);
        // The frame gone, the page is still mixed until the next page of one origin.
        evaluate(*view, "document.getElementById('foreign').remove(); true");
        ASSERT_TRUE(open(*view, portal() + "/plain"));
        EXPECT_TRUE(waitFor([&] { return linesStartingWith(one) > 0; })) << "no line says the view is of one origin";
        ASSERT_TRUE(open(*view, portal() + "/plain"));

        // A frame of the portal's host on another port.
        auto other = makeTestServer(scheme);
        other->Get("/port-frame-doc", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>parent.postMessage('frame loaded', '*');</script></body></html>",
                            "text/html");
        });
        other->set_keep_alive_max_count(1);
        LocalServerLoop otherLoop;
        const int otherPort = startTestServer(*other, otherLoop);
        ASSERT_GT(otherPort, 0);
        const std::string frame = scheme + "://127.0.0.1:" + std::to_string(otherPort) + "/port-frame-doc";
        ASSERT_TRUE(open(*view, portal() + "/port-frame?frame=" + httplib::detail::encode_query_param(frame)));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        const std::string portMixed = "a view's page of " + page + " turns mixed: it holds, or held, a document of another origin (127.0.0.1:" +
                                      std::to_string(otherPort) + "); ";
        EXPECT_TRUE(waitFor([&] { return linesStartingWith(portMixed) > 0; })) << "no line names the other port";
        // A view's lines come in the order of their causes: what the pages before caused is in.
        EXPECT_EQ(linesStartingWith(portMixed), 1u);
        EXPECT_EQ(linesStartingWith(mixed), 1u);
        EXPECT_EQ(linesStartingWith(one), 1u);
        closeViews();
        otherLoop.stop();
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& line : logLines) {
            if (line.find("origin") == std::string::npos) continue;
            for (const char* path : {"/plain", "/with-frame", "/foreign-frame", "/port-frame"}) {
                EXPECT_EQ(line.find(path), std::string::npos) << line;
            }
        }
    });
}


// address's: a portal page and a frame of its own that set theirs and then move their
// addresses (replaceState, pushState) get no element when the view turns mixed, and their
// requests to another site still name nobody. A frame of the portal's that sets none is the
// witness that the view's documents were given the element.
TEST_F(WebGtkReferrerElement, ADocumentKeepsItsOwnReferrerPolicyWhenItMovesItsAddress) {
    auto pages = [this](httplib::Server& s) {
        s.Get("/policy-top", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_content(senderPortalPage("<script>function frame(src, id) { var f = document.createElement('iframe');"
                                             " f.id = id; f.src = src; document.body.appendChild(f); }</script>"),
                            "text/html");
        });
        s.Get("/policy-frame", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string from = req.get_param_value("from");
            if (req.has_param("header")) res.set_header("Referrer-Policy", "no-referrer");
            res.set_content(
                "<html><head></head><body><script>var from = " + Json(from).dump() + ";"
                "window.onmessage = function (e) {"
                " if (e.data === 'move') { history.replaceState(null, '', '/replaced?from=' + from);"
                "   history.pushState(null, '', '/pushed#' + from); parent.postMessage(from + ' moved', '*'); }"
                " else if (e.data === 'report') parent.postMessage(from + ' metas ' +"
                "   document.querySelectorAll('meta[name=referrer]').length, '*');"
                " else if (e.data === 'pixel') { var i = new Image();"
                "   i.onload = i.onerror = function () { parent.postMessage(from + ' pixel', '*'); };"
                "   i.src = " + Json(at("localhost", "/pixel?from=" + from)).dump() + "; } };"
                "parent.postMessage(from + ' loaded', '*');</script></body></html>",
                "text/html");
        });
        s.Get("/to-policy-frame", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/policy-frame?header=1&from=" + req.get_param_value("from"), 302);
        });
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
        servePixel(s);
    };
    const std::string metaCount = "document.querySelectorAll('meta[name=referrer]').length";
    forEachScheme(pages, [&] {
        const bool https = scheme == "https";
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/policy-top"));
        // A third sets its policy on the page a redirect led it to, and stays there.
        evaluate(*view, "frame('/policy-frame?header=1&from=own', 'own'); frame('/policy-frame?from=plain', 'plain');"
                        " frame('/to-policy-frame?from=redirected', 'redirected'); true");
        ASSERT_TRUE(waitFor([&] {
            return hasMessage(*view, "own loaded") && hasMessage(*view, "plain loaded") && hasMessage(*view, "redirected loaded");
        }));
        // Both move their addresses while the view is of one origin.
        evaluate(*view, postTo("document.getElementById('own')", "move") +
                            "; history.replaceState(null, '', '/replaced-top'); history.pushState(null, '', '/pushed-top'); true");
        ASSERT_TRUE(waitForMessage(*view, "own moved"));
        ASSERT_EQ(view->url(), portal() + "/pushed-top");

        // Another site's frame turns the view mixed: the documents already there that set no
        // policy get the element over https.
        evaluate(*view, "frame(" + Json(foreign() + "/foreign-frame").dump() + ", 'foreign'); true");
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        const std::string plainHas = std::string("plain metas ") + (https ? "1" : "0");
        ASSERT_TRUE(waitFor([&] {
            evaluate(*view, postTo("document.getElementById('plain')", "report"));
            return hasMessage(*view, plainHas);
        })) << "the witness never got the element";

        for (const std::string frame : {"own", "redirected"}) {
            evaluate(*view, postTo("document.getElementById('" + frame + "')", "report"));
            ASSERT_TRUE(waitFor([&] { return hasMessage(*view, frame + " metas 0") || hasMessage(*view, frame + " metas 1"); }));
            EXPECT_TRUE(hasMessage(*view, frame + " metas 0")) << frame << ": the frame's own policy was overridden";
        }
        EXPECT_EQ(evaluate(*view, metaCount).result, 0) << "the page's own policy was overridden";

        evaluate(*view, postTo("document.getElementById('own')", "pixel") +
                            "; var i = new Image(); i.onload = i.onerror = function () { messages.push('top pixel'); };"
                            " i.src = " + Json(at("localhost", "/pixel?from=top")).dump() + "; true");
        ASSERT_TRUE(waitFor([&] { return hasMessage(*view, "own pixel") && hasMessage(*view, "top pixel"); }));
        EXPECT_EQ(pixelReferersFrom("own"), Strings{""});
        EXPECT_EQ(pixelReferersFrom("top"), Strings{""});
    });
}

// Another site's page that a portal page opens as a window (a card company's page opened by
// the payment gateway's) makes the view mixed, and names itself on the links it hands off,
// over https too, even at once as it loads; so it does where the opener holds another site's
// frame (the card issuer's) too.
TEST_F(WebGtkReferrerElement, AnotherSitesWindowNamesItselfOnItsHandOffs) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
        servePlainPortal(s);
        s.Get("/card", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("<html><head></head><body><a id=\"phone\" href=\"tel:0211112222\">call</a>"
                            "<script>location.href = 'x-partner://open?card=" + req.get_param_value("n") +
                                "';</script></body></html>",
                            "text/html");
        });
    };
    forEachScheme(pages, [&] {
        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        int n = 0;
        for (const std::string opener : {"/plain", "/with-frame"}) {
            SCOPED_TRACE(opener);
            auto view = makeView(configuration);
            ASSERT_TRUE(open(*view, portal() + opener));
            if (opener == "/with-frame") {
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            }
            const std::string handOff = "x-partner://open?card=" + std::to_string(++n);
            EXPECT_EQ(senderOf(*view, "window.open(" + Json(foreign() + "/card?n=" + std::to_string(n)).dump() + "); true",
                               handOff),
                      foreign());
            ASSERT_EQ(recorder->opened.size(), 1u);
            auto window = recorder->opened[0];
            const std::string phone = "document.getElementById('phone').click(); true";
            EXPECT_EQ(senderOf(*window, phone, "tel:0211112222"), foreign());
            closeViews();
            recorder->native.clear();
            recorder->senders.clear();
        }
    });
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
