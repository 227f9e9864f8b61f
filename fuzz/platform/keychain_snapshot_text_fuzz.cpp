// A keychain snapshot's text, or a journal record's, read directly (the text as the keychain
// writes it, without the JSON tree) gives what reading it with the full JSON parser gives, for
// any text: the same items or skipped entries, the same change, or none for both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/security/KeychainItem.h"
#include "platform/security/KeychainRecords.h"

namespace {

std::string outcomeOf(const std::optional<platform::keychain::SnapshotEntries>& read) {
    if (!read) return "unreadable";
    std::string out = std::to_string(read->generation);
    for (const auto& item : read->items) out += "\n" + platform::keychain::itemToJson(item).dump();
    for (const auto& [index, problem] : read->skipped) out += "\nskipped " + std::to_string(index) + ": " + problem;
    return out;
}

std::string outcomeOf(const platform::keychain::RecordReading& read) {
    std::string out = std::to_string(static_cast<int>(read.kind)) + " " + std::to_string(read.next);
    if (read.kind != platform::keychain::RecordReading::Kind::Change) return out;
    out += " " + std::to_string(static_cast<int>(read.change.kind)) + " " + std::to_string(read.change.count);
    for (size_t index : read.change.indices) out += " " + std::to_string(index);
    for (const auto& item : read.change.items) out += "\n" + platform::keychain::itemToJson(item).dump();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzzing::require(outcomeOf(platform::keychain::snapshotFromText(text)) ==
                         outcomeOf(platform::keychain::snapshotFromParsedText(text)),
                     "the direct reading gives what the parser gives");
    // The same text as a journal record, after the generation it names and after another.
    for (uint64_t generation : {uint64_t{0}, uint64_t{9}}) {
        fuzzing::require(outcomeOf(platform::keychain::readRecord(text, generation)) ==
                             outcomeOf(platform::keychain::readRecordParsed(text, generation)),
                         "a record read directly gives what the parser gives");
    }
    return 0;
}
