/*
 * Maps C-style one-shot crypto calls onto OpenSSL, with each call independent and no state kept
 * between them. Arguments are checked first, among them lengths that must fit the int parameters
 * OpenSSL takes. CCCrypt works in a buffer of its own and copies to the caller only on success.
 */
#include "platform/security/CommonCrypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The key length alone picks the AES variant; a length other than 16, 24 or 32 gives null, which
// CCCrypt reports as a parameter error.
const EVP_CIPHER* aesCipher(size_t keyLength, bool ecb) {
    switch (keyLength) {
        case kCCKeySizeAES128: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
        case kCCKeySizeAES192: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
        case kCCKeySizeAES256: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
        default: return nullptr;
    }
}

}  // namespace

CCCryptorStatus CCCrypt(CCOperation op, CCAlgorithm alg, CCOptions options, const void* key, size_t keyLength,
                        const void* iv, const void* dataIn, size_t dataInLength, void* dataOut,
                        size_t dataOutAvailable, size_t* dataOutMoved) {
    // Cleared first, so a failure reports 0 bytes, except kCCBufferTooSmall, which reports the
    // size needed.
    if (dataOutMoved) *dataOutMoved = 0;
    if (alg != kCCAlgorithmAES || (op != kCCEncrypt && op != kCCDecrypt) || !key) return kCCParamError;
    if ((dataInLength > 0 && !dataIn) || dataInLength > INT_MAX - 32) return kCCParamError;
    const bool pad = (options & kCCOptionPKCS7Padding) != 0;
    const EVP_CIPHER* cipher = aesCipher(keyLength, (options & kCCOptionECBMode) != 0);
    if (!cipher) return kCCParamError;
    // Without padding AES can only take whole 16-byte blocks, in either direction.
    if (!pad && dataInLength % kCCBlockSizeAES128 != 0) return kCCAlignmentError;

    // Padding adds 1 to 16 bytes: 20 bytes of input need 20 + 12 = 32, and 16 need 16 + 16 = 32, a
    // whole extra block. Decryption asks for room for the full input, though removing the padding
    // yields less.
    size_t needed = dataInLength + ((op == kCCEncrypt && pad) ? kCCBlockSizeAES128 - dataInLength % 16 : 0);
    if (op == kCCDecrypt && pad && dataInLength % kCCBlockSizeAES128 != 0) return kCCAlignmentError;
    if (!dataOut || dataOutAvailable < needed) {
        if (dataOutMoved) *dataOutMoved = needed;
        return kCCBufferTooSmall;
    }
    uint8_t zeroIv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return kCCMemoryFailure;
    CCCryptorStatus status = kCCSuccess;
    // The spare block is there because an OpenSSL update may write up to one block more than its
    // input. Since dataOut is untouched until the end, it may overlap dataIn.
    std::vector<uint8_t> out(needed + kCCBlockSizeAES128);
    int len = 0, total = 0;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, static_cast<const uint8_t*>(key),
                          iv ? static_cast<const uint8_t*>(iv) : zeroIv, op == kCCEncrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) != 1) {
        status = kCCParamError;
    } else if (EVP_CipherUpdate(ctx, out.data(), &len, static_cast<const uint8_t*>(dataIn),
                                static_cast<int>(dataInLength)) != 1) {
        status = kCCDecodeError;
    } else {
        total = len;
        // On decryption with padding, this is where bad padding shows up, for instance after a
        // wrong key. The second output goes right behind the first.
        if (EVP_CipherFinal_ex(ctx, out.data() + total, &len) != 1) {
            status = kCCDecodeError;
        } else {
            total += len;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    if (status != kCCSuccess) return status;
    std::memcpy(dataOut, out.data(), static_cast<size_t>(total));
    if (dataOutMoved) *dataOutMoved = static_cast<size_t>(total);
    return kCCSuccess;
}

// No buffer size is passed, so md must have room for 20 bytes.
unsigned char* CC_SHA1(const void* data, uint32_t length, unsigned char* md) {
    EVP_Digest(data, length, md, nullptr, EVP_sha1(), nullptr);
    return md;
}

// As with CC_SHA1, but md needs 32 bytes.
unsigned char* CC_SHA256(const void* data, uint32_t length, unsigned char* md) {
    EVP_Digest(data, length, md, nullptr, EVP_sha256(), nullptr);
    return md;
}

void CCHmac(CCHmacAlgorithm algorithm, const void* key, size_t keyLength, const void* data, size_t dataLength,
            void* macOut) {
    const EVP_MD* md = algorithm == kCCHmacAlgSHA1 ? EVP_sha1() : algorithm == kCCHmacAlgSHA256 ? EVP_sha256() : nullptr;
    if (!md || !macOut || keyLength > INT_MAX) return;
    // Stands in for a null key or data so that OpenSSL gets a real pointer; a null must therefore
    // come with length 0.
    static const uint8_t empty = 0;
    unsigned int len = 0;
    HMAC(md, key ? key : &empty, static_cast<int>(keyLength), data ? static_cast<const uint8_t*>(data) : &empty,
         dataLength, static_cast<uint8_t*>(macOut), &len);
}

int CCKeyDerivationPBKDF(CCPBKDFAlgorithm algorithm, const char* password, size_t passwordLength,
                         const uint8_t* salt, size_t saltLength, CCPseudoRandomAlgorithm prf, unsigned rounds,
                         uint8_t* derivedKey, size_t derivedKeyLength) {
    const EVP_MD* md = prf == kCCPRFHmacAlgSHA1 ? EVP_sha1() : prf == kCCPRFHmacAlgSHA256 ? EVP_sha256() : nullptr;
    if (algorithm != kCCPBKDF2 || !md || rounds == 0 || !derivedKey || derivedKeyLength == 0 ||
        passwordLength > INT_MAX || saltLength > INT_MAX || derivedKeyLength > INT_MAX || rounds > INT_MAX) {
        return kCCParamError;
    }
    static const uint8_t empty = 0;
    // OpenSSL returns 1 for success, which is turned into the 0 that callers expect.
    return PKCS5_PBKDF2_HMAC(password ? password : reinterpret_cast<const char*>(&empty),
                             static_cast<int>(passwordLength), salt ? salt : &empty, static_cast<int>(saltLength),
                             static_cast<int>(rounds), md, static_cast<int>(derivedKeyLength), derivedKey) == 1
               ? 0
               : kCCParamError;
}

}  // namespace platform
