#include "auth-service-client/offline/PembloOfflineCertificationKeyStore.h"

#include "auth-service-client/offline/CSKeyManager.h"

namespace pemblo {

bool PembloOfflineCertificationKeyStore::isDataExist(const Bytes& name) { return CSKeyManager().isDataExist(name); }

std::optional<Bytes> PembloOfflineCertificationKeyStore::generateKey(const Bytes& name) {
    return CSKeyManager().generateKey(name);
}

bool PembloOfflineCertificationKeyStore::removeData(const Bytes& name) { return CSKeyManager().removeData(name); }

std::optional<Bytes> PembloOfflineCertificationKeyStore::signData(const Bytes& name, const Bytes& data) {
    return CSKeyManager().signData(name, data);
}

}  // namespace pemblo
