// "Set-Cookie" values come from any server the application talks to. A cookie read from
// one never claims a domain that does not cover the answering host, and carries nothing
// that would split the "Cookie" header it is sent back in.
#include <string>
#include <vector>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Cookies.h"

using fuzzing::require;

namespace {

const char* const kUrls[] = {"http://www.example.org/dir/page", "https://h.org/", "http://127.0.0.1:8080/a/b?c=d",
                             "https://portal.hospital.example.co.kr/login/index.do"};

std::string hostOf(const std::string& url) {
    auto start = url.find("://") + 3;
    auto end = url.find_first_of(":/", start);
    return url.substr(start, end - start);
}

bool covers(const std::string& domain, const std::string& host) {
    std::string bare = !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
    if (bare.empty()) return false;
    if (host == bare) return true;
    return host.size() > bare.size() && host.compare(host.size() - bare.size(), bare.size(), bare) == 0 &&
           host[host.size() - bare.size() - 1] == '.';
}

bool headerSafe(const std::string& text) {
    for (char c : text)
        if (c == ';' || c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string url = kUrls[data[0] % (sizeof kUrls / sizeof kUrls[0])];
    const std::string header(reinterpret_cast<const char*>(data + 1), size - 1);

    if (const auto cookie = platform::HTTPCookieStorage::parseSetCookie(header, url)) {
        require(!cookie->name.empty(), "a cookie has a name");
        require(covers(cookie->domain, hostOf(url)), "the domain covers the answering host");
        require(headerSafe(cookie->name) && headerSafe(cookie->value), "name and value cannot split the header");
        require(!cookie->path.empty() && cookie->path[0] == '/', "the path is absolute");
    }

    // The same value through a jar: what it sends back is one well-formed header.
    platform::HTTPCookieStorage jar;
    jar.setCookiesFromHeaders({header}, url);
    const auto sent = jar.cookieHeaderForUrl(url);
    for (char c : sent) require(c != '\r' && c != '\n', "the Cookie header is one line");
    return 0;
}
