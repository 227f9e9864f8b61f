#pragma once
// Inside the keychain only: how its snapshot and its journal's records are sealed.
#include <optional>

#include "platform/foundation/Base64.h"

namespace platform::keychain {

extern const Bytes kMagic;
// A journal record is sealed under its own head, so that neither kind passes for the other.
extern const Bytes kRecordMagic;

// AES-256-GCM under a 32-byte key: `magic`, a fresh nonce, the cipher text and the tag, the
// magic authenticated too. None when the key is not 32 bytes or sealing fails.
std::optional<Bytes> seal(const Bytes& key, const Bytes& plain, const Bytes& magic = kMagic);
// The plain text of what seal() made under the same key and magic; none for anything else.
std::optional<Bytes> unseal(const Bytes& key, const Bytes& sealed, const Bytes& magic = kMagic);

}  // namespace platform::keychain
