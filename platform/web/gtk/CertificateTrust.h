#pragma once
// Inside the WebKitGTK engine only: the CA the program trusts beside the system's.
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/web/gtk/PageLines.h"

namespace platform::webkitgtk {

// The engine trusts the system's authorities only; the program trusts the added CA too
// (HttpSession::addedCaBundle). A certificate the engine refuses for a main-frame load is
// tried against the added CA for the load's host and port: one that verifies is allowed for
// that host in the view's browsing context, and the page is loaded again, as a GET only (a
// form's body cannot be sent again: that load fails and the host's next load goes through);
// any other stays refused, and the log says why, by host only ("the certificate of HOST is
// refused: REASONS"). A load made again may be refused once more, by a connection the engine
// began before the allowance took, or for another certificate of the host's: the same holds,
// up to three times in a navigation. The engine's network layer also ends some https loads as
// cancelled by itself before it checks the certificate at all: such a GET, not committed and
// not ours to stop, is loaded again, up to three times. Either way the load made again goes on
// as the navigation under way, already allowed by the delegates. A frame's document or a
// request of the page whose certificate the engine refuses is not made again (the engine takes
// the added CA's word for a host only through a page of that host): the log says so in the same
// words, naming the host and port ("the certificate of HOST:PORT is refused: ..."), once per
// host and port and page, and for 16 of them at most in a page (a page's images alone may be
// many); those lines are the page's (ViewLines), so the same host at the next page is summed.
//
// One per view, on the main thread; the engine tells it of the main frame's loads.
class CertificateTrust {
public:
    // What the engine knows of the main frame's load when it asks.
    struct Load {
        // A navigation the delegates were told of is under way.
        bool underWay = false;
        // The main frame loads a handled scheme's request: not the page's navigation.
        bool call = false;
        bool committed = false;
        bool timedOut = false;
        // The main request's method; empty until its request is known.
        std::string method;
    };

    // A navigation of the delegates' starts: what was done for the one before is forgotten.
    void navigationStarted();
    // The application starts or stops a load of its own: nothing is to be loaded again.
    void forgetRetry();

    // The engine refused the certificate of the main frame's load of `uri`. `settle` is run
    // once the certificate is known to be trusted, and tells the load as it stands then. True
    // when the load is to be made again once it has ended (retryDue). A certificate this view
    // already had the engine trust for the host (the last 16 kept), refused again in a later
    // navigation, was checked on a connection the engine began before the allowance took (on a
    // busy machine, the host's next load after a form's): refused once more, as within a
    // navigation, and bounded alike. A refusal and a trust are told through the view's lines (a
    // page that sends its main frame to a refused host, or to a host the added CA vouches for,
    // again and again has its lines summed).
    bool certificateRefused(ViewLines& lines, WebKitWebView* view, const std::string& uri,
                            GTlsCertificate* certificate, GTlsCertificateFlags errors,
                            const std::function<Load()>& settle);
    // The load of `url` failed with `error` at `event`: true when it was the network layer's
    // own cancel before the certificate was checked, and the load is to be made again (told
    // through the view's lines).
    bool madeAgainAfterItsOwnCancel(ViewLines& lines, const Load& load, WebKitLoadEvent event, const std::string& url,
                                    const GError* error);

    // The engine refused the certificate of a frame's document or a request of the page, at
    // `uri`: told through the view's lines.
    void resourceRefused(ViewLines& lines, const std::string& uri, GTlsCertificate* certificate,
                         GTlsCertificateFlags errors);
    // How many such refusals were told in this program so far (a host of a page past the
    // bound is not told).
    static size_t resourceRefusalsToldForTesting();
    // The main frame committed a page.
    void pageCommitted() { hostsTold_.clear(); }

    // The main frame's load ended: the address to load again now, once.
    std::optional<std::string> retryDue();
    // The main frame's load started: true when it is the load made again (the navigation
    // under way goes on).
    bool retryLoadStarted();
    // A navigation to `url` is the load made again, which the delegates already allowed.
    bool isRetry(const std::string& url) const;

private:
    struct Retry {
        std::string url;
        // The engine was asked for it (when the load before ended).
        bool made = false;
    };
    std::optional<Retry> retry_;
    // The navigation's certificate was refused, then trusted through the added CA; its load
    // was made again.
    bool accepted_ = false;
    // How often a certificate was refused once more after that, and trusted and the load made
    // again all the same.
    int trustedAgain_ = 0;
    // How often the engine ended the navigation's load as cancelled by itself before its
    // certificate was checked, each time followed by the load made again.
    int madeAgainAfterCancel_ = 0;
    // The certificates this view had the engine trust, each with its host (DER), the latest last.
    std::deque<std::pair<std::string, std::string>> trusted_;
    // The hosts and ports whose frames' or requests' refusal the log told of since the page
    // committed.
    std::set<std::string> hostsTold_;
};

}  // namespace platform::webkitgtk
