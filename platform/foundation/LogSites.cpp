#include "platform/foundation/LogSites.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/foundation/OneLine.h"

namespace platform {

namespace {

// Far more sources than the program has: past it, those that are idle are forgotten.
constexpr size_t kSourcesKept = 4096;
// What the count line shows of the latest line its largest source left out.
constexpr size_t kLatestBytes = 160;
// The share is found again once this much time has gone by since it was last found.
constexpr double kShareAge = 0.1;

// The file's own name is enough for a reader.
const char* baseName(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

uint32_t LogSites::sum(const std::array<uint32_t, kSeconds>& counts) {
    uint32_t total = 0;
    for (uint32_t c : counts) total += c;
    return total;
}

void LogSites::advance(Source& source, int64_t second) {
    if (second < source.second || second - source.second >= static_cast<int64_t>(kSeconds)) {
        source.asked.fill(0);
        source.took.fill(0);
    } else {
        for (int64_t s = source.second + 1; s <= second; ++s) {
            source.asked[static_cast<size_t>(s) % kSeconds] = 0;
            source.took[static_cast<size_t>(s) % kSeconds] = 0;
        }
    }
    source.second = second;
}

void LogSites::refill(double now) {
    if (!filled_ || now < filledAt_) {
        filled_ = true;
        filledAt_ = now;
    }
    tokens_ = std::min(kLogBurst, tokens_ + (now - filledAt_) * kLogPerSecond);
    filledAt_ = now;
}

double LogSites::share(double now) {
    if (shareKnown_ && now >= shareAt_ && now - shareAt_ < kShareAge) return share_;
    const auto second = static_cast<int64_t>(std::floor(now));
    std::vector<uint32_t> demands;
    demands.reserve(sources_.size());
    for (auto& [key, source] : sources_) {
        advance(source, second);
        if (const uint32_t asked = sum(source.asked)) demands.push_back(asked);
    }
    std::sort(demands.begin(), demands.end());
    // Filled evenly from the smallest demand: each source that asks for less than an even part
    // of what is left gets what it asks for.
    double left = kShared;
    share_ = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < demands.size(); ++i) {
        const double even = left / static_cast<double>(demands.size() - i);
        if (demands[i] > even) {
            share_ = even;
            break;
        }
        left -= demands[i];
    }
    shareAt_ = now;
    shareKnown_ = true;
    return share_;
}

bool LogSites::takes(Source& source, bool place, double now) {
    const auto second = static_cast<int64_t>(std::floor(now));
    advance(source, second);
    const size_t slot = static_cast<size_t>(second) % kSeconds;
    ++source.asked[slot];
    source.lastAsked = now;
    bool takes = tokens_ >= 1;
    if (place) {
        // A new interval (or a clock that went back: a test's) starts with this line.
        if (now - source.start >= kIntervalSeconds || now < source.start) {
            source.start = now;
            source.written = 0;
        }
        takes = takes && source.written < kBurst;
    }
    if (takes && tokens_ < kShared) {
        const double level = share(now);
        const uint32_t took = sum(source.took);
        // The last kReserve tokens are the quiet sources' alone: a source that asks no more than
        // the share and has written fewer than kFromReserve lines in the interval. The share is
        // of a moment (kept a tenth of a second), and sources that come and go (a popup's view
        // and the calls its page makes at once, each under the share of the moment it comes in)
        // would otherwise take what a quiet place's line, or its sum, needs the moment after.
        const bool quiet = static_cast<double>(sum(source.asked)) <= level && took < kFromReserve;
        takes = took < level && (tokens_ >= kReserve + 1 || quiet);
    }
    if (!takes) return false;
    tokens_ -= 1;
    ++source.took[slot];
    ++source.written;
    return true;
}

LogSites::Admission LogSites::admit(const void* view, const char* file, int line, double now, std::string_view text,
                                    std::string_view written) {
    refill(now);
    const Key key = view ? Key{view, -1} : Key{file, line};
    auto found = sources_.find(key);
    if (found == sources_.end()) {
        if (sources_.size() >= kSourcesKept) {
            for (auto it = sources_.begin(); it != sources_.end();) {
                const Source& idle = it->second;
                if (idle.leftOut == 0 && idle.held == 0 && now - idle.lastAsked >= kIntervalSeconds &&
                    now - idle.lastAt >= kIntervalSeconds)
                    it = sources_.erase(it);
                else
                    ++it;
            }
        }
        found = sources_.emplace(key, Source{}).first;
        found->second.start = now;
        found->second.second = static_cast<int64_t>(std::floor(now));
        found->second.lastAt = now - kIntervalSeconds;
        // A new source counts in the share from its first line.
        shareKnown_ = false;
    }
    Source& source = found->second;
    if (written == source.last && now >= source.lastAt && now - source.lastAt < kIntervalSeconds) {
        if (source.held++ == 0) heldAt_.push_back(&*found);
        return Admission::Summed;
    }
    if (takes(source, !view, now)) {
        source.last.assign(written);
        source.lastAt = now;
        return Admission::Written;
    }
    if (source.leftOut++ == 0) leftOutAt_.push_back(&*found);
    source.latest.assign(text.substr(0, std::min(text.size(), 2 * kLatestBytes)));
    source.latestBytes = text.size();
    if (leftOut_++ == 0) countFrom_ = now;
    return Admission::LeftOut;
}

void LogSites::takeSums(double now, bool all, std::string& out) {
    if (heldAt_.empty()) return;
    refill(now);
    for (auto it = heldAt_.begin(); it != heldAt_.end();) {
        Source& source = (*it)->second;
        const bool due = now - source.lastAt >= kIntervalSeconds || now < source.lastAt;
        if (!due && !all) {
            ++it;
            continue;
        }
        if (takes(source, (*it)->first.line >= 0, now)) {
            out += source.last + " (" + std::to_string(source.held) + " times)\n";
            source.lastAt = now;
        } else if (all) {
            // The program ends: what the bounds leave out is counted.
            if (source.leftOut == 0) leftOutAt_.push_back(*it);
            source.leftOut += source.held;
            if (leftOut_ == 0) countFrom_ = now;
            leftOut_ += source.held;
            source.latest = source.last;
            source.latestBytes = source.last.size();
        } else {
            // Held on: counted on until the bounds let it out.
            ++it;
            continue;
        }
        source.held = 0;
        it = heldAt_.erase(it);
    }
}

void LogSites::takeCount(double now, bool all, std::string& out) {
    if (leftOut_ == 0) return;
    if (!all && now - countFrom_ < kIntervalSeconds && now >= countFrom_) return;
    const auto most = *std::max_element(leftOutAt_.begin(), leftOutAt_.end(),
                                        [](const auto* a, const auto* b) { return a->second.leftOut < b->second.leftOut; });
    const Key& key = most->first;
    out += "[W] log: " + std::to_string(leftOut_) + " lines are left out: " + std::to_string(most->second.leftOut) +
           " from " +
           (key.line < 0 ? std::string("a view's page lines")
                         : std::string(baseName(static_cast<const char*>(key.id))) + ":" + std::to_string(key.line)) +
           " (the latest: ";
    appendOneLine(out, most->second.latest, kLatestBytes, most->second.latestBytes);
    out += ")";
    if (leftOutAt_.size() > 1)
        out += ", " + std::to_string(leftOut_ - most->second.leftOut) + " from " +
               std::to_string(leftOutAt_.size() - 1) + (leftOutAt_.size() == 2 ? " other source" : " other sources");
    out += " (a place writes at most " + std::to_string(kBurst) + " lines in " +
           std::to_string(static_cast<int>(kIntervalSeconds)) + " s; the whole log " +
           std::to_string(static_cast<int>(kLogPerSecond)) + " a second after a burst of " +
           std::to_string(static_cast<int>(kLogBurst)) + ", shared by the places and views that write)\n";
    for (auto* source : leftOutAt_) {
        source->second.leftOut = 0;
        source->second.latest.clear();
        source->second.latest.shrink_to_fit();
    }
    leftOutAt_.clear();
    leftOut_ = 0;
}

void LogSites::reset() {
    sources_.clear();
    heldAt_.clear();
    leftOutAt_.clear();
    leftOut_ = 0;
    tokens_ = kLogBurst;
    filled_ = false;
    shareKnown_ = false;
}

}  // namespace platform
