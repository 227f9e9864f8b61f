#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/security/SecKey.h"

namespace platform {

enum class SecClass { GenericPassword, Key };
enum class SecMatchLimit { One, All };

// A label or generic attribute: a number (a key-handle item's sign counter) or a text.
// Values match only when both kind and content are equal.
using SecAttrValue = std::variant<int64_t, std::string, Bytes>;

// One dictionary shape for adds, queries, updates and returned attributes. In a query only
// the attributes given are compared (access control, permanence and values are not).
struct SecAttributes {
    std::optional<SecClass> secClass;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<SecAttrValue> generic;
    std::optional<SecAttrValue> label;
    std::optional<Bytes> applicationTag;
    std::optional<SecAttrKeyClass> keyClass;
    std::optional<SecAttrKeyType> keyType;
    std::optional<int> keySizeInBits;
    std::optional<SecAttrTokenID> tokenID;
    std::optional<SecAttrAccessible> accessible;
    SecAccessControlRef accessControl;
    std::optional<bool> isPermanent;
    std::optional<Bytes> valueData;
    SecKeyRef valueRef;

    // Search and return options.
    bool returnData = false;
    bool returnAttributes = false;
    bool returnRef = false;
    SecMatchLimit matchLimit = SecMatchLimit::One;
    bool useNoAuthenticationUI = false;
};

struct SecItemResult {
    std::optional<Bytes> data;            // never the private part of a secure-enclave key
    std::optional<SecAttributes> attributes;
    SecKeyRef ref;                        // for key items that hold a key
};

// errSecDuplicateItem when an item with the same identity exists (generic password:
// service and account; key: key class, type, size, tag, token and the key's own hash);
// errSecAuthFailed when the item needs a device passcode and none is set.
PLATFORM_EXPORT OSStatus SecItemAdd(const SecAttributes& attributes, SecItemResult* result = nullptr);
// The first match (match limit one): errSecItemNotFound when nothing matches.
PLATFORM_EXPORT OSStatus SecItemCopyMatching(const SecAttributes& query, SecItemResult* result);
// Whether anything matches (the result is not wanted).
PLATFORM_EXPORT OSStatus SecItemCopyMatching(const SecAttributes& query);
// Every match, oldest first, for a query with match limit all.
PLATFORM_EXPORT OSStatus SecItemCopyMatching(const SecAttributes& query, std::vector<SecItemResult>* results);
// Changes the given attributes (and value data) of every match.
PLATFORM_EXPORT OSStatus SecItemUpdate(const SecAttributes& query, const SecAttributes& changes);
// Removes every match.
PLATFORM_EXPORT OSStatus SecItemDelete(const SecAttributes& query);

// The store behind the calls: a snapshot sealed with AES-256-GCM under the device model's
// keychain key, in <home>/Library/Keychains, and a journal of the changes made since, one
// sealed record each ("<file>.journal"). It follows the application home: when the home
// changes, the next call reads the new home's files. A call that changes items returns once
// its change is in the file system (it outlives the process); the disk has it a moment later.
class PLATFORM_EXPORT Keychain {
public:
    static std::string filePath();
    // The first match, as SecItemCopyMatching gives it, changed in the same step by what
    // `change` makes of it (nothing when it gives none; the changes as SecItemUpdate takes
    // them). No other call comes between the look-up and the change, so two callers that each
    // read a value and write the next one (a sign counter) never both write the same one.
    // The result is the item as it was found.
    static OSStatus copyMatchingAndUpdate(
        const SecAttributes& query, SecItemResult* result,
        const std::function<std::optional<SecAttributes>(const SecItemResult& found)>& change);

    // While one lives, the calls this thread makes return once their changes have their place
    // among the changes to be written, without waiting for the file system; wait(), or the end
    // of the scope, waits for them. Work in between (a signature, a key) overlaps the write.
    // AtEnd writes them all in one go at the wait (several changes cost one write);
    // WhenFree starts each on its way at once unless another caller is writing (callers on
    // several threads then seldom wait at the end). Nothing made under it may leave the
    // process before wait() has returned true. Scopes nest; each waits for its own changes.
    class WriteBehind {
    public:
        enum class Start { AtEnd, WhenFree };
        explicit WriteBehind(Start start = Start::AtEnd);
        ~WriteBehind();
        WriteBehind(const WriteBehind&) = delete;
        WriteBehind& operator=(const WriteBehind&) = delete;
        // False (logged) when a change could not be written.
        bool wait();

        // The keychain's own.
        WriteBehind* outer_;
        Start start_;
        uint64_t ticket_ = 0;  // the last change (or change read) to wait for
        bool ok_ = true;
    };
    // Waits until every change made so far is on the disk; false when writing one failed.
    static bool synchronize();
    // Forgets what is in memory; the next call reads the file again (a restart).
    static void reloadForTesting();
    // A journal past this many bytes is folded into a new snapshot (0: the built-in size).
    static void setCompactionThresholdForTesting(uint64_t journalBytes);
    // Removes every item of the current home, file included.
    static void eraseForTesting();
    static size_t itemCountForTesting();
    // Told each step of writing a change as it comes: "seal" before a caller seals its record
    // (no lock held), "await-sealed" before the journal waits for records still being sealed
    // (the queue's lock held). Empty ends it.
    static void setStepHookForTesting(std::function<void(std::string_view step)> hook);
};

}  // namespace platform
