#pragma once
#include <string>

namespace platform {

// A layout rule of a layout file whose constant the code may change (a margin, a height).
// The headless model keeps the rule's constant and whether it is active; a screen that
// honours it places its views from the constant itself.
class LayoutConstraint {
public:
    LayoutConstraint() = default;
    explicit LayoutConstraint(double constant, std::string identifier = "")
        : constant(constant), identifier(std::move(identifier)) {}

    double constant = 0;
    bool isActive = true;
    std::string identifier;
};

}  // namespace platform
