#pragma once
// A summed log line's text and count, as the page lines write it ("TEXT (N times)"), for the
// tests that add up what a flood caused.
#include <cstddef>
#include <string>
#include <utility>

namespace platform::testing {

// The text of a line without its count, and the count (1 for a line without one).
inline std::pair<std::string, size_t> counted(const std::string& line) {
    const size_t open = line.rfind(" (");
    if (open == std::string::npos || line.size() < 7 || line.compare(line.size() - 7, 7, " times)") != 0)
        return {line, 1};
    return {line.substr(0, open), std::stoul(line.substr(open + 2))};
}

// How many times a line says its cause came: its count, or once.
inline size_t timesOf(const std::string& line) { return counted(line).second; }

}  // namespace platform::testing
