#pragma once
#include <string>

namespace app {

// The portal's message page of a push: PORTAL_LOGIN_URL + "/message/" + the built-in
// hospital code + "?nameKey=" + the key as pushPageKeyValue gives it.
std::string pushPageAddress(const std::string& pageKey);

// The page key as the address carries it: a key that arrives encoded (the arrival road's, or
// a push's) goes as it is, its "%XX" escapes kept; everything else is encoded as a query
// value, so that "&", "=", "+", "#", blanks or a lone "%" cannot change the address's meaning.
std::string pushPageKeyValue(const std::string& pageKey);

// Percent-encoding for one query value: ASCII letters, digits and "-._~!$'()*,;:@/?" stay.
std::string encodeQueryValue(const std::string& value);

}  // namespace app
