/*
 * Parses Set-Cookie headers into cookies, stores them in a jar and turns those that match a URL
 * into a Cookie request header. The storage's mutex guards the jar, the accept policy and the
 * observer list, since the jar does no locking of its own. Setting and deleting notify observers
 * only when the jar reports a change, and only after the mutex is released. Observers are called
 * from a copy of the list, so they may call back into the storage.
 */
#include "platform/foundation/Cookies.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "platform/foundation/CookieJar.h"
#include "platform/foundation/Site.h"
#include "platform/foundation/Url.h"

namespace platform {

namespace {


// The result is a view into the caller's characters and must not outlive them.
std::string_view cookieTrim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

double cookieNow() { return Clock::current().wallSeconds(); }

// Its identity as another jar spells it (the engine's keeps the domain as set).
std::string exactKey(const Cookie& cookie) { return cookie.name + '\0' + cookie.domain + '\0' + cookie.path; }

// Cuts at the last slash: "/docs/page" gives "/docs", "/docs/" gives "/docs" and "/page" gives
// "/".
std::string defaultPath(const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    size_t last = requestPath.rfind('/');
    if (last == 0) return "/";
    return requestPath.substr(0, last);
}

// Dates in the forms servers send ("Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21-Oct-15 ...").
std::optional<double> parseCookieDate(std::string_view text) {
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    // -1 marks a part not yet seen. Minute and second need no mark, as they arrive together with
    // the hour.
    int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
    std::string token;
    // Classifies a token by its shape and by which parts are still missing, so the parts may come
    // in different orders. What fits nothing is dropped.
    auto take = [&]() {
        if (token.empty()) return;
        int clock[3] = {0, 0, 0};
        char trailing = 0;
        // The extra %c makes the count 4 when anything follows the seconds, so "07:28:00x" is not
        // taken as a time.
        if (hour < 0 && std::sscanf(token.c_str(), "%d:%d:%d%c", &clock[0], &clock[1], &clock[2], &trailing) == 3) {
            hour = clock[0];
            minute = clock[1];
            second = clock[2];
        } else if (month < 0 && token.size() >= 3 && std::isalpha(static_cast<unsigned char>(token[0]))) {
            std::string m = cookiejar::lower(token.substr(0, 3));
            // A weekday such as "Wed" equals no month name and leaves the month open for a later
            // token.
            for (int i = 0; i < 12; ++i)
                if (m == kMonths[i]) month = i + 1;
        } else if (std::all_of(token.begin(), token.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
            int v = std::atoi(token.c_str());
            // The first short number is the day and the next the year: "21-Oct-15" gives day 21
            // and year 15.
            if (day < 0 && token.size() <= 2) day = v;
            else if (year < 0 && (token.size() == 2 || token.size() == 4)) year = v;
        }
        token.clear();
    };
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == ':') token += c;
        else take();
    }
    // The last token has no separator after it to trigger this.
    take();
    // Two-digit years turn at 70: 15 becomes 2015 and 94 becomes 1994.
    if (year >= 0 && year < 70) year += 2000;
    else if (year >= 70 && year < 100) year += 1900;
    if (day < 1 || day > 31 || month < 1 || year < 1601 || hour < 0 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Days from civil, as in the date code; kept local to avoid a dependency for one use.
    int y = year - (month <= 2);
    // Years here start in March, which puts the leap day at the end. The year is at least 1600, so
    // plain division rounds down as needed.
    int era = y / 400;
    int yoe = y - era * 400;
    // Days since 1 March: 21 October gives (153 * 7 + 2) / 5 + 20 = 234.
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves the origin to 1970-01-01. For 21
    // October 2015 this is 5 * 146097 + 5712 - 719468 = 16729.
    double days = static_cast<double>(era) * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

// Compares two snapshots by exact identity. A cookie whose content changed appears only in set;
// one whose domain changed case counts as another cookie, so the old spelling is in removed and
// the new in set. The maps point into the arguments, which outlive them.
CookieChanges cookieChanges(const std::vector<Cookie>& before, const std::vector<Cookie>& now) {
    std::unordered_map<std::string, const Cookie*> was;
    was.reserve(before.size());
    for (const Cookie& c : before) was.emplace(exactKey(c), &c);
    std::unordered_map<std::string, const Cookie*> is;
    is.reserve(now.size());
    CookieChanges changes;
    for (const Cookie& c : now) {
        std::string key = exactKey(c);
        auto it = was.find(key);
        if (it == was.end() || !(*it->second == c)) changes.set.push_back(c);
        is.emplace(std::move(key), &c);
    }
    for (const Cookie& c : before)
        if (!is.count(exactKey(c))) changes.removed.push_back(c);
    return changes;
}

// Applies the same tests as the jar does for sending, but reads the current clock itself and does
// not count as an access.
bool Cookie::matchesUrl(const std::string& url) const {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host.empty()) return false;
    if (expiresWallSeconds && *expiresWallSeconds <= cookieNow()) return false;
    if (secure && parsed->scheme != "https") return false;
    return cookiejar::domainMatches(domain, parsed->host) && cookiejar::pathMatches(path, parsed->path);
}

HTTPCookieStorage::HTTPCookieStorage() : jar_(std::make_unique<CookieJar>(kPerSiteBound, kTotalBound)) {}

HTTPCookieStorage::~HTTPCookieStorage() = default;

HTTPCookieStorage& HTTPCookieStorage::shared() {
    // Never deleted, so code that runs during program exit can still use it.
    static HTTPCookieStorage* storage = new HTTPCookieStorage();
    return *storage;
}

// Clears without notifying. Tokens go on counting, so one from before the reset cannot remove an
// observer added after it.
void HTTPCookieStorage::resetForTesting() {
    HTTPCookieStorage& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.jar_->clear();
    s.policy_ = AcceptPolicy::Always;
    s.observers_.clear();
}

void HTTPCookieStorage::setAcceptPolicy(AcceptPolicy policy) {
    std::lock_guard<std::mutex> lock(mutex_);
    policy_ = policy;
}

HTTPCookieStorage::AcceptPolicy HTTPCookieStorage::acceptPolicy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return policy_;
}

// The accept policy is not consulted here; it applies only to cookies arriving in headers.
void HTTPCookieStorage::setCookie(const Cookie& cookie) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed = jar_->set(cookie, cookieNow());
    }
    // Outside the locked block, because notifyChanged takes the same mutex and would deadlock.
    if (changed) notifyChanged();
}

// Expired cookies leave the jar here without observers being told.
std::vector<Cookie> HTTPCookieStorage::cookies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jar_->all(cookieNow());
}

// Reading counts as sending: it renews the cookies' access and so affects which are evicted later.
std::vector<Cookie> HTTPCookieStorage::cookiesForUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return jar_->sendTo(url, cookieNow());
}

void HTTPCookieStorage::markSentTo(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    jar_->sentTo(url, cookieNow());
}

// Gives none when the header as a whole must be ignored. It runs while setCookiesFromHeaders holds
// the mutex, so it must not take it.
std::optional<Cookie> HTTPCookieStorage::parseSetCookie(const std::string& headerValue, const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    std::string host = cookiejar::lower(parsed->host);
    std::string_view rest = headerValue;
    size_t semi = rest.find(';');
    std::string_view pair = cookieTrim(rest.substr(0, semi));
    // Only the first "=" splits, so "a=b=c" has the value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    Cookie cookie;
    cookie.name = std::string(cookieTrim(pair.substr(0, eq)));
    cookie.value = std::string(cookieTrim(pair.substr(eq + 1)));
    if (cookie.name.empty()) return std::nullopt;
    // Control characters, such as a line break, would corrupt the request header built from these
    // strings later. Trimming touched only the ends, so a tab inside is refused too.
    for (char c : cookie.name + cookie.value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    // Without a leading dot the cookie goes to this exact host; a Domain attribute can widen that
    // below.
    cookie.domain = host;
    cookie.path = defaultPath(parsed->path);
    // Kept apart so that Max-Age wins over Expires whichever comes first.
    std::optional<double> maxAgeExpiry, dateExpiry;
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!rest.empty()) {
        semi = rest.find(';');
        std::string_view attribute = cookieTrim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        size_t aeq = attribute.find('=');
        std::string key = cookiejar::lower(cookieTrim(attribute.substr(0, aeq)));
        std::string_view value = aeq == std::string_view::npos ? std::string_view() : cookieTrim(attribute.substr(aeq + 1));
        if (key == "expires") {
            // An unreadable date gives none, which leaves the cookie without an expiry unless
            // Max-Age supplies one.
            dateExpiry = parseCookieDate(value);
        } else if (key == "max-age") {
            std::string v(value);
            bool digits = !v.empty() && std::all_of(v.begin() + (v[0] == '-' ? 1 : 0), v.end(),
                                                    [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
            // A lone "-" passes the digit test, because nothing follows the sign to be checked.
            if (digits && v != "-") {
                // Longer texts are capped by their sign before conversion, since std::stoll throws
                // on overflow.
                long long seconds = v.size() > 12 ? (v[0] == '-' ? -1 : 999999999999LL) : std::stoll(v);
                // Zero or less becomes time 0, long past, so setting the cookie removes its
                // namesake from the jar.
                maxAgeExpiry = seconds <= 0 ? 0.0 : cookieNow() + static_cast<double>(seconds);
            }
        } else if (key == "domain") {
            std::string d = cookiejar::lower(value);
            while (!d.empty() && d.front() == '.') d.erase(0, 1);
            // An empty domain is ignored and the one already chosen stays.
            if (d.empty()) continue;
            // A cookie may only be set for the host itself or a domain above it, and never
            // for a bare top-level name or for an address it was not received from.
            if (d != host) {
                if (isAddressHost(host) || d.find('.') == std::string::npos) return std::nullopt;
                // The dot is compared too: "shop.example.com" ends in ".example.com" and passes,
                // while "badexample.com" does not.
                if (!(host.size() > d.size() && host.compare(host.size() - d.size() - 1, d.size() + 1, "." + d) == 0))
                    return std::nullopt;
                if (isPublicSuffix(d)) return std::nullopt;
            } else if (!isAddressHost(d) && isPublicSuffix(d)) {
                // A host that is itself a public suffix keeps its cookie to itself.
                continue;
            }
            // The dot extends the cookie to the hosts below. An address stays bare and so matches
            // only itself.
            cookie.domain = isAddressHost(d) ? d : "." + d;
        } else if (key == "path") {
            // A path that does not start with a slash is ignored, which keeps the default from the
            // URL.
            if (!value.empty() && value.front() == '/') cookie.path = std::string(value);
        } else if (key == "secure") {
            // A plain-http answer could otherwise plant or replace a cookie meant for https.
            if (parsed->scheme != "https") return std::nullopt;
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httpOnly = true;
        }
    }
    if (maxAgeExpiry) cookie.expiresWallSeconds = maxAgeExpiry;
    else if (dateExpiry) cookie.expiresWallSeconds = dateExpiry;
    return cookie;
}

void HTTPCookieStorage::setCookiesFromHeaders(const std::vector<std::string>& setCookieValues, const std::string& url,
                                              const std::optional<std::string>& mainDocumentUrl) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (policy_ == AcceptPolicy::Never) return;
        // With no main document URL there is nothing to compare, and the cookies go on to parsing.
        if (policy_ == AcceptPolicy::OnlyFromMainDocumentDomain && mainDocumentUrl) {
            // Same site: the response's host and the main document's share their last two labels.
            auto base = [](const std::string& text) -> std::string {
                auto u = Url::parse(text);
                if (!u) return {};
                std::string h = cookiejar::lower(u->host);
                if (isAddressHost(h)) return h;
                size_t last = h.rfind('.');
                if (last == std::string::npos || last == 0) return h;
                // For "a.b.example.com" this finds the dot before "example", which leaves
                // "example.com"; a host with a single dot is returned whole.
                size_t second = h.rfind('.', last - 1);
                return second == std::string::npos ? h : h.substr(second + 1);
            };
            std::string mainBase = base(*mainDocumentUrl);
            // A main document URL that does not parse has an empty base, and nothing is accepted.
            if (mainBase.empty() || base(url) != mainBase) return;
        }
        // The jar's set stands before the "||" so that it runs for each parsed cookie even once
        // changed is true.
        for (const std::string& value : setCookieValues)
            if (auto cookie = parseSetCookie(value, url)) changed = jar_->set(*cookie, cookieNow()) || changed;
    }
    // One notification covers the whole batch of headers.
    if (changed) notifyChanged();
}

// Goes through cookiesForUrl, so building the header also counts as an access.
std::string HTTPCookieStorage::cookieHeaderForUrl(const std::string& url) {
    auto fields = requestHeaderFields(cookiesForUrl(url));
    return fields.empty() ? std::string() : fields.front().second;
}

std::vector<std::pair<std::string, std::string>> HTTPCookieStorage::requestHeaderFields(const std::vector<Cookie>& cookies) {
    if (cookies.empty()) return {};
    std::string value;
    for (const Cookie& c : cookies) {
        // Empty only before the first cookie, as each one adds at least "="; two cookies give
        // "a=1; b=2".
        if (!value.empty()) value += "; ";
        value += c.name + "=" + c.value;
    }
    return {{"Cookie", value}};
}

void HTTPCookieStorage::deleteCookie(const Cookie& cookie) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed = jar_->remove(cookie);
    }
    if (changed) notifyChanged();
}

void HTTPCookieStorage::deleteAll() {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed = jar_->clear();
    }
    if (changed) notifyChanged();
}

HTTPCookieStorage::ObserverToken HTTPCookieStorage::addChangeObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    ObserverToken token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

// A notification round already under way uses its own copy, so the observer may still be called
// after this returns.
void HTTPCookieStorage::removeChangeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

// Must be called without the mutex held.
void HTTPCookieStorage::notifyChanged() {
    std::vector<Observer> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : observers_) observers.push_back(entry.second);
    }
    for (auto& observer : observers)
        if (observer) observer();
}

}  // namespace platform
