#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace tavro {

// Zip archives of the mining files: one entry, the source file under its own name, deflated
// at the default level. Without a password the entry is plain (minizip). With one it is a
// WinZip AES-256 entry (AE-2): method 99 with the 0x9901 extra field, salt, password
// verifier, AES-CTR of the deflate stream and a 10-byte HMAC-SHA1, keys from
// PBKDF2-HMAC-SHA1 (1000 rounds). The archive appears whole or not at all.
class ArchiveUtil {
public:
    // False when either path is empty or the source cannot be read; otherwise whether the
    // archive was written. The password is the edition setting `miningArchivePassword`
    // (empty: no encryption).
    static bool createZipFileAtPath(const std::string& zipPath, const std::string& sourcePath);
    static bool createZipFileAtPath(const std::string& zipPath, const std::string& sourcePath,
                                    const std::string& password);

    static constexpr const char* kPasswordSetting = "miningArchivePassword";

    // The last component of a path: the entry's name in the archive and the upload's file name.
    static std::string entryName(const std::string& path) {
        auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // The raw deflate stream (no zlib header) of the data at the default level.
    static std::optional<platform::Bytes> rawDeflate(const platform::Bytes& data);
    // The AE-2 entry data: salt (16) + verifier (2) + AES-256-CTR (little-endian counter from
    // 1) of the compressed bytes + the first 10 bytes of HMAC-SHA1 over the encrypted bytes.
    static std::optional<platform::Bytes> winZipAesEncrypt(const std::string& password, const platform::Bytes& compressed,
                                                           const platform::Bytes& salt);
};

}  // namespace tavro
