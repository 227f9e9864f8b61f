#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"

namespace pemblo::testing {

using platform::Bytes;

// The server's side of the sealed channel, over the test key material of
// testing/data/seal-test-secrets.json (a 1024-bit prime N, G and one secret per identifier
// character, each record holding G^secret mod N).
class SealTestPeer {
public:
    // The stored test material.
    static const SealTestPeer& standard();

    std::string identifier;
    Bytes N, G;                      // unsigned big-endian
    std::vector<Bytes> secrets;      // one per identifier character

    // What the server learns from an opened request, to seal its reply with.
    struct Opened {
        std::string plaintext;
        Bytes R, W, K;  // signed big-endian, as the client hashes them
    };

    // A key file for any identifier: N, G, then records whose values are G^s mod N with
    // made-up secrets (deterministic per position and character). `tags` overrides the
    // position tags written, in order; empty means the right ones.
    static Bytes keyFileFor(const std::string& identifier, const std::vector<int>& tags = {});
    // The peer matching keyFileFor(identifier).
    static SealTestPeer forIdentifier(const std::string& identifier);

    // The stored key file for `identifier`.
    Bytes keyFile() const;
    // Opens a sealed request text; none when it does not open.
    std::optional<Opened> open(const std::string& base64) const;
    // Seals the reply text for an opened request: 0x11 0x02 LB B payload, as base64.
    std::string seal(const Opened& request, const std::string& reply) const;
    // The same with the reply's plaintext given whole (identifier included) and a chosen
    // first byte pair, for malformed replies.
    std::string sealRaw(const Opened& request, const Bytes& plaintext, uint8_t type = 0x11, uint8_t version = 0x02) const;
};

// Writes the key file and the identifier where SealObjWrapper looks for them: the main
// bundle's resource folder and its info dictionary.
void installSealMaterial(const std::string& bundlePath, const std::string& identifier, const Bytes& keyFile);

}  // namespace pemblo::testing
