// Who sent a navigation that the application acts on, on the WebKitGTK engine, and what a call
// costs the page that makes it: pages served over http and https on 127.0.0.1, reached as the
// portal ("127.0.0.1", the origin the application allows) and as another site ("localhost").
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"
#include "platform/web/gtk/BridgeSender.h"
#include "platform/web/gtk/SenderRecord.h"

namespace platform {
namespace {

using namespace testing;

// Responses a test holds back: a handler waits at a named gate until the test has let that
// many requests through (or the test ends), and the test sees how many arrived.
class SenderGates {
public:
    void pass(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int index = ++arrived_[name];
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(150), [&] { return ending_ || allowed_[name] >= index; });
    }
    int arrivals(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrived_[name];
    }
    void letThrough(const std::string& name, int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_[name] = count;
        changed_.notify_all();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_.clear();
        allowed_.clear();
        ending_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> arrived_, allowed_;
    bool ending_ = false;
};

// A transparent 1x1 GIF.
const std::string& senderPixel() {
    static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    static const std::string pixel(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return pixel;
}

// The engine takes in a page's first bytes before it parses any of them; this many make sure
// the part of a page sent so far runs before the rest comes.
std::string senderPadding() { return "<!--" + std::string(2048, ' ') + "-->\n"; }

// For a page sent in parts: the server library compresses "text/..." answers, which holds back
// each part until the end; it matches the media type with its case, the engine without.
constexpr const char* kSenderHtmlInParts = "Text/html";

// A page of another site for a frame: it tells its parent it loaded, answers "meta?" with
// the referrer policy element it holds, loads a "image:" URL as an image, on "flood" requests
// 100 images of call URLs every 5 ms, 30 times, asking its parent for a call after each
// hundred, and navigates to anything else it is sent.
constexpr const char* kSenderForeignFrame = R"(<html><body><script>
var count = 0;
window.onmessage = function (e) {
  var m = String(e.data);
  if (m === 'meta?') {
    var meta = document.querySelector('meta[name=referrer]');
    parent.postMessage(meta ? 'meta ' + meta.content : 'no meta', '*');
  } else if (m.indexOf('image:') === 0) {
    var image = new Image();
    image.onload = image.onerror = function () { parent.postMessage('image done', '*'); };
    image.src = m.substring(6);
  } else if (m === 'flood') {
    var kept = [], round = 0;
    var flood = setInterval(function () {
      for (var k = 0; k < 100; ++k) { var i = new Image(); i.src = 'jscall://a?n=flood' + (count++); kept.push(i); }
      parent.postMessage('call ' + round, '*');
      if (++round === 30) clearInterval(flood);
    }, 5);
  } else if (m.indexOf('flood on ') === 0) {
    var each = Number(m.substring(9));
    window.flooding = setInterval(function () {
      for (var k = 0; k < each; ++k) { var i = new Image(); i.src = 'jscall://a?n=flood' + (count++); }
    }, 5);
  } else if (m === 'flood off') {
    clearInterval(window.flooding);
    parent.postMessage('flood over ' + count, '*');
  } else location.href = m;
};
parent.postMessage('frame loaded', '*');
</script></body></html>)";

// A portal page that keeps every message its frames send.
std::string senderPortalPage(const std::string& body, const std::string& head = "") {
    return "<html><head>" + head + "<title>portal</title><script>var messages = [];"
           "window.onmessage = function (e) { messages.push(String(e.data)); };</script></head><body>" +
           body + "</body></html>";
}

class WebGtkSender : public WebGtkFixture {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(trustTestCertificate());
        platform::Log::setSink([this](LogLevel level, const std::string& tag, const std::string& message) {
            std::fprintf(stderr, "[log %d] %s: %s\n", static_cast<int>(level), tag.c_str(), message.c_str());
            if (level < LogLevel::Info) return;
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back(tag + ": " + message);
        });
    }

    void TearDown() override {
        endSite();
        platform::Log::setSink({});
        WebGtkFixture::TearDown();
    }

    // Serves the pages `pages` adds over one scheme, then runs `pass` with a fresh recorder and
    // no views, the application allowing the portal's origin; once for http, once for https.
    void forEachScheme(const std::function<void(httplib::Server&)>& pages, const std::function<void()>& pass,
                       const std::vector<std::string>& schemes = {"http", "https"}) {
        for (const auto& each : schemes) {
            SCOPED_TRACE(each);
            scheme = each;
            recorder = std::make_shared<GtkRecorder>();
            recorder->self = recorder;
            {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.clear();
            }
            {
                std::lock_guard<std::mutex> lock(logMutex);
                logLines.clear();
            }
            server = makeTestServer(scheme);
            pages(*server);
            // One request a connection, so that stopping the server does not wait for the
            // engine's idle connections.
            server->set_keep_alive_max_count(1);
            sitePort = startTestServer(*server, loop);
            ASSERT_GT(sitePort.load(), 0);
            const std::string allowed = portal();
            setNavigationSenderSettings(
                [allowed] { return NavigationSenderSettings{{"jscall", "tel", "sms", "mailto", "x-partner"}, {allowed}}; });
            pass();
            endSite();
            if (HasFatalFailure()) return;
        }
    }

    // The portal's page "/plain", of one origin.
    static void servePlainPortal(httplib::Server& s) {
        s.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(senderPortalPage(""), "text/html");
        });
    }

    // The portal's page "/with-frame", holding another site's frame (id "foreign").
    void serveFramedPortal(httplib::Server& s) {
        s.Get("/with-frame", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(senderPortalPage("<iframe id=\"foreign\" src=\"" + at("localhost", "/foreign-frame") + "\"></iframe>"),
                            "text/html");
        });
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
    }

    void endSite() {
        closeViews();
        gates.end();
        loop.stop();
        server.reset();
        gates.reset();
    }

    std::string at(const std::string& host, const std::string& path) const {
        return scheme + "://" + host + ":" + std::to_string(sitePort.load()) + path;
    }
    std::string portal() const { return at("127.0.0.1", ""); }
    std::string foreign() const { return at("localhost", ""); }

    void load(WebView& view, const std::string& url) {
        HttpRequest request;
        request.url = url;
        view.load(request);
    }
    // Loads the page and waits until its load ended.
    bool open(WebView& view, const std::string& url) {
        const int before = recorder->finished + recorder->failures;
        load(view, url);
        return waitFor([&] { return recorder->finished + recorder->failures > before; });
    }
    // Whether the page's frames have sent this message (the portal pages keep them).
    bool hasMessage(WebView& view, const std::string& message) {
        return evaluate(view, "messages.indexOf(" + Json(message).dump() + ") >= 0").result == true;
    }
    bool waitForMessage(WebView& view, const std::string& message) {
        return waitFor([&] { return hasMessage(view, message); });
    }
    std::string postTo(const std::string& frame, const std::string& message) {
        return frame + ".contentWindow.postMessage(" + Json(message).dump() + ", '*'); true";
    }
    static std::string fromTop(const std::string& url) { return "location.href = " + Json(url).dump() + "; true"; }

    // The senders the delegate was told of for a URL, in order.
    Strings sendersOf(const std::string& url) const {
        Strings senders;
        for (size_t i = 0; i < recorder->native.size(); ++i)
            if (recorder->native[i] == url) senders.push_back(recorder->senders[i].request.url);
        return senders;
    }
    bool decided(const std::string& url) const { return !sendersOf(url).empty(); }
    // Runs a script of the page and waits until the URL reaches the delegate: its sender.
    std::optional<std::string> senderOf(WebView& view, const std::string& script, const std::string& url) {
        evaluate(view, script);
        if (!waitFor([&] { return decided(url); })) return std::nullopt;
        return sendersOf(url).front();
    }
    size_t logCount() {
        std::lock_guard<std::mutex> lock(logMutex);
        return logLines.size();
    }
    // The engine's lines that start with this text.
    size_t linesStartingWith(const std::string& start) {
        std::lock_guard<std::mutex> lock(logMutex);
        return static_cast<size_t>(std::count_if(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return line.rfind("webkitgtk: " + start, 0) == 0;
        }));
    }
    // Written down by a handler, with the request's Referer.
    void noteRequest(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back({req.path, req.get_header_value("Referer"), req.get_param_value("from")});
    }
    struct Seen {
        std::string path;
        std::string referer;
        // The page's name for the request, when it gave one.
        std::string from;
    };
    std::vector<Seen> requestsFor(const std::string& path) {
        std::lock_guard<std::mutex> lock(seenMutex);
        std::vector<Seen> found;
        for (const auto& s : seen)
            if (s.path == path) found.push_back(s);
        return found;
    }

    // A pixel that writes down who asked for it: `from` names the page's request, and the
    // Referer is what the test reads.
    void servePixel(httplib::Server& s) {
        s.Get("/pixel", [this](const httplib::Request& req, httplib::Response& res) {
            noteRequest(req);
            res.set_content(senderPixel(), "image/gif");
        });
    }
    // The Referers of the pixel requests that `from` made.
    Strings pixelReferersFrom(const std::string& from) {
        Strings referers;
        for (const auto& each : requestsFor("/pixel"))
            if (each.from == from) referers.push_back(each.referer);
        return referers;
    }

    std::string scheme;
    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::atomic<int> sitePort{0};
    SenderGates gates;
    std::mutex seenMutex;
    std::vector<Seen> seen;
    std::mutex logMutex;
    Strings logLines;
};

// ---- What a call costs the portal's page ----

// The portal's page calls while an XHR, a fetch and an image are on their way and its own HTML
// is still arriving: all of them end as they would have without the call, and the rest of the
// page runs. So they do beside another site's frame when the page calls through a hidden frame
// (a call from the top page would stop them there).
TEST_F(WebGtkSender, ACallFromThePortalPageLeavesItsLoadsInFlightToFinish) {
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
TEST_F(WebGtkSender, ACallFromTheTopWhileThePageIsParsedEndsTheParsing) {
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
TEST_F(WebGtkSender, ALoadThatFailsAfterACallIsReportedAsFailed) {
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
TEST_F(WebGtkSender, ACallWhoseFrameGoesAtOnceIsServed) {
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
        NotificationCenter::defaultCenter().post(kAppWillTerminate);
        EXPECT_EQ(linesStartingWith(stopped), 1u) << "lost at the stop without a log line";
        const size_t told = toldLost().first;
        advance(webkitgtk::CallsOnTheWay::kLossWait);
        EXPECT_FALSE(decided(atStop));
        EXPECT_EQ(toldLost().first, told) << "said twice";
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& line : logLines) EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    });
}

// ---- Calls of the portal beside another site's frame ----

// Another site's frame that loads a call's URL as an image neither takes the portal's call to
// that URL nor lends the portal's credit to its own later navigation there; images of such
// URLs, however many, are not calls: they cost the portal none of its calls and are never
// counted among the calls on their way.
TEST_F(WebGtkSender, AnotherSitesImagesNeitherTakeNorLendTheCreditOfACall) {
    auto pages = [this](httplib::Server& s) {
        serveFramedPortal(s);
    };
    const std::string frame = "document.getElementById('foreign')";
    forEachScheme(pages, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));

        const std::string shared = "jscall://a?n=shared";
        evaluate(*view, postTo(frame, "image:" + shared));
        evaluate(*view, postTo(frame, "image:jscall://a?n=image-only"));
        const std::string imagesDone = "messages.filter(function (m) { return m === 'image done'; }).length";
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, imagesDone).result == 2; }));
        EXPECT_EQ(senderOf(*view, fromTop(shared), shared), portal()) << "the image took the portal's call";
        evaluate(*view, postTo(frame, shared));
        ASSERT_TRUE(waitFor([&] { return sendersOf(shared).size() == 2; }));
        EXPECT_EQ(sendersOf(shared)[1], foreign()) << "the portal's call lent its credit";

        // The portal makes 30 calls through frames of its own, with 100 of the other site's
        // images between each two. However long the engine takes to get through them all,
        // none of the portal's calls may be lost.
        evaluate(*view, "var before = window.onmessage; window.onmessage = function (e) { before(e);"
                        " var m = String(e.data); if (m.indexOf('call ') !== 0) return;"
                        " var f = document.createElement('iframe'); f.style.display = 'none';"
                        " f.src = 'jscall://a?n=portal' + m.substring(5); document.body.appendChild(f); }; true");
        evaluate(*view, postTo(frame, "flood"));
        auto served = [&] {
            int count = 0;
            for (int i = 0; i < 30; ++i) count += decided("jscall://a?n=portal" + std::to_string(i)) ? 1 : 0;
            return count;
        };
        EXPECT_TRUE(main().runUntil([&] { return served() == 30; }, 3 * kWait)) << served() << " of the portal's 30 calls served";
        for (int i = 0; i < 30; ++i) {
            const std::string url = "jscall://a?n=portal" + std::to_string(i);
            for (const auto& sender : sendersOf(url)) EXPECT_EQ(sender, portal()) << url;
        }
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=last"), "jscall://a?n=last"), portal());
        for (const auto& url : recorder->native)
            EXPECT_TRUE(url.find("n=flood") == std::string::npos && url.find("n=image-only") == std::string::npos)
                << "an image reached the delegate: " << url;
        // Nor is an image ever a call on its way: none is dropped or said to be lost, however
        // long the page stays.
        advance(webkitgtk::CallsOnTheWay::kLossWait);
        std::lock_guard<std::mutex> lock(logMutex);
        Strings losses;
        for (const auto& line : logLines)
            if (line.find("lost") != std::string::npos || line.find("dropped") != std::string::npos) losses.push_back(line);
        EXPECT_TRUE(losses.empty()) << losses.size() << " lines, the first: " << losses.front();
    });
}

// A call URL that a page asks for as anything but a document never leaves the page's process:
// the engine's content rule ends the request there, so that it reaches neither the navigation
// policy nor the application's handler of the scheme, whether the portal's page or another
// site's frame asks for it.
TEST_F(WebGtkSender, CallURLsAskedForAsResourcesNeverReachTheApplication) {
    const std::string ways = R"(var resources = {
  image: function (u, end) { var i = new Image(); i.onload = i.onerror = end; i.src = u; },
  'style image': function (u, end) { var i = document.createElement('img'); i.onload = i.onerror = end;
    i.srcset = u + ' 1x'; document.body.appendChild(i); },
  script: function (u, end) { var s = document.createElement('script'); s.onload = s.onerror = end; s.src = u;
    document.head.appendChild(s); },
  'style sheet': function (u, end) { var l = document.createElement('link'); l.rel = 'stylesheet';
    l.onload = l.onerror = end; l.href = u; document.head.appendChild(l); },
  fetch: function (u, end) { fetch(u).then(end, end); },
  XMLHttpRequest: function (u, end) { var x = new XMLHttpRequest(); x.onloadend = end;
    try { x.open('GET', u); x.send(); } catch (e) { end(); } },
  font: function (u, end) { new FontFace('call', 'url(' + u + ')').load().then(end, end); },
};
Object.keys(resources).forEach(function (way) {
  resources[way]('jscall://a?n=resource-' + encodeURIComponent(way), function () { messages.push('ended ' + way); });
}); true)";
    const Strings names = {"image", "style image", "script", "style sheet", "fetch", "XMLHttpRequest", "font"};
    forEachScheme([this](httplib::Server& s) { serveFramedPortal(s); }, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        const size_t before = webkitgtk::BridgeSender::resourceRequestsReachedForTesting();
        evaluate(*view, ways);
        evaluate(*view, postTo("document.getElementById('foreign')", "image:jscall://a?n=resource-foreign"));
        for (const auto& name : names) EXPECT_TRUE(waitForMessage(*view, "ended " + name)) << name << " never ended";
        EXPECT_TRUE(waitForMessage(*view, "image done")) << "the other site's image never ended";
        EXPECT_EQ(webkitgtk::BridgeSender::resourceRequestsReachedForTesting(), before)
            << "a request that was no navigation reached the application";
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=after"), "jscall://a?n=after"), portal());
        for (const auto& url : recorder->native) EXPECT_EQ(url.find("resource-"), std::string::npos) << url;
    });
}

// A call URL loaded as anything but a document (a script, an image) never leaves the page: it
// fails there, and does not queue up with the calls. Another site's frame that keeps loading
// images of call URLs, 20,000 a second, while the portal calls through hidden frames thus holds
// up none of the portal's calls.
TEST_F(WebGtkSender, CallURLsLoadedAsResourcesNeverReachTheCallsQueue) {
    const std::string frame = "document.getElementById('foreign')";
    forEachScheme([this](httplib::Server& s) { serveFramedPortal(s); }, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        evaluate(*view, "var s = document.createElement('script'); s.src = 'jscall://a?n=script';"
                        " s.onload = function () { messages.push('script loaded'); };"
                        " s.onerror = function () { messages.push('script failed'); }; document.head.appendChild(s); true");
        ASSERT_TRUE(waitFor([&] { return hasMessage(*view, "script loaded") || hasMessage(*view, "script failed"); }));
        EXPECT_TRUE(hasMessage(*view, "script failed")) << "a script of a call URL reached the application";

        evaluate(*view, postTo(frame, "flood on 100"));
        evaluate(*view, "var k = 0; var calls = setInterval(function () { var f = document.createElement('iframe');"
                        " f.style.display = 'none'; f.src = 'jscall://a?n=portal' + k; document.body.appendChild(f);"
                        " if (++k === 30) clearInterval(calls); }, 100); true");
        auto served = [&] {
            int count = 0;
            for (int i = 0; i < 30; ++i) count += decided("jscall://a?n=portal" + std::to_string(i)) ? 1 : 0;
            return count;
        };
        EXPECT_TRUE(waitFor([&] { return served() == 30; })) << served() << " of the portal's 30 calls served";
        evaluate(*view, postTo(frame, "flood off"));
        // How many images the frame loaded, once it stopped.
        const std::string flooded = "messages.filter(function (m) { return m.indexOf('flood over ') === 0; })"
                                    ".map(function (m) { return Number(m.substring(11)) >= 1000; })";
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, flooded).result.size() == 1; }));
        EXPECT_EQ(evaluate(*view, flooded).result, Json::array({true})) << "the frame loaded fewer than 1000 images";
        for (int i = 0; i < 30; ++i) {
            const std::string url = "jscall://a?n=portal" + std::to_string(i);
            for (const auto& sender : sendersOf(url)) EXPECT_EQ(sender, portal()) << url;
        }
        EXPECT_FALSE(decided("jscall://a?n=script"));
    });
}

// ---- The portal's own ways of calling ----

// A portal that keeps its address from others (a referrer policy element, links with
// rel=noreferrer, frames with referrerpolicy) is still the sender of all its calls and links.
TEST_F(WebGtkSender, APortalThatHidesItsReferrerIsStillServed) {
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
TEST_F(WebGtkSender, ThePortalsNewWindowLinksAndWindowOpenAreServed) {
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
TEST_F(WebGtkSender, APortalsReferrerPolicyDecidesWhetherItsCallsAreItsOwnBesideAnotherSitesFrame) {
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
TEST_F(WebGtkSender, CallsThroughHiddenFramesThePortalKeepsAreAllServedBesideAnotherSitesFrame) {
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
TEST_F(WebGtkSender, ACallThatOpensAWindowBesideAnotherSitesFrameIsRefusedOrSaidToBeLost) {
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
TEST_F(WebGtkSender, AServerRedirectToACallIsRefusedOnEveryPage) {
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
TEST_F(WebGtkSender, CallsAreCreditedToTheOriginOfTheDocumentThatSentThem) {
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
TEST_F(WebGtkSender, AWindowAnotherSitesFrameOpensIsNotThePortals) {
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
TEST_F(WebGtkSender, AnotherSitesCallsGetNoCreditWhileAPortalPageLoads) {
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
TEST_F(WebGtkSender, GoingBackToAPortalPageWithAnotherSitesFrameStillCreditsThatSite) {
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

// ---- The element that names a page on its calls ----

// On a view that holds another origin's document, every https document that sets no referrer
// policy of its own gets the engine's element, whatever its origin: another site's page
// holding a portal frame, the portal's frames. A document that sets its own, by its response's
// header or by an element of its own, frames included, keeps it: its images on other sites
// learn what it chose, whether the view turned mixed before the document came or after. Over
// http no document needs the element.
TEST_F(WebGtkSender, TheReferrerElementGoesToEveryDocumentOfAMixedViewThatSetsNoPolicyOfItsOwn) {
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
TEST_F(WebGtkSender, TheLogSaysWhenAViewTurnsMixedAndWhenItIsOfOneOriginAgain) {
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
        EXPECT_EQ(linesStartingWith(mixed), 1u);
        EXPECT_EQ(linesStartingWith(one), 0u);
        // The frame gone, the page is still mixed until the next page of one origin.
        evaluate(*view, "document.getElementById('foreign').remove(); true");
        ASSERT_TRUE(open(*view, portal() + "/plain"));
        EXPECT_EQ(linesStartingWith(one), 1u);
        ASSERT_TRUE(open(*view, portal() + "/plain"));
        EXPECT_EQ(linesStartingWith(mixed), 1u);
        EXPECT_EQ(linesStartingWith(one), 1u);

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
        EXPECT_EQ(linesStartingWith("a view's page of " + page + " turns mixed: it holds, or held, a document of another origin (127.0.0.1:" +
                                    std::to_string(otherPort) + "); "),
                  1u);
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
TEST_F(WebGtkSender, ADocumentKeepsItsOwnReferrerPolicyWhenItMovesItsAddress) {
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
TEST_F(WebGtkSender, AnotherSitesWindowNamesItselfOnItsHandOffs) {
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

// ---- Every way a call arrives ----

// Sends `to` by `way` from the document it runs in: the same ways for the portal's page, its
// frames and another site's frames.
constexpr const char* kSendByWay = R"(<script>
function send(way, to) {
  function frame(attributes) {
    var f = document.createElement('iframe');
    f.style.display = 'none';
    for (var name in attributes) f[name] = attributes[name];
    document.body.appendChild(f);
  }
  var inner = '<script>location.href = ' + JSON.stringify(to) + ';</' + 'script>';
  if (way === 'script') location.href = to;
  else if (way === 'link' || way === 'blank') {
    var a = document.createElement('a');
    a.href = to;
    if (way === 'blank') a.target = '_blank';
    document.body.appendChild(a);
    a.click();
  } else if (way === 'open') window.open(to);
  else if (way === 'form') {
    var form = document.createElement('form'), query = to.indexOf('?');
    form.method = 'get';
    form.action = to.substring(0, query);
    to.substring(query + 1).split('&').forEach(function (pair) {
      var field = document.createElement('input'), eq = pair.indexOf('=');
      field.type = 'hidden';
      field.name = pair.substring(0, eq);
      field.value = decodeURIComponent(pair.substring(eq + 1));
      form.appendChild(field);
    });
    document.body.appendChild(form);
    form.submit();
  } else if (way === 'post') {
    var post = document.createElement('form');
    post.method = 'post';
    post.action = to;
    var card = document.createElement('input');
    card.type = 'hidden';
    card.name = 'card';
    card.value = '4111';
    post.appendChild(card);
    document.body.appendChild(post);
    post.submit();
  } else if (way === 'frame') frame({ src: to });
  else if (way === 'srcdoc') frame({ srcdoc: inner });
  else if (way === 'data') frame({ src: 'data:text/html,' + encodeURIComponent(inner) });
  else if (way === 'blob') frame({ src: URL.createObjectURL(new Blob([inner], { type: 'text/html' })) });
}
</script>)";

// Every way a navigation to a handled scheme reaches the engine, as one table, on a page of one
// origin and on one that holds another site's frame (the two paths), over http and https: the
// portal's own ways are credited to the portal (or refused where the README says so), every
// other site's to that site or to nobody, never to the portal, and each served call reaches the
// delegate once. A server's redirect is refused on both paths, whoever's server answered with
// it, a posted form's included. The next change to the rule meets every way at once.
TEST_F(WebGtkSender, EveryWayACallArrivesIsCreditedToItsSender) {
    auto pages = [](httplib::Server& s) {
        // The page of the test: the portal's ("/ways"), with another site's frame when `frame`
        // names one; and a page that sends `to` from the top once it is gone back or forward to.
        auto page = [](const httplib::Request& req, const std::string& more) {
            const std::string frame = req.get_param_value("frame");
            return senderPortalPage((frame.empty() ? "" : "<iframe id=\"widget\" src=\"" + frame + "\"></iframe>") + more,
                                    kSendByWay);
        };
        s.Get("/ways", [page](const httplib::Request& req, httplib::Response& res) {
            res.set_content(page(req, ""), "text/html");
        });
        s.Get("/on-back", [page](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(page(req, "<script>window.addEventListener('load', function () {"
                                      " if (performance.getEntriesByType('navigation')[0].type === 'back_forward')"
                                      "   send('script', " + Json(req.get_param_value("to")).dump() + "); });</script>"),
                            "text/html");
        });
        // A page that sends `to` from the top each time it is loaded again (a reload of any
        // kind), not the first time.
        auto loads = std::make_shared<std::pair<std::mutex, std::map<std::string, int>>>();
        s.Get("/on-again", [page, loads](const httplib::Request& req, httplib::Response& res) {
            const std::string to = req.get_param_value("to");
            int before = 0;
            {
                std::lock_guard<std::mutex> lock(loads->first);
                before = loads->second[to]++;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(page(req, before == 0 ? ""
                                                  : "<script>window.addEventListener('load', function () {"
                                                    " send('script', " + Json(to).dump() + "); });</script>"),
                            "text/html");
        });
        servePlainPortal(s);
        s.Get("/foreign-frame", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kSenderForeignFrame, "text/html");
        });
        // A frame's document that sends `to` by `way` as it loads; a document (a frame's, or the
        // page's own with another site's frame when `frame` names one) that sends it by its meta
        // refresh, or by its response's Refresh header.
        s.Get("/act", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string("<html><head>") + kSendByWay + "</head><body><script>send(" +
                                Json(req.get_param_value("way")).dump() + ", " + Json(req.get_param_value("to")).dump() +
                                ");</script></body></html>",
                            "text/html");
        });
        s.Get("/meta-refresh", [page](const httplib::Request& req, httplib::Response& res) {
            res.set_content(page(req, "<meta http-equiv=\"refresh\" content=\"0;url=" + req.get_param_value("to") + "\">"),
                            "text/html");
        });
        s.Get("/refresh-header", [page](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Refresh", "0;url=" + req.get_param_value("to"));
            res.set_content(page(req, ""), "text/html");
        });
        // Forms are posted to it too: a 307 or 308 keeps their method and body.
        auto redirect = [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("code"));
            res.set_header("Location", req.get_param_value("to"));
        };
        s.Get("/redirect", redirect);
        s.Post("/redirect", redirect);
    };
    // Who the delegate is told sent the call; Refused: the engine refuses it at once, and the
    // delegate never hears of it.
    enum Credit { Portal, Foreign, Nobody, Refused };
    // What a case leaves behind, which the next case on a page of one origin must not find:
    // another site's document (the page is loaded again), a window opened while the view held
    // one, which counts as another origin for the view's life (a new view). Windows are closed
    // after every case.
    enum Leaves { Nothing, ForeignDocument, Window };
    struct Way {
        std::string name;
        // Makes `call` arrive in the view, from the page of the test.
        std::function<void(WebView&, const std::string& call)> send;
        Credit oneOrigin;
        Credit mixed;
        Leaves leaves = Nothing;
        std::string scheme = "jscall";
    };
    // Lets frames hold the documents without an address of their own too, as a browser does
    // (the application's views load only web pages).
    class LocalDocuments : public GtkRecorder {
    public:
        void decidePolicyForNavigationAction(WebView& view, const NavigationAction& action, WebpagePreferences& preferences,
                                             std::function<void(NavigationActionPolicy)> decide) override {
            const std::string url = action.url().value_or("");
            for (const char* local : {"about:srcdoc", "data:", "blob:"})
                if (url.rfind(local, 0) == 0) return decide(NavigationActionPolicy::Allow);
            GtkRecorder::decidePolicyForNavigationAction(view, action, preferences, decide);
        }
    };
    const std::string refused = ": navigation reached by a server redirect is refused";
    forEachScheme(pages, [&] {
        auto local = std::make_shared<LocalDocuments>();
        local->self = local;
        recorder = local;
        // Whether the page of the test holds another site's frame.
        bool mixedPath = false;
        auto encoded = [](const std::string& text) { return httplib::detail::encode_query_param(text); };
        auto at2 = [this](const std::string& host, const std::string& path) { return at(host, path); };
        auto byPage = [this](const std::string& way, std::function<std::string(const std::string&)> to) {
            return [this, way, to](WebView& view, const std::string& call) {
                evaluate(view, "send(" + Json(way).dump() + ", " + Json(to(call)).dump() + "); true");
            };
        };
        auto direct = [](const std::string& call) { return call; };
        // A frame of `host` whose document sends the call by `way`.
        auto frameOf = [&](const std::string& host, const std::string& way) {
            return byPage("frame", [=](const std::string& call) {
                return at2(host, "/act?way=" + way + "&to=" + encoded(call));
            });
        };
        // The page of a case that the view goes to holds another site's frame too on that path.
        auto besideFrame = [&] { return mixedPath ? "&frame=" + encoded(at2("localhost", "/foreign-frame")) : std::string(); };
        auto redirect = [&](const std::string& host, int code) {
            return [=](const std::string& call) {
                return at2(host, "/redirect?code=" + std::to_string(code) + "&to=" + encoded(call));
            };
        };
        // The view goes to a page of `host` that sends the call once it is come back (or
        // forward) to, and away from it (and back to a page before it).
        auto backTo = [&](const std::string& host, bool forward) {
            return [&, host, forward](WebView& view, const std::string& call) {
                const std::string other = host == "127.0.0.1" ? "localhost" : "127.0.0.1";
                const std::string frame = mixedPath ? encoded(at2(other, "/foreign-frame")) : "";
                const std::string caller = at2(host, "/on-back?to=" + encoded(call) + "&frame=" + frame);
                if (forward) {
                    ASSERT_TRUE(open(view, portal() + "/plain"));
                    ASSERT_TRUE(open(view, caller));
                    view.goBack();
                    ASSERT_TRUE(waitFor([&] { return view.url() == portal() + "/plain" && !view.isLoading(); }));
                    view.goForward();
                } else {
                    ASSERT_TRUE(open(view, caller));
                    ASSERT_TRUE(open(view, portal() + "/plain"));
                    view.goBack();
                }
            };
        };
        // The view shows a page of `host` that sends the call each time it is loaded again, and
        // `again` loads it again.
        auto loadedAgain = [&](const std::string& host, std::function<void(WebView&)> again) {
            return [&, host, again](WebView& view, const std::string& call) {
                const std::string other = host == "127.0.0.1" ? "localhost" : "127.0.0.1";
                const std::string frame = mixedPath ? encoded(at2(other, "/foreign-frame")) : "";
                ASSERT_TRUE(open(view, at2(host, "/on-again?to=" + encoded(call) + "&frame=" + frame)));
                again(view);
            };
        };
        auto applicationReload = [](WebView& view) { view.reload(); };
        auto pageReload = [this](WebView& view) { evaluate(view, "location.reload(); true"); };
        auto processEnded = [](WebView& view) {
            dynamic_cast<WebKitGtkEngine&>(view.engine()).terminatePageProcessForTesting();
        };
        std::vector<Way> ways = {
            {"a script of the page", byPage("script", direct), Portal, Portal},
            {"a link tap", byPage("link", direct), Portal, Portal},
            {"a telephone link tap", byPage("link", direct), Portal, Portal, Nothing, "tel"},
            // Opens a window beside another site's frame, whose load carries no sender.
            {"a target=_blank link", byPage("blank", direct), Portal, Nobody},
            // Beside another site's frame, the window is made and its load names the page.
            {"window.open", byPage("open", direct), Portal, Portal},
            {"a form whose action is a call", byPage("form", direct), Portal, Portal},
            {"a posted form whose action is a call", byPage("post", direct), Portal, Portal},
            {"a frame's src", byPage("frame", direct), Portal, Portal},
            {"a srcdoc frame's script", byPage("srcdoc", direct), Portal, Portal},
            {"a data: frame's script (an opaque origin names no page)", byPage("data", direct), Portal, Nobody},
            {"a blob: frame's script (a blob: address names no page)", byPage("blob", direct), Portal, Nobody},
            {"the script of a frame of the portal", frameOf("127.0.0.1", "script"), Portal, Portal},
            {"a meta refresh of a frame of the portal", byPage("frame", [&](const std::string& call) {
                 return at2("127.0.0.1", "/meta-refresh?to=" + encoded(call));
             }), Portal, Portal},
            {"a Refresh header of a frame of the portal", byPage("frame", [&](const std::string& call) {
                 return at2("127.0.0.1", "/refresh-header?to=" + encoded(call));
             }), Portal, Portal},
            {"the page's own meta refresh", byPage("script", [&](const std::string& call) {
                 return at2("127.0.0.1", "/meta-refresh?to=" + encoded(call) + besideFrame());
             }), Portal, Portal},
            {"the page's own Refresh header", byPage("script", [&](const std::string& call) {
                 return at2("127.0.0.1", "/refresh-header?to=" + encoded(call) + besideFrame());
             }), Portal, Portal},
            {"going back to a page of the portal", backTo("127.0.0.1", false), Portal, Portal},
            {"going forward to a page of the portal", backTo("127.0.0.1", true), Portal, Portal},
            {"the application's reload of a page of the portal", loadedAgain("127.0.0.1", applicationReload), Portal,
             Portal},
            {"a page of the portal's own location.reload()", loadedAgain("127.0.0.1", pageReload), Portal, Portal},
            {"the engine's load of a page of the portal again after its process ended",
             loadedAgain("127.0.0.1", processEnded), Portal, Portal},

            {"another site's frame's script", frameOf("localhost", "script"), Foreign, Foreign, ForeignDocument},
            {"another site's frame's telephone link", frameOf("localhost", "link"), Foreign, Foreign, ForeignDocument, "tel"},
            {"another site's frame's target=_blank link", frameOf("localhost", "blank"), Nobody, Nobody, Window},
            {"another site's frame's window.open", frameOf("localhost", "open"), Foreign, Foreign, Window},
            {"another site's frame's form", frameOf("localhost", "form"), Foreign, Foreign, ForeignDocument},
            {"another site's frame's posted form", frameOf("localhost", "post"), Foreign, Foreign, ForeignDocument},
            {"another site's frame's frame", frameOf("localhost", "frame"), Foreign, Foreign, ForeignDocument},
            {"another site's frame's srcdoc frame", frameOf("localhost", "srcdoc"), Foreign, Foreign, ForeignDocument},
            {"another site's frame's data: frame", frameOf("localhost", "data"), Nobody, Nobody, ForeignDocument},
            {"another site's frame's blob: frame", frameOf("localhost", "blob"), Nobody, Nobody, ForeignDocument},
            {"another site's frame's meta refresh", byPage("frame", [&](const std::string& call) {
                 return at2("localhost", "/meta-refresh?to=" + encoded(call));
             }), Foreign, Foreign, ForeignDocument},
            {"another site's frame's Refresh header", byPage("frame", [&](const std::string& call) {
                 return at2("localhost", "/refresh-header?to=" + encoded(call));
             }), Foreign, Foreign, ForeignDocument},
            {"going back to another site's page", backTo("localhost", false), Foreign, Foreign, ForeignDocument},
            {"going forward to another site's page", backTo("localhost", true), Foreign, Foreign, ForeignDocument},
            {"the engine's load of another site's page again after its process ended", loadedAgain("localhost", processEnded),
             Foreign, Foreign, ForeignDocument},

            {"the page sent through a chain of redirects", byPage("script", [&](const std::string& call) {
                 return redirect("127.0.0.1", 302)(redirect("localhost", 307)(call));
             }), Refused, Refused},
            {"another site's frame redirected to a telephone call", byPage("frame", redirect("localhost", 302)), Refused,
             Refused, Nothing, "tel"},
            {"another site's frame redirected to the card app", byPage("frame", redirect("localhost", 307)), Refused,
             Refused, Nothing, "x-partner"},
        };
        for (const std::string handOff : {"tel", "x-partner"}) {
            ways.push_back({"the page redirected to " + handOff + ": by the portal's server",
                            byPage("script", redirect("127.0.0.1", 302)), Refused, Refused, Nothing, handOff});
            ways.push_back({"the page redirected to " + handOff + ": by another site's server",
                            byPage("script", redirect("localhost", 307)), Refused, Refused, Nothing, handOff});
            ways.push_back({"a window redirected to " + handOff + ": by the portal's server",
                            byPage("open", redirect("127.0.0.1", 303)), Refused, Refused, Nothing, handOff});
            ways.push_back({"a window redirected to " + handOff + ": by another site's server",
                            byPage("open", redirect("localhost", 308)), Refused, Refused, Nothing, handOff});
        }
        // A posted form keeps its method and body through a 307 or 308: refused all the same.
        for (int code : {307, 308}) {
            const std::string answer = " answered " + std::to_string(code);
            ways.push_back({"the page's posted form" + answer + " by the portal's server",
                            byPage("post", redirect("127.0.0.1", code)), Refused, Refused});
            ways.push_back({"the page's posted form" + answer + " by another site's server",
                            byPage("post", redirect("localhost", code)), Refused, Refused});
            ways.push_back({"a posted form of a frame of the portal" + answer + " by the portal's server",
                            byPage("frame", [=](const std::string& call) {
                                return at2("127.0.0.1", "/act?way=post&to=" + encoded(redirect("127.0.0.1", code)(call)));
                            }),
                            Refused, Refused});
        }
        for (int code : {302, 303, 307, 308}) {
            for (const std::string host : {"127.0.0.1", "localhost"}) {
                const std::string whose = (host == "127.0.0.1" ? "the portal's" : "another site's") + std::string(" server");
                const std::string answer = " answered " + std::to_string(code) + " by " + whose;
                ways.push_back({"the page" + answer, byPage("script", redirect(host, code)), Refused, Refused});
                ways.push_back({"a frame" + answer, byPage("frame", redirect(host, code)), Refused, Refused});
                ways.push_back({"a window" + answer, byPage("open", redirect(host, code)), Refused, Refused});
            }
        }

        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        std::shared_ptr<WebView> view;
        auto pageUrl = [&] { return portal() + "/ways" + (mixedPath ? "?frame=" + encoded(foreign() + "/foreign-frame") : ""); };
        auto showPage = [&](bool newView) {
            if (newView || !view) {
                closeViews();
                view = makeView(configuration);
            }
            ASSERT_TRUE(open(*view, pageUrl()));
            if (mixedPath) {
                ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
            }
        };
        std::vector<std::pair<std::string, std::string>> refusals, served;
        int n = 0;
        for (const bool mixed : {false, true}) {
            SCOPED_TRACE(mixed ? "beside another site's frame" : "on a page of one origin");
            mixedPath = mixed;
            showPage(true);
            for (const auto& way : ways) {
                SCOPED_TRACE(way.name);
                const std::string id = std::to_string(++n);
                const std::string call = way.scheme == "tel"         ? "tel:0212" + id
                                         : way.scheme == "x-partner" ? "x-partner://open?n=" + id
                                                                     : "jscall://a?n=" + id;
                const Credit expected = mixed ? way.mixed : way.oneOrigin;
                const size_t refusedBefore = linesStartingWith("a " + way.scheme + refused);
                way.send(*view, call);
                if (HasFatalFailure()) return;
                // Either the delegate hears of the call, or the engine refuses it.
                auto wasRefused = [&] { return linesStartingWith("a " + way.scheme + refused) > refusedBefore; };
                EXPECT_TRUE(waitFor([&] { return decided(call) || wasRefused(); })) << "neither decided nor refused";
                if (expected == Refused) {
                    EXPECT_TRUE(wasRefused()) << "not refused";
                    EXPECT_EQ(sendersOf(call), Strings{}) << "credited";
                    refusals.emplace_back(way.name, call);
                } else {
                    EXPECT_EQ(sendersOf(call), Strings{expected == Portal ? portal() : expected == Foreign ? foreign() : ""});
                    served.emplace_back(way.name, call);
                }
                // What the case left behind goes before the next; a page gone from stays gone.
                ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
                recorder->opened.clear();
                if (view->url() != pageUrl() || (!mixed && way.leaves != Nothing)) showPage(!mixed && way.leaves == Window);
                if (HasFatalFailure()) return;
            }
        }
        // The refused calls stay refused, and each served one was served once: none reached the
        // delegate later, once the application's timers are past.
        advance(webkitgtk::CallsOnTheWay::kLossWait + 1);
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=last"), "jscall://a?n=last"), portal());
        for (const auto& [name, call] : refusals) EXPECT_FALSE(decided(call)) << name;
        for (const auto& [name, call] : served) EXPECT_EQ(sendersOf(call).size(), 1u) << name << " served more than once";
    });
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
