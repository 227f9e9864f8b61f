#include "app/Push/PushPage.h"

#include <cctype>

#include "app/AppConfig.h"
#include "platform/foundation/Url.h"

namespace app {

std::string encodeQueryValue(const std::string& value) {
    // The query set keeps the pair separators; a value must not.
    std::string query = platform::percentEncode(value, platform::CharSet::UrlQueryAllowed);
    std::string encoded;
    encoded.reserve(query.size());
    for (char c : query) {
        switch (c) {
            case '&': encoded += "%26"; break;
            case '=': encoded += "%3D"; break;
            case '+': encoded += "%2B"; break;
            default: encoded += c;
        }
    }
    return encoded;
}

std::string pushPageKeyValue(const std::string& pageKey) {
    // The key is the portal's own query text ("K1&seq=5" gives the page two parameters), so
    // it goes as it came. Only what the address could not hold is encoded: blanks, control
    // characters, non-ASCII bytes, the characters no URL carries ("<", "{", ...), a "%" that
    // starts no escape and a second "#" (the first starts the fragment).
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string value, plain;
    bool fragment = false;
    auto flush = [&] {
        value += platform::percentEncode(plain, platform::CharSet::LegacyUrl);
        plain.clear();
    };
    for (size_t i = 0; i < pageKey.size(); ++i) {
        const char c = pageKey[i];
        if (c == '%' && i + 2 < pageKey.size() && isHex(pageKey[i + 1]) && isHex(pageKey[i + 2])) {
            flush();
            value.append(pageKey, i, 3);
            i += 2;
        } else if (c == '#' && fragment) {
            flush();
            value += "%23";
        } else {
            fragment = fragment || c == '#';
            plain += c;
        }
    }
    flush();
    return value;
}

std::string pushPageAddress(const std::string& pageKey) {
    return AppConfig::PORTAL_LOGIN_URL() + "/message/" + AppConfig::BUILTIN_HOSPITAL_CD() +
           "?nameKey=" + pushPageKeyValue(pageKey);
}

}  // namespace app
