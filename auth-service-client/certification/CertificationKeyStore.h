#pragma once
#include <optional>

#include "platform/foundation/Base64.h"

namespace pemblo {

using platform::Bytes;

// The named P-256 keys the confirmation assertion is signed with: the offline key store's
// key operations, seen through the four calls the assertion needs.
class CertificationKeyStore {
public:
    virtual ~CertificationKeyStore() = default;
    virtual bool isDataExist(const Bytes& name) = 0;
    // A new pair under the name, replacing an earlier one; its 65-byte public key.
    virtual std::optional<Bytes> generateKey(const Bytes& name) = 0;
    virtual bool removeData(const Bytes& name) = 0;
    // ECDSA P-256 over SHA-256 of the data, DER.
    virtual std::optional<Bytes> signData(const Bytes& name, const Bytes& data) = 0;
};

}  // namespace pemblo
