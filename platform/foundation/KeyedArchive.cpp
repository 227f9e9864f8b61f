/*
 * Packs a typed JSON value into an archive's bytes and unpacks it again, with the data and dates
 * that JSON text has no form for. Both are binary values in memory, a date told apart by subtype
 * and size, and become one-key tagged objects in text. archivedData tags the value before wrapping
 * and writing it; unarchive checks the wrapper before it undoes the tagging. encodeTagged and
 * decodeTagged must change together, as each relies on the other's key escaping.
 */
#include "platform/foundation/KeyedArchive.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {
constexpr const char kDataTag[] = "$data";
constexpr const char kDateTag[] = "$date";
// Marks dates in memory only: the encoded text carries kDateTag instead, and decoding sets the
// subtype anew.
constexpr std::uint8_t kDateSubtype = 0x44;
constexpr const char kFormat[] = "velmora.keyed-archive";
// The newest version unarchive accepts: at 1, an archive marked 2 is refused.
constexpr int kVersion = 1;
}  // namespace

namespace json {

Json makeDate(double secondsSince1970) {
    Bytes bytes(sizeof(double));
    std::memcpy(bytes.data(), &secondsSince1970, sizeof(double));
    return Json::binary(std::move(bytes), kDateSubtype);
}

// The size test is what lets dateSeconds copy a whole double without reading past the bytes.
bool isDate(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kDateSubtype &&
           value.get_binary().size() == sizeof(double);
}

std::optional<double> dateSeconds(const Json& value) {
    if (!isDate(value)) return std::nullopt;
    double seconds = 0;
    std::memcpy(&seconds, value.get_binary().data(), sizeof(double));
    return seconds;
}

namespace {

Json encodeTaggedWith(const Json& value, bool bytesAsSize) {
    // Dates come first: they are binary too, and the next branch would write them as plain data.
    if (auto seconds = dateSeconds(value)) {
        Json tagged = Json::object();
        tagged[kDateTag] = *seconds;
        return tagged;
    }
    if (value.is_binary()) {
        Json tagged = Json::object();
        const auto& bytes = value.get_binary();
        if (bytesAsSize)
            tagged[kDataTag] = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
        else
            tagged[kDataTag] = base64Encode(Bytes(bytes.begin(), bytes.end()));
        return tagged;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A leading "$" is doubled so that no stored key can be mistaken for a tag.
            const std::string& key = it.key();
            // "$data" is stored as "$$data" and "$$x" as "$$$x": one sign is added whatever the
            // key already has, so decoding removes exactly one.
            out[!key.empty() && key[0] == '$' ? "$" + key : key] = encodeTaggedWith(it.value(), bytesAsSize);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(encodeTaggedWith(item, bytesAsSize));
        return out;
    }
    return value;
}

}  // namespace

Json encodeTagged(const Json& value) { return encodeTaggedWith(value, false); }

Json encodeTaggedShowingSizes(const Json& value) { return encodeTaggedWith(value, true); }

Json decodeTagged(const Json& value) {
    if (value.is_object()) {
        // A tag counts only as the sole key and with the right value type. Text that is not base64
        // falls through, and the object is kept as an ordinary one.
        if (value.size() == 1 && value.contains(kDataTag) && value[kDataTag].is_string()) {
            if (auto bytes = base64Decode(value[kDataTag].get<std::string>())) return Json::binary(std::move(*bytes));
        }
        // is_number() and not a float test, because the writer drops the fraction of whole
        // seconds: 1700000000.0 is written as 1700000000 and parsed as an integer.
        if (value.size() == 1 && value.contains(kDateTag) && value[kDateTag].is_number()) {
            return makeDate(value[kDateTag].get<double>());
        }
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& key = it.key();
            out[key.size() > 1 && key[0] == '$' && key[1] == '$' ? key.substr(1) : key] = decodeTagged(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(decodeTagged(item));
        return out;
    }
    return value;
}

}  // namespace json

Bytes KeyedArchiver::archivedData(const std::string& typeName, const Json& value) {
    Json archive = Json::object();
    archive["format"] = kFormat;
    archive["version"] = kVersion;
    archive["type"] = typeName;
    // The wrapper takes one of the kMaxDepth levels that parsing allows, and each data or date
    // value adds one for its tag, so a value must stay below that limit to be read back.
    archive["root"] = json::encodeTagged(value);
    return bytesOf(json::compact(archive));
}

std::optional<ArchivedObject> KeyedArchiver::unarchive(const Bytes& data) {
    auto archive = json::parseObject(textOf(data));
    if (!archive) return std::nullopt;
    const Json& a = *archive;
    // The order matters: contains() goes before each lookup, since operator[] on a const object
    // needs the key to exist. A missing format falls back to null, which differs from kFormat.
    if (a.value("format", Json()) != kFormat || !a.contains("version") || !a["version"].is_number_integer() ||
        a["version"].get<int64_t>() > kVersion || !a.contains("type") || !a["type"].is_string() || !a.contains("root")) {
        return std::nullopt;
    }
    return ArchivedObject{a["type"].get<std::string>(), json::decodeTagged(a["root"])};
}

std::optional<Json> KeyedArchiver::unarchive(const Bytes& data, const std::string& expectedTypeName) {
    auto object = unarchive(data);
    if (!object || object->typeName != expectedTypeName) return std::nullopt;
    // Moves the decoded tree out of the local object instead of copying it.
    return std::move(object->value);
}

}  // namespace platform
