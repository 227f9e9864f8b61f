#include "platform/foundation/LogSites.h"

namespace platform {

namespace {

// Far more places than the program has: past it, those that are idle are forgotten.
constexpr size_t kSitesKept = 4096;

std::string placeOf(std::string_view file, int line) {
    std::string place(file);
    place += ':';
    place += std::to_string(line);
    return place;
}

}  // namespace

void LogSites::appendCount(const std::string& place, size_t leftOut, std::string& counts) {
    // The file's own name is enough for a reader; the place's key keeps the whole path.
    const auto slash = place.find_last_of('/');
    counts += "[W] log: " + std::to_string(leftOut) + " lines from " +
              (slash == std::string::npos ? place : place.substr(slash + 1)) + " are left out: more than " +
              std::to_string(kBurst) + " from one place in " + std::to_string(static_cast<int>(kIntervalSeconds)) +
              " s\n";
}

bool LogSites::admit(std::string_view file, int line, double now, std::string& counts) {
    const std::string place = placeOf(file, line);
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
        if (site.leftOut > 0) {
            appendCount(place, site.leftOut, counts);
            --withLeftOut_;
        }
        site = Site{now, 0, 0};
    }
    if (site.written < kBurst) {
        ++site.written;
        return true;
    }
    if (site.leftOut++ == 0) ++withLeftOut_;
    return false;
}

void LogSites::takeCounts(double now, bool all, std::string& counts) {
    if (withLeftOut_ == 0) return;
    for (auto& [place, site] : sites_) {
        if (site.leftOut == 0 || (!all && now - site.start < kIntervalSeconds && now >= site.start)) continue;
        appendCount(place, site.leftOut, counts);
        site.leftOut = 0;
        --withLeftOut_;
    }
}

void LogSites::reset() {
    sites_.clear();
    withLeftOut_ = 0;
}

}  // namespace platform
