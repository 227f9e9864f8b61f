/*
 * Keeps named values as encrypted files, with the one key for all of them held in the keychain.
 * storeData encrypts first and then writes to a path derived from the entry name; getData takes
 * the same path and decrypts. Both go through runCipher, which fetches the key from getTokenKey,
 * where the first use creates it under a lock. Stored files stay readable only while the key item,
 * its account name and the IV text remain the same.
 */
#include "fido-authenticator/securestore/CSSecureStorage.h"

#include "fido-authenticator/securestore/CSKeyManager.h"

#include <mutex>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/security/CommonCrypto.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

namespace {

const char* const kCSSecureStorageTag = "CSSecureStorage";

// Two first uses at once would each make and save a key; the loser's entries would be lost.
std::mutex& tokenKeyLock() {
    // A static local is built on first use, and the language makes that step thread-safe.
    static std::mutex lock;
    return lock;
}

std::optional<Bytes> runCipher(platform::CCOperation op, const std::optional<Bytes>& input) {
    std::optional<Bytes> key = CSSecureStorage::getTokenKey();
    // AES would also accept 16- or 24-byte keys, so a stored key of another length is refused
    // here.
    if (!key || key->size() != platform::kCCKeySizeAES256) return std::nullopt;
    Bytes iv = platform::bytesOf(CSSecureStorage::ivText());
    // CCCrypt reads a full 16-byte block from this pointer. A 10-byte setting gets six zero bytes,
    // and a longer one is cut.
    iv.resize(platform::kCCBlockSizeAES128, 0);
    const Bytes in = input.value_or(Bytes{});
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes become 32, 32 become 48,
    // and empty input becomes 16.
    Bytes out(in.size() + platform::kCCBlockSizeAES128);
    size_t moved = 0;
    // The algorithm name refers to the 128-bit block; the 32-byte key makes it AES-256. CBC is
    // used because the options do not ask for ECB.
    platform::CCCryptorStatus status =
        platform::CCCrypt(op, platform::kCCAlgorithmAES128, platform::kCCOptionPKCS7Padding, key->data(), key->size(),
                          iv.data(), in.data(), in.size(), out.data(), out.size(), &moved);
    if (status != platform::kCCSuccess) return std::nullopt;
    // moved holds the true output length, which is below the buffer size whenever padding was
    // removed.
    out.resize(moved);
    return out;
}

}  // namespace

// Files do not record the IV, so changing this setting garbles the first 16 bytes of entries
// written before.
std::string CSSecureStorage::ivText() {
    return platform::EditionSettings::shared().string("offline_store_iv", "K7WQ2ZP9RM4XT6VN");
}

// Under a changed account getTokenKey finds no key and makes a new one, which cannot open the
// older files.
std::string CSSecureStorage::keyAccount() {
    return platform::EditionSettings::shared().string("offline_store_key_account",
                                                       "A4C90E7B2D61F85093BE4A17C6D208F3");
}

std::string CSSecureStorage::getFilePath(const std::string& name) {
    std::string folder = platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "vantrell");
    if (!platform::fs::isDirectory(folder)) platform::fs::createDirectory(folder, true);
    // Hashing gives each name a file name of fixed length without slashes, whatever characters the
    // entry name holds.
    std::string digest = platform::base64UrlEncode(platform::crypto::sha256(platform::bytesOf(name)));
    return platform::fs::joinPath(folder, digest + ".enc");
}

bool CSSecureStorage::writeFile(const Bytes& data, const std::string& path) {
    return platform::fs::writeFileAtomic(path, data);
}

std::optional<Bytes> CSSecureStorage::readFile(const std::string& path) { return platform::fs::readFile(path); }

bool CSSecureStorage::isFileExist(const std::string& path) { return platform::fs::fileExists(path); }

// A missing file gives false, so true means that something was really removed.
bool CSSecureStorage::removeFile(const std::string& path) {
    if (!platform::fs::fileExists(path)) return false;
    return platform::fs::removeItem(path);
}

std::optional<Bytes> CSSecureStorage::loadWithKey(const std::string& account) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.account = account;
    query.returnData = true;
    platform::SecItemResult found;
    if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) return std::nullopt;
    return found.data;
}

bool CSSecureStorage::saveWithKey(const std::string& account, const Bytes& data) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.account = account;
    // An add fails while a matching item exists, so the old one is deleted first; its status is
    // ignored because there may be none. The query names no service, so the account must not be
    // shared with other generic passwords.
    platform::SecItemDelete(query);
    platform::SecAttributes item = query;
    item.valueData = data;
    item.accessible = platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

std::optional<Bytes> CSSecureStorage::getTokenKey() {
    const std::string account = keyAccount();
    // The lock spans loading, making and saving, so a second caller finds the first one's key. It
    // is not recursive: nothing called below may come back to getTokenKey.
    std::lock_guard<std::mutex> lock(tokenKeyLock());
    if (std::optional<Bytes> stored = loadWithKey(account)) return stored;
    Bytes key(32);
    // Zero means success. Going on after a failure would save a key that is not random.
    if (platform::SecRandomCopyBytes(key.size(), key.data()) != 0) return std::nullopt;
    if (!saveWithKey(account, key)) {
        platform::logError(kCSSecureStorageTag, "The store key cannot be kept (no device passcode?)");
        return std::nullopt;
    }
    return key;
}

std::optional<Bytes> CSSecureStorage::AES256Encrypt(const std::optional<Bytes>& data) {
    return runCipher(platform::kCCEncrypt, data);
}

std::optional<Bytes> CSSecureStorage::AES256Decrypt(const std::optional<Bytes>& data) {
    return runCipher(platform::kCCDecrypt, data);
}

bool CSSecureStorage::storeData(const std::string& name, const std::optional<Bytes>& value) {
    // Encryption comes before any file is touched, so a failure here leaves the earlier value in
    // place. A missing value is stored as an empty one.
    std::optional<Bytes> sealed = AES256Encrypt(value);
    if (!sealed) return false;
    return writeFile(*sealed, getFilePath(name));
}

std::optional<Bytes> CSSecureStorage::getData(const std::string& name) {
    std::optional<Bytes> sealed = readFile(getFilePath(name));
    if (!sealed) return std::nullopt;
    return AES256Decrypt(sealed);
}

// Checks only that the file is there; getData can still give none if it does not decrypt.
bool CSSecureStorage::isDataExist(const std::string& name) { return isFileExist(getFilePath(name)); }

bool CSSecureStorage::removeData(const std::string& name) { return removeFile(getFilePath(name)); }

std::optional<Bytes> CSSecureStorage::hash(const std::optional<Bytes>& data) { return CSKeyManager().hash(data); }

}  // namespace fidoasm
