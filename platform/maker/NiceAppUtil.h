#pragma once
#include <optional>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// The maker's helper for the card-payment app's link values.
//
// Cipher: AES-256 in CBC mode with PKCS#7 padding and an all-zero 16-byte initialisation
// vector; the key text's UTF-8 bytes, padded with zero bytes to 32 (a longer key is cut
// at 32), are the AES-256 key. The value's UTF-8 bytes are encrypted and the cipher text
// is written as standard base64 with "=" padding. The same value and key always give the
// same text: the caller makes values unique (the card operations append a time stamp).
class PLATFORM_EXPORT NiceAppUtil {
public:
    // None for an empty key.
    static std::optional<std::string> niceAES256EncryptToBase64WithValue(const std::string& value,
                                                                         const std::string& key);
    // The reverse, for the card app's side and for tests; none when the text does not open.
    static std::optional<std::string> niceAES256DecryptFromBase64(const std::string& base64, const std::string& key);
};

}  // namespace platform
