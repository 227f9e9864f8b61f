#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

class CookieJar;

// A cookie as the shared storage keeps it. A domain without a leading "." belongs to that
// host only; ".example.org" also matches every host below example.org (the form a
// "Domain=" attribute produces).
struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    std::optional<double> expiresWallSeconds;  // seconds since 1970; none: session cookie
    bool secure = false;
    bool httpOnly = false;

    bool isSessionOnly() const { return !expiresWallSeconds.has_value(); }
    // Whether the cookie goes with a request to this URL (domain, path, secure, expiry).
    bool matchesUrl(const std::string& url) const;
    bool operator==(const Cookie&) const = default;
};

// What changed from one list of a jar's cookies to a later one: the cookies of `now` that
// `before` lacks or holds otherwise, and those of `before` whose (name, domain, path) `now`
// lacks. Each list is read once, so the work grows with the lists, never with their product.
struct CookieChanges {
    std::vector<Cookie> set;
    std::vector<Cookie> removed;
};
PLATFORM_EXPORT CookieChanges cookieChanges(const std::vector<Cookie>& before, const std::vector<Cookie>& now);

// The process-wide cookie jar that HTTP requests read from and write to. Thread-safe.
// Cookies are identified by (name, domain, path); setting one again replaces it (keeping its
// place among the first set), and setting one whose expiry has passed removes it. Expired
// cookies are never returned.
//
// A page or a server may set cookies without end, so the jar holds at most kPerSiteBound
// cookies of one site (the registrable domain, "hospital.co.kr" for "www.hospital.co.kr" and
// ".hospital.co.kr"; an address or a public suffix is a site of its own) and kTotalBound in
// all. Past either, the expired go first; then the site's least recently accessed cookie, or,
// past the jar's bound, the least recently accessed of the fullest site, so that another site's
// flood never takes the cookies of a site that holds fewer (CookieJar.h). A cookie is accessed
// when it is set, again too, and when it is sent. Setting or sending costs the logarithm of the
// jar's size, never a walk through it.
class PLATFORM_EXPORT HTTPCookieStorage {
public:
    static constexpr size_t kPerSiteBound = 180;
    static constexpr size_t kTotalBound = 3000;

    enum class AcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };
    using Observer = std::function<void()>;
    using ObserverToken = uint64_t;

    static HTTPCookieStorage& shared();
    // Empties the shared storage, policy back to Always, observers removed.
    static void resetForTesting();

    HTTPCookieStorage();
    ~HTTPCookieStorage();

    void setAcceptPolicy(AcceptPolicy policy);
    AcceptPolicy acceptPolicy() const;

    // Stored whatever the accept policy (the policy governs what responses may set).
    void setCookie(const Cookie& cookie);
    // The first set first.
    std::vector<Cookie> cookies() const;
    // Cookies to send with a request to this URL, longer paths first; each counts as accessed.
    std::vector<Cookie> cookiesForUrl(const std::string& url);
    // A request to this URL went with its cookies, sent from a copy of this jar (a web engine's,
    // which sends them itself): each counts as accessed.
    void markSentTo(const std::string& url);
    // Reads "Set-Cookie" header values received from url. mainDocumentUrl matters only
    // for OnlyFromMainDocumentDomain (none: the url itself is the main document).
    void setCookiesFromHeaders(const std::vector<std::string>& setCookieValues, const std::string& url,
                               const std::optional<std::string>& mainDocumentUrl = std::nullopt);
    // "a=1; b=2" for a request to this URL (cookiesForUrl); empty when nothing matches.
    std::string cookieHeaderForUrl(const std::string& url);
    // {"Cookie", "a=1; b=2"}; an empty list gives no field.
    static std::vector<std::pair<std::string, std::string>> requestHeaderFields(const std::vector<Cookie>& cookies);
    // Parses one "Set-Cookie" value as received from url; none when it is malformed or
    // its Domain does not cover the url's host.
    static std::optional<Cookie> parseSetCookie(const std::string& headerValue, const std::string& url);

    void deleteCookie(const Cookie& cookie);
    void deleteAll();

    // Called (on the changing thread, outside the lock) after any change.
    ObserverToken addChangeObserver(Observer observer);
    void removeChangeObserver(ObserverToken token);

private:
    void notifyChanged();

    mutable std::mutex mutex_;
    // Reading drops the expired.
    std::unique_ptr<CookieJar> jar_;
    AcceptPolicy policy_ = AcceptPolicy::Always;
    std::vector<std::pair<ObserverToken, Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
