#pragma once
#include <string>

namespace platform {

// A font is a name and a size; nothing is measured from it.
struct Font {
    std::string name = kSystem;
    double pointSize = 17;
    bool bold = false;
    bool italic = false;

    static constexpr const char* kSystem = "System";
    static constexpr const char* kSystemBold = "System-Bold";
    static constexpr const char* kSystemItalic = "System-Italic";

    static Font systemFont(double size) { return Font{kSystem, size, false, false}; }
    static Font boldSystemFont(double size) { return Font{kSystemBold, size, true, false}; }
    static Font italicSystemFont(double size) { return Font{kSystemItalic, size, false, true}; }
    // Any name is accepted; there are no font files to miss.
    static Font named(const std::string& fontName, double size) { return Font{fontName, size, false, false}; }

    Font withSize(double size) const {
        Font f = *this;
        f.pointSize = size;
        return f;
    }
    bool operator==(const Font&) const = default;
};

}  // namespace platform
