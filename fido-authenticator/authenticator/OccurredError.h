#pragma once
// The one line every part of the authenticator logs for a failure: "Occurred an error : 0x10130",
// the code in five hex digits. The connectors' base and the manager's own codes have always
// written it without "0x", and readers of the log match it so: `prefixed` keeps that.
#include <cstdint>
#include <cstdio>
#include <string>

namespace fidoasm {

inline std::string occurredError(uint32_t code, bool prefixed = true) {
    char text[48];
    std::snprintf(text, sizeof text, prefixed ? "Occurred an error : 0x%05X" : "Occurred an error : %05X", code);
    return text;
}

}  // namespace fidoasm
