// The keychain file lies in the application's home, where anything may have damaged it. A
// damaged file, sealed or not, leaves a usable keychain: every item read from it can be
// looked up, returned and asked for its key without a fault.
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

#include <openssl/evp.h>

using platform::Bytes;

namespace {

// The file's sealed form (magic, nonce, AES-256-GCM text and tag, magic as additional data),
// so that the JSON inside is reached, not only the seal check.
Bytes seal(const Bytes& key, const Bytes& plain) {
    const Bytes magic = {'V', 'K', 'C', 'H', 1};
    const Bytes nonce(12, 7);
    Bytes out = magic;
    out.insert(out.end(), nonce.begin(), nonce.end());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    Bytes body(plain.size() + 16);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &len, magic.data(), static_cast<int>(magic.size()));
    EVP_EncryptUpdate(ctx, body.data(), &len, plain.data(), static_cast<int>(plain.size()));
    int total = len;
    EVP_EncryptFinal_ex(ctx, body.data() + total, &len);
    total += len;
    body.resize(static_cast<size_t>(total) + 16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, body.data() + total);
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void setUpHome() {
    static const bool done = [] {
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpHome();
    if (size == 0) return 0;
    const Bytes rest(data + 1, data + size);
    // First byte even: the rest is the plain text inside a valid seal; odd: the file as is.
    const auto key = platform::DeviceModel::shared().keychainKey();
    const Bytes file = data[0] % 2 == 0 && key ? seal(*key, rest) : rest;
    const std::string path = platform::Keychain::filePath();
    platform::fs::createDirectory(path.substr(0, path.find_last_of('/')), true);
    fuzzing::require(platform::fs::writeFile(path, file), "the keychain file is written");
    platform::Keychain::reloadForTesting();

    for (auto secClass : {platform::SecClass::GenericPassword, platform::SecClass::Key}) {
        platform::SecAttributes query;
        query.secClass = secClass;
        query.matchLimit = platform::SecMatchLimit::All;
        query.returnData = true;
        query.returnAttributes = true;
        query.returnRef = true;
        std::vector<platform::SecItemResult> results;
        platform::SecItemCopyMatching(query, &results);
        fuzzing::require(results.size() <= platform::Keychain::itemCountForTesting(), "no more results than items");
    }
    platform::Keychain::eraseForTesting();
    return 0;
}
