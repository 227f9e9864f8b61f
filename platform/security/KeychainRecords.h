#pragma once
// Inside the keychain only: a change as its journal keeps it, one sealed record each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/security/KeychainItem.h"

namespace platform::keychain {

// One change as the journal keeps it. A change of nothing but a number label (a sign counter
// moving at each signature) is kept as the number alone: the whole item would make the record
// several times longer, to seal, to write and to fold into snapshots.
struct Change {
    enum class Kind { Add, Set, Remove, Count } kind = Kind::Add;
    std::vector<size_t> indices;    // Set, Remove, Count: ascending positions in the item list
    std::vector<StoredItem> items;  // Add: the new item; Set, Count: the new form of each position
    int64_t count = 0;              // Count: the number label each position now holds
};

// The record's text: the change and the generation of the snapshot it follows.
PLATFORM_EXPORT std::string changeText(const Change& change, uint64_t generation);
// The same as a JSON tree (changeText is checked against it).
Json changeToJson(const Change& change, uint64_t generation);
// What replaying a record finds in its text (records of another generation are passed over).
struct RecordReading {
    enum class Kind { NotAnObject, OtherGeneration, Fold, BadFold, Change, BadChange };
    Kind kind = Kind::NotAnObject;
    uint64_t next = 0;  // Fold: the generation of the snapshot the fold began
    Change change;      // Change
};
// The record's text read for replay after the snapshot of `generation`: directly when it is as
// the keychain writes it, by the full JSON parser otherwise, with the same result.
PLATFORM_EXPORT RecordReading readRecord(std::string_view text, uint64_t generation);
// The same through the full JSON parser alone.
PLATFORM_EXPORT RecordReading readRecordParsed(std::string_view text, uint64_t generation);
// The journal record of a change that follows the snapshot of `generation`; needs no lock.
std::optional<Bytes> sealChange(const Change& change, uint64_t generation, const Bytes& key);

}  // namespace platform::keychain
