#pragma once
#include <memory>
#include <string>

#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// The user's SSO token, as the authentication reply carries it and the token file keeps it.
// All five fields are required texts.
class PembloProSsoToken {
public:
    // None unless every field is present as a text.
    static std::shared_ptr<PembloProSsoToken> fromDictionary(const Json& dictionary);
    Json toDictionary() const;

    std::string SCOPE;
    std::string EXPIRES_IN;  // "yyyyMMddHHmmss" in the device's time zone
    std::string REFRESH_TOKEN;
    std::string ID_TOKEN;
    std::string ACCESS_TOKEN;
};

}  // namespace pemblo
