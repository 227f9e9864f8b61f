#pragma once
// A second reading of a floor entry's "floor", written apart from the library's so that the
// targets can hold the readers to it: a JSON number without a fraction, or a text of decimal
// digits after an optional "-", from -20 to 200. Anything else names no floor.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace fuzzing {

inline std::optional<int64_t> wholeBuildingFloor(const platform::Json& value) {
    double floor = 0;
    if (value.is_number()) {
        floor = value.get<double>();
        if (std::trunc(floor) != floor) return std::nullopt;
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            floor = floor * 10 + (text[i] - '0');  // exact up to far beyond the range
        }
        if (text[0] == '-') floor = -floor;
    } else {
        return std::nullopt;
    }
    if (!(floor >= -20 && floor <= 200)) return std::nullopt;
    return static_cast<int64_t>(floor);
}

}  // namespace fuzzing
