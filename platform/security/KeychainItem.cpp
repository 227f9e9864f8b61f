#include "platform/security/KeychainItem.h"

#include "platform/security/KeychainText.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace platform::keychain {

namespace {

// Texts are kept as base64 of their bytes: an item's text need not be valid UTF-8.

std::string textToJson(const std::string& text) { return base64Encode(bytesOf(text)); }

Json valueToJson(const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) return Json{{"n", *n}};
    if (auto s = std::get_if<std::string>(&value)) return Json{{"s", textToJson(*s)}};
    return Json{{"d", base64Encode(std::get<Bytes>(value))}};
}

}  // namespace

Json itemToJson(const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    Json j = Json::object();
    j["class"] = a.secClass == SecClass::Key ? "key" : "genp";
    if (a.service) j["svce"] = textToJson(*a.service);
    if (a.account) j["acct"] = textToJson(*a.account);
    if (a.generic) j["gena"] = valueToJson(*a.generic);
    if (a.label) j["labl"] = valueToJson(*a.label);
    if (a.applicationTag) j["atag"] = base64Encode(*a.applicationTag);
    if (a.keyClass) j["kcls"] = static_cast<int>(*a.keyClass);
    if (a.keyType) j["type"] = static_cast<int>(*a.keyType);
    if (a.keySizeInBits) j["bsiz"] = *a.keySizeInBits;
    if (a.tokenID) j["tkid"] = static_cast<int>(*a.tokenID);
    if (a.accessible) j["pdmn"] = static_cast<int>(*a.accessible);
    if (a.accessControl) {
        j["accc"] = Json{{"p", static_cast<int>(a.accessControl->protection)}, {"f", a.accessControl->flags}};
    }
    if (a.isPermanent) j["perm"] = *a.isPermanent;
    if (a.valueData) j["data"] = base64Encode(*a.valueData);
    if (!item.identity.empty()) j["klbl"] = base64Encode(item.identity);
    if (item.holdsKey) j["hkey"] = true;
    return j;
}

namespace {

// Every text value is base64 or a fixed word, so nothing needs escaping.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    out += text;
    out += '"';
}

void appendValueJson(std::string& out, const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) {
        out += "{\"n\":" + std::to_string(*n) + "}";
    } else if (auto t = std::get_if<std::string>(&value)) {
        out += "{\"s\":";
        appendQuoted(out, textToJson(*t));
        out += '}';
    } else {
        out += "{\"d\":";
        appendQuoted(out, base64Encode(std::get<Bytes>(value)));
        out += '}';
    }
}

}  // namespace

void appendItemJson(std::string& out, const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    out += "{\"class\":";
    out += a.secClass == SecClass::Key ? "\"key\"" : "\"genp\"";
    auto key = [&](const char* name) {
        out += ",\"";
        out += name;
        out += "\":";
    };
    auto number = [&](const char* name, auto value) {
        key(name);
        out += std::to_string(value);
    };
    if (a.service) {
        key("svce");
        appendQuoted(out, textToJson(*a.service));
    }
    if (a.account) {
        key("acct");
        appendQuoted(out, textToJson(*a.account));
    }
    if (a.generic) {
        key("gena");
        appendValueJson(out, *a.generic);
    }
    if (a.label) {
        key("labl");
        appendValueJson(out, *a.label);
    }
    if (a.applicationTag) {
        key("atag");
        appendQuoted(out, base64Encode(*a.applicationTag));
    }
    if (a.keyClass) number("kcls", static_cast<int>(*a.keyClass));
    if (a.keyType) number("type", static_cast<int>(*a.keyType));
    if (a.keySizeInBits) number("bsiz", *a.keySizeInBits);
    if (a.tokenID) number("tkid", static_cast<int>(*a.tokenID));
    if (a.accessible) number("pdmn", static_cast<int>(*a.accessible));
    if (a.accessControl) {
        key("accc");
        out += "{\"p\":" + std::to_string(static_cast<int>(a.accessControl->protection)) +
               ",\"f\":" + std::to_string(a.accessControl->flags) + "}";
    }
    if (a.isPermanent) {
        key("perm");
        out += *a.isPermanent ? "true" : "false";
    }
    if (a.valueData) {
        key("data");
        appendQuoted(out, base64Encode(*a.valueData));
    }
    if (!item.identity.empty()) {
        key("klbl");
        appendQuoted(out, base64Encode(item.identity));
    }
    if (item.holdsKey) {
        key("hkey");
        out += "true";
    }
    out += '}';
}

namespace {

using reading::FlatReader;
using reading::FlatValue;
using reading::itemFrom;

template <class J>
void addEntry(SnapshotEntries& out, const J& j) {
    std::string problem;
    if (auto item = itemFrom(j, problem)) {
        out.items.push_back(std::move(*item));
    } else {
        out.skipped.emplace_back(out.items.size() + out.skipped.size(), std::move(problem));
    }
}

// How many items a snapshot's text holds, counted before they are read so that their list is
// made once (grown an item at a time, it moved every item read so far at each growth). Each
// item's object opens with its class and no other object does; the texts inside are base64,
// so no quote or brace in them can pass for one. Only a size to reserve: a text it miscounts
// is declined or read all the same.
size_t itemsIn(std::string_view text) {
    constexpr std::string_view kOpening = "{\"class\":";
    size_t count = 0;
    for (size_t at = text.find(kOpening); at != std::string_view::npos; at = text.find(kOpening, at + kOpening.size())) {
        ++count;
    }
    return count;
}

// Reads a snapshot's text as snapshotText writes it, item by item, without the JSON tree: a
// launch reads every item, and the tree costs most of that. False at anything else.
bool readSnapshotDirectly(std::string_view text, SnapshotEntries& out) {
    // The item's object, and the objects in its fields.
    FlatReader reader(text, 2);
    FlatValue generation;
    if (!reader.literal("{\"generation\":") || !reader.number(generation) ||
        generation.kind != FlatValue::Kind::Unsigned || !reader.literal(",\"items\":[")) {
        return false;
    }
    out.generation = generation.number;
    out.items.reserve(itemsIn(text));
    FlatValue item;
    if (!reader.literal("]")) {
        do {
            if (!reader.value(item, 0) || item.kind != FlatValue::Kind::Object) return false;
            addEntry(out, item);
        } while (reader.literal(","));
        if (!reader.literal("]")) return false;
    }
    return reader.literal(",\"version\":1}") && reader.atEnd();
}

}  // namespace

std::optional<StoredItem> itemFromJson(const Json& j, std::string& problem) { return itemFrom(j, problem); }

std::optional<SnapshotEntries> snapshotFromParsedText(std::string_view text) {
    auto parsed = json::parse(text, false);
    if (!parsed || !parsed->is_object() || !(*parsed)["items"].is_array()) return std::nullopt;
    SnapshotEntries out;
    if ((*parsed)["generation"].is_number_unsigned()) out.generation = (*parsed)["generation"].get<uint64_t>();
    out.items.reserve((*parsed)["items"].size());
    for (const Json& j : (*parsed)["items"]) addEntry(out, j);
    return out;
}

std::optional<SnapshotEntries> snapshotFromText(std::string_view text) {
    SnapshotEntries out;
    if (readSnapshotDirectly(text, out)) return out;
    return snapshotFromParsedText(text);
}

}  // namespace platform::keychain
