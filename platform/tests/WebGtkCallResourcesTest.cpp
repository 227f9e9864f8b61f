// A call URL that a page asks for as anything but a document, on the WebKitGTK engine: an
// image, a script, a fetch... is never a call, takes no call's credit and holds none up.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkCallResources : public WebGtkSender {};

// ---- Calls of the portal beside another site's frame ----

// Another site's frame that loads a call's URL as an image neither takes the portal's call to
// that URL nor lends the portal's credit to its own later navigation there; images of such
// URLs, however many, are not calls: they cost the portal none of its calls and are never
// counted among the calls on their way.
TEST_F(WebGtkCallResources, AnotherSitesImagesNeitherTakeNorLendTheCreditOfACall) {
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
// site's frame asks for it. (The engine refuses a beacon to a scheme that is not http or https
// itself, at once; it is here for an engine that would send it.)
TEST_F(WebGtkCallResources, CallURLsAskedForAsResourcesNeverReachTheApplication) {
    const std::string ways = R"(var resources = {
  image: function (u, end) { var i = new Image(); i.onload = i.onerror = end; i.src = u; },
  'style image': function (u, end) { var i = document.createElement('img'); i.onload = i.onerror = end;
    i.srcset = u + ' 1x'; document.body.appendChild(i); },
  script: function (u, end) { var s = document.createElement('script'); s.onload = s.onerror = end; s.src = u;
    document.head.appendChild(s); },
  'style sheet': function (u, end) { var l = document.createElement('link'); l.rel = 'stylesheet';
    l.onload = l.onerror = end; l.href = u; document.head.appendChild(l); },
  fetch: function (u, end) { fetch(u).then(end, end); },
  'fetch no-cors': function (u, end) { fetch(u, {mode: 'no-cors'}).then(end, end); },
  beacon: function (u, end) { try { navigator.sendBeacon(u); } catch (e) {} end(); },
  XMLHttpRequest: function (u, end) { var x = new XMLHttpRequest(); x.onloadend = end;
    try { x.open('GET', u); x.send(); } catch (e) { end(); } },
  font: function (u, end) { new FontFace('call', 'url(' + u + ')').load().then(end, end); },
};
Object.keys(resources).forEach(function (way) {
  resources[way]('jscall://a?n=resource-' + encodeURIComponent(way), function () { messages.push('ended ' + way); });
}); true)";
    const Strings names = {"image", "style image", "script", "style sheet", "fetch", "fetch no-cors", "beacon",
                           "XMLHttpRequest", "font"};
    forEachScheme([this](httplib::Server& s) { serveFramedPortal(s); }, [&] {
        auto view = makeView();
        ASSERT_TRUE(open(*view, portal() + "/with-frame"));
        ASSERT_TRUE(waitForMessage(*view, "frame loaded"));
        const size_t before = webkitgtk::BridgeSender::resourceRequestsReachedForTesting();
        evaluate(*view, ways);
        evaluate(*view, postTo("document.getElementById('foreign')", "image:jscall://a?n=resource-foreign"));
        for (const auto& name : names) EXPECT_TRUE(waitForMessage(*view, "ended " + name)) << name << " never ended";
        EXPECT_TRUE(waitForMessage(*view, "image done")) << "the other site's image never ended";
        // A beacon tells its page nothing of its end: the call after it comes the same way.
        EXPECT_EQ(senderOf(*view, fromTop("jscall://a?n=after"), "jscall://a?n=after"), portal());
        EXPECT_EQ(webkitgtk::BridgeSender::resourceRequestsReachedForTesting(), before)
            << "a request that was no navigation reached the application";
        for (const auto& url : recorder->native) EXPECT_EQ(url.find("resource-"), std::string::npos) << url;
    });
}

// A call URL loaded as anything but a document (a script, an image) never leaves the page: it
// fails there, and does not queue up with the calls. Another site's frame that keeps loading
// images of call URLs, 20,000 a second, while the portal calls through hidden frames thus holds
// up none of the portal's calls.
TEST_F(WebGtkCallResources, CallURLsLoadedAsResourcesNeverReachTheCallsQueue) {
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

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
