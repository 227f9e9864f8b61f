// Each figure of a hot path and, beside it, its physical floor: the least work the same
// result needs (the bare cryptography, a bare process, a bare copy), measured in the same
// run so that the ratio means something on a busy machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "bench/FigureLine.h"
#include "app/VelmoraViewController.h"
#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/keystore/UAuthKeyManager.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogSites.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"

extern char** environ;

namespace {

using platform::Bytes;
namespace crypto = platform::crypto;

std::string makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

// ---- key store --------------------------------------------------------------------------

// A device of its own: a fresh home (so a fresh keychain), a passcode, system 12.
class KeyStoreDevice {
public:
    KeyStoreDevice() : root_(makeTempFolder()) {
        platform::ApplicationHome::setPath(platform::fs::joinPath(root_, "home"));
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
    }
    ~KeyStoreDevice() {
        platform::Keychain::reloadForTesting();
        platform::fs::removeItem(root_);
    }

private:
    std::string root_;
};

const Bytes kToken(32, 0x5A);
const Bytes kUserName = platform::bytesOf("patient-0001");

platform::SecAttributes keyHandleItem(const Bytes& keyId) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.applicationTag = keyId;
    return query;
}

// The registrations are undone every few rounds, so that the rounds see about the same
// keychain; the timer is paused for that once per batch rather than at every round (pausing
// and resuming it costs a few microseconds of its own on a virtual machine).
constexpr size_t kRegistrationsBetweenUndos = 16;

void undoRegistrations(std::vector<Bytes>& keyIds) {
    for (const Bytes& keyId : keyIds) {
        fidoasm::ZOR_FIDO_SecureDataManager::removeData(keyId, nullptr);
        platform::SecItemDelete(keyHandleItem(keyId));
    }
    keyIds.clear();
}

void BM_KeyStoreRegistrationKey(benchmark::State& state) {
    KeyStoreDevice device;
    fidoasm::ZOR_FIDO_SecureDataManager::generateKeyPair();
    fidoasm::UAuthKeyManager manager;
    std::vector<Bytes> made;
    for (auto _ : state) {
        int32_t code = 0;
        auto keyId = manager.generateKey(kToken, kUserName, &code);
        if (!keyId || !manager.publicKey() || code != 0) {
            state.SkipWithError("no registration key");
            break;
        }
        made.push_back(*keyId);
        if (made.size() == kRegistrationsBetweenUndos) {
            state.PauseTiming();
            undoRegistrations(made);
            state.ResumeTiming();
        }
    }
    undoRegistrations(made);
}

// The floors are plain libcrypto calls, the least work an outside reviewer would write for the
// same result (not our wrapper, whose own costs then count against the figures).
const EVP_MD* floorSha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void floorDigest(const Bytes& data, unsigned char* out) {
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, floorSha256(), nullptr);
}

struct FloorKey {
    EVP_PKEY* key;
    explicit FloorKey(EVP_PKEY* k) : key(k) {}
    ~FloorKey() { EVP_PKEY_free(key); }
    FloorKey(const FloorKey&) = delete;
    FloorKey& operator=(const FloorKey&) = delete;
};

// One RSA public operation without padding, with a context of its own.
bool floorRsaPublicRaw(EVP_PKEY* rsa, const Bytes& block, Bytes& out) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa, nullptr);
    size_t length = out.size();
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, out.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// The P-256 group made once and a key-generation context prepared from it, as the key store
// keeps them: naming the curve at each generation builds the group afresh.
struct FloorP256Generator {
    EVP_PKEY* parameters = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    FloorP256Generator() {
        char group[] = "prime256v1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_END};
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        if (from && EVP_PKEY_fromdata_init(from) == 1) {
            EVP_PKEY_fromdata(from, &parameters, EVP_PKEY_KEY_PARAMETERS, params);
        }
        EVP_PKEY_CTX_free(from);
        ctx = parameters ? EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr) : nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx) != 1) {
            EVP_PKEY_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ~FloorP256Generator() {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(parameters);
    }
    FloorP256Generator(const FloorP256Generator&) = delete;
    FloorP256Generator& operator=(const FloorP256Generator&) = delete;
    EVP_PKEY* generate() const {
        EVP_PKEY* pair = nullptr;
        return ctx && EVP_PKEY_generate(ctx, &pair) == 1 ? pair : nullptr;
    }
};

void BM_FloorRegistrationKey(benchmark::State& state) {
    FloorKey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    const FloorP256Generator generator;
    Bytes block(256, 0x31);
    block[0] = 0;
    Bytes wrapped(256);
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        EVP_PKEY* pair = generator.generate();
        if (!pair || !floorRsaPublicRaw(rsa.key, block, wrapped)) {
            state.SkipWithError("no key");
            EVP_PKEY_free(pair);
            break;
        }
        floorDigest(wrapped, digest);
        benchmark::DoNotOptimize(digest);
        EVP_PKEY_free(pair);
    }
}

void BM_KeyStoreSigning(benchmark::State& state) {
    KeyStoreDevice device;
    fidoasm::UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(kToken, kUserName, &code);
    const Bytes data(180, 0x42);
    for (auto _ : state) {
        auto signature = manager.signData(keyId, data, &code);
        if (!signature) {
            state.SkipWithError("no signature");
            break;
        }
    }
}

void BM_FloorSigning(benchmark::State& state) {
    FloorKey pair(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1"));
    const Bytes data(180, 0x42);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned char signature[80];
    for (auto _ : state) {
        floorDigest(data, digest);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pair.key, nullptr);
        size_t length = sizeof signature;
        if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, signature, &length, digest, 32) != 1) {
            state.SkipWithError("no signature");
            EVP_PKEY_CTX_free(ctx);
            break;
        }
        benchmark::DoNotOptimize(signature);
        EVP_PKEY_CTX_free(ctx);
    }
}

Bytes rawKeyHandle() {
    fidoasm::UAuthKeyManager manager;
    return manager.makeRawKeyHandle(kToken, Bytes(64, 0x30), kUserName);
}

void BM_KeyStoreWrap(benchmark::State& state) {
    KeyStoreDevice device;
    fidoasm::ZOR_FIDO_SecureDataManager::generateKeyPair();
    const Bytes raw = rawKeyHandle();
    for (auto _ : state) benchmark::DoNotOptimize(fidoasm::ZOR_FIDO_SecureDataManager::wrapKeyHandle(raw));
}

void BM_KeyStoreUnwrap(benchmark::State& state) {
    KeyStoreDevice device;
    fidoasm::ZOR_FIDO_SecureDataManager::generateKeyPair();
    const auto wrapped = fidoasm::ZOR_FIDO_SecureDataManager::wrapKeyHandle(rawKeyHandle());
    for (auto _ : state) benchmark::DoNotOptimize(fidoasm::ZOR_FIDO_SecureDataManager::unwrapKeyHandle(wrapped));
}

void BM_FloorWrap(benchmark::State& state) {
    auto rsa = crypto::RsaKey::generate(2048);
    Bytes block(256, 0x31);
    block[0] = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rsa->publicRaw(block));
}

void BM_FloorUnwrap(benchmark::State& state) {
    auto rsa = crypto::RsaKey::generate(2048);
    Bytes block(256, 0x31);
    block[0] = 0;
    auto cipher = rsa->publicRaw(block);
    rsa->privateRaw(*cipher);
    for (auto _ : state) benchmark::DoNotOptimize(rsa->privateRaw(*cipher));
}

// Signatures from several threads at once, each thread with a registration of its own: one
// round is the same 256 signatures spread over the threads, so the gain is the 1-thread
// round's time over the 4-thread round's.
constexpr int kSignaturesPerRound = 256;

template <class Sign>
bool signOnThreads(int threads, Sign&& sign) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < kSignaturesPerRound / threads; ++i) {
                if (!sign(t)) ok = false;
            }
        });
    }
    for (auto& thread : pool) thread.join();
    return ok;
}

// A round's time in seconds; `ok` false when a signature failed.
template <class Sign>
double timedRound(int threads, Sign& sign, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    if (!signOnThreads(threads, sign)) ok = false;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 4-thread line alternates its rounds with 1-thread rounds, which it keeps for the
// 1-thread line (run right after it): on a machine whose load changes from one moment to the
// next, both then see the same load and the gain compares like with like. Run alone, the
// 1-thread line measures its own rounds.
template <class Sign>
void fourThreadRounds(benchmark::State& state, Sign& sign, std::vector<double>& oneThreadRounds) {
    oneThreadRounds.clear();
    for (auto _ : state) {
        bool ok = true;
        oneThreadRounds.push_back(timedRound(1, sign, ok));
        state.SetIterationTime(timedRound(4, sign, ok));
        if (!ok) {
            state.SkipWithError("no signature");
            break;
        }
    }
}

template <class Sign>
void oneThreadRounds(benchmark::State& state, Sign& sign, std::vector<double>& kept) {
    size_t next = 0;
    for (auto _ : state) {
        bool ok = true;
        state.SetIterationTime(next < kept.size() ? kept[next++] : timedRound(1, sign, ok));
        if (!ok) {
            state.SkipWithError("no signature");
            break;
        }
    }
    kept.clear();
}

// The 4-thread line's rounds, or the 1-thread line's (kept from the 4-thread line's run).
template <class Sign>
void threadRounds(benchmark::State& state, bool four, Sign& sign, std::vector<double>& kept) {
    if (four) {
        fourThreadRounds(state, sign, kept);
    } else {
        oneThreadRounds(state, sign, kept);
    }
}

// Each thread signs with a registration of its own (the 1-thread rounds with the first).
void keyStoreSigningOnThreads(benchmark::State& state, bool four) {
    static std::vector<double> keptOneThreadRounds;
    KeyStoreDevice device;
    std::vector<std::optional<Bytes>> keyIds;
    for (int t = 0; t < 4; ++t) {
        fidoasm::UAuthKeyManager manager;
        int32_t code = 0;
        keyIds.push_back(manager.generateKey(kToken, kUserName, &code));
    }
    const Bytes data(180, 0x42);
    auto sign = [&](int t) {
        fidoasm::UAuthKeyManager manager;
        int32_t code = 0;
        return manager.signData(keyIds[static_cast<size_t>(t)], data, &code).has_value();
    };
    threadRounds(state, four, sign, keptOneThreadRounds);
}

void BM_KeyStoreSigningFourThreads(benchmark::State& state) { keyStoreSigningOnThreads(state, true); }
void BM_KeyStoreSigningOneThread(benchmark::State& state) { keyStoreSigningOnThreads(state, false); }

void floorSigningOnThreads(benchmark::State& state, bool four) {
    static std::vector<double> keptOneThreadRounds;
    std::vector<crypto::EcKeyPair> pairs;
    for (int t = 0; t < 4; ++t) pairs.push_back(*crypto::EcKeyPair::generate());
    const Bytes data(180, 0x42);
    auto sign = [&](int t) { return pairs[static_cast<size_t>(t)].signDigestDer(crypto::sha256(data)).has_value(); };
    threadRounds(state, four, sign, keptOneThreadRounds);
}

void BM_FloorSigningFourThreads(benchmark::State& state) { floorSigningOnThreads(state, true); }
void BM_FloorSigningOneThread(benchmark::State& state) { floorSigningOnThreads(state, false); }

// ---- keychain size ------------------------------------------------------------------------

// A key-handle item as the key store makes them, with a new key id.
platform::SecAttributes newKeyHandleItem(Bytes& keyId) {
    keyId = crypto::randomBytes(32);
    platform::SecAttributes item = keyHandleItem(keyId);
    item.keyClass = platform::SecAttrKeyClass::Private;
    item.keyType = platform::SecAttrKeyType::EC;
    item.accessible = platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    item.valueData = crypto::randomBytes(256);
    item.label.emplace(std::in_place_type<int64_t>, 1);
    return item;
}

// A home whose keychain holds `count` items shaped like the key store's key-handle items,
// filled once per process and reopened (from its files) by each benchmark that uses it.
class FilledKeychain {
public:
    // The journal as the fill leaves it (anywhere from empty to its fold bound, as the fill's
    // last fold fell), folded into the snapshot (a record or two left), or grown close to the
    // size at which it is folded: the longest journal a launch reads.
    enum class Journal { AsFilled, Folded, NearFold };

    explicit FilledKeychain(size_t count, Journal journal = Journal::AsFilled) : root_(makeTempFolder()) {
        use();
        for (size_t i = 0; i < count; ++i) {
            Bytes keyId;
            platform::SecItemAdd(newKeyHandleItem(keyId));
            // Keys spread over the whole list, for look-ups.
            if (i % (count / 16 + 1) == 0 || i + 1 == count) keyIds_.push_back(keyId);
        }
        platform::Keychain::synchronize();
        if (journal != Journal::AsFilled) foldJournal();
        if (journal == Journal::NearFold) growJournalNearFold();
    }
    ~FilledKeychain() { platform::fs::removeItem(root_); }

    // This home, its keychain read again from the files.
    void use() const {
        platform::ApplicationHome::setPath(platform::fs::joinPath(root_, "home"));
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
    }
    const std::vector<Bytes>& keyIds() const { return keyIds_; }

    static const FilledKeychain& small() {
        static FilledKeychain keychain(5);
        return keychain;
    }
    static const FilledKeychain& large() {
        static FilledKeychain keychain(10000, Journal::Folded);
        return keychain;
    }
    static const FilledKeychain& largeNearFold() {
        static FilledKeychain keychain(10000, Journal::NearFold);
        return keychain;
    }

private:
    // A registration made and undone: a key-handle item added and removed.
    static void addAndRemove() {
        Bytes keyId;
        platform::SecItemAdd(newKeyHandleItem(keyId));
        platform::SecItemDelete(keyHandleItem(keyId));
    }

    // Every item into a new snapshot: the next change folds the journal, whatever its size.
    static void foldJournal() {
        platform::Keychain::setCompactionThresholdForTesting(1);
        addAndRemove();
        platform::Keychain::synchronize();
        platform::Keychain::setCompactionThresholdForTesting(0);
    }

    // Registrations made and undone until the journal is within 5% of its bound, twice the
    // snapshot.
    static void growJournalNearFold() {
        const std::string file = platform::Keychain::filePath();
        const uint64_t bound = std::max<uint64_t>(256 * 1024, 2 * platform::fs::fileSize(file).value_or(0));
        while (platform::fs::fileSize(file + ".journal").value_or(0) < bound / 20 * 19) addAndRemove();
        platform::Keychain::synchronize();
    }

    std::string root_;
    std::vector<Bytes> keyIds_;
};

void keychainLookUp(benchmark::State& state, const FilledKeychain& keychain) {
    keychain.use();
    size_t next = 0;
    for (auto _ : state) {
        platform::SecAttributes query = keyHandleItem(keychain.keyIds()[next++ % keychain.keyIds().size()]);
        query.keyClass = platform::SecAttrKeyClass::Private;
        query.keyType = platform::SecAttrKeyType::EC;
        query.returnData = true;
        query.returnAttributes = true;
        platform::SecItemResult found;
        if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) {
            state.SkipWithError("item not found");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
}

void BM_KeychainLookUpLarge(benchmark::State& state) { keychainLookUp(state, FilledKeychain::large()); }
void BM_KeychainLookUpSmall(benchmark::State& state) { keychainLookUp(state, FilledKeychain::small()); }

void registrationKeyIn(benchmark::State& state, const FilledKeychain& keychain) {
    keychain.use();
    fidoasm::ZOR_FIDO_SecureDataManager::generateKeyPair();
    fidoasm::UAuthKeyManager manager;
    for (auto _ : state) {
        int32_t code = 0;
        auto keyId = manager.generateKey(kToken, kUserName, &code);
        state.PauseTiming();
        if (!keyId || !manager.publicKey() || code != 0) {
            state.SkipWithError("no registration key");
            break;
        }
        fidoasm::ZOR_FIDO_SecureDataManager::removeData(keyId, nullptr);
        platform::SecItemDelete(keyHandleItem(*keyId));
        state.ResumeTiming();
    }
}

void BM_KeyStoreRegistrationKeyLarge(benchmark::State& state) { registrationKeyIn(state, FilledKeychain::large()); }
void BM_KeyStoreRegistrationKeySmall(benchmark::State& state) { registrationKeyIn(state, FilledKeychain::small()); }

// A restart: the keychain read again from its snapshot and journal by the first call.
void keychainReload(benchmark::State& state, const FilledKeychain& keychain) {
    keychain.use();
    platform::SecAttributes query = keyHandleItem(keychain.keyIds().front());
    for (auto _ : state) {
        platform::Keychain::reloadForTesting();
        if (platform::SecItemCopyMatching(query) != platform::errSecSuccess) {
            state.SkipWithError("item not found");
            break;
        }
    }
}

// The least a reload needs: the same files read and every sealed part of them (the snapshot,
// each journal record) opened with AES-256-GCM, in plain libcrypto calls with one context.
constexpr size_t kSealHead = 5, kNonce = 12, kTag = 16;  // the seal's magic (authenticated), nonce, tag

// `ctx` holds the key; each part brings its nonce.
bool floorOpen(EVP_CIPHER_CTX* ctx, const uint8_t* sealed, size_t size, Bytes& plain) {
    if (size < kSealHead + kNonce + kTag) return false;
    const size_t body = size - kSealHead - kNonce - kTag;
    plain.resize(body + 16);
    int length = 0, last = 0;
    return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, sealed + kSealHead) == 1 &&
           EVP_DecryptUpdate(ctx, nullptr, &length, sealed, static_cast<int>(kSealHead)) == 1 &&
           EVP_DecryptUpdate(ctx, plain.data(), &length, sealed + kSealHead + kNonce, static_cast<int>(body)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag),
                               const_cast<uint8_t*>(sealed + size - kTag)) == 1 &&
           EVP_DecryptFinal_ex(ctx, plain.data() + length, &last) == 1;
}

void keychainFilesOpened(benchmark::State& state, const FilledKeychain& keychain) {
    keychain.use();
    const std::string file = platform::Keychain::filePath();
    const Bytes key = platform::DeviceModel::shared().keychainKey().value_or(Bytes{});
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.size() == 32 ? key.data() : nullptr, nullptr);
    Bytes plain;
    for (auto _ : state) {
        bool ok = true;
        auto snapshot = platform::fs::readFile(file);
        ok = snapshot && floorOpen(ctx, snapshot->data(), snapshot->size(), plain);
        // Each record after its 4-byte little-endian length.
        for (const char* journal : {".journal.folding", ".journal"}) {
            auto records = platform::fs::readFile(file + journal);
            for (size_t at = 0; ok && records && at + 4 <= records->size();) {
                const uint8_t* head = records->data() + at;
                const size_t length = size_t{head[0]} | size_t{head[1]} << 8 | size_t{head[2]} << 16 | size_t{head[3]} << 24;
                if (at + 4 + length > records->size()) break;
                ok = floorOpen(ctx, head + 4, length, plain);
                at += 4 + length;
            }
        }
        if (!ok) {
            state.SkipWithError("a sealed part could not be opened");
            break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
}

void BM_KeychainReloadLarge(benchmark::State& state) { keychainReload(state, FilledKeychain::large()); }
void BM_FloorKeychainReloadLarge(benchmark::State& state) { keychainFilesOpened(state, FilledKeychain::large()); }
void BM_KeychainReloadNearFold(benchmark::State& state) { keychainReload(state, FilledKeychain::largeNearFold()); }
void BM_FloorKeychainReloadNearFold(benchmark::State& state) {
    keychainFilesOpened(state, FilledKeychain::largeNearFold());
}

// ---- start-up ---------------------------------------------------------------------------

// What the program has mapped when it makes its first page request.
struct FirstRequest {
    bool mapsToolkit = false;           // the real engine's toolkit
    std::vector<std::string> features;  // libraries that serve one feature (loaded on first use)
    size_t libraries = 0;               // shared objects mapped
    double residentMiB = 0;             // resident memory (smaps_rollup)
};

// The shared objects in a /proc/PID/maps text, each once.
std::vector<std::string> mappedLibraries(const std::string& maps) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < maps.size()) {
        size_t end = maps.find('\n', at);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(at, end - at);
        at = end + 1;
        const size_t slash = line.find('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
    }
    return found;
}

// Starts the command and times it up to its first output line that begins with `marker`.
double timeToLine(const std::vector<std::string>& command, const std::string& marker, const std::string& home,
                  FirstRequest* first = nullptr) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VELMORA_HOME=", 13) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) envText.push_back(*e);
    }
    envText.push_back("VELMORA_HOME=" + home);
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    double seconds = -1;
    if (spawned == 0) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            if (buffer.rfind(marker, 0) == 0 || buffer.find("\n" + marker) != std::string::npos) {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                break;
            }
        }
        // The headless program never maps the real engine's toolkit, nor, before its first
        // page, a library that serves one feature.
        if (seconds >= 0 && first) {
            auto maps = platform::fs::readFile("/proc/" + std::to_string(pid) + "/maps");
            const std::string text = maps ? platform::textOf(*maps) : "";
            first->mapsToolkit = text.find("libwebkit2gtk") != std::string::npos ||
                                 text.find("libjavascriptcoregtk") != std::string::npos ||
                                 text.find("libgtk-3") != std::string::npos;
            const auto libraries = mappedLibraries(text);
            first->libraries = libraries.size();
            // Not among them: the public suffix list (libpsl), which tells the site of the first
            // page the program loads, whose lines the log shares by their cause from the start.
            for (const auto& path : libraries) {
                for (const char* feature : {"libsqlcipher", "libicuuc", "libzbar", "libjpeg", "libpng", "libcurl",
                                            "libcrypto", "libminizip", "/libz.so"}) {
                    if (path.find(feature) != std::string::npos) first->features.push_back(path);
                }
            }
            auto rollup = platform::fs::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
            const std::string rollupText = rollup ? platform::textOf(*rollup) : "";
            const size_t rss = rollupText.find("\nRss:");
            if (rss != std::string::npos) first->residentMiB = std::strtod(rollupText.c_str() + rss + 5, nullptr) / 1024;
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return seconds;
}

// A process start swings with what else the machine does: the start figures report the median
// round, so that a few slow rounds on a busy machine do not move the line.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A first launch makes the home (and its device identifier) on every round; a relaunch finds
// the home its first round made, as a patient's later launches do.
void startToFirstRequest(benchmark::State& state, bool relaunch) {
    const std::string root = makeTempFolder();
    int round = 0;
    FirstRequest first;
    std::vector<double> rounds;
    for (auto _ : state) {
        const std::string home = platform::fs::joinPath(root, relaunch ? "home" : std::to_string(round++));
        first = FirstRequest{};
        double seconds = timeToLine({VELMORA_PROGRAM, "--engine", "headless"}, "load GET ", home, &first);
        if (seconds < 0) {
            state.SkipWithError("the program made no page request");
            break;
        }
        if (first.mapsToolkit) {
            state.SkipWithError("the headless program maps WebKitGTK");
            break;
        }
        if (!first.features.empty()) {
            state.SkipWithError(("the headless program maps " + first.features.front() + " at start").c_str());
            break;
        }
        state.SetIterationTime(seconds);
        rounds.push_back(seconds);
    }
    state.counters["libraries"] = static_cast<double>(first.libraries);
    state.counters["resident_MiB"] = first.residentMiB;
    state.counters["median_seconds"] = medianOf(rounds);
    platform::fs::removeItem(root);
}

void BM_StartToFirstRequest(benchmark::State& state) { startToFirstRequest(state, false); }
void BM_RelaunchToFirstRequest(benchmark::State& state) { startToFirstRequest(state, true); }

void BM_FloorStartToFirstRequest(benchmark::State& state) {
    std::vector<double> rounds;
    for (auto _ : state) {
        double seconds = timeToLine({"/bin/echo", "load GET trivial"}, "load GET ", "/nonexistent");
        if (seconds < 0) {
            state.SkipWithError("no line");
            break;
        }
        state.SetIterationTime(seconds);
        rounds.push_back(seconds);
    }
    state.counters["median_seconds"] = medianOf(rounds);
}

// ---- memory -----------------------------------------------------------------------------

// The peak resident memory in bytes of the command run to its end (through peak_resident),
// or -1.
double peakResident(const std::vector<std::string>& command, const std::string& home) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> arguments{VELMORA_PEAK_RESIDENT};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VELMORA_HOME=", 13) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0) envText.push_back(*e);
    }
    envText.push_back("VELMORA_HOME=" + home);
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        char chunk[256];
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::strtod(text.c_str(), nullptr) * 1024;
}

void peakResidentFigure(benchmark::State& state, const std::vector<std::string>& command) {
    const std::string root = makeTempFolder();
    int round = 0;
    double peak = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double bytes = peakResident(command, platform::fs::joinPath(root, std::to_string(round++)));
        if (bytes <= 0) {
            state.SkipWithError("the command failed");
            break;
        }
        peak = std::max(peak, bytes);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["peak_bytes"] = peak;
    platform::fs::removeItem(root);
}

// The demo scenario on the headless engine, from start to end.
void BM_PeakResidentDemo(benchmark::State& state) {
    peakResidentFigure(state, {VELMORA_PROGRAM, "--scenario", VELMORA_APP_SCENARIOS "/demo.txt"});
}

void BM_PeakResidentHelp(benchmark::State& state) { peakResidentFigure(state, {VELMORA_PROGRAM, "--help"}); }

void BM_FloorPeakResident(benchmark::State& state) { peakResidentFigure(state, {"/bin/true"}); }

// ---- TLV --------------------------------------------------------------------------------

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every field of the signed data, as a verifier reads them; Reader gives the number reads.
template <class Reader, class Node>
void readSignedData(Node& signedData) {
    using namespace fidoasm;
    benchmark::DoNotOptimize(signedData.getValue(TagAaid::TAG));
    benchmark::DoNotOptimize(signedData.getValue(TagAssertionInfo::TAG));
    benchmark::DoNotOptimize(signedData.getValue(TagAuthenticatorNonce::TAG));
    benchmark::DoNotOptimize(signedData.getValue(TagFinalChallenge::TAG));
    benchmark::DoNotOptimize(signedData.getValue(TagTcHash::TAG));
    benchmark::DoNotOptimize(signedData.getValue(TagKeyId::TAG));
    benchmark::DoNotOptimize(Reader::readUInt32(signedData.getValue(TagCounters::TAG)));
}

// What a Sign command answers: status, then the assertion (signed data and signature).
Bytes signAnswer() {
    using namespace fidoasm;
    Bytes signedData = TagSignedData::newBuilder(concat({
        TagAaid::newBuilder(platform::bytesOf("4746#F816")).getValue(),
        TagAssertionInfo::newBuilder(1, 1, 1, 0).getValue(),
        TagAuthenticatorNonce::newBuilder(Bytes(8, 0x11)).getValue(),
        TagFinalChallenge::newBuilder(Bytes(32, 0x22)).getValue(),
        TagTcHash::newBuilder({}).getValue(),
        TagKeyId::newBuilder(Bytes(32, 0x44)).getValue(),
        TagCounters::newBuilder(7, 0).getValue(),
    })).getValue();
    Bytes assertion = TagAuthAssertion::newBuilder(concat({signedData, TagSignature::newBuilder(Bytes(71, 0x55)).getValue()}))
                          .getValue();
    return TagSignCmdResponse::newBuilder(
               concat({TagStatusCode::newBuilder(Bytes{0, 0}).getValue(), TagUserName::newBuilder({}).getValue(), assertion}))
        .getValue();
}

void BM_TlvDecodeSignAnswer(benchmark::State& state) {
    using namespace fidoasm;
    const Bytes answer = signAnswer();
    for (auto _ : state) {
        auto response = TlvDecoder::newDecoder(answer).getValue(TagSignCmdResponse::TAG);
        auto top = TlvDecoder::newDecoder(response);
        benchmark::DoNotOptimize(TlvDecoder::readUInt16(top.getValue(TagStatusCode::TAG)));
        auto assertion = TlvDecoder::newDecoder(top.getValue(TagAuthAssertion::TAG));
        auto signedData = TlvDecoder::newDecoder(assertion.getValue(TagSignedData::TAG));
        readSignedData<TlvDecoder>(signedData);
        benchmark::DoNotOptimize(assertion.getValue(TagSignature::TAG));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}

// The same reads over views into the answer: what a caller keeps (here nothing) is copied.
void BM_TlvViewSignAnswer(benchmark::State& state) {
    using namespace fidoasm;
    const Bytes answer = signAnswer();
    for (auto _ : state) {
        auto top = TlvView(answer).child(TagSignCmdResponse::TAG);
        benchmark::DoNotOptimize(TlvView::readUInt16(top.getValue(TagStatusCode::TAG)));
        auto assertion = top.child(TagAuthAssertion::TAG);
        auto signedData = assertion.child(TagSignedData::TAG);
        readSignedData<TlvView>(signedData);
        benchmark::DoNotOptimize(assertion.getValue(TagSignature::TAG));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}

// The floor of a TLV figure: one copy of the same bytes.
void copyFloor(benchmark::State& state, const Bytes& bytes) {
    Bytes copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_FloorTlvDecodeSignAnswer(benchmark::State& state) { copyFloor(state, signAnswer()); }

// What a Register command answers: status, the assertion (KRD and attestation), the key handle.
Bytes registerAnswer() {
    using namespace fidoasm;
    Bytes krd = TagKRD::newBuilder(concat({
        TagAaid::newBuilder(platform::bytesOf("4746#F816")).getValue(),
        TagAssertionInfo::newBuilder(1, 1, 1, 0).getValue(),
        TagFinalChallenge::newBuilder(Bytes(32, 0x22)).getValue(),
        TagKeyId::newBuilder(Bytes(32, 0x44)).getValue(),
        TagCounters::newBuilder(1, 1).getValue(),
        TagPubKey::newBuilder(Bytes(65, 0x04)).getValue(),
    })).getValue();
    Bytes assertion = TagRegAssertion::newBuilder(concat({
        krd, TagAttestationBasicSurrogate::newBuilder(TagSignature::newBuilder(Bytes(71, 0x55)).getValue()).getValue()}))
                          .getValue();
    return TagRegisterCmdResponse::newBuilder(concat({TagStatusCode::newBuilder(Bytes{0, 0}).getValue(),
                                                      TagAuthenticatorAssertion::newBuilder(assertion).getValue(),
                                                      TagKeyHandle::newBuilder(Bytes(512, 0x66)).getValue()}))
        .getValue();
}

// The Register answer read as the ASM reads it: status, the key id inside the assertion, the
// key handle; then every field of the KRD, as a verifier reads them.
void BM_TlvViewRegisterAnswer(benchmark::State& state) {
    using namespace fidoasm;
    const Bytes answer = registerAnswer();
    for (auto _ : state) {
        auto top = TlvView(answer).child(TagRegisterCmdResponse::TAG);
        benchmark::DoNotOptimize(TlvView::readUInt16(top.getValue(TagStatusCode::TAG)));
        benchmark::DoNotOptimize(top.getValue(TagKeyHandle::TAG));
        auto assertion = top.child(TagAuthenticatorAssertion::TAG).child(TagRegAssertion::TAG);
        auto krd = assertion.child(TagKRD::TAG);
        benchmark::DoNotOptimize(krd.getValue(TagAaid::TAG));
        benchmark::DoNotOptimize(krd.getValue(TagAssertionInfo::TAG));
        benchmark::DoNotOptimize(krd.getValue(TagFinalChallenge::TAG));
        benchmark::DoNotOptimize(krd.getValue(TagKeyId::TAG));
        benchmark::DoNotOptimize(TlvView::readUInt32(krd.getValue(TagCounters::TAG)));
        benchmark::DoNotOptimize(krd.getValue(TagPubKey::TAG));
        benchmark::DoNotOptimize(assertion.child(TagAttestationBasicSurrogate::TAG).getValue(TagSignature::TAG));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetLabel(std::to_string(answer.size()) + " bytes");
}

void BM_FloorTlvRegisterAnswer(benchmark::State& state) { copyFloor(state, registerAnswer()); }

// A 64 KiB list of user names and key handles (a Sign answer for many accounts), every entry
// and both its fields read.
Bytes userList() {
    using namespace fidoasm;
    Bytes list;
    for (int i = 0; list.size() < 64 * 1024 - 600; ++i) {
        Bytes entry = TagUserName::newBuilder(platform::bytesOf("patient-" + std::to_string(i))).getValue();
        auto handle = TagKeyHandle::newBuilder(Bytes(256, static_cast<uint8_t>(i))).getValue();
        entry.insert(entry.end(), handle.begin(), handle.end());
        auto item = TagUserNameAndKeyHandle::newBuilder(entry).getValue();
        list.insert(list.end(), item.begin(), item.end());
    }
    return list;
}

void BM_TlvViewList(benchmark::State& state) {
    using namespace fidoasm;
    const Bytes list = userList();
    for (auto _ : state) {
        for (ByteView entry : TlvView(list).getTlvList(TagUserNameAndKeyHandle::TAG)) {
            auto fields = TlvView(entry).child(TagUserNameAndKeyHandle::TAG);
            benchmark::DoNotOptimize(fields.getValue(TagUserName::TAG));
            benchmark::DoNotOptimize(fields.getValue(TagKeyHandle::TAG));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
    state.SetLabel(std::to_string(list.size()) + " bytes");
}

void BM_FloorTlvList(benchmark::State& state) { copyFloor(state, userList()); }

// ---- bridge dispatch --------------------------------------------------------------------

// The launched application on the headless engine, its log going to a file as in a live run.
class LaunchedApplication {
public:
    LaunchedApplication() : root_(makeTempFolder()) {
        platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
        platform::MainQueue::resetForTesting();
        platform::ApplicationHome::setPath(platform::fs::joinPath(root_, "home"));
        platform::Bundle::main().setResourcePath(VELMORA_APP_RESOURCES);
        app::registerApplicationStoryboards();
        platform::HeadlessWebEngine::defaults().autoFinish = true;
        std::fflush(stderr);
        savedStderr_ = ::dup(STDERR_FILENO);
        int log = ::open(platform::fs::joinPath(root_, "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
        delegate_ = std::make_shared<app::AppDelegate>();
        platform::Application::shared().launch(delegate_, platform::Json::object());
        platform::MainQueue::shared().runUntilIdle();
    }
    ~LaunchedApplication() {
        delegate_.reset();
        platform::Application::resetForTesting();
        platform::WebView::resetForTesting();
        platform::HeadlessWebEngine::resetForTesting();
        platform::MainQueue::shared().runUntilIdle();
        platform::Log::setSink({});
        std::fflush(stderr);
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
        platform::fs::removeItem(root_);
    }

    std::shared_ptr<platform::HeadlessWebEngine> engine() const {
        auto controller =
            std::dynamic_pointer_cast<app::VelmoraViewController>(delegate_->window->rootViewController());
        auto view = controller ? controller->wvMain.lock() : nullptr;
        return view ? platform::HeadlessWebEngine::of(*view) : nullptr;
    }

private:
    std::string root_;
    int savedStderr_ = -1;
    std::shared_ptr<app::AppDelegate> delegate_;
};

void bridgeDispatch(benchmark::State& state, bool logging) {
    LaunchedApplication application;
    if (!logging) platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
    auto engine = application.engine();
    if (!engine) {
        state.SkipWithError("no main web view");
        return;
    }
    const std::string call = "jscall://sendVelmoraVersionInfoWithCallBackFn?callBackFn=app.onVersion";
    for (auto _ : state) {
        engine->navigate(call);
        platform::MainQueue::shared().runUntilIdle();
    }
}

void BM_BridgeDispatch(benchmark::State& state) { bridgeDispatch(state, true); }
void BM_FloorBridgeDispatch(benchmark::State& state) { bridgeDispatch(state, false); }

// A page's call with the largest value the bridge takes of any operation (a prescription's
// images, 8 MiB), from the engine's hand-over to the call's end on the main thread: the portal's
// next call waits this long at most behind it.
void BM_BridgeLargestValue(benchmark::State& state) {
    LaunchedApplication application;
    platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
    auto engine = application.engine();
    if (!engine) {
        state.SkipWithError("no main web view");
        return;
    }
    const platform::Json infoDic = {{"presCount", "0"}, {"presData", platform::Json::array()},
                                    {"images", std::string(8 * 1024 * 1024 - 64, 'Q')}};
    const std::string call = "jscall://prescriptionWithInfoDic?infoDic=" +
                             platform::percentEncode(infoDic.dump(), platform::CharSet::UrlQueryAllowed);
    for (auto _ : state) {
        engine->navigate(call);
        platform::MainQueue::shared().runUntilIdle();
    }
}

// ---- the log's gate ---------------------------------------------------------------------

// Standard error to /dev/null while it lives.
class StderrToNull {
public:
    StderrToNull() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~StderrToNull() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StderrToNull(const StderrToNull&) = delete;
    StderrToNull& operator=(const StderrToNull&) = delete;

private:
    int saved_ = -1;
};

// A bridge call's line, as the maker's logger gives it.
const char* const kGateMessage = "DeviceOperations.cpp:133 sendVelmoraVersionInfo(callBackFn:) | app.onVersion";

// A line through the gate every line passes (its place's key, the bounds, the escaping, the
// buffer) to /dev/null. The bounds' clock moves an interval a line (the time within which a
// line given again as its place wrote it last is summed), so that every line is written: the
// cost of a line that is, not of one summed or left out.
void BM_LogGate(benchmark::State& state) {
    StderrToNull null;
    double now = 0;
    platform::Log::setTimeForTesting([&now] { return now; });
    for (auto _ : state) {
        platform::Log::write(platform::LogLevel::Info, "Velmora", kGateMessage);
        now += platform::LogSites::kIntervalSeconds;
    }
    platform::Log::flush();
    platform::Log::setTimeForTesting({});
}

// The same bytes, gathered and written as the log writes them.
void BM_FloorLogGate(benchmark::State& state) {
    StderrToNull null;
    const std::string line = std::string("[I] Velmora: ") + kGateMessage + "\n";
    std::string buffer;
    for (auto _ : state) {
        buffer += line;
        if (buffer.size() >= 16 * 1024) {
            if (::write(STDERR_FILENO, buffer.data(), buffer.size()) < 0) state.SkipWithError("cannot write");
            buffer.clear();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

// ---- the table --------------------------------------------------------------------------

struct Figure {
    const char* name;
    void (*figure)(benchmark::State&);
    void (*floor)(benchmark::State&);
    bool throughput;  // bytes per second (larger is better) rather than time per round
    bool manualTime;
    benchmark::TimeUnit unit;
    // The line shows the gain, floor time over figure time (a speed-up: larger is better),
    // rather than how far the figure is from its floor.
    bool gain;
    bench::Goal goal;
};

const char* const kStoreSigningGain = "key store: signing, 4 threads vs 1";
const char* const kLibrarySigningGain = "OpenSSL signing, 4 threads vs 1";

const Figure kFigures[] = {
    {"key store: registration key", BM_KeyStoreRegistrationKey, BM_FloorRegistrationKey, false, false,
     benchmark::kMicrosecond, false, bench::Goal::of("<= 1.5x")},
    {"key store: signing", BM_KeyStoreSigning, BM_FloorSigning, false, false, benchmark::kMicrosecond, false,
     bench::Goal::none()},
    // Floor: the same on one thread; the gain is the speed-up of 4 threads. Its goal is on the
    // line that sets the store's gain against the library's.
    {kStoreSigningGain, BM_KeyStoreSigningFourThreads, BM_KeyStoreSigningOneThread, false, true,
     benchmark::kMillisecond, true, bench::Goal::none()},
    {kLibrarySigningGain, BM_FloorSigningFourThreads, BM_FloorSigningOneThread, false, true,
     benchmark::kMillisecond, true, bench::Goal::none()},
    // Floor: the same with 5 items in the keychain.
    {"keychain look-up, 10,000 items", BM_KeychainLookUpLarge, BM_KeychainLookUpSmall, false, false,
     benchmark::kMicrosecond, false, bench::Goal::none()},
    // Before the registrations below, which grow its journal: every item in the snapshot and a
    // record or two in the journal; then a journal near its fold bound. Floors: the same files
    // read and opened with plain libcrypto. The goal is the reload's own time.
    {"keychain reload, 10,000 items", BM_KeychainReloadLarge, BM_FloorKeychainReloadLarge, false, false,
     benchmark::kMillisecond, false, bench::Goal::of("< 50 ms")},
    {"keychain reload, 10,000, journal near fold", BM_KeychainReloadNearFold, BM_FloorKeychainReloadNearFold, false,
     false, benchmark::kMillisecond, false, bench::Goal::of("< 50 ms")},
    // Floor: the same with 5 items in the keychain.
    {"registration key, 10,000 items", BM_KeyStoreRegistrationKeyLarge, BM_KeyStoreRegistrationKeySmall, false, false,
     benchmark::kMicrosecond, false, bench::Goal::none()},
    {"key store: key-handle wrap", BM_KeyStoreWrap, BM_FloorWrap, false, false, benchmark::kMicrosecond, false,
     bench::Goal::none()},
    {"key store: key-handle unwrap", BM_KeyStoreUnwrap, BM_FloorUnwrap, false, false, benchmark::kMicrosecond, false,
     bench::Goal::none()},
    {"start to first page request (headless)", BM_StartToFirstRequest, BM_FloorStartToFirstRequest, false, true,
     benchmark::kMillisecond, false, bench::Goal::of("<= 4x")},
    {"relaunch to first page request", BM_RelaunchToFirstRequest, BM_FloorStartToFirstRequest, false, true,
     benchmark::kMillisecond, false, bench::Goal::none()},
    // The reads the ASM and the command processor make (views into the answer).
    {"TLV decode of the Sign answer", BM_TlvViewSignAnswer, BM_FloorTlvDecodeSignAnswer, true, false,
     benchmark::kNanosecond, false, bench::Goal::none()},
    {"TLV decode of the Register answer", BM_TlvViewRegisterAnswer, BM_FloorTlvRegisterAnswer, true, false,
     benchmark::kNanosecond, false, bench::Goal::none()},
    {"TLV decode of a 64 KiB user list", BM_TlvViewList, BM_FloorTlvList, true, false, benchmark::kMicrosecond, false,
     bench::Goal::none()},
    {"TLV decode, copying reads", BM_TlvDecodeSignAnswer, BM_FloorTlvDecodeSignAnswer, true, false,
     benchmark::kNanosecond, false, bench::Goal::none()},
    {"bridge dispatch per call", BM_BridgeDispatch, BM_FloorBridgeDispatch, false, false, benchmark::kMicrosecond,
     false, bench::Goal::none()},
    // Floor: a call of a few bytes.
    {"bridge call of the largest value (8 MiB)", BM_BridgeLargestValue, BM_FloorBridgeDispatch, false, false,
     benchmark::kMillisecond, false, bench::Goal::of("< 1000 ms")},
    {"log line through the gate", BM_LogGate, BM_FloorLogGate, false, false, benchmark::kNanosecond, false,
     bench::Goal::none()},
};

// Peak resident memory, each beside a trivial process's.
struct MemoryFigure {
    const char* name;
    void (*figure)(benchmark::State&);
};

const MemoryFigure kMemoryFigures[] = {
    {"peak memory, headless demo scenario", BM_PeakResidentDemo},
    {"peak memory, --help", BM_PeakResidentHelp},
};
const char* const kMemoryFloor = "peak memory of a trivial process";

// Keeps every run's result for the figure lines while Google Benchmark's own table shows them.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double seconds = 0;  // per round
        double bytesPerSecond = 0;
        double peakBytes = 0;  // memory figures
        double libraries = 0, residentMiB = 0;  // the program at its first page request
        bool error = false;
    };
    std::map<std::string, Result> results;

    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            Result r;
            r.error = run.error_occurred;
            if (run.iterations > 0) r.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto median = run.counters.find("median_seconds");
            if (median != run.counters.end()) r.seconds = median->second;
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) r.bytesPerSecond = bytes->second;
            auto peak = run.counters.find("peak_bytes");
            if (peak != run.counters.end()) r.peakBytes = peak->second;
            auto libraries = run.counters.find("libraries");
            if (libraries != run.counters.end()) r.libraries = libraries->second;
            auto resident = run.counters.find("resident_MiB");
            if (resident != run.counters.end()) r.residentMiB = resident->second;
            results[run.run_name.function_name] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string shown(double value, bool throughput) {
    char text[64];
    if (throughput) {
        std::snprintf(text, sizeof text, "%.2f GB/s", value / 1e9);
    } else if (value >= 1e-3) {
        std::snprintf(text, sizeof text, "%.1f ms", value * 1e3);
    } else if (value >= 1e-6) {
        std::snprintf(text, sizeof text, "%.1f us", value * 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f ns", value * 1e9);
    }
    return text;
}

}  // namespace

// --smoke runs every benchmark once (a build check, no figures worth reading).
int main(int argc, char** argv) {
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    for (const Figure& f : kFigures) {
        for (auto* fn : {f.figure, f.floor}) {
            const char* name = fn == f.figure ? "figure" : "floor";
            auto* b = benchmark::RegisterBenchmark((std::string(f.name) + " / " + name).c_str(), fn);
            b->Unit(f.unit);
            if (f.manualTime) b->UseManualTime();
            if (smoke) {
                b->Iterations(1);
            } else if (f.manualTime) {
                b->Iterations(20);
            }
        }
    }
    bool memory = false;
    for (const MemoryFigure& f : kMemoryFigures) {
        auto* b = benchmark::RegisterBenchmark(f.name, f.figure);
        b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(smoke ? 1 : 5);
        memory = true;
    }
    if (memory) {
        benchmark::RegisterBenchmark(kMemoryFloor, BM_FloorPeakResident)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(smoke ? 1 : 5);
    }
    // Google Benchmark's own table goes to standard error with the library's log lines;
    // standard output has the figure lines alone.
    CollectingReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bool failed = false;
    for (const Figure& f : kFigures) {
        auto figure = reporter.results.find(std::string(f.name) + " / figure");
        auto floor = reporter.results.find(std::string(f.name) + " / floor");
        if (figure == reporter.results.end() || floor == reporter.results.end()) continue;  // filtered out
        if (figure->second.error || floor->second.error) {
            bench::failedLine(f.name, f.goal);
            failed = true;
            continue;
        }
        double value = f.throughput ? figure->second.bytesPerSecond : figure->second.seconds;
        double base = f.throughput ? floor->second.bytesPerSecond : floor->second.seconds;
        // The ratio says how far from the floor: time over floor time, floor rate over rate.
        double ratio = value > 0 && base > 0 ? (f.throughput ? base / value : value / base) : 0;
        if (f.gain) {
            bench::figureLine(f.name, shown(value, false), shown(base, false),
                              bench::format("%.2f gain", ratio > 0 ? 1 / ratio : 0), f.goal);
            continue;
        }
        bench::figureLine(f.name, shown(value, f.throughput), shown(base, f.throughput), bench::format("%.1fx", ratio),
                          f.goal);
    }
    // The key store's gain from 4 threads as a share of the bare library's in the same run.
    auto gainOf = [&](const char* name) {
        auto figure = reporter.results.find(std::string(name) + " / figure");
        auto floor = reporter.results.find(std::string(name) + " / floor");
        if (figure == reporter.results.end() || floor == reporter.results.end() || figure->second.error ||
            floor->second.error || figure->second.seconds <= 0) {
            return 0.0;
        }
        return floor->second.seconds / figure->second.seconds;
    };
    const double storeGain = gainOf(kStoreSigningGain);
    const double libraryGain = gainOf(kLibrarySigningGain);
    if (storeGain > 0 && libraryGain > 0) {
        bench::figureLine("4-thread signing gain vs OpenSSL's", bench::format("%.2f", storeGain),
                          bench::format("%.2f", libraryGain), bench::format("%.2f of it", storeGain / libraryGain),
                          bench::Goal::of(">= 0.9 of it"));
    }
    // Memory: the largest of the runs, in MiB.
    auto floorMemory = reporter.results.find(kMemoryFloor);
    for (const MemoryFigure& f : kMemoryFigures) {
        auto figure = reporter.results.find(f.name);
        if (figure == reporter.results.end() || floorMemory == reporter.results.end()) continue;  // filtered out
        if (figure->second.error || floorMemory->second.error) {
            bench::failedLine(f.name, bench::Goal::none());
            failed = true;
            continue;
        }
        const double value = figure->second.peakBytes, base = floorMemory->second.peakBytes;
        bench::figureLine(f.name, bench::format("%.1f MiB", value / (1 << 20)), bench::format("%.1f MiB", base / (1 << 20)),
                          bench::format("%.1fx", base > 0 ? value / base : 0), bench::Goal::none());
    }
    // What the program has mapped at its first page (no floor: a count and a size).
    auto start = reporter.results.find("start to first page request (headless) / figure");
    if (start != reporter.results.end() && !start->second.error) {
        bench::plainFigureLine("libraries mapped at the first page request", bench::format("%.0f", start->second.libraries),
                               bench::Goal::none(), bench::format("%.1f MiB resident", start->second.residentMiB));
    }
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
