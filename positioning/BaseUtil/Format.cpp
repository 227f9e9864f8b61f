/*
 * Formats printf-style text, and builds the redacted position text for log lines on top of that.
 */
#include "positioning/BaseUtil/Format.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tavro {

std::string sformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(args);
    return out;
}

std::string loggedPosition(double x, double y) { return platform::redact(sformat("%f, %f", x, y)); }

}  // namespace tavro
