#pragma once
#include <string>

namespace platform {

// An error reported by one of the maker's frameworks.
struct MakerError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
};

}  // namespace platform
