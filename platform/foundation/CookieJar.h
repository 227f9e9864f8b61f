#pragma once
// Inside the platform only: the cookies of one jar, and the order its bounds evict them in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Cookies.h"

namespace platform {

namespace cookiejar {

std::string lower(std::string_view text);
// RFC 6265 domain matching against a stored domain ("." prefix: the hosts below it too).
bool domainMatches(const std::string& cookieDomain, const std::string& host);
bool pathMatches(const std::string& cookiePath, const std::string& requestPath);

}  // namespace cookiejar

// A jar holds at most perSiteBound cookies of one site and totalBound in all. Past either, the
// expired cookies go first (RFC 6265 5.3 step 12); then, past the site's bound, that site's
// least recently accessed cookie; past the jar's, the least recently accessed cookie of the
// fullest site (of sites equally full, the one whose cookie was accessed longest ago). A cookie
// is accessed when it is set (again too) and when it is sent. So a flood of other sites' cookies,
// which fills those sites, takes their own before any of a site that holds fewer, however long
// ago that site's were used; and within a site, the cookies in use outlast the others.
//
// Each change and each send costs the logarithm of the jar's size (the cookies a request's
// host can match are found by their domains), never a walk through the jar. Not thread-safe:
// its owner locks.
class CookieJar {
public:
    CookieJar(size_t perSiteBound, size_t totalBound) : perSiteBound_(perSiteBound), totalBound_(totalBound) {}

    // Sets a cookie, or replaces the one of its name, domain (without case) and path, keeping
    // that one's place among the first set; an expired cookie removes its namesake. False when
    // nothing changed.
    bool set(const Cookie& cookie, double now);
    bool remove(const Cookie& cookie);
    // False when it was empty.
    bool clear();
    // Every cookie, the first set first.
    std::vector<Cookie> all(double now);
    // The cookies that go with a request to this URL, longer paths first, then the first set
    // first; each counts as accessed.
    std::vector<Cookie> sendTo(const std::string& url, double now);
    // A request to this URL went with its cookies, sent by someone else from a copy of this jar.
    void sentTo(const std::string& url, double now);

private:
    struct Entry {
        Cookie cookie;
        std::string key;     // name, lower-case domain, path
        std::string domain;  // lower-case
        std::string site;
        uint64_t accessed;
    };
    // A site's place in the order the jar's bound evicts from: the fullest first, then the one
    // whose least recently accessed cookie was accessed longest ago.
    struct Rank {
        size_t count;
        uint64_t oldestAccess;
        std::string site;
        bool operator<(const Rank& other) const;
    };

    void purgeExpired(double now);
    uint64_t insert(const Cookie& cookie, std::string key);
    void erase(uint64_t id);
    void touch(uint64_t id);
    void unrank(const std::string& site);
    void rank(const std::string& site);
    // The ids of the cookies that go with a request to this URL, in sending order.
    std::vector<uint64_t> matching(const std::string& url, double now) const;

    size_t perSiteBound_;
    size_t totalBound_;
    // Every cookie by the order it was first set in.
    std::map<uint64_t, Entry> entries_;
    std::unordered_map<std::string, uint64_t> byKey_;
    std::unordered_map<std::string, std::set<uint64_t>> byDomain_;
    // Each site's cookies by their last access.
    std::unordered_map<std::string, std::map<uint64_t, uint64_t>> sites_;
    std::set<Rank> ranks_;
    std::set<std::pair<double, uint64_t>> byExpiry_;
    uint64_t nextId_ = 0;
    uint64_t nextAccess_ = 0;
};

}  // namespace platform
