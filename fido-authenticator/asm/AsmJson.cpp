/*
 * Turns JSON members into typed optionals, so a message of the wrong shape reads as missing values
 * instead of throwing. The typed readers all go through member, which folds a non-object, an
 * absent key and a null into one null pointer, and they check the kind before converting.
 */
#include "fido-authenticator/asm/AsmJson.h"

#include "platform/foundation/Log.h"

namespace fidoasm::asmjson {

void log(std::string_view line) { platform::logError("fidoasm", line); }

// The pointer refers into the object passed in, so it must not be used after that object is
// changed or destroyed.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> flag(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    return std::nullopt;
}

// A list without strings gives an empty vector, which differs from none: ["a", 7, "b"] yields a
// and b, while a lone string yields none.
std::optional<std::vector<std::string>> texts(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& entry : *value) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

Json textList(const std::vector<std::string>& values) {
    Json list = Json::array();
    for (const std::string& value : values) list.push_back(value);
    return list;
}

std::optional<Json> parseObject(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::json::parseObject(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

Bytes serialise(const Json& value) { return platform::bytesOf(platform::json::compact(value)); }

}  // namespace fidoasm::asmjson
