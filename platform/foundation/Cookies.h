#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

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

// The process-wide cookie jar that HTTP requests read from and write to. Thread-safe.
// Cookies are identified by (name, domain, path); setting one again replaces it, and
// setting one whose expiry has passed removes it. Expired cookies are never returned.
class PLATFORM_EXPORT HTTPCookieStorage {
public:
    enum class AcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };
    using Observer = std::function<void()>;
    using ObserverToken = uint64_t;

    static HTTPCookieStorage& shared();
    // Empties the shared storage, policy back to Always, observers removed.
    static void resetForTesting();

    HTTPCookieStorage() = default;

    void setAcceptPolicy(AcceptPolicy policy);
    AcceptPolicy acceptPolicy() const;

    // Stored whatever the accept policy (the policy governs what responses may set).
    void setCookie(const Cookie& cookie);
    std::vector<Cookie> cookies() const;
    // Cookies to send to this URL, longer paths first.
    std::vector<Cookie> cookiesForUrl(const std::string& url) const;
    // Reads "Set-Cookie" header values received from url. mainDocumentUrl matters only
    // for OnlyFromMainDocumentDomain (none: the url itself is the main document).
    void setCookiesFromHeaders(const std::vector<std::string>& setCookieValues, const std::string& url,
                               const std::optional<std::string>& mainDocumentUrl = std::nullopt);
    // "a=1; b=2" for this URL; empty when nothing matches.
    std::string cookieHeaderForUrl(const std::string& url) const;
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
    void purgeExpiredLocked() const;
    bool storeLocked(const Cookie& cookie);

    mutable std::mutex mutex_;
    mutable std::vector<Cookie> cookies_;
    AcceptPolicy policy_ = AcceptPolicy::Always;
    std::vector<std::pair<ObserverToken, Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
