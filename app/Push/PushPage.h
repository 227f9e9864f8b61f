#pragma once
#include <string>

namespace app {

// The portal's message page of a push: PORTAL_LOGIN_URL + "/message/" + the built-in
// hospital code + "?nameKey=" + the key, percent-encoded as a query value so that a key
// holding "&", "=", "+", "#" or blanks cannot change the address's meaning.
std::string pushPageAddress(const std::string& pageKey);

// Percent-encoding for one query value: ASCII letters, digits and "-._~!$'()*,;:@/?" stay.
std::string encodeQueryValue(const std::string& value);

}  // namespace app
