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
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string value, plain;
    for (size_t i = 0; i < pageKey.size(); ++i) {
        if (pageKey[i] == '%' && i + 2 < pageKey.size() && isHex(pageKey[i + 1]) && isHex(pageKey[i + 2])) {
            value += encodeQueryValue(plain);
            plain.clear();
            value.append(pageKey, i, 3);
            i += 2;
        } else {
            plain += pageKey[i];
        }
    }
    return value + encodeQueryValue(plain);
}

std::string pushPageAddress(const std::string& pageKey) {
    return AppConfig::PORTAL_LOGIN_URL() + "/message/" + AppConfig::BUILTIN_HOSPITAL_CD() +
           "?nameKey=" + pushPageKeyValue(pageKey);
}

}  // namespace app
