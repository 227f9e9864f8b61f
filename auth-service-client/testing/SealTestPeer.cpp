/*
 * Plays the server against the client code in tests, and generates key files for it. The peer
 * knows the exponents behind the key table's values, so open can recompute the wrapping key from
 * the request's R and recover the plaintext. The values it returns then feed seal or sealRaw,
 * which derive the reply key by the same hash as the client. keyFileFor and forIdentifier share
 * one secret generator, so a generated file and its peer match. installSealMaterial puts a key
 * file and identifier into the main bundle.
 */
#include "auth-service-client/testing/SealTestPeer.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"

namespace pemblo::testing {

namespace {

// Ties OpenSSL numbers to scope, so the helpers below can nest temporaries without freeing them by
// hand.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

Bn bn(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }
Bn bnNew() { return Bn(BN_new()); }

// Minimal big-endian form; zero gives an empty result.
Bytes unsignedBytes(const BIGNUM* n) {
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// Pads with zeros on the left to a set width, as key file fields and the 32-byte XOR operands
// need.
Bytes fixed(const BIGNUM* n, size_t size) {
    Bytes out(size);
    BN_bn2binpad(n, out.data(), static_cast<int>(size));
    return out;
}

// Has to produce the same bytes as seal_bn_to_signed, because both sides hash this form.
Bytes signedBytes(const BIGNUM* n) {
    Bytes out = unsignedBytes(n);
    if (!out.empty() && out[0] >= 0x80) out.insert(out.begin(), 0);
    return out;
}

Bn modExp(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn r = bnNew();
    BN_mod_exp(r.get(), base, exponent, modulus, ctx.get());
    return r;
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Hex of a number may lack its leading zero; "abc" becomes "0abc", so that it decodes to whole
// bytes.
std::string hexOf(const std::string& text) { return text.size() % 2 ? "0" + text : text; }

// A made-up secret for a position and character of a generated key file.
Bytes madeSecret(size_t position, uint8_t character) {
    Bytes seed = platform::bytesOf("seal-test-secret/" + std::to_string(position) + "/" + std::to_string(character));
    Bytes s = platform::crypto::sha256(seed);
    // 20 bytes with the top bit set make each secret exactly 160 bits long.
    s.resize(20);
    s[0] |= 0x80;
    return s;
}

// The client multiplies table values, which adds their exponents: G^a * G^b = G^(a+b). The sum is
// therefore the exponent behind the client's S.
Bytes sumOfSecrets(const std::vector<Bytes>& secrets) {
    Bn sum = bnNew();
    BN_zero(sum.get());
    for (const auto& s : secrets) BN_add(sum.get(), sum.get(), bn(s).get());
    return unsignedBytes(sum.get());
}

}  // namespace

const SealTestPeer& SealTestPeer::standard() {
    // Loaded once, on first use, and shared afterwards; a missing file throws.
    static const SealTestPeer peer = [] {
        auto text = platform::fs::readTextFile(std::string(VELMORA_AUTH_TEST_DATA) + "/seal-test-secrets.json");
        if (!text) throw std::runtime_error("seal-test-secrets.json is missing");
        auto json = *platform::json::parseObject(*text);
        SealTestPeer p;
        p.identifier = json["identifier"].get<std::string>();
        p.N = *platform::hexDecode(hexOf(json["N"].get<std::string>()));
        p.G = *platform::hexDecode(hexOf(json["G"].get<std::string>()));
        for (const auto& s : json["secrets"]) p.secrets.push_back(*platform::hexDecode(hexOf(s.get<std::string>())));
        return p;
    }();
    return peer;
}

Bytes SealTestPeer::keyFile() const {
    return *platform::fs::readFile(std::string(VELMORA_AUTH_TEST_DATA) + "/seal-test-key.bin");
}

Bytes SealTestPeer::keyFileFor(const std::string& identifier, const std::vector<int>& tags) {
    const SealTestPeer& base = standard();
    Bn n = bn(base.N), g = bn(base.G);
    Bytes file = fixed(n.get(), 128);
    Bytes gBytes = fixed(g.get(), 128);
    file.insert(file.end(), gBytes.begin(), gBytes.end());
    for (size_t i = 0; i < identifier.size(); ++i) {
        auto c = static_cast<uint8_t>(identifier[i]);
        // Positions beyond the end of tags fall back to the regular rule, the one
        // seal_read_key_table uses: "abcde" gets 11, 12, 13, 14, 21. Overriding tags gives files
        // in which the lookup fails.
        int tag = i < tags.size() ? tags[i] : static_cast<int>(11 + 10 * (i / 4) + (i % 4));
        Bytes value = fixed(modExp(g.get(), bn(madeSecret(i, c)).get(), n.get()).get(), 128);
        file.push_back(static_cast<uint8_t>(tag));
        file.push_back(c);
        file.insert(file.end(), value.begin(), value.end());
    }
    return file;
}

SealTestPeer SealTestPeer::forIdentifier(const std::string& identifier) {
    // N and G stay those of the standard peer, as in keyFileFor; only the identifier and its
    // secrets change.
    SealTestPeer p = standard();
    p.identifier = identifier;
    p.secrets.clear();
    for (size_t i = 0; i < identifier.size(); ++i) p.secrets.push_back(madeSecret(i, static_cast<uint8_t>(identifier[i])));
    return p;
}

std::optional<SealTestPeer::Opened> SealTestPeer::open(const std::string& base64) const {
    auto raw = platform::base64Decode(base64);
    if (!raw || raw->size() < 4 || (*raw)[0] != 0x10 || (*raw)[1] != 0x02) return std::nullopt;
    const Bytes& m = *raw;
    size_t at = 2;
    size_t lr = m[at++];
    // The extra byte is the length of W, read next. The check for W likewise reserves the two
    // bytes after it.
    if (at + lr + 1 > m.size()) return std::nullopt;
    Bytes R(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + lr));
    at += lr;
    size_t lw = m[at++];
    if (at + lw + 2 > m.size()) return std::nullopt;
    Bytes W(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + lw));
    at += lw;
    if (m[at] != 0x01 || m[at + 1] != 0x00) return std::nullopt;
    at += 2;
    Bytes payload(m.begin() + static_cast<long>(at), m.end());

    Bn n = bn(N);
    // R^sum equals the client's S^x, since both are G^(x * sum) mod N.
    Bn t = modExp(bn(R).get(), bn(sumOfSecrets(secrets)).get(), n.get());
    Bytes K = platform::crypto::sha256(signedBytes(t.get()));
    // k = W xor K, as numbers.
    Bytes w32 = fixed(bn(W).get(), 32), k32(32);
    for (size_t i = 0; i < 32; ++i) k32[i] = static_cast<uint8_t>(w32[i] ^ K[i]);
    Bytes kb = signedBytes(bn(k32).get());
    // The client sets the top bit of k, so a correctly unwrapped key has a sign byte and 33 bytes
    // in all.
    if (kb.size() != 33) return std::nullopt;
    auto plain = platform::crypto::aesCbcDecrypt(Bytes(kb.begin(), kb.begin() + 16), Bytes(kb.begin() + 16, kb.begin() + 32),
                                                 payload);
    if (!plain) return std::nullopt;
    // R and W are returned as received and K in signed form, ready for the reply hash.
    return Opened{platform::textOf(*plain), R, W, signedBytes(bn(K).get())};
}

std::string SealTestPeer::sealRaw(const Opened& request, const Bytes& plaintext, uint8_t type, uint8_t version) const {
    Bytes bRaw(20);
    RAND_bytes(bRaw.data(), static_cast<int>(bRaw.size()));
    bRaw[0] |= 0x80;
    Bn n = bn(N), b = bn(bRaw);
    // B is sent and hashed in this same unsigned form, because the client hashes the received
    // bytes unchanged.
    Bytes B = unsignedBytes(modExp(bn(G).get(), b.get(), n.get()).get());
    // R^b equals the client's B^x, so both sides reach the same Z.
    Bytes Z = signedBytes(modExp(bn(request.R).get(), b.get(), n.get()).get());
    Bytes id = platform::bytesOf(identifier);
    // The order must match the one in seal_handle_exchange_res_msg.
    Bytes digest = platform::crypto::sha256(concat({&id, &request.R, &request.W, &B, &request.K, &Z}));
    auto cipher = *platform::crypto::aesCbcEncrypt(Bytes(digest.begin(), digest.begin() + 16),
                                                   Bytes(digest.begin() + 16, digest.end()), plaintext);
    Bytes message;
    message.reserve(3 + B.size() + cipher.size());
    message.push_back(type);
    message.push_back(version);
    message.push_back(static_cast<uint8_t>(B.size()));
    message.insert(message.end(), B.begin(), B.end());
    message.insert(message.end(), cipher.begin(), cipher.end());
    return platform::base64Encode(message);
}

std::string SealTestPeer::seal(const Opened& request, const std::string& reply) const {
    // The client accepts a reply only if its plaintext starts with the identifier, and strips it.
    return sealRaw(request, platform::bytesOf(identifier + reply));
}

void installSealMaterial(const std::string& bundlePath, const std::string& identifier, const Bytes& keyFile) {
    // The file name and info key must equal the constants in SealObjWrapper.h, with name and type
    // joined by a dot.
    platform::fs::writeFileAtomic(platform::fs::joinPath(bundlePath, "vantrell-pemblo-s1.bin"), keyFile);
    auto& bundle = platform::Bundle::main();
    bundle.setResourcePath(bundlePath);
    bundle.setInfoValue("vantrell_pemblo_s1_id", identifier);
}

}  // namespace pemblo::testing
