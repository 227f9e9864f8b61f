#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

// What the maker's frameworks and the outside clients were asked to do, in order, so that
// a test can check the order of calls that cross several of them (the launch sequence).
// Off until a test switches it on; the program never fills it.
class PLATFORM_EXPORT StandInRecorder {
public:
    static StandInRecorder& shared();

    void setEnabled(bool enabled);
    bool enabled() const;
    void record(std::string entry);
    std::vector<std::string> entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::vector<std::string> entries_;
};

}  // namespace platform
