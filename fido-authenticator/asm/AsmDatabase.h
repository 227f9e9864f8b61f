#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/keystore/KeyStoreUtil.h"
#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// The registrations the ASM has made, in the encrypted database Documents/asm.db. Every call
// opens its own connection; values are always bound, never pasted into SQL.
class ZOR_FIDO_ASMDBManager {
public:
    static bool initDB();
    static bool insertRegisterData(int32_t index, const std::optional<std::string>& callerId,
                                   const std::optional<std::string>& appId, const std::optional<std::string>& keyHandle,
                                   const std::optional<std::string>& keyId, double timestamp);
    static std::optional<std::vector<std::string>> selectKeyhandleData(int32_t index, const std::string& appId,
                                                                       const std::vector<std::string>& keyIds);
    static std::optional<std::vector<std::string>> selectKeyhandleDataWithoutKeyID(int32_t index,
                                                                                   const std::string& appId);
    static bool deleteDeregisterData(int32_t index, const std::string& appId, const std::string& keyId);
    // AppID -> its key ids, AppIDs in the order first seen.
    static std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> selectGetRegistrationsData(
        int32_t index, const std::string& callerId);
    // One whole-second number per matching row.
    static std::optional<std::vector<int64_t>> selectTimeStampArray(int32_t index,
                                                                    const std::vector<std::string>& keyHandles);
    // Largest whole-second stamp; 0 without rows, -1 on failure.
    static int64_t selectTimeStampData(int32_t index, const std::string& keyHandle);
    static bool selectAllData();

    static std::string databasePath();
    // Edition setting "asm_key_text": keys the database and the ASM token.
    static std::string keyText();
};

class ZOR_FIDO_Sha256 {
public:
    // No data digests as empty data.
    static Bytes hash(const std::optional<Bytes>& data);
};
static_assert(ZOR_FIDO_HashOperation<ZOR_FIDO_Sha256>);

class ZOR_FIDO_KHAccessTokenManager {
public:
    // SHA-256 of AppID || ASM token || persona || caller id; none when any is absent.
    static std::optional<Bytes> getKHAccessToken(const std::optional<std::string>& appId,
                                                 const std::optional<std::string>& asmToken,
                                                 const std::optional<std::string>& persona,
                                                 const std::optional<std::string>& callerId);
    // The installation's persona identifier (edition setting "asm_persona_id", 16 characters).
    static std::string personaId();
};

class ZOR_FIDO_AsmTokenManager {
public:
    // The installation's token as base64 text (44 characters), made once.
    std::optional<std::string> getAsmToken();
    std::optional<Bytes> AES256EncryptWithKey(const std::string& key, const Bytes& data);
    std::optional<Bytes> AES256DecryptWithKey(const std::string& key, const Bytes& data);
    // Edition setting "asm_token_iv".
    static std::string ivText();
};

}  // namespace fidoasm
