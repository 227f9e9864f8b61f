/*
 * Computes a one-time code from a seed text and the wall-clock minute. getPasswordWithSeed spells
 * the seed as a hex key and the minute count as 16 hex digits; generateTOTP takes their HMAC-SHA1,
 * writes it as base64 and cuts a decimal number from that text. No state is kept, so the same
 * seed, offset and minute give the same code.
 */
#include "auth-service-client/codes/TimeBasedOTP.h"

#include <cstdio>
#include <cstdlib>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"

namespace pemblo {

namespace {

// Texts enter the HMAC as C strings: up to their first zero byte.
Bytes cBytes(const std::string& text) {
    size_t end = text.find('\0');
    return platform::bytesOf(std::string_view(text).substr(0, end == std::string::npos ? text.size() : end));
}

}  // namespace

std::string PembloTimeBasedOTP::keyText(const std::string& seed) {
    std::string out;
    char buf[3];
    for (unsigned char b : seed) {
        std::snprintf(buf, sizeof buf, "%02x", b >> 4);
        out += buf;
        std::snprintf(buf, sizeof buf, "%02x", b & 0x0F);
        out += buf;
    }
    return out;
}

std::string PembloTimeBasedOTP::timeText(int64_t limitTime) {
    // The wall clock in milliseconds is seconds x 1000 + microseconds / 1000.
    int64_t steps = platform::Clock::current().wallMs() / 60000;
    // With 60 minutes since 1970 and limitTime 1 the sum is 61, giving "000000000000003D". A
    // negative sum wraps to a large unsigned value and fills all 16 digits.
    uint64_t t = static_cast<uint64_t>(limitTime + steps);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(t));
    std::string text = buf;
    if (text.size() < 16) text.insert(0, 16 - text.size(), '0');
    return text;
}

std::string PembloTimeBasedOTP::getPasswordWithSeed(const std::string& seed, int64_t limitTime) {
    return generateTOTP(keyText(seed), timeText(limitTime), "8", "HmacSHA1");
}

std::string PembloTimeBasedOTP::generateTOTP(const std::string& key, std::string time, const std::string& returnDigits,
                                            const std::string& /*crypto*/) {
    static const uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    long digits = std::strtol(returnDigits.c_str(), nullptr, 10);
    // The upper limit also keeps the index inside kPowers, whose last entry is 10 to the 8th.
    if (digits < 1 || digits > 8) return "";
    if (time.size() < 16) time.insert(0, 16 - time.size(), '0');
    // The offset and the number are read from the base64 text of the HMAC, not from its bytes:
    // the peer does the same.
    std::string mac = hmacsha1(time, key);
    const auto* b = reinterpret_cast<const unsigned char*>(mac.data());
    // The low four bits of the eighth character choose where to read, so o is at most 15 and o + 3
    // at most 18, inside the 28 characters that base64 makes of a 20-byte HMAC.
    size_t o = b[7] & 0x0F;
    uint32_t v = (static_cast<uint32_t>(b[o] & 0x7F) << 24) | (static_cast<uint32_t>(b[o + 1]) << 16) |
                 (static_cast<uint32_t>(b[o + 2]) << 8) | static_cast<uint32_t>(b[o + 3]);
    // Four characters "AAAA" give 0x41414141, or 1094795585, and eight digits keep 94795585; a
    // shorter remainder is filled with leading zeros.
    std::string code = std::to_string(v % kPowers[digits]);
    if (code.size() < static_cast<size_t>(digits)) code.insert(0, static_cast<size_t>(digits) - code.size(), '0');
    return code;
}

std::string PembloTimeBasedOTP::hmacsha1(const std::string& message, const std::string& secret) {
    return platform::base64Encode(hmac_sha("HmacSHA1", secret, message));
}

Bytes PembloTimeBasedOTP::hmac_sha(const std::string& /*crypto*/, const std::string& keybytes,
                                   const std::string& text) {
    return platform::crypto::hmacSha1(cBytes(keybytes), cBytes(text));
}

Bytes PembloTimeBasedOTP::hexStr2Bytes(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

}  // namespace pemblo
