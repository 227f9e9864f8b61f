#pragma once
#include <optional>
#include <string>

namespace tavro {

// printf-style formatting into a text (the library's log and description lines).
std::string sformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A patient's position (map or site coordinates) as a log line may show it: redacted, since
// where a patient is in the hospital is personal.
std::string loggedPosition(double x, double y);
// How a missing text prints in a description.
inline const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : "(null)"; }

}  // namespace tavro
