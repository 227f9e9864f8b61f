// Every way a navigation to a handled scheme arrives on the WebKitGTK engine, as one table,
// credited to its sender on both paths over http and https.
// Needs a display: ctest runs these on a virtual display of their own (label "webkitgtk");
// elsewhere they skip. The fixture is WebGtkSenderFixture.h's.
#ifdef VELMORA_HAVE_WEBKITGTK

#include "platform/tests/WebGtkSenderFixture.h"

namespace platform {
namespace {

using namespace testing;

class WebGtkCallWays : public WebGtkSender {};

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
TEST_F(WebGtkCallWays, EveryWayACallArrivesIsCreditedToItsSender) {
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
        // A posted page that posts a form into a frame of its own once it has loaded, the first
        // time; the frame's posted document, which tells the page; and that document asked for
        // without its form, which sends `to` from the frame.
        s.Post("/posts-into-frame", [page, loads](const httplib::Request& req, httplib::Response& res) {
            const std::string to = req.get_param_value("to");
            int before = 0;
            {
                std::lock_guard<std::mutex> lock(loads->first);
                before = loads->second[to]++;
            }
            std::string more = "<iframe name=\"posted\"></iframe>";
            if (before == 0)
                more += "<form id=\"poster\" target=\"posted\" method=\"post\" action=\"/posted-again?to=" +
                        httplib::detail::encode_query_param(to) +
                        "\"></form><script>window.addEventListener('load', function () {"
                        " document.getElementById('poster').submit(); });</script>";
            res.set_content(page(req, more), "text/html");
        });
        s.Post("/posted-again", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content("<html><body><script>parent.postMessage('posted', '*');</script></body></html>", "text/html");
        });
        s.Get("/posted-again", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string("<html><head>") + kSendByWay + "</head><body><script>send('script', " +
                                Json(req.get_param_value("to")).dump() + ");</script></body></html>",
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
        // The view shows a posted page of the portal whose frame holds a posted document too;
        // the page's process ends, and the page is not posted again until the patient reloads
        // it. The engine then asks for the frame's document again as well, without its form.
        auto postedFrameReloaded = [&](WebView& view, const std::string& call) {
            const std::string frame = mixedPath ? encoded(at2("localhost", "/foreign-frame")) : "";
            const std::string posted = at2("127.0.0.1", "/posts-into-frame?to=" + encoded(call) + "&frame=" + frame);
            evaluate(view, "var f = document.createElement('form'); f.method = 'post'; f.action = " + Json(posted).dump() +
                               "; document.body.appendChild(f); f.submit(); true");
            ASSERT_TRUE(waitFor([&] { return view.url() == posted; }));
            ASSERT_TRUE(waitForMessage(view, "posted"));
            processEnded(view);
            ASSERT_TRUE(waitFor([&] { return !view.url(); }));
            view.reload();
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
            {"a frame's posted document, asked for again when the patient reloads a posted page of the portal gone with "
             "its process",
             postedFrameReloaded, Portal, Portal},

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
        // Each way from each server with a redirect that makes a GET of what it redirects and one
        // that keeps its method, in turn: every code meets every way and both servers.
        const std::pair<const char*, const char*> byWay[] = {
            {"the page", "script"}, {"a frame", "frame"}, {"a window", "open"}};
        const std::string hosts[] = {"127.0.0.1", "localhost"};
        for (size_t w = 0; w < std::size(byWay); ++w) {
            for (size_t h = 0; h < std::size(hosts); ++h) {
                const std::string& host = hosts[h];
                const std::string whose = (host == "127.0.0.1" ? "the portal's" : "another site's") + std::string(" server");
                for (int code : {(w + h) % 2 ? 303 : 302, (w + h) % 2 ? 308 : 307}) {
                    const std::string answer = " answered " + std::to_string(code) + " by " + whose;
                    ways.push_back({byWay[w].first + answer, byPage(byWay[w].second, redirect(host, code)), Refused, Refused});
                }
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
