/*
 * Packs one source file into a one-entry zip archive, plain or password-protected.
 * createZipFileAtPath reads the whole source into memory and picks a writer by whether the
 * password is empty. The plain writer lets minizip build a temporary file and then copies it to
 * the target with an atomic write; the AES writer lays out the zip records by hand in one buffer.
 * Order matters on the AES path: compress, encrypt, authenticate, and only then build the headers,
 * which carry the resulting sizes.
 */
#include "positioning/DataMining/ArchiveUtil.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace tavro {

namespace {

constexpr const char kArchiveUtilTag[] = "Tavro";
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodWinZipAes = 99;
constexpr size_t kSaltSize = 16;  // AES-256
constexpr uint32_t kKdfRounds = 1000;
constexpr size_t kMacSize = 10;

// Zip fields are little-endian whatever the machine's byte order: 0x9901 goes out as 01 99.
void put16(platform::Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}
void put32(platform::Bytes& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

struct DosTime {
    uint16_t time = 0;
    uint16_t date = 0;
    platform::DateComponents parts;
};

// Packs local time into the two 16-bit zip fields. The year has 7 bits counted from 1980, hence
// the clamp to 1980-2107; seconds are halved to fit 5 bits, so odd seconds round down. 5 March
// 2024 gives (44 << 9) | (3 << 5) | 5 = 22629.
DosTime dosNow() {
    DosTime t;
    t.parts = platform::dateComponents(platform::Clock::current().wallSeconds(), platform::TimeZone::defaultZone());
    int year = std::max(1980, std::min(2107, t.parts.year));
    t.date = static_cast<uint16_t>(((year - 1980) << 9) | (t.parts.month << 5) | t.parts.day);
    t.time = static_cast<uint16_t>((t.parts.hour << 11) | (t.parts.minute << 5) | (t.parts.second / 2));
    return t;
}

std::string temporaryPath(const std::string& zipPath) { return zipPath + ".partial"; }

// minizip writes through stdio to a temporary name that is renamed over the target once
// complete, so a crash never leaves a half archive under the real name.
bool writePlainZip(const std::string& zipPath, const std::string& entryName, const platform::Bytes& data) {
    std::string partial = temporaryPath(zipPath);
    platform::fs::removeItem(partial);
    zipFile zf = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    DosTime now = dosNow();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.parts.second);
    info.tmz_date.tm_min = static_cast<uInt>(now.parts.minute);
    info.tmz_date.tm_hour = static_cast<uInt>(now.parts.hour);
    info.tmz_date.tm_mday = static_cast<uInt>(now.parts.day);
    // minizip counts months from 0, while the parts count from 1 as the DOS date does.
    info.tmz_date.tm_mon = static_cast<uInt>(now.parts.month - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.parts.year);
    // The upper 16 bits hold the Unix mode: a regular file, rw-r--r--.
    info.external_fa = 0100644u << 16;
    bool ok = zipOpenNewFileInZip64(zf, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, data.size() >= 0xffffffffu ? 1 : 0) == ZIP_OK;
    if (ok && !data.empty()) ok = zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    if (ok) ok = zipCloseFileInZip(zf) == ZIP_OK;
    // zipClose stands left of the && so that it runs, and frees the handle, even after an earlier
    // step has failed.
    ok = zipClose(zf, nullptr) == ZIP_OK && ok;
    if (ok) {
        auto bytes = platform::fs::readFile(partial);
        ok = bytes && platform::fs::writeFileAtomic(zipPath, *bytes);
    }
    platform::fs::removeItem(partial);
    return ok;
}

bool writeAesZip(const std::string& zipPath, const std::string& entryName, const platform::Bytes& data,
                 const std::string& password) {
    // The headers below have 32-bit sizes and a 16-bit name length and no zip64 records, so larger
    // input is refused rather than truncated.
    if (data.size() >= 0xffffffffu - 64 || entryName.size() > 0xffff) return false;
    // Has to come before encryption, because enciphered bytes no longer compress.
    auto compressed = ArchiveUtil::rawDeflate(data);
    if (!compressed) return false;
    auto entry = ArchiveUtil::winZipAesEncrypt(password, *compressed, platform::crypto::randomBytes(kSaltSize));
    if (!entry) return false;

    // The AES extra field: vendor version 2 (AE-2), vendor id "AE", strength 3 (AES-256),
    // the actual compression method.
    platform::Bytes extra;
    put16(extra, 0x9901);
    // Length of what follows in this field: version 2 + vendor 2 + strength 1 + method 2 = 7
    // bytes.
    put16(extra, 7);
    put16(extra, 2);
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(3);
    put16(extra, kMethodDeflate);

    DosTime now = dosNow();
    // Writes both the local header and the central directory entry, so the fields they share
    // cannot disagree. The fixed part is 30 bytes in the local form and 46 in the central one.
    auto header = [&](platform::Bytes& out, bool central, uint32_t localOffset) {
        put32(out, central ? 0x02014b50u : 0x04034b50u);
        if (central) put16(out, (3u << 8) | 51u);  // made on Unix, format 5.1
        put16(out, 51);                            // AES needs 5.1 to extract
        put16(out, 0x0001);                        // encrypted
        put16(out, kMethodWinZipAes);
        put16(out, now.time);
        put16(out, now.date);
        put32(out, 0);  // AE-2: no CRC, the MAC authenticates instead
        // The stored size counts salt, verifier and MAC too: the deflate length plus 16 + 2 + 10 =
        // 28.
        put32(out, static_cast<uint32_t>(entry->size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint32_t>(entryName.size()));
        put16(out, static_cast<uint32_t>(extra.size()));
        if (central) {
            put16(out, 0);  // comment
            put16(out, 0);  // disk
            put16(out, 0);  // internal attributes
            put32(out, 0100644u << 16);
            put32(out, localOffset);
        }
        out.insert(out.end(), entryName.begin(), entryName.end());
        out.insert(out.end(), extra.begin(), extra.end());
    };

    platform::Bytes out;
    header(out, false, 0);
    out.insert(out.end(), entry->begin(), entry->end());
    // With an 8-byte name and a 128-byte entry the directory starts at 30 + 8 + 11 + 128 = 177.
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    header(out, true, 0);
    uint32_t centralSize = static_cast<uint32_t>(out.size()) - centralOffset;
    // End record: both disk numbers are 0, the entry count is 1 on this disk and 1 in total, and
    // the archive comment is empty.
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, centralSize);
    put32(out, centralOffset);
    put16(out, 0);
    return platform::fs::writeFileAtomic(zipPath, out);
}

}  // namespace

std::optional<platform::Bytes> ArchiveUtil::rawDeflate(const platform::Bytes& data) {
    z_stream stream{};
    // Negative window bits make zlib leave out its header and checksum, as a zip entry requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives the worst-case size, so the single Z_FINISH call has room to end the
    // stream; any result but Z_STREAM_END counts as failure.
    platform::Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<platform::Bytes> ArchiveUtil::winZipAesEncrypt(const std::string& password,
                                                            const platform::Bytes& compressed,
                                                            const platform::Bytes& salt) {
    if (salt.size() != kSaltSize) return std::nullopt;
    // 66 bytes = 32 for the AES key + 32 for the MAC key + 2 for the password verifier.
    platform::Bytes keys = platform::crypto::pbkdf2Sha1(platform::Bytes(password.begin(), password.end()), salt,
                                                        kKdfRounds, 66);
    if (keys.size() != 66) return std::nullopt;
    platform::Bytes encryptionKey(keys.begin(), keys.begin() + 32);
    platform::Bytes macKey(keys.begin() + 32, keys.begin() + 64);

    // Counter blocks 1, 2, 3 ... as 128-bit little-endian numbers, enciphered all at once.
    size_t blocks = (compressed.size() + 15) / 16;
    platform::Bytes counters(blocks * 16, 0);
    for (size_t i = 0; i < blocks; ++i) {
        // Only the low 8 bytes of a block are filled, the upper 8 stay zero: i = 257 gives n =
        // 258, stored as 02 01 00 and so on.
        uint64_t n = i + 1;
        for (size_t b = 0; b < 8; ++b) counters[i * 16 + b] = static_cast<uint8_t>(n >> (8 * b));
    }
    auto stream = platform::crypto::aesEcbEncryptBlocks(encryptionKey, counters);
    if (!stream) return std::nullopt;
    platform::Bytes cipher(compressed.size());
    for (size_t i = 0; i < compressed.size(); ++i) cipher[i] = compressed[i] ^ (*stream)[i];
    // Taken over the encrypted bytes, so a reader can check them before decrypting.
    platform::Bytes mac = platform::crypto::hmacSha1(macKey, cipher);
    if (mac.size() < kMacSize) return std::nullopt;

    platform::Bytes out(salt);
    out.insert(out.end(), keys.begin() + 64, keys.end());
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), mac.begin(), mac.begin() + kMacSize);
    return out;
}

bool ArchiveUtil::createZipFileAtPath(const std::string& zipPath, const std::string& sourcePath) {
    return createZipFileAtPath(zipPath, sourcePath, platform::EditionSettings::shared().string(kPasswordSetting, ""));
}

bool ArchiveUtil::createZipFileAtPath(const std::string& zipPath, const std::string& sourcePath,
                                      const std::string& password) {
    if (zipPath.empty() || sourcePath.empty()) return false;
    auto data = platform::fs::readFile(sourcePath);
    if (!data) {
        platform::logWarning(kArchiveUtilTag, "zip source cannot be read: " + ArchiveUtil::entryName(sourcePath));
        return false;
    }
    std::string entryName = ArchiveUtil::entryName(sourcePath);
    return password.empty() ? writePlainZip(zipPath, entryName, *data) : writeAesZip(zipPath, entryName, *data, password);
}

}  // namespace tavro
