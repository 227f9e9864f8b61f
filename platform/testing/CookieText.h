#pragma once
#include <set>
#include <string>

namespace platform::testing {

// The "name=value" pairs of a "Cookie" field, or of what a page reads in document.cookie
// ("a=1; b=2").
inline std::set<std::string> cookiePairs(const std::string& text) {
    std::set<std::string> pairs;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("; ", start);
        if (end == std::string::npos) end = text.size();
        pairs.insert(text.substr(start, end - start));
        start = end + 2;
    }
    return pairs;
}

}  // namespace platform::testing
