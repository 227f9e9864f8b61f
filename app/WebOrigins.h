#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {
struct NavigationAction;
}

namespace app {

// Where a page comes from: scheme and host lower-case, the port filled in from the scheme.
struct WebOrigin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const WebOrigin&) const = default;
};

// The scheme of a URL as written (the text before the first ":"), when that is a scheme.
std::optional<std::string> urlSchemeOf(const std::string& url);
// The origin of an http or https URL; none for any other.
std::optional<WebOrigin> webOriginOf(const std::string& url);
// The origins a list of host settings names: a bare host is its https origin; a setting
// that carries its scheme ("http://127.0.0.1:8080") is that origin. Plain http is taken
// only for a loopback host (the built-in demo portal and test servers).
std::vector<WebOrigin> originsOfHostSettings(const std::vector<std::string>& settings);
// The page that sent a navigation: the sending frame's URL.
std::string senderUrlOf(const platform::NavigationAction& action);

// Whether a web view acts on a page's navigation to a URL that is not a web page. A bridge
// call ("jscall:") is answered only when its sender is of an allowed origin. A hand-off to the
// system (a telephone call, a card company's or partner's app) may also come from the page
// the view shows, whichever site that is, but never from a frame of another site inside it.
bool senderMayAsk(const std::string& url, const std::string& senderUrl, const std::string& shownPageUrl,
                  const std::vector<WebOrigin>& allowed);

// Whether the URL is of a document a page makes for its frames: a blank or srcdoc frame, a
// data: document. The engine makes it itself: it is no page to load from the web and nothing
// to hand to the system.
bool isFrameDocumentOfThePage(const std::string& url);

// Whether the system opener may be handed the URL: web pages, telephone, text messages,
// mail, the App Store and the partner apps of the edition settings.
bool mayOpenExternally(const std::string& url);

// Tells the web engines what they need to name the sender of a page's navigation to a URL
// the application acts on: the bridge's and the hand-off schemes, and the origins of every
// view's allowed pages (read again whenever a view is made or loads).
void announceNavigationSenders();

// Log forms of URLs that may carry personal values:
// a bridge call as "jscall <operation>", anything else by its scheme alone.
std::string urlForLog(const std::string& url);
// scheme and host ("https portal.example"); "(none)" when there is no scheme.
std::string schemeAndHostForLog(const std::string& url);
// An opened URL as the journal and the log show it: its query holds the patient's values and
// its path may, so a web or partner app's link is "scheme://host (N parameters)" (the host
// lower-cased, no port, path or values; "scheme: (N parameters)" without a host); a tel or sms
// link "tel: (a number)", a mailto link "mailto: (an address)"; "(unreadable)" without a
// scheme, "scheme: (unreadable)" with a host that is none.
std::string openedUrlForJournal(const std::string& url);
// A requested URL as the journal shows it: scheme, host and port; of the path, the segments
// that are plain words ("api", "get-version.jsp") or versions ("v3"), every other segment (a
// code, a number, a device's identifier) as "*"; of the query, its parameter names, each
// value as "*"; no fragment, no credentials.
std::string requestUrlForJournal(const std::string& url);
// The operation name of a "jscall:" URL.
std::string bridgeOperationOf(const std::string& url);

}  // namespace app
