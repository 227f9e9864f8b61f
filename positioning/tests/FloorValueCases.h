/*
 * Supplies pairs of a JSON value and the floor it must be read as, or none where it must be
 * refused. A test runs its reader over every row and can use the name to tell which row failed.
 */
#pragma once
// The "floor" values a server may send, and the floor each names: one table for every reader
// of a floor entry, so that the map information and the floor images never disagree on one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace tavro::testing {

struct FloorValueCase {
    const char* name;
    // Held as JSON and not as text, because the type matters: the number 5.0 is floor 5, but the
    // text "8.0" is refused.
    platform::Json value;
    std::optional<int64_t> floor;  // none: refused
};

// Inline, so that several test sources can include this header without defining the function
// twice.
inline std::vector<FloorValueCase> floorValueCases() {
    using platform::Json;
    // Accepted floors run from -20 to 200, both included. Text must be decimal digits with at most
    // a leading minus, so "07" is 7 while "+9", " 9" and "1e1" are refused. Size has to be checked
    // before narrowing: the largest unsigned value turned into int64_t would be -1, a valid floor.
    // The NUL row gives its length, 2, so that the zero byte stays in the string.
    return {
        {"number", Json(3), 3},
        {"text", Json("4"), 4},
        {"negative text", Json("-2"), -2},
        {"leading zero", Json("07"), 7},
        {"ground floor text", Json("0"), 0},
        {"lowest floor", Json(-20), -20},
        {"highest floor as text", Json("200"), 200},
        {"whole number written with a fraction", Json(5.0), 5},
        {"below the lowest", Json(-21), std::nullopt},
        {"above the highest", Json(201), std::nullopt},
        {"text above the highest", Json("201"), std::nullopt},
        {"text below the lowest", Json("-21"), std::nullopt},
        {"beyond 64 bits as text", Json("99999999999999999999"), std::nullopt},
        {"beyond 32 bits", Json(5000000000LL), std::nullopt},
        {"largest unsigned", Json(UINT64_MAX), std::nullopt},
        {"huge negative", Json(-1e19), std::nullopt},
        {"fraction", Json(3.7), std::nullopt},
        {"negative fraction", Json(-2.5), std::nullopt},
        {"fraction as text", Json("6.5"), std::nullopt},
        {"whole number as text with a fraction", Json("8.0"), std::nullopt},
        {"trailing letters", Json("-3abc"), std::nullopt},
        {"floor name", Json("B1"), std::nullopt},
        {"hexadecimal", Json("0x10"), std::nullopt},
        {"not a number", Json("NaN"), std::nullopt},
        {"infinity", Json("inf"), std::nullopt},
        {"empty text", Json(""), std::nullopt},
        {"sign alone", Json("-"), std::nullopt},
        {"plus sign", Json("+9"), std::nullopt},
        {"leading space", Json(" 9"), std::nullopt},
        {"trailing space", Json("9 "), std::nullopt},
        {"exponent text", Json("1e1"), std::nullopt},
        {"trailing NUL", Json(std::string("9\0", 2)), std::nullopt},
        {"true", Json(true), std::nullopt},
        {"false", Json(false), std::nullopt},
        {"null", Json(nullptr), std::nullopt},
        {"list", Json::array({1}), std::nullopt},
        {"object", Json{{"floor", 1}}, std::nullopt},
    };
}

}  // namespace tavro::testing
