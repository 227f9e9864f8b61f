#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth-service-client/certification/CertificationKeyStore.h"

namespace pemblo {

// Tokens of a transaction confirmation in a TLV layout of their own: the kind of user
// verification asked for, and an assertion over a fresh key pair kept under a name derived
// from the running operation (system group, device, user, target authenticators).
class PembloCertificationUtil {
public:
    static constexpr uint16_t kTagOne = 0x2908;
    static constexpr uint16_t kTagVerificationCode = 0x290B;
    static constexpr uint16_t kTagChallenge = 0x290C;
    static constexpr uint16_t kTagCounter = 0x2920;
    static constexpr uint16_t kTagPublicKey = 0x2917;
    static constexpr uint16_t kTagSignature = 0x290E;
    static constexpr uint16_t kTagSignedData = 0x3924;
    static constexpr uint16_t kTagAssertion = 0x3923;

    explicit PembloCertificationUtil(std::shared_ptr<CertificationKeyStore> keys) : keys_(std::move(keys)) {}

    // UTF-8 of the SHA-256 hex digest of systemGroup, deviceId, userId and the target list
    // (as compact JSON) run together.
    Bytes getKeyData() const;
    bool isPublicKeyExist() const;
    // A new pair every call; its 65-byte public key.
    std::optional<Bytes> getPublicKey() const;
    bool removePublicKey() const;
    // 0x290C{0x290B{code}}: code 8 for "uaf-voice", 16 "uaf-face", 512 "uaf-all", else 2.
    std::string confirmationVerifyData() const;
    // 0x3923{0x2908 = 1, 0x3924{0x2908 = 1, 0x290C = challenge, 0x2920 = 1, 0x2917 = key},
    // 0x290E = signature over the whole 0x3924 item}. None when the context identifier is
    // too short, or when no key or no signature could be made.
    std::optional<std::string> generateAssertion() const;

    static Bytes TLVBuilder(const Bytes& value, uint16_t tag);
    static std::string encode(const Bytes& data);
    static Bytes Base64URLencodetoNSData(const std::string& text);
    static Bytes sha256(const Bytes& data);

private:
    std::shared_ptr<CertificationKeyStore> keys_;
};

}  // namespace pemblo
