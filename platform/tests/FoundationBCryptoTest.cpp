#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"

using platform::Bytes;
using platform::bytesOf;
using platform::hexEncode;
namespace crypto = platform::crypto;

namespace {
Bytes hex(std::string_view text) { return *platform::hexDecode(text); }
}  // namespace

TEST(FoundationBCrypto, DigestsAndMacsMatchPublishedVectors) {
    EXPECT_EQ(hexEncode(crypto::sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(crypto::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexEncode(crypto::sha1(bytesOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // RFC 4231 test case 1 and RFC 2202 test case 1.
    Bytes key(20, 0x0b);
    EXPECT_EQ(hexEncode(crypto::hmacSha256(key, bytesOf("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hexEncode(crypto::hmacSha1(key, bytesOf("Hi There"))), "b617318655057264e28bc0b6fb378c8ef146be00");
    // RFC 4231 test case 2: a key shorter than the block, and an empty key is legal.
    EXPECT_EQ(hexEncode(crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(crypto::hmacSha256({}, {}).size(), 32u);
}

TEST(FoundationBCrypto, Pbkdf2Sha256MatchesKnownVectors) {
    struct Case { const char* password; const char* salt; uint32_t iterations; size_t length; const char* expected; };
    for (const Case& c : {
             Case{"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
             Case{"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
             // RFC 7914 section 11: a 64-byte output spans two blocks.
             Case{"passwd", "salt", 1, 64,
                  "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
         }) {
        EXPECT_EQ(hexEncode(crypto::pbkdf2Sha256(bytesOf(c.password), bytesOf(c.salt), c.iterations, c.length)),
                  c.expected)
            << c.password << " " << c.iterations;
    }
    EXPECT_TRUE(crypto::pbkdf2Sha256(bytesOf("p"), bytesOf("s"), 0, 32).empty());
}

TEST(FoundationBCrypto, Pbkdf2Sha1MatchesRfc6070) {
    EXPECT_EQ(hexEncode(crypto::pbkdf2Sha1(bytesOf("password"), bytesOf("salt"), 1, 20)),
              "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(hexEncode(crypto::pbkdf2Sha1(bytesOf("password"), bytesOf("salt"), 4096, 20)),
              "4b007901b765489abead49d926f721d065a429c1");
    // Longer than one SHA-1 block of output (20 bytes): the second block continues the first.
    EXPECT_EQ(hexEncode(crypto::pbkdf2Sha1(bytesOf("passwordPASSWORDpassword"),
                                           bytesOf("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096, 25)),
              "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    EXPECT_TRUE(crypto::pbkdf2Sha1(bytesOf("p"), bytesOf("s"), 1, 0).empty());
}

TEST(FoundationBCrypto, AesEcbBlocksMatchNistVectors) {
    // SP 800-38A F.1.5: AES-256, two blocks enciphered each on its own.
    Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    auto out = crypto::aesEcbEncryptBlocks(key, hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"));
    ASSERT_TRUE(out);
    EXPECT_EQ(hexEncode(*out), "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870");
    EXPECT_FALSE(crypto::aesEcbEncryptBlocks(key, Bytes(15, 0)));    // not whole blocks
    EXPECT_FALSE(crypto::aesEcbEncryptBlocks(Bytes(20, 0), Bytes(16, 0)));  // no such key size
    EXPECT_EQ(crypto::aesEcbEncryptBlocks(key, {}), Bytes{});
}

TEST(FoundationBCrypto, AesCbcWithPkcs7) {
    // NIST SP 800-38A F.2.1 and F.2.5 (first block); PKCS#7 then adds one full padding block.
    Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
    struct Case { const char* key; const char* firstBlock; };
    for (const Case& c : {Case{"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d"},
                          Case{"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                               "f58c4c04d6e5f1ba779eabfb5f7bfbd6"}}) {
        auto cipher = crypto::aesCbcEncrypt(hex(c.key), iv, plain);
        ASSERT_TRUE(cipher);
        ASSERT_EQ(cipher->size(), 32u);
        EXPECT_EQ(hexEncode(Bytes(cipher->begin(), cipher->begin() + 16)), c.firstBlock);
        EXPECT_EQ(crypto::aesCbcDecrypt(hex(c.key), iv, *cipher), plain);
    }
    Bytes key(16, 7);
    for (size_t length : {0u, 1u, 15u, 17u, 100u}) {
        Bytes text(length, 'x');
        auto cipher = crypto::aesCbcEncrypt(key, iv, text);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), (length / 16 + 1) * 16);
        EXPECT_EQ(crypto::aesCbcDecrypt(key, iv, *cipher), text);
    }
    auto cipher = *crypto::aesCbcEncrypt(key, iv, bytesOf("attack at dawn"));
    EXPECT_FALSE(crypto::aesCbcDecrypt(Bytes(16, 8), iv, cipher).has_value()) << "wrong key gives bad padding";
    EXPECT_FALSE(crypto::aesCbcDecrypt(key, iv, Bytes(cipher.begin(), cipher.end() - 1)).has_value());
    EXPECT_FALSE(crypto::aesCbcDecrypt(key, iv, {}).has_value());
    EXPECT_FALSE(crypto::aesCbcEncrypt(Bytes(15, 1), iv, plain).has_value());
    EXPECT_FALSE(crypto::aesCbcEncrypt(key, Bytes(8, 0), plain).has_value());
}

TEST(FoundationBCrypto, RandomHookAndConstantTimeCompare) {
    Bytes a = crypto::randomBytes(32), b = crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    crypto::setRandomHookForTesting([](size_t n) { return Bytes(n, 0xAB); });
    EXPECT_EQ(crypto::randomBytes(3), Bytes(3, 0xAB));
    crypto::setRandomHookForTesting(nullptr);
    EXPECT_NE(crypto::randomBytes(16), Bytes(16, 0xAB));

    EXPECT_TRUE(crypto::constantTimeEquals(bytesOf("abc"), bytesOf("abc")));
    EXPECT_TRUE(crypto::constantTimeEquals({}, {}));
    EXPECT_FALSE(crypto::constantTimeEquals(bytesOf("abc"), bytesOf("abd")));
    EXPECT_FALSE(crypto::constantTimeEquals(bytesOf("abc"), bytesOf("abcd")));
}

TEST(FoundationBCrypto, EcdsaP256SignVerifyAndKeyForms) {
    auto key = crypto::EcKeyPair::generate();
    ASSERT_TRUE(key);
    Bytes pub = key->publicKeyRaw();
    ASSERT_EQ(pub.size(), 65u);
    EXPECT_EQ(pub[0], 0x04);
    Bytes digest = crypto::sha256(bytesOf("challenge"));
    auto sig = key->signDigestDer(digest);
    ASSERT_TRUE(sig);
    EXPECT_EQ((*sig)[0], 0x30);
    EXPECT_TRUE(crypto::EcKeyPair::verifyDigestDer(pub, digest, *sig));
    Bytes otherDigest = crypto::sha256(bytesOf("challengf"));
    EXPECT_FALSE(crypto::EcKeyPair::verifyDigestDer(pub, otherDigest, *sig));
    Bytes badSig = *sig;
    badSig.back() ^= 1;
    EXPECT_FALSE(crypto::EcKeyPair::verifyDigestDer(pub, digest, badSig));
    Bytes offCurve = pub;
    offCurve[64] ^= 1;
    EXPECT_FALSE(crypto::EcKeyPair::verifyDigestDer(offCurve, digest, *sig));

    // Every stored form gives back the same key.
    auto fromDer = crypto::EcKeyPair::fromPrivateDer(key->privateDer());
    auto fromPem = crypto::EcKeyPair::fromPrivatePem(key->privatePem());
    auto fromScalar = crypto::EcKeyPair::fromPrivateScalar(key->privateScalar());
    ASSERT_TRUE(fromDer && fromPem && fromScalar);
    EXPECT_EQ(fromDer->publicKeyRaw(), pub);
    EXPECT_EQ(fromPem->publicKeyRaw(), pub);
    EXPECT_EQ(fromScalar->publicKeyRaw(), pub);
    EXPECT_TRUE(crypto::EcKeyPair::verifyDigestDer(pub, digest, *fromScalar->signDigestDer(digest)));
    EXPECT_EQ(key->privatePem().rfind("-----BEGIN EC PRIVATE KEY-----", 0), 0u);
    EXPECT_FALSE(key->publicKeyDer().empty());

    // The scalar 1 has the curve's generator as public point.
    auto one = crypto::EcKeyPair::fromPrivateScalar(Bytes{1});
    ASSERT_TRUE(one);
    EXPECT_EQ(hexEncode(one->publicKeyRaw()),
              "04" "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
              "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    EXPECT_FALSE(crypto::EcKeyPair::fromPrivateScalar(Bytes(32, 0)));
    EXPECT_FALSE(crypto::EcKeyPair::fromPrivateScalar(Bytes(32, 0xFF)));
    EXPECT_FALSE(crypto::EcKeyPair::fromPrivateDer(bytesOf("not a key")));
    EXPECT_FALSE(crypto::EcKeyPair::fromPrivatePem(""));
}

// One key signing again and again, from several threads at once: every signature is its
// own (a fresh nonce each time) and verifies.
TEST(FoundationBCrypto, EcdsaSignaturesOfOneKeyFromSeveralThreadsAllVerify) {
    auto key = crypto::EcKeyPair::generate();
    auto other = crypto::EcKeyPair::generate();
    ASSERT_TRUE(key && other);
    EXPECT_NE(key->publicKeyRaw(), other->publicKeyRaw());
    const Bytes pub = key->publicKeyRaw();
    const Bytes digest = crypto::sha256(bytesOf("challenge"));
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::vector<Bytes>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (auto signature = key->signDigestDer(digest)) made[static_cast<size_t>(t)].push_back(*signature);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<Bytes> distinct;
    for (const auto& signatures : made) {
        EXPECT_EQ(signatures.size(), size_t{kEach});
        for (const Bytes& signature : signatures) {
            EXPECT_TRUE(crypto::EcKeyPair::verifyDigestDer(pub, digest, signature));
            distinct.insert(signature);
        }
    }
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
    EXPECT_FALSE(key->signDigestDer(Bytes{}));
    EXPECT_TRUE(crypto::EcKeyPair::verifyDigestDer(pub, digest, *key->signDigestDer(digest)));
}

TEST(FoundationBCrypto, RsaRawOperationsAndPkcs1Encryption) {
    auto key = crypto::RsaKey::generate(2048);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->sizeBytes(), 256u);
    EXPECT_TRUE(key->hasPrivateKey());
    EXPECT_EQ(key->publicExponent(), (Bytes{0x01, 0x00, 0x01}));

    // Raw operations are inverse to each other and keep leading zero bytes.
    Bytes message(256, 0);
    message[200] = 0x42;
    message[255] = 0x07;
    auto encrypted = key->publicRaw(message);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 256u);
    EXPECT_EQ(key->privateRaw(*encrypted), message);
    auto signature = key->privateRaw(message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(key->publicRaw(*signature), message);
    // Wrong width, or a number not below the modulus, is refused.
    EXPECT_FALSE(key->publicRaw(Bytes(255, 1)));
    EXPECT_FALSE(key->publicRaw(Bytes(256, 0xFF)));
    Bytes modulus = key->modulus();
    ASSERT_EQ(modulus.size(), 256u);
    EXPECT_FALSE(key->publicRaw(modulus));
    EXPECT_FALSE(key->privateRaw(modulus));
    modulus.back() -= 1;  // odd, so no borrow
    EXPECT_TRUE(key->publicRaw(modulus));
    // A refused input leaves the key usable.
    EXPECT_EQ(key->publicRaw(*signature), message);

    // DER forms round-trip; a public-only key has no private operation.
    auto restored = crypto::RsaKey::fromPrivateDer(key->privateDer());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->privateRaw(*encrypted), message);
    auto pkcs1 = crypto::RsaKey::fromPublicDer(key->publicDerPkcs1());
    auto spki = crypto::RsaKey::fromPublicDer(key->publicDerSpki());
    auto components = crypto::RsaKey::fromPublicComponents(key->modulus(), key->publicExponent());
    ASSERT_TRUE(pkcs1 && spki && components);
    EXPECT_FALSE(pkcs1->hasPrivateKey());
    EXPECT_FALSE(pkcs1->privateRaw(*encrypted));
    EXPECT_TRUE(pkcs1->privateDer().empty());
    EXPECT_EQ(spki->publicRaw(message), encrypted);
    EXPECT_EQ(components->publicRaw(message), encrypted);

    // PEM public key + PKCS#1 v1.5: the private raw operation shows the type-2 padding.
    auto fromPem = crypto::RsaKey::fromPublicPem(key->publicPem());
    ASSERT_TRUE(fromPem);
    auto cipher = fromPem->encryptPkcs1v15(bytesOf("secret"));
    ASSERT_TRUE(cipher);
    auto padded = *key->privateRaw(*cipher);
    EXPECT_EQ(padded[0], 0x00);
    EXPECT_EQ(padded[1], 0x02);
    EXPECT_EQ(padded[256 - 7], 0x00);
    EXPECT_EQ(Bytes(padded.end() - 6, padded.end()), bytesOf("secret"));
    for (size_t i = 2; i < 256 - 7; ++i) EXPECT_NE(padded[i], 0) << i;
    EXPECT_NE(fromPem->encryptPkcs1v15(bytesOf("secret")), cipher) << "padding is random";
    EXPECT_FALSE(fromPem->encryptPkcs1v15(Bytes(246, 1)));
    EXPECT_FALSE(crypto::RsaKey::fromPublicPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

// A key keeps a prepared context per kind of operation; while one caller is inside an
// operation on it, a second caller of the same operation must work on a context of its own.
// Each case runs its operation, and from inside it (the context held) the same operation on
// a second thread: no context may be in use twice at once.
TEST(FoundationBCrypto, AContextHeldByOneCallerIsNeverUsedByAnother) {
    auto ec = crypto::EcKeyPair::generate();
    auto rsa = crypto::RsaKey::generate(1024);
    ASSERT_TRUE(ec && rsa);
    const Bytes digest = crypto::sha256(bytesOf("challenge"));
    Bytes block(rsa->sizeBytes(), 0x31);
    block[0] = 0;
    struct Case {
        const char* name;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"ECDSA signature", [&] { return ec->signDigestDer(digest).has_value(); }},
        {"P-256 key generation", [] { return crypto::EcKeyPair::generate().has_value(); }},
        {"RSA public operation", [&] { return rsa->publicRaw(block).has_value(); }},
        {"RSA private operation", [&] { return rsa->privateRaw(block).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.run());  // the prepared context is made
        std::mutex mutex;
        std::multiset<const void*> inUse;
        bool shared = false;
        bool secondRan = false;
        bool secondOk = false;
        const std::thread::id first = std::this_thread::get_id();
        crypto::setContextUseObserverForTesting([&](const void* context, bool starts) {
            bool startSecond = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!starts) {
                    inUse.erase(inUse.find(context));
                    return;
                }
                if (inUse.count(context) > 0) shared = true;
                inUse.insert(context);
                startSecond = std::this_thread::get_id() == first && !secondRan;
                secondRan = secondRan || startSecond;
            }
            if (startSecond) std::thread([&] { secondOk = c.run(); }).join();
        });
        const bool firstOk = c.run();
        crypto::setContextUseObserverForTesting({});
        EXPECT_TRUE(firstOk && secondOk);
        EXPECT_TRUE(secondRan);
        EXPECT_FALSE(shared) << "a second caller used the context the first one held";
    }
}
