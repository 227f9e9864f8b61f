#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

// An absolute URL split into its parts (RFC 3986 generic syntax). The parts keep the
// text as written, escapes included; queryItems() decodes.
struct PLATFORM_EXPORT Url {
    std::string scheme;    // lower-cased
    std::string user;      // empty when absent
    std::string password;  // empty when absent
    std::string host;      // as written; an IPv6 literal keeps no brackets
    std::optional<int> port;
    std::string path;      // "" when the URL has none ("https://h"), else starting with "/" for hosts
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"
    bool hasAuthority = false;  // the text had "//" after the scheme ("file:///x" has, "mailto:x" has not)

    // None when the text is not an absolute URL: no scheme, a bad port, a blank or control
    // character, a bad escape. Text after "scheme:" without "//" is the path (mailto:x).
    static std::optional<Url> parse(std::string_view text);

    // The URL written back; parse(u.absoluteString()) == u.
    std::string absoluteString() const;
    // "host" or "host:port"; IPv6 in brackets.
    std::string hostAndPort() const;
    // Port as given, else the scheme's default (http 80, https 443), else none.
    std::optional<int> effectivePort() const;
    // "/" then each non-empty segment, decoded ("/a/b%20c" -> {"/", "a", "b c"}).
    std::vector<std::string> pathComponents() const;
    // The query split at "&", each item at its first "="; names and values decoded ("+"
    // stays "+"). An item without "=" has no value. No query -> empty list.
    std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;
    // First value of the named query item; none if absent or valueless.
    std::optional<std::string> queryValue(std::string_view name) const;

    bool operator==(const Url&) const = default;
};

// Character sets for percent-encoding. All keep ASCII letters and digits; every other byte
// (UTF-8 bytes of non-ASCII included) becomes %XX with upper-case hex.
//   UrlQueryAllowed    -._~!$&'()*+,;=:@/?
//   UrlFragmentAllowed -._~!$&'()*+,;=:@/?   (the same set as the query)
//   UrlPathAllowed     -._~!$&'()*+,=:@/     (no ";")
//   UrlHostAllowed     -._~!$&'()*+,;=:[]
//   UrlUserAllowed     -._~!$&'()*+,;=
//   LegacyUrl          -._~!$&'()*+,;=:@/?#      (whole-URL escaping that keeps the "legal URL
//                      characters" of RFC 2396, "#" included so that a fragment survives;
//                      blanks, quotes, <>, [], {}, |, \, ^, `, "%" and non-ASCII are escaped.
//                      "[" and "]" are escaped as RFC 2396 counts them unwise, so an IPv6
//                      literal does not survive this escaping)
enum class CharSet { UrlQueryAllowed, UrlHostAllowed, UrlPathAllowed, UrlFragmentAllowed, UrlUserAllowed, LegacyUrl };

PLATFORM_EXPORT std::string percentEncode(std::string_view text, CharSet allowed);
// Decodes %XX escapes and checks that the result is UTF-8. None on a bad escape ("%G1",
// a lone "%") or invalid UTF-8. "+" is not a blank.
PLATFORM_EXPORT std::optional<std::string> percentDecode(std::string_view text);

// True when the text is valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
PLATFORM_EXPORT bool isValidUtf8(std::string_view text);

// A page's address as the log may show it. A web address by its scheme, host and port, its
// path redacted (it may hold an order, a patient's or a device's number), without its query,
// fragment or credentials; any other URL by its scheme alone ("tel:"), as the rest is personal
// (a telephone number, a data: document's text).
PLATFORM_EXPORT std::string pageForLog(std::string_view url);

}  // namespace platform
