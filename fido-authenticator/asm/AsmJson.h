#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

// Reading and writing helpers shared by the ASM's JSON messages. The JSON comes from
// another component, so a value of the wrong kind is taken as absent rather than trusted.
namespace fidoasm::asmjson {

using platform::Bytes;
using platform::Json;

void log(std::string_view line);

// The member's value, or none when the object is no object, lacks the key or holds null.
const Json* member(const Json& object, std::string_view key);

// A JSON number (or flag) narrowed to T the way a platform number object gives its
// fixed-width value: integers wrap to the width, fractions are cut towards zero.
template <class T>
std::optional<T> numberOf(const Json& value) {
    if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
    if (value.is_number_unsigned()) return static_cast<T>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<T>(value.get<int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d > -9.2e18 && d < 9.2e18) return static_cast<T>(static_cast<int64_t>(d));
        if (d >= 9.2e18 && d < 1.8e19) return static_cast<T>(static_cast<uint64_t>(d));
        return static_cast<T>(0);
    }
    return std::nullopt;
}

template <class T>
std::optional<T> number(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value ? numberOf<T>(*value) : std::nullopt;
}

std::optional<std::string> text(const Json& object, std::string_view key);
// true for a JSON true or a number other than 0.
std::optional<bool> flag(const Json& object, std::string_view key);
// The text entries of a list member; other entries are passed over.
std::optional<std::vector<std::string>> texts(const Json& object, std::string_view key);

Json textList(const std::vector<std::string>& values);

// The JSON object in the bytes, or none.
std::optional<Json> parseObject(const std::optional<Bytes>& data);
Bytes serialise(const Json& value);

}  // namespace fidoasm::asmjson
