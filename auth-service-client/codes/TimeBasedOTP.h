#pragma once
#include <cstdint>
#include <string>

#include "platform/foundation/Base64.h"

namespace pemblo {

using platform::Bytes;

// The time-based one-time code of the app-to-app messages: a seed text and the current
// minute (plus an offset) give 8 decimal digits. The peer application computes the same
// code, so every step below is part of the format.
class PembloTimeBasedOTP {
public:
    // The code for the current minute plus limitTime minutes, read from the platform clock.
    static std::string getPasswordWithSeed(const std::string& seed, int64_t limitTime);
    // Each seed byte as "%02x" of its high nibble then of its low nibble ("A" -> "0401").
    static std::string keyText(const std::string& seed);
    // limitTime + the minutes since 1970, upper-case hex left-padded with "0" to 16.
    static std::string timeText(int64_t limitTime);
    // The code of returnDigits (1 to 8) digits; "" for another digit count.
    static std::string generateTOTP(const std::string& key, std::string time, const std::string& returnDigits,
                                    const std::string& crypto);
    // Standard base64 of HMAC-SHA1 over the message with the secret text as key.
    static std::string hmacsha1(const std::string& message, const std::string& secret);
    static Bytes hmac_sha(const std::string& crypto, const std::string& keybytes, const std::string& text);
    // Two characters per byte; a last unpaired character is ignored.
    static Bytes hexStr2Bytes(const std::string& hex);
};

// The same code under its other name.
class TimeBasedOTP : public PembloTimeBasedOTP {};

}  // namespace pemblo
