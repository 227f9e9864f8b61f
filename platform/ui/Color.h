#pragma once
#include <cstdint>

#include "platform/PlatformExport.h"

namespace platform {

// A colour as four components in 0..1 (sRGB).
struct PLATFORM_EXPORT Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color rgba(double r, double g, double b, double a = 1) { return Color{r, g, b, a}; }
    static Color white(double w = 1, double a = 1) { return Color{w, w, w, a}; }
    static Color black() { return Color{0, 0, 0, 1}; }
    static Color clear() { return Color{0, 0, 0, 0}; }
    static Color gray() { return Color{0.5, 0.5, 0.5, 1}; }
    static Color lightGray() { return white(2.0 / 3.0); }
    static Color darkGray() { return white(1.0 / 3.0); }
    // The adaptive system grey in its light appearance.
    static Color systemGray() { return Color{142.0 / 255, 142.0 / 255, 147.0 / 255, 1}; }
    // 0xAARRGGBB, each byte / 255.
    static Color fromARGB(uint32_t argb);
    // 0xRRGGBB with the given alpha.
    static Color fromRGB(uint32_t rgb, double alpha = 1);

    Color withAlpha(double a) const { return Color{red, green, blue, a}; }
    // Components as bytes (rounded), 0xAARRGGBB.
    uint32_t argb() const;
    // Equal within 1/512 per component: two ways of writing one byte value compare equal.
    bool nearlyEquals(const Color& other) const;
    bool operator==(const Color&) const = default;
};

}  // namespace platform
