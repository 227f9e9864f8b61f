#pragma once
#include <string>

namespace app {

// The portal's message page of a push: PORTAL_LOGIN_URL + "/message/" + the built-in
// hospital code + "?nameKey=" + the key as pushPageKeyValue gives it.
std::string pushPageAddress(const std::string& pageKey);

// The page key as the address carries it: printable ASCII goes as it came, "&", "=", "+"
// and "#" included, and so do "%XX" escapes (a key is never encoded twice); blanks, control
// characters, non-ASCII bytes, the characters no URL carries, a "%" that starts no escape and
// a second "#" are percent-encoded, so the address always parses.
std::string pushPageKeyValue(const std::string& pageKey);

// Percent-encoding for one query value: ASCII letters, digits and "-._~!$'()*,;:@/?" stay.
std::string encodeQueryValue(const std::string& value);

}  // namespace app
