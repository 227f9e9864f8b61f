/*
 * Converts colours between packed 0xAARRGGBB bytes and components of 0 to 1, and compares them
 * within about half a byte step.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
double channel(uint32_t value, int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; }
uint32_t byteOf(double component) {
    // Clamping keeps the result within 0 to 255, so argb() can combine the shifted bytes without
    // overlap; 0.5 gives 127.5, rounded to 128.
    return static_cast<uint32_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}
}  // namespace

Color Color::fromARGB(uint32_t argb) {
    return Color{channel(argb, 16), channel(argb, 8), channel(argb, 0), channel(argb, 24)};
}

Color Color::fromRGB(uint32_t rgb, double alpha) {
    return Color{channel(rgb, 16), channel(rgb, 8), channel(rgb, 0), alpha};
}

uint32_t Color::argb() const {
    return (byteOf(alpha) << 24) | (byteOf(red) << 16) | (byteOf(green) << 8) | byteOf(blue);
}

bool Color::nearlyEquals(const Color& o) const {
    constexpr double eps = 1.0 / 512.0;
    return std::fabs(red - o.red) <= eps && std::fabs(green - o.green) <= eps && std::fabs(blue - o.blue) <= eps &&
           std::fabs(alpha - o.alpha) <= eps;
}

}  // namespace platform
