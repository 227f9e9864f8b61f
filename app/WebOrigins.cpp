/*
 * Sorts URLs by scheme and origin, to decide which page may ask for native work and which links
 * may go to the system opener, and shortens URLs for logs. Origin checks rest on webOriginOf: the
 * configured host lists and the asking page both pass through it, so they compare in one form. The
 * list of hand-off schemes is shared by the opener check and by the settings given to the
 * platform's web layer. The functions keep no state of their own between calls.
 */
#include "app/WebOrigins.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/AppConfig.h"
#include "app/Operations/PartnerSettings.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/web/WebTypes.h"
#include "platform/web/WebViewConfiguration.h"

namespace app {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of non-ASCII text can be where char is signed.
std::string lowerText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The match is exact, so callers pass the host already lower-cased, as webOriginOf returns it, and
// an IPv6 loopback without brackets.
bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

constexpr const char kBridgePrefix[] = "jscall:";

// A host's longest name (DNS); a page's longer one is cut with a mark of its length.
constexpr size_t kJournalHostBytes = 253;

// A path segment or parameter name the journal may show: letters, "-", "_" and "." only, or a
// version ("v" and up to three digits). Anything with other digits or signs may be an
// identifier.
bool isJournalWord(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    // "v12" passes here; "v1234" is too long for this branch and then fails the letter test at its
    // first digit.
    if (text.size() <= 4 && text[0] == 'v' && text.size() > 1 &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.';
    });
}

}  // namespace

// Every character before the first colon must fit the scheme grammar, with a letter first, so
// "a/b:c" and "1a:b" give nothing. The scheme comes back as written; callers that compare it
// lower-case it themselves.
std::optional<std::string> urlSchemeOf(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(letter || (i > 0 && other))) return std::nullopt;
    }
    return url.substr(0, colon);
}

// An origin exists only for http and https URLs with a host and a port. The host is lower-cased so
// that two spellings of one host compare equal.
std::optional<WebOrigin> webOriginOf(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
    auto port = parsed->effectivePort();
    if (!port) return std::nullopt;
    return WebOrigin{parsed->scheme, lowerText(parsed->host), *port};
}

std::vector<WebOrigin> originsOfHostSettings(const std::vector<std::string>& settings) {
    std::vector<WebOrigin> origins;
    for (const auto& setting : settings) {
        if (setting.empty()) continue;
        const bool withScheme = setting.find("://") != std::string::npos;
        auto origin = webOriginOf(withScheme ? setting : "https://" + setting);
        if (!origin) continue;
        // Plain http is accepted only for this device itself; any other http setting is dropped
        // without notice, like one that cannot be parsed.
        if (origin->scheme == "http" && !isLoopbackHost(origin->host)) continue;
        if (std::find(origins.begin(), origins.end(), *origin) == origins.end()) origins.push_back(*origin);
    }
    return origins;
}

std::string senderUrlOf(const platform::NavigationAction& action) { return action.sourceFrame.request.url; }

// A listed origin may ask for anything. An unlisted one may ask only for URLs other than bridge
// calls, and only while it shares the origin of the page shown. A sender without a web origin is
// refused.
bool senderMayAsk(const std::string& url, const std::string& senderUrl, const std::string& shownPageUrl,
                  const std::vector<WebOrigin>& allowed) {
    auto origin = webOriginOf(senderUrl);
    if (!origin) return false;
    if (std::find(allowed.begin(), allowed.end(), *origin) != allowed.end()) return true;
    if (url.rfind("jscall:", 0) == 0) return false;
    // origin holds a value here, so a shown page without a web origin compares unequal and the
    // answer is no.
    return origin == webOriginOf(shownPageUrl);
}

namespace {
// The schemes other than the web's that the system opener may be handed, lower-case.
std::vector<std::string> handOffSchemes() {
    std::vector<std::string> schemes{"tel", "sms", "mailto", "itms-apps"};
    // A partner prefix without a readable scheme adds nothing. The card app's setting is already a
    // bare scheme, so it skips urlSchemeOf.
    for (const auto& partnerScheme :
         {urlSchemeOf(partner::healthScreeningPrefix()), urlSchemeOf(partner::prescriptionPrefix()),
          urlSchemeOf(partner::faxPrefix()), std::optional<std::string>(partner::cardAppScheme())})
        if (partnerScheme && !partnerScheme->empty()) schemes.push_back(lowerText(*partnerScheme));
    return schemes;
}
}  // namespace

bool isFrameDocumentOfThePage(const std::string& url) {
    // One sign past the longest name, so that a longer name is not taken for it.
    const std::string lower = lowerText(url.substr(0, std::min<size_t>(url.size(), 13)));
    if (lower.rfind("data:", 0) == 0) return true;
    // The name must end the text or be followed by "?" or "#": "about:blank#top" matches,
    // "about:blankpage" does not.
    for (const std::string document : {"about:blank", "about:srcdoc"})
        if (lower.rfind(document, 0) == 0 &&
            (lower.size() == document.size() || lower[document.size()] == '?' || lower[document.size()] == '#'))
            return true;
    return false;
}

// The scheme is compared in lower case, so "TEL:" passes like "tel:". A URL without a scheme is
// refused.
bool mayOpenExternally(const std::string& url) {
    auto scheme = urlSchemeOf(url);
    if (!scheme) return false;
    const std::string lower = lowerText(*scheme);
    if (lower == "http" || lower == "https") return true;
    const auto schemes = handOffSchemes();
    return std::find(schemes.begin(), schemes.end(), lower) != schemes.end();
}

void announceNavigationSenders() {
    // The lists are built inside the callback, so the settings are read when the platform asks for
    // them, not at registration.
    platform::setNavigationSenderSettings([] {
        platform::NavigationSenderSettings settings;
        settings.schemes = handOffSchemes();
        // Added here and not in handOffSchemes, because mayOpenExternally uses that list too and
        // would then let bridge calls go to the system opener.
        settings.schemes.insert(settings.schemes.begin(), "jscall");
        for (const auto& hosts : {AppConfig::POPUP_BRIDGE_HOST_SETTINGS(), AppConfig::SIGNIN_BRIDGE_HOST_SETTINGS()})
            for (const auto& origin : originsOfHostSettings(hosts))
                settings.origins.push_back(origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port));
        return settings;
    });
}

std::string requestUrlForJournal(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    if (!parsed || parsed->host.empty()) return urlSchemeOf(url).value_or("(no scheme)") + ": (unreadable)";
    std::string text = parsed->scheme + "://" + lowerText(parsed->hostAndPort());
    const std::string& path = parsed->path;
    for (size_t start = 0; start < path.size();) {
        size_t slash = path.find('/', start);
        // Slashes are copied one by one, so doubled and trailing ones stay visible.
        if (slash == start) {
            text += '/';
            ++start;
            continue;
        }
        // The last segment has no slash after it; find then returns npos and the path's size ends
        // the segment.
        size_t end = std::min(slash, path.size());
        std::string_view segment = std::string_view(path).substr(start, end - start);
        text += isJournalWord(segment) ? std::string(segment) : std::string("*");
        start = end;
    }
    const auto items = parsed->queryItems();
    for (size_t i = 0; i < items.size(); ++i) {
        text += i == 0 ? "?" : "&";
        text += isJournalWord(items[i].first) ? items[i].first : std::string("*");
        if (items[i].second) text += "=*";
    }
    return text;
}

std::string bridgeOperationOf(const std::string& url) {
    std::string rest = url.substr(std::min(url.size(), std::strlen(kBridgePrefix)));
    if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
    return rest.substr(0, rest.find('?'));
}

std::string urlForLog(const std::string& url) {
    if (url.rfind(kBridgePrefix, 0) == 0) return "jscall " + bridgeOperationOf(url);
    return urlSchemeOf(url).value_or("(no scheme)");
}

std::string schemeAndHostForLog(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    if (!parsed) return urlSchemeOf(url).value_or("(none)");
    return parsed->scheme + " " + lowerText(parsed->host);
}

std::string openedUrlForJournal(const std::string& url) {
    const auto written = urlSchemeOf(url);
    if (!written) return "(unreadable)";
    const std::string scheme = lowerText(*written);
    // The number or the address is itself the patient's.
    if (scheme == "tel" || scheme == "sms") return scheme + ": (a number)";
    if (scheme == "mailto") return scheme + ": (an address)";
    // Read without the parser's rules for the rest: the link holds the page's values as they
    // came (Korean text, JSON, blanks), and only their number is shown.
    std::string_view rest = std::string_view(url).substr(written->size() + 1);
    // The fragment goes first, so that a "?" or "&" inside it is not counted as part of the query.
    rest = rest.substr(0, rest.find('#'));
    const size_t question = rest.find('?');
    std::string shown = scheme + ":";
    if (rest.starts_with("//")) {
        // The authority ends at the next slash or the question mark, whichever comes first. For
        // "//open?a=1" the question mark is at 6, so four characters, "open", are taken. Both
        // positions are at least 2, so the subtraction cannot wrap.
        const std::string_view authority = rest.substr(2, std::min(rest.find('/', 2), question) - 2);
        auto parsed = platform::Url::parse(scheme + "://" + std::string(authority));
        if (!parsed || parsed->host.empty()) return scheme + ": (unreadable)";
        const std::string host = platform::cutText(lowerText(parsed->host), kJournalHostBytes);
        // A colon within the host means an IPv6 address, which needs its brackets back in a URL.
        shown = scheme + "://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    }
    size_t count = 0;
    if (question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        // Counts only non-empty pieces: "a=1&&b=2" gives 2 and an empty query 0. After the last
        // piece, start becomes size + 1, which ends the loop.
        for (size_t start = 0; start <= query.size();) {
            const size_t amp = std::min(query.find('&', start), query.size());
            if (amp > start) ++count;
            start = amp + 1;
        }
    }
    return shown + " (" + std::to_string(count) + (count == 1 ? " parameter)" : " parameters)");
}

}  // namespace app
