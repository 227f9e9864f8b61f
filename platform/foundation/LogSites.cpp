#include "platform/foundation/LogSites.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/OneLine.h"

namespace platform {

namespace {

// The tokens are shared out at most this often (a line between two shares takes what was
// earned by the first).
constexpr double kShareEvery = 0.05;
// A cause away this long gives back what it kept, and is forgotten once more than kCausesKept
// are known and nothing of it waits.
constexpr double kIdleSeconds = 60;
constexpr size_t kCausesKept = 1024;
// Lines kept for summing, over all causes: past them, those written more than an interval ago
// and holding no sum are forgotten.
constexpr size_t kPlacesKept = 4096;
// What the count line shows of the latest line its largest cause left out.
constexpr size_t kLatestBytes = 160;
// Below a whole token by no more than a rounding error, still a token.
constexpr double kWhole = 1 - 1e-9;

bool isProgram(const std::string& site) { return site.empty(); }

// A line that says itself how many times it came ("LINE (N times)", a view's lines summed by the
// second): the line, and N; any other line came once.
std::pair<std::string_view, size_t> countedLine(std::string_view line) {
    constexpr std::string_view kTimes = " times)";
    if (!line.ends_with(kTimes)) return {line, 1};
    const size_t open = line.rfind(" (");
    if (open == std::string_view::npos) return {line, 1};
    const std::string_view digits = line.substr(open + 2, line.size() - kTimes.size() - open - 2);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return {line, 1};
    size_t count = 0;
    for (char d : digits) count = count * 10 + static_cast<size_t>(d - '0');
    return {line.substr(0, open), count};
}

}  // namespace

LogSites::Causes::value_type& LogSites::causeOf(std::string_view site, double now) {
    auto found = causes_.find(site);
    if (found != causes_.end()) return *found;
    if (causes_.size() >= kCausesKept) {
        for (auto it = causes_.begin(); it != causes_.end();) {
            const Cause& idle = it->second;
            const bool holds = std::any_of(idle.said.begin(), idle.said.end(),
                                           [](const auto& said) { return said.second.held > 0; });
            if (!isProgram(it->first) && idle.leftOut == 0 && !holds && now - idle.lastAsked >= kIdleSeconds) {
                saidKept_ -= idle.said.size();
                it = causes_.erase(it);
            } else {
                ++it;
            }
        }
    }
    auto& made = *causes_.emplace(std::string(site), Cause{}).first;
    made.second.lastAsked = now;
    return made;
}

void LogSites::share(double now) {
    if (!started_ || now < sharedAt_) {
        // The first line, or a clock that went back (a test's): the shares start afresh.
        started_ = true;
        sharedAt_ = now;
        causeOf("", now);
        return;
    }
    if (now - sharedAt_ < kShareEvery) return;
    const double tokens = (now - sharedAt_) * kLogPerSecond;
    sharedAt_ = now;
    // Those present that keep less than they may, the nearest to it first; what those no longer
    // present keep, kept for their return for a minute at most.
    struct Short {
        Cause* cause;
        double room;
    };
    std::vector<Short> shortOf;
    std::vector<Cause*> away;
    double kept = 0, keptAway = 0;
    for (auto& [site, cause] : causes_) {
        if (present(site, cause, now)) {
            kept += cause.earned;
            if (cause.earned < kCauseBurst) shortOf.push_back(Short{&cause, kCauseBurst - cause.earned});
        } else if (now - cause.lastAsked >= kIdleSeconds) {
            free_ += cause.earned;
            cause.earned = 0;
        } else if (cause.earned > 0) {
            keptAway += cause.earned;
            away.push_back(&cause);
        }
    }
    std::sort(shortOf.begin(), shortOf.end(), [](const Short& a, const Short& b) { return a.room < b.room; });
    // Evenly, what one cannot keep going to the others; what none can keep is no cause's. Those
    // present keep kLogBurst at most among them.
    double left = std::min(tokens, std::max(0.0, kLogBurst - kept));
    for (size_t i = 0; i < shortOf.size(); ++i) {
        const double part = std::min(shortOf[i].room, left / static_cast<double>(shortOf.size() - i));
        shortOf[i].cause->earned += part;
        shortOf[i].room -= part;
        kept += part;
        left -= part;
    }
    free_ += left;
    // While the burst lasts, it fills what they keep.
    for (const Short& cause : shortOf) {
        if (free_ <= 0) break;
        const double top = std::min(free_, cause.room);
        cause.cause->earned += top;
        free_ -= top;
        kept += top;
    }
    // The bucket holds kLogBurst at most: past it, what no cause keeps goes first, then what those
    // away keep, the longest away first.
    double over = free_ + kept + keptAway - kLogBurst;
    if (over > 0) {
        const double fromFree = std::min(free_, over);
        free_ -= fromFree;
        over -= fromFree;
    }
    if (over > 0) {
        std::sort(away.begin(), away.end(), [](const Cause* a, const Cause* b) { return a->lastAsked < b->lastAsked; });
        for (Cause* cause : away) {
            if (over <= 0) break;
            const double back = std::min(cause->earned, over);
            cause->earned -= back;
            over -= back;
        }
    }
}

void LogSites::asks(Cause& cause, double now) { cause.lastAsked = now; }

bool LogSites::present(const std::string& site, const Cause& cause, double now) {
    return isProgram(site) || now - cause.lastAsked < kIntervalSeconds;
}

bool LogSites::takes(Cause& cause, double now) {
    asks(cause, now);
    // While the burst lasts, a cause that asks fills what it may keep from it: one present before
    // the burst was spent keeps its whole kCauseBurst.
    if (free_ >= kWhole + kCauseBurst - cause.earned) {
        free_ -= kCauseBurst - cause.earned;
        cause.earned = kCauseBurst;
    }
    if (free_ >= kWhole) {
        free_ = std::max(0.0, free_ - 1);
        return true;
    }
    if (cause.earned >= kWhole) {
        cause.earned = std::max(0.0, cause.earned - 1);
        return true;
    }
    return false;
}

void LogSites::countLeftOut(Causes::value_type& cause, size_t lines, std::string_view latest, size_t latestBytes,
                            double now) {
    if (cause.second.leftOut == 0) leftOutAt_.push_back(&cause);
    cause.second.leftOut += lines;
    cause.second.latest.assign(latest.substr(0, std::min(latest.size(), 2 * kLatestBytes)));
    cause.second.latestBytes = latestBytes;
    if (leftOut_ == 0) countFrom_ = now;
    leftOut_ += lines;
}

LogSites::Admission LogSites::admit(std::string_view site, const char* file, int line, double now,
                                    std::string_view text, std::string_view written) {
    share(now);
    auto& entry = causeOf(site, now);
    Cause& cause = entry.second;
    const auto [said, times] = countedLine(written);
    auto found = cause.said.find(SaidLook{file, line, said});
    if (found != cause.said.end() && now >= found->second.lastAt && now - found->second.lastAt < kIntervalSeconds) {
        asks(cause, now);
        if (found->second.held == 0) held_.push_back(Held{&entry, &*found});
        found->second.held += times;
        return Admission::Summed;
    }
    // A sum due goes before the cause's new lines: they are left out, and the tokens saved for it.
    if (cause.sumWaits || !takes(cause, now)) {
        if (cause.sumWaits) asks(cause, now);
        countLeftOut(entry, 1, text, text.size(), now);
        return Admission::LeftOut;
    }
    if (found == cause.said.end()) {
        if (saidKept_ >= kPlacesKept) {
            for (auto& [s, c] : causes_)
                for (auto it = c.said.begin(); it != c.said.end();) {
                    if (it->second.held == 0 && now - it->second.lastAt >= kIntervalSeconds) {
                        it = c.said.erase(it);
                        --saidKept_;
                    } else {
                        ++it;
                    }
                }
        }
        found = cause.said.emplace(SaidKey{file, line, std::string(said)}, Said{}).first;
        ++saidKept_;
    }
    found->second.lastAt = now;
    return Admission::Written;
}

void LogSites::takeSums(double now, bool all, std::string& out) {
    if (held_.empty()) return;
    share(now);
    for (const Held& held : held_) held.cause->second.sumWaits = false;
    for (auto it = held_.begin(); it != held_.end();) {
        Said& sum = it->said->second;
        const std::string& line = it->said->first.text;
        const bool due = now - sum.lastAt >= kIntervalSeconds || now < sum.lastAt;
        if (!due && !all) {
            ++it;
            continue;
        }
        // A sum is a line of its cause, and waits, counted on, until the cause may write it.
        if (takes(it->cause->second, now)) {
            out += line + " (" + std::to_string(sum.held) + " times)\n";
            sum.lastAt = now;
        } else if (all) {
            // The program ends: what the bounds leave out is counted.
            countLeftOut(*it->cause, sum.held, line, line.size(), now);
        } else {
            it->cause->second.sumWaits = true;
            ++it;
            continue;
        }
        sum.held = 0;
        it = held_.erase(it);
    }
}

void LogSites::takeCount(double now, bool all, std::string& out) {
    if (leftOut_ == 0) return;
    if (!all && now - countFrom_ < kIntervalSeconds && now >= countFrom_) return;
    const auto most = *std::max_element(leftOutAt_.begin(), leftOutAt_.end(),
                                        [](const auto* a, const auto* b) { return a->second.leftOut < b->second.leftOut; });
    out += "[W] log: " + std::to_string(leftOut_) + " lines are left out: " + std::to_string(most->second.leftOut) +
           " from ";
    if (isProgram(most->first)) {
        out += "the program";
    } else {
        out += "the pages of ";
        appendOneLine(out, most->first, kLatestBytes);
    }
    out += " (the latest: ";
    appendOneLine(out, most->second.latest, kLatestBytes, most->second.latestBytes);
    out += ")";
    if (leftOutAt_.size() > 1)
        out += ", " + std::to_string(leftOut_ - most->second.leftOut) + " from " +
               std::to_string(leftOutAt_.size() - 1) + (leftOutAt_.size() == 2 ? " other cause" : " other causes");
    out += " (the whole log writes " + std::to_string(static_cast<int>(kLogPerSecond)) + " lines a second after a burst of " +
           std::to_string(static_cast<int>(kLogBurst)) + ", shared by the program and each site's pages)\n";
    for (auto* cause : leftOutAt_) {
        cause->second.leftOut = 0;
        cause->second.latest.clear();
        cause->second.latest.shrink_to_fit();
    }
    leftOutAt_.clear();
    leftOut_ = 0;
}

void LogSites::reset() {
    causes_.clear();
    held_.clear();
    leftOutAt_.clear();
    leftOut_ = 0;
    free_ = kLogBurst;
    started_ = false;
    saidKept_ = 0;
}

}  // namespace platform
