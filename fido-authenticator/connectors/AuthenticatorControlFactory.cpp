#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"

#include <atomic>

#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "fido-authenticator/connectors/DeviceAuthenticatorConnector.h"
#include "fido-authenticator/connectors/EngineAuthenticatorConnector.h"
#include "fido-authenticator/connectors/OtpAuthenticatorConnector.h"
#include "fido-authenticator/connectors/PinCodeAuthenticatorConnector.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UserDefaults.h"

namespace fidoasm {

namespace {

// Atomic because the switch may be set on one thread while another makes a connector. It starts
// off, and then an index whose connector cannot be made yields nullptr.
std::atomic<bool>& makeAll() {
    static std::atomic<bool> all{false};
    return all;
}

const char* const kCounterType = "NSNumber";

}  // namespace

void ZOR_FIDO_AuthenticatorControlFactory::setMakeAllForTesting(bool all) { makeAll().store(all); }

std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> ZOR_FIDO_AuthenticatorControlFactory::createAuthenticator(
    int32_t index) {
    // Also protects connectorMetadata below, whose lookup throws for an index outside the table.
    if (index < 0 || index >= getAuthenticatorCount()) return nullptr;
    std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> connector;
    switch (index) {
        case 0: connector = ZOR_FIDO_DeviceAuthenticatorConnector::create(); break;
        case 1: connector = ZOR_FIDO_FaceAuthenticatorConnector::create(); break;
        case 2: connector = ZOR_FIDO_VoiceAuthenticatorConnector::create(); break;
        case 3: connector = ZOR_FIDO_FaceVoiceAuthenticatorConnector::create(); break;
        case 4: connector = std::make_shared<ZOR_FIDO_PinCodeAuthenticatorConnector>(); break;
        case 5: connector = ZOR_FIDO_FaceVeskAuthenticatorConnector::create(); break;
        case 6: connector = ZOR_FIDO_DeviceFaceAuthenticatorConnector::create(); break;
        case 7: connector = std::make_shared<ZOR_FIDO_OtpAuthenticatorConnector>(); break;
        default: break;
    }
    // Only the indices that go through a create() can arrive here empty; 4 and 7 are built with
    // make_shared, which never returns null.
    if (!connector && makeAll().load()) {
        connector = std::make_shared<ZOR_FIDO_MetadataConnector>(connectorMetadata(index));
    }
    return connector;
}

// ---- fail counter --------------------------------------------------------------------------

std::optional<std::string> ZOR_FIDO_FailCounter::hash(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Base64URLencodeFromDatatoNSString(platform::crypto::sha256(platform::bytesOf(*text)));
}

std::string ZOR_FIDO_FailCounter::Base64URLencodeFromDatatoNSString(const Bytes& data) {
    return platform::base64UrlEncode(data);
}

int32_t ZOR_FIDO_FailCounter::increaseFailCountWithName(const std::optional<std::string>& name) {
    if (!name) return -1;
    const std::string key = *hash(*name + "failCounter");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // Stays 1 when the entry is absent, cannot be unarchived or holds no integer, so counting
    // restarts there. A stored 2 becomes 3.
    int32_t count = 1;
    if (std::optional<Bytes> stored = defaults.data(key)) {
        std::optional<platform::Json> number = platform::KeyedArchiver::unarchive(*stored, kCounterType);
        if (number && number->is_number_integer()) count = number->get<int32_t>() + 1;
    }
    defaults.setData(key, platform::KeyedArchiver::archivedData(kCounterType, platform::Json(count)));
    defaults.synchronize();
    return count;
}

// True means that no count is left, whether or not there was one; false is returned only without a
// name.
bool ZOR_FIDO_FailCounter::resetFailCountWithName(const std::optional<std::string>& name) {
    if (!name) return false;
    const std::string key = *hash(*name + "failCounter");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    if (defaults.has(key)) {
        defaults.remove(key);
        defaults.synchronize();
    }
    return true;
}

// ---- offline hash entry --------------------------------------------------------------------

std::string OfflineUtil::entryName(const Bytes& appId, const Bytes& keyId) {
    // Key id bytes FB FF encode to "+/8=" and become "-_8="; with AppID "app" the entry is
    // "app-_8=offline-biometrics-hash".
    std::string keyText = platform::base64Encode(keyId);
    for (char& c : keyText) {
        if (c == '/') c = '_';
        else if (c == '+') c = '-';
    }
    return platform::textOf(appId) + keyText + "offline-biometrics-hash";
}

bool OfflineUtil::saveHashForOfflineAuthentication(const std::optional<std::string>& enrolledSetId,
                                                   const Bytes& appId, const Bytes& keyId) {
    // Without a set id the digest is empty but still goes to storeData, whose answer is then the
    // result.
    std::optional<Bytes> digest =
        enrolledSetId ? CSSecureStorage::hash(platform::bytesOf(*enrolledSetId)) : std::nullopt;
    return CSSecureStorage::storeData(entryName(appId, keyId), digest);
}

}  // namespace fidoasm
