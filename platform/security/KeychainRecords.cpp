#include "platform/security/KeychainRecords.h"

#include <cassert>

#include "platform/security/KeychainSealing.h"

namespace platform::keychain {

namespace {

const char* opName(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::Add: return "add";
        case Change::Kind::Set: return "set";
        case Change::Kind::Remove: return "del";
        case Change::Kind::Count: return "cnt";
    }
    return "";
}

}  // namespace

// Written directly rather than as changeToJson(change, generation).dump(): see appendItemJson.
std::string changeText(const Change& change, uint64_t generation) {
    std::string out = "{\"g\":" + std::to_string(generation) + ",\"op\":\"";
    out += opName(change.kind);
    out += "\",\"i\":[";
    for (size_t k = 0; k < change.indices.size(); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(change.indices[k]);
    }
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

std::optional<Change> changeFromJson(const Json& j) {
    if (!j.contains("op") || !j["op"].is_string() || !j.contains("i") || !j["i"].is_array()) return std::nullopt;
    Change change;
    const std::string op = j["op"].get<std::string>();
    if (op == "add") {
        change.kind = Change::Kind::Add;
    } else if (op == "set") {
        change.kind = Change::Kind::Set;
    } else if (op == "del") {
        change.kind = Change::Kind::Remove;
    } else if (op == "cnt") {
        change.kind = Change::Kind::Count;
    } else {
        return std::nullopt;
    }
    for (const Json& index : j["i"]) {
        if (!index.is_number_unsigned()) return std::nullopt;
        change.indices.push_back(index.get<size_t>());
    }
    if (change.kind == Change::Kind::Count) {
        if (!j.contains("n") || !j["n"].is_number_integer()) return std::nullopt;
        change.count = j["n"].get<int64_t>();
        return change;
    }
    if (!j.contains("items") || !j["items"].is_array()) return std::nullopt;
    for (const Json& item : j["items"]) {
        std::string problem;
        auto parsed = itemFromJson(item, problem);
        if (!parsed) return std::nullopt;
        change.items.push_back(std::move(*parsed));
    }
    return change;
}

std::optional<Bytes> sealChange(const Change& change, uint64_t generation, const Bytes& key) {
    const std::string text = changeText(change, generation);
    assert(text == changeToJson(change, generation).dump());
    return seal(key, bytesOf(text), kRecordMagic);
}

}  // namespace platform::keychain
