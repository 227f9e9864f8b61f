/*
 * Checks the one-shot cipher, digest, HMAC and key derivation calls in two ways: CBC output is
 * decrypted again and compared with its input, while the other algorithms are held to published
 * answers. The caller owns every output buffer, so the cipher test also pins down the reported
 * lengths and the status returned for bad sizes, keys and padding. The tests share no state and
 * can run in either order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Base64.h"
#include "platform/security/CommonCrypto.h"

namespace platform {
namespace {

TEST(SecurityCommonCryptoTest, AesCbcOneShotWithCallerBuffer) {
    const Bytes key(32, 0x11);
    const Bytes iv = bytesOf("K7WQ2ZP9RM4XT6VN");
    // The lengths sit on both sides of a block edge, where padding changes: 15 bytes pad to 16,
    // but 16 bytes gain a whole extra block and give 32.
    for (size_t n : {0u, 1u, 15u, 16u, 32u, 33u}) {
        Bytes plain(n, 0x5A);
        // One spare block is the most that padding can add; for 0, 16 and 32 bytes it is used up
        // entirely.
        Bytes cipher(n + kCCBlockSizeAES128);
        size_t moved = 0;
        ASSERT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, key.data(), key.size(), iv.data(),
                          plain.data(), plain.size(), cipher.data(), cipher.size(), &moved),
                  kCCSuccess);
        EXPECT_EQ(moved, (n / 16 + 1) * 16) << n;
        cipher.resize(moved);
        Bytes back(cipher.size() + kCCBlockSizeAES128);
        ASSERT_EQ(CCCrypt(kCCDecrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, key.data(), key.size(), iv.data(),
                          cipher.data(), cipher.size(), back.data(), back.size(), &moved),
                  kCCSuccess);
        back.resize(moved);
        EXPECT_EQ(back, plain) << n;
    }

    // FIPS-197 AES-128 block, ECB without padding.
    auto k = *hexDecode("000102030405060708090a0b0c0d0e0f");
    auto p = *hexDecode("00112233445566778899aabbccddeeff");
    Bytes out(16);
    size_t moved = 0;
    // ECB takes no IV, hence the null, and without padding one block in gives exactly one block
    // out. The 16-byte key selects AES-128.
    ASSERT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, kCCOptionECBMode, k.data(), k.size(), nullptr, p.data(), p.size(),
                      out.data(), out.size(), &moved),
              kCCSuccess);
    EXPECT_EQ(hexEncode(out), "69c4e0d86a7b0430d8cdb78070b4c55a");

    Bytes small(8);
    EXPECT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, key.data(), key.size(), iv.data(), p.data(),
                      p.size(), small.data(), small.size(), &moved),
              kCCBufferTooSmall);
    // Even on failure the needed size is reported: 16 bytes of input plus a full padding block.
    EXPECT_EQ(moved, 32u);
    // With no options this is CBC without padding, so 15 bytes cannot fill a block; the output
    // buffer is large enough, leaving the length as the only cause.
    EXPECT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, 0, key.data(), key.size(), iv.data(), p.data(), 15, out.data(),
                      out.size(), &moved),
              kCCAlignmentError);
    // 20 bytes is no AES key length. The 16-byte output is also too short for the padded result,
    // so the key error must win over the buffer error.
    EXPECT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, key.data(), 20, iv.data(), p.data(),
                      p.size(), out.data(), out.size(), &moved),
              kCCParamError);
    // The wrong key leaves a bad padding.
    Bytes cipher(32);
    ASSERT_EQ(CCCrypt(kCCEncrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, key.data(), key.size(), iv.data(),
                      p.data(), p.size(), cipher.data(), cipher.size(), &moved),
              kCCSuccess);
    Bytes wrongKey(32, 0x22), back(48);
    // A wrong key can by chance yield valid padding; the fixed inputs keep this outcome
    // repeatable.
    EXPECT_EQ(CCCrypt(kCCDecrypt, kCCAlgorithmAES, kCCOptionPKCS7Padding, wrongKey.data(), wrongKey.size(),
                      iv.data(), cipher.data(), cipher.size(), back.data(), back.size(), &moved),
              kCCDecodeError);
}

TEST(SecurityCommonCryptoTest, DigestsHmacAndPbkdf2KnownAnswers) {
    unsigned char md[32];
    CC_SHA256("abc", 3, md);
    EXPECT_EQ(hexEncode(Bytes(md, md + 32)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    CC_SHA1("abc", 3, md);
    // SHA-1 fills only 20 bytes and the rest of the shared buffer still holds the SHA-256 digest,
    // so only the first 20 are compared.
    EXPECT_EQ(hexEncode(Bytes(md, md + 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // RFC 4231 test case 2 and RFC 2202 test case 2.
    std::string key = "Jefe", data = "what do ya want for nothing?";
    CCHmac(kCCHmacAlgSHA256, key.data(), key.size(), data.data(), data.size(), md);
    EXPECT_EQ(hexEncode(Bytes(md, md + 32)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    CCHmac(kCCHmacAlgSHA1, key.data(), key.size(), data.data(), data.size(), md);
    EXPECT_EQ(hexEncode(Bytes(md, md + 20)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

    // RFC 7914 section 11, first 32 bytes.
    std::string password = "passwd";
    Bytes salt = bytesOf("salt");
    Bytes derived(32);
    ASSERT_EQ(CCKeyDerivationPBKDF(kCCPBKDF2, password.data(), password.size(), salt.data(), salt.size(),
                                   kCCPRFHmacAlgSHA256, 1, derived.data(), derived.size()),
              0);
    EXPECT_EQ(hexEncode(derived), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    // Zero rounds must be refused, not treated as one.
    EXPECT_EQ(CCKeyDerivationPBKDF(kCCPBKDF2, password.data(), password.size(), salt.data(), salt.size(),
                                   kCCPRFHmacAlgSHA256, 0, derived.data(), derived.size()),
              kCCParamError);
}

}  // namespace
}  // namespace platform
