#pragma once
// Inside the keychain only: an item as the keychain keeps it, and its JSON form in the files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/security/Keychain.h"

namespace platform::keychain {

struct StoredItem {
    SecAttributes attributes;  // no valueRef and no return options; valueData holds the value
    Bytes identity;            // the key's own hash, empty for plain data
    bool holdsKey = false;     // valueData is the storage form of a key
    // The key decoded from valueData, kept for the life of the process once made: decoding
    // (and an RSA key's first private operation) costs far more than the work done with it.
    SecKeyRef decoded;
    // The journal ticket of the change that made the item as it stands (0: read from the
    // files): a reader of the item waits for that record alone, not for later changes of others.
    uint64_t ticket = 0;
};

// The item as a JSON tree.
PLATFORM_EXPORT Json itemToJson(const StoredItem& item);
// Appends the same text as itemToJson(item).dump(), written directly: a journal record is
// written at every change, and building the JSON tree first costs as much as sealing and
// writing it.
PLATFORM_EXPORT void appendItemJson(std::string& out, const StoredItem& item);
// Every field is checked before use: the file comes from disk, and an entry damaged or
// written by other code must be skipped, never trusted. `problem` names the first bad field.
std::optional<StoredItem> itemFromJson(const Json& j, std::string& problem);

// A snapshot's items as its text gives them, and the entries kept out. The items come in a
// list of their own, which the keychain takes over as it is: a launch then makes one list of
// its items, not a second one to move them into.
struct SnapshotEntries {
    uint64_t generation = 0;  // 0 when the text names none
    std::vector<StoredItem> items;
    // Each entry kept out: its position among all the entries, and the problem.
    std::vector<std::pair<size_t, std::string>> skipped;
};
// The items of a snapshot's text (checked as itemFromJson checks them); none when the text is
// not a snapshot. The text as the keychain writes it is read directly, without the JSON tree.
PLATFORM_EXPORT std::optional<SnapshotEntries> snapshotFromText(std::string_view text);
// The same through the full JSON parser alone.
PLATFORM_EXPORT std::optional<SnapshotEntries> snapshotFromParsedText(std::string_view text);

}  // namespace platform::keychain
