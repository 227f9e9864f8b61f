/*
 * Stores cookies under rising ids and keeps side indexes by identity, domain, site and expiry,
 * plus a ranking of sites, so that lookup and eviction need no full scan. Setting a cookie first
 * purges the expired, then replaces its namesake or inserts a new entry, and enforces the bounds
 * only after an insertion. The insert, erase and touch steps keep the indexes in agreement with
 * the entries. A site's rank is computed from its cookies, so it is taken out before they change
 * and put back after.
 */
#include "platform/foundation/CookieJar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "platform/foundation/Site.h"
#include "platform/foundation/Url.h"

namespace platform {

namespace cookiejar {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Without a leading dot the match is exact. ".example.com" matches "example.com" and
// "a.example.com" but not "badexample.com", because the dot is part of the compared suffix. An
// address has no domains above it, so it never matches by suffix.
bool domainMatches(const std::string& cookieDomain, const std::string& host) {
    std::string h = lower(host);
    std::string d = lower(cookieDomain);
    if (d.empty()) return false;
    if (d.front() != '.') return h == d;
    std::string base = d.substr(1);
    if (h == base) return true;
    return !isAddressHost(h) && h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0;
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    const std::string& p = requestPath.empty() ? "/" : requestPath;
    if (p == cookiePath) return true;
    if (p.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // The prefix must end at a path boundary: "/docs" matches "/docs/a" but not "/docsearch".
    // Equal paths returned above, so the index lies inside p.
    return (!cookiePath.empty() && cookiePath.back() == '/') || p[cookiePath.size()] == '/';
}

}  // namespace cookiejar

namespace {

bool expiredAt(const Cookie& cookie, double now) { return cookie.expiresWallSeconds && *cookie.expiresWallSeconds <= now; }

// Where a cookie stands in the order of expiry; none for one that never expires (a session
// cookie, or an expiry that is not a number, which no time reaches).
std::optional<double> expiryOf(const Cookie& cookie) {
    // A NaN compares false with everything and would break the ordering that the expiry set
    // depends on.
    if (!cookie.expiresWallSeconds || std::isnan(*cookie.expiresWallSeconds)) return std::nullopt;
    return cookie.expiresWallSeconds;
}

// A cookie's identity in the jar: name, domain without case, path.
std::string jarKey(const Cookie& cookie) {
    std::string key = cookie.name;
    // The separator keeps neighbouring parts from running together, as "ab" + "c" and "a" + "bc"
    // would.
    key += '\0';
    key += cookiejar::lower(cookie.domain);
    key += '\0';
    key += cookie.path;
    return key;
}

}  // namespace

bool CookieJar::Rank::operator<(const Rank& other) const {
    // A larger count sorts first, so the set's first element is the site that loses the next
    // cookie.
    if (count != other.count) return count > other.count;
    if (oldestAccess != other.oldestAccess) return oldestAccess < other.oldestAccess;
    return site < other.site;
}

// Must run before the site's map changes: the rank is rebuilt from the present count and oldest
// access, and after a change it would no longer find the stored one.
void CookieJar::unrank(const std::string& site) {
    auto found = sites_.find(site);
    if (found != sites_.end() && !found->second.empty())
        ranks_.erase(Rank{found->second.size(), found->second.begin()->first, site});
}

void CookieJar::rank(const std::string& site) {
    auto found = sites_.find(site);
    if (found == sites_.end()) return;
    // A site with no cookies is dropped, so each ranked site has a first cookie for eviction to
    // take.
    if (found->second.empty()) {
        sites_.erase(found);
        return;
    }
    ranks_.insert(Rank{found->second.size(), found->second.begin()->first, site});
}

// Each erase also removes the front of the expiry index, which is what moves the loop on.
void CookieJar::purgeExpired(double now) {
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) erase(byExpiry_.begin()->second);
}

uint64_t CookieJar::insert(const Cookie& cookie, std::string key) {
    const uint64_t id = nextId_++;
    Entry entry{cookie, std::move(key), cookiejar::lower(cookie.domain), siteOfHost(cookie.domain), nextAccess_++};
    byKey_.emplace(entry.key, id);
    byDomain_[entry.domain].insert(id);
    if (auto expiry = expiryOf(cookie)) byExpiry_.emplace(*expiry, id);
    unrank(entry.site);
    sites_[entry.site].emplace(entry.accessed, id);
    rank(entry.site);
    // Moved in last, since the index updates above still read the entry's strings.
    entries_.emplace(id, std::move(entry));
    return id;
}

// The id is taken by value because callers pass one read from an index that this method erases
// from.
void CookieJar::erase(uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const Entry& entry = it->second;
    byKey_.erase(entry.key);
    if (auto domain = byDomain_.find(entry.domain); domain != byDomain_.end()) {
        domain->second.erase(id);
        if (domain->second.empty()) byDomain_.erase(domain);
    }
    if (auto expiry = expiryOf(entry.cookie)) byExpiry_.erase({*expiry, id});
    unrank(entry.site);
    sites_[entry.site].erase(entry.accessed);
    rank(entry.site);
    // Erased last: entry refers into this node until here.
    entries_.erase(it);
}

void CookieJar::touch(uint64_t id) {
    Entry& entry = entries_.at(id);
    auto& site = sites_.at(entry.site);
    // The site's place changes only when its least recently accessed cookie is accessed.
    const bool wasOldest = site.begin()->first == entry.accessed;
    // With accesses 3 and 7, touching 7 leaves the oldest at 3 and the rank as it was; touching 3
    // makes 7 the oldest.
    if (wasOldest) unrank(entry.site);
    site.erase(entry.accessed);
    entry.accessed = nextAccess_++;
    site.emplace(entry.accessed, id);
    if (wasOldest) rank(entry.site);
}

bool CookieJar::set(const Cookie& cookie, double now) {
    if (cookie.name.empty() || cookie.domain.empty()) return false;
    const size_t before = entries_.size();
    purgeExpired(now);
    // The purge alone can change the jar, so this is reported even when the cookie itself has no
    // effect.
    bool changed = entries_.size() != before;
    std::string key = jarKey(cookie);
    // Looked up after the purge, which may have erased the namesake.
    auto found = byKey_.find(key);
    if (expiredAt(cookie, now)) {
        if (found == byKey_.end()) return changed;
        erase(found->second);
        return true;
    }
    if (found != byKey_.end()) {
        // The same site, since the domain is the same but for its case.
        const uint64_t id = found->second;
        Entry& entry = entries_.at(id);
        // The old expiry is removed while the entry still holds it; once the cookie is
        // overwritten, its index key could not be rebuilt.
        if (auto expiry = expiryOf(entry.cookie)) byExpiry_.erase({*expiry, id});
        if (auto expiry = expiryOf(cookie)) byExpiry_.emplace(*expiry, id);
        entry.cookie = cookie;
        touch(id);
        return true;
    }
    const uint64_t id = insert(cookie, std::move(key));
    // What was just set is the most recently accessed: it never goes itself. The expired are
    // gone already.
    const auto& own = sites_.at(entries_.at(id).site);
    // One insertion adds one cookie, so one eviction restores the bound.
    if (own.size() > perSiteBound_) erase(own.begin()->second);
    // With a bound of 8 and sites holding 5, 2 and 2, the site with 5 loses its least recently
    // accessed cookie.
    if (entries_.size() > totalBound_) erase(sites_.at(ranks_.begin()->site).begin()->second);
    return true;
}

// Only name, domain and path select the cookie; its value and expiry are ignored.
bool CookieJar::remove(const Cookie& cookie) {
    auto found = byKey_.find(jarKey(cookie));
    if (found == byKey_.end()) return false;
    erase(found->second);
    return true;
}

// The id and access counters run on, so later cookies still get fresh numbers.
bool CookieJar::clear() {
    const bool had = !entries_.empty();
    entries_.clear();
    byKey_.clear();
    byDomain_.clear();
    sites_.clear();
    ranks_.clear();
    byExpiry_.clear();
    return had;
}

std::vector<Cookie> CookieJar::all(double now) {
    purgeExpired(now);
    std::vector<Cookie> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.second.cookie);
    return out;
}

std::vector<uint64_t> CookieJar::matching(const std::string& url, double now) const {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host.empty()) return {};
    const std::string host = cookiejar::lower(parsed->host);
    // The domains a cookie for this host can have: the host itself, with or without a leading
    // dot, and each domain above it with one.
    std::vector<std::string> domains = {host, "." + host};
    // For "a.b.com" this adds ".b.com" and ".com" to the two forms of the host itself.
    if (!isAddressHost(host))
        for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
            domains.push_back(host.substr(dot));
    std::vector<uint64_t> ids;
    for (const auto& domain : domains) {
        auto found = byDomain_.find(domain);
        if (found == byDomain_.end()) continue;
        for (uint64_t id : found->second) {
            const Cookie& c = entries_.at(id).cookie;
            // This method is const, so it skips expired cookies and leaves their removal to the
            // purge.
            if (expiredAt(c, now) || (c.secure && parsed->scheme != "https")) continue;
            if (cookiejar::domainMatches(c.domain, host) && cookiejar::pathMatches(c.path, parsed->path)) ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    // Ids rise in the order first set, and the stable sort keeps that among equal lengths: ids 1
    // "/", 2 "/docs" and 3 "/" come out as 2, 1, 3.
    std::stable_sort(ids.begin(), ids.end(), [this](uint64_t a, uint64_t b) {
        return entries_.at(a).cookie.path.size() > entries_.at(b).cookie.path.size();
    });
    return ids;
}

std::vector<Cookie> CookieJar::sendTo(const std::string& url, double now) {
    std::vector<Cookie> out;
    for (uint64_t id : matching(url, now)) {
        out.push_back(entries_.at(id).cookie);
        touch(id);
    }
    return out;
}

void CookieJar::sentTo(const std::string& url, double now) {
    for (uint64_t id : matching(url, now)) touch(id);
}

}  // namespace platform
