/*
 * Turns a keychain change into the compact JSON text of one journal record and seals it, and reads
 * such text back for replay. Writing goes through changeText; the tree from changeToJson serves as
 * its cross-check in sealChange. Reading tries the flat reader first and falls back to the full
 * parser, and both feed the same templates, so a record is judged by one set of rules either way.
 * No state is kept here between calls: the caller passes the generation that ties a record to its
 * snapshot.
 */
#include "platform/security/KeychainRecords.h"

#include <cassert>

#include "platform/security/KeychainSealing.h"
#include "platform/security/KeychainText.h"

namespace platform::keychain {

namespace {

const char* opName(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::Add: return "add";
        case Change::Kind::Set: return "set";
        case Change::Kind::Remove: return "del";
        case Change::Kind::Count: return "cnt";
    }
    // A value outside the enum gives an empty op, which changeFrom refuses.
    return "";
}

}  // namespace

// Written directly rather than as changeToJson(change, generation).dump(): see appendItemJson.
std::string changeText(const Change& change, uint64_t generation) {
    // A Count of 7 at positions 2 and 5 under generation 9 becomes
    // {"g":9,"op":"cnt","i":[2,5],"n":7}.
    std::string out = "{\"g\":" + std::to_string(generation) + ",\"op\":\"";
    out += opName(change.kind);
    out += "\",\"i\":[";
    for (size_t k = 0; k < change.indices.size(); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(change.indices[k]);
    }
    // The items of a Count are left out; Store::apply needs just the positions and the number.
    if (change.kind == Change::Kind::Count) {
        out += "],\"n\":" + std::to_string(change.count) + "}";
        return out;
    }
    out += "],\"items\":[";
    for (size_t k = 0; k < change.items.size(); ++k) {
        if (k > 0) out += ',';
        appendItemJson(out, change.items[k]);
    }
    out += "]}";
    return out;
}

// Must stay in step with changeText, key for key, or the assert in sealChange fails.
Json changeToJson(const Change& change, uint64_t generation) {
    Json j = Json::object();
    j["g"] = generation;
    j["op"] = opName(change.kind);
    j["i"] = change.indices;
    if (change.kind == Change::Kind::Count) {
        j["n"] = change.count;
        return j;
    }
    j["items"] = Json::array();
    for (const StoredItem& item : change.items) j["items"].push_back(itemToJson(item));
    return j;
}

namespace {

using reading::FlatReader;
using reading::FlatValue;

// Checks shape alone: whether positions fit the item list, and match the items in number, is left
// to Store::apply.
template <class J>
std::optional<Change> changeFrom(const J& j) {
    using namespace reading;
    const J* op = memberOf(j, "op");
    const J* indices = memberOf(j, "i");
    if (!op || !isText(*op) || !indices || !isArray(*indices)) return std::nullopt;
    Change change;
    const std::string_view name = textIn(*op);
    if (name == "add") {
        change.kind = Change::Kind::Add;
    } else if (name == "set") {
        change.kind = Change::Kind::Set;
    } else if (name == "del") {
        change.kind = Change::Kind::Remove;
    } else if (name == "cnt") {
        change.kind = Change::Kind::Count;
    } else {
        return std::nullopt;
    }
    // The callbacks cannot stop the walk, so after the first bad element this flag makes them pass
    // over the rest.
    bool ok = true;
    forEachElement(*indices, [&](const J& index) {
        ok = ok && isUnsigned(index);
        if (ok) change.indices.push_back(static_cast<size_t>(unsignedIn(index)));
    });
    if (!ok) return std::nullopt;
    if (change.kind == Change::Kind::Count) {
        const J* n = memberOf(j, "n");
        if (!n || !isInteger(*n)) return std::nullopt;
        change.count = integerIn(*n);
        return change;
    }
    const J* items = memberOf(j, "items");
    if (!items || !isArray(*items)) return std::nullopt;
    // One unreadable item refuses the whole record, since a Set pairs items with indices by
    // position.
    forEachElement(*items, [&](const J& item) {
        if (!ok) return;
        std::string problem;
        auto parsed = itemFrom(item, problem);
        ok = parsed.has_value();
        if (ok) change.items.push_back(std::move(*parsed));
    });
    if (!ok) return std::nullopt;
    return change;
}

template <class J>
RecordReading recordFrom(const J& j, uint64_t generation) {
    using namespace reading;
    RecordReading read;
    if (!isObject(j)) return read;
    const J* g = memberOf(j, "g");
    // Tested before the op, so that a record of another generation is passed over in replay,
    // whatever its op, instead of counting as damage.
    if (!g || !numberEquals(*g, generation)) {
        read.kind = RecordReading::Kind::OtherGeneration;
        return read;
    }
    const J* op = memberOf(j, "op");
    if (op && isText(*op) && textIn(*op) == "fold") {
        const J* next = memberOf(j, "next");
        // Replay takes `next` as its current generation, so a fold without a usable one is
        // reported as bad.
        read.kind = next && isUnsigned(*next) ? RecordReading::Kind::Fold : RecordReading::Kind::BadFold;
        if (read.kind == RecordReading::Kind::Fold) read.next = unsignedIn(*next);
        return read;
    }
    auto change = changeFrom(j);
    read.kind = change ? RecordReading::Kind::Change : RecordReading::Kind::BadChange;
    if (change) read.change = std::move(*change);
    return read;
}

}  // namespace

RecordReading readRecordParsed(std::string_view text, uint64_t generation) {
    auto parsed = json::parse(text, false);
    if (!parsed) return RecordReading{};
    return recordFrom(*parsed, generation);
}

RecordReading readRecord(std::string_view text, uint64_t generation) {
    // The record, its item list, an item and the objects in its fields.
    FlatReader reader(text, 4);
    FlatValue record;
    // Text left over after the value also sends the record to the full parser.
    if (reader.value(record, 0) && reader.atEnd()) return recordFrom(record, generation);
    return readRecordParsed(text, generation);
}

// Works from its arguments and the sealer's per-thread context and nonces, so several threads may
// seal at once.
std::optional<Bytes> sealChange(const Change& change, uint64_t generation, const Bytes& key) {
    const std::string text = changeText(change, generation);
    assert(text == changeToJson(change, generation).dump());
    return seal(key, bytesOf(text), kRecordMagic);
}

}  // namespace platform::keychain
