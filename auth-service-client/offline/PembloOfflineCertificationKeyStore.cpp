/*
 * Forwards each key operation to a fidoasm CSKeyManager made for that one call, so the object
 * holds no state of its own; names and data pass through unchanged, and a name is not digested
 * here.
 */
#include "auth-service-client/offline/PembloOfflineCertificationKeyStore.h"

#include "fido-authenticator/securestore/CSKeyManager.h"

namespace pemblo {

using fidoasm::CSKeyManager;

bool PembloOfflineCertificationKeyStore::isDataExist(const Bytes& name) { return CSKeyManager().isDataExist(name); }

std::optional<Bytes> PembloOfflineCertificationKeyStore::generateKey(const Bytes& name) {
    return CSKeyManager().generateKey(name);
}

bool PembloOfflineCertificationKeyStore::removeData(const Bytes& name) { return CSKeyManager().removeData(name); }

std::optional<Bytes> PembloOfflineCertificationKeyStore::signData(const Bytes& name, const Bytes& data) {
    return CSKeyManager().signData(name, data);
}

}  // namespace pemblo
