// What a call costs the page that makes it on the WebKitGTK engine: the loads in flight, the
// parsing of the page, a failed load after it, a call whose frame goes at once.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/foundation/ProgramEnd.h"
#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkCallCost : public WebGtkSender {};

// ---- What a call costs the portal's page ----

// The portal's page calls while an XHR, a fetch and an image are on their way and its own HTML
// is still arriving: all of them end as they would have without the call, and the rest of the
// page runs. So they do beside another site's frame when the page calls through a hidden frame
// (a call from the top page would stop them there).
TEST_F(WebGtkCallCost, ACallFromThePortalPageLeavesItsLoadsInFlightToFinish) {
    auto pages = [this](httplib::Server& s) {
        s.Get("/held", [this](const httplib::Request& req, httplib::Response& res) {
            gates.pass("held");
            const std::string what = req.get_param_value("what");
            if (what == "image") res.set_content(senderPixel(), "image/gif");
            else res.set_content("late " + what, "text/plain");
        });
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
        s.Get("/arriving", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string frame =
                req.has_param("framed") ? "<iframe src=\"" + at("localhost", "/foreign-frame") + "\"></iframe>" : "";
            res.set_chunked_content_provider(kSenderHtmlInParts, [this, frame](size_t, httplib::DataSink& sink) {
                const std::string first =
                    "<html><head><title>arriving</title><script>var messages = [];"
                    "window.onmessage = function (e) { messages.push(String(e.data)); };</script></head><body>" +
                    senderPadding() + frame +
                    "<script>var ended = [];"
                    "var xhr = new XMLHttpRequest(); xhr.open('GET', '/held?what=xhr');"
                    "xhr.onloadend = function () { ended.push('xhr ' + xhr.status + ' ' + xhr.responseText); };"
                    "xhr.send();"
                    "fetch('/held?what=fetch').then(function (r) { return r.text(); })"
                    "  .then(function (t) { ended.push('fetch ' + t); }, function () { ended.push('fetch failed'); });"
                    // From the other name of the server: the engine holds back an image while
                    // other requests to its host are on their way and the page is still coming.
                    "</script><img src=\"" + at("localhost", "/held?what=image") + "\" onload=\"ended.push('image loaded')\""
                    " onerror=\"ended.push('image failed')\">" +
                    senderPadding();
                if (!sink.write(first.data(), first.size())) return false;
                gates.pass("rest");
                const std::string rest = "<script>document.title = 'rest ran';</script></body></html>";
                sink.write(rest.data(), rest.size());
                sink.done();
                return true;
            });
        });
    };
    struct Case {
        const char* name;
        bool framed;
        std::string call;
        Strings reports;
    };
    const Case cases[] = {
        {"from the top of a page of one origin", false, fromTop("jscall://a?n=top"),
         {"start", "response 200", "commit", "finish"}},
        {"through a hidden frame beside another site's frame", true,
         "var f = document.createElement('iframe'); f.style.display = 'none'; f.src = 'jscall://a?n=top';"
         " document.body.appendChild(f); true",
         // The second response is the other site's frame's.
         {"start", "response 200", "commit", "response 200", "finish"}},
    };
    forEachScheme(pages, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            gates.reset();
            recorder->calls.clear();
            recorder->native.clear();
            recorder->senders.clear();
            recorder->finished = 0;
            auto view = makeView();
            load(*view, portal() + (c.framed ? "/arriving?framed=1" : "/arriving"));
            ASSERT_TRUE(waitFor([&] { return gates.arrivals("held") == 3; }))
                << "the page's loads did not start: " << gates.arrivals("held") << " " << view->title();
            if (c.framed) {
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            }
            EXPECT_EQ(senderOf(*view, c.call, "jscall://a?n=top"), portal());
            gates.letThrough("held", 3);
            gates.letThrough("rest", 1);
            const bool ended = waitFor([&] {
                return view->title() == "rest ran" && evaluate(*view, "ended.length").result == 3 && recorder->finished > 0;
            });
            EXPECT_TRUE(ended) << "title " << view->title() << ", ended " << evaluate(*view, "ended").result.dump();
            EXPECT_EQ(evaluate(*view, "ended.slice().sort()").result,
                      Json::array({"fetch late fetch", "image loaded", "xhr 200 late xhr"}));
            EXPECT_EQ(recorder->calls, c.reports);
            closeViews();
            gates.end();
        }
    });
}

// A call the page's own script makes from the top while the page is still parsed ends the
// parsing there (the engine's doing): the call is served, and nothing of the document after it
// comes, neither its frames nor its later scripts. So it is for a call in the <head> of a page
// of one origin that arrived whole, and, beside another site's frame, for the part of the
// document that arrives after the call (whose load stops the page's). The same call through a
// hidden frame stops nothing: the whole document comes.
TEST_F(WebGtkCallCost, ACallFromTheTopWhileThePageIsParsedEndsTheParsing) {
    // The rest of a document: a frame of the portal's own and a script that names the page.
    const std::string rest = "<iframe id=\"own\" src=\"/own-frame\"></iframe>"
                             "<script>document.title = 'rest ran';</script></body></html>";
    auto callScript = [](const std::string& how, const std::string& url) {
        if (how == "top") return "<script>location.href = " + Json(url).dump() + ";</script>";
        return "<script>var f = document.createElement('iframe'); f.style.display = 'none'; f.src = " + Json(url).dump() +
               "; (document.body || document.head).appendChild(f);</script>";
    };
    std::atomic<int> restSent{0};
    auto pages = [this, rest, callScript, &restSent](httplib::Server& s) {
        s.Get("/own-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>parent.postMessage('own frame', '*');</script></body></html>", "text/html");
        });
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
        // The call in the <head> of a page of one origin, all of it in one response.
        s.Get("/head-call", [rest, callScript](const httplib::Request& req, httplib::Response& res) {
            res.set_content("<html><head><title>head</title><script>var messages = [];"
                            " window.onmessage = function (e) { messages.push(String(e.data)); };</script>" +
                                callScript(req.get_param_value("how"), req.get_param_value("call")) + "</head><body>" + rest,
                            "text/html");
        });
        // Another site's frame first; the call once the test lets it come (the frame has loaded
        // by then: the page is mixed); the rest of the document once the test lets that come.
        s.Get("/body-call", [this, rest, callScript, &restSent](const httplib::Request& req, httplib::Response& res) {
            const std::string call = callScript(req.get_param_value("how"), req.get_param_value("call")) + senderPadding();
            res.set_chunked_content_provider(kSenderHtmlInParts, [this, call, rest, &restSent](size_t, httplib::DataSink& sink) {
                const std::string first = "<html><head><title>body</title><script>var messages = [];"
                                          " window.onmessage = function (e) { messages.push(String(e.data)); };</script>"
                                          "</head><body><iframe id=\"foreign\" src=\"" + at("localhost", "/foreign-frame") +
                                          "\"></iframe>" + senderPadding();
                if (!sink.write(first.data(), first.size())) return false;
                gates.pass("call");
                if (sink.write(call.data(), call.size())) {
                    gates.pass("rest");
                    if (sink.write(rest.data(), rest.size())) sink.done();
                }
                ++restSent;
                return true;
            });
        });
    };
    struct Case {
        const char* name;
        const char* page;
        const char* how;
        bool restComes;
    };
    const Case cases[] = {
        {"from the top in the <head> of a page of one origin", "/head-call", "top", false},
        {"through a hidden frame in the <head> of a page of one origin", "/head-call", "frame", true},
        {"from the top in the body beside another site's frame", "/body-call", "top", false},
        {"through a hidden frame in the body beside another site's frame", "/body-call", "frame", true},
    };
    forEachScheme(pages, [&] {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            gates.reset();
            restSent = 0;
            recorder->finished = recorder->failures = 0;
            const std::string call = "jscall://a?n=parsed" + std::to_string(++n);
            const bool inParts = std::string(c.page) == "/body-call";
            auto view = makeView();
            load(*view, portal() + c.page + "?how=" + c.how + "&call=" + httplib::detail::encode_query_param(call));
            if (inParts) {
                ASSERT_TRUE(waitFor([&] { return view->title() == "body"; }));
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
                gates.letThrough("call", 1);
            }
            ASSERT_TRUE(waitFor([&] { return decided(call); })) << "the call never came";
            EXPECT_EQ(sendersOf(call), Strings{portal()});
            if (c.restComes) {
                gates.letThrough("rest", 1);
                EXPECT_TRUE(waitFor([&] { return view->title() == "rest ran" && hasMessage(*view, "own frame"); }))
                    << "the rest of the document did not come: title " << view->title();
            } else {
                // The page's load is over (its parsing ended, or the call's load stopped it)
                // before any more of it is sent: what was not parsed by now never is.
                ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > 0; }));
                if (inParts) {
                    gates.letThrough("rest", 1);
                    ASSERT_TRUE(waitFor([&] { return restSent.load() == 1; }));
                } else {
                    EXPECT_TRUE(waitFor([&] { return evaluate(*view, "document.readyState").result == "complete"; }));
                }
                EXPECT_NE(view->title(), "rest ran") << "the parsing went on after the call";
                EXPECT_EQ(evaluate(*view, "document.getElementById('own') === null").result, true)
                    << "the parsing went on after the call";
            }
            closeViews();
            gates.end();
        }
    });
}

// A load that fails after the page called is reported as failed, whether the page holds only
// the portal's documents or another site's frame too (where the call may be a load of its own).
TEST_F(WebGtkCallCost, ALoadThatFailsAfterACallIsReportedAsFailed) {
    auto pages = [this](httplib::Server& s) {
        servePlainPortal(s);
        serveFramedPortal(s);
    };
    forEachScheme(pages, [&] {
        for (const std::string page : {"/plain", "/with-frame"}) {
            SCOPED_TRACE(page);
            auto view = makeView();
            ASSERT_TRUE(open(*view, portal() + page));
            const std::string url = "jscall://a?n=then-fail" + page;
            EXPECT_EQ(senderOf(*view, fromTop(url), url), portal());
            const int ended = recorder->finished + recorder->failures;
            HttpRequest unreachable;
            unreachable.url = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
            view->load(unreachable);
            ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > ended; }));
            EXPECT_EQ(recorder->calls.back(), "failProvisional -1004");
            closeViews();
        }
    });
}

// The classic call through a hidden frame that the page removes at once (or soon after) is
// served, credited to the portal; where the page also holds another site's frame, a call whose
// frame went before the engine could read its sender is said to be lost while the page stays,
// once it has waited for its request, and so is one still on its way when the program stops.
TEST_F(WebGtkCallCost, ACallWhoseFrameGoesAtOnceIsServed) {
    auto pages = [this](httplib::Server& s) {
        servePlainPortal(s);
        serveFramedPortal(s);
    };
    auto hiddenCall = [](const std::string& url, const std::string& removal) {
        return "var f = document.createElement('iframe'); f.style.display = 'none'; f.src = " + Json(url).dump() +
               "; document.body.appendChild(f); " + removal + "; true";
    };
    struct Case {
        const char* name;
        const char* removal;
    };
    const Case cases[] = {
        {"removed in the same script", "f.remove()"},
        {"removed after 0 ms", "setTimeout(function () { f.remove(); }, 0)"},
        {"removed after 10 ms", "setTimeout(function () { f.remove(); }, 10)"},
    };
    forEachScheme(pages, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/plain"));
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string url = "jscall://a?n=hidden" + std::to_string(n++);
            EXPECT_EQ(senderOf(*view, hiddenCall(url, c.removal), url), portal());
        }

        // Beside another site's frame the engine lets the call go on to a request that never
        // comes. (The next call is decided after the engine let the first through.)
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        const std::string lost = "1 jscall: call(s) are lost: their frames went before their requests were made";
        const std::string stopped = "1 jscall: call(s) on their way are lost: the program stops";
        const std::string url = "jscall://a?n=hidden-beside";
        evaluate(*view, hiddenCall(url, "f.remove()"));
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=next"), "jscall://a?n=next"), portal());
        advance(webkitgtk::CallsOnTheWay::kLossWait - 0.5);
        EXPECT_EQ(linesStartingWith(lost), 0u) << "said before it waited";
        advance(0.5);
        EXPECT_FALSE(decided(url));
        EXPECT_EQ(linesStartingWith(lost), 1u) << "lost without a log line";

        // The last call the page makes, lost with nothing after it, is told too.
        evaluate(*view, hiddenCall("jscall://a?n=hidden-last", "f.remove()"));
        EXPECT_TRUE(waitFor([&] {
            advance(0.5);
            return linesStartingWith(lost) == 2;
        })) << "the last call was lost without a line";

        // A burst of such calls, 20 every 10 ms, 300 of them: each is told once, summed.
        const std::string burst =
            "var sent = 0; var burst = setInterval(function () { for (var i = 0; i < 20; ++i) {"
            " var f = document.createElement('iframe'); f.style.display = 'none'; f.src = 'jscall://a?n=hidden' + (sent++);"
            " document.body.appendChild(f); f.remove(); } if (sent === 300) clearInterval(burst); }, 10); true";
        auto toldLost = [&] {
            size_t told = 0, lines = 0;
            std::lock_guard<std::mutex> lock(logMutex);
            for (const auto& line : logLines) {
                const std::string start = "webkitgtk: ";
                if (line.rfind(start, 0) != 0 || line.find(" jscall: call(s) are ") == std::string::npos) continue;
                told += std::stoul(line.substr(start.size()));
                ++lines;
            }
            return std::make_pair(told, lines);
        };
        evaluate(*view, burst);
        // The engine let every call through before it answers the script that finds them sent.
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, "sent").result == 300; }));
        const size_t linesBefore = toldLost().second;
        EXPECT_TRUE(waitFor([&] {
            advance(0.5);
            return toldLost().first == 302;
        })) << toldLost().first << " told of 2 + 300";
        EXPECT_LE(toldLost().second - linesBefore, 3u) << "lines for 300 calls";

        const std::string atStop = "jscall://a?n=hidden-at-stop";
        evaluate(*view, hiddenCall(atStop, "f.remove()"));
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=last"), "jscall://a?n=last"), portal());
        NotificationCenter::defaultCenter().post(kProgramWillEnd);
        EXPECT_EQ(linesStartingWith(stopped), 1u) << "lost at the stop without a log line";
        const size_t told = toldLost().first;
        advance(webkitgtk::CallsOnTheWay::kLossWait);
        EXPECT_FALSE(decided(atStop));
        EXPECT_EQ(toldLost().first, told) << "said twice";
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& line : logLines) EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    });
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
