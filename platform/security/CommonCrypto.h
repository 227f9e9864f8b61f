#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/PlatformExport.h"

// The one-shot digest, HMAC, key-derivation and AES calls in the platform's own shapes (caller
// buffers, byte counts, status codes), over OpenSSL.
namespace platform {

using CCCryptorStatus = int32_t;
inline constexpr CCCryptorStatus kCCSuccess = 0;
inline constexpr CCCryptorStatus kCCParamError = -4300;
inline constexpr CCCryptorStatus kCCBufferTooSmall = -4301;
inline constexpr CCCryptorStatus kCCMemoryFailure = -4302;
inline constexpr CCCryptorStatus kCCAlignmentError = -4303;
inline constexpr CCCryptorStatus kCCDecodeError = -4304;
inline constexpr CCCryptorStatus kCCUnimplemented = -4305;

using CCOperation = uint32_t;
inline constexpr CCOperation kCCEncrypt = 0;
inline constexpr CCOperation kCCDecrypt = 1;

using CCAlgorithm = uint32_t;
inline constexpr CCAlgorithm kCCAlgorithmAES = 0;
inline constexpr CCAlgorithm kCCAlgorithmAES128 = 0;  // the block size; the key picks 128/192/256

using CCOptions = uint32_t;
inline constexpr CCOptions kCCOptionPKCS7Padding = 1;
inline constexpr CCOptions kCCOptionECBMode = 2;

inline constexpr size_t kCCKeySizeAES128 = 16;
inline constexpr size_t kCCKeySizeAES192 = 24;
inline constexpr size_t kCCKeySizeAES256 = 32;
inline constexpr size_t kCCBlockSizeAES128 = 16;

// AES in CBC (ECB with kCCOptionECBMode); a null IV is all zeros. On kCCBufferTooSmall
// *dataOutMoved tells the size needed.
PLATFORM_EXPORT
CCCryptorStatus CCCrypt(CCOperation op, CCAlgorithm alg, CCOptions options, const void* key, size_t keyLength,
                        const void* iv, const void* dataIn, size_t dataInLength, void* dataOut,
                        size_t dataOutAvailable, size_t* dataOutMoved);

inline constexpr size_t CC_SHA1_DIGEST_LENGTH = 20;
inline constexpr size_t CC_SHA256_DIGEST_LENGTH = 32;
// Write the digest into md and give md back.
PLATFORM_EXPORT unsigned char* CC_SHA1(const void* data, uint32_t length, unsigned char* md);
PLATFORM_EXPORT unsigned char* CC_SHA256(const void* data, uint32_t length, unsigned char* md);

using CCHmacAlgorithm = uint32_t;
inline constexpr CCHmacAlgorithm kCCHmacAlgSHA1 = 0;
inline constexpr CCHmacAlgorithm kCCHmacAlgSHA256 = 2;
// Writes 20 or 32 bytes; nothing for an unknown algorithm.
PLATFORM_EXPORT
void CCHmac(CCHmacAlgorithm algorithm, const void* key, size_t keyLength, const void* data, size_t dataLength,
            void* macOut);

using CCPBKDFAlgorithm = uint32_t;
inline constexpr CCPBKDFAlgorithm kCCPBKDF2 = 2;
using CCPseudoRandomAlgorithm = uint32_t;
inline constexpr CCPseudoRandomAlgorithm kCCPRFHmacAlgSHA1 = 1;
inline constexpr CCPseudoRandomAlgorithm kCCPRFHmacAlgSHA256 = 3;
// 0 on success, kCCParamError otherwise.
PLATFORM_EXPORT
int CCKeyDerivationPBKDF(CCPBKDFAlgorithm algorithm, const char* password, size_t passwordLength,
                         const uint8_t* salt, size_t saltLength, CCPseudoRandomAlgorithm prf, unsigned rounds,
                         uint8_t* derivedKey, size_t derivedKeyLength);

}  // namespace platform
