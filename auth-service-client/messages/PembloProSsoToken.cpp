/*
 * Turns an SSO token into JSON and back, under five keys spelled like the members, so
 * fromDictionary accepts what toDictionary writes.
 */
#include "auth-service-client/messages/PembloProSsoToken.h"

namespace pemblo {

std::shared_ptr<PembloProSsoToken> PembloProSsoToken::fromDictionary(const Json& d) {
    if (!d.is_object()) return nullptr;
    auto token = std::make_shared<PembloProSsoToken>();
    struct Field {
        const char* key;
        std::string* target;
    } fields[] = {{"SCOPE", &token->SCOPE},
                  {"EXPIRES_IN", &token->EXPIRES_IN},
                  {"REFRESH_TOKEN", &token->REFRESH_TOKEN},
                  {"ID_TOKEN", &token->ID_TOKEN},
                  {"ACCESS_TOKEN", &token->ACCESS_TOKEN}};
    // One entry that is missing or not a text rejects the whole token: EXPIRES_IN as a JSON number
    // fails, while an empty text passes.
    for (auto& f : fields) {
        auto it = d.find(f.key);
        if (it == d.end() || !it->is_string()) return nullptr;
        *f.target = it->get<std::string>();
    }
    return token;
}

Json PembloProSsoToken::toDictionary() const {
    return Json{{"SCOPE", SCOPE},
                {"EXPIRES_IN", EXPIRES_IN},
                {"REFRESH_TOKEN", REFRESH_TOKEN},
                {"ID_TOKEN", ID_TOKEN},
                {"ACCESS_TOKEN", ACCESS_TOKEN}};
}

}  // namespace pemblo
