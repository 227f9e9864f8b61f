/*
 * Splits a URL text into its parts, puts them together again, and does the percent-encoding and
 * UTF-8 checks that this needs. Url::parse validates each part but keeps its escapes as written,
 * so absoluteString can write them back unchanged. Decoding happens later, in pathComponents and
 * queryItems, after the text has been split at its separators. pageForLog builds on the parser to
 * give a short form of an address for the log.
 */
#include "platform/foundation/Url.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/foundation/Log.h"

namespace platform {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller checks isHex first; another character would give a meaningless number.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// What may stay unescaped besides ASCII letters and digits. No set holds "%", so percentEncode
// turns an existing "%20" into "%2520". The path set leaves out ";" and "?", the user set ":", "@"
// and "/".
const char* extraAllowed(CharSet set) {
    switch (set) {
    case CharSet::UrlQueryAllowed:
    case CharSet::UrlFragmentAllowed: return "-._~!$&'()*+,;=:@/?";
    case CharSet::UrlPathAllowed: return "-._~!$&'()*+,=:@/";
    case CharSet::UrlHostAllowed: return "-._~!$&'()*+,;=:[]";
    case CharSet::UrlUserAllowed: return "-._~!$&'()*+,;=";
    case CharSet::LegacyUrl: return "-._~!$&'()*+,;=:@/?#";
    }
    return "";
}

// Characters that may stand in a URL text as written; "[" and "]" only around a host.
bool isUrlCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    // strchr also finds the terminating NUL, so a NUL character has to be excluded first.
    return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?#%", c) != nullptr;
}

// Checks the characters and escapes of one part of the text.
bool validPart(std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
        char c = part[i];
        if (!isUrlCharacter(c)) return false;
        if (c == '%') {
            // Both digits must lie inside the part: "%41" passes, "%4" at the end doesn't.
            if (i + 2 >= part.size() || !isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
            i += 2;
        }
    }
    return true;
}

std::string urlLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Text that can't be decoded is kept as written: "%FF" is no valid UTF-8, so it stays "%FF".
std::string decodedOrRaw(std::string_view text) {
    auto decoded = percentDecode(text);
    return decoded ? *decoded : std::string(text);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    size_t colon = text.find(':');
    // The scheme is required, so a relative reference such as "/a/b" gives none. Once a colon is
    // found the text isn't empty, and text[0] may be read.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.scheme = urlLower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut off before the query is looked for, since it may hold a "?" itself: in
    // "a:b?c#d?e" the query is "c" and the fragment "d?e".
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        // validPart accepts "#", so a second one has to be refused here.
        if (fragment.find('#') != std::string_view::npos || !validPart(fragment)) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validPart(query)) return std::nullopt;
        // Set even when nothing follows the "?", so that an empty query differs from none and
        // absoluteString writes the "?" back.
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Split at the last "@"; an earlier one then falls into the user info and is refused
        // below.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validPart(userInfo) || userInfo.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
            // The first colon separates: "u:p:q" gives user "u" and password "p:q".
            size_t sep = userInfo.find(':');
            url.user = std::string(userInfo.substr(0, sep));
            if (sep != std::string_view::npos) url.password = std::string(userInfo.substr(sep + 1));
            authority = authority.substr(at + 1);
        }
        std::string_view hostPort = authority;
        std::string_view portText;
        bool hasPort = false;
        // An address in brackets has colons of its own, so its port is looked for only after the
        // "]".
        if (!hostPort.empty() && hostPort.front() == '[') {
            size_t close = hostPort.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view literal = hostPort.substr(1, close - 1);
            if (literal.empty()) return std::nullopt;
            for (char c : literal)
                if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
            // Stored without brackets; hostAndPort puts them back when it sees a colon in the
            // host.
            url.host = std::string(literal);
            std::string_view after = hostPort.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            size_t portColon = hostPort.rfind(':');
            if (portColon != std::string_view::npos) {
                hasPort = true;
                portText = hostPort.substr(portColon + 1);
                hostPort = hostPort.substr(0, portColon);
            }
            // Only the last colon was taken for the port, so one still left, as in "a:b:80", makes
            // the host invalid.
            if (!validPart(hostPort) || hostPort.find(':') != std::string_view::npos) return std::nullopt;
            url.host = std::string(hostPort);
        }
        // A colon with no digits after it is accepted and leaves the port unset.
        if (hasPort && !portText.empty()) {
            // Five digits at most keep the sum below 100000, so it can't overflow an int before
            // the range check. Leading zeros count as digits: "000080" is refused.
            if (portText.size() > 5) return std::nullopt;
            int port = 0;
            for (char c : portText) {
                if (!isDigit(c)) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            url.port = port;
        }
    }
    if (!validPart(rest)) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

std::string Url::hostAndPort() const {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

std::optional<int> Url::effectivePort() const {
    if (port) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

std::string Url::absoluteString() const {
    std::string out = scheme + ":";
    if (hasAuthority || !host.empty() || port) {
        out += "//";
        if (!user.empty() || !password.empty()) {
            out += user;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += hostAndPort();
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// A leading slash becomes a component of its own and empty segments are skipped: "/a//b%20c/"
// gives "/", "a" and "b c". Each segment is decoded after the split, so "a%2Fb" stays one
// component, "a/b".
std::vector<std::string> Url::pathComponents() const {
    std::vector<std::string> out;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == '/') {
        out.emplace_back("/");
        rest.remove_prefix(1);
    }
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (!segment.empty()) out.push_back(decodedOrRaw(segment));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// "a=1&b&c=" gives a with "1", b with no value and c with an empty one. Order and duplicates are
// kept, and "+" isn't turned into a space.
std::vector<std::pair<std::string, std::optional<std::string>>> Url::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (!query || query->empty()) return out;
    std::string_view rest = *query;
    while (true) {
        size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        // Only the first "=" separates, so "k=a=b" has the value "a=b".
        size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(decodedOrRaw(item), std::nullopt);
        else
            out.emplace_back(decodedOrRaw(item.substr(0, eq)), decodedOrRaw(item.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

// The first item of that name decides. None means either that the name is absent or that it stands
// without "=".
std::optional<std::string> Url::queryValue(std::string_view name) const {
    for (auto& [key, value] : queryItems())
        if (key == name) return value;
    return std::nullopt;
}

std::string percentEncode(std::string_view text, CharSet allowed) {
    static const char* kHex = "0123456789ABCDEF";
    const char* extra = extraAllowed(allowed);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isAlpha(c) || isDigit(c) || (c != '\0' && std::strchr(extra, c) != nullptr)) {
            out += c;
        } else {
            // Unsigned, because a byte above 0x7F in a signed char would give a negative index
            // into kHex. Each byte is escaped by itself: U+D55C is ED 95 9C in UTF-8 and becomes
            // "%ED%95%9C".
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        // C0 and C1 could only begin overlong forms, and lead bytes above F4 only values past
        // U+10FFFF, so neither range is accepted.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a character cut off at the end is
        // refused without reading past it.
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        // Refuses what the lead byte alone doesn't show: overlong forms (E0 80 80 gives 0),
        // surrogates (ED A0 80 gives U+D800) and values too large (F4 90 80 80 gives 0x110000).
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string pageForLog(std::string_view url) {
    auto parsed = Url::parse(url);
    // For a web page only scheme, host, port and path are used, the path through redact unless it
    // is empty or "/". User info, query and fragment are left out.
    if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty()) {
        const std::string site = parsed->scheme + "://" + parsed->hostAndPort();
        if (parsed->path.empty() || parsed->path == "/") return site + parsed->path;
        return site + " path " + redact(parsed->path);
    }
    // Only what a scheme may be made of: nothing of the rest reaches the log.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return "(not a URL)";
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "(not a URL)";
        scheme += static_cast<char>(std::tolower(u));
    }
    return scheme + ":";
}

}  // namespace platform
