#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Arrival/ArrivalTypes.h"

namespace app {

// The beacon UUID that beacon detection starts with for a stored hospital code: none for
// the positioning library's system and for the built-in code, else the UUID of the first
// preset with that code (none when no preset has it).
std::optional<std::string> beaconUuidForHospital(const std::string& hospitalCd, BeaconManufacturer manufacturer,
                                                 const std::string& builtinHospitalCd,
                                                 const std::vector<std::shared_ptr<BeaconInfo>>& presets);

// A coordinate as the page reads it: the shortest decimal text that reads back as the same
// double, with ".0" after a whole number ("37.5", "127.0"); very small or very large
// magnitudes in exponent form ("1e-05").
std::string coordinateText(double value);

}  // namespace app
