#pragma once
#include <optional>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform {

// A basic animation of one layer property between two points, as handed to a layer. Nothing
// moves: the layer keeps what was added, under its key, for whoever looks.
struct BasicAnimation {
    std::string keyPath;
    std::optional<Point> fromValue;
    std::optional<Point> toValue;
    double duration = 0.25;
    float repeatCount = 0;
    bool autoreverses = false;

    static BasicAnimation withKeyPath(std::string path) {
        BasicAnimation animation;
        animation.keyPath = std::move(path);
        return animation;
    }
};

}  // namespace platform
