#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Named entries that survive restarts and never leave the device: one file per entry in
// Documents/vantrell/, named by the SHA-256 of the entry name, encrypted with AES-256-CBC
// under a 32-byte key kept in the keychain.
class CSSecureStorage {
public:
    // True when the encrypted file was written (replacing an earlier value).
    static bool storeData(const std::string& name, const std::optional<Bytes>& value);
    // None when the entry is missing or does not decrypt; an empty value reads back empty.
    static std::optional<Bytes> getData(const std::string& name);
    static bool isDataExist(const std::string& name);
    static bool removeData(const std::string& name);
    static std::optional<Bytes> hash(const std::optional<Bytes>& data);

    // Creates the folder when it is missing.
    static std::string getFilePath(const std::string& name);
    static bool writeFile(const Bytes& data, const std::string& path);
    static std::optional<Bytes> readFile(const std::string& path);
    static bool isFileExist(const std::string& path);
    static bool removeFile(const std::string& path);

    // Generic-password items by account (no service).
    static std::optional<Bytes> loadWithKey(const std::string& account);
    static bool saveWithKey(const std::string& account, const Bytes& data);

    // The store key, made on first use. None when it cannot be kept (no device passcode):
    // a key that is not kept would make every entry unreadable after it is written.
    static std::optional<Bytes> getTokenKey();
    static std::optional<Bytes> AES256Encrypt(const std::optional<Bytes>& data);
    static std::optional<Bytes> AES256Decrypt(const std::optional<Bytes>& data);

    // Edition settings that stored files rely on, with their built-in defaults.
    static std::string ivText();       // "offline_store_iv"
    static std::string keyAccount();   // "offline_store_key_account"
};

}  // namespace fidoasm
