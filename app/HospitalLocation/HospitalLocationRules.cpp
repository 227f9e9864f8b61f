/*
 * Pure helpers for the hospital code and the device location: one picks the beacon UUID that goes
 * with a hospital code, the other turns a coordinate into decimal text. Neither keeps state, so
 * each result depends on the arguments alone.
 */
#include "app/HospitalLocation/HospitalLocationRules.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace app {

std::optional<std::string> beaconUuidForHospital(const std::string& hospitalCd, BeaconManufacturer manufacturer,
                                                 const std::string& builtinHospitalCd,
                                                 const std::vector<std::shared_ptr<BeaconInfo>>& presets) {
    if (manufacturer == BeaconManufacturer::TAVRO) return std::nullopt;
    if (hospitalCd == builtinHospitalCd) return std::nullopt;
    for (const auto& preset : presets)
        if (preset && preset->hospitalCd == hospitalCd) return preset->uuid;
    return std::nullopt;
}

std::string coordinateText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // signbit also sees the sign of negative zero, which value < 0 would miss, so -0.0 gives
    // "-0.0".
    std::string sign = std::signbit(value) ? "-" : "";
    double magnitude = std::fabs(value);
    if (magnitude == 0) return sign + "0.0";

    // Shortest round-trip digits, as d.ddde±x.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    // atoi reads the signed exponent after the 'e': 37.5 is "3.75e+01", which leaves digits "375"
    // and exponent 1.
    int exponent = std::atoi(scientific.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    if (magnitude < 1e-4 || magnitude >= 9007199254740992.0) {  // below 10^-4 or from 2^53 on
        char expText[16];
        // At least two exponent digits are written, so 0.00001 gives "1e-05", while a three-digit
        // exponent keeps all its digits.
        std::snprintf(expText, sizeof expText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        std::string text = digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        return sign + text + expText;
    }
    std::string whole, fraction;
    if (exponent >= 0) {
        size_t wholeDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            // Zeros fill the places the short digits leave out: 100 has digits "1" and exponent 2,
            // so two zeros follow.
            whole = digits + std::string(wholeDigits - digits.size(), '0');
        } else {
            whole = digits.substr(0, wholeDigits);
            fraction = digits.substr(wholeDigits);
        }
    } else {
        whole = "0";
        // 0.00125 has digits "125" and exponent -3, so two zeros go in front and the result is
        // "0.00125".
        fraction = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    if (fraction.empty()) fraction = "0";
    return sign + whole + "." + fraction;
}

}  // namespace app
