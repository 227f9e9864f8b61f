#include "platform/foundation/LogSites.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Far more places than the program has: past it, those that are idle are forgotten.
constexpr size_t kSitesKept = 4096;

// The file's own name is enough for a reader.
const char* baseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

bool LogSites::takeToken(double now, bool bounded) {
    if (!filled_ || now < filledAt_) {
        filled_ = true;
        filledAt_ = now;
    }
    tokens_ = std::min(kLogBurst, tokens_ + (now - filledAt_) * kLogPerSecond);
    filledAt_ = now;
    if (bounded) {
        tokens_ = std::max(tokens_ - 1, -kLogPerSecond);
        return true;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

bool LogSites::admit(const char* file, int line, double now, bool bounded) {
    if (bounded) return takeToken(now, true);
    const Place place{file, line};
    auto found = sites_.find(place);
    if (found == sites_.end()) {
        if (sites_.size() >= kSitesKept) {
            for (auto it = sites_.begin(); it != sites_.end();) {
                if (it->second.leftOut == 0 && now - it->second.start >= kIntervalSeconds) it = sites_.erase(it);
                else ++it;
            }
        }
        found = sites_.emplace(place, Site{now, 0, 0}).first;
    }
    Site& site = found->second;
    // A new interval (or a clock that went back: a test's) starts with this line.
    if (now - site.start >= kIntervalSeconds || now < site.start) {
        site.start = now;
        site.written = 0;
    }
    if (site.written < kBurst && takeToken(now, false)) {
        ++site.written;
        return true;
    }
    if (site.leftOut++ == 0) leftOutAt_.push_back(&*found);
    if (leftOut_++ == 0) countFrom_ = now;
    return false;
}

void LogSites::takeCount(double now, bool all, std::string& out) {
    if (leftOut_ == 0) return;
    if (!all && now - countFrom_ < kIntervalSeconds && now >= countFrom_) return;
    const auto most = *std::max_element(leftOutAt_.begin(), leftOutAt_.end(),
                                        [](const auto* a, const auto* b) { return a->second.leftOut < b->second.leftOut; });
    out += "[W] log: " + std::to_string(leftOut_) + " lines are left out: " + std::to_string(most->second.leftOut) +
           " from " + baseName(most->first.file) + ":" + std::to_string(most->first.line);
    if (leftOutAt_.size() > 1)
        out += ", " + std::to_string(leftOut_ - most->second.leftOut) + " from " +
               std::to_string(leftOutAt_.size() - 1) + (leftOutAt_.size() == 2 ? " other place" : " other places");
    out += " (a place writes at most " + std::to_string(kBurst) + " lines in " +
           std::to_string(static_cast<int>(kIntervalSeconds)) + " s, the whole log " +
           std::to_string(static_cast<int>(kLogPerSecond)) + " a second after a burst of " +
           std::to_string(static_cast<int>(kLogBurst)) + ")\n";
    for (auto* site : leftOutAt_) site->second.leftOut = 0;
    leftOutAt_.clear();
    leftOut_ = 0;
}

void LogSites::reset() {
    sites_.clear();
    leftOutAt_.clear();
    leftOut_ = 0;
    tokens_ = kLogBurst;
    filled_ = false;
}

}  // namespace platform
