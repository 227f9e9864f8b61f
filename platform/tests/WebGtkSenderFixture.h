#pragma once
// What the real engine's sender tests share: pages served over http and https on 127.0.0.1,
// reached as the portal ("127.0.0.1", the origin the application allows) and as another site
// ("localhost"), gates that hold responses back, and a fixture that runs each test once per
// scheme and keeps the engine's log lines.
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

namespace platform::testing {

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
inline const std::string& senderPixel() {
    static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    static const std::string pixel(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return pixel;
}

// The engine takes in a page's first bytes before it parses any of them; this many make sure
// the part of a page sent so far runs before the rest comes.
inline std::string senderPadding() { return "<!--" + std::string(2048, ' ') + "-->\n"; }

// For a page sent in parts: the server library compresses "text/..." answers, which holds back
// each part until the end; it matches the media type with its case, the engine without.
inline constexpr const char* kSenderHtmlInParts = "Text/html";

// A page of another site for a frame: it tells its parent it loaded, answers "meta?" with
// the referrer policy element it holds, loads a "image:" URL as an image, on "flood" requests
// 100 images of call URLs every 5 ms, 30 times, asking its parent for a call after each
// hundred, and navigates to anything else it is sent.
inline constexpr const char* kSenderForeignFrame = R"(<html><body><script>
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
inline std::string senderPortalPage(const std::string& body, const std::string& head = "") {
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

}  // namespace platform::testing

#endif  // VELMORA_HAVE_WEBKITGTK
