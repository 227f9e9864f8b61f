#include "app/Push/PushPage.h"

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

std::string pushPageAddress(const std::string& pageKey) {
    return AppConfig::PORTAL_LOGIN_URL() + "/message/" + AppConfig::BUILTIN_HOSPITAL_CD() +
           "?nameKey=" + encodeQueryValue(pageKey);
}

}  // namespace app
