#pragma once
#include <string>

namespace tavro {

// A position as two doubles: x the latitude and y the longitude in site use.
class Pos {
public:
    Pos() = default;
    Pos(double x, double y) : x(x), y(y) {}
    double x = 0;
    double y = 0;
    // "POS[ %.20g , %.20g ]"
    std::string toString() const;
    bool operator==(const Pos&) const = default;
};

}  // namespace tavro
