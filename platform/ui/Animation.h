#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// A layer's 3-D transform as far as animations use it: a scale along each axis.
struct ScaleTransform3D {
    double x = 1;
    double y = 1;
    double z = 1;
    static ScaleTransform3D make(double sx, double sy, double sz = 1) { return {sx, sy, sz}; }
    bool operator==(const ScaleTransform3D&) const = default;
};

// What a layer shows of an animation once it has run: nothing (its own value again), or the
// last value kept.
enum class AnimationFillMode { Removed, Forwards, Backwards, Both };

// A key-frame animation of one layer property through its values at the key times (0..1 of
// the duration). A layer records it under its key and runs it on the main queue's clock:
// after the duration it ends (see Layer::addAnimation).
struct KeyframeAnimation {
    std::string keyPath;
    std::vector<ScaleTransform3D> values;
    std::vector<double> keyTimes;
    double duration = 0.25;
    AnimationFillMode fillMode = AnimationFillMode::Removed;
    bool removedOnCompletion = true;
    // Told when the animation ends: true when it ran to its end, false when it was replaced
    // or removed first.
    std::function<void(bool finished)> didStop;

    static KeyframeAnimation withKeyPath(std::string path) {
        KeyframeAnimation animation;
        animation.keyPath = std::move(path);
        return animation;
    }
};

}  // namespace platform
