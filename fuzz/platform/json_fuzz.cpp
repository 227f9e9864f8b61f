// The platform's JSON reader takes text from pages, pushes, servers and files. What it
// reads, the platform serialiser writes back (compact and pretty) as text that reads the same.
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Json.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzzing::textOf(data, size);
    const auto value = platform::json::parse(text);
    const auto object = platform::json::parseObject(text);
    require(!object || (value && object->is_object() && *object == *value), "parseObject agrees with parse");
    if (!value) return 0;
    const auto strict = platform::json::parse(text, false);
    require(strict.has_value() == (value->is_object() || value->is_array()), "fragments only when allowed");

    const auto compact = platform::json::compact(*value);
    const auto again = platform::json::parse(compact);
    require(again.has_value(), "compact text reads");
    require(fuzzing::sameAfterWriting(*value, *again), "compact text reads as the value");
    require(platform::json::compact(*again) == compact, "compact text is stable");

    const auto pretty = platform::json::parse(platform::json::pretty(*value));
    require(pretty.has_value() && fuzzing::sameAfterWriting(*value, *pretty), "pretty text reads as the value");
    return 0;
}
