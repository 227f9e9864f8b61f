#pragma once
#include "auth-service-client/certification/CertificationKeyStore.h"

namespace pemblo {

// The confirmation assertion's keys in the offline key store: the same named P-256 keys as
// the offline key, no second store.
class PembloOfflineCertificationKeyStore : public CertificationKeyStore {
public:
    bool isDataExist(const Bytes& name) override;
    std::optional<Bytes> generateKey(const Bytes& name) override;
    bool removeData(const Bytes& name) override;
    std::optional<Bytes> signData(const Bytes& name, const Bytes& data) override;
};

}  // namespace pemblo
